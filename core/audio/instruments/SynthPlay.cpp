// How the synthesizer turns note starts and stops into voices: polyphonic
// play with stealing, mono and legato play with glide and a return to the
// last held key, the chip's fast arpeggio over held keys, the sustain pedal,
// and the tempo-synchronised arpeggiator. Audio thread only; nothing here
// allocates.
#include <cmath>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Blocks.h"
#include "core/audio/instruments/SynthState.h"

namespace vx::synth {
namespace {

// ---------------------------------------------------------------------------
// Arpeggio orders: whether the held keys are sorted first, and the step
// index in 0..Q-1 for step n over Q = keys x octaves.

u32 stepUp(Synth*, u32 n, u32 q) { return n % q; }
// Runs q-1 down to 0 and wraps: with q = 3 the steps are 2, 1, 0, 2.
u32 stepDown(Synth*, u32 n, u32 q) { return q - (n % q + 1); }
u32 stepUpDown(Synth*, u32 n, u32 q) {
    // One round trip leaves out the repeat of both end notes: q = 4 gives a period of 6 and the
    // steps 0 1 2 3 2 1. A single note would give a period of 0, so q = 1 is set apart to keep the
    // modulo valid.
    u32 x = q == 1 ? 1 : 2 * q - 2;
    u32 m = n % x;
    return m < q ? m : x - m;
}
// The final modulo holds the index below q even if the scaled draw comes to q itself.
u32 stepRandom(Synth* s, u32, u32 q) { return u32(f32(q) * drawUnit(&s->random)) % q; }

struct ArpOrderRow {
    bool sorted;
    // Null in the Off row; runArp skips channels that are off, so startArpStep never calls it.
    u32 (*index)(Synth* s, u32 n, u32 q);
};
const ArpOrderRow kArpOrders[6] = {
    {true, nullptr},    // Off
    {true, stepUp},     // Up
    {true, stepDown},   // Down
    {true, stepUpDown}, // Up & Down
    {true, stepRandom}, // Random
    {false, stepUp},    // As Played
};

// ---------------------------------------------------------------------------
// Held keys

// A note's own gains: its track's fader with the channel's own pan law
// (`synthSetChannelMix`) when it carries one, else unity.
NoteMixGains mixGainsOf(const NoteStart& note) {
    if (!note.ownMix) return {1.0f, 1.0f};
    f32 gain = noteMixGain(note);
    // A NaN pan fails the self-comparison and counts as centre. The law only attenuates: pan 0.5
    // halves the first gain and leaves the second whole, and centre leaves both whole.
    f32 pan = note.mixPan == note.mixPan ? std::fmin(std::fmax(note.mixPan, -1.0f), 1.0f) : 0.0f;
    return {gain * (pan > 0.0f ? 1.0f - pan : 1.0f), gain * (pan < 0.0f ? 1.0f + pan : 1.0f)};
}

// Keys stay in the order they were pressed. A key already held keeps its place, velocity and
// gains, and a key beyond kHeldKeys is dropped.
void holdKey(Channel& ch, u8 key, u8 velocity, NoteMixGains mix) {
    if (ch.heldCount >= kHeldKeys) return;
    for (u32 i = 0; i < ch.heldCount; ++i)
        if (ch.heldKeys[i] == key) return;
    ch.heldKeys[ch.heldCount] = key;
    ch.heldVelocities[ch.heldCount] = velocity;
    ch.heldMix[ch.heldCount] = mix;
    ++ch.heldCount;
}

void unhold(Channel& ch, u8 key) {
    for (u32 i = 0; i < ch.heldCount; ++i) {
        if (ch.heldKeys[i] != key) continue;
        // Closes the gap in all three parallel arrays without reordering, since the As Played
        // arpeggio and the return to the last held key both depend on press order.
        for (u32 j = i + 1; j < ch.heldCount; ++j) {
            ch.heldKeys[j - 1] = ch.heldKeys[j];
            ch.heldVelocities[j - 1] = ch.heldVelocities[j];
            ch.heldMix[j - 1] = ch.heldMix[j];
        }
        --ch.heldCount;
        return;
    }
}

// ---------------------------------------------------------------------------
// Voices

// The first free voice among the allowed ones; when all are busy the oldest
// released one, else the oldest held one.
u32 freeVoice(Synth* s) {
    // Needs a voiceLimit of at least 1, so that one of the two candidates is set once every voice
    // is busy. The lowest serial marks the oldest start.
    i32 released = -1, held = -1;
    for (u32 i = 0; i < s->voiceLimit; ++i) {
        const Voice& v = s->voices[i];
        if (!v.active) return i;
        i32& best = v.released ? released : held;
        if (best < 0 || v.serial < s->voices[best].serial) best = i32(i);
    }
    return u32(released >= 0 ? released : held);
}

void startBell(Synth* s, Voice& v, const Channel& ch) {
    const f32* p = ch.params;
    double rate = s->rate;
    f32 kindValue = p[kBellKind];
    // Rounds to the nearest kind. The range is tested before the cast because converting a NaN or
    // out-of-range float to an integer is undefined; such values fall back to kind 0.
    u32 kind = kindValue + 0.5f >= 0.0f && kindValue + 0.5f < 4.0f ? u32(kindValue + 0.5f) : 0;
    const Bell& bell = kBells[kind];
    double f = 440.0 * plainExp2((double(v.key) - 69.0) / 12.0);
    double hardness = double(p[kBellHardness]) / 100.0;
    // Notes below the bell's reference pitch ring longer and higher ones shorter: an octave above
    // gives 0.5^0.7, about 0.62 of the time. The clamp keeps the factor within 0.25 to 3.
    double w = plainPow(double(bell.referenceHz) / f, 0.7);
    w = w < 0.25 ? 0.25 : w > 3.0 ? 3.0 : w;
    double mallet = 0.35 * double(v.velocity) + 0.45 * hardness + 0.25;
    double ring = std::fmax(0.05, double(p[kBellRing]) / 100.0);
    double energy = 0;
    double amps[kPartials] = {};
    for (u32 k = 0; k < kPartials; ++k) {
        v.partialPhase[k] = 0;
        v.partialInc[k] = 0;
        v.partialAmp[k] = 0;
        v.partialDecay[k] = 0;
        // Unused partials have just been zeroed, so nothing stays from an earlier strike on this
        // voice.
        if (k >= bell.count) continue;
        const Partial& partial = bell.partials[k];
        double ratio = partial.ratio;
        double a = partial.amplitude;
        bool above = ratio > double(bell.threshold);
        // A softer mallet dulls the high partials, more so the further they lie above the
        // threshold. With mallet 0.65, a partial one octave above keeps 0.65^1.5, about 0.52; from
        // 1.0 upwards nothing is taken off.
        if (above && mallet < 1.0) a *= plainPow(mallet, 1.5 * plainLog2(ratio / double(bell.threshold)));
        if (f * ratio >= 0.45 * rate) a = 0;  // would fold back past Nyquist
        double seconds = double(partial.decaySeconds) * ring * w;
        if (above) seconds *= 1.0 - 0.25 * hardness;
        // Per-frame factor that reaches e^-6.9, about a thousandth (-60 dB), after `seconds`.
        v.partialDecay[k] = f32(plainExp(-6.9 / (seconds * rate)));
        amps[k] = a;
        energy += a * a;
    }
    // Scales the partials so that their summed squares equal the gain squared, however many were
    // dulled or dropped. The floor avoids a division by zero when all of them are silent.
    double scale = double(bell.gain) / std::sqrt(std::fmax(energy, 1e-6));
    for (u32 k = 0; k < bell.count; ++k) v.partialAmp[k] = f32(amps[k] * scale);
    u32 frames = u32(double(bell.noiseMs) * 0.001 * rate);
    v.strikeFrames = frames;
    v.strikeAmp = f32((0.7 * hardness + 0.3) * double(bell.noiseAmplitude) * double(v.velocity) * double(v.velocity));
    // Falls to e^-5, under one percent, across the strike's length; a strike of no frames must not
    // divide by zero.
    v.strikeDecay = f32(frames ? plainExp(-5.0 / double(frames)) : plainExp(-5.0));
    v.strikeHighPass = f32(onePoleOfHz(double(bell.noiseHz), rate));
    v.strikeX = 0;
    v.strikeY = 0;
    v.bellKind = u8(kind);
    v.partialCount = bell.count;
}

// (Re)starts voice `v` on a key. A voice that keeps sounding without
// retrigger (a legato move) keeps its envelopes, oscillator and LFO phases
// and only glides to the new key.
void startVoice(Synth* s, Voice& v, u8 channel, u8 key, u8 velocity, NoteMixGains mix, const NoteStart* note,
                bool retrigger) {
    Channel& ch = s->channels[channel];
    const Shape& sh = ch.shape;
    bool wasActive = v.active;
    bool legato = wasActive && !retrigger;
    // Must be read before `pitch` is overwritten below, as a legato move glides from here.
    f32 previousKey = v.pitch;

    v.active = 1;
    v.channel = channel;
    v.key = key;
    v.released = 0;
    v.sustained = 0;
    // A legato move takes a new serial too, so freeVoice then treats the voice as the newest.
    v.serial = s->nextSerial++;
    v.velocity = f32(velocity) / 127.0f;
    v.mix = mix;
    v.age = 0;

    f32 glideSeconds = ch.params[kGlide] / 1000.0f;
    v.glideTime = glideSeconds > 0.0f ? glideSeconds : 0.0f;
    // Uses the channel's previous key, so it must come before lastKey is updated. A lastKey of 0
    // means there is nothing to glide from.
    v.glideStart = glideSeconds > 0.0f && ch.lastKey > 0.0f ? ch.lastKey : f32(key);
    if (legato) v.glideStart = previousKey;
    v.glideAge = 0;
    v.pitch = f32(key);
    ch.lastKey = f32(key);

    // Cleared even without a note, so arpeggio steps and returns to a held key don't inherit the
    // bends and levels of the voice's last note.
    v.bendCount = 0;
    v.levelCount = 0;
    if (note) {
        v.bendCount = note->bendCount < kBendPoints ? note->bendCount : u8(kBendPoints);
        for (u32 i = 0; i < v.bendCount; ++i) v.bends[i] = note->bends[i];
        v.levelCount = note->levelCount < kLevelPoints ? note->levelCount : u8(kLevelPoints);
        for (u32 i = 0; i < v.levelCount; ++i) v.levels[i] = note->levels[i];
    }

    if (!legato) {
        for (Envelope& e : v.env) e.stage = kStageAttack;
        // A voice that was still sounding restarts its attack from its present envelope levels and
        // keeps its filter state; only a silent one starts from zero.
        if (!wasActive) {
            for (Envelope& e : v.env) e.level = 0;
            for (auto& stage : v.filter) stage[0] = stage[1] = 0;
            v.noiseLow = 0;
            v.noiseRegister = 1;
            v.noiseClock = 0;
            v.chipVolume = 0;
            v.chipClock = 0;
        }
    }

    // Runs for legato moves as well, so a bell is struck again on each key. Other engines clear
    // the partials a bell may have left in this voice.
    if (sh.engine == kEngineBell) {
        startBell(s, v, ch);
    } else {
        v.partialCount = 0;
        v.strikeFrames = 0;
        for (f32& a : v.partialAmp) a = 0;
    }

    if (!legato) {
        bool random = kEngines[sh.engine].randomPhases;
        for (u32 j = 0; j < kUnison; ++j) {
            v.phase1[j] = random ? drawUnit(&s->random) : 0.0f;
            v.phase2[j] = random ? drawUnit(&s->random) : 0.0f;
        }
        v.subPhase = 0;
        v.lfoPhase[0] = 0;
        v.lfoPhase[1] = 0;
        v.lfoHeld[0] = drawSigned(&s->random);
        v.lfoHeld[1] = drawSigned(&s->random);
        // Mixes the key into the shared random state; the added 1 lets key 0 contribute as well.
        v.random = (u32(key) + 1u) * 0x9E3779B9u ^ s->random;
    }

    v.gateCountdown = 0;
    v.controlCountdown = 0;
    // startArpStep sets this flag and the gate countdown again after the call, so the order there
    // matters.
    v.arpVoice = 0;
}

// Releases a voice, or marks it sustained while the pedal is down.
void letGo(const Channel& ch, Voice& v) {
    // A sustained voice is not marked released, so freeVoice still ranks it with the held ones
    // when stealing.
    if (ch.pedal) {
        v.sustained = 1;
    } else {
        releaseVoice(v);
    }
}

// When true, even a channel set to poly takes the single-voice path with a held-key list.
bool playsChipArp(const Shape& sh) { return sh.engine == kEngineChip && sh.chipArp; }

void startArpStep(Synth* s, u8 channel, Channel& ch) {
    const Shape& sh = ch.shape;
    // A tempo of 1 or less counts as half a second per beat, the same as 120 beats per minute.
    double beatFrames = (s->tempo > 1.0 ? 60.0 / s->tempo : 0.5) * double(s->rate);
    // At absurd tempos a step still lasts a frame, so a chunk always moves on.
    f32 stepFrames = f32(std::fmax(beatFrames * kBeats[sh.arpRate], 1.0));
    // Added rather than assigned, so the fraction by which the last step overran carries over and
    // the rhythm does not drift: -0.25 plus 6000.5 leaves 6000.25.
    ch.arpFrames += stepFrames;
    u32 n = ch.arpStep++;
    u32 count = ch.heldCount;
    u8 keys[kHeldKeys];
    // Sorts a copy, as the channel's own list must keep its press order.
    for (u32 i = 0; i < count; ++i) keys[i] = ch.heldKeys[i];
    const ArpOrderRow& order = kArpOrders[sh.arp];
    if (order.sorted) {
        for (u32 i = 1; i < count; ++i) {
            u8 k = keys[i];
            u32 j = i;
            for (; j > 0 && keys[j - 1] > k; --j) keys[j] = keys[j - 1];
            keys[j] = k;
        }
    }
    u32 q = count * (u32(sh.arpOctaves) + 1);
    u32 i = order.index(s, n, q);
    // The index runs through all keys, then again an octave higher. Keys 60, 64, 67 over two
    // octaves give q = 6, and index 4 is 64 + 12 = 76.
    u32 note = u32(keys[i % count]) + 12 * (i / count);
    if (note > 127) note = 127;
    u8 velocity = ch.heldVelocities[n % count];
    Voice& v = s->voices[freeVoice(s)];
    startVoice(s, v, channel, u8(note), velocity, ch.heldMix[n % count], nullptr, true);
    v.arpVoice = 1;
    // Gate is a percentage of the step: 50 of 6000 frames gives 3000, stored as 3001. The upper
    // clamp leaves room for that added 1 in a u32, and the 1 keeps a zero gate from storing 0.
    double gate = std::fmin(std::fmax(double(ch.params[kArpGate]) * double(stepFrames) / 100.0, 0.0), 4294967294.0);
    v.gateCountdown = u32(gate) + 1;
}

// The held-key test also protects startArpStep, which divides by the key count.
bool arpeggiating(const Channel& ch) { return ch.shape.arp != kArpOff && ch.heldCount > 0; }

}  // namespace

void synthStart(void* self, const NoteStart& note) {
    Synth* s = static_cast<Synth*>(self);
    if (note.channel >= kChannelCount || noteSilenced(note)) return;
    Channel& ch = s->channels[note.channel];
    const Shape& sh = ch.shape;
    const NoteMixGains mix = mixGainsOf(note);
    if (sh.arp != kArpOff) {
        bool wasEmpty = ch.heldCount == 0;
        holdKey(ch, note.key, note.velocity, mix);
        // The first key restarts the pattern, and zero frames left makes runArp play its first
        // step at once. Later keys join the running pattern.
        if (wasEmpty) {
            ch.arpStep = 0;
            ch.arpFrames = 0;
        }
        return;
    }
    if (sh.play == kPlayPoly && !playsChipArp(sh)) {
        startVoice(s, s->voices[freeVoice(s)], note.channel, note.key, note.velocity, mix, &note, true);
        return;
    }
    holdKey(ch, note.key, note.velocity, mix);
    i32 mono = ch.monoVoice;
    // The remembered voice may since have been stolen by another channel, so its owner is checked
    // before it is reused.
    if (mono >= 0 && s->voices[mono].active && s->voices[mono].channel == note.channel) {
        Voice& v = s->voices[mono];
        startVoice(s, v, note.channel, note.key, note.velocity, mix, &note, v.released || sh.play == kPlayMono);
    } else {
        mono = i32(freeVoice(s));
        startVoice(s, s->voices[mono], note.channel, note.key, note.velocity, mix, &note, true);
    }
    ch.monoVoice = mono;
}

void synthStop(void* self, u8 channel, u8 key, u8, u8) {
    Synth* s = static_cast<Synth*>(self);
    if (channel >= kChannelCount) return;
    Channel& ch = s->channels[channel];
    const Shape& sh = ch.shape;
    if (sh.arp != kArpOff) {
        unhold(ch, key);
        return;
    }
    if (sh.play == kPlayPoly && !playsChipArp(sh)) {
        // Covers all voices, not just those under voiceLimit. Arpeggio voices are passed over;
        // they carry their own gate countdown.
        for (Voice& v : s->voices) {
            if (v.active && !v.released && !v.arpVoice && v.channel == channel && v.key == key) letGo(ch, v);
        }
        return;
    }
    unhold(ch, key);
    i32 mono = ch.monoVoice;
    if (mono < 0) return;
    Voice& v = s->voices[mono];
    if (!v.active || v.channel != channel) return;
    if (ch.heldCount == 0) {
        if (!v.released) letGo(ch, v);
    } else if (v.key == key) {
        u32 last = ch.heldCount - 1u;
        startVoice(s, v, channel, ch.heldKeys[last], ch.heldVelocities[last], ch.heldMix[last], nullptr, false);
    }
}

// Starts the steps that are due, then returns how many frames may pass before the next one, at
// most `remaining`. passArpTime must then be told the frames rendered, or the steps never come
// due.
u32 runArp(Synth* s, u32 remaining) {
    f32 nearest = f32(remaining);
    for (u32 c = 0; c < kChannelCount; ++c) {
        Channel& ch = s->channels[c];
        if (!arpeggiating(ch)) continue;
        while (ch.arpFrames <= 0.0f) startArpStep(s, u8(c), ch);
        // Rounded up so a step never starts early; 0.25 frames left gives 1, and the -0.75 that
        // results is carried into the next step.
        nearest = std::fmin(nearest, std::ceil(ch.arpFrames));
    }
    return u32(nearest);
}

void passArpTime(Synth* s, u32 frames) {
    for (Channel& ch : s->channels)
        if (arpeggiating(ch)) ch.arpFrames -= f32(frames);
}

}  // namespace vx::synth
