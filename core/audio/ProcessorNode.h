// ProcessorNode: the head of every processor object (every effect of a sound
// graph, the amp, outside plugins), and the one interface through which the
// engine runs them. A processor is one allocation whose first fields are this
// table; the rest is the processor's own state.
//
// A create function fills `self`, `type`, `latency` and the four mandatory
// operations; `position` starts null (the engine lends its transport position
// when the patch is installed); `trigger` and `reading` stay null unless the
// processor has them.
//
// Threads: `process`, `setParam`, `reset`, `trigger` and `reading` run on the
// audio thread and never allocate, block or free; create functions and
// `destroy` run on the control thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

// The transport position the engine keeps and lends to processors. A reader
// that remembers the last `gridCounter` it saw knows when to re-derive a phase
// from `beats`.
struct SongPosition {
    f64 beats;        // song tick at the current 64-frame grid step / 960
    f64 tempo;        // bpm there times the playback rate; 120 before the first step
    u8 playing;       // 1 while the transport runs
    u32 gridCounter;  // incremented at every grid step
};

// The tempo a processor reads: a value of 1 or less counts as 120.
inline f64 positionTempo(const SongPosition* position) {
    return position && position->tempo > 1 ? position->tempo : 120.0;
}

struct ProcessorNode {
    void* self;
    u32 type;     // processor type 1-26
    u32 latency;  // samples by which the output is delayed
    // Processes `channelCount` buffers of `frames` samples in place.
    void (*process)(void* self, f32* const* channels, u32 channelCount, u32 frames);
    // One parameter, in the units of the processor catalogue.
    void (*setParam)(void* self, u32 index, f32 value);
    // Clears running state (delay lines, envelopes).
    void (*reset)(void* self);
    // Frees everything the processor owns, the object included.
    void (*destroy)(void* self);
    const SongPosition* position;
    // A note started while a duck or dynamic EQ is keyed to a track: its track
    // id, drum element (255 for a track that is not a drum track) and
    // velocity / 127.
    void (*trigger)(void* self, u32 trackId, u8 element, f32 velocity);
    // A meter value for the person (such as gain reduction).
    f32 (*reading)(void* self);
};

}  // namespace vx
