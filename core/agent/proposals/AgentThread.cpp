/*
 * Keeps assistant threads inside a project's extras as JSON and ties their proposal records to the
 * proposals of an open song. A thread is encoded whole by AgentThread::encode, or piece by piece
 * through ThreadPieces, which encodes again only what changed. It is stored as a document entry
 * and a transcript entry, and a shared index entry lists the threads and names the current one.
 * ThreadBatch reads that index at begin, changes it in memory and writes it at finish, so the two
 * calls must be paired. On reopening, restoreProposals builds live records into song proposals
 * under new ids, and the sync functions later copy states and versions back by id.
 */
#include "core/agent/proposals/AgentThread.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/Proposal.h"
#include "core/base/Allocator.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/io/song/SongFile.h"

namespace vx {

// entryJson writes a kind by its position here and decodeEntry turns the name back into that
// position, so the order must match the kind values and the spellings are part of the stored
// format.
const char* const kAnswerKindNames[6] = {"change", "revert", "restore", "go_back", "take_back", "accept"};
// Position 0 stands for no reason: entryJson writes only 1 to 5, and decodeEntry starts its search
// at 1.
const char* const kReasonNames[6] = {"", "too_busy", "wrong_feel", "wrong_bars", "not_asked", "comparing"};

namespace {

constexpr const char* kIndexEntry = kThreadIndexEntry;
// The size of the two stack tables in restoreProposals that map a stored set number to its new
// one, per thread.
constexpr u32 kMaxSetPairs = 16;

// Replaces the whole text; a null string leaves it empty.
void setText(Array<char>& out, const char* s) {
    out.clear();
    if (s) textAdd(out, s);
}

// An Array<char>'s bytes up to its first NUL (all of them when none).
u32 textSize(const Array<char>& text) {
    // The count is tested first so that memchr is not handed an empty array, whose items may be
    // null.
    const void* nul = text.count ? std::memchr(text.items, 0, text.count) : nullptr;
    return nul ? u32(static_cast<const char*>(nul) - text.items) : text.count;
}

// A text member from an Array<char>, up to its first NUL byte.
void quoteArray(Array<char>& out, const Array<char>& text) {
    // The source is const and may hold bytes past a NUL, so a cut copy is what gets terminated and
    // quoted.
    Array<char> copy;
    copy.init(defaultAllocator());
    u32 n = textSize(text);
    if (n) copy.append(text.items, n);
    jsonQuote(out, textCStr(copy));
    copy.release();
}

// Writes the comma itself, so it can only follow an earlier member of the same object. The name
// goes out unescaped and must be a plain literal.
void field(Array<char>& out, const char* name, const char* value) {
    textAddf(out, ",\"%s\":", name);
    jsonQuote(out, value);
}

void text(Array<char>& out, const char* name, const Array<char>& value) {
    textAddf(out, ",\"%s\":", name);
    quoteArray(out, value);
}

// Reads back the hex strings written with %016llx. Parsing stops at the first character that is
// not a hex digit, so text without digits gives 0.
u64 hexOf(const char* s) { return s ? std::strtoull(s, nullptr, 16) : 0; }

// A number outside the u32 range becomes 0 instead of wrapping: -1 and 4294967296 both read as 0,
// the same as a missing member.
u32 u32Of(JsonValue* v, const char* name) {
    i64 n = v->integer(name, 0);
    return n < 0 || n > i64(0xFFFFFFFFu) ? 0 : u32(n);
}

void entryName(char out[256], const char* id, const char* suffix) { threadEntryName(out, id, suffix); }

// Replaces the rows with the stored index, in its stored order. With no extras, no entry or text
// that does not parse to an object, the result is no rows and an empty current id, not an error.
// The rows array must already be initialised.
void readList(const ProjectExtras* extras, Array<ListEntry>& rows, char current[kThreadIdBytes]) {
    rows.clear();
    current[0] = 0;
    const StashedEntry* e = extras ? extras->entry(kIndexEntry) : nullptr;
    if (!e || !e->size) return;
    // The parsed tree lives in this arena, so what is needed from it is copied into rows and
    // current before the arena goes.
    Arena arena;
    arena.init(defaultAllocator(), 4096);
    JsonValue* root = jsonParse(static_cast<const char*>(e->bytes), e->size, &arena);
    if (root && root->kind == kJsonObject) {
        copyCut(current, kThreadIdBytes, root->str("current", ""));
        JsonValue* threads = root->get("threads");
        if (threads && threads->kind == kJsonArray)
            for (JsonValue* t = threads->child; t; t = t->next) {
                if (t->kind != kJsonObject) continue;
                ListEntry row{};
                copyCut(row.id, sizeof row.id, t->str("id", ""));
                // A row without an id could not name a thread's entries, so it is dropped. Rows
                // repeating an id are kept, which is why ThreadBatch::list renames every match.
                if (!row.id[0]) continue;
                copyCut(row.name, sizeof row.name, t->str("name", ""));
                row.created = t->integer("created", 0);
                rows.push(row);
            }
    }
    arena.destroy();
}

// The counterpart of readList: what it writes here must stay readable there. Replaces the whole
// index entry and returns whether the extras took it.
bool writeList(ProjectExtras* extras, const Array<ListEntry>& rows, const char* current) {
    Array<char> out;
    out.init(defaultAllocator());
    textAdd(out, "{\"format\":\"kivo-threads/1\",\"current\":");
    jsonQuote(out, current);
    textAdd(out, ",\"threads\":[");
    for (u32 i = 0; i < rows.count; ++i) {
        if (i) textAdd(out, ",");
        textAdd(out, "{\"id\":");
        jsonQuote(out, rows[i].id);
        field(out, "name", rows[i].name);
        textAddf(out, ",\"created\":%lld}", (long long)rows[i].created);
    }
    textAdd(out, "]}");
    bool ok = extras->setEntry(kIndexEntry, out.items, out.count);
    out.release();
    return ok;
}

// Releases what the turn owns but not the turn itself, whose storage belongs to the thread's turns
// array.
void freeTurn(ThreadTurn& t) {
    t.text.release();
    t.answer.release();
    t.steps.release();
}

// strstr finds an empty string in any title, so an empty part is refused first; otherwise an
// untitled record would match every entry.
bool titleHas(const char* title, const char* part) { return part[0] && std::strstr(title, part); }

// A thread's entries and records ordered for matching: a live record meets
// only the change and accept entries of its own turn, and the records of its
// set in that turn, so matching every record costs about one pass over the
// thread instead of records x entries. The keys are taken when the index is
// built; a record whose set is renumbered later stays where it was, which
// changes no match: only records that matched nothing are renumbered.
struct TakenIndex {
    // The `at` here is a position in thread.entries, and in BySet one in thread.proposals.
    // Positions are kept instead of pointers, so neither list may be reordered while the index is
    // in use.
    struct ByTurn {
        u32 turn, at;
    };
    struct BySet {
        u32 set, turn, at;
    };
    Array<ByTurn> entries;
    Array<BySet> sets;

