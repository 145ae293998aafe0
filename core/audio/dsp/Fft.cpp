#include "core/audio/dsp/Fft.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Simd.h"
#include "core/base/Allocator.h"

namespace vx {

namespace {

constexpr u64 kTableAlign = 16;

// The vector passes after the permutation and the first two stages (n >= 16),
// in order: f(g, stages) runs `stages` (two or three) stages from group size g.
// The stages go in threes, the one or two over as pairs first, where the
// groups are small; any grouping gives the same bits, as each point still
// takes every stage's operations in order.
template <class F>
void eachPass(u32 n, F f) {
    if (n < 16) return;
    u32 left = 0;
    while ((4u << left) < n) ++left;
    u32 g = 8;
    for (u32 pairs = (3 - left % 3) % 3; pairs; --pairs, left -= 2, g *= 4) f(g, 2u);
    for (; left; left -= 3, g *= 8) f(g, 3u);
}

// A pass of two stages needs three twiddles per index, of three stages seven.
constexpr u32 twiddlesPerIndex(u32 stages) { return stages == 2 ? 3 : 7; }
inline u64 twiddleFloats(u32 g, u32 stages) { return u64(g / 2) * twiddlesPerIndex(stages) * 2; }

u64 allTwiddleFloats(u32 n) {
    u64 total = 0;
    eachPass(n, [&](u32 g, u32 stages) { total += twiddleFloats(g, stages); });
    return total;
}

// Table entry of twiddle k of index i in a pass from group size g: k = 0 for
// stage g, 1 and 2 for stage 2g, 3 to 6 for stage 4g (the order the
// butterflies of the pass take them).
u32 twiddleEntry(u32 n, u32 g, u32 k, u32 i) {
    u32 h = g / 2, stride1 = n / g, stride2 = stride1 / 2, stride3 = stride1 / 4;
    if (k == 0) return i * stride1;
    if (k == 1) return i * stride2;
    if (k == 2) return (i + h) * stride2;
    return (i + (k - 3) * h) * stride3;
}

struct Complex {
    float re, im;
};

// w·b with the product written out the one way every path computes it.
inline Complex times(float wr, float wi, float br, float bi) {
    return {wr * br - wi * bi, wr * bi + wi * br};
}

// Swaps each point with its bit-reversed place, a whole complex value (eight
// bytes) at a time.
void permute(const Fft& fft, float* data) {
    const u32* rev = fft.bitrev;
    u64* points = reinterpret_cast<u64*>(data);
    for (u32 l = 0; l < fft.n; ++l) {
        u32 r = rev[l];
        if (l < r) {
            u64 a, b;
            std::memcpy(&a, points + l, 8);
            std::memcpy(&b, points + r, 8);
            std::memcpy(points + l, &b, 8);
            std::memcpy(points + r, &a, 8);
        }
    }
}

// Two stages at once, group sizes g and 2g: for index i of a group of 2g
// points at s, stage g combines (s+i, s+i+h) and (s+i+g, s+i+g+h) with twiddle
// i·n/g, and stage 2g then combines (s+i, s+i+g) with twiddle i·n/2g and
// (s+i+h, s+i+g+h) with twiddle (i+h)·n/2g. Each point takes exactly the
// operations of the two stages run one after the other.
struct PairTwiddles {
    float w1r, w1i, w2r, w2i, w3r, w3i;
};

inline PairTwiddles pairTwiddles(const Fft& fft, u32 i, u32 h, u32 g, float sign) {
    u32 stride1 = fft.n / g, stride2 = stride1 / 2;
    u32 t1 = i * stride1, t2 = i * stride2, t3 = (i + h) * stride2;
    return {fft.cosines[t1], sign * fft.sines[t1], fft.cosines[t2], sign * fft.sines[t2],
            fft.cosines[t3], sign * fft.sines[t3]};
}

// SSE2 (every x86-64 has it): two points per vector. The complex product
// (wr·br − wi·bi, wr·bi + wi·br) is formed as p = b·wr, q = swap(b)·wi, then
// p + (q with its real lanes negated), which is p − q in the real lanes.
struct Sse {
    __m128 wr1, wi1, wr2, wi2, wr3, wi3;
};

inline __m128 pairOf(float a, float b) { return _mm_set_ps(b, b, a, a); }

inline __m128 timesSse(__m128 wr, __m128 wi, __m128 b) {
    const __m128 negateReal = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
    __m128 p = _mm_mul_ps(b, wr);
    __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
    __m128 q = _mm_mul_ps(swapped, wi);
    return _mm_add_ps(p, _mm_xor_ps(q, negateReal));
}

inline void pairSse(float* x0, float* x1, float* x2, float* x3, const Sse& w) {
    __m128 a0 = _mm_loadu_ps(x0), a1 = _mm_loadu_ps(x1), a2 = _mm_loadu_ps(x2), a3 = _mm_loadu_ps(x3);
    __m128 t = timesSse(w.wr1, w.wi1, a1);
    __m128 y1 = _mm_sub_ps(a0, t), y0 = _mm_add_ps(a0, t);
    __m128 u = timesSse(w.wr1, w.wi1, a3);
    __m128 y3 = _mm_sub_ps(a2, u), y2 = _mm_add_ps(a2, u);
    __m128 t2 = timesSse(w.wr2, w.wi2, y2);
    _mm_storeu_ps(x2, _mm_sub_ps(y0, t2));
    _mm_storeu_ps(x0, _mm_add_ps(y0, t2));
    __m128 t3 = timesSse(w.wr3, w.wi3, y3);
    _mm_storeu_ps(x3, _mm_sub_ps(y1, t3));
    _mm_storeu_ps(x1, _mm_add_ps(y1, t3));
}

// The first stage (group size 2), two groups per pass of the loop: points
// [x0 x1] [x2 x3] are regrouped as a = [x0 x2], b = [x1 x3].
void stageOfTwo(const Fft& fft, float* data, float sign) {
    __m128 wr = _mm_set1_ps(fft.cosines[0]), wi = _mm_set1_ps(sign * fft.sines[0]);
    u32 s = 0;
    for (; s + 4 <= fft.n; s += 4) {
        float* x = data + 2 * s;
        __m128 lo = _mm_loadu_ps(x), hi = _mm_loadu_ps(x + 4);
        __m128 a = _mm_movelh_ps(lo, hi), b = _mm_movehl_ps(hi, lo);
        __m128 t = timesSse(wr, wi, b);
        __m128 sum = _mm_add_ps(a, t), difference = _mm_sub_ps(a, t);
        _mm_storeu_ps(x, _mm_movelh_ps(sum, difference));
        _mm_storeu_ps(x + 4, _mm_movehl_ps(difference, sum));
    }
    for (; s < fft.n; s += 2) {  // n = 2
        float* a = data + 2 * s;
        float* b = a + 2;
        Complex t = times(fft.cosines[0], sign * fft.sines[0], b[0], b[1]);
        float ar = a[0], ai = a[1];
        b[0] = ar - t.re;
        b[1] = ai - t.im;
        a[0] = ar + t.re;
        a[1] = ai + t.im;
    }
}

// The first pair of stages (group sizes 2 and 4), one group of four points per
// pass: stage 2 combines (x0 x1) and (x2 x3) with twiddle 0, stage 4 then
// (y0 y2) with twiddle 0 and (y1 y3) with twiddle n/4.
void firstPairSse(const Fft& fft, float* data, float sign) {
    __m128 wr1 = _mm_set1_ps(fft.cosines[0]), wi1 = _mm_set1_ps(sign * fft.sines[0]);
    u32 quarter = fft.n / 4;
    __m128 wr2 = pairOf(fft.cosines[0], fft.cosines[quarter]);
    __m128 wi2 = pairOf(sign * fft.sines[0], sign * fft.sines[quarter]);
    for (u32 s = 0; s < fft.n; s += 4) {
        float* x = data + 2 * s;
        __m128 lo = _mm_loadu_ps(x), hi = _mm_loadu_ps(x + 4);
        __m128 a = _mm_movelh_ps(lo, hi), b = _mm_movehl_ps(hi, lo);  // [x0 x2], [x1 x3]
        __m128 t = timesSse(wr1, wi1, b);
        __m128 even = _mm_add_ps(a, t), odd = _mm_sub_ps(a, t);         // [y0 y2], [y1 y3]
        __m128 c = _mm_movelh_ps(even, odd), d = _mm_movehl_ps(odd, even);  // [y0 y1], [y2 y3]
        __m128 u = timesSse(wr2, wi2, d);
        _mm_storeu_ps(x, _mm_add_ps(c, u));      // [z0 z1]
        _mm_storeu_ps(x + 4, _mm_sub_ps(c, u));  // [z2 z3]
    }
}

inline Sse sseTwiddles(const Fft& fft, u32 i, u32 h, u32 g, float sign) {
    PairTwiddles a = pairTwiddles(fft, i, h, g, sign), b = pairTwiddles(fft, i + 1, h, g, sign);
    return {pairOf(a.w1r, b.w1r), pairOf(a.w1i, b.w1i), pairOf(a.w2r, b.w2r),
            pairOf(a.w2i, b.w2i), pairOf(a.w3r, b.w3r), pairOf(a.w3i, b.w3i)};
}

// Twiddles depend only on the index within a group, so each is built once per
// pair of stages and every group is walked inside.
void pairStagesSse(const Fft& fft, float* data, u32 g, float sign) {
    u32 h = g / 2;
    for (u32 i = 0; i < h; i += 2) {
        Sse w = sseTwiddles(fft, i, h, g, sign);
        for (u32 s = 0; s < fft.n; s += 2 * g) {
            float* x0 = data + 2 * (s + i);
            pairSse(x0, x0 + 2 * h, x0 + 2 * g, x0 + 2 * (g + h), w);
        }
    }
}

// AVX: four points per vector, the same operations (its add-subtract
// instruction subtracts in the real lanes and adds in the imaginary ones).
struct Avx {
    __m256 wr1, wi1, wr2, wi2, wr3, wi3;
};

__attribute__((target("avx"))) inline __m256 timesAvx(__m256 wr, __m256 wi, __m256 b) {
    __m256 p = _mm256_mul_ps(b, wr);
    __m256 q = _mm256_mul_ps(_mm256_permute_ps(b, _MM_SHUFFLE(2, 3, 0, 1)), wi);
    return _mm256_addsub_ps(p, q);
}

__attribute__((target("avx"))) inline void pairAvx(float* x0, float* x1, float* x2, float* x3, const Avx& w) {
    __m256 a0 = _mm256_loadu_ps(x0), a1 = _mm256_loadu_ps(x1);
    __m256 a2 = _mm256_loadu_ps(x2), a3 = _mm256_loadu_ps(x3);
    __m256 t = timesAvx(w.wr1, w.wi1, a1);
    __m256 y1 = _mm256_sub_ps(a0, t), y0 = _mm256_add_ps(a0, t);
    __m256 u = timesAvx(w.wr1, w.wi1, a3);
    __m256 y3 = _mm256_sub_ps(a2, u), y2 = _mm256_add_ps(a2, u);
    __m256 t2 = timesAvx(w.wr2, w.wi2, y2);
    _mm256_storeu_ps(x2, _mm256_sub_ps(y0, t2));
    _mm256_storeu_ps(x0, _mm256_add_ps(y0, t2));
    __m256 t3 = timesAvx(w.wr3, w.wi3, y3);
    _mm256_storeu_ps(x3, _mm256_sub_ps(y1, t3));
    _mm256_storeu_ps(x1, _mm256_add_ps(y1, t3));
}

// The twiddles of the passes after the first two stages come from one table
// laid out in the order the passes read it (see `eachPass`): per pass, per
// four consecutive indexes i, per twiddle k of the pass, four complex values
// (cos, sin of -2π·t/n, forward sign) copied from `cosines` and `sines`. A
// pass loads each twiddle as one vector and spreads its real and imaginary
// parts with in-lane duplicates, instead of gathering strided entries.
__attribute__((target("avx"))) inline void twiddleAt(const float* table, float sign, __m256* wr, __m256* wi) {
    __m256 w = _mm256_loadu_ps(table);
    *wr = _mm256_moveldup_ps(w);
    *wi = _mm256_mul_ps(_mm256_set1_ps(sign), _mm256_movehdup_ps(w));
}

// Indexes are taken in runs of 16: the twiddles of a run are built once, then
// every group is walked along the run's contiguous points.
constexpr u32 kRun = 16;

__attribute__((target("avx"))) void pairStagesAvx(const Fft& fft, float* data, u32 g, float sign,
                                                   const float* table) {
    u32 h = g / 2;
    u32 run = h < kRun ? h : kRun;
    Avx w[kRun / 4];
    for (u32 i0 = 0; i0 < h; i0 += run) {
        for (u32 j = 0; j < run; j += 4, table += 3 * 8) {
            Avx& v = w[j / 4];
            twiddleAt(table, sign, &v.wr1, &v.wi1);
            twiddleAt(table + 8, sign, &v.wr2, &v.wi2);
            twiddleAt(table + 16, sign, &v.wr3, &v.wi3);
        }
        for (u32 s = 0; s < fft.n; s += 2 * g) {
            for (u32 j = 0; j < run; j += 4) {
                float* x0 = data + 2 * (s + i0 + j);
                pairAvx(x0, x0 + 2 * h, x0 + 2 * g, x0 + 2 * (g + h), w[j / 4]);
            }
        }
    }
}

// Three stages at once, group sizes g, 2g and 4g (h = g/2 >= 4): for index i
// of a block of 4g points at s, the eight points x_k = s+i+k·h take stage g
// on (x0 x1) (x2 x3) (x4 x5) (x6 x7) with twiddle i·n/g, stage 2g on (x0 x2)
// (x4 x6) with i·n/2g and (x1 x3) (x5 x7) with (i+h)·n/2g, and stage 4g on
// (x_k x_k+4) with (i+k·h)·n/4g. Each point takes exactly the operations of
// the three stages run one after the other, with a third fewer passes over
// the data than pairs of stages.
struct Triple {
    __m256 wr[7], wi[7];  // 0: stage g; 1, 2: stage 2g; 3..6: stage 4g
};

// The butterfly (a, b) -> (a + w·b, a − w·b) in place on two registers.
__attribute__((target("avx"))) inline void butterflyAvx(__m256& a, __m256& b, __m256 wr, __m256 wi) {
    __m256 t = timesAvx(wr, wi, b);
    b = _mm256_sub_ps(a, t);
    a = _mm256_add_ps(a, t);
}

__attribute__((target("avx"))) inline void tripleAvx(float* x, u32 h, const Triple& w) {
    size_t step = 2 * size_t(h);
    __m256 a[8];
    for (u32 k = 0; k < 8; ++k) a[k] = _mm256_loadu_ps(x + k * step);
    for (u32 k = 0; k < 8; k += 2) butterflyAvx(a[k], a[k + 1], w.wr[0], w.wi[0]);
    for (u32 k = 0; k < 8; k += 4) {
        butterflyAvx(a[k], a[k + 2], w.wr[1], w.wi[1]);
        butterflyAvx(a[k + 1], a[k + 3], w.wr[2], w.wi[2]);
    }
    for (u32 k = 0; k < 4; ++k) butterflyAvx(a[k], a[k + 4], w.wr[3 + k], w.wi[3 + k]);
    for (u32 k = 0; k < 8; ++k) _mm256_storeu_ps(x + k * step, a[k]);
}

__attribute__((target("avx"))) void tripleStagesAvx(const Fft& fft, float* data, u32 g, float sign,
                                                     const float* table) {
    u32 h = g / 2;
    u32 run = h < kRun ? h : kRun;
    Triple w[kRun / 4];
    for (u32 i0 = 0; i0 < h; i0 += run) {
        for (u32 j = 0; j < run; j += 4)
            for (u32 k = 0; k < 7; ++k, table += 8) twiddleAt(table, sign, &w[j / 4].wr[k], &w[j / 4].wi[k]);
        for (u32 s = 0; s < fft.n; s += 4 * g)
            for (u32 j = 0; j < run; j += 4) tripleAvx(data + 2 * size_t(s + i0 + j), h, w[j / 4]);
    }
}

// The permutation and the first two stages in one pass. Writing an index as
// [hi: 2 bits | mid | lo: 2 bits], its reversal is [rev lo | rev mid | rev hi],
// so the 16 points with a given mid (a tile: four rows of four contiguous
// points, rows n/4 apart) land on the tile of rev mid, and after the move the
// four points with a given lo form one group of four, its element j coming
// from row rev j. So a tile is read as four vectors (one per row, lanes lo),
// both stages run down the rows with the same twiddles in every lane, and a
// 4x4 transpose of complex values gives the rows to store. A tile and its
// partner are read before either is written, so the pass works in place.
struct FirstTwo {
    __m256 wr0, wi0, wrq, wiq;  // twiddles 0 and n/4
};

__attribute__((target("avx"))) inline void firstTwoTile(const FirstTwo& w, __m256 r0, __m256 r1, __m256 r2,
                                                        __m256 r3, __m256* out) {
    // Group element j is row rev j: e0 = r0, e1 = r2, e2 = r1, e3 = r3.
    __m256 t = timesAvx(w.wr0, w.wi0, r2);
    __m256 y1 = _mm256_sub_ps(r0, t), y0 = _mm256_add_ps(r0, t);
    __m256 u = timesAvx(w.wr0, w.wi0, r3);
    __m256 y3 = _mm256_sub_ps(r1, u), y2 = _mm256_add_ps(r1, u);
    __m256 t2 = timesAvx(w.wr0, w.wi0, y2);
    __m256 z2 = _mm256_sub_ps(y0, t2), z0 = _mm256_add_ps(y0, t2);
    __m256 t3 = timesAvx(w.wrq, w.wiq, y3);
    __m256 z3 = _mm256_sub_ps(y1, t3), z1 = _mm256_add_ps(y1, t3);
    // Transpose: out[lo] = (z0, z1, z2, z3) at lane lo.
    __m256d a = _mm256_castps_pd(z0), b = _mm256_castps_pd(z1);
    __m256d c = _mm256_castps_pd(z2), d = _mm256_castps_pd(z3);
    __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
    __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
    out[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(ab0, cd0, 0x20));
    out[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(ab1, cd1, 0x20));
    out[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(ab0, cd0, 0x31));
    out[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(ab1, cd1, 0x31));
}

// Needs n >= 16. Row lo of a tile's result goes to row rev lo of its partner.
__attribute__((target("avx"))) void permuteFirstTwoAvx(const Fft& fft, float* data, float sign) {
    u32 quarter = fft.n / 4;
    FirstTwo w{_mm256_set1_ps(fft.cosines[0]), _mm256_set1_ps(sign * fft.sines[0]),
               _mm256_set1_ps(fft.cosines[quarter]), _mm256_set1_ps(sign * fft.sines[quarter])};
    const u32 rowOf[4] = {0, 2, 1, 3};
    float* rows[4];
    for (u32 r = 0; r < 4; ++r) rows[r] = data + 2 * size_t(r) * quarter;
    for (u32 a = 0; a < quarter; a += 4) {
        u32 b = fft.bitrev[a];  // [0 | rev mid | 0]
        if (b < a) continue;
        __m256 fromA[4], fromB[4];
        __m256 a0 = _mm256_loadu_ps(rows[0] + 2 * a), a1 = _mm256_loadu_ps(rows[1] + 2 * a);
        __m256 a2 = _mm256_loadu_ps(rows[2] + 2 * a), a3 = _mm256_loadu_ps(rows[3] + 2 * a);
        if (b == a) {
            firstTwoTile(w, a0, a1, a2, a3, fromA);
            for (u32 lo = 0; lo < 4; ++lo) _mm256_storeu_ps(rows[rowOf[lo]] + 2 * a, fromA[lo]);
            continue;
        }
        __m256 b0 = _mm256_loadu_ps(rows[0] + 2 * b), b1 = _mm256_loadu_ps(rows[1] + 2 * b);
        __m256 b2 = _mm256_loadu_ps(rows[2] + 2 * b), b3 = _mm256_loadu_ps(rows[3] + 2 * b);
        firstTwoTile(w, a0, a1, a2, a3, fromA);
        firstTwoTile(w, b0, b1, b2, b3, fromB);
        for (u32 lo = 0; lo < 4; ++lo) {
            _mm256_storeu_ps(rows[rowOf[lo]] + 2 * b, fromA[lo]);
            _mm256_storeu_ps(rows[rowOf[lo]] + 2 * a, fromB[lo]);
        }
    }
}

__attribute__((target("avx"))) void transformAvx(const Fft& fft, float* data, float sign) {
    permuteFirstTwoAvx(fft, data, sign);
    const float* table = fft.twiddles;
    eachPass(fft.n, [&](u32 g, u32 stages) {
        if (stages == 2)
            pairStagesAvx(fft, data, g, sign, table);
        else
            tripleStagesAvx(fft, data, g, sign, table);
        table += twiddleFloats(g, stages);
    });
}

}  // namespace

bool Fft::init(Allocator* allocator, unsigned points) {
    alloc = orDefault(allocator);
    n = points;
    u32 half = n / 2;
    cosines = half ? static_cast<f32*>(allocBytes(alloc, sizeof(f32) * half, kTableAlign)) : nullptr;
    sines = half ? static_cast<f32*>(allocBytes(alloc, sizeof(f32) * half, kTableAlign)) : nullptr;
    bitrev = n ? static_cast<u32*>(allocBytes(alloc, sizeof(u32) * n, kTableAlign)) : nullptr;
    u64 twiddleCount = allTwiddleFloats(n);
    twiddles = twiddleCount ? static_cast<f32*>(allocBytes(alloc, sizeof(f32) * twiddleCount, kTableAlign)) : nullptr;
    if ((half && (!cosines || !sines)) || (n && !bitrev) || (twiddleCount && !twiddles)) return false;
    const double kTwoPi = 6.283185307179586476925286766559;
    for (u32 j = 0; j < half; ++j) {
        double angle = -kTwoPi * double(j) / double(n);
        cosines[j] = f32(plainCosine(angle));
        sines[j] = f32(plainSine(angle));
    }
    u32 bits = 0;
    while ((1u << bits) < n) ++bits;
    for (u32 l = 0; l < n; ++l) {
        u32 r = 0;
        for (u32 b = 0; b < bits; ++b) r |= ((l >> b) & 1u) << (bits - 1 - b);
        bitrev[l] = r;
    }
    f32* out = twiddles;
    eachPass(n, [&](u32 g, u32 stages) {
        for (u32 i = 0; i < g / 2; i += 4)
            for (u32 k = 0; k < twiddlesPerIndex(stages); ++k)
                for (u32 lane = 0; lane < 4; ++lane, out += 2) {
                    u32 t = twiddleEntry(n, g, k, i + lane);
                    out[0] = cosines[t];
                    out[1] = sines[t];
                }
    });
    return true;
}

void Fft::destroy() {
    if (!alloc) return;
    freeBytes(alloc, cosines, sizeof(f32) * (n / 2));
    freeBytes(alloc, sines, sizeof(f32) * (n / 2));
    freeBytes(alloc, bitrev, sizeof(u32) * n);
    freeBytes(alloc, twiddles, sizeof(f32) * allTwiddleFloats(n));
    cosines = sines = twiddles = nullptr;
    bitrev = nullptr;
}

void Fft::forward(float* data) const { transform(*this, data, 1.0f); }
void Fft::inverse(float* data) const { transform(*this, data, -1.0f); }

void transform(const Fft& fft, float* data, float sign) {
    if (fft.n == 0) return;
    u32 stages = 0;
    while ((1u << stages) < fft.n) ++stages;
    bool avx = cpuHasAvx();
    if (avx && fft.n >= 16) {
        transformAvx(fft, data, sign);
        return;
    }
    permute(fft, data);
    if (fft.n == 1) return;
    u32 g = 2;
    if (stages % 2) {
        stageOfTwo(fft, data, sign);
        g = 4;
    }
    for (; g < fft.n; g *= 4) {
        u32 h = g / 2;
        if (h >= 2)
            pairStagesSse(fft, data, g, sign);
        else
            firstPairSse(fft, data, sign);
    }
}

}  // namespace vx
