#include "core/edit/Clipboard.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/base/Arena.h"
#include "core/edit/Editor.h"
#include "core/edit/Fretting.h"
#include "core/edit/History.h"
#include "core/io/Archive.h"
#include "core/io/Json.h"
#include "core/io/song/SongFile.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/RowRules.h"

namespace vx {
namespace {

L10nSlot gPasteLabel = l10nSlot("Paste");

constexpr u32 kClipboardTextBytes = 96;
constexpr const char* kClipboardFormat = "{\"kivo-clipboard\": 1, \"kind\": \"%s\"}\n";
// Anything shorter cannot even hold a ZIP signature.
constexpr u64 kShortestClipboard = 4;
constexpr u64 kJsonBlockBytes = 1024;
// A written fret outside this range sounds nothing (the song's own rule).
constexpr int kWrittenFretLimit = 99;
constexpr i64 kLatestTick = INT64_MAX;

// Components a note can lose and still be the same note on another track.
constexpr u32 kDroppableParts = kMaskBend | kMaskGrace | kMaskNoteMods | kMaskOrnament;

bool isNoteTrack(const Track& t) { return t.kind == kKindStrings || t.kind == kKindDrums || t.kind == kKindKeys; }

// Ticks add without wrapping: a far target tick ends at the latest tick.
i64 addTicks(i64 a, i64 b) { return a > kLatestTick - b ? kLatestTick : a + b; }

// Both fretted, same string count, same open strings and same capo.
bool sameStrings(const Track& a, const Track& b) {
    if (a.kind != kKindStrings || b.kind != kKindStrings) return false;
    if (a.rowCount != b.rowCount || a.capo != b.capo) return false;
    u32 n = a.rowCount < 16 ? a.rowCount : 16;
    return std::memcmp(a.tuning, b.tuning, n) == 0;
}

bool sameDrumLanes(const Track& a, const Track& b) {
    if (a.rowCount != b.rowCount) return false;
    u32 n = a.rowCount < 16 ? a.rowCount : 16;
    return std::memcmp(a.laneElements, b.laneElements, n) == 0;
}

// Removes component `mask` from the record, zeroing its bytes as a record
// without it must have them.
void dropComponents(EntityRecord* r, u32 mask) {
    for (u32 bit = 0; bit < kComponentCount; ++bit) {
        if (!(mask & (1u << bit)) || !(r->mask & (1u << bit))) continue;
        std::memset(reinterpret_cast<u8*>(r) + kComponentOffsets[bit], 0, kComponentSizes[bit]);
        r->mask &= ~(1u << bit);
    }
}

// --- Copying ----------------------------------------------------------------------------

// A note that counts for a copy.
struct CopyNote {
    Handle handle;
    EntityRecord record;
    i64 place;          // instance start + note start in the song
    u32 sourceTrack;    // index in the song's track table
    u32 order;          // its place among the handles given
    u8 duplicate;       // a later handle naming a note already taken
    u8 reserved[7];
};

struct CopyTrack {
    u32 sourceTrack;  // index in the song's track table
    u32 trackId;      // in the clip song
    u32 voiceId;
    u32 reserved;
};

struct HandlePair {
    Handle from;
    Handle to;
};

i32 trackIndexOf(const Document& doc, u32 trackId) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == trackId) return i32(i);
    return -1;
}

const ClipInstance* firstInstanceOf(const Document& doc, u32 contentId) {
    for (const ClipInstance& inst : doc.instances)
        if (inst.contentId == contentId) return &inst;
    return nullptr;
}

// The copy of `h` among `pairs` sorted by `from`; null when it has none.
Handle copyOf(const Array<HandlePair>& pairs, Handle h) {
    const HandlePair* begin = pairs.items;
    const HandlePair* end = pairs.items + pairs.count;
    const HandlePair* at = std::lower_bound(begin, end, h, [](const HandlePair& p, Handle key) {
        return handleValue(p.from) < handleValue(key);
    });
    return at != end && at->from == h ? at->to : kNullHandle;
}

