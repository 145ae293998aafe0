// The plucked-string guitar: nanoseconds per stereo frame rendering blocks of
// 512 frames at 44.1 and 48 kHz with 6, 24 and 64 sounding voices, plain
// (one take per note, spread over tracks, strings and channels) and as quad
// takes (a quarter as many notes, rounded up, on doubled, quad-tracked
// channels; the table shows the voices that sounded), each also
// as a share of real time. Every note is struck again every 64 blocks so the
// voice count holds. No outside program renders this model, so there is no
// yardstick column. Run by hand: bench_guitarsynth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/instruments/GuitarSynth.h"

namespace {

constexpr unsigned kBlock = 512;

vx::NoteStart noteFor(unsigned i, unsigned notesPerChannel) {
    vx::NoteStart n;
    std::memset(&n, 0, sizeof n);
    n.channel = vx::u8((i / notesPerChannel) % 16);
    n.track = vx::u8(i / 6);
    n.string = vx::u8(i % 6);
    n.key = vx::u8(40 + 5 * (i % 6) + (i / 6) % 5);
    n.velocity = vx::u8(70 + (i * 7) % 50);
    n.length = 1;
    return n;
}

void guitar(benchmark::State& state) {
    double rate = double(state.range(0));
    unsigned voices = unsigned(state.range(1));
    bool quad = state.range(2) != 0;
    vx::Instrument* g = vx::createGuitarSynth(nullptr, rate, kBlock);
    unsigned notes = quad ? (voices + 3) / 4 : voices;  // quad: 6 asks for 8
    unsigned perChannel = quad ? 2 : 6;
    if (quad)
        for (vx::u8 ch = 0; ch < 16; ++ch) {
            g->setChannelDoubled(g->object, ch, true);
            g->setChannelParam(g->object, ch, 0, 4);
        }
    auto strike = [&] {
        for (unsigned i = 0; i < notes; ++i) {
            vx::NoteStart n = noteFor(i, perChannel);
            g->stop(g->object, n.channel, n.key, n.track, n.string);
            g->start(g->object, n);
        }
    };
    std::vector<float> out(2 * kBlock);
    unsigned block = 0;
    for (auto _ : state) {
        if (block++ % 64 == 0) strike();
        g->render(g->object, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    unsigned sounding = 0;
    for (unsigned i = 0; i < 64; ++i) {
        vx::GuitarVoiceView v;
        if (vx::guitarVoiceView(g, i, &v) && v.active) ++sounding;
    }
    state.counters["voices"] = sounding;
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    g->destroy(g->object);
}

// Prints ns per frame (processor time: the machine may be shared) and the
// share of real time of every run.
class Table : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            double nsPerFrame = run.cpu_accumulated_time * 1e9 / (double(run.iterations) * kBlock);
            unsigned rate = unsigned(std::atoi(name.substr(name.find('/') + 1).c_str()));
            double realtime = nsPerFrame * rate / 1e9 * 100;
            auto voices = run.counters.find("voices");
            rows.push_back({name, nsPerFrame, realtime, voices == run.counters.end() ? 0.0 : double(voices->second)});
        }
    }
    struct Row {
        std::string name;
        double nsPerFrame, realtimePercent, voices;
    };
    std::vector<Row> rows;
};

}  // namespace

// rate, voices, quad
BENCHMARK(guitar)
    ->ArgsProduct({{44100, 48000}, {6, 24, 64}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Table table;
    benchmark::RunSpecifiedBenchmarks(&table);
    std::printf("\nguitar, 512-frame blocks (args: rate/voices/quad):\n");
    for (const Table::Row& row : table.rows)
        std::printf("  %-22s %2.0f voices %8.1f ns/frame  %6.2f %% of real time\n", row.name.c_str(), row.voices,
                    row.nsPerFrame, row.realtimePercent);
    benchmark::Shutdown();
    return 0;
}
