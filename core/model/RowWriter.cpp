// Document::readRow and Document::writeRow: the one door through which rows
// change. Each table keeps its storage order here (insertion order for most,
// sorted for markers, key events, patch nodes and wires), and every write keeps
// what is derived from rows up to date: note pitches after a track's tuning
// changes, the sync timing after tempo, recording lanes or pins change, and the
// change counts that caches of contents and automation lanes compare.
#include <cstring>

#include "core/model/Document.h"
#include "core/model/RowRules.h"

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

// --- Writing rows --------------------------------------------------------------------

bool Document::writeRow(u32 table, u32 key, const void* row, void* before, u32* index, u32 at) {
    u32 count = 0;
    i32 i = rowIndex(table, key, &count);
    if (i >= 0 && before) readRow(table, key, before);
    if (index) *index = i >= 0 ? u32(i) : kNoIndex;
    bool existed = i >= 0;
    u32 place = minIndex(at, count);

    switch (table) {
        case kTableTracks: {
            if (!row) {
                eraseAt(tracks, i);
                break;
            }
            Track t;
            std::memcpy(&t, row, sizeof t);
            VX_ASSERT(t.id == key);
            if (!existed) {
                tracks.insert(place, t);
                break;
            }
            VX_ASSERT(isTrackRowValid(t));
            tracks.items[i] = t;
            rederiveTrack(*this, key, true);
            break;
        }
        case kTableContents: {
            if (!row) {
                if (!existed) break;
                VX_ASSERT(contents[i].notes.count == 0);
                VX_ASSERT(contents[i].chords.count == 0);
                contents[i].notes.release();
                contents[i].chords.release();
                contents.removeAt(u32(i));
                break;
            }
            ClipContent r;
            std::memcpy(&r, row, sizeof r);
            r.reserved = 0;
            if (!existed) {
                DocContent c;
                std::memset(static_cast<void*>(&c), 0, sizeof c);
                static_cast<ClipContent&>(c) = r;
                c.notes.init(alloc);
                c.chords.init(alloc);
                contents.insert(place, c);
                break;
            }
            DocContent& c = contents[i];
            // The notes' place and pitch follow from the content's track.
            VX_ASSERT(c.trackId == r.trackId || c.notes.count == 0);
            u32 id = c.id;
            static_cast<ClipContent&>(c) = r;
            c.id = id;
            ++c.changes;
            break;
        }
        case kTableTempo: {
            if (!row) {
                VX_ASSERT(key != 0);
                // The event found by the low bits of its tick, whatever its high bits.
                if (existed) tempo.removeTempo(tempo.events.items[i].tick);
                break;
            }
            TempoRow r;
            std::memcpy(&r, row, sizeof r);
            tempo.setTempo(r.tick, r.bpm, r.ramp != 0);
            break;
        }
        case kTableMeter: {
            if (!row) {
                VX_ASSERT(key != 0);
                if (existed) meter.remove(key);
                break;
            }
            MeterEvent r;
            std::memcpy(&r, row, sizeof r);
            meter.set(r.bar, r.numerator, r.denominator, r.pickup != 0);
            break;
        }
        case kTableMediaTracks: {
            if (!row) {
                eraseAt(mediaTracks, i);
                break;
            }
            MediaTrack r;
            std::memcpy(&r, row, sizeof r);
            if (existed) {
                // Whether a lane shows a picture is settled when it is added:
                // a picture lane must stay the last lane.
                r.flags = u8((r.flags & ~kLanePicture) | (mediaTracks[i].flags & kLanePicture));
                if (r.flags & kLanePicture) markPicture(*this, r);
                mediaTracks[i] = r;
                break;
            }
            if (r.flags & kLanePicture) {
                markPicture(*this, r);
                mediaTracks.push(r);
            } else {
                mediaTracks.insert(minIndex(at, mediaLanes()), r);
            }
            break;
        }
        case kTableAutomation: {
            if (!row) {
                if (!existed) break;
                for (const DocAutoContent& c : autoContents) VX_ASSERT(c.laneId != key);
                automationLanes.removeAt(u32(i));
                break;
            }
            AutomationRow r;
            std::memcpy(&r, row, sizeof r);
            if (!existed) {
                AutomationLane lane;
                std::memset(static_cast<void*>(&lane), 0, sizeof lane);
                static_cast<AutomationRow&>(lane) = r;
                automationLanes.insert(place, lane);
                break;
            }
            AutomationLane& l = automationLanes[i];
            VX_ASSERT(l.trackId == r.trackId && l.target == r.target);
            l.number = r.number;
            l.lane = r.lane;
            l.flags = r.flags;
            l.node = r.node;
            ++l.changes;
            break;
        }
        case kTableMarkers: {
            if (row)
                resort(markers, i, row, markerPlace);
            else
                eraseAt(markers, i);
            break;
        }
        case kTableAutoContents: {
            if (!row) {
                if (!existed) break;
                VX_ASSERT(autoContents[i].points.count == 0);
                u32 laneId = autoContents[i].laneId;
                autoContents[i].points.release();
                autoContents.removeAt(u32(i));
                countLaneChange(*this, laneId);
                break;
            }
            AutoContent r;
            std::memcpy(&r, row, sizeof r);
            if (!existed) {
                DocAutoContent c;
                std::memset(static_cast<void*>(&c), 0, sizeof c);
                static_cast<AutoContent&>(c) = r;
                c.points.init(alloc);
                autoContents.insert(place, c);
                countLaneChange(*this, r.laneId);
                break;
            }
            VX_ASSERT(autoContents[i].laneId == r.laneId);
            autoContents[i].length = r.length;
            ++autoContents[i].changes;
            countLaneChange(*this, r.laneId);
            break;
        }
        case kTableAutoInstances: {
            AutoInstance r;
            if (row) std::memcpy(&r, row, sizeof r);
            if (existed) {
                u32 oldContent = autoInstances[i].contentId;
                if (row)
                    autoInstances[i] = r;
                else
                    autoInstances.removeAt(u32(i));
                countAutoContentChange(*this, oldContent);
            } else if (row) {
                autoInstances.insert(place, r);
            }
            if (row) countAutoContentChange(*this, r.contentId);
            break;
        }
        case kTableKeys: {
            if (row)
                resort(keys, i, row, keyPlace);
            else
                eraseAt(keys, i);
            break;
        }
        case kTablePatchNodes: {
            if (row)
                resort(patchNodes, i, row, ownerPlace<PatchNode>);
            else
                eraseAt(patchNodes, i);
            break;
        }
        case kTablePatchWires: {
            if (row)
                resort(patchWires, i, row, ownerPlace<PatchWire>);
            else
                eraseAt(patchWires, i);
            break;
        }
        case kTablePlaylists: {
            if (!row && existed && activePlaylist == key) activePlaylist = 0;
            writePlain(tableSlot(table), i, row, place);
            break;
        }
        case kTableSlurs: {
            Slur r;
            if (row) std::memcpy(&r, row, sizeof r);
            if (existed) {
                countContentChange(*this, slurs[i].contentId);
                if (row)
                    slurs[i] = r;
                else
                    slurs.removeAt(u32(i));
            } else if (row) {
                slurs.insert(place, r);
            }
            if (row) countContentChange(*this, r.contentId);
            break;
        }
        default: writePlain(tableSlot(table), i, row, place); break;
    }

    if (table >= 1 && table <= kTableCount && table != kTableTempo && table != kTableMeter)
        rowIndexAfterWrite(&rowIndexes[table], rowSpan(table), key, i, count, row != nullptr);
    if (table == kTableTempo || table == kTableMediaTracks || table == kTableSyncPins) recomputeSync();
    ++revision;
    return existed;
}

}  // namespace vx
