// RowIndex: finding a table's row by its key without walking the table.
//
// A table keeps a hash of its rows' positions beside it (open addressing with
// linear probing; a slot holds position + 1, 0 is empty, and the key is read
// from the row itself, a record's first u32). The index covers rows
// [0, rows) and is brought up to date when asked: rows appended since are
// added, and a change that moved covered rows (an insertion before the end, a
// removal before the last row, a row re-sorted to another place) makes it
// start again from the first row. The row writer tells it of such changes; a
// table changed behind the writer's back (a row pushed or removed directly)
// is still noticed by its count and by the key of the last covered row.
//
// Tables of a few rows are walked: an index of them would cost more than it
// saves. Where the index cannot get memory, the table is walked too.
#pragma once

#include "core/base/Allocator.h"

namespace vx {

struct RowIndex {
    u32* slots;
    u32 capacity;  // a power of two, or 0
    u32 rows;      // rows [0, rows) are in the slots
    u32 lastKey;   // the key of row rows - 1 while rows > 0
    u8 stale;      // 1: start again from the first row on the next find
    u8 repeats;    // 1: two covered rows may share a key
    u8 reserved[2];
    // The row the last search found, + 1 (0: none): a loader checking a note
    // asks for the same clip and track several times over, and a walk over
    // another table in step with this one (placements in the order of their
    // contents) asks for the row after it, found there while no key repeats.
    u32 lastFound;
};

// The records of one table: `count` records `stride` bytes apart from `first`.
struct RowSpan {
    const u8* first;
    u32 stride;
    u32 count;
};

// The position of the first row whose key is `key`; -1 when none.
i32 findRow(RowIndex* index, Allocator* alloc, RowSpan rows, u32 key);

// What one write did to a table, for the index to follow: `before` is the row's
// position before the write (-1: it had none) and `countBefore` the table's
// count then; `rows` is the table after the write; `written` whether the row
// is there after it (false: it was deleted).
void rowIndexAfterWrite(RowIndex* index, RowSpan rows, u32 key, i32 before, u32 countBefore, bool written);

// Gives the index's memory back; the index may be used again.
void rowIndexRelease(RowIndex* index, Allocator* alloc);

}  // namespace vx
