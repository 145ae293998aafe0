/*
 * Checks the conversions between musical values (MIDI notes, key signatures, tick lengths, bends,
 * mark bits) and the short words that stand for them in text. Tables give the expected string or
 * number, and where both directions exist the written text is often parsed again and compared with
 * its source. Refused input shows as -1, 0 or false depending on the function, and the bend and
 * chord parsers also explain themselves in a message that is compared word for word. Texts that
 * grow go into an Array<char>, which a test must init before use and release itself.
 */
#include "core/agent/text/MusicWords.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/Text.h"
#include "core/model/Document.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The array carries a count and may have null items when nothing was written, and a std::string
// must not be built from null, so an empty literal stands in.
std::string text(Array<char>& a) { return std::string(a.items ? a.items : "", a.count); }

TEST(MusicWords, PitchNames) {
    char out[8];
    struct Case { int note; const char* name; };
    // The octave is note / 12 - 1: 60 gives C4, and 127 is 10 * 12 + 7, so G9. The two values just
    // outside 0 to 127 give "?".
    static const Case kCases[] = {{0, "C-1"}, {60, "C4"}, {127, "G9"}, {61, "C#4"}, {-1, "?"}, {128, "?"}};
    for (const Case& c : kCases) {
        pitchName(c.note, out);
        EXPECT_STREQ(out, c.name) << c.note;
    }
}

TEST(MusicWords, PitchNameInKey) {
    struct Case { int note, fifths; bool minor; const char* name; };
    // Fifths count sharps up and flats down. The octave number belongs to the letter, not the
    // sounding pitch: 60 with seven sharps is B#3, and 59 with seven flats is Cb4. Note 68 is Ab
    // in C major but G# in A minor.
    static const Case kCases[] = {
        {61, 0, false, "C#4"}, {63, 0, false, "Eb4"}, {63, 0, true, "D#4"}, {70, -3, false, "Bb4"},
        {71, 7, false, "B4"},  {60, 7, false, "B#3"}, {59, -7, false, "Cb4"}, {68, 0, false, "Ab4"},
        {68, 0, true, "G#4"},  {66, -6, false, "Gb4"}, {-3, 0, false, "?"},
    };
    char out[8];
    for (const Case& c : kCases) {
        pitchNameInKey(c.note, c.fifths, c.minor, out);
        EXPECT_STREQ(out, c.name) << c.note << " in " << c.fifths << (c.minor ? "m" : "");
    }
    // Every class of C major and of A minor.
    static const char* const kMajorNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    static const char* const kMinorNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "Bb", "B"};
    // Notes 60 to 71 all lie in octave 4, and neither table uses B# or Cb, so the suffix is "4"
    // throughout.
    for (int pc = 0; pc < 12; ++pc) {
        pitchNameInKey(60 + pc, 0, false, out);
        EXPECT_EQ(std::string(out), std::string(kMajorNames[pc]) + "4");
        pitchNameInKey(60 + pc, 0, true, out);
        EXPECT_EQ(std::string(out), std::string(kMinorNames[pc]) + "4");
    }
}

// Far sharp keys spell some notes with a double sharp, which kivo-text would
// read as a pitch and a note number: the text's spelling falls back to sharps.
TEST(MusicWords, PitchWordsReadBackAsText) {
    char out[8];
    // 79 is 6 * 12 + 7, a G5. With six sharps the display name is F##5, while the word form must
    // stay parseable and gives G5.
    pitchNameInKey(79, 6, false, out);
    EXPECT_STREQ(out, "F##5");
    pitchWordInKey(79, 6, false, out);
    EXPECT_STREQ(out, "G5");
    pitchWordInKey(78, 6, false, out);
    EXPECT_STREQ(out, "F#5");
    pitchWordInKey(69, -6, false, out);
    // Here the spelling is left open; what counts is that the word parses to the same note, 69.
    EXPECT_EQ(parsePitch(out), 69) << out;
}

TEST(MusicWords, PitchNameAtFollowsTheKeyOrTheForce) {
    Document doc{};
    doc.init(nullptr);
    char out[8];
    // The fourth argument picks the spelling: 0 follows the key in force at the tick, -1 forces
    // flats and 1 forces sharps.
    pitchNameAt(doc, 0, 70, 0, out);
    EXPECT_STREQ(out, "A#4");  // no key at all: sharps
    // A key of two flats at tick 0. The same call that gave A#4 must now give Bb4, and the forced
    // spellings below must override it.
    doc.keys.push(KeyEvent{0, -2, 0, {0, 0}});
    pitchNameAt(doc, 0, 70, 0, out);
    EXPECT_STREQ(out, "Bb4");
    pitchNameAt(doc, 0, 61, -1, out);
    EXPECT_STREQ(out, "Db4");
    pitchNameAt(doc, 0, 70, 1, out);
    EXPECT_STREQ(out, "A#4");
    doc.destroy();
}

