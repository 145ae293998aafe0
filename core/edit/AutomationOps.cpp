/*
 * Each edit here checks its arguments, opens a labelled history step, writes rows or entities
 * through `editor.history` and commits. Rows are addressed by id: writing under an existing id
 * replaces the row, a new id adds one, and a null row deletes it. Composite edits are built from
 * the smaller ones, whose own steps nest: a split duplicates, respans and trims. Lookups hand out
 * pointers into the document, so values needed after a write are copied out first or looked up
 * again.
 */
#include "core/edit/AutomationOps.h"

#include <cstring>

#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/l10n/L10n.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {
namespace {

// Step labels for history.begin. Each belongs to one edit, except that duplicateAutoClip picks
// between the linked and the plain one.
L10nSlot gAddLaneLabel = l10nSlot("Add Automation Lane");
L10nSlot gAutomateEffectLabel = l10nSlot("Automate Effect");
L10nSlot gRemoveLaneLabel = l10nSlot("Remove Automation Lane");
L10nSlot gAddPointLabel = l10nSlot("Add Point");
L10nSlot gDeletePointLabel = l10nSlot("Delete Point");
L10nSlot gMoveClipLabel = l10nSlot("Move Clip");
L10nSlot gResizeClipLabel = l10nSlot("Resize Clip");
L10nSlot gRepeatClipLabel = l10nSlot("Repeat Clip");
L10nSlot gTrimClipLabel = l10nSlot("Trim Clip");
L10nSlot gDuplicateLinkedLabel = l10nSlot("Duplicate Clip (Linked)");
L10nSlot gDuplicateLabel = l10nSlot("Duplicate Clip");
L10nSlot gMakeUniqueLabel = l10nSlot("Make Unique");
L10nSlot gDeleteClipLabel = l10nSlot("Delete Clip");
L10nSlot gSplitClipLabel = l10nSlot("Split Clip");

// Upper bounds tested on the u32 arguments before they are narrowed to the u8 fields of
// AutomationRow. Without the test a drum lane of 256 would be stored as 0 and pass for another
// lane.
constexpr u32 kMaxLaneNumber = 127;
constexpr u32 kMaxDrumLaneIndex = 255;
constexpr u32 kMaxNodeParam = 255;

// a + b, held at the top of i64 instead of wrapping: a clip may repeat its
// content over any span, so start + span can pass the largest tick.
i64 satAdd(i64 a, i64 b) {
    i64 sum;
    // Overflow can only go the way `b` points, so its sign picks the limit.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// First tick after the instance. Clips are half-open, so one ending at 3840 and one starting at
// 3840 do not overlap.
i64 endOf(const Document& doc, const AutoInstance& inst) { return satAdd(inst.start, doc.autoSpanOf(inst)); }

// Reads the entity behind `h` and tells whether it is an automation point. Null and dead handles
// leave `out` untouched; a living entity of another kind is still read into `out`, so the fields
// count only when the result is true.
bool readPointRecord(const Document& doc, Handle h, EntityRecord* out) {
    if (isNull(h) || !doc.entities.isAlive(h)) return false;
    doc.entities.read(h, out);
    return (out->mask & kMaskPointClip) != 0;
}

// Where a point at `tick` goes on the lane: the instance covering the tick, or
// the bounds [start, end) of the clip ensureAutoClipAt would make, which fills
// the tick's bar up to the neighbouring clips of the lane.
struct ClipPlace {
    u32 instance;  // 0: a clip would be made
    u32 reserved;
    i64 start;
    i64 end;
};

// Answers without writing, so callers can test a tick before they open a step. When an instance
// covers the tick only `instance` is set and the bounds stay 0.
ClipPlace clipPlace(const Document& doc, u32 laneId, i64 tick) {
    ClipPlace place{};
    if (const AutoInstance* found = doc.autoInstanceAt(laneId, tick)) {
        place.instance = found->id;
        return place;
    }
    u32 bar = doc.meter.barAt(tick);
    place.start = doc.meter.barStart(bar);
    place.end = satAdd(place.start, doc.meter.barLength(bar));
    for (const AutoInstance& inst : doc.autoInstances) {
        if (doc.laneOfAutoInstance(inst) != laneId) continue;
        i64 e = endOf(doc, inst);
        // No clip covers the tick, so each clip of the lane lies wholly before or after it and can
        // only narrow the bar from that side. For a bar [3840, 7680) and tick 5000, a clip ending
        // at 4800 and one starting at 6720 leave [4800, 6720).
        if (tick >= e && e > place.start) place.start = e;
        if (tick < inst.start && inst.start < place.end) place.end = inst.start;
    }
    return place;
}

// Whether the tick can hold a point: a clip covers it, or the one made for it
// would. Bars stop counting far out on the timeline (the bar number saturates),
// and a clip made there would not hold the tick.
bool reachable(const ClipPlace& place, i64 tick) {
    return place.instance != 0 || (place.start <= tick && tick < place.end);
}

// The test of `reachable` for a lane that has no clips yet: with no neighbours to narrow it, the
// whole bar is the place.
bool barHolds(const Document& doc, i64 tick) {
    u32 bar = doc.meter.barAt(tick);
    i64 start = doc.meter.barStart(bar);
    return start <= tick && tick < satAdd(start, doc.meter.barLength(bar));
}

void writeInstance(Editor& editor, const AutoInstance& inst) {
    editor.history.writeRow(editor.document, kTableAutoInstances, inst.id, &inst);
}

void writeContent(Editor& editor, const AutoContent& content) {
    editor.history.writeRow(editor.document, kTableAutoContents, content.id, &content);
}

// The row part of a stored automation content.
AutoContent contentRow(const DocAutoContent& c) { return AutoContent{c.id, c.laneId, c.length}; }

// A new content on the lane of `source` with its length and copies of its points.
u32 copyContent(Editor& editor, const DocAutoContent& source) {
    AutoContent copy = contentRow(source);
    // The id is taken before writeContent adds a row to the table `source` may lie in; from there
    // on the source is found by id.
    u32 from = source.id;
    copy.id = editor.document->newId();
    writeContent(editor, copy);
    copyAutoPoints(editor, from, copy.id);
    return copy.id;
}

}  // namespace

// --- Helpers ------------------------------------------------------------------------------

u32 linkedAutoClipCount(const Document& doc, u32 instanceId) {
    // A result of 1 means no other clip plays the content: deleteAutoClip then drops it, and
    // makeAutoClipUnique has nothing to do.
    return countLinked(doc.autoInstance(instanceId), doc.autoInstances);
}

u32 ensureAutoClipAt(Editor& editor, u32 laneId, i64 tick) {
    Document& doc = *editor.document;
    ClipPlace place = clipPlace(doc, laneId, tick);
    if (place.instance) return place.instance;
    if (!reachable(place, tick)) return 0;
    // The new content is exactly as long as the free place, and the instance gets span 0, one
    // pass, so together they fill [start, end) and no more. The content goes in first because the
    // instance names it by id.
    AutoContent content = {doc.newId(), laneId, place.end - place.start};
    writeContent(editor, content);
    AutoInstance inst = {doc.newId(), content.id, place.start, 0};
    writeInstance(editor, inst);
    return inst.id;
}

// `tick` counts from the start of the content, not of the song; addAutomationPoint does the
// conversion. On refusal the reason is left in `editor.refusal`, and the caller decides what
// becomes of the open step.
EditResult writePoint(Editor& editor, Handle h, u32 contentId, i64 tick, int value, u8 shape, i8 curve) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskAutomationPoint | kMaskPointClip;
    r.automationPoint.tick = tick;
    r.automationPoint.value = value;
    r.automationPoint.shape = shape;
    r.automationPoint.bend = shape == kShapeCurve ? curve : 0;
    r.pointClip.contentId = contentId;
    if (!editor.document->isRecordValid(r, &editor.refusal)) return kEditRejected;
    editor.history.write(editor.document, h, &r);
    return kEditDone;
}

