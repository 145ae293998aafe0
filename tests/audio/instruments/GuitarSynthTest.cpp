// The plucked-string guitar through its `Instrument` table: strums, takes,
// courses, legato, techniques, split rendering, programs, determinism and
// memory. Voices are read back with `guitarVoiceView` where the sound alone
// cannot show a value (a take's tuning, a coefficient).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/audio/dsp/Biquad.h"
#include "core/audio/instruments/GuitarSynth.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr double kRate = 44100;
constexpr u32 kBlock = 512;

struct Guitar {
    Instrument* g;
    explicit Guitar(double rate = kRate, unsigned block = kBlock) : g(createGuitarSynth(nullptr, rate, block)) {}
    ~Guitar() { g->destroy(g->object); }
    Guitar(const Guitar&) = delete;
    Guitar& operator=(const Guitar&) = delete;

    void start(const NoteStart& n) { g->start(g->object, n); }
    void stop(const NoteStart& n) { g->stop(g->object, n.channel, n.key, n.track, n.string); }
    void program(u8 channel, u8 p) { g->setProgram(g->object, channel, p); }
    void param(u8 channel, u32 key, f32 value) { g->setChannelParam(g->object, channel, key, value); }
    void doubled(u8 channel, bool on) { g->setChannelDoubled(g->object, channel, on); }

    // `frames` interleaved frames in blocks of at most `kBlock`.
    std::vector<float> render(u32 frames, u32 chunk = kBlock) {
        std::vector<float> out(size_t(frames) * 2);
        for (u32 at = 0; at < frames; at += chunk) {
            u32 n = frames - at < chunk ? frames - at : chunk;
            g->render(g->object, out.data() + size_t(at) * 2, n);
        }
        return out;
    }

    // Split rendering of the channels in `mask`: per channel its left and
    // right planar buffers, and the destination.
    struct Split {
        std::vector<float> left[16], right[16];
        std::vector<float> dest;
    };
    Split renderSplit(u32 frames, u16 mask) {
        Split s;
        s.dest.resize(size_t(frames) * 2);
        for (u32 at = 0; at < frames; at += kBlock) {
            u32 n = frames - at < kBlock ? frames - at : kBlock;
            f32* outs[32] = {};
            g->renderSplit(g->object, s.dest.data() + size_t(at) * 2, n, mask, outs);
            for (u32 c = 0; c < 16; ++c) {
                if (!((mask >> c) & 1)) continue;
                EXPECT_NE(outs[c], nullptr);
                EXPECT_NE(outs[c + 16], nullptr);
                if (!outs[c] || !outs[c + 16]) continue;
                s.left[c].insert(s.left[c].end(), outs[c], outs[c] + n);
                s.right[c].insert(s.right[c].end(), outs[c + 16], outs[c + 16] + n);
            }
        }
        return s;
    }

    std::vector<GuitarVoiceView> active() const {
        std::vector<GuitarVoiceView> out;
        for (u32 i = 0; i < 64; ++i) {
            GuitarVoiceView v;
            EXPECT_TRUE(guitarVoiceView(g, i, &v));
            if (v.active) out.push_back(v);
        }
        return out;
    }
    int indexOf(u8 track, u8 string, u8 take = 0) const {
        for (u32 i = 0; i < 64; ++i) {
            GuitarVoiceView v;
            guitarVoiceView(g, i, &v);
            if (v.active && v.track == track && v.string == string && v.take == take && !v.course) return int(i);
        }
        return -1;
    }
    GuitarVoiceView voice(int index) const {
        GuitarVoiceView v{};
        guitarVoiceView(g, u32(index), &v);
        return v;
    }
};

NoteStart note(u8 key, u8 string, u32 flags = 0, u8 velocity = 100, u8 channel = 0, u8 track = 0) {
    NoteStart n;
    std::memset(&n, 0, sizeof n);
    n.key = key;
    n.string = string;
    n.flags = flags;
    n.velocity = velocity;
    n.channel = channel;
    n.track = track;
    n.length = 1;
    return n;
}

// The first frame whose magnitude is not 0.
int onset(const std::vector<float>& x) {
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0) return int(i);
    return -1;
}

float peakOf(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0;
    for (size_t i = from; i < x.size() && i < to; ++i) p = std::fmax(p, std::fabs(x[i]));
    return p;
}

float spacingFor(float vel, bool muted = false) {
    return (2.6f - 1.4f * vel) * (muted ? 0.6f : 1.0f) * 0.001f * float(kRate);
}

