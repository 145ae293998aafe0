// tools/call through a whole session: JSON-RPC lines in, answer lines out, on
// real documents. File mode runs the catalogue's tools and the MCP-only tools
// on one song; app mode finds songs through the songs call and leaves
// requests for the application.
#include "core/api/ToolCalls.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/proposals/AgentThread.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/mcp/McpTools.h"
#include "core/agent/references/References.h"
#include "core/agent/proposals/Ledger.h"
#include "core/api/VxDocument.h"
#include "core/base/Arena.h"
#include "core/io/Archive.h"
#include "core/base/Text.h"
#include "core/edit/Permissions.h"
#include "core/io/Json.h"
#include "tests/agent/MemoryVersions.h"
#include "tests/io/song/SongTestSupport.h"
#include "tests/support/SmfWriter.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::MemoryVersions;

// What a test sees of one reply. Both flags start false, so a call that was deferred also has
// isError false and an empty text; a test that must tell a success from a deferral has to look at
// answered as well.
struct Answer {
    std::string text;
    bool isError = false;
    bool answered = false;  // a result line came back (not a deferral)
};

// What the embedding program gives the session, recorded.
struct Host {
    // docs, titles and paths are parallel lists: hostSongs reads all three with the same index, so
    // titles and paths need an entry for each document. An empty path is a valid entry and makes
    // the song a cloud song.
    std::vector<VXDocument*> docs;          // songs call: the open songs
    std::vector<std::string> titles, paths;
    // The starting value matches no index hostSongs reaches, so no song is in front until a test
    // sets one. AppModeFindsOpenSongs uses both states: with none in front a call without a song
    // name lands on the last song, with 0 set it lands on the first.
    u32 front = ~0u;                        // index of the song in front
    // Null here makes hostFind return null, which is how a test plays a session with no song open.
    VXDocument* only = nullptr;             // find call: the one song
    std::vector<std::string> log;
    // One entry for each time the session reports back, holding the flag it passed: true where the
    // call changed the song. Compared as a whole vector, it checks both the order and the number
    // of reports.
    std::vector<bool> changed;
    std::string saved;                      // bytes of the last save
    bool saveWorks = true;
};

// Ignores the name asked for, which is why a "song" argument of any kind reaches the one song in
// file mode. The title is written even when the song returned is null, so the buffer holds text on
// both paths.
VXDocument* hostFind(void* user, const char*, char* title, u32 capacity) {
    auto* h = static_cast<Host*>(user);
    std::snprintf(title, capacity, "song.kivo");
    return h->only;
}
// Fails in two ways. With saveWorks off it writes a reason into error, which the save tool's
// answer then quotes; if vx_project_save itself fails it returns false and leaves error as the
// caller gave it. In either case h->saved keeps the bytes of the last save that worked.
bool hostSave(void* user, VXDocument* doc, char* error, u32 capacity) {
    auto* h = static_cast<Host*>(user);
    if (!h->saveWorks) {
        std::snprintf(error, capacity, "%s couldn't be written", "/nowhere/song.kivo");
        return false;
    }
    void* bytes = nullptr;
    u64 length = 0;
    if (!vx_project_save(doc, nullptr, nullptr, 0, &bytes, &length)) return false;
    // The bytes belong to vx_project_save's caller and are released on the next line, so they are
    // copied into the host first. Tests reopen the song from this copy long after the call has
    // ended.
    h->saved.assign(static_cast<const char*>(bytes), length);
    vx_project_free(bytes);
    return true;
}
void hostLog(void* user, const char* line) { static_cast<Host*>(user)->log.push_back(line); }
void hostChanged(void* user, VXDocument*, bool applied) { static_cast<Host*>(user)->changed.push_back(applied); }
// Fills at most capacity entries but returns the full number of open songs, so a caller with a
// small buffer can tell that more exist. With 5 songs and room for 3, three entries are written
// and 5 comes back.
u32 hostSongs(void* user, McpOpenSong* songs, u32 capacity) {
    auto* h = static_cast<Host*>(user);
    u32 n = 0;
    for (; n < h->docs.size() && n < capacity; ++n) {
        songs[n].document = h->docs[n];
        std::snprintf(songs[n].title, sizeof songs[n].title, "%s", h->titles[n].c_str());
        std::snprintf(songs[n].path, sizeof songs[n].path, "%s", h->paths[n].c_str());
        songs[n].inFront = n == h->front;
        // An empty path stands for a song kept in the cloud. It is what makes list_open_songs say
        // "where":"cloud" for "Riff" and "device" for "Blue Moon" in the app-mode tests.
        songs[n].cloud = h->paths[n].empty();
    }
    return u32(h->docs.size());
}

// One answer line read back: nothing for a call that waits.
Answer answerOf(const std::string& raw) {
    Answer a;
    // No bytes at all means the call was deferred to the application; answered stays false and
    // nothing is parsed. This has to come before the check of the last character, since back() on
    // an empty string is undefined.
    if (raw.empty()) return a;
    EXPECT_EQ(raw.back(), '\n');
    Arena arena;
    arena.init(nullptr, 16 * 1024);
    // The parsed nodes live in the arena, so nothing taken from them may outlive arena.destroy()
    // below. The text is copied into a std::string before that, and the Answer returned holds no
    // pointer into the arena.
    JsonValue* root = jsonParse(raw.data(), raw.size(), &arena);
    EXPECT_NE(root, nullptr) << raw;
    JsonValue* result = root ? root->get("result") : nullptr;
    EXPECT_NE(result, nullptr) << "a failing tool is a result, never an error: " << raw;
    if (result) {
        a.answered = true;
        a.isError = result->flag("isError", false);
        JsonValue* content = result->get("content");
        // Reads the first content item only; a result without content leaves the text empty, which
        // then fails the caller's comparison instead of crashing here.
        if (content && content->child) a.text = content->child->str("text", "");
    }
    arena.destroy();
    return a;
}

// A session with the tool-call layer under it.
struct Served {
    Host host;
    McpSession session{};
    // One buffer for every reply of the session, both from handle and from the later
    // answerLibrary, answerSong and giveUp calls. Tests read it before making the next call,
    // because that call writes its own reply there.
    Array<char> out{};
    // Where the songs' checkpoints go. Each song keeps this member's address, so it has to outlive
    // them: the destructor's body destroys the songs before any member is destroyed.
    MemoryVersions versions;
    std::vector<VXDocument*> owned;
    // The id the next call will carry. Tests that follow a waiting request read it before calling,
    // since call uses the value and then raises it.
    int nextId = 1;

    // The mode decides which host functions exist. File mode gets find, and save only when
    // withSave is set; app mode gets songs and ignores withSave. The tools on offer follow from
    // this, which TheLayerListsWhatItRuns and WhatIsNotOfferedCannotBeCalled check.
    Served(McpMode mode, bool withSave) {
        mcpInstallToolCalls();
        McpCalls calls{};
        calls.user = &host;
        calls.log = hostLog;
        calls.changed = hostChanged;
        if (mode == kMcpFile) {
            calls.find = hostFind;
            if (withSave) calls.save = hostSave;
        } else {
            calls.songs = hostSongs;
        }
        session.init(nullptr, calls, mode);
        // A fixed time keeps results repeatable and puts all calls of a test in one turn until it
        // moves the clock itself. AddReferenceKeepsAFileOfAnAllowedFolder expects this same number
        // as the time the reference was added.
        session.clock = 1700000000;
        out.init(nullptr);
    }
    // The session goes first, while the songs its threads belong to still exist, and the songs
    // after it. The call layer is cleared last and isn't tied to this object: once any Served is
    // destroyed, another that is still alive has no layer, so tests finish its calls beforehand.
    ~Served() {
        session.destroy();
        out.release();
        for (VXDocument* d : owned) vx_document_destroy(d);
        mcpSetCallLayer(nullptr);
    }

    // A guitar song whose checkpoints are kept in memory.
    VXDocument* song() {
        VXDocument* d = vx_document_create_template(0);
        EXPECT_NE(d, nullptr);
        // The agent's save and read functions are replaced before the song's first call, so every
        // checkpoint of the session goes to memory. context is what the two functions get to find
        // the store, and it points into this fixture, which therefore must not be moved or copied
        // while the song lives.
        AgentSong* agent = documentAgent(d);
        agent->save = test::memorySave;
        agent->read = test::memoryRead;
        agent->context = &versions;
        owned.push_back(d);
        return d;
    }

    // Returns the whole buffer, so it relies on handle starting the buffer over for each line: a
    // deferred call after an answered one must come back as "". The empty literal covers a buffer
    // that has never been written and has no storage yet.
    std::string send(const std::string& line) {
        session.handle(line.data(), line.size(), &out);
        return std::string(out.items ? out.items : "", out.count);
    }

    // Pastes tool and arguments into the line as they are. arguments must therefore be JSON text,
    // and may well be "[]", "3" or "null" where a test wants the wrong kind; a tool name with a
    // quote in it would break the line.
    Answer call(const std::string& tool, const std::string& arguments = "{}") {
        std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(nextId++) +
                           ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool + "\",\"arguments\":" +
                           arguments + "}}";
        return answerOf(send(line));
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// True for a tool of the shared catalogue. TheLayerListsWhatItRuns uses it to drop those names, so
// that what remains is the list of tools the MCP layer adds on top.
bool catalogueNamed(const char* name) {
    for (u32 i = 0; i < agentToolCount(); ++i)
        if (std::strcmp(agentToolName(i), name) == 0) return true;
    return false;
}

// Follows one edit through its whole life: applied, listed, reverted, refused a second revert,
// stored in the song's thread, and saved. The later checks depend on the exact calls before them,
// both for the change numbers and for the list of reports, so a call added in the middle shifts
// them.
TEST(ToolCalls, AnEditGoesIntoTheLedgerAndRevertsExactly) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    u64 start = d->document.hash();
    // Counted before the first call because the undo steps are checked as differences: the edit
    // adds one, and the revert adds another instead of removing the first, which gives steps + 2
    // at the end.
    u32 steps = d->editor.history.undoStack.count;

    Answer edit = s.call("edit", R"({"title":"Faster","mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":99}]})");
    EXPECT_FALSE(edit.isError) << edit.text;
    EXPECT_TRUE(has(edit.text, " (proposal 1, change 1 of the history, one undo step): reject_proposal 1 or "
                               "revert_change 1 takes it back\n"))
        << edit.text;
    EXPECT_NE(d->document.hash(), start);
    EXPECT_EQ(d->editor.history.undoStack.count, steps + 1);

    Answer list = s.call("list_proposals");
    EXPECT_FALSE(list.isError);
    EXPECT_TRUE(has(list.text, R"("mode":"apply","mode_means":"each call that changes the song goes in at once as its )"
                               R"(own change (revert_change takes it back); mode propose or a set of versions waits )"
                               R"(for accept_proposal, and save writes the song without what waits","history":[)"
                               R"({"id":1,"kind":"change","title":"Faster","state":"in_song")"))
        << list.text;

    Answer revert = s.call("revert_change", R"({"change":1})");
    EXPECT_FALSE(revert.isError) << revert.text;
    EXPECT_EQ(revert.text, "change 1 reverted: change 2 in the history, one undo step");
    // The content hash is back at the start although the history grew by change 2 and one undo
    // step. A revert is a new change with the opposite effect, so the person can still undo it.
    EXPECT_EQ(d->document.hash(), start);
    EXPECT_EQ(d->editor.history.undoStack.count, steps + 2);
    EXPECT_TRUE(has(s.call("list_proposals").text, R"({"id":1,"kind":"change","title":"Faster","state":"reverted")"));
    EXPECT_EQ(s.call("revert_change", R"({"change":1})").text,
              "change 1 is reverted already (the person can restore it in Kivo)");

    // The thread stored in the song keeps up with every call: once a call
    // ends, its answers and its proposal's state are the ledger's and the song's.
    AgentThread stored;
    stored.init(nullptr, nullptr, nullptr, 0);
    // Reads the thread out of the song's own extras and not from the session's copy in memory,
    // which proves that the stored form is already up to date when a call returns. The ids have to
    // match, hence the session's thread id as the key.
    ASSERT_TRUE(loadThread(&d->extras, s.session.threads[0].thread.id, &stored));
    AgentSong* agent = documentAgent(d);
    // Asserted and not just expected, because the loop below indexes the ledger by the stored
    // thread's count.
    ASSERT_EQ(stored.entries.count, agent->ledger.count);
    for (u32 i = 0; i < stored.entries.count; ++i) {
        EXPECT_EQ(stored.entries[i].id, agent->ledger[i].id);
        EXPECT_EQ(stored.entries[i].reverted, agent->ledger[i].reverted);
    }
    ASSERT_EQ(stored.proposals.count, 1u);
    EXPECT_EQ(stored.proposals[0].state, agent->proposal(1)->state);
    // Between calls the song holds no pointer to a session's thread. The session can then be
    // destroyed, or another one can take up the song, without the song keeping an address that has
    // gone away.
    EXPECT_EQ(agent->liveThread, nullptr);
    stored.destroy();

    // The host heard about every song tool, and which ones changed the song.
    EXPECT_EQ(s.host.changed, (std::vector<bool>{true, false, true, false, false}));
    // The five flags above are, in call order, the edit, a listing, the revert, a listing and the
    // refused second revert; only the first and third changed the song. The log gets "tools/call "
    // and the tool's name for each.
    EXPECT_EQ(s.host.log.front(), "tools/call edit");

    // save writes the song with the conversation inside it.
    Answer saved = s.call("save");
    EXPECT_EQ(saved.text, "saved");
    EXPECT_FALSE(saved.isError);
    int result = -1;
    // Opens the bytes the host's save recorded, so what is checked is what a file would hold. The
    // reopened song is separate from the session's and isn't in owned, so the test destroys it
    // itself.
    VXDocument* reopened = vx_project_open(s.host.saved.data(), s.host.saved.size(), &result, nullptr);
    ASSERT_NE(reopened, nullptr) << result;
    Array<char> ids;
    ids.init(nullptr);
    EXPECT_EQ(threadIds(&reopened->extras, ids, nullptr, 0), 1u);
    // threadIds fills a plain character buffer. With exactly one thread in the file, checked on
    // the line before, the buffer can be read as one C string.
    EXPECT_STREQ(ids.items, s.session.threads[0].thread.id);
    ids.release();
    vx_document_destroy(reopened);

    s.host.saveWorks = false;
    Answer failed = s.call("save");
    EXPECT_TRUE(failed.isError);
    // The tool puts "couldn't save: " in front of the words hostSave wrote into its error buffer,
    // so the AI app is told the host's own reason.
    EXPECT_EQ(failed.text, "couldn't save: /nowhere/song.kivo couldn't be written");
}

