#include "core/audio/instruments/TsfDrumKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

constexpr u32 kSliceFrames = 64;
constexpr f32 kFadeSilent = 1e-4f;  // a fade below this is silence

DrumBankState* stateOf(void* object) { return static_cast<DrumBankState*>(object); }
bool hasBit(u32 mask, u32 bit) { return (mask >> bit) & 1; }
u32 playerChannel(u32 channel, u32 slot) { return channel * 16 + slot; }

// Volume, pan and tuning of one element slot's player channel. A muted
// element never sounds; while any element of the channel is soloed only the
// soloed ones do.
void applyElement(DrumBankState* s, u32 channel, u32 slot, bool anySolo) {
    const DrumMix& mix = s->mixes[channel][slot];
    u32 c = playerChannel(channel, slot);
    bool sounding = !(mix.flags & kDrumMixMuted) && (!anySolo || (mix.flags & kDrumMixSolo));
    f32 v = s->volumeFactor[channel];
    f32 volume = sounding ? drumMixGain(mix.volume) * s->gain[channel] * v * v * v * s->fadeGain[c] : 0.0f;
    tsf_channel_set_volume(s->font, int(c), volume);
    f32 pan = std::clamp(f32(mix.pan) / 64.0f + s->pan[channel], -1.0f, 1.0f);
    tsf_channel_set_pan(s->font, int(c), (pan + 1) * 0.5f);
    tsf_channel_set_tuning(s->font, int(c), f32(mix.tune));
}

bool anySoloOn(const DrumBankState* s, u32 channel) {
    for (const DrumMix& mix : s->mixes[channel])
        if (mix.flags & kDrumMixSolo) return true;
    return false;
}

void applyOne(DrumBankState* s, u32 channel, u32 slot) { applyElement(s, channel, slot, anySoloOn(s, channel)); }

void applyChannel(DrumBankState* s, u32 channel) {
    bool anySolo = anySoloOn(s, channel);
    for (u32 slot = 0; slot < 16; ++slot) applyElement(s, channel, slot, anySolo);
}

void startChokeFade(DrumBankState* s, u32 c) {
    s->fading[c] = kTsfFadeChoke;
    s->fadeDelayFrames[c] = 0;
}

// A closed or pedal stroke on a choke group releases the open strokes of
// every element of that group on the same channel. A release alone lets an
// open hi-hat ring on for its whole release time, so the other slots of the
// group also fade out quickly; on the hit's own slot the bank's exclusive
// classes cut the open stroke, and a fade there would take the new hit too.
void chokeGroup(DrumBankState* s, u32 channel, u32 hitSlot, u8 group) {
    for (u32 slot = 0; slot < 16; ++slot) {
        u32 c = playerChannel(channel, slot);
        const DrumElement* other = drumElementDef(s->elementOf[c]);
        if (!other || other->chokeGroup != group) continue;
        for (u32 t = 0; t < other->techniqueCount; ++t)
            if (other->techniques[t].kind == kDrumKindOpenHiHat)
                tsf_channel_note_off(s->font, int(c), other->techniques[t].midiNote);
        if (slot != hitSlot) startChokeFade(s, c);
    }
}

// The stem a voice's element goes to on a channel with stem outputs; a
// number past the 16 stems falls back to the first.
u32 stemOf(const DrumBankState* s, u32 channel, u32 c) {
    u32 stem = s->outputMaps[channel][s->elementOf[c]];
    return stem < 16 ? stem : 0;
}

// Which voices one render call takes (by player channel): with `channel`
// negative the main output's (engine channel above 15, or in neither the
// stem nor the tap mask: `apart`); else that channel's, and with `stem` not
// negative only those whose element goes to that stem.
struct BankKeep {
    const DrumBankState* s;
    u16 apart;
    i32 channel;
    i32 stem;
};

int bankKeep(void* user, int voiceChannel) {
    const BankKeep* keep = static_cast<const BankKeep*>(user);
    u32 c = u32(voiceChannel);
    u32 channel = c / 16;
    if (keep->channel < 0) return channel > 15 || !hasBit(keep->apart, channel);
    if (channel != u32(keep->channel)) return 0;
    return keep->stem < 0 || stemOf(keep->s, channel, c) == u32(keep->stem);
}

