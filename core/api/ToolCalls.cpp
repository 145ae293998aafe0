#include "core/api/ToolCalls.h"

#include <cstdio>
#include <cstring>

#include "core/agent/mcp/AgentTools.h"
#include "core/agent/mcp/ComposeRegistrar.h"
#include "core/agent/proposals/Ledger.h"
#include "core/agent/text/MusicWords.h"
#include "core/api/VxDocument.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

namespace {

constexpr u64 kLogLineBytes = 95;
constexpr u64 kSongNameBytes = 1023;
constexpr u32 kTitleBytes = 128;

const char kReadOnly[] =
    "this song is read-only here (a song shared with the person to view, or a song that isn't theirs until they "
    "keep it): read it, explain and suggest, but it can't be changed";

// The templates new_song offers, with the index the song is made from.
struct TemplateRow {
    const char* name;
    u8 index;
};
const TemplateRow kTemplates[] = {
    {"guitar", 0}, {"band", 1},       {"bass", 2},    {"drums", 3},           {"piano", 4},
    {"chord_chart", 6}, {"empty", 5}, {"compose", 5}, {"guitar_and_bass", 7},
};

void sendLog(const McpSession& s, const char* line) {
    if (s.calls.log && line) s.calls.log(s.calls.user, line);
}

// The open songs the songs call gives, at most kMcpOpenSongCapacity, in a
// block of the session's allocator.
struct OpenSongs {
    Allocator* alloc = nullptr;
    McpOpenSong* songs = nullptr;
    u32 count = 0;

    bool fetch(McpSession& s) {
        if (!s.calls.songs) return false;
        alloc = s.allocator;
        songs = static_cast<McpOpenSong*>(
            alloc->alloc(alloc->ctx, sizeof(McpOpenSong) * kMcpOpenSongCapacity, alignof(McpOpenSong)));
        VX_ASSERT(songs != nullptr);
        std::memset(static_cast<void*>(songs), 0, sizeof(McpOpenSong) * kMcpOpenSongCapacity);
        u32 n = s.calls.songs(s.calls.user, songs, kMcpOpenSongCapacity);
        count = n < kMcpOpenSongCapacity ? n : kMcpOpenSongCapacity;
        for (u32 i = 0; i < count; ++i) {
            // The embedding program's texts are used as C strings: make sure
            // each one ends inside its field.
            songs[i].title[sizeof songs[i].title - 1] = '\0';
            songs[i].path[sizeof songs[i].path - 1] = '\0';
        }
        return true;
    }
    ~OpenSongs() {
        if (songs) alloc->free(alloc->ctx, songs, sizeof(McpOpenSong) * kMcpOpenSongCapacity);
    }
};

bool namesSong(const McpOpenSong& song, const char* name) {
    if (!song.document) return false;
    if (sameWords(song.title, name)) return true;
    char id[kUuidTextCapacity];
    vx_document_song_id(song.document, id);
    if (sameWords(id, name)) return true;
    if (!song.path[0]) return false;
    if (std::strcmp(song.path, name) == 0) return true;
    char title[kTitleBytes];
    fileTitle(song.path, title, sizeof title);
    return sameWords(title, name);
}

// The open song a name means; with no name, the only one, else the one in
// front, else the last.
const McpOpenSong* chooseSong(const OpenSongs& open, const char* name) {
    if (name[0]) {
        for (u32 i = 0; i < open.count; ++i)
            if (namesSong(open.songs[i], name)) return &open.songs[i];
        return nullptr;
    }
    if (open.count == 0) return nullptr;
    if (open.count == 1) return &open.songs[0];
    for (u32 i = 0; i < open.count; ++i)
        if (open.songs[i].inFront) return &open.songs[i];
    return &open.songs[open.count - 1];
}

// The call's arguments as compact JSON without "song", and the song name.
void splitArguments(JsonValue* params, Array<char>& arguments, char* song, u32 songCapacity) {
    song[0] = '\0';
    JsonValue* given = params->get("arguments");
    if (!given || given->kind != kJsonObject) {
        textAdd(arguments, "{}");
        return;
    }
    textAdd(arguments, "{");
    bool first = true;
    for (JsonValue* m = given->child; m; m = m->next) {
        if (std::strcmp(m->key, "song") == 0) {
            if (m->kind == kJsonString) copy(song, songCapacity, m->string);
            continue;
        }
        if (!first) textAdd(arguments, ",");
        first = false;
        jsonQuote(arguments, m->key);
        textAdd(arguments, ":");
        // The value as the app wrote it: a number read into a double and
        // written again could come back as another one (9223372036854775808
        // as 9.2233720368547758e+18), and a refusal names what was sent.
        if (m->source && m->sourceLength)
            textAddBytes(arguments, m->source, m->sourceLength);
        else
            jsonValueText(arguments, m);
    }
    textAdd(arguments, "}");
}

bool catalogueHas(const char* name) {
    u32 count = agentToolCount();
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(agentToolName(i), name) == 0) return true;
    return false;
}

