// The reading texts on a dense 1,000-bar song: 4 guitar tracks, each one clip
// of 1,000 bars with eight notes a bar, every fourth bar's last note held over
// the barline.
//   BM_ReadBars/0 and /899: read_bars of 64 bars from bar 1 and from bar 900
//     (the two should cost about the same: the bars text gathers a voice's
//     notes once and carries a held note from bar to bar).
//   BM_VoiceBarOneByOne/0 and /899: the same bars of one track through
//     writeVoiceBar, which looks back for a held note from each bar on its own.
//   BM_ReadSong: the outline.
#include <benchmark/benchmark.h>

#include <string>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/text/BarWriter.h"
#include "core/agent/text/SongTexts.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

constexpr u32 kBars = 1000;
constexpr u32 kTracks = 4;
constexpr i64 kBar = 3840;

struct DenseSong {
    Document doc{};
    Editor editor{};
    AgentSong song{};
    DenseSong() {
        doc.init(nullptr);
        editor.init(&doc);
        song.init(&doc, &editor, nullptr, nullptr);
        song.save = nullptr;
        for (u32 t = 0; t < kTracks; ++t) {
            u32 track = 0;
            addTrack(editor, "Guitar", kTuningStandard, &track);
            u32 inst = 0;
            addClip(editor, trackVoice(doc, track, 0), 0, kBars * kBar, &inst);
            u32 content = doc.instance(inst)->contentId;
            for (u32 bar = 0; bar < kBars; ++bar)
                for (u32 n = 0; n < 8; ++n) {
                    Handle h{};
                    i64 length = (n == 7 && bar % 4 == 0) ? 960 : 480;
                    addNote(editor, content, bar * kBar + n * 480, length, u8((n + t) % 6), int(bar % 12), 100, &h);
                }
        }
        editor.history.clear();
    }
    ~DenseSong() {
        song.destroy();
        editor.destroy();
        doc.destroy();
    }
};

DenseSong& dense() {
    static DenseSong* s = new DenseSong();
    return *s;
}

void BM_ReadBars(benchmark::State& state) {
    DenseSong& s = dense();
    std::string input = "{\"bars\":\"" + std::to_string(state.range(0) + 1) + "-" +
                        std::to_string(state.range(0) + 64) + "\",\"tracks\":null,\"ids\":false}";
    for (auto _ : state) {
        runAgentTool(s.song, "read_bars", input.c_str());
        benchmark::DoNotOptimize(s.song.answer.count);
    }
}
BENCHMARK(BM_ReadBars)->Arg(0)->Arg(899)->Unit(benchmark::kMillisecond);

void BM_VoiceBarOneByOne(benchmark::State& state) {
    DenseSong& s = dense();
    Array<char> out;
    out.init(nullptr);
    u32 voice = trackVoice(s.doc, s.doc.tracks[0].id, 0);
    for (auto _ : state) {
        out.clear();
        for (u32 b = u32(state.range(0)); b < u32(state.range(0)) + 64; ++b)
            writeVoiceBar(s.doc, nullptr, 0, voice, b, false, out);
        benchmark::DoNotOptimize(out.count);
    }
    out.release();
}
BENCHMARK(BM_VoiceBarOneByOne)->Arg(0)->Arg(899)->Unit(benchmark::kMillisecond);

void BM_ReadSong(benchmark::State& state) {
    DenseSong& s = dense();
    for (auto _ : state) {
        runAgentTool(s.song, "read_song", "");
        benchmark::DoNotOptimize(s.song.answer.count);
    }
}
BENCHMARK(BM_ReadSong)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
