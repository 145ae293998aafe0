#include "core/agent/mcp/McpHost.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/app/Preferences.h"
#include "core/base/Arena.h"
#include "core/base/Files.h"
#include "core/base/LocalChannel.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/l10n/L10n.h"

namespace vx {

namespace {

constexpr u32 kPathBytes = 1100;
constexpr u32 kTokenChars = 64;
constexpr u64 kReadChunk = 16 * 1024;
constexpr u64 kHelloArenaBlock = 2 * 1024;
constexpr i64 kRetrySeconds = 5;

struct Connection {
    LocalChannel* channel;
    Array<char> input;  // received, not yet used
    Array<char> output;  // answers not yet taken by the peer, from `sent` on
    u64 sent;
    i64 stalledSince;    // when the peer last took nothing while answers waited; 0 none
    bool broken;         // a write failed or the answers outgrew their bound
    bool handshaken;
    McpSession session;
};

struct HostState {
    bool configured;
    bool listening;
    McpHostConfig config;
    LocalListener* listener;
    Connection* connections[kMcpHostConnections];
    u32 count;
    char token[kTokenChars + 1];
    char failure[256];
    i64 failedAt;
    i64 clock;
    char status[256];
};
HostState gHost;

L10nSlot gNoRandom = l10nSlot("Couldn’t start: no secure random source");
L10nSlot gNotWritable = l10nSlot("Couldn’t start: Kivo’s folder can’t be written");
L10nSlot gTaken = l10nSlot("Couldn’t start: another copy of Kivo is already connected to AI apps");
L10nSlot gTooDeep = l10nSlot("Couldn’t start: Kivo’s folder is too deep for its connection");
L10nSlot gInTheWay = l10nSlot("Couldn’t start: a file is in the way in Kivo’s folder");
L10nSlot gNoConnection = l10nSlot("Couldn’t start: its connection couldn’t be opened");
L10nSlot gOff = l10nSlot("Off");
L10nSlot gConnectedTo = l10nSlot("Connected to {apps}");
L10nSlot gWaiting = l10nSlot("Waiting for an AI app");

i64 now() { return gHost.clock ? gHost.clock : i64(std::time(nullptr)); }

void log(const char* line) {
    if (gHost.config.calls.log) gHost.config.calls.log(gHost.config.calls.user, line);
}

// The token must not outlive its listener in memory either.
void wipeToken() {
    volatile char* p = gHost.token;
    for (u32 i = 0; i < sizeof gHost.token; ++i) p[i] = 0;
}

// Sends what the peer takes now; the rest waits for the next poll. A peer
// that has gone, or lets its answers pile up past their bound, is broken.
void flush(Connection& c) {
    u64 waiting = c.output.count - c.sent;
    if (!waiting || c.broken) return;
    i64 n = localWriteSome(c.channel, c.output.items + c.sent, waiting);
    if (n < 0) {
        c.broken = true;
        return;
    }
    c.sent += u64(n);
    if (c.sent == c.output.count) {
        // A buffer grown for a backlog is given back once the backlog is gone.
        if (c.output.capacity > kMcpHostOutputPause) {
            c.output.release();
        } else {
            c.output.clear();
        }
        c.sent = 0;
        c.stalledSince = 0;
        return;
    }
    if (n > 0 || !c.stalledSince) c.stalledSince = now();
    // What was taken is dropped once it is most of the buffer, so the
    // buffer's moves stay linear in what passes through it.
    if (c.sent > c.output.count / 2) {
        std::memmove(c.output.items, c.output.items + c.sent, c.output.count - c.sent);
        c.output.count -= u32(c.sent);
        c.sent = 0;
    }
}

void send(Connection& c, const char* bytes, u64 length) {
    if (!length || c.broken) return;
    if (c.output.count - c.sent + length > kMcpHostOutputBytes) {
        c.broken = true;
        log("dropped an AI app that doesn't read its answers");
        return;
    }
    c.output.reserve(u64(c.output.count) + length);
    std::memcpy(c.output.items + c.output.count, bytes, length);
    c.output.count += u32(length);
    flush(c);
}
void sendText(Connection& c, const char* text) { send(c, text, std::strlen(text)); }

void refuse(LocalChannel* channel, const char* message) {
    Array<char> line;
    line.init(nullptr);
    textAdd(line, "{\"kivo-mcp\":1,\"ok\":false,\"error\":");
    jsonQuote(line, message);
    textAdd(line, "}\n");
    localWrite(channel, line.items, line.count);
    line.release();
}

void dropConnection(u32 i) {
    Connection* c = gHost.connections[i];
    localClose(c->channel);
    c->input.release();
    c->output.release();
    c->session.destroy();
    Allocator* alloc = defaultAllocator();
    alloc->free(alloc->ctx, c, sizeof *c);
    gHost.connections[i] = gHost.connections[gHost.count - 1];
    --gHost.count;
    log("disconnected");
}

void stopListening() {
    // The token goes first: while it is there, the listener answers.
    if (gHost.listening) {
        char path[kPathBytes];
        mcpTokenPath(gHost.config.folder, path, sizeof path);
        unlink(path);
    }
    while (gHost.count) dropConnection(gHost.count - 1);
    localListenerClose(gHost.listener);
    gHost.listener = nullptr;
    gHost.listening = false;
    wipeToken();
    gHost.failedAt = 0;
}

const char* listenFailure(i32 code) {
    switch (code) {
        case kLocalListenTaken: return gTaken.get();
        case kLocalListenPathTooLong: return gTooDeep.get();
        case kLocalListenInTheWay: return gInTheWay.get();
        default: return gNoConnection.get();
    }
}

void failStart(const char* text) {
    copyCut(gHost.failure, sizeof gHost.failure, text);
    gHost.failedAt = now();
}

void startListening() {
    if (gHost.failedAt && now() - gHost.failedAt < kRetrySeconds) return;
    gHost.failure[0] = '\0';
    u8 random[kTokenChars / 2];
    if (!secureRandom(random, sizeof random)) {
        failStart(gNoRandom.get());
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    for (u32 i = 0; i < sizeof random; ++i) {
        gHost.token[2 * i] = kHex[random[i] >> 4];
        gHost.token[2 * i + 1] = kHex[random[i] & 15];
    }
    gHost.token[kTokenChars] = '\0';
    std::memset(random, 0, sizeof random);
    // The token file is what tells a relay the application listens, so it
    // appears whole, under its own name, only once the socket answers: written
    // first beside it (which also makes the folder the socket needs), renamed
    // into place after the listen. A relay never reads half a token, nor finds
    // a token and no listener.
    char path[kPathBytes];
    mcpTokenPath(gHost.config.folder, path, sizeof path);
    char unpublished[kPathBytes + 16];
    std::snprintf(unpublished, sizeof unpublished, "%s.%ld", path, long(getpid()));
    if (!writePrivateFile(unpublished, gHost.token, kTokenChars)) {
        unlink(unpublished);
        wipeToken();
        failStart(gNotWritable.get());
        return;
    }
    char address[kPathBytes];
    mcpAddress(gHost.config.folder, address, sizeof address);
    char message[200];
    gHost.listener = localListen(address, message, sizeof message);
    if (!gHost.listener) {
        unlink(unpublished);
        wipeToken();
        char line[256];
        std::snprintf(line, sizeof line, "couldn't listen: %s", message);
        log(line);
        failStart(listenFailure(localListenError()));
        return;
    }
    if (!renameFile(unpublished, path)) {
        unlink(unpublished);
        localListenerClose(gHost.listener);
        gHost.listener = nullptr;
        wipeToken();
        failStart(gNotWritable.get());
        return;
    }
    gHost.listening = true;
    log("listening");
    gHost.failedAt = 0;
    gHost.failure[0] = '\0';
}

void acceptAll() {
    while (LocalChannel* channel = localAccept(gHost.listener)) {
        if (gHost.count == kMcpHostConnections) {
            refuse(channel, "too many AI apps connected");
            localClose(channel);
            continue;
        }
        Allocator* alloc = defaultAllocator();
        auto* c = static_cast<Connection*>(alloc->alloc(alloc->ctx, sizeof(Connection), alignof(Connection)));
        std::memset(static_cast<void*>(c), 0, sizeof *c);
        c->channel = channel;
        c->input.init(alloc);
        c->output.init(alloc);
        c->session.init(alloc, gHost.config.calls, kMcpApp);
        c->session.clock = gHost.clock;
        gHost.connections[gHost.count++] = c;
    }
}

// False when the connection is to be dropped.
bool readInput(Connection& c) {
    for (;;) {
        if (c.input.capacity - c.input.count < kReadChunk) c.input.reserve(u64(c.input.count) + kReadChunk);
        i64 got = localRead(c.channel, c.input.items + c.input.count, kReadChunk, false);
        if (got < 0) return false;
        c.input.count += u32(got);
        if (c.input.count > kMcpHostInputBytes) return false;
        if (u64(got) < kReadChunk) return true;
    }
}

// Both tokens are 64 characters; every character is compared, so the time
// taken says nothing about how much of a guess was right.
bool tokenMatches(const char* given, u64 length) {
    if (length != kTokenChars || std::strlen(gHost.token) != kTokenChars) return false;
    u8 differ = 0;
    for (u32 i = 0; i < kTokenChars; ++i) differ |= u8(given[i] ^ gHost.token[i]);
    return differ == 0;
}

// False when the connection is refused (and to be dropped).
bool hello(Connection& c, const char* line, u64 length) {
    Arena arena;
    arena.init(nullptr, kHelloArenaBlock);
    JsonValue* root = jsonParse(line, length, &arena);
    const char* message = nullptr;
    JsonValue* version = root && root->kind == kJsonObject ? root->get("kivo-mcp") : nullptr;
    if (!version || version->kind != kJsonNumber || version->number != 1) {
        message = "not a kivo-mcp connection";
    } else {
        JsonValue* token = root->get("token");
        bool good = token && token->kind == kJsonString && tokenMatches(token->string, std::strlen(token->string));
        if (!good) message = "the token doesn't match: Kivo was restarted, or this isn't its helper";
    }
    if (message) {
        refuse(c.channel, message);
        log("refused a connection");
        arena.destroy();
        return false;
    }
    copyCut(c.session.client, sizeof c.session.client, root->str("client", "an AI app"));
    copyCut(c.session.defaultSong, sizeof c.session.defaultSong, root->str("song", ""));
    arena.destroy();
    c.handshaken = true;
    sendText(c, "{\"kivo-mcp\":1,\"ok\":true}\n");
    log("connected");
    return true;
}

// Handles the connection's complete lines until a request waits for the
// application; false when it is to be dropped. Counts the MCP lines.
bool serve(Connection& c, u32* handled) {
    if (c.session.request.pending || c.output.count - c.sent > kMcpHostOutputPause) return true;
    u64 used = 0;
    bool keep = true;
    Array<char> answer;
    answer.init(c.session.allocator);
    while (keep && !c.session.request.pending) {
        const char* start = c.input.items + used;
        const void* feed = std::memchr(start, '\n', c.input.count - used);
        if (!feed) break;
        u64 length = u64(static_cast<const char*>(feed) - start);
        used += length + 1;
        if (length && start[length - 1] == '\r') --length;
        if (!length) continue;
        if (!c.handshaken) {
            keep = hello(c, start, length);
            continue;
        }
        c.session.handle(start, length, &answer);
        ++*handled;
        send(c, answer.items, answer.count);
        keep = !c.broken;
        // A peer behind on its answers gets no more until it takes them.
        if (c.output.count - c.sent > kMcpHostOutputPause) break;
    }
    answer.release();
    if (used) {
        std::memmove(c.input.items, c.input.items + used, c.input.count - used);
        c.input.count -= u32(used);
    }
    return keep;
}

Connection* waitingFor(u64 requestId) {
    for (u32 i = 0; i < gHost.count; ++i) {
        McpAppRequest& q = gHost.connections[i]->session.request;
        if (q.pending && q.id == requestId) return gHost.connections[i];
    }
    return nullptr;
}

void sendAnswer(Connection& c, const Array<char>& answer) { send(c, answer.items, answer.count); }

// False when the connection is to be dropped: its peer went, or took none of
// its waiting answers for too long.
bool stillTaking(Connection& c, i64 at) {
    flush(c);
    if (c.broken) return false;
    if (c.stalledSince && at - c.stalledSince > kMcpHostStallSeconds) {
        log("dropped an AI app that doesn't read its answers");
        return false;
    }
    return true;
}

}  // namespace

void mcpAddress(const char* folder, char* out, u32 capacity) {
    std::snprintf(out, capacity, "%s/mcp.sock", folder ? folder : "");
}

void mcpTokenPath(const char* folder, char* out, u32 capacity) {
    std::snprintf(out, capacity, "%s/mcp-token", folder ? folder : "");
}

void mcpHostConfigure(const McpHostConfig& config) {
    if (!gHost.configured || std::strcmp(config.folder, gHost.config.folder) != 0) stopListening();
    gHost.config = config;
    gHost.config.folder[sizeof gHost.config.folder - 1] = '\0';
    gHost.configured = true;
}

u32 mcpHostPoll() {
    if (!gHost.configured || !preferences().mcpHostOn) {
        if (gHost.listening || gHost.listener) stopListening();
        gHost.failure[0] = '\0';
        return 0;
    }
    if (!gHost.listening) {
        startListening();
        if (!gHost.listening) return 0;
    }
    acceptAll();
    i64 at = now();
    u32 handled = 0;
    Array<char> answer;
    answer.init(nullptr);
    for (u32 i = 0; i < gHost.count;) {
        Connection& c = *gHost.connections[i];
        bool keep = stillTaking(c, at) && readInput(c);
        if (keep && c.session.request.pending && at - c.session.request.askedAt > kMcpGiveUpSeconds) {
            c.session.giveUp(&answer);
            sendAnswer(c, answer);
        }
        if (keep) keep = serve(c, &handled) && !c.broken;
        if (keep) {
            ++i;
        } else {
            dropConnection(i);
        }
    }
    answer.release();
    return handled;
}

void mcpHostShutdown() {
    stopListening();
    gHost.configured = false;
}

McpAppRequest* mcpHostNextRequest() {
    for (u32 i = 0; i < gHost.count; ++i) {
        McpAppRequest& q = gHost.connections[i]->session.request;
        if (q.pending && !q.handedOut) {
            q.handedOut = true;
            return &q;
        }
    }
    return nullptr;
}

void mcpHostAnswerLibrary(u64 requestId, const McpLibrarySong* songs, u32 count) {
    Connection* c = waitingFor(requestId);
    if (!c) return;
    Array<char> answer;
    answer.init(nullptr);
    c->session.answerLibrary(songs, count, &answer);
    sendAnswer(*c, answer);
    answer.release();
}

void mcpHostAnswerSong(u64 requestId, VXDocument* document, const char* why) {
    Connection* c = waitingFor(requestId);
    if (!c) return;
    Array<char> answer;
    answer.init(nullptr);
    c->session.answerSong(document, why, &answer);
    sendAnswer(*c, answer);
    answer.release();
}

const char* mcpHostStatus() {
    if (gHost.failure[0]) return gHost.failure;
    if (!gHost.configured || !preferences().mcpHostOn) return gOff.get();
    char apps[160] = {};
    u32 length = 0;
    for (u32 i = 0; i < gHost.count; ++i) {
        const Connection& c = *gHost.connections[i];
        if (!c.handshaken) continue;
        const char* name = mcpClientName(c.session.client);
        bool seen = false;
        for (u32 j = 0; j < i && !seen; ++j)
            seen = gHost.connections[j]->handshaken &&
                   std::strcmp(mcpClientName(gHost.connections[j]->session.client), name) == 0;
        if (seen) continue;
        int n = std::snprintf(apps + length, sizeof apps - length, "%s%s", length ? ", " : "", name);
        if (n < 0) break;
        length += u32(n);
        if (length >= sizeof apps - 1) {
            length = sizeof apps - 1;
            break;
        }
    }
    if (!length) return gWaiting.get();
    // A name cut by the buffer is cut back to a whole character.
    apps[utf8Cut(apps, length, length)] = '\0';
    L10nArg arg = l10nArgText("apps", apps);
    l10nFormatTo(gHost.status, sizeof gHost.status, gConnectedTo.get(), &arg, 1);
    return gHost.status;
}

void mcpHostSetClock(i64 seconds) {
    gHost.clock = seconds;
    for (u32 i = 0; i < gHost.count; ++i) gHost.connections[i]->session.clock = seconds;
}

}  // namespace vx
