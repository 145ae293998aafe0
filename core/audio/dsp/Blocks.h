// The small pieces the built-in effects and instruments are written from: an
// interpolating delay line, a one-pole smoother and a short modulated delay
// with cubic reading. Plain data the owning processor keeps
// inside its own block; nothing here allocates. One thread at a time.
#pragma once

#include "core/base/Types.h"

namespace vx {

// A circular delay line over memory its processor owns.
struct Line {
    f32* items;
    u32 size;
    u32 writeIndex;

    void write(float x) {
        items[writeIndex] = x;
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
    }
    // The signal `d` samples (fractional) behind the newest stored sample,
    // linearly interpolated: read just after a write, d = 0 is the sample just
    // written; read before the write, everything comes one sample later.
    float read(float d) const {
        double p = (double(writeIndex) - 1.0) - double(d);
        while (p < 0) p += double(size);
        u32 i = u32(p);
        double fraction = p - double(i);
        if (i >= size) {  // rounding at the wrap
            i = 0;
            fraction = 0;
        }
        u32 j = i + 1 == size ? 0 : i + 1;
        return items[i] + (items[j] - items[i]) * float(fraction);
    }
};

// One-pole smoother towards a target, snapping onto it (or onto 0) once close.
struct Smooth {
    f32 current;
    f32 target;

    void step(float k);
};

// A short modulated delay (chorus, flanger, vibrato) with 4-point cubic
// Hermite reading: two rings of 1024 samples, one per channel, and one write
// position both share.
struct Wobble {
    static constexpr u32 kRing = 1024;
    static constexpr float kMaxDelay = 1020;

    f32 rings[2][kRing];
    u32 position;

    // Stores x at the write position of `channel`'s ring and answers the
    // signal `delay` samples back (delay ≤ 0 answers x; at most 1020).
    float run(u32 channel, float x, float delay);
    // Once per frame, after every channel has run.
    void advance() { position = (position + 1) % kRing; }
};

// One-pole coefficient of a time constant in seconds, k = exp(−1/(T·fs)): the
// smoothed value moves by (target − value)·(1 − k) each sample.
double onePoleOfSeconds(double seconds, double rate);
// One-pole coefficient of a corner frequency, k = exp(−2π·f/fs).
double onePoleOfHz(double hz, double rate);

}  // namespace vx
