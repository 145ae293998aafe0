// tools/list: the assistant's catalogue, the MCP-only tools and, in app mode,
// the application tools, in that order. The same offers* tests decide what the
// call layer may run, so a tool that is not listed cannot be called.
#include <cstring>

#include "core/agent/mcp/AgentTools.h"
#include "core/agent/mcp/McpSession.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

// Schema texts are string literals so the constant tables below can hold them. They must be valid
// JSON without a line feed: unless addSpliced rewrites it, a schema goes into the answer byte for
// byte, and an answer is a single line. Both macros are undefined again after the tables.
#define VX_EMPTY_SCHEMA "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[],\"properties\":{}}"
// This one already declares "song" and requires it, so it belongs to tools whose entries are
// written without the splice.
#define VX_SONG_SCHEMA \
    "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"song\"],\"properties\":{\"song\":{\"type\":\"string\"}}}"

// Table order is listing order. The last two values of a row are fileModeOnly and writes; only the
// first is tested in this file. The row count must match kOwnToolCount: a missing row would be
// zero-filled, and offersOwn would hand its null name to strcmp. The name "save" is also matched
// by its text in offersOwn, so renaming it here means changing that test too.
const OwnTool kOwnTools[kOwnToolCount] = {
    {"list_proposals",
     "What your changes became. mode: \"apply\" (your changes go into the song as you make them, each kept in Kivo's history, where the person hears, compares and reverts it) or \"ask_first\" (they wait as proposals the person accepts). history: each change in the song's history, its id, title, state (in_song, reverted, undone: taken out by the person's Undo), bars, and the person's reverts with their reason when they gave one (too_busy, wrong_feel, wrong_bars, not_asked, comparing) and words: take them into account. proposals: each proposal's id, state (live, accepted, rejected, stale, not_taken), title, notes and other changes, bars; a version to choose from has its set, letter (alternative) and label, and shown on the one the person sees. checkpoints: the song's saved moments (go_back). A list longer than 100 gives its newest 100, and older_proposals, older_checkpoints or older_history counts the rest.",
     VX_EMPTY_SCHEMA, false, false},
    {"revert_change",
     "Revert one of your changes (list_proposals' history ids) when the person asks you to: its changes alone taken back where nothing later touched them, else (mode \"before\") the whole song as it was before it. A new entry of the history, one undo step; the change stays in the history, and the person can restore it in Kivo.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"change\"],\"properties\":{\"change\":{\"type\":\"integer\"},\"mode\":{\"type\":\"string\",\"enum\":[\"only\",\"before\"]},\"proposal\":{\"type\":\"integer\",\"description\":\"one proposal of the change (list_proposals gives each one's change): its own changes alone\"}}}",
     false, true},
    {"accept_proposal",
     "Accept a live proposal into the song, as one undo step, with checkpoints before and after: whole, or only bars first_bar to last_bar. Only when the person has said to. A version accepted leaves its set's others not taken.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"proposal\"],\"properties\":{\"proposal\":{\"type\":\"integer\"},\"first_bar\":{\"anyOf\":[{\"type\":\"integer\"},{\"type\":\"null\"}]},\"last_bar\":{\"anyOf\":[{\"type\":\"integer\"},{\"type\":\"null\"}]}}}",
     true, true},
    {"reject_proposal", "Reject a live proposal: the song stays as it is. A proposal that went into the song is taken back: its own changes alone, the rest of its change staying.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"proposal\"],\"properties\":{\"proposal\":{\"type\":\"integer\"}}}",
     true, false},
    {"go_back",
     "Go back to a checkpoint (list_proposals lists them): the song written as it was then, as one undo step, itself checkpointed.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"checkpoint\"],\"properties\":{\"checkpoint\":{\"type\":\"integer\"}}}",
     true, true},
    {"save", "Write the song to its file, with this conversation's record (a thread) inside it.", VX_EMPTY_SCHEMA, true,
     false},
    {"add_reference",
     "Keep a file of the person's with the song as a reference, for read_reference to read and from_reference to start from: a MIDI, MusicXML or Guitar Pro file, or a recording (a song played; a hummed or sung voice memo: WAV, AIFF, CAF, FLAC, Ogg or MP3). path: its full path on this computer. Only files the person can see in their Desktop, Documents, Downloads or Music folder, the song's own folder, Kivo's library, or a folder they named (kivo-mcp --references); never a web address: Kivo doesn't fetch references. as: \"voice\" (hummed or sung), \"played\", default told by ear; meter (\"3/4\") and tempo when the person says them (a recording doesn't). It never plays and isn't in the song's exports.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"path\"],\"properties\":{\"path\":{\"type\":\"string\"},\"as\":{\"type\":\"string\",\"enum\":[\"auto\",\"voice\",\"played\"]},\"meter\":{\"type\":\"string\"},\"tempo\":{\"type\":\"number\"}}}",
     false, true},
};

