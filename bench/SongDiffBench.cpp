// The differences between a song and an edited copy of it, as the assistant
// takes them after its edits: a generated song of 64 guitar tracks and 100,000
// notes, copied through the song image, then one note changed, or 1,000 notes
// changed (400 frets, 300 moved to another tick, 300 deleted). Pairing every
// record with "the first free equal record" of the other song goes through a
// hashed index, so the cost grows with the song, not with its square; the
// description of every change is timed with the 1,000-change case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/edit/SongDiff.h"
#include "core/net/SongImage.h"

namespace {

using namespace vx;

constexpr u32 kTracks = 64;
constexpr u32 kNotes = 100000;

struct Songs {
    Document before{};
    Document after{};
    Array<Handle> notes{};

    Songs() {
        before.init(nullptr);
        notes.init(nullptr);
        u32 perTrack = kNotes / kTracks + 1;
        // Six strings, one note every eighth on each: a clip long enough for
        // its share of the notes.
        i64 length = i64(perTrack / 6 + 1) * 480;
        u32 written = 0;
        for (u32 t = 0; t < kTracks; ++t) {
            char name[32];
            std::snprintf(name, sizeof name, "Guitar %u", t + 1);
            u32 track = before.addTrack(name, kTuningStandard);
            u32 voice = before.addVoice(track);
            u32 clip = before.addClipContent(track, length);
            before.addClipInstance(voice, clip, 0);
            for (u32 i = 0; i < perTrack && written < kNotes; ++i, ++written) {
                EntityRecord r = emptyRecord();
                r.mask = kMaskNoteBase | kMaskNoteClip | kMaskStringFret;
                r.noteBase.start = i64(i / 6) * 480;
                r.noteBase.length = 480;
                r.noteBase.velocity = 96;
                r.noteClip.contentId = clip;
                r.stringFret.string = u8(i % 6);
                r.stringFret.fret = i8((i * 7 + t) % 12);
                Handle h = before.reserveEntityId();
                before.writeEntity(h, &r, nullptr);
                notes.push(h);
            }
        }
        copy();
    }
    ~Songs() {
        notes.release();
        after.destroy();
        before.destroy();
    }

    void copy() {
        after.destroy();
        after.init(nullptr);
        ByteWriter image;
        image.init(nullptr);
        writeSongImage(before, &image, kSongImageNoLimit);
        ByteReader reader;
        reader.init(image.bytes.items, image.bytes.count);
        bool ok = readSongImage(&reader, &after);
        image.destroy();
        if (!ok) std::abort();
    }

    // Changes `count` notes of the copy spread over the whole song.
    void change(u32 count) {
        copy();
        u32 step = notes.count / count;
        for (u32 k = 0; k < count; ++k) {
            Handle h = notes[k * step];
            EntityRecord r;
            after.entities.read(h, &r);
            u32 kind = count == 1 ? 0 : k % 10;
            if (kind < 4) {
                r.stringFret.fret = i8((r.stringFret.fret + 1) % 12);
                after.writeEntity(h, &r, nullptr);
            } else if (kind < 7) {
                r.noteBase.start += 240;
                after.writeEntity(h, &r, nullptr);
            } else {
                after.writeEntity(h, nullptr, nullptr);
            }
        }
    }
};

Songs& songs() {
    static Songs* s = new Songs();
    return *s;
}

void diffSong(benchmark::State& state) {
    u32 changed = u32(state.range(0));
    Songs& s = songs();
    s.change(changed);
    SongDiff diff;
    diff.init(nullptr);
    for (auto _ : state) {
        diffDocuments(s.before, s.after, nullptr, &diff);
        benchmark::DoNotOptimize(diff.changes.items);
    }
    state.counters["changes"] = double(diff.changes.count);
    state.counters["notes"] = double(diff.beforeRecords.count);
    diff.destroy();
}
BENCHMARK(diffSong)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same with a fresh SongDiff every time, as a caller that keeps none does:
// the copies of 200,000 records land in memory never touched before.
void diffSongFresh(benchmark::State& state) {
    Songs& s = songs();
    s.change(u32(state.range(0)));
    for (auto _ : state) {
        SongDiff diff;
        diff.init(nullptr);
        diffDocuments(s.before, s.after, nullptr, &diff);
        benchmark::DoNotOptimize(diff.changes.items);
        diff.destroy();
    }
}
BENCHMARK(diffSongFresh)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

void describeEveryChange(benchmark::State& state) {
    Songs& s = songs();
    s.change(1000);
    SongDiff diff;
    diff.init(nullptr);
    diffDocuments(s.before, s.after, nullptr, &diff);
    char title[96], detail[96];
    for (auto _ : state) {
        for (const DiffChange& c : diff.changes) {
            describeChange(diff, c, s.before, s.after, title, sizeof title, detail, sizeof detail);
            benchmark::DoNotOptimize(title);
        }
    }
    state.counters["changes"] = double(diff.changes.count);
    diff.destroy();
}
BENCHMARK(describeEveryChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
