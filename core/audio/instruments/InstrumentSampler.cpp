// Contents: the object (`InstrumentSampler`) and its channel record, channel
// settings (mix, controllers, parameters, peaks, taps), note starts
// (`samplerStart`, string choice, `startZones`, `startZone`), stops and
// releases (`releaseVoice`), rendering (envelope, pitch, per-mic reads, the
// voice filter, `levelInto`), destroy, then creation.
#include "core/audio/instruments/InstrumentSampler.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/instruments/GuitarSynth.h"
#include "core/audio/instruments/SampleRead.h"
#include "core/base/Assert.h"

namespace vx {
namespace {

constexpr u32 kMelodicVoices = 128;
constexpr u32 kMelodicChannels = 16;
// Voices render in pieces of at most this many frames. The note's level curve is read once per
// piece, and pitch moves in a straight line across it, so a larger value makes both coarser. The
// scratch arrays in InstrumentSampler are sized by it.
constexpr u32 kRenderChunk = 256;
constexpr u32 kDefaultBlock = 512;
constexpr u32 kDefaultMelodicSeed = 1013904242;
constexpr u8 kNoString = 255;
constexpr f64 kPi = 3.14159265358979323846;
constexpr f32 kCenterGain = 0.70710677f;   // 1/√2: a centred mono pan keeps unity
// Used as a time constant, not a full length: falling to kSilent takes ln(10000), about 9.2 times
// this, so a cut voice stays active for roughly 0.28 s.
constexpr f32 kCutSeconds = 0.03f;         // a retriggered or dead-noted voice fades this fast
constexpr f32 kPanicSeconds = 0.01f;       // all notes off
constexpr f32 kLevelGlide = 0.005f;        // channel gain and level glide
constexpr f32 kSilent = 0.0001f;           // a voice below this has ended
constexpr f32 kStillAudible = 0.01f;       // a legato target must still sound this loud
constexpr u32 kLegatoReach = 7;            // semitones a legato note may re-pitch
constexpr f32 kVibratoCents = 22.0f;
constexpr f32 kVibratoDelay = 0.08f;       // seconds before the vibrato sets in
constexpr f32 kVibratoRadians = 33.300884f;  // 5.3 Hz
constexpr f32 kHarmonicRampSeconds = 0.004f;
constexpr f32 kDecayToSilence = 6.9f;      // ln(1000): a time constant reaching −60 dB
constexpr f32 kStringReach = 2.5f;         // semitones an open string may differ from a zone's
constexpr u32 kStringMiss = 2;             // score added for a zone of another string
constexpr u32 kZoneReach = 12;             // semitones a string zone may be stretched
constexpr f32 kDenormalFloor = 1e-20f;

// The mix gains and the level come in pairs, a target set by the channel settings and a current
// value that levelInto moves towards it. Writing the current value directly would click while the
// channel sounds.
struct ChannelState {
    f32 targetLeft, targetRight;
    f32 gainLeft, gainRight;
    f32 volume, expression;
    f32 levelTarget, level;
    f32 bend;  // cents
    u8 sustain;
    f32 peakLeft, peakRight;
    f32 sampleAttack;   // seconds
    f32 releaseScale;
    f32 velocitySense;
    f32 tone;  // low-pass Hz, 0 off
};

// A note's own gain and balance on its channel's two sides: its track's
// fader when the track shares the channel (with the channel's own pan law,
// `melodicSetChannelMix`), else unity.
struct OwnMix {
    f32 gain, left, right;
};

// Balance law: a pan of 0.5 gives left 0.5 and right 1, so the far side is lowered and the near
// side is never raised.
OwnMix ownMixOf(const NoteStart& n) {
    if (!n.ownMix) return {1.0f, 1.0f, 1.0f};
    // The self-comparison is false for NaN, which becomes centre; other values are clamped to
    // -1..1 so neither side can go negative.
    f32 pan = n.mixPan == n.mixPan ? std::fmin(std::fmax(n.mixPan, -1.0f), 1.0f) : 0.0f;
    return {noteMixGain(n), pan > 0 ? 1 - pan : 1.0f, pan < 0 ? 1 + pan : 1.0f};
}

// One sounding zone of a note. A note may own several of these, when zones are stacked, and its
// release samples take voices of their own. startZone zeroes the whole record, so a field whose
// neutral value is not zero has to be set there.
struct MelodicVoice {
    // `held` means the key is up but the sustain pedal keeps the voice going, `released` that its
    // release has begun, `fading` that a cut is running on top of the envelope. `releaseVoice`
    // marks a release sample, which stops and retriggers leave alone.
    u8 active, channel, key, velocity, stage, released, held, fading, releaseVoice;
    u8 bendCount, levelCount, string, palmMute, harmonic;
    u32 zone, variant;
    const SampleKit* kit;
    // Source frame of each mic, fractional. Mics advance separately because their regions may
    // differ in rate and length.
    f64 positions[kKitMics];
    u32 streams[kKitMics];
    f32 pitchOffset, gain, envelope, fade, fadeTime, stageTime, noteTime, vibrato;
    f32 palmGain, palmDecay, harmonicRamp, filter;
    OwnMix own;  // its release samples keep it too
    f32 filterState[4];
    // Start order taken from `serial`: a lower number is an older voice. takeVoice steals by it
    // and repitch finds the newest by it.
    u32 age;
    CurvePair bends[16];
    CurvePair levels[10];
};

// Stages run in this order, but startZone may enter later than kAttack, and repitch takes a voice
// from kRelease back to kSustain.
enum Stage : u8 { kAttack = 0, kHold = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

// The table handed to the caller lives inside this object, and its `object` points back here, so
// the two share one allocation and one lifetime.
struct InstrumentSampler {
    Instrument table;
    Allocator* alloc;
    f32 rate;
    u32 block;
    // Null for a channel without a playable kit; melodicStart drops notes there, so no voice
    // exists on such a channel.
    const SampleKit* kits[kMelodicChannels];
    SharedKit* shared[kMelodicChannels];
    // One counter per layer of the channel's kit, lent to chooseVariant. It is indexed by the
    // kit's global layer index, not by the index within a zone.
    u32* layerTurns[kMelodicChannels];
    u32 layerTurnCount[kMelodicChannels];
    MelodicVoice voices[kMelodicVoices];
    ChannelState channels[kMelodicChannels];
    u32 seed;
    u32 serial;
    u16 tapMask;
    // Set once a channel's buffers hold this block's audio; cleared at the start of each render.
    u8 touched[kMelodicChannels];
    f32* const* taps;
    f32* buffers;  // 16 × 2 × block: channel c left at 2c·block, right at (2c + 1)·block
    // Gain per frame of the voice being rendered, filled by voiceGains and then read by each of
    // its mics.
    f32 frameGain[kRenderChunk];
    f32 tempLeft[kRenderChunk], tempRight[kRenderChunk];
    // Companion synth for what fretted kits don't have samples for: fret noise, and dead notes
    // when the kit has no dead zone. Null unless some channel has a fretted kit.
    Instrument* guitar;
    u16 frettedMask;
    u8 haveArticulations[kMelodicChannels];
    f32* companionScratch;  // 2 × block
    f32* companionOut[32];
};

InstrumentSampler* melodicOf(void* object) { return static_cast<InstrumentSampler*>(object); }

// The widening to u64 happens before the multiplication by the block size, so a large block cannot
// overflow 32 bits.
f32* leftBuffer(InstrumentSampler* s, u32 c) { return s->buffers + u64(2 * c) * s->block; }
f32* rightBuffer(InstrumentSampler* s, u32 c) { return s->buffers + u64(2 * c + 1) * s->block; }

bool hasString(const NoteStart& n) { return n.string != kNoString; }
// Drops the high bit that marks a fret noise, so 130 and 2 name the same string. 255 has to be
// tested first, or it would become string 127.
u8 stringOf(const NoteStart& n) { return n.string == kNoString ? kNoString : u8(n.string & 0x7F); }

// Coefficient of a one-pole low-pass, between 0 and 1, larger being brighter. 1000 Hz at 48000
// gives 1 - exp(-0.131), about 0.123.
f32 lowPassCoefficient(f32 cutoff, f32 rate) { return 1.0f - f32(plainExp(-2.0 * kPi * f64(cutoff) / f64(rate))); }

void startFade(MelodicVoice* v, f32 seconds) {
    // A running fade is never slowed down: a panic (0.01) speeds up a cut (0.03), while a cut
    // arriving during a panic changes nothing.
    if (v->fading && v->fadeTime <= seconds) return;
    v->fading = 1;
    v->fadeTime = seconds;
}

// The streams are closed through the kit's streamer, so the kit has to be alive still;
// melodicDestroy ends voices before it lets go of kits.
void endVoice(MelodicVoice* v) {
    if (v->kit) closeVoiceStreams(v->kit->streamer, v->streams);
    v->active = 0;
}

// --- section: channel settings ---------------------------------------------------------------

void melodicSetProgram(void*, u8, u8) {}
void melodicSetElementMix(void*, u8, u8, const DrumMix&) {}

void melodicSetChannelMix(void* object, u8 channel, f32 gain, f32 pan) {
    InstrumentSampler* s = melodicOf(object);
    if (channel >= kMelodicChannels) return;
    ChannelState& c = s->channels[channel];
    c.targetLeft = gain * (pan > 0 ? 1 - pan : 1.0f);
    c.targetRight = gain * (pan < 0 ? 1 + pan : 1.0f);
    // While a voice of the channel is active the gains glide to the new targets in levelInto. With
    // none, they jump, so that the next note starts at its proper mix instead of sliding in from
    // the old one.
    for (const MelodicVoice& v : s->voices)
        if (v.active && v.channel == channel) return;
    c.gainLeft = c.targetLeft;
    c.gainRight = c.targetRight;
}

void releaseVoice(InstrumentSampler* s, MelodicVoice* v);

void melodicControl(void* object, u8 channel, u8 kind, u8 number, i32 value) {
    InstrumentSampler* s = melodicOf(object);
    if (channel >= kMelodicChannels) return;
    ChannelState& c = s->channels[channel];
    if (kind == kControlPitchBend) {
        // Full deflection is two semitones: 8192 is 200 cents, 4096 is 100 cents.
        c.bend = f32(value) * (1.0f / 8192.0f) * 200.0f;
        return;
    }
    if (kind != kControlChange) return;
    if (number == 7 || number == 11) {
        f32 v = f32(value < 0 ? 0 : value > 127 ? 127 : value) / 127.0f;
        (number == 7 ? c.volume : c.expression) = v;
        f32 l = c.volume * c.expression;
        // The cube makes the controller feel even to the ear: volume 64 with full expression is
        // 0.504, cubed about 0.128, or -18 dB.
        c.levelTarget = l * l * l;
    } else if (number == 64) {
        c.sustain = value > 63;
        if (c.sustain) return;
        // Pedal up: voices whose key was already let go start their release now. Release samples
        // started inside this loop may be met later in it, but they have `held` 0 and are passed
        // over.
        for (MelodicVoice& v : s->voices)
            if (v.active && v.channel == channel && v.held) releaseVoice(s, &v);
    }
}

void melodicSetChannelParam(void* object, u8 channel, u32 id, f32 value) {
    InstrumentSampler* s = melodicOf(object);
    if (channel >= kMelodicChannels) return;
    ChannelState& c = s->channels[channel];
    // Attack arrives in milliseconds, release and velocity in percent. Attack, velocity and tone
    // are applied when a note starts; the release scale and attack are also read for each chunk,
    // so changing them affects voices already in those stages.
    switch (id) {
        case kParamSampleAttack: c.sampleAttack = value > 0 ? value / 1000.0f : 0.0f; break;
        // Zero or less means the zone's own release time, not an instant stop.
        case kParamSampleRelease: c.releaseScale = value > 0 ? value / 100.0f : 1.0f; break;
        case kParamSampleVelocity: c.velocitySense = value >= 0 ? value / 100.0f : 1.0f; break;
        case kParamSampleTone:
            // Exponential from 400 Hz at 0 through about 2786 Hz at 50 to nearly 19400 Hz just
            // below 100. At 100 or more the filter is off.
            c.tone = value < 100 ? 400.0f * f32(plainExp2(f64(value) / 100.0 * 5.6)) : 0.0f;
            break;
        default: break;
    }
}

void melodicChannelPeak(void* object, u8 channel, f32* left, f32* right) {
    InstrumentSampler* s = melodicOf(object);
    f32 l = 0, r = 0;
    if (channel < kMelodicChannels) {
        ChannelState& c = s->channels[channel];
        l = c.peakLeft;
        r = c.peakRight;
        // Reading resets the peak, so each call reports the loudest sample since the last one, and
        // two readers would take values from each other.
        c.peakLeft = c.peakRight = 0;
    }
    if (left) *left = l;
    if (right) *right = r;
}

void melodicSetTaps(void* object, u16 mask, f32* const* taps) {
    InstrumentSampler* s = melodicOf(object);
    // The pointer array is kept, not copied, so it must stay valid until the taps are replaced or
    // rendering has stopped.
    s->taps = taps;
    s->tapMask = taps ? mask : 0;
}

// --- section: note starts ---------------------------------------------------------------------

u32 zoneVelocityDistance(const SampleKit& kit, const KitZone& zone, u32 velocity) {
    // Stays at the maximum for a zone without layers, so such a zone can never count as nearest.
    u32 best = 0xFFFFFFFFu;
    for (u32 i = 0; i < zone.layerCount; ++i) {
        u32 d = velocityDistance(kit.layers.items[zone.firstLayer + i], velocity);
        if (d < best) best = d;
    }
    return best;
}

MelodicVoice* takeVoice(InstrumentSampler* s) {
    // A free voice comes first, then the oldest that is already released or fading, then the
    // oldest of all. The result is never null, but it may be active, and the caller must end it
    // before reuse.
    MelodicVoice* oldestEnding = nullptr;
    MelodicVoice* oldest = nullptr;
    for (MelodicVoice& v : s->voices) {
        if (!v.active) return &v;
        if ((v.released || v.fading) && (!oldestEnding || v.age < oldestEnding->age)) oldestEnding = &v;
        if (!oldest || v.age < oldest->age) oldest = &v;
    }
    return oldestEnding ? oldestEnding : oldest;
}

void copyCurves(MelodicVoice* v, const NoteStart& n) {
    // Points beyond the voice's fixed arrays are dropped: 16 for bends, 10 for levels.
    v->bendCount = n.bendCount < 16 ? n.bendCount : 16;
    v->levelCount = n.levelCount < 10 ? n.levelCount : 10;
    std::memcpy(v->bends, n.bends, sizeof(CurvePair) * v->bendCount);
    std::memcpy(v->levels, n.levels, sizeof(CurvePair) * v->levelCount);
}

// The guitar-like imitations of a fretted kit's note: palm mute or natural
// harmonic where the zone is not a recording of it, and the vibrato.
void imitate(InstrumentSampler* s, MelodicVoice* v, const NoteStart& n, const KitZone& zone) {
    v->string = stringOf(n);
    v->vibrato = (n.flags & kSpanVibrato) ? kVibratoCents : 0.0f;
    // Imitation is needed just where the chosen zone is not itself a recording of the technique;
    // otherwise the sound would be damped or thinned twice.
    bool palm = (n.flags & kSpanPalmMute) && zone.articulation != kZonePalmMute;
    bool harmonic = (n.flags & kSpanHarmonic) && zone.articulation != kZoneHarmonic;
    f32 f = 440.0f * f32(plainExp2((f64(v->key) - 69.0) / 12.0));
    f32 velocity = f32(v->velocity) / 127.0f;
    if (palm) {
        // Seconds until the muted note has fallen by 60 dB. High notes and soft ones die sooner:
        // at or below 82 Hz and full velocity it is (0.4 + 0.6) x 0.30 = 0.30 s, and an octave
        // higher (0.2 + 0.6) x 0.30 = 0.24 s.
        f32 t = (std::fmin(1.0f, 82.0f / f) * 0.4f + 0.6f) * (0.16f * velocity + 0.14f);
        v->palmMute = 1;
        v->palmGain = 1;
        v->palmDecay = plainExp(-kDecayToSilence / (t * s->rate));
        // The cutoff follows the note's pitch, from 1.5 times it at zero velocity to 4 times it at
        // full, kept within 200 to 1800 Hz. A 110 Hz note at full velocity gets 440 Hz.
        f32 cutoff = std::fmin(std::fmax((1.5f + 2.5f * velocity) * f, 200.0f), 1800.0f);
        v->filter = lowPassCoefficient(cutoff, s->rate);
    } else if (harmonic) {
        v->harmonic = 1;
        v->harmonicRamp = 0;
        v->filter = lowPassCoefficient(1.5f * f, s->rate);
    }
}

// Starts one voice for one zone. `n` is null for release samples, which therefore get no string,
// curves or imitation. The caller must have checked that the channel has a kit.
void startZone(InstrumentSampler* s, u32 channel, const NoteStart* n, u32 key, u32 velocity, u32 zoneIndex,
               f32 heldTime, const OwnMix& own) {
    const SampleKit& kit = *s->kits[channel];
    const KitZone& zone = kit.zones.items[zoneIndex];
    if (zone.layerCount == 0) return;
    // A release sample gets quieter the longer the note was held, by releaseDecay decibels per
    // second: after 2 s at 6 dB per second it starts 12 dB down, at about 0.25.
    f32 releaseGain = zone.onRelease ? f32(plainPow10(-f64(heldTime) * f64(zone.releaseDecay) / 20.0)) : 1.0f;
    u32 layerIndex = zone.firstLayer + chooseLayer(kit, zone.firstLayer, zone.layerCount, velocity);
    const KitLayer& layer = kit.layers.items[layerIndex];
    u32 variant = chooseVariant(layer, &s->layerTurns[channel][layerIndex], &s->seed);
    const ChannelState& c = s->channels[channel];
    f32 g = layerVelocityGain(layer, velocity, zone.velocityCurve);
    // Sensitivity scales the distance from full gain: a layer gain of 0.5 at sensitivity 0.5
    // becomes 0.75, and at 0 velocity no longer matters. The floor of 0.02 keeps sensitivities
    // above 1 from reaching zero or below.
    if (c.velocitySense != 1) g = std::fmax(1 - c.velocitySense * (1 - g), 0.02f);
    f32 gain = releaseGain * zone.gain * kit.gain * c.levelTarget * g * own.gain;
    // Written so that NaN returns too. It stands before takeVoice so that a silent note doesn't
    // steal a sounding voice.
    if (!(gain > 0)) return;

    MelodicVoice* v = takeVoice(s);
    // The old voice's streams must be closed before the memset wipes their handles, and the new
    // ones opened after it.
    if (v->active) endVoice(v);
    std::memset(v, 0, sizeof *v);
    openVoiceStreams(kit, variant, v->streams);
    v->active = 1;
    v->channel = u8(channel);
    v->key = u8(key);
    v->velocity = u8(velocity);
    v->zone = zoneIndex;
    v->variant = variant;
    v->kit = &kit;
    // Cents from the recorded pitch: key 64 on root 60 at 100 cents per key is 400. With 0 cents
    // per key the zone sounds at its own pitch on every key.
    v->pitchOffset = (f32(key) - f32(zone.rootKey)) * zone.centsPerKey;
    v->gain = gain;
    v->own = own;
    v->releaseVoice = zone.onRelease ? 1 : 0;
    v->age = s->serial++;
    f32 attack = zone.attack + (c.sampleAttack > 0 ? c.sampleAttack : 0.0f);
    // Stages without a length are skipped, and without an attack the envelope starts at 1, so
    // percussive samples keep their first frames at full level.
    v->stage = attack > 0 ? kAttack : zone.hold > 0 ? kHold : zone.decay > 0 ? kDecay : kSustain;
    v->envelope = attack > 0 ? 0.0f : 1.0f;
    // These multiply the output, so the zero left by the memset would silence the voice. They and
    // the string are set before imitate, which overwrites them where needed.
    v->fade = 1;
    v->palmGain = 1;
    v->harmonicRamp = 1;
    v->string = kNoString;
    if (n && kit.fretted) imitate(s, v, *n, zone);
    if (c.tone > 0) {
        f32 tone = lowPassCoefficient(c.tone, s->rate);
        // The voice has a single filter, so the darker of the imitation's and the channel tone's
        // cutoffs wins. A coefficient of 0 means no filter and must not count as the darker one.
        if (v->filter == 0 || tone < v->filter) v->filter = tone;
    }
    if (n) copyCurves(v, *n);
}

// Starts the zones of a key for a note (onRelease 0) or its release (1).
void startZones(InstrumentSampler* s, u32 channel, const NoteStart* n, u32 key, u32 velocity, u8 onRelease,
                u8 articulation, f32 heldTime, const OwnMix& own) {
    const SampleKit& kit = *s->kits[channel];
    u32 count = 0;
    const u16* zones = kitZonesFor(kit, u8(key), &count);
    if (!zones) return;
    // Articulation 0 is the fallback when the key has no zone of the wanted one.
    u8 search = 0;
    for (u32 i = 0; i < count; ++i) {
        const KitZone& z = kit.zones.items[zones[i]];
        if (z.onRelease == onRelease && z.articulation == articulation) search = articulation;
    }
    bool started = false;
    u32 nearest = kKitNone, nearestDistance = 0xFFFFFFFFu;
    for (u32 i = 0; i < count; ++i) {
        const KitZone& z = kit.zones.items[zones[i]];
        if (z.onRelease != onRelease || z.articulation != search || z.layerCount == 0) continue;
        // Zones at distance 0 all start together, which is how stacked layers sound. If there are
        // none, one zone starts, the nearest in velocity, so a gap between velocity ranges doesn't
        // swallow the note. On a tie the first listed wins.
        u32 d = zoneVelocityDistance(kit, z, velocity);
        if (d == 0) {
            startZone(s, channel, n, key, velocity, zones[i], heldTime, own);
            started = true;
        } else if (d < nearestDistance) {
            nearestDistance = d;
            nearest = zones[i];
        }
    }
    if (!started && nearest != kKitNone) startZone(s, channel, n, key, velocity, nearest, heldTime, own);
}

// Fretted kits: the zones recorded on the string the note is played on. False
// when no zone is close enough, so the key's own zones play instead.
bool startByString(InstrumentSampler* s, u32 channel, const NoteStart& n, u8 articulation) {
    const SampleKit& kit = *s->kits[channel];
    // Here the whole kit is searched rather than the key's zone list, because a zone recorded on
    // the string may be stretched beyond its own key range.
    u8 search = 0;
    for (u32 i = 0; i < kit.zones.count; ++i) {
        const KitZone& z = kit.zones.items[i];
        if (!z.onRelease && z.articulation == articulation && z.stringPitch) search = articulation;
    }
    const KitZone* winner = nullptr;
    u32 winnerScore = 0, winnerReach = 0;
    for (u32 i = 0; i < kit.zones.count; ++i) {
        const KitZone& z = kit.zones.items[i];
        if (z.onRelease || z.articulation != search || !z.stringPitch || z.layerCount == 0) continue;
        u32 reach = u32(std::abs(i32(n.key) - i32(z.rootKey)));
        // The tolerance lets a retuned string still find its recordings: a string lowered from 40
        // to 38 differs by 2 and counts as the same.
        bool sameString = std::fabs(f32(z.stringPitch) - f32(n.openPitch)) <= kStringReach;
        // Another string's zone can win if it is nearer by more than the penalty. For key 64, the
        // same string's root 60 scores 4, while another string's root 63 scores 1 + 2 = 3 and is
        // chosen. Equal scores go to the smaller stretch.
        u32 score = reach + (sameString ? 0 : kStringMiss);
        if (!winner || score < winnerScore || (score == winnerScore && reach < winnerReach)) {
            winner = &z;
            winnerScore = score;
            winnerReach = reach;
        }
    }
    // A stretch above an octave sounds worse than the key's own zones, so the caller falls back to
    // startZones.
    if (!winner || winnerReach > kZoneReach) return false;
    bool started = false;
    u32 nearest = kKitNone, nearestDistance = 0xFFFFFFFFu;
    // The winner fixes the root and string; the zones that share both are then picked by velocity
    // as in startZones.
    for (u32 i = 0; i < kit.zones.count; ++i) {
        const KitZone& z = kit.zones.items[i];
        if (z.onRelease || z.articulation != search || z.rootKey != winner->rootKey ||
            z.stringPitch != winner->stringPitch || z.layerCount == 0)
            continue;
        u32 d = zoneVelocityDistance(kit, z, n.velocity);
        if (d == 0) {
            startZone(s, channel, &n, n.key, n.velocity, i, 0, ownMixOf(n));
            started = true;
        } else if (d < nearestDistance) {
            nearestDistance = d;
            nearest = i;
        }
    }
    if (!started && nearest != kKitNone) startZone(s, channel, &n, n.key, n.velocity, nearest, 0, ownMixOf(n));
    return true;
}

// A legato note on a string re-pitches the newest voice still sounding there
// when it is near enough; true when it did.
bool repitch(InstrumentSampler* s, u32 channel, const NoteStart& n) {
    // The sample plays on from where it is, so the new note has no fresh attack. Only the newest
    // voice is tested for distance; if it is more than 7 semitones away, an older and nearer one
    // is not tried.
    MelodicVoice* newest = nullptr;
    for (MelodicVoice& v : s->voices) {
        if (!v.active || v.channel != channel || v.string != stringOf(n) || v.releaseVoice || v.fading) continue;
        if (v.envelope * v.fade < kStillAudible) continue;
        if (!newest || v.age > newest->age) newest = &v;
    }
    if (!newest || u32(std::abs(i32(newest->key) - i32(n.key))) > kLegatoReach) return false;
    const KitZone& zone = s->kits[channel]->zones.items[newest->zone];
    newest->key = n.key;
    newest->velocity = n.velocity;
    newest->own = ownMixOf(n);
    newest->pitchOffset = (f32(n.key) - f32(zone.rootKey)) * zone.centsPerKey;
    // Curves and vibrato are timed from the note's start, so the clock restarts with the new
    // note's curves.
    newest->noteTime = 0;
    newest->released = newest->held = 0;
    // kSustain leaves the envelope where it is, so a voice caught during its release holds the
    // level it had fallen to instead of jumping up.
    if (newest->stage == kRelease) newest->stage = kSustain;
    newest->vibrato = (n.flags & kSpanVibrato) ? kVibratoCents : 0.0f;
    copyCurves(newest, n);
    return true;
}

void melodicStart(void* object, const NoteStart& n) {
    InstrumentSampler* s = melodicOf(object);
    if (noteSilenced(n)) return;
    // An out-of-range channel plays on channel 0, whereas stops and settings for such a channel
    // are ignored.
    u32 channel = n.channel < kMelodicChannels ? n.channel : 0;
    const SampleKit* kit = s->kits[channel];
    if (!kit) return;
    u8 wanted = kitZoneArticulationFor(n.flags);
    u8 have = s->haveArticulations[channel];
    // `have` carries one bit per articulation the kit has note zones for. A missing articulation
    // falls back to the short zones for staccato and to the plain ones otherwise; startZones and
    // startByString fall back once more if the key or string lacks it.
    u8 articulation = (have >> wanted) & 1 ? wanted : (n.flags & kSpanStaccato) ? u8(kZoneShort) : u8(kZonePlain);
    bool fretted = kit->fretted && s->guitar;
    // Fret noise is never sampled here: the companion plays it, and on a kit that isn't fretted it
    // is dropped.
    if (n.flags & kSpanFretNoise) {
        if (fretted) s->guitar->start(s->guitar->object, n);
        return;
    }
    if (fretted) {
        if ((n.flags & kSpanDeadNote) && !((have >> kZoneDead) & 1)) {
            // A dead note chokes what rings on its string before the companion plays it, as the
            // damping hand would.
            if (hasString(n))
                for (MelodicVoice& v : s->voices)
                    if (v.active && v.channel == channel && v.string == stringOf(n) && !v.releaseVoice)
                        startFade(&v, kCutSeconds);
            s->guitar->start(s->guitar->object, n);
            return;
        }
        bool legato = n.flags & (kSpanHammerOn | kSpanPullOff | kSpanLegatoTarget);
        // This must come before the cut below, which would fade the very voice a legato note is to
        // continue.
        if (legato && !((have >> kZoneLegato) & 1) && hasString(n) && repitch(s, channel, n)) return;
    }
    // A string sounds one note at a time and a key retriggers itself, so older voices are cut
    // first. Doing this after the start would cut the new voices too. Release samples are left to
    // ring out.
    for (MelodicVoice& v : s->voices) {
        if (!v.active || v.releaseVoice || v.channel != channel) continue;
        if (v.key == n.key || (fretted && hasString(n) && v.string == stringOf(n))) startFade(&v, kCutSeconds);
    }
    // Harmonics skip the string search because their sounding pitch says little about which
    // fretted recording suits them.
    if (fretted && n.openPitch && !(n.flags & (kSpanHarmonic | kSpanPinchHarmonic)) &&
        startByString(s, channel, n, articulation))
        return;
    startZones(s, channel, &n, n.key, n.velocity, 0, articulation, 0, ownMixOf(n));
}

// --- section: stops and releases -------------------------------------------------------------

const KitRegion* firstRegion(const MelodicVoice& v) {
    // The first mic that has a region stands for the whole variant when releaseVoice looks at the
    // loop mode.
    for (u32 m = 0; m < v.kit->micCount; ++m)
        if (const KitRegion* r = variantRegion(*v.kit, v.variant, m)) return r;
    return nullptr;
}

void releaseVoice(InstrumentSampler* s, MelodicVoice* v) {
    // Guards against a second release, which would start the release samples again.
    if (v->released) return;
    v->released = 1;
    v->held = 0;
    const KitRegion* r = firstRegion(*v);
    // A one-shot keeps its stage and plays to its end regardless of key-up; it still counts as
    // released, so takeVoice prefers to steal it.
    if (!r || r->loop != kKitLoopOneShot) v->stage = kRelease;
    const KitZone& zone = v->kit->zones.items[v->zone];
    if (!v->releaseVoice && !zone.onRelease)
        startZones(s, v->channel, nullptr, v->key, v->velocity, 1, zone.articulation, v->noteTime, v->own);
}

void melodicStop(void* object, u8 channel, u8 key, u8 track, u8 string) {
    InstrumentSampler* s = melodicOf(object);
    if (channel >= kMelodicChannels) return;
    // The companion hears the stop before any return below, since it may hold a dead note or noise
    // for this key that the sampler has no voice for.
    if (s->guitar && (s->frettedMask >> channel) & 1) s->guitar->stop(s->guitar->object, channel, key, track, string);
    // A fret noise's stop (128-254) is the companion's alone.
    if (string >= 128 && string < kNoString) return;
    bool sustain = s->channels[channel].sustain;
    // Release samples started during this loop may be visited further on; the `releaseVoice` test
    // keeps them from being stopped at once.
    for (MelodicVoice& v : s->voices) {
        if (!v.active || v.channel != channel || v.key != key) continue;
        if (v.released || v.held || v.fading || v.releaseVoice) continue;
        if (sustain)
            v.held = 1;
        else
            releaseVoice(s, &v);
    }
}

void melodicAllNotesOff(void* object) {
    InstrumentSampler* s = melodicOf(object);
    if (s->guitar) s->guitar->allNotesOff(s->guitar->object);
    // Voices stay active while they fade, about 0.09 s down to kSilent. Ending them here would
    // click.
    for (MelodicVoice& v : s->voices)
        if (v.active) startFade(&v, kPanicSeconds);
    for (ChannelState& c : s->channels) c.sustain = 0;
}

// --- section: rendering -----------------------------------------------------------------------

f32 vibratoAt(const MelodicVoice& v, f32 t) {
    if (v.vibrato == 0 || t <= kVibratoDelay) return 0;
    f32 since = t - kVibratoDelay;
    // The depth grows over a quarter second after the delay, so the full 22 cents are reached 0.33
    // s into the note.
    return v.vibrato * plainSine(since * kVibratoRadians) * std::fmin(1.0f, since * 4.0f);
}

f32 pitchCentsAt(const InstrumentSampler* s, const MelodicVoice& v, f32 t) {
    f32 cents = curveValueAt(v.bends, v.bendCount, t) + v.pitchOffset + s->channels[v.channel].bend;
    if (v.kit->fretted) cents += vibratoAt(v, t);
    return cents;
}

// Envelope, fade and imitations per frame into s->frameGain.
void voiceGains(InstrumentSampler* s, MelodicVoice* v, const KitZone& zone, u32 frames) {
    // Advances the voice's envelope state as it goes, so it must run exactly once per chunk and
    // before the mics, which share the result.
    const ChannelState& c = s->channels[v->channel];
    const f32 dt = 1.0f / s->rate;
    const f32 attack = zone.attack + (c.sampleAttack > 0 ? c.sampleAttack : 0.0f);
    const f32 attackStep = dt / std::fmax(attack, 0.0001f);
    // The factors make decay and release lose 60 dB in their stated time: exp(-6.9) is 0.001. The
    // minimum lengths keep a zero time from dividing by zero.
    const f32 decayFactor = plainExp(-dt / (std::fmax(zone.decay, 0.001f) / kDecayToSilence));
    const f32 releaseFactor = plainExp(-dt / (std::fmax(zone.releaseTime * c.releaseScale, 0.001f) / kDecayToSilence));
    // The fade time is a plain time constant here, without the 6.9 of the decay and release.
    const f32 fadeFactor = v->fading ? plainExp(-dt / v->fadeTime) : 1.0f;
    const f32 level = v->levelCount ? curveValueAt(v->levels, v->levelCount, v->noteTime) : 1.0f;
    for (u32 k = 0; k < frames; ++k) {
        switch (v->stage) {
            case kAttack:
                v->envelope += attackStep;
                if (v->envelope >= 1) {
                    v->envelope = 1;
                    v->stage = kHold;
                    v->stageTime = 0;
                }
                break;
            case kHold:
                v->stageTime += dt;
                if (v->stageTime >= zone.hold) v->stage = kDecay;
                break;
            case kDecay:
                // Only the distance to the sustain level shrinks, and it never quite reaches zero,
                // hence the snap to sustain within 0.0001.
                v->envelope = zone.sustain + (v->envelope - zone.sustain) * decayFactor;
                if (std::fabs(v->envelope - zone.sustain) < 0.0001f) {
                    v->envelope = zone.sustain;
                    v->stage = kSustain;
                }
                break;
            // Release multiplies the level the envelope has at key-up, so letting go during the
            // attack or decay causes no jump.
            case kRelease: v->envelope *= releaseFactor; break;
            default: break;
        }
        if (v->fading) v->fade *= fadeFactor;
        f32 g = v->fade * v->envelope * v->gain * level;
        if (v->palmMute) {
            g *= v->palmGain;
            v->palmGain *= v->palmDecay;
        }
        if (v->harmonic) {
            g *= v->harmonicRamp;
            // A linear 4 ms fade-in, 192 frames at 48000, which softens the pick attack of an
            // imitated harmonic.
            v->harmonicRamp = std::fmin(1.0f, v->harmonicRamp + dt / kHarmonicRampSeconds);
        }
        s->frameGain[k] = g;
    }
}

// One mic of a voice over a chunk into left/right; true while it has more to play.
bool renderMelodicMic(InstrumentSampler* s, MelodicVoice* v, u32 mic, f32 ratioStart, f32 ratioEnd, f32* left,
                      f32* right, u32 frames) {
    const SampleKit& kit = *v->kit;
    const KitRegion* r = variantRegion(kit, v->variant, mic);
    if (!r || !(r->rate > 0)) return false;
    f64& position = v->positions[mic];
    // A mic that ran out earlier stays silent while the longer ones play on.
    if (position >= f64(r->frames)) return false;
    const KitMic& m = kit.mics[mic];
    const f32 micGain = r->gain * m.gain;
    const f32 p = r->ownPan ? r->pan : m.pan;
    f32 panLeft, panRight;
    // Stereo regions use a balance, mono ones constant power scaled so that centre is 1 on both
    // sides: a mono region panned hard right plays at 1.41 there and 0 on the left.
    if (r->channels == 2) {
        panLeft = p > 0 ? 1 - p : 1.0f;
        panRight = p < 0 ? 1 + p : 1.0f;
    } else {
        f32 a = (p + 1.0f) * f32(kPi / 4.0);
        panLeft = plainCosine(a) / kCenterGain;
        panRight = plainSine(a) / kCenterGain;
    }
    panLeft *= v->own.left;
    panRight *= v->own.right;
    // Converts between sample rates: a 44100 Hz region at an output rate of 48000 advances 0.91875
    // frames per output frame at its original pitch.
    const f64 rateRatio = f64(r->rate) / f64(s->rate);
    RegionPoints points;
    points.init(kit, *r, v->streams[mic]);
    const bool stereo = r->channels == 2;
    // Upper bound on the frames this chunk can read, using the faster of the two ratios. The extra
    // 3 cover the neighbouring points that interpolation reads.
    const f64 reach = position + f64(std::fmax(ratioStart, ratioEnd)) * rateRatio * frames + 3.0;
    const bool streamed = r->memoryFrames < r->frames && reach > f64(points.memoryFrames);
    // An until-release loop stops wrapping once the key is up, so playback runs on past the loop
    // end into the recorded tail. Requiring an end beyond the start also keeps the loop length
    // from being zero.
    const bool looping = !streamed && r->loopEnd > r->loopStart &&
                         (r->loop == kKitLoopAlways || (r->loop == kKitLoopUntilRelease && !v->released));
    const f64 loopLength = f64(r->loopEnd) - f64(r->loopStart);
    // Every point of the chunk lies in memory (a loop only ever moves the
    // position back, to no lower than its start): read without checks.
    const bool unchecked = !streamed && position >= 1.0 && reach < f64(points.memoryFrames) &&
                           (!looping || r->loopStart >= 1);
    u32 misses = 0;
    for (u32 k = 0; k < frames; ++k) {
        if (position >= f64(r->frames)) break;
        // The end ratio is approached but not reached; the next chunk starts from it, so the pitch
        // is continuous across chunks.
        f32 ratio = ratioStart + (ratioEnd - ratioStart) * (f32(k) / f32(frames));
        f32 a, b;
        if (unchecked) {
            a = points.readMemory(position, 0);
            b = stereo ? points.readMemory(position, 1) : a;
        } else {
            bool missing = false;
            a = points.read(position, 0, &missing);
            b = stereo ? points.read(position, 1, &missing) : a;
            // Counted once per frame even if both sides lack data, and reported to the streamer in
            // one call after the loop.
            if (missing) ++misses;
        }
        f32 gain = micGain * s->frameGain[k];
        left[k] += a * gain * panLeft;
        right[k] += b * gain * panRight;
        position += f64(ratio) * rateRatio;
        // The floor takes off several loop lengths at once if a high pitch overshoots: with a loop
        // of 1000 to 1100, position 1250 loses 2 x 100 and becomes 1050.
        if (looping && position >= f64(r->loopEnd))
            position -= loopLength * std::floor((position - f64(r->loopStart)) / loopLength);
    }
    u32 stream = v->streams[mic];
    // Frames already played go back to the streamer, except the last two, which interpolation may
    // still need. The condition also means the position is above 2, so the subtraction cannot
    // wrap.
    if (stream != kStreamNone && position > f64(points.memoryFrames) + 2.0)
        streamRelease(kit.streamer, stream, u64(r->fileFrame) + u64(position) - 2);
    if (misses) streamMissed(kit.streamer, misses);
    return position < f64(r->frames);
}

void runFilter(MelodicVoice* v, const f32* inLeft, const f32* inRight, f32* left, f32* right, u32 frames) {
    const f32 c = v->filter;
    f32 s0 = v->filterState[0], s1 = v->filterState[1], s2 = v->filterState[2], s3 = v->filterState[3];
    for (u32 k = 0; k < frames; ++k) {
        // Two one-pole stages in series per side, for a slope of 12 dB per octave. The result is
        // added to the channel, not written over it, because other voices share the buffer.
        s0 += (inLeft[k] - s0) * c;
        s1 += (s0 - s1) * c;
        s2 += (inRight[k] - s2) * c;
        s3 += (s2 - s3) * c;
        left[k] += s1;
        right[k] += s3;
    }
    f32* states[4] = {&s0, &s1, &s2, &s3};
    for (u32 i = 0; i < 4; ++i) {
        // Tiny leftovers are zeroed, since denormal numbers can make the arithmetic very slow
        // while a voice dies away.
        if (std::fabs(*states[i]) < kDenormalFloor) *states[i] = 0;
        v->filterState[i] = *states[i];
    }
}

void touch(InstrumentSampler* s, u32 channel, u32 frames) {
    // The buffers are cleared by the first user of the block only; a second clear would erase what
    // other voices or the companion have put there.
    if (s->touched[channel]) return;
    s->touched[channel] = 1;
    std::memset(leftBuffer(s, channel), 0, sizeof(f32) * frames);
    std::memset(rightBuffer(s, channel), 0, sizeof(f32) * frames);
}

void renderMelodicVoice(InstrumentSampler* s, MelodicVoice* v, u32 frames) {
    touch(s, v->channel, frames);
    const KitZone& zone = v->kit->zones.items[v->zone];
    // The loop also stops when the voice ends in the middle of a block; the rest of the block then
    // gets nothing from it.
    for (u32 offset = 0; offset < frames && v->active; offset += kRenderChunk) {
        u32 n = frames - offset < kRenderChunk ? frames - offset : kRenderChunk;
        voiceGains(s, v, zone, n);
        f32 startCents = pitchCentsAt(s, *v, v->noteTime);
        f32 ratioStart = f32(plainExp2(f64(startCents) / 1200.0)), ratioEnd = ratioStart;
        // Fretted kits get a second pitch at the chunk's end, so vibrato and bends glide. Other
        // kits keep one ratio per chunk.
        if (v->kit->fretted) {
            f32 endCents = pitchCentsAt(s, *v, v->noteTime + f32(n) / s->rate);
            ratioEnd = f32(plainExp2(f64(endCents) / 1200.0));
        }
        f32* left = leftBuffer(s, v->channel) + offset;
        f32* right = rightBuffer(s, v->channel) + offset;
        bool filtered = v->filter > 0;
        // The mics add into their target, so the scratch must start at zero. Filtering their sum
        // lets one filter state serve the whole voice.
        if (filtered) {
            std::memset(s->tempLeft, 0, sizeof(f32) * n);
            std::memset(s->tempRight, 0, sizeof(f32) * n);
        }
        bool more = false;
        // The bitwise |= calls every mic. A short-circuiting form would skip the rest after the
        // first one that still has sound.
        for (u32 m = 0; m < v->kit->micCount; ++m)
            more |= renderMelodicMic(s, v, m, ratioStart, ratioEnd, filtered ? s->tempLeft : left,
                                     filtered ? s->tempRight : right, n);
        if (filtered) runFilter(v, s->tempLeft, s->tempRight, left, right, n);
        v->noteTime += f32(n) / s->rate;
        // Note gain and the level curve are left out on purpose of the test: a soft note, or a
        // curve that dips to zero and rises again, must not end the voice.
        f32 heard = v->envelope * v->fade * (v->palmMute ? v->palmGain : 1.0f);
        if (!more || (v->fading && v->fade < kSilent) || ((v->stage == kRelease || v->palmMute) && heard < kSilent))
            endVoice(v);
    }
}

void levelInto(InstrumentSampler* s, u32 channel, const f32* left, const f32* right, f32* out, u32 frames) {
    f32* destination = out;
    // A tapped channel goes to its tap instead of the main output. It is added there, so clearing
    // the tap is up to whoever owns it.
    if ((s->tapMask >> channel) & 1 && s->taps && s->taps[channel]) destination = s->taps[channel];
    ChannelState& c = s->channels[channel];
    // One-pole smoothing with a 5 ms time constant, so fader and volume moves don't click.
    const f32 glide = 1.0f - plainExp(-1.0f / (s->rate * kLevelGlide));
    f32 peakLeft = c.peakLeft, peakRight = c.peakRight;
    for (u32 k = 0; k < frames; ++k) {
        c.level += (c.levelTarget - c.level) * glide;
        c.gainLeft += (c.targetLeft - c.gainLeft) * glide;
        c.gainRight += (c.targetRight - c.gainRight) * glide;
        f32 l = left[k] * c.gainLeft * c.level, r = right[k] * c.gainRight * c.level;
        destination[2 * k] += l;
        destination[2 * k + 1] += r;
        // Peaks are taken after gain and level, and only grow until melodicChannelPeak reads them.
        peakLeft = std::fmax(peakLeft, std::fabs(l));
        peakRight = std::fmax(peakRight, std::fabs(r));
    }
    c.peakLeft = peakLeft;
    c.peakRight = peakRight;
}

void melodicRenderSplit(void* object, f32* out, u32 frames, u16 splitMask, f32** outs) {
    InstrumentSampler* s = melodicOf(object);
    // Frames beyond the block size given at creation are not rendered, and that part of `out` is
    // left as it was.
    if (frames > s->block) frames = s->block;
    std::memset(out, 0, sizeof(f32) * 2 * frames);
    std::memset(s->touched, 0, sizeof s->touched);
    if (s->guitar) {
        // Cleared first so that a channel the companion doesn't fill reads as null below instead
        // of as last block's pointer.
        for (f32*& b : s->companionOut) b = nullptr;
        s->guitar->renderSplit(s->guitar->object, s->companionScratch, frames, s->frettedMask, s->companionOut);
        for (u32 c = 0; c < kMelodicChannels; ++c) {
            if (!((s->frettedMask >> c) & 1) || !s->companionOut[c]) continue;
            f32 gain = s->kits[c]->companionGain * 0.5f;
            f32* left = leftBuffer(s, c);
            f32* right = rightBuffer(s, c);
            // The companion assigns its mono signal rather than adding it, so it must come before
            // the voices. Marking the channel touched then keeps touch from clearing it.
            for (u32 k = 0; k < frames; ++k) left[k] = right[k] = s->companionOut[c][k] * gain;
            s->touched[c] = 1;
        }
    }
    for (MelodicVoice& v : s->voices)
        if (v.active) renderMelodicVoice(s, &v, frames);
    for (u32 c = 0; c < kMelodicChannels; ++c) {
        bool split = (splitMask >> c) & 1;
        // A split channel gets buffers even when silent, zeroed by touch, so the caller never
        // reads an old block.
        if (!s->touched[c] && !split) continue;
        if (!s->touched[c]) touch(s, c, frames);
        if (!split) {
            levelInto(s, c, leftBuffer(s, c), rightBuffer(s, c), out, frames);
        } else if (outs) {
            // These point into the sampler's own buffers, before channel gain and level, and hold
            // until the next render. melodicMixSplit applies the levels later, so processing done
            // in place is heard.
            outs[c] = leftBuffer(s, c);
            outs[c + 16] = rightBuffer(s, c);
        }
    }
}

void melodicRender(void* object, f32* out, u32 frames) { melodicRenderSplit(object, out, frames, 0, nullptr); }

void melodicMixSplit(void* object, f32* out, u32 frames, u16 mask, u16 stereoMask) {
    InstrumentSampler* s = melodicOf(object);
    if (frames > s->block) frames = s->block;
    for (u32 c = 0; c < kMelodicChannels; ++c) {
        if (!((mask >> c) & 1)) continue;
        const f32* left = leftBuffer(s, c);
        // For a channel outside the stereo mask the left buffer feeds both sides. Nothing is
        // cleared here: the result is added to `out` or the tap.
        levelInto(s, c, left, (stereoMask >> c) & 1 ? rightBuffer(s, c) : left, out, frames);
    }
}

// --- section: destroy ---------------------------------------------------------------------------

void melodicDestroy(void* object) {
    InstrumentSampler* s = melodicOf(object);
    // Also cleans up after a failed creation, so freeItems and releaseKit are handed null for what
    // was never set.
    Allocator* alloc = s->alloc;
    // Voices go first, because closing their streams needs kits that the loop below may let go of.
    for (MelodicVoice& v : s->voices)
        if (v.active) endVoice(&v);
    for (u32 c = 0; c < kMelodicChannels; ++c) {
        freeItems(alloc, s->layerTurns[c], s->layerTurnCount[c]);
        releaseKit(s->shared[c]);
    }
    if (s->guitar) s->guitar->destroy(s->guitar->object);
    freeItems(alloc, s->companionScratch, u64(2) * s->block);
    freeItems(alloc, s->buffers, u64(2) * kMelodicChannels * s->block);
    freeBytes(alloc, s, sizeof(InstrumentSampler));
}

// Kits that fail this leave their channel silent; they don't make the creation fail.
bool playable(const SampleKit* kit) { return kit && kit->melodic && kit->zones.count && kit->layers.count; }

}  // namespace

// --- section: creation ----------------------------------------------------------------------------

Instrument* createInstrumentSampler(Allocator* alloc, double rate, u32 block, const SampleKit* const* kits,
                                    u32 seed) {
    alloc = orDefault(alloc);
    if (block == 0) block = kDefaultBlock;
    auto* s = static_cast<InstrumentSampler*>(allocBytes(alloc, sizeof(InstrumentSampler), alignof(InstrumentSampler)));
    if (!s) return nullptr;
    // The zeroing matters to the failure path too: melodicDestroy relies on null pointers and
    // inactive voices for whatever was not reached.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->alloc = alloc;
    s->rate = f32(rate);
    s->block = block;
    s->seed = seed ? seed : kDefaultMelodicSeed;
    // Failures are gathered rather than returned at once, so a single exit at the end frees
    // everything through melodicDestroy.
    bool fail = false;
    s->buffers = allocItems<f32>(alloc, u64(2) * kMelodicChannels * block);
    fail |= !s->buffers;
    for (u32 c = 0; c < kMelodicChannels; ++c) {
        ChannelState& ch = s->channels[c];
        ch.targetLeft = ch.targetRight = ch.gainLeft = ch.gainRight = 1;
        ch.volume = ch.expression = ch.levelTarget = ch.level = 1;
        ch.releaseScale = ch.velocitySense = 1;
        const SampleKit* kit = kits ? kits[c] : nullptr;
        if (!playable(kit)) continue;
        // Only the pointer is stored. With plain kits the caller must keep them alive until the
        // sampler is destroyed; createSharedInstrumentSampler holds them itself.
        s->kits[c] = kit;
        s->layerTurns[c] = allocItems<u32>(alloc, kit->layers.count);
        if (!s->layerTurns[c]) {
            fail = true;
            continue;
        }
        // Set only once the array exists, since melodicDestroy frees with this count.
        s->layerTurnCount[c] = kit->layers.count;
        std::memset(s->layerTurns[c], 0, sizeof(u32) * kit->layers.count);
        // Records which articulations have note zones, as bits: articulation 3 sets the value 8.
        // Release zones don't count, or a kit could claim a technique it has no note for.
        for (u32 z = 0; z < kit->zones.count; ++z)
            if (!kit->zones.items[z].onRelease && kit->zones.items[z].articulation < kZoneArticulations)
                s->haveArticulations[c] |= u8(1u << kit->zones.items[z].articulation);
        if (kit->fretted) s->frettedMask |= u16(1u << c);
    }
    if (s->frettedMask && !fail) {
        // Built here, because notes start on the audio side, where nothing may be allocated.
        s->guitar = createGuitarSynth(alloc, rate, block);
        s->companionScratch = allocItems<f32>(alloc, u64(2) * block);
        fail |= !s->guitar || !s->companionScratch;
    }
    Instrument& t = s->table;
    t.object = s;
    t.setProgram = melodicSetProgram;            // the kit is the program
    t.start = melodicStart;                      // audio side: no allocation, no locks
    t.stop = melodicStop;                        // audio side
    t.allNotesOff = melodicAllNotesOff;          // audio side
    t.setElementMix = melodicSetElementMix;      // drum lanes only: nothing here
    t.setChannelMix = melodicSetChannelMix;      // audio side
    t.render = melodicRender;                    // audio side
    t.destroy = melodicDestroy;                  // control side, after retirement
    t.control = melodicControl;                  // audio side
    t.setChannelParam = melodicSetChannelParam;  // audio side
    t.channelPeak = melodicChannelPeak;          // audio side
    t.renderSplit = melodicRenderSplit;          // audio side
    t.mixSplit = melodicMixSplit;                // audio side
    t.setTaps = melodicSetTaps;                  // audio side
    if (fail) {
        melodicDestroy(s);
        return nullptr;
    }
    return &s->table;
}

Instrument* createSharedInstrumentSampler(Allocator* alloc, double rate, u32 block, SharedKit* const* kits,
                                          u32 seed) {
    const SampleKit* plain[kMelodicChannels] = {};
    plainKitsOf(kits, kMelodicChannels, plain);
    Instrument* in = createInstrumentSampler(alloc, rate, block, plain, seed);
    if (!in) return nullptr;
    // The holds are taken after creation has succeeded, so the failure path has nothing to
    // release. Storing them in `shared` lets melodicDestroy release them.
    holdKits(kits, kMelodicChannels, melodicOf(in->object)->shared);
    return in;
}

bool instrumentSamplerVoiceView(const Instrument* sampler, u32 index, InstrumentSamplerVoiceView* out) {
    // Inactive voices are reported too, with whatever values they last had, so a reader should
    // look at the active flag first. A false return leaves `out` untouched.
    if (!sampler || index >= kMelodicVoices) return false;
    const MelodicVoice& v = static_cast<const InstrumentSampler*>(sampler->object)->voices[index];
    *out = InstrumentSamplerVoiceView{v.active != 0, v.released != 0, v.held != 0, v.fading != 0,
                                      v.releaseVoice != 0, v.palmMute != 0, v.harmonic != 0, v.channel,
                                      v.key, v.velocity, v.stage, v.string, v.zone, v.variant, v.age,
                                      v.gain, v.envelope, v.fade, v.fadeTime, v.noteTime, v.pitchOffset,
                                      v.vibrato, v.filter};
    return true;
}

}  // namespace vx
