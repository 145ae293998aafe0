// Stretcher: plays stereo audio at another speed or transposition without its
// pitch or length following, for the audio-clip player and recordings.
//
// A short-time Fourier phase vocoder over our own `Fft`: every `interval`
// output frames it analyses the last `block` input frames (Hann window,
// zero-padded to a power of two, both channels packed into one complex
// transform), measures each bin's true frequency from a second analysis one
// interval earlier in the input, advances each output bin's phase by that
// frequency over one interval (times the transposition's frequency
// multiplier, bins remapped), and overlap-adds the result. Computation is
// split: a frame started at one interval boundary is computed a stage at a
// time while the next interval's frames are output and added at the next
// boundary, which is why the output latency includes one interval.
// Any number of input frames goes in and any number of output frames comes
// out of one `stretcherProcess` call; their ratio is the time-stretch factor.
//
// Numbers at a sample rate r: block (int)(0.12 r), interval (int)(0.03 r),
// input latency block/2, output latency block - block/2 + interval, seek
// length block + interval.
//
// Memory: everything is taken by `createStretcher` from the allocator (null
// means defaultAllocator()), which ends with a warm-up run on silence and a
// reset; `destroyStretcher` gives it all back. Threads: created and destroyed
// on the control thread; every other call belongs to one (audio) thread at a
// time and never allocates, frees or locks. Deterministic: the same calls
// give the same bits.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct Stretcher;

// Null for a sample rate that is not a finite number from 1,000 to 768,000
// Hz, or when memory is exhausted.
Stretcher* createStretcher(double rate, Allocator* alloc = nullptr);
// Null is ignored.
void destroyStretcher(Stretcher* s);

// Primes the stretcher with `frames` input frames ending at the new position,
// for a playback rate (input frames per output frame); the output that
// follows continues from there after the latencies.
void stretcherSeek(Stretcher* s, const float* left, const float* right, int frames, double rate);
// Resets, then consumes `frames` input frames so that the next output begins
// exactly at the start of that input; the playback rate is inferred from
// `frames` (see `stretcherStartLength`).
void stretcherStart(Stretcher* s, const float* left, const float* right, int frames);
// Consumes inFrames input frames and writes outFrames output frames per side.
// Null inputs read as silence; negative counts count as 0.
void stretcherProcess(Stretcher* s, const float* inLeft, const float* inRight, int inFrames, float* outLeft,
                      float* outRight, int outFrames);

// Input frames `stretcherStart` wants for a playback rate: the input latency
// plus the output latency times the rate, in single precision, truncated.
// Rates are taken within 0.01 to 100 (NaN as 1).
int stretcherStartLength(const Stretcher* s, double rate);
// Input frames `stretcherSeek` wants: block plus interval.
int stretcherSeekLength(const Stretcher* s);
int stretcherInputLatency(const Stretcher* s);
int stretcherOutputLatency(const Stretcher* s);
int stretcherBlock(const Stretcher* s);
int stretcherInterval(const Stretcher* s);

// Sets the transposition in semitones (within -60 to 60; NaN as 0) when it
// differs from the last value set; the frequency multiplier becomes
// 2^(semitones/12).
void stretcherSetTranspose(Stretcher* s, double semitones);
// The multiplier in use (1 until a transposition is set).
float stretcherFrequencyMultiplier(const Stretcher* s);

// Clears all signal state (input history, output, phases); the settings stay.
void stretcherReset(Stretcher* s);

}  // namespace vx
