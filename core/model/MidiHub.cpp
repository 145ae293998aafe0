/*
 * Holds the one MIDI hub of the process and the rules that turn raw MIDI into strings, drum hits
 * and bends. Events cross threads through rings in which one side pushes and the other pops;
 * popLive empties the input ports' rings for the engine bound at that moment. How a message is
 * read depends on its port's mode, and ports out of range are read as plain ones or refused. The
 * live map is a flat copy of one track's strings or drum lanes, and pickString chooses a string
 * from it.
 */
#include "core/model/MidiHub.h"

#include <atomic>
#include <cstring>

#include "core/model/Bindings.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"

namespace vx {
namespace {

constexpr u8 kDefaultBendRange = 24;
constexpr u32 kPlainBendSemitones = 2;
constexpr u32 kBendCentre = 8192;
constexpr u8 kPedalClosedFrom = 90;
constexpr u8 kPedalOpenBelow = 30;
// Marks an element without a lane, since 0 is a real lane.
constexpr u8 kNoLane = 255;

// Element numbers of the drum vocabulary that the kit maps name.
enum : u8 {
    kCrash = 0,
    kRide = 1,
    kHiHat = 2,
    kSnare = 3,
    kTomHigh = 4,
    kTomMid = 5,
    kFloorTom = 6,
    kKick = 7,
    kHiHatFoot = 8,
    kCrash2 = 11,
    kFloorTomLow = 14,
};

// Counters are plain u32 fields that one side stores and the other loads.
u32 loadAcquire(const u32& counter) {
    // atomic_ref needs a non-const object; the counter is only read here.
    return std::atomic_ref<u32>(const_cast<u32&>(counter)).load(std::memory_order_acquire);
}
void storeRelease(u32& counter, u32 value) { std::atomic_ref<u32>(counter).store(value, std::memory_order_release); }

// Each entry is a note, an element and a technique. Notes missing from a table fall through to
// drumSlotForNote, so a table may list just the exceptions.
const KitMapHit kRolandHits[] = {
    {36, kKick, 0},      {38, kSnare, 0},       {40, kSnare, 2},       {37, kSnare, 1},    {48, kTomHigh, 0},
    {50, kTomHigh, 0},   {45, kTomMid, 0},      {47, kTomMid, 0},      {43, kFloorTom, 0}, {58, kFloorTom, 0},
    {41, kFloorTomLow, 0}, {39, kFloorTomLow, 0}, {42, kHiHat, 0},     {22, kHiHat, 0},    {46, kHiHat, 1},
    {26, kHiHat, 1},     {44, kHiHatFoot, 0},   {49, kCrash, 0},       {55, kCrash, 0},    {57, kCrash2, 0},
    {52, kCrash2, 0},    {51, kRide, 0},        {59, kRide, 2},        {53, kRide, 1},
};
const KitMapHit kYamahaHits[] = {{40, kSnare, 2}, {37, kSnare, 1}, {83, kHiHat, 1}};
const KitMapHit kAlesisHits[] = {{40, kSnare, 2}};

// Element in the low byte, technique above it: an open hi-hat, element 2 with technique 1, packs
// to 258.
u32 packHit(u8 element, u8 technique) { return u32(element) + 256u * technique; }

MidiHub gHub;

}  // namespace

// A map's number is its position here. Number 0 has no hits of its own and also stands in for
// numbers out of range.
const KitMap kMaps[kKitMapCount] = {
    {"gm", "General MIDI", nullptr, 0},
    {"roland", "Roland V-Drums", kRolandHits, sizeof kRolandHits / sizeof kRolandHits[0]},
    {"yamaha", "Yamaha DTX", kYamahaHits, sizeof kYamahaHits / sizeof kYamahaHits[0]},
    {"alesis", "Alesis Strike and Nitro", kAlesisHits, sizeof kAlesisHits / sizeof kAlesisHits[0]},
};

// --- Queues ----------------------------------------------------------------------------------

bool MidiQueue::push(const MidiEvent& event) {
    u32 w = write;
    // The counters run on and wrap at 2^32, and the unsigned difference stays right: write 3 and
    // read 0xFFFFFFFE make 5 waiting. The slot order survives that wrap only while the size is a
    // power of two.
    if (w - loadAcquire(read) >= kMidiQueueSize) return false;
    events[w % kMidiQueueSize] = event;
    // Stored after the event is written, so a popper that sees the new count also sees the event.
    storeRelease(write, w + 1);
    return true;
}

bool MidiQueue::pop(MidiEvent* out) {
    u32 r = read;
    // Equal counters mean empty; a full ring differs by its size, so the two cannot be confused.
    if (r == loadAcquire(write)) return false;
    *out = events[r % kMidiQueueSize];
    // Gives the slot back only after the copy; any earlier and the pusher could overwrite the
    // event being read.
    storeRelease(read, r + 1);
    return true;
}

bool MidiOutRing::push(const MidiOutEvent& event) {
    u32 w = write;
    if (w - loadAcquire(read) > kMidiOutRingSize - 1) return false;
    events[w % kMidiOutRingSize] = event;
    storeRelease(write, w + 1);
    return true;
}

bool MidiOutRing::pop(MidiOutEvent* out) {
    u32 r = read;
    if (r == loadAcquire(write)) return false;
    *out = events[r % kMidiOutRingSize];
    storeRelease(read, r + 1);
    return true;
}

// The counters are loaded separately, so while the other side is running this is an estimate.
u32 MidiOutRing::fill() const { return loadAcquire(write) - loadAcquire(read); }

// --- The hub -----------------------------------------------------------------------------------

MidiHub& midiHub() {
    // A function-local static is initialised once, safely across threads.
    static const bool built = (gHub.reset(), true);
    (void)built;
    return gHub;
}

// Drops queued events and the bound engine and session, and rewinds both counters of each ring, so
// no other thread may be using the hub.
void MidiHub::reset() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    for (InputPort& p : ports) {
        p.appSettings[1] = 1;
        p.appSettings[2] = 1;
        p.ascending = 1;
        p.bendRange = kDefaultBendRange;
        // Zero is a real element, the crash, so an unassigned note needs a value of its own.
        std::memset(p.noteElements, kNoNoteElement, sizeof p.noteElements);
        std::memset(p.noteTechniques, kNoNoteElement, sizeof p.noteTechniques);
    }
}

