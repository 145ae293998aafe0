// The drum synth through its Instrument table only: gains, flams, chokes,
// stealing, machine programs and lengths, controllers, pitch and decay,
// mutes and solos, taps and element outputs, the output bound, determinism
// and memory.
#include "core/audio/instruments/DrumSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/model/Drums.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr double kRate = 44100;
constexpr u32 kChunk = 64;  // the engine's grid while playing

// A drum synth with channel 0 optionally tapped (so that measurements see the
// unlimited signal), rendered in 64-frame chunks.
struct Drums {
    Instrument* in;
    double rate;
    bool tapped = false;
    std::vector<f32> tapBuffer = std::vector<f32>(2 * kChunk);
    f32* taps[16] = {};

    explicit Drums(double rateHz = kRate, bool tapChannel0 = false)
        : in(createDrumSynth(nullptr, rateHz, 512)), rate(rateHz) {
        if (tapChannel0) tap();
    }
    ~Drums() { in->destroy(in->object); }
    Drums(const Drums&) = delete;
    Drums& operator=(const Drums&) = delete;

    void tap() {
        tapped = true;
        taps[0] = tapBuffer.data();
        in->setTaps(in->object, 1, taps);
    }
    void hit(u8 element, u8 technique, u8 lane = 0, u8 velocity = 127, u8 channel = 0, u8 key = 60) {
        NoteStart note{};
        note.channel = channel;
        note.key = key;
        note.velocity = velocity;
        note.string = lane;
        note.technique = technique;
        note.element = element;
        in->start(in->object, note);
    }
    void mix(u8 lane, DrumMix m, u8 channel = 0) { in->setElementMix(in->object, channel, lane, m); }
    void control(u8 number, i32 value, u8 channel = 0) { in->control(in->object, channel, 0, number, value); }
    void program(u8 program, u8 channel = 0) { in->setProgram(in->object, channel, program); }
    // Interleaved stereo: the tap of channel 0 when tapped, else the destination.
    std::vector<f32> render(u32 frames, std::vector<f32>* main = nullptr) {
        std::vector<f32> out(2 * size_t(frames)), block(2 * kChunk);
        for (u32 done = 0; done < frames;) {
            u32 n = std::min(kChunk, frames - done);
            std::fill(tapBuffer.begin(), tapBuffer.end(), 0.0f);
            in->render(in->object, block.data(), n);
            const f32* src = tapped ? tapBuffer.data() : block.data();
            std::memcpy(&out[2 * size_t(done)], src, sizeof(f32) * 2 * n);
            if (main) main->insert(main->end(), block.begin(), block.begin() + 2 * n);
            done += n;
        }
        return out;
    }
    u32 frames(double seconds) const { return u32(std::lround(seconds * rate)); }
};

DrumMix mixWith(u8 volume = 100, u8 flags = 0, u8 decay = 64, i8 tune = 0) {
    DrumMix m = defaultDrumMix();
    m.volume = volume;
    m.flags = flags;
    m.decay = decay;
    m.tune = tune;
    return m;
}

// The first element and technique whose recipe is `recipe`.
bool techniqueFor(u32 recipe, u8* element, u8* technique) {
    for (u32 e = 0; e < kDrumElementCount; ++e) {
        const DrumElement* def = drumElementDef(e);
        for (u32 t = 0; t < def->techniqueCount; ++t)
            if (def->techniques[t].kind == recipe && !def->techniques[t].flam) {
                *element = u8(e);
                *technique = u8(t);
                return true;
            }
    }
    return false;
}

// Index of the last frame whose left sample is not 0, or -1.
long lastSounding(const std::vector<f32>& out) {
    for (long i = long(out.size() / 2) - 1; i >= 0; --i)
        if (out[2 * size_t(i)] != 0.0f) return i;
    return -1;
}

float peakOf(const std::vector<f32>& out, size_t from = 0, size_t to = SIZE_MAX) {
    float p = 0;
    for (size_t i = from; i < std::min(to, out.size()); ++i) p = std::max(p, std::fabs(out[i]));
    return p;
}

double rmsLeft(const std::vector<f32>& out, size_t fromFrame, size_t frames) {
    double sum = 0;
    for (size_t i = fromFrame; i < fromFrame + frames; ++i) sum += double(out[2 * i]) * out[2 * i];
    return std::sqrt(sum / double(frames));
}

