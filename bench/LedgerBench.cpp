// The ledger's kept images on a 100,000-note song (25 guitar tracks, 1,000
// bars, a clip a bar, four notes a clip). Every image is a whole copy of the
// song, so its memory is compared with the song file's size.
//   BM_KeepTwelveImages: twelve states of the song kept (each a velocity edit
//     apart), then dropped. Counters: bytes kept per image, the song file's
//     bytes, and their ratio.
//   BM_KeepOneImage: one copy of the song kept and dropped.
#include <benchmark/benchmark.h>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/Ledger.h"
#include "core/base/Allocator.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "bench/BenchSongs.h"

namespace {

using namespace vx;

constexpr u32 kBars = 1000;
constexpr u32 kTracks = 25;

struct BigSong {
    Document doc{};
    Editor editor{};
    AgentSong song{};
    Handle first{};
    BigSong() {
        doc.init(nullptr);
        editor.init(&doc);
        song.init(&doc, &editor, nullptr, nullptr);
        song.save = nullptr;
        bench::addQuarterNoteBars(editor, kTracks, kBars, [&](u32 t, u32 bar, u32 n, Handle h) {
            if (t == 0 && bar == 0 && n == 0) first = h;
        });
        editor.history.clear();
    }
    ~BigSong() {
        song.destroy();
        editor.destroy();
        doc.destroy();
    }
    u64 fileBytes() {
        void* bytes = nullptr;
        u64 size = 0;
        if (!saveProject(doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size)) return 0;
        archiveFree(nullptr, bytes);
        return size;
    }
    void nudge(u8 velocity) {
        EntityRecord r{};
        doc.entities.read(first, &r);
        r.noteBase.velocity = velocity;
        editor.history.begin("nudge");
        editor.history.write(&doc, first, &r);
        editor.history.commit();
    }
};

BigSong& bigSong() {
    static BigSong* song = new BigSong();
    return *song;
}

void BM_KeepTwelveImages(benchmark::State& state) {
    BigSong& s = bigSong();
    u64 perImage = 0;
    for (auto _ : state) {
        u64 before = defaultAllocatorStats().liveBytes;
        for (u32 i = 0; i < kKeptImages; ++i) {
            state.PauseTiming();
            s.nudge(u8(10 + i));
            state.ResumeTiming();
            answerKeepNow(s.song);
        }
        perImage = (defaultAllocatorStats().liveBytes - before) / kKeptImages;
        answersForget(s.song);
    }
    u64 file = s.fileBytes();
    state.counters["bytesPerImage"] = double(perImage);
    state.counters["songFileBytes"] = double(file);
    state.counters["imageToFile"] = file ? double(perImage) / double(file) : 0;
}
BENCHMARK(BM_KeepTwelveImages)->Unit(benchmark::kMillisecond);

void BM_KeepOneImage(benchmark::State& state) {
    BigSong& s = bigSong();
    for (auto _ : state) {
        answerKeepNow(s.song);
        answersForget(s.song);
    }
}
BENCHMARK(BM_KeepOneImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