void copyAutoPoints(Editor& editor, u32 from, u32 to) {
    Document& doc = *editor.document;
    const DocAutoContent* source = doc.autoContent(from);
    // Copying a content onto itself would double its points, so it does nothing.
    if (!source || from == to) return;
    Array<Handle> points;
    points.init(doc.alloc);
    // The handles are gathered before the first write, so that no list of points is walked while
    // points are being added.
    for (Handle h : source->points) points.push(h);
    for (Handle p : points) {
        EntityRecord r;
        if (!readPointRecord(doc, p, &r)) continue;
        r.pointClip.contentId = to;
        // A point that the song refuses under the new content is left out and the rest are still
        // copied. `editor.refusal` is not passed, so the caller is not told.
        if (!doc.isRecordValid(r)) continue;
        Handle h = doc.reserveEntityId();
        editor.history.write(&doc, h, &r);
    }
    points.release();
}

void dropAutoContent(Editor& editor, u32 contentId) {
    Document& doc = *editor.document;
    for (;;) {
        // Looked up anew on each pass, since deleting a point changes the content's list. The loop
        // ends because each delete shortens that list.
        const DocAutoContent* c = doc.autoContent(contentId);
        if (!c) return;
        if (c->points.count == 0) break;
        editor.history.write(&doc, c->points[c->points.count - 1], nullptr);
    }
    editor.history.writeRow(&doc, kTableAutoContents, contentId, nullptr);
}

