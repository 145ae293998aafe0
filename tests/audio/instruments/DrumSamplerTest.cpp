// The drum sampler through its Instrument table: kits per channel, the drum
// synth for missing elements, chokes, flams, the lane limit and stealing,
// layers and round robin, mutes, streamed tails, determinism and memory.
#include "core/audio/instruments/DrumSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "core/audio/instruments/DrumSynth.h"
#include "core/model/Drums.h"
#include "tests/audio/instruments/KitBuilder.h"
#include "tests/audio/instruments/StreamerRig.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr double kRate = 44100;
constexpr u32 kCrash = 0, kSnare = 3, kKick = 7;

// The drum lane travels in the note's string field, and the key is the same for all hits, so
// element and technique alone choose the sound.
NoteStart hitOf(u32 element, u32 technique, u32 lane = 0, u32 velocity = 127, u32 channel = 0) {
    NoteStart n{};
    n.channel = u8(channel);
    n.key = 60;
    n.velocity = u8(velocity);
    n.string = u8(lane);
    n.technique = u8(technique);
    n.element = u8(element);
    return n;
}

// A sampler over one kit on channel 0 (the list's reference released at once).
struct Rig {
    SharedKit* kit;
    Instrument* in = nullptr;
    explicit Rig(SharedKit* k) : kit(k) {}
    // Call this once, after the kit has been filled. The sampler keeps its own hold on the kit, so
    // releasing the reference here leaves the kit alive until the sampler is destroyed.
    void make(u32 seed = kDrumSamplerSeed) {
        SharedKit* kits[16] = {kit};
        in = createSharedSampler(nullptr, kRate, 512, kits, seed);
        releaseKit(kit);
    }
    ~Rig() {
        // A rig whose make was never called has no instrument to destroy.
        if (in) in->destroy(in->object);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    void hit(const NoteStart& n) { in->start(in->object, n); }
    // The sampler was created for blocks of at most 512 frames, so longer requests are split: 1500
    // frames become 512, 512 and 476. Offsets are doubled because the output is interleaved
    // stereo.
    std::vector<f32> render(u32 frames) {
        std::vector<f32> out(2 * size_t(frames));
        for (u32 at = 0; at < frames; at += 512) {
            u32 n = frames - at < 512 ? frames - at : 512;
            in->render(in->object, out.data() + 2 * at, n);
        }
        return out;
    }
    DrumSamplerVoiceView voice(u32 i) const {
        DrumSamplerVoiceView v{};
        drumSamplerVoiceView(in, i, &v);
        return v;
    }
    // The result is in slot order, not in the order of the hits. Tests that need the newest voice
    // look for the highest age, a number that rises by one with each voice started.
    std::vector<DrumSamplerVoiceView> active() const {
        std::vector<DrumSamplerVoiceView> out;
        for (u32 i = 0; i < 256; ++i)
            if (voice(i).active) out.push_back(voice(i));
        return out;
    }
};

// The bounds count samples, not frames, so callers double their frame numbers. The default end
// lies past any vector and means up to its end.
f32 peakOf(const std::vector<f32>& v, size_t from = 0, size_t to = ~size_t(0)) {
    f32 p = 0;
    for (size_t i = from; i < v.size() && i < to; ++i) p = std::fmax(p, std::fabs(v[i]));
    return p;
}

TEST(DrumSampler, AChannelWithoutAKitPlaysNothingNotEvenTheDrumSynth) {
    Rig rig(test::newKit(false));
    test::addHit(rig.kit->kit, kKick, 0, 8000);
    rig.make();
    // Channel 1 has a null kit. The snare, which the kit on channel 0 lacks too, would reach the
    // drum synth there; here it has to stay as silent as the recorded kick.
    rig.hit(hitOf(kSnare, 0, 0, 127, 1));
    rig.hit(hitOf(kKick, 0, 0, 127, 1));
    EXPECT_EQ(peakOf(rig.render(2048)), 0.0f);
}

TEST(DrumSampler, AnElementTheKitLacksPlaysOnTheDrumSynth) {
    Rig rig(test::newKit(false));
    test::addHit(rig.kit->kit, kKick, 0, 8000);
    rig.make();
    // The reference synth gets the same rate, hit and 512-frame blocks as the sampler, which an
    // exact comparison of the output depends on.
    Instrument* synth = createDrumSynth(nullptr, kRate, 512);
    NoteStart snare = hitOf(kSnare, 0, 2, 100);
    rig.hit(snare);
    synth->start(synth->object, snare);
    std::vector<f32> got = rig.render(4096), want(got.size());
    for (u32 at = 0; at < 4096; at += 512) synth->render(synth->object, want.data() + 2 * at, 512);
    synth->destroy(synth->object);
    // Without this check two silent buffers would also compare equal.
    EXPECT_GT(peakOf(want), 0.01f);
    EXPECT_TRUE(got == want) << "the sampler's output is the drum synth's, bit for bit";
    // The fallback sound runs inside the drum synth and takes up none of the sampler's own voices.
    EXPECT_TRUE(rig.active().empty());
}

TEST(DrumSampler, AnUnrecordedChokeFadesTheLaneAndPlaysNothing) {
    Rig rig(test::newKit(false));
    test::addHit(rig.kit->kit, kCrash, 0, 8000, 44100);
    rig.make();
    rig.hit(hitOf(kCrash, 0, 4));
    rig.hit(hitOf(kCrash, 0, 5));  // another lane: not choked
    // One crash peaks at 8000/32768, about 0.24, so a peak above 0.3 shows that both lanes sound.
    EXPECT_GT(peakOf(rig.render(256)), 0.3f);
    // Technique 1 is the crash's choke, and this kit has a recording for technique 0 only.
    rig.hit(hitOf(kCrash, 1, 4));
    std::vector<DrumSamplerVoiceView> voices = rig.active();
    ASSERT_EQ(voices.size(), 2u) << "the choke started no voice";
    for (const DrumSamplerVoiceView& v : voices) {
        EXPECT_EQ(v.releasing, v.lane == 4);
        if (v.lane == 4) { EXPECT_FLOAT_EQ(v.releaseTime, 0.0025f); }
    }
    // Eight release times are 20 ms, so the 150 ms floor decides. The 200 ms rendered here go past
    // it, while the one-second crash on lane 5 is still far from its end.
    rig.render(44100 / 5);  // past max(8 × 2.5 ms, 150 ms)
    voices = rig.active();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].lane, 5);
}

