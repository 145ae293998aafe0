// Every style at three intensities over one 16-bar chart with a section change,
// on a guitar, a bass, a drum and a keys track: checked for musical sense
// (notes the instrument has, no silent bar where the style plays, a fill
// before the new section) and frozen as a digest per case, so that any change
// of what the band plays shows up here.
//
// To print the table after a deliberate change of the band:
//   KIVO_SMART_GOLDEN=1 test_smart --gtest_filter=SmartCorpus.*
// and paste the printed rows over tests/smart/SmartGolden.inc. To read the
// notes of one style: KIVO_SMART_DUMP=<style number>.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartSong.h"

namespace vx {
namespace {

using test::SmartSong;

constexpr i64 kBar = 3840;
constexpr u32 kBars = 16;
constexpr u32 kSectionBar = 8;
const u8 kIntensities[] = {1, 3, 5};

struct Golden {
    u8 style;
    u8 intensity;
    u32 counts[4];  // guitar, bass, drums, keys
    u64 hash;       // FNV-1a over the four tracks' notes
};

// clang-format off
const Golden kGolden[] = {
#include "tests/smart/SmartGolden.inc"
};
// clang-format on

u64 fnv(u64 h, const void* data, size_t size) {
    const u8* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

struct Corpus {
    SmartSong s;
    u32 ids[4];
    u32 tracks[4];
    Array<SongChord> chords{};
    Corpus() {
        s.chart(0, "C | Am | F | G | C | Am | Dm7 | G7 | F | G | Em | Am | F | G/B | C | C");
        s.marker(0, "Verse");
        s.marker(kSectionBar * kBar, "Chorus");
        u32 t[4] = {s.guitar, s.bass, s.drums, s.keys};
        for (u32 i = 0; i < 4; ++i) {
            tracks[i] = t[i];
            ids[i] = s.part(t[i], kStyleRock, 0, 0);
        }
        chords.init(nullptr);
        smartChords(s.doc, &chords);
    }
    ~Corpus() { chords.release(); }
    SmartPart& part(u32 i) { return *s.doc.smartPart(ids[i]); }
};

// The pitch range a note of the track must keep to: the fretted notes must be
// what their string and fret sound, keys notes within the program's range.
void checkNote(const Track& track, const SmartNote& n, const char* what) {
    EXPECT_GE(n.length, 1) << what;
    EXPECT_GE(n.velocity, 1) << what;
    EXPECT_LE(n.velocity, 127) << what;
    EXPECT_TRUE(std::memcmp(n.work, "\0\0\0\0\0\0\0", 7) == 0) << what;
    if (track.kind == kKindDrums) {
        ASSERT_LT(n.string, track.rowCount) << what;
        const DrumElement* e = drumElementDef(track.laneElements[n.string]);
        ASSERT_NE(e, nullptr) << what;
        ASSERT_LT(n.fret, e->techniqueCount) << what;
        EXPECT_EQ(n.pitch, e->techniques[n.fret].midiNote) << what;
        return;
    }
    if (track.kind == kKindStrings) {
        ASSERT_LT(n.string, track.rowCount) << what;
        EXPECT_EQ(int(n.pitch), track.tuning[n.string] + track.capo + n.fret) << what;
        EXPECT_LE(n.fret, track.maxFret ? track.maxFret : 24) << what;
        return;
    }
    Track program = track;
    program.range[0] = program.range[1] = 0;
    int low = 0, high = 0;
    ASSERT_TRUE(smartInstrumentRange(program, &low, &high));
    EXPECT_GE(n.pitch, low) << what;
    EXPECT_LE(n.pitch, high) << what;
}

// The drum notes of a bar relative to its start.
std::vector<std::pair<i64, u8>> barShape(const Array<SmartNote>& notes, u32 bar) {
    std::vector<std::pair<i64, u8>> out;
    for (const SmartNote& n : notes)
        if (n.start >= bar * kBar && n.start < (bar + 1) * kBar) out.push_back({n.start - bar * kBar, n.string});
    return out;
}

TEST(SmartCorpus, EveryStyleMakesSenseAndStaysAsFrozen) {
    Corpus c;
    bool print = std::getenv("KIVO_SMART_GOLDEN") != nullptr;
    const char* dump = std::getenv("KIVO_SMART_DUMP");
    Array<SmartNote> notes, again;
    notes.init(nullptr);
    again.init(nullptr);
    u32 row = 0;
    for (u8 style = 1; style <= kLastStyle; ++style) {
        bool band = style < kFirstPlayerStyle;
        for (u8 intensity : kIntensities) {
            Golden g{style, intensity, {0, 0, 0, 0}, 0xcbf29ce484222325ull};
            for (u32 t = 0; t < 4; ++t) {
                SmartPart& p = c.part(t);
                p.style = style;
                p.intensity = intensity;
                char what[64];
                std::snprintf(what, sizeof what, "%s at %d on track %u", smartStyleName(style), intensity, t);
                realizeSmart(c.s.doc, p, c.chords, &notes);
                realizeSmart(c.s.doc, p, c.chords, &again);
                ASSERT_EQ(notes.count, again.count) << what;
                EXPECT_EQ(std::memcmp(notes.items, again.items, notes.count * sizeof(SmartNote)), 0)
                    << what << ": two realisations differ";
                const Track& track = c.s.track(c.tracks[t]);
                if (dump && std::atoi(dump) == style)
                    for (const SmartNote& n : notes)
                        std::printf("%s: bar %lld +%lld len %lld s%d f%d p%d v%d a%x w%d\n", what,
                                    (long long)(n.start / kBar), (long long)(n.start % kBar), (long long)n.length,
                                    n.string, n.fret, n.pitch, n.velocity, n.articulation, n.swell);
                for (u32 i = 0; i < notes.count; ++i) {
                    checkNote(track, notes.items[i], what);
                    EXPECT_LE(notes.items[i].start + notes.items[i].length, kBars * kBar) << what;
                    if (i > 0) { EXPECT_LE(notes.items[i - 1].start, notes.items[i].start) << what; }
                }
                // Band styles start notes in every bar on every track; the
                // players sound in every bar (a drone may hold across bars)
                // and leave the drums alone.
                bool plays = band || track.kind != kKindDrums;
                for (u32 bar = 0; bar < kBars; ++bar) {
                    bool starts = false, sounds = false;
                    for (const SmartNote& n : notes) {
                        starts |= n.start >= bar * kBar && n.start < (bar + 1) * kBar;
                        sounds |= n.start < (bar + 1) * kBar && n.start + n.length > bar * kBar;
                    }
                    if (band) EXPECT_TRUE(starts) << what << ": bar " << bar << " is silent";
                    else if (plays) EXPECT_TRUE(sounds) << what << ": bar " << bar << " is silent";
                    else EXPECT_FALSE(sounds) << what;
                }
                // The bar before the chorus fills when the style has fills:
                // it differs from bar 3, which plays the same groove bar.
                if (band && track.kind == kKindDrums) {
                    bool fills = kStyles[style].fills[0] != nullptr;
                    EXPECT_EQ(barShape(notes, kSectionBar - 1) != barShape(notes, 3), fills) << what << ": fill";
                }
                g.counts[t] = notes.count;
                g.hash = fnv(g.hash, notes.items, notes.count * sizeof(SmartNote));
            }
            if (print) {
                std::printf("    {%d, %d, {%u, %u, %u, %u}, 0x%016llxull},\n", style, intensity, g.counts[0],
                            g.counts[1], g.counts[2], g.counts[3], (unsigned long long)g.hash);
                continue;
            }
            ASSERT_LT(row, sizeof kGolden / sizeof kGolden[0]) << "the frozen table ends early";
            const Golden& want = kGolden[row++];
            EXPECT_EQ(want.style, style);
            EXPECT_EQ(want.intensity, intensity);
            for (u32 t = 0; t < 4; ++t)
                EXPECT_EQ(want.counts[t], g.counts[t]) << smartStyleName(style) << " at " << int(intensity);
            EXPECT_EQ(want.hash, g.hash) << smartStyleName(style) << " at " << int(intensity);
        }
    }
    notes.release();
    again.release();
}

}  // namespace
}  // namespace vx
