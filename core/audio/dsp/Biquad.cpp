/*
 * Works out second-order filter coefficients in double precision, with the sines, cosines and
 * powers of ten taken from Approx.h so that they come out alike on different machines. Each design
 * turns its frequency into an angle through angleOf, forms six raw terms and hands them to store,
 * which leaves z1 and z2 alone.
 */
#include "core/audio/dsp/Biquad.h"

#include <cmath>

#include "core/audio/dsp/Approx.h"

namespace vx {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

struct Angle {
    double c, s;
};

Angle angleOf(double hz, double rate) {
    double w = Biquad::radians(hz, rate);
    return {plainCosine(w), plainSine(w)};
}

// Divides in double and rounds once to float; a0 must not be 0.
void store(Biquad* q, double b0, double b1, double b2, double a0, double a1, double a2) {
    q->b0 = f32(b0 / a0);
    q->b1 = f32(b1 / a0);
    q->b2 = f32(b2 / a0);
    q->a1 = f32(a1 / a0);
    q->a2 = f32(a2 / a0);
}

}  // namespace

void Biquad::passThrough() {
    b0 = 1;
    b1 = b2 = a1 = a2 = 0;
    z1 = z2 = 0;
}

double Biquad::radians(double hz, double rate) { return kTwoPi * hz / rate; }

void Biquad::lowPass(double hz, double rate, double d) {
    Angle w = angleOf(hz, rate);
    lowPassAt(w.c, w.s, d);
}

void Biquad::lowPassAt(double cosW, double sinW, double d) {
    double alpha = sinW / d;
    // At a quarter of the sample rate with d = 2, alpha is 0.5 and a0 is 1.5, giving b = 1/3, 2/3,
    // 1/3 and a2 = 1/3: gain 1 at 0 Hz.
    store(this, (1 - cosW) / 2, 1 - cosW, (1 - cosW) / 2, 1 + alpha, -2 * cosW, 1 - alpha);
}

void Biquad::highPass(double hz, double rate, double d) {
    Angle w = angleOf(hz, rate);
    double alpha = w.s / d;
    store(this, (1 + w.c) / 2, -(1 + w.c), (1 + w.c) / 2, 1 + alpha, -2 * w.c, 1 - alpha);
}

void Biquad::peaking(double hz, double rate, double d, double gainDb) {
    Angle w = angleOf(hz, rate);
    double alpha = w.s / d;
    // The square root of the linear gain: 12 dB gives about 2 here and about 4 at the centre. At 0
    // dB numerator and denominator match.
    double a = plainPow10(gainDb / 40.0);
    store(this, 1 + alpha * a, -2 * w.c, 1 - alpha * a, 1 + alpha / a, -2 * w.c, 1 - alpha / a);
}

void Biquad::shelf(double hz, double gainDb, double rate, bool high) {
    Angle w = angleOf(hz, rate);
    double a = plainPow10(gainDb / 40.0);
    double alpha = (w.s / 2) * std::sqrt(2.0);
    double beta = 2 * std::sqrt(a) * alpha;
    double c = w.c;
    if (high)
        store(this, a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c),
              a * ((a + 1) + (a - 1) * c - beta), (a + 1) - (a - 1) * c + beta, 2 * ((a - 1) - (a + 1) * c),
              (a + 1) - (a - 1) * c - beta);
    else
        store(this, a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c),
              a * ((a + 1) - (a - 1) * c - beta), (a + 1) + (a - 1) * c + beta, -2 * ((a - 1) + (a + 1) * c),
              (a + 1) + (a - 1) * c - beta);
}

void Biquad::guardDenormals() {
    if (std::fabs(z1) < 1e-20f) z1 = 0;
    if (std::fabs(z2) < 1e-20f) z2 = 0;
}

}  // namespace vx
