#include "core/model/EntityWriter.h"

#include <algorithm>
#include <cstring>

#include "core/model/EntityRules.h"

namespace vx {
namespace {

constexpr int kNoPitch = -1;
constexpr int kHighestPitch = 127;

bool has(const EntityRecord& r, u32 mask) { return (r.mask & mask) == mask; }

// One field of a stored component, read straight from its column so that a
// search touches only what it compares.
template <typename T>
T columnField(const EntityStore& store, u32 bit, u32 slot, u32 offset) {
    T value;
    std::memcpy(&value, store.columns[bit].peek(slot) + offset, sizeof value);
    return value;
}

i64 noteStart(const EntityStore& store, u32 slot) {
    return columnField<i64>(store, kBitNoteBase, slot, offsetof(NoteBase, start));
}

u32 noteString(const EntityStore& store, u32 slot) {
    if (!(store.masks[slot] & kMaskStringFret)) return kNoString;
    return columnField<u8>(store, kBitStringFret, slot, offsetof(StringFret, string));
}

// Whether the note in `slot` goes before `key` in a content's list.
bool noteBefore(const EntityStore& store, u32 slot, const SortKey& key) {
    i64 start = noteStart(store, slot);
    if (start != key.tick) return start < key.tick;
    u32 string = noteString(store, slot);
    return string < key.string || (string == key.string && slot < key.slot);
}

// The first index in [lo, hi) of a list whose entry does not go before the
// sought one, found by halves: `before(i)` holds for a head of the range.
template <typename Before>
u32 firstNotBefore(u32 lo, u32 hi, Before before) {
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (before(mid)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Bisection over a list ordered by (tick, slot), the tick read by `tickOf`.
template <typename TickOf>
u32 lowerBoundByTick(const Array<Handle>& list, i64 tick, u32 slot, TickOf tickOf) {
    return firstNotBefore(0, list.count, [&](u32 i) {
        u32 other = list.items[i].index;
        i64 otherTick = tickOf(other);
        return otherTick < tick || (otherTick == tick && other < slot);
    });
}

// Entry `at` of a sorted list names an entity just rewritten in place, whose
// new key may put it elsewhere; every other entry is in order. It moves to
// the place that taking it out and putting it back would give, shifting only
// the entries between the two places: a note rewritten where it stands (a
// velocity, a fret on the same string) moves nothing. `before(i)`: whether
// entry i (not `at`) goes before the moved entity's new key. Returns whether
// the list's order changed.
template <typename Before>
bool resettle(Array<Handle>* list, u32 at, Before before) {
    Handle* items = list->items;
    Handle id = items[at];
    if (at > 0 && !before(at - 1)) {
        u32 to = firstNotBefore(0, at - 1, before);
        std::memmove(static_cast<void*>(items + to + 1), items + to, u64(at - to) * sizeof(Handle));
        items[to] = id;
        return true;
    }
    if (at + 1 < list->count && before(at + 1)) {
        u32 to = firstNotBefore(at + 2, list->count, before) - 1;
        std::memmove(static_cast<void*>(items + at), items + at + 1, u64(to - at) * sizeof(Handle));
        items[to] = id;
        return true;
    }
    return false;
}

// Whether `old` and `next` both place an entity in the same list of kind `mask`
// (kMaskNoteClip, kMaskChordClip or kMaskPointClip).
bool sameList(const EntityRecord& old, const EntityRecord& next, u32 mask) {
    if (!(old.mask & next.mask & mask)) return false;
    if (mask == kMaskNoteClip) return old.noteClip.contentId == next.noteClip.contentId;
    if (mask == kMaskChordClip) return old.chordClip.contentId == next.chordClip.contentId;
    return old.pointClip.contentId == next.pointClip.contentId;
}

}  // namespace

// What writeEntity owes the lists while they are held (holdLists). Repeats
// are allowed: they are sorted out once, when the lists are settled, so the
// hold costs what was written, whatever the song's size.
struct HeldLists {
    Array<u32> slots;  // slots written while held
    Array<u32> lists;  // lists an entity left while held, numbered as EntityLoad numbers them
    u32 contentCount;  // the tables as holdLists found them
    u32 autoContentCount;
};

// --- Searches --------------------------------------------------------------------------

SortKey noteSortKey(const EntityRecord& note, Handle h) {
    u32 string = (note.mask & kMaskStringFret) ? note.stringFret.string : kNoString;
    return SortKey{note.noteBase.start, string, h.index};
}

u32 lowerBound(const EntityStore& store, const DocContent& content, const SortKey& key) {
    return firstNotBefore(0, content.notes.count,
                          [&](u32 i) { return noteBefore(store, content.notes.items[i].index, key); });
}

u32 lowerBoundChord(const EntityStore& store, const DocContent& content, i64 tick, u32 slot) {
    return lowerBoundByTick(content.chords, tick, slot, [&store](u32 other) {
        return columnField<i64>(store, kBitChord, other, offsetof(Chord, tick));
    });
}

u32 lowerBoundPoint(const EntityStore& store, const DocAutoContent& content, i64 tick, u32 slot) {
    return lowerBoundByTick(content.points, tick, slot, [&store](u32 other) {
        return columnField<i64>(store, kBitAutomationPoint, other, offsetof(AutomationPoint, tick));
    });
}

// --- Writing ------------------------------------------------------------------------------

namespace {

// An automation content's list of points changed: its lane's count rises with it.
void pointListChanged(Document* doc, const DocAutoContent& c) {
    doc->pointsChanged();
    if (AutomationLane* lane = doc->automationLane(c.laneId)) ++lane->changes;
}

// One write's way through the sorted lists: the entity leaves the lists its old
// record placed it in, then joins those its new record names. A rewrite that
// keeps the entity in the same list moves it there only as far as its new key
// asks (resettle) instead of taking it out and putting it back, which would
// shift the rest of the list twice. Either way the list ends the same and the
// change counts rise alike. With the lists held, the entity leaves nothing
// and is placed when they are settled.
struct ListMove {
    Document* doc;
    Handle id;
    bool keepsNote, keepsChord, keepsPoint;
    u32 noteAt = 0, chordAt = 0, pointAt = 0;  // where a kept entity stood

    ListMove(Document* d, Handle h, bool kept, const EntityRecord& old, const EntityRecord& record)
        : doc(d),
          id(h),
          keepsNote(kept && sameList(old, record, kMaskNoteClip)),
          keepsChord(kept && sameList(old, record, kMaskChordClip)),
          keepsPoint(kept && sameList(old, record, kMaskPointClip)) {}

    // The searches read the entity's old record from the store, so the leaving
    // comes before the new record is written.
    void leave(const EntityRecord& old) {
        if (old.mask & kMaskNoteClip) leaveNotes(old);
        if (old.mask & kMaskChordClip) leaveChords(old);
        if (old.mask & kMaskPointClip) leavePoints(old);
    }

    // Validity guarantees that the named contents exist.
    void join(const EntityRecord& record) {
        if (record.mask & kMaskNoteClip) joinNotes(record);
        if (record.mask & kMaskChordClip) joinChords(record);
        if (record.mask & kMaskPointClip) joinPoints(record);
    }

    void leaveNotes(const EntityRecord& old) {
        DocContent* c = doc->content(old.noteClip.contentId);
        VX_ASSERT(c);
        if (doc->held) {
            doc->held->lists.push(u32(c - doc->contents.items));
        } else {
            u32 at = lowerBound(doc->entities, *c, noteSortKey(old, id));
            VX_ASSERT(at < c->notes.count && c->notes[at] == id);
            noteAt = at;
            if (!keepsNote) c->notes.removeAt(at);
        }
        ++c->changes;
        // A note kept in its list is noted when it joins, only if it moves.
        if (!keepsNote) doc->listChanged(*c);
    }

    void leaveChords(const EntityRecord& old) {
        DocContent* c = doc->content(old.chordClip.contentId);
        VX_ASSERT(c);
        if (doc->held) {
            doc->held->lists.push(doc->contents.count + u32(c - doc->contents.items));
        } else {
            u32 at = lowerBoundChord(doc->entities, *c, old.chord.tick, id.index);
            VX_ASSERT(at < c->chords.count && c->chords[at] == id);
            chordAt = at;
            if (!keepsChord) c->chords.removeAt(at);
        }
        ++c->changes;
        if (!keepsChord) doc->listChanged(*c);
    }

    void leavePoints(const EntityRecord& old) {
        DocAutoContent* c = doc->autoContent(old.pointClip.contentId);
        VX_ASSERT(c);
        if (doc->held) {
            doc->held->lists.push(2 * doc->contents.count + u32(c - doc->autoContents.items));
        } else {
            u32 at = lowerBoundPoint(doc->entities, *c, old.automationPoint.tick, id.index);
            VX_ASSERT(at < c->points.count && c->points[at] == id);
            pointAt = at;
            if (!keepsPoint) c->points.removeAt(at);
        }
        ++c->changes;
        pointListChanged(doc, *c);
    }

    void joinNotes(const EntityRecord& record) {
        const EntityStore& store = doc->entities;
        DocContent* c = doc->content(record.noteClip.contentId);
        SortKey key = noteSortKey(record, id);
        // The list's handles are what the song's hash reads of it, so a note
        // rewritten where it stands leaves the list's part of the hash alone.
        bool moved = true;
        if (keepsNote) {
            moved = resettle(&c->notes, noteAt, [&](u32 i) { return noteBefore(store, c->notes.items[i].index, key); });
        } else if (!doc->held) {
            c->notes.insert(lowerBound(store, *c, key), id);
        }
        ++c->changes;
        if (moved) doc->listChanged(*c);
    }

    void joinChords(const EntityRecord& record) {
        const EntityStore& store = doc->entities;
        DocContent* c = doc->content(record.chordClip.contentId);
        i64 tick = record.chord.tick;
        bool moved = true;
        if (keepsChord) {
            moved = resettle(&c->chords, chordAt, [&](u32 i) {
                u32 other = c->chords.items[i].index;
                i64 otherTick = columnField<i64>(store, kBitChord, other, offsetof(Chord, tick));
                return otherTick < tick || (otherTick == tick && other < id.index);
            });
        } else if (!doc->held) {
            c->chords.insert(lowerBoundChord(store, *c, tick, id.index), id);
        }
        ++c->changes;
        if (moved) doc->listChanged(*c);
    }

    void joinPoints(const EntityRecord& record) {
        const EntityStore& store = doc->entities;
        DocAutoContent* c = doc->autoContent(record.pointClip.contentId);
        i64 tick = record.automationPoint.tick;
        if (keepsPoint) {
            resettle(&c->points, pointAt, [&](u32 i) {
                u32 other = c->points.items[i].index;
                i64 otherTick = columnField<i64>(store, kBitAutomationPoint, other, offsetof(AutomationPoint, tick));
                return otherTick < tick || (otherTick == tick && other < id.index);
            });
        } else if (!doc->held) {
            c->points.insert(lowerBoundPoint(store, *c, tick, id.index), id);
        }
        ++c->changes;
        pointListChanged(doc, *c);
    }
};

}  // namespace

bool Document::writeEntity(Handle id, const EntityRecord* next, EntityRecord* prev) {
    bool valid = entities.isAlive(id);
    // No record is cleared only to be filled over: a song image or file
    // writes every note of a song through here, and clearing two records of
    // several hundred bytes each time was a good part of the cost.
    EntityRecord old;
    if (valid) {
        entities.read(id, &old);
    } else if (prev) {
        old = emptyRecord();
    }

    // A copy, so that `next` and `prev` may be one record.
    EntityRecord record;
    if (next) {
        VX_ASSERT(isRecordValid(*next));
        record = *next;
        // The stored pitch of a note on a string always follows its string and fret.
        if (record.mask & kMaskStringFret)
            record.noteBase.pitch =
                u8(soundingPitch(record.noteClip.contentId, record.stringFret.string, record.stringFret.fret));
    }

    ListMove move(this, id, !held && valid && next, old, record);
    if (valid) {
        move.leave(old);
        if (!next) entities.destroyEntity(id);
    } else if (next) {
        // Creating under a known handle: a reserved one, or the undo of a delete.
        entities.revive(id);
    }
    if (next) {
        entities.write(id, record);
        move.join(record);
    }

    if (held) held->slots.push(id.index);
    ++revision;
    if (prev) *prev = old;
    return valid;
}

Handle Document::reserveEntityId() {
    // The slot now lies on top of the free list: the caller writes the handle
    // before making any other entity, or the next create would take it.
    Handle h = entities.create();
    entities.destroyEntity(h);
    return h;
}


// --- Loading many entities -----------------------------------------------------------------

namespace {

// The lists' own order: tick, then string (0 for chords and points), then slot.
// A function object, so that the sort compares inline.
struct ListedBefore {
    bool operator()(const EntityLoad::Listed& a, const EntityLoad::Listed& b) const {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.string != b.string) return a.string < b.string;
        return a.id.index < b.id.index;
    }
};

// Puts one list's added entities, sorted, into the list. A list that already
// held entities gets them appended when they all sort after its last one, and
// merged with them otherwise: each added entity's place among the old ones is
// found first (the places never go down, as the added come sorted), then the
// list is filled from the back, so every old entity moves once however many
// land before it.
template <typename Search>
void placeSorted(Array<Handle>* list, const EntityLoad::Listed* added, u32 n, Search search) {
    u32 old = list->count;
    if (old > 0 && search(added[0]) != old) {
        Array<u32> places;
        places.init(list->alloc);
        places.pushZeroed(n);
        for (u32 i = 0; i < n; ++i) places.items[i] = search(added[i]);
        list->reserve(u64(old) + n);
        // Old entities [0, unmoved) are still where they were.
        u32 unmoved = old;
        for (u32 i = n; i-- > 0;) {
            u32 place = places.items[i];
            // The old ones from `place` on have i + 1 added entities before them.
            if (unmoved > place)
                std::memmove(static_cast<void*>(list->items + place + i + 1), list->items + place,
                             u64(unmoved - place) * sizeof(Handle));
            list->items[place + i] = added[i].id;
            unmoved = place;
        }
        list->count = old + n;
        places.release();
        return;
    }
    list->reserve(u64(list->count) + n);
    for (u32 i = 0; i < n; ++i) list->items[list->count + i] = added[i].id;
    list->count += n;
}

struct ListedByList {
    bool operator()(const EntityLoad::Listed& a, const EntityLoad::Listed& b) const {
        if (a.list != b.list) return a.list < b.list;
        return ListedBefore()(a, b);
    }
};

// Places the sorted entities `added[0, n)` of list `l` in it.
void placeList(Document* doc, u32 l, EntityLoad::Listed* added, u32 n, bool count) {
    using Listed = EntityLoad::Listed;
    const EntityStore& store = doc->entities;
    u32 contentCount = doc->contents.count;
    u32 gained = count ? n : 0;
    if (l < contentCount) {
        DocContent& c = doc->contents.items[l];
        placeSorted(&c.notes, added, n,
                    [&](const Listed& e) { return lowerBound(store, c, SortKey{e.tick, e.string, e.id.index}); });
        c.changes += gained;
        doc->listChanged(c);
    } else if (l < 2 * contentCount) {
        DocContent& c = doc->contents.items[l - contentCount];
        placeSorted(&c.chords, added, n,
                    [&](const Listed& e) { return lowerBoundChord(store, c, e.tick, e.id.index); });
        c.changes += gained;
        doc->listChanged(c);
    } else {
        DocAutoContent& c = doc->autoContents.items[l - 2 * contentCount];
        placeSorted(&c.points, added, n,
                    [&](const Listed& e) { return lowerBoundPoint(store, c, e.tick, e.id.index); });
        c.changes += gained;
        doc->pointsChanged();
        if (AutomationLane* lane = doc->automationLane(c.laneId)) lane->changes += gained;
    }
}

// Places listed entities in their lists (numbered as EntityLoad numbers them,
// over the tables as they stand) and empties `listed`. `count`: each list's
// change counts rise by what it gained, as writeEntity would raise them.
// Entities for many lists at once (a whole song) are grouped by list with one
// counting pass, then each list sorted on its own: a list that came in order (a
// song written in time order) costs one walk. A few entities (one clip's notes
// as a load reads them) are sorted among themselves instead, so placing them
// costs what they are and not a slot for every list of the song.
void placeListed(Document* doc, Array<EntityLoad::Listed>* listed, bool count) {
    using Listed = EntityLoad::Listed;
    u32 lists = 2 * doc->contents.count + doc->autoContents.count;
    if (listed->count < lists / 4) {
        Listed* all = listed->items;
        u32 total = listed->count;
        if (!std::is_sorted(all, all + total, ListedByList())) std::sort(all, all + total, ListedByList());
        for (u32 begin = 0; begin < total;) {
            u32 end = begin + 1;
            while (end < total && all[end].list == all[begin].list) ++end;
            placeList(doc, all[begin].list, all + begin, end - begin, count);
            begin = end;
        }
        listed->release();
        return;
    }
    Array<u32> starts;
    starts.init(doc->alloc);
    starts.pushZeroed(lists + 1);
    for (const Listed& e : *listed) ++starts.items[e.list + 1];
    for (u32 l = 0; l < lists; ++l) starts.items[l + 1] += starts.items[l];
    Array<Listed> grouped;
    grouped.init(doc->alloc);
    grouped.pushZeroed(listed->count);
    for (const Listed& e : *listed) grouped.items[starts.items[e.list]++] = e;
    listed->release();

    u32 begin = 0;
    for (u32 l = 0; l < lists; ++l) {
        u32 end = starts.items[l];
        u32 n = end - begin;
        Listed* added = grouped.items + begin;
        begin = end;
        if (n == 0) continue;
        if (!std::is_sorted(added, added + n, ListedBefore())) std::sort(added, added + n, ListedBefore());
        placeList(doc, l, added, n, count);
    }
    grouped.release();
    starts.release();
}

}  // namespace

void EntityLoad::init(Document* document) {
    doc = document;
    listed.init(document->alloc);
    contentCount = document->contents.count;
    autoContentCount = document->autoContents.count;
}

void EntityLoad::destroy() { listed.release(); }

bool EntityLoad::add(Handle id, EntityRecord* record, const char** why) {
    if (!doc->isRecordValid(*record, why)) return false;
    VX_ASSERT(!doc->entities.isAlive(id));
    bool tablesKept = doc->contents.count == contentCount && doc->autoContents.count == autoContentCount;
    VX_ASSERT(tablesKept);
    // Validity guarantees that the named contents exist.
    Listed entry = {0, 0, 0, id};
    bool inList = true;
    if (record->mask & kMaskNoteClip) {
        if (record->mask & kMaskStringFret)
            record->noteBase.pitch =
                u8(doc->soundingPitch(record->noteClip.contentId, record->stringFret.string, record->stringFret.fret));
        entry.list = u32(doc->content(record->noteClip.contentId) - doc->contents.items);
        entry.string = (record->mask & kMaskStringFret) ? record->stringFret.string : kNoString;
        entry.tick = record->noteBase.start;
    } else if (record->mask & kMaskChordClip) {
        entry.list = contentCount + u32(doc->content(record->chordClip.contentId) - doc->contents.items);
        entry.tick = record->chord.tick;
    } else if (record->mask & kMaskPointClip) {
        entry.list = 2 * contentCount + u32(doc->autoContent(record->pointClip.contentId) - doc->autoContents.items);
        entry.tick = record->automationPoint.tick;
    } else {
        inList = false;
    }
    doc->entities.revive(id);
    doc->entities.write(id, *record);
    ++doc->revision;
    if (inList) listed.push(entry);
    return true;
}

void EntityLoad::finish() {
    bool tablesKept = doc->contents.count == contentCount && doc->autoContents.count == autoContentCount;
    VX_ASSERT(tablesKept);
    placeListed(doc, &listed, true);
}

// --- Grace notes that follow a moved note ---------------------------------------------------

void Document::followGraces(const EntityRecord& prev, EntityRecord* next) const { followGraces(*this, prev, next); }

void Document::followGraces(const Document& source, const EntityRecord& prev, EntityRecord* next) const {
    if (!(prev.mask & kMaskGrace) || !has(*next, kMaskNoteClip | kMaskGrace)) return;
    u32 fromContent = prev.noteClip.contentId;
    u32 toContent = next->noteClip.contentId;
    const Track* from = source.trackForContent(fromContent);
    const Track* to = trackForContent(toContent);
    if (!from || !to) return;
    bool fromKeys = from->kind == kKindKeys;
    bool toKeys = to->kind == kKindKeys;

    int oldPitch = fromKeys ? prev.noteBase.pitch
                            : source.soundingPitch(fromContent, prev.stringFret.string, prev.stringFret.fret);
    int newPitch = toKeys ? next->noteBase.pitch
                          : soundingPitch(toContent, next->stringFret.string, next->stringFret.fret);
    // A note without a sound on either side has no interval to carry its graces
    // by; the record stays as the caller made it, and its validation decides.
    if (oldPitch == kNoPitch || newPitch == kNoPitch) return;
    int delta = newPitch - oldPitch;
    int nextString = next->stringFret.string;
    int shift = !fromKeys && !toKeys ? nextString - int(prev.stringFret.string) : 0;

    Grace kept = {};
    u32 count = prev.grace.count < 8 ? prev.grace.count : 8;
    for (u32 i = 0; i < count; ++i) {
        const GraceNote& g = prev.grace.notes[i];
        int p = source.gracePitch(fromContent, g);
        if (p == kNoPitch) continue;
        int w = p + delta;
        GraceNote moved = g;
        // The string the grace note lands on when it keeps its place beside the note.
        int own = fromKeys ? nextString : int(g.string) + shift;
        if (toKeys) {
            if (w < 0 || w > kHighestPitch) continue;
            moved.string = 0;
            moved.fretOrPitch = u8(w);
        } else if (to->kind == kKindDrums) {
            if (own < 0 || own >= to->rowCount) continue;
            int technique = g.fretOrPitch;
            if (pitchFor(toContent, u8(own), technique) == kNoPitch) technique = 0;
            if (pitchFor(toContent, u8(own), technique) == kNoPitch) continue;
            moved.string = u8(own);
            moved.fretOrPitch = u8(technique);
        } else {
            const int candidates[2] = {own, nextString};
            bool placed = false;
            for (int c : candidates) {
                if (c < 0 || c >= to->rowCount || c >= int(kDrumLaneCount)) continue;
                int f = w - to->tuning[c] - to->capo;
                // The grace note must sound its pitch on a fret the neck has.
                if (f < 0 || f > to->maxFret || w > kHighestPitch) continue;
                moved.string = u8(c);
                moved.fretOrPitch = u8(f);
                placed = true;
                break;
            }
            if (!placed) continue;
        }
        kept.notes[kept.count++] = moved;
    }

    if (kept.count) {
        next->grace = kept;
    } else {
        next->mask &= ~kMaskGrace;
        next->grace = Grace{};
    }
}

// --- What the hash kept in parts follows -------------------------------------------------

// Beyond this many ids more than the contents table has rows, looking at
// every list costs less than going through the ids.
constexpr u32 kListsWrittenSlack = 1024;

void Document::listChanged(const DocContent& c) {
    ++namedChanges;
    if (!listsAsker) return;
    if (listsWritten.count && listsWritten.last() == c.id) return;
    if (listsWritten.count >= contents.count + kListsWrittenSlack) {
        listsAsker = nullptr;
        listsWritten.clear();
        return;
    }
    listsWritten.push(c.id);
}

void Document::pointsChanged() {
    ++namedChanges;
    pointsWritten = 1;
}

// --- Holding the lists ------------------------------------------------------------------

void Document::holdLists() {
    VX_ASSERT(!held);
    void* bytes = allocBytes(alloc, sizeof(HeldLists), alignof(HeldLists));
    bool memory = bytes != nullptr;
    VX_ASSERT(memory);
    held = static_cast<HeldLists*>(bytes);
    held->slots.init(alloc);
    held->lists.init(alloc);
    held->contentCount = contents.count;
    held->autoContentCount = autoContents.count;
}

void Document::settleLists() {
    HeldLists* h = held;
    if (!h) return;
    held = nullptr;
    bool tablesKept = contents.count == h->contentCount && autoContents.count == h->autoContentCount;
    VX_ASSERT(tablesKept);
    u32 contentCount = contents.count;
    Array<u32>& slots = h->slots;
    std::sort(slots.begin(), slots.end());
    slots.count = u32(std::unique(slots.begin(), slots.end()) - slots.begin());
    std::sort(h->lists.begin(), h->lists.end());
    h->lists.count = u32(std::unique(h->lists.begin(), h->lists.end()) - h->lists.begin());

    // Every list an entity left loses the entities written since the hold:
    // those still alive and listed go back in below, with the new ones.
    for (u32 l : h->lists) {
        Array<Handle>* list = l < contentCount       ? &contents.items[l].notes
                              : l < 2 * contentCount ? &contents.items[l - contentCount].chords
                                                     : &autoContents.items[l - 2 * contentCount].points;
        if (l < 2 * contentCount) {
            listChanged(contents.items[l < contentCount ? l : l - contentCount]);
        } else {
            pointsChanged();
        }
        u32 kept = 0;
        for (u32 i = 0; i < list->count; ++i) {
            Handle h = list->items[i];
            if (!std::binary_search(slots.begin(), slots.end(), h.index)) list->items[kept++] = h;
        }
        list->count = kept;
    }

    Array<EntityLoad::Listed> listed;
    listed.init(alloc);
    EntityRecord record;
    for (u32 slot : slots) {
        if (!entities.pool.alive.items[slot]) continue;
        Handle id = makeHandle(slot, entities.pool.gen.items[slot]);
        entities.read(id, &record);
        if (record.mask & kMaskNoteClip) {
            SortKey key = noteSortKey(record, id);
            listed.push({u32(content(record.noteClip.contentId) - contents.items), key.string, key.tick, id});
        }
        if (record.mask & kMaskChordClip)
            listed.push({contentCount + u32(content(record.chordClip.contentId) - contents.items), 0,
                         record.chord.tick, id});
        if (record.mask & kMaskPointClip)
            listed.push({2 * contentCount + u32(autoContent(record.pointClip.contentId) - autoContents.items), 0,
                         record.automationPoint.tick, id});
    }
    placeListed(this, &listed, false);

    slots.release();
    h->lists.release();
    freeBytes(alloc, h, sizeof(HeldLists));
}

}  // namespace vx
