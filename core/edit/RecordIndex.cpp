#include "core/edit/RecordIndex.h"

#include <cstring>

#include "core/net/SongImage.h"

namespace vx {

u64 hashBytes(const void* data, u32 size) {
    // Eight bytes a step, each word mixed in with a multiply and a fold: records
    // are hundreds of bytes long and mostly zero, so a byte-wise hash would cost
    // more than the comparisons it saves.
    constexpr u64 kMul = 0x9E3779B97F4A7C15ull;
    const u8* p = static_cast<const u8*>(data);
    u64 h = 0x243F6A8885A308D3ull ^ size;
    u32 i = 0;
    for (; i + 8 <= size; i += 8) {
        u64 w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    if (i < size) {
        u64 w = 0;
        std::memcpy(&w, p + i, size - i);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    h *= kMul;
    return h ^ (h >> 32);
}

void RecordIndex::init(Allocator* alloc, const void* itemsAt, u32 itemStride, u32 itemKeyBytes, u32 itemCount) {
    items = static_cast<const u8*>(itemsAt);
    stride = itemStride;
    keyBytes = itemKeyBytes;
    slots.init(alloc);
    groups.init(alloc);
    next.init(alloc);
    // At most half full, so a probe ends soon.
    u32 size = 16;
    while (size < 0x80000000u && size < u64(itemCount) * 2) size *= 2;
    slots.pushZeroed(size);
    next.reserve(itemCount);
}

void RecordIndex::destroy() {
    slots.release();
    groups.release();
    next.release();
}

i32 RecordIndex::find(const void* key) const {
    u64 hash = hashBytes(key, keyBytes);
    u32 mask = slots.count - 1;
    for (u32 s = u32(hash) & mask;; s = (s + 1) & mask) {
        u32 g = slots.items[s];
        if (g == 0) return -1;
        const Group& group = groups.items[g - 1];
        if (group.hash == hash && std::memcmp(items + u64(group.start) * stride, key, keyBytes) == 0)
            return i32(g - 1);
    }
}

void RecordIndex::add(u32 item) {
    while (next.count <= item) next.push(kNone);
    const u8* key = items + u64(item) * stride;
    u64 hash = hashBytes(key, keyBytes);
    u32 mask = slots.count - 1;
    u32 s = u32(hash) & mask;
    for (;; s = (s + 1) & mask) {
        u32 g = slots.items[s];
        if (g == 0) break;
        Group& group = groups.items[g - 1];
        if (group.hash != hash || std::memcmp(items + u64(group.start) * stride, key, keyBytes) != 0) continue;
        VX_ASSERT(item > group.tail);
        next.items[group.tail] = item;
        group.tail = item;
        if (group.head == kNone) group.head = item;
        ++group.count;
        return;
    }
    groups.push(Group{hash, item, item, item, 1});
    slots.items[s] = groups.count;
    // Grow before the table passes half full.
    if (u64(groups.count) * 2 <= slots.count) return;
    u32 size = slots.count * 2;
    slots.clear();
    slots.pushZeroed(size);
    for (u32 g = 0; g < groups.count; ++g) {
        u32 t = u32(groups.items[g].hash) & (size - 1);
        while (slots.items[t] != 0) t = (t + 1) & (size - 1);
        slots.items[t] = g + 1;
    }
}

u32 RecordIndex::takeFirst(i32 group, const u8* used) {
    if (group < 0) return kNone;
    Group& g = groups[u32(group)];
    while (g.head != kNone && used[g.head]) g.head = next.items[g.head];
    return g.head;
}

u32 RecordIndex::first(i32 group) const { return group < 0 ? kNone : groups[u32(group)].start; }

void keysOfBoth(const Document& first, const Document& second, u32 table, Allocator* scratch, Array<u32>* out) {
    out->clear();
    u32 firstCount = tableCount(first, table);
    u32 secondCount = tableCount(second, table);
    // The index reads the first song's keys in place, so the list must not move
    // while the second song's keys join it.
    out->reserve(u64(firstCount) + secondCount);
    for (u32 i = 0; i < firstCount; ++i) out->push(tableKey(first, table, i));
    RecordIndex known;
    known.init(scratch, out->items, sizeof(u32), sizeof(u32), firstCount);
    for (u32 i = 0; i < firstCount; ++i) known.add(i);
    for (u32 i = 0; i < secondCount; ++i) {
        // A key as wide as the index's keys, so the hash's eight-byte loads stay
        // inside it on every path the compiler follows.
        u64 wide = 0;
        u32 key = tableKey(second, table, i);
        std::memcpy(&wide, &key, sizeof key);
        if (known.find(&wide) < 0) out->push(key);
    }
    known.destroy();
}

}  // namespace vx
