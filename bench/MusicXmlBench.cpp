// MusicXML import over the shared MusicXML files, beside a well-known outside
// importer run under node in the same run (installed into the build folder
// with `npm ci` from tests/compare/alphatab). Prints both times for one pass
// over all files and their ratio. Run by hand: bench_musicxml.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/import/MusicXml.h"
#include "core/model/Document.h"

namespace {

struct File {
    std::string name;
    std::string bytes;
};
std::vector<File> gFiles;
const char* const kRoot = KIVO_TESTDATA_DIR "/scores";

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pclose(pipe) != 0) out.clear();
    return out;
}

void loadFiles() {
    std::string list = run(std::string("cd '") + kRoot +
                           "' 2>/dev/null && find musicxml-testsuite musicxml-samples musicxml3 musicxml4 -type f "
                           "\\( -iname '*.xml' -o -iname '*.mxl' -o -iname '*.musicxml' \\) | sort");
    std::istringstream lines(list);
    std::string name;
    while (std::getline(lines, name)) {
        std::ifstream in(std::string(kRoot) + "/" + name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        gFiles.push_back(File{name, bytes.str()});
    }
}

uint64_t importAll() {
    uint64_t notes = 0;
    for (const File& f : gFiles) {
        vx::Document doc;
        doc.init(nullptr);
        vx::MusicXmlReport report;
        vx::importMusicXml(f.bytes.data(), f.bytes.size(), doc, &report);
        notes += report.notesWritten;
        doc.destroy();
    }
    return notes;
}

void BM_ImportCorpus(benchmark::State& state) {
    uint64_t bytes = 0;
    for (const File& f : gFiles) bytes += f.bytes.size();
    for (auto _ : state) benchmark::DoNotOptimize(importAll());
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["files"] = double(gFiles.size());
}
BENCHMARK(BM_ImportCorpus)->Unit(benchmark::kMillisecond);

// Both importers, one pass over all files each, timed the same way: the
// outside one inside node (file reading and node's start left out), ours here.
void sideBySide() {
    constexpr int kPasses = 20;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPasses; ++i) importAll();
    double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kPasses;
    std::printf("\nMusicXML import, one pass over %zu files: ours %.2f ms\n", gFiles.size(), ours);
    std::string dir = KIVO_ALPHATAB_DIR;
    if (std::system(("sh '" KIVO_ALPHATAB_SOURCE "/setup.sh' '" + dir + "' >/dev/null 2>&1").c_str()) != 0) {
        std::printf("outside importer: not installed (node or npm missing, or npm ci failed); no ratio\n");
        return;
    }
    std::string args;
    for (const File& f : gFiles) args += " '" + f.name + "'";
    std::string out = run(std::string("cd '") + kRoot + "' && node '" + dir + "/counts.mjs' --repeat " +
                          std::to_string(kPasses) + args + " 2>/dev/null");
    double theirs = 0;
    size_t read = 0;
    for (size_t at = out.find("\"ms\":"); at != std::string::npos; at = out.find("\"ms\":", at + 1)) {
        theirs += std::strtod(out.c_str() + at + 5, nullptr);
        ++read;
    }
    theirs /= kPasses;
    if (!read) {
        std::printf("outside importer: read nothing; no ratio\n");
        return;
    }
    std::printf("outside importer (alphaTab under node): %.2f ms over the %zu files it read\n", theirs, read);
    std::printf("ratio outside / ours: %.2f\n", theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
    loadFiles();
    if (gFiles.empty()) {
        std::printf("no MusicXML files under %s: nothing to measure\n", kRoot);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sideBySide();
    return 0;
}
