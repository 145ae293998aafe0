#include "core/audio/dsp/Oversampler.h"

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

void Oversampler::upBlock(const float* in, u32 n, float* out) {
    constexpr u32 kChunk = 128;
    constexpr u32 kKept = kPhaseTaps - 1;
    alignas(16) f32 line[kChunk + kKept];  // newest first
    for (u32 from = 0; from < n; from += kChunk) {
        const u32 m = n - from < kChunk ? n - from : kChunk;
        const f32* x = in + from;
        for (u32 t = 0; t < m; ++t) line[m - 1 - t] = x[t];
        // Before this chunk's first sample is stored, history[0..30] are the
        // 31 samples before it.
        std::memcpy(line + m, upHistory + upIndex, kKept * sizeof(f32));
        f32* y = out + kFactor * from;
        u32 i = 0;
        for (; i + 2 <= m; i += 2) {
            __m128 sums[2][kFactor];
            for (auto& row : sums)
                for (__m128& v : row) v = _mm_setzero_ps();
            const f32* newest = line + (m - 1 - i);  // input i's history; input i + 1's starts one before
            for (u32 k = 0; k < kPhaseTaps; k += 4) {
                __m128 a = _mm_loadu_ps(newest + k), b = _mm_loadu_ps(newest - 1 + k);
                for (u32 p = 0; p < kFactor; ++p) {
                    __m128 tap = _mm_loadu_ps(phases[p] + k);
                    sums[0][p] = _mm_add_ps(sums[0][p], _mm_mul_ps(tap, a));
                    sums[1][p] = _mm_add_ps(sums[1][p], _mm_mul_ps(tap, b));
                }
            }
            for (u32 j = 0; j < 2; ++j)
                for (u32 p = 0; p < kFactor; ++p) {
                    alignas(16) float lanes[4];
                    _mm_store_ps(lanes, sums[j][p]);
                    y[kFactor * (i + j) + p] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
                }
        }
        for (; i < m; ++i)
            for (u32 p = 0; p < kFactor; ++p) y[kFactor * i + p] = oversamplerDot(phases[p], line + (m - 1 - i), kPhaseTaps);
        for (u32 t = 0; t < m; ++t) {
            upIndex = upIndex == 0 ? kPhaseTaps - 1 : upIndex - 1;
            upHistory[upIndex] = x[t];
            upHistory[upIndex + kPhaseTaps] = x[t];
        }
    }
}

void Oversampler::downBlock(const float* in, u32 n, float* out) {
    constexpr u32 kChunk = 64;
    constexpr u32 kKept = kTaps - kFactor;  // what a chunk's first output reads from before it
    alignas(16) f32 line[kFactor * kChunk + kKept];  // newest first
    for (u32 from = 0; from < n; from += kChunk) {
        const u32 m = n - from < kChunk ? n - from : kChunk;
        const f32* x = in + kFactor * from;
        for (u32 t = 0; t < kFactor * m; ++t) line[kFactor * m - 1 - t] = x[t];
        std::memcpy(line + kFactor * m, downHistory + downIndex, kKept * sizeof(f32));
        // Output i's newest sample is x[4i + 3], at line[4(m - 1 - i)].
        u32 i = 0;
        for (; i + 8 <= m; i += 8) {
            __m128 sums[8];
            for (__m128& v : sums) v = _mm_setzero_ps();
            const f32* newest = line + kFactor * (m - 1 - i);
            for (u32 k = 0; k < kTaps; k += 4) {
                __m128 tap = _mm_loadu_ps(taps + k);
                for (u32 j = 0; j < 8; ++j)
                    sums[j] = _mm_add_ps(sums[j], _mm_mul_ps(tap, _mm_loadu_ps(newest - kFactor * j + k)));
            }
            for (u32 j = 0; j < 8; ++j) {
                alignas(16) float lanes[4];
                _mm_store_ps(lanes, sums[j]);
                out[from + i + j] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
            }
        }
        for (; i < m; ++i) out[from + i] = oversamplerDot(taps, line + kFactor * (m - 1 - i), kTaps);
        for (u32 t = 0; t < kFactor * m; ++t) {
            downIndex = downIndex == 0 ? kTaps - 1 : downIndex - 1;
            downHistory[downIndex] = x[t];
            downHistory[downIndex + kTaps] = x[t];
        }
    }
}

void Oversampler::reset() {
    std::memset(upHistory, 0, sizeof upHistory);
    std::memset(downHistory, 0, sizeof downHistory);
    upIndex = 0;
    downIndex = 0;
}

}  // namespace vx
