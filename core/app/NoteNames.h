// Note names and character cuts.
//
// Note names spell a letter with accidentals in the person's naming convention:
// English letters, German with H, French solfège or solfège. The convention is
// set from the preferences (setPreferences hands it over); 0 follows the
// language the embedding application sets. Positions on the line of fifths
// (0 = C, 1 = G, -1 = F, ...) are the common currency: spellingOfFifths turns
// one into a letter and accidentals, chordRootFifths reads one from a chord
// symbol's root.
//
// utf8Prefix measures the first n user-perceived characters of a UTF-8 text,
// so names and labels are shortened without splitting an accented letter, an
// emoji sequence or a flag.
//
// The convention and language are process-wide and unlocked: they are set
// from the application's main thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

enum NoteNameConvention : u32 {
    kNoteNamesFollowLanguage = 0,
    kNoteNamesEnglish = 1,
    kNoteNamesGerman = 2,
    kNoteNamesFrenchSolfege = 3,
    kNoteNamesSolfege = 4,
};

// Stores the convention (above 4 becomes 0) and the flag that comes with it.
void setNoteNamesPreference(u32 convention, bool follow);
u32 noteNamesPreference();
bool noteNamesFollow();

// The embedding application's hook: the language of its locale (a code such
// as "de" or "pt_BR", at most 15 characters kept); null or empty means English.
void setNoteNamesLanguage(const char* language);
const char* noteNamesLanguage();

// The convention (1-4) of a language: its first subtag (before "-" or "_"),
// compared without case. Null gives English.
u32 noteNamesOfLanguage(const char* language);

// Writes the name of `letter` (0-6 = C..B, taken modulo 7) with `accidentals`
// (sharps positive, flats negative, clamped to -2..2) in `convention` (1-4;
// anything else: the language's) into `out`, zero-terminated and cut at a
// character boundary when it does not fit. Returns the bytes written, at most
// capacity - 1; a capacity of 0 writes nothing.
u32 spellNoteNameIn(u32 convention, int letter, int accidentals, char* out, u32 capacity);
// The same in the person's convention.
u32 spellNoteName(int letter, int accidentals, char* out, u32 capacity);

// The byte length of the longest prefix of `text` (its first `length` bytes)
// that holds at most `count` characters and fits in `maxBytes`, a character
// keeping its combining marks, variation selectors, joiner sequences,
// skin-tone modifiers, tags and flag pairs. `cut`, when given, tells whether
// anything of the `length` bytes was left out.
u32 utf8Prefix(const char* text, u32 length, u32 count, u32 maxBytes, bool* cut);

// The letter (C = 0 .. B = 6) and the sharps (positive) or flats (negative) of
// a position on the line of fifths. Never fails.
void spellingOfFifths(int fifths, int* letter, int* accidentals);

// The line-of-fifths position of a chord symbol's root: a letter A-G followed
// by any run of "#", "♯" (sharps) and "b", "♭" (flats). False for a null text
// or one that does not start with A-G.
bool chordRootFifths(const char* chord, int* fifths);

}  // namespace vx
