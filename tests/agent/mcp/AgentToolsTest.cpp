// The assistant's song state, proposals, the edit tool, the dispatcher and the
// catalogue, driven through runAgentTool on the small test song.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/agent/MemoryVersions.h"
#include "tests/agent/SmallSong.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/ops/OpSchemas.h"
#include "core/agent/session/Session.h"
#include "core/agent/proposals/TurnLog.h"
#include "core/agent/text/SongTexts.h"
#include "core/app/Preferences.h"
#include "core/base/Allocator.h"
#include "core/base/Text.h"
#include "core/edit/ClipOps.h"
#include "core/edit/LayerOps.h"
#include "core/edit/PatchOps.h"
#include "core/model/Processors.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/net/SongImage.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"
#include "core/io/song/SongFile.h"

namespace vx::test {
namespace {

// Whole saved songs kept in memory: the checkpoint saver and reader of a host
// without a version history folder.
// The small song with its AgentSong in a turn, checkpoints kept in memory.
struct AgentFixture : SmallSong {
    // Points at the doc and editor of the SmallSong base. The base is built before this member and
    // destroyed after it, so both still exist when the destructor calls song.destroy().
    AgentSong song{};
    // Reached by memorySave and memoryRead through song.context. The destructor's body runs before
    // any member goes, so the versions are still there during song.destroy().
    MemoryVersions versions;

    // Order matters: init first ties the AgentSong to the song and its editor, then the hooks and
    // the turn are set on it. A test that calls agentNewTurn again starts a second turn; without
    // that, all its edits belong to this one.
    AgentFixture() {
        song.init(&doc, &editor, nullptr, nullptr);
        song.save = memorySave;
        song.read = memoryRead;
        song.context = &versions;
        song.turn = agentNewTurn(song);
        // The SmallSong's notes keep their numbers #1 to #4.
        song.aliases.aliasOf(g0);
        // aliasOf gives a note the next free number the first time it sees it, and the same number
        // afterwards. So the order of these four calls is what makes g0 #1, g1 #2, k0 #3 and d0
        // #4. Swapping them would point the "#1" in the tests' ops at another note.
        song.aliases.aliasOf(g1);
        song.aliases.aliasOf(k0);
        song.aliases.aliasOf(d0);
    }
    ~AgentFixture() { song.destroy(); }

    // Runs one tool and returns a copy of its answer. The copy matters because song.answer is used
    // again by the next call, and a test often compares two answers. The text is taken by count,
    // with "" standing in when the buffer has no storage.
    std::string call(const char* tool, const std::string& input, AgentToolOutcome* outcome = nullptr) {
        AgentToolOutcome out = runAgentTool(song, tool, input.c_str());
        // The outcome is overwritten whole, so one variable can serve several calls without
        // keeping a flag from an earlier one.
        if (outcome) *outcome = out;
        return std::string(song.answer.items ? song.answer.items : "", song.answer.count);
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An edit applied directly still uses up a proposal number: the outcome says proposal 0, as
// nothing waits for the person, while the after-checkpoint carries number 1.
TEST(AgentTools, ApplyModeTempoIsOneUndoStepWithoutProposal) {
    AgentFixture f;
    AgentToolOutcome out{};
    std::string answer =
        f.call("edit", R"({"title":"Faster","mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":140}]})", &out);
    EXPECT_EQ(out.error, 0) << answer;
    EXPECT_EQ(out.applied, 1) << answer;
    EXPECT_EQ(out.proposal, 0u);
    EXPECT_EQ(answer, "op 1 (tempo): ok\napplied: 0 note changes; Tempo: 120 \xE2\x86\x92 140 BPM; the person can undo "
                      "it\n");
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_STREQ(f.editor.history.undoStack[0].label, "Assistant: Faster");
    // A checkpoint before and after; a host's saver saves the after-version
    // once more (the retake).
    ASSERT_EQ(f.song.checkpoints.count, 2u);
    EXPECT_EQ(f.versions.saves, 3u);
    EXPECT_EQ(f.song.checkpoints[1].proposal, 1u);
}

// Muting bars of one long clip cuts it in pieces: the notes stored again in the
// pieces sound as before, so the words name the clips, in bars the song has,
// and no note change.
TEST(AgentTools, MutingInsideAClipNamesOnlyBarsTheSongHas) {
    struct Case {
        u32 bars;          // the clip's, one note a bar
        const char* mute;  // the bars muted
        const char* said;
    };
    // The clip keeps the bars before the muted one, and the bars after it and the muted bar become
    // clips of their own. Ten bars with bar 8 muted give 1-7, 9-10 and 8. With bar 10 muted
    // nothing is left behind it, so only 1-9 and 10 may be named and no bar 11. In the 150-bar
    // clip the long rest is named whole, as 4-150.
    static const Case kCases[] = {
        {10, "8",
         "proposal 1: moves or resizes the clip on Organ in bars 1-7; places a clip on Organ in bars 9-10; places a "
         "clip on Organ in bar 8; shown to the person"},
        {10, "10", "proposal 1: moves or resizes the clip on Organ in bars 1-9; places a clip on Organ in bar 10;"},
        {150, "3", "proposal 1: moves or resizes the clip on Organ in bars 1-2; places a clip on Organ in bars 4-150;"},
    };
    // A fresh fixture for each row makes every proposal number 1, which the expected texts rely
    // on.
    for (const Case& c : kCases) {
        AgentFixture f;
        u32 organ = 0, inst = 0;
        ASSERT_EQ(addKeysTrack(f.editor, "Organ", 0, 21, 108, &organ), kEditDone);
        ASSERT_EQ(addClip(f.editor, trackVoice(f.doc, organ, 0), 0, i64(c.bars) * kBarTicks, &inst), kEditDone);
        // One note at the head of each bar gives each piece of the cut clip notes to store again.
        // If the diff took those for edits, the answer would speak of note changes, which the last
        // check in the loop refuses.
        for (u32 bar = 0; bar < c.bars; ++bar)
            ASSERT_EQ(addKeyNote(f.editor, f.doc.instance(inst)->contentId, i64(bar) * kBarTicks, 960, 60, 100,
                                 nullptr),
                      kEditDone);
        f.editor.history.clear();
        // No mode is given, and the edit becomes a proposal instead of going into the song.
        std::string answer = f.call("edit", std::string(R"({"title":"Out","ops":[{"op":"mute","track":"Organ","bars":")") +
                                                c.mute + R"("}]})");
        EXPECT_TRUE(has(answer, c.said)) << c.mute << "\n" << answer;
        EXPECT_FALSE(has(answer, "note change")) << c.mute << "\n" << answer;
    }
}

// The op list's bound, at it and one past it, as an array and as the string
// form: past it nothing is applied, no step or proposal is made and the
// answer says the bound.
TEST(AgentTools, OneEditTakesAtMostItsBoundOfOps) {
    // With asString the ops are sent as a JSON string that holds the array, a form the edit tool
    // also reads. Its bound has to hold after unpacking too.
    struct Case {
        u32 ops;
        bool asString;
        bool refused;
    };
    const Case cases[] = {{kMaxOpsPerCall, false, false}, {kMaxOpsPerCall + 1, false, true},
                          {kMaxOpsPerCall + 1, true, true}, {kMaxOpsPerCall * 4, false, true}};
    for (const Case& c : cases) {
        AgentFixture f;
        std::string list = "[";
        // The bpm runs from 60 to 159 and starts again at 60 for i = 100, so no op is refused for
        // its value however long the list is. All ops write the tempo of bar 1, so even a full
        // list ends as one tempo change and is small enough to apply.
        for (u32 i = 0; i < c.ops; ++i) {
            if (i) list += ",";
            // In the string form the quotes inside each op carry a backslash, because the whole
            // array is wrapped in quotes further down. Braces, digits and commas need none.
            list += c.asString ? R"({\"op\":\"tempo\",\"bar\":1,\"bpm\":)" : R"({"op":"tempo","bar":1,"bpm":)";
            list += std::to_string(60 + i % 100) + "}";
        }
        list += "]";
        std::string ops = c.asString ? "\"" + list + "\"" : list;
        AgentToolOutcome out{};
        std::string answer = f.call("edit", R"({"mode":"apply","ops":)" + ops + "}", &out);
        SCOPED_TRACE(std::to_string(c.ops) + (c.asString ? " ops in a string" : " ops"));
        if (!c.refused) {
            EXPECT_EQ(out.error, 0) << answer.substr(0, 200);
            EXPECT_EQ(out.applied, 1);
            // The line of the last op shows that the list was run to its end and not cut short at
            // some smaller count.
            EXPECT_TRUE(has(answer, "op " + std::to_string(c.ops) + " (tempo): ok")) << answer.substr(0, 200);
            continue;
        }
        EXPECT_EQ(out.error, 1);
        EXPECT_EQ(out.applied, 0);
        EXPECT_EQ(out.proposal, 0u);
        // A refused call must leave no trace at all, neither an undo step nor a proposal holding
        // the first ops of the list.
        EXPECT_EQ(f.steps(), 0u);
        EXPECT_EQ(f.song.proposals.count, 0u);
        EXPECT_TRUE(has(answer, "more than " + std::to_string(kMaxOpsPerCall) + " ops in one edit")) << answer;
    }
}

// The second edit is chained onto the proposal the turn already has: the titles are joined with ";
// ", the op lists become one and the op numbers go on, so the only op of the second call is
// reported as op 2.
TEST(AgentTools, ProposingEditsOfOneTurnJoinOneProposal) {
    AgentFixture f;
    AgentToolOutcome out{};
    std::string first = f.call("edit", R"({"title":"Softer","ops":[{"op":"set","notes":["#1"],"velocity":40}]})", &out);
    EXPECT_EQ(out.proposal, 1u) << first;
    EXPECT_TRUE(has(first, "proposal 1: 1 note changes in bars 1-1; shown to the person\n")) << first;
    u64 before = f.doc.hash();
    std::string second =
        f.call("edit", R"({"title":"Louder","ops":"[{\"op\":\"set\",\"notes\":[\"#2\"],\"velocity\":120}]"})", &out);
    EXPECT_EQ(out.proposal, 1u) << second;
    EXPECT_EQ(second.rfind("added to proposal 1, after its 1 earlier ops (one proposal for the person):\n", 0), 0u)
        << second;
    EXPECT_TRUE(has(second, "op 2 (set): ok")) << second;
    EXPECT_EQ(f.doc.hash(), before);  // proposals never touch the song
    ASSERT_EQ(f.song.proposals.count, 1u);
    Proposal* p = f.song.proposals[0];
    EXPECT_STREQ(p->title, "Softer; Louder");
    EXPECT_EQ(opCountOf(textCStr(p->ops)), 2u);
    // Reads during the turn see the proposal; read_selection never does.
    std::string sel = f.call("read_selection", "");
    EXPECT_EQ(sel, "nothing selected (no view is open)\n");
    std::string bars = f.call("read_bars", R"({"bars":"1-2","tracks":null,"ids":false})");
    // The velocities 40 and 120 stand only in the proposal's clone. The read shows them because a
    // read during the turn looks at the clone, while the hash check above shows that the song has
    // not moved.
    EXPECT_TRUE(has(bars, "1 | q 5.3^v40 | q 3.2^v120 | h r |\n")) << bars;
    // Accepting is one step that makes the song equal to the clone, which the
    // accepted proposal then hands back.
    u64 clone = p->clone.hash();
    // -1 and -1 give no bar range, so the whole proposal is taken.
    ASSERT_TRUE(agentAccept(f.song, 1, -1, -1));
    EXPECT_EQ(p->state, kProposalAccepted);
    EXPECT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.doc.hash(), clone);
    EXPECT_FALSE(p->hasClone);
}

// Sixteen note changes is the most that apply mode puts straight into the song. One more turns the
// same request into a proposal, with a line in the answer that says so.
TEST(AgentTools, SeventeenNoteChangesAreTooBigToApply) {
    AgentFixture f;
    // Seventeen notes on the guitar, numbered #5 to #21.
    std::string ids;
    // Each note is 120 ticks long and starts 120 after the one before, so they lie end to end from
    // bar 3 on without overlapping. Numbering each one as it is made gives #5 for i = 0 and #21
    // for i = 16.
    for (int i = 0; i < 17; ++i) {
        Handle h{};
        ASSERT_EQ(addNote(f.editor, f.guitarContent, 2 * kBarTicks + i * 120, 120, 3, 2, 100, &h), kEditDone);
        u32 n = f.song.aliases.aliasOf(h);
        if (i < 16) ids += std::string(ids.empty() ? "" : ",") + "\"#" + std::to_string(n) + "\"";
        if (i == 16) ids += ",\"#" + std::to_string(n) + "\"";
    }
    // Drops the undo steps that adding the notes made, so that steps() counts only what the
    // Assistant does.
    f.editor.history.clear();
    AgentToolOutcome out{};
    std::string answer =
        f.call("edit", R"({"mode":"apply","ops":[{"op":"set","notes":[)" + ids + R"(],"velocity":30}]})", &out);
    EXPECT_TRUE(has(answer, "too big to apply directly (AGENT.md's rules): made a proposal instead\n")) << answer;
    EXPECT_EQ(out.applied, 0);
    EXPECT_EQ(out.proposal, 1u);
    EXPECT_EQ(f.steps(), 0u);

    // Sixteen go in at once, in a new turn.
    f.song.turn = agentNewTurn(f.song);
    // Cutting at the last comma takes away ,"#21" and leaves the sixteen ids #5 to #20 as a valid
    // list.
    std::string sixteen = ids.substr(0, ids.rfind(','));
    answer = f.call("edit", R"({"mode":"apply","ops":[{"op":"set","notes":[)" + sixteen + R"(],"velocity":31}]})", &out);
    EXPECT_EQ(out.applied, 1) << answer;
    EXPECT_EQ(out.proposal, 0u);
    EXPECT_TRUE(has(answer, "applied: 16 note changes; the person can undo it\n")) << answer;
    EXPECT_EQ(f.steps(), 1u);
}

// A single tempo op is small enough to apply, as the first test shows, so the proposal here comes
// from asksFirst alone.
TEST(AgentTools, AskFirstMakesApplyAProposal) {
    AgentFixture f;
    f.song.asksFirst = 1;
    AgentToolOutcome out{};
    std::string answer = f.call("edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":99}]})", &out);
    EXPECT_EQ(out.applied, 0) << answer;
    EXPECT_EQ(out.proposal, 1u);
    EXPECT_EQ(f.steps(), 0u);
}

