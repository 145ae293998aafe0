// Conversation threads kept inside the song file, and the ledger record.
//
// An AgentThread is one conversation with the assistant: its turns and the
// tool calls of each, the proposals made in it and its share of the ledger of
// changes (AnswerEntry). A thread lives in the song's ProjectExtras as three
// carried entries: "assistant/<id>.json" (the thread document, "kivo-thread/1"),
// "assistant/<id>.jsonl" (the transcript, kept byte for byte) and
// "assistant/threads.json" (the index of all threads, "kivo-threads/1"). A
// thread's id becomes part of an entry name, so only safe ids (1 to 36 ASCII
// letters, digits and "-") are stored or loaded.
//
// Texts are fixed NUL-terminated fields, cut to their size on the way in;
// lists are Arrays on the thread's allocator. Numbers and texts this program
// never sets itself (summary, context, segments, a turn's kind, service and
// answer) are read and written back unchanged. One thread at a time, together
// with the song. Failures are false; nothing here writes a message.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct AgentSong;
struct ProjectExtras;

constexpr u32 kThreadIdBytes = 40;
constexpr u32 kThreadNameBytes = 96;
constexpr u32 kAnswerTitleBytes = 96;
constexpr u32 kAnswerNoteBytes = 200;
constexpr u32 kAnswerLabelBytes = 32;

enum AnswerKind : u8 {
    kAnswerChange = 0,
    kAnswerRevert = 1,
    kAnswerRestore = 2,
    kAnswerGoBack = 3,
    kAnswerTakeBack = 4,
    kAnswerAccept = 5,
};
// "change", "revert", "restore", "go_back", "take_back", "accept".
extern const char* const kAnswerKindNames[6];
// "", "too_busy", "wrong_feel", "wrong_bars", "not_asked", "comparing".
extern const char* const kReasonNames[6];

// One change in the ledger.
struct AnswerEntry {
    u32 id;    // from 1, never repeated within a song
    u32 turn;  // the ThreadTurn that made it; 0 none
    char thread[kThreadIdBytes];
    u8 kind;   // AnswerKind
    u8 reverted;
    u8 soFar;
    u8 origin;  // 1: made through an AI app
    u8 reason;  // index into kReasonNames
    u8 asked;
    u8 sent;
    u8 toAfter;       // a "go_back" entry took the song to the state after the change
    u8 versionCount;  // 0, 2 or 3
    u8 shown;         // index of the version that went into the song
    u8 reserved[2];
    u32 of;          // a revert: the entry it reverted
    u32 revertedBy;  // the revert entry that reverted this one
    u32 set;         // in memory only
    u32 songTurn;    // in memory only
    u32 edits;       // the person's own changes between the previous entry and this one
    i64 at;
    i64 revertedAt;
    char title[kAnswerTitleBytes];
    char versions[3][kAnswerLabelBytes];
    u32 tracksAdded, tracksRemoved, notesAdded, notesChanged, notesRemoved, otherChanges, tempoChanges;
    u32 undoStep;  // in memory only
    i32 firstBar, lastBar;  // bar indices; -1 when none
    u64 before, after;      // Document hashes
    i64 beforeVersion, afterVersion;
    char note[kAnswerNoteBytes];
};

struct ThreadStep {
    char tool[32];
    char said[160];
    u32 proposal;
    u8 error;
    u8 reserved[3];
};

struct ThreadTurn {
    u32 id;
    u8 kind;
    u8 automatic;
    u8 reserved[2];
    i64 at;
    char outcome[16];
    char error[40];
    char service[40];
    Array<char> text;
    Array<char> answer;
    Array<ThreadStep> steps;
};

struct ThreadProposal {
    u32 id;
    u32 turn;
    u8 state;  // ProposalState
    u8 origin;
    u8 alternative;
    u8 reserved;
    u32 set;
    char label[kAnswerLabelBytes];
    char title[kAnswerTitleBytes];
    u64 base;
    Array<char> ops;  // compact JSON, NUL-terminated
};

