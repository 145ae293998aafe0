#include "core/audio/dsp/Loudness.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Simd.h"
#include "core/base/Allocator.h"

namespace vx {

const double kOctaveBandCentres[kOctaveBandCount] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr u32 kTaps = kTruePeakTaps;
constexpr u32 kPhases = kTruePeakPhases;

using Section = LoudnessSection;

inline double run(Section& f, double x) {
    double y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

// The K-weighting pair for one channel: the head's high shelf, then the
// revised low-frequency B-curve high-pass; states from zero.
void kWeighting(double rate, Section* shelf, Section* highPass) {
    double k = plainTan(5284.078578647628 / rate);
    double q = 0.7071752369554196;
    double vh = 1.5848647011308556;
    double vb = 1.2587209302325617;
    double a0 = 1 + k / q + k * k;
    *shelf = Section{(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                     2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0, 0, 0};
    k = plainTan(119.8061151453059 / rate);
    q = 0.5003270373238773;
    a0 = 1 + k / q + k * k;
    *highPass = Section{1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0, 0, 0};
}

double loudnessOf(double power) { return power > 0 ? -0.691 + 10 * plainLog10(power) : kMinusInfinity; }

double decibels(double magnitude) { return magnitude > 0 ? 20 * plainLog10(magnitude) : kMinusInfinity; }

// The interpolation kernel of the true peak: phases 1-3 of a 4x windowed
// sinc. Built on first use; phase 0 is kept for the table's shape only.
TruePeakKernel gKernel;
double gKernelSum[kPhases];  // Σ |kernel[p][m]| over the taps

// A cheap ceiling on an interpolated value. With the window w_j = x[i - 23 + j]
// (j = 0 .. 47) and its taps c_j = kernel[p][47 - j], summing by parts twice
// around the two samples either side of the point gives exactly
//   Σ c_j w_j = K0 w_23 + K1 (w_24 - w_23) + Σ_n D_n (w_(n+1) - 2 w_n + w_(n-1)),
// with K0 = Σ c_j, K1 = Σ (j - 23) c_j, D_n = Σ_(j>n) (j - n) c_j for n >= 24
// and Σ_(j<n) (n - j) c_j for n <= 23 (n = 1 .. 46). Audio is smooth at the
// scale of a sample, so the line through the two neighbours plus the curve
// sum times the largest second difference nearly always sits under the true
// peak found so far, and the 48-tap sum is left out. The line's part is at
// most (|K0 - K1| + |K1|) times the larger neighbour.
double gReach[kPhases];     // |K0 - K1| + |K1|
double gCurveSum[kPhases];  // Σ |D_n|
bool gKernelBuilt = false;

void buildKernel() {
    if (gKernelBuilt) return;
    for (u32 p = 0; p < kPhases; ++p)
        for (u32 m = 0; m < kTaps; ++m) {
            double x = (double(m) - 24) + p * 0.25;
            double sinc = std::fabs(x) < 1e-9 ? 1.0 : plainSine(kPi * x) / (kPi * x);
            double w = (1 + plainCosine(kPi * x / 25)) * 0.5;
            gKernel[p][m] = w * sinc;
        }
    for (u32 p = 0; p < kPhases; ++p) {
        gKernelSum[p] = 0;
        for (u32 m = 0; m < kTaps; ++m) gKernelSum[p] += std::fabs(gKernel[p][m]);
        const double* c = gKernel[p];  // c_j = c[47 - j]
        double k0 = 0, k1 = 0, curve = 0;
        for (u32 j = 0; j < kTaps; ++j) {
            k0 += c[kTaps - 1 - j];
            k1 += (double(j) - 23) * c[kTaps - 1 - j];
        }
        for (u32 n = 1; n + 1 < kTaps; ++n) {
            double d = 0;
            if (n >= 24)
                for (u32 j = n + 1; j < kTaps; ++j) d += double(j - n) * c[kTaps - 1 - j];
            else
                for (u32 j = 0; j < n; ++j) d += double(n - j) * c[kTaps - 1 - j];
            curve += std::fabs(d);
        }
        gReach[p] = std::fabs(k0 - k1) + std::fabs(k1);
        gCurveSum[p] = curve;
    }
    gKernelBuilt = true;
}

}  // namespace

const TruePeakKernel& truePeakKernel() {
    buildKernel();
    return gKernel;
}

double truePeakKernelReach(u32 phase) {
    buildKernel();
    return phase < kPhases ? gKernelSum[phase] : 0;
}

namespace {

bool validRate(double rate) { return std::isfinite(rate) && rate >= 10 && rate <= 1e7; }

// The true peak over one chunk of one channel. The interpolated value at
// i + p/4 is Σ_m x[i + 24 - m] · kernel[p][m]; line[j] holds x[at - 23 + j]
// for the chunk's n outputs at .. at + n - 1 (j = 0 .. n + 46, zeros after),
// so that the sum over m runs for many outputs at once, each output still
// adding its terms in the order of m. The true peak is a maximum, so an
// output may be left out whenever a ceiling on it cannot pass the peak found
// so far: the result is the same to the bit, whatever the order.
constexpr u64 kChunk = 256;
constexpr u32 kGroup = 8;  // outputs summed side by side in registers
static_assert(kPeakLine == kChunk + kTaps + kGroup);

// The largest magnitude of `count` values (NaNs left out), and whether any
// is an infinity or a NaN; two at a time on x86-64.
void largestOf(const double* v, u64 count, double* largest, bool* odd) {
    constexpr double kFinite = std::numeric_limits<double>::max();
    double most = *largest;
    bool bad = *odd;
    u64 j = 0;
#if defined(__x86_64__)
    __m128d sign = _mm_set1_pd(-0.0), limit = _mm_set1_pd(kFinite);
    __m128d m = _mm_set1_pd(most), wrong = _mm_setzero_pd();
    for (; j + 2 <= count; j += 2) {
        __m128d a = _mm_andnot_pd(sign, _mm_loadu_pd(v + j));
        m = _mm_max_pd(a, m);  // a > m ? a : m, lane by lane
        wrong = _mm_or_pd(wrong, _mm_cmpnle_pd(a, limit));
    }
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, m);
    most = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    bad = bad || _mm_movemask_pd(wrong) != 0;
#endif
    for (; j < count; ++j) {
        double a = std::fabs(v[j]);
        most = a > most ? a : most;
        bad = bad || !(a <= kFinite);
    }
    *largest = most;
    *odd = bad;
}

// The largest |second difference| line[at + 1] - 2 line[at] + line[at - 1]
// in each block of eight positions of the line (position 0 and the last left
// out, as they lack a neighbour).
void bends(const double* line, double* bend) {
    constexpr u32 kBlocks = u32(kPeakLine / kGroup);
    double e[kPeakLine];
    e[0] = e[kPeakLine - 1] = 0;
    for (u32 at = 1; at + 1 < kPeakLine; ++at) e[at] = std::fabs(line[at + 1] - 2 * line[at] + line[at - 1]);
    for (u32 b = 0; b < kBlocks; ++b) {
        double most = 0;
        bool unused = false;
        largestOf(e + b * kGroup, kGroup, &most, &unused);
        bend[b] = most;
    }
}

void chunkPeak(const double* line, u64 n, double* truePeak) {
    constexpr u32 kBlocks = u32(kPeakLine / kGroup);
    constexpr u32 kGroups = u32(kChunk / kGroup);
    // The ceiling's margin, in parts of the chunk's largest sample: it covers
    // the rounding of the 48-tap sum, of the ceiling itself and of the
    // kernel sums, which are all under 1e-9 of it.
    constexpr double kMargin = 1e-6;
    double tp = *truePeak;
    u64 filled = n + kTaps - 1;
    double chunkMax = 0;
    bool odd = false;  // an infinity or a NaN
    largestOf(line, filled, &chunkMax, &odd);
    // No interpolated value of this chunk can exceed its largest input
    // times the phase's absolute kernel sum.
    bool open[kPhases] = {};
    bool any = false;
    for (u32 p = 1; p < kPhases; ++p) any |= open[p] = !(chunkMax * gKernelSum[p] * (1 + 1e-9) <= tp);
    if (!any) return;
    // The finer ceiling of each group of outputs: its two neighbours' largest
    // magnitude (line[i0 + 23 .. i0 + 31]) and its windows' largest second
    // difference (line[i0 + 1 .. i0 + 53], seven blocks of eight from i0 / 8).
    // It needs numbers throughout; a chunk holding an infinity or a NaN is
    // summed whole.
    u64 groups = (n + kGroup - 1) / kGroup;
    double near[kGroups], curve[kGroups];
    if (!odd) {
        double bend[kBlocks];  // the largest |second difference| in each 8 of the line
        bends(line, bend);
        for (u64 g = 0; g < groups; ++g) {
            double c = 0, m = 0;
            bool unused = false;
            for (u64 b = g; b < g + 7; ++b) c = bend[b] > c ? bend[b] : c;
            largestOf(line + g * kGroup + 23, 9, &m, &unused);
            curve[g] = c;
            near[g] = m;
        }
    }
    for (u32 p = 1; p < kPhases; ++p) {
        if (!open[p]) continue;
        const double* k = gKernel[p];
        for (u64 g = 0; g < groups; ++g) {
            if (!odd && gReach[p] * near[g] + gCurveSum[p] * curve[g] + kMargin * chunkMax <= tp) continue;
            u64 i0 = g * kGroup;
            u64 count = n - i0 < kGroup ? n - i0 : kGroup;
            double acc[kGroup] = {};
            // x[at + i + 24 - m] = line[i + 47 - m]
            for (u32 m = 0; m < kTaps; ++m) {
                const double* src = line + (kTaps - 1 - m) + i0;
                double km = k[m];
                for (u32 j = 0; j < kGroup; ++j) acc[j] += src[j] * km;
            }
            for (u64 j = 0; j < count; ++j) {
                double a = std::fabs(acc[j]);
                if (a > tp) tp = a;
            }
        }
    }
    *truePeak = tp;
}

// Both channels' chunk of n outputs (zeros past what was fed), then the line
// moves on by a chunk: the kernel's reach behind the next chunk's first output
// and whatever was fed past it.
void peaksOfChunk(LoudnessStream* s, u64 n) {
    for (u32 c = 0; c < 2; ++c) {
        double* line = s->line[c];
        for (u64 j = s->lineFilled; j < kPeakLine; ++j) line[j] = 0.0;
        chunkPeak(line, n, &s->truePeak);
        std::memmove(line, line + kChunk, (kTaps - 1) * sizeof(double));
    }
    s->lineFilled = s->lineFilled > kChunk ? s->lineFilled - kChunk : 0;
}

// The band-pass pair of each band whose centre lies under 0.45 of the rate:
// two equal sections in cascade (Section's arithmetic, b1 = 0 kept), states
// from zero. A band past the rate's reach keeps zero coefficients.
void bandsStart(LoudnessStream* s, double rate) {
    s->bandCount = 0;
    for (u32 b = 0; b < kOctaveBandCount; ++b) {
        s->bandB0[b] = s->bandB2[b] = s->bandA1[b] = s->bandA2[b] = 0;
        s->bandU1[b] = s->bandU2[b] = s->bandV1[b] = s->bandV2[b] = s->bandSums[b] = 0;
    }
    for (u32 b = 0; b < kOctaveBandCount; ++b) {
        double centre = kOctaveBandCentres[b];
        if (centre >= 0.45 * rate) break;
        double w0 = 2 * kPi * centre / rate;
        double alpha = plainSine(w0) / 2.82842712;
        s->bandB0[b] = alpha / (1 + alpha);
        s->bandB2[b] = -alpha / (1 + alpha);
        s->bandA1[b] = -2 * plainCosine(w0) / (1 + alpha);
        s->bandA2[b] = (1 - alpha) / (1 + alpha);
        s->bandCount = b + 1;
    }
}

// The K-weighting and the octave bands run frame by frame in one loop, so
// that the weighting's chain of dependent sums overlaps the bands' work. The
// state runs in locals, out of reach of the stores to the powers, and goes
// back to the stream at the end of a slice.
//
// The bands sit side by side in arrays so that one frame's ten run together;
// a band past the rate's reach is not read. While every input and state is a
// number, a band's section runs with its two states kept negated (m = -u):
// b2 is -b0 exactly, so b2 · x is -(b0 · x), and the 0 · x term is a zero, so
//   y = b0 x - m1,  m1 = m2 + a1 y,  m2 = b0 x + a2 y
// gives every value of the plain form but for the sign of a zero, which no
// product, sum or square passes on to a number: the sums are the same to the
// bit for three products a section instead of five. A NaN or an infinity
// takes the plain form, whose 0 · x carries it on as before.
struct Running {
    Section left[2], right[2];
    double blockSum;
    u64 inBlock, written, length, capacity;
    double* powers;
    double b0[kOctaveBandCount], b2[kOctaveBandCount], a1[kOctaveBandCount], a2[kOctaveBandCount];
    double u1[kOctaveBandCount], u2[kOctaveBandCount], v1[kOctaveBandCount], v2[kOctaveBandCount];
    double sums[kOctaveBandCount];
    // the sample peak, the count of clipped samples and the squares' sum
    double samplePeak, squares;
    u64 clipped;
};

// One frame's part in the sample peak, the clipped count and the sum of
// squares (in sample order), done in the filters' loop where it costs next
// to nothing beside their work.
__attribute__((always_inline)) inline void foldFrame(Running& r, const float* frame) {
    for (u32 c = 0; c < 2; ++c) {
        float v = std::fabs(frame[c]);
        r.clipped += v >= 1.0f;
        double d = double(v);
        r.samplePeak = d > r.samplePeak ? d : r.samplePeak;
        r.squares += d * d;
    }
}

// One frame's K-weighted power into the sub-block, closing it when it fills.
__attribute__((always_inline)) inline void addToBlock(Running& r, double power) {
    r.blockSum += power;
    if (++r.inBlock == r.length) {
        if (r.written < r.capacity) r.powers[r.written++] = r.blockSum / double(r.length);
        r.blockSum = 0;
        r.inBlock = 0;
    }
}

// One frame through the K-weighting.
__attribute__((always_inline)) inline void weightFrame(Running& r, double left, double right) {
    double l = run(r.left[1], run(r.left[0], left));
    double q = run(r.right[1], run(r.right[0], right));
    addToBlock(r, l * l + q * q);
}

template <bool kWeighting, bool kBands, bool kNumbers, bool kFold>
__attribute__((always_inline)) inline void runFrames(Running& r, const float* samples, u64 frames) {
    for (u64 i = 0; i < frames; ++i) {
        double left = double(samples[2 * i]), right = double(samples[2 * i + 1]);
        if constexpr (kFold) foldFrame(r, samples + 2 * i);
        if constexpr (kWeighting) weightFrame(r, left, right);
        if constexpr (kBands) {
            double x = (left + right) * 0.5;
            for (u32 b = 0; b < kOctaveBandCount; ++b) {
                if constexpr (kNumbers) {
                    double bx = r.b0[b] * x;
                    double y = bx - r.u1[b];
                    r.u1[b] = r.u2[b] + r.a1[b] * y;
                    r.u2[b] = bx + r.a2[b] * y;
                    double by = r.b0[b] * y;
                    double z = by - r.v1[b];
                    r.v1[b] = r.v2[b] + r.a1[b] * z;
                    r.v2[b] = by + r.a2[b] * z;
                    r.sums[b] += z * z;
                } else {
                    double y = r.b0[b] * x + r.u1[b];
                    r.u1[b] = 0 * x - r.a1[b] * y + r.u2[b];
                    r.u2[b] = r.b2[b] * x - r.a2[b] * y;
                    double z = r.b0[b] * y + r.v1[b];
                    r.v1[b] = 0 * y - r.a1[b] * z + r.v2[b];
                    r.v2[b] = r.b2[b] * y - r.a2[b] * z;
                    r.sums[b] += z * z;
                }
            }
        }
    }
}

#if defined(__x86_64__)
// The K-weighting with the two channels side by side in one register: lane
// by lane the operations of Section's run, in its order.
struct PairedSection {
    __m128d b0, b1, b2, a1, a2, z1, z2;
};

__attribute__((target("avx"), always_inline)) inline PairedSection paired(const Section& l, const Section& r) {
    return {_mm_set_pd(r.b0, l.b0), _mm_set_pd(r.b1, l.b1), _mm_set_pd(r.b2, l.b2), _mm_set_pd(r.a1, l.a1),
            _mm_set_pd(r.a2, l.a2), _mm_set_pd(r.z1, l.z1), _mm_set_pd(r.z2, l.z2)};
}

__attribute__((target("avx"), always_inline)) inline void unpaired(const PairedSection& f, Section* l, Section* r) {
    alignas(16) double z1[2], z2[2];
    _mm_store_pd(z1, f.z1), _mm_store_pd(z2, f.z2);
    l->z1 = z1[0], l->z2 = z2[0], r->z1 = z1[1], r->z2 = z2[1];
}

__attribute__((target("avx"), always_inline)) inline __m128d runPaired(PairedSection& f, __m128d x) {
    __m128d y = _mm_add_pd(_mm_mul_pd(f.b0, x), f.z1);
    f.z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(f.b1, x), _mm_mul_pd(f.a1, y)), f.z2);
    f.z2 = _mm_sub_pd(_mm_mul_pd(f.b2, x), _mm_mul_pd(f.a2, y));
    return y;
}