const AppTool* appTool(const char* name) {
    for (const AppTool& tool : kAppTools)
        if (std::strcmp(tool.name, name) == 0) return &tool;
    return nullptr;
}

// Keeps the waiting call's id with the request: the answer comes later.
McpCallOutcome deferred(McpSession& s, const JsonValue* id) {
    s.request.rpcId.clear();
    mcpIdText(s.request.rpcId, id);
    textCStr(s.request.rpcId);
    return kMcpCallDeferred;
}

// A song name that names a file on this computer opens it by its path;
// anything else is looked up in the library once the application lists it.
void askToOpen(McpSession& s, const char* name) {
    if (looksLikePath(name) && fileExists(name)) {
        copy(s.request.path, sizeof s.request.path, name);
        fileTitle(name, s.request.title, sizeof s.request.title);
        mcpAsk(s, kMcpAskOpenPath);
    } else {
        mcpAsk(s, kMcpAskLibrary);
    }
}

// --- The application tools ---------------------------------------------------------------------

void listOpenSongs(McpSession& s, Array<char>& text) {
    OpenSongs open;
    open.fetch(s);
    if (open.count == 0) {
        textAdd(text, "{\"songs\":[],\"note\":\"no song is open: list_library and open_song, or new_song\"}");
        return;
    }
    const McpOpenSong* fallback = chooseSong(open, s.defaultSong);
    VXDocument* chosen = fallback ? fallback->document : nullptr;
    textAdd(text, "{\"songs\":[");
    for (u32 i = 0; i < open.count; ++i) {
        const McpOpenSong& song = open.songs[i];
        if (i) textAdd(text, ",");
        textAdd(text, "{\"title\":");
        jsonQuote(text, song.title);
        textAdd(text, ",");
        if (song.document) {
            songFacts(song.document, text);
        } else {
            textAdd(text, "\"id\":null,\"key\":null,\"read_only\":true");
        }
        textAddf(text, ",\"where\":\"%s\",\"in_front\":%s,\"default\":%s}", song.cloud ? "cloud" : "device",
                 song.inFront ? "true" : "false", song.document && song.document == chosen ? "true" : "false");
    }
    textAdd(text, "]}");
}

// One application tool's run: answers whether a request was left; when none
// was, `text` is the answer and `isError` says whether it failed.
struct AppRun {
    McpSession& session;
    const char* tool;
    JsonValue* args;
    Array<char>& text;
    bool isError;
};

bool listOpenSongsTool(AppRun& r) {
    listOpenSongs(r.session, r.text);
    r.isError = false;
    return false;
}

bool listLibraryTool(AppRun& r) {
    copy(r.session.request.query, sizeof r.session.request.query, r.args->str("query", ""));
    mcpAsk(r.session, kMcpAskLibrary);
    return true;
}

bool newSongTool(AppRun& r) {
    const char* name = r.args->str("template", "");
    const TemplateRow* row = name[0] ? nullptr : &kTemplates[0];
    for (const TemplateRow& t : kTemplates)
        if (!row && std::strcmp(t.name, name) == 0) row = &t;
    if (!row) {
        textAdd(r.text, "no template \"");
        textAdd(r.text, name);
        textAdd(r.text, "\": guitar, guitar_and_bass, band, bass, drums, piano, chord_chart, empty or compose");
        return false;
    }
    McpAppRequest& q = r.session.request;
    q.templateIndex = row->index;
    q.compose = std::strcmp(row->name, "compose") == 0;
    copy(q.title, sizeof q.title, r.args->str("name", ""));
    mcpAsk(r.session, kMcpAskNewSong);
    return true;
}

