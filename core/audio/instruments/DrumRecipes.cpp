// Contents: the sample helpers (`Hit`: envelopes, oscillator steps, the metal
// bank), the acoustic formulas, the machine formulas, then the recipe table
// (kDrumRecipes) with its corners and lengths.
//
// Every formula computes one sample in single precision from the voice's own
// state, so a voice gives the same bits whatever else sounds.
#include "core/audio/instruments/DrumRecipes.h"

#include <cmath>

#include "core/audio/dsp/Approx.h"

namespace vx {

const f32 kMetal[6] = {205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f};

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

float sinCycles(float phase) { return plainSine(kTwoPi * phase); }

// exp(x), skipping the library's slow underflow path: below −104 the single
// precision result is 0 anyway (half the smallest subnormal is e^−103.97), so
// the bits are the same.
float expOrZero(float x) { return x < -104.0f ? 0.0f : plainExp(x); }

// Wraps a phase back into [0, 1); a step of more than one cycle (an absurd
// tuning) still lands inside.
void wrap(f32& phase) {
    if (phase >= 1.0f) phase -= std::floor(phase);
}

// --- section: sample helpers ----------------------------------------------------------

// One sample of one voice: f the pitch, D the decay scale, e(τ) = exp(−t/τ).
struct Hit {
    DrumVoice& v;
    float t, n, inv, f, D;

    Hit(DrumVoice& voice, const DrumSample& in)
        : v(voice), t(in.t), n(in.n), inv(in.invRate), f(voice.pitch), D(voice.decayScale) {}

