/*
 * Takes the assistant's proposals on one song through acceptance, rejection and going back, and
 * saves versions of the song around the changes. agentAcceptAs takes a checkpoint, applies the
 * proposal through the editor, offers its clone to the ledger, settles it and takes a second
 * checkpoint; agentGoBack reads a checkpoint and takes the differences back as an edit.
 * Checkpoints compare agentLiveHash to tell whether a new save is needed. Walks for undecided
 * proposals start at indexes that move forward, which relies on decided proposals never becoming
 * live or stale again. init comes first, and the document must outlive the record, whose memory
 * comes from its allocator.
 */
#include "core/agent/proposals/AgentSong.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/agent/proposals/Ledger.h"
#include "core/agent/proposals/SongHash.h"
#include "core/agent/session/Session.h"
#include "core/agent/proposals/TurnLog.h"
#include "core/app/LocalHistory.h"
#include "core/app/Preferences.h"
#include "core/app/Uuid.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/edit/Merge.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "core/model/HashParts.h"

namespace vx {

namespace {

// Blocks are allocated and freed through this lookup, so the document and its allocator must not
// be exchanged while the record holds any.
Allocator* songAlloc(const AgentSong& song) {
    return song.document && song.document->alloc ? song.document->alloc : defaultAllocator();
}

i64 nowSeconds(const AgentSong& song) { return song.clock ? song.clock : i64(std::time(nullptr)); }

// The pointer leads into the list and holds only until the next push, so callers ask again after
// adding a checkpoint.
Checkpoint* lastCheckpoint(AgentSong& song) {
    return song.checkpoints.count ? &song.checkpoints[song.checkpoints.count - 1] : nullptr;
}

void setLabel(Checkpoint& c, bool after, const char* label) {
    char text[kCheckpointLabelBytes * 2];
    std::snprintf(text, sizeof text, "%s %s", after ? "After the Assistant:" : "Before the Assistant:",
                  label ? label : "");
    std::memset(c.label, 0, sizeof c.label);
    u64 length = std::strlen(text);
    // The label has room for 95 bytes. If the cut would fall inside a UTF-8 character, the loop
    // steps back to its first byte: with a two-byte character at bytes 94 and 95, byte 95 is a
    // continuation byte, so n becomes 94 and the whole character is left out.
    u32 n = length < sizeof c.label - 1 ? u32(length) : u32(sizeof c.label - 1);
    while (n > 0 && n < length && (u8(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(c.label, text, n);
}

bool liveOrStale(const Proposal& p) { return p.state == kProposalLive || p.state == kProposalStale; }

bool songIdText(const Document& doc, char out[kUuidTextCapacity]) {
    if (!doc.hasSongId()) return false;
    formatUuid(doc.songId, out);
    out[kUuidTextLength] = 0;
    return true;
}

// Adds a checkpoint; `added` tells the caller whether a record was appended.
bool checkpoint(AgentSong& song, bool after, const char* label, bool* added) {
    *added = false;
    u64 hash = agentLiveHash(song);
    Checkpoint* last = lastCheckpoint(song);
    // Same content on the same side of a change: the last record already serves, and the caller
    // sees success with `added` false.
    if (last && last->hash == hash && last->after == u8(after)) return true;
    Checkpoint c{};
    c.id = song.nextCheckpoint;
    c.after = after ? 1 : 0;
    c.time = nowSeconds(song);
    c.hash = hash;
    setLabel(c, after, label);
    // Same content on the other side: the new record shares the saved version. A before-checkpoint
    // with version 7 followed by an after-checkpoint of the unchanged song gives two records, both
    // with version 7, and one save.
    if (last && last->hash == hash) {
        c.version = last->version;
    } else {
        // Saving comes before the id is used up and the record pushed, so a failed save leaves the
        // list and the numbering as they were.
        if (!song.save || !song.save(song.context, song, c.label, &c.version)) return false;
        if (after && (!last || last->hash != hash)) song.retakePending = 1;
    }
    ++song.nextCheckpoint;
    song.checkpoints.push(c);
    agentTouched(song);
    *added = true;
    return true;
}

}  // namespace

// --- The record -------------------------------------------------------------------------------

void AgentSong::init(Document* doc, Editor* ed, Session* sess, ProjectExtras* ext) {
    // Flags, counters and pointers not set below start at zero. The document is set before
    // songAlloc is asked, which reads it.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    document = doc;
    editor = ed;
    session = sess;
    extras = ext;
    Allocator* alloc = songAlloc(*this);
    aliases.init(alloc);
    proposals.init(alloc);
    checkpoints.init(alloc);
    answer.init(alloc);
    outline.init(alloc);
    ledger.init(alloc);
    ledgerChanged.init(alloc);
    ledgerSteps.init(alloc);
    // Numbering starts at 1 because 0 stands for "none" wherever an id is stored.
    nextEntry = 1;
    nextProposal = 1;
    proposalsUnordered = 0;
    liveThread = nullptr;
    nextCheckpoint = 1;
    save = localSave;
    read = localRead;
}

void AgentSong::destroy() {
    agentTurnLogForget(*this);
    if (hashParts) {
        Allocator* alloc = songAlloc(*this);
        hashParts->destroy();
        alloc->free(alloc->ctx, hashParts, sizeof(HashParts));
        hashParts = nullptr;
    }
    // The hook runs while the proposals, checkpoints and ledger still exist; the turn log and the
    // hash parts are already gone.
    if (cleanUp) cleanUp(*this);
    for (Proposal* p : proposals) agentFreeProposal(*this, p);
    proposals.release();
    checkpoints.release();
    answer.release();
    outline.release();
    answersForget(*this);
    threadStatesForget(*this);
    ledger.release();
    ledgerChanged.release();
    ledgerSteps.release();
    aliases.destroy();
}

// Proposals are made with rising ids, so the lookup halves: a thread's every
// proposal is looked up on each call, and a long session holds thousands.
Proposal* AgentSong::proposal(u32 id) {
    // Halving needs rising ids. Once one was added out of order, the flag stays set and the list
    // is searched from the front.
    if (proposalsUnordered) {
        for (Proposal* p : proposals)
            if (p->id == id) return p;
        return nullptr;
    }
    // Finds the first id not below the wanted one, which may be a different one: with ids 3, 5 and
    // 9, asking for 6 stops at 9 and gives null.
    Proposal** at = std::lower_bound(proposals.begin(), proposals.end(), id,
                                     [](const Proposal* p, u32 wanted) { return p->id < wanted; });
    return at != proposals.end() && (*at)->id == id ? *at : nullptr;
}

namespace {

// The content last hashed on this thread, by its print: a proposal's copy
// and the song it was made from, or the song asked again within one call,
// give the same print while they hold the same content.
struct HashedPrint {
    u64 print;
    u64 hash;
    // Keeps the zeroed start from passing as a match for a print that happens to be 0.
    u8 known;
};
thread_local HashedPrint lastHashed{};

}  // namespace

// The loop that agentLiveHash mixes in is left out here, so results of the two must not be
// compared with each other. When the entities keep no print, the hash is worked out on each call
// and the kept one is left alone.
u64 agentKeptHash(const Document& doc) {
    if (!doc.entities.printing) return doc.keptHash();
    u64 print = doc.fingerprint();
    if (lastHashed.known && lastHashed.print == print) return lastHashed.hash;
    lastHashed = {print, doc.keptHash(), 1};
    return lastHashed.hash;
}

u64 agentLiveHash(AgentSong& song) {
    const Document& doc = *song.document;
    if (!song.hashParts) {
        Allocator* alloc = songAlloc(song);
        void* block = alloc->alloc(alloc->ctx, sizeof(HashParts), alignof(HashParts));
        // Without memory for the parts the hash is taken directly from the document. hashParts
        // stays null, so the next call tries to allocate again.
        if (!block) return agentSongHash(doc);
        song.hashParts = static_cast<HashParts*>(block);
        std::memset(block, 0, sizeof(HashParts));
        song.hashParts->init(alloc);
    }
    // Equal prints are equal content: the hash found last time stands, without
    // walking the parts again. The print costs what was written since it was
    // last asked for.
    u64 print = doc.fingerprint();
    if (!song.liveHashKnown || song.liveHashPrint != print) {
        song.liveHashValue = keptHashInParts(doc, song.hashParts);
        song.liveHashPrint = print;
        song.liveHashKnown = 1;
        // Shared with agentKeptHash, so a copy with the same print asked for next on this thread
        // needs no hashing.
        lastHashed = {print, song.liveHashValue, 1};
    }
    // The loop is mixed in outside the kept value, so a moved loop shows in the result even while
    // the kept hash is reused.
    return agentMixLoop(song.liveHashValue, doc.loop);
}

Checkpoint* agentCheckpointById(AgentSong& song, u32 id) {
    for (Checkpoint& c : song.checkpoints)
        if (c.id == id) return &c;
    return nullptr;
}

u32 agentNewTurn(AgentSong& song) {
    ++song.turnCounter;
    // After 4294967295 the counter wraps to 0, which means "outside a turn", so 1 is used instead.
    // The caller puts the number into song.turn itself.
    if (song.turnCounter == 0) song.turnCounter = 1;
    return song.turnCounter;
}

void agentCallBegan(AgentSong& song) {
    // An empty fold has turn 0, which agentFoldTurnUndo can't match to a running turn, so this
    // call's steps are not joined to an earlier call's.
    song.fold = UndoFold{};
    // With 4 checkpoints now, agentTurnCheckpoint may replace the last one in place only once
    // there are 5 or more.
    song.callCheckpointsFrom = song.checkpoints.count;
}

void agentTouched(AgentSong& song) {
    // The embedding application's views compare these to notice the change.
    ++song.document->assistantChanges;
    if (Session* session = song.session) {
        ++session->agentCounter;
        ++session->changeGeneration;
    }
}

// Either one is enough: a song can ask for asking first, but can't switch it off while the
// preference is on.
bool agentAsksFirst(const AgentSong& song) { return song.asksFirst || preferences().assistantAsksFirst; }

bool assistantEnabled() { return false; }
void setAssistantEnabled(bool) {}

// The record is zeroed and not listed yet. The caller fills it, its id included, and then hands it
// to agentAddProposal or releases it with agentFreeProposal.
Proposal* agentNewProposal(AgentSong& song) {
    Allocator* alloc = songAlloc(song);
    void* block = alloc->alloc(alloc->ctx, sizeof(Proposal), alignof(Proposal));
    VX_ASSERT(block != nullptr);
    std::memset(block, 0, sizeof(Proposal));
    return static_cast<Proposal*>(block);
}

// Doesn't take the proposal out of song.proposals, so it is for records that were never listed or
// whose list is being released, as in destroy.
void agentFreeProposal(AgentSong& song, Proposal* p) {
    if (!p) return;
    destroyProposal(p);
    Allocator* alloc = songAlloc(song);
    alloc->free(alloc->ctx, p, sizeof(Proposal));
}

void agentAddProposal(AgentSong& song, Proposal* p) {
    // An equal id counts as out of order too: after 7, adding 7 or 5 turns the halving lookup off,
    // while 8 keeps it.
    if (song.proposals.count && song.proposals.last()->id >= p->id) song.proposalsUnordered = 1;
    if (p->set) song.versionsMade = 1;
    song.proposals.push(p);
}

// --- Versions ----------------------------------------------------------------------------

u32 agentLiveFrom(AgentSong& song) {
    u32 n = song.proposals.count;
    // An index past the end can only come from a list that became shorter, so the walk starts
    // over. An index equal to the count is valid: with three decided proposals it is 3, exactly
    // where the next one added will stand.
    if (song.liveFrom > n) song.liveFrom = 0;
    while (song.liveFrom < n && song.proposals[song.liveFrom]->state != kProposalLive) ++song.liveFrom;
    return song.liveFrom;
}

u32 agentOpenFrom(AgentSong& song) {
    u32 n = song.proposals.count;
    // Stops at stale proposals too, so it can lag behind liveFrom: with a stale proposal at 0 and
    // a live one at 1, this gives 0 and agentLiveFrom gives 1.
    if (song.openFrom > n) song.openFrom = 0;
    while (song.openFrom < n && !liveOrStale(*song.proposals[song.openFrom])) ++song.openFrom;
    return song.openFrom;
}

Proposal* agentNewestLive(AgentSong& song) {
    u32 from = agentLiveFrom(song);
    // The start only promises that nothing before it is live; stale or decided proposals can stand
    // after it, so each state is still tested.
    for (u32 i = song.proposals.count; i-- > from;)
        if (song.proposals[i]->state == kProposalLive) return song.proposals[i];
    return nullptr;
}

u32 agentAlternatives(AgentSong& song, Proposal* p, Proposal** out, u32 max) {
    if (!p || max == 0) return 0;
    // A proposal without a set is returned whatever its state; only members of a set are filtered
    // to live or stale.
    if (!p->set) {
        out[0] = p;
        return 1;
    }
    u32 n = 0;
    // The outer loop gives version order whatever the list order: versions listed as C, A come out
    // as A, C. `out` needs room for `max` entries, and further members are left out.
    for (u8 index = 0; index < 3; ++index)
        for (Proposal* q : song.proposals)
            if (n < max && q->set == p->set && q->versionIndex == index && liveOrStale(*q)) out[n++] = q;
    return n;
}

char agentAlternativeLetter(const Proposal& p) { return p.set ? char('A' + p.versionIndex) : 0; }

Proposal* agentShownOfSet(AgentSong& song, Proposal* p) {
    if (!p) return nullptr;
    if (!p->set || !song.shown) return p;
    Proposal* shown = song.proposal(song.shown);
    // The chosen version counts only while it is in p's set and undecided; otherwise p itself is
    // shown.
    return shown && shown->set == p->set && liveOrStale(*shown) ? shown : p;
}

Proposal* agentShownProposal(AgentSong& song) {
    Proposal* newest = nullptr;
    for (u32 i = song.proposals.count, from = agentOpenFrom(song); i-- > from && !newest;)
        if (liveOrStale(*song.proposals[i])) newest = song.proposals[i];
    Proposal* p = agentShownOfSet(song, newest);
    // More than a lookup: when the song's revision moved since the last look, the shown live
    // proposal may be rebased onto the song and the change counters raised. A stale proposal is
    // returned as it is.
    if (p && p->state == kProposalLive && song.document->revision != song.seenRevision) {
        // Noted before the rebase, so however that ends it is not tried again here at the same
        // revision.
        song.seenRevision = song.document->revision;
        if (proposalMoved(*p, *song.document)) {
            rebaseProposal(p, *song.document, song.aliases);
            agentTouched(song);
        }
    }
    return p;
}

bool agentShowAlternative(AgentSong& song, u32 id) {
    Proposal* p = song.proposal(id);
    if (!p || !p->set || !liveOrStale(*p)) return false;
    // Choosing the version already chosen succeeds without a rebase and without raising the change
    // counters.
    if (song.shown == id) return true;
    song.shown = id;
    if (p->state == kProposalLive && proposalMoved(*p, *song.document)) rebaseProposal(p, *song.document, song.aliases);
    song.seenRevision = song.document->revision;
    agentTouched(song);
    return true;
}

Proposal* agentReadingProposal(AgentSong& song) {
    if (!song.turn) return nullptr;
    Proposal* p = agentShownOfSet(song, agentNewestLive(song));
    // The state is tested again because agentShownOfSet may have swapped the newest live proposal
    // for a stale version of the same set.
    if (!p || p->state != kProposalLive || p->turn != song.turn || !p->hasClone) return nullptr;
    // Unlike agentShownProposal, this never rebases: a proposal the song has moved away from gives
    // null.
    return proposalMoved(*p, *song.document) ? nullptr : p;
}

void agentSaidInProposal(AgentSong& song, const Proposal& p) {
    Array<char> line;
    line.init(songAlloc(song));
    if (p.set) {
        textAddf(line, "read in proposal %u, version %c \"", p.id, agentAlternativeLetter(p));
        textAddUtf8(line, p.label);
        textAdd(line, "\" (this turn's, not accepted yet): the song as it will be if the person accepts this version\n");
    } else {
        textAddf(line, "read in proposal %u (this turn's, not accepted yet): the song as it will be if the person "
                       "accepts it\n",
                 p.id);
    }
    // The old answer is copied behind the line before it is cleared, since clearing first would
    // lose it.
    line.append(song.answer.items, song.answer.count);
    song.answer.clear();
    song.answer.append(line.items, line.count);
    line.release();
}

// --- Checkpoints -------------------------------------------------------------------------------

bool agentCheckpoint(AgentSong& song, bool after, const char* label) {
    // The ledger is told first, while the song still is as it was before the change.
    if (!after) answerBeforeChange(song);
    bool added;
    return checkpoint(song, after, label, &added);
}

bool agentTurnCheckpoint(AgentSong& song, bool after, const char* label) {
    if (!after) answerBeforeChange(song);
    if (!song.turn) return agentCheckpoint(song, after, label);
    u64 hash = agentLiveHash(song);
    Checkpoint* last = lastCheckpoint(song);
    bool thisCall = song.checkpoints.count > song.callCheckpointsFrom;
    // Several changes in one call share one after-checkpoint, which moves along with the song. It
    // is replaced only if it belongs to this turn, surrounds no proposal's acceptance and was made
    // by this call; otherwise a new record is added below.
    if (after && last && last->after && last->turn == song.turn && last->proposal == 0 && thisCall) {
        if (last->hash == hash) return true;
        // Works on a copy, so that a failed save leaves the record with its old label, version and
        // hash, which still belong together.
        Checkpoint updated = *last;
        setLabel(updated, true, label);
        if (!song.save || !song.save(song.context, song, updated.label, &updated.version)) return false;
        updated.hash = hash;
        updated.time = nowSeconds(song);
        *last = updated;
        song.retakePending = 1;
        agentTouched(song);
        return true;
    }
    // Stricter about adding than checkpoint(): if the last record holds this very content, even as
    // an after-checkpoint, no before-checkpoint is added.
    if (!after && last && last->hash == hash) return true;
    bool added;
    if (!checkpoint(song, after, label, &added)) return false;
    // Only a new record gets the turn; an existing one that already served keeps its own. The last
    // checkpoint is looked up again because the push may have moved the list.
    if (added) lastCheckpoint(song)->turn = song.turn;
    return true;
}

bool agentRetakeAfter(AgentSong& song) {
    if (!song.retakePending) return true;
    // Cleared before the checks and the save, so each request is tried once, even if the save
    // fails.
    song.retakePending = 0;
    // Nothing to take again counts as success: no after-checkpoint at the end, a song that has
    // changed since, or the local saver, which is never called a second time.
    Checkpoint* last = lastCheckpoint(song);
    if (!last || !last->after || last->hash != agentLiveHash(song) || song.save == localSave || !song.save)
        return true;
    char label[kCheckpointLabelBytes];
    std::memcpy(label, last->label, sizeof label);
    song.retaking = 1;
    // The saver is given the record's number, and what it writes back is dropped. The record keeps
    // its old number, so a saver that wants the retaken version found must store it under that
    // one.
    i64 version = last->version;
    bool ok = song.save(song.context, song, label, &version);
    song.retaking = 0;
    return ok;
}

bool localSave(void*, AgentSong& song, const char* label, i64* version) {
    char id[kUuidTextCapacity];
    // Folder and song id are checked before the song is written out, so a song that can't be kept
    // costs no encoding.
    if (!*historyFolder() || !songIdText(*song.document, id)) return false;
    void* bytes = nullptr;
    u64 size = 0;
    const ViewState* view = song.extras ? &song.extras->view : nullptr;
    Allocator* alloc = songAlloc(song);
    if (!saveProject(*song.document, view, song.extras, nullptr, 0, alloc, &bytes, &size)) return false;
    (void)label;  // the history's own label stays empty: checkpoints are told apart by their records
    bool ok = historySave(id, kLocalVersionAssistant, nullptr, bytes, size, nowSeconds(song), version);
    archiveFree(alloc, bytes);
    return ok;
}

void* localRead(void*, AgentSong& song, i64 version, u64* size) {
    char id[kUuidTextCapacity];
    if (!songIdText(*song.document, id)) return nullptr;
    return historyRead(id, version, songAlloc(song), size);
}

// --- Decisions -------------------------------------------------------------------------------

bool agentAccept(AgentSong& song, u32 id, int firstBar, int lastBar) {
    // Any bar number from 0 up makes it a partial acceptance; only two negative numbers mean the
    // whole proposal.
    return agentAcceptAs(song, id, firstBar, lastBar, firstBar < 0 && lastBar < 0 ? kAcceptWhole : kAcceptBars);
}

bool agentAcceptAs(AgentSong& song, u32 id, int firstBar, int lastBar, u32 reason) {
    Proposal* p = song.proposal(id);
    if (!p || !liveOrStale(*p) || !song.editor) return false;
    i32 first = -1, last = -1;
    if (firstBar >= 0 || lastBar >= 0) {
        u32 a = 0, b = 0;
        // A last bar below the first is raised to it, so 5 and -1 accepts bar 5 alone.
        int hi = firstBar > lastBar ? firstBar : lastBar;
        if (!modelBarOf(*song.document, firstBar, &a) || !modelBarOf(*song.document, hi, &b)) return false;
        u32 count = songBarCount(*song.document);
        // A proposal may lengthen the song, so the longer of the two sets the limit: with 16 bars
        // in the song and 20 in the clone, index 18 passes and 20 is refused.
        if (p->hasClone) {
            u32 cloneCount = songBarCount(p->clone);
            if (cloneCount > count) count = cloneCount;
        }
        if (a >= count || b >= count) return false;
        first = i32(a);
        last = i32(b);
    }
    char label[128];
    std::snprintf(label, sizeof label, "Assistant: %s", p->title);
    // The other reasons come from the assistant's own acceptance, which takes the hash already
    // kept in song.beforeHash.
    bool byPerson = reason == kAcceptWhole || reason == kAcceptBars;
    u64 beforeHash = byPerson ? answerKeepNow(song) : 0;
    answerBeforeChange(song);
    bool added;
    // Only a new record is linked to the proposal, so a checkpoint reused for the same content
    // keeps its own link. The acceptance goes ahead even when no checkpoint could be saved.
    if (checkpoint(song, false, p->title, &added) && added) lastCheckpoint(song)->proposal = id;
    bool accepted = acceptProposal(p, *song.editor, song.aliases, first, last, label);
    if (accepted) {
        // Decided: its clone is the ledger's image of the song now when the
        // replay reproduced it exactly, and freed otherwise.
        answerAdoptClone(song, *p);
        settleProposal(p);
        if (checkpoint(song, true, p->title, &added) && added) lastCheckpoint(song)->proposal = id;
        // Accepting one version decides the set: its other undecided versions become not taken.
        // The letter is reported only if there was such a version; otherwise 0 is passed.
        bool siblings = false;
        if (p->set)
            for (Proposal* q : song.proposals)
                if (q != p && q->set == p->set && liveOrStale(*q)) {
                    q->state = kProposalNotTaken;
                    settleProposal(q);
                    siblings = true;
                }
        agentReportOutcome(song, p->turn, reason, firstBar, lastBar, siblings ? agentAlternativeLetter(*p) : 0,
                           nullptr);
        agentWatchAccepted(song, p->turn);
        agentRetakeAfter(song);
        syncThreadStates(song);
        // The state the proposal went in on: the ledger links it to its change
        // (answerAppCall for the assistant's own acceptance), so that its part
        // alone can be taken back later.
        p->takenBefore = byPerson ? beforeHash : song.beforeHash;
        if (byPerson) {
            // A result of 0 means there is no ledger entry, and the proposal's change and
            // takenAfter are then left as they were.
            u32 change = answerAccepted(song, id, beforeHash);
            if (const AnswerEntry* e = change ? answerEntry(song, change) : nullptr) {
                p->change = change;
                p->takenAfter = e->after;
            }
        }
    }
    // Raised after a failed acceptance too, since the before-checkpoint may already have been
    // added.
    agentTouched(song);
    return accepted;
}

bool agentReject(AgentSong& song, u32 id) {
    Proposal* p = song.proposal(id);
    // A decided proposal stays decided: rejecting it again changes nothing.
    if (!p || !liveOrStale(*p)) return false;
    // Rejecting one version rejects the undecided rest of its set: turning down B also turns down
    // A and C. A single outcome is reported for them together.
    if (p->set)
        for (Proposal* q : song.proposals)
            if (q->set == p->set && liveOrStale(*q)) {
                rejectProposal(q);
                settleProposal(q);
            }
    rejectProposal(p);
    settleProposal(p);
    syncThreadStates(song);
    agentReportOutcome(song, p->turn, kOutcomeRejected, -1, -1, 0, nullptr);
    agentTouched(song);
    return true;
}

bool agentGoBack(AgentSong& song, u32 checkpointId) {
    Checkpoint* c = agentCheckpointById(song, checkpointId);
    if (!c || !song.read || !song.editor) return false;
    u32 turn = 0;
    if (c->proposal) {
        Proposal* p = song.proposal(c->proposal);
        turn = p ? p->turn : 0;
    }
    // Copied out now because the checkpoint taken below may grow the list and leave `c` pointing
    // at old memory.
    u32 proposalId = c->proposal;
    u64 size = 0;
    void* bytes = song.read(song.context, song, c->version, &size);
    if (!bytes) return false;
    Allocator* alloc = songAlloc(song);
    Document stored{};
    stored.init(alloc);
    ProjectExtras extras{};
    extras.init(alloc);
    u8 opened = openProject(bytes, size, &stored, &extras);
    alloc->free(alloc->ctx, bytes, size);
    extras.destroy();
    // Until here the song is untouched, so a version that can't be opened leaves neither an edit
    // nor a checkpoint behind.
    if (opened != kOpenLoaded) {
        stored.destroy();
        return false;
    }
    agentCheckpoint(song, false, "Go back");
    SongDiff diff;
    diff.init(alloc);
    // The song is not replaced by the stored one. The differences are taken back on the open
    // document with its editor's history, so going back is itself an edit there. With no
    // differences nothing is edited and the call still succeeds.
    diffDocuments(stored, *song.document, alloc, &diff);
    bool ok = true;
    if (diff.changes.count) {
        Array<u8> picked;
        picked.init(alloc);
        // One byte for each change, set to 1 to pick it: three changes give 1, 1, 1.
        std::memset(picked.pushZeroed(diff.changes.count), 1, diff.changes.count);
        ok = takeBack(song.document, &song.editor->history, stored, diff, picked.items, alloc, "Assistant: Go back");
        picked.release();
    }
    diff.destroy();
    if (ok) {
        agentCheckpoint(song, true, "Go back");
        // Reported only when the checkpoint belonged to a proposal's acceptance; the turn is 0 if
        // that proposal is no longer found.
        if (proposalId) agentReportOutcome(song, turn, kOutcomeWentBack, -1, -1, 0, nullptr);
    }
    stored.destroy();
    agentTouched(song);
    return ok;
}

void agentFoldTurnUndo(AgentSong& song, u32 startLength, u32 startRevision) {
    if (!song.editor || !song.turn) return;
    History& history = song.editor->history;
    u32 length = history.undoStack.count;
    // Nothing was added since the call began, or a history group is still open and its steps can't
    // be folded yet.
    if (length <= startLength || history.depth > 0) return;
    u32 start = startLength;
    const UndoFold& f = song.fold;
    // Joins the earlier fold only if this call began exactly where that one ended. With a fold
    // from 4 that ended at length 5, revision 20, a call starting at 5 and 20 that adds two steps
    // folds 7 - 4 = 3 steps into one. An edit in between changes the length or the revision, and
    // then only this call's steps are folded.
    if (f.turn == song.turn && f.length == startLength && f.revision == startRevision && f.from < startLength)
        start = f.from;
    if (length - start > 1) history.fold(length - start, nullptr);
    // Stored after folding, so the length and revision are those the next call of the turn will
    // start from.
    song.fold = UndoFold{song.turn, start, history.undoStack.count, song.document->revision};
}

}  // namespace vx
