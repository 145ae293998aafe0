/*
 * Checks how named placeholders in a message are filled in and how texts are copied into buffers
 * of a fixed size. Cases sit in tables whose rows give the input, the capacity, the text expected
 * and the byte length the whole result needs. That length leaves out the terminator while the
 * capacity includes it, so a text of 4 bytes fits from a capacity of 5 on. The cut counter, the
 * last cut and the current locale outlive a call, so tests compare the counter before and after,
 * and the fixture puts the locale back.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/l10n/L10n.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

struct FormatTest : ::testing::Test {
    // A variable inherited from the shell would make cuts print, and the print test expects
    // silence until it sets the variable itself.
    void SetUp() override { unsetenv("VX_PRINT_CUTS"); }
    void TearDown() override {
        unsetenv("VX_PRINT_CUTS");
        // A locale left behind would change the separators that the next test expects.
        ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    }
};

// True when the text ends on a whole UTF-8 character.
bool endsOnWholeCharacter(const char* text) {
    size_t n = std::strlen(text);
    // Ends one past the lead byte of the last character. For "aé" (61 C3 A9) it steps from 3 to 2,
    // the lead is C3 and 3 - 1 = 2 bytes match the 2 expected.
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    // An empty text counts as whole; one made of continuation bytes alone does not.
    if (lead == 0) return n == 0;
    unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    size_t expected = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return n - (lead - 1) == expected;
}

struct FormatCase {
    const char* message;
    std::vector<L10nArg> args;
    // Handed to the formatter as the buffer size, so it must not exceed the 256 bytes of the
    // buffer in checkFormat.
    u32 capacity;
    const char* expected;
    // Bytes of the uncut result without the terminator, the same whether or not the text was cut.
    u32 needed;
    bool cut;
};

void checkFormat(const FormatCase& c) {
    char out[256];
    // Leaves no zero byte in the buffer, so the terminator that ends the compared text must come
    // from the call.
    std::memset(out, 'X', sizeof out);
    u32 cutsBefore = l10nCutCount();
    u32 needed = l10nFormatTo(out, c.capacity, c.message, c.args.data(), u32(c.args.size()));
    const char* message = c.message ? c.message : "(null)";
    EXPECT_STREQ(out, c.expected) << "message: " << message << " capacity " << c.capacity;
    EXPECT_EQ(needed, c.needed) << "message: " << message;
    // The counter keeps running across cases, so only its growth counts: one per cut call, none
    // when the text fits.
    EXPECT_EQ(l10nCutCount() - cutsBefore, c.cut ? 1u : 0u) << "message: " << message;
    EXPECT_TRUE(endsOnWholeCharacter(out)) << "message: " << message;
}

// Doubled braces give one brace, and what is not a known placeholder stays as written, even when
// an argument is named "a b". In "{{{n}}}" the outer pairs become single braces and the inner {n}
// becomes 4, giving "{4}". A null text value gives nothing, an argument without a name is passed
// over, and the unknown kind 9 is read as text.
TEST_F(FormatTest, PlaceholdersAndBraces) {
    const FormatCase cases[] = {
        {"{{x}}", {}, 64, "{x}", 3, false},
        {"{missing}", {}, 64, "{missing}", 9, false},
        {"{a b}", {l10nArgText("a b", "no")}, 64, "{a b}", 5, false},
        {"{}", {}, 64, "{}", 2, false},
        {"a { b } c", {}, 64, "a { b } c", 9, false},
        {"{n", {l10nArgSigned("n", 1)}, 64, "{n", 2, false},
        {"}}{{", {}, 64, "}{", 2, false},
        {"{{{n}}}", {l10nArgSigned("n", 4)}, 64, "{4}", 3, false},
        {nullptr, {}, 64, "", 0, false},
        {"", {}, 64, "", 0, false},
        {"Track {name}", {l10nArgText("name", "Bass")}, 64, "Track Bass", 10, false},
        {"Track {name}", {l10nArgText("name", nullptr)}, 64, "Track ", 6, false},
        {"{n}{N}", {l10nArgSigned("n", 1), l10nArgSigned("N", 2)}, 64, "12", 2, false},
        {"{n} {n}", {l10nArgSigned("n", 1), l10nArgSigned("n", 2)}, 64, "1 1", 3, false},  // the first of a name wins
        {"{name}", {L10nArg{nullptr, kL10nArgText, 0, "x", 0, 0, 0}, l10nArgText("name", "y")}, 64, "y", 1, false},
        {"{v}", {l10nArgSigned("v", -42)}, 64, "-42", 3, false},
        {"{v}", {l10nArgSigned("v", INT64_MIN)}, 64, "-9223372036854775808", 20, false},
        {"{v}", {l10nArgUnsigned("v", UINT64_MAX)}, 64, "18446744073709551615", 20, false},
        {"{v} bpm", {l10nArgDecimal("v", 120.0, 0)}, 64, "120 bpm", 7, false},
        {"{v}", {l10nArgDecimal("v", 3.14159, 2)}, 64, "3.14", 4, false},
        {"{v}", {l10nArgGrouped("v", 1234567)}, 64, "1,234,567", 9, false},
        {"{v}", {L10nArg{"v", 9, 0, "as text", 0, 0, 0}}, 64, "as text", 7, false},
    };
    for (const FormatCase& c : cases) checkFormat(c);
}

// The needed length counts the whole message: "h{x}llo" with é is 1 + 2 + 3 = 6. At capacity 3
// only 2 bytes are free beside the terminator, so é does not fit after "h"; at capacity 4 it does.
TEST_F(FormatTest, CutsAtCharacterBoundaryAndCounts) {
    const FormatCase cases[] = {
        // Fits with its terminator: no cut.
        {"{x}", {l10nArgText("x", "abcd")}, 5, "abcd", 4, false},
        // One byte short: the last character gives way to the terminator.
        {"{x}", {l10nArgText("x", "abcde")}, 5, "abcd", 5, true},
        // é (two bytes) would be split: cut before it.
        {"h{x}llo", {l10nArgText("x", "é")}, 3, "h", 6, true},
        {"h{x}llo", {l10nArgText("x", "é")}, 4, "hé", 6, true},
        // A three-byte character at the end.
        {"ab€", {}, 5, "ab", 5, true},
        {"ab€", {}, 6, "ab€", 5, false},
        // A four-byte character.
        {"a🎸b", {}, 5, "a", 6, true},
        {"a🎸b", {}, 6, "a🎸", 6, true},
        {"🎸", {}, 1, "", 4, true},
        {"x", {}, 1, "", 1, true},
    };
    for (const FormatCase& c : cases) checkFormat(c);
}

// Without a buffer or with capacity 0 the calls only measure: "12 bars" gives 7. Nothing is
// written, not even a terminator, so out[0] keeps its 'a', and no cut is counted.
TEST_F(FormatTest, NullOrEmptyBufferOnlyCounts) {
    u32 cuts = l10nCutCount();
    L10nArg n = l10nArgSigned("n", 12);
    EXPECT_EQ(l10nFormatTo(nullptr, 100, "{n} bars", &n, 1), 7u);
    char out[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(l10nFormatTo(out, 0, "{n} bars", &n, 1), 7u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(l10nCopy(nullptr, 10, "héllo", true), 6u);
    EXPECT_EQ(l10nCopy(out, 0, "héllo", true), 6u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(l10nCutCount(), cuts);
}

TEST_F(FormatTest, CopyCutsInsideMultibyteCharacter) {
    struct Case {
        const char* text;
        u32 capacity;
        // With false the text is cut in the same way, but the counter stays as it was.
        bool count;
        const char* expected;
        u32 length;
        u32 cuts;
    } cases[] = {
        {"héllo", 3, true, "h", 6, 1},
        {"héllo", 3, false, "h", 6, 0},
        {"héllo", 4, true, "hé", 6, 1},
        {"héllo", 6, true, "héll", 6, 1},
        {"héllo", 7, true, "héllo", 6, 0},
        {nullptr, 4, true, "", 0, 0},
        {"", 1, true, "", 0, 0},
        {"€€", 3, true, "", 6, 1},
        {"€€", 4, true, "€", 6, 1},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, 'X', sizeof out);
        u32 before = l10nCutCount();
        EXPECT_EQ(l10nCopy(out, c.capacity, c.text, c.count), c.length) << (c.text ? c.text : "(null)");
        EXPECT_STREQ(out, c.expected) << (c.text ? c.text : "(null)") << " capacity " << c.capacity;
        EXPECT_EQ(l10nCutCount() - before, c.cuts) << (c.text ? c.text : "(null)") << " capacity " << c.capacity;
        // The byte just past the capacity must keep its fill. The largest capacity here is 7, so
        // the index stays inside the 16 bytes.
        EXPECT_EQ(out[c.capacity], 'X') << "wrote past the capacity";
    }
    u32 needed = 0;
    char out[3];
    l10nCopy(out, 3, "héllo", true);
    // The last cut gives back the shortened text together with the full length, 6 bytes for
    // "héllo".
    EXPECT_STREQ(l10nLastCut(&needed), "h");
    EXPECT_EQ(needed, 6u);
}

TEST_F(FormatTest, EveryCapacityEndsOnAWholeCharacter) {
    const char* text = "aé€🎸b ü";
    // 1 + 2 + 3 + 4 + 1 + 1 + 2 = 14 bytes, with characters of each UTF-8 length. Capacities run
    // to 15, where the whole text and its terminator fit. At 10 the guitar would need 11, so only
    // the 6 bytes of "aé€" stay.
    u32 length = u32(std::strlen(text));
    for (u32 capacity = 1; capacity <= length + 1; ++capacity) {
        char copied[32];
        char formatted[32];
        L10nArg arg = l10nArgText("t", text);
        EXPECT_EQ(l10nCopy(copied, capacity, text, false), length);
        EXPECT_EQ(l10nFormatTo(formatted, capacity, "{t}", &arg, 1), length);
        EXPECT_TRUE(endsOnWholeCharacter(copied)) << "capacity " << capacity;
        // Copying and formatting must cut at the same place, though the text comes in through a
        // placeholder in one of them.
        EXPECT_STREQ(copied, formatted) << "capacity " << capacity;
        EXPECT_EQ(0, std::strncmp(copied, text, std::strlen(copied)));
        EXPECT_LT(std::strlen(copied), capacity);
    }
}

TEST_F(FormatTest, LastCutKeepsAtMost255BytesOnACharacterBoundary) {
    std::string longText(254, 'a');
    longText += "ü and more";  // ü straddles byte 255
    char out[300];
    // The text has 254 + 2 + 9 = 265 bytes, so a capacity of 260 cuts it. The text kept for
    // l10nLastCut has a limit of its own, 255 bytes, which would split the ü; it therefore ends
    // after the 254 letters, while the needed length is still 265.
    l10nCopy(out, 260, longText.c_str(), true);
    u32 needed = 0;
    const char* last = l10nLastCut(&needed);
    EXPECT_EQ(std::string(last), std::string(254, 'a'));
    EXPECT_EQ(needed, u32(longText.size()));
}

TEST_F(FormatTest, PrintsCutsWhenAsked) {
    char out[8];
    ::testing::internal::CaptureStderr();
    l10nCopy(out, 3, "héllo", true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Set after a cut has already been made, so the setting must take effect on later cuts in the
    // same process.
    setenv("VX_PRINT_CUTS", "1", 1);
    ::testing::internal::CaptureStderr();
    l10nCopy(out, 3, "héllo", true);
    l10nCopy(out, 3, "héllo", false);  // not counted, not printed
    L10nArg n = l10nArgUnsigned("n", 12345);
    l10nFormatTo(out, 6, "{n} bars", &n, 1);
    // A printed line gives capacity, needed length and the text kept. "12345 bars" needs 10 bytes,
    // and a capacity of 6 leaves "12345".
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CUT 3/6: h\nCUT 6/10: 12345\n");
}

// Exact halves round to the even digit: -0.25 gives 0,2 and 2.75 gives 2.8. Decimals get no
// grouping, so 1234.5 in row 7 is "1234,5".
TEST_F(FormatTest, DecimalsFollowTheLocale) {
    struct Case {
        u32 row;
        f64 value;
        u32 places;
        const char* expected;
    } cases[] = {
        {0, 3.5, 2, "3.50"}, {1, 3.5, 2, "3,50"},  {3, -0.25, 1, "-0,2"}, {8, 120.0, 0, "120"},
        {5, 2.75, 1, "2.8"}, {10, 1.5, 1, "1.5"}, {7, 1234.5, 1, "1234,5"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(l10nSetCurrent(c.row, nullptr));
        char out[32];
        EXPECT_EQ(l10nDecimal(out, sizeof out, c.value, c.places), std::strlen(c.expected));
        EXPECT_STREQ(out, c.expected) << l10nLocale(c.row).code;
    }
    ASSERT_TRUE(l10nSetCurrent(1, nullptr));
    L10nArg tempo = l10nArgDecimal("bpm", 96.5, 1);
    char out[32];
    l10nFormatTo(out, sizeof out, "{bpm} bpm", &tempo, 1);
    EXPECT_STREQ(out, "96,5 bpm");
    // A short buffer holds what fits; the length says what was needed.
    EXPECT_EQ(l10nDecimal(out, 3, 12.345, 3), 6u);
    // "12,345" needs 6 bytes. A capacity of 3 leaves 2 beside the terminator, so the cut falls
    // before the comma.
    EXPECT_STREQ(out, "12");
}

// Row 2 leaves four digits ungrouped and starts grouping at five. Lengths are in bytes, so the
// separators U+202F and U+00A0 count 3 and 2. INT64_MIN is listed because its magnitude does not
// fit in an i64.
TEST_F(FormatTest, GroupingFollowsTheLocale) {
    struct Case {
        u32 row;
        i64 value;
        const char* expected;
    } cases[] = {
        {0, -1234567, "-1,234,567"},
        {0, 123, "123"},
        {0, 1000, "1,000"},
        {0, 0, "0"},
        {0, INT64_MIN, "-9,223,372,036,854,775,808"},
        {2, 1234, "1234"},
        {2, 12345, "12.345"},
        {2, -99999, "-99.999"},
        {1, 1234, "1.234"},
        {4, 1234567, "1.234.567"},
        {7, 1234, "1.234"},
        {3, 1234, "1\u202F234"},
        {8, 1234567, "1\u00A0234\u00A0567"},
        {5, 1234, "1,234"},
        {11, 1234, "1,234"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(l10nSetCurrent(c.row, nullptr));
        char out[64];
        EXPECT_EQ(l10nGrouped(out, sizeof out, c.value), std::strlen(c.expected)) << c.value;
        EXPECT_STREQ(out, c.expected) << l10nLocale(c.row).code << " " << c.value;
    }
    // A separator of three bytes is never split by a short buffer.
    ASSERT_TRUE(l10nSetCurrent(3, nullptr));
    // "1" and the separator take 4 bytes, which leaves no room for the terminator, so the
    // separator is dropped whole.
    char out[4];
    EXPECT_EQ(l10nGrouped(out, sizeof out, 1234), 7u);
    EXPECT_STREQ(out, "1");
}

TEST_F(FormatTest, FormattingAllocatesNothing) {
    test::LiveCheck live;
    // The formatted text needs 23 + 1 + 9 + 1 + 5 = 39 bytes and the copied one 23, so both calls
    // also take the path of a cut.
    char out[16];
    L10nArg args[] = {l10nArgText("t", "a long text that is cut"), l10nArgGrouped("g", 1234567),
                      l10nArgDecimal("d", 2.5, 3)};
    l10nFormatTo(out, sizeof out, "{t} {g} {d}", args, 3);
    l10nCopy(out, sizeof out, "a long text that is cut", true);
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