// A long session keeps its thread waiting in memory while the ledger reads
// the index of threads at every change; the saved song still holds the whole
// thread as of the last call (a revert's marks on older entries and every
// proposal's state included), its entries before the index as the first store
// laid them out, and a revert after many changes takes the song back exactly.
TEST(ToolCalls, ALongSessionSavesItsWholeThread) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    u64 start = d->document.hash();
    // Writes one bar as its own call. An EXPECT is used inside because a failed ASSERT would leave
    // only the lambda, and the loop would go on regardless.
    auto edit = [&](u32 bar, const char* text) {
        Answer a = s.call("edit", R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":")" +
                                      std::to_string(bar) + R"(","text":")" + text + R"("}]})");
        EXPECT_FALSE(a.isError) << a.text;
    };
    const char* const kTexts[] = {"q 3.1 5.1 3.2 5.2 |", "q 0.1 2.1 0.2 2.2 |"};
    for (u32 i = 0; i < 24; ++i) {
        // Walks bars 1 to 4 and swaps the text after each round, so a write differs from what its
        // bar holds and makes a real change. At i = 5 the bar is 1 + 5 % 4 = 2 and the text is
        // number (5 / 4) % 2 = 1, where i = 1 had written text 0.
        edit(1 + i % 4, kTexts[(i / 4) % 2]);
        // A read after each edit puts steps in the thread that change nothing in the song:
        // read_song after the even edits, list_proposals after the odd ones. They count in the
        // total of steps checked below.
        s.call(i % 2 ? "list_proposals" : "read_song");
    }
    AgentSong& agent = *documentAgent(d);
    // Taken before the revert, which adds an entry of its own to the ledger. The loop that expects
    // every entry to be reverted must stop at the older ones, since the revert's own entry isn't.
    u32 changes = agent.ledger.count;
    ASSERT_GE(changes, 20u);
    // Mode "before" takes the song back to where it stood before change 1, which undoes all later
    // changes with it. So every earlier entry is marked reverted and the hash equals the one from
    // before the first edit.
    Answer revert = s.call("revert_change", R"({"change":1,"mode":"before"})");
    ASSERT_FALSE(revert.isError) << revert.text;
    EXPECT_EQ(d->document.hash(), start);
    for (u32 i = 0; i < changes; ++i) EXPECT_TRUE(agent.ledger[i].reverted) << agent.ledger[i].id;
    // One more change and one more read after the big revert, so that the saved thread ends with
    // fresh entries behind the reverted ones and the stored marks can't be right by being all the
    // same.
    edit(2, kTexts[0]);
    s.call("read_bars", R"({"track":"t1","bars":"1-4"})");
    ASSERT_EQ(s.call("save").text, "saved");

    // Reads the archive directly instead of reopening the song, because the order of the entries
    // matters here and an opened document no longer shows it.
    ArchiveReader reader{};
    ASSERT_TRUE(reader.open(s.host.saved.data(), s.host.saved.size(), nullptr));
    const char* id = s.session.threads[0].thread.id;
    std::string document = std::string("assistant/") + id + ".json";
    std::string transcript = std::string("assistant/") + id + ".jsonl";
    i32 atDocument = reader.find(document.c_str()), atTranscript = reader.find(transcript.c_str());
    i32 atIndex = reader.find("assistant/threads.json");
    ASSERT_GE(atDocument, 0);
    // The thread's document, its transcript and the index of threads have to be neighbours in that
    // order. If the document sits at position n, the transcript is at n + 1 and
    // assistant/threads.json at n + 2.
    EXPECT_EQ(atTranscript, atDocument + 1);
    EXPECT_EQ(atIndex, atDocument + 2);
    u64 size = 0;
    void* bytes = reader.extract(document.c_str(), &size);
    ASSERT_NE(bytes, nullptr);
    AgentThread stored;
    stored.init(nullptr, nullptr, nullptr, 0);
    // The extracted bytes are freed right after this while the thread is read on for many lines,
    // so decode has to copy what it keeps.
    ASSERT_TRUE(stored.decode(static_cast<const char*>(bytes), size));
    archiveFree(nullptr, bytes);
    // Every call but the save itself, whose step is recorded after it wrote.
    u32 steps = 0;
    for (const ThreadTurn& t : stored.turns) steps += t.steps.count;
    // 24 edits with a read after each make 48 steps, and the revert, the last edit and read_bars
    // make 51. The save is missing because its step is recorded only after the file was written.
    EXPECT_EQ(steps, 24u * 2 + 3);
    ASSERT_EQ(stored.entries.count, agent.ledger.count);
    for (u32 i = 0; i < stored.entries.count; ++i) {
        EXPECT_EQ(stored.entries[i].id, agent.ledger[i].id);
        EXPECT_EQ(stored.entries[i].reverted, agent.ledger[i].reverted) << i;
        // Beyond the reverted mark, the link to the change that did the reverting and the hash
        // after each change must match too. These are set on old entries long after they were
        // first stored, so an append-only copy of the thread would miss them.
        EXPECT_EQ(stored.entries[i].revertedBy, agent.ledger[i].revertedBy) << i;
        EXPECT_EQ(stored.entries[i].after, agent.ledger[i].after) << i;
    }
    ASSERT_EQ(stored.proposals.count, agent.proposals.count);
    for (const ThreadProposal& r : stored.proposals) EXPECT_EQ(r.state, agent.proposal(r.id)->state) << r.id;
    stored.destroy();
    bytes = reader.extract("assistant/threads.json", &size);
    ASSERT_NE(bytes, nullptr);
    // The index inside the file names this thread as the current one, so an application opening
    // the song knows which conversation to show.
    EXPECT_TRUE(has(std::string(static_cast<const char*>(bytes), size), std::string("\"current\":\"") + id + "\""));
    archiveFree(nullptr, bytes);
    reader.close();
}

// reject_proposal on a proposal that is already in the song works as a revert: it adds change 2
// and an undo step and brings the hash back, and the proposal's state moves from accepted to
// rejected.
TEST(ToolCalls, RejectingAProposalThatWentIn) {
    Served s(kMcpFile, false);
    VXDocument* d = s.song();
    s.host.only = d;
    u64 start = d->document.hash();
    // Without a mode the edit is a proposal; in apply mode it goes in at once.
    Answer edit = s.call("edit", R"({"title":"Slower","ops":[{"op":"tempo","bar":1,"bpm":70}]})");
    ASSERT_FALSE(edit.isError) << edit.text;
    ASSERT_TRUE(has(edit.text, "(proposal 1, change 1 of the history, one undo step)")) << edit.text;
    // Counted after the edit, unlike in the first test, so the rejection alone has to account for
    // the one step more.
    u32 steps = d->editor.history.undoStack.count;
    Answer reject = s.call("reject_proposal", R"({"proposal":1})");
    EXPECT_FALSE(reject.isError) << reject.text;
    EXPECT_EQ(reject.text, "took back proposal 1 (\"Slower\"): 1 tempo change undone; it was change 1 (change 2 in the "
                           "history, one undo step)\n");
    EXPECT_EQ(d->document.hash(), start);
    EXPECT_EQ(d->editor.history.undoStack.count, steps + 1);
    // A decided proposal moved again: the thread's record of it follows at
    // once, not only when the whole thread is next read.
    const AgentThread& thread = s.session.threads[0].thread;
    ASSERT_EQ(thread.proposals.count, 1u);
    EXPECT_EQ(u32(thread.proposals[0].state), u32(kProposalRejected));
}

// The number after "revert_change " in an answer: the change it names.
u32 changeNamed(const std::string& text) {
    // Searches from the end, so with several mentions the last one counts. The 14 is the length of
    // "revert_change " with its space, and atoi stops at the first character that is no digit:
    // "... revert_change 2 takes it back" gives 2. Without a mention the result is 0, which the
    // caller treats as no change.
    size_t at = text.rfind("revert_change ");
    return at == std::string::npos ? 0 : u32(std::atoi(text.c_str() + at + 14));
}

// The after-checkpoints of the song's changes, oldest first: their hashes.
std::vector<u64> afterCheckpoints(VXDocument* d) {
    std::vector<u64> out;
    for (const Checkpoint& c : documentAgent(d)->checkpoints)
        if (c.after) out.push_back(c.hash);
    return out;
}

// A whole song, then its hook's sound, in one turn: each call is its own
// change, undo step and checkpoint, and the change the second answer names
// takes back that sound alone.
TEST(ToolCalls, EachCallOfATurnIsItsOwnChange) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    AgentSong& agent = *documentAgent(d);
    u32 steps = d->editor.history.undoStack.count;

    // Composing is the first change of the song here and fills an empty template, so the set_sound
    // that follows has a Bass track to work on.
    Answer composed = s.call("compose_song", R"({"recipe":"funk","key":"Em","tempo":108})");
    ASSERT_FALSE(composed.isError) << composed.text;
    u32 first = changeNamed(composed.text);
    ASSERT_NE(first, 0u) << composed.text;
    // The song's outline, the bass sound and the hash are recorded between the two calls. After
    // the second change is reverted the same reads must give the same texts, which shows that the
    // composed song survived and only the sound went back.
    std::string song = s.call("read_song").text;
    std::string sound = s.call("read_sound", R"({"track":"Bass"})").text;
    u64 afterSong = d->document.hash();

    Answer set = s.call("set_sound", R"({"track":"Bass","sound":{"instrument":"soundfont","program":36}})");
    ASSERT_FALSE(set.isError) << set.text;
    u32 second = changeNamed(set.text);
    // Change numbers rise by one per call even inside a turn. Had the two calls been merged into
    // one change, the second answer would name the first number again and reverting it would throw
    // the whole song away.
    EXPECT_EQ(second, first + 1) << set.text;
    EXPECT_TRUE(has(set.text, "(change " + std::to_string(second) + " of the history, one undo step): revert_change " +
                                  std::to_string(second) + " takes it back\n"))
        << set.text;
    EXPECT_NE(s.call("read_sound", R"({"track":"Bass"})").text, sound);
    // The clock hasn't moved between the calls, so the conversation has a single turn. That is the
    // point of the setup: the turn is shared, while changes, undo steps and checkpoints are not.
    EXPECT_EQ(s.session.threads[0].thread.turns.count, 1u) << "both calls are one turn of the conversation";
    EXPECT_EQ(d->editor.history.undoStack.count, steps + 2) << "an undo step each";
    // Each call's after-checkpoint is its own: the song after compose_song is
    // still one to go back to.
    std::vector<u64> afters = afterCheckpoints(d);
    // Needed before the next line: with fewer than two entries, size() - 2 would wrap around to a
    // huge index.
    ASSERT_GE(afters.size(), 2u);
    EXPECT_EQ(afters[afters.size() - 2], afterSong);
    EXPECT_EQ(afters.back(), d->document.hash());
    ASSERT_EQ(agent.ledger.count, 2u);
    // The second entry starts from the hash where the first call ended. This chain of before and
    // after is what lets one change be told apart from its neighbour.
    EXPECT_EQ(agent.ledger[1].before, afterSong);

    Answer reverted = s.call("revert_change", "{\"change\":" + std::to_string(second) + "}");
    EXPECT_FALSE(reverted.isError) << reverted.text;
    EXPECT_EQ(s.call("read_song").text, song) << "the song keeps its bars and parts";
    EXPECT_EQ(s.call("read_sound", R"({"track":"Bass"})").text, sound) << "the old sound is back";
    EXPECT_TRUE(has(s.call("list_proposals").text, "{\"id\":" + std::to_string(first) +
                                                       ",\"kind\":\"change\",\"title\":\"Compose a song\","
                                                       "\"state\":\"in_song\""));
}

// A song-building tool on a song with content follows the edit tool's rule
// where the AI app decides alone: in at once, and in the saved file; waiting
// only when "propose" or a version is asked, and then the file is without it.
TEST(ToolCalls, SongBuildingToolsOnASongWithContentGoInAtOnce) {
    struct Case {
        const char* what;
        const char* tool;
        const char* arguments;
        // True when the call must leave the song alone and wait for a decision. The loop derives
        // all its expectations from this one flag: the hash, the wording of the answer, the reply
        // to save and the file's content.
        bool waits;
    };
    static const Case kCases[] = {
        {"no mode", "set_chords", R"({"sections":{"all":"| Am | F | C | G |"}})", false},
        {"apply", "set_chords", R"({"mode":"apply","sections":{"all":"| Am | F | C | G |"}})", false},
        {"propose", "set_chords", R"({"mode":"propose","sections":{"all":"| Am | F | C | G |"}})", true},
        {"a version", "set_chords", R"({"alternative":"minor","sections":{"all":"| Am | F | C | G |"}})", true},
        {"add_part", "add_part", R"({"role":"keys","name":"Organ","smart":{"style":"Funk"}})", false},
        {"add_part as a version", "add_part", R"({"role":"keys","name":"Organ","alternative":"organ"})", true},
    };
    // Each case gets a session and a song of its own. A proposal left waiting by one case would
    // otherwise take in the next case's edit and change its outcome.
    for (const Case& c : kCases) {
        Served s(kMcpFile, true);
        VXDocument* d = s.song();
        s.host.only = d;
        ASSERT_FALSE(s.call("compose_song", R"({"recipe":"pop","key":"C"})").isError) << c.what;
        u64 before = d->document.hash();
        Answer a = s.call(c.tool, c.arguments);
        ASSERT_FALSE(a.isError) << c.what << ": " << a.text;
        // Compares two truth values, so it checks both directions: a waiting call must leave the
        // hash alone, and a call that goes in must change it.
        EXPECT_EQ(d->document.hash() == before, c.waits) << c.what << ": " << a.text;
        if (c.waits) {
            EXPECT_TRUE(has(a.text, "save writes the song without ")) << c.what << ": " << a.text;
        } else {
            EXPECT_TRUE(has(a.text, "takes it back\n")) << c.what << ": " << a.text;
            EXPECT_FALSE(has(a.text, "waiting")) << c.what << ": " << a.text;
        }
        Answer saved = s.call("save");
        // The plain "saved" is the reply when nothing waits. With something waiting the save still
        // writes the file, as the reopening below shows, but the reply says more than that word.
        EXPECT_EQ(saved.text == "saved", !c.waits) << c.what << ": " << saved.text;
        int result = -1;
        VXDocument* reopened = vx_project_open(s.host.saved.data(), s.host.saved.size(), &result, nullptr);
        ASSERT_NE(reopened, nullptr) << result;
        // The file holds the song as it is: with the change that went in,
        // without what waits.
        EXPECT_EQ(reopened->document.hash(), test::reopenedHash(d->document)) << c.what;
        vx_document_destroy(reopened);
    }
}

// --- Versions and proposals where the AI app decides alone ----------------------------------

// The song as its own file gives it back: equal for equal songs, however
// their entities were numbered while they were made.
u64 reopenedHash(VXDocument* d) { return test::reopenedHash(d->document); }

// Both strings fill a 4/4 bar exactly. kBusy has four eighths (2 beats), a quarter note and a
// quarter rest, five notes in all; kSparse is one half note and a half rest. The answers below
// count on this: "5 note changes" for the first, "1 note changes" for the second.
const char kBusy[] = "| e 5.6 | e 7.6 | e 5.5 | e 7.5 | q 5.4 | q r |";
const char kSparse[] = "| h 5.6 | h r |";
// Three guitar tracks, each with a whole note in bar 1, so that the edits
// after write into clips that are there.
const char kThreeTracks[] =
    R"({"title":"Three tracks","mode":"apply","ops":[{"op":"add_track","name":"Lead","instrument":"guitar"},)"
    R"({"op":"add_track","name":"Rhythm","instrument":"guitar"},{"op":"add_track","name":"Keys","instrument":"guitar"},)"
    R"({"op":"write","track":"Lead","bars":"1","text":"1 | w 3.6 |","mode":"replace"},)"
    R"({"op":"write","track":"Rhythm","bars":"1","text":"1 | w 3.6 |","mode":"replace"},)"
    R"({"op":"write","track":"Keys","bars":"1","text":"1 | w 3.6 |","mode":"replace"}]})";

// An edit writing bar 1 of `track`; `extra` adds members ("\"mode\":\"propose\",").
std::string writeBar(const std::string& track, const char* cells, const std::string& extra = "") {
    // extra is pasted straight after the opening brace, so it has to be empty or end with a comma.
    // The "mode" inside the op, replace, says how the bar is written and is separate from a "mode"
    // passed in extra, which decides whether the call applies or waits. The title becomes "Lead
    // part" for track Lead.
    return "{" + extra + "\"title\":\"" + track + " part\",\"ops\":[{\"op\":\"write\",\"track\":\"" + track +
           "\",\"bars\":\"1\",\"text\":\"1 " + cells + "\",\"mode\":\"replace\"}]}";
}