// Gathers the notes that count, marking repeated handles; false when none.
bool gatherCopies(const Document& doc, const Handle* notes, u32 count, Array<CopyNote>* out) {
    for (u32 i = 0; i < count; ++i) {
        CopyNote n;
        std::memset(&n, 0, sizeof n);
        if (!readNote(doc, notes[i], &n.record)) continue;
        const ClipInstance* inst = firstInstanceOf(doc, n.record.noteClip.contentId);
        const Track* track = doc.trackForContent(n.record.noteClip.contentId);
        if (!inst || !track || !isNoteTrack(*track)) continue;
        n.handle = notes[i];
        n.place = addTicks(inst->start, n.record.noteBase.start);
        n.sourceTrack = u32(trackIndexOf(doc, track->id));
        n.order = out->count;
        out->push(n);
    }
    if (out->count == 0) return false;
    // Repeats found by handle order; the first of the given order stays.
    Array<u32> byHandle;
    byHandle.init(out->alloc);
    for (u32 i = 0; i < out->count; ++i) byHandle.push(i);
    std::sort(byHandle.begin(), byHandle.end(), [out](u32 a, u32 b) {
        u64 ha = handleValue((*out)[a].handle), hb = handleValue((*out)[b].handle);
        return ha != hb ? ha < hb : a < b;
    });
    for (u32 i = 1; i < byHandle.count; ++i)
        if ((*out)[byHandle[i]].handle == (*out)[byHandle[i - 1]].handle) (*out)[byHandle[i]].duplicate = 1;
    byHandle.release();
    return true;
}

// Builds the clip song from the gathered notes; gives the notes copied.
u32 buildClipSong(const Document& doc, const Array<CopyNote>& notes, Document* clip, Allocator* alloc) {
    i64 earliest = kLatestTick;
    for (const CopyNote& n : notes) earliest = std::min(earliest, n.place);

    // One track for each source track, made in the order the handles name them
    // and then listed in the song's order.
    Array<CopyTrack> tracks;
    tracks.init(alloc);
    for (const CopyNote& n : notes) {
        bool known = false;
        for (const CopyTrack& t : tracks) known = known || t.sourceTrack == n.sourceTrack;
        if (known) continue;
        Track row = doc.tracks[n.sourceTrack];
        row.id = clip->newId();
        clip->tracks.push(row);
        CopyTrack t = {n.sourceTrack, row.id, clip->addVoice(row.id), 0};
        tracks.push(t);
    }
    std::sort(tracks.begin(), tracks.end(),
              [](const CopyTrack& a, const CopyTrack& b) { return a.sourceTrack < b.sourceTrack; });
    for (u32 i = 0; i < tracks.count; ++i) {
        Track row = doc.tracks[tracks[i].sourceTrack];
        row.id = tracks[i].trackId;
        clip->tracks[i] = row;
    }

    Array<HandlePair> pairs;
    pairs.init(alloc);
    for (const CopyTrack& t : tracks) {
        i64 length = 1;
        for (const CopyNote& n : notes)
            if (n.sourceTrack == t.sourceTrack)
                length = std::max(length, addTicks(n.place - earliest, n.record.noteBase.length));
        u32 content = clip->addClipContent(t.trackId, length);
        clip->addClipInstance(t.voiceId, content, 0);
        for (const CopyNote& n : notes) {
            if (n.sourceTrack != t.sourceTrack || n.duplicate) continue;
            EntityRecord r = n.record;
            r.noteClip.contentId = content;
            r.noteBase.start = n.place - earliest;
            if (!clip->isRecordValid(r)) continue;
            Handle h = clip->reserveEntityId();
            clip->writeEntity(h, &r, nullptr);
            pairs.push(HandlePair{n.handle, h});
        }
    }
    tracks.release();

    std::sort(pairs.begin(), pairs.end(),
              [](const HandlePair& a, const HandlePair& b) { return handleValue(a.from) < handleValue(b.from); });
    for (const Slur& s : doc.slurs) {
        Handle from = copyOf(pairs, s.from);
        Handle to = copyOf(pairs, s.to);
        if (isNull(from) || isNull(to)) continue;
        EntityRecord first;
        clip->entities.read(from, &first);
        Slur row = s;
        row.id = clip->nextId;
        row.contentId = first.noteClip.contentId;
        row.from = from;
        row.to = to;
        if (!isSlurValid(*clip, row)) continue;
        row.id = clip->newId();
        clip->writeRow(kTableSlurs, row.id, &row, nullptr, nullptr, kNoRowIndex);
    }
    u32 copied = pairs.count;
    pairs.release();
    return copied;
}

// --- Reading ------------------------------------------------------------------------------

