#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/edit/Fretting.h"
#include "core/model/Document.h"
#include "core/smart/Voicings.h"
#include "tests/smart/SmartSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::SmartSong;

SongChord chordNamed(const char* name) {
    SongChord c{};
    std::strncpy(c.name, name, sizeof c.name - 1);
    c.track = -1;
    return c;
}

Track trackOf(TuningPreset preset) {
    Document doc{};
    doc.init(nullptr);
    Track t = doc.makeTrack("T", preset);
    doc.destroy();
    return t;
}

// The voicing as "string/fret=pitch ..." for readable failures, after checking
// that every voice sounds its pitch on the track.
std::string voiced(const Track& track, const SongChord& chord, bool power) {
    u8 strings[6], frets[6], pitches[6];
    u32 n = smartGuitarVoicing(track, chord, power, nullptr, strings, frets, pitches);
    std::string out;
    for (u32 i = 0; i < n; ++i) {
        EXPECT_EQ(track.tuning[strings[i]] + track.capo + frets[i], pitches[i]) << chord.name << " voice " << i;
        if (i) out += " ";
        out += std::to_string(strings[i]) + "/" + std::to_string(frets[i]) + "=" + std::to_string(pitches[i]);
    }
    return out;
}

std::string pitchesOf(const Track& track, const SongChord& chord, bool power) {
    u8 strings[6], frets[6], pitches[6];
    u32 n = smartGuitarVoicing(track, chord, power, nullptr, strings, frets, pitches);
    std::string out;
    for (u32 i = 0; i < n; ++i) out += (i ? " " : "") + std::to_string(pitches[i]);
    return out;
}

TEST(SmartVoicings, GuitarShapesAndPowerChords) {
    Track standard = trackOf(kTuningStandard);
    Track dropD = trackOf(kTuningDropD);
    // The open C shape, lowest voice first, on both tunings.
    EXPECT_EQ(voiced(standard, chordNamed("C"), false), "4/3=48 3/2=52 2/0=55 1/1=60 0/0=64");
    EXPECT_EQ(pitchesOf(dropD, chordNamed("C"), false), "48 52 55 60 64");
    voiced(dropD, chordNamed("C"), false);

    struct Case {
        const char* chord;
        const char* pitches;
    };
    static const Case kPower[] = {
        {"G", "43 50 55"},      // fret 3 on the low E string
        {"A#", "46 53 58"},     // fret 6: still on E
        {"B", "47 54 59"},      // fret 7: still on E
        {"C", "48 55 60"},      // fret 8 would be too high: the A string
        {"E", "40 47 52"},
        {"Ebm7", "51 58 63"},   // the quality plays no part
    };
    for (const Case& c : kPower) EXPECT_EQ(pitchesOf(standard, chordNamed(c.chord), true), c.pitches) << c.chord;
    voiced(standard, chordNamed("C"), true);

    static const Case kShapes[] = {
        {"Am", "45 52 57 60 64"},
        {"Dsus2", "50 57 62 64"},
        {"G7/B", "47 50 55 59 65"},  // the slash bass lowest
        {"Cm9", "48 51 58 62 67"},   // the ninth kept beside the minor third and seventh
        {"F#", "42 49 54 58 61 66"},
        {"X", ""},
        {"", ""},
    };
    for (const Case& c : kShapes) EXPECT_EQ(pitchesOf(standard, chordNamed(c.chord), false), c.pitches) << c.chord;

    // The chord's own diagram wins over the common shape.
    SongChord g = chordNamed("G");
    g.hasShape = 1;
    g.baseFret = 1;
    const u8 kDiagram[8] = {3, 3, 0, 0, 2, 3, 0, 0};  // first (highest) string first
    std::memcpy(g.frets, kDiagram, sizeof kDiagram);
    EXPECT_EQ(pitchesOf(standard, g, false), "43 47 50 55 62 67");
    g.frets[0] = 255;  // not played
    EXPECT_EQ(pitchesOf(standard, g, false), "43 47 50 55 62");
    g.frets[1] = 99;  // 158: beyond MIDI, left out
    EXPECT_EQ(pitchesOf(standard, g, false), "43 47 50 55");
}