// One row of the thread index.
struct ListEntry {
    char id[kThreadIdBytes];
    char name[kThreadNameBytes];
    i64 created;
};

struct AgentThread {
    Allocator* alloc;
    char id[kThreadIdBytes];
    char name[kThreadNameBytes];
    i64 created;
    Array<ThreadTurn> turns;
    Array<ThreadProposal> proposals;
    Array<AnswerEntry> entries;
    Array<char> transcript;
    u32 transcriptLines;
    Array<char> summary;
    i64 context;
    i64 lastRound;
    u32 keepSeg, compactSeg, thinkSeg;

    // Empty lists on `alloc` (null: defaultAllocator()); id and name cut to
    // their fields (null as "").
    void init(Allocator* alloc, const char* id, const char* name, i64 created);
    // Frees every list with each turn's texts and steps and each record's ops.
    void destroy();
    // Appends a turn with the next id; valid until the next append.
    ThreadTurn* addTurn(const char* text, u32 kind, i64 at);
    // Appends the thread document to `out`; answers it NUL-terminated.
    const char* encode(Array<char>& out) const;
    // Reads a thread document into a freshly initialised thread; false, reading
    // nothing, unless it is an object of format "kivo-thread/1".
    bool decode(const char* text, u64 size);
};

// 1 to 36 bytes of ASCII letters, digits and "-".
bool safeThreadId(const char* id);

bool storeThread(ProjectExtras* extras, const AgentThread& thread, bool makeCurrent);

// What storing one long-lived thread again and again keeps between stores:
// every turn, step, proposal record and ledger entry as it was last encoded,
// with a copy of what it was encoded from. The next store compares each item
// with its copy and encodes again only those that differ, then lays the
// pieces end to end: the bytes are always those of `AgentThread::encode`,
// whoever changed the thread and however. The index is not rewritten while
// the last store left it as it found it and nothing it holds of the thread
// has changed.
struct ThreadPieces {
    struct Turn {
        u8 fixed[112];        // the turn's bytes before `text`
        Array<char> text;     // the turn's text up to its first NUL
        Array<char> answer;   // and its answer
        Array<char> head;     // encoded, through "\"steps\":["
        Array<ThreadStep> steps;  // the steps encoded
        Array<char> stepsJson;    // those steps encoded, joined by ","
        Array<u32> stepEnds;      // where each step's encoding ends in stepsJson
    };
    struct Record {
        u8 fixed[152];  // the record's bytes before `ops`
        u32 opsAt;      // where the ops are in `json`
        u32 opsSize;    // their bytes up to the first NUL (0: encoded as "[]")
        Array<char> json;
    };
    struct Entry {
        AnswerEntry fixed;
        Array<char> json;
    };
    Allocator* alloc;
    Array<Turn> turns;
    Array<Record> records;
    Array<Entry> entries;
    Array<char> head;   // the document through "\"turns\":[", encoded at every store
    Array<char> tail;   // after the last list, likewise
    Array<char> index;  // the index after the last store, when that store did not change it
    char indexId[kThreadIdBytes];
    char indexName[kThreadNameBytes];
    i64 indexCreated;
    u8 indexCurrent;  // the makeCurrent of that store
    u8 indexSteady;   // `index` and the fields above hold a store that changed nothing in it

    // Nothing kept yet, on `alloc` (null: defaultAllocator()).
    void init(Allocator* alloc);
    // Frees every kept piece; safe on a zeroed record.
    void destroy();
    // Brings the pieces up to `thread`; answers the size of its document.
    u64 bringUp(const AgentThread& thread);
    // Writes the document last brought up: as many bytes as bringUp answered.
    void write(char* out) const;
};

