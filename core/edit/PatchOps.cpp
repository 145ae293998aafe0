/*
 * Edits the effect graph of a channel, stored as node and wire rows in the document, and switches
 * a drum kit between grouped and detailed stems. The edits first read the graph through linksOf or
 * kitLanesOf and check types and limits, then open a labelled History transaction and write rows
 * through a Writer that records them there. Rows needed after a write are copied or looked up
 * again, because a write can change the tables they lie in. Taking out or putting in a node means
 * deleting its neighbours' wires and writing bridges, all within one transaction so that one undo
 * restores the whole graph.
 */
#include "core/edit/PatchOps.h"

#include <cmath>
#include <cstring>

#include "core/edit/AutomationOps.h"
#include "core/edit/Editor.h"
#include "core/l10n/L10n.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Patch.h"

namespace vx {
namespace {

L10nSlot gAddEffectLabel = l10nSlot("Add Effect");
L10nSlot gMoveEffectLabel = l10nSlot("Move Effect");
L10nSlot gSplitLabel = l10nSlot("Split");
L10nSlot gRemoveEffectLabel = l10nSlot("Remove Effect");
L10nSlot gChangeSettingLabel = l10nSlot("Change Setting");
L10nSlot gChangeSettingsLabel = l10nSlot("Change Settings");
L10nSlot gBypassLabel = l10nSlot("Bypass");
L10nSlot gEnableLabel = l10nSlot("Enable");
L10nSlot gPatchPresetLabel = l10nSlot("Patch Preset");
L10nSlot gDetailedStemsLabel = l10nSlot("Detailed Stems");
L10nSlot gGroupedStemsLabel = l10nSlot("Grouped Stems");

// Where a node goes when it is put after another one: right and below, so the
// new branch is visible on the canvas.
constexpr f32 kAfterStepX = 200.0f;
constexpr f32 kAfterStepY = 90.0f;
// A moved node sits this much below the middle of the wire it was dropped on.
constexpr f32 kIntoWireDropY = 90.0f;
// Rows of a kit's stem lanes on the canvas.
constexpr f32 kStemRowStep = 64.0f;

// Has the shape the Writer calls, which is why the History arrives untyped. The cast is right
// because historyWriter pairs this function with a pointer to a History.
bool recordRow(void* history, Document* doc, u32 table, u32 key, const void* row) {
    return static_cast<History*>(history)->writeRow(doc, table, key, row);
}

// A type without an entry in the processor table counts as an end too, so edits that refuse ends
// also leave unknown nodes alone.
bool isEnd(const PatchNode& n) {
    const ProcessorInfo* info = processorInfo(n.type);
    return !info || info->fixed;
}

// With a null row pointer patchNodes just answers the count.
u32 nodeCountOf(const Document& doc, u32 owner) { return patchNodes(doc, owner, nullptr); }
// Edits that add wires keep a graph within the wire limit, or the song file
// would refuse the whole graph when the song is opened again.
u32 wireCountOf(const Document& doc, u32 owner) { return patchWires(doc, owner, nullptr); }

// Clamps instead of refusing, so a node put beyond the edge of the canvas lands on the edge and
// the edit still succeeds.
void placeNode(PatchNode* n, f32 x, f32 y) {
    n->x = clampNodePosition(x);
    n->y = clampNodePosition(y);
}

// A null row stands for deletion, in the wire table as in the node table.
void deleteWire(Writer& w, u32 id) { w.write(kTablePatchWires, id, nullptr); }

// The number of the owner's wires that start at the node.
u32 outputCountOf(const Document& doc, u32 owner, u32 nodeId) {
    const PatchWire* wires;
    u32 count = patchWires(doc, owner, &wires);
    u32 n = 0;
    for (u32 i = 0; i < count; i++)
        if (wires[i].from == nodeId) n++;
    return n;
}

// The parameter index of mix input `input`'s gain ("gain1" is input 0).
u32 mixGainIndex(u32 input) { return input; }

}  // namespace

// The Writer points into the editor, so it must not outlive it. Edits here begin a transaction
// before writing through it.
Writer historyWriter(Editor& editor) { return Writer{editor.document, &editor.history, recordRow}; }

// --- Reading the graph ------------------------------------------------------------------

bool linksOf(const Document& doc, u32 nodeId, Links* out) {
    // Zeroed first, so an input wire id of 0 means "nothing feeds this node"; callers test for
    // that.
    std::memset(out, 0, sizeof(*out));
    const PatchNode* n = node(doc, nodeId);
    if (!n) return false;
    const PatchWire* wires;
    u32 count = patchWires(doc, n->owner, &wires);
    for (u32 i = 0; i < count; i++) {
        const PatchWire& wi = wires[i];
        // Only the wire into port 0 counts as the input. What arrives at a mix's other ports is
        // not reported, which matters to callers that bridge over a node.
        if (wi.to == nodeId && wi.toPort == 0) {
            out->inputFrom = wi.from;
            out->inputPort = wi.fromPort;
            out->inputWire = wi.id;
        }
        if (wi.from == nodeId && out->outputCount < kMaxNodeLinks)
            out->outputs[out->outputCount++] = NodeLink{wi.id, wi.to, wi.toPort};
    }
    return true;
}

// Follows each wire that leaves the source, device by device, until it reaches the mix. True only
// when all of them are plain parallel lanes into one mix, since the stem switch takes these lanes
// apart and rebuilds them from this description. On false `out` may be partly filled and must not
// be used.
bool kitLanesOf(const Document& doc, u32 trackId, KitLanes* out) {
    std::memset(out, 0, sizeof(*out));
    const PatchNode* source = firstNode(doc, trackId, kProcessorSource);
    if (!source) return false;
    out->source = source->id;
    const PatchWire* wires;
    u32 wireCount = patchWires(doc, trackId, &wires);
    u32 used = 0;
    for (u32 i = 0; i < wireCount; i++) {
        const PatchWire& start = wires[i];
        if (start.from != source->id) continue;
        // Lanes are indexed by the source port they leave from, so a port that feeds two places
        // has no single lane and the patch is refused.
        if (start.fromPort >= kMaxKitStems || out->lanes[start.fromPort].used) return false;
        KitLane& lane = out->lanes[start.fromPort];
        lane.used = true;
        used++;
        u32 at = start.to;
        u8 port = start.toPort;
        for (;;) {
            const PatchNode* n = node(doc, at);
            if (!n || n->owner != trackId) return false;
            if (n->type == kProcessorMix) {
                // The first lane to arrive settles which mix it is; a later lane that ends at
                // another one makes the patch unsuitable.
                if (out->mix && out->mix != n->id) return false;
                out->mix = n->id;
                lane.mixInput = port;
                break;
            }
            const ProcessorInfo* info = processorInfo(n->type);
            // A device with several inputs could join lanes together, and a fixed node cannot be
            // part of one.
            if (!info || info->fixed || info->inputs != 1 || port != 0) return false;
            // Also ends the walk when the wires form a loop: the same devices are counted again
            // until the lane is full.
            if (lane.nodeCount >= kMaxPatchNodes) return false;
            const PatchWire* next = nullptr;
            u32 outputs = 0;
            for (u32 k = 0; k < wireCount; k++) {
                if (wires[k].from != n->id) continue;
                outputs++;
                next = &wires[k];
            }
            // A device that feeds nothing or feeds two places is not part of a simple lane. Past
            // this line exactly one output was found, so `next` is set.
            if (outputs != 1) return false;
            lane.nodes[lane.nodeCount++] = n->id;
            at = next->to;
            port = next->toPort;
        }
    }
    if (!out->mix) return false;
    // Counts the wires into the mix to find those that come from elsewhere. With four lanes and
    // five wires into the mix, one belongs to no lane and would be lost in the rebuild.
    u32 intoMix = 0;
    for (u32 i = 0; i < wireCount; i++)
        if (wires[i].to == out->mix) intoMix++;
    if (intoMix != used) return false;
    // Two lanes on one mix input would share a gain, and the gain could no longer be carried over
    // lane by lane.
    for (u32 a = 0; a < kMaxKitStems; a++)
        for (u32 b = a + 1; b < kMaxKitStems; b++)
            if (out->lanes[a].used && out->lanes[b].used &&
                out->lanes[a].mixInput == out->lanes[b].mixInput)
                return false;
    return true;
}

// --- Helpers inside a step --------------------------------------------------------------

void dropLanesOf(Editor& editor, u32 nodeId) {
    Document& doc = *editor.document;
    // Goes backwards, so that removing a lane does not shift those still to be looked at. The
    // count is tested again inside the loop in case a removal shrinks the table by more than one
    // row.
    for (u32 i = doc.automationLanes.count; i-- > 0;) {
        if (i >= doc.automationLanes.count) continue;
        const AutomationLane& lane = doc.automationLanes[i];
        if (lane.target == kAutomationNode && lane.node == nodeId) removeAutomationLane(editor, lane.id);
    }
}

void dropWiresOf(Writer& w, u32 owner, u32 nodeId) {
    // The ids are gathered before the first deletion, since deleting changes the very table that
    // `wires` points into.
    u32 ids[kMaxNodeLinks];
    u32 count = 0;
    const PatchWire* wires;
    u32 wireCount = patchWires(*w.doc, owner, &wires);
    for (u32 i = 0; i < wireCount && count < kMaxNodeLinks; i++)
        if (wires[i].from == nodeId || wires[i].to == nodeId) ids[count++] = wires[i].id;
    for (u32 i = 0; i < count; i++) deleteWire(w, ids[i]);
}

// --- Inserts --------------------------------------------------------------------------------

EditResult addInsert(Editor& editor, u32 owner, u8 type, u32* nodeId) {
    if (nodeId) *nodeId = 0;
    Document& doc = *editor.document;
    const ProcessorInfo* info = processorInfo(type);
    if (!info || info->fixed || !isChannel(doc, owner)) return kEditBadArgument;
    // One slot more than the limit, so patchChain can report a chain that is already longer than
    // allowed; at the limit or above it nothing is added.
    const PatchNode* chain[kMaxChainEffects + 1];
    if (patchChain(doc, owner, chain, kMaxChainEffects + 1) >= kMaxChainEffects) return kEditRejected;
    PatchNode added;
    initNode(&added, type);
    editor.history.begin(gAddEffectLabel);
    Writer w = historyWriter(editor);
    u32 id = appendToChain(w, owner, added);
    if (nodeId) *nodeId = id;
    editor.history.commit();
    // An id of 0 means that nothing was appended. The transaction is closed before this answer, so
    // the History is not left open on failure.
    return id ? kEditDone : kEditRejected;
}

EditResult insertNodeAfter(Editor& editor, u32 anchor, u8 type, u32* nodeId) {
    if (nodeId) *nodeId = 0;
    // Checks only the type; whether the anchor exists and has room after it is left to
    // insertAfter.
    const ProcessorInfo* info = processorInfo(type);
    if (!info || info->fixed) return kEditBadArgument;
    PatchNode added;
    initNode(&added, type);
    return insertAfter(editor, anchor, added, nodeId);
}

EditResult insertAfter(Editor& editor, u32 anchor, const PatchNode& node, u32* nodeId) {
    if (nodeId) *nodeId = 0;
    Document& doc = *editor.document;
    // Qualified because the parameter `node` hides the function of that name.
    const PatchNode* found = vx::node(doc, anchor);
    if (!found || found->type == kProcessorOutput) return kEditBadArgument;
    // Copied, because the anchor's owner and position are still needed after rows have been
    // written.
    PatchNode at = *found;
    // The given node becomes a row: it must be an effect the rules accept once
    // it has its id and place.
    PatchNode added = node;
    added.id = 1;
    added.owner = at.owner;
    placeNode(&added, at.x + kAfterStepX, at.y + kAfterStepY);
    if (isEnd(added) || !isNodeValid(added)) return kEditBadArgument;
    // One free wire is enough: the anchor's outputs are replaced one for one, and only the wire
    // from the anchor to the new node is extra.
    if (nodeCountOf(doc, at.owner) >= kMaxPatchNodes || wireCountOf(doc, at.owner) >= kMaxPatchWires)
        return kEditRejected;

    Links links;
    linksOf(doc, anchor, &links);
    editor.history.begin(gAddEffectLabel);
    Writer w = historyWriter(editor);
    // The anchor's outputs pass to the new node: A to B and A to C become A to N, N to B and N to
    // C. The old wires go first, so no input port is fed twice in between.
    for (u32 i = 0; i < links.outputCount; i++) deleteWire(w, links.outputs[i].wire);
    added.id = doc.newId();
    w.write(kTablePatchNodes, added.id, &added);
    writeWire(w, at.owner, anchor, 0, added.id, 0);
    for (u32 i = 0; i < links.outputCount; i++)
        writeWire(w, at.owner, added.id, 0, links.outputs[i].to, links.outputs[i].toPort);
    if (nodeId) *nodeId = added.id;
    editor.history.commit();
    return kEditDone;
}

// Moves a node onto a wire when `wireId` is not 0, otherwise behind the node `after`. Both ways
// first take the node out and bridge the gap, then put it in at the new place, so the target has
// to be read as it stands after the bridging.
EditResult moveInsert(Editor& editor, u32 nodeId, u32 wireId, u32 after) {
    Document& doc = *editor.document;
    const PatchNode* found = node(doc, nodeId);
    // A mix is refused because it has several inputs, and taking it out would leave no single feed
    // to bridge from.
    if (!found || isEnd(*found) || found->type == kProcessorMix || nodeId == after) return kEditBadArgument;
    PatchNode moved = *found;
    Links links;
    linksOf(doc, nodeId, &links);
    if (!links.inputWire) return kEditBadArgument;
    PatchWire into{};
    if (wireId) {
        const PatchWire* target = wire(doc, wireId);
        // A wire that already ends at the node leads to where it sits now, so there is nothing to
        // move.
        if (!target || target->owner != moved.owner || target->to == nodeId) return kEditBadArgument;
        // Dropping a node on its sole output would put it back in the same place. With two outputs
        // it is a real move: for S to N and N to A and B, dropping N on the wire to A gives S to N
        // to A, and S straight to B.
        if (target->from == nodeId && links.outputCount < 2) return kEditBadArgument;
        // Kept by value, since the row may be deleted during the bridging below.
        into = *target;
    } else {
        const PatchNode* other = node(doc, after);
        if (!other || other->owner != moved.owner || other->type == kProcessorOutput) return kEditBadArgument;
    }

    editor.history.begin(gMoveEffectLabel);
    Writer w = historyWriter(editor);
    u32 owner = moved.owner;
    // Taking the node out: what fed it now feeds what it fed.
    deleteWire(w, links.inputWire);
    for (u32 i = 0; i < links.outputCount; i++) deleteWire(w, links.outputs[i].wire);
    for (u32 i = 0; i < links.outputCount; i++) {
        u32 id = writeWire(w, owner, links.inputFrom, links.inputPort, links.outputs[i].to,
                           links.outputs[i].toPort);
        // The wire the node is dropped on may have been one of its own outputs:
        // the bridge to the same target now stands in for it.
        if (wireId && links.outputs[i].wire == wireId) {
            into.id = id;
            into.from = links.inputFrom;
            into.fromPort = links.inputPort;
        }
    }

    if (wireId) {
        // Looked up after the bridging, because `into` may by now start at a different node.
        const PatchNode* a = node(doc, into.from);
        const PatchNode* b = node(doc, into.to);
        f32 x = moved.x, y = moved.y;
        if (a && b) {
            // Halfway between the two ends and a little below: ends at (0, 0) and (400, 0) place
            // the node at (200, 90).
            x = (a->x + b->x) * 0.5f;
            y = (a->y + b->y) * 0.5f + kIntoWireDropY;
        }
        placeNode(&moved, x, y);
        // The node is written under its old id, so its settings stay and automation lanes that
        // name this id still find it.
        w.write(kTablePatchNodes, moved.id, &moved);
        deleteWire(w, into.id);
        writeWire(w, owner, into.from, into.fromPort, moved.id, 0);
        writeWire(w, owner, moved.id, 0, into.to, into.toPort);
    } else {
        const PatchNode* other = node(doc, after);
        placeNode(&moved, other->x + kAfterStepX, other->y + kAfterStepY);
        w.write(kTablePatchNodes, moved.id, &moved);
        Links otherLinks;
        // Read after the bridging on purpose. For A to N to B to C with `after` B, the bridge
        // gives A to B, and B's wire to C is then taken over: A to B to N to C. If `after` is A
        // itself, the new bridge is among the outputs and N returns between A and B.
        linksOf(doc, after, &otherLinks);
        for (u32 i = 0; i < otherLinks.outputCount; i++) deleteWire(w, otherLinks.outputs[i].wire);
        writeWire(w, owner, after, 0, moved.id, 0);
        for (u32 i = 0; i < otherLinks.outputCount; i++)
            writeWire(w, owner, moved.id, 0, otherLinks.outputs[i].to, otherLinks.outputs[i].toPort);
    }
    editor.history.commit();
    return kEditDone;
}

// Gives the effect a dry path beside it: S to N to T becomes N into mix input 0, S into mix input
// 1, and the mix to T.
EditResult splitInsert(Editor& editor, u32 nodeId, u32* mixId) {
    if (mixId) *mixId = 0;
    Document& doc = *editor.document;
    const PatchNode* found = node(doc, nodeId);
    if (!found || isEnd(*found) || found->type == kProcessorMix) return kEditBadArgument;
    PatchNode at = *found;
    Links links;
    linksOf(doc, nodeId, &links);
    if (!links.inputWire || links.outputCount == 0) return kEditBadArgument;
    // The dry path leaves from the same port as the effect's input; a node that
    // feeds others there too (a kit's source) would take them along.
    if (outputCountOf(doc, at.owner, links.inputFrom) > 1) return kEditBadArgument;
    // Two more wires are needed, both into the mix; the effect's old outputs are replaced one for
    // one by those of the mix.
    if (nodeCountOf(doc, at.owner) >= kMaxPatchNodes || wireCountOf(doc, at.owner) + 2 > kMaxPatchWires)
        return kEditRejected;

    editor.history.begin(gSplitLabel);
    Writer w = historyWriter(editor);
    PatchNode mix;
    initNode(&mix, kProcessorMix);
    // Input 1 carries the dry path, and its gain starts at the lowest value the parameter allows.
    // Input 0, the effect, keeps the gain that initNode gave it.
    const ProcessorParam* dry = processorParam(kProcessorMix, mixGainIndex(1));
    mix.params[mixGainIndex(1)] = dry->minimum;
    mix.id = doc.newId();
    mix.owner = at.owner;
    placeNode(&mix, at.x + kAfterStepX, at.y);
    w.write(kTablePatchNodes, mix.id, &mix);
    for (u32 i = 0; i < links.outputCount; i++) deleteWire(w, links.outputs[i].wire);
    writeWire(w, at.owner, nodeId, 0, mix.id, 0);
    writeWire(w, at.owner, links.inputFrom, links.inputPort, mix.id, 1);
    for (u32 i = 0; i < links.outputCount; i++)
        writeWire(w, at.owner, mix.id, 0, links.outputs[i].to, links.outputs[i].toPort);
    if (mixId) *mixId = mix.id;
    editor.history.commit();
    return kEditDone;
}

EditResult removeInsert(Editor& editor, u32 nodeId) {
    Document& doc = *editor.document;
    const PatchNode* found = node(doc, nodeId);
    if (!found || isEnd(*found)) return kEditBadArgument;
    u32 owner = found->owner;
    // Read before the wires are deleted, since the bridge below is built from what they connected.
    Links links;
    linksOf(doc, nodeId, &links);
    editor.history.begin(gRemoveEffectLabel);
    Writer w = historyWriter(editor);
    // Automation lanes name their node by id, so they are removed with it, inside the same
    // transaction.
    dropLanesOf(editor, nodeId);
    dropWiresOf(w, owner, nodeId);
    w.write(kTablePatchNodes, nodeId, nullptr);
    // Without an input there is nothing to bridge from, and the outputs simply go. For a mix the
    // feed of port 0 takes its place; the wires into its other ports are dropped.
    if (links.inputWire)
        for (u32 i = 0; i < links.outputCount; i++)
            writeWire(w, owner, links.inputFrom, links.inputPort, links.outputs[i].to,
                      links.outputs[i].toPort);
    editor.history.commit();
    return kEditDone;
}

// --- Settings ---------------------------------------------------------------------------

EditResult setNodeParam(Editor& editor, u32 nodeId, u32 param, f32 value) {
    Document& doc = *editor.document;
    const PatchNode* found = node(doc, nodeId);
    if (!found) return kEditBadArgument;
    // On a source with several ports the stem setting decides which stems the ports carry, so it
    // is handed to setKitStems, which rewires the lanes as well. The finite test comes first, so
    // that NaN goes on to the refusal below and is not read as "grouped".
    if (std::isfinite(value) && param == kSourceStems && found->type == kProcessorSource &&
        sourcePorts(doc, found->owner) > 1)
        return setKitStems(editor, found->owner, value >= 0.5f ? 1 : 0);
    const ProcessorParam* info = processorParam(found->type, param);
    if (!info || !std::isfinite(value)) return kEditBadArgument;
    f32 v = value < info->minimum ? info->minimum : value > info->maximum ? info->maximum : value;
    // Rounds to the nearest whole number, halves upwards: 2.5 becomes 3 and -2.5 becomes -2.
    if (info->whole()) v = std::floor(v + 0.5f);
    // Compared after clamping and rounding, so a control dragged past its limit adds no undo step
    // once the limit is stored.
    if (v == found->params[param]) return kEditDone;
    PatchNode changed = *found;
    changed.params[param] = v;
    editor.history.begin(gChangeSettingLabel);
    Writer w = historyWriter(editor);
    w.write(kTablePatchNodes, nodeId, &changed);
    editor.history.commit();
    return kEditDone;
}

EditResult setNodeParams(Editor& editor, u32 nodeId, const f32* values, u32 count, L10nSlot* label) {
    Document& doc = *editor.document;
    const PatchNode* found = node(doc, nodeId);
    if (!found) return kEditBadArgument;
    const ProcessorInfo* info = processorInfo(found->type);
    // The values must cover exactly the parameters of the node's type; a partial set is refused.
    if (!info || !values || count != info->paramCount) return kEditBadArgument;
    PatchNode changed = *found;
    for (u32 i = 0; i < count; i++) changed.params[i] = values[i];
    // Unlike setNodeParam this does not clamp: one value outside the rules refuses the whole set,
    // and nothing is written.
    if (!isNodeValid(changed)) return kEditRejected;
    // An identical row is answered as done before the transaction opens, so applying the same
    // settings twice leaves one undo step.
    if (std::memcmp(&changed, found, sizeof(changed)) == 0) return kEditDone;
    editor.history.begin(label ? *label : gChangeSettingsLabel);
    Writer w = historyWriter(editor);
    w.write(kTablePatchNodes, nodeId, &changed);
    editor.history.commit();
    return kEditDone;
}

EditResult setNodeBypassed(Editor& editor, u32 nodeId, bool bypassed) {
    Document& doc = *editor.document;
    const PatchNode* found = node(doc, nodeId);
    if (!found || isEnd(*found)) return kEditBadArgument;
    if (((found->flags & kNodeBypassed) != 0) == bypassed) return kEditDone;
    PatchNode changed = *found;
    // Changes the one bit and keeps the node's other flags.
    changed.flags = u8(bypassed ? changed.flags | kNodeBypassed : changed.flags & ~kNodeBypassed);
    editor.history.begin(bypassed ? gBypassLabel : gEnableLabel);
    Writer w = historyWriter(editor);
    w.write(kTablePatchNodes, nodeId, &changed);
    editor.history.commit();
    return kEditDone;
}

// --- Whole patches ----------------------------------------------------------------------

EditResult replacePatch(Editor& editor, u32 owner, const PatchNode* nodes, u32 nodeCount,
                        const PatchWire* wires, u32 wireCount, L10nSlot* label) {
    Document& doc = *editor.document;
    if (wireCount > kMaxPatchWires || nodeCount > kMaxPatchNodes || !isChannel(doc, owner))
        return kEditBadArgument;
    if (!nodes || (wireCount && !wires)) return kEditBadArgument;
    // The new patch is checked as a whole before the old one is touched, because from here on the
    // old rows are deleted.
    if (!isPatchValid(nodes, nodeCount, wires, wireCount)) return kEditBadArgument;

    editor.history.begin(label ? *label : gPatchPresetLabel);
    Writer w = historyWriter(editor);
    // The ids are copied out first, so the loop that removes automation does not depend on row
    // pointers staying good.
    u32 current[kMaxPatchNodes];
    const PatchNode* first;
    u32 currentCount = patchNodes(doc, owner, &first);
    if (currentCount > kMaxPatchNodes) currentCount = kMaxPatchNodes;
    for (u32 i = 0; i < currentCount; i++) current[i] = first[i].id;
    for (u32 i = 0; i < currentCount; i++) dropLanesOf(editor, current[i]);
    // Deletes the first wire and asks again until none is left, since a pointer taken before a
    // deletion may no longer fit the table. Wires go before nodes, so no wire is left naming a
    // deleted node.
    const PatchWire* oldWires;
    while (patchWires(doc, owner, &oldWires) > 0) deleteWire(w, oldWires[0].id);
    const PatchNode* oldNodes;
    while (patchNodes(doc, owner, &oldNodes) > 0) w.write(kTablePatchNodes, oldNodes[0].id, nullptr);

    // Runs parallel to `nodes`: newIds[i] is the document id given to nodes[i]. Fresh ids let the
    // same preset be used on several channels without clashes.
    u32 newIds[kMaxPatchNodes];
    for (u32 i = 0; i < nodeCount; i++) {
        PatchNode n = nodes[i];
        n.id = doc.newId();
        n.owner = owner;
        newIds[i] = n.id;
        w.write(kTablePatchNodes, n.id, &n);
    }
    // Turns an id used within the given patch into the new one. If nodes 5 and 9 became 41 and 42,
    // the wire from 5 to 9 is written from 41 to 42.
    auto translate = [&](u32 id) {
        for (u32 i = 0; i < nodeCount; i++)
            if (nodes[i].id == id) return newIds[i];
        return id;
    };
    for (u32 i = 0; i < wireCount; i++)
        writeWire(w, owner, translate(wires[i].from), wires[i].fromPort, translate(wires[i].to),
                  wires[i].toPort);
    editor.history.commit();
    return kEditDone;
}

u32 makeTrackPatch(Editor& editor, u32 owner) {
    Document& doc = *editor.document;
    if (!isChannel(doc, owner)) return 0;
    // An existing source is returned as it is, so calling this again adds no undo step.
    if (const PatchNode* source = firstNode(doc, owner, kProcessorSource)) return source->id;
    editor.history.begin(gChangeSettingLabel);
    Writer w = historyWriter(editor);
    ensurePatch(w, owner);
    editor.history.commit();
    // Looked up afresh, because the source did not exist before ensurePatch ran.
    const PatchNode* source = firstNode(doc, owner, kProcessorSource);
    return source ? source->id : 0;
}

// --- Drum kit stems ---------------------------------------------------------------------

bool kitStemsSwitchable(const Document& doc, u32 trackId) {
    if (sourcePorts(doc, trackId) < 2) return false;
    // A kit without a patch can be switched because setKitStems builds the default patch before it
    // reads the lanes.
    if (nodeCountOf(doc, trackId) == 0) return true;
    KitLanes lanes;
    return kitLanesOf(doc, trackId, &lanes);
}

namespace {

// The setting is stored as a float, so it is read with the same threshold of 0.5 that setNodeParam
// uses.
bool isDetailed(const PatchNode& source) { return source.params[kSourceStems] >= 0.5f; }

// Unused lanes need no test of their own: kitLanesOf zeroes its result, so their nodeCount is 0.
bool inLane(const KitLanes& lanes, u32 nodeId) {
    for (u32 s = 0; s < kMaxKitStems; s++)
        for (u32 i = 0; i < lanes.lanes[s].nodeCount; i++)
            if (lanes.lanes[s].nodes[i] == nodeId) return true;
    return false;
}

// Deletes the next wire that the stem switch rebuilds; false when none is left.
bool deleteNextLaneWire(Writer& w, u32 owner, const KitLanes& lanes) {
    // Deletes one wire per call and reads the table anew each time, because a deletion changes
    // what `wires` points into. Wires out of the source, into the mix or out of a lane's device
    // make up the lanes; those behind the mix stay. restemmedPatchFits counts by the same
    // condition, so the two must be changed together.
    const PatchWire* wires;
    u32 count = patchWires(*w.doc, owner, &wires);
    for (u32 i = 0; i < count; i++) {
        if (wires[i].from == lanes.source || wires[i].to == lanes.mix || inLane(lanes, wires[i].from)) {
            deleteWire(w, wires[i].id);
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// For each of the `n` new stems, the old lane it takes: a detailed stem its
// group's lane; a grouped stem the first detailed lane of its group.
void stemSources(u32 detailed, u32 n, u32 (&oldOf)[kMaxKitStems]) {
    // If detailed stems 3 and 4 both belong to group 2, then going to detailed gives both the old
    // lane 2, while going to grouped gives stem 2 the old lane 3 and leaves lane 4 without a
    // taker.
    for (u32 j = 0; j < n; j++) {
        if (detailed) {
            oldOf[j] = drumStemGroup(j);
        } else {
            oldOf[j] = 0;
            for (u32 d = 0; d < kMaxKitStems; d++) {
                if (drumStemGroup(d) == j) {
                    oldOf[j] = d;
                    break;
                }
            }
        }
    }
}

// Whether the patch stays within its node and wire limits once lanes taken by
// several stems are copied and lanes taken by none are gone.
bool restemmedPatchFits(const Document& doc, u32 trackId, const KitLanes& lanes, const u32* oldOf, u32 n,
                        const u32* takers) {
    // The first taker of a lane gets its devices and each further one gets copies: a lane with 2
    // devices and 3 takers adds (3 - 1) * 2 = 4 nodes. A lane without takers frees all of its
    // devices.
    u32 copies = 0, deletions = 0;
    for (u32 o = 0; o < kMaxKitStems; o++) {
        const KitLane& lane = lanes.lanes[o];
        if (!lane.used) continue;
        if (takers[o] == 0) deletions += lane.nodeCount;
        else copies += (takers[o] - 1) * lane.nodeCount;
    }
    u32 rebuilt = 0, wiresAfter = 0;
    const PatchWire* wires;
    u32 count = patchWires(doc, trackId, &wires);
    for (u32 i = 0; i < count; i++)
        if (wires[i].from == lanes.source || wires[i].to == lanes.mix || inLane(lanes, wires[i].from)) rebuilt++;
    // Wires outside the lanes stay as they are. A new lane needs one wire more than it has
    // devices, so 2 devices take 3 wires and an empty lane takes 1.
    wiresAfter = count - rebuilt;
    for (u32 j = 0; j < n; j++)
        if (lanes.lanes[oldOf[j]].used) wiresAfter += lanes.lanes[oldOf[j]].nodeCount + 1;
    // Copies are added before deletions are subtracted, so the unsigned sum does not drop below
    // zero on the way.
    return nodeCountOf(doc, trackId) + copies - deletions <= kMaxPatchNodes && wiresAfter <= kMaxPatchWires;
}

// The lanes' wires all go, and the devices of lanes no stem takes.
void clearOldLanes(Editor& editor, Writer& w, u32 trackId, const KitLanes& lanes, const u32* takers) {
    // The work is done in the condition: each call deletes one wire, until none is left to delete.
    while (deleteNextLaneWire(w, trackId, lanes)) {
    }
    for (u32 o = 0; o < kMaxKitStems; o++) {
        const KitLane& lane = lanes.lanes[o];
        // Devices of lanes that are taken stay in the table, because wireNewStems reads them there
        // and wires them up again.
        if (!lane.used || takers[o] != 0) continue;
        for (u32 i = 0; i < lane.nodeCount; i++) {
            dropLanesOf(editor, lane.nodes[i]);
            w.write(kTablePatchNodes, lane.nodes[i], nullptr);
        }
    }
}

// Each new stem's lane from the source to the mix, its devices those of the
// old lane it takes (copies after the first taker), spread in rows around the
// mix, keeping that lane's gain.
void wireNewStems(Document& doc, Writer& w, u32 trackId, const KitLanes& lanes, const u32* oldOf, u32 n,
                  PatchNode& mix, const PatchNode& src) {
    // The old gains are saved before the mix is reset, since old and new stems use the same
    // parameter slots. The reset then gives inputs that no stem uses any more their default
    // instead of a leftover gain.
    f32 gains[kMaxKitStems] = {};
    for (u32 o = 0; o < kMaxKitStems; o++)
        if (lanes.lanes[o].used) gains[o] = mix.params[mixGainIndex(lanes.lanes[o].mixInput)];
    for (u32 k = 0; k < kMaxKitStems; k++)
        mix.params[mixGainIndex(k)] = processorParam(kProcessorMix, mixGainIndex(k))->defaultValue;

    bool taken[kMaxKitStems] = {};
    for (u32 j = 0; j < n; j++) {
        const KitLane& lane = lanes.lanes[oldOf[j]];
        // A stem whose old lane was not wired stays unwired, so a silenced stem does not come back
        // through the switch.
        if (!lane.used) continue;
        // The first stem to take a lane keeps the original devices with their ids, and so their
        // automation. Later takers get copies of the node rows under new ids.
        bool copy = taken[oldOf[j]];
        taken[oldOf[j]] = true;
        u32 k = lane.nodeCount;
        // Centres the rows on the mix: with 4 stems the offsets are -96, -32, 32 and 96.
        f32 y = mix.y + kStemRowStep * (f32(j) - f32(n - 1) * 0.5f);
        u32 prev = src.id;
        for (u32 i = 0; i < k; i++) {
            PatchNode laneNode = *node(doc, lane.nodes[i]);
            if (copy) laneNode.id = doc.newId();
            // Spreads the devices evenly between source and mix: with 2 devices, a source at x 0
            // and a mix at 600, they land at 200 and 400.
            placeNode(&laneNode, src.x + f32(i + 1) * (mix.x - src.x) / f32(k + 1), y);
            w.write(kTablePatchNodes, laneNode.id, &laneNode);
            // The source has a port for each stem, so the first wire leaves from port j; a device
            // further along has its output at port 0.
            writeWire(w, trackId, prev, u8(i == 0 ? j : 0), laneNode.id, 0);
            prev = laneNode.id;
        }
        // A lane without devices runs straight from the source, so here too port j is needed. Stem
        // j enters mix input j, whichever input its old lane used.
        writeWire(w, trackId, prev, u8(k == 0 ? j : 0), mix.id, u8(j));
        // Changed in the caller's copy only; setKitStems writes the mix row once all lanes are
        // wired.
        mix.params[mixGainIndex(j)] = gains[oldOf[j]];
    }
}

}  // namespace

// Switches a kit's stems and rebuilds the lanes between source and mix to match, carrying devices
// and gains over. The order matters: lanes are read, sources for the new stems chosen and limits
// checked while the old wiring still stands; only then is it cleared and rebuilt. The rows of mix
// and source are written last.
EditResult setKitStems(Editor& editor, u32 trackId, u32 detailed) {
    Document& doc = *editor.document;
    if (detailed > 1 || sourcePorts(doc, trackId) < 2) return kEditBadArgument;
    const PatchNode* source = firstNode(doc, trackId, kProcessorSource);
    // A kit that is already in the wanted state is answered before a transaction opens, so it gets
    // no empty undo step.
    if (source && isDetailed(*source) == (detailed == 1)) return kEditDone;
    // The default patch has grouped stems: asking for them without a patch is
    // already satisfied, and mapping the new patch as if it were detailed would
    // scramble its lanes.
    if (!detailed && nodeCountOf(doc, trackId) == 0) return kEditDone;
    if (!kitStemsSwitchable(doc, trackId)) return kEditBadArgument;

    editor.history.begin(detailed ? gDetailedStemsLabel : gGroupedStemsLabel);
    Writer w = historyWriter(editor);
    ensurePatch(w, trackId);
    KitLanes lanes;
    if (!kitLanesOf(doc, trackId, &lanes)) {
        editor.history.commit();
        return kEditBadArgument;
    }
    u32 n = drumStemCount(u8(detailed));
    u32 oldOf[kMaxKitStems] = {};
    stemSources(detailed, n, oldOf);
    u32 takers[kMaxKitStems] = {};
    // Counts how many new stems take each old lane: 0 means that its devices go, 2 or more that
    // they are copied.
    for (u32 j = 0; j < n; j++) takers[oldOf[j]]++;
    if (!restemmedPatchFits(doc, trackId, lanes, oldOf, n, takers)) {
        editor.history.commit();
        return kEditRejected;
    }

    clearOldLanes(editor, w, trackId, lanes, takers);
    // Copies of the rows, since the writes below change the table; wireNewStems puts the new gains
    // into `mix`.
    PatchNode mix = *node(doc, lanes.mix);
    PatchNode src = *node(doc, lanes.source);
    wireNewStems(doc, w, trackId, lanes, oldOf, n, mix, src);
    w.write(kTablePatchNodes, mix.id, &mix);
    // The stem setting is written in the same transaction as the wiring, so an undo brings back
    // both together and the ports still match the lanes.
    src = *node(doc, lanes.source);
    src.params[kSourceStems] = f32(detailed);
    w.write(kTablePatchNodes, src.id, &src);
    editor.history.commit();
    return kEditDone;
}

}  // namespace vx
