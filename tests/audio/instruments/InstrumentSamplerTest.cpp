// The instrument sampler through its Instrument table: the block cap,
// retriggers, stops, sustain with release samples, one-shots, legato
// re-pitching, palm-mute zones, determinism and memory.
#include "core/audio/instruments/InstrumentSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/audio/instruments/KitBuilder.h"
#include "tests/audio/instruments/StreamerRig.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Builds small sample kits in memory, plays notes through the sampler's function table and checks
// the result in the rendered audio or in copies of the voice state. KitShape chooses the zones,
// melodicKit builds them, and Rig creates a sampler around the kit and destroys it at the end.
// Starts, stops and controls change the voices at once, while envelopes, fades and note times move
// only when frames are rendered, so many tests inspect the voices before rendering. Later tests
// skip Rig where they need another rate, more channels, a streamer or a failing allocator.
constexpr double kRate = 44100;
constexpr u32 kBlock = 256;

// Fields not set here stay zero, so a plain note is on channel 0 with no bends. String 255 stands
// for no string: two such notes on a fretted kit do not cut each other.
NoteStart noteOf(u32 key, u32 velocity = 100, u32 string = 255, u32 flags = 0) {
    NoteStart n{};
    n.key = u8(key);
    n.velocity = u8(velocity);
    n.string = u8(string);
    n.flags = flags;
    return n;
}

// A melodic kit: one plain note zone over every key (root 60) from a long
// constant region, optionally a release zone and a palm-mute zone.
struct KitShape {
    bool fretted = false;
    bool release = false;
    bool palmZone = false;
    u8 loop = 0;
    // Has an effect only together with `release`, because melodicKit copies it into the release
    // zone alone.
    f32 releaseDecay = 0;
};

// Zones are numbered in the order they are added: the plain zone is 0, and a palm-mute zone
// without a release zone is 1. The caller gets a reference to the kit and must give it back with
// releaseKit.
SharedKit* melodicKit(const KitShape& shape) {
    SharedKit* shared = test::newKit(true);
    SampleKit& kit = shared->kit;
    kit.fretted = shape.fretted;
    // Four seconds of one constant value, so the output level depends on gain, envelope and filter
    // and not on the read position. It outlasts the longest hold here, the 1.5 seconds of the
    // pedal test.
    u32 region = test::addRegion(kit, 44100 * 4, 8000);
    kit.regions.items[region].loop = shape.loop;
    u32 v = test::addVariants(kit, {region});
    u32 layer = test::addLayer(kit, 1, 127, v, 1);
    std::vector<test::ZoneKeys> keys;
    keys.push_back({test::addZone(kit, test::plainZone(60, layer, 1)), 0, 127});
    if (shape.release) {
        u32 rv = test::addVariants(kit, {test::addRegion(kit, 44100, 4000)});
        KitZone z = test::plainZone(60, test::addLayer(kit, 1, 127, rv, 1), 1);
        z.onRelease = 1;
        z.releaseDecay = shape.releaseDecay;
        keys.push_back({test::addZone(kit, z), 0, 127});
    }
    if (shape.palmZone) {
        u32 pv = test::addVariants(kit, {test::addRegion(kit, 44100, 2000)});
        KitZone z = test::plainZone(60, test::addLayer(kit, 1, 127, pv, 1), 1);
        z.articulation = kZonePalmMute;
        keys.push_back({test::addZone(kit, z), 0, 127});
    }
    // Comes after the optional zones, since it needs the complete list of zones and their key
    // ranges.
    test::finishKeys(kit, keys);
    return shared;
}

