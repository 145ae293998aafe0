#include "core/agent/compose/ComposeBridge.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/ops/OpEngine.h"
#include "core/agent/proposals/Ledger.h"
#include "core/agent/proposals/Proposal.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

constexpr u32 kCapacity = 24;

struct Entry {
    const char* name;
    const char* description;
    const char* schema;
};
Entry gEntries[kCapacity];
ComposeAgentTool gExtras[kCapacity];
u32 gCount = 0;
bool gRegistered = false;
ComposeEditCall gEditCall = nullptr;

// The tools that go through the edit tool on a song with content, so that
// they wait or go in as an edit does. `waits`: the tool takes the edit tool's
// "mode" and "alternative"; compose_song does not (its "mode" is a chart
// version, and it makes only new songs, so on a song with content it refuses).
struct Proposing {
    const char* tool;
    const char* title;
    u8 waits;
};
const Proposing kProposing[] = {
    {"set_chords", "Chords", 1},       {"compose_song", "Compose a song", 0}, {"set_smart", "Smart part settings", 1},
    {"vary", "Vary a part", 1},        {"add_part", "Add a part", 1},         {"write_part", "Write a part", 1},
    {"set_form", "Song form", 1},
};

constexpr const char* kTitleProperty =
    R"j("title":{"type":"string","description":"the change's name in the history (\"Drum part\")"},)j";
// What a proposing tool takes beside its own arguments, with the edit tool's
// names and values, and what its description says they do.
constexpr const char* kModeProperty =
    R"j("mode":{"type":"string","enum":["propose","apply"],"description":"on a song with content: propose waits )j"
    R"j(for accept_proposal on a song file (save writes the song without it); apply, or left out, puts it in at )j"
    R"j(once"},)j";
constexpr const char* kAlternativeProperty =
    R"j("alternative":{"type":"string","description":"on a song with content, a version's label (\"busy\"): a )j"
    R"j(version to choose from, a call per version; it waits for accept_proposal (save writes the song without )j"
    R"j(it)"},)j";
constexpr const char* kWaitWords =
    " On a song with content it goes into the song at once, as its own change (revert_change takes it back), "
    "unless mode is propose or alternative labels a version: that waits for accept_proposal, reject_proposal or "
    "go_back, and save writes the song without what waits.";

// The installed-sound query an embedding application may set; kivo-mcp
// never does, so every library sound counts as missing there.
bool installedHere(void*, const char*) { return false; }
const ComposeDevice kDevice = {installedHere, nullptr};

const char* keep(const char* text) {
    u64 n = std::strlen(text);
    Allocator* alloc = defaultAllocator();
    auto* copy = static_cast<char*>(alloc->alloc(alloc->ctx, n + 1, 1));
    if (!copy) return "";
    std::memcpy(copy, text, n + 1);
    return copy;
}

template <u32 N>
AgentToolOutcome trampoline(AgentSong& song, const char* args) {
    return runCompose(N, song, args);
}
template <u32... I>
constexpr auto runners(std::integer_sequence<u32, I...>) {
    return std::array<AgentToolOutcome (*)(AgentSong&, const char*), sizeof...(I)>{trampoline<I>...};
}
constexpr auto kRunners = runners(std::make_integer_sequence<u32, kCapacity>{});

const Proposing* proposing(const char* tool) {
    for (const Proposing& p : kProposing)
        if (std::strcmp(p.tool, tool) == 0) return &p;
    return nullptr;
}

const char* proposingTitle(const char* tool) {
    const Proposing* p = proposing(tool);
    return p ? p->title : nullptr;
}

// The arguments as the tool itself takes them: without the edit tool's
// "mode" and "alternative", which only the road to it reads.
void toolArguments(JsonValue* parsed, const Proposing& row, Array<char>& out) {
    if (!parsed) {
        textAdd(out, "{}");
        return;
    }
    textAdd(out, "{");
    bool first = true;
    for (JsonValue* m = parsed->child; m; m = m->next) {
        bool road = std::strcmp(m->key, "alternative") == 0 || std::strcmp(m->key, "mode") == 0;
        if (row.waits && road) continue;
        if (!first) textAdd(out, ",");
        first = false;
        jsonQuote(out, m->key);
        textAdd(out, ":");
        jsonValueText(out, m);
    }
    textAdd(out, "}");
}

