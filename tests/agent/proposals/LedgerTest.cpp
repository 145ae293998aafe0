// The ledger of the assistant's changes and the conversation threads that
// carry it in the song file, on the small test song.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/agent/MemoryVersions.h"
#include "tests/agent/SmallSong.h"
#include "core/net/SongImage.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/proposals/Ledger.h"
#include "core/agent/proposals/Proposal.h"
#include "core/agent/proposals/SongHash.h"
#include "core/agent/session/Session.h"
#include "core/base/Allocator.h"
#include "core/base/Text.h"
#include "core/io/Archive.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/BarOps.h"
#include "core/model/Automation.h"
#include "core/edit/SongDiff.h"
#include "core/io/song/SongFile.h"

namespace vx::test {
namespace {

constexpr const char* kThread = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// The small song with its AgentSong, extras holding one stored thread, and
// checkpoints kept in memory.
struct LedgerFixture : SmallSong {
    ProjectExtras extras{};
    AgentSong song{};
    MemoryVersions versions;

    explicit LedgerFixture(bool withThread = true) {
        extras.init(nullptr);
        song.init(&doc, &editor, nullptr, &extras);
        song.save = memorySave;
        song.read = memoryRead;
        song.context = &versions;
        song.clock = 1700000000;
        song.aliases.aliasOf(g0);
        song.aliases.aliasOf(g1);
        song.aliases.aliasOf(k0);
        song.aliases.aliasOf(d0);
        if (withThread) {
            AgentThread t;
            t.init(nullptr, kThread, "app", 1000);
            t.addTurn("make it softer", 0, 1000);
            EXPECT_TRUE(storeThread(&extras, t, true));
            t.destroy();
        }
    }
    ~LedgerFixture() {
        song.destroy();
        extras.destroy();
    }

    // One tool call as an assistant loop makes it: a turn, the tool, the
    // ledger; `join` lets a call grow the turn's last entry.
    u32 tool(const std::string& input, u32 turn = 1, const char* thread = kThread, bool join = true) {
        song.turn = agentNewTurn(song);
        answerTurnBegan(song);
        AgentToolOutcome out = runAgentTool(song, "edit", input.c_str());
        EXPECT_EQ(out.error, 0) << std::string(song.answer.items, song.answer.count);
        u32 id = out.applied || out.proposal ? answerAppCall(song, thread, turn, out.proposal, join) : 0;
        song.inTurn = 0;
        return id;
    }
    u32 velocity(const char* note, int v, u32 turn = 1) {
        return tool(std::string(R"({"title":"Softer","mode":"apply","ops":[{"op":"set","notes":[")") + note +
                        R"("],"velocity":)" + std::to_string(v) + "}]}",
                    turn);
    }
};

// A copy of the song now, to compare with later. Reverted notes come back as
// new entities, so the song's hash differs while its content is the same.
struct Copy {
    Document doc{};
    explicit Copy(const Document& from) {
        doc.init(nullptr);
        EXPECT_TRUE(cloneDocument(from, &doc));
    }
    ~Copy() { doc.destroy(); }
};

u32 differences(const Document& a, const Document& b) {
    SongDiff d;
    d.init(nullptr);
    diffDocuments(a, b, nullptr, &d);
    u32 n = d.changes.count;
    d.destroy();
    return n;
}

TEST(Ledger, AppCallRecordsCountsAndBarsAndGrowsWithinTheTurn) {
    LedgerFixture f;
    u64 start = f.doc.hash();
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    ASSERT_EQ(f.song.ledger.count, 1u);
    AnswerEntry e = f.song.ledger[0];
    EXPECT_EQ(e.kind, kAnswerChange);
    EXPECT_EQ(e.origin, 1);
    EXPECT_EQ(e.notesChanged, 1u);
    EXPECT_EQ(e.notesAdded + e.notesRemoved + e.tracksAdded + e.otherChanges, 0u);
    EXPECT_EQ(e.firstBar, 0);
    EXPECT_EQ(e.lastBar, 0);
    EXPECT_EQ(e.before, start);
    EXPECT_EQ(e.after, f.doc.hash());
    EXPECT_STREQ(e.thread, kThread);
    EXPECT_NE(e.undoStep, 0u);

    // A second call of the same turn and thread grows entry 1.
    EXPECT_EQ(f.velocity("#2", 21), 1u);
    ASSERT_EQ(f.song.ledger.count, 1u);
    EXPECT_EQ(f.song.ledger[0].notesChanged, 2u);
    EXPECT_EQ(f.song.ledger[0].after, f.doc.hash());

    // The ledger went into the stored thread.
    AgentThread t;
    t.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(loadThread(&f.extras, kThread, &t));
    ASSERT_EQ(t.entries.count, 1u);
    EXPECT_EQ(t.entries[0].notesChanged, 2u);
    t.destroy();
}

// Without joining, every call of the turn that changes the song is an entry of
// its own, holding exactly that call: reverting the middle one takes back its
// note alone.
TEST(Ledger, CallsApartAreEntriesOfTheirOwn) {
    LedgerFixture f;
    Copy start(f.doc);
    const char* const notes[] = {"#1", "#2", "#3"};
    std::vector<u64> afters;
    for (u32 i = 0; i < 3; ++i) {
        std::string input = std::string(R"({"title":"Softer","mode":"apply","ops":[{"op":"set","notes":[")") +
                            notes[i] + R"("],"velocity":)" + std::to_string(20 + i) + "}]}";
        EXPECT_EQ(f.tool(input, 1, kThread, false), i + 1) << i;
        afters.push_back(f.doc.hash());
    }
    ASSERT_EQ(f.song.ledger.count, 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(f.song.ledger[i].notesChanged, 1u) << i;
        EXPECT_EQ(f.song.ledger[i].after, afters[i]) << i;
        if (i) EXPECT_EQ(f.song.ledger[i].before, afters[i - 1]) << i;
    }
    LedgerFixture without;
    without.velocity("#1", 20);
    without.velocity("#3", 22);
    ASSERT_NE(answerRevert(f.song, 2, false, kThread), 0u);
    EXPECT_EQ(differences(f.doc, without.doc), 0u);
    EXPECT_EQ(f.song.ledger[0].reverted, 0);
    EXPECT_EQ(f.song.ledger[2].reverted, 0);
}