// A plain edit becomes version A as soon as the turn gets an alternative, with its title as the
// label. Each new label makes a proposal of its own up to C, while a label or letter already in
// use leads back to its proposal.
TEST(AgentTools, VersionsAtMostThree) {
    AgentFixture f;
    AgentToolOutcome out{};
    f.call("edit", R"({"title":"Plain","ops":[{"op":"tempo","bar":1,"bpm":100}]})", &out);
    ASSERT_EQ(out.proposal, 1u);
    std::string b = f.call("edit", R"({"alternative":"Slow","ops":[{"op":"tempo","bar":1,"bpm":80}]})", &out);
    ASSERT_EQ(out.proposal, 2u) << b;
    EXPECT_TRUE(has(b, "(version B \"Slow\"; this turn's versions: A \"Plain\", B \"Slow\")")) << b;
    // The blanks around the label are trimmed, so the later answers name it "Fast".
    std::string c = f.call("edit", R"({"alternative":" Fast ","ops":[{"op":"tempo","bar":1,"bpm":160}]})", &out);
    ASSERT_EQ(out.proposal, 3u) << c;
    std::string d = f.call("edit", R"({"alternative":"Medium","ops":[{"op":"tempo","bar":1,"bpm":120}]})", &out);
    EXPECT_EQ(out.error, 1);
    EXPECT_EQ(d, "three versions at most: this turn has A \"Plain\", B \"Slow\", C \"Fast\"; give one of their labels "
                 "to change it\n");
    // The three versions took numbers 1 to 3. The refused fourth must not use one up, so the next
    // free number is still 4.
    EXPECT_EQ(f.song.nextProposal, 4u);
    // Naming a version chains onto it.
    std::string onB = f.call("edit", R"({"alternative":"b","ops":[{"op":"key","bar":1,"key":"Am"}]})", &out);
    EXPECT_EQ(out.proposal, 2u) << onB;
    EXPECT_EQ(onB.rfind("added to version B \"Slow\" (proposal 2), after its 1 earlier ops:\n", 0), 0u) << onB;
    // show_alternative switches and refuses what names none.
    std::string shown = f.call("show_alternative", R"({"alternative":"fast"})", &out);
    EXPECT_EQ(shown.rfind("showing version C \"Fast\" (proposal 3)", 0), 0u) << shown;
    // shown holds the proposal's number, so version C reads as 3.
    EXPECT_EQ(f.song.shown, 3u);
    std::string none = f.call("show_alternative", R"({"alternative":"D"})", &out);
    EXPECT_EQ(out.error, 1);
    EXPECT_EQ(none, "no version \"D\": this turn's are A \"Plain\", B \"Slow\", C \"Fast\"\n");
    // Accepting one version leaves the others not taken.
    ASSERT_TRUE(agentAccept(f.song, 2, -1, -1));
    EXPECT_EQ(f.song.proposal(1)->state, kProposalNotTaken);
    EXPECT_EQ(f.song.proposal(3)->state, kProposalNotTaken);
}

