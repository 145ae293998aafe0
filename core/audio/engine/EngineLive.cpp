// Live input and previews on the audio side: the process-wide input hub, the
// live input map, live notes from the MIDI hub, auditions, and the log of
// heard notes.
#include <cmath>
#include <cstring>

#include "core/audio/engine/Engine.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

constexpr f32 kLiveNoteSeconds = 1.0f;
constexpr f32 kChokeSeconds = 0.05f;

bool isNoteOn(const MidiEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 > 0; }

u8 velocityOf(i64 v) { return u8(v < 1 ? 1 : v > 127 ? 127 : v); }

}  // namespace

// --- live notes and previews -----------------------------------------------------------------

void Engine::stopLiveEntry(u32 i) {
    // n refers into the list, so the instrument must be stopped before the shift below overwrites
    // the entry. Closing the gap keeps the later entries in order, and loops that remove entries
    // run from the end so that none is skipped.
    const LiveNote& n = live.notes[i];
    if (Instrument* in = instrumentFor(n.slot)) in->stop(in->object, n.channel, n.key, n.route, n.string);
    for (u32 k = i + 1; k < live.noteCount; ++k) live.notes[k - 1] = live.notes[k];
    --live.noteCount;
}

// Makes room for one more entry: a full list stops its first entry and moves
// the last into its place.
static void makeRoom(Engine& e) {
    LiveState& l = e.live;
    if (l.noteCount < kLiveNotes) return;
    const LiveNote& first = l.notes[0];
    if (Instrument* in = e.instrumentFor(first.slot)) in->stop(in->object, first.channel, first.key, first.route, first.string);
    l.notes[0] = l.notes[kLiveNotes - 1];
    l.noteCount = kLiveNotes - 1;
}

void Engine::releaseLive() {
    for (u32 i = 0; i < live.noteCount; ++i) {
        const LiveNote& n = live.notes[i];
        if (Instrument* in = instrumentFor(n.slot)) in->stop(in->object, n.channel, n.key, n.route, n.string);
    }
    live.noteCount = 0;
}

void Engine::logHeard(const MidiEvent& e, const NoteStart& n) {
    const u32 w = live.heardWrite.load(std::memory_order_relaxed);
    // The two counters are not reduced to the log's size; their unsigned difference is the number
    // of unread entries. A full log drops the new note rather than overwrite one not yet read.
    if (w - live.heardRead.load(std::memory_order_acquire) >= kHeardLog) return;
    const u32 legato = (n.flags & kSpanHammerOn) ? 1 : (n.flags & kSpanPullOff) ? 2 : 0;
    live.heard[w % kHeardLog] = HeardNote{e.time, hostTime, e.port, n.key, n.string, u32(n.velocity) << 8 | legato};
    // The release store comes after the entry is written, so a reader that loads the counter with
    // acquire finds the entry complete.
    live.heardWrite.store(w + 1, std::memory_order_release);
}

void Engine::applyLive() {
    MidiHub& hub = midiHub();
    if (hub.engine == this) {
        MidiEvent e;
        while (hub.popLive(this, &e)) {
            // A note that waited this long would sound late; its note-off
            // still comes and finds nothing.
            if (isNoteOn(e) && e.time < hostTime - kLiveNoteMaxAge) continue;
            active = 1;
            liveEvent(e);
        }
        return;
    }
    // An engine the hub does not feed takes no note-offs from it, so its live notes are ended
    // here; previews go on.
    for (u32 i = live.noteCount; i-- > 0;)
        if (live.notes[i].source != kPreviewSource) stopLiveEntry(i);
}

