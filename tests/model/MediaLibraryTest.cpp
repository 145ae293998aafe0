/*
 * Drives the media library and the kit library directly, without a document, and checks what their
 * records hold after each call. The media tests add a record, find it by the id the add returned
 * and read its fields; calls that change a record take that id, and a refusal shows as false or as
 * id 0. Some tests keep a record pointer across later calls on the same record, so those calls
 * have to change it in place. Two tests watch memory: one looks for leaks, the other makes a
 * chosen allocation fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/model/KitLibrary.h"
#include "core/model/MediaLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Ties init and destroy to a scope, so the library is given back even when an ASSERT leaves the
// test early. A test that needs its own allocator has to call init and destroy itself.
struct Media {
    MediaLibrary library;
    Media() { library.init(nullptr); }
    ~Media() { library.destroy(); }
};

TEST(MediaLibrary, PlaceholdersAndNames) {
    Media m;
    // 62 ASCII bytes then a two-byte character: the cut moves back before it.
    std::string name = std::string(62, 'a') + "\xC3\xA9" + "z";
    // The character's first byte sits at index 62 and its second at 63. A plain cut at 63 bytes
    // would keep half of it and leave invalid UTF-8.
    u32 id = m.library.addPlaceholder(name.c_str(), "/songs/take.wav");
    // Ids are handed out in order from 1, which leaves 0 free to mean a refusal. The checks below
    // count on it: 2 comes next, and 3 has no record yet.
    ASSERT_EQ(id, 1u);
    const MediaSource* source = m.library.find(id);
    EXPECT_EQ(std::string(source->name), std::string(62, 'a'));
    EXPECT_STREQ(source->path, "/songs/take.wav");
    // A null name and path are accepted, and the path is stored as an empty string, so a reader
    // can treat it as text without a null check.
    EXPECT_EQ(m.library.addPlaceholder(nullptr, nullptr), 2u);
    EXPECT_STREQ(m.library.find(2)->path, "");
    EXPECT_EQ(m.library.find(3), nullptr);
    // With no frames and no rate the length must come out as 0, not as the NaN that 0 / 0 would
    // give.
    EXPECT_EQ(m.library.find(2)->seconds(), 0.0);
}

// One loud sample on each side shows that a block keeps the minimum and maximum of the two sides'
// average, and that coarser levels carry both up.
TEST(MediaLibrary, AttachBuildsTheWaveform) {
    Media m;
    u32 id = m.library.addPlaceholder("rec", "/r.wav");
    std::vector<f32> stereo(2000);
    // Samples are interleaved: frame i has its left side at 2 * i and its right side at 2 * i + 1.
    for (u32 i = 0; i < 1000; ++i) {
        stereo[2 * i] = i == 700 ? 0.8f : 0.1f;
        stereo[2 * i + 1] = i == 70 ? -0.6f : 0.1f;
    }
    ASSERT_TRUE(m.library.attach(id, stereo.data(), 1000, 2, 1000));
    const MediaSource* source = m.library.find(id);
    EXPECT_EQ(source->frames, 1000u);
    EXPECT_EQ(source->seconds(), 1.0);
    // Level 0 has one pair per 64 frames, rounded up: 1000 / 64 = 15.6 gives 16. Each next level
    // joins four pairs into one, 16 to 4 to 1, and then stays at 1 instead of falling to 0.
    const u32 expectedPairs[kWaveformLevels] = {16, 4, 1, 1, 1, 1, 1, 1};
    for (u32 k = 0; k < kWaveformLevels; ++k) {
        // The count is in floats, two to a pair. That is why block b has its minimum at 2 * b and
        // its maximum at 2 * b + 1 below.
        EXPECT_EQ(source->levels[k].count, expectedPairs[k] * 2) << "level " << k;
    }
    // Block 1 holds frame 70: (0.1 - 0.6) / 2; block 10 holds frame 700.
    EXPECT_FLOAT_EQ(source->levels[0][2 * 1], -0.25f);
    // Frame 70 only lowers the minimum of its block; the other frames average 0.1 and set the
    // maximum.
    EXPECT_FLOAT_EQ(source->levels[0][2 * 1 + 1], 0.1f);
    EXPECT_FLOAT_EQ(source->levels[0][2 * 10 + 1], 0.45f);
    // The last level has one pair for the whole recording, so it joins the minimum from block 1
    // with the maximum from block 10.
    EXPECT_FLOAT_EQ(source->levels[7][0], -0.25f);
    EXPECT_FLOAT_EQ(source->levels[7][1], 0.45f);

    // Attaching again replaces samples and levels.
    std::vector<f32> mono(64, 0.5f);
    ASSERT_TRUE(m.library.attach(id, mono.data(), 64, 1, 44100));
    // The pointer found before the second attach is read again here, so attach must reuse the
    // record. 64 frames fill exactly one block, which is one pair.
    EXPECT_EQ(source->levels[0].count, 2u);
    EXPECT_EQ(source->levels[0][0], 0.0f) << "minima start from 0";
    EXPECT_EQ(source->levels[0][1], 0.5f);
    // Index 1 is the right side of frame 0: mono input is stored as interleaved stereo.
    EXPECT_EQ(source->samples[1], 0.5f) << "one channel gives equal sides";
}

// Each row departs from a valid call (5 mono frames at 48000 on an existing recording) in one
// respect, so an accepted row points at the check that let it through.
TEST(MediaLibrary, AttachRefusals) {
    Media m;
    u32 rec = m.library.addPlaceholder("rec", "/r.wav");
    u32 video = m.library.addYouTube("v", "dQw4w9WgXcQ", 212);
    u32 picture = m.library.addPicture("p", "/p.png", 5);
    std::vector<f32> s(20, 0.1f);
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    const struct {
        const char* what;
        u32 id;
        const f32* samples;
        // The lying count is 2^62 - 1. As stereo floats that is 2^65 - 8 bytes, more than 64 bits
        // can hold, so it has to be refused before a size is computed from it or a sample is read.
        u64 frames;
        u32 channels;
        f64 rate;
    } kCases[] = {
        {"three channels", rec, s.data(), 5, 3, 48000},
        {"no channels", rec, s.data(), 5, 0, 48000},
        {"no samples", rec, nullptr, 5, 1, 48000},
        {"no frames", rec, s.data(), 0, 1, 48000},
        {"rate 0", rec, s.data(), 5, 1, 0},
        {"rate not a number", rec, s.data(), 5, 1, nan},
        {"rate infinite", rec, s.data(), 5, 1, std::numeric_limits<f64>::infinity()},
        {"lying frame count", rec, s.data(), ~u64(0) / 4, 1, 48000},
        {"missing record", 99, s.data(), 5, 1, 48000},
        {"video", video, s.data(), 5, 1, 48000},
        {"picture", picture, s.data(), 5, 1, 48000},
    };
    for (const auto& c : kCases) {
        EXPECT_FALSE(m.library.attach(c.id, c.samples, c.frames, c.channels, c.rate)) << c.what;
    }
    // The refused calls must not leave samples behind on the one record that could have taken
    // them.
    EXPECT_EQ(m.library.find(rec)->samples, nullptr);
}

// A video's id is 1 to 32 letters, digits, dashes or underscores; the two long rows have 32 and 33
// characters.
TEST(MediaLibrary, Videos) {
    Media m;
    static const struct {
        const char* id;
        bool added;
    } kCases[] = {
        {"dQw4w9WgXcQ", true},
        {"a", true},
        {"A-_z09", true},
        {"abcdefghijklmnopqrstuvwxyz012345", true},
        {"abcdefghijklmnopqrstuvwxyz0123456", false},
        {"dQw4w9.WgXcQ", false},
        {"a b", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : kCases) {
        u32 id = m.library.addYouTube("v", c.id, 10);
        // The null row needs its own text here, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(id != 0, c.added) << (c.id ? c.id : "(null)");
        if (!id) continue;
        const MediaSource* source = m.library.find(id);
        EXPECT_EQ(std::string(source->path), std::string("youtube:") + c.id);
        EXPECT_TRUE(source->isVideo());
        EXPECT_EQ(source->seconds(), 10.0);
    }
    // Adding and setting treat a bad length differently: addYouTube keeps the record and stores 0,
    // while setDuration refuses. The largest length taken is at least 1000000.
    u32 id = m.library.addYouTube("v", "abc", 2000000);
    ASSERT_NE(id, 0u) << "a bad length keeps the video with no duration";
    EXPECT_EQ(m.library.find(id)->duration, 0.0);
    EXPECT_TRUE(m.library.setDuration(id, 1000000));
    EXPECT_FALSE(m.library.setDuration(id, -1));
    EXPECT_FALSE(m.library.setDuration(id, std::numeric_limits<f64>::quiet_NaN()));
    // A record counts as a video through its path, and something must follow the prefix.
    u32 plain = m.library.addPlaceholder("p", "youtube:");
    EXPECT_FALSE(m.library.find(plain)->isVideo()) << "the prefix alone is no video";
    EXPECT_FALSE(m.library.setDuration(plain, 5)) << "a recording has no duration of its own";
    EXPECT_TRUE(m.library.setVideo(id, 1920, 1080));
    EXPECT_EQ(m.library.find(id)->videoWidth, 1920u);
    EXPECT_FALSE(m.library.setVideo(99, 1, 1));
}

// The alternate is a video id kept on a recording beside its own path. It may have 15 characters,
// fewer than the 32 of a video record.
TEST(MediaLibrary, AlternateVideo) {
    Media m;
    u32 rec = m.library.addPlaceholder("rec", "/r.wav");
    u32 video = m.library.addYouTube("v", "abc", 10);
    u32 picture = m.library.addPicture("p", "/p.png", 5);
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    const struct {
        const char* what;
        u32 id;
        const char* videoId;
        f64 offset;
        f64 seconds;
        bool ok;
    } kCases[] = {
        {"set", rec, "abcdefghijklmno", -12.5, 300, true},
        {"16 characters", rec, "abcdefghijklmnop", 0, 300, false},
        {"bad character", rec, "abc.def", 0, 300, false},
        {"negative seconds", rec, "abc", 0, -1, false},
        {"seconds too long", rec, "abc", 0, 1000001, false},
        {"seconds not a number", rec, "abc", 0, nan, false},
        {"offset too far", rec, "abc", -1000000, 10, false},
        {"offset not a number", rec, "abc", nan, 10, false},
        {"missing record", 99, "abc", 0, 10, false},
        {"video record", video, "abc", 0, 10, false},
        {"picture", picture, "abc", 0, 10, false},
    };
    // The first row succeeds and the later rows on the same recording fail, so the checks after
    // the loop also prove that a refusal leaves the earlier alternate untouched.
    for (const auto& c : kCases) {
        EXPECT_EQ(m.library.setYouTubeAlt(c.id, c.videoId, c.offset, c.seconds), c.ok) << c.what;
    }
    const MediaSource* source = m.library.find(rec);
    EXPECT_STREQ(source->youtube, "abcdefghijklmno");
    EXPECT_EQ(source->youtubeShift, -12.5);
    EXPECT_TRUE(source->hasVideoId());
    EXPECT_EQ(source->seconds(), 300.0) << "no samples and no rate: the video's duration";
    EXPECT_FALSE(m.library.setPicture(rec, 5)) << "a record with a video id is no picture";
    // An empty id removes the alternate. The offset and length passed with it are ignored and both
    // fields go back to 0.
    EXPECT_TRUE(m.library.setYouTubeAlt(rec, "", 99, 99));
    EXPECT_STREQ(source->youtube, "");
    EXPECT_EQ(source->youtubeShift, 0.0);
    EXPECT_EQ(source->duration, 0.0);
    EXPECT_FALSE(source->hasVideoId());
}

TEST(MediaLibrary, Pictures) {
    Media m;
    u32 picture = m.library.addPicture("p", "/p.png", 12);
    ASSERT_NE(picture, 0u);
    EXPECT_EQ(m.library.find(picture)->picture, 1);
    EXPECT_EQ(m.library.find(picture)->seconds(), 12.0);
    EXPECT_EQ(m.library.addPicture("p", "/p.png", -1), 0u);
    EXPECT_EQ(m.library.addPicture("p", "/p.png", 1000001), 0u);
    // This path would make the record a video as well, and a record cannot be both.
    EXPECT_EQ(m.library.addPicture("p", "youtube:abc", 1), 0u);
    std::vector<f32> s(10, 0.1f);
    u32 rec = m.library.addPlaceholder("rec", "/r.wav");
    ASSERT_TRUE(m.library.attach(rec, s.data(), 10, 1, 48000));
    EXPECT_FALSE(m.library.setPicture(rec, 5)) << "a record with samples";
    u32 known = m.library.addPlaceholder("k", "/k.wav");
    // Set by hand to get a recording whose length is known while its samples are not attached;
    // that alone must stop it from becoming a picture.
    m.library.find(known)->framesKnown = 480;
    EXPECT_FALSE(m.library.setPicture(known, 5)) << "a recording of known length";
    EXPECT_FALSE(m.library.setPicture(99, 5));
}

TEST(MediaLibrary, GivesBackEveryByte) {
    // Declared outside the inner block, because the library frees its memory in the destructor of
    // Media and the check has to come after that.
    test::LiveCheck live;
    {
        Media m;
        std::vector<f32> s(2 * 100000, 0.25f);
        for (u32 i = 0; i < 5; ++i) {
            u32 id = m.library.addPlaceholder("rec", "/r.wav");
            // The frame count shrinks each round (100000, 50000, 33333, ...) and the next line
            // replaces the samples at once, so a replaced buffer that was not freed would show up.
            m.library.attach(id, s.data(), 100000 / (i + 1), 2, 48000);
            m.library.attach(id, s.data(), 1000, 1, 48000);
        }
        m.library.addYouTube("v", "abc", 5);
        m.library.addPicture("p", "/p.png", 5);
        // The library must be usable again after clear, without another init.
        m.library.clear();
        u32 id = m.library.addPlaceholder("rec", "/r.wav");
        m.library.attach(id, s.data(), 5000, 2, 48000);
    }
    live.expectNoLeak();
}

TEST(MediaLibrary, FailedSampleMemoryKeepsTheRecord) {
    test::FailingAllocator failing(0);
    MediaLibrary library;
    library.init(failing.get());
    u32 id = library.addPlaceholder("rec", "/r.wav");
    std::vector<f32> s(200, 0.25f);
    ASSERT_TRUE(library.attach(id, s.data(), 100, 2, 48000));
    // Makes the very next allocation fail, which is the first one the second attach asks for.
    failing.failAt = failing.calls + 1;
    // 50 frames would fit in the memory held for 100, yet the call fails: new memory is obtained
    // before the old samples are given up, which is what keeps the record whole.
    EXPECT_FALSE(library.attach(id, s.data(), 50, 2, 48000));
    EXPECT_EQ(library.find(id)->frames, 100u) << "left as it was";
    // 100 frames make two blocks, so two pairs or 4 floats.
    EXPECT_EQ(library.find(id)->levels[0].count, 4u);
    // Must run before the count of live blocks is read and while the allocator still exists.
    library.destroy();
    EXPECT_EQ(failing.liveBlocks, 0);
}

// --- Kits -----------------------------------------------------------------------------

TEST(KitLibrary, AddFindAdopt) {
    KitLibrary kits;
    kits.init(nullptr);
    // The caller proposes the id. A new key takes it, and the return value tells which id the key
    // has in the end.
    EXPECT_EQ(kits.add("kits/rock", "Rock", 10, false), 10u);
    EXPECT_EQ(kits.add("kits/rock", "Other", 11, true), 10u) << "a known key gives its id";
    // Without a name the last argument picks the default: true gives "Instrument", false gives
    // "Kit".
    EXPECT_EQ(kits.add("inst/piano", "", 12, true), 12u);
    EXPECT_STREQ(kits.find(12)->name, "Instrument");
    EXPECT_EQ(kits.add("kits/jazz", nullptr, 13, false), 13u);
    EXPECT_STREQ(kits.find(13)->name, "Kit");
    EXPECT_EQ(kits.add("", "x", 14, false), 0u);
    EXPECT_EQ(kits.add(nullptr, "x", 14, false), 0u);
    EXPECT_EQ(kits.add("kits/x", "x", 0, false), 0u);
    EXPECT_EQ(kits.findKey("kits/rock"), 10u);
    // A key must match as a whole; a prefix of a stored key finds nothing.
    EXPECT_EQ(kits.findKey("kits/roc"), 0u);
    EXPECT_EQ(kits.find(0), nullptr);
    EXPECT_EQ(kits.find(99), nullptr);

    // Names and keys are cut to their fields; a long key still finds its record.
    std::string longKey(600, 'k');
    std::string longName(100, 'n');
    EXPECT_EQ(kits.add(longKey.c_str(), longName.c_str(), 20, false), 20u);
    EXPECT_EQ(std::string(kits.find(20)->key).size(), 511u);
    EXPECT_EQ(std::string(kits.find(20)->name).size(), 63u);
    // The lookup has to cut the 600 characters to 511 as the stored key was, or the same key would
    // be added twice.
    EXPECT_EQ(kits.add(longKey.c_str(), "again", 21, false), 20u);

    KitRef ref{};
    ref.id = 30;
    // Both fields are filled to the last byte with no terminator, so adopt must end them itself.
    std::memset(ref.name, 'x', sizeof ref.name);
    std::memset(ref.key, 'y', sizeof ref.key);
    EXPECT_TRUE(kits.adopt(ref));
    EXPECT_EQ(std::string(kits.find(30)->name).size(), 63u);
    EXPECT_EQ(std::string(kits.find(30)->key).size(), 511u);
    EXPECT_TRUE(kits.adopt(ref)) << "present already";
    ref.id = 0;
    EXPECT_FALSE(kits.adopt(ref));
    ref.id = 31;
    ref.key[0] = 0;
    EXPECT_FALSE(kits.adopt(ref));
    // Ids 10, 12, 13, 20 and 30: the repeated and refused calls added nothing.
    EXPECT_EQ(kits.kits.count, 5u);
    kits.destroy();
}

}  // namespace
}  // namespace vx