// Element numbers used below.
enum : u8 {
    kCrash = 0, kRide = 1, kHiHat = 2, kSnare = 3, kKick = 7, kHiHatFoot = 8, kPiatti = 40,
};

// --- gains -----------------------------------------------------------------------------

TEST(DrumSynth, VelocityLevelPointAndVolumeScaleTheHit) {
    struct Case {
        u8 velocity;
        float levelPoint;  // < 0: none
        i32 volume;        // controller 7 before the hit
        double expected;   // against velocity 127
    };
    const double v64 = 64.0 / 127.0;
    const Case cases[] = {
        {127, -1, 127, 1.0},
        {64, -1, 127, v64 * v64},
        {1, -1, 127, 1.0 / (127.0 * 127.0)},
        {127, 0.5f, 127, 0.5},
        {64, 0.25f, 127, v64 * v64 * 0.25},
        {127, -1, 64, v64 * v64 * v64},
    };
    Drums reference(kRate, true);
    reference.hit(kKick, 0);
    std::vector<f32> ref = reference.render(4096);
    for (const Case& c : cases) {
        Drums d(kRate, true);
        d.control(7, c.volume);
        d.control(11, 127);
        NoteStart note{};
        note.velocity = c.velocity;
        note.key = 60;
        note.element = kKick;
        if (c.levelPoint >= 0) {
            note.levelCount = 1;
            note.levels[0] = {0, c.levelPoint};
        }
        d.in->start(d.in->object, note);
        std::vector<f32> out = d.render(4096);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], ref[i] * c.expected, 1e-6 + 1e-5 * std::fabs(ref[i]))
                << "velocity " << int(c.velocity) << " sample " << i;
    }
}

TEST(DrumSynth, CentredLaneAndChannelPansSplitTheGain) {
    Drums d(kRate, true);
    d.hit(kKick, 0);
    std::vector<f32> centre = d.render(2048);
    // The lane's pan angle (pan + 64)/127·π/2 sits just right of the middle.
    double a = 64.0 / 127.0 * M_PI / 2.0;
    for (size_t i = 0; i < 2048; i += 7)
        EXPECT_NEAR(centre[2 * i + 1], centre[2 * i] * std::tan(a), 1e-5 + 1e-5 * std::fabs(centre[2 * i]));
    Drums left(kRate, true);
    left.in->setChannelMix(left.in->object, 0, 1.0f, -1.0f);
    left.hit(kKick, 0);
    std::vector<f32> hard = left.render(2048);
    for (size_t i = 0; i < 2048; ++i) {
        EXPECT_EQ(hard[2 * i + 1], 0.0f);
        EXPECT_NEAR(hard[2 * i], centre[2 * i] * std::sqrt(2.0), 1e-5);
    }
}

TEST(DrumSynth, FlamIsAGraceNoteThenTheFullHit28MsLater) {
    Drums plain(kRate, true), flam(kRate, true);
    plain.hit(kSnare, 0);  // "Hit"
    flam.hit(kSnare, 3);   // "Flam": the same recipe with the flam flag
    u32 n = plain.frames(0.2);
    std::vector<f32> p = plain.render(n), f = flam.render(n);
    // The grace voice is the plain hit at 0.4 (same serial, same noise);
    // what is left is the main voice alone.
    std::vector<f32> rest(f.size());
    for (size_t i = 0; i < f.size(); ++i) rest[i] = f[i] - 0.4f * p[i];
    long onset = -1;
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(rest[2 * i]) > 1e-6f) {
            onset = long(i);
            break;
        }
    EXPECT_NEAR(double(onset), 0.028 * kRate, 2.0);
    double full = rmsLeft(p, 0, plain.frames(0.05));
    double main = rmsLeft(rest, size_t(onset), plain.frames(0.05));
    EXPECT_NEAR(main / full, 1.0, 0.2);
}

// --- chokes -----------------------------------------------------------------------------

