// The plucked-string guitar: state, programs, rendering and the table.
// Note starts (takes, courses, voice finding, techniques, excitation) follow
// under "Starting notes".
#include "core/audio/instruments/GuitarSynth.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Biquad.h"
#include "core/audio/dsp/Noise.h"

namespace vx {

namespace {

constexpr u32 kVoiceCount = 64;
constexpr u32 kChannelCount = 16;
constexpr u32 kBusCount = 33;  // channel + 16 x (take & 1), then the own-mix voice's
// A voice carrying its own track's fader renders here first, then spreads
// into its channel's two sides with its own pan.
constexpr u32 kOwnMixBus = 32;
constexpr u32 kLineSize = 8192;
constexpr u32 kLineMask = kLineSize - 1;
constexpr u32 kTickFrames = 16;
constexpr u32 kPeakWindowFrames = 256;
constexpr u32 kIdleFrames = 4608;  // past the longest filter tail worth hearing
constexpr u32 kBendPoints = 16;
constexpr u32 kLevelPoints = 10;
constexpr float kMinDelay = 4;
constexpr float kMaxDelay = 8184;  // leaves the cubic reader its four taps inside the line
constexpr float kTiny = 1e-20f;
constexpr float kEqualPowerCentre = 0.70710677f;
constexpr float kReleaseDecaySeconds = 0.07f;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;

// ---------------------------------------------------------------------------
// Programs

struct Timbre {
    f32 decay;       // seconds, at 82 Hz (scaled by sqrt(82 / f) per note)
    f32 brightness;  // loss-filter coefficient 0..1
    f32 pluck;       // pluck position 0..1 along the string
    f32 pickup;      // pickup tap (0 = off)
    f32 drive;       // 0 = clean
    f32 lowPassHz;
    f32 highPassHz;
    f32 body;        // body resonance scale (dB multiplier), 0 = none
    f32 gain;
    f32 muted;       // 1: every note palm-muted
};

// General MIDI programs (numbered from 0) and their timbres; every program not
// listed, 27 (clean electric) and 31 (harmonics) among them, takes the last row.
struct ProgramRow {
    u8 first, last;
    Timbre timbre;
};
constexpr ProgramRow kPrograms[] = {
    {24, 24, {3.0f, 0.46f, 0.18f, 0.0f, 0, 5200, 70, 1.0f, 1.15f, 0}},     // nylon
    {25, 25, {4.5f, 0.62f, 0.15f, 0.0f, 0, 9500, 70, 0.8f, 1.0f, 0}},      // steel
    {26, 26, {3.2f, 0.42f, 0.2f, 0.26f, 0, 3200, 65, 0, 1.1f, 0}},         // jazz
    {28, 28, {0.4f, 0.4f, 0.12f, 0.18f, 0, 4200, 75, 0, 1.05f, 1}},        // muted
    {29, 29, {4.5f, 0.6f, 0.12f, 0.18f, 4, 5200, 90, 0, 0.55f, 0}},        // overdriven
    {30, 30, {5.0f, 0.62f, 0.11f, 0.16f, 14, 4300, 100, 0, 0.45f, 0}},     // distortion
    {32, 32, {3.5f, 0.36f, 0.2f, 0.0f, 0, 3000, 35, 0.7f, 1.25f, 0}},      // acoustic bass
    {33, 33, {5.5f, 0.38f, 0.22f, 0.2f, 0, 2600, 32, 0, 1.3f, 0}},         // finger bass
    {34, 34, {5.0f, 0.56f, 0.1f, 0.15f, 0, 5200, 32, 0, 1.1f, 0}},         // picked bass
    {35, 35, {6.0f, 0.38f, 0.22f, 0.22f, 0, 3000, 32, 0, 1.2f, 0}},        // fretless
    {36, 37, {4.5f, 0.78f, 0.08f, 0.14f, 0, 7500, 32, 0, 1.0f, 0}},        // slap basses
    {105, 105, {1.7f, 0.8f, 0.08f, 0.0f, 0, 9500, 110, 0, 1.2f, 0}},       // banjo
    {0, 255, {4.0f, 0.52f, 0.13f, 0.18f, 0, 5200, 70, 0, 1.0f, 0}},        // default
};

const Timbre& timbreFor(u8 program) {
    for (const ProgramRow& row : kPrograms)
        if (program >= row.first && program <= row.last) return row.timbre;
    return kPrograms[sizeof(kPrograms) / sizeof(kPrograms[0]) - 1].timbre;
}

// ---------------------------------------------------------------------------
// Slap (the thumb: a thump) and pop (the finger: a click), one row each.

struct BassStroke {
    f32 pluck;                       // pluck position
    f32 smoothBase, smoothPerVel;    // excitation smoothing o = base + perVel x vel
    f32 excitationGain;              // m
    f32 brightnessFloor;             // brightness at start = max(floor, b)
    f32 targetScale, targetOpen;     // target = b x scale + open x (1 - b)
    f32 glideSeconds;                // brightness glide time
    f32 thumpSeconds, thumpFactor;   // thump noise length and amplitude factor
    f32 thumpHighPassHz, thumpLowPassHz;
    f32 resonatorSeconds, resonatorFactor;
    f32 clickMs, clickFactor, clickBaseHz;
    f32 burstMs, burstHz, burstFactor;
    f32 noiseLowPassHz;
};
constexpr BassStroke kBassStrokes[2] = {
    {0.27f, 0.74f, 0.26f, 0.85f, 0.9f, 0.75f, 0.0f, 0.02f, 0.008f, 0.35f, 2000, 7000, 0.025f, 1.2f, 5, 13, 1400, 40,
     3200, 5, 6000},  // slap
    {0.19f, 0.9f, 0.1f, 1.1f, 0.94f, 1.0f, 0.3f, 0.12f, 0.003f, 0.9f, 3000, 10000, 0.012f, 0.15f, 2.5f, 8, 3000, 18,
     4000, 4, 8000},  // pop
};

// ---------------------------------------------------------------------------
// State

// A channel's chain, in the order it runs on a normal channel's bus.
struct Filters {
    Biquad highPass, lowPass, driveLowPass, body1, body2;