// ---------------------------------------------------------------------------

TEST(GuitarSynth, StrumsAcrossTheStringsInStrokeOrder) {
    // Three notes of one track land on channels 0-2 so that each can be heard
    // alone through split rendering.
    struct Case {
        const char* name;
        std::vector<u8> strings;
        u32 flags;
        std::vector<int> ahead;  // strings met before this one
    };
    const Case cases[] = {
        {"downstroke", {5, 4, 3}, 0, {0, 1, 2}},
        {"upstroke", {5, 4, 3}, kSpanPickUp, {2, 1, 0}},
        {"single note", {4}, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Guitar g;
        u16 mask = 0;
        for (size_t i = 0; i < c.strings.size(); ++i) {
            g.start(note(u8(52 + 5 * i), c.strings[i], c.flags, 100, u8(i)));
            mask |= u16(1u << i);
        }
        Guitar::Split s = g.renderSplit(2048, mask);
        float vel = 100.0f / 127.0f * ((c.flags & kSpanPickUp) ? 0.9f : 1.0f);
        for (size_t i = 0; i < c.strings.size(); ++i) {
            int expected = c.strings.size() >= 2 ? int(float(c.ahead[i]) * spacingFor(vel) + 0.5f) : 0;
            EXPECT_EQ(onset(s.left[i]), expected) << "string " << int(c.strings[i]);
        }
        EXPECT_EQ(onset(s.dest), -1) << "split channels stay out of the destination";
    }
}

// The fundamental by autocorrelation with a parabola through the best lag.
double pitchHz(const std::vector<float>& out, size_t from, size_t count, double expectedHz) {
    int period = int(kRate / expectedHz);
    std::vector<double> r(size_t(2 * period + 2));
    int best = period / 2;
    for (int lag = period / 2; lag <= 2 * period; ++lag) {
        double sum = 0;
        for (size_t i = from; i < from + count; ++i) sum += double(out[2 * i]) * out[2 * (i + size_t(lag))];
        r[size_t(lag)] = sum;
        if (sum > r[size_t(best)]) best = lag;
    }
    double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
    return kRate / (best + 0.5 * (a - c) / (a - 2 * b + c));
}

TEST(GuitarSynth, StringsSoundAtTheirKeys) {
    for (u8 key : {45, 52, 57, 64, 69, 76}) {
        Guitar g;
        g.start(note(key, 2));
        std::vector<float> out = g.render(24576);
        double expected = 440 * std::pow(2.0, (key - 69) / 12.0);
        double cents = 1200 * std::log2(pitchHz(out, 8192, 8192, expected) / expected);
        EXPECT_LE(std::fabs(cents), 3.0) << int(key);
    }
}

TEST(GuitarSynth, SilentChannelFiltersForAWhileThenIsSkipped) {
    // The body resonances ring on after the string is gone; 4608 frames (nine
    // blocks) after the last sounding block the channel is left out.
    Guitar g;
    g.program(0, 24);
    NoteStart n = note(45, 4, kSpanDeadNote);
    g.start(n);
    g.render(512);
    g.stop(n);
    int blocks = 0;
    while (!g.active().empty() && blocks < 200) {
        g.render(512);
        ++blocks;
    }
    ASSERT_LT(blocks, 200);
    std::vector<std::vector<float>> after;
    for (int b = 0; b < 11; ++b) after.push_back(g.render(512));
    EXPECT_GT(peakOf(after[8]), 0.0f) << "the ninth silent block still carries the filters' tail";
    EXPECT_EQ(peakOf(after[9]), 0.0f);
    EXPECT_EQ(peakOf(after[10]), 0.0f);
    // A new note brings the channel back at once.
    g.start(note(45, 4));
    EXPECT_GT(peakOf(g.render(512)), 0.01f);
}

TEST(GuitarSynth, DoublingOffSilencesTheSecondTakeAtOnce) {
    Guitar g;
    g.doubled(0, true);
    g.start(note(57, 2));
    Guitar::Split before = g.renderSplit(2048, 1);
    EXPECT_GT(peakOf(before.right[0]), 0.01f);
    EXPECT_EQ(g.active().size(), 2u);
    g.doubled(0, false);
    Guitar::Split after = g.renderSplit(512, 1);
    EXPECT_EQ(peakOf(after.right[0]), 0.0f);
    EXPECT_GT(peakOf(after.left[0]), 0.01f);
    for (const GuitarVoiceView& v : g.active()) EXPECT_EQ(v.take, 0);
}

// Seconds the level takes to fall 60 dB, from the fall between the second
// and the fifth 512-frame window after the release (the first holds the
// string's last period at the old loop gain).
double measuredT60(const std::vector<float>& out) {
    const size_t window = 512;
    double db[5];
    for (size_t w = 0; w < 5; ++w) {
        double sum = 0;
        for (size_t i = w * window; i < (w + 1) * window; ++i) sum += double(out[2 * i]) * out[2 * i];
        db[w] = 10 * std::log10(sum / window + 1e-30);
    }
    double perSecond = (db[1] - db[4]) / (3.0 * window / kRate);
    return 60.0 / perSecond;
}

TEST(GuitarSynth, ReleaseDecaysWithTheFretMute) {
    struct Case {
        float fretMute;  // percent
        double t60Low, t60High;
        float dampingTarget;
    };
    const Case cases[] = {
        {0, 0.066, 0.074, 1.0f},   // T60 0.07 s, no damping ramp
        {50, 0.0, 0.045, 0.25f},   // shorter, damped to (1 - 0.5)^2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fretMute);
        Guitar g;
        g.param(0, 59, c.fretMute);
        NoteStart n = note(52, 3);
        g.start(n);
        std::vector<float> held = g.render(8192);
        g.stop(n);
        std::vector<GuitarVoiceView> v = g.active();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_TRUE(v[0].released);
        EXPECT_NEAR(v[0].decaySeconds, 0.07f * (1 - 0.85f * c.fretMute / 100), 1e-6);
        EXPECT_FLOAT_EQ(v[0].dampingTarget, c.dampingTarget);
        std::vector<float> tail = g.render(22050);
        double t60 = measuredT60(tail);
        EXPECT_GE(t60, c.t60Low);
        EXPECT_LE(t60, c.t60High);
    }
}

TEST(GuitarSynth, SplitChannelCarriesOnlyBodyFilteringAndNoise) {
    // The voice starts under the clean program (no body); switching to the
    // nylon program before rendering gives the channel its body resonances
    // and pickup filters while the string itself stays the same. Its split
    // buffer must be exactly the unfiltered string through the two body peaks.
    // A slapped note's thump, click and burst go to the noise bus, which joins
    // the buffer after the body: there the bodied buffer is the body of the
    // string alone plus the noise, so it differs from the body of both.
    struct Case {
        const char* name;
        u8 key, string, slap;
        bool bodyOfAll;
    };
    const Case cases[] = {{"plucked", 45, 4, 0, true}, {"slapped", 40, 3, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteStart n = note(c.key, c.string);
        n.slap = c.slap;
        Guitar plain, bodied;
        plain.start(n);
        bodied.start(n);
        bodied.program(0, 24);
        Guitar::Split a = plain.renderSplit(4096, 1);
        Guitar::Split b = bodied.renderSplit(4096, 1);
        EXPECT_EQ(onset(b.dest), -1);
        Biquad body1{}, body2{};
        body1.passThrough();
        body2.passThrough();
        body1.peaking(105, kRate, 3.6, 6.0);
        body2.peaking(215, kRate, 5.0, 4.0);
        ASSERT_EQ(a.left[0].size(), b.left[0].size());
        float apart = 0;
        for (size_t i = 0; i < a.left[0].size(); ++i)
            apart = std::fmax(apart, std::fabs(body2.run(body1.run(a.left[0][i])) - b.left[0][i]));
        if (c.bodyOfAll)
            EXPECT_EQ(apart, 0.0f);
        else
            EXPECT_GT(apart, 1e-4f);
    }

    // Unsplit, the same channel also passes drive and pickup filters: not equal.
    NoteStart n = note(45, 4);
    Guitar bodied, whole;
    for (Guitar* g : {&bodied, &whole}) {
        g->start(n);
        g->program(0, 24);
    }
    Guitar::Split b = bodied.renderSplit(4096, 1);
    std::vector<float> out = whole.render(4096);
    float diff = 0;
    for (size_t i = 0; i < 4096; ++i) diff = std::fmax(diff, std::fabs(out[2 * i] - b.left[0][i]));
    EXPECT_GT(diff, 1e-3f);
}

TEST(GuitarSynth, MixSplitAndTapsPlaceTheChannel) {
    // mixSplit adds a split channel back at unity gain and centre pan: its left
    // buffer on both sides, or its right buffer on the right for a stereo bit.
    for (u16 stereo : {0, 1}) {
        Guitar g;
        g.doubled(0, true);
        g.start(note(57, 2, 0, 60));
        f32* outs[32] = {};
        std::vector<float> out(2 * kBlock, 0.0f), mixed(2 * kBlock, 0.0f);
        for (int b = 0; b < 3; ++b) g.g->renderSplit(g.g->object, out.data(), kBlock, 1, outs);
        g.g->mixSplit(g.g->object, mixed.data(), kBlock, 1, stereo);
        ASSERT_LT(peakOf(mixed), 0.6f);  // below the soft clipper's knee
        for (u32 i = 0; i < kBlock; ++i) {
            ASSERT_EQ(mixed[2 * i], outs[0][i]) << i;
            ASSERT_EQ(mixed[2 * i + 1], stereo ? outs[16][i] : outs[0][i]) << i;
        }
        float l = 0, r = 0;
        g.g->channelPeak(g.g->object, 0, &l, &r);
        EXPECT_GT(l, 0.0f);
        g.g->channelPeak(g.g->object, 0, &l, &r);
        EXPECT_EQ(l, 0.0f) << "read peaks are cleared";
    }
    // A tapped channel adds into its own buffer instead of the destination.
    Guitar plain, tapped;
    std::vector<float> tap(2 * kBlock, 0.0f);
    f32* taps[16] = {};
    taps[3] = tap.data();
    tapped.g->setTaps(tapped.g->object, 1u << 3, taps);
    for (Guitar* g : {&plain, &tapped}) g->start(note(50, 1, 0, 100, 3));
    std::vector<float> expected = plain.render(kBlock);
    std::vector<float> out = tapped.render(kBlock);
    EXPECT_EQ(peakOf(out), 0.0f);
    EXPECT_TRUE(tap == expected);
}

TEST(GuitarSynth, ControllersSetVolumeAndSustain) {
    // Volume (7) and expression (11) multiply, cubed: 64 and 127 give
    // (64/127)^3 once the 5 ms glide has settled.
    Guitar plain, quiet;
    quiet.g->control(quiet.g->object, 0, kControlChange, 7, 64);
    quiet.g->control(quiet.g->object, 0, kControlChange, 11, 127);
    for (Guitar* g : {&plain, &quiet}) g->start(note(52, 3));
    std::vector<float> a = plain.render(16384);
    std::vector<float> b = quiet.render(16384);
    double expected = std::pow(64.0 / 127.0, 3);
    for (size_t i = 2 * 8192; i < a.size(); ++i)
        if (std::fabs(a[i]) > 1e-3f) { ASSERT_NEAR(b[i] / a[i], expected, 1e-4) << i; }

    // With the pedal down a stopped note only becomes sustained; lifting the
    // pedal releases it with the short decay.
    Guitar g;
    g.g->control(g.g->object, 0, kControlChange, 64, 127);
    NoteStart n = note(57, 2);
    g.start(n);
    g.render(1024);
    g.stop(n);
    GuitarVoiceView v = g.active().at(0);
    EXPECT_TRUE(v.sustained);
    EXPECT_FALSE(v.released);
    g.g->control(g.g->object, 0, kControlChange, 64, 0);
    v = g.active().at(0);
    EXPECT_FALSE(v.sustained);
    EXPECT_TRUE(v.released);
    EXPECT_FLOAT_EQ(v.decaySeconds, 0.07f);
}

TEST(GuitarSynth, ProgramsWithoutARowSoundLikeTheCleanGuitar) {
    std::vector<float> reference;
    for (u8 program : {27, 31, 0, 80}) {
        SCOPED_TRACE(int(program));
        Guitar g;
        g.program(0, program);
        for (u8 s = 0; s < 6; ++s) g.start(note(u8(40 + 5 * s), s));
        std::vector<float> out = g.render(8192);
        if (reference.empty())
            reference = out;
        else
            EXPECT_TRUE(out == reference);
    }
}

TEST(GuitarSynth, DoubledTakeIsLateDetunedAndHumanised) {
    Guitar g;
    for (u8 ch = 0; ch < 8; ++ch) {
        g.doubled(ch, true);
        g.start(note(u8(45 + ch), 2, 0, 64, ch, ch));
    }
    for (u8 ch = 0; ch < 8; ++ch) {
        SCOPED_TRACE(int(ch));
        GuitarVoiceView first = g.voice(g.indexOf(ch, 2, 0));
        GuitarVoiceView second = g.voice(g.indexOf(ch, 2, 1));
        EXPECT_EQ(first.takeDelayFrames, 0u);
        EXPECT_GE(second.takeDelayFrames, u32(0.004 * kRate));
        EXPECT_LE(second.takeDelayFrames, u32(0.014 * kRate));
        EXPECT_LE(std::fabs(second.detuneCents), 6.0f);
        // The strum spacing carries the take's velocity.
        float v1 = (2.6f - second.strumSpacingFrames / (0.001f * float(kRate))) / 1.4f * 127;
        EXPECT_LE(std::fabs(v1 - 64.0f), 8.01f);
    }
    Guitar::Split s = g.renderSplit(2048, 0xFF);
    for (u8 ch = 0; ch < 8; ++ch) {
        int late = onset(s.right[ch]) - onset(s.left[ch]);
        EXPECT_GE(late, int(0.004 * kRate)) << int(ch);
        EXPECT_LE(late, int(0.014 * kRate)) << int(ch);
    }
}

TEST(GuitarSynth, QuadTakesSplitLeftAndRight) {
    // Takes 0 and 2 on the left, 1 and 3 on the right: switching quad off
    // (silencing takes 2 and 3) changes both sides; switching doubling off
    // (silencing takes 1-3) leaves the right side silent.
    auto make = [](Guitar& g) {
        g.doubled(0, true);
        g.param(0, 0, 4);
        g.start(note(50, 3));
    };
    Guitar full, noQuad, single;
    make(full);
    make(noQuad);
    make(single);
    EXPECT_EQ(full.active().size(), 4u);
    for (Guitar* g : {&full, &noQuad, &single}) g->renderSplit(1024, 1);
    noQuad.param(0, 0, 2);
    single.doubled(0, false);
    EXPECT_EQ(noQuad.active().size(), 2u);
    Guitar::Split a = full.renderSplit(512, 1);
    Guitar::Split b = noQuad.renderSplit(512, 1);
    Guitar::Split c = single.renderSplit(512, 1);
    EXPECT_FALSE(a.left[0] == b.left[0]) << "take 2 plays on the left";
    EXPECT_FALSE(a.right[0] == b.right[0]) << "take 3 plays on the right";
    EXPECT_GT(peakOf(b.right[0]), 0.001f) << "take 1 plays on the right";
    EXPECT_EQ(peakOf(c.right[0]), 0.0f) << "takes 0 and 2 never reach the right";
    for (const GuitarVoiceView& v : full.active()) EXPECT_NEAR(v.outputGain, 1.1f * 0.70710677f, 1e-6);
}

TEST(GuitarSynth, HammerOnKeepsASoundingStringAndPlucksASilentOne) {
    // Onto a silent string a hammer-on plucks like any note.
    {
        Guitar plain, hammer;
        plain.start(note(60, 2));
        hammer.start(note(60, 2, kSpanHammerOn));
        EXPECT_TRUE(plain.render(4096) == hammer.render(4096));
    }
    // Onto a sounding string it keeps the voice and its line and only
    // re-excites softly; a plain note there plucks anew.
    Guitar legato, repluck;
    for (Guitar* g : {&legato, &repluck}) {
        g->start(note(57, 2));
        g->render(4410);
        g->stop(note(57, 2));
    }
    int before = legato.indexOf(0, 2);
    legato.start(note(59, 2, kSpanHammerOn));
    repluck.start(note(59, 2));
    EXPECT_EQ(legato.indexOf(0, 2), before);
    ASSERT_EQ(legato.active().size(), 1u);
    GuitarVoiceView v = legato.voice(before);
    EXPECT_EQ(v.key, 59);
    EXPECT_FALSE(v.released);
    EXPECT_FALSE(v.strumPending);
    EXPECT_TRUE(repluck.voice(repluck.indexOf(0, 2)).strumPending);
    float soft = peakOf(legato.render(1024));
    float hard = peakOf(repluck.render(1024));
    EXPECT_GT(soft, 0.0f);
    EXPECT_LT(soft, 0.6f * hard);
}

TEST(GuitarSynth, SlideTargetGlidesWithoutAPluck) {
    Guitar g;
    g.start(note(60, 1));
    g.render(4410);
    g.stop(note(60, 1));
    int index = g.indexOf(0, 1);
    float startDelay = g.voice(index).delaySamples;
    g.start(note(64, 1, kSpanLegatoTarget));
    GuitarVoiceView v = g.voice(index);
    EXPECT_EQ(g.indexOf(0, 1), index);
    EXPECT_FLOAT_EQ(v.glideSeconds, 0.01f);
    EXPECT_NEAR(v.glideStartPitch, 60.0f, 1e-4);
    EXPECT_FALSE(v.strumPending);
    EXPECT_NEAR(v.delaySamples, startDelay, 0.05f);
    // Delay samples over time: halfway after about 5 ms, at the new pitch
    // after 10 ms and one control tick.
    float brightness = v.brightness;
    float target = float(kRate / (440.0 * std::pow(2.0, (64 - 69) / 12.0))) - (1 - brightness) / brightness;
    g.render(224, 16);
    float mid = g.voice(index).delaySamples;
    EXPECT_LT(mid, startDelay - 0.3f * (startDelay - target));
    EXPECT_GT(mid, target + 0.3f * (startDelay - target));
    g.render(240, 16);
    EXPECT_NEAR(g.voice(index).delaySamples, target, 0.05f);
}

TEST(GuitarSynth, LowStringsGetDispersion) {
    struct Case {
        u8 key;
        bool dispersion;
    };
    const Case cases[] = {{28, true}, {40, true}, {54, true}, {55, false}, {64, false}};
    for (const Case& c : cases) {
        Guitar g;
        g.start(note(c.key, 0));
        GuitarVoiceView v = g.active().at(0);
        EXPECT_EQ(v.allpass != 0, c.dispersion) << int(c.key);
        if (c.dispersion) {
            double f = 440 * std::pow(2.0, (c.key - 69) / 12.0);
            EXPECT_FLOAT_EQ(v.allpass, float(-std::fmin(0.95, 1 - 0.00182 * f))) << int(c.key);
        }
    }
}

TEST(GuitarSynth, MutedProgramPalmMutesEveryNote) {
    for (u8 key : {40, 52, 64}) {
        SCOPED_TRACE(int(key));
        Guitar muted, flagged;
        muted.program(0, 28);
        muted.start(note(key, 1));
        flagged.start(note(key, 1, kSpanPalmMute));
        float vel = 100.0f / 127.0f;
        float f = float(440 * std::pow(2.0, (key - 69) / 12.0));
        float decay = (0.6f + 0.4f * std::fmin(1.0f, 82.0f / f)) * (0.14f + 0.16f * vel);
        EXPECT_NEAR(muted.active().at(0).decaySeconds, decay, 1e-6);
        EXPECT_NEAR(flagged.active().at(0).decaySeconds, decay, 1e-6);
        EXPECT_NEAR(muted.active().at(0).brightness, 0.4f * (0.34f + 0.22f * vel), 1e-6);
        EXPECT_NEAR(muted.active().at(0).strumSpacingFrames, spacingFor(vel, true), 1e-3);
    }
}

TEST(GuitarSynth, TwelveStringCourses) {
    struct Case {
        u8 key, openPitch, string;
        u8 courseKey;
        float courseCents;
        float courseGain;
    };
    const Case cases[] = {
        {50, 0, 3, 62, 3.0f, 0.62f},   // reference 50: octave course
        {65, 58, 2, 77, 3.0f, 0.62f},  // open string 58: octave
        {66, 59, 2, 66, -2.5f, 0.72f}, // open string 59: unison, even string flat
        {64, 64, 1, 64, 2.5f, 0.72f},  // odd string sharp
        {120, 0, 3, 120, 2.5f, 0.72f}, // above 58: unison
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key));
        Guitar g;
        g.param(0, 73, 1);
        NoteStart n = note(c.key, c.string);
        n.openPitch = c.openPitch;
        g.start(n);
        std::vector<GuitarVoiceView> v = g.active();
        ASSERT_EQ(v.size(), 2u);
        const GuitarVoiceView& main = v[0].course ? v[1] : v[0];
        const GuitarVoiceView& course = v[0].course ? v[0] : v[1];
        EXPECT_EQ(main.key, c.key);
        EXPECT_EQ(course.key, c.courseKey);
        EXPECT_FLOAT_EQ(course.detuneCents, c.courseCents);
        EXPECT_NEAR(main.outputGain, 1.1f * 0.8f, 1e-6);
        EXPECT_NEAR(course.outputGain, 1.1f * c.courseGain, 1e-6);
        // On a downstroke the pick meets the course string first.
        float spacingMs = main.strumSpacingFrames / float(kRate) * 1000;
        EXPECT_EQ(main.takeDelayFrames, u32((0.4f + 0.4f * spacingMs) * 0.001f * float(kRate)));
        EXPECT_EQ(course.takeDelayFrames, 0u);
    }
    {
        Guitar g;
        g.param(0, 73, 1);
        g.start(note(50, 3, kSpanPickUp));
        for (const GuitarVoiceView& v : g.active()) EXPECT_EQ(v.takeDelayFrames != 0, v.course) << "upstroke";
    }
    // A key track's note (no string) has no course; switching courses off
    // silences the course voices.
    Guitar g;
    g.param(0, 73, 1);
    g.start(note(50, 255));
    EXPECT_EQ(g.active().size(), 1u);
    g.start(note(45, 4));
    EXPECT_EQ(g.active().size(), 3u);
    g.param(0, 73, 0);
    EXPECT_EQ(g.active().size(), 2u);
}

