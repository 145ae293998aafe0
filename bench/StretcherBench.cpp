// The time stretcher per 512-frame stereo output block at 44,100 Hz, at
// playback rates 0.5, 0.8, 1.25 and 2 and at +-12 semitones, beside Rubber
// Band's R2 engine (real-time mode, OptionEngineFaster, what its command
// line's --faster selects) on the same input in the same run; the ratio of
// the two times per case is printed at the end. Run by hand: bench_stretcher
// (Rubber Band comes with scripts/deps --bench).
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "core/audio/dsp/Stretcher.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

struct Case {
    const char* name;
    double rate;  // input frames per output frame
    double semitones;
};
const Case kCases[] = {{"rate 0.5", 0.5, 0},  {"rate 0.8", 0.8, 0}, {"rate 1.25", 1.25, 0},
                       {"rate 2", 2.0, 0},    {"+12 st", 1.0, 12},  {"-12 st", 1.0, -12}};
constexpr int kCaseCount = int(sizeof(kCases) / sizeof(kCases[0]));
std::map<int, double> gOurs, gTheirs;  // seconds per block

// Ten seconds of a stereo chord with a little noise, the same for both.
const std::vector<float>& source(int side) {
    static std::vector<float> sides[2];
    if (sides[0].empty()) {
        unsigned state = 12345;
        for (int c = 0; c < 2; ++c) sides[c].resize(size_t(kRate * 10));
        for (size_t i = 0; i < sides[0].size(); ++i) {
            double t = double(i) / kRate;
            state = state * 1664525u + 1013904223u;
            double noise = double(state >> 8) / 8388608.0 - 1.0;
            double chord = std::sin(2 * M_PI * 220 * t) + 0.6 * std::sin(2 * M_PI * 277.2 * t) +
                           0.5 * std::sin(2 * M_PI * 329.6 * t);
            sides[0][i] = float(0.25 * chord + 0.02 * noise);
            sides[1][i] = float(0.25 * chord - 0.02 * noise);
        }
    }
    return sides[side];
}

void ours(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const std::vector<float>& left = source(0);
    const std::vector<float>& right = source(1);
    vx::Stretcher* s = vx::createStretcher(kRate);
    vx::stretcherSetTranspose(s, c.semitones);
    size_t used = size_t(vx::stretcherStartLength(s, c.rate));
    vx::stretcherStart(s, left.data(), right.data(), int(used));
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    double want = double(used);
    for (auto _ : state) {
        want += kBlock * c.rate;
        size_t take = size_t(want) - used;
        if (size_t(want) > left.size()) {  // wrap around to the start
            want = double(take);
            used = 0;
        }
        vx::stretcherProcess(s, left.data() + used, right.data() + used, int(take), outLeft.data(), outRight.data(),
                             kBlock);
        used += take;
        benchmark::DoNotOptimize(outLeft.data());
    }
    vx::destroyStretcher(s);
}

void rubberband(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    using RB = RubberBand::RubberBandStretcher;
    RB rb(size_t(kRate), 2, RB::OptionProcessRealTime | RB::OptionEngineFaster, 1.0 / c.rate,
          std::pow(2.0, c.semitones / 12.0));
    const std::vector<float>& left = source(0);
    const std::vector<float>& right = source(1);
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    float* outs[2] = {outLeft.data(), outRight.data()};
    size_t used = 0;
    for (auto _ : state) {
        while (rb.available() < kBlock) {
            size_t take = rb.getSamplesRequired();
            if (take == 0) take = kBlock;
            if (used + take > left.size()) used = 0;
            const float* ins[2] = {left.data() + used, right.data() + used};
            rb.process(ins, take, false);
            used += take;
        }
        rb.retrieve(outs, kBlock);
        benchmark::DoNotOptimize(outLeft.data());
    }
}

// Records each run's time per iteration so the ratios can be printed.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            double seconds = run.GetAdjustedRealTime() * 1e-9;  // ns units below
            int index = std::atoi(name.substr(name.find('/') + 1).c_str());
            if (name.rfind("ours", 0) == 0) gOurs[index] = seconds;
            if (name.rfind("rubberband", 0) == 0) gTheirs[index] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(ours)->DenseRange(0, kCaseCount - 1)->Unit(benchmark::kNanosecond);
BENCHMARK(rubberband)->DenseRange(0, kCaseCount - 1)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n512-frame stereo block at 44,100 Hz, ours / Rubber Band R2 (--faster), below 1 is faster:\n");
    for (int i = 0; i < kCaseCount; ++i)
        if (gOurs.count(i) && gTheirs.count(i) && gTheirs[i] > 0)
            std::printf("  %-9s: %9.0f ns / %9.0f ns = %.2fx\n", kCases[i].name, gOurs[i] * 1e9, gTheirs[i] * 1e9,
                        gOurs[i] / gTheirs[i]);
    benchmark::Shutdown();
    return 0;
}
