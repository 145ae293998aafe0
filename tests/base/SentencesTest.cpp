/*
 * Checks that failf cuts a message to its buffer and that plural picks the ending for a count.
 */
#include <cstring>

#include "core/base/Sentences.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

TEST(Sentences, RefusalsFitTheirBuffer) {
    char error[12];
    failf(error, sizeof error, "bar %d is past the end", 40);
    EXPECT_STREQ(error, "bar 40 is p");
    failf(error, sizeof error, "%s", "no clip");
    EXPECT_STREQ(error, "no clip");
    failf(nullptr, 8, "x");
    char untouched[2] = {'z', 0};
    failf(untouched, 0, "x");
    EXPECT_EQ(untouched[0], 'z');
}

TEST(Sentences, CountsTakeTheirEnding) {
    struct Case {
        u64 n;
        const char* ending;
    };
    // 2^32 + 1 is 1 in its low 32 bits, so a plural that narrowed the count would wrongly return
    // "".
    const Case kCases[] = {{0, "s"}, {1, ""}, {2, "s"}, {11, "s"}, {u64(1) << 32 | 1, "s"}, {~u64(0), "s"}};
    for (const Case& c : kCases) EXPECT_STREQ(plural(c.n), c.ending) << c.n;
    EXPECT_STREQ(kDot, " \xC2\xB7 ");
}

}  // namespace
}  // namespace vx
