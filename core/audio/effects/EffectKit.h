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

// Zeroes `count` bytes.
void zeroBytes(void* pointer, u64 count);

// The sample rate an effect works at: a rate of 1000 or less (or not a
// number) is taken as 48000, so no design divides by nothing.
inline f32 effectRate(double rate) { return rate > 1000.0 && rate < 1e7 ? f32(rate) : 48000.0f; }

// A filter corner kept below the Nyquist frequency (at most 0.45 of the rate),
// so a design meant for 44.1 kHz stays stable at a low rate.
inline double belowNyquist(double hz, f32 rate) { return hz < 0.45 * double(rate) ? hz : 0.45 * double(rate); }

// Allocates and zeroes an effect object of type `T` (which begins with the
// common fields `head`, `alloc`, `rate` and `params`), clamps `params` (null:
// every default) into it and fills the head's self, type and the four
// mandatory operations. Null when memory ran out.
template <typename T>
T* makeEffect(Allocator* alloc, double rate, u32 type, const f32* params,
              void (*process)(void*, f32* const*, u32, u32), void (*setParam)(void*, u32, f32),
              void (*reset)(void*), void (*destroy)(void*)) {
    alloc = orDefault(alloc);
    T* effect = static_cast<T*>(allocBytes(alloc, sizeof(T), 8));
    if (!effect) return nullptr;
    zeroBytes(effect, sizeof(T));
    effect->alloc = alloc;
    effect->rate = effectRate(rate);
    clampParams(effect->params, params, type, u32(sizeof(effect->params) / sizeof(f32)));
    effect->head.self = effect;
    effect->head.type = type;
    effect->head.process = process;
    effect->head.setParam = setParam;
    effect->head.reset = reset;
    effect->head.destroy = destroy;
    return effect;
}

// Takes `length` zeroed samples of delay memory (alignment 16) for `effect`,
// which keeps them in `memory` and `memoryLength`; false (and the object
// freed) when memory ran out.
template <typename T>
bool takeMemory(T* effect, u32 length) {
    effect->memory = static_cast<f32*>(allocBytes(effect->alloc, u64(length) * sizeof(f32), 16));
    if (!effect->memory) {
        freeBytes(effect->alloc, effect, sizeof(T));
        return false;
    }
    effect->memoryLength = length;
    zeroBytes(effect->memory, u64(length) * sizeof(f32));
    return true;
}

// Sets |x| < 1e-20 to 0 (the end-of-block guard on one-pole and feedback
// states).
inline void flushTiny(f32& x) {
    if (x > -1e-20f && x < 1e-20f) x = 0;
}

// The bits of a float: a step whose inputs repeat the previous step's bit for
// bit may reuse its answer (== would take -0 for 0 and never match a NaN).
inline u32 bitsOf(f32 x) { return __builtin_bit_cast(u32, x); }

// Whether two channel buffers of `frames` samples share none, so they may be
// worked side by side (a channel given twice is worked twice, in turn).
inline bool apart(const f32* a, const f32* b, u32 frames) { return a + frames <= b || b + frames <= a; }

// Whether a note on `trackId` (drum `element`, 255 off a drum track) keys an
// effect whose first two parameters are "Key" (a track id, 0 none) and
// "Notes" ("Every Note", "Kicks Only": only element 7, the kick).
inline bool keyedBy(const f32* params, u32 trackId, u8 element) {
    u32 key = u32(params[0]);
    if (key == 0 || key != trackId) return false;
    return params[1] < 0.5f || element == 7;
}

// The weight of a keyed note: 0.75 for a negative velocity (or none), else
// 0.75 + 0.25·min(velocity, 1).
inline float triggerWeight(f32 velocity) {
    if (!(velocity >= 0)) return 0.75f;
    return 0.75f + 0.25f * (velocity < 1 ? velocity : 1.0f);
}

// The same with `clampInto` (no rounding), for effects whose parameters have
// no choices.
template <typename T, u32 type, u32 count>
void setParamInto(void* self, u32 index, f32 value) {
    if (index >= count) return;
    T* effect = static_cast<T*>(self);
    f32 values[count];
    for (u32 i = 0; i < count; ++i) values[i] = effect->params[i];
    values[index] = value;
    clampInto(effect->params, values, type, count);
}

// The silence skip of the long tails: true when this block (`left`, `right`
// of `frames`) is all exact zeros and `*silent` had already counted `limit`
// silent frames before it, so the effect leaves it untouched. A silent block
// adds its frames to the count (held at the limit); any sound resets it.
bool skipSilence(const f32* left, const f32* right, u32 frames, u32* silent, u32 limit);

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
