// Readers of a reference opened as a song (referenceOpen): its tune, its key,
// its harmony a chord box a bar, and the analysis of its melody that
// read_reference shows.
//
// Times are ticks at 960 a quarter note on the opened song's timeline; bars
// follow its meter map. Every reader is a pure read of the document; the
// arrays they fill are the caller's (on the caller's allocator) and are
// emptied first unless said otherwise. Time and memory grow as n log n in the
// notes read at most: notes are sorted once, and what a bar, a beat slot or a
// chord segment holds is found by a cursor that moves forward, never by a scan
// of the whole list.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;

// --- The melody ------------------------------------------------------------------

// One sounding note of a track.
struct Played {
    i64 start;   // tick on the song's timeline
    i64 length;  // ticks, at least 1
    u8 pitch;    // MIDI note
    u8 velocity; // 96 when the note has none
};

// One note of a melody line.
struct RefNote {
    i64 start;
    i64 length;
    u8 pitch;
    u8 velocity;
};

// The words that mark a melody part by its name.
constexpr u32 kTuneWords = 17;
extern const char* const kTune[kTuneWords];

// The note values a length is split into, in the order tried (whole down to
// thirty-second, dotted and triplet values among them).
constexpr u32 kValueCount = 13;
extern const i64 kValues[kValueCount];

// How a line is written as kivo-text.
struct RefText {
    i32 transpose;        // semitones added to every pitch
    u8 rhythmOnly;        // 1: durations and holds only, no pitches
    u8 spellAtPosition;   // 1: spelled for the song's key at the note; 0: for `fifths` and `minor`
    i32 fifths;
    u32 minor;
    const char* const* pitches;  // when not null, the pitch tokens written in place of the line's own
    u32 pitchCount;
    u32 nextPitch;        // the next token to use; set to 0 when writing starts
};

// Whether the track plays notes a melody or a chord can be read from: a
// fretted or a keys track.
bool referencePlaysNotes(const Document& doc, unsigned track);

// The track's sounding notes (muted clips and dead notes left out), by start
// and then pitch upward, equal notes in the order their voices give them.
void playedNotes(const Document& doc, unsigned track, Array<Played>* out);

// Whether `word` (lower case) starts in `text` at its start or after a
// character that is not an ASCII letter, letter case ignored; the word's end
// is not looked at ("bass" is in "Bassoon", not in "Contrabass").
bool wordIn(const char* text, const char* word);

// The track that carries the melody: the part named by `part` (a label such as
// "t2" or a name) when given, else the best scored by its name, its single
// notes and its mean pitch. -1 with a sentence in `error` when there is none.
// `fromBass` (may be null) tells whether the line is read from its lowest notes.
int referenceMelodyTrack(const Document& doc, const char* part, bool* fromBass, char* error, unsigned errorSize);

// The track as one line of notes on a sixteenth or triplet grid: one note at a
// time (the highest, or the lowest when `lowest`), overlaps cut and small gaps
// closed.
void referenceLine(const Document& doc, unsigned track, bool lowest, Array<RefNote>* out);

// Splits `length` ticks, starting `position` ticks into a bar (a negative
// position counts as 0), into note values that sit on their own beat; at most
// `max` pieces, their count returned.
unsigned referencePieces(i64 position, i64 length, i64* out, unsigned max);

// The line's notes starting in the bars first..last; bar by bar appended to
// `perBar` (not emptied first; may be null).
unsigned referenceOnsets(const Document& doc, const Array<RefNote>& line, unsigned firstBar, unsigned lastBar,
                         Array<unsigned>* perBar);

// Appends bars first..last of the line as kivo-text ("| q E4 F4 h G4 |").
void referenceMelodyText(const Document& doc, const Array<RefNote>& line, unsigned firstBar, unsigned lastBar,
                         RefText& how, Array<char>* out);

// --- The key ---------------------------------------------------------------------

struct RefKey {
    i32 tonic;        // pitch class, 0 = C
    u8 minor;
    float fit;        // the key profile's correlation with the notes, at least 0
    i32 fifths;       // key signature
    i32 secondTonic;  // the runner-up
    u8 secondMinor;
    float secondFit;
    char colour[48];  // a modal colour ("dorian colour (a raised 6th, F#)"), empty when none
};

// The key signature in fifths of a tonic and mode (F sharp major six sharps,
// E flat minor six flats).
i32 fifthsOf(i32 tonic, bool minor);

// The key of the song's notes, nudged by how it ends and by its own key
// signature; C major with fit 0 when it has no notes.
void referenceKey(const Document& doc, RefKey* out);

// --- The harmony -----------------------------------------------------------------

enum RefHarmonySource : u8 {
    kHarmonyFromSymbols = 0,
    kHarmonyFromNotes = 1,
    kHarmonyFromTune = 2,
};
// The words read_reference shows for each source.
extern const char* const kSources[3];

// Sets `out`'s count to 0 and appends one chord box a bar for first..last,
// each ended by a zero byte ("Am . C ." or "Dm G7"; "-" no chord). Returns
// where the harmony came from.
u8 referenceHarmony(const Document& doc, const RefKey& key, unsigned firstBar, unsigned lastBar, Array<char>* out);

// The chord as a degree of the key ("vi", "V7/7", "ii\u00f8") when the compose
// tools read that degree back as the same chord; else the chord in ASCII.
void referenceDegree(const char* chord, const RefKey& key, char* out, unsigned outSize);

// Copies `text` with "\u266f" written "#" and "\u266d" written "b", cut to the
// buffer on a character boundary.
void ascii(const char* text, char* out, unsigned outSize);

// --- The melody's analysis -------------------------------------------------------

// One tallied text.
struct Count {
    char text[48];
    u32 count;
    u32 firstBar;  // where it was first seen
};

// Adds one to the entry with that text, or appends it (cut to 47 bytes).
void tally(Array<Count>* counts, const char* text, unsigned bar);
// Orders by count, highest first, equal counts kept in their order.
void sortCounts(Array<Count>* counts);

// What the melody block reads: the reference's bars `first`..`last` (the range
// asked for), the detailed window `first`..`windowEnd` and the reference's bar
// count. `spell`, when not null, names every pitch in that key; null names
// them for the song's key at each note.
struct MelodyRange {
    unsigned first;
    unsigned windowEnd;
    unsigned last;
    unsigned barCount;
};

// Appends read_reference's melody block: the melody part and its range,
// motion, phrases, intervals, rhythm in beat cells and bar rhythms, the form
// by similarity, and the melody as kivo-text. Every line ends with a line
// feed. True when the call is to be an error: `part` named a part with no
// notes to read.
bool referenceMelodyBlock(const Document& doc, const char* part, const RefKey* spell, const MelodyRange& range,
                          Array<char>* out);

}  // namespace vx