TEST(DrumSynth, HiHatStrokesCutARingingOpenHat) {
    struct Case {
        const char* what;
        u8 element, technique, channel;
        bool cuts;
    };
    const Case cases[] = {
        {"closed hat", kHiHat, 0, 0, true},  {"pedal", kHiHatFoot, 0, 0, true},
        {"open hat", kHiHat, 1, 0, false},   {"half-open hat", kHiHat, 2, 0, false},
        {"snare", kSnare, 0, 0, false},      {"pedal on another channel", kHiHatFoot, 0, 1, false},
    };
    const u32 before = 4410, after = 8820;
    Drums reference(kRate, true);
    reference.hit(kHiHat, 1);
    reference.render(before);
    std::vector<f32> ref = reference.render(after);
    for (const Case& c : cases) {
        Drums d(kRate, true);
        d.mix(1, mixWith(100, kDrumMixMuted));  // the cutting stroke itself stays silent
        d.mix(1, mixWith(100, kDrumMixMuted), 1);
        d.hit(kHiHat, 1);
        d.render(before);
        d.hit(c.element, c.technique, 1, 127, c.channel);
        std::vector<f32> out = d.render(after);
        if (!c.cuts) {
            EXPECT_EQ(out, ref) << c.what;
            continue;
        }
        for (u32 i = 0; i < 2000; ++i) {
            double fade = std::exp(-double(i) / (0.012 * kRate));
            ASSERT_NEAR(out[2 * i], ref[2 * i] * fade, 1e-6 + 2e-3 * std::fabs(ref[2 * i])) << c.what << " " << i;
        }
        EXPECT_LE(lastSounding(out), long(0.15 * kRate) + 2) << c.what;
    }
}

