// The MCP session: one conversation with one AI app over the Model Context
// Protocol (JSON-RPC 2.0, one message a line). `handle` turns one request line
// into at most one answer line: the error answers, initialize, ping, the tool
// list and the hand-over of tools/call to the call layer.
//
// A session is a caller-owned record of fixed size; every buffer it takes
// comes from its allocator. Each line's parse tree lives in an arena that is
// gone before `handle` returns, so nothing carries over from one line to the
// next but the session's own fields. Every answer line is valid UTF-8 JSON
// ending in exactly one line feed, whatever the request held. No input makes
// the session stop. One thread at a time uses a session.
#pragma once

#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/Ledger.h"
#include "core/app/Uuid.h"
#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

struct VXDocument;

namespace vx {

struct JsonValue;
struct McpOpenSong;
struct McpSession;

// 0: the session serves one song file directly, no application is reachable.
// 1: it speaks for the running application (the live relay's local session
// and every host connection).
enum McpMode : u8 { kMcpFile = 0, kMcpApp = 1 };

// What the embedding program gives a session; every slot may be null.
struct McpCalls {
    // The document a song name means, its display title written into `title`;
    // used only when `songs` is absent.
    VXDocument* (*find)(void* user, const char* song, char* title, u32 titleCapacity);
    // Told after every song tool that ran on the document.
    void (*changed)(void* user, VXDocument* document, bool applied);
    // Writes the song to its file; on failure fills `error`.
    bool (*save)(void* user, VXDocument* document, char* error, u32 errorCapacity);
    // One log line, without a line end.
    void (*log)(void* user, const char* line);
    void* user;  // passed back as the first argument of every call
    // Fills up to `capacity` (always 64) open songs; answers how many are open.
    u32 (*songs)(void* user, McpOpenSong* songs, u32 capacity);
};

// One open song as the embedding program's songs call lists it.
struct McpOpenSong {
    VXDocument* document;
    char title[128];
    char path[1024];  // empty when the song has no file on this device
    bool inFront;     // its window is the one in front
    bool cloud;       // it lives in the cloud library
};
constexpr u32 kMcpOpenSongCapacity = 64;

// The conversation a session keeps about one document: the thread travels in
// the song file, and the turn groups the calls that follow each other closely.
struct McpThreadSlot {
    VXDocument* document;
    Uuid songId;        // the document's song id when the slot was made
    AgentThread thread;
    ThreadPieces stored;  // the thread as last stored, item by item
    // The song's extras while the thread waits there to be written (see
    // ProjectExtras::Pending); null once written or dropped.
    ProjectExtras* pendingIn;
    // The document's assistant song, if it has one made (without making one):
    // a waiting thread takes its proposals' states from it when written.
    AgentSong* (*songOf)(VXDocument* document);
    // The song's ledgerWrites when the thread last took its ledger entries
    // (ledgerTaken 1): until it moves, they are the thread's still.
    u32 ledgerWrites;
    LedgerCursor ledgerCursor;  // and where in the ledger it took them from
    u8 ledgerTaken;
    ProposalSync proposalSync;  // where the records last took the proposals' states
    u32 highestRecord;          // the highest proposal id the thread holds a record of
    // "assistant/<id>.": the names of the thread's own entries (its document
    // and transcript), which wait in the extras until read or saved.
    char ownEntries[kThreadIdBytes + 16];
    i64 lastTurnAt;     // seconds since 1970 of the slot's last turn
    u32 turn;           // the assistant's turn number; 0 none yet
};
constexpr u32 kMcpThreadSlots = 8;

// The one request a session leaves for the application while a tools/call
// waits for it.
enum McpRequestKind : u8 {
    kMcpAskLibrary = 1,  // the library is wanted
    kMcpAskOpenPath = 2,  // open a song file by its path
    kMcpAskNewSong = 3,
    kMcpAskBringForward = 4,
};
struct McpAppRequest {
    u64 id;            // from a process-wide counter, the first is 1
    u8 kind;           // McpRequestKind
    u8 templateIndex;  // kind 3
    bool compose;      // kind 3: the template was "compose"
    bool wantsSong;    // kind != 1: the answer is a document
    VXDocument* document;  // kind 4: the song to bring forward
    char path[1024];       // kind 2
    char libraryId[128];   // kind 2 from the library: the song's cloud id
    char title[128];
    char client[64];
    bool pending;      // a tools/call waits for this request
    bool handedOut;    // the application has taken it
    i64 askedAt;
    Array<char> rpcId;  // the waiting call's id as compact JSON
    char tool[32];      // the tool the request serves
    char song[1024];    // the song name the call gave
    char query[128];    // list_library's query
    bool fromSongTool;  // left for a song tool naming a song that is not open
    char deferredTool[32];
    Array<char> deferredArguments;  // compact JSON, without "song"
};

// One song of the person's library as the application lists it.
struct McpLibrarySong {
    char title[128];
    char path[1024];     // empty when the song is not on this device
    char cloudId[128];   // empty for a song on the device
    i64 changed;         // seconds since 1970
    u8 access;           // 2: read-only
};

struct McpSession {
    Allocator* allocator;
    McpCalls calls;
    McpMode mode;
    bool inFileMode;       // mode == kMcpFile; gates the file-mode-only tools
    char client[64];       // the AI app's name; "an AI app" until one is named
    char protocol[16];     // the protocol version agreed by initialize
    char defaultSong[128];  // the song a connection named in its hello line
    McpThreadSlot threads[kMcpThreadSlots];  // filled in order
    u32 threadCount;
    McpAppRequest request;
    // Seconds since 1970 to use instead of the system clock; 0: the system
    // clock. Tests set it to step through turn boundaries.
    i64 clock;

