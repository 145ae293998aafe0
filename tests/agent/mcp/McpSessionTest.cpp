/*
 * Checks an MCP session from the outside: JSON-RPC lines go in and the exact bytes of the answers
 * are compared. A Session wraps the real McpSession with its output buffer and a log collector,
 * and send() feeds it one line and returns what the buffer holds. Tool calls depend on a
 * process-wide call layer, so tests that need one install the fake before sending and take it out
 * afterwards. The tools/list tests parse the answer back into names and raw object text, then
 * compare these with the agent catalogue, the session's own extra tools and the schemas with the
 * song property spliced in.
 */
#include "core/agent/mcp/McpSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/mcp/AgentTools.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// initAnswer pastes both instruction texts between JSON quotes without escaping them, so they are
// kept here in their escaped form: a quote inside the text has to be written as \\\" in C++ to
// reach the answer as \". The initialize tests compare the whole text, so a change of wording in
// the session has to be repeated here.
const char kAppInstructions[] =
    "Kivo's tools read and write music (tablature, notation, drums, chords) in Kivo, a tab editor and sequencer. Read before you write: read_song first, then read_bars (ids: true to name notes) or read_chords. Your changes (edit and the song-building tools) go into the song as you make them, each kept in Kivo's history, where the person hears, compares and reverts it; when they've asked Kivo to ask first, they wait as proposals they accept there (list_proposals says which, and what the person reverted and why: take it into account). Check a change by reading it back before you describe it. A refused call says what to fix: change that, never send the same call again. Look commands up with find_commands before naming one. When the person asks for versions to choose from (two fills, busier or sparser), edit with alternative, a call per version, each complete: they switch and pick in Kivo. Works best with capable models. "
    "This is the person's running Kivo: a song tool acts on the song it names (song: a title or id), else the only song open, else the one in front. list_open_songs and list_library show the others, open_song and new_song open them in Kivo, focus_song brings one forward. The person hears, compares and reverts your changes there.";
// With no app nobody but the AI app sees the song: no person is named, and
// versions and proposals asked for wait for its own decision.
const char kFileInstructions[] =
    "Kivo's tools read and write music (tablature, notation, drums, chords) in Kivo, a tab editor and sequencer. Read before you write: read_song first, then read_bars (ids: true to name notes) or read_chords. Each edit goes into the song when its call ends, as one step of the song's history, and its answer says in one line what went in. Check a change by reading it back before you describe it. A refused call says what to fix: change that, never send the same call again. Look commands up with find_commands before naming one. For versions to choose from (two fills, busier or sparser), edit with alternative, a call per version, each complete. A set of versions, and an edit with mode \\\"propose\\\", waits: it stays live until accept_proposal, reject_proposal or go_back; the reads and show_alternative see the version shown, and save writes the song without what waits and says what waits. The song-building tools (set_form, set_chords, add_part, write_part, vary, set_smart) take alternative and mode the same way. Without alternative or propose an edit goes into the song at once, each call its own change that revert_change takes back. Works best with capable models. "
    "Here there's no app: list_proposals shows your changes, each proposal with the change it went into, and anything waiting; reject_proposal takes back one proposal's own changes (the rest of its change stays), revert_change a whole change (or, naming a proposal, that proposal's part), go_back returns to a checkpoint, and save writes the file.";

// Asks the catalogue for its version, so the expected initialize answer follows the catalogue
// instead of pinning a number. The return converts to std::string, which copies the text before
// the local buffer goes.
std::string catalogueVersion() {
    char version[24];
    agentCatalogueVersion(version);
    return version;
}

// The id is pasted in as JSON text, so a string id must arrive with its quotes: "i" is passed as
// \"i\", the number 1 as plain 1. The protocol is passed bare, since its quotes are added here.
// The closing newline belongs to the answer, as one message is one line.
std::string initAnswer(const char* id, const char* protocol, McpMode mode) {
    return std::string("{\"jsonrpc\":\"2.0\",\"id\":") + id + ",\"result\":{\"protocolVersion\":\"" + protocol +
           "\",\"capabilities\":{\"tools\":{\"listChanged\":false}},\"serverInfo\":{\"name\":\"kivo\",\"title\":"
           "\"Kivo\",\"version\":\"" +
           catalogueVersion() + "\"},\"instructions\":\"" + (mode == kMcpApp ? kAppInstructions : kFileInstructions) +
           "\"}}\n";
}