// Calls that join one entry count what differs between its before state and
// the song now, whatever each call did: a note changed twice is one change,
// and the counts are those of a whole comparison of the two states.
TEST(Ledger, JoinedCallsCountTheWholeDifference) {
    LedgerFixture f;
    struct Call {
        const char* what;
        const char* ops;
        u32 notesChanged, tempoChanges;
    };
    const Call kCalls[] = {
        {"a velocity", R"([{"op":"set","notes":["#1"],"velocity":20}])", 1, 0},
        {"another note", R"([{"op":"set","notes":["#2"],"velocity":21}])", 2, 0},
        {"the first note again", R"([{"op":"set","notes":["#1"],"velocity":22}])", 2, 0},
        {"a tempo", R"([{"op":"tempo","bar":1,"bpm":97}])", 2, 1},
    };
    for (const Call& c : kCalls) {
        ASSERT_EQ(f.tool(std::string(R"({"title":"Softer","mode":"apply","ops":)") + c.ops + "}"), 1u) << c.what;
        ASSERT_EQ(f.song.ledger.count, 1u) << c.what;
        const AnswerEntry& e = f.song.ledger[0];
        EXPECT_EQ(e.notesChanged, c.notesChanged) << c.what;
        EXPECT_EQ(e.tempoChanges, c.tempoChanges) << c.what;
        EXPECT_EQ(e.after, f.doc.hash()) << c.what;
        const Document* before = answerImage(f.song, e.before, e.beforeVersion);
        ASSERT_NE(before, nullptr) << c.what;
        SongDiff whole;
        whole.init(nullptr);
        diffDocuments(*before, f.doc, nullptr, &whole);
        u32 notes = 0;
        for (const DiffChange& d : whole.changes)
            if (d.subject == kSubjectNote && !d.restored) ++notes;
        EXPECT_EQ(e.notesChanged + e.notesAdded + e.notesRemoved, notes) << c.what;
        whole.destroy();
    }
}

// The counts an entry keeps, as a whole comparison of two states gives them.
std::vector<i64> wholeCounts(const Document& before, const Document& after) {
    SongDiff d;
    d.init(nullptr);
    diffDocuments(before, after, nullptr, &d);
    i64 tracksAdded = 0, tracksRemoved = 0, notesAdded = 0, notesChanged = 0, notesRemoved = 0, other = 0, tempo = 0;
    i64 first = -1, last = -1;
    for (const DiffChange& c : d.changes) {
        if (c.subject == kSubjectRow) {
            if (c.table == kTableVoices || c.table == kTableContents || c.table == kTableInstances) continue;
            if (c.table == kTableTempo) ++tempo;
            else if (c.table == kTableTracks && c.what == kChangeAdded) ++tracksAdded;
            else if (c.table == kTableTracks && c.what == kChangeRemoved) ++tracksRemoved;
            else ++other;
            continue;
        }
        if (c.restored) continue;
        if (c.subject == kSubjectNote) {
            (c.what == kChangeAdded ? notesAdded : c.what == kChangeRemoved ? notesRemoved : notesChanged) += 1;
        } else {
            ++other;
        }
        if (c.subject == kSubjectNote || c.subject == kSubjectChord) {
            if (first < 0 || i64(c.bar) < first) first = c.bar;
            if (i64(c.bar) > last) last = c.bar;
        }
    }
    d.destroy();
    return {tracksAdded, tracksRemoved, notesAdded, notesChanged, notesRemoved, other, tempo, first, last};
}

std::vector<i64> entryCounts(const AnswerEntry& e) {
    return {e.tracksAdded, e.tracksRemoved, e.notesAdded, e.notesChanged, e.notesRemoved, e.otherChanges,
            e.tempoChanges, e.firstBar, e.lastBar};
}

// Calls that join one entry and change rows of many tables (tempo, meter,
// key, markers, tracks, clips and their placements) count what a whole
// comparison of the entry's before state with the song counts, call by call;
// so do the entries begun after the person took a step back, a proposal was
// taken back alone or the song went back to a checkpoint.
TEST(Ledger, JoinedCallsCountRowChangesAsTheWholeDifference) {
    LedgerFixture f;
    const char* const kCalls[] = {
        R"([{"op":"set","notes":["#1"],"velocity":20}])",
        R"([{"op":"tempo","bar":1,"bpm":97}])",
        R"([{"op":"marker","bar":2,"name":"Verse"}])",
        R"([{"op":"meter","bar":3,"n":3,"d":4}])",
        R"([{"op":"key","bar":2,"key":"D"}])",
        R"([{"op":"write","track":"t1","bars":"9","text":"q 5.1 7.1 5.1 |"}])",
        R"([{"op":"add_track","name":"Lead","instrument":"guitar"}])",
        R"([{"op":"set_track","track":"t2","volume":80}])",
        R"([{"op":"tempo","bar":1,"bpm":120},{"op":"marker","bar":2,"name":"Chorus"}])",
        "undo",
        R"([{"op":"set","notes":["#2"],"velocity":33}])",
        R"([{"op":"tempo","bar":4,"bpm":90}])",
        "take back",
        R"([{"op":"write","track":"t1","bars":"2","text":"h 3.1 5.1 |"}])",
        R"([{"op":"meter","bar":5,"n":6,"d":8}])",
        "go back",
        R"([{"op":"marker","bar":3,"name":"Bridge"}])",
        R"([{"op":"set","notes":["#1"],"velocity":50}])",
    };
    for (const char* ops : kCalls) {
        SCOPED_TRACE(ops);
        if (std::strcmp(ops, "undo") == 0) {
            ASSERT_TRUE(f.editor.undo());
            continue;
        }
        if (std::strcmp(ops, "take back") == 0) {
            ASSERT_NE(answerRevertPart(f.song, *f.song.proposals[1], kThread), 0u);
            continue;
        }
        if (std::strcmp(ops, "go back") == 0) {
            ASSERT_TRUE(agentGoBack(f.song, 2));
            continue;
        }
        u32 id = f.tool(std::string(R"({"title":"Rows","mode":"apply","ops":)") + ops + "}");
        ASSERT_NE(id, 0u);
        const AnswerEntry e = *answerEntry(f.song, id);
        EXPECT_EQ(e.after, f.doc.hash());
        const Document* before = answerImage(f.song, e.before, e.beforeVersion);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(entryCounts(e), wholeCounts(*before, f.doc));
    }
    EXPECT_GE(f.song.ledger.count, 2u);
}

// The song's hash, asked again while its prints show the content last
// hashed, is found without hashing again; every change of content, of the
// loop, or of another song with the same or other content gives its own.
TEST(Ledger, HashesFoundAgainByPrintsFollowEveryChange) {
    LedgerFixture f;
    Document copy{};
    copy.init(nullptr);
    auto expectHashes = [&](const char* what) {
        SCOPED_TRACE(what);
        u64 whole = agentMixLoop(f.doc.hash(), f.doc.loop);
        EXPECT_EQ(agentLiveHash(f.song), whole);
        EXPECT_EQ(agentSongHash(f.doc), whole);
        EXPECT_EQ(agentLiveHash(f.song), whole);
        if (copy.alloc) { EXPECT_EQ(agentSongHash(copy), agentMixLoop(copy.hash(), copy.loop)); }
    };
    expectHashes("first");
    ASSERT_TRUE(f.doc.entities.printing);
    f.velocity("#1", 20);
    expectHashes("a velocity");
    ASSERT_TRUE(f.doc.setLoop(0, 3840, true));
    expectHashes("a loop");
    f.tool(R"({"title":"T","mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":97}]})");
    expectHashes("a tempo");
    ASSERT_TRUE(cloneDocument(f.doc, &copy));
    copy.fingerprint();
    expectHashes("a copy alike");
    EXPECT_EQ(agentSongHash(copy), agentMixLoop(f.doc.hash(), copy.loop));
    Marker m{};
    m.id = copy.newId();
    m.tick = 3840;
    copy.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, kNoRowIndex);
    expectHashes("a marker in the copy");
    EXPECT_NE(agentSongHash(copy), agentSongHash(f.doc));
    Track t = f.doc.tracks[0];
    t.volume = 17;
    f.doc.writeRow(kTableTracks, t.id, &t, nullptr, nullptr, kNoRowIndex);
    expectHashes("a track row written");
    ASSERT_TRUE(f.editor.undo());
    expectHashes("an undo");
    copy.destroy();
}

// The song's session compares the song with its state before the newest
// change, and sees the assistant's counters move; the person's own comparison
// is left alone.
TEST(Ledger, SessionComparesWithTheSongBeforeTheNewestChange) {
    LedgerFixture f;
    Session s;
    s.init(nullptr);
    f.song.session = &s;
    u64 start = f.doc.hash();
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    ASSERT_NE(s.compare, nullptr);
    EXPECT_EQ(s.compare->kind, kCompareBeforeAnswer);
    EXPECT_EQ(s.compare->version->hash(), start);
    EXPECT_EQ(s.comparedAnswer, 1u);
    EXPECT_EQ(s.comparedRevision, f.doc.revision);
    EXPECT_STREQ(s.compare->title, (std::string("Before “") + f.song.ledger[0].title + "”").c_str());
    EXPECT_GT(s.agentCounter, 0u);
    EXPECT_GE(s.changeGeneration, s.agentCounter);

    ASSERT_TRUE(compareWithDocument(&s, f.doc, "mine", nullptr, kCompareByPerson));
    f.run(R"([{"op":"set","notes":["#3"],"velocity":44}])");
    ASSERT_EQ(f.velocity("#2", 21), 2u);
    EXPECT_EQ(s.compare->kind, kCompareByPerson);
    EXPECT_STREQ(s.compare->title, "mine");
    f.song.session = nullptr;
    s.destroy();
}

// A call that joins the newest entry keeps comparing with the same before
// state: the shown copy is the one already made, brought up to date as a
// fresh comparison would be (title, revision, counters, nothing worked out).
TEST(Ledger, JoinedCallKeepsComparingWithTheSameBeforeState) {
    LedgerFixture f;
    u64 start = f.doc.hash();
    Session s;
    s.init(nullptr);
    f.song.session = &s;
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    const Document* shown = s.compare ? s.compare->version : nullptr;
    ASSERT_NE(shown, nullptr);
    u32 counter = s.compareCounter;
    u32 generation = s.changeGeneration;
    s.compare->selected = 3;
    s.compare->lists[0].push(7);

    EXPECT_EQ(f.velocity("#2", 21), 1u);
    ASSERT_EQ(f.song.ledger.count, 1u);
    ASSERT_NE(s.compare, nullptr);
    EXPECT_EQ(s.compare->version, shown);
    EXPECT_EQ(s.compare->version->hash(), start);
    EXPECT_EQ(s.compare->kind, kCompareBeforeAnswer);
    EXPECT_EQ(s.compare->selected, -1);
    EXPECT_EQ(s.compare->lists[0].count, 0u);
    EXPECT_EQ(s.compare->diff.changes.count, 0u);
    EXPECT_EQ(s.compareCounter, counter + 1);
    EXPECT_GT(s.changeGeneration, generation);
    EXPECT_EQ(s.comparedAnswer, 1u);
    EXPECT_EQ(s.comparedRevision, f.doc.revision);
    EXPECT_STREQ(s.compare->title, (std::string("Before “") + f.song.ledger[0].title + "”").c_str());
    EXPECT_STREQ(s.comparedTitle, f.song.ledger[0].title);

    // A new entry compares with its own before state.
    f.run(R"([{"op":"set","notes":["#3"],"velocity":44}])");
    u64 second = f.doc.hash();
    ASSERT_EQ(f.velocity("#1", 30), 2u);
    EXPECT_EQ(s.comparedAnswer, 2u);
    EXPECT_EQ(s.compare->version->hash(), second);
    f.song.session = nullptr;
    s.destroy();
}

// The comparison shows the ledger's kept before state itself rather than a
// copy of it; the state stays whole while the comparison shows it, after the
// ledger dropped it and after the song's assistant state is gone.
TEST(Ledger, SessionShowsTheKeptBeforeStateWithoutCopyingIt) {
    for (bool sessionOutlivesSong : {false, true}) {
        SCOPED_TRACE(sessionOutlivesSong);
        Session s;
        s.init(nullptr);
        u64 start = 0;
        {
            LedgerFixture f;
            f.song.session = &s;
            start = f.doc.hash();
            ASSERT_EQ(f.velocity("#1", 20), 1u);
            ASSERT_NE(s.compare, nullptr);
            EXPECT_EQ(s.compare->version, answerImage(f.song, start, 0)) << "the kept image, not a copy";
            // Thirteen newer states push the shown one out of the ledger.
            for (int i = 0; i < 13; ++i) {
                f.run("[{\"op\":\"set\",\"notes\":[\"#2\"],\"velocity\":" + std::to_string(30 + i) + "}]");
                answerKeepNow(f.song);
            }
            EXPECT_EQ(s.compare->version->hash(), start);
            if (!sessionOutlivesSong) {
                stopComparing(&s);
                EXPECT_EQ(s.compare, nullptr);
            }
            f.song.session = nullptr;
        }
        if (sessionOutlivesSong) {
            ASSERT_NE(s.compare, nullptr);
            EXPECT_EQ(s.compare->version->hash(), start);
        }
        s.destroy();
    }
}

TEST(Ledger, PersonsEditBetweenCallsMakesASecondEntryCountingIt) {
    LedgerFixture f;
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    f.run(R"([{"op":"set","notes":["#3"],"velocity":44}])");
    ASSERT_EQ(f.velocity("#2", 21), 2u);
    ASSERT_EQ(f.song.ledger.count, 2u);
    EXPECT_EQ(f.song.ledger[1].edits, 1u);
    EXPECT_EQ(f.song.ledger[1].notesChanged, 1u);
}

TEST(Ledger, NothingRecordedWithoutChangeOrWhenAskedFirst) {
    LedgerFixture f;
    answerTurnBegan(f.song);
    EXPECT_EQ(answerAppCall(f.song, kThread, 1, 0, true), 0u);
    f.song.asksFirst = 1;
    u64 hash = f.doc.hash();
    f.song.turn = agentNewTurn(f.song);
    answerTurnBegan(f.song);
    AgentToolOutcome out = runAgentTool(f.song, "edit", R"({"title":"X","ops":[{"op":"tempo","bar":1,"bpm":99}]})");
    ASSERT_NE(out.proposal, 0u);
    EXPECT_EQ(answerAppCall(f.song, kThread, 1, out.proposal, true), 0u);
    EXPECT_EQ(f.song.proposal(out.proposal)->state, kProposalLive);
    EXPECT_EQ(f.doc.hash(), hash);
    EXPECT_EQ(f.song.ledger.count, 0u);
}

TEST(Ledger, ThirteenthImageDropsTheLeastRecentlyUsed) {
    LedgerFixture f(false);
    std::vector<u64> hashes;
    for (int i = 0; i < 12; ++i) {
        f.run("[{\"op\":\"set\",\"notes\":[\"#1\"],\"velocity\":" + std::to_string(10 + i) + "}]");
        hashes.push_back(answerKeepNow(f.song));
    }
    // Finding the first counts as a use, so the second is now the oldest.
    ASSERT_NE(answerImage(f.song, hashes[0], 0), nullptr);
    f.run(R"([{"op":"set","notes":["#1"],"velocity":99}])");
    answerKeepNow(f.song);
    EXPECT_NE(answerImage(f.song, hashes[0], 0), nullptr);
    EXPECT_EQ(answerImage(f.song, hashes[1], 0), nullptr);
    for (int i = 2; i < 12; ++i) EXPECT_NE(answerImage(f.song, hashes[u32(i)], 0), nullptr) << i;
}

// A state of the live song is kept as its place in the undo history; asked
// for later, it comes back as exactly the song it was, however many steps
// came after. A place the history no longer holds, or one rewinding does not
// give back (the song changed outside its history), gives nothing rather than
// another state.
TEST(Ledger, KeptStatesComeBackFromTheHistoryExactly) {
    LedgerFixture f(false);
    std::vector<u64> hashes;
    std::vector<Copy*> copies;
    const char* edits[] = {
        R"([{"op":"set","notes":["#1"],"velocity":20}])",
        R"([{"op":"write","track":"t1","bars":"2","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}])",
        R"([{"op":"delete","notes":["#2"]}])",
        R"([{"op":"write","track":"t1","bars":"2","text":"q 3.1 5.1 h 7.2 |"}])",
        R"([{"op":"tempo","bar":1,"bpm":97}])",
    };
    hashes.push_back(answerKeepNow(f.song));
    copies.push_back(new Copy(f.doc));
    for (const char* edit : edits) {
        f.run(edit);
        hashes.push_back(answerKeepNow(f.song));
        copies.push_back(new Copy(f.doc));
    }
    for (u32 i = copies.size(); i-- > 0;) {
        const Document* image = answerImage(f.song, hashes[i], 0);
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(agentSongHash(*image), hashes[i]) << i;
        EXPECT_EQ(differences(copies[i]->doc, *image), 0u) << i;
    }
    for (Copy* c : copies) delete c;

    struct Case {
        const char* name;
        bool undoPast;    // undo past the kept state, then a step of as many changes
        bool outside;     // the song changed outside its history after keeping
    } cases[] = {
        {"undone and replaced by another step", true, false},
        {"changed outside the history", false, true},
    };
    for (const Case& c : cases) {
        LedgerFixture g(false);
        g.run(R"([{"op":"set","notes":["#1"],"velocity":20}])");
        g.run(R"([{"op":"set","notes":["#2"],"velocity":21}])");
        u64 kept = answerKeepNow(g.song);
        if (c.undoPast) {
            ASSERT_TRUE(g.editor.undo());
            ASSERT_TRUE(g.editor.undo());
            g.run(R"([{"op":"set","notes":["#1","#2"],"velocity":50}])");
        }
        if (c.outside) { ASSERT_TRUE(g.doc.setLoop(0, kBarTicks, true)); }
        EXPECT_NE(agentSongHash(g.doc), kept) << c.name;
        EXPECT_EQ(answerImage(g.song, kept, 0), nullptr) << c.name;
    }
}

// The song image of `doc`, whole.
std::vector<u8> songImageBytes(const Document& doc) {
    ByteWriter w;
    w.init(nullptr);
    writeSongImage(doc, &w, kSongImageNoLimit);
    std::vector<u8> bytes(w.bytes.items, w.bytes.items + w.bytes.count);
    w.destroy();
    return bytes;
}

// Two proposals of the same ops, one filled from a kept copy and one from a
// fresh copy, say the same and hold the same copy, down to which slots it
// hands out next.
void expectSameCopies(const Proposal& a, const Proposal& b) {
    EXPECT_EQ(std::string(a.reportText.items, a.reportText.count), std::string(b.reportText.items, b.reportText.count));
    EXPECT_EQ(a.noteChanges, b.noteChanges);
    EXPECT_EQ(songImageBytes(a.clone), songImageBytes(b.clone));
    const HandlePool& x = a.clone.entities.pool;
    const HandlePool& y = b.clone.entities.pool;
    ASSERT_EQ(x.slotCount(), y.slotCount());
    EXPECT_EQ(std::memcmp(x.held.items, y.held.items, x.slotCount()), 0);
    EXPECT_EQ(std::memcmp(x.alive.items, y.alive.items, x.slotCount()), 0);
    EXPECT_EQ(std::memcmp(x.highestGen.items, y.highestGen.items, x.slotCount() * sizeof(u32)), 0);
    EXPECT_EQ(std::vector<u32>(x.freeList.items, x.freeList.items + x.freeList.count),
              std::vector<u32>(y.freeList.items, y.freeList.items + y.freeList.count));
}

// Each call after the first starts its proposal from the clone the last one
// left (the song exactly), not from a new copy: filling from it makes the same
// copy a fresh fill makes, down to which slots are handed out next; a song
// changed in between (an edit, or an id handed out, which moves no revision)
// is copied afresh.
TEST(Ledger, ProposalsStartFromTheCloneTheLastOneLeft) {
    LedgerFixture f(false);
    struct Round {
        const char* ops;
        bool personFirst;  // the person edits before the call
        bool idFirst;      // an id is handed out before the call
    } rounds[] = {
        {R"([{"op":"write","track":"t1","bars":"2","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}])", false, false},
        {R"([{"op":"write","track":"t1","bars":"2","text":"q 3.1 5.1 h 7.2 |"}])", false, false},
        {R"([{"op":"delete","notes":["#1","#2"]}])", false, false},
        {R"([{"op":"write","track":"t1","bars":"3","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}])", false, false},
        {R"([{"op":"write","track":"t1","bars":"2-3","text":"h 5.2 5.3 | w 7.2 |"}])", true, false},
        {R"([{"op":"tempo","bar":1,"bpm":97}])", false, false},
        {R"([{"op":"write","track":"t1","bars":"3","text":"w r |"}])", false, true},
        {R"([{"op":"write","track":"t1","bars":"4","text":"q 3.1 5.1 h 7.2 |"}])", false, false},
        {R"([{"op":"marker","bar":2,"name":"Verse"}])", false, false},
        {R"([{"op":"write","track":"t2","bars":"7","text":"q C4 E4 h G4 |"}])", false, false},
        {R"([{"op":"set_track","track":"t1","volume":70},{"op":"tempo","bar":2,"bpm":110}])", false, false},
        {R"([{"op":"add_track","name":"Lead","instrument":"guitar"}])", false, false},
        {R"([{"op":"write","track":"t4","bars":"1","text":"q 3.1 5.1 h 7.2 |"}])", false, false},
        {R"([{"op":"write","track":"t1","bars":"2","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}])", true, false},
    };
    // What each change of a diff says, in order.
    auto changesOf = [](const SongDiff& d) {
        std::vector<std::string> out;
        for (const DiffChange& c : d.changes)
            out.push_back(std::to_string(c.what) + " " + std::to_string(c.subject) + " " + std::to_string(c.table) +
                          " " + std::to_string(c.key) + " " + std::to_string(c.track) + " " + std::to_string(c.bar) +
                          " " + std::to_string(c.restored));
        return out;
    };
    u32 index = 0, spared = 0, printed = 0;
    bool kept = false;
    for (const Round& r : rounds) {
        SCOPED_TRACE(index++);
        if (r.personFirst) f.run(R"([{"op":"set","notes":["#3"],"velocity":44}])");
        u32 revision = f.doc.revision;
        if (r.idFirst) f.doc.newId();
        EXPECT_EQ(f.doc.revision, revision);
        SpareClone* spare = answerSpare(f.song);
        bool fromSpare = spare->song == &f.doc && spare->revision == f.doc.revision && !r.idFirst;
        EXPECT_EQ(fromSpare, kept && !r.personFirst && !r.idFirst);
        spared += fromSpare ? 1 : 0;
        Proposal* a = agentNewProposal(f.song);
        ASSERT_TRUE(buildProposal(a, f.song.nextProposal++, "A", f.doc, f.song.aliases, r.ops, spare));
        EXPECT_EQ(spare->song, nullptr) << "the spare is used or freed";
        Proposal* b = agentNewProposal(f.song);
        ASSERT_TRUE(buildProposal(b, 900, "B", f.doc, f.song.aliases, r.ops, nullptr));
        EXPECT_EQ(changesOf(a->diff), changesOf(b->diff));
        expectSameCopies(*a, *b);
        destroyProposal(b);
        agentFreeProposal(f.song, b);
        agentAddProposal(f.song, a);
        ASSERT_TRUE(agentAcceptAs(f.song, a->id, -1, -1, kAcceptApplied));
        // Kept when the replay left the song exactly the clone.
        kept = spare->song == &f.doc;
        if (kept) { EXPECT_EQ(agentSongHash(f.doc), agentSongHash(spare->doc)); }
        // A kept spare keeps its prints as the song does, and they agree.
        if (kept && f.doc.entities.printing) {
            ++printed;
            EXPECT_TRUE(spare->doc.entities.printing);
            EXPECT_EQ(spare->doc.fingerprint(), f.doc.fingerprint());
            EXPECT_EQ(spare->doc.fingerprint(), spare->doc.fingerprintAfresh());
        }
    }
    EXPECT_GE(spared, 8u);
    EXPECT_GE(printed, 8u);
}

// An edit that changes nothing but writes again what was there (a bar
// written as it stands) leaves a clone holding the same notes under other
// handles: its steps taken back, the clone stands for the song as the next
// proposal's start, exactly as a fresh copy would, and every later proposal
// says and holds what one from a fresh copy does.
TEST(Ledger, ANoOpEditsCloneIsKeptAsTheSpare) {
    LedgerFixture f(false);
    const char* barA = R"([{"op":"write","track":"t1","bars":"2","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}])";
    const char* barB = R"([{"op":"write","track":"t1","bars":"2","text":"q 3.1 5.1 h 7.2 |"}])";
    struct Round {
        const char* ops;
        bool changes;  // the round changes the song
    } rounds[] = {
        {barA, true},
        {barA, false},
        {barA, false},
        {R"([{"op":"set","notes":["#3"],"velocity":44}])", true},
        {R"([{"op":"set","notes":["#3"],"velocity":44}])", false},
        {barB, true},
        {barB, false},
        {R"([{"op":"write","track":"t1","bars":"2-3","text":"q 3.1 5.1 h 7.2 | w 7.2 |"}])", true},
        {R"([{"op":"write","track":"t1","bars":"2-3","text":"q 3.1 5.1 h 7.2 | w 7.2 |"}])", false},
        {R"([{"op":"delete","notes":["#1"]}])", true},
        {barA, true},
    };
    u32 index = 0, keptAfterNoOp = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(index++);
        SpareClone* spare = answerSpare(f.song);
        u64 before = agentSongHash(f.doc);
        Proposal* a = agentNewProposal(f.song);
        ASSERT_TRUE(buildProposal(a, f.song.nextProposal++, "A", f.doc, f.song.aliases, r.ops, spare));
        Proposal* b = agentNewProposal(f.song);
        ASSERT_TRUE(buildProposal(b, 900, "B", f.doc, f.song.aliases, r.ops, nullptr));
        EXPECT_EQ(a->diff.changes.count, b->diff.changes.count);
        expectSameCopies(*a, *b);
        const HandlePool& x = a->clone.entities.pool;
        const HandlePool& y = b->clone.entities.pool;
        ASSERT_EQ(x.slotCount(), y.slotCount());
        EXPECT_EQ(std::memcmp(x.gen.items, y.gen.items, x.slotCount() * sizeof(u32)), 0);
        destroyProposal(b);
        agentFreeProposal(f.song, b);
        agentAddProposal(f.song, a);
        ASSERT_TRUE(agentAcceptAs(f.song, a->id, -1, -1, kAcceptApplied));
        EXPECT_EQ(agentSongHash(f.doc) != before, r.changes);
        if (r.changes) continue;
        // Nothing changed: the clone, taken back to the song, is the spare.
        ASSERT_EQ(spare->song, &f.doc);
        ++keptAfterNoOp;
        EXPECT_EQ(agentSongHash(spare->doc), agentSongHash(f.doc));
        EXPECT_EQ(songImageBytes(spare->doc), songImageBytes(f.doc));
        if (f.doc.entities.printing) { EXPECT_EQ(spare->doc.fingerprint(), f.doc.fingerprint()); }
    }
    EXPECT_EQ(keptAfterNoOp, 5u);
}

// Calls that change nothing, among ones that do, through the edit tool and
// the ledger: the answers, the ledger's entries and the song are those of a
// session that copies the song afresh for every proposal.
TEST(Ledger, NoOpCallsAnswerAsWithAFreshCopyEachTime) {
    const char* calls[] = {
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"2","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"2","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"set","notes":["#3"],"velocity":70}]})",
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"2","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"3","text":"q 3.1 5.1 h 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"3","text":"q 3.1 5.1 h 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"set","notes":["#3"],"velocity":70}]})",
        R"({"mode":"apply","ops":[{"op":"delete","notes":["#2"]}]})",
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"2-3","text":"h 5.2 5.3 | w 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"2-3","text":"h 5.2 5.3 | w 7.2 |"}]})",
        R"({"mode":"apply","ops":[{"op":"set","notes":["#3"],"velocity":71}]})",
    };
    LedgerFixture kept(false), fresh(false);
    u32 index = 0;
    for (const char* call : calls) {
        SCOPED_TRACE(index++);
        u32 a = kept.tool(call);
        dropSpareClone(answerSpare(fresh.song));
        u32 b = fresh.tool(call);
        EXPECT_EQ(a, b);
        EXPECT_EQ(std::string(kept.song.answer.items, kept.song.answer.count),
                  std::string(fresh.song.answer.items, fresh.song.answer.count));
        EXPECT_EQ(agentSongHash(kept.doc), agentSongHash(fresh.doc));
        EXPECT_EQ(kept.doc.hash(), fresh.doc.hash());
        const HandlePool& x = kept.doc.entities.pool;
        const HandlePool& y = fresh.doc.entities.pool;
        ASSERT_EQ(x.slotCount(), y.slotCount());
        EXPECT_EQ(std::memcmp(x.gen.items, y.gen.items, x.slotCount() * sizeof(u32)), 0);
        EXPECT_EQ(std::memcmp(x.highestGen.items, y.highestGen.items, x.slotCount() * sizeof(u32)), 0);
        EXPECT_EQ(kept.song.ledger.count, fresh.song.ledger.count);
    }
    // The no-op calls left their clones as the spare.
    EXPECT_EQ(answerSpare(kept.song)->song, &kept.doc);
    // The notes read back under the same ids.
    const char* read = R"({"bars":"1-4","tracks":["t1"],"ids":true})";
    runAgentTool(kept.song, "read_bars", read);
    runAgentTool(fresh.song, "read_bars", read);
    EXPECT_EQ(std::string(kept.song.answer.items, kept.song.answer.count),
              std::string(fresh.song.answer.items, fresh.song.answer.count));
    EXPECT_GT(kept.song.answer.count, 0u);
}

