// The fingerprint of a song's content: the assistant compares it to tell
// whether a song changed. It covers entities, their lists and every table, and
// leaves out what does not change the music or what only counts changes: the
// asset libraries, the loop, the sync leader, the active playlist, the song id,
// the id counter, the revision, change counters, the tempo ramp flag and the
// derived start times of tempo events.
#include <cstring>

#include "core/model/Document.h"

namespace vx {
namespace {

// 64-bit FNV-1a with its published offset basis and prime.
constexpr u64 kFnvOffsetBasis = 14695981039346656037ull;
constexpr u64 kFnvPrime = 1099511628211ull;

struct Fnv {
    u64 value = kFnvOffsetBasis;

    void bytes(const void* data, u64 size) {
        const u8* p = static_cast<const u8*>(data);
        for (u64 i = 0; i < size; ++i) {
            value ^= p[i];
            value *= kFnvPrime;
        }
    }
    // Handles and counts go in as little-endian numbers: a handle's slot index
    // first, then its generation.
    void u32le(u32 v) {
        u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        bytes(b, sizeof b);
    }
    void u64le(u64 v) {
        u32le(u32(v));
        u32le(u32(v >> 32));
    }
    void handles(const Array<Handle>& list) {
        u32le(list.count);
        for (const Handle& h : list) u64le(handleValue(h));
    }
    // Every record of a table in storage order, as its stored row.
    template <typename T>
    void rows(const Array<T>& records, u32 table) {
        u32 size = rowSize(table);
        for (const T& row : records) bytes(&row, size);
    }
};

// What keptHash checks besides the revision: the count of every table and of
// entity slots and the id counter, mixed so that any one of them moving shows.
u64 hashShape(const Document& doc) {
    u64 shape = doc.entities.pool.slotCount();
    shape = shape * kFnvPrime ^ doc.nextId;
    for (u32 table = 1; table <= kTableCount; ++table) shape = shape * kFnvPrime ^ doc.rowCount(table);
    for (const DocContent& c : doc.contents) shape = shape * kFnvPrime ^ (u64(c.notes.count) << 32 | c.chords.count);
    for (const DocAutoContent& c : doc.autoContents) shape = shape * kFnvPrime ^ c.points.count;
    return shape;
}

}  // namespace

u64 Document::hash() const {
    Fnv h;

    // 1. Living entities in slot order.
    const HandlePool& pool = entities.pool;
    EntityRecord record;
    for (u32 slot = 0; slot < pool.slotCount(); ++slot) {
        if (!pool.alive[slot]) continue;
        Handle id = makeHandle(slot, pool.gen[slot]);
        entities.read(id, &record);
        h.u64le(handleValue(id));
        h.bytes(&record, sizeof record);
    }

    // 2. The note and chord lists of every clip content.
    for (const DocContent& c : contents) {
        h.u32le(c.id);
        h.handles(c.notes);
        h.handles(c.chords);
    }

    // 3 to 5. Tracks, automation lanes and automation contents with their points.
    h.rows(tracks, kTableTracks);
    h.rows(automationLanes, kTableAutomation);
    for (const DocAutoContent& c : autoContents) {
        h.bytes(&c, rowSize(kTableAutoContents));
        h.handles(c.points);
    }

    // 6.
    h.rows(autoInstances, kTableAutoInstances);
    h.rows(keys, kTableKeys);
    h.rows(voices, kTableVoices);

    // 7. The rest of every clip content's row; its id went in with its lists.
    for (const DocContent& c : contents)
        h.bytes(reinterpret_cast<const u8*>(&c) + sizeof c.id, rowSize(kTableContents) - sizeof c.id);

    // 8.
    h.rows(instances, kTableInstances);
    for (const TempoEvent& e : tempo.events) {
        u64 bpmBits;
        std::memcpy(&bpmBits, &e.bpm, sizeof bpmBits);
        h.u64le(u64(e.tick));
        h.u64le(bpmBits);
    }
    h.rows(meter.events, kTableMeter);
    h.rows(mediaTracks, kTableMediaTracks);
    h.rows(syncPins, kTableSyncPins);
    h.rows(markers, kTableMarkers);
    h.rows(patchNodes, kTablePatchNodes);
    h.rows(patchWires, kTablePatchWires);
    h.rows(buses, kTableBuses);
    h.rows(sends, kTableSends);
    h.rows(scoreStyles, kTableScoreStyle);
    h.rows(presentations, kTablePresentations);
    h.rows(playlists, kTablePlaylists);
    h.rows(playlistSteps, kTablePlaylistSteps);
    h.rows(takes, kTableTakes);
    h.rows(songInfo, kTableSongInfo);
    h.rows(masterRows, kTableMaster);
    h.rows(smartParts, kTableSmartParts);
    h.rows(rhythmCells, kTableRhythmCells);
    h.rows(slurs, kTableSlurs);
    h.rows(clefRows, kTableClefRows);
    h.rows(readBars, kTableReadBars);
    h.rows(ignoreZones, kTableIgnoreZones);
    h.rows(layers, kTableLayers);
    return h.value;
}

u64 Document::keptHash() const {
    u64 shape = hashShape(*this);
    if (keptHashValid && keptHashRevision == revision && keptHashShape == shape) return keptHashValue;
    keptHashValue = hash();
    keptHashShape = shape;
    keptHashRevision = revision;
    keptHashValid = 1;
    return keptHashValue;
}

}  // namespace vx
