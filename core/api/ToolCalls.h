// The layer that runs an MCP session's tools/call: it finds the tool, takes
// the "song" argument out of the arguments, picks the document the call acts
// on and runs the tool there, as a turn of the session's conversation about
// that document, taking an assistant change into the song and its ledger. In
// app mode the application tools, and song tools naming a song that is not
// open, leave a request for the application instead and are answered later.
//
// mcpInstallToolCalls puts the layer under every session of the process; the
// program that serves sessions calls it once before the first line. The layer
// keeps no state of its own: what carries over between calls lives in the
// session (threads, the pending request) and in the document's AgentSong.
// Everything runs on the session's thread. A tool that fails is an ordinary
// answer with isError set and leaves the song as it was.
#pragma once

#include "core/agent/mcp/McpSession.h"
#include "core/agent/mcp/McpTools.h"
#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

// Installs the tool-call layer for every session.
void mcpInstallToolCalls();

// Runs one tools/call: fills `text` with the answer and answers whether it
// failed or waits for the application.
McpCallOutcome callTool(McpSession& session, const JsonValue* id, JsonValue* params, Array<char>& text);

// The document a song tool acts on, its title written into `title`; null with
// a message appended to `text` when no song fits the name.
VXDocument* targetSong(McpSession& session, const char* name, char* title, u32 titleCapacity, Array<char>& text);

// Runs a song tool on one document; `own` is its kOwnTools row, null for a
// catalogue tool. `arguments` is compact JSON without "song".
void runSongTool(McpSession& session, VXDocument* document, const char* tool, const OwnTool* own,
                 const char* arguments, const char* logLine, Array<char>& text, bool* isError);

// This session's conversation slot for the document.
McpThreadSlot& threadFor(McpSession& session, VXDocument* document);

// Appends "id":..,"key":..[,"tempo":..],"read_only":.. of the song.
void songFacts(VXDocument* document, Array<char>& text);

}  // namespace vx
