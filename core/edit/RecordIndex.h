// RecordIndex: finds items again by equal key bytes, in list order, in about
// constant time.
//
// Differences, take-back and merge pair each record of one song with "the first
// not yet paired equal record" of another. Walking the list for every record
// costs the square of the song's size; the index groups the items of a list by
// their key bytes (a whole EntityRecord, or the place of a note) so that the
// first free item of a group is found directly. Items join in ascending order,
// so a group lists its items in list order; `takeFirst` skips the items the
// caller has flagged as used, and since a flag is never cleared it moves the
// group's start past them for good, which keeps a whole pairing pass linear.
//
// The index reads keys from the caller's list in place (`items`, `stride`
// bytes apart, the key in the first `keyBytes` bytes of each): the list must
// neither move nor change while the index is used. It owns its tables on the
// allocator given to init. One thread at a time; exhausted memory is fatal.
#pragma once

#include "core/base/Array.h"
#include "core/model/Document.h"

namespace vx {

struct RecordIndex {
    struct Group {
        u64 hash;
        u32 start;  // first item added
        u32 head;   // first item not known to be used; kNone when the group is spent
        u32 tail;   // last item added
        u32 count;  // items added, used or not
    };
    static constexpr u32 kNone = 0xFFFFFFFFu;

    const u8* items;
    u32 stride;
    u32 keyBytes;
    Array<u32> slots;    // open addressing: group + 1, 0 for an empty slot
    Array<Group> groups;
    Array<u32> next;     // per item: the next item of its group, or kNone

    // An empty index over `itemCount` items at `items`; tables on `alloc`
    // (null: defaultAllocator()).
    void init(Allocator* alloc, const void* items, u32 stride, u32 keyBytes, u32 itemCount);
    // Frees the tables; safe on a zeroed index.
    void destroy();

    // Adds item `item`; items must join in ascending order.
    void add(u32 item);
    // The group whose key equals `key` (keyBytes bytes); -1 when none.
    i32 find(const void* key) const;
    // The first item of `group` whose flag in `used` is 0; kNone when none (or
    // for group -1).
    u32 takeFirst(i32 group, const u8* used);
    // Items of `group` in order: the first, then next[item] until kNone.
    u32 first(i32 group) const;
    u32 count(i32 group) const { return group < 0 ? 0 : groups[u32(group)].count; }
};

// A 64-bit hash of `size` bytes.
u64 hashBytes(const void* data, u32 size);

// The keys of `table` that either song has: every key of `first` in its storage
// order, then each key only `second` has, in its order. `out` is emptied first;
// scratch tables go on `scratch`.
void keysOfBoth(const Document& first, const Document& second, u32 table, Allocator* scratch, Array<u32>* out);

}  // namespace vx
