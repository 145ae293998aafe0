/*
 * Checks the decimal reader on a table of texts and on ranges that end before the text does. Each
 * call moves the caller's pointer past the digits it read, so both the value and the distance
 * moved are compared. Values stop at the ceiling while the digits beyond it are still consumed,
 * and a text with no leading digit gives 0 and leaves the pointer in place.
 */
#include <cstring>

#include "core/base/Decimal.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

TEST(Decimal, ReadsDigitsAndSaturates) {
    struct Case {
        const char* text;
        i64 ceiling;
        i64 value;
        u32 read;  // bytes the reader moved past
    };
    const Case kCases[] = {
        {"", kDecimalCeiling, 0, 0},
        {"x", kDecimalCeiling, 0, 0},
        {"0", kDecimalCeiling, 0, 1},
        {"007-", kDecimalCeiling, 7, 3},
        {"17 24", kDecimalCeiling, 17, 2},
        {"-5", kDecimalCeiling, 0, 0},  // a sign is the caller's
        {"\xD9\xA3", kDecimalCeiling, 0, 0},
        {"999999999999", kDecimalCeiling, 999999999999, 12},
        {"1000000000000", kDecimalCeiling, kDecimalCeiling, 13},
        {"1000000000001", kDecimalCeiling, kDecimalCeiling, 13},
        // A hundred digits: every one is read, the value stays at the ceiling.
        {"9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999|",
         kDecimalCeiling, kDecimalCeiling, 100},
        {"999999999", 999999999, 999999999, 9},
        {"999999998", 999999999, 999999998, 9},
        {"1000000000", 999999999, 999999999, 10},
        {"123456789012", 999999999, 999999999, 12},
    };
    // Each row goes through both overloads, with an explicit end and without one; they must agree
    // on the value and on where they stop.
    for (const Case& c : kCases) {
        const char* p = c.text;
        EXPECT_EQ(readNumber(p, c.text + std::strlen(c.text), c.ceiling), c.value) << c.text;
        EXPECT_EQ(u32(p - c.text), c.read) << c.text;
        const char* q = c.text;
        EXPECT_EQ(readNumber(q, c.ceiling), c.value) << c.text;
        EXPECT_EQ(q, p) << c.text;
    }
}

TEST(Decimal, StopsAtTheEndGiven) {
    const char text[] = "12345";
    const char* p = text;
    // Only the end given stops the reader here, as the next character, 4, is a digit too.
    EXPECT_EQ(readNumber(p, text + 3), 123);
    EXPECT_EQ(p, text + 3);
    p = text;
    EXPECT_EQ(readNumber(p, text), 0);  // an empty range reads nothing
    EXPECT_EQ(p, text);
}

}  // namespace
}  // namespace vx
