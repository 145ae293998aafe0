// MusicXML import over the shared MusicXML files, beside a well-known outside
// importer run under node in the same run (installed into the build folder
// with `npm ci` from tests/compare/alphatab). Prints both times for one pass
// over all files and their ratio. Run by hand: bench_musicxml.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ImportGrowth.h"
#include "core/io/import/MusicXml.h"
#include "core/model/Document.h"

namespace {

// One score held in memory. The name stays relative to kRoot, because sideBySide passes it to node
// after changing into that folder; the bytes are the whole file, so timed passes never touch the
// disk.
struct File {
    std::string name;
    std::string bytes;
};
std::vector<File> gFiles;
const char* const kRoot = KIVO_TESTDATA_DIR "/scores";

// Returns what a shell command writes to its standard output. A command that cannot start or exits
// with a nonzero status gives an empty string, even if it had already printed something, so
// callers only need to test for empty output.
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
    // The status run sees is that of sort, the last command in the pipe, so one missing suite
    // folder still leaves the files of the others. If the cd fails, nothing is listed and gFiles
    // stays empty. Sorting gives every run the same file order, whatever order the directory
    // returns.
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

// Each file gets a new document, destroyed before the next, so no pass builds on an earlier one.
// The note total gives the benchmark a result that depends on every import.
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

bool gCorpusRun = false;  // the side-by-side pass follows only a corpus run

void BM_ImportCorpus(benchmark::State& state) {
    gCorpusRun = true;
    // Summed outside the timed loop. These are sizes on disk, so an .mxl file counts by its
    // compressed size.
    uint64_t bytes = 0;
    for (const File& f : gFiles) bytes += f.bytes.size();
    for (auto _ : state) benchmark::DoNotOptimize(importAll());
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["files"] = double(gFiles.size());
}
BENCHMARK(BM_ImportCorpus)->Unit(benchmark::kMillisecond);

// A generated guitar and piano score of `bars` bars: notes, chords, ties,
// slurs, chord symbols, words and tempo marks, so every step of the import
// (the fretting pass included) grows with it. The complexity figure shows
// that time stays in proportion to the score.
std::string generated(int bars) {
    static const char* const kSteps[] = {"C", "D", "E", "F", "G", "A", "B"};
    std::string part;
    for (int b = 0; b < bars; ++b) {
        part += "<measure>";
        // Divisions and time signature hold until changed, so the first bar alone states them.
        // With 2 divisions to a quarter, each duration of 1 is an eighth.
        if (b == 0) part += "<attributes><divisions>2</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>";
        part += "<harmony><root><root-step>A</root-step></root><kind>minor</kind></harmony>";
        if (b % 8 == 0) part += "<direction><direction-type><words>rit.</words></direction-type><sound tempo=\"96\"/></direction>";
        // Notes 1 and 5 are chord members and share the onset before them, so eight notes make six
        // onsets. Step and octave cycle separately: in bar 0, note 0 is C3, note 1 is D4 and note
        // 7 is C4.
        for (int n = 0; n < 8; ++n) {
            // Must hold the longest note, since snprintf would cut it short and leave broken XML.
            char note[320];
            std::snprintf(note, sizeof note,
                          "<note>%s<pitch><step>%s</step><octave>%d</octave></pitch><duration>1</duration>%s"
                          "<notations>%s</notations></note>",
                          n % 4 == 1 ? "<chord/>" : "", kSteps[(b + n) % 7], 3 + (n % 3),
                          n == 7 ? "<tie type=\"start\"/>" : "", n == 0 ? "<slur type=\"start\"/>" : n == 6 ? "<slur type=\"stop\"/>" : "");
            part += note;
        }
        part += "</measure>";
    }
    return "<score-partwise><part-list><score-part id=\"G\"><part-name>Guitar</part-name></score-part>"
           "<score-part id=\"K\"><part-name>Piano</part-name></score-part></part-list><part id=\"G\">" +
           part + "</part><part id=\"K\">" + part + "</part></score-partwise>";
}

void BM_ImportGenerated(benchmark::State& state) {
    std::string text = generated(int(state.range(0)));
    for (auto _ : state) {
        vx::Document doc;
        doc.init(nullptr);
        vx::MusicXmlReport report;
        benchmark::DoNotOptimize(vx::importMusicXml(text.data(), text.size(), doc, &report));
        doc.destroy();
    }
    // The size given to the complexity fit is the number of bars, not bytes or notes.
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportGenerated)->RangeMultiplier(4)->Range(256, 16384)->Complexity()->Unit(benchmark::kMillisecond);

// Both importers, one pass over all files each, timed the same way: the
// outside one inside node (file reading and node's start left out), ours here.
void sideBySide() {
    // Shared by both sides: it is our loop count, node's --repeat value and the divisor of both
    // totals.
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
    // Adds up every "ms" figure in the output, skipping the five characters of the key itself.
    // Each figure is taken as a file's total over all passes: 40 and 60 give 100, and divided by
    // 20 passes that is 5 ms per pass.
    for (size_t at = out.find("\"ms\":"); at != std::string::npos; at = out.find("\"ms\":", at + 1)) {
        theirs += std::strtod(out.c_str() + at + 5, nullptr);
        ++read;
    }
    theirs /= kPasses;
    // Also reached when node fails, since run then returns nothing; it keeps the ratio from being
    // printed with a zero time.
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
    // Handled before the benchmark library starts, so this mode prints its one pass and nothing
    // else. The files are already loaded, which keeps reading them out of the measurement. The
    // flag must match the one given to freshProcess below.
    if (argc > 1 && std::strcmp(argv[1], "--fresh-corpus") == 0) {
        importgrowth::printPass(importgrowth::measurePass(importAll));
        return 0;
    }
    if (gFiles.empty()) {
        std::printf("no MusicXML files under %s: nothing to measure\n", kRoot);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the benchmarks, which set the flag; a filter that leaves out the corpus
    // benchmark also skips the node run.
    if (gCorpusRun) sideBySide();
    importgrowth::printGrowth("MusicXML import (bars)", 1024, [](int bars) { return generated(bars); },
                              [](const std::string& text) {
                                  vx::Document doc;
                                  doc.init(nullptr);
                                  vx::MusicXmlReport report;
                                  vx::importMusicXml(text.data(), text.size(), doc, &report);
                                  doc.destroy();
                              });
    importgrowth::Pass fresh = importgrowth::freshProcess("--fresh-corpus", 3);
    // An untimed pass, so the warm figure does not depend on which benchmarks ran before it.
    importAll();
    importgrowth::printFreshAndWarm("MusicXML import", fresh, importgrowth::bestPass(3, importAll));
    return 0;
}