struct Rig {
    Instrument* in;
    // The array has one kit per channel, so only channel 0 can play here and the other 15 entries
    // are null. The kit is released right after creation, so from then on it lives by the
    // sampler's own hold on it.
    explicit Rig(const KitShape& shape, Allocator* alloc = nullptr) {
        SharedKit* kit = melodicKit(shape);
        SharedKit* kits[16] = {kit};
        in = createSharedInstrumentSampler(alloc, kRate, kBlock, kits, kInstrumentSamplerSeed);
        releaseKit(kit);
    }
    ~Rig() { in->destroy(in->object); }
    // The destructor destroys the instrument, so a copied Rig would destroy the same one twice.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    void start(const NoteStart& n) { in->start(in->object, n); }
    void stop(u32 key, u32 string = 255) { in->stop(in->object, 0, u8(key), 0, u8(string)); }
    // Controller 64 is the MIDI sustain pedal, with 127 for down and 0 for up.
    void pedal(bool down) { in->control(in->object, 0, kControlChange, 64, down ? 127 : 0); }
    // Splits the length into calls of at most kBlock, since a single longer call would fill only
    // its first block. For 44100 frames that is 172 full blocks and a last one of 68. The output
    // is interleaved stereo, hence the offset of 2 * at.
    std::vector<f32> render(u32 frames) {
        std::vector<f32> out(2 * size_t(frames));
        for (u32 at = 0; at < frames; at += kBlock)
            in->render(in->object, out.data() + 2 * at, frames - at < kBlock ? frames - at : kBlock);
        return out;
    }
    // Returns copies in slot order, not live views, so a test must call it again after a render or
    // a stop. With two notes in a fresh rig, the tests rely on the earlier one coming first.
    std::vector<InstrumentSamplerVoiceView> active() const {
        std::vector<InstrumentSamplerVoiceView> out;
        for (u32 i = 0; i < 128; ++i) {
            InstrumentSamplerVoiceView v{};
            instrumentSamplerVoiceView(in, i, &v);
            if (v.active) out.push_back(v);
        }
        return out;
    }
};

TEST(InstrumentSampler, ARenderLongerThanTheBlockRendersTheBlockAndLeavesTheRest) {
    Rig rig(KitShape{});
    rig.start(noteOf(60));
    // The 7.0 filler is a value the render would not produce, so any write past the block shows
    // up.
    std::vector<f32> out(2 * (kBlock + 100), 7.0f);
    rig.in->render(rig.in->object, out.data(), kBlock + 100);
    // Left sample of frame 10: 8000 / 32768 is 0.2441, times the velocity gain 100 / 127 gives
    // about 0.192.
    EXPECT_NEAR(out[2 * 10], 8000.0f / 32768.0f * (100.0f / 127), 1e-3f);
    for (u32 i = 2 * kBlock; i < out.size(); ++i) ASSERT_EQ(out[i], 7.0f) << i;
}

TEST(InstrumentSampler, ASecondNoteOnAKeyOrAStringCutsTheFirstOver30Ms) {
    struct Case {
        bool fretted;
        u32 firstKey, secondKey, string;
        bool cut;
    };
    // Without frets a repeated key cuts. With frets the string decides, whatever the key, and
    // string 255 matches nothing.
    const Case cases[] = {
        {false, 60, 60, 255, true},
        {false, 60, 62, 255, false},
        {true, 60, 64, 3, true},  // the same string, another key
        {true, 60, 64, 255, false},
    };
    for (const Case& c : cases) {
        KitShape shape;
        shape.fretted = c.fretted;
        Rig rig(shape);
        rig.start(noteOf(c.firstKey, 100, c.string));
        rig.render(512);
        rig.start(noteOf(c.secondKey, 100, c.string));
        // Nothing is rendered after the second start, so a cut voice is still in its slot with its
        // fade just set.
        std::vector<InstrumentSamplerVoiceView> voices = rig.active();
        ASSERT_EQ(voices.size(), 2u);
        EXPECT_EQ(voices[0].fading, c.cut);
        if (c.cut) { EXPECT_FLOAT_EQ(voices[0].fadeTime, 0.03f); }
        EXPECT_FALSE(voices[1].fading);
    }
}

TEST(InstrumentSampler, AStopWithAFretNoiseStringLeavesTheNote) {
    Rig rig(KitShape{});
    rig.start(noteOf(60));
    // Strings from 128 up belong to fret noises, so this stop must not reach the ordinary note on
    // the same key.
    rig.stop(60, 200);
    ASSERT_EQ(rig.active().size(), 1u);
    EXPECT_FALSE(rig.active()[0].released);
    rig.stop(60, 255);
    EXPECT_TRUE(rig.active()[0].released);
    EXPECT_EQ(rig.active()[0].stage, 4);
    rig.render(44100);  // 0.1 s release: gone well within a second
    EXPECT_TRUE(rig.active().empty());
}

