// Drive, compressor, duck, bitcrusher, clipper and tape: static curves,
// envelopes, harmonics and ceilings measured from their outputs.
#include "core/audio/dsp/Biquad.h"
#include "tests/audio/effects/EffectTestKit.h"

namespace vx {
namespace {

using test::Effect;
constexpr double kRate = 44100;

TEST(Drive, GainZeroOnlyFiltersAndHarmonicsGrowWithTheGain) {
    // Gain 0: the high-pass and low-pass sections alone, bit for bit.
    std::vector<f32> in = test::noise(4096), out = in;
    Effect clean(kProcessorDrive, kRate, {{0, 0.0f}});
    clean.run(out);
    Biquad hp{}, lp{};
    hp.highPass(100, kRate, 1.414);
    lp.lowPass(4300, kRate, 1.414);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], lp.run(hp.run(in[i]))) << i;
    // driveSetParam(0, -5) is gain 0.
    Effect set(kProcessorDrive, kRate);
    set.set(0, -5.0f);
    std::vector<f32> again = in;
    set.run(again);
    EXPECT_EQ(again, out);
    // A gain near the smallest float is the identity curve, not an overflow.
    Effect tiny(kProcessorDrive, kRate, {{0, 4.5e-43f}});
    std::vector<f32> barely = in;
    tiny.run(barely);
    for (f32 v : barely) ASSERT_TRUE(std::isfinite(v));

    struct Case {
        f32 gain;
        double thirdBelowDb;  // third harmonic relative to the fundamental: at least / at most
        bool rich;
    } cases[] = {{0, -80, false}, {4, -40, true}, {14, -25, true}, {40, -20, true}};
    for (const Case& c : cases) {
        Effect e(kProcessorDrive, kRate, {{0, c.gain}, {2, 16000}});
        std::vector<f32> s = test::sine(441, kRate, 44100, 0.5);
        e.run(s);
        double f1 = test::amplitudeAt(s, 441, kRate, 22050, 22050);
        double f3 = test::amplitudeAt(s, 1323, kRate, 22050, 22050);
        double rel = test::db(f3 / f1);
        if (c.rich)
            EXPECT_GT(rel, c.thirdBelowDb) << "gain " << c.gain;
        else
            EXPECT_LT(rel, c.thirdBelowDb) << "gain " << c.gain;
    }
    // Gain 40 at full scale: the clipper holds about ±0.35 (the filters add a
    // little ringing; a high low cut would differentiate the square's edges).
    Effect hot(kProcessorDrive, kRate, {{0, 40.0f}, {1, 20.0f}, {2, 16000.0f}});
    std::vector<f32> loud = test::sine(220, kRate, 22050, 1.0);
    hot.run(loud);
    EXPECT_LT(test::peakOf(loud, 11025), 0.5);
    EXPECT_GT(test::peakOf(loud, 11025), 0.33);
}

// A constant level `over` dB above the threshold settles at the static curve.
TEST(Compressor, StaticCurveWithASoftKnee) {
    struct Case {
        f32 ratio;
        double over, reduction;
    } cases[] = {
        {2, -10, 0},    {2, -3, 0},          {2, 0, 0.5 * 9 / 12.0}, {2, 3, 1.5},
        {2, 10, 5},     {4, 12, 0.75 * 12},  {10, 6, 0.9 * 6},       {1, 20, 0},
    };
    for (const Case& c : cases) {
        Effect e(kProcessorCompressor, kRate, {{0, -20.0f}, {1, c.ratio}, {4, 0.0f}, {5, 0.0f}});
        f32 level = f32(std::pow(10.0, (-20.0 + c.over) / 20.0));
        std::vector<f32> dc(44100, level);
        e.run(dc);
        EXPECT_NEAR(e.node->reading(e.node->self), c.reduction, 0.01) << "ratio " << c.ratio << " over " << c.over;
        if (c.ratio == 1) { EXPECT_EQ(dc.back(), level); }  // no makeup, under the ceiling: untouched
    }
}

