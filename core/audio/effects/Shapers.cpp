/*
 * Builds two distortion effects that work in place on at most two channels. One captures a sample
 * whenever a phase accumulator passes 1, rounds it to a coarse grid and holds it; the other bends
 * peaks at four times the sample rate and adds only the resulting change to a delayed straight
 * signal. Phase, held values, rings and oversampler state carry over from block to block until a
 * reset.
 */
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Oversampler.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// --- bitcrusher: bits, rate, drive, mix

struct Crusher {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[4];
    f32 held[2];
    f32 phase;
};

void crusherProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Crusher* c = static_cast<Crusher*>(self);
    // levels counts steps per unit of amplitude: 4 bits give 2^3 = 8, so 0.3 becomes floor(2.9) /
    // 8 = 0.25 before makeup.
    const float levels = plainExp2(c->params[0] - 1.0f), step = c->params[1] / c->rate;
    const float g = plainPow10(c->params[2] / 20.0f), makeup = g > 1.0f ? 1.0f / std::sqrt(g) : 1.0f;
    const float m = c->params[3] / 100.0f;
    const u32 count = channelCount < 2 ? channelCount : 2;
    for (u32 i = 0; i < frames; ++i) {
        float p = c->phase + step;
        c->phase = p >= 1.0f ? p - std::floor(p) : p;
        for (u32 ch = 0; ch < count; ++ch) {
            float x = channels[ch][i];
            // Tests the unwrapped p, since c->phase has already lost its whole part; both channels
            // capture on the same frame.
            if (p >= 1.0f) {
                float v = g * x;
                v = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
                // NaN passes the clamp because both comparisons are false, and once held it would
                // repeat until the next capture.
                if (std::isnan(v)) v = 0;
                c->held[ch] = std::floor(v * levels + 0.5f) / levels * makeup;
            }
            channels[ch][i] = x + (c->held[ch] - x) * m;
        }
    }
}

void crusherReset(void* self) {
    Crusher* c = static_cast<Crusher*>(self);
    c->held[0] = c->held[1] = 0;
    // Starting at 1 makes the first frame capture at once instead of playing the zeros just held.
    c->phase = 1;
}

// --- clipper: drive, ceiling, knee

constexpr u32 kRing = 64;

struct Clipper {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[3];
    f32 drive, ceiling, knee;
    Oversampler oversamplers[2];
    f32 rings[2][kRing];
    u32 position;
};

void clipperGains(Clipper* c) {
    c->drive = plainPow10(c->params[0] / 20.0f);
    c->ceiling = plainPow10(c->params[1] / 20.0f);
    // At 100 the knee starts 9 dB under the ceiling; at 0 it sits on the ceiling, leaving no span,
    // and clips hard.
    c->knee = c->ceiling * plainPow10(-(c->params[2] / 100.0f) * 9.0f / 20.0f);
}

void clipperProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Clipper* c = static_cast<Clipper*>(self);
    const float C = c->ceiling, T = c->knee, span = C - T;
    const u32 count = channelCount < 2 ? channelCount : 2;
    if (count == 0) return;
    for (u32 i = 0; i < frames; ++i) {
        for (u32 ch = 0; ch < count; ++ch) {
            float d = channels[ch][i] * c->drive;
            c->rings[ch][c->position] = d;
            float up[4], errors[4];
            c->oversamplers[ch].up(d, up);
            for (u32 k = 0; k < 4; ++k) {
                float u = up[k], a = std::fabs(u);
                if (a <= T) {
                    errors[k] = 0;
                    continue;
                }
                // Above T the curve approaches C: with C = 1 and T = 0.355, a peak of 1 becomes
                // about 0.846. The span test avoids dividing by zero.
                float v = span >= 1e-9f ? T + span * plainTanh((a - T) / span) : T;
                errors[k] = (u < 0 ? -v : v) - u;
            }
            // Reading 33 ahead in a ring of 64 is 31 frames back, which must stay equal to the
            // latency set in createClipper.
            channels[ch][i] = c->rings[ch][(c->position + 33) % kRing] + c->oversamplers[ch].down(errors);
        }
        c->position = (c->position + 1) % kRing;
    }
}

void clipperSetParam(void* self, u32 index, f32 value) {
    if (index >= 3) return;
    setParamInto<Clipper, kProcessorClipper, 3>(self, index, value);
    // clipperProcess reads only the derived gains, so a stored parameter has no effect until they
    // are recomputed.
    clipperGains(static_cast<Clipper*>(self));
}

void clipperReset(void* self) {
    Clipper* c = static_cast<Clipper*>(self);
    c->oversamplers[0].reset();
    c->oversamplers[1].reset();
    zeroBytes(c->rings, sizeof c->rings);
    c->position = 0;
}

}  // namespace

ProcessorNode* createCrusher(Allocator* alloc, double rate, const f32* params) {
    Crusher* c = makeEffect<Crusher>(alloc, rate, kProcessorCrusher, params, crusherProcess,
                                     setParamOf<Crusher, kProcessorCrusher, 4>, crusherReset, freeOf<Crusher>);
    if (!c) return nullptr;
    c->phase = 1;
    return &c->head;
}

ProcessorNode* createClipper(Allocator* alloc, double rate, const f32* params) {
    Clipper* c = makeEffect<Clipper>(alloc, rate, kProcessorClipper, params, clipperProcess, clipperSetParam,
                                     clipperReset, freeOf<Clipper>);
    if (!c) return nullptr;
    clipperGains(c);
    c->oversamplers[0].init();
    c->oversamplers[1].init();
    c->head.latency = 31;
    return &c->head;
}

}  // namespace vx
