// Guitar Pro 6-8 containers: the ZIP of versions 7 and 8, and the sector file
// system of version 6, plain ("BCFS") or compressed by a bit-stream LZ scheme
// ("BCFZ"). Every problem is a plain false: the import then reports a damaged
// file.
#include <cstring>

#include "core/io/Archive.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/import/ImportMemory.h"

namespace vx {
namespace {

constexpr u64 kSector = 4096;
constexpr u64 kEntryHead = 152;       // type, name, size and the first sector number
constexpr u64 kSizeAt = 140;
constexpr u64 kListAt = 148;
constexpr u64 kMaxInflated = 1ull << 28;

u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// Bits of the compressed stream, most significant bit of each byte first.
struct BitReader {
    const u8* data;
    u64 bits;  // how many the stream holds
    u64 at;

    bool take(u32* bit) {
        if (at >= bits) return false;
        *bit = (data[at >> 3] >> (7 - (at & 7))) & 1;
        ++at;
        return true;
    }
    // The first bit read ends up most significant.
    bool highFirst(u32 n, u32* value) {
        u32 v = 0, b = 0;
        for (u32 i = 0; i < n; ++i) {
            if (!take(&b)) return false;
            v = (v << 1) | b;
        }
        *value = v;
        return true;
    }
    // The k-th bit read lands at bit k.
    bool lowFirst(u32 n, u32* value) {
        u32 v = 0, b = 0;
        for (u32 i = 0; i < n; ++i) {
            if (!take(&b)) return false;
            v |= b << i;
        }
        *value = v;
        return true;
    }
};

// Appends one byte. The output grows with what the stream really produces,
// never to what the header claims up front: a dozen bytes claiming 256 MiB
// must not cost 256 MiB.
bool put(Array<u8>& out, u8 byte) { return tryPush(out, byte); }

// False for a damaged stream or when memory runs out; a stream that simply
// ends keeps what it produced.
bool inflateBcfz(const u8* data, u64 size, u64 expected, Array<u8>& out) {
    BitReader in{data + 8, (size - 8) * 8, 0};
    while (out.count < expected) {
        u32 flag = 0;
        if (!in.take(&flag)) return true;
        if (flag) {
            u32 wordSize = 0, offset = 0, length = 0;
            if (!in.highFirst(4, &wordSize)) return true;
            if (wordSize == 0) return false;
            if (!in.lowFirst(wordSize, &offset) || !in.lowFirst(wordSize, &length)) return true;
            if (offset == 0 || offset > out.count) return false;
            u32 from = out.count - offset;
            u32 n = length < offset ? length : offset;
            for (u32 i = 0; i < n && out.count < expected; ++i)
                if (!put(out, out.items[from + i])) return false;
        } else {
            u32 count = 0;
            if (!in.lowFirst(2, &count)) return true;
            for (u32 i = 0; i < count && out.count < expected; ++i) {
                u32 byte = 0;
                if (!in.highFirst(8, &byte)) return true;
                if (!put(out, u8(byte))) return false;
            }
        }
    }
    return true;
}

// The score is inflated straight into `out`, within the budget the file's
// size allows, so a small archive cannot ask for gigabytes and the bytes are
// held once.
bool fromZip(const void* data, u64 size, Allocator* allocator, Array<u8>* out, u32* version) {
    ArchiveReader reader = {};
    if (!reader.open(data, size, allocator)) return false;
    reader.limitInflate(importInflateBudget(size));
    i32 entry = reader.find("Content/score.gpif");
    if (entry >= 0) reader.extractInto(u32(entry), out);
    reader.close();
    *version = 700;
    return out->count > 0;
}

}  // namespace

bool bcfsFind(const u8* fs, u64 size, Array<u8>* out) {
    if (size < kSector + kEntryHead) return false;
    u64 entry = 0;
    for (u64 at = kSector; at + kEntryHead <= size; at += kSector) {
        if (le32(fs + at) == 2 && std::memcmp(fs + at + 4, "score.gpif", 11) == 0) {
            entry = at;
            break;
        }
    }
    if (!entry) return false;
    u64 fileSize = le32(fs + entry + kSizeAt);
    out->count = 0;
    u64 entryEnd = entry + kSector < size ? entry + kSector : size;
    for (u64 at = entry + kListAt; at + 4 <= entryEnd; at += 4) {
        u64 sector = le32(fs + at);
        if (sector == 0) break;
        if (sector * kSector + kSector > size) return false;
        u64 want = fileSize - out->count;
        if (want == 0) break;
        u64 n = want < kSector ? want : kSector;
        if (!tryReserve(*out, u64(out->count) + n)) return false;
        std::memcpy(out->items + out->count, fs + sector * kSector, n);
        out->count += u32(n);
    }
    return out->count == fileSize;
}

bool extractGpif(const void* data, u64 size, Allocator* allocator, Array<u8>* out, u32* version) {
    allocator = orDefault(allocator);
    const u8* bytes = static_cast<const u8*>(data);
    if (size < 4) return false;
    if (bytes[0] == 'P' && bytes[1] == 'K') return fromZip(data, size, allocator, out, version);
    bool plain = std::memcmp(bytes, "BCFS", 4) == 0;
    bool packed = std::memcmp(bytes, "BCFZ", 4) == 0;
    if (!plain && !packed) return false;
    *version = 600;
    if (plain) return bcfsFind(bytes + 4, size - 4, out);
    if (size < 8) return false;
    u64 expected = le32(bytes + 4);
    if (expected > kMaxInflated || expected > importInflateBudget(size)) return false;
    Array<u8> inflated;
    inflated.init(allocator);
    bool ok = inflateBcfz(bytes, size, expected, inflated) && inflated.count >= 4 &&
              std::memcmp(inflated.items, "BCFS", 4) == 0 &&
              bcfsFind(inflated.items + 4, inflated.count - 4, out);
    inflated.release();
    return ok;
}

}  // namespace vx
