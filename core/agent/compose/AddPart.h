// add_part: a new track for a part of the arrangement in one undoable step.
// It picks the instrument for a role, names the track, applies a sound, lets
// the Smart band play it over the song's sections and writes the assistant's
// own parts into it through write_part's routine. Every refusal is an error of
// the call; the compose frame then rolls the whole step back, the new track
// included. Runs on the caller's thread inside the frame's history step.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct JsonValue;

namespace compose {

struct Ctx;

extern const char kAddPartDescription[];
extern const char kAddPartSchema[];

bool addPart(Ctx& ctx, JsonValue* args);
// The role's default track name, as the current translation gives it;
// "Percussion" for percussion and any higher number.
const char* defaultName(unsigned char role);

}  // namespace compose
}  // namespace vx
