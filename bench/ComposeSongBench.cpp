// compose_song through composeTool: every recipe built on a new song in its
// own key and in one other mode (its other chart set, else a mode it has a set
// for), each call timed alone (the new song made and thrown away untimed);
// validate_only on the 200-bar, 8-track song, which the spec is checked
// beside on a new song of its own; and the parts' range check alone on a
// built funk song. Each reports the median and 99th percentile (p50_us,
// p99_us), against a 100 ms p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSongs.h"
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
        auto end = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(end - start).count();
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
        auto end = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(end - start).count();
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
        auto end = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(end - start).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
        benchmark::DoNotOptimize(ok);
    }
    percentiles(state, micros);
    out.release();
    editor.destroy();
    doc.destroy();
}

BENCHMARK(BM_ComposeSongEveryRecipe)->UseManualTime()->Iterations(320);
BENCHMARK(BM_ComposeSongValidateOnly200Bars)->UseManualTime()->Iterations(100);
BENCHMARK(BM_ComposeCheckParts)->UseManualTime()->Iterations(200);

}  // namespace
}  // namespace vx::bench

BENCHMARK_MAIN();
