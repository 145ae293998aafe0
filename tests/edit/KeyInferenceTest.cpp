/*
 * Checks key guessing at two levels: from twelve pitch class weights, and from whole songs built
 * note by note. A key is a signed count of fifths, sharps positive and flats negative, with a
 * separate minor flag, so G major is 1 and E♭ major is -3. The song tests lay down bars of a major
 * scale, then read back one key for each bar and one for the song through a helper that copies the
 * results into vectors. Markers split a song into sections, and chord symbols settle how a key is
 * spelled but do not supply one by themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edit/KeyInference.h"
#include "core/score/KeyInference.h"
#include "tests/edit/HarmonySong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Both tables are indexed by semitones above the tonic, so entry 0 is the tonic's own weight
// whatever the key.
const f64 kMajor[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const f64 kMinor[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

TEST(KeyInference, GuessesEveryKeyFromItsOwnProfile) {
    static const struct {
        int tonic;
        bool minor;
        // Tonic 6 major is expected as six flats, not six sharps: with weights alone there is no
        // chord or neighbouring key to choose the spelling.
        int fifths;
    } kCases[] = {
        {0, false, 0},  {7, false, 1},  {2, false, 2},  {9, false, 3},  {4, false, 4},  {11, false, 5},
        {6, false, -6}, {1, false, -5}, {8, false, -4}, {3, false, -3}, {10, false, -2}, {5, false, -1},
        {9, true, 0},   {4, true, 1},   {8, true, 5},   {3, true, -6},  {0, true, -3},   {2, true, -1},
    };
    for (const auto& c : kCases) {
        f64 w[12];
        const f64* profile = c.minor ? kMinor : kMajor;
        // Rotates the profile so that its entry 0 lands on the tonic. With tonic 7, pitch class 7
        // reads entry 0 and pitch class 0 reads entry (0 - 7 + 12) % 12 = 5; adding 12 keeps the
        // index from going negative.
        for (int i = 0; i < 12; ++i) w[i] = profile[(i - c.tonic + 12) % 12];
        KeyGuess g = guessKey(w);
        EXPECT_EQ(g.fifths, c.fifths) << "tonic " << c.tonic << (c.minor ? " minor" : " major");
        EXPECT_EQ(g.minor, c.minor ? 1 : 0) << "tonic " << c.tonic;
        EXPECT_NEAR(g.score, 1.0, 1e-6) << "tonic " << c.tonic;
    }
    // Equal weights favour no key, so the guess must fall back to C major with a score of exactly
    // 0.
    const f64 flat[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    KeyGuess g = guessKey(flat);
    EXPECT_EQ(g.fifths, 0);
    EXPECT_EQ(g.minor, 0);
    EXPECT_EQ(g.score, 0.0f);
    // A weight set that fits every key badly reports 0, never a negative fit.
    f64 against[12];
    for (int i = 0; i < 12; ++i) against[i] = i == 0 || i == 6 ? 1 : 0;
    EXPECT_GE(guessKey(against).score, 0.0f);
}

// Notes of the major scale on `tonic` above C4, the tonic triad held longest:
// 5760 ticks of note time a bar.
void majorScaleBar(test::HarmonySong& s, u32 content, i64 start, int tonic) {
    static const struct {
        int step;
        i64 length;
    } kNotes[] = {{0, 1920}, {2, 480}, {4, 960}, {5, 480}, {7, 960}, {9, 480}, {11, 480}};
    // The start moves on by half of each length, so every note overlaps the next. The starts add
    // up to 2640 for the last note, which ends at 3120, inside the 3840 ticks of the bar.
    i64 at = start;
    for (const auto& n : kNotes) {
        // The modulo folds the scale into one octave, 60 to 71: with tonic 7, step 5 becomes pitch
        // 60, not 72. Only the pitch classes matter here.
        s.note(content, at, n.length, u8(60 + (tonic + n.step) % 12));
        at += n.length / 2;
    }
}

struct Inferred {
    bool ok;
    std::vector<int> keys;
    std::vector<int> minors;
    KeyGuess song;
};

Inferred infer(const Document& doc, u32 bars) {
    Array<i8> keys;
    Array<u8> minors;
    keys.init(nullptr);
    minors.init(nullptr);
    Inferred out = {};
    // No key has 99 fifths, so a caller can tell from this value that the song's guess was never
    // written.
    out.song.fifths = 99;
    out.ok = inferKeysOf(doc, bars, &keys, &minors, &out.song);
    // Copied out before the arrays are released, and widened to int so that they compare with
    // plain vectors.
    out.keys.assign(keys.begin(), keys.end());
    out.minors.assign(minors.begin(), minors.end());
    keys.release();
    minors.release();
    return out;
}

TEST(KeyInference, NothingToGoOnGivesCMajorAndFalse) {
    test::HarmonySong drumsOnly;
    u32 d = drumsOnly.drums();
    u32 dc = drumsOnly.clip(d, 0, 3840);
    // Sixteen drum notes, more than the fourteen scale notes that are enough in other tests, and
    // still no key comes of them.
    for (int i = 0; i < 16; ++i) drumsOnly.add(test::fretted(dc, i * 240, u8(i % 3), 0));

    test::HarmonySong chordsOnly;
    u32 c = chordsOnly.clip(chordsOnly.chords(), 0, 3840 * 4);
    i64 tick = 0;
    for (const char* name : {"C", "F", "G7", "Am", "Dm", "E7"}) {
        chordsOnly.chord(c, tick, name);
        tick += 960;
    }

    test::HarmonySong fewNotes;  // seven notes
    u32 k = fewNotes.keys();
    u32 fc = fewNotes.clip(k, 0, 3840);
    majorScaleBar(fewNotes, fc, 0, 0);

    test::HarmonySong fewClasses;  // many notes on three pitch classes
    u32 k2 = fewClasses.keys();
    u32 cc = fewClasses.clip(k2, 0, 3840 * 4);
    // The pitches are 60, 64 and 68 in turn: twelve notes, but too few different ones to tell a
    // key.
    for (int i = 0; i < 12; ++i) fewClasses.note(cc, i * 960, 960, u8(60 + (i % 3) * 4));

    for (const Document* doc : {&drumsOnly.doc, &chordsOnly.doc, &fewNotes.doc, &fewClasses.doc}) {
        Inferred r = infer(*doc, 3);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.keys, std::vector<int>(3, 0));
        EXPECT_EQ(r.minors, std::vector<int>(3, 0));
        EXPECT_EQ(r.song.fifths, 99) << "the song's guess is left alone";
        // Starts from a guess that is wrong in every checked field, since on failure inferSongKey
        // must reset it to C major with score 0, whereas inferKeysOf leaves the song's guess as it
        // was.
        KeyGuess guess = {3, 1, {0, 0}, 0.7f};
        EXPECT_FALSE(inferSongKey(*doc, &guess));
        EXPECT_EQ(guess.fifths, 0);
        EXPECT_EQ(guess.minor, 0);
        EXPECT_EQ(guess.score, 0.0f);
    }

    // These fourteen notes are enough for a key, so it is the bar count of zero alone that gives
    // false and empty arrays.
    test::HarmonySong song;
    u32 sk = song.keys();
    u32 sc = song.clip(sk, 0, 3840 * 2);
    majorScaleBar(song, sc, 0, 7);
    majorScaleBar(song, sc, 3840, 7);
    Inferred none = infer(song.doc, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.keys.empty());
}

TEST(KeyInference, EveryPassOfARepeatedClipCounts) {
    test::HarmonySong s;
    u32 k = s.keys();
    u32 c = s.clip(k, 0, 3840);
    majorScaleBar(s, c, 0, 7);  // seven notes: too few alone
    EXPECT_FALSE(infer(s.doc, 2).ok);
    // The clip now plays its one bar of content twice, so seven stored notes count as fourteen and
    // the same song passes.
    s.doc.instances[0].span = 3840 * 2;
    Inferred r = infer(s.doc, 2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.keys, (std::vector<int>{1, 1}));
    EXPECT_EQ(r.song.fifths, 1);
    EXPECT_EQ(r.song.minor, 0);
    EXPECT_GT(r.song.score, 0.5f);
}

TEST(KeyInference, EachSectionGetsItsOwnKey) {
    test::HarmonySong s;
    u32 k = s.keys();
    u32 c = s.clip(k, 0, 3840 * 6);
    for (int bar = 0; bar < 3; ++bar) majorScaleBar(s, c, bar * 3840, 7);  // G major
    for (int bar = 3; bar < 5; ++bar) majorScaleBar(s, c, bar * 3840, 3);  // E♭ major
    // The last section holds this single note, so it takes the song's key, G major, as do the
    // empty bars after it. G major wins the song with three bars against two.
    s.note(c, 5 * 3840, 960, 61);  // too little for a key of its own
    Marker m = {};
    m.id = s.doc.newId();
    m.tick = 3 * 3840;
    s.doc.markers.push(m);
    m.id = s.doc.newId();
    m.tick = 5 * 3840;
    s.doc.markers.push(m);

    Inferred r = infer(s.doc, 8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.song.fifths, 1);
    EXPECT_EQ(r.keys, (std::vector<int>{1, 1, 1, -3, -3, 1, 1, 1}));
    EXPECT_EQ(r.minors, std::vector<int>(8, 0));
    // Fewer bars than the sections reach: nothing is written past them.
    EXPECT_EQ(infer(s.doc, 4).keys, (std::vector<int>{1, 1, 1, -3}));
    KeyGuess guess = {};
    EXPECT_TRUE(inferSongKey(s.doc, &guess));
    EXPECT_EQ(guess.fifths, 1);
}

// B major notes; the chord symbols' spelling decides between B and C♭.
TEST(KeyInference, ChordSpellingChoosesBetweenEnharmonicKeys) {
    // B major at 5 and C♭ major at -7 lie twelve fifths apart and share the same pitch classes, so
    // the notes cannot separate them. Flat roots must outnumber sharp ones to turn 5 into -7.
    static const struct {
        std::vector<const char*> chords;
        int fifths;
    } kCases[] = {
        {{"Cb", "Gb", "Fb"}, -7},   // C♭ major
        {{"B", "F#", "E"}, 5},      // only F♯ counts as a sharp root
        {{}, 5},
        {{"Cb", "F#"}, 5},          // a tie keeps the key as guessed
    };
    for (const auto& c : kCases) {
        test::HarmonySong s;
        u32 k = s.keys();
        u32 notes = s.clip(k, 0, 3840 * 2);
        majorScaleBar(s, notes, 0, 11);
        majorScaleBar(s, notes, 3840, 11);
        u32 symbols = s.clip(s.chords(), 0, 3840 * 2);
        i64 tick = 0;
        for (const char* name : c.chords) {
            s.chord(symbols, tick, name);
            tick += 960;
        }
        Inferred r = infer(s.doc, 2);
        ASSERT_TRUE(r.ok) << c.chords.size() << " chords";
        EXPECT_EQ(r.song.fifths, c.fifths) << c.chords.size() << " chords";
        // There are no markers, so both bars belong to one section and carry the song's spelling.
        EXPECT_EQ(r.keys, std::vector<int>(2, c.fifths)) << c.chords.size() << " chords";
    }
}

// With as many sharp roots as flat ones, a section's key is spelled on the side
// of the line of fifths where the song's key lies.
TEST(KeyInference, ATieSpellsASectionNearTheSongsKey) {
    test::HarmonySong s;
    u32 k = s.keys();
    u32 notes = s.clip(k, 0, 3840 * 8);
    for (int bar = 0; bar < 6; ++bar) majorScaleBar(s, notes, bar * 3840, 11);  // B major
    for (int bar = 6; bar < 8; ++bar) majorScaleBar(s, notes, bar * 3840, 6);   // F♯ major
    u32 symbols = s.clip(s.chords(), 0, 3840);
    // One sharp root against one flat root leaves the count even, so the chords do not decide.
    s.chord(symbols, 0, "C#m");   // a sharp root
    s.chord(symbols, 1920, "Abm");  // a flat root
    Marker m = {};
    m.id = s.doc.newId();
    m.tick = 6 * 3840;
    s.doc.markers.push(m);
    Inferred r = infer(s.doc, 8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.song.fifths, 5);
    // From the song's key at 5, F♯ major at 6 is one fifth away and G♭ major at -6 is eleven, so
    // the section is written as 6. The weights alone would give -6 for this tonic.
    EXPECT_EQ(r.keys, (std::vector<int>{5, 5, 5, 5, 5, 5, 6, 6})) << "F♯ major, not G♭ major";
}

TEST(KeyInference, GivesBackEveryByte) {
    // Declared outside the inner block so that the song and the results are destroyed before the
    // leak check at the end.
    test::LiveCheck live;
    {
        test::HarmonySong s;
        u32 k = s.keys();
        u32 c = s.clip(k, 0, 3840 * 2);
        majorScaleBar(s, c, 0, 2);
        majorScaleBar(s, c, 3840, 2);
        Inferred r = infer(s.doc, 2);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.keys, (std::vector<int>{2, 2}));
        KeyGuess guess = {};
        EXPECT_TRUE(inferSongKey(s.doc, &guess));
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