// open_song and focus_song: an open song comes forward; open_song opens
// any other from its file or the library.
bool openOrFocusTool(AppRun& r) {
    const char* name = r.args->str("song", "");
    if (!name[0]) {
        textAdd(r.text, "say which song: its title, or an id from list_library or list_open_songs");
        return false;
    }
    McpAppRequest& q = r.session.request;
    copy(q.song, sizeof q.song, name);
    char title[kTitleBytes];
    Array<char> message;
    message.init(r.session.allocator);
    VXDocument* open = targetSong(r.session, name, title, sizeof title, message);
    bool asked = true;
    if (open) {
        q.document = open;
        copy(q.title, sizeof q.title, title);
        mcpAsk(r.session, kMcpAskBringForward);
    } else if (std::strcmp(r.tool, "focus_song") == 0) {
        r.text.append(message.items, message.count);
        asked = false;
    } else {
        askToOpen(r.session, name);
    }
    message.release();
    return asked;
}

struct AppRunner {
    const char* name;
    bool (*run)(AppRun& r);
};
const AppRunner kAppRunners[] = {
    {"list_open_songs", listOpenSongsTool}, {"list_library", listLibraryTool}, {"open_song", openOrFocusTool},
    {"new_song", newSongTool},              {"focus_song", openOrFocusTool},
};

// Runs an application tool; answers whether a request was left.
bool appCall(McpSession& s, const char* tool, JsonValue* params, Array<char>& text, bool* isError) {
    *isError = true;
    if (!s.calls.songs) {
        textAdd(text, "this needs Kivo itself: it isn't reachable here");
        return false;
    }
    mcpClearRequest(s);
    copy(s.request.tool, sizeof s.request.tool, tool);
    JsonValue* given = params->get("arguments");
    JsonValue empty{};
    empty.kind = kJsonObject;
    AppRun r{s, tool, given && given->kind == kJsonObject ? given : &empty, text, true};
    bool asked = false;
    for (const AppRunner& row : kAppRunners)
        if (std::strcmp(row.name, tool) == 0) asked = row.run(r);
    *isError = r.isError;
    return asked;
}

}  // namespace

// --- Finding the song ----------------------------------------------------------------------------

VXDocument* targetSong(McpSession& s, const char* name, char* title, u32 titleCapacity, Array<char>& text) {
    if (!name || !name[0]) name = s.defaultSong;
    if (titleCapacity) title[0] = '\0';
    if (!s.calls.songs) {
        VXDocument* found = nullptr;
        if (s.calls.find) {
            char given[kTitleBytes] = {};
            found = s.calls.find(s.calls.user, name, given, sizeof given);
            given[sizeof given - 1] = '\0';
            if (found && titleCapacity) copy(title, titleCapacity < kTitleBytes ? titleCapacity : kTitleBytes, given);
        }
        if (found) return found;
        if (name[0]) {
            textAdd(text, "no song named \"");
            textAdd(text, name);
            textAdd(text, "\" is open in Kivo: ask the person to open it");
        } else {
            textAdd(text, "no song is open in Kivo: ask the person to open one");
        }
        return nullptr;
    }
    OpenSongs open;
    open.fetch(s);
    const McpOpenSong* chosen = chooseSong(open, name);
    if (name[0] && !chosen) {
        textAdd(text, "no song called \"");
        textAdd(text, name);
        textAdd(text, "\" is open in Kivo: list_open_songs lists the open ones, and open_song opens one from the "
                      "library");
        return nullptr;
    }
    if (!chosen || !chosen->document) {
        textAdd(text, "no song is open in Kivo: list_library lists the person's songs and open_song opens one (or "
                      "new_song makes one)");
        return nullptr;
    }
    if (titleCapacity) copy(title, titleCapacity < kTitleBytes ? titleCapacity : kTitleBytes, chosen->title);
    return chosen->document;
}

