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
    u32 width = count - maxLag;
    normalized[0] = 1;
    difference[0] = 0;
    double running = 0;
    for (u32 lag = 1; lag <= maxLag; ++lag) {
        double sum = 0;
        for (u32 j = 0; j < width; ++j) {
            double delta = double(samples[j]) - samples[j + lag];
            sum += delta * delta;
        }
        difference[lag] = float(sum);
        running += sum;
        normalized[lag] = running != 0 ? float(sum * lag / running) : 1.0f;
    }

    // The first dip under the threshold, followed to its bottom; else the
    // deepest dip when it is deep enough.
    u32 lag = maxLag;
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
