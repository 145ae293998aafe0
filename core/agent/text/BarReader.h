// The bar reader: text in the assistant's bar notation for one voice of one
// track ("13 | e 5.6 | e 7.6 | q r | h (5.5 4.4) pm |") read into events, each
// with its bar, its start in the bar, its duration and up to 16 notes carrying
// everything their marks said, plus the side results that do not fit into an
// event (grace-note lists, drum lanes the kit must gain, pedal and lyrics
// lines, bars the text left short). It reads exactly what the bar writer
// writes, so a reading answer, edited, comes back as write input.
//
// Reading changes nothing in the song. Every failure stops at once with one
// sentence in the caller's error buffer, naming bars by their shown numbers.
// Working memory comes from the document's allocator and is freed before a
// call returns; the events and the extras belong to the caller.
#pragma once

#include "core/agent/text/PedalLyrics.h"
#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/model/EntityRecord.h"

namespace vx {

struct Document;
struct Track;

// The most notes that start together in one event.
constexpr u32 kTextEventNotes = 16;
// The most grace notes before one note.
constexpr u32 kTextGraces = 8;

// One note of an event. Fields the reader does not set stay 0.
struct TextNote {
    u8 stringOrLane;     // fretted: string index, 0 the highest; drums: lane (the kit's, then the lanes to add)
    u8 pitch;            // keys: MIDI pitch; fretted: a note written as a pitch, before fretting
    u8 fretOrTechnique;  // fretted: the fret; drums: the technique index
    u8 velocity;         // 1-127; 0 means the default 100
    u32 marks;           // articulation flags, with the dead bit and the harmonic bits
    u32 ownLength;       // ticks; 0 means the event's duration
    u32 tie;             // ticks the note holds past the barline; 0 for none
    u8 graceKind;        // 0 none, 1 flam, 2 drag, 3 listed grace notes
    u8 graceCount;       // kind 3: the run in TextExtras::graces
    u16 firstGrace;
    u8 rate;        // tremolo rate (fretted, keys) or roll rate (drums): 8, 16, 32 or 64
    u8 hasBend;     // 1 when `bend` is set
    u8 octave;      // keys: 1 doubled an octave up, 2 down (never set in a stored event)
    u8 pitchState;  // fretted: 1 awaits fretting, 2 a bare dead note on the note before's place
    u8 technique;   // 1 slap, 2 pop
    Bend bend;
    u8 trillRate;
    i8 trillInterval;  // semitones, signed
    u8 strum;          // 1 "str↓", 2 "str↑", 3 "arp↓", 4 "arp↑"
    u16 strumSpan;     // ticks
    u8 rasgueado;      // pattern 1-18
};

// The ornament (tremolo or roll, trill, strum, rasgueado) a text note asks
// for; false when it asks for none.
inline bool textOrnament(const TextNote& n, Ornament* out) {
    if (!(n.rate || n.trillRate || n.strum || n.rasgueado)) return false;
    *out = Ornament{};
    out->tremolo = n.rate;
    out->trill = n.trillRate;
    out->trillStep = n.trillRate ? n.trillInterval : 0;
    out->strum = n.strum;
    out->strumSpan = n.strum ? n.strumSpan : 0;
    out->rasgueado = n.rasgueado;
    return true;
}

// One moment at which notes start together (a rest is never stored).
struct TextEvent {
    u32 bar;       // model bar index
    i64 start;     // ticks from the bar's start
    i64 duration;  // ticks
    u8 noteCount;  // at most 16
    u8 held;       // 1: the event also continues a note held over the barline ("-" in a chord)
    TextNote notes[kTextEventNotes];
};

// The side results of one reading, owned by the caller.
struct TextExtras {
    Array<GraceNote> graces;  // every listed grace note, in reading order
    u8 lanesToAdd[16];        // drum elements written that the kit has no lane for
    u32 laneCount;
    Array<u32> pedalBars;  // model bars with a pedal line
    Array<PedalStep> pedalSteps;
    Array<u32> lyricBars;  // model bar | (verse - 1) << 24 of each lyrics line
    Array<LyricSyllable> syllables;
    i32 shortBars[8];   // shown numbers of the first bars left short
    f32 shortBeats[8];  // the beats each of them misses
    u32 shortCount;     // all short bars, counting past 8
    i32 highestBar;     // the highest model bar a bar line reached; -1 when none

