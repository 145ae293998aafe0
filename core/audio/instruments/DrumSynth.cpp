// Contents: the object (`DrumSynth`), lane and channel mixes, hits
// (`drumsStart`, `startVoice`, the chokes), rendering (`drumsRender`), peaks,
// taps and element outputs, then the lengths and `createDrumSynth`.
#include "core/audio/instruments/DrumSynth.h"

#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Noise.h"
#include "core/audio/instruments/DrumRecipes.h"
#include "core/base/Assert.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

constexpr u32 kVoices = 48;
constexpr u32 kChannels = 16;
constexpr u32 kLanes = 16;
constexpr double kPi = 3.14159265358979323846;
// 1/√2 as f32: a centred pan leaves unity gain on both sides.
constexpr float kHalfPower = 0.70710677f;
// Every recipe's sample is scaled by this before the gains; the machine
// characters are a little hotter.
constexpr float kOutputScale = 0.42f;
constexpr float kMachineGain[3] = {1.0f, 1.25f, 1.35f};
constexpr float kFlamGrace = 0.4f;
constexpr float kFlamDelaySeconds = 0.028f;
constexpr float kReleaseSeconds = 0.012f;
constexpr float kReleaseEndSeconds = 0.15f;
constexpr float kGainGlideSeconds = 0.005f;
constexpr double kHighPassD = 1.4;
constexpr float kDenormal = 1e-20f;

// One lane's mix and what it gives.
struct LaneMix {
    DrumMix mix;
    f32 left, right;  // pan gains times the level gain
    f32 pitchRatio;   // 2^(tune/12)
    f32 decayRatio;   // 2^((decay − 64)/32)
};

struct DrumSynth {
    Instrument table;
    Allocator* alloc;
    f32 rate;
    f32 invRate;
    DrumVoice voices[kVoices];
    LaneMix lanes[kChannels][kLanes];
    u8 solo[kChannels];     // some lane of the channel is soloed
    u8 machine[kChannels];  // DrumMachine
    f32 channelLeft[kChannels], channelRight[kChannels];
    f32 openness[kChannels];  // hi-hat pedal, 0-1
    f32 level[kChannels];     // (volume·expression)³
    f32 volume[kChannels], expression[kChannels];
    f32 channelPeak[kChannels][2];
    f32 elementPeak[kChannels][kLanes][2];
    u32 voiceCounter;
    u16 tapMask;
    f32* const* taps;
    f32* const* stems[kChannels];
    const u8* stemMap[kChannels];
    // The recipes' high-pass sections, designed once for this rate.
    Biquad highPass[kDrumRecipeCount];
};

DrumSynth* self(void* object) { return static_cast<DrumSynth*>(object); }

// --- section: lane and channel mixes ----------------------------------------------------

void computeElement(LaneMix* lane) {
    double angle = (double(lane->mix.pan) + 64.0) / 127.0 * kPi / 2.0;
    float gain = drumMixGain(lane->mix.volume) / kHalfPower;
    lane->left = f32(plainCosine(angle)) * gain;
    lane->right = f32(plainSine(angle)) * gain;
    lane->pitchRatio = f32(plainExp2(double(lane->mix.tune) / 12.0));
    lane->decayRatio = f32(plainExp2((double(lane->mix.decay) - 64.0) / 32.0));
}

// The gains a voice on this lane heads for now: silent when muted or when
// another lane of the channel is soloed.
void targetGains(const DrumSynth* s, const DrumVoice& v, float* left, float* right) {
    const u32 channel = v.channel;
    const LaneMix& mix = s->lanes[channel][v.lane];
    bool silent = (mix.mix.flags & kDrumMixMuted) || (s->solo[channel] && !(mix.mix.flags & kDrumMixSolo));
    if (silent) {
        *left = *right = 0;
        return;
    }
    float common = s->level[channel] * v.gain;
    *left = mix.left * s->channelLeft[channel] * common * v.mixL;
    *right = mix.right * s->channelRight[channel] * common * v.mixR;
}

void drumsSetElementMix(void* object, u8 channel, u8 lane, const DrumMix& mix) {
    DrumSynth* s = self(object);
    if (channel >= kChannels || lane >= kLanes) return;
    s->lanes[channel][lane].mix = mix;
    computeElement(&s->lanes[channel][lane]);
    u8 solo = 0;
    for (u32 i = 0; i < kLanes; ++i)
        if (s->lanes[channel][i].mix.flags & kDrumMixSolo) solo = 1;
    s->solo[channel] = solo;
}