// One slice while some channel sends its elements to stems.
void renderStems(DrumBankState* s, f32* out, u32 frames, u32 offset) {
    u16 tapped = tapsInUse(s->tapMask, s->taps);
    std::memset(out, 0, sizeof(f32) * 2 * frames);
    BankKeep rest{s, u16(s->outputMask | tapped), -1, -1};
    tsf_render_float_where(s->font, out, int(frames), bankKeep, &rest);
    for (u32 channel = 0; channel < 16; ++channel) {
        if (hasBit(s->outputMask, channel)) {
            u32 stems = 0;
            for (u32 slot = 0; slot < 16; ++slot) stems |= 1u << stemOf(s, channel, playerChannel(channel, slot));
            for (u32 stem = 0; stem < 16; ++stem) {
                if (!hasBit(stems, stem)) continue;
                f32* buffer = s->outputs[channel][stem];
                // A stem without a buffer stays in the main output rather than
                // leave its voices unrendered.
                f32* dst = buffer ? buffer + 2 * u64(offset) : out;
                BankKeep one{s, 0, i32(channel), i32(stem)};
                tsf_render_float_where(s->font, dst, int(frames), bankKeep, &one);
            }
        } else if (hasBit(tapped, channel)) {
            BankKeep one{s, 0, i32(channel), -1};
            tsf_render_float_where(s->font, s->taps[channel] + 2 * u64(offset), int(frames), bankKeep, &one);
        }
    }
}

// One stroke on an element's player channel; a hit carrying its track's own
// fader starts with that gain and pan on top of the element's mix, on its
// track's kit (the channel's own comes back after it).
void strike(DrumBankState* s, u32 c, u8 key, f32 velocity, const TsfFlamHit& own) {
    if (!own.ownMix) {
        tsf_channel_note_on(s->font, int(c), key, velocity);
        return;
    }
    int savedIndex = tsf_channel_get_preset_index(s->font, int(c));
    int savedBank = tsf_channel_get_preset_bank(s->font, int(c));
    tsf_channel_set_presetnumber(s->font, int(c), own.program, 1);
    tsf_channel_note_on_mixed(s->font, int(c), key, velocity, own.mixGain, own.mixPan);
    tsf_channel_set_presetindex(s->font, int(c), savedIndex);
    tsf_channel_set_bank(s->font, int(c), savedBank);
}

void startDueFlams(DrumBankState* s, u32 frames) {
    for (u32 i = 0; i < s->flamCount;) {
        TsfFlamHit& hit = s->flams[i];
        if (hit.framesToGo > frames) {
            hit.framesToGo -= frames;
            ++i;
            continue;
        }
        strike(s, hit.playerChannel, hit.key, f32(hit.velocity) / 127.0f, hit);
        hit = s->flams[--s->flamCount];
    }
}

void advanceFades(DrumBankState* s, u32 frames) {
    f32 decay = plainExp(-f32(frames) / (kTsfFadeSeconds * s->rateHz));
    f32 choke = plainExp(-f32(frames) / (kTsfChokeSeconds * s->rateHz));
    for (u32 c = 0; c < kTsfDrumPlayerChannels; ++c) {
        if (!s->fading[c]) continue;
        if (s->fadeDelayFrames[c] > 0) {
            s->fadeDelayFrames[c] -= std::min(s->fadeDelayFrames[c], frames);
            if (s->fadeDelayFrames[c] > 0) continue;
        }
        s->fadeGain[c] *= s->fading[c] == kTsfFadeChoke ? choke : decay;
        if (s->fadeGain[c] < kFadeSilent) {
            s->fadeGain[c] = 0;
            s->fading[c] = kTsfFadeNone;
        }
        applyOne(s, c / 16, c % 16);
    }
}

// --- the table -----------------------------------------------------------------

void bankSetProgram(void* object, u8 channel, u8 program) {
    DrumBankState* s = stateOf(object);
    if (channel > 15) return;
    for (u32 slot = 0; slot < 16; ++slot)
        tsf_channel_set_presetnumber(s->font, int(playerChannel(channel, slot)), program, 1);
}

