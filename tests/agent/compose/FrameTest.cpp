// The compose tools' frame and bridge, with test rows put behind the frame's
// seam so that the frame is tested apart from any tool of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/agent/MemoryVersions.h"
#include "tests/agent/SmallSong.h"
#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeBridge.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/TurnLog.h"
#include "core/agent/references/ReadReference.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/io/Json.h"

namespace vx::compose {
namespace {

// Tests the compose tools in two layers. The frame tests send a tool name and JSON text to
// composeTool through run, and read the parsed answer. The bridge tests go through runComposeTool
// or the registered tools on an AgentSong, where the outcome also tells whether the change was
// applied or became a proposal. Seam puts a small function in a tool's place while it is in scope;
// the rows aren't part of any song, so it has to be taken off again before another test runs.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Answers false whatever it is asked, so these tests run with no device behind them.
bool noDevice(void*, const char*) { return false; }
const ComposeDevice kNoDevice = {noDevice, nullptr};

// Holds one answer as raw text and as parsed JSON. The parsed values live in the arena, so json
// may be used only while this object exists.
struct Answer {
    std::string text;
    bool ok = false;
    // The length the tool reported, kept apart from text because it also counts the closing NUL.
    u64 count = 0;
    Arena arena{};
    JsonValue* json = nullptr;
    Answer() { arena.init(nullptr, 4096); }
    ~Answer() { arena.destroy(); }
    // Walks the list of errors to the one asked for. A missing list or too high an index gives
    // "(none)", so a failed test shows a readable mismatch and doesn't follow a null pointer.
    std::string error(u32 i) {
        JsonValue* e = member(json, "errors");
        u32 n = 0;
        for (JsonValue* v = e ? e->child : nullptr; v; v = v->next, ++n)
            if (n == i) return v->string;
        return "(none)";
    }
    // A missing key and an empty list both count as 0; a test that has to tell them apart looks
    // the member up itself.
    u32 count_of(const char* key) {
        JsonValue* e = member(json, key);
        return e ? e->count : 0;
    }
};

void run(test::SmallSong& song, const char* tool, const char* args, Answer& a) {
    Array<char> out;
    out.init(nullptr);
    // Null arguments are passed on with length 0, since strlen may not be given a null pointer.
    a.ok = composeTool(song.editor, kNoDevice, tool, args, args ? std::strlen(args) : 0, &out);
    a.count = out.count;
    // Building the string from the pointer stops at the NUL, so text is one byte shorter than
    // count.
    a.text = out.items ? std::string(out.items) : "";
    // Parsed from the copy in the answer and not from out, whose memory is released on the next
    // line.
    a.json = jsonParse(a.text.data(), a.text.size(), &a.arena);
    out.release();
}

// Test rows: one that adds a marker then errs, one that notes and errs a lot.
bool changeThenFail(Ctx& ctx, JsonValue*) {
    u32 id = 0;
    addMarker(*ctx.editor, 0, "Verse", 0, &id);
    ctx.error("form: a refusal after a change");
    // The row returns true, so it is the error alone that makes the call fail. By then the marker
    // is already in the document, and the frame has to take it out.
    return true;
}
bool changeAndSucceed(Ctx& ctx, JsonValue* args) {
    u32 id = 0;
    // The name comes from the arguments, with Verse as the default, so a test can see that what it
    // passed reached the row.
    addMarker(*ctx.editor, 0, args->str("name", "Verse"), 0, &id);
    ctx.note("one section made");
    return true;
}
bool chatty(Ctx& ctx, JsonValue*) {
    ctx.prefix = "form: ";
    // Two more errors than the 12 that are kept.
    for (u32 i = 0; i < 14; ++i) ctx.error("error %u", i + 1);
    // i % 26 gives notes 0 to 25 and then 0 to 3 again: 30 calls with 26 different texts, of which
    // 24 are kept.
    for (u32 i = 0; i < 30; ++i) ctx.note("note %u", i % 26);
    return true;
}
bool longTexts(Ctx& ctx, JsonValue*) {
    // The letter added below takes two bytes in UTF-8, so the texts come to 1600 and 600 bytes.
    // Both are made to run out of room inside that last letter.
    std::string error(1598, 'a'), note(598, 'b');
    ctx.error("%sé", error.c_str());
    ctx.note("%sé", note.c_str());
    return true;
}
// Fails without saying why, the opposite of changeThenFail, which returns true but reports an
// error.
bool quietFailure(Ctx&, JsonValue*) { return false; }

// The destructor takes the row off again even when an ASSERT leaves the test early. Only the
// pointer to the name is kept, so the name must outlive the seam, as a string literal does.
struct Seam {
    const char* name;
    Seam(const char* tool, RunFn run) : name(tool) { setRowForTest(tool, run); }
    ~Seam() { setRowForTest(name, nullptr); }
};

// The rows differ in what is wrong: valid JSON that is an array, JSON that breaks off, a name
// whose capital makes it unknown, and no name at all. None of these answers has a tool member.
TEST(ComposeFrame, RefusesUnknownToolsAndNonObjects) {
    test::SmallSong song;
    struct Case {
        const char* tool;
        const char* args;
        const char* error;
    } cases[] = {
        {"set_form", "[]", "the arguments aren't a JSON object"},
        {"set_form", "{\"a\":", "the arguments aren't a JSON object"},
        {"Set_form", "{}",
         "no tool \"Set_form\" (there are set_form, set_chords, add_part, write_part, vary, set_sound, "
         "mix_template, song_recipe, compose_song, read_smart, set_smart, write_out_smart, measure, check, "
         "read_reference, set_layers, read_layers)"},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Answer a;
        run(song, c.tool, c.args, a);
        EXPECT_FALSE(a.ok);
        ASSERT_NE(a.json, nullptr) << a.text;
        EXPECT_EQ(member(a.json, "tool"), nullptr) << a.text;
        // The row with null for everything has no expected text; it only has to fail with an
        // answer that can be parsed.
        if (c.error) { EXPECT_EQ(a.error(0), c.error); }
        EXPECT_EQ(a.count, a.text.size() + 1) << "the NUL is counted";
    }
}

TEST(ComposeFrame, UnbuiltRowsFailClearly) {
    test::SmallSong song;
    for (const ToolRow& row : kTools) {
        // Only rows not yet built are tried, so the loop has less to do as tools are built and
        // nothing once all of them are.
        if (row.built) continue;
        Answer a;
        run(song, row.name, "", a);
        EXPECT_FALSE(a.ok) << row.name;
        ASSERT_NE(a.json, nullptr) << a.text;
        EXPECT_STREQ(member(a.json, "tool")->string, row.name);
        EXPECT_EQ(a.count_of("errors"), 1u) << a.text;
        EXPECT_EQ(composeToolBuilt(row.name), row.built == 1) << row.name;
    }
    EXPECT_EQ(song.editor.history.undoStack.count, 0u);
    // Whether a tool edits is asked by name alone. Null and "edit", which isn't a compose tool,
    // both give false.
    EXPECT_TRUE(composeToolEdits("set_form"));
    EXPECT_FALSE(composeToolEdits("measure"));
    EXPECT_FALSE(composeToolEdits(nullptr));
    EXPECT_FALSE(composeToolEdits("edit"));
}

TEST(ComposeFrame, AFailedEditLeavesNoTrace) {
    test::SmallSong song;
    Seam seam("set_form", changeThenFail);
    u64 before = song.doc.hash();
    Answer a;
    run(song, "set_form", "{}", a);
    EXPECT_FALSE(a.ok);
    // The row did add a marker, so an equal hash means the change was taken back. The checks of
    // the stack and the depth show that taking it back left nothing in the history either.
    EXPECT_EQ(song.doc.hash(), before);
    EXPECT_EQ(song.doc.markers.count, 0u);
    EXPECT_EQ(song.editor.history.undoStack.count, 0u);
    EXPECT_EQ(song.editor.history.depth, 0u);
    EXPECT_EQ(a.error(0), "form: a refusal after a change");
}

TEST(ComposeFrame, AnEditIsOneStepAndTheAnswerHasItsShape) {
    test::SmallSong song;
    Seam seam("set_form", changeAndSucceed);
    Answer a;
    run(song, "set_form", R"({"name":"Chorus"})", a);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(song.editor.history.undoStack.count, 1u);
    ASSERT_EQ(song.doc.markers.count, 1u);
    EXPECT_STREQ(song.doc.markers[0].name, "Chorus");
    ASSERT_NE(a.json, nullptr) << a.text;
    // The order of the keys is part of the answer's shape: tool, ok, then notes. A success has no
    // errors.
    JsonValue* first = a.json->child;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->key, "tool");
    EXPECT_STREQ(first->next->key, "ok");
    EXPECT_STREQ(first->next->next->key, "notes");
    EXPECT_EQ(a.count_of("errors"), 0u);
}

TEST(ComposeFrame, KeepsTwelveErrorsAndDistinctNotes) {
    test::SmallSong song;
    Seam seam("read_smart", chatty);
    Answer a;
    // The empty argument text still reaches the row, so it counts as no arguments and not as
    // broken JSON.
    run(song, "read_smart", "", a);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.count_of("errors"), 12u);
    EXPECT_EQ(a.error(0), "form: error 1");
    // The first 12 of the 14 are kept and the last two dropped, each with the prefix the row set.
    EXPECT_EQ(a.error(11), "form: error 12");
    EXPECT_EQ(a.count_of("notes"), 24u);  // 26 distinct offered, repeats dropped, 24 kept