// The answers are compared whole, since the model reads these sentences to correct its next call.
// Changing a word in a tool's text means changing it here too.
TEST(AgentTools, DispatcherErrorTexts) {
    AgentFixture f;
    struct Case {
        const char* tool;
        const char* input;
        const char* answer;
        u8 error;
    };
    // All rows run on one fixture, so none may edit the song; the last two checks of the test
    // confirm it. Only the faulty part of a list is quoted: "1-2,x" gives "x". In the row with
    // sixteen 1s followed by 17, the sixteen allowed ranges are used up, so the seventeenth is the
    // one refused although 17 alone has the form of a bar. Bars count from 1, which makes bar 0 a
    // refused op.
    static const Case kCases[] = {
        {"edit", "{\"ops\":", "the input isn't JSON", 1},
        {"nope", "{}", "no tool \"nope\" in this version of Kivo", 1},
        {nullptr, nullptr, "no tool \"\" in this version of Kivo", 1},
        {"edit", "{}", "\"ops\": an array of ops, [{\"op\": \xE2\x80\xA6}, \xE2\x80\xA6]", 1},
        {"edit", "{\"ops\":\"[1,\"}",
         "\"ops\" is a string that isn't a JSON array: send the array itself, \"ops\": [{\"op\": \xE2\x80\xA6}, "
         "\xE2\x80\xA6], not a string",
         1},
        {"edit", "{\"ops\":[{\"op\":\"tempo\",\"bar\":0}]}",
         "op 1 (tempo): refused \xC2\xB7 bar 0 isn't a bar\nnothing changed: every op was refused\n", 1},
        {"ask_person", "{\"question\":\"Keep?\",\"choices\":[\"Yes\"]}",
         "asked: the person's answer will be their next message\n", 0},
        {"thread_summary", "{\"text\":\"x\"}", "kept: earlier turns will be read from this summary\n", 0},
        {"offer", "{\"command_id\":\"file.export-audio\"}", "offered: a button is in the thread for the person\n", 0},
        {"offer", "{\"command_id\":\"app.quit\"}", "app.quit isn't one the Assistant may offer", 1},
        {"offer", "{\"command_id\":\"app.fly\"}", "no command \"app.fly\" (find_commands finds them)", 1},
        {"read_bars", "{\"bars\":\"1-2,x\",\"tracks\":null,\"ids\":false}",
         "\"x\" isn't a bar range (for example 13-20, one bar 13, or several: 5-8,13-16; at most 16)", 1},
        {"read_bars", "{\"bars\":\"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,17\",\"tracks\":null}",
         "\"17\" isn't a bar range (for example 13-20, one bar 13, or several: 5-8,13-16; at most 16)", 1},
        {"read_bars", "{\"bars\":\"1\",\"tracks\":[\"t1\",5]}",
         "no track \"5\": the song has t1 \"Guitar\", t2 \"Piano\", t3 \"Drums\"", 1},
        {"read_bars", "{\"bars\":\"1\",\"tracks\":\"Bass\"}",
         "no track \"Bass\" (the song has t1 \"Guitar\", t2 \"Piano\", t3 \"Drums\")", 1},
        {"read_bars", "{\"bars\":\"40\"}", "no bars there: the song has bars 1-4\n", 1},
        {"read_chords", "{\"bars\":\"x-y\"}", "\"x-y\" isn't a bar range (for example 13-20, or one bar: 13)", 1},
        {"play_layer", "{\"layer\":\"Combat\"}", "this song has no layers\n", 1},
        {"play_layer", "{\"layer\":\"all\"}",
         "nothing plays here (no app has the song open): every track chosen for nothing; measure "
         "{\"layer\":\"all\"} gives its numbers\n",
         0},
        {"show_alternative", "{\"alternative\":\"A\"}",
         "no versions to show: edit with alternative makes them (a label for each)\n", 1},
    };
    for (const Case& c : kCases) {
        // Called directly because one row passes a null tool and a null input, and the std::string
        // that f.call takes can't be built from null.
        AgentToolOutcome out = runAgentTool(f.song, c.tool, c.input);
        std::string got(f.song.answer.items, f.song.answer.count);
        EXPECT_EQ(got, c.answer) << (c.tool ? c.tool : "(null)") << " " << (c.input ? c.input : "");
        EXPECT_EQ(out.error, c.error) << c.input;
    }
    // A 60-byte single range is quoted whole (cut to 63 bytes).
    std::string longRange(60, '1');
    std::string got = f.call("read_bars", "{\"bars\":\"" + longRange + "\"}");
    EXPECT_EQ(got, "\"" + longRange + "\" isn't a bar range (for example 13-20, one bar 13, or several: 5-8,13-16; at "
                                      "most 16)");
    EXPECT_EQ(f.steps(), 0u);
    EXPECT_EQ(f.song.proposals.count, 0u);
}

// With a session the song plays the chosen layer, the engine hears of it and
// the person's selection can be read.
TEST(AgentTools, SessionPlaysLayersAndShowsTheSelection) {
    AgentFixture f;
    Session s;
    s.init(nullptr);
    f.song.session = &s;
    LayerSpec layers[2] = {};
    // The numbers show up again in the answers: 1500 is the 1.5 s crossfade. Piano has level 0 in
    // Verse, so it isn't named among the tracks heard, which leaves Guitar and Drums. Chorus lists
    // only the Piano, and its 0 gives a crossfade of 0.0 s.
    layers[0] = {"Verse", 1500, 3, {f.guitar, f.keys, f.drums}, {1000, 0, 800}};
    layers[1] = {"Chorus", 0, 1, {f.keys}, {1000}};
    ASSERT_EQ(setLayers(f.editor, layers, 2), kEditDone);
    // Static so that the lambda below can reach it without capturing anything. It outlives one run
    // of the test, hence the clear() when the test is repeated in one process.
    static std::vector<std::pair<u32, f64>> heard;
    heard.clear();
    EngineCalls calls{};
    calls.setLayer = [](Engine*, u32 layer, f64 time) { heard.push_back({layer, time}); };
    sessionSetEngineCalls(calls);
    int engine = 0;
    // Only the address is used, to give the session an engine that isn't null. The int behind it
    // is no Engine, so it must never be read through; the setLayer above ignores the pointer.
    s.engine = reinterpret_cast<Engine*>(&engine);
    // The expected ids come from the song's own order of layers: order[0] is Verse and order[1] is
    // Chorus, which is also the place the input "2" counts to.
    const Layer* order[2];
    ASSERT_EQ(layersInOrder(f.doc, order, 2), 2u);
    struct Case {
        const char* input;
        const char* answer;
        u32 layer;
    };
    // The rows depend on each other, because each answer names what played before: "from every
    // track", then "from Verse", then "was Chorus". Layer 0 stands for every track, and both "all"
    // and an empty name lead to it.
    const Case kCases[] = {
        {R"({"layer":"all"})", "every track plays again\n", 0},
        {R"({"layer":"verse"})",
         "the song plays \"Verse\" now (\"Guitar\", \"Drums\"), from every track, crossfading over 1.5 s while "
         "playing; the song is unchanged\n",
         order[0]->id},
        {R"({"layer":"2"})",
         "the song plays \"Chorus\" now (\"Piano\"), from Verse, crossfading over 0.0 s while playing; the song is "
         "unchanged\n",
         order[1]->id},
        {R"({"layer":""})", "every track plays again (was \"Chorus\")\n", 0},
    };
    // Goes up by exactly one per call, also for the first row, where every track was already
    // playing.
    u32 generation = s.changeGeneration;
    for (const Case& c : kCases) {
        AgentToolOutcome out{};
        EXPECT_EQ(f.call("play_layer", c.input, &out), c.answer) << c.input;
        EXPECT_EQ(out.error, 0);
        EXPECT_EQ(s.playingLayer, c.layer);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), std::make_pair(c.layer, -1.0));
        EXPECT_EQ(s.changeGeneration, ++generation);
    }
    EXPECT_EQ(heard.size(), 4u);
    // The engine calls are shared by all sessions of the process, so they are emptied again before
    // another test runs.
    sessionSetEngineCalls(EngineCalls{});

    EXPECT_EQ(f.call("read_selection", ""), "nothing selected\n");
    // g1 was numbered #2 by the fixture, and the answer uses that same number, so an op can name
    // the selected note.
    s.selection.push(f.g1);
    std::string one = f.call("read_selection", "");
    EXPECT_EQ(one.rfind("1 notes selected\n", 0), 0u) << one;
    EXPECT_TRUE(has(one, "#2")) << one;
    // The session is a local that goes before the fixture does. Unhooking it first keeps
    // song.destroy() from meeting a pointer to a dead session.
    f.song.session = nullptr;
    s.destroy();
}

// An unknown name beside a known one is only remarked on, as the answer still holds something
// useful. It is an error when no name is known or when ops isn't a list.
TEST(AgentTools, DescribeOps) {
    AgentFixture f;
    AgentToolOutcome out{};
    std::string both = f.call("describe_ops", R"({"ops":["tempo","fly"]})", &out);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(both.rfind("tempo: {", 0), 0u) << both;
    EXPECT_TRUE(has(both, "no op \"fly\"; the ops are: write, drums,")) << both;
    f.call("describe_ops", R"({"ops":["fly"]})", &out);
    EXPECT_EQ(out.error, 1);
    std::string none = f.call("describe_ops", R"({"ops":5})", &out);
    EXPECT_EQ(out.error, 1);
    EXPECT_EQ(none.rfind("ops: a list of op names ( the ops are: write,", 0), 0u) << none;
}

