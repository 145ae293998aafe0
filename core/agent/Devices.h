// The devices of a channel as the assistant names them: their numbered order
// (#1, #2 ...) and the word for one node ("source", "#2 drive").
//
// The order is a depth-first walk from the channel's source along its wires,
// so a parallel lane's devices come before what follows the lane's mix, and
// the same graph always numbers the same way. Everything here only reads the
// song and works in fixed arrays: a channel holds at most 64 nodes.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct PatchNode;

// The most devices an order holds: a channel's graph has at most 64 nodes.
constexpr u32 kMaxDeviceOrder = 64;

// The channel's source node (the last of its run with the source type); null
// when it has none. Channel 0 is the master, else a track or bus id.
const PatchNode* channelSource(const Document& doc, u32 channel);
// The channel's devices in order into `ids` (room for kMaxDeviceOrder), every
// node reached from the source that is neither a source nor an output; the
// source's id goes to `source` (may be null; 0 without one). Gives the count,
// 0 without a source.
u32 deviceOrder(const Document& doc, u32 channel, u32* ids, u32* source);
// "source" for the channel's source node, "#2 drive" for a device of its
// order ("?" for a type without a key), "a device" for any other node.
void agentNodeWord(const Document& doc, u32 channel, u32 node, Array<char>& out);

}  // namespace vx
