/*
 * Widens or narrows a stereo signal by splitting each pair of samples into mid and side and
 * scaling the side. The right channel can first pass through a short delay, and the side can lose
 * its bass so that the low end stays mono. createWidener takes the delay memory before it points
 * the delay line at it, and the filter is recomputed after each parameter change.
 */
#include <cmath>

#include "core/audio/dsp/Blocks.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// width, bassmono, haas
struct Widener {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[3];
    f32* memory;
    u32 memoryLength;
    Biquad sideCut;
    Line haas;
};

void configureWidener(Widener* w) { w->sideCut.highPass(belowNyquist(w->params[1], w->rate), w->rate, 1.414); }

void widenerProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Widener* w = static_cast<Widener*>(self);
    if (channelCount < 2) return;
    f32* left = channels[0];
    f32* right = channels[1];
    // The parameters are a percentage and milliseconds. Width 100 gives a factor of 1, where mid
    // plus side is the left sample again, and 0 gives mono; 20 ms at 48000 Hz is a delay of 960
    // samples.
    const float width = w->params[0] / 100.0f, H = w->params[2] * 0.001f * w->rate;
    const bool bassMono = w->params[1] > 20.5f;
    for (u32 i = 0; i < frames; ++i) {
        float l = left[i], r = right[i];
        if (H > 0.5f) {
            w->haas.write(r);
            r = w->haas.read(H);
        }
        float side = (l - r) * 0.5f;
        if (bassMono) side = w->sideCut.run(side);
        float mid = (l + r) * 0.5f;
        left[i] = mid + side * width;
        right[i] = mid - side * width;
    }
    w->sideCut.guardDenormals();
}

void widenerSetParam(void* self, u32 index, f32 value) {
    setParamOf<Widener, kProcessorWidener, 3>(self, index, value);
    configureWidener(static_cast<Widener*>(self));
}

void widenerReset(void* self) {
    Widener* w = static_cast<Widener*>(self);
    zeroBytes(w->memory, u64(w->memoryLength) * sizeof(f32));
    w->sideCut.z1 = w->sideCut.z2 = 0;
}

}  // namespace

ProcessorNode* createWidener(Allocator* alloc, double rate, const f32* params) {
    Widener* w = makeEffect<Widener>(alloc, rate, kProcessorWidener, params, widenerProcess, widenerSetParam,
                                     widenerReset, freeWithMemory<Widener>);
    if (!w) return nullptr;
    // Room for a 32 ms delay and four spare samples, about 1540 at 48000 Hz.
    u32 length = u32(0.032f * w->rate) + 4;
    if (!takeMemory(w, length)) return nullptr;
    w->haas = {w->memory, length, 0};
    configureWidener(w);
    return &w->head;
}

}  // namespace vx
