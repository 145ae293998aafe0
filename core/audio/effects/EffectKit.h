// The kit the built-in effects share: the low-frequency oscillator with
// tempo sync, parameter clamping against the processor catalogue, and the one
// way an effect object and its delay memory are freed.
//
// An effect is one zero-filled block from its `Allocator` (alignment 8) that
// begins with the `ProcessorNode` head, then the allocator it was made with,
// the sample rate (f32) and its parameters (f32, catalogue order, always held
// clamped), then its own state. Delay memory, where an effect has any, is one
// further block (alignment 16) whose length in samples is kept beside it.
#pragma once

#include "core/audio/ProcessorNode.h"
#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

// Low-frequency oscillator: phase in cycles [0, 1), a sample-and-hold random
// value in [-1, 1) renewed at each wrap, its seed and the transport grid
// counter it last locked to.
struct Lfo {
    f32 phase;
    f32 random;
    u32 seed;
    u32 gridCounter;

    // The phase increment per sample for one block. Unsynced (sync 0 or above
    // 9): rateHz / sampleRate. Synced: one cycle per kBeats[sync] beats at the
    // position's tempo (120 without one); while the transport plays, each new
    // grid step re-locks the phase to the song position.
    float begin(const SongPosition* position, float rateHz, u32 sync, float sampleRate);
    // Run once per frame after the frame is processed.
    void step(float increment);
    // The shape's value at the current phase; shapes as numbered by the
    // effects' "Shape" choices (0 "Sine" ... 5 "Random"); others read 0.
    float value(u32 shape) const;
};

// LFO shapes by number.
enum LfoShape : u32 {
    kLfoSine = 0,
    kLfoTriangle = 1,
    kLfoSawUp = 2,
    kLfoSawDown = 3,
    kLfoSquare = 4,
    kLfoRandom = 5,
};

// One LFO cycle in beats for the sync choices "Off", "4 Bars", "2 Bars",
// "1 Bar", "1/2", "1/4", "1/8", "1/16", "1/8T", "1/16T" (bars are four beats
// whatever the meter; "Off" is 0).
inline constexpr double kBeats[10] = {0, 16, 8, 4, 2, 1, 0.5, 0.25, 1.0 / 3.0, 1.0 / 6.0};

// For each of `count` parameters of processor `type`: src[i] when finite,
// else the catalogue default; clamped to its range; a parameter with choices
// rounded to the nearest choice (floor(x + 0.5)).
void clampParams(f32* dst, const f32* src, u32 type, u32 count);
// The same without rounding, and a null `src` gives every default (for effects
// whose parameters have no choices).
void clampInto(f32* dst, const f32* src, u32 type, u32 count);

// The common set-parameter: replace one (an index of `count` or more is
// ignored) and clamp the whole set back. `T` keeps its parameters in a member
// `params`. Effects whose derived values depend on a parameter recompute them
// after this.
template <typename T, u32 type, u32 count>
void setParamOf(void* self, u32 index, f32 value) {
    if (index >= count) return;
    T* effect = static_cast<T*>(self);
    f32 values[count];
    for (u32 i = 0; i < count; ++i) values[i] = effect->params[i];
    values[index] = value;
    clampParams(effect->params, values, type, count);
}

// Frees an effect object through its allocator with its size.
template <typename T>
void freeOf(void* self) {
    T* effect = static_cast<T*>(self);
    freeBytes(effect->alloc, effect, sizeof(T));
}

// Frees the delay memory (`memory`, `memoryLength` samples) when present, then
// the object.
template <typename T>
void freeWithMemory(void* self) {
    T* effect = static_cast<T*>(self);
    freeBytes(effect->alloc, effect->memory, u64(effect->memoryLength) * sizeof(f32));
    freeOf<T>(self);
}

}  // namespace vx