TEST(MusicWords, KeyNames) {
    char out[8];
    struct Case { int fifths; bool minor; const char* name; };
    // A minor key is named three fifths on from the major one: 3 sharps is A major or F# minor.
    // Nine fifths is outside -7 to 7 and falls back to "C".
    static const Case kCases[] = {{0, true, "Am"}, {-1, true, "Dm"}, {9, false, "C"}, {3, true, "F#m"},
                                  {-2, false, "Bb"}, {7, false, "C#"}, {-7, true, "Abm"}};
    for (const Case& c : kCases) {
        // The return value is the length without the terminator; with a capacity of 0 it is 0.
        EXPECT_EQ(agentKeyName(c.fifths, c.minor, out, sizeof out), int(std::strlen(c.name)));
        EXPECT_STREQ(out, c.name);
    }
    EXPECT_EQ(agentKeyName(0, false, out, 0), 0);

    struct Parse { const char* text; bool ok; int fifths; bool minor; };
    // Case is free in the letter and in the words, but a lone capital M is refused. "Db minor"
    // fails because Db major has 5 flats and its minor would need 8, past the limit of 7. Trailing
    // letters fail too.
    static const Parse kParses[] = {
        {"F#m", true, 3, true},        {"Bb", true, -2, false},        {"c minor", true, -3, true},
        {" E", true, 4, false},        {"A MIN", true, 0, true},       {"Eb major", true, -3, false},
        {"E\xE2\x99\xAD", true, -3, false}, {"F\xE2\x99\xAFm", true, 3, true},
        {"Db minor", false, 0, false}, {"CM", false, 0, false},        {"", false, 0, false},
        {"H", false, 0, false},        {"C minorx", false, 0, false},
    };
    for (const Parse& p : kParses) {
        // 99 is no valid number of fifths, so a parser that returned true without setting the
        // result would fail the comparison below.
        int fifths = 99;
        bool minor = false;
        EXPECT_EQ(parseKeyName(p.text, &fifths, &minor), p.ok) << p.text;
        if (p.ok) {
            EXPECT_EQ(fifths, p.fifths) << p.text;
            EXPECT_EQ(minor, p.minor) << p.text;
        }
    }
}

TEST(MusicWords, ParsePitch) {
    struct Case { const char* text; int note; };
    // Bb2 is (2 + 1) * 12 + 10 = 46, and B#3 is 4 * 12 + 11 + 1 = 60. G#9 would be 128, one too
    // high. The long digit string must be refused and not wrap into a valid octave.
    static const Case kCases[] = {{"Bb2", 46}, {"c4", 60}, {"B#3", 60}, {"C-1", 0}, {"G9", 127}, {"G#9", -1},
                                  {"C", -1},   {"C4x", -1}, {"", -1},    {"H4", -1}, {"C99999999999", -1}};
    for (const Case& c : kCases) EXPECT_EQ(parsePitch(c.text), c.note) << c.text;
    EXPECT_EQ(parsePitch(nullptr), -1);
}

TEST(MusicWords, Durations) {
    struct Case { i64 ticks; const char* text; };
    // A quarter is 960 ticks, so a dot makes it 1440 and a triplet 640. 90 is a dotted 60. 1000
    // matches no named value and is written as raw ticks after a colon.
    static const Case kCases[] = {{1440, "q."}, {640, "q/3"}, {90, "x."}, {1000, ":1000"}, {3840, "w"}, {1920, "h"}};
    char out[16];
    for (const Case& c : kCases) {
        durationText(c.ticks, out);
        EXPECT_STREQ(out, c.text) << c.ticks;
    }
    struct Parse { const char* text; i64 ticks; };
    // "q3" and "q/3" are the same length, and a dotted triplet is 1440 * 2 / 3 = 960. Raw ticks
    // run from 1 to 61440, which is 16 whole notes. Capitals, double dots and trailing characters
    // give -1.
    static const Parse kParses[] = {{"q3", 640},    {"q/3", 640},  {"q./3", 960},  {"Q", -1},  {":0", -1},
                                    {":61440", 61440}, {":61441", -1}, {"q.", 1440}, {"w", 3840}, {"q..", -1},
                                    {":", -1},      {":12x", -1},  {"", -1}};
    for (const Parse& p : kParses) EXPECT_EQ(parseDuration(p.text), p.ticks) << p.text;
}