void drumsSetChannelMix(void* object, u8 channel, f32 gain, f32 pan) {
    DrumSynth* s = self(object);
    if (channel >= kChannels) return;
    double angle = (double(pan) + 1.0) * 0.5 * kPi / 2.0;
    s->channelLeft[channel] = f32(plainCosine(angle)) * gain / kHalfPower;
    s->channelRight[channel] = f32(plainSine(angle)) * gain / kHalfPower;
}

// Controllers 4 (hi-hat pedal), 7 (volume) and 11 (expression).
void drumsControl(void* object, u8 channel, u8 kind, u8 number, i32 value) {
    DrumSynth* s = self(object);
    if (kind != kControlChange || channel >= kChannels) return;
    float v = float(value < 0 ? 0 : value > 127 ? 127 : value) / 127.0f;
    switch (number) {
        case 4: s->openness[channel] = v; return;
        case 7: s->volume[channel] = v; break;
        case 11: s->expression[channel] = v; break;
        default: return;
    }
    float l = s->volume[channel] * s->expression[channel];
    s->level[channel] = l * l * l;
}

void drumsSetProgram(void* object, u8 channel, u8 program) {
    DrumSynth* s = self(object);
    if (channel >= kChannels) return;
    s->machine[channel] = program == 25 ? kDrum808 : program == 24 ? kDrum909 : kDrumAcoustic;
}

// --- section: hits -----------------------------------------------------------------------

void release(DrumVoice* v) {
    v->releasing = 1;
    v->releaseStart = v->time;
}

DrumVoice* takeVoice(DrumSynth* s) {
    DrumVoice* oldest = &s->voices[0];
    for (DrumVoice& v : s->voices) {
        if (!v.active) return &v;
        if (v.serial < oldest->serial) oldest = &v;
    }
    return oldest;
}

void startVoice(DrumSynth* s, const NoteStart& note, const DrumElement* def, u32 channel, u32 recipe, float gain,
                float delay) {
    DrumVoice* v = takeVoice(s);
    const LaneMix& lane = s->lanes[channel][note.string];
    std::memset(v, 0, sizeof *v);
    v->active = 1;
    v->recipe = u8(recipe);
    v->channel = u8(channel);
    v->lane = note.string;
    v->group = def->chokeGroup;
    v->element = note.element;
    v->time = -delay;
    v->gain = gain;
    v->mixL = v->mixR = 1;
    if (note.ownMix) {
        // The track's own pan, as the channel's would place it.
        f32 pan = note.mixPan == note.mixPan ? std::fmin(std::fmax(note.mixPan, -1.0f), 1.0f) : 0.0f;
        double angle = (double(pan) + 1.0) * 0.5 * kPi / 2.0;
        v->mixL = f32(plainCosine(angle)) / kHalfPower;
        v->mixR = f32(plainSine(angle)) / kHalfPower;
    }
    v->pitch = (def->frequency > 0 ? def->frequency : 1.0f) * lane.pitchRatio;
    v->decayScale = lane.decayRatio;

    u32 mode = s->machine[channel];
    float machineLength = electroLength(mode, recipe);
    v->machine = machineLength > 0 ? u8(mode) : u8(kDrumAcoustic);
    v->length = (machineLength > 0 ? machineLength : lengthOf(recipe)) * v->decayScale + delay;

    u32 serial = s->voiceCounter++;
    v->serial = serial;
    v->seed = serial * 2654435761u ^ (u32(note.key) << 16) ^ 2654435769u;
    if (recipe < kDrumRecipeCount) v->highPass = s->highPass[recipe];
    v->highPass.z1 = v->highPass.z2 = 0;

    if (recipe == kRecipeClosedHat) {
        v->openness = s->openness[channel];
        // A closed hat on a half-open pedal rings as long as an open one.
        if (v->openness > 0) {
            float open = v->machine ? electroLength(v->machine, kDrumKindOpenHiHat) : lengthOf(kDrumKindOpenHiHat);
            v->length = open * v->decayScale + delay;
        }
    }
    // A muted (or soloed-out) lane starts silent rather than gliding down from
    // full level, so it never sounds.
    targetGains(s, *v, &v->gainL, &v->gainR);
}

