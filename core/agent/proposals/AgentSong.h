// AgentSong: the assistant's state for one open song.
//
// It binds the song's Document, Editor, Session and ProjectExtras (none owned),
// and owns the proposals waiting for the person, the checkpoints (whole saved
// versions of the song taken around the assistant's changes), the note numbers
// the assistant's texts use, the answer text of the last tool call, the current
// conversation turn and the bookkeeping that folds one turn's changes into one
// undo step. Proposals and checkpoint lists live on the document's allocator.
//
// Checkpoints are saved and read back through two hooks with one context; init
// installs the local version history (core/app/LocalHistory.h), which works
// only when the embedding application set its folder and the song has an id.
//
// One thread at a time, together with the song. Failures are false or null; no
// text is written here except the reading-proposal line.
#pragma once

#include "core/agent/text/AgentText.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/Proposal.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct Editor;
struct ProjectExtras;
struct Session;
struct AgentSong;
struct AnswerImages;
struct HashParts;

// The result of one tool call.
struct AgentToolOutcome {
    u8 error;      // 1: the answer reports a failure
    u8 applied;    // 1: the call put a change into the song itself
    u8 reserved[2];
    u32 proposal;  // the proposal the call made or changed; 0 none
};

constexpr u32 kCheckpointLabelBytes = 96;

// One saved version of the song.
struct Checkpoint {
    u32 id;
    u8 after;       // 1: taken after a change; 0 before
    u8 reserved[3];
    u32 proposal;   // the proposal whose acceptance it surrounds; 0 none
    u32 turn;       // the turn of a turn checkpoint; 0 none
    i64 time;       // seconds since 1970
    i64 version;    // the saver's number, the key for reading it back
    u64 hash;       // Document::hash of the song when taken
    char label[kCheckpointLabelBytes];  // "Before the Assistant: ..." or "After the Assistant: ..."
};

// Saves the whole song; the version number goes to `version`.
using CheckpointSaver = bool (*)(void* context, AgentSong& song, const char* label, i64* version);
// Reads a saved version back as song-file bytes on the document's allocator
// (freed by the caller with that size); null when it can't.
using CheckpointReader = void* (*)(void* context, AgentSong& song, i64 version, u64* size);

// Where the last undo fold of a turn ended.
struct UndoFold {
    u32 turn;
    u32 from;
    u32 length;
    u32 revision;
};

struct ThreadStates;

struct AgentSong {
    Document* document;
    Editor* editor;           // may be null
    Session* session;         // may be null (no view or player)
    ProjectExtras* extras;    // may be null
    AliasTable aliases;
    Array<Proposal*> proposals;  // owned, oldest first
    u8 proposalsUnordered;       // some proposal's id is not above the one before it
    // No proposal before this index is live. A proposal is live only from its
    // making until its first decision (nothing sets a listed proposal live
    // again), so the walks for live proposals start here instead of at the
    // session's first; agentLiveFrom moves it on.
    u32 liveFrom;
    // No proposal before this index is live or stale: stale too is a state a
    // proposal takes only before its decision. agentOpenFrom moves it on.
    u32 openFrom;
    // Some listed proposal is a version of a set. Only a proposal added as a
    // version makes a set (an earlier proposal it joins included), so while
    // this is 0 no thread record has versions to take from the song.
    u8 versionsMade;
    // Raised where a decided proposal's state moves again (an applied one
    // taken back): a thread's records kept in step (ProposalSync) are then
    // all looked at again.
    u32 decidedMoves;
    u32 nextProposal;
    u32 nextCheckpoint;
    Array<Checkpoint> checkpoints;  // oldest first
    CheckpointSaver save;
    CheckpointReader read;
    void* context;
    Array<char> answer;
    u8 asksFirst;       // the song's own ask-first flag; only an embedding application sets it
    u8 retakePending;   // an after-checkpoint was saved and may be saved again
    u8 retaking;        // set while the host saver is called again for the last after-checkpoint
    u8 alone;           // no person sees the proposals (an AI app on a song file): the app decides them itself
    i64 clock;          // seconds since 1970 to use instead of the system clock; 0: the system clock
    u32 seenRevision;   // revision at which the shown proposal was last brought up to date
    u32 shown;          // id of the version the person and the reads see; 0 none
    u32 turn;           // the current turn; 0 outside a turn (set by the caller)
    u32 turnCounter;
    UndoFold fold;
    // The checkpoints there were when the current call began (agentCallBegan):
    // a turn's after-checkpoint is taken again in place only when this call
    // made it. 0 where calls join their turn.
    u32 callCheckpointsFrom;
    i32 depth;          // runAgentTool calls in progress
    char pendingLabel[kVersionLabelBytes];
    void* hearingJobs;  // the references' hearing jobs; theirs to set and free
    // The thread a caller holds in memory during a call and stores whole when
    // the call ends (an MCP session's own thread); null outside such a call.
    // Its stored copy is not brought up to date on the way, since the caller's
    // store replaces it: decoding and encoding it on every change would cost
    // what the whole session said so far.
    const char* liveThread;
    void (*cleanUp)(AgentSong& song);  // called first thing in destroy when set
    // The ledger of the assistant's changes (core/agent/Ledger.h), in id order.
    Array<AnswerEntry> ledger;
    u32 nextEntry;      // from 1, only grows
    // The entries' undo steps (those not 0), in rising order, kept as they
    // are set: whether an entry already holds a step is found by halving
    // instead of reading the whole ledger.
    Array<u32> ledgerSteps;
    // Raised whenever the ledger is stored (which follows every write of an
    // entry) or read back: a copy of its entries taken at one value still
    // holds them while the value stands.
    u32 ledgerWrites;
    // The ids of entries changed in place (a revert marking them, a call
    // joining the newest), in the order changed, since the ledger was last
    // read back (`ledgerReads` counts those): a reader that keeps where it
    // left off here and in the ledger looks at what changed since, not at
    // every entry.
    Array<u32> ledgerChanged;
    u32 ledgerReads;
    u8 inTurn;          // a tool call or loop turn is being recorded
    u8 reservedTurn[3];
    u64 beforeHash;     // the song's hash before the turn's change; 0 none kept yet
    char turnTitle[kAnswerTitleBytes];
    AnswerImages* images;  // kept copies of the song; made on first use
    ThreadStates* threadStates;  // what syncThreadStates last read of the stored threads; made on first use
    HashParts* hashParts;  // the song's hash kept in parts (agentLiveHash); made on first use
    // The last hash keptHashInParts gave and the song's print (Document::fingerprint)
    // then: a call asks for the hash several times while the song stays as it is.
    u64 liveHashPrint;
    u64 liveHashValue;
    u8 liveHashKnown;
    u8 reservedHash[7];
    // read_song's outline as last written, and the song it describes: its
    // address, revision and print (Document::fingerprint). The outline follows
    // from the song's content alone, so while those stand a read answers it
    // again without walking the song.
    Array<char> outline;
    const Document* outlineOf;
    u64 outlinePrint;
    u32 outlineRevision;
    u8 outlineKnown;
    u8 outlineFollows;  // the song's followsRecording then

