// The fingerprint of a song's content: the assistant compares it to tell
// whether a song changed. It covers entities, their lists and every table, and
// leaves out what does not change the music or what only counts changes: the
// asset libraries, the loop, the sync leader, the active playlist, the song id,
// the id counter, the revision, change counters, the tempo ramp flag and the
// derived start times of tempo events.
#include <cstring>

#include "core/model/ContentPrint.h"
#include "core/model/Document.h"

namespace vx {
namespace {

// 64-bit FNV-1a with its published offset basis and prime.
constexpr u64 kFnvOffsetBasis = 14695981039346656037ull;
constexpr u64 kFnvPrime = 1099511628211ull;

// What both fingerprints share: how numbers, handle lists and table rows go
// into the byte stream. `Sink` supplies bytes().
template <typename Sink>
struct Stream {
    // Handles and counts go in as little-endian numbers: a handle's slot index
    // first, then its generation.
    void u32le(u32 v) {
        u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        sink().bytes(b, sizeof b);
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
        for (const T& row : records) sink().bytes(&row, size);
    }
    Sink& sink() { return static_cast<Sink&>(*this); }
};

// The prime to the eighth power: eight zero bytes leave FNV-1a's xor with
// nothing to do, so they are one multiplication by it.
constexpr u64 kFnvPrime8 = [] {
    u64 p = 1;
    for (int i = 0; i < 8; ++i) p *= kFnvPrime;
    return p;
}();

struct Fnv : Stream<Fnv> {
    u64 value = kFnvOffsetBasis;

    void bytes(const void* data, u64 size) {
        const u8* p = static_cast<const u8*>(data);
        // Records are mostly absent components, all zero: a zero word costs
        // one multiplication instead of eight, and the value stays that of
        // the byte-by-byte walk.
        for (; size >= 8; size -= 8, p += 8) {
            u64 word;
            std::memcpy(&word, p, 8);
            if (word == 0) {
                value *= kFnvPrime8;
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                value ^= p[i];
                value *= kFnvPrime;
            }
        }
        for (u64 i = 0; i < size; ++i) {
            value ^= p[i];
            value *= kFnvPrime;
        }
    }
};

// The same byte stream taken eight bytes at a time: however the stream is cut
// into calls, equal streams give equal values.
struct Wide : Stream<Wide> {
    u64 value = kPrintSeed;
    u64 pending = 0;
    u32 filled = 0;
    u64 length = 0;

