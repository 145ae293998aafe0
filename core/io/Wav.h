// WAV writing and audio decoding.
//
// WavWriter builds a stereo RIFF/WAVE file in memory from interleaved float
// frames: 16-bit PCM with triangular dither, 24-bit PCM, or 32-bit float (with
// a "fact" chunk). Recorded takes are stored in the song file this way.
//
// decodeAudio turns the bytes of a FLAC stream or a RIFF/WAVE file into
// interleaved 32-bit float samples. The bytes come from outside (song files,
// reference recordings): every size and offset is checked against the input,
// and anything damaged or unsupported is refused with the AudioData left empty.
//
// Memory: both structs own one Array on the allocator given to init and give
// it back in destroy. One thread at a time per struct.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct AudioData {
    Array<f32> samples;  // interleaved, channels × frames of them
    u32 frames;
    u32 channels;  // 1-64 once decoded
    f32 rate;  // Hz

    // Empty samples on `allocator` (null: the default); frames, channels and
    // rate 0.
    void init(Allocator* allocator);
    void destroy();
};

struct WavWriter {
    Array<u8> bytes;  // the whole file as built so far
    u32 rate;  // Hz
    u32 bits;  // 16, 24 or 32 (float)
    u32 frames;  // stereo frames written so far
    u32 dither;  // state of the dither generator

    // Writes the header. Bits other than 16, 24 or 32 mean 24. A null
    // allocator means the default.
    void init(Allocator* allocator, u32 rateHz, u32 bitsPerSample);
    // Appends `count` interleaved stereo frames (2 × count floats); returns count.
    u32 write(const f32* interleaved, u32 count);
    // Fills in the sizes; the file is then `bytes`.
    void finish();
    void destroy();
};

// Decodes FLAC ("fLaC") or RIFF/WAVE bytes into `audio`, replacing what it
// held. False, with no samples and frames and channels 0, for anything else:
// fewer than 12 bytes, another format, or a damaged or unsupported file.
bool decodeAudio(const u8* bytes, u64 size, AudioData* audio);
// The same for the first `seconds` of it only (0: all): decoding stops there,
// so a long recording costs no more than its head. The frames kept are at
// most ceil(seconds · rate).
bool decodeAudioHead(const u8* bytes, u64 size, double seconds, AudioData* audio);

}  // namespace vx