TEST(Compressor, AttackAndReleaseFollowTheirTimeConstants) {
    // Target 5 dB (ratio 2, 10 dB over): after one attack time constant the
    // reduction is at 1 - 1/e of it; after one release constant, 1/e is left.
    Effect e(kProcessorCompressor, kRate, {{0, -30.0f}, {1, 2.0f}, {2, 10.0f}, {3, 100.0f}, {4, 0.0f}, {5, 0.0f}});
    std::vector<f32> loud(size_t(0.010 * kRate), 0.1f);
    e.run(loud, nullptr, 1);
    EXPECT_NEAR(e.node->reading(e.node->self), 5 * (1 - std::exp(-1.0)), 0.05);
    std::vector<f32> settle(44100, 0.1f);
    e.run(settle);
    EXPECT_NEAR(e.node->reading(e.node->self), 5, 0.01);
    std::vector<f32> quiet(size_t(0.100 * kRate), 0.0f);
    e.run(quiet, nullptr, 1);
    EXPECT_NEAR(e.node->reading(e.node->self), 5 * std::exp(-1.0), 0.05);
    // Attack 0 is the smallest, 0.1 ms.
    Effect zero(kProcessorCompressor, kRate), tenth(kProcessorCompressor, kRate);
    zero.set(2, 0.0f);
    tenth.set(2, 0.1f);
    std::vector<f32> a = test::noise(2048), b = a;
    zero.run(a);
    tenth.run(b);
    EXPECT_EQ(a, b);
    // NaN through setParam is ignored.
    Effect nan(kProcessorCompressor, kRate), plain(kProcessorCompressor, kRate);
    nan.set(0, std::nanf(""));
    std::vector<f32> c = test::noise(2048), d = c;
    nan.run(c);
    plain.run(d);
    EXPECT_EQ(c, d);
}

// Under the knee, and once a reduction has released to almost nothing, the
// gain is the makeup bit for bit: a quiet track costs no logarithms or powers,
// and those shortcuts must give what the full way gives.
TEST(Compressor, QuietAndReleasedFramesTakeTheMakeupExactly) {
    const f32 makeup = f32(std::pow(10.0, 2.0 / 20.0));
    for (f32 threshold : {-40.0f, -14.0f}) {
        Effect e(kProcessorCompressor, kRate, {{0, threshold}, {3, 20.0f}});
        // Peaks 3.05 dB under the threshold, just past the knee's margin.
        f32 amplitude = f32(std::pow(10.0, (threshold - 3.05) / 20.0));
        std::vector<f32> quiet = test::sine(441, kRate, 22050, amplitude), in = quiet;
        e.run(quiet);
        EXPECT_EQ(e.node->reading(e.node->self), 0.0f) << threshold;
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(quiet[i], in[i] * makeup) << threshold << " " << i;
        // A loud second (kept under the limiter's ceiling), then the same
        // quiet sine while the reduction releases: once under 1e-7 dB the
        // output is the makeup's again.
        std::vector<f32> loud = test::sine(441, kRate, 44100, 0.5);
        e.run(loud);
        EXPECT_GT(e.node->reading(e.node->self), 1.0f) << threshold;
        std::vector<f32> release = test::sine(441, kRate, 44100, amplitude), again = release;
        e.run(release);
        EXPECT_LT(e.node->reading(e.node->self), 1e-7f) << threshold;
        for (size_t i = 40000; i < again.size(); ++i)
            ASSERT_EQ(release[i], again[i] * makeup) << threshold << " " << i;
    }
}

TEST(Compressor, TheLimiterHoldsTheCeiling) {
    Effect e(kProcessorCompressor, kRate, {{5, -6.0f}});
    std::vector<f32> l = test::sine(997, kRate, 44100), r = l;
    e.run(l, &r);
    size_t first = 0;
    while (first < l.size() && std::fabs(l[first]) <= 0.501f) ++first;
    const double ceiling = std::pow(10.0, -6.0 / 20);
    EXPECT_LE(test::peakOf(l, first + 1), ceiling * (1 + 1e-6));
    EXPECT_LE(test::peakOf(r, first + 1), ceiling * (1 + 1e-6));
    EXPECT_GT(test::peakOf(l, 22050), 0.45);
}

