#include "core/edit/Merge.h"

#include <cstdio>
#include <cstring>

#include "core/edit/RecordIndex.h"
#include "core/model/Tables.h"
#include "core/net/SongImage.h"

namespace vx {
namespace {

static_assert(kRowImageBytes == kDiffImageBytes);

constexpr u32 kSeparator = 0xFFFFFFFFu;

// --- Copies ---------------------------------------------------------------------------

// Fills `copy`, initialised here on `alloc`, with a copy of `doc`. On false the
// copy is half filled; the caller destroys it either way.
bool copySong(const Document& doc, Allocator* alloc, Document* copy) {
    copy->init(alloc);
    ByteWriter image;
    image.init(alloc);
    writeSongImage(doc, &image, kSongImageNoLimit);
    ByteReader reader;
    reader.init(image.bytes.items, image.bytes.count);
    bool ok = readSongImage(&reader, copy) && reader.ok && reader.pos == reader.size;
    image.destroy();
    return ok;
}

// --- Writes ---------------------------------------------------------------------------

// Writes rows and entities through the History when there is one, else straight
// into the document.
struct Writer {
    Document* doc;
    History* history;

    bool row(u32 table, u32 key, const void* row) const {
        if (history) return history->writeRow(doc, table, key, row);
        return doc->writeRow(table, key, row, nullptr, nullptr, kNoRowIndex);
    }
    void entity(Handle h, const EntityRecord* record) const {
        if (history) {
            history->write(doc, h, record);
        } else {
            doc->writeEntity(h, record, nullptr);
        }
    }
};

// --- Plugins --------------------------------------------------------------------------

// A plugin library change the merge found, written only once the whole merge
// is known to succeed. The blobs are theirs' and live as long as theirs.
struct PluginChange {
    const PluginEntry* entry;  // theirs' entry
    u32 revision;              // for a state change; 0 for an addition
    u8 add;
    u8 reserved[3];
};

void applyPlugins(const Array<PluginChange>& changes, Document* mine) {
    // Additions first: they were checked to fit, so only exhausted memory can
    // still refuse one, and then nothing of the song depends on the entry.
    for (const PluginChange& c : changes) {
        if (!c.add) continue;
        const PluginEntry& e = *c.entry;
        mine->plugins.add(e.identity, e.state, e.stateBytes, e.controller, e.controllerBytes, e.id, e.stateVersion);
    }
    for (const PluginChange& c : changes) {
        if (c.add) continue;
        const PluginEntry& e = *c.entry;
        mine->plugins.setState(e.id, e.state, e.stateBytes, e.controller, e.controllerBytes, c.revision);
    }
}

// Whether PluginLibrary::add will take theirs' entry under its own id in mine:
// the same checks it makes, short of memory.
bool pluginAddFits(const PluginEntry& e, const Document& mine, const Array<PluginChange>& changes) {
    if (e.id == 0 || !isPluginIdentityValid(e.identity)) return false;
    if (e.stateBytes && !e.state) return false;
    if (e.controllerBytes && !e.controller) return false;
    if (u64(e.stateBytes) + e.controllerBytes > kPluginMaxStateBytes) return false;
    if (mine.plugins.find(e.id)) return false;
    for (const PluginChange& c : changes)
        if (c.add && c.entry->id == e.id) return false;
    return true;
}

// --- Extras ---------------------------------------------------------------------------

// The ids of the recordings, impulse responses and captures, kits and fonts.
void extrasOf(const Document& doc, Array<u32>* out) {
    for (const MediaSource* s : doc.media.sources) out->push(s->id);
    out->push(kSeparator);
    for (const ImpulseSource* s : doc.impulses.sources) out->push(s->id);
    for (const CaptureRef* c : doc.captures.captures) out->push(c->id);
    out->push(kSeparator);
    for (const KitRef& k : doc.kits.kits) out->push(k.id);
    out->push(kSeparator);
    for (const SongFont* f : doc.fonts.fonts) out->push(f->id);
}

bool sameList(const Array<u32>& a, const Array<u32>& b) {
    return a.count == b.count && (a.count == 0 || std::memcmp(a.items, b.items, u64(a.count) * sizeof(u32)) == 0);
}

// --- Rows -----------------------------------------------------------------------------

struct PendingRow {
    u8 table;
    u8 deleted;  // theirs has no such row
    u8 reserved[2];
    u32 key;
    alignas(8) u8 image[kRowImageBytes];  // theirs' row; a slur in its placed form
};

// Entities of one document, with an index of equal records.
struct EntitySet {
    Array<EntityRecord> records;
    Array<Handle> handles;
    Array<u8> used;
    RecordIndex equal;

