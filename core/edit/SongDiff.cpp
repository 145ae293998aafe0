#include "core/edit/SongDiff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/app/NoteNames.h"
#include "core/base/HandleMap.h"
#include "core/edit/RecordIndex.h"
#include "core/l10n/L10n.h"
#include "core/model/EntityWriter.h"
#include "core/model/SameRows.h"
#include "core/model/Tables.h"
#include "core/net/SongImage.h"

namespace vx {
namespace {

// --- Texts ------------------------------------------------------------------------

L10nSlot gWordAdded = l10nSlot("added");
L10nSlot gWordRemoved = l10nSlot("removed");
L10nSlot gWordChanged = l10nSlot("changed");

L10nSlot gTitleLyric = l10nSlot("Lyric");
L10nSlot gTitleAutomationPoint = l10nSlot("Automation point");
L10nSlot gTitleMark = l10nSlot("Mark");
L10nSlot gTitleChord = l10nSlot("Chord {name}");
L10nSlot gTitleNote = l10nSlot("Note");
L10nSlot gTitleTrack = l10nSlot("Track “{name}”");
L10nSlot gTitleClip = l10nSlot("Clip");
L10nSlot gTitleTempo = l10nSlot("Tempo");
L10nSlot gTitleMeter = l10nSlot("Time signature");
L10nSlot gTitleMarker = l10nSlot("Marker “{name}”");

L10nSlot gDetailFret = l10nSlot("fret {a} → {b}");
L10nSlot gDetailLonger = l10nSlot("longer");
L10nSlot gDetailShorter = l10nSlot("shorter");
L10nSlot gDetailVelocity = l10nSlot("velocity {a} → {b}");
L10nSlot gDetailRenamed = l10nSlot("renamed from “{name}”");
L10nSlot gDetailVolume = l10nSlot("volume {a} → {b}");
L10nSlot gDetailPan = l10nSlot("pan {a} → {b}");
L10nSlot gDetailCapo = l10nSlot("capo {a} → {b}");
L10nSlot gDetailTuning = l10nSlot("tuning changed");
L10nSlot gDetailMuteSolo = l10nSlot("mute or solo changed");
L10nSlot gDetailMoved = l10nSlot("moved");
L10nSlot gDetailTempoChanged = l10nSlot("{a} → {b} BPM");
L10nSlot gDetailTempoKind = l10nSlot("{how} · {bpm} BPM");

// The title of a row change of a table without a description of its own. Index
// is the table number; 0 and the tables described above read "Song".
L10nSlot gTableWords[kTableCount + 1] = {
    l10nSlot("Song"),            // 0
    l10nSlot("Song"),            // 1 Track: described
    l10nSlot("Voice"),           // 2
    l10nSlot("Clip"),            // 3
    l10nSlot("Song"),            // 4 ClipInstance: described
    l10nSlot("Song"),            // 5 TempoEvent: described
    l10nSlot("Song"),            // 6 MeterEvent: described
    l10nSlot("Recording lane"),  // 7
    l10nSlot("Sync pin"),        // 8
    l10nSlot("Automation lane"), // 9
    l10nSlot("Song"),            // 10 Marker: described
    l10nSlot("Automation"),      // 11
    l10nSlot("Automation"),      // 12
    l10nSlot("Key signature"),   // 13
    l10nSlot("Sound"),           // 14
    l10nSlot("Sound"),           // 15
    l10nSlot("Mixer"),           // 16
    l10nSlot("Mixer"),           // 17
    l10nSlot("Score setup"),     // 18
    l10nSlot("Score setup"),     // 19
    l10nSlot("Playlist"),        // 20
    l10nSlot("Playlist"),        // 21
    l10nSlot("Take"),            // 22
    l10nSlot("Song info"),       // 23
    l10nSlot("Smart part"),      // 24
    l10nSlot("Rhythm"),          // 25
    l10nSlot("Slur"),            // 26
    l10nSlot("Clef"),            // 27
    l10nSlot("Read bar"),        // 28
    l10nSlot("Ignored zone"),    // 29
    l10nSlot("Master"),          // 30
    l10nSlot("Layer"),           // 31
};

// Pitch classes as notes are named in change descriptions, whatever the
// person's naming convention: a short neutral spelling that reads the same in
// every locale.
const char* const kPitchNames[12] = {"C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"};

// --- Entities -----------------------------------------------------------------------

u8 subjectOf(const EntityRecord& record) {
    if (record.mask & kMaskNoteBase) return kSubjectNote;
    if (record.mask & kMaskChord) return kSubjectChord;
    return kSubjectOther;
}

EntityPlace notePlace(const EntityRecord& record) {
    return EntityPlace{kPlaceNote, record.noteClip.contentId, record.noteBase.start, notePlaceKey(record), 0};
}

EntityPlace chordPlace(const EntityRecord& record) {
    return EntityPlace{kPlaceChord, record.chordClip.contentId, record.chord.tick, 0, 0};
}

// Where the clip contents of one track sound first, to place entities in them.
// A content is found through the song's own row index; the first time a
// content of a track is asked about, the track's contents and the placements
// of those contents are taken in one pass over each table, so that a diff
// touching a few tracks costs those tracks, not a row look-up for every
// placement of the song. Two songs whose contents and placements tables hold
// the same rows share one. Taken whole (takeAll), every track's entries are
// there at once, for keeping across diffs (keptPlacements).
struct Placements {
    // One per content of a track taken: the content's place in its table and
    // the earliest start of a placement of it (placed 0: it has none).
    struct Info {
        u32 content;
        u32 placed;
        i64 firstStart;
    };
    struct TrackInfos {
        u32 track;
        u32 first, end;  // the track's entries in infos, in table order
    };
    Array<Info> infos;
    Array<TrackInfos> tracks;
    HandleMap infoOfContent;  // content place -> its Info
    HandleMap infoOfId;       // content id -> its Info, for the placements
    // A bit per id value modulo its size, set for the ids of the track being
    // taken: most placements of other tracks are passed over without a look-up.
    static constexpr u32 kIdBits = 1u << 16;
    Array<u64> idBits;
    // Taken whole: each content's entry by its place, and nothing taken later.
    Array<u32> infoAt;
    u8 whole;

