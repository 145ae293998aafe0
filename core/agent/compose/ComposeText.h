// A part's notes as the compose tools take them: the assistant's bar notation
// ("| q E3 G3 A3 B3 |"), read for one track from the part's first bar on into
// ComposeEvents placed relative to that bar, every note already resolved by
// the track's kind (a pitch, a string and fret, a dead stroke, a drum
// element). write_part then places, frets and writes them.
//
// The reading changes nothing in the song. A ParsedText owns its events and
// the reader's side results (TextExtras, shared with the edit ops' reader)
// on the allocator given to init; nothing points into the text afterwards.
// Failures are one English sentence in ParsedText::error, which the caller
// puts after the argument's name. One call at a time, with the Document.
#pragma once

#include "core/agent/text/BarReader.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;

namespace compose {

enum ComposeNoteKind : u8 {
    kComposePitch = 0,     // a pitch; on a fretted track still to be fretted
    kComposeStringFret = 1,
    kComposeDrumHit = 2,
    kComposeDeadStroke = 3,  // a bare "x" on a fretted track: no string given
};

// A drum hit whose element the track's kit and the text don't name: drum
// element 0 is the crash, so "none" needs a value of its own.
constexpr u8 kNoDrumElement = 0xFF;

struct ComposeNote {
    u8 kind;  // ComposeNoteKind
    u8 pitch;
    u8 string;   // 0 the highest string
    u8 fret;
    u8 element;  // drum element id (0 is the crash); kNoDrumElement when it cannot be resolved
    u8 variant;  // the piece's technique (an open hi-hat)
    TextNote text;  // the note as the reader read it
};

constexpr u32 kComposeEventNotes = kTextEventNotes;

// One moment of the part; a rest is an event without notes.
struct ComposeEvent {
    i64 start;   // ticks from the start of the part's first bar
    i64 length;  // ticks
    u32 bar;       // counted from the part's first bar, 0 for the first
    u32 marks;     // union of the notes' marks (text), or the hit's (drum pattern)
    u32 velocity;  // the velocity all its notes give, 0 when none or they differ
    u8 noteCount;
    u8 hitOrnament;  // drums: 1 flam, 2 drag of the first hit
    u8 hitRoll;      // drums: the first hit's roll rate (8, 16, 32, 64)
    u8 ownMarks;     // 1: each note carries its own marks; 0: `marks` is every note's
    ComposeNote notes[kComposeEventNotes];
};

constexpr u32 kComposeErrorBytes = 640;

struct ParsedText {
    // In time order; rests fill the stretches no note covers, up to the end
    // of the last bar written.
    Array<ComposeEvent> events;
    TextExtras extras;
    u32 bars;  // from the part's first bar to the last bar written, both included
    char error[kComposeErrorBytes];

    // Empty on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees the events and the extras; safe on a zeroed record.
    void destroy();
};

// Reads `text` for the first voice of the track at `trackIndex` (its place in
// the track table) from the 0-based song bar `firstBar` on. `out` must have
// been initialised. False with a sentence in out->error; what was built before
// the failure must not be used.
bool parseComposeText(const Document& doc, u32 trackIndex, u32 firstBar, const char* text, ParsedText* out);

// Orders events by start; events that start together keep their order.
void sortComposeEvents(Array<ComposeEvent>* events);

// `text` with every pitch name (E3, Bb2, C-1) moved by whole octaves, into
// `out` (emptied first, NUL-terminated, the NUL not counted). Other tokens are
// copied as they are. False when a moved octave would leave -1..9 or a moved
// pitch MIDI's 0..127; `out` then holds a partial text.
bool composeTextOctaves(const char* text, int octaves, Array<char>* out);

}  // namespace compose
}  // namespace vx
