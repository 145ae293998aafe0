#include <cmath>
#include <cstring>

#include "core/audio/dsp/Oversampler.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

TEST(Oversampler, ConstantInputSettlesToOneBothWays) {
    Oversampler o;
    o.init();
    float high[4] = {};
    float low = 0;
    for (int i = 0; i < 64; ++i) {
        o.up(1.0f, high);
        low = o.down(high);
        if (i >= 32) {
            for (int p = 0; p < 4; ++p) EXPECT_NEAR(high[p], 1.0f, 4e-6) << "sample " << i << " phase " << p;
        }
    }
    EXPECT_NEAR(low, 1.0f, 8e-6);
    double sum = 0;
    for (float t : o.taps) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST(Oversampler, ImpulseComesBackAboutThirtyOneSamplesLate) {
    Oversampler o;
    o.init();
    float high[4];
    int peakAt = -1;
    float peak = 0;
    for (int i = 0; i < 80; ++i) {
        o.up(i == 0 ? 1.0f : 0.0f, high);
        float y = o.down(high);
        if (std::fabs(y) > peak) {
            peak = std::fabs(y);
            peakAt = i;
        }
    }
    EXPECT_GE(peakAt, 31);
    EXPECT_LE(peakAt, 32);
}

TEST(Oversampler, ResetGivesExactZeros) {
    Oversampler o;
    o.init();
    float high[4];
    for (int i = 0; i < 50; ++i) o.down((o.up(std::sin(float(i)), high), high));
    o.reset();
    for (int i = 0; i < 200; ++i) {
        o.up(0.0f, high);
        for (float h : high) ASSERT_EQ(h, 0.0f);
        ASSERT_EQ(o.down(high), 0.0f);
    }
}

}  // namespace
}  // namespace vx
