/*
 * Describes automation lanes through two constant tables and does the arithmetic on their values.
 * The target kind indexes the first table for its key and range, while controller names are found
 * by scanning the second. nodeLaneParam and nodeLaneValue convert in opposite directions between
 * lane thousandths and a parameter's own range, and curveFraction shapes the way between two
 * points.
 */
#include "core/model/Automation.h"

#include <cmath>
#include <cstring>

#include "core/l10n/L10n.h"

namespace vx {
namespace {

struct TargetDef {
    const char* key;
    AutomationRange range;
};

// Indexed by target kind, so the rows must keep the order of the kAutomation constants. Each range
// reads minimum, maximum, default.
const TargetDef kTargets[kAutomationTargetCount] = {
    {"cc", {0, 127, 0}},
    {"pitchBend", {-8192, 8191, 0}},
    {"pressure", {0, 127, 0}},
    {"program", {0, 127, 0}},
    {"volume", {0, 127, 100}},
    {"pan", {-64, 63, 0}},
    {"laneVolume", {0, 127, 100}},
    {"lanePan", {-64, 63, 0}},
    {"laneTune", {-12, 12, 0}},
    {"laneDecay", {0, 127, 64}},
    {"node", {0, 1000, 500}},
};

struct ControllerSlot {
    u32 controller;
    L10nSlot name;
};

// Looked up at call time so a locale change shows at once.
ControllerSlot gControllerNames[] = {
    {0, l10nSlot("Bank Select")},
    {1, l10nSlot("Modulation")},
    {2, l10nSlot("Breath")},
    {4, l10nSlot("Foot Controller")},
    {5, l10nSlot("Portamento Time")},
    {7, l10nSlot("Volume")},
    {8, l10nSlot("Balance")},
    {10, l10nSlot("Pan")},
    {11, l10nSlot("Expression")},
    {64, l10nSlot("Sustain")},
    {65, l10nSlot("Portamento")},
    {66, l10nSlot("Sostenuto")},
    {67, l10nSlot("Soft Pedal")},
    {71, l10nSlot("Resonance")},
    {72, l10nSlot("Release")},
    {73, l10nSlot("Attack")},
    {74, l10nSlot("Brightness")},
    {91, l10nSlot("Reverb")},
    {93, l10nSlot("Chorus")},
};

}  // namespace

const char* automationTargetKey(u32 kind) { return kind < kAutomationTargetCount ? kTargets[kind].key : ""; }

i32 automationTargetByKey(const char* key) {
    if (!key) return -1;
    for (u32 kind = 0; kind < kAutomationTargetCount; ++kind)
        if (std::strcmp(kTargets[kind].key, key) == 0) return i32(kind);
    return -1;
}

AutomationRange automationRange(u32 kind, u32 flags) {
    if (kind >= kAutomationTargetCount) return AutomationRange{0, 0, 0};
    AutomationRange range = kTargets[kind].range;
    // Only the maximum widens to 14 bits; minimum and default stay 0.
    if (kind == kAutomationCc && (flags & kAutomationWide)) range.maximum = 16383;
    return range;
}

bool isDiscreteTarget(u32 kind) { return kind == kAutomationProgram; }

// Relies on the four lane kinds being numbered consecutively, 6 to 9.
bool isDrumLaneTarget(u32 kind) { return kind >= kAutomationLaneVolume && kind <= kAutomationLaneDecay; }

double curveFraction(u32 shape, int bend, double t) {
    // Tested before the end check, so a hold answers 0 even at t = 1.
    if (shape == kShapeHold) return 0.0;
    if (t <= 0.0) return 0.0;
    if (t >= 1.0) return 1.0;
    if (shape == kShapeS) return t * t * (3.0 - 2.0 * t);
    if (shape == kShapeCurve) {
        int limited = bend < -100 ? -100 : (bend > 100 ? 100 : bend);
        double c = limited / 100.0;
        // The exponent runs from 1 (straight) to 5. Bend 50 gives 3, so t = 0.5 answers 0.125;
        // bend -50 mirrors the curve and answers 0.875.
        double p = 4.0 * std::fabs(c) + 1.0;
        return c >= 0.0 ? std::pow(t, p) : 1.0 - std::pow(1.0 - t, p);
    }
    return t;
}

float nodeLaneParam(float min, float max, bool integer, int value) {
    int v = value < 0 ? 0 : (value > 1000 ? 1000 : value);
    // The span is taken in single precision, as the parameter itself is stored.
    float span = max - min;
    float param = float(double(min) + double(span) * double(v) / 1000.0);
    // Halves round upwards: over 0 to 3, value 500 gives 1.5 and becomes 2, which nodeLaneValue
    // maps back to 667, not 500.
    if (integer) param = std::floor(param + 0.5f);
    return param;
}

i32 nodeLaneValue(float min, float max, float param) {
    // Keeps the division below from dividing by zero, and also catches a NaN bound, which fails
    // every comparison.
    if (!(min < max)) return 0;
    double fraction = (double(param) - double(min)) / (double(max) - double(min));
    // Written so that a NaN (from a NaN parameter or an infinite range) lands on 0.
    if (!(fraction > 0.0)) fraction = 0.0;
    // Parameters above the range, infinity included, end at 1000.
    if (fraction > 1.0) fraction = 1.0;
    return i32(std::lround(fraction * 1000.0));
}

const char* controllerName(u32 controller) {
    for (ControllerSlot& slot : gControllerNames)
        if (slot.controller == controller) return slot.name.get();
    return "";
}

}  // namespace vx