    void init(Allocator* alloc) {
        infos.init(alloc);
        tracks.init(alloc);
        infoOfContent.init(alloc);
        infoOfId.init(alloc);
        idBits.init(alloc);
        infoAt.init(alloc);
        whole = 0;
    }
    void destroy() {
        infos.release();
        tracks.release();
        infoOfContent.release();
        infoOfId.release();
        idBits.release();
        infoAt.release();
        whole = 0;
    }
    static Handle key(u32 value) { return makeHandle(value, 1); }
    // The track's entries, taken when first asked.
    TrackInfos track(const Document& doc, u32 trackId) {
        for (const TrackInfos& t : tracks)
            if (t.track == trackId) return t;
        if (whole) return TrackInfos{trackId, infos.count, infos.count};  // a track without contents
        u32 first = infos.count;
        if (!idBits.count) idBits.pushZeroed(kIdBits / 64);
        std::memset(idBits.items, 0, idBits.count * sizeof(u64));
        for (u32 c = 0; c < doc.contents.count; ++c) {
            const DocContent& content = doc.contents.items[c];
            if (content.trackId != trackId) continue;
            infoOfContent.put(key(c), infos.count);
            // A repeated id (never in a sound song) keeps its first content,
            // as the row index finds it.
            u32 known;
            if (!infoOfId.find(key(content.id), &known)) infoOfId.put(key(content.id), infos.count);
            u32 bit = content.id % kIdBits;
            idBits.items[bit / 64] |= u64(1) << (bit % 64);
            infos.push(Info{c, 0, 0});
        }
        if (infos.count > first) {
            for (const ClipInstance& inst : doc.instances) {
                u32 bit = inst.contentId % kIdBits;
                if (!(idBits.items[bit / 64] >> (bit % 64) & 1)) continue;
                u32 at;
                if (!infoOfId.find(key(inst.contentId), &at) || at < first) continue;
                Info& info = infos.items[at];
                if (!info.placed || inst.start < info.firstStart) info.firstStart = inst.start;
                info.placed = 1;
            }
        }
        tracks.push(TrackInfos{trackId, first, infos.count});
        return tracks.items[tracks.count - 1];
    }
    // Content c's entry (c from the row index).
    u32 place(const Document& doc, u32 c) {
        if (whole) return infoAt.items[c];
        u32 at;
        if (!infoOfContent.find(key(c), &at)) {
            track(doc, doc.contents.items[c].trackId);
            infoOfContent.find(key(c), &at);
        }
        return at;
    }
    // Every track's entries at once: one pass over the contents, grouped by
    // track in the order tracks first appear, and one over the placements.
    // Each track's entries come out as taking it alone gives them. False,
    // leaving nothing taken, when two contents share an id: then which
    // content an id names depends on the order tracks are taken in.
    bool takeAll(const Document& doc) {
        infos.clear();
        tracks.clear();
        infoOfContent.release();
        infoOfId.release();
        infoAt.clear();
        whole = 0;
        const u32 n = doc.contents.count;
        infoAt.pushZeroed(n);
        // Each content's track, then the tracks' counts turned into starts.
        for (u32 c = 0; c < n; ++c) {
            u32 trackId = doc.contents.items[c].trackId;
            u32 t;
            if (!infoOfContent.find(key(trackId), &t)) {
                t = tracks.count;
                infoOfContent.put(key(trackId), t);
                tracks.push(TrackInfos{trackId, 0, 0});
            }
            infoAt.items[c] = t;
            ++tracks.items[t].end;
        }
        infoOfContent.release();
        u32 start = 0;
        for (TrackInfos& t : tracks) {
            u32 count = t.end;
            t.first = t.end = start;
            start += count;
        }
        infos.pushZeroed(n);
        for (u32 c = 0; c < n; ++c) {
            const DocContent& content = doc.contents.items[c];
            u32 at = tracks.items[infoAt.items[c]].end++;
            infos.items[at] = Info{c, 0, 0};
            infoAt.items[c] = at;
            u32 known;
            if (infoOfId.find(key(content.id), &known)) {
                Allocator* alloc = infos.alloc;
                destroy();
                init(alloc);
                return false;
            }
            infoOfId.put(key(content.id), at);
        }
        for (const ClipInstance& inst : doc.instances) {
            u32 at;
            if (!infoOfId.find(key(inst.contentId), &at)) continue;
            Info& info = infos.items[at];
            if (!info.placed || inst.start < info.firstStart) info.firstStart = inst.start;
            info.placed = 1;
        }
        whole = 1;
        return true;
    }
};

// --- Placements kept across diffs ---------------------------------------------------
//
// An edit diffs the song against a copy several times a call, and most edits
// leave the contents and placements tables alone: their placements, taken
// whole, are kept on this thread by those tables' prints (Document::fingerprint)
// and row counts, and found again by any song whose prints are up to date and
// equal, as equal prints of a table are taken as equal rows (tablePrintsAlike).
// Nothing refers to a song, so copies and songs destroyed since are no
// concern. A song whose prints are not up to date takes its own.

constexpr u32 kKeptPlacementTables[2] = {kTableContents, kTableInstances};
constexpr u32 kKeptPlacementCount = 4;

struct KeptPlacements {
    u64 prints[2];
    u32 rows[2];
    u8 kept;  // prints, rows and places stand for each other
    u8 busy;  // in use by a diff running now: not taken for another
    Placements places;
};

struct KeptPlacementsTable {
    KeptPlacements entries[kKeptPlacementCount];
    u32 next;
    bool made;
    ~KeptPlacementsTable() {
        for (KeptPlacements& e : entries) e.places.destroy();
    }
};

thread_local KeptPlacementsTable gKeptPlacements;

// The placements of `doc` kept by its tables' prints, now in use (releaseKept
// gives it back); null when the prints are not up to date or the contents
// repeat an id.
KeptPlacements* keptPlacements(const Document& doc) {
    KeptPlacementsTable& table = gKeptPlacements;
    u64 prints[2];
    u32 rows[2];
    for (u32 i = 0; i < 2; ++i) {
        u32 t = kKeptPlacementTables[i];
        rows[i] = doc.rowCount(t);
        if (!(doc.printedTables >> t & 1) || doc.tablePrintRows[t] != rows[i]) return nullptr;
        prints[i] = doc.tablePrints[t];
    }
    if (!table.made) {
        for (KeptPlacements& e : table.entries) e.places.init(defaultAllocator());
        table.made = true;
    }
    for (KeptPlacements& e : table.entries)
        if (e.kept && std::memcmp(e.prints, prints, sizeof prints) == 0 && std::memcmp(e.rows, rows, sizeof rows) == 0) {
            ++e.busy;
            return &e;
        }
    // Another entry, round in turn, passing over those in use.
    KeptPlacements* e = nullptr;
    for (u32 tries = 0; tries < kKeptPlacementCount && !e; ++tries) {
        KeptPlacements& candidate = table.entries[table.next++ % kKeptPlacementCount];
        if (!candidate.busy) e = &candidate;
    }
    if (!e) return nullptr;
    e->kept = 0;
    if (!e->places.takeAll(doc)) return nullptr;
    std::memcpy(e->prints, prints, sizeof prints);
    std::memcpy(e->rows, rows, sizeof rows);
    e->kept = 1;
    ++e->busy;
    return e;
}

// Gives back an entry keptPlacements gave; null is let be.
void releaseKept(KeptPlacements* e) {
    if (e) --e->busy;
}

// The placements of one song's contents (kept across diffs, its own, or
// shared with the other song of a diff), and per track asked about its placed
// contents holding notes, ordered by where their first note sounds, in
// bySpan; reach is the latest sounding start of a last note among the track's
// entries up to each one (it only grows along a track), so a query by halves
// skips the contents that end before the tick asked for and stops at the
// first that begins after it.
struct ContentPlaces {
    Placements own;
    Placements* table;         // null until first asked for (placements)
    KeptPlacements* kept;      // the kept entry table is, if it is one
    ContentPlaces* alike;      // the other song's, when both place their contents alike
    struct Span {
        u32 info;  // its entry in the placements
        u32 reserved;
        i64 lowStart, highStart;  // the starts of the content's first and last note
    };
    struct TrackSpans {
        u32 track, begin, end;
    };
    Array<TrackSpans> trackSpans;
    Array<Span> bySpan;
    Array<i64> reach;