void dropLane(Editor& editor, u32 laneId) {
    Document& doc = *editor.document;
    // Instances go before contents because an instance carries no lane id of its own: its lane is
    // reached through its content. Counting down keeps the rows still to be visited in place when
    // one is removed, and the second test of `i` covers a write that removes more than one row.
    for (u32 i = doc.autoInstances.count; i-- > 0;) {
        if (i >= doc.autoInstances.count) continue;
        const AutoInstance& inst = doc.autoInstances[i];
        if (doc.laneOfAutoInstance(inst) != laneId) continue;
        editor.history.writeRow(&doc, kTableAutoInstances, inst.id, nullptr);
    }
    for (u32 i = doc.autoContents.count; i-- > 0;) {
        if (i >= doc.autoContents.count || doc.autoContents[i].laneId != laneId) continue;
        dropAutoContent(editor, doc.autoContents[i].id);
    }
    // Only now is the lane row free of contents that name it. A missing lane writes nothing here.
    if (doc.automationLane(laneId)) editor.history.writeRow(&doc, kTableAutomation, laneId, nullptr);
}

u32 cutAutoClip(Editor& editor, u32 instanceId, i64 tick) {
    Document& doc = *editor.document;
    const AutoInstance* inst = doc.autoInstance(instanceId);
    if (!inst) return 0;
    const DocAutoContent* content = doc.autoContent(inst->contentId);
    if (!content || content->length <= 0) return 0;
    // Start and end are copied out here, because the edits below write the table `inst` points
    // into.
    i64 start = inst->start;
    i64 end = endOf(doc, *inst);
    if (tick <= start || tick >= end) return 0;
    // `r` is how far the cut lies into its repetition and `s` where that repetition starts. With
    // start 0, length 960, span 1920 and a cut at 1200, r is 240 and s is 960.
    i64 r = (tick - start) % content->length;
    i64 s = tick - r;

    u32 right = 0;
    // The right part first starts at `s`, in phase with the content. With r at 0 it can share the
    // content; otherwise it needs a copy, since the trim below rewrites the content and would
    // change the left part and all linked clips too.
    if (duplicateAutoClip(editor, instanceId, s, r == 0, &right) != kEditDone) return 0;
    // The span is set before the trim, which takes the cut-off part from it. In the example the
    // right part gets 1920 - 960 = 960, stored as 0; trimming by 240 makes its content 720 long,
    // so it runs from 1200 to 1920. The left part then gets span 1200.
    setAutoClipSpan(editor, right, end - s);
    if (r != 0) trimAutoClipStart(editor, right, tick);
    setAutoClipSpan(editor, instanceId, tick - start);
    return right;
}

// --- Lanes ----------------------------------------------------------------------------------

EditResult addAutomationLane(Editor& editor, u32 trackId, u32 target, u32 number, u32 lane, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    if (target > kAutomationNode || number > kMaxLaneNumber || lane > kMaxDrumLaneIndex) return kEditBadArgument;
    // A node lane also needs a node id, which this edit has no argument for; addNodeAutomationLane
    // makes those.
    if (target == kAutomationNode) return kEditBadArgument;
    // Checked under the id the lane will get, so that a refusal uses up no id.
    AutomationRow row = {doc.nextId, trackId, u8(target), u8(number), u8(lane), 0, 0};
    if (!doc.isAutomationRowValid(row)) return kEditBadArgument;
    for (const AutomationLane& l : doc.automationLanes)
        if (l.trackId == trackId && l.target == target && l.number == number && l.lane == lane) return kEditRejected;

    editor.history.begin(gAddLaneLabel);
    row.id = doc.newId();
    editor.history.writeRow(&doc, kTableAutomation, row.id, &row);
    editor.history.commit();
    if (outId) *outId = row.id;
    return kEditDone;
}

