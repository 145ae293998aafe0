#include "core/edit/History.h"

#include <cstring>

#include "core/base/Text.h"
#include "core/edit/LoopEdit.h"
#include "core/edit/Permissions.h"
#include "core/model/Document.h"

namespace vx {

static_assert(sizeof(EntityRecord) <= kDiffImageBytes);
static_assert(sizeof(Presentation) <= kDiffImageBytes);

namespace {

constexpr u32 kEntityImageBytes = sizeof(EntityRecord);

void freeTransaction(Transaction* t) {
    t->diffs.release();
    t->images.release();
    t->marks.release();
}

// A fresh, empty step on `alloc`; its arrays own nothing yet.
void resetTransaction(Transaction* t, Allocator* alloc, const char* label) {
    t->diffs.init(alloc);
    t->images.init(alloc);
    t->marks.init(alloc);
    setHistoryLabel(t->label, label);
    t->serial = 0;
    t->reserved = 0;
}

// --- Images as runs ---------------------------------------------------------------
//
// An image is kept as the runs where it differs from a base image (zeros for a
// before image, the before image for an after image): for each run, how many
// bytes equal the base before it and how many follow, both as 7-bit groups
// (low first, high bit set on all but the last), then those bytes. Runs closer
// than kRunGap bytes join, since a new run costs about that much.

constexpr u32 kRunGap = 3;
// The longest coding of an image: every run joined into one, with its two
// counts, or runs of one byte between gaps of kRunGap.
constexpr u32 kCodedImageBytes = 2 * kDiffImageBytes + 8;

u32 putCount(u8* out, u32 v) {
    u32 n = 0;
    while (v >= 0x80) {
        out[n++] = u8(v | 0x80);
        v >>= 7;
    }
    out[n++] = u8(v);
    return n;
}

u32 getCount(const u8* in, u32* at) {
    u32 v = 0;
    for (u32 shift = 0;; shift += 7) {
        u8 b = in[(*at)++];
        v |= u32(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// The first `bytes` bytes of `image` as runs against `base` into `out`
// (kCodedImageBytes); returns the coding's length, 0 when the two are alike.
u32 codeImage(const u8* image, const u8* base, u32 bytes, u8* out) {
    u32 n = 0, i = 0, done = 0;
    while (i < bytes) {
        if (image[i] == base[i]) {
            ++i;
            continue;
        }
        u32 start = i, end = i + 1;
        for (;;) {
            u32 k = end;
            while (k < bytes && k < end + kRunGap && image[k] == base[k]) ++k;
            if (k >= bytes || k >= end + kRunGap) break;
            end = k + 1;
        }
        n += putCount(out + n, start - done);
        n += putCount(out + n, end - start);
        std::memcpy(out + n, image + start, end - start);
        n += end - start;
        done = end;
        i = end;
    }
    return n;
}

// Lays the runs of `coded` (`length` bytes) over `image`.
void applyRuns(u8* image, const u8* coded, u32 length) {
    u32 at = 0, pos = 0;
    while (at < length) {
        pos += getCount(coded, &at);
        u32 run = getCount(coded, &at);
        VX_ASSERT(pos + run <= kDiffImageBytes);
        std::memcpy(image + pos, coded + at, run);
        at += run;
        pos += run;
    }
}

// Appends `length` coded bytes to the step's images; returns where they start.
u32 keepImage(Transaction* t, const u8* coded, u32 length) {
    u32 at = t->images.count;
    if (length) t->images.append(coded, length);
    return at;
}

// Gives an array exactly the room its items take, so that a committed step
// keeps no growing room for the rest of the session.
// (Array::reserve rounds its room up to grow cheaply; this does not.)
template <typename T>
Array<T> exactArray(Allocator* alloc, u64 n) {
    Array<T> a;
    a.init(alloc);
    VX_ASSERT(n <= 0xFFFFFFFFull);
    if (n == 0) return a;
    a.items = static_cast<T*>(alloc->alloc(alloc->ctx, n * sizeof(T), alignof(T)));
    VX_ASSERT(a.items != nullptr);
    a.capacity = u32(n);
    return a;
}

template <typename T>
void fitArray(Array<T>* a) {
    if (a->capacity == a->count) return;
    Array<T> fitted = exactArray<T>(a->alloc, a->count);
    if (a->count) fitted.append(a->items, a->count);
    a->release();
    *a = fitted;
}

// Drops the image bytes no diff reads any more (after images replaced by later
// writes, the images of dropped diffs) and the arrays' growing room.
void compactStep(Transaction* t) {
    u64 live = 0;
    for (const Diff& d : t->diffs) live += u64(d.beforeBytes) + d.afterBytes;
    if (live < t->images.count) {
        Array<u8> kept = exactArray<u8>(t->images.alloc, live);
        for (Diff& d : t->diffs) {
            u32 before = kept.count;
            kept.append(t->images.items + d.beforeAt, d.beforeBytes);
            u32 after = kept.count;
            kept.append(t->images.items + d.afterAt, d.afterBytes);
            d.beforeAt = before;
            d.afterAt = after;
        }
        t->images.release();
        t->images = kept;
    }
    fitArray(&t->diffs);
    fitArray(&t->images);
    fitArray(&t->marks);
}

// A step of up to this many diffs is walked to find a diff; past it the step
// gets its index.
constexpr u32 kIndexedFromDiffs = 16;

void initIndex(StepIndex* x, Allocator* alloc) {
    x->entities.init(alloc);
    x->previous.init(alloc);
    x->rows.init(alloc);
    x->dropped = 0;
    x->built = false;
}

void releaseIndex(StepIndex* x) {
    x->entities.release();
    x->previous.release();
    x->rows.release();
    x->dropped = 0;
    x->built = false;
}

void buildIndex(StepIndex* x, const Transaction& t) {
    for (u32 i = 0; i < t.diffs.count; ++i) {
        const Diff& d = t.diffs[i];
        u32 before = kNoRowIndex;
        if (d.kind != kDiffEntity) {
            x->rows.push(i);
        } else {
            x->entities.find(d.handle, &before);
            x->entities.put(d.handle, i);
        }
        x->previous.push(before);
    }
    x->built = true;
}

// Takes the dropped diffs out of the step, keeping the order of the rest, and
// frees the index: the step closes exactly as if each had left when dropped.
void closeIndex(Transaction* t, StepIndex* x) {
    if (x->dropped > 0) {
        u32 kept = 0;
        for (u32 i = 0; i < t->diffs.count; ++i) {
            if (t->diffs[i].kind == kDiffDropped) continue;
            if (kept != i) std::memcpy(static_cast<void*>(&t->diffs.items[kept]), &t->diffs.items[i], sizeof(Diff));
            ++kept;
        }
        t->diffs.count = kept;
    }
    releaseIndex(x);
}

// Puts the step's sheet-reading check marks back into their before states,
// last first.
void restoreMarks(Document* doc, const Transaction& t) {
    for (u32 i = t.marks.count; i-- > 0;) doc->sheets.applyMark(t.marks[i], false);
}

// Writes one side of a diff back into the document: the before image (or the
// thing's absence) when `after` is false, else the after image.
void applyDiff(Document* doc, const Transaction& t, const Diff& d, bool after) {
    bool exists = after ? d.hasAfter : d.hadBefore;
    u8 image[kDiffImageBytes];
    diffImage(t, d, after, image);
    if (d.kind == kDiffRow) {
        doc->writeRow(d.table, d.key, exists ? image : nullptr, nullptr, nullptr,
                      after ? d.afterIndex : d.beforeIndex);
        return;
    }
    if (d.kind == kDiffLoop) {
        std::memcpy(&doc->loop, image, sizeof(LoopRange));
        ++doc->revision;
        return;
    }
    EntityRecord record;
    std::memcpy(&record, image, kEntityImageBytes);
    doc->writeEntity(d.handle, exists ? &record : nullptr, nullptr);
}

// Holds the document's entity lists while a run of diffs is written back
// (Document::holdLists), so that a step of many notes lands in its lists at
// once instead of shifting a list for each note; nothing reads a list
// meanwhile. A caller's hold is left to the caller.
struct ListHold {
    Document* doc;
    bool mine;
    explicit ListHold(Document* d) : doc(d), mine(d->held == nullptr) {
        if (mine) doc->holdLists();
    }
    ~ListHold() {
        if (mine) doc->settleLists();
    }
};

// Takes a whole step back: its marks first, then its diffs from the last to the
// first, so every thing ends in the state before the step's first write of it.
void rollBack(Document* doc, const Transaction& t) {
    if (t.diffs.count == 0 && t.marks.count == 0) return;
    VX_ASSERT(doc != nullptr);
    restoreMarks(doc, t);
    ListHold hold(doc);
    for (u32 i = t.diffs.count; i-- > 0;) applyDiff(doc, t, t.diffs[i], false);
}

// One side of a note change as the sheet marking sees it.
struct NoteSide {
    bool counts;
    EntityRecord record;
};

NoteSide noteSide(bool exists, const u8* image) {
    NoteSide side;
    std::memcpy(&side.record, image, kEntityImageBytes);
    side.counts = exists && (side.record.mask & kMaskNoteBase) != 0;
    return side;
}

// Whether a note diff changes what a sheet reading of the bar shows: where the
// note sits, how long it is, what it sounds or, for notes on strings, where it
// is played. A velocity-only change does not.
bool marksBars(const NoteSide& before, const NoteSide& after) {
    if (!before.counts || !after.counts) return true;
    const EntityRecord& b = before.record;
    const EntityRecord& a = after.record;
    if (b.noteBase.start != a.noteBase.start || b.noteBase.length != a.noteBase.length ||
        b.noteBase.pitch != a.noteBase.pitch || b.noteClip.contentId != a.noteClip.contentId)
        return true;
    bool bothOnStrings = (b.mask & kMaskStringFret) && (a.mask & kMaskStringFret);
    return bothOnStrings &&
           (b.stringFret.string != a.stringFret.string || b.stringFret.fret != a.stringFret.fret);
}

// Checks the bars of every placed pass of the note in the sheet readings.
void checkNoteBars(Document* doc, const EntityRecord& note) {
    u32 contentId = note.noteClip.contentId;
    i64 start = note.noteBase.start;
    const DocContent* content = doc->content(contentId);
    for (const ClipInstance& inst : doc->instances) {
        if (inst.contentId != contentId) continue;
        i64 span = doc->spanOf(inst);
        i64 period = content && content->length >= 1 ? content->length : span;
        if (period <= 0 || span <= 0) continue;
        // A one-tick content placed over a huge span would otherwise be walked
        // for as long as the span is; the walk stops where every other walk
        // over a clip's repeats stops.
        u64 passes = 0;
        u32 lastBar = 0;
        bool any = false;
        for (i64 k = 0; k < span - start && passes < kMaxPlacementPasses; k += period, ++passes) {
            u32 bar = doc->meter.barAt(inst.start + k + start);
            if (any && bar == lastBar) continue;
            any = true;
            lastBar = bar;
            doc->sheets.checked(bar, doc->meter.barStart(bar), doc->meter.barStart(bar + 1));
        }
    }
}

void markSheetBars(Document* doc, const Transaction& t) {
    for (const Diff& d : t.diffs) {
        if (d.kind != kDiffEntity) continue;
        u8 image[kDiffImageBytes];
        diffImage(t, d, false, image);
        NoteSide before = noteSide(d.hadBefore, image);
        diffImage(t, d, true, image);
        NoteSide after = noteSide(d.hasAfter, image);
        if (!before.counts && !after.counts) continue;
        if (!marksBars(before, after)) continue;
        if (before.counts) checkNoteBars(doc, before.record);
        if (after.counts) checkNoteBars(doc, after.record);
    }
}

// The start of a living note, when `h` is one.
bool noteStart(const Document& doc, Handle h, i64* start) {
    if (!doc.entities.isAlive(h)) return false;
    EntityRecord r;
    doc.entities.read(h, &r);
    if (!(r.mask & kMaskNoteBase)) return false;
    *start = r.noteBase.start;
    return true;
}

}  // namespace

void diffImage(const Transaction& step, const Diff& diff, bool after, u8* out) {
    std::memset(out, 0, kDiffImageBytes);
    if (after && !diff.hasAfter) return;
    if (diff.hadBefore) applyRuns(out, step.images.items + diff.beforeAt, diff.beforeBytes);
    if (after) applyRuns(out, step.images.items + diff.afterAt, diff.afterBytes);
}

void setHistoryLabel(char out[kHistoryLabelBytes], const char* text) {
    std::memset(out, 0, kHistoryLabelBytes);
    if (!text) return;
    u64 cut = utf8Cut(text, std::strlen(text), kHistoryLabelBytes - 1);
    std::memcpy(out, text, cut);
}

// --- Life cycle ----------------------------------------------------------------------

void History::init(Allocator* alloc) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    allocator = orDefault(alloc);
    undoStack.init(allocator);
    redoStack.init(allocator);
    resetTransaction(&open, allocator, nullptr);
    initIndex(&openIndex, allocator);
}

void History::destroy() {
    for (Transaction& t : undoStack) freeTransaction(&t);
    for (Transaction& t : redoStack) freeTransaction(&t);
    undoStack.release();
    redoStack.release();
    freeTransaction(&open);
    releaseIndex(&openIndex);
    depth = 0;
}

// --- Transactions ------------------------------------------------------------------

void History::begin(const char* label) {
    if (depth == 0) {
        freeTransaction(&open);
        releaseIndex(&openIndex);
        resetTransaction(&open, allocator, label);
        keepSheetMarks = false;
    }
    ++depth;
}

void History::commit() {
    VX_ASSERT(depth > 0);
    if (--depth > 0) return;
    closeIndex(&open, &openIndex);

    if (open.diffs.count == 0 && open.marks.count == 0) {
        freeTransaction(&open);
        resetTransaction(&open, allocator, nullptr);
        keepSheetMarks = false;
        return;
    }

    u32 area = 0, track = 0;
    if (document && permissions && !permits(*permissions, *document, open, &area, &track)) {
        refusedArea = area;
        refusedTrack = track;
        std::memcpy(refusedLabel, open.label, kHistoryLabelBytes);
        rollBack(document, open);
        freeTransaction(&open);
        resetTransaction(&open, allocator, nullptr);
        keepSheetMarks = false;
        ++refusals;
        return;
    }

    bool keepMarks = keepSheetMarks;
    // A committed step stays for the session: it keeps its images' live
    // bytes alone.
    compactStep(&open);
    open.serial = ++lastSerial;
    undoStack.push(open);  // the step's arrays move with it
    for (Transaction& t : redoStack) freeTransaction(&t);
    redoStack.clear();
    resetTransaction(&open, allocator, nullptr);
    keepSheetMarks = false;

    const Transaction& step = undoStack.last();
    if (document && document->sheets.sheets.count > 0 && !keepMarks) markSheetBars(document, step);
    if (onCommitted && step.diffs.count > 0) onCommitted(onCommittedUser, step);
}

void History::cancel(Document* doc) {
    VX_ASSERT(depth > 0);
    closeIndex(&open, &openIndex);
    rollBack(doc, open);
    depth = 0;
    freeTransaction(&open);
    resetTransaction(&open, allocator, nullptr);
    keepSheetMarks = false;
}

// --- Recording ---------------------------------------------------------------------

namespace {

struct Change {
    u8 kind;
    u8 table;
    u32 key;
    Handle handle;
    bool hadBefore;
    const u8* before;
    u32 beforeIndex;
    bool hasAfter;
    const u8* after;
    u32 imageBytes;
};

// Takes the diff at `at` out of the step: at once in a small step; in an
// indexed one it is marked dropped and leaves when the step closes, so that
// dropping diffs in the order they were made does not move the rest of the
// step each time. Dropped diffs at the end leave at once, so the step's last
// diff is always a live one.
void dropDiff(Transaction* t, StepIndex* x, u32 at) {
    if (!x->built) {
        t->diffs.removeAt(at);
        return;
    }
    Diff& d = t->diffs[at];
    if (d.kind != kDiffEntity) {
        // Only the last diff continues a row, so only the newest row diff
        // can be dropped.
        bool newestRow = x->rows.count > 0 && x->rows.last() == at;
        VX_ASSERT(newestRow);
        x->rows.pop();
    } else if (x->previous[at] == kNoRowIndex) {
        x->entities.remove(d.handle);
    } else {
        x->entities.put(d.handle, x->previous[at]);
    }
    d.kind = kDiffDropped;
    ++x->dropped;
    while (t->diffs.count > 0 && t->diffs.last().kind == kDiffDropped) {
        t->diffs.removeAt(t->diffs.count - 1);
        x->previous.removeAt(x->previous.count - 1);
        --x->dropped;
    }
}

// The entity diff a write of `h` continues: the newest diff of `h` when no row
// diff came after it. Null when there is none.
Diff* entityTarget(Transaction* t, StepIndex* x, Handle h, u32* at) {
    if (x->built) {
        u32 newest = 0;
        if (!x->entities.find(h, &newest)) return nullptr;
        if (x->rows.count > 0 && x->rows.last() > newest) return nullptr;
        *at = newest;
        return &t->diffs[newest];
    }
    for (u32 i = t->diffs.count; i-- > 0;) {
        Diff& d = t->diffs[i];
        if (d.kind != kDiffEntity) break;
        if (d.handle == h) {
            *at = i;
            return &d;
        }
    }
    return nullptr;
}

void record(Transaction* t, StepIndex* x, const Change& c) {
    if (!x->built && t->diffs.count >= kIndexedFromDiffs) buildIndex(x, *t);
    Diff* target = nullptr;
    u32 at = 0;
    if (c.kind != kDiffEntity) {
        // Only a write that directly follows one to the same row continues it,
        // so the order of diffs stays the order in which undo must replay them.
        if (t->diffs.count > 0) {
            Diff& last = t->diffs.last();
            if (last.kind == c.kind && last.table == c.table && last.key == c.key) {
                target = &last;
                at = t->diffs.count - 1;
            }
        }
    } else {
        // Entities may merge past other entity diffs: undoing entity writes in
        // any order among themselves gives the same song. A row diff in
        // between may depend on the entity's state (a slur, a content), so the
        // search stops there.
        target = entityTarget(t, x, c.handle, &at);
    }

    static const u8 zeros[kDiffImageBytes] = {};
    u8 coded[kCodedImageBytes];
    u8 beforeImage[kDiffImageBytes];
    if (!target) {
        at = t->diffs.count;
        u32 length = c.hadBefore ? codeImage(c.before, zeros, c.imageBytes, coded) : 0;
        target = t->diffs.pushZeroed(1);
        target->kind = c.kind;
        target->table = c.table;
        target->hadBefore = c.hadBefore;
        target->key = c.key;
        target->handle = c.handle;
        target->beforeIndex = c.beforeIndex;
        target->afterIndex = kNoRowIndex;
        target->beforeAt = keepImage(t, coded, length);
        target->beforeBytes = u16(length);
        target->afterAt = t->images.count;
        if (x->built) {
            u32 before = kNoRowIndex;
            if (c.kind != kDiffEntity) {
                x->rows.push(at);
            } else {
                x->entities.find(c.handle, &before);
                x->entities.put(c.handle, at);
            }
            x->previous.push(before);
        }
    }

    // The after image replaces the one an earlier write left; when that one
    // is the step's newest bytes its room is reused, else it is left for the
    // commit to drop.
    diffImage(*t, *target, false, beforeImage);
    u32 length = c.hasAfter ? codeImage(c.after, beforeImage, c.imageBytes, coded) : 0;
    if (target->afterBytes > 0 && target->afterAt + target->afterBytes == t->images.count)
        t->images.count = target->afterAt;
    target->hasAfter = c.hasAfter;
    target->afterAt = keepImage(t, coded, length);
    target->afterBytes = u16(length);

    bool neither = !target->hadBefore && !target->hasAfter;
    bool unchanged = target->hadBefore && target->hasAfter && length == 0;
    if (neither || unchanged) dropDiff(t, x, at);
}

}  // namespace

bool History::writeRow(Document* doc, u32 table, u32 key, const void* row) {
    document = doc;
    bool own = depth == 0;
    if (own) begin(nullptr);

    u8 before[kDiffImageBytes] = {};
    u8 after[kDiffImageBytes] = {};
    u32 index = kNoRowIndex;
    bool existed = doc->writeRow(table, key, row, before, &index, kNoRowIndex);
    bool exists = row && doc->readRow(table, key, after);

    Change c{};
    c.kind = kDiffRow;
    c.table = u8(table);
    c.key = key;
    c.handle = kNullHandle;
    c.hadBefore = existed;
    c.before = before;
    c.beforeIndex = existed ? index : kNoRowIndex;
    c.hasAfter = exists;
    c.after = after;
    c.imageBytes = rowSize(table);
    // A table number the document does not have changes nothing, so there is
    // nothing to record (and a u8 could not hold it).
    if (c.imageBytes > 0) record(&open, &openIndex, c);

    if (own) commit();
    return existed;
}

void historyWriteLoop(History& history, Document* doc, const LoopRange& loop) {
    history.document = doc;
    bool own = history.depth == 0;
    if (own) history.begin(nullptr);
    LoopRange before = doc->loop;
    doc->loop = loop;
    ++doc->revision;
    Change c{};
    c.kind = kDiffLoop;
    c.handle = kNullHandle;
    c.hadBefore = true;
    c.before = reinterpret_cast<const u8*>(&before);
    c.hasAfter = true;
    c.after = reinterpret_cast<const u8*>(&doc->loop);
    c.imageBytes = sizeof(LoopRange);
    record(&history.open, &history.openIndex, c);
    if (own) history.commit();
}

bool History::write(Document* doc, Handle h, const EntityRecord* next) {
    document = doc;
    bool own = depth == 0;
    if (own) begin(nullptr);

    // A slurred note that is deleted or leaves its clip content would leave its
    // slur pointing at nothing: move that end to the nearest note between it and
    // the other end, or drop the slur.
    EntityRecord current;
    bool repoint = doc->slurs.count > 0 && doc->entities.isAlive(h);
    if (repoint) {
        doc->entities.read(h, &current);
        u32 both = kMaskNoteBase | kMaskNoteClip;
        repoint = (current.mask & both) == both;
        if (repoint && next && (next->mask & kMaskNoteClip) &&
            next->noteClip.contentId == current.noteClip.contentId)
            repoint = false;
    }
    if (repoint) {
        for (u32 i = doc->slurs.count; i-- > 0;) {
            if (i >= doc->slurs.count) continue;
            Slur slur = doc->slurs[i];
            bool isFrom = slur.from == h;
            if (!isFrom && !(slur.to == h)) continue;
            Handle other = isFrom ? slur.to : slur.from;
            i64 otherStart = 0;
            const DocContent* content = doc->content(slur.contentId);
            if (other == h || !content || !noteStart(*doc, other, &otherStart)) {
                writeRow(doc, kTableSlurs, slur.id, nullptr);
                continue;
            }
            i64 old = current.noteBase.start;
            bool wantSmallest = old < otherStart || (old == otherStart && isFrom);
            i64 low = old < otherStart ? old : otherStart;
            i64 high = old < otherStart ? otherStart : old;
            Handle best = kNullHandle;
            i64 bestStart = 0;
            for (Handle n : content->notes) {
                if (n == h || n == other) continue;
                i64 s = 0;
                if (!noteStart(*doc, n, &s) || s < low || s > high) continue;
                bool better = isNull(best) || (wantSmallest ? s < bestStart : s > bestStart);
                if (better) {
                    best = n;
                    bestStart = s;
                }
            }
            if (isNull(best) || bestStart == otherStart) {
                writeRow(doc, kTableSlurs, slur.id, nullptr);
                continue;
            }
            if (isFrom)
                slur.from = best;
            else
                slur.to = best;
            writeRow(doc, kTableSlurs, slur.id, &slur);
        }
    }

    EntityRecord prev;
    EntityRecord after = emptyRecord();
    bool existed = doc->writeEntity(h, next, &prev);
    bool exists = next != nullptr;
    if (exists) doc->entities.read(h, &after);

    Change c{};
    c.kind = kDiffEntity;
    c.table = 0;
    c.key = 0;
    c.handle = h;
    c.hadBefore = existed;
    c.before = reinterpret_cast<const u8*>(&prev);
    c.beforeIndex = 0;
    c.hasAfter = exists;
    c.after = reinterpret_cast<const u8*>(&after);
    c.imageBytes = kEntityImageBytes;
    record(&open, &openIndex, c);

    if (own) commit();
    return existed;
}

// --- Steps -------------------------------------------------------------------------

bool History::undo(Document* doc) {
    VX_ASSERT(depth == 0);
    if (readsOnly()) return false;
    if (undoStack.count == 0) return false;
    VX_ASSERT(doc != nullptr);
    if (permissions && !permits(*permissions, *doc, undoStack.last(), nullptr, nullptr)) return false;
    Transaction step = undoStack.pop();
    rollBack(doc, step);
    redoStack.push(step);
    return true;
}

bool History::fold(u32 n, const char* label) {
    if (n == 0 || n > undoStack.count || depth > 0) return false;
    u32 first = undoStack.count - n;
    Transaction& into = undoStack[first];
    for (u32 i = first + 1; i < undoStack.count; ++i) {
        Transaction& t = undoStack[i];
        u32 base = into.images.count;
        u32 from = into.diffs.count;
        into.diffs.append(t.diffs.items, t.diffs.count);
        into.images.append(t.images.items, t.images.count);
        for (u32 k = from; k < into.diffs.count; ++k) {
            into.diffs[k].beforeAt += base;
            into.diffs[k].afterAt += base;
        }
        into.marks.append(t.marks.items, t.marks.count);
        freeTransaction(&t);
    }
    undoStack.count = first + 1;
    if (label) setHistoryLabel(into.label, label);
    return true;
}

void History::clear() {
    VX_ASSERT(depth == 0);
    for (Transaction& t : undoStack) freeTransaction(&t);
    for (Transaction& t : redoStack) freeTransaction(&t);
    undoStack.clear();
    redoStack.clear();
    clearedSerial = lastSerial;
}

bool History::undone(u32 serial) const {
    if (serial == 0 || serial <= clearedSerial || serial > lastSerial) return false;
    // Steps get rising serials as they are committed and leave only from the
    // top (an undo, a fold into the lowest of the steps folded), so the stack
    // is in serial order and halving finds a step: a list of the ledger asks
    // this for every entry it shows, however long the history.
    u32 lo = 0, hi = undoStack.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (undoStack[mid].serial < serial) lo = mid + 1;
        else hi = mid;
    }
    return lo == undoStack.count || undoStack[lo].serial != serial;
}

bool History::readsOnly() const { return permissions && ::vx::readsOnly(*permissions); }

// --- Places ------------------------------------------------------------------------

namespace {

// One side of a step's diffs from `from` on and of its marks from `fromMark`
// on: before images newest first when `after` is false, else after images in
// order. Dropped diffs of an open step are skipped.
void applyPart(Document* doc, const Transaction& t, u64 from, u64 fromMark, bool after) {
    if (after) {
        {
            ListHold hold(doc);
            for (u64 i = from; i < t.diffs.count; ++i)
                if (t.diffs[u32(i)].kind != kDiffDropped) applyDiff(doc, t, t.diffs[u32(i)], true);
        }
        for (u64 i = fromMark; i < t.marks.count; ++i) doc->sheets.applyMark(t.marks[u32(i)], true);
        return;
    }
    for (u64 i = t.marks.count; i-- > fromMark;) doc->sheets.applyMark(t.marks[u32(i)], false);
    ListHold hold(doc);
    for (u64 i = t.diffs.count; i-- > from;)
        if (t.diffs[u32(i)].kind != kDiffDropped) applyDiff(doc, t, t.diffs[u32(i)], false);
}

// Where step `i`'s part after `at` begins, given the diffs and marks of the
// steps below it.
void partStart(const Transaction& t, const HistoryPlace& at, u64 diffsBelow, u64 marksBelow, u64* from,
               u64* fromMark) {
    *from = at.diffs > diffsBelow ? at.diffs - diffsBelow : 0;
    *fromMark = at.marks > marksBelow ? at.marks - marksBelow : 0;
    if (*from > t.diffs.count) *from = t.diffs.count;
    if (*fromMark > t.marks.count) *fromMark = t.marks.count;
}

}  // namespace

HistoryPlace History::place() const {
    HistoryPlace p{};
    for (const Transaction& t : undoStack) {
        p.diffs += t.diffs.count;
        p.marks += t.marks.count;
    }
    p.cleared = clearedSerial;
    return p;
}

bool History::reaches(const HistoryPlace& at) const {
    HistoryPlace now = place();
    return at.cleared == clearedSerial && at.diffs <= now.diffs && at.marks <= now.marks;
}

void History::rewind(Document* doc, const HistoryPlace& at) const {
    VX_ASSERT(doc != nullptr);
    if (depth > 0) applyPart(doc, open, 0, 0, false);
    HistoryPlace now = place();
    u64 diffsBelow = now.diffs, marksBelow = now.marks;
    for (u32 i = undoStack.count; i-- > 0;) {
        const Transaction& t = undoStack[i];
        diffsBelow -= t.diffs.count;
        marksBelow -= t.marks.count;
        u64 from, fromMark;
        partStart(t, at, diffsBelow, marksBelow, &from, &fromMark);
        applyPart(doc, t, from, fromMark, false);
        if (diffsBelow <= at.diffs && marksBelow <= at.marks) break;
    }
}

void History::replay(Document* doc, const HistoryPlace& at) const {
    VX_ASSERT(doc != nullptr);
    u64 diffsBelow = 0, marksBelow = 0;
    for (const Transaction& t : undoStack) {
        u64 from, fromMark;
        partStart(t, at, diffsBelow, marksBelow, &from, &fromMark);
        applyPart(doc, t, from, fromMark, true);
        diffsBelow += t.diffs.count;
        marksBelow += t.marks.count;
    }
    if (depth > 0) applyPart(doc, open, 0, 0, true);
}

}  // namespace vx
