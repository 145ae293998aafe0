// The pitch of one short window of mono audio, by the YIN method: the
// difference function, its cumulative-mean normalisation, an absolute
// threshold and parabolic refinement of the chosen lag. It also says how clear
// the pitch is and how loud the window is.
//
// A PitchDetector is a plain record holding its working arrays (no
// allocation); one thread at a time uses one.
#pragma once

#include "core/base/Types.h"

namespace vx {

constexpr u32 kPitchMaxLag = 2400;

struct PitchEstimate {
    float hz;       // 0: no pitch
    float clarity;  // 0-1: 1 − the normalised difference at the chosen lag
    float level;    // the window's RMS level
};

struct PitchDetector {
    float minHz;
    float maxHz;
    float threshold;  // on the normalised difference; 0.15 after init
    float silence;    // windows with a lower RMS level have no pitch; 0.003 after init
    float normalized[kPitchMaxLag + 2];  // d′ of the last window
    float difference[kPitchMaxLag + 2];  // d of the last window

    void init(float minHzValue, float maxHzValue);
    PitchEstimate estimate(const float* samples, unsigned count, double rate);
};

// 69 + 12 · log2(hz / a4) when hz is above 0, else 0: a fractional MIDI pitch.
float midiOfHz(float hz, float a4);

}  // namespace vx
