#include <cmath>
#include <cstring>
#include <vector>

#include "core/audio/dsp/Oversampler.h"
#include "core/audio/dsp/Simd.h"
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
// The block forms give the bits of one sample at a time and leave the same
// histories behind, whatever the run lengths (short and long, odd, past a
// chunk, around the wide paths' groups of four and sixteen), so a caller can
// mix the two; on the wide vector paths where the machine has them, then on
// the plain ones.
TEST(Oversampler, BlocksGiveTheBitsOfOneSampleAtATime) {
    for (bool plain : {false, true}) {
        gPlainVectorsOnly = plain;
        SCOPED_TRACE(plain ? "plain" : "wide");
        Oversampler one{}, block{};
        one.init();
        block.init();
        u32 seed = 9;
        const u32 runs[] = {1, 7, 8, 9, 64, 65, 130, 300, 3, 4, 5, 15, 16, 17, 33, 47, 128, 129};
        for (u32 n : runs) {
            std::vector<f32> x(n), highOne(4 * n), highBlock(4 * n), outOne(n), outBlock(n);
            for (f32& v : x) {
                seed = seed * 1664525u + 1013904223u;
                v = f32(seed >> 8) / 8388608.0f - 1.0f;
            }
            for (u32 i = 0; i < n; ++i) one.up(x[i], highOne.data() + 4 * i);
            block.upBlock(x.data(), n, highBlock.data());
            ASSERT_EQ(std::memcmp(highOne.data(), highBlock.data(), 4 * n * sizeof(f32)), 0) << n;
            for (u32 i = 0; i < n; ++i) outOne[i] = one.down(highOne.data() + 4 * i);
            block.downBlock(highBlock.data(), n, outBlock.data());
            ASSERT_EQ(std::memcmp(outOne.data(), outBlock.data(), n * sizeof(f32)), 0) << n;
        }
        EXPECT_EQ(std::memcmp(&one, &block, sizeof one), 0);
    }
    gPlainVectorsOnly = false;
}

}  // namespace vx