    void init(const Document& doc, Allocator* alloc) {
        records.init(alloc);
        handles.init(alloc);
        used.init(alloc);
        collectEntities(doc, &records, &handles);
        used.pushZeroed(records.count);
        equal.init(alloc, records.items, sizeof(EntityRecord), sizeof(EntityRecord), records.count);
        for (u32 i = 0; i < records.count; ++i) equal.add(i);
    }
    void destroy() {
        equal.destroy();
        used.release();
        handles.release();
        records.release();
    }
};

// The entities of one document by place.
struct PlaceSet {
    Array<EntityPlace> places;
    Array<u32> items;  // the record of each place
    RecordIndex index;

    void init(const EntitySet& set, Allocator* alloc) {
        places.init(alloc);
        items.init(alloc);
        for (u32 i = 0; i < set.records.count; ++i) {
            EntityPlace p = entityPlace(set.records.items[i]);
            if (p.kind == kPlaceNone) continue;
            places.push(p);
            items.push(i);
        }
        index.init(alloc, places.items, sizeof(EntityPlace), sizeof(EntityPlace), places.count);
        for (u32 i = 0; i < places.count; ++i) index.add(i);
    }
    void destroy() {
        index.destroy();
        items.release();
        places.release();
    }
};

// How many records of group `g` of `set` equal `r`.
u32 countIn(const PlaceSet& places, const EntitySet& set, i32 g, const EntityRecord& r) {
    u32 n = 0;
    for (u32 p = places.index.first(g); p != RecordIndex::kNone; p = places.index.next.items[p])
        n += std::memcmp(&set.records.items[places.items.items[p]], &r, sizeof r) == 0 ? 1 : 0;
    return n;
}

// Whether mine made the same change as theirs to a base record that neither
// still has unchanged: both hold the same records at its place (both deleted
// it, or both wrote the same record in its stead).
bool sameOutcome(const EntityRecord& r, const EntitySet& t, const PlaceSet& tp, const EntitySet& m,
                 const PlaceSet& mp) {
    EntityPlace place = entityPlace(r);
    if (place.kind == kPlaceNone) return t.equal.count(t.equal.find(&r)) == m.equal.count(m.equal.find(&r));
    i32 gt = tp.index.find(&place);
    i32 gm = mp.index.find(&place);
    if (tp.index.count(gt) != mp.index.count(gm)) return false;
    for (u32 p = mp.index.first(gm); p != RecordIndex::kNone; p = mp.index.next.items[p]) {
        const EntityRecord& mine = m.records.items[mp.items.items[p]];
        if (countIn(mp, m, gm, mine) != countIn(tp, t, gt, mine)) return false;
    }
    return true;
}

struct Merge {
    const Document& base;
    const Document& theirs;
    Document* mine;
    Allocator* alloc;
    MergeReport* report;
    Writer writer;
    Array<PluginChange>* plugins;

    bool conflict(const char* reason) {
        std::snprintf(report->reason, sizeof report->reason, "%s", reason);
        return true;
    }

    bool extras() {
        Array<u32> b, t, m;
        b.init(alloc);
        t.init(alloc);
        m.init(alloc);
        extrasOf(base, &b);
        extrasOf(theirs, &t);
        extrasOf(*mine, &m);
        bool same = sameList(b, t) || sameList(t, m);
        m.release();
        t.release();
        b.release();
        return same ? false : conflict("recordings, impulses or kits changed");
    }

    bool pluginChanges() {
        for (const PluginEntry* entry : theirs.plugins.entries) {
            const PluginEntry& e = *entry;
            const PluginEntry* b = base.plugins.find(e.id);
            const PluginEntry* m = mine->plugins.find(e.id);
            if (m) {
                if (!samePlugin(m->identity, e.identity)) return conflict("a plugin added in both");
                if (sameState(*m, e)) continue;
                if (!b) return conflict("a plugin's settings changed in both");
                if (sameState(*b, e)) continue;  // theirs did not change it
                if (!sameState(*m, *b)) return conflict("a plugin's settings changed in both");
                u32 top = m->stateVersion > e.stateVersion ? m->stateVersion : e.stateVersion;
                plugins->push(PluginChange{entry, top + 1, 0, {}});
            } else {
                if (b && sameState(*b, e)) continue;  // mine deleted it, theirs left it alone
                if (!pluginAddFits(e, *mine, *plugins)) return conflict("a plugin that can't be kept");
                plugins->push(PluginChange{entry, 0, 1, {}});
            }
        }
        return false;
    }

