// A thread stored again and again from its kept pieces leaves the song's
// extras exactly as storing it whole does: after any mix of changes to its
// turns, steps, proposal records, entries and own fields, the stash holds the
// same entries in the same order with the same bytes. And the record walks
// that follow the song's proposals find what song.proposal finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/agent/SmallSong.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/Proposal.h"
#include "core/base/Text.h"
#include "core/io/song/SongFile.h"

namespace vx::test {
namespace {

constexpr const char* kThread = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
constexpr const char* kOther = "other-1";

// Where two texts first differ, with a little of each from there: the whole
// texts run to megabytes.
std::string difference(const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() && at == b.size()) return "";
    return "at byte " + std::to_string(at) + ": \"" + a.substr(at, 80) + "\" / \"" + b.substr(at, 80) + "\"";
}

std::string stashOf(const ProjectExtras& extras) {
    std::string out;
    for (const StashedEntry& e : extras.stash) {
        out += e.name;
        out += '\n';
        out += std::string(static_cast<const char*>(e.bytes), e.size);
        out += '\n';
    }
    return out;
}

// Texts that need JSON escapes, that are long, that hold UTF-8 or a NUL
// before their end.
std::string someText(std::mt19937& rng, u32 longest) {
    static const char* const kBits[] = {"soft", "\"quoted\"", "back\\slash", "line\nbreak", "tab\t",
                                        "\x01\x1f", "caf\xc3\xa9", "\xe2\x80\x99", "{\"op\":1}", " "};
    std::string out;
    u32 parts = rng() % 6;
    if (rng() % 8 == 0) parts = 40 + rng() % 40;
    for (u32 i = 0; i < parts; ++i) out += kBits[rng() % 10];
    if (out.size() > longest) out.resize(longest);
    return out;
}

void setText(Array<char>& text, const std::string& s, bool nulInside) {
    text.clear();
    textAdd(text, s.c_str());
    // A NUL inside ends the text as stored; what follows it is not stored.
    if (nulInside) {
        text.push('\0');
        textAdd(text, "after the end");
    }
}

void cut(char* out, u32 size, const std::string& s) {
    std::memset(out, 0, size);
    std::memcpy(out, s.data(), s.size() < size - 1 ? s.size() : size - 1);
}

// One random change to the thread; answers what it did, for the failure text.
std::string mutate(AgentThread& t, std::mt19937& rng) {
    u32 what = rng() % 20;
    ThreadTurn* last = t.turns.count ? &t.turns[t.turns.count - 1] : nullptr;
    switch (what) {
        case 0: {
            ThreadTurn* turn = t.addTurn(someText(rng, 4000).c_str(), rng() % 3, 1000 + rng() % 100000);
            cut(turn->outcome, sizeof turn->outcome, "answered");
            return "turn";
        }
        case 1:
        case 2:
        case 3:
        case 4: {
            if (!last) return "none";
            ThreadStep step{};
            cut(step.tool, sizeof step.tool, rng() % 2 ? "edit" : "read_bars");
            cut(step.said, sizeof step.said, someText(rng, 159));
            step.proposal = rng() % 50;
            step.error = u8(rng() % 2);
            last->steps.push(step);
            return "step";
        }
        case 5: {
            // An earlier step changed where it stands, to a text of the same length.
            if (!last || !last->steps.count) return "none";
            ThreadStep& s = last->steps[rng() % last->steps.count];
            if (s.said[0]) s.said[0] = s.said[0] == 'x' ? 'y' : 'x';
            else s.error ^= 1;
            return "step changed";
        }
        case 6: {
            if (!t.turns.count) return "none";
            ThreadTurn& turn = t.turns[rng() % t.turns.count];
            if (turn.steps.count) turn.steps.removeAt(rng() % turn.steps.count);
            return "step removed";
        }
        case 7: {
            if (!t.turns.count) return "none";
            ThreadTurn& turn = t.turns[rng() % t.turns.count];
            switch (rng() % 6) {
                case 0: cut(turn.outcome, sizeof turn.outcome, rng() % 2 ? "proposed" : "answered"); break;
                case 1: cut(turn.error, sizeof turn.error, someText(rng, 39)); break;
                case 2: cut(turn.service, sizeof turn.service, someText(rng, 39)); break;
                case 3: turn.automatic ^= 1; break;
                case 4: setText(turn.text, someText(rng, 3000), rng() % 4 == 0); break;
                default: setText(turn.answer, someText(rng, 3000), rng() % 4 == 0); break;
            }
            return "turn changed";
        }
        case 8: {
            if (!t.turns.count) return "none";
            u32 at = rng() % t.turns.count;
            t.turns[at].text.release();
            t.turns[at].answer.release();
            t.turns[at].steps.release();
            t.turns.removeAt(at);
            return "turn removed";
        }
        case 9:
        case 10: {
            ThreadProposal* p = t.proposals.pushZeroed(1);
            p->ops.init(t.alloc);
            p->id = 1 + rng() % 40;
            p->turn = last ? last->id : 0;
            p->state = kProposalLive;
            p->origin = u8(rng() % 2);
            if (rng() % 3 == 0) {
                p->set = p->id;
                p->alternative = u8(rng() % 3);
                cut(p->label, sizeof p->label, someText(rng, 31));
            }
            cut(p->title, sizeof p->title, someText(rng, 95));
            p->base = (u64(rng()) << 32) | rng();
            if (rng() % 4) textAdd(p->ops, R"([{"op":"write","track":"t1","bars":"12","text":"e 3.1 5.1 |"}])");
            textCStr(p->ops);
            return "record";
        }
        case 11:
        case 12: {
            if (!t.proposals.count) return "none";
            ThreadProposal& p = t.proposals[rng() % t.proposals.count];
            switch (rng() % 5) {
                case 0: p.state = u8(rng() % 5); break;
                case 1: cut(p.title, sizeof p.title, someText(rng, 95)); break;
                case 2: cut(p.label, sizeof p.label, someText(rng, 31)); p.set = rng() % 3; break;
                case 3: {
                    // Ops of the same length with other bytes.
                    char* at = p.ops.count ? std::strstr(p.ops.items, "12") : nullptr;
                    if (at) at[1] = '3';
                    break;
                }
                default: {
                    p.ops.clear();
                    if (rng() % 3) textAdd(p.ops, R"([{"op":"tempo","bar":1,"bpm":90},{"op":"tempo","bar":2,"bpm":91}])");
                    textCStr(p.ops);
                    break;
                }
            }
            return "record changed";
        }
        case 13: {
            if (!t.proposals.count) return "none";
            u32 at = rng() % t.proposals.count;
            t.proposals[at].ops.release();
            t.proposals.removeAt(at);
            return "record removed";
        }
        case 14:
        case 15: {
            AnswerEntry e{};
            e.id = t.entries.count ? t.entries[t.entries.count - 1].id + 1 : 1;
            e.turn = last ? last->id : 0;
            std::memcpy(e.thread, t.id, sizeof e.thread);
            e.kind = u8(rng() % 7);
            cut(e.title, sizeof e.title, someText(rng, 95));
            e.at = 1000 + rng() % 1000;
            e.firstBar = e.lastBar = -1;
            if (rng() % 2) {
                e.versionCount = u8(2 + rng() % 2);
                for (u32 v = 0; v < 3; ++v) cut(e.versions[v], kAnswerLabelBytes, someText(rng, 31));
                e.shown = u8(rng() % 3);
            }
            t.entries.push(e);
            return "entry";
        }
        case 16: {
            if (!t.entries.count) return "none";
            AnswerEntry& e = t.entries[rng() % t.entries.count];
            switch (rng() % 5) {
                case 0: e.reverted = 1; e.revertedBy = rng() % 90; e.revertedAt = rng(); break;
                case 1: e.notesAdded += 1 + rng() % 9; e.lastBar = i32(rng() % 200); break;
                case 2: cut(e.note, sizeof e.note, someText(rng, 199)); e.reason = u8(rng() % 7); break;
                case 3: e.after = (u64(rng()) << 32) | rng(); ++e.afterVersion; break;
                default: e.undoStep += 1; break;  // kept in memory only: the bytes stay
            }
            return "entry changed";
        }
        case 17: {
            // The ledger copied in again, one entry fewer.
            if (t.entries.count) t.entries.removeAt(rng() % t.entries.count);
            return "entry removed";
        }
        case 18: {
            switch (rng() % 5) {
                case 0: setText(t.summary, someText(rng, 2000), false); break;
                case 1: t.context = rng() % 3 ? i64(rng()) : 0; break;
                case 2: t.lastRound = rng(); t.keepSeg = rng() % 4; break;
                case 3: cut(t.name, sizeof t.name, someText(rng, 95)); break;
                default: t.compactSeg = rng() % 3; t.thinkSeg = rng() % 3; break;
            }
            return "thread changed";
        }
        default: {
            std::string line = "{\"role\":\"user\",\"text\":" + std::to_string(rng()) + "}\n";
            t.transcript.append(line.data(), u32(line.size()));
            return "transcript";
        }
    }
}

// Seeded sequences of changes, each stored both ways into its own extras; the
// extras start alike (empty, or an index another program wrote in its own way,
// or one naming other threads first).
struct Sequence {
    u32 seed;
    u32 changes;
    u32 storeEvery;  // changes between stores
    const char* index;  // the index the extras hold before the first store; null none
};

const Sequence kSequences[] = {
    {1, 400, 1, nullptr},
    {2, 400, 3, nullptr},
    {3, 1500, 1, nullptr},
    {4, 600, 7, R"({ "format" : "kivo-threads/1", "threads" : [ {"id":"a-1","name":"x"}, 7, {"name":"no id"} ] })"},
    {5, 600, 2, R"({"format":"kivo-threads/1","current":"a-1","threads":[{"id":"a-1","name":"x","created":5},{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","name":"old","created":1}]})"},
    {6, 800, 1, "not json"},
};

