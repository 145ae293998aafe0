// Arena: a bump allocator over blocks taken from a parent Allocator, for
// short-lived trees (parsed JSON and XML, per-request results).
//
// There is no freeing of single allocations: destroy() gives every block back at
// once, after which the arena can be used again with the same parent and block
// size; reset() empties the blocks and keeps them for the next fill. Not thread-safe; one owner at a time.
#pragma once

#include <cstdint>

#include "core/base/Allocator.h"

namespace vx {

// Three words of header, then `capacity` bytes of storage.
struct ArenaBlock {
    ArenaBlock* next;
    u64 capacity;
    u64 used;
};

struct Arena {
    Allocator* parent;
    ArenaBlock* first;
    ArenaBlock* current;
    u64 blockSize;

    // Takes no memory yet. A null parent means defaultAllocator().
    void init(Allocator* parentAlloc, u64 blockSizeBytes);
    // `size` bytes aligned to `align` (a non-zero power of two); never null. A
    // parent that cannot supply a block is fatal. The common case, room left
    // in the current block, is inline: a parse makes one node after another.
    void* alloc(u64 size, u64 align) {
        if (void* p = bumpCurrent(size, align)) return p;
        return allocSlow(size, align);
    }
    // As alloc, but null (the arena unchanged) when the parent refuses a
    // block: for trees whose size outside bytes decide.
    void* tryAlloc(u64 size, u64 align) {
        if (void* p = bumpCurrent(size, align)) return p;
        return allocSlow(size, align, false);
    }
    // The room-left case of both: `size` bytes from the current block, or null
    // when there is no current block, it lacks the room or `align` is not a
    // power of two.
    void* bumpCurrent(u64 size, u64 align) {
        if (current && align != 0 && (align & (align - 1)) == 0) {
            auto start = reinterpret_cast<uintptr_t>(current + 1);
            uintptr_t at = start + current->used;
            uintptr_t aligned = (at + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
            if (aligned >= at && aligned - start <= current->capacity &&
                size <= current->capacity - (aligned - start)) {
                current->used = aligned + size - start;
                return reinterpret_cast<void*>(aligned);
            }
        }
        return nullptr;
    }
    // The rest of alloc: checks the alignment, moves on to the next block; a
    // refused block is fatal when `fatal`, else null.
    void* allocSlow(u64 size, u64 align, bool fatal = true);
    void destroy();
    // Forgets every allocation but keeps the blocks, so a loop that fills the
    // arena again and again reuses pages it already touched.
    void reset();

    // An Allocator whose alloc draws from this arena and whose free does nothing,
    // for handing an arena to code that takes an Allocator.
    Allocator asAllocator();

    template <typename T>
    T* make() {
        return static_cast<T*>(alloc(sizeof(T), alignof(T)));
    }
};

}  // namespace vx
