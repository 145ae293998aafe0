// The song's loop range as an undoable edit.
//
// The loop (Document::loop) is a song-wide value with no row of its own. Its
// changes are recorded in a step as diffs of their own kind, kDiffLoop, whose
// before and after images hold a LoopRange: undo and a cancelled step put the
// old range back like any row. One thread at a time, together with the
// Document.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;
struct Editor;
struct History;
struct LoopRange;
enum EditResult : u32;  // core/edit/Editor.h

// The diff kind of a loop change, beside kDiffEntity and kDiffRow (History.h).
constexpr u8 kDiffLoop = 3;

// Sets the loop on `doc` as given (callers validate) and records the change in
// the open step, or in a step of its own when none is open.
void historyWriteLoop(History& history, Document* doc, const LoopRange& loop);

// "Loop": the song's loop range and whether it plays. kEditBadArgument unless
// 0 <= start < end. The range already in place writes nothing.
EditResult setSongLoop(Editor& editor, i64 start, i64 end, bool enabled);

}  // namespace vx