// Counts the lines that begin with start; a match further along a line doesn't count. A last line
// without a line break is still looked at: for "ab\nxa\na" and "a" the lines at 0 and 6 match,
// giving 2. An empty text gives 0.
u32 countLines(const std::string& text, const std::string& start) {
    u32 n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, start.size(), start) == 0) ++n;
        at = end + 1;
    }
    return n;
}

// A file-mode song with the three tracks, and the calls that follow.
struct FileSong {
    Served s{kMcpFile, true};
    VXDocument* d = nullptr;
    FileSong() {
        d = s.song();
        s.host.only = d;
        // Setting up the tracks is itself proposal 1 and change 1. That is why the first edit a
        // test makes on a FileSong is proposal 2, and why the expected answers below start from 2.
        // A constructor can't use ASSERT, so a failure here is only noted.
        Answer setUp = s.call("edit", kThreeTracks);
        EXPECT_FALSE(setUp.isError) << setUp.text;
    }
    // Reads through the tool, so a waiting proposal or the version on show is included in what
    // comes back, while the document's hash still describes the song without it. The call also
    // counts as a step of the conversation.
    std::string readBar(const std::string& track) {
        return s.call("read_bars", R"({"bars":"1","tracks":[")" + track + R"("]})").text;
    }
};

TEST(ToolCalls, FileModeEditsEndInOneOutcomeLine) {
    struct Case {
        const char* what;
        std::string edit;
        // The start of a line, not the whole of it. The bare "applied: " of the case that adds a
        // track accepts any summary behind it.
        const char* outcome;  // the one line that says what became of it
        bool waits;
    };
    const Case kCases[] = {
        {"no mode", writeBar("Lead", kBusy), "applied: 5 note changes in bars 1-1", false},
        {"apply, small", writeBar("Lead", kSparse, R"("mode":"apply",)"), "applied: 1 note changes in bars 1-1", false},
        {"apply, too big for at once (a track added)",
         R"({"mode":"apply","title":"Bass","ops":[{"op":"add_track","name":"Bass","instrument":"bass"}]})",
         "applied: ", false},
        {"propose", writeBar("Lead", kBusy, R"("mode":"propose",)"), "proposal 2: 5 note changes in bars 1-1", true},
        {"a version", writeBar("Lead", kBusy, R"("alternative":"busier",)"), "proposal 2: 5 note changes in bars 1-1",
         true},
    };
    for (const Case& c : kCases) {
        FileSong f;
        u64 before = f.d->document.hash();
        Answer a = f.s.call("edit", c.edit);
        EXPECT_FALSE(a.isError) << c.what << ": " << a.text;
        // The two beginnings are the two possible outcomes, so their sum must be 1: an answer that
        // reported both, or the same outcome twice, fails. The next check then says which of the
        // two it has to be.
        EXPECT_EQ(countLines(a.text, "applied:") + countLines(a.text, "proposal "), 1u) << c.what << ": " << a.text;
        EXPECT_EQ(countLines(a.text, c.outcome), 1u) << c.what << ": " << a.text;
        // In file mode the AI app decides alone, so its answer mustn't send it to a person, quote
        // the guidance document, or say that an edit was held back for its size. Adding a whole
        // track is the case that would tempt it to.
        for (const char* never : {"person", "AGENT.md", "too big", "couldn't"})
            EXPECT_FALSE(has(a.text, never)) << c.what << ": " << a.text;
        EXPECT_EQ(f.d->document.hash() == before, c.waits) << c.what;
        EXPECT_EQ(has(a.text, "; waiting"), c.waits) << c.what << ": " << a.text;
    }
}

// The session's thread records hold what the song's proposals say after a
// call that made or changed one: each record of a version its set, letter
// and label, each record of the proposal's title its state.
void expectRecordsInStep(FileSong& f) {
    // An ASSERT in here ends only this function, since it returns void, and the calling test goes
    // on with its own checks.
    AgentSong& agent = *documentAgent(f.d);
    ASSERT_EQ(f.s.session.threadCount, 1u);
    for (const ThreadProposal& r : f.s.session.threads[0].thread.proposals) {
        const Proposal* p = agent.proposal(r.id);
        ASSERT_NE(p, nullptr) << r.id;
        // Set, letter and label mean something only for a proposal that belongs to a set of
        // versions; a set of 0 marks one that doesn't, and its record isn't compared on those
        // fields.
        if (p->set) {
            EXPECT_EQ(r.set, p->set) << r.id;
            EXPECT_EQ(u32(r.alternative), u32(p->versionIndex)) << r.id;
            EXPECT_STREQ(r.label, p->label) << r.id;
        }
        // The state is compared only for a record that carries the proposal's present title. A
        // record with another title is passed over here and has only its version fields checked.
        if (std::strcmp(r.title, p->title) == 0) EXPECT_EQ(u32(r.state), u32(p->state)) << r.id;
    }
}

// Makes two versions of one bar, looks at each, adds to the one on show, picks it, and finally
// compares the song with one built by plain edits. The set-up edit being proposal 1, version A is
// proposal 2 and version B is proposal 3.
TEST(ToolCalls, VersionsWaitApartUntilOneIsPicked) {
    FileSong f;
    u64 start = f.d->document.hash();
    Answer a = f.s.call("edit", writeBar("Lead", kBusy, R"("alternative":"busier",)"));
    Answer b = f.s.call("edit", writeBar("Lead", kSparse, R"("alternative":"sparser",)"));
    ASSERT_FALSE(a.isError || b.isError) << a.text << b.text;
    EXPECT_EQ(countLines(b.text, "proposal 3: 1 note changes in bars 1-1"), 1u) << b.text;
    EXPECT_TRUE(has(b.text, " (version B \"sparser\"; this turn's versions: A \"busier\", B \"sparser\"); waiting, "
                            "this version shown"))
        << b.text;
    EXPECT_EQ(f.d->document.hash(), start) << "a version waits: the song is as it was";

    // The reads see the version shown; the file holds the song itself.
    struct Look {
        // Either the letter or the label may name a version: the two rows use "A" and "sparser" to
        // go through both ways.
        const char* show;
        const char* cells;
        const char* saved;
    };
    static const Look kLooks[] = {
        {"A", kBusy,
         "saved; a set of 2 versions waits (version A \"busier\", proposal 2, is shown): the file has the song without "
         "them; accept_proposal takes one into the song, then save again"},
        {"sparser", kSparse,
         "saved; a set of 2 versions waits (version B \"sparser\", proposal 3, is shown): the file has the song "
         "without them; accept_proposal takes one into the song, then save again"},
    };
    for (const Look& look : kLooks) {
        // Changes which version the reads see, not the song: the hash must still be the one from
        // the start after each round. The save's reply names the version on show and its proposal,
        // so it differs between the rounds.
        Answer shown = f.s.call("show_alternative", std::string(R"({"alternative":")") + look.show + "\"}");
        EXPECT_FALSE(shown.isError) << shown.text;
        EXPECT_TRUE(has(f.readBar("Lead"), look.cells)) << look.show;
        EXPECT_EQ(f.s.call("save").text, look.saved);
        EXPECT_EQ(f.d->document.hash(), start);
    }
    // A plain edit meanwhile joins the version shown, which still waits.
    Answer more = f.s.call("edit", writeBar("Keys", kSparse));
    EXPECT_TRUE(has(more.text, "added to proposal 3")) << more.text;
    EXPECT_EQ(f.d->document.hash(), start);
    expectRecordsInStep(f);

    // The second round of the loop left version B on show, so the edit of Keys joined proposal 3.
    // Accepting 3 therefore brings both the sparse Lead bar and the Keys bar into the song.
    Answer pick = f.s.call("accept_proposal", R"({"proposal":3})");
    EXPECT_FALSE(pick.isError) << pick.text;
    expectRecordsInStep(f);
    EXPECT_EQ(f.s.call("save").text, "saved");
    EXPECT_EQ(f.s.call("show_alternative", R"({"alternative":"A"})").text,
              "no versions to show: edit with alternative makes them (a label for each)\n");
    // Picking one version decides the others too: proposal 2 isn't rejected by anyone, it ends as
    // not taken, and with no live set left show_alternative has nothing to show.
    EXPECT_TRUE(has(f.s.call("list_proposals").text, R"("id":2,"state":"not_taken")"));

    // The same two bars, written directly into a fresh song. The two documents numbered their
    // entities differently along the way, so they are compared by the hash each has after a trip
    // through its own file, not by the hash in memory.
    FileSong direct;
    EXPECT_FALSE(direct.s.call("edit", writeBar("Lead", kSparse)).isError);
    EXPECT_FALSE(direct.s.call("edit", writeBar("Keys", kSparse)).isError);
    EXPECT_EQ(reopenedHash(f.d), reopenedHash(direct.d));
}

// A plain waiting proposal turns into version A when a version is asked for in the same turn. Its
// record in the thread was written earlier without a set, so it has to be brought up to date by a
// call that is about another proposal.
TEST(ToolCalls, AProposalThatBecomesAVersionHasItsRecordFollow) {
    FileSong f;
    Answer made = f.s.call("edit", writeBar("Lead", kBusy, R"("mode":"propose",)"));
    ASSERT_TRUE(has(made.text, "proposal 2: ")) << made.text;
    // A version in the same turn makes the waiting proposal version A.
    Answer version = f.s.call("edit", writeBar("Lead", kSparse, R"("alternative":"sparser",)"));
    ASSERT_FALSE(version.isError) << version.text;
    expectRecordsInStep(f);
    const AgentThread& thread = f.s.session.threads[0].thread;
    // Finds the first record of proposal 2. The set number has to be filled in by now, and the
    // alternative counts from zero, so 0 is the letter A.
    const ThreadProposal* first = nullptr;
    for (const ThreadProposal& r : thread.proposals)
        if (r.id == 2 && !first) first = &r;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->set, 2u);
    EXPECT_EQ(u32(first->alternative), 0u);
}

TEST(ToolCalls, WhatWaitsEndsWithADecisionOrAGoBack) {
    struct Case {
        const char* decision;
        std::string arguments;
        // Whether the waiting notes are in the song once the decision is made: accepting keeps
        // them, rejecting and going back to a checkpoint drop them.
        bool inSong;
    };
    const Case kCases[] = {
        {"accept_proposal", R"({"proposal":2})", true},
        {"reject_proposal", R"({"proposal":2})", false},
        {"go_back", R"({"checkpoint":2})", false},
    };
    for (const Case& c : kCases) {
        FileSong f;
        Answer made = f.s.call("edit", writeBar("Lead", kBusy, R"("mode":"propose",)"));
        ASSERT_TRUE(has(made.text, "proposal 2: ")) << made.text;
        // While it waits, the proposal is listed with the state "live" and "waits":true. Each of
        // the three ways out must remove the live state, which the last check of the loop looks
        // for anywhere in the list.
        std::string waiting = f.s.call("list_proposals").text;
        EXPECT_TRUE(has(waiting, R"({"id":2,"state":"live","title":"Lead part",)")) << waiting;
        EXPECT_TRUE(has(waiting, R"(,"waits":true}],"checkpoints")")) << waiting;
        // Reads see it while it waits, and a later turn still does.
        f.s.session.clock += 600;
        EXPECT_TRUE(has(f.readBar("Lead"), kBusy)) << c.decision;
        Answer decided = f.s.call(c.decision, c.arguments);
        EXPECT_FALSE(decided.isError) << c.decision << ": " << decided.text;
        // The same read that showed the notes before the decision now tells whether they stayed.
        // The read alone can't show that something waits, which is why the list is checked as
        // well.
        EXPECT_EQ(has(f.readBar("Lead"), kBusy), c.inSong) << c.decision;
        EXPECT_FALSE(has(f.s.call("list_proposals").text, R"("state":"live")")) << c.decision;
    }
}

TEST(ToolCalls, AWaitingProposalFollowsTheAppIntoLaterTurns) {
    FileSong f;
    ASSERT_FALSE(f.s.call("edit", writeBar("Lead", kBusy, R"("mode":"propose",)")).isError);
    // Ten minutes is well past the pause that ends a turn: CallsOfOneConversationMakeTurns shows
    // 120 seconds staying in a turn and 121 starting a new one.
    f.s.session.clock += 600;
    // A plain edit with no mode would go in at once, but not while a proposal waits: it joins that
    // proposal and waits with it, also from a later turn. The answer counts the ops that were
    // there before, here the one write to Lead.
    Answer more = f.s.call("edit", writeBar("Keys", kBusy));
    EXPECT_TRUE(has(more.text, "added to proposal 2, after its 1 earlier ops:\n")) << more.text;
    EXPECT_TRUE(has(more.text, "; waiting: ")) << more.text;
    const AgentThread& thread = f.s.session.threads[0].thread;
    EXPECT_EQ(thread.turns.count, 2u);
    // Counts the records of proposal 2 over the whole thread. The edit from the second turn must
    // update the existing record; a second one for the same proposal would leave two states to
    // keep in step.
    u32 records = 0;
    for (const ThreadProposal& r : thread.proposals) records += r.id == 2 ? 1 : 0;
    EXPECT_EQ(records, 1u) << "one record of the proposal, whichever turn last changed it";
    EXPECT_TRUE(has(f.readBar("Keys"), kBusy));
    // One decision covers both edits, the one from the first turn and the one that joined it
    // later.
    EXPECT_FALSE(f.s.call("accept_proposal", R"({"proposal":2})").isError);
    EXPECT_TRUE(has(f.readBar("Lead"), kBusy));
}

