// The amp simulator alone (a small main; nothing here is a test): presets
// from clean to high gain and a miked cabinet, 20 s of plucked-string-like
// input at 44.1 kHz in 512-frame blocks with subnormals flushed (as the
// engine runs every processor), as one lane (a mono guitar, as the engine
// feeds it), two equal lanes and two different lanes. Figures are
// nanoseconds per frame and the realtime factor on one core, from the process
// CPU time, best of three. No tool among the yardsticks simulates an amp; the
// nearest, sox's one-waveshaper `overdrive`, stands beside our drive effect in
// bench_effects. Run by hand: bench_amp.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/audio/FlushToZero.h"
#include "core/audio/effects/Amp.h"
#include "core/model/AmpPresets.h"

namespace {

using namespace vx;

constexpr u32 kBlock = 512;
constexpr double kRate = 44100;
constexpr double kSeconds = 20;

// The process's CPU seconds (std::clock counts processor time).
double cpuNow() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Notes every quarter second: decaying partials of a string with a little
// pick noise, and a rest of a second every eight (short of the amp's stop).
std::vector<f32> plucks(u32 seed) {
    std::vector<f32> x(size_t(kSeconds * kRate));
    double hz = 110, age = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double t = double(i) / kRate;
        if (i % size_t(kRate / 4) == 0) {
            seed = seed * 1664525u + 1013904223u;
            hz = 82.4 * std::pow(2.0, double(seed >> 28) / 12.0 * 2);
            age = 0;
        }
        age += 1 / kRate;
        seed = seed * 1664525u + 1013904223u;
        double noise = (double(seed >> 8) / 8388608.0 - 1.0) * 0.003;
        double v = 0;
        for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * hz * h * t) * std::exp(-age * 3 * h) / h;
        x[i] = std::fmod(t, 8.0) > 7.0 ? 0.0f : f32(0.3 * v + noise);
    }
    return x;
}

// CPU seconds for the whole input, best of three fresh amps.
double seconds(const f32* params, u32 lanes, const std::vector<f32>& left, const std::vector<f32>& right) {
    double best = 1e30;
    std::vector<f32> l(kBlock), r(kBlock);
    for (int pass = 0; pass < 3; ++pass) {
        ProcessorNode* node = createAmp(nullptr, kRate, params);
        if (!node) return 0;
        double start = cpuNow();
        for (size_t at = 0; at + kBlock <= left.size(); at += kBlock) {
            std::memcpy(l.data(), left.data() + at, kBlock * sizeof(f32));
            std::memcpy(r.data(), right.data() + at, kBlock * sizeof(f32));
            f32* io[2] = {l.data(), r.data()};
            node->process(node->self, io, lanes, kBlock);
        }
        best = std::fmin(best, cpuNow() - start);
        node->destroy(node->self);
    }
    return best;
}

}  // namespace

int main() {
    // Subnormals flushed, as the engine runs every processor.
    FlushToZero flush;
    std::vector<f32> left = plucks(1), right = plucks(2);
    double frames = double(left.size());
    // The first two and Hi-Gain Rhythm are what a MIDI import puts on guitar
    // programs.
    const char* presets[] = {"Clean",      "Jazz",  "Crunch",    "Hi-Gain Rhythm",
                             "Blues Lead", "Metal", "Metalcore", "Crunch, Miked"};
    std::printf("%-14s %22s %22s %22s\n", "amp preset", "one lane ns/f (x rt)", "equal lanes ns/f (x rt)",
                "two lanes ns/f (x rt)");
    for (const char* name : presets) {
        i32 index = ampPresetIndex(name);
        if (index < 0) continue;
        const f32* params = ampPreset(u32(index)).values;
        double one = seconds(params, 1, left, left), equal = seconds(params, 2, left, left),
               two = seconds(params, 2, left, right);
        std::printf("%-14s %12.1f (%6.0fx) %13.1f (%6.0fx) %13.1f (%6.0fx)\n", name, one * 1e9 / frames,
                    kSeconds / one, equal * 1e9 / frames, kSeconds / equal, two * 1e9 / frames, kSeconds / two);
    }
    return 0;
}