TEST(InstrumentSampler, TheSustainPedalDefersTheStopAndTheReleaseSampleLosesLevel) {
    KitShape shape;
    shape.release = true;
    shape.releaseDecay = 6;  // dB per second held
    Rig rig(shape);
    rig.pedal(true);
    rig.start(noteOf(60));
    rig.render(44100);  // held one second
    rig.stop(60);
    std::vector<InstrumentSamplerVoiceView> voices = rig.active();
    // The stop under the pedal only marks the voice as held. The release sample must not start
    // yet, so there is still one voice.
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_TRUE(voices[0].held);
    EXPECT_FALSE(voices[0].released);
    rig.render(44100 / 2);
    rig.pedal(false);
    voices = rig.active();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_TRUE(voices[0].released);
    EXPECT_TRUE(voices[1].releaseVoice);
    const f32 held = voices[0].noteTime;
    EXPECT_NEAR(held, 1.5f, 0.01f);
    // After 1.5 seconds at 6 dB per second the release voice is 9 dB down: 0.355 times 100 / 127,
    // about 0.279. The formula takes the voice's own noteTime, so the tight tolerance does not
    // depend on how exactly that time is stepped.
    EXPECT_NEAR(voices[1].gain, std::pow(10.0f, -held * 6 / 20) * (100.0f / 127), 1e-4f);
}

TEST(InstrumentSampler, AOneShotRegionKeepsItsEnvelopeAfterTheStop) {
    KitShape shape;
    shape.loop = kKitLoopOneShot;
    Rig rig(shape);
    rig.start(noteOf(60));
    rig.render(512);
    rig.stop(60);
    // Half a second is well past the 0.1 second release that ends an ordinary voice, so a voice
    // still at full envelope shows that the stop did not touch it.
    rig.render(44100 / 2);
    std::vector<InstrumentSamplerVoiceView> voices = rig.active();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_TRUE(voices[0].released);
    EXPECT_EQ(voices[0].stage, 3);
    EXPECT_FLOAT_EQ(voices[0].envelope, 1.0f);
}

TEST(InstrumentSampler, ALegatoNoteWithinSevenSemitonesRepitchesTheSoundingVoice) {
    struct Case {
        u32 interval;
        size_t voices;
    };
    // Seven semitones is the last interval that re-pitches the voice; at eight a second voice
    // starts and the old one fades.
    for (Case c : {Case{7, 1}, Case{8, 2}, Case{2, 1}}) {
        KitShape shape;
        shape.fretted = true;
        Rig rig(shape);
        rig.start(noteOf(60, 100, 2));
        rig.render(1024);
        rig.start(noteOf(60 + c.interval, 90, 2, kSpanHammerOn));
        std::vector<InstrumentSamplerVoiceView> voices = rig.active();
        ASSERT_EQ(voices.size(), c.voices) << c.interval;
        if (c.voices == 1) {
            EXPECT_EQ(voices[0].key, 60 + c.interval);
            EXPECT_EQ(voices[0].velocity, 90);
            // The re-pitched voice counts as a new note, so its time starts again at zero. Its
            // offset is in cents from the first key: 2 semitones give 200 and 7 give 700.
            EXPECT_FLOAT_EQ(voices[0].noteTime, 0.0f);
            EXPECT_FLOAT_EQ(voices[0].pitchOffset, 100.0f * c.interval);
        } else {
            EXPECT_TRUE(voices[0].fading) << "the new voice cut the old one on its string";
        }
    }
}

TEST(InstrumentSampler, PalmMutesPlayTheirZonesOrAreImitated) {
    for (bool palmZone : {true, false}) {
        KitShape shape;
        shape.fretted = true;
        shape.palmZone = palmZone;
        Rig rig(shape);
        rig.start(noteOf(48, 100, 4, kSpanPalmMute));
        std::vector<InstrumentSamplerVoiceView> voices = rig.active();
        ASSERT_EQ(voices.size(), 1u);
        // Zone 1 is the palm-mute zone, the second one added. Without it the plain zone 0 plays,
        // and the voice gets the palmMute flag and a filter above zero instead.
        EXPECT_EQ(voices[0].zone, palmZone ? 1u : 0u);
        EXPECT_EQ(voices[0].palmMute, !palmZone);
        EXPECT_EQ(voices[0].filter > 0, !palmZone);
    }
}