    // Entries and records are gathered in thread order and then sorted. Entries of turn 0 are left
    // out because alreadyTaken refuses records of turn 0, and records of set 0 because they have
    // no siblings.
    void build(const AgentThread& thread) {
        entries.init(defaultAllocator());
        sets.init(defaultAllocator());
        for (u32 i = 0; i < thread.entries.count; ++i) {
            const AnswerEntry& e = thread.entries[i];
            if ((e.kind == kAnswerChange || e.kind == kAnswerAccept) && e.turn) entries.push(ByTurn{e.turn, i});
        }
        for (u32 i = 0; i < thread.proposals.count; ++i) {
            const ThreadProposal& q = thread.proposals[i];
            if (q.set) sets.push(BySet{q.set, q.turn, i});
        }
        // Ties within a turn are broken by position, since std::sort does not keep equal items in
        // order and alreadyTaken relies on meeting the thread's first matching entry first.
        std::sort(entries.items, entries.items + entries.count,
                  [](const ByTurn& a, const ByTurn& b) { return a.turn != b.turn ? a.turn < b.turn : a.at < b.at; });
        std::sort(sets.items, sets.items + sets.count, [](const BySet& a, const BySet& b) {
            return a.set != b.set ? a.set < b.set : a.turn != b.turn ? a.turn < b.turn : a.at < b.at;
        });
    }
    void release() {
        entries.release();
        sets.release();
    }
};

// Whether a stored live record was already taken into the song by one of the
// thread's own entries (the first of its turn, in the thread's order, naming
// it or another record of its set); sets its state when so.
bool alreadyTaken(AgentThread& thread, const TakenIndex& index, ThreadProposal& p) {
    // Turn 0 means no turn is known, so there are no entries to match it against.
    if (!p.turn) return false;
    const TakenIndex::ByTurn* e = std::lower_bound(
        index.entries.items, index.entries.items + index.entries.count, p.turn,
        [](const TakenIndex::ByTurn& a, u32 turn) { return a.turn < turn; });
    // Will point at the first record of the same set and turn. The comparison below leaves `at`
    // out, so the 0 in the key is only a filler. It stays null for a record without a set.
    const TakenIndex::BySet* set = nullptr;
    if (p.set)
        set = std::lower_bound(index.sets.items, index.sets.items + index.sets.count, TakenIndex::BySet{p.set, p.turn, 0},
                               [](const TakenIndex::BySet& a, const TakenIndex::BySet& b) {
                                   return a.set != b.set ? a.set < b.set : a.turn < b.turn;
                               });
    // Both lists are sorted, so each run ends at the first element with another turn or set. The
    // run of set records is walked again for an entry only when that entry does not name the
    // record itself.
    for (; e < index.entries.items + index.entries.count && e->turn == p.turn; ++e) {
        const AnswerEntry& entry = thread.entries[e->at];
        // A hit means the entry's title contains the record's title, not that they are equal, so
        // one entry can name several records.
        bool hit = titleHas(entry.title, p.title);
        for (const TakenIndex::BySet* q = set;
             !hit && q && q < index.sets.items + index.sets.count && q->set == p.set && q->turn == p.turn; ++q) {
            const ThreadProposal& other = thread.proposals[q->at];
            hit = other.title[0] && titleHas(entry.title, other.title);
        }
        if (!hit) continue;
        // For a set, only the version the entry shows was taken. With entry.shown 1, the record
        // with alternative 1 becomes accepted and those with 0 and 2 become not taken. A record
        // without a set is simply accepted.
        p.state = p.set && p.alternative != entry.shown ? kProposalNotTaken : kProposalAccepted;
        return true;
    }
    return false;
}

// Counts the elements of the ops array; anything that is not a JSON array, unparsable text
// included, counts as 0. restoreProposals weighs this against how many were applied.
u32 opsIn(const char* ops) {
    Arena arena;
    arena.init(defaultAllocator(), 4096);
    JsonValue* v = jsonParse(ops, std::strlen(ops), &arena);
    u32 n = v && v->kind == kJsonArray ? v->count : 0;
    arena.destroy();
    return n;
}

}  // namespace

// --- The thread --------------------------------------------------------------------------------

void AgentThread::init(Allocator* a, const char* threadId, const char* threadName, i64 when) {
    // Clears the whole object without releasing anything, so init is for a new or destroyed
    // thread; on one in use it would lose the arrays it owns. The counters and segment members
    // start at 0 this way.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    alloc = a ? a : defaultAllocator();
    copyCut(id, sizeof id, threadId);
    copyCut(name, sizeof name, threadName);
    created = when;
    turns.init(alloc);
    proposals.init(alloc);
    entries.init(alloc);
    transcript.init(alloc);
    summary.init(alloc);
}

// The arrays inside turns and proposals go first, because the outer arrays hold the only pointers
// to them. Entries own nothing of their own and need no such pass.
void AgentThread::destroy() {
    for (ThreadTurn& t : turns) freeTurn(t);
    for (ThreadProposal& p : proposals) p.ops.release();
    turns.release();
    proposals.release();
    entries.release();
    transcript.release();
    summary.release();
}

// The new turn is returned as a pointer into the turns array. Use it before adding another turn,
// since growing the array may move it.
ThreadTurn* AgentThread::addTurn(const char* said, u32 kind, i64 at) {
    ThreadTurn* t = turns.pushZeroed(1);
    // pushZeroed has already counted the new turn, so the one before it is at count - 2. After a
    // turn with id 7 the new one gets 8; the first turn gets 1.
    t->id = turns.count > 1 ? turns[turns.count - 2].id + 1 : 1;
    t->kind = u8(kind);
    t->at = at;
    t->text.init(alloc);
    t->answer.init(alloc);
    t->steps.init(alloc);
    if (said) textAdd(t->text, said);
    return t;
}

namespace {

// The document in pieces, each an item without the "," before it: what
// AgentThread::encode joins and ThreadPieces keeps.

void threadHead(Array<char>& out, const AgentThread& thread) {
    // Leaves the turns list open, so turns can follow at once; kAfterTurns closes it.
    textAdd(out, "{\"format\":\"kivo-thread/1\"");
    field(out, "id", thread.id);
    field(out, "name", thread.name);
    textAddf(out, ",\"created\":%lld,\"turns\":[", (long long)thread.created);
}

// A turn through "\"steps\":[": its steps and "]}" follow.
void turnHead(Array<char>& out, const ThreadTurn& t) {
    textAddf(out, "{\"id\":%u,\"at\":%lld,\"kind\":%u", t.id, (long long)t.at, u32(t.kind));
    // Members at their default are left out here and in the functions below. The decoder must
    // therefore read a missing member as that same default.
    if (t.automatic) textAdd(out, ",\"automatic\":true");
    field(out, "outcome", t.outcome);
    field(out, "error", t.error);
    if (t.service[0]) field(out, "service", t.service);
    text(out, "text", t.text);
    text(out, "answer", t.answer);
    textAdd(out, ",\"steps\":[");
}

// The proposal number is written even when 0, which is also what decodeSteps reads for a missing
// one.
void stepJson(Array<char>& out, const ThreadStep& step) {
    textAdd(out, "{\"tool\":");
    jsonQuote(out, step.tool);
    field(out, "said", step.said);
    textAddf(out, ",\"proposal\":%u,\"error\":%s}", step.proposal, step.error ? "true" : "false");
}

u32 opsSize(const ThreadProposal& p) { return textSize(p.ops); }

// A proposal record; `opsAt` gets where its ops begin.
void recordJson(Array<char>& out, const ThreadProposal& p, u32* opsAt) {
    // The base goes out as a string of 16 hex digits, because JSON numbers are commonly read as
    // doubles, which hold only 53 bits exactly. hexOf reads it back.
    textAddf(out, "{\"id\":%u,\"turn\":%u,\"state\":%u,\"base\":\"%016llx\"", p.id, p.turn, u32(p.state),
             (unsigned long long)p.base);
    if (p.origin == 1) textAdd(out, ",\"origin\":\"app\"");
    if (p.set) {
        // The version index is stored as a letter: 0 is A and 2 is C. decodeProposals reverses
        // this and accepts A to C.
        textAddf(out, ",\"set\":%u,\"alternative\":\"%c\"", p.set, char('A' + p.alternative));
        field(out, "label", p.label);
    }
    field(out, "title", p.title);
    textAdd(out, ",\"ops\":");
    // An offset, not a pointer, since the text may move as it grows. sameRecord uses it to find
    // the ops inside the kept JSON.
    if (opsAt) *opsAt = out.count;
    u32 n = opsSize(p);
    // The ops are already JSON and go in unquoted, so text that is not valid JSON here would break
    // the whole document. Empty ops become an empty array to keep the member well formed.
    if (n) textAddBytes(out, p.ops.items, n);
    else textAdd(out, "[]");
    textAdd(out, "}");
}

void entryJson(Array<char>& out, const AnswerEntry& e) {
    // A kind beyond the name table is written as a change, which keeps the lookup inside the
    // table.
    u8 kind = e.kind < 6 ? e.kind : u8(kAnswerChange);
    textAddf(out, "{\"id\":%u,\"turn\":%u,\"kind\":\"%s\"", e.id, e.turn, kAnswerKindNames[kind]);
    field(out, "title", e.title);
    textAddf(out, ",\"at\":%lld", (long long)e.at);
    if (e.of) textAddf(out, ",\"of\":%u", e.of);
    if (kind == kAnswerGoBack) textAdd(out, e.toAfter ? ",\"to\":\"after\"" : ",\"to\":\"before\"");
    // The flag itself is not stored: decodeEntry takes a nonzero reverted_by as the sign that the
    // entry was reverted.
    if (e.reverted) textAddf(out, ",\"reverted_by\":%u,\"reverted_at\":%lld", e.revertedBy, (long long)e.revertedAt);
    if (e.soFar) textAdd(out, ",\"so_far\":true");
    if (e.origin == 1) textAdd(out, ",\"origin\":\"app\"");
    if (kind == kAnswerRevert) {
        textAddf(out, ",\"asked\":%s,\"sent\":%s", e.asked ? "true" : "false", e.sent ? "true" : "false");
        if (e.reason >= 1 && e.reason <= 5) field(out, "reason", kReasonNames[e.reason]);
        if (e.note[0]) field(out, "note", e.note);
    }
    // Versions are written only when there are at least two, and at most three because the array
    // is read no further than that. The letter of the shown one goes with them.
    if (e.versionCount >= 2) {
        textAdd(out, ",\"versions\":[");
        u32 count = e.versionCount < 3 ? e.versionCount : 3;
        for (u32 v = 0; v < count; ++v) {
            if (v) textAdd(out, ",");
            jsonQuote(out, e.versions[v]);
        }
        textAddf(out, "],\"shown\":\"%c\"", char('A' + e.shown));
    }
    if (e.edits) textAddf(out, ",\"edits\":%u", e.edits);
    // Nine numbers told apart only by position, so decodeDiff must read them in exactly this
    // order. The two bars are signed because -1 stands for none.
    textAddf(out, ",\"diff\":[%u,%u,%u,%u,%u,%u,%d,%d,%u]", e.tracksAdded, e.tracksRemoved, e.notesAdded,
             e.notesChanged, e.notesRemoved, e.otherChanges, e.firstBar, e.lastBar, e.tempoChanges);
    textAddf(out, ",\"before\":\"%016llx\",\"after\":\"%016llx\",\"before_version\":%lld,\"after_version\":%lld}",
             (unsigned long long)e.before, (unsigned long long)e.after, (long long)e.beforeVersion,
             (long long)e.afterVersion);
}

// "]" closing the proposals, the entries' list opening when there are any.
constexpr const char* kAfterTurns = "],\"proposals\":[";
// Its leading bracket closes the proposals list. Without entries this piece is left out, and the
// bracket in threadTail closes the proposals instead.
constexpr const char* kEntriesOpen = "],\"entries\":[";

// What follows the last list: "]" and the thread's own trailing members.
void threadTail(Array<char>& out, const AgentThread& thread) {
    // Closes whichever list is still open: the entries when there are some, otherwise the
    // proposals.
    textAdd(out, "]");
    if (thread.summary.count && thread.summary.items[0]) text(out, "summary", thread.summary);
    // Zero values are left out, and decode gives 0 for a missing member, so nothing is lost.
    if (thread.context) textAddf(out, ",\"context\":%lld", (long long)thread.context);
    if (thread.lastRound) textAddf(out, ",\"last_round\":%lld", (long long)thread.lastRound);
    if (thread.keepSeg) textAddf(out, ",\"keep_seg\":%u", thread.keepSeg);
    if (thread.compactSeg) textAddf(out, ",\"compact_seg\":%u", thread.compactSeg);
    if (thread.thinkSeg) textAddf(out, ",\"think_seg\":%u", thread.thinkSeg);
    textAdd(out, "}");
}

}  // namespace

// Appends the document after whatever `out` already holds and returns where it begins.
// ThreadPieces::write puts the same pieces together in the same order, so a change to the layout
// has to be made in both, and in the size that bringUp counts.
const char* AgentThread::encode(Array<char>& out) const {
    u32 start = out.count;
    threadHead(out, *this);
    for (u32 i = 0; i < turns.count; ++i) {
        const ThreadTurn& t = turns[i];
        if (i) textAdd(out, ",");
        turnHead(out, t);
        for (u32 s = 0; s < t.steps.count; ++s) {
            if (s) textAdd(out, ",");
            stepJson(out, t.steps[s]);
        }
        textAdd(out, "]}");
    }
    textAdd(out, kAfterTurns);
    for (u32 i = 0; i < proposals.count; ++i) {
        if (i) textAdd(out, ",");
        recordJson(out, proposals[i], nullptr);
    }
    if (entries.count) {
        textAdd(out, kEntriesOpen);
        for (u32 i = 0; i < entries.count; ++i) {
            if (i) textAdd(out, ",");
            entryJson(out, entries[i]);
        }
    }
    threadTail(out, *this);
    textCStr(out);
    // Worked out from the offset only now, because the appends may have moved the storage.
    return out.items + start;
}

// --- Pieces of a thread stored again and again ---------------------------------------------

static_assert(sizeof(ThreadPieces::Turn::fixed) == offsetof(ThreadTurn, text), "a turn's fixed part is what precedes text");
// bringUp finds changes by comparing these leading bytes, then the ops apart. A member placed
// after ops would not be compared, and a change to it would leave old JSON in place.
static_assert(sizeof(ThreadPieces::Record::fixed) == offsetof(ThreadProposal, ops),
              "a record's fixed part is what precedes ops");

namespace {

// Whether `kept` holds the text's bytes up to its first NUL, and no more.
bool keptText(const Array<char>& kept, const Array<char>& text) {
    // The count is compared too, so a text that was cut or extended counts as changed. memcmp is
    // skipped for empty texts, whose items may be null.
    u32 n = textSize(text);
    return kept.count == n && (n == 0 || std::memcmp(kept.items, text.items, n) == 0);
}

// The text's bytes up to its first NUL into `kept`.
void keepText(Array<char>& kept, const Array<char>& text) {
    kept.clear();
    u32 n = textSize(text);
    if (n) kept.append(text.items, n);
}

void freePiece(ThreadPieces::Turn& t) {
    t.text.release();
    t.answer.release();
    t.head.release();
    t.steps.release();
    t.stepsJson.release();
    t.stepEnds.release();
}

// Brings one kept turn level with the thread's. The head and the steps are checked apart, so a new
// step does not encode the texts again, and a longer answer does not encode the steps again.
void bringUpTurn(ThreadPieces::Turn& k, const ThreadTurn& t, bool fresh) {
    // A new piece is all zero and could compare equal to a turn that is still blank, although
    // nothing has been encoded for it; `fresh` forces the first encoding.
    if (fresh || std::memcmp(k.fixed, &t, sizeof k.fixed) != 0 || !keptText(k.text, t.text) ||
        !keptText(k.answer, t.answer)) {
        std::memcpy(k.fixed, &t, sizeof k.fixed);
        keepText(k.text, t.text);
        keepText(k.answer, t.answer);
        k.head.clear();
        turnHead(k.head, t);
    }
    // The steps kept as they are up to the first that differs; the rest are
    // encoded again (after a new step, only that one).
    u32 same = k.steps.count < t.steps.count ? k.steps.count : t.steps.count;
    // The shared steps are compared in one go, as they are usually unchanged. Only when that finds
    // a difference does the loop look for its place, and that known difference is what stops the
    // loop without a bound.
    if (same && std::memcmp(k.steps.items, t.steps.items, u64(same) * sizeof(ThreadStep)) != 0) {
        u32 s = 0;
        while (std::memcmp(&k.steps.items[s], &t.steps.items[s], sizeof(ThreadStep)) == 0) ++s;
        same = s;
    }
    // Equal counts and no difference leave the JSON as it stands. A shorter or longer list passes
    // on even when the shared steps agree.
    if (same == k.steps.count && same == t.steps.count) return;
    k.steps.count = same;
    k.stepEnds.count = same;
    // stepEnds holds the length of the JSON through each step. With ends 40, 95 and 130 and a
    // change in the third step, `same` is 2 and the text is cut to 95 bytes before that step is
    // added again.
    k.stepsJson.count = same ? k.stepEnds.items[same - 1] : 0;
    for (u32 s = same; s < t.steps.count; ++s) {
        // The comma belongs to the step after it, so cutting at an earlier step's end never leaves
        // a trailing comma.
        if (s) textAdd(k.stepsJson, ",");
        stepJson(k.stepsJson, t.steps.items[s]);
        k.stepEnds.push(k.stepsJson.count);
        k.steps.push(t.steps.items[s]);
    }
}

// The ops are compared with their bytes inside the kept JSON, which saves holding a second copy.
// The size is kept apart because empty ops appear there as "[]".
bool sameRecord(const ThreadPieces::Record& k, const ThreadProposal& p) {
    if (std::memcmp(k.fixed, &p, sizeof k.fixed) != 0) return false;
    u32 n = opsSize(p);
    return k.opsSize == n && (n == 0 || std::memcmp(k.json.items + k.opsAt, p.ops.items, n) == 0);
}

// Copies and moves the caller's pointer on. There is no bound to check against: the buffer must
// have the size bringUp returned.
void addBytes(char*& out, const Array<char>& bytes) {
    if (bytes.count) std::memcpy(out, bytes.items, bytes.count);
    out += bytes.count;
}

// Copies the characters without the terminating NUL, which must not end up inside the document.
void addText(char*& out, const char* text) {
    u64 n = std::strlen(text);
    std::memcpy(out, text, n);
    out += n;
}

}  // namespace

// As with AgentThread::init, old contents are overwritten and not released. The cleared
// indexSteady makes the first listThread do its full work.
void ThreadPieces::init(Allocator* a) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    alloc = a ? a : defaultAllocator();
    turns.init(alloc);
    records.init(alloc);
    entries.init(alloc);
    head.init(alloc);
    tail.init(alloc);
    index.init(alloc);
}

