/*
 * Decides whether graph, bus and send rows may stand in a document, and answers questions about
 * the graphs already there. The checks work on rows handed in by the caller, and the graph check
 * runs the node check on each node before it looks at wires, since later steps rely on known
 * types. The readers find a channel's rows as one run of a table sorted by owner, and the
 * track-level settings build on that by reading the channel's first source node. Readers do not
 * assume that rows passed the checks, so they clamp stored values and bound their walks. Returned
 * pointers point into the document's tables.
 */
#include "core/model/Patch.h"

#include <cmath>

namespace vx {
namespace {

// Slots of the source's parameters that only the track-level readers use.
constexpr u32 kSourceWidth = 1;
constexpr u32 kSourceAttack = 2;

// Slots of a plugin node's entry id halves.
constexpr u32 kPluginInstance = 0;
constexpr u32 kPluginInstanceHigh = 1;

// The whole part of a stored value, held to 0..max. Rows are checked before they
// are written, but a reader must not turn a NaN or a huge value from a row into
// an undefined conversion.
u32 wholePart(f32 value, u32 max) {
    // The negated test also catches NaN, for which each comparison is false, so NaN and negative
    // values both give 0.
    if (!(value >= 0.0f)) return 0;
    if (value >= f32(max)) return max;
    return u32(value);
}

bool isPosition(f32 v) { return std::isfinite(v) && std::fabs(v) <= kMaxNodePosition; }

// Index of the node with `id` in nodes[0..count), or -1.
i32 nodeIndex(const PatchNode* nodes, u32 count, u32 id) {
    for (u32 i = 0; i < count; i++)
        if (nodes[i].id == id) return i32(i);
    return -1;
}

// The node of the owner's run with `id`, or null.
const PatchNode* runNode(const PatchNode* run, u32 count, u32 id) {
    i32 i = nodeIndex(run, count, id);
    return i < 0 ? nullptr : &run[i];
}

// The start of the run of rows with `owner` in a table sorted by owner, and its
// length: the first row whose owner is not below the wanted one, counted on
// while the owner stays the same.
template <typename Row>
u32 ownerRun(const Array<Row>& rows, u32 owner, const Row** first) {
    // Both scans rely on the table being sorted by owner; a row of this owner placed after another
    // owner's rows would not be counted.
    u32 i = 0;
    while (i < rows.count && rows.items[i].owner < owner) i++;
    u32 end = i;
    while (end < rows.count && rows.items[end].owner == owner) end++;
    if (first) *first = end > i ? &rows.items[i] : nullptr;
    return end - i;
}

}  // namespace

// --- Validity -------------------------------------------------------------------

bool isNodeValid(const PatchNode& node) {
    // An unknown type has no catalogue entry, so this must come before the parameter loop, which
    // reads that entry.
    const ProcessorInfo* info = processorInfo(node.type);
    if (!info) return false;
    if (node.id == 0) return false;
    // The flag is bit 0, so only 0 and 1 pass; a second flag would need this comparison changed
    // too.
    if (node.flags > kNodeBypassed) return false;
    if (!isPosition(node.x) || !isPosition(node.y)) return false;
    for (u32 i = 0; i < kNodeParamCount; i++) {
        f32 v = node.params[i];
        if (i >= info->paramCount) {
            if (v != 0.0f) return false;
            continue;
        }
        const ProcessorParam& p = info->params[i];
        // This has to precede the range test: NaN is neither below the minimum nor above the
        // maximum and would pass it.
        if (!std::isfinite(v)) return false;
        if (v < p.minimum || v > p.maximum) return false;
        if (p.whole() && std::floor(v) != v) return false;
    }
    return node.reserved[0] == 0 && node.reserved[1] == 0;
}

bool isPatchValid(const PatchNode* nodes, u32 nodeCount, const PatchWire* wires, u32 wireCount) {
    // The two count limits also protect the fixed arrays below, which hold one entry per wire or
    // per node, and keep node indexes small enough for a u8.
    if (!nodes || nodeCount < 1 || nodeCount > kMaxPatchNodes) return false;
    if (wireCount > kMaxPatchWires) return false;
    if (wireCount && !wires) return false;

    u32 sources = 0;
    u32 outputs = 0;
    for (u32 i = 0; i < nodeCount; i++) {
        if (!isNodeValid(nodes[i])) return false;
        for (u32 j = 0; j < i; j++)
            if (nodes[j].id == nodes[i].id) return false;
        if (nodes[i].type == kProcessorSource) sources++;
        if (nodes[i].type == kProcessorOutput) outputs++;
    }
    if (sources != 1 || outputs != 1) return false;

    // Node indexes of each wire's ends, for the cycle check.
    u8 fromIndex[kMaxPatchWires];
    u8 toIndex[kMaxPatchWires];
    for (u32 w = 0; w < wireCount; w++) {
        const PatchWire& wire = wires[w];
        if (wire.id == 0) return false;
        if (wire.reserved[0] != 0 || wire.reserved[1] != 0) return false;
        i32 from = nodeIndex(nodes, nodeCount, wire.from);
        i32 to = nodeIndex(nodes, nodeCount, wire.to);
        // Both ends must be known before they index the node array. The catalogue lookups that
        // follow need no null check because each node has already passed isNodeValid.
        if (from < 0 || to < 0 || from == to) return false;
        if (wire.fromPort >= processorInfo(nodes[from].type)->outputs) return false;
        if (wire.toPort >= processorInfo(nodes[to].type)->inputs) return false;
        for (u32 v = 0; v < w; v++) {
            if (wires[v].id == wire.id) return false;
            // Only the input side is exclusive; several wires may leave the same output port.
            if (wires[v].to == wire.to && wires[v].toPort == wire.toPort) return false;
        }
        fromIndex[w] = u8(from);
        toIndex[w] = u8(to);
    }

    // Take nodes one at a time, always the first that no untaken node feeds;
    // when none is left to take before all are taken, the rest lie on a cycle.
    bool taken[kMaxPatchNodes] = {};
    // With wires 0 to 2 and 2 to 1, node 0 is taken first, then 2 because 1 still waits for it,
    // then 1. With wires 1 to 2 and 2 to 1, each waits for the other after 0 is taken, so no node
    // is found and the graph is refused.
    for (u32 round = 0; round < nodeCount; round++) {
        i32 next = -1;
        for (u32 i = 0; i < nodeCount && next < 0; i++) {
            if (taken[i]) continue;
            bool fed = false;
            for (u32 w = 0; w < wireCount && !fed; w++)
                fed = toIndex[w] == i && !taken[fromIndex[w]];
            if (!fed) next = i32(i);
        }
        if (next < 0) return false;
        taken[next] = true;
    }
    return true;
}

bool isBusValid(const Bus& bus) {
    if (bus.id == 0) return false;
    u32 length = 0;
    while (length < sizeof bus.name && bus.name[length] != 0) length++;
    // A length equal to the array size means that no terminating zero was found.
    if (length == 0 || length == sizeof bus.name) return false;
    // Requiring zeros after the name gives equal names equal bytes across the whole array.
    for (u32 i = length; i < sizeof bus.name; i++)
        if (bus.name[i] != 0) return false;
    if (bus.volume > 127) return false;
    if (bus.pan < -64 || bus.pan > 63) return false;
    if (bus.flags > kBusMuted) return false;
    return bus.reserved == 0;
}

bool isSendValid(const Send& send) {
    if (send.id == 0 || send.trackId == 0 || send.busId == 0) return false;
    // Level 0 is refused here, while a bus volume of 0 is valid.
    if (send.level < 1 || send.level > 127) return false;
    for (u8 b : send.reserved)
        if (b != 0) return false;
    return true;
}

// --- Plugin nodes ------------------------------------------------------------------

u32 pluginEntryOfNode(const PatchNode& node) {
    if (node.type != kProcessorPlugin) return 0;
    // Each half is held to 65535, so the largest result is 4294967295 and the sum cannot overflow
    // a u32.
    return wholePart(node.params[kPluginInstanceHigh], 65535) * 65536 +
           wholePart(node.params[kPluginInstance], 65535);
}

void setPluginEntryOfNode(PatchNode* node, u32 id) {
    // Id 70000 is stored as 4464 and 1, and reads back as 1 x 65536 + 4464. The type is not
    // checked, so the caller must pass a plugin node; on a source these slots hold takes and
    // width.
    node->params[kPluginInstance] = f32(id % 65536);
    node->params[kPluginInstanceHigh] = f32(id / 65536);
}

// --- Rows by id -------------------------------------------------------------------

const PatchNode* node(const Document& doc, u32 id) {
    for (u32 i = 0; i < doc.patchNodes.count; i++)
        if (doc.patchNodes.items[i].id == id) return &doc.patchNodes.items[i];
    return nullptr;
}

const PatchWire* wire(const Document& doc, u32 id) {
    for (u32 i = 0; i < doc.patchWires.count; i++)
        if (doc.patchWires.items[i].id == id) return &doc.patchWires.items[i];
    return nullptr;
}

const Bus* bus(const Document& doc, u32 id) {
    for (u32 i = 0; i < doc.buses.count; i++)
        if (doc.buses.items[i].id == id) return &doc.buses.items[i];
    return nullptr;
}

const Send* sendOf(const Document& doc, u32 trackId, u32 busId) {
    for (u32 i = 0; i < doc.sends.count; i++) {
        const Send& s = doc.sends.items[i];
        if (s.trackId == trackId && s.busId == busId) return &s;
    }
    return nullptr;
}

// --- Channels and their graphs -------------------------------------------------------

bool isChannel(const Document& doc, u32 owner) {
    return owner == 0 || doc.track(owner) != nullptr || bus(doc, owner) != nullptr;
}

u32 patchNodes(const Document& doc, u32 owner, const PatchNode** first) {
    return ownerRun(doc.patchNodes, owner, first);
}

u32 patchWires(const Document& doc, u32 owner, const PatchWire** first) {
    return ownerRun(doc.patchWires, owner, first);
}

const PatchNode* firstNode(const Document& doc, u32 owner, u8 type) {
    const PatchNode* run;
    u32 count = patchNodes(doc, owner, &run);
    for (u32 i = 0; i < count; i++)
        if (run[i].type == type) return &run[i];
    return nullptr;
}

u32 patchChain(const Document& doc, u32 owner, const PatchNode** out, u32 capacity) {
    const PatchNode* run;
    u32 nodeCount = patchNodes(doc, owner, &run);
    const PatchNode* current = nullptr;
    // The loop runs on without a break, so the last source wins, whereas firstNode returns the
    // first. The two differ only in a graph with several sources, which isPatchValid refuses.
    for (u32 i = 0; i < nodeCount; i++)
        if (run[i].type == kProcessorSource) current = &run[i];
    if (!current) return 0;

    const PatchWire* wires;
    u32 wireCount = patchWires(doc, owner, &wires);
    u32 written = 0;
    // The bound matters for rows that form a loop: with source to A, A to B and B to A, the walk
    // would never end, and A and B repeat in the result until the steps or the capacity run out.
    for (u32 step = 0; step < kMaxChainSteps; step++) {
        const PatchWire* lowest = nullptr;
        // If wires 4 and 9 leave the current node, wire 4 is followed and the branch behind 9 is
        // not visited.
        for (u32 w = 0; w < wireCount; w++)
            if (wires[w].from == current->id && (!lowest || wires[w].id < lowest->id)) lowest = &wires[w];
        if (!lowest) break;
        const PatchNode* next = runNode(run, nodeCount, lowest->to);
        if (!next || next->type == kProcessorOutput) break;
        // A full buffer does not stop the walk, so the result never exceeds the capacity and does
        // not tell that nodes were left out.
        if (written < capacity) out[written++] = next;
        current = next;
    }
    return written;
}

u32 sourcePorts(const Document& doc, u32 trackId) {
    const Track* track = doc.track(trackId);
    return track && track->kind == kKindDrums ? 16 : 1;
}

// --- Source settings of a track ------------------------------------------------------

u32 patchKit(const Document& doc, u32 trackId) {
    const PatchNode* source = firstNode(doc, trackId, kProcessorSource);
    if (!source) return 0;
    // Adding a half before truncating rounds to the nearest id, so a stored 41.75 becomes 42.25
    // and reads as 42.
    return wholePart(source->params[kSourceKit] + 0.5f, u32(kMaxParamId));
}

u32 patchTakes(const Document& doc, u32 trackId) {
    const PatchNode* source = firstNode(doc, trackId, kProcessorSource);
    return source && source->params[kSourceTakes] >= 1.5f ? 2 : 1;
}

f32 patchWidth(const Document& doc, u32 trackId) {
    const PatchNode* source = firstNode(doc, trackId, kProcessorSource);
    return source ? source->params[kSourceWidth] / 100.0f : 1.0f;
}

f32 patchAttack(const Document& doc, u32 trackId) {
    const PatchNode* source = firstNode(doc, trackId, kProcessorSource);
    // The fallback comes from the catalogue, so a changed default there also applies to tracks
    // without a source.
    f32 attack = source ? source->params[kSourceAttack]
                        : kProcessors[kProcessorSource].params[kSourceAttack].defaultValue;
    return attack / 100.0f;
}

}  // namespace vx
