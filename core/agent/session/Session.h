// Session: what the person is doing with one open song besides editing it.
//
// One per open song, made in place by Session::init and released by
// Session::destroy (the C API's document owns it). It holds the comparison with
// another version, the older version being browsed, an audition of a copy,
// analysis jobs in flight, the recording journal of takes being recorded, the
// view's playback settings, the back pointers to the song's other records and
// the counters an embedding application watches to redraw: every helper that
// changes what a view shows increments `changeGeneration`.
//
// Every block a session owns comes from the allocator given to init. One
// thread at a time (the application's main thread), together with its song.
#pragma once

#include <cstdio>

#include "core/analysis/Follower.h"
#include "core/analysis/Jobs.h"
#include "core/analysis/RefPlayer.h"
#include "core/app/Together.h"
#include "core/base/Array.h"
#include "core/base/Handle.h"
#include "core/base/Types.h"
#include "core/edit/SongDiff.h"
#include "core/io/Archive.h"
#include "core/io/Wav.h"
#include "core/model/MidiHub.h"

// The C interface's document, declared outside the namespace as C sees it.
struct VXDocument;

namespace vx {

struct AgentSong;
struct Document;
struct Engine;
struct ProjectExtras;

constexpr u32 kSessionTextBytes = 1024;
constexpr u32 kCompareTitleBytes = 80;
constexpr u32 kAnswerMarkTitleBytes = 96;
constexpr u32 kSessionRecorders = 8;

// Who opened a comparison.
enum CompareKind : u8 {
    kCompareByPerson = 0,
    kCompareBeforeAnswer = 1,  // the song before an assistant answer
    kCompareBrowsing = 2,      // an older version being browsed
};

// A version another owner lends a comparison instead of a copy of it: the
// comparison only reads it and calls `release` with `owner` once it lets it go.
struct VersionLoan {
    void* owner;
    void (*release)(void* owner);
};

// One comparison of the song with another version of it.
struct VersionCompare {
    Document* version;  // owned copy, on `alloc`; lent when loan.release is set
    Allocator* alloc;
    SongDiff diff;      // between the version and the song; the comparison view fills it
    Array<u32> lists[5];  // the comparison view's work lists
    i32 selected;       // the selected change; -1 none
    char title[kCompareTitleBytes];
    u8 kind;            // CompareKind
    u8 reserved[3];
    VersionLoan loan;   // release null: `version` is the comparison's own
};

// The settings an embedding application reads for playing the song.
struct SessionPlayback {
    f64 rate;          // output sample rate, 48000 at first
    f64 stopAt;        // seconds at which playback stops by itself; +infinity never
    f64 speed;         // 1.0 normal
    f64 gain;          // 1.0 unity
    f64 punchIn;       // seconds; -1 none
    f64 punchOut;      // seconds; +infinity none
    u32 countInBars;   // 1 at first
    u8 metronome;      // 1: clicks while recording
    u8 volume;         // percent of the click, 100 at first
    u8 reserved[2];
};

// A recording journal: the raw file a take is written to while it is
// recorded, so that a crash loses nothing. Opened and filled by the
// application's recorder; the session closes it and deletes it once the take
// is safe in the song file.
struct RecordingJournal {
    FILE* file;     // null when none is open
    f64 rate;       // Hz
    u32 channels;
    u32 track;      // the recording lane's track number
    u64 frames;     // frames written so far
    f64 start;      // seconds on the song's timeline
    f64 speed;      // playback speed while recording, 1.0 normal
    char basePath[kSessionTextBytes];  // journals are "<base>.journal-<n>.wav"
};

// A journal kept on disk for a take that is not yet safe in the song file.
struct KeptJournal {
    u32 mediaId;
    u32 number;
};

// What the session does with the embedding application's engine. The
// application sets these once; with none set (kivo-mcp) no engine is touched.
struct EngineCalls {
    f64 (*stop)(Engine* engine);  // stops it; gives the stopped position
    // Points the engine at `song`, with `second` (null: none) as the second
    // document it plays.
    void (*setDocuments)(Engine* engine, Document* song, Document* second);
    void (*update)(Engine* engine);  // takes the changed documents in
    // Switches the layer it plays (0 every track) at `time` seconds; -1 now.
    void (*setLayer)(Engine* engine, u32 layer, f64 time);
};
void sessionSetEngineCalls(const EngineCalls& calls);

struct Session {
    // --- the person's selection
    Array<Handle> selection;     // selected notes
    Array<u32> selectedTracks;
    Array<u32> selectedClips;

