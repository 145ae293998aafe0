// The built-in synthesizer the engine keeps in instrument slot 4: every track
// whose built-in sound is the synthesizer plays through it. It has no
// programs; each of its 16 channels is set up entirely by the 77 source
// parameters of its track, which arrive one by one through `setChannelParam`
// in their own units (stored unclamped: the engine clamps them).
//
// Three engines share one voice structure: Analog (two morphing oscillators
// with mix, ring or FM, a sub oscillator, coloured noise, up to seven unison
// voices spread in stereo, a state-variable filter with drive, three envelopes
// and two LFOs), Chip (a pulse or four-bit triangle with quantised widths, a
// 15-bit noise register, a 60 Hz four-bit volume and a fast arpeggio) and Bell
// (up to ten inharmonic partials of one of four bells and a strike noise).
// Poly, mono and legato play with glide, a tempo-synchronised arpeggiator, the
// sustain pedal and voice stealing sit on top; at most 64 voices are shared by
// all channels.
//
// Memory: one block from the allocator, taken by `createSynthesizer` on the
// control thread (the state, all voices and the per-channel buses) and given
// back by the table's `destroy`. Threads: every other entry of the table runs
// on the audio thread and never allocates, frees or locks. Randomness comes
// from fixed seeds only, so the same calls give the same bits.
#pragma once

#include "core/audio/Instrument.h"
#include "core/base/Allocator.h"

namespace vx {

// Makes the synthesizer for `rate` Hz and renders of at most `block` frames;
// `voices` limits the voices it uses (1-64; any other value means 64). A null
// allocator means defaultAllocator(). Answers the instrument's table (its
// object is the table's own block); null only when the allocator refuses.
Instrument* createSynthesizer(Allocator* alloc, double rate, unsigned block, unsigned voices);

}  // namespace vx