    Seam quiet("check", quietFailure);
    Answer q;
    run(song, "check", "{}", q);
    EXPECT_FALSE(q.ok);
    // No errors member at all, rather than an empty list, when the row gave no reason.
    EXPECT_EQ(member(q.json, "errors"), nullptr) << q.text;
}

TEST(ComposeFrame, CutsOnCharacterBoundaries) {
    test::SmallSong song;
    Seam seam("measure", longTexts);
    Answer a;
    run(song, "measure", "{}", a);
    ASSERT_NE(a.json, nullptr) << "a cut inside a character makes the answer unreadable";
    // The letter has to go as a whole. Keeping only the first of its two bytes would leave text
    // that isn't valid UTF-8.
    EXPECT_EQ(a.error(0), std::string(1598, 'a'));
    EXPECT_EQ(std::string(member(a.json, "notes")->child->string), std::string(598, 'b'));
}

TEST(ComposeFrame, SchemasListAllSeventeen) {
    Array<char> out;
    out.init(nullptr);
    const char* text = composeToolSchemas(&out);
    EXPECT_EQ(out.count, std::strlen(text) + 1);
    Arena arena;
    arena.init(nullptr, 65536);
    // count includes the NUL, which isn't part of the JSON, so one byte less is parsed.
    JsonValue* list = jsonParse(text, out.count - 1, &arena);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->kind, kJsonArray);
    EXPECT_EQ(list->count, 17u);
    u32 i = 0;
    for (JsonValue* row = list->child; row; row = row->next, ++i) {
        // The schemas must come in the order of kTools, since both are walked with the same index.
        EXPECT_STREQ(row->str("name", ""), kTools[i].name);
        EXPECT_TRUE(isString(row->get("description")));
        JsonValue* schema = row->get("input_schema");
        ASSERT_NE(schema, nullptr);
        EXPECT_STREQ(schema->str("type", ""), "object");
    }
    arena.destroy();
    out.release();
    EXPECT_STREQ(stepLabel("set_form"), "Song Form");
    EXPECT_STREQ(stepLabel("compose_song"), "Compose a Song");
}