    // --- counters (they only grow), the playing layer and flags
    u32 changeGeneration;  // every change a view shows: helpers, assistant changes, audition end
    u32 compareCounter;    // the comparison started or stopped
    u32 browseCounter;     // browsing ended
    u32 playingLayer;      // the layer the song plays; 0 every track
    u8 browsing;
    u8 followPlayhead;     // 1 at first
    u8 reservedCounters[2];

    // --- playing together
    SessionFacts together;
    VXSessionSummary summary;  // filled once from empty facts by init

    // --- comparison
    VersionCompare* compare;   // null when none
    u32 comparedAnswer;        // the assistant answer compared against; 0 none
    u32 comparedRevision;      // the song's revision when it was marked
    u8 comparedKind;           // that answer's kind
    u8 reservedCompare[3];
    char comparedTitle[kAnswerMarkTitleBytes];

    // --- back pointers (not owned)
    AgentSong* agent;          // null until the assistant is used
    ProjectExtras* extras;
    VXDocument* vxDocument;

    // --- the assistant pane's draft
    char draftRequest[kSessionTextBytes];
    u32 draftCounter;

    // --- assistant counter, audition and browsing
    u32 agentCounter;          // assistant changes and the assistant's first use
    u8 auditioning;
    u8 enginePlaying;          // 1: the engine played when the audition began
    u8 auditionLoop;           // ends with the audition
    u8 auditionSolo;           // ends with the audition
    Document* auditionCopy;    // owned, on auditionAlloc
    Allocator* auditionAlloc;
    Document* auditionSong;    // the song's own document, given back to the engine
    f64 auditionStoppedAt;     // where the engine stopped; -1 none
    Document* browsed;         // owned, on browsedAlloc; null when none
    Allocator* browsedAlloc;

    // --- the engine the song plays through; null in kivo-mcp
    Engine* engine;

    // --- recorders, one per input being recorded
    Recorder recorders[kSessionRecorders];

    // --- markers and loops the application draws, then playback settings
    Array<f64> markerTimes;
    Array<f64> loopTimes;
    SessionPlayback playback;

    // --- recent lists and texts
    Array<u32> recentTracks;
    Array<u32> recentBars;
    Array<char> notes;
    char lastFolder[kSessionTextBytes];
    char songLocation[kSessionTextBytes];  // where the song was opened from or saved to

    // --- recording and analysis
    RecordingJournal journal;
    Array<KeptJournal> journals;
    Job* separation;
    u32 separationStems;       // cleared with the separation
    Job* beatJob;
    Job* transcription;
    Job* chordJob;
    Array<BeatTrack> beatTracks;  // owned, each freed with BeatTrack::destroy

    // --- practice and following
    Practice practice;
    Follower follower;
    i32 hoverTrack;            // -1 none
    i32 practiceIndex;         // -1 none
    f64 caretSeconds;          // -1 none
    f64 lastPlayTime;          // host seconds; -1e9 never
    f64 lastEditTime;          // host seconds; -1e9 never
    f64 viewZoom;              // 1.0 at first
    u32 highlight;             // 0xRRGGBB, 0xFF0000 at first
    u8 caretStep;              // the caret's step length, from the preferences
    u8 reservedFollow[3];
    Array<u32> followLog;

    // --- the reference player
    RefPlayer ref;
    u32 refEntry;
    u32 reservedRef;

    Allocator* alloc;

