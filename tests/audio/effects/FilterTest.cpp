// EQ, dynamic EQ, wah and auto filter: magnitudes at chosen frequencies
// against the design formulas, and the dynamic EQ's cut.
#include "tests/audio/effects/EffectTestKit.h"

namespace vx {
namespace {

using test::Effect;
constexpr double kRate = 44100;

// The measured gain of a steady sine at `hz` (after half a second).
double gainAt(u32 type, std::initializer_list<std::pair<u32, f32>> changes, double hz) {
    Effect e(type, kRate, changes);
    std::vector<f32> s = test::sine(hz, kRate, 44100);
    e.run(s);
    return test::amplitudeAt(s, hz, kRate, 22050, 22050);
}

TEST(Eq, FlatIsTransparent) {
    Effect e(kProcessorEq, kRate);
    std::vector<f32> in = test::noise(8192), out = in;
    e.run(out);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 2e-5) << i;
}

TEST(Eq, EachSectionMatchesItsDesign) {
    struct Case {
        u32 index;  // the parameter changed (with its partner below)
        f32 value;
        u32 index2;
        f32 value2;
        double hz;
        test::Section design;
    } cases[] = {
        {0, 200, 0, 200, 100, test::highPassDesign(200, kRate, 1.414)},
        {0, 200, 0, 200, 400, test::highPassDesign(200, kRate, 1.414)},
        {2, 9, 1, 120, 60, test::shelfDesign(120, 9, kRate, false)},
        {2, -12, 1, 300, 300, test::shelfDesign(300, -12, kRate, false)},
        {4, 12, 3, 1000, 1000, test::peakingDesign(1000, kRate, 2.0, 12)},
        {4, 12, 3, 1000, 1500, test::peakingDesign(1000, kRate, 2.0, 12)},
        {7, -15, 6, 2500, 2500, test::peakingDesign(2500, kRate, 2.0, -15)},
        {10, 6, 9, 8000, 12000, test::shelfDesign(8000, 6, kRate, true)},
        {11, 5000, 11, 5000, 10000, test::lowPassDesign(5000, kRate, 1.414)},
        {11, 5000, 11, 5000, 2000, test::lowPassDesign(5000, kRate, 1.414)},
    };
    for (const Case& c : cases) {
        double measured = gainAt(kProcessorEq, {{c.index2, c.value2}, {c.index, c.value}}, c.hz);
        EXPECT_NEAR(test::db(measured), test::db(c.design.magnitude(c.hz, kRate)), 0.05)
            << "parameter " << c.index << " at " << c.hz << " Hz";
    }
    // Q narrows the bell: at 1.5 kHz a Q of 4 leaves less of the boost.
    EXPECT_LT(gainAt(kProcessorEq, {{3, 1000}, {4, 12}, {5, 4}}, 1500),
              gainAt(kProcessorEq, {{3, 1000}, {4, 12}, {5, 1}}, 1500));
}

TEST(Eq, AHighCutAboveItsReachIsOff) {
    f32 params[12];
    std::vector<f32> p = test::paramsOf(kProcessorEq, {{11, 12000}});
    for (u32 i = 0; i < 12; ++i) params[i] = p[i];
    Biquad sections[6];
    eqSections(params, 22050, sections);
    EXPECT_EQ(sections[5].b0, 1.0f);
    EXPECT_EQ(sections[5].b1, 0.0f);
    EXPECT_EQ(sections[5].a1, 0.0f);
    EXPECT_EQ(sections[0].b0, 1.0f);  // low cut at 20 Hz: off too
    eqSections(params, 44100, sections);
    EXPECT_NE(sections[5].b1, 0.0f);
}

TEST(DynEq, DetectedLevelSettlesAtSevenTenthsOfTheExcess) {
    struct Case {
        f32 range, over;
        double cut;
    } cases[] = {{24, 10, 7}, {5, 10, 5}, {24, -5, 0}, {24, 20, 14}};
    for (const Case& c : cases) {
        Effect e(kProcessorDynEq, kRate, {{0, 0}, {5, -30}, {6, c.range}});
        EXPECT_EQ(e.node->reading(e.node->self), 0.0f);
        std::vector<f32> dc(88200, f32(std::pow(10.0, (-30.0 + c.over) / 20)));
        e.run(dc);
        EXPECT_NEAR(e.node->reading(e.node->self), c.cut, 0.05) << "range " << c.range << " over " << c.over;
    }
    // A deep low shelf cut shows in the output.
    Effect e(kProcessorDynEq, kRate, {{0, 0}, {5, -30}, {6, 12}});
    std::vector<f32> low = test::sine(40, kRate, 88200, 0.5);
    e.run(low);
    EXPECT_LT(test::amplitudeAt(low, 40, kRate, 44100, 44100), 0.5 * std::pow(10.0, -8.0 / 20));
}

TEST(DynEq, KeyedNotesCutForAttackPlusTwelveMilliseconds) {
    struct Case {
        f32 notes;
        u32 track;
        u8 element;
        bool cuts;
    } cases[] = {
        {1, 9, 7, true},     // "Kicks Only", the kick
        {1, 9, 38, false},   // "Kicks Only", a snare
        {1, 9, 255, false},  // not a drum track
        {0, 9, 255, true},   // "Every Note"
        {0, 8, 255, false},  // another track
    };
    for (const Case& c : cases) {
        Effect e(kProcessorDynEq, kRate, {{0, 9}, {1, c.notes}, {6, 6}, {7, 3}, {8, 140}});
        e.node->trigger(e.node->self, c.track, c.element, 1.0f);
        std::vector<f32> x(size_t(0.015 * kRate), 0.1f);
        e.run(x);
        float cut = e.node->reading(e.node->self);
        if (c.cuts)
            EXPECT_GT(cut, 6 * 0.9) << int(c.element);
        else
            EXPECT_EQ(cut, 0.0f) << int(c.element);
        std::vector<f32> rest(size_t(1.5 * kRate), 0.1f);
        e.run(rest);
        EXPECT_LT(e.node->reading(e.node->self), 0.01f);  // released
    }
    Effect none(kProcessorDynEq, kRate, {{0, 0}});
    none.node->trigger(none.node->self, 0, 7, 1.0f);
    std::vector<f32> x(2048, 0.0f);
    none.run(x);
    EXPECT_EQ(none.node->reading(none.node->self), 0.0f);
}

// The state-variable band-pass peaks where the pedal puts it.
TEST(Wah, ThePedalSweepsFromHeelToToe) {
    struct Case {
        f32 pedal;
        double centre;
    } cases[] = {{0, 380}, {100, 2300}, {50, 380 * std::pow(2300.0 / 380, 0.5)}};
    for (const Case& c : cases) {
        double at = gainAt(kProcessorWah, {{0, c.pedal}}, c.centre);
        EXPECT_GT(at, gainAt(kProcessorWah, {{0, c.pedal}}, c.centre * 1.5)) << c.pedal;
        EXPECT_GT(at, gainAt(kProcessorWah, {{0, c.pedal}}, c.centre / 1.5)) << c.pedal;
        // At its centre the band output (gain Q) is 1.6 and the low output
        // (gain Q, a quarter turn behind) adds 0.18·Q across it.
        EXPECT_NEAR(at, std::hypot(1.6, 0.18 * 5), 0.02) << c.pedal;
    }
    // "Auto" in silence sits a quarter of the pedal's way.
    double quarter = 380 * std::pow(2300.0 / 380, 0.25);
    Effect e(kProcessorWah, kRate, {{0, 100}, {1, 1}, {2, 0}});
    std::vector<f32> s = test::sine(quarter, kRate, 44100, 0.001);
    e.run(s);
    EXPECT_NEAR(test::amplitudeAt(s, quarter, kRate, 22050, 22050) / 0.001, std::hypot(1.6, 0.18 * 5), 0.02);
    // A pedal change glides: 5 ms after heel→toe the band is still low.
    Effect glide(kProcessorWah, kRate, {{0, 0}});
    std::vector<f32> warm(4410, 0.0f);
    glide.run(warm);
    glide.set(0, 100);
    std::vector<f32> t = test::sine(2300, kRate, size_t(0.005 * kRate));
    glide.run(t);
    EXPECT_LT(test::peakOf(t), 0.25);
}

TEST(AutoFilter, FixedResponsesAtTheCutoff) {
    // Depth 0, envelope 0: a fixed filter; at its cutoff the low-pass and the
    // high-pass both give 1/k (k from the resonance), the band k·(1/k) = 1.
    const double k = 2 - 1.94 * 0.35;
    struct Case {
        f32 type;
        double hz, gain;
    } cases[] = {{0, 1000, 1 / k}, {3, 1000, 1 / k}, {2, 1000, 1.0}, {4, 1000, 0.0}, {0, 100, 1.0}, {3, 10000, 1.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(gainAt(kProcessorAutoFilter, {{0, c.type}, {1, 1000}, {4, 0}, {8, 0}}, c.hz), c.gain, 0.03)
            << "type " << c.type << " at " << c.hz;
    // Cutoff 30 swept three octaves down: held at 20 Hz, where the high-pass
    // gives 1/k.
    Effect e(kProcessorAutoFilter, kRate, {{0, 3}, {1, 30}, {4, 6}, {5, 0.02f}, {7, 2}, {8, 0}});
    std::vector<f32> s = test::sine(20, kRate, 44100);
    e.run(s);
    EXPECT_NEAR(test::amplitudeAt(s, 20, kRate, 22050, 22050), 1 / k, 0.03);
}

TEST(AutoFilter, RandomStepsOncePerCycleOnBarLines) {
    // "Random" at "1 Bar" and 120 bpm: one new level every two seconds.
    Effect e(kProcessorAutoFilter, kRate, {{0, 0}, {1, 1000}, {4, 4}, {6, 3}, {7, 5}, {8, 0}});
    std::vector<f32> s = test::sine(1000, kRate, size_t(6.5 * kRate));
    e.run(s);
    const size_t window = 2205, bar = 88200;
    std::vector<double> levels;
    for (size_t at = 0; at + window <= s.size(); at += window)
        levels.push_back(test::amplitudeAt(s, 1000, kRate, at, window));
    int changes = 0;
    for (size_t w = 2; w < levels.size(); ++w) {
        bool moved = std::fabs(levels[w] - levels[w - 1]) > 0.02 * levels[w - 1];
        size_t start = w * window;
        bool nearBar = (start % bar) < 2 * window || (bar - start % bar) < window;
        if (moved) {
            ++changes;
            EXPECT_TRUE(nearBar) << "window " << w;
        }
    }
    EXPECT_GE(changes, 2);
    // Drive 100 saturates (gain 6, normalised by tanh 6): a loud sine gains harmonics.
    Effect driven(kProcessorAutoFilter, kRate, {{0, 0}, {1, 18000}, {3, 100}, {4, 0}});
    std::vector<f32> t = test::sine(500, kRate, 44100, 0.8);
    driven.run(t);
    EXPECT_GT(test::amplitudeAt(t, 1500, kRate, 22050, 22050), 0.05);
}

}  // namespace
}  // namespace vx
