// The session's conversation slots and turns, the MCP-only song tools and the
// words that find a song by its name, on the small test song.
#include "core/agent/mcp/McpTools.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/agent/MemoryVersions.h"
#include "tests/agent/SmallSong.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/proposals/Ledger.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/io/song/SongFile.h"

namespace vx::test {
namespace {

// Stand-ins for documents: the slots only compare the pointers.
VXDocument* fakeDocument(u32 i) { return reinterpret_cast<VXDocument*>(uintptr_t(0x1000 + 16 * i)); }

// Sets the first byte and leaves the rest zero, so idOf(1) and idOf(2) are two different song ids
// and the same n gives the same id again.
Uuid idOf(u8 n) {
    Uuid id{};
    id.bytes[0] = n;
    return id;
}

// The answer fakeSave is to give, reached through the user pointer of the session's calls. A test
// may change it between two saves; calls counts how often a save got as far as the callback.
struct SaveResult {
    bool ok = false;
    const char* error = "";
    u32 calls = 0;
};
// Writes r->error into the caller's buffer whatever it returns, cut to capacity by snprintf, so a
// failure with an empty error can be played too.
bool fakeSave(void* user, VXDocument*, char* error, u32 capacity) {
    auto* r = static_cast<SaveResult*>(user);
    ++r->calls;
    std::snprintf(error, capacity, "%s", r->error);
    return r->ok;
}

// The small song with its AgentSong and a file-mode session that has one
// thread slot for it.
struct McpFixture : SmallSong {
    ProjectExtras extras{};
    AgentSong song{};
    MemoryVersions versions;
    McpSession session{};
    SaveResult saved;
    // Points into the session's own slots, so it is good until session.destroy().
    McpThreadSlot* slot = nullptr;

    // The extras come up before the song, which is given their address. Without withSave the save
    // callback stays empty, and the save tool then answers "couldn't save: no file".
    explicit McpFixture(bool withSave = false) {
        extras.init(nullptr);
        song.init(&doc, &editor, nullptr, &extras);
        song.save = memorySave;
        song.read = memoryRead;
        song.context = &versions;
        song.clock = 1700000000;
        McpCalls calls{};
        // The address of a member, not of a local: what a test writes to saved after construction
        // is what the next fakeSave reads.
        calls.user = &saved;
        if (withSave) calls.save = fakeSave;
        session.init(nullptr, calls, kMcpFile);
        // Both clocks stand at the same second, so the calls of a test fall into one turn unless
        // the test moves session.clock itself.
        session.clock = 1700000000;
        slot = &threadFor(session, fakeDocument(0), idOf(1));
    }
    // Takes things down in the reverse order of the constructor. The document and editor belong to
    // the base, whose destructor runs after this body, so they are still there while the song
    // goes.
    ~McpFixture() {
        session.destroy();
        song.destroy();
        extras.destroy();
    }

    // One MCP-only tool call as the call layer makes it. A call that fails
    // leaves the song exactly as it was.
    std::string run(const char* tool, const char* arguments, AgentToolOutcome* outcome = nullptr) {
        // Taken before the turn begins, so the check below covers the turn's bookkeeping as well
        // as the tool.
        u64 before = doc.hash();
        // The turn has to be open before the tool runs: what the tool makes is filed under
        // song.turn, and record() adds its step to that turn.
        turnFor(session, *slot, song);
        answerTurnBegan(song);
        // The result of ownTool is dereferenced here, so tool must be a name it knows.
        AgentToolOutcome out = runOwnTool(session, fakeDocument(0), *slot, song, *ownTool(tool), arguments);
        record(session, *slot, song, tool, arguments, out);
        song.inTurn = 0;
        if (out.error) { EXPECT_EQ(doc.hash(), before) << tool << " " << arguments; }
        if (outcome) *outcome = out;
        // The answer's items may be null when nothing was written; the empty string stands in, as
        // std::string must not be built from a null pointer.
        return std::string(song.answer.items ? song.answer.items : "", song.answer.count);
    }