// The walks for live proposals start where every proposal before is decided,
// and the thread's records take versions from the song only once a set was
// made: across a session of waiting proposals, versions, decisions,
// take-backs and go_backs, the start never passes a live proposal, the newest
// live one is the one a walk over the whole list finds, and every record
// holds its proposal's version.
TEST(ToolCalls, LiveProposalWalksSkipOnlyDecidedOnes) {
    struct Step {
        const char* tool;
        std::string arguments;
        bool laterTurn;  // the app comes back after a pause: a new turn
    };
    // The proposal numbers in the arguments follow from the order of the steps. After the set-up
    // come 2, 3 and 4; the propose step is 5 and takes in the Keys edit; the versions are 6 and 7;
    // the next propose is 8; then 9 and 10 go in, and the second pair of versions is 11 and 12. A
    // step put in between shifts all the later numbers.
    const Step kSteps[] = {
        {"edit", writeBar("Lead", kBusy), false},
        {"edit", writeBar("Rhythm", kBusy), false},
        {"edit", writeBar("Keys", kBusy), false},
        {"reject_proposal", R"({"proposal":3})", false},  // taken back out of the song
        {"edit", writeBar("Rhythm", kBusy, R"("mode":"propose",)"), true},
        {"edit", writeBar("Keys", kSparse), true},
        {"accept_proposal", R"({"proposal":5})", false},
        {"edit", writeBar("Lead", kBusy, R"("alternative":"busier",)"), true},
        {"edit", writeBar("Lead", kSparse, R"("alternative":"sparser",)"), false},
        {"show_alternative", R"({"alternative":"A"})", false},
        {"edit", writeBar("Keys", kBusy), false},
        {"accept_proposal", R"({"proposal":7})", false},
        {"edit", writeBar("Rhythm", kSparse, R"("mode":"propose",)"), true},
        {"reject_proposal", R"({"proposal":8})", false},
        {"edit", writeBar("Rhythm", kBusy), true},
        {"edit", writeBar("Keys", kBusy), false},
        {"edit", writeBar("Lead", kSparse, R"("alternative":"sparser",)"), true},
        {"edit", writeBar("Lead", kBusy, R"("alternative":"busier",)"), false},
        {"reject_proposal", R"({"proposal":11})", false},
        {"edit", writeBar("Keys", kSparse, R"("mode":"propose",)"), true},
        {"go_back", R"({"checkpoint":2})", false},
        {"edit", writeBar("Lead", kBusy), true},
        {"edit", writeBar("Rhythm", kBusy, R"("mode":"propose",)"), false},
    };
    FileSong f;
    AgentSong& song = *documentAgent(f.d);
    u32 live = 0, decided = 0;
    for (const Step& step : kSteps) {
        if (step.laterTurn) f.s.session.clock += 600;
        Answer a = f.s.call(step.tool, step.arguments);
        EXPECT_FALSE(a.isError) << step.tool << " " << step.arguments << ": " << a.text;
        // Found the slow way, by walking the whole list from its end, so that it can stand as the
        // expected answer for agentNewestLive. It stays null when nothing is live, and the
        // function has to agree on that as well.
        Proposal* newest = nullptr;
        for (u32 i = song.proposals.count; i-- > 0 && !newest;)
            if (song.proposals[i]->state == kProposalLive) newest = song.proposals[i];
        // The shortcut must hold in two ways: everything before the index is decided, and the
        // index itself is either the end of the list or a live proposal. The first keeps a live
        // one from being skipped, the second keeps the start from lagging behind.
        u32 from = agentLiveFrom(song);
        for (u32 i = 0; i < from; ++i)
            EXPECT_NE(song.proposals[i]->state, kProposalLive) << step.tool << " " << step.arguments << ": " << i;
        EXPECT_TRUE(from == song.proposals.count || song.proposals[from]->state == kProposalLive) << step.tool;
        EXPECT_EQ(agentNewestLive(song), newest) << step.tool << " " << step.arguments << ": " << a.text;
        // Counted again after each step, so these are sums over the whole session and not numbers
        // of proposals. They only serve to show at the end that the checks met both kinds.
        for (const Proposal* p : song.proposals) (p->state == kProposalLive ? live : decided) += 1;
        // The thread's records hold the versions a walk over every record
        // copies from the song, whether or not the walk ran.
        bool sets = false;
        for (const Proposal* p : song.proposals) sets = sets || p->set;
        // versionsMade is the flag that lets the copying of versions into the records be skipped.
        // It has to be set exactly when some proposal belongs to a set: wrongly zero would leave
        // records stale, wrongly set would do the walk for nothing.
        EXPECT_EQ(song.versionsMade != 0, sets) << step.tool << " " << step.arguments;
        for (const ThreadProposal& r : f.s.session.threads[0].thread.proposals) {
            const Proposal* p = song.proposal(r.id);
            if (!p || !p->set) continue;
            EXPECT_EQ(r.set, p->set) << r.id;
            EXPECT_EQ(r.alternative, p->versionIndex) << r.id;
            // Compares the whole label buffer, the bytes after the end of the text included, so it
            // is stricter than comparing the two as strings.
            EXPECT_EQ(std::memcmp(r.label, p->label, sizeof r.label), 0) << r.id;
        }
    }
    // The session held both kinds along the way.
    EXPECT_GT(live, 0u);
    EXPECT_GT(decided, 0u);
    // Makes sure the list of steps reached all four outcomes, so that a later change to the steps
    // can't quietly turn the checks above into checks of one easy case. The bound in the index
    // keeps the count inside the array.
    u32 states[5] = {};
    for (const Proposal* p : song.proposals) ++states[p->state < 5 ? p->state : 0];
    EXPECT_GT(states[kProposalAccepted], 0u);
    EXPECT_GT(states[kProposalRejected], 0u);
    EXPECT_GT(states[kProposalNotTaken], 0u);
    EXPECT_GT(states[kProposalLive], 0u);
    // Only the proposal that waits now is left to walk.
    EXPECT_EQ(agentLiveFrom(song), song.proposals.count - 1);
}

TEST(ToolCalls, TakingBackOneCallOfATurnKeepsTheOthers) {
    struct Case {
        const char* tool;
        const char* arguments;
    };
    // Three ways to take back the same middle edit. The first two name the proposal and get an
    // answer that lists the notes; the third names only the change and gets the short answer, but
    // the song must end up equal in all of them.
    static const Case kCases[] = {
        {"reject_proposal", R"({"proposal":3})"},
        {"revert_change", R"({"change":3,"proposal":3})"},
        {"revert_change", R"({"change":3})"},
    };
    // The yardstick: a song where the Rhythm edit was never made. Its calls are all done before
    // the loop, because each session destroyed in the loop clears the call layer they need;
    // afterwards only its document is read.
    FileSong without;
    for (const char* track : {"Lead", "Keys"}) EXPECT_FALSE(without.s.call("edit", writeBar(track, kBusy)).isError);
    for (const Case& c : kCases) {
        FileSong f;
        for (const char* track : {"Lead", "Rhythm", "Keys"}) {
            Answer a = f.s.call("edit", writeBar(track, kBusy));
            ASSERT_FALSE(a.isError) << a.text;
        }
        // The set-up is change 1 and the edits of Lead, Rhythm and Keys are 2, 3 and 4, so
        // proposal 3 is the Rhythm part. Had the edits of one turn shared a change, taking back
        // the middle one would take the other two with it.
        std::string list = f.s.call("list_proposals").text;
        EXPECT_TRUE(has(list, R"({"id":3,"state":"accepted","title":"Rhythm part",)")) << list;
        // One turn, and yet each call is a change of its own: proposal n is change n.
        for (u32 n = 1; n <= 4; ++n)
            EXPECT_TRUE(has(list, ",\"change\":" + std::to_string(n) + "}")) << n << ": " << list;
        EXPECT_EQ(f.s.session.threads[0].thread.turns.count, 1u);
        u32 steps = f.d->editor.history.undoStack.count;
        Answer taken = f.s.call(c.tool, c.arguments);
        EXPECT_FALSE(taken.isError) << c.tool << ": " << taken.text;
        // The expected numbers come from the notes: the bar held one whole note and kBusy has
        // five, so writing it changed one note and added four. Taking it back removes 4 and
        // changes 1 back, and the new change is number 5 after the four before it.
        if (has(c.arguments, "proposal")) {
            EXPECT_EQ(taken.text, "took back proposal 3 (\"Rhythm part\"): 4 notes removed, 1 note changed back; it "
                                  "was change 3 (change 5 in the history, one undo step)\n")
                << c.tool;
        } else {
            EXPECT_EQ(taken.text, "change 3 reverted: change 5 in the history, one undo step") << c.tool;
        }
        EXPECT_EQ(f.d->editor.history.undoStack.count, steps + 1) << c.tool;
        EXPECT_TRUE(has(f.readBar("Lead"), kBusy));
        EXPECT_FALSE(has(f.readBar("Rhythm"), kBusy));
        EXPECT_TRUE(has(f.readBar("Keys"), kBusy));
        // Equal to the song that never had the edit, and not merely free of its notes. The hash is
        // taken after reopening because the removed notes used up entity numbers in one of the two
        // songs.
        EXPECT_EQ(reopenedHash(f.d), reopenedHash(without.d)) << c.tool;
        // Taken back once: it can't be again, and the change itself stands.
        EXPECT_TRUE(f.s.call(c.tool, c.arguments).isError) << c.tool;
        // Checks the entries around the one taken back: the set-up and the Keys part, which came
        // before and after it, stay in the song, and only entry 3 is marked reverted.
        list = f.s.call("list_proposals").text;
        EXPECT_TRUE(has(list, R"({"id":1,"kind":"change","title":"Three tracks","state":"in_song")")) << c.tool;
        EXPECT_TRUE(has(list, R"({"id":3,"kind":"change","title":"Rhythm part","state":"reverted")")) << c.tool;
        EXPECT_TRUE(has(list, R"({"id":4,"kind":"change","title":"Keys part","state":"in_song")")) << c.tool;
    }
}

// Each refusal has to come before anything is touched and has to say what to do instead. Both
// edits write the same bar of Lead, so change 3 lies on top of change 2 and neither the proposal
// nor the change numbered 2 can be taken out alone.
TEST(ToolCalls, TakingBackOneProposalRefusesWhatItCannotDo) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* answer;
    };
    static const Case kCases[] = {
        {"revert_change", R"({"change":1,"proposal":9})",
         "proposal 9 isn't part of change 1 (list_proposals gives each proposal's change)"},
        {"revert_change", R"({"change":3,"proposal":3,"mode":"before"})",
         "mode \"before\" takes back the whole change: name no proposal with it"},
        // A later proposal rewrote the bar proposal 2 wrote.
        {"reject_proposal", R"({"proposal":2})",
         "proposal 2 can't be taken back alone: later changes touch what it changed (revert_change 2 with mode "
         "\"before\" takes the song back to before change 2)"},
        {"revert_change", R"({"change":2})", "later changes touch change 2: mode \"before\" takes the song back to before it"},
    };
    for (const Case& c : kCases) {
        FileSong f;
        EXPECT_FALSE(f.s.call("edit", writeBar("Lead", kBusy)).isError);
        EXPECT_FALSE(f.s.call("edit", writeBar("Lead", kSparse)).isError);
        // Taken after both edits, so an unchanged hash means the refused call did nothing, not
        // even a part of its work.
        u64 hash = f.d->document.hash();
        Answer a = f.s.call(c.tool, c.arguments);
        EXPECT_TRUE(a.isError) << c.tool << " " << c.arguments;
        EXPECT_EQ(a.text, c.answer);
        EXPECT_EQ(f.d->document.hash(), hash) << c.tool << " " << c.arguments;
    }
}

TEST(ToolCalls, WhatIsNotOfferedCannotBeCalled) {
    struct Case {
        McpMode mode;
        bool withSave;
        const char* tool;
    };
    // Tools are missing for different reasons: save needs the host's save function, deciding on
    // proposals belongs to file mode, the list of open songs to app mode, and others don't exist
    // at all. All of them get the same answer, the empty name included, which reads: no tool ""
    // here.
    static const Case kCases[] = {
        {kMcpFile, false, "save"},          {kMcpApp, false, "accept_proposal"}, {kMcpApp, false, "go_back"},
        {kMcpFile, true, "list_open_songs"}, {kMcpFile, true, "offer"},
        {kMcpFile, true, "ask_person"},     {kMcpFile, true, "nope"},            {kMcpFile, true, ""},
    };
    for (const Case& c : kCases) {
        Served s(c.mode, c.withSave);
        Answer a = s.call(c.tool);
        EXPECT_TRUE(a.isError) << c.tool;
        EXPECT_EQ(a.text, std::string("no tool \"") + c.tool + "\" here (tools/list lists them)");
        // The host's log stays empty, so the name is checked before the call is logged. No song
        // was given to these sessions either, and the answer is still about the tool, so the name
        // is checked before a song is looked for.
        EXPECT_TRUE(s.host.log.empty()) << c.tool;
    }
}

// The names tools/list gives, in order.
std::vector<std::string> listedTools(Served& s) {
    // Sent as a plain request, since call wraps everything in tools/call. The fixed id 1 doesn't
    // disturb the session's own counting.
    std::string list = s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    Arena arena;
    arena.init(nullptr, 64 * 1024);
    JsonValue* root = jsonParse(list.data(), list.size(), &arena);
    std::vector<std::string> names;
    // Any missing level ends in null and an empty list of names. Callers have to check the size
    // they get, or their loops would pass without having tested a tool.
    JsonValue* tools = root && root->get("result") ? root->get("result")->get("tools") : nullptr;
    for (JsonValue* t = tools ? tools->child : nullptr; t; t = t->next) names.push_back(t->str("name", ""));
    arena.destroy();
    return names;
}

TEST(ToolCalls, ArgumentsThatAreNoObjectAreRefusedByEveryTool) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    u64 start = d->document.hash();
    std::vector<std::string> names = listedTools(s);
    // Guards the loops below, which would succeed on an empty list without trying anything.
    ASSERT_GT(names.size(), 30u);
    for (const std::string& name : names)
        for (const char* given : {"[]", "\"read_song\"", "3", "true"}) {
            // Every tool on offer is tried with a list, a string, a number and true. The text is
            // the same for all of them, so the check sits in front of the tools and not inside
            // each one.
            Answer a = s.call(name, given);
            EXPECT_TRUE(a.isError) << name << " " << given;
            EXPECT_EQ(a.text, "the arguments aren't a JSON object") << name << " " << given;
        }
    EXPECT_EQ(d->document.hash(), start);
    EXPECT_TRUE(s.host.log.empty()) << "no tool ran";
    // Left out or null, the arguments are none: the tool runs.
    for (const char* line : {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"read_song"}})",
                             R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"read_song","arguments":null}})"}) {
        // These lines are written out by hand because call puts an "arguments" member in every
        // request, and here one line has to leave it out.
        Answer a = answerOf(s.send(line));
        EXPECT_FALSE(a.isError) << a.text;
        // The two bytes are the UTF-8 form of the middle dot that separates the parts of the
        // outline. They are written as escapes so that the comparison doesn't depend on how the
        // source file is read.
        EXPECT_TRUE(has(a.text, "song \xC2\xB7 1 bars")) << a.text;
    }
}

TEST(ToolCalls, IntegersAreTakenAsSentOrRefused) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    // Makes change 1, proposal 1 and at least one checkpoint exist. A number that was wrongly
    // rounded or cut down to 1 would then hit something real and change the hash, instead of
    // failing for want of a target.
    ASSERT_FALSE(s.call("edit", R"({"title":"Faster","ops":[{"op":"tempo","bar":1,"bpm":99}]})").isError);
    u64 after = d->document.hash();
    struct Case {
        const char* tool;
        const char* arguments;
        const char* answer;  // the whole answer, or a part of it for an edit
    };
    // The rows cover the ways a number can go wrong: a string or list in its place, a negative, a
    // fraction, and values too large. 4294967296 is one past the largest 32-bit value and would
    // become 0 if cut to 32 bits; 0.6 would become 1 if rounded; 1.0000001 is close to an integer
    // but isn't one. The message repeats the number as it was sent.
    static const Case kCases[] = {
        {"revert_change", R"({"change":"1"})", "change: an integer (got the string \"1\")"},
        {"accept_proposal", R"({"proposal":"1"})", "proposal: an integer (got the string \"1\")"},
        {"reject_proposal", R"({"proposal":[1]})", "proposal: an integer (got a list)"},
        {"go_back", R"({"checkpoint":-1})", "checkpoint: an integer from 1 to 4294967295 (got -1)"},
        {"go_back", R"({"checkpoint":1.5})", "checkpoint: an integer (got 1.5)"},
        {"go_back", R"({"checkpoint":true})", "checkpoint: an integer (got true)"},
        {"revert_change", R"({"change":0.6})", "change: an integer (got 0.6)"},
        {"revert_change", R"({"change":1e308})", "change: an integer from 1 to 4294967295 (got 1e308)"},
        {"revert_change", R"({"change":9223372036854775808})",
         "change: an integer from 1 to 4294967295 (got 9223372036854775808)"},
        {"revert_change", R"({"change":4294967296})", "change: an integer from 1 to 4294967295 (got 4294967296)"},
        {"revert_change", R"({"change":1,"proposal":1.0000001})", "proposal: an integer (got 1.0000001)"},
        {"accept_proposal", R"({"proposal":1,"first_bar":2.5})", "first_bar: an integer (got 2.5)"},
        {"accept_proposal", R"({"proposal":1,"last_bar":1e9})", "last_bar: an integer from 0 to 100000 (got 1e9)"},
        {"edit", R"({"title":"x","ops":[{"op":"insert_bars","at":1,"count":1.5}]})", "count: an integer (got 1.5)"},
        {"edit", R"({"title":"x","ops":[{"op":"tempo","bar":1e308,"bpm":90}]})", "bar: an integer from -9007199254740991 to 9007199254740991 (got 1e308) \xC2\xB7 bar 1e+308 isn't a bar"},
        {"edit", R"({"title":"x","ops":[{"op":"insert_bars","at":1,"count":"2"}]})", "count takes a number"},
        {"write_part", R"({"track":"t1","bar":1.5,"text":"| w C4 |"})", "bar: an integer (got 1.5)"},
        {"set_form", R"({"sections":[{"name":"A","bars":4},{"name":"B","bars":4,"energy":2.5}]})",
         "sections[1].energy: an integer (got 2.5)"},
        {"add_part", R"({"role":"drums","smart":{"style":"Funk","complexity":2.5}})",
         "smart.complexity: an integer (got 2.5)"},
    };
    for (const Case& c : kCases) {
        Answer a = s.call(c.tool, c.arguments);
        EXPECT_TRUE(a.isError) << c.tool << " " << c.arguments << ": " << a.text;
        // For the four tools that take a change, proposal or checkpoint the answer is the message
        // and nothing else. The others put more around it, such as which op it was, so there only
        // the part is looked for.
        if (std::strcmp(c.tool, "revert_change") == 0 || std::strcmp(c.tool, "go_back") == 0 ||
            std::strcmp(c.tool, "accept_proposal") == 0 || std::strcmp(c.tool, "reject_proposal") == 0)
            EXPECT_EQ(a.text, c.answer) << c.arguments;
        else
            EXPECT_TRUE(has(a.text, c.answer)) << c.tool << " " << c.arguments << ": " << a.text;
        // Nothing was rounded onto change 1 or a checkpoint nobody named.
        EXPECT_EQ(d->document.hash(), after) << c.tool << " " << c.arguments;
    }
    // A last look from the outside: after all the refused calls, the one real change is still in
    // the song.
    EXPECT_TRUE(has(s.call("list_proposals").text, R"("title":"Faster","state":"in_song")"));
}

