// Borrowing from a reference at its largest: 64 bars of harmony and 64 of
// melody taken from a dense Guitar Pro file (the shared corpus's canon.gp5, or
// a generated MIDI file of 64 busy bars where the corpus is absent) into a
// write_part and a compose_song call, each moved to another key. Each call
// reopens the reference, reads its key, line and harmony and writes the
// rewritten call. No outside tool does this job, so the figures stand alone as
// a regression figure. Run by hand: bench_borrow.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/references/Expand.h"
#include "core/agent/references/References.h"
#include "core/base/Files.h"
#include "core/model/Document.h"
#include "tests/support/SmfWriter.h"

namespace {

using namespace vx;

// 64 bars of sixteenth notes over whole-bar triads, when the corpus is absent.
std::string busyTune() {
    std::vector<test::SmfEvent> events;
    for (unsigned bar = 0; bar < 64; ++bar) {
        unsigned start = bar * 1920;
        int root = 48 + int(bar * 5 % 12);
        for (int step : {0, 4, 7}) {
            events.push_back({start, 1, std::string{char(0x91), char(root + step), char(70)}});
            events.push_back({start + 1900, 0, std::string{char(0x81), char(root + step), char(0)}});
        }
        for (unsigned i = 0; i < 16; ++i) {
            char pitch = char(72 + int((bar + i * 3) % 14));
            events.push_back({start + i * 120, 1, std::string{char(0x90), pitch, char(100)}});
            events.push_back({start + i * 120 + 110, 0, std::string{char(0x80), pitch, char(0)}});
        }
    }
    return test::smfFormat0(events, 480);
}

struct Song {
    Document doc{};
    ProjectExtras extras{};
    AgentSong agent{};
    const char* source = "generated MIDI";
    Song() {
        doc.init(nullptr);
        extras.init(nullptr);
        agent.init(&doc, nullptr, nullptr, &extras);
        Array<u8> bytes;
        bytes.init(nullptr);
        std::string name = "../shared/testdata/scores/guitarpro5/canon.gp5";
        std::string fallback;
        char error[600];
        if (readFileAtMost(name.c_str(), 8u << 20, &bytes)) {
            source = "canon.gp5";
        } else {
            fallback = busyTune();
            name = "busy.mid";
            bytes.append(reinterpret_cast<const u8*>(fallback.data()), u32(fallback.size()));
        }
        if (!referenceAdd(&extras, name.c_str(), bytes.items, bytes.count, kHearAuto, 0, 0, 0, 1, nullptr, error,
                          sizeof error, nullptr))
            std::fprintf(stderr, "bench_borrow: the reference was not kept: %s\n", error);
        bytes.release();
    }
    ~Song() {
        agent.destroy();
        extras.destroy();
        doc.destroy();
    }
};

void expand(benchmark::State& state, const char* tool, const char* args) {
    static Song song;
    state.SetLabel(song.source);
    Array<char> out, note;
    out.init(nullptr);
    note.init(nullptr);
    char error[1600];
    for (auto _ : state) {
        if (!referenceExpand(song.agent, tool, args, &out, &note, error, sizeof error)) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(out.items);
    }
    state.counters["bytes"] = double(out.count);
    out.release();
    note.release();
}

void HarmonyIntoWritePart(benchmark::State& state) {
    expand(state, "write_part", "{\"from_reference\":{\"what\":\"harmony\",\"bars\":\"1-64\",\"to_key\":\"Eb\"}}");
}
void MelodyIntoWritePart(benchmark::State& state) {
    expand(state, "write_part", "{\"from_reference\":{\"what\":\"melody\",\"bars\":\"1-64\",\"to_key\":\"Eb\"}}");
}
void BothIntoComposeSong(benchmark::State& state) {
    expand(state, "compose_song",
           "{\"recipe\":\"funk\",\"key\":\"Em\",\"from_reference\":{\"bars\":\"1-64\",\"transpose\":true}}");
}

BENCHMARK(HarmonyIntoWritePart)->Unit(benchmark::kMillisecond);
BENCHMARK(MelodyIntoWritePart)->Unit(benchmark::kMillisecond);
BENCHMARK(BothIntoComposeSong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
