// The SoundFont instrument and drum kit, driven through the `Instrument`
// table alone (no engine) over the TimGM6mb bank: slap presets, pitch
// curves, split and tapped channels, flams, chokes, decay fades, solo and
// mute, stem outputs, out-of-range channels, and the memory they take.
// Where a behaviour can be restated as plainer calls (a slapped note is the
// slap preset at a higher velocity; a flam is two hits), a second instrument
// plays the plain calls and the two renders are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/audio/dsp/Fft.h"
#include "core/audio/instruments/TsfDrumKit.h"
#include "core/audio/instruments/TsfInstrument.h"
#include "core/model/Drums.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr const char* kBankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double kRate = 44100;
constexpr u32 kBlock = 512;

// Loaded once for the program; instruments take their own copies of it.
TsfBank* sharedBank() {
    static TsfBank* bank = loadTsfBank(kBankPath);
    return bank;
}

#define NEED_BANK() \
    if (!sharedBank()) GTEST_SKIP() << kBankPath << " is missing (Debian package timgm6mb-soundfont)"

// An instrument or kit that is destroyed with the test.
struct Owned {
    Instrument* in = nullptr;
    explicit Owned(Instrument* instrument) : in(instrument) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (in) in->destroy(in->object);
    }
    Instrument* operator->() const { return in; }
    void* self() const { return in->object; }
};

Instrument* makeInstrument(u32 block = kBlock) { return createTsfInstrument(nullptr, sharedBank(), kRate, block); }

NoteStart note(u8 channel, u8 key, u8 velocity) {
    NoteStart n{};
    n.channel = channel;
    n.key = key;
    n.velocity = velocity;
    n.string = 255;
    return n;
}

NoteStart bent(u8 channel, u8 key, u8 velocity, f32 cents) {
    NoteStart n = note(channel, key, velocity);
    n.bendCount = 1;
    n.bends[0] = {0, cents};
    return n;
}

NoteStart hit(u8 channel, u8 slot, u8 element, u8 technique, u8 velocity = 100) {
    NoteStart n{};
    n.channel = channel;
    n.string = slot;
    n.element = element;
    n.technique = technique;
    n.key = drumElementDef(element)->techniques[technique].midiNote;
    n.velocity = velocity;
    return n;
}

// `frames` frames rendered in blocks of at most `block`.
std::vector<f32> renderFrames(const Owned& in, u32 frames, u32 block = kBlock) {
    std::vector<f32> out(size_t(frames) * 2);
    for (u32 done = 0; done < frames; done += block) {
        u32 n = std::min(block, frames - done);
        in->render(in.self(), out.data() + 2 * size_t(done), n);
    }
    return out;
}

double rms(const f32* x, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(x[i]) * x[i];
    return count ? std::sqrt(sum / double(count)) : 0;
}
double rms(const std::vector<f32>& x, size_t from = 0, size_t to = ~size_t(0)) {
    to = std::min(to, x.size());
    return from < to ? rms(x.data() + from, to - from) : 0;
}

f32 maxDifference(const std::vector<f32>& a, const std::vector<f32>& b) {
    EXPECT_EQ(a.size(), b.size());
    f32 most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

// The strongest frequency between lo and hi Hz in the left channel of 16,384
// frames from `from`, refined between bins by a parabola through the log
// magnitudes.
double peakHz(const std::vector<f32>& stereo, size_t from, double lo, double hi) {
    constexpr u32 n = 16384;
    Fft fft{};
    EXPECT_TRUE(fft.init(nullptr, n));
    std::vector<f32> data(2 * n);
    for (u32 j = 0; j < n; ++j) {
        f32 window = 0.5f - 0.5f * std::cos(2 * 3.14159265f * f32(j) / f32(n));
        data[2 * j] = stereo[2 * (from + j)] * window;
        data[2 * j + 1] = 0;
    }
    fft.forward(data.data());
    auto mag = [&](u32 k) { return std::log(std::hypot(double(data[2 * k]), double(data[2 * k + 1])) + 1e-30); };
    u32 best = u32(lo * n / kRate);
    for (u32 k = best; k <= u32(hi * n / kRate); ++k)
        if (mag(k) > mag(best)) best = k;
    double a = mag(best - 1), b = mag(best), c = mag(best + 1);
    double shift = 0.5 * (a - c) / (a - 2 * b + c);
    fft.destroy();
    return (best + shift) * kRate / n;
}

// ---------------------------------------------------------------------------
// The SoundFont instrument

// A slapped or popped note on a bass program sounds the slap preset at a
// higher velocity, and the channel keeps its own program: the same render
// comes from a plain note on a channel set to the expected program beside a
// plain note on the slapped channel's program.
TEST(TsfInstrument, SlapAndPopPlayTheSlapPresetForOneNote) {
    NEED_BANK();
    struct Case {
        u8 program, slap, velocity;
        u8 soundsProgram, soundsVelocity;
    };
    static const Case kCases[] = {
        {33, 1, 80, 36, 88},    // finger bass slapped: Slap Bass 1, velocity + 8
        {33, 2, 80, 36, 96},    // popped: velocity + 16
        {32, 1, 124, 36, 127},  // acoustic bass; velocity capped at 127
        {35, 2, 100, 36, 116},  // fretless
        {0, 1, 80, 0, 88},      // piano: its own preset, still louder
        {33, 0, 80, 33, 80},    // plain
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << "program " << int(k.program) << " slap " << int(k.slap));
        Owned played(makeInstrument());
        played->setProgram(played.self(), 0, k.program);
        NoteStart slapped = note(0, 40, k.velocity);
        slapped.slap = k.slap;
        played->start(played.self(), slapped);
        played->start(played.self(), note(0, 47, 70));  // the next note: the channel's own program

        Owned expected(makeInstrument());
        expected->setProgram(expected.self(), 0, k.soundsProgram);
        expected->setProgram(expected.self(), 1, k.program);
        expected->start(expected.self(), note(0, 40, k.soundsVelocity));
        expected->start(expected.self(), note(1, 47, 70));

        std::vector<f32> got = renderFrames(played, 22050);
        std::vector<f32> want = renderFrames(expected, 22050);
        EXPECT_GT(rms(want), 1e-3);
        EXPECT_LT(maxDifference(got, want), 1e-5f);
    }
}