TEST(MusicWords, Lengths) {
    struct Case { i64 ticks; const char* text; };
    // Sums use plain values: 1200 is 960 + 240, and 2040 is 1920 + 120. 4000 would leave 160 after
    // a whole note, which they can't make up, so raw ticks are written.
    static const Case kCases[] = {{1200, "q+s"}, {4000, ":4000"}, {2400, "h+e"}, {0, ""}, {-5, ":-5"}, {960, "q"},
                                  {2040, "h+t"}};
    for (const Case& c : kCases) {
        Array<char> out;
        out.init(nullptr);
        lengthText(c.ticks, out);
        EXPECT_EQ(text(out), c.text) << c.ticks;
        // What is written reads back.
        if (c.ticks > 0 && c.text[0] != ':') {
            EXPECT_EQ(parseLength(textCStr(out)), c.ticks);
        }
        out.release();
    }
    struct Parse { const char* text; i64 ticks; };
    // The cap applies to the sum: sixteen whole notes make exactly 61440 and pass, while one more
    // 64th is refused. A plus needs a value on both sides.
    static const Parse kParses[] = {{"q+e", 1440}, {"q+", -1}, {"", -1}, {"+q", -1}, {"w+w+w+w+w+w+w+w+w+w+w+w+w+w+w+w", 61440},
                                    {"w+w+w+w+w+w+w+w+w+w+w+w+w+w+w+w+x", -1}, {"qqqqqqqqqqqqqqqqqqqqqqqq", -1}};
    for (const Parse& p : kParses) EXPECT_EQ(parseLength(p.text), p.ticks) << p.text;
}

// Builds a bend from pairs of position (thousandths of the note) and cents. Unused points stay
// zero, which the memcmp below depends on. The number of pairs isn't checked against the array, so
// callers must stay within its 8 points.
Bend bendOf(std::initializer_list<std::pair<int, int>> points) {
    Bend b{};
    for (auto [t, v] : points) {
        b.points[b.count].time = u16(t);
        b.points[b.count].value = i16(v);
        ++b.count;
    }
    return b;
}

TEST(MusicWords, BendTextsBothWays) {
    struct Case { Bend bend; const char* text; };
    // The short form needs the standard positions: a rise ending at 300 is "b(full)", but one
    // ending at 400 is spelled out point by point. Amounts are cents or tones: 300 cents is "1.5",
    // while 150 has no tone form and stays "150".
    const Case kCases[] = {
        {bendOf({{0, 0}, {300, 200}}), "b(full)"},
        {bendOf({{0, 0}, {300, 150}}), "b(150)"},
        {bendOf({{0, 0}, {250, 100}, {500, 100}, {750, 0}}), "br(half)"},
        {bendOf({{0, 0}, {400, 200}}), "b(0:0 400:200)"},
        {bendOf({{0, -50}}), "pb(-50)"},
        {bendOf({{0, 300}, {300, 300}, {600, 0}}), "pbr(1.5)"},
        {bendOf({{0, 0}, {300, 50}}), "b(quarter)"},
        {bendOf({{0, 0}, {300, 200}, {1000, 200}}), "b(0:0 300:200 1000:200)"},
    };
    for (const Case& c : kCases) {
        Array<char> out;
        out.init(nullptr);
        bendText(c.bend, out);
        EXPECT_EQ(text(out), c.text);
        Bend back{};
        char error[128] = "";
        ASSERT_TRUE(parseBendText(textCStr(out), &back, error, sizeof error)) << c.text << ": " << error;
        // Compares the whole struct, so the count and the unused points must match as well as the
        // visible ones.
        EXPECT_EQ(std::memcmp(&back, &c.bend, sizeof back), 0) << c.text;
        out.release();
    }
    struct Bad { const char* text; const char* message; };
    // Positions must rise strictly, so a repeated 300 is refused like 1001. Point lists belong to
    // "b" alone, and a ninth point is one too many.
    static const Bad kBad[] = {
        {"b(0:0 300:200 300:0)", "a bend's points go in order, 0 to 1000 (thousandths of the note)"},
        {"br(0:0)", "points are written b(0:0 300:200 \xE2\x80\xA6), the shape in them"},
        {"b(0)", "a bend's amount: quarter, half, full, 1.5, 2, or cents (-1200 to 1200, not 0)"},
        {"bx(full)", "a bend is b(full), br(full), pb(full), pbr(full) or b(0:0 300:200)"},
        {"b(full", "a bend is b(full), br(full), pb(full), pbr(full) or b(0:0 300:200)"},
        {"b(0:0 300:1300)", "a bend's cents: -1200 to 1200"},
        {"b(0:0 300)", "a bend's points: position:cents (0:0 300:200 1000:200)"},
        {"b(0:0 1:1 2:2 3:3 4:4 5:5 6:6 7:7 8:8)", "a bend has at most 8 points"},
        {"b(0:0 1001:0)", "a bend's points go in order, 0 to 1000 (thousandths of the note)"},
    };
    for (const Bad& b : kBad) {
        Bend out{};
        char error[160] = "";
        EXPECT_FALSE(parseBendText(b.text, &out, error, sizeof error)) << b.text;
        EXPECT_STREQ(error, b.message) << b.text;
    }
    Bend out{};
    // The error buffer may be null with size 0, for a caller that needs no message.
    ASSERT_TRUE(parseBendText("b(release)", &out, nullptr, 0));
    EXPECT_EQ(out.count, 4);
    EXPECT_EQ(out.points[1].value, 200);
    // "1/2" is another way to write half, 100 cents, and a "pb" needs a single point because it
    // starts already bent.
    ASSERT_TRUE(parseBendText("pb(1/2)", &out, nullptr, 0));
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(out.points[0].value, 100);
    EXPECT_FALSE(parseBendText(nullptr, &out, nullptr, 0));
}