const char* defaultTitle(const char* tool) {
    if (const char* t = proposingTitle(tool)) return t;
    if (std::strcmp(tool, "write_out_smart") == 0) return "Written out";
    if (std::strcmp(tool, "set_sound") == 0) return "Sound";
    if (std::strcmp(tool, "mix_template") == 0) return "Mix";
    return tool;
}

bool reads(const char* tool) {
    return std::strcmp(tool, "read_smart") == 0 || std::strcmp(tool, "measure") == 0 ||
           std::strcmp(tool, "check") == 0 || std::strcmp(tool, "read_layers") == 0;
}

// The answer of a compose call into the song's answer, without the NUL.
void takeAnswer(AgentSong& song, const Array<char>& answer) {
    song.answer.clear();
    u64 n = answer.count && answer.items[answer.count - 1] == 0 ? answer.count - 1 : answer.count;
    if (n == 0)
        textAdd(song.answer, "{}");
    else
        textAddBytes(song.answer, answer.items, n);
}

}  // namespace

u32 composeRegisterAgentTools(ComposeEditCall editCall) {
    if (gRegistered) return gCount;
    gRegistered = true;
    gEditCall = editCall;
    agentSetComposeOp(composeOnCopy);
    composeInstallInstrumentHook();
    Allocator* alloc = defaultAllocator();
    Array<char> schemas;
    schemas.init(alloc);
    composeToolSchemas(&schemas);
    Arena arena;
    arena.init(alloc, 64 * 1024);
    JsonValue* list = jsonParse(schemas.items, schemas.count - 1, &arena);
    gCount = 0;
    Array<char> text;
    text.init(alloc);
    for (JsonValue* row = list ? list->child : nullptr; row && gCount < kCapacity; row = row->next) {
        const char* name = row->str("name", nullptr);
        JsonValue* schema = row->get("input_schema");
        if (!name || !schema || !composeToolBuilt(name)) continue;
        text.clear();
        jsonValueText(text, schema);
        textCStr(text);
        bool edits = composeToolEdits(name);
        const Proposing* road = proposing(name);
        bool waits = road && road->waits;
        const char* at = edits ? std::strstr(text.items, "\"properties\":{") : nullptr;
        if (at) {
            Array<char> with;
            with.init(alloc);
            u64 head = u64(at - text.items) + std::strlen("\"properties\":{");
            textAddBytes(with, text.items, head);
            textAdd(with, kTitleProperty);
            if (waits) textAdd(with, kModeProperty);
            if (waits) textAdd(with, kAlternativeProperty);
            // An empty property list loses the comma the title brought.
            if (text.items[head] == '}') with.count -= 1;
            textAdd(with, text.items + head);
            text.clear();
            textAddBytes(text, with.items, with.count);
            textCStr(text);
            with.release();
        }
        Entry& e = gEntries[gCount];
        e.name = keep(name);
        e.schema = keep(text.items);
        text.clear();
        textAdd(text, row->str("description", ""));
        if (waits) textAdd(text, kWaitWords);
        e.description = keep(textCStr(text));
        gExtras[gCount] = ComposeAgentTool{e.name, e.description, e.schema, u8(edits ? 1 : 0), kRunners[gCount]};
        ++gCount;
    }
    text.release();
    arena.destroy();
    schemas.release();
    return gCount;
}

const ComposeAgentTool* composeAgentTools() { return gExtras; }

bool composeOnCopy(Editor& editor, const char* tool, const char* argsJson, Array<char>& out) {
    out.clear();
    if (!composeToolEdits(tool)) {
        textAdd(out, "{\"ok\":false,\"errors\":[\"no compose tool \\\"");
        Array<char> quoted;
        quoted.init(editor.document->alloc);
        jsonQuote(quoted, tool ? tool : "");
        // The quoted name without its own quotes, inside the message.
        if (quoted.count >= 2) textAddBytes(out, quoted.items + 1, quoted.count - 2);
        quoted.release();
        textAdd(out, "\\\" that edits\"]}");
        return false;
    }
    const char* args = argsJson ? argsJson : "";
    bool ok = composeTool(editor, kDevice, tool, args, std::strlen(args), &out);
    if (out.count && out.items[out.count - 1] == 0) --out.count;
    return ok;
}

const char* titleOf(const char* args, const char* fallback, char buffer[96]) {
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* parsed = args && *args ? jsonParse(args, std::strlen(args), &arena) : nullptr;
    const char* title = compose::member(parsed, "title") ? parsed->str("title", "") : "";
    compose::cutCopy(buffer, title[0] ? title : fallback ? fallback : "", 95);
    arena.destroy();
    return buffer;
}

