// The edit tool on a long song: 200 bars on 8 guitar tracks (a clip a bar,
// four notes a clip). Each edit clones the whole song through its image and
// runs its ops on the clone; chaining an edit onto the turn's proposal re-runs
// every earlier op of the turn, so a turn of n edits costs about n^2/2 op runs
// and n clones (the curve over 1, 5, 10 and 20 edits shows it).
//   BM_ApplyEdit: one apply-mode edit (5 velocity changes), accepted as one
//     undo step, then undone.
//   BM_ProposeEdit: one proposing edit, its proposal dropped afterwards.
//   BM_ChainedTurn/n: a turn of n proposing edits joined into one proposal.
#include <benchmark/benchmark.h>

#include <string>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "bench/BenchSongs.h"

namespace {

using namespace vx;

constexpr u32 kBars = 200;
constexpr u32 kTracks = 8;

struct LongSong {
    Document doc{};
    Editor editor{};
    AgentSong song{};
    LongSong() {
        doc.init(nullptr);
        editor.init(&doc);
        song.init(&doc, &editor, nullptr, nullptr);
        song.save = nullptr;  // no version history in a benchmark
        bench::addQuarterNoteBars(editor, kTracks, kBars, [&](u32 t, u32 bar, u32 n, Handle h) {
            (void)t;
            if (n == 0 && bar % 10 == 0) song.aliases.aliasOf(h);
        });
        editor.history.clear();
    }
    ~LongSong() {
        song.destroy();
        editor.destroy();
        doc.destroy();
    }
    // Drops every proposal, so each iteration starts alike.
    void forget() {
        for (Proposal* p : song.proposals) agentFreeProposal(song, p);
        song.proposals.clear();
        song.nextProposal = 1;
        song.shown = 0;
    }
};

std::string edit(const char* mode, u32 first, u32 count, int velocity) {
    std::string json = std::string("{\"title\":\"Softer\",\"mode\":\"") + mode + "\",\"ops\":[";
    for (u32 i = 0; i < count; ++i)
        json += (i ? "," : "") + std::string("{\"op\":\"set\",\"notes\":[\"#") + std::to_string(first + i) +
                "\"],\"velocity\":" + std::to_string(velocity) + "}";
    return json + "]}";
}

void BM_ApplyEdit(benchmark::State& state) {
    LongSong s;
    std::string input = edit("apply", 1, 5, 60);
    for (auto _ : state) {
        s.song.turn = agentNewTurn(s.song);
        AgentToolOutcome out = runAgentTool(s.song, "edit", input.c_str());
        if (!out.applied) state.SkipWithError("not applied");
        state.PauseTiming();
        s.editor.undo();
        s.editor.history.clear();
        s.forget();
        state.ResumeTiming();
    }
}

void BM_ProposeEdit(benchmark::State& state) {
    LongSong s;
    std::string input = edit("propose", 1, 5, 60);
    for (auto _ : state) {
        s.song.turn = agentNewTurn(s.song);
        AgentToolOutcome out = runAgentTool(s.song, "edit", input.c_str());
        if (!out.proposal) state.SkipWithError("no proposal");
        state.PauseTiming();
        s.forget();
        state.ResumeTiming();
    }
}

void BM_ChainedTurn(benchmark::State& state) {
    LongSong s;
    u32 edits = u32(state.range(0));
    std::string inputs[20];
    for (u32 i = 0; i < edits; ++i) inputs[i] = edit("propose", i + 1, 1, 40 + int(i));
    for (auto _ : state) {
        s.song.turn = agentNewTurn(s.song);
        for (u32 i = 0; i < edits; ++i) runAgentTool(s.song, "edit", inputs[i].c_str());
        state.PauseTiming();
        if (s.song.proposals.count != 1) state.SkipWithError("not one proposal");
        s.forget();
        state.ResumeTiming();
    }
    state.counters["edits"] = edits;
}

}  // namespace

BENCHMARK(BM_ApplyEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProposeEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainedTurn)->Arg(1)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
