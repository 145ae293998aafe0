/*
 * Carries JSON-RPC lines between an AI app and the running application. liveMode feeds each input
 * line to relayLine, which sends tools/call requests through relayCall and gives the rest to the
 * local session. The connection is made lazily: connectApp runs the handshake whenever the Relay
 * holds no channel, and a failure drops the channel so that the next use starts afresh. The Relay
 * holds the state that outlives a line: the channel, the bytes read ahead from it, and the names
 * sent in the handshake.
 */
#include "tools/mcp/Relay.h"

#include <cstdio>
#include <cstring>

#include "core/agent/mcp/McpHost.h"
#include "core/agent/mcp/McpSession.h"
#include "core/base/Allocator.h"
#include "core/base/Arena.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tools/mcp/CommandLine.h"
#include "tools/mcp/Lines.h"

namespace kivomcp {

using namespace vx;

namespace {

constexpr u32 kPathBytes = 1100;
constexpr u32 kTokenChars = 64;
constexpr u64 kReadChunk = 16 * 1024;
constexpr u64 kLineArenaBlock = 4 * 1024;
constexpr u64 kReplyArenaBlock = 1024;
// The application answers with one line; past this it is not the
// application speaking, and the link is dropped rather than grown.
constexpr u64 kMaxAppLine = 4 * kMaxRequestLine;

const char kNotReachable[] =
    "Kivo isn't reachable: open Kivo and turn on Settings \u203a Editing \u203a Connect an AI app, then try again";
const char kClosed[] = "Kivo closed the connection";
const char kClosedBetween[] = "Kivo closed the connection (it quit, or Connect an AI app was turned off)";

void cut(char* field, u32 capacity, const char* text) { copyCut(field, capacity, text ? text : ""); }

// Drops the channel before reporting, so a half-finished handshake never leaves one that
// connectApp would take as ready.
bool fail(Relay& r, char* error, u32 capacity, const char* message) {
    disconnectApp(r);
    std::snprintf(error, capacity, "%s", message);
    return false;
}

// Only 0-9 and a-f of the file's first 64 bytes: a line end or anything else
// in the file is left out.
bool readToken(const char* path, char* token) {
    token[0] = '\0';
    u64 size = 0;
    void* bytes = readFile(path, defaultAllocator(), &size);
    if (!bytes) return false;
    const char* text = static_cast<const char*>(bytes);
    u32 n = 0;
    for (u64 i = 0; i < size && i < kTokenChars; ++i) {
        char c = text[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) token[n++] = c;
    }
    token[n] = '\0';
    // The token is a secret: no copy of it stays behind in freed memory.
    volatile char* wipe = static_cast<char*>(bytes);
    for (u64 i = 0; i < size; ++i) wipe[i] = 0;
    freeBytes(defaultAllocator(), bytes, size);
    return true;
}

// Two exchanges over one channel: the hello line with the token, which must be answered by an
// object whose "ok" is true, then MCP's initialize and its initialized notification. Every failure
// goes through fail, so the channel stays open only when true is returned.
bool handshake(Relay& r, char* error, u32 capacity) {
    char path[kPathBytes];
    mcpTokenPath(r.folder, path, sizeof path);
    char token[kTokenChars + 1];
    bool read = readToken(path, token);
    char address[kPathBytes];
    mcpAddress(r.folder, address, sizeof address);
    if (!read || !(r.channel = localConnect(address))) {
        // The token is wiped on this path too, as it may have been read before the connection
        // failed.
        volatile char* wipe = token;
        for (u32 i = 0; i < sizeof token; ++i) wipe[i] = 0;
        return fail(r, error, capacity, kNotReachable);
    }
    Array<char> hello;
    hello.init(nullptr);
    textAdd(hello, "{\"kivo-mcp\":1,\"token\":\"");
    textAdd(hello, token);
    textAdd(hello, "\",\"client\":");
    jsonQuote(hello, r.client);
    textAdd(hello, ",\"song\":");
    jsonQuote(hello, r.song);
    textAdd(hello, "}");
    // The result is only noted here, so that the hello line and the token are wiped whether or not
    // the send worked.
    bool sent = sendApp(r, hello.items, hello.count);
    volatile char* wipe = hello.items;
    for (u32 i = 0; i < hello.count; ++i) wipe[i] = 0;
    hello.release();
    wipe = token;
    for (u32 i = 0; i < sizeof token; ++i) wipe[i] = 0;

    Array<char> reply;
    reply.init(nullptr);
    if (!sent || !appLine(r, &reply)) {
        reply.release();
        return fail(r, error, capacity, kClosed);
    }
    Arena arena;
    arena.init(nullptr, kReplyArenaBlock);
    JsonValue* root = jsonParse(reply.items, reply.count, &arena);
    bool ok = root && root->kind == kJsonObject && root->flag("ok", false);
    if (!ok) {
        // `why` may point into the arena, so the message is built in its own buffer before the
        // arena and the reply go.
        const char* why = root && root->kind == kJsonObject ? root->str("error", "?") : "?";
        char message[512];
        std::snprintf(message, sizeof message, "Kivo refused the connection: %s", why);
        arena.destroy();
        reply.release();
        return fail(r, error, capacity, message);
    }
    arena.destroy();

    Array<char> init;
    init.init(nullptr);
    textAdd(init, "{\"jsonrpc\":\"2.0\",\"id\":\"kivo-mcp:init\",\"method\":\"initialize\",\"params\":{\"protocolVersion\":");
    jsonQuote(init, r.protocol);
    textAdd(init, ",\"capabilities\":{},\"clientInfo\":{\"name\":");
    jsonQuote(init, r.client);
    textAdd(init, ",\"version\":\"\"}}}");
    const char initialized[] = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}";
    // The reply buffer is used again, as appLine empties it first. The application's answer to
    // initialize must arrive but its content isn't looked at; it has to be taken off the channel,
    // or the first tools/call would receive it as its answer.
    bool done = sendApp(r, init.items, init.count) && appLine(r, &reply) &&
                sendApp(r, initialized, sizeof initialized - 1);
    init.release();
    reply.release();
    if (!done) return fail(r, error, capacity, kClosed);
    logLine(nullptr, "connected to Kivo");
    return true;
}

// The failure goes out as a tool result with isError set, not as a JSON-RPC error, under the
// request's own id.
void answerUndelivered(const JsonValue* id, const char* message, FILE* to) {
    Array<char> out;
    out.init(nullptr);
    textAdd(out, "{\"jsonrpc\":\"2.0\",\"id\":");
    mcpIdText(out, id);
    textAdd(out, ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":");
    jsonQuote(out, message);
    textAdd(out, "}],\"isError\":true}}\n");
    writeOut(out, to);
    out.release();
}

// One tools/call to the application, tried again once over a fresh
// connection when the old one had gone.
void relayCall(Relay& r, const Array<char>& line, const JsonValue* id, FILE* out) {
    char error[256] = {};
    Array<char> answer;
    answer.init(nullptr);
    bool delivered = false;
    for (int attempt = 0; attempt < 2 && !delivered; ++attempt) {
        // A failed connection uses up an attempt as well, so an unreachable application is tried
        // twice, and the error reported is the last attempt's.
        if (!connectApp(r, error, sizeof error)) continue;
        if (sendApp(r, line.items, line.count) && appLine(r, &answer)) {
            delivered = true;
        } else {
            disconnectApp(r);
            std::snprintf(error, sizeof error, "%s", kClosedBetween);
        }
    }
    if (delivered) {
        // appLine took the line feed off, and writeOut adds none.
        textAdd(answer, "\n");
        writeOut(answer, out);
    } else {
        answerUndelivered(id, error, out);
    }
    answer.release();
}

}  // namespace

