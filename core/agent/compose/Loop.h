// Loops and turnarounds: making a whole song wrap from its end to its start
// seamlessly (the Smart band's intros and endings off, the last bar's chord
// turned to lead back into bar 1's with the written parts there revoiced onto
// it, notes ringing past the end ended there, the loop set to the song), and
// the small chord predicates that decide whether a chord already leads back.
//
// The loop is set as an undoable step inside the calling tool's transaction,
// so a failed call or an undo puts the old loop back. One call at a time.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;

namespace compose {

struct Ctx;

// Both names read and the second's root lies 1, 2, 4, 5, 7 or 11 semitones
// above the first's.
bool chordLeadsTo(const char* first, const char* second);
// Both read with the same root and the same chord tones (the bass ignored).
bool sameChord(const char* a, const char* b);
// The text's degrees resolved in the song's key when it holds any, else the
// text itself; false unless the result reads as a chord name.
bool chordNameFor(const Document& doc, const char* text, char out[64]);
// Sets the last bar's chord (revoicing the written parts there); the old and
// new names go to `oldName` and `newName` (`size` bytes each).
bool setLastChord(Ctx& ctx, const char* text, char* oldName, char* newName, u32 size);
// Makes the song loop; writes the answer object "loop".
bool makeLoopable(Ctx& ctx, const char* turnaround);

}  // namespace compose
}  // namespace vx
