// Voices and programs: every span becomes a voice started on its route's
// instrument and stopped when it ends; before anything sounds each route's
// program, channel mix, element mixes and instrument parameters go to the
// instruments, only what changed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio/engine/Engine.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

// Keeps the instruments in step with the current spans and routes. A starting span passes the mute
// tests, ends the earlier voice on its string, takes a place in the voice table and reaches the
// instrument as a NoteStart with its times divided by the speed. The table stays packed because a
// release moves the last voice into the gap, so an index does not outlive a release. Settings go
// through records of what was last sent, and a value equal to its record is not sent again; a
// replaced instrument therefore needs its records reset.
bool differs(f32 sent, f32 value) { return std::isnan(sent) || std::memcmp(&sent, &value, sizeof value) != 0; }

}  // namespace

Instrument* Engine::instrumentFor(u32 slot) const {
    if (slot >= kSlotCount) return nullptr;
    Instrument* in = instruments[slot];
    // The two sampled drum slots fall back on the drum synth when empty. Any other empty slot
    // gives null, as does one out of range, so callers must test the result.
    if (!in && (slot == kSlotSoundFontDrums || slot == kSlotSampleDrums)) in = instruments[kSlotDrumSynth];
    return in;
}

u8 Engine::openPitchOf(u8 track, u8 string) const {
    // The top bit is dropped to get the string number, so 0x82 reads as string 2. The value 255,
    // used for no string, is kept and fails the range test below, giving 0.
    u8 s = string == 255 ? string : u8(string & 0x7F);
    if (s > 15 || !current || track >= current->liveMaps.count) return 0;
    const LiveMap& m = current->liveMaps[track];
    if (m.kind == kRouteDrums || m.kind == kRouteKeys || s >= m.count) return 0;
    return m.openPitches[s];
}

NoteStart Engine::noteStartOf(const Span& s) const {
    NoteStart n;
    // Clearing everything first matters because setNoteMix returns without touching the note when
    // its route is not shared, and ownMix must then read 0.
    std::memset(&n, 0, sizeof n);
    n.channel = s.channel;
    n.key = s.pitch;
    n.velocity = s.velocity;
    n.track = s.route;
    n.string = s.string;
    n.openPitch = openPitchOf(s.route, s.string);
    n.flags = s.flags;
    // Span times are in the unplayed timeline, so they shrink as speed grows: a length of 4 at
    // speed 2 becomes 2. Bend and level times are scaled alike, their values are not.
    n.length = f32((s.end - s.start) / speed);
    n.technique = s.fret;
    n.element = s.element;
    n.slap = s.slap;
    // The count is cut to 16 before the copy, so a longer list loses its tail instead of running
    // past the loop's limit. Levels are held to 10 in the same way.
    n.bendCount = u8(s.bendCount > 16 ? 16 : s.bendCount);
    for (u32 k = 0; k < n.bendCount; ++k) n.bends[k] = {f32(s.bends[k].time / speed), s.bends[k].value};
    n.levelCount = u8(s.levelCount > 10 ? 10 : s.levelCount);
    for (u32 k = 0; k < n.levelCount; ++k) n.levels[k] = {f32(s.levels[k].time / speed), s.levels[k].value};
    setNoteMix(n, s.route);
    return n;
}

