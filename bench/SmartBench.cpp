// The Smart band's voicings over a 200-chord progression: guitar voicings on
// a six-string guitar with the fretting memo on (the band's way: the same few
// shapes recur in every bar) and off (every chord solved afresh), and keys
// voicings, which fret nothing and so do not touch the memo. Then whole
// parts: 100 bars of each style on a guitar, a bass, a drum and a keys track,
// realised afresh and through the document's cache with nothing changed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/edit/ChordChart.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "core/smart/SmartCache.h"
#include "core/smart/SmartTables.h"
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

// A 100-bar song with a chord a bar (two in every fourth bar), a section
// every 8 bars and one whole-song part on each of four tracks.
struct BandSong {
    static constexpr u32 kBars = 100;
    Document doc{};
    Editor editor{};
    u32 parts[4] = {};
    BandSong() {
        doc.init(nullptr);
        u32 tracks[4];
        tracks[0] = doc.addTrack("Guitar", kTuningStandard);
        tracks[1] = doc.addTrack("Bass", kTuningBass);
        tracks[2] = doc.addDrumTrack("Drums", kKitStandard);
        Track k = doc.makeKeysTrack("Keys", 0, 48, 72);
        doc.writeRow(kTableTracks, k.id, &k, nullptr, nullptr, 0xFFFFFFFFu);
        tracks[3] = k.id;
        for (u32 t : tracks) doc.addVoice(t);
        editor.init(&doc);
        static const char* const kBarsText[] = {"C", "Am", "F", "G7 G/B", "Dm7", "Em", "Fmaj7", "Gsus4 G"};
        std::string chart;
        for (u32 b = 0; b < kBars; ++b) {
            if (b) chart += " | ";
            chart += kBarsText[b % 8];
        }
        writeChordChart(editor, 0, chart.c_str(), nullptr);
        for (u32 b = 0; b < kBars; b += 8) {
            Marker m{};
            m.id = doc.newId();
            m.tick = i64(b) * 3840;
            std::strcpy(m.name, b % 16 ? "Chorus" : "Verse");
            doc.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, 0xFFFFFFFFu);
        }
        for (u32 i = 0; i < 4; ++i) {
            SmartPart p{};
            p.id = doc.newId();
            p.track = tracks[i];
            p.flags = kSmartWholeSong | kSmartIntro | kSmartEnding;
            p.complexity = 4;
            p.fills = 2;
            p.seed = p.id * 0x9e3779b1u;
            doc.writeRow(kTableSmartParts, p.id, &p, nullptr, nullptr, 0xFFFFFFFFu);
            parts[i] = p.id;
        }
    }
    ~BandSong() {
        editor.destroy();
        doc.destroy();
    }
    void setStyle(u8 style) {
        for (u32 id : parts) doc.smartPart(id)->style = style;
    }
};

void BM_SmartRealize100Bars(benchmark::State& state) {
    BandSong song;
    song.setStyle(u8(state.range(0)));
    Array<SongChord> chords;
    chords.init(nullptr);
    smartChords(song.doc, &chords);
    Array<SmartNote> notes;
    notes.init(nullptr);
    u64 made = 0;
    for (auto _ : state) {
        for (u32 id : song.parts) {
            realizeSmart(song.doc, *song.doc.smartPart(id), chords, &notes);
            made += notes.count;
        }
    }
    state.counters["notes/iter"] = f64(made) / f64(state.iterations());
    state.SetItemsProcessed(state.iterations() * 4 * BandSong::kBars);
    notes.release();
    chords.release();
}
BENCHMARK(BM_SmartRealize100Bars)->DenseRange(1, kLastStyle)->ArgName("style");

// A snapshot rebuilt with nothing changed: the timeline and all four parts
// come from the cache.
void BM_SmartRealizeCachedRepeat(benchmark::State& state) {
    BandSong song;
    song.setStyle(u8(state.range(0)));
    Array<SongChord> chords;
    chords.init(nullptr);
    u32 count = 0;
    smartChordsCached(song.doc, &chords);
    for (u32 id : song.parts) realizeSmartCached(song.doc, *song.doc.smartPart(id), chords, &count);
    for (auto _ : state) {
        smartChordsCached(song.doc, &chords);
        for (u32 id : song.parts) benchmark::DoNotOptimize(realizeSmartCached(song.doc, *song.doc.smartPart(id), chords, &count));
    }
    state.SetItemsProcessed(state.iterations() * 4);
    chords.release();
}
BENCHMARK(BM_SmartRealizeCachedRepeat)->Arg(kStyleRock)->Arg(kStyleJazzSwing)->ArgName("style");

}  // namespace

BENCHMARK_MAIN();
