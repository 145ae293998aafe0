// The drum synth with all 48 voices sounding: nanoseconds per frame at
// 512-frame blocks, 44.1 and 48 kHz, acoustic and both machine programs, and
// the same as a share of real time (printed at the end, from the CPU time, which
// a shared machine disturbs less than the wall clock). Each block starts one
// new hit, cycling through every sounding technique with a long decay, so the
// pool stays full of a mix of recipes and one voice is stolen per block.
// Run by hand: bench_drumsynth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/instruments/DrumSynth.h"
#include "core/model/Drums.h"

namespace {

constexpr unsigned kBlock = 512;

struct Stroke {
    vx::u8 element, technique;
};

// Every technique that sounds (no chokes), in element order.
std::vector<Stroke> strokes() {
    std::vector<Stroke> out;
    for (vx::u32 e = 0; e < vx::kDrumElementCount; ++e) {
        const vx::DrumElement* def = vx::drumElementDef(e);
        for (vx::u32 t = 0; t < def->techniqueCount; ++t)
            if (def->techniques[t].kind != vx::kDrumKindChoke) out.push_back({vx::u8(e), vx::u8(t)});
    }
    return out;
}

std::map<std::pair<int, int>, double> gNsPerFrame;  // (rate, program) -> ns

void drums(benchmark::State& state) {
    double rate = double(state.range(0));
    vx::u8 program = vx::u8(state.range(1));
    vx::Instrument* in = vx::createDrumSynth(nullptr, rate, kBlock);
    in->setProgram(in->object, 0, program);
    vx::DrumMix mix = vx::defaultDrumMix();
    mix.decay = 127;  // four times the length: no voice ends before it is stolen
    for (vx::u8 lane = 0; lane < 16; ++lane) in->setElementMix(in->object, 0, lane, mix);
    std::vector<Stroke> all = strokes();
    std::vector<float> block(2 * kBlock);
    size_t next = 0;
    auto hit = [&] {
        const Stroke& s = all[next++ % all.size()];
        vx::NoteStart note{};
        note.key = 60;
        note.velocity = 100;
        note.string = vx::u8(next % 16);
        note.element = s.element;
        note.technique = s.technique;
        in->start(in->object, note);
    };
    for (int i = 0; i < 96; ++i) {  // fill the pool
        hit();
        in->render(in->object, block.data(), kBlock);
    }
    for (auto _ : state) {
        hit();
        in->render(in->object, block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    in->destroy(in->object);
}

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            int rate = 0, program = 0;
            if (std::sscanf(name.c_str(), "drums/%d/%d", &rate, &program) == 2)
                gNsPerFrame[{rate, program}] = run.GetAdjustedCPUTime() / kBlock;  // ns units
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(drums)->ArgsProduct({{44100, 48000}, {0, 25, 24}})->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n48 voices, %u-frame blocks (program 0 acoustic, 25 \"808 Kit\", 24 \"909 Kit\"):\n", kBlock);
    for (const auto& [key, ns] : gNsPerFrame)
        std::printf("  %5d Hz, program %2d: %7.1f ns per frame = %5.2f%% of real time\n", key.first, key.second, ns,
                    ns * key.first * 1e-9 * 100.0);
    benchmark::Shutdown();
    return 0;
}
