// Caches of the band's work kept with the document: the chord timeline and the
// notes of every Smart part realised since the document last changed.
//
// Building a playback snapshot needs the chord timeline and every Smart part's
// notes each time the document changes, and often when it has not. Both caches
// are keyed by the document's revision: the first lookup after any change
// empties them. A realised part is found again only for a byte-equal row over
// a timeline of the same length, so a changed seed, a changed id or another
// timeline misses. Other callers use smartChords and realizeSmart directly.
//
// The caller holds the document exclusively; memory comes from the document's
// allocator and is freed with the document.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/smart/SmartPart.h"

namespace vx {

// The chord timeline of smartChords, copied from the cache when the document
// has not changed since it was filled.
void smartChordsCached(Document& doc, Array<SongChord>* out);

// The part's notes (realizeSmart) and their number in `count`. The notes
// belong to the cache: they hold until the next call on the same document
// after it has changed; the caller neither changes nor frees them. Never
// null.
const SmartNote* realizeSmartCached(Document& doc, const SmartPart& part, const Array<SongChord>& chords,
                                    u32* count);

// What the caches did since the document was made: lookups answered from the
// cache and lookups that had to do the work.
struct SmartCacheCounts {
    u64 chordHits;
    u64 chordBuilds;
    u64 partHits;
    u64 partRealisations;
};
SmartCacheCounts smartCacheCounts(const Document& doc);

}  // namespace vx
