// The sound texts and the sound ops on a full mix: 16 guitar tracks, each with
// a chain of 8 devices (one split into a parallel lane) and a volume lane of
// 257 points over 64 bars.
//   BM_ReadMix: the whole mix text.
//   BM_ReadSound: one track's sound text, every setting of every device.
//   BM_AutomateLfo: an automate op writing 257 points over 64 bars on a
//     track, then taken back (the op replaces that track's clip each time).
//   BM_DeviceOps: add a device with settings and a parallel lane on a track
//     without devices, then take both back.
#include <benchmark/benchmark.h>

#include <string>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/OpEngine.h"
#include "core/agent/text/SoundTexts.h"
#include "core/base/Arena.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

constexpr u32 kTracks = 16;

struct MixSong {
    Document doc{};
    Editor editor{};
    AliasTable aliases{};
    OpsReport report{};
    MixSong() {
        doc.init(nullptr);
        editor.init(&doc);
        aliases.init(nullptr);
        report.init(nullptr);
        for (u32 t = 0; t < kTracks; ++t) {
            u32 track = 0;
            addTrack(editor, "Guitar", kTuningStandard, &track);
        }
        std::string ops = "[";
        const char* kinds[] = {"drive", "amp", "compressor", "eq", "chorus", "delay", "reverb", "widener"};
        for (u32 t = 1; t <= kTracks; ++t) {
            for (const char* kind : kinds)
                ops += "{\"op\":\"add_device\",\"track\":\"t" + std::to_string(t) + "\",\"device\":\"" + kind + "\"},";
            ops += "{\"op\":\"set_device\",\"track\":\"t" + std::to_string(t) + "\",\"device\":\"drive\",\"mix\":40},";
            ops += "{\"op\":\"automate\",\"track\":\"t" + std::to_string(t) +
                   "\",\"target\":\"volume\",\"bars\":\"1-64\",\"shape\":\"lfo\",\"from\":20,\"to\":110,\"cycles\":2},";
        }
        ops.back() = ']';
        run(ops);
        u32 spare = 0;  // a track without devices for the device ops
        addTrack(editor, "Spare", kTuningStandard, &spare);
        editor.history.clear();
    }
    ~MixSong() {
        report.destroy();
        aliases.destroy();
        editor.destroy();
        doc.destroy();
    }
    u32 run(const std::string& json) {
        report.destroy();
        report.init(nullptr);
        Arena arena;
        arena.init(nullptr, 4096);
        JsonValue* ops = jsonParse(json.data(), json.size(), &arena);
        Array<char> text;
        text.init(nullptr);
        applyOps(editor, aliases, ops, report, text);
        text.release();
        arena.destroy();
        return report.applied;
    }
};

MixSong& mix() {
    static MixSong* s = new MixSong();
    return *s;
}

void BM_ReadMix(benchmark::State& state) {
    MixSong& s = mix();
    Array<char> out;
    out.init(nullptr);
    for (auto _ : state) {
        out.clear();
        writeMix(s.doc, out);
        benchmark::DoNotOptimize(out.count);
    }
    state.counters["bytes"] = double(out.count);
    out.release();
}
BENCHMARK(BM_ReadMix)->Unit(benchmark::kMicrosecond);

void BM_ReadSound(benchmark::State& state) {
    MixSong& s = mix();
    Array<char> out;
    out.init(nullptr);
    for (auto _ : state) {
        out.clear();
        writeSound(s.doc, s.doc.tracks[0].id, out);
        benchmark::DoNotOptimize(out.count);
    }
    state.counters["bytes"] = double(out.count);
    out.release();
}
BENCHMARK(BM_ReadSound)->Unit(benchmark::kMicrosecond);

void BM_AutomateLfo(benchmark::State& state) {
    MixSong& s = mix();
    const std::string op = R"([{"op":"automate","track":"t5","target":"cc11","bars":"1-64","shape":"lfo","from":0,"to":127}])";
    for (auto _ : state) {
        if (s.run(op) != 1) state.SkipWithError("the op was refused");
        s.editor.undo();
    }
}
BENCHMARK(BM_AutomateLfo)->Unit(benchmark::kMicrosecond);

void BM_DeviceOps(benchmark::State& state) {
    MixSong& s = mix();
    const std::string op =
        R"([{"op":"add_device","track":"t17","device":"drive","params":{"gain":12,"highpass":40}},{"op":"set_device","track":"t17","device":"#1","mix":35}])";
    for (auto _ : state) {
        if (s.run(op) != 2) state.SkipWithError("an op was refused");
        s.editor.undo();
        s.editor.undo();
    }
}
BENCHMARK(BM_DeviceOps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
