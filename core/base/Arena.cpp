/*
 * Hands out memory by moving an offset through a chain of blocks, and asks the parent for a new
 * one only when neither the current block nor the next fits. The header's inline path tries the
 * current block first; allocSlow takes over when that fails. init must come before any allocation.
 */
#include "core/base/Arena.h"

#include "core/base/Assert.h"

namespace vx {

static_assert(sizeof(ArenaBlock) == 24, "arena block header is three words");

namespace {

unsigned char* storageOf(ArenaBlock* block) { return reinterpret_cast<unsigned char*>(block + 1); }

void* arenaAllocFn(void* ctx, u64 size, u64 align) {
    return static_cast<Arena*>(ctx)->alloc(size, align);
}
void arenaFreeFn(void*, void*, u64) {}

}  // namespace

void Arena::init(Allocator* parentAlloc, u64 blockSizeBytes) {
    parent = orDefault(parentAlloc);
    first = nullptr;
    current = nullptr;
    blockSize = blockSizeBytes;
}

void* Arena::allocSlow(u64 size, u64 align, bool fatal) {
    VX_ASSERT(align != 0);
    VX_ASSERT((align & (align - 1)) == 0);
    for (;;) {
        if (current) {
            auto start = reinterpret_cast<uintptr_t>(storageOf(current));
            uintptr_t at = start + current->used;
            uintptr_t aligned = (at + (align - 1)) & ~static_cast<uintptr_t>(align - 1);
            if (aligned >= at && aligned - start <= current->capacity &&
                size <= current->capacity - (aligned - start)) {
                // The offset includes padding: storage starts 24 bytes past a 16-aligned address,
                // so a first request for 32 bytes aligned to 16 skips 8 and leaves used at 40.
                current->used = aligned + size - start;
                return reinterpret_cast<void*>(aligned);
            }
            // Blocks kept by reset() come next, emptied; one too small for
            // this request stays for a later one.
            if (current->next && current->next->capacity >= size + align) {
                current = current->next;
                current->used = 0;
                continue;
            }
        }
        u64 capacity = blockSize;
        if (size > UINT64_MAX - align - sizeof(ArenaBlock)) {
            VX_ASSERT(!fatal);
            return nullptr;
        }
        // The extra align bytes cover the worst padding, so the next pass fits: 100 bytes aligned
        // to 8 with a blockSize of 64 gives capacity 108.
        if (size + align > capacity) capacity = size + align;
        void* memory = allocBytes(parent, sizeof(ArenaBlock) + capacity, 16);
        bool block = memory != nullptr;
        if (!block && !fatal) return nullptr;
        VX_ASSERT(block);
        auto* fresh = static_cast<ArenaBlock*>(memory);
        fresh->capacity = capacity;
        fresh->used = 0;
        if (current) {
            // Linking in after current keeps a skipped block reachable for later requests and for
            // destroy.
            fresh->next = current->next;
            current->next = fresh;
        } else {
            fresh->next = nullptr;
            first = fresh;
        }
        current = fresh;
    }
}

void Arena::destroy() {
    ArenaBlock* block = first;
    while (block) {
        ArenaBlock* next = block->next;
        freeBytes(parent, block, sizeof(ArenaBlock) + block->capacity);
        block = next;
    }
    first = nullptr;
    current = nullptr;
}

void Arena::reset() {
    // Later blocks keep their old used until allocSlow steps onto them and zeroes it.
    current = first;
    if (current) current->used = 0;
}

Allocator Arena::asAllocator() { return Allocator{arenaAllocFn, arenaFreeFn, this}; }

}  // namespace vx
