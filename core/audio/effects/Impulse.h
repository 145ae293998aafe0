// The impulse-response processor, type 21: its input convolved with a
// recorded room or cabinet from the song's impulse library, or, when only the
// response's reference is known and its samples are missing, with a built-in
// cabinet standing in for it.
//
// The response is resampled to the processor's rate, cut to 2 s plus one
// sample, scaled to unit energy and run through two zero-latency convolvers
// (one per channel), then an optional low and high cut on the wet signal, a
// wet/dry mix and an output level. No latency. The response is fixed for the
// processor's life; without one the processor passes its input untouched.
//
// Creation (resampling, the convolvers' transforms) and destruction on the
// control side; process, setParam and reset on the audio thread, where
// nothing allocates.
#pragma once

#include "core/audio/ProcessorNode.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct ImpulseSource;

inline constexpr u32 kImpulseParams = 5;

// `params` (5 values) may be null for the catalogue's defaults; `source` may
// be null (nothing to play). Null only when the block cannot be taken.
ProcessorNode* createImpulse(Allocator* alloc, double rate, const f32* params, const ImpulseSource* source);
// Whether the processor holds a response (both convolvers loaded).
bool impulseReady(const ProcessorNode* node);
// The response's length in samples at the processor's rate (0 when not ready).
u32 impulseLength(const ProcessorNode* node);

}  // namespace vx
