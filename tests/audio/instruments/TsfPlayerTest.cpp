// The SoundFont player: voices over hand-made banks (pitch measured by the
// FFT, edge cases of sample addressing under the address sanitizer, voice
// exhaustion against the allocator's counters), the partition of voices by
// channel predicates, every program of the Debian SF3 bank, and FluidSynth
// as an oracle for onsets and levels of isolated notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/dsp/Fft.h"
#include "core/audio/dsp/Simd.h"
#include "core/audio/instruments/TsfPlayer.h"
#include "core/io/Wav.h"
#include "tests/audio/instruments/TsfBankBuilder.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using namespace tsftest;

constexpr const char* kTimGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kFluidGm = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char* kFluidMono = "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3";

bool exists(const char* path) { return std::fopen(path, "rb") ? true : false; }

tsf* loadBytes(const std::string& bytes) { return tsfLoad(bytes.data(), bytes.size(), nullptr); }

tsf* player(tsf* bank, int voices, int rate = 44100) {
    tsf* f = tsf_copy(bank);
    tsf_set_output(f, TSF_STEREO_INTERLEAVED, rate, -6.0f);
    EXPECT_EQ(tsf_set_max_voices(f, voices), 1);
    return f;
}

// Renders `frames` stereo frames in blocks of 512.
std::vector<float> render(tsf* f, u32 frames) {
    std::vector<float> out(size_t(frames) * 2);
    for (u32 at = 0; at < frames; at += 512) {
        u32 n = frames - at < 512 ? frames - at : 512;
        tsf_render_float(f, &out[size_t(at) * 2], int(n), 0);
    }
    return out;
}

float peakOf(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0;
    for (size_t i = from; i < x.size() && i < to; ++i) p = std::fmax(p, std::fabs(x[i]));
    return p;
}

bool allFinite(const std::vector<float>& x) {
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

// A one-period sine of `period` points at `rate`, looped, root key 69: A4 at
// rate / period Hz. The sample is the last thing in the sample chunk, so a
// read past its end leaves the block.
BankSpec sineBank(u32 period, u32 rate) {
    BankSpec spec;
    std::vector<i16> pcm(period * 8);
    for (u32 i = 0; i < pcm.size(); ++i) pcm[i] = i16(std::lround(20000.0 * std::sin(2 * M_PI * i / period)));
    spec.smpl = sampleChunk(pcm);
    SampleSpec s{0, u32(pcm.size()), period * 4, period * 5};
    s.rate = rate;
    s.key = 69;
    spec.samples.push_back(s);
    spec.instruments.push_back(HeaderSpec{"Sine", 0, 0, {{Gen{kGenSampleModes, 1}, Gen{kGenSampleId, 0}}}});
    spec.presets.push_back(HeaderSpec{"Sine", 0, 0, {{Gen{kGenInstrument, 0}}}});
    return spec;
}

// The frequency of the strongest bin of `frames` mono frames (the left side)
// from `from`, refined by a parabola through its neighbours.
double peakHz(const std::vector<float>& stereo, u32 from, u32 n, double rate) {
    Fft fft;
    EXPECT_TRUE(fft.init(nullptr, n));
    std::vector<float> data(size_t(n) * 2, 0.0f);
    for (u32 i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);  // Hann
        data[2 * i] = float(stereo[2 * (size_t(from) + i)] * w);
    }
    fft.forward(data.data());
    fft.destroy();
    auto mag = [&](u32 k) { return std::hypot(data[2 * k], data[2 * k + 1]); };
    u32 best = 1;
    for (u32 k = 1; k < n / 2 - 1; ++k)
        if (mag(k) > mag(best)) best = k;
    double a = std::log(mag(best - 1) + 1e-12), b = std::log(mag(best) + 1e-12), c = std::log(mag(best + 1) + 1e-12);
    double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (best + shift) * rate / n;
}

TEST(TsfPlayer, NotePitchMovesTheSpectralPeak) {
    // 100 points at 44 kHz: exactly 440 Hz.
    tsf* bank = loadBytes(build(sineBank(100, 44000)).bytes);
    ASSERT_TRUE(bank);
    tsf* f = player(bank, 8);
    ASSERT_EQ(tsf_channel_set_presetnumber(f, 0, 0, 0), 1);
    ASSERT_EQ(tsf_channel_note_on(f, 0, 69, 1.0f), 1);
    std::vector<float> plain = render(f, 44100);
    EXPECT_NEAR(peakHz(plain, 8192, 32768, 44100), 440.0, 440.0 * 0.005);

    tsf_channel_note_pitch(f, 0, 69, 2.0f);
    std::vector<float> raised = render(f, 44100);
    EXPECT_NEAR(peakHz(raised, 8192, 32768, 44100), 493.883, 493.883 * 0.005);
    // A note of another key, and a channel not made, are left alone.
    tsf_channel_note_pitch(f, 0, 70, -12.0f);
    tsf_channel_note_pitch(f, 5, 69, -12.0f);
    EXPECT_NEAR(peakHz(render(f, 44100), 8192, 32768, 44100), 493.883, 493.883 * 0.005);
    // The pitch wheel puts the note back on the channel's pitch: +2 of range 2.
    tsf_channel_set_pitchwheel(f, 0, 16383);
    EXPECT_NEAR(peakHz(render(f, 44100), 8192, 32768, 44100), 493.883, 493.883 * 0.005);
    tsf_channel_set_pitchwheel(f, 0, 8192);
    EXPECT_NEAR(peakHz(render(f, 44100), 8192, 32768, 44100), 440.0, 440.0 * 0.005);
    tsf_close(f);
    tsf_close(bank);
}

// A sample whose header claims a rate no recording is made at is left out
// (its note is silent); a rate a bank can mean plays under the widest bends
// the player takes, its samples finite and its position in range.
TEST(TsfPlayer, RatesABankCannotMeanAreLeftOutAndWideBendsStayInRange) {
    struct Case {
        u32 rate;
        bool sounds;
    } const cases[] = {{4284967295u, false}, {384001, false}, {399, false}, {400, true}, {384000, true}};
    for (const Case& c : cases) {
        tsf* bank = loadBytes(build(sineBank(100, c.rate)).bytes);
        ASSERT_TRUE(bank) << c.rate;
        tsf* f = player(bank, 8);
        ASSERT_EQ(tsf_channel_set_presetnumber(f, 0, 0, 0), 1);
        tsf_channel_set_pitchrange(f, 0, 127.0f);
        tsf_channel_set_pitchwheel(f, 0, 16383);
        tsf_channel_note_on(f, 0, 127, 1.0f);
        tsf_channel_note_pitch(f, 0, 127, 96.0f);
        std::vector<float> out = render(f, 8192);
        EXPECT_TRUE(allFinite(out)) << c.rate;
        if (!c.sounds) EXPECT_EQ(peakOf(out), 0.0f) << c.rate;
        tsf_close(f);
        tsf_close(bank);
    }
}