    void init(Allocator* alloc) {
        own.init(alloc);
        table = nullptr;
        kept = nullptr;
        alike = nullptr;
        trackSpans.init(alloc);
        bySpan.init(alloc);
        reach.init(alloc);
    }
    void destroy() {
        releaseKept(kept);
        kept = nullptr;
        table = nullptr;
        own.destroy();
        trackSpans.release();
        bySpan.release();
        reach.release();
    }
    // The placements `doc` places its contents by: the other song's when
    // both place them alike, else those kept for its prints, else its own.
    Placements& placements(const Document& doc) {
        if (table) return *table;
        if (alike) {
            table = &alike->placements(doc);
        } else {
            kept = keptPlacements(doc);
            table = kept ? &kept->places : &own;
        }
        return *table;
    }
    // The place in table order of the first content with `id`; kNone when none.
    static u32 find(const Document& doc, u32 id) {
        i32 at = doc.rowIndex(kTableContents, id, nullptr);
        return at < 0 ? RecordIndex::kNone : u32(at);
    }
    // Content c's first place (c from find), copied.
    Placements::Info place(const Document& doc, u32 c) {
        Placements& p = placements(doc);
        u32 at = p.place(doc, c);  // may take a track, moving the entries
        return p.infos.items[at];
    }
    // The range of bySpan holding `track`'s contents, made when first asked.
    TrackSpans spans(const Document& doc, u32 track) {
        for (const TrackSpans& t : trackSpans)
            if (t.track == track) return t;
        Placements& p = placements(doc);
        const Placements::TrackInfos infos = p.track(doc, track);
        TrackSpans t{track, bySpan.count, bySpan.count};
        const Column& bases = doc.entities.columns[kBitNoteBase];
        for (u32 i = infos.first; i < infos.end; ++i) {
            const Placements::Info& info = p.infos.items[i];
            const DocContent& content = doc.contents.items[info.content];
            if (!info.placed || !content.notes.count) continue;
            NoteBase low, high;
            std::memcpy(&low, bases.peek(content.notes.items[0].index), sizeof low);
            std::memcpy(&high, bases.peek(content.notes.items[content.notes.count - 1].index), sizeof high);
            bySpan.push(Span{i, 0, low.start, high.start});
        }
        t.end = bySpan.count;
        const Placements::Info* all = p.infos.items;
        std::stable_sort(bySpan.items + t.begin, bySpan.items + t.end, [all](const Span& x, const Span& y) {
            return all[x.info].firstStart + x.lowStart < all[y.info].firstStart + y.lowStart;
        });
        for (u32 i = t.begin; i < t.end; ++i) {
            const Span& span = bySpan.items[i];
            i64 last = all[span.info].firstStart + span.highStart;
            reach.push(i > t.begin ? std::max(reach.items[i - 1], last) : last);
        }
        trackSpans.push(t);
        return t;
    }
};

// Puts an entity of `doc` at the track of its clip content and the bar where it
// first sounds.
void placeEntity(const Document& doc, ContentPlaces& places, const EntityRecord& record, DiffChange* change) {
    change->track = 0;
    change->bar = 0;
    u32 contentId = 0;
    bool hasContent = true;
    if (record.mask & kMaskNoteClip) {
        contentId = record.noteClip.contentId;
    } else if (record.mask & kMaskChordClip) {
        contentId = record.chordClip.contentId;
    } else {
        hasContent = false;
    }
    if (!hasContent) return;
    i64 tick = 0;
    if (record.mask & kMaskNoteBase) {
        tick = record.noteBase.start;
    } else if (record.mask & kMaskChord) {
        tick = record.chord.tick;
    }
    u32 c = ContentPlaces::find(doc, contentId);
    if (c == RecordIndex::kNone) return;
    const Placements::Info info = places.place(doc, c);
    change->track = doc.contents.items[c].trackId;
    i64 at = info.placed ? info.firstStart + tick : tick;
    change->bar = doc.meter.barAt(at > 0 ? at : 0);
}

// Sorts the entity changes by bar, then track, keeping the order of equals.
void sortByPlace(DiffChange* changes, u32 count, Allocator* scratch) {
    if (count < 2) return;
    Array<DiffChange> work;
    work.init(scratch);
    work.pushZeroed(count);
    DiffChange* from = changes;
    DiffChange* to = work.items;
    for (u32 width = 1; width < count; width *= 2) {
        for (u32 lo = 0; lo < count; lo += 2 * width) {
            u32 mid = lo + width < count ? lo + width : count;
            u32 hi = lo + 2 * width < count ? lo + 2 * width : count;
            u32 a = lo, b = mid, k = lo;
            while (a < mid && b < hi) {
                const DiffChange& x = from[a];
                const DiffChange& y = from[b];
                bool takeRight = y.bar < x.bar || (y.bar == x.bar && y.track < x.track);
                to[k++] = takeRight ? from[b++] : from[a++];
            }
            while (a < mid) to[k++] = from[a++];
            while (b < hi) to[k++] = from[b++];
        }
        DiffChange* t = from;
        from = to;
        to = t;
    }
    if (from != changes) std::memcpy(changes, from, u64(count) * sizeof(DiffChange));
    work.release();
}

// --- Rows -----------------------------------------------------------------------------

// Places a row change at a track and a bar, from the row as `doc` has it.
void placeRow(const Document& doc, u32 table, u32 key, const u8* row, DiffChange* change) {
    const TableDescriptor& d = tableDescriptor(table);
    change->track = 0;
    change->bar = 0;
    if (d.flags & kTableDiffShowsTrack) {
        u32 second;
        std::memcpy(&second, row + 4, sizeof second);
        if (d.track == kTrackIsKey) {
            change->track = key;
        } else if (d.track == kTrackInField) {
            change->track = second;
        } else if (d.track == kTrackViaVoice) {
            const Voice* voice = doc.voice(second);
            change->track = voice ? voice->trackId : 0;
        }
    }
    if (d.bar == kBarIsKey) {
        change->bar = key;
    } else if (d.bar == kBarKeyTick) {
        change->bar = doc.meter.barAt(i64(key));
    } else if (d.bar == kBarTickField) {
        i64 tick;
        std::memcpy(&tick, row + d.tickOffset, sizeof tick);
        change->bar = doc.meter.barAt(tick > 0 ? tick : 0);
    }
}

// Whether a table's rows lie alike in both songs, row by row: then every
// key reads the same row from both. Not for the tempo and meter maps (no
// stored rows) nor slurs (placed through the notes they name).
bool sameStoredRows(const Document& before, const Document& after, u32 table) {
    if (table == kTableTempo || table == kTableMeter || table == kTableSlurs) return false;
    return sameRows(before.rowSpan(table), after.rowSpan(table), rowSize(table));
}

// Lists the row changes of the tables in `tables` (the others are alike);
// true when both songs hold the same clip contents and placements, which then
// place every content alike. A table whose rows both songs' kept prints show
// alike is not compared row by row.
bool diffRows(const Document& before, const Document& after, Allocator* scratch, SongDiff* out,
              u64 tables = kEveryTable) {
    u32 placements = 0;
    Array<u32> keys;
    keys.init(scratch);
    alignas(16) u8 beforeRow[kRowImageBytes];
    alignas(16) u8 afterRow[kRowImageBytes];
    for (u32 t = 0; t < kTableCount; ++t) {
        u32 table = kTableOrder[t];
        u32 size = rowSize(table);
        bool alike = !(tables >> table & 1) ||
                     (table != kTableTempo && table != kTableMeter && table != kTableSlurs &&
                      tablePrintsAlike(before, after, table)) ||
                     sameStoredRows(before, after, table);
        if (alike) {
            placements += table == kTableContents || table == kTableInstances;
            continue;
        }
        keysOfBoth(before, after, table, scratch, &keys);
        for (u32 key : keys) {
            bool inBefore = readPlacedRow(before, table, key, beforeRow);
            bool inAfter = readPlacedRow(after, table, key, afterRow);
            if (inBefore && inAfter && std::memcmp(beforeRow, afterRow, size) == 0) continue;
            DiffChange change{};
            change.what = inBefore && inAfter ? kChangeChanged : inAfter ? kChangeAdded : kChangeRemoved;
            change.subject = kSubjectRow;
            change.table = u8(table);
            change.key = key;
            change.afterRecord = -1;
            change.beforeRecord = -1;
            if (inAfter) {
                placeRow(after, table, key, afterRow, &change);
            } else {
                placeRow(before, table, key, beforeRow, &change);
            }
            out->changes.push(change);
        }
    }
    keys.release();
    return placements == 2;
}

// Unchanged: each after-record takes the first free before-record equal to it.
void pairUnchanged(const SongDiff& out, Allocator* scratch, Array<u8>& pairedBefore, Array<u8>& pairedAfter) {
    const u32 nb = out.beforeRecords.count;
    const u32 na = out.afterRecords.count;
    RecordIndex equal;
    equal.init(scratch, out.beforeRecords.items, sizeof(EntityRecord), sizeof(EntityRecord), nb);
    for (u32 i = 0; i < nb; ++i) equal.add(i);
    for (u32 i = 0; i < na; ++i) {
        u32 b = equal.takeFirst(equal.find(&out.afterRecords.items[i]), pairedBefore.items);
        if (b == RecordIndex::kNone) continue;
        pairedBefore.items[b] = 1;
        pairedAfter.items[i] = 1;
    }
    equal.destroy();
}

// Changed notes and chord symbols are found again by place among the
// before-records still free. A record that is both a note and a chord symbol
// is listed under both; the paired flags keep it from being taken twice.
struct BeforeByPlace {
    Array<EntityPlace> places;
    Array<u32> placeItems;  // the before-record of each place
    Array<u8> placeUsed;
    RecordIndex byPlace;

