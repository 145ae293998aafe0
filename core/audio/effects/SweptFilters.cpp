#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/ApproxMany.h"
#include "core/audio/dsp/Blocks.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

constexpr float kPi = 3.14159265358979f;

// One state-variable filter stage (two states) with its coefficients.
struct Svf {
    float a1, a2, a3;

    Svf(float g, float k) {
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    // One step on `s` (s1, s2); answers band and low.
    void run(f32* s, float x, float* band, float* low) const {
        float w = x - s[1];
        *band = a1 * s[0] + a2 * w;
        *low = s[1] + a2 * s[0] + a3 * w;
        s[0] = 2.0f * *band - s[0];
        s[1] = 2.0f * *low - s[1];
    }
};

// --- wah: pedal, mode, sensitivity, resonance, low, high

struct Wah {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[6];
    f32 states[2][2];
    f32 envelope[2];
    f32 position;
};

// What a wah's frame needs besides its input, fixed for one block.
struct WahBlock {
    float k, e1, e2, e3, sens, low, ratio, pedal, top, fs, bandGain;
    f64 logRatio;  // the logarithm inside ratio^position, taken once
    bool automatic;

    // The sweep's corner at `position`: low·ratio^position kept under the
    // top, given `power` = e^(position·log ratio).
    float corner(float position, f64 power) const {
        float p = position == 0 ? 1.0f : ratio == 0 ? plainPow(ratio, position) : float(power);
        return std::fmin(low * p, top);
    }
    Svf filterAt(float position) const {
        float f = corner(position, plainExp(f64(position) * logRatio));
        return Svf(plainTan(kPi * f / fs), k);
    }
    // The envelope follower's step and the sweep's target.
    float follow(float level, f32& envelope) const {
        float e = envelope < level ? e2 : e3;
        envelope += (level - envelope) * (1.0f - e);
        float target = automatic ? envelope * sens + pedal * 0.25f : pedal;
        return target < 0 ? 0 : target > 1 ? 1 : target;
    }
    // One sample through `svf` on states `s`.
    float voice(const Svf& svf, f32* s, float x) const {
        float band, lowOut;
        svf.run(s, x, &band, &lowOut);
        return bandGain * band + 0.18f * lowOut;
    }
};

// A pedal-driven sweep's filter, designed again only when the position moved:
// a position repeated bit for bit gives the same design.
struct HeldDesign {
    Svf svf{0, 1};
    u32 bits = 0;
    bool made = false;