// Opens clipboard bytes into `clip` (freshly initialised) and gives their kind.
u32 openClipboard(const void* bytes, u64 size, Document* clip, ProjectExtras* extras, Allocator* alloc) {
    if (!bytes || size < kShortestClipboard) return kClipboardNone;
    if (openProject(bytes, size, clip, extras) != kOpenLoaded) return kClipboardNone;
    const StashedEntry* entry = extras->entry(kClipboardEntry);
    if (!entry || !entry->bytes || entry->size == 0) return kClipboardNone;
    Arena arena;
    arena.init(alloc, kJsonBlockBytes);
    u32 kind = kClipboardNone;
    JsonValue* root = jsonParse(static_cast<const char*>(entry->bytes), entry->size, &arena);
    if (root && root->kind == kJsonObject && root->num("kivo-clipboard", 0) > 0) {
        const char* name = root->str("kind", "");
        if (std::strcmp(name, "notes") == 0) kind = kClipboardNotes;
        else if (std::strcmp(name, "clips") == 0) kind = kClipboardClips;
    }
    arena.destroy();
    return kind;
}

// --- Pasting ------------------------------------------------------------------------------

// One clipboard note on its way into the song.
struct PasteItem {
    Handle source;  // in the clip song
    EntityRecord record;
    i64 place;      // in the song (notes), or the start inside its content (clips)
    u32 order;      // its place among the items as gathered
    i16 fret;
    u8 string;
    u8 ok;          // a string and fret (or lane and technique) were found
};

struct Paste {
    Editor* editor;
    Document* song;
    const Document* clip;
    const PasteTarget* target;
    Allocator* alloc;
    Array<PasteItem> items;
    Array<HandlePair> pairs;  // (clip song note, pasted note), in the order pasted
    Array<Handle>* outNotes;
    Array<u32>* outClips;
    PasteResult result;
};

void sortItems(Array<PasteItem>& items) {
    std::sort(items.begin(), items.end(), [](const PasteItem& a, const PasteItem& b) {
        return a.place != b.place ? a.place < b.place : a.order < b.order;
    });
}

void addItem(Paste& p, Handle h, i64 place) {
    PasteItem item;
    std::memset(&item, 0, sizeof item);
    item.source = h;
    p.clip->entities.read(h, &item.record);
    item.place = place;
    item.order = p.items.count;
    p.items.push(item);
}

// The lowest fret (0 up to the highest) on which a string of `to` plays the
// pitch; the first string wins a tie. False when no string can.
bool lowestFret(const Track& to, int pitch, u8* string, i16* fret) {
    int best = -1;
    for (u32 s = 0; s < to.rowCount && s < 16; ++s) {
        int f = pitch - int(to.tuning[s]) - int(to.capo);
        if (f < 0 || f > int(to.maxFret)) continue;
        if (best < 0 || f < *fret) {
            best = int(s);
            *fret = i16(f);
        }
    }
    if (best < 0) return false;
    *string = u8(best);
    return true;
}

void chooseForDrums(Array<PasteItem>& items, const Track& from, const Track& to) {
    bool same = sameDrumLanes(from, to);
    for (PasteItem& item : items) {
        if (same) {
            item.string = item.record.stringFret.string;
            item.fret = item.record.stringFret.fret;
            item.ok = 1;
            continue;
        }
        for (u32 lane = 0; lane < to.rowCount && !item.ok; ++lane) {
            const DrumElement* e = Document::drumElement(to, lane);
            if (!e) continue;
            for (u32 t = 0; t < e->techniqueCount && t < kDrumTechniqueSlots; ++t) {
                if (e->techniques[t].midiNote != item.record.noteBase.pitch) continue;
                item.string = u8(lane);
                item.fret = i16(t);
                item.ok = 1;
                break;
            }
        }
    }
}

void chooseFromKeys(Array<PasteItem>& items, const Track& to, Allocator* alloc) {
    FretOptions options;
    std::memset(&options, 0, sizeof options);
    options.strings = to.rowCount;
    std::memcpy(options.openPitch, to.tuning, sizeof options.openPitch);
    options.capo = to.capo;
    options.highestFret = to.maxFret;
    Array<FretInput> inputs;
    inputs.init(alloc);
    Array<FretChoice> answers;
    answers.init(alloc);
    for (const PasteItem& item : items)
        inputs.push(FretInput{item.place, item.record.noteBase.pitch, item.record.noteBase.length});
    answers.pushZeroed(items.count);
    if (solveFretting(options, inputs.items, inputs.count, answers.items, alloc)) {
        for (u32 i = 0; i < items.count; ++i) {
            items[i].string = answers[i].string;
            items[i].fret = i16(answers[i].fret);
            items[i].ok = 1;
        }
    } else {
        for (PasteItem& item : items)
            item.ok = lowestFret(to, item.record.noteBase.pitch, &item.string, &item.fret) ? 1 : 0;
    }
    answers.release();
    inputs.release();
}