    void init(const SongDiff& out, const Array<u8>& pairedBefore, Allocator* scratch) {
        places.init(scratch);
        placeItems.init(scratch);
        for (u32 i = 0; i < out.beforeRecords.count; ++i) {
            if (pairedBefore.items[i]) continue;
            const EntityRecord& r = out.beforeRecords.items[i];
            if (isNoteRecord(r)) {
                places.push(notePlace(r));
                placeItems.push(i);
            }
            if (isChordRecord(r)) {
                places.push(chordPlace(r));
                placeItems.push(i);
            }
        }
        // The index runs over positions in `places`; their before-records are
        // flagged through a map of the same positions.
        placeUsed.init(scratch);
        placeUsed.pushZeroed(places.count);
        byPlace.init(scratch, places.items, sizeof(EntityPlace), sizeof(EntityPlace), places.count);
        for (u32 i = 0; i < places.count; ++i) byPlace.add(i);
    }
    void destroy() {
        byPlace.destroy();
        placeUsed.release();
        placeItems.release();
        places.release();
    }
    // The first free before-record at `key`, now paired; -1 when none.
    i32 take(const EntityPlace& key, Array<u8>& pairedBefore) {
        i32 group = byPlace.find(&key);
        for (;;) {
            u32 p = byPlace.takeFirst(group, placeUsed.items);
            if (p == RecordIndex::kNone) return -1;
            placeUsed.items[p] = 1;
            u32 b = placeItems.items[p];
            if (pairedBefore.items[b]) continue;  // taken through its other listing
            pairedBefore.items[b] = 1;
            return i32(b);
        }
    }
};

// Each after-record left unpaired: changed where a free before-record has its
// place, else added.
void addedOrChanged(const Document& after, SongDiff* out, const Array<u8>& pairedAfter, Array<u8>& pairedBefore,
                    BeforeByPlace& beforeByPlace, ContentPlaces& afterPlaces) {
    for (u32 i = 0; i < out->afterRecords.count; ++i) {
        if (pairedAfter.items[i]) continue;
        const EntityRecord& r = out->afterRecords.items[i];
        DiffChange change{};
        change.what = kChangeAdded;
        change.subject = subjectOf(r);
        change.afterRecord = i32(i);
        change.beforeRecord = -1;
        bool searched = true;
        EntityPlace key{};
        if (isNoteRecord(r)) {
            key = notePlace(r);
        } else if (isChordRecord(r)) {
            key = chordPlace(r);
        } else {
            searched = false;
        }
        i32 b = searched ? beforeByPlace.take(key, pairedBefore) : -1;
        if (b >= 0) {
            change.what = kChangeChanged;
            change.beforeRecord = b;
        }
        placeEntity(after, afterPlaces, r, &change);
        out->changes.push(change);
    }
}

// Each before-record still unpaired was removed.
void removedRecords(const Document& before, SongDiff* out, const Array<u8>& pairedBefore,
                    ContentPlaces& beforePlaces) {
    for (u32 i = 0; i < out->beforeRecords.count; ++i) {
        if (pairedBefore.items[i]) continue;
        const EntityRecord& r = out->beforeRecords.items[i];
        DiffChange change{};
        change.what = kChangeRemoved;
        change.subject = subjectOf(r);
        change.afterRecord = -1;
        change.beforeRecord = i32(i);
        placeEntity(before, beforePlaces, r, &change);
        out->changes.push(change);
    }
}

// A note record as it sounds: its clip content left out and its start made
// a tick of the song, so the same note stored in another clip compares equal.
struct SoundingNote {
    EntityRecord record;
    u32 track;
    u32 zero;
};

// False for a note that is also a chord symbol or whose clip is not placed.
bool soundingNote(const Document& doc, ContentPlaces& places, const EntityRecord& r, u32 track, SoundingNote* out) {
    if (!(r.mask & kMaskNoteBase) || !(r.mask & kMaskNoteClip) || (r.mask & (kMaskChord | kMaskChordClip))) return false;
    u32 c = ContentPlaces::find(doc, r.noteClip.contentId);
    if (c == RecordIndex::kNone) return false;
    const Placements::Info info = places.place(doc, c);
    if (!info.placed) return false;
    std::memset(out, 0, sizeof *out);
    out->record = r;
    out->record.noteClip.contentId = 0;
    out->record.noteBase.start = info.firstStart + r.noteBase.start;
    out->track = track;
    return true;
}

// How many notes of `doc` sound as `n` does. Only the clip contents of n's
// track that are placed can hold one, and in each only the notes starting
// where n would start: found by halves in the content's sorted list.
u32 soundingCount(const Document& doc, ContentPlaces& places, const SoundingNote& n) {
    const ContentPlaces::TrackSpans spans = places.spans(doc, n.track);
    u32 count = 0;
    SoundingNote other;
    EntityRecord r;
    const i64 tick = n.record.noteBase.start;
    const i64* reach = places.reach.items;
    // The first content of n's track whose notes can reach the tick.
    const i64* from = std::partition_point(reach + spans.begin, reach + spans.end, [tick](i64 v) { return v < tick; });
    for (u32 entry = u32(from - reach); entry < spans.end; ++entry) {
        const ContentPlaces::Span span = places.bySpan.items[entry];
        const Placements::Info info = places.placements(doc).infos.items[span.info];
        const DocContent& content = doc.contents.items[info.content];
        i64 at = tick - info.firstStart;
        if (at < span.lowStart) break;  // this and every later content begin after the tick
        if (at > span.highStart) continue;
        for (u32 i = lowerBound(doc.entities, content, SortKey{at, 0, 0}); i < content.notes.count; ++i) {
            doc.entities.read(content.notes.items[i], &r);
            if (r.noteBase.start != at) break;
            if (soundingNote(doc, places, r, n.track, &other) && std::memcmp(&other, &n, sizeof n) == 0) ++count;
        }
    }
    return count;
}

// The notes of one side added (or removed) by the diff, as they sound, each
// matched against the notes of the other song. Every note of the other song
// can stand for one of them: the k-th note of a sound is restored when the
// other song has more than k notes of that sound.
struct SoundingQueries {
    Array<SoundingNote> notes;
    Array<u32> changes;  // the change of each note
    void init(Allocator* scratch) {
        notes.init(scratch);
        changes.init(scratch);
    }
    void destroy() {
        notes.release();
        changes.release();
    }
    void flag(const Document& other, ContentPlaces& places, SongDiff* out, Allocator* scratch) {
        if (!notes.count) return;
        RecordIndex index;
        index.init(scratch, notes.items, sizeof(SoundingNote), sizeof(SoundingNote), notes.count);
        for (u32 i = 0; i < notes.count; ++i) index.add(i);
        Array<u32> seen, available;
        seen.init(scratch);
        available.init(scratch);
        seen.pushZeroed(index.groups.count);
        available.pushZeroed(index.groups.count);
        for (u32 i = 0; i < notes.count; ++i) {
            u32 g = u32(index.find(&notes.items[i]));
            if (!seen.items[g]) available.items[g] = soundingCount(other, places, notes.items[i]);
            if (seen.items[g]++ < available.items[g]) out->changes.items[changes.items[i]].restored = 1;
        }
        available.release();
        seen.release();
        index.destroy();
    }
};

// Flags the note changes that only store a note again elsewhere: a clip split
// or join puts notes into new clip contents (and may leave the old ones where
// they no longer sound). A note added or removed on one side that the other
// side sounds at the same place, or a changed note whose sound did not change,
// is what a listener hears as before, so it is not counted as changed.
void flagRestoredNotes(const Document& before, const Document& after, SongDiff* out, u32 first,
                       ContentPlaces& beforePlaces, ContentPlaces& afterPlaces, Allocator* scratch) {
    SoundingQueries added, removed;
    added.init(scratch);
    removed.init(scratch);
    SoundingNote a, b;
    for (u32 i = first; i < out->changes.count; ++i) {
        DiffChange& c = out->changes.items[i];
        if (c.subject != kSubjectNote) continue;
        if (c.what == kChangeChanged) {
            if (soundingNote(before, beforePlaces, out->beforeRecords.items[c.beforeRecord], c.track, &b) &&
                soundingNote(after, afterPlaces, out->afterRecords.items[c.afterRecord], c.track, &a) &&
                std::memcmp(&a, &b, sizeof a) == 0)
                c.restored = 1;
        } else if (c.what == kChangeAdded) {
            if (!soundingNote(after, afterPlaces, out->afterRecords.items[c.afterRecord], c.track, &a)) continue;
            added.notes.push(a);
            added.changes.push(i);
        } else if (c.what == kChangeRemoved) {
            if (!soundingNote(before, beforePlaces, out->beforeRecords.items[c.beforeRecord], c.track, &b)) continue;
            removed.notes.push(b);
            removed.changes.push(i);
        }
    }
    added.flag(before, beforePlaces, out, scratch);
    removed.flag(after, afterPlaces, out, scratch);
    removed.destroy();
    added.destroy();
}

// Every living entity of `doc` in slot order, but those `skip` flags (null:
// none; one flag per slot, slots past its end taken).
void collectKept(const Document& doc, const Array<u8>* skip, Array<EntityRecord>* records, Array<Handle>* handles) {
    if (!skip) {
        collectEntities(doc, records, handles);
        return;
    }
    const HandlePool& pool = doc.entities.pool;
    for (u32 slot = 0; slot < pool.slotCount(); ++slot) {
        if (!pool.alive.items[slot] || (slot < skip->count && skip->items[slot])) continue;
        Handle h = makeHandle(slot, pool.gen.items[slot]);
        doc.entities.read(h, records->pushZeroed(1));
        handles->push(h);
    }
}

// Compares the records collected into `out` (each song's in slot order).
// `placedAlike`: both songs place their contents alike (diffRows); then
// `shared` (null: none) may hold placements of such songs taken before.
void compareCollected(const Document& before, const Document& after, bool placedAlike, Allocator* scratch,
                      SongDiff* out, Placements* shared = nullptr) {
    Array<u8> pairedBefore;
    pairedBefore.init(scratch);
    pairedBefore.pushZeroed(out->beforeRecords.count);
    Array<u8> pairedAfter;
    pairedAfter.init(scratch);
    pairedAfter.pushZeroed(out->afterRecords.count);
    pairUnchanged(*out, scratch, pairedBefore, pairedAfter);

    BeforeByPlace beforeByPlace;
    beforeByPlace.init(*out, pairedBefore, scratch);
    ContentPlaces afterPlaces;
    afterPlaces.init(scratch);
    ContentPlaces beforePlaces;
    beforePlaces.init(scratch);
    if (placedAlike) beforePlaces.alike = &afterPlaces;
    const u32 firstEntityChange = out->changes.count;
    if (placedAlike && shared) afterPlaces.table = beforePlaces.table = shared;
    addedOrChanged(after, out, pairedAfter, pairedBefore, beforeByPlace, afterPlaces);
    removedRecords(before, out, pairedBefore, beforePlaces);
    flagRestoredNotes(before, after, out, firstEntityChange, beforePlaces, afterPlaces, scratch);
    sortByPlace(out->changes.items + firstEntityChange, out->changes.count - firstEntityChange, scratch);

    beforePlaces.destroy();
    afterPlaces.destroy();
    beforeByPlace.destroy();
    pairedAfter.release();
    pairedBefore.release();
}

void diffEntities(const Document& before, const Document& after, bool placedAlike, Allocator* scratch,
                  SongDiff* out, const Array<u8>* skip = nullptr) {
    collectKept(before, skip, &out->beforeRecords, &out->beforeHandles);
    collectKept(after, skip, &out->afterRecords, &out->afterHandles);
    compareCollected(before, after, placedAlike, scratch, out);
}

// --- Comparing only the slots that may differ ---------------------------------------------------
//
// Records are paired by their bytes, each with the first free equal one, so
// the comparison splits into groups of equal records that never meet. A group
// made only of slots both songs hold alike pairs every record with itself and
// changes nothing. Comparing the slots that may differ together with every
// slot holding a record equal to one of theirs gives the whole comparison's
// changes in the whole comparison's order (records keep their slot order, and
// every group that matters is complete); only the record positions differ.

void sortUnique(Array<u32>& slots) {
    std::sort(slots.begin(), slots.end());
    u32 kept = 0;
    for (u32 i = 0; i < slots.count; ++i)
        if (kept == 0 || slots.items[kept - 1] != slots.items[i]) slots.items[kept++] = slots.items[i];
    slots.count = kept;
}

bool liveSlot(const Document& doc, u32 slot) {
    const HandlePool& pool = doc.entities.pool;
    return slot < pool.slotCount() && pool.alive.items[slot];
}

// A record found again among the lists only by its note or chord run.
bool inRun(u32 mask) {
    return ((mask & kMaskNoteBase) && (mask & kMaskNoteClip)) || ((mask & kMaskChord) && (mask & kMaskChordClip));
}

enum : u8 { kTwinsFound = 0, kTwinsAnywhere = 1, kTwinsLost = 2 };

// Appends to `out` every other slot of `doc` holding exactly the record of
// living `slot`: a twin of a note lies in the run of notes of its content,
// start and string, a twin of a chord symbol in the run of its tick.
// kTwinsAnywhere for a record of another kind (its twins are not in a list),
// kTwinsLost when the record is not where its list says.
u8 twinsOf(const Document& doc, u32 slot, Array<u32>* out) {
    const EntityStore& store = doc.entities;
    u32 mask = store.masks.items[slot];
    if (!inRun(mask)) return kTwinsAnywhere;
    Handle h = makeHandle(slot, store.pool.gen.items[slot]);
    EntityRecord mine, other;
    store.read(h, &mine);
    const bool note = (mask & kMaskNoteBase) && (mask & kMaskNoteClip);
    const DocContent* content = doc.content(note ? mine.noteClip.contentId : mine.chordClip.contentId);
    if (!content) return kTwinsLost;
    const Array<Handle>& list = note ? content->notes : content->chords;
    SortKey key = note ? noteSortKey(mine, h) : SortKey{};
    u32 at = note ? lowerBound(store, *content, key) : lowerBoundChord(store, *content, mine.chord.tick, slot);
    if (at >= list.count || list.items[at] != h) return kTwinsLost;
    auto sameRun = [&](u32 i) {
        store.read(list.items[i], &other);
        if (!note) return other.chord.tick == mine.chord.tick;
        SortKey k = noteSortKey(other, list.items[i]);
        return k.tick == key.tick && k.string == key.string;
    };
    for (u32 i = at; i-- > 0 && sameRun(i);)
        if (std::memcmp(&mine, &other, sizeof mine) == 0) out->push(list.items[i].index);
    for (u32 i = at + 1; i < list.count && sameRun(i); ++i)
        if (std::memcmp(&mine, &other, sizeof mine) == 0) out->push(list.items[i].index);
    return kTwinsFound;
}

// Collects into `out` the records of `slots` (the slots that may differ;
// sorted and made unique here) and of their twins in either song. False,
// collecting nothing, when a record is not where its list says.
bool collectSlots(const Document& before, const Document& after, Array<u32>& slots, SongDiff* out) {
    sortUnique(slots);
    const u32 differing = slots.count;
    bool anywhere = false;
    for (u32 i = 0; i < differing; ++i) {
        const u32 slot = slots.items[i];
        for (const Document* doc : {&before, &after}) {
            if (!liveSlot(*doc, slot)) continue;
            u8 found = twinsOf(*doc, slot, &slots);
            if (found == kTwinsLost) return false;
            if (found == kTwinsAnywhere) anywhere = true;
        }
    }
    if (anywhere) {
        // A record outside the lists may equal any other such record.
        for (const Document* doc : {&before, &after}) {
            const EntityStore& store = doc->entities;
            for (u32 slot = 0; slot < store.pool.slotCount(); ++slot)
                if (store.pool.alive.items[slot] && !inRun(store.masks.items[slot])) slots.push(slot);
        }
    }
    sortUnique(slots);
    for (const Document* doc : {&before, &after}) {
        Array<EntityRecord>* records = doc == &before ? &out->beforeRecords : &out->afterRecords;
        Array<Handle>* handles = doc == &before ? &out->beforeHandles : &out->afterHandles;
        const HandlePool& pool = doc->entities.pool;
        for (u32 slot : slots) {
            if (!liveSlot(*doc, slot)) continue;
            Handle h = makeHandle(slot, pool.gen.items[slot]);
            doc->entities.read(h, records->pushZeroed(1));
            handles->push(h);
        }
    }
    return true;
}

// --- Descriptions ---------------------------------------------------------------------

const char* kindWord(u8 what) {
    if (what == kChangeAdded) return gWordAdded.get();
    if (what == kChangeRemoved) return gWordRemoved.get();
    return gWordChanged.get();
}

void putSlot(char* out, u32 capacity, L10nSlot& slot, const L10nArg* args = nullptr, u32 count = 0) {
    l10nFormatTo(out, capacity, slot.get(), args, count);
}

// A name shortened to 40 characters that fits in 47 bytes.
struct ShortName {
    char text[48];
};

ShortName shorten(const char* name, u32 field) {
    ShortName s{};
    u32 length = u32(strnlen(name, field));
    u32 n = utf8Prefix(name, length, 40, 47, nullptr);
    std::memcpy(s.text, name, n);
    s.text[n] = 0;
    return s;
}

void pitchName(char* out, u32 capacity, u32 pitch) {
    std::snprintf(out, capacity, "%s%d", kPitchNames[pitch % 12], int(pitch / 12) - 1);
}

void noteWord(const EntityRecord& r, char out[32]) {
    if (r.mask & kMaskStringFret) {
        std::snprintf(out, 32, "string %u, fret %d", unsigned(r.stringFret.string) + 1, int(r.stringFret.fret));
    } else {
        pitchName(out, 32, r.noteBase.pitch);
    }
}

void describeNote(const DiffChange& change, const EntityRecord* oldRecord, const EntityRecord* newRecord,
                  char* detail, u32 detailCapacity) {
    if (change.what != kChangeChanged) {
        char word[32];
        noteWord(newRecord ? *newRecord : *oldRecord, word);
        std::snprintf(detail, detailCapacity, "%s · %s", kindWord(change.what), word);
        return;
    }
    const EntityRecord& o = *oldRecord;
    const EntityRecord& n = *newRecord;
    bool oldFretted = (o.mask & kMaskStringFret) != 0;
    bool newFretted = (n.mask & kMaskStringFret) != 0;
    if (oldFretted && newFretted && o.stringFret.fret != n.stringFret.fret) {
        L10nArg args[2] = {l10nArgSigned("a", o.stringFret.fret), l10nArgSigned("b", n.stringFret.fret)};
        putSlot(detail, detailCapacity, gDetailFret, args, 2);
    } else if (!newFretted && o.noteBase.pitch != n.noteBase.pitch) {
        char a[8], b[8];
        pitchName(a, sizeof a, o.noteBase.pitch);
        pitchName(b, sizeof b, n.noteBase.pitch);
        std::snprintf(detail, detailCapacity, "%s → %s", a, b);
    } else if (o.noteBase.length != n.noteBase.length) {
        putSlot(detail, detailCapacity, o.noteBase.length < n.noteBase.length ? gDetailLonger : gDetailShorter);
    } else if (o.noteBase.velocity != n.noteBase.velocity) {
        L10nArg args[2] = {l10nArgUnsigned("a", o.noteBase.velocity), l10nArgUnsigned("b", n.noteBase.velocity)};
        putSlot(detail, detailCapacity, gDetailVelocity, args, 2);
    } else {
        putSlot(detail, detailCapacity, gWordChanged);
    }
}

// One row change being put into words: the row as it was and as it is (all
// zero where it does not exist), the one that exists last, and the buffers.
struct RowWords {
    const u8* oldBytes;
    const u8* newBytes;
    const u8* rowBytes;
    u8 what;
    bool changed;
    char* title;
    u32 titleCapacity;
    char* detail;
    u32 detailCapacity;
};

// A named row's three images: the title names it as it is now ("Track
// “Bass”"); true when that says all there is (nothing changed, or the change
// is a rename, whose detail gives the old name).
template <class Row>
bool describeNamedRow(const RowWords& w, L10nSlot& title, Row* o, Row* n) {
    Row r;
    std::memcpy(o, w.oldBytes, sizeof *o);
    std::memcpy(n, w.newBytes, sizeof *n);
    std::memcpy(&r, w.rowBytes, sizeof r);
    ShortName name = shorten(r.name, sizeof r.name);
    L10nArg nameArg = l10nArgText("name", name.text);
    putSlot(w.title, w.titleCapacity, title, &nameArg, 1);
    if (!w.changed) return true;
    if (std::memcmp(o->name, n->name, sizeof o->name) == 0) return false;
    ShortName old = shorten(o->name, sizeof o->name);
    L10nArg arg = l10nArgText("name", old.text);
    putSlot(w.detail, w.detailCapacity, gDetailRenamed, &arg, 1);
    return true;
}

void describeTrack(const RowWords& w) {
    Track o, n;
    if (describeNamedRow(w, gTitleTrack, &o, &n)) return;
    char* detail = w.detail;
    u32 detailCapacity = w.detailCapacity;
    if (o.volume != n.volume) {
        L10nArg args[2] = {l10nArgUnsigned("a", o.volume), l10nArgUnsigned("b", n.volume)};
        putSlot(detail, detailCapacity, gDetailVolume, args, 2);
    } else if (o.pan != n.pan) {
        L10nArg args[2] = {l10nArgSigned("a", o.pan), l10nArgSigned("b", n.pan)};
        putSlot(detail, detailCapacity, gDetailPan, args, 2);
    } else if (o.capo != n.capo) {
        L10nArg args[2] = {l10nArgUnsigned("a", o.capo), l10nArgUnsigned("b", n.capo)};
        putSlot(detail, detailCapacity, gDetailCapo, args, 2);
    } else if (o.rowCount != n.rowCount || std::memcmp(o.tuning, n.tuning, sizeof o.tuning) != 0) {
        putSlot(detail, detailCapacity, gDetailTuning);
    } else if (o.flags != n.flags) {
        putSlot(detail, detailCapacity, gDetailMuteSolo);
    }
}

void describePlacement(const RowWords& w) {
    putSlot(w.title, w.titleCapacity, gTitleClip);
    if (!w.changed) return;
    ClipInstance o, n;
    std::memcpy(&o, w.oldBytes, sizeof o);
    std::memcpy(&n, w.newBytes, sizeof n);
    if (o.start != n.start || o.voiceId != n.voiceId) {
        putSlot(w.detail, w.detailCapacity, gDetailMoved);
    } else if (o.span != n.span) {
        putSlot(w.detail, w.detailCapacity, o.span < n.span ? gDetailLonger : gDetailShorter);
    }
}

void describeTempo(const RowWords& w) {
    putSlot(w.title, w.titleCapacity, gTitleTempo);
    TempoRow o, n, r;
    std::memcpy(&o, w.oldBytes, sizeof o);
    std::memcpy(&n, w.newBytes, sizeof n);
    std::memcpy(&r, w.rowBytes, sizeof r);
    if (w.changed) {
        L10nArg args[2] = {l10nArgDecimal("a", o.bpm, 0), l10nArgDecimal("b", n.bpm, 0)};
        putSlot(w.detail, w.detailCapacity, gDetailTempoChanged, args, 2);
    } else {
        L10nArg args[2] = {l10nArgText("how", kindWord(w.what)), l10nArgDecimal("bpm", r.bpm, 0)};
        putSlot(w.detail, w.detailCapacity, gDetailTempoKind, args, 2);
    }
}

void describeMeter(const RowWords& w) {
    putSlot(w.title, w.titleCapacity, gTitleMeter);
    MeterEvent o, n, r;
    std::memcpy(&o, w.oldBytes, sizeof o);
    std::memcpy(&n, w.newBytes, sizeof n);
    std::memcpy(&r, w.rowBytes, sizeof r);
    if (w.changed) {
        std::snprintf(w.detail, w.detailCapacity, "%u/%u → %u/%u", unsigned(o.numerator), unsigned(o.denominator),
                      unsigned(n.numerator), unsigned(n.denominator));
    } else {
        std::snprintf(w.detail, w.detailCapacity, "%s · %u/%u", kindWord(w.what), unsigned(r.numerator),
                      unsigned(r.denominator));
    }
}

void describeMarker(const RowWords& w) {
    Marker o, n;
    if (describeNamedRow(w, gTitleMarker, &o, &n)) return;
    if (o.tick != n.tick) putSlot(w.detail, w.detailCapacity, gDetailMoved);
}

// How a change of each table is put into words, by table number; a table
// without its own words is titled with its word from gTableWords.
void (*const kRowDescribers[kTableCount + 1])(const RowWords&) = {
    nullptr,            // 0
    describeTrack,      // 1 tracks
    nullptr,            // 2
    nullptr,            // 3
    describePlacement,  // 4 clip placements
    describeTempo,      // 5 tempo events
    describeMeter,      // 6 meter events
    nullptr,            // 7
    nullptr,            // 8
    nullptr,            // 9
    describeMarker,     // 10 markers
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 11 to 20
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 21 to 30
    nullptr,            // 31
};

void describeRow(const DiffChange& change, const Document& before, const Document& after, char* title,
                 u32 titleCapacity, char* detail, u32 detailCapacity) {
    alignas(16) u8 oldBytes[kRowImageBytes] = {};
    alignas(16) u8 newBytes[kRowImageBytes] = {};
    before.readRow(change.table, change.key, oldBytes);
    bool inAfter = after.readRow(change.table, change.key, newBytes);
    std::snprintf(detail, detailCapacity, "%s", kindWord(change.what));
    u32 table = change.table <= kTableCount ? change.table : 0;
    if (!kRowDescribers[table]) {
        putSlot(title, titleCapacity, gTableWords[table]);
        return;
    }
    RowWords words = {oldBytes,    newBytes, inAfter ? newBytes : oldBytes, change.what, change.what == kChangeChanged,
                      title,       titleCapacity, detail, detailCapacity};
    kRowDescribers[table](words);
}

}  // namespace

// --- SongDiff -----------------------------------------------------------------------------

void SongDiff::init(Allocator* alloc) {
    changes.init(alloc);
    afterRecords.init(alloc);
    beforeRecords.init(alloc);
    afterHandles.init(alloc);
    beforeHandles.init(alloc);
}

void SongDiff::destroy() {
    changes.release();
    afterRecords.release();
    beforeRecords.release();
    afterHandles.release();
    beforeHandles.release();
}

void SongDiff::clear() {
    changes.clear();
    afterRecords.clear();
    beforeRecords.clear();
    afterHandles.clear();
    beforeHandles.clear();
}

void diffDocuments(const Document& before, const Document& after, Allocator* scratch, SongDiff* out) {
    scratch = orDefault(scratch);
    out->clear();
    bool placedAlike = diffRows(before, after, scratch, out);
    diffEntities(before, after, placedAlike, scratch, out);
}

namespace {

// Whether slot `slot` holds a living entity with the same generation and the
// same bytes in both stores.
bool sameSlot(const EntityStore& a, const EntityStore& b, u32 slot) {
    if (!a.pool.alive.items[slot] || !b.pool.alive.items[slot]) return false;
    if (a.pool.gen.items[slot] != b.pool.gen.items[slot]) return false;
    u32 mask = a.masks.items[slot];
    if (mask != b.masks.items[slot]) return false;
    for (u32 k = 0; k < kComponentCount; ++k)
        if ((mask & (1u << k)) && std::memcmp(a.columns[k].peek(slot), b.columns[k].peek(slot), kComponentSizes[k]) != 0)
            return false;
    return true;
}

// Whether another entity of `doc` may have exactly the bytes of the one in
// `slot`. A twin of a note shares its clip content, start and string, so it
// lies in the run of such notes around it in the content's sorted list; a twin
// of a chord symbol in the run of its tick. Anything else answers true.
bool mayHaveTwin(const Document& doc, u32 slot) {
    const EntityStore& store = doc.entities;
    u32 mask = store.masks.items[slot];
    Handle h = makeHandle(slot, store.pool.gen.items[slot]);
    EntityRecord mine, other;
    if ((mask & kMaskNoteBase) && (mask & kMaskNoteClip)) {
        store.read(h, &mine);
        const DocContent* content = doc.content(mine.noteClip.contentId);
        if (!content) return true;
        SortKey key = noteSortKey(mine, h);
        u32 at = lowerBound(store, *content, key);
        if (at >= content->notes.count || content->notes.items[at] != h) return true;
        auto sameRun = [&](u32 i) {
            store.read(content->notes.items[i], &other);
            SortKey k = noteSortKey(other, content->notes.items[i]);
            return k.tick == key.tick && k.string == key.string;
        };
        for (u32 i = at; i-- > 0 && sameRun(i);)
            if (std::memcmp(&mine, &other, sizeof mine) == 0) return true;
        for (u32 i = at + 1; i < content->notes.count && sameRun(i); ++i)
            if (std::memcmp(&mine, &other, sizeof mine) == 0) return true;
        return false;
    }
    if ((mask & kMaskChord) && (mask & kMaskChordClip)) {
        store.read(h, &mine);
        const DocContent* content = doc.content(mine.chordClip.contentId);
        if (!content) return true;
        i64 tick = mine.chord.tick;
        u32 at = lowerBoundChord(store, *content, tick, slot);
        if (at >= content->chords.count || content->chords.items[at] != h) return true;
        auto sameRun = [&](u32 i) {
            store.read(content->chords.items[i], &other);
            return other.chord.tick == tick;
        };
        for (u32 i = at; i-- > 0 && sameRun(i);)
            if (std::memcmp(&mine, &other, sizeof mine) == 0) return true;
        for (u32 i = at + 1; i < content->chords.count && sameRun(i); ++i)
            if (std::memcmp(&mine, &other, sizeof mine) == 0) return true;
        return false;
    }
    return true;
}

// Clears `out` and collects into it the records of `slots` and their twins
// (the slots themselves are left as given); false when a record is lost.
bool collectGiven(const Document& before, const Document& after, const u32* slots, u32 count, Allocator* scratch,
                  SongDiff* out) {
    out->clear();
    Array<u32> compared;
    compared.init(scratch);
    compared.append(slots, count);
    bool collected = collectSlots(before, after, compared, out);
    compared.release();
    return collected;
}

}  // namespace

bool diffDocumentsAt(const Document& before, const Document& after, const u32* slots, u32 count, Allocator* scratch,
                     SongDiff* out, u64 tables) {
    scratch = orDefault(scratch);
    if (!collectGiven(before, after, slots, count, scratch, out)) return false;
    bool placedAlike = diffRows(before, after, scratch, out, tables);
    compareCollected(before, after, placedAlike, scratch, out);
    return true;
}

struct BarPlaces {
    Allocator* alloc;
    Placements placements;
};

BarPlaces* createBarPlaces(Allocator* alloc) {
    alloc = orDefault(alloc);
    auto* places = static_cast<BarPlaces*>(allocBytes(alloc, sizeof(BarPlaces), alignof(BarPlaces)));
    if (!places) return nullptr;
    std::memset(static_cast<void*>(places), 0, sizeof *places);
    places->alloc = alloc;
    places->placements.init(alloc);
    return places;
}

void destroyBarPlaces(BarPlaces* places) {
    if (!places) return;
    places->placements.destroy();
    freeBytes(places->alloc, places, sizeof(BarPlaces));
}

void entityBars(const Document& doc, BarPlaces* shared, const u32* slots, u32 count, u32* bars) {
    ContentPlaces places;
    places.init(shared->alloc);
    places.table = &shared->placements;
    constexpr u32 noteBits = kMaskNoteBase | kMaskNoteClip;
    constexpr u32 chordBits = kMaskChord | kMaskChordClip;
    EntityRecord record;
    DiffChange change{};
    for (u32 i = 0; i < count; ++i) {
        const u32 slot = slots[i];
        if (!liveSlot(doc, slot)) {
            bars[i] = kNoBar;
            continue;
        }
        // Only a record of one list, a note's or a chord symbol's, is found
        // again by its place alone; the comparison of any other may pair it
        // with a record anywhere.
        const u32 mask = doc.entities.masks.items[slot];
        const bool note = (mask & noteBits) == noteBits && !(mask & chordBits);
        const bool chord = (mask & chordBits) == chordBits && !(mask & noteBits);
        if (!note && !chord) {
            bars[i] = kAnyBar;
            continue;
        }
        doc.entities.read(makeHandle(slot, doc.entities.pool.gen.items[slot]), &record);
        placeEntity(doc, places, record, &change);
        bars[i] = change.bar < kAnyBar ? change.bar : kAnyBar;
    }
    places.destroy();
}

bool diffBarsAt(const Document& before, const Document& after, BarPlaces* shared, const u32* slots, u32 count,
                const u32* bars, u32 barCount, Allocator* scratch, SongDiff* out, u64 tables) {
    scratch = orDefault(scratch);
    if (!collectGiven(before, after, slots, count, scratch, out)) return false;
    if (!diffRows(before, after, scratch, out, tables)) {
        out->clear();
        return false;
    }
    compareCollected(before, after, true, scratch, out, &shared->placements);
    // Changes of the other bars may lack records they would be weighed
    // against: they are not the comparison's.
    u32 kept = 0;
    for (const DiffChange& c : out->changes)
        if (c.subject == kSubjectRow || std::binary_search(bars, bars + barCount, c.bar)) out->changes.items[kept++] = c;
    out->changes.count = kept;
    return true;
}

void diffChangedEntities(const Document& before, const Document& after, Allocator* scratch, SongDiff* out) {
    scratch = orDefault(scratch);
    out->clear();
    // Only the slots whose entity is not the same in both songs, and their
    // twins, are compared: slot by slot, without reading whole records.
    u32 slots = std::min(before.entities.pool.slotCount(), after.entities.pool.slotCount());
    u32 most = std::max(before.entities.pool.slotCount(), after.entities.pool.slotCount());
    Array<u32> differing;
    differing.init(scratch);
    for (u32 slot = 0; slot < slots; ++slot) {
        bool bothDead = !before.entities.pool.alive.items[slot] && !after.entities.pool.alive.items[slot];
        if (!bothDead && !sameSlot(before.entities, after.entities, slot)) differing.push(slot);
    }
    for (u32 slot = slots; slot < most; ++slot) differing.push(slot);
    bool collected = collectSlots(before, after, differing, out);
    differing.release();
    if (collected) {
        bool placedAlike = diffRows(before, after, scratch, out);
        compareCollected(before, after, placedAlike, scratch, out);
        return;
    }
    bool placedAlike = diffRows(before, after, scratch, out);
    // An entity both songs hold alike, with no twin in either, is paired with
    // itself by the whole comparison too: it is left out from the start.
    Array<u8> skip;
    skip.init(scratch);
    skip.pushZeroed(slots);
    for (u32 slot = 0; slot < slots; ++slot)
        skip.items[slot] = sameSlot(before.entities, after.entities, slot) && !mayHaveTwin(before, slot) &&
                           !mayHaveTwin(after, slot);
    diffEntities(before, after, placedAlike, scratch, out, &skip);
    skip.release();
}

bool tablePrintsAlike(const Document& a, const Document& b, u32 table) {
    if (table == 0 || table > kTableCount) return false;
    // A print is up to date while its bit is set and the table still has the
    // rows it was taken with: every write through the row writer clears the
    // bit, and rows added or removed directly change the count. Equal prints
    // of equal counts are taken as equal rows, as the song's fingerprint is.
    const u64 bit = u64(1) << table;
    if (!(a.printedTables & bit) || !(b.printedTables & bit)) return false;
    u32 rows = a.rowCount(table);
    if (a.tablePrintRows[table] != rows || b.tablePrintRows[table] != rows || b.rowCount(table) != rows) return false;
    return a.tablePrints[table] == b.tablePrints[table];
}

void describeChange(const SongDiff& diff, const DiffChange& change, const Document& before,
                    const Document& after, char* title, u32 titleCapacity, char* detail, u32 detailCapacity) {
    if (titleCapacity) title[0] = 0;
    if (detailCapacity) detail[0] = 0;
    if (change.subject == kSubjectRow) {
        describeRow(change, before, after, title, titleCapacity, detail, detailCapacity);
        return;
    }
    const EntityRecord* oldRecord = change.beforeRecord >= 0 ? &diff.beforeRecords[u32(change.beforeRecord)] : nullptr;
    const EntityRecord* newRecord = change.afterRecord >= 0 ? &diff.afterRecords[u32(change.afterRecord)] : nullptr;
    const EntityRecord& record = newRecord ? *newRecord : *oldRecord;
    if (change.subject == kSubjectOther) {
        if (record.mask & kMaskLyric) {
            putSlot(title, titleCapacity, gTitleLyric);
        } else if (record.mask & kMaskAutomationPoint) {
            putSlot(title, titleCapacity, gTitleAutomationPoint);
        } else {
            putSlot(title, titleCapacity, gTitleMark);
        }
        std::snprintf(detail, detailCapacity, "%s", kindWord(change.what));
        return;
    }
    if (change.subject == kSubjectChord) {
        char name[sizeof record.chord.name + 1] = {};
        std::memcpy(name, record.chord.name, sizeof record.chord.name);
        L10nArg arg = l10nArgText("name", name);
        putSlot(title, titleCapacity, gTitleChord, &arg, 1);
        if (change.what == kChangeChanged) {
            char a[sizeof record.chord.name + 1] = {};
            std::memcpy(a, oldRecord->chord.name, sizeof record.chord.name);
            char b[sizeof record.chord.name + 1] = {};
            std::memcpy(b, newRecord->chord.name, sizeof record.chord.name);
            std::snprintf(detail, detailCapacity, "%s → %s", a, b);
        } else {
            std::snprintf(detail, detailCapacity, "%s", kindWord(change.what));
        }
        return;
    }
    putSlot(title, titleCapacity, gTitleNote);
    describeNote(change, oldRecord, newRecord, detail, detailCapacity);
}

// --- Notes and slurs by place ------------------------------------------------------------

void collectEntities(const Document& doc, Array<EntityRecord>* records, Array<Handle>* handles) {
    const HandlePool& pool = doc.entities.pool;
    records->reserve(u64(records->count) + pool.liveCount);
    handles->reserve(u64(handles->count) + pool.liveCount);
    for (u32 slot = 0; slot < pool.slotCount(); ++slot) {
        if (!pool.alive.items[slot]) continue;
        Handle h = makeHandle(slot, pool.gen.items[slot]);
        // The store writes every byte of the record, absent components as zero.
        doc.entities.read(h, records->items + records->count);
        ++records->count;
        handles->push(h);
    }
}


bool isNoteRecord(const EntityRecord& record) {
    return (record.mask & kMaskNoteBase) && (record.mask & kMaskNoteClip);
}

bool isChordRecord(const EntityRecord& record) {
    return (record.mask & kMaskChord) && (record.mask & kMaskChordClip);
}

EntityPlace entityPlace(const EntityRecord& record) {
    if (isNoteRecord(record)) return notePlace(record);
    if (isChordRecord(record)) return chordPlace(record);
    if ((record.mask & kMaskAutomationPoint) && (record.mask & kMaskPointClip))
        return EntityPlace{kPlacePoint, record.pointClip.contentId, record.automationPoint.tick, 0, 0};
    return EntityPlace{kPlaceNone, 0, 0, 0, 0};
}

u32 notePlaceKey(const EntityRecord& record) {
    if (record.mask & kMaskStringFret) return u32(record.stringFret.string) + 1000;
    return record.noteBase.pitch;
}

bool readPlacedRow(const Document& doc, u32 table, u32 key, u8* out) {
    std::memset(out, 0, kRowImageBytes);
    if (table != kTableSlurs) return doc.readRow(table, key, out);
    Slur slur;
    if (!doc.readRow(table, key, &slur)) return false;
    PlacedSlur placed{};
    placed.id = slur.id;
    placed.contentId = slur.contentId;
    placed.kind = slur.kind;
    placed.placement = slur.placement;
    EntityRecord note;
    if (doc.entities.isAlive(slur.from)) {
        doc.entities.read(slur.from, &note);
        if (isNoteRecord(note)) {
            placed.fromStart = note.noteBase.start;
            placed.fromPlace = u16(notePlaceKey(note));
        }
    }
    if (doc.entities.isAlive(slur.to)) {
        doc.entities.read(slur.to, &note);
        if (isNoteRecord(note)) {
            placed.toStart = note.noteBase.start;
            placed.toPlace = u16(notePlaceKey(note));
        }
    }
    std::memcpy(out, &placed, sizeof placed);
    return true;
}

Handle noteAtPlace(const Document& doc, u32 contentId, i64 start, u32 placeKey) {
    const DocContent* content = doc.content(contentId);
    if (!content) return kNullHandle;
    // The list is sorted by start, then string, then slot: notes at one place
    // follow each other in slot order.
    u32 i = lowerBound(doc.entities, *content, SortKey{start, 0, 0});
    EntityRecord note;
    for (; i < content->notes.count; ++i) {
        Handle h = content->notes.items[i];
        doc.entities.read(h, &note);
        if (note.noteBase.start != start) break;
        if (notePlaceKey(note) == placeKey) return h;
    }
    return kNullHandle;
}

Slur slurFromPlaced(const Document& doc, const PlacedSlur& placed) {
    Slur slur{};
    slur.id = placed.id;
    slur.contentId = placed.contentId;
    slur.kind = placed.kind;
    slur.placement = placed.placement;
    slur.from = noteAtPlace(doc, placed.contentId, placed.fromStart, placed.fromPlace);
    slur.to = noteAtPlace(doc, placed.contentId, placed.toStart, placed.toPlace);
    return slur;
}

}  // namespace vx
