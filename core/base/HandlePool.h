// HandlePool: hands out and takes back entity handles.
//
// Every slot keeps its current generation and the highest it has ever had. A
// slot reused through the free list gets one more than that highest, so no
// stale handle ever names a later entity; `revive` brings back exactly a deleted
// handle (undo of a delete), and `restore` rebuilds the slots of a song image.
// Slots are never removed.
//
// The pool owns its arrays on the allocator given to init. One thread at a time
// (the pool belongs to one document). Freeing an invalid handle and reviving a
// living one are fatal; callers check isValid first wherever a handle comes from
// outside.
#pragma once

#include "core/base/Array.h"
#include "core/base/Handle.h"

namespace vx {

struct HandlePool {
    // Per slot; all four have one item for every slot.
    Array<u32> gen;        // current generation, 0 for a slot never used
    Array<u32> highestGen; // highest generation the slot has ever had
    Array<u8> alive;       // 1 while the slot holds a living entity
    Array<u8> held;        // 1 for a slot alloc must never hand out (made by restore)
    // Slots given back by free, reused last in, first out. May hold slots that
    // were revived since (skipped by alloc) and the same slot more than once.
    Array<u32> freeList;
    u32 liveCount;

    // Empty arrays on `alloc` (null: defaultAllocator()); takes no memory yet.
    void init(Allocator* alloc);
    // Frees the arrays; safe on a zeroed pool.
    void destroy();

    u32 slotCount() const { return gen.count; }
    // True when `h` names the living entity of its slot under that generation.
    bool isValid(Handle h) const;

    // A handle no living entity has: a dead slot from the free list, else a new
    // slot at generation 1.
    Handle alloc();
    // `h` must be valid. The slot dies keeping its generation; unless held it
    // goes on the free list.
    void free(Handle h);
    // Brings back exactly `h`: slots up to its index are made if missing; the
    // generation must not be 0 and the slot must not be alive.
    void revive(Handle h);
    // Rebuilds one slot of a song image: slots up to `index` are made if missing
    // and held; a dead slot takes `slotGen`; the highest generation becomes the
    // largest of its old value, `highest` and the slot's generation. Never makes
    // a slot alive.
    void restore(u32 index, u32 slotGen, u32 highest);
};

}  // namespace vx