i32 MidiHub::destinationIndex(u32 key) const {
    // The count is held to the array size, so a larger one cannot lead the loop past the end.
    u32 n = destinationCount < kMidiDestinationCount ? destinationCount : kMidiDestinationCount;
    for (u32 i = 0; i < n; ++i) {
        const MidiDestination& d = destinations[i];
        if (!d.enabled) continue;
        // The application fills the name; a copy with a terminator keeps the
        // hash inside the field even when it holds no NUL.
        char name[kMidiNameBytes + 1];
        std::memcpy(name, d.name, kMidiNameBytes);
        name[kMidiNameBytes] = 0;
        // Matching by name hash lets a key survive a change in the order of destinations. Of two
        // enabled ones with the same name, the first wins.
        if (hashKey(name) == key) return i32(i);
    }
    return -1;
}

bool MidiHub::clockWanted() const {
    u32 n = destinationCount < kMidiDestinationCount ? destinationCount : kMidiDestinationCount;
    for (u32 i = 0; i < n; ++i)
        if (destinations[i].enabled && destinations[i].clock) return true;
    return false;
}

i32 MidiHub::guitarString(u32 port, u8 channel, u32 strings) const {
    if (strings == 0 || port >= portCount || port >= kMidiPortCount) return -1;
    const InputPort& p = ports[port];
    if (p.mode != kPortGuitar) return -1;
    // Each string sends on its own channel, counted from firstChannel. With 6 strings and a
    // channel 2 above the first, the answer is string 2 when ascending and 6 - 1 - 2 = 3
    // otherwise. Signed arithmetic lets a channel below the first show up as negative.
    i64 h = i64(channel) - i64(p.firstChannel);
    if (h < 0 || h >= i64(strings)) return -1;
    return p.ascending ? i32(h) : i32(strings - 1 - h);
}

f32 MidiHub::bendCents(u32 port, u8 lsb, u8 msb) const {
    double range = kPlainBendSemitones;
    if (port < portCount && port < kMidiPortCount && ports[port].mode == kPortGuitar) range = ports[port].bendRange;
    // The two 7-bit halves make a value from 0 to 16383 with 8192 at rest. For msb 96 and lsb 0 it
    // is 12288 - 8192 = 4096, half the range: 100 cents at 2 semitones, 1200 at 24.
    double value = double(i32(msb) * 128 + i32(lsb)) - kBendCentre;
    return f32(value / kBendCentre * range * 100.0);
}

u32 MidiHub::drumHit(u32 port, u8 note) const {
    u8 n = u8(note % 128);
    if (port < portCount && port < kMidiPortCount && ports[port].mode == kPortDrums) {
        const InputPort& p = ports[port];
        // The port's own assignment for a note comes before its kit map; ports not in drum mode
        // use map 0.
        if (p.noteElements[n] != kNoNoteElement) return packHit(p.noteElements[n], p.noteTechniques[n]);
        return kitMapHit(p.kitMap, n);
    }
    return kitMapHit(0, n);
}

bool MidiHub::popLive(const Engine* caller, MidiEvent* out) {
    const Engine* bound = std::atomic_ref<Engine*>(engine).load(std::memory_order_acquire);
    // Without the null test, a null caller would match a hub with no engine bound.
    if (!caller || caller != bound) return false;
    u32 n = portCount < kMidiPortCount ? portCount : kMidiPortCount;
    // Lower ports go first: a later port is read only when those before it are empty.
    for (u32 i = 0; i < n; ++i)
        if (ports[i].live.pop(out)) return true;
    return false;
}

