#include "core/analysis/Resample.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace vx {

namespace {

// The windowed sinc at 256 points a zero crossing over 16 zero crossings (a
// Blackman window), with two points past the end so that interpolation between
// neighbours never reads outside it.
constexpr u32 kSincPoints = 4098;
constexpr double kPointsPerCrossing = 256.0;
constexpr double kCrossings = 16.0;
// Cutoff as a fraction of the lower rate's Nyquist frequency: a little below
// it, so the transition band lies under the Nyquist frequency.
constexpr double kCutoff = 0.97;

float gSinc[kSincPoints];
std::once_flag gSincMade;

void makeSinc() {
    const double pi = 3.14159265358979323846;
    for (u32 i = 0; i < kSincPoints; ++i) {
        double x = i / kPointsPerCrossing;
        double sinc = i == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
        double window =
            x < kCrossings ? 0.42 + 0.5 * std::cos(pi * x / kCrossings) + 0.08 * std::cos(2 * pi * x / kCrossings) : 0.0;
        gSinc[i] = float(sinc * window);
    }
}

// The kernel's weight at a distance r from its centre, in table points.
float weightAt(double r) {
    u64 t = u64(r);
    if (t > kSincPoints - 3) return 0;
    float frac = float(r - double(t));
    return gSinc[t] + (gSinc[t + 1] - gSinc[t]) * frac;
}

// A source frame's weight depends only on k − x, the distance from the output
// frame's position x: for one fraction of x, only on k's offset from floor(x),
// and k − x comes out to the same bits whatever the whole part of x. Where
// the step is a whole number, a half or a quarter, x's fraction repeats every
// one, two or four output frames (44,100 to 22,050 or 11,025 Hz, 11,025 to
// 22,050 Hz), so each fraction's weights are worked out once. Other steps
// find no repeat and weigh every frame as they go.
constexpr u32 kMostPhases = 4;
constexpr u32 kMostTaps = 160;

struct Phase {
    double fraction;
    i64 from;  // offsets from floor(x) of the first and last frame weighed
    i64 to;
    float weights[kMostTaps];
};

}  // namespace

u64 resampledFrames(u64 frames, double fromRate, double toRate) {
    if (!(fromRate > 0)) return 0;
    double n = std::floor(double(frames) * toRate / fromRate + 0.5);
    return n > 0 ? u64(n) : 0;
}

bool resampleStereo(const float* src, u64 frames, double fromRate, float* dst, double toRate,
                    const std::atomic<u32>* stop) {
    std::call_once(gSincMade, makeSinc);
    u64 n = resampledFrames(frames, fromRate, toRate);
    if (std::fabs(fromRate - toRate) < 1e-9) {
        if (n) std::memcpy(dst, src, sizeof(float) * 2 * n);
        return true;
    }
    double h = toRate < fromRate ? (toRate / fromRate) * kCutoff : kCutoff;
    double halfWidth = kCrossings / h;
    double step = fromRate / toRate;
    double scale = h * kPointsPerCrossing;
    i64 lastFrame = i64(frames) - 1;
    Phase phases[kMostPhases];
    u32 phaseCount = 0;
    for (u64 j = 0; j < n; ++j) {
        if (stop && (j & 0xFFFF) == 0 && stop->load(std::memory_order_relaxed) != 0) return false;
        double x = double(j) * step;
        double loEdge = std::ceil(x - halfWidth);
        double hiEdge = std::floor(x + halfWidth);
        i64 lo = loEdge > 0 ? i64(loEdge) : 0;
        i64 hi = hiEdge < double(lastFrame) ? i64(hiEdge) : lastFrame;
        double whole = std::floor(x);
        double fraction = x - whole;
        i64 from = i64(loEdge - whole), to = i64(hiEdge - whole);
        const Phase* phase = nullptr;
        for (u32 q = 0; q < phaseCount && !phase; ++q)
            if (phases[q].fraction == fraction && phases[q].from == from && phases[q].to == to) phase = &phases[q];
        if (!phase && phaseCount < kMostPhases && to >= from && u64(to - from) < kMostTaps) {
            Phase& made = phases[phaseCount++];
            made.fraction = fraction;
            made.from = from;
            made.to = to;
            for (i64 o = from; o <= to; ++o)
                made.weights[o - from] = weightAt(std::fabs(double(i64(whole) + o) - x) * scale);
            phase = &made;
        }
        double left = 0, right = 0, weights = 0;
        if (phase && lo <= hi) {
            const float* w = phase->weights + (lo - (i64(whole) + from));
            const float* s = src + 2 * lo;
            for (u64 c = u64(hi - lo) + 1; c > 0; --c, ++w, s += 2) {
                left += double(*w) * s[0];
                right += double(*w) * s[1];
                weights += *w;
            }
        } else if (!phase) {
            for (i64 k = lo; k <= hi; ++k) {
                float weight = weightAt(std::fabs(double(k) - x) * scale);
                left += double(weight) * src[2 * k];
                right += double(weight) * src[2 * k + 1];
                weights += weight;
            }
        }
        if (weights > 0) {
            dst[2 * j] = float(left / weights);
            dst[2 * j + 1] = float(right / weights);
        } else {
            dst[2 * j] = 0;
            dst[2 * j + 1] = 0;
        }
    }
    return true;
}

}  // namespace vx
