// Automation lanes: which lanes may stand, and where their points fall on the
// song's timeline.
//
// A lane (AutomationRow, table 9) changes one target of a track over time. Its
// points live in automation contents (table 11), and automation instances
// (table 12) place a content on the timeline, repeating it over their span the
// way clip instances repeat note clips. The queries here are Document members,
// declared in Document.h and defined in Lanes.cpp:
//
//   isAutomationRowValid  the rule every writer of a lane row asks first
//   autoContent, autoInstance, autoSpanOf, autoInstanceAt
//   placedPoints          every point of a lane at its song tick
//   addLaneClip           a new content with one placement, written as rows
//
// The rule only answers true or false; the row writer treats a lane that fails
// it as a broken invariant, so editors and loaders report refusals in their own
// words. Nothing here is fatal. A placement may repeat a one-tick content over
// a span of 2^40 ticks, so placedPoints walks at most kMaxPlacementPasses passes
// of one placement and places nothing beyond them, and stops adding passes
// once it holds kMaxPlacedPoints points.
#pragma once

#include "core/model/Document.h"

namespace vx {

struct PlacedPoint {
    Handle point;
    u32 instance;  // the automation instance that places it
    u32 reserved;
    i64 tick;      // song ticks
};
static_assert(sizeof(PlacedPoint) == 24);

}  // namespace vx
