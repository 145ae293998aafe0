// The edit ops on a channel's sound: add_device, set_device, remove_device and
// move_device, and automate, which writes a lane's points over bars.
//
// Each runs inside the op's step opened by the op engine (OpEngine.h) and
// answers false with one sentence when it refuses; the engine then rolls the
// step back, so a device added before its settings were refused, a patch
// made on the way or a lane added for the points all go with it.
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Editor;
struct JsonValue;

// The four device ops by the op's "op" name; `structural` is set when the op
// adds, removes or moves a device. Notes for the op's report line go to
// `text` (" · #1 drive · gain 18").
bool deviceOp(Editor& editor, JsonValue* op, bool* structural, Array<char>& text, char* error, u32 size);
// Sets the device's settings named in `params` ({"gain": 18}); a missing or
// null `params` sets nothing.
bool setParams(Editor& editor, u32 channel, u32 node, const JsonValue* params, Array<char>& text, char* error,
               u32 size);
// How much of the device is heard against the dry sound, 0-100: its own mix
// setting when it has one, else the gains of a parallel lane through a Mix
// (made on the first call). A missing or null `mix` does nothing.
bool setWet(Editor& editor, u32 node, const JsonValue* mix, Array<char>& text, char* error, u32 size);

// The op "automate": finds or adds the lane, clears the bars it writes and
// writes the points; `answer` gets the lane as it now reads.
bool agentAutomateOp(Editor& editor, JsonValue* op, Array<char>& answer, char* error, u32 capacity);

// The op engine's handlers.
bool deviceOpRun(OpCall& call);
bool automateOpRun(OpCall& call);

}  // namespace vx
