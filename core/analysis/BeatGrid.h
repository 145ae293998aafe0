// Where the beats of a heard recording fall: from the tempo the person said,
// from beat tracking, or from the heard notes' starts. The result is a beat
// grid (beat times, possibly none, and a period for where it has none), which
// turns times into beat positions, gives the beat times that chords are fitted
// between and the bar phase (the beat at which bar 1 starts).
//
// Pure functions of their input; arrays come from the allocator of the arrays
// passed in.
#pragma once

#include "core/analysis/Chords.h"
#include "core/analysis/VoiceNotes.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Grid {
    Array<f64> times;    // beat times in seconds, ascending; may be empty
    f64 secondsPerBeat;  // the beat period where the grid has no times
};

enum BeatSource : u8 {
    kBeatSaid = 0,
    kBeatTracked = 1,
    kBeatFromNotes = 2,
};
// "said", "tracked", "from the notes".
const char* beatSourceName(BeatSource source);

// The beat position of time t, counted in beats from the first grid time.
double beatAt(const Grid& grid, double t);

// Seconds per beat fitted to the notes' start intervals: candidates from 0.3
// to 1.2 s, scored by how well the intervals fall on 0.5, 1, 2, 3 or 4 beats,
// weighed by a preference for tempos near 105 a minute that chooses between
// metrical levels; then refined within 4 % by how well the starts of notes up
// to a few seconds apart fall on its half beats.
double periodFromOnsets(const Array<HeardNote>& notes);

// Fills `grid` (its times emptied first) and the index of the first downbeat.
// A said tempo above 0 is used as it is; otherwise the stereo copy is beat
// tracked with `numerator` beats a bar, and the grid is kept only when it has
// at least 8 beats and 60 % of the notes start near one of its eighths; the
// period of a kept grid is then refined on those notes' starts.
BeatSource findBeatGrid(const float* stereo, u64 frames, double rate, unsigned numerator, double saidTempo,
                        const Array<HeardNote>& notes, Grid* grid, u32* firstDownbeat);

// The beat times that chords are fitted between, up to the first past `end`
// (at most 4,001), appended to `out` after emptying it.
void chordBeatTimes(const Grid& grid, double end, Array<f64>* out);

// The whole beat position at which bar 1 starts.
double barPhase(const Grid& grid, const Array<HeardNote>& notes, const Array<HeardChord>& chords, u32 firstDownbeat,
                unsigned numerator);

}  // namespace vx