    float e(float tau) const { return expOrZero(-t / tau); }
    // exp(−(t − start)/τ) once t is past start, else 0.
    float after(float start, float tau) const { return t > start ? expOrZero(-(t - start) / tau) : 0.0f; }
    // 1 until `hold`, then exp(−(t − hold)/τ).
    float holdThenFall(float hold, float tau) const { return t < hold ? 1.0f : expOrZero(-(t - hold) / tau); }
    // Steps oscillator `slot` by `hz` and answers its sine.
    float osc(u32 slot, float hz) {
        f32& phase = v.phases[slot];
        phase += hz * inv;
        wrap(phase);
        return sinCycles(phase);
    }
    float hp(float x) { return v.highPass.run(x); }
    // The six squares of kMetal, each at kMetal[i]·k Hz, averaged.
    float metal(float k) {
        float sum = 0;
        for (u32 i = 0; i < 6; ++i) {
            f32& phase = v.phases[i];
            phase += kMetal[i] * k * inv;
            wrap(phase);
            sum += phase < 0.5f ? 1.0f : -1.0f;
        }
        return sum / 6.0f;
    }
};

// --- section: acoustic formulas --------------------------------------------------------

// A sine falling from 3.8 times the pitch, a differentiated-noise click, soft clipped.
float kick(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s = h.osc(0, (2.8f * h.e(0.025f) + 1.0f) * h.f);
    float click = h.e(0.0025f) * (h.n - v.state) * 0.5f;
    v.state = h.n;
    return 0.95f * plainTanh(1.5f * (click + s * h.e(0.3f * h.D)));
}

// Two body modes and high-passed wires (noise less its low-passed self).
float snareBody(Hit& h) {
    float s1 = h.osc(0, h.f);
    float s2 = h.osc(1, 1.75f * h.f);
    h.v.state += (h.n - h.v.state) * 0.15f;
    float wires = h.hp(h.n - h.v.state);
    return h.e(0.09f * h.D) * (0.5f * s1 + 0.3f * s2) * 0.6f + h.e(0.16f * h.D) * wires * 0.9f;
}

float snare(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return snareBody(h);
}

// The snare louder, with the rim's ring and a sharp noise crack.
float rimshot(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float y = snareBody(h);
    float ring = h.osc(2, 880.0f * h.f / 190.0f);
    return 1.25f * y + h.e(0.05f) * ring * 0.35f + h.e(0.002f) * h.n * 0.4f;
}

float crossStick(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s1 = h.osc(0, 1150.0f * h.f / 190.0f);
    float s2 = h.osc(1, 620.0f * h.f / 190.0f);
    return 0.3f * h.e(0.02f) * s2 + 0.7f * h.e(0.004f) * h.hp(h.n) + 0.5f * h.e(0.03f) * s1;
}

float tom(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float g = (0.6f * h.e(0.06f) + 1.0f) * h.f;
    float s1 = h.osc(0, g);
    float s2 = h.osc(1, 1.52f * g);
    return 0.8f * h.e(0.5f * h.D) * (s1 + 0.25f * s2) + 0.12f * h.e(0.01f) * h.n;
}

float hat(Hit& h, float decay, float gain) {
    float x = 0.7f * h.metal(1.7f * h.f) + 0.4f * h.n;
    return h.e(h.D * decay) * h.hp(x) * gain;
}

// The closed hat's decay opens up with the pedal openness captured at its start.
float closedHat(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat(h, 0.045f + 0.375f * v.openness * v.openness, 0.5f);
}

float openHat(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat(h, 0.42f, 0.5f);
}

float pedalHat(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat(h, 0.028f, 0.35f);
}

float rideBow(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float x = 0.6f * h.metal(h.f) + 0.3f * h.n;
    return 0.4f * (0.8f * h.e(1.6f * h.D) + 0.6f * h.e(0.012f)) * h.hp(x);
}

// Four inharmonic bell partials, each softer by its number.
float rideBell(DrumVoice& v, const DrumSample& in) {
    static const float kPartials[4] = {830.0f, 1235.0f, 1768.0f, 2520.0f};
    Hit h(v, in);
    float sum = 0;
    for (u32 k = 0; k < 4; ++k) sum += h.osc(k, kPartials[k] * h.f) / float(k + 1);
    return 0.45f * h.e(1.2f * h.D) * (0.45f * sum + 0.1f * h.hp(h.n));
}

float cymbal(Hit& h, float tau) {
    float x = 0.75f * h.n + 0.3f * h.metal(1.3f * h.f);
    return 0.45f * (0.8f * h.e(tau) + 0.5f * h.e(0.02f)) * h.hp(x);
}

float crash(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return cymbal(h, 1.4f * h.D);
}

// Never started (a choke only releases), kept so every recipe has a formula.
float choke(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return cymbal(h, 0.1f);
}

float handDrum(Hit& h, float tau, float noiseTau, float noiseGain) {
    float g = (0.15f * h.e(0.02f) + 1.0f) * h.f;
    float s1 = h.osc(0, g);
    float s2 = h.osc(1, 1.52f * g);
    return 0.7f * h.e(tau * h.D) * (s1 + 0.3f * s2) + h.e(noiseTau) * h.hp(h.n) * noiseGain;
}

float handOpen(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return handDrum(h, 0.28f, 0.004f, 0.2f);
}

float handMute(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return handDrum(h, 0.045f, 0.004f, 0.2f);
}

float handSlap(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return handDrum(h, 0.07f, 0.02f, 0.7f);
}

float cowbell(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float x = plainTanh(3.0f * h.osc(0, h.f)) + plainTanh(3.0f * h.osc(1, 1.48f * h.f));
    return 0.3f * (0.8f * h.e(0.22f * h.D) + 0.4f * h.e(0.01f)) * h.hp(x);
}

float woodblock(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s1 = h.osc(0, h.f);
    float s2 = h.osc(1, 2.7f * h.f);
    return 0.7f * h.e(0.035f * h.D) * (s1 + 0.25f * s2) + 0.3f * h.e(0.002f) * h.hp(h.n);
}

float shaker(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return 0.8f * h.e(0.06f * h.D) * (1.0f - h.e(0.006f)) * h.hp(h.n);
}

// Jingles: noise and a metal bank at a fixed spread, not tuned by the pitch.
float tambourine(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float noise = h.hp(h.n);
    return 0.6f * h.e(0.18f * h.D) * (0.7f * noise + 0.3f * h.metal(3.1f));
}

float triangleOf(Hit& h, float tau) {
    float s1 = h.osc(0, h.f);
    float s2 = h.osc(1, 2.76f * h.f);
    float s3 = h.osc(2, 5.4f * h.f);
    return 0.3f * h.e(tau) * (s1 + 0.5f * s2 + 0.3f * s3);
}

float triangle(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return triangleOf(h, 1.5f * h.D);
}

float triangleMute(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return triangleOf(h, 0.07f);
}

// A 6 Hz warble held for 0.22·D seconds, then a 40 ms fall.
float whistle(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s = h.osc(0, (1.0f + 0.02f * plainSine(kTwoPi * 6.0f * h.t)) * h.f);
    return 0.4f * s * (1.0f - h.e(0.01f)) * h.holdThenFall(0.22f * h.D, 0.04f);
}

// Noise gated at 38 Hz between full level and a quarter: the ridges.
float guiro(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float gate = plainSine(kTwoPi * 38.0f * h.t) > 0.0f ? 1.0f : 0.25f;
    return 0.6f * gate * h.hp(h.n) * h.holdThenFall(0.25f * h.D, 0.02f);
}

// A pitch rising over 0.12 s to 1.4 times the pitch.
float cuica(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float k = h.t < 0.12f ? 0.8f + 0.6f * h.t / 0.12f : 1.4f;
    float s = h.osc(0, k * h.f);
    return 0.5f * h.e(0.15f * h.D) * (1.0f - h.e(0.01f)) * s;
}

// Three hands 11 ms apart, the last with the room's tail.
float clap(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float noise = h.hp(h.n);
    return 0.45f * noise * (h.e(0.003f) + h.after(0.011f, 0.003f) + h.after(0.022f, 0.06f * h.D));
}

// Noise rattling at 28 Hz.
float vibraslap(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return 0.6f * h.e(0.4f * h.D) * (0.5f + 0.5f * plainSine(kTwoPi * 28.0f * h.t)) * h.hp(h.n);
}

// Six strikes 30 ms apart, each a little lower; not tuned by the pitch.
float bellTree(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float y = 0;
    for (u32 i = 0; i < 6; ++i) {
        float start = 0.03f * float(i);
        if (h.t < start) break;
        float s = h.osc(i, 3200.0f * (1.0f - 0.07f * float(i)));
        y += s * expOrZero(-(h.t - start) / (0.5f * h.D));
    }
    return 0.15f * y;
}

// --- section: machine formulas ---------------------------------------------------------

float kick808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s = h.osc(0, 0.95f * (h.e(0.006f) + 1.0f) * h.f);
    float click = 0.15f * h.e(0.001f) * (h.n - v.state);
    v.state = h.n;
    return 0.95f * plainTanh(1.9f * (click + s * h.e(0.22f * h.D)));
}

