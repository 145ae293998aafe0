// Array<T>: the one growable array of the core.
//
// Items are plain records, copied and moved byte for byte; the array never runs
// constructors or destructors. The owner gives it an Allocator before it grows
// and releases the storage in its own destroy() with release(). Capacity starts
// at 8 and doubles; it never shrinks. Out-of-range indexing, a pop from an empty
// array and failed growth are fatal. Not thread-safe.
#pragma once

#include <cstring>
#include <type_traits>

#include "core/base/Allocator.h"
#include "core/base/Assert.h"

namespace vx {

template <typename T>
struct Array {
    static_assert(std::is_trivially_copyable_v<T>, "Array items are copied byte for byte");

    T* items;
    u32 count;
    u32 capacity;
    Allocator* alloc;

    // An empty array on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator) {
        items = nullptr;
        count = 0;
        capacity = 0;
        alloc = orDefault(allocator);
    }

    // Frees the storage and empties the array; safe on a zeroed array.
    void release() {
        if (items) alloc->free(alloc->ctx, items, u64(capacity) * sizeof(T));
        items = nullptr;
        count = 0;
        capacity = 0;
    }

    void reserve(u64 n) {
        if (n <= capacity) return;
        u64 grownCapacity = capacity ? u64(capacity) * 2 : 8;
        while (grownCapacity < n) grownCapacity *= 2;
        bool fits = grownCapacity <= 0xFFFFFFFFull;
        VX_ASSERT(fits);
        VX_ASSERT(alloc != nullptr);
        T* fresh = static_cast<T*>(alloc->alloc(alloc->ctx, grownCapacity * sizeof(T), alignof(T)));
        bool grown = fresh != nullptr;
        VX_ASSERT(grown);
        if (count) std::memcpy(static_cast<void*>(fresh), items, u64(count) * sizeof(T));
        if (items) alloc->free(alloc->ctx, items, u64(capacity) * sizeof(T));
        items = fresh;
        capacity = u32(grownCapacity);
    }

    T* push(const T& item) {
        T copy = item;  // `item` may live inside this array, which growth frees
        reserve(u64(count) + 1);
        std::memcpy(static_cast<void*>(items + count), &copy, sizeof(T));
        return &items[count++];
    }

    // Appends n items copied from `source`.
    void append(const T* source, u32 n) {
        if (n == 0) return;
        reserve(u64(count) + n);
        std::memcpy(static_cast<void*>(items + count), source, u64(n) * sizeof(T));
        count += n;
    }

    // Appends n zeroed items and returns the first.
    T* pushZeroed(u32 n) {
        reserve(u64(count) + n);
        T* first = items + count;
        if (n) std::memset(static_cast<void*>(first), 0, u64(n) * sizeof(T));
        count += n;
        return first;
    }

    void insert(u32 at, const T& item) {
        VX_ASSERT(at <= count);
        T copy = item;  // `item` may live inside this array
        reserve(u64(count) + 1);
        if (at < count) std::memmove(static_cast<void*>(items + at + 1), items + at, u64(count - at) * sizeof(T));
        std::memcpy(static_cast<void*>(items + at), &copy, sizeof(T));
        ++count;
    }

    void removeAt(u32 at) {
        VX_ASSERT(at < count);
        if (at + 1 < count) std::memmove(static_cast<void*>(items + at), items + at + 1, u64(count - at - 1) * sizeof(T));
        --count;
    }

    T pop() {
        VX_ASSERT(count > 0);
        return items[--count];
    }

    void clear() { count = 0; }

    T& operator[](u32 i) {
        VX_ASSERT(i < count);
        return items[i];
    }
    const T& operator[](u32 i) const {
        VX_ASSERT(i < count);
        return items[i];
    }

    T& last() { return (*this)[count - 1]; }

    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
};

}  // namespace vx