// The release store pairs with the acquire in popLive, so what was written to the engine before
// binding is visible there.
void MidiHub::bindEngine(Engine* e) { std::atomic_ref<Engine*>(engine).store(e, std::memory_order_release); }

void MidiHub::unbindEngine(const Engine* bound) {
    Engine* expected = const_cast<Engine*>(bound);
    // Clears the binding only if it still names this engine, so a late unbind leaves a newer
    // engine in place.
    std::atomic_ref<Engine*>(engine).compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void MidiHub::releaseSession(const Session* owner) {
    if (session == owner) session = nullptr;
}

// --- Kit maps ------------------------------------------------------------------------------------

u32 kitMapHit(u32 map, u8 note) {
    const KitMap& m = kMaps[map < kKitMapCount ? map : 0];
    // For Yamaha, note 40 is listed and gives 3 + 256 * 2 = 515, while note 38 is not and goes on
    // to drumSlotForNote.
    for (u32 i = 0; i < m.hitCount; ++i)
        if (m.hits[i].note == note) return packHit(m.hits[i].element, m.hits[i].technique);
    u8 element = 0;
    u8 technique = 0;
    drumSlotForNote(u8(note % 128), &element, &technique);
    return packHit(element, technique);
}

// --- Live maps -------------------------------------------------------------------------------------

void buildLiveMap(const Document& doc, u32 trackIndex, LiveMap* out) {
    std::memset(out, 0, sizeof *out);
    std::memset(out->laneOfElement, kNoLane, sizeof out->laneOfElement);
    // A track that is not there leaves an empty map, from which pickString gives -1.
    if (trackIndex >= doc.tracks.count) return;
    const Track& t = doc.tracks.items[trackIndex];
    out->kind = t.kind;
    out->count = t.rowCount < kDrumLaneCount ? t.rowCount : u8(kDrumLaneCount);
    out->fretCount = t.maxFret;
    if (t.kind == kKindStrings) {
        // The capo is part of the open pitch, so frets worked out from this map count from the
        // capo.
        for (u32 j = 0; j < out->count; ++j) out->openPitches[j] = u8(t.capo + t.tuning[j]);
    } else if (t.kind == kKindDrums) {
        // From the last lane down, so an element on two lanes keeps the lower.
        for (u32 i = out->count; i-- > 0;) out->laneOfElement[t.laneElements[i]] = u8(i);
    }
}

// Picks the free string whose fret lies nearest the last one, an open string counting as distance
// 0. With open pitches 64, 59, 55, string 0 busy, pitch 64 and last fret 7, the frets 5 and 9 are
// both 2 away and the lower fret wins, giving string 1. Gives -1 when no free string reaches the
// pitch.
i32 pickString(const LiveMap& map, u8 pitch, u16 busyStrings, int lastFret) {
    i32 best = -1;
    int bestDistance = 0;
    int bestFret = 0;
    // busyStrings has 16 bits, one per string.
    u32 count = map.count < 16 ? map.count : 16;
    for (u32 j = 0; j < count; ++j) {
        if (busyStrings & (1u << j)) continue;
        int fret = int(pitch) - int(map.openPitches[j]);
        if (fret < 0 || fret > int(map.fretCount)) continue;
        // With no last fret (0 or less) the distance is the fret itself, so the lowest position
        // wins.
        int distance = lastFret <= 0 || fret == 0 ? fret : (fret > lastFret ? fret - lastFret : lastFret - fret);
        if (best < 0 || distance < bestDistance || (distance == bestDistance && fret < bestFret)) {
            best = i32(j);
            bestDistance = distance;
            bestFret = fret;
        }
    }
    return best;
}

// --- Hi-hat pedal ------------------------------------------------------------------------------------

u8 hatTechniqueForPedal(u8 position) {
    // Positions 90 and up are closed, 30 to 89 half open, and below 30 open.
    if (position >= kPedalClosedFrom) return kHatClosed;
    if (position < kPedalOpenBelow) return kHatOpen;
    return kHatHalf;
}

u8 PedalState::technique(u16 port, u8 element, u8 technique) const {
    // The pedal overrides the technique only for the hi-hat, and only once the port's bit in
    // `known` is set. The port is checked before it is used as a shift and an index.
    if (element != kHiHat || port >= kMidiPortCount || !(known & (1u << port))) return technique;
    return hatTechniqueForPedal(position[port]);
}

// --- Session blocks ----------------------------------------------------------------------------------

void SessionBlock::init(Allocator* alloc) {
    for (Array<u8>& list : lists) list.init(alloc);
    std::memset(settings, 0, sizeof settings);
}

void SessionBlock::destroy() {
    for (Array<u8>& list : lists) list.release();
    std::memset(settings, 0, sizeof settings);
}

}  // namespace vx
