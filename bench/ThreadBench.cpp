// Conversation threads kept in the song file, read back and stored again.
//   BM_RestoreProposals/T/P: a reopened song with T threads, each holding P
//     live proposal records and P ledger entries, one of each per turn; each
//     record was already taken by its turn's entry, so it is marked accepted
//     and its thread stored again, and no proposal is rebuilt. Many records in
//     few threads show the cost of matching records with entries; many
//     threads that of storing each thread.
//   BM_StoreAnswers/T/P: the ledger of the same song written back into each
//     of its threads.
//   BM_StoreLive/N/pieces: one step and one proposal record added to a live
//     thread of N steps in one turn and N records (an MCP session after N
//     calls; taken off again untimed), then the thread stored: whole (pieces 0) or from its kept
//     pieces (1). The pieces cost what the call added plus one pass of
//     comparing and one copy of the document.
// The stored entries are laid anew before every timed pass, untimed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/Ledger.h"
#include "core/agent/proposals/Proposal.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"

namespace {

using namespace vx;

struct StoredEntry {
    std::string name;
    std::string bytes;
};

struct ThreadSong {
    Document doc{};
    Editor editor{};
    ProjectExtras extras{};
    AgentSong song{};
    std::vector<StoredEntry> stored;

    ThreadSong(u32 threads, u32 records) {
        doc.init(nullptr);
        editor.init(&doc);
        extras.init(nullptr);
        song.init(&doc, &editor, nullptr, &extras);
        song.save = nullptr;
        for (u32 t = 0; t < threads; ++t) {
            char id[16];
            std::snprintf(id, sizeof id, "T-%u", t);
            AgentThread thread;
            thread.init(nullptr, id, "bench", 1000);
            for (u32 k = 0; k < records; ++k) {
                ThreadProposal* p = thread.proposals.pushZeroed(1);
                p->ops.init(nullptr);
                p->id = k + 1;
                p->turn = k + 1;
                p->state = kProposalLive;
                std::snprintf(p->title, sizeof p->title, "Change %u.", k);
                textAdd(p->ops, R"([{"op":"tempo","bar":1,"bpm":90}])");
                textCStr(p->ops);
                AnswerEntry e{};
                e.id = t * records + k + 1;
                e.turn = k + 1;
                e.kind = kAnswerChange;
                e.firstBar = e.lastBar = -1;
                std::memcpy(e.thread, id, sizeof id);
                std::snprintf(e.title, sizeof e.title, "Assistant: Change %u.", k);
                thread.entries.push(e);
            }
            storeThread(&extras, thread, t == 0);
            thread.destroy();
        }
        for (const StashedEntry& e : extras.stash)
            stored.push_back({e.name, std::string(static_cast<const char*>(e.bytes), e.size)});
        restoreAnswers(song);
    }
    ~ThreadSong() {
        song.destroy();
        extras.destroy();
        editor.destroy();
        doc.destroy();
    }
    void relay() {
        extras.clearStash();
        for (const StoredEntry& e : stored) extras.setEntry(e.name.c_str(), e.bytes.data(), e.bytes.size());
    }
};

void BM_RestoreProposals(benchmark::State& state) {
    ThreadSong s(u32(state.range(0)), u32(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        s.relay();
        state.ResumeTiming();
        benchmark::DoNotOptimize(restoreProposals(s.song));
    }
}
BENCHMARK(BM_RestoreProposals)->Args({4, 5000})->Args({2000, 2})->Unit(benchmark::kMillisecond);

void BM_StoreAnswers(benchmark::State& state) {
    ThreadSong s(u32(state.range(0)), u32(state.range(1)));
    for (auto _ : state) storeAnswers(s.song);
}
BENCHMARK(BM_StoreAnswers)->Args({4, 5000})->Args({2000, 2})->Unit(benchmark::kMillisecond);

void addCall(AgentThread& thread, u32 n) {
    ThreadStep step{};
    std::snprintf(step.tool, sizeof step.tool, "edit");
    std::snprintf(step.said, sizeof step.said,
                  "edit {\"mode\":\"apply\",\"ops\":[{\"op\":\"write\",\"track\":\"t1\",\"bars\":\"%u\"}]}", n % 200);
    step.proposal = n + 1;
    thread.turns[0].steps.push(step);
    ThreadProposal* p = thread.proposals.pushZeroed(1);
    p->ops.init(nullptr);
    p->id = n + 1;
    p->turn = 1;
    p->state = kProposalAccepted;
    p->origin = 1;
    std::snprintf(p->title, sizeof p->title, "Assistant\u2019s change");
    p->base = 0x9649c6f62864c664ull + n;
    textAdd(p->ops, R"([{"op":"write","track":"t1","bars":"94","text":"e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |"}])");
    textCStr(p->ops);
}

void BM_StoreLive(benchmark::State& state) {
    u32 calls = u32(state.range(0));
    bool pieced = state.range(1) != 0;
    ProjectExtras extras;
    extras.init(nullptr);
    AgentThread thread;
    thread.init(nullptr, "2E660BC1-0019-4F8D-A996-E76F2A05719A", "bench", 1000);
    thread.addTurn("", 0, 1000);
    ThreadPieces pieces;
    pieces.init(nullptr);
    for (u32 n = 0; n < calls; ++n) addCall(thread, n);
    storeThread(&extras, thread, true, pieces);
    u32 n = calls;
    for (auto _ : state) {
        addCall(thread, n++);
        if (pieced) storeThread(&extras, thread, true, pieces);
        else storeThread(&extras, thread, true);
        // The thread back to N calls, so every pass stores the same size.
        state.PauseTiming();
        thread.turns[0].steps.pop();
        thread.proposals.last().ops.release();
        thread.proposals.pop();
        state.ResumeTiming();
    }
    pieces.destroy();
    thread.destroy();
    extras.destroy();
}
BENCHMARK(BM_StoreLive)
    ->Args({1000, 0})->Args({1000, 1})->Args({3000, 0})->Args({3000, 1})->Args({10000, 0})->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
