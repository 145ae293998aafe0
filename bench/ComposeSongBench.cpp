// compose_song through composeTool: every recipe built on a new song in its
// own key and in one other mode (its other chart set, else a mode it has a set
// for), each call timed alone (the new song made and thrown away untimed);
// validate_only on the 200-bar, 8-track song, which the spec is checked
// beside on a new song of its own; and the parts' range check alone on a
// built funk song. Each reports the median and 99th percentile (p50_us,
// p99_us), against a 100 ms p99.
//
// The same 64 specs through kivo-mcp as an AI app meets it (a child on pipes,
// JSON-RPC lines): each in a fresh kivo-mcp on a new song, compose_song's
// tools/call as its first call (cold) and then save, each timed alone; the
// call again in another kivo-mcp where the spec's validate_only ran first
// (warm: what the first call spends setting up is left out); beside them, the
// baseline of a new kivo-mcp reopening the saved song (from its start to the
// answer of initialize, which it sends once the song is open), and a kivo-mcp
// started the same way on a new song (start_new), the part of it that is the
// program starting. KIVO_MCP names another kivo-mcp to measure.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSongs.h"
#include "bench/ChildProgram.h"
#include "core/agent/compose/Compose.h"
#include "core/agent/compose/ComposeSong.h"
#include "core/agent/compose/Recipes.h"
#include "core/base/Arena.h"
#include "core/io/Json.h"

namespace vx::bench {
namespace {

bool notInstalled(void*, const char*) { return false; }
const ComposeDevice kDevice = {notInstalled, nullptr};

// compose_song runs through the frame's test seam while its row waits to be
// offered.
struct Offered {
    Offered() { compose::setRowForTest("compose_song", compose::composeSong); }
    ~Offered() { compose::setRowForTest("compose_song", nullptr); }
};

// Microseconds since `start`.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void percentiles(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Each written recipe's spec in its own key and in its other mode.
std::vector<std::string> recipeSpecs() {
    std::vector<std::string> specs;
    Arena arena;
    arena.init(nullptr, 64 * 1024);
    for (u32 i = 0; i < compose::composeRecipeCount(); ++i) {
        const char* json = compose::composeRecipeJson(i);
        JsonValue* recipe = jsonParse(json, std::strlen(json), &arena);
        if (!compose::member(recipe, "form")) continue;
        std::string id = compose::composeRecipeId(i);
        specs.push_back(R"({"recipe": ")" + id + "\"}");
        JsonValue* key = compose::member(recipe, "key");
        std::string k = compose::isString(key) ? key->string : "C";
        bool minor = !k.empty() && k.back() == 'm';
        JsonValue* chords = compose::member(recipe, "chords");
        if (compose::member(chords, minor ? "major" : "minor")) {
            std::string other = minor ? k.substr(0, k.size() - 1) : k + "m";
            specs.push_back(R"({"recipe": ")" + id + R"(", "key": ")" + other + "\"}");
        }
    }
    arena.destroy();
    return specs;
}

void BM_ComposeSongEveryRecipe(benchmark::State& state) {
    Offered offered;
    std::vector<std::string> specs = recipeSpecs();
    Array<char> out;
    out.init(nullptr);
    std::vector<double> micros;
    u32 turn = 0;
    for (auto _ : state) {
        const std::string& args = specs[turn++ % specs.size()];
        Document doc{};
        doc.init(nullptr);
        Editor editor{};
        editor.init(&doc);
        auto start = std::chrono::steady_clock::now();
        bool ok = composeTool(editor, kDevice, "compose_song", args.data(), args.size(), &out);
        double us = since(start);
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        editor.destroy();
        doc.destroy();
        if (!ok) {
            state.SkipWithError(out.items);
            break;
        }
    }
    state.counters["specs"] = double(specs.size());
    percentiles(state, micros);
    out.release();
}

// The game loop's spec, checked on a new song beside the 200-bar song, which
// stays as it was.
void BM_ComposeSongValidateOnly200Bars(benchmark::State& state) {
    Offered offered;
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    addQuarterNoteBars(editor, 8, 200, [](u32, u32, u32, Handle) {});
    editor.history.clear();
    u64 hash = doc.hash();
    const std::string args = R"({"recipe": "funk", "key": "Em", "validate_only": true})";
    Array<char> out;
    out.init(nullptr);
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = composeTool(editor, kDevice, "compose_song", args.data(), args.size(), &out);
        double us = since(start);
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        if (!ok) {
            state.SkipWithError(out.items);
            break;
        }
    }
    if (doc.hash() != hash || editor.history.undoStack.count) state.SkipWithError("the song changed");
    percentiles(state, micros);
    out.release();
    editor.destroy();
    doc.destroy();
}

void BM_ComposeCheckParts(benchmark::State& state) {
    Offered offered;
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    const std::string args = R"({"recipe": "funk"})";
    Array<char> out;
    out.init(nullptr);
    if (!composeTool(editor, kDevice, "compose_song", args.data(), args.size(), &out)) state.SkipWithError(out.items);
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = compose::composeCheckParts(doc, &out);
        double us = since(start);
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        benchmark::DoNotOptimize(ok);
    }
    percentiles(state, micros);
    out.release();
    editor.destroy();
    doc.destroy();
}

using bench::kInitialize;
using bench::kInitialized;

std::string mcpProgram() {
    const char* program = std::getenv("KIVO_MCP");
    return program && *program ? program : KIVO_MCP_PROGRAM;
}

std::string toolCall(int id, const char* tool, const std::string& arguments) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           tool + "\",\"arguments\":" + arguments + "}}\n";
}

