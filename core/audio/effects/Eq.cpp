#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// --- EQ: lowcut, lowfreq, lowgain, mid1 freq/gain/q, mid2 freq/gain/q, highfreq, highgain, highcut

struct Eq {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[12];
    Biquad sections[2][6];
};

void eqConfigure(Eq* e) {
    Biquad fresh[6];
    eqSections(e->params, e->rate, fresh);
    for (auto& channel : e->sections)
        for (u32 s = 0; s < 6; ++s) {
            f32 z1 = channel[s].z1, z2 = channel[s].z2;
            channel[s] = fresh[s];
            channel[s].z1 = z1;
            channel[s].z2 = z2;
        }
}

// A section at rest passes its input through untouched: unity coefficients
// (b0 = 1, b1 = a1, b2 = a2, as a pass-through or a band at 0 dB is designed)
// and both states +0. For an input that is neither -0, NaN nor beyond ±1e30,
// its step answers x + 0 = x and sets both states to b·x − a·x (+ 0) = +0, a
// finite product less itself, so the step can be left out. The first input
// that is not such a value takes the real step, and the section runs from
// then on to the end of the block.
bool atRest(const Biquad& q) {
    return q.b0 == 1.0f && bitsOf(q.b1) == bitsOf(q.a1) && bitsOf(q.b2) == bitsOf(q.a2) && std::fabs(q.a1) <= 1e8f &&
           std::fabs(q.a2) <= 1e8f && bitsOf(q.z1) == 0 && bitsOf(q.z2) == 0;
}
bool passes(float v) { return std::fabs(v) <= 1e30f && bitsOf(v) != 0x80000000u; }

// Six sections in a row over `frames` samples, the sections held in locals
// (stores into the signal could otherwise alias them).
void eqChannel(Biquad* sections, f32* x, u32 frames) {
    Biquad s[6];
    bool rest[6];
    for (u32 k = 0; k < 6; ++k) {
        s[k] = sections[k];
        rest[k] = atRest(s[k]);
    }
    for (u32 i = 0; i < frames; ++i) {
        float v = x[i];
        for (u32 k = 0; k < 6; ++k) {
            if (rest[k] && passes(v)) continue;
            rest[k] = false;
            v = s[k].run(v);
        }
        x[i] = v;
    }
    for (u32 k = 0; k < 6; ++k) sections[k] = s[k];
}

// Both channels in one pass: two independent chains side by side keep the
// processor busy while each waits on its own previous section.
void eqPair(Biquad (*sections)[6], f32* x0, f32* x1, u32 frames) {
    Biquad l[6], r[6];
    bool restL[6], restR[6];
    for (u32 k = 0; k < 6; ++k) {
        l[k] = sections[0][k];
        r[k] = sections[1][k];
        restL[k] = atRest(l[k]);
        restR[k] = atRest(r[k]);
    }
    for (u32 i = 0; i < frames; ++i) {
        float a = x0[i], b = x1[i];
        for (u32 k = 0; k < 6; ++k) {
            if (!restL[k] || !passes(a)) {
                restL[k] = false;
                a = l[k].run(a);
            }
            if (!restR[k] || !passes(b)) {
                restR[k] = false;
                b = r[k].run(b);
            }
        }
        x0[i] = a;
        x1[i] = b;
    }
    for (u32 k = 0; k < 6; ++k) {
        sections[0][k] = l[k];
        sections[1][k] = r[k];
    }
}

void eqProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Eq* e = static_cast<Eq*>(self);
    const u32 count = channelCount < 2 ? channelCount : 2;
    if (count == 2 && apart(channels[0], channels[1], frames)) {
        eqPair(e->sections, channels[0], channels[1], frames);
    } else {
        for (u32 c = 0; c < count; ++c) eqChannel(e->sections[c], channels[c], frames);
    }
    for (auto& channel : e->sections)
        for (Biquad& s : channel) s.guardDenormals();
}

void eqSetParam(void* self, u32 index, f32 value) {
    if (index >= 12) return;
    setParamOf<Eq, kProcessorEq, 12>(self, index, value);
    eqConfigure(static_cast<Eq*>(self));
}

void eqReset(void* self) {
    Eq* e = static_cast<Eq*>(self);
    for (auto& channel : e->sections)
        for (Biquad& s : channel) s.z1 = s.z2 = 0;
}

// --- dynamic EQ: key, notes, shape, freq, q, threshold, range, attack, release

struct DynEq {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[9];
    Biquad band[2];
    Biquad detect[2][2];
    f32 envelope;
    f32 g;
    f32 weight;
    u32 sinceTrigger;
    u8 triggered;
    f32 applied;
    u32 counter;
};

bool isBell(const DynEq* d) { return d->params[2] >= 0.5f; }

void configureDetect(DynEq* d) {
    double f = d->params[3];
    for (auto& chain : d->detect) {
        if (isBell(d)) {
            chain[0].highPass(belowNyquist(f / 1.4, d->rate), d->rate, 1.414);
            chain[1].lowPass(belowNyquist(f * 1.4, d->rate), d->rate, 1.414);
        } else {
            chain[0].lowPass(belowNyquist(f, d->rate), d->rate, 1.414);
            chain[1].lowPass(belowNyquist(f, d->rate), d->rate, 1.414);
        }
    }
}

void dynEqProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    DynEq* d = static_cast<DynEq*>(self);
    const float fs = d->rate;
    const float A = d->params[7] * 0.001f * fs;
    const float a = plainExp(-1.0f / A), r = plainExp(-1.0f / (d->params[8] * 0.001f * fs));
    const u32 hold = u32(A) + u32(0.012f * fs) + 1;
    const bool keyed = d->params[0] >= 1.0f;
    const float threshold = d->params[5], range = d->params[6];
    const u32 count = channelCount < 2 ? channelCount : 2;
    for (u32 i = 0; i < frames; ++i) {
        float target = 0;
        if (keyed) {
            if (d->triggered) {
                if (d->sinceTrigger < hold) {
                    target = -d->weight * range;
                    ++d->sinceTrigger;
                } else {
                    d->triggered = 0;
                }
            }
        } else {
            float peak = 0;
            for (u32 c = 0; c < count; ++c)
                peak = std::fmax(peak, std::fabs(d->detect[c][1].run(d->detect[c][0].run(channels[c][i]))));
            d->envelope += (peak - d->envelope) * (1.0f - (d->envelope < peak ? a : r));
            float over = 20.0f * plainLog10(d->envelope + 1e-9f) - threshold;
            if (over > 0) target = -std::fmin(0.7f * over, range);
        }
        d->g += (target - d->g) * (1.0f - (target < d->g ? a : r));
        if (d->counter == 0) {
            for (u32 c = 0; c < 2; ++c) {
                d->band[c].guardDenormals();
                d->detect[c][0].guardDenormals();
                d->detect[c][1].guardDenormals();
            }
            if (std::fabs(d->g - d->applied) > 0.05f) setDynEqBand(d, d->g);
        }
        d->counter = (d->counter + 1) & 15;
        for (u32 c = 0; c < count; ++c) channels[c][i] = d->band[c].run(channels[c][i]);
    }
    flushTiny(d->envelope);
}

void dynEqSetParam(void* self, u32 index, f32 value) {
    if (index >= 9) return;
    DynEq* d = static_cast<DynEq*>(self);
    setParamOf<DynEq, kProcessorDynEq, 9>(self, index, value);
    configureDetect(d);
    setDynEqBand(d, d->g);
}

void dynEqReset(void* self) {
    DynEq* d = static_cast<DynEq*>(self);
    for (u32 c = 0; c < 2; ++c) {
        d->band[c].z1 = d->band[c].z2 = 0;
        for (Biquad& q : d->detect[c]) q.z1 = q.z2 = 0;
    }
    d->envelope = 0;
    d->g = 0;
    d->triggered = 0;
    d->counter = 0;
    setDynEqBand(d, 0);
}

f32 dynEqReading(void* self) { return -static_cast<DynEq*>(self)->g; }

}  // namespace

void eqSections(const f32* p, double rate, Biquad* s) {
    f32 fs = f32(rate);
    for (u32 k = 0; k < 6; ++k) s[k] = Biquad{};
    if (p[0] > 20.5f)
        s[0].highPass(belowNyquist(p[0], fs), fs, 1.414);
    else
        s[0].passThrough();
    s[1].shelf(belowNyquist(p[1], fs), p[2], fs, false);
    s[2].peaking(belowNyquist(p[3], fs), fs, 2.0 * p[5], p[4]);
    s[3].peaking(belowNyquist(p[6], fs), fs, 2.0 * p[8], p[7]);
    s[4].shelf(belowNyquist(p[9], fs), p[10], fs, true);
    if (p[11] < 19500.0f && p[11] < 0.45f * fs)
        s[5].lowPass(p[11], fs, 1.414);
    else
        s[5].passThrough();
}

void setDynEqBand(void* self, float gainDb) {
    DynEq* d = static_cast<DynEq*>(self);
    double f = belowNyquist(d->params[3], d->rate);
    // Both channels take the one design; each keeps its own states.
    Biquad& first = d->band[0];
    if (isBell(d))
        first.peaking(f, d->rate, 2.0 * d->params[4], gainDb);
    else
        first.shelf(f, gainDb, d->rate, false);
    Biquad& second = d->band[1];
    second.b0 = first.b0;
    second.b1 = first.b1;
    second.b2 = first.b2;
    second.a1 = first.a1;
    second.a2 = first.a2;
    d->applied = gainDb;
}

void dynEqTrigger(void* self, u32 trackId, u8 element, f32 velocity) {
    DynEq* d = static_cast<DynEq*>(self);
    if (!keyedBy(d->params, trackId, element)) return;
    d->triggered = 1;
    d->sinceTrigger = 0;
    d->weight = triggerWeight(velocity);
}

ProcessorNode* createEq(Allocator* alloc, double rate, const f32* params) {
    Eq* e = makeEffect<Eq>(alloc, rate, kProcessorEq, params, eqProcess, eqSetParam, eqReset, freeOf<Eq>);
    if (!e) return nullptr;
    eqConfigure(e);
    return &e->head;
}

ProcessorNode* createDynEq(Allocator* alloc, double rate, const f32* params) {
    DynEq* d = makeEffect<DynEq>(alloc, rate, kProcessorDynEq, params, dynEqProcess, dynEqSetParam, dynEqReset,
                                 freeOf<DynEq>);
    if (!d) return nullptr;
    configureDetect(d);
    setDynEqBand(d, 0);
    d->head.trigger = dynEqTrigger;
    d->head.reading = dynEqReading;
    return &d->head;
}

}  // namespace vx
