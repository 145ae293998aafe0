// The plucked-string guitar and bass: the built-in instrument of slot 0, the
// sound of every fretted track that plays its default sound.
//
// A physical model: every sounding string is a fractional delay line of 8192
// samples with a loss filter in its loop (extended Karplus-Strong), excited
// by a shaped noise burst written into the line. Around that core it plays
// the way a guitarist does: strummed chords that sweep across the strings,
// double- and quad-tracked takes with human timing and tuning spread,
// 12-string courses, hammer-ons, pull-offs and slides that keep the string
// ringing, bends, vibrato, palm mutes, dead notes, harmonics, pick, slide and
// fret noise, and slap and pop on bass. Each of the 16 channels has a program
// (a General MIDI guitar or bass program picks its timbre), a body-and-pickup
// filter chain per take side, pan, width, volume and a soft clipper.
//
// Memory: `createGuitarSynth` takes everything at once from its Allocator
// (null means the default): the instrument, 64 delay lines, two scratch buses
// and two excitation buffers; `destroy` gives every block back with its size.
// Threads: made and destroyed on the control thread; every other operation is
// the audio thread's, through the `Instrument` table only, and allocates,
// frees and locks nothing.
#pragma once

#include "core/audio/Instrument.h"
#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

// The guitar's table; its object is the instrument itself. `block` is the
// most frames one render call handles. Null only when memory is exhausted.
Instrument* createGuitarSynth(Allocator* alloc, double rate, unsigned block);

// What one voice holds, read for tests and diagnostics while nothing renders.
struct GuitarVoiceView {
    bool active, released, sustained, course, fretNoise, strumPending, upstroke;
    u8 take, channel, key, track, string;
    u32 startDelayFrames, takeDelayFrames;
    f32 detuneCents;
    f32 allpass;          // dispersion all-pass coefficient, 0 for none
    f32 decaySeconds;     // T60 of the loop
    f32 brightness;       // loss-filter coefficient
    f32 delaySamples;     // current loop delay
    f32 glideStartPitch, glideSeconds;
    f32 outputGain, level, strumSpacingFrames;
    f32 slideNoiseLevel;
    f32 dampingTarget;
    f32 thumpHz;          // slap/pop thump resonator, 0 when not running
    f32 fretNoiseHz;      // resonance of a fret-noise voice
};

// Voice `index` (0-63) of a guitar made by `createGuitarSynth`; false for an
// index out of range.
bool guitarVoiceView(const Instrument* guitar, u32 index, GuitarVoiceView* out);

}  // namespace vx