TEST(DrumSampler, AFlamIsAQuietGraceThenTheFullHit28MsLater) {
    Rig rig(test::newKit(false));
    test::addHit(rig.kit->kit, kSnare, 0, 8000);
    rig.make();
    const DrumElement* snare = drumElementDef(kSnare);
    // The flam is found by its number in the shared drum table, so a change to that table should
    // stop the test here and not in the numbers below.
    ASSERT_TRUE(snare->techniques[3].flam);
    rig.hit(hitOf(kSnare, 3));
    std::vector<DrumSamplerVoiceView> voices = rig.active();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_FLOAT_EQ(voices[0].gain, 0.4f);
    EXPECT_FLOAT_EQ(voices[0].time, 0.0f);
    EXPECT_FLOAT_EQ(voices[1].gain, 1.0f);
    // A negative voice time is a wait: the voice is already active but stays silent until its
    // clock reaches 0.
    EXPECT_FLOAT_EQ(voices[1].time, -0.028f);
    // The main hit sounds from frame round(0.028 × 44100) on.
    std::vector<f32> out = rig.render(2048);
    const f32 grace = 8000.0f / 32768.0f * 0.4f;
    EXPECT_NEAR(out[2 * 100], grace, 0.01f * grace);
    // By frame 1300 the grace note and the main hit sound together, and the sample is constant:
    // (0.4 + 1.0) / 0.4 = 3.5.
    EXPECT_NEAR(out[2 * 1300] / out[2 * 100], 3.5f, 1e-3f);
    // 0.028 × 44100 is 1234.8, so the main hit starts at frame 1235 and frame 1234 is the last
    // with the grace note alone.
    EXPECT_NEAR(out[2 * 1234], grace, 0.01f * grace) << "the main hit waits 28 ms";
}