TEST(ToolCalls, RequestsJsonRpcRefuses) {
    Served s(kMcpFile, true);
    s.host.only = s.song();
    struct Case {
        const char* line;
        const char* answer;  // "" when none is due
    };
    // A request whose id has the wrong kind is answered with the id null, since its own can't be
    // repeated. -32600 is JSON-RPC's code for an invalid request and -32602 the one for invalid
    // params. A null params counts as none, so that ping is answered normally.
    static const Case kCases[] = {
        {R"j({"jsonrpc":"2.0","id":8})j",
         R"j({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"a request names its method"}})j"},
        {R"j({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})j",
         R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request's id is a string, a number or null"}})j"},
        {R"j({"jsonrpc":"2.0","id":[1],"method":"ping"})j",
         R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request's id is a string, a number or null"}})j"},
        {R"j({"jsonrpc":"2.0","id":true,"method":"tools/call","params":{"name":"read_song"}})j",
         R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request's id is a string, a number or null"}})j"},
        {R"j({"jsonrpc":"2.0","id":9,"method":"tools/call","params":["read_song"]})j",
         R"j({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"params is a JSON object"}})j"},
        {R"j({"jsonrpc":"2.0","id":10,"method":"ping","params":null})j", R"j({"jsonrpc":"2.0","id":10,"result":{}})j"},
        // A response, and a notification, are never answered.
        {R"j({"jsonrpc":"2.0","id":3,"result":{}})j", ""},
        {R"j({"jsonrpc":"2.0","id":4,"error":{"code":1,"message":"no"}})j", ""},
        {R"j({"jsonrpc":"2.0","method":"notifications/initialized"})j", ""},
    };
    for (const Case& c : kCases) {
        std::string answer = s.send(c.line);
        // Removes the line break that ends each message, so the rows can hold the bare JSON. Lines
        // that are due no answer give an empty string, which must not be popped.
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        EXPECT_EQ(answer, c.answer) << c.line;
    }
}

TEST(ToolCalls, InsertedBarsLengthenTheSongOrAreRefused) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    u64 start = d->document.hash();
    // The template's only bar is empty, so bars put in front of nothing wouldn't make the song any
    // longer. The call is refused with the reason, instead of reporting success for a song that is
    // still 1 bar long.
    Answer empty = s.call("edit", R"({"title":"Room","ops":[{"op":"insert_bars","at":1,"count":11}]})");
    EXPECT_TRUE(empty.isError) << empty.text;
    EXPECT_TRUE(has(empty.text, "nothing is written from bar 1 on, so inserted bars leave the song 1 bar long"))
        << empty.text;
    EXPECT_FALSE(has(empty.text, "applied")) << empty.text;
    EXPECT_EQ(d->document.hash(), start);
    // One written note is enough to make the same request work: it has something to push along,
    // and 1 bar plus 11 inserted ones gives the 12 bars read below.
    ASSERT_FALSE(s.call("edit", R"({"title":"A bar","ops":[{"op":"write","track":"t1","bars":"1","text":"1 | w 3.6 |"}]})")
                     .isError);
    Answer grown = s.call("edit", R"({"title":"Room","ops":[{"op":"insert_bars","at":1,"count":11}]})");
    EXPECT_FALSE(grown.isError) << grown.text;
    EXPECT_TRUE(has(s.call("read_song").text, "song \xC2\xB7 12 bars")) << s.call("read_song").text;
}

TEST(ToolCalls, AShortBarIsReported) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    // In 4/4 the first bar has three quarters, the second is full and the third has one half note.
    // The report gives the beats that are missing, not those present: 1 for bar 1 and 2 for bar 3,
    // with bar 2 left out.
    Answer part = s.call("write_part", R"({"track":"t1","bar":1,"text":"| q C4 D4 E4 | q C4 D4 E4 F4 | h C4 |"})");
    EXPECT_FALSE(part.isError) << part.text;
    EXPECT_TRUE(has(part.text, "text: written short, silent to the bar's end: bar 1 (1 beat), bar 3 (2 beats) of the "
                               "song"))
        << part.text;
    // The edit tool takes the same short bar and also writes it, with its own wording for the
    // report. Neither tool treats a short bar as an error.
    Answer edit = s.call("edit", R"({"title":"x","ops":[{"op":"write","track":"t1","bars":"5","text":"5 | q C4 D4 E4 |"}]})");
    EXPECT_FALSE(edit.isError) << edit.text;
    EXPECT_TRUE(has(edit.text, "written short, a rest to the end: bar 5 (1 beat)")) << edit.text;
}

TEST(ToolCalls, ReadSongShowsTheLoop) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    // Writing in bars 1 and 4 makes the song four bars long, so there is a stretch to loop. The
    // outline mustn't mention a loop before one is set.
    ASSERT_FALSE(s.call("edit", R"({"title":"x","ops":[{"op":"write","track":"t1","bars":"1-4","text":"1 | w 3.6 |\n4 | w 3.6 |"}]})")
                     .isError);
    EXPECT_FALSE(has(s.call("read_song").text, "loops"));
    Document& doc = d->document;
    // Bars count from zero here and the end is the start of the bar after the last: barStart(0) to
    // barStart(4) covers four bars, which the outline shows to people as bars 1-4.
    ASSERT_TRUE(doc.setLoop(doc.meter.barStart(0), doc.meter.barStart(4), true));
    EXPECT_TRUE(has(s.call("read_song").text, " \xC2\xB7 loops bars 1-4\n")) << s.call("read_song").text;
}

// Each tool's description by name, and the instructions as "instructions".
std::vector<std::pair<std::string, std::string>> offeredTexts(Served& s) {
    std::vector<std::pair<std::string, std::string>> texts;
    Arena arena;
    arena.init(nullptr, 64 * 1024);
    // The instructions come with the answer to initialize, the tools from a second request. Both
    // parsed documents share the arena, so it is destroyed only after the last string was copied
    // into texts.
    std::string init = s.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    JsonValue* root = jsonParse(init.data(), init.size(), &arena);
    if (root && root->get("result")) texts.push_back({"instructions", root->get("result")->str("instructions", "")});
    std::string list = s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    root = jsonParse(list.data(), list.size(), &arena);
    JsonValue* tools = root && root->get("result") ? root->get("result")->get("tools") : nullptr;
    for (JsonValue* t = tools ? tools->child : nullptr; t; t = t->next) {
        JsonValue* schema = t->get("inputSchema");
        Array<char> schemaText;
        schemaText.init(nullptr);
        // Turns the schema back into text, so a phrase can be looked for in it just as in the
        // description. The row for revert_change relies on this: it searches for a piece of JSON.
        jsonValueText(schemaText, schema);
        // A tool's words include its schema's: they tell the app what to send.
        texts.push_back({t->str("name", ""), std::string(t->str("description", "")) + "\n" + textCStr(schemaText)});
        schemaText.release();
    }
    arena.destroy();
    return texts;
}

// What a sentence of a tool's text (or of the instructions) promises, each
// backed by a call that shows the tool doing it: a text and its tool cannot
// drift apart without this failing.
TEST(ToolCalls, EveryTextSaysWhatItsToolDoes) {
    using Backing = void (*)(Served& s, VXDocument* d);
    struct Row {
        // "*" looks through every text and needs no particular tool to exist; any other value has
        // to match an offered name, or the row fails as not offered. Without that rule a renamed
        // tool would pass its rows unseen.
        const char* where;   // a tool, "instructions", or "*" for every text
        const char* phrase;
        bool says;           // false: no text may say it
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. They get a fresh session and song each time, and an ASSERT that fails in one
        // ends only that lambda.
        Backing backing;     // null where the absence is the point
    };
    static const Row kRows[] = {
        {"instructions", "Without alternative or propose an edit goes into the song at once", true,
         [](Served& s, VXDocument* d) {
             u64 before = d->document.hash();
             Answer a = s.call("edit", R"({"title":"Faster","ops":[{"op":"tempo","bar":1,"bpm":99}]})");
             EXPECT_TRUE(has(a.text, "applied: ")) << a.text;
             EXPECT_NE(d->document.hash(), before);
         }},
        {"set_form", "Only on a new song", false, nullptr},
        {"set_form", "it edits the form in place", true,
         [](Served& s, VXDocument*) {
             // The first call gives the new song its form, and the edit then puts a note in it.
             // The second set_form must keep section A and its note and add B, which starts at bar
             // 3 because A is 2 bars long: hence "1 A(2)" and "3 B(2)".
             ASSERT_FALSE(s.call("set_form", R"({"tempo":100,"key":"C","sections":[{"name":"A","bars":2}]})").isError);
             ASSERT_FALSE(s.call("edit", R"({"title":"A bar","ops":[{"op":"write","track":"t1","bars":"1","text":"1 | w 3.6 |"}]})")
                              .isError);
             Answer grown = s.call("set_form", R"({"mode":"apply","sections":[{"name":"A","bars":2},{"name":"B","bars":2}]})");
             EXPECT_FALSE(grown.isError) << grown.text;
             std::string song = s.call("read_song").text;
             EXPECT_TRUE(has(song, "1 A(2) \xC2\xB7 3 B(2)")) << song;
             EXPECT_TRUE(has(s.call("read_bars", R"({"bars":"1","tracks":["t1"]})").text, "w 3.6")) << "the part stays";
         }},
        {"add_part", "Blues Shuffle", true,
         [](Served& s, VXDocument*) {
             // A form is set first so that the part has bars to fill. The backing shows that the
             // style named in the text is one the tool accepts.
             ASSERT_FALSE(s.call("set_form", R"({"tempo":96,"key":"A","sections":[{"name":"A","bars":4}]})").isError);
             Answer a = s.call("add_part", R"({"role":"drums","smart":{"style":"Blues Shuffle"}})");
             EXPECT_FALSE(a.isError) << a.text;
         }},
        {"add_part", "Funk, Blues, ", false, nullptr},
        {"add_reference", "WAV, AIFF, CAF, FLAC, Ogg or MP3", true,
         [](Served&, VXDocument* d) {
             // The refusal of a kind it doesn't keep names the same kinds.
             char error[512] = {};
             // Calls the function below the tool directly, since the tool would first want a file
             // on disk. The 11 is the length of "plain words".
             ReferenceEntry entry{};
             EXPECT_FALSE(referenceAdd(&d->extras, "notes.txt", "plain words", 11, 0, 4, 4, 120, 0, &entry, error,
                                       sizeof error, nullptr));
             EXPECT_TRUE(has(error, "a recording (WAV, AIFF, CAF, FLAC, Ogg or MP3)")) << error;
         }},
        {"*", "M4A", false, nullptr},
        {"read_song", "the loop when one is set", true,
         [](Served& s, VXDocument* d) {
             ASSERT_FALSE(s.call("edit", R"({"title":"x","ops":[{"op":"write","track":"t1","bars":"2","text":"2 | w 3.6 |"}]})")
                              .isError);
             // The written note in bar 2 makes the song two bars long; a loop from 0 to the start
             // of the third bar then covers exactly bars 1-2.
             ASSERT_TRUE(d->document.setLoop(0, d->document.meter.barStart(2), true));
             EXPECT_TRUE(has(s.call("read_song").text, " \xC2\xB7 loops bars 1-2\n"));
         }},
        {"measure", "n/a on a stretch shorter than 3 s", true,
         [](Served& s, VXDocument*) {
             // One bar of the template lasts less than 3 seconds, so the measurement must say that
             // it is too short instead of giving a number.
             Answer a = s.call("measure", R"({"bars":"1"})");
             EXPECT_TRUE(has(a.text, R"("short_term_max_lufs": "n/a: shorter than 3 s")")) << a.text;
         }},
        {"revert_change", R"("change":{"type":"integer"})", true,
         [](Served& s, VXDocument*) {
             EXPECT_EQ(s.call("revert_change", R"({"change":1.5})").text, "change: an integer (got 1.5)");
         }},
    };
    // The texts are collected once, before the loop makes its own sessions. Each of those clears
    // the call layer when it ends, so this session couldn't be asked for its tools afterwards; the
    // strings in texts are copies and stay valid.
    Served listing(kMcpFile, true);
    listing.host.only = listing.song();
    std::vector<std::pair<std::string, std::string>> texts = offeredTexts(listing);
    ASSERT_GT(texts.size(), 30u);
    for (const Row& row : kRows) {
        bool found = false;
        for (const auto& [name, text] : texts) {
            if (std::strcmp(row.where, "*") != 0 && name != row.where) continue;
            found = found || std::strcmp(row.where, "*") != 0;
            // One comparison for both kinds of row: a promised phrase has to be there, a forbidden
            // one must be absent. The failure message says which of the two went wrong.
            EXPECT_EQ(has(text, row.phrase), row.says) << name << (row.says ? " doesn't say " : " says ") << row.phrase;
        }
        EXPECT_TRUE(found || std::strcmp(row.where, "*") == 0) << row.where << " isn't offered";
        if (!row.backing) continue;
        Served s(kMcpFile, true);
        VXDocument* d = s.song();
        s.host.only = d;
        // Adds the phrase to every failure reported inside the backing, which doesn't know which
        // row it belongs to.
        SCOPED_TRACE(row.phrase);
        row.backing(s, d);
    }
}

