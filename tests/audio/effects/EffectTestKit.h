// What the built-in effects' tests share: making one processor of a type with
// some parameters changed from their catalogue defaults, running it over whole
// signals in 512-frame blocks, and reading a sine's amplitude back.
#pragma once

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/audio/effects/Effects.h"
#include "core/audio/engine/PatchGraph.h"
#include "core/model/Rows.h"
#include "core/model/Processors.h"
#include "tests/support/TestSupport.h"

namespace vx::test {

inline constexpr double kPi = 3.14159265358979323846;

// The catalogue defaults of `type` with the given (index, value) pairs.
inline std::vector<f32> paramsOf(u32 type, std::initializer_list<std::pair<u32, f32>> changes = {}) {
    const ProcessorInfo* info = processorInfo(type);
    std::vector<f32> p(kNodeParamCount, 0.0f);
    for (u32 i = 0; i < info->paramCount; ++i) p[i] = info->params[i].defaultValue;
    for (auto [index, value] : changes) p[index] = value;
    return p;
}

// A processor made through the engine's maker table, destroyed with the object.
struct Effect {
    ProcessorNode* node = nullptr;
    Effect(u32 type, double rate, std::initializer_list<std::pair<u32, f32>> changes = {}) {
        PatchNode n{};
        initNode(&n, u8(type));
        std::vector<f32> p = paramsOf(type, changes);
        for (u32 i = 0; i < kNodeParamCount; ++i) n.params[i] = p[i];
        node = createProcessor(nullptr, rate, n);
    }
    ~Effect() {
        if (node) node->destroy(node->self);
    }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    void set(u32 index, f32 value) { node->setParam(node->self, index, value); }
    // Runs `left` (and `right` when not null) in 512-frame blocks, in place.
    void run(std::vector<f32>& left, std::vector<f32>* right = nullptr, u32 block = 512) {
        for (size_t at = 0; at < left.size(); at += block) {
            u32 frames = u32(left.size() - at < block ? left.size() - at : block);
            f32* io[2] = {left.data() + at, right ? right->data() + at : nullptr};
            node->process(node->self, io, right ? 2 : 1, frames);
        }
    }
};

inline std::vector<f32> sine(double hz, double rate, size_t frames, double amplitude = 1.0) {
    std::vector<f32> s(frames);
    for (size_t i = 0; i < frames; ++i) s[i] = f32(amplitude * std::sin(2.0 * kPi * hz * double(i) / rate));
    return s;
}

inline std::vector<f32> impulse(size_t frames, f32 value = 1.0f) {
    std::vector<f32> s(frames, 0.0f);
    s[0] = value;
    return s;
}

// Full-scale white noise from a fixed seed.
inline std::vector<f32> noise(size_t frames, u32 seed = 12345) {
    std::vector<f32> s(frames);
    for (f32& x : s) {
        seed = seed * 1664525u + 1013904223u;
        x = f32(seed >> 8) / 8388608.0f - 1.0f;
    }
    return s;
}

// The amplitude of the `hz` component of x[from, from + count).
inline double amplitudeAt(const std::vector<f32>& x, double hz, double rate, size_t from, size_t count) {
    double a = 0, b = 0;
    for (size_t i = from; i < from + count; ++i) {
        double w = 2.0 * kPi * hz * double(i) / rate;
        a += x[i] * std::sin(w);
        b += x[i] * std::cos(w);
    }
    return 2.0 * std::sqrt(a * a + b * b) / double(count);
}

inline double peakOf(const std::vector<f32>& x, size_t from = 0, size_t to = size_t(-1)) {
    double peak = 0;
    for (size_t i = from; i < x.size() && i < to; ++i) peak = std::fmax(peak, std::fabs(double(x[i])));
    return peak;
}

inline double db(double amplitude) { return 20.0 * std::log10(amplitude + 1e-30); }

// The magnitude at `hz` of a cookbook section from the design formulas,
// computed here in double as the reference the filters are checked against.
struct Section {
    double b0, b1, b2, a0, a1, a2;
    double magnitude(double hz, double rate) const {
        double w = 2.0 * kPi * hz / rate;
        double nr = b0 + b1 * std::cos(w) + b2 * std::cos(2 * w), ni = -b1 * std::sin(w) - b2 * std::sin(2 * w);
        double dr = a0 + a1 * std::cos(w) + a2 * std::cos(2 * w), di = -a1 * std::sin(w) - a2 * std::sin(2 * w);
        return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }
};

inline Section lowPassDesign(double hz, double rate, double d) {
    double w = 2 * kPi * hz / rate, c = std::cos(w), alpha = std::sin(w) / d;
    return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}
inline Section highPassDesign(double hz, double rate, double d) {
    double w = 2 * kPi * hz / rate, c = std::cos(w), alpha = std::sin(w) / d;
    return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}
inline Section peakingDesign(double hz, double rate, double d, double gainDb) {
    double w = 2 * kPi * hz / rate, c = std::cos(w), alpha = std::sin(w) / d, A = std::pow(10.0, gainDb / 40);
    return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
}
inline Section shelfDesign(double hz, double gainDb, double rate, bool high) {
    double w = 2 * kPi * hz / rate, c = std::cos(w), s = std::sin(w), A = std::pow(10.0, gainDb / 40);
    double alpha = s / 2 * std::sqrt(2.0), beta = 2 * std::sqrt(A) * alpha;
    if (!high)
        return {A * ((A + 1) - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - beta),
                (A + 1) + (A - 1) * c + beta, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - beta};
    return {A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - beta),
            (A + 1) - (A - 1) * c + beta, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta};
}

// The time for the energy of `x` (from `from`) to fall by 60 dB, from a line
// fitted to its 20 ms window energies between -5 and -35 dB below the first
// window's.
inline double rt60(const std::vector<f32>& left, const std::vector<f32>& right, double rate, size_t from) {
    size_t window = size_t(0.02 * rate);
    std::vector<double> levels;
    for (size_t at = from; at + window <= left.size(); at += window) {
        double e = 0;
        for (size_t i = at; i < at + window; ++i) e += double(left[i]) * left[i] + double(right[i]) * right[i];
        levels.push_back(10 * std::log10(e + 1e-300));
    }
    // Schroeder backward integration smooths the fit.
    std::vector<double> energy(levels.size());
    double sum = 0;
    for (size_t i = levels.size(); i-- > 0;) {
        sum += std::pow(10.0, levels[i] / 10);
        energy[i] = 10 * std::log10(sum);
    }
    double top = energy[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = 0; i < energy.size(); ++i) {
        double rel = energy[i] - top;
        if (rel > -5 || rel < -35) continue;
        double t = double(i) * window / rate;
        sx += t;
        sy += rel;
        sxx += t * t;
        sxy += t * rel;
        ++n;
    }
    double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

}  // namespace vx::test
