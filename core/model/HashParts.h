// The song's content hash (Document::hash, FNV-1a over the content stream)
// kept in parts, so that asking for it after an edit costs about what the edit
// changed instead of the whole song.
//
// FNV-1a's step (h ^ byte) * prime only ever lets the low eight bits of the
// state steer what follows: running a run of bytes from state h gives
// prime^n * h + add[h & 255], whatever h's other bits. Each part of the stream
// (a run of entity slots, a run of table rows or clip lists) keeps its
// multiplier and its 256 adds, and the hash is those parts applied in stream
// order. A part is worked out again only when it changed: entity runs are
// compared by the entities' kept prints (EntityStore::printTotal), the rest by
// its bytes. The value is exactly Document::hash()'s.
//
// One per song, on the song's thread; it belongs to its caller, not to the
// document, and may be used with one document only.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;

// What one part of the stream does to the hash state.
struct HashJump {
    u64 mult;
    u64 add[256];
};

struct HashParts {
    Array<HashJump> entityJumps;  // one per run of kHashPartSlots slots
    Array<u64> entityProbes;      // each run's sum of slot prints when its jump was made
    Array<HashJump> restJumps;    // the rows and lists, in stream order
    Array<u32> restEnds;          // where each part of the rest ends in restBytes
    Array<u8> restBytes;          // the rest of the stream the jumps were made from
    Array<u32> nextEnds;          // the same for the song now, while comparing
    Array<u8> nextBytes;

    // Empty; nothing is allocated until the first value. `alloc` null means
    // defaultAllocator().
    void init(Allocator* alloc);
    // Frees everything; safe on a zeroed record.
    void destroy();
};

// Document::keptHash() of `doc`, computed through `parts` when the song
// changed since it was last asked: the parts that changed are worked out
// again, the others reused. The document's kept value is brought up to date,
// so keptHash() answers it too until the next write.
u64 keptHashInParts(const Document& doc, HashParts* parts);

}  // namespace vx