bool connectApp(Relay& r, char* error, u32 capacity) {
    if (r.channel) return true;
    return handshake(r, error, capacity);
}

bool sendApp(Relay& r, const char* bytes, u64 length) {
    return localWrite(r.channel, bytes, length) && localWrite(r.channel, "\n", 1);
}

// Bytes beyond the line stay in `pending` for the next call. With "a\nbc" pending, the line is
// "a", two bytes are dropped from the front and "bc" remains. After false, a partial line may
// still be there until disconnectApp clears it.
bool appLine(Relay& r, Array<char>* line) {
    line->clear();
    u64 searched = 0;
    for (;;) {
        // Fetched anew on each round, because the reserve below may move the buffer.
        const char* start = r.pending.items;
        const void* feed = r.pending.count > searched ? std::memchr(start + searched, '\n', r.pending.count - searched)
                                                      : nullptr;
        if (feed) {
            u64 length = u64(static_cast<const char*>(feed) - start);
            line->append(start, u32(length));
            textCStr(*line);
            std::memmove(r.pending.items, start + length + 1, r.pending.count - length - 1);
            r.pending.count -= u32(length + 1);
            return true;
        }
        // Bytes already searched are skipped next time, so a long answer arriving in many chunks
        // isn't scanned from its start for each one.
        searched = r.pending.count;
        if (r.pending.count > kMaxAppLine) return false;
        r.pending.reserve(u64(r.pending.count) + kReadChunk);
        i64 got = localRead(r.channel, r.pending.items + r.pending.count, kReadChunk, true);
        if (got <= 0) return false;
        r.pending.count += u32(got);
    }
}

