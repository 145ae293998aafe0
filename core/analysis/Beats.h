// Beat tracking: the beats of a recording from an onset-strength curve at 100
// frames a second (24 log-spaced bands of a 1,024-point spectrum), a tempo
// estimated every second from the curve's autocorrelation over 6-second blocks
// with a preference for tempos near 120 beats a minute, smoothed over the
// blocks by a Viterbi pass, then a dynamic-programming search for the beat
// sequence that fits both the onsets and that tempo, downbeats for a given
// number of beats a bar, and the tempo as the median beat interval.
//
// Time and memory grow linearly with the recording. Every working array and
// the FFT come from the allocator given; the track's own arrays are the
// caller's (BeatTrack::destroy frees them). Safe on several threads at once
// with different tracks.
#pragma once

#include "core/analysis/RefPlayer.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;

// Fills `track` (emptied first, bpm 0) from interleaved samples. Beats a bar 0
// means 4. True when at least two beats were found; false at once for null
// samples, no channels, a rate under 8,000 Hz or under four seconds of sound.
bool findBeats(Allocator* alloc, const float* samples, u64 frames, unsigned channels, double rate,
               unsigned beatsPerBar, BeatTrack* track);

}  // namespace vx