TEST(ComposeFrame, JsonHelpers) {
    EXPECT_TRUE(equalsNoCase("Chorus", "cHORUS"));
    EXPECT_FALSE(equalsNoCase("É", "é"));  // only A-Z fold
    EXPECT_FALSE(equalsNoCase(nullptr, ""));
    EXPECT_FALSE(isString(nullptr));
    EXPECT_FALSE(isNumber(nullptr));
    // member takes a null object, which lets the helpers above look into an answer that couldn't
    // be parsed.
    EXPECT_EQ(member(nullptr, "a"), nullptr);
}

// --- The bridge ----------------------------------------------------------------------------

struct BridgeSong : test::SmallSong {
    AgentSong song{};
    test::MemoryVersions versions;
    BridgeSong() {
        song.init(&doc, &editor, nullptr, nullptr);
        song.save = test::memorySave;
        song.read = test::memoryRead;
        song.context = &versions;
        song.turn = agentNewTurn(song);
        composeRegisterAgentTools(runAgentTool);
    }
    // This body runs before the versions member and the SmallSong base are destroyed, so the song
    // is released while all it points to still exists.
    ~BridgeSong() { song.destroy(); }
    std::string answer() { return std::string(song.answer.items ? song.answer.items : "", song.answer.count); }
};

TEST(ComposeBridge, OffersOnlyBuiltTools) {
    BridgeSong f;
    u32 built = 0;
    // built is 0 or 1 in each row, so the sum is the number of tools that should be offered.
    for (const ToolRow& row : kTools) built += row.built;
    // The constructor has registered the tools once already. Registering again must give the same
    // count and not add the tools a second time.
    ASSERT_EQ(composeRegisterAgentTools(runAgentTool), built);
    for (u32 i = 0; i < built; ++i) {
        const ComposeAgentTool& tool = composeAgentTools()[i];
        EXPECT_TRUE(composeToolBuilt(tool.name)) << tool.name;
        EXPECT_EQ(tool.writes != 0, composeToolEdits(tool.name)) << tool.name;
        // Tools that edit take a title and the others don't, so the schema has to agree with
        // composeToolEdits.
        EXPECT_EQ(std::strstr(tool.schema, "\"title\":{") != nullptr, composeToolEdits(tool.name)) << tool.schema;
    }
    char title[96];
    // An empty title and arguments that can't be parsed both fall back to the default given.
    EXPECT_STREQ(titleOf(R"({"title":""})", "Chords", title), "Chords");
    EXPECT_STREQ(titleOf(R"({"title":"Verse chords"})", "Chords", title), "Verse chords");
    EXPECT_STREQ(titleOf("[", "Chords", title), "Chords");
}