TEST(ThreadPieces, StoresTheBytesOfAWholeStoreAfterAnyChanges) {
    for (const Sequence& q : kSequences) {
        SCOPED_TRACE("seed " + std::to_string(q.seed));
        std::mt19937 rng(q.seed);
        ProjectExtras whole{}, pieced{};
        whole.init(nullptr);
        pieced.init(nullptr);
        if (q.index) {
            whole.setEntry("assistant/threads.json", q.index, std::strlen(q.index));
            pieced.setEntry("assistant/threads.json", q.index, std::strlen(q.index));
        }
        AgentThread t;
        t.init(nullptr, kThread, "app", 1000);
        t.addTurn("first", 0, 1000);
        ThreadPieces pieces;
        pieces.init(nullptr);
        AgentThread other;
        other.init(nullptr, kOther, "other", 5);
        std::string done;
        for (u32 i = 0; i < q.changes; ++i) {
            done = mutate(t, rng);
            if (rng() % 29 == 0) {
                // Another thread stored in between changes the index.
                cut(other.name, sizeof other.name, someText(rng, 40));
                bool current = rng() % 2;
                ASSERT_TRUE(storeThread(&whole, other, current));
                ASSERT_TRUE(storeThread(&pieced, other, current));
            }
            if (i % q.storeEvery) continue;
            bool current = rng() % 5 != 0;
            ASSERT_TRUE(storeThread(&whole, t, current));
            ASSERT_TRUE(storeThread(&pieced, t, current, pieces));
            ASSERT_EQ(difference(stashOf(whole), stashOf(pieced)), "") << "after change " << i << ": " << done;
        }
        ASSERT_TRUE(storeThread(&pieced, t, true, pieces));
        Array<char> fresh;
        fresh.init(nullptr);
        t.encode(fresh);
        const StashedEntry* doc = pieced.entry((std::string("assistant/") + kThread + ".json").c_str());
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(difference(std::string(fresh.items, fresh.count),
                             std::string(static_cast<const char*>(doc->bytes), doc->size)),
                  "");
        fresh.release();
        pieces.destroy();
        other.destroy();
        t.destroy();
        whole.destroy();
        pieced.destroy();
    }
}

