// Allocator: the three-word table every block of memory in the core comes from.
//
// Sized frees are the rule: whoever frees a block passes the exact size it asked
// for, through the allocator that made it. Containers and records remember their
// allocator. Where an operation says "null means the default", null selects
// defaultAllocator().
//
// defaultAllocator() may be called from any thread; its counters are atomics.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Allocator {
    // A block of at least `size` bytes aligned to `align` (a power of two);
    // null when memory is exhausted.
    void* (*alloc)(void* ctx, u64 size, u64 align);
    // Gives a block back; `size` is the size asked for when it was made.
    void (*free)(void* ctx, void* pointer, u64 size);
    void* ctx;
};

// The one process-wide heap allocator (alignment at least 8). Made on first use;
// the same pointer for the life of the process.
Allocator* defaultAllocator();

// Statistics of defaultAllocator(); nothing in the system depends on them, tests
// use them to prove an owner gave back every byte.
struct AllocatorStats {
    u64 liveBytes;
    u64 liveBlocks;
    u64 allocationsEver;
};
AllocatorStats defaultAllocatorStats();

inline Allocator* orDefault(Allocator* alloc) { return alloc ? alloc : defaultAllocator(); }

inline void* allocBytes(Allocator* alloc, u64 size, u64 align) {
    return alloc->alloc(alloc->ctx, size, align);
}
inline void freeBytes(Allocator* alloc, void* pointer, u64 size) {
    if (pointer) alloc->free(alloc->ctx, pointer, size);
}

// One uninitialised item of a plain type; null when memory is exhausted.
template <typename T>
T* allocItems(Allocator* alloc, u64 count) {
    return static_cast<T*>(alloc->alloc(alloc->ctx, sizeof(T) * count, alignof(T)));
}
template <typename T>
void freeItems(Allocator* alloc, T* items, u64 count) {
    if (items) alloc->free(alloc->ctx, items, sizeof(T) * count);
}

}  // namespace vx
