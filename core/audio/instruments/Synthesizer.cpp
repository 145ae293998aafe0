// The synthesizer: its state, the tables of what it knows (engines, bells,
// filter outputs, arpeggio orders and step lengths), the control tick, the
// per-frame voice, the channel output and the function table. How note starts
// and stops become voices lives in SynthPlay.cpp.
#include "core/audio/instruments/Synthesizer.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Blocks.h"
#include "core/audio/dsp/Noise.h"
#include "core/audio/instruments/SynthState.h"
#include "core/model/Processors.h"

namespace vx {
namespace synth {

// ---------------------------------------------------------------------------
// Tables

const EngineTraits kEngines[3] = {
    // random phases, unison, filtered, chip shapes, chip noise, stepped level, partials
    {true, true, true, false, false, false, false},   // Analog
    {false, false, false, true, true, true, false},   // Chip
    {true, false, true, false, false, false, true},   // Bell
};

// Measured bells: each partial's ratio to the struck note, its amplitude and
// its decay time (the time to fall 60 dB), with the pitch at which those
// times hold, the ratio above which a soft mallet damps partials, and the
// strike's noise burst.
const Bell kBells[4] = {
    {"Tubular",
     {{0.2239f, 0.1f, 4}, {0.6172f, 0.28f, 7}, {1.2098f, 0.45f, 9}, {2, 1, 10}, {2.003f, 0.25f, 9},
      {2.987f, 0.8f, 7}, {2.991f, 0.2f, 6.5f}, {4.173f, 0.55f, 5}, {5.557f, 0.32f, 3.5f}, {7.13f, 0.15f, 2}},
     10, 294, 2, 0.05f, 30, 2500, 0.42f},
    {"Church",
     {{0.5f, 0.5f, 40}, {0.5025f, 0.2f, 38}, {1, 0.6f, 22}, {1.19f, 0.55f, 18}, {1.505f, 0.22f, 9},
      {2, 1, 12}, {2.51f, 0.4f, 6}, {2.67f, 0.25f, 5}, {3.01f, 0.3f, 4}, {4.07f, 0.2f, 2.5f}},
     10, 196, 2, 0.07f, 45, 1800, 0.4f},
    {"Celesta",
     {{1, 1, 2.2f}, {2, 0.08f, 1}, {2.76f, 0.22f, 0.4f}, {4, 0.1f, 0.45f}, {5.4f, 0.07f, 0.15f}},
     5, 523, 1, 0.015f, 4, 3000, 0.75f},
    {"Music Box",
     {{1, 1, 2.6f}, {2, 0.1f, 0.8f}, {6.267f, 0.32f, 0.5f}, {17.55f, 0.1f, 0.12f}},
     4, 880, 1, 0.03f, 2, 5000, 0.75f},
};

// The arpeggiator's step lengths in beats, by the rate choice 1/4, 1/8, 1/8T,
// 1/16, 1/16T, 1/32.
const double kBeats[6] = {1, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

namespace {

// What each filter type takes from the state-variable filter: output =
// input x `input` + k x band x `band` + low x `low`, with `cascade` running
// the low output through a second stage (k = 1.414) and taking its low.
struct FilterOutput {
    f32 input;
    f32 band;
    f32 low;
    bool cascade;
};
const FilterOutput kFilterOutputs[4] = {
    {0, 0, 1, false},   // Low 12
    {0, 0, 1, true},    // Low 24
    {0, 1, 0, false},   // Band
    {1, -1, -1, false}, // High
};

// The chip's four pulse widths and the width below which each is chosen.
struct ChipWidth {
    f32 below;
    f32 width;
};
const ChipWidth kChipWidths[4] = {{0.19f, 0.125f}, {0.375f, 0.25f}, {0.625f, 0.5f}, {HUGE_VALF, 0.75f}};

// The damping of the cascaded second filter stage: a Butterworth pair.
constexpr f32 kSecondStageDamping = 1.414f;
// Headroom of one voice before the per-channel soft clipper.
constexpr f32 kVoiceHeadroom = 0.28f;
constexpr f32 kTiny = 1e-20f;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Small signal pieces

// sin(2 pi p) for a phase in [0, 1): the phase is folded into a quarter
// period either side of 0 and the Taylor series to the ninth power is
// evaluated there (largest error 4e-6, at the fold points).
inline f32 polySine(f32 p) {
    f32 x = p < 0.25f ? p : (p < 0.75f ? 0.5f - p : p - 1.0f);
    f32 z = x * 6.28318530717958647f;
    f32 z2 = z * z;
    return z * (1.0f + z2 * (-1.0f / 6.0f + z2 * (1.0f / 120.0f + z2 * (-1.0f / 5040.0f + z2 * (1.0f / 362880.0f)))));
}

// The two-sample polynomial correction of a unit step at phase 0, which keeps
// the saw's and the pulse's jumps from aliasing.
inline f32 stepCorrection(f32 p, f32 increment) {
    if (p < increment) {
        f32 t = p / increment;
        return t + t - t * t - 1.0f;
    }
    if (p > 1.0f - increment) {
        f32 t = (p - 1.0f) / increment;
        return t * t + t + t + 1.0f;
    }
    return 0.0f;
}

inline f32 basicShape(u32 shape, f32 p, f32 increment, f32 width) {
    switch (shape) {
        case 0: return polySine(p);
        case 1: return 1.0f - 4.0f * std::fabs(p - 0.5f);
        case 2: return 2.0f * p - 1.0f - stepCorrection(p, increment);
        default: {
            f32 q = p - width;
            if (q < 0.0f) q += 1.0f;
            return (p < width ? 1.0f : -1.0f) + stepCorrection(p, increment) - stepCorrection(q, increment);
        }
    }
}

// The analog oscillator: shape 0 sine, 1 triangle, 2 saw, 3 pulse; a fraction
// blends linearly toward the next shape.
inline f32 wave(f32 shape, f32 p, f32 increment, f32 width) {
    u32 n = u32(shape);
    f32 fraction = shape - f32(n);
    f32 a = basicShape(n, p, increment, width);
    if (fraction <= 0.0f || n >= 3) return a;
    return a * (1.0f - fraction) + basicShape(n + 1, p, increment, width) * fraction;
}

// The chip oscillator: a triangle of 16 levels below 1.5, else a bare pulse.
inline f32 chipShape(f32 shape, f32 p, f32 width) {
    if (shape < 1.5f) return (std::floor((1.0f - 4.0f * std::fabs(p - 0.5f)) * 7.5f + 7.5f) - 7.5f) / 7.5f;
    return p < width ? 1.0f : -1.0f;
}

inline f32 wrapPhase(f32 p) {
    p -= std::floor(p);
    return p < 1.0f ? p : 0.0f;
}

inline f32 flushed(f32 x) { return std::fabs(x) < kTiny ? 0.0f : x; }

inline f32 softClip(f32 x) {
    constexpr f32 knee = 0.6f;
    constexpr f32 room = 1.0f - knee;
    f32 a = std::fabs(x);
    if (a <= knee) return x;
    f32 y = knee + room * plainTanh((a - knee) / room);
    return x < 0.0f ? -y : y;
}

inline double hzOfPitch(double pitch) { return 440.0 * plainExp2((pitch - 69.0) / 12.0); }

// A piecewise linear curve: the first value before the first point, the last
// after the last.
f32 pointsAt(const CurvePair* points, u32 count, f32 t) {
    if (count == 0) return 0.0f;
    if (t <= points[0].time) return points[0].value;
    for (u32 i = 1; i < count; ++i) {
        if (t < points[i].time) {
            const CurvePair& a = points[i - 1];
            const CurvePair& b = points[i];
            f32 span = b.time - a.time;
            if (!(span > 0.0f)) return b.value;
            return a.value + (b.value - a.value) * ((t - a.time) / span);
        }
    }
    return points[count - 1].value;
}

f32 lfoValue(u32 shape, f32 phase, f32 held) {
    switch (shape) {
        case 0: return f32(plainSine(2.0 * kPi * double(phase)));
        case 1: return 1.0f - 4.0f * std::fabs(phase - 0.5f);
        case 2: return 2.0f * phase - 1.0f;
        case 3: return phase < 0.5f ? 1.0f : -1.0f;
        default: return held;
    }
}

// Advances an LFO by one control tick; a wrap draws its next held value.
void advanceLfo(f32* phase, f32* held, f32 increment, u32* random) {
    f32 p = *phase + increment;
    if (p >= 1.0f) {
        p -= std::floor(p);
        *held = drawSigned(random);
    }
    *phase = p;
}

Rates envelopeRates(f32 attackMs, f32 decayMs, f32 sustainPercent, f32 releaseMs, double rate) {
    Rates r;
    r.attackStep = f32(1.0 / (double(attackMs) * 0.001 * rate + 1.0));
    r.decay = f32(plainExp(-6.9 / (double(decayMs) * 0.001 * rate + 1.0)));
    r.sustain = sustainPercent / 100.0f;
    r.release = f32(plainExp(-6.9 / (double(releaseMs) * 0.001 * rate + 1.0)));
    return r;
}

// ---------------------------------------------------------------------------
// Control tick: everything that needs a transcendental function, once per 16
// frames.

inline f32 snapChipWidth(f32 width) {
    for (const ChipWidth& w : kChipWidths)
        if (width < w.below) return w.width;
    return width;
}

// The sounding pitch: glide, the chip's fast arpeggio, the mod envelope,
// vibrato, pitch bend and the note's bend curve.
f32 tickPitch(Synth* s, Voice& v, f32 lfo1, f32 tickSeconds) {
    const Channel& ch = s->channels[v.channel];
    const f32* prm = ch.params;
    f32 pitch = v.pitch;
    if (v.glideTime > 0.0f && v.glideAge < v.glideTime)
        pitch = v.glideStart + (v.pitch - v.glideStart) * (v.glideAge / v.glideTime);
    v.glideAge += tickSeconds;
    f32 cents = prm[kLfo1Pitch] * lfo1 + ch.bendCents + pointsAt(v.bends, v.bendCount, v.age);
    if (ch.shape.engine == kEngineChip && ch.shape.chipArp && ch.heldCount >= 2) {
        double slot = std::fmin(double(prm[kChipArp]) * double(v.age), 4294967295.0);
        pitch = f32(ch.heldKeys[u32(slot) % ch.heldCount]);
    }
    return pitch + prm[kModPitch] * v.env[kModEnvelope].level + cents / 100.0f;
}

// Phase increments of the partials or the oscillators and the sub, never
// past 0.49 cycles a frame.
void tickIncrements(Synth* s, Voice& v, f32 pitch) {
    const Shape& sh = s->channels[v.channel].shape;
    const f32* prm = s->channels[v.channel].params;
    const double rate = s->rate, cap = 0.49;
    if (kEngines[sh.engine].partials) {
        double f = hzOfPitch(pitch);
        const Bell& bell = kBells[v.bellKind];
        for (u32 k = 0; k < v.partialCount; ++k)
            v.partialInc[k] = f32(std::fmin(cap, f * double(bell.partials[k].ratio) / rate));
    } else {
        // Unison voice j is detuned up on osc 1 and down on osc 2.
        double f1 = hzOfPitch(double(pitch) + double(prm[kOsc1Tune]) + double(prm[kOsc1Fine]) / 100.0);
        double f2 = hzOfPitch(double(pitch) + double(prm[kOsc2Tune]) + double(prm[kOsc2Fine]) / 100.0);
        for (u32 j = 0; j < sh.unison; ++j) {
            v.inc1[j] = f32(std::fmin(cap, f1 * sh.detuneRatio[j] / rate));
            v.inc2[j] = f32(std::fmin(cap, f2 / sh.detuneRatio[j] / rate));
        }
    }
    v.subInc = f32(std::fmin(cap, hzOfPitch(double(pitch) - (sh.subOneOctave ? 12.0 : 24.0)) / rate));
}

// Shapes and pulse widths morphed by LFO 2; the chip's widths snap to its four.
void tickShapes(const Channel& ch, Voice& v, f32 lfo2) {
    const f32* prm = ch.params;
    f32 morph = prm[kLfo2Morph] / 100.0f * lfo2;
    v.shape1 = std::fmin(std::fmax(prm[kOsc1Shape] + 1.5f * morph, 0.0f), 3.0f);
    v.shape2 = std::fmin(std::fmax(prm[kOsc2Shape] + 1.5f * morph, 0.0f), 3.0f);
    v.width1 = std::fmin(std::fmax(prm[kOsc1Pw] / 100.0f + 0.3f * morph, 0.05f), 0.95f);
    v.width2 = std::fmin(std::fmax(prm[kOsc2Pw] / 100.0f + 0.3f * morph, 0.05f), 0.95f);
    if (kEngines[ch.shape.engine].chipShapes) {
        v.width1 = snapChipWidth(v.width1);
        v.width2 = snapChipWidth(v.width2);
    }
}

// The cutoff (wah, filter envelope, key tracking; 20 Hz to 0.45 x rate) and
// the filter's coefficients, and the FM index.
void tickFilter(Synth* s, Voice& v, f32 pitch, f32 lfo1) {
    const f32* prm = s->channels[v.channel].params;
    const double rate = s->rate;
    double octaves = double(prm[kLfo1Cutoff]) / 100.0 * 2.0 * double(lfo1) +
                     double(prm[kFilterEnv]) / 100.0 * 5.0 * double(v.env[kFilterEnvelope].level) +
                     (double(pitch) - 60.0) * double(prm[kKeyTrack]) / 100.0 / 12.0;
    double fc = double(prm[kCutoff]) * plainExp2(octaves);
    if (!(fc >= 20.0)) fc = 20.0;
    if (fc > 0.45 * rate) fc = 0.45 * rate;
    v.cutoffHz = f32(fc);
    f32 g = f32(plainTan(kPi * fc / rate));
    f32 k = 2.0f - 1.94f * prm[kResonance] / 100.0f;
    v.filterG = g;
    v.filterK = k;
    v.a1 = 1.0f / (1.0f + g * (g + k));
    v.a2 = g * v.a1;
    v.a3 = g * v.a2;
    v.b1 = 1.0f / (1.0f + g * (g + kSecondStageDamping));
    v.b2 = g * v.b1;
    v.b3 = g * v.b2;
    v.fmIndex = (v.env[kModEnvelope].level * prm[kFmEnv] + prm[kFm]) / 100.0f * 3.0f;
}

// Velocity response, the note's level curve, tremolo and the level in dB.
void tickGain(const Channel& ch, Voice& v, f32 lfo2) {
    const Shape& sh = ch.shape;
    f32 velocityFactor = sh.velocityAmount * v.velocity * v.velocity + (1.0f - sh.velocityAmount);
    if (v.levelCount) velocityFactor *= pointsAt(v.levels, v.levelCount, v.age);
    f32 tremolo = 1.0f - ch.params[kLfo2Amp] / 100.0f * (0.5f * lfo2 + 0.5f);
    v.outputGain = sh.levelGain * tremolo * velocityFactor * kVoiceHeadroom / sh.unisonRoot;
}

// False when the voice has ended (a bell that died away).
bool controlTick(Synth* s, Voice& v) {
    const Channel& ch = s->channels[v.channel];
    const f32* prm = ch.params;
    if (kEngines[ch.shape.engine].partials) {
        f32 sum = 0;
        for (u32 k = 0; k < v.partialCount; ++k) sum += v.partialAmp[k];
        if (v.strikeFrames == 0 && (v.partialCount == 0 || sum < 1e-4f)) return false;
    }
    f32 tickSeconds = f32(kTickFrames) / s->rate;
    advanceLfo(&v.lfoPhase[0], &v.lfoHeld[0], prm[kLfo1Rate] * tickSeconds, &v.random);
    advanceLfo(&v.lfoPhase[1], &v.lfoHeld[1], prm[kLfo2Rate] * tickSeconds, &v.random);
    f32 lfo1 = lfoValue(ch.shape.lfoShape[0], v.lfoPhase[0], v.lfoHeld[0]);
    f32 lfo2 = lfoValue(ch.shape.lfoShape[1], v.lfoPhase[1], v.lfoHeld[1]);
    f32 pitch = tickPitch(s, v, lfo1, tickSeconds);
    tickIncrements(s, v, pitch);
    tickShapes(ch, v, lfo2);
    tickFilter(s, v, pitch, lfo1);
    tickGain(ch, v, lfo2);
    v.age += tickSeconds;
    flushVoice(v);
    return true;
}

// ---------------------------------------------------------------------------
// Per frame

// The bell's partials and, while it lasts, its strike noise.
inline f32 bellFrame(Voice& v) {
    // All ten slots run (the unused ones are zero and add nothing), so that
    // the partials compute side by side; their sum keeps its order.
    f32 terms[kPartials];
    for (u32 k = 0; k < kPartials; ++k) {
        f32 p = v.partialPhase[k];
        p = p >= 1.0f ? p - 1.0f : p;
        terms[k] = polySine(p) * v.partialAmp[k];
        v.partialAmp[k] *= v.partialDecay[k];
        v.partialPhase[k] = p + v.partialInc[k];
    }
    f32 x = 0.0f;
    for (u32 k = 0; k < kPartials; ++k) x += terms[k];
    if (v.strikeFrames > 0) {
        f32 n = drawSigned(&v.random);
        v.strikeY = (v.strikeY + n - v.strikeX) * v.strikeHighPass;
        v.strikeX = n;
        x += v.strikeY * v.strikeAmp;
        v.strikeAmp *= v.strikeDecay;
        --v.strikeFrames;
    }
    return x;
}

inline f32 oscillator(bool chip, f32 shape, f32 p, f32 increment, f32 width) {
    return chip ? chipShape(shape, p, width) : wave(shape, p, increment, width);
}

// Both oscillators of every unison voice, mixed, ringed or frequency
// modulated, and spread over the two sides.
inline void oscillatorFrame(Voice& v, const Shape& sh, bool chip, f32* left, f32* right) {
    const f32 level1 = sh.osc1Level, level2 = sh.osc2Level;
    const bool fm = sh.osc2Mode == kOsc2Fm;
    const bool added = !fm && level2 > 0.0f;
    f32 first2 = 0.0f;  // osc 2 of the first unison voice, which also drives FM
    if (fm || level2 > 0.0f) first2 = oscillator(chip, v.shape2, v.phase2[0], v.inc2[0], v.width2);
    f32 l = 0.0f, r = 0.0f;
    for (u32 j = 0; j < sh.unison; ++j) {
        f32 p = v.phase1[j];
        if (fm) p = wrapPhase(p + v.fmIndex * first2 * 0.25f);
        f32 s1 = oscillator(chip, v.shape1, p, v.inc1[j], v.width1);
        f32 mix = level1 * s1;
        if (added) {
            f32 s2 = j == 0 ? first2 : oscillator(chip, v.shape2, v.phase2[j], v.inc2[j], v.width2);
            mix += sh.osc2Mode == kOsc2Ring ? level2 * s1 * s2 : level2 * s2;
        }
        f32 p1 = v.phase1[j] + v.inc1[j];
        v.phase1[j] = p1 >= 1.0f ? p1 - 1.0f : p1;
        f32 p2 = v.phase2[j] + v.inc2[j];
        v.phase2[j] = p2 >= 1.0f ? p2 - 1.0f : p2;
        l += mix * sh.panLeft[j];
        r += mix * sh.panRight[j];
    }
    *left = l;
    *right = r;
}

// The sub oscillator and the noise, the same on both sides.
inline f32 subAndNoiseFrame(Voice& v, const Shape& sh, bool chipNoise) {
    f32 x = 0.0f;
    if (sh.subLevel > 0.0f)
        x += (sh.subSquare ? (v.subPhase < 0.5f ? 1.0f : -1.0f) : polySine(v.subPhase)) * sh.subLevel;
    f32 sp = v.subPhase + v.subInc;
    v.subPhase = sp >= 1.0f ? sp - 1.0f : sp;
    if (sh.noiseLevel <= 0.0f) return x;
    if (chipNoise) {
        // The noise register is clocked at 16 times the note's frequency.
        v.noiseClock += 16.0f * v.inc1[0];
        while (v.noiseClock >= 1.0f) {
            v.noiseClock -= 1.0f;
            u32 reg = v.noiseRegister;
            u32 bit = (reg ^ (reg >> sh.noiseTap)) & 1u;
            v.noiseRegister = (reg >> 1) | (bit << 14);
        }
        return x + ((v.noiseRegister & 1u) ? sh.noiseLevel : -sh.noiseLevel);
    }
    f32 white = drawSigned(&v.random);
    v.noiseLow = sh.noiseCoef * v.noiseLow + (1.0f - sh.noiseCoef) * white;
    return x + v.noiseLow * sh.noiseLevel;
}

// Drive, then the trapezoidal state-variable filter (and its second stage
// for Low 24) on one side.
inline f32 filterSide(Voice& v, const Shape& sh, const FilterOutput& out, u32 side, f32 x) {
    if (sh.driven) x = plainTanh(sh.drive * x) * sh.driveNorm;
    f32* st = v.filter[side];
    f32 t = x - st[1];
    f32 band = v.a1 * st[0] + v.a2 * t;
    f32 low = st[1] + v.a2 * st[0] + v.a3 * t;
    st[0] = 2.0f * band - st[0];
    st[1] = 2.0f * low - st[1];
    if (out.cascade) {
        f32* st2 = v.filter[2 + side];
        f32 t2 = low - st2[1];
        f32 band2 = v.b1 * st2[0] + v.b2 * t2;
        low = st2[1] + v.b2 * st2[0] + v.b3 * t2;
        st2[0] = 2.0f * band2 - st2[0];
        st2[1] = 2.0f * low - st2[1];
    }
    return out.input * x + out.band * v.filterK * band + out.low * low;
}

// The chip's four-bit volume: the amp level rounded to fifteenths, taken 60
// times a second (and every frame while it is still 0).
inline f32 steppedLevel(Voice& v, f32 level, f32 rate) {
    if (v.chipClock <= 0.0f) {
        v.chipClock += rate / 60.0f;
        v.chipVolume = std::floor(level * 15.0f + 0.5f) / 15.0f;
    } else if (v.chipVolume == 0.0f) {
        v.chipVolume = std::floor(level * 15.0f + 0.5f) / 15.0f;
    }
    v.chipClock -= 1.0f;
    return v.chipVolume;
}

// One voice over `frames` frames, added into its channel's buses; false when
// the voice ended on the way.
bool runVoice(Synth* s, Voice& v, f32* left, f32* right, u32 frames) {
    const Shape& sh = s->channels[v.channel].shape;
    const EngineTraits& engine = kEngines[sh.engine];
    const FilterOutput& filter = kFilterOutputs[sh.filterType];
    // A bell, or a single oscillator panned to the middle, feeds both sides
    // the same signal, so one side's filter is enough.
    const bool mono = engine.partials || (sh.unison == 1 && sh.panLeft[0] == sh.panRight[0]);

    for (u32 i = 0; i < frames; ++i) {
        if (v.controlCountdown == 0) {
            if (!controlTick(s, v)) return false;
            v.controlCountdown = kTickFrames;
        }
        --v.controlCountdown;

        v.env[kAmpEnvelope].run(sh.ampRates);
        v.env[kFilterEnvelope].run(sh.filterRates);
        v.env[kModEnvelope].run(sh.modRates);
        if (v.arpVoice && v.gateCountdown > 0 && --v.gateCountdown == 0) releaseVoice(v);

        f32 l, r;
        if (engine.partials) {
            l = r = bellFrame(v);
        } else {
            oscillatorFrame(v, sh, engine.chipShapes, &l, &r);
        }
        f32 common = subAndNoiseFrame(v, sh, engine.chipNoise);
        l += common;
        r += common;

        if (engine.filtered) {
            l = filterSide(v, sh, filter, 0, l);
            if (mono) {
                // The right filter would hold what the left one does.
                r = l;
                v.filter[1][0] = v.filter[0][0];
                v.filter[1][1] = v.filter[0][1];
                v.filter[3][0] = v.filter[2][0];
                v.filter[3][1] = v.filter[2][1];
            } else {
                r = filterSide(v, sh, filter, 1, r);
            }
        }

        f32 level = v.env[kAmpEnvelope].level;
        if (engine.steppedLevel) level = steppedLevel(v, level, s->rate);
        f32 gain = level * v.outputGain;
        // Unity own gains (a track with its channel to itself) leave the bits.
        left[i] += l * (gain * v.mix.left);
        right[i] += r * (gain * v.mix.right);
        if (v.env[kAmpEnvelope].stage == kStageOff && (!engine.steppedLevel || v.chipVolume == 0.0f)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Channel output

void levelInto(Synth* s, u32 c, const f32* left, const f32* right, f32* out, u32 frames) {
    Channel& ch = s->channels[c];
    f32* dest = out;
    if (s->taps && (s->tapMask >> c & 1u) && s->taps[c]) dest = s->taps[c];
    f32 step = 1.0f - s->gainSmoothing;
    f32 peakL = ch.peakLeft, peakR = ch.peakRight;
    for (u32 i = 0; i < frames; ++i) {
        ch.gainLeft += (ch.targetLeft - ch.gainLeft) * step;
        ch.gainRight += (ch.targetRight - ch.gainRight) * step;
        ch.volume += (ch.volumeTarget - ch.volume) * step;
        f32 l = softClip(left[i] * ch.gainLeft * ch.volume);
        f32 r = softClip(right[i] * ch.gainRight * ch.volume);
        dest[2 * i] += l;
        dest[2 * i + 1] += r;
        peakL = std::fmax(peakL, std::fabs(l));
        peakR = std::fmax(peakR, std::fabs(r));
    }
    ch.peakLeft = peakL;
    ch.peakRight = peakR;
}

f32* busLeft(Synth* s, u32 c) { return s->bus + size_t(c) * s->block; }
f32* busRight(Synth* s, u32 c) { return s->bus + size_t(c + kChannelCount) * s->block; }

void renderVoices(Synth* s, u32 offset, u32 frames, u32 blockFrames) {
    for (u32 i = 0; i < kVoiceCount; ++i) {
        Voice& v = s->voices[i];
        if (!v.active) continue;
        u32 c = v.channel;
        if (!s->busUsed[c]) {
            s->busUsed[c] = 1;
            std::memset(busLeft(s, c), 0, sizeof(f32) * blockFrames);
            std::memset(busRight(s, c), 0, sizeof(f32) * blockFrames);
        }
        if (!runVoice(s, v, busLeft(s, c) + offset, busRight(s, c) + offset, frames)) v.active = 0;
    }
}

// ---------------------------------------------------------------------------
// The function table's entries

void synthRenderSplit(void* self, f32* out, u32 frames, u16 mask, f32** outs) {
    Synth* s = static_cast<Synth*>(self);
    std::memset(out, 0, sizeof(f32) * 2 * size_t(frames));
    if (!outs) mask = 0;
    u32 n = frames < s->block ? frames : s->block;
    std::memset(s->busUsed, 0, sizeof s->busUsed);
    u32 done = 0;
    while (done < n) {
        u32 chunk = runArp(s, n - done);
        renderVoices(s, done, chunk, n);
        passArpTime(s, chunk);
        done += chunk;
    }
    for (u32 i = 0; i < kVoiceCount; ++i)
        if (s->voices[i].active) flushVoice(s->voices[i]);
    for (u32 c = 0; c < kChannelCount; ++c) {
        bool split = mask >> c & 1u;
        if (split) {
            if (!s->busUsed[c]) {
                std::memset(busLeft(s, c), 0, sizeof(f32) * n);
                std::memset(busRight(s, c), 0, sizeof(f32) * n);
            }
            outs[c] = busLeft(s, c);
            outs[c + kChannelCount] = busRight(s, c);
        } else if (s->busUsed[c]) {
            levelInto(s, c, busLeft(s, c), busRight(s, c), out, n);
        }
    }
}

void synthRender(void* self, f32* out, u32 frames) { synthRenderSplit(self, out, frames, 0, nullptr); }

void synthMixSplit(void* self, f32* out, u32 frames, u16 mask, u16 stereoMask) {
    Synth* s = static_cast<Synth*>(self);
    u32 n = frames < s->block ? frames : s->block;
    for (u32 c = 0; c < kChannelCount; ++c) {
        if (!(mask >> c & 1u)) continue;
        const f32* right = (stereoMask >> c & 1u) ? busRight(s, c) : busLeft(s, c);
        levelInto(s, c, busLeft(s, c), right, out, n);
    }
}

void synthSetProgram(void*, u8, u8) {}

void synthAllNotesOff(void* self) {
    Synth* s = static_cast<Synth*>(self);
    for (Voice& v : s->voices)
        if (v.active) releaseVoice(v);
    for (Channel& ch : s->channels) {
        ch.heldCount = 0;
        ch.monoVoice = -1;
    }
}

void synthSetChannelMix(void* self, u8 channel, f32 gain, f32 pan) {
    Synth* s = static_cast<Synth*>(self);
    if (channel >= kChannelCount || !std::isfinite(gain) || !std::isfinite(pan)) return;
    Channel& ch = s->channels[channel];
    ch.targetLeft = gain * (pan > 0.0f ? 1.0f - pan : 1.0f);
    ch.targetRight = gain * (pan < 0.0f ? 1.0f + pan : 1.0f);
    for (const Voice& v : s->voices)
        if (v.active && v.channel == channel) return;
    ch.gainLeft = ch.targetLeft;
    ch.gainRight = ch.targetRight;
}

void synthDestroy(void* self) {
    Synth* s = static_cast<Synth*>(self);
    freeBytes(s->alloc, s, s->bytes);
}

void synthControl(void* self, u8 channel, u8 kind, u8 number, i32 value) {
    Synth* s = static_cast<Synth*>(self);
    if (channel >= kChannelCount) return;
    Channel& ch = s->channels[channel];
    if (kind == kControlPitchBend) {
        ch.bendCents = f32(value) * (1.0f / 8192.0f) * 200.0f;
        return;
    }
    if (kind != kControlChange) return;
    f32 amount = f32(value < 0 ? 0 : value > 127 ? 127 : value) / 127.0f;
    if (number == 7 || number == 11) {
        (number == 7 ? ch.volume7 : ch.expression11) = amount;
        f32 product = ch.volume7 * ch.expression11;
        ch.volumeTarget = product * product * product;
    } else if (number == 64) {
        ch.pedal = value >= 64;
        if (!ch.pedal) {
            for (Voice& v : s->voices) {
                if (v.active && v.channel == channel && v.sustained) releaseVoice(v);
            }
        }
    }
}

void synthChannelPeak(void* self, u8 channel, f32* left, f32* right) {
    Synth* s = static_cast<Synth*>(self);
    f32 l = 0, r = 0;
    if (channel < kChannelCount) {
        Channel& ch = s->channels[channel];
        l = ch.peakLeft;
        r = ch.peakRight;
        ch.peakLeft = 0;
        ch.peakRight = 0;
    }
    if (left) *left = l;
    if (right) *right = r;
}

void synthSetTaps(void* self, u16 mask, f32* const* taps) {
    Synth* s = static_cast<Synth*>(self);
    s->tapMask = taps ? mask : 0;
    s->taps = taps;
}

void synthSetChannelParam(void* self, u8 channel, u32 key, f32 value) {
    Synth* s = static_cast<Synth*>(self);
    if (channel >= kChannelCount || key >= kParamCount || !std::isfinite(value)) return;
    s->channels[channel].params[key] = value;
    refreshShape(s, s->channels[channel]);
}

void synthSetTempo(void* self, f64 bpm) {
    Synth* s = static_cast<Synth*>(self);
    if (std::isfinite(bpm)) s->tempo = bpm;
}

bool synthLiveVoice(void* self, u8 channel, f32* out) {
    Synth* s = static_cast<Synth*>(self);
    if (channel >= kChannelCount) return false;
    const Voice* newest = nullptr;
    for (const Voice& v : s->voices) {
        if (v.active && v.channel == channel && (!newest || v.serial > newest->serial)) newest = &v;
    }
    if (!newest) return false;
    out[0] = f32(newest->env[kAmpEnvelope].stage);
    out[1] = newest->env[kAmpEnvelope].level;
    out[2] = f32(newest->env[kFilterEnvelope].stage);
    out[3] = newest->env[kFilterEnvelope].level;
    out[4] = f32(newest->env[kModEnvelope].stage);
    out[5] = newest->env[kModEnvelope].level;
    out[6] = newest->lfoPhase[0];
    out[7] = newest->lfoPhase[1];
    out[8] = newest->cutoffHz;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the play modes

void Envelope::run(const Rates& r) {
    switch (stage) {
        case kStageAttack:
            level += r.attackStep;
            if (level >= 1.0f) {
                level = 1.0f;
                stage = kStageDecay;
            }
            break;
        case kStageDecay:
            level = (level - r.sustain) * r.decay + r.sustain;
            if (std::fabs(level - r.sustain) < 1e-4f) stage = kStageSustain;
            break;
        case kStageSustain: level = r.sustain; break;
        case kStageRelease:
            level *= r.release;
            if (level < 1e-4f) {
                level = 0.0f;
                stage = kStageOff;
            }
            break;
        default: break;
    }
}

u32 choiceOf(f32 value, u32 count) {
    if (!(value >= 0.5f)) return 0;
    f32 n = std::floor(value + 0.5f);
    return n >= f32(count - 1) ? count - 1 : u32(n);
}

void releaseVoice(Voice& v) {
    v.released = 1;
    v.sustained = 0;
    for (Envelope& e : v.env)
        if (e.stage != kStageOff) e.stage = kStageRelease;
}

void flushVoice(Voice& v) {
    for (auto& stage : v.filter)
        for (f32& x : stage) x = flushed(x);
    v.noiseLow = flushed(v.noiseLow);
    v.strikeX = flushed(v.strikeX);
    v.strikeY = flushed(v.strikeY);
}

void refreshShape(Synth* s, Channel& ch) {
    const f32* p = ch.params;
    Shape& sh = ch.shape;
    double rate = s->rate;
    sh.engine = u8(choiceOf(p[kEngine], 3));
    sh.play = u8(choiceOf(p[kPlay], 3));
    sh.arp = u8(choiceOf(p[kArp], 6));
    sh.arpRate = u8(choiceOf(p[kArpRate], 6));
    sh.arpOctaves = u8(choiceOf(p[kArpOctaves], 3));
    sh.osc2Mode = u8(choiceOf(p[kOsc2Mode], 3));
    sh.filterType = u8(choiceOf(p[kFilterType], 4));
    sh.lfoShape[0] = u8(choiceOf(p[kLfo1Shape], 5));
    sh.lfoShape[1] = u8(choiceOf(p[kLfo2Shape], 5));
    sh.subOneOctave = p[kSubOctave] >= 0.5f;
    sh.subSquare = p[kSubShape] >= 0.5f;
    sh.chipArp = p[kChipArp] > 0.0f;
    sh.noiseTap = p[kNoiseColor] < 2000.0f ? 6 : 1;

    const EngineTraits& engine = kEngines[sh.engine];
    sh.unison = engine.unison ? choiceOf(p[kUnisonCount], kUnison) + 1 : 1;
    u32 u = sh.unison;
    sh.unisonRoot = f32(std::sqrt(double(u)));
    for (u32 j = 0; j < kUnison; ++j) {
        double position = u == 1 || j >= u ? 0.0 : 2.0 * double(j) / double(u - 1) - 1.0;
        sh.detuneRatio[j] = plainExp2(position * double(p[kDetune]) / 100.0 / 12.0);
        // cos((1 + x) pi/4) and sin((1 + x) pi/4) = cos((1 - x) pi/4): written
        // this way both sides are the same number when x is 0.
        double x = position * double(p[kSpread]) / 100.0;
        sh.panLeft[j] = f32(std::sqrt(2.0) * plainCosine((1.0 + x) * kPi / 4.0));
        sh.panRight[j] = f32(std::sqrt(2.0) * plainCosine((1.0 - x) * kPi / 4.0));
    }
    sh.osc1Level = p[kOsc1Level] / 100.0f;
    sh.osc2Level = p[kOsc2Level] / 100.0f;
    sh.subLevel = p[kSub] / 100.0f;
    sh.noiseLevel = p[kNoise] / 100.0f;
    sh.noiseCoef = f32(onePoleOfHz(double(p[kNoiseColor]), rate));
    sh.drive = p[kDrive] / 100.0f * 6.0f + 1.0f;
    sh.driven = sh.drive > 1.0f;
    sh.driveNorm = sh.driven ? f32(1.2 / plainTanh(double(sh.drive))) : 1.0f;
    sh.velocityAmount = p[kVelocity] / 100.0f;
    sh.levelGain = f32(plainPow10(double(p[kLevel]) / 20.0));
    sh.ampRates = envelopeRates(p[kAAttack], p[kADecay], p[kASustain], p[kARelease], rate);
    sh.filterRates = envelopeRates(p[kFAttack], p[kFDecay], p[kFSustain], p[kFRelease], rate);
    Rates mod = envelopeRates(p[kMAttack], p[kMDecay], 0.0f, 1.0f, rate);
    mod.release = sh.ampRates.decay;
    sh.modRates = mod;
}

u32 nextRandom(u32* state) { return noiseNext(state); }
f32 drawUnit(u32* state) { return f32(nextRandom(state) >> 8) * (1.0f / 16777216.0f); }
f32 drawSigned(u32* state) { return drawUnit(state) * 2.0f - 1.0f; }

}  // namespace synth

using namespace synth;

Instrument* createSynthesizer(Allocator* alloc, double rate, unsigned block, unsigned voices) {
    alloc = orDefault(alloc);
    u64 head = (sizeof(Synth) + 15) & ~u64(15);
    u64 bytes = head + u64(sizeof(f32)) * 2 * kChannelCount * u64(block);
    void* memory = allocBytes(alloc, bytes, 16);
    if (!memory) return nullptr;
    std::memset(memory, 0, bytes);
    Synth* s = static_cast<Synth*>(memory);
    s->alloc = alloc;
    s->bytes = bytes;
    s->rate = f32(rate);
    s->block = block;
    s->tempo = 120.0;
    s->bus = reinterpret_cast<f32*>(static_cast<u8*>(memory) + head);
    s->random = 0x5EED5EEDu;
    s->voiceLimit = voices >= 1 && voices <= kVoiceCount ? voices : kVoiceCount;
    s->gainSmoothing = f32(plainExp(-1.0 / (0.005 * rate)));
    for (Channel& ch : s->channels) {
        for (u32 k = 0; k < kParamCount; ++k) {
            const ProcessorParam* param = processorParam(kProcessorSource, k);
            ch.params[k] = param ? param->defaultValue : 0.0f;
        }
        ch.targetLeft = ch.targetRight = ch.gainLeft = ch.gainRight = 1.0f;
        ch.volumeTarget = ch.volume7 = ch.expression11 = ch.volume = 1.0f;
        ch.monoVoice = -1;
        refreshShape(s, ch);
    }

    Instrument& t = s->table;
    t.object = s;
    t.setProgram = synthSetProgram;        // audio side: does nothing, the synthesizer has no programs
    t.start = synthStart;                  // audio side: no allocation, no locks
    t.stop = synthStop;                    // audio side: track and string unused
    t.allNotesOff = synthAllNotesOff;      // audio side
    t.setChannelMix = synthSetChannelMix;  // audio side
    t.render = synthRender;                // audio side
    t.destroy = synthDestroy;              // control side: gives the one block back
    t.control = synthControl;              // audio side: bend, 7, 11, 64
    t.channelPeak = synthChannelPeak;      // audio side
    t.renderSplit = synthRenderSplit;      // audio side
    t.mixSplit = synthMixSplit;            // audio side
    t.setTaps = synthSetTaps;              // audio side
    t.setChannelParam = synthSetChannelParam;  // audio side: recomputes the channel's derived values
    t.setTempo = synthSetTempo;            // audio side
    t.liveVoice = synthLiveVoice;          // audio side
    return &s->table;
}

}  // namespace vx
