// Cloning a song through its song image: write the image, read it into a
// fresh document, free the bytes; and cloneDocument, which takes the entities
// straight from the song. The song is
// generated: 64 tracks (fretted, drums and keys), eight four-bar clips on each,
// 100,000 notes in all, a few automation points and chord symbols. The notes
// are created clip by clip in time order ("ordered") or in a shuffled order
// ("shuffled"), as a song that was edited for a while has them, so that the
// handles' slots no longer follow time inside a clip.
//
// The yardstick is a memcpy of the image's bytes; each clone benchmark reports
// its time over that copy's as the counter "x_copy". A clone also pays for
// fresh memory (the image buffer and the new document), which a copy into a
// buffer used before does not; "x_fresh" compares with a copy into a newly
// allocated buffer instead, which isolates the clone's own work where first
// touches of memory are dear (virtual machines).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/net/SongImage.h"

namespace {

using namespace vx;

constexpr u32 kTracks = 64;
constexpr u32 kClipsPerTrack = 8;
constexpr u32 kNotes = 100000;
constexpr i64 kClipTicks = 4 * 3840;
constexpr u32 kAppend = 0xFFFFFFFFu;

struct GeneratedSong {
    Document doc;

    explicit GeneratedSong(bool shuffled) {
        doc.init(nullptr);
        std::vector<EntityRecord> notes;
        notes.reserve(kNotes);
        std::vector<u32> clips;
        for (u32 t = 0; t < kTracks; ++t) {
            u32 kind = t % 8 == 7 ? kKindDrums : (t % 8 == 6 ? kKindKeys : kKindStrings);
            u32 track = 0;
            if (kind == kKindDrums) {
                track = doc.addDrumTrack("Drums", kKitStandard);
            } else if (kind == kKindKeys) {
                track = doc.tracks.push(doc.makeKeysTrack("Keys", 0, 21, 108))->id;
            } else {
                track = doc.addTrack("Guitar", kTuningStandard);
            }
            u32 voice = doc.addVoice(track);
            for (u32 c = 0; c < kClipsPerTrack; ++c) {
                u32 clip = doc.addClipContent(track, kClipTicks);
                doc.addClipInstance(voice, clip, i64(c) * kClipTicks);
                clips.push_back(clip);
            }
        }
        // Notes spread evenly over the clips, four to a beat.
        u32 perClip = kNotes / u32(clips.size());
        u32 extra = kNotes % u32(clips.size());
        for (u32 k = 0; k < clips.size(); ++k) {
            u32 clip = clips[k];
            const Track* track = doc.trackForContent(clip);
            u32 count = perClip + (k < extra ? 1 : 0);
            for (u32 i = 0; i < count; ++i) {
                EntityRecord r = emptyRecord();
                r.mask = kMaskNoteBase | kMaskNoteClip;
                r.noteBase.start = i64(i / 4) * 240 % kClipTicks;
                r.noteBase.length = 240;
                r.noteBase.velocity = u8(64 + i % 60);
                r.noteClip.contentId = clip;
                if (track->kind == kKindKeys) {
                    r.noteBase.pitch = u8(48 + (i * 7) % 36);
                } else {
                    r.mask |= kMaskStringFret;
                    r.stringFret.string = u8(i % 4);
                    r.stringFret.fret = track->kind == kKindDrums ? 0 : i8(i % 12);
                }
                notes.push_back(r);
            }
        }
        if (shuffled) std::shuffle(notes.begin(), notes.end(), std::mt19937(2024));
        for (const EntityRecord& r : notes) doc.writeEntity(doc.reserveEntityId(), &r, nullptr);

        // A little of everything else: chord symbols, automation, a marker.
        u32 chordsTrack = doc.tracks.push(doc.makeChordsTrack("Chords"))->id;
        u32 chordsClip = doc.addClipContent(chordsTrack, kClipTicks * kClipsPerTrack);
        for (i64 bar = 0; bar < 32; ++bar) {
            EntityRecord r = emptyRecord();
            r.mask = kMaskChord | kMaskChordClip;
            r.chord.tick = bar * 3840;
            std::strcpy(r.chord.name, bar % 2 ? "G" : "Am7");
            r.chordClip.contentId = chordsClip;
            doc.writeEntity(doc.reserveEntityId(), &r, nullptr);
        }
        AutomationRow lane = {doc.newId(), doc.tracks[0].id, u8(kAutomationVolume), 0, 0, 0, 0};
        doc.writeRow(kTableAutomation, lane.id, &lane, nullptr, nullptr, kAppend);
        AutoContent content = {doc.newId(), lane.id, kClipTicks * kClipsPerTrack};
        doc.writeRow(kTableAutoContents, content.id, &content, nullptr, nullptr, kAppend);
        for (i64 p = 0; p < 64; ++p) {
            EntityRecord r = emptyRecord();
            r.mask = kMaskAutomationPoint | kMaskPointClip;
            r.automationPoint.tick = p * 960;
            r.automationPoint.value = i32(p * 2);
            r.automationPoint.shape = kShapeLinear;
            r.pointClip.contentId = content.id;
            doc.writeEntity(doc.reserveEntityId(), &r, nullptr);
        }
    }
    ~GeneratedSong() { doc.destroy(); }
};

// One clone as every caller makes it; false when the read failed.
bool cloneOnce(const Document& source) {
    Document copy;
    copy.init(nullptr);
    ByteWriter writer;
    writer.init(nullptr);
    writeSongImage(source, &writer, kSongImageNoLimit);
    ByteReader reader;
    reader.init(writer.bytes.items, writer.bytes.count);
    bool ok = readSongImage(&reader, &copy) && reader.ok && reader.pos == reader.size;
    writer.destroy();
    copy.destroy();
    return ok;
}

// Seconds of one copy of the image, into a buffer used before or into a new one.
double secondsOfCopies(const std::vector<u8>& image, u32 copies, bool fresh) {
    Allocator* alloc = defaultAllocator();
    u8* kept = static_cast<u8*>(allocBytes(alloc, image.size(), 16));
    std::memcpy(kept, image.data(), image.size());
    auto start = std::chrono::steady_clock::now();
    for (u32 i = 0; i < copies; ++i) {
        u8* target = fresh ? static_cast<u8*>(allocBytes(alloc, image.size(), 16)) : kept;
        std::memcpy(target, image.data(), image.size());
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        if (fresh) freeBytes(alloc, target, image.size());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / copies;
    freeBytes(alloc, kept, image.size());
    return seconds;
}

void clone(benchmark::State& state, bool shuffled) {
    GeneratedSong song(shuffled);
    ByteWriter writer;
    writer.init(nullptr);
    writeSongImage(song.doc, &writer, kSongImageNoLimit);
    std::vector<u8> image(writer.bytes.items, writer.bytes.items + writer.bytes.count);
    writer.destroy();

    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = cloneOnce(song.doc);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) state.SkipWithError("the clone failed");
    }
    double perClone = total / double(state.iterations());
    state.counters["image_MB"] = double(image.size()) / 1e6;
    state.counters["x_copy"] = perClone / secondsOfCopies(image, 50, false);
    state.counters["x_fresh"] = perClone / secondsOfCopies(image, 20, true);
    state.SetBytesProcessed(i64(state.iterations()) * i64(image.size()));
}

