// The JSON-RPC layer of the MCP session: parsing, the error answers,
// initialize, ping and the dispatch to the tool list and the call layer.
#include "core/agent/mcp/McpSession.h"

#include <atomic>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/mcp/McpTools.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

const char* const kProtocols[kProtocolCount] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

namespace {

constexpr u64 kLineArenaBlockBytes = 16 * 1024;
constexpr u64 kLogLineBytes = 127;

const char kInstructionsRead[] =
    "Kivo's tools read and write music (tablature, notation, drums, chords) in Kivo, a tab editor and sequencer. "
    "Read before you write: read_song first, then read_bars (ids: true to name notes) or read_chords. ";
const char kInstructionsCheck[] =
    "Check a change by reading it back before you describe it. A refused call says what to fix: change that, never "
    "send the same call again. Look commands up with find_commands before naming one. ";
const char kInstructionsEnd[] = "Works best with capable models. ";

// Indexed by McpMode: how changes and versions go, and then what else the mode
// has. With no app no person sees anything, so nothing waits for one.
const char* const kInstructionsChanges[] = {
    "Each edit goes into the song when its call ends, as one step of the song's history, and its answer says in one "
    "line what went in. ",
    "Your changes (edit and the song-building tools) go into the song as you make them, each kept in Kivo's history, "
    "where the person hears, compares and reverts it; when they've asked Kivo to ask first, they wait as proposals "
    "they accept there (list_proposals says which, and what the person reverted and why: take it into account). ",
};
const char* const kInstructionsVersions[] = {
    "For versions to choose from (two fills, busier or sparser), edit with alternative, a call per version, each "
    "complete. A set of versions, and an edit with mode \"propose\", waits: it stays live until accept_proposal, "
    "reject_proposal or go_back; the reads and show_alternative see the version shown, and save writes the song "
    "without what waits and says what waits. The song-building tools (set_form, set_chords, add_part, write_part, "
    "vary, set_smart) take alternative and mode the same way. Without alternative or propose an edit "
    "goes into the song at once, each call its own change that revert_change takes back. ",
    "When the person asks for versions to choose from (two fills, busier or sparser), edit with alternative, a call "
    "per version, each complete: they switch and pick in Kivo. ",
};
const char* const kInstructionsByMode[] = {
    "Here there's no app: list_proposals shows your changes, each proposal with the change it went into, and "
    "anything waiting; reject_proposal takes back one proposal's own changes (the rest of its change stays), "
    "revert_change a whole change (or, naming a proposal, that proposal's part), go_back returns to a checkpoint, "
    "and save writes the file.",
    "This is the person's running Kivo: a song tool acts on the song it names (song: a title or id), else the only "
    "song open, else the one in front. list_open_songs and list_library show the others, open_song and new_song "
    "open them in Kivo, focus_song brings one forward. The person hears, compares and reverts your changes there.",
};

struct ClientNameRow {
    const char* name;
    const char* shown;
};
const ClientNameRow kClientNames[] = {
    {"claude-code", "Claude Code"},
    {"claude-ai", "Claude Desktop"},
};

std::atomic<const McpCallLayer*> gCallLayer{nullptr};

// Copies `text` into `out` (`capacity` bytes with the NUL) cut at a character
// boundary, every control byte made a space and every byte outside a UTF-8
// sequence made U+FFFD: a client name goes into log lines and status texts,
// which must stay one line of valid UTF-8.
void copyCleanName(Allocator* alloc, const char* text, char* out, u32 capacity) {
    Array<char> clean;
    clean.init(alloc);
    textAddUtf8(clean, text);
    for (char& c : clean)
        if (u8(c) < 0x20 || c == 0x7F) c = ' ';
    u64 keep = utf8Cut(clean.items, clean.count, capacity - 1);
    if (keep) std::memcpy(out, clean.items, keep);
    out[keep] = '\0';
    clean.release();
}

void addId(Array<char>& out, const JsonValue* id) { mcpIdText(out, id); }

void beginResult(Array<char>& out, const JsonValue* id) {
    textAdd(out, "{\"jsonrpc\":\"2.0\",\"id\":");
    addId(out, id);
    textAdd(out, ",\"result\":");
}

void logLine(const McpSession& s, Array<char>& line) {
    if (!s.calls.log) return;
    u64 keep = utf8Cut(line.items, line.count, kLogLineBytes);
    line.count = u32(keep);
    s.calls.log(s.calls.user, textCStr(line));
}

void initialize(McpSession& s, const JsonValue* id, JsonValue* params, Array<char>& out) {
    const char* asked = params->str("protocolVersion", nullptr);
    const char* chosen = mcpSupportsProtocol(asked) ? asked : mcpLatestProtocol();
    std::strncpy(s.protocol, chosen, sizeof s.protocol - 1);
    s.protocol[sizeof s.protocol - 1] = '\0';
    JsonValue* info = params->get("clientInfo");
    const char* name = info ? info->str("name", "") : "";
    if (name[0]) copyCleanName(s.allocator, name, s.client, sizeof s.client);

    Array<char> line;
    line.init(s.allocator);
    textAddf(line, "initialize from %s (protocol %s)", s.client, s.protocol);
    logLine(s, line);
    line.release();

    char version[24];
    agentCatalogueVersion(version);
    beginResult(out, id);
    textAdd(out, "{\"protocolVersion\":");
    jsonQuote(out, s.protocol);
    textAdd(out, ",\"capabilities\":{\"tools\":{\"listChanged\":false}},\"serverInfo\":{\"name\":\"kivo\",\"title\":\"Kivo\",\"version\":");
    jsonQuote(out, version);
    textAdd(out, "},\"instructions\":");
    Array<char> instructions;
    instructions.init(s.allocator);
    u32 mode = s.mode == kMcpApp ? 1 : 0;
    textAdd(instructions, kInstructionsRead);
    textAdd(instructions, kInstructionsChanges[mode]);
    textAdd(instructions, kInstructionsCheck);
    textAdd(instructions, kInstructionsVersions[mode]);
    textAdd(instructions, kInstructionsEnd);
    textAdd(instructions, kInstructionsByMode[mode]);
    jsonQuote(out, textCStr(instructions));
    instructions.release();
    textAdd(out, "}}\n");
}

void callTool(McpSession& s, const JsonValue* id, JsonValue* params, Array<char>& out) {
    Array<char> text;
    text.init(s.allocator);
    const McpCallLayer* layer = mcpCallLayer();
    McpCallOutcome outcome = kMcpCallFailed;
    if (layer && layer->call) {
        outcome = layer->call(s, id, params, text);
    } else {
        textAdd(text, "tool calls aren't served in this build");
    }
    if (outcome != kMcpCallDeferred) {
        beginResult(out, id);
        textAdd(out, "{\"content\":[{\"type\":\"text\",\"text\":");
        Array<char> clean;
        clean.init(s.allocator);
        textAddUtf8Bytes(clean, text.items, text.count);
        jsonQuote(out, textCStr(clean));
        clean.release();
        textAdd(out, outcome == kMcpCallFailed ? "}],\"isError\":true}}\n" : "}],\"isError\":false}}\n");
    }
    text.release();
}

}  // namespace

