// The MCP host: the application's end of the app link. A socket in the
// app-link folder, guarded by a token file only this user can read, accepts up
// to four `kivo-mcp --live` relays; each proves it read the token in a hello
// line and then gets a session in app mode that answers its MCP lines. The
// token file appears whole, and only once the socket answers, and is removed
// before the socket closes: a relay may take it as the sign the host listens.
//
// The host runs only inside mcpHostPoll, which the application calls from its
// own loop; nothing here waits, blocks or locks. Requests the sessions leave
// for the application are handed out with mcpHostNextRequest and answered
// with mcpHostAnswerLibrary and mcpHostAnswerSong. One host per process, used
// from one thread.
#pragma once

#include "core/agent/mcp/McpSession.h"
#include "core/base/Types.h"

namespace vx {

struct McpHostConfig {
    char folder[1024];  // the app-link folder
    McpCalls calls;     // what every new connection's session gets
};

// Connections a host serves at once; the next one is turned away.
constexpr u32 kMcpHostConnections = 4;
// A connection whose unread input grows past this is dropped.
constexpr u64 kMcpHostInputBytes = u64(16) << 20;
// A connection whose answers wait unsent past this many bytes, or that
// takes none of them for kMcpHostStallSeconds, is dropped: a peer that stops
// reading must not hold up the others (the host never waits on a write).
// While its answers wait past kMcpHostOutputPause bytes, its further lines
// wait too.
constexpr u64 kMcpHostOutputBytes = u64(16) << 20;
constexpr u64 kMcpHostOutputPause = u64(1) << 20;
constexpr i64 kMcpHostStallSeconds = 10;
// A request the application leaves unanswered longer than this is given up.
constexpr i64 kMcpGiveUpSeconds = 120;

// "%s/mcp.sock" and "%s/mcp-token" of the folder, cut to `capacity`.
void mcpAddress(const char* folder, char* out, u32 capacity);
void mcpTokenPath(const char* folder, char* out, u32 capacity);

// Stores the configuration. A new folder (or the first configuration) stops
// listening first, so the next poll starts anew; the same folder keeps the
// listener and its connections.
void mcpHostConfigure(const McpHostConfig& config);
// Starts listening when it should, accepts and serves connections: the
// number of MCP lines their sessions handled.
u32 mcpHostPoll();
// Stops listening and forgets the configuration.
void mcpHostShutdown();
// The first pending request of any connection not yet handed out, marked
// handed out now; null when there is none.
McpAppRequest* mcpHostNextRequest();
// The application's answers to the request with this id; nothing when no
// connection waits for it.
void mcpHostAnswerLibrary(u64 requestId, const McpLibrarySong* songs, u32 count);
void mcpHostAnswerSong(u64 requestId, VXDocument* document, const char* why);
// One line for the application's settings: why it couldn't start, "Off",
// "Connected to {apps}" or "Waiting for an AI app".
const char* mcpHostStatus();

// Seconds since 1970 the host uses instead of the system clock (0: the
// system's); for stepping through the give-up time.
void mcpHostSetClock(i64 seconds);

}  // namespace vx
