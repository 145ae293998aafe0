// The vocabulary of the edit ops as the AI app sees it: the 41 op names in
// their order, each with its JSON schema, and the two schemas of the edit
// tool's input built from them.
//
// The edit tool takes a list of op objects {"op": name, its fields}. Each op's
// schema names every field it takes (additionalProperties false); the op engine
// refuses a field that is not there. The compact edit schema names the op
// fields in one description text (for the catalogue and the tool registry);
// the full one offers every op schema as an alternative (for MCP).
//
// The table is constant. The two built schemas are made once per process on
// first use (the first users on several threads build them once) and never
// freed; reads after that are plain.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct OpSchema {
    const char* name;
    const char* schema;  // a JSON object schema
};

constexpr u32 kOpCount = 41;
// In the order the AI app is shown them.
extern const OpSchema kOps[kOpCount];
// The description every "select" field carries.
extern const char* const kSelectDescription;

// The schema text of op `name`; null for null or a name that is no op.
const char* agentOpSchema(const char* name);

// The room of each built schema, its terminating NUL included.
constexpr u32 kCompactSchemaBytes = 8192;
constexpr u32 kFullSchemaBytes = 40960;

// Builds both edit schemas on the first call; later calls do nothing.
void editSchemas();
// The edit tool's schema for the tool registry and the catalogue.
const char* compactEditSchema();
// The edit tool's MCP input schema.
const char* fullEditSchema();

}  // namespace vx