TEST(AgentTools, ToolTopicsAndStepLines) {
    Array<char> out;
    out.init(nullptr);
    // The match ignores capitals: DISTORTION leads to the devices line.
    toolTopicsInto("how do I add DISTORTION?", out);
    std::string text(out.items, out.count);
    EXPECT_EQ(text.rfind("your own tools for this:\ndevices: ", 0), 0u) << text;
    out.clear();
    toolTopicsInto("a ritardandos ok", out);  // keyword of 5+ letters the word begins with
    EXPECT_TRUE(has(std::string(out.items, out.count), "tempo over time")) << std::string(out.items, out.count);
    out.clear();
    // A message without a keyword must add nothing, not even the heading.
    toolTopicsInto("go", out);
    EXPECT_EQ(out.count, 0u);
    out.release();

    char line[160];
    agentStepSaid("read_song", "{}", "", line, sizeof line);
    EXPECT_STREQ(line, "read_song ");
    // The old values in the tool's answer are put in front of the input with was_ before their
    // names, but only for fields the input sets. complexity was 3 and is set to 5, so
    // was_complexity appears; feel was not part of the input and is left out.
    agentStepSaid("set_smart", R"({"track":"Bass","complexity":5})", R"(done "was": {"complexity":3,"feel":1})", line,
                  sizeof line);
    EXPECT_STREQ(line, R"(set_smart {"was_complexity":3,"track":"Bass","complexity":5})");
    std::string big(400, 'x');
    agentStepSaid("edit", big.c_str(), "", line, sizeof line);
    // "edit " takes 5 bytes and the 400-byte input is cut to 120, which makes 125 and fits the 160
    // bytes of line together with the closing zero.
    EXPECT_EQ(std::strlen(line), 5u + 120u);
    // With size 0 there is no room even for the closing zero, so the call may not write at all.
    agentStepSaid("edit", "{}", "", line, 0);
}

// Accepting replays the ops on the song and compares the result with the clone the person was
// shown. If they differ, the replay is undone and the clone's content is put in instead, so that
// the person gets exactly what was on show.
TEST(AgentTools, ReplayThatDivergesIsTakenBack) {
    AgentFixture f;
    AgentToolOutcome out{};
    f.call("edit", R"({"title":"Tempo","ops":[{"op":"tempo","bar":1,"bpm":150}]})", &out);
    Proposal* p = f.song.proposal(out.proposal);
    ASSERT_NE(p, nullptr);
    // The clone gains a note that no op made: replaying the ops can't give it.
    Handle extra{};
    ASSERT_EQ(addNote(p->cloneEditor, f.guitarContent, 3 * kBarTicks, 480, 1, 7, 90, &extra), kEditDone);
    // The clone was changed by hand, behind the proposal's back, so its stored diff has to be
    // worked out again before anything relies on it.
    refreshProposalDiff(p, f.doc);
    u64 clone = p->clone.hash();
    ASSERT_TRUE(agentAccept(f.song, p->id, -1, -1));
    EXPECT_EQ(f.doc.hash(), clone);
    // The undone replay leaves nothing behind: one step, the take-back.
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_STREQ(f.editor.history.undoStack[0].label, "Assistant: Tempo");
    ASSERT_TRUE(f.editor.undo());
    // The first checkpoint was taken before the change, so its hash is the song's state that one
    // undo must bring back.
    EXPECT_EQ(f.doc.hash(), f.song.checkpoints[0].hash);
}

TEST(AgentTools, BarRangeAcceptTakesTheNewTrack) {
    AgentFixture f;
    Proposal* p = agentNewProposal(f.song);
    // An empty op list gives a proposal whose clone equals the song. The test then edits the clone
    // directly, which lets it build changes without going through ops.
    ASSERT_TRUE(buildProposal(p, f.song.nextProposal++, "Bass line", f.doc, f.song.aliases, "[]"));
    p->turn = f.song.turn;
    // From here on the song owns the proposal and releases it in destroy(). A proposal that is
    // never added has to be freed with agentFreeProposal.
    agentAddProposal(f.song, p);
    // In the clone: a bass track with notes in bars 5 to 8, and a note on the
    // guitar in bar 2 that the range leaves out.
    u32 bass = 0, clip = 0;
    ASSERT_EQ(addTrack(p->cloneEditor, "Bass", 0, &bass), kEditDone);
    u32 voice = trackVoice(p->clone, bass, 0);
    // Bar 1 starts at tick 0, so 4 * kBarTicks is the start of bar 5, and the clip's four bars end
    // with bar 8. Note positions count from the clip's start, so the note with bar = 0 below
    // sounds in bar 5.
    ASSERT_EQ(addClip(p->cloneEditor, voice, 4 * kBarTicks, 4 * kBarTicks, &clip), kEditDone);
    u32 content = p->clone.instance(clip)->contentId;
    for (int bar = 0; bar < 4; ++bar) {
        Handle h{};
        ASSERT_EQ(addNote(p->cloneEditor, content, bar * kBarTicks, 960, 3, 3 + bar, 100, &h), kEditDone);
    }
    Handle g{};
    ASSERT_EQ(addNote(p->cloneEditor, f.guitarContent, kBarTicks, 480, 2, 9, 100, &g), kEditDone);
    refreshProposalDiff(p, f.doc);
    // Four bass notes and one on the guitar. The range accepted next, bars 5 and 6, cuts this down
    // to two.
    EXPECT_EQ(p->noteChanges, 5u);

    // The range counts from 1 and includes both ends. The Bass track has no bar of its own but
    // comes along, because the two notes taken need it.
    ASSERT_TRUE(agentAccept(f.song, p->id, 5, 6));
    EXPECT_EQ(p->state, kProposalAccepted);
    EXPECT_EQ(p->noteChanges, 2u);  // the words describe the bars taken
    EXPECT_EQ(f.steps(), 1u);
    // Looked up by its label in the song, since the id held in bass was given out by the clone.
    u32 taken = trackByLabel(f.doc, "Bass");
    ASSERT_NE(taken, kNoTrack);
    Array<PlacedNote> notes;
    notes.init(nullptr);
    voiceNotes(f.doc, trackVoice(f.doc, f.doc.tracks[taken].id, 0), 0, 100 * kBarTicks, notes);
    EXPECT_EQ(notes.count, 2u);  // bars 5 and 6
    notes.release();
    // The guitar's bar-2 note stayed out.
    voiceNotes(f.doc, f.guitarVoice, 0, 100 * kBarTicks, notes);
    // These are the guitar's own two notes, g0 and g1.
    EXPECT_EQ(notes.count, 2u);
    notes.release();
    // A range outside the song fails before any checkpoint.
    u32 checkpoints = f.song.checkpoints.count;
    Proposal* q = agentNewProposal(f.song);
    ASSERT_TRUE(buildProposal(q, f.song.nextProposal++, "t", f.doc, f.song.aliases, "[]"));
    agentAddProposal(f.song, q);
    // The range is checked before the song is saved. A call that can't succeed must not leave a
    // before-checkpoint in the person's list.
    EXPECT_FALSE(agentAccept(f.song, q->id, 500, 501));
    EXPECT_EQ(f.song.checkpoints.count, checkpoints);
}

