/*
 * Supplies the smoother's step, the modulated delay's cubic read and the one-pole coefficients;
 * Wobble::run leaves the write position to advance().
 */
#include "core/audio/dsp/Blocks.h"

#include <cmath>

#include "core/audio/dsp/Approx.h"

namespace vx {

void Smooth::step(float k) {
    current += (target - current) * k;
    // A tolerance relative to a zero target would be 0 and never snap, hence the absolute one.
    if (target == 0.0f) {
        if (std::fabs(current) < 1e-5f) current = 0;
    } else if (std::fabs(current - target) < std::fabs(target) * 1e-6f) {
        current = target;
    }
}

float Wobble::run(u32 channel, float x, float delay) {
    f32* ring = rings[channel & 1];
    ring[position] = x;
    if (delay <= 0) return x;
    float d = delay < kMaxDelay ? delay : kMaxDelay;
    u32 n = u32(std::floor(d));
    float t = d - float(n);
    u32 b = (position + kRing - n) % kRing;
    float y0 = ring[b];
    // A delay of 2.25 blends the samples 2 and 3 back, shaped by those 1 and 4 back. Below 1 there
    // is no newer sample, so the newest stands in.
    float y1 = n >= 1 ? ring[(b + 1) % kRing] : ring[b];
    float ym1 = ring[(b + kRing - 1) % kRing];
    float ym2 = ring[(b + kRing - 2) % kRing];
    float c0 = y0;
    float c1 = 0.5f * (ym1 - y1);
    float c2 = y1 - 2.5f * y0 + 2.0f * ym1 - 0.5f * ym2;
    float c3 = 0.5f * (ym2 - y1) + 1.5f * (y0 - ym1);
    return ((c3 * t + c2) * t + c1) * t + c0;
}

double onePoleOfSeconds(double seconds, double rate) { return plainExp(-1.0 / (seconds * rate)); }
double onePoleOfHz(double hz, double rate) { return plainExp(-6.283185307179586476925286766559 * hz / rate); }

}  // namespace vx