    const Svf& at(const WahBlock& b, float position) {
        if (!made || bitsOf(position) != bits) {
            svf = b.filterAt(position);
            bits = bitsOf(position);
            made = true;
        }
        return svf;
    }
};

// Frames an envelope-driven sweep designs at once: the powers and tangents of
// a run of positions are taken two at a time.
constexpr u32 kDesignRun = 64;

// One channel through the wah from sweep `position`; answers where the sweep
// ended. A sweep that follows the envelope moves every frame, so its
// positions are found first (they hear only the input) and their designs made
// for the whole run.
float wahChannel(const WahBlock& b, f32* x, u32 frames, float position, f32* state, f32& envelope) {
    f32 s[2] = {state[0], state[1]};
    f32 env = envelope;
    if (!b.automatic) {
        HeldDesign held;
        for (u32 i = 0; i < frames; ++i) {
            float target = b.follow(std::fabs(x[i]), env);
            position += (target - position) * (1.0f - b.e1);
            x[i] = b.voice(held.at(b, position), s, x[i]);
        }
    } else {
        for (u32 at = 0; at < frames;) {
            const u32 n = frames - at < kDesignRun ? frames - at : kDesignRun;
            f32 positions[kDesignRun];
            f64 wide[kDesignRun];
            for (u32 j = 0; j < n; ++j) {
                float target = b.follow(std::fabs(x[at + j]), env);
                position += (target - position) * (1.0f - b.e1);
                positions[j] = position;
                wide[j] = f64(position) * b.logRatio;
            }
            // filterAt's steps, a run at a time.
            plainExpMany(wide, wide, n);
            for (u32 j = 0; j < n; ++j) wide[j] = f64(kPi * b.corner(positions[j], wide[j]) / b.fs);
            plainTanMany(wide, wide, n);
            for (u32 j = 0; j < n; ++j) x[at + j] = b.voice(Svf(float(wide[j]), b.k), s, x[at + j]);
            at += n;
        }
    }
    state[0] = s[0];
    state[1] = s[1];
    envelope = env;
    return position;
}

// Both channels of a pedal-driven wah: the sweep does not hear the input, so
// both channels follow the same positions and share each design.
float wahPedalPair(const WahBlock& b, f32* x0, f32* x1, u32 frames, float position, f32 (*states)[2], f32* envelope) {
    f32 s0[2] = {states[0][0], states[0][1]}, s1[2] = {states[1][0], states[1][1]};
    f32 env0 = envelope[0], env1 = envelope[1];
    HeldDesign held;
    for (u32 i = 0; i < frames; ++i) {
        float target = b.follow(std::fabs(x0[i]), env0);
        b.follow(std::fabs(x1[i]), env1);
        position += (target - position) * (1.0f - b.e1);
        const Svf& svf = held.at(b, position);
        x0[i] = b.voice(svf, s0, x0[i]);
        x1[i] = b.voice(svf, s1, x1[i]);
    }
    states[0][0] = s0[0];
    states[0][1] = s0[1];
    states[1][0] = s1[0];
    states[1][1] = s1[1];
    envelope[0] = env0;
    envelope[1] = env1;
    return position;
}

bool sameBits(const void* a, const void* b, u64 bytes) { return __builtin_memcmp(a, b, bytes) == 0; }

void wahProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Wah* w = static_cast<Wah*>(self);
    const u32 count = channelCount < 2 ? channelCount : 2;
    if (count == 0) return;
    WahBlock b;
    b.fs = w->rate;
    b.k = 1.0f / w->params[3];
    b.e1 = float(onePoleOfSeconds(0.012, b.fs));
    b.e2 = float(onePoleOfSeconds(0.004, b.fs));
    b.e3 = float(onePoleOfSeconds(0.15, b.fs));
    b.sens = w->params[2] / 100.0f * 5.0f;
    b.low = w->params[4];
    b.ratio = w->params[5] / b.low;
    b.logRatio = plainLog(b.ratio);
    b.pedal = w->params[0] / 100.0f;
    b.top = 0.45f * b.fs;
    b.automatic = w->params[1] >= 0.5f;
    b.bandGain = 1.6f / w->params[3];
    const float start = w->position;
    float position = start;
    const bool pair = count == 2 && apart(channels[0], channels[1], frames);
    if (pair && sameBits(channels[0], channels[1], u64(frames) * sizeof(f32)) &&
        sameBits(w->states[0], w->states[1], sizeof w->states[0]) &&
        sameBits(&w->envelope[0], &w->envelope[1], sizeof w->envelope[0])) {
        // Twin channels with twin states stay twins: one is worked out and
        // copied.
        position = wahChannel(b, channels[0], frames, start, w->states[0], w->envelope[0]);
        __builtin_memcpy(channels[1], channels[0], u64(frames) * sizeof(f32));
        w->states[1][0] = w->states[0][0];
        w->states[1][1] = w->states[0][1];
        w->envelope[1] = w->envelope[0];
    } else if (pair && !b.automatic) {
        position = wahPedalPair(b, channels[0], channels[1], frames, start, w->states, w->envelope);
    } else {
        // Each channel sweeps from the block's starting position; the last
        // channel's sweep is the one kept.
        for (u32 c = 0; c < count; ++c) position = wahChannel(b, channels[c], frames, start, w->states[c], w->envelope[c]);
    }
    for (u32 c = 0; c < count; ++c) {
        flushTiny(w->states[c][0]);
        flushTiny(w->states[c][1]);
        flushTiny(w->envelope[c]);
    }
    w->position = position;
}

void wahSetParam(void* self, u32 index, f32 value) { setParamOf<Wah, kProcessorWah, 6>(self, index, value); }

void wahReset(void* self) {
    Wah* w = static_cast<Wah*>(self);
    zeroBytes(w->states, sizeof w->states);
    w->envelope[0] = w->envelope[1] = 0;
    w->position = w->params[0] / 100.0f;
}