TEST(Ledger, TurnTitleJoinsParts) {
    LedgerFixture f;
    struct Case {
        const char* start;
        const char* part;
        const char* result;
    } cases[] = {
        {"", "Softer", "Softer"},
        {"Softer", "Softer", "Softer"},
        {"Softer and slower", "slower", "Softer and slower"},
        {"Softer", "Faster", "Softer; Faster"},
        {"Softer", "", "Softer"},
    };
    for (const Case& c : cases) {
        answerTurnBegan(f.song);
        std::strcpy(f.song.turnTitle, c.start);
        answerNoteTitle(f.song, c.part);
        EXPECT_STREQ(f.song.turnTitle, c.result) << c.start << " + " << c.part;
    }
    std::string long93(93, 'x');
    std::strcpy(f.song.turnTitle, long93.c_str());
    answerNoteTitle(f.song, "y");
    EXPECT_EQ(std::string(f.song.turnTitle), long93);
}

TEST(Ledger, RevertWholeWhileTheSongIsStillTheAfterState) {
    LedgerFixture f;
    Copy start(f.doc);
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    EXPECT_TRUE(answerRevertible(f.song, 1));
    u32 id = answerRevert(f.song, 1, false, kThread);
    ASSERT_EQ(id, 2u);
    EXPECT_EQ(differences(start.doc, f.doc), 0u);
    EXPECT_EQ(f.song.ledger[0].reverted, 1);
    EXPECT_EQ(f.song.ledger[0].revertedBy, 2u);
    EXPECT_EQ(f.song.ledger[1].kind, kAnswerRevert);
    EXPECT_EQ(f.song.ledger[1].of, 1u);
    EXPECT_EQ(f.song.ledger[1].asked, 0);
    EXPECT_FALSE(answerRevertible(f.song, 1));
}

