// Fretting passages with solveFretting: the hardest single chords a sixteen-
// string neck can pose, where a plain search over the strings would try
// factorially many partial chords, and long passages of single notes and of
// six-note chords on a guitar, whose time should grow linearly with their
// length (the fit is printed after each family). fretPassage runs over the
// chord passage as an importer would call it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/edit/Fretting.h"
#include "core/model/Tuning.h"

namespace {

using namespace vx;

FretOptions sixteenStrings(u8 pitch) {
    FretOptions o{};
    o.strings = 16;
    std::memset(o.openPitch, pitch, sizeof o.openPitch);
    o.highestFret = 24;
    return o;
}

FretOptions guitar() {
    const Tuning& t = tuningPreset(kTuningStandard);
    FretOptions o{};
    o.strings = t.stringCount;
    std::memcpy(o.openPitch, t.pitches, sizeof o.openPitch);
    o.highestFret = 22;
    return o;
}

void solveChord(benchmark::State& state, const FretOptions& o, const std::vector<u8>& pitches, bool solvable) {
    std::vector<FretInput> in;
    for (u8 p : pitches) in.push_back(FretInput{0, p, 0});
    std::vector<FretChoice> out(in.size());
    for (auto _ : state) {
        bool solved = solveFretting(o, in.data(), u32(in.size()), out.data(), nullptr);
        if (solved != solvable) state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(out.data());
    }
}

// Sixteen notes every string but the last can play: no full chord exists only
// because string 15 plays none of them.
void BM_SixteenStringsOneShort(benchmark::State& state) {
    FretOptions o = sixteenStrings(40);
    o.openPitch[15] = 100;
    solveChord(state, o, std::vector<u8>(16, 45), false);
}

// The last two notes fit only strings 0 and 1, which the first fourteen notes
// would take first: one way out, found without walking the dead ends.
void BM_SixteenStringsOneWayOut(benchmark::State& state) {
    FretOptions o = sixteenStrings(50);
    o.openPitch[0] = o.openPitch[1] = 40;
    o.highestFret = 20;
    std::vector<u8> pitches(14, 55);
    pitches.push_back(42);
    pitches.push_back(42);
    solveChord(state, o, pitches, true);
}

// Sixteen notes every string plays: the most candidates the search collects.
void BM_SixteenStringsEveryWay(benchmark::State& state) {
    std::vector<u8> pitches;
    for (u8 p = 40; p < 56; ++p) pitches.push_back(p);
    solveChord(state, sixteenStrings(40), pitches, true);
}

// Eighth notes wandering over two octaves, each still ringing at the next.
std::vector<FretInput> singleNotes(i64 count) {
    std::mt19937 random(1);
    std::vector<FretInput> in;
    int pitch = 52;
    for (i64 i = 0; i < count; ++i) {
        pitch = std::min(76, std::max(40, pitch + int(random() % 7) - 3));
        in.push_back(FretInput{i * 480, u8(pitch), 600});
    }
    return in;
}

// Six-note chords: the open and barre shapes of a few common chords.
std::vector<FretInput> sixNoteChords(i64 chords) {
    static const u8 kShapes[][6] = {
        {40, 47, 52, 55, 59, 64},  // E minor, open
        {41, 48, 53, 57, 60, 65},  // F, barre at 1
        {43, 47, 50, 55, 59, 67},  // G, open
        {45, 52, 57, 60, 64, 69},  // A minor, barre at 5
        {40, 47, 52, 56, 59, 64},  // E, open
        {48, 55, 60, 64, 67, 72},  // C, barre at 8
    };
    std::vector<FretInput> in;
    for (i64 c = 0; c < chords; ++c)
        for (u8 p : kShapes[c % 6]) in.push_back(FretInput{c * 1920, p, 1920});
    return in;
}

void solvePassage(benchmark::State& state, const std::vector<FretInput>& in, i64 n) {
    std::vector<FretChoice> out(in.size());
    for (auto _ : state) {
        if (!solveFretting(guitar(), in.data(), u32(in.size()), out.data(), nullptr))
            state.SkipWithError("passage not solved");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * i64(in.size()));
    state.SetComplexityN(n);
}

void BM_SingleNotePassage(benchmark::State& state) { solvePassage(state, singleNotes(state.range(0)), state.range(0)); }

void BM_SixNoteChordPassage(benchmark::State& state) {
    solvePassage(state, sixNoteChords(state.range(0)), state.range(0));
}

void BM_FretPassageOfChords(benchmark::State& state) {
    const std::vector<FretInput> chords = sixNoteChords(state.range(0));
    std::vector<FretInput> in(chords.size());
    std::vector<FretChoice> out(chords.size());
    std::vector<u8> kept(chords.size());
    for (auto _ : state) {
        in = chords;
        if (!fretPassage(guitar(), in.data(), u32(in.size()), out.data(), kept.data(), nullptr, nullptr))
            state.SkipWithError("passage not fretted");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * i64(chords.size()));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_SixteenStringsOneShort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixteenStringsOneWayOut)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixteenStringsEveryWay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleNotePassage)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_SixNoteChordPassage)->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FretPassageOfChords)->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
