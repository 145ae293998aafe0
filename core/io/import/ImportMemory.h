// Working memory of the importers. Their arrays grow with what outside bytes
// ask for, so a refused allocation is an answer (the file cannot be imported),
// not a broken invariant: these grow an Array through its allocator and say
// whether they could.
#pragma once

#include <cstring>

#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/io/Xml.h"

namespace vx {

// Grows `array` to hold at least `n` items; false, changing nothing, when the
// allocator refuses or the count would not fit in 32 bits.
template <typename T>
bool tryReserve(Array<T>& array, u64 n) {
    if (n <= array.capacity) return true;
    u64 capacity = array.capacity ? array.capacity : 8;
    while (capacity < n) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) return false;
    T* fresh = allocItems<T>(array.alloc, capacity);
    if (!fresh) return false;
    if (array.count) std::memcpy(static_cast<void*>(fresh), array.items, u64(array.count) * sizeof(T));
    freeBytes(array.alloc, array.items, u64(array.capacity) * sizeof(T));
    array.items = fresh;
    array.capacity = u32(capacity);
    return true;
}

template <typename T>
bool tryPush(Array<T>& array, const T& item) {
    if (!tryReserve(array, u64(array.count) + 1)) return false;
    std::memcpy(static_cast<void*>(array.items + array.count), &item, sizeof(T));
    ++array.count;
    return true;
}

// `n` zeroed items; false when they cannot be had.
template <typename T>
bool tryZeroed(Array<T>& array, u32 n) {
    if (!tryReserve(array, n)) return false;
    if (n) std::memset(static_cast<void*>(array.items), 0, u64(n) * sizeof(T));
    array.count = n;
    return true;
}

// What a score's container may inflate to, all its entries together: 64 times
// the file's size, at least 16 MiB (a small file of very regular text), at most
// 512 MiB. Real scores deflate some five to twenty times; a bomb is refused
// before its bytes are asked for.
inline u64 importInflateBudget(u64 fileSize) {
    constexpr u64 kRatio = 64;
    constexpr u64 kFloor = u64(16) << 20;
    constexpr u64 kCeiling = u64(512) << 20;
    u64 budget = fileSize > kCeiling / kRatio ? kCeiling : fileSize * kRatio;
    return budget < kFloor ? kFloor : budget;
}

// What the parsed tree of a score may take, from the size of the file as it
// came (compressed or not) and of the text parsed: 256 bytes of tree per byte
// of file and 16 per byte of text, whichever is less, at least 16 MiB and at
// most 2 GiB, and a node per 16 of those bytes. Real scores make trees of at
// most four times their text and a hundred times their compressed size; a file
// of tiny elements is refused long before its tree fills memory.
inline XmlLimits importTreeLimits(u64 fileSize, u64 textSize) {
    constexpr u64 kPerFileByte = 256;
    constexpr u64 kPerTextByte = 16;
    constexpr u64 kFloor = u64(16) << 20;
    constexpr u64 kCeiling = u64(2) << 30;
    u64 byFile = fileSize > kCeiling / kPerFileByte ? kCeiling : fileSize * kPerFileByte;
    u64 byText = textSize > kCeiling / kPerTextByte ? kCeiling : textSize * kPerTextByte;
    u64 bytes = byFile < byText ? byFile : byText;
    if (bytes < kFloor) bytes = kFloor;
    XmlLimits limits = {};
    limits.maxBytes = bytes;
    limits.maxNodes = bytes / 16;
    return limits;
}

}  // namespace vx