    void mix(u64 word) { value = printWord(value, word); }
    void bytes(const void* data, u64 size) {
        const u8* p = static_cast<const u8*>(data);
        length += size;
        while (size && filled) {
            pending |= u64(*p++) << (8 * filled);
            --size;
            if (++filled == 8) {
                mix(pending);
                pending = 0;
                filled = 0;
            }
        }
        for (; size >= 8; size -= 8, p += 8) {
            u64 word;
            std::memcpy(&word, p, 8);
            mix(word);
        }
        for (; size; --size) pending |= u64(*p++) << (8 * filled++);
    }
    u64 finish() {
        mix(pending);
        mix(length);
        return printFinish(value);
    }
};

// The song's content as one byte stream, in the order hash() has always
// taken it.
// `entities` false leaves out the entities, and the lists only name their
// contents and counts: what is left when the entities are compared apart.
template <typename Sink>
void contentStream(const Document& doc, Sink& h, bool entities = true) {
    // 1. Living entities in slot order.
    const HandlePool& pool = doc.entities.pool;
    EntityRecord record;
    for (u32 slot = 0; slot < pool.slotCount() && entities; ++slot) {
        if (!pool.alive[slot]) continue;
        Handle id = makeHandle(slot, pool.gen[slot]);
        doc.entities.read(id, &record);
        h.u64le(handleValue(id));
        h.bytes(&record, sizeof record);
    }

    // 2. The note and chord lists of every clip content.
    for (const DocContent& c : doc.contents) {
        h.u32le(c.id);
        if (entities) {
            h.handles(c.notes);
            h.handles(c.chords);
        } else {
            h.u32le(c.notes.count);
            h.u32le(c.chords.count);
        }
    }

    // 3 to 5. Tracks, automation lanes and automation contents with their points.
    h.rows(doc.tracks, kTableTracks);
    h.rows(doc.automationLanes, kTableAutomation);
    for (const DocAutoContent& c : doc.autoContents) {
        h.bytes(&c, rowSize(kTableAutoContents));
        if (entities) h.handles(c.points);
    }

    // 6.
    if (!entities)
        for (const DocAutoContent& c : doc.autoContents) h.u32le(c.points.count);
    h.rows(doc.autoInstances, kTableAutoInstances);
    h.rows(doc.keys, kTableKeys);
    h.rows(doc.voices, kTableVoices);

    // 7. The rest of every clip content's row; its id went in with its lists.
    for (const DocContent& c : doc.contents)
        h.bytes(reinterpret_cast<const u8*>(&c) + sizeof c.id, rowSize(kTableContents) - sizeof c.id);

    // 8.
    h.rows(doc.instances, kTableInstances);
    for (const TempoEvent& e : doc.tempo.events) {
        u64 bpmBits;
        std::memcpy(&bpmBits, &e.bpm, sizeof bpmBits);
        h.u64le(u64(e.tick));
        h.u64le(bpmBits);
    }
    h.rows(doc.meter.events, kTableMeter);
    h.rows(doc.mediaTracks, kTableMediaTracks);
    h.rows(doc.syncPins, kTableSyncPins);
    h.rows(doc.markers, kTableMarkers);
    h.rows(doc.patchNodes, kTablePatchNodes);
    h.rows(doc.patchWires, kTablePatchWires);
    h.rows(doc.buses, kTableBuses);
    h.rows(doc.sends, kTableSends);
    h.rows(doc.scoreStyles, kTableScoreStyle);
    h.rows(doc.presentations, kTablePresentations);
    h.rows(doc.playlists, kTablePlaylists);
    h.rows(doc.playlistSteps, kTablePlaylistSteps);
    h.rows(doc.takes, kTableTakes);
    h.rows(doc.songInfo, kTableSongInfo);
    h.rows(doc.masterRows, kTableMaster);
    h.rows(doc.smartParts, kTableSmartParts);
    h.rows(doc.rhythmCells, kTableRhythmCells);
    h.rows(doc.slurs, kTableSlurs);
    h.rows(doc.clefRows, kTableClefRows);
    h.rows(doc.readBars, kTableReadBars);
    h.rows(doc.ignoreZones, kTableIgnoreZones);
    h.rows(doc.layers, kTableLayers);
}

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

// One table's part of fingerprint(): its rows in storage order, as hash()
// takes them (a tempo event as its tick and bpm), and their count.
u64 tablePrint(const Document& doc, u32 table) {
    u64 h = printWord(kPrintSeed, table);
    if (table == kTableTempo) {
        for (const TempoEvent& e : doc.tempo.events) {
            u64 bpmBits;
            std::memcpy(&bpmBits, &e.bpm, sizeof bpmBits);
            h = printWord(printWord(h, u64(e.tick)), bpmBits);
        }
        return printFinish(printWord(h, doc.tempo.events.count));
    }
    u32 size = rowSize(table);
    if (table == kTableMeter) {
        for (const MeterEvent& e : doc.meter.events) h = printBytes(h, &e, size);
        return printFinish(printWord(h, doc.meter.events.count));
    }
    RowSpan rows = doc.rowSpan(table);
    for (u32 i = 0; i < rows.count; ++i) h = printBytes(h, rows.first + u64(i) * rows.stride, size);
    return printFinish(printWord(h, rows.count));
}

// The entities' sum and the tables' prints in table order.
template <typename TablePrintOf>
u64 combinePrints(u64 entities, TablePrintOf printOf) {
    u64 h = printWord(kPrintSeed, entities);
    for (u32 table = 1; table <= kTableCount; ++table) h = printWord(h, printOf(table));
    return printFinish(h);
}

}  // namespace

u64 Document::fingerprint() const {
    return combinePrints(entities.printTotal(), [this](u32 table) {
        u64 bit = u64(1) << table;
        u32 rows = rowCount(table);
        if (!(printedTables & bit) || tablePrintRows[table] != rows) {
            tablePrints[table] = tablePrint(*this, table);
            tablePrintRows[table] = rows;
            printedTables |= bit;
        }
        return tablePrints[table];
    });
}

u64 Document::fingerprintAfresh() const {
    return combinePrints(entities.printTotalAfresh(), [this](u32 table) { return tablePrint(*this, table); });
}

u64 Document::hash() const {
    Fnv h;
    contentStream(*this, h);
    return h.value;
}

u64 Document::contentFingerprint() const {
    Wide h;
    contentStream(*this, h);
    return h.finish();
}

bool Document::sameContentAt(const Document& other, const u32* slots, u32 count) const {
    const EntityStore& a = entities;
    const EntityStore& b = other.entities;
    for (u32 i = 0; i < count; ++i) {
        u32 slot = slots[i];
        bool aliveA = slot < a.pool.slotCount() && a.pool.alive[slot];
        bool aliveB = slot < b.pool.slotCount() && b.pool.alive[slot];
        if (aliveA != aliveB) return false;
        if (!aliveA) continue;
        if (a.pool.gen[slot] != b.pool.gen[slot] || a.masks[slot] != b.masks[slot]) return false;
        for (u32 k = 0; k < kComponentCount; ++k)
            if ((a.masks[slot] & (1u << k)) &&
                std::memcmp(a.columns[k].peek(slot), b.columns[k].peek(slot), kComponentSizes[k]) != 0)
                return false;
    }
    // Equal entities make equal lists: each is sorted by what its records
    // hold, then by slot.
    Wide mine, theirs;
    contentStream(*this, mine, false);
    contentStream(other, theirs, false);
    return mine.finish() == theirs.finish();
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