TEST(AgentTools, KeepAppliedChainAndRebase) {
    AgentFixture f;
    Proposal* p = agentNewProposal(f.song);
    // Refused ops are dropped from what is kept: bar 0 isn't a bar, so two of the three ops stay.
    // The report still counts by the list as it was sent, which is why the key op is op 3 there
    // although it is now the second one kept.
    ASSERT_TRUE(buildProposal(p, 1, "t", f.doc, f.song.aliases,
                              R"([{"op":"tempo","bar":1,"bpm":90},{"op":"tempo","bar":0},{"op":"key","bar":1,"key":"Am"}])"));
    EXPECT_EQ(opCountOf(textCStr(p->ops)), 2u);
    EXPECT_EQ(p->report.applied, 2u);
    EXPECT_EQ(p->report.refused, 1u);
    EXPECT_TRUE(has(textCStr(p->reportText), "op 3 (key): ok"));
    EXPECT_EQ(p->refusedAtFill, 0u);

    // Chaining ops of which none applies leaves the proposal as it was.
    std::string ops = textCStr(p->ops);
    u64 clone = p->clone.hash();
    u32 earlier = 0;
    // Returns how many of the new ops applied, here 0, and gives the number of earlier ops through
    // the pointer even then. Title, ops and clone must all be as before, so a failed follow-up
    // can't spoil a proposal the person already sees.
    EXPECT_EQ(chainProposal(p, R"([{"op":"tempo","bar":0}])", "x", f.doc, f.song.aliases, &earlier, nullptr), 0u);
    EXPECT_EQ(earlier, 2u);
    EXPECT_EQ(textCStr(p->ops), ops);
    EXPECT_EQ(p->clone.hash(), clone);
    EXPECT_STREQ(p->title, "t");

    // Rebasing four ops of which three are refused makes it stale; two, not.
    Proposal* q = agentNewProposal(f.song);
    ASSERT_TRUE(buildProposal(q, 2, "q", f.doc, f.song.aliases,
                              R"([{"op":"set","notes":["#1"],"velocity":10},{"op":"set","notes":["#2"],"velocity":10},{"op":"set","notes":["#3"],"velocity":10},{"op":"tempo","bar":1,"bpm":70}])"));
    ASSERT_EQ(q->report.applied, 4u);
    ASSERT_EQ(deleteNote(f.editor, f.g0), kEditDone);
    ASSERT_EQ(deleteNote(f.editor, f.g1), kEditDone);
    // True because the song was edited after q was built from it. Rebasing then runs q's ops again
    // on the song as it is now.
    EXPECT_TRUE(proposalMoved(*q, f.doc));
    // With g0 and g1 gone, the ops on #1 and #2 are refused, two of four, and the proposal lives
    // on. Deleting k0 takes #3 as well; then only the tempo op still applies, and q goes stale.
    EXPECT_TRUE(rebaseProposal(q, f.doc, f.song.aliases));
    ASSERT_EQ(deleteNote(f.editor, f.k0), kEditDone);
    EXPECT_FALSE(rebaseProposal(q, f.doc, f.song.aliases));
    EXPECT_EQ(q->state, kProposalStale);
    // Neither proposal was handed to the song with agentAddProposal, so the test frees both
    // itself.
    agentFreeProposal(f.song, p);
    agentFreeProposal(f.song, q);
}

TEST(AgentTools, JoinOps) {
    struct Case {
        const char* earlier;
        const char* later;
        const char* joined;
    };
    // The lists are joined as text, with blanks next to the opening bracket dropped. An empty list
    // on either side adds no comma. An earlier text without a [ that comes before a ] counts as no
    // ops at all, so "no array" gives just the later list and "][" with nothing after it gives
    // "[]".
    static const Case kCases[] = {
        {"[]", "[{\"op\":\"a\"}]", "[{\"op\":\"a\"}]"},
        {"[{\"op\":\"a\"}]", "[  \n ]", "[{\"op\":\"a\"}]"},
        {"[ {\"op\":\"a\"}]", "[ {\"op\":\"b\"}]", "[{\"op\":\"a\"},{\"op\":\"b\"}]"},
        {"no array", "[1]", "[1]"},
        {"][", "", "[]"},
    };
    Array<char> out;
    out.init(nullptr);
    // The same buffer serves every row, so joinOps has to start it afresh each time. The returned
    // text lives in that buffer and is good only until the next call or the release.
    for (const Case& c : kCases) EXPECT_STREQ(joinOps(c.earlier, c.later, out), c.joined) << c.earlier;
    out.release();
}

// No difference left between the song and a copy of it.
bool sameSong(const Document& a, const Document& b) {
    SongDiff diff;
    diff.init(nullptr);
    diffDocuments(a, b, nullptr, &diff);
    // Read before destroy(), which gives the list of changes back.
    bool same = diff.changes.count == 0;
    diff.destroy();
    return same;
}

// A checkpoint of an unchanged song saves nothing new. Asking twice for a before-checkpoint keeps
// the first one with its label "a"; the after-checkpoint gets an entry of its own but points at
// the version already saved, so one save serves both.
TEST(AgentTools, CheckpointsAndGoBack) {
    AgentFixture f;
    Document original{};
    original.init(nullptr);
    // A copy that no later edit reaches, to compare the song with after going back.
    ASSERT_TRUE(cloneDocument(f.doc, &original));
    EXPECT_TRUE(agentCheckpoint(f.song, false, "a"));
    EXPECT_TRUE(agentCheckpoint(f.song, false, "b"));
    EXPECT_EQ(f.song.checkpoints.count, 1u);
    EXPECT_TRUE(agentCheckpoint(f.song, true, "c"));
    ASSERT_EQ(f.song.checkpoints.count, 2u);
    EXPECT_EQ(f.versions.saves, 1u);
    EXPECT_EQ(f.song.checkpoints[0].version, f.song.checkpoints[1].version);
    EXPECT_STREQ(f.song.checkpoints[0].label, "Before the Assistant: a");
    EXPECT_STREQ(f.song.checkpoints[1].label, "After the Assistant: c");

    // Going back to a checkpoint equal to the song adds two and changes nothing.
    u64 hash = f.doc.hash();
    // Going back is itself framed by a before- and an after-checkpoint, which takes the count from
    // 2 to 4 even when there is nothing to change. No undo step may come of it.
    ASSERT_TRUE(agentGoBack(f.song, 1));
    EXPECT_EQ(f.song.checkpoints.count, 4u);
    EXPECT_EQ(f.doc.hash(), hash);
    EXPECT_EQ(f.steps(), 0u);

    // After a change, going back takes it back as one edit.
    ASSERT_EQ(deleteNote(f.editor, f.g0), kEditDone);
    // Forgets the deletion's own step, so the single step counted below is the one that going back
    // makes.
    f.editor.history.clear();
    ASSERT_TRUE(agentGoBack(f.song, 1));
    EXPECT_TRUE(sameSong(original, f.doc));
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_STREQ(f.editor.history.undoStack[0].label, "Assistant: Go back");
    // A number past the end of the list is refused.
    EXPECT_FALSE(agentGoBack(f.song, 99));

    // Without the saver nothing is added.
    f.song.save = nullptr;
    // The song has to differ from its last checkpoint here. If it were equal, the call could
    // succeed by using the version it already has, without needing the saver.
    ASSERT_EQ(deleteNote(f.editor, f.g1), kEditDone);
    EXPECT_FALSE(agentCheckpoint(f.song, false, "x"));
    // The default saver needs a history folder, which no host set here.
    f.song.save = localSave;
    EXPECT_FALSE(agentCheckpoint(f.song, false, "x"));
    original.destroy();
}

// All changes that go in during one turn end up in one undo step, labelled after the first of
// them, so the person undoes the Assistant's whole turn at once.
TEST(AgentTools, AcceptedChangesOfOneTurnFoldIntoOneStep) {
    AgentFixture f;
    AgentToolOutcome out{};
    f.call("edit", R"({"title":"First","mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":130}]})", &out);
    ASSERT_EQ(out.applied, 1);
    f.call("edit", R"({"title":"Second","mode":"apply","ops":[{"op":"set","notes":["#1"],"velocity":20}]})", &out);
    ASSERT_EQ(out.applied, 1);
    ASSERT_EQ(f.steps(), 1u);
    EXPECT_STREQ(f.editor.history.undoStack[0].label, "Assistant: First");
    // Another turn makes a step of its own.
    f.song.turn = agentNewTurn(f.song);
    f.call("edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":131}]})", &out);
    EXPECT_EQ(f.steps(), 2u);
    // At its highest value the counter goes on to 1 and skips 0, since turn 0 means that no turn
    // is running.
    f.song.turnCounter = 0xFFFFFFFFu;
    EXPECT_EQ(agentNewTurn(f.song), 1u);
}

TEST(AgentTools, RejectAndTurnLog) {
    // The log and the undo watches are shared by all songs in the process, so the test empties
    // them before it starts and again at its end.
    agentTurnLogClear();
    AgentFixture f;
    AgentToolOutcome out{};
    f.call("edit", R"({"ops":[{"op":"tempo","bar":1,"bpm":100}]})", &out);
    ASSERT_TRUE(agentReject(f.song, out.proposal));
    EXPECT_EQ(f.song.proposal(out.proposal)->state, kProposalRejected);
    // A rejected proposal is settled: it can be neither accepted nor rejected again. A number that
    // no proposal has, such as 42, fails the same way.
    EXPECT_FALSE(agentAccept(f.song, out.proposal, -1, -1));
    EXPECT_FALSE(agentReject(f.song, out.proposal));
    EXPECT_FALSE(agentReject(f.song, 42));
    EXPECT_EQ(agentPendingOutcomeCount(), 0u);  // no links: nothing logged

    agentTurnLogLink(f.song, 7, "turn-key");
    // Outcome 9 isn't one the log takes, so nothing is added although proposal 7 is linked by now.
    agentReportOutcome(f.song, 7, 9, -1, -1, 0, nullptr);
    EXPECT_EQ(agentPendingOutcomeCount(), 0u);
    // Each report carries its own i as the first bar. The log holds 200, so the 201st pushes out
    // the oldest, the one with bar 0, and the entry in front then has bar 1.
    for (u32 i = 0; i < 201; ++i) agentReportOutcome(f.song, 7, i == 0 ? 1 : 2, i32(i), -1, 'B', "text");
    ASSERT_EQ(agentPendingOutcomeCount(), 200u);
    EXPECT_EQ(agentPendingOutcome(0)->firstBar, 1);
    EXPECT_STREQ(agentPendingOutcome(0)->key, "turn-key");
    EXPECT_EQ(agentPendingOutcome(0)->letter, 'B');
    // The list of accepted proposals watched for an undo holds at most 32, so the 33rd does not
    // make it longer.
    for (u32 i = 0; i < 33; ++i) agentWatchAccepted(f.song, 7);
    EXPECT_EQ(agentUndoWatchCount(), 32u);

    VXPreferences off = preferences();
    off.reportOutcomes = 0;
    // Taken before setPreferences, so the real settings can be put back. They are shared by the
    // process, and other tests read them.
    VXPreferences saved = preferences();
    setPreferences(off);
    agentReportOutcome(f.song, 7, 0, -1, -1, 0, nullptr);
    EXPECT_EQ(agentPendingOutcomeCount(), 200u);
    setPreferences(saved);

    AgentFixture other;
    agentTurnLogLink(other.song, 1, "other");
    // The list is full with the first song's watches, yet the newest one is still taken in.
    // Forgetting f.song then drops all of its own and leaves this one.
    agentWatchAccepted(other.song, 1);
    agentTurnLogForget(f.song);
    EXPECT_EQ(agentUndoWatchCount(), 1u);
    agentTurnLogClear();
}