void ThreadPieces::destroy() {
    for (Turn& t : turns) freePiece(t);
    for (Record& r : records) r.json.release();
    for (Entry& e : entries) e.json.release();
    turns.release();
    records.release();
    entries.release();
    head.release();
    tail.release();
    index.release();
    // The kept index bytes are gone, so listThread must not take them for the stored ones.
    indexSteady = 0;
}

// Makes the pieces match the thread and returns the exact number of bytes write will then produce.
// Pieces pair with turns, records and entries by position, so removing one from the middle encodes
// those after it again, while adding at the end costs only the new one.
u64 ThreadPieces::bringUp(const AgentThread& thread) {
    head.clear();
    threadHead(head, thread);
    tail.clear();
    threadTail(tail, thread);
    // The parts present in any document; the loops below add the rest, commas included.
    u64 size = head.count + std::strlen(kAfterTurns) + tail.count;

    while (turns.count > thread.turns.count) freePiece(turns.items[--turns.count]);
    for (u32 i = 0; i < thread.turns.count; ++i) {
        // Surplus pieces were dropped above, so reaching the count means this turn has no piece
        // yet.
        bool fresh = i == turns.count;
        if (fresh) {
            Turn* t = turns.pushZeroed(1);
            t->text.init(alloc);
            t->answer.init(alloc);
            t->head.init(alloc);
            t->steps.init(alloc);
            t->stepsJson.init(alloc);
            t->stepEnds.init(alloc);
        }
        bringUpTurn(turns.items[i], thread.turns.items[i], fresh);
        // One byte for the comma before any turn but the first, and two for the "]}" that write
        // adds. A second turn with a 200-byte head and 90 bytes of steps counts as 293.
        size += (i ? 1 : 0) + turns.items[i].head.count + turns.items[i].stepsJson.count + 2;
    }

    while (records.count > thread.proposals.count) records.items[--records.count].json.release();
    for (u32 i = 0; i < thread.proposals.count; ++i) {
        const ThreadProposal& p = thread.proposals.items[i];
        bool fresh = i == records.count;
        if (fresh) records.pushZeroed(1)->json.init(alloc);
        Record& k = records.items[i];
        // An unchanged record keeps its JSON; otherwise the compared bytes, the ops size and the
        // ops offset are renewed together, since sameRecord needs all three to agree with the
        // JSON.
        if (fresh || !sameRecord(k, p)) {
            std::memcpy(k.fixed, &p, sizeof k.fixed);
            k.opsSize = opsSize(p);
            k.json.clear();
            recordJson(k.json, p, &k.opsAt);
        }
        size += (i ? 1 : 0) + k.json.count;
    }

    while (entries.count > thread.entries.count) entries.items[--entries.count].json.release();
    // Counted only when there are entries, the same condition write uses; if the two differed, the
    // document would not fill its block exactly.
    if (thread.entries.count) size += std::strlen(kEntriesOpen);
    for (u32 i = 0; i < thread.entries.count; ++i) {
        const AnswerEntry& e = thread.entries.items[i];
        bool fresh = i == entries.count;
        if (fresh) entries.pushZeroed(1)->json.init(alloc);
        Entry& k = entries.items[i];
        // The whole entry is compared, padding included. A difference in padding alone merely
        // encodes the same text again.
        if (fresh || std::memcmp(&k.fixed, &e, sizeof e) != 0) {
            std::memcpy(static_cast<void*>(&k.fixed), &e, sizeof e);
            k.json.clear();
            entryJson(k.json, e);
        }
        size += (i ? 1 : 0) + k.json.count;
    }
    return size;
}