bool answeredWell(const std::string& answer) {
    return answer.find("\"isError\":false") != std::string::npos && answer.find("\"error\":{") == std::string::npos;
}

void counters(benchmark::State& state, const char* name, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters[std::string(name) + "_p50_us"] = micros[micros.size() / 2];
    state.counters[std::string(name) + "_p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// A kivo-mcp on a new song at `song`, initialized; `us` gets its start to the
// answer of initialize.
bool startNew(bench::ChildProgram& child, const std::string& song, double* us) {
    unlink(song.c_str());
    auto start = std::chrono::steady_clock::now();
    bool up = child.start({mcpProgram(), "--quiet", "--new", "--song", song}) && child.send(kInitialize) && child.answer();
    *us = since(start);
    return up && child.send(kInitialized);
}

// One tools/call, timed into `us`; false with `why` on a failure.
bool timedCall(bench::ChildProgram& child, int id, const char* tool, const std::string& args, double* us,
               std::string* why) {
    auto start = std::chrono::steady_clock::now();
    bool ok = child.send(toolCall(id, tool, args)) && child.answer();
    *us = since(start);
    if (!ok) *why = std::string(tool) + ": kivo-mcp stopped answering";
    else if (!answeredWell(child.last)) *why = std::string(tool) + " " + args + ": " + child.last.substr(0, 300);
    return ok && why->empty();
}

struct McpTimes {
    double fresh, cold, warm, save, reopen;
};

// One spec through kivo-mcp, in microseconds: compose_song as the first call
// of a new kivo-mcp (cold) and save after it; compose_song in another, after
// the same spec's validate_only has run there once (warm); the saved song
// reopened in a third. False with `why` on a failure.
bool throughMcp(const std::string& dir, const std::string& args, McpTimes* t, std::string* why) {
    std::string song = dir + "/song.kivo";
    bench::ChildProgram first;
    bool ok = startNew(first, song, &t->fresh);
    if (!ok) *why = "kivo-mcp did not start";
    ok = ok && timedCall(first, 1, "compose_song", args, &t->cold, why) &&
         timedCall(first, 2, "save", "{}", &t->save, why);
    first.finish();
    if (!ok) return false;

    bench::ChildProgram second;
    double unused = 0;
    std::string check = args.substr(0, args.size() - 1) + R"(, "validate_only": true})";
    ok = startNew(second, dir + "/warm.kivo", &unused);
    if (!ok) *why = "kivo-mcp did not start";
    ok = ok && timedCall(second, 1, "compose_song", check, &unused, why) &&
         timedCall(second, 2, "compose_song", args, &t->warm, why);
    second.finish();
    if (!ok) return false;

    bench::ChildProgram reopened;
    auto start = std::chrono::steady_clock::now();
    ok = reopened.start({mcpProgram(), "--quiet", "--song", song}) && reopened.send(kInitialize) && reopened.answer();
    t->reopen = since(start);
    if (ok && reopened.last.find("\"result\"") == std::string::npos) ok = false;
    // The song came back: read_song lists its first track (t1 "Drums", say).
    if (ok) ok = reopened.send(kInitialized) && reopened.send(toolCall(1, "read_song", "{}")) && reopened.answer() &&
                 answeredWell(reopened.last) && reopened.last.find("t1 \\\"") != std::string::npos;
    reopened.finish();
    if (!ok) *why = "the saved song did not reopen: " + reopened.last.substr(0, 300);
    return ok;
}

// The manual time is the cold compose_song call and save's together.
void BM_ComposeSongThroughMcp(benchmark::State& state) {
    std::vector<std::string> specs = recipeSpecs();
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-composesong-XXXXXX";
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<double> freshes, colds, warms, saves, both, reopens;
    u32 turn = 0;
    for (auto _ : state) {
        const std::string& args = specs[turn++ % specs.size()];
        McpTimes t{};
        std::string why;
        if (!throughMcp(dir, args, &t, &why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        freshes.push_back(t.fresh);
        colds.push_back(t.cold);
        warms.push_back(t.warm);
        saves.push_back(t.save);
        both.push_back(t.cold + t.save);
        reopens.push_back(t.reopen);
        state.SetIterationTime((t.cold + t.save) / 1e6);
    }
    unlink((dir + "/song.kivo").c_str());
    unlink((dir + "/warm.kivo").c_str());
    rmdir(dir.c_str());
    state.counters["specs"] = double(specs.size());
    std::vector<double> sortedBoth = both, sortedReopen = reopens;
    std::sort(sortedBoth.begin(), sortedBoth.end());
    std::sort(sortedReopen.begin(), sortedReopen.end());
    if (!sortedBoth.empty() && sortedReopen[sortedReopen.size() / 2] > 0)
        state.counters["p50_over_reopen"] = sortedBoth[sortedBoth.size() / 2] / sortedReopen[sortedReopen.size() / 2];
    counters(state, "cold", colds);
    counters(state, "warm", warms);
    counters(state, "save", saves);
    counters(state, "cold_save", both);
    counters(state, "reopen", reopens);
    counters(state, "start_new", freshes);
}

BENCHMARK(BM_ComposeSongEveryRecipe)->UseManualTime()->Iterations(320);
BENCHMARK(BM_ComposeSongValidateOnly200Bars)->UseManualTime()->Iterations(100);
BENCHMARK(BM_ComposeCheckParts)->UseManualTime()->Iterations(200);
BENCHMARK(BM_ComposeSongThroughMcp)->UseManualTime()->Iterations(128);

}  // namespace
}  // namespace vx::bench

BENCHMARK_MAIN();