int keepEven(void*, int channel) { return channel % 2 == 0; }
int keepOdd(void*, int channel) { return channel % 2 != 0; }

// Six melodic channels and a drum channel sounding on a player.
void playSevenChannels(tsf* f) {
    const int programs[] = {0, 24, 33, 48, 73, 56};
    for (int c = 0; c < 6; ++c) {
        tsf_channel_set_presetnumber(f, c, programs[c], 0);
        tsf_channel_set_pan(f, c, float(c) / 5.0f);
        tsf_channel_note_on(f, c, 48 + 5 * c, 0.3f + 0.1f * float(c));
    }
    tsf_channel_set_presetnumber(f, 9, 0, 1);
    tsf_channel_note_on(f, 9, 38, 1.0f);
}

TEST(TsfPlayer, RenderWherePartsAddUpToTheWhole) {
    if (!exists(kTimGm)) GTEST_SKIP() << "TimGM6mb missing (timgm6mb-soundfont)";
    tsf* bank = tsf_load_filename(kTimGm);
    ASSERT_TRUE(bank);
    tsf* whole = player(bank, 64);
    tsf* parts = player(bank, 64);
    for (tsf* f : {whole, parts}) playSevenChannels(f);
    std::vector<float> a(1000 * 2), b(1000 * 2);
    for (int block = 0; block < 60; ++block) {
        if (block == 20)
            for (tsf* f : {whole, parts}) tsf_note_off_all(f);
        // Odd sizes, so control periods fall across the calls.
        int n = 100 + 37 * (block % 7);
        tsf_render_float(whole, a.data(), n, 0);
        std::fill(b.begin(), b.end(), 0.0f);
        tsf_render_float_where(parts, b.data(), n, keepEven, nullptr);
        tsf_render_float_where(parts, b.data(), n, keepOdd, nullptr);
        for (int i = 0; i < 2 * n; ++i) ASSERT_NEAR(a[size_t(i)], b[size_t(i)], 1e-6) << block << " " << i;
    }
    EXPECT_EQ(tsf_active_voice_count(whole), tsf_active_voice_count(parts));
    tsf_close(whole);
    tsf_close(parts);
    tsf_close(bank);
}

// Where each of channels 0..9 goes in tsf_render_float_targets: a buffer
// number, or -1 for not rendered.
struct TargetLayout {
    const char* name;
    int bufferOf[10];
    bool planar[3];
};

struct TargetBuffers {
    const TargetLayout* layout;
    float* interleaved[3];
    float* left[3];
    float* right[3];
};

TsfTarget targetOf(void* user, int channel) {
    const TargetBuffers* t = static_cast<const TargetBuffers*>(user);
    int b = channel >= 0 && channel < 10 ? t->layout->bufferOf[channel] : -1;
    if (b < 0) return {nullptr, nullptr};
    if (t->layout->planar[b]) return {t->left[b], t->right[b]};
    return {t->interleaved[b], nullptr};
}

struct KeepBuffer {
    const TargetLayout* layout;
    int buffer;
};

int keepBuffer(void* user, int channel) {
    const KeepBuffer* k = static_cast<const KeepBuffer*>(user);
    return channel >= 0 && channel < 10 && k->layout->bufferOf[channel] == k->buffer;
}

TEST(TsfPlayer, TargetsGiveEachBufferTheBitsOfItsVoicesRenderedAlone) {
    if (!exists(kTimGm)) GTEST_SKIP() << "TimGM6mb missing (timgm6mb-soundfont)";
    tsf* bank = tsf_load_filename(kTimGm);
    ASSERT_TRUE(bank);
    const TargetLayout layouts[] = {
        {"everything into one interleaved buffer", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {false, false, false}},
        {"even channels planar, odd interleaved", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {true, false, false}},
        {"three buffers, two planar", {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}, {false, true, true}},
        {"channels 2 and 9 not rendered", {0, 0, -1, 1, 1, 0, 0, 0, 0, -1}, {false, true, false}},
    };
    for (const TargetLayout& layout : layouts) {
        tsf* routed = player(bank, 64);
        tsf* alone[3] = {player(bank, 64), player(bank, 64), player(bank, 64)};
        playSevenChannels(routed);
        for (tsf* f : alone) playSevenChannels(f);
        std::vector<float> buffers[3], lefts[3], rights[3], expected[3];
        for (int b = 0; b < 3; ++b) {
            buffers[b].resize(1000 * 2);
            lefts[b].resize(1000);
            rights[b].resize(1000);
            expected[b].resize(1000 * 2);
        }
        TargetBuffers t{&layout, {}, {}, {}};
        for (int b = 0; b < 3; ++b) {
            t.interleaved[b] = buffers[b].data();
            t.left[b] = lefts[b].data();
            t.right[b] = rights[b].data();
        }
        for (int block = 0; block < 40; ++block) {
            if (block == 15)
                for (int c : {0, 1, 3, 4, 5}) {
                    tsf_channel_note_off_all(routed, c);
                    for (tsf* f : alone) tsf_channel_note_off_all(f, c);
                }
            // Odd sizes, so control periods fall across the calls.
            int n = 100 + 37 * (block % 7);
            for (int b = 0; b < 3; ++b) {
                std::fill(buffers[b].begin(), buffers[b].end(), 0.0f);
                std::fill(lefts[b].begin(), lefts[b].end(), 0.0f);
                std::fill(rights[b].begin(), rights[b].end(), 0.0f);
                std::fill(expected[b].begin(), expected[b].end(), 0.0f);
                KeepBuffer keep{&layout, b};
                tsf_render_float_where(alone[b], expected[b].data(), n, keepBuffer, &keep);
            }
            tsf_render_float_targets(routed, n, targetOf, &t);
            for (int b = 0; b < 3; ++b) {
                for (int i = 0; i < n; ++i) {
                    float l = layout.planar[b] ? lefts[b][size_t(i)] : buffers[b][2 * size_t(i)];
                    float r = layout.planar[b] ? rights[b][size_t(i)] : buffers[b][2 * size_t(i) + 1];
                    // The same bits: the same sums in the same order.
                    ASSERT_EQ(std::memcmp(&l, &expected[b][2 * size_t(i)], 4), 0) << layout.name << " " << block;
                    ASSERT_EQ(std::memcmp(&r, &expected[b][2 * size_t(i) + 1], 4), 0) << layout.name << " " << block;
                }
            }
        }
        EXPECT_GT(peakOf(expected[0]), 0.0f) << layout.name;
        // Voices not rendered stay where they were, neither advanced nor
        // ended: they now play as the same notes do on a new player.
        int skipped = 0;
        for (int c : layout.bufferOf) skipped += c < 0;
        if (skipped) {
            tsf* fresh = player(bank, 64);
            playSevenChannels(fresh);
            std::vector<float> late(600, 0.0f), first(600, 0.0f);
            KeepBuffer none{&layout, -1};
            tsf_render_float_where(routed, late.data(), 300, keepBuffer, &none);
            tsf_render_float_where(fresh, first.data(), 300, keepBuffer, &none);
            EXPECT_GT(peakOf(first), 0.0f) << layout.name;
            EXPECT_EQ(std::memcmp(late.data(), first.data(), sizeof(float) * late.size()), 0) << layout.name;
            tsf_close(fresh);
        }
        tsf_close(routed);
        for (tsf* f : alone) tsf_close(f);
    }
    tsf_close(bank);
}

