// Transposition: notes moved by semitones with everything that hangs on their
// pitch kept in step.
//
// Fretted notes move along their strings and are re-fretted when they leave
// the neck (or always, when asked); grace notes follow their main note; chord
// symbols are renamed and spelled for the key they sit in, their diagrams moved
// or dropped; key signatures follow a whole-song transposition. Each entry
// point is one undo step labelled "Transpose" (read when the step opens).
//
// transposedKey and transposeChordName are pure and used on their own by the
// assistant's tools. One thread at a time, together with the Document.
#pragma once

#include "core/base/Handle.h"
#include "core/base/Types.h"

namespace vx {

struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

// How fretted notes follow a shift; any other value acts as kTransposeKeepStrings.
enum TransposeFrets : u32 {
    kTransposeKeepStrings = 0,  // re-fret only notes that leave the neck
    kTransposeRefretAll = 1,    // re-fret every fretted note of an affected chord
};

// Cleared at the start of every call.
struct TransposeReport {
    u32 notesMoved;     // notes moved
    u32 notesRestrung;  // notes that ended on another string after re-fretting
    u32 notesOffNeck;   // notes left off the neck because no fingering was found
    u32 chordsChanged;  // chord symbols rewritten
    u32 keysMoved;      // key signatures moved
};

// The key (line of fifths) a transposition by `semitones` leads to: unchanged
// for whole octaves, else -5 to 5, or +-6 (the nearer to `key`) for the tritone
// class.
int transposedKey(int key, int semitones);

// The chord symbol `name` moved by `semitones`, spelled for the key `key` turns
// into; roots stay between F♭ and B♯. Writes a zero-terminated text to `out`.
// False for a null name, size 0, an unreadable root or a result that does not
// fit (the output is then not to be used).
bool transposeChordName(const char* name, int semitones, int key, char* out, u32 size);

// Every note of every non-drum track, every chord symbol and every key
// signature. kEditDone (also with nothing to do), kEditRejected when a note
// would leave MIDI's 0 to 127 (nothing changes then). `report` may be null.
EditResult transposeSong(Editor& editor, int semitones, TransposeFrets frets, TransposeReport* report);

// The given notes and the chord symbols of their clips within the time the
// notes cover; key signatures stay. Results as transposeSong.
EditResult transposeNotes(Editor& editor, const Handle* handles, u32 count, int semitones, TransposeFrets frets,
                          TransposeReport* report);

// Each given note by its own shift; chord symbols and key signatures stay.
// Results as transposeSong, and kEditBadArgument (nothing changes) when a note
// is listed more than once.
EditResult transposeEach(Editor& editor, const Handle* handles, const int* shifts, u32 count, TransposeFrets frets,
                         TransposeReport* report);

}  // namespace vx