McpThreadSlot& threadFor(McpSession& s, VXDocument* document) {
    return threadFor(s, document, documentSongId(document));
}

void songFacts(VXDocument* document, Array<char>& text) {
    char id[kUuidTextCapacity];
    vx_document_song_id(document, id);
    textAdd(text, "\"id\":");
    jsonQuote(text, id);
    const Document& doc = document->document;
    textAdd(text, ",\"key\":");
    if (doc.keys.count) {
        char key[16];
        agentKeyName(doc.keys[0].fifths, doc.keys[0].minor, key, sizeof key);
        jsonQuote(text, key);
    } else {
        textAdd(text, "null");
    }
    if (doc.tempo.events.count) textAddf(text, ",\"tempo\":%g", doc.tempo.events[0].bpm);
    textAddf(text, ",\"read_only\":%s", document->editor.history.readsOnly() ? "true" : "false");
}

// --- Running a song tool ----------------------------------------------------------------------------

namespace {

AgentSong* madeAgent(VXDocument* document) { return document ? document->agent : nullptr; }

}  // namespace

void runSongTool(McpSession& s, VXDocument* document, const char* tool, const OwnTool* own, const char* arguments,
                 const char* logLine, Array<char>& text, bool* isError) {
    *isError = true;
    AgentSong* song = documentAgent(document);
    if (!song) {
        textAdd(text, "this song can't be reached");
        return;
    }
    bool writes = own ? own->writes : agentToolWrites(tool);
    if (writes && document->editor.history.readsOnly()) {
        textAdd(text, kReadOnly);
        return;
    }
    sendLog(s, logLine);
    McpThreadSlot& slot = threadFor(s, document);
    slot.songOf = madeAgent;
    turnFor(s, slot, *song);
    answerTurnBegan(*song);
    // The turn groups the conversation; each call that changes the song is
    // its own change in the ledger, its own undo step and checkpoint, so the
    // change an answer names holds that call alone.
    agentCallBegan(*song);
    // record() stores this thread whole at the end of the call.
    song->liveThread = slot.thread.id;
    // On a song file no person sees the proposals: the AI app decides them,
    // and what waits for its decision stays its current work across turns.
    song->alone = s.mode == kMcpFile ? 1 : 0;
    if (song->alone)
        for (u32 i = agentLiveFrom(*song); i < song->proposals.count; ++i) {
            Proposal* p = song->proposals[i];
            if (p->waits && p->state == kProposalLive) p->turn = song->turn;
        }

    AgentToolOutcome outcome = own ? runOwnTool(s, document, slot, *song, *own, arguments)
                                   : runAgentTool(*song, tool, arguments);
    text.append(song->answer.items, song->answer.count);
    *isError = outcome.error != 0;

    Proposal* made = !own && outcome.proposal ? song->proposal(outcome.proposal) : nullptr;
    bool waits = song->alone && made && made->waits && made->state == kProposalLive;
    if (!own && !waits && (outcome.proposal || outcome.applied)) {
        const AgentThread& thread = slot.thread;
        u32 turn = thread.turns.count ? thread.turns[thread.turns.count - 1].id : 0;
        // What the proposal changes, said before it goes in.
        Array<char> said;
        said.init(s.allocator);
        if (song->alone && made) appliedWords(*song, *made, said);
        u32 change = answerAppCall(*song, thread.id, turn, outcome.proposal, false);
        if (change && song->alone) {
            outcome.applied = 1;
            textAdd(text, "applied: ");
            if (said.count) {
                text.append(said.items, said.count);
            } else {
                textAdd(text, "in the song now");
            }
            if (made && made->change == change) {
                textAddf(text,
                         " (proposal %u, change %u of the history, one undo step): reject_proposal %u or "
                         "revert_change %u takes it back\n",
                         made->id, change, made->id, change);
            } else {
                textAddf(text, " (change %u of the history, one undo step): revert_change %u takes it back\n", change,
                         change);
            }
        } else if (change) {
            outcome.applied = 1;
            textAddf(text,
                     "applied: in the song now (change %u of the history, one undo step); the person hears, compares "
                     "and reverts it in Kivo. revert_change reverts it if they ask you to\n",
                     change);
        } else if (song->alone && made && made->state == kProposalLive) {
            // It could not go in: it waits for the app's own decision.
            made->waits = 1;
            textAddf(text,
                     "couldn't apply it (the song's rules refused it): proposal %u waits, and save writes the song "
                     "without it; accept_proposal tries again, reject_proposal drops it\n",
                     made->id);
        } else if (song->alone && made) {
            // Every op ran and none changed the song (notes already on the
            // grid, a value set to what it was): still one line that says so.
            textAdd(text, "applied: nothing changed\n");
        }
        said.release();
    }
    // The call's part of the turn is over: changes the person makes from here
    // on are theirs, not the assistant's.
    song->inTurn = 0;
    record(s, slot, *song, tool, arguments, outcome);
    song->liveThread = nullptr;
    if (s.calls.changed) s.calls.changed(s.calls.user, document, outcome.applied != 0);
}