void chooseFromStrings(Array<PasteItem>& items, const Track& from, const Track& to, i64 shift) {
    // A shift that would push any note off the neck is dropped for all of them,
    // so that the passage keeps its shape.
    for (const PasteItem& item : items) {
        i64 s = i64(item.record.stringFret.string) + shift;
        if (s < 0 || s >= i64(to.rowCount)) {
            shift = 0;
            break;
        }
    }
    bool keepFrets = sameStrings(from, to) && shift == 0;
    for (PasteItem& item : items) {
        i64 s = std::min(i64(item.record.stringFret.string) + shift, i64(to.rowCount) - 1);
        if (s < 0 || s >= 16) continue;
        int fret = keepFrets ? int(item.record.stringFret.fret)
                             : int(item.record.noteBase.pitch) - (int(to.tuning[s]) + int(to.capo));
        if (fret < -kWrittenFretLimit || fret > kWrittenFretLimit) continue;
        item.string = u8(s);
        item.fret = i16(fret);
        item.ok = 1;
    }
}

// Chooses strings and frets (or lanes and techniques) for the items of one
// clipboard track landing on `to`.
void chooseStrings(Paste& p, const Track& from, const Track& to, i64 shift) {
    if (to.kind == kKindKeys) {
        for (PasteItem& item : p.items) item.ok = 1;
    } else if (to.kind == kKindDrums) {
        chooseForDrums(p.items, from, to);
    } else if (from.kind == kKindKeys) {
        chooseFromKeys(p.items, to, p.alloc);
    } else {
        chooseFromStrings(p.items, from, to, shift);
    }
}

// Sets the chosen place of `item` on the record (already in its new content)
// and checks it against the song, dropping what the target cannot carry.
bool fitRecord(const Paste& p, const PasteItem& item, const Track& to, EntityRecord* r) {
    if (!item.ok) return false;
    if (to.kind == kKindKeys) {
        dropComponents(r, kMaskStringFret);
    } else {
        r->mask |= kMaskStringFret;
        r->stringFret = StringFret{};
        r->stringFret.string = item.string;
        r->stringFret.fret = i8(item.fret);
    }
    if ((r->mask & kMaskGrace) && to.kind != kKindDrums) p.song->followGraces(*p.clip, item.record, r);
    if (p.song->isRecordValid(*r)) return true;
    dropComponents(r, kDroppableParts);
    return p.song->isRecordValid(*r);
}

// Widens a keys track's range to hold `pitch`, inside the paste's step.
void widenKeys(Paste& p, u32 trackId, u8 pitch) {
    const Track* t = p.song->track(trackId);
    if (!t || t->kind != kKindKeys) return;
    if (pitch >= t->range[0] && pitch <= t->range[1]) return;
    Track row = *t;
    if (pitch < row.range[0]) row.range[0] = pitch;
    if (pitch > row.range[1]) row.range[1] = pitch;
    if (!p.song->isTrackRowValid(row)) return;
    p.editor->history.writeRow(p.song, kTableTracks, row.id, &row);
}

// Writes a fitted note as a new entity and reports it.
void writeNote(Paste& p, const PasteItem& item, const EntityRecord& r) {
    Handle h = p.song->reserveEntityId();
    p.editor->history.write(p.song, h, &r);
    p.pairs.push(HandlePair{item.source, h});
    if (p.outNotes) p.outNotes->push(h);
    ++p.result.notes;
}

// The clip instance `clipAt` names for the item, copied; false when there is
// none the note can go into.
bool clipFor(const Paste& p, u32 targetIndex, const Track& to, i64 place, ClipInstance* out, i64* length) {
    if (!p.target->clipAt) return false;
    const ClipInstance* inst = p.target->clipAt(p.target->user, targetIndex, place);
    if (!inst) return false;
    *out = *inst;
    const DocContent* c = p.song->content(out->contentId);
    // A clip of another track would take notes fretted for this one.
    if (!c || c->length <= 0 || c->trackId != to.id || place < out->start) return false;
    *length = c->length;
    return true;
}

