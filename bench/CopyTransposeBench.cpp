// Copying and transposing notes through the op engine. copy_bars copies 32
// bars of every track of a 64-bar song of 16 guitar tracks (a clip a bar, four
// quarter notes a clip) onto the song's second half, replacing what is there;
// transpose moves every note of a song of 100,000 notes (16 tracks of 1,563
// bars) a tone up, by bars (the note path) and as the whole song. Each run is
// undone with timing paused, so every run works on the same song. No outside
// tool copies or transposes this song format, so there is no yardstick beside
// them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchSongs.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

struct BenchSong {
    Document doc{};
    Editor editor{};
    AliasTable aliases{};
    BenchSong(u32 tracks, u32 bars) {
        doc.init(nullptr);
        editor.init(&doc);
        aliases.init(nullptr);
        bench::addQuarterNoteBars(editor, tracks, bars, [](u32, u32, u32, Handle) {});
        editor.history.clear();
    }
    ~BenchSong() {
        aliases.destroy();
        editor.destroy();
        doc.destroy();
    }
};

void runOp(benchmark::State& state, BenchSong& song, const std::string& json) {
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* ops = jsonParse(json.data(), json.size(), &arena);
    Array<char> text;
    text.init(nullptr);
    for (auto _ : state) {
        OpsReport report;
        report.init(nullptr);
        text.clear();
        applyOps(song.editor, song.aliases, ops, report, text);
        if (report.applied != 1) state.SkipWithError(text.items ? text.items : "refused");
        report.destroy();
        state.PauseTiming();
        song.editor.undo();
        song.editor.history.clear();
        state.ResumeTiming();
    }
    text.release();
    arena.destroy();
}

void BM_CopyBars32Of16Tracks(benchmark::State& state) {
    BenchSong song(16, 64);
    runOp(state, song, R"([{"op":"copy_bars","select":{"bars":"1-32"},"to_bar":33}])");
    state.counters["notes"] = double(16 * 32 * 4);
}
BENCHMARK(BM_CopyBars32Of16Tracks)->Unit(benchmark::kMillisecond);

void BM_Transpose100kNotesByBars(benchmark::State& state) {
    BenchSong song(16, 1563);
    runOp(state, song, R"([{"op":"transpose","select":{"bars":"1-"},"semitones":2}])");
    state.counters["notes"] = double(16 * 1563 * 4);
}
BENCHMARK(BM_Transpose100kNotesByBars)->Unit(benchmark::kMillisecond);

void BM_Transpose100kNotesWholeSong(benchmark::State& state) {
    BenchSong song(16, 1563);
    runOp(state, song, R"([{"op":"transpose","semitones":2}])");
    state.counters["notes"] = double(16 * 1563 * 4);
}
BENCHMARK(BM_Transpose100kNotesWholeSong)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