// The numbers-only form with the bands four to a vector (twelve lanes, the
// last two idle with zero coefficients): lane by lane the same operations in
// the same order, so the same bits. The K-weighting runs beside it as above.
template <bool kWeighting, bool kFold>
__attribute__((target("avx"))) void runFramesAvx(Running& r, const float* samples, u64 frames) {
    constexpr u32 kVectors = 3;
    alignas(32) double lanes[8][4 * kVectors] = {};
    double* from[8] = {r.b0, r.a1, r.a2, r.u1, r.u2, r.v1, r.v2, r.sums};
    for (u32 k = 0; k < 8; ++k) std::memcpy(lanes[k], from[k], sizeof(double) * kOctaveBandCount);
    __m256d b0[kVectors], a1[kVectors], a2[kVectors], u1[kVectors], u2[kVectors], v1[kVectors], v2[kVectors],
        sums[kVectors];
    for (u32 k = 0; k < kVectors; ++k) {
        b0[k] = _mm256_load_pd(lanes[0] + 4 * k), a1[k] = _mm256_load_pd(lanes[1] + 4 * k);
        a2[k] = _mm256_load_pd(lanes[2] + 4 * k), u1[k] = _mm256_load_pd(lanes[3] + 4 * k);
        u2[k] = _mm256_load_pd(lanes[4] + 4 * k), v1[k] = _mm256_load_pd(lanes[5] + 4 * k);
        v2[k] = _mm256_load_pd(lanes[6] + 4 * k), sums[k] = _mm256_load_pd(lanes[7] + 4 * k);
    }
    PairedSection shelf = paired(r.left[0], r.right[0]), highPass = paired(r.left[1], r.right[1]);
    for (u64 i = 0; i < frames; ++i) {
        double left = double(samples[2 * i]), right = double(samples[2 * i + 1]);
        if constexpr (kFold) foldFrame(r, samples + 2 * i);
        if constexpr (kWeighting) {
            __m128d h = runPaired(highPass, runPaired(shelf, _mm_set_pd(right, left)));
            __m128d squares = _mm_mul_pd(h, h);
            addToBlock(r, _mm_cvtsd_f64(squares) + _mm_cvtsd_f64(_mm_unpackhi_pd(squares, squares)));
        }
        __m256d x = _mm256_set1_pd((left + right) * 0.5);
        for (u32 k = 0; k < kVectors; ++k) {
            __m256d bx = _mm256_mul_pd(b0[k], x);
            __m256d y = _mm256_sub_pd(bx, u1[k]);
            u1[k] = _mm256_add_pd(u2[k], _mm256_mul_pd(a1[k], y));
            u2[k] = _mm256_add_pd(bx, _mm256_mul_pd(a2[k], y));
            __m256d by = _mm256_mul_pd(b0[k], y);
            __m256d z = _mm256_sub_pd(by, v1[k]);
            v1[k] = _mm256_add_pd(v2[k], _mm256_mul_pd(a1[k], z));
            v2[k] = _mm256_add_pd(by, _mm256_mul_pd(a2[k], z));
            sums[k] = _mm256_add_pd(sums[k], _mm256_mul_pd(z, z));
        }
    }
    for (u32 k = 0; k < kVectors; ++k) {
        _mm256_store_pd(lanes[3] + 4 * k, u1[k]), _mm256_store_pd(lanes[4] + 4 * k, u2[k]);
        _mm256_store_pd(lanes[5] + 4 * k, v1[k]), _mm256_store_pd(lanes[6] + 4 * k, v2[k]);
        _mm256_store_pd(lanes[7] + 4 * k, sums[k]);
    }
    for (u32 k = 3; k < 8; ++k) std::memcpy(from[k], lanes[k], sizeof(double) * kOctaveBandCount);
    unpaired(shelf, &r.left[0], &r.right[0]);
    unpaired(highPass, &r.left[1], &r.right[1]);
}
#endif