void bankStart(void* object, const NoteStart& note) {
    DrumBankState* s = stateOf(object);
    u32 slot = note.string;
    if (note.channel > 15 || slot > 15 || noteSilenced(note)) return;
    const DrumElement* def = drumElementDef(note.element);
    if (!def) return;
    u32 technique = note.technique < def->techniqueCount ? note.technique : 0;
    const DrumTechnique& stroke = def->techniques[technique];
    u32 c = playerChannel(note.channel, slot);
    s->elementOf[c] = note.element;

    if (def->chokeGroup && stroke.kind != kDrumKindOpenHiHat) chokeGroup(s, note.channel, slot, def->chokeGroup);
    if (stroke.kind == kDrumKindChoke) {
        tsf_channel_note_off_all(s->font, int(c));
        startChokeFade(s, c);
        return;
    }

    // The fade restarts for the new hit. What a fade or a choke has already
    // turned down ends first, so it does not come back at full level with it.
    if (s->fadeGain[c] != 1 || s->fading[c]) {
        if (s->fadeGain[c] < 1 || s->fading[c] == kTsfFadeChoke) tsf_channel_sounds_off_all(s->font, int(c));
        s->fadeGain[c] = 1;
        s->fading[c] = kTsfFadeNone;
        applyOne(s, note.channel, slot);
    }

    // A level curve scales the hit by its first point.
    f32 velocity = f32(note.velocity);
    if (note.levelCount > 0) velocity = std::clamp(velocity * note.levels[0].value, 0.0f, 127.0f);
    u32 gap = std::max<u32>(1, u32(kTsfFlamGapSeconds * s->rateHz));
    const TsfFlamHit hit{gap, u16(c), note.key, u8(velocity), note.ownMix, note.program, noteMixGain(note), note.mixPan};
    if (stroke.flam) {
        strike(s, c, note.key, kTsfFlamSoftFactor * velocity / 127.0f, hit);
        if (s->flamCount < kTsfFlamQueue) s->flams[s->flamCount++] = hit;
    } else {
        strike(s, c, note.key, velocity / 127.0f, hit);
    }

    u8 decay = s->mixes[note.channel][slot].decay;
    if (decay < 64) {
        // 50 ms at 0, just over 1.5 s at 63.
        f32 d = f32(decay) / 64.0f;
        s->fadeDelayFrames[c] = u32((1.5f * d * d + 0.05f) * s->rateHz);
        s->fading[c] = kTsfFadeDecay;
    }
}

void bankStop(void*, u8, u8, u8, u8) {}  // hits ring out by themselves

void bankAllNotesOff(void* object) {
    DrumBankState* s = stateOf(object);
    tsf_note_off_all(s->font);
    s->flamCount = 0;
}

void bankSetElementMix(void* object, u8 channel, u8 element, const DrumMix& mix) {
    DrumBankState* s = stateOf(object);
    if (channel > 15 || element > 15) return;
    s->mixes[channel][element] = mix;
    applyChannel(s, channel);
}

void bankSetChannelMix(void* object, u8 channel, f32 gain, f32 pan) {
    DrumBankState* s = stateOf(object);
    if (channel > 15) return;
    s->gain[channel] = gain;
    s->pan[channel] = std::clamp(pan, -1.0f, 1.0f);
    applyChannel(s, channel);
}

void bankRender(void* object, f32* out, u32 frames) {
    DrumBankState* s = stateOf(object);
    for (u32 done = 0; done < frames;) {
        u32 n = std::min(kSliceFrames, frames - done);
        for (u32 i = 0; i < s->flamCount; ++i) n = std::min(n, s->flams[i].framesToGo);
        f32* slice = out + 2 * u64(done);
        if (s->outputMask)
            renderStems(s, slice, n, done);
        else
            renderTapped(s->font, slice, n, s->tapMask, s->taps, 16, done);
        startDueFlams(s, n);
        advanceFades(s, n);
        done += n;
    }
}

void bankDestroy(void* object) {
    DrumBankState* s = stateOf(object);
    tsf_close(s->font);
    freeItems(s->alloc, s, 1);
}