// --- tools/call ---------------------------------------------------------------------------------------

McpCallOutcome callTool(McpSession& s, const JsonValue* id, JsonValue* params, Array<char>& text) {
    const char* name = params->str("name", "");
    bool isApp = s.mode == kMcpApp && appTool(name) && offersApp(s, *appTool(name));
    const OwnTool* own = isApp ? nullptr : ownTool(name);
    if (own && !offersOwn(s, *own)) own = nullptr;
    bool isCatalogue = !isApp && !own && catalogueHas(name) && offersAgent(s, name);
    if (!isApp && !own && !isCatalogue) {
        textAdd(text, "no tool \"");
        textAdd(text, name);
        textAdd(text, "\" here (tools/list lists them)");
        return kMcpCallFailed;
    }
    // Arguments left out or null are none at all; any other kind is refused
    // before a tool runs on an empty reading of them.
    JsonValue* given = params->get("arguments");
    if (given && given->kind != kJsonObject && given->kind != kJsonNull) {
        textAdd(text, "the arguments aren't a JSON object");
        return kMcpCallFailed;
    }

    Array<char> logLine;
    logLine.init(s.allocator);
    textAdd(logLine, "tools/call ");
    textAdd(logLine, name);
    logLine.count = u32(utf8Cut(logLine.items, logLine.count, kLogLineBytes));
    textCStr(logLine);

    bool isError = true;
    McpCallOutcome result = kMcpCallFailed;
    if (isApp) {
        sendLog(s, textCStr(logLine));
        if (appCall(s, name, params, text, &isError)) {
            result = deferred(s, id);
        } else {
            result = isError ? kMcpCallFailed : kMcpCallDone;
        }
        logLine.release();
        return result;
    }

    Array<char> arguments;
    arguments.init(s.allocator);
    char songName[kSongNameBytes + 1];
    splitArguments(params, arguments, songName, sizeof songName);
    textCStr(arguments);

    char title[kTitleBytes];
    VXDocument* document = targetSong(s, songName, title, sizeof title, text);
    if (!document && s.mode == kMcpApp && s.calls.songs && songName[0]) {
        // The song is not open: ask the application to open it, and run the
        // tool once it is.
        text.clear();
        mcpClearRequest(s);
        copy(s.request.tool, sizeof s.request.tool, "open_song");
        copy(s.request.song, sizeof s.request.song, songName);
        s.request.fromSongTool = true;
        copy(s.request.deferredTool, sizeof s.request.deferredTool, name);
        textAddBytes(s.request.deferredArguments, arguments.items, arguments.count);
        textCStr(s.request.deferredArguments);
        askToOpen(s, songName);
        sendLog(s, textCStr(logLine));
        result = deferred(s, id);
    } else if (document) {
        runSongTool(s, document, name, own, textCStr(arguments), textCStr(logLine), text, &isError);
        result = isError ? kMcpCallFailed : kMcpCallDone;
    }
    arguments.release();
    logLine.release();
    return result;
}

// --- The layer ---------------------------------------------------------------------------------------