template <bool kFold>
void runChosen(Running& r, const float* samples, u64 frames, bool weighting, bool bands, bool numbers) {
#if defined(__x86_64__)
    if (bands && numbers && cpuHasAvx()) {
        if (weighting)
            runFramesAvx<true, kFold>(r, samples, frames);
        else
            runFramesAvx<false, kFold>(r, samples, frames);
        return;
    }
#endif
    if (weighting && bands && numbers)
        runFrames<true, true, true, kFold>(r, samples, frames);
    else if (weighting && bands)
        runFrames<true, true, false, kFold>(r, samples, frames);
    else if (weighting)
        runFrames<true, false, false, kFold>(r, samples, frames);
    else if (bands && numbers)
        runFrames<false, true, true, kFold>(r, samples, frames);
    else if (bands)
        runFrames<false, true, false, kFold>(r, samples, frames);
    else if (kFold)
        runFrames<false, false, false, kFold>(r, samples, frames);
}

// The filters over a slice (`fold`: and the sample peak, clipped count and
// squares).
void filtersRun(LoudnessStream* s, const float* samples, u64 frames, bool weighting, bool bands, bool fold) {
    constexpr u64 kBytes = sizeof(double) * kOctaveBandCount;
    Running r;
    r.left[0] = s->weighting[0][0], r.left[1] = s->weighting[0][1];
    r.right[0] = s->weighting[1][0], r.right[1] = s->weighting[1][1];
    r.blockSum = s->blockSum;
    r.inBlock = s->inBlock, r.written = s->written, r.length = s->blockLength, r.capacity = s->capacity;
    r.powers = s->powers;
    std::memcpy(r.b0, s->bandB0, kBytes), std::memcpy(r.b2, s->bandB2, kBytes);
    std::memcpy(r.a1, s->bandA1, kBytes), std::memcpy(r.a2, s->bandA2, kBytes);
    std::memcpy(r.u1, s->bandU1, kBytes), std::memcpy(r.u2, s->bandU2, kBytes);
    std::memcpy(r.v1, s->bandV1, kBytes), std::memcpy(r.v2, s->bandV2, kBytes);
    std::memcpy(r.sums, s->bandSums, kBytes);
    bool numbers = true;
    if (bands) {
        for (u32 b = 0; b < kOctaveBandCount; ++b)
            numbers = numbers && std::fabs(r.u1[b]) <= 1e300 && std::fabs(r.u2[b]) <= 1e300 &&
                      std::fabs(r.v1[b]) <= 1e300 && std::fabs(r.v2[b]) <= 1e300;
        u32 odd = 0;  // a NaN or an infinity
        for (u64 i = 0; i < 2 * frames; ++i) odd |= !(std::fabs(samples[i]) <= std::numeric_limits<float>::max());
        numbers = numbers && !odd;
    }
    if (numbers)
        for (u32 b = 0; b < kOctaveBandCount; ++b) r.u1[b] = -r.u1[b], r.u2[b] = -r.u2[b], r.v1[b] = -r.v1[b], r.v2[b] = -r.v2[b];
    r.samplePeak = s->samplePeak, r.squares = s->squares, r.clipped = s->clipped;
    if (fold)
        runChosen<true>(r, samples, frames, weighting, bands, numbers);
    else
        runChosen<false>(r, samples, frames, weighting, bands, numbers);
    s->samplePeak = r.samplePeak, s->squares = r.squares, s->clipped = r.clipped;
    if (numbers)
        for (u32 b = 0; b < kOctaveBandCount; ++b) r.u1[b] = -r.u1[b], r.u2[b] = -r.u2[b], r.v1[b] = -r.v1[b], r.v2[b] = -r.v2[b];
    s->weighting[0][0] = r.left[0], s->weighting[0][1] = r.left[1];
    s->weighting[1][0] = r.right[0], s->weighting[1][1] = r.right[1];
    s->blockSum = r.blockSum;
    s->inBlock = r.inBlock, s->written = r.written;
    std::memcpy(s->bandU1, r.u1, kBytes), std::memcpy(s->bandU2, r.u2, kBytes);
    std::memcpy(s->bandV1, r.v1, kBytes), std::memcpy(s->bandV2, r.v2, kBytes);
    std::memcpy(s->bandSums, r.sums, kBytes);
}