EditResult addNodeAutomationLane(Editor& editor, u32 nodeId, u32 param, i64 tick, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    const PatchNode* n = node(doc, nodeId);
    if (!n) return kEditBadArgument;
    const ProcessorInfo* info = processorInfo(n->type);
    // The test against paramCount must come before `param` indexes the processor's parameter table
    // and the node's values further down.
    if (!info || tick < 0 || param > kMaxNodeParam || param >= info->paramCount) return kEditBadArgument;
    AutomationRow row = {doc.nextId, n->owner, u8(kAutomationNode), u8(param), 0, 0, nodeId};
    if (!doc.isAutomationRowValid(row)) return kEditBadArgument;
    // A node lane is told apart by node and parameter alone.
    for (const AutomationLane& l : doc.automationLanes)
        if (l.target == kAutomationNode && l.node == nodeId && l.number == param) return kEditRejected;
    // The new lane has no clips, so its first clip fills the tick's bar; far out
    // on the timeline no bar holds the tick. Refused here, before the step opens,
    // so that a caller's own step stays whole.
    if (!barHolds(doc, tick)) return kEditRejected;

    const ProcessorParam& p = info->params[param];
    int value = nodeLaneValue(p.minimum, p.maximum, n->params[param]);
    // A whole-number parameter holds its value until the next point, so that no fractions arise
    // between points; others glide in a straight line.
    u8 shape = u8(p.whole() ? kShapeHold : kShapeLinear);

    editor.history.begin(gAutomateEffectLabel);
    row.id = doc.newId();
    editor.history.writeRow(&doc, kTableAutomation, row.id, &row);
    // Nests in the step opened above, so the lane, its first clip and its first point are undone
    // together.
    EditResult result = addAutomationPoint(editor, row.id, tick, value, shape, 0, nullptr);
    if (result != kEditDone) {
        // A point that fails once its step is open has already cancelled every
        // level; one refused before that leaves this step for us to take back.
        if (editor.history.depth > 0) editor.history.cancel(&doc);
        return result;
    }
    editor.history.commit();
    if (outId) *outId = row.id;
    return kEditDone;
}

EditResult removeAutomationLane(Editor& editor, u32 laneId) {
    if (!editor.document->automationLane(laneId)) return kEditBadArgument;
    editor.history.begin(gRemoveLaneLabel);
    dropLane(editor, laneId);
    editor.history.commit();
    return kEditDone;
}

// --- Points -----------------------------------------------------------------------------------

EditResult addAutomationPoint(Editor& editor, u32 laneId, i64 tick, int value, u8 shape, i8 curve, Handle* out) {
    if (out) *out = kNullHandle;
    Document& doc = *editor.document;
    if (!doc.automationLane(laneId)) return kEditBadArgument;
    if (tick < 0) return kEditRejected;
    // The same clipPlace that ensureAutoClipAt uses decides here, before a handle is reserved or a
    // step opened, so a tick out of reach changes nothing.
    if (!reachable(clipPlace(doc, laneId, tick), tick)) return kEditRejected;

    Handle h = doc.reserveEntityId();
    editor.history.begin(gAddPointLabel);
    u32 instanceId = ensureAutoClipAt(editor, laneId, tick);
    const AutoInstance* inst = doc.autoInstance(instanceId);
    const DocAutoContent* content = inst ? doc.autoContent(inst->contentId) : nullptr;
    if (!content || content->length <= 0) {
        editor.history.cancel(&doc);
        return kEditBadArgument;
    }
    // The clip covers the tick, so the difference is not negative, and the length was checked
    // above 0 for the modulo. In a clip at 3840 with length 1920, tick 6000 is 2160 in and lands
    // at 240, so the point sounds in every repetition.
    i64 offset = (tick - inst->start) % content->length;
    EditResult result = writePoint(editor, h, content->id, offset, value, shape, curve);
    if (result != kEditDone) {
        editor.history.cancel(&doc);
        return result;
    }
    editor.history.commit();
    if (out) *out = h;
    return kEditDone;
}

