// The assistant's edit ops on a long song: a list of 100 "set" ops, each
// changing the velocity of one named note, applied through applyOps to a song
// of 1,000 bars on 8 guitar tracks (a clip a bar, four notes a clip). Each op
// is one history step; the history is cleared between runs so that it does not
// grow with the iterations. Reported as ops a second.
#include <benchmark/benchmark.h>

#include <string>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/base/Arena.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "bench/BenchSongs.h"

namespace {

using namespace vx;

constexpr u32 kBars = 1000;
constexpr u32 kTracks = 8;
constexpr u32 kOps = 100;

struct LongSong {
    Document doc{};
    Editor editor{};
    AliasTable aliases{};
    LongSong() {
        doc.init(nullptr);
        editor.init(&doc);
        aliases.init(nullptr);
        bench::addQuarterNoteBars(editor, kTracks, kBars, [&](u32 t, u32 bar, u32 n, Handle h) {
            (void)t;
            // Name notes spread over the whole song.
            if (n == 0 && bar % (kBars * kTracks / kOps) == 0 && aliases.handles.count < kOps) aliases.aliasOf(h);
        });
        editor.history.clear();
    }
    ~LongSong() {
        aliases.destroy();
        editor.destroy();
        doc.destroy();
    }
};

std::string setOps(int velocity) {
    std::string json = "[";
    for (u32 i = 1; i <= kOps; ++i)
        json += (i > 1 ? "," : "") + std::string("{\"op\":\"set\",\"notes\":[\"#") + std::to_string(i) +
                "\"],\"velocity\":" + std::to_string(velocity) + "}";
    return json + "]";
}

void BM_SetOps(benchmark::State& state) {
    LongSong song;
    std::string texts[2] = {setOps(60), setOps(90)};
    bench::applyOpsInTurn(state, song.editor, song.aliases, texts, kOps, false);
    state.SetItemsProcessed(i64(state.iterations()) * kOps);
}
BENCHMARK(BM_SetOps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