void Engine::setNoteMix(NoteStart& n, u32 r) const {
    // Only shared routes give notes a mix of their own. Their channel stays at unity in
    // applyPrograms, so the fader is not applied twice.
    if (!current || r >= current->routes.count || !current->routes[r].shared) return;
    const TrackRoute& route = current->routes[r];
    i32 volume = route.volume, pan = route.pan;
    // An override other than kNotAutomated replaces the route's own value and is clamped to its
    // range. The tables are consulted only for the first 256 routes; later ones use the plain
    // route values.
    if (r < 256 && routeVolumeOverride[r] != kNotAutomated) volume = std::clamp(routeVolumeOverride[r], 0, 127);
    if (r < 256 && routePanOverride[r] != kNotAutomated) pan = std::clamp(routePanOverride[r], -64, 63);
    n.ownMix = 1;
    n.mixGain = route.silent ? 0 : drumMixGain(u8(volume));
    // Pan runs from -64 to 63, so the left end is exactly -1 and the right end 0.984375.
    n.mixPan = f32(pan) / 64.0f;
    n.program = r < 256 && routeProgramOverride[r] != kNotAutomated ? u8(std::clamp(routeProgramOverride[r], 0, 127))
                                                                     : route.program;
}

void Engine::triggerDucks(const Span& s) {
    if (!anyTrigger || !current || s.route >= current->routes.count || (s.flags & kSpanFretNoise)) return;
    const TrackRoute& route = current->routes[s.route];
    // Element 255 tells the processor that the trigger does not come from a drum route.
    u8 element = route.kind == kRouteDrums ? s.element : 255;
    f32 velocity = f32(s.velocity) / 127.0f;
    for (CompiledPatch* p : installed) {
        if (!p) continue;
        for (u32 k = 0; k < p->stepCount; ++k) {
            ProcessorNode* proc = p->steps[k].processor;
            if (proc && proc->trigger && !p->steps[k].bypass) proc->trigger(proc->self, route.trackId, element, velocity);
        }
    }
}

void Engine::startSpan(u32 index) {
    const Span& s = current->spans[index];
    bool muted = s.route < 64 && (mutedTracks >> s.route & 1);
    // When there are steps, the tracks in the current step's mask are muted too. The bound of 64
    // keeps the shift valid, so a higher route is not muted by either mask.
    if (current->stepCount > 0 && s.route < 64 && (current->steps[step].tracks >> s.route & 1)) muted = true;
    if (muted || s.toMidiOut) {
        // A muted or MIDI-only span still fires the triggers, so ducking goes on although no voice
        // is started here.
        triggerDucks(s);
        return;
    }
    if (s.string != 255)
        for (u32 i = voiceCount; i-- > 0;)
            if (voices[i].track == s.route && voices[i].string == s.string) releaseVoice(i);
    // A full table gives up the voice at index 0, which need not be the oldest since releases
    // reorder the table.
    if (voiceCount == kEngineVoices) releaseVoice(0);
    EngineVoice& v = voices[voiceCount++];
    v.note = s.note, v.instanceId = s.instanceId, v.pass = s.pass, v.sub = s.sub, v.repeat = s.repeat;
    v.channel = s.channel, v.key = s.pitch, v.track = s.route, v.string = s.string, v.slot = s.slot;
    v.end = s.end;
    if (Instrument* in = instrumentFor(s.slot)) in->start(in->object, noteStartOf(s));
    triggerDucks(s);
}

void Engine::releaseVoice(u32 i) {
    if (i >= voiceCount) return;
    const EngineVoice& v = voices[i];
    // The stop must go out before the next line, because v refers to the entry that is about to be
    // overwritten by the last voice.
    if (Instrument* in = instrumentFor(v.slot)) in->stop(in->object, v.channel, v.key, v.track, v.string);
    voices[i] = voices[--voiceCount];
}

void Engine::setTrackMix(Instrument* in, const TrackRoute& route, f32 gain, f32 pan) {
    // While layers mix, the channel's layer gain scales the fader. A stem
    // channel's instrument plays at unity: the engine keeps the fader and
    // applies it to the stems after the channel's patch.
    if (layerMixing && route.channel < 16) gain *= layerGain[route.channel];
    // The gain and pan kept here are what finishStems applies after the patch; sending them to the
    // instrument as well would apply the fader twice.
    if (route.kind == kRouteDrums && route.channel < 16 && (stemMask >> route.channel & 1)) {
        stemGain[route.channel] = gain, stemPan[route.channel] = pan;
        gain = 1, pan = 0;
    }
    in->setChannelMix(in->object, route.channel, gain, pan);
}

