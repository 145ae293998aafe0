#include "core/net/ByteIo.h"

#include <bit>
#include <cstring>

namespace vx {

// Numbers are copied in memory order; both ends are this process.
static_assert(std::endian::native == std::endian::little, "byte images are little-endian");

void ByteWriter::init(Allocator* alloc) { bytes.init(alloc); }

void ByteWriter::destroy() { bytes.release(); }

void ByteWriter::reserveMore(u64 n) {
    // Exactly what is asked, not the next power of two: a song image is written
    // after one reservation of its bound, and rounded up a large one would take
    // up to twice its bytes, in a block big enough that the C library maps it
    // afresh (page faults on every byte) instead of reusing freed memory.
    u64 wanted = u64(bytes.count) + n;
    if (wanted <= bytes.capacity) return;
    bool fits = wanted <= 0xFFFFFFFFull;
    VX_ASSERT(fits);
    Allocator* alloc = bytes.alloc;
    auto* fresh = static_cast<u8*>(alloc->alloc(alloc->ctx, wanted, 1));
    bool grown = fresh != nullptr;
    VX_ASSERT(grown);
    if (bytes.count) std::memcpy(fresh, bytes.items, bytes.count);
    if (bytes.items) alloc->free(alloc->ctx, bytes.items, bytes.capacity);
    bytes.items = fresh;
    bytes.capacity = u32(wanted);
}

void ByteReader::init(const void* bytes, u64 byteCount) {
    data = static_cast<const u8*>(bytes);
    size = bytes ? byteCount : 0;
    pos = 0;
    ok = true;
}

}  // namespace vx