    void clearStates() {
        for (Biquad* q : {&highPass, &lowPass, &driveLowPass, &body1, &body2}) q->z1 = q->z2 = 0;
    }
    void guardDenormals() {
        for (Biquad* q : {&highPass, &lowPass, &driveLowPass, &body1, &body2}) q->guardDenormals();
    }
};

struct Channel {
    Timbre timbre;
    f32 driveScale;  // 0.35 / tanh(0.35 k): the saturation's unity point
    Filters filters[2];
    u32 idleFrames;
    f32 targetLeft, targetRight, gainLeft, gainRight;
    f32 bendCents;
    f32 volumeTarget, controller7, controller11, volume;
    u8 pedal, doubled, twelveString;
    // Notes with their own pan play here: both sides run the chain even
    // when the channel is not doubled.
    u8 ownStereo;
    f32 width, attack, fretMute, takeTimingMs, takeDetuneCents;
    u32 take0Noise, take1Human, take1Noise;
    u8 quad;
    u32 takes23Noise, takes23Human, fretNoise, courseNoise;
};

// A string (or a fret noise) sounding on one take of one channel.
struct StringVoice {
    f32* line;
    u8 sustained, take, course;
    u32 writeIndex;
    f32 loss, brightness, decay, loopGain, delay, outputGain, dcIn, dcOut, level, age;
    f32 key, glideStart, glideSeconds, vibratoCents, stringBend, pickup;
    u32 bendCount;
    CurvePair bends[kBendPoints];
    u32 levelCount;
    CurvePair levels[kLevelPoints];
    u8 active, released, track, string, channel, keyByte, strumPending, upstroke;
    u32 startDelay;
    u32 pickFrames;
    f32 pickAmp, pickDecay;
    f32 noiseHpIn, noiseHpOut, noiseLp;  // shared by slide and pick noise
    f32 strumSpacing;
    u32 takeDelay;
    f32 detune;
    f32 allpass, ap1, ap2, dispersionDelay;
    f32 slideNoiseLevel, lastPitch;
    f32 damping, dampingTarget, dampingStep;
    u8 fretNoise;
    f32 fretHz, fretLevel, fretSeconds, res1, res2, resC1, resC2, resInGain, resDirectGain;
    u32 countdown;
    f32 delayStep, levelFactor, slideAmount;
    u32 peakCountdown;
    f32 windowPeak;
    // Slap and pop.
    u32 thumpNoiseFrames, thumpResFrames;
    f32 thumpAmp, thumpDecay, thumpHpCoef, thumpLpCoef, thumpHpIn, thumpHpOut, thumpLp;
    f32 thumpC1, thumpC2, thumpY1, thumpY2;
    f32 brightnessTarget, brightnessRate;
    u32 clickFrames, burstFrames;
    f32 clickAmp, clickDecay, burstAmp, burstDecay;
    Biquad clickFilter, burstFilter;
    f32 busLpCoef, busLp1, busLp2;
    // A shared channel's note: its track's pan as the two sides' gains (its
    // track's gain is in `outputGain` or `fretLevel`).
    u8 ownMix;
    f32 mixLeft, mixRight;
};

struct Synth {
    Instrument table;
    Allocator* alloc;
    f32 rate;
    u32 block;
    StringVoice voices[kVoiceCount];
    f32* lines;
    f32* stringBus;
    f32* noiseBus;
    bool stringUsed[kBusCount];
    bool noiseUsed[kBusCount];
    Channel channels[kChannelCount];
    f32 peakLeft[kChannelCount], peakRight[kChannelCount];
    f32* excitation;
    f32* attackShape;
    u16 tapMask;
    f32* const* taps;
    // Derived once from the rate.
    f32 mixStep;                        // 1 - exp(-1 / (0.005 rate)): gains and volume glide
    f32 noiseHpCoef, noiseLpStep;       // 1500 Hz high-pass and 6000 Hz low-pass of slide, pick and fret noise
};

Synth* self(void* object) { return static_cast<Synth*>(object); }

float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
float minf(float a, float b) { return a < b ? a : b; }
float maxf(float a, float b) { return a > b ? a : b; }
float flush(float x) { return std::fabs(x) < kTiny ? 0.0f : x; }

double keyHz(double pitch) { return 440.0 * plainExp2((pitch - 69.0) / 12.0); }

// RBJ band-pass of constant 0 dB peak gain, α = sin ω / d.
void bandPass(Biquad* q, double hz, double rate, double d) {
    double w = kTwoPi * hz / rate;
    double alpha = plainSine(w) / d;
    double a0 = 1 + alpha;
    q->b0 = f32(alpha / a0);
    q->b1 = 0;
    q->b2 = f32(-alpha / a0);
    q->a1 = f32(-2 * plainCosine(w) / a0);
    q->a2 = f32((1 - alpha) / a0);
}

u32* noiseStateOf(Synth* s, const StringVoice& v) {
    Channel& c = s->channels[v.channel];
    if (v.fretNoise) return &c.fretNoise;
    if (v.course) return &c.courseNoise;
    if (v.take == 0) return &c.take0Noise;
    if (v.take == 1) return &c.take1Noise;
    return &c.takes23Noise;
}

u32* humanStateOf(Channel& c, u32 take) { return take == 1 ? &c.take1Human : &c.takes23Human; }

// ---------------------------------------------------------------------------
// Curves and pitch

// Piecewise-linear value of `points` at t: the first value before the first
// point, the last after the last, `none` without points.
float curveValueAt(const CurvePair* points, u32 count, float t, float none) {
    if (count == 0) return none;
    if (t <= points[0].time) return points[0].value;
    for (u32 k = 0; k + 1 < count; ++k) {
        const CurvePair& a = points[k];
        const CurvePair& b = points[k + 1];
        if (t < b.time) {
            float span = b.time - a.time;
            float x = span > 0 ? (t - a.time) / span : 1.0f;
            return a.value + (b.value - a.value) * x;
        }
    }
    return points[count - 1].value;
}

struct HandPitch {
    float pitch;  // key units
    float bendCents;
};

HandPitch handPitch(const StringVoice& v) {
    float pitch = v.key;
    if (v.glideSeconds > 0 && v.age < v.glideSeconds)
        pitch = v.glideStart + (v.key - v.glideStart) * (v.age / v.glideSeconds);
    return {pitch, curveValueAt(v.bends, v.bendCount, v.age, 0.0f)};
}

// Where the fretting hand is, in key units: a slide's glide and the note's
// own pitch curve, which draws slides in and out. Slide noise follows this,
// never the vibrato, which rocks the finger in place.
float slidePitch(const StringVoice& v) {
    HandPitch h = handPitch(v);
    return h.pitch + h.bendCents / 100.0f;
}

// The voice's pitch in key units with bends, vibrato (5.3 Hz, after 80 ms)
// and its take's detune; the channel's and the string's live bends come on top.
float modulation(const StringVoice& v) {
    HandPitch h = handPitch(v);
    float vibrato = 0;
    if (v.vibratoCents != 0 && v.age > 0.08f) {
        float t = v.age - 0.08f;
        vibrato = v.vibratoCents * minf(1.0f, 4 * t) * plainSine(t * 33.3008842f);
    }
    return h.pitch + (h.bendCents + vibrato + v.detune) / 100.0f;
}

// One period of `pitch` less the loss filter's phase delay ((1 - b) / b at low
// frequencies) and the dispersion all-passes'.
float delayFor(const Synth* s, const StringVoice& v, float pitch, float brightness) {
    float b = maxf(brightness, 1e-3f);
    float period = float(double(s->rate) / keyHz(pitch));
    float d = clampf(period - (1 - b) / b, kMinDelay, kMaxDelay) - v.dispersionDelay;
    // Written so that a pitch made not-a-number by a wild bend still lands
    // inside the line.
    if (!(d > kMinDelay)) return kMinDelay;
    return d < kMaxDelay ? d : kMaxDelay;
}

// Catmull-Rom read `delay` samples behind the write index.
float lineRead(const f32* line, u32 writeIndex, float delay) {
    int i = int(delay);
    float t = float(i) - delay + 1;
    u32 base = writeIndex - u32(i);
    float y0 = line[(base - 2) & kLineMask];
    float y1 = line[(base - 1) & kLineMask];
    float y2 = line[base & kLineMask];
    float y3 = line[(base + 1) & kLineMask];
    return y1 + 0.5f * t * ((y2 - y0) + t * ((2 * y0 - 5 * y1 + 4 * y2 - y3) + t * (3 * (y1 - y2) + y3 - y0)));
}

// ---------------------------------------------------------------------------
// Programs and channel filters

void computeFilters(Synth* s, Channel& c) {
    double rate = s->rate;
    const Timbre& t = c.timbre;
    for (Filters& f : c.filters) {
        f.highPass.highPass(t.highPassHz, rate, 1.414);
        f.lowPass.lowPass(t.lowPassHz, rate, 1.414);
        if (t.drive > 0) {
            f.driveLowPass.lowPass(0.9 * t.lowPassHz, rate, 1.8);
        } else {
            f.driveLowPass.b0 = 1;
            f.driveLowPass.b1 = f.driveLowPass.b2 = f.driveLowPass.a1 = f.driveLowPass.a2 = 0;
        }
        if (t.body > 0) {
            f.body1.peaking(105, rate, 3.6, 6.0 * t.body);
            f.body2.peaking(215, rate, 5.0, 4.0 * t.body);
        } else {
            for (Biquad* q : {&f.body1, &f.body2}) {
                q->b0 = 1;
                q->b1 = q->b2 = q->a1 = q->a2 = 0;
            }
        }
    }
    c.driveScale = t.drive > 0 ? float(0.35 / plainTanh(0.35 * double(t.drive))) : 0.0f;
}

void synthSetProgram(void* object, u8 channel, u8 program) {
    Synth* s = self(object);
    if (channel >= kChannelCount) return;
    Channel& c = s->channels[channel];
    c.timbre = timbreFor(program);
    computeFilters(s, c);
}

void initChannel(Synth* s, u32 j) {
    Channel& c = s->channels[j];
    std::memset(&c, 0, sizeof c);
    c.timbre = timbreFor(27);
    for (Filters& f : c.filters)
        for (Biquad* q : {&f.highPass, &f.lowPass, &f.driveLowPass, &f.body1, &f.body2}) q->passThrough();
    computeFilters(s, c);
    c.targetLeft = c.targetRight = c.gainLeft = c.gainRight = 1;
    c.volumeTarget = c.controller7 = c.controller11 = c.volume = 1;
    c.width = 1;
    c.attack = 0.12f;
    c.takeTimingMs = 9;
    c.takeDetuneCents = 6;
    c.idleFrames = kIdleFrames;  // nothing has played: the filters hold only zeros
    c.take0Noise = 0x5EED1234u + j * 0x9E3779B9u;
    c.take1Human = 0x0DB1E7A4u + j * 0x85EBCA6Bu;
    c.take1Noise = 0x7A1CE5EDu + j * 0xC2B2AE35u;
    c.takes23Noise = 0x51ED270Bu + j * 0x27D4EB2Fu;
    c.takes23Human = 0x2545F491u + j * 0x165667B1u;
    c.fretNoise = 0x6C8E9CF5u + j * 0xD3A2646Cu;
    c.courseNoise = 0x1B873593u + j * 0xCC9E2D51u;
}

// ---------------------------------------------------------------------------
// Starting notes

void silence(StringVoice& v) {
    v.active = 0;
    v.strumPending = 0;
}

// The voice of a string: the one already on it, else (with `allocate`) the
// first free voice, else the quietest voice that has started (released voices
// first). Null when every voice still waits out its start delay.
StringVoice* voiceFor(Synth* s, u8 track, u8 string, u8 take, bool allocate, bool course) {
    if (string != 255) {
        for (StringVoice& v : s->voices)
            if (v.active && v.track == track && v.string == string && v.take == take && bool(v.course) == course)
                return &v;
    }
    if (!allocate) return nullptr;
    for (StringVoice& v : s->voices)
        if (!v.active) return &v;
    // A voice still waiting for its strum has not started either: stealing it
    // would let one chord eat its own notes.
    StringVoice* victim = nullptr;
    for (StringVoice& v : s->voices) {
        if (v.startDelay != 0 || v.strumPending) continue;
        if (!victim) {
            victim = &v;
        } else if (v.released != victim->released) {
            if (v.released) victim = &v;
        } else if (v.level < victim->level) {
            victim = &v;
        }
    }
    return victim;
}

// Writes one period of excitation into the line just behind the write index:
// a noise (or, for harmonics, sine) period smoothed by two one-poles, with
// the pluck position's comb and, below full attack, a blend towards a soft
// step; then line = line x 0.25 + amp x gain / peak x excitation.
void pluck(Synth* s, StringVoice& v, float amp, float position, float smoothing, float gain, bool sine) {
    u32 n = u32(v.delay);
    if (n < 2) n = 2;
    f32* x = s->excitation;
    float a = 0, b = 0;
    u32* state = noiseStateOf(s, v);
    for (u32 i = 0; i < n; ++i) {
        float src = sine ? float(plainSine(kTwoPi * double(i) / double(n))) : noiseStep(state);
        a += (src - a) * smoothing;
        b += (a - b) * smoothing;
        x[i] = b;
    }
    float sum = 0;
    for (u32 i = 0; i < n; ++i) sum += x[i];
    float mean = sum / float(n);
    u32 p = u32(position * float(n));
    // From the top down, so that x[k - p] is still the shaped value before the
    // mean came off when sample k takes it.
    for (u32 k = n; k-- > 0;) {
        float y = x[k] - mean;
        if (k >= p) y -= 0.9f * x[k - p];
        x[k] = y;
    }
    float peak = 1e-6f;
    for (u32 i = 0; i < n; ++i) peak = maxf(peak, std::fabs(x[i]));
    Channel& c = s->channels[v.channel];
    float attack = c.attack;
    if (!sine && attack < 1) {
        f32* step = s->attackShape;
        float cpos = clampf(position, 0.02f, 0.98f);
        u32 edge = u32(cpos * float(n));
        if (edge < 1) edge = 1;
        float l1 = 0, l2 = 0, l3 = 0, stepSum = 0;
        for (u32 i = 0; i < n; ++i) {
            float src = i < edge ? 1 - cpos : -cpos;
            l1 += (src - l1) * smoothing;
            l2 += (l1 - l2) * smoothing;
            l3 += (l2 - l3) * smoothing;
            step[i] = l3;
            stepSum += l3;
        }
        float stepMean = stepSum / float(n);
        float q = 1e-6f;
        for (u32 i = 0; i < n; ++i) {
            step[i] -= stepMean;
            q = maxf(q, std::fabs(step[i]));
        }
        float newPeak = 1e-6f;
        for (u32 i = 0; i < n; ++i) {
            x[i] = x[i] * attack / peak + step[i] * (1 - attack) / q;
            newPeak = maxf(newPeak, std::fabs(x[i]));
        }
        peak = newPeak / (0.62f * (1 - attack) + attack);
    }
    float scale = amp * gain / peak;
    u32 start = v.writeIndex - n;
    for (u32 i = 0; i < n; ++i) {
        f32& slot = v.line[(start + i) & kLineMask];
        slot = slot * 0.25f + scale * x[i];
    }
}

float strumSpacingFrames(const Synth* s, float vel, bool muted) {
    return (2.6f - 1.4f * vel) * (muted ? 0.6f : 1.0f) * 0.001f * s->rate;
}

// The thump and click of a slapped (1) or popped (2) bass note, in place of
// the ordinary pluck and pick noise.
void startBassStroke(Synth* s, StringVoice& v, const NoteStart& note, float vel, bool muted, bool course) {
    const BassStroke& row = kBassStrokes[note.slap == 1 ? 0 : 1];
    Channel& c = s->channels[v.channel];
    double rate = s->rate;
    float position = row.pluck;
    if (v.take >= 1 && !course) position *= 1 + 0.1f * noiseStep(humanStateOf(c, v.take));
    bool dead = note.flags & kSpanDeadNote;
    float o = row.smoothBase + row.smoothPerVel * vel;
    float m = row.excitationGain;
    float clickMs = row.clickMs, burstMs = row.burstMs;
    if (dead) {
        o *= 0.5f;
        m *= 0.4f;
        clickMs *= 1.3f;
        burstMs *= 0.5f;
    }
    if (muted) {
        o *= 0.85f;
        burstMs *= 0.6f;
    }
    float g = vel * vel * c.timbre.gain;
    float b = v.brightness;
    v.brightness = maxf(row.brightnessFloor, b);
    v.brightnessTarget = b * row.targetScale + row.targetOpen * (1 - b);
    v.brightnessRate = float(1 - plainExp(-16.0 / (double(row.glideSeconds) * rate)));
    v.delay = delayFor(s, v, v.key, v.brightness);
    pluck(s, v, vel, position, o, m, false);

    double f = keyHz(v.key);
    u32 n1 = u32(row.thumpSeconds * rate);
    v.thumpNoiseFrames = n1;
    v.thumpAmp = row.thumpFactor * g;
    v.thumpDecay = n1 ? float(plainExp(-5.0 / n1)) : float(plainExp(-5.0));
    v.thumpHpCoef = float(plainExp(-kTwoPi * row.thumpHighPassHz / rate));
    v.thumpLpCoef = float(plainExp(-kTwoPi * std::fmin(double(row.thumpLowPassHz), 0.45 * rate) / rate));
    v.thumpHpIn = v.thumpHpOut = v.thumpLp = 0;

    double thumpHz = std::fmin(std::fmax(2 * f, 90.0), 320.0);
    double w = kTwoPi * thumpHz / rate;
    double r = plainExp(-1.0 / (double(row.resonatorSeconds) * rate));
    v.thumpC1 = float(2 * r * plainCosine(w));
    v.thumpC2 = float(-r * r);
    // States of a decaying sine whose first output is factor x g x sin w.
    v.thumpY1 = 0;
    v.thumpY2 = float(-double(row.resonatorFactor) * g * plainSine(w) / (r * r));
    v.thumpResFrames = u32(6.0 * row.resonatorSeconds * rate);

    u32 n2 = u32(clickMs * 0.001 * rate);
    v.clickFrames = n2;
    v.clickAmp = row.clickFactor * g;
    v.clickDecay = n2 ? float(plainExp(-5.0 / n2)) : float(plainExp(-5.0));
    bandPass(&v.clickFilter, std::fmin((0.75 + 0.5 * vel) * row.clickBaseHz, 0.4 * rate), rate, 2.4);
    v.clickFilter.z1 = v.clickFilter.z2 = 0;

    u32 n3 = u32(burstMs * 0.001 * rate);
    v.burstFrames = n3;
    v.burstAmp = (0.5f * vel + 0.5f) * row.burstFactor;
    v.burstDecay = n3 ? float(plainExp(-4.6 / n3)) : float(plainExp(-4.6));
    bandPass(&v.burstFilter, std::fmin(double(row.burstHz), 0.4 * rate), rate, 6.0);
    v.burstFilter.z1 = v.burstFilter.z2 = 0;

    v.busLpCoef = float(plainExp(-kTwoPi * std::fmin(double(row.noiseLowPassHz), 0.4 * rate) / rate));
    v.busLp1 = v.busLp2 = 0;
    v.strumPending = 1;
    v.upstroke = 0;
    v.strumSpacing = strumSpacingFrames(s, vel, muted);
}

enum CourseKind : u8 { kNoCourse = 0, kOctaveCourse = 1, kUnisonCourse = 2 };

constexpr u32 kLegatoBits = kSpanHammerOn | kSpanPullOff | kSpanLegatoTarget;
constexpr u32 kSineHarmonics = kSpanHarmonic | kSpanArtificialHarmonic | kSpanTappedHarmonic;
constexpr u32 kSlideBits =
    kSpanSlideIn | kSpanSlideOut | kSpanSlideToNext | kSpanShiftSlide | kSpanSlideInAbove | kSpanSlideOutUp;

// Copies at most `capacity` points; a point that is not a number becomes
// (0, `neutral`) so that it cannot reach the line.
u32 copyCurve(CurvePair* to, const CurvePair* from, u32 count, u32 capacity, float neutral) {
    if (count > capacity) count = capacity;
    for (u32 i = 0; i < count; ++i) {
        to[i].time = std::isfinite(from[i].time) ? from[i].time : 0.0f;
        to[i].value = std::isfinite(from[i].value) ? from[i].value : neutral;
    }
    return count;
}

// Harmonics ring longer: the node damps the partials that die first.
struct HarmonicRing {
    u32 flags;
    f32 decayFactor;
};
constexpr HarmonicRing kHarmonicRings[] = {
    {kSineHarmonics, 1.3f},
    {kSpanPinchHarmonic, 1.5f},
    {kSpanSemiHarmonic, 1.2f},
};

// The pick's own click: length and amplitude for an open, a palm-muted and a
// dead note.
struct PickNoise {
    f32 seconds, amp;
};
constexpr PickNoise kPickNoise[3] = {{0.0025f, 0.05f}, {0.004f, 0.07f}, {0.022f, 0.22f}};

// The voice a note plays on: a legato note continues a string that still
// sounds (from the pitch it sounds at), any other takes a voice of its own.
struct TakeVoice {
    StringVoice* v;
    bool legato;
    float glideStart;
};

TakeVoice findTakeVoice(Synth* s, const NoteStart& note, u8 take, bool course) {
    TakeVoice found{nullptr, false, float(note.key)};
    if (note.flags & kLegatoBits) {
        StringVoice* old = voiceFor(s, note.track, note.string, take, false, course);
        if (old && old->level > 0.001f) {
            found.v = old;
            found.legato = true;
            found.glideStart = modulation(*old);
        }
    }
    if (!found.v) found.v = voiceFor(s, note.track, note.string, take, true, course);
    return found;
}

// Only a string that was sounding keeps its line; true when it was not.
bool clearLineUnlessSounding(StringVoice* v, const NoteStart& note) {
    bool fresh = !(v->active && !v->fretNoise && v->track == note.track && v->string == note.string);
    if (fresh) {
        std::memset(v->line, 0, kLineSize * sizeof(f32));
        v->loss = v->dcIn = v->dcOut = 0;
        v->ap1 = v->ap2 = 0;
        v->level = 0;
    }
    return fresh;
}

// Decay and brightness by technique.
struct Technique {
    bool muted, dead;
    float decay, brightness;
};

Technique techniqueOf(const Timbre& t, u32 flags, float f, float vel) {
    Technique k{};
    k.muted = (flags & kSpanPalmMute) || t.muted >= 0.5f;
    k.dead = flags & kSpanDeadNote;
    k.decay = clampf(std::sqrt(82.0f / f) * t.decay, 0.35f, 12.0f);
    k.brightness = t.brightness;
    if (k.muted) {
        k.decay = (0.6f + 0.4f * minf(1.0f, 82.0f / f)) * (0.14f + 0.16f * vel);
        k.brightness *= 0.34f + 0.22f * vel;
    }
    if (k.dead) {
        k.brightness *= 0.25f;
        k.decay = 0.018f;
    }
    for (const HarmonicRing& h : kHarmonicRings)
        if (flags & h.flags) k.decay *= h.decayFactor;
    return k;
}

// The voice starts over: held, undamped, on this take.
void restartVoice(StringVoice* v, u8 take, bool course) {
    v->active = 1;
    v->released = 0;
    v->sustained = 0;
    v->fretNoise = 0;
    v->take = take;
    v->course = course;
    v->startDelay = 0;
    v->damping = v->dampingTarget = 1;
    v->dampingStep = 0;
}

// A note of a track that shares its channel keeps its track's pan: the
// voice spreads into the channel's two sides as the channel's own pan would
// (unity on both at the centre), and the channel runs both sides from then on.
void setOwnMix(Synth* s, StringVoice* v, const NoteStart& note) {
    v->ownMix = note.ownMix;
    v->mixLeft = v->mixRight = 1;
    if (!note.ownMix) return;
    float pan = note.mixPan == note.mixPan ? clampf(note.mixPan, -1, 1) : 0.0f;
    double angle = (double(pan) + 1) * 0.5 * (kPi / 2);
    v->mixLeft = float(plainCosine(angle)) / kEqualPowerCentre;
    v->mixRight = float(plainSine(angle)) / kEqualPowerCentre;
    Channel& c = s->channels[note.channel];
    if (!c.ownStereo && !c.doubled) c.filters[1].clearStates();
    c.ownStereo = 1;
}

// Take offsets: human timing and tuning for the doubled takes; a course
// string follows its main string, slightly off.
void setTakeOffsets(Synth* s, StringVoice* v, const NoteStart& note, u8 take, StringVoice* partner,
                    CourseKind courseKind) {
    Channel& c = s->channels[note.channel];
    if (partner) {
        v->takeDelay = partner->takeDelay;
        float off = courseKind == kOctaveCourse ? 3.0f : (note.string & 1 ? 2.5f : -2.5f);
        v->detune = partner->detune + off;
    } else if (take == 0) {
        v->takeDelay = 0;
        v->detune = 0;
    } else {
        u32* human = humanStateOf(c, take);
        float u = noiseStep(human);
        float u2 = noiseStep(human);
        v->takeDelay = u32((0.009f + 0.005f * u) * (c.takeTimingMs / 9.0f) * s->rate);
        v->detune = u2 * c.takeDetuneCents;
    }
}

// Counters, identity and brightness of the new note.
void startNoteCounters(StringVoice* v, const NoteStart& note, float brightness) {
    v->pickFrames = 0;
    v->strumPending = 0;
    v->countdown = 0;
    v->peakCountdown = kPeakWindowFrames;
    v->windowPeak = 0;
    v->track = note.track;
    v->string = note.string;
    v->channel = note.channel;
    v->keyByte = note.key;
    v->brightness = brightness;
    v->brightnessTarget = brightness;
    v->brightnessRate = 0;
    v->thumpNoiseFrames = v->thumpResFrames = v->clickFrames = v->burstFrames = 0;
    v->thumpY1 = v->thumpY2 = 0;
}

// Dispersion of the low, stiff strings: two first-order all-passes.
void setDispersion(StringVoice* v, const NoteStart& note, float f, double rate) {
    v->allpass = 0;
    v->dispersionDelay = 0;
    if (note.key < 55) {
        double a = -std::fmin(0.95, 1.0 - 0.00182 * double(f));
        if (a != 0) {
            double w = kTwoPi * double(f) / rate;
            double phase = plainAtan2(-plainSine(w), plainCosine(w) + a) - plainAtan2(-a * plainSine(w), 1 + a * plainCosine(w));
            v->allpass = float(a);
            v->dispersionDelay = float(-2.0 * phase / w);
        }
    }
}

// Quad takes share the power of two; a 12-string course splits the note.
float outputGainOf(const Channel& c, const NoteStart& note, CourseKind courseKind) {
    float gain = c.timbre.gain * 1.1f;
    if (c.quad) gain *= kEqualPowerCentre;
    if (c.twelveString && note.string != 255)
        gain *= courseKind == kOctaveCourse ? 0.62f : (courseKind == kUnisonCourse ? 0.72f : 0.8f);
    return gain;
}

// Pitch and level data from the note, slide noise (louder on the wound,
// dispersive strings) and the pitch slide noise measures movement from.
void setPitchAndLevels(StringVoice* v, const NoteStart& note, const Timbre& t, float glideStart, float vel) {
    u32 flags = note.flags;
    v->age = 0;
    v->key = note.key;
    v->glideStart = glideStart;
    v->glideSeconds = 0;
    v->vibratoCents = (flags & kSpanVibrato) ? 22.0f : 0.0f;
    v->stringBend = 0;
    v->pickup = t.pickup;
    v->bendCount = copyCurve(v->bends, note.bends, note.bendCount, kBendPoints, 0.0f);
    v->levelCount = copyCurve(v->levels, note.levels, note.levelCount, kLevelPoints, 1.0f);
    v->levelFactor = curveValueAt(v->levels, v->levelCount, 0, 1.0f);
    v->slideNoiseLevel = (flags & kSlideBits) ? (v->allpass != 0 ? 0.16f : 0.03f) * vel * t.gain : 0.0f;
    v->slideAmount = 0;
    v->lastPitch = slidePitch(*v);
}

// Legato: glide to a slide's target, or re-excite softly.
void continueLegato(Synth* s, StringVoice* v, u32 flags, const Timbre& t, float glideStart, float vel) {
    if (flags & kSpanLegatoTarget) {
        v->glideSeconds = 0.01f;
        v->delay = delayFor(s, *v, glideStart, v->brightness);
    } else {
        v->delay = delayFor(s, *v, v->key, v->brightness);
        pluck(s, *v, vel, t.pluck, 0.3f, 0.12f, false);
    }
    v->delayStep = 0;
}

// A string still ringing is first damped by the fret mute.
void fretMuteRinging(StringVoice* v, const Channel& c, float oldDelay) {
    float keep = (1 - c.fretMute) * (1 - c.fretMute);
    u32 span = u32(maxf(oldDelay, v->delay)) + 4;
    if (span > kLineSize) span = kLineSize;
    for (u32 i = 1; i <= span; ++i) v->line[(v->writeIndex - i) & kLineMask] *= keep;
    v->loss *= keep;
    v->ap1 *= keep;
    v->ap2 *= keep;
}

// Excitation brightness; an upstroke also plays a little softer (`vel`).
float excitationSmoothing(u32 flags, bool muted, float* vel) {
    float smoothing = 0.42f * *vel * *vel + 0.18f;
    if (muted) smoothing *= 0.8f;
    if (flags & kSpanPickUp) {
        *vel *= 0.9f;
        smoothing *= 1.12f;
    }
    if (flags & kSpanPinchHarmonic) smoothing = 0.85f;
    if (flags & kSpanSemiHarmonic) smoothing = maxf(smoothing, 0.7f);
    return smoothing;
}

// The pluck at the take's position; a pick click unless the string is
// touched at a node.
void pluckWithPick(Synth* s, StringVoice* v, const NoteStart& note, u8 take, bool course, const Technique& k,
                   float vel, float smoothing) {
    Channel& c = s->channels[note.channel];
    const Timbre& t = c.timbre;
    u32 flags = note.flags;
    bool dead = k.dead;
    float position = t.pluck;
    if (course)
        position *= 1.06f;
    else if (take >= 1)
        position *= 1 + 0.15f * noiseStep(humanStateOf(c, take));
    pluck(s, *v, vel, position, dead ? smoothing * 0.5f : smoothing, dead ? 0.35f : 0.9f, flags & kSineHarmonics);
    if (!(flags & (kSpanHarmonic | kSpanTappedHarmonic))) {
        const PickNoise& pick = kPickNoise[dead ? 2 : (k.muted ? 1 : 0)];
        u32 frames = u32(pick.seconds * s->rate);
        v->pickFrames = frames;
        v->pickAmp = pick.amp * vel * vel * t.gain;
        v->pickDecay = frames ? float(plainExp(-5.0 / frames)) : float(plainExp(-5.0));
    }
}

// Strummed with the other notes of its stroke at the next render.
void queueStrum(Synth* s, StringVoice* v, u32 flags, float vel, bool muted) {
    v->strumPending = 1;
    v->upstroke = (flags & kSpanPickUp) ? 1 : 0;
    v->strumSpacing = strumSpacingFrames(s, vel, muted);
}

// One string of one take: finds its voice, keeps the line on a legato
// continuation, sets decay, brightness, tuning and noises, and excites it.
StringVoice* startTake(Synth* s, const NoteStart& note, u8 take, StringVoice* partner, CourseKind courseKind) {
    Channel& c = s->channels[note.channel];
    const Timbre& t = c.timbre;
    float vel = float(note.velocity) / 127.0f;
    float f = float(keyHz(note.key));
    bool course = partner != nullptr;
    u32 flags = note.flags;

    TakeVoice found = findTakeVoice(s, note, take, course);
    StringVoice* v = found.v;
    if (!v) return nullptr;
    bool fresh = clearLineUnlessSounding(v, note);
    float oldDelay = v->delay;
    Technique k = techniqueOf(t, flags, f, vel);
    restartVoice(v, take, course);
    if (!found.legato) setTakeOffsets(s, v, note, take, partner, courseKind);
    startNoteCounters(v, note, k.brightness);
    setDispersion(v, note, f, s->rate);
    v->decay = k.decay;
    v->outputGain = outputGainOf(c, note, courseKind) * noteMixGain(note);
    setOwnMix(s, v, note);
    setPitchAndLevels(v, note, t, found.glideStart, vel);
    if (found.legato) {
        continueLegato(s, v, flags, t, found.glideStart, vel);
        return v;
    }

    // A fresh pluck.
    v->glideStart = v->key;
    v->delay = delayFor(s, *v, v->key, v->brightness);
    v->delayStep = 0;
    if (!fresh && c.fretMute > 0) fretMuteRinging(v, c, oldDelay);
    float smoothing = excitationSmoothing(flags, k.muted, &vel);
    if (note.slap == 1 || note.slap == 2) {
        startBassStroke(s, *v, note, vel, k.muted, course);
        return v;
    }
    pluckWithPick(s, v, note, take, course, k, vel, smoothing);
    queueStrum(s, v, flags, vel, k.muted);
    return v;
}

// The main string and, on a 12-string channel, its course partner: an octave
// string for the low courses (open pitch 58 or lower), a unison one above.
void startCourse(Synth* s, const NoteStart& note, u8 take) {
    StringVoice* main = startTake(s, note, take, nullptr, kNoCourse);
    Channel& c = s->channels[note.channel];
    if (!c.twelveString || note.string == 255 || !main) return;
    int reference = note.openPitch ? note.openPitch : note.key;
    NoteStart copy = note;
    CourseKind kind = kUnisonCourse;
    if (reference <= 58) {
        kind = kOctaveCourse;
        if (copy.key < 116) copy.key = u8(copy.key + 12);
        if (copy.openPitch && copy.openPitch < 116) copy.openPitch = u8(copy.openPitch + 12);
    }
    StringVoice* partner = startTake(s, copy, take, main, kind);
    if (!partner || !main->strumPending || !partner->strumPending) return;
    // The pick meets the two strings of a course one after the other.
    float spacingMs = main->strumSpacing / s->rate * 1000.0f;
    u32 later = u32((0.4f + 0.4f * spacingMs) * 0.001f * s->rate);
    if (main->upstroke)
        partner->takeDelay += later;
    else
        main->takeDelay += later;
}

void startFretNoise(Synth* s, const NoteStart& note) {
    Channel& c = s->channels[note.channel];
    u32 takes = c.doubled ? (c.quad ? 4 : 2) : 1;
    float vel = float(note.velocity) / 127.0f;
    float frets = note.technique < 24 ? note.technique : 24;
    float depth = note.technique ? frets * 0.028f * float(kPi / 2) : 0.028f * float(kPi);
    float seconds = note.length >= 0.02f ? minf(0.15f, note.length) : 0.02f;  // also when not a number
    float k = 0.00025f + 0.00015f * clampf((52.0f - float(note.key)) / 12.0f, 0, 1);
    float hz = clampf(depth / seconds / k, 600, 6000);
    float level = vel * 0.006f * c.timbre.gain;
    for (u32 j = 0; j < takes; ++j) {
        StringVoice* v = voiceFor(s, note.track, note.string, u8(j), true, false);
        if (!v) continue;
        v->active = 1;
        v->released = 0;
        v->sustained = 0;
        v->fretNoise = 1;
        v->course = 0;
        v->strumPending = 0;
        v->take = u8(j);
        v->track = note.track;
        v->string = note.string;
        v->channel = note.channel;
        v->keyByte = note.key;
        v->key = note.key;
        v->level = 0;
        v->age = 0;
        v->startDelay = j == 0 ? 0 : u32((0.8f + 0.1f * float(j)) * c.takeTimingMs * 0.001f * s->rate);
        v->noiseHpIn = v->noiseHpOut = v->noiseLp = 0;
        v->res1 = v->res2 = 0;
        v->countdown = 0;
        v->peakCountdown = kPeakWindowFrames;
        v->windowPeak = 0;
        v->pickFrames = v->thumpNoiseFrames = v->thumpResFrames = v->clickFrames = v->burstFrames = 0;
        v->damping = v->dampingTarget = 1;
        v->dampingStep = 0;
        v->fretHz = hz;
        v->fretLevel = level * noteMixGain(note);
        setOwnMix(s, v, note);
        v->fretSeconds = seconds;
    }
}

void synthStart(void* object, const NoteStart& in) {
    Synth* s = self(object);
    if (noteSilenced(in)) return;
    NoteStart note = in;
    if (note.channel >= kChannelCount) note.channel = 0;
    if (note.flags & kSpanFretNoise) {
        startFretNoise(s, note);
        return;
    }
    Channel& c = s->channels[note.channel];
    startCourse(s, note, 0);
    if (!c.doubled) return;
    auto humanised = [&](u32* human) {
        NoteStart copy = note;
        int r = int(std::lround(8.0f * noiseStep(human)));
        int v = int(note.velocity) + r;
        copy.velocity = u8(v < 1 ? 1 : (v > 127 ? 127 : v));
        return copy;
    };
    startCourse(s, humanised(&c.take1Human), 1);
    if (!c.quad) return;
    for (u8 take = 2; take < 4; ++take) startCourse(s, humanised(&c.takes23Human), take);
}

// ---------------------------------------------------------------------------
// Stopping and channel settings

void releaseVoice(StringVoice& v, float fretMute, float rate) {
    v.released = 1;
    v.decay = kReleaseDecaySeconds * (1 - 0.85f * fretMute);
    if (fretMute > 0) {
        v.dampingTarget = (1 - fretMute) * (1 - fretMute);
        v.dampingStep = (v.damping - v.dampingTarget) / (0.002f * rate);
    }
    v.brightness *= 0.7f;
    v.brightnessRate = 0;
}

void synthStop(void* object, u8 channel, u8 key, u8 track, u8 string) {
    (void)channel;  // a voice is the track's string, whatever channel it plays on
    Synth* s = self(object);
    for (StringVoice& v : s->voices) {
        if (!v.active || v.released || v.fretNoise || v.track != track || v.string != string) continue;
        if (string == 255 && v.keyByte != key) continue;
        Channel& c = s->channels[v.channel];
        if (c.pedal)
            v.sustained = 1;
        else
            releaseVoice(v, c.fretMute, s->rate);
    }
}

void synthAllNotesOff(void* object) {
    Synth* s = self(object);
    for (StringVoice& v : s->voices)
        if (v.active) {
            v.released = 1;
            v.decay = kReleaseDecaySeconds;
        }
}

bool channelSounds(const Synth* s, u32 channel) {
    for (const StringVoice& v : s->voices)
        if (v.active && v.channel == channel) return true;
    return false;
}

void synthSetChannelMix(void* object, u8 channel, f32 gain, f32 pan) {
    Synth* s = self(object);
    if (channel >= kChannelCount) return;
    Channel& c = s->channels[channel];
    double angle = (double(pan) + 1) * 0.5 * (kPi / 2);
    c.targetLeft = float(plainCosine(angle)) * gain / kEqualPowerCentre;
    c.targetRight = float(plainSine(angle)) * gain / kEqualPowerCentre;
    if (!channelSounds(s, channel)) {
        c.gainLeft = c.targetLeft;
        c.gainRight = c.targetRight;
    }
}

void synthControl(void* object, u8 channel, u8 kind, u8 number, i32 value) {
    Synth* s = self(object);
    if (channel >= kChannelCount) return;
    Channel& c = s->channels[channel];
    if (kind == kControlPitchBend) {
        c.bendCents = float(value) * (1.0f / 8192.0f) * 200.0f;
        return;
    }
    if (kind != kControlChange) return;
    if (number == 7 || number == 11) {
        float x = float(value) / 127.0f;
        (number == 7 ? c.controller7 : c.controller11) = x;
        float v = c.controller7 * c.controller11;
        c.volumeTarget = v * v * v;
    } else if (number == 64) {
        c.pedal = value >= 64;
        if (c.pedal) return;
        for (StringVoice& v : s->voices) {
            if (!v.active || v.channel != channel || !v.sustained) continue;
            v.sustained = 0;
            v.released = 1;
            v.decay = kReleaseDecaySeconds;
            v.brightness *= 0.7f;
            v.brightnessRate = 0;
        }
    }
}

void synthChannelPeak(void* object, u8 channel, f32* left, f32* right) {
    Synth* s = self(object);
    float l = 0, r = 0;
    if (channel < kChannelCount) {
        l = s->peakLeft[channel];
        r = s->peakRight[channel];
        s->peakLeft[channel] = s->peakRight[channel] = 0;
    }
    if (left) *left = l;
    if (right) *right = r;
}

void synthSetChannelDoubled(void* object, u8 channel, bool on) {
    Synth* s = self(object);
    if (channel >= kChannelCount) return;
    Channel& c = s->channels[channel];
    if (bool(c.doubled) == on) return;
    c.doubled = on;
    c.filters[1].clearStates();
    if (on) return;
    for (StringVoice& v : s->voices)
        if (v.active && v.channel == channel && v.take >= 1) silence(v);
}

void synthSetChannelWidth(void* object, u8 channel, f32 width) {
    Synth* s = self(object);
    if (channel >= kChannelCount || !std::isfinite(width)) return;
    s->channels[channel].width = clampf(width, 0, 1);
}

void synthSetChannelAttack(void* object, u8 channel, f32 attack) {
    Synth* s = self(object);
    if (channel >= kChannelCount || !std::isfinite(attack)) return;
    s->channels[channel].attack = clampf(attack, 0, 1);
}

void synthSetTaps(void* object, u16 mask, f32* const* taps) {
    Synth* s = self(object);
    s->tapMask = taps ? mask : 0;
    s->taps = taps;
}

// Source parameters the guitar reads, by their index in the processor catalogue.
enum GuitarParam : u32 { kParamTakes = 0, kParamFretMute = 59, kParamTakeTiming = 60, kParamTakeDetune = 61, kParamCourses = 73 };

void synthSetChannelParam(void* object, u8 channel, u32 key, f32 value) {
    Synth* s = self(object);
    if (channel >= kChannelCount || !std::isfinite(value)) return;
    Channel& c = s->channels[channel];
    switch (key) {
        case kParamTakes: {
            bool quad = value >= 2.5f;
            bool was = c.quad;
            c.quad = quad;
            if (was && !quad)
                for (StringVoice& v : s->voices)
                    if (v.active && v.channel == channel && v.take >= 2) silence(v);
            break;
        }
        case kParamFretMute: c.fretMute = clampf(value / 100.0f, 0, 1); break;
        case kParamTakeTiming: c.takeTimingMs = clampf(value, 0, 20); break;
        case kParamTakeDetune: c.takeDetuneCents = clampf(value, 0, 20); break;
        case kParamCourses: {
            bool on = value >= 0.5f;
            bool was = c.twelveString;
            c.twelveString = on;
            if (was && !on)
                for (StringVoice& v : s->voices)
                    if (v.active && v.channel == channel && v.course) silence(v);
            break;
        }
        default: break;
    }
}

void synthSetStringBend(void* object, u8 track, u8 string, f32 cents) {
    Synth* s = self(object);
    if (!std::isfinite(cents)) return;
    for (StringVoice& v : s->voices)
        if (v.active && v.track == track && v.string == string) v.stringBend = cents;
}

// ---------------------------------------------------------------------------
// Rendering

// The strum: notes of one stroke that started in the same block sweep across
// the strings, from the highest string number down on a downstroke.
void orderStrums(Synth* s) {
    for (StringVoice& v : s->voices) {
        if (!v.active || !v.strumPending) continue;
        u32 group = 0, ahead = 0;
        for (const StringVoice& o : s->voices) {
            if (!o.active || !o.strumPending || o.track != v.track || o.take != v.take || o.course != v.course) continue;
            ++group;
            if (v.upstroke ? o.string < v.string : o.string > v.string) ++ahead;
        }
        v.startDelay = group >= 2 ? u32(int(float(ahead) * v.strumSpacing + 0.5f)) + v.takeDelay : v.takeDelay;
    }
    for (StringVoice& v : s->voices) v.strumPending = 0;
}

// The bus a voice renders into: its channel's side of its take, or first
// the own-mix bus when it carries its own pan.
u32 busIndexOf(const StringVoice& v) { return v.ownMix ? kOwnMixBus : v.channel + 16u * (v.take & 1u); }

float* busOf(Synth* s, f32* buses, bool* used, u32 index, u32 frames) {
    float* bus = buses + size_t(index) * s->block;
    if (!used[index]) {
        std::memset(bus, 0, frames * sizeof(f32));
        used[index] = true;
    }
    return bus;
}

// Once per 256 rendered frames: the slow level, and the end of a string that
// has died away. Answers false when the voice ended.
bool updateLevel(StringVoice& v) {
    v.level = 0.7f * v.level + 0.3f * v.windowPeak;
    v.windowPeak = 0;
    v.peakCountdown = kPeakWindowFrames;
    if (!v.fretNoise && v.level < 2e-5f && (v.released || v.age > 0.5f)) {
        silence(v);
        return false;
    }
    return true;
}

void stringTick(Synth* s, StringVoice& v) {
    const Channel& c = s->channels[v.channel];
    float rate = s->rate;
    v.age += float(kTickFrames) / rate;
    v.brightness += (v.brightnessTarget - v.brightness) * v.brightnessRate;
    float pitch = modulation(v) + (c.bendCents + v.stringBend) / 100.0f;
    float target = delayFor(s, v, pitch, v.brightness);
    if (v.slideNoiseLevel > 0) {
        // A released string has left the hand: it makes no more slide noise.
        float hand = slidePitch(v);
        float moved = std::fabs(hand - v.lastPitch) / (float(kTickFrames) / rate * 40.0f);
        v.slideAmount = v.released ? 0.0f : v.slideNoiseLevel * minf(1.0f, moved);
        v.lastPitch = hand;
    }
    v.delayStep = (target - v.delay) / float(kTickFrames);
    v.loopGain = float(plainPow10(-3.0 * double(target) / (double(rate) * double(v.decay))));
    v.levelFactor = curveValueAt(v.levels, v.levelCount, v.age, 1.0f);
    v.ap1 = flush(v.ap1);
    v.ap2 = flush(v.ap2);
    v.countdown = kTickFrames;
}

// The noises a string voice adds besides the string itself: slide and pick
// noise and the thump resonator into `o`, thump noise, click and burst into
// the noise bus. `m` is the string's output before the DC blocker.
float addNoises(Synth* s, StringVoice& v, u32* noise, float m, float* o, u32 i, u32 frames) {
    if (v.slideAmount > 0 || v.pickFrames > 0) {
        float x = noiseStep(noise);
        v.noiseHpOut = (v.noiseHpOut + x - v.noiseHpIn) * s->noiseHpCoef;
        v.noiseHpIn = x;
        v.noiseLp += (v.noiseHpOut - v.noiseLp) * s->noiseLpStep;
        *o += v.noiseLp * v.slideAmount;
        if (v.pickFrames > 0) {
            *o += v.noiseLp * v.pickAmp;
            v.pickAmp *= v.pickDecay;
            --v.pickFrames;
        }
    }
    if (v.thumpResFrames > 0) {
        float r = v.thumpC1 * v.thumpY1 + v.thumpC2 * v.thumpY2;
        v.thumpY2 = v.thumpY1;
        v.thumpY1 = r;
        *o += r;
        if (--v.thumpResFrames == 0) v.thumpY1 = v.thumpY2 = 0;
    }
    float n = 0;
    if (v.thumpNoiseFrames > 0 || v.clickFrames > 0 || v.burstFrames > 0) {
        if (v.thumpNoiseFrames > 0) {
            float x = noiseStep(noise);
            v.thumpHpOut = (v.thumpHpOut + x - v.thumpHpIn) * v.thumpHpCoef;
            v.thumpHpIn = x;
            v.thumpLp += (v.thumpHpOut - v.thumpLp) * (1 - v.thumpLpCoef);
            n += v.thumpLp * v.thumpAmp;
            v.thumpAmp *= v.thumpDecay;
            --v.thumpNoiseFrames;
        }
        if (v.clickFrames > 0) {
            n += v.clickFilter.run(noiseStep(noise)) * v.clickAmp;
            v.clickAmp *= v.clickDecay;
            --v.clickFrames;
        }
        if (v.burstFrames > 0) {
            n += v.burstFilter.run(noiseStep(noise)) * std::fabs(m) * v.burstAmp;
            v.burstAmp *= v.burstDecay;
            if (--v.burstFrames == 0) v.burstFilter.z1 = v.burstFilter.z2 = 0;
        }
        float* noiseBus = busOf(s, s->noiseBus, s->noiseUsed, busIndexOf(v), frames);
        float k = 1 - v.busLpCoef;
        v.busLp1 += (n - v.busLp1) * k;
        v.busLp2 += (v.busLp1 - v.busLp2) * k;
        noiseBus[i] += v.busLp2;
    }
    return n;
}

bool hasNoises(const StringVoice& v) {
    return v.slideAmount > 0 || v.pickFrames > 0 || v.thumpResFrames > 0 || v.thumpNoiseFrames > 0 ||
           v.clickFrames > 0 || v.burstFrames > 0;
}

// One string voice for `frames` frames from `from` into its buses, in runs
// between control ticks and level updates. The loop's state lives in locals
// for a run, so that the stores into the line and the bus cannot make the
// compiler reload it every frame.
void renderString(Synth* s, StringVoice& v, float* bus, u32 from, u32 frames) {
    u32* noise = noiseStateOf(s, v);
    const f32* line = v.line;
    f32* lineOut = v.line;
    u32 i = from;
    while (i < frames) {
        if (v.countdown == 0) stringTick(s, v);
        u32 n = frames - i;
        if (v.countdown < n) n = v.countdown;
        if (v.peakCountdown < n) n = v.peakCountdown;
        float delay = v.delay, step = v.delayStep, loss = v.loss, brightness = v.brightness;
        float a = v.allpass, ap1 = v.ap1, ap2 = v.ap2;
        float damping = v.damping, dampingStep = v.dampingStep, dampingTarget = v.dampingTarget;
        float loopGain = v.loopGain, pickup = v.pickup, dcIn = v.dcIn, dcOut = v.dcOut, peak = v.windowPeak;
        float gain = v.outputGain * v.levelFactor;
        u32 write = v.writeIndex;
        bool noises = hasNoises(v);
        for (u32 end = i + n; i < end; ++i) {
            delay += step;
            float sample = lineRead(line, write, delay);
            loss += (sample - loss) * brightness;
            float y = loss;
            if (a != 0) {
                float y1 = a * y + ap1;
                ap1 = y - a * y1;
                float y2 = a * y1 + ap2;
                ap2 = y1 - a * y2;
                y = y2;
            }
            if (dampingStep != 0) {
                damping -= dampingStep;
                if (damping <= dampingTarget) {
                    damping = dampingTarget;
                    dampingStep = 0;
                }
            }
            float damp = damping < 1 ? damping : 1.0f;
            float w = y * loopGain * damp;
            lineOut[write] = std::fabs(w) < kTiny ? 0.0f : w;
            write = (write + 1) & kLineMask;

            if (pickup > 0 && (pickup + 1) * delay < kMaxDelay) sample -= 0.65f * lineRead(line, write, (pickup + 1) * delay);
            float m = gain * sample * damp;
            float o = 0.995f * dcOut + m - dcIn;
            dcIn = m;
            dcOut = o;
            float extra = noises ? addNoises(s, v, noise, m, &o, i, frames) : 0.0f;
            bus[i] += o;
            float level = std::fabs(o + extra);
            if (level > peak) peak = level;
        }
        v.delay = delay;
        v.loss = loss;
        v.ap1 = ap1;
        v.ap2 = ap2;
        v.damping = damping;
        v.dampingStep = dampingStep;
        v.dcIn = dcIn;
        v.dcOut = dcOut;
        v.windowPeak = peak;
        v.writeIndex = write;
        v.countdown -= n;
        v.peakCountdown -= n;
        if (v.peakCountdown == 0 && !updateLevel(v)) return;
    }
}

void fretTick(Synth* s, StringVoice& v) {
    float rate = s->rate;
    float e = v.age / v.fretSeconds;
    if (e >= 1) {
        silence(v);
        return;
    }
    v.age += float(kTickFrames) / rate;
    double u = plainSine(kPi * double(e));
    double hz = (double(v.fretHz) - 300) * u + 300;
    double r = plainExp(-kPi * (hz / 5) / double(rate));
    v.resC1 = float(2 * r * plainCosine(kTwoPi * hz / double(rate)));
    v.resC2 = float(-r * r);
    v.resInGain = float(u * double(v.fretLevel) * 4 * (1 - r));
    v.resDirectGain = float(u * double(v.fretLevel) * 0.3);
    v.countdown = kTickFrames;
}

// The squeak of the hand moving along wound strings: noise through a
// resonance that sweeps up and back down over the shift.
void renderFretNoise(Synth* s, StringVoice& v, float* bus, u32 from, u32 frames) {
    u32* noise = noiseStateOf(s, v);
    float hpCoef = s->noiseHpCoef, lpStep = s->noiseLpStep;
    for (u32 i = from; i < frames; ++i) {
        if (v.countdown == 0) {
            fretTick(s, v);
            if (!v.active) return;
        }
        --v.countdown;
        float x = noiseStep(noise);
        float r = v.resInGain * x + v.resC1 * v.res1 + v.resC2 * v.res2;
        v.res2 = v.res1;
        v.res1 = r;
        v.noiseHpOut = (v.noiseHpOut + x - v.noiseHpIn) * hpCoef;
        v.noiseHpIn = x;
        v.noiseLp += (v.noiseHpOut - v.noiseLp) * lpStep;
        float o = v.noiseLp * v.resDirectGain + r;
        bus[i] += o;
        float peak = std::fabs(o);
        if (peak > v.windowPeak) v.windowPeak = peak;
        if (--v.peakCountdown == 0) updateLevel(v);
    }
}

void flushVoice(StringVoice& v) {
    for (f32* x : {&v.loss, &v.dcIn, &v.dcOut, &v.ap1, &v.ap2, &v.noiseHpIn, &v.noiseHpOut, &v.noiseLp, &v.res1,
                   &v.res2, &v.thumpHpIn, &v.thumpHpOut, &v.thumpLp, &v.thumpY1, &v.thumpY2, &v.busLp1, &v.busLp2})
        *x = flush(*x);
    v.clickFilter.guardDenormals();
    v.burstFilter.guardDenormals();
}

// Spreads what an own-mix voice rendered (`from`, on its own bus) into its
// channel's sides: both with its pan; one side of a doubled channel, the
// take's, with that side's gain; the take's side at full gain when the
// channel is split into its patch, which takes one side and is shared by
// every track of the channel.
void spreadOwnMix(Synth* s, const StringVoice& v, f32* buses, bool* used, bool split, u32 frames) {
    if (!used[kOwnMixBus]) return;
    used[kOwnMixBus] = false;
    const f32* from = buses + size_t(kOwnMixBus) * s->block;
    const Channel& c = s->channels[v.channel];
    bool right = c.doubled && (v.take & 1u);
    if (split || c.doubled) {
        float gain = split ? 1.0f : right ? v.mixRight : v.mixLeft;
        f32* to = busOf(s, buses, used, v.channel + (right ? 16u : 0u), frames);
        for (u32 i = 0; i < frames; ++i) to[i] += from[i] * gain;
        return;
    }
    f32* left = busOf(s, buses, used, v.channel, frames);
    f32* rightBus = busOf(s, buses, used, v.channel + 16u, frames);
    for (u32 i = 0; i < frames; ++i) {
        left[i] += from[i] * v.mixLeft;
        rightBus[i] += from[i] * v.mixRight;
    }
}

void renderVoice(Synth* s, StringVoice& v, u32 frames, bool split) {
    float* bus = busOf(s, s->stringBus, s->stringUsed, busIndexOf(v), frames);
    u32 from = 0;
    if (v.startDelay > 0) {
        u32 wait = v.startDelay < frames ? v.startDelay : frames;
        v.startDelay -= wait;
        from = wait;
    }
    if (from < frames) {
        if (v.fretNoise)
            renderFretNoise(s, v, bus, from, frames);
        else
            renderString(s, v, bus, from, frames);
    }
    flushVoice(v);
    if (v.ownMix) {
        spreadOwnMix(s, v, s->stringBus, s->stringUsed, split, frames);
        spreadOwnMix(s, v, s->noiseBus, s->noiseUsed, split, frames);
    }
}

float softClip(float x) {
    constexpr float kKnee = 0.6f;
    constexpr float kRoom = 1.0f - kKnee;
    float a = std::fabs(x);
    if (a <= kKnee) return x;
    float y = kKnee + kRoom * plainTanh((a - kKnee) / kRoom);
    return x < 0 ? -y : y;
}

// Mixes one channel's sides into its tap buffer or `out`, gliding gains and
// volume, spreading by width and soft-clipping; raises the channel's peaks.
void levelInto(Synth* s, u32 channel, const f32* left, const f32* right, f32* out, u32 frames) {
    Channel& c = s->channels[channel];
    f32* dest = (s->tapMask >> channel) & 1u ? s->taps[channel] : out;
    if (!dest) return;
    float k = s->mixStep;
    float width = c.width;
    float t = 0.5f * width + 0.5f;
    float peakL = s->peakLeft[channel], peakR = s->peakRight[channel];
    // The glides live in locals for the block: stores into `dest` could
    // otherwise be the channel's own fields as far as the compiler knows.
    float gainLeft = c.gainLeft, gainRight = c.gainRight, volume = c.volume;
    const float targetLeft = c.targetLeft, targetRight = c.targetRight, volumeTarget = c.volumeTarget;
    // A glide step that leaves all three values as they were (to the bit)
    // leaves them so at every later step of the block, the targets and the
    // step being fixed: from there on the steps are not taken.
    auto same = [](float a, float b) { return a == b && std::signbit(a) == std::signbit(b); };
    bool gliding = true;
    for (u32 i = 0; i < frames; ++i) {
        if (gliding) {
            float gl = gainLeft + (targetLeft - gainLeft) * k;
            float gr = gainRight + (targetRight - gainRight) * k;
            float v = volume + (volumeTarget - volume) * k;
            gliding = !(same(gl, gainLeft) && same(gr, gainRight) && same(v, volume));
            gainLeft = gl, gainRight = gr, volume = v;
        }
        float l = left[i], r = l;
        if (right) {
            r = right[i];
            if (width < 1) {
                float ll = l * t + r * (1 - t);
                r = r * t + l * (1 - t);
                l = ll;
            }
        }
        float outL = softClip(l * gainLeft * volume);
        float outR = softClip(r * gainRight * volume);
        dest[2 * i] += outL;
        dest[2 * i + 1] += outR;
        peakL = maxf(peakL, std::fabs(outL));
        peakR = maxf(peakR, std::fabs(outR));
    }
    c.gainLeft = gainLeft, c.gainRight = gainRight, c.volume = volume;
    s->peakLeft[channel] = peakL;
    s->peakRight[channel] = peakR;
}

// A channel's full chain: body, drive, then the pickup's high- and low-pass.
// The filters run on copies for the block, kept out of reach of the stores
// into `x`.
void runChain(Filters& f, const Channel& c, f32* x, u32 frames, bool split) {
    const float drive = c.timbre.drive, driveScale = c.driveScale;
    Biquad body1 = f.body1, body2 = f.body2;
    if (split) {
        for (u32 i = 0; i < frames; ++i) x[i] = body2.run(body1.run(x[i]));
    } else {
        Biquad highPass = f.highPass, lowPass = f.lowPass, driveLowPass = f.driveLowPass;
        for (u32 i = 0; i < frames; ++i) {
            float y = body2.run(body1.run(x[i]));
            if (drive > 0) y = plainTanh(drive * y) * driveScale;
            x[i] = driveLowPass.run(lowPass.run(highPass.run(y)));
        }
        f.highPass = highPass, f.lowPass = lowPass, f.driveLowPass = driveLowPass;
    }
    f.body1 = body1, f.body2 = body2;
    f.guardDenormals();
}

void renderChannel(Synth* s, u32 ch, bool split, f32* out, f32** outs, u32 frames) {
    Channel& c = s->channels[ch];
    bool hasRight = c.doubled || c.ownStereo || split;
    u32 left = ch, right = ch + 16;
    bool used = s->stringUsed[left] || s->stringUsed[right] || s->noiseUsed[left] || s->noiseUsed[right];
    f32* busL = s->stringBus + size_t(left) * s->block;
    f32* busR = s->stringBus + size_t(right) * s->block;
    u32 run = frames;
    if (used) {
        c.idleFrames = 0;
    } else if (!split) {
        if (c.idleFrames >= kIdleFrames) return;  // long silent: skipped until a voice plays here
        u32 remaining = kIdleFrames - c.idleFrames;
        run = frames < remaining ? frames : remaining;
        c.idleFrames += run;
    }
    if (!s->stringUsed[left]) std::memset(busL, 0, frames * sizeof(f32));
    if (hasRight && !s->stringUsed[right]) std::memset(busR, 0, frames * sizeof(f32));
    if (used || !split) {
        runChain(c.filters[0], c, busL, run, split);
        if (c.doubled || c.ownStereo) runChain(c.filters[1], c, busR, run, split);
    }
    // The noise bus bypasses the body and pickup filters.
    if (s->noiseUsed[left]) {
        const f32* n = s->noiseBus + size_t(left) * s->block;
        for (u32 i = 0; i < frames; ++i) busL[i] += n[i];
    }
    if (hasRight && s->noiseUsed[right]) {
        const f32* n = s->noiseBus + size_t(right) * s->block;
        for (u32 i = 0; i < frames; ++i) busR[i] += n[i];
    }
    if (split) {
        outs[ch] = busL;
        outs[ch + 16] = busR;
        return;
    }
    levelInto(s, ch, busL, hasRight ? busR : nullptr, out, frames);
}

void synthRenderSplit(void* object, f32* out, u32 frames, u16 mask, f32** outs) {
    Synth* s = self(object);
    if (!outs) mask = 0;  // nowhere to hand a split channel: render it whole
    u32 asked = frames;
    if (frames > s->block) frames = s->block;
    orderStrums(s);
    std::memset(s->stringUsed, 0, sizeof s->stringUsed);
    std::memset(s->noiseUsed, 0, sizeof s->noiseUsed);
    std::memset(out, 0, size_t(asked) * 2 * sizeof(f32));
    for (StringVoice& v : s->voices)
        if (v.active) renderVoice(s, v, frames, v.channel < kChannelCount && ((mask >> v.channel) & 1u));
    for (u32 ch = 0; ch < kChannelCount; ++ch) renderChannel(s, ch, (mask >> ch) & 1u, out, outs, frames);
}

void synthRender(void* object, f32* out, u32 frames) { synthRenderSplit(object, out, frames, 0, nullptr); }

void synthMixSplit(void* object, f32* out, u32 frames, u16 mask, u16 stereoMask) {
    Synth* s = self(object);
    if (frames > s->block) frames = s->block;
    for (u32 ch = 0; ch < kChannelCount; ++ch) {
        if (!((mask >> ch) & 1u)) continue;
        const f32* left = s->stringBus + size_t(ch) * s->block;
        const f32* right = (stereoMask >> ch) & 1u ? s->stringBus + size_t(ch + 16) * s->block : nullptr;
        levelInto(s, ch, left, right, out, frames);
    }
}

// ---------------------------------------------------------------------------
// Life cycle

u64 lineBytes() { return u64(kVoiceCount) * kLineSize * sizeof(f32); }
u64 busBytes(u32 block) { return u64(kBusCount) * block * sizeof(f32); }
u64 excitationBytes() { return u64(kLineSize) * sizeof(f32); }

void synthDestroy(void* object) {
    Synth* s = self(object);
    Allocator* alloc = s->alloc;
    freeBytes(alloc, s->lines, lineBytes());
    freeBytes(alloc, s->stringBus, busBytes(s->block));
    freeBytes(alloc, s->noiseBus, busBytes(s->block));
    freeBytes(alloc, s->excitation, excitationBytes());
    freeBytes(alloc, s->attackShape, excitationBytes());
    freeBytes(alloc, s, sizeof(Synth));
}

}  // namespace

Instrument* createGuitarSynth(Allocator* alloc, double rate, unsigned block) {
    alloc = orDefault(alloc);
    if (block == 0) block = 1;
    Synth* s = static_cast<Synth*>(allocBytes(alloc, sizeof(Synth), alignof(Synth)));
    if (!s) return nullptr;
    std::memset(s, 0, sizeof(Synth));
    s->alloc = alloc;
    s->rate = f32(rate);
    s->block = block;
    s->lines = static_cast<f32*>(allocBytes(alloc, lineBytes(), 16));
    s->stringBus = static_cast<f32*>(allocBytes(alloc, busBytes(block), 16));
    s->noiseBus = static_cast<f32*>(allocBytes(alloc, busBytes(block), 16));
    s->excitation = static_cast<f32*>(allocBytes(alloc, excitationBytes(), 16));
    s->attackShape = static_cast<f32*>(allocBytes(alloc, excitationBytes(), 16));
    if (!s->lines || !s->stringBus || !s->noiseBus || !s->excitation || !s->attackShape) {
        synthDestroy(s);
        return nullptr;
    }
    std::memset(s->lines, 0, lineBytes());
    std::memset(s->stringBus, 0, busBytes(block));
    std::memset(s->noiseBus, 0, busBytes(block));
    std::memset(s->excitation, 0, excitationBytes());
    std::memset(s->attackShape, 0, excitationBytes());
    for (u32 i = 0; i < kVoiceCount; ++i) s->voices[i].line = s->lines + size_t(i) * kLineSize;
    for (u32 j = 0; j < kChannelCount; ++j) initChannel(s, j);
    s->mixStep = f32(1 - plainExp(-1.0 / (0.005 * double(s->rate))));
    s->noiseHpCoef = f32(plainExp(-kTwoPi * 1500.0 / double(s->rate)));
    s->noiseLpStep = f32(1 - plainExp(-kTwoPi * 6000.0 / double(s->rate)));

    Instrument& t = s->table;
    t.object = s;
    t.setProgram = synthSetProgram;                // audio side, as every entry below but destroy
    t.start = synthStart;                          // no allocation, no locks
    t.stop = synthStop;
    t.allNotesOff = synthAllNotesOff;
    t.setChannelMix = synthSetChannelMix;
    t.render = synthRender;
    t.destroy = synthDestroy;                      // control side, after the engine let go
    t.control = synthControl;
    t.channelPeak = synthChannelPeak;
    t.renderSplit = synthRenderSplit;
    t.mixSplit = synthMixSplit;
    t.setChannelDoubled = synthSetChannelDoubled;
    t.setChannelWidth = synthSetChannelWidth;
    t.setChannelAttack = synthSetChannelAttack;
    t.setTaps = synthSetTaps;
    t.setChannelParam = synthSetChannelParam;
    t.setStringBend = synthSetStringBend;
    return &s->table;
}

bool guitarVoiceView(const Instrument* guitar, u32 index, GuitarVoiceView* out) {
    if (!guitar || index >= kVoiceCount || !out) return false;
    const Synth* s = static_cast<const Synth*>(guitar->object);
    const StringVoice& v = s->voices[index];
    *out = GuitarVoiceView{};
    out->active = v.active;
    out->released = v.released;
    out->sustained = v.sustained;
    out->course = v.course;
    out->fretNoise = v.fretNoise;
    out->strumPending = v.strumPending;
    out->upstroke = v.upstroke;
    out->take = v.take;
    out->channel = v.channel;
    out->key = v.keyByte;
    out->track = v.track;
    out->string = v.string;
    out->startDelayFrames = v.startDelay;
    out->takeDelayFrames = v.takeDelay;
    out->detuneCents = v.detune;
    out->allpass = v.allpass;
    out->decaySeconds = v.decay;
    out->brightness = v.brightness;
    out->delaySamples = v.delay;
    out->glideStartPitch = v.glideStart;
    out->glideSeconds = v.glideSeconds;
    out->outputGain = v.outputGain;
    out->level = v.level;
    out->strumSpacingFrames = v.strumSpacing;
    out->slideNoiseLevel = v.slideNoiseLevel;
    out->dampingTarget = v.dampingTarget;
    if (v.thumpResFrames > 0) {
        double r = std::sqrt(-double(v.thumpC2));
        double c = double(v.thumpC1) / (2 * r);
        c = c < -1 ? -1 : (c > 1 ? 1 : c);
        // acos(c) = atan2(sqrt(1 - c^2), c)
        out->thumpHz = float(plainAtan2(std::sqrt(1 - c * c), c) * double(s->rate) / kTwoPi);
    }
    out->fretNoiseHz = v.fretNoise ? v.fretHz : 0;
    return true;
}

}  // namespace vx