TEST(TsfInstrument, BendsTakeCurveSlotsOnlyWhenTheyBend) {
    NEED_BANK();
    Owned in(makeInstrument());
    TsfState* s = tsfInstrumentState(in.in);
    ASSERT_NE(s, nullptr);

    NoteStart flat = note(0, 60, 90);
    flat.bendCount = 3;
    flat.bends[0] = {0, 0};
    flat.bends[1] = {0.1f, 0};
    flat.bends[2] = {0.2f, 0};
    in->start(in.self(), flat);
    EXPECT_EQ(s->curveCount, 0u);

    NoteStart rising = note(0, 62, 90);
    rising.bendCount = 2;
    rising.bends[0] = {0, 0};
    rising.bends[1] = {0.05f, 100};
    in->start(in.self(), rising);
    EXPECT_EQ(s->curveCount, 1u);
    // A new note on the same key ends the old curve; one that does not bend
    // takes none.
    in->start(in.self(), note(0, 62, 90));
    EXPECT_EQ(s->curveCount, 0u);

    in->start(in.self(), rising);
    in->start(in.self(), bent(1, 64, 90, 50));
    EXPECT_EQ(s->curveCount, 2u);
    in->stop(in.self(), 0, 62, 0, 255);  // stop ends the curve; the slot after it keeps the count
    EXPECT_EQ(s->curveCount, 2u);
    EXPECT_FALSE(s->curves[0].active);
    in->stop(in.self(), 1, 64, 0, 255);
    EXPECT_EQ(s->curveCount, 0u);

    // A curve ends once a slice's middle passes its last point (0.05 s,
    // 2,205 frames: the slice from 2,176).
    in->start(in.self(), rising);
    renderFrames(in, 2048);
    EXPECT_EQ(s->curveCount, 1u);
    renderFrames(in, 512);
    EXPECT_EQ(s->curveCount, 0u);

    in->start(in.self(), rising);
    in->allNotesOff(in.self());
    EXPECT_EQ(s->curveCount, 0u);
}

// A +200 cent bend moves A4 to B4; the 33rd bend at once plays unbent.
TEST(TsfInstrument, BendsMoveThePitchAndTheThirtyThirdPlaysUnbent) {
    NEED_BANK();
    struct Case {
        u32 busy;  // bends already sounding, on a silenced channel
        f64 hz;
    };
    static const Case kCases[] = {{0, 493.88}, {31, 493.88}, {32, 440.0}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.busy << " bends busy");
        Owned in(makeInstrument());
        TsfState* s = tsfInstrumentState(in.in);
        in->setProgram(in.self(), 0, 73);  // flute: a strong fundamental
        in->setChannelMix(in.self(), 1, 0, 0);
        for (u32 i = 0; i < k.busy; ++i) {
            NoteStart other = bent(1, u8(30 + i), 60, 100);
            other.bends[0] = {0, 100};
            other.bends[1] = {20, 100};
            other.bendCount = 2;
            in->start(in.self(), other);
        }
        in->start(in.self(), bent(0, 69, 100, 200));
        EXPECT_EQ(s->curveCount, std::min<u32>(k.busy + 1, kTsfCurveSlots));
        std::vector<f32> out = renderFrames(in, 8192 + 16384);
        double hz = peakHz(out, 8192, 300, 700);
        EXPECT_NEAR(hz, k.hz, k.hz * 0.005);
    }
}

// A bend that moves while it sounds is followed slice by slice and ends on
// its last value, also when that falls inside a 64-frame slice: after a
// quick glide from 0 to +1200 cents (2,230 frames), A3 sounds as it does with
// +1200 cents from the start.
TEST(TsfInstrument, ACurveIsFollowedToItsEnd) {
    NEED_BANK();
    auto late = [](const NoteStart& n) {
        Owned in(makeInstrument());
        in->setProgram(in.self(), 0, 73);
        in->start(in.self(), n);
        return peakHz(renderFrames(in, 44100 + 16384), 30000, 300, 700);
    };
    NoteStart glide = note(0, 57, 100);  // A3
    glide.bendCount = 2;
    glide.bends[0] = {0, 0};
    glide.bends[1] = {2230.0f / 44100.0f, 1200};
    double held = late(bent(0, 57, 100, 1200));
    EXPECT_NEAR(held, 440.0, 440.0 * 0.005);
    EXPECT_NEAR(late(glide), held, 0.05);
}

TEST(TsfInstrument, ReleasingTheBankLeavesInstrumentsSounding) {
    NEED_BANK();
    test::LiveCheck live;
    TsfBank* bank = loadTsfBank(kBankPath);
    ASSERT_NE(bank, nullptr);
    Owned* in = new Owned(createTsfInstrument(nullptr, bank, kRate, kBlock));
    ASSERT_NE(in->in, nullptr);
    Owned* kit = new Owned(createTsfDrumBank(nullptr, in->in, kRate));
    ASSERT_NE(kit->in, nullptr);
    releaseTsfBank(bank);
    (*in)->start(in->self(), note(0, 60, 100));
    (*kit)->start(kit->self(), hit(0, 0, 7, 0));
    EXPECT_GT(rms(renderFrames(*in, 8192)), 1e-3);
    EXPECT_GT(rms(renderFrames(*kit, 8192)), 1e-3);
    delete kit;
    delete in;
    live.expectNoLeak();
}

