// Take-back, three-way merge and replacing a song as one edit.
//
// These carry whole sets of changes between copies of one song without
// touching anything else the person did meanwhile:
//   - takeBack reverts chosen changes of a SongDiff in the song: what a change
//     removed or altered comes back from the older copy, what it added goes.
//     pickBars chooses the changes that lie in a range of bars.
//   - mergeDocuments carries every change from "base" (the common ancestor) to
//     "theirs" into "mine", and stops at the first conflict with a reason.
//   - replaceAsEdit makes the song equal to a target as one labelled undo step,
//     by merging from a copy of the song to the target into the song itself.
//     takeBack ends with it.
// Copies of the song are made through the song image on the caller's
// allocator; notes and slurs are found again in another copy by their places,
// as SongDiff finds them.
//
// takeBack and replaceAsEdit answer only true or false; on false the song, its
// plugin library included, is as it was. A merge that finds a conflict has
// written nothing into mine's plugin library either. One thread at a time, with
// nobody else touching the documents or the History meanwhile; exhausted memory
// is fatal.
#pragma once

#include "core/edit/History.h"
#include "core/edit/SongDiff.h"

namespace vx {

// Bytes of a merge's conflict reason, the terminating zero included.
constexpr u32 kMergeReasonBytes = 96;

struct MergeReport {
    u32 rows;      // table rows written into mine, rows found already equal and rows deleted included
    u32 entities;  // entities deleted from or added to mine
    char reason[kMergeReasonBytes];  // the conflict; empty when there was none
};

// Sets picked[j] (one byte per change of `diff`) to 1 for every entity change,
// and every row change of clip instances, tempo, meter, markers and key
// signatures, whose bar lies in firstBar..lastBar; to 0 for every other change.
void pickBars(const SongDiff& diff, u32 firstBar, u32 lastBar, u8* picked);

// Takes back the changes of `diff` whose byte in `picked` is not 0, as one undo
// step labelled `label`. `diff` must be diffDocuments(before, *song). `alloc`
// (null: defaultAllocator()) serves the copies and working lists. False, with
// the song unchanged, when a change cannot be taken back on its own, a copy
// fails, a transaction is already open or the permission gate refuses the step.
bool takeBack(Document* song, History* history, const Document& before, const SongDiff& diff, const u8* picked,
              Allocator* alloc, const char* label);

// Changes `song` into `target` as one transaction labelled `label`. False, with
// the song unchanged, when a transaction is already open, the copy fails, the
// merge finds a conflict or the permission gate refuses the step.
bool replaceAsEdit(Document* song, History* history, const Document& target, Allocator* alloc, const char* label);

// Carries every change from `base` to `theirs` into `mine`. True on a conflict,
// with its reason in `report` (zeroed first); false when every change was
// carried over. With a History every row and entity write goes through it (the
// caller holds the transaction open and cancels it on a conflict); with null
// they go straight to the document. Plugin library changes are written only
// when there was no conflict.
bool mergeDocuments(const Document& base, const Document& theirs, Document* mine, Allocator* alloc,
                    MergeReport* report, History* history);

}  // namespace vx
