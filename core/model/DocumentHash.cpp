// The fingerprint of a song's content: the assistant compares it to tell
// whether a song changed. It covers entities, their lists and every table, and
// leaves out what does not change the music or what only counts changes: the
// asset libraries, the loop, the sync leader, the active playlist, the song id,
// the id counter, the revision, change counters, the tempo ramp flag and the
// derived start times of tempo events.
#include <cstring>

#include "core/model/ContentPrint.h"
#include "core/model/Document.h"
#include "core/model/HashParts.h"

namespace vx {
namespace {

// 64-bit FNV-1a with its published offset basis and prime.
constexpr u64 kFnvOffsetBasis = 14695981039346656037ull;
constexpr u64 kFnvPrime = 1099511628211ull;

// How the stream is cut into parts for keptHashInParts: entity slots, clip
// contents' lists and table rows per part. Cuts follow the song's own
// structure, so an edit leaves the parts around it as they were.
constexpr u32 kHashPartSlots = 64;
constexpr u32 kHashPartLists = 16;
constexpr u32 kHashPartRows = 64;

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
        for (u32 i = 0; i < records.count; ++i) {
            sink().bytes(&records.items[i], size);
            cutEvery(i, kHashPartRows);
        }
        sink().cut();
    }
    // A place where a part of the stream may end; only keptHashInParts's
    // sink takes note.
    void cut() {}
    void cutEvery(u32 i, u32 count) {
        if ((i + 1) % count == 0) sink().cut();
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

// FNV-1a run from all 256 low bytes at once: lane j starts at state j. The
// zero bytes between two others are one multiplication per lane, owed until
// the next byte that is not zero.
struct Lanes : Stream<Lanes> {
    u64 lane[256];
    u64 owed = 1;   // the prime to the power of the zero bytes not yet multiplied in
    u64 whole = 1;  // the prime to the power of every byte so far

    Lanes() {
        for (u32 j = 0; j < 256; ++j) lane[j] = j;
    }
    void byte(u8 b) {
        whole *= kFnvPrime;
        if (!b) {
            owed *= kFnvPrime;
            return;
        }
        u64 m = owed;
        if (m == 1) {
            for (u64& v : lane) v = (v ^ b) * kFnvPrime;
        } else {
            for (u64& v : lane) v = ((v * m) ^ b) * kFnvPrime;
        }
        owed = 1;
    }
    void bytes(const void* data, u64 size) {
        const u8* p = static_cast<const u8*>(data);
        for (; size >= 8; size -= 8, p += 8) {
            u64 word;
            std::memcpy(&word, p, 8);
            if (word == 0) {
                owed *= kFnvPrime8;
                whole *= kFnvPrime8;
                continue;
            }
            for (int i = 0; i < 8; ++i) byte(p[i]);
        }
        for (u64 i = 0; i < size; ++i) byte(p[i]);
    }
    // The run's jump: from any state h, whole * h + add[h & 255].
    void finish(HashJump* out) const {
        out->mult = whole;
        for (u32 j = 0; j < 256; ++j) out->add[j] = lane[j] * owed - whole * j;
    }
};

// The stream's bytes kept as they come, with the end of each part.
struct Collect : Stream<Collect> {
    Array<u8>* out;
    Array<u32>* ends;

    void bytes(const void* data, u64 size) {
        if (size) out->append(static_cast<const u8*>(data), u32(size));
    }
    // A list's handles in one step: the bytes Stream::handles gives.
    void handles(const Array<Handle>& list) {
        u32le(list.count);
        if (!list.count) return;
        u8* at = out->pushZeroed(list.count * 8);
        for (const Handle& h : list) {
            u64 v = handleValue(h);
            for (int b = 0; b < 8; ++b) *at++ = u8(v >> (8 * b));
        }
    }
    void cut() {
        if (out->count && (!ends->count || ends->last() != out->count)) ends->push(out->count);
    }
};

u64 applyJump(const HashJump& j, u64 h) { return j.mult * h + j.add[h & 255]; }

// 1. Living entities in slot order, of the slots from `first` to before `end`.
template <typename Sink>
void entityStream(const Document& doc, Sink& h, u32 first, u32 end) {
    const HandlePool& pool = doc.entities.pool;
    EntityRecord record;
    for (u32 slot = first; slot < end; ++slot) {
        if (!pool.alive[slot]) continue;
        Handle id = makeHandle(slot, pool.gen[slot]);
        doc.entities.read(id, &record);
        h.u64le(handleValue(id));
        h.bytes(&record, sizeof record);
    }
}

// What follows the entities: their lists and every table.
template <typename Sink>
void restStream(const Document& doc, Sink& h, bool entities) {
    // 2. The note and chord lists of every clip content.
    for (u32 i = 0; i < doc.contents.count; ++i) {
        const DocContent& c = doc.contents[i];
        h.u32le(c.id);
        if (entities) {
            h.handles(c.notes);
            h.handles(c.chords);
        } else {
            h.u32le(c.notes.count);
            h.u32le(c.chords.count);
        }
        h.cutEvery(i, kHashPartLists);
    }
    h.cut();

    // 3 to 5. Tracks, automation lanes and automation contents with their points.
    h.rows(doc.tracks, kTableTracks);
    h.rows(doc.automationLanes, kTableAutomation);
    for (u32 i = 0; i < doc.autoContents.count; ++i) {
        const DocAutoContent& c = doc.autoContents[i];
        h.bytes(&c, rowSize(kTableAutoContents));
        if (entities) h.handles(c.points);
        h.cutEvery(i, kHashPartLists);
    }
    h.cut();

    // 6.
    if (!entities)
        for (const DocAutoContent& c : doc.autoContents) h.u32le(c.points.count);
    h.rows(doc.autoInstances, kTableAutoInstances);
    h.rows(doc.keys, kTableKeys);
    h.rows(doc.voices, kTableVoices);

    // 7. The rest of every clip content's row; its id went in with its lists.
    for (u32 i = 0; i < doc.contents.count; ++i) {
        const DocContent& c = doc.contents[i];
        h.bytes(reinterpret_cast<const u8*>(&c) + sizeof c.id, rowSize(kTableContents) - sizeof c.id);
        h.cutEvery(i, kHashPartRows);
    }
    h.cut();

    // 8.
    h.rows(doc.instances, kTableInstances);
    for (const TempoEvent& e : doc.tempo.events) {
        u64 bpmBits;
        std::memcpy(&bpmBits, &e.bpm, sizeof bpmBits);
        h.u64le(u64(e.tick));
        h.u64le(bpmBits);
    }
    h.cut();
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

// The song's content as one byte stream, in the order hash() has always
// taken it.
// `entities` false leaves out the entities, and the lists only name their
// contents and counts: what is left when the entities are compared apart.
template <typename Sink>
void contentStream(const Document& doc, Sink& h, bool entities = true) {
    if (entities) entityStream(doc, h, 0, doc.entities.pool.slotCount());
    restStream(doc, h, entities);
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

// --- The hash kept in parts -------------------------------------------------------

void HashParts::init(Allocator* alloc) {
    entityJumps.init(alloc);
    entityProbes.init(alloc);
    restJumps.init(alloc);
    restEnds.init(alloc);
    restBytes.init(alloc);
    nextEnds.init(alloc);
    nextBytes.init(alloc);
}

void HashParts::destroy() {
    entityJumps.release();
    entityProbes.release();
    restJumps.release();
    restEnds.release();
    restBytes.release();
    nextEnds.release();
    nextBytes.release();
}

namespace {

// Brings the entity runs' jumps up to date: a run whose slot prints add up as
// they did when its jump was made holds the same entities.
void updateEntityParts(const Document& doc, HashParts* parts) {
    const EntityStore& store = doc.entities;
    store.printTotal();
    u32 slots = store.pool.slotCount();
    u32 runs = (slots + kHashPartSlots - 1) / kHashPartSlots;
    u32 made = parts->entityJumps.count;
    if (runs > made) {
        parts->entityJumps.pushZeroed(runs - made);
        parts->entityProbes.pushZeroed(runs - made);
    }
    parts->entityJumps.count = runs;
    parts->entityProbes.count = runs;
    const u64* prints = store.prints.items;
    u32 printed = store.prints.count;
    for (u32 run = 0; run < runs; ++run) {
        u32 first = run * kHashPartSlots;
        u32 end = first + kHashPartSlots < slots ? first + kHashPartSlots : slots;
        // A run's probe also counts its slots, so a run that only grew by
        // slots without entities is still told apart from an empty one.
        u64 probe = end - first;
        for (u32 slot = first; slot < end; ++slot) probe += slot < printed ? prints[slot] : store.slotPrint(slot);
        if (run < made && parts->entityProbes[run] == probe) continue;
        Lanes lanes;
        entityStream(doc, lanes, first, end);
        lanes.finish(&parts->entityJumps[run]);
        parts->entityProbes[run] = probe;
    }
}

// Brings the rest's jumps up to date: the rest is taken whole, cheaply, and
// only the parts whose bytes differ from last time are worked out again.
void updateRestParts(const Document& doc, HashParts* parts) {
    parts->nextBytes.clear();
    parts->nextEnds.clear();
    Collect collect;
    collect.out = &parts->nextBytes;
    collect.ends = &parts->nextEnds;
    restStream(doc, collect, true);
    collect.cut();
    u32 count = parts->nextEnds.count;
    u32 made = parts->restJumps.count;
    if (count > made) parts->restJumps.pushZeroed(count - made);
    parts->restJumps.count = count;
    const u8* next = parts->nextBytes.items;
    const u8* kept = parts->restBytes.items;
    for (u32 i = 0; i < count; ++i) {
        u32 from = i ? parts->nextEnds[i - 1] : 0;
        u32 to = parts->nextEnds[i];
        if (i < made && i < parts->restEnds.count) {
            u32 keptFrom = i ? parts->restEnds[i - 1] : 0;
            u32 keptTo = parts->restEnds[i];
            if (keptTo - keptFrom == to - from && std::memcmp(kept + keptFrom, next + from, to - from) == 0) continue;
        }
        Lanes lanes;
        lanes.bytes(next + from, to - from);
        lanes.finish(&parts->restJumps[i]);
    }
    // The bytes just taken are the ones the jumps stand for now.
    Array<u8> bytes = parts->restBytes;
    parts->restBytes = parts->nextBytes;
    parts->nextBytes = bytes;
    Array<u32> ends = parts->restEnds;
    parts->restEnds = parts->nextEnds;
    parts->nextEnds = ends;
}

}  // namespace

u64 keptHashInParts(const Document& doc, HashParts* parts) {
    u64 shape = hashShape(doc);
    if (doc.keptHashValid && doc.keptHashRevision == doc.revision && doc.keptHashShape == shape)
        return doc.keptHashValue;
    updateEntityParts(doc, parts);
    updateRestParts(doc, parts);
    u64 h = kFnvOffsetBasis;
    for (const HashJump& j : parts->entityJumps) h = applyJump(j, h);
    for (const HashJump& j : parts->restJumps) h = applyJump(j, h);
    doc.keptHashValue = h;
    doc.keptHashShape = shape;
    doc.keptHashRevision = doc.revision;
    doc.keptHashValid = 1;
    return h;
}

}  // namespace vx
