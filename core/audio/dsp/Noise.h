// The noise source of the built-in instruments: the 32-bit linear
// congruential step s = s·1664525 + 1013904223 (the constants of Numerical
// Recipes' quick generator, full period modulo 2^32), read as a uniform value
// in [-1, 1) from its top 24 bits. Each caller keeps its own state with a
// fixed seed, so the same notes give the same bits on every run and machine.
#pragma once

#include "core/base/Types.h"

namespace vx {

// Steps `state` once and answers the new state.
inline u32 noiseNext(u32* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state;
}

// Steps `state` once and answers (state >> 8)·2^-23 − 1.
inline float noiseStep(u32* state) { return float(noiseNext(state) >> 8) * (1.0f / 8388608.0f) - 1.0f; }

}  // namespace vx