TEST(SmartVoicings, WhatCannotBeFretted) {
    Track bass = trackOf(kTuningBass);
    Track shortBass = bass;
    shortBass.maxFret = 2;  // reaches 45 at most
    EXPECT_EQ(pitchesOf(shortBass, chordNamed("C"), false), "");
    // Four strings: the highest pitch of the open C shape is left out.
    EXPECT_EQ(pitchesOf(bass, chordNamed("C"), false), "48 52 55 60");
    SmartSong s;
    EXPECT_EQ(pitchesOf(s.track(s.keys), chordNamed("C"), false), "");
    EXPECT_EQ(pitchesOf(s.track(s.drums), chordNamed("C"), false), "");
}

TEST(SmartVoicings, KeysMoveLittle) {
    int centre = 62;
    int p[8] = {};
    ASSERT_EQ(smartKeysVoicing("C", &centre, p), 3u);
    EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(centre, 63);
    ASSERT_EQ(smartKeysVoicing("F", &centre, p), 3u);
    EXPECT_EQ(std::vector<int>(p, p + 3), (std::vector<int>{60, 65, 69}));
    EXPECT_EQ(centre, 64);

    struct Case {
        const char* chord;
        int centre;
        std::vector<int> pitches;
        int newCentre;
    };
    const Case kCases[] = {
        {"Cmaj9", 62, {52, 59, 62, 72}, 61},  // third, seventh, ninth and root: the fifth goes
        {"C/E", 62, {60, 64, 67}, 63},         // the separate bass left out
        {"G7", 40, {50, 53, 55, 59}, 54},      // low centres still stay above 48
        {"Am", 90, {69, 72, 76}, 72},
        {"nonsense", 62, {}, 62},
        {"", 62, {}, 62},
    };
    for (const Case& c : kCases) {
        int at = c.centre;
        int got[8] = {};
        u32 n = smartKeysVoicing(c.chord, &at, got);
        EXPECT_EQ(std::vector<int>(got, got + n), c.pitches) << c.chord;
        EXPECT_EQ(at, c.newCentre) << c.chord;
    }
    int at = 62;
    EXPECT_EQ(smartKeysVoicing(nullptr, &at, p), 0u);
}

// The pitch classes of a keys voicing as a 12-bit set.
u16 keysClasses(const char* chord, int centre, u32* count) {
    int p[8] = {};
    *count = smartKeysVoicing(chord, &centre, p);
    u16 set = 0;
    for (u32 i = 0; i < *count; ++i) set = u16(set | (1u << (p[i] % 12)));
    return set;
}

u16 classesNamed(const char* names) {
    static const char* const kNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    u16 set = 0;
    for (const char* at = names; *at;) {
        while (*at == ' ') ++at;
        const char* end = at;
        while (*end && *end != ' ') ++end;
        for (int pc = 0; pc < 12; ++pc)
            if (std::string(at, end) == kNames[pc]) set = u16(set | (1u << pc));
        at = end;
    }
    return set;
}