bool composeSongHasContent(const Document& doc) {
    if (doc.smartParts.count) return true;
    for (const DocContent& c : doc.contents)
        if (c.notes.count || c.chords.count) return true;
    return false;
}

namespace {

ComposeReferenceTool gReferenceTool = nullptr;
ComposeReferenceExpand gReferenceExpand = nullptr;

// read_reference reads the song's references, which live with the assistant's
// song rather than the compose frame: its arguments (an empty object when they
// are not one) go straight to the references' tool.
AgentToolOutcome readReference(AgentSong& song, const char* args) {
    Arena arena;
    arena.init(song.document->alloc, 4096);
    JsonValue* parsed = args && *args ? jsonParse(args, std::strlen(args), &arena) : nullptr;
    AgentToolOutcome out{};
    out.error = gReferenceTool(song, parsed && parsed->kind == kJsonObject ? parsed : nullptr) ? 1 : 0;
    arena.destroy();
    return out;
}

// A call taking its material from a reference runs as the call the
// references rewrite it into, with their note in front of its answer; a
// refusal is the answer, with nothing applied.
AgentToolOutcome borrowFromReference(u32 n, AgentSong& song, const char* args) {
    Array<char> expanded, note;
    expanded.init(song.document->alloc);
    note.init(song.document->alloc);
    char error[1600];
    AgentToolOutcome out{};
    if (!gReferenceExpand(song, gEntries[n].name, args, &expanded, &note, error, sizeof error)) {
        song.answer.count = 0;
        textAdd(song.answer, "{\"ok\":false,\"errors\":[");
        jsonQuote(song.answer, error);
        textAdd(song.answer, "]}");
        out.error = 1;
    } else {
        out = runComposeAs(n, song, textCStr(expanded));
        if (note.count) composePrefixNote(song.answer, textCStr(note));
    }
    expanded.release();
    note.release();
    return out;
}

}  // namespace

void composePrefixNote(Array<char>& answer, const char* note) {
    Array<char> out;
    out.init(answer.alloc);
    const char* old = textCStr(answer);
    if (old[0] == '{') {
        textAdd(out, "{\"from_reference\":");
        jsonQuote(out, note);
        const char* rest = old + 1;
        while (*rest == ' ' || *rest == '\n') ++rest;
        if (*rest != '}') textAdd(out, ",");
        textAddBytes(out, old + 1, answer.count - 1);
    } else {
        textAddf(out, "from_reference: %s\n", note);
        textAddBytes(out, old, answer.count);
    }
    answer.count = 0;
    textAddBytes(answer, out.items, out.count);
    out.release();
}

void composeSetReferenceTool(ComposeReferenceTool tool) { gReferenceTool = tool; }
void composeSetReferenceExpand(ComposeReferenceExpand expand) { gReferenceExpand = expand; }

AgentToolOutcome runCompose(u32 n, AgentSong& song, const char* args) {
    const char* name = n < gCount ? gEntries[n].name : "";
    if (gReferenceTool && std::strcmp(name, "read_reference") == 0) return readReference(song, args);
    bool borrows = std::strcmp(name, "write_part") == 0 || std::strcmp(name, "compose_song") == 0;
    if (gReferenceExpand && borrows && args && std::strstr(args, "\"from_reference\""))
        return borrowFromReference(n, song, args);
    return runComposeAs(n, song, args);
}

AgentToolOutcome runComposeAs(u32 n, AgentSong& song, const char* args) {
    return runComposeTool(song, n < gCount ? gEntries[n].name : "", args);
}

