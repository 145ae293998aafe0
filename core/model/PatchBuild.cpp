/*
 * Turns requests about a channel's sound graph into node and wire rows, written one at a time
 * through a Writer. Steps that work on an existing graph call ensurePatch first, then look for the
 * end node they need, copy its row, change the copy and write it back under the same id. The forms
 * that take a Document check the owner first and then pass a plain writer to the Writer forms.
 */
#include "core/model/PatchBuild.h"

#include "core/model/Drums.h"

namespace vx {

bool Writer::write(u32 table, u32 key, const void* row) {
    if (record) return record(history, doc, table, key, row);
    return doc->writeRow(table, key, row, nullptr, nullptr, 0xFFFFFFFFu);
}

namespace {

u32 writeNewNode(Writer& w, u32 owner, u8 type, f32 x, f32 y) {
    PatchNode node;
    initNode(&node, type);
    node.id = w.doc->newId();
    node.owner = owner;
    node.x = x;
    node.y = y;
    w.write(kTablePatchNodes, node.id, &node);
    return node.id;
}

}  // namespace

void ensurePatch(Writer& w, u32 owner) {
    // Any node at all counts as a patch, so a graph lacking a source or an output is left as it
    // is. That is why callers still test what firstNode returns.
    if (patchNodes(*w.doc, owner, nullptr) > 0) return;
    u32 source = writeNewNode(w, owner, kProcessorSource, kPatchSourceX, kPatchRowY);
    u32 output = writeNewNode(w, owner, kProcessorOutput, kPatchOutputX, kPatchRowY);
    if (sourcePorts(*w.doc, owner) < 2) {
        writeWire(w, owner, source, 0, output, 0);
        return;
    }
    // A drum kit plays its grouped stems into one mix, so each stem can carry
    // its own chain later.
    u32 mix = writeNewNode(w, owner, kProcessorMix, kPatchMixX, kPatchRowY);
    u32 stems = drumStemCount(0);
    // Stem j leaves source port j and enters mix port j, so 8 stems use ports 0 to 7 on both
    // sides.
    for (u32 j = 0; j < stems; j++) writeWire(w, owner, source, u8(j), mix, u8(j));
    writeWire(w, owner, mix, 0, output, 0);
}

u32 writeWire(Writer& w, u32 owner, u32 from, u8 fromPort, u32 to, u8 toPort) {
    PatchWire wire{};
    wire.id = w.doc->newId();
    wire.owner = owner;
    wire.from = from;
    wire.to = to;
    wire.fromPort = fromPort;
    wire.toPort = toPort;
    w.write(kTablePatchWires, wire.id, &wire);
    return wire.id;
}

u32 appendToChain(Writer& w, u32 owner, const PatchNode& node) {
    ensurePatch(w, owner);
    Document& doc = *w.doc;
    const PatchNode* chain[kMaxChainEffects + 1];
    // All the refusals come before the first row of the append, so a refused call changes nothing
    // beyond creating a missing patch.
    if (patchChain(doc, owner, chain, kMaxChainEffects + 1) >= kMaxChainEffects) return 0;
    if (patchNodes(doc, owner, nullptr) >= kMaxPatchNodes) return 0;
    // The append adds one wire; a graph past the wire limit would not load again.
    if (patchWires(doc, owner, nullptr) >= kMaxPatchWires) return 0;
    const PatchNode* outputRow = firstNode(doc, owner, kProcessorOutput);
    if (!outputRow) return 0;
    // A copy, because the output is moved and written back only after other rows have been
    // written.
    PatchNode output = *outputRow;

    // The wire into the output (the first in the owner's order) gives way to
    // the new node.
    bool fed = false;
    u32 feeder = 0;
    u8 feederPort = 0;
    const PatchWire* wires;
    u32 wireCount = patchWires(doc, owner, &wires);
    for (u32 i = 0; i < wireCount; i++) {
        if (wires[i].to != output.id) continue;
        fed = true;
        feeder = wires[i].from;
        feederPort = wires[i].fromPort;
        // The feeder and its port are noted before this delete takes the row away. The loop then
        // stops, so `wires` is not read again after the table has changed, and further wires into
        // the output stay.
        w.write(kTablePatchWires, wires[i].id, nullptr);
        break;
    }

    PatchNode added = node;
    added.id = doc.newId();
    added.owner = owner;
    added.x = output.x;
    added.y = output.y;
    w.write(kTablePatchNodes, added.id, &added);
    // The new node takes the output's old place and the output steps aside: with the output at
    // 520, the node lands at 520 and the output at 700.
    output.x = clampNodePosition(output.x + kPatchChainStep);
    w.write(kTablePatchNodes, output.id, &output);

    // When nothing fed the output, the new node starts without an input.
    if (fed) writeWire(w, owner, feeder, feederPort, added.id, 0);
    writeWire(w, owner, added.id, 0, output.id, 0);
    return added.id;
}

u32 appendInsert(Document& doc, u32 owner, const PatchNode& node) {
    const ProcessorInfo* info = processorInfo(node.type);
    if (!info || info->fixed) return 0;
    if (!isChannel(doc, owner)) return 0;
    // The node gets its id here, so only its other fields are checked.
    PatchNode checked = node;
    if (checked.id == 0) checked.id = 1;
    if (!isNodeValid(checked)) return 0;
    Writer w = plainWriter(&doc);
    return appendToChain(w, owner, node);
}

void writeTakes(Writer& w, u32 owner, u32 takes) {
    ensurePatch(w, owner);
    const PatchNode* found = firstNode(*w.doc, owner, kProcessorSource);
    if (!found) return;
    PatchNode source = *found;
    source.params[kSourceTakes] = takes >= 3 ? 3.0f : takes == 2 ? 2.0f : 1.0f;
    w.write(kTablePatchNodes, source.id, &source);
}

void setTakes(Document& doc, u32 owner, u32 takes) {
    if (!isChannel(doc, owner)) return;
    Writer w = plainWriter(&doc);
    writeTakes(w, owner, takes);
}

// The way to float and back must return the same number: 16777217 would come back as 16777216, so
// it is refused.
bool kitFits(u32 id) { return f32(id) <= kMaxParamId && u32(f32(id)) == id; }

void writeSourceKit(Writer& w, u32 owner, u32 kit) {
    if (!kitFits(kit)) return;
    ensurePatch(w, owner);
    const PatchNode* found = firstNode(*w.doc, owner, kProcessorSource);
    if (!found) return;
    PatchNode source = *found;
    source.params[kSourceKit] = f32(kit);
    w.write(kTablePatchNodes, source.id, &source);
}

}  // namespace vx
