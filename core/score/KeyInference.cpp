#include "core/score/KeyInference.h"

#include <cmath>

namespace vx {

namespace {

// Krumhansl and Kessler's probe-tone ratings, by semitones above the tonic.
const f64 kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const f64 kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Pearson correlation of the weights with the profile turned so that its first
// value sits at `tonic`; 0 when either side is flat.
f64 correlation(const f64 weights[12], const f64 profile[12], int tonic) {
    f64 meanW = 0;
    f64 meanP = 0;
    for (int i = 0; i < 12; ++i) {
        meanW += weights[i];
        meanP += profile[i];
    }
    meanW /= 12;
    meanP /= 12;
    f64 cross = 0;
    f64 varW = 0;
    f64 varP = 0;
    for (int i = 0; i < 12; ++i) {
        f64 w = weights[i] - meanW;
        f64 p = profile[(i - tonic + 12) % 12] - meanP;
        cross += w * p;
        varW += w * w;
        varP += p * p;
    }
    if (varW <= 0 || varP <= 0) return 0;
    f64 r = cross / std::sqrt(varW * varP);
    return std::isfinite(r) ? r : 0;
}

}  // namespace

KeyGuess guessKey(const f64 weights[12]) {
    f64 best = -2;
    int bestTonic = 0;
    int bestMinor = 0;
    for (int minor = 0; minor < 2; ++minor) {
        for (int tonic = 0; tonic < 12; ++tonic) {
            f64 r = correlation(weights, minor ? kMinorProfile : kMajorProfile, tonic);
            if (r > best + 1e-9) {
                best = r;
                bestTonic = tonic;
                bestMinor = minor;
            }
        }
    }
    // A major tonic t has 7t mod 12 sharps, read as -6..5; a minor key shares
    // the signature of the major three semitones above it.
    int fifths = (7 * bestTonic) % 12;
    if (fifths >= 6) fifths -= 12;
    if (bestMinor) {
        fifths -= 3;
        if (fifths < -6) fifths += 12;
    }
    KeyGuess guess = {};
    guess.fifths = i8(fifths);
    guess.minor = u8(bestMinor);
    guess.score = best > 0 ? f32(best) : 0.0f;
    return guess;
}

}  // namespace vx