TEST(TsfInstrument, MadeFromNothingIsNull) {
    EXPECT_EQ(createTsfInstrument(nullptr, nullptr, kRate, kBlock), nullptr);
    TsfBank empty{nullptr};
    EXPECT_EQ(createTsfInstrument(nullptr, &empty, kRate, kBlock), nullptr);
    EXPECT_EQ(createTsfDrumBank(nullptr, nullptr, kRate), nullptr);
    Instrument notOurs{};
    EXPECT_EQ(createTsfDrumBank(nullptr, &notOurs, kRate), nullptr);
    EXPECT_EQ(tsfInstrumentState(&notOurs), nullptr);
    EXPECT_EQ(tsfDrumBankState(&notOurs), nullptr);
}

// A block with channel 3 split, then one without: channel 3's pan and gain
// are the player's again, so the second block is what an instrument that
// never split renders.
TEST(TsfInstrument, AChannelLeavingTheSplitGetsItsPanAndGainBack) {
    NEED_BANK();
    auto play = [](const Owned& in) {
        in->setChannelMix(in.self(), 3, 0.5f, -0.5f);
        in->setChannelMix(in.self(), 0, 0.8f, 0.25f);
        in->start(in.self(), note(3, 60, 100));
        in->start(in.self(), note(0, 67, 100));
    };
    Owned split(makeInstrument());
    Owned plain(makeInstrument());
    play(split);
    play(plain);

    std::vector<f32> out(2 * kBlock);
    std::vector<f32> alone(2 * kBlock);
    f32* outs[32] = {};
    split->renderSplit(split.self(), out.data(), kBlock, 1u << 3, outs);
    ASSERT_NE(outs[3], nullptr);
    ASSERT_NE(outs[19], nullptr);
    for (u32 c = 0; c < 16; ++c)
        if (c != 3) { EXPECT_EQ(outs[c], nullptr); }
    // Channel 0 alone is in the destination; channel 3 is in its buffers.
    Owned only0(makeInstrument());
    only0->setChannelMix(only0.self(), 0, 0.8f, 0.25f);
    only0->start(only0.self(), note(0, 67, 100));
    only0->render(only0.self(), alone.data(), kBlock);
    EXPECT_LT(maxDifference(out, alone), 1e-6f);
    EXPECT_GT(rms(outs[3], kBlock), 1e-3);
    // Mixed back with its gain and pan: louder on the left.
    std::vector<f32> mixed(2 * kBlock, 0.0f);
    split->mixSplit(split.self(), mixed.data(), kBlock, 1u << 3, 1u << 3);
    double left = 0, right = 0;
    f32 highestLeft = 0, highestRight = 0;
    for (u32 k = 0; k < kBlock; ++k) {
        left += std::fabs(mixed[2 * k]);
        right += std::fabs(mixed[2 * k + 1]);
        highestLeft = std::max(highestLeft, std::fabs(mixed[2 * k]));
        highestRight = std::max(highestRight, std::fabs(mixed[2 * k + 1]));
    }
    EXPECT_GT(left, 1.5 * right);
    // Its meter holds the highest sample it mixed on each side.
    f32 peakLeft = 0, peakRight = 0;
    split->channelPeak(split.self(), 3, &peakLeft, &peakRight);
    EXPECT_GT(peakLeft, 0.0f);
    EXPECT_EQ(peakLeft, highestLeft);
    EXPECT_EQ(peakRight, highestRight);
    split->channelPeak(split.self(), 3, &peakLeft, &peakRight);
    EXPECT_EQ(peakLeft, 0.0f);  // read and cleared

    // The player moves a voice to a new volume over one 64-frame control
    // period; from the next one on the two are the same.
    renderFrames(plain, kBlock);
    std::vector<f32> after = renderFrames(split, 4 * kBlock);
    std::vector<f32> want = renderFrames(plain, 4 * kBlock);
    after.erase(after.begin(), after.begin() + 2 * 64);
    want.erase(want.begin(), want.begin() + 2 * 64);
    EXPECT_GT(rms(want), 1e-3);
    EXPECT_LT(maxDifference(after, want), 1e-5f);
}

TEST(TsfInstrument, SplitRequestsItCannotServeRenderPlainly) {
    NEED_BANK();
    struct Case {
        u32 block;   // the instrument's block size (0: no split storage)
        u32 frames;  // asked for
        u16 mask;
    };
    static const Case kCases[] = {{0, 256, 1u << 2}, {256, 512, 1u << 2}, {512, 512, 0}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << "block " << k.block << " frames " << k.frames << " mask " << k.mask);
        Owned in(makeInstrument(k.block));
        Owned plain(makeInstrument(k.block));
        in->start(in.self(), note(2, 60, 100));
        plain->start(plain.self(), note(2, 60, 100));
        std::vector<f32> out(2 * k.frames), want(2 * k.frames);
        f32* outs[32];
        for (f32*& p : outs) p = reinterpret_cast<f32*>(&outs);  // anything but null
        in->renderSplit(in.self(), out.data(), k.frames, k.mask, outs);
        plain->render(plain.self(), want.data(), k.frames);
        EXPECT_EQ(maxDifference(out, want), 0.0f);
        for (u32 c = 0; c < 16; ++c) {
            bool masked = (k.mask >> c) & 1;
            EXPECT_EQ(outs[c] == nullptr, masked);
            EXPECT_EQ(outs[c + 16] == nullptr, masked);
        }
    }
}

