// Room, hall and delay: decay times, echo times and levels, the silence skips.
#include "tests/audio/effects/EffectTestKit.h"

namespace vx {
namespace {

using test::Effect;
constexpr double kRate = 44100;

size_t firstNonZero(const std::vector<f32>& x) {
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f) return i;
    return x.size();
}

TEST(Room, DryMixMonoAndPredelay) {
    // Dry Off, mix 0: silence.
    Effect silent(kProcessorReverb, kRate, {{0, 0}, {5, 0}});
    std::vector<f32> l = test::noise(8192), r = test::noise(8192, 3);
    silent.run(l, &r);
    EXPECT_EQ(test::peakOf(l) + test::peakOf(r), 0.0);
    // A mono list gets the even-line half: the left of a stereo run fed the
    // same signal on both sides.
    Effect mono(kProcessorReverb, kRate, {{0, 100}}), stereo(kProcessorReverb, kRate, {{0, 100}});
    std::vector<f32> m = test::noise(8192), sl = m, sr = m;
    mono.run(m);
    stereo.run(sl, &sr);
    EXPECT_EQ(m, sl);
    EXPECT_NE(sl, sr);
    // Predelay 100 ms at 44.1 kHz: 4410 samples (the ring holds 4412).
    size_t onset[2];
    for (int p = 0; p < 2; ++p) {
        Effect e(kProcessorReverb, kRate, {{0, 100}, {3, p ? 100.0f : 0.0f}, {5, 0}});
        std::vector<f32> x = test::impulse(16384), y(16384, 0.0f);
        e.run(x, &y);
        onset[p] = firstNonZero(x);
    }
    EXPECT_EQ(onset[1] - onset[0], 4410u);
    // NaN decay at creation is the default 1.2 s; NaN through setParam is ignored.
    Effect nan(kProcessorReverb, kRate, {{1, std::nanf("")}}), base(kProcessorReverb, kRate, {{1, 1.2f}});
    nan.set(0, std::nanf(""));
    std::vector<f32> a = test::noise(8192), b = a;
    nan.run(a);
    base.run(b);
    EXPECT_EQ(a, b);
}

// The impulse response's energy falls by 60 dB in about `decay` seconds, and
// keeps falling.
TEST(Room, DecayTimeIsAboutAsSet) {
    for (f32 decay : {0.6f, 1.2f, 3.0f}) {
        Effect e(kProcessorReverb, kRate, {{0, 100}, {1, decay}, {2, 0}, {3, 0}, {4, 20}, {5, 0}});
        size_t n = size_t(kRate * decay * 1.5);
        std::vector<f32> l = test::impulse(n), r(n, 0.0f);
        l[0] = r[0] = 1;
        e.run(l, &r);
        double t = test::rt60(l, r, kRate, size_t(0.05 * kRate));
        EXPECT_NEAR(t, decay, decay * 0.3) << "decay " << decay;
        double early = test::peakOf(l, 0, n / 4), late = test::peakOf(l, 3 * n / 4);
        EXPECT_LT(late, early * 0.05);
    }
}

TEST(Room, TenSecondsOfSilenceStopTheWork) {
    Effect e(kProcessorReverb, kRate, {{0, 100}, {1, 8}, {2, 0}});
    std::vector<f32> l = test::impulse(size_t(9 * kRate)), r(l.size(), 0.0f);
    e.run(l, &r);
    EXPECT_GT(test::peakOf(l, l.size() - 512), 0.0);  // still ringing at 9 s
    std::vector<f32> more(size_t(1.5 * kRate), 0.0f), moreR = more;
    e.run(more, &moreR);
    EXPECT_EQ(test::peakOf(more, more.size() - 512), 0.0);  // skipped, untouched
    std::vector<f32> back = test::impulse(512), backR(512, 0.0f);
    e.run(back, &backR);
    EXPECT_NE(test::peakOf(backR), 0.0);  // the network rings again with its old contents
}

TEST(Room, RestingOnSilenceGivesTheNetworksValues) {
    // A short decay dies out to exact zeros within the three seconds of
    // silence, where +0 in lets the room rest; -0 in never does (only +0
    // proves every stored value stays +0), so the second room runs its whole
    // network throughout. Both must give the same values, the sound after
    // the silence included, in stereo and mono and at odd block sizes. (The
    // sign of a zero may differ: it follows the input's.)
    for (u32 block : {64u, 500u}) {
        for (bool stereo : {true, false}) {
            Effect resting(kProcessorReverb, kRate, {{0, 100}, {1, 0.2f}, {3, 7}});
            Effect working(kProcessorReverb, kRate, {{0, 100}, {1, 0.2f}, {3, 7}});
            std::vector<f32> sound = test::noise(2000), gap(size_t(3 * kRate), 0.0f), negative(gap.size(), -0.0f);
            std::vector<f32> a = sound, b = sound;
            a.insert(a.end(), gap.begin(), gap.end());
            b.insert(b.end(), negative.begin(), negative.end());
            a.insert(a.end(), sound.begin(), sound.end());
            b.insert(b.end(), sound.begin(), sound.end());
            std::vector<f32> ar = a, br = b;
            resting.run(a, stereo ? &ar : nullptr, block);
            working.run(b, stereo ? &br : nullptr, block);
            EXPECT_EQ(a, b) << block << " " << stereo;
            if (stereo) EXPECT_EQ(ar, br) << block;
            EXPECT_NE(test::peakOf(a, a.size() - 2000), 0.0);
        }
    }
}

TEST(Hall, DecayIsAsSetAndSizeSpacesTheEchoes) {
    double onsets[2];
    for (int big = 0; big < 2; ++big) {
        f32 size = big ? 100.0f : 20.0f;
        Effect e(kProcessorHall, kRate, {{0, 2.0f}, {1, size}, {2, 0}, {3, 16000}, {4, 0}, {6, 100}, {7, 0}});
        size_t n = size_t(kRate * 3);
        std::vector<f32> l = test::impulse(n), r = test::impulse(n);
        e.run(l, &r);
        double t = test::rt60(l, r, kRate, size_t(0.15 * kRate));
        EXPECT_NEAR(t, 2.0, 0.6) << "size " << size;
        // The first strong reflection comes later in a larger hall.
        double peak = test::peakOf(l);
        size_t at = 0;
        while (std::fabs(l[at]) < peak * 0.3) ++at;
        onsets[big] = double(at);
    }
    EXPECT_GT(onsets[1], onsets[0] * 1.5);
}

TEST(Hall, MixZeroPassesAndShimmerAddsAnOctave) {
    Effect dry(kProcessorHall, kRate, {{6, 0}});
    std::vector<f32> in = test::noise(8192), out = in;
    dry.run(out);
    EXPECT_EQ(out, in);
    double octave[2];
    for (int shimmer = 0; shimmer < 2; ++shimmer) {
        Effect e(kProcessorHall, kRate, {{0, 4}, {4, 0}, {5, shimmer ? 100.0f : 0.0f}, {6, 100}, {7, 0}});
        std::vector<f32> l = test::sine(300, kRate, size_t(2 * kRate), 0.5);
        for (size_t i = size_t(kRate); i < l.size(); ++i) l[i] = 0;  // a one-second tone, then its tail
        std::vector<f32> r = l;
        e.run(l, &r);
        octave[shimmer] = test::amplitudeAt(l, 600, kRate, size_t(1.2 * kRate), size_t(0.5 * kRate)) /
                          test::amplitudeAt(l, 300, kRate, size_t(1.2 * kRate), size_t(0.5 * kRate));
    }
    EXPECT_GT(octave[1], octave[0] * 3);
}

TEST(Hall, TheSilenceLimitLeavesTheBufferAlone) {
    // Decay 0.5 s, no shimmer: work stops after 1.5 s of silence.
    Effect e(kProcessorHall, kRate, {{0, 0.5f}, {6, 100}, {7, 0}});
    std::vector<f32> l = test::impulse(size_t(1.4 * kRate)), r(l.size(), 0.0f);
    e.run(l, &r);
    EXPECT_GT(test::peakOf(l, l.size() - 512), 0.0);
    std::vector<f32> more(size_t(0.2 * kRate), 0.0f), moreR = more;
    e.run(more, &moreR);
    EXPECT_EQ(test::peakOf(more, more.size() - 512) + test::peakOf(moreR, more.size() - 512), 0.0);
    // A mono list: only the left output, the network fed on both sides.
    Effect mono(kProcessorHall, kRate, {{6, 100}}), stereo(kProcessorHall, kRate, {{6, 100}});
    std::vector<f32> m = test::noise(8192), sl = m, sr = m;
    mono.run(m);
    stereo.run(sl, &sr);
    EXPECT_EQ(m, sl);
}

TEST(Delay, EchoTimesLevelsAndPingPong) {
    const double ms = kRate / 1000;
    struct Case {
        f32 time, feedback, pingpong;
        u32 channels;
        size_t firstAt;  // of the first echo, left
        double firstLevel;
    } cases[] = {
        {100, 0, 0, 2, size_t(100 * ms) + 1, 1.0},
        {250, 0, 0, 1, size_t(250 * ms) + 1, 1.0},
        {100, 0, 1, 2, size_t(100 * ms) + 1, 0.5},
    };
    for (const Case& c : cases) {
        Effect e(kProcessorDelay, kRate, {{0, c.time}, {1, c.feedback}, {2, 100}, {5, c.pingpong}, {6, 0}});
        std::vector<f32> l = test::impulse(size_t(kRate)), r(l.size(), 0.0f);
        e.run(l, c.channels == 2 ? &r : nullptr);
        EXPECT_EQ(firstNonZero(l), c.firstAt) << c.time;
        EXPECT_FLOAT_EQ(l[c.firstAt], f32(c.firstLevel));
        EXPECT_EQ(test::peakOf(l, c.firstAt + 1), 0.0);  // one echo, nothing more
    }
    // Ping-pong with feedback: the echoes alternate sides, starting left.
    Effect e(kProcessorDelay, kRate, {{0, 100}, {1, 80}, {2, 100}, {3, 16000}, {4, 20}, {5, 1}, {6, 0}});
    std::vector<f32> l = test::impulse(size_t(kRate)), r(l.size(), 0.0f);
    e.run(l, &r);
    size_t D = size_t(100 * ms) + 1;
    for (int k = 1; k <= 4; ++k) {
        double onLeft = test::peakOf(l, k * D - 20, k * D + 20), onRight = test::peakOf(r, k * D - 20, k * D + 20);
        if (k % 2)
            EXPECT_GT(onLeft, 10 * onRight) << "echo " << k;
        else
            EXPECT_GT(onRight, 10 * onLeft) << "echo " << k;
    }
    // Feedback decays: each repeat quieter, by about the feedback.
    Effect fb(kProcessorDelay, kRate, {{0, 50}, {1, 50}, {2, 100}, {3, 16000}, {4, 20}, {5, 0}, {6, 0}});
    std::vector<f32> x = test::sine(1000, kRate, size_t(kRate));
    for (size_t i = size_t(10 * ms); i < x.size(); ++i) x[i] = 0;
    fb.run(x);
    double first = test::peakOf(x, size_t(50 * ms), size_t(60 * ms));
    double second = test::peakOf(x, size_t(100 * ms), size_t(110 * ms));
    EXPECT_NEAR(second / first, 0.5, 0.05);
}

TEST(Delay, AMinuteOfSilenceStopsTheWorkAndKeepsTheLines) {
    Effect e(kProcessorDelay, kRate, {{0, 2000}, {1, 95}, {2, 100}, {6, 0}});
    std::vector<f32> l = test::impulse(size_t(61 * kRate)), r(l.size(), 0.0f);
    l[0] = 0;
    r[0] = 0;
    l[1] = 1;
    e.run(l, &r);  // the impulse, then a minute of zeros: the output turns exactly zero
    EXPECT_EQ(test::peakOf(l, l.size() - size_t(kRate)), 0.0);
    std::vector<f32> back(size_t(2.1 * kRate), 0.0f), backR = back;
    back[0] = 1e-6f;
    e.run(back, &backR);
    EXPECT_GT(test::peakOf(back, 1), 1e-3);  // the old echoes come back with the input
    e.node->reset(e.node->self);
    std::vector<f32> after(size_t(2.1 * kRate), 0.0f), afterR = after;
    after[0] = 1e-6f;
    e.run(after, &afterR);
    EXPECT_LT(test::peakOf(after, 1), 2e-6);
}

TEST(Delay, ANewTimeGlides) {
    Effect e(kProcessorDelay, kRate, {{0, 100}, {1, 0}, {2, 100}, {6, 0}});
    e.set(0, 200);
    // The echo of a click sent just after the change comes between the old and
    // the new times, not at either.
    std::vector<f32> click = test::impulse(size_t(kRate));
    e.run(click);
    size_t at = firstNonZero(click);
    EXPECT_GT(at, 4411u + 100);
    EXPECT_LT(at, 8821u - 50);  // 8820 − 4410·e^(−n/2205) = n − 1 near n = 8737
}

}  // namespace
}  // namespace vx
