// Row validity rules and the slurs read through notes.
//
// Every writer of rows (the song-file reader, the song image, the editor's
// operations) asks these functions first whether a row may stand. A refusal
// answers false and, when `why` is given, points it at a short English reason
// ("a clip's end must come after its start"): a constant text, never freed, in
// lower case without a full stop so that a caller can put it into its own
// sentence. `why` is left alone when the row passes. The row
// writer (Document::writeRow) relies on them and treats only the invariants
// whose breaking would corrupt the document as fatal. The rules of patch nodes,
// buses and sends live with the patch model (Patch.h), those of automation
// lanes with the automation lanes, and those of entity records with the
// entities; rowValid gathers them all by table number.
//
// The slur functions read which notes a slur joins and the legato facts of every
// note of a clip content; they change nothing either.
//
// All functions read the document only; Document::isTrackRowValid alone swaps
// the stored track row for a moment (and puts it back) to try a retuning. One
// thread at a time, as for the document.
#pragma once

#include "core/model/Document.h"

namespace vx {

// --- Rules of single rows -------------------------------------------------------
// "Zero-padded" text: the field holds a NUL and every byte after the first NUL
// is zero too; "non-empty" adds that the first byte is not NUL.

// Every setting in its range; a text font of 5 to 8 needs its custom font.
bool isScoreStyleValid(const ScoreStyle& style, const char** why = nullptr);
// Id set, a non-empty zero-padded name, only the repeat flag, reserved zero.
bool isPlaylistValid(const Playlist& playlist, const char** why = nullptr);
// Ids set, 0 <= start < end, speed 250 to 2000, at most 99 repeats, not both
// click bits, at most one practice mode, reserved zero.
bool isPlaylistStepValid(const PlaylistStep& step, const char** why = nullptr);
// Its style valid with key 1, its tracks listed without gaps, bar 0 without a
// break and no bar with both breaks.
bool isPresentationValid(const Presentation& presentation, const char** why = nullptr);
// A part of an existing strings, drum or keys track; a whole-song part has no
// ticks and is the only one of its track.
bool isSmartPartValid(const Document& doc, const SmartPart& part, const char** why = nullptr);
// No sheet: every field zero. A sheet: voice up to 3, read at least once, a
// region with left < right and top < bottom.
bool isClipSourceValid(const ClipSource& source, const char** why = nullptr);
// Of an existing content, unique bar number within it; a second content lies
// on the same track.
bool isReadBarValid(const Document& doc, const ReadBar& bar, const char** why = nullptr);
// A clef of a notated track; the second staff only on keys tracks; one clef
// row per track, staff and bar.
bool isClefRowValid(const Document& doc, const ClefRow& row, const char** why = nullptr);
// Listed tracks set, distinct and with gains up to 2000; the rest zero.
bool isLayerValid(const Layer& layer, const char** why = nullptr);
bool isIgnoreZoneValid(const IgnoreZone& zone, const char** why = nullptr);
// Inside an existing content; with checkOverlap no other cell of the content
// overlaps it (touching cells do not).
bool isRhythmCellValid(const Document& doc, const RhythmCell& cell, bool checkOverlap, const char** why = nullptr);
bool isMasterRowValid(const MasterRow& row, const char** why = nullptr);
bool isSongInfoValid(const SongInfo& info, const char** why = nullptr);
// Two different living notes of its content.
bool isSlurValid(const Document& doc, const Slur& slur, const char** why = nullptr);

// Whether `row` (rowSize(table) bytes) may stand in the document under `key`:
// the key is that of the row, and the row passes its table's rule (the
// descriptor's, Tables.h) and names rows that exist. False for a table number
// outside 1 to 31.
bool rowValid(Document* doc, u32 table, u32 key, const u8* row, const char** why = nullptr);

// Derives the pitch of every fretted or drum note of the track's contents from
// its string and fret under the stored track row. False at the first note that
// would have no pitch. With `write`, stores each pitch into the note and counts
// a change on every content of the track; without, changes nothing.
bool rederiveTrack(Document& doc, u32 trackId, bool write);

// --- Slurs ------------------------------------------------------------------------

// A living note of content `contentId`; its start goes to `tick` (may be null).
bool slurNote(const Document& doc, Handle handle, u32 contentId, i64* tick);
// Both notes of the slur are notes of its content and start at different ticks;
// gives the earlier and the later one with their ticks (each output may be null).
bool slurSpan(const Document& doc, const Slur& slur, Handle* first, Handle* last, i64* firstTick,
              i64* lastTick);
// Ticks a slurred note's sound is cut short: min(length / 8, 120), or 0 when that
// would not leave any of the note.
i64 slurEndCut(i64 length);

enum : u8 {
    kSlurReached = 1,    // a slur from an earlier note arrives here
    kSlurContinues = 2,  // a slur leads on to a later note
    kSlurLast = 4,       // the note ends a slur
};

// The legato facts of one note.
struct SlurredNote {
    u8 flags;      // kSlurReached, kSlurContinues, kSlurLast
    u8 direction;  // strings, reached notes: 1 fret above the previous slurred note on its string, 2 below
    u8 reserved[6];
    i64 next;      // with kSlurContinues: the tick of the next note the slur leads to
};

// One entry per handle of the content's notes list, in its order, in `out`
// (emptied first; it stays empty when the answer is false). False when the
// content's track is missing or a drum or audio track, the song has no slurs,
// or no slur of the content joins two notes at different ticks.
bool slurredNotes(const Document& doc, u32 contentId, Array<SlurredNote>& out);

}  // namespace vx
