/*
 * Reads chord symbols into a root, a bass and a set of intervals, and names sets, pitches and song
 * notes back as symbols. Pitch classes count semitones from C = 0 to B = 11, and a set keeps one
 * bit for each of the twelve. Parsed intervals are measured from the root, while the class sets
 * used for naming are absolute, so the read-back test rotates one into the other to join both
 * directions. The helpers `parsed` and `intervalsText` print results as text, which lets the
 * tables state whole outcomes. The last test looks up guitar fingerings by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edit/ChordNames.h"
#include "tests/model/EntityFixture.h"

namespace vx {
namespace {

// Lists the set bits in rising order: 0x91 has bits 0, 4 and 7 and gives "0 4 7".
std::string intervalsText(u16 set) {
    std::string s;
    for (int i = 0; i < 12; ++i) {
        if (!(set & (1u << i))) continue;
        if (!s.empty()) s += ' ';
        s += std::to_string(i);
    }
    return s;
}

// "root/bass: intervals", or "refused".
std::string parsed(const char* text) {
    // Starting at -1, outside the pitch classes, makes a success that leaves an output unset
    // visible in the text.
    int root = -1;
    int bass = -1;
    u16 intervals = 0;
    if (!parseChordName(text, &root, &bass, &intervals)) return "refused";
    return std::to_string(root) + "/" + std::to_string(bass) + ": " + intervalsText(intervals);
}

TEST(ChordNames, ParsesSymbols) {
    // Without a slash the bass equals the root, hence "1/1" for C#. Intervals stay relative to the
    // root under another bass, so "C/E" is still 0 4 7. An altered fifth replaces the 7, as in
    // "C9#5" with 8, while a flat thirteenth adds the same 8 beside it, as in "C7#9b13".
    static const struct {
        const char* text;
        const char* expected;
    } kCases[] = {
        {"C", "0/0: 0 4 7"},
        {"C maj 7", "0/0: 0 4 7 11"},
        {"Cmaj7 ", "0/0: 0 4 7 11"},
        // The same half-diminished chord however it is typed.
        {"C#m7b5", "1/1: 0 3 6 10"},
        {"C♯m7♭5", "1/1: 0 3 6 10"},
        {"C♯ø", "1/1: 0 3 6 10"},
        {"C#-7b5", "1/1: 0 3 6 10"},
        {"C#min7b5", "1/1: 0 3 6 10"},
        // A slash is a bass only when a note name ends the text after it.
        {"C6/9", "0/0: 0 2 4 7 9"},
        {"C6/9/E", "0/4: 0 2 4 7 9"},
        {"C/E", "0/4: 0 4 7"},
        {"Bb/Ab", "10/8: 0 4 7"},
        {"D/F♯", "2/6: 0 4 7"},
        {"C/X", "refused"},
        {"C/Ebb", "refused"},
        {"C7/9", "refused"},
        // Alterations are cut from the end until a quality is left.
        {"C7♯9♭13", "0/0: 0 3 4 7 8 10"},
        {"C7#9b13", "0/0: 0 3 4 7 8 10"},
        {"Cmaj7#11", "0/0: 0 4 6 7 11"},
        {"C7alt", "0/0: 0 1 3 4 6 8 10"},
        {"C7b5", "0/0: 0 4 6 10"},
        {"C9#5", "0/0: 0 2 4 8 10"},
        {"Cm7b5b9", "0/0: 0 1 3 6 10"},
        {"C7b9b9", "0/0: 0 1 4 7 10"},
        {"C11", "refused"},
        {"Calt", "refused"},
        // A "b" right after the letter flattens the root.
        {"Cb5", "11/11: 0 7"},
        {"Cb", "11/11: 0 4 7"},
        {"E♭m(maj7)", "3/3: 0 3 7 11"},
        {"Csus", "0/0: 0 5 7"},
        {"C69", "0/0: 0 2 4 7 9"},
        {"C°7", "0/0: 0 3 6 9"},
        {"C+", "0/0: 0 4 8"},
        {"C-", "0/0: 0 3 7"},
        {"CΔ9", "0/0: 0 2 4 7 11"},
        {"Gm11", "7/7: 0 2 3 5 7 10"},
        {"A13", "9/9: 0 2 4 7 9 10"},
        {"c", "refused"},
        {"H", "refused"},
        {"H7", "refused"},
        {"", "refused"},
        {" C", "refused"},
        {"Cx", "refused"},
        {"C#", "1/1: 0 4 7"},
        {"C##", "refused"},
    };
    for (const auto& c : kCases) EXPECT_EQ(parsed(c.text), c.expected) << "input \"" << c.text << "\"";
    EXPECT_EQ(parseChordName(nullptr, nullptr, nullptr, nullptr), false);
}

TEST(ChordNames, RefusesALongSuffixEvenWhenItWouldRead) {
    // "7" + "alt" + ten "♭9": 44 bytes once the flats are signs.
    std::string tooLong = "C7alt";
    // The sign ♭ takes three bytes in UTF-8 where a typed "b" takes one, so ten "♭9" are 40 bytes
    // and "7alt" adds 4.
    for (int i = 0; i < 10; ++i) tooLong += "b9";
    // "7" + eight "♭9" + two "♭13": 43 bytes.
    std::string longest = "C7";
    for (int i = 0; i < 8; ++i) longest += "b9";
    longest += "b13b13";
    // Repeated alterations set the same bits again: eight flat ninths leave one 1, and two flat
    // thirteenths one 8.
    EXPECT_EQ(parsed(longest.c_str()), "0/0: 0 1 4 7 8 10");
    EXPECT_EQ(parsed(tooLong.c_str()), "refused");
    std::string huge = "C7";
    for (int i = 0; i < 10000; ++i) huge += "b9";
    EXPECT_EQ(parsed(huge.c_str()), "refused");
}

TEST(ChordNames, RefusalLeavesTheOutputsAlone) {
    // The C of "C11" is a good root and the fault lies in the suffix, so a parser that stored its
    // findings as it went would be caught here.
    int root = 42;
    int bass = 43;
    u16 intervals = 44;
    EXPECT_FALSE(parseChordName("C11", &root, &bass, &intervals));
    EXPECT_EQ(root, 42);
    EXPECT_EQ(bass, 43);
    EXPECT_EQ(intervals, 44);
}

TEST(ChordNames, ClassesAndKeysOfNames) {
    EXPECT_EQ(chordClassesOfName("C/E"), (1u << 0) | (1u << 4) | (1u << 7));
    // The bass joins the set: D, F♯ and A are 2, 6 and 9, and the C below them adds 0.
    EXPECT_EQ(chordClassesOfName("D/C"), (1u << 0) | (1u << 2) | (1u << 6) | (1u << 9));
    EXPECT_EQ(chordClassesOfName("C11"), 0);
    EXPECT_EQ(chordClassesOfName(nullptr), 0);

    // The bass comes first, within the lowest octave, and the chord follows from its root, raised
    // an octave if it would lie below the bass. In "C/E" the bass is 4 and the C moves to 12; in
    // "E/C" the root 4 is already above 0. Without a slash the root serves as the bass and is
    // listed once. A small capacity cuts the list from its end.
    static const struct {
        const char* text;
        u32 capacity;
        std::vector<int> expected;
    } kCases[] = {
        {"C/E", 8, {4, 12, 16, 19}},
        {"C/E", 2, {4, 12}},
        {"C", 8, {0, 4, 7}},
        {"G/B", 8, {11, 19, 23, 26}},
        {"E/C", 8, {0, 4, 8, 11}},
        {"Am7", 8, {9, 12, 16, 19}},
        {"X", 8, {}},
        {"C", 0, {}},
    };
    for (const auto& c : kCases) {
        int keys[8] = {};
        u32 n = chordKeysOfName(c.text, keys, c.capacity);
        EXPECT_EQ(std::vector<int>(keys, keys + n), c.expected) << "input " << c.text << ", capacity " << c.capacity;
    }
}

TEST(ChordNames, RootNamesFollowTheKey) {
    // The second argument is the key signature, sharps positive and flats negative. Its sign alone
    // does not settle the spelling: class 8 is A♭ even with two sharps.
    EXPECT_STREQ(chordRootName(3, 3), "D♯");
    EXPECT_STREQ(chordRootName(3, -2), "E♭");
    EXPECT_STREQ(chordRootName(3, 0), "E♭");
    EXPECT_STREQ(chordRootName(1, 0), "C♯");
    EXPECT_STREQ(chordRootName(1, -2), "D♭");
    EXPECT_STREQ(chordRootName(8, 2), "A♭");
    // Classes outside 0 to 11 wrap round the octave, so -1 is B and 13 is C♯.
    EXPECT_STREQ(chordRootName(-1, 0), "B");
    EXPECT_STREQ(chordRootName(13, 7), "C♯");
}

// Builds an absolute set, so {0, 4, 7} becomes 0x91. Each value is a shift count and must not be
// negative.
u16 classesOf(std::initializer_list<int> pcs) {
    u16 set = 0;
    for (int pc : pcs) set |= u16(1u << pc);
    return set;
}

TEST(ChordNames, NamesPitchClassSets) {
    // The bass decides between names that share a set: 0 4 7 9 is C6 over C and Am7 over A. It may
    // lie outside the octave, and -12 counts as C.
    static const struct {
        u16 classes;
        int bass;
        int fifths;
        const char* expected;
    } kCases[] = {
        {classesOf({0, 4, 10}), 0, 0, "C7"},         // the fifth may be missing
        {classesOf({0, 7}), 0, 0, "C5"},
        {classesOf({0, 7}), 4, 0, "C/E"},            // the bass joins the first reading
        {classesOf({0, 7}), 7, 0, ""},               // a power chord only on the bass
        {classesOf({0, 4, 7}), 6, 0, "C/F♯"},        // an added bass note
        {classesOf({0, 4, 7}), -12, 0, "C"},
        {classesOf({3, 7, 10}), 3, -3, "E♭"},
        {classesOf({3, 7, 10}), 3, 4, "D♯"},
        {classesOf({0, 4, 7, 9}), 0, 0, "C6"},       // not Am7/C
        {classesOf({0, 4, 7, 9}), 9, 0, "Am7"},
        {classesOf({0, 1, 2}), 0, 0, ""},
        {0, 0, 0, ""},
    };
    for (const auto& c : kCases) {
        // The buffer starts with text in it, so a set without a name must clear it to pass.
        char out[32] = "junk";
        u32 n = chordNameOfClasses(c.classes, c.bass, c.fifths, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << "classes " << intervalsText(c.classes) << ", bass " << c.bass;
        // The length is in bytes without the terminator, which makes "C/F♯" 6 because the sharp
        // sign takes three.
        EXPECT_EQ(n, std::string(c.expected).size());
    }
    char small[3] = "xx";
    // "C7" needs 3 bytes with its terminator. In 2 the result is empty with length 0, not a
    // shortened "C" that would name another chord.
    EXPECT_EQ(chordNameOfClasses(classesOf({0, 4, 10}), 0, 0, small, 2), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(chordNameOfClasses(classesOf({0, 4, 10}), 0, 0, small, 3), 2u);
    EXPECT_STREQ(small, "C7");
    EXPECT_EQ(chordNameOfClasses(classesOf({0, 4, 10}), 0, 0, nullptr, 0), 0u);
}

// Every quality on every root, named over its root, reads back as itself.
TEST(ChordNames, NamesOfEveryQualityReadBack) {
    static const char* const kSuffixes[] = {"5", "", "m", "dim", "aug", "sus4", "sus2", "7", "maj7", "m7",
                                            "m7b5", "dim7", "7sus4", "m(maj7)", "7#5", "6", "m6", "add9",
                                            "m(add9)", "add11", "9", "maj9", "m9", "7b9", "7#9", "9sus4",
                                            "6/9", "m11", "13"};
    for (const char* suffix : kSuffixes) {
        std::string symbol = std::string("C") + suffix;
        int root;
        int bass;
        u16 intervals;
        ASSERT_TRUE(parseChordName(symbol.c_str(), &root, &bass, &intervals)) << symbol;
        for (int r = 0; r < 12; ++r) {
            // Rotates the intervals within 12 bits to put them on root r. For a major triad, 0x91,
            // on A (r = 9), bit 0 moves to 9 while 4 and 7 wrap to 1 and 4, giving A, C♯ and E. At
            // r = 0 the right shift by 12 leaves nothing to add.
            u16 classes = u16(((intervals << r) | (intervals >> (12 - r))) & 0xFFF);
            // Flat, neutral and sharp keys spell the black keys differently, and each spelling has
            // to parse.
            for (int fifths : {-4, 0, 4}) {
                char name[32];
                // Passing the root as the bass settles sets with several readings: Csus2 and Gsus4
                // hold the same three classes.
                ASSERT_GT(chordNameOfClasses(classes, r, fifths, name, sizeof name), 0u) << symbol << " on " << r;
                EXPECT_EQ(parsed(name), std::to_string(r) + "/" + std::to_string(r) + ": " + intervalsText(intervals))
                    << symbol << " on " << r << " named " << name;
            }
        }
    }
}

TEST(ChordNames, NamesPitches) {
    // A bass of -1 takes the lowest pitch given, and negative pitches are skipped, so {55, -5, 52,
    // 48} is C over 48. An explicit bass adds its own class, which turns 52 and 55 over 48 into a
    // full C.
    static const struct {
        std::vector<int> pitches;
        int bass;
        const char* expected;
    } kCases[] = {
        {{48, 52, 55}, -1, "C"},
        {{40, 48, 55}, -1, "C/E"},
        {{48, 52, 58}, -1, "C7"},
        {{55, -5, 52, 48}, -1, "C"},
        {{48, 60, 55}, -1, "C5"},  // the bass's other octave stays a chord note
        {{48, 55}, -1, "C5"},
        {{52, 55}, 48, "C"},
        {{-1, -2}, -1, ""},
        {{}, -1, ""},
        {{60}, -1, ""},
    };
    for (const auto& c : kCases) {
        char out[32] = "junk";
        // The empty case passes a count of 0, and `data()` of an empty vector may be null.
        chordName(c.pitches.data(), u32(c.pitches.size()), c.bass, 0, out, sizeof out);
        std::string shown;
        for (int p : c.pitches) shown += std::to_string(p) + " ";
        EXPECT_STREQ(out, c.expected) << "pitches " << shown << "bass " << c.bass;
    }
}

TEST(ChordNames, NamesNotesOfASong) {
    test::EntitySong s;
    Handle e = s.add(test::keysNote(s.keysClip, 0, 52));
    Handle g = s.add(test::keysNote(s.keysClip, 0, 55));
    Handle c = s.add(test::keysNote(s.keysClip, 0, 48));
    // Pitch 30 is an F♯ below the other notes, so counting it would change both the bass and the
    // name. The mask bit is set along with the flag to mark the record as carrying articulations.
    EntityRecord deadRecord = test::keysNote(s.keysClip, 0, 30);
    deadRecord.mask |= kMaskArticulations;
    deadRecord.articulations.flags = 1u << 7;
    Handle dead = s.add(deadRecord);
    Handle drum = s.add(test::fretted(s.drumClip, 0, 2, 0));
    Handle chord = s.add(test::chordSymbol(s.chordsClip, 0, "F"));
    Handle gone = s.add(test::keysNote(s.keysClip, 0, 29));
    // Writing null records removes the note, which leaves `gone` as a handle to nothing. Its pitch
    // 29 would otherwise be the lowest.
    s.doc.writeEntity(gone, nullptr, nullptr);

    // The lowest sounding note, 48, comes after 52 and 55, so the bass has to be found by pitch
    // and not by position.
    Handle handles[] = {dead, drum, chord, gone, e, g, c, kNullHandle};
    char out[32];
    EXPECT_EQ(chordNameOfNotes(s.doc, handles, 8, 0, out, sizeof out), 1u);
    EXPECT_STREQ(out, "C");
    Handle two[] = {e, c};
    chordNameOfNotes(s.doc, two, 2, 0, out, sizeof out);
    EXPECT_STREQ(out, "");  // C over E alone is no chord
    Handle eFlat = s.add(test::keysNote(s.keysClip, 0, 51));
    Handle aFlat = s.add(test::keysNote(s.keysClip, 0, 56));
    // Pitches 48, 51 and 56 are C, E♭ and A♭: an A♭ major chord with its third in the bass,
    // spelled with flats because the key has four.
    Handle flatSix[] = {c, eFlat, aFlat};
    chordNameOfNotes(s.doc, flatSix, 3, -4, out, sizeof out);
    EXPECT_STREQ(out, "A♭/C");
}

TEST(ChordNames, GuitarShapes) {
    // Frets are absolute, also when the shape starts higher up: "C#" lists 4 and 6 with a base
    // fret of 4, not 1 and 3. A -1 is a string left out. Where a barre could sit on either low
    // string, the lower position is used, so "C#" takes fret 4 on the fifth string and not fret 9
    // on the sixth.
    static const struct {
        const char* text;
        std::vector<int> frets;  // first string first
        int baseFret;
    } kCases[] = {
        {"Am", {0, 1, 2, 2, 0, -1}, 1},      // fifth-string form at fret 0
        {"E", {0, 0, 1, 2, 2, 0}, 1},        // sixth-string form, open
        {"F", {1, 1, 2, 3, 3, 1}, 1},        // the barre at fret 1
        {"C#", {4, 6, 6, 6, 4, -1}, 4},      // fifth-string barre at fret 4
        {"Db", {4, 6, 6, 6, 4, -1}, 4},
        {"C", {0, 1, 0, 2, 3, -1}, 1},       // open shapes
        {"D", {2, 3, 2, 0, -1, -1}, 1},
        {"Fmaj7", {0, 1, 2, 3, -1, -1}, 1},
        {"G7", {1, 0, 0, 0, 2, 3}, 1},
        {"B7", {2, 0, 2, 1, 2, -1}, 1},
        {"Bsus2", {2, 2, 4, 4, 2, -1}, 1},   // sus2 always on the fifth string
        {"G#m", {4, 4, 4, 6, 6, 4}, 4},
        {"F#maj7", {-1, 2, 3, 3, -1, 2}, 1},
        {"A#7", {1, 3, 1, 3, 1, -1}, 1},
        {"Esus4", {0, 0, 2, 2, 2, 0}, 1},
    };
    for (const auto& c : kCases) {
        int frets[6] = {};
        int base = 0;
        ASSERT_TRUE(commonGuitarShape(c.text, frets, &base)) << c.text;
        EXPECT_EQ(std::vector<int>(frets, frets + 6), c.frets) << c.text;
        EXPECT_EQ(base, c.baseFret) << c.text;
    }
    // "C/E", "Cadd9" and "C6" are readable symbols that have no shape here, while the others
    // cannot be read at all. Both kinds must leave the outputs at 9.
    for (const char* refused : {"C/E", "Cadd9", "C11", "C6", "X", ""}) {
        int frets[6] = {9, 9, 9, 9, 9, 9};
        int base = 9;
        EXPECT_FALSE(commonGuitarShape(refused, frets, &base)) << refused;
        EXPECT_EQ(frets[0], 9);
        EXPECT_EQ(base, 9);
    }
    EXPECT_FALSE(commonGuitarShape(nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace vx
