#include "core/audio/dsp/ApproxMany.h"

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Simd.h"

namespace vx {

#if defined(__SSE2__)

namespace {

using Pair = __m128d;

Pair both(f64 x) { return _mm_set1_pd(x); }
// mask ? a : b, lane by lane.
Pair choose(Pair mask, Pair a, Pair b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
Pair negate(Pair x) { return _mm_xor_pd(x, both(-0.0)); }
// Horner's steps p = p·r + c over coefficients c[0] (the highest power's) to
// c[n − 1], as every series in Approx.h is written.
template <u32 n>
Pair series(Pair r, const f64 (&c)[n]) {
    Pair p = both(c[0]);
    for (u32 i = 1; i < n; ++i) p = _mm_add_pd(_mm_mul_pd(p, r), both(c[i]));
    return p;
}

constexpr f64 kExpSeries[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0,
                              1.0 / 5040.0,      1.0 / 720.0,       1.0 / 120.0,     1.0 / 24.0,     1.0 / 6.0,
                              0.5,               1.0,               1.0};
constexpr f64 kLogSeries[] = {1.0 / 23, 1.0 / 21, 1.0 / 19, 1.0 / 17, 1.0 / 15, 1.0 / 13,
                              1.0 / 11, 1.0 / 9,  1.0 / 7,  1.0 / 5,  1.0 / 3,  1};
constexpr f64 kSineSeries[] = {1.0 / 1307674368000.0, 1.0 / 6227020800.0, 1.0 / 39916800.0, 1.0 / 362880.0,
                               1.0 / 5040.0,          1.0 / 120.0,        1.0 / 6.0,        1.0};

// 2^k for two whole k (given as i32 in the two low lanes) within the normal
// range, built from their bits as powerOfTwo does.
Pair powersOfTwo(__m128i k) {
    __m128i biased = _mm_add_epi32(k, _mm_set1_epi32(1023));
    __m128i wide = _mm_unpacklo_epi32(biased, _mm_setzero_si128());
    return _mm_castsi128_pd(_mm_slli_epi64(wide, 52));
}

// plainExp, both lanes. Its clamps keep every k within ±1011, so half and
// k − half stay inside powerOfTwo's range and its own clamp never acts.
Pair expPair(Pair x) {
    constexpr f64 kLn2 = 0.69314718055994530942;
    x = choose(_mm_cmpgt_pd(x, both(-700)), x, both(-700));  // !(x > -700), NaN too
    x = choose(_mm_cmpgt_pd(x, both(700)), both(700), x);
    Pair kf = _mm_div_pd(x, both(kLn2));
    Pair rounded = choose(_mm_cmplt_pd(kf, both(0)), _mm_sub_pd(kf, both(0.5)), _mm_add_pd(kf, both(0.5)));
    __m128i k = _mm_cvttpd_epi32(rounded);
    Pair r = _mm_sub_pd(x, _mm_mul_pd(_mm_cvtepi32_pd(k), both(kLn2)));
    Pair p = series(r, kExpSeries);
    // k / 2 rounds towards zero, as the integer division does.
    __m128i half = _mm_srai_epi32(_mm_add_epi32(k, _mm_srli_epi32(k, 31)), 1);
    __m128i rest = _mm_sub_epi32(k, half);
    return _mm_mul_pd(_mm_mul_pd(p, powersOfTwo(half)), powersOfTwo(rest));
}

#if defined(__x86_64__)
// expPair's steps over four lanes in an AVX register (no AVX2, no FMA): the
// same operations on each lane in the same order, so the same bits; the
// powers of two are built a 128-bit half at a time, as AVX has no wide
// integer shifts.
__attribute__((target("avx"))) __m256d powersOfTwoQuad(__m128i k) {
    __m128i biased = _mm_add_epi32(k, _mm_set1_epi32(1023));
    __m128i low = _mm_slli_epi64(_mm_unpacklo_epi32(biased, _mm_setzero_si128()), 52);
    __m128i high = _mm_slli_epi64(_mm_unpackhi_epi32(biased, _mm_setzero_si128()), 52);
    return _mm256_set_m128d(_mm_castsi128_pd(high), _mm_castsi128_pd(low));
}

__attribute__((target("avx"))) __m256d expQuad(__m256d x) {
    constexpr f64 kLn2 = 0.69314718055994530942;
    const __m256d zero = _mm256_setzero_pd(), halfOne = _mm256_set1_pd(0.5);
    x = _mm256_blendv_pd(_mm256_set1_pd(-700), x, _mm256_cmp_pd(x, _mm256_set1_pd(-700), _CMP_GT_OQ));
    x = _mm256_blendv_pd(x, _mm256_set1_pd(700), _mm256_cmp_pd(x, _mm256_set1_pd(700), _CMP_GT_OQ));
    __m256d kf = _mm256_div_pd(x, _mm256_set1_pd(kLn2));
    __m256d rounded =
        _mm256_blendv_pd(_mm256_add_pd(kf, halfOne), _mm256_sub_pd(kf, halfOne), _mm256_cmp_pd(kf, zero, _CMP_LT_OQ));
    __m128i k = _mm256_cvttpd_epi32(rounded);
    __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(kLn2)));
    __m256d p = _mm256_set1_pd(kExpSeries[0]);
    for (u32 i = 1; i < sizeof kExpSeries / sizeof kExpSeries[0]; ++i)
        p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(kExpSeries[i]));
    __m128i half = _mm_srai_epi32(_mm_add_epi32(k, _mm_srli_epi32(k, 31)), 1);
    __m128i rest = _mm_sub_epi32(k, half);
    return _mm256_mul_pd(_mm256_mul_pd(p, powersOfTwoQuad(half)), powersOfTwoQuad(rest));
}

