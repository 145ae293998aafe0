// Arranging a long song by its sections: swap_sections of two 16-bar sections
// (the third and the tenth) of a 200-bar song of 16 guitar tracks (a clip a
// bar, four notes a clip), sections every 16 bars. Each run swaps the two
// back again, so every run works on the same song; the history is cleared
// between runs. No outside tool arranges songs this way, so there is no
// yardstick beside it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchSongs.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

constexpr u32 kBars = 200;
constexpr u32 kTracks = 16;
constexpr u32 kSectionBars = 16;

void BM_SwapSections(benchmark::State& state) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    AliasTable aliases{};
    aliases.init(nullptr);
    bench::addQuarterNoteBars(editor, kTracks, kBars, [](u32, u32, u32, Handle) {});
    for (u32 bar = 0, n = 1; bar < kBars; bar += kSectionBars, ++n)
        addMarker(editor, bar * bench::kBarTicks, ("Part " + std::to_string(n)).c_str(), 0, nullptr);
    editor.history.clear();

    const std::string json = R"([{"op":"swap_sections","a":"Part 3","b":"Part 10"}])";
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* ops = jsonParse(json.data(), json.size(), &arena);
    Array<char> text;
    text.init(nullptr);
    for (auto _ : state) {
        OpsReport report;
        report.init(nullptr);
        text.clear();
        applyOps(editor, aliases, ops, report, text);
        if (report.applied != 1) state.SkipWithError("the swap was refused");
        report.destroy();
        state.PauseTiming();
        editor.history.clear();
        state.ResumeTiming();
    }
    state.counters["clips"] = double(doc.instances.count);
    text.release();
    arena.destroy();
    aliases.destroy();
    editor.destroy();
    doc.destroy();
}
BENCHMARK(BM_SwapSections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