// Stores that change nothing in the index leave it alone: its bytes stay the
// very block they were, while the thread's document is stored again.
TEST(ThreadPieces, LeavesAnUnchangedIndexWhereItIs) {
    ProjectExtras extras{};
    extras.init(nullptr);
    AgentThread t;
    t.init(nullptr, kThread, "app", 1000);
    ThreadPieces pieces;
    pieces.init(nullptr);
    ThreadTurn* turn = t.addTurn("play it", 0, 1000);
    ASSERT_TRUE(storeThread(&extras, t, true, pieces));
    ASSERT_TRUE(storeThread(&extras, t, true, pieces));
    const void* index = extras.entry("assistant/threads.json")->bytes;
    for (u32 i = 0; i < 5; ++i) {
        ThreadStep step{};
        cut(step.tool, sizeof step.tool, "edit");
        turn->steps.push(step);
        ASSERT_TRUE(storeThread(&extras, t, true, pieces));
        EXPECT_EQ(extras.entry("assistant/threads.json")->bytes, index);
    }
    // A new name goes into the index.
    cut(t.name, sizeof t.name, "renamed");
    ASSERT_TRUE(storeThread(&extras, t, true, pieces));
    const StashedEntry* e = extras.entry("assistant/threads.json");
    EXPECT_NE(std::string(static_cast<const char*>(e->bytes), e->size).find("\"renamed\""), std::string::npos);
    pieces.destroy();
    t.destroy();
    extras.destroy();
}

