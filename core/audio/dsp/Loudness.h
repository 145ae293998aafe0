// Loudness as a mastering meter reads it, and the level of ten octave bands,
// for rendered stereo audio: interleaved left and right 32-bit floats, full
// scale 1.0, at any sample rate.
//
// measureLoudness: integrated loudness after ITU-R BS.1770 (K-weighting,
// 400 ms blocks with 75 % overlap, absolute gate at -70 LUFS and relative gate
// 10 LU under the mean), the loudest 3 s short-term loudness (no gate), the
// true peak by 4x oversampling with a 48-tap windowed sinc, the sample peak
// and the count of samples at or beyond full scale. octaveBands: ten
// band-pass levels, 31.5 Hz to 16 kHz.
//
// Both are pure functions of the samples and the rate, on the caller's
// thread. The one process-wide state is the true-peak kernel, built on the
// first call without a lock (every build writes the same values); callers
// run one at a time on the thread that serves requests. Memory: one scratch
// array of about ten doubles a second of audio; time linear in the frames.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Allocator;

constexpr u32 kOctaveBandCount = 10;
extern const double kOctaveBandCentres[kOctaveBandCount];

// Every field starts at its "not measurable" value: -infinity, clipped 0.
struct LoudnessReport {
    double integrated;    // LUFS
    double shortTermMax;  // LUFS
    double truePeak;      // dBTP
    double samplePeak;    // dBFS
    u64 clipped;          // samples (each channel apart) of magnitude 1.0 or more
};

// Fills `out`. It takes one scratch array from `alloc` (not null) and gives it
// back before returning; when that allocation is refused, `out` is left fully
// at its "not measurable" values and the answer is false, so a caller never
// takes a failure for silence. A rate below 10 Hz or not finite measures the
// peaks only.
bool measureLoudness(const float* samples, u64 frames, double rate, LoudnessReport* out, Allocator* alloc);

// Ten band levels in dB, lowest band first; -infinity without frames, for
// silence and for a band whose centre lies at or above 0.45 of the rate.
void octaveBands(const float* samples, u64 frames, double rate, double out[kOctaveBandCount]);

// K-weights frames [first, min(end, frames)) and writes the mean square of
// each complete 100 ms sub-block into `powers` (at most `capacity`); returns
// how many it wrote. Exposed for the tests.
u64 loudnessSubBlocks(const float* samples, u64 frames, double rate, u64 first, u64 end, double* powers,
                      u64 capacity);

}  // namespace vx