bool kindsMeet(const Track& from, const Track& to) {
    if (!isNoteTrack(from) || !isNoteTrack(to)) return false;
    return (from.kind == kKindDrums) == (to.kind == kKindDrums);
}

// The target's pitchFor applied to the items of a pitched track; the notes
// it leaves out are counted as skipped. True when it was applied.
bool movePitches(Paste& p, const Track& from, const Track& to) {
    if (!p.target->pitchFor || from.kind == kKindDrums || to.kind == kKindDrums) return false;
    u32 kept = 0;
    for (u32 i = 0; i < p.items.count; ++i) {
        PasteItem item = p.items[i];
        int pitch = p.target->pitchFor(p.target->user, item.record.noteBase.pitch);
        if (pitch < 0 || pitch > 127) {
            ++p.result.skipped;
            continue;
        }
        item.record.noteBase.pitch = u8(pitch);
        p.items[kept++] = item;
    }
    p.items.count = kept;
    return true;
}

void pasteNotes(Paste& p) {
    const Document& clip = *p.clip;
    const PasteTarget& target = *p.target;
    for (u32 ti = 0; ti < clip.tracks.count; ++ti) {
        const Track from = clip.tracks[ti];
        p.items.clear();
        for (const ClipInstance& inst : clip.instances) {
            const DocContent* c = clip.content(inst.contentId);
            if (!c || c->trackId != from.id) continue;
            for (Handle h : c->notes) {
                EntityRecord r;
                clip.entities.read(h, &r);
                addItem(p, h, addTicks(addTicks(inst.start, target.tick), r.noteBase.start));
            }
        }
        if (p.items.count == 0) continue;
        u64 targetIndex = u64(target.firstTrack) + ti;
        if (targetIndex >= p.song->tracks.count || !kindsMeet(from, p.song->tracks[u32(targetIndex)])) {
            p.result.skipped += p.items.count;
            continue;
        }
        const Track to = p.song->tracks[u32(targetIndex)];
        bool moved = movePitches(p, from, to);
        sortItems(p.items);

        i64 shift = 0;
        if (target.string >= 0 && clip.tracks.count == 1 && from.kind == kKindStrings && to.kind == kKindStrings) {
            i32 lowest = p.items[0].record.stringFret.string;
            for (const PasteItem& item : p.items)
                if (item.place == p.items[0].place) lowest = std::min(lowest, i32(item.record.stringFret.string));
            shift = i64(target.string) - lowest;
        }
        if (moved && to.kind == kKindStrings)
            chooseFromKeys(p.items, to, p.alloc);
        else
            chooseStrings(p, from, to, shift);

        for (const PasteItem& item : p.items) {
            ClipInstance inst;
            i64 length = 0;
            if (!clipFor(p, u32(targetIndex), to, item.place, &inst, &length)) {
                ++p.result.skipped;
                continue;
            }
            EntityRecord r = item.record;
            r.noteClip.contentId = inst.contentId;
            r.noteBase.start = (item.place - inst.start) % length;
            r.noteBase.length = std::min(r.noteBase.length, length - r.noteBase.start);
            if (!fitRecord(p, item, to, &r)) {
                ++p.result.skipped;
                continue;
            }
            if (to.kind == kKindKeys) widenKeys(p, to.id, r.noteBase.pitch);
            writeNote(p, item, r);
            p.result.endTick = std::max(p.result.endTick, addTicks(item.place, r.noteBase.length));
        }
    }
}

struct ContentPair {
    u32 from;  // in the clip song
    u32 to;    // in the song
};

