// The ledger: every change the assistant puts into a song, numbered.
//
// An entry records the song's hash before and after a change, the stored
// versions of those two states, what the change touched and the history step
// it became. To revert one change later, exactly or only its own differences,
// the ledger keeps those states of the song (kept images): at most 12 per
// song, the least recently used dropped first, found by hash. A state of the
// live song is kept as its place in the undo history and copied only when
// asked for (a copy of the song rewound there), so keeping one costs nothing
// per change. An image that was dropped, or whose place the history no longer
// reaches, is read back from the stored version when there is one. The ledger
// travels with the song inside its conversation threads.
//
// Everything belongs to the song's AgentSong and runs on the caller's thread.
// Failures are 0, false or null and leave the ledger as it was.
#pragma once

#include "core/agent/proposals/AgentThread.h"
#include "core/base/Types.h"

namespace vx {

struct AgentSong;
struct Document;
struct Proposal;
struct SpareClone;

constexpr u32 kKeptImages = 12;

AnswerEntry* answerEntry(AgentSong& song, u32 id);
// The song's hash now, keeping an image of it under that hash.
u64 answerKeepNow(AgentSong& song);
// The song in the state with `hash` (kept, now, or read from `version`); null
// when it can't be had. Owned by the image list.
const Document* answerImage(AgentSong& song, u64 hash, i64 version);
// Keeps an accepted proposal's clone as the spare copy the next proposal
// starts from, when the replay left the song exactly that clone, instead of
// copying the song again; the proposal is left without its clone.
void answerAdoptClone(AgentSong& song, Proposal& p);
// The song's spare copy record (answerAdoptClone), for buildProposal.
SpareClone* answerSpare(AgentSong& song);
// Frees every kept image; AgentSong::destroy calls it.
void answersForget(AgentSong& song);

void answerTurnBegan(AgentSong& song);
// During a turn, takes the song now as the turn's before state unless one is held.
void answerBeforeChange(AgentSong& song);
// During a turn, joins `part` into the turn's title.
void answerNoteTitle(AgentSong& song, const char* part);

// Records the change of a writing tool call (accepting `proposalId` first when
// it is live); the entry id, 0 when nothing was recorded. With `joinTurn` a
// call that follows the turn's last change on the song grows that entry;
// without it every call that changes the song is an entry of its own.
u32 answerAppCall(AgentSong& song, const char* threadId, u32 turn, u32 proposalId, bool joinTurn);
// How many of the song's calls that joined an entry brought its counts up to
// date bar by bar, comparing only the bars they wrote (the others compared the
// entry's states as a whole).
u32 answerBarUpdates(AgentSong& song);
// Records a proposal the person accepted; the entry id or 0.
u32 answerAccepted(AgentSong& song, u32 proposalId, u64 beforeHash);
// Ends a turn of an assistant loop; the entry id or 0.
u32 answerTurnEnded(AgentSong& song, const char* threadId, u32 turn, bool soFar);

bool answerUndone(AgentSong& song, const AnswerEntry& entry);
bool answerRevertible(AgentSong& song, u32 id);
// Reverts an entry: the whole before state with `toBefore` (or while the song
// is still exactly its after state), else only its own changes. The id of the
// new "revert" entry, 0 on failure.
u32 answerRevert(AgentSong& song, u32 id, bool toBefore, const char* threadId);
// Takes back one proposal's own part of the change it went into (its
// `change`, `takenBefore` and `takenAfter`), leaving the change's other parts:
// the song back to the state before it while the song is still exactly the
// state after it, else only its own differences where nothing later touched
// them. The id of the new "revert" entry, 0 on failure or when the part is not
// known.
u32 answerRevertPart(AgentSong& song, const Proposal& p, const char* threadId);
const char* answerReasonName(u8 reason);

void storeAnswers(AgentSong& song);
// Forgets what the last storeAnswers left, so that the next one loads and
// writes every thread holding entries again, as if none had run before.
void answersStoreAfresh(AgentSong& song);
void answersIntoThread(AgentSong& song, AgentThread& thread);
// Where a thread kept from call to call last took its entries.
struct LedgerCursor {
    u32 count;    // the ledger's entries then
    u32 changed;  // AgentSong::ledgerChanged's then
    u32 reads;    // AgentSong::ledgerReads then
    u32 entries;  // the thread's entries then
    u8 valid;
    u8 reserved[3];
};
// answersIntoThread for such a thread: it takes the entries added and
// changed since `cursor` alone (all of them the first time, or when the
// ledger was read back or the thread's entries changed meanwhile).
void answersIntoThread(AgentSong& song, AgentThread& thread, LedgerCursor& cursor);
// Fills the ledger from the stored threads, in id order; answers the number read.
u32 restoreAnswers(AgentSong& song);

}  // namespace vx
