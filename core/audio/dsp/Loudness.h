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
// LoudnessStream gives the same figures for audio fed a block at a time, so a
// render need never sit whole in memory.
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

// One filter section in transposed direct form II, in double precision.
struct LoudnessSection {
    double b0, b1, b2, a1, a2;
    double z1, z2;
};

// The true peak's interpolation kernel, the one every true-peak reading and
// every true-peak ceiling shares: the value at i + p/4 (p = 1, 2, 3) is
// the sum over m = 0 .. 47 of x[i + 24 - m] · kernel[p][m]; phase 0 is kept
// for the table's shape only. Built on the first call (without a lock, like
// measureLoudness's first call) and never changed afterwards.
constexpr u32 kTruePeakPhases = 4;
constexpr u32 kTruePeakTaps = 48;
using TruePeakKernel = double[kTruePeakPhases][kTruePeakTaps];
const TruePeakKernel& truePeakKernel();
// The sum of |kernel[p][m]| over the taps of phase p: no interpolated value
// of that phase exceeds it times the largest sample in reach.
double truePeakKernelReach(u32 phase);

constexpr u32 kPeakLine = 312;  // a 256-frame chunk, the kernel's reach and a spare group

// measureLoudness, octaveBands and the crest's sums, fed in order a block of
// interleaved stereo at a time. loudnessStart takes the frames to come (they
// size the one scratch array; frames past them add nothing to the gated
// figures) and answers false, with nothing to give back, when the scratch is
// refused; loudnessFeed adds frames; loudnessFinish reads the figures and
// gives the scratch back, and loudnessAbandon gives it back without them.
// Each figure equals the whole-array functions' on the same samples, to the
// bit. The state is plain (about 6 KB) and the meter's own; after finish,
// `samplePeak` (the largest magnitude), `squares` and `frames` stay readable
// for a crest.
struct LoudnessStream {
    double rate;
    Allocator* alloc;
    bool weighted;  // the rate allows the K-weighted figures
    bool banded;    // octave bands asked for
    u64 frames;     // fed so far
    // 100 ms sub-blocks of the K-weighted power
    LoudnessSection weighting[2][2];  // [channel][shelf, high-pass]
    double* powers;
    u64 capacity, written, inBlock, blockLength;
    double blockSum;
    // octave bands: two equal band-pass sections a band
    u32 bandCount;
    double bandB0[kOctaveBandCount], bandB2[kOctaveBandCount], bandA1[kOctaveBandCount], bandA2[kOctaveBandCount];
    double bandU1[kOctaveBandCount], bandU2[kOctaveBandCount], bandV1[kOctaveBandCount], bandV2[kOctaveBandCount];
    double bandSums[kOctaveBandCount];
    // peaks: each channel's line of samples for the true peak's chunk
    double line[2][kPeakLine];
    u64 lineFilled;
    double samplePeak, truePeak;
    u64 clipped;
    double squares;  // every sample's square, summed in order
};

bool loudnessStart(LoudnessStream* s, u64 frames, double rate, bool bands, Allocator* alloc);
void loudnessFeed(LoudnessStream* s, const float* samples, u64 frames);
// `bands` may be null.
void loudnessFinish(LoudnessStream* s, LoudnessReport* out, double bands[kOctaveBandCount]);
void loudnessAbandon(LoudnessStream* s);

// K-weights frames [first, min(end, frames)) and writes the mean square of
// each complete 100 ms sub-block into `powers` (at most `capacity`); returns
// how many it wrote. Exposed for the tests.
u64 loudnessSubBlocks(const float* samples, u64 frames, double rate, u64 first, u64 end, double* powers,
                      u64 capacity);

}  // namespace vx
