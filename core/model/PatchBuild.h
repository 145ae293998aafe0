// Building a channel's sound graph: the few steps that both the undoable graph
// edits and the song builders (the song-file loader, default mixes) need.
//
// Every helper writes rows through a Writer. With no history the rows go
// straight into the document; the edit layer sets the history hook so that the
// same helpers record each row as part of the step that is open. Keeping the
// hook a plain function pointer lets the song file (below the edit layer) build
// graphs without knowing about histories.
//
// Nodes get fresh ids from Document::newId. The helpers never check more than
// they say: callers validate nodes (isNodeValid) and channels (isChannel).
#pragma once

#include "core/model/Document.h"
#include "core/model/Patch.h"

namespace vx {

// Canvas places of a new graph's nodes and the steps between nodes.
constexpr f32 kPatchSourceX = 40.0f;
constexpr f32 kPatchOutputX = 520.0f;
constexpr f32 kPatchMixX = 300.0f;
constexpr f32 kPatchRowY = 120.0f;
constexpr f32 kPatchChainStep = 180.0f;
// Effects in one chain that appendToChain (and so addInsert) accepts.
constexpr u32 kMaxChainEffects = 8;

// A canvas coordinate kept within the bounds the node rules allow, so a node
// placed relative to one near the edge still makes a valid row.
inline f32 clampNodePosition(f32 v) {
    return v > kMaxNodePosition ? kMaxNodePosition : v < -kMaxNodePosition ? -kMaxNodePosition : v;
}

struct Writer {
    Document* doc;
    // When `record` is set every row goes through it with `history` as its first
    // argument (the edit layer records the change there); else straight through
    // Document::writeRow.
    void* history;
    bool (*record)(void* history, Document* doc, u32 table, u32 key, const void* row);

    // Inserts or replaces the row with `key`, or deletes it when `row` is null.
    // True when the row existed before. The row must pass the table's rules.
    bool write(u32 table, u32 key, const void* row);
};

// A writer straight into the document, with no history.
inline Writer plainWriter(Document* doc) { return Writer{doc, nullptr, nullptr}; }

// Nothing when the owner has any node. Otherwise a source node at (40, 120)
// and an output node at (520, 120) with default parameters; a source with one
// port is wired port 0 to the output, and a drum track gets a mix node at
// (300, 120) fed by the 8 grouped stems, wired to the output.
void ensurePatch(Writer& w, u32 owner);

// A new wire of the owner with a fresh id; returns the id.
u32 writeWire(Writer& w, u32 owner, u32 from, u8 fromPort, u32 to, u8 toPort);

// Appends a copy of `node` (fresh id, the owner) at the end of the owner's
// chain, just before the output, which moves 180 to the right. Creates the
// patch first when missing. 0 when the chain holds 8 effects or the owner has
// 64 nodes or 128 wires already; else the new node's id.
u32 appendToChain(Writer& w, u32 owner, const PatchNode& node);

// The builder form without history: 0 unless the type exists and is not an end,
// the owner is a channel and the node passes isNodeValid (its id, given here,
// aside); else appendToChain.
u32 appendInsert(Document& doc, u32 owner, const PatchNode& node);

// Creates the patch when missing, then the source's "takes" becomes 3 for
// takes of 3 or more, 2 for 2, and 1 for 0 or 1.
void writeTakes(Writer& w, u32 owner, u32 takes);

// writeTakes without history; nothing for an owner that is not a channel.
void setTakes(Document& doc, u32 owner, u32 takes);

// Whether a KitLibrary id can be held exactly by the source's "kit" parameter
// (a float, exact up to kMaxParamId).
bool kitFits(u32 id);
// Creates the patch when missing and points the source's "kit" at `kit` (0:
// none). Nothing happens for an id kitFits refuses.
void writeSourceKit(Writer& w, u32 owner, u32 kit);

}  // namespace vx