// read_reference goes to the references' own tool through the assistant,
// whatever its arguments; the compose frame itself refuses it.
TEST(ComposeBridge, ReadReferenceTakesItsOwnRoad) {
    BridgeSong f;
    Answer framed;
    run(f, "read_reference", "{}", framed);
    EXPECT_FALSE(framed.ok);
    EXPECT_EQ(framed.error(0),
              "read_reference reads the references a song's file keeps: call it through the Assistant's tools "
              "(kivo-mcp)");
    u32 count = composeRegisterAgentTools(runAgentTool);
    composeSetReferenceTool(referenceTool);
    const ComposeAgentTool* tool = nullptr;
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(composeAgentTools()[i].name, "read_reference") == 0) tool = &composeAgentTools()[i];
    ASSERT_NE(tool, nullptr);
    // An array and an empty text are among the arguments on purpose. All four get the reference
    // tool's own answer and not the frame's complaint about a JSON object, which shows that the
    // frame was never asked.
    for (const char* args : {"{}", "[1]", "", "{\"reference\":\"r1\"}"}) {
        AgentToolOutcome out = tool->run(f.song, args);
        EXPECT_EQ(out.error, 1) << args;
        EXPECT_EQ(out.applied, 0) << args;
        EXPECT_EQ(f.answer(), "this song keeps no references") << args;
    }
}

