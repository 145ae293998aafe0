// Recordings on recording lanes: sox makes the takes, they go into the song's
// media on lanes of their own, and the engine plays them frame by frame at
// speed 1 or through its clip stretchers otherwise.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/engine/Engine.h"
#include "core/io/Wav.h"
#include "core/model/Document.h"
#include "tests/audio/engine/EngineTestKit.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Checks how the engine plays recorded takes, using the take's own samples as the reference. A
// test makes a take with sox, puts it on a lane through the document's edit history, calls the
// engine's update, then plays and renders blocks. At speed 1 the output must equal the take times
// the lane's gain exactly; at other speeds the tests look at stretcher counts, stream state and
// peaks. Without a take from sox the tests skip.
constexpr f64 kRate = 44100;
constexpr u32 kBlock = 512;

// A take made by sox: `seconds` of a stereo sine at `hz` (the right side a
// fifth above), 32-bit float at 44.1 kHz; empty when sox is missing.
std::vector<f32> soxTake(f64 seconds, f64 hz) {
    // An empty vector is the one failure signal: a missing program, a failed command, a failed
    // decode and a file that is not stereo give the same result.
    if (!test::haveProgram("sox")) return {};
    test::TempDir dir;
    std::string path = dir.file("take.wav");
    char command[512];
    std::snprintf(command, sizeof command,
                  "sox -n -r 44100 -c 2 -e floating-point -b 32 '%s' synth %g sine %g sine %g gain -6 2>/dev/null",
                  path.c_str(), seconds, hz, hz * 1.5);
    if (test::runCommand(command) != 0) return {};
    std::string bytes = test::readText(path);
    AudioData audio;
    audio.init(nullptr);
    std::vector<f32> samples;
    // The copy takes two floats per frame, interleaved left then right, so it depends on the
    // channel check. It must also come before destroy releases the decoded data.
    if (decodeAudio(reinterpret_cast<const u8*>(bytes.data()), bytes.size(), &audio) && audio.channels == 2)
        samples.assign(audio.samples.items, audio.samples.items + size_t(audio.frames) * 2);
    audio.destroy();
    return samples;
}

// An engine over a song whose only sound is its recording lanes.
struct Rig : test::ProbeRig<test::Probe> {
    Rig() : ProbeRig(kRate, kBlock, kSlotSoundFont) {}
    Document& doc() { return song->document; }
    // A lane playing `take` from `start` seconds; answers the lane id.
    u32 addLane(const std::vector<f32>& take, f64 start = 0) {
        u32 media = doc().media.addPlaceholder("take", nullptr);
        EXPECT_TRUE(doc().media.attach(media, take.data(), take.size() / 2, 2, kRate));
        MediaTrack lane{};
        lane.id = doc().newId();
        lane.mediaId = media;
        lane.start = start;
        lane.volume = 100;
        // The row goes in as one history step; the tests then call update before they expect the
        // engine to play it.
        song->editor.history.begin("lane");
        song->editor.history.writeRow(&doc(), kTableMediaTracks, lane.id, &lane);
        song->editor.history.commit();
        return lane.id;
    }
    void setMuted(u32 laneId, bool muted) {
        MediaTrack lane{};
        // The row is read first because the whole row is written back, and start, volume and media
        // must come through unchanged. The flags byte is replaced outright by 1 or 0.
        EXPECT_TRUE(doc().readRow(kTableMediaTracks, laneId, &lane));
        lane.flags = u8(muted ? 1 : 0);
        song->editor.history.begin("mute");
        song->editor.history.writeRow(&doc(), kTableMediaTracks, laneId, &lane);
        song->editor.history.commit();
    }
    // A speed other than 1 wants stretchers, made by `update`.
    void setSpeed(f64 speed) {
        // Both sides must learn the speed: rate is the control side's value, and the command
        // reaches the audio side. The last test sends the command alone to get a speed with no
        // stretcher behind it.
        e->rate = speed;
        e->send(kCmdSpeed, speed, nullptr, 0, 0);
    }
    std::vector<f32> frames(u32 n) { return test::renderFrames(*e, n, block); }
    f32 gain() const { return e->current->recordings[0].gain; }
};

// The bounds count frames, and both sides of a frame are looked at. Doubling the default end wraps
// to a value that is still huge, so the vector's size ends the loop.
f64 peakOf(const std::vector<f32>& x, size_t from = 0, size_t to = ~size_t(0)) {
    f64 m = 0;
    for (size_t i = from * 2; i < x.size() && i < to * 2; ++i) m = std::fmax(m, std::fabs(x[i]));
    return m;
}

