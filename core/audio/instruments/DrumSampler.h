// The drum sampler: the instrument of slot 5, which plays drum tracks whose
// source names a recorded drum kit (SampleKit.h). Each of the 16 channels has
// its own kit; every hit is one voice (256 in all) that reads the kit's
// regions for all mic positions at once, with velocity layers, round-robin
// variants, choke groups, flams, per-lane mixes and per-stem outputs. Elements
// a channel's kit lacks are played by a drum synth the sampler owns and
// renders alongside. Streamed region tails come through the kit's Streamer.
//
// Memory: the sampler takes everything at creation from its Allocator (null
// means the default): itself, the drum synth and its round-robin turn arrays;
// `destroy` gives every block back with its size and releases the shared kits.
// Threads: made and destroyed on the control thread; every other operation is
// the audio thread's, through the `Instrument` table only, and allocates,
// frees and locks nothing.
#pragma once

#include "core/audio/Instrument.h"
#include "core/audio/instruments/SampleKit.h"
#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

// The round-robin seed the engine gives the drum sampler.
constexpr u32 kDrumSamplerSeed = 369585;

// A sampler over up to 16 kits (`kits` may be null, and so may any entry: the
// channel then plays nothing; a kit without layers counts as absent). Seed 0
// becomes 625341585. `block` is passed to the drum synth. Never null.
// Fills setProgram, start, stop, allNotesOff, setElementMix, setChannelMix,
// render, destroy, control, channelPeak, elementPeak, setTaps and
// setElementOutputs; the rest stay null.
Instrument* createSampler(Allocator* alloc, double rate, u32 block, const SampleKit* const* kits, u32 seed);
// The same over 16 shared kits (null entries allowed), each retained once and
// released by `destroy`.
Instrument* createSharedSampler(Allocator* alloc, double rate, u32 block, SharedKit* const* kits, u32 seed);

// What one voice holds, read for tests and diagnostics while nothing renders.
struct DrumSamplerVoiceView {
    bool active, releasing;
    u8 channel, lane, element, chokeGroup;
    u32 variant, age;
    f32 gain, time, releaseTime, position;
};
// Voice `index` (0-255) of a sampler made by `createSampler`; false out of range.
bool drumSamplerVoiceView(const Instrument* sampler, u32 index, DrumSamplerVoiceView* out);

}  // namespace vx