// The true peak's lines take the slice, each full chunk summed as it fills;
// the sample peak (folded in with the filters) is the true peak's floor.
void peaksRun(LoudnessStream* s, const float* samples, u64 frames) {
    if (s->samplePeak > s->truePeak) s->truePeak = s->samplePeak;
    constexpr u64 kFull = kChunk + kTaps - 1;
    for (u64 at = 0; at < frames;) {
        u64 take = kFull - s->lineFilled;
        if (take > frames - at) take = frames - at;
        double* left = s->line[0] + s->lineFilled;
        double* right = s->line[1] + s->lineFilled;
        for (u64 j = 0; j < take; ++j) {
            left[j] = double(samples[2 * (at + j)]);
            right[j] = double(samples[2 * (at + j) + 1]);
        }
        s->lineFilled += take;
        at += take;
        if (s->lineFilled == kFull) peaksOfChunk(s, kChunk);
    }
}

// Integrated loudness (the two gates) and the loudest short-term window from
// h sub-block powers.
void gatedFigures(const double* powers, u64 h, LoudnessReport* out) {
    if (h < 4) return;
    u64 passed = 0;
    double sum = 0;
    for (u64 j = 0; j + 3 < h; ++j) {
        double z = (powers[j] + powers[j + 1] + powers[j + 2] + powers[j + 3]) * 0.25;
        if (loudnessOf(z) > -70) sum += z, ++passed;
    }
    if (passed) {
        double gate = loudnessOf(sum / double(passed)) - 10;
        u64 kept = 0;
        double keptSum = 0;
        for (u64 j = 0; j + 3 < h; ++j) {
            double z = (powers[j] + powers[j + 1] + powers[j + 2] + powers[j + 3]) * 0.25;
            double l = loudnessOf(z);
            if (l > gate && l > -70) keptSum += z, ++kept;
        }
        if (kept) out->integrated = loudnessOf(keptSum / double(kept));
    }
    for (u64 k = 0; h >= 30 && k + 30 <= h; ++k) {
        double sumWindow = 0;
        for (u64 m = 0; m < 30; ++m) sumWindow += powers[k + m];
        double mean = sumWindow / 30;
        if (mean > 0) {
            double l = loudnessOf(mean);
            if (l > out->shortTermMax) out->shortTermMax = l;
        }
    }
}

}  // namespace