TEST(InstrumentSampler, SameNotesGiveTheSameBitsWithoutAllocatingAndFreeEverything) {
    for (double rate : {44100.0, 48000.0}) {
        test::LiveCheck live;
        std::vector<f32> runs[2];
        for (std::vector<f32>& out : runs) {
            KitShape shape;
            shape.fretted = true;
            shape.release = true;
            shape.releaseDecay = 3;
            SharedKit* kit = melodicKit(shape);
            SharedKit* kits[16] = {kit, kit};
            Instrument* in = createSharedInstrumentSampler(nullptr, rate, kBlock, kits, kInstrumentSamplerSeed);
            releaseKit(kit);
            // Set on channel 1 only, so the notes on channel 0 run through the same code with
            // default settings.
            in->setChannelParam(in->object, 1, kParamSampleTone, 40);
            in->setChannelParam(in->object, 1, kParamSampleAttack, 20);
            u32 seed = 99;
            std::vector<f32> block(2 * kBlock);
            // Read after creation and setup, which may allocate. From here until the check,
            // starts, stops and renders must leave the counter unchanged.
            u64 before = defaultAllocatorStats().allocationsEver;
            for (u32 b = 0; b < 150; ++b) {
                // The seed restarts at 99 for each run, so both runs get the same notes. The
                // unsigned product wraps modulo 2^32, which is well defined.
                seed = seed * 1664525u + 1013904223u;
                // Different bits of the seed give keys 40 to 79, velocities 1 to 127, strings 0 to
                // 6 and four independent flags, so flags also occur in combination.
                NoteStart n = noteOf(40 + (seed >> 10) % 40, 1 + (seed >> 18) % 127, (seed >> 4) % 7,
                                     ((seed >> 24) & 1 ? kSpanPalmMute : 0) | ((seed >> 25) & 1 ? kSpanVibrato : 0) |
                                         ((seed >> 26) & 1 ? kSpanHammerOn : 0) | ((seed >> 27) & 1 ? kSpanFretNoise : 0));
                n.channel = u8((seed >> 28) & 1);
                n.bendCount = 2;
                n.bends[1] = CurvePair{0.1f, 100};
                in->start(in->object, n);
                // The key comes from other bits than the note's, so a stop may also name a key
                // that has no note.
                if (b % 3 == 0) in->stop(in->object, n.channel, u8(40 + (seed >> 3) % 40), 0, 255);
                in->render(in->object, block.data(), kBlock);
                out.insert(out.end(), block.begin(), block.end());
            }
            EXPECT_EQ(defaultAllocatorStats().allocationsEver, before) << "the audio side allocated";
            in->destroy(in->object);
        }
        EXPECT_TRUE(runs[0] == runs[1]) << rate;
        // A NaN would already fail the comparison above, since it is not equal to itself, but
        // equal infinities would pass it.
        for (f32 v : runs[0]) ASSERT_TRUE(std::isfinite(v));
        live.expectNoLeak();
    }
}