// A read goes to the turn's pending proposal only while a turn is running and the song is still
// the one the proposal was built on. The test breaks each condition in turn and expects null.
TEST(AgentTools, ReadingProposalAndWords) {
    AgentFixture f;
    AgentToolOutcome out{};
    EXPECT_EQ(agentReadingProposal(f.song), nullptr);
    f.call("edit", R"({"title":"Mute","ops":[{"op":"set","notes":["#1"],"velocity":41}]})", &out);
    Proposal* p = f.song.proposal(out.proposal);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(agentReadingProposal(f.song), p);
    f.song.answer.clear();
    textAdd(f.song.answer, "body\n");
    // Puts its line in front of the text already in the answer, so a tool can write its body first
    // and add this at the end.
    agentSaidInProposal(f.song, *p);
    EXPECT_EQ(std::string(f.song.answer.items, f.song.answer.count),
              "read in proposal 1 (this turn's, not accepted yet): the song as it will be if the person accepts "
              "it\nbody\n");
    // Outside the turn, or once the song moved, nothing is read in it.
    u32 turn = f.song.turn;
    f.song.turn = 0;
    EXPECT_EQ(agentReadingProposal(f.song), nullptr);
    f.song.turn = turn;

    // A clip whose only change is its mute flag, and the one-bar form.
    ASSERT_EQ(setClipMuted(p->cloneEditor, f.guitarInst, true), kEditDone);
    ASSERT_EQ(setClipMuted(p->cloneEditor, f.drumInst, true), kEditDone);
    refreshProposalDiff(p, f.doc);
    EXPECT_STREQ(proposalWords(*p), "mutes Guitar in bars 1-4; mutes Drums in bar 1");
    Array<char> words;
    words.init(nullptr);
    // Adds to the buffer without clearing it and begins with a blank of its own, so it can follow
    // a track's name directly. The numbers are bars as the person counts them, and equal ends give
    // the short form.
    barsWords(words, 3, 3);
    barsWords(words, 3, 4);
    EXPECT_EQ(std::string(words.items, words.count), " in bar 3 in bars 3-4");
    words.release();
    // The deletion changes the song, so the clone no longer stands for the song plus the
    // proposal's ops, and reads go back to the song itself.
    ASSERT_EQ(deleteNote(f.editor, f.g1), kEditDone);
    EXPECT_EQ(agentReadingProposal(f.song), nullptr);
}

TEST(AgentTools, SoundWordsAndDeletionLimit) {
    AgentFixture f;
    u32 delay = 0;
    // A track may need a patch before it can take an insert. If the first try fails, a patch is
    // made and the insert tried again, and the delay's id comes from whichever try succeeds.
    if (addInsert(f.editor, f.guitar, kProcessorDelay, &delay) != kEditDone) {
        ASSERT_EQ(makeTrackPatch(f.editor, f.guitar), kEditDone);
        ASSERT_EQ(addInsert(f.editor, f.guitar, kProcessorDelay, &delay), kEditDone);
    }
    f.editor.history.clear();
    Proposal* p = agentNewProposal(f.song);
    ASSERT_TRUE(buildProposal(p, f.song.nextProposal++, "Grit", f.doc, f.song.aliases, "[]"));
    agentAddProposal(f.song, p);
    u32 drive = 0, eq = 0;
    // Only the clone gets the new devices and loses the delay, which keeps the id it has in the
    // song. The words list the additions first and the removals after them.
    ASSERT_EQ(addInsert(p->cloneEditor, f.guitar, kProcessorDrive, &drive), kEditDone);
    ASSERT_EQ(addInsert(p->cloneEditor, f.guitar, kProcessorEq, &eq), kEditDone);
    ASSERT_EQ(removeInsert(p->cloneEditor, delay), kEditDone);
    refreshProposalDiff(p, f.doc);
    EXPECT_STREQ(proposalWords(*p), "the sound of Guitar: adds Drive, EQ; removes Delay");
    EXPECT_FALSE(smallEnough(*p));  // devices added and removed are more than settings

    // Five deletions are too many to go in at once, whatever the count.
    std::string ids;
    for (int i = 0; i < 2; ++i) {
        Handle h{};
        ASSERT_EQ(addNote(f.editor, f.guitarContent, 2 * kBarTicks + i * 240, 120, 4, 2, 100, &h), kEditDone);
        // Each id brings its own comma in front, because the list is put right behind "#3" in the
        // ops below. Together that makes five deletions, far below the sixteen note changes
        // otherwise allowed, so it is the deletions' own limit that stops them.
        ids += ",\"#" + std::to_string(f.song.aliases.aliasOf(h)) + "\"";
    }
    f.editor.history.clear();
    AgentToolOutcome out{};
    std::string answer =
        f.call("edit", R"({"mode":"apply","ops":[{"op":"delete","notes":["#1","#2","#3")" + ids + "]}]}", &out);
    EXPECT_TRUE(has(answer, "too big to apply directly")) << answer;
    EXPECT_EQ(out.applied, 0);
}

TEST(AgentTools, SmartPartWords) {
    AgentFixture f;
    // A drum style: the first whose part the drum track takes.
    u32 part = 0;
    u8 style = 1;
    // Tries the styles from 1 to 31 until the drum track takes one. The check after the loop fails
    // the test if none fits, as style has then reached 32.
    while (style <= 31 && addSmartClip(f.editor, f.drums, 2 * kBarTicks, 4 * kBarTicks, style, &part) != kEditDone)
        ++style;
    ASSERT_LE(style, 31);
    f.editor.history.clear();
    Proposal* p = agentNewProposal(f.song);
    ASSERT_TRUE(buildProposal(p, f.song.nextProposal++, "Quiet", f.doc, f.song.aliases, "[]"));
    agentAddProposal(f.song, p);
    ASSERT_EQ(removeSmartPart(p->cloneEditor, part), kEditDone);
    refreshProposalDiff(p, f.doc);
    ASSERT_EQ(p->smartChangeCount, 1u);
    EXPECT_EQ(p->smartChanges[0].removed, 1);
    // firstBar and lastBar count from 0 here, so 2 and 3 are the bars 3 and 4 that the words name.
    EXPECT_EQ(p->smartChanges[0].firstBar, 2);
    EXPECT_EQ(p->smartChanges[0].lastBar, 3);
    std::string expected = std::string("silences the Smart ") + smartStyleName(style) + " part on Drums in bars 3-4";
    EXPECT_EQ(std::string(proposalWords(*p)).rfind(expected, 0), 0u) << proposalWords(*p);
    // Writing drum notes there as well makes it a replacement.
    Handle h{};
    u32 clip = 0;
    // A new clip in bar 3, inside the removed part's bars. With written notes there, the same
    // removal is described as a replacement instead of a silence.
    ASSERT_EQ(addClip(p->cloneEditor, f.drumVoice, 2 * kBarTicks, kBarTicks, &clip), kEditDone);
    ASSERT_EQ(addNote(p->cloneEditor, p->clone.instance(clip)->contentId, 0, 480, 0, 0, 100, &h), kEditDone);
    refreshProposalDiff(p, f.doc);
    EXPECT_TRUE(has(proposalWords(*p), "replaces the Smart ")) << proposalWords(*p);
    EXPECT_TRUE(has(proposalWords(*p), " with written notes")) << proposalWords(*p);
}

// A tool that calls the edit tool twice. It hands its finding back through applied, which is 1
// only if both edits went in and the undo stack holds two steps at that moment.
AgentToolOutcome twoEdits(AgentSong& song, const char*) {
    AgentToolOutcome a = runAgentTool(song, "edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":91}]})");
    AgentToolOutcome b = runAgentTool(song, "edit", R"({"mode":"apply","ops":[{"op":"set","notes":["#1"],"velocity":9}]})");
    // Only the outermost call folds: each nested one leaves its own step.
    AgentToolOutcome out{};
    out.applied = a.applied && b.applied && song.editor->history.undoStack.count == 2;
    return out;
}

TEST(AgentTools, NestedCallsFoldOnlyAtTheOuterCall) {
    // Static because the registry goes on reading the caller's rows after agentRegisterTools
    // returns. They have to live until the call with null at the end takes them out.
    static AgentToolExtra rows[1] = {{"compose_twice", "Two edits.", "{\"type\":\"object\"}", 1, 0, twoEdits}};
    agentRegisterTools(rows, 1);
    AgentFixture f;
    AgentToolOutcome out{};
    f.call("compose_twice", "", &out);
    EXPECT_EQ(out.applied, 1);
    // The two steps seen inside the tool have become one by the time the outer call returns.
    EXPECT_EQ(f.steps(), 1u);
    agentRegisterTools(nullptr, 0);
}

// --- The registry and the catalogue ------------------------------------------------------

AgentToolOutcome echoTool(AgentSong& song, const char* input) {
    textAdd(song.answer, "echo ");
    textAdd(song.answer, input);
    textAdd(song.answer, " label=");
    textAdd(song.answer, song.pendingLabel);
    return AgentToolOutcome{};
}

// Not const, because a test rewrites a description in place to see the catalogue's version follow
// it. A test that does so has to put the old text back.
AgentToolExtra gExtraRows[2] = {
    {"echo", "Says its input back.", R"({"type":"object","properties":{}})", 1, 1, echoTool},
    {"quiet", "Writes nothing.", R"({"type":"object","properties":{}})", 0, 0, echoTool},
};

std::string catalogue() {
    Array<char> out;
    out.init(nullptr);
    // The text is copied into a std::string before release(), since the returned pointer leads
    // into the buffer.
    std::string text = agentCatalogue(out);
    out.release();
    return text;
}