    bool rows(Array<PendingRow>* pending) {
        Array<u32> keys;
        keys.init(alloc);
        alignas(16) u8 b[kRowImageBytes];
        alignas(16) u8 t[kRowImageBytes];
        alignas(16) u8 m[kRowImageBytes];
        bool failed = false;
        for (u32 n = 0; n < kTableCount && !failed; ++n) {
            u32 table = kTableOrder[n];
            u32 size = rowSize(table);
            keysOfBoth(base, theirs, table, alloc, &keys);
            for (u32 key : keys) {
                bool inBase = readPlacedRow(base, table, key, b);
                bool inTheirs = readPlacedRow(theirs, table, key, t);
                bool inMine = readPlacedRow(*mine, table, key, m);
                auto agree = [size](bool x, const u8* xr, bool y, const u8* yr) {
                    return x == y && (!x || std::memcmp(xr, yr, size) == 0);
                };
                if (agree(inBase, b, inTheirs, t)) continue;
                if (agree(inTheirs, t, inMine, m)) continue;
                if (agree(inBase, b, inMine, m)) {
                    PendingRow* row = pending->pushZeroed(1);
                    row->table = u8(table);
                    row->deleted = inTheirs ? 0 : 1;
                    row->key = key;
                    std::memcpy(row->image, t, kRowImageBytes);
                    continue;
                }
                char reason[kMergeReasonBytes];
                std::snprintf(reason, sizeof reason, "a row both changed (table %u, key %u)", table, key);
                failed = conflict(reason);
                break;
            }
        }
        keys.release();
        return failed;
    }

    // Which entities go and which come. Fills `doomed` with mine's handles to
    // delete and `added` with indices of theirs' records to add.
    bool entities(Array<Handle>* doomed, Array<u32>* added) {
        EntitySet b, t, m;
        b.init(base, alloc);
        t.init(theirs, alloc);
        m.init(*mine, alloc);
        bool failed = false;

        // Each theirs record consumes the first free equal base record.
        Array<u8> isNew;
        isNew.init(alloc);
        isNew.pushZeroed(t.records.count);
        for (u32 i = 0; i < t.records.count; ++i) {
            u32 k = b.equal.takeFirst(b.equal.find(&t.records.items[i]), b.used.items);
            if (k == RecordIndex::kNone) {
                isNew.items[i] = 1;
            } else {
                b.used.items[k] = 1;
            }
        }
        PlaceSet tp, mp;
        tp.init(t, alloc);
        mp.init(m, alloc);
        // What theirs changed or removed must still be in mine unchanged, unless
        // mine made the very same change.
        for (u32 i = 0; i < b.records.count && !failed; ++i) {
            if (b.used.items[i]) continue;
            const EntityRecord& r = b.records.items[i];
            u32 k = m.equal.takeFirst(m.equal.find(&r), m.used.items);
            if (k != RecordIndex::kNone) {
                m.used.items[k] = 1;
                doomed->push(m.handles.items[k]);
            } else if (!sameOutcome(r, t, tp, m, mp)) {
                failed = conflict("a note both changed or removed");
            }
        }
        for (u32 i = 0; i < t.records.count && !failed; ++i) {
            if (!isNew.items[i]) continue;
            const EntityRecord& r = t.records.items[i];
            i32 inMine = m.equal.find(&r);
            if (m.equal.count(inMine) > b.equal.count(b.equal.find(&r))) continue;  // mine has it already
            if (isNoteRecord(r)) {
                EntityPlace place = entityPlace(r);
                i32 group = mp.index.find(&place);
                for (u32 p = mp.index.first(group); p != RecordIndex::kNone; p = mp.index.next.items[p]) {
                    const EntityRecord& mineNote = m.records.items[mp.items.items[p]];
                    if (b.equal.find(&mineNote) >= 0) continue;  // unchanged since base
                    failed = conflict("notes written in the same place");
                    break;
                }
                if (failed) break;
            }
            added->push(i);
        }
        mp.destroy();
        tp.destroy();
        isNew.release();
        if (!failed) {
            // Keep theirs' records for the writes: they are copied out before
            // the sets go.
            for (u32 i = 0; i < added->count; ++i) newRecords.push(t.records.items[added->items[i]]);
        }
        m.destroy();
        t.destroy();
        b.destroy();
        return failed;
    }

    Array<EntityRecord> newRecords;

