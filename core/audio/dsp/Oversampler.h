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

#include "core/audio/dsp/Simd.h"
#include "core/base/Types.h"

namespace vx {

// The dot product of `count` (a multiple of 4) taps and samples, as four
// running sums over lanes 0-3 added at the end in one fixed order: the same
// operations in the same order on every x86-64, so the bits never depend on
// the machine. Inline, so a caller's loop keeps its own values in registers
// across it.
inline float oversamplerDot(const f32* taps, const f32* samples, u32 count) {
    __m128 sum = _mm_setzero_ps();
    for (u32 k = 0; k < count; k += 4) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(taps + k), _mm_loadu_ps(samples + k)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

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
    void up(float x, float* out) {
        upIndex = upIndex == 0 ? kPhaseTaps - 1 : upIndex - 1;
        upHistory[upIndex] = x;
        upHistory[upIndex + kPhaseTaps] = x;
        const f32* history = upHistory + upIndex;  // history[m]: m samples older than x
        for (u32 p = 0; p < kFactor; ++p) out[p] = oversamplerDot(phases[p], history, kPhaseTaps);
    }
    // Four high-rate samples in, in time order; one base-rate sample out.
    float down(const float* in) {
        for (u32 i = 0; i < kFactor; ++i) {
            downIndex = downIndex == 0 ? kTaps - 1 : downIndex - 1;
            downHistory[downIndex] = in[i];
            downHistory[downIndex + kTaps] = in[i];
        }
        const f32* history = downHistory + downIndex;  // newest first
        return oversamplerDot(taps, history, kTaps);
    }
    // `up` over `n` inputs: 4n high-rate samples out in time order, the same
    // as n calls of `up`, two inputs' eight sums carried side by side (four
    // inputs' sixteen, two to a register, where the machine has AVX).
    void upBlock(const float* in, u32 n, float* out);
    // `down` over `n` outputs: `in` holds 4n high-rate samples in time order.
    // The same outputs and state as n calls of `down`, several outputs' sums
    // carried side by side (each sum a chain of dependent additions; with
    // AVX, sixteen outputs' sums two to a register).
    void downBlock(const float* in, u32 n, float* out);
};

}  // namespace vx