// Every part of every input schema has a type a function-calling converter
// can read: an enum says of what, an array of what items.
TEST(ToolCalls, EverySchemaPartHasAType) {
    Served s(kMcpFile, true);
    s.host.only = s.song();
    std::string list = s.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    Arena arena;
    arena.init(nullptr, 64 * 1024);
    JsonValue* root = jsonParse(list.data(), list.size(), &arena);
    ASSERT_NE(root, nullptr);
    // A local struct with a static function, because the check has to call itself for nested
    // schemas.
    struct Walk {
        static void check(const std::string& where, JsonValue* node) {
            // Ends the recursion for a keyword that isn't there and for one that isn't an object,
            // such as additionalProperties given as true or false. The calls below can therefore
            // pass on whatever get returns.
            if (!node || node->kind != kJsonObject) return;
            if (node->get("enum")) EXPECT_NE(node->get("type"), nullptr) << where << ": an enum without a type";
            JsonValue* type = node->get("type");
            if (type && type->kind == kJsonString && std::strcmp(type->string, "array") == 0)
                EXPECT_NE(node->get("items"), nullptr) << where << ": an array without items";
            if (JsonValue* properties = node->get("properties"))
                for (JsonValue* p = properties->child; p; p = p->next) {
                    // A property is also accepted with branches in place of a type, or with a
                    // description alone. Its inside is checked either way, so an untyped enum or a
                    // list without items is still found deeper down.
                    bool typed = p->get("type") || p->get("anyOf") || p->get("oneOf");
                    EXPECT_TRUE(typed || p->get("description")) << where << "." << p->key << ": no type";
                    check(where + "." + p->key, p);
                }
            // items describes a list's elements and additionalProperties an object's free members;
            // both are schemas themselves and can nest further. The path in where grows with each
            // level, so a failure names the exact place.
            for (const char* key : {"items", "additionalProperties"}) check(where + "/" + key, node->get(key));
            for (const char* key : {"anyOf", "oneOf"})
                if (JsonValue* branches = node->get(key))
                    for (JsonValue* b = branches->child; b; b = b->next) check(where + "/" + key, b);
        }
    };
    u32 tools = 0;
    for (JsonValue* t = root->get("result")->get("tools")->child; t; t = t->next, ++tools)
        Walk::check(t->str("name", ""), t->get("inputSchema"));
    // Counts the tools walked, so that an empty or cut list can't pass as a list without faults.
    EXPECT_GT(tools, 30u);
    arena.destroy();
}

TEST(ToolCalls, TheLayerListsWhatItRuns) {
    struct Case {
        McpMode mode;
        bool withSave;
        const char* listed;  // the MCP-only and application tools, in order
    };
    // save appears only when the host can save. App mode has no accept_proposal, reject_proposal,
    // go_back or save, and has the tools for finding and opening songs instead. The names are
    // compared in order, so moving a tool in the list shows here as well.
    static const Case kCases[] = {
        {kMcpFile, true, "list_proposals revert_change accept_proposal reject_proposal go_back save add_reference"},
        {kMcpFile, false, "list_proposals revert_change accept_proposal reject_proposal go_back add_reference"},
        {kMcpApp, false,
         "list_proposals revert_change add_reference list_open_songs list_library open_song new_song focus_song"},
    };
    for (const Case& c : kCases) {
        Served s(c.mode, c.withSave);
        std::string list = s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
        Arena arena;
        arena.init(nullptr, 64 * 1024);
        JsonValue* root = jsonParse(list.data(), list.size(), &arena);
        ASSERT_NE(root, nullptr);
        std::string names;
        for (JsonValue* t = root->get("result")->get("tools")->child; t; t = t->next) {
            const char* name = t->str("name", "");
            // Leaves out the tools of the catalogue and joins the rest with single spaces, in the
            // order in which the server lists them.
            if (!catalogueNamed(name)) names += std::string(names.empty() ? "" : " ") + name;
        }
        arena.destroy();
        EXPECT_EQ(names, c.listed);
    }
}

TEST(ToolCalls, SongArgumentAndReadOnlySongs) {
    Served s(kMcpFile, false);
    VXDocument* d = s.song();
    s.host.only = d;
    // In file mode any name, or a "song" that isn't a string, reaches the one song.
    for (const char* args : {R"({"song":null})", R"({"song":7})", R"({"song":"Some other song"})", "null", "{}"}) {
        // hostFind returns the one song whatever it is asked for, so what is tested is that the
        // layer itself doesn't refuse an odd "song" value before asking.
        Answer a = s.call("read_song", args);
        EXPECT_FALSE(a.isError) << args << ": " << a.text;
    }
    // The arguments the tool sees leave "song" out, so a strict schema holds.
    Answer edit = s.call("edit", R"({"song":"x","mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":98}]})");
    EXPECT_FALSE(edit.isError) << edit.text;

    // The history keeps a pointer to this local object. It is set back to null further down,
    // before the object goes out of scope, since the song is destroyed only later with the
    // fixture.
    Permissions viewer = permissionsFor(kRoleCanView);
    d->editor.history.permissions = &viewer;
    u64 hash = d->document.hash();
    const std::string readOnly =
        "this song is read-only here (a song shared with the person to view, or a song that isn't theirs until they "
        "keep it): read it, explain and suggest, but it can't be changed";
    for (const char* tool : {"edit", "revert_change", "go_back", "accept_proposal"}) {
        // One set of arguments with a number for each tool. Every one of them could be valid here,
        // as an edit went in before, so the refusal has to come from the permissions and not from
        // a missing change or checkpoint.
        Answer a = s.call(tool, R"({"change":1,"checkpoint":1,"proposal":1})");
        EXPECT_TRUE(a.isError) << tool;
        EXPECT_EQ(a.text, readOnly) << tool;
    }
    // Reading and listing still work on a read-only song, and the hash shows that none of the six
    // calls changed it.
    EXPECT_FALSE(s.call("read_song").isError);
    EXPECT_FALSE(s.call("list_proposals").isError);
    EXPECT_EQ(d->document.hash(), hash);
    d->editor.history.permissions = nullptr;

    // No song at all.
    s.host.only = nullptr;
    // Without a song the answer depends on whether the call named one: a name is repeated back
    // with the advice to open that song, no name gives the general advice.
    Answer none = s.call("read_song");
    EXPECT_TRUE(none.isError);
    EXPECT_EQ(none.text, "no song is open in Kivo: ask the person to open one");
    EXPECT_EQ(s.call("read_song", R"({"song":"Blue"})").text,
              "no song named \"Blue\" is open in Kivo: ask the person to open it");
}

TEST(ToolCalls, FailingToolsLeaveTheSongAsItWas) {
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    s.host.only = d;
    u64 hash = d->document.hash();
    // Failures of different kinds: a value out of range, ops of the wrong type, no ops at all,
    // numbers that don't exist on a fresh song, and an unknown track. A fresh song has no change,
    // proposal or checkpoint to act on.
    static const char* const kCalls[][2] = {
        {"edit", R"({"ops":[{"op":"tempo","bar":1,"bpm":-4}]})"},
        {"edit", R"({"ops":"nonsense"})"},
        {"edit", "{}"},
        {"accept_proposal", R"({"proposal":1,"first_bar":0})"},
        {"revert_change", R"({"change":99,"mode":"before"})"},
        {"go_back", R"({"checkpoint":1})"},
        {"read_bars", R"({"track":"nope"})"},
    };
    for (const auto& c : kCalls) {
        Answer a = s.call(c[0], c[1]);
        // Checked apart from isError, because silence is also a way not to succeed: every failing
        // tool owes the client a result line it can read.
        EXPECT_TRUE(a.answered) << c[0];
        EXPECT_TRUE(a.isError) << c[0] << " " << c[1] << ": " << a.text;
        EXPECT_EQ(d->document.hash(), hash) << c[0] << " " << c[1];
    }
}

TEST(ToolCalls, CallsOfOneConversationMakeTurns) {
    Served s(kMcpFile, false);
    VXDocument* d = s.song();
    s.host.only = d;
    struct Step {
        i64 at;
        u32 turns;
    };
    // The times are in seconds and the pause is measured from the call before. 1000 to 1120 is 120
    // and stays in the first turn, 1120 to 1241 is 121 and starts the second, and a second call at
    // 1241 joins it.
    static const Step kSteps[] = {{1000, 1}, {1120, 1}, {1241, 2}, {1241, 2}};
    for (const Step& step : kSteps) {
        s.session.clock = step.at;
        s.call("read_song");
        ASSERT_EQ(s.session.threadCount, 1u);
        EXPECT_EQ(s.session.threads[0].thread.turns.count, step.turns) << step.at;
    }
    // The second turn holds the two calls made at 1241, so its steps are 2, while the first turn
    // keeps the two earlier ones.
    const ThreadTurn& last = s.session.threads[0].thread.turns[1];
    EXPECT_EQ(last.steps.count, 2u);
    EXPECT_STREQ(last.steps[0].tool, "read_song");
    // The song's agent and the session's slot must name the same turn, as both are used to decide
    // what belongs together.
    EXPECT_EQ(documentAgent(d)->turn, s.session.threads[0].turn);
}

// --- App mode ---------------------------------------------------------------------------------

struct AppServed : Served {
    VXDocument* a = nullptr;
    VXDocument* b = nullptr;
    AppServed() : Served(kMcpApp, false) {
        a = song();
        b = song();
        // The three lists are filled in the same order, so index 0 is "Blue Moon" with a path on
        // the device and index 1 is "Riff", whose empty path makes it a cloud song. No song is in
        // front at first.
        host.docs = {a, b};
        host.titles = {"Blue Moon", "Riff"};
        host.paths = {"/songs/blue moon.kivo", ""};
    }
    std::string idOf(VXDocument* d) {
        char id[kUuidTextCapacity];
        vx_document_song_id(d, id);
        return id;
    }
};

TEST(ToolCalls, AppModeFindsOpenSongs) {
    AppServed s;
    struct Case {
        const char* song;  // the "song" argument; null: none
        // Also used as an index into the array of hashes, so -1 is handled and left behind before
        // that happens.
        int which;         // 0: a, 1: b, -1: not open
    };
    // Kept in a variable because a row of the table below points into it; the string has to live
    // as long as the table.
    std::string idB = s.idOf(s.b);
    const Case kCases[] = {
        {"blue moon", 0}, {"RIFF", 1}, {"/songs/blue moon.kivo", 0}, {"Blue Moon.kivo", -1},
        {idB.c_str(), 1}, {nullptr, 1},  // two open, none in front: the last
    };
    for (const Case& c : kCases) {
        u64 before[2] = {s.a->document.hash(), s.b->document.hash()};
        // The tempo grows with the id of the call, 91 for the first and 92 for the second, so each
        // edit differs from the one before and must change the hash of the song it reaches.
        Answer r = s.call("edit", std::string(R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":)") +
                                      std::to_string(90 + s.nextId) + "}]" +
                                      (c.song ? std::string(",\"song\":\"") + c.song + "\"" : "") + "}");
        if (c.which < 0) {
            EXPECT_FALSE(r.answered) << c.song;  // deferred: the application is asked to open it
            EXPECT_TRUE(s.session.request.pending);
            // Nobody plays the application here, so the waiting request is cleared by hand before
            // the next row. "Blue Moon.kivo" gets this far because neither the title nor the path
            // of an open song is exactly that.
            s.session.request.pending = false;
            continue;
        }
        EXPECT_FALSE(r.isError) << (c.song ? c.song : "(none)") << ": " << r.text;
        EXPECT_NE((c.which == 0 ? s.a : s.b)->document.hash(), before[c.which]) << (c.song ? c.song : "(none)");
        // The other song must be untouched. Checking only the song that was meant would miss an
        // edit that went into both.
        EXPECT_EQ((c.which == 0 ? s.b : s.a)->document.hash(), before[1 - c.which]) << (c.song ? c.song : "(none)");
    }
    // With a song in front, a call naming none acts on it.
    s.host.front = 0;
    u64 hash = s.a->document.hash();
    EXPECT_FALSE(s.call("edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":77}]})").isError);
    EXPECT_NE(s.a->document.hash(), hash);

    Answer list = s.call("list_open_songs");
    EXPECT_FALSE(list.isError);
    // The start of the list is compared exactly, with the tempo 77 set just above. It stops at the
    // tempo of "Riff", which depends on the call ids in the loop, and the check after it covers
    // the end.
    std::string expected = "{\"songs\":[{\"title\":\"Blue Moon\",\"id\":\"" + s.idOf(s.a) +
                           "\",\"key\":null,\"tempo\":77,\"read_only\":false,\"where\":\"device\",\"in_front\":true,"
                           "\"default\":true},{\"title\":\"Riff\",\"id\":\"" +
                           idB + "\",\"key\":null,\"tempo\":";
    EXPECT_EQ(list.text.substr(0, expected.size()), expected) << list.text;
    EXPECT_TRUE(has(list.text, "\"where\":\"cloud\",\"in_front\":false,\"default\":false}]}")) << list.text;

    // Only docs has to be emptied: hostSongs goes by its size and never looks at the titles, paths
    // or front index that are left.
    s.host.docs.clear();
    EXPECT_EQ(s.call("list_open_songs").text,
              "{\"songs\":[],\"note\":\"no song is open: list_library and open_song, or new_song\"}");
    EXPECT_EQ(s.call("read_song").text,
              "no song is open in Kivo: list_library lists the person's songs and open_song opens one (or new_song "
              "makes one)");
}

