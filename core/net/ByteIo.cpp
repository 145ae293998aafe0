#include "core/net/ByteIo.h"

#include <bit>

namespace vx {

// Numbers are copied in memory order; both ends are this process.
static_assert(std::endian::native == std::endian::little, "byte images are little-endian");

void ByteWriter::init(Allocator* alloc) { bytes.init(alloc); }

void ByteWriter::destroy() { bytes.release(); }

void ByteWriter::reserveMore(u64 n) { bytes.reserve(u64(bytes.count) + n); }

void ByteReader::init(const void* bytes, u64 byteCount) {
    data = static_cast<const u8*>(bytes);
    size = bytes ? byteCount : 0;
    pos = 0;
    ok = true;
}

}  // namespace vx
