// Picking notes by musical words: a select object ({"track": "Flute", "bars":
// "13-20", "pitch": "above C5"}, {"notes": ["#41"]}, {"beats": "2,4", "lane":
// "snare"}) read against a song into the notes it names, in song order.
//
// The shape ops and the ops that move or copy picked notes name their notes
// this way. A malformed object is refused with one sentence that says how to
// write it; an object that matches nothing succeeds with a note that says why.
// Asked to, the selection first makes the picked bars their track's own, so an
// edit does not also change linked copies or repeats elsewhere: that change
// goes through the Editor inside the caller's step. Scratch memory comes from
// the document's allocator; the result array is the caller's. One thread at a
// time, with the Editor.
#pragma once

#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct AliasTable;
struct Document;
struct Editor;
struct JsonValue;

// A picked note. A content placed more than once is picked once per placement
// in range, each with its own tick.
struct PickedNote {
    Handle note;
    i64 tick;       // absolute start on the song's timeline
    u32 track;      // index in the track table
    u32 voice;      // id of the voice it sounds in
    u32 content;    // id of the clip content holding it
};

// An inclusive range.
struct Bounds {
    i32 low;
    i32 high;
};

// Where in the beat a note starts.
enum BeatKind : u8 {
    kBeatsAny = 0,
    kBeatsDown = 1,     // the first beat of a bar
    kBeatsOn = 2,       // on a beat
    kBeatsOff = 3,      // off the beat
    kBeatsAnd = 4,      // the middle of a beat
    kBeatsNumbered = 5, // the beats set in the mask (bit 0 is beat 1)
};
struct Beats {
    u8 kind;
    u32 mask;
};

// Room the callers give the note of an empty selection.
constexpr u32 kSelectNoteBytes = 200;

// Reads `select` against the editor's song. Clears `out`, zeroes `*madeOwn`
// (when given) and empties `note`. False with a reason in `error` for a
// malformed object or a named thing that does not exist; true otherwise, with
// the picked notes in `out` (none: `note` says why) and, with makeOwn, the
// clips made their track's own added to `*madeOwn`.
bool agentSelectNotes(Editor& editor, AliasTable& aliases, JsonValue* select, bool makeOwn, Array<PickedNote>& out,
                      u32* madeOwn, char* note, u32 noteSize, char* error, u32 errorSize);

// Keeps the first placement of each stored note, the order otherwise kept. A
// linked clip or a repeat lists a note once per placement; an op that changes
// notes where they are stored (a pitch, a velocity, a length, a mark) must
// change each once, or a shift by 21 semitones would move it by 42.
void keepStoredOnce(Array<PickedNote>& picked);

// --- Shared with the shape ops ------------------------------------------------------

// Words equal with ASCII letters folded and "-" and "_" read as a space; a
// null text equals nothing.
bool sameOpWord(const char* a, const char* b);
// A non-negative decimal number with white space allowed around it; -1 for
// anything else or a number past 32 bits.
i32 numberValue(const char* text);
// A range: "above C5", ">=90", "below E2", "<60", "90+", "C4-G5", "60"; the
// value reader turns each end's text into a number (-1: refused). `low` is the
// lowest value a "below" range starts from.
bool parseBounds(const char* text, i32 (*value)(const char*), i32 low, Bounds* out);
// Whether a note at `tick` starts where `beats` says, a beat allowing 60 ticks
// either way.
bool beatMatches(const Document& doc, const Beats& beats, i64 tick);

}  // namespace vx
