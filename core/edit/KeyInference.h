// The keys of a song, guessed from its notes and chord symbols.
//
// Every note adds its length to its pitch class, every chord symbol a half
// note to each of its classes; the song's totals and each section's (sections
// begin at section markers) are matched with guessKey. Where a key sits on
// the edge of the line of fifths (five or more sharps or flats) the spelling
// of the song's chord symbols decides between the key and its enharmonic twin,
// so a song written in C♭ is not read as B.
//
// Pure reads of the Document; only the output arrays are allocated.
#pragma once

#include "core/base/Array.h"
#include "core/score/KeyInference.h"

namespace vx {

struct Document;

// Fills `keys` and `minors` with one key (line of fifths) and one minor flag
// per bar for `bars` bars, section by section; `song` (may be null) gets the
// guess for the whole song. The arrays are emptied and filled with zeros (C
// major) first and stay so when the song gives nothing to go on: false for 0
// bars, a song without notes, fewer than 8 notes or 4 pitch classes, or a fit
// below 0.5.
bool inferKeysOf(const Document& doc, u32 bars, Array<i8>* keys, Array<u8>* minors, KeyGuess* song);
// The same without the song's guess.
bool inferKeys(const Document& doc, u32 bars, Array<i8>* keys, Array<u8>* minors);
// One key for the whole song; false, with `guess` zeroed, when there is nothing
// to guess from.
bool inferSongKey(const Document& doc, KeyGuess* guess);

}  // namespace vx
