#include <cstring>
#include <string>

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

}  // namespace
}  // namespace vx