    // Empty lists on `alloc` (null: defaultAllocator()), counts 0, highest bar -1.
    void init(Allocator* alloc);
    void destroy();
};

// The reading context of one call. Every operation writes its refusal through
// fail() and answers false.
struct Reader {
    const Document* doc;
    const Track* track;
    char* error;
    u32 capacity;
    TextExtras* extras;  // may be null: no grace lists, pedal or lyrics, new lanes or short bars
    int centre;          // voice-leading centre of chord symbols, carried from one to the next
    i64 duration;        // the duration in force
    i32 lastEvent;       // index in `out` of the last event kept; -1 after a rest or at the start
    i64 lastEnd;         // that event's end on the song's timeline; -1 when none
    Array<TextEvent>* out;

    // A reader for the track with the starting state (a quarter note in force,
    // centre 64, no last event).
    void begin(const Document& document, const Track& t, Array<TextEvent>* events, char* errorBuffer, u32 size,
               TextExtras* sideResults);
    // Formats one sentence into the error buffer, cut to its capacity; false.
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // One note token with its "^" marks; the token is cut in place.
    bool note(char* token, bool dead, TextNote* note, bool grace);
    // One member of an event: a chord symbol, a "-" or a note appended to it.
    bool noteOrHeld(char* token, bool dead, TextEvent* event, u32 bar);
    // One mark into a note.
    bool mark(char* word, TextNote* note, bool grace);
    // Whether a token is read as a mark rather than as a note.
    bool isMarkWord(const char* token) const;
    // The inside of "gr(…)" into the extras' grace list.
    bool graces(char* inside, TextNote* note);
    // An ornament rate (8, 16, 32, 64); an empty text gives 16. Writes no message.
    bool rate(const char* digits, u8* rate);
    // A chord symbol ("[Am7:inv1]^st") voiced into the event (keys tracks).
    bool chordSymbol(char* token, TextEvent* event, u32 bar);
};

// Reads `text` for voice `voice` (from 1; 0 counts as 1) of the track into
// `out` (emptied first). firstBar and lastBar are model bars, inclusive;
// 0xFFFFFFFF as lastBar sets no end. False at the first problem, with one
// sentence in `error` (emptied first when given); `out` then holds what was
// read before it, which callers discard. Without extras, pedal and lyrics
// lines and grace lists are refused, a new drum piece cannot add a lane and a
// short bar is an error.
bool parseBarsText(const Document& doc, u32 trackIndex, u32 voice, const char* text, u32 firstBar, u32 lastBar,
                   Array<TextEvent>& out, char* error, u32 capacity, TextExtras* extras);

// The bars a text left short, as an answer names them: "bar 5 (1 beat), bar
// 7 (2.5 beats)", the first eight and then "and 3 more"; nothing when none.
void shortBarsWords(const TextExtras& extras, Array<char>& out);

// Cut `text` in place at `separator` outside parentheses; up to `max` pieces
// go to `pieces` (later ones are cut but not listed) and their number is
// returned. splitTop trims spaces and tabs at a piece's start and spaces, tabs
// and carriage returns at its end; splitMarks trims nothing.
u32 splitTop(char* text, char separator, char** pieces, u32 max);
u32 splitMarks(char* text, char separator, char** pieces, u32 max);

// The lane of drum element `element` on the track: its own lane, else one
// planned in the extras' lanes to add while the kit and those stay within 16.
bool drumRowOf(const Document& doc, const Track& track, u8 element, u8* lane, TextExtras* extras, char* error,
               u32 capacity);
// The lane and technique of a drum piece word ("hh.open", "snare").
bool drumRowByName(const Document& doc, const Track& track, const char* text, u32 length, u8* lane, u8* technique,
                   TextExtras* extras, char* error, u32 capacity);
// The kit's lane names for messages ("kick snare hihat ?"), into 300 bytes.
void kitLanes(const Document& doc, const Track& track, char out[300]);

// Frets the notes of a fretted track written as pitches, as a hand plays
// them, and places bare dead notes on the string and fret of the note before.
// Other tracks: true, nothing changed. False, changing nothing, with one
// sentence naming the note that does not fit the neck.
bool fretTextEvents(const Document& doc, u32 trackIndex, Array<TextEvent>& events, char* error, u32 capacity);
// Refuses, with one sentence, fretted notes no hand plays as written: two
// notes on one string at once, a bend on an open string, a hammer-on that
// goes down or a pull-off that goes up its string, and either leading to a
// note on another string. Other tracks: true.
bool checkFrettedEvents(const Document& doc, u32 trackIndex, const Array<TextEvent>& events, char* error,
                        u32 capacity);

}  // namespace vx
