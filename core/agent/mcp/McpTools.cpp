#include "core/agent/mcp/McpTools.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/agent/text/AgentText.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/proposals/Ledger.h"
#include "core/agent/references/HearJobs.h"
#include "core/agent/references/References.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Arena.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/io/Json.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "core/model/TempoMap.h"

namespace vx {

namespace {

constexpr u64 kArgumentArenaBlockBytes = 4 * 1024;
constexpr u32 kSaveErrorBytes = 1536;  // a long path and the way on

std::atomic<u64> gRequestCounter{0};

// The tool's arguments: an object, or an empty one when they don't parse.
JsonValue* parseArguments(const char* arguments, Arena& arena, JsonValue& empty) {
    JsonValue* v = arguments ? jsonParse(arguments, std::strlen(arguments), &arena) : nullptr;
    if (v && v->kind == kJsonObject) return v;
    std::memset(static_cast<void*>(&empty), 0, sizeof empty);
    empty.kind = kJsonObject;
    return &empty;
}

void addBars(Array<char>& out, const Document& doc, i32 first, i32 last) {
    i32 hi = last > first ? last : first;
    textAddf(out, ",\"bars\":\"%d-%d\"", int(shownBar(doc, u32(first))), int(shownBar(doc, u32(hi))));
}

// What list_proposals' "mode" means for the calls that change the song.
const char* modeMeans(const AgentSong& song) {
    if (agentAsksFirst(song)) return "each change waits as a proposal the person accepts in Kivo";
    if (song.alone)
        return "each call that changes the song goes in at once as its own change (revert_change takes it back); "
               "mode propose or a set of versions waits for accept_proposal, and save writes the song without what "
               "waits";
    return "each call that changes the song goes in at once as its own change, which the person hears, compares and "
           "reverts in Kivo";
}

const char* historyKindName(u8 kind) { return kind < 6 ? kAnswerKindNames[kind] : kAnswerKindNames[0]; }

// --- The tools -------------------------------------------------------------------------

struct OwnRun {
    McpSession& session;
    VXDocument* document;
    McpThreadSlot& slot;
    AgentSong& song;
    JsonValue* args;
    AgentToolOutcome outcome;
};

void fail(OwnRun& r) { r.outcome.error = 1; }

// An id argument (a proposal, change or checkpoint): an integer from 1 to
// 2^32 - 1 in `*id`. A value of another type, a fraction or a number out of
// range is refused naming it as sent, never rounded onto an id nobody named;
// a missing one leaves 0, which no id has.
bool idArgument(OwnRun& r, const char* name, u32* id) {
    i64 v = 0;
    char error[200];
    if (!agentWholeArgument(r.args, name, 1, i64(0xFFFFFFFFu), &v, error, sizeof error)) {
        textAdd(r.song.answer, error);
        fail(r);
        return false;
    }
    *id = u32(v);
    return true;
}

// A bar argument: missing or null is -1; a shown bar from 0 to 100000
// otherwise, anything else refused as idArgument does.
bool barArgument(OwnRun& r, const char* name, int* bar) {
    i64 v = -1;
    char error[200];
    if (!agentWholeArgument(r.args, name, 0, kMaxShownBar, &v, error, sizeof error)) {
        textAdd(r.song.answer, error);
        fail(r);
        return false;
    }
    *bar = int(v);
    return true;
}

void listProposals(OwnRun& r) { mcpProposalsJson(r.song, &r.song.answer); }

// What a revert entry took back, from its counts: "8 notes removed, 1 track
// removed" (the counts are the revert's own, so a note the proposal added is
// one the revert removed).
void takenBackWords(Array<char>& text, const AnswerEntry& e) {
    struct Count {
        u32 n;
        const char* one;
        const char* many;
    };
    const Count counts[] = {
        {e.notesRemoved, "note removed", "notes removed"},
        {e.notesAdded, "note put back", "notes put back"},
        {e.notesChanged, "note changed back", "notes changed back"},
        {e.tracksRemoved, "track removed", "tracks removed"},
        {e.tracksAdded, "track put back", "tracks put back"},
        {e.tempoChanges, "tempo change undone", "tempo changes undone"},
        {e.otherChanges, "other change undone", "other changes undone"},
    };
    bool any = false;
    for (const Count& c : counts) {
        if (!c.n) continue;
        if (any) textAdd(text, ", ");
        textAddf(text, "%u %s", c.n, c.n == 1 ? c.one : c.many);
        any = true;
    }
    if (!any) textAdd(text, "its changes");
}

// Takes back an applied proposal's own part of its change, and says what
// went: the change's other parts stay.
void takeBackPart(OwnRun& r, Proposal& p) {
    Array<char>& text = r.song.answer;
    u32 change = p.change;
    const AnswerEntry* entry = change ? answerEntry(r.song, change) : nullptr;
    if (!entry || !p.takenBefore || !p.takenAfter) {
        // Read from a thread, or put in together with another proposal: its
        // own changes aren't known apart from the rest of the change.
        textAddf(text, "proposal %u went into the song, but its own changes aren't known apart from the rest of its "
                       "change: list_proposals' history has the change, and revert_change reverts it whole",
                 p.id);
        fail(r);
        return;
    }
    if (entry->reverted) {
        textAddf(text, "proposal %u's change %u is reverted already", p.id, change);
        fail(r);
        return;
    }
    bool alone = p.takenBefore == entry->before && p.takenAfter == entry->after;
    u32 made = answerRevertPart(r.song, p, r.slot.thread.id);
    if (!made) {
        textAddf(text,
                 "proposal %u can't be taken back alone: later changes touch what it changed (revert_change %u with "
                 "mode \"before\" takes the song back to before change %u)",
                 p.id, change, change);
        fail(r);
        return;
    }
    p.state = kProposalRejected;
    ++r.song.decidedMoves;
    textAddf(text, "took back proposal %u (\"", p.id);
    textAddUtf8(text, p.title);
    textAdd(text, "\"): ");
    if (const AnswerEntry* revert = answerEntry(r.song, made)) takenBackWords(text, *revert);
    if (alone) {
        textAddf(text, "; it was change %u", change);
    } else {
        textAddf(text, "; the rest of change %u stays in the song", change);
    }
    textAddf(text, " (change %u in the history, one undo step)\n", made);
    r.outcome.applied = 1;
}

// A proposal that is no longer live: what a decision on it means now.
void decidedProposal(OwnRun& r, Proposal& p, bool rejecting) {
    Array<char>& text = r.song.answer;
    bool asksFirst = agentAsksFirst(r.song);
    if (p.state == kProposalAccepted && !asksFirst && rejecting) {
        // Where changes go in as they're made, rejecting means taking this
        // proposal's own changes back out, never the rest of its turn.
        takeBackPart(r, p);
        return;
    }
    if (p.state == kProposalAccepted && !asksFirst) {
        textAddf(text,
                 "proposal %u is in the song already: changes go in as they're made, kept in Kivo's history "
                 "(revert_change reverts one)",
                 p.id);
    } else {
        textAddf(text, "proposal %u is %s: only a live one can be accepted or rejected", p.id,
                 proposalStateName(p.state));
    }
    fail(r);
}

void decideProposal(OwnRun& r, bool rejecting) {
    Array<char>& text = r.song.answer;
    u32 n = 0;
    int first = -1, last = -1;
    if (!idArgument(r, "proposal", &n) || !barArgument(r, "first_bar", &first) || !barArgument(r, "last_bar", &last))
        return;
    Proposal* p = r.song.proposal(n);
    if (!p) {
        textAddf(text, "no proposal %u (list_proposals lists them)", n);
        fail(r);
        return;
    }
    if (p->state != kProposalLive) {
        decidedProposal(r, *p, rejecting);
        return;
    }
    if (rejecting) {
        agentReject(r.song, n);
        textAddf(text, "rejected proposal %u: the song is unchanged", n);
        return;
    }
    if (first == 0) {
        textAdd(text, "bars count from 1");
        fail(r);
        return;
    }
    bool whole = first < 0;
    int upTo = whole ? last : (last > first ? last : first);
    if (!agentAccept(r.song, n, first, upTo)) {
        textAddf(text, "proposal %u couldn't be accepted%s (the song's rules refused it, or it went stale)", n,
                 whole ? "" : " in those bars");
        fail(r);
        return;
    }
    if (whole) {
        textAddf(text, "accepted proposal %u", n);
    } else {
        textAddf(text, "accepted bars %d-%d of proposal %u", first, upTo, n);
    }
    textAdd(text, " as one undo step (\"Assistant: ");
    textAddUtf8(text, p->title);
    textAdd(text, "\")");
    u32 count = r.song.checkpoints.count;
    if (count) textAddf(text, "; checkpoint %u is the song before it", r.song.checkpoints[count == 1 ? 0 : count - 2].id);
    textAdd(text, "\n");
    r.outcome.applied = 1;
}

void acceptProposalTool(OwnRun& r) { decideProposal(r, false); }
void rejectProposalTool(OwnRun& r) { decideProposal(r, true); }

void revertChange(OwnRun& r) {
    Array<char>& text = r.song.answer;
    u32 c = 0;
    if (!idArgument(r, "change", &c)) return;
    bool before = std::strcmp(r.args->str("mode", "only"), "before") == 0;
    AnswerEntry* e = answerEntry(r.song, c);
    if (!e) {
        textAddf(text, "no change %u (list_proposals' history lists them)", c);
        fail(r);
        return;
    }
    JsonValue* named = r.args->get("proposal");
    if (named && named->kind != kJsonNull) {
        // One proposal of a change made of several: its part alone.
        u32 n = 0;
        if (!idArgument(r, "proposal", &n)) return;
        Proposal* p = r.song.proposal(n);
        if (!p || p->change != c) {
            textAddf(text, "proposal %u isn't part of change %u (list_proposals gives each proposal's change)", n, c);
            fail(r);
            return;
        }
        if (before) {
            textAdd(text, "mode \"before\" takes back the whole change: name no proposal with it");
            fail(r);
            return;
        }
        if (p->state != kProposalAccepted) {
            textAddf(text, "proposal %u is %s: it is no longer in the song", n, proposalStateName(p->state));
            fail(r);
            return;
        }
        takeBackPart(r, *p);
        return;
    }
    if (e->reverted) {
        textAddf(text, "change %u is reverted already (the person can restore it in Kivo)", c);
        fail(r);
        return;
    }
    if (!before && !answerRevertible(r.song, c)) {
        textAddf(text, "later changes touch change %u: mode \"before\" takes the song back to before it", c);
        fail(r);
        return;
    }
    u32 made = answerRevert(r.song, c, before, r.slot.thread.id);
    if (!made) {
        textAddf(text, "couldn't revert change %u (the song's rules refused it)", c);
        fail(r);
        return;
    }
    textAddf(text, "change %u reverted%s: change %u in the history, one undo step", c,
             before ? " (the song as it was before it)" : "", made);
    r.outcome.applied = 1;
}

void goBack(OwnRun& r) {
    Array<char>& text = r.song.answer;
    u32 k = 0;
    if (!idArgument(r, "checkpoint", &k)) return;
    if (!agentCheckpointById(r.song, k)) {
        textAddf(text, "no checkpoint %u (list_proposals lists them)", k);
        fail(r);
        return;
    }
    if (!agentGoBack(r.song, k)) {
        textAddf(text, "couldn't go back to checkpoint %u", k);
        fail(r);
        return;
    }
    textAddf(text, "the song is as it was at checkpoint %u (one undo step)", k);
    // Where the AI app decides alone, going back ends what waited for it.
    if (r.song.alone) {
        u32 ended = 0;
        for (Proposal* p : r.song.proposals)
            if (p->state == kProposalLive || p->state == kProposalStale) {
                p->state = kProposalRejected;
                settleProposal(p);
                ++ended;
            }
        if (ended) textAddf(text, "; what waited for a decision is rejected (%u proposals)", ended);
    }
    r.outcome.applied = 1;
}

// After "saved": what waits and so isn't in the file, naming the version
// shown. Nothing when nothing waits.
void waitingWords(AgentSong& song, Array<char>& text) {
    Proposal* shown = agentShownProposal(song);
    if (!shown || shown->state != kProposalLive) return;
    if (shown->set) {
        Proposal* alts[3];
        u32 n = agentAlternatives(song, shown, alts, 3);
        textAddf(text, "; a set of %u versions waits (version %c \"", n, agentAlternativeLetter(*shown));
        textAddUtf8(text, shown->label);
        textAddf(text, "\", proposal %u, is shown): the file has the song without them; accept_proposal takes one "
                       "into the song, then save again",
                 shown->id);
    } else {
        textAddf(text, "; proposal %u waits: the file has the song without it; accept_proposal takes it into the "
                       "song, then save again",
                 shown->id);
    }
}

void save(OwnRun& r) {
    char error[kSaveErrorBytes] = {};
    const McpCalls& calls = r.session.calls;
    if (calls.save && calls.save(calls.user, r.document, error, sizeof error)) {
        textAdd(r.song.answer, "saved");
        waitingWords(r.song, r.song.answer);
        return;
    }
    error[sizeof error - 1] = '\0';
    textAdd(r.song.answer, "couldn't save: ");
    textAddUtf8(r.song.answer, error[0] ? error : "no file");
    fail(r);
}

// "3/4": a numerator, a slash and a denominator the meter map takes; false
// for anything else.
bool readMeter(const char* text, u8* numerator, u8* denominator) {
    u32 values[2] = {0, 0};
    const char* at = text;
    for (u32 i = 0; i < 2; ++i) {
        const char* start = at;
        while (*at >= '0' && *at <= '9' && at - start < 4) values[i] = values[i] * 10 + u32(*at++ - '0');
        if (at == start || (*at >= '0' && *at <= '9')) return false;
        if (i == 0 && *at++ != '/') return false;
    }
    if (*at || values[0] > 255 || values[1] > 255 || !MeterMap::isValid(values[0], values[1])) return false;
    *numerator = u8(values[0]);
    *denominator = u8(values[1]);
    return true;
}

void addReference(OwnRun& r) {
    constexpr u32 kErrorBytes = 1400;
    char error[kErrorBytes] = {};
    const char* path = r.args->str("path", "");
    ProjectExtras* extras = r.song.extras;
    // The path is resolved once; the file read is the one at that resolved
    // path, which must itself be allowed (a link swapped in after the check
    // leads nowhere else).
    const char* songFolder = extras ? extras->songFolder : nullptr;
    char canonical[1024];
    if (!referencePathAllowed(path, songFolder, error, sizeof error) ||
        !canonicalPath(path, canonical, sizeof canonical) ||
        !referencePathAllowed(canonical, songFolder, error, sizeof error)) {
        if (!error[0]) std::snprintf(error, sizeof error, "there's no file at \"%s\"", path);
        textAddUtf8(r.song.answer, error);
        fail(r);
        return;
    }
    u8 hearing = kHearAuto;
    const char* as = r.args->str("as", "auto");
    if (std::strcmp(as, "voice") == 0) hearing = kHearVoice;
    if (std::strcmp(as, "played") == 0) hearing = kHearPlayed;
    u8 numerator = 0, denominator = 0;
    const char* meter = r.args->str("meter", nullptr);
    if (meter && !readMeter(meter, &numerator, &denominator)) {
        textAdd(r.song.answer, "meter: \"");
        textAddUtf8(r.song.answer, meter);
        textAdd(r.song.answer, "\" isn't a meter (\"4/4\", \"3/4\", \"6/8\")");
        fail(r);
        return;
    }
    double tempo = r.args->num("tempo", 0);
    // The size on disk is asked first, so a huge file is refused without
    // being opened; the read then takes at most one byte past the limit, with
    // no link followed, so a file swapped or grown meanwhile is refused too.
    char extension[16];
    u8 named = referenceSniff(path, nullptr, 0, extension, sizeof extension);
    u64 limit = referenceLimit(named);
    u64 size = 0;
    if (fileInfo(canonical, &size, nullptr) && referenceTooLarge(path, named, size, error, sizeof error)) {
        textAddUtf8(r.song.answer, error);
        fail(r);
        return;
    }
    Array<u8> bytes;
    bytes.init(r.session.allocator);
    if (!readFileAtMost(canonical, limit, &bytes)) {
        textAdd(r.song.answer, "\"");
        textAddUtf8(r.song.answer, path);
        textAdd(r.song.answer, "\" couldn't be read");
        bytes.release();
        fail(r);
        return;
    }
    ReferenceEntry entry;
    bool kept = referenceAdd(extras, path, bytes.items, bytes.count, hearing, numerator, denominator, tempo,
                             mcpNow(r.session), &entry, error, sizeof error, nullptr);
    bytes.release();
    if (!kept) {
        textAddUtf8(r.song.answer, error);
        fail(r);
        return;
    }
    textAddf(r.song.answer, "kept with the song as reference %s \"", entry.id);
    textAddUtf8(r.song.answer, entry.name);
    textAddf(r.song.answer, "\" (%s, %.0f KB): read_reference reads it", referenceKindName(entry.kind),
             double(entry.bytes) / 1024.0);
    if (entry.kind == kReferenceAudio)
        textAdd(r.song.answer, "; a recording is listened to first (its tune, its beat, its chords), so the first "
                               "read takes a few seconds");
    textAdd(r.song.answer, ". It never plays and isn't in the song's exports; save keeps it in the file.\n");
    referenceStartHearing(r.song, entry);
    agentTouched(r.song);
}

struct OwnToolRunner {
    const char* name;
    void (*run)(OwnRun& r);
};

const OwnToolRunner kOwnRunners[] = {
    {"list_proposals", listProposals}, {"accept_proposal", acceptProposalTool},
    {"reject_proposal", rejectProposalTool}, {"revert_change", revertChange},
    {"go_back", goBack}, {"save", save}, {"add_reference", addReference},
};

const OwnToolRunner* runnerOf(const char* name) {
    for (const OwnToolRunner& row : kOwnRunners)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

}  // namespace

i64 mcpNow(const McpSession& session) { return session.clock ? session.clock : i64(std::time(nullptr)); }

// --- Song names --------------------------------------------------------------------------

bool sameWords(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    return *a == *b;
}

bool containsWords(const char* text, const char* words) {
    if (!words || !words[0]) return true;
    if (!text) return false;
    u64 n = std::strlen(words);
    for (const char* at = text; *at; ++at) {
        u64 i = 0;
        while (i < n && at[i] && lowerAscii(at[i]) == lowerAscii(words[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

void fileTitle(const char* path, char* out, u32 size) {
    if (size == 0) return;
    if (!path) path = "";
    const char* start = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') start = c + 1;
    const char* dot = std::strrchr(start, '.');
    u64 length = dot ? u64(dot - start) : std::strlen(start);
    u64 keep = utf8Cut(start, length, size - 1);
    std::memcpy(out, start, keep);
    out[keep] = '\0';
}

bool looksLikePath(const char* name) {
    if (!name || !name[0]) return false;
    return name[0] == '/' || name[0] == '\\' || name[1] == ':';
}

// --- Threads and turns -----------------------------------------------------------------------

namespace {

// The thread is stored where it leaves the session: read from the extras, or
// saved with the song.
bool writeWaitingThread(void* user, ProjectExtras* extras) {
    McpThreadSlot& slot = *static_cast<McpThreadSlot*>(user);
    slot.pendingIn = nullptr;
    if (!extras) return true;
    // Other calls may have changed its proposals' states since its own last
    // one (the song's sync of stored threads leaves a waiting one to it).
    AgentSong* song = slot.songOf ? slot.songOf(slot.document) : nullptr;
    if (song && song->extras == extras) syncThreadProposals(slot.thread, *song, slot.proposalSync);
    return storeThread(extras, slot.thread, true, slot.stored);
}

// A reader of the index of threads (the ledger and the proposal states look
// through it at every change) gets the thread's row in it without the thread
// being written: the thread waits until it leaves the session. Until its own
// entries are in the extras it is written whole, so they come before a new
// index in the file as they always have.
bool listWaitingThread(void* user, ProjectExtras* extras) {
    McpThreadSlot& slot = *static_cast<McpThreadSlot*>(user);
    char name[256];
    threadEntryName(name, slot.thread.id, ".json");
    bool own = extras->stashed(name) != nullptr;
    threadEntryName(name, slot.thread.id, ".jsonl");
    own = own && extras->stashed(name) != nullptr;
    if (!own) return extras->flushPending(&slot);
    return listThread(extras, slot.thread, true, slot.stored);
}

}  // namespace

void flushThread(McpThreadSlot& slot) {
    if (slot.pendingIn && slot.pendingIn->waiting(&slot)) slot.pendingIn->flushPending(&slot);
    slot.pendingIn = nullptr;
}

McpThreadSlot& threadFor(McpSession& s, VXDocument* document, const Uuid& songId) {
    for (u32 i = 0; i < s.threadCount; ++i)
        if (s.threads[i].document == document && s.threads[i].songId == songId) return s.threads[i];
    McpThreadSlot* slot = nullptr;
    if (s.threadCount < kMcpThreadSlots) {
        slot = &s.threads[s.threadCount++];
    } else {
        slot = &s.threads[0];
        for (u32 i = 1; i < kMcpThreadSlots; ++i)
            if (s.threads[i].lastTurnAt < slot->lastTurnAt) slot = &s.threads[i];
        flushThread(*slot);
        slot->thread.destroy();
        slot->stored.destroy();
        slot->proposalSync.release();
    }
    std::memset(static_cast<void*>(slot), 0, sizeof *slot);
    slot->document = document;
    slot->songId = songId;
    char id[kUuidTextCapacity];
    formatUuid(newUuid(), id);
    slot->thread.init(s.allocator, id, s.client, mcpNow(s));
    std::snprintf(slot->ownEntries, sizeof slot->ownEntries, "assistant/%s.", slot->thread.id);
    slot->stored.init(s.allocator);
    slot->proposalSync.init(s.allocator);
    return *slot;
}

ThreadTurn* turnFor(McpSession& s, McpThreadSlot& slot, AgentSong& song) {
    i64 now = mcpNow(s);
    AgentThread& thread = slot.thread;
    if (thread.turns.count && slot.turn && now - slot.lastTurnAt <= kMcpTurnSeconds) {
        slot.lastTurnAt = now;
        song.turn = slot.turn;
        return &thread.turns[thread.turns.count - 1];
    }
    ThreadTurn* turn = thread.addTurn("", 0, now);
    copyCut(turn->outcome, sizeof turn->outcome, "answered");
    slot.turn = agentNewTurn(song);
    slot.lastTurnAt = now;
    song.turn = slot.turn;
    return turn;
}

void record(McpSession& s, McpThreadSlot& slot, AgentSong& song, const char* tool, const char* arguments,
            const AgentToolOutcome& outcome) {
    AgentThread& thread = slot.thread;
    ThreadTurn* turn = thread.turns.count ? &thread.turns[thread.turns.count - 1] : turnFor(s, slot, song);
    ThreadStep step{};
    copyCut(step.tool, sizeof step.tool, tool);
    agentStepSaid(tool, arguments ? arguments : "{}", textCStr(song.answer), step.said, sizeof step.said);
    step.proposal = outcome.proposal;
    step.error = outcome.error ? 1 : 0;
    turn->steps.push(step);

    Proposal* p = outcome.proposal ? song.proposal(outcome.proposal) : nullptr;
    if (p) {
        copyCut(turn->outcome, sizeof turn->outcome, "proposed");
        // A proposal that waits for the app follows it from turn to turn, and
        // keeps its one record.
        bool follows = song.alone && p->waits;
        ThreadProposal* kept = nullptr;
        // A proposal above every one recorded has no record yet.
        for (u32 i = p->id <= slot.highestRecord ? thread.proposals.count : 0; i-- > 0 && !kept;) {
            ThreadProposal& r = thread.proposals[i];
            if (r.id == p->id && (r.turn == turn->id || follows)) kept = &r;
        }
        if (kept) {
            proposalSyncRetitled(slot.proposalSync, u32(kept - thread.proposals.items));
        } else {
            if (p->id > slot.highestRecord) slot.highestRecord = p->id;
            p->origin = 1;
            ThreadProposal fresh{};
            fresh.id = p->id;
            fresh.turn = turn->id;
            fresh.state = kProposalLive;
            fresh.origin = 1;
            fresh.set = p->set;
            fresh.ops.init(thread.alloc);
            kept = thread.proposals.push(fresh);
        }
        copyCut(kept->title, sizeof kept->title, p->title);
        kept->base = p->baseHash;
        // The proposal's ops hold every op chained onto it so far, so the record
        // keeps the whole list: a song file opened later rebuilds it from them.
        kept->ops.clear();
        textAddBytes(kept->ops, p->ops.items, p->ops.count);
        textCStr(kept->ops);
        syncThreadVersions(thread, song, slot.proposalSync);
    }
    syncThreadProposals(thread, song, slot.proposalSync);
    // A call that wrote no entry leaves the thread's entries as they are,
    // rather than copying the whole ledger into them again.
    if (!slot.ledgerTaken || slot.ledgerWrites != song.ledgerWrites) {
        answersIntoThread(song, thread, slot.ledgerCursor);
        slot.ledgerWrites = song.ledgerWrites;
        slot.ledgerTaken = 1;
    }
    // Only marked: the encoding is brought up to date when the thread is read
    // or saved, so a call costs what it recorded.
    if (song.extras) {
        if (slot.pendingIn && slot.pendingIn != song.extras) flushThread(slot);
        // A thread that starts waiting comes after every other thread already
        // waiting in the file: a new one among them is written out first (the
        // index read makes each write its row, a new one its entries too).
        if (!song.extras->waiting(&slot)) song.extras->entry(kThreadIndexEntry);
        song.extras->setPending(writeWaitingThread, &slot, slot.ownEntries, listWaitingThread, kThreadIndexEntry);
        slot.pendingIn = song.extras;
    }
    agentTouched(song);
    agentRetakeAfter(song);
}

// --- list_proposals ----------------------------------------------------------------------------

namespace {

// Where a list holds more than `kListedNewest`, the answer gives its newest
// that many (oldest of them first, as a short list stands) and counts the
// rest: after thousands of edits the answer stays a few tens of kilobytes.
constexpr u32 kListedNewest = 100;

u32 firstListed(u32 count) { return count > kListedNewest ? count - kListedNewest : 0; }

void olderCount(Array<char>& out, const char* key, u32 older) {
    if (older) textAddf(out, ",\"%s\":%u", key, older);
}

}  // namespace

void mcpProposalsJson(AgentSong& song, Array<char>* outPtr) {
    Array<char>& out = *outPtr;
    const Document& doc = *song.document;
    Proposal* shown = agentShownProposal(song);
    u32 firstProposal = firstListed(song.proposals.count);
    u32 firstCheckpoint = firstListed(song.checkpoints.count);
    u32 firstEntry = firstListed(song.ledger.count);
    textAdd(out, "{\"proposals\":[");
    for (u32 i = firstProposal; i < song.proposals.count; ++i) {
        Proposal& p = *song.proposals[i];
        if (i > firstProposal) textAdd(out, ",");
        textAddf(out, "{\"id\":%u,\"state\":", p.id);
        jsonQuote(out, proposalStateName(p.state));
        textAdd(out, ",\"title\":");
        jsonQuote(out, p.title);
        if (p.set) {
            char letter[2] = {agentAlternativeLetter(p), 0};
            textAddf(out, ",\"set\":%u,\"alternative\":", p.set);
            jsonQuote(out, letter);
            textAdd(out, ",\"label\":");
            jsonQuote(out, p.label);
            if (&p == shown) textAdd(out, ",\"shown\":true");
        }
        textAddf(out, ",\"notes\":%u,\"other\":%u", p.noteChanges, p.otherChanges);
        if (p.firstBar >= 0) addBars(out, doc, p.firstBar, p.lastBar);
        if (p.refusedAtFill) textAddf(out, ",\"dropped\":%u", p.refusedAtFill);
        if (p.diff.changes.count) {
            textAdd(out, ",\"changes\":");
            jsonQuote(out, proposalWords(p));
        }
        // The change of the history it went into (a part of it), or that it
        // waits for a decision.
        if (p.change) textAddf(out, ",\"change\":%u", p.change);
        if (p.waits && p.state == kProposalLive) textAdd(out, ",\"waits\":true");
        textAdd(out, "}");
    }
    textAdd(out, "]");
    olderCount(out, "older_proposals", firstProposal);
    textAdd(out, ",\"checkpoints\":[");
    for (u32 i = firstCheckpoint; i < song.checkpoints.count; ++i) {
        const Checkpoint& c = song.checkpoints[i];
        if (i > firstCheckpoint) textAdd(out, ",");
        textAddf(out, "{\"id\":%u,\"label\":", c.id);
        jsonQuote(out, c.label);
        textAddf(out, ",\"at\":%lld}", (long long)c.version);
    }
    textAdd(out, "]");
    olderCount(out, "older_checkpoints", firstCheckpoint);
    textAdd(out, ",\"mode\":");
    jsonQuote(out, agentAsksFirst(song) ? "ask_first" : "apply");
    textAdd(out, ",\"mode_means\":");
    jsonQuote(out, modeMeans(song));
    textAdd(out, ",\"history\":[");
    for (u32 i = firstEntry; i < song.ledger.count; ++i) {
        const AnswerEntry& e = song.ledger[i];
        if (i > firstEntry) textAdd(out, ",");
        textAddf(out, "{\"id\":%u,\"kind\":", e.id);
        jsonQuote(out, historyKindName(e.kind));
        textAdd(out, ",\"title\":");
        jsonQuote(out, e.title);
        if (e.kind == kAnswerChange || e.kind == kAnswerAccept) {
            const char* state = e.reverted ? "reverted" : answerUndone(song, e) ? "undone" : "in_song";
            textAdd(out, ",\"state\":");
            jsonQuote(out, state);
        }
        if (e.of) textAddf(out, ",\"of\":%u", e.of);
        if (e.firstBar >= 0) addBars(out, doc, e.firstBar, e.lastBar);
        textAddf(out, ",\"notes_added\":%u,\"notes_changed\":%u,\"notes_removed\":%u,\"tracks_added\":%u,\"other\":%u",
                 e.notesAdded, e.notesChanged, e.notesRemoved, e.tracksAdded, e.otherChanges);
        if (e.tempoChanges) textAddf(out, ",\"tempo\":%u", e.tempoChanges);
        if (e.reason) {
            textAdd(out, ",\"reason\":");
            jsonQuote(out, answerReasonName(e.reason));
        }
        if (e.note[0]) {
            textAdd(out, ",\"words\":");
            jsonQuote(out, e.note);
        }
        if (e.soFar) textAdd(out, ",\"so_far\":true");
        textAdd(out, "}");
    }
    textAdd(out, "]");
    olderCount(out, "older_history", firstEntry);
    textAdd(out, "}");
}

// --- The MCP-only tools ------------------------------------------------------------------------

const OwnTool* ownTool(const char* name) {
    for (const OwnTool& tool : kOwnTools)
        if (std::strcmp(tool.name, name) == 0) return &tool;
    return nullptr;
}

AgentToolOutcome runOwnTool(McpSession& session, VXDocument* document, McpThreadSlot& slot, AgentSong& song,
                            const OwnTool& tool, const char* arguments) {
    song.answer.clear();
    Arena arena;
    arena.init(session.allocator, kArgumentArenaBlockBytes);
    JsonValue empty;
    OwnRun r{session, document, slot, song, parseArguments(arguments, arena, empty), AgentToolOutcome{}};
    if (const OwnToolRunner* runner = runnerOf(tool.name)) {
        runner->run(r);
    } else {
        textAddf(song.answer, "no tool \"%s\" here (tools/list lists them)", tool.name);
        r.outcome.error = 1;
    }
    arena.destroy();
    textCStr(song.answer);
    return r.outcome;
}

// --- Application requests ----------------------------------------------------------------------

void mcpClearRequest(McpSession& s) {
    McpAppRequest& q = s.request;
    Array<char> rpcId = q.rpcId;
    Array<char> deferred = q.deferredArguments;
    std::memset(static_cast<void*>(&q), 0, sizeof q);
    rpcId.clear();
    deferred.clear();
    q.rpcId = rpcId;
    q.deferredArguments = deferred;
}

void mcpAsk(McpSession& s, u8 kind) {
    McpAppRequest& q = s.request;
    // The fields a caller placed (template, compose flag, document, title,
    // path, library id) stay, and so does everything past the pending flag:
    // the waiting call's id, tool and arguments carry over when one request
    // leads to the next.
    q.id = gRequestCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    q.kind = kind;
    q.wantsSong = kind != kMcpAskLibrary;
    copyCut(q.client, sizeof q.client, s.client);
    q.pending = true;
    q.handedOut = false;
    q.askedAt = mcpNow(s);
}

}  // namespace vx
