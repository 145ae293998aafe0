// ZIP reading, writing and updating over zlib's raw deflate, raw inflate and
// CRC-32. The container code (directories, headers, the in-place updater) is our
// own; zlib's header stays in this file.
//
// Index: archive bytes | zlib bridge | little-endian and names | in-memory writer |
// reader | file updater.
#include "core/base/TextScan.h"
#include "core/io/Archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/base/Files.h"

namespace vx {
namespace {

constexpr u32 kLocalSignature = 0x04034B50;
constexpr u32 kCentralSignature = 0x02014B50;
constexpr u32 kEndSignature = 0x06054B50;
constexpr u32 kDescriptorSignature = 0x08074B50;
constexpr u64 kLocalHeaderBytes = 30;
constexpr u64 kCentralHeaderBytes = 46;
constexpr u64 kEndRecordBytes = 22;
// The end record's comment length is 16 bits, so the record lies within this many
// bytes of the end of an archive.
constexpr u64 kEndSearchBytes = kEndRecordBytes + 0xFFFF;
constexpr u16 kFlagEncrypted = 0x0001;
constexpr u16 kFlagDataDescriptor = 0x0008;
constexpr u16 kFlagUtf8 = 0x0800;
constexpr u16 kMethodStored = 0;
constexpr u16 kMethodDeflated = 8;
constexpr u16 kVersion20 = 20;
// 1980-01-01, the earliest DOS date; the updater stamps every record with it.
constexpr u16 kDosDate1980 = 0x0021;
// An entry count of 0xFFFF and 32-bit fields of all ones mean "see the ZIP64
// record", which nothing here reads; staying one below keeps archives plain.
constexpr u32 kMaxEntries = 0xFFFE;
constexpr u32 kZip64Marker32 = 0xFFFFFFFF;
constexpr u16 kZip64Marker16 = 0xFFFF;
// Deflate codes at best 258 bytes in two bits, so no honest entry inflates to
// more than 1032 times its compressed size (plus a little for tiny streams).
constexpr u64 kMaxInflateRatio = 1032;
constexpr u64 kInflateSlackBytes = 1024;
// The updater's limits and thresholds.
constexpr u64 kMaxAddedSize = 0xFFFFFFF0;
constexpr u64 kMaxRecordEnd = 0xFFFFFFF0;
constexpr u64 kMaxDirectoryEnd = 0xFFFFFFEF;
constexpr u64 kFileLimit = 0x100000000ull;  // 4 GiB
constexpr u64 kDeadBytesAllowed = 4194304;  // 4 MiB
constexpr u64 kCopyChunkBytes = 65536;
constexpr u64 kMaxTempPathBytes = 2100;
constexpr u32 kMaxUpdaterName = 255;
// zlib's level 6 matches the default level of the writers this format grew up with.
constexpr int kDeflateLevel = 6;

// ---- archive bytes -----------------------------------------------------------

constexpr u64 kArchiveHeaderBytes = 16;

}  // namespace

void* archiveAlloc(Allocator* alloc, u64 n) {
    alloc = orDefault(alloc);
    if (n == 0) n = 1;
    if (n > UINT64_MAX - kArchiveHeaderBytes) return nullptr;
    u64 whole = n + kArchiveHeaderBytes;
    auto* block = static_cast<u8*>(allocBytes(alloc, whole, 16));
    if (!block) return nullptr;
    std::memcpy(block, &whole, sizeof whole);
    return block + kArchiveHeaderBytes;
}

void archiveFree(Allocator* alloc, void* bytes) {
    if (!bytes) return;
    alloc = orDefault(alloc);
    u8* block = static_cast<u8*>(bytes) - kArchiveHeaderBytes;
    u64 whole;
    std::memcpy(&whole, block, sizeof whole);
    freeBytes(alloc, block, whole);
}

u64 archiveCapacity(const void* bytes) {
    if (!bytes) return 0;
    u64 whole;
    std::memcpy(&whole, static_cast<const u8*>(bytes) - kArchiveHeaderBytes, sizeof whole);
    return whole - kArchiveHeaderBytes;
}

namespace {

// ---- zlib bridge ---------------------------------------------------------------

// zlib frees without a size, so its blocks carry the archive-bytes header.
voidpf zlibAlloc(voidpf opaque, uInt items, uInt size) {
    return archiveAlloc(static_cast<Allocator*>(opaque), u64(items) * u64(size));
}

void zlibFree(voidpf opaque, voidpf address) { archiveFree(static_cast<Allocator*>(opaque), address); }

// A raw deflate stream (no zlib header) at level 6 with a 32 KiB window.
bool deflaterInit(z_stream* stream, Allocator* alloc) {
    std::memset(stream, 0, sizeof *stream);
    stream->zalloc = zlibAlloc;
    stream->zfree = zlibFree;
    stream->opaque = alloc;
    return deflateInit2(stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Deflates `size` bytes into at most `capacity` bytes. True with the compressed
// size when the stream finished within the room given.
bool deflateWhole(z_stream* stream, const void* data, u64 size, u8* out, u64 capacity, u64* outSize) {
    if (deflateReset(stream) != Z_OK) return false;
    stream->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream->next_out = out;
    u64 inLeft = size;
    u64 outLeft = capacity;
    for (;;) {
        uInt inChunk = uInt(inLeft < UINT_MAX ? inLeft : UINT_MAX);
        uInt outChunk = uInt(outLeft < UINT_MAX ? outLeft : UINT_MAX);
        stream->avail_in = inChunk;
        stream->avail_out = outChunk;
        int flush = inChunk == inLeft ? Z_FINISH : Z_NO_FLUSH;
        int status = deflate(stream, flush);
        inLeft -= inChunk - stream->avail_in;
        outLeft -= outChunk - stream->avail_out;
        if (status == Z_STREAM_END) {
            *outSize = capacity - outLeft;
            return true;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        if (outLeft == 0) return false;  // did not fit
        if (status == Z_BUF_ERROR && stream->avail_in == inChunk && stream->avail_out == outChunk) return false;
    }
}

u32 crcOf(const void* data, u64 size) {
    if (size == 0) return 0;
    return u32(crc32_z(0, static_cast<const Bytef*>(data), size_t(size)));
}

// ---- little-endian and names ------------------------------------------------------

u16 read16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
u32 read32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

void write16(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
void write32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

void put32(Array<u8>* out, u32 value) {
    u8 bytes[4];
    write32(bytes, value);
    out->append(bytes, 4);
}

// Images and recordings are already compressed; deflating them only costs time.
// The test is on bytes, case-sensitive, and needs a name before the dot.
bool storedByName(const char* name, u64 length) {
    if (length < 5) return false;
    const char* ext = name + length - 4;
    return std::memcmp(ext, ".png", 4) == 0 || std::memcmp(ext, ".wav", 4) == 0;
}


bool sameIgnoringAsciiCase(const u8* a, u64 aLength, const char* b, u64 bLength) {
    if (aLength != bLength) return false;
    for (u64 i = 0; i < aLength; ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// DOS date and time (local time, two-second steps) for seconds since 1970; a time
// before 1980 gets the earliest DOS date and one past 2107 the latest.
void dosDateTime(i64 fixedTime, u16* dosDate, u16* dosTime) {
    time_t when = fixedTime < 0 ? std::time(nullptr) : time_t(fixedTime);
    struct tm parts;
    if (!localtime_r(&when, &parts) || parts.tm_year < 80) {
        *dosDate = kDosDate1980;
        *dosTime = 0;
        return;
    }
    if (parts.tm_year > 207) {
        *dosDate = u16((127 << 9) | (12 << 5) | 31);
        *dosTime = u16((23 << 11) | (59 << 5) | 29);
        return;
    }
    *dosDate = u16(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
    *dosTime = u16((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
}

void fillLocalHeader(u8* p, u16 flags, u16 method, u16 dosTime, u16 dosDate, u32 crc, u32 compressed,
                     u32 uncompressed, u32 nameLength) {
    write32(p + 0, kLocalSignature);
    write16(p + 4, kVersion20);
    write16(p + 6, flags);
    write16(p + 8, method);
    write16(p + 10, dosTime);
    write16(p + 12, dosDate);
    write32(p + 14, crc);
    write32(p + 18, compressed);
    write32(p + 22, uncompressed);
    write16(p + 26, nameLength);
    write16(p + 28, 0);
}

void fillCentralHeader(u8* p, u16 flags, u16 method, u16 dosTime, u16 dosDate, u32 crc, u32 compressed,
                       u32 uncompressed, u32 nameLength, u32 externalAttributes, u32 localOffset) {
    write32(p + 0, kCentralSignature);
    write16(p + 4, kVersion20);
    write16(p + 6, kVersion20);
    write16(p + 8, flags);
    write16(p + 10, method);
    write16(p + 12, dosTime);
    write16(p + 14, dosDate);
    write32(p + 16, crc);
    write32(p + 20, compressed);
    write32(p + 24, uncompressed);
    write16(p + 28, nameLength);
    write16(p + 30, 0);
    write16(p + 32, 0);
    write16(p + 34, 0);
    write16(p + 36, 0);
    write32(p + 38, externalAttributes);
    write32(p + 42, localOffset);
}

void fillEndRecord(u8* p, u32 entries, u32 directorySize, u32 directoryOffset) {
    write32(p + 0, kEndSignature);
    write16(p + 4, 0);
    write16(p + 6, 0);
    write16(p + 8, entries);
    write16(p + 10, entries);
    write32(p + 12, directorySize);
    write32(p + 16, directoryOffset);
    write16(p + 20, 0);
}

// Every entry is at worst stored, so this bound holds the whole archive and
// deflate can write straight into place. False for an entry no archive holds.
bool archiveBound(const ArchiveInput* entries, u32 count, u64* bound) {
    *bound = kEndRecordBytes;
    for (u32 i = 0; i < count; ++i) {
        if (!entries[i].name) return false;
        if (entries[i].size && !entries[i].data) return false;
        u64 nameLength = std::strlen(entries[i].name);
        if (nameLength > 0xFFFF) return false;
        if (entries[i].size >= kZip64Marker32) return false;
        *bound += kLocalHeaderBytes + kCentralHeaderBytes + 2 * nameLength + entries[i].size;
    }
    return true;
}

// Each entry's local header and data from the start of `out`, deflated where
// that makes it smaller; *pos ends past the last.
bool writeLocalEntries(const ArchiveInput* entries, u32 count, Allocator* alloc, i64 fixedTime, u8* out, u64* pos) {
    u16 dosDate, dosTime;
    dosDateTime(fixedTime, &dosDate, &dosTime);
    z_stream stream;
    bool haveStream = false;
    bool ok = true;
    for (u32 i = 0; i < count && ok; ++i) {
        const ArchiveInput& entry = entries[i];
        u64 nameLength = std::strlen(entry.name);
        if (*pos > kZip64Marker32 - 1) {
            ok = false;
            break;
        }
        u8* header = out + *pos;
        u8* data = header + kLocalHeaderBytes + nameLength;
        std::memcpy(header + kLocalHeaderBytes, entry.name, nameLength);
        u16 method = kMethodStored;
        u64 compressed = entry.size;
        if (entry.size > 1 && !storedByName(entry.name, nameLength)) {
            if (!haveStream) {
                haveStream = deflaterInit(&stream, alloc);
                if (!haveStream) {
                    ok = false;
                    break;
                }
            }
            // Only a result smaller than the data is worth keeping.
            u64 deflated = 0;
            if (deflateWhole(&stream, entry.data, entry.size, data, entry.size - 1, &deflated)) {
                method = kMethodDeflated;
                compressed = deflated;
            }
        }
        if (method == kMethodStored && entry.size) std::memcpy(data, entry.data, entry.size);
        fillLocalHeader(header, kFlagUtf8, method, dosTime, dosDate, crcOf(entry.data, entry.size),
                        u32(compressed), u32(entry.size), u32(nameLength));
        *pos += kLocalHeaderBytes + nameLength + compressed;
    }
    if (haveStream) deflateEnd(&stream);
    return ok;
}

// The central directory repeats each local header; walk them back from the
// start instead of keeping a second list. Written at *pos, which ends past it.
void writeCentralDirectory(u8* out, u32 count, u64* pos) {
    u64 walk = 0;
    for (u32 i = 0; i < count; ++i) {
        const u8* local = out + walk;
        u32 nameLength = read16(local + 26);
        u32 compressed = read32(local + 18);
        const u8* name = local + kLocalHeaderBytes;
        bool folder = nameLength > 0 && name[nameLength - 1] == '/';
        u8* central = out + *pos;
        fillCentralHeader(central, read16(local + 6), read16(local + 8), read16(local + 10), read16(local + 12),
                          read32(local + 14), compressed, read32(local + 22), nameLength,
                          folder ? 0x10 : 0, u32(walk));
        std::memcpy(central + kCentralHeaderBytes, name, nameLength);
        *pos += kCentralHeaderBytes + nameLength;
        walk += kLocalHeaderBytes + nameLength + compressed;
    }
}

// Deflate usually leaves much of the bound unused; hand out a block of the
// right size when one can be had.
u8* shrinkToSize(Allocator* alloc, u8* out, u64 size) {
    if (size + size / 8 < archiveCapacity(out)) {
        auto* exact = static_cast<u8*>(archiveAlloc(alloc, size));
        if (exact) {
            std::memcpy(exact, out, size);
            archiveFree(alloc, out);
            return exact;
        }
    }
    return out;
}

}  // namespace

// ---- in-memory writer ------------------------------------------------------------

bool archiveWrite(const ArchiveInput* entries, u32 count, Allocator* alloc, void** outBytes, u64* outSize,
                  i64 fixedTime) {
    if (outBytes) *outBytes = nullptr;
    if (outSize) *outSize = 0;
    if (!outBytes || !outSize) return false;
    if (count > kMaxEntries) return false;
    if (count && !entries) return false;
    alloc = orDefault(alloc);
    u64 bound = 0;
    if (!archiveBound(entries, count, &bound)) return false;
    auto* out = static_cast<u8*>(archiveAlloc(alloc, bound));
    if (!out) return false;

    u64 pos = 0;
    bool ok = writeLocalEntries(entries, count, alloc, fixedTime, out, &pos);
    u64 directoryOffset = pos;
    if (ok) writeCentralDirectory(out, count, &pos);
    u64 directorySize = pos - directoryOffset;
    if (ok && (directoryOffset >= kZip64Marker32 || pos + kEndRecordBytes > kZip64Marker32)) ok = false;
    if (!ok) {
        archiveFree(alloc, out);
        return false;
    }
    fillEndRecord(out + pos, count, u32(directorySize), u32(directoryOffset));
    pos += kEndRecordBytes;
    *outBytes = shrinkToSize(alloc, out, pos);
    *outSize = pos;
    return true;
}

// ---- reader ----------------------------------------------------------------------

namespace {

struct ReaderEntry {
    u64 nameOffset;  // into the archive bytes
    u32 nameLength;
    u16 method;
    u16 flags;
    u32 crc;
    u32 compressedSize;
    u32 uncompressedSize;
    u32 localOffset;
};

}  // namespace

struct ArchiveReaderState {
    const u8* bytes;
    u64 size;  // the archive proper: up to the end of its end record's comment
    ReaderEntry* entries;
    u32 count;
    u64 inflateLeft;  // what deflated entries may still inflate to, in bytes
};

namespace {

// The bytes one entry's local record covers: header, name, extra field and
// data. The local header's own lengths are used when it is there; a missing or
// broken one is left for extractAt to refuse.
struct RecordRange {
    u64 start;
    u64 end;
};

bool rangeBefore(const RecordRange& a, const RecordRange& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
}

RecordRange recordRange(const u8* bytes, u64 size, const ReaderEntry& entry) {
    u64 local = entry.localOffset;
    u64 header = kLocalHeaderBytes;
    if (local + kLocalHeaderBytes <= size && read32(bytes + local) == kLocalSignature)
        header += u64(read16(bytes + local + 26)) + read16(bytes + local + 28);
    return {local, local + header + entry.compressedSize};
}

// Records of an honest archive never share bytes. Several directory records
// pointing at the same data would let a small file inflate the same bomb over
// and over, so an archive whose records overlap is taken as damaged.
bool recordsApart(const u8* bytes, u64 size, const ReaderEntry* table, u32 total, Allocator* alloc) {
    if (total < 2) return true;
    RecordRange* ranges = allocItems<RecordRange>(alloc, total);
    if (!ranges) return false;
    for (u32 i = 0; i < total; ++i) ranges[i] = recordRange(bytes, size, table[i]);
    std::sort(ranges, ranges + total, rangeBefore);
    bool apart = true;
    for (u32 i = 1; i < total && apart; ++i) apart = ranges[i - 1].end <= ranges[i].start;
    freeItems(alloc, ranges, total);
    return apart;
}

// Reads the directory of the end record at `end`, for an archive that stops at
// `size`. Fills `state` on success; allocates only its entry table.
bool readCentralDirectory(const u8* bytes, u64 size, u64 end, Allocator* alloc, ArchiveReaderState* state) {
    const u8* record = bytes + end;
    u32 disk = read16(record + 4);
    u32 directoryDisk = read16(record + 6);
    u32 onDisk = read16(record + 8);
    u32 total = read16(record + 10);
    u32 directorySize = read32(record + 12);
    u32 directoryOffset = read32(record + 16);
    bool singleDisk = (disk == 0 && directoryDisk == 0) || (disk == 1 && directoryDisk == 1);
    if (!singleDisk || onDisk != total) return false;
    if (total == kZip64Marker16 || directorySize == kZip64Marker32 || directoryOffset == kZip64Marker32) return false;
    if (u64(directoryOffset) + directorySize > end) return false;
    if (u64(total) * kCentralHeaderBytes > directorySize) return false;

    ReaderEntry* table = nullptr;
    if (total) {
        table = allocItems<ReaderEntry>(alloc, total);
        if (!table) return false;
    }
    u64 at = directoryOffset;
    u64 directoryEnd = u64(directoryOffset) + directorySize;
    bool ok = true;
    for (u32 i = 0; i < total && ok; ++i) {
        if (at + kCentralHeaderBytes > directoryEnd) {
            ok = false;
            break;
        }
        const u8* p = bytes + at;
        u64 nameLength = read16(p + 28);
        u64 extraLength = read16(p + 30);
        u64 commentLength = read16(p + 32);
        u64 recordEnd = at + kCentralHeaderBytes + nameLength + extraLength + commentLength;
        ReaderEntry& entry = table[i];
        entry.nameOffset = at + kCentralHeaderBytes;
        entry.nameLength = u32(nameLength);
        entry.flags = read16(p + 8);
        entry.method = read16(p + 10);
        entry.crc = read32(p + 16);
        entry.compressedSize = read32(p + 20);
        entry.uncompressedSize = read32(p + 24);
        entry.localOffset = read32(p + 42);
        ok = read32(p) == kCentralSignature && recordEnd <= directoryEnd &&
             entry.compressedSize != kZip64Marker32 && entry.uncompressedSize != kZip64Marker32 &&
             entry.localOffset != kZip64Marker32 && read16(p + 34) != kZip64Marker16 &&
             u64(entry.localOffset) + kLocalHeaderBytes + entry.compressedSize <= size;
        at = recordEnd;
    }
    if (!ok || !recordsApart(bytes, size, table, total, alloc)) {
        freeItems(alloc, table, total);
        return false;
    }
    state->bytes = bytes;
    state->size = size;
    state->entries = table;
    state->count = total;
    state->inflateLeft = UINT64_MAX;
    return true;
}

}  // namespace

bool ArchiveReader::open(const void* bytesIn, u64 size, Allocator* allocator) {
    close();
    alloc = orDefault(allocator);
    if (!bytesIn || size < kEndRecordBytes) return false;
    auto* newState = allocItems<ArchiveReaderState>(alloc, 1);
    if (!newState) return false;
    std::memset(newState, 0, sizeof *newState);
    const auto* bytes = static_cast<const u8*>(bytesIn);

    // The end record is looked for from the back. One whose comment runs past the
    // data is skipped; otherwise the archive is taken to stop right after that
    // comment, so unrelated bytes after an archive do not hide it.
    for (u64 at = size - kEndRecordBytes + 1; at-- > 0;) {
        if (bytes[at] != 'P' || read32(bytes + at) != kEndSignature) continue;
        u64 archiveEnd = at + kEndRecordBytes + read16(bytes + at + 20);
        if (archiveEnd > size) continue;
        if (readCentralDirectory(bytes, archiveEnd, at, alloc, newState)) {
            state = newState;
            return true;
        }
    }
    freeItems(alloc, newState, 1);
    return false;
}

void ArchiveReader::close() {
    if (!state) return;
    freeItems(alloc, state->entries, state->count);
    freeItems(alloc, state, 1);
    state = nullptr;
}

u32 ArchiveReader::count() const { return state ? state->count : 0; }

void ArchiveReader::limitInflate(u64 bytes) {
    if (state) state->inflateLeft = bytes;
}

bool ArchiveReader::entryName(u32 i, char* out, u32 capacity) const {
    if (!state || i >= state->count || !out) return false;
    const ReaderEntry& entry = state->entries[i];
    const u8* name = state->bytes + entry.nameOffset;
    if (entry.nameLength > 0 && name[entry.nameLength - 1] == '/') return false;
    if (u64(entry.nameLength) + 1 > capacity) return false;
    // A NUL inside a stored name would make a different name in C strings.
    if (std::memchr(name, 0, entry.nameLength)) return false;
    std::memcpy(out, name, entry.nameLength);
    out[entry.nameLength] = 0;
    return true;
}

namespace {

// Where an entry's stored bytes are and what they become; false for an entry
// that cannot be extracted (encrypted, another method, a broken local header,
// sizes that cannot be).
bool locateEntry(const ArchiveReaderState* state, u32 index, const u8** data, u64* outLength) {
    if (!state || index >= state->count) return false;
    const ReaderEntry& entry = state->entries[index];
    if (entry.flags & kFlagEncrypted) return false;
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) return false;

    // The local header repeats the name and may carry its own extra field; the
    // sizes and CRC come from the directory (local ones may be zero when the
    // writer streamed and put them in a data descriptor).
    const u8* bytes = state->bytes;
    u64 local = entry.localOffset;
    if (local + kLocalHeaderBytes > state->size) return false;
    if (read32(bytes + local) != kLocalSignature) return false;
    u64 dataStart = local + kLocalHeaderBytes + read16(bytes + local + 26) + read16(bytes + local + 28);
    if (dataStart + entry.compressedSize > state->size) return false;
    if (entry.method == kMethodStored && entry.compressedSize != entry.uncompressedSize) return false;
    if (entry.method == kMethodDeflated &&
        u64(entry.uncompressedSize) > u64(entry.compressedSize) * kMaxInflateRatio + kInflateSlackBytes)
        return false;
    *data = bytes + dataStart;
    *outLength = entry.uncompressedSize;
    return true;
}

// Takes a deflated entry's size off what may still be inflated. Charged before
// any block is asked for, and not given back when the stream turns out broken,
// so no entry can be tried twice for free.
bool chargeInflate(ArchiveReaderState* state, u32 index) {
    const ReaderEntry& entry = state->entries[index];
    if (entry.method != kMethodDeflated) return true;
    if (entry.uncompressedSize > state->inflateLeft) return false;
    state->inflateLeft -= entry.uncompressedSize;
    return true;
}

// The entry's bytes into `out` (room for exactly its size), checked against
// its CRC-32.
bool fillEntry(const ArchiveReaderState* state, u32 index, const u8* data, u8* out, u64 outLength,
               Allocator* alloc) {
    const ReaderEntry& entry = state->entries[index];
    if (entry.method == kMethodStored) {
        if (outLength) std::memcpy(out, data, outLength);
    } else {
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        stream.zalloc = zlibAlloc;
        stream.zfree = zlibFree;
        stream.opaque = alloc;
        if (inflateInit2(&stream, -15) != Z_OK) return false;
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = entry.compressedSize;
        stream.next_out = out;
        stream.avail_out = uInt(outLength);
        int status = inflate(&stream, Z_FINISH);
        bool whole = status == Z_STREAM_END && stream.total_out == outLength;
        inflateEnd(&stream);
        if (!whole) return false;
    }
    return crcOf(out, outLength) == entry.crc;
}

}  // namespace

void* ArchiveReader::extractAt(u32 index, u64* size) {
    if (size) *size = 0;
    const u8* data = nullptr;
    u64 outLength = 0;
    if (!locateEntry(state, index, &data, &outLength)) return nullptr;
    if (!chargeInflate(state, index)) return nullptr;
    void* out = archiveAlloc(alloc, outLength);
    if (!out) return nullptr;
    if (!fillEntry(state, index, data, static_cast<u8*>(out), outLength, alloc)) {
        archiveFree(alloc, out);
        return nullptr;
    }
    if (size) *size = outLength;
    return out;
}

bool ArchiveReader::extractInto(u32 index, Array<u8>* out) {
    const u8* data = nullptr;
    u64 outLength = 0;
    if (!out || !locateEntry(state, index, &data, &outLength)) return false;
    if (!chargeInflate(state, index)) return false;
    u64 total = u64(out->count) + outLength;
    if (total > 0xFFFFFFF0ull) return false;
    if (total > out->capacity) {
        u8* fresh = allocItems<u8>(out->alloc, total);
        if (!fresh) return false;
        if (out->count) std::memcpy(fresh, out->items, out->count);
        freeBytes(out->alloc, out->items, out->capacity);
        out->items = fresh;
        out->capacity = u32(total);
    }
    if (!fillEntry(state, index, data, out->items + out->count, outLength, alloc)) return false;
    out->count = u32(total);
    return true;
}

void* ArchiveReader::extract(const char* name, u64* size) {
    if (size) *size = 0;
    if (!state || !name) return nullptr;
    u64 length = std::strlen(name);
    for (u32 i = 0; i < state->count; ++i) {
        const ReaderEntry& entry = state->entries[i];
        if (sameIgnoringAsciiCase(state->bytes + entry.nameOffset, entry.nameLength, name, length)) {
            return extractAt(i, size);
        }
    }
    return nullptr;
}

i32 ArchiveReader::find(const char* name) const {
    if (!state || !name) return -1;
    u64 length = std::strlen(name);
    for (u32 i = 0; i < state->count; ++i) {
        const ReaderEntry& entry = state->entries[i];
        const u8* stored = state->bytes + entry.nameOffset;
        if (entry.nameLength > 0 && stored[entry.nameLength - 1] == '/') continue;
        if (sameIgnoringAsciiCase(stored, entry.nameLength, name, length)) return i32(i);
    }
    return -1;
}

bool archiveCutShort(const void* bytes, u64 size, const char* firstName, Allocator* alloc) {
    if (!bytes || !firstName) return false;
    const auto* p = static_cast<const u8*>(bytes);
    u64 nameLength = std::strlen(firstName);
    if (size < kLocalHeaderBytes + nameLength || read32(p) != kLocalSignature) return false;
    if (read16(p + 26) != nameLength || std::memcmp(p + kLocalHeaderBytes, firstName, nameLength) != 0) return false;
    ArchiveReader reader = {};
    bool opens = reader.open(bytes, size, alloc);
    reader.close();
    return !opens;
}

// ---- file updater ----------------------------------------------------------------

void put16(Array<u8>* out, u32 value) {
    u8 bytes[2];
    write16(bytes, value);
    out->append(bytes, 2);
}

namespace {

// The updater's record of one entry.
struct DirEntry {
    char name[256];
    u32 nameLength;
    u32 crc;
    u32 compressedSize;
    u32 uncompressedSize;
    u32 localOffset;
    u16 method;
    u16 flags;
    u32 span;  // the local record: header, name, extra field, data and any data descriptor
};

bool readAt(FILE* file, u64 offset, void* out, u64 length) {
    if (fseeko(file, off_t(offset), SEEK_SET) != 0) return false;
    return length == 0 || std::fread(out, 1, length, file) == length;
}

bool writeAll(FILE* file, const void* bytes, u64 length) {
    return length == 0 || std::fwrite(bytes, 1, length, file) == length;
}

// A streaming writer puts the CRC and sizes after the data (flag bit 3). The
// descriptor belongs to the entry's record: a copy without it leaves a local
// header promising one, which readers such as unzip reject. Its length is 12 or
// 20 bytes (32- or 64-bit sizes), 4 more with its optional signature; the one
// whose values match the directory wins. 0 when none does.
u64 descriptorLength(FILE* file, const DirEntry& entry, u64 at, u64 endAt) {
    u8 bytes[24];
    u64 room = endAt - at < sizeof bytes ? endAt - at : sizeof bytes;
    if (room < 12 || fseeko(file, off_t(at), SEEK_SET) != 0) return 0;
    u64 got = std::fread(bytes, 1, room, file);
    u64 start = got >= 4 && read32(bytes) == kDescriptorSignature ? 4 : 0;
    const u64 sizeWidths[] = {4, 8};
    for (u64 sizeBytes : sizeWidths) {
        u64 length = start + 4 + 2 * sizeBytes;
        if (length > got) continue;
        const u8* p = bytes + start;
        u64 compressed = sizeBytes == 4 ? read32(p + 4) : read32(p + 4) | (u64(read32(p + 8)) << 32);
        u64 uncompressed = sizeBytes == 4 ? read32(p + 8) : read32(p + 12) | (u64(read32(p + 16)) << 32);
        if (read32(p) == entry.crc && compressed == entry.compressedSize && uncompressed == entry.uncompressedSize) {
            return length;
        }
    }
    return 0;
}

// Reads the entries of a directory candidate ending at the end record `endAt`.
bool readDirectoryAt(FILE* file, const u8* record, u64 endAt, Array<DirEntry>* out) {
    u32 total = read16(record + 10);
    u32 directorySize = read32(record + 12);
    u32 directoryOffset = read32(record + 16);
    // Up to the file's size, so not through an Array: a block that cannot be had
    // only makes this candidate unreadable.
    auto* directory = static_cast<u8*>(allocBytes(out->alloc, directorySize ? directorySize : 1, 8));
    if (!directory) return false;
    bool ok = readAt(file, directoryOffset, directory, directorySize);
    u64 at = 0;
    for (u32 i = 0; i < total && ok; ++i) {
        if (at + kCentralHeaderBytes > directorySize) {
            ok = false;
            break;
        }
        const u8* p = directory + at;
        u32 nameLength = read16(p + 28);
        u16 flags = read16(p + 8);
        ok = read32(p) == kCentralSignature && nameLength <= kMaxUpdaterName &&
             at + kCentralHeaderBytes + nameLength <= directorySize && !(flags & kFlagEncrypted);
        if (!ok) break;
        DirEntry entry;
        std::memset(&entry, 0, sizeof entry);
        std::memcpy(entry.name, p + kCentralHeaderBytes, nameLength);
        entry.nameLength = nameLength;
        entry.flags = flags;
        entry.method = read16(p + 10);
        entry.crc = read32(p + 16);
        entry.compressedSize = read32(p + 20);
        entry.uncompressedSize = read32(p + 24);
        entry.localOffset = read32(p + 42);
        u8 local[kLocalHeaderBytes];
        ok = readAt(file, entry.localOffset, local, kLocalHeaderBytes) && read32(local) == kLocalSignature;
        if (!ok) break;
        u64 span = kLocalHeaderBytes + read16(local + 26) + read16(local + 28) + u64(entry.compressedSize);
        ok = entry.localOffset + span <= endAt;
        if (ok && (flags & kFlagDataDescriptor)) span += descriptorLength(file, entry, entry.localOffset + span, endAt);
        entry.span = u32(span);
        out->push(entry);
        at += kCentralHeaderBytes + nameLength + read16(p + 30) + read16(p + 32);
    }
    freeBytes(out->alloc, directory, directorySize ? directorySize : 1);
    if (!ok) out->clear();
    return ok;
}

// Finds the end record of the archive file and reads its whole directory; the
// first candidate from the back whose every entry checks out wins. The file size
// is reported even when no directory is found.
bool readDirectory(FILE* file, Array<DirEntry>* out, u64* fileSize) {
    out->clear();
    *fileSize = 0;
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    off_t end = ftello(file);
    if (end < 0) return false;
    u64 size = u64(end);
    *fileSize = size;
    if (size < kEndRecordBytes || size >= kFileLimit) return false;
    u64 tailLength = size < kEndSearchBytes ? size : kEndSearchBytes;
    u64 tailStart = size - tailLength;
    Array<u8> tail;
    tail.init(out->alloc);
    tail.pushZeroed(u32(tailLength));
    bool found = false;
    if (readAt(file, tailStart, tail.items, tailLength)) {
        for (u64 at = tailLength - kEndRecordBytes + 1; at-- > 0 && !found;) {
            const u8* record = tail.items + at;
            if (read32(record) != kEndSignature) continue;
            if (read16(record + 4) != 0 || read16(record + 6) != 0) continue;
            if (read16(record + 8) != read16(record + 10)) continue;
            u64 endAt = tailStart + at;
            if (u64(read32(record + 16)) + read32(record + 12) > endAt) continue;
            found = readDirectoryAt(file, record, endAt, out);
        }
    }
    tail.release();
    return found;
}

void fillDirLocalHeader(u8* p, const DirEntry& entry) {
    fillLocalHeader(p, entry.flags, entry.method, 0, kDosDate1980, entry.crc, entry.compressedSize,
                    entry.uncompressedSize, entry.nameLength);
}

// Appends the added entries at `*pos` (the file's current write position) and
// lists them in `list`.
bool writeAdded(FILE* file, const ArchiveInput* added, const u8* storedFlags, u32 addedCount, Allocator* alloc,
                u64* pos, Array<DirEntry>* list) {
    z_stream stream;
    bool haveStream = false;
    bool ok = true;
    for (u32 i = 0; i < addedCount && ok; ++i) {
        const ArchiveInput& input = added[i];
        u64 nameLength = input.name ? std::strlen(input.name) : 256;
        if (nameLength > kMaxUpdaterName || input.size > kMaxAddedSize || (input.size && !input.data)) {
            ok = false;
            break;
        }
        bool stored = (storedFlags && storedFlags[i]) || storedByName(input.name, nameLength) || input.size == 0;
        const void* data = input.data;
        u64 dataLength = input.size;
        u16 method = kMethodStored;
        u8* buffer = nullptr;
        u64 bufferSize = 0;
        if (!stored) {
            if (!haveStream && !(haveStream = deflaterInit(&stream, alloc))) {
                ok = false;
                break;
            }
            bufferSize = input.size + input.size / 8 + 1024;
            buffer = static_cast<u8*>(allocBytes(alloc, bufferSize, 16));
            if (!buffer) {
                ok = false;
                break;
            }
            u64 deflated = 0;
            if (deflateWhole(&stream, input.data, input.size, buffer, bufferSize, &deflated) && deflated < input.size) {
                method = kMethodDeflated;
                data = buffer;
                dataLength = deflated;
            }
        }
        DirEntry entry;
        std::memset(&entry, 0, sizeof entry);
        std::memcpy(entry.name, input.name, nameLength);
        entry.nameLength = u32(nameLength);
        entry.crc = crcOf(input.data, input.size);
        entry.compressedSize = u32(dataLength);
        entry.uncompressedSize = u32(input.size);
        entry.localOffset = u32(*pos);
        entry.method = method;
        entry.flags = kFlagUtf8;
        u64 span = kLocalHeaderBytes + nameLength + dataLength;
        entry.span = u32(span);
        ok = *pos + span <= kMaxRecordEnd;
        if (ok) {
            u8 header[kLocalHeaderBytes];
            fillDirLocalHeader(header, entry);
            ok = writeAll(file, header, kLocalHeaderBytes) && writeAll(file, input.name, nameLength) &&
                 writeAll(file, data, dataLength);
        }
        freeBytes(alloc, buffer, bufferSize);
        if (ok) {
            *pos += span;
            list->push(entry);
        }
    }
    if (haveStream) deflateEnd(&stream);
    return ok;
}

// Writes the central directory and end record for `list` at `pos`, in one go.
bool writeDirectory(FILE* file, const Array<DirEntry>& list, u64 pos, u64* endPos) {
    if (list.count > kMaxEntries) return false;
    u64 directorySize = 0;
    for (const DirEntry& entry : list) directorySize += kCentralHeaderBytes + entry.nameLength;
    if (pos + directorySize > kMaxDirectoryEnd) return false;
    // The end record must not push the file to 4 GiB, which no reader here opens.
    if (pos + directorySize + kEndRecordBytes >= kFileLimit) return false;
    Array<u8> bytes;
    bytes.init(list.alloc);
    bytes.reserve(directorySize + kEndRecordBytes);
    for (const DirEntry& entry : list) {
        put32(&bytes, kCentralSignature);
        put16(&bytes, kVersion20);
        put16(&bytes, kVersion20);
        put16(&bytes, entry.flags);
        put16(&bytes, entry.method);
        put16(&bytes, 0);
        put16(&bytes, kDosDate1980);
        put32(&bytes, entry.crc);
        put32(&bytes, entry.compressedSize);
        put32(&bytes, entry.uncompressedSize);
        put16(&bytes, entry.nameLength);
        put16(&bytes, 0);
        put16(&bytes, 0);
        put16(&bytes, 0);
        put16(&bytes, 0);
        put32(&bytes, 0);
        put32(&bytes, entry.localOffset);
        bytes.append(reinterpret_cast<const u8*>(entry.name), entry.nameLength);
    }
    put32(&bytes, kEndSignature);
    put16(&bytes, 0);
    put16(&bytes, 0);
    put16(&bytes, list.count);
    put16(&bytes, list.count);
    put32(&bytes, u32(directorySize));
    put32(&bytes, u32(pos));
    put16(&bytes, 0);
    bool ok = writeAll(file, bytes.items, bytes.count);
    if (ok) *endPos = pos + bytes.count;
    bytes.release();
    return ok;
}

u64 spanTotal(const Array<DirEntry>& list) {
    u64 total = 0;
    for (const DirEntry& entry : list) total += entry.span;
    return total;
}

// Closes a file written with errno cleared before its first write: `ok`
// says whether every write went well. The first failure's errno goes to
// `stats` (a write's, else the close's own: buffered bytes may fail only
// there).
bool closeWritten(FILE* file, bool ok, ArchiveFileStats* stats) {
    if (!ok) stats->error = errno;
    errno = 0;
    bool closed = std::fclose(file) == 0;
    if (ok && !closed) stats->error = errno;
    return ok && closed;
}

bool updateInPlace(const char* path, u64 oldSize, const Array<DirEntry>& kept, const ArchiveInput* added,
                   const u8* storedFlags, u32 addedCount, Allocator* alloc, ArchiveFileStats* stats) {
    errno = 0;
    FILE* file = openFile(path, "r+b");
    if (!file) {
        stats->error = errno;
        return false;
    }
    Array<DirEntry> list;
    list.init(alloc);
    list.append(kept.items, kept.count);
    u64 pos = oldSize;
    u64 endPos = 0;
    bool ok = fseeko(file, 0, SEEK_END) == 0 && ftello(file) == off_t(oldSize);
    ok = ok && writeAdded(file, added, storedFlags, addedCount, alloc, &pos, &list);
    ok = ok && writeDirectory(file, list, pos, &endPos);
    ok = ok && syncFile(file);
    ok = closeWritten(file, ok, stats);
    if (ok) {
        stats->fileSize = endPos;
        stats->deadBytes = endPos - spanTotal(list);
    } else {
        // Closed first so no buffered bytes land after the cut. The old directory
        // is still in place below oldSize, so the cut restores the archive.
        (void)truncate(path, off_t(oldSize));
    }
    list.release();
    return ok;
}

bool copyBytes(FILE* from, u64 offset, u64 length, FILE* to, u8* buffer) {
    if (fseeko(from, off_t(offset), SEEK_SET) != 0) return false;
    while (length) {
        u64 chunk = length < kCopyChunkBytes ? length : kCopyChunkBytes;
        if (std::fread(buffer, 1, chunk, from) != chunk) return false;
        if (!writeAll(to, buffer, chunk)) return false;
        length -= chunk;
    }
    return true;
}

// `old` (null when there is no old file) stays open for the caller to close.
// The new archive goes to a temporary file beside the old one and is renamed
// over it, keeping what makes the file the same file to its owner: its mode,
// and a symbolic link at `path`, through which the save reaches its target.
bool updateByRewrite(const char* path, FILE* old, const Array<DirEntry>& kept, const ArchiveInput* added,
                     const u8* storedFlags, u32 addedCount, Allocator* alloc, ArchiveFileStats* stats) {
    char target[kMaxTempPathBytes + 1];
    // A dangling link has no target to write: it is replaced, as any path is.
    if (isLink(path) && canonicalPath(path, target, sizeof target)) path = target;
    char temporary[kMaxTempPathBytes + 1];
    int length = std::snprintf(temporary, sizeof temporary, "%s.saving", path);
    if (length < 0 || u64(length) > kMaxTempPathBytes) return false;
    u32 mode = 0;
    if (!fileMode(path, &mode)) mode = newFileMode();
    // Created afresh and private until written; whatever stands at the name
    // (a save killed midway, or a planted link) is removed, never followed.
    // A folder there is nobody's temporary file: unlink leaves it, and fails.
    errno = 0;
    FILE* out = createFileExclusive(temporary);
    if (!out && errno == EEXIST) {
        if (unlink(temporary) != 0) {
            stats->error = EEXIST;
            return false;
        }
        out = createFileExclusive(temporary);
    }
    if (!out) {
        stats->error = errno;
        return false;
    }
    // Held until the file is closed: an opening of the song leaves a
    // temporary file that a live save holds.
    (void)flock(fileno(out), LOCK_EX | LOCK_NB);

    Array<DirEntry> list;
    list.init(alloc);
    u64 pos = 0;
    u64 endPos = 0;
    bool ok = true;
    if (kept.count) {
        auto* buffer = static_cast<u8*>(allocBytes(alloc, kCopyChunkBytes, 16));
        ok = buffer != nullptr;
        for (u32 i = 0; i < kept.count && ok; ++i) {
            DirEntry entry = kept[i];
            ok = copyBytes(old, entry.localOffset, entry.span, out, buffer);
            entry.localOffset = u32(pos);
            pos += entry.span;
            list.push(entry);
        }
        freeBytes(alloc, buffer, kCopyChunkBytes);
    }
    ok = ok && writeAdded(out, added, storedFlags, addedCount, alloc, &pos, &list);
    ok = ok && writeDirectory(out, list, pos, &endPos);
    ok = ok && setFileMode(out, mode);
    ok = ok && syncFile(out);
    ok = closeWritten(out, ok, stats);
    if (ok && !renameFile(temporary, path)) {
        ok = false;
        stats->error = errno;
    }
    if (ok) {
        // The new file is in place whatever this answers; the sync only makes
        // the rename last through a crash.
        (void)syncFolderOf(path);
        stats->fileSize = endPos;
        stats->rewritten = 1;
    } else {
        removeFile(temporary);
    }
    list.release();
    return ok;
}

}  // namespace

bool archiveRemoveStaleTemporary(const char* path) {
    if (!path) return false;
    char target[kMaxTempPathBytes + 1];
    if (isLink(path) && canonicalPath(path, target, sizeof target)) path = target;
    char temporary[kMaxTempPathBytes + 1];
    int length = std::snprintf(temporary, sizeof temporary, "%s.saving", path);
    if (length < 0 || u64(length) > kMaxTempPathBytes) return false;
    int fd = open(temporary, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool removed = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = unlink(temporary) == 0;
    close(fd);
    return removed;
}

bool archiveFileHasStored(const char* path, const char* name, Allocator* alloc) {
    if (!name) return false;
    FILE* file = openFile(path, "rb");
    if (!file) return false;
    Array<DirEntry> entries;
    entries.init(orDefault(alloc));
    u64 fileSize = 0;
    bool found = false;
    if (readDirectory(file, &entries, &fileSize)) {
        u64 length = std::strlen(name);
        for (const DirEntry& entry : entries) {
            if (entry.nameLength == length && std::memcmp(entry.name, name, length) == 0 &&
                entry.method == kMethodStored && entry.compressedSize == entry.uncompressedSize) {
                found = true;
                break;
            }
        }
    }
    entries.release();
    std::fclose(file);
    return found;
}

bool archiveUpdateFile(const char* path, const char* const* keep, u32 keepCount, const ArchiveInput* added,
                       const u8* storedFlags, u32 addedCount, Allocator* alloc, ArchiveFileStats* stats) {
    ArchiveFileStats ignored;
    if (!stats) stats = &ignored;
    std::memset(stats, 0, sizeof *stats);
    if (!path || (keepCount && !keep) || (addedCount && !added)) return false;
    for (u32 i = 0; i < keepCount; ++i) {
        if (!keep[i]) return false;
    }
    alloc = orDefault(alloc);

    // Collect the kept entries in directory order; each kept name must be there
    // exactly once, or nothing is written.
    FILE* old = openFile(path, "rb");
    Array<DirEntry> entries;
    entries.init(alloc);
    Array<DirEntry> kept;
    kept.init(alloc);
    u64 oldSize = 0;
    bool haveDirectory = old && readDirectory(old, &entries, &oldSize);
    for (const DirEntry& entry : entries) {
        for (u32 k = 0; k < keepCount; ++k) {
            if (std::strlen(keep[k]) == entry.nameLength && std::memcmp(keep[k], entry.name, entry.nameLength) == 0) {
                kept.push(entry);
                break;
            }
        }
    }
    entries.release();
    if (kept.count != keepCount) {
        kept.release();
        if (old) std::fclose(old);
        return false;
    }

    u64 live = spanTotal(kept);
    u64 addedEstimate = 0;
    for (u32 i = 0; i < addedCount; ++i) {
        addedEstimate += added[i].size + (added[i].name ? std::strlen(added[i].name) : 0) + kLocalHeaderBytes;
    }
    u64 dead = oldSize - live;
    bool inPlace = haveDirectory && keepCount != 0 &&
                   (dead <= kDeadBytesAllowed || dead <= (live + addedEstimate) / 4);
    bool ok;
    if (inPlace) {
        std::fclose(old);
        ok = updateInPlace(path, oldSize, kept, added, storedFlags, addedCount, alloc, stats);
    } else {
        ok = updateByRewrite(path, old, kept, added, storedFlags, addedCount, alloc, stats);
        if (old) std::fclose(old);
    }
    kept.release();
    return ok;
}

}  // namespace vx