// Levels answer from one walk over the voices after a render; every change
// that moves a level in between is seen by the next question.
TEST(TsfPlayer, LevelsFollowEveryChangeBetweenRenders) {
    if (!exists(kTimGm)) GTEST_SKIP() << "TimGM6mb missing (timgm6mb-soundfont)";
    tsf* bank = tsf_load_filename(kTimGm);
    ASSERT_TRUE(bank);
    enum Want { kSame, kHalf, kZero, kLeftOnly, kQuieter, kNotQuieter };
    struct Case {
        const char* name;
        void (*change)(tsf* f);
        Want want;
    };
    const Case cases[] = {
        {"nothing", [](tsf*) {}, kSame},
        {"another channel's volume", [](tsf* f) { tsf_channel_set_volume(f, 4, 0.1f); }, kSame},
        {"volume halved", [](tsf* f) { tsf_channel_set_volume(f, 3, 0.5f); }, kHalf},
        {"expression down", [](tsf* f) { tsf_channel_midi_control(f, 3, 11, 20); }, kQuieter},
        {"panned hard left", [](tsf* f) { tsf_channel_set_pan(f, 3, 0.0f); }, kLeftOnly},
        {"sounds off", [](tsf* f) { tsf_channel_sounds_off_all(f, 3); }, kZero},
        {"reset", [](tsf* f) { tsf_reset(f); }, kZero},
        {"output gain -6 dB more", [](tsf* f) { tsf_set_output(f, TSF_STEREO_INTERLEAVED, 44100, -12.0f); }, kQuieter},
        {"voices made again", [](tsf* f) { tsf_set_max_voices(f, 16); }, kZero},
        {"a second note on the channel", [](tsf* f) { tsf_channel_note_on(f, 3, 72, 1.0f); }, kNotQuieter},
    };
    for (const Case& c : cases) {
        tsf* f = player(bank, 64);
        tsf_channel_set_presetnumber(f, 3, 0, 0);
        tsf_channel_set_presetnumber(f, 4, 0, 0);
        tsf_channel_note_on(f, 3, 60, 0.8f);
        tsf_channel_note_on(f, 4, 64, 0.8f);
        render(f, 2048);
        float l0 = 0, r0 = 0, l = 0, r = 0;
        tsf_channel_levels(f, 3, &l0, &r0);
        ASSERT_GT(l0, 0.0f) << c.name;
        c.change(f);
        tsf_channel_levels(f, 3, &l, &r);
        switch (c.want) {
            case kSame: EXPECT_TRUE(l == l0 && r == r0) << c.name << " " << l << " " << l0; break;
            case kHalf: EXPECT_TRUE(l == l0 / 2 && r == r0 / 2) << c.name << " " << l << " " << l0; break;
            case kZero: EXPECT_TRUE(l == 0 && r == 0) << c.name << " " << l; break;
            case kLeftOnly: EXPECT_TRUE(l > l0 && r < r0 / 100) << c.name << " " << l << " " << r; break;
            case kQuieter: EXPECT_LT(l, l0) << c.name << " " << l << " " << l0; break;
            case kNotQuieter: EXPECT_GE(l, l0) << c.name << " " << l << " " << l0; break;
        }
        // A channel with no voices, one never made and a bad number: silence.
        for (int other : {7, 200, -1}) {
            tsf_channel_levels(f, other, &l, &r);
            EXPECT_TRUE(l == 0 && r == 0) << c.name << " channel " << other;
        }
        tsf_close(f);
    }
    tsf_close(bank);
}

