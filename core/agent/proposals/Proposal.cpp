#include "core/agent/proposals/Proposal.h"

#include <cstdio>
#include <cstring>

#include "core/agent/proposals/SongHash.h"
#include "core/agent/text/AgentText.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Merge.h"
#include "core/io/Json.h"
#include "core/net/SongImage.h"

namespace vx {

namespace {

constexpr u64 kOpsArenaBytes = 16384;

void copyTitle(char* out, u32 size, const char* text) {
    std::memset(out, 0, size);
    if (!text) return;
    u64 length = std::strlen(text);
    u32 n = length < size - 1 ? u32(length) : size - 1;
    while (n > 0 && n < length && (u8(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text, n);
}

void setText(Array<char>& out, const char* text, u64 length) {
    out.clear();
    textAddBytes(out, text, length);
    textCStr(out);
}

void dropClone(Proposal* p) {
    p->cloneIsSong = 0;
    if (!p->hasClone) return;
    p->cloneEditor.destroy();
    p->clone.destroy();
    std::memset(static_cast<void*>(&p->cloneEditor), 0, sizeof p->cloneEditor);
    std::memset(static_cast<void*>(&p->clone), 0, sizeof p->clone);
    p->hasClone = 0;
}

// A copy read from a song image holds its dead slots (they are never handed
// out again) and has an empty free list; its living slots are free to be
// reused once they die. The spare went on from such a copy: every slot its ops
// freed is on its free list. Holding those and emptying the list makes the
// spare hand out slots as a copy read now would, at the cost of what the ops
// freed.
void asReadCopy(Document& doc) {
    HandlePool& pool = doc.entities.pool;
    for (u32 slot : pool.freeList)
        if (!pool.alive[slot]) pool.held[slot] = 1;
    pool.freeList.clear();
}

SongOutline outlineOf(const Document& doc) {
    return {{doc.nextId, u64(doc.loop.start), u64(doc.loop.end), doc.loop.enabled, doc.syncLeader,
             doc.activePlaylist, doc.media.sources.count, doc.media.nextId, doc.impulses.sources.count,
             doc.kits.kits.count, doc.fonts.fonts.count, doc.plugins.entries.count, doc.captures.captures.count}};
}

// The song as the clone, from the spare while it is still the song, else
// through the song image.
bool startClone(Proposal* p, const Document& song) {
    SpareClone* spare = p->spare;
    if (spare && spare->song == &song && spare->revision == song.revision && spare->doc.alloc == song.alloc &&
        spare->outline == outlineOf(song)) {
        std::memcpy(static_cast<void*>(&p->clone), static_cast<const void*>(&spare->doc), sizeof p->clone);
        std::memset(static_cast<void*>(&spare->doc), 0, sizeof spare->doc);
        spare->song = nullptr;
        asReadCopy(p->clone);
        return true;
    }
    // A spare of an older state would never be used again.
    if (spare) dropSpareClone(spare);
    p->clone.init(song.alloc);
    if (cloneDocument(song, &p->clone)) return true;
    p->clone.destroy();
    std::memset(static_cast<void*>(&p->clone), 0, sizeof p->clone);
    return false;
}

// Builds or rebuilds the clone and runs every op on it.
bool fill(Proposal* p, const Document& song, AliasTable& aliases) {
    dropClone(p);
    if (!startClone(p, song)) return false;
    // From here the copy notes every entity slot its ops write: only those can
    // differ from the song, so the difference costs what the ops changed.
    p->clone.entities.startJournal();
    p->fillRevision = song.revision;
    p->cloneEditor.init(&p->clone);
    p->hasClone = 1;
    p->baseHash = agentSongHash(song);

    Arena arena;
    arena.init(song.alloc, kOpsArenaBytes);
    JsonValue* ops = jsonParse(p->ops.items, p->ops.count, &arena);
    p->reportText.clear();
    p->report.destroy();
    p->report.init(song.alloc);
    applyOps(p->cloneEditor, aliases, ops, p->report, p->reportText);
    textCStr(p->reportText);
    arena.destroy();
    p->refusedAtFill = p->report.refused;
    // A journal that stopped (the copy made anew by an op) says nothing. It
    // goes on while the clone lives, for telling whether a replay gave it.
    const EntityStore& store = p->clone.entities;
    p->diff.clear();
    if (!store.journaling ||
        !diffDocumentsAt(p->clone, song, store.written.items, store.written.count, song.alloc, &p->diff))
        diffDocuments(p->clone, song, song.alloc, &p->diff);
    if (p->state != kProposalAccepted) summarise(p, song, nullptr, 0, 0xFFFFFFFFu);
    return ops != nullptr;
}

bool holds(const Array<u32>& list, u32 value) {
    for (u32 v : list)
        if (v == value) return true;
    return false;
}

// Keeps only the ops that worked, while the answer still reports every op as
// it went and the note numbers it gave stay good.
void keepApplied(Proposal* p, const Document& song, AliasTable& aliases) {
    if (p->report.refused == 0) return;
    Allocator* alloc = song.alloc;
    Arena arena;
    arena.init(alloc, kOpsArenaBytes);
    JsonValue* ops = jsonParse(p->ops.items, p->ops.count, &arena);
    if (!ops || ops->kind != kJsonArray) {
        arena.destroy();
        return;
    }
    Array<char> kept;
    kept.init(alloc);
    textAdd(kept, "[");
    u32 index = 0;
    bool first = true;
    for (JsonValue* op = ops->child; op; op = op->next, ++index) {
        if (!holds(p->report.appliedOps, index)) continue;
        if (!first) textAdd(kept, ",");
        first = false;
        jsonValueText(kept, op);
    }
    textAdd(kept, "]");
    arena.destroy();

    Array<char> oldText, oldOps;
    Array<Handle> named;
    oldText.init(alloc);
    oldOps.init(alloc);
    named.init(alloc);
    oldText.append(p->reportText.items, p->reportText.count);
    oldOps.append(p->ops.items, p->ops.count);
    named.append(p->report.named.items, p->report.named.count);
    u32 applied = p->report.applied, refused = p->report.refused;

    setText(p->ops, kept.items, kept.count);
    bool filled = fill(p, song, aliases);
    bool lost = !filled || p->report.refused > 0;
    for (u32 i = 0; i < named.count && !lost; ++i)
        if (!p->clone.entities.isAlive(named[i])) lost = true;
    if (lost) {
        setText(p->ops, oldOps.items, oldOps.count);
        fill(p, song, aliases);
    }
    p->report.applied = applied;
    p->report.refused = refused;
    setText(p->reportText, oldText.items, oldText.count);
    p->refusedAtFill = 0;
    kept.release();
    oldText.release();
    oldOps.release();
    named.release();
}

// The inside of an array text: between its first "[" and its last "]".
bool insideOf(const char* text, const char** begin, const char** end) {
    *begin = *end = nullptr;
    if (!text) return false;
    const char* open = std::strchr(text, '[');
    const char* close = std::strrchr(text, ']');
    if (!open || !close || close < open) return false;
    *begin = open + 1;
    *end = close;
    return true;
}

const char* firstSolid(const char* begin, const char* end) {
    for (const char* c = begin; c < end; ++c)
        if (*c != ' ' && *c != '\n') return c;
    return nullptr;
}

bool overlaps(const Document& doc, const ClipInstance& clip, u32 firstBar, u32 lastBar) {
    i64 span = doc.spanOf(clip);
    u32 from = doc.meter.barAt(clip.start);
    u32 to = doc.meter.barAt(clip.start + (span > 0 ? span - 1 : 0));
    return from <= lastBar && to >= firstBar;
}

u32 contentOfRecord(const EntityRecord& r) {
    if (r.mask & (1u << kBitNoteClip)) return r.noteClip.contentId;
    if (r.mask & (1u << kBitChordClip)) return r.chordClip.contentId;
    return 0;
}

void addUnique(u32* list, u32* count, u32 capacity, u32 value) {
    if (value == 0) return;
    for (u32 i = 0; i < *count; ++i)
        if (list[i] == value) return;
    if (*count < capacity) list[(*count)++] = value;
}

bool listed(const u32* list, u32 count, u32 value) {
    for (u32 i = 0; i < count; ++i)
        if (list[i] == value) return true;
    return false;
}

// The bar-range picking: the changes within the bars, and what they depend on
// (the new tracks, voices, clips and contents their notes live in).
void pickRange(const Proposal& p, const Document& song, u32 firstBar, u32 lastBar, u8* picked) {
    const SongDiff& diff = p.diff;
    pickBars(diff, firstBar, lastBar, picked);
    u32 tracks[32], contents[64];
    u32 trackCount = 0, contentCount = 0;
    for (u32 j = 0; j < diff.changes.count; ++j) {
        if (!picked[j]) continue;
        const DiffChange& c = diff.changes[j];
        addUnique(tracks, &trackCount, 32, c.track);
        if (c.subject != kSubjectRow) {
            if (c.afterRecord >= 0) addUnique(contents, &contentCount, 64, contentOfRecord(diff.afterRecords[u32(c.afterRecord)]));
            if (c.beforeRecord >= 0)
                addUnique(contents, &contentCount, 64, contentOfRecord(diff.beforeRecords[u32(c.beforeRecord)]));
        } else if (c.table == kTableInstances) {
            ClipInstance clip{};
            if (p.clone.readRow(kTableInstances, c.key, &clip) || song.readRow(kTableInstances, c.key, &clip))
                addUnique(contents, &contentCount, 64, clip.contentId);
        }
    }
    for (u32 j = 0; j < diff.changes.count; ++j) {
        if (picked[j]) continue;
        const DiffChange& c = diff.changes[j];
        if (c.subject != kSubjectRow) continue;
        // "Before" is the clone: a change the song lacks is one the proposal adds.
        bool adds = c.what == kChangeRemoved;
        if (adds && c.table == kTableContents && listed(contents, contentCount, c.key)) {
            picked[j] = 1;
        } else if (adds && c.table == kTableInstances) {
            ClipInstance clip{};
            if (p.clone.readRow(kTableInstances, c.key, &clip) && listed(contents, contentCount, clip.contentId) &&
                overlaps(p.clone, clip, firstBar, lastBar))
                picked[j] = 1;
        } else if (adds && c.table == kTableTracks && listed(tracks, trackCount, c.key)) {
            picked[j] = 1;
        } else if (adds && c.table == kTableVoices) {
            Voice voice{};
            if (p.clone.readRow(kTableVoices, c.key, &voice) && listed(tracks, trackCount, voice.trackId)) picked[j] = 1;
        } else if (c.what == kChangeChanged && c.table == kTableTracks && listed(tracks, trackCount, c.key)) {
            picked[j] = 1;
        }
    }
}

// Replays the applied ops on the song as one step; true when the song then
// equals the clone.
// Whether the replay left the song exactly the clone: through the journals
// when `journal` (both ran from the same state), else by fingerprints.
// Two songs that both keep their prints (Document::fingerprint) are told
// apart by them, at the cost of what each wrote since its prints were last
// brought up to date.
bool replayedClone(const Document& song, const Document& clone, bool journal) {
    const LoopRange& x = song.loop;
    const LoopRange& y = clone.loop;
    if (song.entities.printing && clone.entities.printing)
        return x.start == y.start && x.end == y.end && x.enabled == y.enabled &&
               song.fingerprint() == clone.fingerprint();
    if (!journal) return agentSameSong(song, clone);
    if (x.start != y.start || x.end != y.end || x.enabled != y.enabled) return false;
    Array<u32> slots;
    slots.init(song.alloc);
    slots.append(song.entities.written.items, song.entities.written.count);
    slots.append(clone.entities.written.items, clone.entities.written.count);
    bool same = song.sameContentAt(clone, slots.items, slots.count);
    slots.release();
    return same;
}

// An edit that changed nothing may still have rewritten what was there (a
// bar written again as it stood): its clone then holds the same notes under
// other handles and cannot stand for the song. Taking the clone's own steps
// back gives the old handles back; when that leaves it the song exactly, and
// its slots handed out and held as a copy read from the song now would have
// them, it stands for the song (a spare for the next proposal) instead of
// being freed. False, with the clone to be freed, otherwise.
bool restoredClone(Proposal* p, const Document& song) {
    Editor& editor = p->cloneEditor;
    Document& clone = p->clone;
    if (editor.history.depth > 0 || editor.undoHook) return false;
    while (editor.history.undoStack.count > 0)
        if (!editor.undo()) return false;
    const LoopRange& x = song.loop;
    const LoopRange& y = clone.loop;
    if (!(outlineOf(clone) == outlineOf(song)) || x.start != y.start || x.end != y.end || x.enabled != y.enabled)
        return false;
    if (!replayedClone(song, clone, true)) return false;
    // A copy read now holds every dead slot, none on its free list, with the
    // song's generations. The clone started as one (a spare is kept only as
    // one) while the song has not moved since, and its journal lists every
    // slot its steps made, wrote, freed or brought back: only those can
    // differ, and there, with equal handles, only in their highest
    // generations and in being held. The handles the steps gave are given
    // up, as they are when the clone is freed: the next copy hands them out
    // again, as a copy read now would.
    const HandlePool& from = song.entities.pool;
    HandlePool& pool = clone.entities.pool;
    const Array<u32>& written = clone.entities.written;
    if (!clone.entities.journaling || pool.slotCount() != from.slotCount()) return false;
    for (u32 slot : written)
        if (pool.alive.items[slot] != from.alive.items[slot] || pool.gen.items[slot] != from.gen.items[slot])
            return false;
    for (u32 slot : written) {
        pool.highestGen.items[slot] = from.highestGen.items[slot];
        pool.held.items[slot] = pool.alive.items[slot] ? 0 : 1;
    }
    pool.freeList.clear();
    editor.history.clear();
    return true;
}

// While the song is as the clone was made from it, the clone's journal and
// one the song starts now list every slot where the two can differ.
bool journalsCover(const Proposal& p, const Document& song) {
    return p.clone.entities.journaling && song.revision == p.fillRevision && !song.entities.journaling;
}

bool replay(Proposal* p, Editor& editor, AliasTable& aliases, const char* label) {
    Document& song = *editor.document;
    Arena arena;
    arena.init(song.alloc, kOpsArenaBytes);
    JsonValue* ops = jsonParse(p->ops.items, p->ops.count, &arena);
    if (!ops || ops->kind != kJsonArray) {
        arena.destroy();
        return false;
    }
    History& history = editor.history;
    if (history.depth > 0) {  // someone else's step is open: the replay can't be one step of its own
        arena.destroy();
        return false;
    }
    u32 refusals = history.refusals;
    u32 stackBefore = history.undoStack.count;
    bool journal = journalsCover(*p, song);
    if (journal) song.entities.startJournal();
    OpsReport scratch;
    scratch.init(song.alloc);
    Array<char> text;
    text.init(song.alloc);
    char error[kOpErrorBytes];
    history.begin(label);
    bool all = true;
    u32 index = 0;
    for (JsonValue* op = ops->child; op && all; op = op->next, ++index) {
        if (!holds(p->report.appliedOps, index)) continue;
        text.clear();
        error[0] = 0;
        // An op's own refusal may cancel the whole open step (an edit that
        // rolls back what it began): then nothing is left to commit.
        all = applyOp(editor, aliases, op, scratch, text, error, sizeof error) && history.depth > 0;
    }
    if (all) {
        history.commit();
    } else if (history.depth > 0) {
        history.cancel(&song);
    }
    scratch.destroy();
    text.release();
    arena.destroy();
    bool same = false;
    if (all && history.refusals == refusals) same = replayedClone(song, p->clone, journal);
    if (journal) song.entities.stopJournal();
    if (!all || history.refusals != refusals) return false;
    // Only the difference is wanted here: the counts and words keep saying
    // what the proposal changes. Equal fingerprints say there is none without
    // comparing the two songs thing by thing.
    p->diff.clear();
    if (same) {
        p->cloneIsSong = 1;
        return true;
    }
    diffDocuments(p->clone, song, song.alloc, &p->diff);
    if (p->diff.changes.count == 0) return true;
    // The replay went its own way: take the step back and let the differences
    // do the work.
    if (history.undoStack.count > stackBefore) editor.undo();
    return false;
}

}  // namespace

const char* proposalStateName(u8 state) {
    static const char* const kNames[] = {"live", "accepted", "rejected", "stale", "not_taken"};
    return state < 5 ? kNames[state] : "live";
}

bool buildProposal(Proposal* p, u32 id, const char* title, const Document& song, AliasTable& aliases,
                   const char* ops, SpareClone* spare) {
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->id = id;
    p->spare = spare;
    copyTitle(p->title, sizeof p->title, title);
    p->ops.init(song.alloc);
    p->reportText.init(song.alloc);
    p->report.init(song.alloc);
    p->diff.init(song.alloc);
    p->words.init(song.alloc);
    p->descriptions.init(song.alloc);
    p->firstBar = p->lastBar = -1;
    const char* text = ops ? ops : "[]";
    setText(p->ops, text, std::strlen(text));
    bool ok = fill(p, song, aliases);
    if (ok) keepApplied(p, song, aliases);
    return ok;
}

void destroyProposal(Proposal* p) {
    dropClone(p);
    p->ops.release();
    p->reportText.release();
    p->report.destroy();
    p->diff.destroy();
    p->words.release();
    p->descriptions.release();
}

void settleProposal(Proposal* p) {
    dropClone(p);
    // The change list stays (its count says whether the proposal changed
    // anything); the whole-song record copies go.
    Allocator* alloc = p->diff.changes.alloc;
    p->diff.afterRecords.release();
    p->diff.beforeRecords.release();
    p->diff.afterHandles.release();
    p->diff.beforeHandles.release();
    p->diff.afterRecords.init(alloc);
    p->diff.beforeRecords.init(alloc);
    p->diff.afterHandles.init(alloc);
    p->diff.beforeHandles.init(alloc);
}

bool takeProposalClone(Proposal* p, Document* out) {
    if (!p->hasClone) return false;
    p->clone.entities.stopJournal();
    p->cloneEditor.destroy();
    std::memset(static_cast<void*>(&p->cloneEditor), 0, sizeof p->cloneEditor);
    // A cache the clone filled belongs to it; the moved record starts without.
    if (p->clone.releaseSmartCache) p->clone.releaseSmartCache(&p->clone);
    p->clone.smartCache = nullptr;
    p->clone.releaseSmartCache = nullptr;
    std::memcpy(static_cast<void*>(out), static_cast<const void*>(&p->clone), sizeof *out);
    std::memset(static_cast<void*>(&p->clone), 0, sizeof p->clone);
    p->hasClone = 0;
    p->cloneIsSong = 0;
    return true;
}

bool keepSpareClone(SpareClone* spare, Proposal* p, const Document& song) {
    if (!spare || !p->hasClone || !p->cloneIsSong) return false;
    dropSpareClone(spare);
    if (!takeProposalClone(p, &spare->doc)) return false;
    // The spare keeps its prints up to date as the song does, so that the
    // next proposal's copy is told from the song, and its rows compared with
    // the song's, at the cost of what its ops write. Its first prints cost
    // the song once; a spare made from a spare only brings them up to date.
    if (song.entities.printing) spare->doc.fingerprint();
    spare->song = &song;
    spare->revision = song.revision;
    spare->outline = outlineOf(song);
    return true;
}

void dropSpareClone(SpareClone* spare) {
    if (!spare->song) return;
    spare->doc.destroy();
    std::memset(static_cast<void*>(&spare->doc), 0, sizeof spare->doc);
    spare->song = nullptr;
}

bool proposalMoved(const Proposal& p, const Document& song) { return agentSongHash(song) != p.baseHash; }

bool proposalSetsLoop(const Proposal& p, const Document& song) {
    const LoopRange& a = p.clone.loop;
    const LoopRange& b = song.loop;
    return p.hasClone && (a.start != b.start || a.end != b.end || a.enabled != b.enabled);
}

u32 opCountOf(const char* ops) {
    if (!ops) return 0;
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* tree = jsonParse(ops, std::strlen(ops), &arena);
    u32 n = tree && tree->kind == kJsonArray ? tree->count : 0;
    arena.destroy();
    return n;
}

bool rebaseProposal(Proposal* p, const Document& song, AliasTable& aliases) {
    u32 n = opCountOf(textCStr(p->ops));
    if (!fill(p, song, aliases)) return false;
    if (n > 0 && 2 * u64(p->refusedAtFill) > n) p->state = kProposalStale;
    return p->state != kProposalStale;
}

void refreshProposalDiff(Proposal* p, const Document& song) {
    p->diff.clear();
    if (p->hasClone) diffDocuments(p->clone, song, song.alloc, &p->diff);
    if (p->state != kProposalAccepted) summarise(p, song, nullptr, 0, 0xFFFFFFFFu);
}

const char* joinOps(const char* earlier, const char* later, Array<char>& out) {
    out.clear();
    const char *eb, *ee, *lb, *le;
    bool hasEarlier = insideOf(earlier, &eb, &ee);
    bool hasLater = insideOf(later, &lb, &le);
    const char* laterSolid = hasLater ? firstSolid(lb, le) : nullptr;
    textAdd(out, "[");
    if (laterSolid) {
        const char* earlierSolid = hasEarlier ? firstSolid(eb, ee) : nullptr;
        if (earlierSolid) {
            textAddBytes(out, earlierSolid, u64(ee - earlierSolid));
            textAdd(out, ",");
        }
        textAddBytes(out, laterSolid, u64(le - laterSolid));
    } else if (hasEarlier) {
        textAddBytes(out, eb, u64(ee - eb));
    }
    textAdd(out, "]");
    return textCStr(out);
}

u32 chainProposal(Proposal* p, const char* more, const char* title, const Document& song, AliasTable& aliases,
                  u32* earlierCount, Array<char>* newLines) {
    Allocator* alloc = song.alloc;
    Array<char> old, oldText, joined;
    old.init(alloc);
    oldText.init(alloc);
    joined.init(alloc);
    old.append(p->ops.items, p->ops.count);
    textCStr(old);
    oldText.append(p->reportText.items, p->reportText.count);
    u32 earlier = opCountOf(old.items);
    if (earlierCount) *earlierCount = earlier;
    u32 before = p->report.applied;
    u32 beforeRefused = p->report.refused;

    joinOps(old.items, more, joined);
    setText(p->ops, joined.items, joined.count);
    fill(p, song, aliases);

    if (newLines) {
        char head[32];
        std::snprintf(head, sizeof head, "op %u (", earlier + 1);
        const char* text = textCStr(p->reportText);
        const char* at = nullptr;
        for (const char* line = text; line && *line;) {
            if (std::strncmp(line, head, std::strlen(head)) == 0) {
                at = line;
                break;
            }
            const char* next = std::strchr(line, '\n');
            line = next ? next + 1 : nullptr;
        }
        if (at) textAdd(*newLines, at);
    }

    u32 gained = 0;
    if (p->report.applied > before) {
        gained = p->report.applied - before;
        keepApplied(p, song, aliases);
        if (title && *title && !std::strstr(p->title, title)) {
            char joinedTitle[kProposalTitleBytes * 2 + 4];
            std::snprintf(joinedTitle, sizeof joinedTitle, "%s; %s", p->title, title);
            copyTitle(p->title, sizeof p->title, joinedTitle);
        }
    } else {
        setText(p->ops, old.items, old.count);
        fill(p, song, aliases);
        p->report.applied = before;
        p->report.refused = beforeRefused;
        setText(p->reportText, oldText.items, oldText.count);
        p->refusedAtFill = 0;
    }
    old.release();
    oldText.release();
    joined.release();
    return gained;
}

bool acceptProposal(Proposal* p, Editor& editor, AliasTable& aliases, i32 firstBar, i32 lastBar, const char* label) {
    if (p->state != kProposalLive || !p->hasClone) return false;
    Document& song = *editor.document;
    // The diff of the last fill still holds while the song has not moved.
    if (proposalMoved(*p, song)) {
        if (!rebaseProposal(p, song, aliases)) return false;
        refreshProposalDiff(p, song);
    }
    bool whole = firstBar < 0;
    // A proposal that only sets the loop has no differences to take over: it
    // is replayed.
    if (p->diff.changes.count == 0 && !(whole && proposalSetsLoop(*p, song))) {
        p->state = kProposalAccepted;
        // Nothing went in: the clone stands for the song when it is exactly
        // the song, as after a replay.
        if (whole && journalsCover(*p, song))
            p->cloneIsSong = replayedClone(song, p->clone, true) || restoredClone(p, song) ? 1 : 0;
        return true;
    }
    if (whole && replay(p, editor, aliases, label)) {
        p->state = kProposalAccepted;
        return true;
    }
    if (whole) refreshProposalDiff(p, song);

    u32 count = p->diff.changes.count;
    Array<u8> picked;
    picked.init(song.alloc);
    picked.pushZeroed(count);
    u32 first = 0, last = 0;
    if (whole) {
        for (u32 j = 0; j < count; ++j) picked[j] = 1;
    } else {
        first = u32(firstBar);
        last = u32(lastBar > firstBar ? lastBar : firstBar);
        pickRange(*p, song, first, last, picked.items);
        summarise(p, song, picked.items, first, last);
    }
    bool any = false;
    for (u32 j = 0; j < count; ++j) any = any || picked[j];
    u32 refusals = editor.history.refusals;
    bool taken = any && takeBack(&song, &editor.history, p->clone, p->diff, picked.items, song.alloc, label) &&
                 editor.history.refusals == refusals;
    picked.release();
    if (!taken) {
        if (!whole) refreshProposalDiff(p, song);
        return false;
    }
    p->state = kProposalAccepted;
    refreshProposalDiff(p, song);
    return true;
}

bool refillProposal(Proposal* p, const char* ops, const Document& song, AliasTable& aliases) {
    setText(p->ops, ops, std::strlen(ops));
    return fill(p, song, aliases);
}

u8 rejectProposal(Proposal* p) {
    u8 was = p->state;
    if (was == kProposalLive || was == kProposalStale) p->state = kProposalRejected;
    return was;
}

}  // namespace vx
