// Note selection and the humanize op on large songs. A select object over a
// song of 100,000 notes (8 guitar tracks of 3,125 bars, a clip a bar, four
// quarter notes a clip) picks the notes on the beat above C4 (half of them), with
// the check for bars to make their own, as the shape ops run it: reported as
// notes looked at a second. Humanize runs through applyOps over 10,000 notes
// (one track of 2,500 bars), seeds taking turns so that every run changes the
// song; the history is cleared between runs. No other program reads these
// select objects or shapes notes this way, so there is nothing to run beside.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/BenchSongs.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/agent/ops/Selection.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

void BM_Select100kNotes(benchmark::State& state) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    AliasTable aliases{};
    aliases.init(nullptr);
    bench::addQuarterNoteBars(editor, 8, 3125, [](u32, u32, u32, Handle) {});
    editor.history.clear();
    const char* json = R"({"track":"all","pitch":"above C4","beats":"beats","velocity":"60-110"})";
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* select = jsonParse(json, std::strlen(json), &arena);
    Array<PickedNote> out;
    out.init(nullptr);
    char note[kSelectNoteBytes], error[512];
    for (auto _ : state) {
        u32 made = 0;
        if (!agentSelectNotes(editor, aliases, select, true, out, &made, note, sizeof note, error, sizeof error))
            state.SkipWithError(error);
        benchmark::DoNotOptimize(out.count);
    }
    if (out.count != 50000) state.SkipWithError("the selection picked another count");
    state.SetItemsProcessed(i64(state.iterations()) * 100000);
    out.release();
    arena.destroy();
    aliases.destroy();
    editor.destroy();
    doc.destroy();
}
BENCHMARK(BM_Select100kNotes)->Unit(benchmark::kMillisecond);

void BM_Humanize10kNotes(benchmark::State& state) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    AliasTable aliases{};
    aliases.init(nullptr);
    bench::addQuarterNoteBars(editor, 1, 2500, [](u32, u32, u32, Handle) {});
    editor.history.clear();
    std::string texts[2] = {R"([{"op":"humanize","select":{"track":"t1"},"timing":20,"velocity":10,"seed":1}])",
                            R"([{"op":"humanize","select":{"track":"t1"},"timing":20,"velocity":10,"seed":2}])"};
    bench::applyOpsInTurn(state, editor, aliases, texts, 1, false);
    state.SetItemsProcessed(i64(state.iterations()) * 10000);
    aliases.destroy();
    editor.destroy();
    doc.destroy();
}
BENCHMARK(BM_Humanize10kNotes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