void BM_CloneOrdered(benchmark::State& state) { clone(state, false); }
void BM_CloneShuffled(benchmark::State& state) { clone(state, true); }

// cloneDocument as the assistant calls it: the same copy, with the entities
// taken from the song itself instead of through the image. "x_roundtrip" is
// its time over the image round trip's above.
void cloneDirect(benchmark::State& state, bool shuffled) {
    GeneratedSong song(shuffled);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Document copy;
        copy.init(nullptr);
        bool ok = cloneDocument(song.doc, &copy);
        copy.destroy();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) state.SkipWithError("the clone failed");
    }
    double perClone = total / double(state.iterations());
    auto start = std::chrono::steady_clock::now();
    constexpr u32 kRoundTrips = 5;
    for (u32 i = 0; i < kRoundTrips; ++i) cloneOnce(song.doc);
    double roundTrip = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRoundTrips;
    state.counters["x_roundtrip"] = perClone / roundTrip;
}

void BM_CloneDocumentOrdered(benchmark::State& state) { cloneDirect(state, false); }
void BM_CloneDocumentShuffled(benchmark::State& state) { cloneDirect(state, true); }

void BM_CopyImage(benchmark::State& state) {
    GeneratedSong song(false);
    ByteWriter writer;
    writer.init(nullptr);
    writeSongImage(song.doc, &writer, kSongImageNoLimit);
    std::vector<u8> target(writer.bytes.count);
    for (auto _ : state) {
        std::memcpy(target.data(), writer.bytes.items, writer.bytes.count);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(writer.bytes.count));
    writer.destroy();
}

}  // namespace

BENCHMARK(BM_CloneOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneDocumentOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneDocumentShuffled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
