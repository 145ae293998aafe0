// The costliest of Approx.h's functions over whole arrays, two values at a
// time in the processor's paired double lanes: each answer is the very value
// (bit for bit) the one-at-a-time function gives, from the same operations in
// the same order, so a loop may switch to these without changing a sample.
// An input outside the paired path's reach (a NaN, a subnormal, a sine's
// argument beyond 2^31 turns) is handed to the one-at-a-time function.
#pragma once

#include "core/base/Types.h"

namespace vx {

// out[i] = plainExp(x[i]) for i < n (out may be x).
void plainExpMany(const f64* x, f64* out, u32 n);
// out[i] = plainLog(x[i]).
void plainLogMany(const f64* x, f64* out, u32 n);
// out[i] = plainSine(x[i]).
void plainSineMany(const f64* x, f64* out, u32 n);
// out[i] = plainTan(x[i]) (the double form: sine over cosine).
void plainTanMany(const f64* x, f64* out, u32 n);

}  // namespace vx
