// Parsing a ~10 MB generated JSON document with jsonParse and with
// nlohmann-json (as a yardstick), and writing a song-like document with
// JsonWriter. Run by hand: bench_json [--benchmark_filter=...].
//
// After the benchmarks, a side-by-side table: jsonParse, nlohmann-json and
// simdjson's DOM parser (when the build found it) on three inputs, a saved
// "song.json", a text of numbers and a text of strings, in MB/s with the
// ratios of jsonParse to the others.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#if KIVO_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "core/base/Arena.h"
#include "core/io/Json.h"
#include "core/io/song/SongJson.h"
#include "tests/io/song/SongFixture.h"

namespace {

// A small deterministic generator, so every run parses the same bytes.
struct Random {
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    unsigned next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return unsigned(state >> 11);
    }
    unsigned below(unsigned n) { return next() % n; }
};

void addNumber(std::string& out, Random& r) {
    char buffer[48];
    switch (r.below(5)) {
    case 0: std::snprintf(buffer, sizeof buffer, "%u", r.below(128)); break;
    case 1: std::snprintf(buffer, sizeof buffer, "%d", int(r.next() % 2000000) - 1000000); break;
    case 2: std::snprintf(buffer, sizeof buffer, "%.3f", r.below(100000) / 7.0); break;
    case 3: std::snprintf(buffer, sizeof buffer, "%.17g", r.next() / 3.0e9); break;
    default: std::snprintf(buffer, sizeof buffer, "%.6ge%d", r.below(1000) / 10.0, int(r.below(40)) - 20); break;
    }
    out += buffer;
}

void addString(std::string& out, Random& r) {
    static const char* const kPieces[] = {"bar",      "Am7",    "verse ",   "\\n",    "\\\"quoted\\\"", "caf\\u00e9",
                                          "\\t",      "chorus", "\\\\path", "\xc3\xa9t\xc3\xa9", "\\ud834\\udd1e", " ",
                                          "strum up", "\\/",    "0123",     "lead"};
    out += '"';
    unsigned pieces = 1 + r.below(6);
    for (unsigned i = 0; i < pieces; ++i) out += kPieces[r.below(16)];
    out += '"';
}

void addValue(std::string& out, Random& r, int depth);

void addObject(std::string& out, Random& r, int depth) {
    static const char* const kKeys[] = {"id", "name", "tick", "length", "velocity", "string", "fret", "notes",
                                        "bend", "label", "tracks", "clips", "on", "gainDb", "pan", "voice"};
    out += "{";
    unsigned members = 1 + r.below(8);
    for (unsigned i = 0; i < members; ++i) {
        if (i) out += ", ";
        out += '"';
        out += kKeys[r.below(16)];
        out += "\": ";
        addValue(out, r, depth + 1);
    }
    out += "}";
}

void addArray(std::string& out, Random& r, int depth) {
    out += "[";
    unsigned items = r.below(12);
    for (unsigned i = 0; i < items; ++i) {
        if (i) out += ",";
        addValue(out, r, depth + 1);
    }
    out += "]";
}

void addValue(std::string& out, Random& r, int depth) {
    unsigned pick = r.below(depth > 6 ? 6 : 9);
    if (pick < 3) {
        addNumber(out, r);
    } else if (pick < 5) {
        addString(out, r);
    } else if (pick == 5) {
        out += r.below(3) == 0 ? "null" : r.below(2) ? "true" : "false";
    } else if (pick < 8) {
        addObject(out, r, depth);
    } else {
        addArray(out, r, depth);
    }
}

// Argument 0: a warm heap, as in a long-running server, where freed memory
// stays with the process. Argument 1: glibc's default policy, which hands
// the freed top of the heap back to the system, so the next parse faults in
// fresh pages; on a virtual machine that cost can outweigh the parse itself.
// Both parsers run under the same policy.
struct HeapPolicy {
    explicit HeapPolicy(benchmark::State& state) {
        mallopt(M_TRIM_THRESHOLD, state.range(0) == 0 ? 1 << 30 : 128 * 1024);
        mallopt(M_MMAP_THRESHOLD, state.range(0) == 0 ? 1 << 30 : 128 * 1024);
        state.SetLabel(state.range(0) == 0 ? "warm heap" : "heap trimmed after each parse");
    }
};

const std::string& document() {
    static const std::string text = [] {
        std::string out;
        Random r;
        out += "{\"songs\": [\n";
        for (int i = 0; out.size() < 10 * 1000 * 1000; ++i) {
            if (i) out += ",\n";
            addObject(out, r, 1);
        }
        out += "\n]}\n";
        return out;
    }();
    return text;
}

