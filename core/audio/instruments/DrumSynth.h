// The drum synth: the built-in drum kit that needs no samples. Every hit is
// computed from a short synthesis recipe that the drum element's technique
// names (27 recipes, see DrumRecipes.h); each of the 16 channels can switch to
// one of two drum-machine characters by its program (24 "909 Kit", 25 "808
// Kit"). It plays engine slot 2, the drum routes of empty kit slots, and the
// elements the sample drum kit lacks.
//
// Memory: one zero-filled allocation from the `Allocator` given to
// `createDrumSynth` holds everything (48 voices, the lane mixes, the channel
// state, the peaks); `destroy` gives it back with the size it was taken with.
// Threads: made and destroyed on the control thread, every other entry of the
// table runs on the audio thread and never allocates, frees or locks.
// Hits are one-shots that ring out (`stop` does nothing); a closed or pedal
// hi-hat cuts the channel's ringing open hats, a cymbal "Choke" technique the
// lane's ringing cymbals (12 ms release, gone after 150 ms).
#pragma once

#include "core/audio/Instrument.h"
#include "core/base/Allocator.h"
#include "core/base/Types.h"

namespace vx {

// The drum synth behind its `Instrument` table (the object is the returned
// pointer itself). A null allocator means `defaultAllocator()`. The block size
// is not used: the synth keeps no buffers of its own. Never null.
// Fills setProgram, start, stop, allNotesOff, setElementMix, setChannelMix,
// render, destroy, control, channelPeak, elementPeak, setTaps and
// setElementOutputs; the rest stay null.
Instrument* createDrumSynth(Allocator* alloc, double rate, unsigned blockSize);

// Machine modes a channel's program selects.
enum DrumMachine : u8 { kDrumAcoustic = 0, kDrum808 = 1, kDrum909 = 2 };

// The acoustic sounding length of a recipe in seconds, before the lane's decay
// scale; 1 for a number outside the table.
float lengthOf(u32 recipe);
// The machine length of a recipe in a mode, in seconds; 0 when the recipe has
// no variant in that mode (it then plays acoustic), always 0 in mode 0.
float electroLength(u32 mode, u32 recipe);

}  // namespace vx