// Every chord quality the keys comp: the tones a player keeps whatever else
// goes (the third and seventh above all), nothing outside the chord, four
// voices at most, whatever the hand's place.
TEST(SmartVoicings, KeysKeepWhatNamesTheChord) {
    struct Case {
        const char* chord;
        const char* kept;   // classes every voicing holds
        const char* tones;  // the chord's classes
    };
    static const Case kCases[] = {
        {"C7", "C E G Bb", "C E G Bb"},
        {"Cmaj7", "C E G B", "C E G B"},
        {"Cm7", "C Eb G Bb", "C Eb G Bb"},
        {"Cm7b5", "C Eb Gb Bb", "C Eb Gb Bb"},
        {"Cdim7", "C Eb Gb A", "C Eb Gb A"},
        {"C9", "C E Bb D", "C D E G Bb"},
        {"Fmaj9", "F A E G", "F G A C E"},
        {"Gm9", "G Bb F A", "G A Bb D F"},
        {"Cm11", "C Eb Bb F", "C D Eb F G Bb"},
        {"C9sus4", "C F Bb D", "C D F G Bb"},  // an eleventh chord without its third
        {"C13", "C E Bb A", "C D E G A Bb"},
        {"D7b9", "D Gb C Eb", "D Eb Gb A C"},
        {"C7#9", "C E Bb Eb", "C Eb E G Bb"},
        {"C7alt", "C E Bb", "C Db Eb E Gb Ab Bb"},
        {"Fmaj7#11", "F A E B", "F A B C E"},
        {"C6/9", "C E A D", "C D E G A"},
        {"C6", "C E G A", "C E G A"},
        {"Cm6", "C Eb G A", "C Eb G A"},
        {"Csus4", "C F G", "C F G"},
        {"C7sus4", "C F G Bb", "C F G Bb"},
        {"C9/E", "C E Bb D", "C D E G Bb"},
    };
    for (const Case& c : kCases) {
        for (int centre : {50, 62, 74}) {
            u32 n = 0;
            u16 got = keysClasses(c.chord, centre, &n);
            u16 kept = classesNamed(c.kept);
            EXPECT_EQ(got & kept, kept) << c.chord << " at " << centre;
            EXPECT_EQ(got & ~classesNamed(c.tones), 0) << c.chord << " at " << centre;
            EXPECT_LE(n, 4u) << c.chord;
            EXPECT_EQ(n, u32(__builtin_popcount(got))) << c.chord << ": a class twice";
        }
    }
    // The seventh chord of a 7alt keeps an altered tone beside its third and seventh.
    u32 n = 0;
    EXPECT_NE(keysClasses("C7alt", 62, &n) & classesNamed("Db Eb Gb Ab"), 0);
}

TEST(SmartVoicings, SameAnswerEveryRunMemoOrNot) {
    Track tracks[] = {trackOf(kTuningStandard), trackOf(kTuningDropD), trackOf(kTuningSevenString),
                      trackOf(kTuningBass)};
    tracks[0].capo = 3;
    const char* kChords[] = {"C", "Am", "F", "G7", "Bb", "E7", "Dm7", "Cmaj7", "F#m", "Asus4", "B/F#", "Ebm"};
    for (const Track& t : tracks) {
        for (const char* name : kChords) {
            for (bool power : {false, true}) {
                SongChord c = chordNamed(name);
                std::string first = voiced(t, c, power);
                EXPECT_EQ(voiced(t, c, power), first) << name << " from the memo";
                setFrettingMemo(false);
                EXPECT_EQ(voiced(t, c, power), first) << name << " solved afresh";
                setFrettingMemo(true);
            }
        }
    }
}