    // Clears the record (null allocator: defaultAllocator()).
    void init(Allocator* allocator, const McpCalls& calls, McpMode mode);
    // Answers one line (without its line end). `out` is emptied first and then
    // holds nothing or one answer line ending in a line feed, NUL-terminated
    // past its count.
    void handle(const char* line, u64 length, Array<char>* out);
    // The application's answers to the pending request. Each empties `out`
    // and writes the deferred call's answer line into it; nothing when no
    // request of that kind is pending. A library answer that finds the song
    // asked for leaves a new request to open it instead of answering.
    void answerLibrary(const McpLibrarySong* songs, u32 count, Array<char>* out);
    // A document for a request to open, make or bring forward a song, or null
    // with a reason (null or "" for none).
    void answerSong(VXDocument* document, const char* why, Array<char>* out);
    // The answer when the application never answered: the pending call fails.
    void giveUp(Array<char>* out);
    // Gives back what the session holds; it may be initialised again.
    void destroy();
};

// --- Protocol versions -----------------------------------------------------------------

// The versions a session accepts, newest first.
constexpr u32 kProtocolCount = 4;
extern const char* const kProtocols[kProtocolCount];
const char* mcpLatestProtocol();
// True when `version` (null allowed) equals one of kProtocols exactly.
bool mcpSupportsProtocol(const char* version);

// The display form of a client name ("claude-code" gives "Claude Code"); null
// gives "", an unknown name itself.
const char* mcpClientName(const char* name);

// Appends a JSON-RPC error answer line: the id as compact JSON (null when
// there is none), the code and the message.
void replyError(Array<char>* out, const JsonValue* id, int code, const char* message);

// Adds a request's id as the answer echoes it: a number as its own text, any
// other value as compact JSON of valid UTF-8.
void mcpIdText(Array<char>& out, const JsonValue* id);

// --- Tool listing ----------------------------------------------------------------------

// A tool that exists only on the MCP side, beside the assistant's catalogue.
struct OwnTool {
    const char* name;
    const char* description;
    const char* schema;  // compact JSON input schema
    bool fileModeOnly;   // offered only in file mode
    bool writes;         // changes the song, so a read-only song refuses it
};
constexpr u32 kOwnToolCount = 7;
extern const OwnTool kOwnTools[kOwnToolCount];

// A tool that asks the application itself; offered only in app mode.
struct AppTool {
    const char* name;
    const char* description;
    const char* schema;
};
constexpr u32 kAppToolCount = 5;
extern const AppTool kAppTools[kAppToolCount];

// Appends {"tools":[...]}: the catalogue's tools, the MCP-only tools, then in
// app mode the application tools.
void listTools(const McpSession& session, Array<char>* out);
bool offersAgent(const McpSession& session, const char* name);
// An assistant tool only the application runs (offered in app mode alone).
bool mcpAppOnlyTool(const char* name);
bool offersOwn(const McpSession& session, const OwnTool& tool);
// Whether an application tool is offered: in app mode, once the call layer
// runs it.
bool offersApp(const McpSession& session, const AppTool& tool);

// --- The call layer ----------------------------------------------------------------------

enum McpCallOutcome : u8 {
    kMcpCallDone = 0,      // `text` is the answer
    kMcpCallFailed = 1,    // `text` is the answer, with isError true
    kMcpCallDeferred = 2,  // the answer comes later, once the application answers
};

// The layer that runs tools/call. A session lists the MCP-only and application
// tools only when the layer says it runs them, so a tool that is listed can be
// called.
struct McpCallLayer {
    // Runs one tools/call with its params object and the request's id.
    McpCallOutcome (*call)(McpSession& session, const JsonValue* id, JsonValue* params, Array<char>& text);
    // Whether the layer runs this MCP-only or application tool.
    bool (*runs)(const char* tool);
    // The application brought `document` forward for the pending request:
    // records the call in the song's thread and writes the answer (the
    // deferred song tool's, or the song's facts) into `text`.
    void (*songAnswered)(McpSession& session, VXDocument* document, Array<char>& text, bool* isError);
    // The song id of an open document as text (37 bytes with the NUL).
    void (*songId)(VXDocument* document, char* out);
};

// Writes the deferred call's answer line into `out` (emptied first) and
// clears the request.
void finish(McpSession& session, const char* text, bool isError, Array<char>* out);

// A song file's first key (its name, "" when it has none) and first tempo (0
// when none), read from its "song.json" without opening the song; false when
// the file is not a song file.
bool mcpPeekSong(const char* path, char* key, u32 keyCapacity, double* tempo);

// Installs the call layer for every session (null: none). Set before sessions
// handle lines; the pointer is published with a release store.
void mcpSetCallLayer(const McpCallLayer* layer);
const McpCallLayer* mcpCallLayer();

}  // namespace vx
