/*
 * Converts WAV bytes to interleaved floats and stereo floats to WAV bytes. On the reading side,
 * decodeAudioHead picks a decoder from the leading signature; decodeWav first walks the chunks,
 * then validates the format, then converts the samples in one pass. On the writing side, init lays
 * down a header whose size fields are zero, write appends samples behind it, and finish patches
 * those fields from the running counts. The calls must therefore come in that order. The dither
 * state and frame count live in the writer, so they carry over from one write to the next.
 */
#include "core/io/Wav.h"

#include <cmath>
#include <cstring>

#include "core/io/FlacDecode.h"

namespace vx {
namespace {

// Where the 16-bit dither generator starts, so two writers fed the same frames
// write the same bytes.
constexpr u32 kDitherSeed = 0x2545F491;

// The generator is the common 32-bit LCG (a = 1664525, c = 1013904223); each
// sample takes two steps, the second computed directly from the state as
// a² and (a + 1)·c modulo 2^32.
constexpr u32 kLcgMul = 1664525u;
constexpr u32 kLcgAdd = 1013904223u;
constexpr u32 kLcgMul2 = 389569705u;
constexpr u32 kLcgAdd2 = 1196435762u;

// PCM: 12 bytes of RIFF/WAVE, 8 + 16 of "fmt " and the 8-byte "data" header make 44. Float: an
// 18-byte "fmt " body and a 12-byte "fact" chunk make 58.
constexpr u32 kPcmHeaderBytes = 44;
constexpr u32 kFloatHeaderBytes = 58;

constexpr f32 kInt32Scale = 1.0f / 2147483648.0f;  // 2^-31

// Bytes are stored low first by shifting, so the result does not depend on the host's byte order.
void putU16(u8* at, u32 value) {
    at[0] = u8(value);
    at[1] = u8(value >> 8);
}

void putU32(u8* at, u32 value) {
    at[0] = u8(value);
    at[1] = u8(value >> 8);
    at[2] = u8(value >> 16);
    at[3] = u8(value >> 24);
}

u32 getU16(const u8* at) { return u32(at[0]) | u32(at[1]) << 8; }

// Each byte is widened to u32 before its shift; a plain u8 would promote to int, and a high byte
// shifted by 24 could reach the sign bit.
u32 getU32(const u8* at) { return u32(at[0]) | u32(at[1]) << 8 | u32(at[2]) << 16 | u32(at[3]) << 24; }

// Limits to -1..1; NaN becomes silence rather than an undefined conversion.
f32 toUnit(f32 x) {
    if (x >= -1.0f && x <= 1.0f) return x;
    if (x > 1.0f) return 1.0f;
    if (x < -1.0f) return -1.0f;
    // NaN fails all three comparisons above and ends here.
    return 0.0f;
}

void emptyAudio(AudioData* audio) {
    audio->samples.clear();
    audio->frames = 0;
    audio->channels = 0;
    audio->rate = 0.0f;
}

// The "fmt " fields the decoder needs. Zeroed at the start, so a file without a usable "fmt "
// chunk is refused by the rate check.
struct WavFormat {
    u32 tag;
    u32 channels;
    u32 rate;
    u32 blockAlign;
    u32 bits;
};

// `step` is the bytes per sample and `frameSize` the distance between frames, which may be larger
// when frames carry padding. `out` must have room for frames × channels floats. The sample format
// is chosen once by the caller through `convert`, not per sample.
template <typename Convert>
void convertFrames(const u8* data, u32 frames, u32 channels, u64 frameSize, u32 step, f32* out,
                   Convert convert) {
    for (u32 f = 0; f < frames; ++f) {
        const u8* frame = data + u64(f) * frameSize;
        for (u32 c = 0; c < channels; ++c) *out++ = convert(frame + u64(c) * step);
    }
}

// The frames kept of a recording at `rate` Hz when only its first `seconds`
// are wanted (0: all of them).
u64 framesWanted(u64 frames, double seconds, double rate) {
    // Written as a negated test so that a NaN duration also keeps everything. Otherwise 1.5 s at
    // 11025 Hz is 16537.5, rounded up to 16538 frames.
    if (!(seconds > 0)) return frames;
    double most = std::ceil(seconds * rate);
    return double(frames) > most ? u64(most) : frames;
}

bool decodeWav(const u8* bytes, u64 size, AudioData* audio, double seconds) {
    if (size < 20) return false;
    WavFormat format{};
    const u8* data = nullptr;
    u64 dataLength = 0;
    // Chunk sizes are 32-bit, so `pos` (a u64) cannot wrap.
    u64 pos = 12;
    // The subtraction relies on pos <= size: the size check above ensures it at first, and the
    // break at the loop's end keeps it so.
    while (size - pos >= 8) {
        const u8* chunk = bytes + pos;
        u32 chunkSize = getU32(chunk + 4);
        u64 available = size - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && chunkSize >= 16 && available >= 16) {
            format.tag = getU16(chunk + 8);
            format.channels = getU16(chunk + 10);
            format.rate = getU32(chunk + 12);
            format.blockAlign = getU16(chunk + 20);
            format.bits = getU16(chunk + 22);
            // In the extensible format the real tag is the first two bytes of the subformat field,
            // 24 bytes into the chunk body.
            if (format.tag == 0xFFFE && chunkSize >= 40 && available >= 40) format.tag = getU16(chunk + 32);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            // A declared length running past the input is cut to the bytes present, so a truncated
            // recording still yields its whole frames. The walk goes on afterwards, so "fmt " may
            // also follow "data".
            dataLength = chunkSize < available ? chunkSize : available;
        }
        // Chunks are padded to an even size; the pad byte is not in the size.
        pos += 8 + u64(chunkSize) + (chunkSize & 1);
        if (pos > size) break;
    }
    if (!data || format.rate == 0 || format.channels < 1 || format.channels > 64) return false;
    bool pcm = format.tag == 1 &&
               (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
    bool floating = format.tag == 3 && (format.bits == 32 || format.bits == 64);
    if (!pcm && !floating) return false;

    u32 step = format.bits / 8;
    u64 frameSize = u64(format.channels) * step;
    // A larger block align means padding after each frame: 16-bit stereo with a block align of 6
    // reads 4 bytes and skips 2. A smaller one is ignored, since frames would then overlap and the
    // last could read past the data.
    if (format.blockAlign > frameSize) frameSize = format.blockAlign;
    u64 frames = framesWanted(dataLength / frameSize, seconds, format.rate);
    u64 count = frames * format.channels;
    if (count > kMaxAudioSamples) return false;
    if (!reserveSamples(&audio->samples, count)) return false;

    f32* out = audio->samples.items;
    u32 n = u32(frames);
    u32 ch = format.channels;
    if (floating && format.bits == 32) {
        convertFrames(data, n, ch, frameSize, step, out, [](const u8* s) {
            u32 word = getU32(s);
            f32 value;
            std::memcpy(&value, &word, 4);
            return value;
        });
    } else if (floating) {
        convertFrames(data, n, ch, frameSize, step, out, [](const u8* s) {
            u64 word = u64(getU32(s)) | u64(getU32(s + 4)) << 32;
            f64 value;
            std::memcpy(&value, &word, 8);
            return f32(value);
        });
    } else if (format.bits == 8) {
        convertFrames(data, n, ch, frameSize, step, out,
                      [](const u8* s) { return (f32(s[0]) - 128.0f) * (1.0f / 128.0f); });
    } else if (format.bits == 16) {
        // The sample is moved to the top of a 32-bit word so its sign bit lands in bit 31 and one
        // scale serves all signed widths: 0x4000 becomes 0x40000000, which is 0.5.
        convertFrames(data, n, ch, frameSize, step, out,
                      [](const u8* s) { return f32(i32(getU16(s) << 16)) * kInt32Scale; });
    } else if (format.bits == 24) {
        convertFrames(data, n, ch, frameSize, step, out, [](const u8* s) {
            return f32(i32(u32(s[0]) << 8 | u32(s[1]) << 16 | u32(s[2]) << 24)) * kInt32Scale;
        });
    } else {
        convertFrames(data, n, ch, frameSize, step, out,
                      [](const u8* s) { return f32(i32(getU32(s))) * kInt32Scale; });
    }
    audio->samples.count = u32(count);
    audio->frames = n;
    audio->channels = ch;
    audio->rate = f32(format.rate);
    return true;
}

}  // namespace

// Grows to exactly `capacity`, keeping the samples and their count. On failure the old block stays
// in place untouched.
bool reserveSamples(Array<f32>* samples, u64 capacity) {
    if (capacity <= samples->capacity) return true;
    if (capacity > kMaxAudioSamples) return false;
    Allocator* alloc = samples->alloc;
    auto* fresh = static_cast<f32*>(allocBytes(alloc, capacity * sizeof(f32), alignof(f32)));
    if (!fresh) return false;
    if (samples->count) std::memcpy(fresh, samples->items, u64(samples->count) * sizeof(f32));
    // Freed after the copy, and with the old capacity, so the capacity field must not be updated
    // before this.
    freeBytes(alloc, samples->items, u64(samples->capacity) * sizeof(f32));
    samples->items = fresh;
    samples->capacity = u32(capacity);
    return true;
}

void AudioData::init(Allocator* allocator) {
    samples.init(allocator);
    frames = 0;
    channels = 0;
    rate = 0.0f;
}

void AudioData::destroy() {
    samples.release();
    frames = 0;
    channels = 0;
    rate = 0.0f;
}

bool decodeAudio(const u8* bytes, u64 size, AudioData* audio) { return decodeAudioHead(bytes, size, 0, audio); }

bool decodeAudioHead(const u8* bytes, u64 size, double seconds, AudioData* audio) {
    emptyAudio(audio);
    // Twelve bytes cover the longest signature tested below, "RIFF", a size and "WAVE".
    if (!bytes || size < 12) return false;
    bool ok = false;
    if (std::memcmp(bytes, "fLaC", 4) == 0) {
        ok = decodeFlac(bytes, size, audio, seconds);
    } else if (std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0) {
        ok = decodeWav(bytes, size, audio, seconds);
    }
    // A decoder may fail after it has filled part of `audio`, so it is emptied again.
    if (!ok) emptyAudio(audio);
    return ok;
}

void WavWriter::init(Allocator* allocator, u32 rateHz, u32 bitsPerSample) {
    bytes.init(allocator);
    rate = rateHz;
    bits = (bitsPerSample == 16 || bitsPerSample == 32) ? bitsPerSample : 24;
    frames = 0;
    dither = kDitherSeed;

    bool floating = bits == 32;
    u8 header[kFloatHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, floating ? 18 : 16);
    putU16(header + 20, floating ? 3 : 1);
    putU16(header + 22, 2);
    putU32(header + 24, rate);
    // Bytes per second: two channels of bits / 8 bytes give bits / 4 per frame, so 48000 Hz at 24
    // bits is 288000. The product is formed in 64 bits before it is narrowed.
    putU32(header + 28, u32(u64(rate) * bits / 4));
    putU16(header + 32, bits / 4);
    putU16(header + 34, bits);
    if (floating) {
        std::memcpy(header + 38, "fact", 4);
        putU32(header + 42, 4);
        std::memcpy(header + 50, "data", 4);
    } else {
        std::memcpy(header + 36, "data", 4);
    }
    bytes.append(header, floating ? kFloatHeaderBytes : kPcmHeaderBytes);
}

u32 WavWriter::write(const f32* interleaved, u32 count) {
    u64 samples = u64(count) * 2;
    u32 step = bits / 8;
    bytes.reserve(u64(bytes.count) + samples * step);
    u8* out = bytes.items + bytes.count;
    if (bits == 32) {
        for (u64 i = 0; i < samples; ++i) {
            u32 word;
            // Float samples keep their exact bits: values beyond -1..1 and NaN are not limited
            // here, unlike in the integer formats.
            std::memcpy(&word, &interleaved[i], 4);
            putU32(out + i * 4, word);
        }
    } else if (bits == 16) {
        for (u64 i = 0; i < samples; ++i) {
            u32 s = dither;
            u32 u1 = s * kLcgMul + kLcgAdd;
            u32 u2 = s * kLcgMul2 + kLcgAdd2;
            // Keeping the second step as the new state makes the output independent of how the
            // frames are split between calls.
            dither = u2;
            // Difference of two uniform values: triangular, -1..1 LSB.
            f32 noise = f32(i32(u1 >> 8) - i32(u2 >> 8)) * (1.0f / 16777216.0f);
            f32 v = toUnit(interleaved[i]) * 32767.0f + noise;
            // The integer conversion truncates toward zero, so adding a half away from zero first
            // rounds to nearest. The noise can push a full-scale sample past the 16-bit range,
            // hence the clamps after it.
            v += v >= 0.0f ? 0.5f : -0.5f;
            if (v < -32768.0f) v = -32768.0f;
            if (v > 32767.0f) v = 32767.0f;
            putU16(out + i * 2, u32(i32(v)));
        }
    } else {
        for (u64 i = 0; i < samples; ++i) {
            // Computed in f64 because the product can need more than the 24 significant bits of an
            // f32. No clamp is needed: 1.0 gives 8388607.5, which truncates to 8388607, the
            // largest 24-bit value.
            f64 v = f64(toUnit(interleaved[i])) * 8388607.0;
            v += v >= 0.0 ? 0.5 : -0.5;
            u32 word = u32(i32(v));
            out[i * 3] = u8(word);
            out[i * 3 + 1] = u8(word >> 8);
            out[i * 3 + 2] = u8(word >> 16);
        }
    }
    bytes.count += u32(samples * step);
    frames += count;
    return count;
}

void WavWriter::finish() {
    bool floating = bits == 32;
    u32 dataBytes = u32(u64(frames) * 2 * bits / 8);
    // The RIFF size leaves out its own 8-byte chunk header. Ten 24-bit frames hold 60 data bytes,
    // so the file has 104 bytes and this field is 96.
    putU32(bytes.items + 4, bytes.count - 8);
    if (floating) {
        // These offsets match the layout from init: the "fact" frame count at 46 and the "data"
        // size at 54, against 40 for the shorter PCM header.
        putU32(bytes.items + 46, frames);
        putU32(bytes.items + 54, dataBytes);
    } else {
        putU32(bytes.items + 40, dataBytes);
    }
}

void WavWriter::destroy() {
    bytes.release();
    frames = 0;
}

}  // namespace vx