EditResult deleteAutomationPoint(Editor& editor, Handle point) {
    EntityRecord r;
    // Also turns away living entities that are not automation points, so this edit cannot delete a
    // note or the like. The content stays, even when it loses its last point.
    if (!readPointRecord(*editor.document, point, &r)) return kEditNoEntity;
    editor.history.begin(gDeletePointLabel);
    editor.history.write(editor.document, point, nullptr);
    editor.history.commit();
    return kEditDone;
}

// --- Automation clips ---------------------------------------------------------------------------

EditResult moveAutoClip(Editor& editor, u32 instanceId, i64 start) {
    const AutoInstance* found = editor.document->autoInstance(instanceId);
    if (!found || start < 0) return kEditBadArgument;
    // An unchanged start succeeds without opening a step, which keeps empty entries out of the
    // undo history.
    if (found->start == start) return kEditDone;
    AutoInstance inst = *found;
    inst.start = start;
    editor.history.begin(gMoveClipLabel);
    writeInstance(editor, inst);
    editor.history.commit();
    return kEditDone;
}

EditResult resizeAutoClip(Editor& editor, u32 instanceId, i64 length) {
    Document& doc = *editor.document;
    const AutoInstance* inst = doc.autoInstance(instanceId);
    if (!inst || length < 1) return kEditBadArgument;
    const DocAutoContent* content = doc.autoContent(inst->contentId);
    if (!content) return kEditBadArgument;
    if (content->length == length) return kEditDone;
    AutoContent row = contentRow(*content);
    // Only the length changes; points past a shorter end are not deleted here.
    row.length = length;
    editor.history.begin(gResizeClipLabel);
    writeContent(editor, row);
    editor.history.commit();
    return kEditDone;
}

EditResult setAutoClipSpan(Editor& editor, u32 instanceId, i64 span) {
    Document& doc = *editor.document;
    const AutoInstance* found = doc.autoInstance(instanceId);
    if (!found || span < 0) return kEditBadArgument;
    AutoInstance inst = *found;
    const DocAutoContent* content = doc.autoContent(inst.contentId);
    // One full pass is stored as 0 so that the clip follows its content: with length 960 and span
    // 960, a later resize to 480 shortens the clip as well.
    if (content && span == content->length) span = 0;
    if (inst.span == span) return kEditDone;
    inst.span = span;
    editor.history.begin(gRepeatClipLabel);
    writeInstance(editor, inst);
    editor.history.commit();
    return kEditDone;
}

EditResult trimAutoClipStart(Editor& editor, u32 instanceId, i64 start) {
    Document& doc = *editor.document;
    const AutoInstance* inst = doc.autoInstance(instanceId);
    if (!inst || start < 0) return kEditBadArgument;
    // Positive when the start moves later, negative when it moves earlier. A negative `d`
    // lengthens the content and shifts its points later by the same amount.
    const i64 d = start - inst->start;
    if (d == 0) return kEditDone;
    const DocAutoContent* content = doc.autoContent(inst->contentId);
    // Keeps the new length at 1 or more.
    if (!content || d >= content->length) return kEditBadArgument;
    const u32 contentId = content->id;
    AutoContent row = contentRow(*content);
    if (__builtin_sub_overflow(row.length, d, &row.length)) return kEditBadArgument;
    // Linked clips all move by `d`, so each is tested before the step opens; one that cannot move
    // refuses the whole trim.
    for (const AutoInstance& other : doc.autoInstances) {
        if (other.contentId != contentId) continue;
        i64 moved;
        if (__builtin_add_overflow(other.start, d, &moved) || moved < 0) return kEditBadArgument;
    }
    // Points move by -d; a tick past the top of i64 cannot come from a real
    // clip but is refused rather than wrapped.
    for (Handle h : content->points) {
        EntityRecord r;
        i64 moved;
        if (readPointRecord(doc, h, &r) && __builtin_sub_overflow(r.automationPoint.tick, d, &moved))
            return kEditBadArgument;
    }

    editor.history.begin(gTrimClipLabel);
    writeContent(editor, row);
    // Deleting a point takes it out of the content's list, so the handles are copied before the
    // loop that writes. The content is looked up again because its row has just been written.
    Array<Handle> points;
    points.init(doc.alloc);
    const DocAutoContent* current = doc.autoContent(contentId);
    for (Handle h : current->points) points.push(h);
    for (Handle h : points) {
        EntityRecord r;
        if (!readPointRecord(doc, h, &r)) continue;
        // The clip start moves by +d and the point by -d, so its song position stays. With a start
        // of 0 and d = 240, a point at 300 goes to 60 and still sounds at 240 + 60 = 300, while
        // one at 100 would fall to -140 and is deleted.
        r.automationPoint.tick -= d;
        if (r.automationPoint.tick < 0)
            editor.history.write(&doc, h, nullptr);
        else
            editor.history.write(&doc, h, &r);
    }
    points.release();
    for (u32 i = 0; i < doc.autoInstances.count; ++i) {
        AutoInstance other = doc.autoInstances[i];
        if (other.contentId != contentId) continue;
        other.start += d;
        // A span of 0 needs no change, as one pass shortens with the content. A repeating clip
        // gives up `d` to keep its end: length 960 and span 1920 trimmed by 240 become 720 and
        // 1680.
        if (other.span != 0) {
            i64 span = satAdd(other.span, -d);
            other.span = span > row.length ? span : 0;
        }
        writeInstance(editor, other);
    }
    editor.history.commit();
    return kEditDone;
}

