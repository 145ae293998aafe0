// Big songs open whole and in order: a clip whose notes come out of time
// order, and songs of up to a million markers or clips. No time is taken here;
// how the open grows shows as the bytes it holds at its peak per item, counted
// by an allocator, which must stay about the same from the smallest song to
// the largest.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/io/song/SongFile.h"
#include "tests/io/song/SongTestSupport.h"

namespace vx {
namespace {

using test::songFileOf;

// Counts the bytes live through it and the most that were live at once.
struct PeakCount {
    Allocator table;
    u64 live = 0;
    u64 peak = 0;

    PeakCount() {
        table.ctx = this;
        table.alloc = [](void* ctx, u64 size, u64 align) -> void* {
            auto* self = static_cast<PeakCount*>(ctx);
            void* p = defaultAllocator()->alloc(defaultAllocator()->ctx, size, align);
            if (p) {
                self->live += size;
                self->peak = std::max(self->peak, self->live);
            }
            return p;
        };
        table.free = [](void* ctx, void* p, u64 size) {
            auto* self = static_cast<PeakCount*>(ctx);
            if (p) self->live -= size;
            defaultAllocator()->free(defaultAllocator()->ctx, p, size);
        };
    }
};

// A song opened on a counting allocator.
struct CountedSong {
    PeakCount count;
    Document doc;
    ProjectExtras extras;
    u8 result = 0;

