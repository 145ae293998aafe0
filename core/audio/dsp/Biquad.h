// Biquad: one second-order filter section, the building block of the
// built-in effects' filters, the amp simulator's tone stack and the drum
// synth.
//
// Five coefficients already divided by a0, then two states, run in transposed
// direct form II: y = b0·x + z1; z1 = b1·x − a1·y + z2; z2 = b2·x − a2·y.
// A zeroed section with b0 = 1 passes its input through. The designs (the
// audio-EQ cookbook's low-pass, high-pass, peaking and shelves) write the five
// coefficients and never touch the states, so a filter can be retuned while it
// rings. Plain data; one thread at a time.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Biquad {
    f32 b0, b1, b2, a1, a2;
    f32 z1, z2;

    // b0 = 1, everything else 0.
    void passThrough();
    // Cookbook designs at `hz` for sample rate `rate`, with α = sin ω / d
    // (d = 2Q).
    void lowPass(double hz, double rate, double d);
    // lowPass from cos ω and sin ω worked out elsewhere (ω = radians(hz,
    // rate)): the same coefficients, bit for bit.
    void lowPassAt(double cosW, double sinW, double d);
    static double radians(double hz, double rate);
    void highPass(double hz, double rate, double d);
    void peaking(double hz, double rate, double d, double gainDb);
    // Shelf of slope 1: low shelf, or high shelf when `high`.
    void shelf(double hz, double gainDb, double rate, bool high);

    float run(float x) {
        float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    // Flushes states below 1e-20 to 0, run at the end of a block.
    void guardDenormals();
};

}  // namespace vx
