// The fingerprint of a song's content: the assistant compares it to tell
// whether a song changed. It covers entities, their lists and every table, and
// leaves out what does not change the music or what only counts changes: the
// asset libraries, the loop, the sync leader, the active playlist, the song id,
// the id counter, the revision, change counters, the tempo ramp flag and the
// derived start times of tempo events.
#include <algorithm>
#include <cstring>

#include "core/model/ContentPrint.h"
#include "core/model/Document.h"
#include "core/model/HashParts.h"
#include "core/model/SameRows.h"

namespace vx {
namespace {

// 64-bit FNV-1a with its published offset basis and prime.
constexpr u64 kFnvOffsetBasis = 14695981039346656037ull;
constexpr u64 kFnvPrime = 1099511628211ull;

// How the stream is cut into parts for keptHashInParts: entity slots, clip
// contents' lists and table rows per part. Cuts follow the song's own
// structure, so an edit leaves the parts around it as they were.
constexpr u32 kHashPartSlots = EntityStore::kPrintRunSlots;
constexpr u32 kHashPartLists = 16;
constexpr u32 kHashPartRows = 64;
// Parts joined into one jump for walking the hash.
constexpr u32 kHashPartGroup = 32;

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

// Walks `size` bytes for FNV-1a: records are mostly absent components, all
// zero, so a whole zero word goes to `zeroWord` (one multiplication by the
// eighth power instead of eight) and every other byte to `byte`; the value
// stays that of the byte-by-byte walk.
template <typename ZeroWord, typename Byte>
void walkWords(const void* data, u64 size, ZeroWord zeroWord, Byte byte) {
    const u8* p = static_cast<const u8*>(data);
    for (; size >= 8; size -= 8, p += 8) {
        u64 word;
        std::memcpy(&word, p, 8);
        if (word == 0) {
            zeroWord();
            continue;
        }
        for (int i = 0; i < 8; ++i) byte(p[i]);
    }
    for (u64 i = 0; i < size; ++i) byte(p[i]);
}

struct Fnv : Stream<Fnv> {
    u64 value = kFnvOffsetBasis;

