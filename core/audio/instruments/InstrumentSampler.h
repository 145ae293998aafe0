// The instrument sampler: the instrument of slot 6, which plays pitched
// tracks whose source names a melodic kit (SampleKit.h). Each of the 16
// channels has its own kit; a note starts the zones of its key (128 voices in
// all) with velocity layers, round-robin variants, an attack-hold-decay-
// sustain-release envelope, loops, release samples, bends, level curves and
// streamed tails. Kits recorded string by string (`fretted`) also behave like
// a guitar: a new note cuts the old one on its string, legato notes re-pitch
// the sounding voice, zones are chosen by string, palm mutes and harmonics
// without recordings are imitated, and fret noises and dead notes the kit
// lacks go to a plucked-string guitar companion (GuitarSynth.h).
//
// Every channel renders into a buffer of its own, which the engine may take
// for per-channel processing (`renderSplit`) and level in later (`mixSplit`).
//
// Memory: everything is taken at creation from the Allocator (null means the
// default): the sampler with its channel buffers of `block` frames, the turn
// arrays and, when a kit is fretted, the companion and its scratch; `destroy`
// gives every block back and releases the shared kits.
// Threads: made and destroyed on the control thread; every other operation is
// the audio thread's and allocates, frees and locks nothing.
#pragma once

#include "core/audio/Instrument.h"
#include "core/audio/instruments/SampleKit.h"
#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

// The round-robin seed the engine gives the instrument sampler.
constexpr u32 kInstrumentSamplerSeed = 439490;

// Source-node parameters the sampler reads through `setChannelParam`.
enum SamplerParam : u32 {
    kParamSampleAttack = 69,    // ms added to every zone's attack
    kParamSampleRelease = 70,   // percent of every zone's release time
    kParamSampleVelocity = 71,  // percent velocity sensitivity
    kParamSampleTone = 72,      // low-pass: 400·2^(value/100·5.6) Hz below 100, off at 100
};

// A sampler over up to 16 kits (`kits` and any entry may be null). A kit is
// used only when it is melodic and has zones and layers. Block 0 means 512;
// seed 0 becomes 1013904242. Null only when memory is exhausted.
// Fills setProgram, start, stop, allNotesOff, setElementMix, setChannelMix,
// render, destroy, control, setChannelParam, channelPeak, renderSplit,
// mixSplit and setTaps; the rest stay null.
Instrument* createInstrumentSampler(Allocator* alloc, double rate, u32 block, const SampleKit* const* kits,
                                    u32 seed);
// The same over 16 shared kits (null entries allowed), each retained once and
// released by `destroy`.
Instrument* createSharedInstrumentSampler(Allocator* alloc, double rate, u32 block, SharedKit* const* kits,
                                          u32 seed);

// What one voice holds, read for tests and diagnostics while nothing renders.
struct InstrumentSamplerVoiceView {
    bool active, released, held, fading, releaseVoice, palmMute, harmonic;
    u8 channel, key, velocity, stage, string;
    u32 zone, variant, age;
    f32 gain, envelope, fade, fadeTime, noteTime, pitchOffset, vibrato, filter;
};
// Voice `index` (0-127) of a sampler made by `createInstrumentSampler`; false out of range.
bool instrumentSamplerVoiceView(const Instrument* sampler, u32 index, InstrumentSamplerVoiceView* out);

}  // namespace vx
