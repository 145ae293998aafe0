// Pieces shared by the two halves of decodeAudio. The FLAC half lives in
// FlacDecode.cpp so the FLAC library's headers stay inside that one file.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct AudioData;

// At most this many samples (channels × frames) in one decoded file.
constexpr u64 kMaxAudioSamples = u64(1) << 31;

// Decodes a whole FLAC stream into `audio`, whose samples the caller has
// emptied. False for a damaged, truncated or oversized stream; the caller then
// empties `audio` again.
bool decodeFlac(const u8* bytes, u64 size, AudioData* audio);

// Grows the sample storage to exactly `capacity` items (at most
// kMaxAudioSamples), keeping what it holds. Unlike Array::reserve, running out
// of memory answers false instead of ending the process: the size comes from
// outside bytes.
bool reserveSamples(Array<f32>* samples, u64 capacity);

}  // namespace vx
