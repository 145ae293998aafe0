// Guitar shapes as a player checks them: every quality in every root, on a
// plain neck, with a capo and in drop D, holds the tones that make the
// chord, puts the chord's bass lowest under the thumb, and can be strummed
// (adjacent strings, one hand position, open strings only in open shapes).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/edit/ChordNames.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "core/smart/Voicings.h"
#include "tests/smart/SmartSong.h"

namespace vx {
namespace {

using test::SmartSong;

constexpr i64 kBar = 3840;

SongChord chordNamed(const std::string& name) {
    SongChord c{};
    std::strncpy(c.name, name.c_str(), sizeof c.name - 1);
    c.track = -1;
    return c;
}

Track trackOf(TuningPreset preset, u8 capo) {
    Document doc{};
    doc.init(nullptr);
    Track t = doc.makeTrack("T", preset);
    doc.destroy();
    t.capo = capo;
    return t;
}

int pcOf(int p) { return ((p % 12) + 12) % 12; }

struct Quality {
    const char* suffix;          // after the root; a slash suffix names its bass as an interval
    std::vector<int> defining;   // intervals above the root the shape must sound
    int bassInterval;            // the slash bass above the root, 0 for none
};

// What a guitarist listens for in each quality.
const Quality kQualities[] = {
    {"", {0, 4}, 0},           {"m", {0, 3}, 0},          {"7", {0, 4, 10}, 0},
    {"maj7", {0, 4, 11}, 0},   {"m7", {0, 3, 10}, 0},     {"m7b5", {0, 3, 6, 10}, 0},
    {"dim", {0, 3, 6}, 0},     {"dim7", {0, 3, 6, 9}, 0}, {"aug", {0, 4, 8}, 0},
    {"6", {0, 4, 9}, 0},       {"m6", {0, 3, 9}, 0},      {"9", {0, 2, 4, 10}, 0},
    {"13", {0, 4, 9, 10}, 0},  {"add9", {0, 2, 4}, 0},    {"sus2", {0, 2}, 0},
    {"sus4", {0, 5}, 0},       {"7sus4", {0, 5, 10}, 0},  {"7#9", {0, 3, 4, 10}, 0},
    {"7b9", {0, 1, 4, 10}, 0}, {"/3", {0, 4}, 4},         {"m7/5", {0, 3, 10}, 7},
};

std::string nameOf(int root, const Quality& q) {
    std::string name = chordRootName(root, 0);
    if (q.bassInterval == 0) return name + q.suffix;
    std::string suffix = q.suffix;
    return name + suffix.substr(0, suffix.find('/')) + "/" + chordRootName(root + q.bassInterval, 0);
}

struct Verdict {
    bool voiced = false;
    bool wrongTones = false;
    bool unplayable = false;
    std::string text;
};

// The shape as "string.fret" from the lowest voice, with what is wrong.
Verdict judge(const Track& track, const SongChord& chord, int root, const Quality& q) {
    u8 strings[6], frets[6], pitches[6];
    u32 n = smartGuitarVoicing(track, chord, false, nullptr, strings, frets, pitches);
    Verdict v;
    for (u32 i = 0; i < n; ++i) v.text += (i ? " " : "") + std::to_string(frets[i]) + "." + std::to_string(strings[i] + 1);
    v.voiced = n >= 3;
    if (!v.voiced) return v;
    std::set<int> classes;
    int lowest = 0;
    for (u32 i = 0; i < n; ++i) {
        EXPECT_EQ(track.tuning[strings[i]] + track.capo + frets[i], pitches[i]) << chord.name;
        classes.insert(pcOf(pitches[i] - root));
        if (pitches[i] < pitches[lowest]) lowest = int(i);
    }
    for (int d : q.defining) v.wrongTones |= !classes.count(d);
    u32 allowed = chordClassesOfName(chord.name);
    for (u32 i = 0; i < n; ++i) v.wrongTones |= !((allowed >> pcOf(pitches[i])) & 1);
    v.wrongTones |= pcOf(pitches[lowest] - root) != q.bassInterval;

    // Strummable: sounding strings adjacent, the lowest under the thumb
    // (one of the three lowest strings), frets within four, open strings
    // only where nothing is fretted above the fourth fret.
    std::set<int> sounding(strings, strings + n);
    int top = *sounding.begin(), bottom = *sounding.rbegin();
    v.unplayable |= int(sounding.size()) != int(n) || bottom - top + 1 != int(n);
    v.unplayable |= strings[lowest] + 3 < track.rowCount;
    int low = 99, high = 0;
    bool open = false;
    for (u32 i = 0; i < n; ++i) {
        open |= frets[i] == 0;
        if (frets[i] > 0) low = std::min(low, int(frets[i])), high = std::max(high, int(frets[i]));
    }
    v.unplayable |= high > 0 && high - low > 3;
    v.unplayable |= open && high > 4;
    return v;
}

struct Neck {
    const char* name;
    TuningPreset preset;
    u8 capo;
};
const Neck kNecks[] = {
    {"standard", kTuningStandard, 0},
    {"capo 2", kTuningStandard, 2},
    {"capo 5", kTuningStandard, 5},
    {"drop D", kTuningDropD, 0},
};

TEST(GuitarShapes, EveryQualityInEveryRootHoldsItsTonesAndCanBeStrummed) {
    u32 checked = 0, silent = 0, wrong = 0, unplayable = 0;
    for (const Neck& neck : kNecks) {
        Track track = trackOf(neck.preset, neck.capo);
        for (const Quality& q : kQualities)
            for (int root = 0; root < 12; ++root) {
                std::string name = nameOf(root, q);
                Verdict v = judge(track, chordNamed(name), root, q);
                ++checked;
                silent += !v.voiced;
                wrong += v.voiced && v.wrongTones;
                unplayable += v.voiced && v.unplayable;
                EXPECT_TRUE(v.voiced) << neck.name << " " << name << ": " << v.text;
                EXPECT_FALSE(v.wrongTones) << neck.name << " " << name << ": " << v.text;
                EXPECT_FALSE(v.unplayable) << neck.name << " " << name << ": " << v.text;
            }
    }
    std::printf("guitar shapes checked %u, silent %u, wrong tones %u, unplayable %u\n", checked, silent, wrong,
                unplayable);
}

// The shapes a player reaches for, string.fret from the lowest voice.
TEST(GuitarShapes, StandardShapes) {
    struct Case {
        const char* neck;
        const char* chord;
        const char* shape;
    };
    static const Case kCases[] = {
        {"standard", "C", "3.5 2.4 0.3 1.2 0.1"},
        {"standard", "G9", "3.6 2.5 3.4 2.3 3.2"},
        {"standard", "G13", "3.6 5.5 3.4 4.3 5.2"},
        {"standard", "Cadd9", "3.5 2.4 0.3 3.2 3.1"},
        {"standard", "C/E", "0.6 3.5 2.4 0.3 1.2 0.1"},
        {"standard", "Bm7b5", "2.5 3.4 2.3 3.2"},
        {"standard", "C#dim7", "4.5 5.4 3.3 5.2"},
        {"capo 2", "F", "6.5 8.4 8.3 8.2 6.1"},   // the E flat shape above the capo
        {"capo 5", "C", "3.6 2.5 0.4 0.3 0.2 3.1"},  // the open G shape
        {"drop D", "C", "3.5 2.4 0.3 1.2 0.1"},
    };
    for (const Case& c : kCases) {
        const Neck* neck = nullptr;
        for (const Neck& n : kNecks)
            if (std::strcmp(n.name, c.neck) == 0) neck = &n;
        ASSERT_NE(neck, nullptr);
        Track track = trackOf(neck->preset, neck->capo);
        u8 strings[6], frets[6], pitches[6];
        u32 n = smartGuitarVoicing(track, chordNamed(c.chord), false, nullptr, strings, frets, pitches);
        std::string got;
        for (u32 i = 0; i < n; ++i) got += (i ? " " : "") + std::to_string(frets[i]) + "." + std::to_string(strings[i] + 1);
        EXPECT_EQ(got, c.shape) << c.neck << " " << c.chord;
    }
}

// Power chords stay on adjacent strings in one position.
TEST(GuitarShapes, PowerChordsOnAdjacentStrings) {
    struct Case {
        TuningPreset preset;
        const char* chord;
        const char* shape;
    };
    static const Case kCases[] = {
        {kTuningStandard, "G", "3.6 5.5 5.4"},
        {kTuningStandard, "C", "3.5 5.4 5.3"},
        {kTuningStandard, "E", "0.6 2.5 2.4"},
        {kTuningDropD, "B", "2.5 4.4 4.3"},
        {kTuningDropD, "G", "5.6 5.5 5.4"},
    };
    for (const Case& c : kCases) {
        Track track = trackOf(c.preset, 0);
        u8 strings[6], frets[6], pitches[6];
        u32 n = smartGuitarVoicing(track, chordNamed(c.chord), true, nullptr, strings, frets, pitches);
        std::string got;
        for (u32 i = 0; i < n; ++i) got += (i ? " " : "") + std::to_string(frets[i]) + "." + std::to_string(strings[i] + 1);
        EXPECT_EQ(got, c.shape) << c.chord;
    }
}

// A realised part sounds its chord in every bar, whatever the capo; a slash
// chord's bass is the lowest note struck at each onset, and no string plays
// two notes at once.
TEST(GuitarShapes, EveryBarVoicedAtAnyCapo) {
    const u8 kStyles[] = {kStylePop, kStyleBallad, kStyleCountry, kStyleFolk, kStyleFingerpicking,
                          kStyleTravisPicking};
    const char* kChart = "C | F | G7 | E | D/F# | Bm7b5 | C#dim7 | Gaug";
    const int kBass[] = {0, 5, 7, 4, 6, 11, 1, 7};
    for (u8 capo : {0, 2, 5}) {
        for (u8 style : kStyles) {
            SmartSong s;
            Track t = s.track(s.guitar);
            t.capo = capo;
            s.doc.writeRow(kTableTracks, t.id, &t, nullptr, nullptr, 0xFFFFFFFFu);
            s.chart(0, kChart);
            u32 id = s.part(s.guitar, style, 0, 0);
            Array<SongChord> chords{};
            Array<SmartNote> notes{};
            chords.init(nullptr);
            notes.init(nullptr);
            smartChords(s.doc, &chords);
            realizeSmart(s.doc, *s.doc.smartPart(id), chords, &notes);
            for (u32 bar = 0; bar < 8; ++bar) {
                std::set<int> classes;
                int lowest = 999;
                for (const SmartNote& n : notes)
                    if (n.start >= bar * kBar && n.start < (bar + 1) * kBar) {
                        classes.insert(n.pitch % 12);
                        if (n.start == bar * kBar) lowest = std::min(lowest, int(n.pitch));
                        for (const SmartNote& m : notes)
                            if (&m != &n && m.start == n.start && m.string == n.string)
                                ADD_FAILURE() << "two notes on string " << int(n.string) << " at " << n.start
                                              << ", style " << int(style) << " capo " << int(capo);
                    }
                EXPECT_GE(classes.size(), 3u) << "bar " << bar << " style " << int(style) << " capo " << int(capo);
                if (lowest < 999) EXPECT_EQ(lowest % 12, kBass[bar]) << "bar " << bar << " style " << int(style);
            }
            notes.release();
            chords.release();
        }
    }
}

}  // namespace
}  // namespace vx
