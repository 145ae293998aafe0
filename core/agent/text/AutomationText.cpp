// Automation lines.
#include "core/agent/text/AutomationText.h"

#include <cmath>
#include <cstdio>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/Devices.h"
#include "core/base/Text.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Lanes.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// The words of the track and drum-lane targets by kind.
const char* const kKindWords[10] = {"", "pitchbend", "pressure", "program", "volume", "pan",
                                    "volume", "pan", "tune", "decay"};

// A point's value as the line shows it: a device setting in its own units,
// whole values without decimals.
void valueText(const Document& doc, const AutomationLane& lane, int stored, Array<char>& out) {
    f64 value = stored;
    // A 14-bit controller lane holds 128 steps for each controller value;
    // it is read in the same 0-127 the other lanes use and the automate op
    // takes, the low 7 bits dropped (16383 is 127, never 128).
    if (lane.target == kAutomationCc && (lane.flags & kAutomationWide)) value = f64(stored >> 7);
    // If the node or its parameter is gone, the raw stored number is shown instead of a value in
    // the setting's own units.
    if (lane.target == kAutomationNode) {
        const ProcessorParam* p = nodeParam(doc, lane.node, lane.number);
        if (p) value = nodeLaneParam(p->minimum, p->maximum, p->whole(), stored);
    }
    // The 2e9 bound keeps the cast to int within range. Anything larger, or with a fraction, gets
    // three significant digits, so 0.12345 is written as 0.123.
    if (value == std::floor(value) && std::fabs(value) < 2e9) {
        textAddf(out, ":%d", int(value));
    } else {
        textAddf(out, ":%.3g", value);
    }
}

}  // namespace

const ProcessorParam* nodeParam(const Document& doc, u32 nodeId, u32 index) {
    const PatchNode* n = node(doc, nodeId);
    return n ? processorParam(n->type, index) : nullptr;
}

void barBeatText(const Document& doc, i64 tick, Array<char>& out) {
    if (tick < 0) tick = 0;
    u32 bar = doc.meter.barAt(tick);
    i64 start = doc.meter.barStart(bar), beat = doc.meter.beatLength(bar), length = doc.meter.barLength(bar);
    // The position in beats from the bar's start, rounded to hundredths. A beat length of 0 counts
    // as position 0 instead of dividing by it.
    f64 f = beat > 0 ? std::floor(f64(tick - start) / f64(beat) * 100 + 0.5) / 100 : 0;
    // The test uses the rounded position, so rounding can't produce a beat the bar doesn't have.
    // With beats of 960 ticks, four to the bar, tick 3836 rounds to 4.00 beats and is written as
    // the next bar's number.
    if (f * f64(beat) >= f64(length) - 0.5) {
        textAddf(out, "%d", int(shownBar(doc, bar + 1)));
        return;
    }
    int shown = int(shownBar(doc, bar));
    if (f == 0) {
        textAddf(out, "%d", shown);
    } else if (f == std::floor(f)) {
        textAddf(out, "%d.%d", shown, int(f) + 1);
    } else {
        char part[16];
        // Only the fraction is formatted, and its leading 0 is dropped to leave the dot as
        // separator: 2.5 beats into bar 13 gives beat 3 and ".5", so "13.3.5".
        std::snprintf(part, sizeof part, "%.2g", f - std::floor(f));
        textAddf(out, "%d.%d%s", shown, int(std::floor(f)) + 1, part[0] == '0' ? part + 1 : part);
    }
}

void automationLaneWord(const Document& doc, const AutomationLane& lane, Array<char>& out) {
    if (lane.target == kAutomationCc) {
        textAddf(out, "cc%u", u32(lane.number));
        const char* name = controllerName(lane.number);
        if (name && *name) textAddf(out, " (%s)", name);
    } else if (lane.target >= 1 && lane.target <= 5) {
        textAdd(out, kKindWords[lane.target]);
    } else if (lane.target >= 6 && lane.target <= 9) {
        const Track* track = doc.track(lane.trackId);
        // Without the track, or with a lane number of 16 or more, no drum element is looked up and
        // the word falls back to "lane".
        const DrumElement* e = track && lane.lane < 16 ? Document::drumElement(*track, lane.lane) : nullptr;
        textAddf(out, "%s.%s", e && e->key ? e->key : "lane", kKindWords[lane.target]);
    } else if (lane.target == kAutomationNode) {
        agentNodeWord(doc, lane.trackId, lane.node, out);
        const ProcessorParam* p = nodeParam(doc, lane.node, lane.number);
        // The node's word is already in `out` here, so a missing parameter still leaves a readable
        // target ending in ".?".
        if (!p) {
            textAdd(out, ".?");
            return;
        }
        textAddf(out, ".%s", p->key);
        if (p->unit && *p->unit) textAddf(out, " (%s)", p->unit);
    } else {
        textAdd(out, "?");
    }
}

bool writeAutomationLines(const Document& doc, u32 trackId, i64 from, i64 to, const char* prefix, u32 most,
                          Array<char>& out) {
    bool any = false;
    Array<PlacedPoint> points;
    points.init(doc.alloc);
    for (const AutomationLane& lane : doc.automationLanes) {
        if (lane.trackId != trackId || lane.target > kAutomationNode) continue;
        if (lane.target == kAutomationCc && lane.number == 64) continue;
        doc.placedPoints(lane.id, &points);
        u32 taken = 0, written = 0;
        i64 lastTick = 0;
        u8 shape = 0;
        for (const PlacedPoint& p : points) {
            if (p.tick < from || p.tick >= to || !doc.entities.isAlive(p.point)) continue;
            EntityRecord rec;
            doc.entities.read(p.point, &rec);
            if (!(rec.mask & kMaskAutomationPoint)) continue;
            // The line's opening waits for the first point that passes the checks, so a lane with
            // nothing in the range leaves no text behind.
            if (!taken) {
                textAdd(out, prefix);
                textAdd(out, "automation ");
                automationLaneWord(doc, lane, out);
                textAdd(out, " |");
            }
            // `taken` counts every point in the range and `written` only those shown. Once `most`
            // is reached the loop runs on just to count and to keep the last tick.
            ++taken;
            lastTick = p.tick;
            if (written == most) continue;
            // `shape` still holds the previous point's shape here, so the separator tells how that
            // point moves to this one.
            textAdd(out, written == 0 ? " " : shape == 0 ? " " : shape == 1 ? " → " : " ~ ");
            barBeatText(doc, p.tick, out);
            valueText(doc, lane, int(rec.automationPoint.value), out);
            shape = rec.automationPoint.shape;
            ++written;
        }
        if (!taken) continue;
        // With `most` at 8 and 11 points in the range, the line ends in "… 3 more to" and the
        // position of the eleventh.
        if (taken > written) {
            textAddf(out, " … %u more to ", taken - written);
            barBeatText(doc, lastTick, out);
        }
        textAdd(out, " |\n");
        any = true;
    }
    points.release();
    return any;
}

}  // namespace vx