// Fills a buffer of the size the last bringUp returned, with no terminator after it. Nothing that
// changes the pieces may come between the two calls.
void ThreadPieces::write(char* out) const {
    addBytes(out, head);
    for (u32 i = 0; i < turns.count; ++i) {
        if (i) *out++ = ',';
        addBytes(out, turns.items[i].head);
        addBytes(out, turns.items[i].stepsJson);
        addText(out, "]}");
    }
    addText(out, kAfterTurns);
    for (u32 i = 0; i < records.count; ++i) {
        if (i) *out++ = ',';
        addBytes(out, records.items[i].json);
    }
    if (entries.count) addText(out, kEntriesOpen);
    for (u32 i = 0; i < entries.count; ++i) {
        if (i) *out++ = ',';
        addBytes(out, entries.items[i].json);
    }
    addBytes(out, tail);
}

namespace {

// Elements that are not objects are skipped, and a list that is missing or of another kind leaves
// the turn without steps.
void decodeSteps(ThreadTurn& t, JsonValue* steps) {
    if (!steps || steps->kind != kJsonArray) return;
    for (JsonValue* s = steps->child; s; s = s->next) {
        if (s->kind != kJsonObject) continue;
        ThreadStep step{};
        copyCut(step.tool, sizeof step.tool, s->str("tool", ""));
        copyCut(step.said, sizeof step.said, s->str("said", ""));
        step.proposal = u32Of(s, "proposal");
        step.error = s->flag("error", false) ? 1 : 0;
        t.steps.push(step);
    }
}

void decodeTurns(AgentThread& thread, JsonValue* list) {
    if (!list || list->kind != kJsonArray) return;
    for (JsonValue* v = list->child; v; v = v->next) {
        if (v->kind != kJsonObject) continue;
        i64 kind = v->integer("kind", 0);
        // Going through addTurn initialises the turn's arrays and gives it a follow-on id in case
        // none is stored.
        ThreadTurn* t = thread.addTurn(v->str("text", ""), u32(kind), v->integer("at", 0));
        // A stored id wins; when it is missing or 0, the turn keeps the one from addTurn, the
        // previous turn's id plus one.
        t->id = u32Of(v, "id") ? u32Of(v, "id") : t->id;
        copyCut(t->outcome, sizeof t->outcome, v->str("outcome", ""));
        copyCut(t->error, sizeof t->error, v->str("error", ""));
        copyCut(t->service, sizeof t->service, v->str("service", ""));
        t->automatic = v->flag("automatic", false) ? 1 : 0;
        setText(t->answer, v->str("answer", ""));
        decodeSteps(*t, v->get("steps"));
    }
}

void decodeProposals(AgentThread& thread, JsonValue* list) {
    if (!list || list->kind != kJsonArray) return;
    for (JsonValue* v = list->child; v; v = v->next) {
        if (v->kind != kJsonObject) continue;
        // pushZeroed leaves the arrays inside the record uninitialised, so ops needs its allocator
        // before text is put in.
        ThreadProposal* p = thread.proposals.pushZeroed(1);
        p->ops.init(thread.alloc);
        p->id = u32Of(v, "id");
        p->turn = u32Of(v, "turn");
        p->state = u8(u32Of(v, "state"));
        const char* origin = v->str("origin", "");
        p->origin = std::strcmp(origin, "app") == 0 ? 1 : 0;
        p->set = u32Of(v, "set");
        if (p->set) {
            const char* letter = v->str("alternative", "A");
            int a = letter[0] - 'A';
            // Anything but A, B or C falls back to 0, the first version, so the letter written
            // again is always one of the three.
            p->alternative = a >= 0 && a < 3 ? u8(a) : 0;
            copyCut(p->label, sizeof p->label, v->str("label", ""));
        }
        copyCut(p->title, sizeof p->title, v->str("title", ""));
        p->base = hexOf(v->str("base", "0"));
        // The ops are kept as JSON text and not as a tree, because the tree goes with decode's
        // arena. recordJson can then write them out as they are.
        jsonValueText(p->ops, v->get("ops"));
        textCStr(p->ops);
    }
}

// The nine numbers of an entry's "diff": six counts, the first and last bar,
// the tempo changes.
void decodeDiff(AnswerEntry& e, JsonValue* diff) {
    // Set before the early return, so an entry without a diff says that no bars are known and not
    // that bar 0 changed.
    e.firstBar = e.lastBar = -1;
    if (!diff || diff->kind != kJsonArray) return;
    u32* counts[7] = {&e.tracksAdded, &e.tracksRemoved, &e.notesAdded, &e.notesChanged,
                      &e.notesRemoved, &e.otherChanges, nullptr};
    u32 n = 0;
    for (JsonValue* d = diff->child; d && n < 9; d = d->next, ++n) {
        // The position moves on past an element that is not a number: [1,"x",4] gives tracksAdded
        // 1, leaves tracksRemoved at 0 and gives notesAdded 4.
        if (d->kind != kJsonNumber) continue;
        double x = d->number;
        // Converting a double that the integer type cannot hold is undefined, so the range is
        // checked first. Written as a negation, the test also turns away NaN, for which both
        // comparisons are false.
        if (!(x > -2147483648.0 && x < 4294967296.0)) continue;
        // Negative counts become 0, and a bar too large for i32 becomes -1, so each value fits its
        // member.
        if (n < 6) *counts[n] = x < 0 ? 0 : u32(x);
        else if (n == 6) e.firstBar = x > 2147483647.0 ? -1 : i32(x);
        else if (n == 7) e.lastBar = x > 2147483647.0 ? -1 : i32(x);
        else e.tempoChanges = x < 0 ? 0 : u32(x);
    }
}

// Expects a zeroed entry: a kind or reason with an unknown name leaves the member at 0, which
// reads as a change and as no reason.
void decodeEntry(AnswerEntry& e, JsonValue* v, const char* threadId) {
    e.id = u32Of(v, "id");
    e.turn = u32Of(v, "turn");
    // The thread id is not stored with each entry but filled in from the thread. The copy has a
    // fixed length, so threadId must point to a buffer of at least that size, not to a short
    // string.
    std::memcpy(e.thread, threadId, sizeof e.thread);
    const char* kind = v->str("kind", "change");
    for (u8 k = 0; k < 6; ++k)
        if (std::strcmp(kind, kAnswerKindNames[k]) == 0) e.kind = k;
    copyCut(e.title, sizeof e.title, v->str("title", ""));
    e.at = v->integer("at", 0);
    e.of = u32Of(v, "of");
    e.toAfter = std::strcmp(v->str("to", "before"), "after") == 0 ? 1 : 0;
    e.revertedBy = u32Of(v, "reverted_by");
    e.reverted = e.revertedBy ? 1 : 0;
    e.revertedAt = v->integer("reverted_at", 0);
    e.soFar = v->flag("so_far", false) ? 1 : 0;
    e.origin = std::strcmp(v->str("origin", ""), "app") == 0 ? 1 : 0;
    // A missing member reads as true. entryJson writes these two for reverts only, so entries of
    // other kinds come back with both set.
    e.asked = v->flag("asked", true) ? 1 : 0;
    e.sent = v->flag("sent", true) ? 1 : 0;
    const char* reason = v->str("reason", "");
    for (u8 r = 1; r < 6; ++r)
        if (std::strcmp(reason, kReasonNames[r]) == 0) e.reason = r;
    copyCut(e.note, sizeof e.note, v->str("note", ""));
    JsonValue* versions = v->get("versions");
    if (versions && versions->kind == kJsonArray) {
        u32 n = 0;
        for (JsonValue* s = versions->child; s && n < 3; s = s->next, ++n)
            copyCut(e.versions[n], kAnswerLabelBytes, s->kind == kJsonString ? s->string : "");
        // A single version offers no choice, so it counts as none, matching the test in entryJson.
        e.versionCount = n >= 2 ? u8(n) : 0;
    }
    // An empty string or a lower-case letter gives a number outside 0 to 2 and falls back to the
    // first version.
    int shown = v->str("shown", "A")[0] - 'A';
    e.shown = shown >= 0 && shown < 3 ? u8(shown) : 0;
    decodeDiff(e, v->get("diff"));
    e.before = hexOf(v->str("before", "0"));
    e.after = hexOf(v->str("after", "0"));
    e.beforeVersion = v->integer("before_version", 0);
    e.afterVersion = v->integer("after_version", 0);
}

void decodeEntries(AgentThread& thread, JsonValue* list) {
    if (!list || list->kind != kJsonArray) return;
    for (JsonValue* v = list->child; v; v = v->next) {
        if (v->kind != kJsonObject) continue;
        AnswerEntry e{};
        decodeEntry(e, v, thread.id);
        // Id 0 marks an entry without a usable id, and such an entry is dropped.
        if (e.id) thread.entries.push(e);
    }
}

}  // namespace