float kick909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s = h.osc(0, 1.05f * (3.0f * h.e(0.0045f) + 1.0f) * h.f);
    v.state += (h.n - v.state) * 0.2f;
    return 0.92f * plainTanh(1.6f * (0.9f * h.e(0.003f) * v.state + h.e(0.14f * h.D) * (s + 0.15f * s * s * s)));
}

float machineWires(Hit& h) {
    h.v.state += (h.n - h.v.state) * 0.15f;
    return h.hp(h.n - h.v.state);
}

float snare808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s1 = h.osc(0, 180.0f * h.f / 190.0f);
    float s2 = h.osc(1, 330.0f * h.f / 190.0f);
    float wires = machineWires(h);
    return 0.75f * (0.6f * s1 * h.e(0.11f * h.D) + 0.4f * s2 * h.e(0.07f * h.D)) + 0.5f * h.e(0.13f * h.D) * wires;
}

float snare909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float m = 1.0f + 0.3f * h.e(0.01f);
    float s1 = h.osc(0, 185.0f * m * h.f / 190.0f);
    float s2 = h.osc(1, 300.0f * m * h.f / 190.0f);
    float wires = machineWires(h);
    return 0.55f * (0.55f * s1 * h.e(0.08f * h.D) + 0.4f * s2 * h.e(0.05f * h.D)) + h.e(0.17f * h.D) * wires;
}

