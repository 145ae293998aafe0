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

}  // namespace vx
