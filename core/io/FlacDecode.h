// Pieces shared by the two halves of decodeAudio. The FLAC half lives in
// FlacDecode.cpp so the FLAC library's headers stay inside that one file.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct AudioData;

// At most this many samples (channels × frames) in one decoded file.
constexpr u64 kMaxAudioSamples = u64(1) << 31;

// Decodes a FLAC stream into `audio`, whose samples the caller has emptied:
// all of it, or when `seconds` is above 0 its first ceil(seconds · rate)
// frames, decoding no further. False for a damaged, truncated or oversized
// stream; the caller then empties `audio` again.
bool decodeFlac(const u8* bytes, u64 size, AudioData* audio, double seconds);

// Grows the sample storage to exactly `capacity` items (at most
// kMaxAudioSamples), keeping what it holds. Unlike Array::reserve, running out
// of memory answers false instead of ending the process: the size comes from
// outside bytes.
bool reserveSamples(Array<f32>* samples, u64 capacity);

}  // namespace vx

namespace vx {

// A FLAC stream decoded piece by piece from a source the caller reads for it
// (a file on a streaming thread): open, seek to a frame, read frames. The
// decoder and its frame buffer are taken at open from the allocator; nothing
// is allocated afterwards. One thread at a time per stream.
struct FlacStream;

struct FlacSource {
    void* user;
    // Up to `bytes` bytes into `buffer`; how many came (0 at the end).
    u64 (*read)(void* user, u8* buffer, u64 bytes);
    // Moves to `offset` from the source's start; false without moving when it cannot.
    bool (*seek)(void* user, u64 offset);
    u64 (*tell)(void* user);
    u64 size;  // bytes in the source
};

// Reads the stream's header; null for anything that is no FLAC stream of 1-8
// channels, or when memory runs out.
FlacStream* flacStreamOpen(const FlacSource& source, Allocator* alloc);
u32 flacStreamChannels(const FlacStream* stream);
// Positions the stream so the next read starts at `frame`; false (and every
// later read empty) when the stream cannot get there.
bool flacStreamSeek(FlacStream* stream, u64 frame);
// Up to `frames` interleaved frames as floats in -1..1; fewer only at the end
// of the stream or at damage, after which every read answers 0.
u32 flacStreamRead(FlacStream* stream, f32* out, u32 frames);
// Null is ignored.
void flacStreamClose(FlacStream* stream);

}  // namespace vx