    explicit CountedSong(const std::string& bytes) {
        doc.init(&count.table);
        extras.init(&count.table);
        result = openProject(bytes.data(), bytes.size(), &doc, &extras);
    }
    ~CountedSong() {
        extras.destroy();
        doc.destroy();
    }
};

// Peak bytes per item of the largest song against the smallest: an open that
// grows in proportion keeps this near 1.
void expectPeakInProportion(const std::vector<u32>& sizes, const std::vector<u64>& peaks) {
    double first = double(peaks.front()) / sizes.front();
    double last = double(peaks.back()) / sizes.back();
    EXPECT_LT(last, first * 1.5) << "bytes per item: " << first << " at " << sizes.front() << ", " << last << " at "
                                 << sizes.back();
}

// One keys clip of `count` notes, four at each tick, written in shuffled order.
std::string shuffledNotesSong(u32 count) {
    std::vector<u32> order(count);
    for (u32 i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(48));
    static const int kPitches[4] = {60, 64, 67, 72};
    std::string notes;
    notes.reserve(u64(count) * 64);
    for (u32 i : order) {
        if (!notes.empty()) notes += ", ";
        notes += "{\"start\": " + std::to_string(u64(i / 4) * 240) + ", \"length\": 240, \"pitch\": " +
                 std::to_string(kPitches[i % 4]) + "}";
    }
    u64 length = u64(count / 4 + 1) * 240;
    return songFileOf("{\"ppq\": 960, \"tracks\": [{\"id\": 1, \"kind\": \"keys\", \"voices\": [2]}], "
                      "\"clips\": [{\"id\": 3, \"track\": 1, \"length\": " +
                      std::to_string(length) + ", \"notes\": [" + notes + "]}]}");
}

TEST(SongGrowth, NotesOutOfTimeOrderOpenInTheirListsOrder) {
    const std::vector<u32> sizes = {30000, 100000, 300000};
    std::vector<u64> peaks;
    for (u32 n : sizes) {
        SCOPED_TRACE(n);
        CountedSong song(shuffledNotesSong(n));
        ASSERT_EQ(song.result, kOpenLoaded);
        EXPECT_EQ(song.extras.skipped, 0u);
        const DocContent* clip = song.doc.content(3);
        ASSERT_TRUE(clip);
        ASSERT_EQ(clip->notes.count, n);
        // The list's order: tick, then (no strings on keys) the slot.
        u32 outOfOrder = 0;
        for (u32 i = 1; i < n; ++i) {
            EntityRecord a, b;
            song.doc.entities.read(clip->notes.items[i - 1], &a);
            song.doc.entities.read(clip->notes.items[i], &b);
            bool before = a.noteBase.start < b.noteBase.start ||
                          (a.noteBase.start == b.noteBase.start &&
                           clip->notes.items[i - 1].index < clip->notes.items[i].index);
            outOfOrder += before ? 0 : 1;
        }
        EXPECT_EQ(outOfOrder, 0u);
        EntityRecord last;
        song.doc.entities.read(clip->notes.items[n - 1], &last);
        EXPECT_EQ(last.noteBase.start, i64((n - 1) / 4) * 240);
        peaks.push_back(song.count.peak);
    }
    expectPeakInProportion(sizes, peaks);
}

// Markers one every eighth note, each with a member this version does not read
// (kept and written back).
std::string markerSong(u32 count) {
    std::string json = "{\"ppq\": 960, \"markers\": [";
    json.reserve(u64(count) * 64);
    for (u32 i = 0; i < count; ++i) {
        if (i) json += ", ";
        json += "{\"id\": " + std::to_string(i + 10) + ", \"tick\": " + std::to_string(u64(i) * 480) +
                ", \"name\": \"m" + std::to_string(i) + "\", \"future\": [1]}";
    }
    return songFileOf(json + "]}");
}

// Bare clips on one track, each placed once on its voice, one after another.
std::string clipSong(u32 count) {
    std::string json =
        "{\"ppq\": 960, \"tracks\": [{\"id\": 1, \"tuning\": [64, 59, 55, 50, 45, 40], \"voices\": [2]}], "
        "\"clips\": [";
    json.reserve(u64(count) * 120);
    for (u32 i = 0; i < count; ++i) {
        if (i) json += ", ";
        json += "{\"id\": " + std::to_string(u64(i) * 2 + 10) + ", \"track\": 1, \"length\": 3840}";
    }
    json += "], \"placements\": [";
    for (u32 i = 0; i < count; ++i) {
        if (i) json += ", ";
        json += "{\"id\": " + std::to_string(u64(i) * 2 + 11) + ", \"voice\": 2, \"clip\": " +
                std::to_string(u64(i) * 2 + 10) + ", \"start\": " + std::to_string(u64(i) * 3840) + "}";
    }
    return songFileOf(json + "]}");
}

TEST(SongGrowth, AMillionMarkersOpen) {
    const std::vector<u32> sizes = {64000, 256000, 1000000};
    std::vector<u64> peaks;
    for (u32 n : sizes) {
        SCOPED_TRACE(n);
        CountedSong song(markerSong(n));
        ASSERT_EQ(song.result, kOpenLoaded);
        EXPECT_EQ(song.extras.skipped, 0u);
        ASSERT_EQ(song.doc.markers.count, n);
        EXPECT_EQ(song.doc.markers.items[0].id, 10u);
        EXPECT_EQ(song.doc.markers.items[n - 1].id, n + 9);
        EXPECT_EQ(song.doc.markers.items[n - 1].tick, i64(n - 1) * 480);
        EXPECT_EQ(song.doc.keptItems.count, n);
        peaks.push_back(song.count.peak);
    }
    expectPeakInProportion(sizes, peaks);
}

TEST(SongGrowth, AMillionClipsOpen) {
    const std::vector<u32> sizes = {64000, 256000, 1000000};
    std::vector<u64> peaks;
    for (u32 n : sizes) {
        SCOPED_TRACE(n);
        CountedSong song(clipSong(n));
        ASSERT_EQ(song.result, kOpenLoaded);
        EXPECT_EQ(song.extras.skipped, 0u);
        ASSERT_EQ(song.doc.contents.count, n);
        ASSERT_EQ(song.doc.instances.count, n);
        EXPECT_EQ(song.doc.contents.items[n - 1].id, (n - 1) * 2 + 10);
        EXPECT_EQ(song.doc.instances.items[n - 1].start, i64(n - 1) * 3840);
        peaks.push_back(song.count.peak);
    }
    expectPeakInProportion(sizes, peaks);
}

}  // namespace
}  // namespace vx
