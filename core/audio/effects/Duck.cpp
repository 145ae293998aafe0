/*
 * Lowers the signal when a chosen track plays a note and brings it back along a timed envelope.
 * duckTrigger restarts the frame count and sets the note's weight; duckProcess then steps through
 * attack, hold and release, multiplying the channels by one shared gain. duckReading reports that
 * gain as a reduction in dB.
 */
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// key, notes, depth, attack, hold, release
struct Duck {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[6];
    f32 gain;
    f32 weight;
    u32 since;
    u8 active;
};

void duckProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Duck* d = static_cast<Duck*>(self);
    const float fs = d->rate;
    // A, H and E are stage ends in frames since the trigger: 5 ms attack, 10 ms hold and 100 ms
    // release at 48 kHz give 241, 721 and 5522. The added 1 keeps the divisor A above zero.
    const u32 A = u32(d->params[3] * 0.001f * fs) + 1;
    const u32 H = u32(d->params[4] * 0.001f * fs) + A;
    const u32 R = u32(d->params[5] * 0.001f * fs);
    const u32 E = H + R + 1;
    const float bottom = 1.0f - d->weight * d->params[2] / 100.0f;
    for (u32 i = 0; i < frames; ++i) {
        if (!d->active) {
            d->gain = 1;
        } else {
            u32 n = d->since;
            // The attack moves on from the present gain, so a retrigger during the release does
            // not jump.
            if (n < A)
                d->gain = d->gain + (bottom - d->gain) * float(n) / float(A);
            else if (n < H)
                d->gain = bottom;
            else if (n < E)
                d->gain = bottom + (0.5f - 0.5f * plainCosine(3.14159265358979f * float(n - H) / float(R + 1))) *
                                      (1.0f - bottom);
            else {
                d->gain = 1;
                d->active = 0;
            }
            ++d->since;
        }
        for (u32 c = 0; c < channelCount; ++c) channels[c][i] *= d->gain;
    }
}

void duckReset(void* self) {
    Duck* d = static_cast<Duck*>(self);
    d->gain = 1;
    d->active = 0;
}

f32 duckReading(void* self) {
    Duck* d = static_cast<Duck*>(self);
    if (d->gain >= 1.0f) return 0;
    return -20.0f * plainLog10(std::fmax(d->gain, 0.0001f));
}

}  // namespace

void duckTrigger(void* self, u32 trackId, u8 element, f32 velocity) {
    Duck* d = static_cast<Duck*>(self);
    if (!keyedBy(d->params, trackId, element)) return;
    d->since = 0;
    d->active = 1;
    d->weight = triggerWeight(velocity);
}

ProcessorNode* createDuck(Allocator* alloc, double rate, const f32* params) {
    Duck* d = makeEffect<Duck>(alloc, rate, kProcessorDuck, params, duckProcess, setParamOf<Duck, kProcessorDuck, 6>,
                               duckReset, freeOf<Duck>);
    if (!d) return nullptr;
    // The object starts zero-filled, and a gain of 0 would read as 80 dB of reduction until the
    // first block ran.
    d->gain = 1;
    d->head.trigger = duckTrigger;
    d->head.reading = duckReading;
    return &d->head;
}

}  // namespace vx