// Writes a copy of clipboard content `c` onto track `to` with its notes, chord
// symbols and rhythm cells; gives the new content's id, 0 when the song
// refuses the content.
u32 pasteContent(Paste& p, const DocContent& c, const Track& from, const Track& to) {
    Document& song = *p.song;
    ClipContent row;
    std::memcpy(&row, static_cast<const ClipContent*>(&c), sizeof row);
    row.id = song.nextId;
    row.trackId = to.id;
    // Media and sheet ids name records of the clipboard's own libraries.
    row.source = 0;
    row.offset = 0;
    std::memset(&row.read, 0, sizeof row.read);
    if (!rowValid(&song, kTableContents, row.id, reinterpret_cast<const u8*>(&row))) return 0;
    row.id = song.newId();
    p.editor->history.writeRow(&song, kTableContents, row.id, &row);

    p.items.clear();
    for (Handle h : c.notes) {
        EntityRecord r;
        p.clip->entities.read(h, &r);
        addItem(p, h, r.noteBase.start);
    }
    chooseStrings(p, from, to, 0);
    for (const PasteItem& item : p.items) {
        EntityRecord r = item.record;
        r.noteClip.contentId = row.id;
        if (!fitRecord(p, item, to, &r)) {
            ++p.result.skipped;
            continue;
        }
        if (to.kind == kKindKeys) widenKeys(p, to.id, r.noteBase.pitch);
        writeNote(p, item, r);
    }

    bool keepDiagrams = sameStrings(from, to);
    for (Handle h : c.chords) {
        EntityRecord r;
        p.clip->entities.read(h, &r);
        r.chordClip.contentId = row.id;
        if (!keepDiagrams) {
            r.chord.diagram = 0;
            r.chord.baseFret = 0;
            std::memset(r.chord.frets, 0, sizeof r.chord.frets);
        }
        if (song.isRecordValid(r)) p.editor->history.write(&song, song.reserveEntityId(), &r);
    }

    for (const RhythmCell& cell : p.clip->rhythmCells) {
        if (cell.contentId != c.id) continue;
        RhythmCell copy = cell;
        copy.id = song.nextId;
        copy.contentId = row.id;
        if (!isRhythmCellValid(song, copy, true)) continue;
        copy.id = song.newId();
        p.editor->history.writeRow(&song, kTableRhythmCells, copy.id, &copy);
    }
    return row.id;
}

void pasteClips(Paste& p) {
    const Document& clip = *p.clip;
    const PasteTarget& target = *p.target;
    Array<u32> order;
    order.init(p.alloc);
    for (u32 i = 0; i < clip.instances.count; ++i) order.push(i);
    std::sort(order.begin(), order.end(), [&clip](u32 a, u32 b) {
        i64 sa = clip.instances[a].start, sb = clip.instances[b].start;
        return sa != sb ? sa < sb : a < b;
    });
    Array<ContentPair> contents;
    contents.init(p.alloc);

    for (u32 i : order) {
        const ClipInstance inst = clip.instances[i];
        const DocContent* c = clip.content(inst.contentId);
        const Track* fromRow = c ? clip.track(c->trackId) : nullptr;
        i32 index = fromRow ? trackIndexOf(clip, fromRow->id) : -1;
        u64 targetIndex = u64(target.firstTrack) + u64(index < 0 ? 0 : index);
        if (index < 0 || targetIndex >= p.song->tracks.count ||
            !kindsMeet(*fromRow, p.song->tracks[u32(targetIndex)]) || !target.voiceFor) {
            ++p.result.skipped;
            continue;
        }
        const Track from = *fromRow;
        const Track to = p.song->tracks[u32(targetIndex)];
        u32 voiceId = target.voiceFor(target.user, u32(targetIndex));
        const Voice* voice = voiceId ? p.song->voice(voiceId) : nullptr;
        // A voice of another track would place this track's clip there.
        if (!voice || voice->trackId != to.id) {
            ++p.result.skipped;
            continue;
        }

        u32 contentId = 0;
        for (const ContentPair& pair : contents)
            if (pair.from == c->id) contentId = pair.to;
        if (!contentId) {
            contentId = pasteContent(p, *c, from, to);
            if (!contentId) {
                ++p.result.skipped;
                continue;
            }
            contents.push(ContentPair{c->id, contentId});
        }

        ClipInstance row;
        std::memset(&row, 0, sizeof row);
        row.id = p.song->nextId;
        row.voiceId = voiceId;
        row.contentId = contentId;
        row.start = std::max<i64>(0, addTicks(inst.start, target.tick));
        row.span = inst.span;
        if (!rowValid(p.song, kTableInstances, row.id, reinterpret_cast<const u8*>(&row))) {
            ++p.result.skipped;
            continue;
        }
        row.id = p.song->newId();
        p.editor->history.writeRow(p.song, kTableInstances, row.id, &row);
        if (p.outClips) p.outClips->push(row.id);
        ++p.result.clips;
        p.result.endTick = std::max(p.result.endTick, addTicks(row.start, p.song->spanOf(row)));
    }
    contents.release();
    order.release();
}

