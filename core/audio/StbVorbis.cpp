// The Ogg Vorbis decoder, compiled once here from the installed header and
// given one work block per decoder, so every byte it uses comes from our
// Allocator. Its warnings are silenced for this unit alone (see
// CMakeLists.txt); nothing of it is visible outside.
#include "core/audio/StbVorbis.h"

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

bool VorbisDecoder::decode(const u8* bytes, u64 length, u64 maxFrames, f32** out, u64* frames) {
    *out = nullptr;
    *frames = 0;
    if (!bytes || length == 0 || length > u64(INT_MAX)) return false;
    u64 limit = workLimit(length);
    if (limit > u64(INT_MAX)) limit = u64(INT_MAX) & ~u64(7);

    stb_vorbis* stream = nullptr;
    for (;;) {
        if (!work) {
            u64 size = kFirstWorkBytes;
            u8* block = static_cast<u8*>(allocBytes(alloc, size, 16));
            if (!block) return false;
            work = block;
            workBytes = u32(size);
        }
        stb_vorbis_alloc area = {reinterpret_cast<char*>(work), int(workBytes)};
        int error = 0;
        stream = stb_vorbis_open_memory(bytes, int(length), &error, &area);
        if (stream) break;
        if (error != VORBIS_outofmem || u64(workBytes) >= limit) return false;
        u64 grown = u64(workBytes) * 2;
        if (grown > limit) grown = limit;
        u8* block = static_cast<u8*>(allocBytes(alloc, grown, 16));
        if (!block) return false;
        freeBytes(alloc, work, workBytes);
        work = block;
        workBytes = u32(grown);
    }

    f32* samples = nullptr;
    u64 count = 0;
    u64 capacity = 0;
    bool ok = true;
    for (;;) {
        int channels = 0;
        float** outputs = nullptr;
        int got = stb_vorbis_get_frame_float(stream, &channels, &outputs);
        if (got <= 0) break;
        if (channels < 1 || u64(got) > maxFrames - count) {
            ok = false;
            break;
        }
        if (count + u64(got) > capacity) {
            u64 grown = capacity ? capacity * 2 : 4096;
            while (grown < count + u64(got)) grown *= 2;
            if (grown > maxFrames) grown = maxFrames;
            f32* fresh = allocItems<f32>(alloc, grown);
            if (!fresh) {
                ok = false;
                break;
            }
            if (count) std::memcpy(fresh, samples, count * sizeof(f32));
            freeItems(alloc, samples, capacity);
            samples = fresh;
            capacity = grown;
        }
        std::memcpy(samples + count, outputs[0], u64(got) * sizeof(f32));
        count += u64(got);
    }
    // A packet that does not decode ends the stream early with an error set.
    int error = stb_vorbis_get_error(stream);
    if (error != VORBIS__no_error && error != VORBIS_unexpected_eof) ok = false;
    stb_vorbis_close(stream);
    if (!ok || count == 0) {
        freeItems(alloc, samples, capacity);
        return false;
    }
    if (count != capacity) {
        f32* exact = allocItems<f32>(alloc, count);
        if (!exact) {
            freeItems(alloc, samples, capacity);
            return false;
        }
        std::memcpy(exact, samples, count * sizeof(f32));
        freeItems(alloc, samples, capacity);
        samples = exact;
    }
    *out = samples;
    *frames = count;
    return true;
}

}  // namespace vx