// Two limits are at work. The lane limit only puts the oldest voice into release, so it still
// holds its slot; the limit of 256 voices takes a slot away at once. Nothing is rendered between
// the hits, so no voice can end by itself and the counts are exact.
TEST(DrumSampler, AFifthHitReleasesTheOldestOfFourAndThe257thStealsTheOldest) {
    Rig rig(test::newKit(false));
    for (u32 e = 0; e < 16; ++e) test::addHit(rig.kit->kit, 128 + e, 0, 1000, 44100);
    rig.make();
    for (u32 i = 0; i < 5; ++i) rig.hit(hitOf(128, 0, 0));
    std::vector<DrumSamplerVoiceView> voices = rig.active();
    ASSERT_EQ(voices.size(), 5u);
    for (const DrumSamplerVoiceView& v : voices) {
        // Ages start at 0, so after five hits the voice with age 0 is the oldest on the lane and
        // the only one to be released.
        EXPECT_EQ(v.releasing, v.age == 0) << v.age;
        if (v.releasing) { EXPECT_FLOAT_EQ(v.releaseTime, 0.03f); }
    }
    // Spread over 16 lanes (four sounding each) up to every voice busy.
    for (u32 i = 5; i < 256; ++i) rig.hit(hitOf(128 + i % 16, 0, i % 16));
    EXPECT_EQ(rig.active().size(), 256u);
    std::set<u32> ages;
    for (const DrumSamplerVoiceView& v : rig.active()) ages.insert(v.age);
    // The set is sorted, so its first entry is the oldest voice. The 256 hits so far carry ages 0
    // to 255.
    EXPECT_EQ(*ages.begin(), 0u);
    rig.hit(hitOf(128 + 7, 0, 7));
    ages.clear();
    for (const DrumSamplerVoiceView& v : rig.active()) ages.insert(v.age);
    // Still 256 different ages, now 1 to 256: one voice went and one came.
    EXPECT_EQ(ages.size(), 256u);
    EXPECT_EQ(*ages.begin(), 1u) << "the oldest voice was stolen";
    EXPECT_EQ(*ages.rbegin(), 256u);
}

// A kit whose kick has one layer of `variants` variants, each a region of its own.
Rig* variantRig(u32 variants, u8 sequential) {
    auto* rig = new Rig(test::newKit(false));
    SampleKit& kit = rig->kit->kit;
    std::vector<u32> regions;
    for (u32 i = 0; i < variants; ++i) regions.push_back(test::addRegion(kit, 64, i16(1000 * (i + 1))));
    u32 first = test::addVariants(kit, regions);
    u32 layer = test::addLayer(kit, 1, 127, first, variants, sequential);
    kit.articulations.push(KitArticulation{0, 0, 1, 0, layer, 1});
    // The table is indexed by element and technique and holds the position of the articulation,
    // here the first one pushed.
    kit.articulationIndex[kKick][0] = 0;
    rig->make();
    return rig;
}

TEST(DrumSampler, RoundRobinAlternatesStrictlyAndNeverRepeats) {
    struct Case {
        u32 variants;
        u8 sequential;
    };
    for (Case c : {Case{2, 0}, Case{3, 0}, Case{5, 0}, Case{3, 1}}) {
        std::unique_ptr<Rig> rig(variantRig(c.variants, c.sequential));
        std::vector<u32> played;
        for (u32 i = 0; i < 40; ++i) {
            rig->hit(hitOf(kKick, 0));
            // Both start at 0 and the comparison lets equal ages through, because the very first
            // voice has age 0.
            u32 newest = 0, age = 0;
            for (const DrumSamplerVoiceView& v : rig->active())
                if (v.age >= age) {
                    age = v.age;
                    newest = v.variant;
                }
            played.push_back(newest);
            // 128 frames outlast the 64-frame sample, so the voice of this hit can finish before
            // the next one starts.
            rig->render(128);
        }
        std::set<u32> seen(played.begin(), played.end());
        EXPECT_EQ(seen.size(), c.variants) << c.variants;
        for (size_t i = 1; i < played.size(); ++i) {
            EXPECT_NE(played[i], played[i - 1]) << c.variants << " variants, hit " << i;
            // With two variants, never repeating already means strict alternation. A sequential
            // layer of three goes 0, 1, 2, 0, while the other layers may take any order without an
            // immediate repeat.
            if (c.variants == 2 || c.sequential) { EXPECT_EQ(played[i], (played[i - 1] + 1) % c.variants); }
        }
    }
}

