// The tuning presets of fretted tracks: a string count and the open-string
// pitches, highest string first, as a new strings track takes them. The table is
// constant; a preset number outside it is a broken invariant.
#pragma once

#include "core/base/Types.h"

namespace vx {

// A preset number, 0 to 12.
using TuningPreset = u32;
enum : TuningPreset {
    kTuningStandard = 0,
    kTuningDropD = 1,
    kTuningSevenString = 2,
    kTuningBass = 3,
    kTuningFiveStringBass = 4,
    kTuningHalfDown = 5,
    kTuningDStandard = 6,
    kTuningDropC = 7,
    kTuningSevenStringDropA = 8,
    kTuningEightString = 9,
    kTuningEightStringDropE = 10,
    kTuningBaritone = 11,
    kTuningBaritoneDropG = 12,
};
constexpr u32 kTuningPresetCount = 13;

struct Tuning {
    u8 stringCount;  // 4 to 8
    u8 pitches[16];  // open-string MIDI pitches, string 0 (the highest) first; the rest 0
    const char* name;  // the word the compose tools use; "" for a preset they have no word for
};

// The preset numbered `preset`; fatal above 12.
const Tuning& tuningPreset(TuningPreset preset);

}  // namespace vx