TEST(EngineMedia, ARecordingPlaysExactlyAtSpeedOneAndStretchedOtherwise) {
    std::vector<f32> take = soxTake(2, 441);
    if (take.empty()) GTEST_SKIP() << "sox missing (scripts/deps --test)";
    struct Case {
        const char* name;
        f64 laneStart;
        f64 speed;  // from the second block on
        bool exact;
    };
    const Case cases[] = {
        {"speed 1 from the song's start", 0, 1, true},
        {"speed 1 on a lane starting late", 0.25, 1, true},
        {"speed 1.1 switches to the stretcher", 0, 1.1, false},
        {"speed 0.8 switches to the stretcher", 0, 0.8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.addLane(take, c.laneStart);
        r.e->update();
        r.e->play(0);
        std::vector<f32> first = r.frames(kBlock);
        ASSERT_NE(r.e->current, nullptr);
        ASSERT_EQ(r.e->current->recordings.count, 1u);
        EXPECT_EQ(r.e->current->recordings[0].warped, 1) << "a lane without pins follows the song's time";
        const f32 g = r.gain();
        const i64 lead = i64(c.laneStart * kRate);
        for (i64 j = 0; j < kBlock; ++j) {
            f32 want = j < lead ? 0.0f : g * take[2 * size_t(j - lead)];
            ASSERT_EQ(first[2 * j], want) << "frame " << j;
        }
        if (c.speed != 1) {
            r.setSpeed(c.speed);
            r.e->update();
            EXPECT_GE(r.e->clipStretcherCount, 1u);
        }
        std::vector<f32> rest = r.frames(8 * kBlock);
        if (c.exact) {
            for (i64 j = 0; j < 8 * i64(kBlock); ++j) {
                // These blocks follow frame 511, hence the kBlock added to the take's index. The
                // right side is compared here, as the left was in the first block.
                i64 at = j + kBlock - lead;
                f32 want = at < 0 ? 0.0f : g * take[2 * size_t(at) + 1];
                ASSERT_EQ(rest[2 * j + 1], want) << "frame " << j;
            }
            EXPECT_EQ(r.e->mediaStreams[0].started, 0);
        } else {
            EXPECT_EQ(r.e->mediaStreams[0].started, 1) << "the stretcher plays from the next segment";
            // Six blocks are passed over to let the stretcher build up its output. The take peaks
            // near 0.5 after the -6 dB gain, so the limit is about half its level.
            EXPECT_GT(peakOf(rest, 6 * kBlock), 0.25 * g) << "the stretched recording sounds";
            bool differs = false;
            for (size_t j = 0; j < kBlock && !differs; ++j) differs = rest[2 * j] != g * take[2 * (j + kBlock)];
            EXPECT_TRUE(differs);
        }
    }
}

TEST(EngineMedia, ALoopJumpCrossfadesWithoutAClick) {
    std::vector<f32> take = soxTake(2, 441);
    if (take.empty()) GTEST_SKIP() << "sox missing (scripts/deps --test)";
    Rig r;
    r.addLane(take);
    // A loop of 0.3013 s: the jump lands on another phase of the sine.
    Document& d = r.doc();
    // Ticks run at 1920 a second here, so the loop ends at tick 578. At 441 Hz a period is 100
    // frames, and the jump near frame 13275 falls three quarters into one, where the sine is
    // lowest.
    ASSERT_TRUE(d.setLoop(0, i64(0.3013 * 1920), true));
    r.e->update();
    r.e->play(0);
    // 40 blocks are 20480 frames: past the first jump near frame 13275 and short of the next, a
    // loop length later.
    std::vector<f32> out = r.frames(40 * kBlock);
    const f64 jump = f64(d.loop.end) / 1920 * kRate;
    // The largest step of the sine itself, and the largest step anywhere.
    f64 sineStep = 0;
    for (size_t j = 1; j < size_t(jump) - 2; ++j) sineStep = std::fmax(sineStep, std::fabs(out[2 * j] - out[2 * j - 2]));
    f64 step = 0;
    for (size_t j = 1; j < out.size() / 2; ++j) step = std::fmax(step, std::fabs(out[2 * j] - out[2 * j - 2]));
    EXPECT_LT(step, 1.6 * sineStep) << "no click at the loop jumps";
    // Without the crossfade the jump is a step of about half the sine's swing.
    f64 hard = std::fabs(r.gain() * (take[0] - take[2 * size_t(jump)]));
    EXPECT_GT(hard, 4 * sineStep) << "the loop is chosen so that a hard jump would click";
    EXPECT_EQ(r.e->crossfadeLength, u32(kRate * 0.008));
}

TEST(EngineMedia, AMutedLaneIsSkippedAndItsStreamRestarts) {
    std::vector<f32> take = soxTake(3, 220);
    if (take.empty()) GTEST_SKIP() << "sox missing (scripts/deps --test)";
    Rig r;
    u32 lane = r.addLane(take);
    r.setSpeed(1.25);
    r.e->update();
    r.e->play(0);
    std::vector<f32> loud = r.frames(20 * kBlock);
    EXPECT_GT(peakOf(loud, 10 * kBlock), 0.1);
    EXPECT_EQ(r.e->mediaStreams[0].started, 1);
    // Kept to compare with the position after the mute. The 10 muted and 20 audible blocks move
    // the song on by 30 * 512 / 44100 * 1.25, about 0.435 s.
    f64 before = r.e->mediaStreams[0].source;
    r.setMuted(lane, true);
    r.e->update();
    std::vector<f32> muted = r.frames(10 * kBlock);
    EXPECT_EQ(peakOf(muted), 0.0) << "gain 0 is silent";
    EXPECT_EQ(r.e->mediaStreams[0].started, 0) << "and its stream stops";
    r.setMuted(lane, false);
    r.e->update();
    // Sized before the counter is read, and filled by calling render directly, since frames would
    // build a vector of its own in the counted stretch.
    std::vector<f32> back(2 * 20 * size_t(kBlock));
    // The audio side takes no memory, restarting a stretcher included.
    u64 taken = defaultAllocatorStats().allocationsEver;
    for (u32 k = 0; k < 20; ++k) r.e->render(back.data() + 2 * size_t(k) * kBlock, kBlock, 0);
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, taken);
    EXPECT_EQ(r.e->mediaStreams[0].started, 1) << "audible again: the stream starts afresh";
    EXPECT_GT(r.e->mediaStreams[0].source, before + 0.2) << "from where the song is now";
    EXPECT_GT(peakOf(back, 10 * kBlock), 0.1);
}