TEST(ToolCalls, AppToolsLeaveRequests) {
    AppServed s;
    test::TempDir dir;
    // The file has to exist, because open_song tells a path that is there from one that isn't:
    // this one asks for the path to be opened, while "/no/such/file.kivo" is looked up in the
    // library like a title. The request's title is the file's name without its extension.
    std::string file = dir.file("Other Song.kivo");
    test::writeText(file, "x");

    struct Case {
        const char* tool;
        std::string arguments;
        // 0 is used in this table for a call that is answered at once, so the rows for requests
        // carry the kind of request expected.
        u8 kind;              // 0: answered at once with an error
        const char* message;  // the error, or the request's title
    };
    const Case kCases[] = {
        {"new_song", R"({"template":null,"name":"Tune"})", kMcpAskNewSong, "Tune"},
        {"new_song", R"({"template":"compose"})", kMcpAskNewSong, ""},
        {"new_song", R"({"template":"kazoo"})", 0,
         "no template \"kazoo\": guitar, guitar_and_bass, band, bass, drums, piano, chord_chart, empty or compose"},
        {"open_song", R"({"song":""})", 0,
         "say which song: its title, or an id from list_library or list_open_songs"},
        {"open_song", R"({"song":"riff"})", kMcpAskBringForward, "Riff"},
        {"open_song", "{\"song\":\"" + file + "\"}", kMcpAskOpenPath, "Other Song"},
        {"open_song", R"({"song":"/no/such/file.kivo"})", kMcpAskLibrary, ""},
        {"open_song", R"({"song":"Wonderwall"})", kMcpAskLibrary, ""},
        {"focus_song", R"({"song":"Blue Moon"})", kMcpAskBringForward, "Blue Moon"},
        {"focus_song", R"({"song":"Wonderwall"})", 0,
         "no song called \"Wonderwall\" is open in Kivo: list_open_songs lists the open ones, and open_song opens one "
         "from the library"},
        {"list_library", R"({"query":"moon"})", kMcpAskLibrary, ""},
    };
    u64 lastId = 0;
    for (const Case& c : kCases) {
        // Read before the call, which uses this id and moves on. The waiting request has to carry
        // it, so that the answer sent later reaches the right call.
        int id = s.nextId;
        Answer a = s.call(c.tool, c.arguments);
        if (!c.kind) {
            EXPECT_TRUE(a.answered && a.isError) << c.tool << " " << c.arguments;
            EXPECT_EQ(a.text, c.message);
            // In the rows above, some of these errors come right after a request that was never
            // answered. A new call must therefore drop the one still waiting, or this flag would
            // be left over from the row before.
            EXPECT_FALSE(s.session.request.pending);
            continue;
        }
        const McpAppRequest& q = s.session.request;
        EXPECT_FALSE(a.answered) << c.tool << " " << c.arguments << ": " << a.text;
        EXPECT_TRUE(q.pending);
        EXPECT_EQ(q.kind, c.kind) << c.tool << " " << c.arguments;
        EXPECT_STREQ(q.title, c.message) << c.tool << " " << c.arguments;
        EXPECT_STREQ(q.tool, c.tool);
        EXPECT_EQ(std::string(q.rpcId.items, q.rpcId.count), std::to_string(id));
        // Each request gets a higher number than the last one. The application can then tell an
        // answer to an older request from one to the request that waits now.
        EXPECT_GT(q.id, lastId);
        lastId = q.id;
    }
    // The template and compose flag of the last new songs.
    s.call("new_song", R"({"template":"compose"})");
    // The two new_song calls follow each other without an answer between them, so the second must
    // set both fields anew: a compose flag left from the first would make the chord chart a song
    // to compose.
    EXPECT_EQ(s.session.request.templateIndex, 5);
    EXPECT_TRUE(s.session.request.compose);
    s.call("new_song", R"({"template":"chord_chart"})");
    EXPECT_EQ(s.session.request.templateIndex, 6);
    EXPECT_FALSE(s.session.request.compose);
    s.call("list_library", R"({"query":"moon"})");
    EXPECT_STREQ(s.session.request.query, "moon");

    // A song tool naming a song that isn't open waits for it to open, and keeps
    // its own tool and arguments to run then.
    Answer deferred = s.call("read_bars", R"({"song":"Wonderwall","bars":"1-2"})");
    EXPECT_FALSE(deferred.answered);
    const McpAppRequest& q = s.session.request;
    EXPECT_EQ(q.kind, kMcpAskLibrary);
    EXPECT_TRUE(q.fromSongTool);
    EXPECT_STREQ(q.tool, "open_song");
    EXPECT_STREQ(q.song, "Wonderwall");
    EXPECT_STREQ(q.deferredTool, "read_bars");
    EXPECT_STREQ(textCStr(s.session.request.deferredArguments), R"({"bars":"1-2"})");
    EXPECT_EQ(s.host.log.back(), "tools/call read_bars");

    // Without a songs call the application tools can't be served.
    McpCalls none{};
    // Starts the session again in app mode with none of the host's functions. The fixture's
    // destructor then destroys this second session, so each init has its destroy.
    s.session.destroy();
    s.session.init(nullptr, none, kMcpApp);
    Answer unreachable = s.call("list_open_songs");
    EXPECT_TRUE(unreachable.isError);
    EXPECT_EQ(unreachable.text, "this needs Kivo itself: it isn't reachable here");
}

// A call left waiting keeps its id as the client wrote it, for the answer
// that comes later: big integers, fractions and texts alike.
TEST(ToolCalls, AWaitingCallKeepsItsIdAsWritten) {
    // Ids that change when they pass through a number: 9007199254740993 is 2^53 + 1, which a
    // double can't hold, 2.50 would lose its zero and 1e3 would become 1000. The text id keeps its
    // quotes, so the stored form can be pasted into the answer as it is.
    const char* const kIds[] = {"9223372036854775807", "9007199254740993", "-12", "2.50", "1e3", "\"req-7\""};
    for (const char* id : kIds) {
        AppServed s;
        std::string line = std::string(R"({"jsonrpc":"2.0","id":)") + id +
                           R"(,"method":"tools/call","params":{"name":"list_library","arguments":{"query":"moon"}}})";
        // Nothing may be written while the call waits; the client gets exactly one line for the
        // id, and that comes with the application's answer.
        EXPECT_EQ(s.send(line), "") << id;
        ASSERT_TRUE(s.session.request.pending) << id;
        EXPECT_EQ(std::string(s.session.request.rpcId.items, s.session.request.rpcId.count), id);
    }
}

// --- The application's answers -------------------------------------------------------------------

Answer answerOf(const Array<char>& out) { return answerOf(std::string(out.items ? out.items : "", out.count)); }

McpLibrarySong librarySong(const std::string& title, const std::string& path, i64 changed,
                           const std::string& cloudId = "") {
    // Starts zeroed, so fields not named here are empty. The texts are cut to fit their arrays and
    // always end with a zero. An empty path together with a cloud id describes a song that isn't
    // on the device.
    McpLibrarySong song{};
    std::snprintf(song.title, sizeof song.title, "%s", title.c_str());
    std::snprintf(song.path, sizeof song.path, "%s", path.c_str());
    std::snprintf(song.cloudId, sizeof song.cloudId, "%s", cloudId.c_str());
    song.changed = changed;
    return song;
}

// A song file holding only what a peek reads: its first tempo and key.
void writeSongJson(const std::string& path, const char* json) {
    // The archive entry points at the caller's text, which has to live until archiveWrite returns.
    // The bytes it gives back are copied into a string for writing and then freed here.
    ArchiveInput entry{"song.json", json, std::strlen(json)};
    void* bytes = nullptr;
    u64 size = 0;
    ASSERT_TRUE(archiveWrite(&entry, 1, nullptr, &bytes, &size, -1));
    test::writeText(path, std::string(static_cast<const char*>(bytes), size));
    archiveFree(nullptr, bytes);
}

TEST(ToolCalls, TheLibraryListsTheNewestFifty) {
    AppServed s;
    test::TempDir dir;
    std::string keyed = dir.file("keyed.kivo");
    // One sharp in a minor key is E minor, so the list has to show "Em", and the tempo 97. Both
    // come from the file itself, as the library's entry for the song says nothing of them.
    writeSongJson(keyed, R"({"tempo":[{"bpm":97}],"keys":[{"fifths":1,"minor":true}]})");
    std::vector<McpLibrarySong> songs;
    // Song i was changed at 1000 + i, so "Moon 59" is the newest. The list is given oldest first,
    // which shows that the session sorts it.
    for (int i = 0; i < 60; ++i) songs.push_back(librarySong("Moon " + std::to_string(i), "", 1000 + i, "c" + std::to_string(i)));
    songs.push_back(librarySong("Untitled sketch", keyed, 5));

    s.call("list_library", R"({"query":"moon"})");
    // The application's answer to the waiting request, written to out as the reply to the original
    // call. The songs are only lent for the time of this call.
    s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
    Answer a = answerOf(s.out);
    ASSERT_TRUE(a.answered);
    EXPECT_FALSE(a.isError);
    EXPECT_FALSE(s.session.request.pending) << "answered and cleared";
    // rfind with position 0 tests only the very start of the text, so == 0 means that it begins
    // with these words.
    EXPECT_EQ(a.text.rfind("{\"songs\":[{\"title\":\"Moon 59\",\"id\":\"cloud:c59\",\"where\":\"cloud\",", 0), 0u)
        << a.text;
    EXPECT_TRUE(has(a.text, "\"title\":\"Moon 10\"")) << "the fiftieth newest";
    EXPECT_FALSE(has(a.text, "\"title\":\"Moon 9\""));
    // 60 titles match and 50 are listed, from "Moon 59" down to "Moon 10", which leaves the 10
    // that "more" reports. "Untitled sketch" doesn't match "moon" and isn't counted.
    EXPECT_TRUE(has(a.text, "\"here\":false}],\"more\":10}")) << a.text;

    // A title that doesn't say it, in the key asked for.
    s.call("list_library", R"({"query":"in Em please"})");
    s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
    a = answerOf(s.out);
    // Found by its key, since no title contains the words of the query. It was changed 5 seconds
    // after the epoch, and the time is given to the minute, hence 1970-01-01T00:00Z.
    EXPECT_TRUE(has(a.text, "\"title\":\"Untitled sketch\",\"id\":\"" + keyed +
                                "\",\"where\":\"device\",\"changed\":\"1970-01-01T00:00Z\",\"key\":\"Em\","
                                "\"tempo\":97,\"open\":false,\"read_only\":false}"))
        << a.text;

    struct Case {
        const char* query;
        const char* note;
    };
    const Case kEmpty[] = {{"zzz", "no song matches: try other words, or no query"},
                           {"", "the library is empty: new_song makes one"}};
    for (const Case& c : kEmpty) {
        s.call("list_library", std::string("{\"query\":\"") + c.query + "\"}");
        // The empty query stands for an empty library here and passes no songs at all. The two
        // notes differ because other words can help in the first case and not in the second.
        s.session.answerLibrary(c.query[0] ? songs.data() : nullptr, c.query[0] ? u32(songs.size()) : 0, &s.out);
        EXPECT_EQ(answerOf(s.out).text, std::string("{\"songs\":[],\"note\":\"") + c.note + "\"}");
    }
    // An answer with no library request pending writes nothing.
    s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
    // The buffer still held the last reply, so it has to be emptied even when nothing waits;
    // otherwise that old line would be sent a second time.
    EXPECT_EQ(s.out.count, 0u);
}

TEST(ToolCalls, OpeningFromTheLibrary) {
    AppServed s;
    // Two songs share a title and differ in when they were changed, two share the word Summer, and
    // one has only a cloud id. Each supports a rule in the table below.
    std::vector<McpLibrarySong> songs = {
        librarySong("Wonderwall", "/lib/wonderwall.kivo", 10),
        librarySong("Wonderwall", "/lib/wonderwall 2.kivo", 20),
        librarySong("Summer Song", "/lib/summer.kivo", 5),
        librarySong("Summer Nights", "", 6, "abc"),
    };
    struct Case {
        const char* name;
        const char* path;     // the song asked to open; null: answered at once
        const char* message;  // the error when answered
    };
    // An exact title wins, the newest one if there are several; a path or cloud id, with or
    // without "cloud:", names one song; and part of a title is enough when just one title holds
    // it. "summer" is held by two, so the answer lists them and opens neither. The cloud song has
    // no path, so its request carries an empty one.
    const Case kCases[] = {
        {"wonderwall", "/lib/wonderwall 2.kivo", nullptr},  // the one changed last
        {"/lib/summer.kivo", "/lib/summer.kivo", nullptr},  // its library id
        {"cloud:abc", "", nullptr},
        {"abc", "", nullptr},
        {"Nights", "", nullptr},  // one title holds it
        {"summer", nullptr,
         "several songs match \"summer\": \"Summer Song\", \"Summer Nights\". Name one, or give its id from "
         "list_library"},
        {"Yesterday", nullptr,
         "no song called \"Yesterday\" in the library (list_library lists them, new_song makes one)"},
    };
    for (const Case& c : kCases) {
        int rpc = s.nextId;
        s.call("open_song", std::string("{\"song\":\"") + c.name + "\"}");
        ASSERT_EQ(s.session.request.kind, kMcpAskLibrary) << c.name;
        u64 firstId = s.session.request.id;
        // The list from the library has two possible results: an error that ends the call, or a
        // second request to open the song that was found. Only in the first case is anything
        // written for the client.
        s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
        if (!c.path) {
            Answer a = answerOf(s.out);
            EXPECT_TRUE(a.isError) << c.name;
            EXPECT_EQ(a.text, c.message);
            EXPECT_FALSE(s.session.request.pending);
            continue;
        }
        // Asked again, to open it: the AI app still waits for one answer.
        EXPECT_EQ(s.out.count, 0u) << c.name;
        const McpAppRequest& q = s.session.request;
        EXPECT_TRUE(q.pending);
        EXPECT_EQ(q.kind, kMcpAskOpenPath);
        // The second request is new to the application, so it has its own, higher number, while
        // the id of the client's call stays the same through both.
        EXPECT_GT(q.id, firstId);
        EXPECT_STREQ(q.path, c.path) << c.name;
        EXPECT_EQ(std::string(q.rpcId.items, q.rpcId.count), std::to_string(rpc));

        // The answer describes the document it is given, not the title that was asked for. The
        // test hands over "Blue Moon" for every name and therefore expects that title back.
        s.session.answerSong(s.a, nullptr, &s.out);
        Answer a = answerOf(s.out);
        EXPECT_FALSE(a.isError) << a.text;
        EXPECT_EQ(a.text.rfind("{\"song\":{\"title\":\"Blue Moon\",\"id\":\"" + s.idOf(s.a), 0), 0u) << a.text;
        EXPECT_TRUE(has(a.text, "\"note\":\"opened in Kivo, its window in front with the Assistant pane: song tools "
                                "that name no song act on it; read_song reads it\"}"))
            << a.text;
        EXPECT_FALSE(s.session.request.pending);
    }

    // Opening fails: the reason, or Kivo's own.
    s.call("open_song", R"({"song":"/lib/summer.kivo"})");
    s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
    // No document means that opening failed. The reason is put behind a text that fits the
    // request: opening, making or bringing forward. Below, a null reason and an empty one both
    // give the same stock words.
    s.session.answerSong(nullptr, "it couldn't be read", &s.out);
    EXPECT_EQ(answerOf(s.out).text, "couldn't open \"Summer Song\": it couldn't be read");
    s.call("new_song", R"({"name":"Tune"})");
    s.session.answerSong(nullptr, nullptr, &s.out);
    EXPECT_EQ(answerOf(s.out).text, "couldn't make a new song: Kivo couldn't");
    s.call("focus_song", R"({"song":"Riff"})");
    s.session.answerSong(nullptr, "", &s.out);
    EXPECT_EQ(answerOf(s.out).text, "couldn't bring \"Riff\" forward: Kivo couldn't");

    // Each row ends in success, but the note differs with the tool and with what was asked, as it
    // tells the AI app what to do next. open_song on "Riff" also says that the song was open
    // before.
    struct Brought {
        const char* tool;
        const char* arguments;
        const char* note;
    };
    const Brought kBrought[] = {
        {"new_song", R"({"template":"compose"})",
         "a new empty song, its window in front with the Assistant pane: compose_song or song_recipe write it"},
        {"new_song", R"({"name":"Tune"})",
         "a new song in the library, its window in front with the Assistant pane; read_song reads it"},
        {"focus_song", R"({"song":"Riff"})", "its window is in front: song tools that name no song act on it"},
        {"open_song", R"({"song":"Riff"})",
         "it was already open: its window is in front with the Assistant pane, and song tools that name no song act "
         "on it"},
    };
    for (const Brought& b : kBrought) {
        s.call(b.tool, b.arguments);
        s.session.answerSong(s.b, nullptr, &s.out);
        Answer a = answerOf(s.out);
        EXPECT_FALSE(a.isError);
        EXPECT_TRUE(has(a.text, std::string("\"note\":\"") + b.note + "\"}")) << b.tool << ": " << a.text;
    }

    // The application never answers.
    s.call("list_library", "{}");
    // Ends the waiting call with an error, so the client isn't left without a line. The request is
    // cleared by it, which the second giveUp shows by writing nothing.
    s.session.giveUp(&s.out);
    Answer late = answerOf(s.out);
    EXPECT_TRUE(late.isError);
    EXPECT_EQ(late.text, "Kivo didn't answer in time (a sheet or a question may be open in it): try again");
    s.session.giveUp(&s.out);
    EXPECT_EQ(s.out.count, 0u) << "nothing waits any more";
}