TEST(DrumSynth, CymbalChokeReleasesTheLanesCymbalAndIsSilent) {
    struct Case {
        const char* what;
        u8 ringElement, ringTechnique, chokeElement, chokeTechnique, chokeLane;
        bool released;
    };
    const Case cases[] = {
        {"crash choke", kCrash, 0, kCrash, 1, 0, true},
        {"ride edge choke", kRide, 2, kRide, 3, 0, true},
        {"piatti hand on a crash", kCrash, 0, kPiatti, 1, 0, true},
        {"choke on another lane", kCrash, 0, kCrash, 1, 1, false},
        {"ride bow is no ringing cymbal", kRide, 0, kRide, 3, 0, false},
    };
    for (const Case& c : cases) {
        Drums reference(kRate, true), d(kRate, true);
        reference.hit(c.ringElement, c.ringTechnique);
        d.hit(c.ringElement, c.ringTechnique);
        reference.render(4410);
        d.render(4410);
        d.hit(c.chokeElement, c.chokeTechnique, c.chokeLane);
        std::vector<f32> ref = reference.render(8820), out = d.render(8820);
        if (c.released)
            EXPECT_LE(lastSounding(out), long(0.15 * kRate) + 2) << c.what;
        else
            EXPECT_EQ(out, ref) << c.what;
    }
    // On its own a choke starts nothing.
    Drums alone(kRate);
    alone.hit(kCrash, 1);
    alone.hit(kPiatti, 1);
    EXPECT_EQ(peakOf(alone.render(4410)), 0.0f);
    f32 l = 1, r = 1;
    alone.in->channelPeak(alone.in->object, 0, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(DrumSynth, AllNotesOffReleasesEverything) {
    Drums d(kRate);
    d.hit(kCrash, 0);
    d.hit(kRide, 0, 1);
    d.hit(kKick, 0, 2);
    d.render(441);
    d.in->allNotesOff(d.in->object);
    std::vector<f32> out = d.render(8820);
    EXPECT_GT(peakOf(out, 0, 64), 0.0f);
    EXPECT_LE(lastSounding(out), long(0.15 * kRate) + 2);
}

TEST(DrumSynth, The49thHitReplacesTheOldest) {
    for (u32 hits : {48u, 49u}) {
        Drums d(kRate);
        d.hit(kCrash, 0, 0);  // the oldest, alone on lane 0
        for (u32 i = 1; i < hits; ++i) d.hit(kCrash, 0, 1);
        d.render(256);
        f32 l = 0, r = 0;
        d.in->elementPeak(d.in->object, 0, 0, &l, &r);
        if (hits == 48)
            EXPECT_GT(l, 0.0f);
        else
            EXPECT_EQ(l, 0.0f);
        d.in->elementPeak(d.in->object, 0, 1, &l, &r);
        EXPECT_GT(l, 0.0f);
    }
}

// --- machine programs and lengths ---------------------------------------------------------

TEST(DrumSynth, ProgramsSwitchExactlyTheirRecipeSets) {
    const std::vector<u32> k808 = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 24};
    const std::vector<u32> k909 = {0, 1, 2, 3, 4, 5, 6, 7, 24};
    struct Case {
        std::vector<u8> programs;  // sent in order
        const std::vector<u32>* machine;  // recipes that must change; null none
    };
    const Case cases[] = {
        {{25}, &k808}, {{24}, &k909}, {{25, 0}, nullptr}, {{24, 1}, nullptr}, {{25, 24}, &k909},
    };
    for (u32 recipe = 0; recipe < 27; ++recipe) {
        if (recipe == 11) continue;  // never sounds
        u8 element = 0, technique = 0;
        ASSERT_TRUE(techniqueFor(recipe, &element, &technique)) << recipe;
        Drums acoustic(kRate, true);
        acoustic.hit(element, technique);
        std::vector<f32> ref = acoustic.render(4410);
        for (const Case& c : cases) {
            Drums d(kRate, true);
            for (u8 p : c.programs) d.program(p);
            d.hit(element, technique);
            bool inSet = c.machine && std::find(c.machine->begin(), c.machine->end(), recipe) != c.machine->end();
            EXPECT_EQ(d.render(4410) != ref, inSet) << "recipe " << recipe << " program " << int(c.programs.back());
        }
    }
    for (u32 recipe = 0; recipe < 30; ++recipe) {
        bool in808 = std::find(k808.begin(), k808.end(), recipe) != k808.end();
        bool in909 = std::find(k909.begin(), k909.end(), recipe) != k909.end();
        EXPECT_EQ(electroLength(kDrum808, recipe) > 0, in808) << recipe;
        EXPECT_EQ(electroLength(kDrum909, recipe) > 0, in909) << recipe;
        EXPECT_EQ(electroLength(kDrumAcoustic, recipe), 0.0f) << recipe;
    }
    EXPECT_EQ(lengthOf(27), 1.0f);
}

TEST(DrumSynth, EveryRecipeSoundsForItsLengthTimesTheDecayScale) {
    struct Extra {
        u32 recipe;
        u8 program;
        u8 decay;
        i32 openness;  // controller 4
        double seconds;
    };
    // Beyond the plain table: decay + 32 doubles and − 32 halves the length; a
    // closed hat on an open pedal rings like an open hat.
    const Extra extras[] = {
        {0, 0, 96, 0, 2 * 2.76},     {10, 0, 96, 0, 2 * 12.88}, {14, 0, 32, 0, 0.5 * 0.8},
        {0, 24, 96, 0, 2 * 1.288},   {5, 0, 64, 64, 3.864},     {5, 25, 64, 127, 2.76},
        {5, 24, 96, 1, 2 * 4.14},    {12, 24, 64, 0, 2.576},
    };
    struct Row {
        u32 recipe;
        u8 program, decay;
        i32 openness;
        double seconds;
    };
    std::vector<Row> rows;
    for (u32 recipe = 0; recipe < 27; ++recipe) {
        if (recipe == 11) continue;
        rows.push_back({recipe, 0, 64, 0, lengthOf(recipe)});
        if (electroLength(kDrum808, recipe) > 0) rows.push_back({recipe, 25, 64, 0, electroLength(kDrum808, recipe)});
        if (electroLength(kDrum909, recipe) > 0) rows.push_back({recipe, 24, 64, 0, electroLength(kDrum909, recipe)});
    }
    for (const Extra& e : extras) rows.push_back({e.recipe, e.program, e.decay, e.openness, e.seconds});
    for (const Row& row : rows) {
        u8 element = 0, technique = 0;
        ASSERT_TRUE(techniqueFor(row.recipe, &element, &technique));
        Drums d(kRate, true);
        d.program(row.program);
        d.mix(0, mixWith(100, 0, row.decay));
        d.control(4, row.openness);
        d.hit(element, technique);
        std::vector<f32> out = d.render(u32(row.seconds * kRate) + 4410);
        // The voice clock is single precision: over many seconds it runs up
        // to about 1% fast, so long voices end a little early.
        double expected = row.seconds * kRate;
        EXPECT_NEAR(double(lastSounding(out) + 1), expected, 2 + 0.012 * expected)
            << "recipe " << row.recipe << " program " << int(row.program) << " decay " << int(row.decay);
    }
}

// --- controllers, pitch and decay ---------------------------------------------------------

TEST(DrumSynth, VolumeReachesRingingHitsThroughTheGlide) {
    Drums reference(kRate, true), d(kRate, true);
    reference.hit(kCrash, 0);
    d.hit(kCrash, 0);
    reference.render(4410);
    d.render(4410);
    d.control(7, 64);
    d.control(11, 127);
    std::vector<f32> ref = reference.render(4410), out = d.render(4410);
    const double level = std::pow(64.0 / 127.0, 3.0);
    EXPECT_GT(std::fabs(out[0]), 0.9 * std::fabs(ref[0]));  // a glide, not a jump
    for (size_t i = 2 * 2205; i < out.size(); ++i)
        ASSERT_NEAR(out[i], ref[i] * level, 1e-7 + 1e-4 * std::fabs(ref[i])) << i;
}

TEST(DrumSynth, KickFallsFrom3Point8TimesItsPitchTo52Hz) {
    Drums d(kRate, true);
    d.hit(kKick, 0);
    std::vector<f32> out = d.render(d.frames(0.2));
    // Upward zero crossings from 15 ms on (after the click) give one period
    // each, and fall where the swept sine's phase
    // 52·(t + 2.8·0.025·(1 − exp(−t/0.025))) is a whole number of cycles.
    std::vector<double> ups;
    for (size_t i = size_t(0.015 * kRate); i + 1 < out.size() / 2; ++i)
        if (out[2 * i] < 0 && out[2 * i + 2] >= 0)
            ups.push_back(double(i) + out[2 * i] / (out[2 * i] - out[2 * i + 2]));
    ASSERT_GE(ups.size(), 8u);
    for (double up : ups) {
        double t = up / kRate;
        double cycles = 52.0 * (t + 2.8 * 0.025 * (1.0 - std::exp(-t / 0.025)));
        EXPECT_NEAR(cycles, std::round(cycles), 0.03) << "crossing at " << t << " s";
    }
    for (size_t k = 0; k + 1 < ups.size(); ++k) {
        double a = ups[k] / kRate, b = ups[k + 1] / kRate;
        // The sine's average frequency over the period, from its sweep.
        double expected = 52.0 * (1.0 + 2.8 * 0.025 * (std::exp(-a / 0.025) - std::exp(-b / 0.025)) / (b - a));
        EXPECT_NEAR(1.0 / (b - a), expected, 0.03 * expected) << "period from " << a << " s";
    }
    EXPECT_GT(1.0 / ((ups[1] - ups[0]) / kRate), 100.0);
    double late = ups.back() / kRate;
    EXPECT_GT(late, 0.1);
    EXPECT_LT(1.0 / ((ups.back() - ups[ups.size() - 2]) / kRate), 56.0);
}

TEST(DrumSynth, DecayPlus32DoublesTheKicksTail) {
    Drums normal(kRate, true), longer(kRate, true);
    longer.mix(0, mixWith(100, 0, 96));
    normal.hit(kKick, 0);
    longer.hit(kKick, 0);
    std::vector<f32> a = normal.render(normal.frames(1.0)), b = longer.render(longer.frames(1.0));
    // The attack's envelopes are fixed: the first milliseconds barely differ.
    EXPECT_NEAR(a[2 * 20], b[2 * 20], 0.02 * std::fabs(a[2 * 20]) + 1e-4);
    // One cycle from 0.9 s: the phases are the same, the tails e(0.3·D) differ
    // by exp(0.9/0.3 − 0.9/0.6).
    size_t from = size_t(0.9 * kRate), cycle = size_t(kRate / 52.0);
    double ratio = peakOf(b, 2 * from, 2 * (from + cycle)) / peakOf(a, 2 * from, 2 * (from + cycle));
    EXPECT_NEAR(ratio, std::exp(1.5), 0.06 * std::exp(1.5));
}

TEST(DrumSynth, PedalOpennessAndTheGuirosGate) {
    // A closed hat on a fully open pedal has the open hat's decay, gain and
    // length in the acoustic kit: the same sound from the same serial (up to
    // the rounding of 0.045 + 0.375 against 0.42).
    Drums open(kRate, true), closed(kRate, true);
    open.hit(kHiHat, 1);
    closed.control(4, 127);
    closed.hit(kHiHat, 0);
    u32 n = closed.frames(4.0);
    std::vector<f32> a = closed.render(n), b = open.render(n);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << i;
    EXPECT_EQ(lastSounding(a), lastSounding(b));
    // A closed hat on a closed pedal is much shorter.
    Drums tight(kRate, true);
    tight.hit(kHiHat, 0);
    EXPECT_LT(lastSounding(tight.render(n)), long(0.42 * kRate));

    // The guiro's noise is full while sin(2π·38·t) > 0, a quarter otherwise.
    Drums g(kRate, true);
    g.hit(33, 0);
    std::vector<f32> out = g.render(g.frames(0.2));
    double high = 0, low = 0;
    for (size_t i = 0; i < out.size() / 2; ++i) {
        double t = double(i) / kRate, v = double(out[2 * i]) * out[2 * i];
        (std::sin(2 * M_PI * 38.0 * t) > 0 ? high : low) += v;
    }
    EXPECT_NEAR(std::sqrt(high / low), 4.0, 0.4);
}

// --- mutes, solos, taps, element outputs ------------------------------------------------------

TEST(DrumSynth, MutesGlideAndSolosSilenceTheOtherLanes) {
    // A lane muted while ringing glides out within a few milliseconds.
    Drums reference(kRate, true), d(kRate, true);
    reference.hit(kCrash, 0);
    d.hit(kCrash, 0);
    reference.render(2205);
    d.render(2205);
    d.mix(0, mixWith(100, kDrumMixMuted));
    std::vector<f32> ref = reference.render(4410), out = d.render(4410);
    EXPECT_GT(std::fabs(out[2]), 0.9 * std::fabs(ref[2]));
    EXPECT_LT(peakOf(out, 2 * 2205), 1e-4f * peakOf(ref));
    // A hit on a muted lane never sounds.
    Drums m(kRate, true);
    m.mix(0, mixWith(100, kDrumMixMuted));
    m.hit(kKick, 0);
    EXPECT_EQ(peakOf(m.render(4410)), 0.0f);
    // Solo on lane 1: lane 0 is silent, lane 1 sounds; clearing the solo
    // brings lane 0 back.
    Drums s(kRate);
    s.mix(1, mixWith(100, kDrumMixSolo));
    s.hit(kKick, 0, 0);
    EXPECT_EQ(peakOf(s.render(2205)), 0.0f);
    s.hit(kKick, 0, 1);
    EXPECT_GT(peakOf(s.render(2205)), 0.1f);
    s.mix(1, mixWith(100, kDrumMixMuted));  // muted, no longer soloed
    s.hit(kKick, 0, 0);
    EXPECT_GT(peakOf(s.render(2205)), 0.1f);
}

TEST(DrumSynth, TapsAndElementOutputsTakeTheirChannels) {
    // Channel 0 tapped: its hits leave the main output; channel 1 stays there.
    Drums d(kRate, true);
    std::vector<f32> main;
    d.hit(kKick, 0, 0, 127, 0);
    std::vector<f32> tap = d.render(1024, &main);
    EXPECT_GT(peakOf(tap), 0.1f);
    EXPECT_EQ(peakOf(main), 0.0f);
    main.clear();
    d.hit(kKick, 0, 0, 127, 1);
    d.render(1024, &main);
    EXPECT_GT(peakOf(main), 0.1f);

    // Element outputs win over the tap: the kick to stem 1, the snare to stem 0.
    Drums e(kRate, true);
    std::vector<f32> stem0(2 * kChunk), stem1(2 * kChunk);
    f32* stems[2] = {stem0.data(), stem1.data()};
    u8 stemMap[256] = {};
    stemMap[kKick] = 1;
    e.in->setElementOutputs(e.in->object, 0, stems, stemMap, 0);
    e.hit(kKick, 0);
    e.hit(kSnare, 0, 1);
    std::vector<f32> block(2 * kChunk);
    std::fill(e.tapBuffer.begin(), e.tapBuffer.end(), 0.0f);
    e.in->render(e.in->object, block.data(), kChunk);
    EXPECT_GT(peakOf(stem0), 0.0f);
    EXPECT_GT(peakOf(stem1), 0.0f);
    EXPECT_EQ(peakOf(e.tapBuffer), 0.0f);
    EXPECT_EQ(peakOf(block), 0.0f);
    // Null buffers give the channel back to its tap.
    e.in->setElementOutputs(e.in->object, 0, nullptr, nullptr, 0);
    EXPECT_GT(peakOf(e.render(kChunk)), 0.0f);
}

// --- edges -----------------------------------------------------------------------------------

TEST(DrumSynth, OutOfRangeValuesChangeNothing) {
    Drums d(kRate);
    d.hit(kKick, 0, 16);       // lane above 15
    d.hit(60, 0);              // no such element
    d.hit(kKick, 0, 0, 127, 16);  // channel 16 plays on channel 0
    d.in->setChannelMix(d.in->object, 16, 0.0f, 0.0f);
    d.in->setElementMix(d.in->object, 16, 0, mixWith(0));
    d.in->setElementMix(d.in->object, 0, 16, mixWith(0));
    d.in->setProgram(d.in->object, 16, 25);
    d.control(7, 0, 16);
    d.in->control(d.in->object, 0, 1, 7, 0);  // pitch bend: not a volume
    d.in->stop(d.in->object, 0, 60, 0, 0);    // hits ring out
    d.render(1024);
    f32 l = 0, r = 0;
    d.in->channelPeak(d.in->object, 0, &l, &r);
    EXPECT_GT(l, 0.1f);
    EXPECT_GT(r, 0.1f);
    d.in->channelPeak(d.in->object, 0, &l, &r);  // read and cleared
    EXPECT_EQ(l, 0.0f);
    d.in->channelPeak(d.in->object, 16, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    d.in->elementPeak(d.in->object, 0, 16, &l, &r);
    EXPECT_EQ(l, 0.0f);

    // The same single hit alone on channel 0 gives the same bits.
    Drums alone(kRate);
    alone.hit(kKick, 0);
    Drums again(kRate);
    again.hit(kKick, 0, 0, 127, 16);
    EXPECT_EQ(alone.render(2048), again.render(2048));
}

// Dense random hits on every channel, lane and program.
void randomHits(Drums& d, u32 seconds, std::vector<f32>* main, float* peak) {
    u32 x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (u32 c = 0; c < 16; ++c)
        for (u32 lane = 0; lane < 16; ++lane) d.mix(u8(lane), mixWith(127, 0, u8(next() % 128)), u8(c));
    std::vector<f32> block(2 * kChunk);
    u32 chunks = u32(seconds * kRate / kChunk);
    for (u32 i = 0; i < chunks; ++i) {
        if (i % 97 == 0) {
            const u8 programs[3] = {0, 24, 25};
            d.program(programs[next() % 3], u8(next() % 16));
        }
        u32 hits = next() % 4;
        for (u32 h = 0; h < hits; ++h) {
            u8 element = u8(next() % 52);
            d.hit(element, u8(next() % 4), u8(next() % 16), 127, u8(next() % 16), u8(next() % 128));
        }
        d.in->render(d.in->object, block.data(), kChunk);
        for (f32 v : block) {
            ASSERT_TRUE(std::isfinite(v));
            *peak = std::max(*peak, std::fabs(v));
        }
        if (main) main->insert(main->end(), block.begin(), block.end());
    }
}

TEST(DrumSynth, MainOutputStaysWithinOneUnderDenseHits) {
    Drums d(kRate);
    float peak = 0;
    randomHits(d, 60, nullptr, &peak);
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.6f);  // loud enough to reach the limiter
}

TEST(DrumSynth, SameHitsGiveTheSameBitsWithoutAllocating) {
    for (double rate : {44100.0, 48000.0}) {
        test::LiveCheck live;
        std::vector<f32> first, second;
        float peak = 0;
        {
            Drums a(rate);
            AllocatorStats before = defaultAllocatorStats();
            randomHits(a, 3, &first, &peak);
            AllocatorStats after = defaultAllocatorStats();
            EXPECT_EQ(after.allocationsEver, before.allocationsEver) << "the audio side allocated";
        }
        {
            Drums b(rate);
            randomHits(b, 3, &second, &peak);
        }
        EXPECT_EQ(first.size(), second.size());
        EXPECT_TRUE(first == second) << "rate " << rate;
        live.expectNoLeak();
    }
}

TEST(DrumSynth, CreateAndDestroyWithAnAllocatorGiveEveryByteBack) {
    test::FailingAllocator counting;
    Instrument* in = createDrumSynth(counting.get(), 48000, 512);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->object, static_cast<void*>(in));
    EXPECT_TRUE(hasRequiredOperations(*in));
    EXPECT_EQ(counting.liveBlocks, 1);
    EXPECT_EQ(in->renderSplit, nullptr);
    EXPECT_EQ(in->setChannelParam, nullptr);
    EXPECT_EQ(in->liveVoice, nullptr);
    in->destroy(in->object);
    EXPECT_EQ(counting.liveBlocks, 0);
    EXPECT_EQ(counting.liveBytes, 0);
}

}  // namespace
}  // namespace vx
