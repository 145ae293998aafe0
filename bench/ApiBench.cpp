// The C interface around the song file: what opening and saving a generated
// song of 100,000 notes through vx_project_open and vx_project_save costs
// beside the song-file functions alone (the session, the cleared history, the
// opened hash, the song id), printed as a ratio; and making each template song.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/api/VxDocument.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "tests/io/song/SongFixture.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

constexpr u32 kNotes = 100000;

// Built on the first call and never freed, so the reference stays valid until the process ends and
// both benchmarks work on the same bytes. They fetch it before their loops, which keeps generating
// the notes out of the timing. A failed save leaves the string empty.
const std::string& songFile() {
    static std::string* file = [] {
        Document doc;
        doc.init(nullptr);
        test::generateSong(doc, kNotes);
        void* bytes = nullptr;
        u64 size = 0;
        auto* out = new std::string();
        if (saveProject(doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size))
            out->assign(static_cast<const char*>(bytes), size);
        archiveFree(nullptr, bytes);
        doc.destroy();
        return out;
    }();
    return *file;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each iteration opens the same bytes both ways, one after the other, so a slow spell of the
// machine tends to hit both. t1 ends the first span and starts the second. The benchmark's own
// time covers the two together; the separate costs are only in the counters.
void openSideBySide(benchmark::State& state) {
    const std::string& file = songFile();
    double coreMs = 0, apiMs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        Document doc;
        doc.init(nullptr);
        ProjectExtras extras;
        extras.init(nullptr);
        if (openProject(file.data(), file.size(), &doc, &extras) != kOpenLoaded) state.SkipWithError("core open");
        // Tearing down is timed here too, because vx_document_destroy falls inside the other span.
        extras.destroy();
        doc.destroy();
        Clock::time_point t1 = Clock::now();
        VXDocument* opened = vx_project_open(file.data(), file.size(), nullptr, nullptr);
        if (!opened) state.SkipWithError("C interface open");
        vx_document_destroy(opened);
        Clock::time_point t2 = Clock::now();
        coreMs += millis(t1 - t0);
        apiMs += millis(t2 - t1);
    }
    double n = double(state.iterations());
    state.counters["coreMs"] = coreMs / n;
    state.counters["apiMs"] = apiMs / n;
    // Above 1 the C interface costs more: 40 ms against 50 ms gives 1.25. The test avoids dividing
    // by zero.
    state.counters["api/core"] = coreMs > 0 ? apiMs / coreMs : 0;
}
BENCHMARK(openSideBySide)->Iterations(8)->Unit(benchmark::kMillisecond);

void saveSideBySide(benchmark::State& state) {
    const std::string& file = songFile();
    // Opened once, outside the loop: both savers write this same document, the core one through
    // doc->document and doc->extras.
    VXDocument* doc = vx_project_open(file.data(), file.size(), nullptr, nullptr);
    if (!doc) {
        state.SkipWithError("the song did not open");
        return;
    }
    double coreMs = 0, apiMs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        void* bytes = nullptr;
        u64 size = 0;
        if (!saveProject(doc->document, nullptr, &doc->extras, nullptr, 0, nullptr, &bytes, &size))
            state.SkipWithError("core save");
        archiveFree(nullptr, bytes);
        Clock::time_point t1 = Clock::now();
        if (!vx_project_save(doc, nullptr, nullptr, 0, &bytes, &size)) state.SkipWithError("C interface save");
        // Each saver's bytes go back through the free function of its own interface, within its
        // own span.
        vx_project_free(bytes);
        Clock::time_point t2 = Clock::now();
        coreMs += millis(t1 - t0);
        apiMs += millis(t2 - t1);
    }
    vx_document_destroy(doc);
    double n = double(state.iterations());
    state.counters["coreMs"] = coreMs / n;
    state.counters["apiMs"] = apiMs / n;
    state.counters["api/core"] = coreMs > 0 ? apiMs / coreMs : 0;
}
BENCHMARK(saveSideBySide)->Iterations(8)->Unit(benchmark::kMillisecond);

void createTemplate(benchmark::State& state) {
    int index = int(state.range(0));
    for (auto _ : state) {
        VXDocument* doc = vx_document_create_template(index);
        benchmark::DoNotOptimize(doc);
        vx_document_destroy(doc);
    }
}
// DenseRange includes both ends, so this makes eight runs, index 0 to 7.
BENCHMARK(createTemplate)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