// storeThread for a thread stored after each change: the same entries, byte
// for byte, built from `pieces`. Pieces kept for one thread serve another
// rightly too; its first store then costs the whole document.
bool storeThread(ProjectExtras* extras, const AgentThread& thread, bool makeCurrent, ThreadPieces& pieces);
// The index part of that store alone: the thread's row and the current mark,
// as storeThread leaves them; the thread's own entries are not touched.
bool listThread(ProjectExtras* extras, const AgentThread& thread, bool makeCurrent, ThreadPieces& pieces);

// Stores many threads with one read and one write of the index: a pass over
// every thread of a song then costs each thread once, not the whole index for
// each. `begin` reads the index (its first `listed` rows are the threads to
// visit, in index order); `store` does what storeThread does, keeping the
// index in memory; `finish` writes the index when a thread was stored and
// frees the batch. A failed store leaves the index row of that thread as it
// was, as storeThread does.
// The index of the song's threads, and the name of a thread's entry:
// "assistant/<id><suffix>" (".json" its document, ".jsonl" its transcript).
constexpr const char* kThreadIndexEntry = "assistant/threads.json";
void threadEntryName(char out[256], const char* id, const char* suffix);

struct ThreadBatch {
    ProjectExtras* extras;
    Array<ListEntry> rows;
    Array<u32> heads;  // rows by the hash of their id; 0 ends a chain, else row + 1
    Array<u32> links;  // the next row of the same chain, per row
    char current[kThreadIdBytes];
    u32 listed;
    bool dirty;

    void begin(ProjectExtras* extras);
    bool store(const AgentThread& thread, bool makeCurrent);
    // The index part of `store` alone: the thread's row and the current mark.
    void list(const AgentThread& thread, bool makeCurrent);
    bool finish();
};
bool loadThread(const ProjectExtras* extras, const char* id, AgentThread* thread);
// The number of indexed threads; `ids` gets each id and a NUL, in index order;
// `current` the index's current thread cut to currentSize - 1 bytes.
u32 threadIds(const ProjectExtras* extras, Array<char>& ids, char* current, u32 currentSize);
bool storedLiveProposals(const ProjectExtras* extras);

// Rebuilds the stored live proposals on the song; answers how many.
u32 restoreProposals(AgentSong& song);
void syncThreadVersions(AgentThread& thread, AgentSong& song);
void syncThreadProposals(AgentThread& thread, AgentSong& song);
// Where syncThreadProposals left a thread kept from call to call. A record
// whose proposal was decided (accepted, rejected, not taken) keeps the state
// it took then: such a proposal's title never changes again, and its state
// moves again only where an applied proposal is taken back
// (AgentSong::decidedMoves). So only the records added since, those whose
// proposal was still live or stale, and those given a new title are looked
// at again.
struct ProposalSync {
    Array<u32> open;  // indices of records whose proposal may still change
    u32 seen;         // records before it are in `open` or settled
    u32 decidedMoves; // AgentSong::decidedMoves then
    u8 valid;
    void init(Allocator* alloc);
    void release();
};
// syncThreadProposals for such a thread: the same states, looking only at
// the records that can still take a new one.
void syncThreadProposals(AgentThread& thread, AgentSong& song, ProposalSync& sync);
// Record `index` of the thread took a new title: the next sync looks at it.
void proposalSyncRetitled(ProposalSync& sync, u32 index);
// syncThreadVersions for such a thread, before `sync` takes the states of
// this call: the same sets, letters and labels.
void syncThreadVersions(AgentThread& thread, AgentSong& song, const ProposalSync& sync);
// Brings the state of every stored thread's proposal record (the live
// thread's apart) to that of the song's proposal of its id and title. A
// thread whose stored document is as it was last read, and whose records
// would take no new state, is not read again; one an owner waits to write
// (ProjectExtras::Pending) is left to it, which brings its records' states up
// to the song's when it writes.
void syncThreadStates(AgentSong& song);
// Frees what syncThreadStates keeps, so that the next one reads every stored
// thread; AgentSong::destroy calls it.
void threadStatesForget(AgentSong& song);

}  // namespace vx