// 10,000 problems drawn from a pool of 300, so that most of them meet the
// memo and many replace its entries: every answer must be the solver's.
TEST(SmartVoicings, MemoAnswersWhatTheSolverAnswers) {
    test::LiveCheck live;
    u64 state = 0x5eed;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    struct Problem {
        FretOptions options;
        std::vector<FretInput> inputs;
    };
    std::vector<Problem> pool;
    for (u32 p = 0; p < 300; ++p) {
        Problem pr{};
        Track t = trackOf(TuningPreset(next() % 4));
        pr.options.strings = t.rowCount;
        std::memcpy(pr.options.openPitch, t.tuning, 16);
        pr.options.capo = u8(next() % 3);
        pr.options.highestFret = u8(12 + next() % 13);
        u32 chords = 1 + u32(next() % 4);
        i64 tick = 0;
        for (u32 c = 0; c < chords; ++c) {
            u32 notes = 1 + u32(next() % 5);
            for (u32 n = 0; n < notes; ++n) pr.inputs.push_back(FretInput{tick, u8(28 + next() % 50), 0});
            tick += 480 * i64(1 + next() % 4);
        }
        pool.push_back(pr);
    }
    u32 okCount = 0;
    for (u32 i = 0; i < 10000; ++i) {
        const Problem& pr = pool[next() % pool.size()];
        u32 n = u32(pr.inputs.size());
        std::vector<FretChoice> expected(n, FretChoice{0xEE, 0xEE}), got(n, FretChoice{0xEE, 0xEE});
        bool want = solveFretting(pr.options, pr.inputs.data(), n, expected.data(), nullptr);
        bool have = solveFrettingMemo(pr.options, pr.inputs.data(), n, got.data(), nullptr);
        ASSERT_EQ(have, want) << "problem " << i;
        okCount += want;
        for (u32 k = 0; k < n && want; ++k) {
            ASSERT_EQ(got[k].string, expected[k].string) << "problem " << i << " note " << k;
            ASSERT_EQ(got[k].fret, expected[k].fret) << "problem " << i << " note " << k;
        }
    }
    EXPECT_GT(okCount, 1000u) << "the pool should hold many playable problems";
    live.expectNoLeak();
}

// Several threads voicing at once share the memo: each must still get the
// answer it would get alone.
TEST(SmartVoicings, ThreadsShareTheMemo) {
    Track tracks[] = {trackOf(kTuningStandard), trackOf(kTuningDropD), trackOf(kTuningBaritone)};
    const char* kChords[] = {"C", "Am", "F", "G7", "Bb", "E7", "Dm7", "Cmaj7", "F#m", "Asus4", "Ebm", "Db"};
    std::vector<std::string> expected;
    for (const Track& t : tracks)
        for (const char* name : kChords) expected.push_back(pitchesOf(t, chordNamed(name), false));
    std::vector<u32> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (u32 w = 0; w < 4; ++w) {
        threads.emplace_back([&, w]() {
            for (u32 round = 0; round < 200; ++round) {
                u32 i = (round * 7 + w * 5) % u32(expected.size());
                SongChord c = chordNamed(kChords[i % 12]);
                u8 strings[6], frets[6], pitches[6];
                u32 n = smartGuitarVoicing(tracks[i / 12], c, false, nullptr, strings, frets, pitches);
                std::string got;
                for (u32 k = 0; k < n; ++k) got += (k ? " " : "") + std::to_string(pitches[k]);
                if (got != expected[i]) ++mismatches[w];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (u32 w = 0; w < 4; ++w) EXPECT_EQ(mismatches[w], 0u) << "thread " << w;
}

TEST(SmartVoicings, FretLine) {
    Track bass = trackOf(kTuningBass);
    SmartNote notes[4] = {};
    const u8 kPitches[] = {28, 33, 40, 45};
    for (u32 i = 0; i < 4; ++i) {
        notes[i].start = i64(i) * 480;
        notes[i].length = 480;
        notes[i].pitch = kPitches[i];
    }
    smartimpl::fretLine(bass, notes, 4, nullptr);
    for (const SmartNote& n : notes) EXPECT_EQ(bass.tuning[n.string] + n.fret, n.pitch);

    // A pitch nothing plays makes the solver fail: each note then takes its
    // lowest fret on its own, the unplayable one string 0, fret 0.
    notes[1].pitch = 100;
    smartimpl::fretLine(bass, notes, 4, nullptr);
    EXPECT_EQ(notes[0].string, 3);
    EXPECT_EQ(notes[0].fret, 0);
    EXPECT_EQ(notes[1].string, 0);
    EXPECT_EQ(notes[1].fret, 0);
    EXPECT_EQ(notes[2].string, 1);  // 40: fret 2 on D beats fret 7 on A
    EXPECT_EQ(notes[2].fret, 2);
    EXPECT_EQ(notes[3].string, 0);
    EXPECT_EQ(notes[3].fret, 2);
    smartimpl::fretLine(bass, notes, 0, nullptr);
}

}  // namespace
}  // namespace vx