float rimOf(Hit& h, float high, float low, float tau) {
    float s1 = h.osc(0, high * h.f / 190.0f);
    float s2 = h.osc(1, low * h.f / 190.0f);
    return 0.5f * plainTanh(2.5f * (s1 + 0.8f * s2)) * h.e(tau) + 0.3f * h.e(0.0015f) * h.hp(h.n);
}

float rim808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return rimOf(h, 1700.0f, 470.0f, 0.009f);
}

float rim909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return rimOf(h, 1900.0f, 520.0f, 0.012f);
}

float tom808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s = h.osc(0, (0.15f * h.e(0.05f) + 1.0f) * h.f);
    return 0.85f * h.e(0.35f * h.D) * s + 0.05f * h.e(0.002f) * h.n;
}

float tom909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s = h.osc(0, (0.5f * h.e(0.03f) + 1.0f) * h.f);
    return 0.85f * h.e(0.3f * h.D) * s + 0.15f * h.e(0.02f) * h.n;
}

float hat808(Hit& h, float decay, float gain) {
    float x = h.metal(h.f);
    return h.e(h.D * decay) * h.hp(x) * gain;
}

float hat909(Hit& h, float decay, float gain) {
    float x = 0.5f * h.metal(2.2f * h.f) + 0.6f * h.n;
    return h.e(h.D * decay) * h.hp(x) * gain;
}

float closedHat808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat808(h, 0.035f + 0.3f * v.openness * v.openness, 0.55f);
}

float openHat808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat808(h, 0.3f, 0.55f);
}

float pedalHat808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat808(h, 0.02f, 0.35f);
}

float closedHat909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat909(h, 0.05f + 0.3f * v.openness * v.openness, 0.55f);
}

float openHat909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat909(h, 0.45f, 0.55f);
}

float pedalHat909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hat909(h, 0.03f, 0.35f);
}

float hand808(Hit& h, float tau) {
    float s = h.osc(0, (0.08f * h.e(0.02f) + 1.0f) * h.f);
    return 0.75f * h.e(tau * h.D) * s;
}

float handOpen808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hand808(h, 0.18f);
}

float handShort808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return hand808(h, 0.06f);
}

// Two squares at 540 and 800 Hz for the middle cowbell, band-limited by the
// high-pass and a one-pole low-pass. The phases run on unwrapped; only their
// fractional parts matter.
float cowbell808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    v.phases[0] += 540.0f * h.f / 560.0f * h.inv;
    v.phases[1] += 800.0f * h.f / 560.0f * h.inv;
    float x = 0;
    for (u32 i = 0; i < 2; ++i) x += v.phases[i] - std::floor(v.phases[i]) < 0.5f ? 1.0f : -1.0f;
    v.state += (h.hp(x) - v.state) * 0.25f;
    return 0.5f * (0.6f * h.e(0.004f) + 0.45f * h.e(0.22f * h.D)) * v.state;
}

float woodblock808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    float s = h.osc(0, 2500.0f * h.f / 1150.0f);
    return 0.6f * h.e(0.025f * h.D) * s;
}

float shaker808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return 0.7f * h.e(0.03f * h.D) * h.hp(h.n);
}

// Three bursts 9.5 ms apart, then the tail, over low-passed high-passed noise.
float machineClap(Hit& h, float smoothing, float tailTau) {
    h.v.state += (h.hp(h.n) - h.v.state) * smoothing;
    float bursts = h.e(0.0025f);
    for (u32 k = 1; k <= 2; ++k) bursts += h.after(0.0095f * float(k), 0.0025f);
    bursts += 0.9f * h.after(0.0285f, tailTau * h.D);
    return 0.75f * h.v.state * bursts;
}

float clap808(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return machineClap(h, 0.33f, 0.11f);
}

float clap909(DrumVoice& v, const DrumSample& in) {
    Hit h(v, in);
    return machineClap(h, 0.45f, 0.13f);
}

}  // namespace