// Needs a freshly initialised thread, since turns, proposals and entries are added to what is
// there. The format is checked before any member is touched, so a false result leaves the thread
// as it was.
bool AgentThread::decode(const char* bytes, u64 size) {
    Arena arena;
    arena.init(alloc, 16384);
    JsonValue* root = jsonParse(bytes, size, &arena);
    const char* format = root && root->kind == kJsonObject ? root->str("format", nullptr) : nullptr;
    if (!format || std::strcmp(format, "kivo-thread/1") != 0) {
        arena.destroy();
        return false;
    }
    // The id has to be in place before decodeEntries runs, because that copies it into each entry.
    copyCut(id, sizeof id, root->str("id", ""));
    copyCut(name, sizeof name, root->str("name", ""));
    created = root->integer("created", 0);
    decodeTurns(*this, root->get("turns"));
    decodeProposals(*this, root->get("proposals"));
    decodeEntries(*this, root->get("entries"));
    setText(summary, root->str("summary", ""));
    context = root->integer("context", 0);
    lastRound = root->integer("last_round", 0);
    keepSeg = u32Of(root, "keep_seg");
    compactSeg = u32Of(root, "compact_seg");
    thinkSeg = u32Of(root, "think_seg");
    arena.destroy();
    return true;
}

// Accepts 1 to 36 ASCII letters, digits and hyphens. Ids become part of entry names, so a slash or
// a dot would let one reach outside its own two entries; storing and loading both check here
// first.
bool safeThreadId(const char* id) {
    if (!id) return false;
    u32 n = 0;
    for (; id[n]; ++n) {
        char c = id[n];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        // n counts from 0, so the 36th character, at n = 35, still passes and a 37th fails.
        if (!ok || n >= 36) return false;
    }
    return n >= 1;
}

// --- Storing and loading ----------------------------------------------------------------------

namespace {

// The 64-bit FNV-1a hash of the id. It only picks a bucket in memory and is not stored.
u64 idHash(const char* id) {
    u64 h = 14695981039346656037ull;
    for (; *id; ++id) h = (h ^ u8(*id)) * 1099511628211ull;
    return h;
}

// Chains every row into buckets of twice as many as there are rows, so a
// lookup meets about one row.
void rehash(ThreadBatch& b) {
    // The size stays a power of two so that a mask can pick the bucket. 20 rows need at least 40
    // buckets, which makes 64.
    u32 size = 16;
    while (size < 2 * b.rows.count) size *= 2;
    b.heads.clear();
    b.heads.pushZeroed(size);
    b.links.clear();
    b.links.pushZeroed(b.rows.count);
    for (u32 r = 0; r < b.rows.count; ++r) {
        // Heads and links hold a row's index plus one, so the zeroes from pushZeroed mean an empty
        // bucket or the end of a chain. Each row goes in front of those already in its bucket.
        u32& head = b.heads[u32(idHash(b.rows[r].id) & (size - 1))];
        b.links[r] = head;
        head = r + 1;
    }
}

}  // namespace

// Takes a copy of the index to work on. If the index entry is changed by other means before
// finish, a batch with changes of its own writes over that.
void ThreadBatch::begin(ProjectExtras* x) {
    extras = x;
    rows.init(defaultAllocator());
    heads.init(defaultAllocator());
    links.init(defaultAllocator());
    readList(x, rows, current);
    // The number of rows found in the index. Loops over stored threads stop here, so rows added
    // while they run are not visited.
    listed = rows.count;
    dirty = false;
    rehash(*this);
}

