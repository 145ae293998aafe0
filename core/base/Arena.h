// Arena: a bump allocator over blocks taken from a parent Allocator, for
// short-lived trees (parsed JSON and XML, per-request results).
//
// There is no freeing of single allocations: destroy() gives every block back at
// once, after which the arena can be used again with the same parent and block
// size; reset() empties the blocks and keeps them for the next fill. Not thread-safe; one owner at a time.
#pragma once

#include "core/base/Allocator.h"

namespace vx {

struct ArenaBlock;

struct Arena {
    Allocator* parent;
    ArenaBlock* first;
    ArenaBlock* current;
    u64 blockSize;

    // Takes no memory yet. A null parent means defaultAllocator().
    void init(Allocator* parentAlloc, u64 blockSizeBytes);
    // `size` bytes aligned to `align` (a non-zero power of two); never null. A
    // parent that cannot supply a block is fatal.
    void* alloc(u64 size, u64 align);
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