u64 loudnessSubBlocks(const float* samples, u64 frames, double rate, u64 first, u64 end, double* powers,
                      u64 capacity) {
    if (!validRate(rate)) return 0;
    LoudnessStream s{};
    kWeighting(rate, &s.weighting[0][0], &s.weighting[0][1]);
    s.weighting[1][0] = s.weighting[0][0], s.weighting[1][1] = s.weighting[0][1];
    s.blockLength = u64(rate * 0.1 + 0.5);
    if (s.blockLength == 0) return 0;
    s.powers = powers;
    s.capacity = capacity;
    s.written = s.inBlock = 0;
    s.blockSum = 0;
    if (end > frames) end = frames;
    if (first < end) filtersRun(&s, samples + 2 * first, end - first, true, false, false);
    return s.written;
}

bool loudnessStart(LoudnessStream* s, u64 frames, double rate, bool bands, Allocator* alloc) {
    buildKernel();
    s->rate = rate;
    s->alloc = alloc;
    s->weighted = validRate(rate);
    s->banded = bands;
    s->frames = 0;
    s->capacity = s->weighted ? u64(double(frames) / (0.1 * rate)) + 2 : 2;
    s->powers = static_cast<double*>(allocBytes(alloc, s->capacity * sizeof(double), 8));
    if (!s->powers) return false;
    s->written = s->inBlock = 0;
    s->blockSum = 0;
    s->blockLength = s->weighted ? u64(rate * 0.1 + 0.5) : 0;
    if (s->weighted) {
        kWeighting(rate, &s->weighting[0][0], &s->weighting[0][1]);
        s->weighting[1][0] = s->weighting[0][0], s->weighting[1][1] = s->weighting[0][1];
    }
    s->bandCount = 0;
    if (bands && s->weighted) bandsStart(s, rate);
    // line[c][j] holds x[at - 23 + j]: the first chunk starts after 23 zeros.
    for (u32 c = 0; c < 2; ++c)
        for (u32 j = 0; j < kPeakLine; ++j) s->line[c][j] = 0.0;
    s->lineFilled = 23;
    s->samplePeak = s->truePeak = 0;
    s->clipped = 0;
    s->squares = 0;
    return true;
}

