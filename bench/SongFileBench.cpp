// Opening and saving a generated song of 100,000 notes (every track kind, notes
// carrying every component). Besides the time, each run reports the peak of
// the bytes it held at once: the document and the open's temporaries (archive,
// extracted texts, the JSON tree's arena) come from one counting allocator, and
// so do the save's temporaries (JSON texts and the archive being built).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/ImportGrowth.h"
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

// Songs of many markers or many clips, each item with a member this version
// does not read, so every one is looked up by id, put in its table's order and
// has a kept member written back: open and save should grow close to linearly
// with the count. Clips come with one placement each on a single voice.
std::string zipSong(const std::string& json) {
    static const char kFormat[] = "{\"format\": \"kivo-json\", \"version\": 2}";
    ArchiveInput entries[2] = {{"format.json", kFormat, sizeof kFormat - 1}, {"song.json", json.data(), json.size()}};
    void* bytes = nullptr;
    u64 size = 0;
    std::string file;
    if (archiveWrite(entries, 2, nullptr, &bytes, &size, 0)) file.assign(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    return file;
}

std::string markerSong(u32 count) {
    std::string json = "{\"ppq\": 960, \"markers\": [";
    for (u32 i = 0; i < count; ++i) {
        if (i) json += ", ";
        json += "{\"id\": " + std::to_string(i + 10) + ", \"tick\": " + std::to_string(u64(i) * 480) +
                ", \"name\": \"m" + std::to_string(i) + "\", \"future\": [1]}";
    }
    json += "]}";
    return zipSong(json);
}

// `kept`: each clip and placement carries an unread member; without it the
// clips are as bare as a clip can be. `noted`: each clip holds one note, which
// goes into its clip's list as the clip is read.
std::string clipSong(u32 count, bool kept, bool placed, bool noted = false) {
    std::string json =
        "{\"ppq\": 960, \"tracks\": [{\"id\": 1, \"tuning\": [64, 59, 55, 50, 45, 40], \"voices\": [2]}], "
        "\"clips\": [";
    const char* extra = kept ? ", \"future\": [1]" : "";
    const char* note = noted ? ", \"notes\": [{\"start\": 0, \"length\": 480, \"string\": 1, \"fret\": 3}]" : "";
    for (u32 i = 0; i < count; ++i) {
        if (i) json += ", ";
        json += "{\"id\": " + std::to_string(u64(i) * 2 + 10) + ", \"track\": 1, \"length\": 3840" + extra + note +
                "}";
    }
    json += "]";
    if (placed) {
        json += ", \"placements\": [";
        for (u32 i = 0; i < count; ++i) {
            if (i) json += ", ";
            json += "{\"id\": " + std::to_string(u64(i) * 2 + 11) + ", \"voice\": 2, \"clip\": " +
                    std::to_string(u64(i) * 2 + 10) + ", \"start\": " + std::to_string(u64(i) * 3840) + extra + "}";
        }
        json += "]";
    }
    json += "}";
    return zipSong(json);
}

const std::string& cachedFile(char kind, u32 count) {
    static std::string files[3][8];
    static u32 counts[3][8];
    u32 k = kind == 'm' ? 0 : kind == 'c' ? 1 : 2;
    for (u32 i = 0; i < 8; ++i) {
        if (counts[k][i] == count) return files[k][i];
        if (counts[k][i] == 0) {
            counts[k][i] = count;
            files[k][i] = kind == 'm' ? markerSong(count) : clipSong(count, kind == 'c', kind == 'c');
            return files[k][i];
        }
    }
    static std::string none;
    return none;
}

void openMany(benchmark::State& state, char kind) {
    const std::string& file = cachedFile(kind, u32(state.range(0)));
    for (auto _ : state) {
        Document doc;
        doc.init(nullptr);
        ProjectExtras extras;
        extras.init(nullptr);
        if (openProject(file.data(), file.size(), &doc, &extras) != kOpenLoaded) state.SkipWithError("no open");
        state.PauseTiming();
        extras.destroy();
        doc.destroy();
        state.ResumeTiming();
    }
    state.counters["fileMiB"] = mebibytes(file.size());
    state.SetComplexityN(state.range(0));
}

void saveMany(benchmark::State& state, char kind) {
    const std::string& file = cachedFile(kind, u32(state.range(0)));
    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    if (openProject(file.data(), file.size(), &doc, &extras) != kOpenLoaded) state.SkipWithError("no open");
    for (auto _ : state) {
        void* bytes = nullptr;
        u64 size = 0;
        if (!saveProject(doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size)) state.SkipWithError("no save");
        archiveFree(nullptr, bytes);
    }
    extras.destroy();
    doc.destroy();
    state.SetComplexityN(state.range(0));
}

void openMarkers(benchmark::State& state) { openMany(state, 'm'); }
void saveMarkers(benchmark::State& state) { saveMany(state, 'm'); }
void openClips(benchmark::State& state) { openMany(state, 'c'); }
void saveClips(benchmark::State& state) { saveMany(state, 'c'); }
// A file of nothing but bare clips on one track.
void openEmptyClips(benchmark::State& state) { openMany(state, 'e'); }

#define VX_COUNTS ->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity()
BENCHMARK(openMarkers) VX_COUNTS;
BENCHMARK(saveMarkers) VX_COUNTS;
BENCHMARK(openClips) VX_COUNTS;
BENCHMARK(saveClips) VX_COUNTS;
#undef VX_COUNTS
BENCHMARK(openEmptyClips)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A song file carrying many entries it does not make itself (references,
// conversation threads, files of newer versions): each is carried over by
// name, so the open should grow close to linearly with their count.
void openManyEntries(benchmark::State& state) {
    u32 count = u32(state.range(0));
    static const char kFormat[] = "{\"format\": \"kivo-json\", \"version\": 2}";
    static const char kSong[] = "{\"ppq\": 960}";
    std::vector<std::string> names;
    for (u32 i = 0; i < count; ++i) names.push_back("references/" + std::to_string(i) + ".txt");
    std::vector<ArchiveInput> entries = {{"format.json", kFormat, sizeof kFormat - 1},
                                         {"song.json", kSong, sizeof kSong - 1}};
    for (const std::string& name : names) entries.push_back({name.c_str(), "x", 1});
    void* bytes = nullptr;
    u64 size = 0;
    if (!archiveWrite(entries.data(), u32(entries.size()), nullptr, &bytes, &size, 0)) state.SkipWithError("no zip");
    for (auto _ : state) {
        Document doc;
        doc.init(nullptr);
        ProjectExtras extras;
        extras.init(nullptr);
        if (openProject(bytes, size, &doc, &extras) != kOpenLoaded || extras.stash.count != count)
            state.SkipWithError("no open");
        state.PauseTiming();
        extras.destroy();
        doc.destroy();
        state.ResumeTiming();
    }
    archiveFree(nullptr, bytes);
    state.SetComplexityN(count);
}
BENCHMARK(openManyEntries)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();

// The 1,000,000-note song and songs of a quarter and a sixteenth of its notes,
// saved as files.
std::string generatedSongFile(u32 notes) {
    Document doc;
    doc.init(nullptr);
    test::generateSong(doc, notes);
    void* bytes = nullptr;
    u64 size = 0;
    std::string out;
    if (saveProject(doc, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size))
        out.assign(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    doc.destroy();
    return out;
}

// The 1,000,000-note song: the first open in the process meets fresh pages
// ("coldMs"); the later ones reuse memory the process already holds.
void openMillionNotes(benchmark::State& state) {
    static std::string file = generatedSongFile(1000000);
    u64 peak = 0;
    double cold = -1;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        PeakAllocator counting;
        Document doc;
        doc.init(&counting.table);
        ProjectExtras extras;
        extras.init(&counting.table);
        if (openProject(file.data(), file.size(), &doc, &extras) != kOpenLoaded) state.SkipWithError("no open");
        benchmark::DoNotOptimize(doc.entities.pool.slotCount());
        extras.destroy();
        doc.destroy();
        peak = counting.peak;
        if (cold < 0) cold = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["coldMs"] = cold;
    state.counters["fileMiB"] = mebibytes(file.size());
    state.counters["peakMiB"] = mebibytes(peak);
}
BENCHMARK(openMillionNotes)->Iterations(4)->Unit(benchmark::kMillisecond);

// How the open of many markers, clips (bare, or of one note each) or notes
// grows per 4x over `sizes`, each size timed the same way (best of three) so
// that small songs do not gain from memory already warm while the large one
// opens once. The bytes the open holds at its peak, per item, show that it
// needs no more per item as the song grows.
void printOpenGrowth(char kind, const char* what, const u32 (&sizes)[3]) {
    double ms[3];
    double perItem[3];
    for (int i = 0; i < 3; ++i) {
        std::string file = kind == 'm'   ? markerSong(sizes[i])
                           : kind == 'n' ? clipSong(sizes[i], false, true, true)
                           : kind == 'g' ? generatedSongFile(sizes[i])
                                         : clipSong(sizes[i], true, true);
        u64 peak = 0;
        ms[i] = importgrowth::bestMs(3, [&] {
            PeakAllocator counting;
            Document doc;
            doc.init(&counting.table);
            ProjectExtras extras;
            extras.init(&counting.table);
            openProject(file.data(), file.size(), &doc, &extras);
            extras.destroy();
            doc.destroy();
            peak = counting.peak;
        });
        perItem[i] = double(peak) / sizes[i];
    }
    std::printf("open %s: %u %.1f ms, %u %.1f ms, %u %.1f ms; growth per 4x %.2fx, %.2fx; peak bytes per item %.0f, "
                "%.0f, %.0f\n",
                what, sizes[0], ms[0], sizes[1], ms[1], sizes[2], ms[2], ms[1] / ms[0], ms[2] / ms[1], perItem[0],
                perItem[1], perItem[2]);
}

// Run alone (--benchmark_filter=openGrowth): it prints its figures. Linear
// growth is 4x per 4x; up to 6x passes.
void openGrowthPer4x(benchmark::State& state) {
    const u32 small[3] = {4000, 16000, 64000};
    const u32 large[3] = {64000, 256000, 1024000};
    const u32 notes[3] = {62500, 250000, 1000000};
    for (auto _ : state) {
        printOpenGrowth('m', "markers", small);
        printOpenGrowth('m', "markers", large);
        printOpenGrowth('c', "clips", small);
        printOpenGrowth('c', "clips", large);
        printOpenGrowth('n', "clips of one note", small);
        printOpenGrowth('n', "clips of one note", large);
        printOpenGrowth('g', "notes", notes);
    }
}
BENCHMARK(openGrowthPer4x)->Iterations(1)->Unit(benchmark::kSecond);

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