namespace {

// The edit tool's call that makes a compose tool's call on a song with
// content: one "compose" op carrying the tool and its arguments, titled after
// them. The edit tool's own rule decides: where the AI app decides alone a
// call goes in at once unless "propose" or a version is asked; where a person
// sees it, it is a proposal unless "apply" is.
void writeEditCall(JsonWriter& w, const AgentSong& song, const char* tool, const char* args, JsonValue* parsed,
                   const Proposing& row, Allocator* alloc) {
    JsonValue* mode = row.waits ? compose::member(parsed, "mode") : nullptr;
    const char* asked = mode && mode->kind == kJsonString ? mode->string : "";
    JsonValue* alternative = row.waits ? compose::member(parsed, "alternative") : nullptr;
    char title[96];
    titleOf(args, row.title, title);
    w.beginObject(true);
    w.key("title");
    w.string(title);
    if (std::strcmp(asked, "apply") == 0 || std::strcmp(asked, "propose") == 0 || !song.alone) {
        w.key("mode");
        w.string(std::strcmp(asked, "apply") == 0 ? "apply" : "propose");
    }
    if (alternative && alternative->kind == kJsonString) {
        w.key("alternative");
        w.string(alternative->string);
    }
    w.key("ops");
    w.beginArray(true);
    w.beginObject(true);
    w.key("op");
    w.string("compose");
    w.key("tool");
    w.string(tool);
    w.key("args");
    Array<char> argsText;
    argsText.init(alloc);
    toolArguments(parsed, row, argsText);
    w.rawValue(argsText.items, u32(argsText.count));
    argsText.release();
    w.endObject();
    w.endArray();
    w.endObject();
    textCStr(w.text);
}

AgentToolOutcome refused(AgentSong& song, const char* answer) {
    AgentToolOutcome out{};
    song.answer.clear();
    textAdd(song.answer, answer);
    out.error = 1;
    return out;
}

// A reading tool reads the proposal under way, when there is one; false when
// there is none.
bool readInProposal(AgentSong& song, const char* tool, const char* args, Array<char>& answer, AgentToolOutcome* out) {
    Proposal* p = agentReadingProposal(song);
    if (!p) return false;
    bool ok = composeTool(p->cloneEditor, kDevice, tool, args, std::strlen(args), &answer);
    takeAnswer(song, answer);
    if (ok) agentSaidInProposal(song, *p);
    out->error = ok ? 0 : 1;
    return true;
}

// The tool run on the song itself, a turn's checkpoint around an edit, and
// the change titled when the song changed.
AgentToolOutcome runOnSong(AgentSong& song, const char* tool, const char* args, bool validating, Array<char>& answer) {
    AgentToolOutcome out{};
    bool edits = composeToolEdits(tool);
    // A committed step is what changed the song: comparing its serial spares
    // hashing the whole song on every call.
    if (edits && !validating) agentTurnCheckpoint(song, false, tool);
    u32 before = song.editor->history.lastSerial;
    bool ok = composeTool(*song.editor, kDevice, tool, args, std::strlen(args), &answer);
    takeAnswer(song, answer);
    if (song.editor->history.lastSerial != before) {
        agentTurnCheckpoint(song, true, tool);
        char title[96];
        titleOf(args, defaultTitle(tool), title);
        answerNoteTitle(song, title);
        out.applied = 1;
    }
    out.error = ok ? 0 : 1;
    return out;
}

}  // namespace

AgentToolOutcome runComposeTool(AgentSong& song, const char* tool, const char* args) {
    AgentToolOutcome out{};
    if (!args) args = "";
    Document& doc = *song.document;
    Allocator* alloc = doc.alloc;
    Arena arena;
    arena.init(alloc, 16 * 1024);
    JsonValue* parsed = *args ? jsonParse(args, std::strlen(args), &arena) : nullptr;
    bool object = !*args || (parsed && parsed->kind == kJsonObject);
    JsonValue* validate = compose::member(parsed, "validate_only");
    bool validating = std::strcmp(tool, "compose_song") == 0 && validate && validate->kind == kJsonBoolean &&
                      validate->boolean;
    // On a song with content, a tool that changes it goes through the edit
    // tool, as a proposal or at once.
    const Proposing* row = proposing(tool);
    if (!validating && object && row && composeSongHasContent(doc)) {
        JsonWriter w;
        w.init(alloc);
        writeEditCall(w, song, tool, args, parsed, *row, alloc);
        arena.destroy();
        if (gEditCall)
            out = gEditCall(song, "edit", w.text.items);
        else
            out = refused(song, "{\"ok\":false,\"errors\":[\"this song takes no proposals here\"]}");
        w.destroy();
        return out;
    }
    arena.destroy();
    if (!song.editor) return refused(song, "{\"ok\":false,\"errors\":[\"this song can't be changed here\"]}");
    Array<char> answer;
    answer.init(alloc);
    if (reads(tool) && readInProposal(song, tool, args, answer, &out)) {
        answer.release();
        return out;
    }
    out = runOnSong(song, tool, args, validating, answer);
    answer.release();
    return out;
}

}  // namespace vx