namespace {

// The transcript entry, set only when it differs from what is there.
bool storeTranscript(ProjectExtras* extras, const AgentThread& thread) {
    char name[256];
    entryName(name, thread.id, ".jsonl");
    const StashedEntry* e = extras->entry(name);
    u32 n = thread.transcript.count;
    // A missing entry does not count as equal, so an empty transcript still gets an entry the
    // first time.
    if (e && e->size == n && (n == 0 || std::memcmp(e->bytes, thread.transcript.items, n) == 0)) return true;
    return extras->setEntry(name, thread.transcript.items, n);
}

}  // namespace

void threadEntryName(char out[256], const char* id, const char* suffix) {
    // The id "ab-1" with the suffix ".json" gives "assistant/ab-1.json". A name too long for the
    // buffer is cut, not overrun.
    std::snprintf(out, 256, "assistant/%s%s", id, suffix);
}

// Stores the document and the transcript, and lists the thread only once both are in, so a failure
// adds no row. The index itself is not written until finish.
bool ThreadBatch::store(const AgentThread& thread, bool makeCurrent) {
    if (!extras || !safeThreadId(thread.id)) return false;
    Array<char> doc;
    doc.init(defaultAllocator());
    thread.encode(doc);
    char name[256];
    entryName(name, thread.id, ".json");
    bool ok = extras->setEntry(name, doc.items, doc.count);
    doc.release();
    if (!ok || !storeTranscript(extras, thread)) return false;
    list(thread, makeCurrent);
    return true;
}

void ThreadBatch::list(const AgentThread& thread, bool makeCurrent) {
    // Every row of the id takes the thread's name; a thread the index lacks
    // is added at its end.
    bool found = false;
    // The bucket count is a power of two, so the mask matches the one in rehash. The walk does not
    // stop at a match, because several rows may share the id.
    for (u32 r = heads[u32(idHash(thread.id) & (heads.count - 1))]; r; r = links[r - 1])
        if (std::strcmp(rows[r - 1].id, thread.id) == 0) {
            std::memcpy(rows[r - 1].name, thread.name, sizeof rows[r - 1].name);
            found = true;
        }
    if (!found) {
        ListEntry row{};
        std::memcpy(row.id, thread.id, sizeof row.id);
        std::memcpy(row.name, thread.name, sizeof row.name);
        row.created = thread.created;
        rows.push(row);
        // The links need one element per row and the buckets must keep up with the row count, so
        // both are rebuilt after a row is added.
        rehash(*this);
    }
    if (makeCurrent) std::memcpy(current, thread.id, sizeof current);
    dirty = true;
}

// Ends what begin started: writes the index only if a thread was listed, and releases the arrays
// whether or not that worked. The batch needs another begin before further use.
bool ThreadBatch::finish() {
    bool ok = !dirty || writeList(extras, rows, current);
    rows.release();
    heads.release();
    links.release();
    return ok;
}

bool storeThread(ProjectExtras* extras, const AgentThread& thread, bool makeCurrent) {
    if (!extras || !safeThreadId(thread.id)) return false;
    ThreadBatch batch;
    batch.begin(extras);
    bool ok = batch.store(thread, makeCurrent);
    // finish is called first in the expression so that it runs, and releases the batch, even when
    // the store failed.
    return batch.finish() && ok;
}

// Stores what the overload above does, but encodes only what changed since `pieces` was last
// brought up. Use one ThreadPieces per thread to gain from it.
bool storeThread(ProjectExtras* extras, const AgentThread& thread, bool makeCurrent, ThreadPieces& pieces) {
    if (!extras || !safeThreadId(thread.id)) return false;
    u64 size = pieces.bringUp(thread);
    char name[256];
    entryName(name, thread.id, ".json");
    // The entry is made at its final size and filled in place, which saves building the document
    // in a separate buffer.
    void* doc = extras->makeEntry(name, size);
    if (!doc) return false;
    pieces.write(static_cast<char*>(doc));
    if (!storeTranscript(extras, thread)) return false;
    return listThread(extras, thread, makeCurrent, pieces);
}

bool listThread(ProjectExtras* extras, const AgentThread& thread, bool makeCurrent, ThreadPieces& pieces) {
    if (!extras || !safeThreadId(thread.id)) return false;
    // The index is written again unless the last store left it as it found
    // it, it still holds those bytes and the thread's part in it is the same:
    // writing it would then give those bytes once more.
    const StashedEntry* index = extras->entry(kIndexEntry);
    bool same = pieces.indexSteady && index && index->size == pieces.index.count &&
                (index->size == 0 || std::memcmp(index->bytes, pieces.index.items, index->size) == 0) &&
                std::memcmp(pieces.indexId, thread.id, sizeof pieces.indexId) == 0 &&
                std::memcmp(pieces.indexName, thread.name, sizeof pieces.indexName) == 0 &&
                pieces.indexCreated == thread.created && pieces.indexCurrent == (makeCurrent ? 1 : 0);
    if (same) return true;
    // Cleared before the rewrite so that a failure below leaves the next call to do the full work.
    pieces.indexSteady = 0;
    // The old bytes are copied because finish replaces the entry, after which the pointer from
    // before must not be read. The entry is looked up again for the same reason.
    Array<char> before;
    before.init(defaultAllocator());
    if (index && index->size) before.append(static_cast<const char*>(index->bytes), u32(index->size));
    bool listed = index != nullptr;
    ThreadBatch batch;
    batch.begin(extras);
    batch.list(thread, makeCurrent);
    bool ok = batch.finish();
    index = extras->entry(kIndexEntry);
    // Steady means that rewriting gave back the very same bytes. Storing a new thread adds a row,
    // so the bytes differ; the second store finds them equal and keeps them, and from the third on
    // the early return applies while nothing else changes.
    if (ok && listed && index && index->size == before.count &&
        (before.count == 0 || std::memcmp(index->bytes, before.items, before.count) == 0)) {
        pieces.index.clear();
        pieces.index.append(before.items, before.count);
        std::memcpy(pieces.indexId, thread.id, sizeof pieces.indexId);
        std::memcpy(pieces.indexName, thread.name, sizeof pieces.indexName);
        pieces.indexCreated = thread.created;
        pieces.indexCurrent = makeCurrent ? 1 : 0;
        pieces.indexSteady = 1;
    }
    before.release();
    return ok;
}

// Fills a thread that the caller has initialised and must destroy even on false. A missing or
// foreign document is a failure; a missing transcript is not.
bool loadThread(const ProjectExtras* extras, const char* id, AgentThread* thread) {
    if (!extras || !safeThreadId(id)) return false;
    char name[256];
    entryName(name, id, ".json");
    const StashedEntry* e = extras->entry(name);
    if (!e || !thread->decode(static_cast<const char*>(e->bytes), e->size)) return false;
    entryName(name, id, ".jsonl");
    if (const StashedEntry* t = extras->entry(name)) {
        thread->transcript.clear();
        if (t->size) thread->transcript.append(static_cast<const char*>(t->bytes), u32(t->size));
        u32 lines = 0;
        // Counts newlines, so a last line without one is not included.
        for (u32 i = 0; i < thread->transcript.count; ++i) lines += thread->transcript.items[i] == '\n';
        thread->transcriptLines = lines;
    }
    return true;
}

// Appends the ids one after another, each with its NUL, and returns how many there are. The caller
// steps through them by string length plus one.
u32 threadIds(const ProjectExtras* extras, Array<char>& ids, char* current, u32 currentSize) {
    Array<ListEntry> rows;
    rows.init(defaultAllocator());
    char cur[kThreadIdBytes];
    readList(extras, rows, cur);
    for (const ListEntry& row : rows) ids.append(row.id, u32(std::strlen(row.id)) + 1);
    if (current && currentSize) {
        u64 n = std::strlen(cur);
        // One byte is left for the terminator: a 5-byte buffer gets "abcd" from the id "abcdefg".
        if (n > currentSize - 1) n = currentSize - 1;
        std::memcpy(current, cur, n);
        current[n] = 0;
    }
    u32 count = rows.count;
    rows.release();
    return count;
}

bool storedLiveProposals(const ProjectExtras* extras) {
    Array<char> ids;
    ids.init(defaultAllocator());
    u32 count = threadIds(extras, ids, nullptr, 0);
    bool live = false;
    const char* id = ids.items;
    // Loading is costly, so the loop ends at the first thread with a live record. With no threads,
    // the possibly null id pointer is never read.
    for (u32 i = 0; i < count && !live; ++i, id += std::strlen(id) + 1) {
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        if (loadThread(extras, id, &t))
            for (const ThreadProposal& p : t.proposals)
                if (p.state == kProposalLive) live = true;
        t.destroy();
    }
    ids.release();
    return live;
}