// A number id is echoed as the client wrote it: read into a double, an id
// past 2^53 (9007199254740993) or a long fraction would come back as another
// number, and the client would never match the answer to its request. The
// parser has checked the span as a JSON number, so it is valid JSON as it
// stands. A string id decodes to whatever its escapes said (a lone
// surrogate, a bad byte), so its bytes are made valid UTF-8 on the way out:
// an answer the client cannot parse would help nobody.
void mcpIdText(Array<char>& out, const JsonValue* id) {
    if (id && id->kind == kJsonNumber && id->source && id->sourceLength) {
        textAddBytes(out, id->source, id->sourceLength);
        return;
    }
    Array<char> text;
    text.init(out.alloc);
    jsonValueText(text, id);
    textAddUtf8Bytes(out, text.items, text.count);
    text.release();
}

const char* mcpLatestProtocol() { return kProtocols[0]; }

bool mcpSupportsProtocol(const char* version) {
    if (!version) return false;
    for (const char* known : kProtocols)
        if (std::strcmp(known, version) == 0) return true;
    return false;
}

const char* mcpClientName(const char* name) {
    if (!name) return "";
    for (const ClientNameRow& row : kClientNames)
        if (std::strcmp(row.name, name) == 0) return row.shown;
    return name;
}

void replyError(Array<char>* out, const JsonValue* id, int code, const char* message) {
    textAdd(*out, "{\"jsonrpc\":\"2.0\",\"id\":");
    addId(*out, id);
    textAddf(*out, ",\"error\":{\"code\":%d,\"message\":", code);
    jsonQuote(*out, message);
    textAdd(*out, "}}\n");
}

