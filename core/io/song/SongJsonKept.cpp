// What this version does not read, kept as raw JSON text so that a save puts it
// back; and the conversions of files written by older versions.
//
// A kept piece is either one unread member of an item (or of the song object)
// or a whole item that hangs on something the loader could not load (a track
// of a kind it does not know, and what belongs to such a track). Members are
// stored with the id of their item and written back just before that item's
// object closes; whole items go back at the end of their list, whole tracks
// right after the track that stood before them. The text goes back byte for
// byte: it is never parsed again.
//
// Index:
//   --- The kept store
//   --- Writing kept pieces
//   --- Keeping unread members
//   --- Conversions of older files
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/io/song/SongJson.h"
#include "core/model/PatchBuild.h"

namespace vx {
namespace {

// The lists whose items' unread members are kept, by kind 1 to 9.
const char* const kKeptLists[] = {"tracks", "clips", "placements", "markers", "buses",
                                  "presentations", "smart", "playlists", "sends"};
constexpr u32 kKeptListCount = sizeof kKeptLists / sizeof kKeptLists[0];

// Kept texts are named by 32-bit offsets; a text that would not fit is not
// kept (no song file comes near this).
constexpr u64 kMaxPool = 0x7FFFFFFFu;

// Blocks of the tree an unbuilt array inside a kept item is built into.
constexpr u64 kDeferredTreeBlockBytes = 64 * 1024;

bool poolFits(const Document& doc, u64 length) { return u64(doc.keptTexts.count) + length + 1 <= kMaxPool; }

u32 appendText(Document& doc, const char* text, u32 length) {
    u32 at = doc.keptTexts.count;
    if (length > 0) doc.keptTexts.append(text, length);
    doc.keptTexts.push('\0');
    return at;
}

void pushWhole(Document& doc, u8 list, u32 key, u32 after, const char* text, u32 length) {
    KeptJson row;
    std::memset(&row, 0, sizeof row);
    row.list = list;
    row.whole = 1;
    row.key = key;
    row.after = after;
    row.valueAt = appendText(doc, text, length);
    row.valueLength = length;
    doc.keptItems.push(row);
}

// A whole part in 1 to 2147483647 raises maxId.
void seeId(Loader& loader, const JsonValue* v) {
    i64 id = wholePart(v, 0);
    if (isFileId(id)) loader.sawId(u32(id));
}

// Raises maxId past every id inside a kept item: each member named "id" or
// "voices" that is a number, or each number of such a member's array, at any
// depth. The parser bounds the nesting, so the recursion is bounded too.
void seenIds(Loader& loader, const JsonValue* v) {
    if (!v || (v->kind != kJsonObject && v->kind != kJsonArray)) return;
    for (const JsonValue* c = v->child; c; c = c->next) {
        if (v->kind == kJsonObject && c->key && (std::strcmp(c->key, "id") == 0 || std::strcmp(c->key, "voices") == 0)) {
            if (c->kind == kJsonNumber) seeId(loader, c);
            if (c->kind == kJsonArray)
                for (const JsonValue* n = c->child; n; n = n->next) seeId(loader, n);
        }
        if (!c->deferred) {
            seenIds(loader, c);
            continue;
        }
        // A clip's notes the parse left unbuilt may hold ids of their own.
        Arena built;
        built.init(loader.alloc, kDeferredTreeBlockBytes);
        seenIds(loader, jsonExpand(c, &built));
        built.destroy();
    }
}

// An item's id and its place in its array.
struct IdAt {
    u32 id;
    u32 at;
    const JsonValue* item;
};

bool idAtBefore(const IdAt& a, const IdAt& b) { return a.id != b.id ? a.id < b.id : a.at < b.at; }

// Of the items of `list` that share a valid "id", one speaks for the id: the
// one the loader loaded (its step marks it), else the first. first[i] becomes
// 1 + the index of its group in `ids` for that item and stays 0 for the others.
// Sorting keeps a long list with many unread members linear enough instead of
// comparing every item with all before it.
void markFirstIds(JsonValue* list, Array<IdAt>& ids, Array<u32>& first) {
    ids.clear();
    first.clear();
    u32 at = 0;
    for (JsonValue* item = list->child; item; item = item->next, ++at) {
        first.push(0);
        i64 id = isJsonObject(item) ? item->integer("id", 0) : 0;
        if (isFileId(id)) ids.push(IdAt{u32(id), at, item});
    }
    std::sort(ids.begin(), ids.end(), idAtBefore);
    for (u32 start = 0; start < ids.count;) {
        u32 end = start + 1;
        while (end < ids.count && ids[end].id == ids[start].id) ++end;
        u32 speaker = start;
        for (u32 i = start; i < end; ++i) {
            if (!ids[i].item->readMark) continue;
            speaker = i;
            break;
        }
        first[ids[speaker].at] = start + 1;
        start = end;
    }
}

// A member of an object and its place among the members.
struct NameAt {
    const char* name;
    u32 at;
    const JsonValue* member;
};

bool nameAtBefore(const NameAt& a, const NameAt& b) {
    int order = std::strcmp(a.name, b.name);
    return order != 0 ? order < 0 : a.at < b.at;
}

// Whether a member named `name` of one of the items was read.
bool readOnAny(const IdAt* items, u32 count, const char* name) {
    for (u32 i = 0; i < count; ++i)
        for (const JsonValue* m = items[i].item->child; m; m = m->next)
            if (m->readMark && m->key && std::strcmp(m->key, name) == 0) return true;
    return false;
}

// Keeps the unread members of `object` for item `key` of `list`, in file
// order. A member whose name an earlier member of the object has is not kept:
// the reader takes the first member of a name, so writing the later one back
// would make it the one read after the next open (say, a second "written" of
// a track whose first was 0 and so is left out of the save).
//
// When later items share the item's id, the loaded one may be any of them; a
// name the loader read on one of them is one this version understands and
// writes itself, so it is not kept either: written into the loaded item it
// would stand twice.
void keepUnread(Loader& loader, u8 list, u32 key, const JsonValue* object, Array<NameAt>& names,
                const IdAt* later, u32 laterCount) {
    names.clear();
    u32 at = 0;
    for (const JsonValue* m = object->child; m; m = m->next, ++at) names.push(NameAt{m->key ? m->key : "", at, m});
    std::sort(names.begin(), names.end(), nameAtBefore);
    // Back in file order, each unread member that is first of its name.
    Array<const JsonValue*> keep;
    keep.init(names.alloc);
    keep.pushZeroed(names.count);
    for (u32 i = 0; i < names.count; ++i) {
        const NameAt& n = names[i];
        bool firstOfName = i == 0 || std::strcmp(names[i - 1].name, n.name) != 0;
        if (firstOfName && !n.member->readMark && !readOnAny(later, laterCount, n.name)) keep[n.at] = n.member;
    }
    for (const JsonValue* m : keep)
        if (m) loader.keepMember(list, key, m);
    keep.release();
}

}  // namespace

// --- The kept store ---------------------------------------------------------------------------

u32 Loader::keptText(const char* text, u32 length) { return appendText(*doc, text, length); }

void Loader::keepMember(u8 list, u32 key, const JsonValue* member) {
    if (!member || !member->key || !member->source) return;
    u32 nameLength = u32(std::strlen(member->key));
    if (!poolFits(*doc, u64(nameLength) + member->sourceLength + 1)) return;
    KeptJson row;
    std::memset(&row, 0, sizeof row);
    row.list = list;
    row.key = key;
    row.nameAt = keptText(member->key, nameLength);
    row.nameLength = nameLength;
    row.valueAt = keptText(member->source, member->sourceLength);
    row.valueLength = member->sourceLength;
    doc->keptItems.push(row);
}

void Loader::keepWhole(u8 list, const JsonValue* item, u32 key, u32 after) {
    if (!item || !item->source || !poolFits(*doc, item->sourceLength)) return;
    pushWhole(*doc, list, key, after, item->source, item->sourceLength);
    seenIds(*this, item);
}

bool Loader::keptTrack(i64 id) const { return isFileId(id) && keptWhole(kKeptTracks, u32(id)); }

namespace {

// A whole kept item's (list, key) as a set entry; never 0, as a whole item's
// list is never the song object's.
u64 wholePair(u8 list, u32 key) { return (u64(list) << 32 | key) + 1; }

u32 pairHome(u64 pair, u32 capacity) { return u32((pair * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1); }

// Whether the set holds `pair`; with `add`, puts it in when it does not.
bool pairSetHas(Array<u64>& slots, u64 pair, bool add) {
    u32 mask = slots.count - 1;
    for (u32 s = pairHome(pair, slots.count);; s = (s + 1) & mask) {
        if (slots.items[s] == pair) return true;
        if (slots.items[s] != 0) continue;
        if (add) slots.items[s] = pair;
        return false;
    }
}

}  // namespace

bool Loader::keptWhole(u8 list, u32 key) const {
    // Kept items are only ever appended: the set takes in the new ones. It
    // holds at most half as many pairs as slots.
    Array<u64>& slots = keptWholeSlots;
    for (; keptWholeSeen < doc->keptItems.count; ++keptWholeSeen) {
        const KeptJson& k = doc->keptItems[keptWholeSeen];
        if (!k.whole) continue;
        if (u64(keptWholeCount + 1) * 2 > slots.count) {
            Array<u64> grown;
            grown.init(slots.alloc);
            grown.pushZeroed(slots.count ? slots.count * 2 : 64);
            for (u64 pair : slots)
                if (pair) pairSetHas(grown, pair, true);
            slots.release();
            slots = grown;
        }
        if (!pairSetHas(slots, wholePair(k.list, k.key), true)) ++keptWholeCount;
    }
    return slots.count > 0 && pairSetHas(slots, wholePair(list, key), false);
}

bool hasKeptWhole(const Document& doc, u8 list) {
    for (const KeptJson& k : doc.keptItems)
        if (k.whole && k.list == list) return true;
    return false;
}

void keepWholeText(Document& doc, u8 list, u32 key, const char* value, u32 length) {
    if (!value || !poolFits(doc, length)) return;
    pushWhole(doc, list, key, key, value, length);
}

// --- Writing kept pieces ----------------------------------------------------------------------

void writeKept(const Document& doc, JsonWriter& w, u8 list, u32 key) {
    u32 count = 0;
    const u32* group = doc.keptGroup(false, list, key, &count);
    for (u32 i = 0; i < count; ++i) {
        const KeptJson& k = doc.keptItems[group[i]];
        w.key(&doc.keptTexts[k.nameAt]);
        w.rawValue(&doc.keptTexts[k.valueAt], k.valueLength);
    }
}

void writeKeptAll(const Document& doc, JsonWriter& w, u8 list) {
    for (const KeptJson& k : doc.keptItems)
        if (k.whole && k.list == list) w.rawValue(&doc.keptTexts[k.valueAt], k.valueLength);
}

void writeKeptWhole(const Document& doc, JsonWriter& w, u32 after) {
    u32 count = 0;
    const u32* group = doc.keptGroup(true, kKeptTracks, after, &count);
    for (u32 i = 0; i < count; ++i) {
        const KeptJson& k = doc.keptItems[group[i]];
        w.rawValue(&doc.keptTexts[k.valueAt], k.valueLength);
    }
}

void writeKeptSong(JsonWriter& w, const Document& doc) { writeKept(doc, w, kKeptSong, 0); }

// --- Keeping unread members -------------------------------------------------------------------

void Loader::keepUnknown(JsonValue* song) {
    if (!isJsonObject(song)) return;
    Array<NameAt> names;
    names.init(alloc);
    keepUnread(*this, kKeptSong, 0, song, names, nullptr, 0);
    Array<IdAt> ids;
    ids.init(alloc);
    Array<u32> first;
    first.init(alloc);
    for (u32 i = 0; i < kKeptListCount; ++i) {
        u8 kind = u8(i + 1);
        // Every list was asked for by its step, so this marks nothing new.
        JsonValue* list = song->get(kKeptLists[i]);
        if (!isJsonArray(list)) continue;
        markFirstIds(list, ids, first);
        u32 at = 0;
        for (JsonValue* item = list->child; item; item = item->next, ++at) {
            if (!isJsonObject(item)) continue;
            i64 id = item->integer("id", 0);
            // One item speaks for its id: the loaded one, whose members the
            // writer puts back, or the first when none loaded.
            if (!isFileId(id) || !first[at] || keptWhole(kind, u32(id))) continue;
            bool unread = false;
            for (const JsonValue* m = item->child; m && !unread; m = m->next) unread = !m->readMark;
            if (!unread) continue;
            u32 from = first[at];
            u32 to = from;
            while (to < ids.count && ids[to].id == u32(id)) ++to;
            // A loaded item needs no help from the others: the loader asked it
            // for every member this version writes.
            if (item->readMark) from = to;
            keepUnread(*this, kind, u32(id), item, names, ids.items + from, to - from);
            sawId(u32(id));
        }
    }
    first.release();
    ids.release();
    names.release();
}

// --- Conversions of older files --------------------------------------------------------------

namespace {

// Articulation bits the conversions move.
constexpr u32 kHammerOn = 1u << 0;
constexpr u32 kPullOff = 1u << 1;
constexpr u32 kSlideIn = 1u << 2;
constexpr u32 kSlideOut = 1u << 3;
constexpr u32 kSlideToNext = 1u << 4;
constexpr u32 kSlideOutUp = 1u << 22;
// Older files marked a legato slide on the note it reaches.
constexpr u32 kLegatoSlide = 1u << 31;
constexpr u32 kStrings = 16;
constexpr u32 kFretted = kMaskNoteBase | kMaskStringFret;

EntityRecord readNote(const Document& doc, Handle h) {
    EntityRecord r = emptyRecord();
    doc.entities.read(h, &r);
    return r;
}

// Sets the articulation flags of a record, dropping the component when none is
// left so the note equals what a later load of its save gives.
void setFlags(EntityRecord& r, u32 flags) {
    r.articulations.flags = flags;
    if (flags)
        r.mask |= kMaskArticulations;
    else
        r.mask &= ~kMaskArticulations;
}

// Writes a changed note back. The note came from the file, so it is checked
// again rather than trusted.
void putNote(Document& doc, Handle h, const EntityRecord& r) {
    if (doc.isRecordValid(r)) doc.writeEntity(h, &r, nullptr);
}

// The handles of a content's notes in sorted order, copied so that writing a
// note back cannot disturb the walk.
void copyNotes(const DocContent& c, Array<Handle>& out) {
    out.clear();
    if (c.notes.count) out.append(c.notes.items, c.notes.count);
}

// The note of the content on `string` latest in its sorted order, other than
// `except`; 0 when none.
Handle lastOnString(const Document& doc, const DocContent* c, u8 string, Handle except) {
    if (!c) return kNullHandle;
    for (u32 i = c->notes.count; i > 0; --i) {
        Handle h = c->notes[i - 1];
        if (h == except) continue;
        u32 mask = doc.entities.mask(h);
        if ((mask & kFretted) != kFretted) continue;
        EntityRecord r = readNote(doc, h);
        if (r.stringFret.string == string) return h;
    }
    return kNullHandle;
}

// Where a hammer-on or pull-off marked on note `h` (in content `c`) starts when
// no earlier note on its string in the same content exists: the end of the
// content itself when a placement loops it, else the content placed just
// before on the same voice.
Handle fromPlacements(const Document& doc, const DocContent* c, Handle h, u8 string) {
    for (const ClipInstance& p : doc.instances) {
        if (p.contentId != c->id) continue;
        Handle found = kNullHandle;
        if (doc.spanOf(p) > c->length) found = lastOnString(doc, c, string, h);
        if (isNull(found)) {
            const ClipInstance* before = nullptr;
            for (const ClipInstance& q : doc.instances)
                if (q.voiceId == p.voiceId && q.start < p.start && (!before || q.start > before->start)) before = &q;
            if (before) found = lastOnString(doc, doc.content(before->contentId), string, h);
        }
        if (!isNull(found)) return found;
    }
    return kNullHandle;
}

struct Marked {
    Handle note;
    u32 bits;
};

}  // namespace

void Loader::legacySlides() {
    Array<Handle> notes;
    notes.init(alloc);
    for (const DocContent& c : doc->contents) {
        Handle last[kStrings] = {};
        copyNotes(c, notes);
        for (Handle h : notes) {
            if ((doc->entities.mask(h) & kFretted) != kFretted) continue;
            EntityRecord r = readNote(*doc, h);
            u8 string = r.stringFret.string;
            if (string >= kStrings) continue;
            if ((r.mask & kMaskArticulations) && (r.articulations.flags & kLegatoSlide)) {
                u32 flags = r.articulations.flags & ~kLegatoSlide;
                Handle earlier = last[string];
                EntityRecord e = !isNull(earlier) ? readNote(*doc, earlier) : emptyRecord();
                if (!isNull(earlier) && e.noteBase.start < r.noteBase.start) {
                    u32 theirs = e.mask & kMaskArticulations ? e.articulations.flags : 0;
                    setFlags(e, (theirs & ~(kSlideOut | kSlideToNext | kSlideOutUp)) | kSlideToNext);
                    putNote(*doc, earlier, e);
                } else {
                    flags |= kSlideIn;
                }
                setFlags(r, flags);
                putNote(*doc, h, r);
            }
            last[string] = h;
        }
    }
    notes.release();
}

void Loader::legacyLegato() {
    Array<Handle> notes;
    notes.init(alloc);
    Array<Marked> marked;
    marked.init(alloc);
    for (const DocContent& c : doc->contents) {
        copyNotes(c, notes);
        for (Handle h : notes) {
            if ((doc->entities.mask(h) & kFretted) != kFretted) continue;
            EntityRecord r = readNote(*doc, h);
            u32 flags = r.mask & kMaskArticulations ? r.articulations.flags : 0;
            u32 bits = flags & (kHammerOn | kPullOff);
            if (!bits) continue;
            marked.push(Marked{h, bits});
            setFlags(r, flags & ~bits);
            putNote(*doc, h, r);
        }
    }
    for (const Marked& m : marked) {
        if (!doc->entities.isAlive(m.note)) continue;
        EntityRecord r = readNote(*doc, m.note);
        if (!(r.mask & kMaskNoteClip)) continue;
        const DocContent* c = doc->content(r.noteClip.contentId);
        if (!c) continue;
        Handle from = doc->noteBeforeOnString(m.note);
        if (isNull(from)) from = fromPlacements(*doc, c, m.note, r.stringFret.string);
        if (isNull(from)) continue;
        EntityRecord f = readNote(*doc, from);
        u32 theirs = f.mask & kMaskArticulations ? f.articulations.flags : 0;
        setFlags(f, (theirs & ~(kHammerOn | kPullOff)) | m.bits);
        putNote(*doc, from, f);
    }
    marked.release();
    notes.release();
}

void Loader::legacyLanes() {
    for (const LegacyPoints& lane : legacyPoints) {
        if (!doc->automationLane(lane.laneId) || !isJsonArray(lane.points)) continue;
        i64 lastTick = 0;
        for (JsonValue* p = lane.points->child; p; p = p->next) {
            if (!isJsonArray(p)) continue;
            const JsonValue* tick = p->child;
            if (isJsonNumber(tick) && tick->number < 1e12) {
                i64 t = wholePart(tick, 0);
                if (t > lastTick) lastTick = t;
            }
        }
        const MeterMap& meter = doc->meter;
        u32 clip = doc->addLaneClip(lane.laneId, 0, meter.barStart(meter.barAt(lastTick) + 1));
        for (JsonValue* p = lane.points->child; p; p = p->next)
            if (!point(p, clip)) skip();
    }
    legacyPoints.release();
}

void Loader::doubleTracks() {
    for (u32 track : doubled) setTakes(*doc, track, 2);
}

}  // namespace vx
