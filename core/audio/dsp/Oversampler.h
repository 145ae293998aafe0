// Oversampler: raises a mono signal to four times its rate one sample at a
// time and brings it back down, so saturating stages (the amp simulator, the
// clipper) run with little aliasing.
//
// Both directions use one linear-phase 128-tap low-pass (a Kaiser-windowed
// sinc, cutoff 5/12 of the base rate), the interpolator as four polyphase
// branches of 32 taps. Up then down delays the signal by 127 high-rate samples
// (31.75 base samples), which its owners report as 31 samples of latency.
//
// Fixed size, no allocation; histories are stored twice so every sum reads
// contiguous memory. `init` once before the first `up`; `reset` whenever the
// owner's signal state is cleared. One thread at a time.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Oversampler {
    static constexpr u32 kTaps = 128;
    static constexpr u32 kFactor = 4;
    static constexpr u32 kPhaseTaps = kTaps / kFactor;

    f32 taps[kTaps];                       // h[k], summing to 1
    f32 phases[kFactor][kPhaseTaps];       // phase p, tap m: 4·h[p + 4m]
    f32 upHistory[2 * kPhaseTaps];
    u32 upIndex;
    f32 downHistory[2 * kTaps];
    u32 downIndex;

    // Computes the taps and clears the histories.
    void init();
    // Clears both histories and indexes; the taps stay.
    void reset();
    // One base-rate sample in, four high-rate samples out in time order.
    void up(float x, float* out);
    // Four high-rate samples in, in time order; one base-rate sample out.
    float down(const float* in);
};

}  // namespace vx
