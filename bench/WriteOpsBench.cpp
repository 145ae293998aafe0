// The write op on a song of 8 guitar tracks of 128 bars (a clip a bar, four
// quarter notes a clip): one op writes 64 bars of eighth notes over the middle
// of a track, replacing what was there, through applyOps. Two texts take turns
// so that every run changes the song; the history is cleared between runs so
// that it does not grow with the iterations. No other program reads this bar
// notation, so there is nothing to run beside it. Reported as bars a second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchSongs.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

constexpr u32 kTracks = 8;
constexpr u32 kBars = 128;
constexpr u32 kWritten = 64;
constexpr u32 kMaxBars = 256;

std::string writeOp(u32 fret) {
    std::string text;
    for (u32 b = 0; b < kWritten; ++b) {
        text += "| e";
        for (u32 n = 0; n < 8; ++n) text += " " + std::to_string(fret + n % 3) + "." + std::to_string(1 + n % 6);
        text += " ";
    }
    text += "|";
    return "[{\"op\":\"write\",\"track\":\"t5\",\"bars\":\"33-96\",\"text\":\"" + text + "\"}]";
}

void BM_WriteOp64Bars(benchmark::State& state) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    AliasTable aliases{};
    aliases.init(nullptr);
    bench::addQuarterNoteBars(editor, kTracks, kBars, [](u32, u32, u32, Handle) {});
    editor.history.clear();
    std::string texts[2] = {writeOp(3), writeOp(5)};
    bench::applyOpsInTurn(state, editor, aliases, texts, 1, true);
    state.SetItemsProcessed(i64(state.iterations()) * kWritten);
    aliases.destroy();
    editor.destroy();
    doc.destroy();
}
BENCHMARK(BM_WriteOp64Bars)->Unit(benchmark::kMillisecond);

// The largest write an op takes: 256 bars of sixteenth-note chords on all six
// strings (24,576 notes) into an empty track. Its time per bar should match
// the 64-bar op's order of magnitude; a cost growing with the notes already
// written in the op would show here.
void BM_WriteOpDense256Bars(benchmark::State& state) {
    std::string text;
    for (u32 b = 0; b < kMaxBars; ++b) {
        text += "| s";
        for (u32 n = 0; n < 16; ++n) text += " (3.1 3.2 4.3 5.4 5.5 3.6)";
        text += " ";
    }
    text += "|";
    std::string json = "[{\"op\":\"write\",\"track\":\"t1\",\"bars\":\"1-256\",\"text\":\"" + text + "\"}]";
    Arena arena;
    arena.init(nullptr, 1 << 16);
    JsonValue* list = jsonParse(json.data(), json.size(), &arena);
    Array<char> out;
    out.init(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        Document doc{};
        doc.init(nullptr);
        Editor editor{};
        editor.init(&doc);
        AliasTable aliases{};
        aliases.init(nullptr);
        bench::addQuarterNoteBars(editor, 1, 1, [](u32, u32, u32, Handle) {});
        editor.history.clear();
        state.ResumeTiming();
        OpsReport report;
        report.init(nullptr);
        out.clear();
        applyOps(editor, aliases, list, report, out);
        if (report.applied != 1) state.SkipWithError(textCStr(out));
        state.PauseTiming();
        report.destroy();
        aliases.destroy();
        editor.destroy();
        doc.destroy();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(i64(state.iterations()) * kMaxBars);
    out.release();
    arena.destroy();
}
BENCHMARK(BM_WriteOpDense256Bars)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
