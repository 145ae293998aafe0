// Proposals: a change the assistant made on a private copy of the song, waiting
// for the person.
//
// A proposal holds its edit ops as JSON text, a clone of the song (made through
// the song image) with an Editor of its own on which those ops ran, the report
// of each op, the difference between the song and the clone, and the counts and
// words that describe the change. Filling a proposal clones the song again and
// re-runs every op, so a proposal can always be rebuilt on a song that moved.
// Accepting replays the applied ops on the song as one undo step and, when the
// replay does not give the clone's result, takes the differences back instead.
//
// Filling starts from the spare copy its AgentSong hands it when there is one
// (the clone of the last proposal that went in whole, kept while the song is
// still exactly that clone), so that a run of changes copies the song once,
// not once per change.
//
// A Proposal is allocated by its AgentSong on the document's allocator and owns
// its clone, editor, texts, report and diff; destroyProposal frees what it owns
// and is safe on a zeroed record. One thread at a time, together with the song.
// Every failure is a false result; the song is never left half-changed.
#pragma once

#include "core/agent/ops/OpEngine.h"
#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/edit/Editor.h"
#include "core/edit/SongDiff.h"
#include "core/model/Document.h"

namespace vx {

struct AliasTable;
struct Proposal;
struct SongChord;

// The names the thread files and the proposals list use: "live", "accepted",
// "rejected", "stale", "not_taken".
enum ProposalState : u8 {
    kProposalLive = 0,      // waiting
    kProposalAccepted = 1,
    kProposalRejected = 2,
    kProposalStale = 3,     // too much of it no longer applies to the song
    kProposalNotTaken = 4,  // another version of its set was accepted
};
const char* proposalStateName(u8 state);

constexpr u32 kProposalTitleBytes = 96;
constexpr u32 kVersionLabelBytes = 32;
constexpr u32 kSmartChangeCapacity = 8;

// Where a Smart part starts or stops playing because of the proposal.
struct SmartChange {
    u32 track;     // track id
    u8 style;      // of the side that plays; 0 for a part without a style
    u8 removed;    // 1: the song plays and the clone does not
    u8 reserved[2];
    i32 firstBar;  // bar indices
    i32 lastBar;
};

// What a copy takes from the song besides its rows and entities, in short:
// the header values and how many items each library holds.
struct SongOutline {
    u64 values[13];
    bool operator==(const SongOutline&) const = default;
};

// A copy of the song kept for the next proposal to start from: the clone of a
// proposal whose replay left the song exactly that clone. Good only while the
// song is `song` at `revision` with the same `outline` (its header values and
// library counts, which move without the revision); otherwise freed by the
// next fill.
struct SpareClone {
    Document doc;
    const Document* song;  // null: none held
    u32 revision;
    u32 reserved;
    SongOutline outline;
};

// Keeps p's clone as the spare when its replay left the song exactly the clone
// (the proposal is left without one); else changes nothing. True when kept.
bool keepSpareClone(SpareClone* spare, Proposal* p, const Document& song);
// Frees the spare's copy; safe on a zeroed record.
void dropSpareClone(SpareClone* spare);

struct Proposal {
    u32 id;
    u8 state;         // ProposalState
    u8 hasClone;
    u8 origin;        // 1 when made through an AI app (restored from a thread)
    u8 versionIndex;  // 0, 1, 2: versions A, B, C
    char title[kProposalTitleBytes];
    u32 set;          // id of the version set; 0: no version
    char label[kVersionLabelBytes];
    u64 baseHash;     // the song's hash when the clone was made
    Document clone;
    Editor cloneEditor;
    Array<char> ops;         // JSON text of the op array
    Array<char> reportText;  // one line per op
    OpsReport report;
    SongDiff diff;           // from the clone to the song: taking it back turns the song into the clone
    u32 noteChanges, notesAdded, notesDeleted, otherChanges;
    i32 firstBar, lastBar;   // bar indices of the note changes; -1 when none
    u32 refusedAtFill;
    u32 turn;
    // Where the AI app decides alone (no person sees the proposals): 1 when the
    // proposal waits for accept_proposal, reject_proposal or go_back instead of
    // going into the song when its call ends (versions, and mode "propose").
    u8 waits;
    // 1 once replaying the proposal left the song exactly its clone (the same
    // hash): the clone can then stand for that state of the song.
    u8 cloneIsSong;
    u8 reservedWait[2];
    // The song's revision when the clone was made: while the song still has
    // it, the two differ only in the slots the clone's journal lists.
    u32 fillRevision;
    // Once it went into the song as part of a change of the ledger: that
    // change's id, and the song's hashes just before and just after this
    // proposal went in (its own part of the change; images kept by hash). 0
    // when not known (decided by the person, or read from a thread).
    u32 change;
    u64 takenBefore, takenAfter;
    u32 smartChangeCount;
    SmartChange smartChanges[kSmartChangeCapacity];
    Array<char> words;
    Array<char> descriptions;  // scratch
    SpareClone* spare;         // the owner's spare copy to fill from; may be null
};

// Zeroes `p`, stores the title (cut to 95 bytes) and the ops text ("[]" for
// null), and fills the clone; on success keeps only the applied ops. Answers
// whether the fill succeeded (the ops parsed and the song cloned). With
// `spare`, this and every later fill starts from the spare copy while it is
// still the song.
bool buildProposal(Proposal* p, u32 id, const char* title, const Document& song, AliasTable& aliases,
                   const char* ops, SpareClone* spare = nullptr);
void destroyProposal(Proposal* p);
// A decided proposal (accepted, rejected, not taken) is never shown or filled
// again: frees its clone and the diff's copies of the song's entities, keeping
// the counts, words and the diff's change list.
void settleProposal(Proposal* p);
// Moves the clone into `out` (uninitialised storage; the caller destroys it
// later), leaving the proposal without one. False, moving nothing, without a
// clone.
bool takeProposalClone(Proposal* p, Document* out);

// The song's hash differs from the one the clone was made from.
bool proposalMoved(const Proposal& p, const Document& song);
// The clone's loop range differs from the song's: the proposal sets the loop,
// a song-wide value that the row and entity differences do not show.
bool proposalSetsLoop(const Proposal& p, const Document& song);
// Fills again on the current song; the proposal goes stale when more than half
// of its ops are now refused. False when the fill failed or it went stale.
bool rebaseProposal(Proposal* p, const Document& song, AliasTable& aliases);
// Diffs the clone against the song and, unless accepted, summarises it.
void refreshProposalDiff(Proposal* p, const Document& song);

// Accepts the proposal into `editor`'s song as one undo step labelled `label`;
// bars are bar indices, -1 and -1 for the whole proposal.
bool acceptProposal(Proposal* p, Editor& editor, AliasTable& aliases, i32 firstBar, i32 lastBar, const char* label);
// A live or stale proposal becomes rejected; answers the state it had.
u8 rejectProposal(Proposal* p);

// One op array made of `earlier`'s ops and then `later`'s, into `out`.
const char* joinOps(const char* earlier, const char* later, Array<char>& out);
// Adds `more` ops to the proposal; answers how many more ops now apply (0
// leaves the proposal exactly as it was). `earlierCount` gets the number of ops
// it had; `newLines` (may be null) gets the report lines of the new ops.
u32 chainProposal(Proposal* p, const char* more, const char* title, const Document& song, AliasTable& aliases,
                  u32* earlierCount, Array<char>* newLines);

// Puts `ops` back as the proposal's ops and fills again; for a caller that
// chained onto a proposal and then decided against the result.
bool refillProposal(Proposal* p, const char* ops, const Document& song, AliasTable& aliases);

// The number of elements of a JSON op array text; 0 when it is not an array.
u32 opCountOf(const char* ops);

// --- Summary words -------------------------------------------------------------------

// Recomputes the counts, bars, Smart changes and words from the diff; `picked`
// holds one flag per diff change (null: every change); bars are bar indices.
void summarise(Proposal* p, const Document& song, const u8* picked, u32 firstBar, u32 lastBar);
// The summary words, "" when none.
const char* proposalWords(Proposal& p);
// Per bar, the Smart style that plays on the track (255 for a part without a
// style), 0 where none plays.
void smartBarsOf(const Document& doc, const Array<SongChord>& chords, u32 trackId, u32 barCount, u8* out);
// " in bars %d-%d" when first < last, else " in bar %d".
void barsWords(Array<char>& out, i32 first, i32 last);
// A clip's track name ("?" when missing, 48 bytes) and its first and last shown
// bars; false when the clip or its voice is missing.
bool placementWords(const Document& doc, u32 clipId, char trackName[48], i32* first, i32* last);

}  // namespace vx
