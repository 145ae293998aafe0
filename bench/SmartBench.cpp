// The Smart band's voicings over a 200-chord progression: guitar voicings on
// a six-string guitar with the fretting memo on (the band's way: the same few
// shapes recur in every bar) and off (every chord solved afresh), and keys
// voicings, which fret nothing and so do not touch the memo.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/edit/ChordTimeline.h"
#include "core/model/Document.h"
#include "core/smart/Voicings.h"

namespace {

using namespace vx;

constexpr u32 kProgressionChords = 200;

// Twenty-four chords of a song in C and its neighbours, walked in a fixed
// order that repeats every few bars as songs do.
std::vector<SongChord> progression() {
    static const char* const kNames[] = {"C",  "Am", "F",    "G",   "Dm7", "G7",   "Em",  "Am7",
                                         "F#m", "B7", "Cmaj7", "E7", "Bb",  "Ebm",  "Asus4", "D",
                                         "A",   "Gm", "Fmaj7", "Dsus2", "C7", "Abm", "Db", "E"};
    std::vector<SongChord> out;
    for (u32 i = 0; i < kProgressionChords; ++i) {
        SongChord c{};
        c.tick = i64(i) * 1920;
        c.track = -1;
        u32 pick = (i * 7 + (i / 8) * 3) % 24;
        std::strcpy(c.name, kNames[pick]);
        out.push_back(c);
    }
    return out;
}

Track guitar() {
    Document doc{};
    doc.init(nullptr);
    Track t = doc.makeTrack("Guitar", kTuningStandard);
    doc.destroy();
    return t;
}

void BM_SmartGuitarVoicing(benchmark::State& state) {
    bool memo = state.range(0) != 0;
    bool power = state.range(1) != 0;
    std::vector<SongChord> chords = progression();
    Track track = guitar();
    setFrettingMemo(memo);
    u8 strings[6], frets[6], pitches[6];
    for (auto _ : state) {
        u32 voices = 0;
        for (const SongChord& c : chords) voices += smartGuitarVoicing(track, c, power, nullptr, strings, frets, pitches);
        benchmark::DoNotOptimize(voices);
    }
    setFrettingMemo(true);
    state.SetItemsProcessed(state.iterations() * kProgressionChords);
}
BENCHMARK(BM_SmartGuitarVoicing)->ArgNames({"memo", "power"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1});

void BM_SmartKeysVoicing(benchmark::State& state) {
    std::vector<SongChord> chords = progression();
    int pitches[8];
    for (auto _ : state) {
        int centre = 62;
        u32 notes = 0;
        for (const SongChord& c : chords) notes += smartKeysVoicing(c.name, &centre, pitches);
        benchmark::DoNotOptimize(notes);
    }
    state.SetItemsProcessed(state.iterations() * kProgressionChords);
}
BENCHMARK(BM_SmartKeysVoicing);

}  // namespace

BENCHMARK_MAIN();
