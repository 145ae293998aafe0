// Key guessing from pitch-class weights.
//
// guessKey correlates 12 pitch-class weights with the Krumhansl-Kessler key
// profiles of every major and minor key and keeps the best fit. Keys are
// positions on the line of fifths (0 = C major or A minor, positive sharps,
// negative flats), the form a key signature stores. Pure; the guesses over a
// whole song, section by section, live with the document (core/edit).
#pragma once

#include "core/base/Types.h"

namespace vx {

struct KeyGuess {
    i8 fifths;  // -6..5 as guessed; -7..7 once a caller chose an enharmonic twin
    u8 minor;   // 1 for a minor key
    u8 reserved[2];
    f32 score;  // the correlation reached, never below 0
};

// The key whose profile correlates best with `weights` (C first). Majors are
// tried before minors and lower tonics first; a later key must beat the best by
// more than 1e-9, so ties keep the earlier one. Weights without variance
// correlate 0 with every key, giving C major with score 0.
KeyGuess guessKey(const f64 weights[12]);

}  // namespace vx
