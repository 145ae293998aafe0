// The passive treble, middle and bass network of a guitar amplifier: the
// analog third-order transfer function of the classic three-knob tone-stack
// circuit (its seven component values as parameters), discretised with the
// bilinear transform and run in double precision. The amp keeps one per lane.
#pragma once

#include "core/base/Types.h"

namespace vx {

// R1 (treble pot), R2 (bass pot), R3 (middle pot), R4 (slope resistor), C1, C2,
// C3, in ohms and farads.
struct ToneStackParts {
    f64 r1, r2, r3, r4, c1, c2, c3;
};

// The four networks, by the voicing's tone-stack number: 0 Clean, 1 Crunch,
// 2 Chime, 3 High Gain.
inline constexpr u32 kToneStackCount = 4;
extern const ToneStackParts kParts[kToneStackCount];
// Row j: the coefficients of (1 + 1/z)^(3-j) (1 - 1/z)^j, the bilinear
// expansion of s^j.
extern const f64 kBasis[4][4];

// H(s) = (b1 s + b2 s² + b3 s³) / (1 + a1 s + a2 s² + a3 s³): numerator b0..b3
// then denominator a0..a3 (b0 = 0, a0 = 1). Knobs 0-1 (outside: the nearest
// end); the bass pot has a logarithmic taper, so it never reaches 0.
void toneStackAnalog(const ToneStackParts& parts, double treble, double middle, double bass, double out[8]);

struct ToneStack {
    f64 b[4];
    f64 a[4];  // a[0] = 1
    f64 s[3];

    // Knobs 0-1, rate in Hz; a stack of 4 or more uses row 0. Recomputes the
    // coefficients and keeps the states, so a knob can turn while it rings.
    void set(unsigned char stack, double treble, double middle, double bass, double rate);
    double run(double x) {
        double y = b[0] * x + s[0];
        s[0] = b[1] * x - a[1] * y + s[1];
        s[1] = b[2] * x - a[2] * y + s[2];
        s[2] = b[3] * x - a[3] * y;
        return y;
    }
};

}  // namespace vx
