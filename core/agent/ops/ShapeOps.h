// The shape ops: change notes already written, picked by a select object
// (Selection.h). "velocity" (set, scale, add, a curve over time, accents),
// "quantize" (toward a grid), "humanize" (seeded, repeatable looseness of
// timing and velocity), "length" (set, scale, legato to the next note),
// "articulate" (marks on or off) and "slur" (a slur over the picked notes of
// each clip or bar).
//
// Each runs inside the op's step opened by the op engine (OpEngine.h) and
// changes notes only through the Editor's note operations, so a refusal
// leaves nothing behind once the engine rolls the step back. Notes that
// cannot move or resize inside their clip are counted and reported, never
// refused. One thread at a time, with the Editor.
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct AliasTable;
struct Editor;
struct JsonValue;
struct OpsReport;

// Carries out a shape op: the select object (the op's "select", or the op
// itself when it names its notes at the top level), then the op. Appends the
// op's notes to `text`.
bool agentShapeOp(Editor& editor, AliasTable& aliases, JsonValue* op, OpsReport& report, Array<char>& text,
                  char* error, u32 size);
// The op engine's handler for every shape op.
bool shapeOp(OpCall& call);

// A velocity from a number 1-127 or a dynamic word ("mf", "mezzo forte") or
// a number as text; -1 for anything else.
i32 agentVelocityOf(const JsonValue* value);
// The dynamic of the eight levels ppp (15) to fff (127) nearest the velocity,
// the softer one on a tie.
const char* dynamicWord(i32 velocity);

}  // namespace vx
