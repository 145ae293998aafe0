// The synthesizer at full load: 64 voices (four held notes on each of the 16
// channels) at seven unison voices, rendered 512 frames a call at 44.1 and
// 48 kHz, for each engine (the chip and the bell play one oscillator or their
// partials whatever the unison setting). Reported in nanoseconds per frame and
// as a percentage of real time (100 % = one core fully busy). No outside
// synthesizer does the same job, so there is no yardstick beside it. Run by
// hand: bench_synthesizer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/audio/instruments/Synthesizer.h"
#include "core/model/Processors.h"

namespace {

constexpr unsigned kBlock = 512;
const char* const kEngineNames[] = {"Analog", "Chip", "Bell"};

void setParam(vx::Instrument* in, vx::u8 channel, const char* name, float value) {
    in->setChannelParam(in->object, channel, vx::u32(vx::processorParamIndex(vx::kProcessorSource, name)), value);
}

void fullLoad(benchmark::State& state) {
    int engine = int(state.range(0));
    double rate = double(state.range(1));
    state.SetLabel(kEngineNames[engine]);
    vx::Instrument* in = vx::createSynthesizer(nullptr, rate, kBlock, 64);
    for (vx::u8 c = 0; c < 16; ++c) {
        setParam(in, c, "engine", float(engine));
        setParam(in, c, "unison", 6);
        setParam(in, c, "osc2level", 50);  // both oscillators of every unison voice run
        setParam(in, c, "asustain", 100);
        setParam(in, c, "bellkind", 1);    // the longest-ringing bell
        setParam(in, c, "bellring", 400);
        for (int k = 0; k < 4; ++k) {
            vx::NoteStart note{};
            note.channel = c;
            note.key = vx::u8(36 + 3 * c + 7 * k);
            note.velocity = 100;
            note.string = 255;
            in->start(in->object, note);
        }
    }
    float out[2 * kBlock];
    for (auto _ : state) {
        in->render(in->object, out, kBlock);
        benchmark::DoNotOptimize(out);
    }
    float values[9];
    int sounding = 0;
    for (vx::u8 c = 0; c < 16; ++c) sounding += in->liveVoice(in->object, c, values);
    if (sounding != 16) state.SkipWithError("voices died away during the run");
    in->destroy(in->object);
}

struct Row {
    std::string label;
    double rate;
    double nsPerFrame;
};
std::vector<Row> gRows;

// Keeps each run's time per call for the closing table.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            size_t slash = name.rfind('/');
            double rate = std::atof(name.substr(slash + 1).c_str());
            double nsPerCall = run.GetAdjustedCPUTime();  // in the benchmark's unit, microseconds
            gRows.push_back({run.report_label, rate, nsPerCall * 1e3 / kBlock});
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(fullLoad)->ArgsProduct({{0, 1, 2}, {44100, 48000}})->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n64 voices, unison 7, 512-frame calls (CPU time):\n");
    for (const Row& row : gRows)
        std::printf("  %-6s %6.0f Hz: %7.0f ns per frame = %5.1f %% of real time\n", row.label.c_str(), row.rate,
                    row.nsPerFrame, row.nsPerFrame * row.rate / 1e7);
    benchmark::Shutdown();
    return 0;
}