void Engine::liveEvent(const MidiEvent& e) {
    if (!current || live.activeCount == 0) return;
    const u8 type = e.status & 0xF0;
    const u8 ch = e.status & 0x0F;
    if (type == 0x80 || type == 0x90) {
        // A note-on passes through here too: a key struck again first ends its earlier notes from
        // the same port and channel, on whichever routes they sound.
        for (u32 i = live.noteCount; i-- > 0;) {
            const LiveNote& n = live.notes[i];
            if (n.source == e.port && n.source != kPreviewSource && n.midiChannel == ch && n.midiKey == (e.data1 & 0x7F))
                stopLiveEntry(i);
        }
        // A note-on of velocity 0 is a note-off.
        if (!isNoteOn(e)) return;
    }
    // The foot controller only stores the pedal position for its port; later drum hits use it in
    // liveOn to choose their technique.
    if (type == 0xB0 && e.data1 == 4) {
        if (e.port < kMidiPortCount) {
            live.pedals.position[e.port] = e.data2 & 0x7F;
            live.pedals.known = u16(live.pedals.known | 1u << e.port);
        }
        return;
    }
    const MidiHub& hub = midiHub();
    i32 routeOf[kLiveMapEntries];
    bool someNotDrums = false;
    // Map entries name tracks by id, so each event looks up the route in the current song; the
    // first match counts, and -1 marks an entry whose track has none.
    for (u32 k = 0; k < live.activeCount; ++k) {
        routeOf[k] = -1;
        for (u32 r = 0; r < current->routes.count && routeOf[k] < 0; ++r)
            if (current->routes[r].trackId == live.active[k].trackId) routeOf[k] = i32(r);
        if (routeOf[k] < 0) continue;
        live.active[k].kind = current->routes[u32(routeOf[k])].kind;
        if (live.active[k].kind != kRouteDrums) someNotDrums = true;
    }
    const bool drumPort = e.port < hub.portCount && e.port < kMidiPortCount && hub.ports[e.port].mode == kPortDrums;
    for (u32 k = 0; k < live.activeCount; ++k) {
        if (routeOf[k] < 0) continue;
        const LiveMapEntry& entry = live.active[k];
        const bool drums = entry.kind == kRouteDrums;
        bool takes;
        // An entry for any input splits by port: a drum port plays only drum tracks, and other
        // ports play the non-drum tracks, or the drum tracks when the map reaches nothing else. An
        // entry with its own source ignores this split.
        if (entry.source >= kAnyInput)
            takes = drumPort ? drums : (!drums || !someNotDrums);
        else
            takes = entry.source == e.port;
        if (takes) liveOn(e, u32(routeOf[k]));
    }
}