TEST(DrumSampler, VelocityPicksTheLayerAndItsGain) {
    Rig rig(test::newKit(false));
    SampleKit& kit = rig.kit->kit;
    u32 soft = test::addVariants(kit, {test::addRegion(kit, 64, 1000)});
    u32 hard = test::addVariants(kit, {test::addRegion(kit, 64, 2000)});
    // The layers leave velocities 41 to 89 uncovered, and such a hit goes to the nearer edge: 60
    // is 20 away from 40 and 30 from 90, so it is soft; 70 is 30 and 20 away, so it is hard.
    test::addLayer(kit, 1, 40, soft, 1, 0, 0);
    // The last argument is the full velocity. At 100, a hit of 70 plays at 0.5 × 0.7 = 0.35, and
    // 127 is held at the articulation's 0.5 instead of rising to 0.635. The soft layer passes 0
    // and follows the articulation's curve.
    test::addLayer(kit, 90, 127, hard, 1, 0, 100);
    kit.articulations.push(KitArticulation{0, 0, 0.5f, 1.0f, 0, 2});
    kit.articulationIndex[kKick][0] = 0;
    rig.make();
    struct Case {
        u32 velocity, variant;
        f32 gain;
    };
    const Case cases[] = {
        {20, soft, 0.5f * (20.0f / 127) * (20.0f / 127)},  // the articulation's curve
        {60, soft, 0.5f * (60.0f / 127) * (60.0f / 127)},  // nearer the soft layer
        {70, hard, 0.5f * 0.7f},                           // nearer the hard one: v / fullVelocity
        {127, hard, 0.5f},
    };
    for (const Case& c : cases) {
        rig.hit(hitOf(kKick, 0, 0, c.velocity));
        DrumSamplerVoiceView newest{};
        for (const DrumSamplerVoiceView& v : rig.active())
            if (v.age >= newest.age) newest = v;
        EXPECT_EQ(newest.variant, c.variant) << c.velocity;
        EXPECT_NEAR(newest.gain, c.gain, 1e-6f) << c.velocity;
        rig.render(128);
    }
}

TEST(DrumSampler, AMutedLaneKeepsRunningAndFadesBackIn) {
    Rig rig(test::newKit(false));
    test::addHit(rig.kit->kit, kKick, 0, 16384, 44100);
    rig.make();
    DrumMix muted = defaultDrumMix();
    muted.flags = kDrumMixMuted;
    rig.in->setElementMix(rig.in->object, 0, 0, muted);
    rig.hit(hitOf(kKick, 0));
    EXPECT_EQ(peakOf(rig.render(1024)), 0.0f);
    ASSERT_EQ(rig.active().size(), 1u);
    // The voice's clock has moved on by the 1024 silent frames, so unmuting joins the sound where
    // it would have been and does not restart it.
    EXPECT_NEAR(rig.active()[0].position, 1024.0 / kRate, 1e-6);
    rig.in->setElementMix(rig.in->object, 0, 0, defaultDrumMix());
    std::vector<f32> out = rig.render(2048);
    // Frame 2000 is about 45 ms after the unmute, nine time constants of 5 ms, so the fade is over
    // and this is the full level, near 16384/32768.
    f32 full = out[2 * 2000];
    EXPECT_GT(full, 0.45f);
    EXPECT_LT(out[0], 0.01f * full);
    const u32 tau = u32(0.005 * kRate);
    // After one time constant, 220 frames, an exponential fade has covered 1 - 1/e, about 63% of
    // the way.
    EXPECT_NEAR(out[2 * tau] / full, 1 - std::exp(-1.0f), 0.02f);
}

// Writes `samples` as a 16-bit mono WAV file; its size through `size`.
std::string writeWave(const test::TempDir& dir, const char* name, const std::vector<i16>& samples, u64* size) {
    std::string bytes = test::waveBytes(test::WaveShape{}, test::pcm16(samples));
    std::string path = dir.file(name);
    test::writeText(path, bytes);
    *size = bytes.size();
    return path;
}

// Despite the name this is a sum of two sines. Its values stay within 15000, so they fit 16 bits,
// and they keep changing, so a dropped or shifted frame shows in an exact comparison.
std::vector<i16> ramp(u32 frames) {
    std::vector<i16> s(frames);
    for (u32 i = 0; i < frames; ++i) s[i] = i16(std::lround(12000.0 * std::sin(i * 0.013) + 3000.0 * std::sin(i * 0.31)));
    return s;
}

