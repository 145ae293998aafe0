/*
 * Decodes a recording held in memory into malloc'd interleaved floats through libsndfile's virtual
 * I/O. platformDecode wraps the bytes in a Memory cursor, which the mem callbacks read and move,
 * then pulls chunks of frames and copies or mixes them into a growing buffer. With more than two
 * channels the weights are settled once before the loop, by fromChannelMap or, failing that,
 * evenOdd. The cursor and callback table sit on platformDecode's stack, so the file is closed on
 * every path before it returns.
 */
#include "tools/mcp/PlatformDecode.h"

#include <sndfile.h>

#include <cstdlib>
#include <cstring>

namespace kivomcp {

namespace {

constexpr sf_count_t kChunkFrames = 4096;
constexpr float kHalfPower = 0.707f;
// Front (1), centre (0.707) and one surround (0.707) add up to 2.414, so a 5.1 map's weights for
// one side total 1 and full-scale input doesn't exceed full scale.
constexpr float kDownmixScale = 1.0f / 2.414f;

// The bytes libsndfile reads, as a file it seeks in.
struct Memory {
    const unsigned char* bytes;
    sf_count_t length;
    sf_count_t at;
};

sf_count_t memLength(void* user) { return static_cast<Memory*>(user)->length; }

// A target outside 0..length fails with -1 and leaves the position alone; the end itself is
// allowed, and a read there gives 0. That keeps `at` within the range memRead's subtraction and
// copy rely on.
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? m.length : 0;
    sf_count_t to = base + offset;
    if (to < 0 || to > m.length) return -1;
    m.at = to;
    return m.at;
}

sf_count_t memRead(void* out, sf_count_t count, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    sf_count_t left = m.length - m.at;
    if (count > left) count = left;
    if (count <= 0) return 0;
    std::memcpy(out, m.bytes + m.at, size_t(count));
    m.at += count;
    return count;
}

sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memTell(void* user) { return static_cast<Memory*>(user)->at; }

// An MPEG-4 file (M4A, AAC) starts with a box of type "ftyp".
bool isMpeg4(const unsigned char* bytes, uint64_t length) {
    return length >= 8 && std::memcmp(bytes + 4, "ftyp", 4) == 0;
}

// Where each source channel goes: weights into the left and right output.
struct Downmix {
    float left[64];
    float right[64];
};

// Returns false when the file has no map, or when its map names no position used here, since the
// mix would then be silent. The caller falls back to evenOdd.
bool fromChannelMap(SNDFILE* file, int channels, Downmix& mix) {
    int map[64] = {};
    if (channels > 64 || !sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map, int(sizeof(int)) * channels)) return false;
    bool any = false;
    for (int c = 0; c < channels; ++c) {
        float l = 0, r = 0;
        switch (map[c]) {
            case SF_CHANNEL_MAP_LEFT:
            case SF_CHANNEL_MAP_FRONT_LEFT: l = 1; break;
            case SF_CHANNEL_MAP_RIGHT:
            case SF_CHANNEL_MAP_FRONT_RIGHT: r = 1; break;
            case SF_CHANNEL_MAP_CENTER:
            case SF_CHANNEL_MAP_FRONT_CENTER: l = r = kHalfPower; break;
            case SF_CHANNEL_MAP_SIDE_LEFT:
            case SF_CHANNEL_MAP_REAR_LEFT: l = kHalfPower; break;
            case SF_CHANNEL_MAP_SIDE_RIGHT:
            case SF_CHANNEL_MAP_REAR_RIGHT: r = kHalfPower; break;
            default: break;  // LFE and the rest are left out
        }
        mix.left[c] = l * kDownmixScale;
        mix.right[c] = r * kDownmixScale;
        any = any || l != 0 || r != 0;
    }
    return any;
}

// Each side is the average of its channels: with 5 channels, 0, 2 and 4 go left at 1/3 each, 1 and
// 3 go right at 1/2 each. Called only for more than two channels, so `odds` is never 0.
void evenOdd(int channels, Downmix& mix) {
    int evens = (channels + 1) / 2, odds = channels / 2;
    for (int c = 0; c < channels; ++c) {
        mix.left[c] = c % 2 == 0 ? 1.0f / float(evens) : 0;
        mix.right[c] = c % 2 == 1 ? 1.0f / float(odds) : 0;
    }
}

}  // namespace

int platformDecode(void*, const void* bytes, uint64_t length, const char*, float** samples, uint64_t* frames,
                   unsigned* channels, double* rate) {
    if (!bytes || !samples || !frames || !channels || !rate) return 0;
    const auto* data = static_cast<const unsigned char*>(bytes);
    // The length must fit libsndfile's signed 64-bit count before it is cast.
    if (length == 0 || length > uint64_t(INT64_MAX) || isMpeg4(data, length)) return 0;
    Memory memory{data, sf_count_t(length), 0};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO info;
    // libsndfile wants the format field zero when opening for reading.
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) return 0;
    // The upper limit of 64 matches the Downmix arrays, and the rates bound the frame limit
    // computed below.
    if (info.channels < 1 || info.channels > 64 || info.samplerate < kDecodeLowestRate ||
        info.samplerate > kDecodeHighestRate) {
        sf_close(file);
        return 0;
    }
    int in = info.channels;
    unsigned out = in == 1 ? 1 : 2;
    Downmix mix;
    if (in > 2 && !fromChannelMap(file, in, mix)) evenOdd(in, mix);

    // The buffer grows as frames arrive: a header's claim is never trusted
    // for the size.
    sf_count_t most = sf_count_t(kDecodeSeconds * info.samplerate);
    float* chunk = static_cast<float*>(std::malloc(sizeof(float) * size_t(kChunkFrames) * size_t(in)));
    float* kept = nullptr;
    sf_count_t have = 0, room = 0;
    bool failed = chunk == nullptr;
    while (!failed && have < most) {
        sf_count_t want = most - have < kChunkFrames ? most - have : kChunkFrames;
        sf_count_t got = sf_readf_float(file, chunk, want);
        if (got <= 0) break;
        if (have + got > room) {
            // Capacity counts frames, not floats: 65536 at first, then doubling, so a long file
            // costs few reallocations.
            sf_count_t grown = room ? room * 2 : kChunkFrames * 16;
            while (grown < have + got) grown *= 2;
            auto* bigger = static_cast<float*>(std::realloc(kept, sizeof(float) * size_t(grown) * out));
            // A failed realloc leaves the old block valid, so the frames gathered so far are still
            // handed out.
            if (!bigger) break;
            kept = bigger;
            room = grown;
        }
        float* to = kept + have * out;
        // Here `out` equals `in`, so the chunk already has the output's layout.
        if (in <= 2) {
            std::memcpy(to, chunk, sizeof(float) * size_t(got) * out);
        } else {
            for (sf_count_t f = 0; f < got; ++f) {
                float l = 0, r = 0;
                for (int c = 0; c < in; ++c) {
                    float v = chunk[f * in + c];
                    l += v * mix.left[c];
                    r += v * mix.right[c];
                }
                to[2 * f] = l;
                to[2 * f + 1] = r;
            }
        }
        have += got;
    }
    std::free(chunk);
    sf_close(file);
    if (have == 0) {
        std::free(kept);
        return 0;
    }
    *samples = kept;
    *frames = uint64_t(have);
    *channels = out;
    *rate = double(info.samplerate);
    return 1;
}

void platformRelease(void*, float* samples) { std::free(samples); }

}  // namespace kivomcp