EditResult duplicateAutoClip(Editor& editor, u32 instanceId, i64 start, bool linked, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    const AutoInstance* found = doc.autoInstance(instanceId);
    if (!found || start < 0) return kEditBadArgument;
    // The copy keeps the span, so the duplicate repeats as far as the original. `start` may equal
    // the original's own, which cutAutoClip uses when the cut falls in the first repetition.
    AutoInstance copy = *found;
    const DocAutoContent* content = doc.autoContent(copy.contentId);
    // A linked duplicate only reuses the content id; a plain one has points to copy and so needs
    // the content itself.
    if (!linked && !content) return kEditBadArgument;

    editor.history.begin(linked ? gDuplicateLinkedLabel : gDuplicateLabel);
    if (!linked) copy.contentId = copyContent(editor, *content);
    copy.id = doc.newId();
    copy.start = start;
    writeInstance(editor, copy);
    editor.history.commit();
    if (outId) *outId = copy.id;
    return kEditDone;
}

EditResult makeAutoClipUnique(Editor& editor, u32 instanceId) {
    Document& doc = *editor.document;
    const AutoInstance* found = doc.autoInstance(instanceId);
    if (!found) return kEditBadArgument;
    if (linkedAutoClipCount(doc, instanceId) <= 1) return kEditDone;
    AutoInstance inst = *found;
    const DocAutoContent* content = doc.autoContent(inst.contentId);
    if (!content) return kEditBadArgument;

    editor.history.begin(gMakeUniqueLabel);
    inst.contentId = copyContent(editor, *content);
    // The instance keeps its id, start and span and changes only its content. The old content
    // stays, since at least one other clip still plays it.
    writeInstance(editor, inst);
    editor.history.commit();
    return kEditDone;
}

EditResult deleteAutoClip(Editor& editor, u32 instanceId) {
    Document& doc = *editor.document;
    const AutoInstance* inst = doc.autoInstance(instanceId);
    if (!inst) return kEditBadArgument;
    u32 contentId = inst->contentId;
    // Counted before the row is deleted, as the count starts from this instance and would find
    // nothing afterwards.
    bool last = linkedAutoClipCount(doc, instanceId) == 1;

    editor.history.begin(gDeleteClipLabel);
    editor.history.writeRow(&doc, kTableAutoInstances, instanceId, nullptr);
    if (last) dropAutoContent(editor, contentId);
    editor.history.commit();
    return kEditDone;
}

EditResult splitAutoClip(Editor& editor, u32 instanceId, i64 tick, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    const AutoInstance* inst = doc.autoInstance(instanceId);
    const DocAutoContent* content = inst ? doc.autoContent(inst->contentId) : nullptr;
    // Repeats the checks of cutAutoClip so that a bad tick is refused before a step opens. `inst`
    // is safe to read here because a null `inst` leaves `content` null, which ends the test first.
    if (!content || content->length <= 0 || tick <= inst->start || tick >= endOf(doc, *inst))
        return kEditBadArgument;
    // One step, so that a split is taken back whole rather than in the four
    // steps of the edits it is made of.
    editor.history.begin(gSplitClipLabel);
    u32 right = cutAutoClip(editor, instanceId, tick);
    editor.history.commit();
    if (!right) return kEditBadArgument;
    if (outId) *outId = right;
    return kEditDone;
}

}  // namespace vx
