#include "core/audio/dsp/Oversampler.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Simd.h"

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

// The four sums of a 256-bit register's two halves, each added as
// oversamplerDot adds its lanes: low half first, then high.
inline void halves(const float lanes[8], float* low, float* high) {
    *low = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    *high = (lanes[4] + lanes[5]) + (lanes[6] + lanes[7]);
}

// A history ring of `size` entries stored twice (entry j of the ring at j
// and j + size), its newest sample at `index`, after `count` more samples:
// the bytes and index that storing them one at a time (index stepping down,
// wrapping) leaves. `line` holds the newest `size` samples, newest first;
// every entry of the ring is rewritten with the value it ends up holding.
// Returns the new index.
inline u32 storeRing(f32* ring, u32 size, u32 index, u32 count, const f32* line) {
    const u32 at = (index + size - count % size) % size;  // the newest sample's place
    const u32 first = size - at;                          // line[0..first) goes to ring[at..size)
    std::memcpy(ring + at, line, first * sizeof(f32));
    std::memcpy(ring, line + first, at * sizeof(f32));
    std::memcpy(ring + size, ring, size * sizeof(f32));
    return at;
}

// Where the machine has AVX, a 256-bit register carries two of the sums that
// the SSE2 forms carry in 128-bit ones, each half the same four lanes with
// the same operations in the same order, so the bits are the same.
//
// The up filter's outputs for four inputs at a time from `line` (newest
// first; input i's history starts at line + m − 1 − i): phases 0 and 1, then
// 2 and 3, side by side, the input's four samples in both halves. Returns how
// many inputs it did (a multiple of four).
#if defined(__x86_64__)
__attribute__((target("avx"))) u32 upQuads(const f32 (*phases)[Oversampler::kPhaseTaps], const f32* line, u32 m,
                                           f32* y) {
    constexpr u32 kFactor = Oversampler::kFactor, kPhaseTaps = Oversampler::kPhaseTaps;
    u32 i = 0;
    for (; i + 4 <= m; i += 4) {
        __m256 sums[4][2];
        for (auto& row : sums)
            for (__m256& v : row) v = _mm256_setzero_ps();
        const f32* newest = line + (m - 1 - i);  // input i + r's history starts r before
        for (u32 k = 0; k < kPhaseTaps; k += 4) {
            __m256 taps[2];
            for (u32 q = 0; q < 2; ++q)
                taps[q] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(phases[2 * q] + k)),
                                               _mm_loadu_ps(phases[2 * q + 1] + k), 1);
            for (u32 r = 0; r < 4; ++r) {
                __m256 a = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(newest - r + k));
                for (u32 q = 0; q < 2; ++q) sums[r][q] = _mm256_add_ps(sums[r][q], _mm256_mul_ps(taps[q], a));
            }
        }
        for (u32 r = 0; r < 4; ++r)
            for (u32 q = 0; q < 2; ++q) {
                alignas(32) float lanes[8];
                _mm256_store_ps(lanes, sums[r][q]);
                halves(lanes, &y[kFactor * (i + r) + 2 * q], &y[kFactor * (i + r) + 2 * q + 1]);
            }
    }
    return i;
}

// The down filter's outputs sixteen at a time, two to a register: outputs
// 2j + 1 and 2j of the sixteen read one 256-bit run of `line`, the taps in
// both halves. Returns how many outputs it did (a multiple of sixteen).
__attribute__((target("avx"))) u32 downSixteens(const f32* taps, const f32* line, u32 m, f32* out) {
    constexpr u32 kFactor = Oversampler::kFactor, kTaps = Oversampler::kTaps;
    u32 i = 0;
    for (; i + 16 <= m; i += 16) {
        __m256 sums[8];
        for (__m256& v : sums) v = _mm256_setzero_ps();
        const f32* newest = line + kFactor * (m - 1 - i);  // output i + j's newest sample is 4j before
        for (u32 k = 0; k < kTaps; k += 4) {
            __m256 tap = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(taps + k));
            for (u32 j = 0; j < 8; ++j)
                sums[j] = _mm256_add_ps(sums[j], _mm256_mul_ps(tap, _mm256_loadu_ps(newest - kFactor * (2 * j + 1) + k)));
        }
        for (u32 j = 0; j < 8; ++j) {
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, sums[j]);
            halves(lanes, &out[i + 2 * j + 1], &out[i + 2 * j]);
        }
    }
    return i;
}
#endif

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
#if defined(__x86_64__)
        if (cpuHasAvx()) i = upQuads(phases, line, m, y);
#endif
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
        upIndex = storeRing(upHistory, kPhaseTaps, upIndex, m, line);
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
#if defined(__x86_64__)
        if (cpuHasAvx()) i = downSixteens(taps, line, m, out + from);
#endif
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
        downIndex = storeRing(downHistory, kTaps, downIndex, kFactor * m, line);
    }
}

void Oversampler::reset() {
    std::memset(upHistory, 0, sizeof upHistory);
    std::memset(downHistory, 0, sizeof downHistory);
    upIndex = 0;
    downIndex = 0;
}

}  // namespace vx