void Engine::liveOn(const MidiEvent& e, u32 r) {
    if (!current || r >= current->routes.count) return;
    const TrackRoute& route = current->routes[r];
    Instrument* in = instrumentFor(route.slot);
    const LiveMap* map = r < current->liveMaps.count ? &current->liveMaps[r] : nullptr;
    const bool drumMap = map && map->kind == kKindDrums;
    const bool frettedMap = map && map->kind == kKindStrings && map->count > 0;
    const MidiHub& hub = midiHub();
    const u8 type = e.status & 0xF0;
    const u8 ch = e.status & 0x0F;
    const u8 key = e.data1 & 0x7F;
    const bool slotKnown = e.port < kMidiPortCount;
    const i32 guitarString = frettedMap ? hub.guitarString(e.port, ch, map->count) : -1;
    const bool guitar = guitarString >= 0;
    if (type == 0x90) {
        if (!in || route.silent || !isNoteOn(e)) return;
        NoteStart n;
        std::memset(&n, 0, sizeof n);
        n.channel = route.channel;
        n.key = key;
        n.velocity = velocityOf(e.data2);
        n.track = u8(r);
        n.string = 255;
        n.length = kLiveNoteSeconds;
        if (drumMap) {
            const u32 hit = hub.drumHit(e.port, key);
            const u8 element = u8(hit & 0xFF);
            const u8 lane = map->laneOfElement[element];
            if (lane == 255) return;
            n.string = lane;
            n.element = element;
            n.technique = live.pedals.technique(e.port, element, u8(hit >> 8));
        } else if (frettedMap) {
            const u8 open = guitar ? map->openPitches[guitarString] : 0;
            // With an open pitch of 40 and 22 frets, keys 40 to 62 stay on the string the guitar
            // channel names; any other key goes through pickString, as a key from a keyboard does.
            if (guitar && key >= open && key <= u32(open) + map->fretCount) {
                n.string = u8(guitarString);
            } else {
                u16 busy = 0;
                for (u32 i = 0; i < live.noteCount; ++i)
                    if (live.notes[i].route == r && live.notes[i].string < 16)
                        busy = u16(busy | 1u << live.notes[i].string);
                const i32 picked = pickString(*map, key, busy, live.lastFret);
                if (picked < 0) return;
                n.string = u8(picked);
                const i32 fret = i32(key) - i32(map->openPitches[picked]);
                // An open string leaves lastFret alone, so the next pick is still given the last
                // fretted position.
                if (fret > 0) live.lastFret = fret;
            }
            if (guitar) {
                const bool legato = slotKnown && hub.ports[e.port].legato;
                for (u32 i = live.noteCount; i-- > 0;) {
                    const LiveNote& old = live.notes[i];
                    if (old.source != e.port || old.midiChannel != ch || old.route != r || old.string != n.string) continue;
                    // One string holds one note here. An instrument without string bends has the
                    // old note stopped; otherwise the entry leaves the list with no stop call, and
                    // the old key's later note-off finds nothing to end.
                    if (!in->setStringBend) {
                        stopLiveEntry(i);
                        continue;
                    }
                    if (legato) n.flags |= key > old.key ? u32(kSpanHammerOn) : key < old.key ? u32(kSpanPullOff) : 0u;
                    for (u32 k = i + 1; k < live.noteCount; ++k) live.notes[k - 1] = live.notes[k];
                    --live.noteCount;
                }
            }
            n.openPitch = map->openPitches[n.string];
        }
        makeRoom(*this);
        live.notes[live.noteCount++] =
            LiveNote{e.port, ch, key, u8(r), route.slot, route.channel, n.string, key, 0};
        setNoteMix(n, r);
        in->start(in->object, n);
        logHeard(e, n);
        // A bend that arrived before the note is remembered per port and channel and has to be
        // passed on once the note has started, or the note would miss it until the next bend
        // message.
        if (guitar && slotKnown && live.bent[e.port][ch] && in->setStringBend)
            in->setStringBend(in->object, u8(r), n.string, live.bends[e.port][ch]);
        return;
    }
    if (type == 0xE0) {
        if (!in) return;
        const f32 cents = hub.bendCents(e.port, e.data1 & 0x7F, e.data2 & 0x7F);
        if (guitar && in->setStringBend) {
            if (slotKnown) live.bends[e.port][ch] = cents, live.bent[e.port][ch] = 1;
            for (u32 i = 0; i < live.noteCount; ++i) {
                const LiveNote& n = live.notes[i];
                if (n.source == e.port && n.midiChannel == ch && n.route == r && n.string != 255)
                    in->setStringBend(in->object, u8(r), n.string, cents);
            }
            return;
        }
        if (!in->control) return;
        i32 value = (i32(e.data2 & 0x7F) << 7 | (e.data1 & 0x7F)) - 8192;
        if (guitar) {
            // A guitar's bend is rescaled from cents so that 200 cents is full deflection: 100
            // cents gives 4096, and 200 gives 8192, held at 8191.
            const f64 scaled = std::rint(f64(cents) / 200.0 * 8192.0);
            value = scaled < -8192 ? -8192 : scaled > 8191 ? 8191 : i32(scaled);
        }
        in->control(in->object, route.channel, kControlPitchBend, 0, value);
        return;
    }
    if (type == 0xA0) {
        if (!drumMap || !in || route.silent || e.data2 == 0) return;
        const u8 element = u8(hub.drumHit(e.port, key) & 0xFF);
        const u8 choke = chokeTechnique(element);
        const u8 lane = map->laneOfElement[element];
        if (choke == kNoChokeTechnique || lane == 255) return;
        // The choke is a short note of its own and gets no entry in live.notes, so no later
        // note-off stops it.
        NoteStart n;
        std::memset(&n, 0, sizeof n);
        n.channel = route.channel;
        n.key = key;
        n.velocity = 1;
        n.track = u8(r);
        n.string = lane;
        n.element = element;
        n.technique = choke;
        n.length = kChokeSeconds;
        setNoteMix(n, r);
        in->start(in->object, n);
        return;
    }
    if (type == 0xB0 && e.data1 == 64 && in && in->control)
        in->control(in->object, route.channel, kControlChange, 64, e.data2 & 0x7F);
}

void Engine::previewOn(u32 r, u8 key, u8 velocity, u8 string, u8 element, u8 technique, f64 length) {
    if (!current || r >= current->routes.count) return;
    const TrackRoute& route = current->routes[r];
    Instrument* in = instrumentFor(route.slot);
    if (!in || route.silent) return;
    NoteStart n;
    std::memset(&n, 0, sizeof n);
    n.channel = route.channel;
    n.key = key & 0x7F;
    n.velocity = velocityOf(velocity);
    n.track = u8(r);
    n.string = string;
    n.element = element == 255 ? 0 : element;
    n.technique = technique;
    if (route.kind == kRouteFretted) n.openPitch = openPitchOf(u8(r), string);
    n.length = length > 0 ? f32(length) : kLiveNoteSeconds;
    makeRoom(*this);
    live.notes[live.noteCount++] = LiveNote{kPreviewSource, 0, n.key, u8(r), route.slot, route.channel, string, n.key, 0};
    setNoteMix(n, r);
    in->start(in->object, n);
}

void Engine::agePreviews(u32 frames) {
    for (u32 i = live.noteCount; i-- > 0;) {
        LiveNote& n = live.notes[i];
        if (n.source != kPreviewSource || n.countdown == 0) continue;
        if (n.countdown > frames) {
            n.countdown -= frames;
            active = 1;
        } else {
            stopLiveEntry(i);
        }
    }
}