TEST(Duck, AKeyedNoteDipsHoldsAndRecovers) {
    const double ms = kRate / 1000;
    struct Case {
        f32 key, notes, depth;
        u32 track;
        u8 element;
        f32 velocity;
        double bottom;  // the gain at the dip; 1 when nothing triggers
    } cases[] = {
        {0, 0, 100, 0, 7, 1, 1},       // key 0: never triggered
        {3, 0, 100, 3, 255, 1, 0},     // velocity 1, depth 100: down to 0
        {3, 0, 100, 3, 255, 0, 0.25},  // velocity 0: 1 - 0.75
        {3, 0, 60, 3, 255, 0, 0.55},
        {3, 0, 100, 4, 255, 1, 1},     // another track
        {3, 1, 100, 3, 12, 1, 1},      // "Kicks Only", another element
        {3, 1, 100, 3, 255, 1, 1},     // "Kicks Only", not a drum track
        {3, 1, 100, 3, 7, 1, 0},       // "Kicks Only", the kick
    };
    for (const Case& c : cases) {
        Effect e(kProcessorDuck, kRate, {{0, c.key}, {1, c.notes}, {2, c.depth}, {3, 3}, {4, 20}, {5, 220}});
        EXPECT_EQ(e.node->reading(e.node->self), 0.0f);
        e.node->trigger(e.node->self, c.track, c.element, c.velocity);
        std::vector<f32> ones(size_t(400 * ms), 1.0f);
        e.run(ones);
        u32 A = u32(3 * ms) + 1, H = u32(20 * ms) + A;
        EXPECT_NEAR(ones[A], c.bottom, 1e-6) << c.key << " " << c.track;
        EXPECT_NEAR(ones[H - 1], c.bottom, 1e-6);
        EXPECT_EQ(ones.back(), 1.0f);
        if (c.bottom < 1) {
            EXPECT_LT(ones[H + u32(110 * ms)], 1.0f);  // recovering over the release
            EXPECT_GT(ones[H + u32(110 * ms)], c.bottom);
        }
    }
    Effect deep(kProcessorDuck, kRate, {{0, 3}, {2, 100}});
    deep.node->trigger(deep.node->self, 3, 255, 1);
    std::vector<f32> ones(size_t(10 * ms), 1.0f);
    deep.run(ones);
    EXPECT_FLOAT_EQ(deep.node->reading(deep.node->self), 80.0f);  // at most 80 dB
}

TEST(Crusher, LevelsAndHolds) {
    // 16 bits at the full rate: 2^15 levels, nothing held.
    Effect fine(kProcessorCrusher, kRate, {{0, 16}, {1, 44100}, {2, 0}, {3, 100}});
    std::vector<f32> in = test::noise(4096), out = in;
    fine.run(out);
    for (size_t i = 0; i < in.size(); ++i) {
        double scaled = double(out[i]) * 32768.0;
        ASSERT_EQ(scaled, std::floor(scaled)) << i;
        ASSERT_LE(std::fabs(out[i] - in[i]), 1.0 / 65536 + 1e-7) << i;
    }
    // 11025 at 44100: each value held for four frames (the first period,
    // sampled at once from the starting phase 1, is one frame short).
    Effect held(kProcessorCrusher, kRate, {{0, 16}, {1, 11025}});
    out = in;
    held.run(out);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
    for (size_t i = 3; i < out.size(); ++i) ASSERT_EQ(out[i], out[3 + (i - 3) / 4 * 4]) << i;
    EXPECT_EQ(out[0], std::floor(in[0] * 32768.0f + 0.5f) / 32768.0f);
    // Drive 12 dB clips at ±1 first and scales by 1/√g.
    Effect driven(kProcessorCrusher, kRate, {{0, 16}, {1, 44100}, {2, 12}});
    std::vector<f32> loud(16, 0.9f);
    driven.run(loud);
    EXPECT_NEAR(loud[3], 1.0 / std::sqrt(std::pow(10.0, 12.0 / 20)), 1e-6);
    // Few bits: only 2^(bits-1) steps on each side.
    Effect coarse(kProcessorCrusher, kRate, {{0, 3}, {1, 44100}});
    out = in;
    coarse.run(out);
    for (f32 v : out) ASSERT_EQ(v * 4.0f, std::floor(v * 4.0f));
}