// The split mix ramps from the gain of the last split block to the new one.
TEST(TsfInstrument, SplitGainRampsAcrossABlock) {
    NEED_BANK();
    Owned in(makeInstrument());
    in->start(in.self(), note(5, 60, 110));
    f32* outs[32] = {};
    std::vector<f32> out(2 * kBlock), mixed(2 * kBlock);
    in->renderSplit(in.self(), out.data(), kBlock, 1u << 5, outs);
    in->setChannelMix(in.self(), 5, 0.5f, 0);
    in->renderSplit(in.self(), out.data(), kBlock, 1u << 5, outs);
    std::fill(mixed.begin(), mixed.end(), 0.0f);
    in->mixSplit(in.self(), mixed.data(), kBlock, 1u << 5, 1u << 5);
    for (u32 k : {0u, 100u, 511u}) {
        f32 g = 1.0f + f32(k) * (0.5f - 1.0f) / f32(kBlock);
        EXPECT_FLOAT_EQ(mixed[2 * k], outs[5][k] * g);
        EXPECT_FLOAT_EQ(mixed[2 * k + 1], outs[21][k] * g);
    }
    // The next block holds the new gain; a mono channel feeds both sides
    // from its left buffer.
    in->renderSplit(in.self(), out.data(), kBlock, 1u << 5, outs);
    std::fill(mixed.begin(), mixed.end(), 0.0f);
    in->mixSplit(in.self(), mixed.data(), kBlock, 1u << 5, 0);
    for (u32 k : {0u, 300u}) {
        EXPECT_FLOAT_EQ(mixed[2 * k], outs[5][k] * 0.5f);
        EXPECT_FLOAT_EQ(mixed[2 * k + 1], outs[5][k] * 0.5f);
    }
}

// Tapped channels go to their tap buffers; the taps and the destination add
// up to the untapped render. A tapped channel without a buffer stays in the
// destination.
TEST(TsfInstrument, TapsTakeTheirChannelsOutOfTheDestination) {
    NEED_BANK();
    struct Case {
        u16 mask;
        bool split;  // channel 4 rendered apart as well
    };
    static const Case kCases[] = {{1u << 2, false}, {(1u << 2) | (1u << 7), false}, {(1u << 2) | (1u << 4), true}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << "mask " << k.mask << " split " << k.split);
        auto play = [](const Owned& in) {
            in->start(in.self(), note(2, 60, 100));
            in->start(in.self(), bent(4, 64, 100, -150));
            in->start(in.self(), note(7, 67, 100));
        };
        Owned tapped(makeInstrument());
        Owned plain(makeInstrument());
        play(tapped);
        play(plain);
        std::vector<f32> tap2(2 * kBlock, 0.0f), tap4(2 * kBlock, 0.0f);
        f32* taps[16] = {};
        taps[2] = tap2.data();
        taps[4] = tap4.data();  // channel 7 has none
        tapped->setTaps(tapped.self(), k.mask, taps);
        std::vector<f32> out(2 * kBlock), want(2 * kBlock);
        if (k.split) {
            f32* outs[32] = {};
            tapped->renderSplit(tapped.self(), out.data(), kBlock, 1u << 4, outs);
            tapped->mixSplit(tapped.self(), out.data(), kBlock, 1u << 4, 1u << 4);
        } else {
            tapped->render(tapped.self(), out.data(), kBlock);
        }
        plain->render(plain.self(), want.data(), kBlock);
        EXPECT_GT(rms(tap2), 1e-3);
        EXPECT_EQ(rms(tap4) > 0, k.split);  // a split and tapped channel is mixed into its tap
        for (size_t i = 0; i < out.size(); ++i) out[i] += tap2[i] + tap4[i];
        EXPECT_LT(maxDifference(out, want), 1e-5f);
    }
}

