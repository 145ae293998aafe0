// The layers tools: set_layers builds the song's layers (named sets of its
// tracks, each at a gain, in intensity order) from the assistant's JSON and
// replaces them in one step; read_layers describes them. layerRef resolves a
// layer named in another tool's argument.
//
// set_layers keeps the layer names of a call in process-wide scratch, so it is
// not re-entrant: one call at a time.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct JsonValue;
struct Layer;

namespace compose {

struct Ctx;

extern const char* const kSetLayersDescription;
extern const char* const kSetLayersSchema;
extern const char* const kReadLayersDescription;
extern const char* const kReadLayersSchema;

bool setLayersTool(Ctx& ctx, JsonValue* args);
bool readLayers(Ctx& ctx, JsonValue* args);
// Writes "layers" (and "in_no_layer" when any track is silent in every layer).
void writeLayersAnswer(Ctx& ctx);
// The layer a value names (a name, or an intensity 1..n as a number), or null
// after recording an error beginning with `what`.
const Layer* layerRef(Ctx& ctx, const JsonValue* value, const char* what);

}  // namespace compose
}  // namespace vx