namespace {

// A reference is kept for read_reference to read: add_reference is listed
// and run only where read_reference is.
bool layerRuns(const char* tool) {
    if (appTool(tool)) return true;
    if (ownTool(tool) && std::strcmp(tool, "add_reference") == 0) return agentToolRuns("read_reference");
    return ownTool(tool) != nullptr;
}

McpCallOutcome layerCall(McpSession& s, const JsonValue* id, JsonValue* params, Array<char>& text) {
    return callTool(s, id, params, text);
}

// The note a song brought forward is answered with, by why it was asked for.
const char* broughtNote(const McpAppRequest& q) {
    if (q.kind == kMcpAskNewSong && q.compose)
        return "a new empty song, its window in front with the Assistant pane: compose_song or song_recipe write it";
    if (q.kind == kMcpAskNewSong)
        return "a new song in the library, its window in front with the Assistant pane; read_song reads it";
    if (std::strcmp(q.tool, "focus_song") == 0)
        return "its window is in front: song tools that name no song act on it";
    if (q.kind == kMcpAskBringForward)
        return "it was already open: its window is in front with the Assistant pane, and song tools that name no "
               "song act on it";
    return "opened in Kivo, its window in front with the Assistant pane: song tools that name no song act on it; "
           "read_song reads it";
}

void layerSongAnswered(McpSession& s, VXDocument* document, Array<char>& text, bool* isError) {
    McpAppRequest& q = s.request;
    *isError = true;
    AgentSong* song = documentAgent(document);
    if (!song) {
        textAdd(text, "this song can't be reached");
        return;
    }
    char title[kTitleBytes];
    copy(title, sizeof title, q.title[0] ? q.title : "Untitled");
    // The call goes into the song's thread like any other.
    McpThreadSlot& slot = threadFor(s, document);
    slot.songOf = madeAgent;
    turnFor(s, slot, *song);
    Array<char> arguments;
    arguments.init(s.allocator);
    if (q.kind == kMcpAskNewSong) {
        textAdd(arguments, q.compose ? "{\"template\":\"compose\"}" : "{\"template\":\"\"}");
    } else {
        textAdd(arguments, "{\"song\":");
        jsonQuote(arguments, q.song);
        textAdd(arguments, "}");
    }
    record(s, slot, *song, q.tool, textCStr(arguments), AgentToolOutcome{});
    arguments.release();
    if (s.calls.changed) s.calls.changed(s.calls.user, document, false);

    if (q.kind == kMcpAskOpenPath && q.fromSongTool) {
        q.fromSongTool = false;
        char tool[sizeof q.deferredTool];
        copy(tool, sizeof tool, q.deferredTool);
        Array<char> logLine;
        logLine.init(s.allocator);
        textAddf(logLine, "tools/call %s", tool);
        textAddf(text, "(\"%s\" wasn't open: opened it from the library, its window in front; song tools that name it "
                       "act on it)\n",
                 title);
        const OwnTool* own = ownTool(tool);
        if (own && !offersOwn(s, *own)) own = nullptr;
        runSongTool(s, document, tool, own, textCStr(q.deferredArguments), textCStr(logLine), text, isError);
        logLine.release();
        return;
    }
    OpenSongs open;
    if (open.fetch(s))
        for (u32 i = 0; i < open.count; ++i)
            if (open.songs[i].document == document) copy(title, sizeof title, open.songs[i].title);
    textAdd(text, "{\"song\":{\"title\":");
    jsonQuote(text, title);
    textAdd(text, ",");
    songFacts(document, text);
    textAdd(text, "},\"note\":");
    char note[400];
    std::snprintf(note, sizeof note, "%s%s", broughtNote(q),
                  document->editor.history.readsOnly() ? ". It's read-only here: read it, explain and suggest" : "");
    jsonQuote(text, note);
    textAdd(text, "}");
    *isError = false;
}

void layerSongId(VXDocument* document, char* out) { vx_document_song_id(document, out); }

const McpCallLayer kToolCallLayer = {layerCall, layerRuns, layerSongAnswered, layerSongId};

}  // namespace

// The compose and reference tools join the catalogue here, not only when a
// song's assistant state is first made: a relay never makes one, and a host
// lists its tools before any song is touched, yet both offer every tool.
void mcpInstallToolCalls() {
    agentSetToolRegistrar(agentRegisterComposeTools);
    mcpSetCallLayer(&kToolCallLayer);
}

}  // namespace vx
