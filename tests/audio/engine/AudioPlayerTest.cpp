// The audio-clip player of slot 7: regions with fades and gains, gathering,
// jumps, and the stretched path at another speed.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/audio/dsp/Stretcher.h"
#include "core/audio/engine/AudioPlayer.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr f64 kRate = 44100;

// A second of a constant 0.5 on both sides at 44.1 kHz.
struct Clip {
    // Interleaved stereo, two floats per frame, so one second is 88,200 floats for 44,100 frames.
    // The regions point into this vector, so a clip has to outlive them, and a resize that
    // reallocates would leave them dangling.
    std::vector<f32> samples = std::vector<f32>(2 * 44100, 0.5f);
    AudioRegion region(f64 start, f64 end, f64 fadeIn = 0, f64 fadeOut = 0, f64 offset = 0) {
        AudioRegion r;
        // Zeroes the fields that are not set below, so a region carries no stray values.
        std::memset(&r, 0, sizeof r);
        r.samples = samples.data();
        r.frames = 44100;
        r.rate = kRate;
        r.start = start, r.end = end;
        r.sourceStart = offset;
        r.fadeIn = fadeIn, r.fadeOut = fadeOut;
        r.gain = 1;
        return r;
    }
};

struct Player {
    std::unique_ptr<AudioPlayer> p = std::make_unique<AudioPlayer>();
    std::vector<AudioRegion> regions;
    Player() { p->init(); }
    // The channel's dry output for `frames` frames from song time t.
    std::vector<f32> channel(f64 t, u32 frames, u32 channel = 0) {
        // The pointer and count are set again on every call because tests replace or extend
        // `regions` after construction, which may move the vector's storage.
        p->regions = regions.data();
        p->regionCount = u32(regions.size());
        p->playhead = t;
        p->secondsPerFrame = 1 / kRate;
        p->playing = 1;
        std::vector<f32> left(frames), right(frames);
        // Both sides are rendered, but only the left is returned; the clips hold the same signal
        // on both.
        p->renderChannel(channel, left.data(), right.data(), frames);
        return left;
    }
};

TEST(AudioPlayer, FadesGainsAndOverlapsShapeTheDryPath) {
    Clip clip;
    struct Case {
        const char* name;
        std::vector<AudioRegion> regions;
        f64 at;        // seconds
        f32 expected;  // left sample
    };
    // The ramps are linear on a level of 0.5. A fade of 1 ms is stretched to 4 ms, so at 2 ms it
    // is half way: 0.25. One millisecond before the end a quarter of the ramp is left: 0.125. With
    // an offset of -0.2 s, song time 0.1 reads source time -0.1, which holds nothing, while 0.3
    // reads 0.1.
    const Case cases[] = {
        {"a fade under 4 ms still ramps over 4 ms", {clip.region(0, 1, 0.001)}, 0.002, 0.25f},
        {"after 4 ms the region plays whole", {clip.region(0, 1, 0.001)}, 0.0045, 0.5f},
        {"a 5 ms fade-in is honoured", {clip.region(0, 1, 0.005)}, 0.0025, 0.25f},
        {"the end ramps 4 ms too", {clip.region(0, 0.5)}, 0.5 - 0.001, 0.125f},
        {"two overlapping regions sum", {clip.region(0, 1), clip.region(0, 1)}, 0.1, 1.0f},
        {"a region before its data is silent", {clip.region(0, 1, 0, 0, -0.2)}, 0.1, 0.0f},
        {"and sounds once the data begins", {clip.region(0, 1, 0, 0, -0.2)}, 0.3, 0.5f},
    };
    for (const Case& c : cases) {
        Player pl;
        pl.regions = c.regions;
        std::vector<f32> out = pl.channel(c.at, 16);
        // The tolerance is less than one frame of a 4 ms ramp, 0.5 / 176.4 or about 0.0028, so a
        // ramp that is one frame off fails.
        EXPECT_NEAR(out[0], c.expected, 2e-3) << c.name;
    }
}

TEST(AudioPlayer, OnlyTheFirst64OverlappingRegionsAreHeard) {
    Clip clip;
    Player pl;
    for (u32 i = 0; i < 65; ++i) pl.regions.push_back(clip.region(0, 1));
    // Heard, this region would add 500 to the expected 32.
    pl.regions[64].gain = 1000;  // would be plain to hear
    std::vector<f32> out = pl.channel(0.1, 64);
    EXPECT_NEAR(out[0], 64 * 0.5f, 1e-3);
}