// A kit whose kick is `samples`, held whole or with only `memoryFrames` in
// memory and the rest streamed from a WAV file.
SharedKit* streamedKit(const std::vector<i16>& samples, u32 memoryFrames, Streamer* streamer, const std::string& path,
                       u64 size) {
    SharedKit* shared = test::newKit(false);
    SampleKit& kit = shared->kit;
    // memoryFrames must not exceed the number of samples. Without a streamer it has to equal it,
    // since nothing else could supply the rest.
    std::vector<i16> head(samples.begin(), samples.begin() + memoryFrames);
    u32 r = test::addRegionOf(kit, head, 1);
    KitRegion& region = kit.regions.items[r];
    // The region states its full length even when just the head is held; the gap between frames
    // and memoryFrames is what has to come from the file.
    region.frames = u32(samples.size());
    region.memoryFrames = memoryFrames;
    if (streamer) {
        kit.streamer = streamer;
        kit.streamFiles.push(test::streamFileOf(path, size));
        region.streamFile = 0;
        // The region begins at the file's first frame, so region and file positions are the same.
        region.fileFrame = 0;
    }
    u32 v = test::addVariants(kit, {r});
    u32 layer = test::addLayer(kit, 1, 127, v, 1);
    kit.articulations.push(KitArticulation{0, 0, 1, 0, layer, 1});
    kit.articulationIndex[kKick][0] = 0;
    return shared;
}

TEST(DrumSampler, AStreamedTailPlaysTheSameBitsOfflineAndSilenceWhenNotFilled) {
    test::TempDir dir;
    const std::vector<i16> samples = ramp(20000);
    u64 size = 0;
    std::string path = writeWave(dir, "kick.wav", samples, &size);
    std::vector<f32> whole;
    {
        // The reference holds all 20000 frames in memory and has no streamer. Rendering 22000
        // takes the comparison past the end of the sample.
        Rig rig(streamedKit(samples, u32(samples.size()), nullptr, path, size));
        rig.make();
        rig.hit(hitOf(kKick, 0));
        whole.resize(2 * 22000);
        for (u32 at = 0; at < 22000; at += 500)  // the same blocks as the streamed renders
            rig.in->render(rig.in->object, whole.data() + 2 * at, 22000 - at < 500 ? 22000 - at : 500);
    }
    for (f32 pitchTune : {0.0f, 3.0f}) {
        // This is declared before the rig so that it is destroyed after it: the kit keeps a
        // pointer to the streamer.
        test::StreamerRig streams(4, 2048);
        Rig rig(streamedKit(samples, 700, streams.get(), path, size));
        rig.make();
        DrumMix tuned = defaultDrumMix();
        // Three semitones up reads the sample about 1.19 times as fast, so the ring has to keep up
        // with more than one frame of file per frame of output.
        tuned.tune = i8(pitchTune);
        rig.in->setElementMix(rig.in->object, 0, 0, tuned);
        rig.hit(hitOf(kKick, 0));
        std::vector<f32> out(2 * 22000);
        u64 before = defaultAllocatorStats().allocationsEver;
        for (u32 at = 0; at < 22000; at += 500) {
            streamerFill(streams.get());  // offline: the engine fills before each block
            // The count is taken after the fill, so what is measured is the render call alone.
            u64 renderBefore = defaultAllocatorStats().allocationsEver;
            rig.in->render(rig.in->object, out.data() + 2 * at, 22000 - at < 500 ? 22000 - at : 500);
            EXPECT_EQ(defaultAllocatorStats().allocationsEver, renderBefore) << "the audio side allocated";
        }
        (void)before;
        EXPECT_EQ(streams.streamer.missed.load(), 0u) << "the ring starved";
        // The reference was rendered untuned, so bits can only be compared at tune 0. The tuned
        // run is checked for missed frames and for sound well beyond the 700 frames in memory.
        if (pitchTune == 0) {
            size_t first = 0;
            while (first < out.size() && out[first] == whole[first]) ++first;
            EXPECT_EQ(first, out.size()) << "streamed and in-memory renders differ from sample " << first;
        }
        else EXPECT_GT(peakOf(out, 2 * 5000, 2 * 8000), 0.2f);
    }
    {
        test::StreamerRig streams(4, 2048);
        Rig rig(streamedKit(samples, 700, streams.get(), path, size));
        rig.make();
        rig.hit(hitOf(kKick, 0));
        // streamerFill is not called here, so the ring stays empty and just the head can sound.
        // The checks leave a few frames around the edge at 700, and the 798 frames from 702 on
        // have to be counted as missed.
        std::vector<f32> out = rig.render(1500);
        EXPECT_GT(peakOf(out, 0, 2 * 690), 0.2f);
        EXPECT_EQ(peakOf(out, 2 * 702), 0.0f) << "frames not in the ring play as silence";
        EXPECT_GE(streams.streamer.missed.load(), 1500u - 702u);
    }
}

