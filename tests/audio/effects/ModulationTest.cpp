// Chorus, flanger, phaser, tremolo, widener and vinyl.
#include <complex>

#include "tests/audio/effects/EffectTestKit.h"

namespace vx {
namespace {

using test::Effect;
constexpr double kRate = 44100;

TEST(Chorus, DryAndWetShares) {
    Effect pass(kProcessorChorus, kRate, {{2, 0}, {3, 1}});
    std::vector<f32> in = test::noise(8192), l = in, r = in;
    pass.run(l, &r);
    EXPECT_EQ(l, in);
    EXPECT_EQ(r, in);
    // Dry Off, mix 100: only the delayed signal at 0.9, around 12 ms late.
    Effect wet(kProcessorChorus, kRate, {{1, 0.5f}, {2, 100}, {3, 0}});
    std::vector<f32> x = test::impulse(4096);
    wet.run(x);
    size_t at = 0;
    double peak = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > peak) peak = std::fabs(x[i]), at = i;
    EXPECT_NEAR(double(at), 0.012 * kRate + 0.25 * 0.001 * kRate, 12);
    double sum = 0;
    for (f32 v : x) sum += v;
    EXPECT_NEAR(sum, 0.9, 1e-3);  // linear interpolation keeps the impulse's area
}

TEST(Flanger, DepthZeroHoldsTheShortestDelay) {
    // Delay 1 ms at 44.1 kHz: Dn = 44.1, read 0.25·Dn + 1 = 12.025 samples back
    // before the store, so the echo lands 13.025 frames late at 0.5·1.2.
    Effect e(kProcessorFlanger, kRate, {{2, 0}, {3, 1}, {4, 0}, {6, 100}});
    std::vector<f32> x = test::impulse(256);
    e.run(x);
    EXPECT_FLOAT_EQ(x[0], 0.5f);
    double d = 0.25 * 44.1 + 1 + 1, frac = d - std::floor(d);
    EXPECT_NEAR(x[size_t(d)], 0.6 * (1 - frac), 1e-4);
    EXPECT_NEAR(x[size_t(d) + 1], 0.6 * frac, 1e-4);
    // With feedback the echoes repeat at the same spacing.
    Effect fb(kProcessorFlanger, kRate, {{2, 0}, {3, 1}, {4, 90}, {6, 100}});
    std::vector<f32> y = test::impulse(256);
    fb.run(y);
    EXPECT_GT(test::peakOf(y, size_t(2 * 12.025 + 1), size_t(2 * 12.025 + 4)), 0.1);
}

// Mix 50, no feedback, depth 0: out = (in + allpass^N(in)) / 2.
TEST(Phaser, StagesGiveTheAllPassCascadeResponse) {
    for (u32 choice = 0; choice < 4; ++choice) {
        const u32 n = kStages[choice];
        const double center = 800, t = std::tan(test::kPi * center / kRate), a = (t - 1) / (t + 1);
        for (double hz : {200.0, 800.0, 1500.0, 4000.0}) {
            std::complex<double> z = std::polar(1.0, -2 * test::kPi * hz / kRate);
            std::complex<double> h = (a + z) / (1.0 + a * z);
            double expected = std::abs((1.0 + std::pow(h, int(n))) * 0.5);
            Effect e(kProcessorPhaser, kRate, {{2, 0}, {3, f32(center)}, {4, 0}, {5, f32(choice)}, {7, 50}});
            std::vector<f32> s = test::sine(hz, kRate, 44100);
            e.run(s);
            EXPECT_NEAR(test::amplitudeAt(s, hz, kRate, 22050, 22050), expected, 0.01)
                << n << " stages at " << hz;
        }
    }
}

TEST(Tremolo, SquareAtAQuarterNoteAlternatesTwiceASecond) {
    // Depth 100, square, sync "1/4" at 120 bpm (no song position): half a
    // second per cycle, full level in its first half and silence in the second.
    Effect e(kProcessorTremolo, kRate, {{2, 5}, {3, 100}, {4, 2}});
    std::vector<f32> ones(size_t(kRate), 1.0f);
    e.run(ones);
    const size_t cycle = size_t(kRate / 2);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(ones[k * cycle + cycle / 4], 1.0, 1e-4) << k;
        EXPECT_NEAR(ones[k * cycle + 3 * cycle / 4], 0.0, 1e-4) << k;
    }
    // Auto-pan keeps the power of a centred signal.
    Effect pan(kProcessorTremolo, kRate, {{0, 1}, {3, 100}});
    std::vector<f32> l(22050, 0.5f), r = l;
    pan.run(l, &r);
    for (size_t i = 0; i < l.size(); i += 1000) EXPECT_NEAR(l[i] * l[i] + r[i] * r[i], 0.5, 1e-4) << i;
}