void bankControl(void* object, u8 channel, u8 kind, u8 number, i32 value) {
    DrumBankState* s = stateOf(object);
    if (channel > 15) return;
    if (kind == kControlChange) {
        i32 v = std::clamp(value, 0, 127);
        if (number == 7 || number == 11) {
            (number == 7 ? s->volume7 : s->expression11)[channel] = f32(v) / 127.0f;
            s->volumeFactor[channel] = s->volume7[channel] * s->expression11[channel];
            applyChannel(s, channel);
        } else {
            for (u32 slot = 0; slot < 16; ++slot)
                tsf_channel_midi_control(s->font, int(playerChannel(channel, slot)), number & 127, v);
        }
    } else if (kind == kControlPitchBend) {
        int wheel = std::clamp(value, -8192, 8191) + 8192;
        for (u32 slot = 0; slot < 16; ++slot)
            tsf_channel_set_pitchwheel(s->font, int(playerChannel(channel, slot)), wheel);
    }
}

void bankChannelPeak(void* object, u8 channel, f32* left, f32* right) {
    DrumBankState* s = stateOf(object);
    f32 l = 0, r = 0;
    if (channel <= 15) {
        for (u32 slot = 0; slot < 16; ++slot) {
            f32 sl = 0, sr = 0;
            tsf_channel_levels(s->font, int(playerChannel(channel, slot)), &sl, &sr);
            l = std::max(l, sl);
            r = std::max(r, sr);
        }
    }
    if (left) *left = l;
    if (right) *right = r;
}

void bankElementPeak(void* object, u8 channel, u8 element, f32* left, f32* right) {
    DrumBankState* s = stateOf(object);
    f32 l = 0, r = 0;
    if (channel <= 15 && element <= 15) tsf_channel_levels(s->font, int(playerChannel(channel, element)), &l, &r);
    if (left) *left = l;
    if (right) *right = r;
}

void bankSetTaps(void* object, u16 mask, f32* const* taps) {
    DrumBankState* s = stateOf(object);
    s->tapMask = taps ? mask : 0;
    s->taps = taps;
}

void bankSetElementOutputs(void* object, u8 channel, f32* const* buffers, const u8* map, u8) {
    DrumBankState* s = stateOf(object);
    if (channel > 15) return;
    s->outputs[channel] = map ? buffers : nullptr;
    s->outputMaps[channel] = map;
    if (buffers && map)
        s->outputMask |= u16(1u << channel);
    else
        s->outputMask &= u16(~(1u << channel));
}

}  // namespace

Instrument* createTsfDrumBank(Allocator* alloc, Instrument* instrument, double rateHz) {
    alloc = orDefault(alloc);
    TsfState* source = tsfInstrumentState(instrument);
    if (!source) return nullptr;
    tsf* font = setUpTsfPlayer(tsf_copy(source->font), rateHz, kTsfDrumVoices);
    if (!font) return nullptr;
    for (u32 c = 0; c < kTsfDrumPlayerChannels; ++c) tsf_channel_set_presetnumber(font, int(c), 0, 1);
    DrumBankState* s = newTsfState<DrumBankState>(alloc, font, rateHz);
    if (!s) return nullptr;
    DrumMix mix = defaultDrumMix();
    for (auto& channel : s->mixes)
        for (DrumMix& m : channel) m = mix;
    for (u32 c = 0; c < 16; ++c) {
        s->gain[c] = 1;
        s->volumeFactor[c] = 1;
        s->volume7[c] = 1;
        s->expression11[c] = 1;
    }
    for (f32& g : s->fadeGain) g = 1;
    Instrument& t = s->table;
    t.object = s;
    t.setProgram = bankSetProgram;
    t.start = bankStart;
    t.stop = bankStop;
    t.allNotesOff = bankAllNotesOff;
    t.setElementMix = bankSetElementMix;
    t.setChannelMix = bankSetChannelMix;
    t.render = bankRender;
    t.destroy = bankDestroy;
    t.control = bankControl;
    t.channelPeak = bankChannelPeak;
    t.elementPeak = bankElementPeak;
    t.setTaps = bankSetTaps;
    t.setElementOutputs = bankSetElementOutputs;
    return &s->table;
}

DrumBankState* tsfDrumBankState(const Instrument* instrument) {
    if (!instrument || instrument->start != bankStart) return nullptr;
    return stateOf(instrument->object);
}

}  // namespace vx
