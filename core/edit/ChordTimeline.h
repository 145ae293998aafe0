// The song's chord timeline: which chord sounds when.
//
// songChords lays the clips of chosen tracks out on the song's time line,
// collects the chord symbols they carry and, when asked to and there are none,
// reads chords from the notes themselves. The chords track wins over every
// other source: when it holds chords they are the whole timeline, and the
// other tracks only lend fret diagrams to chords of the same name at the same
// tick. The Smart band builds its accompaniment on this timeline, the assistant
// shows it and the chords track can be seeded from it.
//
// A pure read of the Document, rebuilt on every call; callers that need it
// often keep their own copy. Arrays and scratch memory come from the output
// array's allocator (the default allocator when it has none).
#pragma once

#include "core/base/Array.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;
struct DocContent;

// One pass of a clip content on the song's time line. A clip whose span is
// longer than its content repeats the content; each repetition is one
// placement. The pointers go into the document and hold until it changes.
struct SongPlacement {
    const Track* track;
    i64 start;      // where this pass begins
    i64 remaining;  // ticks from start to the end of the clip; material at or past it is cut off
    const DocContent* content;
    u32 voice;      // id of the clip's voice
    u32 pass;       // earlier passes of the same content on the same voice
};

// One entry of the chord timeline. Entries stand in ascending tick order and
// no two share a tick; a chord lasts until the next entry.
struct SongChord {
    i64 tick;
    char name[24];  // at most 23 bytes
    u8 inferred;    // 1: read from notes; 0: a written chord symbol
    u8 hasShape;    // 1: a fret diagram comes with the chord
    u8 baseFret;    // the diagram's first fret, 1 or more with a diagram
    u8 reserved;
    i32 track;      // index of the source track in the document's track table; -1 none
    u8 frets[8];    // the diagram's frets as the symbol stores them; 255 not played
};
static_assert(sizeof(SongChord) == 48);

// Appends every pass of every clip on the given tracks (indices past the track
// table are skipped) whose content exists and has a positive length: tracks in
// the given order, clips in table order. `out` is not cleared first; nothing
// more is appended once it holds kMaxSongPasses passes.
void songPlacements(const Document& doc, const u32* tracks, u32 count, Array<SongPlacement>* out);

// Replaces `out` with the chord timeline of the given tracks. With `infer`,
// chords are read from the notes when no chord symbol is found anywhere.
void songChords(const Document& doc, const u32* tracks, u32 count, bool infer, Array<SongChord>* out);

}  // namespace vx