    // A waiting proposal whose copy of the song has a bass track with one note
    // in each of bars 1 to 8.
    Proposal* bassProposal() {
        // Ids come from song.nextProposal, so the first call in a fresh fixture makes proposal 1
        // and the second makes proposal 2, the numbers the tool calls use. The edits go through
        // the clone's editor and leave the song itself as it was.
        Proposal* p = agentNewProposal(song);
        EXPECT_TRUE(buildProposal(p, song.nextProposal++, "Bass line", doc, song.aliases, "[]"));
        p->turn = song.turn;
        agentAddProposal(song, p);
        u32 bass = 0, clip = 0;
        EXPECT_EQ(addTrack(p->cloneEditor, "Bass", 0, &bass), kEditDone);
        EXPECT_EQ(addClip(p->cloneEditor, trackVoice(p->clone, bass, 0), 0, 8 * kBarTicks, &clip), kEditDone);
        // Notes belong to the clip's content, not to its placement, so the content id has to be
        // looked up from the new clip first.
        u32 content = p->clone.instance(clip)->contentId;
        for (int bar = 0; bar < 8; ++bar) {
            Handle h{};
            // Same string, frets 3 to 10: each bar holds a note that differs from its neighbours.
            EXPECT_EQ(addNote(p->cloneEditor, content, bar * kBarTicks, 960, 3, 3 + bar, 100, &h), kEditDone);
        }
        // Must follow the edits: the diff and the counts drawn from it describe the clone as it is
        // now. With eight notes added, the list later says "notes":8.
        refreshProposalDiff(p, doc);
        return p;
    }
};

TEST(McpTools, SongNames) {
    // The two comparisons are checked on the same pair. An empty b is contained in anything, even
    // in an empty a.
    struct Case {
        const char* a;
        const char* b;
        bool same;
        bool contained;  // b occurs in a
    };
    // Case is ignored, but ß is not spelled out as SS, and punctuation counts. "aab" with "ab"
    // needs a search that starts again at the second a after the first attempt fails on its second
    // letter.
    static const Case kCases[] = {
        {"Blue Moon", "blue moon", true, true},   {"Blue Moon", "MOON", false, true},
        {"Blue Moon", "Blue Moon!", false, false}, {"", "", true, true},
        {"", "a", false, false},                  {"abc", "", false, true},
        {"Straße", "STRAßE", true, true},         {"Straße", "STRASSE", false, false},
        {"aab", "ab", false, true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(sameWords(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(containsWords(c.a, c.b), c.contained) << c.a << " / " << c.b;
    }

    // The title and the path test are separate questions: "relative/dir/song" has its folders cut
    // off for the title, yet doesn't count as a path.
    struct TitleCase {
        const char* path;
        const char* title;
        bool path_like;
    };
    // Just the last extension goes, so "take.2.kivo" keeps its "take.2". In ".hidden" the leading
    // dot begins the extension, which leaves an empty title. Both kinds of slash separate folders.
    static const TitleCase kTitles[] = {
        {"/home/ann/Songs/Blue Moon.kivo", "Blue Moon", true},
        {"C:\\Songs\\take.2.kivo", "take.2", true},
        {"relative/dir/song", "song", false},
        {"Blue Moon", "Blue Moon", false},
        {"/songs/.hidden", "", true},
        {"", "", false},
        {"\\\\server\\share\\x.kivo", "x", true},
    };
    for (const TitleCase& c : kTitles) {
        char title[128];
        fileTitle(c.path, title, sizeof title);
        EXPECT_STREQ(title, c.title) << c.path;
        EXPECT_EQ(looksLikePath(c.path), c.path_like) << c.path;
    }
    // A cut keeps whole characters.
    char small[4];
    // In UTF-8 the name takes 1 + 2 + 3 bytes. The buffer has room for 3 and the terminator, so
    // "aé" fills it exactly and the three-byte € is dropped whole.
    fileTitle("/x/aé€.kivo", small, sizeof small);
    EXPECT_STREQ(small, "aé");
}

TEST(McpTools, TurnsLastWhileCallsComeWithinTwoMinutes) {
    McpFixture f;
    struct Step {
        i64 at;
        bool sameTurn;
    };
    // 120 seconds after the last call still counts; 121 does not. Each call
    // moves the turn's time on, so a steady conversation stays one turn.
    static const Step kSteps[] = {{1000, false}, {1120, true}, {1240, true}, {1361, false}, {1361, true}};
    // Starts at 0, and the first step expects a different turn, so a real turn's id is never 0
    // here.
    u32 lastTurn = 0;
    u32 turns = 0;
    for (const Step& s : kSteps) {
        f.session.clock = s.at;
        ThreadTurn* t = turnFor(f.session, *f.slot, f.song);
        ASSERT_NE(t, nullptr);
        // Counts the turns expected so far: one at 1000, a second at 1361, which comes 121 seconds
        // after the call at 1240. The thread must hold exactly that many.
        if (!s.sameTurn) ++turns;
        EXPECT_EQ(f.slot->thread.turns.count, turns) << s.at;
        // The song carries the slot's turn, which is how a proposal made during the call gets
        // filed under the right one.
        EXPECT_EQ(f.song.turn, f.slot->turn);
        if (s.sameTurn) EXPECT_EQ(f.slot->turn, lastTurn) << s.at;
        else EXPECT_NE(f.slot->turn, lastTurn) << s.at;
        EXPECT_STREQ(t->outcome, "answered");
        lastTurn = f.slot->turn;
    }
}

// Fills the eight slots, then asks for a ninth conversation. A slot is found again by document and
// song id together; when neither a match nor a free slot is left, the one with the smallest
// lastTurnAt is taken over.
TEST(McpTools, NinthDocumentReusesTheOldestSlot) {
    McpSession s{};
    s.init(nullptr, McpCalls{}, kMcpFile);
    std::strcpy(s.client, "Claude Code");
    for (u32 i = 0; i < 8; ++i) {
        s.clock = 2000 + i;
        McpThreadSlot& slot = threadFor(s, fakeDocument(i), idOf(1));
        slot.lastTurnAt = i == 3 ? 1500 : 2000 + i;  // the fourth has the oldest turn
        EXPECT_STREQ(slot.thread.name, "Claude Code");
        EXPECT_TRUE(safeThreadId(slot.thread.id));
    }
    EXPECT_EQ(s.threadCount, 8u);
    // Asking again finds the same slot.
    EXPECT_EQ(&threadFor(s, fakeDocument(5), idOf(1)), &s.threads[5]);
    // Slot 3 has 1500 against 2000 to 2007 for the others, so it is the one given up, though it is
    // neither the first nor the last made.
    McpThreadSlot& ninth = threadFor(s, fakeDocument(8), idOf(1));
    EXPECT_EQ(&ninth, &s.threads[3]);
    EXPECT_EQ(ninth.document, fakeDocument(8));
    // The reused slot starts without a turn, so the new document's first call can't continue the
    // old conversation.
    EXPECT_EQ(ninth.turn, 0u);
    EXPECT_EQ(s.threadCount, 8u);
    // Makes the ninth the most recent, so it is out of the running when the next slot is given up.
    ninth.lastTurnAt = 3000;
    // A document whose song id changed (another song loaded into it) starts
    // a conversation of its own.
    s.threads[0].lastTurnAt = 1;
    // Document 1 is known under song id 1, so id 2 matches nothing. All slots are taken, and slot
    // 0 was just made the oldest.
    McpThreadSlot& renamed = threadFor(s, fakeDocument(1), idOf(2));
    EXPECT_EQ(&renamed, &s.threads[0]);
    // The conversation about the first song in that document is still there, in its own slot.
    EXPECT_EQ(&threadFor(s, fakeDocument(1), idOf(1)), &s.threads[1]);
    s.destroy();
    EXPECT_EQ(s.threadCount, 0u);
}

TEST(McpTools, ProposalListOfAnUntouchedSong) {
    McpFixture f;
    EXPECT_EQ(f.run("list_proposals", "{}"),
              R"({"proposals":[],"checkpoints":[],"mode":"apply","mode_means":"each call that changes the song goes in )"
              R"(at once as its own change, which the person hears, compares and reverts in Kivo","history":[]})");
    // The flag alone switches the mode and its explanation. The next call also passes text that
    // isn't JSON: this tool takes no arguments and answers as usual.
    f.song.asksFirst = 1;
    EXPECT_EQ(f.run("list_proposals", "not json"),
              R"({"proposals":[],"checkpoints":[],"mode":"ask_first","mode_means":"each change waits as a proposal the )"
              R"(person accepts in Kivo","history":[]})");
}

// After thousands of edits the list stays bounded: each of its three lists
// gives its newest 100, oldest of them first, and counts the ones left out.
TEST(McpTools, ProposalListKeepsTheNewestHundredOfEachList) {
    struct Case {
        u32 count;           // proposals, checkpoints and history entries alike
        u32 firstListedId;   // ids run from 1
        // Ends in a closing brace because the history's count is the last key of the whole answer.
        const char* olderKey;  // the count of the left out ones; null when none
    };
    // 100 is the last size with nothing left out. At 101 the list begins with id 2 and leaves out
    // one; at 1000 it begins with 901 and leaves out 900.
    static const Case kCases[] = {
        {1, 1, nullptr},
        {100, 1, nullptr},
        {101, 2, ",\"older_history\":1}"},
        {1000, 901, ",\"older_history\":900}"},
    };
    for (const Case& c : kCases) {
        McpFixture f;
        for (u32 i = 1; i <= c.count; ++i) {
            // Put together by hand, without buildProposal, so a thousand of them cost no copies of
            // the song.
            Proposal* p = agentNewProposal(f.song);
            p->id = i;
            p->state = kProposalAccepted;
            p->firstBar = p->lastBar = -1;
            agentAddProposal(f.song, p);
            Checkpoint k{};
            k.id = i;
            f.song.checkpoints.push(k);
            AnswerEntry e{};
            e.id = i;
            e.kind = kAnswerChange;
            e.firstBar = e.lastBar = -1;
            f.song.ledger.push(e);
        }
        std::string list = f.run("list_proposals", "{}");
        Arena arena;
        arena.init(nullptr, 4096);
        JsonValue* root = jsonParse(list.data(), list.size(), &arena);
        ASSERT_NE(root, nullptr) << c.count;
        u32 listed = c.count < 100 ? c.count : 100;
        for (const char* key : {"proposals", "checkpoints", "history"}) {
            JsonValue* items = root->get(key);
            ASSERT_NE(items, nullptr) << key;
            ASSERT_EQ(items->count, listed) << key << " of " << c.count;
            EXPECT_EQ(items->child->get("id")->number, double(c.firstListedId)) << key << " of " << c.count;
            u32 last = 0;
            // The walk ends on the newest entry, whose id equals the count. With the first id and
            // the length checked above, this pins both ends of the list.
            for (JsonValue* item = items->child; item; item = item->next) last = u32(item->get("id")->number);
            EXPECT_EQ(last, c.count) << key;
            std::string older = std::string("older_") + key;
            JsonValue* count = root->get(older.c_str());
            if (c.olderKey) {
                ASSERT_NE(count, nullptr) << older << " of " << c.count;
                EXPECT_EQ(count->number, double(c.count - 100)) << older;
            } else {
                EXPECT_EQ(count, nullptr) << older << " of " << c.count;
            }
        }
        if (c.olderKey) { EXPECT_NE(list.find(c.olderKey), std::string::npos) << list.substr(list.size() - 40); }
        // The parsed values live in the arena, so it goes after the last look at root.
        arena.destroy();
    }
}

// One call with its complete answer text. applied tells whether the song was changed, which is
// apart from error: a rejection or a save succeeds with applied false.
struct ToolCase {
    const char* tool;
    const char* arguments;
    const char* answer;
    bool error;
    bool applied;
};

// Runs the rows in order on one fixture, so a row sees what the earlier ones did: a proposal
// accepted in one row is no longer live in the next.
void runCases(McpFixture& f, const ToolCase* cases, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        const ToolCase& c = cases[i];
        AgentToolOutcome out{};
        EXPECT_EQ(f.run(c.tool, c.arguments, &out), c.answer) << c.tool << " " << c.arguments;
        EXPECT_EQ(out.error != 0, c.error) << c.tool << " " << c.arguments;
        EXPECT_EQ(out.applied != 0, c.applied) << c.tool << " " << c.arguments;
    }
}