TEST(ComposeBridge, AProposingToolOnASongWithContentBecomesAnEdit) {
    BridgeSong f;
    Seam seam("set_chords", changeAndSucceed);
    // The test depends on this: a song without content would be changed directly and no proposal
    // made.
    ASSERT_TRUE(composeSongHasContent(f.doc));
    struct Case {
        const char* args;
        bool applied;
    } cases[] = {
        {R"({"mode":"Apply","name":"Bridge","title":""})", false},
        {R"({"name":"Bridge"})", false},
    };
    for (const Case& c : cases) {
        u64 before = f.doc.hash();
        AgentToolOutcome out = runComposeTool(f.song, "set_chords", c.args);
        std::string said = f.answer();
        EXPECT_EQ(out.error, 0) << said;
        EXPECT_NE(out.proposal, 0u) << said;
        EXPECT_EQ(out.applied, 0) << said;
        EXPECT_EQ(f.doc.hash(), before) << "a proposal leaves the song as it is";
        EXPECT_NE(said.find("one section made"), std::string::npos) << said;
        Proposal* made = f.song.proposal(out.proposal);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->title, "Chords") << "an empty title gives the default";
    }
    // Only the exact word "apply" asks the edit tool to apply; its own rules
    // still make a structural change a proposal, and say so.
    EXPECT_EQ(f.answer().find("apply directly"), std::string::npos) << f.answer();
    // A second song, so that the answer read here owes nothing to the proposals made on the first.
    BridgeSong g;
    AgentToolOutcome out = runComposeTool(g.song, "set_chords", R"({"mode":"apply","name":"Bridge"})");
    EXPECT_EQ(out.error, 0) << g.answer();
    EXPECT_NE(g.answer().find("too big to apply directly"), std::string::npos) << g.answer();
}

TEST(ComposeBridge, AnEmptySongIsChangedDirectly) {
    // Built by hand because BridgeSong starts from SmallSong, which has content already.
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    AgentSong song{};
    test::MemoryVersions versions;
    song.init(&doc, &editor, nullptr, nullptr);
    song.save = test::memorySave;
    song.read = test::memoryRead;
    song.context = &versions;
    song.turn = agentNewTurn(song);
    {
        // The extra scope ends the seam before the song, editor and document are taken down.
        Seam seam("set_chords", changeAndSucceed);
        ASSERT_FALSE(composeSongHasContent(doc));
        AgentToolOutcome out = runComposeTool(song, "set_chords", R"({"name":"Intro"})");
        std::string said(song.answer.items, song.answer.count);
        EXPECT_EQ(out.error, 0) << said;
        EXPECT_EQ(out.applied, 1) << said;
        EXPECT_EQ(out.proposal, 0u);
        EXPECT_EQ(doc.markers.count, 1u);
        // The answer begins with the frame's own JSON, which shows that the tool ran on the song
        // itself and didn't go through a proposal.
        EXPECT_EQ(said.rfind("{\"tool\"", 0), 0u) << said;
    }
    // Taken down in the reverse of the order they were set up: the song points to the editor and
    // the document, and the editor to the document.
    song.destroy();
    editor.destroy();
    doc.destroy();
}

// What only the road to the edit tool reads never reaches the tool itself.
bool refusesTheRoadsWords(Ctx& ctx, JsonValue* args) {
    // Either key is refused whatever its value, so the bridge must strip both before the row is
    // run, or the call comes back with an error.
    if (member(args, "mode") || member(args, "alternative")) {
        ctx.error("the tool was handed mode or alternative");
        return true;
    }
    return changeAndSucceed(ctx, args);
}

// Where the AI app decides alone, a proposing tool on a song with content
// follows the edit tool's rule: its proposal goes in (the call layer takes
// it) unless "propose" or a version is asked, and then it waits.
TEST(ComposeBridge, WhereTheAppDecidesAloneOnlyProposeOrAVersionWaits) {
    Seam seam("set_chords", refusesTheRoadsWords);
    struct Case {
        const char* args;
        bool waits;
        bool version;
    };
    // Only the exact word "propose" or a named alternative makes a proposal wait; "Propose" with a
    // capital is handled as if no mode were given.
    static const Case kCases[] = {
        {R"({"name":"Bridge"})", false, false},
        {R"({"name":"Bridge","mode":"apply"})", false, false},
        {R"({"name":"Bridge","mode":"Propose"})", false, false},
        {R"({"name":"Bridge","mode":"propose"})", true, false},
        {R"({"name":"Bridge","alternative":"minor"})", true, true},
    };
    for (const Case& c : kCases) {
        BridgeSong f;
        f.song.alone = 1;
        u64 before = f.doc.hash();
        AgentToolOutcome out = runComposeTool(f.song, "set_chords", c.args);
        std::string said = f.answer();
        EXPECT_EQ(out.error, 0) << c.args << ": " << said;
        Proposal* made = f.song.proposal(out.proposal);
        ASSERT_NE(made, nullptr) << c.args << ": " << said;
        EXPECT_EQ(made->waits != 0, c.waits) << c.args << ": " << said;
        // A version belongs to a set, so only the row with an alternative may have one.
        EXPECT_EQ(made->set != 0, c.version) << c.args;
        EXPECT_EQ(f.doc.hash(), before) << "the call layer takes it in, not the bridge";
        // The answer says what save leaves out in one wording for a single proposal and another
        // for a set. Either may appear when something waits, and neither when nothing does.
        EXPECT_EQ(said.find("save writes the song without it") != std::string::npos ||
                      said.find("save writes the song without the set") != std::string::npos,
                  c.waits)
            << c.args << ": " << said;
    }
}

