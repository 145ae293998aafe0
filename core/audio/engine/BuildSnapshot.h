// buildSnapshot: the whole song made ready for the audio thread in one call on
// the control thread. The recordings, tempo and meter, one route per track,
// the audio clips and the mix of master, layers, buses and sends come first;
// then every note of every clip instance becomes timed spans (SpanExpansion),
// the spans that go to MIDI outputs become MIDI notes, notes are cut short for
// fret muting and fret noises are added, and the span index, automation
// curves, loop, end and playlist are fixed.
//
// The document is read, never changed (only the Smart-band caches it
// consults may fill). Counts that a song file could blow up
// are capped (65,535 passes of one placement, 8 graces a note, 1,024 tremolo
// or trill copies, 16 bend and 10 level points a span, 64 playlist steps,
// 8 buses, 128 sends, 8 layers), so what a build keeps grows at most linearly
// with the song.
//
// Memory: the snapshot record is the one allocation whose failure is
// answered (null, nothing kept); the arrays grow as `Array` grows, where
// running out of memory is fatal. Every scratch list is freed before the call
// returns.
#pragma once

#include "core/audio/engine/PlaybackSnapshot.h"

namespace vx {

struct Document;

// A new snapshot of `doc` stored as `generation`; null only when the
// snapshot record itself cannot be allocated. A null allocator means the
// default one; null options mean all zero.
PlaybackSnapshot* buildSnapshot(Document* doc, Allocator* alloc, u64 generation, const SnapshotOptions* options);

}  // namespace vx
