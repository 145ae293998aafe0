// Document::readRow and Document::writeRow: the one door through which rows
// change. writeRow hands each write to the store function the table's
// descriptor names (Tables.h), which keeps the table's storage order
// (insertion order for most, sorted for markers, key events, patch nodes and
// wires) and what is derived from rows up to date: note pitches after a
// track's tuning changes and the change counts that caches of contents and
// automation lanes compare; the sync timing follows tempo, recording lanes
// and pins. Tables with no store function keep plain rows where asked.
#include <cstring>

#include "core/model/Document.h"
#include "core/model/RowRules.h"
#include "core/model/TableRules.h"

namespace vx {
namespace {

constexpr u32 kNoIndex = 0xFFFFFFFFu;
constexpr u8 kLanePicture = 2;

u32 minIndex(u32 at, u32 count) { return at < count ? at : count; }

// The first row of a sorted table that does not go before the new one; the
// rows that do form the table's head, so it is found by halves.
template <typename Row, typename GoesBefore>
u32 placeByHalves(const Array<Row>& rows, GoesBefore goesBefore) {
    u32 low = 0;
    u32 high = rows.count;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (goesBefore(rows.items[mid]))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Where a row goes in a table sorted by (owner, id): before the first row with a
// greater owner, or the same owner and a greater id.
template <typename Row>
u32 ownerPlace(const Array<Row>& rows, const Row& row) {
    return placeByHalves(rows, [&](const Row& r) { return r.owner < row.owner || (r.owner == row.owner && r.id <= row.id); });
}

u32 markerPlace(const Array<Marker>& markers, const Marker& m) {
    return placeByHalves(markers, [&](const Marker& r) { return r.tick < m.tick || (r.tick == m.tick && r.id <= m.id); });
}

u32 keyPlace(const Array<KeyEvent>& keys, const KeyEvent& k) {
    return placeByHalves(keys, [&](const KeyEvent& r) { return r.bar < k.bar; });
}

// Removes row i (when there is one) and puts `row` where the order wants it.
template <typename Row, typename Place>
void resort(Array<Row>& rows, i32 i, const void* row, Place place) {
    Row r;
    std::memcpy(static_cast<void*>(&r), row, sizeof r);
    if (i >= 0) rows.removeAt(u32(i));
    rows.insert(place(rows, r), r);
}

// Insert, replace or delete in a table whose stored records are its rows.
void writePlain(TableSlot slot, i32 i, const void* row, u32 place) {
    if (!slot.ops) return;  // no such table
    if (!row) {
        if (i >= 0) slot.ops->removeAt(slot.array, u32(i));
    } else if (i >= 0) {
        std::memcpy(slot.ops->at(slot.array, u32(i)), row, slot.rowSize);
    } else {
        slot.ops->insert(slot.array, place, row);
    }
}

template <typename Row>
void eraseAt(Array<Row>& rows, i32 i) {
    if (i >= 0) rows.removeAt(u32(i));
}

// The first event at or after `key` in events sorted by `keyOf`; a sorted
// map's row is then found by halves.
template <typename Event, typename KeyOf>
i32 findByHalves(const Array<Event>& events, u64 key, KeyOf keyOf) {
    u32 low = 0;
    u32 high = events.count;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (keyOf(events.items[mid]) < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low < events.count && keyOf(events.items[low]) == key ? i32(low) : -1;
}

}  // namespace

// --- Finding and reading rows --------------------------------------------------------

i32 Document::rowIndex(u32 table, u32 key, u32* count) const {
    u32 n = 0;
    i32 found = -1;
    if (table == kTableTempo) {
        n = tempo.events.count;
        // A tempo row's key is the low 32 bits of its tick: while every tick
        // fits in them the key orders the events, else they are walked.
        if (n > 0 && tempo.events.items[0].tick >= 0 && tempo.events.items[n - 1].tick <= i64(0xFFFFFFFFu)) {
            found = findByHalves(tempo.events, key, [](const TempoEvent& e) { return u64(e.tick); });
        } else {
            for (u32 i = 0; i < n && found < 0; ++i)
                if (u32(u64(tempo.events.items[i].tick)) == key) found = i32(i);
        }
    } else if (table == kTableMeter) {
        n = meter.events.count;
        found = findByHalves(meter.events, key, [](const MeterEvent& e) { return u64(e.bar); });
    } else if (table <= kTableCount) {
        RowSpan rows = rowSpan(table);
        n = rows.count;
        found = findRow(&rowIndexes[table], alloc, rows, key);
    }
    if (count) *count = n;
    return found;
}

RowSpan Document::rowSpan(u32 table) const {
    TableSlot slot = const_cast<Document*>(this)->tableSlot(table);
    if (!slot.ops) return RowSpan{nullptr, 0, 0};
    u32 n = slot.ops->count(slot.array);
    return RowSpan{n ? slot.ops->at(slot.array, 0) : nullptr, slot.stride, n};
}

bool Document::readRow(u32 table, u32 key, void* out) const {
    i32 i = rowIndex(table, key, nullptr);
    if (i < 0) return false;
    if (table == kTableTempo) {
        const TempoEvent& e = tempo.events.items[i];
        TempoRow row;
        std::memset(&row, 0, sizeof row);
        row.tick = e.tick;
        row.bpm = e.bpm;
        row.ramp = e.ramp;
        std::memcpy(out, &row, sizeof row);
        return true;
    }
    if (table == kTableMeter) {
        std::memcpy(out, &meter.events.items[i], sizeof(MeterEvent));
        return true;
    }
    if (table == kTableContents) {
        ClipContent row;
        std::memcpy(&row, &contents.items[i], sizeof row);
        row.reserved = 0;
        std::memcpy(out, &row, sizeof row);
        return true;
    }
    // Every other stored record begins with its row; the lanes and automation
    // contents carry their counts and points after it.
    TableSlot slot = const_cast<Document*>(this)->tableSlot(table);
    std::memcpy(out, slot.ops->at(slot.array, u32(i)), slot.rowSize);
    return true;
}

// --- Change counts ---------------------------------------------------------------------

namespace {

void countLaneChange(Document& doc, u32 laneId) {
    if (AutomationLane* lane = doc.automationLane(laneId)) ++lane->changes;
}

void countContentChange(Document& doc, u32 contentId) {
    if (DocContent* c = doc.content(contentId)) ++c->changes;
}

// The lane of automation content `contentId` gets a change.
void countAutoContentChange(Document& doc, u32 contentId) {
    if (const DocAutoContent* c = doc.autoContent(contentId)) countLaneChange(doc, c->laneId);
}

// A picture lane shows its media source as a picture, unless the source turns
// out to be a recording or a video.
void markPicture(Document& doc, const MediaTrack& lane) {
    MediaSource* source = doc.media.find(lane.mediaId);
    if (source && !source->samples && !source->hasVideoId()) source->picture = 1;
}

}  // namespace

// --- Storing rows, table by table ------------------------------------------------------

void storeTrack(Document& doc, const RowWrite& w) {
    if (!w.row) {
        eraseAt(doc.tracks, w.index);
        return;
    }
    u32 key = w.key;
    Track t;
    std::memcpy(&t, w.row, sizeof t);
    VX_ASSERT(t.id == key);
    if (w.index < 0) {
        doc.tracks.insert(w.place, t);
        return;
    }
    // Named as the document's check, so that a failure reads the same from here.
    auto isTrackRowValid = [&doc](const Track& row) { return doc.isTrackRowValid(row); };
    VX_ASSERT(isTrackRowValid(t));
    doc.tracks.items[w.index] = t;
    rederiveTrack(doc, key, true);
}

void storeContent(Document& doc, const RowWrite& w) {
    Array<DocContent>& contents = doc.contents;
    i32 i = w.index;
    if (!w.row) {
        if (i < 0) return;
        VX_ASSERT(contents[i].notes.count == 0);
        VX_ASSERT(contents[i].chords.count == 0);
        contents[i].notes.release();
        contents[i].chords.release();
        contents.removeAt(u32(i));
        return;
    }
    ClipContent r;
    std::memcpy(&r, w.row, sizeof r);
    r.reserved = 0;
    if (i < 0) {
        DocContent c;
        std::memset(static_cast<void*>(&c), 0, sizeof c);
        static_cast<ClipContent&>(c) = r;
        c.notes.init(doc.alloc);
        c.chords.init(doc.alloc);
        contents.insert(w.place, c);
        return;
    }
    DocContent& c = contents[i];
    // The notes' place and pitch follow from the content's track.
    VX_ASSERT(c.trackId == r.trackId || c.notes.count == 0);
    u32 id = c.id;
    static_cast<ClipContent&>(c) = r;
    c.id = id;
    ++c.changes;
}

void storeTempo(Document& doc, const RowWrite& w) {
    u32 key = w.key;
    if (!w.row) {
        VX_ASSERT(key != 0);
        // The event found by the low bits of its tick, whatever its high bits.
        if (w.index >= 0) doc.tempo.removeTempo(doc.tempo.events.items[w.index].tick);
        return;
    }
    TempoRow r;
    std::memcpy(&r, w.row, sizeof r);
    doc.tempo.setTempo(r.tick, r.bpm, r.ramp != 0);
}

void storeMeter(Document& doc, const RowWrite& w) {
    u32 key = w.key;
    if (!w.row) {
        VX_ASSERT(key != 0);
        if (w.index >= 0) doc.meter.remove(key);
        return;
    }
    MeterEvent r;
    std::memcpy(&r, w.row, sizeof r);
    doc.meter.set(r.bar, r.numerator, r.denominator, r.pickup != 0);
}

void storeMediaLane(Document& doc, const RowWrite& w) {
    Array<MediaTrack>& lanes = doc.mediaTracks;
    if (!w.row) {
        eraseAt(lanes, w.index);
        return;
    }
    MediaTrack r;
    std::memcpy(&r, w.row, sizeof r);
    if (w.index >= 0) {
        // Whether a lane shows a picture is settled when it is added:
        // a picture lane must stay the last lane.
        r.flags = u8((r.flags & ~kLanePicture) | (lanes[w.index].flags & kLanePicture));
        if (r.flags & kLanePicture) markPicture(doc, r);
        lanes[w.index] = r;
        return;
    }
    if (r.flags & kLanePicture) {
        markPicture(doc, r);
        lanes.push(r);
    } else {
        lanes.insert(minIndex(w.at, doc.mediaLanes()), r);
    }
}

void storeAutomationLane(Document& doc, const RowWrite& w) {
    u32 key = w.key;
    if (!w.row) {
        if (w.index < 0) return;
        for (const DocAutoContent& c : doc.autoContents) VX_ASSERT(c.laneId != key);
        doc.automationLanes.removeAt(u32(w.index));
        return;
    }
    AutomationRow r;
    std::memcpy(&r, w.row, sizeof r);
    if (w.index < 0) {
        AutomationLane lane;
        std::memset(static_cast<void*>(&lane), 0, sizeof lane);
        static_cast<AutomationRow&>(lane) = r;
        doc.automationLanes.insert(w.place, lane);
        return;
    }
    AutomationLane& l = doc.automationLanes[w.index];
    VX_ASSERT(l.trackId == r.trackId && l.target == r.target);
    l.number = r.number;
    l.lane = r.lane;
    l.flags = r.flags;
    l.node = r.node;
    ++l.changes;
}

void storeMarker(Document& doc, const RowWrite& w) {
    if (w.row)
        resort(doc.markers, w.index, w.row, markerPlace);
    else
        eraseAt(doc.markers, w.index);
}

void storeAutoContent(Document& doc, const RowWrite& w) {
    Array<DocAutoContent>& autoContents = doc.autoContents;
    i32 i = w.index;
    if (!w.row) {
        if (i < 0) return;
        VX_ASSERT(autoContents[i].points.count == 0);
        u32 laneId = autoContents[i].laneId;
        autoContents[i].points.release();
        autoContents.removeAt(u32(i));
        countLaneChange(doc, laneId);
        return;
    }
    AutoContent r;
    std::memcpy(&r, w.row, sizeof r);
    if (i < 0) {
        DocAutoContent c;
        std::memset(static_cast<void*>(&c), 0, sizeof c);
        static_cast<AutoContent&>(c) = r;
        c.points.init(doc.alloc);
        autoContents.insert(w.place, c);
        countLaneChange(doc, r.laneId);
        return;
    }
    VX_ASSERT(autoContents[i].laneId == r.laneId);
    autoContents[i].length = r.length;
    ++autoContents[i].changes;
    countLaneChange(doc, r.laneId);
}

void storeAutoInstance(Document& doc, const RowWrite& w) {
    AutoInstance r;
    if (w.row) std::memcpy(&r, w.row, sizeof r);
    if (w.index >= 0) {
        u32 oldContent = doc.autoInstances[w.index].contentId;
        if (w.row)
            doc.autoInstances[w.index] = r;
        else
            doc.autoInstances.removeAt(u32(w.index));
        countAutoContentChange(doc, oldContent);
    } else if (w.row) {
        doc.autoInstances.insert(w.place, r);
    }
    if (w.row) countAutoContentChange(doc, r.contentId);
}

void storeKeyEvent(Document& doc, const RowWrite& w) {
    if (w.row)
        resort(doc.keys, w.index, w.row, keyPlace);
    else
        eraseAt(doc.keys, w.index);
}

void storePatchNode(Document& doc, const RowWrite& w) {
    if (w.row)
        resort(doc.patchNodes, w.index, w.row, ownerPlace<PatchNode>);
    else
        eraseAt(doc.patchNodes, w.index);
}

void storePatchWire(Document& doc, const RowWrite& w) {
    if (w.row)
        resort(doc.patchWires, w.index, w.row, ownerPlace<PatchWire>);
    else
        eraseAt(doc.patchWires, w.index);
}

void storePlaylist(Document& doc, const RowWrite& w) {
    if (!w.row && w.index >= 0 && doc.activePlaylist == w.key) doc.activePlaylist = 0;
    writePlain(doc.tableSlot(kTablePlaylists), w.index, w.row, w.place);
}

void storeSlur(Document& doc, const RowWrite& w) {
    Slur r;
    if (w.row) std::memcpy(&r, w.row, sizeof r);
    if (w.index >= 0) {
        countContentChange(doc, doc.slurs[w.index].contentId);
        if (w.row)
            doc.slurs[w.index] = r;
        else
            doc.slurs.removeAt(u32(w.index));
    } else if (w.row) {
        doc.slurs.insert(w.place, r);
    }
    if (w.row) countContentChange(doc, r.contentId);
}

// --- What the store functions rely on ------------------------------------------------

bool contentWritable(const Document& doc, u32 index, u32, const u8* row) {
    const DocContent& stored = doc.contents[index];
    if (!row) return stored.notes.count == 0 && stored.chords.count == 0;
    ClipContent next;
    std::memcpy(&next, row, sizeof next);
    return stored.trackId == next.trackId || stored.notes.count == 0;
}

bool mapRowWritable(const Document&, u32, u32 key, const u8* row) { return row || key != 0; }

bool mediaLaneWritable(const Document& doc, u32 index, u32, const u8* row) {
    if (!row) return true;
    MediaTrack next;
    std::memcpy(&next, row, sizeof next);
    return ((doc.mediaTracks[index].flags ^ next.flags) & kLanePicture) == 0;
}

bool automationLaneWritable(const Document& doc, u32 index, u32 key, const u8* row) {
    if (!row) {
        for (const DocAutoContent& c : doc.autoContents)
            if (c.laneId == key) return false;
        return true;
    }
    AutomationRow next;
    std::memcpy(&next, row, sizeof next);
    const AutomationLane& stored = doc.automationLanes[index];
    return stored.trackId == next.trackId && stored.target == next.target;
}

bool autoContentWritable(const Document& doc, u32 index, u32, const u8* row) {
    const DocAutoContent& stored = doc.autoContents[index];
    if (!row) return stored.points.count == 0;
    AutoContent next;
    std::memcpy(&next, row, sizeof next);
    return stored.laneId == next.laneId;
}

// --- Writing rows --------------------------------------------------------------------

bool Document::writeRow(u32 table, u32 key, const void* row, void* before, u32* index, u32 at) {
    // Row stores read the entities' lists (a track re-pitches its notes, a
    // content leaves only empty) and may add or remove lists, so held lists
    // are settled first, and held again once the row is stored.
    bool holding = held != nullptr;
    settleLists();
    u32 count = 0;
    i32 i = rowIndex(table, key, &count);
    if (i >= 0 && before) readRow(table, key, before);
    if (index) *index = i >= 0 ? u32(i) : kNoIndex;
    bool existed = i >= 0;
    u32 place = minIndex(at, count);

    const TableDescriptor& d = tableDescriptor(table);
    if (d.store)
        d.store(*this, RowWrite{key, i, place, at, row});
    else
        writePlain(tableSlot(table), i, row, place);

    if (table >= 1 && table <= kTableCount && table != kTableTempo && table != kTableMeter)
        rowIndexAfterWrite(&rowIndexes[table], rowSpan(table), key, i, count, row != nullptr);
    rowsChanged(table);
    if (d.flags & kTableResyncs) recomputeSync();
    ++revision;
    if (holding) holdLists();
    return existed;
}

}  // namespace vx
