// Edits of a channel's sound graph: its default patch, its inserts, their
// parameters and bypass, whole patch presets and a drum kit's stem lanes.
//
// Each edit opens its own labelled step (History.h), so it is one undo step, or
// part of a caller's step when one is open, and answers an EditResult
// (Editor.h): kEditDone, kEditRejected for a limit, kEditBadArgument for a bad
// argument or a missing row. Every refusal leaves song and history as they
// were, except that an edit which first had to create the default patch keeps
// that patch in its committed step when it then fails on a limit.
//
// Every edit keeps the graph connected: whatever fed a node that goes or moves
// now feeds what it fed. The rows are written through a Writer (PatchBuild.h)
// that records into the editor's history, so the same builders serve the song
// file and these edits. One thread at a time, together with the Document.
#pragma once

#include "core/base/Types.h"
#include "core/model/PatchBuild.h"
#include "core/model/Rows.h"

namespace vx {

struct Editor;
enum EditResult : u32;  // core/edit/Editor.h
struct L10nSlot;

// Output wires of one node an edit handles; a node with more is reconnected
// only to the first ones.
constexpr u32 kMaxNodeLinks = 128;

// A writer whose rows go through the editor's History (History::writeRow), so
// they join the step that is open.
Writer historyWriter(Editor& editor);

// --- Reading the graph ----------------------------------------------------------------

// A node's wires: its input (the last wire, in the owner's order, that ends at
// its port 0) and its outputs (every wire that starts at it, at most 128).
struct NodeLink {
    u32 wire;
    u32 to;
    u8 toPort;
};
struct Links {
    u32 inputFrom;   // 0 when the node has no input
    u8 inputPort;    // the from port of the input wire
    u32 inputWire;   // 0 when the node has no input
    u32 outputCount;
    NodeLink outputs[kMaxNodeLinks];
};
// Fills `out` with the wires of node `nodeId` in its owner's graph. False (and
// `out` zeroed) when there is no such node.
bool linksOf(const Document& doc, u32 nodeId, Links* out);

// A drum kit's lanes: for each source port the effects on its way to the one
// mix node that joins them.
struct KitLane {
    bool used;        // a wire leaves the source from this port
    u8 mixInput;      // the mix input port the lane reaches
    u32 nodeCount;    // effects on the way
    u32 nodes[kMaxPatchNodes];  // their ids, from the source on
};
constexpr u32 kMaxKitStems = 16;  // output ports of a drum track's source
struct KitLanes {
    u32 source;
    u32 mix;
    KitLane lanes[kMaxKitStems];
};
// True when the track's graph has the layout stem switching understands: a
// source whose wires leave from distinct ports 0 to 15, each followed through
// single-input effects entered at port 0 with exactly one output wire to the
// same mix node, which has one wire per used port, each into its own input.
bool kitLanesOf(const Document& doc, u32 trackId, KitLanes* out);

// --- Helpers for edits that run inside an open step -------------------------------

// Removes every automation lane that targets the node, last lane first.
void dropLanesOf(Editor& editor, u32 nodeId);
// Deletes the owner's wires that start or end at the node (at most 128).
void dropWiresOf(Writer& w, u32 owner, u32 nodeId);

// --- Inserts ------------------------------------------------------------------------------
// `nodeId`/`mixId` outputs (may be null) are set to 0 first, then to the new
// node's id.

// "Add Effect": a new effect of `type` with default parameters at the end of the
// owner's chain, creating the default patch first when missing.
// kEditBadArgument for a type that does not exist or is an end, or an owner that
// is not a channel; kEditRejected when the chain holds 8 effects or the owner
// 64 nodes.
EditResult addInsert(Editor& editor, u32 owner, u8 type, u32* nodeId);
// "Add Effect": a new node of `type` right after `anchor`, taking over all its
// outputs. kEditBadArgument for a type that does not exist or is an end.
EditResult insertNodeAfter(Editor& editor, u32 anchor, u8 type, u32* nodeId);
// "Add Effect": a copy of `node` (fresh id, the anchor's owner) right after
// `anchor`, 200 right and 90 below it. kEditBadArgument for a missing anchor, the
// output node, or a node that is not a valid effect; kEditRejected when the
// owner has 64 nodes.
EditResult insertAfter(Editor& editor, u32 anchor, const PatchNode& node, u32* nodeId);
// "Move Effect": takes an insert out (its input now feeds its former targets)
// and puts it into `wire` (not 0), or right after node `after` (wire 0).
EditResult moveInsert(Editor& editor, u32 nodeId, u32 wire, u32 after);
// "Split": a parallel dry path around an insert through a new mix node whose
// dry input starts silent. kEditBadArgument for an end, a mix node, a node
// without input or output, or one whose input's node feeds others too;
// kEditRejected when the owner has 64 nodes.
EditResult splitInsert(Editor& editor, u32 nodeId, u32* mixId);
// "Remove Effect": the insert, its wires and automation lanes; its input then
// feeds its former targets. kEditBadArgument for a missing node or an end.
EditResult removeInsert(Editor& editor, u32 nodeId);

// --- Settings ---------------------------------------------------------------------------

// "Change Setting": one parameter, clamped to its range (rounded where it has
// choices). The "stems" parameter of a drum track's source switches the kit's
// stems (setKitStems). kEditBadArgument for a missing node, a value that is not
// finite or a parameter the processor lacks. An unchanged value writes nothing.
EditResult setNodeParam(Editor& editor, u32 nodeId, u32 param, f32 value);
// All parameters at once, under `label` (null: "Change Settings").
// kEditBadArgument for a missing node, null values or a count other than the
// processor's; kEditRejected when a value is out of range or not whole where
// it must be. An identical node writes nothing.
EditResult setNodeParams(Editor& editor, u32 nodeId, const f32* values, u32 count, L10nSlot* label);
// "Bypass" or "Enable". kEditBadArgument for a missing node or an end.
EditResult setNodeBypassed(Editor& editor, u32 nodeId, bool bypassed);

// --- Whole patches ----------------------------------------------------------------------

// Replaces the owner's graph, under `label` (null: "Patch Preset"): the lanes
// automating its nodes go, each given node and wire gets a fresh id and the
// owner, and wires follow their nodes to the new ids. kEditBadArgument for more
// than 64 nodes or 128 wires, an owner that is not a channel, or a graph the
// rules refuse.
EditResult replacePatch(Editor& editor, u32 owner, const PatchNode* nodes, u32 nodeCount,
                        const PatchWire* wires, u32 wireCount, L10nSlot* label);
// The owner's source node id, creating the default patch first ("Change
// Setting") when it has none; 0 for an owner that is not a channel.
u32 makeTrackPatch(Editor& editor, u32 owner);

// --- Drum kit stems ---------------------------------------------------------------------

// True when the track's kit can switch stems: a drum track without a patch yet,
// or one whose graph kitLanesOf understands.
bool kitStemsSwitchable(const Document& doc, u32 trackId);
// "Detailed Stems" (detailed 1: 16 stems) or "Grouped Stems" (0: 8 stems): each
// new stem takes over an old stem's lane and mix gain; a lane taken by more
// than one new stem is copied. kEditBadArgument for detailed above 1, a track
// that is not a drum track or a graph that cannot switch; kEditRejected when
// the copies would pass 64 nodes.
EditResult setKitStems(Editor& editor, u32 trackId, u32 detailed);

}  // namespace vx
