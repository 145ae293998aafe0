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

}  // namespace
}  // namespace vx