// Clearing `pending` matters as much as closing: leftover bytes of the old connection would
// otherwise be read as the answer to the next hello.
void disconnectApp(Relay& r) {
    localClose(r.channel);
    r.channel = nullptr;
    r.pending.clear();
}

// Only a tools/call with a string, number or null id is relayed; one without an id, or with an id
// of another kind, goes to the local session like any other line.
void relayLine(Relay& r, McpSession& local, const char* text, u64 length, FILE* out) {
    Array<char> line;
    line.init(nullptr);
    line.append(text, u32(length));
    Array<char> answer;
    answer.init(nullptr);
    Arena arena;
    arena.init(nullptr, kLineArenaBlock);
    JsonValue* root = jsonParse(line.items, line.count, &arena);
    bool object = root && root->kind == kJsonObject;
    const char* method = object ? root->str("method", "") : "";
    JsonValue* id = object ? root->get("id") : nullptr;
    // An id the app could not echo is refused here, by the local session.
    bool idFits = id && (id->kind == kJsonString || id->kind == kJsonNumber || id->kind == kJsonNull);
    if (idFits && std::strcmp(method, "tools/call") == 0) {
        relayCall(r, line, id, out);
    } else {
        bool initialize = std::strcmp(method, "initialize") == 0;
        JsonValue* params = object ? root->get("params") : nullptr;
        // Stored before the connection is made below, because the handshake sends both the name
        // and the protocol version.
        if (initialize && params && params->kind == kJsonObject) {
            JsonValue* info = params->get("clientInfo");
            const char* name = info && info->kind == kJsonObject ? info->str("name", nullptr) : nullptr;
            if (name) cut(r.client, sizeof r.client, name);
            const char* asked = params->str("protocolVersion", nullptr);
            cut(r.protocol, sizeof r.protocol, mcpSupportsProtocol(asked) ? asked : "2025-11-25");
        }
        local.handle(line.items, line.count, &answer);
        writeOut(answer, out);
        // The answer has already been written, so the AI app doesn't wait for the handshake. A
        // failure here is only logged; the next tools/call tries to connect again.
        if (initialize) {
            char error[256];
            if (!connectApp(r, error, sizeof error)) logLine(nullptr, error);
        }
    }
    // `method` and `id` come from the parsed tree, so the arena must last until the line is
    // answered.
    arena.destroy();
    answer.release();
    line.release();
}

void initRelay(Relay& r, const char* folder, const char* song) {
    // Leaves the channel null, which is what makes the first connectApp shake hands. It must come
    // before `pending` is set up, or it would wipe that too.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    cut(r.folder, sizeof r.folder, folder);
    cut(r.song, sizeof r.song, song);
    cut(r.client, sizeof r.client, "an AI app");
    cut(r.protocol, sizeof r.protocol, "2025-11-25");
    r.pending.init(nullptr);
}

void releaseRelay(Relay& r) {
    disconnectApp(r);
    r.pending.release();
}

namespace {

struct Live {
    Relay relay;
    McpSession local;
};

void liveLine(void* user, const char* line, u64 length) {
    Live& live = *static_cast<Live*>(user);
    relayLine(live.relay, live.local, line, length, stdout);
}

}  // namespace

int liveMode(const char* folder, const char* song) {
    Live live;
    initRelay(live.relay, folder, song);
    McpCalls calls{};
    calls.log = logLine;
    live.local.init(defaultAllocator(), calls, kMcpApp);
    serveLines(stdin, liveLine, &live);
    releaseRelay(live.relay);
    live.local.destroy();
    return 0;
}

}  // namespace kivomcp