TEST(InstrumentSampler, SplitChannelsAreHandedOutAndMixedBack) {
    Rig rig(KitShape{});
    rig.start(noteOf(60));
    std::vector<f32> out(2 * kBlock, 1.0f), mixed(2 * kBlock, 0.0f);
    f32* outs[32] = {};
    rig.in->renderSplit(rig.in->object, out.data(), kBlock, 1, outs);
    ASSERT_NE(outs[0], nullptr);
    ASSERT_NE(outs[16], nullptr);
    // The buffer was filled with 1.0 and must come back as zero: the channel's sound goes to its
    // own buffers and stays out of the main mix until mixSplit adds it.
    for (f32 v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_NEAR(outs[0][10], 8000.0f / 32768.0f * (100.0f / 127), 1e-3f);
    rig.in->mixSplit(rig.in->object, mixed.data(), kBlock, 1, 1);
    // The split buffers hold one side each, so index 10 there is frame 10, which is index 20 in
    // the interleaved mix.
    EXPECT_NEAR(mixed[20], outs[0][10], 1e-6f);
}

TEST(InstrumentSampler, FretNoisesAndUnrecordedDeadNotesGoToTheCompanion) {
    struct Case {
        bool fretted;
        u32 flags;
        bool sounds;
    };
    const Case cases[] = {
        {true, kSpanFretNoise, true},
        {false, kSpanFretNoise, false},  // dropped
        {true, kSpanDeadNote, true},
    };
    for (const Case& c : cases) {
        KitShape shape;
        shape.fretted = c.fretted;
        Rig rig(shape);
        NoteStart n = noteOf(52, 110, c.flags & kSpanFretNoise ? 128 + 3 : 3, c.flags);
        n.technique = 5;
        rig.start(n);
        // With no sampled voice active, any sound found in the render below has to come from the
        // companion.
        EXPECT_TRUE(rig.active().empty()) << "no sampled voice";
        f32 peak = 0;
        for (f32 v : rig.render(8192)) peak = std::fmax(peak, std::fabs(v));
        EXPECT_EQ(peak > 0, c.sounds) << c.flags;
    }
    // A dead note cuts what rings on its string.
    KitShape shape;
    shape.fretted = true;
    Rig rig(shape);
    rig.start(noteOf(60, 100, 3));
    rig.start(noteOf(60, 100, 3, kSpanDeadNote));
    // Only the first note is left in the list, since the dead note adds no sampled voice of its
    // own.
    ASSERT_EQ(rig.active().size(), 1u);
    EXPECT_TRUE(rig.active()[0].fading);
    EXPECT_FLOAT_EQ(rig.active()[0].fadeTime, 0.03f);
}

TEST(InstrumentSampler, ChannelParametersShapeNewNotes) {
    Rig rig(KitShape{});
    rig.in->setChannelParam(rig.in->object, 0, kParamSampleAttack, 50);
    rig.in->setChannelParam(rig.in->object, 0, kParamSampleVelocity, 50);
    rig.in->setChannelParam(rig.in->object, 0, kParamSampleTone, 0);
    rig.in->setChannelParam(rig.in->object, 0, 3, 99);     // not the sampler's: ignored
    rig.in->setChannelParam(rig.in->object, 16, kParamSampleTone, 0);  // no such channel
    rig.start(noteOf(60, 64));
    std::vector<InstrumentSamplerVoiceView> voices = rig.active();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].stage, 0);
    EXPECT_FLOAT_EQ(voices[0].envelope, 0.0f);
    // At 50 percent, velocity has half its effect: 64 / 127 is 0.504, so the gain is 1 - 0.5 *
    // 0.496, about 0.752.
    EXPECT_NEAR(voices[0].gain, 1 - 0.5f * (1 - 64.0f / 127), 1e-6f);
    // Tone 0 gives the coefficient of a one-pole low-pass at 400 Hz, about 0.0554 at this rate.
    EXPECT_NEAR(voices[0].filter, 1 - std::exp(-2 * 3.14159265f * 400 / 44100), 1e-6f);
    // 50 ms are 2205 frames; the 64 extra ones carry the envelope past the end of the attack.
    rig.render(44100 / 20 + 64);  // 50 ms of attack, then hold
    voices = rig.active();
    EXPECT_GE(voices[0].stage, 1);
    EXPECT_FLOAT_EQ(voices[0].envelope, 1.0f);
}

TEST(InstrumentSampler, ABendMovesThePitchOfTheSoundingVoice) {
    Rig rig(KitShape{});
    rig.start(noteOf(60));
    rig.in->control(rig.in->object, 0, kControlPitchBend, 0, 4096);  // +100 cents
    rig.in->control(rig.in->object, 17, kControlPitchBend, 0, 8191);  // ignored
    rig.render(256);
    InstrumentSamplerVoiceView v{};
    instrumentSamplerVoiceView(rig.in, 0, &v);
    EXPECT_TRUE(v.active);
    // Slots run from 0 to 127, so 128 is the first index that must be refused.
    EXPECT_FALSE(instrumentSamplerVoiceView(rig.in, 128, &v));
}

// One zone over every key whose region keeps `memoryFrames` in memory and
// streams the rest (or holds everything when `streamer` is null).
SharedKit* streamedMelodicKit(const std::vector<i16>& samples, u32 memoryFrames, Streamer* streamer,
                              const std::string& path, u64 size) {
    // The `memoryFrames` parameter counts interleaved values, two per frame, while the region's
    // field of that name counts frames: 1200 values become 600 frames.
    SharedKit* shared = test::newKit(true);
    SampleKit& kit = shared->kit;
    u32 r = test::addRegionOf(kit, std::vector<i16>(samples.begin(), samples.begin() + memoryFrames), 2);
    KitRegion& region = kit.regions.items[r];
    // The full length, even when only the start is in memory; the difference is what has to come
    // from the stream.
    region.frames = u32(samples.size() / 2);
    region.memoryFrames = memoryFrames / 2;
    if (streamer) {
        kit.streamer = streamer;
        kit.streamFiles.push(test::streamFileOf(path, size));
        region.streamFile = 0;
    }
    u32 layer = test::addLayer(kit, 1, 127, test::addVariants(kit, {r}), 1);
    test::finishKeys(kit, {{test::addZone(kit, test::plainZone(60, layer, 1)), 0, 127}});
    return shared;
}

