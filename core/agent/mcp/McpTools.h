// What a session does around a song tool that needs only the assistant's
// state: the conversation kept per document (thread slots and turns, and the
// step each call leaves in its thread), the MCP-only song tools (proposals,
// reverts, checkpoints, save), the list_proposals answer, the request a call
// leaves for the application, and the words used to find a song by its name.
//
// The layer that runs tools/call (core/api) picks the document and its
// AgentSong and calls in here. Everything runs on the session's thread
// together with the song. Arguments are outside input: read with defaults and
// range checks, never trusted. A tool that fails writes one sentence into the
// AgentSong's answer text, reports an error and leaves the song as it was.
#pragma once

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/mcp/McpSession.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

// A turn spans the calls on one document that follow each other within this
// many seconds (the bound included).
constexpr i64 kMcpTurnSeconds = 120;

// The session's clock: its `clock` field when set, else the system's.
i64 mcpNow(const McpSession& session);

// --- Song names ------------------------------------------------------------------------

// Equal, ignoring the case of A-Z.
bool sameWords(const char* a, const char* b);
// `words` occurs in `text` ignoring the case of A-Z; empty words are in
// every text.
bool containsWords(const char* text, const char* words);
// The last component of a path (after the last "/" or "\") without the part
// from its last "."; cut at a character boundary to `size` - 1 bytes.
void fileTitle(const char* path, char* out, u32 size);
// Looks like a path rather than a title: "/" or "\" first, or ":" second.
bool looksLikePath(const char* name);

// --- Threads and turns -----------------------------------------------------------------

// The slot of `document` whose song id is still `songId`; made when missing,
// reusing the slot with the oldest last turn once all eight are used.
McpThreadSlot& threadFor(McpSession& session, VXDocument* document, const Uuid& songId);
// Writes the slot's thread into its song's extras if it still waits there;
// every slot goes through it before it is destroyed or given to another song.
void flushThread(McpThreadSlot& slot);
// The slot's current turn, a new one when the last is older than
// kMcpTurnSeconds; the AgentSong's turn becomes the slot's.
ThreadTurn* turnFor(McpSession& session, McpThreadSlot& slot, AgentSong& song);
// Stores one step of the call in the slot's thread and the thread in the song's
// extras, so the conversation travels with the song file.
void record(McpSession& session, McpThreadSlot& slot, AgentSong& song, const char* tool, const char* arguments,
            const AgentToolOutcome& outcome);

// --- The MCP-only tools ------------------------------------------------------------------

// The list_proposals answer: {"proposals":[...],"checkpoints":[...],"mode":...,"history":[...]}.
void mcpProposalsJson(AgentSong& song, Array<char>* out);
// Runs one of kOwnTools on the song, `arguments` being compact JSON; the text
// goes into the song's answer. `slot` is this session's thread of the document.
AgentToolOutcome runOwnTool(McpSession& session, VXDocument* document, McpThreadSlot& slot, AgentSong& song,
                            const OwnTool& tool, const char* arguments);
// The kOwnTools row of that name; null when none.
const OwnTool* ownTool(const char* name);

// --- Application requests --------------------------------------------------------------------

// Leaves a request of `kind`: keeps the template, compose flag, document,
// title, path and library id already placed, clears the rest, draws the next
// id and marks it pending at the session's now.
void mcpAsk(McpSession& session, u8 kind);
// Clears the request record, keeping its buffers for the next one.
void mcpClearRequest(McpSession& session);

}  // namespace vx
