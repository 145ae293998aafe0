// A limiter that holds the true peak, as the loudness meter reads it, under a
// ceiling: it looks ahead, finds the peaks between the samples with the
// meter's own interpolation kernel (Loudness.h, truePeakKernel), and lowers
// the gain in a smooth ramp before each peak, holding it low a few samples
// either side so that the interpolation around the peak sees the lowered gain
// too; the gain then recovers at the release rate.
//
// Per frame: the gain each frame needs (the ceiling over the frame's largest
// magnitude, the sample or the three points after it, both channels), its
// minimum over the ramp and the hold either side, a release that only ever
// rises towards that minimum, and a moving average over the ramp. The average
// of values that are each at most the need of a peak is at most that need, so
// the gain at the peak, and kHold frames either side, never exceeds it.
//
// Latency: kLatency frames (the kernel's reach ahead, the ramp and the hold).
// The state is plain and fixed in size (about 13 KB); nothing allocates. Same
// input, same bits.
#pragma once

#include "core/audio/dsp/Loudness.h"
#include "core/base/Types.h"

namespace vx {

// One pass: the need, the hold, the release and the ramp, and the delayed
// audio they scale.
struct PeakStage {
    static constexpr u32 kReach = 24;  // frames the kernel reads past a point
    static constexpr u32 kRamp = 32;   // frames the gain takes to come down
    static constexpr u32 kHold = 8;    // frames either side held at a peak's gain
    static constexpr u32 kWindow = kRamp + 2 * kHold;
    static constexpr u32 kLatency = kReach + kRamp - 1 + kHold;
    static constexpr u32 kRing = 128;  // a power of two above the latency and the taps

    // Each ring is written twice, at i and i + kRing, so that the last n
    // values always lie side by side.
    double input[2][2 * kRing];
    double need[2 * kRing];
    double envelope[2 * kRing];
    double last;  // the envelope's latest value
    u32 at;       // ring position of the next frame
};

// The ramp's change of gain within the kernel's reach moves the interpolated
// points a little (a steep ramp on dense, loud audio by some hundredths of a
// dB); a second pass over the first one's output takes that back, and its own
// ramps are that small, so what it leaves is far under anything a meter
// shows.
struct PeakLimiter {
    static constexpr u32 kStages = 2;
    static constexpr u32 kLatency = kStages * PeakStage::kLatency;
    const TruePeakKernel* kernel;
    PeakStage stage[kStages];
};

// Builds the kernel when needed (on the control thread: call it where the
// limiter is made) and clears the state.
void peakLimiterInit(PeakLimiter* limiter);
// Silence in the look-ahead, the gain at 1.
void peakLimiterReset(PeakLimiter* limiter);
// Runs `frames` frames in place: `right` may be null for one channel.
// `ceiling` is the linear true-peak ceiling, `release` the per-frame share by
// which the gain recovers towards what it needs (0 < release <= 1).
void peakLimiterRun(PeakLimiter* limiter, f32* left, f32* right, u32 frames, double ceiling, double release);

}  // namespace vx