// plainExpMany four values at a time; returns how many it did.
__attribute__((target("avx"))) u32 expQuads(const f64* x, f64* out, u32 n) {
    u32 i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, expQuad(_mm256_loadu_pd(x + i)));
    return i;
}
#endif

// plainLog for two normal positive finite-or-infinite lanes (the caller
// checks): the exponent and mantissa split, then the atanh series.
Pair logPair(Pair x) {
    constexpr f64 kLn2 = 0.69314718055994530942;
    x = choose(_mm_cmpgt_pd(x, both(1.7976931348623157e308)), both(1.7976931348623157e308), x);
    __m128i bits = _mm_castpd_si128(x);
    __m128i exponent = _mm_srli_epi64(bits, 52);  // the sign bit is 0
    // The two exponents (at most 2046) into the low int32 lanes.
    Pair e = _mm_cvtepi32_pd(_mm_shuffle_epi32(exponent, _MM_SHUFFLE(3, 3, 2, 0)));
    e = _mm_sub_pd(e, both(1023));
    __m128i mantissa = _mm_and_si128(bits, _mm_set1_epi64x((i64(1) << 52) - 1));
    Pair m = _mm_castsi128_pd(_mm_or_si128(mantissa, _mm_set1_epi64x(i64(1023) << 52)));
    Pair high = _mm_cmpgt_pd(m, both(1.41421356237309504880));
    m = choose(high, _mm_mul_pd(m, both(0.5)), m);
    // Whole numbers in doubles: e + 1 is exactly the integer ++e.
    e = choose(high, _mm_add_pd(e, both(1)), e);
    Pair t = _mm_div_pd(_mm_sub_pd(m, both(1)), _mm_add_pd(m, both(1)));
    Pair t2 = _mm_mul_pd(t, t);
    Pair p = series(t2, kLogSeries);
    return _mm_add_pd(_mm_mul_pd(_mm_mul_pd(both(2), t), p), _mm_mul_pd(e, both(kLn2)));
}