// The command packs its choice into a: the key in bits 0 to 6, then string, element and technique
// in the three upper bytes. 0x00FF0340 is key 64, string 3, element 255 (none) and technique 0.
void Engine::audition(const Command& c) {
    const f64 v = std::trunc(c.value);
    const i32 velocity = !(v > 0) ? 0 : v > 127 ? 127 : i32(v);  // not a number: only release
    const u8 key = u8(c.a & 0x7F);
    const u8 string = u8(c.a >> 8);
    const u8 element = u8(c.a >> 16);
    const u8 technique = u8(c.a >> 24);
    i32 route = -1;
    if (current)
        for (u32 r = 0; r < current->routes.count && route < 0; ++r)
            if (current->routes[r].trackId == c.b) route = i32(r);
    const bool fretted = string != 255 && element == 255;
    for (u32 i = live.noteCount; i-- > 0;) {
        const LiveNote& n = live.notes[i];
        if (n.source != kPreviewSource) continue;
        // On a fretted string a new preview replaces the one sounding there even at another key.
        // With velocity 0 the releases in this loop are all that happens, and no new note starts.
        if (n.midiKey == key || (fretted && route >= 0 && n.route == u32(route) && n.string == string)) stopLiveEntry(i);
    }
    if (velocity != 0 && route >= 0) {
        if (string != 255) {
            previewOn(u32(route), key, u8(velocity), string, element, technique, c.x2);
        } else {
            // Without a string the preview goes in as a note-on from the preview source, so liveOn
            // finds the drum lane or the string as it does for a played key.
            MidiEvent e{};
            e.time = hostTime;
            e.port = kPreviewSource;
            e.status = 0x90;
            e.data1 = key;
            e.data2 = u8(velocity);
            liveOn(e, u32(route));
        }
    }
    if (c.x2 > 0 && live.noteCount > 0) {
        LiveNote& newest = live.notes[live.noteCount - 1];
        // liveOn and previewOn may return without adding a note, so the source, the key and the
        // countdown of 0 confirm that the last entry is the one just started.
        if (newest.source == kPreviewSource && newest.midiKey == key && newest.countdown == 0) {
            // A length of 0.5 s at 48000 Hz becomes 24001 frames; the cap keeps the conversion
            // within u32.
            const f64 frames = c.x2 * sampleRate;
            newest.countdown = frames < 4e9 ? u32(frames) + 1 : 4000000000u;
        }
    }
    active = 1;
}

void Engine::stageLiveMap(const Command& c) {
    // The value test is written so that not-a-number fails it as well. Staged entries take no
    // effect until activateLiveMap copies them.
    if (c.a >= kLiveMapEntries || !(c.value >= 0 && c.value < 65536)) return;
    live.staged[c.a].trackId = c.b;
    live.staged[c.a].source = u16(c.value);
}

void Engine::activateLiveMap(u32 count) {
    if (count > kLiveMapEntries) count = kLiveMapEntries;
    bool changed = count != live.activeCount;
    for (u32 k = 0; k < count && !changed; ++k)
        changed = live.staged[k].trackId != live.active[k].trackId || live.staged[k].source != live.active[k].source;
    // Sending an identical map again leaves held notes sounding; a changed one releases them all
    // first, previews included.
    if (changed) releaseLive();
    for (u32 k = 0; k < count; ++k) live.active[k] = live.staged[k];
    live.activeCount = count;
}

void Engine::readInput(u32 n) {
    // Clearing the monitor first means that an early return leaves no pointer to the input of an
    // earlier block.
    player.monitor = nullptr;
    if (!armedInputs || offline || n > blockSize || !live.input) return;
    const InputHub& hub = inputHub();
    const u64 c = hub.written.load(std::memory_order_acquire);
    // The cursor is set anew when it lags by more than four blocks plus 2048 frames or lies ahead
    // of the hub. With n = 512 the limit is 4096 frames, and the new cursor lies 768 frames behind
    // the newest.
    if (live.inputCursor + 4 * u64(n) + 2048 < c || live.inputCursor > c)
        live.inputCursor = c > u64(n) + 256 ? c - n - 256 : 0;
    const u32 got = hub.read(live.inputCursor, live.input, n, nullptr);
    if (got < n) std::memset(live.input + got, 0, sizeof(f32) * (n - got));
    // Only frames actually read count; the silence filled in above does not move the cursor, so
    // frames that come late are read next time.
    live.inputCursor += got;
    player.monitor = live.input;
    player.monitorMask = armedInputs;
}

}  // namespace vx