// --- section: the recipe table ----------------------------------------------------------

// Fields: name, high-pass corner (Hz), acoustic length (s), machine lengths by
// mode {-, "808 Kit", "909 Kit"} (0: none), formulas by mode {acoustic, 808, 909}.
const DrumRecipe kDrumRecipes[kDrumRecipeCount] = {
    {"kick", 1800, 2.76f, {0, 2.024f, 1.288f}, {kick, kick808, kick909}},                              // 0
    {"snare", 1800, 1.472f, {0, 1.196f, 1.564f}, {snare, snare808, snare909}},                         // 1
    {"cross-stick", 1500, 0.3f, {0, 0.15f, 0.15f}, {crossStick, rim808, rim909}},                      // 2
    {"rimshot", 1800, 1.472f, {0, 0.15f, 0.15f}, {rimshot, rim808, rim909}},                           // 3
    {"tom", 1800, 4.6f, {0, 3.22f, 2.76f}, {tom, tom808, tom909}},                                     // 4
    {"closed hat", 7000, 0.414f, {0, 0.322f, 0.46f}, {closedHat, closedHat808, closedHat909}},         // 5
    {"open hat", 7000, 3.864f, {0, 2.76f, 4.14f}, {openHat, openHat808, openHat909}},                  // 6
    {"pedal hat", 5000, 0.3f, {0, 0.3f, 0.3f}, {pedalHat, pedalHat808, pedalHat909}},                  // 7
    {"ride bow", 4500, 14.72f, {0, 0, 0}, {rideBow, nullptr, nullptr}},                                // 8
    {"ride bell", 3000, 11.04f, {0, 0, 0}, {rideBell, nullptr, nullptr}},                              // 9
    {"crash", 3200, 12.88f, {0, 0, 0}, {crash, nullptr, nullptr}},                                     // 10
    {"choke", 3200, 1.0f, {0, 0, 0}, {choke, nullptr, nullptr}},                                       // 11
    {"hand drum open", 1800, 2.576f, {0, 1.656f, 0}, {handOpen, handOpen808, nullptr}},                // 12
    {"hand drum mute", 1800, 0.5f, {0, 0.6f, 0}, {handMute, handShort808, nullptr}},                   // 13
    {"hand drum slap", 2000, 0.8f, {0, 0.6f, 0}, {handSlap, handShort808, nullptr}},                   // 14
    {"cowbell", 300, 2.024f, {0, 2.024f, 0}, {cowbell, cowbell808, nullptr}},                          // 15
    {"woodblock", 3000, 0.4f, {0, 0.3f, 0}, {woodblock, woodblock808, nullptr}},                       // 16
    {"shaker", 5000, 0.6f, {0, 0.3f, 0}, {shaker, shaker808, nullptr}},                                // 17
    {"tambourine", 6000, 1.656f, {0, 0, 0}, {tambourine, nullptr, nullptr}},                           // 18
    {"triangle", 1800, 13.8f, {0, 0, 0}, {triangle, nullptr, nullptr}},                                // 19
    {"triangle mute", 1800, 0.7f, {0, 0, 0}, {triangleMute, nullptr, nullptr}},                        // 20
    {"whistle", 1800, 0.6f, {0, 0, 0}, {whistle, nullptr, nullptr}},                                   // 21
    {"guiro", 2500, 0.5f, {0, 0, 0}, {guiro, nullptr, nullptr}},                                       // 22
    {"cuica", 1800, 1.4f, {0, 0, 0}, {cuica, nullptr, nullptr}},                                       // 23
    {"clap", 900, 0.7f, {0, 1.052f, 1.236f}, {clap, clap808, clap909}},                                // 24
    {"vibraslap", 2500, 3.7f, {0, 0, 0}, {vibraslap, nullptr, nullptr}},                               // 25
    {"bell tree", 1800, 5.0f, {0, 0, 0}, {bellTree, nullptr, nullptr}},                                // 26
};

}  // namespace vx
