#include <cmath>
#include <vector>

#include "core/audio/dsp/Biquad.h"
#include "core/audio/dsp/Blocks.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

TEST(Line, ReadsBehindTheNewestSampleWithLinearInterpolation) {
    std::vector<f32> memory(8, 0.0f);
    Line line{memory.data(), 8, 0};
    for (int i = 1; i <= 10; ++i) line.write(float(i));  // holds 3..10, 10 newest
    EXPECT_EQ(line.read(0), 10.0f);
    EXPECT_EQ(line.read(7), 3.0f);  // size − 1: the oldest
    EXPECT_EQ(line.read(2.5f), 7.5f);
    EXPECT_EQ(line.read(6.25f), 3.75f);
}

TEST(Wobble, DelayZeroPassesAndLongDelaysStopAt1020) {
    static Wobble w;  // 8 KiB: kept off the test's stack
    std::memset(&w, 0, sizeof w);
    for (u32 i = 0; i < 2000; ++i) {
        float x = float(i);
        EXPECT_EQ(w.run(0, x, 0), x);
        float far = w.run(1, x, 5000);
        if (i >= 1024) { EXPECT_EQ(far, float(i - 1020)) << i; }
        w.advance();
    }
    // A whole delay of n reads exactly n samples back.
    EXPECT_EQ(w.run(1, 2000.0f, 3.0f), 1997.0f);
}

TEST(Smooth, SnapsOntoItsTarget) {
    Smooth s{1.0f, 0.0f};
    for (int i = 0; i < 200 && s.current != 0; ++i) s.step(0.1f);
    EXPECT_EQ(s.current, 0.0f);
    s.target = 2.0f;
    for (int i = 0; i < 400 && s.current != 2.0f; ++i) s.step(0.1f);
    EXPECT_EQ(s.current, 2.0f);
}

// Gain at `hz` of a section, measured by running a long sine through it.
double gainAt(Biquad q, double hz, double rate) {
    double peak = 0;
    for (int i = 0; i < 20000; ++i) {
        float y = q.run(float(std::sin(2 * M_PI * hz * i / rate)));
        if (i > 15000) peak = std::max(peak, double(std::fabs(y)));
    }
    return peak;
}

TEST(Biquad, DesignsShapeTheSpectrumAsNamed) {
    const double rate = 48000;
    Biquad q{};
    q.passThrough();
    EXPECT_EQ(q.run(0.5f), 0.5f);
    q.lowPass(1000, rate, 1.4142135);
    EXPECT_NEAR(gainAt(q, 100, rate), 1.0, 0.01);
    EXPECT_LT(gainAt(q, 10000, rate), 0.02);
    q.highPass(1000, rate, 1.4142135);
    EXPECT_LT(gainAt(q, 100, rate), 0.02);
    EXPECT_NEAR(gainAt(q, 10000, rate), 1.0, 0.01);
    q.peaking(2000, rate, 2.0, 6.0);
    EXPECT_NEAR(gainAt(q, 2000, rate), std::pow(10.0, 6.0 / 20), 0.01);
    q.shelf(500, 12.0, rate, false);
    EXPECT_NEAR(gainAt(q, 30, rate), std::pow(10.0, 12.0 / 20), 0.05);
    q.shelf(5000, -12.0, rate, true);
    EXPECT_NEAR(gainAt(q, 18000, rate), std::pow(10.0, -12.0 / 20), 0.01);
    // A 0 dB shelf passes its input up to rounding; designs leave states alone.
    Biquad flat{};
    flat.z1 = 0.25f;
    flat.shelf(800, 0.0, rate, true);
    EXPECT_EQ(flat.z1, 0.25f);
    flat.z1 = 0;
    EXPECT_NEAR(gainAt(flat, 3000, rate), 1.0, 1e-5);
    flat.z1 = 1e-21f;
    flat.z2 = -1e-30f;
    flat.guardDenormals();
    EXPECT_EQ(flat.z1, 0.0f);
    EXPECT_EQ(flat.z2, 0.0f);
}

}  // namespace
}  // namespace vx