std::string version() {
    // The version is 17 characters long, a c and 16 more, so 24 bytes hold it with the closing
    // zero.
    char v[24];
    agentCatalogueVersion(v);
    return v;
}

TEST(AgentCatalogue, RegistryAndCatalogue) {
    // Registered tools are kept for the whole process, so the count of 15 holds only once any left
    // by another test are taken out.
    agentRegisterTools(nullptr, 0);
    EXPECT_EQ(agentToolCount(), 15u);
    EXPECT_STREQ(agentToolName(7), "edit");
    // The built-in tools have the indexes 0 to 14, so 15 is the first one outside. An unknown
    // index gives an empty name or an empty schema, never null.
    EXPECT_STREQ(agentToolName(15), "");
    EXPECT_STREQ(agentToolSchema(99), "{}");
    EXPECT_STREQ(agentToolSchema(7), compactEditSchema());
    EXPECT_TRUE(agentToolWrites("edit"));
    EXPECT_FALSE(agentToolWrites("read_song"));
    EXPECT_FALSE(agentToolWrites(nullptr));
    EXPECT_STREQ(agentPolicyName(7), "never");
    EXPECT_STREQ(agentPolicyName(3), "offer");
    EXPECT_EQ(kPolicyCount, 321u);

    std::string plain = catalogue();
    std::string v1 = version();
    EXPECT_EQ(v1, version());
    ASSERT_EQ(v1.size(), 17u);
    EXPECT_EQ(v1[0], 'c');

    EXPECT_EQ(agentRegisterTools(gExtraRows, 2), 2u);
    EXPECT_EQ(agentToolCount(), 17u);
    EXPECT_TRUE(agentToolWrites("echo"));
    std::string v2 = version();
    EXPECT_NE(v1, v2);
    // The version depends on the content and not on how often tools were registered: another
    // description changes it, and the old text brings the very same version back.
    gExtraRows[1].description = "Writes nothing at all.";
    EXPECT_NE(version(), v2);
    gExtraRows[1].description = "Writes nothing.";
    EXPECT_EQ(version(), v2);

    std::string text = catalogue();
    Arena arena;
    // The parsed values live in this arena, so root and all that hangs from it are gone after
    // arena.destroy().
    arena.init(nullptr, 1 << 16);
    JsonValue* root = jsonParse(text.data(), text.size(), &arena);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->str("format", ""), "kivo-agent-catalogue/1");
    JsonValue* tools = root->get("tools");
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(tools->count, 17u);
    u32 index = 0;
    for (JsonValue* t = tools->child; t; t = t->next, ++index) {
        bool strict = t->flag("strict", false);
        const char* name = t->str("name", "");
        // Among the built-in tools edit alone isn't strict. The two registered rows come after
        // them, at 15 and 16, and are left out of this check.
        if (index < 15) { EXPECT_EQ(strict, std::strcmp(name, "edit") != 0) << name; }
        JsonValue* schema = t->get("input_schema");
        ASSERT_NE(schema, nullptr) << name;
        EXPECT_STREQ(schema->str("type", ""), "object") << name;
    }
    EXPECT_EQ(root->get("commands")->count, 321u);
    arena.destroy();

    // The registered tool runs with its raw input and gets the version label.
    AgentFixture f;
    // The tool receives the input byte for byte, blanks included, while the label is trimmed to
    // "Brighter". The label is empty again once the call has ended, so it can't leak into the next
    // one.
    std::string answer = f.call("echo", R"({"alternative":"  Brighter  "})");
    EXPECT_EQ(answer, R"(echo {"alternative":"  Brighter  "} label=Brighter)");
    EXPECT_EQ(f.song.pendingLabel[0], 0);
    // An empty input reaches the tool as {}, so a tool can always parse what it is given.
    EXPECT_EQ(f.call("quiet", ""), "echo {} label=");
    agentRegisterTools(nullptr, 0);
}

TEST(AgentCatalogue, McpObjects) {
    agentRegisterTools(nullptr, 0);
    Array<char> out;
    out.init(nullptr);
    agentToolMcp(0, out);
    std::string readSong(out.items, out.count);
    EXPECT_TRUE(has(readSong, "Read it first in a thread about a song. Example: {}. Call it first")) << readSong;
    out.clear();
    // An index past the last tool adds nothing to the buffer.
    agentToolMcp(99, out);
    EXPECT_EQ(out.count, 0u);
    agentRegisterTools(gExtraRows, 2);
    // Index 15 is the first registered row, right behind the fifteen built-in tools.
    agentToolMcp(15, out);
    EXPECT_EQ(std::string(out.items, out.count),
              R"({"name":"echo","description":"Says its input back.","inputSchema":{"type":"object","properties":{}}})");
    out.release();
    agentRegisterTools(nullptr, 0);
}