TEST(DrumSampler, SameHitsGiveTheSameBitsWithoutAllocatingAndFreeEverything) {
    for (double rate : {44100.0, 48000.0}) {
        test::LiveCheck live;
        std::vector<f32> runs[2];
        for (std::vector<f32>& out : runs) {
            SharedKit* shared = test::newKit(false);
            SampleKit& kit = shared->kit;
            kit.micCount = 2;
            kit.mics[1] = KitMic{255, 255, 0.7f, -0.5f};
            for (u32 e : {kKick, kSnare, kCrash}) {
                std::vector<u32> rows;
                // Variants are rows with one region per mic, two here, so half of the region count
                // is the number of the next row: 0, 3 and 6 for the three elements.
                u32 first = kit.variants.count / 2;
                for (u32 v = 0; v < 3; ++v) {
                    kit.variants.push(test::addRegionOf(kit, ramp(3000 + 500 * v), 1));
                    // The second mic differs on purpose in length, channel count and sample rate,
                    // so that one hit mixes unlike regions.
                    kit.variants.push(test::addRegion(kit, 2000, i16(3000 * (v + 1)), 2, 48000));
                }
                u32 layer = test::addLayer(kit, 1, 127, first, 3);
                kit.articulations.push(KitArticulation{0, 0, 0.8f, 0.5f, layer, 1});
                kit.articulationIndex[e][0] = i16(kit.articulations.count - 1);
            }
            // One kit serves channels 0 and 2, and the hits below go to just these two.
            SharedKit* kits[16] = {shared, nullptr, shared};
            Instrument* in = createSharedSampler(nullptr, rate, 512, kits, kDrumSamplerSeed);
            releaseKit(shared);
            // The seed starts over for each run, which is what makes both runs get the same hits.
            u32 seed = 12345;
            std::vector<f32> block(2 * 256);
            // Counting starts once the sampler exists, so creation may allocate while starting
            // hits and rendering may not.
            u64 before = defaultAllocatorStats().allocationsEver;
            for (u32 b = 0; b < 200; ++b) {
                for (u32 h = 0; h < 3; ++h) {
                    seed = seed * 1664525u + 1013904223u;
                    // The kit lacks the last element, so some hits go through the drum synth and
                    // its output is part of the comparison. The shifts take the higher bits,
                    // because the low bits of such a generator repeat after a short cycle.
                    const u32 elements[] = {kKick, kSnare, kCrash, kSnare + 1};
                    in->start(in->object, hitOf(elements[(seed >> 8) % 4], (seed >> 12) % 4, (seed >> 16) % 16,
                                                1 + (seed >> 20) % 127, (seed >> 28) % 2 * 2));
                }
                in->render(in->object, block.data(), 256);
                out.insert(out.end(), block.begin(), block.end());
            }
            EXPECT_EQ(defaultAllocatorStats().allocationsEver, before) << "the audio side allocated";
            in->destroy(in->object);
        }
        EXPECT_TRUE(runs[0] == runs[1]) << rate;
        live.expectNoLeak();
    }
}

