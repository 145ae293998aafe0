// How one undo step's cost grows with the notes in it. Each benchmark runs at
// sizes four times apart and lets the library fit the growth (the "BigO" and
// "RMS" lines): a cost linear in the notes takes about four times as long per
// size step.
//
// - History alone: N new notes written in one step, and N new notes written
//   and then deleted again in the order they were made (every diff dropped
//   from the front of the step). The notes lie in clips of a bar each, so the
//   clips' own note lists stay short and only the step's record-keeping grows.
// - The write op through applyOps: sixteenth-note chords on all six strings
//   (96 notes a bar) into an empty track, and the same text over a track whose
//   one long clip already holds as many notes, which the write deletes first.
//
// A step of 64k notes holds about 80 MB of diffs. Fresh pages fault once each
// when first written, which on a virtual machine can cost more than the work,
// and the C library maps blocks that large afresh every time. So by default
// the heap is told to keep what it frees and each size runs once untimed
// first, as a long-running kivo-mcp's heap is warm, and the figures show the
// work; KIVO_BENCH_FRESH_PAGES=1 leaves the heap as it is. The long clip's
// note list moves its tail on every delete, which the last benchmark shows
// as growth a little above linear.
//
// Nothing else keeps this undo history, so there is nothing to run beside it.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSongs.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/edit/History.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

constexpr i64 kSixteenth = bench::kBarTicks / 16;

// A song with one guitar track and `clips` clips of `barsEach` bars end to end;
// their contents in order.
std::vector<u32> clipsOf(Editor& editor, u32 clips, u32 barsEach) {
    u32 track = 0;
    addTrack(editor, "Guitar", kTuningStandard, &track);
    u32 voice = trackVoice(*editor.document, track, 0);
    std::vector<u32> contents;
    for (u32 c = 0; c < clips; ++c) {
        u32 inst = 0;
        i64 length = i64(barsEach) * bench::kBarTicks;
        addClip(editor, voice, i64(c) * length, length, &inst);
        contents.push_back(editor.document->instance(inst)->contentId);
    }
    return contents;
}

// Note n of a dense run in a clip: six strings on every sixteenth.
EntityRecord denseNote(u32 content, u32 n) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskNoteClip | kMaskStringFret;
    r.noteBase.start = i64(n / 6) * kSixteenth;
    r.noteBase.length = kSixteenth;
    r.noteBase.velocity = 100;
    r.noteClip.contentId = content;
    r.stringFret.string = u8(n % 6);
    r.stringFret.fret = 3;
    return r;
}

constexpr u32 kBarNotes = 96;

// Stops the clock around set-up and tear-down of a timed run; a warm-up run
// (null state) has no clock.
void pause(benchmark::State* timed) {
    if (timed) timed->PauseTiming();
}
void resume(benchmark::State* timed) {
    if (timed) timed->ResumeTiming();
}

// One step of `n` new notes (then deleted again when `thenDelete`) in a fresh
// song.
void historyStepOnce(u32 n, bool thenDelete, benchmark::State* timed) {
    pause(timed);
    u32 bars = (n + kBarNotes - 1) / kBarNotes;
    std::vector<Handle> handles(n);
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    std::vector<u32> contents = clipsOf(editor, bars, 1);
    History& history = editor.history;
    history.clear();
    resume(timed);
    history.begin("Notes");
    for (u32 i = 0; i < n; ++i) {
        handles[i] = doc.reserveEntityId();
        EntityRecord r = denseNote(contents[i / kBarNotes], i % kBarNotes);
        history.write(&doc, handles[i], &r);
    }
    if (thenDelete)
        for (u32 i = 0; i < n; ++i) history.write(&doc, handles[i], nullptr);
    history.commit();
    pause(timed);
    editor.destroy();
    doc.destroy();
    resume(timed);
}

void historyStep(benchmark::State& state, bool thenDelete) {
    u32 n = u32(state.range(0));
    historyStepOnce(n, thenDelete, nullptr);  // the heap takes its pages here
    for (auto _ : state) historyStepOnce(n, thenDelete, &state);
    state.SetComplexityN(n);
    state.SetItemsProcessed(i64(state.iterations()) * n);
}

void BM_HistoryStepNewNotes(benchmark::State& state) { historyStep(state, false); }
BENCHMARK(BM_HistoryStepNewNotes)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_HistoryStepNewNotesDeletedAgain(benchmark::State& state) { historyStep(state, true); }
BENCHMARK(BM_HistoryStepNewNotesDeletedAgain)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

std::string denseWrite(u32 bars) {
    std::string text;
    for (u32 b = 0; b < bars; ++b) {
        text += "| s";
        for (u32 n = 0; n < 16; ++n) text += " (3.1 3.2 4.3 5.4 5.5 3.6)";
        text += " ";
    }
    text += "|";
    return "[{\"op\":\"write\",\"track\":\"t1\",\"bars\":\"1-" + std::to_string(bars) + "\",\"text\":\"" + text +
           "\"}]";
}

// One write op of `bars` dense bars into a fresh song, over as many notes
// when `overNotes`; false when the op was refused, with its text in `out`.
bool writeOpOnce(u32 bars, bool overNotes, JsonValue* list, Array<char>& out, benchmark::State* timed) {
    pause(timed);
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    AliasTable aliases{};
    aliases.init(nullptr);
    u32 content = clipsOf(editor, 1, bars)[0];
    if (overNotes) {
        editor.history.begin("Notes");
        for (u32 i = 0; i < bars * kBarNotes; ++i) {
            EntityRecord r = denseNote(content, i);
            r.stringFret.fret = 5;
            editor.history.write(&doc, doc.reserveEntityId(), &r);
        }
        editor.history.commit();
    }
    editor.history.clear();
    resume(timed);
    OpsReport report;
    report.init(nullptr);
    out.clear();
    applyOps(editor, aliases, list, report, out);
    bool applied = report.applied == 1;
    pause(timed);
    report.destroy();
    aliases.destroy();
    editor.destroy();
    doc.destroy();
    resume(timed);
    return applied;
}

void writeOp(benchmark::State& state, bool overNotes) {
    u32 bars = u32(state.range(0));
    std::string json = denseWrite(bars);
    Arena arena;
    arena.init(nullptr, 1 << 16);
    JsonValue* list = jsonParse(json.data(), json.size(), &arena);
    Array<char> out;
    out.init(nullptr);
    if (!writeOpOnce(bars, overNotes, list, out, nullptr)) state.SkipWithError(textCStr(out));
    for (auto _ : state)
        if (!writeOpOnce(bars, overNotes, list, out, &state)) state.SkipWithError(textCStr(out));
    state.SetComplexityN(i64(bars) * kBarNotes);
    state.SetItemsProcessed(i64(state.iterations()) * bars * kBarNotes);
    out.release();
    arena.destroy();
}

void BM_WriteOpDenseNotes(benchmark::State& state) { writeOp(state, false); }
BENCHMARK(BM_WriteOpDenseNotes)->RangeMultiplier(4)->Range(4, 256)->Unit(benchmark::kMillisecond)->Complexity();

void BM_WriteOpDenseNotesOverNotes(benchmark::State& state) { writeOp(state, true); }
BENCHMARK(BM_WriteOpDenseNotesOverNotes)
    ->RangeMultiplier(4)
    ->Range(4, 256)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

int main(int argc, char** argv) {
    const char* fresh = std::getenv("KIVO_BENCH_FRESH_PAGES");
    if (!fresh || std::strcmp(fresh, "1") != 0) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 0x7FFFFFFF);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
