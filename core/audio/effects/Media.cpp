/*
 * Two effects that imitate playback media, both built on a slowly varying delay. The tape path
 * delays the signal, saturates the part above a split frequency, filters it and blends it with the
 * delayed input. The vinyl path delays and filters the signal, then adds hiss and clicks drawn
 * from one seeded generator. In both, the set-parameter functions store smoothing targets and
 * rebuild filters, and the process functions glide towards those targets. Creation and reset jump
 * straight to the targets so that playback doesn't begin with a glide.
 */
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Blocks.h"
#include "core/audio/dsp/Noise.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/Effects.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

constexpr float kTwoPi = 6.283185307179586f;
constexpr u32 kVinylSeed = 1592598101u;

// --- tape: drive, wow, flutter, tone, lows, mix

struct Tape {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[6];
    Smooth drive, wow, flutter, mix;
    f32 phases[3];
    Wobble wobble;
    Biquad tone[2];
    Biquad lows[2][2];
    Biquad highs[2][2];
    u8 toneOn;
    u8 splitOn;
    // The saturation's bias, 0.12, kept in the object: tanh of it is then taken
    // by the same library call as the signal's, so silence saturates to exactly 0
    // (a value folded at build time may differ from the library's in the last
    // place).
    f32 bias;
};

void configureTape(Tape* t) {
    t->drive.target = t->params[0];
    t->wow.target = t->params[1] / 100.0f;
    t->flutter.target = t->params[2] / 100.0f;
    t->mix.target = t->params[5] / 100.0f;
    float tone = t->params[3];
    // The filter is skipped at the top of its range or when the cutoff comes too near half the
    // rate; at 44100 Hz the limit is 19845.
    t->toneOn = tone < 19999.0f && tone < 0.45f * t->rate;
    for (Biquad& q : t->tone) {
        if (t->toneOn) {
            q.lowPass(tone, t->rate, 1.2);
        } else {
            // Replacing the whole filter also drops its history, so switching the tone back on
            // doesn't replay old samples.
            q = Biquad{};
            q.passThrough();
        }
    }
    float lows = t->params[4];
    bool split = lows > 20.5f;
    for (u32 c = 0; c < 2; ++c)
        for (u32 k = 0; k < 2; ++k) {
            t->lows[c][k].lowPass(lows, t->rate, 1.41421356);
            t->highs[c][k].highPass(lows, t->rate, 1.41421356);
            // splitOn still holds the previous setting here, which is why it is assigned only
            // after the loop. History survives only while the split stays on, so moving its
            // frequency doesn't interrupt the sound, and switching it on starts from zero.
            if (!split || !t->splitOn) {
                t->lows[c][k].z1 = t->lows[c][k].z2 = 0;
                t->highs[c][k].z1 = t->highs[c][k].z2 = 0;
            }
        }
    t->splitOn = split;
}

// Copies targets, so configureTape must have run before it.
void snapTape(Tape* t) {
    Smooth* smooths[4] = {&t->drive, &t->wow, &t->flutter, &t->mix};
    for (Smooth* s : smooths) s->current = s->target;
}

void tapeProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Tape* t = static_cast<Tape*>(self);
    const float fs = t->rate;
    const float k = float(1.0 - onePoleOfSeconds(0.02, fs));
    const float inc[3] = {kTwoPi * 0.43f / fs, kTwoPi * 0.71f / fs, kTwoPi * 6.5f / fs};
    // b is the saturator's output for silence and b2 is the slope of tanh at the bias. Both are
    // used below to centre and scale the curve.
    const float bias = t->bias, b = plainTanh(bias), b2 = 1.0f - b * b;
    const u32 count = channelCount < 2 ? channelCount : 2;
    for (u32 i = 0; i < frames; ++i) {
        t->drive.step(k);
        t->wow.step(k);
        t->flutter.step(k);
        t->mix.step(k);
        float w = t->wow.current, fl = t->flutter.current, mix = t->mix.current;
        float D = 0;
        // With wow and flutter both at 0 the phases stand still and the delay is 0.
        if (w > 0 || fl > 0) {
            float p1 = t->phases[0], p2 = t->phases[1], p3 = t->phases[2];
            for (u32 p = 0; p < 3; ++p) {
                t->phases[p] += inc[p];
                if (t->phases[p] > kTwoPi) t->phases[p] -= kTwoPi;
            }
            // The two wow cosines carry weights that add up to 1, so the delay starts at 0 and
            // never goes negative. Full wow reaches at most 2.5 ms, or 120 samples at 48 kHz, and
            // full flutter adds up to 73 microseconds, about 3.5 samples.
            D = 0.0025f * fs * w * 0.5f * (1.0f - (0.7f * plainCosine(p1) + 0.3f * plainCosine(p2))) +
                0.000073f * fs * fl * 0.5f * (1.0f - plainCosine(p3));
        }
        float v = plainPow10(t->drive.current / 20.0f);
        // Below 3 dB of drive the saturation is blended in gradually: 1.5 dB gives half of it and
        // 0 dB skips it, so there is no jump when drive leaves zero.
        float amount = t->drive.current >= 3.0f ? 1.0f : t->drive.current / 3.0f;
        float sqrtV = std::sqrt(v);
        for (u32 c = 0; c < count; ++c) {
            float x = t->wobble.run(c, channels[c][i], D);
            float y = x;
            if (amount > 0) {
                float low = 0, high = x;
                if (t->splitOn) {
                    low = t->lows[c][1].run(t->lows[c][0].run(x));
                    high = t->highs[c][1].run(t->highs[c][0].run(x));
                }
                // Subtracting b keeps silence at 0, and dividing by the slope and the root of the
                // drive gives quiet signals a gain of sqrt(v). At 12 dB of drive v is about 4, so
                // they rise by about 6 dB while loud ones flatten.
                float sat = (plainTanh(v * high + bias) - b) / (sqrtV * b2);
                // The low band is added back unsaturated. With the split off, low is 0 and the
                // whole signal goes through the curve.
                y = low + high + amount * (sat - high);
            }
            if (t->toneOn) y = t->tone[c].run(y);
            // The dry side is x, which has already been through the wobble. Both sides therefore
            // share one delay and don't cancel each other, and wow and flutter remain audible at a
            // mix of 0.
            channels[c][i] = mix >= 1.0f ? y : x + (y - x) * mix;
        }
        // Advanced once per frame, after the channels have run, because they share the wobble's
        // position.
        t->wobble.advance();
    }
    for (u32 c = 0; c < 2; ++c) {
        t->tone[c].guardDenormals();
        for (u32 s = 0; s < 2; ++s) {
            t->lows[c][s].guardDenormals();
            t->highs[c][s].guardDenormals();
        }
    }
}

void tapeSetParam(void* self, u32 index, f32 value) {
    if (index >= 6) return;
    setParamInto<Tape, kProcessorTape, 6>(self, index, value);
    configureTape(static_cast<Tape*>(self));
}

void tapeReset(void* self) {
    Tape* t = static_cast<Tape*>(self);
    zeroBytes(&t->wobble, sizeof t->wobble);
    for (u32 c = 0; c < 2; ++c) {
        t->tone[c].z1 = t->tone[c].z2 = 0;
        for (u32 s = 0; s < 2; ++s) {
            t->lows[c][s].z1 = t->lows[c][s].z2 = 0;
            t->highs[c][s].z1 = t->highs[c][s].z2 = 0;
        }
    }
    t->phases[0] = t->phases[1] = t->phases[2] = 0;
    snapTape(t);
}

// --- vinyl: crackle, hiss, wow, tone

struct Vinyl {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[4];
    Smooth wow;
    f32 rotation;
    Wobble wobble;
    Biquad tone[2];
    u32 noise;
    f32 hiss[2][2];
    f32 click;
    f32 clickGain[2];
    f32 clickState[2];
    u8 toneOn;
};

void configureVinyl(Vinyl* v) {
    v->wow.target = v->params[2] / 100.0f;
    float tone = v->params[3];
    v->toneOn = tone < 19999.0f && tone < 0.45f * v->rate;
    for (Biquad& q : v->tone) {
        if (v->toneOn) {
            q.lowPass(tone, v->rate, 1.4);
        } else {
            q = Biquad{};
            q.passThrough();
        }
    }
}

// Keeps 24 bits, as many as a float holds exactly, so the result cannot round up to 1.
float uniformDraw(u32* state) { return float(noiseNext(state) >> 8) * (1.0f / 16777216.0f); }

void vinylProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    Vinyl* v = static_cast<Vinyl*>(self);
    const float fs = v->rate;
    const float k = float(1.0 - onePoleOfSeconds(0.02, fs));
    const SongPosition* position = v->head.position;
    // Crackle and hiss stop while the song is stopped; a node without a position counts as
    // playing.
    const bool noisy = !position || position->playing;
    const float c = noisy ? v->params[0] / 100.0f : 0.0f, h = noisy ? v->params[1] / 100.0f : 0.0f;
    const float e6 = float(onePoleOfHz(6500.0, fs)), e3 = float(onePoleOfHz(350.0, fs));
    const float r = float(onePoleOfSeconds(0.00035, fs)), e12 = float(onePoleOfHz(1200.0, fs));
    // The chance of a click in one frame. Crackle at 100 gives 40 clicks a second on average and
    // 50 gives 22 * 0.5 = 11.
    const float lambda = (36.0f * c + 4.0f) * c / fs;
    const float hissLevel = 0.045f * h * h;
    // One turn of the record takes 1.8 s.
    const float turn = kTwoPi * 0.5556f / fs;
    const u32 count = channelCount < 2 ? channelCount : 2;
    for (u32 i = 0; i < frames; ++i) {
        v->wow.step(k);
        float o = v->wow.current;
        float D = 0;
        if (o > 0) {
            D = 0.003f * fs * o * 0.5f * (1.0f - plainCosine(v->rotation));
            v->rotation += turn;
            if (v->rotation > kTwoPi) v->rotation -= kTwoPi;
        }
        float click = 0;
        if (lambda > 0) {
            float u = uniformDraw(&v->noise);
            if (lambda > u) {
                float e = uniformDraw(&v->noise);
                float b = noiseStep(&v->noise);
                // For b between -1 and 1 this stays within 0.15 and 0.85, so neither side falls
                // silent. The square roots keep the total power the same wherever the click lands.
                float pan = 0.35f * b + 0.5f;
                v->clickGain[0] = std::sqrt(1.0f - pan);
                v->clickGain[1] = std::sqrt(pan);
                // The fourth power makes loud clicks rare. At full crackle a draw of 0.5 gives
                // 0.016, while a draw near 1 gives 0.166. A new click replaces one that is still
                // fading.
                v->click = (0.16f * e * e * e * e + 0.006f) * (0.6f * c + 0.4f);
            }
            if (v->click > 1e-6f) {
                click = noiseStep(&v->noise) * v->click;
                v->click *= r;
            } else {
                v->click = 0;
            }
        }
        for (u32 ch = 0; ch < count; ++ch) {
            float y = v->wobble.run(ch, channels[ch][i], D);
            if (v->toneOn) y = v->tone[ch].run(y);
            if (hissLevel > 0) {
                // Each channel draws its own noise, so the hiss differs between left and right.
                // The difference of the two low-passes keeps roughly the band from 350 to 6500 Hz.
                float n = noiseStep(&v->noise);
                f32* s = v->hiss[ch];
                s[0] += (n - s[0]) * (1.0f - e6);
                s[1] += (s[0] - s[1]) * (1.0f - e3);
                y += (s[0] - s[1]) * hissLevel;
            }
            // Entered after the click has ended too, until the filter state has died away and is
            // set to 0.
            if (click != 0.0f || v->clickState[ch] != 0.0f) {
                // The factor of root 2 gives a centred click a gain of 1 on both sides, the same
                // as in mono.
                float g = count == 1 ? 1.0f : v->clickGain[ch] * 1.41421356f;
                float& z = v->clickState[ch];
                z += (g * click - z) * (1.0f - e12);
                if (click == 0.0f && std::fabs(z) < 1e-12f) z = 0;
                // Subtracting the 1200 Hz low-pass leaves the bright part of the click. Hiss and
                // clicks are added after the tone filter, so tone doesn't dull them.
                y += g * click - z;
            }
            channels[ch][i] = y;
        }
        v->wobble.advance();
    }
    v->tone[0].guardDenormals();
    v->tone[1].guardDenormals();
}

void vinylSetParam(void* self, u32 index, f32 value) {
    if (index >= 4) return;
    setParamInto<Vinyl, kProcessorVinyl, 4>(self, index, value);
    configureVinyl(static_cast<Vinyl*>(self));
}

void vinylReset(void* self) {
    Vinyl* v = static_cast<Vinyl*>(self);
    zeroBytes(&v->wobble, sizeof v->wobble);
    v->tone[0].z1 = v->tone[0].z2 = v->tone[1].z1 = v->tone[1].z2 = 0;
    v->rotation = 0;
    v->wow.current = v->wow.target;
    // Reseeding makes the noise repeat exactly after each reset. The draws must keep their order
    // for that sequence to sound the same.
    v->noise = kVinylSeed;
    zeroBytes(v->hiss, sizeof v->hiss);
    v->click = 0;
    v->clickState[0] = v->clickState[1] = 0;
}

}  // namespace

ProcessorNode* createTape(Allocator* alloc, double rate, const f32* params) {
    Tape* t = makeEffect<Tape>(alloc, rate, kProcessorTape, params, tapeProcess, tapeSetParam, tapeReset, freeOf<Tape>);
    if (!t) return nullptr;
    // Must be set before the first block, since tapeProcess divides by a slope taken from it.
    t->bias = 0.12f;
    configureTape(t);
    snapTape(t);
    return &t->head;
}

ProcessorNode* createVinyl(Allocator* alloc, double rate, const f32* params) {
    Vinyl* v = makeEffect<Vinyl>(alloc, rate, kProcessorVinyl, params, vinylProcess, vinylSetParam, vinylReset,
                                 freeOf<Vinyl>);
    if (!v) return nullptr;
    configureVinyl(v);
    v->wow.current = v->wow.target;
    v->noise = kVinylSeed;
    return &v->head;
}

}  // namespace vx