// --- Proposals of a reopened song ----------------------------------------------------------------

u32 restoreProposals(AgentSong& song) {
    // Goes through the listed threads and builds each live record not yet decided into a proposal
    // of the song. The song hands out its own ids, so records are renumbered to match and changed
    // threads are stored again in one batch. Returns how many proposals were built.
    ThreadBatch batch;
    batch.begin(song.extras);
    char current[kThreadIdBytes];
    std::memcpy(current, batch.current, sizeof current);
    u32 built = 0;
    for (u32 i = 0; i < batch.listed; ++i) {
        char id[kThreadIdBytes];
        std::memcpy(id, batch.rows[i].id, sizeof id);
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        if (!loadThread(song.extras, id, &t)) {
            t.destroy();
            continue;
        }
        TakenIndex taken;
        taken.build(t);
        bool changed = false;
        u32 pairs = 0;
        u32 from[kMaxSetPairs], to[kMaxSetPairs];
        for (ThreadProposal& p : t.proposals) {
            if (p.state != kProposalLive) continue;
            // The record's state was set from the thread's own entries, so there is nothing to
            // build, but the thread must be stored to keep that state.
            if (alreadyTaken(t, taken, p)) {
                changed = true;
                continue;
            }
            const char* ops = textCStr(p.ops);
            if (!ops[0]) continue;
            Proposal* q = agentNewProposal(song);
            // A record that cannot be built stays as stored. nextProposal is raised only further
            // down, so a failed build uses up no id.
            if (!buildProposal(q, song.nextProposal, p.title, *song.document, song.aliases, ops)) {
                agentFreeProposal(song, q);
                continue;
            }
            u32 n = opsIn(ops);
            // Stale when fewer than half the ops could be applied. With 5 ops, 2 applied gives 4 <
            // 5 and is stale, while 3 gives 6 and is not; exactly half, such as 2 of 4, is not
            // stale either.
            if (n && q->report.applied * 2 < n) q->state = kProposalStale;
            rebaseProposal(q, *song.document, song.aliases);
            q->origin = p.origin;
            q->id = song.nextProposal++;
            if (p.set) {
                // The first record rebuilt from a set lends its new id as the set's number and the
                // others look it up. Stored set 3 whose records become proposals 12 and 13 turns
                // into set 12 for both.
                u32 set = 0;
                for (u32 k = 0; k < pairs; ++k)
                    if (from[k] == p.set) set = to[k];
                if (!set) {
                    set = q->id;
                    if (pairs < kMaxSetPairs) {
                        from[pairs] = p.set;
                        to[pairs++] = set;
                    }
                }
                q->set = set;
                q->versionIndex = p.alternative;
                std::memcpy(q->label, p.label, sizeof q->label);
                if (p.set != set) {
                    p.set = set;
                    changed = true;
                }
            }
            // The record takes the new id because the sync functions find a record's proposal by
            // id.
            if (p.id != q->id) {
                p.id = q->id;
                changed = true;
            }
            agentAddProposal(song, q);
            ++built;
        }
        taken.release();
        // Only threads whose records changed are stored, and the current mark goes only to the
        // thread that already had it.
        if (changed) batch.store(t, std::strcmp(t.id, current) == 0);
        t.destroy();
    }
    batch.finish();
    return built;
}

namespace {

// song.proposal(id) for a walk over a thread's records: records met in rising
// id order (as a session adds them) are found by galloping on from the last
// one found instead of halving the whole list for each, so a walk over every
// record touches each proposal about once. Any other order asks the song.
struct ProposalWalk {
    AgentSong& song;
    u32 at = 0;    // proposals before it have ids below the last asked
    u32 last = 0;  // the last id asked

    Proposal* find(u32 id) {
        // Galloping works only on proposals in id order and only forwards, so a smaller id than
        // the last one, or an unordered list, goes to the song's own lookup and leaves the walk's
        // place alone.
        if (song.proposalsUnordered || id < last) return song.proposal(id);
        last = id;
        Proposal** items = song.proposals.items;
        u32 n = song.proposals.count;
        u32 lo = at, bound = 1;
        // Steps of 1, 2, 4 and so on, each taken while the proposal there is still below the
        // wanted id. From place 10 to one at 17 it tries 11, 13 and 17, then searches 13 to 17.
        while (lo + bound < n && items[lo + bound]->id < id) {
            lo += bound;
            bound *= 2;
        }
        // One past the place last tried, because that proposal was not below the wanted id and may
        // be the one itself. Near the end of the list the search runs to its end.
        u32 hi = lo + bound < n ? lo + bound + 1 : n;
        Proposal** found = std::lower_bound(items + lo, items + hi, id,
                                            [](const Proposal* p, u32 wanted) { return p->id < wanted; });
        // Kept even when the id is absent: proposals before this place are below it, so a later,
        // larger id can start here.
        at = u32(found - items);
        return at < n && (*found)->id == id ? *found : nullptr;
    }
};

}  // namespace

namespace {

// Copies set, version and label together. A record whose proposal is gone or has no set keeps what
// it already holds.
void takeVersion(ThreadProposal& r, const Proposal* p) {
    if (!p || !p->set) return;
    r.set = p->set;
    r.alternative = p->versionIndex;
    std::memcpy(r.label, p->label, sizeof r.label);
}

}  // namespace

void syncThreadVersions(AgentThread& thread, AgentSong& song) {
    if (!song.versionsMade) return;
    ProposalWalk walk{song};
    for (ThreadProposal& r : thread.proposals) takeVersion(r, walk.find(r.id));
}

// Looks only at the open records and those added since the last sync. It does not bring `sync` up
// to date; syncThreadProposals does that.
void syncThreadVersions(AgentThread& thread, AgentSong& song, const ProposalSync& sync) {
    if (!song.versionsMade) return;
    // These are the signs that `open` can no longer be relied on. When records were removed, its
    // indexes could even lie past the end of the list, so every record is visited instead.
    if (!sync.valid || sync.decidedMoves != song.decidedMoves || sync.seen > thread.proposals.count) {
        syncThreadVersions(thread, song);
        return;
    }
    // A proposal takes a set, letter and label only while undecided: the
    // records left out were decided when the proposals' states were last
    // taken, and theirs already hold for good.
    ProposalWalk walk{song};
    for (u32 index : sync.open) takeVersion(thread.proposals[index], walk.find(thread.proposals[index].id));
    for (u32 i = sync.seen; i < thread.proposals.count; ++i) {
        ThreadProposal& r = thread.proposals[i];
        takeVersion(r, walk.find(r.id));
    }
}

void syncThreadProposals(AgentThread& thread, AgentSong& song) {
    ProposalWalk walk{song};
    for (ThreadProposal& r : thread.proposals) {
        Proposal* p = walk.find(r.id);
        // The title must match as well as the id: records that could not be rebuilt keep their
        // stored ids, which may by now belong to another proposal of the song.
        if (p && std::strcmp(p->title, r.title) == 0) r.state = p->state;
    }
}

// With valid at 0, the first sync looks at every record.
void ProposalSync::init(Allocator* alloc) {
    open.init(alloc);
    seen = 0;
    decidedMoves = 0;
    valid = 0;
}

void ProposalSync::release() {
    open.release();
    valid = 0;
}

namespace {

// Proposals in other states, live and stale among them, stay in the open list because they may
// still change.
bool decided(const Proposal& p) {
    return p.state == kProposalAccepted || p.state == kProposalRejected || p.state == kProposalNotTaken;
}

bool listedOpen(const ProposalSync& sync, u32 index) {
    for (u32 at : sync.open)
        if (at == index) return true;
    return false;
}

}  // namespace

// Brings a retitled record back under watch: it may have left the open list while its title did
// not match its proposal's. Records past `seen` are added by the next sync anyway, and an invalid
// sync rereads them all.
void proposalSyncRetitled(ProposalSync& sync, u32 index) {
    if (sync.valid && index < sync.seen && !listedOpen(sync, index)) sync.open.push(index);
}