// A render longer than the block with taps on stops at the block: the tap
// buffers hold one block, and nothing is written past them (AddressSanitizer
// watches the exact-size buffer); the frames past the block are silent.
TEST(TsfInstrument, ARenderPastTheBlockWithTapsStaysInsideTheTapBuffers) {
    NEED_BANK();
    Owned in(makeInstrument());
    in->start(in.self(), note(2, 60, 100));
    in->start(in.self(), note(3, 64, 100));
    std::vector<f32> tap(2 * kBlock, 0.0f);
    f32* taps[16] = {};
    taps[2] = tap.data();
    in->setTaps(in.self(), 1u << 2, taps);
    std::vector<f32> out(2 * 3 * kBlock, 1.0f);
    in->render(in.self(), out.data(), 3 * kBlock);
    EXPECT_GT(rms(tap), 1e-3);
    for (size_t i = 2 * kBlock; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// ---------------------------------------------------------------------------
// The SoundFont drum kit

struct Kit {
    Owned source{makeInstrument()};
    Owned kit{createTsfDrumBank(nullptr, source.in, kRate)};
    DrumBankState* state() const { return tsfDrumBankState(kit.in); }
};

// A snare flam: 0.45 of the velocity at once, the full velocity 1,234
// frames (28 ms) later, as two plain hits placed by hand.
TEST(TsfDrumKit, AFlamIsASoftHitThenAFullOne28msLater) {
    NEED_BANK();
    constexpr u32 kGap = 1234;
    Kit flam;
    flam.kit->start(flam.kit.self(), hit(0, 1, 3, 3, 100));  // snare, Flam
    EXPECT_EQ(flam.state()->flamCount, 1u);
    std::vector<f32> got = renderFrames(flam.kit, 3 * kBlock);
    EXPECT_EQ(flam.state()->flamCount, 0u);

    Kit hand;
    std::vector<f32> want(2 * 3 * kBlock);
    hand.kit->start(hand.kit.self(), hit(0, 1, 3, 0, 45));
    hand.kit->render(hand.kit.self(), want.data(), kGap);
    hand.kit->start(hand.kit.self(), hit(0, 1, 3, 0, 100));
    hand.kit->render(hand.kit.self(), want.data() + 2 * kGap, 3 * kBlock - kGap);
    EXPECT_GT(rms(want, 2 * kGap), 2 * rms(want, 0, 2 * kGap));
    EXPECT_LT(maxDifference(got, want), 1e-4f);

    // A full queue drops the second hits.
    Kit many;
    for (u32 i = 0; i < kTsfFlamQueue + 3; ++i) many.kit->start(many.kit.self(), hit(0, 1, 3, 3, 100));
    EXPECT_EQ(many.state()->flamCount, kTsfFlamQueue);
    many.kit->allNotesOff(many.kit.self());
    EXPECT_EQ(many.state()->flamCount, 0u);
}

// The level of one element slot some time after a second hit, beside the
// same without it.
TEST(TsfDrumKit, ClosedAndPedalHatsChokeTheOpenHatOfTheirTrack) {
    NEED_BANK();
    struct Case {
        const char* what;
        u8 channel, element, technique;
        bool chokes;
    };
    static const Case kCases[] = {
        {"closed hat", 0, 2, 0, true},
        {"pedal", 0, 8, 0, true},
        {"open hat", 0, 2, 1, false},
        {"half-open hat", 0, 2, 2, false},
        {"snare", 0, 3, 0, false},
        {"closed hat on another track", 1, 2, 0, false},
    };
    auto openHatLevel = [](const Case* second) {
        Kit k;
        k.kit->start(k.kit.self(), hit(0, 2, 2, 1));  // open hat on slot 2
        renderFrames(k.kit, kBlock);
        if (second) k.kit->start(k.kit.self(), hit(second->channel, 5, second->element, second->technique));
        renderFrames(k.kit, 4 * kBlock);
        f32 left = 0, right = 0;
        k.kit->elementPeak(k.kit.self(), 0, 2, &left, &right);
        return std::max(left, right);
    };
    f32 ringing = openHatLevel(nullptr);
    ASSERT_GT(ringing, 0.01f);
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        f32 level = openHatLevel(&k);
        if (k.chokes)
            EXPECT_LT(level, 0.1f * ringing);
        else
            EXPECT_EQ(level, ringing);
    }
}

TEST(TsfDrumKit, ChokeStopsACrashAtOnce) {
    NEED_BANK();
    for (bool choke : {false, true}) {
        SCOPED_TRACE(choke ? "choked" : "ringing");
        Kit k;
        k.kit->start(k.kit.self(), hit(0, 0, 0, 0));  // crash
        renderFrames(k.kit, 4 * kBlock);
        if (choke) k.kit->start(k.kit.self(), hit(0, 0, 0, 1));  // its Choke
        std::vector<f32> after = renderFrames(k.kit, 8 * kBlock);
        double late = rms(after, 2 * 3 * kBlock);  // from 35 ms on
        if (choke)
            EXPECT_LT(late, 1e-4);
        else
            EXPECT_GT(late, 1e-3);
    }
}

// Decay 0 holds 50 ms, then fades by e every 60 ms; 64 and above ring.
TEST(TsfDrumKit, DecayFadesAnElementOut) {
    NEED_BANK();
    struct Case {
        u8 decay;
        u32 holdFrames;  // 0: never fades
    };
    static const Case kCases[] = {{0, 2205}, {32, u32((1.5f * 0.25f + 0.05f) * 44100)}, {64, 0}, {100, 0}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << "decay " << int(k.decay));
        Kit kit;
        DrumMix mix = defaultDrumMix();
        mix.decay = k.decay;
        kit.kit->setElementMix(kit.kit.self(), 2, 4, mix);
        kit.kit->start(kit.kit.self(), hit(2, 4, 0, 0));  // crash on channel 2, slot 4
        const DrumBankState* s = kit.state();
        u32 c = 2 * 16 + 4;
        if (!k.holdFrames) {
            renderFrames(kit.kit, 44100);
            EXPECT_EQ(s->fading[c], 0);
            EXPECT_EQ(s->fadeGain[c], 1.0f);
            continue;
        }
        renderFrames(kit.kit, k.holdFrames - 64);
        EXPECT_EQ(s->fadeGain[c], 1.0f);
        renderFrames(kit.kit, 64 + 2646);  // 60 ms into the fade
        EXPECT_NEAR(s->fadeGain[c], std::exp(-1.0f), 0.03f);
        renderFrames(kit.kit, 44100);
        EXPECT_EQ(s->fadeGain[c], 0.0f);
        EXPECT_EQ(s->fading[c], 0);
        // A new hit starts unfaded.
        kit.kit->start(kit.kit.self(), hit(2, 4, 0, 0));
        EXPECT_EQ(s->fadeGain[c], 1.0f);
        EXPECT_EQ(s->fading[c], 1);
    }
    // Audibly: decay 0 is near silence half a second on, decay 64 is not.
    double tail[2];
    for (u8 decay : {0, 64}) {
        Kit kit;
        DrumMix mix = defaultDrumMix();
        mix.decay = decay;
        kit.kit->setElementMix(kit.kit.self(), 0, 0, mix);
        kit.kit->start(kit.kit.self(), hit(0, 0, 0, 0));
        std::vector<f32> out = renderFrames(kit.kit, 44100);
        tail[decay ? 1 : 0] = rms(out, 2 * 22050);
    }
    EXPECT_GT(tail[1], 1e-3);
    EXPECT_LT(tail[0], 1e-3 * tail[1]);
}