// A refusal for bars outside the proposal, like first_bar 40, leaves it live, so the row after it
// can still accept bar 3. A null last_bar counts as not given and yields bars 3-3.
TEST(McpTools, AcceptingBars) {
    static const ToolCase kCases[] = {
        {"accept_proposal", R"({"proposal":1,"first_bar":0})", "bars count from 1", true, false},
        {"accept_proposal", R"({"proposal":9})", "no proposal 9 (list_proposals lists them)", true, false},
        {"accept_proposal", R"({"proposal":-1})", "proposal: an integer from 1 to 4294967295 (got -1)", true,
         false},
        {"accept_proposal", R"({"proposal":1,"first_bar":40})",
         "proposal 1 couldn't be accepted in those bars (the song's rules refused it, or it went stale)", true, false},
        {"accept_proposal", R"({"proposal":1,"first_bar":3,"last_bar":null})",
         "accepted bars 3-3 of proposal 1 as one undo step (\"Assistant: Bass line\"); checkpoint 1 is the song "
         "before it\n",
         false, true},
        {"reject_proposal", R"({"proposal":1})",
         "proposal 1 is accepted: only a live one can be accepted or rejected", true, false},
    };
    McpFixture f;
    f.song.asksFirst = 1;
    f.bassProposal();
    runCases(f, kCases, sizeof kCases / sizeof *kCases);
    // Five of the six calls were refused and left nothing in the undo history.
    EXPECT_EQ(f.steps(), 1u);

    // Bars the wrong way round take the first bar alone.
    McpFixture g;
    g.song.asksFirst = 1;
    Proposal* p = g.bassProposal();
    AgentToolOutcome out{};
    EXPECT_EQ(g.run("accept_proposal", R"({"proposal":1,"first_bar":5,"last_bar":2})", &out),
              "accepted bars 5-5 of proposal 1 as one undo step (\"Assistant: Bass line\"); checkpoint 1 is the song "
              "before it\n");
    // The proposal's count now covers what went in: one note from bar 5 instead of the eight it
    // offered.
    EXPECT_EQ(p->noteChanges, 1u);
    EXPECT_EQ(g.steps(), 1u);
}