TEST(GuitarSynth, SlapThumpsAtTwiceThePitch) {
    struct Case {
        u8 key;
        u8 slap;
        float thumpHz;
    };
    const Case cases[] = {
        {28, 1, 90.0f},                          // 2 x 41.2 Hz, raised to 90
        {40, 1, float(2 * 82.4068892282175)},    // 164.8 Hz
        {52, 1, 320.0f},                         // 2 x 164.8 Hz, lowered to 320
        {40, 2, float(2 * 82.4068892282175)},    // a pop thumps too, softer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key));
        Guitar g;
        g.program(0, 36);
        NoteStart n = note(c.key, 3);
        n.slap = c.slap;
        g.start(n);
        GuitarVoiceView v = g.active().at(0);
        EXPECT_NEAR(v.thumpHz, c.thumpHz, 0.05f);
        EXPECT_GE(v.brightness, c.slap == 1 ? 0.9f : 0.94f);
        std::vector<float> out = g.render(4096);
        for (float x : out) ASSERT_TRUE(std::isfinite(x));
        EXPECT_GT(peakOf(out), 0.01f);
    }
}

TEST(GuitarSynth, AVibratoNoteWithASlideMarkStopsAndFrees) {
    // Vibrato rocks the finger in place: with any slide mark the slide noise
    // follows the hand's own motion (here a slide drawn by the note's pitch
    // curve), never the vibrato, and a released note dies away and frees its
    // voice.
    const u32 marks[] = {kSpanSlideIn, kSpanSlideOut, kSpanSlideToNext, kSpanShiftSlide, kSpanSlideInAbove,
                         kSpanSlideOutUp};
    for (u32 mark : marks) {
        for (u8 string : {u8(1), u8(5)}) {  // a plain string and a wound one
            SCOPED_TRACE(testing::Message() << "mark " << mark << " string " << int(string));
            Guitar g;
            NoteStart n = note(string == 1 ? 62 : 45, string, kSpanVibrato | mark, 110);
            n.bends[0] = {0.0f, -200.0f};  // a slide up into the note over 0.1 s
            n.bends[1] = {0.1f, 0.0f};
            n.bendCount = 2;
            g.start(n);
            g.render(u32(kRate));
            g.stop(n);
            g.render(u32(2 * kRate));
            EXPECT_TRUE(g.active().empty()) << "the voice is freed";
            std::vector<float> after = g.render(u32(0.5 * kRate));
            EXPECT_EQ(peakOf(after), 0.0f) << "silence";
        }
    }
    // Held still, the note sounds the same bits with the slide mark as without
    // it: the vibrato alone makes no slide noise.
    std::vector<float> heard[2];
    for (int k = 0; k < 2; ++k) {
        Guitar g;
        g.start(note(45, 5, kSpanVibrato | (k ? kSpanSlideOut : 0u), 110));
        heard[k] = g.render(u32(kRate));
    }
    EXPECT_TRUE(heard[0] == heard[1]);
}