// The call layer's stand-in: answers with the tool's name; "wait" leaves the
// answer for later, "fail" fails; runs every MCP-only and application tool.
McpCallOutcome fakeCall(McpSession&, const JsonValue*, JsonValue* params, Array<char>& text) {
    const char* name = params->str("name", "");
    // Returns before any text is added. The session then has nothing to send yet, which is why the
    // "wait" case expects an empty answer.
    if (std::strcmp(name, "wait") == 0) return kMcpCallDeferred;
    textAdd(text, "ran ");
    textAdd(text, name);
    // A failed call still carries its text: "fail" gives "ran fail", sent as a normal result with
    // isError true and not as a JSON-RPC error.
    return std::strcmp(name, "fail") == 0 ? kMcpCallFailed : kMcpCallDone;
}
bool runsAll(const char*) { return true; }
// Static storage matters here: mcpSetCallLayer is given the address of the table, which has to
// stay valid for as long as the layer is installed.
const McpCallLayer kFakeLayer = {fakeCall, runsAll, nullptr, nullptr};

// Installs the stand-in for one test.
struct WithLayer {
    // The layer is set for the whole process and not for one session. Clearing it in the
    // destructor means that a test which leaves early through an ASSERT still doesn't pass the
    // fake on to the next test.
    WithLayer() { mcpSetCallLayer(&kFakeLayer); }
    ~WithLayer() { mcpSetCallLayer(nullptr); }
};

struct Logged {
    std::vector<std::string> lines;
};
// The user pointer must be the Logged that Session put into calls.user. The line is copied into a
// std::string, so it need not outlive the call.
void keepLog(void* user, const char* line) { static_cast<Logged*>(user)->lines.push_back(line); }
// What counts is that the callback is set, not what it does: a file-mode session with a call layer
// lists the save tool when it has one and leaves it out when it hasn't.
bool saveNothing(void*, VXDocument*, char*, u32) { return true; }

// Owns the session and its output buffer and frees both. The session is handed the address of this
// object's log, so a Session must stay where it was constructed: a copy would go on logging into
// the first one. send() doesn't clear the buffer itself, and the tests that compare answers send
// one line per Session.
struct Session {
    McpSession session{};
    Array<char> out{};
    Logged log;
    explicit Session(McpMode mode, bool withSave = false) {
        // Value-initialised, so a callback that isn't set below stays null. A null save is how a
        // test asks for a session that can't save.
        McpCalls calls{};
        calls.log = keepLog;
        calls.user = &log;
        if (withSave) calls.save = saveNothing;
        session.init(nullptr, calls, mode);
        out.init(nullptr);
    }
    ~Session() {
        session.destroy();
        out.release();
    }
    std::string send(const std::string& line) {
        session.handle(line.data(), line.size(), &out);
        // The buffer must hold a terminating zero just past its counted characters, so
        // items[count] has to be readable. With no buffer at all, as may happen when nothing was
        // answered, there is nothing to check.
        EXPECT_EQ(out.items ? out.items[out.count] : '\0', '\0');
        // Builds the string from the count, so a zero byte inside an answer would show up as a
        // difference instead of cutting the comparison short. The "" stands in for a null buffer,
        // which std::string must not be given.
        return std::string(out.items ? out.items : "", out.count);
    }
};

struct LineCase {
    const char* line;
    const char* answer;  // "INIT(id,protocol)" stands for the initialize answer
};

