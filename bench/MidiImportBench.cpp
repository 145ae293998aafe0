// Importing Standard MIDI files into new songs: every MIDI file of Debian's
// openttd-openmsx and planetblupi-music-midi packages, a generated file of
// 100,000 notes, and generated files of growing size (the import's time must
// grow in proportion). python3-mido loading the same files (mido.MidiFile,
// timed inside Python so its start-up does not count) is the yardstick in the
// same run; the ratios are printed at the end. mido only reads the events,
// while the import also pairs the notes and builds the song (tracks, frets,
// clips, lanes, lyrics), so a ratio near 1 means the whole import costs what a
// plain read costs there. Run by hand: bench_midiimport (needs scripts/deps
// --bench; whatever is missing is skipped with a message).
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/MidiFiles.h"
#include "core/io/import/MidiImport.h"
#include "core/model/Document.h"

namespace {

using vx::u32;
using midifiles::generate;
using midifiles::midoSeconds;

std::vector<std::string> gPaths;
std::vector<std::string> gFiles;
std::string gGenerated;
std::string gGeneratedPath;
double gOursDebian = -1, gOursGenerated = -1;  // seconds per load of the set

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void loadDebianFiles() {
    const char* folders[] = {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/planetblupi/music"};
    for (const char* folder : folders) {
        DIR* d = opendir(folder);
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".mid") {
                gPaths.push_back(std::string(folder) + "/" + name);
                gFiles.push_back(readFile(gPaths.back()));
            }
        }
        closedir(d);
    }
}

// Imports one file; the notes written.
u32 importOnce(const std::string& bytes) {
    vx::Document doc;
    doc.init(nullptr);
    vx::MidiImportReport report = {};
    vx::importMidi(bytes.data(), bytes.size(), doc, &report);
    doc.destroy();
    return report.notesWritten;
}

void BM_ImportDebianFiles(benchmark::State& state) {
    if (gFiles.empty()) {
        state.SkipWithError("openttd-openmsx and planetblupi-music-midi are not installed (scripts/deps --bench)");
        return;
    }
    size_t bytes = 0;
    for (const std::string& f : gFiles) bytes += f.size();
    u32 notes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        notes = 0;
        for (const std::string& f : gFiles) notes += importOnce(f);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gOursDebian = seconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * notes);
    state.counters["files"] = double(gFiles.size());
}
BENCHMARK(BM_ImportDebianFiles)->Unit(benchmark::kMillisecond);

void BM_ImportGenerated100k(benchmark::State& state) {
    u32 notes = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) notes = importOnce(gGenerated);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gOursGenerated = seconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gGenerated.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * notes);
}
BENCHMARK(BM_ImportGenerated100k)->Unit(benchmark::kMillisecond);

// The same song shape at growing sizes: time per note must stay flat.
void BM_ImportGrowing(benchmark::State& state) {
    std::string bytes = generate(u32(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(importOnce(bytes));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ImportGrowing)->RangeMultiplier(4)->Range(4096, 262144)->Unit(benchmark::kMillisecond)->Complexity();

void printRatio(const char* what, double ours, double theirs) {
    if (ours < 0) return;
    if (theirs < 0) {
        std::printf("%s: %.2f ms per load; python3-mido is missing, no ratio (scripts/deps --bench)\n", what, ours * 1e3);
        return;
    }
    std::printf("%s: import %.2f ms, mido load %.2f ms, mido / import = %.1fx\n", what, ours * 1e3, theirs * 1e3,
                theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
    loadDebianFiles();
    gGenerated = generate(100000);
    gGeneratedPath = "/tmp/kivo-bench-100k.mid";
    {
        std::ofstream out(gGeneratedPath, std::ios::binary);
        out << gGenerated;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nSide by side with python3-mido (same files, same run):\n");
    printRatio("Debian MIDI files", gOursDebian, midoSeconds(gPaths));
    printRatio("generated 100,000 notes", gOursGenerated, midoSeconds({gGeneratedPath}));
    std::remove(gGeneratedPath.c_str());
    return 0;
}
