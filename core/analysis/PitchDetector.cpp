#include "core/analysis/PitchDetector.h"

#include <cmath>
#include <cstring>

namespace vx {

namespace {

// How deep a dip at a half or a third of the chosen period must be to be
// heard as the pitch.
constexpr float kSubharmonicDip = 0.25f;

}  // namespace

void PitchDetector::init(float minHzValue, float maxHzValue) {
    minHz = minHzValue;
    maxHz = maxHzValue;
    threshold = 0.15f;
    silence = 0.003f;
    std::memset(normalized, 0, sizeof normalized);
    std::memset(difference, 0, sizeof difference);
}

PitchEstimate PitchDetector::estimate(const float* samples, unsigned count, double rate) {
    PitchEstimate none = {0, 0, 0};
    if (!samples || count < 64 || !(rate > 0)) return none;
    double squares = 0;
    for (unsigned i = 0; i < count; ++i) squares += double(samples[i]) * samples[i];
    none.level = float(std::sqrt(squares / count));
    if (none.level < silence) return none;

    double longest = std::ceil(rate / minHz);
    u32 maxLag = count / 2;
    if (longest < maxLag) maxLag = u32(longest > 0 ? longest : 0);
    if (maxLag > kPitchMaxLag) maxLag = kPitchMaxLag;
    double shortest = std::floor(rate / maxHz);
    u32 minLag = shortest > 2 ? (shortest < kPitchMaxLag ? u32(shortest) : kPitchMaxLag) : 2;
    if (minLag + 2 >= maxLag) return none;

    // The difference function d and its cumulative-mean normalisation d′.
    // Eight lags are summed side by side: each sum still adds its terms in
    // the same order, so every figure is the one a lag at a time gives, but
    // the eight chains of additions overlap where one would wait on each
    // addition, and each later sample is read once and passed down a0..a7.
    u32 width = count - maxLag;
    normalized[0] = 1;
    difference[0] = 0;
    double running = 0;
    auto keep = [&](u32 lag, double sum) {
        difference[lag] = float(sum);
        running += sum;
        normalized[lag] = running != 0 ? float(sum * lag / running) : 1.0f;
    };
    u32 lag = 1;
    for (; lag + 7 <= maxLag; lag += 8) {
        const float* ahead = samples + lag;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
        double a0 = ahead[0], a1 = ahead[1], a2 = ahead[2], a3 = ahead[3], a4 = ahead[4], a5 = ahead[5], a6 = ahead[6];
        for (u32 j = 0; j < width; ++j) {
            double x = samples[j], a7 = ahead[j + 7];
            double d0 = x - a0, d1 = x - a1, d2 = x - a2, d3 = x - a3, d4 = x - a4, d5 = x - a5, d6 = x - a6,
                   d7 = x - a7;
            s0 += d0 * d0;
            s1 += d1 * d1;
            s2 += d2 * d2;
            s3 += d3 * d3;
            s4 += d4 * d4;
            s5 += d5 * d5;
            s6 += d6 * d6;
            s7 += d7 * d7;
            a0 = a1;
            a1 = a2;
            a2 = a3;
            a3 = a4;
            a4 = a5;
            a5 = a6;
            a6 = a7;
        }
        keep(lag, s0);
        keep(lag + 1, s1);
        keep(lag + 2, s2);
        keep(lag + 3, s3);
        keep(lag + 4, s4);
        keep(lag + 5, s5);
        keep(lag + 6, s6);
        keep(lag + 7, s7);
    }
    for (; lag <= maxLag; ++lag) {
        double sum = 0;
        for (u32 j = 0; j < width; ++j) {
            double delta = double(samples[j]) - samples[j + lag];
            sum += delta * delta;
        }
        keep(lag, sum);
    }

    // The first dip under the threshold, followed to its bottom; else the
    // deepest dip when it is deep enough.
    lag = maxLag;
    for (u32 t = minLag; t < maxLag; ++t) {
        if (normalized[t] < threshold) {
            lag = t;
            while (lag + 1 < maxLag && normalized[lag] > normalized[lag + 1]) ++lag;
            break;
        }
    }
    if (lag == maxLag) {
        lag = minLag;
        for (u32 t = minLag + 1; t < maxLag; ++t)
            if (normalized[t] < normalized[lag]) lag = t;
        if (normalized[lag] > 0.35f) return none;
    }

    // A period two or three times that of a dip nearly as deep is a
    // subharmonic: a tone whose even harmonics are weak (a clarinet's) repeats
    // almost as well at half its period, and the mixture of a note's release
    // with the next one's attack may repeat best at three of its periods. The
    // ear hears the shorter period. A tone that truly sounds the lower pitch
    // keeps its fundamental out of step at a half or a third of its period,
    // where d′ rises far above this.
    for (u32 parts = 3; parts >= 2; --parts) {
        u32 part = lag / parts;
        if (part < minLag + 2) continue;
        u32 best = part - 2;
        for (u32 t = part - 1; t <= part + 2 && t < maxLag; ++t)
            if (normalized[t] < normalized[best]) best = t;
        if (normalized[best] < kSubharmonicDip && normalized[best] <= normalized[best - 1] &&
            normalized[best] <= normalized[best + 1]) {
            lag = best;
            break;
        }
    }

    double refined = lag;
    if (lag >= 2 && lag + 1 <= maxLag) {
        double a = difference[lag - 1], b = difference[lag], c = difference[lag + 1];
        double den = a - 2 * b + c;
        if (den > 1e-12) {
            double shift = 0.5 * (a - c) / den;
            if (std::fabs(shift) < 1) refined = lag + shift;
        }
    }
    PitchEstimate found;
    found.hz = float(rate / refined);
    found.clarity = 1.0f - std::fmin(normalized[lag], 1.0f);
    found.level = none.level;
    return found;
}

float midiOfHz(float hz, float a4) { return hz > 0 ? 69.0f + 12.0f * std::log2(hz / a4) : 0.0f; }

}  // namespace vx