TEST(AudioPlayer, MixingPansAtUnityInTheCentreAndTapsATappedChannel) {
    Player pl;
    std::vector<f32> left(8, 1.0f), right(8, 1.0f), out(16, 0.0f);
    pl.p->mixChannel(0, left.data(), right.data(), out.data(), 8, true);
    EXPECT_NEAR(out[0], 1.0f, 1e-4);
    EXPECT_NEAR(out[1], 1.0f, 1e-4);
    // Hard left at volume 0.5 gives 0.5 · √2 on the left and nothing on the right: the pan law is
    // scaled to give 1 in the centre, so a side reaches √2 at the extreme.
    pl.p->table.setChannelMix(pl.p.get(), 1, 0.5f, -1.0f);
    std::fill(out.begin(), out.end(), 0.0f);
    pl.p->mixChannel(1, left.data(), right.data(), out.data(), 8, true);
    EXPECT_NEAR(out[0], 0.5f * 1.41421f, 1e-4);
    EXPECT_NEAR(out[1], 0.0f, 1e-6);
    std::vector<f32> tap(16, 0.0f);
    f32* taps[16] = {};
    taps[2] = tap.data();
    // Bit 2 of the mask and entry 2 of the array both stand for channel 2. A tapped channel goes
    // to its tap instead of the mix, so `out` must stay zero.
    pl.p->table.setTaps(pl.p.get(), 1u << 2, taps);
    std::fill(out.begin(), out.end(), 0.0f);
    pl.p->mixChannel(2, left.data(), right.data(), out.data(), 8, true);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(tap[0], 1.0f, 1e-4);
    f32 pl0 = 0, pr0 = 0;
    pl.p->table.channelPeak(pl.p.get(), 2, &pl0, &pr0);
    EXPECT_NEAR(pl0, 1.0f, 1e-4);
    pl.p->table.channelPeak(pl.p.get(), 2, &pl0, &pr0);
    EXPECT_EQ(pl0, 0.0f) << "a peak is answered once";
}

TEST(AudioPlayer, AJumpBlendsOldAndNewWithAQuarterSine) {
    // Two regions that tell the old material (0.5) from the new (0.25).
    Clip clip;
    Player pl;
    pl.regions = {clip.region(0, 1), clip.region(2, 3)};
    pl.regions[1].gain = 0.5f;
    // The jump goes from 0.5 s, inside the first region, to 2.1 s, inside the second at half gain.
    // The 8 ms fade lasts 352.8 frames, so frame 399 is past it.
    pl.p->jumpTo = 2.1;
    pl.p->jumpFrom = 0.5;
    pl.p->jumpFade = 0.008;
    std::vector<f32> out = pl.channel(2.1, 400);
    EXPECT_NEAR(out[0], 0.5f, 1e-4) << "all old at the jump";
    u32 half = u32(0.004 * kRate);
    // At frame 176 the angle is about 0.784, just under π/4, and the blend is 0.25 · 0.706 + 0.5 ·
    // 0.708, about 0.531. That is louder than either side, which a linear fade would not give.
    f64 a = f64(half) / kRate / 0.008 * 1.5707963267948966;
    EXPECT_NEAR(out[half], 0.25 * std::sin(a) + 0.5 * std::cos(a), 1e-4);
    EXPECT_NEAR(out[399], 0.25f, 1e-4) << "all new after the fade";
}

TEST(AudioPlayer, AtHalfSpeedTheStretcherIsFedHalfTheSongSeconds) {
    Clip clip;
    // The sine must be written before `region()` is called below, as the region keeps a pointer to
    // these samples.
    clip.samples.assign(2 * 44100 * 4 / 4, 0.0f);
    for (u32 i = 0; i < 44100; ++i) clip.samples[2 * i] = clip.samples[2 * i + 1] = 0.3f * f32(std::sin(i * 0.0627));
    Player pl;
    pl.regions = {clip.region(0, 1)};
    Stretcher* stretchers[16] = {};
    stretchers[0] = createStretcher(kRate);
    ASSERT_NE(stretchers[0], nullptr);
    const u32 block = 512, feedFrames = 4 * block + 32768;
    std::vector<f32> feedL(feedFrames), feedR(feedFrames), outL(block), outR(block);
    AudioPlayer& p = *pl.p;
    p.stretchOn = 1;
    p.stretchMask = 1;
    p.stretchers = stretchers;
    p.feedFrames = feedFrames;
    p.feedLeft = feedL.data(), p.feedRight = feedR.data();
    p.outLeft = outL.data(), p.outRight = outR.data();
    p.rate = kRate;
    p.regions = pl.regions.data();
    p.regionCount = 1;
    p.playing = 1;
    // Half speed: 512 output frames cover 256 frames of song, about 5.8 ms.
    p.secondsPerFrame = 0.5 / kRate;
    std::vector<f32> left(block), right(block);
    f64 playhead = 0.1;
    double energy = 0;
    for (u32 b = 0; b < 40; ++b) {
        p.playhead = playhead;
        f64 before = p.streams[0].sourceTime;
        ASSERT_TRUE(p.renderChannel(0, left.data(), right.data(), block));
        // The first block is left out because `before` then holds the stream's position from
        // before any rendering. Later blocks may differ from the exact step by up to 1.5 source
        // frames.
        if (b > 0) { EXPECT_NEAR(p.streams[0].sourceTime - before, 0.5 * block / kRate, 1.5 / kRate) << b; }
        for (f32 x : left) energy += x * x;
        playhead += block * p.secondsPerFrame;
    }
    EXPECT_GT(energy, 1.0) << "the stretched clip sounds";
    // The same chunk at speed 1 without transposition takes the dry path.
    p.stretchOn = 0;
    p.secondsPerFrame = 1 / kRate;
    p.playhead = 0.2;
    p.renderChannel(0, left.data(), right.data(), block);
    EXPECT_NEAR(left[0], 0.3f * std::sin(f64(u32(0.2 * kRate)) * 0.0627), 1e-3);
    // The test created the stretcher and so destroys it, after the last render.
    destroyStretcher(stretchers[0]);
}

}  // namespace
}  // namespace vx
