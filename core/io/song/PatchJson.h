// The JSON form of one channel's sound graph: its nodes and wires, as the song
// file keeps them under "patches" and as patch presets carry them, plus the
// readers of whole preset texts and the base64 decoder their assets use.
//
// Everything read here is outside input. A graph is all or nothing: one bad node
// or wire refuses it, so no half graph ever reaches a document, and every row is
// checked with the model's rules before the caller writes it.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Types.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/model/Rows.h"

namespace vx {

// Writes the members "nodes" and "wires" of the channel's graph into the object
// the caller has open. Nodes of a type without a catalogue row are left out.
void writePatchMembers(JsonWriter& writer, const Document& document, u32 channel);

// Fills `nodes` (room for 64) and `wires` (room for 128) with the graph of one
// patch object, every row stamped with `channel`. Both counts are 0 first and
// stay 0 when the graph is refused. True when it was read and isPatchValid
// accepts it.
bool readPatch(JsonValue* value, u32 channel, PatchNode* nodes, u32* nodeCount, PatchWire* wires,
               u32* wireCount);

// Parses a preset text and reads its graph with readPatch. With a document, the
// preset's impulses, plugin states and captures are added to its libraries and
// the graph's nodes pointed at them (assets that can't be added leave their
// nodes at id 0). Without one, nothing is added anywhere.
bool decodePatch(const char* text, u64 size, Allocator* allocator, u32 channel, PatchNode* nodes,
                 u32* nodeCount, PatchWire* wires, u32* wireCount, Document* document);

// The top-level "synth" / "kit" flag of a preset text; false when the text is
// not an object or the flag is absent.
bool patchJsonIsSynth(const char* text, u64 size, Allocator* allocator);
bool patchJsonIsKit(const char* text, u64 size, Allocator* allocator);

// Standard base64 (NUL-terminated text) into `out`: the decoded byte count, or
// -1 for a malformed text or one that would not fit in `capacity`.
i64 unbase64(const char* text, u8* out, u64 capacity);

}  // namespace vx
