// Read-only questions about a document that need no document: lookups inside a
// single row. The questions that do (rows by id, the song's end, the passes of a
// placement, the span of a playlist step) are Document members, defined in
// Queries.cpp. None of them changes anything.
#pragma once

#include "core/model/Rows.h"

namespace vx {

// The track's gain in the layer as a factor (stored thousandths / 1000); 0 when
// the track is not among the layer's listed tracks.
f32 layerGain(const Layer& layer, u32 trackId);

}  // namespace vx