TEST(GuitarSynth, FretNoiseSweepsAndEnds) {
    Guitar g;
    g.doubled(0, true);
    NoteStart n = note(45, 3 + 128, kSpanFretNoise, 90);
    n.technique = 5;
    n.length = 0.1f;
    g.start(n);
    std::vector<GuitarVoiceView> v = g.active();
    ASSERT_EQ(v.size(), 2u);
    float k = 0.00025f + 0.00015f * (52.0f - 45.0f) / 12.0f;
    float hz = std::fmin(6000.0f, std::fmax(600.0f, 5 * 0.028f * float(M_PI / 2) / 0.1f / k));
    for (const GuitarVoiceView& x : v) {
        EXPECT_TRUE(x.fretNoise);
        EXPECT_NEAR(x.fretNoiseHz, hz, 0.01f);
    }
    std::vector<float> out = g.render(4096);
    EXPECT_GT(peakOf(out), 0.0f);
    g.render(8192);
    EXPECT_TRUE(g.active().empty());
}

TEST(GuitarSynth, IgnoresChannelsAbove15AndNonFiniteValues) {
    Guitar g;
    std::vector<float> silent = g.render(512);
    g.g->setProgram(g.g->object, 16, 28);
    g.g->setChannelMix(g.g->object, 16, 0, 0);
    g.g->control(g.g->object, 16, 0, 7, 0);
    g.g->setChannelDoubled(g.g->object, 16, true);
    g.param(0, 59, NAN);
    g.param(0, 0, INFINITY);
    float l = 1, r = 1;
    g.g->channelPeak(g.g->object, 16, &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    g.start(note(50, 2));
    EXPECT_EQ(g.active().size(), 1u);
    Guitar reference;
    reference.start(note(50, 2));
    EXPECT_TRUE(g.render(4096) == reference.render(4096));
}

TEST(GuitarSynth, WildNoteValuesStayInsideTheLine) {
    Guitar g;
    NoteStart bent = note(40, 0);
    bent.bendCount = 40;  // more than the 16 points there are
    bent.bends[0] = {0.0f, NAN};
    bent.bends[1] = {INFINITY, 1e30f};
    bent.levelCount = 2;
    bent.levels[0] = {NAN, NAN};
    bent.levels[1] = {0.1f, 0.5f};
    g.start(bent);
    NoteStart noise = note(45, 130, kSpanFretNoise);
    noise.length = NAN;
    noise.technique = 200;
    g.start(noise);
    g.start(note(127, 1, 0, 127));
    g.start(note(0, 2, 0, 1));
    g.g->control(g.g->object, 0, kControlPitchBend, 0, 1 << 30);
    g.g->setStringBend(g.g->object, 0, 2, -1e9f);
    std::vector<float> out = g.render(22050);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
    EXPECT_LE(peakOf(out), 1.0f);
}

// A busy passage using most of what the guitar does.
void playPassage(Guitar& g) {
    g.doubled(0, true);
    g.param(0, 0, 4);
    g.param(1, 73, 1);
    g.program(2, 33);
    for (u8 s = 0; s < 6; ++s) g.start(note(u8(40 + 5 * s), s));
    g.render(4096);
    NoteStart bend = note(64, 1, kSpanVibrato, 110, 1, 1);
    bend.bendCount = 2;
    bend.bends[0] = {0.0f, 0};
    bend.bends[1] = {0.2f, 200};
    g.start(bend);
    NoteStart slap = note(33, 3, 0, 120, 2, 2);
    slap.slap = 1;
    g.start(slap);
    NoteStart noise = note(45, 130, kSpanFretNoise, 90);
    noise.technique = 3;
    g.start(noise);
    g.render(8192);
    for (u8 s = 0; s < 6; ++s) g.stop(note(u8(40 + 5 * s), s));
    g.start(note(66, 1, kSpanSlideOut | kSpanPickUp, 80, 1, 1));
    g.g->control(g.g->object, 1, kControlPitchBend, 0, 4096);
}

TEST(GuitarSynth, SameNotesGiveTheSameBits) {
    std::vector<float> first, second;
    for (std::vector<float>* out : {&first, &second}) {
        Guitar g;
        playPassage(g);
        *out = g.render(22050);
    }
    EXPECT_TRUE(first == second);
    EXPECT_GT(peakOf(first), 0.01f);
    for (float x : first) ASSERT_TRUE(std::isfinite(x));
}

TEST(GuitarSynth, MemoryIsTakenAtCreationAndGivenBack) {
    test::LiveCheck live;
    {
        Guitar g;
        g.render(512);
        u64 before = defaultAllocatorStats().allocationsEver;
        playPassage(g);
        g.render(44100);
        f32* outs[32] = {};
        std::vector<float> out(1024);
        g.g->renderSplit(g.g->object, out.data(), 512, 0x7, outs);
        g.g->mixSplit(g.g->object, out.data(), 512, 0x7, 0x1);
        EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
    }
    live.expectNoLeak();
    // Creation fails cleanly at every block it takes.
    for (u64 failAt = 1; failAt <= 6; ++failAt) {
        test::FailingAllocator failing(failAt);
        Instrument* g = createGuitarSynth(failing.get(), kRate, kBlock);
        if (g) g->destroy(g->object);
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
        EXPECT_EQ(failing.liveBytes, 0) << failAt;
    }
}

}  // namespace
}  // namespace vx