void drumsStart(void* object, const NoteStart& note) {
    DrumSynth* s = self(object);
    const DrumElement* def = drumElementDef(note.element);
    if (!def || note.string >= kLanes || noteSilenced(note)) return;
    u32 technique = note.technique < def->techniqueCount ? note.technique : 0;
    u32 channel = note.channel < kChannels ? note.channel : 0;
    const DrumTechnique& t = def->techniques[technique];
    u32 recipe = t.kind;

    // Any other stroke on the hi-hat's choke group closes its ringing open hats.
    if (def->chokeGroup && recipe != kDrumKindOpenHiHat)
        for (DrumVoice& v : s->voices)
            if (v.active && !v.releasing && v.channel == channel && v.group == def->chokeGroup &&
                v.recipe == kDrumKindOpenHiHat)
                release(&v);
    // A cymbal choke grabs the lane's ringing cymbal and makes no sound.
    if (recipe == kDrumKindChoke) {
        for (DrumVoice& v : s->voices)
            if (v.active && !v.releasing && v.channel == channel && v.lane == note.string &&
                v.recipe == kDrumKindRingingCymbal)
                release(&v);
        return;
    }

    float velocity = float(note.velocity) / 127.0f;
    float gain = velocity * velocity * noteMixGain(note);
    if (note.levelCount) gain *= note.levels[0].value;
    if (t.flam) {
        startVoice(s, note, def, channel, recipe, gain * kFlamGrace, 0);
        startVoice(s, note, def, channel, recipe, gain, kFlamDelaySeconds);
    } else {
        startVoice(s, note, def, channel, recipe, gain, 0);
    }
}

void drumsStop(void*, u8, u8, u8, u8) {}

void drumsAllNotesOff(void* object) {
    for (DrumVoice& v : self(object)->voices)
        if (v.active && !v.releasing) release(&v);
}

// --- section: rendering ------------------------------------------------------------------

// Where a voice adds its output: an element output of its channel when it has
// them, else the channel's tap, else the destination.
f32* outputOf(DrumSynth* s, const DrumVoice& v, f32* destination) {
    f32* out = destination;
    if (s->tapMask & (1u << v.channel) && s->taps[v.channel]) out = s->taps[v.channel];
    if (s->stems[v.channel] && s->stemMap[v.channel]) {
        f32* stem = s->stems[v.channel][s->stemMap[v.channel][v.element]];
        if (stem) out = stem;
    }
    return out;
}

// The clock, gains, noise and peaks stay in locals through the block (the
// formulas never read them) and are stored back at its end.
void renderVoice(DrumSynth* s, DrumVoice* v, f32* destination, u32 frames, float glide) {
    f32* out = outputOf(s, *v, destination);
    float targetL, targetR;
    targetGains(s, *v, &targetL, &targetR);
    DrumFormula formula = v->recipe < kDrumRecipeCount ? kDrumRecipes[v->recipe].formula[v->machine] : nullptr;
    const float machineGain = kMachineGain[v->machine], step = s->invRate;
    const float length = v->length, releaseStart = v->releaseStart;
    const bool releasing = v->releasing;
    float time = v->time, gainL = v->gainL, gainR = v->gainR;
    float peakL = 0, peakR = 0;
    u32 seed = v->seed;
    bool ended = false;
    DrumSample in{0, 0, step};
    for (u32 i = 0; i < frames; ++i) {
        float t = time;
        time += step;
        gainL += (targetL - gainL) * glide;
        gainR += (targetR - gainR) * glide;
        if (t < 0) continue;
        in.t = t;
        in.n = noiseStep(&seed);
        float y = formula ? formula(*v, in) : 0.0f;
        y = y * machineGain;
        y = y * kOutputScale;
        if (releasing) y = y * plainExp(-(t - releaseStart) / kReleaseSeconds);
        float left = gainL * y, right = gainR * y;
        out[2 * i] += left;
        out[2 * i + 1] += right;
        peakL = std::fmax(peakL, std::fabs(left));
        peakR = std::fmax(peakR, std::fabs(right));
        if (time > length || (releasing && time - releaseStart > kReleaseEndSeconds)) {
            ended = true;
            break;
        }
    }
    v->time = time;
    v->gainL = gainL;
    v->gainR = gainR;
    v->seed = seed;
    if (ended) v->active = 0;
    f32* channelPeak = s->channelPeak[v->channel];
    f32* lanePeak = s->elementPeak[v->channel][v->lane];
    channelPeak[0] = std::fmax(channelPeak[0], peakL);
    channelPeak[1] = std::fmax(channelPeak[1], peakR);
    lanePeak[0] = std::fmax(lanePeak[0], peakL);
    lanePeak[1] = std::fmax(lanePeak[1], peakR);
}

void guardDenormals(DrumVoice* v) {
    v->highPass.guardDenormals();
    if (std::fabs(v->state) < kDenormal) v->state = 0;
    if (std::fabs(v->gainL) < kDenormal) v->gainL = 0;
    if (std::fabs(v->gainR) < kDenormal) v->gainR = 0;
}

// Above 0.6 the main output bends smoothly towards (never past) magnitude 1.
void softLimit(f32* samples, u32 count) {
    constexpr float knee = 0.6f, room = 0.39999998f;
    for (u32 i = 0; i < count; ++i) {
        float m = std::fabs(samples[i]);
        if (m > knee) samples[i] = std::copysign(knee + room * plainTanh((m - knee) / room), samples[i]);
    }
}

