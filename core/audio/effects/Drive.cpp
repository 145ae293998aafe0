/*
 * Shapes up to two channels with a tanh curve, then runs each through three filter sections in
 * series. createDrive and driveSetParam store clamped parameters and then call configure, which
 * redesigns the sections that driveProcess runs. Each channel has its own lane of filter states,
 * carried from block to block.
 */
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

struct Drive {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[3];  // gain, high-pass Hz, low-pass Hz
    Biquad lanes[2][3];
};

void configure(Drive* d) {
    for (Biquad* lane : d->lanes) {
        lane[0].highPass(belowNyquist(d->params[1], d->rate), d->rate, 1.414);
        lane[1].lowPass(belowNyquist(d->params[2], d->rate), d->rate, 1.414);
        if (d->params[0] > 0) {
            lane[2].lowPass(belowNyquist(0.9 * d->params[2], d->rate), d->rate, 1.8);
        } else {
            // The states are carried across passThrough by hand, so turning the gain to 0 while
            // audio runs keeps the section's history.
            f32 z1 = lane[2].z1, z2 = lane[2].z2;
            lane[2].passThrough();
            lane[2].z1 = z1;
            lane[2].z2 = z2;
        }
    }
}

void driveProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Drive* d = static_cast<Drive*>(self);
    float g = d->params[0];
    // Below a gain of 1e-6 the curve is the identity to float precision, and
    // its normalisation would overflow for a gain near the smallest float.
    bool clips = g >= 1e-6f;
    // Scales the curve so that an input of 0.35 comes out at 0.35: with a gain of 2, norm is about
    // 0.35 / 0.604 = 0.58, and an input of 1 comes out near 0.56.
    float norm = clips ? 0.35f / plainTanh(0.35f * g) : 0.0f;
    for (u32 c = 0; c < channelCount && c < 2; ++c) {
        f32* x = channels[c];
        Biquad* lane = d->lanes[c];
        for (u32 i = 0; i < frames; ++i) {
            float v = x[i];
            if (clips) v = norm * plainTanh(g * v);
            v = lane[0].run(v);
            v = lane[1].run(v);
            x[i] = lane[2].run(v);
        }
        for (u32 s = 0; s < 3; ++s) lane[s].guardDenormals();
    }
}

void driveReset(void* self) {
    Drive* d = static_cast<Drive*>(self);
    for (Biquad* lane : d->lanes)
        for (u32 s = 0; s < 3; ++s) lane[s].z1 = lane[s].z2 = 0;
}

}  // namespace

void driveSetParam(void* self, u32 index, f32 value) {
    Drive* d = static_cast<Drive*>(self);
    // NaN is turned away here because clampInto would replace it with the catalogue default and
    // lose the current setting.
    if (index > 2 || std::isnan(value)) return;
    f32 values[3] = {d->params[0], d->params[1], d->params[2]};
    values[index] = index == 0 && value < 0 ? 0.0f : value;
    clampInto(d->params, values, kProcessorDrive, 3);
    configure(d);
}

ProcessorNode* createDrive(Allocator* alloc, double rate, const DriveSettings& settings) {
    f32 given[3] = {settings.gain, settings.highpass, settings.lowpass};
    Drive* d = makeEffect<Drive>(alloc, rate, kProcessorDrive, given, driveProcess, driveSetParam, driveReset,
                                 freeOf<Drive>);
    if (!d) return nullptr;
    configure(d);
    return &d->head;
}

// params must point at three values; null does not select the defaults, since the values are read
// before makeEffect is called.
ProcessorNode* makeDrive(Allocator* alloc, double rate, const f32* params) {
    DriveSettings settings{params[0], params[1], params[2]};
    return createDrive(alloc, rate, settings);
}

}  // namespace vx
