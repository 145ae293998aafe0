/*
 * Checks how note names are spelled, how places on the line of fifths map to letters and back, and
 * how UTF-8 text is cut between characters. Letters run from 0 for C to 6 for B. The spelling
 * follows an explicit convention from 1 to 4, or else the language; spellNoteName takes its
 * convention from the preference, which setPreferences replaces too. This state is process-wide,
 * so it has to be put back after each test that changes it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app/NoteNames.h"
#include "core/app/Preferences.h"
#include "core/l10n/L10n.h"

namespace vx {
namespace {

// Leaves the process-wide convention and language as a fresh process has them.
struct NoteNames : ::testing::Test {
    void TearDown() override {
        setNoteNamesPreference(0, false);
        setNoteNamesLanguage(nullptr);
    }
};

std::string spellIn(u32 convention, int letter, int accidentals) {
    char out[32];
    u32 n = spellNoteNameIn(convention, letter, accidentals, out, sizeof(out));
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

TEST_F(NoteNames, SpellsEachConvention) {
    // Letters wrap by sevens, so -8 and 13 both mean 6, and accidentals stop at two either way, so
    // -9 gives two flats. In convention 2 a plain B is H and B flat is B, so letter 6 with -2 is
    // written as B with one flat sign.
    static const struct {
        u32 convention;
        int letter;
        int accidentals;
        const char* expected;
    } kCases[] = {
        {1, 0, 0, "C"},        {1, 6, -1, "B♭"},      {1, 3, 1, "F♯"},        {1, 1, -2, "D♭♭"},
        {1, 4, 2, "G♯♯"},      {1, 2, 5, "E♯♯"},      {1, 5, -9, "A♭♭"},      {1, -1, 0, "B"},
        {1, 7, 0, "C"},        {1, -8, 1, "B♯"},      {1, 13, 0, "B"},
        {2, 6, 0, "H"},        {2, 6, -1, "B"},       {2, 6, -2, "B♭"},       {2, 6, 1, "H♯"},
        {2, 6, -5, "B♭"},      {2, 2, -1, "E♭"},      {2, 5, 0, "A"},
        {3, 1, 3, "Ré♯♯"},     {3, 4, 0, "Sol"},      {3, 6, -1, "Si♭"},
        {4, 1, 0, "Re"},       {4, 0, 1, "Do♯"},      {4, 5, -2, "La♭♭"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(spellIn(c.convention, c.letter, c.accidentals), c.expected)
            << "convention " << c.convention << ", letter " << c.letter << ", accidentals " << c.accidentals;
}

TEST_F(NoteNames, OtherConventionsFollowTheLanguage) {
    EXPECT_EQ(spellIn(0, 6, 0), "B") << "no language: English";
    setNoteNamesLanguage("de_AT");
    EXPECT_EQ(spellIn(0, 6, 0), "H");
    // 0, 5 and 99 lie outside 1 to 4 and so follow the language.
    EXPECT_EQ(spellIn(5, 6, -1), "B");
    EXPECT_EQ(spellIn(1, 6, 0), "B") << "an explicit convention wins";
    setNoteNamesLanguage("it");
    EXPECT_EQ(spellIn(99, 1, 0), "Re");
}

TEST_F(NoteNames, SpellNoteNameUsesThePersonsConvention) {
    char out[16];
    setNoteNamesPreference(2, true);
    EXPECT_EQ(noteNamesPreference(), 2u);
    EXPECT_TRUE(noteNamesFollow());
    spellNoteName(6, 0, out, sizeof(out));
    EXPECT_STREQ(out, "H");

    setNoteNamesPreference(7, false);
    EXPECT_EQ(noteNamesPreference(), 0u) << "out of range follows the language";
    setNoteNamesLanguage("fr");
    spellNoteName(1, 1, out, sizeof(out));
    EXPECT_STREQ(out, "Ré♯");

    // The preferences hand their convention over when they are replaced.
    VXPreferences saved = preferences();
    VXPreferences solfege = saved;
    solfege.noteNames = 4;
    setPreferences(solfege);
    spellNoteName(1, 1, out, sizeof(out));
    EXPECT_STREQ(out, "Re♯");
    setPreferences(saved);
}

TEST_F(NoteNames, SmallBuffersCutAtACharacter) {
    char out[8];
    std::memset(out, 'z', sizeof(out));
    EXPECT_EQ(spellNoteNameIn(3, 1, 0, out, 0), 0u);
    EXPECT_EQ(out[0], 'z') << "capacity 0 writes nothing";

    u32 cuts = l10nCutCount();
    EXPECT_EQ(spellNoteNameIn(3, 1, 0, out, 3), 1u);
    EXPECT_STREQ(out, "R") << "the two bytes of é don't fit with the terminator";
    EXPECT_GT(l10nCutCount(), cuts);

    // F♯ takes 1 + 3 bytes and a terminator: a capacity of 5 holds it, 4 leaves the F alone, and 1
    // has room for the terminator only.
    EXPECT_EQ(spellNoteNameIn(1, 3, 1, out, 4), 1u);
    EXPECT_STREQ(out, "F") << "a sign is never split";
    EXPECT_EQ(spellNoteNameIn(1, 3, 1, out, 5), 4u);
    EXPECT_STREQ(out, "F♯");
    EXPECT_EQ(spellNoteNameIn(1, 3, 1, out, 1), 0u);
    EXPECT_STREQ(out, "");
}

TEST_F(NoteNames, LanguagesToConventions) {
    // Only the part before the first dash or underscore counts, in either case, and it must match
    // whole: "fra", "frenchish" and "-fr" fall back to 1.
    static const struct {
        const char* language;
        u32 convention;
    } kCases[] = {
        {"pt_BR", 4}, {"FR", 3},  {"fra", 1}, {"fr-CA", 3}, {"de", 2},  {"De-ch", 2}, {"nb", 2}, {"no", 2},
        {"hu", 2},    {"ca", 4},  {"ro", 4},  {"es-419", 4}, {"it", 4}, {"en", 1},   {"ja", 1}, {"", 1},
        {"-fr", 1},   {"frenchish", 1},
    };
    for (const auto& c : kCases) EXPECT_EQ(noteNamesOfLanguage(c.language), c.convention) << c.language;
    EXPECT_EQ(noteNamesOfLanguage(nullptr), 1u);
}

TEST(LineOfFifths, SpellingOfFifths) {
    // The rows fit letter = 4 * fifths mod 7 and accidentals = (fifths + 1) / 7 rounded down, also
    // below zero: -9 gives -36 mod 7 = 6 and -8 / 7 = -2, a B with two flats.
    static const struct {
        int fifths;
        int letter;
        int accidentals;
    } kCases[] = {
        {0, 0, 0},   {1, 4, 0},   {-1, 3, 0},  {5, 6, 0},    {6, 3, 1},   {7, 0, 1},   {12, 6, 1},
        {13, 3, 2},  {-2, 6, -1}, {-7, 0, -1}, {-8, 3, -1},  {-9, 6, -2}, {-14, 0, -2}, {-15, 3, -2},
    };
    for (const auto& c : kCases) {
        // Neither start value is a possible answer here, so an output left unset fails.
        int letter = -1, accidentals = -99;
        spellingOfFifths(c.fifths, &letter, &accidentals);
        EXPECT_EQ(letter, c.letter) << "fifths " << c.fifths;
        EXPECT_EQ(accidentals, c.accidentals) << "fifths " << c.fifths;
    }
}

TEST(LineOfFifths, ChordRootFifths) {
    // A sharp adds 7 to the letter's place and a flat takes 7 off: A## is 3 + 14 = 17 and F#b is
    // -1 + 7 - 7 = -1. Signs count only right after the letter, so the b in D7b9 changes nothing.
    static const struct {
        const char* chord;
        bool ok;
        int fifths;
    } kCases[] = {
        {"F#m7", true, 6},  {"Bbmaj7", true, -2}, {"C", true, 0},    {"Cb", true, -7},   {"E♭m", true, -3},
        {"G♯", true, 8},    {"A##", true, 17},    {"Bb♭", true, -9}, {"Ab/C", true, -4}, {"F#b", true, -1},
        {"D7b9", true, 2},  {"H7", false, 0},     {"c", false, 0},   {"", false, 0},     {"#F", false, 0},
    };
    for (const auto& c : kCases) {
        int fifths = 99;
        EXPECT_EQ(chordRootFifths(c.chord, &fifths), c.ok) << c.chord;
        if (c.ok) {
            EXPECT_EQ(fifths, c.fifths) << c.chord;
        }
    }
    int fifths = 99;
    EXPECT_FALSE(chordRootFifths(nullptr, &fifths));
}

// Keeps spellingOfFifths and chordRootFifths on one line of fifths.
TEST(LineOfFifths, RootsSpellBack) {
    // Within -14 to 14 a root needs at most two signs. For example, -9 is spelled Bbb, which reads
    // back as 5 - 14 = -9.
    for (int f = -14; f <= 14; ++f) {
        int letter = 0, accidentals = 0;
        spellingOfFifths(f, &letter, &accidentals);
        std::string name(1, "CDEFGAB"[letter]);
        for (int i = 0; i < (accidentals < 0 ? -accidentals : accidentals); ++i) name += accidentals < 0 ? "b" : "#";
        int back = 99;
        ASSERT_TRUE(chordRootFifths(name.c_str(), &back)) << name;
        EXPECT_EQ(back, f) << name;
    }
}

// count limits the characters as a reader sees them and maxBytes the bytes. kept is the expected
// length in bytes, and cut tells whether text was left out.
struct PrefixCase {
    const char* what;
    std::string text;
    u32 count;
    u32 maxBytes;
    u32 kept;
    bool cut;
};

void checkPrefix(const PrefixCase& c) {
    // Starts as the opposite of the expected answer, so a flag that is never written fails.
    bool cut = !c.cut;
    u32 kept = utf8Prefix(c.text.data(), u32(c.text.size()), c.count, c.maxBytes, &cut);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(cut, c.cut) << c.what;
}

TEST(Utf8Prefix, KeepsWholeCharacters) {
    const std::string family = "👨‍👩‍👧";     // three people joined by two zero-width joiners
    const std::string thumb = "👍🏽";          // with a skin tone
    const std::string heart = "❤️";            // with a variation selector
    const std::string france = "🇫🇷";
    const std::string england = "🏴󠁧󠁢󠁥󠁮󠁧󠁿";  // black flag and tag characters
    // 18 is three 4-byte people and two 3-byte joiners, and 28 is seven 4-byte code points. The
    // sizes show that the invisible characters are still in these literals.
    ASSERT_EQ(family.size(), 18u);
    ASSERT_EQ(thumb.size(), 8u);
    ASSERT_EQ(heart.size(), 6u);
    ASSERT_EQ(england.size(), 28u);

    // A sequence that would pass the byte limit is dropped whole: for "a" and the family, 1 + 18
    // is over 10, so 1 byte stays. In broken text a stray continuation byte counts as one
    // character.
    const PrefixCase kCases[] = {
        {"combining acute", "e\xCC\x81x", 1, 100, 3, true},
        {"all fits", "abc", 5, 100, 3, false},
        {"count 0", "abc", 0, 100, 0, true},
        {"empty", "", 3, 100, 0, false},
        {"flag pair", france + "x", 1, 100, 8, true},
        {"two flags", france + "🇩🇪", 1, 100, 8, true},
        {"odd indicators", france + "\xF0\x9F\x87\xA9", 2, 100, 12, false},
        {"joiner family", family + "x", 1, 100, 18, true},
        {"skin tone", thumb + thumb, 1, 100, 8, true},
        {"variation selector", heart + "a", 1, 100, 6, true},
        {"tag flag", england + "a", 1, 100, 28, true},
        {"byte limit inside a sequence", "a" + family, 5, 10, 1, true},
        {"byte limit inside a letter", "abé", 5, 3, 2, true},
        {"byte limit on a boundary", "abé", 5, 4, 4, false},
        {"mark at the start", "\xCC\x81" "a", 1, 100, 2, true},
        {"short sequence at the end", "a\xE2\x82", 10, 100, 3, false},
        {"stray continuation bytes", "\x80\x80", 1, 100, 1, true},
        // Track names: 40 characters within 47 bytes.
        {"40 of 45 letters", std::string(45, 'n'), 40, 47, 40, true},
        {"accents reach the byte limit", [] {
             // The 20 accents take 40 bytes, so 7 more letters reach 47 after only 27 characters.
             std::string s;
             for (int i = 0; i < 20; ++i) s += "é";
             return s + std::string(10, 'a');
         }(), 40, 47, 47, true},
        {"emoji stop at the byte limit", [] {
             std::string s;
             // 11 * 4 = 44 fits in 47; a twelfth would make 48.
             for (int i = 0; i < 12; ++i) s += "🎸";
             return s;
         }(), 40, 47, 44, true},
    };
    for (const auto& c : kCases) checkPrefix(c);
}

TEST(Utf8Prefix, HonoursTheGivenLength) {
    bool cut = true;
    // Only the first 3 bytes are given, so nothing counts as cut although the literal goes on.
    EXPECT_EQ(utf8Prefix("abcdef", 3, 10, 100, &cut), 3u);
    EXPECT_FALSE(cut);
    EXPECT_EQ(utf8Prefix(nullptr, 5, 10, 100, &cut), 0u);
    EXPECT_EQ(utf8Prefix("abc", 3, 2, 100, nullptr), 2u);
}

}  // namespace
}  // namespace vx