void loudnessFeed(LoudnessStream* s, const float* samples, u64 frames) {
    // A slice at a time, so that each pass finds it in the cache.
    constexpr u64 kSlice = 2048;
    for (u64 at = 0; at < frames; at += kSlice) {
        u64 n = frames - at < kSlice ? frames - at : kSlice;
        const float* slice = samples + 2 * at;
        filtersRun(s, slice, n, s->weighted, s->bandCount > 0, true);
        peaksRun(s, slice, n);
        s->frames += n;
    }
}

void loudnessAbandon(LoudnessStream* s) {
    if (s->powers) freeBytes(s->alloc, s->powers, s->capacity * sizeof(double));
    s->powers = nullptr;
}

void loudnessFinish(LoudnessStream* s, LoudnessReport* out, double bands[kOctaveBandCount]) {
    out->integrated = out->shortTermMax = out->truePeak = out->samplePeak = kMinusInfinity;
    out->clipped = s->clipped;
    if (s->weighted) gatedFigures(s->powers, s->written, out);
    loudnessAbandon(s);
    // The outputs not yet summed read zeros past the end.
    for (u64 left = s->lineFilled - 23; left > 0;) {
        u64 n = left < kChunk ? left : kChunk;
        peaksOfChunk(s, n);
        left -= n;
    }
    out->samplePeak = decibels(s->samplePeak);
    out->truePeak = decibels(s->truePeak);
    if (bands) {
        for (u32 b = 0; b < kOctaveBandCount; ++b) bands[b] = kMinusInfinity;
        if (s->frames > 0)
            for (u32 b = 0; b < s->bandCount; ++b)
                bands[b] = s->bandSums[b] > 0 ? 10 * plainLog10(s->bandSums[b] / double(s->frames)) : kMinusInfinity;
    }
}

