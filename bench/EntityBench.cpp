// Writing notes into one clip through Document::writeEntity, as a song loader
// or an import does: chords of four fretted notes, one chord every eighth note,
// written in time order (each note lands at the end of the sorted list) and in
// shuffled order (each lands somewhere inside it, so the shift of the insertion
// grows with the clip). Sizes step by about three so the growth shows; the
// fitted complexity is printed after each family. A bulk write (a song file's
// clip, an import) goes through EntityLoad instead, which sorts the written
// notes once and merges them into the list: that family is timed shuffled too.
// The same shuffled writes with the lists held (Document::holdLists, as an
// undo writes a step back) are timed too, and so is rewriting every note of a
// filled clip in shuffled order (a velocity each: the note keeps its place).
// The hash of the filled song is timed as well, since the assistant takes it
// after every change, beside the fingerprint kept up to date through the
// writes after one note's change. After the tables, the growth per 4x of each
// way of writing is printed (in proportion is 4x; n log n a little more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/ImportGrowth.h"
#include "core/model/Document.h"
#include "core/model/EntityWriter.h"

namespace {

using namespace vx;

struct Song {
    Document doc;
    u32 clip = 0;
    Song() {
        doc.init(nullptr);
        u32 track = doc.addTrack("Guitar", kTuningStandard);
        clip = doc.addClipContent(track, i64(1) << 40);
    }
    ~Song() { doc.destroy(); }
};

std::vector<EntityRecord> chordNotes(u32 clip, i64 count, bool shuffled) {
    std::vector<EntityRecord> notes(size_t(count), emptyRecord());
    for (i64 i = 0; i < count; ++i) {
        EntityRecord& r = notes[size_t(i)];
        r.mask = kMaskNoteBase | kMaskNoteClip | kMaskStringFret;
        r.noteBase.start = (i / 4) * 480;
        r.noteBase.length = 480;
        r.noteBase.velocity = 96;
        r.noteClip.contentId = clip;
        r.stringFret.string = u8(i % 4);
        r.stringFret.fret = i8(i % 5);
    }
    if (shuffled) std::shuffle(notes.begin(), notes.end(), std::mt19937(12345));
    return notes;
}

void writeAll(Song& song, const std::vector<EntityRecord>& notes) {
    for (const EntityRecord& r : notes) song.doc.writeEntity(song.doc.reserveEntityId(), &r, nullptr);
}

// The same writes with the lists held, settled at the end.
void writeHeld(Song& song, const std::vector<EntityRecord>& notes) {
    song.doc.holdLists();
    writeAll(song, notes);
    song.doc.settleLists();
}

// Every note of the clip written again in shuffled order, each one louder:
// the notes keep their places in the list.
void rewriteAll(Song& song) {
    const Array<Handle>& list = song.doc.content(song.clip)->notes;
    std::vector<Handle> handles(list.begin(), list.end());
    std::shuffle(handles.begin(), handles.end(), std::mt19937(54321));
    EntityRecord r;
    for (Handle h : handles) {
        song.doc.entities.read(h, &r);
        r.noteBase.velocity = u8(r.noteBase.velocity % 127 + 1);
        song.doc.writeEntity(h, &r, nullptr);
    }
}

// The notes through one EntityLoad, as the song file's loader writes a clip.
void loadAll(Song& song, const std::vector<EntityRecord>& notes) {
    EntityLoad load;
    load.init(&song.doc);
    for (const EntityRecord& r : notes) {
        EntityRecord copy = r;
        load.add(song.doc.reserveEntityId(), &copy, nullptr);
    }
    load.finish();
    load.destroy();
}

enum Way { kOneByOne, kLoaded, kHeld };

void writeNotes(benchmark::State& state, bool shuffled, Way way = kOneByOne) {
    i64 n = state.range(0);
    u32 clip = Song().clip;  // every fresh song numbers its clip alike
    std::vector<EntityRecord> notes = chordNotes(clip, n, shuffled);
    for (auto _ : state) {
        state.PauseTiming();
        {
            Song song;
            state.ResumeTiming();
            if (way == kLoaded)
                loadAll(song, notes);
            else if (way == kHeld)
                writeHeld(song, notes);
            else
                writeAll(song, notes);
            benchmark::DoNotOptimize(song.doc.content(song.clip)->notes.count);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}

void BM_WriteNotesInTimeOrder(benchmark::State& state) { writeNotes(state, false); }
void BM_WriteNotesShuffled(benchmark::State& state) { writeNotes(state, true); }
void BM_LoadNotesShuffled(benchmark::State& state) { writeNotes(state, true, kLoaded); }
void BM_WriteNotesShuffledHeld(benchmark::State& state) { writeNotes(state, true, kHeld); }

void BM_RewriteNotesShuffled(benchmark::State& state) {
    i64 n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        {
            Song song;
            writeAll(song, chordNotes(song.clip, n, false));
            state.ResumeTiming();
            rewriteAll(song);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}

void BM_HashSong(benchmark::State& state) {
    i64 n = state.range(0);
    Song song;
    writeAll(song, chordNotes(song.clip, n, false));
    for (auto _ : state) benchmark::DoNotOptimize(song.doc.hash());
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}

// The fingerprint after one note's velocity changed: it costs the change,
// whatever the song's size.
void BM_FingerprintAfterOneChange(benchmark::State& state) {
    i64 n = state.range(0);
    Song song;
    writeAll(song, chordNotes(song.clip, n, false));
    benchmark::DoNotOptimize(song.doc.fingerprint());
    Handle h = song.doc.content(song.clip)->notes[u32(n / 2)];
    EntityRecord r;
    for (auto _ : state) {
        song.doc.entities.read(h, &r);
        r.noteBase.velocity = u8(r.noteBase.velocity % 127 + 1);
        song.doc.writeEntity(h, &r, nullptr);
        benchmark::DoNotOptimize(song.doc.fingerprint());
    }
    state.SetComplexityN(n);
}

}  // namespace

BENCHMARK(BM_WriteNotesInTimeOrder)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
// The shifts of the insertions add up to about n * n / 4 handles moved, so the
// fit for this family is left to the library.
BENCHMARK(BM_WriteNotesShuffled)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oAuto);
BENCHMARK(BM_LoadNotesShuffled)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_HashSong)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_WriteNotesShuffledHeld)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_RewriteNotesShuffled)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_FingerprintAfterOneChange)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

