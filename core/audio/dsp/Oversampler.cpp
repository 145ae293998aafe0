#include "core/audio/dsp/Oversampler.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"

namespace vx {

namespace {

// The modified Bessel function of order 0 by its power series: terms
// ((x²/4)^j / (j!)²) until one falls below 1e-17 of the sum, at most 64.
double besselI0(double x) {
    double quarter = x * x / 4.0, term = 1.0, sum = 1.0;
    for (int j = 1; j < 64; ++j) {
        term *= quarter / (double(j) * double(j));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The dot product of `count` (a multiple of 4) taps and samples, as four
// running sums over lanes 0-3 added at the end in one fixed order: the same
// operations in the same order on every x86-64, so the bits never depend on
// the machine.
float dot(const f32* taps, const f32* samples, u32 count) {
    __m128 sum = _mm_setzero_ps();
    for (u32 k = 0; k < count; k += 4) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(taps + k), _mm_loadu_ps(samples + k)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

}  // namespace

void Oversampler::init() {
    // 5π/24 radians per high-rate sample: 5/12 of the base rate.
    const double kCutoff = 0.6544984694978736;
    const double kPi = 3.14159265358979323846;
    const double kBeta = 9.0;
    double g[kTaps];
    double total = 0;
    double i0Beta = besselI0(kBeta);
    for (u32 k = 0; k < kTaps; ++k) {
        double c = double(k) - 63.5;  // never 0: the sinc needs no special case
        double r = c / 63.5;
        g[k] = plainSine(kCutoff * c) / (kPi * c) * besselI0(kBeta * std::sqrt(1.0 - r * r)) / i0Beta;
        total += g[k];
    }
    for (u32 k = 0; k < kTaps; ++k) taps[k] = f32(g[k] / total);
    for (u32 p = 0; p < kFactor; ++p)
        for (u32 m = 0; m < kPhaseTaps; ++m) phases[p][m] = 4.0f * taps[p + kFactor * m];
    reset();
}

void Oversampler::reset() {
    std::memset(upHistory, 0, sizeof upHistory);
    std::memset(downHistory, 0, sizeof downHistory);
    upIndex = 0;
    downIndex = 0;
}

void Oversampler::up(float x, float* out) {
    upIndex = upIndex == 0 ? kPhaseTaps - 1 : upIndex - 1;
    upHistory[upIndex] = x;
    upHistory[upIndex + kPhaseTaps] = x;
    const f32* history = upHistory + upIndex;  // history[m]: m samples older than x
    for (u32 p = 0; p < kFactor; ++p) out[p] = dot(phases[p], history, kPhaseTaps);
}

float Oversampler::down(const float* in) {
    for (u32 i = 0; i < kFactor; ++i) {
        downIndex = downIndex == 0 ? kTaps - 1 : downIndex - 1;
        downHistory[downIndex] = in[i];
        downHistory[downIndex + kTaps] = in[i];
    }
    const f32* history = downHistory + downIndex;  // newest first
    return dot(taps, history, kTaps);
}

}  // namespace vx