// Zones at the edges of sample addressing, each the last sample in the chunk:
// an empty loop (start = end), a one-point sample, and a high key tuned up
// four octaves and bent; each plays and ends without reading past its points.
TEST(TsfPlayer, EdgeZonesStayInsideTheirPoints) {
    struct Case {
        const char* name;
        u32 points, loopStart, loopEnd;
        u16 modes;
        int key;
        i16 coarse;
        i16 keyToHold = 0;  // timecents per key below 60, volume envelope hold
    };
    const Case cases[] = {
        {"empty loop", 64, 32, 32, 1, 60, 0},
        {"one point", 1, 0, 1, 1, 60, 0},
        {"one point, no loop", 1, 0, 0, 0, 60, 0},
        {"key 127 up four octaves", 256, 128, 256, 1, 127, 48},
        {"key 127 up four octaves, loop until release", 256, 128, 256, 3, 127, 48},
        {"key 0 down ten octaves", 256, 0, 256, 1, 0, -120},
        {"key 0 with the longest key-scaled hold", 256, 0, 256, 1, 0, 0, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BankSpec spec;
        std::vector<i16> pcm(c.points, 12000);
        spec.smpl = sampleChunk(pcm);
        spec.samples.push_back(SampleSpec{0, c.points, c.loopStart, c.loopEnd});
        spec.instruments.push_back(HeaderSpec{
            "Edge", 0, 0, {{Gen{kGenSampleModes, c.modes}, Gen{kGenCoarseTune, u16(c.coarse)}, Gen{kGenHoldVolEnv, 5000},
                       Gen{kGenKeynumToVolEnvHold, u16(c.keyToHold)}, Gen{kGenSampleId, 0}}}});
        spec.presets.push_back(HeaderSpec{"Edge", 0, 0, {{Gen{kGenInstrument, 0}}}});
        tsf* bank = loadBytes(build(spec).bytes);
        ASSERT_TRUE(bank);
        tsf* f = player(bank, 4);
        tsf_channel_set_presetnumber(f, 0, 0, 0);
        tsf_channel_set_pitchrange(f, 0, 24);
        tsf_channel_set_pitchwheel(f, 0, 16383);
        tsf_channel_set_tuning(f, 0, 12);
        tsf_channel_note_on(f, 0, c.key, 1.0f);
        tsf_channel_note_pitch(f, 0, c.key, 7.0f);
        std::vector<float> out = render(f, 4096);
        tsf_channel_note_off(f, 0, c.key);
        std::vector<float> tail = render(f, 44100);
        EXPECT_TRUE(allFinite(out));
        EXPECT_TRUE(allFinite(tail));
        EXPECT_EQ(tsf_active_voice_count(f), 0);
        tsf_close(f);
        tsf_close(bank);
    }
}

// Voices are made once; notes beyond them take voices over; nothing is
// allocated by notes, controls or rendering.
TEST(TsfPlayer, BusyVoicesAllocateNothing) {
    tsf* bank = loadBytes(build(sineBank(100, 44000)).bytes);
    ASSERT_TRUE(bank);
    tsf* f = player(bank, 192);
    for (int c = 0; c < 16; ++c) tsf_channel_set_presetnumber(f, c, 0, 0);
    std::vector<float> out(512 * 2);
    AllocatorStats before = defaultAllocatorStats();
    u32 s = 7;
    for (int block = 0; block < 44100 * 10 / 512; ++block) {
        for (int k = 0; k < 4; ++k) {
            s = s * 1664525u + 1013904223u;
            int channel = int(s >> 28);
            tsf_channel_note_on(f, channel, int((s >> 8) % 128), float((s >> 16) % 127 + 1) / 127.0f);
            if (k == 0) tsf_channel_note_off(f, channel, int((s >> 12) % 128));
        }
        tsf_channel_midi_control(f, block % 16, 7, block % 128);
        tsf_channel_set_pitchwheel(f, block % 16, (block * 97) % 16384);
        tsf_render_float(f, out.data(), 512, 0);
    }
    EXPECT_EQ(tsf_active_voice_count(f), 192);
    AllocatorStats after = defaultAllocatorStats();
    EXPECT_EQ(after.allocationsEver, before.allocationsEver);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    EXPECT_TRUE(allFinite(out));
    tsf_close(f);
    tsf_close(bank);
}

TEST(TsfPlayer, ChannelsKeepTheirSettings) {
    tsf* bank = loadBytes(build(sineBank(100, 44000)).bytes);
    ASSERT_TRUE(bank);
    tsf* f = player(bank, 8);
    EXPECT_EQ(tsf_channel_get_preset_index(f, 3), -1);
    EXPECT_EQ(tsf_channel_note_on(f, 3, 60, 1.0f), 0) << "a channel not made plays nothing";
    EXPECT_EQ(tsf_channel_set_presetnumber(f, 3, 0, 0), 1);
    EXPECT_EQ(tsf_channel_set_presetnumber(f, 3, 5, 1), 0) << "no drum preset in this bank";
    EXPECT_EQ(tsf_channel_get_preset_index(f, 3), 0);
    EXPECT_EQ(tsf_channel_set_pan(f, 3, 0.25f), 1);
    EXPECT_EQ(tsf_channel_set_volume(f, 3, 0.5f), 1);
    EXPECT_EQ(tsf_channel_set_tuning(f, 3, -1.5f), 1);
    EXPECT_EQ(tsf_channel_midi_control(f, 3, 101, 0), 1);
    EXPECT_EQ(tsf_channel_midi_control(f, 3, 100, 0), 1);
    EXPECT_EQ(tsf_channel_midi_control(f, 3, 6, 12), 1);
    EXPECT_FLOAT_EQ(tsf_channel_get_pan(f, 3), 0.25f);
    EXPECT_FLOAT_EQ(tsf_channel_get_volume(f, 3), 0.5f);
    EXPECT_FLOAT_EQ(tsf_channel_get_tuning(f, 3), -1.5f);
    EXPECT_FLOAT_EQ(tsf_channel_get_pitchrange(f, 3), 12.0f);
    EXPECT_EQ(tsf_channel_set_pan(f, -1, 0.5f), 0);
    EXPECT_EQ(tsf_channel_set_pan(f, 4096, 0.5f), 0);

    // Levels: the loudest voice's gain, leaning the way the channel is panned.
    float l = 1, r = 1;
    tsf_channel_levels(f, 3, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    tsf_channel_note_on(f, 3, 69, 1.0f);
    render(f, 4410);
    tsf_channel_levels(f, 3, &l, &r);
    EXPECT_GT(l, r);
    EXPECT_GT(r, 0.0f);
    // Sustain holds a released note until the pedal goes up.
    tsf_channel_midi_control(f, 3, 64, 127);
    tsf_channel_note_off(f, 3, 69);
    render(f, 44100);
    EXPECT_EQ(tsf_active_voice_count(f), 1);
    tsf_channel_midi_control(f, 3, 64, 0);
    render(f, 44100);
    EXPECT_EQ(tsf_active_voice_count(f), 0);
    tsf_close(f);
    tsf_close(bank);
}

TEST(TsfPlayer, EveryProgramOfTheSf3BankSounds) {
    if (!exists(kFluidMono)) GTEST_SKIP() << "FluidR3Mono_GM.sf3 missing (fluidr3mono-gm-soundfont)";
    tsf* bank = tsf_load_filename(kFluidMono);
    ASSERT_TRUE(bank);
    tsf* f = player(bank, 32);
    for (int program = 0; program < 128; ++program) {
        ASSERT_EQ(tsf_channel_set_presetnumber(f, 0, program, 0), 1) << program;
        tsf_channel_note_on(f, 0, 60, 0.8f);
        std::vector<float> out = render(f, 8192);
        EXPECT_GT(peakOf(out), 1e-3f) << "program " << program << " " << tsf_get_presetname(f, tsf_channel_get_preset_index(f, 0));
        tsf_channel_sounds_off_all(f, 0);
    }
    ASSERT_EQ(tsf_channel_set_presetnumber(f, 9, 0, 1), 1);
    for (int key = 35; key <= 81; ++key) {
        tsf_channel_note_on(f, 9, key, 0.8f);
        std::vector<float> out = render(f, 4096);
        EXPECT_GT(peakOf(out), 1e-3f) << "drum key " << key;
        tsf_channel_sounds_off_all(f, 9);
    }
    tsf_close(f);
    tsf_close(bank);
}

// ---------------------------------------------------------------------------
// FluidSynth as an oracle. Isolated notes, each on a beat of 28,224 frames
// (division 441 at 640,000 us per quarter: 64 frames a tick).

struct OracleNote {
    u8 channel, program, key;
};
const OracleNote kOracleNotes[] = {
    {0, 0, 60},   // piano
    {1, 24, 52},  // nylon guitar
    {2, 33, 40},  // finger bass
    {3, 48, 67},  // strings
    {4, 73, 72},  // flute
    {9, 0, 36},   // kick
    {9, 0, 38},   // snare
    {9, 0, 42},   // closed hat
};
const u8 kOracleVelocities[] = {40, 100, 127};
constexpr u32 kBeatFrames = 28224;
constexpr u32 kTicksPerBeat = 441;
// Each note is held one beat and has three more to ring out before the next.
constexpr u32 kSlotBeats = 4;

struct Hit {
    u32 frame;
    OracleNote note;
    u8 velocity;
};

std::vector<Hit> oracleHits() {
    std::vector<Hit> hits;
    u32 beat = 1;
    for (const OracleNote& n : kOracleNotes) {
        for (u8 v : kOracleVelocities) {
            hits.push_back(Hit{beat * kBeatFrames, n, v});
            beat += kSlotBeats;
        }
    }
    return hits;
}

void putVarLen(std::string* s, u32 v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = char(v & 0x7F);
    while (v >>= 7) bytes[n++] = char((v & 0x7F) | 0x80);
    while (n) s->push_back(bytes[--n]);
}

std::string oracleMidi(const std::vector<Hit>& hits) {
    std::string track;
    auto event = [&](u32 delta, std::initializer_list<u8> bytes) {
        putVarLen(&track, delta);
        for (u8 b : bytes) track.push_back(char(b));
    };
    event(0, {0xFF, 0x51, 0x03, 0x09, 0xC4, 0x00});  // 640,000 us a quarter
    for (const OracleNote& n : kOracleNotes)
        if (n.channel != 9) event(0, {u8(0xC0 | n.channel), n.program});
    u32 now = 0;
    for (const Hit& h : hits) {
        u32 on = h.frame / kBeatFrames * kTicksPerBeat;
        event(on - now, {u8(0x90 | h.note.channel), h.note.key, h.velocity});
        event(kTicksPerBeat, {u8(0x80 | h.note.channel), h.note.key, 0});
        now = on + kTicksPerBeat;
    }
    event((kSlotBeats - 1) * kTicksPerBeat, {0xFF, 0x2F, 0x00});
    std::string smf = "MThd";
    auto be32 = [](std::string* s, u32 v) {
        for (int k = 3; k >= 0; --k) s->push_back(char((v >> (8 * k)) & 0xFF));
    };
    be32(&smf, 6);
    smf += std::string("\0\0\0\1\x01\xB9", 6);  // format 0, one track, 441 ticks a quarter
    smf += "MTrk";
    be32(&smf, u32(track.size()));
    return smf + track;
}

// Our render of the same notes: 512-frame blocks, split at note frames.
std::vector<float> oracleOurs(tsf* bank, const std::vector<Hit>& hits, u32 frames) {
    tsf* f = player(bank, 192);
    for (const OracleNote& n : kOracleNotes) tsf_channel_set_presetnumber(f, n.channel, n.program, n.channel == 9);
    struct Event {
        u32 frame;
        const Hit* hit;
        bool on;
    };
    std::vector<Event> events;
    for (const Hit& h : hits) {
        events.push_back(Event{h.frame, &h, true});
        events.push_back(Event{h.frame + kBeatFrames, &h, false});
    }
    std::vector<float> out(size_t(frames) * 2, 0.0f);
    size_t next = 0;
    for (u32 at = 0; at < frames;) {
        u32 end = at + 512 > frames ? frames : at + 512;
        while (next < events.size() && events[next].frame <= at) {
            const Hit& h = *events[next].hit;
            if (events[next].on) {
                tsf_channel_note_on(f, h.note.channel, h.note.key, float(h.velocity) / 127.0f);
            } else {
                tsf_channel_note_off(f, h.note.channel, h.note.key);
            }
            ++next;
        }
        if (next < events.size() && events[next].frame < end) end = events[next].frame;
        tsf_render_float(f, &out[size_t(at) * 2], int(end - at), 0);
        at = end;
    }
    tsf_close(f);
    return out;
}

// The first frame from `from` whose level (either side) reaches a tenth of
// the note's peak in [from, to).
u32 onsetOf(const std::vector<float>& x, u32 from, u32 to) {
    float peak = peakOf(x, size_t(from) * 2, size_t(to) * 2);
    for (u32 i = from; i < to; ++i)
        if (std::fabs(x[2 * size_t(i)]) >= 0.1f * peak || std::fabs(x[2 * size_t(i) + 1]) >= 0.1f * peak) return i;
    return to;
}

double rmsDb(const std::vector<float>& x, u32 from, u32 to) {
    double sum = 0;
    for (size_t i = size_t(from) * 2; i < size_t(to) * 2 && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return 10 * std::log10(sum / double(to - from) + 1e-20);
}

void compareWithFluidSynth(const char* bankPath) {
    if (!test::haveProgram("fluidsynth")) GTEST_SKIP() << "fluidsynth missing (scripts/deps --test)";
    if (!exists(bankPath)) GTEST_SKIP() << bankPath << " missing (scripts/deps --test)";
    std::vector<Hit> hits = oracleHits();
    test::TempDir dir;
    test::writeText(dir.file("notes.mid"), oracleMidi(hits));
    std::string command = std::string("fluidsynth -ni -R 0 -C 0 -r 44100 -F '") + dir.file("out.wav") + "' '" +
                          bankPath + "' '" + dir.file("notes.mid") + "' >/dev/null 2>&1";
    ASSERT_EQ(test::runCommand(command), 0) << command;
    std::string wav = test::readText(dir.file("out.wav"));
    AudioData theirs;
    theirs.init(nullptr);
    ASSERT_TRUE(decodeAudio(reinterpret_cast<const u8*>(wav.data()), wav.size(), &theirs));
    ASSERT_EQ(theirs.channels, 2u);
    std::vector<float> fluid(theirs.samples.items, theirs.samples.items + size_t(theirs.frames) * 2);
    theirs.destroy();
    u32 frames = hits.back().frame + kSlotBeats * kBeatFrames;
    fluid.resize(size_t(frames) * 2, 0.0f);

    tsf* bank = tsf_load_filename(bankPath);
    ASSERT_TRUE(bank);
    std::vector<float> ours = oracleOurs(bank, hits, frames);
    tsf_close(bank);

    // FluidSynth's file renderer starts each note one 64-frame block after its
    // frame; like the gain, one delay is fitted over all notes (it must stay
    // within that block) and every onset must lie within 1 ms of it.
    std::vector<int> delays;
    std::vector<double> diffs;
    for (const Hit& h : hits) {
        u32 to = h.frame + 2 * kBeatFrames;
        delays.push_back(int(onsetOf(fluid, h.frame - 256, to)) - int(onsetOf(ours, h.frame - 256, to)));
        diffs.push_back(rmsDb(ours, h.frame, to) - rmsDb(fluid, h.frame, to));
    }
    std::vector<int> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    int delay = sorted[sorted.size() / 2];
    EXPECT_GE(delay, 0);
    EXPECT_LE(delay, 64);
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_LE(std::abs(delays[i] - delay), 44)
            << "onset, program " << int(hits[i].note.program) << " key " << int(hits[i].note.key) << " velocity "
            << int(hits[i].velocity) << ": " << delays[i] - delay << " frames from the fitted delay " << delay;
    }
    double mean = 0;
    for (double d : diffs) mean += d;
    mean /= double(diffs.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_LE(std::fabs(diffs[i] - mean), 3.0)
            << "level, program " << int(hits[i].note.program) << " key " << int(hits[i].note.key) << " velocity "
            << int(hits[i].velocity) << ": " << diffs[i] - mean << " dB from the fitted gain";
    }
}

// A bank that takes every path of the voice loop: a looped sample under a
// resonant filter with vibrato; a short unlooped one that runs out inside a
// render; one looped until release with a modulation envelope sweeping its
// cutoff and its pitch; 16-bit points, or 24-bit ones with their low bytes.
BankSpec everyPathBank(bool wide) {
    std::vector<i16> pcm(4000 + 46, 0);
    u32 seed = 7;
    for (u32 i = 0; i < 4000; ++i) {
        seed = seed * 1103515245u + 12345u;
        pcm[i] = i16(i32(i % 37) * 1300 - 24000 + i32((seed >> 16) & 0x7FF));
    }
    BankSpec spec;
    spec.smpl = sampleChunk(pcm);
    if (wide) {
        spec.sm24.resize(pcm.size());
        for (u32 i = 0; i < pcm.size(); ++i) spec.sm24[i] = char((i * 37) & 0xFF);
    }
    spec.samples.push_back(SampleSpec{0, 3000, 1000, 1997});
    spec.samples.push_back(SampleSpec{3000, 3300, 3000, 3000});
    spec.samples.push_back(SampleSpec{0, 4000, 2500, 2511});
    spec.instruments.push_back(HeaderSpec{"Looped", 0, 0,
                                          {{Gen{kGenSampleModes, 1}, Gen{kGenInitialFilterFc, 7000},
                                            Gen{kGenInitialFilterQ, 120}, Gen{kGenVibLfoToPitch, 40},
                                            Gen{kGenFreqVibLfo, 300}, Gen{kGenReleaseVolEnv, u16(-3000)},
                                            Gen{kGenSampleId, 0}}}});
    spec.instruments.push_back(HeaderSpec{"Short", 0, 0, {{Gen{kGenSampleId, 1}}}});
    spec.instruments.push_back(HeaderSpec{"Held", 0, 0,
                                          {{Gen{kGenSampleModes, 3}, Gen{kGenInitialFilterFc, 9000},
                                            Gen{kGenModEnvToFilterFc, u16(-3000)}, Gen{kGenModEnvToPitch, 200},
                                            Gen{kGenDecayModEnv, u16(-2400)}, Gen{kGenSustainModEnv, 600},
                                            Gen{kGenDecayVolEnv, u16(-1200)}, Gen{kGenSustainVolEnv, 300},
                                            Gen{kGenReleaseVolEnv, u16(-2400)}, Gen{kGenSampleId, 2}}}});
    for (u16 p = 0; p < 3; ++p) spec.presets.push_back(HeaderSpec{"P", p, 0, {{Gen{kGenInstrument, p}}}});
    return spec;
}

// FNV-1a over the bits of every frame of a few seconds of notes on the bank:
// more voices than a batch, keys far apart (slow and fast steps), note-offs,
// a bend and a note pitch mid-note, blocks of odd sizes, in `mode`.
u64 everyPathHash(tsf* bank, TSFOutputMode mode) {
    tsf* f = tsf_copy(bank);
    tsf_set_output(f, mode, 44100, -6.0f);
    tsf_set_max_voices(f, 24);
    for (int c = 0; c < 3; ++c) tsf_channel_set_presetindex(f, c, c);
    u64 h = 1469598103934665603ull;
    std::vector<float> out(2 * 1000);
    const u32 kBlocks[] = {512, 37, 64, 1, 1000, 129};
    for (u32 step = 0; step < 240; ++step) {
        int c = int(step % 3), key = 24 + int((step * 29) % 84);
        if (step % 4 != 3) tsf_channel_note_on(f, c, key, float(1 + (step * 53) % 127) / 127.0f);
        if (step % 5 == 2) tsf_channel_note_off(f, c, 24 + int(((step - 2) * 29) % 84));
        if (step == 100) tsf_channel_set_pitchwheel(f, 1, 12000);
        if (step == 150) tsf_channel_note_pitch(f, 0, key, 0.7f);
        u32 n = kBlocks[step % 6];
        tsf_render_float(f, out.data(), int(n), int(step % 7 != 0));
        const unsigned char* b = reinterpret_cast<const unsigned char*>(out.data());
        for (size_t i = 0; i < sizeof(float) * n * (mode == TSF_MONO ? 1 : 2); ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    tsf_close(f);
    return h;
}

// The voice loop's bits are pinned: reading, filtering, ramping and mixing
// are arranged for speed (voices side by side, reads left for the batch), and
// every arrangement must give exactly the frames the plain per-voice loop
// gave, in every output mode, for 16- and 24-bit points.
TEST(TsfPlayer, EveryPathOfTheVoiceLoopKeepsItsBits) {
    struct Case {
        bool wide;
        TSFOutputMode mode;
        u64 hash;
    };
    static const Case kCases[] = {
        {false, TSF_STEREO_INTERLEAVED, 0xcdb0c3bcfb7220f3ull}, {false, TSF_STEREO_UNWEAVED, 0x57b50b5e172b5f43ull},
        {false, TSF_MONO, 0xbe2a0b85b9eb8f4cull},               {true, TSF_STEREO_INTERLEAVED, 0xf893ece6b2f09fd7ull},
        {true, TSF_STEREO_UNWEAVED, 0x94e5f6ee5cf4c230ull},     {true, TSF_MONO, 0x25f028a989031f09ull},
    };
    // The wider vector paths (where this machine has them) and the plain
    // ones must give the same bits.
    for (bool plain : {false, true}) {
        gPlainVectorsOnly = plain;
        for (const Case& c : kCases) {
            std::string bytes = build(everyPathBank(c.wide)).bytes;
            tsf* bank = loadBytes(bytes);
            ASSERT_NE(bank, nullptr);
            EXPECT_EQ(everyPathHash(bank, c.mode), c.hash)
                << (c.wide ? "24-bit" : "16-bit") << ", mode " << int(c.mode) << (plain ? ", plain vectors" : "");
            tsf_close(bank);
        }
    }
    gPlainVectorsOnly = false;
}

// A sample that ends where the bank's points end (no padding after it, as a
// careless writer leaves it) read at slow and fast steps up to its last
// point: the reads that take sixteen points at once must stay inside the
// points (the sanitizer faults on one past them), and every step gives the
// bits the plain read gives.
TEST(TsfPlayer, ReadsStayInsideASampleThatEndsTheBank) {
    std::vector<i16> pcm(3000);
    u32 seed = 11;
    for (i16& point : pcm) {
        seed = seed * 1103515245u + 12345u;
        point = i16(i32(seed >> 16) - 32768);
    }
    BankSpec spec;
    spec.smpl = sampleChunk(pcm);
    spec.samples.push_back(SampleSpec{0, 3000, 0, 0});  // 22050 Hz at key 60: half a point a frame there
    spec.instruments.push_back(HeaderSpec{"Last", 0, 0, {{Gen{kGenSampleId, 0}}}});
    spec.presets.push_back(HeaderSpec{"Last", 0, 0, {{Gen{kGenInstrument, 0}}}});
    std::string bytes = build(spec).bytes;
    // Steps of 0.5, 1, 2 (the widest the sixteen-point reads take) and 2.8.
    for (int key : {60, 72, 84, 90}) {
        std::vector<float> renders[2];
        for (bool plain : {false, true}) {
            gPlainVectorsOnly = plain;
            tsf* f = loadBytes(bytes);
            ASSERT_NE(f, nullptr);
            tsf_set_output(f, TSF_MONO, 44100, 0.0f);
            tsf_set_max_voices(f, 4);
            tsf_channel_set_presetindex(f, 0, 0);
            tsf_channel_note_on(f, 0, key, 1.0f);
            std::vector<float>& out = renders[plain ? 1 : 0];
            out.assign(7000, 0.0f);
            for (u32 at = 0; at < out.size(); at += 700) tsf_render_float(f, out.data() + at, 700, 0);
            EXPECT_EQ(tsf_active_voice_count(f), 0) << "key " << key << ": the sample has run out";
            tsf_close(f);
        }
        gPlainVectorsOnly = false;
        EXPECT_EQ(std::memcmp(renders[0].data(), renders[1].data(), renders[0].size() * sizeof(float)), 0)
            << "key " << key;
        EXPECT_GT(*std::max_element(renders[0].begin(), renders[0].end()), 0.1f) << "key " << key;
    }
}

// A rate set while notes play reaches only notes started after it: voices
// already playing render the bits they would have had the rate stayed, the
// cutoff a modulation envelope sweeps after the change and the fade of a
// choke that comes after it included (both are worked out as the voice
// plays, not when it starts).
TEST(TsfPlayer, PlayingVoicesKeepTheRateTheyStartedWith) {
    BankSpec spec = everyPathBank(false);
    // The held zone again in an exclusive class, as a fourth preset.
    HeaderSpec choked = spec.instruments[2];
    choked.name = "Choked";
    choked.zones[0].insert(choked.zones[0].begin(), Gen{kGenExclusiveClass, 1});
    spec.instruments.push_back(choked);
    spec.presets.push_back(HeaderSpec{"P", 3, 0, {{Gen{kGenInstrument, 3}}}});
    std::string bytes = build(spec).bytes;
    tsf* bank = loadBytes(bytes);
    ASSERT_NE(bank, nullptr);
    for (int to : {44100, 11025, 96000}) {
        tsf* moved = player(bank, 8, 22050);
        tsf* kept = player(bank, 8, 22050);
        for (tsf* f : {moved, kept}) {
            tsf_channel_set_presetindex(f, 0, 2);  // the cutoff swept down from 9000 cents for 0.25 s
            tsf_channel_set_presetindex(f, 1, 0);  // a low cutoff (7000 cents), resonant, with vibrato
            tsf_channel_set_presetindex(f, 2, 3);
            tsf_channel_note_on(f, 0, 60, 1.0f);
            tsf_channel_note_on(f, 1, 48, 0.7f);
            tsf_channel_note_on(f, 2, 72, 1.0f);
        }
        render(moved, 1000);
        render(kept, 1000);
        tsf_set_output(moved, TSF_STEREO_INTERLEAVED, to, -6.0f);
        std::vector<float> a = render(moved, 6000), b = render(kept, 6000);
        ASSERT_GT(peakOf(b, 0, 2000), 0.01f) << to;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0) << "to " << to << " Hz";
        // A note of the class chokes the playing one over 5 ms of its own
        // frames: it ends in the same control period in both.
        ASSERT_EQ(tsf_active_voice_count(moved), 3);
        tsf_channel_note_on(moved, 2, 74, 1.0f);
        tsf_channel_note_on(kept, 2, 74, 1.0f);
        int ended = -1;
        for (int period = 0; period < 12; ++period) {
            render(moved, 64);
            render(kept, 64);
            EXPECT_EQ(tsf_active_voice_count(moved), tsf_active_voice_count(kept))
                << "to " << to << " Hz, period " << period;
            if (ended < 0 && tsf_active_voice_count(kept) == 3) ended = period;
        }
        EXPECT_GE(ended, 0) << "the choked voice ended";
        tsf_close(moved);
        tsf_close(kept);
    }
    tsf_close(bank);
}

// A voice whose envelope can only fall ends once its gain (with what its
// tremolo and its filter's resonance could add) is below one step of a 16-bit
// sample, instead of running on for as long as its envelope alone takes to
// fall 96 dB. Two notes with a 20-s release (or, held, a 20-s decay to
// silence), one at full gain and one 50 dB down: the quiet one must end
// within 15 s while the loud one plays on, and its output in the period
// before it ends is below the floor, so nothing audible is cut. A released
// note is quiet by its channel's volume; a held one by its own gain, as its
// channel's volume and controllers may still rise.
int keepChannel(void* user, int channel) { return channel == *static_cast<int*>(user); }

TEST(TsfPlayer, AVoiceEndsWhenItFallsBelowTheSixteenBitFloor) {
    struct Case {
        const char* name;
        bool held;
        std::vector<Gen> extra;
    };
    const Case kCases[] = {
        {"released", false, {}},
        {"released, tremolo of 24 dB", false, {Gen{kGenModLfoToVolume, 240}, Gen{kGenFreqModLfo, u16(i16(-1200))}}},
        {"released, resonant filter", false, {Gen{kGenInitialFilterFc, 9000}, Gen{kGenInitialFilterQ, 200}}},
        {"held, decaying", true, {}},
    };
    constexpr f32 kFloor = 1.0f / 65536.0f;
    for (const Case& c : kCases) {
        BankSpec spec = sineBank(100, 44100);
        std::vector<Gen>& zone = spec.instruments[0].zones[0];
        zone.insert(zone.begin(), {Gen{kGenReleaseVolEnv, 5186}, Gen{kGenDecayVolEnv, 5186}});  // 20 s each
        if (c.held) zone.insert(zone.begin(), Gen{kGenSustainVolEnv, 1000});
        zone.insert(zone.begin(), c.extra.begin(), c.extra.end());
        std::string bytes = build(spec).bytes;
        tsf* bank = loadBytes(bytes);
        ASSERT_NE(bank, nullptr) << c.name;
        tsf* f = player(bank, 8);
        for (int ch : {0, 1}) {
            tsf_channel_set_presetindex(f, ch, 0);
            f32 quiet = ch == 1 ? 0.003f : 1.0f;
            tsf_channel_set_volume(f, ch, c.held ? 1.0f : quiet);
            tsf_channel_note_on_mixed(f, ch, 69, 1.0f, c.held ? quiet : 1.0f, 0.0f);
        }
        render(f, 4410);
        if (!c.held) {
            tsf_channel_note_off(f, 0, 69);
            tsf_channel_note_off(f, 1, 69);
        }
        int quiet = 1, loud = 0;
        float lastPeak = 0, firstPeak = -1;
        u32 endedAt = 0;
        std::vector<float> q(128), l(128);
        for (u32 period = 1; period <= 44100 * 15 / 64 && !endedAt; ++period) {
            std::fill(q.begin(), q.end(), 0.0f);
            std::fill(l.begin(), l.end(), 0.0f);
            tsf_render_float_where(f, q.data(), 64, keepChannel, &quiet);
            tsf_render_float_where(f, l.data(), 64, keepChannel, &loud);
            if (firstPeak < 0) firstPeak = peakOf(q);
            if (tsf_active_voice_count(f) == 1) endedAt = period;
            if (!endedAt) lastPeak = peakOf(q);
        }
        ASSERT_NE(endedAt, 0u) << c.name << ": the quiet voice still plays after 15 s";
        EXPECT_GT(firstPeak, 10 * kFloor) << c.name << ": the quiet voice starts well above the floor";
        EXPECT_LT(lastPeak, kFloor) << c.name << ": its last period before it ends";
        EXPECT_GT(peakOf(l), 0.0f) << c.name << ": the loud voice plays on";
        tsf_close(f);
        tsf_close(bank);
    }
}

// A held, decaying note on a channel turned all the way down is not below
// the floor: its channel may swell (a fade-in on the expression controller),
// and the note must still be there to be heard.
TEST(TsfPlayer, AHeldNoteOnAMutedChannelWaitsForItsSwell) {
    BankSpec spec = sineBank(100, 44100);
    std::vector<Gen>& zone = spec.instruments[0].zones[0];
    zone.insert(zone.begin(), {Gen{kGenDecayVolEnv, 5186}, Gen{kGenSustainVolEnv, 1000}});  // 20 s to silence
    std::string bytes = build(spec).bytes;
    tsf* bank = loadBytes(bytes);
    ASSERT_NE(bank, nullptr);
    tsf* f = player(bank, 8);
    tsf_channel_set_presetindex(f, 0, 0);
    tsf_channel_set_volume(f, 0, 1e-6f);
    tsf_channel_note_on(f, 0, 69, 1.0f);
    std::vector<float> before = render(f, 44100);
    EXPECT_LT(peakOf(before), 1.0f / 65536.0f);
    EXPECT_EQ(tsf_active_voice_count(f), 1);
    tsf_channel_set_volume(f, 0, 1.0f);
    EXPECT_GT(peakOf(render(f, 4410), 2000), 0.05f);
    tsf_close(f);
    tsf_close(bank);
}

TEST(TsfPlayer, MatchesFluidSynthOnTimGm6mb) { compareWithFluidSynth(kTimGm); }
TEST(TsfPlayer, MatchesFluidSynthOnFluidR3) { compareWithFluidSynth(kFluidGm); }

}  // namespace
}  // namespace vx
