#include "core/model/RowIndex.h"

#include <cstring>

namespace vx {
namespace {

// Tables up to this many rows are walked.
constexpr u32 kWalkedRows = 16;

u32 keyAt(RowSpan rows, u32 i) {
    u32 key;
    std::memcpy(&key, rows.first + u64(i) * rows.stride, sizeof key);
    return key;
}

u32 homeOf(u32 key, u32 capacity) { return u32((u64(key) * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1); }

i32 walk(RowSpan rows, u32 key) {
    for (u32 i = 0; i < rows.count; ++i)
        if (keyAt(rows, i) == key) return i32(i);
    return -1;
}

void clearSlots(RowIndex* index) {
    if (index->slots) std::memset(index->slots, 0, u64(index->capacity) * sizeof(u32));
    index->rows = 0;
    index->stale = 0;
    index->repeats = 0;
    index->lastFound = 0;
}

// Adds row `i` unless an earlier row has its key (the first one is the one found).
void addRow(RowIndex* index, RowSpan rows, u32 i) {
    u32 key = keyAt(rows, i);
    u32 mask = index->capacity - 1;
    for (u32 s = homeOf(key, index->capacity);; s = (s + 1) & mask) {
        u32 held = index->slots[s];
        if (held == 0) {
            index->slots[s] = i + 1;
            return;
        }
        if (keyAt(rows, held - 1) == key) {
            index->repeats = 1;
            return;
        }
    }
}

// Room for `count` rows at most half full; false when no memory was to be had.
bool reserveSlots(RowIndex* index, Allocator* alloc, u32 count) {
    if (u64(count) * 2 <= index->capacity) return true;
    u64 capacity = index->capacity ? index->capacity : 64;
    while (capacity < u64(count) * 2) capacity *= 2;
    if (capacity > 0x80000000ull) return false;
    auto* slots = static_cast<u32*>(alloc->alloc(alloc->ctx, capacity * sizeof(u32), alignof(u32)));
    if (!slots) return false;
    rowIndexRelease(index, alloc);
    index->slots = slots;
    index->capacity = u32(capacity);
    clearSlots(index);
    return true;
}

}  // namespace

i32 findRow(RowIndex* index, Allocator* alloc, RowSpan rows, u32 key) {
    if (rows.count <= kWalkedRows) return walk(rows, key);
    // An index that covers the whole table as it is (the common case: a table
    // searched many times between changes) is searched at once, without
    // writing to it.
    bool current = !index->stale && index->rows == rows.count && index->slots &&
                   keyAt(rows, rows.count - 1) == index->lastKey;
    if (current && index->lastFound > 0 && index->lastFound <= rows.count &&
        keyAt(rows, index->lastFound - 1) == key)
        return i32(index->lastFound - 1);
    // The row after the last one found holds the key: with no key repeated
    // it is the only such row, so the first.
    if (current && !index->repeats && index->lastFound < rows.count && keyAt(rows, index->lastFound) == key)
        return i32(index->lastFound++);
    if (!current) {
        index->lastFound = 0;
        // Anything that moved the covered rows shows in the count or in the
        // last covered row's key.
        if (index->stale || index->rows > rows.count ||
            (index->rows > 0 && keyAt(rows, index->rows - 1) != index->lastKey))
            clearSlots(index);
        if (!reserveSlots(index, alloc, rows.count)) return walk(rows, key);
        for (u32 i = index->rows; i < rows.count; ++i) addRow(index, rows, i);
        index->rows = rows.count;
        index->lastKey = keyAt(rows, rows.count - 1);
    }

    u32 mask = index->capacity - 1;
    for (u32 s = homeOf(key, index->capacity);; s = (s + 1) & mask) {
        u32 held = index->slots[s];
        if (held == 0) return -1;
        if (keyAt(rows, held - 1) == key) {
            index->lastFound = held;
            return i32(held - 1);
        }
    }
}

void rowIndexAfterWrite(RowIndex* index, RowSpan rows, u32 key, i32 before, u32 countBefore, bool written) {
    if (!index->slots || index->stale) return;
    if (written) {
        // A row replaced in place, or a new row appended, leaves the covered
        // rows where they were; the next find adds an appended one.
        bool inPlace = before >= 0 && rows.count == countBefore && keyAt(rows, u32(before)) == key;
        bool appended = before < 0 && rows.count == countBefore + 1 && keyAt(rows, rows.count - 1) == key;
        if (!inPlace && !appended) index->stale = 1;
        return;
    }
    if (before < 0) return;
    u32 removed = u32(before);
    if (removed + 1 != countBefore || rows.count != removed) {
        index->stale = 1;
        return;
    }
    if (removed >= index->rows) return;  // never covered
    // The last row went: take its slot out, moving later slots of the same
    // probe run back so that no search stops short of them.
    u32 mask = index->capacity - 1;
    u32 s = homeOf(key, index->capacity);
    while (index->slots[s] != 0 && index->slots[s] != removed + 1) s = (s + 1) & mask;
    if (index->slots[s] != 0) {
        u32 hole = s;
        for (u32 j = (hole + 1) & mask; index->slots[j] != 0; j = (j + 1) & mask) {
            u32 home = homeOf(keyAt(rows, index->slots[j] - 1), index->capacity);
            // Slot j may fill the hole unless its home lies cyclically in (hole, j].
            bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (homeBetween) continue;
            index->slots[hole] = index->slots[j];
            hole = j;
        }
        index->slots[hole] = 0;
    }
    index->rows = removed;
    if (removed > 0) index->lastKey = keyAt(rows, removed - 1);
}

void rowIndexRelease(RowIndex* index, Allocator* alloc) {
    if (index->slots) alloc->free(alloc->ctx, index->slots, u64(index->capacity) * sizeof(u32));
    std::memset(index, 0, sizeof *index);
}

}  // namespace vx
