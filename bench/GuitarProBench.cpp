// Importing Guitar Pro files into new songs: every file of the shared Guitar
// Pro 3 to 8 corpora, and generated Guitar Pro 5 files of growing size (the
// import's time must grow in proportion). alphaTab's importer loading the same
// bytes (node, timed inside the script so node's start-up does not count) is
// the yardstick in the same run; the ratio is printed at the end. alphaTab
// only builds its score model, while the import also builds the song (play
// order, clips, tracks, sounds), so a ratio near 1 means the whole import
// costs what a plain read costs there. Run by hand: bench_guitarpro (needs
// node and npm for the yardstick; whatever is missing is skipped with a message).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ImportGrowth.h"
#include "core/io/import/GuitarPro.h"
#include "core/model/Document.h"

namespace {

using vx::u32;

std::vector<std::string> gPaths;
std::vector<std::string> gFiles;
double gOursCorpus = -1;  // seconds per load of the whole corpus
u32 gNotesCorpus = 0;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

void loadCorpus() {
    int status = 0;
    std::string listing = run("find '" KIVO_TESTDATA_DIR "/scores' -path '*/guitarpro[3-8]/*' -type f 2>/dev/null | sort", &status);
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        std::string path = listing.substr(at, end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        if (path.empty()) continue;
        gPaths.push_back(path);
        gFiles.push_back(readFile(path));
    }
}

std::string le(u32 v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}
std::string intByteString(const std::string& t) { return t.empty() ? le(0, 4) : le(u32(t.size() + 1), 4) + char(t.size()) + t; }

// A Guitar Pro 5 file of `bars` 4/4 bars on one six-string track, eight
// eighth notes a bar, every other one a two-note chord with a slide.
std::string generate(u32 bars) {
    std::string s(1, char(24));
    s += "FICHIER GUITAR PRO v5.00";
    s.resize(31, '\0');
    for (int i = 0; i < 9; ++i) s += intByteString(i == 0 ? "Generated" : "");
    s += le(0, 4) + le(0, 4) + std::string(40, '\0') + std::string(30, '\0');
    for (int i = 0; i < 11; ++i) s += intByteString("");
    s += le(120, 4) + std::string(5, '\0');
    for (int c = 0; c < 64; ++c) s += le(25, 4) + char(13) + char(8) + std::string(6, '\0');
    s += std::string(38, '\0') + std::string(4, '\0');
    s += le(bars, 4) + le(1, 4);
    for (u32 b = 0; b < bars; ++b) {
        if (b) s += '\0';
        s += b == 0 ? std::string("\x03\x04\x04", 3) + std::string(4, '\0') : std::string(1, '\0');
        s += std::string(2, '\0');
    }
    s += '\0';
    s += char(0) + std::string(1, char(6)) + "Guitar" + std::string(34, '\0') + le(6, 4);
    for (u32 t : {64u, 59u, 55u, 50u, 45u, 40u, 0u}) s += le(t, 4);
    s += le(1, 4) + le(1, 4) + le(2, 4) + le(24, 4) + le(0, 4) + le(0, 4) + std::string(44, '\0') + std::string(2, '\0');
    for (u32 b = 0; b < bars; ++b) {
        s += le(8, 4);
        for (u32 k = 0; k < 8; ++k) {
            bool chord = k % 2 == 0;
            s += std::string(1, '\0') + char(1) + char(chord ? 0x60 : 0x40);
            for (u32 n = 0; n < (chord ? 2u : 1u); ++n) {
                s += std::string(1, char(0x28)) + char(1) + char((b + k) % 12) + '\0';
                s += std::string(1, '\0') + char(0x08) + char(0x02);
            }
            s += std::string(2, '\0');
        }
        s += le(0, 4) + '\0';
    }
    return s;
}

u32 importOnce(const std::string& bytes) {
    vx::Document doc;
    doc.init(nullptr);
    vx::GuitarProReport report = {};
    vx::importGuitarPro(bytes.data(), bytes.size(), doc, &report);
    doc.destroy();
    return report.notesRead;
}

void BM_ImportCorpus(benchmark::State& state) {
    if (gFiles.empty()) {
        state.SkipWithError("no Guitar Pro corpus beside the source tree");
        return;
    }
    u32 notes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        notes = 0;
        for (const std::string& f : gFiles) notes += importOnce(f);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gOursCorpus = seconds / double(state.iterations());
    gNotesCorpus = notes;
    state.SetItemsProcessed(int64_t(state.iterations()) * notes);
    state.counters["files"] = double(gFiles.size());
    state.counters["ms/file"] = gOursCorpus * 1e3 / double(gFiles.size());
}
BENCHMARK(BM_ImportCorpus)->Unit(benchmark::kMillisecond);

// The same song shape at growing sizes: time per note must stay flat.
void BM_ImportGrowing(benchmark::State& state) {
    std::string bytes = generate(u32(state.range(0)));
    u32 notes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(notes = importOnce(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * notes);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ImportGrowing)->RangeMultiplier(4)->Range(64, 16384)->Unit(benchmark::kMillisecond)->Complexity();

// The reader alone on the same files: what the import spends before the song
// is built.
void BM_ReadGrowing(benchmark::State& state) {
    std::string bytes = generate(u32(state.range(0)));
    u32 notes = 0;
    for (auto _ : state) {
        vx::GpSong song;
        std::memset(&song, 0, sizeof song);
        vx::initSong(song, nullptr);
        vx::readGuitarPro35(bytes.data(), bytes.size(), song, nullptr);
        notes = song.notes.count;
        vx::destroySong(song);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * notes);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadGrowing)->RangeMultiplier(4)->Range(64, 16384)->Unit(benchmark::kMillisecond)->Complexity();

// Milliseconds alphaTab takes to load every file once (best of three rounds
// of five loads each, per load), and the notes it saw; -1 when it cannot run.
double alphaTabSeconds(const std::vector<std::string>& paths, u32* notes) {
    if (paths.empty()) return -1;
    int status = 0;
    std::string dir = KIVO_ALPHATAB_DIR;
    std::string log = run(std::string(KIVO_SOURCE_DIR) + "/tests/compare/alphatab/setup.sh '" + dir + "' 2>&1", &status);
    if (status != 0) {
        std::printf("alphaTab is not available: %s\n", log.c_str());
        return -1;
    }
    std::string command = "cd '" + dir + "' && node counts.mjs --repeat 5";
    for (const std::string& p : paths) command += " '" + p + "'";
    double best = -1;
    for (int round = 0; round < 3; ++round) {
        // One JSON line per file, with the milliseconds its five loads took
        // and the notes of one load; files alphaTab cannot read have no "ms".
        std::string out = run(command + " 2>/dev/null", &status);
        if (status != 0) return -1;
        double ms = 0;
        unsigned long seen = 0;
        for (size_t at = out.find("\"ms\":"); at != std::string::npos; at = out.find("\"ms\":", at + 1))
            ms += std::strtod(out.c_str() + at + 5, nullptr);
        for (size_t at = out.find("\"notes\":"); at != std::string::npos; at = out.find("\"notes\":", at + 1))
            seen += std::strtoul(out.c_str() + at + 8, nullptr, 10);
        if (ms <= 0) return -1;
        double seconds = ms / 1e3 / 5;
        if (best < 0 || seconds < best) best = seconds;
        *notes = u32(seen);
    }
    return best;
}

}  // namespace

void importCorpusOnce() {
    for (const std::string& f : gFiles) importOnce(f);
}

int main(int argc, char** argv) {
    loadCorpus();
    if (argc > 1 && std::strcmp(argv[1], "--fresh-corpus") == 0) {
        importgrowth::printPass(importgrowth::measurePass(importCorpusOnce));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    importgrowth::printGrowth("Guitar Pro 5 import (bars)", 1024, [](int bars) { return generate(u32(bars)); },
                              [](const std::string& bytes) { importOnce(bytes); });
    if (!gFiles.empty()) {
        importgrowth::Pass fresh = importgrowth::freshProcess("--fresh-corpus", 3);
        importCorpusOnce();
        importgrowth::printFreshAndWarm("Guitar Pro import", fresh, importgrowth::bestPass(3, importCorpusOnce));
    }
    if (gOursCorpus < 0) return 0;
    std::printf("\nSide by side with alphaTab (same %zu files, same run):\n", gFiles.size());
    std::printf("import: %.3f ms/file, %.0f notes/s (%u notes read)\n", gOursCorpus * 1e3 / double(gFiles.size()),
                double(gNotesCorpus) / gOursCorpus, gNotesCorpus);
    u32 theirNotes = 0;
    double theirs = alphaTabSeconds(gPaths, &theirNotes);
    if (theirs < 0) {
        std::printf("alphaTab: not run, no ratio (node and npm are needed)\n");
        return 0;
    }
    std::printf("alphaTab load: %.3f ms/file, %.0f notes/s (%u notes)\n", theirs * 1e3 / double(gFiles.size()),
                double(theirNotes) / theirs, theirNotes);
    std::printf("alphaTab / import = %.2fx\n", theirs / gOursCorpus);
    return 0;
}
