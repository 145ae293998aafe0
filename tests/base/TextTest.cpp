#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/Text.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

std::string textOf(const Array<char>& a) { return std::string(a.items ? a.items : "", a.count); }

TEST(Text, AppendsAndTerminatesWithoutCounting) {
    test::LiveCheck live;
    Array<char> out;
    out.init(nullptr);
    EXPECT_STREQ(textCStr(out), "");
    EXPECT_EQ(out.count, 0u);
    textAdd(out, "bar ");
    textAdd(out, nullptr);
    textAdd(out, "");
    textAddf(out, "%d-%s", 13, "20");
    EXPECT_STREQ(textCStr(out), "bar 13-20");
    EXPECT_EQ(out.count, 9u);
    EXPECT_GT(out.capacity, out.count);
    textAddBytes(out, "xyz", 2);
    EXPECT_EQ(textOf(out), "bar 13-20xy");
    out.release();
    live.expectNoLeak();
}

TEST(Text, FormatsAroundTheLocalBuffer) {
    // 1023 bytes fit the first formatting; 1024 and more take the second.
    for (int length : {1, 1022, 1023, 1024, 1025, 5000}) {
        Array<char> out;
        out.init(nullptr);
        textAdd(out, "<");
        std::string fill(size_t(length), 'a');
        fill[size_t(length) - 1] = 'z';
        textAddf(out, "%s", fill.c_str());
        EXPECT_EQ(textOf(out), "<" + fill) << length;
        EXPECT_GT(out.capacity, out.count) << length;
        EXPECT_EQ(textCStr(out)[out.count], '\0');
        out.release();
    }
}

TEST(Text, FormattingErrorAppendsNothing) {
    Array<char> out;
    out.init(nullptr);
    textAdd(out, "kept");
    // A lone surrogate has no multibyte form, so the conversion fails.
    const wchar_t bad[] = {wchar_t(0xD800), 0};
    textAddf(out, "%ls", bad);
    EXPECT_EQ(textOf(out), "kept");
    out.release();
}

TEST(Text, Utf8CutNeverSplitsACharacter) {
    // "é" is 2 bytes, "€" 3, "𝄞" 4.
    struct Case {
        const char* text;
        u64 limit;
        u64 kept;
    };
    static const Case kCases[] = {
        {"", 0, 0},
        {"abc", 3, 3},        // fits exactly
        {"abc", 10, 3},       // fits with room
        {"abc", 2, 2},        // ASCII cuts anywhere
        {"abc", 0, 0},
        {"a\xC3\xA9", 2, 1},  // inside "é": the whole character goes
        {"a\xC3\xA9", 3, 3},
        {"\xE2\x82\xAC", 1, 0},
        {"\xE2\x82\xAC", 2, 0},
        {"x\xF0\x9D\x84\x9E" "y", 4, 1},
        {"x\xF0\x9D\x84\x9E" "y", 5, 5},
        {"\x80\x80\x80", 2, 0},  // stray continuation bytes never end a cut
    };
    for (const Case& c : kCases) {
        u64 length = std::strlen(c.text);
        EXPECT_EQ(utf8Cut(c.text, length, c.limit), c.kept) << c.text << " limit " << c.limit;
        EXPECT_EQ(utf8Cut(c.text, strnlen(c.text, c.limit + 1), c.limit), c.kept) << c.text << " limit " << c.limit;
    }
}

// Errors land in callers' fixed buffers: cut to fit, never inside a character,
// and a missing buffer takes nothing.
TEST(Text, ErrorsFitTheirBuffer) {
    test::LiveCheck live;
    char small[5];
    formatError(small, sizeof small, "bar %d: %s", 12, "too long");
    EXPECT_STREQ(small, "bar ");
    formatError(nullptr, 8, "x");
    char untouched[2] = {'z', 0};
    formatError(untouched, 0, "x");
    EXPECT_EQ(untouched[0], 'z');
    char refused[16];
    EXPECT_FALSE(failWith(refused, sizeof refused, "no track %s", "t9"));
    EXPECT_STREQ(refused, "no track t9");
    EXPECT_FALSE(failWith(nullptr, 0, "x"));

    Array<char> text;
    text.init(nullptr);
    textAdd(text, "caf\xC3\xA9!");
    char cut[5];
    copyError(cut, sizeof cut, text);
    EXPECT_STREQ(cut, "caf");  // the "é" would not fit whole
    char whole[16];
    copyError(whole, sizeof whole, text);
    EXPECT_STREQ(whole, "caf\xC3\xA9!");
    char one[1] = {'z'};
    copyError(one, sizeof one, text);
    EXPECT_EQ(one[0], 0);
    copyError(untouched, 0, text);
    EXPECT_EQ(untouched[0], 'z');
    text.release();
}

TEST(Text, CopyCutFillsAFieldWithWholeCharacters) {
    struct Case {
        const char* text;
        u32 capacity;
        const char* kept;
    };
    const Case kCases[] = {
        {nullptr, 6, ""},                          // nothing reads as empty
        {"", 6, ""},
        {"Lead", 6, "Lead"},
        {"Lead1", 6, "Lead1"},                     // exactly fills, NUL last
        {"Lead12", 6, "Lead1"},                    // one past: cut
        {"Lead\xC3\xA9", 6, "Lead"},                // "é" would need 7 bytes
        {"Lea\xC3\xA9", 6, "Lea\xC3\xA9"},          // it just fits
        {"L\xE2\x80\xA6xyz", 4, "L"},                // "…" cut before its first byte
        {"L\xE2\x80\xA6xyz", 5, "L\xE2\x80\xA6"},
        {"\xF0\x9D\x84\x9E", 4, ""},                 // a 4-byte character never halves
        {"abc", 1, ""},
    };
    for (const Case& c : kCases) {
        char field[16];
        std::memset(field, 'x', sizeof field);
        copyCut(field, c.capacity, c.text);
        EXPECT_STREQ(field, c.kept) << (c.text ? c.text : "(null)") << " into " << c.capacity;
        // The rest of the field holds nothing of an earlier text; past it, nothing is touched.
        for (u32 i = u32(std::strlen(c.kept)); i < c.capacity; ++i) EXPECT_EQ(field[i], 0) << i;
        EXPECT_EQ(field[c.capacity], 'x') << c.capacity;
    }
    char untouched[2] = {'z', 0};
    copyCut(untouched, 0, "abc");
    EXPECT_EQ(untouched[0], 'z');
}

TEST(Text, CopyCutReadsNoFurtherThanTheFieldHolds) {
    // The source has no NUL within reach: a reader that measured it whole
    // would run off the end of this heap block (AddressSanitizer reports it).
    const u32 capacity = 8;
    char* unterminated = static_cast<char*>(std::malloc(capacity));
    std::memset(unterminated, 'a', capacity);
    char field[capacity];
    copyCut(field, capacity, unterminated);
    EXPECT_STREQ(field, "aaaaaaa");
    std::free(unterminated);
}

}  // namespace
}  // namespace vx