// The song-building tools take mode and alternative as the edit tool names
// them, once each, and say what waiting means for save; compose_song (whose
// "mode" is a chart version) and the other tools take neither.
TEST(ComposeBridge, ProposingToolsSayHowTheyWait) {
    BridgeSong f;
    u32 count = composeRegisterAgentTools(runAgentTool);
    u32 proposing = 0;
    for (u32 i = 0; i < count; ++i) {
        const ComposeAgentTool& tool = composeAgentTools()[i];
        std::string schema = tool.schema, description = tool.description;
        // The alternative property marks a tool as one that proposes, and it is held against the
        // fixed list of names below.
        bool waits = has(schema, "\"alternative\":{");
        const char* kEdits[] = {"set_form", "set_chords", "add_part", "write_part", "vary", "set_smart"};
        bool listed = false;
        for (const char* name : kEdits) listed = listed || std::strcmp(name, tool.name) == 0;
        EXPECT_EQ(waits, listed) << tool.name;
        EXPECT_EQ(has(description, "save writes the song without what waits."), listed) << tool.name;
        // A tool may have a mode of its own, so adding the edit tool's mode on top could give the
        // schema the same key twice. The parser might not object to that, so the occurrences are
        // counted in the text.
        size_t modes = 0;
        for (size_t at = schema.find("\"mode\":"); at != std::string::npos; at = schema.find("\"mode\":", at + 1))
            ++modes;
        EXPECT_LE(modes, 1u) << tool.name << ": " << schema;
        // Matches only the mode with propose and apply as its values, so a mode that means
        // something else doesn't count.
        bool editMode = has(schema, R"("mode":{"type":"string","enum":["propose","apply"])");
        EXPECT_EQ(editMode, listed) << tool.name << ": " << schema;
        Arena arena;
        arena.init(nullptr, 16 * 1024);
        EXPECT_NE(jsonParse(tool.schema, std::strlen(tool.schema), &arena), nullptr) << tool.name;
        arena.destroy();
        proposing += listed ? 1 : 0;
    }
    // The loop sees registered tools only, so this total also fails if one of the six names is
    // missing from them.
    EXPECT_EQ(proposing, 6u);
}

TEST(ComposeBridge, TheEditOpRunsOnlyEditingTools) {
    test::SmallSong song;
    Array<char> out;
    out.init(nullptr);
    // measure is a compose tool but doesn't edit, so it is refused with the same words as an
    // unknown name. Null is reported as an empty name.
    EXPECT_FALSE(composeOnCopy(song.editor, "measure", "{}", out));
    EXPECT_EQ(std::string(out.items, out.count), R"({"ok":false,"errors":["no compose tool \"measure\" that edits"]})");
    EXPECT_FALSE(composeOnCopy(song.editor, nullptr, "{}", out));
    // The same buffer is used again and compared in full, so each call must replace the text
    // before it and not add to it.
    EXPECT_EQ(std::string(out.items, out.count), R"({"ok":false,"errors":["no compose tool \"\" that edits"]})");
    {
        Seam seam("set_form", changeAndSucceed);
        EXPECT_TRUE(composeOnCopy(song.editor, "set_form", "{}", out));
        // The frame counts a closing NUL in its answer, as the tests above show; here the last
        // byte counted has to be part of the text itself.
        EXPECT_NE(out.items[out.count - 1], 0) << "the NUL is taken off";
    }
    out.release();
}

}  // namespace
}  // namespace vx::compose
