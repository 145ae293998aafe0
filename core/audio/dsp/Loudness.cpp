#include "core/audio/dsp/Loudness.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio/dsp/Approx.h"
#include "core/base/Allocator.h"

namespace vx {

const double kOctaveBandCentres[kOctaveBandCount] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr u32 kTaps = 48;
constexpr u32 kPhases = 4;

// One filter section in transposed direct form II, in double precision.
struct Section {
    double b0, b1, b2, a1, a2;
    double z1, z2;
    double run(double x) {
        double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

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
double gKernel[kPhases][kTaps];
double gKernelSum[kPhases];  // Σ |kernel[p][m]| over the taps

// A cheap ceiling on an interpolated value. With the window w_j = x[i - 23 + j]
// (j = 0 .. 47) and its taps c_j = kernel[p][47 - j], summing by parts twice
// around the two samples either side of the point gives exactly
//   Σ c_j w_j = K0 w_23 + K1 (w_24 - w_23) + Σ_n D_n (w_(n+1) - 2 w_n + w_(n-1)),
// with K0 = Σ c_j, K1 = Σ (j - 23) c_j, D_n = Σ_(j>n) (j - n) c_j for n >= 24
// and Σ_(j<n) (n - j) c_j for n <= 23 (n = 1 .. 46). Audio is smooth at the
// scale of a sample, so the line through the two neighbours plus the curve
// sum times the largest second difference nearly always sits under the true
// peak found so far, and the 48-tap sum is left out.
double gLine[kPhases][2];  // K0, K1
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
        gLine[p][0] = k0;
        gLine[p][1] = k1;
        gCurveSum[p] = curve;
    }
    gKernelBuilt = true;
}

bool validRate(double rate) { return std::isfinite(rate) && rate >= 10 && rate <= 1e7; }

// Peaks of one channel. The interpolated value at i + p/4 is
// Σ_m x[i + 24 - m] · kernel[p][m]; a chunk of one channel is copied into a
// zero-padded line so that the sum over m runs for many outputs at once,
// each output still adding its terms in the order of m. The true peak is a
// maximum, so an output may be left out whenever a ceiling on it cannot pass
// the peak found so far: the result is the same to the bit.
void channelPeaks(const float* samples, u64 frames, u32 channel, double* samplePeak, double* truePeak, u64* clipped) {
    constexpr u64 kChunk = 256;
    constexpr u32 kGroup = 8;  // outputs summed side by side in registers
    constexpr u64 kLine = kChunk + kTaps + kGroup;
    constexpr u32 kBlocks = u32(kLine / kGroup);
    // The ceiling's margin, in parts of the chunk's largest sample: it covers
    // the rounding of the 48-tap sum, of the ceiling itself and of the
    // kernel sums, which are all under 1e-9 of it.
    constexpr double kMargin = 1e-6;
    double line[kLine] = {};
    double bend[kBlocks];  // the largest |second difference| in each 8 of the line
    double sp = *samplePeak, tp = *truePeak;
    u64 clips = 0;
    for (u64 at = 0; at < frames; at += kChunk) {
        u64 n = frames - at < kChunk ? frames - at : kChunk;
        // line[j] holds x[at - 23 + j] for j = 0 .. n + 46, zeros after.
        u64 filled = n + kTaps - 1;
        for (u64 j = 0; j < filled; ++j) {
            i64 index = i64(at) - 23 + i64(j);
            line[j] = index >= 0 && u64(index) < frames ? double(samples[u64(index) * 2 + channel]) : 0.0;
        }
        for (u64 j = filled; j < kLine; ++j) line[j] = 0.0;
        for (u64 i = 0; i < n; ++i) {
            float v = std::fabs(samples[(at + i) * 2 + channel]);
            if (v >= 1.0f) ++clips;
            if (double(v) > sp) sp = double(v);
            if (double(v) > tp) tp = double(v);
        }
        // No interpolated value of this chunk can exceed its largest input
        // times the phase's absolute kernel sum.
        double chunkMax = 0;
        bool finite = true;
        for (u64 j = 0; j < filled; ++j) {
            double a = std::fabs(line[j]);
            if (a > chunkMax) chunkMax = a;
            finite = finite && a <= 3.5e38;
        }
        // The finer ceiling needs numbers throughout; a chunk holding an
        // infinity or a NaN is summed whole.
        if (finite) {
            bend[0] = 0;
            for (u32 b = 0; b < kBlocks; ++b) {
                double most = 0;
                for (u32 j = b == 0 ? 1 : 0; j < kGroup && b * kGroup + j + 1 < kLine; ++j) {
                    u32 L = b * kGroup + j;
                    double e = std::fabs(line[L + 1] - 2 * line[L] + line[L - 1]);
                    if (e > most) most = e;
                }
                bend[b] = most;
            }
        }
        for (u32 p = 1; p < kPhases; ++p) {
            if (chunkMax * gKernelSum[p] * (1 + 1e-9) <= tp) continue;
            const double* k = gKernel[p];
            double k0 = gLine[p][0], k1 = gLine[p][1];
            for (u64 i0 = 0; i0 < n; i0 += kGroup) {
                u64 count = n - i0 < kGroup ? n - i0 : kGroup;
                if (finite) {
                    // The group's windows span line[i0 .. i0 + 54], their
                    // second differences seven blocks from i0 / 8.
                    double curve = 0;
                    for (u64 b = i0 / kGroup; b < i0 / kGroup + 7; ++b)
                        if (bend[b] > curve) curve = bend[b];
                    double straight = 0;
                    for (u64 j = 0; j < count; ++j) {
                        double a = line[i0 + j + 23], b = line[i0 + j + 24];
                        double v = std::fabs(a * k0 + (b - a) * k1);
                        if (v > straight) straight = v;
                    }
                    if (straight + gCurveSum[p] * curve + kMargin * chunkMax <= tp) continue;
                }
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
    }
    *samplePeak = sp;
    *truePeak = tp;
    *clipped += clips;
}

}  // namespace

u64 loudnessSubBlocks(const float* samples, u64 frames, double rate, u64 first, u64 end, double* powers,
                      u64 capacity) {
    if (!validRate(rate)) return 0;
    Section left[2], right[2];
    kWeighting(rate, &left[0], &left[1]);
    right[0] = left[0], right[1] = left[1];
    u64 length = u64(rate * 0.1 + 0.5);
    if (length == 0) return 0;
    if (end > frames) end = frames;
    u64 written = 0, inBlock = 0;
    double sum = 0;
    for (u64 i = first; i < end; ++i) {
        double l = left[1].run(left[0].run(double(samples[2 * i])));
        double r = right[1].run(right[0].run(double(samples[2 * i + 1])));
        sum += l * l + r * r;
        if (++inBlock == length) {
            if (written < capacity) powers[written++] = sum / double(length);
            sum = 0;
            inBlock = 0;
        }
    }
    return written;
}

bool measureLoudness(const float* samples, u64 frames, double rate, LoudnessReport* out, Allocator* alloc) {
    out->integrated = out->shortTermMax = out->truePeak = out->samplePeak = kMinusInfinity;
    out->clipped = 0;
    buildKernel();
    u64 capacity = 2;
    if (validRate(rate)) {
        double blocks = double(frames) / (0.1 * rate);
        capacity = u64(blocks) + 2;
    }
    auto* powers = static_cast<double*>(allocBytes(alloc, capacity * sizeof(double), 8));
    if (!powers) return false;

    u64 h = loudnessSubBlocks(samples, frames, rate, 0, frames, powers, capacity);
    if (h >= 4) {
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
    freeBytes(alloc, powers, capacity * sizeof(double));

    // The true peak starts from the largest sample of either channel, so
    // that the interpolation skips every chunk that cannot pass it.
    double samplePeak = 0, truePeak = 0;
    for (u64 i = 0; i < 2 * frames; ++i) {
        double v = std::fabs(double(samples[i]));
        if (v > truePeak) truePeak = v;
    }
    for (u32 channel = 0; channel < 2; ++channel) channelPeaks(samples, frames, channel, &samplePeak, &truePeak, &out->clipped);
    out->samplePeak = decibels(samplePeak);
    out->truePeak = decibels(truePeak);
    return true;
}

void octaveBands(const float* samples, u64 frames, double rate, double out[kOctaveBandCount]) {
    for (u32 b = 0; b < kOctaveBandCount; ++b) out[b] = kMinusInfinity;
    if (frames == 0 || !validRate(rate)) return;
    // Every band in one pass over the audio: two equal band-pass sections
    // in cascade (Section's arithmetic, b1 = 0 kept), each band's squares
    // summed in frame order. The bands sit side by side in arrays so that
    // one frame's ten run together; a band past the rate's reach has zero
    // coefficients and is not read.
    double b0[kOctaveBandCount] = {}, b2[kOctaveBandCount] = {}, a1[kOctaveBandCount] = {}, a2[kOctaveBandCount] = {};
    double u1[kOctaveBandCount] = {}, u2[kOctaveBandCount] = {}, v1[kOctaveBandCount] = {}, v2[kOctaveBandCount] = {};
    double sums[kOctaveBandCount] = {};
    u32 bands = 0;
    for (u32 b = 0; b < kOctaveBandCount; ++b) {
        double centre = kOctaveBandCentres[b];
        if (centre >= 0.45 * rate) break;
        double w0 = 2 * kPi * centre / rate;
        double alpha = plainSine(w0) / 2.82842712;
        b0[b] = alpha / (1 + alpha);
        b2[b] = -alpha / (1 + alpha);
        a1[b] = -2 * plainCosine(w0) / (1 + alpha);
        a2[b] = (1 - alpha) / (1 + alpha);
        bands = b + 1;
    }
    for (u64 i = 0; i < frames; ++i) {
        double x = (double(samples[2 * i]) + double(samples[2 * i + 1])) * 0.5;
        for (u32 b = 0; b < kOctaveBandCount; ++b) {
            double y = b0[b] * x + u1[b];
            u1[b] = 0 * x - a1[b] * y + u2[b];
            u2[b] = b2[b] * x - a2[b] * y;
            double z = b0[b] * y + v1[b];
            v1[b] = 0 * y - a1[b] * z + v2[b];
            v2[b] = b2[b] * y - a2[b] * z;
            sums[b] += z * z;
        }
    }
    for (u32 b = 0; b < bands; ++b) out[b] = sums[b] > 0 ? 10 * plainLog10(sums[b] / double(frames)) : kMinusInfinity;
}

}  // namespace vx