    void init(Document* doc, Editor* editor, Session* session, ProjectExtras* extras);
    // Frees every proposal and list; safe on a zeroed record.
    void destroy();
    Proposal* proposal(u32 id);
};

Checkpoint* agentCheckpointById(AgentSong& song, u32 id);
u32 agentNewTurn(AgentSong& song);
// A tool call of an AI app begins: what it changes is its own undo step and
// its own after-checkpoint, never folded into an earlier call of the turn.
// The turn itself (its versions, the proposal later edits join) stays.
void agentCallBegan(AgentSong& song);
// Raises the Document's assistant change counter.
void agentTouched(AgentSong& song);
bool agentAsksFirst(const AgentSong& song);
// The assistant switch of the embedding application: always off here.
bool assistantEnabled();
void setAssistantEnabled(bool on);

// --- Proposals and versions ----------------------------------------------------------

// The newest live proposal; null when none.
Proposal* agentNewestLive(AgentSong& song);
// The index of the oldest listed proposal that may be live (every one before
// it is decided): walks for live proposals start here. Moves past the decided
// proposals it meets, so a session's calls together pass each proposal once.
u32 agentLiveFrom(AgentSong& song);
u32 agentOpenFrom(AgentSong& song);
// The live or stale members of p's set in version order (p alone without a set).
u32 agentAlternatives(AgentSong& song, Proposal* p, Proposal** out, u32 max);
char agentAlternativeLetter(const Proposal& p);
Proposal* agentShownOfSet(AgentSong& song, Proposal* p);
Proposal* agentShownProposal(AgentSong& song);
bool agentShowAlternative(AgentSong& song, u32 id);
Proposal* agentReadingProposal(AgentSong& song);
// Puts the "read in proposal" line in front of the answer.
void agentSaidInProposal(AgentSong& song, const Proposal& p);
// Adds a built proposal to the song's list (it takes ownership).
void agentAddProposal(AgentSong& song, Proposal* p);
// A new zeroed record on the document's allocator, and its release.
Proposal* agentNewProposal(AgentSong& song);
void agentFreeProposal(AgentSong& song, Proposal* p);

// --- Checkpoints ---------------------------------------------------------------------

bool agentCheckpoint(AgentSong& song, bool after, const char* label);
bool agentTurnCheckpoint(AgentSong& song, bool after, const char* label);
bool agentRetakeAfter(AgentSong& song);
// The default savers over the local version history.
bool localSave(void* context, AgentSong& song, const char* label, i64* version);
void* localRead(void* context, AgentSong& song, i64 version, u64* size);

// --- Decisions -------------------------------------------------------------------------

// Reasons of an acceptance, also the outcome codes of the turn-outcome log.
enum AcceptReason : u32 {
    kAcceptWhole = 0,
    kAcceptBars = 1,
    kOutcomeRejected = 2,
    kOutcomeWentBack = 5,
    kAcceptApplied = 6,
    kOutcomeReverted = 7,
};

// Bars are shown bar numbers; -1 and -1: the whole proposal.
bool agentAccept(AgentSong& song, u32 id, int firstBar, int lastBar);
bool agentAcceptAs(AgentSong& song, u32 id, int firstBar, int lastBar, u32 reason);
bool agentReject(AgentSong& song, u32 id);
bool agentGoBack(AgentSong& song, u32 checkpointId);
// Folds the undo steps made since the call began (stack length and revision
// then) into one, joining it to the turn's earlier fold when nothing came
// between.
void agentFoldTurnUndo(AgentSong& song, u32 startLength, u32 startRevision);

}  // namespace vx
