// Arena: a bump allocator over blocks taken from a parent Allocator, for
// short-lived trees (parsed JSON and XML, per-request results).
//
// There is no freeing of single allocations: destroy() gives every block back at
// once, after which the arena can be used again with the same parent and block
// size. Not thread-safe; one owner at a time.
#pragma once

#include "core/base/Allocator.h"

namespace vx {

struct ArenaBlock;

// A large tree fills blocks one after another; each new block is twice the last
// up to this size (or blockSize when that is larger), so a large tree takes few
// blocks and a small one no more memory than before.
constexpr u64 kArenaMaxGrownBlock = u64(4) << 20;

struct Arena {
    Allocator* parent;
    ArenaBlock* first;
    ArenaBlock* current;
    u64 blockSize;
    u64 nextBlock;  // the size of the next block: it doubles from blockSize up to kArenaMaxGrownBlock

    // Takes no memory yet. A null parent means defaultAllocator().
    void init(Allocator* parentAlloc, u64 blockSizeBytes);
    // `size` bytes aligned to `align` (a non-zero power of two); never null. A
    // parent that cannot supply a block is fatal.
    void* alloc(u64 size, u64 align);
    void destroy();

    // An Allocator whose alloc draws from this arena and whose free does nothing,
    // for handing an arena to code that takes an Allocator.
    Allocator asAllocator();

    template <typename T>
    T* make() {
        return static_cast<T*>(alloc(sizeof(T), alignof(T)));
    }
};

}  // namespace vx
