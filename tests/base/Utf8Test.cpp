#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/Utf8.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

std::string written(u32 codePoint) {
    char bytes[8];
    char* end = putUtf8(bytes, codePoint);
    return std::string(bytes, u64(end - bytes));
}

// The edges of every length, against the bytes the encoding prescribes.
TEST(Utf8, EachLengthAtItsEdges) {
    struct Case {
        u32 codePoint;
        const char* bytes;
    };
    const Case kCases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2026, "\xE2\x80\xA6"},
        {0xD800, "\xED\xA0\x80"},  // a lone surrogate keeps its own value
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1D11E, "\xF0\x9D\x84\x9E"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : kCases) EXPECT_EQ(written(c.codePoint), c.bytes) << std::hex << c.codePoint;
    EXPECT_EQ(written(0), std::string(1, '\0'));
}

// Decodes what was written, to check every code point comes back and the
// appending form writes the same bytes.
u32 decoded(const std::string& s) {
    const u8* b = reinterpret_cast<const u8*>(s.data());
    switch (s.size()) {
    case 1: return b[0];
    case 2: return u32(b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    case 3: return u32(b[0] & 0x0F) << 12 | u32(b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    default: return u32(b[0] & 0x07) << 18 | u32(b[1] & 0x3F) << 12 | u32(b[2] & 0x3F) << 6 | (b[3] & 0x3F);
    }
}

TEST(Utf8, EveryCodePointRoundTripsAndAppendsAlike) {
    test::LiveCheck live;
    Array<char> out;
    out.init(nullptr);
    for (u32 cp = 0; cp <= 0x10FFFF; cp += cp < 0x1000 ? 1 : 97) {
        std::string bytes = written(cp);
        ASSERT_EQ(bytes.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u) << cp;
        ASSERT_EQ(decoded(bytes), cp);
        out.clear();
        putUtf8(out, cp);
        ASSERT_EQ(std::string(out.items, out.count), bytes) << cp;
    }
    out.release();
    live.expectNoLeak();
}

// --- Outside texts made UTF-8 ----------------------------------------------------

TEST(Utf8, IsUtf8RefusesEveryMalformedForm) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},                 // the euro sign
        {"\xF0\x9F\x8E\xB8", true},             // a guitar, four bytes
        {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF
        {"caf\xE9", false},                     // Latin-1
        {"\xC3", false},                        // cut short
        {"\xE2\x82", false},
        {"\x80", false},                        // a stray continuation
        {"\xC0\xAF", false},                    // overlong
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xED\xA0\x80", false},                // a surrogate
        {"\xF4\x90\x80\x80", false},            // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3\x28", false},                    // a lead without its continuation
    };
    for (const Case& c : cases) EXPECT_EQ(isUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
}

TEST(Utf8, ToUtf8KeepsUtf8AndReadsEverythingElseInTheLegacyEncoding) {
    struct Case {
        std::string in;
        LegacyText legacy;
        u64 capacity;
        std::string out;
    };
    const Case cases[] = {
        {"Caf\xE9", LegacyText::latin1, 48, "Caf\xC3\xA9"},
        {"Caf\xC3\xA9", LegacyText::latin1, 48, "Caf\xC3\xA9"},  // never converted twice
        {"\x80 \x93quoted\x94", LegacyText::windows1252, 48, "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D"},
        {"\x80", LegacyText::latin1, 48, "\xC2\x80"},
        {"\x81\x8D", LegacyText::windows1252, 48, "\xC2\x81\xC2\x8D"},  // undefined: their own code points
        {"\xE9\xE9\xE9", LegacyText::latin1, 6, "\xC3\xA9\xC3\xA9"},    // never half a character
        {"\xE9\xE9\xE9", LegacyText::latin1, 7, "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"\xC3\xA9\xC3\xA9", LegacyText::latin1, 4, "\xC3\xA9"},
        {"\x80\x80", LegacyText::windows1252, 6, "\xE2\x82\xAC"},
        {"abc", LegacyText::latin1, 1, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, 'x', sizeof out);
        u64 n = toUtf8(c.in.data(), c.in.size(), c.legacy, out, c.capacity);
        EXPECT_EQ(std::string(out, n), c.out) << c.in;
        EXPECT_EQ(out[n], 0) << c.in;
        EXPECT_TRUE(isUtf8(out, n)) << c.in;

        // The same conversion in place, in a field of that size.
        std::vector<char> field(c.capacity + 8, 'y');
        u64 kept = std::min<u64>(c.in.size(), c.capacity - 1);
        std::memcpy(field.data(), c.in.data(), kept);
        field[kept] = 0;
        toUtf8InPlace(field.data(), c.capacity, c.legacy);
        if (kept == c.in.size()) EXPECT_STREQ(field.data(), c.out.c_str()) << c.in;
        EXPECT_TRUE(isUtf8(field.data(), std::strlen(field.data()))) << c.in;
        for (u64 i = std::strlen(field.data()); i < c.capacity; ++i) EXPECT_EQ(field[i], 0) << c.in;
        EXPECT_EQ(field[c.capacity], 'y') << "nothing written past the field";
    }
    // A reader that filled a field cut a UTF-8 text inside its last
    // character: the piece goes, the text stays UTF-8 and is not converted.
    char field[4] = "\xC3\xA9\xC3";
    toUtf8InPlace(field, sizeof field, LegacyText::windows1252);
    EXPECT_STREQ(field, "\xC3\xA9");
    char latin[4] = "\xE9\xE9\xC3";
    toUtf8InPlace(latin, sizeof latin, LegacyText::latin1);
    EXPECT_STREQ(latin, "\xC3\xA9") << "a Latin-1 text is converted, cut at a character";
}

}  // namespace
}  // namespace vx