    bool writes(const Array<PendingRow>& pending, const Array<Handle>& doomed) {
        alignas(16) u8 now[kRowImageBytes];
        // Rows that theirs inserted or replaced.
        for (const PendingRow& row : pending) {
            if (row.deleted || row.table == kTableSlurs) continue;
            bool existed = false;
            if (rowWritable(mine, row.table, row.key, row.image)) existed = writer.row(row.table, row.key, row.image);
            if (!existed) {
                bool present = readPlacedRow(*mine, row.table, row.key, now);
                if (!present || std::memcmp(now, row.image, rowSize(row.table)) != 0)
                    return conflict("a row that doesn't fit theirs");
            }
            ++report->rows;
        }
        for (const Handle& h : doomed) {
            if (mine->entities.isAlive(h)) writer.entity(h, nullptr);
            ++report->entities;
        }
        for (const EntityRecord& r : newRecords) {
            if (!mine->isRecordValid(r)) return conflict("a note that doesn't fit theirs");
            writer.entity(mine->reserveEntityId(), &r);
            ++report->entities;
        }
        for (const PendingRow& row : pending) {
            if (row.deleted || row.table != kTableSlurs) continue;
            PlacedSlur placed;
            std::memcpy(&placed, row.image, sizeof placed);
            Slur slur = slurFromPlaced(*mine, placed);
            if (!rowWritable(mine, kTableSlurs, row.key, reinterpret_cast<const u8*>(&slur)))
                return conflict("a slur whose notes theirs hasn't");
            writer.row(kTableSlurs, row.key, &slur);
            ++report->rows;
        }
        for (u32 i = pending.count; i-- > 0;) {
            const PendingRow& row = pending.items[i];
            if (!row.deleted) continue;
            if (!rowWritable(mine, row.table, row.key, nullptr))
                return conflict("a row mine deleted that theirs still uses");
            writer.row(row.table, row.key, nullptr);
            ++report->rows;
        }
        return false;
    }

    void settings() {
        const LoopRange& m = mine->loop;
        const LoopRange& b = base.loop;
        if (m.start == b.start && m.end == b.end && m.enabled == b.enabled) {
            mine->loop.start = theirs.loop.start;
            mine->loop.end = theirs.loop.end;
            mine->loop.enabled = theirs.loop.enabled;
        }
        if (mine->activePlaylist == base.activePlaylist) {
            u32 wanted = theirs.activePlaylist;
            if (wanted == 0 || mine->playlist(wanted)) mine->activePlaylist = wanted;
        }
        if (mine->idEnd == 0 && theirs.nextId > mine->nextId) mine->nextId = theirs.nextId;
        ++mine->revision;
    }