// find_commands ranks the command table's words: every word first, else the
// closest, then the tool topics; the given rows answer as written.
TEST(AgentTools, FindCommands) {
    struct Case {
        const char* query;
        std::vector<std::string> starts;  // lines the answer must begin with, in order
        bool closest;
    } cases[] = {
        {"undo", {"edit.undo \xC2\xB7 Undo \xC2\xB7 "}, false},
        {"search commands", {"help.search-commands \xC2\xB7 Search Commands\xE2\x80\xA6"}, false},
        {"Loop, selection?", {"transport.loop-selection \xC2\xB7 Loop Selection"}, false},
        {"palm zzqx", {"no command has every word; the closest:", "mark.palm-mute \xC2\xB7 Palm Mute"}, true},
    };
    for (const Case& c : cases) {
        Array<char> out;
        out.init(nullptr);
        findCommandsInto(c.query, out);
        std::string got(out.items, out.count);
        out.release();
        size_t at = 0;
        // The search for each line starts where the one before was found, so the lines have to
        // appear in this order.
        for (const std::string& line : c.starts) {
            size_t found = got.find(line, at);
            EXPECT_NE(found, std::string::npos) << c.query << ": " << line << "\n" << got;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(got.rfind("no command has every word", 0) == 0, c.closest) << got;
        // At most 12 commands a pass, each on a line of its own.
        size_t lines = 0;
        for (char ch : got) lines += ch == '\n';
        // Twelve command lines and the one heading "no command has every word" make 13.
        EXPECT_LE(lines, 13u) << got;
    }
    Array<char> out;
    out.init(nullptr);
    findCommandsInto("undo", out);
    std::string undo(out.items, out.count);
    EXPECT_NE(undo.find("edit.undo \xC2\xB7 Undo \xC2\xB7 never \xC2\xB7 Mac: Edit, cmd+Z \xC2\xB7 Windows: Edit, ctrl+Z "
                        "\xC2\xB7 iPad: toolbar, cmd+Z\n"),
              std::string::npos)
        << undo;
    out.clear();
    findCommandsInto("qqqzzz", out);
    EXPECT_EQ(std::string(out.items, out.count),
              "no command matches: try one word (\"loop\", \"tempo\", \"speed\"), or say you're not sure where it "
              "is\n");
    out.release();
}

// Every tool's MCP input schema, checked by a real JSON Schema validator: a
// valid schema of type "object" (MCP clients refuse any other).
TEST(AgentCatalogue, SchemasPassAJsonSchemaValidator) {
    agentRegisterTools(nullptr, 0);
    // Debian's validator lives beside the system interpreter, which another
    // python3 earlier on the PATH would not see.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // The command succeeds only if this interpreter can load the module. Without it the test is
    // skipped, as a machine that lacks the module says nothing about the schemas.
    if (std::system((python + " -c 'import jsonschema' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-jsonschema missing";
    Array<char> out;
    out.init(nullptr);
    // The tools' objects are set in brackets with commas between them, which makes the buffer one
    // JSON array the script can load.
    textAdd(out, "[");
    for (u32 i = 0; i < agentToolCount(); ++i) {
        if (i) textAdd(out, ",\n");
        agentToolMcp(i, out);
    }
    textAdd(out, "]");
    char path[] = "/tmp/kivo-mcp-tools-XXXXXX";
    // Makes a new file under a name no other run has, so tests running side by side don't meet.
    // The script's own name is this one with .py added.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over fd, so the fclose below closes both and fd must not be closed again.
    FILE* file = fdopen(fd, "w");
    ASSERT_NE(file, nullptr);
    std::fwrite(out.items, 1, out.count, file);
    std::fclose(file);
    out.release();
    // Any failed assert, uncaught exception or sys.exit with a text ends the script with a code
    // other than 0, and that is all the test looks at. The first list of ops must pass the edit
    // schema; each op of the second must be refused, and 'taken' names one that wasn't.
    std::string script =
        "import json, sys, jsonschema\n"
        "tools = json.load(open(sys.argv[1]))\n"
        "assert len(tools) == 15, len(tools)\n"
        "for t in tools:\n"
        "    s = t['inputSchema']\n"
        "    assert s.get('type') == 'object', t['name']\n"
        "    jsonschema.validators.validator_for(s).check_schema(s)\n"
        "    jsonschema.Draft7Validator.check_schema(s)\n"
        "    jsonschema.Draft202012Validator.check_schema(s)\n"
        "edit = [t for t in tools if t['name'] == 'edit'][0]['inputSchema']\n"
        "jsonschema.validate({'title': 'x', 'mode': 'apply', 'ops': [{'op': 'tempo', 'bar': 1, 'bpm': 90}]}, edit)\n"
        // A field read in several forms takes each of them, and only them.
        "sel = {'track': 't1'}\n"
        "for op in [{'op': 'copy_section', 'section': 'Verse', 'at': 9}, {'op': 'copy_section', 'section': 'Verse', "
        "'at': 'end'},\n"
        "           {'op': 'velocity', 'select': sel, 'set': 80}, {'op': 'velocity', 'select': sel, 'set': 'mf'},\n"
        "           {'op': 'length', 'select': sel, 'legato': True}, {'op': 'length', 'select': sel, 'legato': 90},\n"
        "           {'op': 'mute', 'track': ['t2', 't3']}, {'op': 'mute', 'track': 'Drums', 'section': ['Verse']},\n"
        "           {'op': 'set_track', 'track': 't1', 'pan': 'L40'}, {'op': 'set_track', 'track': 't1', "
        "'left_hand': []},\n"
        "           {'op': 'remove_device', 'track': 't1', 'device': 2}, {'op': 'move_device', 'track': 't1', "
        "'device': '#2', 'after': 'source'}]:\n"
        "    jsonschema.validate({'title': 'x', 'mode': 'apply', 'ops': [op]}, edit)\n"
        "for op in [{'op': 'copy_section', 'section': 'Verse', 'at': True}, {'op': 'mute', 'track': 3},\n"
        "           {'op': 'length', 'select': sel, 'legato': 'yes'}, {'op': 'remove_device', 'track': 't1', "
        "'device': None}]:\n"
        "    try:\n"
        "        jsonschema.validate({'title': 'x', 'mode': 'apply', 'ops': [op]}, edit)\n"
        "        sys.exit('taken: %r' % op)\n"
        "    except jsonschema.ValidationError:\n"
        "        pass\n"
        "bars = [t for t in tools if t['name'] == 'read_chords'][0]['inputSchema']\n"
        "jsonschema.validate({'bars': None}, bars)\n"
        "jsonschema.validate({'bars': '1-4'}, bars)\n";
    FILE* py = std::fopen((std::string(path) + ".py").c_str(), "w");
    ASSERT_NE(py, nullptr);
    std::fwrite(script.data(), 1, script.size(), py);
    std::fclose(py);
    int rc = std::system((python + " " + std::string(path) + ".py " + path).c_str());
    // Both files are removed before the result is checked, whether the script passed or not.
    std::remove(path);
    std::remove((std::string(path) + ".py").c_str());
    EXPECT_EQ(rc, 0);
}

// Goes through the ways an AgentSong comes to own memory: two versions, one accepted and one not
// taken, a direct edit and a step back with its checkpoints. The inner block ends the fixture
// before the allocator is asked again, so whatever is still counted was leaked.
TEST(AgentSongLife, EveryByteIsGivenBack) {
    AllocatorStats before = defaultAllocatorStats();
    {
        AgentFixture f;
        AgentToolOutcome out{};
        f.call("edit", R"({"ops":[{"op":"tempo","bar":1,"bpm":100}]})", &out);
        f.call("edit", R"({"alternative":"B","ops":[{"op":"tempo","bar":1,"bpm":80}]})", &out);
        agentAccept(f.song, 2, -1, -1);
        f.call("edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":81}]})", &out);
        agentGoBack(f.song, 1);
    }
    AllocatorStats after = defaultAllocatorStats();
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

TEST(AgentTools, ReadSongAndReadBars) {
    AgentFixture f;
    u32 clip = 0;
    // The clip starts after four bars and is 120 long, which gives the 124 bars in the heading. At
    // 120 BPM a 4/4 bar lasts 2 s, so the song takes 248 s, or 4:08.
    ASSERT_EQ(addClip(f.editor, f.guitarVoice, 4 * kBarTicks, 120 * kBarTicks, &clip), kEditDone);
    std::string song = f.call("read_song", "");
    EXPECT_EQ(song.rfind("song · 124 bars · 4:08 · 4/4 · bpm 120\n", 0), 0u) << song;
    AgentToolOutcome out{};
    // A range longer than 64 bars is cut there without an error, so bar 64 is the last in the
    // answer.
    std::string bars = f.call("read_bars", R"({"bars":"1-100","tracks":["t1"],"ids":false})", &out);
    EXPECT_EQ(out.error, 0);
    EXPECT_TRUE(has(bars, "\n64 | %\n")) << bars;
    EXPECT_FALSE(has(bars, "\n65 |")) << bars;
    // Each range of the list gets the track's heading line again. With ids on, the number follows
    // the note, after its velocity where one is written.
    bars = f.call("read_bars", R"({"bars":"1,3","tracks":["t1"],"ids":true})", &out);
    EXPECT_EQ(bars, "t1 \"Guitar\" · 4/4\n1 | q 5.3#1 | q 3.2^v90#2 | h r |\nt1 \"Guitar\" · 4/4\n3 | w r |\n");
}

// read_song keeps its outline while the song stays as it is: after every kind
// of change, an undo, a proposal shown and taken back, each answer is the
// outline written afresh from the song the read sees.
TEST(AgentTools, ReadSongAnswersTheOutlineWrittenAfresh) {
    AgentFixture f;
    u32 clip = 0;
    ASSERT_EQ(addClip(f.editor, f.guitarVoice, 4 * kBarTicks, 8 * kBarTicks, &clip), kEditDone);
    // The rows run in order on one song. An empty row changes nothing and only reads again, "undo"
    // goes through the editor as if the person had pressed it, and everything else is the input of
    // an edit call.
    const char* edits[] = {
        "",
        R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":140}]})",
        R"({"mode":"apply","ops":[{"op":"set","notes":["#1"],"velocity":70}]})",
        "",
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"3","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"marker","bar":2,"name":"Verse"}]})",
        R"({"mode":"apply","ops":[{"op":"add_track","name":"Bass","instrument":"bass"}]})",
        R"({"mode":"propose","ops":[{"op":"transpose","select":{"track":"t1"},"semitones":2}]})",
        "",
        "undo",
        "",
        R"({"mode":"apply","ops":[{"op":"meter","bar":5,"n":3,"d":4}]})",
    };
    for (const char* edit : edits) {
        SCOPED_TRACE(edit);
        if (std::string(edit) == "undo") {
            EXPECT_TRUE(f.editor.undo());
        } else if (*edit) {
            AgentToolOutcome out{};
            std::string answer = f.call("edit", edit, &out);
            EXPECT_EQ(out.error, 0) << answer;
        }
        // The first read after a change has to notice that the kept outline is out of date; the
        // second may answer from what was kept. Both must match the fresh text.
        for (int again = 0; again < 2; ++again) {
            std::string read = f.call("read_song", "");
            Proposal* reading = agentReadingProposal(f.song);
            Array<char> fresh;
            fresh.init(nullptr);
            // Written from the clone when the turn's proposal is being read and from the song
            // otherwise, the same choice read_song has to make.
            writeOutline(reading ? reading->clone : f.doc, fresh);
            // A read of a proposal says so in a line before the outline.
            std::string outline(fresh.items ? fresh.items : "", fresh.count);
            ASSERT_GE(read.size(), outline.size());
            // The outline is compared as the end of the answer, since a line about the proposal
            // may stand before it. The size check above keeps the subtraction from going below
            // zero.
            EXPECT_EQ(read.substr(read.size() - outline.size()), outline);
            // The outline's heading is found first at the outline's own start, so the answer
            // doesn't hold a second, older outline in front of it.
            EXPECT_EQ(read.find("song \xC2\xB7"), read.size() - outline.size());
            fresh.release();
        }
    }
}

// Two single notes and a chord of two make the 4 notes of the answer. They get the numbers #5 to
// #8, because the fixture has used #1 to #4, and reading the bar back from the proposal must give
// the same text that was written.
TEST(AgentTools, AWriteOpProposedReadsBackAndAccepts) {
    AgentFixture f;
    AgentToolOutcome out{};
    std::string answer = f.call(
        "edit", R"({"title":"Riff","ops":[{"op":"write","track":"t1","bars":"2","text":"2 | e 5.6 | e 7.6 | q r | h (5.5 4.4) pm |"}]})",
        &out);
    EXPECT_EQ(out.error, 0) << answer;
    EXPECT_TRUE(has(answer, "op 1 (write): ok \xC2\xB7 4 notes \xC2\xB7 new #5-#8")) << answer;
    std::string bars = f.call("read_bars", R"({"bars":"2","tracks":["t1"],"ids":false})");
    EXPECT_TRUE(has(bars, "2 | e 5.6 | e 7.6 | q r | h (5.5 4.4) pm |")) << bars;
    Proposal* p = f.song.proposals.count ? f.song.proposals[0] : nullptr;
    ASSERT_NE(p, nullptr) << answer;
    // Read before accepting, after which the clone is gone. Equal hashes then mean that the song
    // got exactly what the proposal held.
    u64 clone = p->clone.hash();
    ASSERT_TRUE(agentAccept(f.song, p->id, -1, -1));
    EXPECT_EQ(f.doc.hash(), clone);
}

}  // namespace
}  // namespace vx::test
