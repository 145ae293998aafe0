#include <climits>
#include <cmath>

#include "core/base/FloorMath.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Against division done in doubles and rounded down, which is exact here.
TEST(FloorMath, RoundsTowardMinusInfinity) {
    for (int b = 1; b <= 13; ++b) {
        for (int a = -100; a <= 100; ++a) {
            int q = int(std::floor(double(a) / double(b)));
            ASSERT_EQ(floorDiv(a, b), q) << a << " / " << b;
            ASSERT_EQ(floorMod(a, b), a - q * b) << a << " mod " << b;
            if (b == 12) { ASSERT_EQ(mod12(a), a - q * b) << a; }
        }
    }
}

TEST(FloorMath, PitchClassesAtTheExtremes) {
    struct Case {
        int v;
        int pitchClass;
    };
    const Case kCases[] = {
        {-1, 11}, {-12, 0}, {-13, 11}, {127, 7}, {INT_MAX, INT_MAX % 12}, {INT_MIN, 4},
    };
    for (const Case& c : kCases) EXPECT_EQ(mod12(c.v), c.pitchClass) << c.v;
    // Near the ends of int, where a sum on the way to the quotient would overflow.
    EXPECT_EQ(floorDiv(INT_MIN + 7, 7), INT_MIN / 7);
    EXPECT_EQ(floorDiv(INT_MIN, 7), INT_MIN / 7 - 1);
    EXPECT_EQ(floorDiv(INT_MIN, 1), INT_MIN);
    EXPECT_EQ(floorMod(INT_MIN, 12), 4);
    EXPECT_EQ(floorDiv(INT_MAX, 12), INT_MAX / 12);
    EXPECT_EQ(floorDiv(-7, 7), -1);
    EXPECT_EQ(floorDiv(-8, 7), -2);
}

}  // namespace
}  // namespace vx
