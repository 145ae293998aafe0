#include "core/base/Text.h"
#include "core/net/SongImage.h"
#include "core/agent/proposals/Ledger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/Proposal.h"
#include "core/agent/proposals/SongHash.h"
#include "core/agent/session/Session.h"
#include "core/agent/proposals/TurnLog.h"
#include "core/base/Allocator.h"
#include "core/base/Assert.h"
#include "core/edit/Editor.h"
#include "core/edit/Merge.h"
#include "core/edit/SongDiff.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"

namespace vx {

// A kept state of the song: a copy, or, until one is asked for, the place in
// the song's undo history where the song was in that state (a copy made then
// by rewinding a copy of the song there).
struct AnswerImage {
    u64 hash;
    i64 version;  // the stored version it came from or belongs to; 0 none
    u32 stamp;    // last use
    u8 placed;    // 1: no copy yet, only `place`
    u8 orphan;    // dropped from the list while lent: freed by the last release
    u8 placeKnown;  // 1: `doc` is (or will be) the live song taken back to `place`, slot for slot
    u8 reserved;
    u32 serial;       // tells this image from every other the song has kept
    u32 placeSteps;   // undo steps when `place` was taken
    u32 placeSerial;  // the newest of them then; 0 none
    u32 loans;    // comparisons of the song's session that show `doc`
    Allocator* alloc;
    HistoryPlace place;
    Document doc;  // zeroed while placed
};

// The comparison of a joined entry (one that calls keep joining) with its
// before state, kept bar by bar: every entity slot the history wrote since
// that state, with the bars where the state and the song hold its entity, and
// the entity changes of each bar. A call compares again only the bars of the
// slots it wrote (where each entity was and is now); the other bars cannot
// have changed while the song keeps its clip contents, placements and meter
// (SongDiff.h, diffBarsAt). Anything else (those rows written, an entity that
// is not a note or chord symbol, the history moved under the kept place)
// makes the call compare as a whole and this start again from there.
struct JoinedSlot {
    u32 slot;
    u32 beforeBar;  // entityBars in the before state
    u32 afterBar;   // entityBars in the song when last brought up to date
    u32 stamp;      // the update that last found it written
    u32 gathered;   // the update that last compared it
};

struct BarChanges {
    u32 bar;
    u32 notesAdded, notesChanged, notesRemoved, others;
    u32 placed;  // changes of notes and chord symbols: they make the entry's bars
    u32 list;    // its place in JoinedBars::lists + 1; 0 none yet
};

struct JoinedBars {
    u32 entry;  // the entry kept; 0 none
    u32 image;  // the serial of the before state's image
    u64 before;
    HistoryPlace done;  // the history's place when last brought up to date
    u32 doneSteps;      // its undo steps then
    u32 doneSerial;     // the newest of them; 0 none
    u32 doneLast;       // the history's last serial then
    u64 tables;         // the tables written since the before state
    u32 stamp;
    u32 updates;        // calls brought up to date bar by bar
    HandleMap slotAt;   // slot -> its place in `slots`
    Array<JoinedSlot> slots;
    HandleMap barAt;    // bar -> its place in `bars`
    Array<BarChanges> bars;
    // The slots listed under each bar (BarChanges::list): every slot whose
    // entity the before state or the song holds there, and some that have
    // left since (they go when the bar is compared again), so a call finds
    // the slots of its bars without passing every slot kept.
    Array<Array<u32>> lists;
    BarPlaces* places;  // the clip placements both states hold

