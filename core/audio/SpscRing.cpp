/*
 * Carries items across two threads by copying raw bytes through a power-of-two slot array, each
 * side storing only its own index.
 */
#include "core/audio/SpscRing.h"

#include <cstring>

#include "core/base/Allocator.h"
#include "core/base/Assert.h"

namespace vx {

void SpscRing::init(Allocator* alloc, u32 size, u32 capacityPow2) {
    // Zero needs its own test because it passes the mask test; 8 & 7 is 0, while 6 & 5 is 4.
    VX_ASSERT(capacityPow2 && (capacityPow2 & (capacityPow2 - 1)) == 0);
    allocator = orDefault(alloc);
    itemSize = size;
    capacity = capacityPow2;
    slots = static_cast<u8*>(allocBytes(allocator, u64(size) * capacityPow2, 16));
    VX_ASSERT(slots);
    read.store(0, std::memory_order_relaxed);
    write.store(0, std::memory_order_relaxed);
}

bool SpscRing::push(const void* item) {
    u32 w = write.load(std::memory_order_relaxed);
    u32 r = read.load(std::memory_order_acquire);
    // Unsigned subtraction survives index wrap: w = 2 and r = 0xFFFFFFFE give 4 items waiting.
    if (w - r == capacity) return false;
    std::memcpy(slots + u64(w & (capacity - 1)) * itemSize, item, itemSize);
    write.store(w + 1, std::memory_order_release);
    return true;
}

bool SpscRing::pop(void* out) {
    u32 r = read.load(std::memory_order_relaxed);
    u32 w = write.load(std::memory_order_acquire);
    if (r == w) return false;
    std::memcpy(out, slots + u64(r & (capacity - 1)) * itemSize, itemSize);
    // Storing this before the copy finished would let `push` overwrite the slot still being read.
    read.store(r + 1, std::memory_order_release);
    return true;
}

u32 SpscRing::size() const {
    return write.load(std::memory_order_acquire) - read.load(std::memory_order_acquire);
}

void SpscRing::destroy() {
    // Neither thread may still be using the ring, since `push` and `pop` don't check `slots`.
    if (slots) freeBytes(allocator, slots, u64(itemSize) * capacity);
    slots = nullptr;
}

}  // namespace vx
