// Chord names: the one place where chord symbols are read and written.
//
// parseChordName turns a chord symbol (typed by a person, written by the
// assistant, read from an imported file or stored on a chord entity) into a
// root, a bass and a set of intervals; chordNameOfClasses, chordName and
// chordNameOfNotes go the other way and name a set of pitches, spelled for a
// key. Everything else that looks at chord symbols goes through these
// functions, so a symbol means the same thing everywhere.
//
// Pitch classes run 0 to 11 with C = 0. An interval set is a 12-bit mask
// relative to the root (bit i: the note i semitones above the root; bit 0 is
// the root itself); a pitch-class set is a 12-bit mask of absolute classes
// (bit 0 = C). A key for naming is a position on the line of fifths
// ("fifths": positive for sharp keys, negative for flat keys, 0 = C major).
//
// A chord symbol is UTF-8: a root letter A-G, an optional accidental ("♯",
// "♭", or "#", "b" on input), a quality suffix, then optionally "/" and a bass
// note. Nothing here allocates; everything but chordNameOfNotes is pure.
// Failures are quiet: false, 0 or an empty name. Every naming function empties
// its buffer first (when size is not 0) and leaves it empty when it fails.
#pragma once

#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct Document;

// Reads a chord symbol. On success gives the root pitch class, the bass pitch
// class (the root when the symbol names no other bass) and the interval set;
// false for a null or unreadable text, leaving the outputs alone. Any output
// may be null.
bool parseChordName(const char* text, int* root, int* bass, u16* intervals);

// The absolute pitch classes of a chord symbol, bass included; 0 when the text
// is not a chord symbol.
u16 chordClassesOfName(const char* text);

// The chord's notes as ascending semitones counted from C of one octave, for a
// keyboard voicing: a bass other than the root first (0-11) with the root moved
// up an octave when it lies below the bass, then root plus each interval in
// ascending order. Writes at most `capacity` values and returns how many; 0
// when the text is not a chord symbol.
u32 chordKeysOfName(const char* text, int* keys, u32 capacity);

// The name of a pitch class (taken modulo 12) as a chord root or bass in a key:
// sharps from 3 sharps up, flats from 2 flats down, else C♯ E♭ F♯ A♭ B♭.
const char* chordRootName(int pitchClass, int fifths);

// The chord symbol of a pitch-class set above a bass (taken modulo 12), spelled
// for `fifths`. Returns the length written; 0 when no quality fits or the name
// does not fit in `size` bytes.
u32 chordNameOfClasses(u16 classes, int bass, int fifths, char* out, u32 size);

// The chord symbol of MIDI pitches (negative entries ignored). `bass` is a MIDI
// pitch, or negative to take the lowest pitch of the list.
u32 chordName(const int* pitches, u32 count, int bass, int fifths, char* out, u32 size);

// The chord symbol the given notes of a song make, with their lowest pitch as
// the bass. Handles that are stale or not notes, dead notes and notes of drum
// tracks are skipped; at most 64 pitches are taken.
u32 chordNameOfNotes(const Document& doc, const Handle* notes, u32 count, int fifths, char* out, u32 size);

// A fingering in standard guitar tuning for a symbol of one of the seven
// simplest qualities (major, minor, 7, m7, maj7, sus2, sus4) without a separate
// bass. `frets[0]` is the first (highest) string, -1 a string not played;
// `baseFret` is the fret a diagram starts at. False, leaving the outputs alone,
// for any other symbol.
bool commonGuitarShape(const char* text, int frets[6], int* baseFret);

}  // namespace vx
