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
// compared by the entities' kept prints, clip lists are taken again where the
// entity writer noted a change (Document::listsWritten; their contents' change
// counters when the contents table itself changed or another asker came
// between), and a table's runs by their bytes once its kept print
// (Document::fingerprint) says it was written. The value is exactly
// Document::hash()'s for a song changed through its writers; rows changed in
// place must be named with Document::rowsChanged, as for fingerprint().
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

// One table's part of the stream, cut into runs of rows.
struct HashSection {
    Array<HashJump> jumps;
    Array<u32> ends;   // where each run ends in `bytes`
    Array<u8> bytes;   // the section the jumps were made from
    Array<HashJump> groups;  // runs joined a group at a time
    u64 signal;        // the table's print then (automation contents: with their points' counts)
    u64 print;         // the table's print then
    u32 made;
    u32 grouped;       // the runs' count when their groups were made
};

// What a clip content's list was when its group's jump was made.
struct HashListSeen {
    u32 id;
    u32 changes;
    u32 notes;
    u32 chords;
    const void* noteList;  // where the lists lay: lists built anew elsewhere are taken again
    const void* chordList;
};

struct HashParts {
    Array<HashJump> entityJumps;  // one per run of entity slots
    Array<u64> entityProbes;      // each run's sum of slot prints when its jump was made
    Array<HashJump> entityGroups; // runs joined a group at a time
    Array<HashJump> listJumps;    // one per group of clip contents' lists
    Array<u32> listEnds;          // where each group ends: the index of the content after it
    Array<HashJump> listGroups;
    Array<u32> touched;           // parts made again since their groups were
    Array<HashListSeen> listSeen; // per clip content
    Array<HashSection> sections;  // per table after the lists, in stream order
    Array<u32> nextEnds;          // a section as it is now, while comparing
    Array<u8> nextBytes;
    u64 printSum;     // the entities' print sum when the runs were last brought up to date
    u32 printsTaken;  // 1 once they were
    u32 listsTaken;   // 1 once every clip list was looked at
    u64 contentsPrint; // the contents table's print when the lists were last brought up to date
    u32 entityGrouped; // the entity runs' count when their groups were made
    u32 listGrouped;   // the list parts' count when their groups were made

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