void mcpSetCallLayer(const McpCallLayer* layer) { gCallLayer.store(layer, std::memory_order_release); }

const McpCallLayer* mcpCallLayer() { return gCallLayer.load(std::memory_order_acquire); }

void McpSession::init(Allocator* alloc, const McpCalls& given, McpMode sessionMode) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    allocator = orDefault(alloc);
    calls = given;
    mode = sessionMode;
    inFileMode = sessionMode == kMcpFile;
    std::strcpy(client, "an AI app");
    request.rpcId.init(allocator);
    request.deferredArguments.init(allocator);
}

void McpSession::destroy() {
    for (u32 i = 0; i < threadCount; ++i) {
        flushThread(threads[i]);
        threads[i].thread.destroy();
        threads[i].stored.destroy();
        threads[i].proposalSync.release();
    }
    threadCount = 0;
    request.rpcId.release();
    request.deferredArguments.release();
    request.rpcId.init(allocator);
    request.deferredArguments.init(allocator);
    request.pending = false;
    request.handedOut = false;
    request.fromSongTool = false;
}

void McpSession::handle(const char* line, u64 length, Array<char>* out) {
    out->clear();
    Arena arena;
    arena.init(allocator, kLineArenaBlockBytes);
    JsonValue* root = jsonParse(line, length, &arena);
    if (!root) {
        replyError(out, nullptr, -32700, "not JSON");
    } else if (root->kind != kJsonObject) {
        replyError(out, nullptr, -32600, "a request is a JSON object (no batches)");
    } else {
        JsonValue* id = root->get("id");
        JsonValue* methodValue = root->get("method");
        JsonValue* params = root->get("params");
        JsonValue empty;
        bool paramsGiven = params && params->kind != kJsonNull;
        if (!params || params->kind != kJsonObject) {
            std::memset(static_cast<void*>(&empty), 0, sizeof empty);
            empty.kind = kJsonObject;
            params = &empty;
        }
        // An id is a string, a number or null: any other could not be matched
        // to its answer, so the request is refused without one.
        bool idFits = !id || id->kind == kJsonString || id->kind == kJsonNumber || id->kind == kJsonNull;
        if (!idFits) {
            replyError(out, nullptr, -32600, "a request's id is a string, a number or null");
        } else if (id && !methodValue) {
            // A response to something this side never asks carries a result
            // or an error and is not answered; anything else with an id is a
            // request that names no method, and its sender waits for an answer.
            if (!root->get("result") && !root->get("error"))
                replyError(out, id, -32600, "a request names its method");
        } else if (id && paramsGiven && root->get("params")->kind != kJsonObject) {
            replyError(out, id, -32602, "params is a JSON object");
        } else if (id) {
            // Without an id it is a notification, never answered.
            const char* method = methodValue->kind == kJsonString ? methodValue->string : "";
            if (std::strcmp(method, "initialize") == 0) {
                initialize(*this, id, params, *out);
            } else if (std::strcmp(method, "ping") == 0) {
                beginResult(*out, id);
                textAdd(*out, "{}}\n");
            } else if (std::strcmp(method, "tools/list") == 0) {
                beginResult(*out, id);
                listTools(*this, out);
                textAdd(*out, "}\n");
            } else if (std::strcmp(method, "tools/call") == 0) {
                callTool(*this, id, params, *out);
            } else {
                replyError(out, id, -32601, "method not found");
            }
        }
    }
    arena.destroy();
    textCStr(*out);
}

}  // namespace vx
