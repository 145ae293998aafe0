// tools/call latency as an AI app sees it, through a file-mode session on a
// 200-bar song of 8 guitar tracks (6,400 notes): read_song, an apply-mode
// edit of two kinds (a tempo change, which the edit tool makes a proposal that
// the call then takes into the song, and a note's velocity, applied at once),
// each a change of the ledger, one bar of one track written anew, and save
// (the whole song file written to disk). Each case times 200 calls one by one
// and reports their median and 99th percentile in microseconds.
//   BM_SessionBarWrites: 1,000 one-bar writes in one session, the way an app
//     edits a song for an hour: resident memory grown per call (history,
//     ledger and proposals included) and the 99th percentile of the first and
//     the last 100 calls.
// No other program runs these tools, so there is nothing to measure side by
// side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchSongs.h"
#include "core/api/ToolCalls.h"
#include "core/api/VxDocument.h"
#include "core/base/Text.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"

namespace {

using namespace vx;

constexpr u32 kCalls = 200;

std::vector<std::string> gKept;
bool keep(void*, AgentSong& song, const char*, i64* version) {
    void* bytes = nullptr;
    u64 length = 0;
    if (!saveProject(*song.document, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &length)) return false;
    gKept.emplace_back(static_cast<const char*>(bytes), length);
    archiveFree(nullptr, bytes);
    *version = i64(gKept.size());
    return true;
}
void* readKept(void*, AgentSong& song, i64 version, u64* size) {
    if (version < 1 || u64(version) > gKept.size()) return nullptr;
    const std::string& f = gKept[u64(version - 1)];
    Allocator* alloc = song.document->alloc ? song.document->alloc : defaultAllocator();
    void* block = alloc->alloc(alloc->ctx, f.size(), 16);
    std::memcpy(block, f.data(), f.size());
    *size = f.size();
    return block;
}

struct Served {
    VXDocument* doc = nullptr;
    std::string path;
};
VXDocument* find(void* user, const char*, char* title, u32 capacity) {
    std::snprintf(title, capacity, "bench.kivo");
    return static_cast<Served*>(user)->doc;
}
bool save(void* user, VXDocument* doc, char* error, u32 capacity) {
    auto* s = static_cast<Served*>(user);
    if (vx_project_save_file(doc, nullptr, nullptr, 0, s->path.c_str())) return true;
    std::snprintf(error, capacity, "%s couldn't be written", s->path.c_str());
    return false;
}

// Resident bytes of this process now.
double residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

double percentile(std::vector<double> v, u32 percent) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * percent / 100)];
}

// `arguments(i)` gives the i-th call's arguments.
template <typename Arguments>
void latency(benchmark::State& state, const char* tool, Arguments arguments) {
    mcpInstallToolCalls();
    gKept.clear();
    Served served;
    served.doc = vx_document_create();
    AgentSong* agent = documentAgent(served.doc);
    // The first note is "#1" for the edits that name it.
    bench::addQuarterNoteBars(served.doc->editor, 8, 200, [&](u32 track, u32 bar, u32 n, Handle h) {
        if (track == 0 && bar == 0 && n == 0) agent->aliases.aliasOf(h);
    });
    vx_clear_history(served.doc);
    char folder[] = "/tmp/kivo-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    served.path = std::string(folder) + "/bench.kivo";
    vx_project_save_file(served.doc, nullptr, nullptr, 0, served.path.c_str());
    agent->save = keep;
    agent->read = readKept;

    McpSession session;
    McpCalls calls{};
    calls.find = find;
    calls.save = save;
    calls.user = &served;
    session.init(nullptr, calls, kMcpFile);
    Array<char> out;
    out.init(nullptr);
    std::vector<double> micros;
    micros.reserve(kCalls);
    u32 i = 0;
    bool failed = false;
    double residentBefore = residentBytes();
    for (auto _ : state) {
        std::string line = std::string("{\"jsonrpc\":\"2.0\",\"id\":") + std::to_string(i) +
                           ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + tool +
                           "\",\"arguments\":" + arguments(i) + "}}";
        auto start = std::chrono::steady_clock::now();
        session.handle(line.data(), line.size(), &out);
        auto end = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(end - start).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        if (std::string(out.items, out.count).find("\"isError\":true") != std::string::npos) failed = true;
        ++i;
    }
    double grown = residentBytes() - residentBefore;
    if (failed) state.SkipWithError(textCStr(out));
    if (micros.size() >= 200) {
        // The bench's own checkpoint saver keeps whole song files in memory:
        // said apart, since that is the host's store, not the session's.
        double kept = 0;
        for (const std::string& f : gKept) kept += double(f.size());
        state.counters["rss_per_call_B"] = grown / double(micros.size());
        state.counters["checkpoint_files_per_call_B"] = kept / double(micros.size());
        state.counters["first100_p99_us"] = percentile({micros.begin(), micros.begin() + 100}, 99);
        state.counters["last100_p99_us"] = percentile({micros.end() - 100, micros.end()}, 99);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    out.release();
    session.destroy();
    vx_document_destroy(served.doc);
    std::remove(served.path.c_str());
    std::remove(folder);
    gKept.clear();
}

void BM_ReadSong(benchmark::State& state) {
    latency(state, "read_song", [](u32) { return std::string("{}"); });
}
void BM_ApplyEdit(benchmark::State& state) {
    latency(state, "edit", [](u32 i) {
        return std::string(R"({"title":"Tempo","mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":)") +
               std::to_string(80 + i % 60) + "}]}";
    });
}
void BM_ApplyNoteEdit(benchmark::State& state) {
    latency(state, "edit", [](u32 i) {
        return std::string(R"({"title":"Softer","mode":"apply","ops":[{"op":"set","notes":["#1"],"velocity":)") +
               std::to_string(40 + i % 60) + "}]}";
    });
}
// One bar of track 1 written anew, eight notes, a different bar each call.
std::string barWrite(u32 i) {
    std::string text = "| e";
    for (u32 n = 0; n < 8; ++n) text += " " + std::to_string(3 + (i + n) % 5) + "." + std::to_string(1 + n % 6);
    return std::string(R"({"title":"Riff","mode":"apply","ops":[{"op":"write","track":"t1","bars":")") +
           std::to_string(1 + i % 200) + "\",\"text\":\"" + text + " |\"}]}";
}
void BM_ApplyBarWrite(benchmark::State& state) { latency(state, "edit", barWrite); }
void BM_SessionBarWrites(benchmark::State& state) { latency(state, "edit", barWrite); }
void BM_Save(benchmark::State& state) {
    latency(state, "save", [](u32) { return std::string("{}"); });
}

BENCHMARK(BM_ReadSong)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyEdit)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyNoteEdit)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyBarWrite)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionBarWrites)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save)->Iterations(kCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