void drumsRender(void* object, f32* destination, u32 frames) {
    DrumSynth* s = self(object);
    if (frames == 0) return;
    std::memset(destination, 0, sizeof(f32) * 2 * frames);
    float glide = 1.0f - plainExp(-1.0f / (kGainGlideSeconds * s->rate));
    for (DrumVoice& v : s->voices) {
        if (!v.active) continue;
        renderVoice(s, &v, destination, frames, glide);
        guardDenormals(&v);
    }
    softLimit(destination, 2 * frames);
}

// --- section: peaks, taps, element outputs, destroy ---------------------------------------

void takePeak(f32* peak, f32* left, f32* right) {
    if (left) *left = peak ? peak[0] : 0;
    if (right) *right = peak ? peak[1] : 0;
    if (peak) peak[0] = peak[1] = 0;
}

void drumsChannelPeak(void* object, u8 channel, f32* left, f32* right) {
    DrumSynth* s = self(object);
    takePeak(channel < kChannels ? s->channelPeak[channel] : nullptr, left, right);
}

void drumsElementPeak(void* object, u8 channel, u8 lane, f32* left, f32* right) {
    DrumSynth* s = self(object);
    takePeak(channel < kChannels && lane < kLanes ? s->elementPeak[channel][lane] : nullptr, left, right);
}

void drumsSetTaps(void* object, u16 mask, f32* const* buffers) {
    DrumSynth* s = self(object);
    s->tapMask = buffers ? mask : 0;
    s->taps = buffers;
}

void drumsSetElementOutputs(void* object, u8 channel, f32* const* buffers, const u8* stemMap, u8) {
    DrumSynth* s = self(object);
    if (channel >= kChannels) return;
    s->stems[channel] = stemMap ? buffers : nullptr;
    s->stemMap[channel] = stemMap;
}

void drumsDestroy(void* object) {
    DrumSynth* s = self(object);
    freeBytes(s->alloc, s, sizeof(DrumSynth));
}

}  // namespace

// --- section: lengths and creation ---------------------------------------------------------

float lengthOf(u32 recipe) { return recipe < kDrumRecipeCount ? kDrumRecipes[recipe].lengthSeconds : 1.0f; }

float electroLength(u32 mode, u32 recipe) {
    if (recipe >= kDrumRecipeCount || mode > kDrum909) return 0;
    return kDrumRecipes[recipe].machineSeconds[mode];
}

Instrument* createDrumSynth(Allocator* alloc, double rate, unsigned) {
    alloc = orDefault(alloc);
    // The note lanes are built here, on the control thread, so no hit ever
    // builds them on the audio thread.
    prepareDrumElements();
    auto* s = static_cast<DrumSynth*>(allocBytes(alloc, sizeof(DrumSynth), alignof(DrumSynth)));
    VX_ASSERT(s);
    std::memset(s, 0, sizeof *s);
    s->alloc = alloc;
    s->rate = f32(rate);
    s->invRate = 1.0f / s->rate;
    for (u32 c = 0; c < kChannels; ++c) {
        for (u32 l = 0; l < kLanes; ++l) {
            s->lanes[c][l].mix = defaultDrumMix();
            computeElement(&s->lanes[c][l]);
        }
        s->channelLeft[c] = s->channelRight[c] = 1;
        s->level[c] = s->volume[c] = s->expression[c] = 1;
    }
    for (u32 r = 0; r < kDrumRecipeCount; ++r) {
        // A corner at or above Nyquist would make an unstable section at very
        // low rates; at the usual rates every corner is far below the limit.
        double corner = std::fmin(double(kDrumRecipes[r].highPassHz), 0.45 * rate);
        s->highPass[r].highPass(corner, rate, kHighPassD);
    }

    Instrument& t = s->table;
    t.object = s;
    t.setProgram = drumsSetProgram;             // audio side: no allocation, no locks
    t.start = drumsStart;                       // audio side
    t.stop = drumsStop;                         // hits ring out
    t.allNotesOff = drumsAllNotesOff;           // audio side, before the synth is replaced
    t.setElementMix = drumsSetElementMix;       // audio side
    t.setChannelMix = drumsSetChannelMix;       // audio side
    t.render = drumsRender;                     // audio side
    t.destroy = drumsDestroy;                   // control side, after retirement
    t.control = drumsControl;                   // audio side
    t.channelPeak = drumsChannelPeak;           // audio side, once per chunk
    t.elementPeak = drumsElementPeak;           // audio side, once per chunk
    t.setTaps = drumsSetTaps;                   // audio side, when the mask changes
    t.setElementOutputs = drumsSetElementOutputs;  // audio side, before each rendering
    return &s->table;
}

}  // namespace vx
