// kivo-mcp as an AI app meets it: a child process on pipes.
//   start/empty, start/100k-notes: from spawning `kivo-mcp --song FILE` to the
//     answer of its first request (initialize), for an empty song and for a
//     song of 100,000 notes (4 guitar tracks of 6,250 bars);
//   pings/kivo-mcp: 1,000 pings, each sent when the answer before it came;
//   pings/sdk: the same 1,000 pings against a minimal server written with the
//     official MCP TypeScript SDK (McpServer over stdio, under node), in the
//     same run; the ratio of the two is printed at the end.
// The SDK is installed by tests/mcp/sdk/setup.sh into the build folder (npm
// ci; the network the first time); without node or npm that side is skipped
// with a message. Run by hand: bench_mcpprogram.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSongs.h"
#include "bench/ChildProgram.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

constexpr int kPings = 1000;

std::string gDir;                      // a temporary folder with the two songs
std::string gSdkDir = KIVO_SDK_DIR;    // where the SDK is installed
bool gSdkReady = false;
std::string gSdkWhy;                   // why the SDK side is skipped
double gOursPings = -1, gSdkPings = -1;  // seconds per 1,000 pings

using bench::kInitialize;
using bench::kInitialized;
using Child = bench::ChildProgram;

bool writeSong(const std::string& path, u32 tracks, u32 bars) {
    Document doc;
    doc.init(nullptr);
    Editor editor;
    editor.init(&doc);
    bench::addQuarterNoteBars(editor, tracks, bars, [](u32, u32, u32, Handle) {});
    bool ok = bench::writeSongFile(doc, path);
    editor.destroy();
    doc.destroy();
    return ok;
}

void startToFirstAnswer(benchmark::State& state, const std::string& song) {
    for (auto _ : state) {
        Child child;
        auto began = Clock::now();
        if (!child.start({KIVO_MCP_PROGRAM, "--song", song}) || !child.send(kInitialize, sizeof kInitialize - 1) ||
            !child.answer()) {
            child.finish();
            state.SkipWithError("kivo-mcp did not answer initialize");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        child.finish();
    }
}

// 1,000 round trips on one running server, after its initialize.
double pings(benchmark::State& state, const std::vector<std::string>& args) {
    Child child;
    if (!child.start(args) || !child.send(kInitialize, sizeof kInitialize - 1) || !child.answer() ||
        !child.send(kInitialized, sizeof kInitialized - 1)) {
        child.finish();
        state.SkipWithError("the server did not answer initialize");
        return -1;
    }
    std::vector<std::string> lines;
    for (int i = 0; i < kPings; ++i)
        lines.push_back("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i + 1) + ",\"method\":\"ping\"}\n");
    auto began = Clock::now();
    for (const std::string& line : lines) {
        if (!child.send(line.data(), line.size()) || !child.answer()) {
            child.finish();
            state.SkipWithError("the server stopped answering pings");
            return -1;
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    child.finish();
    return seconds;
}

void BM_StartEmpty(benchmark::State& state) { startToFirstAnswer(state, gDir + "/empty.kivo"); }
void BM_Start100kNotes(benchmark::State& state) { startToFirstAnswer(state, gDir + "/notes.kivo"); }

void BM_PingsOurs(benchmark::State& state) {
    double total = 0;
    for (auto _ : state) {
        double s = pings(state, {KIVO_MCP_PROGRAM, "--song", gDir + "/empty.kivo"});
        if (s < 0) return;
        state.SetIterationTime(s);
        total += s;
    }
    gOursPings = total / double(state.iterations());
}

void BM_PingsSdk(benchmark::State& state) {
    if (!gSdkReady) {
        state.SkipWithError(gSdkWhy.c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        double s = pings(state, {"node", gSdkDir + "/sdk-server.mjs"});
        if (s < 0) return;
        state.SetIterationTime(s);
        total += s;
    }
    gSdkPings = total / double(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    gDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-mcp-bench-XXXXXX";
    if (!mkdtemp(gDir.data()) || !writeSong(gDir + "/empty.kivo", 0, 0) ||
        !writeSong(gDir + "/notes.kivo", 4, 6250)) {
        std::fprintf(stderr, "couldn't write the songs\n");
        return 1;
    }
    std::string setup = std::string(KIVO_SOURCE_DIR) + "/tests/mcp/sdk/setup.sh '" + gSdkDir + "'";
    int status = std::system(setup.c_str());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    gSdkReady = code == 0;
    gSdkWhy = code == 77 ? "node or npm is not installed (scripts/deps --test installs them)"
                         : "the SDK could not be installed (npm ci failed; see above)";

    benchmark::RegisterBenchmark("start/empty", BM_StartEmpty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("start/100k-notes", BM_Start100kNotes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("pings/kivo-mcp", BM_PingsOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("pings/sdk", BM_PingsSdk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gOursPings > 0 && gSdkPings > 0) {
        std::printf("1,000 pings: kivo-mcp %.1f ms, SDK server %.1f ms, SDK / kivo-mcp = %.2f\n", gOursPings * 1e3,
                    gSdkPings * 1e3, gSdkPings / gOursPings);
    } else if (!gSdkReady) {
        std::printf("pings/sdk skipped: %s\n", gSdkWhy.c_str());
    }
    std::remove((gDir + "/empty.kivo").c_str());
    std::remove((gDir + "/notes.kivo").c_str());
    std::remove(gDir.c_str());
    return 0;
}
