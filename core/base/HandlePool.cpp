/*
 * Gives entities slots in parallel arrays and tells a slot's successive holders apart by
 * generation. alloc raises a slot's generation past its highest, free marks it dead and queues its
 * index, and revive and restore set up slots at generations the caller chooses. Outdated free-list
 * entries stay until alloc pops and drops them.
 */
#include "core/base/HandlePool.h"

namespace vx {
namespace {

constexpr u32 kLastGen = 0xFFFFFFFFu;

// The flag goes only to slots made here; existing ones keep theirs.
void growSlots(HandlePool* pool, u32 index, u8 heldFlag) {
    while (pool->gen.count <= index) {
        pool->gen.push(0);
        pool->highestGen.push(0);
        pool->alive.push(0);
        pool->held.push(heldFlag);
    }
}

}  // namespace

void HandlePool::init(Allocator* alloc) {
    gen.init(alloc);
    highestGen.init(alloc);
    alive.init(alloc);
    held.init(alloc);
    freeList.init(alloc);
    liveCount = 0;
}

void HandlePool::destroy() {
    gen.release();
    highestGen.release();
    alive.release();
    held.release();
    freeList.release();
    liveCount = 0;
}

bool HandlePool::isValid(Handle h) const {
    if (h.gen == 0) return false;
    if (h.index >= gen.count) return false;
    return alive[h.index] != 0 && gen[h.index] == h.gen;
}

Handle HandlePool::alloc() {
    while (freeList.count > 0) {
        u32 index = freeList.pop();
        if (alive[index] || held[index]) continue;
        // A slot whose generations are used up is retired: one more reuse would
        // wrap to 0, which is no handle, and then to generations already given out.
        if (highestGen[index] == kLastGen) continue;
        // Counts from the highest, not the current: a slot that reached 5 and was then revived at
        // 3 gets 6 next.
        u32 next = highestGen[index] + 1;
        highestGen[index] = next;
        gen[index] = next;
        alive[index] = 1;
        ++liveCount;
        return makeHandle(index, next);
    }
    u32 index = gen.count;
    gen.push(1);
    highestGen.push(1);
    alive.push(1);
    held.push(0);
    ++liveCount;
    return makeHandle(index, 1);
}

void HandlePool::free(Handle h) {
    VX_ASSERT(isValid(h));
    alive[h.index] = 0;
    if (!held[h.index]) freeList.push(h.index);
    --liveCount;
}

void HandlePool::revive(Handle h) {
    VX_ASSERT(h.gen != 0);
    // Slots made below the index stay dead and off the free list, so alloc can't reach them until
    // they are revived and freed.
    growSlots(this, h.index, 0);
    VX_ASSERT(!alive[h.index]);
    alive[h.index] = 1;
    gen[h.index] = h.gen;
    if (highestGen[h.index] < h.gen) highestGen[h.index] = h.gen;
    ++liveCount;
}

void HandlePool::restore(u32 index, u32 slotGen, u32 highest) {
    growSlots(this, index, 1);
    // A living slot keeps its generation, since a change would invalidate the handle in use.
    if (!alive[index]) gen[index] = slotGen;
    u32 top = highestGen[index];
    if (top < highest) top = highest;
    if (top < gen[index]) top = gen[index];
    highestGen[index] = top;
}

}  // namespace vx
