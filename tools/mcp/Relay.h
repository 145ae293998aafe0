// Live mode: kivo-mcp between an AI app on its standard streams and the
// running application's MCP host on the app link. Initialize, ping and the
// tool list are answered here by a local session in app mode, so the AI app
// sees the tools before the application is reachable; every tools/call goes
// to the application and its answer line comes back as it stands.
//
// The app link is reached only through localConnect, which refuses a
// listener run by another user: the hello line carries the token, and a
// stranger's socket in the folder must never receive it. One thread; reads
// from the app link block until the application answers.
#pragma once

#include <cstdio>

#include "core/agent/mcp/McpSession.h"
#include "core/base/Array.h"
#include "core/base/LocalChannel.h"
#include "core/base/Types.h"

namespace kivomcp {

struct Relay {
    char folder[1024];   // the app-link folder
    char song[256];      // --song, sent in the hello line
    char client[64];     // the AI app's name; "an AI app" until it says
    char protocol[16];   // the version to use with the application
    vx::LocalChannel* channel;
    vx::Array<char> pending;  // bytes read from the channel, not yet used
};

// True when the relay holds a channel that passed the handshake; otherwise
// false with one sentence in `error`.
bool connectApp(Relay& relay, char* error, vx::u32 errorCapacity);
// Writes the bytes and a line feed; true when both went out.
bool sendApp(Relay& relay, const char* bytes, vx::u64 length);
// The application's next line without its line feed; false when the channel
// gives no more.
bool appLine(Relay& relay, vx::Array<char>* line);
// Closes the channel and drops what was read from it.
void disconnectApp(Relay& relay);

void initRelay(Relay& relay, const char* folder, const char* song);
void releaseRelay(Relay& relay);
// One line from the AI app (not empty, without its line end): a tools/call
// goes to the application, anything else to the local session; the answer
// goes to `out`.
void relayLine(Relay& relay, vx::McpSession& local, const char* line, vx::u64 length, FILE* out);

// The whole of live mode: the exit code.
int liveMode(const char* folder, const char* song);

}  // namespace kivomcp
