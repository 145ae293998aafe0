// The device order of a channel and the words for its nodes.
#include "core/agent/Devices.h"

#include "core/base/Text.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// Ports a node has at most; wires leave from ports 0 to 15.
constexpr u32 kPorts = 16;

}  // namespace

const PatchNode* channelSource(const Document& doc, u32 channel) {
    const PatchNode* nodes = nullptr;
    u32 count = patchNodes(doc, channel, &nodes);
    const PatchNode* source = nullptr;
    for (u32 i = 0; i < count; ++i)
        if (nodes[i].type == kProcessorSource) source = &nodes[i];
    return source;
}

u32 deviceOrder(const Document& doc, u32 channel, u32* ids, u32* source) {
    if (source) *source = 0;
    const PatchNode* nodes = nullptr;
    u32 nodeCount = patchNodes(doc, channel, &nodes);
    const PatchNode* start = channelSource(doc, channel);
    if (!start) return 0;
    if (source) *source = start->id;
    const PatchWire* wires = nullptr;
    u32 wireCount = patchWires(doc, channel, &wires);
    // Marks by the node's place in the channel's run; a run longer than the
    // marks hold is walked only as far as they reach.
    bool visited[kMaxPatchNodes] = {};
    u32 stack[kMaxPatchNodes];
    u32 depth = 0, count = 0;
    stack[depth++] = start->id;
    while (depth > 0) {
        u32 id = stack[--depth];
        u32 at = 0;
        while (at < nodeCount && at < kMaxPatchNodes && nodes[at].id != id) ++at;
        if (at == nodeCount || at == kMaxPatchNodes || visited[at]) continue;
        visited[at] = true;
        const PatchNode& n = nodes[at];
        if (n.type != kProcessorSource && n.type != kProcessorOutput && count < kMaxDeviceOrder) ids[count++] = id;
        // Pushed last port first and, within a port, last wire first, so that
        // port 0's earliest wire comes off the stack first.
        u32 leaving[kMaxPatchWires];
        u32 leavingCount = 0;
        for (u32 w = 0; w < wireCount && leavingCount < kMaxPatchWires; ++w)
            if (wires[w].from == id) leaving[leavingCount++] = w;
        for (u32 port = kPorts; port-- > 0 && leavingCount;) {
            for (u32 k = leavingCount; k-- > 0;) {
                const PatchWire& w = wires[leaving[k]];
                if (w.fromPort == port && depth < kMaxPatchNodes) stack[depth++] = w.to;
            }
        }
    }
    return count;
}

void agentNodeWord(const Document& doc, u32 channel, u32 node, Array<char>& out) {
    u32 ids[kMaxDeviceOrder];
    u32 source = 0;
    u32 count = deviceOrder(doc, channel, ids, &source);
    if (node && node == source) {
        textAdd(out, "source");
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        if (ids[i] != node) continue;
        const PatchNode* n = vx::node(doc, node);
        const ProcessorInfo* info = n ? processorInfo(n->type) : nullptr;
        textAddf(out, "#%u %s", i + 1, info && info->key ? info->key : "?");
        return;
    }
    textAdd(out, "a device");
}

}  // namespace vx
