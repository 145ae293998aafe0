// Edits of the song's timeline as a whole: cutting a clip in two, opening a gap
// of whole bars and closing one.
//
// Inserting and deleting bars first cut every clip and automation clip that
// crosses a boundary of the change, then move, cut or delete what lies behind
// it and keep the tempo, meter and key timelines in step, so that everything
// after the change sounds as before, only earlier or later. Notes, chord
// symbols, rhythm cells, slurs and read bars live inside clip contents and move
// with their clips; clefs, presentations, ignore zones, recording lanes and
// sync pins stay where they are, which is why a song tied to a recording by
// sync pins refuses bars inserted or deleted before a pin.
//
// Each operation is one undo step whose clip, marker and automation edits nest
// inside it; a nested edit that refuses (a marker moved onto a taken tick) leaves
// its one row as it was and the step goes on. Every refusal of the operation
// itself comes before its first write. One thread at a time, together with the
// Document.
#pragma once

#include "core/base/Types.h"
#include "core/edit/Editor.h"

namespace vx {

// The most bars one insertion adds and one deletion removes.
constexpr u32 kMaxInsertedBars = 1000;
constexpr u32 kMaxDeletedBars = 10000;

// "Split Clip": cuts the instance at `tick`, strictly inside it. The left part
// keeps the instance; the right part is a new instance that plays on as before:
// linked to the same content when the cut falls where the content repeats,
// else on a copy of the content rotated (or, for audio, trimmed) to start at
// the cut. `outId` (may be null) is set to 0 first, then to the right part.
// kEditBadArgument for a missing instance or content, a tick not strictly
// inside the instance, or an audio clip cut past its first pass;
// kEditRejected when the clip's fades would not fit the audio part after the
// cut.
EditResult splitClip(Editor& editor, u32 instanceId, i64 tick, u32* outId);
// "Insert Bars": `count` bars (1 to kMaxInsertedBars) before bar `bar`, each as
// long as the bar before it (at bar 0: the first full bar). kEditBadArgument for
// a count out of range, a sync pin at or after the insertion, or a song whose
// rows would move past the reach of their ticks or bars.
EditResult insertBars(Editor& editor, u32 bar, u32 count);
// "Delete Bars": bars `bar` to bar + count - 1 (count 1 to kMaxDeletedBars).
// The tempo, meter and key in force after the range stay in force there.
// kEditBadArgument for a count out of range, a range past the last bar number
// or a sync pin at or after the range's start.
EditResult deleteBars(Editor& editor, u32 bar, u32 count);

}  // namespace vx