TEST(ToolCalls, ASongToolWaitsForItsSongToOpen) {
    AppServed s;
    std::vector<McpLibrarySong> songs = {librarySong("Wonderwall", "/lib/wonderwall.kivo", 10),
                                         librarySong("Wonder of You", "/lib/wonder.kivo", 11),
                                         librarySong("Hey Jude", "/lib/jude.kivo", 12)};
    // One read goes through three stages: a request for the library, a request to open the path
    // found there, and the read itself on the document handed over. Only the last writes a reply.
    s.call("read_song", R"({"song":"wonderwall"})");
    s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
    EXPECT_EQ(s.out.count, 0u);
    EXPECT_EQ(s.session.request.kind, kMcpAskOpenPath);
    s.session.answerSong(s.b, nullptr, &s.out);
    Answer a = answerOf(s.out);
    EXPECT_FALSE(a.isError) << a.text;
    // The reply begins with a note that the song was opened, and the usual outline follows on the
    // next line. One text carries both, since the client gets a single answer for its call.
    EXPECT_EQ(a.text.rfind("(\"Wonderwall\" wasn't open: opened it from the library, its window in front; song tools "
                           "that name it act on it)\nsong · ",
                           0),
              0u)
        << a.text;
    // The log still ends with the tool the client called. The opening in between is the session's
    // own work and isn't logged as a call.
    EXPECT_EQ(s.host.log.back(), "tools/call read_song");

    // Neither open nor in the library: what is open, and what looks like it.
    s.call("read_song", R"({"song":"Wonder Tonight"})");
    s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
    a = answerOf(s.out);
    EXPECT_TRUE(a.isError);
    // The suggestions are the two titles that resemble the name; "Hey Jude" is in the library too
    // and has to be left out. The open songs are given with their ids, so the next call can name
    // one without doubt.
    EXPECT_EQ(a.text, "no song called \"Wonder Tonight\" is open in Kivo, and the library has none by that name. "
                      "Open now: \"Blue Moon\" (id " + s.idOf(s.a) + "), \"Riff\" (id " + s.idOf(s.b) +
                      "). In the library, like it: \"Wonderwall\", \"Wonder of You\". open_song opens one by its id; a "
                      "song tool that names an open song acts on it.");
    // With nothing open and nothing similar the same message changes both of its middle parts: it
    // says that no song is open, and it gives the number of songs in the library in place of
    // titles.
    s.host.docs.clear();
    s.call("read_song", R"({"song":"Yo"})");
    s.session.answerLibrary(songs.data(), u32(songs.size()), &s.out);
    EXPECT_EQ(answerOf(s.out).text,
              "no song called \"Yo\" is open in Kivo, and the library has none by that name. No song is open. The "
              "library has 3 songs: list_library lists them. open_song opens one by its id; a song tool that names an "
              "open song acts on it.");
}

// Bars written through the edit tool read back through read_bars as they
// were written: triplet rests as triplet rests, marks on a lone note on it.
TEST(ToolCalls, WrittenBarsReadBackAsWritten) {
    struct Case {
        const char* instrument;
        const char* written;  // bar 1 as write takes it and read_bars gives it
    };
    // Each bar adds up to four beats. A triplet eighth, e/3, is a third of a beat and a triplet
    // quarter, q/3, two thirds, so in the third row h is 2, the triplet rest and note are 2/3 +
    // 1/3, and the last rest is 1. A rest that was read back as another length would change the
    // text.
    static const Case kCases[] = {
        {"guitar", "1 | e/3 5.5 | e/3 r | e/3 7.5 | q 5.6^h | q 7.6 | q 5.5^~ |"},
        {"guitar", "1 | e 7.3^h | e 9.3^h | e 10.3^p | e 9.3 | q 10.2^~ | q 12.1^h |"},
        {"guitar", "1 | h 5.5^h^~ | q/3 r | e/3 5.5 | q r |"},
        {"guitar", "1 | q 5.5 | e/3 7.5 | q/3 r | h r |"},
        {"keys", "1 | q C4^~ | q D4^h | e/3 E4 | q/3 r | q r |"},
        {"keys", "1 | q r | e/3 r | e/3 C4 | e/3 D4 | h (E4 C4) ~ |"},
    };
    for (const Case& c : kCases) {
        Served s(kMcpFile, false);
        s.host.only = s.song();
        // The guitar song's own guitar, or a keys part added to it.
        std::string track = "Guitar";
        if (std::strcmp(c.instrument, "keys") == 0) {
            track = "Keys";
            Answer added = s.call("edit", R"({"title":"Keys","mode":"apply","ops":[{"op":"add_track","name":"Keys","instrument":"keys"}]})");
            ASSERT_FALSE(added.isError) << added.text;
        }
        // The bar is pasted into the JSON unescaped, which works because none of the rows contains
        // a quote or a backslash.
        std::string write = R"({"title":"Bar 1","mode":"apply","ops":[{"op":"write","track":")" + track +
                            R"(","bars":"1","text":")" + c.written + R"("}]})";
        Answer written = s.call("edit", write);
        ASSERT_FALSE(written.isError) << written.text;
        Answer read = s.call("read_bars", R"({"bars":"1","tracks":[")" + track + R"("],"ids":false})");
        // The line breaks on both sides make it match a whole line, so extra marks or a different
        // ending can't hide. "ids":false in the read keeps note ids out, which the written text
        // doesn't have.
        EXPECT_TRUE(has(read.text, std::string("\n") + c.written + "\n")) << c.written << "\n" << read.text;
    }
}

// The answer to a typical call of each op family in file mode, on a guitar
// song with two bars written, a marker and chords, whole: the op's report line
// and one line saying what came of the call. A changed answer is a changed
// message to every AI app: this table is where it shows.
TEST(ToolCalls, EachOpFamilyAnswers) {
    // Gives every row the same ground: two bars of notes, a marker named Verse on bar 1 and a
    // chord in each bar. Ops that move, rename or delete have something to act on, and the counts
    // in the expected answers depend on exactly this content.
    const char kPrepare[] =
        R"({"title":"Start","mode":"apply","ops":[{"op":"write","track":"t1","bars":"1-2","text":"1 | q 5.6 | q 7.6 | q 5.5 | q r |\n2 | h 7.5 | h 5.4 |"},{"op":"marker","bar":1,"name":"Verse"},{"op":"chords","bar":1,"text":"| Am . . . | C . . . |"}]})";
    struct Case {
        const char* ops;      // the edit's ops, in apply mode
        const char* report;   // the op lines
        const char* outcome;  // the one line after them
    };
    // The rows come from an include inside the initializer, so that file may hold nothing but rows
    // for Case, each with its ops, report and outcome, separated by commas.
    const Case kCases[] = {
#include "tests/api/OpAnswers.inc"
    };
    for (const Case& c : kCases) {
        Served s(kMcpFile, true);
        VXDocument* d = s.song();
        s.host.only = d;
        Answer prepared = s.call("edit", kPrepare);
        ASSERT_FALSE(prepared.isError) << prepared.text;
        // Each row runs on a freshly prepared song, so the set-up is change 1 and the row's edit
        // is the next one, whichever rows come before it in the table.
        Answer a = s.call("edit", std::string(R"({"title":"A change","mode":"apply","ops":)") + c.ops + "}");
        // Compared whole, not in parts: an added line or a changed word in any report fails, and
        // the row has to be updated on purpose.
        EXPECT_EQ(a.text, std::string(c.report) + c.outcome) << c.ops;
    }
}

// add_reference on a song of this session: the file is taken only from an
// allowed folder, its size asked before it is read, and what is kept is
// listed in the song's outline.
struct ReferenceFiles {
    test::TempDir temp;
    std::string allowed, outside;
    ReferenceFiles() {
        allowed = temp.file("allowed");
        outside = temp.file("outside");
        mkdir(allowed.c_str(), 0700);
        mkdir(outside.c_str(), 0700);
        // The allowed folders aren't tied to a session or a song, so they are cleared both here
        // and in the destructor. A folder left by another test could otherwise let the file
        // outside through.
        referenceClearFolders();
        referenceAllowFolder(allowed.c_str());
    }
    ~ReferenceFiles() { referenceClearFolders(); }
};

std::string smallTune() {
    std::vector<test::SmfEvent> events;
    // Four notes in a row, each starting on a beat of 480 ticks and ending 20 ticks before the
    // next, so the events are already in order of time. Note 0 lasts from 0 to 460, note 1 starts
    // at 480. 0x90 begins a note and 0x80 ends it.
    for (unsigned i = 0; i < 4; ++i) {
        char pitch = char(64 + i);
        events.push_back({i * 480, 1, std::string{char(0x90), pitch, char(90)}});
        events.push_back({i * 480 + 460, 0, std::string{char(0x80), pitch, char(0)}});
    }
    return test::smfFormat0(events, 480);
}

Answer addReference(Served& s, VXDocument* d, const std::string& arguments) {
    AgentSong* song = documentAgent(d);
    McpThreadSlot& slot = threadFor(s.session, d, Uuid{});
    // Runs the tool itself, without the JSON-RPC line around it, so the arguments must be JSON
    // text and no answer line exists to be parsed. The answered flag is set by hand for that
    // reason, and the text is read from the song's answer buffer, where the tool leaves it.
    AgentToolOutcome outcome =
        runOwnTool(s.session, d, slot, *song, *ownTool("add_reference"), arguments.c_str());
    Answer a;
    a.answered = true;
    a.isError = outcome.error != 0;
    a.text = textCStr(song->answer);
    return a;
}

std::string pathJson(const std::string& text) {
    Array<char> out;
    out.init(nullptr);
    // The result includes the surrounding quotes, so callers put it directly behind "path":
    // without adding any.
    jsonQuote(out, text.c_str());
    std::string q(out.items, out.count);
    out.release();
    return q;
}

TEST(ToolCalls, AddReferenceKeepsAFileOfAnAllowedFolder) {
    ReferenceFiles f;
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    std::string tune = smallTune();
    std::string demo = f.allowed + "/demo.mid";
    test::writeText(demo, tune);
    test::writeText(f.outside + "/away.mid", tune);
    // The link lies in the allowed folder and its target doesn't. It has to be refused like the
    // target itself, which means that the folder check goes by where the path really leads.
    symlink((f.outside + "/away.mid").c_str(), (f.allowed + "/linked.mid").c_str());
    test::writeText(f.allowed + "/letter.txt", "Dear ...");

    struct Case {
        std::string arguments;
        bool isError;
        std::string text;  // the whole answer, or its start when it ends with "…"
    };
    // The one call that succeeds stands last. All the rows before it must keep nothing, which the
    // count of 1 and the name r1 confirm afterwards.
    const std::vector<Case> cases = {
        {"{\"path\":" + pathJson(demo) + ",\"meter\":\"7\"}", true,
         "meter: \"7\" isn't a meter (\"4/4\", \"3/4\", \"6/8\")"},
        {"{\"path\":" + pathJson(demo) + ",\"meter\":\"3/5\"}", true,
         "meter: \"3/5\" isn't a meter (\"4/4\", \"3/4\", \"6/8\")"},
        {"{\"path\":" + pathJson(f.outside + "/away.mid") + "}", true, "\"" + f.outside + "/away.mid\" isn't in a folder…"},
        {"{\"path\":" + pathJson(f.allowed + "/linked.mid") + "}", true,
         "\"" + f.allowed + "/linked.mid\" isn't in a folder…"},
        {"{\"path\":" + pathJson(f.allowed + "/none.mid") + "}", true, "there's no file at…"},
        {"{\"path\":\"https://example.com/a.mid\"}", true, "\"https://example.com/a.mid\" is a web address…"},
        {"{}", true, "path: the file's full path on this computer"},
        {"{\"path\":" + pathJson(f.allowed + "/letter.txt") + "}", true, "\"" + f.allowed + "/letter.txt\" isn't a kind…"},
        {"{\"path\":" + pathJson(demo) + ",\"meter\":\"3/4\",\"tempo\":92,\"as\":\"played\"}", false,
         "kept with the song as reference r1 \"demo.mid\" (MIDI, 0 KB): read_reference reads it. It never plays and "
         "isn't in the song's exports; save keeps it in the file.\n"},
    };
    for (const Case& c : cases) {
        Answer a = addReference(s, d, c.arguments);
        EXPECT_EQ(a.isError, c.isError) << c.arguments << " " << a.text;
        // The ellipsis takes three bytes in UTF-8, so the last three bytes of the expected text
        // are compared with it and then cut off both for the comparison. Rows without it have to
        // match in full.
        if (c.text.size() >= 3 && c.text.compare(c.text.size() - 3, 3, "\u2026") == 0)
            EXPECT_EQ(a.text.substr(0, c.text.size() - 3), c.text.substr(0, c.text.size() - 3)) << a.text;
        else
            EXPECT_EQ(a.text, c.text);
    }
    Array<ReferenceEntry> list;
    list.init(nullptr);
    readIndex(d->extras, &list);
    // Needed before the entry is read below, and also the check that the refused files left
    // nothing in the index.
    ASSERT_EQ(list.count, 1u);
    // The arguments of the last row arrive in the entry: the 3 of the meter "3/4", the tempo 92,
    // and "played" as the way it is heard. The time added is the session's clock, not the
    // computer's.
    EXPECT_EQ(list[0].numerator, 3);
    EXPECT_EQ(list[0].tempo, 92);
    EXPECT_EQ(list[0].hearing, kHearPlayed);
    EXPECT_EQ(list[0].added, 1700000000);
    list.release();
    const StashedEntry* kept = d->extras.entry("references/r1.mid");
    ASSERT_NE(kept, nullptr);
    // The file is kept byte for byte, so read_reference works on what the person had and not on a
    // converted copy.
    EXPECT_EQ(std::string(static_cast<const char*>(kept->bytes), kept->size), tune);
    // The song's outline names it.
    Array<char> outline;
    outline.init(nullptr);
    referenceOutlineLine(d->extras, &outline);
    EXPECT_EQ(std::string(outline.items, outline.count), "references r1 \"demo.mid\" (MIDI) \u00b7 read_reference reads one (tempo, key, harmony, melody, "
              "rhythm, form)\n");
    outline.release();
}

// A file far past the limit is refused from its size alone: a sparse 2 GB
// file answers at once, and nothing near its size is ever allocated.
TEST(ToolCalls, AddReferenceRefusesAHugeFileUnread) {
    ReferenceFiles f;
    Served s(kMcpFile, true);
    VXDocument* d = s.song();
    struct Case {
        const char* name;
        u64 size;
        const char* said;
    };
    // The first size is 2^31 bytes, which is 2048 MB. The other two are one byte past their limits
    // and still print as 8.0 and 40.0, so they show that the limit is compared in bytes and not
    // after rounding. A .mid file has the lower limit; the name without an ending gets the higher
    // one.
    const Case cases[] = {
        {"huge.wav", 2ull << 30, "is 2048.0 MB: a reference is 40 MB at most (it's kept inside the song's file)"},
        {"huge.mid", 8 * 1048576 + 1, "is 8.0 MB: a reference is 8 MB at most (it's kept inside the song's file)"},
        {"huge", 40 * 1048576 + 1, "is 40.0 MB: a reference is 40 MB at most (it's kept inside the song's file)"},
    };
    for (const Case& c : cases) {
        std::string path = f.allowed + "/" + c.name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing any data, so the file is huge by its size but quick to
        // make and takes hardly any room on the disk.
        ASSERT_EQ(ftruncate(fd, off_t(c.size)), 0);
        close(fd);
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        Answer a = addReference(s, d, "{\"path\":" + pathJson(path) + "}");
        getrusage(RUSAGE_SELF, &after);
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.text, "\"" + path + "\" " + c.said);
        // ru_maxrss is the highest memory use so far, which Linux counts in KiB, so 4096 allows a
        // growth of 4 MiB. That is below even the smallest of the three files.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 4096) << "the peak grew by KiB: nothing near its size was read";
        // A refusal leaves the song without an index of references, so the file's content and its
        // name are both kept out.
        EXPECT_EQ(d->extras.entry(kIndex), nullptr);
    }
}

}  // namespace
}  // namespace vx