    bool run() {
        if (extras()) return true;
        if (pluginChanges()) return true;
        Array<PendingRow> pending;
        pending.init(alloc);
        Array<Handle> doomed;
        doomed.init(alloc);
        Array<u32> added;
        added.init(alloc);
        newRecords.init(alloc);
        bool failed = rows(&pending) || entities(&doomed, &added) || writes(pending, doomed);
        if (!failed) {
            if (const char* broken = brokenReference(mine)) failed = conflict(broken);
        }
        newRecords.release();
        added.release();
        doomed.release();
        pending.release();
        if (failed) return true;
        settings();
        return false;
    }
};

// A merge whose plugin library changes are left in `plugins` for the caller
// to write once the whole change stands.
bool mergeInto(const Document& base, const Document& theirs, Document* mine, Allocator* alloc, MergeReport* report,
               History* history, Array<PluginChange>* plugins) {
    std::memset(report, 0, sizeof *report);
    Merge merge{base, theirs, mine, orDefault(alloc), report, Writer{mine, history}, plugins, {}};
    return merge.run();
}

}  // namespace

void pickBars(const SongDiff& diff, u32 firstBar, u32 lastBar, u8* picked) {
    for (u32 j = 0; j < diff.changes.count; ++j) {
        const DiffChange& c = diff.changes.items[j];
        // Rows count when their changes fall at a bar.
        bool placed = c.subject != kSubjectRow || tableDescriptor(c.table).bar != kBarNone;
        picked[j] = placed && c.bar >= firstBar && c.bar <= lastBar ? 1 : 0;
    }
}

bool mergeDocuments(const Document& base, const Document& theirs, Document* mine, Allocator* alloc,
                    MergeReport* report, History* history) {
    Array<PluginChange> plugins;
    plugins.init(alloc);
    bool conflicted = mergeInto(base, theirs, mine, alloc, report, history, &plugins);
    if (!conflicted) applyPlugins(plugins, mine);
    plugins.release();
    return conflicted;
}

bool replaceAsEdit(Document* song, History* history, const Document& target, Allocator* alloc, const char* label) {
    if (history->depth > 0) return false;
    alloc = orDefault(alloc);
    Document copy;
    bool ok = copySong(*song, alloc, &copy);
    if (ok) {
        Array<PluginChange> plugins;
        plugins.init(alloc);
        MergeReport report;
        history->begin(label);
        bool conflicted = mergeInto(copy, target, song, alloc, &report, history, &plugins);
        if (conflicted) {
            history->cancel(song);
            ok = false;
        } else {
            u32 refusals = history->refusals;
            history->commit();
            ok = history->refusals == refusals;
        }
        // The plugin library is not part of an undo step: it changes only with a
        // step that stands.
        if (ok) applyPlugins(plugins, song);
        plugins.release();
    }
    copy.destroy();
    return ok;
}

bool takeBack(Document* song, History* history, const Document& before, const SongDiff& diff, const u8* picked,
              Allocator* alloc, const char* label) {
    if (history->depth > 0) return false;
    alloc = orDefault(alloc);
    Document work;
    if (!copySong(*song, alloc, &work)) {
        work.destroy();
        return false;
    }
    bool failed = false;
    alignas(16) u8 row[kRowImageBytes];
    const u32 n = diff.changes.count;

    // Rows that a change removed or altered come back from the older copy.
    for (u32 j = 0; j < n; ++j) {
        const DiffChange& c = diff.changes.items[j];
        if (!picked[j] || c.subject != kSubjectRow || c.what == kChangeAdded || c.table == kTableSlurs) continue;
        std::memset(row, 0, sizeof row);
        before.readRow(c.table, c.key, row);
        if (rowWritable(&work, c.table, c.key, row)) {
            work.writeRow(c.table, c.key, row, nullptr, nullptr, kNoRowIndex);
        } else {
            failed = true;
        }
    }

    // Entities as the song has them go; the copy still has the song's entities
    // under the same handles, so the index is built on it once.
    {
        EntitySet current;
        current.init(work, alloc);
        // Nothing reads a list until the slurs below: the entities leave and
        // come back with their lists held, each list settled once.
        work.holdLists();
        for (u32 j = 0; j < n; ++j) {
            const DiffChange& c = diff.changes.items[j];
            if (!picked[j] || c.subject == kSubjectRow || c.afterRecord < 0) continue;
            const EntityRecord& r = diff.afterRecords[u32(c.afterRecord)];
            u32 k = current.equal.takeFirst(current.equal.find(&r), current.used.items);
            if (k == RecordIndex::kNone) continue;
            current.used.items[k] = 1;
            work.writeEntity(current.handles.items[k], nullptr, nullptr);
        }
        current.destroy();
    }

    // Entities as the older copy had them come back under new handles.
    for (u32 j = 0; j < n; ++j) {
        const DiffChange& c = diff.changes.items[j];
        if (!picked[j] || c.subject == kSubjectRow || c.beforeRecord < 0) continue;
        const EntityRecord& r = diff.beforeRecords[u32(c.beforeRecord)];
        if (!work.isRecordValid(r)) {
            failed = true;
            continue;
        }
        work.writeEntity(work.reserveEntityId(), &r, nullptr);
    }
    work.settleLists();

    // Slurs go back onto the notes now at their places, when those are there.
    for (u32 j = 0; j < n; ++j) {
        const DiffChange& c = diff.changes.items[j];
        if (!picked[j] || c.subject != kSubjectRow || c.what == kChangeAdded || c.table != kTableSlurs) continue;
        if (!readPlacedRow(before, kTableSlurs, c.key, row)) continue;
        PlacedSlur placed;
        std::memcpy(&placed, row, sizeof placed);
        Slur slur = slurFromPlaced(work, placed);
        if (rowWritable(&work, kTableSlurs, c.key, reinterpret_cast<const u8*>(&slur)))
            work.writeRow(kTableSlurs, c.key, &slur, nullptr, nullptr, kNoRowIndex);
    }

    // Rows a change added go, the last added first.
    for (u32 j = n; j-- > 0;) {
        const DiffChange& c = diff.changes.items[j];
        if (!picked[j] || c.subject != kSubjectRow || c.what != kChangeAdded) continue;
        if (rowWritable(&work, c.table, c.key, nullptr)) {
            work.writeRow(c.table, c.key, nullptr, nullptr, nullptr, kNoRowIndex);
        } else {
            failed = true;
        }
    }

    bool ok = !failed && !brokenReference(&work) && replaceAsEdit(song, history, work, alloc, label);
    work.destroy();
    return ok;
}

}  // namespace vx
