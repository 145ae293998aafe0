// Opening and saving a generated song of 100,000 notes (every track kind, notes
// carrying every component). Besides the time, each run reports the peak of
// the bytes it held at once: the document and the open's temporaries (archive,
// extracted texts, the JSON tree's arena) come from one counting allocator, and
// so do the save's temporaries (JSON texts and the archive being built).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "tests/io/song/SongFixture.h"

namespace {

using namespace vx;

// Counts the bytes live through it and the most that were live at once.
struct PeakAllocator {
    Allocator table;
    u64 live = 0;
    u64 peak = 0;

    PeakAllocator() {
        table.ctx = this;
        table.alloc = [](void* ctx, u64 size, u64 align) -> void* {
            auto* self = static_cast<PeakAllocator*>(ctx);
            void* p = defaultAllocator()->alloc(defaultAllocator()->ctx, size, align);
            if (p) {
                self->live += size;
                if (self->live > self->peak) self->peak = self->live;
            }
            return p;
        };
        table.free = [](void* ctx, void* p, u64 size) {
            auto* self = static_cast<PeakAllocator*>(ctx);
            self->live -= size;
            defaultAllocator()->free(defaultAllocator()->ctx, p, size);
        };
    }
};

constexpr u32 kNotes = 100000;

// The generated song and its file, made once.
struct Song {
    Document doc;
    std::string file;
    Song() {
        doc.init(nullptr);
        test::generateSong(doc, kNotes);
        void* bytes = nullptr;
        u64 size = 0;
        if (saveProject(doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size))
            file.assign(static_cast<const char*>(bytes), size);
        archiveFree(nullptr, bytes);
    }
};

Song& song() {
    static Song* s = new Song();
    return *s;
}

double mebibytes(u64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

void openSong(benchmark::State& state) {
    const std::string& file = song().file;
    u64 peak = 0;
    for (auto _ : state) {
        PeakAllocator counting;
        Document doc;
        doc.init(&counting.table);
        ProjectExtras extras;
        extras.init(&counting.table);
        u8 result = openProject(file.data(), file.size(), &doc, &extras);
        if (result != kOpenLoaded) state.SkipWithError("the song did not open");
        benchmark::DoNotOptimize(doc.entities.pool.slotCount());
        extras.destroy();
        doc.destroy();
        peak = counting.peak;
    }
    state.counters["fileMiB"] = mebibytes(file.size());
    state.counters["peakMiB"] = mebibytes(peak);
}
BENCHMARK(openSong)->Unit(benchmark::kMillisecond);

void saveSong(benchmark::State& state) {
    const Document& doc = song().doc;
    u64 peak = 0;
    u64 size = 0;
    for (auto _ : state) {
        PeakAllocator counting;
        void* bytes = nullptr;
        if (!saveProject(doc, nullptr, nullptr, nullptr, 0, &counting.table, &bytes, &size))
            state.SkipWithError("the song did not save");
        archiveFree(&counting.table, bytes);
        peak = counting.peak;
    }
    state.counters["fileMiB"] = mebibytes(size);
    state.counters["peakMiB"] = mebibytes(peak);
}
BENCHMARK(saveSong)->Unit(benchmark::kMillisecond);

// A song of nothing but markers, each with a member this version does not read,
// so every one is looked up, inserted in tick order and has a kept member
// written back. Rows are found by a linear search, so the time grows with the
// square of the count; the range shows the curve.
std::string markerSong(u32 count) {
    std::string json = "{\"ppq\": 960, \"markers\": [";
    for (u32 i = 0; i < count; ++i) {
        if (i) json += ", ";
        json += "{\"id\": " + std::to_string(i + 10) + ", \"tick\": " + std::to_string(i * 480) +
                ", \"name\": \"m" + std::to_string(i) + "\", \"future\": [1]}";
    }
    json += "]}";
    static const char kFormat[] = "{\"format\": \"kivo-json\", \"version\": 2}";
    ArchiveInput entries[2] = {{"format.json", kFormat, sizeof kFormat - 1}, {"song.json", json.data(), json.size()}};
    void* bytes = nullptr;
    u64 size = 0;
    std::string file;
    if (archiveWrite(entries, 2, nullptr, &bytes, &size, 0)) file.assign(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    return file;
}

void openAndSaveMarkers(benchmark::State& state) {
    std::string file = markerSong(u32(state.range(0)));
    for (auto _ : state) {
        Document doc;
        doc.init(nullptr);
        ProjectExtras extras;
        extras.init(nullptr);
        if (openProject(file.data(), file.size(), &doc, &extras) != kOpenLoaded) state.SkipWithError("no open");
        void* bytes = nullptr;
        u64 size = 0;
        if (!saveProject(doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size)) state.SkipWithError("no save");
        archiveFree(nullptr, bytes);
        extras.destroy();
        doc.destroy();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(openAndSaveMarkers)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    song();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak resident set: %.1f MiB (includes the generated song)\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
