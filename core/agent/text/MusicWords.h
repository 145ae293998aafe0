// The words of the assistant's texts that stand for musical values: pitch
// names ("Bb2", "C#4") spelled for a key, key names ("F#m"), note lengths ("q.",
// "e/3", "h+e", ":300"), bends ("b(full)", "b(0:0 300:200)"), the marks written
// after a note ("pm", "ah12") and the check of a chord chart.
//
// Every reader and writer of the assistant uses these, so that what is written
// reads back to the same value. Pitches are MIDI numbers with C4 = 60; lengths
// are ticks at 960 a quarter note. Parsers answer -1 or false; only
// parseBendText and chordChartProblem word a refusal. Nothing here keeps state;
// chordChartProblem borrows a scratch array from the default allocator.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/model/EntityRecord.h"

namespace vx {

struct Document;

// --- Pitches and keys ------------------------------------------------------------

// Sharp spelling with octave into 8 bytes ("C#4"); "?" outside 0-127.
void pitchName(int note, char out[8]);
// Spelling for a key signature of `fifths` (-7 to 7): C major reads C C# D Eb E
// F F# G Ab A Bb B, A minor C C# D D# E F F# G G# A Bb B; "?" outside 0-127.
void pitchNameInKey(int note, int fifths, bool minor, char out[8]);
// pitchNameInKey as kivo-text reads it back: a double sharp (F##5 in F# major)
// is written with the plain sharp spelling (G5), since a "#" after a pitch
// starts a note number there.
void pitchWordInKey(int note, int fifths, bool minor, char out[8]);
// force 0: spelled for the key in force at the tick's bar (sharps where the
// song has none); force > 0 always sharps, force < 0 always flats.
void pitchNameAt(const Document& doc, i64 tick, int note, int force, char out[8]);
// "F#m", "Bb" into `out`; fifths outside -7..7 count as 0. Gives the length
// written (0, writing nothing, for size 0).
int agentKeyName(int fifths, bool minor, char* out, u32 size);
// "Bb2" is 46, "c4" 60, "B#3" 60, "C-1" 0; -1 for anything else or a pitch
// outside 0-127.
int parsePitch(const char* text);
// Reads "F#m", "Bb", "c minor", "E♭ major": fifths from -7 to 7 and the mode.
bool parseKeyName(const char* text, int* fifths, bool* minor);
// strcmp with ASCII letters folded to lower case.
int caseCompare(const char* a, const char* b);

// --- Lengths -------------------------------------------------------------------------

// The longest note length any text may give: 64 whole notes.
constexpr i64 kMaxTextLength = 61440;

// "q", "q.", "q/3", else ":<ticks>", into 16 bytes.
void durationText(i64 ticks, char out[16]);
// A symbol when there is one, else pieces joined by "+" ("q+s", at most 4), else
// ":<ticks>"; 0 writes nothing.
void lengthText(i64 ticks, Array<char>& out);
// "q" 960, "q." 1440, "q/3" and "q3" 640, "q./3" 960, ":300" 300 (1 to 61440);
// -1 for anything else.
i64 parseDuration(const char* text);
// Durations joined by "+"; -1 when a piece fails or the sum passes 61440.
i64 parseLength(const char* text);

// --- Bends ---------------------------------------------------------------------------

// "b(full)", "br(half)", "pb(-50)" for the four common shapes, else
// "b(0:0 300:200 1000:200)".
void bendText(const Bend& bend, Array<char>& out);
// The inverse; false with a sentence in `error` (null or size 0: none).
bool parseBendText(const char* text, Bend* out, char* error, u32 size);

// --- Marks -------------------------------------------------------------------------------

struct MarkWord {
    const char* word;
    u32 bit;
};
// The mark words in the order in which they are written.
constexpr u32 kMarkCount = 23;
extern const MarkWord kMarks[kMarkCount];
// Marks that carry a harmonic's number in bits 26-30 (0 there meaning 12).
constexpr u32 kMarkArtificialHarmonic = 0x800000;
constexpr u32 kMarkTappedHarmonic = 0x1000000;
constexpr u32 kMarkHarmonicShift = 26;
constexpr u32 kMarkHarmonicMask = 0x7C000000;
// A dead note ("x"), which the mark lists of the ops also take.
constexpr u32 kMarkDead = 0x80;

// The bit of a mark word ("↓" reads as "pd", "↑" as "pu", "ho" as "h", "po" as
// "p"); 0 for an unknown word.
u32 markFlag(const char* word);
// The words of the set bits separated by spaces, then "ah<n>" and "th<n>".
void marksText(u32 flags, Array<char>& out);

// --- Chord charts --------------------------------------------------------------------------

// True, with a sentence in `message`, when the chart has no bar or a name that
// is not a chord; false, leaving `message` alone, when it reads.
bool chordChartProblem(const char* text, char* message, u32 size);

}  // namespace vx
