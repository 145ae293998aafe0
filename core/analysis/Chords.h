// Chords of a recording from pitch activations (88 keys a frame in the
// transcription model's frame clock, basicPitchFrameTime): the model's note
// activations, or without the model spectralActivations, a substitute made
// from the spectrum. Between each pair of consecutive beat times a chroma and
// a bass profile are scored against 9 chord qualities on 12 roots and "no
// chord"; a Viterbi pass with a cost for changing chooses the sequence, and
// equal neighbours merge into heard chords.
//
// Pure functions of their input; the working memory comes from the allocator
// given and the results are appended to the caller's arrays.
#pragma once

#include <atomic>

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct HeardChord {
    f64 start;      // seconds, the beat time where it starts
    f64 end;        // seconds, the beat time where the next one starts
    u32 root;       // pitch class, C = 0; 0 for no chord
    u32 intervals;  // bit i: the interval of i semitones above the root; 0 for no chord
    u32 bass;       // pitch class of the bass
    f32 confidence;  // 0-1
};

struct HearChordsOptions {
    f32 switchCost;  // score lost by changing chord between two spans
    f32 quiet;       // mean activation a frame below which a span is no chord
    f32 bassWeight;  // weight of the bass profile in a chord's score
};

struct ChordQuality {
    u32 intervals;
    f32 templateWeights[12];  // by semitones above the root
    f32 bias;
};

constexpr u32 kQualityCount = 9;
extern const ChordQuality kQualities[kQualityCount];
constexpr u32 kNoChord = kQualityCount * 12;  // the state after the 108 chord states

// Chords over `spans` spans of beat times (times holds spans + 1 entries),
// appended to `out` after emptying it. Does nothing more when there are no
// spans or no frames.
void chordsFromActivations(const float* activations, u32 frames, const double* times, u32 spans,
                           const HearChordsOptions& options, Allocator* alloc, Array<HeardChord>* out);

// The share of the spans (as for chordsFromActivations) in which some key
// from C2 up sounds through at least half the span: what of a recording holds
// a tone at all, which chords need. 0 without spans or frames.
float tonalShare(const float* activations, u32 frames, const double* times, u32 spans);

// Pitch activations from the spectrum of mono samples at 22,050 Hz: the energy
// within a quarter tone of each key, spectral peaks kept, the strongest
// overtones taken off, each frame weighted by its loudness. `out` is emptied
// and filled with 88 · *frames values. False only when the FFT cannot be set
// up. A raised stop (looked at every 256 frames) leaves the frames not yet
// analysed silent and still answers true. Progress runs from 600 to 900.
bool spectralActivations(Allocator* alloc, const float* mono, u64 count, Array<f32>* out, u32* frames,
                         const std::atomic<u32>* stop, std::atomic<u32>* progress);

}  // namespace vx