// These rows carry no flags, because offersApp decides by session mode and call layer alone. Their
// schemas are listed exactly as written, so a tool that takes a song has to declare "song" itself.
const AppTool kAppTools[kAppToolCount] = {
    {"list_open_songs",
     "The songs open in Kivo now: each one's title, id, key, tempo, whether it's the one in front and whether it's read-only here. A song tool that names no song acts on the only one open, else the one in front.",
     VX_EMPTY_SCHEMA},
    {"list_library",
     "The songs in the person's library: on this device, and in Kivo Cloud when they're signed in. Each one's title, id (for open_song), where it is (device or cloud), key, tempo, when it last changed, and whether it's open. Newest first; query narrows it to titles (or keys) containing those words.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"query\"],\"properties\":{\"query\":{\"anyOf\":[{\"type\":\"string\"},{\"type\":\"null\"}]}}}"},
    {"open_song",
     "Open a song from the library in Kivo (by its title, its file's path, or an id from list_library or list_open_songs): its window opens in front, its Assistant pane showing this conversation. One already open comes forward.",
     VX_SONG_SCHEMA},
    {"new_song",
     "Make a new song in the person's library and open its window: from a template (guitar, band, bass, drums, piano, chord_chart, empty), or compose for an empty song to write with compose_song or song_recipe. name: its title (default Untitled).",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"template\",\"name\"],\"properties\":{\"template\":{\"anyOf\":[{\"type\":\"string\",\"enum\":[\"guitar\",\"band\",\"bass\",\"drums\",\"piano\",\"chord_chart\",\"empty\",\"compose\"]},{\"type\":\"null\"}]},\"name\":{\"anyOf\":[{\"type\":\"string\"},{\"type\":\"null\"}]}}}"},
    {"focus_song", "Bring an open song's window to the front (by its title or id, as list_open_songs gives them).",
     VX_SONG_SCHEMA},
};

#undef VX_EMPTY_SCHEMA
#undef VX_SONG_SCHEMA

namespace {

constexpr u64 kSpliceArenaBlockBytes = 8 * 1024;

// Spliced first into every song tool's properties in app mode; never required.
const char kSongProperty[] =
    "\"song\":{\"anyOf\":[{\"type\":\"string\"},{\"type\":\"null\"}],\"description\":\"The song to act on: its title "
    "or id "
    "(list_open_songs). Left out: the only song open, else the one in front.\"}";

// Catalogue tools no AI app is offered: the person's own pane asks and
// summarises.
const char* const kNeverOffered[] = {"ask_person", "thread_summary"};
// Catalogue tools offered only when the application is there to run them.
const char* const kAppOnly[] = {"offer"};

// Exact, case-sensitive match; `name` must not be null. Callers get `count` by dividing the
// array's size by its element's size, so a name added to a list is picked up without another edit.
bool named(const char* const* names, u32 count, const char* name) {
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(names[i], name) == 0) return true;
    return false;
}

// False when no layer is installed or it has no `runs` callback. The MCP-only and application
// tools then vanish from the list, while the catalogue's tools, which don't pass through here,
// stay.
bool layerRuns(const char* name) {
    const McpCallLayer* layer = mcpCallLayer();
    return layer && layer->runs && layer->runs(name);
}

// The schema with the song property first among its properties.
void addSpliced(Allocator* alloc, const char* schema, Array<char>& out) {
    // The parse tree lives in this arena, so all output taken from it must be written before
    // destroy, and every return path has to call destroy itself.
    Arena arena;
    arena.init(alloc, kSpliceArenaBlockBytes);
    const JsonValue* root = jsonParse(schema, std::strlen(schema), &arena);
    // A schema that doesn't parse, or whose root isn't an object, goes out unchanged and so
    // without the song property.
    if (!root || root->kind != kJsonObject) {
        textAdd(out, schema);
        arena.destroy();
        return;
    }
    // An object without members, "{}", is handled apart because the code after the loop writes a
    // comma before "properties", which here would give "{,". The result is
    // {"properties":{"song":...}}.
    if (!root->child) {
        textAdd(out, "{\"properties\":{");
        textAdd(out, kSongProperty);
        textAdd(out, "}}");
        arena.destroy();
        return;
    }
    bool sawProperties = false;
    textAdd(out, "{");
    // Members keep their order and, apart from "properties", their values. "required" is copied as
    // it stands, which is what leaves "song" optional: revert_change still requires only "change".
    for (const JsonValue* member = root->child; member; member = member->next) {
        if (member != root->child) textAdd(out, ",");
        jsonQuote(out, member->key);
        textAdd(out, ":");
        bool isProperties = std::strcmp(member->key, "properties") == 0;
        sawProperties = sawProperties || isProperties;
        // A "properties" member that isn't an object is copied as it is, yet it already counts as
        // seen, so the key isn't written a second time after the loop.
        if (!isProperties || member->kind != kJsonObject) {
            jsonValueText(out, member);
            continue;
        }
        textAdd(out, "{");
        textAdd(out, kSongProperty);
        // The song property is already in place, so each original property brings its own leading
        // comma. An empty "properties":{} becomes {"song":...} with no stray comma.
        for (const JsonValue* property = member->child; property; property = property->next) {
            textAdd(out, ",");
            jsonQuote(out, property->key);
            textAdd(out, ":");
            jsonValueText(out, property);
        }
        textAdd(out, "}");
    }
    // The leading comma is right because the empty object returned earlier: at least one member
    // has been written by now.
    if (!sawProperties) {
        textAdd(out, ",\"properties\":{");
        textAdd(out, kSongProperty);
        textAdd(out, "}");
    }
    textAdd(out, "}");
    arena.destroy();
}