TEST(EngineMedia, TheNinthRecordingNeedingAStretcherIsSilent) {
    std::vector<f32> take = soxTake(1, 330);
    if (take.empty()) GTEST_SKIP() << "sox missing (scripts/deps --test)";
    struct Case {
        const char* name;
        u32 audible;  // the one lane left unmuted
        bool heard;
    };
    const Case cases[] = {
        {"the first lane has a stretcher", 0, true},
        {"the eighth lane has a stretcher", 7, true},
        {"the ninth lane has none", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        std::vector<u32> lanes;
        for (u32 i = 0; i < 9; ++i) lanes.push_back(r.addLane(take));
        // Muting does not free a stretcher for another lane: with lanes 0 to 7 muted the ninth
        // still gets none and the count stays 8.
        for (u32 i = 0; i < 9; ++i)
            if (i != c.audible) r.setMuted(lanes[i], true);
        r.setSpeed(1.1);
        r.e->update();
        EXPECT_EQ(r.e->clipStretcherCount, 8u);
        r.e->play(0);
        // 30 blocks at 1.1 use about 0.38 s of the 1 s take, so silence cannot come from reaching
        // its end.
        std::vector<f32> out = r.frames(30 * kBlock);
        if (c.heard)
            EXPECT_GT(peakOf(out, 10 * kBlock), 0.1);
        else
            EXPECT_EQ(peakOf(out), 0.0);
    }
}

TEST(EngineMedia, WithoutAStretcherYetAStretchedRecordingWaitsSilently) {
    std::vector<f32> take = soxTake(1, 330);
    if (take.empty()) GTEST_SKIP() << "sox missing (scripts/deps --test)";
    Rig r;
    r.addLane(take);
    // This update still sees speed 1, which needs no stretcher, so it has to come before the speed
    // command.
    r.e->update();
    // The audio side alone changes speed: no stretcher was made for it.
    r.e->send(kCmdSpeed, 1.5, nullptr, 0, 0);
    r.e->play(0);
    std::vector<f32> out = r.frames(10 * kBlock);
    EXPECT_EQ(r.e->clipStretcherCount, 0u);
    EXPECT_EQ(peakOf(out), 0.0);
}

}  // namespace
}  // namespace vx