namespace {

// The best of three fills of a fresh song at 18,750, 75,000 and 300,000 notes
// and the growth per 4x between them.
template <typename Fill>
void printGrowth(const char* what, bool shuffled, Fill fill) {
    const u32 sizes[3] = {18750, 75000, 300000};
    double ms[3];
    for (int i = 0; i < 3; ++i) {
        u32 clip = Song().clip;
        std::vector<EntityRecord> notes = chordNotes(clip, sizes[i], shuffled);
        ms[i] = importgrowth::bestMs(3, [&] {
            Song song;
            fill(song, notes);
        });
    }
    std::printf("%s: %u %.1f ms, %u %.1f ms, %u %.1f ms; growth per 4x %.2fx, %.2fx\n", what, sizes[0], ms[0],
                sizes[1], ms[1], sizes[2], ms[2], ms[1] / ms[0], ms[2] / ms[1]);
}

// Run alone (--benchmark_filter=Growth): it prints its figures, each fill
// including the making and destroying of the empty song.
void BM_GrowthPer4x(benchmark::State& state) {
    for (auto _ : state) {
        printGrowth("writeEntity, time order", false, writeAll);
        printGrowth("writeEntity, shuffled", true, writeAll);
        printGrowth("EntityLoad, shuffled", true, loadAll);
        printGrowth("writeEntity, shuffled, lists held", true, writeHeld);
        // Filled in time order, then every note written again.
        printGrowth("writeEntity, each note rewritten in shuffled order", false,
                    [](Song& song, const std::vector<EntityRecord>& notes) {
                        writeAll(song, notes);
                        rewriteAll(song);
                    });
    }
}
BENCHMARK(BM_GrowthPer4x)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