void BM_JsonParse(benchmark::State& state) {
    const std::string& text = document();
    HeapPolicy policy(state);
    vx::Arena arena;
    arena.init(nullptr, 64 * 1024);
    for (auto _ : state) {
        vx::JsonValue* root = vx::jsonParse(text.data(), text.size(), &arena);
        if (!root) state.SkipWithError("document refused");
        benchmark::DoNotOptimize(root);
        arena.destroy();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document();
    HeapPolicy policy(state);
    for (auto _ : state) {
        nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (root.is_discarded()) state.SkipWithError("document refused");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_NlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Rewrites the parsed document through JsonWriter: every container pretty,
// arrays of plain numbers compact, as the song file is laid out.
void writeValue(vx::JsonWriter& w, const vx::JsonValue* v, int depth) {
    switch (v->kind) {
    case vx::kJsonBoolean: w.boolean(v->boolean != 0); break;
    case vx::kJsonNumber: w.number(v->number); break;
    case vx::kJsonString: w.string(v->string); break;
    case vx::kJsonArray: {
        bool compact = true;
        for (const vx::JsonValue* c = v->child; c; c = c->next) compact = compact && c->kind == vx::kJsonNumber;
        w.beginArray(compact || depth > 40);
        for (const vx::JsonValue* c = v->child; c; c = c->next) writeValue(w, c, depth + 1);
        w.endArray();
        break;
    }
    case vx::kJsonObject:
        w.beginObject(depth > 40);
        for (const vx::JsonValue* c = v->child; c; c = c->next) {
            w.key(c->key);
            writeValue(w, c, depth + 1);
        }
        w.endObject();
        break;
    default: w.null(); break;
    }
}

void BM_JsonWriter(benchmark::State& state) {
    const std::string& text = document();
    HeapPolicy policy(state);
    vx::Arena arena;
    arena.init(nullptr, 64 * 1024);
    vx::JsonValue* root = vx::jsonParse(text.data(), text.size(), &arena);
    if (!root) state.SkipWithError("document refused");
    int64_t written = 0;
    for (auto _ : state) {
        vx::JsonWriter w;
        w.init(nullptr);
        if (root) writeValue(w, root, 0);
        written += w.text.count;
        benchmark::DoNotOptimize(w.text.items);
        w.destroy();
    }
    state.SetBytesProcessed(written);
    arena.destroy();
}
BENCHMARK(BM_JsonWriter)->Arg(0)->Unit(benchmark::kMillisecond);

// --- Side by side ---------------------------------------------------------------

// "song.json" of a generated song of 100,000 notes, as the song file holds it.
std::string songText() {
    vx::Document doc;
    doc.init(nullptr);
    vx::test::generateSong(doc, 100000);
    vx::JsonWriter w;
    w.init(nullptr);
    vx::writeSong(doc, w, nullptr);
    std::string out(w.text.items, w.text.count);
    w.destroy();
    doc.destroy();
    return out;
}

// Objects of numbers, as automation and tempo lists are: ~10 MB.
std::string numbersText() {
    std::string out = "[";
    Random r;
    for (int i = 0; out.size() < 10 * 1000 * 1000; ++i) {
        if (i) out += ",";
        out += "[";
        for (int k = 0; k < 16; ++k) {
            if (k) out += ",";
            addNumber(out, r);
        }
        out += "]";
    }
    out += "]";
    return out;
}

// Arrays of strings, as names and lyrics are: ~10 MB.
std::string stringsText() {
    std::string out = "[";
    Random r;
    for (int i = 0; out.size() < 10 * 1000 * 1000; ++i) {
        if (i) out += ",";
        out += "[";
        for (int k = 0; k < 8; ++k) {
            if (k) out += ",";
            addString(out, r);
        }
        out += "]";
    }
    out += "]";
    return out;
}

// The best of `runs` timed calls of `parse`, in seconds; a failed parse is -1.
template <typename Parse>
double bestSeconds(int runs, Parse parse) {
    double best = 1e30;
    for (int i = 0; i < runs + 1; ++i) {
        auto start = std::chrono::steady_clock::now();
        bool ok = parse();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) return -1;
        if (i > 0 && seconds < best) best = seconds;  // the first run warms the heap
    }
    return best;
}

void sideBySide() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    struct Input {
        const char* name;
        std::string text;
    } inputs[] = {{"song.json", songText()}, {"numbers", numbersText()}, {"strings", stringsText()}};
    std::printf("\nParsing side by side (MB/s, best of 5, warm heap)\n");
    std::printf("%-10s %8s %10s %10s %10s %12s %12s\n", "input", "MB", "jsonParse", "nlohmann", "simdjson",
                "vs nlohmann", "vs simdjson");
    for (Input& input : inputs) {
        const std::string& text = input.text;
        double mb = double(text.size()) / 1e6;
        vx::Arena arena;
        arena.init(nullptr, 64 * 1024);
        // The arena keeps its blocks from one parse to the next, as simdjson's
        // parser keeps its buffers.
        double ours = bestSeconds(5, [&] {
            arena.reset();
            vx::JsonValue* root = vx::jsonParse(text.data(), text.size(), &arena);
            benchmark::DoNotOptimize(root);
            return root != nullptr;
        });
        arena.destroy();
        double theirs = bestSeconds(5, [&] {
            nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
            benchmark::DoNotOptimize(root);
            return !root.is_discarded();
        });
        double simd = -1;
#if KIVO_BENCH_SIMDJSON
        simdjson::padded_string padded(text);
        simdjson::dom::parser parser;
        simd = bestSeconds(5, [&] {
            simdjson::dom::element root;
            bool ok = parser.parse(padded).get(root) == simdjson::SUCCESS;
            benchmark::DoNotOptimize(root);
            return ok;
        });
#endif
        auto rate = [&](double seconds) { return seconds > 0 ? mb / seconds : 0.0; };
        std::printf("%-10s %8.1f %10.0f %10.0f %10.0f %11.2fx %11.2fx\n", input.name, mb, rate(ours), rate(theirs),
                    rate(simd), ours > 0 && theirs > 0 ? theirs / ours : 0.0, ours > 0 && simd > 0 ? simd / ours : 0.0);
    }
#if !KIVO_BENCH_SIMDJSON
    std::printf("simdjson was not found when this benchmark was built: its column is empty "
                "(scripts/deps --bench installs it).\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sideBySide();
    return 0;
}
