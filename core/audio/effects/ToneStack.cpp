/*
 * Turns three tone knobs and a set of resistor and capacitor values into the coefficients of a
 * third-order digital filter. The analog transfer function is worked out first, as two polynomials
 * in s, and the bilinear transform then maps it to the given sample rate. Setting the stack
 * replaces the coefficients in b and a and nothing else.
 */
#include "core/audio/effects/ToneStack.h"

#include <cmath>

#include "core/audio/dsp/Approx.h"

namespace vx {

const ToneStackParts kParts[kToneStackCount] = {
    {250e3, 1e6, 25e3, 56e3, 250e-12, 20e-9, 20e-9},    // Clean
    {220e3, 1e6, 22e3, 33e3, 470e-12, 22e-9, 22e-9},    // Crunch
    {1e6, 1e6, 10e3, 100e3, 50e-12, 22e-9, 22e-9},      // Chime
    {250e3, 250e3, 25e3, 100e3, 250e-12, 100e-9, 47e-9},  // High Gain
};

// Row j holds (1 - z)^j (1 + z)^(3 - j) in rising powers of z, where z stands for one sample of
// delay; row 1 multiplies out to 1 + z - z^2 - z^3.
const f64 kBasis[4][4] = {{1, 3, 3, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -3, 3, -1}};

namespace {

double unit(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

}  // namespace

void toneStackAnalog(const ToneStackParts& p, double treble, double middle, double bass, double out[8]) {
    double t = unit(treble), m = unit(middle);
    // The bass knob acts exponentially and never reaches zero: 1 gives 1, 0.5 about 0.18 and 0
    // about 0.033.
    double l = plainExp((unit(bass) - 1) * 3.4);
    double R1 = p.r1, R2 = p.r2, R3 = p.r3, R4 = p.r4, C1 = p.c1, C2 = p.c2, C3 = p.c3;
    double m2 = m * m;
    double b1 = t * C1 * R1 + m * C3 * R3 + l * (C1 * R2 + C2 * R2) + (C1 * R3 + C2 * R3);
    double b2 = t * (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4) - m2 * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                m * (C1 * C3 * R1 * R3 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                l * (C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C1 * C3 * R2 * R4) +
                l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3) +
                (C1 * C2 * R1 * R3 + C1 * C2 * R3 * R4 + C1 * C3 * R3 * R4);
    double C123 = C1 * C2 * C3;
    double b3 = l * m * (C123 * R1 * R2 * R3 + C123 * R2 * R3 * R4) - m2 * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4) +
                m * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4) + t * C123 * R1 * R3 * R4 -
                t * m * C123 * R1 * R3 * R4 + t * l * C123 * R1 * R2 * R4;
    double a1 = (C1 * R1 + C1 * R3 + C2 * R3 + C2 * R4 + C3 * R4) + m * C3 * R3 + l * (C1 * R2 + C2 * R2);
    double a2 = m * (C1 * C3 * R1 * R3 - C2 * C3 * R3 * R4 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3) - m2 * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3) +
                l * (C1 * C3 * R2 * R4 + C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C2 * C3 * R2 * R4) +
                (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4 + C1 * C2 * R3 * R4 + C1 * C2 * R1 * R3 + C1 * C3 * R3 * R4 +
                 C2 * C3 * R3 * R4);
    double a3 = l * m * (C123 * R1 * R2 * R3 + C123 * R2 * R3 * R4) - m2 * (C123 * R1 * R3 * R3 + C123 * R3 * R3 * R4) +
                m * (C123 * R3 * R3 * R4 + C123 * R1 * R3 * R3 - C123 * R1 * R3 * R4) + l * C123 * R1 * R2 * R4 +
                C123 * R1 * R3 * R4;
    // Numerator first, then denominator, each in rising powers of s; the zero constant term means
    // the filter blocks DC.
    out[0] = 0;
    out[1] = b1;
    out[2] = b2;
    out[3] = b3;
    out[4] = 1;
    out[5] = a1;
    out[6] = a2;
    out[7] = a3;
}

void ToneStack::set(unsigned char stack, double treble, double middle, double bass, double rate) {
    double analog[8];
    // A stack number outside the table falls back to row 0.
    toneStackAnalog(kParts[stack < kToneStackCount ? stack : 0], treble, middle, bass, analog);
    double k = 2 * rate;
    double B[4] = {}, A[4] = {};
    for (u32 i = 0; i < 4; ++i) {
        double power = 1;
        for (u32 j = 0; j < 4; ++j) {
            // Substitutes s = k(1 - z)/(1 + z) with numerator and denominator both multiplied by
            // (1 + z)^3, so the s^j term adds k^j times row j.
            B[i] += analog[j] * power * kBasis[j][i];
            A[i] += analog[4 + j] * power * kBasis[j][i];
            power *= k;
        }
    }
    for (u32 i = 0; i < 4; ++i) {
        // Dividing both polynomials by A[0] keeps their ratio and makes a[0] equal to 1.
        b[i] = B[i] / A[0];
        a[i] = A[i] / A[0];
    }
}

}  // namespace vx