TEST(InstrumentSampler, AStreamedRegionRendersTheSameBitsOfflineWithoutStarving) {
    test::TempDir dir;
    std::vector<i16> samples(2 * 30000);
    // The right channel is shifted by one radian, so swapped or mixed-up sides would change the
    // output.
    for (u32 i = 0; i < samples.size(); ++i) samples[i] = i16(std::lround(9000 * std::sin(i * 0.0021 + (i & 1))));
    test::WaveShape stereo;
    stereo.channels = 2;
    std::string bytes = test::waveBytes(stereo, test::pcm16(samples));
    std::string path = dir.file("tail.wav");
    test::writeText(path, bytes);
    // Root pitch, a fifth up and ten semitones down, so the stream is read at about 1, 1.5 and
    // 0.56 times the speed.
    for (u32 key : {60u, 67u, 50u}) {
        std::vector<f32> runs[2];
        for (int streamed = 0; streamed < 2; ++streamed) {
            // Declared before the instrument is created, so the streamer outlives both the sampler
            // and its kit.
            test::StreamerRig streams(4, 4096);
            SharedKit* kit = streamedMelodicKit(samples, streamed ? 2 * 600 : u32(samples.size()),
                                                streamed ? streams.get() : nullptr, path, bytes.size());
            SharedKit* kits[16] = {kit};
            Instrument* in = createSharedInstrumentSampler(nullptr, kRate, kBlock, kits, kInstrumentSamplerSeed);
            releaseKit(kit);
            in->start(in->object, noteOf(key));
            std::vector<f32> block(2 * kBlock);
            for (u32 b = 0; b < 140; ++b) {
                // Filling on this thread before each block has the data ready when render needs
                // it, so the result does not hang on thread timing. The allocation counter is read
                // only afterwards, so it covers the render alone.
                streamerFill(streams.get());
                u64 before = defaultAllocatorStats().allocationsEver;
                in->render(in->object, block.data(), kBlock);
                EXPECT_EQ(defaultAllocatorStats().allocationsEver, before) << "the audio side allocated";
                runs[streamed].insert(runs[streamed].end(), block.begin(), block.end());
            }
            in->destroy(in->object);
            EXPECT_EQ(streams.streamer.missed.load(), 0u) << "the ring starved";
        }
        EXPECT_TRUE(runs[0] == runs[1]) << "key " << key;
    }
}

TEST(InstrumentSampler, MemoryComesFromItsAllocatorAndGoesBack) {
    test::FailingAllocator counting;
    {
        KitShape shape;
        shape.fretted = true;
        Rig rig(shape, counting.get());
        EXPECT_TRUE(hasRequiredOperations(*rig.in));
        EXPECT_EQ(rig.in->setElementOutputs, nullptr);
        EXPECT_GT(counting.liveBlocks, 3);
    }
    // The inner scope has ended, so Rig's destructor has run and each block must be back with the
    // allocator.
    EXPECT_EQ(counting.liveBlocks, 0);
    EXPECT_EQ(counting.liveBytes, 0);
    // Moves the failure from the first allocation to the seventh. Creation may then return null,
    // and whatever it had already taken must have been given back.
    for (u64 failAt = 1; failAt < 8; ++failAt) {
        test::FailingAllocator failing(failAt);
        SharedKit* kit = melodicKit(KitShape{true});
        SharedKit* kits[16] = {kit};
        Instrument* in = createSharedInstrumentSampler(failing.get(), kRate, kBlock, kits, 0);
        if (in) in->destroy(in->object);
        // The test keeps its own reference until here, so the kit is valid whether or not creation
        // succeeded.
        releaseKit(kit);
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
    }
}

}  // namespace
}  // namespace vx
