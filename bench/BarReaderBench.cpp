// The bar reader on the texts read_bars writes: 1,000 bars of a guitar (eight
// eighths a bar, every third one palm-muted, every fourth bar's last note held
// over the barline), of a piano (quarter-note chords) and of a drum kit
// (sixteenth hits, kick and hi-hat together on the beats). Each run reads one
// track's whole text; the counters give bars and bytes read per second.
// No other tool reads this notation, so there is nothing to run beside it.
#include <benchmark/benchmark.h>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/text/SongTexts.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

constexpr u32 kBars = 1000;
constexpr i64 kBar = 3840;

struct Texts {
    Document doc{};
    Editor editor{};
    u32 index[3] = {};
    Array<char> text[3];
    Texts() {
        doc.init(nullptr);
        editor.init(&doc);
        u32 ids[3] = {};
        addTrack(editor, "Guitar", kTuningStandard, &ids[0]);
        addKeysTrack(editor, "Piano", 0, 21, 108, &ids[1]);
        addDrumTrack(editor, "Drums", 0, &ids[2]);
        for (u32 t = 0; t < 3; ++t) {
            u32 inst = 0;
            addClip(editor, trackVoice(doc, ids[t], 0), 0, kBars * kBar, &inst);
            u32 content = doc.instance(inst)->contentId;
            for (u32 bar = 0; bar < kBars; ++bar) {
                i64 at = bar * kBar;
                Handle h{};
                if (t == 0) {
                    for (u32 n = 0; n < 8; ++n) {
                        i64 length = (n == 7 && bar % 4 == 0) ? 960 : 480;
                        addNote(editor, content, at + n * 480, length, u8(n % 6), int((bar + n) % 12), 100, &h);
                        if (n % 3 == 0) setArticulation(editor, h, markFlag("pm"));
                    }
                } else if (t == 1) {
                    for (u32 beat = 0; beat < 4; ++beat)
                        for (u8 p : {u8(48 + bar % 12), u8(52 + bar % 12), u8(55 + bar % 12)})
                            addKeyNote(editor, content, at + beat * 960, 960, p, u8(80 + beat), &h);
                } else {
                    for (u32 s = 0; s < 16; ++s) {
                        addNote(editor, content, at + s * 240, 240, 2, 0, u8(s % 4 ? 70 : 100), &h);
                        if (s % 4 == 0) addNote(editor, content, at + s * 240, 240, 7, 0, 100, &h);
                    }
                }
            }
            for (u32 i = 0; i < doc.tracks.count; ++i)
                if (doc.tracks[i].id == ids[t]) index[t] = i;
            text[t].init(nullptr);
            writeBars(doc, nullptr, &index[t], 1, 0, kBars - 1, false, 0, text[t]);
            text[t].push(0);
        }
        editor.history.clear();
    }
    ~Texts() {
        for (Array<char>& t : text) t.release();
        editor.destroy();
        doc.destroy();
    }
};

Texts& texts() {
    static Texts t;
    return t;
}

void BM_ParseBarsText(benchmark::State& state) {
    Texts& t = texts();
    u32 which = u32(state.range(0));
    Array<TextEvent> events;
    events.init(nullptr);
    char error[600];
    for (auto _ : state) {
        TextExtras extras;
        extras.init(nullptr);
        bool ok = parseBarsText(t.doc, t.index[which], 1, t.text[which].items, 0, kToSongEnd, events, error,
                                sizeof error, &extras);
        if (!ok) state.SkipWithError(error);
        benchmark::DoNotOptimize(events.count);
        extras.destroy();
    }
    events.release();
    state.SetItemsProcessed(i64(state.iterations()) * kBars);
    state.SetBytesProcessed(i64(state.iterations()) * i64(t.text[which].count));
    state.counters["bars/s"] = benchmark::Counter(double(state.iterations()) * kBars, benchmark::Counter::kIsRate);
    state.SetLabel(which == 0 ? "guitar" : which == 1 ? "piano" : "drums");
}
BENCHMARK(BM_ParseBarsText)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