TEST(Ledger, RevertOwnChangesKeepsALaterEditInTheSameBars) {
    LedgerFixture f;
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    f.run(R"([{"op":"set","notes":["#2"],"velocity":33}])");  // the person, same bar
    Copy expected(f.doc);
    ASSERT_EQ(expected.doc.hash(), f.doc.hash());
    EXPECT_TRUE(answerRevertible(f.song, 1));
    ASSERT_NE(answerRevert(f.song, 1, false, kThread), 0u);
    // Only #1 went back: the song differs from the one with both edits by that
    // one note, and from the starting song by the person's edit.
    EXPECT_EQ(differences(expected.doc, f.doc), 1u);
    LedgerFixture fresh(false);
    fresh.run(R"([{"op":"set","notes":["#2"],"velocity":33}])");
    EXPECT_EQ(differences(fresh.doc, f.doc), 0u);
}

TEST(Ledger, RevertOwnChangesFailsAfterTheSameNoteChangedAgain) {
    LedgerFixture f;
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    f.run(R"([{"op":"set","notes":["#1"],"velocity":33}])");
    u64 hash = f.doc.hash();
    EXPECT_FALSE(answerRevertible(f.song, 1));
    EXPECT_EQ(answerRevert(f.song, 1, false, kThread), 0u);
    EXPECT_EQ(f.doc.hash(), hash);
    EXPECT_EQ(f.song.ledger.count, 1u);
    EXPECT_EQ(f.song.ledger[0].reverted, 0);
}

TEST(Ledger, OneProposalOfAChangeIsTakenBackAlone) {
    // Three calls of one turn make one change of three proposals; each is
    // taken back on its own: the first and the middle by their own
    // differences, the last while the song is still exactly its after state.
    const char* const notes[] = {"#1", "#2", "#3"};
    for (u32 taken = 0; taken < 3; ++taken) {
        LedgerFixture f;
        for (u32 i = 0; i < 3; ++i) ASSERT_EQ(f.velocity(notes[i], 20 + int(i)), 1u) << i;
        ASSERT_EQ(f.song.ledger.count, 1u);
        ASSERT_EQ(f.song.proposals.count, 3u);
        AnswerEntry change = f.song.ledger[0];
        // The parts chain the change's before state to its after state.
        EXPECT_EQ(f.song.proposals[0]->takenBefore, change.before);
        for (u32 i = 0; i < 3; ++i) EXPECT_EQ(f.song.proposals[i]->change, 1u) << i;
        for (u32 i = 1; i < 3; ++i) EXPECT_EQ(f.song.proposals[i]->takenBefore, f.song.proposals[i - 1]->takenAfter);
        EXPECT_EQ(f.song.proposals[2]->takenAfter, change.after);

        LedgerFixture without;
        for (u32 i = 0; i < 3; ++i)
            if (i != taken) without.velocity(notes[i], 20 + int(i));

        u32 made = answerRevertPart(f.song, *f.song.proposals[taken], kThread);
        ASSERT_EQ(made, 2u) << taken;
        EXPECT_EQ(differences(f.doc, without.doc), 0u) << taken;
        const AnswerEntry& revert = f.song.ledger[1];
        EXPECT_EQ(revert.kind, kAnswerRevert);
        EXPECT_EQ(revert.of, 1u);
        EXPECT_EQ(revert.notesChanged, 1u) << taken;
        EXPECT_EQ(f.song.ledger[0].reverted, 0) << "the change's other parts stay";
    }
}

TEST(Ledger, APartNotKnownIsNotTakenBack) {
    LedgerFixture f;
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    Proposal& p = *f.song.proposals[0];
    u64 hash = f.doc.hash();
    struct Case {
        const char* what;
        u32 change;
        u64 before, after;
    };
    const Case kCases[] = {
        {"no change", 0, p.takenBefore, p.takenAfter},
        {"no such change", 7, p.takenBefore, p.takenAfter},
        {"no before state", 1, 0, p.takenAfter},
        {"no after state", 1, p.takenBefore, 0},
    };
    const u32 keptChange = p.change;
    const u64 keptBefore = p.takenBefore, keptAfter = p.takenAfter;
    for (const Case& c : kCases) {
        p.change = c.change;
        p.takenBefore = c.before;
        p.takenAfter = c.after;
        EXPECT_EQ(answerRevertPart(f.song, p, kThread), 0u) << c.what;
        EXPECT_EQ(f.doc.hash(), hash) << c.what;
        EXPECT_EQ(f.song.ledger.count, 1u) << c.what;
    }
    p.change = keptChange;
    p.takenBefore = keptBefore;
    p.takenAfter = keptAfter;
    EXPECT_EQ(answerRevertPart(f.song, p, kThread), 2u) << "known again, it goes";
}

TEST(Ledger, RevertBeforeMarksLaterChangesReverted) {
    LedgerFixture f;
    ASSERT_EQ(f.velocity("#1", 20, 1), 1u);
    Copy afterFirst(f.doc);
    ASSERT_EQ(f.velocity("#2", 21, 2), 2u);
    ASSERT_EQ(f.velocity("#3", 22, 3), 3u);
    u32 id = answerRevert(f.song, 2, true, kThread);
    ASSERT_EQ(id, 4u);
    EXPECT_EQ(f.song.ledger[0].reverted, 0);
    for (u32 i = 1; i < 3; ++i) {
        EXPECT_EQ(f.song.ledger[i].reverted, 1) << i;
        EXPECT_EQ(f.song.ledger[i].revertedBy, 4u) << i;
    }
    EXPECT_EQ(differences(afterFirst.doc, f.doc), 0u);
}

TEST(Ledger, LiveProposalsAndLedgerComeBackWithTheSongFile) {
    LedgerFixture f;
    Copy start(f.doc);
    ASSERT_EQ(f.velocity("#1", 20), 1u);
    Copy afterFirst(f.doc);
    ASSERT_EQ(f.velocity("#3", 22, 2), 2u);

    // Two versions of one choice, left waiting; their records in the thread
    // name stored ids and set 7.
    AgentThread t;
    t.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(loadThread(&f.extras, kThread, &t));
    const char* titles[2] = {"Quiet A", "Quiet B"};
    for (u32 i = 0; i < 2; ++i) {
        ThreadProposal* r = t.proposals.pushZeroed(1);
        r->ops.init(nullptr);
        r->id = 40 + i;
        r->turn = 3;
        r->set = 7;
        r->alternative = u8(i);
        std::strcpy(r->title, titles[i]);
        std::strcpy(r->label, titles[i]);
        textAdd(r->ops, i ? R"([{"op":"set","notes":["#2"],"velocity":5}])" : R"([{"op":"set","notes":["#2"],"velocity":6}])");
        textCStr(r->ops);
    }
    ASSERT_TRUE(storeThread(&f.extras, t, true));
    t.destroy();
    EXPECT_TRUE(storedLiveProposals(&f.extras));

    void* bytes = nullptr;
    u64 size = 0;
    ASSERT_TRUE(saveProject(f.doc, nullptr, &f.extras, nullptr, 0, nullptr, &bytes, &size));
    Document doc2{};
    doc2.init(nullptr);
    ProjectExtras extras2{};
    extras2.init(nullptr);
    ASSERT_EQ(openProject(bytes, size, &doc2, &extras2), kOpenLoaded);
    archiveFree(nullptr, bytes);
    Editor editor2{};
    editor2.init(&doc2);
    AgentSong song2{};
    song2.init(&doc2, &editor2, nullptr, &extras2);
    song2.save = memorySave;
    song2.read = memoryRead;
    song2.context = &f.versions;

    EXPECT_EQ(restoreProposals(song2), 2u);
    ASSERT_EQ(song2.proposals.count, 2u);
    EXPECT_EQ(song2.proposals[0]->id, 1u);
    EXPECT_EQ(song2.proposals[0]->set, 1u);
    EXPECT_EQ(song2.proposals[1]->set, 1u);
    EXPECT_EQ(song2.proposals[1]->versionIndex, 1);
    EXPECT_EQ(restoreAnswers(song2), 2u);
    ASSERT_EQ(song2.ledger.count, 2u);
    EXPECT_EQ(song2.ledger[0].id, 1u);
    EXPECT_EQ(song2.ledger[1].id, 2u);
    EXPECT_EQ(song2.nextEntry, 3u);
    EXPECT_EQ(song2.ledger[1].undoStep, 0u);

    // The records took the new ids and set.
    AgentThread back;
    back.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(loadThread(&extras2, kThread, &back));
    ASSERT_EQ(back.proposals.count, 2u);
    EXPECT_EQ(back.proposals[0].id, 1u);
    EXPECT_EQ(back.proposals[1].id, 2u);
    EXPECT_EQ(back.proposals[1].set, 1u);
    back.destroy();

    // No image is kept after the reopen: the revert reads the stored version.
    EXPECT_EQ(doc2.hash(), song2.ledger[1].after);
    ASSERT_EQ(answerRevert(song2, 2, false, ""), 3u);
    EXPECT_EQ(differences(afterFirst.doc, doc2), 0u);
    ASSERT_EQ(answerRevert(song2, 1, false, ""), 4u);
    EXPECT_EQ(differences(start.doc, doc2), 0u);

    song2.destroy();
    editor2.destroy();
    extras2.destroy();
    doc2.destroy();
}

TEST(Ledger, RestoredLedgerFromTwoThreadsIsInIdOrder) {
    LedgerFixture f(false);
    const char* ids[2] = {"A-1", "B-2"};
    u32 entryIds[2][2] = {{1, 4}, {2, 3}};
    for (u32 k = 0; k < 2; ++k) {
        AgentThread t;
        t.init(nullptr, ids[k], "", 0);
        for (u32 id : entryIds[k]) {
            AnswerEntry e{};
            e.id = id;
            e.firstBar = e.lastBar = -1;
            std::strcpy(e.thread, ids[k]);
            t.entries.push(e);
        }
        ASSERT_TRUE(storeThread(&f.extras, t, false));
        t.destroy();
    }
    EXPECT_EQ(restoreAnswers(f.song), 4u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(f.song.ledger[i].id, i + 1);
    EXPECT_EQ(f.song.nextEntry, 5u);
}

TEST(Ledger, PersonsAcceptIsRecordedWithItsThreadAndTurn) {
    LedgerFixture f;
    f.song.turn = agentNewTurn(f.song);
    AgentToolOutcome out = runAgentTool(f.song, "edit", R"({"title":"Slower","ops":[{"op":"tempo","bar":1,"bpm":80}]})");
    ASSERT_NE(out.proposal, 0u);
    AgentThread t;
    t.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(loadThread(&f.extras, kThread, &t));
    ThreadProposal* r = t.proposals.pushZeroed(1);
    r->ops.init(nullptr);
    r->id = out.proposal;
    r->turn = 1;
    std::strcpy(r->title, "Slower");
    ASSERT_TRUE(storeThread(&f.extras, t, true));
    t.destroy();

    ASSERT_TRUE(agentAccept(f.song, out.proposal, -1, -1));
    ASSERT_EQ(f.song.ledger.count, 1u);
    EXPECT_EQ(f.song.ledger[0].kind, kAnswerAccept);
    EXPECT_STREQ(f.song.ledger[0].thread, kThread);
    EXPECT_EQ(f.song.ledger[0].turn, 1u);
    EXPECT_EQ(f.song.ledger[0].tempoChanges, 1u);
    // The stored record follows the proposal's state, and carries the entry.
    AgentThread back;
    back.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(loadThread(&f.extras, kThread, &back));
    EXPECT_EQ(back.proposals[0].state, kProposalAccepted);
    EXPECT_EQ(back.entries.count, 1u);
    back.destroy();
}

TEST(Ledger, LoopTurnEndAcceptsTheTurnsProposal) {
    LedgerFixture f;
    f.song.turn = agentNewTurn(f.song);
    answerTurnBegan(f.song);
    AgentToolOutcome out = runAgentTool(f.song, "edit", R"({"title":"Slower","ops":[{"op":"tempo","bar":1,"bpm":80}]})");
    ASSERT_NE(out.proposal, 0u);
    EXPECT_EQ(answerTurnEnded(f.song, kThread, 1, true), 1u);
    EXPECT_EQ(f.song.proposal(out.proposal)->state, kProposalAccepted);
    ASSERT_EQ(f.song.ledger.count, 1u);
    EXPECT_EQ(f.song.ledger[0].soFar, 1);
    EXPECT_STREQ(f.song.ledger[0].title, "Slower");
    EXPECT_EQ(f.song.inTurn, 0);
    EXPECT_EQ(answerTurnEnded(f.song, kThread, 1, false), 0u);
}

// --- Threads ------------------------------------------------------------------------------------

TEST(Thread, OnlySafeIdsAreStoredAndLoaded) {
    struct Case {
        std::string id;
        bool safe;
    } cases[] = {
        {kThread, true},
        {"a-Z-9", true},
        {std::string(36, 'a'), true},
        {std::string(37, 'a'), false},
        {"", false},
        {"a_b", false},
        {"a/b", false},
        {"..", false},
        {"a\nb", false},
        {"a\x01", false},
        {"a.json", false},
    };
    for (const Case& c : cases) {
        ProjectExtras extras{};
        extras.init(nullptr);
        AgentThread t;
        t.init(nullptr, nullptr, "n", 1);
        std::memcpy(t.id, c.id.c_str(), c.id.size() < 39 ? c.id.size() + 1 : 39);
        EXPECT_EQ(storeThread(&extras, t, true), c.safe) << c.id;
        // A refused id never becomes an entry, even one put there by hand.
        std::string name = "assistant/" + c.id + ".json";
        std::string doc = R"({"format":"kivo-thread/1","id":"x"})";
        extras.setEntry(name.c_str(), doc.data(), doc.size());
        AgentThread back;
        back.init(nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(loadThread(&extras, c.id.c_str(), &back), c.safe) << c.id;
        back.destroy();
        t.destroy();
        extras.destroy();
    }
}

TEST(Thread, StoringTwiceKeepsOneRowWithTheNewNameAndFirstTime) {
    ProjectExtras extras{};
    extras.init(nullptr);
    AgentThread t;
    t.init(nullptr, "T-1", "first", 100);
    ASSERT_TRUE(storeThread(&extras, t, true));
    std::strcpy(t.name, "second");
    t.created = 200;
    AgentThread other;
    other.init(nullptr, "T-2", "other", 300);
    ASSERT_TRUE(storeThread(&extras, other, false));
    ASSERT_TRUE(storeThread(&extras, t, false));
    const StashedEntry* index = extras.entry("assistant/threads.json");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(index->bytes), index->size),
              R"({"format":"kivo-threads/1","current":"T-1","threads":[{"id":"T-1","name":"second","created":100},)"
              R"({"id":"T-2","name":"other","created":300}]})");
    Array<char> ids;
    ids.init(nullptr);
    char current[8];
    EXPECT_EQ(threadIds(&extras, ids, current, sizeof current), 2u);
    EXPECT_STREQ(current, "T-1");
    EXPECT_EQ(std::string(ids.items, ids.count), std::string("T-1\0T-2\0", 8));
    ids.release();
    other.destroy();
    t.destroy();
    extras.destroy();
}

TEST(Thread, EncodeDecodeKeepsEverything) {
    AgentThread t;
    t.init(nullptr, "T-1", "app", 5);
    ThreadTurn* turn = t.addTurn("hi \"there\"", 2, 7);
    std::strcpy(turn->outcome, "proposed");
    std::strcpy(turn->service, "svc");
    turn->automatic = 1;
    ThreadStep step{};
    std::strcpy(step.tool, "edit");
    std::strcpy(step.said, "{}");
    step.proposal = 3;
    step.error = 1;
    turn->steps.push(step);
    EXPECT_EQ(t.addTurn(nullptr, 0, 8)->id, 2u);
    ThreadProposal* p = t.proposals.pushZeroed(1);
    p->ops.init(nullptr);
    p->id = 3;
    p->origin = 1;
    p->set = 9;
    p->alternative = 1;
    p->base = 0xABCDEF;
    std::strcpy(p->title, "T");
    textAdd(p->ops, "[1]");
    textCStr(p->ops);
    AnswerEntry e{};
    e.id = 1;
    e.kind = kAnswerRevert;
    e.reason = 2;
    e.reverted = 1;
    e.revertedBy = 2;
    e.versionCount = 2;
    std::strcpy(e.versions[0], "a");
    std::strcpy(e.versions[1], "b");
    e.shown = 1;
    e.firstBar = 3;
    e.lastBar = 4;
    e.notesAdded = 5;
    e.before = 0x1234;
    e.after = ~u64(0);
    std::strcpy(e.thread, "T-1");
    t.entries.push(e);
    textAdd(t.summary, "sum");
    t.context = 11;
    t.thinkSeg = 12;
    Array<char> out;
    out.init(nullptr);
    std::string first = t.encode(out);
    AgentThread back;
    back.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(back.decode(first.data(), first.size()));
    Array<char> again;
    again.init(nullptr);
    EXPECT_EQ(std::string(back.encode(again)), first);
    EXPECT_EQ(back.entries[0].after, ~u64(0));
    EXPECT_EQ(back.entries[0].reason, 2);
    again.release();
    out.release();
    back.destroy();
    t.destroy();
}

TEST(Thread, DecodeReadsDefaultsAndRefusesOtherFormats) {
    struct Case {
        const char* json;
        bool ok;
    } formats[] = {
        {R"({"format":"kivo-thread/1"})", true},
        {R"({"id":"x"})", false},
        {R"({"format":"kivo-threads/1"})", false},
        {R"([1])", false},
        {R"({"format":"kivo-thread/1")", false},
    };
    for (const Case& c : formats) {
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(t.decode(c.json, std::strlen(c.json)), c.ok) << c.json;
        t.destroy();
    }
    const char* json =
        R"({"format":"kivo-thread/1","turns":[{"id":4},{"service":""}],)"
        R"("proposals":[{"id":1,"set":2,"alternative":"D","label":"L"},{"id":2,"alternative":"B","label":"L"}],)"
        R"("entries":[{"id":1,"versions":["x"],"diff":[1,2,3]},{"turn":3}]})";
    AgentThread t;
    t.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(t.decode(json, std::strlen(json)));
    ASSERT_EQ(t.turns.count, 2u);
    EXPECT_EQ(t.turns[1].id, 5u);
    ASSERT_EQ(t.proposals.count, 2u);
    EXPECT_EQ(t.proposals[0].alternative, 0);
    EXPECT_STREQ(t.proposals[0].label, "L");
    EXPECT_EQ(t.proposals[1].alternative, 0);
    EXPECT_STREQ(t.proposals[1].label, "");
    EXPECT_STREQ(t.proposals[1].ops.items, "null");
    ASSERT_EQ(t.entries.count, 1u);
    const AnswerEntry& e = t.entries[0];
    EXPECT_EQ(e.versionCount, 0);
    EXPECT_EQ(e.tracksAdded, 1u);
    EXPECT_EQ(e.tracksRemoved, 2u);
    EXPECT_EQ(e.notesAdded, 3u);
    EXPECT_EQ(e.notesChanged + e.notesRemoved + e.otherChanges + e.tempoChanges, 0u);
    EXPECT_EQ(e.firstBar, -1);
    EXPECT_EQ(e.lastBar, -1);
    EXPECT_EQ(e.asked, 1);
    Array<char> out;
    out.init(nullptr);
    std::string text = t.encode(out);
    EXPECT_NE(text.find(R"("ops":null)"), std::string::npos) << text;
    EXPECT_EQ(text.find(R"("service")"), std::string::npos) << text;
    out.release();
    t.destroy();
}

// The states a reopened thread's live records should take: the first change
// or accept entry of the record's turn, in thread order, whose title holds the
// record's title or that of another record of its set and turn. Written as a
// plain walk over every pair, to check the indexed matching against.
std::vector<u8> expectedStates(const AgentThread& t) {
    std::vector<u8> states;
    for (const ThreadProposal& p : t.proposals) {
        u8 state = p.state;
        for (const AnswerEntry& e : t.entries) {
            if (p.state != kProposalLive) break;
            if ((e.kind != kAnswerChange && e.kind != kAnswerAccept) || !e.turn || e.turn != p.turn) continue;
            bool hit = std::strstr(e.title, p.title) != nullptr;
            for (const ThreadProposal& q : t.proposals)
                hit = hit || (p.set && q.set == p.set && q.turn == p.turn && q.title[0] && std::strstr(e.title, q.title));
            if (!hit) continue;
            state = p.set && p.alternative != e.shown ? kProposalNotTaken : kProposalAccepted;
            break;
        }
        states.push_back(state);
    }
    return states;
}

TEST(Thread, ManyRecordsAndThreadsRestoreAsOneByOne) {
    LedgerFixture f(false);
    constexpr u32 kThreads = 12, kRecords = 96;
    const u8 kinds[4] = {kAnswerChange, kAnswerAccept, kAnswerRevert, kAnswerChange};
    std::vector<std::vector<u8>> expected;
    std::vector<std::string> ids;
    for (u32 n = 0; n < kThreads; ++n) {
        ids.push_back("T-" + std::to_string(n));
        AgentThread t;
        t.init(nullptr, ids.back().c_str(), ("thread " + std::to_string(n)).c_str(), 1000 + n);
        // Four records a turn, the first two alternatives of one set; three
        // entries a turn naming one record each (some of another kind, some
        // of turn 0), so records are taken directly, through their set, or
        // not at all.
        for (u32 k = 0; k < kRecords; ++k) {
            ThreadProposal* p = t.proposals.pushZeroed(1);
            p->ops.init(nullptr);
            textCStr(p->ops);
            p->id = k + 1;
            p->turn = k / 4 + 1;
            p->set = k % 4 < 2 ? (k / 4) * 10 + 7 : 0;
            p->alternative = u8(k % 2);
            p->state = k % 11 == 5 ? kProposalRejected : kProposalLive;
            std::snprintf(p->title, sizeof p->title, "Take %u.", k);
        }
        for (u32 k = 0; k < kRecords / 4 * 3; ++k) {
            AnswerEntry e{};
            e.id = n * kRecords + k + 1;
            e.turn = (k * 7 + n) % 9 == 0 ? 0 : k / 3 + 1;
            e.kind = kinds[(k + n) % 4];
            e.shown = u8((k + n) % 3);
            e.firstBar = e.lastBar = -1;
            std::snprintf(e.thread, sizeof e.thread, "%s", ids.back().c_str());
            u32 named = (k / 3) * 4 + (k * 5 + n) % 4;
            std::snprintf(e.title, sizeof e.title, "Assistant: Take %u.; more", named);
            t.entries.push(e);
        }
        ASSERT_TRUE(storeThread(&f.extras, t, n == kThreads / 2));
        t.destroy();
        // Expected from the thread as stored: the file keeps what it keeps.
        AgentThread back;
        back.init(nullptr, nullptr, nullptr, 0);
        ASSERT_TRUE(loadThread(&f.extras, ids.back().c_str(), &back));
        expected.push_back(expectedStates(back));
        back.destroy();
    }
    u32 live = 0;
    for (const std::vector<u8>& states : expected)
        for (u8 state : states) live += state == kProposalLive;
    Array<char> before;
    before.init(nullptr);
    char current[kThreadIdBytes];
    ASSERT_EQ(threadIds(&f.extras, before, current, sizeof current), kThreads);

    // Records no entry took are rebuilt as proposals (their ops are empty).
    EXPECT_EQ(restoreProposals(f.song), live);
    u32 taken = 0;
    for (u32 n = 0; n < kThreads; ++n) {
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        ASSERT_TRUE(loadThread(&f.extras, ids[n].c_str(), &t));
        ASSERT_EQ(t.proposals.count, kRecords);
        for (u32 k = 0; k < kRecords; ++k) {
            EXPECT_EQ(t.proposals[k].state, expected[n][k]) << ids[n] << " record " << k;
            taken += t.proposals[k].state == kProposalAccepted || t.proposals[k].state == kProposalNotTaken;
            live -= t.proposals[k].state == kProposalLive;
        }
        t.destroy();
    }
    EXPECT_GT(taken, kThreads * kRecords / 4);  // the song does exercise every path
    EXPECT_LT(taken, kThreads * kRecords);
    EXPECT_EQ(live, 0u);

    // The ledger written back: each thread gets its own entries in ledger
    // order, and the index keeps its rows, names and current thread.
    EXPECT_EQ(restoreAnswers(f.song), kThreads * (kRecords / 4 * 3));
    for (u32 i = 0; i < f.song.ledger.count; i += 5) {
        f.song.ledger[i].reverted = 1;
        f.song.ledger[i].revertedBy = 9000 + i;
    }
    storeAnswers(f.song);
    for (u32 n = 0; n < kThreads; ++n) {
        AgentThread t;
        t.init(nullptr, nullptr, nullptr, 0);
        ASSERT_TRUE(loadThread(&f.extras, ids[n].c_str(), &t));
        std::vector<u32> want, got;
        for (const AnswerEntry& e : f.song.ledger)
            if (ids[n] == e.thread) want.push_back(e.id * 100000 + e.revertedBy);
        for (const AnswerEntry& e : t.entries) got.push_back(e.id * 100000 + e.revertedBy);
        EXPECT_EQ(got, want) << ids[n];
        EXPECT_STREQ(t.name, ("thread " + std::to_string(n)).c_str());
        t.destroy();
    }
    Array<char> after;
    after.init(nullptr);
    char currentAfter[kThreadIdBytes];
    ASSERT_EQ(threadIds(&f.extras, after, currentAfter, sizeof currentAfter), kThreads);
    EXPECT_EQ(std::string(after.items, after.count), std::string(before.items, before.count));
    EXPECT_STREQ(currentAfter, current);
    EXPECT_STREQ(current, ids[kThreads / 2].c_str());
    before.release();
    after.release();
}

// Proposals are found by id whether they were added in rising order (the
// usual case, searched by halves) or not (an id given back and used again).
TEST(Ledger, ProposalsFoundByIdInAnyOrder) {
    const std::vector<std::vector<u32>> orders = {{1, 2, 5, 9}, {3, 1, 4}, {7}};
    for (const std::vector<u32>& ids : orders) {
        LedgerFixture f;
        for (u32 id : ids) {
            Proposal* p = agentNewProposal(f.song);
            ASSERT_TRUE(buildProposal(p, id, "P", f.doc, f.song.aliases,
                                      R"([{"op":"set","notes":["#3"],"velocity":44}])", nullptr));
            agentAddProposal(f.song, p);
        }
        for (u32 id : ids) {
            Proposal* p = f.song.proposal(id);
            ASSERT_NE(p, nullptr) << id;
            EXPECT_EQ(p->id, id);
        }
        for (u32 missing : {0u, 6u, 10u, 0xFFFFFFFFu}) EXPECT_EQ(f.song.proposal(missing), nullptr) << missing;
    }
}

// --- The joined entry's counts, kept bar by bar ---------------------------------------------

constexpr const char* kOtherThread = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";

// The small song made longer: a second guitar clip after the first, the keys
// clip placed once more (one content at two places), notes in several bars,
// chord symbols and an automation lane with a point.
struct JoinedFixture : LedgerFixture {
    u32 later = 0, laterContent = 0, keysAgain = 0, lane = 0;
    Handle spare{};  // a guitar note past its clip's end, where the later clip sounds
    u32 seed = 0x9E3779B9u;

    JoinedFixture() {
        addClip(editor, guitarVoice, 4 * kBarTicks, 4 * kBarTicks, &later);
        laterContent = doc.instance(later)->contentId;
        duplicateClip(editor, keysInst, 4 * kBarTicks, true, &keysAgain);
        for (u32 bar = 0; bar < 4; ++bar) {
            addNote(editor, guitarContent, bar * kBarTicks + 480, 480, u8(bar % 6), int(3 + bar), 80, nullptr);
            addNote(editor, laterContent, bar * kBarTicks + 960, 240, u8((bar + 2) % 6), int(5 + bar), 70, nullptr);
        }
        addKeyNote(editor, keysContent, kBarTicks + 480, 480, 64, 90, nullptr);
        addNote(editor, guitarContent, 5 * kBarTicks + 480, 480, 3, 2, 77, &spare);
        addChord(editor, guitarContent, kBarTicks, "Am", nullptr);
        addChord(editor, laterContent, 0, "G", nullptr);
        addAutomationLane(editor, guitar, kAutomationCc, 11, 0, &lane);
        addAutomationPoint(editor, lane, 0, 64, 0, 0, nullptr);
        editor.history.clear();
    }

    u32 next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    // One writing call as a tool makes it, the writes done by `edit`.
    u32 call(const std::function<void()>& edit, const char* thread = kThread) {
        song.turn = agentNewTurn(song);
        answerTurnBegan(song);
        answerBeforeChange(song);
        edit();
        u32 id = answerAppCall(song, thread, 1, 0, true);
        song.inTurn = 0;
        return id;
    }
    // Every living note (or chord symbol) of the song.
    std::vector<Handle> all(bool chords) {
        std::vector<Handle> out;
        for (const DocContent& c : doc.contents)
            for (Handle h : chords ? c.chords : c.notes) out.push_back(h);
        return out;
    }
    Handle pick(bool chords = false) {
        std::vector<Handle> list = all(chords);
        return list.empty() ? kNullHandle : list[next() % list.size()];
    }
    EntityRecord record(Handle h) {
        EntityRecord r{};
        doc.entities.read(h, &r);
        return r;
    }
    // A note of the same bytes as `h`, in a slot of its own.
    void twin(Handle h) {
        EntityRecord r = record(h);
        Handle made{};
        if (r.mask & kMaskStringFret)
            addNote(editor, r.noteClip.contentId, r.noteBase.start, r.noteBase.length, r.stringFret.string,
                    r.stringFret.fret, r.noteBase.velocity, &made);
        else
            addKeyNote(editor, r.noteClip.contentId, r.noteBase.start, r.noteBase.length, r.noteBase.pitch,
                       r.noteBase.velocity, &made);
    }
    // Stores note `h` in the other guitar clip's content where it sounds the
    // same when it can (else at the same start there).
    void swapContent(Handle h) {
        EntityRecord r = record(h);
        if (r.noteClip.contentId == guitarContent) {
            r.noteClip.contentId = laterContent;
            if (r.noteBase.start >= 4 * kBarTicks) r.noteBase.start -= 4 * kBarTicks;
        } else if (r.noteClip.contentId == laterContent) {
            r.noteClip.contentId = guitarContent;
            r.noteBase.start += 4 * kBarTicks;
        }
        commit(editor, h, r);
    }
    u32 writeBar(u32 bar, bool other) {
        // Three beats: a bar of any meter the session sets holds them.
        const char* text = other ? "e 5.1 7.1 5.1 7.1 8.2 7.2 |" : "q 3.1 5.1 3.2 |";
        return tool(std::string(R"({"title":"Bar","mode":"apply","ops":[{"op":"write","track":"t1","bars":")") +
             std::to_string(bar) + R"(","text":")" + text + R"("}]})");
    }
    // One random write of the session.
    void randomEdit() {
        Handle h = pick();
        u32 kind = next() % 40;
        if (kind < 6) {
            setVelocity(editor, h, int(1 + next() % 127));
        } else if (kind < 9) {
            setFret(editor, h, int(next() % 12));
        } else if (kind < 14) {
            u32 content = next() % 2 ? guitarContent : laterContent;
            addNote(editor, content, i64(next() % 96) * 240, 240 * i64(1 + next() % 4), u8(next() % 6),
                    int(next() % 12), u8(60 + next() % 60), nullptr);
        } else if (kind < 18) {
            if (!isNull(h)) deleteNote(editor, h);
        } else if (kind < 22) {
            moveNote(editor, h, i64(next() % 128) * 240);
        } else if (kind < 25) {
            if (!isNull(h)) swapContent(h);
        } else if (kind < 27) {
            if (!isNull(h)) twin(h);
        } else if (kind < 30) {
            Handle c = pick(true);
            u32 how = next() % 3;
            if (how == 0 || isNull(c)) {
                addChord(editor, next() % 2 ? guitarContent : laterContent, i64(next() % 16) * 960, "D7", nullptr);
            } else if (how == 1) {
                EntityRecord r = record(c);
                setChordName(r.chord, next() % 2 ? "Em" : "C");
                setChord(editor, c, r.chord);
            } else {
                deleteChord(editor, c);
            }
        } else if (kind < 32) {
            setTempo(editor, i64(next() % 8) * kBarTicks, f64(80 + next() % 60));
        } else if (kind < 34) {
            if (!isNull(h)) setLyric(editor, h, next() % 2 ? "la" : nullptr, false);
        } else if (kind == 34) {
            addAutomationPoint(editor, lane, i64(next() % kBarTicks), int(next() % 128), 0, 0, nullptr);
        } else if (kind == 35) {
            splitClip(editor, next() % 2 ? guitarInst : later, 2 * kBarTicks + (next() % 2 ? 4 * kBarTicks : 0),
                      nullptr);
        } else if (kind == 36) {
            setMeter(editor, 2 + next() % 4, 3, 4);
        } else {
            moveNote(editor, h, i64(next() % 32) * 960);
        }
    }
    // The entry's counts and bars are those of a whole comparison of its
    // before state with the song.
    void check(u32 id, const std::string& what) {
        if (!id) return;
        const AnswerEntry* found = answerEntry(song, id);
        ASSERT_NE(found, nullptr) << what;
        const AnswerEntry e = *found;
        EXPECT_EQ(e.after, doc.hash()) << what;
        const Document* before = answerImage(song, e.before, e.beforeVersion);
        ASSERT_NE(before, nullptr) << what;
        EXPECT_EQ(entryCounts(e), wholeCounts(*before, doc)) << what;
    }
};

// A seeded session of mixed writes, with undos, the person's own edits,
// calls of a second thread and reverts between the calls: after every call
// the entry it made or joined counts what a whole comparison counts, and most
// joined calls compared only the bars they wrote.
TEST(Ledger, JoinedCountsKeptByBarsEqualAWholeComparison) {
    for (u32 run = 0; run < 3; ++run) {
        JoinedFixture f;
        f.seed += run * 7919u;
        u32 calls = 0;
        for (u32 i = 0; i < 160; ++i) {
            SCOPED_TRACE("run " + std::to_string(run) + " call " + std::to_string(i));
            u32 between = f.next() % 24;
            if (between == 0) {
                f.editor.undo();
            } else if (between == 1) {
                setVelocity(f.editor, f.pick(), int(1 + f.next() % 127));
            } else if (between == 2) {
                f.check(f.call([&] { f.randomEdit(); }, kOtherThread), "second thread");
            } else if (between == 3 && f.song.ledger.count) {
                f.check(answerRevert(f.song, f.song.ledger[f.song.ledger.count - 1].id, false, kThread), "revert");
            }
            u32 id = 0;
            if (f.next() % 6 == 0) {
                id = f.writeBar(1 + f.next() % 8, f.next() % 2);
            } else {
                u32 edits = 1 + f.next() % 3;
                id = f.call([&] {
                    for (u32 k = 0; k < edits; ++k) f.randomEdit();
                });
            }
            calls += id != 0;
            f.check(id, "call");
            if (HasFatalFailure() || HasNonfatalFailure()) return;
        }
        EXPECT_GT(answerBarUpdates(f.song), calls / 5) << "run " << run;
    }
}

// Hand-picked sessions, each checked after every step as above.
TEST(Ledger, JoinedCountsKeptByBarsInChosenSessions) {
    using Step = std::function<u32(JoinedFixture&)>;
    auto velocity = [](int v) {
        return Step([v](JoinedFixture& f) { return f.call([&] { setVelocity(f.editor, f.g0, v); }); });
    };
    auto bar = [](u32 b, bool other) {
        return Step([b, other](JoinedFixture& f) { return f.writeBar(b, other); });
    };
    auto edit = [](std::function<void(JoinedFixture&)> write) {
        return Step([write](JoinedFixture& f) { return f.call([&] { write(f); }); });
    };
    auto between = [](std::function<void(JoinedFixture&)> act) {
        return Step([act](JoinedFixture& f) {
            act(f);
            return 0u;
        });
    };
    // A call that makes an entry and the first that joins it compare as a
    // whole; so does every call after one of the fallbacks.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        u32 barUpdates;
    };
    static Handle added{};
    const Case kCases[] = {
        {"one bar written again and again", {bar(2, false), bar(2, true), bar(2, false), bar(3, true), bar(2, true)}, 3},
        {"velocity and fret, then back",
         {velocity(30), edit([](JoinedFixture& f) { setFret(f.editor, f.g0, 7); }), velocity(100),
          edit([](JoinedFixture& f) { setFret(f.editor, f.g0, 5); })},
         2},
        {"notes inserted and deleted",
         {edit([](JoinedFixture& f) { addNote(f.editor, f.guitarContent, kBarTicks, 240, 2, 2, 90, &added); }),
          edit([](JoinedFixture& f) { addNote(f.editor, f.laterContent, 480, 240, 4, 1, 90, nullptr); }),
          edit([](JoinedFixture& f) { deleteNote(f.editor, added); }),
          edit([](JoinedFixture& f) { deleteNote(f.editor, f.g1); })},
         2},
        {"a note moved across bars and back",
         {velocity(30), edit([](JoinedFixture& f) { moveNote(f.editor, f.g0, 2 * kBarTicks); }),
          edit([](JoinedFixture& f) { moveNote(f.editor, f.g0, 3 * kBarTicks + 240); }),
          edit([](JoinedFixture& f) { moveNote(f.editor, f.g0, 0); })},
         2},
        {"a twin of a note, then the note deleted",
         {velocity(30), edit([](JoinedFixture& f) { f.twin(f.g1); }),
          edit([](JoinedFixture& f) { deleteNote(f.editor, f.g1); }), edit([](JoinedFixture& f) { f.twin(f.g0); })},
         2},
        {"a note stored again in the clip where it sounds, and back",
         {velocity(40), edit([](JoinedFixture& f) { f.swapContent(f.spare); }),
          edit([](JoinedFixture& f) { f.swapContent(f.spare); }), edit([](JoinedFixture& f) { f.swapContent(f.spare); })},
         2},
        {"chord symbols added, renamed and deleted",
         {velocity(30), edit([](JoinedFixture& f) { addChord(f.editor, f.laterContent, kBarTicks, "E", nullptr); }),
          edit([](JoinedFixture& f) {
              Handle c = f.all(true)[0];
              EntityRecord r = f.record(c);
              setChordName(r.chord, "F");
              setChord(f.editor, c, r.chord);
          }),
          edit([](JoinedFixture& f) { deleteChord(f.editor, f.all(true)[0]); })},
         2},
        {"a tempo between note edits",
         {velocity(30), edit([](JoinedFixture& f) { setTempo(f.editor, kBarTicks, 96); }), velocity(31),
          bar(4, false)},
         2},
        {"a clip split, then writes",
         {velocity(30), edit([](JoinedFixture& f) { splitClip(f.editor, f.guitarInst, 2 * kBarTicks, nullptr); }),
          velocity(31), bar(1, true)},
         0},
        {"the meter in a call", {velocity(30), edit([](JoinedFixture& f) { setMeter(f.editor, 2, 3, 4); }), velocity(31)}, 0},
        {"an automation point in a call, then deleted",
         {velocity(30), velocity(31),
          edit([](JoinedFixture& f) { addAutomationPoint(f.editor, f.lane, 100, 30, 0, 0, &added); }), velocity(32),
          edit([](JoinedFixture& f) { deleteAutomationPoint(f.editor, added); }), velocity(33), velocity(34)},
         2},
        {"a lyric on a note", {velocity(30), velocity(31), edit([](JoinedFixture& f) { setLyric(f.editor, f.g1, "la", false); })}, 1},
        {"an undo inside a call",
         {velocity(30), velocity(31), velocity(32), edit([](JoinedFixture& f) {
              f.editor.undo();
              setVelocity(f.editor, f.g1, 12);
          }),
          velocity(33), velocity(34)},
         3},
        {"undone between calls",
         {velocity(30), velocity(31), between([](JoinedFixture& f) {
              f.editor.undo();
              f.editor.undo();
          }),
          velocity(32), bar(2, true), velocity(33)},
         1},
        {"the person's edit between calls",
         {velocity(30), velocity(31), velocity(32), between([](JoinedFixture& f) { setVelocity(f.editor, f.g1, 12); }),
          velocity(33), velocity(34), velocity(35)},
         2},
        {"a second thread between calls",
         {velocity(30), velocity(31), velocity(32),
          Step([](JoinedFixture& f) { return f.call([&] { setVelocity(f.editor, f.g1, 12); }, kOtherThread); }),
          velocity(33), velocity(34), velocity(35)},
         2},
        // The reverted state is kept as a copy, not as a place in the history:
        // the entry after it is compared as a whole.
        {"a revert between calls",
         {velocity(30), bar(2, true), between([](JoinedFixture& f) {
              answerRevert(f.song, f.song.ledger[f.song.ledger.count - 1].id, false, kThread);
          }),
          velocity(31), bar(3, false), bar(3, true)},
         0},
        {"a proposal taken back between calls",
         {bar(2, true), bar(3, true), between([](JoinedFixture& f) {
              answerRevertPart(f.song, *f.song.proposals[f.song.proposals.count - 1], kThread);
          }),
          bar(2, false), bar(3, false), bar(4, false)},
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        JoinedFixture f;
        u32 n = 0;
        for (const Step& step : c.steps) {
            f.check(step(f), "step " + std::to_string(n));
            ++n;
        }
        EXPECT_EQ(answerBarUpdates(f.song), c.barUpdates);
    }
}


// A store after a call writes again only what the call changed; the extras
// it leaves are, call by call, those a store of every thread leaves.
TEST(Ledger, StoringAfterACallLeavesWhatStoringEveryThreadLeaves) {
    LedgerFixture fast, whole;
    const char* kLive = "LIVE-THREAD-1";
    auto stash = [](const ProjectExtras& x) {
        std::vector<std::string> out;
        for (const StashedEntry& e : x.stash)
            out.push_back(std::string(e.name) + "=" + std::string(static_cast<const char*>(e.bytes), e.size));
        return out;
    };
    // Each step on both songs; `whole` forgets what its last store left first.
    auto both = [&](const std::function<void(LedgerFixture&)>& step) {
        answersStoreAfresh(whole.song);
        step(fast);
        step(whole);
        EXPECT_EQ(stash(fast.extras), stash(whole.extras));
        ASSERT_EQ(fast.song.ledger.count, whole.song.ledger.count);
    };
    // Entries of the stored thread, then calls of a live one its caller keeps.
    for (int v = 0; v < 3; ++v) both([&](LedgerFixture& f) { f.velocity("#1", 50 + v, 1 + u32(v)); });
    for (LedgerFixture* f : {&fast, &whole}) f->song.liveThread = kLive;
    for (int v = 0; v < 4; ++v)
        both([&](LedgerFixture& f) {
            f.song.turn = agentNewTurn(f.song);
            answerTurnBegan(f.song);
            AgentToolOutcome out = runAgentTool(
                f.song, "edit",
                (R"({"title":"Louder","mode":"apply","ops":[{"op":"set","notes":["#2"],"velocity":)" +
                 std::to_string(100 + v) + "}]}")
                    .c_str());
            EXPECT_EQ(out.error, 0);
            EXPECT_NE(answerAppCall(f.song, kLive, 7, out.proposal, false), 0u);
            f.song.inTurn = 0;
        });
    // A call of the live thread now leaves the stored thread's document as it
    // was, where storing every thread writes it again.
    {
        const std::string name = std::string("assistant/") + kThread + ".json";
        u64 stamps[2] = {fast.extras.entry(name.c_str())->stamp, whole.extras.entry(name.c_str())->stamp};
        both([&](LedgerFixture& f) {
            f.song.turn = agentNewTurn(f.song);
            answerTurnBegan(f.song);
            AgentToolOutcome out =
                runAgentTool(f.song, "edit", R"({"title":"Louder","mode":"apply","ops":[{"op":"set","notes":["#2"],"velocity":80}]})");
            EXPECT_EQ(out.error, 0);
            EXPECT_NE(answerAppCall(f.song, kLive, 7, out.proposal, false), 0u);
            f.song.inTurn = 0;
        });
        EXPECT_EQ(fast.extras.entry(name.c_str())->stamp, stamps[0]);
        EXPECT_NE(whole.extras.entry(name.c_str())->stamp, stamps[1]);
    }
    // An entry of the stored thread changed (a revert marks it), a new entry of
    // it, the index written by someone else, and calls of the live thread again.
    both([&](LedgerFixture& f) { EXPECT_NE(answerRevert(f.song, 3, false, kLive), 0u); });
    both([&](LedgerFixture& f) { f.velocity("#4", 40, 9); });
    both([&](LedgerFixture& f) {
        AgentThread t;
        t.init(nullptr, "OTHER-2", "app", 2000);
        EXPECT_TRUE(storeThread(&f.extras, t, false));
        t.destroy();
        f.song.ledger[0].notesChanged += 1;
        storeAnswers(f.song);
    });
    for (int v = 0; v < 2; ++v)
        both([&](LedgerFixture& f) {
            f.song.turn = agentNewTurn(f.song);
            answerTurnBegan(f.song);
            AgentToolOutcome out = runAgentTool(
                f.song, "edit",
                (R"({"title":"Softer","mode":"apply","ops":[{"op":"set","notes":["#3"],"velocity":)" +
                 std::to_string(30 + v) + "}]}")
                    .c_str());
            EXPECT_EQ(out.error, 0);
            EXPECT_NE(answerAppCall(f.song, kLive, 8, out.proposal, false), 0u);
            f.song.inTurn = 0;
        });
    for (LedgerFixture* f : {&fast, &whole}) f->song.liveThread = nullptr;
}


// The proposal records of stored threads take their proposals' states; a
// thread read before and stored since by no one is not read again. Call by
// call the extras are those reading every thread leaves.
TEST(Ledger, ThreadStatesLeaveWhatReadingEveryThreadLeaves) {
    LedgerFixture fast, whole;
    auto stash = [](const ProjectExtras& x) {
        std::vector<std::string> out;
        for (const StashedEntry& e : x.stash)
            out.push_back(std::string(e.name) + "=" + std::string(static_cast<const char*>(e.bytes), e.size));
        return out;
    };
    struct Record {
        u32 id;
        const char* title;
    };
    auto storeRecords = [](LedgerFixture& f, const char* id, std::vector<Record> records, u8 state) {
        AgentThread t;
        t.init(nullptr, id, "app", 3000);
        for (const Record& r : records) {
            ThreadProposal p{};
            p.id = r.id;
            p.state = state;
            std::snprintf(p.title, sizeof p.title, "%s", r.title);
            p.ops.init(nullptr);
            textAdd(p.ops, "[]");
            textCStr(p.ops);
            t.proposals.push(p);
        }
        EXPECT_TRUE(storeThread(&f.extras, t, false));
        t.destroy();
    };
    auto both = [&](const std::function<void(LedgerFixture&)>& step) {
        threadStatesForget(whole.song);
        step(fast);
        step(whole);
        EXPECT_EQ(stash(fast.extras), stash(whole.extras));
    };
    auto propose = [](LedgerFixture& f, const char* title, int v) {
        AgentToolOutcome out = runAgentTool(
            f.song, "edit",
            (std::string(R"({"title":")") + title + R"(","mode":"propose","ops":[{"op":"set","notes":["#1"],"velocity":)" +
             std::to_string(v) + "}]}")
                .c_str());
        EXPECT_NE(out.proposal, 0u);
        return out.proposal;
    };
    both([&](LedgerFixture& f) {
        storeRecords(f, "T-A", {{1, "Softer"}, {2, "Louder"}}, kProposalLive);
        storeRecords(f, "T-B", {{3, "Softer"}, {1, "Other"}}, kProposalLive);
        syncThreadStates(f.song);
    });
    both([&](LedgerFixture& f) { EXPECT_EQ(propose(f, "Softer", 40), 1u); syncThreadStates(f.song); });
    both([&](LedgerFixture& f) { EXPECT_TRUE(agentAccept(f.song, 1, -1, -1)); });
    both([&](LedgerFixture& f) {
        EXPECT_EQ(propose(f, "Louder", 90), 2u);
        EXPECT_TRUE(agentReject(f.song, 2));
        EXPECT_EQ(propose(f, "Softer", 30), 3u);
    });
    // Someone else stores a thread again, with states of its own.
    both([&](LedgerFixture& f) {
        storeRecords(f, "T-A", {{1, "Softer"}, {2, "Louder"}, {3, "Softer"}}, kProposalLive);
        syncThreadStates(f.song);
    });
    both([&](LedgerFixture& f) { EXPECT_TRUE(agentAccept(f.song, 3, -1, -1)); });
    both([&](LedgerFixture& f) { syncThreadStates(f.song); });
    // The live thread is the caller's: it is left alone.
    both([&](LedgerFixture& f) {
        f.song.liveThread = "T-B";
        storeRecords(f, "T-B", {{3, "Softer"}}, kProposalLive);
        syncThreadStates(f.song);
        f.song.liveThread = nullptr;
    });
    both([&](LedgerFixture& f) { syncThreadStates(f.song); });
}

}  // namespace
}  // namespace vx::test