// A decided proposal is never shown or filled again: its copy of the song and
// the diff's copies of every entity are handed back, while what the list says
// of it (counts, words, whether it changed anything) stays.
TEST(McpTools, DecidedProposalsHandTheirCopiesBack) {
    struct Case {
        const char* tool;
        const char* state;
    };
    static const Case kCases[] = {{"accept_proposal", "accepted"}, {"reject_proposal", "rejected"}};
    for (const Case& c : kCases) {
        McpFixture f;
        f.song.asksFirst = 1;
        Proposal* p = f.bassProposal();
        // Without copies to begin with, the zero counts checked after the decision would prove
        // nothing.
        ASSERT_TRUE(p->hasClone);
        ASSERT_GT(p->diff.afterRecords.count, 0u);
        // Noted before the decision, to compare with what the proposal still says of itself
        // afterwards.
        u32 changes = p->diff.changes.count, notes = p->noteChanges;
        std::string words = proposalWords(*p);
        AgentToolOutcome out{};
        f.run(c.tool, R"({"proposal":1})", &out);
        EXPECT_FALSE(out.error) << c.tool << ": " << f.song.answer.items;
        EXPECT_STREQ(proposalStateName(p->state), c.state);
        EXPECT_FALSE(p->hasClone) << c.tool;
        EXPECT_EQ(p->diff.afterRecords.count + p->diff.beforeRecords.count, 0u) << c.tool;
        // A capacity of zero shows that the memory itself was released, not just that the arrays
        // were emptied.
        EXPECT_EQ(p->diff.afterRecords.capacity + p->diff.beforeRecords.capacity, 0u) << c.tool;
        EXPECT_EQ(p->noteChanges, notes) << c.tool;
        EXPECT_EQ(proposalWords(*p), words) << c.tool;
        // True for reject_proposal alone; the number of changes is not compared after an
        // acceptance.
        if (c.tool[0] == 'r') { EXPECT_EQ(p->diff.changes.count, changes); }
        std::string list = f.run("list_proposals", "{}");
        EXPECT_NE(list.find(std::string("\"state\":\"") + c.state + "\""), std::string::npos) << list;
    }
}

