/*
 * Sets a song up and tears it down, makes new track rows, appends a new song's first rows and
 * hands out the kept JSON pieces in groups. init and destroy walk the tables by number and treat
 * the maps and libraries one by one, so a new member with storage needs a line in both. The makers
 * draw an id and return a row; the add functions push rows without raising the revision. A song is
 * built from the top down, track, then voice and content, then instance, because the asserts look
 * up the rows named.
 */
#include "core/model/Document.h"

#include <algorithm>
#include <cstring>

#include "core/model/Markers.h"
#include "core/model/Tables.h"

namespace vx {
namespace {

constexpr f64 kNewSongBpm = 120.0;
constexpr u8 kNewTrackVolume = 100;
constexpr u8 kDefaultMaxFret = 24;
constexpr u8 kProgramBass = 33;     // General MIDI electric bass (finger)
constexpr u8 kProgramGuitar = 27;   // General MIDI electric guitar (clean)
constexpr u32 kHighestPitch = 127;

// Fields not set here stay zero, so a maker fills in only what its kind needs. The id is used up
// even if the caller drops the row.
Track emptyTrack(Document* doc, const char* name, u8 kind) {
    Track row;
    std::memset(&row, 0, sizeof row);
    row.id = doc->newId();
    copyBoundedName(row.name, sizeof row.name, name);
    row.kind = kind;
    row.volume = kNewTrackVolume;
    return row;
}

// The note of the element's first technique stands for the whole lane; an element without a
// definition gives 0.
u8 elementNote(u8 element) {
    const DrumElement* def = drumElementDef(element);
    return def ? def->techniques[0].midiNote : 0;
}

}  // namespace

// --- Life cycle -------------------------------------------------------------------

void Document::init(Allocator* allocator) {
    prepareDrumElements();
    // Has to come before the other set-up, which it would wipe. It frees nothing, so the record
    // must be new or destroyed. The zeros also give the caches, the held lists and idEnd their
    // "none" state.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    alloc = orDefault(allocator);
    entities.init(alloc);
    for (u32 table = 1; table <= kTableCount; ++table) {
        TableSlot slot = tableSlot(table);
        // Tables 5 and 6 have no ops; the tempo and meter maps are set up on their own below.
        if (slot.ops) slot.ops->init(slot.array, alloc);
    }
    tempo.init(alloc, kNewSongBpm);
    meter.init(alloc);

    // Asset libraries: initialise each here.
    media.init(alloc);
    impulses.init(alloc);
    fonts.init(alloc);
    plugins.init(alloc);
    sheets.init(alloc);
    kits.init(alloc);
    captures.init(alloc);
    bindings.init(alloc);
    outputs.init(alloc);
    practice.init(alloc);
    keptItems.init(alloc);
    keptTexts.init(alloc);
    keptOrder.init(alloc);
    listsWritten.init(alloc);

    syncTempo.init(alloc, kNewSongBpm);
    warps.init(alloc);
    // Ids start at 1, as 0 means "none" in fields such as activePlaylist.
    nextId = 1;
}

void Document::destroy() {
    // Writes still waiting while the lists are held must be merged first, since the lists they
    // belong to are released below.
    settleLists();
    // Called while the tables are still whole, because the callback is handed the document itself.
    if (releaseSmartCache) releaseSmartCache(this);
    smartCache = nullptr;
    releaseSmartCache = nullptr;
    // What rows own first, then the tables that hold them.
    for (DocContent& c : contents) {
        c.notes.release();
        c.chords.release();
    }
    for (DocAutoContent& c : autoContents) c.points.release();
    for (u32 table = 1; table <= kTableCount; ++table) {
        TableSlot slot = tableSlot(table);
        if (slot.ops) slot.ops->release(slot.array);
        // Outside the test on ops, so the indexes of the two maps are released as well.
        rowIndexRelease(&rowIndexes[table], alloc);
    }
    tempo.destroy();
    meter.destroy();
    entities.destroy();

    // Asset libraries: destroy each here.
    media.destroy();
    impulses.destroy();
    fonts.destroy();
    plugins.destroy();
    sheets.destroy();
    kits.destroy();
    captures.destroy();
    bindings.release();
    outputs.release();
    practice.release();
    keptItems.release();
    keptHashValid = 0;
    keptOrder.release();
    keptTexts.release();
    listsWritten.release();

    syncTempo.destroy();
    for (MediaWarp& w : warps) w.points.release();
    warps.release();
    // Leaves a zeroed record, which may be destroyed again but needs init before any other use.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

u32 Document::newId() {
    // idEnd itself is not handed out: with idEnd 100, id 99 is the last and the next call is
    // fatal.
    VX_ASSERT(!idEnd || nextId < idEnd);
    return nextId++;
}

// A refused range leaves the old loop and the revision alone. A loop that is switched off needs a
// valid range too, and start equal to end is refused.
bool Document::setLoop(i64 start, i64 end, bool enabled) {
    if (start < 0 || start >= end) return false;
    loop.start = start;
    loop.end = end;
    loop.enabled = enabled ? 1 : 0;
    ++revision;
    return true;
}

// --- Tables by number ---------------------------------------------------------------

TableSlot Document::tableSlot(u32 table) {
    const TableDescriptor& d = tableDescriptor(table);
    // A table without a slot function gets null ops, which callers must test before use, as init,
    // destroy and rowCount do.
    return d.slot ? d.slot(*this) : TableSlot{nullptr, nullptr, 0, d.rowSize};
}

u32 Document::rowCount(u32 table) const {
    // The maps are asked directly, since through their empty slots they would count as 0.
    if (table == kTableTempo) return tempo.events.count;
    if (table == kTableMeter) return meter.events.count;
    TableSlot slot = const_cast<Document*>(this)->tableSlot(table);
    return slot.ops ? slot.ops->count(slot.array) : 0;
}

// --- Makers -------------------------------------------------------------------------

Track Document::makeTrack(const char* name, TuningPreset preset) {
    const Tuning& tuning = tuningPreset(preset);
    Track row = emptyTrack(this, name, kKindStrings);
    row.rowCount = tuning.stringCount;
    // Copies the full width of the row's tuning, not just the strings in use, so the preset's
    // pitches must be at least that long.
    std::memcpy(row.tuning, tuning.pitches, sizeof row.tuning);
    row.maxFret = kDefaultMaxFret;
    row.program = preset == kTuningBass || preset == kTuningFiveStringBass ? kProgramBass : kProgramGuitar;
    return row;
}

Track Document::makeDrumTrack(const char* name, DrumKitId kit) {
    const DrumKit& lanes = drumKit(kit);
    Track row = emptyTrack(this, name, kKindDrums);
    // The kit's number is its position in kKits. This holds only while drumKit returns a reference
    // into that table, not a copy.
    row.kit = u8(&lanes - kKits);
    row.flags = kTrackSoundFont;
    setDrumLanes(row, lanes.elements, lanes.laneCount);
    return row;
}

Track Document::makeAudioTrack(const char* name) { return emptyTrack(this, name, kKindAudio); }

Track Document::makeChordsTrack(const char* name) { return emptyTrack(this, name, kKindChords); }

Track Document::makeKeysTrack(const char* name, u32 program, u32 low, u32 high) {
    Track row = emptyTrack(this, name, kKindKeys);
    // Wraps instead of clamping: program 130 becomes 2.
    row.program = u8(program % 128);
    row.flags = kTrackSoundFont;
    // The ends may come in either order: 72 and 48 give the range 48 to 72.
    u32 top = low > high ? low : high;
    u32 bottom = low < high ? low : high;
    if (top > kHighestPitch) top = kHighestPitch;
    // Both ends beyond the highest pitch would leave the bottom above the top.
    if (bottom > top) bottom = top;
    row.range[0] = u8(bottom);
    row.range[1] = u8(top);
    return row;
}

// `elements` must not point at the track's own laneElements: they are cleared before the loop
// reads, so each lane would become element 0. Lanes past kDrumLaneCount are dropped.
void Document::setDrumLanes(Track& track, const u8* elements, u32 count) {
    u32 lanes = count < kDrumLaneCount ? count : kDrumLaneCount;
    std::memset(track.laneElements, 0, sizeof track.laneElements);
    std::memset(track.tuning, 0, sizeof track.tuning);
    std::memset(track.mix, 0, sizeof track.mix);
    std::memset(track.laneNames, 0, sizeof track.laneNames);
    track.rowCount = u8(lanes);
    DrumMix mix = defaultDrumMix();
    for (u32 j = 0; j < lanes; ++j) {
        track.laneElements[j] = elements[j];
        // On a drum track the tuning array holds each lane's MIDI note instead of a string's
        // pitch.
        track.tuning[j] = elementNote(elements[j]);
        track.mix[j] = mix;
    }
}

// --- Building a new song --------------------------------------------------------------

u32 Document::addTrack(const char* name, TuningPreset preset) { return tracks.push(makeTrack(name, preset))->id; }

u32 Document::addDrumTrack(const char* name, DrumKitId kit) { return tracks.push(makeDrumTrack(name, kit))->id; }

u32 Document::addVoice(u32 trackId) {
    VX_ASSERT(track(trackId));
    Voice row = {newId(), trackId};
    voices.push(row);
    return row.id;
}

u32 Document::addClipContent(u32 trackId, i64 length) {
    VX_ASSERT(track(trackId) && length > 0);
    // The pointer leads into the table, so nothing may be pushed to contents before the fields are
    // filled. The zeroed lists still need init to get the song's allocator.
    DocContent* c = contents.pushZeroed(1);
    c->id = newId();
    c->trackId = trackId;
    c->length = length;
    c->notes.init(alloc);
    c->chords.init(alloc);
    return c->id;
}

u32 Document::addClipInstance(u32 voiceId, u32 contentId, i64 start) {
    const Voice* v = voice(voiceId);
    const DocContent* c = content(contentId);
    // Voice and content must share a track, or the clip would play one track's notes on another.
    VX_ASSERT(v && c && v->trackId == c->trackId && start >= 0);
    ClipInstance row = {newId(), voiceId, contentId, 0, start, 0};
    instances.push(row);
    return row.id;
}

bool trackPadIsOwn(const Track& track, u32 pad, bool second) {
    // The first set uses bits 0 to 9 and the second bits 10 to 19. Pad 10 has digit 0, so it reads
    // bit 0, or bit 10 in the second set.
    u32 bit = pad % 10 + (second ? 10 : 0);
    return (track.padBits >> bit) & 1;
}

// --- Media ------------------------------------------------------------------------------

bool Document::mediaFacts(u32 mediaId, MediaFacts* out) const {
    const MediaSource* m = media.find(mediaId);
    if (!m) return false;
    // Cleared only once the source is found, so an unknown id leaves `out` untouched.
    std::memset(out, 0, sizeof *out);
    // A video without loaded samples can only be shown, not warped.
    out->playsAsVideo = !m->samples && m->hasVideoId() ? 1 : 0;
    // A source whose samples are not loaded still counts when its frame count and rate give it a
    // length.
    out->audible = m->samples || (m->framesKnown > 0 && m->rate > 0) ? 1 : 0;
    out->picture = m->picture;
    out->seconds = m->seconds();
    return true;
}

// --- Kept pieces ------------------------------------------------------------------------

namespace {

// Kept pieces in the order keptGroup hands them out: members before whole
// items, then by list and key (or `after`), then in the order kept.
struct KeptGroupKey {
    u8 whole;
    u8 list;
    u32 key;
    // Breaks ties by position, because std::sort does not promise to keep equal pieces in their
    // order.
    u32 at;
};

KeptGroupKey keptGroupKey(const KeptJson& k, u32 at) {
    // A whole item is grouped by the place it goes back to, so `after` takes the key's slot and
    // one comparison serves both kinds.
    return KeptGroupKey{k.whole, k.list, k.whole ? k.after : k.key, at};
}

bool groupBefore(const KeptGroupKey& a, const KeptGroupKey& b) {
    if (a.whole != b.whole) return a.whole < b.whole;
    if (a.list != b.list) return a.list < b.list;
    if (a.key != b.key) return a.key < b.key;
    return a.at < b.at;
}

}  // namespace

// Sorts positions, not the pieces, then finds the group by halves. If pieces 0 and 2 are members
// of item 7 in list 1 and piece 1 is a whole item after 7 there, the order is 0, 2, 1, and asking
// for the members gives 0 and 2. The result points into keptOrder and lasts until that is rebuilt.
const u32* Document::keptGroup(bool whole, u8 list, u32 key, u32* count) const {
    *count = 0;
    // Null comes back only when nothing was kept at all. A group without pieces can return a
    // non-null pointer, so callers must go by `*count`.
    if (keptItems.count == 0) return nullptr;
    // The pieces never change once kept: the order is made once after a load.
    if (keptOrder.count != keptItems.count) {
        keptOrder.clear();
        keptOrder.reserve(keptItems.count);
        for (u32 i = 0; i < keptItems.count; ++i) keptOrder.push(i);
        std::sort(keptOrder.begin(), keptOrder.end(), [&](u32 a, u32 b) {
            return groupBefore(keptGroupKey(keptItems.items[a], a), keptGroupKey(keptItems.items[b], b));
        });
    }
    // Position 0 sorts before any other in the group, so the search lands on its first piece: with
    // pieces at 4 and 9 it stops at 4.
    KeptGroupKey wanted = {u8(whole ? 1 : 0), list, key, 0};
    const u32* first = std::lower_bound(keptOrder.begin(), keptOrder.end(), wanted, [&](u32 at, const KeptGroupKey& w) {
        return groupBefore(keptGroupKey(keptItems.items[at], at), w);
    });
    const u32* end = keptOrder.end();
    const u32* last = first;
    // The group lies in one run, so the first piece that differs ends it.
    while (last < end) {
        KeptGroupKey k = keptGroupKey(keptItems.items[*last], *last);
        if (k.whole != wanted.whole || k.list != list || k.key != key) break;
        ++last;
    }
    *count = u32(last - first);
    return first;
}

}  // namespace vx
