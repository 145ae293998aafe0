// The sound graphs of a song's channels, their buses and sends, as rows.
//
// Every channel (each track, each bus, and the master as owner 0) owns a graph
// of patch nodes joined by wires from output ports to input ports; the node
// types and their parameters are the processor catalogue (Processors.h). The
// document keeps nodes and wires sorted by (owner, id), so one channel's nodes
// are one run of the table and its wires another.
//
// The validity rules only answer true or false: the graph edits, the song-file
// reader and the song image check rows with them before writing, each
// reporting a refusal in its own words, and the row writer treats a row that
// fails them as a broken invariant. The readers below look at a document
// without changing it; they answer null or 0 for what is not there. Nothing
// here allocates.
#pragma once

#include "core/model/Document.h"
#include "core/model/Processors.h"

namespace vx {

constexpr u32 kMaxPatchNodes = 64;    // nodes in one channel's graph
constexpr u32 kMaxPatchWires = 128;   // wires in one channel's graph
constexpr f32 kMaxNodePosition = 1000000.0f;  // |x| and |y| in the graph view
// Wires patchChain follows at most: one more than a graph has nodes, so a
// wired loop ends.
constexpr u32 kMaxChainSteps = kMaxPatchNodes + 1;

enum : u8 { kNodeBypassed = 1 };

// Parameter slots of a source node that other parts of the core set or read.
constexpr u32 kSourceTakes = 0;   // 1 one take, 2 double-tracked, 3 quad-tracked
constexpr u32 kSourceStems = 62;  // a drum kit's stems: 0 grouped, 1 detailed
constexpr u32 kSourceKit = 63;    // a KitLibrary id stored as a float; 0 none
enum : u8 { kBusMuted = 1 };

// --- Validity -------------------------------------------------------------------

// Type 1 to 26, id not 0, only the bypass flag, a finite position within
// kMaxNodePosition, every parameter of the type finite and in its range (whole
// where it has choices), every slot past them 0, reserved bytes 0.
bool isNodeValid(const PatchNode& node);
// One channel's whole graph: 1 to 64 valid nodes with distinct ids, exactly one
// source and one output; at most 128 wires, each with a distinct non-zero id,
// joining an existing output port of one node to an existing input port of
// another, at most one wire into any input port; and no cycle.
bool isPatchValid(const PatchNode* nodes, u32 nodeCount, const PatchWire* wires, u32 wireCount);
// Id not 0; a name of 1 to 31 bytes, zero-filled; volume 0 to 127; pan -64 to
// 63; only the muted flag; reserved byte 0.
bool isBusValid(const Bus& bus);
// Id, track and bus not 0; level 1 to 127; reserved bytes 0.
bool isSendValid(const Send& send);

// --- Plugin nodes ------------------------------------------------------------------
// A plugin node keeps its plugin library entry id in two parameters, the low
// and the high 16 bits, since a float holds only 24 bits exactly.

// The entry id of a plugin node: whole part of "instanceHigh" x 65536 + whole
// part of "instance"; 0 for any other type.
u32 pluginEntryOfNode(const PatchNode& node);
// Stores `id` into "instance" (id mod 65536) and "instanceHigh" (id / 65536).
void setPluginEntryOfNode(PatchNode* node, u32 id);

// --- Rows by id -------------------------------------------------------------------

const PatchNode* node(const Document& doc, u32 id);
const PatchWire* wire(const Document& doc, u32 id);
const Bus* bus(const Document& doc, u32 id);
// The send from the track to the bus; a track has at most one to each bus.
const Send* sendOf(const Document& doc, u32 trackId, u32 busId);

// --- Channels and their graphs -------------------------------------------------------

// True for 0 (the master), a track id or a bus id.
bool isChannel(const Document& doc, u32 owner);
// The number of the owner's nodes (wires) and, in `first` when not null, the
// first of their run, or null when it has none.
u32 patchNodes(const Document& doc, u32 owner, const PatchNode** first);
u32 patchWires(const Document& doc, u32 owner, const PatchWire** first);
// The owner's first node of `type` in id order; null when it has none.
const PatchNode* firstNode(const Document& doc, u32 owner, u8 type);
// The effects between the owner's source (its last one) and its output along
// the lowest-id path: from the source, the wire leaving the current node with
// the lowest id is followed until no wire leaves, its target is missing or is
// an output, or kMaxChainSteps wires were followed.
// Writes at most `capacity` nodes to `out` and returns how many it wrote; 0
// when the owner has no source.
u32 patchChain(const Document& doc, u32 owner, const PatchNode** out, u32 capacity);
// The source's output ports the track uses: its 16 stems on a drum track, the
// first port otherwise (also for a missing track).
u32 sourcePorts(const Document& doc, u32 trackId);

// --- Source settings of a track, read from its first source node ------------------

// The kit the source plays: whole part of ("kit" + 0.5); 0 without a source.
u32 patchKit(const Document& doc, u32 trackId);
// 2 when "takes" is 1.5 or more (double- and quad-tracked both play two), else
// 1, also without a source.
u32 patchTakes(const Document& doc, u32 trackId);
// "width" / 100; 1 without a source.
f32 patchWidth(const Document& doc, u32 trackId);
// "attack" / 100; the catalogue default / 100 without a source.
f32 patchAttack(const Document& doc, u32 trackId);

}  // namespace vx
