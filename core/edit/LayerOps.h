// Layers: named mixes of a song's tracks, each track at its own level, with a
// fade time for switching to the layer.
//
// Layers are rows of table 31. setLayers replaces the whole set (at most 8) as
// one step; a layer that keeps its name keeps its id, so an unchanged layer
// makes no change. Names are compared without regard to ASCII case.
// dropTrackFromLayers takes a deleted track out of every layer inside its
// caller's step. One thread at a time, together with the Document.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;
struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

// The most layers setLayers writes, and the most tracks a layer lists.
constexpr u32 kMaxLayers = 8;
constexpr u32 kLayerTracks = 32;

// One layer as the caller wants it.
struct LayerSpec {
    const char* name;  // required, not empty; cut to 31 bytes at a character boundary
    u32 fade;          // milliseconds, 0 to 60000
    u32 trackCount;    // 0 to 32
    u32 tracks[kLayerTracks];
    u16 levels[kLayerTracks];  // thousandths, 0 to 2000
};

// The song's first `capacity` layers in table order, sorted by their order
// field (equal orders keep table order), into `out`. Gives the number written.
u32 layersInOrder(const Document& doc, const Layer** out, u32 capacity);

// "Set Layers" (or "Remove Layers" for an empty set on a song with layers):
// makes the song's layers those described by `layers`, in that order.
// kEditDone also when nothing changes, which makes no step. kEditBadArgument, changing nothing, for
// more than 8 layers, a missing or empty name, two names alike, more than 32
// tracks, a fade above 60000, a level above 2000, a track listed twice, missing
// or the chords track.
EditResult setLayers(Editor& editor, const LayerSpec* layers, u32 count);

// Takes the track out of every layer that lists it, the entries after it moving
// down. Writes into the step its caller holds open.
void dropTrackFromLayers(Editor& editor, u32 trackId);

}  // namespace vx
