// The metronome: where clicks fall in a song's bars, how a count-in before a
// scheduled start is spaced, and the click voice that sounds them.
//
// Clicks come on the song's beats, or on dotted beats in compound meters
// (6/8, 9/8, 12/8 ...), optionally subdivided, at three levels: 0 a bar's
// start, 1 a beat, 2 a subdivision. The functions are pure over the maps; the
// voice is a few oscillators and a noise generator whose maths comes from
// dsp/Approx.h, so a click has the same bits on every machine.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct MeterMap;
struct TempoMap;

struct ClickPattern {
    u8 subdivision;  // clicks per pulse, 1-4; 0 counts as 1
    u8 compound;     // compound meters click their dotted beats
    u8 accent;       // bar starts sound stronger
};

struct ClickPulse {
    i64 ticks;   // one pulse: a beat, or three in a compound meter
    u32 clicks;  // pulses a bar
};

// The pulse of `bar`: three beats and numerator / 3 clicks when `compound`
// and the meter is compound (numerator above 3 and divisible by 3,
// denominator 8 or shorter); else one beat and numerator clicks (4 for 0).
ClickPulse clickPulse(const MeterMap& meter, u32 bar, bool compound);

// The tick of the first click at or after `tick` (negative counts as 0), and
// its level: 0 a bar's start, 1 a pulse, 2 a subdivision.
f64 nextClick(const MeterMap& meter, f64 tick, const ClickPattern& pattern, u8* level);

struct CountInPlan {
    u32 clicksPerBar;
    u32 clicks;
    f64 interval;  // host seconds between clicks
};

// A count-in of `bars` bars before song position `seconds`, its clicks one
// pulse of the bar there apart, slowed or hastened by `speed` (not above 0
// counts as 1). No bars: 4 clicks a bar, none planned, interval 0.
CountInPlan planCountIn(const TempoMap& tempo, const MeterMap& meter, f64 seconds, u32 bars, f64 speed,
                        bool compound);

inline constexpr u32 kClickSounds = 5;

// One sounding click; a new start replaces a click still sounding.
struct ClickVoice {
    u32 framesLeft;
    u32 totalFrames;
    u8 sound;  // 0-4
    u8 level;  // 0-2
    f32 amplitude;
    f32 phase[2];
    f32 increment[2];
    f32 lastNoise;
    u32 random;
    f32 sampleRate;

    // `volume` 0-1; without `accent` a bar's start sounds like a beat.
    void start(u8 sound, u8 level, bool accent, f32 volume, f64 rate);
    // Adds the click to both sides of `frames` interleaved stereo frames.
    void render(f32* out, u32 frames);
};

}  // namespace vx
