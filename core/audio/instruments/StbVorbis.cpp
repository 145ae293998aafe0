// The Ogg Vorbis decoder, compiled once here from the installed header and
// given one work block per decoder, so every byte it uses comes from our
// Allocator. Its warnings are silenced for this unit alone (see
// CMakeLists.txt); nothing of it is visible outside.
#include "core/audio/instruments/StbVorbis.h"

#include <alloca.h>
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cstring>

namespace vx {
namespace {

// With a work block the library takes nothing from the C heap; should a path
// ever try, it gets no memory and fails instead of escaping our accounting.
void* strayAlloc(size_t) { return nullptr; }
void strayFree(void*) {}

}  // namespace
}  // namespace vx

// The C library headers are already in, so the header's own includes of them
// are no-ops and these names reach only the decoder's code.
#define malloc(size) ::vx::strayAlloc(size)
#define realloc(pointer, size) ::vx::strayAlloc(size)
#define free(pointer) ::vx::strayFree(pointer)
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_INTEGER_CONVERSION
#include <stb/stb_vorbis.h>
#undef malloc
#undef realloc
#undef free

namespace vx {
namespace {

// The decoder's own estimate of a large stream's needs is about 150 KB; start
// there and double while it reports running short.
constexpr u32 kFirstWorkBytes = 256 * 1024;

// What a stream may ask for: codebooks take a few tens of bytes per byte of
// header, and the per-channel work arrays are fixed by the block sizes, so a
// megabyte plus 256 bytes per stream byte covers any real stream while a tiny
// damaged one cannot make us allocate much.
u64 workLimit(u64 length) { return 1024 * 1024 + 256 * length; }

u32 read32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// The library trusts the lengths in a stream's comment header: a vendor
// length of 0xFFFFFFFF writes before its block, and a comment count it cannot
// allocate leaves a null list that its clean-up then walks. So the comment
// header (the second packet, starting on the second page and running over as
// many pages as its lacing says) is checked here first: every length must lie
// inside the packet. Gives the packet's size, or 0 when it does not hold.
u64 checkCommentHeader(const u8* bytes, u64 length) {
    // Skip the first page (the identification header alone).
    u64 at = 0;
    bool firstPage = true;
    u8 packet[4096];
    u64 packetBytes = 0;  // all of it, though only the first 4096 are kept
    u64 kept = 0;
    for (;;) {
        if (length - at < 27 || std::memcmp(bytes + at, "OggS", 4) != 0) return 0;
        u32 segments = bytes[at + 26];
        if (length - at - 27 < segments) return 0;
        const u8* lacing = bytes + at + 27;
        u64 body = at + 27 + segments;
        u64 bodyBytes = 0;
        for (u32 i = 0; i < segments; ++i) bodyBytes += lacing[i];
        if (length - body < bodyBytes) return 0;
        if (firstPage) {
            firstPage = false;
            at = body + bodyBytes;
            continue;
        }
        u64 read = body;
        for (u32 i = 0; i < segments; ++i) {
            u32 n = lacing[i];
            for (u32 k = 0; k < n; ++k) {
                if (kept < sizeof packet) packet[kept++] = bytes[read + k];
            }
            read += n;
            packetBytes += n;
            if (n < 255) {
                // The packet is complete: 7 bytes of type and "vorbis", the
                // vendor, the comment count, each comment, the framing bit.
                if (packetBytes < 11 || kept < 11) return 0;
                u64 vendor = read32(packet + 7);
                u64 used = 11 + vendor;
                if (used + 4 > packetBytes) return 0;
                // Only the packet's first 4096 bytes are kept: a longer
                // comment header (real ones hold a vendor string and a few
                // tags) is refused.
                if (used + 4 > kept) return 0;
                u64 count = read32(packet + used);
                used += 4;
                for (u64 c = 0; c < count; ++c) {
                    if (used + 4 > kept) return 0;
                    u64 n2 = read32(packet + used);
                    used += 4 + n2;
                    if (used > packetBytes) return 0;
                }
                return packetBytes;
            }
        }
        at = read;
    }
}

// The granule position of the stream's last page: the number of frames it
// decodes to when it is whole. Only a first guess at the block size, so a
// damaged value costs no more than a wrong guess; 0 when there is no page.
u64 lastGranule(const u8* bytes, u64 length) {
    if (length < 27) return 0;
    for (u64 at = length - 27 + 1; at-- > 0;) {
        if (std::memcmp(bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0) continue;
        u64 granule = 0;
        for (int i = 7; i >= 0; --i) granule = (granule << 8) | bytes[at + 6 + i];
        // All ones: no packet ends on that page.
        return granule == ~0ull ? 0 : granule;
    }
    return 0;
}

// The first work block for a stream: the comment header's own allocations
// come first and must never run short (see checkCommentHeader): its strings,
// a pointer per comment and rounding take at most four times its bytes.
u64 firstWorkBytes(u64 comments, u64 limit) {
    u64 first = comments * 4 + 64 * 1024;
    if (first < kFirstWorkBytes) first = kFirstWorkBytes;
    if (first > limit) first = limit;
    return first;
}

// Opens the stream in the decoder's work block, made `first` bytes when there
// is none and doubled (up to `limit`) while the library runs short. Null when
// the stream does not open or memory runs out.
stb_vorbis* openStream(VorbisDecoder* d, const u8* bytes, u64 length, u64 first, u64 limit) {
    for (;;) {
        if (!d->work) {
            u64 size = first;
            u8* block = static_cast<u8*>(allocBytes(d->alloc, size, 16));
            if (!block) return nullptr;
            d->work = block;
            d->workBytes = u32(size);
        }
        // A failed open cleans up by walking what it allocated, trusting
        // pointers and counts it may not have written yet: zeroed memory
        // makes those null and 0.
        std::memset(d->work, 0, d->workBytes);
        stb_vorbis_alloc area = {reinterpret_cast<char*>(d->work), int(d->workBytes)};
        int error = 0;
        stb_vorbis* stream = stb_vorbis_open_memory(bytes, int(length), &error, &area);
        if (stream) return stream;
        if (error != VORBIS_outofmem || u64(d->workBytes) >= limit) return nullptr;
        u64 grown = u64(d->workBytes) * 2;
        if (grown > limit) grown = limit;
        u8* block = static_cast<u8*>(allocBytes(d->alloc, grown, 16));
        if (!block) return nullptr;
        freeBytes(d->alloc, d->work, d->workBytes);
        d->work = block;
        d->workBytes = u32(grown);
    }
}

// The decoded floats, in a block that doubles as they come.
struct FloatBlock {
    Allocator* alloc;
    f32* samples;
    u64 count;
    u64 capacity;

    // Room for `more` floats after those held, in a block of at most `most`.
    bool reserve(u64 more, u64 most) {
        if (count + more <= capacity) return true;
        u64 grown = capacity ? capacity * 2 : 4096;
        while (grown < count + more) grown *= 2;
        if (grown > most) grown = most;
        f32* fresh = allocItems<f32>(alloc, grown);
        if (!fresh) return false;
        if (count) std::memcpy(fresh, samples, count * sizeof(f32));
        freeItems(alloc, samples, capacity);
        samples = fresh;
        capacity = grown;
        return true;
    }

    // A block of exactly the floats held when more than an eighth is spare.
    bool trim() {
        if (capacity - count <= capacity / 8) return true;
        f32* exact = allocItems<f32>(alloc, count);
        if (!exact) return false;
        std::memcpy(exact, samples, count * sizeof(f32));
        freeItems(alloc, samples, capacity);
        samples = exact;
        capacity = count;
        return true;
    }
};

// Decodes the first channel of every frame into `block`, which starts at the
// size the stream's last page suggests. False for a stream of more than
// `maxFrames`, a packet that does not decode, and when memory runs out.
bool decodeFrames(stb_vorbis* stream, const u8* bytes, u64 length, u64 maxFrames, FloatBlock* block) {
    u64 guess = lastGranule(bytes, length);
    if (guess > maxFrames) guess = maxFrames;
    if (guess) {
        block->samples = allocItems<f32>(block->alloc, guess);
        if (!block->samples) return false;
        block->capacity = guess;
    }
    for (;;) {
        int channels = 0;
        float** outputs = nullptr;
        int got = stb_vorbis_get_frame_float(stream, &channels, &outputs);
        if (got <= 0) break;
        if (channels < 1 || u64(got) > maxFrames - block->count) return false;
        if (!block->reserve(u64(got), maxFrames)) return false;
        std::memcpy(block->samples + block->count, outputs[0], u64(got) * sizeof(f32));
        block->count += u64(got);
    }
    // A packet that does not decode ends the stream early with an error set.
    int error = stb_vorbis_get_error(stream);
    return error == VORBIS__no_error || error == VORBIS_unexpected_eof;
}

}  // namespace

void VorbisDecoder::init(Allocator* allocator) {
    alloc = orDefault(allocator);
    work = nullptr;
    workBytes = 0;
}

void VorbisDecoder::destroy() {
    if (work) freeBytes(alloc, work, workBytes);
    work = nullptr;
    workBytes = 0;
}

bool VorbisDecoder::decode(const u8* bytes, u64 length, u64 maxFrames, f32** out, u64* frames, u64* blockFloats) {
    *out = nullptr;
    *frames = 0;
    *blockFloats = 0;
    if (!bytes || length == 0 || length > u64(INT_MAX)) return false;
    u64 limit = workLimit(length);
    if (limit > u64(INT_MAX)) limit = u64(INT_MAX) & ~u64(7);
    u64 comments = checkCommentHeader(bytes, length);
    if (comments == 0) return false;
    u64 first = firstWorkBytes(comments, limit);
    if (work && workBytes < first) {
        freeBytes(alloc, work, workBytes);
        work = nullptr;
        workBytes = 0;
    }
    stb_vorbis* stream = openStream(this, bytes, length, first, limit);
    if (!stream) return false;

    FloatBlock block = {alloc, nullptr, 0, 0};
    bool ok = decodeFrames(stream, bytes, length, maxFrames, &block);
    stb_vorbis_close(stream);
    if (!ok || block.count == 0 || !block.trim()) {
        freeItems(alloc, block.samples, block.capacity);
        return false;
    }
    *out = block.samples;
    *frames = block.count;
    *blockFloats = block.capacity;
    return true;
}

}  // namespace vx