TEST(Tremolo, ASyncedLfoLocksToTheSongPosition) {
    for (double beats : {0.25, 0.75, 3.25}) {
        Effect e(kProcessorTremolo, kRate, {{2, 5}, {3, 100}, {4, 2}});
        SongPosition position{beats, 120, 1, 7};
        e.node->position = &position;
        std::vector<f32> ones(512, 1.0f);
        e.run(ones);
        double phase = beats - std::floor(beats);
        EXPECT_NEAR(ones.back(), phase < 0.5 ? 1.0 : 0.0, 5e-3) << beats;  // 2 ms smoothing from 0
    }
}

TEST(Widener, WidthHaasAndMono) {
    std::vector<f32> inL = test::noise(8192), inR = test::noise(8192, 99);
    Effect same(kProcessorWidener, kRate, {{0, 100}, {1, 20}, {2, 0}});
    std::vector<f32> l = inL, r = inR;
    same.run(l, &r);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(l[i], inL[i], 1e-6);
        ASSERT_NEAR(r[i], inR[i], 1e-6);
    }
    // Any width keeps the mid: the mono sum is unchanged.
    for (f32 width : {0.0f, 50.0f, 140.0f, 200.0f}) {
        Effect e(kProcessorWidener, kRate, {{0, width}, {1, 150}, {2, 0}});
        l = inL, r = inR;
        e.run(l, &r);
        for (size_t i = 0; i < l.size(); ++i) ASSERT_NEAR(l[i] + r[i], inL[i] + inR[i], 1e-5) << width;
        if (width == 0) {
            for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(l[i], r[i]);
        }
    }
    // Bass mono: a 30 Hz side signal is gone at width 200, a 3 kHz one doubled.
    Effect bass(kProcessorWidener, kRate, {{0, 200}, {1, 300}});
    std::vector<f32> low = test::sine(30, kRate, 44100, 0.5), lowR = low;
    for (f32& v : lowR) v = -v;
    bass.run(low, &lowR);
    EXPECT_LT(test::amplitudeAt(low, 30, kRate, 22050, 22050), 0.5 * 0.05);
    // Haas 10 ms: the right channel 441 frames late.
    Effect haas(kProcessorWidener, kRate, {{0, 100}, {1, 20}, {2, 10}});
    std::vector<f32> zl(2048, 0.0f), zr = test::impulse(2048);
    haas.run(zl, &zr);
    EXPECT_NEAR(zr[441], 1.0f, 1e-4);  // 10·0.001·44100 in float is a hair over 441
    EXPECT_EQ(test::peakOf(zr, 0, 441), 0.0);
    // A single channel is left alone.
    std::vector<f32> mono = inL;
    Effect one(kProcessorWidener, kRate, {{0, 0}});
    one.run(mono);
    EXPECT_EQ(mono, inL);
}

TEST(Vinyl, NoiseOnlyWhilePlayingAndTheSameEveryRun) {
    // Crackle, hiss and wow 0, tone off: transparent.
    Effect clean(kProcessorVinyl, kRate, {{0, 0}, {1, 0}, {2, 0}, {3, 20000}});
    std::vector<f32> in = test::noise(8192), out = in;
    clean.run(out);
    EXPECT_EQ(out, in);
    // Stopped: no crackle or hiss.
    SongPosition stopped{0, 120, 0, 0}, playing{0, 120, 1, 0};
    Effect quiet(kProcessorVinyl, kRate, {{0, 100}, {1, 100}, {2, 0}, {3, 20000}});
    quiet.node->position = &stopped;
    std::vector<f32> zeros(44100, 0.0f);
    quiet.run(zeros);
    EXPECT_EQ(test::peakOf(zeros), 0.0);
    quiet.node->position = &playing;
    quiet.run(zeros);
    EXPECT_GT(test::peakOf(zeros), 1e-3);
    // The same noise from every reset, and from a fresh object.
    std::vector<f32> runs[3];
    Effect fresh(kProcessorVinyl, kRate);
    for (int k = 0; k < 3; ++k) {
        Effect& e = k == 2 ? fresh : quiet;
        e.node->reset(e.node->self);
        e.node->position = &playing;
        e.set(0, 35);
        e.set(1, 25);
        e.set(2, 15);
        e.set(3, 10000);
        e.node->reset(e.node->self);
        runs[k] = std::vector<f32>(44100, 0.0f);
        e.run(runs[k]);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
    // Wow bends the pitch of a steady tone: the output is not the input.
    Effect wow(kProcessorVinyl, kRate, {{0, 0}, {1, 0}, {2, 100}, {3, 20000}});
    std::vector<f32> tone = test::sine(1000, kRate, 44100), bent = tone;
    wow.run(bent);
    EXPECT_GT(test::peakOf(bent), 0.9);
    EXPECT_NE(bent, tone);
}

}  // namespace
}  // namespace vx