bool measureLoudness(const float* samples, u64 frames, double rate, LoudnessReport* out, Allocator* alloc) {
    out->integrated = out->shortTermMax = out->truePeak = out->samplePeak = kMinusInfinity;
    out->clipped = 0;
    LoudnessStream s;
    if (!loudnessStart(&s, frames, rate, false, alloc)) return false;
    // The true peak starts from the largest sample of either channel, so
    // that the interpolation skips every chunk that cannot pass it.
    double largest = 0;
    for (u64 i = 0; i < 2 * frames; ++i) {
        double v = std::fabs(double(samples[i]));
        if (v > largest) largest = v;
    }
    s.truePeak = largest;
    loudnessFeed(&s, samples, frames);
    loudnessFinish(&s, out, nullptr);
    return true;
}

void octaveBands(const float* samples, u64 frames, double rate, double out[kOctaveBandCount]) {
    for (u32 b = 0; b < kOctaveBandCount; ++b) out[b] = kMinusInfinity;
    if (frames == 0 || !validRate(rate)) return;
    LoudnessStream s{};
    bandsStart(&s, rate);
    filtersRun(&s, samples, frames, false, true, false);
    for (u32 b = 0; b < s.bandCount; ++b)
        out[b] = s.bandSums[b] > 0 ? 10 * plainLog10(s.bandSums[b] / double(frames)) : kMinusInfinity;
}

}  // namespace vx