// Name and description are plain text and get quoted, since descriptions contain quotation marks
// of their own. The schema is JSON already; quoting it would turn the object into a string. The
// session is needed only for the allocator behind the splice.
void addEntry(const McpSession& s, const char* name, const char* description, const char* schema, bool splice,
              Array<char>& out) {
    textAdd(out, "{\"name\":");
    jsonQuote(out, name);
    textAdd(out, ",\"description\":");
    jsonQuote(out, description);
    textAdd(out, ",\"inputSchema\":");
    if (splice) {
        addSpliced(s.allocator, schema, out);
    } else {
        textAdd(out, schema);
    }
    textAdd(out, "}");
}

}  // namespace

// Looks at the name alone; whether the session's mode allows the tool is decided in offersAgent.
bool mcpAppOnlyTool(const char* name) { return named(kAppOnly, sizeof kAppOnly / sizeof *kAppOnly, name); }

// The order matters: a never-offered name is refused before anything else, and an app-only name is
// settled by the mode without asking agentToolRuns. So "offer" is true in kMcpApp and false in
// kMcpFile, whatever agentToolRuns would say.
bool offersAgent(const McpSession& session, const char* name) {
    if (named(kNeverOffered, sizeof kNeverOffered / sizeof *kNeverOffered, name)) return false;
    if (named(kAppOnly, sizeof kAppOnly / sizeof *kAppOnly, name)) return session.mode == kMcpApp;
    return agentToolRuns(name);
}

// "save" has to pass three tests: file mode, a save callback from the embedding program, and a
// layer that runs it. go_back needs the first and last, list_proposals only the last.
bool offersOwn(const McpSession& session, const OwnTool& tool) {
    if (tool.fileModeOnly && !session.inFileMode) return false;
    if (std::strcmp(tool.name, "save") == 0 && !session.calls.save) return false;
    return layerRuns(tool.name);
}

bool offersApp(const McpSession& session, const AppTool& tool) {
    return session.mode == kMcpApp && layerRuns(tool.name);
}

// Appends to `out` without emptying it, so text already there stays in front.
void listTools(const McpSession& session, Array<char>* out) {
    bool app = session.mode == kMcpApp;
    bool first = true;
    // Called only once a tool has passed its offers test, so a skipped tool leaves no comma
    // behind. `first` is shared by all three loops: if no catalogue tool is offered, the first
    // MCP-only tool still starts without a comma.
    auto separate = [&] {
        if (!first) textAdd(*out, ",");
        first = false;
    };
    textAdd(*out, "{\"tools\":[");
    u32 count = agentToolCount();
    for (u32 i = 0; i < count; ++i) {
        const char* name = agentToolName(i);
        if (!offersAgent(session, name)) continue;
        separate();
        // In app mode the entry is built here because the song property must go into its schema;
        // otherwise agentToolMcp writes the entry.
        if (app) {
            addEntry(session, name, agentToolDescription(i), agentToolSchema(i), true, *out);
        } else {
            agentToolMcp(i, *out);
        }
    }
    for (const OwnTool& tool : kOwnTools) {
        if (!offersOwn(session, tool)) continue;
        separate();
        // `app` is the splice flag: with several songs possibly open, these tools take an optional
        // "song" as well, while in file mode their schemas go out as written.
        addEntry(session, tool.name, tool.description, tool.schema, app, *out);
    }
    for (const AppTool& tool : kAppTools) {
        if (!offersApp(session, tool)) continue;
        separate();
        // Never spliced: open_song and focus_song declare "song" already, and a splice would put
        // the key in twice.
        addEntry(session, tool.name, tool.description, tool.schema, false, *out);
    }
    textAdd(*out, "]}");
}

}  // namespace vx