    void init(Allocator* alloc) {
        slotAt.init(alloc);
        slots.init(alloc);
        barAt.init(alloc);
        bars.init(alloc);
        lists.init(alloc);
    }
    void releaseLists() {
        for (Array<u32>& l : lists) l.release();
        lists.clear();
    }
    void destroy() {
        slotAt.release();
        slots.release();
        barAt.release();
        bars.release();
        releaseLists();
        lists.release();
        destroyBarPlaces(places);
        places = nullptr;
    }
    // Keeps nothing, holding on to the storage of the lists.
    void reset() {
        slotAt.release();
        barAt.release();
        slots.clear();
        bars.clear();
        releaseLists();
        destroyBarPlaces(places);
        places = nullptr;
        entry = 0;
    }
};

// What storeAnswers last left in the song's extras: the ledger as it stored
// it, the threads it left to their callers (each live at a store since it
// last wrote every thread), the ids the index of threads listed then, and the
// stored document of every thread it wrote (its entry's stamp). While all of
// that stands, the ledger has only gained entries of the thread live now and
// changed no entry of another thread, a store would write every thread again
// as it is, so it is skipped: a call does not read and write every thread the
// song has kept. A thread left to its caller is written by it, with the
// entries it took after its last call (as the ledger still holds them).
struct StoredLedger {
    u32 count;    // the ledger's entries then
    u32 changed;  // AgentSong::ledgerChanged's then
    u32 reads;    // AgentSong::ledgerReads then
    Array<char> index;  // the index's ids, each with its NUL, in index order
    struct Written {
        char name[256];
        u64 stamp;
    };
    Array<Written> written;
    struct Owned {
        char id[kThreadIdBytes];
    };
    Array<Owned> owned;
    const ProjectExtras* extras;
    bool valid;
};

struct AnswerImages {
    Array<AnswerImage*> list;
    u32 uses;
    u32 serials;
    SpareClone spare;  // the next proposal's starting copy
    JoinedBars joined;
    StoredLedger stored;
};

namespace {

// Raised on every kept copy so that a cache keyed on the revision never takes
// a copy for the live song.
constexpr u32 kImageRevisionLift = 1u << 30;

Allocator* songAlloc(const AgentSong& song) {
    return song.document && song.document->alloc ? song.document->alloc : defaultAllocator();
}

i64 nowSeconds(const AgentSong& song) { return song.clock ? song.clock : i64(std::time(nullptr)); }

AnswerImages* imagesOf(AgentSong& song) {
    if (song.images) return song.images;
    Allocator* alloc = songAlloc(song);
    auto* images = static_cast<AnswerImages*>(allocBytes(alloc, sizeof(AnswerImages), alignof(AnswerImages)));
    VX_ASSERT(images != nullptr);
    std::memset(static_cast<void*>(images), 0, sizeof *images);
    images->list.init(alloc);
    images->joined.init(alloc);
    images->stored.index.init(alloc);
    images->stored.written.init(alloc);
    images->stored.owned.init(alloc);
    song.images = images;
    return images;
}

void freeImage(AnswerImage* image) {
    if (!image->placed) image->doc.destroy();
    freeBytes(image->alloc, image, sizeof(AnswerImage));
}

// Out of the list: freed now, or by the last comparison that shows it.
void dropImage(AgentSong&, AnswerImage* image) {
    if (image->loans) {
        image->orphan = 1;
        return;
    }
    freeImage(image);
}

void releaseLoan(void* owner) {
    auto* image = static_cast<AnswerImage*>(owner);
    if (image->loans) --image->loans;
    if (image->orphan && !image->loans) freeImage(image);
}

AnswerImage* imageHolding(AgentSong& song, const Document* doc) {
    for (AnswerImage* image : imagesOf(song)->list)
        if (&image->doc == doc) return image;
    return nullptr;
}

void unlistImage(AgentSong& song, AnswerImage* image) {
    AnswerImages* images = imagesOf(song);
    for (u32 i = 0; i < images->list.count; ++i)
        if (images->list[i] == image) {
            images->list.removeAt(i);
            dropImage(song, image);
            return;
        }
}

AnswerImage* findImage(AgentSong& song, u64 hash) {
    if (!hash) return nullptr;
    AnswerImages* images = imagesOf(song);
    for (AnswerImage* image : images->list)
        if (image->hash == hash) {
            image->stamp = ++images->uses;
            return image;
        }
    return nullptr;
}

void listImage(AgentSong& song, AnswerImage* image, u64 hash, i64 version);

AnswerImage* newImage(AgentSong& song) {
    Allocator* alloc = songAlloc(song);
    auto* image = static_cast<AnswerImage*>(allocBytes(alloc, sizeof(AnswerImage), alignof(AnswerImage)));
    VX_ASSERT(image != nullptr);
    std::memset(static_cast<void*>(image), 0, sizeof *image);
    image->alloc = alloc;
    image->serial = ++imagesOf(song)->serials;
    return image;
}

// Keeps the live song's state with `hash` as its place in the undo history,
// without copying it; a copy only while a step is open (it has no place yet).
AnswerImage* keepPlace(AgentSong& song, u64 hash, i64 version);

AnswerImage* keepImage(AgentSong& song, const Document& doc, u64 hash, i64 version) {
    if (AnswerImage* found = findImage(song, hash)) {
        if (!found->version) found->version = version;
        return found;
    }
    AnswerImage* image = newImage(song);
    image->doc.init(image->alloc);
    if (!cloneDocument(doc, &image->doc)) {
        dropImage(song, image);
        return nullptr;
    }
    listImage(song, image, hash, version);
    return image;
}

// Puts a filled image into the list, dropping the least recently used beyond
// the limit.
void listImage(AgentSong& song, AnswerImage* image, u64 hash, i64 version) {
    if (!image->placed) image->doc.revision += kImageRevisionLift;
    image->hash = hash;
    image->version = version;
    AnswerImages* images = imagesOf(song);
    image->stamp = ++images->uses;
    while (images->list.count >= kKeptImages) {
        u32 oldest = 0;
        for (u32 i = 1; i < images->list.count; ++i)
            if (images->list[i]->stamp < images->list[oldest]->stamp) oldest = i;
        dropImage(song, images->list[oldest]);
        images->list.removeAt(oldest);
    }
    images->list.push(image);
}

AnswerImage* keepPlace(AgentSong& song, u64 hash, i64 version) {
    if (AnswerImage* found = findImage(song, hash)) {
        if (!found->version) found->version = version;
        return found;
    }
    const History* history = song.editor ? &song.editor->history : nullptr;
    if (!history || (history->depth > 0 && (history->open.diffs.count || history->open.marks.count)))
        return keepImage(song, *song.document, hash, version);
    AnswerImage* image = newImage(song);
    image->placed = 1;
    image->place = history->place();
    image->placeKnown = 1;
    image->placeSteps = history->undoStack.count;
    image->placeSerial = history->undoStack.count ? history->undoStack[history->undoStack.count - 1].serial : 0;
    listImage(song, image, hash, version);
    return image;
}

// Makes the copy of a placed image: the song copied and, when it has moved
// since, rewound to the place. False when the history no longer reaches the
// place or rewinding does not give the state kept (the song was changed
// outside its history): the image is then no good.
bool copyPlaced(AgentSong& song, AnswerImage* image) {
    if (!image->placed) return true;
    const Document& live = *song.document;
    bool now = agentLiveHash(song) == image->hash;
    const History* history = song.editor ? &song.editor->history : nullptr;
    if (!now && (!history || !history->reaches(image->place))) return false;
    Document copy{};
    copy.init(songAlloc(song));
    bool ok = cloneDocument(live, &copy);
    if (ok && !now) {
        history->rewind(&copy, image->place);
        ok = agentSongHash(copy) == image->hash;
    }
    if (!ok) {
        copy.destroy();
        return false;
    }
    std::memcpy(static_cast<void*>(&image->doc), static_cast<const void*>(&copy), sizeof copy);
    image->doc.revision += kImageRevisionLift;
    image->placed = 0;
    return true;
}

// The version of the newest checkpoint that saved the state with `hash`.
i64 versionOf(const AgentSong& song, u64 hash) {
    for (u32 i = song.checkpoints.count; i-- > 0;)
        if (song.checkpoints[i].hash == hash && song.checkpoints[i].version) return song.checkpoints[i].version;
    return 0;
}

void joinTitle(char title[kAnswerTitleBytes], const char* part) {
    if (!part || !part[0] || std::strstr(title, part)) return;
    u64 length = std::strlen(title);
    if (!length) {
        copyCut(title, kAnswerTitleBytes, part);
        return;
    }
    if (length + 3 >= kAnswerTitleBytes) return;
    char joined[kAnswerTitleBytes * 2];
    std::snprintf(joined, sizeof joined, "%s; %s", title, part);
    copyCut(title, kAnswerTitleBytes, joined);
}

bool tableRow(const DiffChange& c, u32 a, u32 b, u32 d) {
    return c.subject == kSubjectRow && (c.table == a || c.table == b || c.table == d);
}

// Whether the committed steps, ending at `now` (History::place), still hold
// unchanged every diff up to `place`, taken when the history had `steps` undo
// steps, the newest `serial`: no clear since, no undo past it, no fold of
// steps below it (a fold into the step it ends in only adds diffs after it).
bool holdsPlace(const History& history, const HistoryPlace& now, const HistoryPlace& place, u32 steps, u32 serial) {
    if (place.cleared != history.clearedSerial || place.diffs > now.diffs || place.marks > now.marks) return false;
    if (history.undoStack.count < steps) return false;
    return !steps || history.undoStack[steps - 1].serial == serial;
}

// Calls `note` with every diff the committed steps, ending at `now`, hold
// after `place`.
template <typename Note>
void diffsSince(const History& history, const HistoryPlace& now, const HistoryPlace& place, Note note) {
    u64 below = now.diffs;
    for (u32 i = history.undoStack.count; i-- > 0 && below > place.diffs;) {
        const Transaction& t = history.undoStack[i];
        below -= t.diffs.count;
        u64 from = place.diffs > below ? place.diffs - below : 0;
        for (u64 k = from; k < t.diffs.count; ++k) note(t.diffs[u32(k)]);
    }
}

// The entity slots the live song's history wrote since `image`'s place,
// repeats included, and the tables it wrote rows of (bit t for table t);
// false when the history may have moved under the place (an undo past it, a
// fold or a clear) or the image is not the live song taken back there.
bool slotsSincePlace(const AgentSong& song, const AnswerImage& image, Array<u32>* out, u64* tables) {
    const History* history = song.editor ? &song.editor->history : nullptr;
    if (!history || !image.placeKnown) return false;
    const HistoryPlace now = history->place();
    if (!holdsPlace(*history, now, image.place, image.placeSteps, image.placeSerial)) return false;
    *tables = 0;
    auto note = [out, tables](const Diff& d) {
        if (d.kind == kDiffEntity) out->push(d.handle.index);
        if (d.kind == kDiffRow) *tables |= u64(1) << (d.table & 63);
    };
    if (history->depth > 0)
        for (const Diff& d : history->open.diffs) note(d);
    diffsSince(*history, now, image.place, note);
    return true;
}

// The differences from `before` to `after` into `diff`. With `slots` (the
// only entity slots where the two can differ), the entities compared are
// those alone, and the rows those of `tables`: then true.
bool diffStates(const Document& before, const Document& after, Allocator* alloc, const Array<u32>* slots,
                u64 tables, SongDiff* diff) {
    if (slots && diffDocumentsAt(before, after, slots->items, slots->count, alloc, diff, tables)) return true;
    diffChangedEntities(before, after, alloc, diff);
    return false;
}

// The change counts of an entry from the changes of its comparison; with
// `rowsOnly`, of its row changes alone.
void countChanges(AnswerEntry& e, const SongDiff& diff, bool rowsOnly = false) {
    e.tracksAdded = e.tracksRemoved = e.notesAdded = e.notesChanged = e.notesRemoved = 0;
    e.otherChanges = e.tempoChanges = 0;
    e.firstBar = e.lastBar = -1;
    for (const DiffChange& c : diff.changes) {
        if (c.subject == kSubjectRow) {
            if (tableRow(c, 2, 3, 4)) continue;
            if (c.table == 5) ++e.tempoChanges;
            else if (c.table == 1 && c.what == kChangeAdded) ++e.tracksAdded;
            else if (c.table == 1 && c.what == kChangeRemoved) ++e.tracksRemoved;
            else ++e.otherChanges;
            continue;
        }
        if (rowsOnly || c.restored) continue;  // restored: stored again by a clip split or join
        if (c.subject == kSubjectNote) {
            if (c.what == kChangeAdded) ++e.notesAdded;
            else if (c.what == kChangeRemoved) ++e.notesRemoved;
            else ++e.notesChanged;
        } else {
            ++e.otherChanges;
        }
        if (c.subject == kSubjectNote || c.subject == kSubjectChord) {
            i32 bar = i32(c.bar);
            if (e.firstBar < 0 || bar < e.firstBar) e.firstBar = bar;
            if (bar > e.lastBar) e.lastBar = bar;
        }
    }
}

// The change counts of the differences from `before` to `after`.
void fillDiff(AnswerEntry& e, const Document& before, const Document& after, Allocator* alloc) {
    SongDiff diff;
    diff.init(alloc);
    diffStates(before, after, alloc, nullptr, kEveryTable, &diff);
    countChanges(e, diff);
    diff.destroy();
}

// --- The joined entry's comparison, bar by bar ---------------------------------------------

// Rows whose writing moves entities between bars: the clip contents, their
// placements and the meter.
constexpr u64 kPlacingTables = u64(1) << kTableContents | u64(1) << kTableInstances | u64(1) << kTableMeter;

Handle keyOf(u32 value) { return makeHandle(value, 1); }

BarChanges& barChanges(JoinedBars& j, u32 bar) {
    u32 at;
    if (j.barAt.find(keyOf(bar), &at)) return j.bars.items[at];
    j.barAt.put(keyOf(bar), j.bars.count);
    BarChanges* made = j.bars.pushZeroed(1);
    made->bar = bar;
    return *made;
}

// Lists `slot` under `bar` (none for kNoBar or kAnyBar).
void listSlot(JoinedBars& j, u32 bar, u32 slot) {
    if (bar == kNoBar || bar == kAnyBar) return;
    BarChanges& b = barChanges(j, bar);
    if (!b.list) {
        Array<u32>* made = j.lists.pushZeroed(1);
        made->init(j.lists.alloc);
        b.list = j.lists.count;
    }
    j.lists.items[b.list - 1].push(slot);
}

// Adds one entity change to its bar, counted as countChanges counts it.
void addToBar(JoinedBars& j, const DiffChange& c) {
    if (c.subject == kSubjectRow || c.restored) return;
    BarChanges& b = barChanges(j, c.bar);
    if (c.subject == kSubjectNote) {
        if (c.what == kChangeAdded) ++b.notesAdded;
        else if (c.what == kChangeRemoved) ++b.notesRemoved;
        else ++b.notesChanged;
    } else {
        ++b.others;
    }
    if (c.subject == kSubjectNote || c.subject == kSubjectChord) ++b.placed;
}

// The entry's counts: the rows' (already in `e`) and every bar's.
void addBars(const JoinedBars& j, AnswerEntry& e) {
    for (const BarChanges& b : j.bars) {
        e.notesAdded += b.notesAdded;
        e.notesChanged += b.notesChanged;
        e.notesRemoved += b.notesRemoved;
        e.otherChanges += b.others;
        if (!b.placed) continue;
        i32 bar = i32(b.bar);
        if (e.firstBar < 0 || bar < e.firstBar) e.firstBar = bar;
        if (bar > e.lastBar) e.lastBar = bar;
    }
}

void dropSlot(JoinedBars& j, u32 at) {
    j.slotAt.remove(keyOf(j.slots.items[at].slot));
    u32 last = j.slots.count - 1;
    if (at != last) {
        j.slots.items[at] = j.slots.items[last];
        j.slotAt.put(keyOf(j.slots.items[at].slot), at);
    }
    --j.slots.count;
}

// Notes the history's place, `now`, as the one the comparison is up to date
// with.
void markDone(JoinedBars& j, const History& history, const HistoryPlace& now) {
    j.done = now;
    j.doneSteps = history.undoStack.count;
    j.doneSerial = history.undoStack.count ? history.undoStack[history.undoStack.count - 1].serial : 0;
    j.doneLast = history.lastSerial;
}

// Whether the history only added steps since the comparison was last up to
// date: none undone or folded (each commit adds one step with the next
// serial), so the song moved by exactly the steps above that place.
bool onlyAdded(const JoinedBars& j, const History& history, const HistoryPlace& now) {
    if (!holdsPlace(history, now, j.done, j.doneSteps, j.doneSerial)) return false;
    return history.lastSerial - j.doneLast == history.undoStack.count - j.doneSteps;
}

// Starts the joined comparison of entry `entry` again from a whole one:
// `slots` (repeats allowed) are those written since the image's place,
// `diff` the comparison made at them. Keeps nothing when the bars can't be
// kept apart.
void keepJoined(AgentSong& song, const AnswerImage& image, const AnswerEntry& entry, const Document& before,
                const Array<u32>& slots, u64 tables, const SongDiff& diff) {
    JoinedBars& j = imagesOf(song)->joined;
    j.reset();
    const History& history = song.editor->history;
    if ((tables & kPlacingTables) || (history.depth > 0 && history.open.diffs.count)) return;
    Allocator* alloc = songAlloc(song);
    j.places = createBarPlaces(alloc);
    if (!j.places) return;
    for (u32 slot : slots) {
        u32 at;
        if (j.slotAt.find(keyOf(slot), &at)) continue;
        j.slotAt.put(keyOf(slot), j.slots.count);
        j.slots.push(JoinedSlot{slot, kNoBar, kNoBar, 0, 0});
    }
    Array<u32> unique, beforeBars, afterBars;
    unique.init(alloc);
    beforeBars.init(alloc);
    afterBars.init(alloc);
    for (const JoinedSlot& s : j.slots) unique.push(s.slot);
    beforeBars.pushZeroed(unique.count);
    afterBars.pushZeroed(unique.count);
    entityBars(before, j.places, unique.items, unique.count, beforeBars.items);
    entityBars(*song.document, j.places, unique.items, unique.count, afterBars.items);
    bool apart = true;
    for (u32 i = 0; i < unique.count && apart; ++i) {
        apart = beforeBars.items[i] != kAnyBar && afterBars.items[i] != kAnyBar;
        j.slots.items[i].beforeBar = beforeBars.items[i];
        j.slots.items[i].afterBar = afterBars.items[i];
    }
    unique.release();
    beforeBars.release();
    afterBars.release();
    if (!apart) {
        j.reset();
        return;
    }
    for (u32 i = j.slots.count; i-- > 0;)
        if (j.slots.items[i].beforeBar == kNoBar && j.slots.items[i].afterBar == kNoBar) dropSlot(j, i);
    for (const JoinedSlot& s : j.slots) {
        listSlot(j, s.beforeBar, s.slot);
        if (s.afterBar != s.beforeBar) listSlot(j, s.afterBar, s.slot);
    }
    for (const DiffChange& c : diff.changes) addToBar(j, c);
    j.entry = entry.id;
    j.image = image.serial;
    j.before = entry.before;
    markDone(j, history, history.place());
    j.tables = tables;
}

// The entity slots the history wrote since the comparison was last brought
// up to date, each once (`written`); those new to the comparison are listed
// in it and also go to `fresh` (their indices in j.slots). `tables` gains the
// tables whose rows were written.
void gatherWritten(JoinedBars& j, const History& history, const HistoryPlace& now, u32 stamp, u64& tables,
                   Array<u32>& written, Array<u32>& fresh) {
    diffsSince(history, now, j.done, [&](const Diff& d) {
        if (d.kind == kDiffRow) tables |= u64(1) << (d.table & 63);
        if (d.kind != kDiffEntity) return;
        const u32 slot = d.handle.index;
        u32 at;
        if (!j.slotAt.find(keyOf(slot), &at)) {
            at = j.slots.count;
            j.slotAt.put(keyOf(slot), at);
            j.slots.push(JoinedSlot{slot, kNoBar, kNoBar, 0, 0});
            fresh.push(at);
        }
        if (j.slots.items[at].stamp == stamp) return;
        j.slots.items[at].stamp = stamp;
        written.push(slot);
    });
}

// Slots new to the comparison get where the before state holds them (and so
// did the song until now). False when one of them can't be placed in a bar.
bool placeFresh(JoinedBars& j, const Document& before, const Array<u32>& fresh, Allocator* alloc) {
    Array<u32> slots, bars;
    slots.init(alloc);
    bars.init(alloc);
    for (u32 at : fresh) slots.push(j.slots.items[at].slot);
    bars.pushZeroed(slots.count);
    entityBars(before, j.places, slots.items, slots.count, bars.items);
    bool apart = true;
    for (u32 i = 0; i < fresh.count; ++i) {
        JoinedSlot& s = j.slots.items[fresh.items[i]];
        s.beforeBar = s.afterBar = bars.items[i];
        if (s.beforeBar == kAnyBar) apart = false;
        listSlot(j, s.beforeBar, s.slot);
    }
    slots.release();
    bars.release();
    return apart;
}

// The bars to compare again (`again`, sorted, each once): where each written
// slot's entity was and is. False when one of them can't be placed in a bar.
bool placeWritten(JoinedBars& j, const Document& live, const Array<u32>& written, Array<u32>& again,
                  Allocator* alloc) {
    Array<u32> bars;
    bars.init(alloc);
    bars.pushZeroed(written.count);
    entityBars(live, j.places, written.items, written.count, bars.items);
    bool apart = true;
    for (u32 i = 0; i < written.count && apart; ++i) {
        u32 at = 0;
        j.slotAt.find(keyOf(written.items[i]), &at);
        JoinedSlot& s = j.slots.items[at];
        if (bars.items[i] == kAnyBar) apart = false;
        if (s.afterBar != kNoBar) again.push(s.afterBar);
        if (bars.items[i] != kNoBar) again.push(bars.items[i]);
        if (bars.items[i] != s.afterBar && bars.items[i] != s.beforeBar) listSlot(j, bars.items[i], s.slot);
        s.afterBar = bars.items[i];
    }
    bars.release();
    std::sort(again.begin(), again.end());
    again.count = u32(std::unique(again.begin(), again.end()) - again.begin());
    return apart;
}

// Slots whose entity is gone from both can't differ any more and leave: only
// a slot written now can have become one.
void dropGoneSlots(JoinedBars& j, const Array<u32>& written) {
    for (u32 i = 0; i < written.count; ++i) {
        u32 at;
        if (!j.slotAt.find(keyOf(written.items[i]), &at)) continue;
        if (j.slots.items[at].beforeBar == kNoBar && j.slots.items[at].afterBar == kNoBar) dropSlot(j, at);
    }
}

// Every slot of the bars `again`, in the before state or the song, each once;
// the bars' lists let go of those that left them.
void slotsOfBars(JoinedBars& j, const Array<u32>& again, u32 stamp, Array<u32>& compared) {
    for (u32 bar : again) {
        u32 b;
        if (!j.barAt.find(keyOf(bar), &b) || !j.bars.items[b].list) continue;
        Array<u32>& list = j.lists.items[j.bars.items[b].list - 1];
        u32 kept = 0;
        for (u32 slot : list) {
            u32 at;
            if (!j.slotAt.find(keyOf(slot), &at)) continue;
            JoinedSlot& s = j.slots.items[at];
            if (s.beforeBar != bar && s.afterBar != bar) continue;
            list.items[kept++] = slot;
            if (s.gathered == stamp) continue;
            s.gathered = stamp;
            compared.push(slot);
        }
        list.count = kept;
    }
}

// The bars compared again take their new counts from `diff`, and e's counts
// are those of every bar.
void recountBars(JoinedBars& j, const Array<u32>& again, const SongDiff& diff, AnswerEntry& e) {
    for (u32 bar : again) {
        u32 at;
        if (!j.barAt.find(keyOf(bar), &at)) continue;
        BarChanges& b = j.bars.items[at];
        b.notesAdded = b.notesChanged = b.notesRemoved = b.others = b.placed = 0;
    }
    countChanges(e, diff, true);
    for (const DiffChange& c : diff.changes) addToBar(j, c);
    addBars(j, e);
}

// Whether the joined comparison still stands on the history: the image's
// place is still in it and since it only entities were added to the song.
bool joinedHolds(const JoinedBars& j, const AnswerImage& image, const History& history, const HistoryPlace& now) {
    return image.placeKnown && holdsPlace(history, now, image.place, image.placeSteps, image.placeSerial) &&
           onlyAdded(j, history, now) && !(history.depth > 0 && history.open.diffs.count);
}

// Brings the joined comparison of `e` (before state `before`, kept by
// `image`) up to date with the song, comparing again only the bars of the
// slots written since it last was, and fills e's counts. False, keeping
// nothing, when it can't: the caller then compares as a whole.
bool updateJoined(AgentSong& song, const AnswerImage& image, const Document& before, AnswerEntry& e) {
    JoinedBars& j = imagesOf(song)->joined;
    const History* history = song.editor ? &song.editor->history : nullptr;
    if (!j.entry || j.entry != e.id || j.before != e.before || j.image != image.serial || !history) return false;
    const HistoryPlace now = history->place();
    if (!joinedHolds(j, image, *history, now)) {
        j.reset();
        return false;
    }
    Allocator* alloc = songAlloc(song);
    const Document& live = *song.document;
    const u32 stamp = ++j.stamp;
    Array<u32> written, fresh, again;
    written.init(alloc);
    fresh.init(alloc);
    again.init(alloc);
    u64 tables = j.tables;
    gatherWritten(j, *history, now, stamp, tables, written, fresh);
    bool apart = !(tables & kPlacingTables);
    if (apart && fresh.count) apart = placeFresh(j, before, fresh, alloc);
    if (apart && written.count) apart = placeWritten(j, live, written, again, alloc);
    fresh.release();
    if (!apart) {
        written.release();
        again.release();
        j.reset();
        return false;
    }
    dropGoneSlots(j, written);
    written.release();
    Array<u32> compared;
    compared.init(alloc);
    slotsOfBars(j, again, stamp, compared);
    SongDiff diff;
    diff.init(alloc);
    bool ok = diffBarsAt(before, live, j.places, compared.items, compared.count, again.items, again.count, alloc, &diff,
                         tables);
    compared.release();
    if (ok) {
        recountBars(j, again, diff, e);
        ++j.updates;
        j.tables = tables;
        markDone(j, *history, now);
    } else {
        j.reset();
    }
    diff.destroy();
    again.release();
    return ok;
}

u32 personEdits(const Document& before, const Document& after, Allocator* alloc) {
    SongDiff diff;
    diff.init(alloc);
    diffChangedEntities(before, after, alloc, &diff);
    u32 n = 0;
    for (const DiffChange& c : diff.changes)
        if (!tableRow(c, 2, 3, 4)) ++n;
    diff.destroy();
    return n;
}

u32 newestStep(const AgentSong& song) {
    if (!song.editor || !song.editor->history.undoStack.count) return 0;
    const History& h = song.editor->history;
    return h.undoStack[h.undoStack.count - 1].serial;
}

// The ledger's undo steps as a sorted list: `held` says whether an entry has
// the step, `setStep` gives entry `e` its step and keeps the list in step.
bool heldStep(const AgentSong& song, u32 step) {
    const u32* begin = song.ledgerSteps.items;
    const u32* end = begin + song.ledgerSteps.count;
    const u32* at = std::lower_bound(begin, end, step);
    return at != end && *at == step;
}

void setStep(AgentSong& song, AnswerEntry& e, u32 step) {
    Array<u32>& steps = song.ledgerSteps;
    if (e.undoStep) {
        u32* at = std::lower_bound(steps.items, steps.items + steps.count, e.undoStep);
        if (at != steps.items + steps.count && *at == e.undoStep) steps.removeAt(u32(at - steps.items));
    }
    e.undoStep = step;
    if (!step) return;
    // Steps only grow, so the new one mostly goes at the end.
    u32 at = steps.count;
    while (at > 0 && steps[at - 1] > step) --at;
    steps.insert(at, step);
}

AnswerEntry* addEntry(AgentSong& song, u8 kind, const char* threadId, u32 turn, const char* title, u64 beforeHash) {
    u64 after = answerKeepNow(song);
    AnswerEntry e{};
    e.id = song.nextEntry++;
    e.turn = turn;
    copyCut(e.thread, sizeof e.thread, threadId);
    e.kind = kind;
    e.asked = kind != kAnswerRevert;
    e.sent = kind != kAnswerRevert && kind != kAnswerGoBack && kind != kAnswerTakeBack;
    e.at = nowSeconds(song);
    e.songTurn = song.turn;
    copyCut(e.title, sizeof e.title, title);
    e.before = beforeHash;
    e.after = after;
    e.beforeVersion = versionOf(song, beforeHash);
    e.afterVersion = versionOf(song, after);
    e.firstBar = e.lastBar = -1;
    u32 step = newestStep(song);
    if (step && heldStep(song, step)) step = 0;
    Allocator* alloc = songAlloc(song);
    const Document* before = answerImage(song, e.before, e.beforeVersion);
    if (before) fillDiff(e, *before, *song.document, alloc);
    if (song.ledger.count && before) {
        const AnswerEntry last = song.ledger[song.ledger.count - 1];
        if (last.after != beforeHash) {
            // Images may be dropped while others are read: take the later one
            // again after reading the earlier.
            const Document* lastAfter = answerImage(song, last.after, last.afterVersion);
            before = answerImage(song, e.before, e.beforeVersion);
            if (lastAfter && before && findImage(song, last.after)) e.edits = personEdits(*lastAfter, *before, alloc);
        }
    }
    AnswerEntry* made = song.ledger.push(e);
    setStep(song, *made, step);
    return made;
}

// The session's comparison view follows the newest entry: the song against
// its state before that change.
void marks(AgentSong& song, const AnswerEntry& entry) {
    if (!song.session) return;
    const Document* before = answerImage(song, entry.before, entry.beforeVersion);
    if (!before) return;
    // A call that joined the entry: its before state is already the copy shown.
    if (remarkAnswer(song.session, entry.id, entry.kind, entry.title, song.document->revision)) return;
    // The kept image is shown as it is, not copied again: it never changes,
    // and one the ledger drops meanwhile lives on until the comparison ends.
    AnswerImage* image = imageHolding(song, before);
    if (!image) {
        markAnswer(song.session, *before, entry.id, entry.kind, entry.title, song.document->revision, nullptr);
        return;
    }
    VersionLoan loan{image, releaseLoan};
    ++image->loans;
    if (!markAnswer(song.session, *before, entry.id, entry.kind, entry.title, song.document->revision, nullptr, &loan))
        --image->loans;
}

void recorded(AgentSong& song, u32 id) {
    storeAnswers(song);
    agentTouched(song);
    if (AnswerEntry* e = answerEntry(song, id)) marks(song, *e);
}

bool sameRecord(const SongDiff& a, i32 ia, bool aAfter, const SongDiff& b, i32 ib, bool bAfter) {
    if (ia < 0 || ib < 0) return ia < 0 && ib < 0;
    const EntityRecord& x = aAfter ? a.afterRecords[u32(ia)] : a.beforeRecords[u32(ia)];
    const EntityRecord& y = bAfter ? b.afterRecords[u32(ib)] : b.beforeRecords[u32(ib)];
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Whether the entry's own changes (before -> after) are still in the song, each
// exactly; with `apply`, takes exactly those back as one step.
bool takeBackMatching(AgentSong& song, const Document& before, const Document& after, const u8* mask,
                      const char* label, bool apply) {
    Allocator* alloc = songAlloc(song);
    SongDiff p, q, r;
    p.init(alloc);
    q.init(alloc);
    r.init(alloc);
    diffDocuments(before, after, alloc, &p);
    diffDocuments(before, *song.document, alloc, &q);
    diffDocuments(after, *song.document, alloc, &r);
    Array<u8> used;
    used.init(alloc);
    if (q.changes.count) used.pushZeroed(q.changes.count);
    bool all = p.changes.count > 0;
    u32 matched = 0;
    for (u32 i = 0; i < p.changes.count && all; ++i) {
        if (mask && !mask[i]) continue;
        const DiffChange& c = p.changes[i];
        bool hit = false;
        if (c.subject == kSubjectRow) {
            bool again = false;
            for (const DiffChange& d : r.changes)
                if (d.subject == kSubjectRow && d.table == c.table && d.key == c.key) again = true;
            for (u32 k = 0; k < q.changes.count && !again && !hit; ++k) {
                const DiffChange& d = q.changes[k];
                if (d.subject == kSubjectRow && d.table == c.table && d.key == c.key && d.what == c.what) {
                    used[k] = 1;
                    hit = true;
                }
            }
        } else {
            for (u32 k = 0; k < q.changes.count && !hit; ++k) {
                const DiffChange& d = q.changes[k];
                if (used[k] || d.subject != c.subject || d.what != c.what) continue;
                if (!sameRecord(p, c.beforeRecord, false, q, d.beforeRecord, false)) continue;
                if (!sameRecord(p, c.afterRecord, true, q, d.afterRecord, true)) continue;
                used[k] = 1;
                hit = true;
            }
        }
        if (hit) ++matched;
        else all = false;
    }
    bool ok = all && matched > 0;
    if (ok && apply) ok = takeBack(song.document, &song.editor->history, before, q, used.items, alloc, label);
    used.release();
    p.destroy();
    q.destroy();
    r.destroy();
    return ok;
}

bool writeWhole(AgentSong& song, const Document& before, const char* label) {
    Allocator* alloc = songAlloc(song);
    SongDiff diff;
    diff.init(alloc);
    diffDocuments(before, *song.document, alloc, &diff);
    bool ok = diff.changes.count > 0;
    if (ok) {
        Array<u8> picked;
        picked.init(alloc);
        std::memset(picked.pushZeroed(diff.changes.count), 1, diff.changes.count);
        ok = takeBack(song.document, &song.editor->history, before, diff, picked.items, alloc, label);
        picked.release();
    }
    diff.destroy();
    return ok;
}

// The proposal this call put into the song becomes a part of change `id`:
// its own before and after states. Only the newest proposals not yet linked
// are looked at; when several went in from the same state (one call that
// accepted more than one), none is linked, since their parts are not known
// apart.
void linkPart(AgentSong& song, u32 id, u64 before, u64 after) {
    if (!before || !after) return;
    Proposal* found = nullptr;
    u32 matches = 0;
    for (u32 i = song.proposals.count; i-- > 0;) {
        Proposal* p = song.proposals[i];
        if (p->change) break;
        if (p->state == kProposalAccepted && p->takenBefore == before) {
            found = p;
            ++matches;
        }
    }
    if (matches != 1) return;
    found->change = id;
    found->takenAfter = after;
}

// Reverts the states `before` -> `after` of change `entry`: the whole song
// back to `before` with `toBefore` (or while the song is still exactly
// `after`), else only the differences between them. Marks the entry reverted
// when `whole` says the states are the entry's own. The new entry's id or 0.
u32 revertStates(AgentSong& song, const AnswerEntry& entry, u64 beforeHash, i64 beforeVersion, u64 afterHash,
                 i64 afterVersion, bool toBefore, bool whole, const char* title, const char* threadId) {
    Allocator* alloc = songAlloc(song);
    const Document* image = answerImage(song, beforeHash, beforeVersion);
    if (!image) return 0;
    Document before{}, after{};
    before.init(alloc);
    after.init(alloc);
    bool all = toBefore || agentLiveHash(song) == afterHash;
    bool ok = cloneDocument(*image, &before);
    if (ok && !all) {
        image = answerImage(song, afterHash, afterVersion);
        ok = image && cloneDocument(*image, &after);
    }
    u32 newId = 0;
    if (ok) {
        char label[128];
        std::snprintf(label, sizeof label, "Assistant: %s", title);
        u64 state = answerKeepNow(song);
        agentCheckpoint(song, false, title);
        ok = all ? writeWhole(song, before, label) : takeBackMatching(song, before, after, nullptr, label, true);
        if (ok) {
            agentCheckpoint(song, true, title);
            AnswerEntry* e = addEntry(song, kAnswerRevert, threadId ? threadId : "", 0, title, state);
            e->of = entry.id;
            newId = e->id;
            i64 at = nowSeconds(song);
            // Only the reverted entry and (going back before it) later ones
            // are marked: the walk starts at it, in id order.
            AnswerEntry* end = song.ledger.items + song.ledger.count;
            u32 from = u32(std::lower_bound(song.ledger.items, end, entry.id,
                                            [](const AnswerEntry& a, u32 wanted) { return a.id < wanted; }) -
                           song.ledger.items);
            for (u32 i = from; i < song.ledger.count; ++i) {
                AnswerEntry& other = song.ledger[i];
                if (other.reverted || other.id == newId) continue;
                bool later = toBefore && other.id > entry.id &&
                             (other.kind == kAnswerChange || other.kind == kAnswerAccept);
                if ((whole && other.id == entry.id) || later) {
                    song.ledgerChanged.push(other.id);
                    other.reverted = 1;
                    other.revertedBy = newId;
                    other.revertedAt = at;
                }
            }
            agentReportOutcome(song, entry.songTurn, kOutcomeReverted, -1, -1, 0, nullptr);
            storeAnswers(song);
            agentTouched(song);
            agentRetakeAfter(song);
            if (AnswerEntry* made = answerEntry(song, newId)) marks(song, *made);
        }
    }
    before.destroy();
    after.destroy();
    return newId;
}

}  // namespace

// --- Images ------------------------------------------------------------------------------------

AnswerEntry* answerEntry(AgentSong& song, u32 id) {
    // In id order: halved.
    AnswerEntry* end = song.ledger.items + song.ledger.count;
    AnswerEntry* e = std::lower_bound(song.ledger.items, end, id,
                                      [](const AnswerEntry& a, u32 wanted) { return a.id < wanted; });
    return e != end && e->id == id ? e : nullptr;
}

u64 answerKeepNow(AgentSong& song) {
    u64 hash = agentLiveHash(song);
    keepPlace(song, hash, versionOf(song, hash));
    return hash;
}

void answerAdoptClone(AgentSong& song, Proposal& p) { keepSpareClone(answerSpare(song), &p, *song.document); }

SpareClone* answerSpare(AgentSong& song) { return &imagesOf(song)->spare; }

const Document* answerImage(AgentSong& song, u64 hash, i64 version) {
    if (!hash) return nullptr;
    if (AnswerImage* image = findImage(song, hash)) {
        if (copyPlaced(song, image)) return &image->doc;
        unlistImage(song, image);
    }
    if (hash == agentLiveHash(song)) {
        AnswerImage* image = keepImage(song, *song.document, hash, version);
        return image && copyPlaced(song, image) ? &image->doc : nullptr;
    }
    if (!version || !song.read) return nullptr;
    u64 size = 0;
    void* bytes = song.read(song.context, song, version, &size);
    if (!bytes) return nullptr;
    Allocator* alloc = songAlloc(song);
    Document stored{};
    stored.init(alloc);
    ProjectExtras extras{};
    extras.init(alloc);
    u8 opened = openProject(bytes, size, &stored, &extras);
    freeBytes(alloc, bytes, size);
    extras.destroy();
    AnswerImage* image = opened == kOpenLoaded ? keepImage(song, stored, hash, version) : nullptr;
    stored.destroy();
    return image && copyPlaced(song, image) ? &image->doc : nullptr;
}

void answersForget(AgentSong& song) {
    if (!song.images) return;
    dropSpareClone(&song.images->spare);
    for (AnswerImage* image : song.images->list) dropImage(song, image);
    song.images->list.release();
    song.images->joined.destroy();
    song.images->stored.index.release();
    song.images->stored.written.release();
    song.images->stored.owned.release();
    freeBytes(songAlloc(song), song.images, sizeof(AnswerImages));
    song.images = nullptr;
}

// --- Turns -------------------------------------------------------------------------------------

void answerTurnBegan(AgentSong& song) {
    song.inTurn = 1;
    song.beforeHash = 0;
    song.turnTitle[0] = 0;
}

void answerBeforeChange(AgentSong& song) {
    if (song.inTurn && !song.beforeHash) song.beforeHash = answerKeepNow(song);
}

void answerNoteTitle(AgentSong& song, const char* part) {
    if (song.inTurn) joinTitle(song.turnTitle, part);
}

u32 answerAppCall(AgentSong& song, const char* threadId, u32 turn, u32 proposalId, bool joinTurn) {
    if (agentAsksFirst(song)) return 0;
    Proposal* p = proposalId ? song.proposal(proposalId) : nullptr;
    if (p && p->state == kProposalLive) {
        if (!song.beforeHash) song.beforeHash = answerKeepNow(song);
        joinTitle(song.turnTitle, p->title);
        if (!agentAcceptAs(song, proposalId, -1, -1, kAcceptApplied)) return 0;
    }
    if (!song.beforeHash || agentLiveHash(song) == song.beforeHash) return 0;
    const char* thread = threadId ? threadId : "";
    AnswerEntry* last = song.ledger.count ? &song.ledger[song.ledger.count - 1] : nullptr;
    u32 id = 0;
    if (joinTurn && last && last->kind == kAnswerChange && last->turn == turn && std::strcmp(last->thread, thread) == 0 &&
        last->after == song.beforeHash && !last->reverted) {
        song.ledgerChanged.push(last->id);
        last->after = answerKeepNow(song);
        last->afterVersion = versionOf(song, last->after);
        if (u32 step = newestStep(song)) setStep(song, *last, step);
        joinTitle(last->title, song.turnTitle);
        id = last->id;
        AnswerEntry counts = *last;
        if (const Document* before = answerImage(song, counts.before, counts.beforeVersion)) {
            // The history says which entities moved since the before state:
            // the counts then cost the change, not the song; kept bar by bar,
            // they cost what this call wrote.
            const AnswerImage* image = imageHolding(song, before);
            if (!image || !updateJoined(song, *image, *before, counts)) {
                Allocator* alloc = songAlloc(song);
                Array<u32> slots;
                slots.init(alloc);
                u64 tables = kEveryTable;
                bool listed = image && slotsSincePlace(song, *image, &slots, &tables);
                SongDiff diff;
                diff.init(alloc);
                bool atSlots = diffStates(*before, *song.document, alloc, listed ? &slots : nullptr, tables, &diff);
                countChanges(counts, diff);
                if (atSlots) keepJoined(song, *image, counts, *before, slots, tables, diff);
                else imagesOf(song)->joined.reset();
                diff.destroy();
                slots.release();
            }
            // answerImage never moves the ledger, so `last` is still the entry.
            *answerEntry(song, id) = counts;
        }
    } else {
        AnswerEntry* e = addEntry(song, kAnswerChange, thread, turn, song.turnTitle, song.beforeHash);
        e->origin = 1;
        id = e->id;
    }
    if (const AnswerEntry* made = answerEntry(song, id)) linkPart(song, id, song.beforeHash, made->after);
    song.beforeHash = 0;
    song.turnTitle[0] = 0;
    recorded(song, id);
    return id;
}

u32 answerBarUpdates(AgentSong& song) { return imagesOf(song)->joined.updates; }

u32 answerAccepted(AgentSong& song, u32 proposalId, u64 beforeHash) {
    Proposal* p = song.proposal(proposalId);
    if (!p || agentLiveHash(song) == beforeHash) return 0;
    char thread[kThreadIdBytes] = {};
    u32 turn = 0;
    if (song.extras) {
        Array<char> ids;
        ids.init(defaultAllocator());
        u32 count = threadIds(song.extras, ids, nullptr, 0);
        const char* id = ids.items;
        bool found = false;
        for (u32 i = 0; i < count && !found; ++i, id += std::strlen(id) + 1) {
            AgentThread t;
            t.init(nullptr, nullptr, nullptr, 0);
            if (loadThread(song.extras, id, &t))
                for (const ThreadProposal& r : t.proposals)
                    if (r.id == proposalId && std::strcmp(r.title, p->title) == 0) {
                        found = true;
                        std::memcpy(thread, t.id, sizeof thread);
                        turn = r.turn;
                    }
            t.destroy();
        }
        ids.release();
    }
    u8 origin = p->origin;
    AnswerEntry* e = addEntry(song, kAnswerAccept, thread, turn, p->title, beforeHash);
    e->origin = origin;
    u32 id = e->id;
    recorded(song, id);
    return id;
}

u32 answerTurnEnded(AgentSong& song, const char* threadId, u32 turn, bool soFar) {
    if (!song.inTurn) return 0;
    u32 set = 0, versionCount = 0, shown = 0;
    char labels[3][kAnswerLabelBytes] = {};
    bool taken = false;
    u8 origin = 0;
    if (!agentAsksFirst(song)) {
        Proposal* p = nullptr;
        u32 from = agentLiveFrom(song);
        for (u32 i = from; i < song.proposals.count; ++i)
            if (Proposal* q = song.proposals[i]; q->state == kProposalLive && q->turn == song.turn) p = q;
        if (p && p->set)
            for (u32 i = from; i < song.proposals.count; ++i)
                if (Proposal* q = song.proposals[i];
                    q->set == p->set && q->versionIndex == 0 && q->state == kProposalLive)
                    p = q;
        if (p) {
            Proposal* versions[3];
            u32 n = agentAlternatives(song, p, versions, 3);
            if (n >= 2) {
                set = p->set;
                versionCount = n;
                for (u32 i = 0; i < n; ++i) {
                    std::memcpy(labels[i], versions[i]->label, kAnswerLabelBytes);
                    if (versions[i] == p) shown = i;
                }
            }
            joinTitle(song.turnTitle, p->title);
            if (!song.beforeHash) song.beforeHash = answerKeepNow(song);
            u32 length = song.editor ? song.editor->history.undoStack.count : 0;
            u32 revision = song.document->revision;
            origin = p->origin;
            taken = true;
            if (agentAcceptAs(song, p->id, -1, -1, kAcceptApplied)) agentFoldTurnUndo(song, length, revision);
        }
    }
    u32 id = 0;
    if (song.beforeHash && agentLiveHash(song) != song.beforeHash) {
        AnswerEntry* e = addEntry(song, kAnswerChange, threadId, turn, song.turnTitle, song.beforeHash);
        e->soFar = soFar ? 1 : 0;
        e->set = set;
        e->versionCount = u8(versionCount);
        e->shown = u8(shown);
        std::memcpy(e->versions, labels, sizeof labels);
        if (taken) e->origin = origin;
        id = e->id;
        recorded(song, id);
    }
    song.inTurn = 0;
    song.beforeHash = 0;
    song.turnTitle[0] = 0;
    return id;
}

// --- Reverting ---------------------------------------------------------------------------------

bool answerUndone(AgentSong& song, const AnswerEntry& entry) {
    return song.editor && song.editor->history.undone(entry.undoStep);
}

bool answerRevertible(AgentSong& song, u32 id) {
    AnswerEntry* e = answerEntry(song, id);
    if (!e || e->reverted || answerUndone(song, *e)) return false;
    if (agentLiveHash(song) == e->after) return true;
    AnswerEntry entry = *e;
    Allocator* alloc = songAlloc(song);
    // Copies: reading the second image may drop the first.
    const Document* before = answerImage(song, entry.before, entry.beforeVersion);
    if (!before) return false;
    Document beforeCopy{};
    beforeCopy.init(alloc);
    bool ok = cloneDocument(*before, &beforeCopy);
    const Document* after = ok ? answerImage(song, entry.after, entry.afterVersion) : nullptr;
    ok = after && takeBackMatching(song, beforeCopy, *after, nullptr, nullptr, false);
    beforeCopy.destroy();
    return ok;
}

u32 answerRevert(AgentSong& song, u32 id, bool toBefore, const char* threadId) {
    AnswerEntry* found = answerEntry(song, id);
    if (!found || !song.editor) return 0;
    AnswerEntry entry = *found;
    return revertStates(song, entry, entry.before, entry.beforeVersion, entry.after, entry.afterVersion, toBefore, true,
                        entry.title, threadId);
}

u32 answerRevertPart(AgentSong& song, const Proposal& p, const char* threadId) {
    AnswerEntry* found = p.change ? answerEntry(song, p.change) : nullptr;
    if (!found || !song.editor || !p.takenBefore || !p.takenAfter || found->reverted) return 0;
    AnswerEntry entry = *found;
    // The proposal's part is the whole change when it went in alone.
    bool whole = p.takenBefore == entry.before && p.takenAfter == entry.after;
    return revertStates(song, entry, p.takenBefore, versionOf(song, p.takenBefore), p.takenAfter,
                        versionOf(song, p.takenAfter), false, whole, p.title, threadId);
}

const char* answerReasonName(u8 reason) { return reason < 6 ? kReasonNames[reason] : ""; }

// --- With the song file ------------------------------------------------------------------------

void answersIntoThread(AgentSong& song, AgentThread& thread) {
    thread.entries.clear();
    for (const AnswerEntry& e : song.ledger)
        if (std::strcmp(e.thread, thread.id) == 0) thread.entries.push(e);
}

void answersIntoThread(AgentSong& song, AgentThread& thread, LedgerCursor& cursor) {
    bool whole = !cursor.valid || cursor.reads != song.ledgerReads || cursor.count > song.ledger.count ||
                 cursor.changed > song.ledgerChanged.count || cursor.entries != thread.entries.count;
    if (whole) {
        answersIntoThread(song, thread);
    } else {
        // The thread's entries are in id order, as the ledger's.
        AnswerEntry* own = thread.entries.items;
        AnswerEntry* ownEnd = own + thread.entries.count;
        for (u32 i = cursor.changed; i < song.ledgerChanged.count; ++i) {
            const AnswerEntry* e = answerEntry(song, song.ledgerChanged[i]);
            if (!e || std::strcmp(e->thread, thread.id) != 0) continue;
            AnswerEntry* at = std::lower_bound(own, ownEnd, e->id,
                                               [](const AnswerEntry& a, u32 wanted) { return a.id < wanted; });
            if (at != ownEnd && at->id == e->id) *at = *e;
        }
        for (u32 i = cursor.count; i < song.ledger.count; ++i)
            if (std::strcmp(song.ledger[i].thread, thread.id) == 0) thread.entries.push(song.ledger[i]);
    }
    cursor.count = song.ledger.count;
    cursor.changed = song.ledgerChanged.count;
    cursor.reads = song.ledgerReads;
    cursor.entries = thread.entries.count;
    cursor.valid = 1;
}

namespace {

// Every thread the index lists that holds entries (the caller's own apart),
// loaded and stored again with its entries; the stamps of the documents
// stored go into `written` (may be null).
void storeAnswersWhole(AgentSong& song, Array<StoredLedger::Written>* written) {
    // The ledger's places ordered by thread, then place: each thread finds its
    // entries by halving instead of walking the whole ledger.
    Array<u32> byThread;
    byThread.init(defaultAllocator());
    for (u32 i = 0; i < song.ledger.count; ++i) byThread.push(i);
    const AnswerEntry* ledger = song.ledger.items;
    auto before = [ledger](u32 a, u32 b) {
        int c = std::strcmp(ledger[a].thread, ledger[b].thread);
        return c != 0 ? c < 0 : a < b;
    };
    std::sort(byThread.items, byThread.items + byThread.count, before);
    auto firstOf = [&](const char* id) {
        return std::lower_bound(byThread.items, byThread.items + byThread.count, id,
                                [ledger](u32 a, const char* key) { return std::strcmp(ledger[a].thread, key) < 0; });
    };
    ThreadBatch batch;
    batch.begin(song.extras);
    char current[kThreadIdBytes];
    std::memcpy(current, batch.current, sizeof current);
    for (u32 i = 0; i < batch.listed; ++i) {
        char id[kThreadIdBytes];
        std::memcpy(id, batch.rows[i].id, sizeof id);
        if (song.liveThread && std::strcmp(id, song.liveThread) == 0) continue;
        const u32* at = firstOf(id);
        if (at == byThread.items + byThread.count || std::strcmp(ledger[*at].thread, id) != 0) continue;
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        if (loadThread(song.extras, id, &t)) {
            // The thread's own entries, in ledger order (as answersIntoThread
            // gives them).
            t.entries.clear();
            for (const u32* e = firstOf(t.id);
                 e < byThread.items + byThread.count && std::strcmp(ledger[*e].thread, t.id) == 0; ++e)
                t.entries.push(ledger[*e]);
            batch.store(t, std::strcmp(id, current) == 0);
            if (written) {
                StoredLedger::Written w{};
                threadEntryName(w.name, t.id, ".json");
                if (const StashedEntry* e = song.extras->stashed(w.name)) {
                    w.stamp = e->stamp;
                    written->push(w);
                }
            }
        }
        t.destroy();
    }
    batch.finish();
    byThread.release();
}

// The ids the index lists, each with its NUL, in index order.
void indexIds(const ProjectExtras* extras, Array<char>& out) {
    out.clear();
    threadIds(extras, out, nullptr, 0);
}

bool ownedBy(const StoredLedger& s, const char* id) {
    for (const StoredLedger::Owned& o : s.owned)
        if (std::strncmp(o.id, id, sizeof o.id) == 0) return true;
    return false;
}

// Whether `name` is the document of a thread left to its caller or of `live`.
bool ownedEntry(const StoredLedger& s, const char* live, const char* name) {
    char own[256];
    if (live) {
        threadEntryName(own, live, ".json");
        if (std::strcmp(own, name) == 0) return true;
    }
    for (const StoredLedger::Owned& o : s.owned) {
        threadEntryName(own, o.id, ".json");
        if (std::strcmp(own, name) == 0) return true;
    }
    return false;
}

// Whether storeAnswers would leave the extras as they are (see StoredLedger).
bool storedStands(AgentSong& song, const StoredLedger& s) {
    if (!s.valid || s.extras != song.extras || s.reads != song.ledgerReads) return false;
    const char* live = song.liveThread;
    if (song.ledger.count < s.count || song.ledgerChanged.count < s.changed) return false;
    // The live thread's entries may change at will; every other one must be
    // as it was stored.
    auto ownThread = [&](const AnswerEntry& e) { return live && std::strcmp(e.thread, live) == 0; };
    for (u32 i = s.changed; i < song.ledgerChanged.count; ++i) {
        const AnswerEntry* e = answerEntry(song, song.ledgerChanged[i]);
        if (!e || !ownThread(*e)) return false;
    }
    for (u32 i = s.count; i < song.ledger.count; ++i)
        if (!ownThread(song.ledger[i])) return false;
    Array<char> ids;
    ids.init(defaultAllocator());
    indexIds(song.extras, ids);
    bool same = ids.count == s.index.count && (ids.count == 0 || std::memcmp(ids.items, s.index.items, ids.count) == 0);
    ids.release();
    if (!same) return false;
    // Looked at as they stand: a thread waiting to be written by its caller
    // is not asked to write itself. A thread left to its caller (the live one
    // now is) may be written by it at any time, with its entries.
    for (const StoredLedger::Written& w : s.written) {
        if (ownedEntry(s, live, w.name)) continue;
        const StashedEntry* e = song.extras->stashed(w.name);
        if (!e || e->stamp != w.stamp) return false;
    }
    return true;
}

}  // namespace

void answersStoreAfresh(AgentSong& song) {
    if (song.images) song.images->stored.valid = false;
}

void storeAnswers(AgentSong& song) {
    ++song.ledgerWrites;
    if (!song.extras) return;
    StoredLedger& s = imagesOf(song)->stored;
    if (storedStands(song, s)) {
        // Only the live thread gained entries: its caller stores it.
        s.count = song.ledger.count;
        s.changed = song.ledgerChanged.count;
        if (song.liveThread && !ownedBy(s, song.liveThread)) {
            StoredLedger::Owned o{};
            copyCut(o.id, sizeof o.id, song.liveThread);
            s.owned.push(o);
        }
        return;
    }
    s.valid = false;
    s.written.clear();
    storeAnswersWhole(song, &s.written);
    s.count = song.ledger.count;
    s.changed = song.ledgerChanged.count;
    s.reads = song.ledgerReads;
    indexIds(song.extras, s.index);
    s.owned.clear();
    if (song.liveThread) {
        StoredLedger::Owned o{};
        copyCut(o.id, sizeof o.id, song.liveThread);
        s.owned.push(o);
    }
    s.extras = song.extras;
    s.valid = true;
}

u32 restoreAnswers(AgentSong& song) {
    ++song.ledgerWrites;
    ++song.ledgerReads;
    song.ledgerChanged.clear();
    Array<char> ids;
    ids.init(defaultAllocator());
    u32 count = threadIds(song.extras, ids, nullptr, 0);
    u32 read = 0;
    const char* id = ids.items;
    for (u32 i = 0; i < count; ++i, id += std::strlen(id) + 1) {
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        if (loadThread(song.extras, id, &t))
            for (const AnswerEntry& e : t.entries) {
                song.ledger.push(e);
                if (e.id >= song.nextEntry) song.nextEntry = e.id + 1;
                ++read;
            }
        t.destroy();
    }
    ids.release();
    // A stable merge sort: entries of equal id keep the order read, and a
    // ledger read from a file never costs more than n log n.
    u32 n = song.ledger.count;
    if (n > 1) {
        Array<AnswerEntry> scratch;
        scratch.init(songAlloc(song));
        scratch.pushZeroed(n);
        AnswerEntry* from = song.ledger.items;
        AnswerEntry* to = scratch.items;
        for (u32 width = 1; width < n; width *= 2) {
            for (u32 lo = 0; lo < n; lo += 2 * width) {
                u32 mid = lo + width < n ? lo + width : n;
                u32 hi = lo + 2 * width < n ? lo + 2 * width : n;
                u32 a = lo, b = mid, k = lo;
                while (a < mid && b < hi) to[k++] = from[b].id < from[a].id ? from[b++] : from[a++];
                while (a < mid) to[k++] = from[a++];
                while (b < hi) to[k++] = from[b++];
            }
            AnswerEntry* t = from;
            from = to;
            to = t;
        }
        if (from != song.ledger.items) std::memcpy(static_cast<void*>(song.ledger.items), from, u64(n) * sizeof(AnswerEntry));
        scratch.release();
    }
    return read;
}

}  // namespace vx
