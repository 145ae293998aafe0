// The sorted entity lists of clip contents and automation contents.
//
// Document::writeEntity (declared in Document.h, defined in EntityWriter.cpp)
// is the one door for changes to notes, chord symbols and automation points. It
// keeps three kinds of list in step with the entity store, so readers walk them
// in time order without sorting:
//   - a content's `notes`: by start tick, then string (a note without a string
//     after every real string), then slot index;
//   - a content's `chords`: by tick, then slot index;
//   - an automation content's `points`: by tick, then slot index.
// Slot indices differ between entities, so no two entries compare equal; the
// generation of a handle plays no part.
//
// The searches below bisect a list and read only the component they compare,
// so they stay cheap on a clip of many thousand notes. The lists must hold
// living entities of the kind they list.
#pragma once

#include "core/model/Document.h"

namespace vx {

// Where a note sorts.
struct SortKey {
    i64 tick;    // NoteBase start
    u32 string;  // StringFret string, or kNoString without one
    u32 slot;    // the handle's slot index
};

// The sort key of a note record held under `h`.
SortKey noteSortKey(const EntityRecord& note, Handle h);

// The first position in the content's `notes` whose note does not sort before
// `key`.
u32 lowerBound(const EntityStore& store, const DocContent& content, const SortKey& key);
// The same for `chords`, ordered by (tick, slot).
u32 lowerBoundChord(const EntityStore& store, const DocContent& content, i64 tick, u32 slot);
// The same for an automation content's `points`, ordered by (tick, slot).
u32 lowerBoundPoint(const EntityStore& store, const DocAutoContent& content, i64 tick, u32 slot);

// Many new entities written at once, as a loader reading a whole song brings
// them. Document::writeEntity checks each record twice (its caller, then its
// own assertion) and finds each entity's place in its list by a bisection that
// reads the store at random when the entities arrive out of list order, as
// they do in a song edited for a while. A load checks each record once, writes
// the store in the order the entities come, and places every entity in its
// list at the end, one sort per list over keys it kept aside.
//
// Between add and finish the added entities are alive but missing from their
// lists, so nothing else may read or change the document's entities, contents
// or automation contents meanwhile. The document ends as the same sequence of
// writeEntity calls would leave it, revision and change counts included.
struct EntityLoad {
    // One added entity that belongs to a list.
    struct Listed {
        u32 list;    // contents' notes, then contents' chords, then automation points
        u32 string;  // kNoString unless a note on a string
        i64 tick;
        Handle id;
    };

    Document* doc;
    Array<Listed> listed;
    u32 contentCount;  // the tables as add found them, for the list numbers
    u32 autoContentCount;

    void init(Document* document);
    // Frees what the load holds; safe after finish or instead of it (a load
    // given up leaves its entities out of their lists: the caller throws the
    // document away).
    void destroy();

    // Checks `record` and, when it is valid, creates the entity `id` (which no
    // living entity has) from it as writeEntity does; the pitch of a note on a
    // string is set from its string and fret, in `record` too. False with the
    // broken rule in `why` (may be null) when the record is not valid; nothing
    // is written then.
    bool add(Handle id, EntityRecord* record, const char** why);
    // Places every added entity in its list.
    void finish();
};

}  // namespace vx