void wahDestroy(void* self) { freeOf<Wah>(self); }

// --- auto filter: type, cutoff, resonance, drive, depth, rate, sync, shape, envelope

struct AutoFilter {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[9];
    Lfo lfo;
    f32 states[2][2][2];  // channel, stage, s1/s2
    f32 envelope;
    f32 g;
    u32 counter;
};

enum FilterResponse : u32 { kLow12 = 0, kLow24 = 1, kBand = 2, kHigh = 3, kNotch = 4 };

void autoFilterProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    AutoFilter* a = static_cast<AutoFilter*>(self);
    const float fs = a->rate;
    const u32 response = u32(a->params[0]);
    const float inc = a->lfo.begin(a->head.position, a->params[5], u32(a->params[6]), fs);
    const float attack = float(onePoleOfSeconds(0.005, fs)), release = float(onePoleOfSeconds(0.12, fs));
    const float k = 2.0f - 1.94f * a->params[2] / 100.0f;
    const float driveGain = a->params[3] / 100.0f * 5.0f + 1.0f, driveNorm = 1.0f / plainTanh(driveGain);
    const float envAmount = a->params[8] / 100.0f * 4.0f, halfDepth = a->params[4] * 0.5f;
    const float cutoff = a->params[1], top = 0.45f * fs;
    const u32 shape = u32(a->params[7]);
    const u32 count = channelCount < 2 ? channelCount : 2;
    float g = a->g;
    Svf first(g, k), second(g, 1.414f);
    for (u32 i = 0; i < frames; ++i) {
        float peak = 0;
        for (u32 c = 0; c < count; ++c) peak = std::fmax(peak, std::fabs(channels[c][i]));
        a->envelope += (peak - a->envelope) * (1.0f - (a->envelope < peak ? attack : release));
        if (a->counter == 0) {
            for (auto& channel : a->states)
                for (auto& stage : channel)
                    for (f32& s : stage) flushTiny(s);
            float octaves = a->lfo.value(shape) * halfDepth + a->envelope * envAmount;
            float f = cutoff * plainExp2(octaves);
            f = f < 20.0f ? 20.0f : f > top ? top : f;
            g = plainTan(kPi * f / fs);
            first = Svf(g, k);
            second = Svf(g, 1.414f);
        }
        a->counter = (a->counter + 1) & 15;
        for (u32 c = 0; c < count; ++c) {
            float x = channels[c][i];
            if (driveGain > 1.0f) x = plainTanh(x * driveGain) * driveNorm;
            float band, low;
            first.run(a->states[c][0], x, &band, &low);
            float y;
            switch (response) {
                case kLow12: y = low; break;
                case kLow24: {
                    float band2, low2;
                    second.run(a->states[c][1], low, &band2, &low2);
                    y = low2;
                    break;
                }
                case kBand: y = k * band; break;
                case kHigh: y = x - k * band - low; break;
                default: y = x - k * band; break;
            }
            channels[c][i] = y;
        }
        a->lfo.step(inc);
    }
    flushTiny(a->envelope);
    a->g = g;
}

void autoFilterReset(void* self) {
    AutoFilter* a = static_cast<AutoFilter*>(self);
    a->lfo.phase = 0;
    zeroBytes(a->states, sizeof a->states);
    a->envelope = 0;
    a->g = 0;
    a->counter = 0;
}

}  // namespace

ProcessorNode* createWah(Allocator* alloc, double rate, const f32* params) {
    Wah* w = makeEffect<Wah>(alloc, rate, kProcessorWah, params, wahProcess, wahSetParam, wahReset, wahDestroy);
    if (!w) return nullptr;
    w->position = w->params[0] / 100.0f;
    return &w->head;
}

ProcessorNode* createAutoFilter(Allocator* alloc, double rate, const f32* params) {
    AutoFilter* a = makeEffect<AutoFilter>(alloc, rate, kProcessorAutoFilter, params, autoFilterProcess,
                                           setParamOf<AutoFilter, kProcessorAutoFilter, 9>, autoFilterReset,
                                           freeOf<AutoFilter>);
    if (!a) return nullptr;
    a->lfo.seed = 20983;
    return &a->head;
}

}  // namespace vx
