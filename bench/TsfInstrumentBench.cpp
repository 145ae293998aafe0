// The SoundFont instrument and drum kit through their `Instrument` tables:
// nanoseconds per frame of a 512-frame render at 44,100 and 48,000 Hz with
// 24 and 192 voices sounding (the kit has 128 voices, so its larger case is
// 128), over TimGM6mb. Sustaining notes (strings, organ) hold the
// instrument's voices; the kit is kept at its count by fresh hits before each
// block, which costs little beside the render. A second instrument case
// renders the same notes with four of them bending (pitch curves set per 64
// frames) and two channels split. Run by hand: bench_tsfinstrument (the bank
// comes with scripts/deps --bench; without it the benchmark says so).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "core/audio/instruments/TsfDrumKit.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/model/Drums.h"

namespace {

using namespace vx;

constexpr const char* kBankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr u32 kFrames = 512;

TsfBank* bank() {
    static TsfBank* loaded = loadTsfBank(kBankPath);
    return loaded;
}

NoteStart noteOn(u8 channel, u8 key, u8 velocity) {
    NoteStart n{};
    n.channel = channel;
    n.key = key;
    n.velocity = velocity;
    n.string = 255;
    return n;
}

// Starts sustaining notes until `voices` play (or no note adds a voice).
void fill(Instrument* in, u32 voices, bool bends) {
    TsfState* s = tsfInstrumentState(in);
    static const u8 kPrograms[] = {48, 19, 49, 52};  // strings, church organ, slow strings, choir
    for (u8 c = 0; c < 4; ++c) in->setProgram(in->object, c, kPrograms[c]);
    u32 bent = 0;
    for (u32 i = 0; tsf_active_voice_count(s->font) < int(voices) && i < 4 * voices; ++i) {
        NoteStart n = noteOn(u8(i % 4), u8(36 + (i * 7) % 60), 90);
        if (bends && bent < 4) {
            n.bendCount = 2;
            n.bends[0] = {0, 0};
            n.bends[1] = {1000, 200};  // a slow bend that lasts the whole run
            ++bent;
        }
        in->start(in->object, n);
    }
}

void instrument(benchmark::State& state) {
    if (!bank()) {
        state.SkipWithError("TimGM6mb.sf2 is missing (scripts/deps --bench)");
        return;
    }
    double rate = double(state.range(0));
    u32 voices = u32(state.range(1));
    bool busy = state.range(2) != 0;  // bends and split channels
    Instrument* in = createTsfInstrument(nullptr, bank(), rate, kFrames);
    fill(in, voices, busy);
    std::vector<f32> out(2 * kFrames);
    f32* outs[32] = {};
    for (auto _ : state) {
        if (busy) {
            in->renderSplit(in->object, out.data(), kFrames, 0x0003, outs);
            in->mixSplit(in->object, out.data(), kFrames, 0x0003, 0x0003);
        } else {
            in->render(in->object, out.data(), kFrames);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voices"] = tsf_active_voice_count(tsfInstrumentState(in)->font);
    state.counters["ns/frame"] =
        benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    in->destroy(in->object);
}

void kit(benchmark::State& state) {
    if (!bank()) {
        state.SkipWithError("TimGM6mb.sf2 is missing (scripts/deps --bench)");
        return;
    }
    double rate = double(state.range(0));
    u32 voices = std::min<u32>(u32(state.range(1)), kTsfDrumVoices);
    Instrument* source = createTsfInstrument(nullptr, bank(), rate, kFrames);
    Instrument* drums = createTsfDrumBank(nullptr, source, rate);
    source->destroy(source->object);
    tsf* font = tsfDrumBankState(drums)->font;
    static const u8 kElements[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11};  // cymbals, hats, snare, toms, kick
    std::vector<f32> out(2 * kFrames);
    u32 next = 0;
    for (auto _ : state) {
        for (u32 tries = 0; tsf_active_voice_count(font) < int(voices) && tries < voices; ++tries, ++next) {
            NoteStart n{};
            n.channel = u8(next % 4);
            n.string = u8(next % 16);
            n.element = kElements[next % 11];
            const DrumElement* def = drumElementDef(n.element);
            n.technique = 0;
            n.key = def->techniques[0].midiNote;
            n.velocity = 100;
            drums->start(drums->object, n);
        }
        drums->render(drums->object, out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voices"] = tsf_active_voice_count(font);
    state.counters["ns/frame"] =
        benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    drums->destroy(drums->object);
}

}  // namespace

BENCHMARK(instrument)
    ->ArgNames({"rate", "voices", "bends+split"})
    ->ArgsProduct({{44100, 48000}, {24, 192}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(kit)->ArgNames({"rate", "voices"})->ArgsProduct({{44100, 48000}, {24, 128}})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
