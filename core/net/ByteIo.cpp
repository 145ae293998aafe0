#include "core/net/ByteIo.h"

#include <bit>
#include <cstring>

namespace vx {

// Numbers are copied in memory order; both ends are this process.
static_assert(std::endian::native == std::endian::little, "byte images are little-endian");

void ByteWriter::init(Allocator* alloc) { bytes.init(alloc); }

void ByteWriter::destroy() { bytes.release(); }

void ByteWriter::reserveMore(u64 n) { bytes.reserve(u64(bytes.count) + n); }

void ByteWriter::put(const void* data, u32 n) { bytes.append(static_cast<const u8*>(data), n); }

void ByteReader::init(const void* bytes, u64 byteCount) {
    data = static_cast<const u8*>(bytes);
    size = bytes ? byteCount : 0;
    pos = 0;
    ok = true;
}

const u8* ByteReader::take(u64 n) {
    if (!ok || n > size - pos) {
        ok = false;
        return nullptr;
    }
    const u8* at = data + pos;
    pos += n;
    return at;
}

bool ByteReader::get(void* out, u64 n) {
    if (!ok || n > size - pos) {
        ok = false;
        if (n) std::memset(out, 0, n);
        return false;
    }
    if (n) std::memcpy(out, data + pos, n);
    pos += n;
    return true;
}

namespace {

template <typename T>
T value(ByteReader* r) {
    T v;
    r->get(&v, sizeof v);
    return v;
}

}  // namespace

u8 ByteReader::u8v() { return value<u8>(this); }
u32 ByteReader::u32v() { return value<u32>(this); }
u64 ByteReader::u64v() { return value<u64>(this); }
i64 ByteReader::i64v() { return value<i64>(this); }
f64 ByteReader::f64v() { return value<f64>(this); }

}  // namespace vx
