// Resampling for the analyses of a recording, which work at fixed rates
// (pitch tracking at 11,025 Hz, the chord spectrum and the transcription model
// at 22,050 Hz): a windowed-sinc interpolator over interleaved stereo whose
// cutoff follows the lower of the two rates.
//
// The kernel is one process-wide table, built once by a thread-safe one-time
// initialisation on the first call and only read afterwards, so any number of
// threads may resample at once. The caller owns both buffers.
#pragma once

#include <atomic>

#include "core/base/Types.h"

namespace vx {

// Frames that resampling `frames` frames from `fromRate` to `toRate` yields:
// floor(frames · toRate / fromRate + 0.5); 0 when fromRate is not above 0.
u64 resampledFrames(u64 frames, double fromRate, double toRate);

// Writes resampledFrames(frames, fromRate, toRate) interleaved stereo frames to
// `dst`. Equal rates copy. False only when `stop` (may be null) was raised,
// which is looked at every 65,536 output frames; `dst` then holds a partial
// result.
bool resampleStereo(const float* src, u64 frames, double fromRate, float* dst, double toRate,
                    const std::atomic<u32>* stop);

}  // namespace vx
