// Automation targets: what an automation lane changes, the range of its values,
// the shape of the movement between two points, the mapping between node-lane
// values and processor parameters, and the names of MIDI controllers.
//
// Everything here is a pure function over constant tables (controllerName also
// reads the current locale). Nothing fails or is fatal: unknown kinds answer
// "", -1 or a zero range.
#pragma once

#include "core/base/Types.h"

namespace vx {

// The `target` of an AutomationRow.
enum : u32 {
    kAutomationCc = 0,
    kAutomationPitchBend = 1,
    kAutomationPressure = 2,
    kAutomationProgram = 3,
    kAutomationVolume = 4,
    kAutomationPan = 5,
    kAutomationLaneVolume = 6,
    kAutomationLanePan = 7,
    kAutomationLaneTune = 8,
    kAutomationLaneDecay = 9,
    kAutomationNode = 10,  // a patch node parameter, in thousandths of its range
};
constexpr u32 kAutomationTargetCount = 11;

// The flags of an AutomationRow.
enum : u32 {
    kAutomationCollapsed = 1,
    kAutomationWide = 2,  // 14-bit controller values (controllers 0 to 31 only)
    kAutomationRelease = 4,
};

// The shape of an AutomationPoint: how the value moves on to the next point.
enum : u32 {
    kShapeHold = 0,    // keeps its value until the next point
    kShapeLinear = 1,
    kShapeCurve = 2,   // bent by the point's bend, -100 to 100
    kShapeS = 3,       // eases in and out
};

struct AutomationRange {
    i32 minimum;
    i32 maximum;
    i32 defaultValue;
};

// The target's key as song.json carries it ("cc", "pitchBend", ...); "" above 10.
const char* automationTargetKey(u32 kind);
// The kind whose key equals `key`; -1 for null or an unknown key.
i32 automationTargetByKey(const char* key);

// The values a lane of this kind holds; only "cc" reads the wide flag. A kind
// above 10 gives {0, 0, 0}.
AutomationRange automationRange(u32 kind, u32 flags);

// Program changes only jump: their points hold.
bool isDiscreteTarget(u32 kind);
// Lane volume, pan, tune and decay: they name a drum lane.
bool isDrumLaneTarget(u32 kind);

// How far (0 to 1) the value has moved from one point's value to the next at
// fraction t of the time between them. A hold answers 0 throughout.
double curveFraction(u32 shape, int bend, double t);

// The parameter value at a node-lane value (clamped to 0 to 1000); a parameter
// with named choices (`integer`) gets the nearest whole value.
float nodeLaneParam(float min, float max, bool integer, int value);
// The node-lane value (0 to 1000) of a parameter value; 0 when min is not below max.
i32 nodeLaneValue(float min, float max, float param);

// The localised name of a MIDI controller number; "" for numbers without one.
const char* controllerName(u32 controller);

}  // namespace vx
