#include "core/base/HandleMap.h"

#include <cstring>

#include "core/base/Assert.h"

namespace vx {
namespace {

constexpr u32 kFirstCapacity = 16;

// Handles of one store differ mostly in their low index bits; the finaliser
// spreads every input bit over the whole word, so the masked low bits of the
// result are evenly used.
u64 mix(u64 x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

u32 homeOf(u64 key, u32 capacity) { return u32(mix(key)) & (capacity - 1); }

// The slot holding `key`, or the empty slot where it would go.
u32 slotOf(const HandleMap& map, u64 key) {
    u32 mask = map.capacity - 1;
    u32 s = homeOf(key, map.capacity);
    while (map.slots[s].used && map.slots[s].key != key) s = (s + 1) & mask;
    return s;
}

void grow(HandleMap* map) {
    u64 capacity = map->capacity ? u64(map->capacity) * 2 : kFirstCapacity;
    bool fits = capacity <= 0x80000000ull;
    VX_ASSERT(fits);
    u64 bytes = capacity * sizeof(HandleMapSlot);
    auto* fresh = static_cast<HandleMapSlot*>(map->alloc->alloc(map->alloc->ctx, bytes, alignof(HandleMapSlot)));
    bool grown = fresh != nullptr;
    VX_ASSERT(grown);
    std::memset(static_cast<void*>(fresh), 0, bytes);
    HandleMapSlot* old = map->slots;
    u32 oldCapacity = map->capacity;
    map->slots = fresh;
    map->capacity = u32(capacity);
    for (u32 i = 0; i < oldCapacity; ++i)
        if (old[i].used) map->slots[slotOf(*map, old[i].key)] = old[i];
    if (old) map->alloc->free(map->alloc->ctx, old, u64(oldCapacity) * sizeof(HandleMapSlot));
}

}  // namespace

void HandleMap::init(Allocator* allocator) {
    slots = nullptr;
    capacity = 0;
    count = 0;
    alloc = orDefault(allocator);
}

void HandleMap::release() {
    if (slots) alloc->free(alloc->ctx, slots, u64(capacity) * sizeof(HandleMapSlot));
    slots = nullptr;
    capacity = 0;
    count = 0;
}

bool HandleMap::find(Handle h, u32* value) const {
    if (count == 0) return false;
    const HandleMapSlot& slot = slots[slotOf(*this, handleValue(h))];
    if (!slot.used) return false;
    *value = slot.value;
    return true;
}

void HandleMap::put(Handle h, u32 value) {
    if (u64(count + 1) * 2 > capacity) grow(this);
    u64 key = handleValue(h);
    HandleMapSlot& slot = slots[slotOf(*this, key)];
    if (!slot.used) ++count;
    slot.key = key;
    slot.value = value;
    slot.used = 1;
}

bool HandleMap::remove(Handle h) {
    if (count == 0) return false;
    u32 gap = slotOf(*this, handleValue(h));
    if (!slots[gap].used) return false;
    // Every slot of the run after the gap whose home does not lie cyclically
    // in (gap, slot] would be cut off from its home by an empty gap: it moves
    // into the gap, which moves to where it was.
    u32 mask = capacity - 1;
    for (u32 s = (gap + 1) & mask; slots[s].used; s = (s + 1) & mask) {
        u32 home = homeOf(slots[s].key, capacity);
        bool stays = gap <= s ? (home > gap && home <= s) : (home > gap || home <= s);
        if (stays) continue;
        slots[gap] = slots[s];
        gap = s;
    }
    slots[gap].used = 0;
    --count;
    return true;
}

}  // namespace vx
