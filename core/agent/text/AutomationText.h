// Automation as the assistant reads it: positions as bar.beat ("13.3.5"),
// lanes by their word ("cc11 (Expression)", "kick.volume") and one line per
// lane with its points and how each moves to the next.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct AutomationLane;
struct ProcessorParam;

// The bar and beat of a tick: "13", "13.3", "13.3.5"; a tick within half a
// tick of the bar's end is the next bar's number.
void barBeatText(const Document& doc, i64 tick, Array<char>& out);
// The parameter `index` of a device node's processor; null when the node or
// the parameter does not exist.
const ProcessorParam* nodeParam(const Document& doc, u32 nodeId, u32 index);
// The lane's word ("volume", "cc11 (Expression)", "snare.pan", a device's
// setting as "#2 drive.gain (dB)" or "source.cutoff (Hz)").
void automationLaneWord(const Document& doc, const AutomationLane& lane, Array<char>& out);
// One line per lane of the track with points in [from, to), each
// "<prefix>automation <word> | 1:100 → 5:20 |", at most `most` points a line;
// true when it wrote any. A device setting's values are shown in the
// setting's own units. The sustain pedal is the pedal line's, not shown here.
bool writeAutomationLines(const Document& doc, u32 trackId, i64 from, i64 to, const char* prefix, u32 most,
                          Array<char>& out);

}  // namespace vx