// Two equal proposals, one rejected and one accepted. Rejecting takes the whole proposal and
// doesn't mind a first_bar of 0, which accepting refuses. It makes no checkpoint either, so
// accepting proposal 2 creates checkpoint 1.
TEST(McpTools, DecidingProposals) {
    McpFixture f;
    f.song.asksFirst = 1;
    f.bassProposal();
    f.bassProposal();
    u64 start = f.doc.hash();
    static const ToolCase kCases[] = {
        {"reject_proposal", R"({"proposal":1,"first_bar":0})", "rejected proposal 1: the song is unchanged", false,
         false},
        {"reject_proposal", R"({"proposal":1})", "proposal 1 is rejected: only a live one can be accepted or rejected",
         true, false},
        {"accept_proposal", R"({"proposal":1})", "proposal 1 is rejected: only a live one can be accepted or rejected",
         true, false},
        {"accept_proposal", R"({"proposal":2.4})", "proposal: an integer (got 2.4)", true, false},
        {"accept_proposal", R"({"proposal":2})",
         "accepted proposal 2 as one undo step (\"Assistant: Bass line\"); checkpoint 1 is the song before it\n",
         false, true},
    };
    runCases(f, kCases, sizeof kCases / sizeof *kCases);
    EXPECT_NE(f.doc.hash(), start);
    // Every call of the turn is a step of one thread turn, and the thread is in
    // the song's extras.
    ASSERT_EQ(f.slot->thread.turns.count, 1u);
    // Refused calls are recorded as well, so the five rows give five steps; the second of them
    // carries the error flag.
    EXPECT_EQ(f.slot->thread.turns[0].steps.count, 5u);
    EXPECT_STREQ(f.slot->thread.turns[0].steps[1].tool, "reject_proposal");
    EXPECT_EQ(f.slot->thread.turns[0].steps[1].error, 1);
    // Read back from the extras without any explicit save in the test: recording the calls is what
    // put the thread there.
    AgentThread stored;
    stored.init(nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(loadThread(&f.extras, f.slot->thread.id, &stored));
    EXPECT_EQ(stored.turns.count, 1u);
    stored.destroy();

    // Once the person no longer asks first, an accepted proposal is a change
    // in the history: accepting it again says so.
    f.song.asksFirst = 0;
    AgentToolOutcome out{};
    EXPECT_EQ(f.run("accept_proposal", R"({"proposal":2})", &out),
              "proposal 2 is in the song already: changes go in as they're made, kept in Kivo's history "
              "(revert_change reverts one)");
    EXPECT_TRUE(out.error);
}

// A missing number reads as 0, which is no change's id, while a number given as a string is
// refused by its type. The save rows tell apart a missing callback, a callback that fails with or
// without words, and one that succeeds.
TEST(McpTools, RevertsCheckpointsAndSaves) {
    static const ToolCase kCases[] = {
        {"revert_change", R"({"change":3})", "no change 3 (list_proposals' history lists them)", true, false},
        {"revert_change", R"({})", "no change 0 (list_proposals' history lists them)", true, false},
        {"go_back", R"({"checkpoint":7})", "no checkpoint 7 (list_proposals lists them)", true, false},
        {"go_back", R"({"checkpoint":"1"})", "checkpoint: an integer (got the string \"1\")", true, false},
        {"save", "{}", "couldn't save: no file", true, false},
    };
    McpFixture f;
    runCases(f, kCases, sizeof kCases / sizeof *kCases);

    McpFixture g(true);
    g.saved.error = "/tmp/x.kivo couldn't be written";
    AgentToolOutcome out{};
    EXPECT_EQ(g.run("save", "{}", &out), "couldn't save: /tmp/x.kivo couldn't be written");
    EXPECT_TRUE(out.error);
    // The callback still fails but gives no reason, so the answer falls back on "no file".
    g.saved.error = "";
    EXPECT_EQ(g.run("save", "{}", &out), "couldn't save: no file");
    g.saved.ok = true;
    EXPECT_EQ(g.run("save", "{}", &out), "saved");
    EXPECT_FALSE(out.error);
    // Saving writes the song without changing it, so it doesn't count as applied.
    EXPECT_FALSE(out.applied);
    EXPECT_EQ(g.saved.calls, 3u);
}

// Accepting makes the checkpoint that go_back then returns to. Going back is an edit of its own,
// so the undo history grows by one step and the acceptance can still be reached by undoing.
TEST(McpTools, GoingBackToACheckpoint) {
    McpFixture f;
    f.song.asksFirst = 1;
    u64 start = f.doc.hash();
    f.bassProposal();
    AgentToolOutcome out{};
    f.run("accept_proposal", R"({"proposal":1})", &out);
    ASSERT_FALSE(out.error);
    ASSERT_NE(f.doc.hash(), start);
    u32 steps = f.steps();
    EXPECT_EQ(f.run("go_back", R"({"checkpoint":1})", &out), "the song is as it was at checkpoint 1 (one undo step)");
    EXPECT_TRUE(out.applied);
    EXPECT_EQ(f.steps(), steps + 1);
    std::string list = f.run("list_proposals", "{}");
    EXPECT_NE(list.find(R"("checkpoints":[{"id":1,"label":"Before the Assistant: Bass line","at":1})"),
              std::string::npos)
        << list;
    // The proposal stays listed as accepted, with its eight notes, even though the song has gone
    // back to before it.
    EXPECT_NE(list.find(R"({"id":1,"state":"accepted","title":"Bass line","notes":8,"other":)"), std::string::npos)
        << list;
}

}  // namespace
}  // namespace vx::test