void syncThreadProposals(AgentThread& thread, AgentSong& song, ProposalSync& sync) {
    // A decided proposal moved again, or records went: every record is
    // looked at once more.
    if (!sync.valid || sync.decidedMoves != song.decidedMoves || sync.seen > thread.proposals.count) {
        sync.open.clear();
        // With nothing seen, the loop below puts every record back into the open list.
        sync.seen = 0;
        sync.decidedMoves = song.decidedMoves;
        sync.valid = 1;
    }
    // Records retitled come after the others in `open`: in rising index
    // order the walk gallops on from one proposal to the next.
    if (sync.open.count > 1) {
        std::sort(sync.open.begin(), sync.open.end());
    }
    // The new indexes are all above those already listed, so the list stays in rising order.
    for (u32 i = sync.seen; i < thread.proposals.count; ++i) sync.open.push(i);
    sync.seen = thread.proposals.count;
    ProposalWalk walk{song};
    // The list is packed in place: `kept` never passes the place being read, so no unread index is
    // overwritten.
    u32 kept = 0;
    for (u32 index : sync.open) {
        ThreadProposal& r = thread.proposals[index];
        Proposal* p = walk.find(r.id);
        if (p && std::strcmp(p->title, r.title) == 0) r.state = p->state;
        // A record without a proposal stays open. One whose proposal is decided leaves the list
        // even if the titles differ, which is why retitling has to be reported through
        // proposalSyncRetitled.
        if (!p || !decided(*p)) sync.open[kept++] = index;
    }
    sync.open.count = kept;
}

// What syncThreadStates read of each stored thread it looked at: the stamp
// of the thread's document entry then, and each proposal record's id, title
// and state, in the thread's order.
struct ThreadStates {
    struct Thread {
        char id[kThreadIdBytes];
        // Compared with the entry's present stamp to tell whether the document is still the one
        // that was read; 0 means there was no entry.
        u64 stamp;
        u32 first;  // its records in `records`
        u32 count;
    };
    struct Record {
        u32 id;
        u8 state;
        char title[kAnswerTitleBytes];
    };
    Array<Thread> threads;
    Array<Record> records;
    // The extras these threads were read from; what was kept is dropped when the song has others.
    const ProjectExtras* extras;
};

namespace {

// Makes the song's store of states on first use. The song holds it from then on until
// threadStatesForget frees it.
ThreadStates* threadStatesOf(AgentSong& song) {
    if (song.threadStates) return song.threadStates;
    void* block = allocBytes(defaultAllocator(), sizeof(ThreadStates), alignof(ThreadStates));
    VX_ASSERT(block != nullptr);
    auto* states = static_cast<ThreadStates*>(block);
    // This also leaves extras null, so the first sync takes nothing as kept.
    std::memset(block, 0, sizeof *states);
    states->threads.init(defaultAllocator());
    states->records.init(defaultAllocator());
    song.threadStates = states;
    return states;
}

// Whether a record would take a new state from the song's proposals, as the
// walk below decides for a loaded thread.
bool takesState(AgentSong& song, u32 id, const char* title, u8 state) {
    // The same test the loaded walk applies, so skipping a thread here gives the same result as
    // loading it and finding no change.
    Proposal* p = song.proposal(id);
    return p && std::strcmp(p->title, title) == 0 && p->state != state;
}

// The thread's document entry's stamp as it stands; 0 when it has none.
u64 documentStamp(const ProjectExtras* extras, const char* id) {
    char name[256];
    entryName(name, id, ".json");
    const StashedEntry* e = extras->stashed(name);
    return e ? e->stamp : 0;
}

// Whether the thread's owner keeps it and writes it when it leaves the
// session: its records' states are brought up to the song's then.
bool keptByOwner(const ProjectExtras* extras, const char* id) {
    char name[256];
    entryName(name, id, ".json");
    return extras->waitingFor(name);
}

// syncThreadStates, keeping what it reads of each thread in `states` and
// trusting what they kept.
void syncStates(AgentSong& song, ThreadStates* states) {
    // Copies the song's proposal states into the stored threads. A thread whose document is
    // unchanged and whose kept records would take no new state is not loaded; with null `states`,
    // none can be skipped that way.
    if (!song.extras) return;
    // What was kept, by thread id; the threads are kept again below in the
    // index's order.
    Array<ThreadStates::Thread> was;
    Array<ThreadStates::Record> wasRecords;
    was.init(defaultAllocator());
    wasRecords.init(defaultAllocator());
    if (states) {
        if (states->extras == song.extras) {
            // Copies are taken because the lists in `states` are emptied and filled again during
            // the walk, while the old contents are still being looked up.
            was.append(states->threads.items, states->threads.count);
            wasRecords.append(states->records.items, states->records.count);
        }
        states->threads.clear();
        states->records.clear();
        states->extras = song.extras;
    }
    // Where the next lookup starts. Threads come in index order, which is also the order they were
    // kept in, so usually the first one tried is right; a found place 3 of 4 wraps the hint to 0.
    u32 hint = 0;
    auto kept = [&](const char* id) -> const ThreadStates::Thread* {
        for (u32 k = 0; k < was.count; ++k) {
            const ThreadStates::Thread& t = was.items[(hint + k) % was.count];
            if (std::strcmp(t.id, id) == 0) {
                hint = (hint + k + 1) % was.count;
                return &t;
            }
        }
        return nullptr;
    };
    // The id is copied at full buffer size, so it must not be a short string. The records must
    // come from outside states->records, which may move while they are appended.
    auto keep = [&](const char* id, u64 stamp, const ThreadStates::Record* records, u32 count) {
        ThreadStates::Thread t{};
        std::memcpy(t.id, id, sizeof t.id);
        t.stamp = stamp;
        t.first = states->records.count;
        t.count = count;
        states->threads.push(t);
        states->records.append(records, count);
    };

    ThreadBatch batch;
    batch.begin(song.extras);
    char current[kThreadIdBytes];
    std::memcpy(current, batch.current, sizeof current);
    Array<ThreadStates::Record> read;
    read.init(defaultAllocator());
    for (u32 i = 0; i < batch.listed; ++i) {
        char id[kThreadIdBytes];
        std::memcpy(id, batch.rows[i].id, sizeof id);
        // Threads passed over here or just below are not kept in `states` either, so they are
        // loaded once when they next come up for syncing.
        if (song.liveThread && std::strcmp(id, song.liveThread) == 0) continue;
        if (keptByOwner(song.extras, id)) continue;
        if (states) {
            // A thread as it was read last time, none of whose records takes
            // a new state, would be read and left as it is.
            const ThreadStates::Thread* t = kept(id);
            u64 stamp = documentStamp(song.extras, id);
            // Stamp 0 is never taken as a match, so a thread without a document entry goes on to
            // loadThread.
            if (t && stamp && t->stamp == stamp) {
                const ThreadStates::Record* records = wasRecords.items + t->first;
                bool takes = false;
                for (u32 r = 0; r < t->count && !takes; ++r)
                    takes = takesState(song, records[r].id, records[r].title, records[r].state);
                if (!takes) {
                    // Kept again under the same stamp, so the next sync can skip it too.
                    keep(id, stamp, records, t->count);
                    continue;
                }
            }
        }
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        if (loadThread(song.extras, id, &t)) {
            bool changed = false;
            for (ThreadProposal& r : t.proposals) {
                Proposal* p = song.proposal(r.id);
                if (p && std::strcmp(p->title, r.title) == 0 && p->state != r.state) {
                    r.state = p->state;
                    changed = true;
                }
            }
            // True also when nothing had to be stored. Only a failed store keeps the thread out of
            // `states`, so that its states are tried again.
            bool stored = !changed || batch.store(t, std::strcmp(t.id, current) == 0);
            if (states && stored) {
                read.clear();
                for (const ThreadProposal& r : t.proposals) {
                    ThreadStates::Record k{};
                    k.id = r.id;
                    k.state = r.state;
                    std::memcpy(k.title, r.title, sizeof k.title);
                    read.push(k);
                }
                // A thread stored again above has a new stamp; one whose store
                // failed is not kept, and is read again next time.
                u64 stamp = documentStamp(song.extras, id);
                if (stamp) keep(id, stamp, read.items, read.count);
            }
        }
        t.destroy();
    }
    read.release();
    // The index is written at most once for the whole walk, however many threads were stored.
    batch.finish();
    was.release();
    wasRecords.release();
}

}  // namespace

void syncThreadStates(AgentSong& song) { syncStates(song, threadStatesOf(song)); }

// Frees with the same allocator and size that threadStatesOf used. Clearing the pointer lets a
// later sync start again with nothing kept, and makes a second call harmless.
void threadStatesForget(AgentSong& song) {
    ThreadStates* states = song.threadStates;
    if (!states) return;
    states->threads.release();
    states->records.release();
    freeBytes(defaultAllocator(), states, sizeof(ThreadStates));
    song.threadStates = nullptr;
}

}  // namespace vx