// Runs in both modes with no call layer, hence the "aren't served" answer to tools/call. Ids must
// be echoed as text: 9007199254740993 is 2^53 + 1 and would come back as ...992 through a double,
// 1E+400 is beyond a double's range, and -0 keeps its sign. Params of the wrong type are refused
// even for ping, and notifications and results get no answer. An initialize with an unsupported,
// non-string or absent protocol is answered with 2025-11-25. One literal is split before its b
// because \xBDb would be read as a single hex escape.
const LineCase kLineCases[] = {
    {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", "{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"result\":{}}\n"},
    {R"({"jsonrpc":"2.0","id":3,"method":"ping"})", "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n"},
    {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "{\"jsonrpc\":\"2.0\",\"id\":1.5,\"result\":{}}\n"},
    {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{}}\n"},
    // A number id comes back as the client wrote it, past a double's 53 bits too.
    {R"({"id":9007199254740993,"method":"ping"})", "{\"jsonrpc\":\"2.0\",\"id\":9007199254740993,\"result\":{}}\n"},
    {R"({"id":1234567890123456789,"method":"ping"})",
     "{\"jsonrpc\":\"2.0\",\"id\":1234567890123456789,\"result\":{}}\n"},
    {R"({"id":9223372036854775807,"method":"ping"})",
     "{\"jsonrpc\":\"2.0\",\"id\":9223372036854775807,\"result\":{}}\n"},
    {R"({"id": -9223372036854775808 ,"method":"ping"})",
     "{\"jsonrpc\":\"2.0\",\"id\":-9223372036854775808,\"result\":{}}\n"},
    {R"({"id":0.10000000000000000555,"method":"ping"})",
     "{\"jsonrpc\":\"2.0\",\"id\":0.10000000000000000555,\"result\":{}}\n"},
    {R"({"id":-0,"method":"ping"})", "{\"jsonrpc\":\"2.0\",\"id\":-0,\"result\":{}}\n"},
    {R"({"id":1E+400,"method":"ping"})", "{\"jsonrpc\":\"2.0\",\"id\":1E+400,\"result\":{}}\n"},
    {R"({"id":"9007199254740993","method":"ping"})",
     "{\"jsonrpc\":\"2.0\",\"id\":\"9007199254740993\",\"result\":{}}\n"},
    {R"({"id":9223372036854775807,"method":"nope"})",
     "{\"jsonrpc\":\"2.0\",\"id\":9223372036854775807,\"error\":{\"code\":-32601,\"message\":\"method not "
     "found\"}}\n"},
    {R"(  {"id":-2,"method":"ping","params":[1]}  )",
     "{\"jsonrpc\":\"2.0\",\"id\":-2,\"error\":{\"code\":-32602,\"message\":\"params is a JSON object\"}}\n"},
    {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
     "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"a request is a JSON object (no "
     "batches)\"}}\n"},
    {R"("ping")",
     "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"a request is a JSON object (no "
     "batches)\"}}\n"},
    {"{\"id\":1,", "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"not JSON\"}}\n"},
    {"", "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"not JSON\"}}\n"},
    {"hello", "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"not JSON\"}}\n"},
    {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
    {R"({"jsonrpc":"2.0","id":7,"result":{}})", ""},
    // With an id and neither a method nor a result, it is a request that
    // names no method: its sender waits for an answer.
    {R"({"jsonrpc":"2.0","id":7})",
     "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32600,\"message\":\"a request names its method\"}}\n"},
    {R"({"jsonrpc":"2.0","id":7,"method":"nope"})",
     "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32601,\"message\":\"method not found\"}}\n"},
    {R"({"jsonrpc":"2.0","id":7,"method":5})",
     "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32601,\"message\":\"method not found\"}}\n"},
    {R"({"jsonrpc":"2.0","id":{"a":[1, true]},"method":"ping"})",
     "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"a request's id is a string, a "
     "number or null\"}}\n"},
    // An id whose escapes decode to no character is still answered in UTF-8.
    {R"({"id":"a\ud800b\u0001","method":"ping"})",
     "{\"jsonrpc\":\"2.0\",\"id\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\\u0001\",\"result\":{}}\n"},
    {"{\"id\":\"\xFF\",\"method\":\"ping\"}", "{\"jsonrpc\":\"2.0\",\"id\":\"\xEF\xBF\xBD\",\"result\":{}}\n"},
    {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
     "INIT(1,2025-06-18)"},
    {R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
     "INIT(\"i\",2024-11-05)"},
    {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
     "INIT(1,2025-11-25)"},
    {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":20250618}})",
     "INIT(1,2025-11-25)"},
    {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", "INIT(1,2025-11-25)"},
    {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", "INIT(1,2025-11-25)"},
    {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_song"}})",
     "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"tool calls aren't served "
     "in this build\"}],\"isError\":true}}\n"},
};

// Turns the INIT shorthand of the table into the full answer for the mode, since the instructions
// differ between modes. Other answers are returned as they stand.
std::string expand(const char* answer, McpMode mode) {
    if (std::strncmp(answer, "INIT(", 5) != 0) return answer;
    // Six characters go: the five of "INIT(" and the closing bracket. "INIT(1,2025-06-18)" has 18,
    // which leaves the 12 of "1,2025-06-18".
    std::string inside(answer + 5, std::strlen(answer) - 6);
    // Splits at the last comma, because the protocol holds none while a string id might.
    size_t comma = inside.rfind(',');
    // The two substr temporaries live until the end of this full expression, so their c_str()
    // pointers are good for the whole call to initAnswer.
    return initAnswer(inside.substr(0, comma).c_str(), inside.substr(comma + 1).c_str(), mode);
}

// Each case gets a new Session, so no protocol, client name or buffered output carries over from
// the line before.
TEST(McpSession, AnswersLinesByteForByte) {
    test::LiveCheck live;
    for (McpMode mode : {kMcpFile, kMcpApp}) {
        for (const LineCase& c : kLineCases) {
            Session s(mode);
            std::string want = expand(c.answer, mode);
            EXPECT_EQ(s.send(c.line), want) << "mode " << int(mode) << "\nline: " << c.line;
        }
    }
    // Checked after the loops, when the sessions have been destroyed and their buffers released. A
    // Session still in scope here would hold memory of its own.
    live.expectNoLeak();
}

// Covers how the layer's outcomes reach the client: done and failed both become a result and
// differ in isError, and deferred sends nothing. The "fail" line also shows that arguments may be
// left out.
TEST(McpSession, ToolCallsGoToTheCallLayer) {
    WithLayer layer;
    struct Case {
        const char* line;
        const char* answer;
    };
    // The last case sends a tool name holding a quote, a newline and a lone 0xC3 byte. The name is
    // decoded for the layer and its text is escaped again on the way out, with the broken byte
    // replaced by U+FFFD, so the answer stays valid JSON and UTF-8.
    const Case cases[] = {
        {R"({"id":4,"method":"tools/call","params":{"name":"read_song","arguments":{}}})",
         "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ran "
         "read_song\"}],\"isError\":false}}\n"},
        {R"({"id":"x","method":"tools/call","params":{"name":"fail"}})",
         "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ran "
         "fail\"}],\"isError\":true}}\n"},
        {R"({"id":5,"method":"tools/call","params":{"name":"wait"}})", ""},
        {"{\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":\"q\\\"\\n\xC3\"}}",
         "{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"ran "
         "q\\\"\\n\xEF\xBF\xBD\"}],\"isError\":false}}\n"},
    };
    for (const Case& c : cases) {
        Session s(kMcpFile);
        EXPECT_EQ(s.send(c.line), c.answer) << c.line;
    }
}

// initialize may come again: each one sets the protocol, and a named client
// replaces the name while an empty one keeps it.
TEST(McpSession, InitializeKeepsTheClientAndProtocol) {
    struct Step {
        const char* params;
        const char* client;
        const char* protocol;
        const char* log;
    };
    const Step steps[] = {
        {"{}", "an AI app", "2025-11-25", "initialize from an AI app (protocol 2025-11-25)"},
        {R"({"protocolVersion":"2025-06-18","clientInfo":{"name":"claude-code","version":"1"}})", "claude-code",
         "2025-06-18", "initialize from claude-code (protocol 2025-06-18)"},
        {R"({"protocolVersion":"2025-03-26","clientInfo":{"name":""}})", "claude-code", "2025-03-26",
         "initialize from claude-code (protocol 2025-03-26)"},
        {R"({"clientInfo":{"name":7}})", "claude-code", "2025-11-25",
         "initialize from claude-code (protocol 2025-11-25)"},
        {R"({"clientInfo":{"name":"two\nlines\u0000"}})", "two lines", "2025-11-25",
         "initialize from two lines (protocol 2025-11-25)"},
        {R"({"clientInfo":{"name":"0123456789012345678901234567890123456789012345678901234567890\u00e9\u00e9"}})",
         "0123456789012345678901234567890123456789012345678901234567890\xC3\xA9", "2025-11-25",
         "initialize from 0123456789012345678901234567890123456789012345678901234567890\xC3\xA9 (protocol 2025-11-25)"},
    };
    Session s(kMcpFile);
    // Before the first initialize the client already has a fallback name, the same one the log
    // uses when no name is given.
    EXPECT_STREQ(s.session.client, "an AI app");
    for (const Step& step : steps) {
        std::string line = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + step.params + "}";
        s.send(line);
        EXPECT_STREQ(s.session.client, step.client) << step.params;
        EXPECT_STREQ(s.session.protocol, step.protocol) << step.params;
        // Fatal on purpose, since back() on an empty vector is undefined.
        ASSERT_FALSE(s.log.lines.empty());
        EXPECT_EQ(s.log.lines.back(), step.log) << step.params;
    }
    // One log line per initialize, so a repeated handshake neither skips its entry nor adds a
    // second.
    EXPECT_EQ(s.log.lines.size(), sizeof steps / sizeof *steps);
}

// Versions match as exact text: "2024-11-5" and a trailing space are both refused. Client names
// match by case too, so "Claude-Code" isn't mapped, and an unknown name is shown as it was given.
// Null is accepted by both functions, as unsupported and as an empty name.
TEST(McpSession, ProtocolsAndClientNames) {
    EXPECT_STREQ(mcpLatestProtocol(), "2025-11-25");
    struct Version {
        const char* text;
        bool supported;
    };
    const Version versions[] = {{"2025-11-25", true}, {"2025-06-18", true}, {"2025-03-26", true},
                                {"2024-11-05", true}, {"2024-11-5", false}, {"2025-11-25 ", false},
                                {"", false},           {nullptr, false}};
    // The fallback text is needed because streaming a null const char* is undefined.
    for (const Version& v : versions) EXPECT_EQ(mcpSupportsProtocol(v.text), v.supported) << (v.text ? v.text : "null");
    struct Name {
        const char* given;
        const char* shown;
    };
    const Name names[] = {{"claude-code", "Claude Code"}, {"claude-ai", "Claude Desktop"}, {nullptr, ""},
                          {"cursor", "cursor"},            {"Claude-Code", "Claude-Code"}};
    for (const Name& n : names) EXPECT_STREQ(mcpClientName(n.given), n.shown);
}

// The buffer starts with "x" to prove that replyError adds to what is there and doesn't overwrite
// it. A null id is written as JSON null, and the quotes in the message come out escaped.
TEST(McpSession, ReplyErrorAppends) {
    Array<char> out;
    out.init(nullptr);
    textAdd(out, "x");
    replyError(&out, nullptr, -32000, "a \"quoted\" word");
    EXPECT_EQ(std::string(out.items, out.count),
              "x{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32000,\"message\":\"a \\\"quoted\\\" word\"}}\n");
    out.release();
}

// --- tools/list ------------------------------------------------------------------------------

// The names listed, in order, and every tool object's text by name.
struct Listed {
    // The two vectors run in parallel: names[i] and objects[i] belong to the same tool, and the
    // tests below index them together.
    std::vector<std::string> names;
    std::vector<std::string> objects;
};

// Reads a tools/list answer back. A missing result or tools member gives empty lists, so the
// comparison in the calling test fails instead of a null being followed.
Listed listed(const std::string& answer) {
    Listed l;
    Arena arena;
    arena.init(nullptr, 4096);
    // Leaves out the newline that ends the answer. The answer must not be empty, or the size would
    // wrap round.
    JsonValue* root = jsonParse(answer.data(), answer.size() - 1, &arena);
    EXPECT_NE(root, nullptr);
    JsonValue* tools = root ? root->get("result") : nullptr;
    tools = tools ? tools->get("tools") : nullptr;
    for (JsonValue* t = tools ? tools->child : nullptr; t; t = t->next) {
        l.names.push_back(t->str("name", ""));
        // Takes the object's source text and not a rebuilt form, so that spacing and member order
        // can be compared byte for byte.
        l.objects.emplace_back(t->source, t->sourceLength);
    }
    // Safe at this point because names and objects are std::string copies by now. The parsed
    // values must not be used after it.
    arena.destroy();
    return l;
}

// Whether the call layer's tools appear depends on what is installed at the time of this call, so
// a test sets the layer first.
std::string listLine(McpMode mode, bool withSave) {
    Session s(mode, withSave);
    return s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
}

// Works out the expected names from the catalogue, in its order, so a new catalogue tool needs no
// change here. ask_person and thread_summary are left out in both modes, offer is expected in app
// mode alone, and tools that can't run are skipped. A new exception in the session's rules has to
// be added here as well.
std::vector<std::string> catalogueNames(McpMode mode) {
    std::vector<std::string> names;
    for (u32 i = 0; i < agentToolCount(); ++i) {
        std::string name = agentToolName(i);
        if (name == "ask_person" || name == "thread_summary") continue;
        if (name == "offer" && mode != kMcpApp) continue;
        if (!agentToolRuns(name.c_str())) continue;
        names.push_back(name);
    }
    return names;
}

// The catalogue's tools run and are offered, the cookbook among them; a name
// no tool has is neither.
TEST(McpToolList, OnlyToolsThatRunAreListed) {
    EXPECT_TRUE(agentToolRuns("cookbook"));
    EXPECT_FALSE(agentToolRuns("no_such_tool"));
    EXPECT_FALSE(agentToolRuns(nullptr));
    for (const char* name : {"read_song", "read_bars", "read_chords", "read_sound", "read_mix", "edit"})
        EXPECT_TRUE(agentToolRuns(name)) << name;
    for (McpMode mode : {kMcpFile, kMcpApp}) {
        std::string line = listLine(mode, true);
        // The search includes the quotes, so a longer name that merely contains this one doesn't
        // match.
        EXPECT_NE(line.find("\"cookbook\""), std::string::npos);
        EXPECT_EQ(line.find("\"no_such_tool\""), std::string::npos);
        EXPECT_NE(line.find("\"read_mix\""), std::string::npos);
    }
}

TEST(McpToolList, WhichToolsAreListed) {
    struct Case {
        McpMode mode;
        bool layer;
        bool save;
        std::vector<std::string> after;  // what follows the catalogue's tools
    };
    // With no layer nothing follows the catalogue, even when a save callback is set. With one,
    // file mode adds the tools that settle waiting changes, plus save if there is a callback. App
    // mode never lists save, accept_proposal, reject_proposal or go_back, callback or not, and
    // adds the tools for finding and opening songs instead. The order is part of the check.
    const std::vector<Case> cases = {
        {kMcpFile, false, true, {}},
        {kMcpApp, false, false, {}},
        {kMcpFile,
         true,
         true,
         {"list_proposals", "revert_change", "accept_proposal", "reject_proposal", "go_back", "save", "add_reference"}},
        {kMcpFile,
         true,
         false,
         {"list_proposals", "revert_change", "accept_proposal", "reject_proposal", "go_back", "add_reference"}},
        {kMcpApp,
         true,
         true,
         {"list_proposals", "revert_change", "add_reference", "list_open_songs", "list_library", "open_song",
          "new_song", "focus_song"}},
    };
    test::LiveCheck live;
    for (const Case& c : cases) {
        if (c.layer) mcpSetCallLayer(&kFakeLayer);
        std::string answer = listLine(c.mode, c.save);
        // Cleared before the first ASSERT, which could otherwise leave the test with the fake
        // still installed.
        mcpSetCallLayer(nullptr);
        // The 36 characters run up to the "t" of "tools". Passing this check also proves the
        // answer long enough for the size() - 4 in the next one.
        ASSERT_EQ(answer.substr(0, 36), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"t");
        ASSERT_EQ(answer.substr(answer.size() - 4), "]}}\n");
        std::vector<std::string> want = catalogueNames(c.mode);
        want.insert(want.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(listed(answer).names, want) << "mode " << int(c.mode) << " layer " << c.layer << " save " << c.save;
    }
    live.expectNoLeak();
}

// Without a layer, file mode must list the catalogue's own objects unchanged, byte for byte and in
// order, with no song property added.
TEST(McpToolList, FileModeListsTheCataloguesObjects) {
    Listed l = listed(listLine(kMcpFile, false));
    u32 at = 0;
    for (u32 i = 0; i < agentToolCount(); ++i) {
        // Tools that aren't offered are skipped without moving "at", which therefore counts
        // positions in the answer while i counts them in the catalogue.
        if (!offersAgent(McpSession{}, agentToolName(i))) continue;
        Array<char> one;
        one.init(nullptr);
        agentToolMcp(i, one);
        // Guards the index below: if the answer lists too few tools, the test stops here.
        ASSERT_LT(at, l.objects.size());
        EXPECT_EQ(l.objects[at++], std::string(one.items, one.count));
        one.release();
    }
    // Catches the opposite case, an answer with more objects than the catalogue offers.
    EXPECT_EQ(at, l.objects.size());
}

// Written without a comma at either end, so the cases can add one just where another property
// follows.
const char kSong[] =
    "\"song\":{\"anyOf\":[{\"type\":\"string\"},{\"type\":\"null\"}],\"description\":\"The song to act on: its title "
    "or id (list_open_songs). "
    "Left out: the only song open, else the one in front.\"}";

// Fills the function slot of the probe's row. The probe is listed and never called.
AgentToolOutcome noRun(AgentSong&, const char*) { return AgentToolOutcome{}; }

// In app mode the song property goes first into every song tool's schema,
// however the schema is written.
TEST(McpToolList, AppModeSplicesTheSongProperty) {
    struct Case {
        const char* schema;
        std::string spliced;
    };
    // A schema without properties gets the member added at its end, and existing properties get
    // song in front, followed by a comma unless they were empty. Spaces between tokens are
    // dropped, while 2.5 keeps its spelling. Where the schema isn't an object, or its properties
    // aren't, there is no place for the song and the schema goes out unchanged.
    const std::vector<Case> cases = {
        {"{}", std::string("{\"properties\":{") + kSong + "}}"},
        {"{\"type\":\"object\"}", std::string("{\"type\":\"object\",\"properties\":{") + kSong + "}}"},
        {"{\"type\":\"object\",\"properties\":{\"a\":{\"type\":\"string\"}},\"required\":[\"a\"]}",
         std::string("{\"type\":\"object\",\"properties\":{") + kSong + ",\"a\":{\"type\":\"string\"}},\"required\":[\"a\"]}"},
        {"{ \"properties\" : { } , \"x\" : [ 1 , 2.5 ] }",
         std::string("{\"properties\":{") + kSong + "},\"x\":[1,2.5]}"},
        {"{\"properties\":3}", "{\"properties\":3}"},
        {"[1]", "[1]"},
    };
    for (const Case& c : cases) {
        // Static because the registration takes the row's address. It is filled anew for each case
        // and unregistered before the checks, so the probe doesn't reach the second half of the
        // test.
        static AgentToolExtra row;
        row = {"compose_probe", "Probe.", c.schema, 0, 1, noRun};
        agentRegisterTools(&row, 1);
        Listed l = listed(listLine(kMcpApp, false));
        agentRegisterTools(nullptr, 0);
        std::string want = std::string("{\"name\":\"compose_probe\",\"description\":\"Probe.\",\"inputSchema\":") +
                           c.spliced + "}";
        // Without this flag a probe missing from the list would pass unnoticed, as the comparison
        // inside the loop would never run.
        bool found = false;
        for (const std::string& object : l.objects)
            if (object.find("\"compose_probe\"") != std::string::npos) {
                found = true;
                EXPECT_EQ(object, want) << c.schema;
            }
        EXPECT_TRUE(found) << c.schema;
    }
    WithLayer layer;
    Listed l = listed(listLine(kMcpApp, false));
    for (size_t i = 0; i < l.names.size(); ++i) {
        if (l.names[i] == "list_proposals") {
            // The expected tail of the object. After the song property the three braces close the
            // properties, the schema and the tool, so song is proved to be the sole property of
            // list_proposals.
            std::string schema = std::string(",\"inputSchema\":{\"type\":\"object\",\"additionalProperties\":false,"
                                             "\"required\":[],\"properties\":{") +
                                 kSong + "}}}";
            // Keeps the subtraction in the next line from wrapping on a shorter object.
            ASSERT_GT(l.objects[i].size(), schema.size());
            EXPECT_EQ(l.objects[i].substr(l.objects[i].size() - schema.size()), schema);
        }
        bool appTool = false;
        for (const AppTool& t : kAppTools) appTool = appTool || l.names[i] == t.name;
        size_t properties = l.objects[i].find("\"properties\":{");
        ASSERT_NE(properties, std::string::npos) << l.names[i];
        // "properties":{ is 14 characters long, so the comparison looks at the first property, and
        // 6 is the length of "song" with its quotes. Both sides must agree: a tool outside
        // kAppTools has to start with song, and so do open_song and focus_song, while the other
        // application tools must not.
        EXPECT_EQ(l.objects[i].compare(properties + 14, 6, "\"song\"") == 0, !appTool || l.names[i] == "open_song" ||
                                                                                      l.names[i] == "focus_song")
            << l.names[i];
    }
}

// Every listed tool's input schema is a valid JSON Schema (2020-12) of type
// "object", checked by a real validator.
TEST(McpToolList, SchemasPassAJsonSchemaValidator) {
    // Prefers the system interpreter and falls back to the one found on PATH.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // A failed import, or no interpreter at all, gives a non-zero status, and the test is skipped
    // instead of failing on a machine without the package.
    if (std::system((python + " -c 'import jsonschema' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-jsonschema missing";
    test::TempDir dir;
    WithLayer layer;
    // Each answer ends in a newline, so joining them gives a file of two lines, which the script
    // parses one at a time.
    std::string lines = listLine(kMcpFile, true) + listLine(kMcpApp, true);
    test::writeText(dir.file("lists.jsonl"), lines);
    test::writeText(dir.file("check.py"),
                    "import json, sys, jsonschema\n"
                    "count = 0\n"
                    "for line in open(sys.argv[1], encoding='utf-8'):\n"
                    "    for t in json.loads(line)['result']['tools']:\n"
                    "        s = t['inputSchema']\n"
                    "        assert s.get('type') == 'object', t['name']\n"
                    "        assert isinstance(t['description'], str) and t['description'], t['name']\n"
                    "        jsonschema.Draft202012Validator.check_schema(s)\n"
                    "        count += 1\n"
                    "assert count > 30, count\n");
    // A failed assert or an invalid schema raises an exception, and Python then exits with a
    // non-zero status. The script's count check keeps an empty list from passing as valid.
    EXPECT_EQ(std::system((python + " " + dir.file("check.py") + " " + dir.file("lists.jsonl")).c_str()), 0);
}

}  // namespace
}  // namespace vx