    void bytes(const void* data, u64 size) {
        walkWords(data, size, [this] { value *= kFnvPrime8; },
                  [this](u8 b) {
                      value ^= b;
                      value *= kFnvPrime;
                  });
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

// FNV-1a run from all 256 low bytes at once: lane j starts at state j. A
// lane holds its state divided by `owed`, the power of the prime not yet
// multiplied in, so that a byte that is not zero is one multiplication (by
// what is owed then) and one xor, and a zero byte only raises what is owed.
// The steps of up to kLaneSteps such bytes are run on each lane in turn,
// which keeps the lane in a register meanwhile.
struct Lanes : Stream<Lanes> {
    static constexpr u32 kLaneSteps = 32;
    u64 lane[256];
    u64 owed = 1;   // the prime to the power of the bytes not yet multiplied in
    u64 whole = 1;  // the prime to the power of every byte so far
    u64 stepMul[kLaneSteps];
    u8 stepXor[kLaneSteps];
    u32 steps = 0;

    Lanes() {
        for (u32 j = 0; j < 256; ++j) lane[j] = j;
    }
    void run() {
        // Eight lanes at a time: their multiplications do not wait on each other.
        for (u32 j = 0; j < 256; j += 8) {
            u64 x[8];
            for (u32 k = 0; k < 8; ++k) x[k] = lane[j + k];
            for (u32 s = 0; s < steps; ++s) {
                u64 m = stepMul[s], b = stepXor[s];
                for (u32 k = 0; k < 8; ++k) x[k] = (x[k] * m) ^ b;
            }
            for (u32 k = 0; k < 8; ++k) lane[j + k] = x[k];
        }
        steps = 0;
    }
    void byte(u8 b) {
        whole *= kFnvPrime;
        if (b) {
            stepMul[steps] = owed;
            stepXor[steps] = b;
            owed = 1;
            if (++steps == kLaneSteps) run();
        }
        owed *= kFnvPrime;
    }
    void bytes(const void* data, u64 size) {
        walkWords(data, size,
                  [this] {
                      owed *= kFnvPrime8;
                      whole *= kFnvPrime8;
                  },
                  [this](u8 b) { byte(b); });
    }
    // The run's jump: from any state h, whole * h + add[h & 255].
    void finish(HashJump* out) {
        run();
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

// `first` then `second` as one jump: the low byte after `first` follows from
// the low byte before it.
void composeJumps(const HashJump& first, const HashJump& second, HashJump* out) {
    out->mult = first.mult * second.mult;
    for (u32 j = 0; j < 256; ++j) {
        u64 mid = first.mult * j + first.add[j];
        out->add[j] = second.mult * first.add[j] + second.add[mid & 255];
    }
}

// Jumps taken kHashPartGroup at a time as one, so that the hash walks a few
// groups instead of every part. The groups made again are those of the parts
// made again (`touched`, emptied here), those the parts' count moved past,
// and the last one whenever the count moved at all (`grouped`: the count when
// the groups were made), since fewer parts leave it shorter without making
// any part again.
void groupJumps(const Array<HashJump>& parts, Array<u32>& touched, Array<HashJump>& groups, u32* grouped) {
    u32 count = (parts.count + kHashPartGroup - 1) / kHashPartGroup;
    u32 made = groups.count;
    if (count > made) groups.pushZeroed(count - made);
    groups.count = count;
    bool moved = parts.count != *grouped;
    *grouped = parts.count;
    for (u32& part : touched) part /= kHashPartGroup;
    if (moved && count) touched.push(count - 1);
    for (u32 g = made; g < count; ++g) touched.push(g);
    std::sort(touched.begin(), touched.end());
    u32 last = 0xFFFFFFFFu;
    for (u32 g : touched) {
        if (g == last || g >= count) continue;
        last = g;
        u32 first = g * kHashPartGroup;
        u32 end = first + kHashPartGroup < parts.count ? first + kHashPartGroup : parts.count;
        HashJump& out = groups[g];
        out = parts[first];
        HashJump joined;
        for (u32 i = first + 1; i < end; ++i) {
            composeJumps(out, parts[i], &joined);
            out = joined;
        }
    }
    touched.clear();
}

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

// 2. The note and chord lists of the clip contents from `first` to before
// `end`.
template <typename Sink>
void listStream(const Document& doc, Sink& h, u32 first, u32 end, bool entities) {
    for (u32 i = first; i < end; ++i) {
        const DocContent& c = doc.contents[i];
        h.u32le(c.id);
        if (entities) {
            h.handles(c.notes);
            h.handles(c.chords);
        } else {
            h.u32le(c.notes.count);
            h.u32le(c.chords.count);
        }
    }
}

// The tables after the lists in stream order, each one section of it.
constexpr u32 kStreamTables[] = {
    kTableTracks, kTableAutomation, kTableAutoContents, kTableAutoInstances, kTableKeys, kTableVoices,
    kTableContents, kTableInstances, kTableTempo, kTableMeter, kTableMediaTracks, kTableSyncPins,
    kTableMarkers, kTablePatchNodes, kTablePatchWires, kTableBuses, kTableSends, kTableScoreStyle,
    kTablePresentations, kTablePlaylists, kTablePlaylistSteps, kTableTakes, kTableSongInfo, kTableMaster,
    kTableSmartParts, kTableRhythmCells, kTableSlurs, kTableClefRows, kTableReadBars, kTableIgnoreZones,
    kTableLayers,
};
constexpr u32 kStreamTableCount = sizeof kStreamTables / sizeof kStreamTables[0];

// One table's section: its rows in storage order, with what goes in beside
// them (automation points, a clip content's row without its id, a tempo
// event as its tick and bpm).
template <typename Sink>
void tableStream(const Document& doc, Sink& h, u32 table, bool entities) {
    switch (table) {
    case kTableAutoContents:
        // 5. Automation contents with their points.
        for (u32 i = 0; i < doc.autoContents.count; ++i) {
            const DocAutoContent& c = doc.autoContents[i];
            h.bytes(&c, rowSize(kTableAutoContents));
            if (entities) h.handles(c.points);
            h.cutEvery(i, kHashPartLists);
        }
        break;
    case kTableAutoInstances:
        // 6.
        if (!entities)
            for (const DocAutoContent& c : doc.autoContents) h.u32le(c.points.count);
        h.rows(doc.autoInstances, kTableAutoInstances);
        break;
    case kTableContents:
        // 7. The rest of every clip content's row; its id went in with its lists.
        for (u32 i = 0; i < doc.contents.count; ++i) {
            const DocContent& c = doc.contents[i];
            h.bytes(reinterpret_cast<const u8*>(&c) + sizeof c.id, rowSize(kTableContents) - sizeof c.id);
            h.cutEvery(i, kHashPartRows);
        }
        break;
    case kTableTempo:
        for (const TempoEvent& e : doc.tempo.events) {
            u64 bpmBits;
            std::memcpy(&bpmBits, &e.bpm, sizeof bpmBits);
            h.u64le(u64(e.tick));
            h.u64le(bpmBits);
        }
        break;
    case kTableMeter:
        h.rows(doc.meter.events, kTableMeter);
        break;
    default: {
        RowSpan rows = doc.rowSpan(table);
        u32 size = rowSize(table);
        for (u32 i = 0; i < rows.count; ++i) {
            h.bytes(rows.first + u64(i) * rows.stride, size);
            h.cutEvery(i, kHashPartRows);
        }
    }
    }
    h.cut();
}

// What follows the entities: their lists and every table.
template <typename Sink>
void restStream(const Document& doc, Sink& h, bool entities) {
    listStream(doc, h, 0, doc.contents.count, entities);
    h.cut();
    for (u32 table : kStreamTables) tableStream(doc, h, table, entities);
}

// Whether a table's section (without entities: automation contents give
// their points' count) holds the same bytes in both songs, compared in place.
bool sameTableStream(const Document& a, const Document& b, u32 table) {
    if (table == kTableTempo) {
        const Array<TempoEvent>& x = a.tempo.events;
        const Array<TempoEvent>& y = b.tempo.events;
        if (x.count != y.count) return false;
        for (u32 i = 0; i < x.count; ++i)
            if (x.items[i].tick != y.items[i].tick || std::memcmp(&x.items[i].bpm, &y.items[i].bpm, sizeof(f64)) != 0)
                return false;
        return true;
    }
    u32 size = rowSize(table);
    if (table == kTableMeter) {
        const Array<MeterEvent>& x = a.meter.events;
        const Array<MeterEvent>& y = b.meter.events;
        if (x.count != y.count) return false;
        for (u32 i = 0; i < x.count; ++i)
            if (std::memcmp(&x.items[i], &y.items[i], size) != 0) return false;
        return true;
    }
    if (!sameRows(a.rowSpan(table), b.rowSpan(table), size)) return false;
    if (table == kTableAutoContents)
        for (u32 i = 0; i < a.autoContents.count; ++i)
            if (a.autoContents.items[i].points.count != b.autoContents.items[i].points.count) return false;
    return true;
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
// entity slots, the id counter and the count of changes to the entities'
// lists and to rows named changed in place, mixed so that any one of them
// moving shows. Costs the tables, not their rows.
u64 hashShape(const Document& doc) {
    u64 shape = doc.entities.pool.slotCount();
    shape = shape * kFnvPrime ^ doc.nextId;
    for (u32 table = 1; table <= kTableCount; ++table) shape = shape * kFnvPrime ^ doc.rowCount(table);
    return shape * kFnvPrime ^ doc.namedChanges;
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
    // hold, then by slot. What is left is compared table by table, in place,
    // leaving out the tables both journals say were not written.
    bool journals = a.journaling && b.journaling;
    u64 written = a.tablesWritten | b.tablesWritten;
    auto unwritten = [&](u32 table) {
        return journals && !(written & (u64(1) << table)) && rowCount(table) == other.rowCount(table);
    };
    if (contents.count != other.contents.count) return false;
    if (!unwritten(kTableContents))
        for (u32 i = 0; i < contents.count; ++i) {
            const DocContent& x = contents.items[i];
            const DocContent& y = other.contents.items[i];
            if (x.id != y.id || x.notes.count != y.notes.count || x.chords.count != y.chords.count) return false;
        }
    for (u32 table : kStreamTables)
        if (!unwritten(table) && !sameTableStream(*this, other, table)) return false;
    return true;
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
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    entityJumps.init(alloc);
    entityProbes.init(alloc);
    entityGroups.init(alloc);
    listJumps.init(alloc);
    listEnds.init(alloc);
    touched.init(alloc);
    listGroups.init(alloc);
    listSeen.init(alloc);
    sections.init(alloc);
    nextEnds.init(alloc);
    nextBytes.init(alloc);
}

void HashParts::destroy() {
    for (HashSection& section : sections) {
        section.jumps.release();
        section.ends.release();
        section.bytes.release();
        section.groups.release();
    }
    entityJumps.release();
    entityProbes.release();
    entityGroups.release();
    listJumps.release();
    listEnds.release();
    touched.release();
    listGroups.release();
    listSeen.release();
    sections.release();
    nextEnds.release();
    nextBytes.release();
}

namespace {

// The entity runs whose slots were written since the parts were last
// brought up to date, in order, from the store's list of slots whose prints
// are owed; false when that list can't be trusted (another asker took it
// meanwhile, which moved the prints' sum, or the parts are new): then every
// run is probed. To be asked before the prints are brought up to date.
bool writtenRuns(const EntityStore& store, HashParts* parts, Array<u32>& runs) {
    if (!store.printing || !parts->printsTaken || store.printSum != parts->printSum) return false;
    for (u32 slot : store.staleSlots) runs.push(slot / kHashPartSlots);
    std::sort(runs.begin(), runs.end());
    runs.count = u32(std::unique(runs.begin(), runs.end()) - runs.begin());
    return true;
}

// Brings the entity runs' jumps up to date: a run whose slot prints add up as
// they did when its jump was made holds the same entities. `written` (may be
// null: every run) lists the runs that can have changed, besides the new ones
// and the last one made, which may have grown.
void updateEntityParts(const Document& doc, HashParts* parts, const Array<u32>* written) {
    const EntityStore& store = doc.entities;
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
    auto probeRun = [&](u32 run) {
        u32 first = run * kHashPartSlots;
        u32 end = first + kHashPartSlots < slots ? first + kHashPartSlots : slots;
        // A run's probe also counts its slots, so a run that only grew by
        // slots without entities is still told apart from an empty one.
        u64 probe = end - first;
        // A whole run within the prints has its sum kept beside them.
        if (end == first + kHashPartSlots && end <= printed && run < store.runPrints.count) {
            probe += store.runPrints.items[run];
        } else {
            for (u32 slot = first; slot < end; ++slot) probe += slot < printed ? prints[slot] : store.slotPrint(slot);
        }
        if (run < made && parts->entityProbes[run] == probe) return;
        Lanes lanes;
        entityStream(doc, lanes, first, end);
        lanes.finish(&parts->entityJumps[run]);
        parts->entityProbes[run] = probe;
        parts->touched.push(run);
    };
    u32 fresh = made ? made - 1 : 0;
    if (written) {
        for (u32 run : *written)
            if (run < fresh && run < runs) probeRun(run);
    } else {
        for (u32 run = 0; run < fresh && run < runs; ++run) probeRun(run);
    }
    for (u32 run = fresh; run < runs; ++run) probeRun(run);
    groupJumps(parts->entityJumps, parts->touched, parts->entityGroups, &parts->entityGrouped);
    parts->printSum = store.printSum;
    parts->printsTaken = 1;
}

// A clip content whose lists hold this many entries or more is a group of
// its own, so that a change to it does not take its neighbours' lists again;
// the others go in groups of up to kHashPartLists. A run of short lists is cut
// from its start (the song's, or after a long list), so a list that grows long
// or short moves the cuts only up to the next long one.
constexpr u32 kLongList = 128;

bool longList(const DocContent& c) { return u64(c.notes.count) + c.chords.count >= kLongList; }

// The groups of the contents as they are now, as the places after each.
void cutListGroups(const Document& doc, Array<u32>& ends) {
    ends.clear();
    u32 contents = doc.contents.count;
    u32 start = 0;
    for (u32 i = 0; i < contents; ++i) {
        bool isLong = longList(doc.contents.items[i]);
        if (isLong && i > start) {
            ends.push(i);
            start = i;
        }
        if (isLong || i + 1 - start == kHashPartLists) {
            ends.push(i + 1);
            start = i + 1;
        }
    }
    if (start < contents) ends.push(contents);
}

u32 groupStart(const Array<u32>& ends, u32 g) { return g ? ends.items[g - 1] : 0; }

// The group holding content `i`.
u32 groupOf(const Array<u32>& ends, u32 i) {
    return u32(std::upper_bound(ends.begin(), ends.end(), i) - ends.begin());
}

// The jump of the group of clip lists `g`, made again from the lists as they
// are now, which `seen` then records.
void remakeListGroup(const Document& doc, HashParts* parts, u32 g) {
    u32 first = groupStart(parts->listEnds, g);
    u32 end = parts->listEnds.items[g];
    for (u32 i = first; i < end; ++i) {
        const DocContent& c = doc.contents.items[i];
        parts->listSeen.items[i] = {c.id, c.changes, c.notes.count, c.chords.count, c.notes.items, c.chords.items};
    }
    Lanes lanes;
    listStream(doc, lanes, first, end, true);
    lanes.finish(&parts->listJumps[g]);
    parts->touched.push(g);
}

// Whether contents [first, end) hold the lists `seen` records (`seen` covering
// the first `seenCount` contents).
bool listsAsSeen(const Document& doc, const HashParts* parts, u32 first, u32 end, u32 seenCount) {
    if (end > seenCount) return false;
    for (u32 i = first; i < end; ++i) {
        const DocContent& c = doc.contents.items[i];
        const HashListSeen& was = parts->listSeen.items[i];
        if (!(c.id == was.id && c.changes == was.changes && c.notes.count == was.notes &&
              c.chords.count == was.chords && c.notes.items == was.noteList && c.chords.items == was.chordList))
            return false;
    }
    return true;
}

// Brings the clip lists' jumps up to date. A list changes only through the
// entity writer, which raises its content's change counter each time and
// notes the content for the asker following the lists (`following`: these
// parts, since they last looked at every list): then only the groups of the
// contents noted are made again, as long as the contents table holds the same
// rows; the groups keep their cuts. Otherwise the contents are cut into
// groups again and every group is looked at: one that covers the contents it
// covered before, whose ids, counters, counts and list storage are as they
// were, holds the same lists.
void updateListParts(const Document& doc, HashParts* parts, bool following) {
    u32 contents = doc.contents.count;
    u64 contentsPrint = doc.tablePrints[kTableContents];
    if (following && parts->contentsPrint == contentsPrint && parts->listSeen.count == contents &&
        parts->listJumps.count == parts->listEnds.count &&
        (contents ? parts->listEnds.count && parts->listEnds.last() == contents : parts->listEnds.count == 0)) {
        Array<u32> noted;
        noted.init(parts->listJumps.alloc);
        for (u32 id : doc.listsWritten) {
            i32 i = doc.rowIndex(kTableContents, id, nullptr);
            if (i >= 0) noted.push(groupOf(parts->listEnds, u32(i)));
        }
        std::sort(noted.begin(), noted.end());
        u32 last = 0xFFFFFFFFu;
        for (u32 g : noted)
            if (g != last) remakeListGroup(doc, parts, last = g);
        noted.release();
    } else {
        Allocator* alloc = parts->listJumps.alloc;
        u32 seen = parts->listSeen.count;
        Array<u32> oldEnds;
        oldEnds.init(alloc);
        oldEnds.append(parts->listEnds.items, parts->listEnds.count);
        if (parts->listJumps.count != oldEnds.count) oldEnds.clear();  // no jump to take over
        cutListGroups(doc, parts->listEnds);
        u32 groups = parts->listEnds.count;
        // The old group of the same cuts as new group `g`; kNoGroup when none.
        constexpr u32 kNoGroup = 0xFFFFFFFFu;
        auto oldGroup = [&](u32 g) {
            u32 first = groupStart(parts->listEnds, g);
            u32 og = groupOf(oldEnds, first);
            if (og >= oldEnds.count || groupStart(oldEnds, og) != first || oldEnds.items[og] != parts->listEnds.items[g])
                return kNoGroup;
            return og;
        };
        bool sameCuts = oldEnds.count == groups;
        for (u32 g = 0; g < groups && sameCuts; ++g) sameCuts = oldEnds.items[g] == parts->listEnds.items[g];
        Array<u8> remake;
        remake.init(alloc);
        remake.pushZeroed(groups);
        if (sameCuts) {
            parts->listJumps.count = groups;
            for (u32 g = 0; g < groups; ++g)
                remake[g] = !listsAsSeen(doc, parts, groupStart(parts->listEnds, g), parts->listEnds.items[g], seen);
        } else {
            // Jumps of groups whose cuts stayed move to their new places.
            Array<HashJump> next;
            next.init(alloc);
            next.pushZeroed(groups);
            for (u32 g = 0; g < groups; ++g) {
                u32 og = oldGroup(g);
                bool same = og != kNoGroup &&
                            listsAsSeen(doc, parts, groupStart(parts->listEnds, g), parts->listEnds.items[g], seen);
                if (same) {
                    next[g] = parts->listJumps[og];
                    if (og != g) parts->touched.push(g);
                }
                remake[g] = !same;
            }
            parts->listJumps.release();
            parts->listJumps = next;
        }
        if (contents > seen) parts->listSeen.pushZeroed(contents - seen);
        parts->listSeen.count = contents;
        for (u32 g = 0; g < groups; ++g)
            if (remake[g]) remakeListGroup(doc, parts, g);
        remake.release();
        oldEnds.release();
    }
    groupJumps(parts->listJumps, parts->touched, parts->listGroups, &parts->listGrouped);
    parts->contentsPrint = contentsPrint;
    parts->listsTaken = 1;
    // From here the writer notes changes for these parts.
    doc.listsWritten.clear();
    doc.listsAsker = parts;
}

// Brings one table's section up to date. The table's print (kept by
// Document::fingerprint) says whether it was written; a written one is taken
// whole, cheaply, and only the parts whose bytes differ are worked out again.
// Automation contents' points are seen by their change counters, which only
// need walking when the writer noted a change of points (`following`: these
// parts follow the lists) or the table's print moved.
void updateSection(const Document& doc, HashParts* parts, HashSection& section, u32 table, bool following) {
    u64 print = doc.tablePrints[table];
    u64 signal = print;
    if (table == kTableAutoContents) {
        if (section.made && following && !doc.pointsWritten && section.print == print) return;
        for (const DocAutoContent& c : doc.autoContents) signal = printWord(printWord(signal, c.changes), c.points.count);
    }
    section.print = print;
    if (section.made && section.signal == signal) return;
    parts->nextBytes.clear();
    parts->nextEnds.clear();
    Collect collect;
    collect.out = &parts->nextBytes;
    collect.ends = &parts->nextEnds;
    tableStream(doc, collect, table, true);
    u32 count = parts->nextEnds.count;
    u32 made = section.made ? section.jumps.count : 0;
    if (count > section.jumps.count) section.jumps.pushZeroed(count - section.jumps.count);
    section.jumps.count = count;
    const u8* next = parts->nextBytes.items;
    const u8* kept = section.bytes.items;
    for (u32 i = 0; i < count; ++i) {
        u32 from = i ? parts->nextEnds[i - 1] : 0;
        u32 to = parts->nextEnds[i];
        if (i < made && i < section.ends.count) {
            u32 keptFrom = i ? section.ends[i - 1] : 0;
            u32 keptTo = section.ends[i];
            if (keptTo - keptFrom == to - from && std::memcmp(kept + keptFrom, next + from, to - from) == 0) continue;
        }
        Lanes lanes;
        lanes.bytes(next + from, to - from);
        lanes.finish(&section.jumps[i]);
        parts->touched.push(i);
    }
    if (!section.made) section.groups.clear();
    groupJumps(section.jumps, parts->touched, section.groups, &section.grouped);
    // The bytes just taken are the ones the jumps stand for now.
    Array<u8> bytes = section.bytes;
    section.bytes = parts->nextBytes;
    parts->nextBytes = bytes;
    Array<u32> ends = section.ends;
    section.ends = parts->nextEnds;
    parts->nextEnds = ends;
    section.signal = signal;
    section.made = 1;
}

}  // namespace

u64 keptHashInParts(const Document& doc, HashParts* parts) {
    u64 shape = hashShape(doc);
    // The parts are made on the first call even when the value is kept, so
    // that the first change after it costs only itself.
    if (doc.keptHashValid && doc.keptHashRevision == doc.revision && doc.keptHashShape == shape && parts->printsTaken)
        return doc.keptHashValue;
    Array<u32> written;
    written.init(parts->entityProbes.alloc);
    bool listed = writtenRuns(doc.entities, parts, written);
    // Brings the entities' prints and the tables' prints up to date.
    doc.fingerprint();
    if (parts->sections.count != kStreamTableCount) {
        Allocator* alloc = parts->sections.alloc;
        parts->sections.pushZeroed(kStreamTableCount - parts->sections.count);
        for (HashSection& section : parts->sections) {
            section.jumps.init(alloc);
            section.ends.init(alloc);
            section.bytes.init(alloc);
            section.groups.init(alloc);
        }
    }
    updateEntityParts(doc, parts, listed ? &written : nullptr);
    written.release();
    bool following = doc.listsAsker == parts && parts->listsTaken;
    for (u32 t = 0; t < kStreamTableCount; ++t)
        updateSection(doc, parts, parts->sections[t], kStreamTables[t], following);
    doc.pointsWritten = 0;
    updateListParts(doc, parts, following);
    u64 h = kFnvOffsetBasis;
    for (const HashJump& j : parts->entityGroups) h = applyJump(j, h);
    for (const HashJump& j : parts->listGroups) h = applyJump(j, h);
    for (const HashSection& section : parts->sections)
        for (const HashJump& j : section.groups) h = applyJump(j, h);
    doc.keptHashValue = h;
    doc.keptHashShape = shape;
    doc.keptHashRevision = doc.revision;
    doc.keptHashValid = 1;
    return h;
}

}  // namespace vx
