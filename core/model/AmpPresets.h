// The built-in amp presets: 22 named settings of the amp processor, the sounds
// the rest of the system means when it names an amp sound.
//
// Importers pick them for Guitar Pro amp codes and MIDI programs, the sound
// edits write them into a track's amp node, the patch JSON may name one, and
// the capture processor falls back on one when its neural model is missing.
// Each row holds the amp's 23 parameters ("voicing" to "micplace") in the
// catalogue's order (Processors.h), so callers copy the values straight into a
// node's first 23 parameter slots.
//
// Constant data; nothing here allocates or fails.
#pragma once

#include "core/base/Types.h"

namespace vx {

constexpr u32 kAmpPresetCount = 22;
// The amp processor's parameter count.
constexpr u32 kAmpPresetParams = 23;

struct AmpPreset {
    const char* name;
    f32 values[kAmpPresetParams];
};

extern const AmpPreset kPresets[kAmpPresetCount];

// 22.
u32 ampPresetCount();
// The index of the preset whose name equals `name` byte for byte; -1 for null
// or a name no preset has.
i32 ampPresetIndex(const char* name);
// Row `n`; 22 or more gives row 0 ("Clean").
const AmpPreset& ampPreset(u32 n);

}  // namespace vx
