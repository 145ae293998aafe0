// The drum synth's recipes, kept as one table (`kDrumRecipes`): for each of
// the 27 recipes its high-pass corner, its acoustic and machine lengths and
// the formulas that compute one sample of a voice, acoustic and, where the
// recipe has them, "808 Kit" and "909 Kit" variants. A recipe is a small
// formula of sine oscillators, a six-oscillator square "metal" bank, white
// noise, exponential envelopes, a one-pole memory and the voice's high-pass.
//
// Only the drum synth (DrumSynth.cpp) includes this; the voice record lives
// here because every formula reads and steps it. Audio thread only; nothing
// here allocates.
#pragma once

#include "core/audio/dsp/Biquad.h"
#include "core/base/Types.h"

namespace vx {

// One sounding hit.
struct DrumVoice {
    u8 active;     // 0 free
    u8 recipe;     // 0-26, the technique's recipe
    u8 channel;    // 0-15
    u8 lane;       // 0-15, whose mix the hit plays with
    u8 group;      // the element's choke group, 0 none
    u8 releasing;  // set by a choke or all-notes-off
    u8 element;    // drum element id, for the element outputs
    u8 machine;    // machine mode it plays with; 0 when the recipe has no variant there
    f32 time;          // seconds since the hit; starts at minus the start delay
    f32 gain;          // velocity gain
    f32 pitch;         // Hz: element base frequency (1 without one) times the lane's pitch ratio
    f32 decayScale;    // the lane's decay ratio
    f32 releaseStart;  // time at which releasing began
    f32 length;        // seconds after which the voice ends, start delay included
    f32 phases[6];     // oscillator phases in cycles, shared by the recipes' partials
    f32 state;         // the recipe's one filter or noise memory
    f32 openness;      // hi-hat openness captured at the start (closed hat only)
    f32 gainL, gainR;  // smoothed output gains
    f32 mixL, mixR;    // the hit's own pan gains (its track's, on a shared channel), else 1
    Biquad highPass;
    u32 seed;    // noise generator state
    u32 serial;  // the voice counter at its start, for oldest-first stealing
};

// What a formula reads besides the voice: the voice time t (seconds, ≥ 0), the
// fresh noise draw n in [−1, 1) and the inverse sample rate.
struct DrumSample {
    f32 t;
    f32 n;
    f32 invRate;
};

// One sample of a voice, before the common output scale.
using DrumFormula = float (*)(DrumVoice& voice, const DrumSample& in);

struct DrumRecipe {
    const char* name;
    f32 highPassHz;
    f32 lengthSeconds;            // acoustic, before the decay scale
    f32 machineSeconds[3];        // by machine mode: [0] always 0, [1] "808 Kit", [2] "909 Kit"; 0 none
    DrumFormula formula[3];       // by machine mode; null where machineSeconds is 0
};

constexpr u32 kDrumRecipeCount = 27;
extern const DrumRecipe kDrumRecipes[kDrumRecipeCount];

// The closed hat, whose decay and length follow the pedal's openness (the
// recipes the chokes name are the model's kDrumKindOpenHiHat,
// kDrumKindRingingCymbal and kDrumKindChoke).
constexpr u8 kRecipeClosedHat = 5;

// The square-wave frequencies of the metal bank in Hz (a classic six-square
// cymbal bank: inharmonic ratios so the squares never lock into a pitch).
extern const f32 kMetal[6];

}  // namespace vx