TEST(MusicWords, MarksBothWays) {
    EXPECT_EQ(markFlag("\xE2\x86\x93"), markFlag("pd"));
    EXPECT_EQ(markFlag("\xE2\x86\x91"), markFlag("pu"));
    EXPECT_EQ(markFlag("ho"), 0x1u);
    EXPECT_EQ(markFlag("po"), 0x2u);
    // The number after "ah" is output only: marksText writes "ah7", but markFlag doesn't read a
    // numbered word.
    EXPECT_EQ(markFlag("ah12"), 0u);
    EXPECT_EQ(markFlag("nope"), 0u);
    EXPECT_EQ(markFlag(nullptr), 0u);
    struct Case { u32 flags; const char* text; };
    // The number sits from bit 26 up: 7u << 26 gives "ah7", and a zero there is written as 12, as
    // in "th12".
    static const Case kCases[] = {
        {0x21 | 0x800000 | (7u << 26), "h pm ah7"},
        {0x1000000, "th12"},
        {0x2 | 0x1, "h p"},
        {0x2000000 | 0x1000, "ac sh"},
        {0, ""},
    };
    for (const Case& c : kCases) {
        Array<char> out;
        out.init(nullptr);
        marksText(c.flags, out);
        EXPECT_EQ(text(out), c.text);
        out.release();
    }
    // Every word reads back to its bit, and all of them are written in order.
    u32 all = 0;
    for (const MarkWord& m : kMarks) {
        EXPECT_EQ(markFlag(m.word), m.bit) << m.word;
        // No two words may share a bit, or a set of flags could not be told apart when written.
        EXPECT_EQ(all & m.bit, 0u) << m.word;
        all |= m.bit;
    }
    Array<char> out;
    out.init(nullptr);
    // The order is the table's, not that of the bits: "p" is 0x2 yet comes after "pm", 0x20.
    marksText(all, out);
    EXPECT_EQ(text(out), "h sl ss si so pm lr ~ ac mc gh st te fe nh ph tp pd pu p sia sou sh");
    out.release();
}

TEST(MusicWords, ChordCharts) {
    char message[512] = "untouched";
    // True means a problem was found. On a good chart the message buffer must be left as it was.
    EXPECT_FALSE(chordChartProblem("| C . N.C. . |", message, sizeof message));
    EXPECT_STREQ(message, "untouched");
    EXPECT_FALSE(chordChartProblem("| Am7 . D7 . | G . . . | % |", message, sizeof message));
    ASSERT_TRUE(chordChartProblem("| 13 | A9 |", message, sizeof message));
    // rfind with position 0 returns 0 only when the string starts with the part, so the rest of
    // the message may change freely.
    EXPECT_EQ(std::string(message).rfind("bar 1 of the text: \"13\" is a number, not a chord.", 0), 0u) << message;
    ASSERT_TRUE(chordChartProblem("| C | Xyz |", message, sizeof message));
    EXPECT_EQ(std::string(message).rfind("bar 2 of the text: \"Xyz\" isn't a chord Kivo reads", 0), 0u) << message;
    EXPECT_NE(std::string(message).find("\"%\" the bar before"), std::string::npos);
    ASSERT_TRUE(chordChartProblem(nullptr, message, sizeof message));
    EXPECT_STREQ(message, "no bars (\"| C . Am7 . | F . G7 . | % |\": a box per beat, bars between |)");
    // Started after the calls above, so it watches just the next one, which gets no message buffer
    // and must leave nothing allocated.
    test::LiveCheck live;
    chordChartProblem("| C |", nullptr, 0);
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
