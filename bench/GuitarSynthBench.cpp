// The plucked-string guitar: nanoseconds per stereo frame rendering blocks of
// 512 frames at 44.1 and 48 kHz with 6, 24 and 64 sounding voices, plain
// (one take per note, spread over tracks, strings and channels) and as quad
// takes (a quarter as many notes, rounded up, on doubled, quad-tracked
// channels; the table shows the voices that sounded), each also
// as a share of real time. Every note is struck again every 64 blocks so the
// voice count holds. No outside library renders this model; as a yardstick
// for what playing the same notes costs, FluidSynth plays them in the same run
// from a sampled guitar (FluidR3_GM, program 25, reverb and chorus off) and
// the ratio is printed (its voices are samples, so the ratio says what the
// physical model costs beside playback of recordings, not which is faster at
// the same work). Run by hand: bench_guitarsynth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/instruments/GuitarSynth.h"

#if KIVO_BENCH_FLUIDSYNTH
#include <fluidsynth.h>
#endif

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

#if KIVO_BENCH_FLUIDSYNTH
const char* kGuitarBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// The same notes (channel 9, the drums, skipped) through FluidSynth.
void fluidsynth(benchmark::State& state) {
    double rate = double(state.range(0));
    unsigned notes = unsigned(state.range(1));
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", rate);
    fluid_settings_setint(settings, "synth.polyphony", 256);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (fluid_synth_sfload(synth, kGuitarBank, 1) < 0) {
        state.SkipWithError("FluidR3_GM.sf2 is missing (fluid-soundfont-gm)");
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return;
    }
    for (int ch = 0; ch < 16; ++ch) fluid_synth_program_change(synth, ch, 25);
    // Sounds off a block before the notes come again (FluidSynth ends the
    // voices while it renders), so that release tails never pile up beyond
    // the notes.
    auto strike = [&] {
        for (unsigned i = 0; i < notes; ++i) {
            vx::NoteStart n = noteFor(i, 6);
            fluid_synth_noteon(synth, n.channel == 9 ? 15 : n.channel, n.key, n.velocity);
        }
    };
    std::vector<float> out(2 * kBlock);
    unsigned block = 0;
    for (auto _ : state) {
        unsigned phase = block++ % 64;
        if (phase == 63) fluid_synth_all_sounds_off(synth, -1);
        if (phase == 0) strike();
        fluid_synth_write_float(synth, int(kBlock), out.data(), 0, 2, out.data(), 1, 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voices"] = fluid_synth_get_active_voice_count(synth);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}
#endif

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
#if KIVO_BENCH_FLUIDSYNTH
// rate, notes
BENCHMARK(fluidsynth)->ArgsProduct({{44100, 48000}, {6, 24, 64}})->Unit(benchmark::kMicrosecond);
#endif

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Table table;
    benchmark::RunSpecifiedBenchmarks(&table);
    std::printf("\n512-frame blocks (args: rate/voices/quad; fluidsynth: rate/notes):\n");
    for (const Table::Row& row : table.rows)
        std::printf("  %-22s %3.0f voices %8.1f ns/frame  %6.2f %% of real time\n", row.name.c_str(), row.voices,
                    row.nsPerFrame, row.realtimePercent);
    // Ours beside FluidSynth playing the same notes (one take each).
    for (const Table::Row& ours : table.rows) {
        if (ours.name.rfind("guitar/", 0) != 0 || ours.name.back() != '0') continue;
        std::string theirs = "fluidsynth" + ours.name.substr(6, ours.name.size() - 8);
        for (const Table::Row& row : table.rows)
            if (row.name == theirs && row.nsPerFrame > 0)
                std::printf("  %-22s ours / FluidSynth = %.2fx\n", ours.name.c_str(), ours.nsPerFrame / row.nsPerFrame);
    }
#if !KIVO_BENCH_FLUIDSYNTH
    std::printf("  (libfluidsynth not found at build time: no yardstick column; scripts/deps --bench)\n");
#endif
    benchmark::Shutdown();
    return 0;
}
