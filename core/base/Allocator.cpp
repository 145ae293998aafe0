#include "core/base/Allocator.h"

#include <atomic>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>

namespace vx {
namespace {

// Blocks from here up are mapped afresh by malloc for each request and given
// back on free (the threshold set in makeHeap).
constexpr u64 kMappedBlockBytes = u64(64) << 20;
constexpr u64 kHugePageBytes = u64(2) << 20;

// A fresh mapping is filled one page fault per 4 KiB page, and where faults are
// dear (a virtual machine) filling a whole-song copy costs more than the work
// done with it: large blocks ask for 2 MiB pages instead, where the system
// gives them on request.
void preferHugePages(void* block, u64 size) {
    auto start = (reinterpret_cast<std::uintptr_t>(block) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHugePageBytes - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

struct DefaultHeap {
    Allocator table;
    std::atomic<u64> liveBytes;
    std::atomic<u64> liveBlocks;
    std::atomic<u64> allocationsEver;
};

void* heapAlloc(void* ctx, u64 size, u64 align) {
    auto* heap = static_cast<DefaultHeap*>(ctx);
    u64 alignment = align >= 9 ? align : 8;
    // aligned_alloc wants a size that is a multiple of the alignment; a zero-byte
    // request still gets a distinct block so that frees stay symmetric.
    u64 rounded = (size + alignment - 1) / alignment * alignment;
    if (rounded == 0) rounded = alignment;
    if (rounded < size) return nullptr;  // overflow
    void* block = std::aligned_alloc(alignment, rounded);
    if (!block) return nullptr;
    if (rounded >= kMappedBlockBytes) preferHugePages(block, rounded);
    heap->liveBytes.fetch_add(size, std::memory_order_relaxed);
    heap->liveBlocks.fetch_add(1, std::memory_order_relaxed);
    heap->allocationsEver.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void heapFree(void* ctx, void* pointer, u64 size) {
    if (!pointer) return;
    auto* heap = static_cast<DefaultHeap*>(ctx);
    std::free(pointer);
    heap->liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    heap->liveBytes.fetch_sub(size, std::memory_order_relaxed);
}

DefaultHeap* makeHeap() {
    // Per-request arenas free their blocks after every request and take them
    // again for the next; with glibc's default thresholds that memory goes back
    // to the system each time and comes back as fresh page faults, which costs
    // more than the parsing itself. Keep freed memory in the process.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, int(kMappedBlockBytes));
    static DefaultHeap instance{{heapAlloc, heapFree, &instance}, {0}, {0}, {0}};
    return &instance;
}

DefaultHeap& heap() {
    // A function-local static: thread-safe one-time initialisation, and usable
    // from static initialisers of other units.
    static DefaultHeap* instance = makeHeap();
    return *instance;
}

}  // namespace

Allocator* defaultAllocator() { return &heap().table; }

AllocatorStats defaultAllocatorStats() {
    DefaultHeap& h = heap();
    return {h.liveBytes.load(), h.liveBlocks.load(), h.allocationsEver.load()};
}

}  // namespace vx