// The walks over a thread's records find each record's proposal as
// song.proposal does, whatever the order of the records' ids and of the
// song's proposals.
TEST(ThreadPieces, RecordWalksFindWhatTheSongFinds) {
    struct Case {
        const char* name;
        bool songInOrder;
        bool recordsInOrder;
    };
    const Case kCases[] = {{"both in order", true, true},
                           {"records out of order", true, false},
                           {"song out of order", false, true},
                           {"neither", false, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SmallSong small;
        AgentSong song{};
        song.init(&small.doc, &small.editor, nullptr, nullptr);
        std::mt19937 rng(7);
        // Song proposals with ids 1..300, some missing; with sets and versions.
        std::vector<u32> ids;
        for (u32 id = 1; id <= 300; ++id)
            if (rng() % 4) ids.push_back(id);
        if (!c.songInOrder) std::swap(ids[3], ids[ids.size() - 5]);
        for (u32 id : ids) {
            Proposal* p = agentNewProposal(song);
            p->id = id;
            p->state = u8(rng() % 4);
            std::snprintf(p->title, sizeof p->title, "Change %u", id % 7);
            if (rng() % 3 == 0) {
                p->set = id;
                p->versionIndex = u8(rng() % 3);
                std::snprintf(p->label, sizeof p->label, "v%u", id);
            }
            agentAddProposal(song, p);
        }
        AgentThread walked, asked;
        walked.init(nullptr, kThread, "", 0);
        asked.init(nullptr, kThread, "", 0);
        for (u32 i = 0; i < 400; ++i) {
            // Ids in rising order with repeats and gaps, past the last proposal too.
            u32 id = c.recordsInOrder ? 1 + i * 310 / 400 : 1 + rng() % 320;
            for (AgentThread* t : {&walked, &asked}) {
                ThreadProposal* r = t->proposals.pushZeroed(1);
                r->ops.init(nullptr);
                r->id = id;
                std::snprintf(r->title, sizeof r->title, "Change %u", (id + i % 2) % 7);
            }
        }
        syncThreadVersions(walked, song);
        syncThreadProposals(walked, song);
        for (ThreadProposal& r : asked.proposals) {
            Proposal* p = song.proposal(r.id);
            if (p && p->set) {
                r.set = p->set;
                r.alternative = p->versionIndex;
                std::memcpy(r.label, p->label, sizeof r.label);
            }
        }
        for (ThreadProposal& r : asked.proposals) {
            Proposal* p = song.proposal(r.id);
            if (p && std::strcmp(p->title, r.title) == 0) r.state = p->state;
        }
        Array<char> a, b;
        a.init(nullptr);
        b.init(nullptr);
        walked.encode(a);
        asked.encode(b);
        EXPECT_EQ(std::string(a.items, a.count), std::string(b.items, b.count));
        a.release();
        b.release();
        walked.destroy();
        asked.destroy();
        song.destroy();
    }
}

}  // namespace
}  // namespace vx::test
