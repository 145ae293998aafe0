#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// Network and allpass lengths in samples at 48 kHz.
constexpr u32 kNetworkLengths[8] = {1051, 1277, 1493, 1741, 1973, 2239, 2521, 2819};
constexpr u32 kAllpassLengths[4] = {142, 107, 379, 277};

struct Slice {
    u32 start;
    u32 length;
    u32 position;
};

struct Reverb {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[6];  // mix, decay, damping, predelay, lowcut, dry
    f32 wet;
    f32* memory;
    u32 memoryLength;
    Slice lines[8];
    f32 gains[8];
    f32 damp[8];
    Slice allpasses[4];
    f32 dampCoefficient;
    u32 predelay;
    Slice ring;
    Biquad lowCut;
    u32 silent;
};

u32 scaled(u32 length, f32 rate) { return u32(std::floor(double(length) * double(rate) / 48000.0)) + 1; }

void configure(Reverb* r) {
    r->wet = r->params[0] / 100.0f;
    for (u32 k = 0; k < 8; ++k)
        r->gains[k] = f32(plainPow10(-3.0 * r->lines[k].length / (double(r->params[1]) * r->rate)));
    r->dampCoefficient = r->params[2] * 0.07f + 0.05f;
    u32 p = u32(double(r->params[3]) * 0.001 * r->rate);
    r->predelay = p < r->ring.length - 1 ? p : r->ring.length - 1;
    r->lowCut.highPass(belowNyquist(r->params[4], r->rate), r->rate, 1.414);
}

void reverbProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Reverb* r = static_cast<Reverb*>(self);
    if (channelCount == 0) return;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    const f32* rightIn = right ? right : left;
    if (skipSilence(left, rightIn, frames, &r->silent, u32(10.0f * r->rate))) return;
    f32* mem = r->memory;
    const float d = r->params[5] >= 0.5f ? 1.0f : 0.0f;
    const float wet = r->wet * 0.5f;
    const float keep = 1.0f - r->dampCoefficient;
    for (u32 i = 0; i < frames; ++i) {
        float x = (left[i] + rightIn[i]) * 0.5f;
        x = r->lowCut.run(x);
        Slice& ring = r->ring;
        float m = x;
        if (r->predelay > 0) {
            u32 at = ring.position >= r->predelay ? ring.position - r->predelay
                                                 : ring.position + ring.length - r->predelay;
            m = mem[ring.start + at];
        }
        mem[ring.start + ring.position] = x;
        ring.position = ring.position + 1 == ring.length ? 0 : ring.position + 1;
        for (Slice& a : r->allpasses) {
            float t = mem[a.start + a.position];
            float v = m + 0.62f * t;
            mem[a.start + a.position] = v;
            a.position = a.position + 1 == a.length ? 0 : a.position + 1;
            m = t - 0.62f * v;
        }
        float y[8];
        float sum = 0;
        for (u32 k = 0; k < 8; ++k) {
            Slice& line = r->lines[k];
            r->damp[k] += (mem[line.start + line.position] - r->damp[k]) * keep;
            y[k] = r->damp[k] * r->gains[k];
            sum += y[k];
        }
        for (u32 k = 0; k < 8; ++k) {
            Slice& line = r->lines[k];
            float v = y[k] - 0.25f * sum + ((k & 1) ? -0.35f : 0.35f) * m;
            if (v > -1e-20f && v < 1e-20f) v = 0;
            mem[line.start + line.position] = v;
            line.position = line.position + 1 == line.length ? 0 : line.position + 1;
        }
        left[i] = left[i] * d + (y[0] + y[2] + y[4] + y[6]) * wet;
        if (right) right[i] = right[i] * d + (y[1] + y[3] + y[5] + y[7]) * wet;
    }
    r->lowCut.guardDenormals();
    for (f32& s : r->damp) flushTiny(s);
}

void reverbSetParam(void* self, u32 index, f32 value) {
    if (!std::isfinite(value)) return;  // kept, not turned into the default
    setParamOf<Reverb, kProcessorReverb, 6>(self, index, value);
    configure(static_cast<Reverb*>(self));
}

void reverbReset(void* self) {
    Reverb* r = static_cast<Reverb*>(self);
    zeroBytes(r->memory, u64(r->memoryLength) * sizeof(f32));
    for (u32 k = 0; k < 8; ++k) r->damp[k] = 0;
    r->lowCut.z1 = r->lowCut.z2 = 0;
    r->silent = 0;
}

}  // namespace

ProcessorNode* createReverb(Allocator* alloc, double rate, const f32* params) {
    Reverb* r = makeEffect<Reverb>(alloc, rate, kProcessorReverb, params, reverbProcess, reverbSetParam, reverbReset,
                                   freeWithMemory<Reverb>);
    if (!r) return nullptr;
    u32 at = 0;
    auto carve = [&](Slice& s, u32 length) {
        s = {at, length, 0};
        at += length;
    };
    for (u32 k = 0; k < 8; ++k) carve(r->lines[k], scaled(kNetworkLengths[k], r->rate));
    for (u32 k = 0; k < 4; ++k) carve(r->allpasses[k], scaled(kAllpassLengths[k], r->rate));
    carve(r->ring, u32(std::floor(0.1 * double(r->rate))) + 2);
    if (!takeMemory(r, at)) return nullptr;
    configure(r);
    return &r->head;
}

}  // namespace vx
