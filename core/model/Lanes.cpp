#include "core/model/Lanes.h"

#include <algorithm>
#include <cstring>

#include "core/model/Automation.h"
#include "core/model/Patch.h"

namespace vx {
namespace {

constexpr u32 kLaneFlagMask = kAutomationCollapsed | kAutomationWide | kAutomationRelease;
// A wide lane pairs controller n with n + 32 for its low bits, so only the
// first 32 controllers can be wide.
constexpr u32 kWideControllers = 32;
constexpr u32 kControllers = 128;
// The source's first three parameters (takes, width, attack) set how the
// track's takes are layered; only its synth settings from here on can move
// over time.
constexpr u32 kFirstAutomatableSourceParam = 3;
// writeRow's insertion index for "after every row".
constexpr u32 kAppend = 0xFFFFFFFFu;

// The automation point component of a living point; false for a handle that
// names no living point.
bool readPoint(const EntityStore& store, Handle h, AutomationPoint* out) {
    if (!store.isAlive(h) || !(store.mask(h) & kMaskAutomationPoint)) return false;
    std::memcpy(out, store.columns[kBitAutomationPoint].peek(h.index), sizeof *out);
    return true;
}

// The last node with `id` in table order: should two rows ever share an id,
// the later one decides whose node it is.
const PatchNode* lastNode(const Document& doc, u32 id) {
    const PatchNode* found = nullptr;
    for (const PatchNode& n : doc.patchNodes)
        if (n.id == id) found = &n;
    return found;
}

bool nodeTargetFits(const Document& doc, const AutomationRow& row) {
    const PatchNode* n = lastNode(doc, row.node);
    if (!n || n->owner != row.trackId) return false;
    const ProcessorInfo* info = processorInfo(n->type);
    if (!info) return false;
    if (info->fixed && (n->type != kProcessorSource || row.number < kFirstAutomatableSourceParam)) return false;
    if (row.number >= info->paramCount) return false;
    return row.lane == 0 && !(row.flags & kAutomationWide);
}

bool pointsFit(const Document& doc, const AutomationRow& row) {
    AutomationRange range = automationRange(row.target, row.flags);
    for (const DocAutoContent& c : doc.autoContents) {
        if (c.laneId != row.id) continue;
        for (Handle h : c.points) {
            AutomationPoint p;
            if (!readPoint(doc.entities, h, &p)) continue;
            if (p.value < range.minimum || p.value > range.maximum) return false;
        }
    }
    return true;
}

bool placedBefore(const PlacedPoint& a, const PlacedPoint& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.instance != b.instance) return a.instance < b.instance;
    return a.point.index < b.point.index;
}

}  // namespace

// --- Validity ------------------------------------------------------------------------

bool Document::isAutomationRowValid(const AutomationRow& row) const {
    const Track* t = track(row.trackId);
    if (!t || row.target >= kAutomationTargetCount) return false;
    if (row.target == kAutomationNode) {
        if (!nodeTargetFits(*this, row)) return false;
    } else if (row.node != 0) {
        return false;
    }
    if (row.flags & ~kLaneFlagMask) return false;
    if (row.flags & kAutomationWide) {
        if (row.target != kAutomationCc || row.number >= kWideControllers) return false;
    } else if (row.target == kAutomationCc) {
        if (row.number >= kControllers) return false;
    } else if (row.target != kAutomationNode && row.number != 0) {
        return false;
    }
    if (isDrumLaneTarget(row.target)) {
        if (t->kind != kKindDrums || row.lane >= t->rowCount || row.lane >= kDrumLaneCount) return false;
    } else if (row.lane != 0) {
        return false;
    }
    return pointsFit(*this, row);
}

// --- Placements --------------------------------------------------------------------------

i64 Document::autoSpanOf(const AutoInstance& instance) const {
    if (instance.span > 0) return instance.span;
    const DocAutoContent* c = autoContent(instance.contentId);
    return c ? c->length : 0;
}

const AutoInstance* Document::autoInstanceAt(u32 laneId, i64 tick) const {
    const AutoInstance* found = nullptr;
    for (const AutoInstance& inst : autoInstances) {
        const DocAutoContent* c = autoContent(inst.contentId);
        if (!c || c->laneId != laneId) continue;
        i64 span = autoSpanOf(inst);
        // Measured from the start in unsigned ticks, so no start or span can
        // overflow the end.
        if (span > 0 && tick >= inst.start && u64(tick) - u64(inst.start) < u64(span)) found = &inst;
    }
    return found;
}

void Document::placedPoints(u32 laneId, Array<PlacedPoint>* out) const {
    out->clear();
    for (const AutoInstance& inst : autoInstances) {
        const DocAutoContent* c = autoContent(inst.contentId);
        if (!c || c->laneId != laneId || c->points.count == 0) continue;
        i64 length = c->length;
        i64 span = autoSpanOf(inst);
        if (length <= 0 || span <= 0) continue;
        u64 passes = 0;
        for (i64 r = 0; r < span && passes < kMaxPlacementPasses; r += length, ++passes) {
            if (out->count >= kMaxPlacedPoints) break;
            for (Handle h : c->points) {
                AutomationPoint p;
                if (!readPoint(entities, h, &p)) continue;
                if (p.tick < 0 || p.tick >= length || p.tick >= span - r) continue;
                i64 tick;
                if (__builtin_add_overflow(inst.start, r + p.tick, &tick)) continue;
                PlacedPoint* placed = out->pushZeroed(1);
                placed->point = h;
                placed->instance = inst.id;
                placed->tick = tick;
            }
            if (length > span - r) break;  // the next pass would begin past the span
        }
    }
    std::sort(out->begin(), out->end(), placedBefore);
}

// --- Making ----------------------------------------------------------------------------------

u32 Document::addLaneClip(u32 laneId, i64 start, i64 length) {
    AutoContent content = {newId(), laneId, length};
    writeRow(kTableAutoContents, content.id, &content, nullptr, nullptr, kAppend);
    AutoInstance placement = {newId(), content.id, start, 0};
    writeRow(kTableAutoInstances, placement.id, &placement, nullptr, nullptr, kAppend);
    return content.id;
}

}  // namespace vx
