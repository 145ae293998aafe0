/*
 * Four effects driven by a slow oscillator: two sweep delay lines, one sweeps a chain of all-pass
 * filters and one sweeps gain or stereo position. Chorus keeps its own phase and computes its
 * sines in runs; the other three ask a shared oscillator type for an increment at the start of
 * each block and step it once per frame, after the channels have used it. Parameters are read
 * afresh in each block and nothing is derived from them in advance, so setting one needs no
 * further work.
 */
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/ApproxMany.h"
#include "core/audio/dsp/Blocks.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

constexpr float kTwoPi = 6.283185307179586f;
// Frames whose sweep sines the chorus takes at once.
constexpr u32 kSineRun = 64;

// --- chorus: rate, depth, mix, dry

struct Chorus {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[4];
    f32* memory;
    u32 memoryLength;
    Line lines[2];
    f32 phase;
};

void chorusProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Chorus* ch = static_cast<Chorus*>(self);
    if (channelCount == 0) return;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    const float fs = ch->rate;
    // D is half the depth, because the sweep term below runs from 0 to 2. A depth of 4 ms at 48
    // kHz gives D = 96 and delays between 576 and 768 samples.
    const float D = ch->params[1] * 0.001f * fs * 0.5f, base = 0.012f * fs;
    const float increment = ch->params[0] / fs;
    const float G = ch->params[3] >= 0.5f ? 1.0f : 0.0f, m = ch->params[2] / 100.0f * 0.9f;
    // The loop's state in locals (writes into the lines could otherwise alias
    // the phase); the sweep's phases are found a run at a time first, so their
    // sines can be taken two at a time.
    Line lines[2] = {ch->lines[0], ch->lines[1]};
    float phase = ch->phase;
    for (u32 at = 0; at < frames;) {
        const u32 n = frames - at < kSineRun ? frames - at : kSineRun;
        // Holds the phases first and their sines afterwards; plainSineMany works in place.
        f64 sines[kSineRun];
        for (u32 j = 0; j < n; ++j) {
            sines[j] = f64(kTwoPi * phase);
            phase += increment;
            if (phase >= 1.0f) phase -= 1.0f;
        }
        plainSineMany(sines, sines, n);
        for (u32 j = 0; j < n; ++j) {
            const u32 i = at + j;
            float inL = left[i], inR = right ? right[i] : inL;
            lines[0].write(inL);
            lines[1].write(inR);
            float s = float(sines[j]);
            float wetL = lines[0].read((s + 1.0f) * D + base);
            // The right delay mirrors the left: one is longest when the other is shortest, which
            // widens the image.
            float wetR = lines[1].read((1.0f - s) * D + base);
            left[i] = inL * G + wetL * m;
            if (right) right[i] = inR * G + wetR * m;
        }
        at += n;
    }
    // The local copies share the sample memory but carry their own write positions, so these must
    // be stored back or the next block would overwrite the same samples.
    ch->lines[0] = lines[0];
    ch->lines[1] = lines[1];
    ch->phase = phase;
}

void chorusSetParam(void* self, u32 index, f32 value) { setParamOf<Chorus, kProcessorChorus, 4>(self, index, value); }

void chorusReset(void* self) {
    Chorus* ch = static_cast<Chorus*>(self);
    // The lines hold past input that would otherwise be heard again after the reset.
    zeroBytes(ch->memory, u64(ch->memoryLength) * sizeof(f32));
    ch->lines[0].writeIndex = ch->lines[1].writeIndex = 0;
    ch->phase = 0;
}

void chorusDestroy(void* self) { freeWithMemory<Chorus>(self); }

// --- flanger: rate, sync, depth, delay, feedback, stereo, mix

struct Flanger {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[7];
    Lfo lfo;
    f32* memory;
    u32 memoryLength;
    Line lines[2];
};

void flangerProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Flanger* f = static_cast<Flanger*>(self);
    const float fs = f->rate;
    const float inc = f->lfo.begin(f->head.position, f->params[0], u32(f->params[1]), fs);
    const float Dn = f->params[3] * 0.001f * fs, fb = f->params[4] / 100.0f;
    // Spread shifts the second channel by up to half a cycle. Sweep is scaled so that full depth
    // moves the delay between 0.25 and 2 times its setting: 10 ms ranges from 2.5 to 20 ms.
    const float spread = f->params[5] / 100.0f * 0.5f, sweep = f->params[2] / 100.0f * 1.75f;
    const float m = f->params[6] / 100.0f;
    const u32 count = channelCount < 2 ? channelCount : 2;
    if (count == 0) return;
    for (u32 i = 0; i < frames; ++i) {
        for (u32 c = 0; c < count; ++c) {
            float in = channels[c][i];
            float s = plainSine(kTwoPi * (f->lfo.phase + (c == 1 ? spread : 0.0f)));
            // The extra sample keeps the delay at 1 or more, which is needed because the line is
            // read before this frame is written.
            float wet = f->lines[c].read(((0.5f * s + 0.5f) * sweep + 0.25f) * Dn + 1.0f);
            // A decaying loop is cut to zero before it reaches the subnormal
            // range, where every later pass of it would run slowly.
            float back = plainTanh(fb * wet) + in;
            f->lines[c].write(back > -1e-20f && back < 1e-20f ? 0.0f : back);
            // At full mix this gives 0.5 of the input and 0.6 of the delayed signal, so the dry
            // part never disappears and the comb effect remains.
            channels[c][i] = in * (1.0f - 0.5f * m) + wet * 0.5f * m * 1.2f;
        }
        f->lfo.step(inc);
    }
}

void flangerReset(void* self) {
    Flanger* f = static_cast<Flanger*>(self);
    zeroBytes(f->memory, u64(f->memoryLength) * sizeof(f32));
    f->lfo.phase = 0;
}

// --- phaser: rate, sync, depth, center, feedback, stages, stereo, mix

struct Phaser {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[8];
    Lfo lfo;
    // Twelve states per channel is the upper limit for any stage count in kStages.
    f32 states[2][12];
    f32 last[2];
};

void phaserProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Phaser* p = static_cast<Phaser*>(self);
    const float fs = p->rate;
    // The mask keeps the index within four entries.
    const u32 n = kStages[u32(p->params[5]) & 3];
    const float inc = p->lfo.begin(p->head.position, p->params[0], u32(p->params[1]), fs);
    const float octaves = p->params[2] / 100.0f * 2.0f, fb = p->params[4] / 100.0f * 0.9f;
    const float m = p->params[7] / 100.0f, spread = p->params[6] / 100.0f * 0.5f;
    const float center = p->params[3], top = 0.45f * fs;
    const u32 count = channelCount < 2 ? channelCount : 2;
    if (count == 0) return;
    for (u32 i = 0; i < frames; ++i) {
        for (u32 c = 0; c < count; ++c) {
            float in = channels[c][i];
            float s = plainSine(kTwoPi * (p->lfo.phase + (c == 1 ? spread : 0.0f)));
            // Full depth moves the corner two octaves each way, so a center of 1000 Hz sweeps from
            // 250 to 4000. The cap keeps it below half the rate, where the tangent below would
            // blow up.
            float f = std::fmin(center * plainExp2(s * octaves), top);
            float t = plainTan(3.14159265358979f * f / fs);
            // Gives each first-order stage a quarter-cycle phase shift at f. At a quarter of the
            // sample rate t is 1 and a is 0.
            float a = (t - 1.0f) / (t + 1.0f);
            // Feedback takes the chain's output from the previous frame and is held to 0.9 at the
            // full setting, so the loop keeps losing energy.
            float x = p->last[c] * fb + in;
            f32* z = p->states[c];
            for (u32 k = 0; k < n; ++k) {
                float y = a * x + z[k];
                z[k] = x - a * y;
                x = y;
            }
            p->last[c] = x;
            // The notches come from adding the shifted signal to the input, so they are deepest at
            // a mix of 50, where both have equal weight.
            channels[c][i] = in + (x - in) * m;
        }
        p->lfo.step(inc);
    }
    for (u32 c = 0; c < 2; ++c) {
        flushTiny(p->last[c]);
        for (f32& z : p->states[c]) flushTiny(z);
    }
}

void phaserReset(void* self) {
    Phaser* p = static_cast<Phaser*>(self);
    p->lfo.phase = 0;
    zeroBytes(p->states, sizeof p->states);
    p->last[0] = p->last[1] = 0;
}

// --- tremolo: mode, rate, sync, depth, shape

struct Tremolo {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[5];
    Lfo lfo;
    f32 smoothed;
};

void tremoloProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Tremolo* t = static_cast<Tremolo*>(self);
    if (channelCount == 0) return;
    const float fs = t->rate;
    const u32 shape = kShapes[u32(t->params[4]) & 3];
    const float inc = t->lfo.begin(t->head.position, t->params[1], u32(t->params[2]), fs);
    const float k = float(onePoleOfSeconds(0.002, fs)), d = t->params[3] / 100.0f;
    // Panning needs two channels; a mono signal falls back to plain tremolo whatever the mode.
    const bool pan = channelCount >= 2 && t->params[0] >= 0.5f;
    f32* left = channels[0];
    f32* right = channelCount > 1 ? channels[1] : nullptr;
    for (u32 i = 0; i < frames; ++i) {
        // A 2 ms smoothing rounds off sudden jumps in the waveform that would otherwise click.
        t->smoothed += (t->lfo.value(shape) - t->smoothed) * (1.0f - k);
        if (pan) {
            // Maps the sweep to an angle from 0 to a quarter circle. In the middle both gains are
            // 0.7071 * 1.4142 = 1, so the signal passes unchanged; at full depth the extremes put
            // the shared part entirely on one side.
            float angle = (t->smoothed * d + 1.0f) * 0.25f * 3.14159265358979f;
            float mid = (left[i] + right[i]) * 0.5f;
            // Only the part common to both channels moves. Their difference stays in place, so mid
            // must be computed before either channel is overwritten.
            left[i] = left[i] - mid + plainCosine(angle) * mid * 1.41421356f;
            right[i] = right[i] - mid + plainSine(angle) * mid * 1.41421356f;
        } else {
            // The gain runs from 1 at the top of the wave down to 1 - d at the bottom: a depth of
            // 60 dips to 0.4.
            float g = 1.0f - d * (0.5f - 0.5f * t->smoothed);
            left[i] *= g;
            if (right) right[i] *= g;
        }
        t->lfo.step(inc);
    }
    flushTiny(t->smoothed);
}

void tremoloReset(void* self) {
    Tremolo* t = static_cast<Tremolo*>(self);
    t->lfo.phase = 0;
    t->smoothed = 0;
}

}  // namespace

ProcessorNode* createChorus(Allocator* alloc, double rate, const f32* params) {
    Chorus* ch = makeEffect<Chorus>(alloc, rate, kProcessorChorus, params, chorusProcess, chorusSetParam, chorusReset,
                                    chorusDestroy);
    if (!ch) return nullptr;
    // Room for 24 ms: the 12 ms base plus up to 12 ms of depth. A larger base or depth needs a
    // longer line.
    u32 line = u32(0.024f * ch->rate) + 4;
    if (!takeMemory(ch, 2 * line)) return nullptr;
    ch->lines[0] = {ch->memory, line, 0};
    // Both lines share one block, the second starting where the first ends.
    ch->lines[1] = {ch->memory + line, line, 0};
    return &ch->head;
}

ProcessorNode* createFlanger(Allocator* alloc, double rate, const f32* params) {
    Flanger* f = makeEffect<Flanger>(alloc, rate, kProcessorFlanger, params, flangerProcess,
                                     setParamOf<Flanger, kProcessorFlanger, 7>, flangerReset,
                                     freeWithMemory<Flanger>);
    if (!f) return nullptr;
    // Twice the delay setting is the longest read, so 22 ms of room covers settings up to 11 ms.
    u32 line = u32(0.022f * f->rate) + 4;
    if (!takeMemory(f, 2 * line)) return nullptr;
    f->lines[0] = {f->memory, line, 0};
    f->lines[1] = {f->memory + line, line, 0};
    return &f->head;
}

ProcessorNode* createPhaser(Allocator* alloc, double rate, const f32* params) {
    // The filter states sit inside the object and there is no separate sample memory, hence freeOf
    // where the flanger uses freeWithMemory.
    Phaser* p = makeEffect<Phaser>(alloc, rate, kProcessorPhaser, params, phaserProcess,
                                   setParamOf<Phaser, kProcessorPhaser, 8>, phaserReset, freeOf<Phaser>);
    if (!p) return nullptr;
    return &p->head;
}

ProcessorNode* createTremolo(Allocator* alloc, double rate, const f32* params) {
    Tremolo* t = makeEffect<Tremolo>(alloc, rate, kProcessorTremolo, params, tremoloProcess,
                                     setParamOf<Tremolo, kProcessorTremolo, 5>, tremoloReset, freeOf<Tremolo>);
    if (!t) return nullptr;
    return &t->head;
}

}  // namespace vx