// A single hit of 4410 frames sounds through the whole test, and the 64-frame blocks use up just
// 256 of them. What changes between renders is where the output goes.
TEST(DrumSampler, TapsAndStemsTakeTheOutputOfTheirChannel) {
    Rig rig(test::newKit(false));
    SampleKit& kit = rig.kit->kit;
    kit.micCount = 2;
    kit.mics[0] = KitMic{3, 9, 1.0f, 0.0f};      // close mic: grouped stem 3, detailed 9
    kit.mics[1] = KitMic{255, 255, 1.0f, 0.0f};  // room mic: the element's own stem
    u32 first = kit.variants.count / 2;
    kit.variants.push(test::addRegion(kit, 4410, 8000));
    kit.variants.push(test::addRegion(kit, 4410, 4000));
    test::addLayer(kit, 1, 127, first, 1);
    kit.articulations.push(KitArticulation{0, 0, 1, 0, 0, 1});
    kit.articulationIndex[kKick][0] = 0;
    rig.make();
    std::vector<f32> tap(2 * 64, 0.0f), out(2 * 64, 0.0f);
    f32* taps[16] = {tap.data()};
    rig.in->setTaps(rig.in->object, 1, taps);
    rig.hit(hitOf(kKick, 0));
    rig.in->render(rig.in->object, out.data(), 64);
    EXPECT_EQ(peakOf(out), 0.0f);
    // A tap gets the whole channel, so both mics add up: 8000 + 4000 = 12000.
    EXPECT_NEAR(tap[2 * 10], 12000.0f / 32768.0f, 0.01f);
    rig.in->setTaps(rig.in->object, 0, nullptr);

    std::vector<std::vector<f32>> stems(16, std::vector<f32>(2 * 64, 0.0f));
    f32* buffers[16];
    for (u32 i = 0; i < 16; ++i) buffers[i] = stems[i].data();
    u8 stemMap[256] = {};
    stemMap[kKick] = 6;
    for (u8 layout : {kStemsGrouped, kStemsDetailed}) {
        // Cleared for each layout, so the values read below come from this block and not from the
        // previous layout.
        for (auto& stem : stems) std::fill(stem.begin(), stem.end(), 0.0f);
        rig.in->setElementOutputs(rig.in->object, 0, buffers, stemMap, layout);
        rig.in->render(rig.in->object, out.data(), 64);
        EXPECT_EQ(peakOf(out), 0.0f);
        u32 close = layout == kStemsGrouped ? 3 : 9;
        EXPECT_NEAR(stems[close][2 * 10], 8000.0f / 32768.0f, 0.01f) << int(layout);
        // A mic with stem 255 follows the element's entry in the stem map, 6, in both layouts. The
        // close mic names its own stems and moves from 3 to 9.
        EXPECT_NEAR(stems[6][2 * 10], 4000.0f / 32768.0f, 0.01f) << int(layout);
    }
    // The tap was removed earlier, so taking the element outputs away sends the channel back to
    // the main output.
    rig.in->setElementOutputs(rig.in->object, 0, nullptr, nullptr, 0);
    rig.in->render(rig.in->object, out.data(), 64);
    EXPECT_NEAR(out[2 * 10], 12000.0f / 32768.0f, 0.01f);
    f32 left = 0, right = 0;
    // The peak is taken per mic, before they are added, which gives 8000 and not the 12000 heard
    // in the output.
    rig.in->channelPeak(rig.in->object, 0, &left, &right);
    EXPECT_NEAR(left, 8000.0f / 32768.0f, 0.01f) << "the loudest sample a mic added";
    rig.in->channelPeak(rig.in->object, 0, &left, &right);
    EXPECT_EQ(left, 0.0f) << "a peak is read once";
    // The element's peak is kept apart from the channel's: it is still there after the channel's
    // has been read and cleared.
    rig.in->elementPeak(rig.in->object, 0, 0, &left, &right);
    EXPECT_NEAR(right, 8000.0f / 32768.0f, 0.01f);
}

TEST(DrumSampler, MemoryComesFromItsAllocatorAndGoesBack) {
    // Used here for its counters. The kit was made without this allocator, so what it counts
    // belongs to the sampler.
    test::FailingAllocator counting;
    SharedKit* shared = test::newKit(false);
    test::addHit(shared->kit, kKick, 0, 1000);
    SharedKit* kits[16] = {shared};
    Instrument* in = createSharedSampler(counting.get(), kRate, 512, kits, 0);
    releaseKit(shared);
    EXPECT_TRUE(hasRequiredOperations(*in));
    // A null entry marks an operation the sampler does not offer, so a caller has to check for it
    // before calling.
    EXPECT_EQ(in->renderSplit, nullptr);
    EXPECT_NE(in->setElementOutputs, nullptr);
    EXPECT_GT(counting.liveBlocks, 1);
    in->destroy(in->object);
    EXPECT_EQ(counting.liveBlocks, 0);
    EXPECT_EQ(counting.liveBytes, 0);
}

}  // namespace
}  // namespace vx