// plainSine for two lanes whose whole turns fit an int32 (the caller checks).
Pair sinePair(Pair x) {
    constexpr f64 kPi = 3.14159265358979323846;
    constexpr f64 kTwoPi = 6.28318530717958647693;
    constexpr f64 kHalfPi = 1.57079632679489661923;
    Pair outside = _mm_or_pd(_mm_cmpgt_pd(x, both(kPi)), _mm_cmplt_pd(x, both(-kPi)));
    Pair turns = _mm_div_pd(x, both(kTwoPi));
    Pair rounded =
        choose(_mm_cmplt_pd(turns, both(0)), _mm_sub_pd(turns, both(0.5)), _mm_add_pd(turns, both(0.5)));
    Pair whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(rounded));
    x = choose(outside, _mm_sub_pd(x, _mm_mul_pd(whole, both(kTwoPi))), x);
    Pair negative = _mm_cmplt_pd(x, both(0));
    x = choose(negative, negate(x), x);
    x = choose(_mm_cmpgt_pd(x, both(kHalfPi)), _mm_sub_pd(both(kPi), x), x);
    // quarterSine
    Pair x2 = _mm_mul_pd(x, x);
    Pair p = series(negate(x2), kSineSeries);
    Pair y = _mm_mul_pd(x, p);
    return choose(negative, negate(y), y);
}

bool bothTrue(Pair mask) { return _mm_movemask_pd(mask) == 3; }

// Whether a sine's argument in both lanes is a number whose turns fit an
// int32 (|x| below 2^30 · 2π).
bool sineReach(Pair x) {
    Pair magnitude = _mm_andnot_pd(both(-0.0), x);
    return bothTrue(_mm_cmplt_pd(magnitude, both(6.7e9)));
}

}  // namespace

void plainExpMany(const f64* x, f64* out, u32 n) {
    u32 i = 0;
#if defined(__x86_64__)
    if (cpuHasAvx()) i = expQuads(x, out, n);
#endif
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, expPair(_mm_loadu_pd(x + i)));
    for (; i < n; ++i) out[i] = plainExp(x[i]);
}

void plainLogMany(const f64* x, f64* out, u32 n) {
    u32 i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair v = _mm_loadu_pd(x + i);
        if (bothTrue(_mm_cmpge_pd(v, both(2.2250738585072014e-308)))) {
            _mm_storeu_pd(out + i, logPair(v));
        } else {
            out[i] = plainLog(x[i]);
            out[i + 1] = plainLog(x[i + 1]);
        }
    }
    for (; i < n; ++i) out[i] = plainLog(x[i]);
}

void plainSineMany(const f64* x, f64* out, u32 n) {
    u32 i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair v = _mm_loadu_pd(x + i);
        if (sineReach(v)) {
            _mm_storeu_pd(out + i, sinePair(v));
        } else {
            out[i] = plainSine(x[i]);
            out[i + 1] = plainSine(x[i + 1]);
        }
    }
    for (; i < n; ++i) out[i] = plainSine(x[i]);
}

void plainTanMany(const f64* x, f64* out, u32 n) {
    constexpr f64 kHalfPi = 1.57079632679489661923;
    u32 i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair v = _mm_loadu_pd(x + i);
        Pair shifted = _mm_add_pd(v, both(kHalfPi));
        if (sineReach(v) && sineReach(shifted)) {
            _mm_storeu_pd(out + i, _mm_div_pd(sinePair(v), sinePair(shifted)));
        } else {
            out[i] = plainTan(x[i]);
            out[i + 1] = plainTan(x[i + 1]);
        }
    }
    for (; i < n; ++i) out[i] = plainTan(x[i]);
}

#else

void plainExpMany(const f64* x, f64* out, u32 n) {
    for (u32 i = 0; i < n; ++i) out[i] = plainExp(x[i]);
}
void plainLogMany(const f64* x, f64* out, u32 n) {
    for (u32 i = 0; i < n; ++i) out[i] = plainLog(x[i]);
}
void plainSineMany(const f64* x, f64* out, u32 n) {
    for (u32 i = 0; i < n; ++i) out[i] = plainSine(x[i]);
}
void plainTanMany(const f64* x, f64* out, u32 n) {
    for (u32 i = 0; i < n; ++i) out[i] = plainTan(x[i]);
}

#endif

}  // namespace vx