TEST(Clipper, BelowTheKneeADelayAboveItTheCeiling) {
    // Drive 0, below the knee start: the input exactly, 31 frames late.
    Effect clean(kProcessorClipper, kRate, {{0, 0}, {1, -1}, {2, 0}});
    std::vector<f32> in = test::sine(1000, kRate, 4096, 0.5), out = in;
    clean.run(out);
    for (size_t i = 31; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - 31]) << i;
    struct Case {
        f32 knee;
        double ceilingDb, amplitude, peakAtMost, peakAtLeast;
    } cases[] = {
        {0, -6, 1.0, 0.501 * 1.03, 0.501 * 0.97},       // hard at the ceiling (oversampler ripple aside)
        {100, -6, 1.0, 0.501 * 1.03, 0.501 * 0.85},     // bends, approaches it
        {100, -6, 0.17, 0.17 * 1.001, 0.17 * 0.999},    // below the knee start (C · 10^(-9/20) = 0.178)
        {50, -12, 2.0, 0.251 * 1.03, 0.251 * 0.9},
    };
    for (const Case& c : cases) {
        Effect e(kProcessorClipper, kRate, {{0, 0}, {1, f32(c.ceilingDb)}, {2, c.knee}});
        std::vector<f32> s = test::sine(441, kRate, 44100, c.amplitude);
        e.run(s);
        double peak = test::peakOf(s, 4410);
        EXPECT_LE(peak, c.peakAtMost) << "knee " << c.knee << " amplitude " << c.amplitude;
        EXPECT_GE(peak, c.peakAtLeast) << "knee " << c.knee;
    }
    // Hard clipping makes odd harmonics; the knee softens them.
    double third[2];
    for (int soft = 0; soft < 2; ++soft) {
        Effect e(kProcessorClipper, kRate, {{1, -6}, {2, soft ? 100.0f : 0.0f}});
        std::vector<f32> s = test::sine(441, kRate, 44100, 0.6);
        e.run(s);
        third[soft] = test::amplitudeAt(s, 1323, kRate, 4410, 39690);
    }
    EXPECT_GT(third[0], 0.005);
    EXPECT_LT(third[1], third[0] * 1.5);
}

TEST(Tape, NeutralPassesAndDriveFadesIn) {
    Effect neutral(kProcessorTape, kRate, {{0, 0}, {1, 0}, {2, 0}, {3, 20000}, {4, 20}, {5, 100}});
    std::vector<f32> in = test::noise(4096), out = in;
    neutral.run(out);
    EXPECT_EQ(out, in);
    // Drive 2 dB: two thirds of the saturation.
    Effect two(kProcessorTape, kRate, {{0, 2}, {1, 0}, {2, 0}, {3, 20000}, {4, 20}, {5, 100}});
    out = in;
    two.run(out);
    float v = std::pow(10.0f, 2.0f / 20.0f), b = std::tanh(0.12f);
    for (size_t i = 0; i < in.size(); ++i) {
        float sat = (std::tanh(v * in[i] + 0.12f) - b) / (std::sqrt(v) * (1 - b * b));
        ASSERT_NEAR(out[i], in[i] + (2.0f / 3.0f) * (sat - in[i]), 2e-6) << i;
    }
    // Clean lows at 120 Hz: a 40 Hz tone keeps its shape while the highs saturate.
    double lowHarmonic[2];
    for (int split = 0; split < 2; ++split) {
        Effect e(kProcessorTape, kRate, {{0, 18}, {1, 0}, {2, 0}, {3, 20000}, {4, split ? 120.0f : 20.0f}});
        std::vector<f32> s = test::sine(40, kRate, 88200, 0.8);
        e.run(s);
        lowHarmonic[split] =
            test::amplitudeAt(s, 120, kRate, 44100, 44100) / test::amplitudeAt(s, 40, kRate, 44100, 44100);
    }
    EXPECT_LT(lowHarmonic[1], lowHarmonic[0] * 0.2);
}

}  // namespace
}  // namespace vx
