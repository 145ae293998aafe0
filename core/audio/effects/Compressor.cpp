#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

struct Compressor {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[6];  // threshold, ratio, attack, release, makeup, ceiling
    f32 threshold, slope, makeup, ceiling, attack, release, limiterRelease;
    f32 reduction;  // smoothed gain reduction in dB
    f32 limiter;    // limiter gain
};

void configure(Compressor* c) {
    double fs = c->rate;
    c->threshold = c->params[0];
    c->slope = 1.0f - 1.0f / c->params[1];
    c->makeup = f32(plainPow10(c->params[4] / 20.0));
    c->ceiling = f32(plainPow10(c->params[5] / 20.0));
    c->attack = f32(1.0 - plainExp(-1.0 / (c->params[2] * 0.001 * fs)));
    c->release = f32(1.0 - plainExp(-1.0 / (0.001 * c->params[3] * fs)));
    c->limiterRelease = f32(1.0 - plainExp(-1.0 / (0.06 * fs)));
}

void compressorProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Compressor* c = static_cast<Compressor*>(self);
    if (channelCount == 0) return;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    const float threshold = c->threshold, slope = c->slope, makeup = c->makeup, ceiling = c->ceiling;
    const float attack = c->attack, release = c->release, limiterRelease = c->limiterRelease;
    float v = c->reduction, h = c->limiter;
    // Each step is a pure function of the few values it reads, so a step whose
    // inputs repeat the previous step's bit for bit (a steady peak, silence, a
    // settled reduction) reuses its answer instead of the logarithm, the power
    // or the smoothing again.
    u32 peakBits = 0, targetBits = 0, vInBits = 0, vOutBits = 0, wBits = 0;
    float over = 0, vOut = 0, w = 0;
    bool haveOver = false, haveStep = false, haveW = false;
    for (u32 i = 0; i < frames; ++i) {
        float l = left[i], r = right ? right[i] : l;
        float peak = std::fmax(std::fabs(l), std::fabs(r));
        if (!haveOver || bitsOf(peak) != peakBits) {
            peakBits = bitsOf(peak);
            haveOver = true;
            over = 20.0f * plainLog10(peak + 1e-9f) - threshold;
        }
        float target = over <= -3.0f  ? 0.0f
                       : over >= 3.0f ? slope * over
                                      : slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
        if (!haveStep || bitsOf(target) != targetBits || bitsOf(v) != vInBits) {
            targetBits = bitsOf(target);
            vInBits = bitsOf(v);
            vOut = v + (target - v) * (target > v ? attack : release);
            vOutBits = bitsOf(vOut);
            haveStep = true;
        }
        v = vOut;
        if (!haveW || vOutBits != wBits) {
            wBits = vOutBits;
            w = plainPow10(-v / 20.0f) * makeup;
            haveW = true;
        }
        // The limiter recovers towards 1 first and is then held to the ceiling,
        // so the recovery step itself can never carry a peak over it.
        float level = peak * w;
        h = h + (1.0f - h) * limiterRelease;
        if (level * h > ceiling) h = ceiling / level;
        left[i] = l * w * h;
        if (right) right[i] = r * w * h;
    }
    if (!std::isfinite(v)) v = 0;  // a non-finite input sample must not stick
    if (!std::isfinite(h)) h = 1;
    c->reduction = v;
    c->limiter = h;
}

void compressorSetParam(void* self, u32 index, f32 value) {
    if (!std::isfinite(value)) return;  // kept, not turned into the default
    setParamOf<Compressor, kProcessorCompressor, 6>(self, index, value);
    configure(static_cast<Compressor*>(self));
}

void compressorReset(void* self) {
    Compressor* c = static_cast<Compressor*>(self);
    c->reduction = 0;
    c->limiter = 1;
}

f32 compressorReading(void* self) { return static_cast<Compressor*>(self)->reduction; }

}  // namespace

ProcessorNode* createCompressor(Allocator* alloc, double rate, const f32* params) {
    Compressor* c = makeEffect<Compressor>(alloc, rate, kProcessorCompressor, params, compressorProcess,
                                           compressorSetParam, compressorReset, freeOf<Compressor>);
    if (!c) return nullptr;
    configure(c);
    c->limiter = 1;
    c->head.reading = compressorReading;
    return &c->head;
}

}  // namespace vx