void Engine::applyPrograms() {
    if (!current) return;
    const u32 routeCount = current->routes.count;
    for (u32 r = 0; r < routeCount; ++r) {
        const TrackRoute& route = current->routes[r];
        if (route.kind != kRouteDrums || route.channel > 15) continue;
        Instrument* in = instrumentFor(route.slot);
        if (!in || !in->setElementMix) continue;
        u8 ch = route.channel;
        // A channel that moves to another drum slot meets an instrument that may not have its
        // mixes. Filling the record with 0xFF bytes marks all 16 elements as unsent.
        if (drumSlotSeen[ch] != route.slot) {
            drumSlotSeen[ch] = route.slot;
            std::memset(elementSent[ch], 0xFF, sizeof elementSent[ch]);
        }
        for (u8 e = 0; e < 16; ++e) {
            if (std::memcmp(&elementSent[ch][e], &route.laneMix[e], sizeof(DrumMix)) == 0) continue;
            in->setElementMix(in->object, ch, e, route.laneMix[e]);
            elementSent[ch][e] = route.laneMix[e];
        }
    }
    for (u32 r = 0; r < routeCount; ++r) {
        const TrackRoute& route = current->routes[r];
        if (route.channel > 15 || route.slot >= kSlotCount) continue;
        Instrument* in = instrumentFor(route.slot);
        if (!in || !in->setChannelMix) continue;
        // A shared channel stays at unity: its notes carry their own faders.
        u32 key = route.shared ? 1u << 24 : u32(route.silent) << 16 | u32(u8(route.pan)) << 8 | route.volume;
        // The key packs the whole channel mix into one number to compare: volume 100 with pan -1,
        // not silent, gives 0xFF64. A shared route has a key of its own in bit 24, so its volume
        // and pan changes send nothing here.
        if (mixSent[route.slot][route.channel] == key) continue;
        mixSent[route.slot][route.channel] = key;
        f32 gain = route.shared ? 1 : route.silent ? 0 : drumMixGain(route.volume);
        setTrackMix(in, route, gain, route.shared ? 0 : f32(route.pan) / 64.0f);
    }
    const u16 tapped = tapChannels();
    for (u32 s = 0; s < kSlotCount; ++s) {
        Instrument* in = instruments[s];
        if (!in || !in->setTaps || tapSent[s] == tapped) continue;
        tapSent[s] = tapped;
        in->setTaps(in->object, tapped, taps);
    }
    // Which channels each slot renders apart (for their patches).
    const TrackRoute* first[16] = {};
    for (u32 r = 0; r < routeCount; ++r) {
        const TrackRoute& route = current->routes[r];
        // The first route on a channel decides its slot and its source parameters in the steps
        // below; later routes on it are ignored there.
        if (route.channel < 16 && !first[route.channel]) first[route.channel] = &route;
    }
    std::memset(splitMask, 0, sizeof splitMask);
    u16 apart = 0;
    for (u32 c = 0; c < 16; ++c) {
        if (!first[c]) continue;
        u8 slot = first[c]->slot;
        if (slot == 1 || slot == 4 || slot == 6 || slot == 7 || slot == 8) {
            splitMask[slot] = u16(splitMask[slot] | 1u << c);
            apart = u16(apart | 1u << c);
        }
    }
    // Slot 0 takes every channel not claimed above, including those without a route. With channels
    // 2 and 3 on slot 4, splitMask[4] is 0x000C and splitMask[0] is 0xFFF3.
    splitMask[0] = u16(~apart);
    if (Instrument* synth = instruments[kSlotSynth]; synth && synth->setChannelParam)
        for (u32 c = 0; c < 16; ++c) {
            if (!first[c] || first[c]->slot != kSlotSynth) continue;
            for (u32 k = 0; k < kSourceParamCount; ++k) {
                f32 v = first[c]->sourceParams[k];
                // A NaN in the record means nothing has been sent yet, so the first value goes out
                // whatever it is.
                if (!differs(synthParams[c][k], v)) continue;
                synth->setChannelParam(synth->object, u8(c), k, v);
                synthParams[c][k] = v;
            }
        }
    if (Instrument* guitar = instruments[kSlotGuitar]; guitar && guitar->setChannelParam) {
        static const u32 kGuitarParams[5] = {59, 60, 61, 0, 73};
        for (u32 c = 0; c < 16; ++c) {
            if (!first[c] || first[c]->slot != kSlotGuitar) continue;
            for (u32 k = 0; k < 5; ++k) {
                // The record is indexed by place in the table and the instrument by the parameter
                // number itself, so k = 4 compares guitarParams[c][4] but sends parameter 73.
                f32 v = first[c]->sourceParams[kGuitarParams[k]];
                if (!differs(guitarParams[c][k], v)) continue;
                guitar->setChannelParam(guitar->object, u8(c), kGuitarParams[k], v);
                guitarParams[c][k] = v;
            }
        }
    }
    if (Instrument* sampler = instruments[kSlotSampleInstrument]; sampler && sampler->setChannelParam) {
        for (u32 c = 0; c < 16; ++c) {
            if (!first[c] || first[c]->slot != kSlotSampleInstrument) continue;
            for (u32 k = 0; k < 4; ++k) {
                // Parameters 69 to 72 are kept in the record as 0 to 3.
                f32 v = first[c]->sourceParams[69 + k];
                if (!differs(sampleParams[c][k], v)) continue;
                sampler->setChannelParam(sampler->object, u8(c), 69 + k, v);
                sampleParams[c][k] = v;
            }
        }
    }
    if (Instrument* guitar = instruments[kSlotGuitar]) {
        if (guitar->setChannelDoubled)
            for (u32 c = 0; c < 16; ++c) {
                // Unlike the loops that skip channels of other slots, this one sends 0 for them,
                // so doubling is switched off when a channel leaves the guitar.
                u8 doubled = first[c] && first[c]->slot == kSlotGuitar && first[c]->doubled ? 1 : 0;
                if (doubledSent[c] == doubled) continue;
                doubledSent[c] = doubled;
                guitar->setChannelDoubled(guitar->object, u8(c), doubled);
            }
        if (guitar->setChannelWidth)
            for (u32 c = 0; c < 16; ++c) {
                if (!first[c] || first[c]->slot != kSlotGuitar) continue;
                if (attackSent[c] != first[c]->attack && guitar->setChannelAttack) {
                    attackSent[c] = first[c]->attack;
                    guitar->setChannelAttack(guitar->object, u8(c), f32(first[c]->attack) / 100.0f);
                }
                // The record holds the route's whole number, which makes the comparison exact; the
                // instrument gets it divided by 100, so 80 arrives as 0.8.
                if (widthSent[c] != first[c]->width) {
                    widthSent[c] = first[c]->width;
                    guitar->setChannelWidth(guitar->object, u8(c), f32(first[c]->width) / 100.0f);
                }
            }
    }
    for (u32 r = 0; r < routeCount; ++r) {
        const TrackRoute& route = current->routes[r];
        if (route.channel > 15) continue;
        bool drum = route.kind == kRouteDrums;
        for (u32 s = 0; s < kSlotCount; ++s) {
            Instrument* in = instruments[s];
            // The program goes to each loaded instrument of the route's kind, drum or not, and not
            // just to the route's own slot. A fallback or a later change of slot within that kind
            // then finds it already set.
            if (!in || isDrumSlot(s) != drum || programSent[s][route.channel] == route.program) continue;
            programSent[s][route.channel] = route.program;
            in->setProgram(in->object, route.channel, route.program);
        }
    }
}

}  // namespace vx
