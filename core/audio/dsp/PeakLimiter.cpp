#include "core/audio/dsp/PeakLimiter.h"

#include <cmath>

namespace vx {

namespace {

constexpr u32 kMask = PeakStage::kRing - 1;
static_assert((PeakStage::kRing & kMask) == 0, "the ring is a power of two");
static_assert(PeakStage::kRing > PeakStage::kLatency && PeakStage::kRing >= kTruePeakTaps);
static_assert(PeakStage::kRing >= PeakStage::kWindow);

inline void put(double* ring, u32 at, double value) {
    ring[at] = value;
    ring[at + PeakStage::kRing] = value;
}

// The last `n` values written, oldest first, with `at` the next place.
inline const double* lastOf(const double* ring, u32 at, u32 n) { return ring + at + PeakStage::kRing - n; }

// The largest magnitude the meter finds at the point kReach frames back and
// between it and the next: the sample and the three interpolated points.
double peakAt(const TruePeakKernel& kernel, const double* window) {
    // window[j] = x[t - 47 + j]; the point is t - 24 and x[t - 24 + 24 - m] =
    // window[47 - m].
    double most = std::fabs(window[kTruePeakTaps - 1 - PeakStage::kReach]);
    for (u32 p = 1; p < kTruePeakPhases; ++p) {
        double sum = 0;
        for (u32 m = 0; m < kTruePeakTaps; ++m) sum += window[kTruePeakTaps - 1 - m] * kernel[p][m];
        double a = std::fabs(sum);
        most = a > most ? a : most;
    }
    return most;
}

}  // namespace

void peakLimiterInit(PeakLimiter* limiter) {
    limiter->kernel = &truePeakKernel();
    peakLimiterReset(limiter);
}

void peakLimiterReset(PeakLimiter* limiter) {
    for (PeakStage& stage : limiter->stage) {
        for (u32 i = 0; i < 2 * PeakStage::kRing; ++i) {
            stage.input[0][i] = stage.input[1][i] = 0;
            stage.need[i] = stage.envelope[i] = 1;
        }
        stage.last = 1;
        stage.at = 0;
    }
}

namespace {

void runStage(const TruePeakKernel& kernel, PeakStage* stage, f32* const* io, u32 channels, u32 frames,
              double ceiling, double release) {
    constexpr u32 kRing = PeakStage::kRing;
    u32 at = stage->at;
    double last = stage->last;
    for (u32 i = 0; i < frames; ++i) {
        double peak = 0;
        for (u32 c = 0; c < channels; ++c) {
            put(stage->input[c], at, double(io[c][i]));
            double a = peakAt(kernel, lastOf(stage->input[c], (at + 1) & kMask, kTruePeakTaps));
            peak = a > peak ? a : peak;
        }
        // A peak that is not a number lowers nothing.
        put(stage->need, at, peak > ceiling ? ceiling / peak : 1.0);
        const double* need = lastOf(stage->need, (at + 1) & kMask, PeakStage::kWindow);
        double held = need[0];
        for (u32 j = 1; j < PeakStage::kWindow; ++j) held = need[j] < held ? need[j] : held;
        last = held < last ? held : last + (held - last) * release;
        put(stage->envelope, at, last);
        const double* ramp = lastOf(stage->envelope, (at + 1) & kMask, PeakStage::kRamp);
        double sum = 0;
        for (u32 j = 0; j < PeakStage::kRamp; ++j) sum += ramp[j];
        const double gain = sum * (1.0 / PeakStage::kRamp);
        const u32 out = (at + kRing - PeakStage::kLatency) & kMask;
        for (u32 c = 0; c < channels; ++c) io[c][i] = f32(stage->input[c][out] * gain);
        at = (at + 1) & kMask;
    }
    if (!std::isfinite(last)) last = 1;  // a non-finite input must not stick
    stage->last = last;
    stage->at = at;
}

// Where each pass aims, under the ceiling: the first by about what its ramps
// can add back (0.05 dB), so that the second seldom acts and its ramps stay
// shallow; the second by 0.001 dB, for what its own ramps and the rounding
// to 32-bit samples add.
constexpr double kAim[PeakLimiter::kStages] = {0.99426, 0.999885};

}  // namespace

void peakLimiterRun(PeakLimiter* limiter, f32* left, f32* right, u32 frames, double ceiling, double release) {
    f32* io[2] = {left, right};
    for (u32 s = 0; s < PeakLimiter::kStages; ++s)
        runStage(*limiter->kernel, &limiter->stage[s], io, right ? 2 : 1, frames, ceiling * kAim[s], release);
}

}  // namespace vx