// Solo and mute act on the elements of one channel only.
TEST(TsfDrumKit, SoloAndMuteSilenceOnlyTheirChannelsElements) {
    NEED_BANK();
    struct Case {
        const char* what;
        u8 kickFlags, snareFlags;
        bool kickSounds, snareSounds;
    };
    static const Case kCases[] = {
        {"none", 0, 0, true, true},
        {"snare soloed", 0, kDrumMixSolo, false, true},
        {"kick muted", kDrumMixMuted, 0, false, true},
        {"snare soloed and muted", 0, kDrumMixSolo | kDrumMixMuted, false, false},
        {"kick muted, snare soloed", kDrumMixMuted, kDrumMixSolo, false, true},
        {"both soloed", kDrumMixSolo, kDrumMixSolo, true, true},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        Kit kit;
        DrumMix kick = defaultDrumMix(), snare = defaultDrumMix();
        kick.flags = k.kickFlags;
        snare.flags = k.snareFlags;
        kit.kit->setElementMix(kit.kit.self(), 0, 0, kick);
        kit.kit->setElementMix(kit.kit.self(), 0, 1, snare);
        for (u8 channel : {0, 1}) {
            kit.kit->start(kit.kit.self(), hit(channel, 0, 7, 0));
            kit.kit->start(kit.kit.self(), hit(channel, 1, 3, 0));
        }
        renderFrames(kit.kit, kBlock);
        auto sounds = [&](u8 channel, u8 slot) {
            f32 l = 0, r = 0;
            kit.kit->elementPeak(kit.kit.self(), channel, slot, &l, &r);
            return std::max(l, r) > 1e-3f;
        };
        EXPECT_EQ(sounds(0, 0), k.kickSounds);
        EXPECT_EQ(sounds(0, 1), k.snareSounds);
        EXPECT_TRUE(sounds(1, 0));  // the other track is untouched
        EXPECT_TRUE(sounds(1, 1));
    }
    // Clearing the solo brings the others back.
    Kit kit;
    DrumMix solo = defaultDrumMix();
    solo.flags = kDrumMixSolo;
    kit.kit->setElementMix(kit.kit.self(), 0, 1, solo);
    kit.kit->start(kit.kit.self(), hit(0, 0, 7, 0));
    kit.kit->setElementMix(kit.kit.self(), 0, 1, defaultDrumMix());
    renderFrames(kit.kit, kBlock);
    f32 l = 0, r = 0;
    kit.kit->elementPeak(kit.kit.self(), 0, 0, &l, &r);
    EXPECT_GT(std::max(l, r), 1e-3f);
}

TEST(TsfDrumKit, StopNeverCutsAHit) {
    NEED_BANK();
    Kit stopped, left;
    for (const Kit* k : {&stopped, &left}) {
        k->kit->start(k->kit.self(), hit(0, 0, 0, 0));
        k->kit->start(k->kit.self(), hit(0, 2, 2, 1));
    }
    renderFrames(stopped.kit, kBlock);
    renderFrames(left.kit, kBlock);
    stopped.kit->stop(stopped.kit.self(), 0, 49, 0, 0);
    stopped.kit->stop(stopped.kit.self(), 0, 46, 0, 2);
    EXPECT_EQ(maxDifference(renderFrames(stopped.kit, 8 * kBlock), renderFrames(left.kit, 8 * kBlock)), 0.0f);
}

// Elements sent to stems leave the destination; stems, taps and the
// destination add up to the plain render.
TEST(TsfDrumKit, ElementOutputsAndTapsSplitTheKit) {
    NEED_BANK();
    auto play = [](const Kit& k) {
        k.kit->start(k.kit.self(), hit(0, 0, 7, 0));  // kick
        k.kit->start(k.kit.self(), hit(0, 1, 3, 3));  // snare flam
        k.kit->start(k.kit.self(), hit(0, 2, 2, 1));  // open hat
        k.kit->start(k.kit.self(), hit(1, 0, 0, 0));  // crash on channel 1
        k.kit->start(k.kit.self(), hit(2, 0, 7, 0));  // kick on channel 2
    };
    Kit split, plain;
    play(split);
    play(plain);
    u8 map[256] = {};
    map[7] = 1;   // kick
    map[3] = 2;   // snare
    map[2] = 40;  // past the stems: the first
    std::vector<std::vector<f32>> stems(16, std::vector<f32>(2 * kBlock, 0.0f));
    f32* stemBuffers[16];
    for (u32 i = 0; i < 16; ++i) stemBuffers[i] = stems[i].data();
    stemBuffers[2] = nullptr;  // a stem without a buffer stays in the destination
    split.kit->setElementOutputs(split.kit.self(), 0, stemBuffers, map, kStemsDetailed);
    std::vector<f32> tap1(2 * kBlock, 0.0f);
    f32* taps[16] = {};
    taps[1] = tap1.data();
    split.kit->setTaps(split.kit.self(), 1u << 1, taps);

    std::vector<f32> out(2 * kBlock), want(2 * kBlock);
    split.kit->render(split.kit.self(), out.data(), kBlock);
    plain.kit->render(plain.kit.self(), want.data(), kBlock);
    EXPECT_GT(rms(stems[0]), 1e-3);
    EXPECT_GT(rms(stems[1]), 1e-3);
    EXPECT_GT(rms(tap1), 1e-3);
    for (size_t i = 0; i < out.size(); ++i) out[i] += stems[0][i] + stems[1][i] + tap1[i];
    EXPECT_LT(maxDifference(out, want), 1e-5f);

    // Clearing the outputs returns the channel to the destination.
    split.kit->setElementOutputs(split.kit.self(), 0, nullptr, nullptr, 0);
    split.kit->setTaps(split.kit.self(), 0, nullptr);
    EXPECT_EQ(split.state()->outputMask, 0);
    EXPECT_LT(maxDifference(renderFrames(split.kit, kBlock), renderFrames(plain.kit, kBlock)), 1e-5f);
}

// ---------------------------------------------------------------------------
// Both