// The pasted note of clipboard note `h`: the last pair found counts.
Handle pastedOf(const Array<HandlePair>& pairs, Handle h) {
    for (u32 i = pairs.count; i > 0; --i)
        if (pairs[i - 1].from == h) return pairs[i - 1].to;
    return kNullHandle;
}

void pasteSlurs(Paste& p) {
    Document& song = *p.song;
    for (const Slur& s : p.clip->slurs) {
        Handle from = pastedOf(p.pairs, s.from);
        Handle to = pastedOf(p.pairs, s.to);
        if (isNull(from) || isNull(to)) continue;
        EntityRecord a, b;
        song.entities.read(from, &a);
        song.entities.read(to, &b);
        if (a.noteClip.contentId != b.noteClip.contentId) continue;
        Slur row = s;
        row.id = song.nextId;
        row.contentId = a.noteClip.contentId;
        row.from = from;
        row.to = to;
        if (!isSlurValid(song, row)) continue;
        row.id = song.newId();
        p.editor->history.writeRow(&song, kTableSlurs, row.id, &row);
    }
}

}  // namespace

u32 clipboardKind(const void* bytes, u64 size, Allocator* alloc) {
    Document clip;
    clip.init(alloc);
    ProjectExtras extras;
    extras.init(alloc);
    u32 kind = openClipboard(bytes, size, &clip, &extras, orDefault(alloc));
    extras.destroy();
    clip.destroy();
    return kind;
}

bool copyNotesToClipboard(const Document& doc, const Handle* notes, u32 count, Allocator* alloc, void** outBytes,
                          u64* outSize) {
    if (outBytes) *outBytes = nullptr;
    if (outSize) *outSize = 0;
    if (!notes || count == 0 || !outBytes || !outSize) return false;
    alloc = orDefault(alloc);
    Array<CopyNote> gathered;
    gathered.init(alloc);
    bool ok = gatherCopies(doc, notes, count, &gathered);
    if (ok) {
        Document clip;
        clip.init(alloc);
        ok = buildClipSong(doc, gathered, &clip, alloc) > 0;
        if (ok) {
            char text[kClipboardTextBytes];
            int n = std::snprintf(text, sizeof text, kClipboardFormat, "notes");
            VX_ASSERT(n > 0 && u32(n) < sizeof text);
            ArchiveInput entry = {kClipboardEntry, text, u64(n)};
            ok = saveProject(clip, nullptr, nullptr, &entry, 1, alloc, outBytes, outSize);
        }
        clip.destroy();
    }
    gathered.release();
    return ok;
}

EditResult pasteClipboard(Editor& editor, const void* bytes, u64 size, const PasteTarget& target,
                          Array<Handle>* outNotes, Array<u32>* outClips, PasteResult* result) {
    Document& song = *editor.document;
    Allocator* alloc = orDefault(song.alloc);
    Paste p;
    std::memset(&p, 0, sizeof p);
    Document clip;
    clip.init(alloc);
    ProjectExtras extras;
    extras.init(alloc);
    u32 kind = openClipboard(bytes, size, &clip, &extras, alloc);
    if (kind == kClipboardNone || target.firstTrack >= song.tracks.count || target.tick < 0) {
        extras.destroy();
        clip.destroy();
        if (result) std::memset(result, 0, sizeof *result);
        return kEditBadArgument;
    }

    p.editor = &editor;
    p.song = &song;
    p.clip = &clip;
    p.target = &target;
    p.alloc = alloc;
    p.items.init(alloc);
    p.pairs.init(alloc);
    p.outNotes = outNotes;
    p.outClips = outClips;
    p.result.kind = kind;
    p.result.endTick = target.tick;

    // Nesting inside a caller's step must not roll the caller's work back when
    // nothing lands; nothing of the paste's own is written unless a note or a
    // clip lands, so closing the level is then enough.
    const bool outermost = editor.history.depth == 0;
    editor.history.begin(gPasteLabel);
    if (kind == kClipboardNotes) pasteNotes(p);
    else pasteClips(p);
    pasteSlurs(p);
    const bool pasted = p.result.notes > 0 || p.result.clips > 0;
    if (pasted || !outermost) editor.history.commit();
    else editor.history.cancel(&song);

    if (result) *result = p.result;
    p.pairs.release();
    p.items.release();
    extras.destroy();
    clip.destroy();
    return pasted ? kEditDone : kEditBadArgument;
}

}  // namespace vx
