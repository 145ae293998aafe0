// Working memory of the importers. Their arrays grow with what outside bytes
// ask for, so a refused allocation is an answer (the file cannot be imported),
// not a broken invariant: these grow an Array through its allocator and say
// whether they could.
#pragma once

#include <cstring>

#include "core/base/Allocator.h"
#include "core/base/Array.h"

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

}  // namespace vx