    // Zeroes the record and sets every starting value on `allocator` (null:
    // defaultAllocator()).
    void init(Allocator* allocator);
    // Ends everything in flight and frees everything the session owns; the
    // back pointers are left alone.
    void destroy();
};

// --- Comparison, browsing, audition --------------------------------------------------

// Compares the song with a copy of `version`, titled `title` (null or empty:
// "the version"); the copy and the comparison live on `allocator` (null: the
// session's). False, the session unchanged, when the copy can't be made.
bool compareWithDocument(Session* session, const Document& version, const char* title, Allocator* allocator,
                         u8 kind);
// Compares the song with its state before an assistant answer, unless the
// person's own comparison is shown or an older version is browsed. With
// `loan`, `before` is lent rather than copied (it must stay unchanged until
// the loan is released). True when the comparison now shows `before` (and took
// the loan).
bool markAnswer(Session* session, const Document& before, u32 answerId, u8 answerKind, const char* title,
                u32 revision, Allocator* allocator, const VersionLoan* loan = nullptr);
// When the comparison already shows the state before answer `answerId` (a
// later call joined the answer, whose before state never changes), brings it up
// to date as markAnswer would without copying the song again. True when done
// (or when markAnswer would change nothing); false: call markAnswer.
bool remarkAnswer(Session* session, u32 answerId, u8 answerKind, const char* title, u32 revision);
void stopComparing(Session* session);
void releaseVersionCompare(Session* session);
void endBrowsing(Session* session);
// Gives the engine the song back and frees the auditioned copy.
void endAudition(Session* session);
// Tells the session's engine, when it has one, to play `layer` from now.
void sessionSetLayer(Session& session, u32 layer);

// --- Jobs and the recording journal ----------------------------------------------------

void releaseSeparation(Session* session);
void releaseBeatJob(Session* session);
void releaseChordJob(Session* session);
void releaseTranscription(Session* session);

// The file of journal `number`: "<base>.journal-<number>.wav"; false when it
// doesn't fit.
bool journalPath(const Session& session, u32 number, char* out, u32 capacity);
// Opens journal `number` for a take of `mediaId` and writes its provisional
// header; it is then kept until journalSaved finds the take safe. The file is
// new and private to its owner. False (with nothing kept) when a journal is
// already open, the format is unusable, or the file exists or can't be made.
bool journalOpen(Session* session, u32 mediaId, u32 number, f64 rate, u32 channels, f64 start, u32 track,
                 f64 speed);
// Appends `frames` interleaved frames of the journal's channel count.
bool journalWrite(Session* session, const f32* samples, u64 frames);
// Rewrites the header with the final counts and closes the file.
void journalClose(Session* session);
// After a save: deletes the journals of takes that no longer need them.
void journalSaved(Session* session, const Document& doc);

// --- Takes in the song file ------------------------------------------------------------

struct TakeName {
    char text[64];  // "takes/<take>.wav"
};

// The media the song plays, sorted: those of its recording lanes (not a
// trailing picture lane) and of its audio clips. A take or journal whose media
// is not among them is no longer needed.
void collectPlayedMedia(const Document& doc, Array<u32>* out);
bool playedMedia(const Array<u32>& played, u32 mediaId);

// What a save needs for the song's recorded takes. A take is a media source
// that holds recorded samples (a take with its travels-in-the-song flag and
// frames) and that the song plays.
struct TakeEntries {
    Array<TakeName> names;       // the entry name of every take made into a WAV, in library order
    Array<WavWriter> writers;    // one 24-bit WAV per take not yet in the file, parallel to names
    Array<ArchiveInput> inputs;  // {name, bytes, size} over names and writers, parallel to both
    Array<TakeName> stored;      // takes the song file already holds uncompressed
    u32 skipped;                 // takes too long for a WAV file; the save leaves them out

    void init(Allocator* allocator);
    void destroy();
};

// Fills `entries` (emptied first) with the song's takes: those that the file
// at `songPath` (null or empty: none) already stores are only named, every
// other becomes a WAV to add. The inputs point into `entries` until it is
// filled again or destroyed.
void takeEntries(const Document& doc, const char* songPath, TakeEntries* entries);
// Gives every take of the song that is still waiting for its samples the
// audio the song file's bytes hold for it; the number of takes attached.
// Decoding failures leave a take waiting, as before. When two sources name the
// same take, the first in library order gets it.
u32 openTakesInSong(Document* doc, const void* bytes, u64 size);

// --- The registry of open sessions ----------------------------------------------------

constexpr u32 kSessionSlots = 128;

struct SessionSlot {
    Session* session;
    Document* document;
};

// Puts the pair in the first free slot; nothing when all are taken.
void audioBufferAddSession(Session* session, Document* document);
// Empties every slot that holds `session`.
void audioBufferRemoveSession(Session* session);
// Slot i, for the embedding application's audio memory accounting.
SessionSlot audioBufferSlot(u32 i);

}  // namespace vx
