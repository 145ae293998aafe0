// SpscRing: a lock-free ring of fixed-size items between exactly one producer
// thread and one consumer thread (the engine's command ring runs control to
// audio, its retire ring audio to control).
//
// Both indices run freely and wrap at 2^32; an index's slot is index AND
// (capacity - 1) and the ring holds write - read items. The writer copies an
// item in before publishing the new write index with a release store, the
// reader copies it out before publishing the new read index the same way, and
// each side reads the other's index with an acquire load. `push` and `pop`
// never allocate, lock or block.
#pragma once

#include <atomic>

#include "core/base/Types.h"

namespace vx {

struct Allocator;

struct SpscRing {
    u8* slots;
    u32 itemSize;
    u32 capacity;  // a power of two
    Allocator* allocator;
    std::atomic<u32> read;
    std::atomic<u32> write;

    // Storage for `capacityPow2` items of `itemSize` bytes, 16-byte aligned (a
    // null allocator means the default). A capacity that is not a power of two,
    // or storage that cannot be had, stops the program.
    void init(Allocator* alloc, u32 itemSize, u32 capacityPow2);
    // False when the ring is full; otherwise the item is copied in. Producer only.
    bool push(const void* item);
    // False when the ring is empty; otherwise the oldest item is copied out.
    // Consumer only.
    bool pop(void* out);
    // Items waiting, as the calling side sees them.
    u32 size() const;
    // Frees the storage; safe to call twice.
    void destroy();
};

}  // namespace vx
