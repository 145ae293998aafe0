/*
 * Pins down the numbers behind automation: the key and value range of a target kind, the shape of
 * the curve between two points, and the conversion between a lane's 0..1000 value and a node
 * parameter. Most tests walk a table of inputs and expected results, with unknown kinds, shapes
 * and controllers among them, since these must give a harmless default. The last test switches the
 * process-wide language catalogue and has to put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/l10n/L10n.h"
#include "core/model/Automation.h"

namespace vx {
namespace {

// Building a std::string from null is undefined, so a null key needs its own text in messages.
std::string text(const char* s) { return s ? s : "(null)"; }

TEST(AutomationTargets, Keys) {
    // A kind without a target has an empty key, not null, so callers can compare or print the
    // result directly.
    static const struct {
        u32 kind;
        const char* key;
    } kCases[] = {
        {kAutomationCc, "cc"},           {kAutomationPitchBend, "pitchBend"}, {kAutomationLaneDecay, "laneDecay"},
        {kAutomationNode, "node"},       {11, ""},                            {0xFFFFFFFF, ""},
    };
    for (const auto& c : kCases) EXPECT_STREQ(automationTargetKey(c.kind), c.key) << "kind " << c.kind;

    // The round trip also catches two kinds sharing a key: the lookup can give back just one of
    // them, so the other would fail.
    for (u32 kind = 0; kind < kAutomationTargetCount; ++kind)
        EXPECT_EQ(automationTargetByKey(automationTargetKey(kind)), i32(kind)) << automationTargetKey(kind);

    // Keys match exactly: a change of case, a trailing space or a mere prefix of "laneDecay" finds
    // nothing.
    static const char* const kUnknown[] = {nullptr, "", "CC", "pitchbend", "node ", "lane"};
    for (const char* key : kUnknown) EXPECT_EQ(automationTargetByKey(key), -1) << "key \"" << text(key) << "\"";
}

TEST(AutomationTargets, Ranges) {
    // The wide flag raises a controller's maximum from 127 to 16383, the 14-bit limit, whatever
    // other flags are set with it. An unknown kind gets an all-zero range.
    static const struct {
        u32 kind;
        u32 flags;
        AutomationRange want;
    } kCases[] = {
        {kAutomationCc, 0, {0, 127, 0}},
        {kAutomationCc, kAutomationWide, {0, 16383, 0}},
        {kAutomationCc, kAutomationCollapsed | kAutomationRelease, {0, 127, 0}},
        {kAutomationCc, 0xFF, {0, 16383, 0}},
        {kAutomationPitchBend, 0, {-8192, 8191, 0}},
        {kAutomationVolume, kAutomationWide, {0, 127, 100}},  // only controllers go wide
        {kAutomationPan, 0, {-64, 63, 0}},
        {kAutomationLaneTune, 0, {-12, 12, 0}},
        {kAutomationLaneDecay, 0, {0, 127, 64}},
        {kAutomationNode, 0, {0, 1000, 500}},
        {11, 0, {0, 0, 0}},
        {11, kAutomationWide, {0, 0, 0}},
    };
    for (const auto& c : kCases) {
        AutomationRange got = automationRange(c.kind, c.flags);
        EXPECT_TRUE(got.minimum == c.want.minimum && got.maximum == c.want.maximum &&
                    got.defaultValue == c.want.defaultValue)
            << "kind " << c.kind << " flags " << c.flags << ": expected (" << c.want.minimum << ", "
            << c.want.maximum << ", " << c.want.defaultValue << "), got (" << got.minimum << ", " << got.maximum
            << ", " << got.defaultValue << ")";
    }
}

TEST(AutomationTargets, Classes) {
    static const struct {
        u32 kind;
        bool discrete;
        bool drumLane;
    } kCases[] = {
        {kAutomationCc, false, false},        {kAutomationProgram, true, false},
        {kAutomationPan, false, false},       {kAutomationLaneVolume, false, true},
        {kAutomationLaneDecay, false, true},  {kAutomationNode, false, false},
        {11, false, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(isDiscreteTarget(c.kind), c.discrete) << "kind " << c.kind;
        EXPECT_EQ(isDrumLaneTarget(c.kind), c.drumLane) << "kind " << c.kind;
    }
}

TEST(AutomationCurves, Fractions) {
    // The bend acts as a power: 50 at t 0.5 gives 0.5^3 = 0.125, and the limit of 100 gives 0.5^5
    // = 0.03125. A negative bend mirrors this, so -50 gives 1 - 0.125 = 0.875. The S shape follows
    // 3t^2 - 2t^3, which at 0.25 is 0.1875 - 0.03125 = 0.15625. Linear movement clamps t to 0..1
    // first.
    static const struct {
        u32 shape;
        int bend;
        double t;
        double want;
    } kCases[] = {
        {kShapeHold, 0, 0.5, 0.0},
        {kShapeHold, 0, 1.0, 0.0},  // a hold never reaches the next value
        {kShapeHold, 0, 2.0, 0.0},
        {kShapeLinear, 0, 0.3, 0.3},
        {kShapeLinear, 0, -1.0, 0.0},
        {kShapeLinear, 0, 1.5, 1.0},
        {kShapeCurve, 50, 0.5, 0.125},
        {kShapeCurve, -50, 0.5, 0.875},
        {kShapeCurve, 0, 0.5, 0.5},
        {kShapeCurve, 200, 0.5, 0.03125},   // bend limited to 100
        {kShapeCurve, -300, 0.5, 0.96875},  // and to -100
        {kShapeCurve, 50, 0.0, 0.0},
        {kShapeCurve, 50, 1.0, 1.0},
        {kShapeS, 0, 0.25, 0.15625},
        {kShapeS, 0, 0.5, 0.5},
        {kShapeS, 0, 1.0, 1.0},
        {7, 0, 0.3, 0.3},  // unknown shapes move linearly
    };
    for (const auto& c : kCases) {
        double got = curveFraction(c.shape, c.bend, c.t);
        EXPECT_NEAR(got, c.want, 1e-12) << "shape " << c.shape << " bend " << c.bend << " t " << c.t;
    }
}

TEST(AutomationNodeLanes, ParamOfValue) {
    // The value counts thousandths of the range: 500 in 20..1000 gives 20 + 980 * 0.5 = 510. Whole
    // parameters round to nearest with halves going up, also below zero: 125 in -2..2 is -1.5 and
    // becomes -1.
    static const struct {
        float min, max;
        bool integer;
        int value;
        float want;
    } kCases[] = {
        {0, 3, true, 500, 2},  // 1.5 rounds up
        {0, 3, false, 500, 1.5f},
        {20, 1000, false, 500, 510},
        {0, 10, false, -5, 0},     // clamped
        {0, 10, false, 2000, 10},  // clamped
        {-100, -20, false, 1000, -20},
        {0, 3, true, 0, 0},
        {0, 3, true, 1000, 3},
        {-2, 2, true, 100, -2},  // -1.6 goes to the nearest whole value, not toward zero
        {-2, 2, true, 125, -1},  // -1.5 rounds up
    };
    for (const auto& c : kCases)
        EXPECT_FLOAT_EQ(nodeLaneParam(c.min, c.max, c.integer, c.value), c.want)
            << "min " << c.min << " max " << c.max << " integer " << c.integer << " value " << c.value;
}

TEST(AutomationNodeLanes, ValueOfParam) {
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    // The inverse mapping rounds as well: 2 in 0..3 is 666.7 thousandths and becomes 667. An
    // empty, reversed or non-finite range, or a NaN parameter, must give 0, because dividing by
    // such a span or converting NaN to an integer has no usable result.
    static const struct {
        float min, max, param;
        i32 want;
    } kCases[] = {
        {20, 1000, 510, 500},
        {0, 3, 2, 667},
        {0, 3, 1, 333},
        {0, 10, -3, 0},
        {0, 10, 30, 1000},
        {5, 5, 5, 0},    // empty range
        {10, 0, 5, 0},   // reversed range
        {0, 10, kNan, 0},
        {kNan, 10, 5, 0},
        {-kInf, 0, -5, 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(nodeLaneValue(c.min, c.max, c.param), c.want)
            << "min " << c.min << " max " << c.max << " param " << c.param;
}

TEST(AutomationNodeLanes, RoundTripOfChoices) {
    // A parameter with named choices comes back as the same choice.
    for (int choice = 0; choice <= 8; ++choice) {
        // With nine choices one step is 1000 / 8 = 125, so choice 3 is stored as 375 and reads
        // back as 3.
        i32 value = nodeLaneValue(0, 8, float(choice));
        EXPECT_EQ(nodeLaneParam(0, 8, true, value), float(choice)) << "choice " << choice;
    }
}

TEST(ControllerNames, Names) {
    static const struct {
        u32 controller;
        const char* name;
    } kCases[] = {
        {0, "Bank Select"}, {7, "Volume"}, {10, "Pan"}, {64, "Sustain"}, {93, "Chorus"},
        {3, ""},            {92, ""},      {127, ""},   {1000, ""},
    };
    for (const auto& c : kCases) EXPECT_STREQ(controllerName(c.controller), c.name) << "controller " << c.controller;
}

TEST(ControllerNames, FollowTheLocale) {
    // The leading zero byte makes offset 0 an empty text, so "Haltepedal" starts at offset 1, the
    // number in the last form slot of the entry below.
    static const char kTexts[] = "\0Haltepedal";
    const L10nEntry entry = {l10nKeyC("Sustain"), l10nKeyC("Sustain"),
                             {kL10nNoForm, kL10nNoForm, kL10nNoForm, kL10nNoForm, kL10nNoForm, 1}};
    const L10nCatalogue german = {&entry, 1, kTexts, sizeof(kTexts)};
    EXPECT_STREQ(controllerName(64), "Sustain");
    ASSERT_TRUE(l10nSetCurrent(1, &german));
    EXPECT_STREQ(controllerName(64), "Haltepedal");
    // A name the catalogue has no entry for stays in English.
    EXPECT_STREQ(controllerName(66), "Sostenuto");
    // controllerName takes no locale and reads the current catalogue, so it is reset here;
    // otherwise later tests in the same process would see German names.
    ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    EXPECT_STREQ(controllerName(64), "Sustain");
}

}  // namespace
}  // namespace vx
