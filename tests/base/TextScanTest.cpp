#include <cctype>
#include <cstring>
#include <string>

#include "core/base/TextScan.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Every byte, against the C library's classes in the "C" locale: bytes past
// ASCII (UTF-8's lead and continuation bytes) are never digits, blanks or
// letters, and a vertical tab or form feed is no white space of ours.
TEST(TextScan, CharacterClassesMatchTheCLocaleOverEveryByte) {
    for (int b = 0; b < 256; ++b) {
        char c = char(b);
        bool ascii = b < 0x80;
        EXPECT_EQ(isDigit(c), ascii && std::isdigit(b) != 0) << b;
        EXPECT_EQ(isWhiteSpace(c), ascii && std::isspace(b) && c != '\v' && c != '\f') << b;
        EXPECT_EQ(isSpaceOrTab(c), ascii && std::isblank(b) != 0) << b;
        EXPECT_EQ(isSpaceTabOrReturn(c), isSpaceOrTab(c) || c == '\r') << b;
        EXPECT_EQ(u8(lowerAscii(c)), ascii ? u8(std::tolower(b)) : u8(b)) << b;
    }
}

TEST(TextScan, WholeTexts) {
    struct Case {
        const char* text;
        bool allDigits;
        const char* lowered;
        const char* afterSpaces;
    };
    const Case kCases[] = {
        {"", false, "", ""},
        {"0", true, "0", "0"},
        {"0123456789", true, "0123456789", "0123456789"},
        {"12a", false, "12a", "12a"},
        {" 12", false, " 12", "12"},
        {"\xD9\xA3", false, "\xD9\xA3", "\xD9\xA3"},  // an Arabic-Indic digit is no digit here
        {"  \tIntro", false, "  \tintro", "\tIntro"},  // only spaces are skipped
        {"Caf\xC3\x89 ZZ-top", false, "caf\xC3\x89 zz-top", "Caf\xC3\x89 ZZ-top"},  // "É" stays
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(allDigits(c.text), c.allDigits) << c.text;
        std::string lowered = c.text;
        lowerAsciiText(lowered.data());
        EXPECT_EQ(lowered, c.lowered);
        EXPECT_STREQ(skipSpaces(c.text), c.afterSpaces);
    }
}

TEST(TextScan, PrefixesAndEquality) {
    struct Case {
        const char* text;
        const char* other;
        bool startsWith;
        bool same;
    };
    const Case kCases[] = {
        {"sheets/a.pdf", "sheets/", true, false},
        {"sheets", "sheets/", false, false},  // the prefix runs past the text
        {"Sheets/a", "sheets/", false, false},  // case counts
        {"abc", "", true, false},
        {"", "", true, true},
        {"abc", "abc", true, true},
        {nullptr, "abc", false, false},
        {nullptr, "", false, false},
    };
    for (const Case& c : kCases) {
        const char* shown = c.text ? c.text : "(null)";
        EXPECT_EQ(startsWith(c.text, c.other), c.startsWith) << shown << " / " << c.other;
        EXPECT_EQ(sameText(c.text, c.other), c.same) << shown << " / " << c.other;
        EXPECT_EQ(sameText(c.other, c.text), c.same) << shown << " / " << c.other;
    }
    EXPECT_FALSE(sameText(nullptr, nullptr));
}

}  // namespace
}  // namespace vx
