// The song-model articulation bits both Guitar Pro readers set, kept in one
// place so the binary and the XML readers can never disagree on a bit.
#pragma once

#include "core/base/Types.h"

namespace vx {
namespace gpmarks {

enum : u32 {
    kHammerOn = 0x1,
    kPullOff = 0x2,
    kSlideIn = 0x4,
    kSlideOut = 0x8,
    kSlideToNext = 0x10,
    kPalmMute = 0x20,
    kLetRing = 0x40,
    kDeadNote = 0x80,
    kHarmonic = 0x100,
    kVibrato = 0x200,
    kTap = 0x400,
    kGhost = 0x800,
    kAccent = 0x1000,
    kStaccato = 0x2000,
    kPickDown = 0x4000,
    kPickUp = 0x8000,
    kPinchHarmonic = 0x10000,
    kTenuto = 0x20000,
    kMarcato = 0x40000,
    kShiftSlide = 0x100000,
    kSlideInAbove = 0x200000,
    kSlideOutUp = 0x400000,
    kArtificialHarmonic = 0x800000,
    kTappedHarmonic = 0x1000000,
    kSemiHarmonic = 0x2000000,
    // Marks a tie carries on into the note it holds over.
    kCarriedByTie = kSlideToNext | kSlideOut | kShiftSlide | kSlideOutUp,
};

}  // namespace gpmarks
}  // namespace vx
