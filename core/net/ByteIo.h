// Byte buffers for in-process copies: a growing writer and a bounds-safe reader.
//
// ByteWriter appends bytes to one contiguous buffer that doubles as it grows;
// its count is 32-bit, so what it holds stays below 4 GiB. The caller owns the
// bytes: destroy frees them through the writer's allocator (the capacity is the
// size of the block). Failed growth is fatal, as for every Array.
//
// ByteReader walks bytes it does not own. Every read checks the bytes left; the
// first read that would pass the end clears `ok`, and from then on every read
// fails without moving, so a parser may read a whole record and check `ok` once.
// A failed read yields zeros. Numbers are little-endian on both sides.
//
// Neither allocates behind the caller's back or takes a lock; one thread at a
// time each.
#pragma once

#include <cstring>

#include "core/base/Array.h"

namespace vx {

struct ByteWriter {
    Array<u8> bytes;

    // An empty buffer on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees the bytes; safe on a zeroed writer.
    void destroy();

    // Makes room for exactly `n` more bytes at once, so a writer that knows its
    // total grows only once and holds no more than it needs.
    void reserveMore(u64 n);
    void put(const void* data, u32 n) { bytes.append(static_cast<const u8*>(data), n); }
    // Appends n zero bytes and gives where they start, for a record built in
    // place; good until the next append.
    u8* putZeroed(u32 n) { return bytes.pushZeroed(n); }
    void putU8(u8 v) { put(&v, 1); }
    void putU32(u32 v) { put(&v, sizeof v); }
    void putU64(u64 v) { put(&v, sizeof v); }
    void putI64(i64 v) { put(&v, sizeof v); }
    void putF64(f64 v) { put(&v, sizeof v); }
};

struct ByteReader {
    const u8* data;
    u64 size;
    u64 pos;
    bool ok;

    // A reader at the start of `size` bytes.
    void init(const void* bytes, u64 byteCount);

    u64 left() const { return size - pos; }

    // The next n bytes, which it skips; null (ok cleared) when fewer are left.
    const u8* take(u64 n) {
        if (!ok || n > size - pos) {
            ok = false;
            return nullptr;
        }
        const u8* at = data + pos;
        pos += n;
        return at;
    }

    // Copies the next n bytes; on a short buffer clears ok, zero-fills `out`
    // and returns false.
    bool get(void* out, u64 n) {
        if (!ok || n > size - pos) {
            ok = false;
            if (n) std::memset(out, 0, n);
            return false;
        }
        if (n) std::memcpy(out, data + pos, n);
        pos += n;
        return true;
    }

    u8 u8v() { return value<u8>(); }
    u32 u32v() { return value<u32>(); }
    u64 u64v() { return value<u64>(); }
    i64 i64v() { return value<i64>(); }
    f64 f64v() { return value<f64>(); }

    // Inline: an image is read a few bytes at a time, millions of times.
    template <typename T>
    T value() {
        T v;
        get(&v, sizeof v);
        return v;
    }
};

}  // namespace vx