// The instrument and the kit add nothing to the player's sound for plain
// notes: the same isolated notes (piano, nylon guitar, finger bass, strings,
// flute; kick, snare and hat) at velocities 40, 100 and 127, rendered in
// 512-frame blocks cut at the note frames, come out as the player alone
// renders them at -6 dB on General MIDI channels, which the player's own tests
// hold against FluidSynth.
TEST(TsfInstruments, PlainNotesSoundAsThePlayerPlaysThem) {
    NEED_BANK();
    struct Melodic {
        u8 channel, program, key;
    };
    static const Melodic kNotes[] = {{0, 0, 60}, {1, 24, 52}, {2, 33, 40}, {3, 48, 67}, {4, 73, 72}};
    static const u8 kHits[][2] = {{7, 0}, {3, 0}, {2, 0}};  // element, technique
    static const u8 kVelocities[] = {40, 100, 127};
    constexpr u32 kGap = 9000;  // frames from one note to the next: not a multiple of the block
    struct Event {
        u32 frame;
        bool on, drum;
        u8 channel, key, velocity, element, technique;
    };
    std::vector<Event> events;
    u32 frame = 300;
    for (u8 v : kVelocities) {
        for (const Melodic& n : kNotes) {
            events.push_back(Event{frame, true, false, n.channel, n.key, v, 0, 0});
            events.push_back(Event{frame + kGap / 2, false, false, n.channel, n.key, 0, 0, 0});
            frame += kGap;
        }
        for (const auto& h : kHits) {
            u8 key = drumElementDef(h[0])->techniques[h[1]].midiNote;
            events.push_back(Event{frame, true, true, 0, key, v, h[0], h[1]});
            frame += kGap;
        }
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    u32 frames = frame + kGap;

    Owned in(makeInstrument());
    Owned kit(createTsfDrumBank(nullptr, in.in, kRate));
    for (const Melodic& n : kNotes) in->setProgram(in.self(), n.channel, n.program);
    tsf* player = tsf_copy(sharedBank()->font);
    ASSERT_NE(player, nullptr);
    tsf_set_output(player, TSF_STEREO_INTERLEAVED, int(kRate), -6.0f);
    ASSERT_TRUE(tsf_set_max_voices(player, 192));
    for (int c = 0; c < 16; ++c) tsf_channel_set_presetnumber(player, c, 0, c == 9);
    for (const Melodic& n : kNotes) tsf_channel_set_presetnumber(player, n.channel, n.program, 0);

    std::vector<f32> ours(2 * size_t(frames)), drums(2 * size_t(frames)), theirs(2 * size_t(frames));
    size_t next = 0;
    for (u32 at = 0; at < frames;) {
        for (; next < events.size() && events[next].frame <= at; ++next) {
            const Event& e = events[next];
            if (e.drum) {
                NoteStart h = hit(e.channel, 3, e.element, e.technique, e.velocity);
                kit->start(kit.self(), h);
                tsf_channel_note_on(player, 9, e.key, f32(e.velocity) / 127.0f);
            } else if (e.on) {
                in->start(in.self(), note(e.channel, e.key, e.velocity));
                tsf_channel_note_on(player, e.channel, e.key, f32(e.velocity) / 127.0f);
            } else {
                in->stop(in.self(), e.channel, e.key, 0, 255);
                tsf_channel_note_off(player, e.channel, e.key);
            }
        }
        u32 end = std::min(at + kBlock, frames);
        if (next < events.size()) end = std::min(end, events[next].frame);
        in->render(in.self(), ours.data() + 2 * size_t(at), end - at);
        kit->render(kit.self(), drums.data() + 2 * size_t(at), end - at);
        tsf_render_float(player, theirs.data() + 2 * size_t(at), int(end - at), 0);
        at = end;
    }
    tsf_close(player);
    for (size_t i = 0; i < ours.size(); ++i) ours[i] += drums[i];
    EXPECT_GT(rms(theirs), 1e-3);
    EXPECT_GT(rms(drums), 1e-4);
    EXPECT_LT(maxDifference(ours, theirs), 1e-6f);
}

// Every operation with a channel (or element) of 16 or more changes nothing.
TEST(TsfInstruments, ChannelsOf16OrMoreChangeNothing) {
    NEED_BANK();
    auto poke = [](const Owned& in, u8 channel) {
        DrumMix loud = defaultDrumMix();
        loud.flags = kDrumMixSolo;
        f32 l = 1, r = 1;
        in->setProgram(in.self(), channel, 40);
        in->start(in.self(), bent(channel, 60, 100, 300));
        in->start(in.self(), hit(channel, 0, 7, 0));
        in->stop(in.self(), channel, 62, 0, 255);
        in->setChannelMix(in.self(), channel, 0, 1);
        for (u8 kind = 0; kind < 5; ++kind) in->control(in.self(), channel, kind, 7, 0);
        in->control(in.self(), channel, kControlChange, 121, 0);
        if (in->channelPeak) {
            in->channelPeak(in.self(), channel, &l, &r);
            EXPECT_EQ(l + r, 0.0f);
        }
        if (in->setElementMix) {
            in->setElementMix(in.self(), channel, 0, loud);
            in->setElementMix(in.self(), 0, u8(channel), loud);
            in->elementPeak(in.self(), channel, 0, &l, &r);
            EXPECT_EQ(l + r, 0.0f);
            in->elementPeak(in.self(), 0, channel, &l, &r);
            EXPECT_EQ(l + r, 0.0f);
            in->start(in.self(), hit(0, channel, 7, 0));  // slot 16 or more
            in->setElementOutputs(in.self(), channel, nullptr, nullptr, 0);
        }
    };
    auto play = [](const Owned& in) {
        in->start(in.self(), note(0, 60, 100));
        in->start(in.self(), hit(0, 1, 3, 0));
    };
    for (bool kit : {false, true}) {
        SCOPED_TRACE(kit ? "kit" : "instrument");
        Owned source(makeInstrument());
        Owned poked(kit ? createTsfDrumBank(nullptr, source.in, kRate) : makeInstrument());
        Owned plain(kit ? createTsfDrumBank(nullptr, source.in, kRate) : makeInstrument());
        for (u8 channel : {16, 17, 200, 255}) poke(poked, channel);
        play(poked);
        play(plain);
        std::vector<f32> want = renderFrames(plain, 4 * kBlock);
        EXPECT_GT(rms(want), 1e-3);
        EXPECT_EQ(maxDifference(renderFrames(poked, 4 * kBlock), want), 0.0f);
    }
}

// Creation takes every byte it needs and destroy gives back every one;
// rendering, with every voice busy and ten seconds of dense notes, bends,
// flams and fades, allocates nothing.
TEST(TsfInstruments, RenderingAllocatesNothingAndDestroyReturnsEverything) {
    NEED_BANK();
    test::LiveCheck live;
    {
        Owned in(makeInstrument());
        Owned kit(createTsfDrumBank(nullptr, in.in, kRate));
        ASSERT_NE(kit.in, nullptr);
        std::vector<f32> out(2 * kBlock), taps(16 * 2 * kBlock), stems(16 * 2 * kBlock);
        f32* tapTable[16];
        f32* stemTable[16];
        for (u32 c = 0; c < 16; ++c) {
            tapTable[c] = taps.data() + c * 2 * kBlock;
            stemTable[c] = stems.data() + c * 2 * kBlock;
        }
        u8 map[256];
        for (u32 e = 0; e < 256; ++e) map[e] = u8(e % 8);
        f32* outs[32] = {};
        DrumMix quick = defaultDrumMix();
        quick.decay = 10;
        for (u8 slot = 0; slot < 16; ++slot) kit->setElementMix(kit.self(), 3, slot, quick);
        in->setProgram(in.self(), 1, 33);
        u32 seed = 12345;
        auto next = [&seed](u32 n) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % n;
        };
        int busiest = 0, busiestKit = 0;
        u64 before = defaultAllocatorStats().allocationsEver;
        u32 blocks = u32(10 * kRate / kBlock);
        for (u32 b = 0; b < blocks; ++b) {
            for (u32 i = 0; i < 12; ++i) {  // about 1,000 notes a second each
                NoteStart n = note(u8(next(16)), u8(30 + next(60)), u8(40 + next(80)));
                n.slap = u8(next(3));
                if (next(2)) {
                    n.bendCount = 2;
                    n.bends[0] = {0, 0};
                    n.bends[1] = {0.2f, f32(next(400))};
                }
                in->start(in.self(), n);
                if (next(2)) in->stop(in.self(), n.channel, u8(30 + next(60)), 0, 255);
                u8 element = u8(next(12));
                const DrumElement* def = drumElementDef(element);
                kit->start(kit.self(), hit(u8(next(4)), u8(next(16)), element, u8(next(def->techniqueCount))));
            }
            in->control(in.self(), u8(next(16)), kControlPitchBend, 0, i32(next(16384)) - 8192);
            kit->control(kit.self(), 2, kControlChange, 7, i32(next(128)));
            // Cycle through plain, tapped, split, and stem renders.
            u32 mode = b % 4;
            in->setTaps(in.self(), mode == 1 ? 0x00F0 : 0, mode == 1 ? tapTable : nullptr);
            kit->setTaps(kit.self(), mode == 1 ? 0x0002 : 0, mode == 1 ? tapTable : nullptr);
            kit->setElementOutputs(kit.self(), 0, mode == 3 ? stemTable : nullptr, mode == 3 ? map : nullptr, 0);
            if (mode == 2) {
                in->renderSplit(in.self(), out.data(), kBlock, 0x0F0F, outs);
                in->mixSplit(in.self(), out.data(), kBlock, 0x0F0F, 0x0F00);
            } else {
                for (u32 done = 0; done < kBlock; done += 64) in->render(in.self(), out.data() + 2 * done, 64);
            }
            kit->render(kit.self(), out.data(), kBlock);
            f32 l, r;
            in->channelPeak(in.self(), 3, &l, &r);
            kit->channelPeak(kit.self(), 0, &l, &r);
            kit->elementPeak(kit.self(), 0, 3, &l, &r);
            for (f32 x : out) ASSERT_TRUE(std::isfinite(x));
            busiest = std::max(busiest, tsf_active_voice_count(tsfInstrumentState(in.in)->font));
            busiestKit = std::max(busiestKit, tsf_active_voice_count(tsfDrumBankState(kit.in)->font));
        }
        EXPECT_EQ(busiest, int(kTsfInstrumentVoices));
        EXPECT_EQ(busiestKit, int(kTsfDrumVoices));
        in->allNotesOff(in.self());
        kit->allNotesOff(kit.self());
        EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
    }
    live.expectNoLeak();
}

// Creation on an allocator that fails at each call in turn: null or a whole
// instrument, and nothing left behind either way.
TEST(TsfInstruments, FailedAllocationsAtCreationLeaveNothing) {
    NEED_BANK();
    Owned source(makeInstrument());
    for (u64 failAt = 1; failAt < 8; ++failAt) {
        SCOPED_TRACE(failAt);
        test::FailingAllocator failing(failAt);
        Instrument* in = createTsfInstrument(failing.get(), sharedBank(), kRate, kBlock);
        if (in) in->destroy(in->object);
        Instrument* kit = createTsfDrumBank(failing.get(), source.in, kRate);
        if (kit) kit->destroy(kit->object);
        EXPECT_EQ(failing.liveBlocks, 0);
        EXPECT_EQ(failing.liveBytes, 0);
    }
}

}  // namespace
}  // namespace vx
