/*
 * Measures the amp from outside: parameters go in through creation or setParam, a signal runs
 * through one lane, and the output's level, spectrum, latency or exact bits are compared.
 * AmpHolder owns the node, while defaults and preset supply parameter sets that a test changes
 * before building an amp. The spectral helpers build on each other, from spectrum through around
 * and bandPower to distortionDb and brightnessDb, and they assume 8192 points at 48 kHz. The last
 * tests check ToneStack by itself, at 192 kHz.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "core/audio/effects/Amp.h"
#include "core/audio/effects/ToneStack.h"
#include "core/model/AmpPresets.h"
#include "core/model/Processors.h"
#include "tests/audio/effects/PowerSpectrum.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Reads the defaults from the parameter table, so tests built on them follow a change made there.
std::vector<f32> defaults() {
    std::vector<f32> p(kAmpParams);
    for (u32 i = 0; i < kAmpParams; ++i) p[i] = processorParam(kProcessorAmp, i)->defaultValue;
    return p;
}

// Returns a copy, so a test can alter single values without touching the preset table.
std::vector<f32> preset(const char* name) {
    i32 index = ampPresetIndex(name);
    EXPECT_GE(index, 0) << name;
    const AmpPreset& row = ampPreset(u32(index));
    return std::vector<f32>(row.values, row.values + kAmpParams);
}

// The destructor destroys the node, so a holder must not be copied. A temporary one lives to the
// end of its full expression, long enough to read its latency or run a signal.
struct AmpHolder {
    ProcessorNode* node;
    AmpHolder(double rate, const std::vector<f32>& params) : node(createAmp(nullptr, rate, params.data())) {}
    ~AmpHolder() { node->destroy(node->self); }
    // Runs mono `x` through lane 0 in blocks of 512.
    std::vector<f32> run(std::vector<f32> x) {
        // `x` is a copy that the node overwrites in place. The amp keeps its state between calls,
        // so a second run continues where the first stopped. The last block may be short: 48000
        // samples end with one of 384.
        for (size_t at = 0; at < x.size(); at += 512) {
            f32* channels[1] = {x.data() + at};
            node->process(node->self, channels, 1, u32(std::min<size_t>(512, x.size() - at)));
        }
        return x;
    }
};

std::vector<f32> sine(double hz, double rate, f32 amplitude, u32 n) {
    std::vector<f32> x(n);
    for (u32 i = 0; i < n; ++i) x[i] = amplitude * f32(std::sin(2 * kPi * hz * i / rate));
    return x;
}

// Power spectrum of the last 8192 samples, Hann-windowed.
std::vector<double> spectrum(const std::vector<f32>& y) {
    // `y` must hold at least 8192 samples. Taking the end of the signal leaves out the amp's
    // settling at the start.
    const u32 n = 8192;
    std::vector<double> hann(n);
    for (u32 i = 0; i < n; ++i) hann[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / n);
    return test::powerSpectrum(y.data() + y.size() - n, n, n, hann.data());
}

// The Hann window spreads a tone over neighbouring bins, so five are summed. `bin` must be at
// least 2, because bin - 2 is unsigned.
double around(const std::vector<double>& p, u32 bin) {
    double s = 0;
    for (u32 k = bin - 2; k <= bin + 2 && k < p.size(); ++k) s += p[k];
    return s;
}

// Harmonics 2-10 over the fundamental, in dB, for a sine of bin 38 at 48 kHz.
double distortionDb(std::vector<f32> params, f32 amplitude) {
    AmpHolder amp(48000, params);
    // Bin 38 is 222.65625 Hz, a whole number of cycles in 8192 samples, so harmonic h falls
    // exactly on bin 38 * h and the tenth on bin 380.
    std::vector<double> p = spectrum(amp.run(sine(48000.0 * 38 / 8192, 48000, amplitude, 48000)));
    double harmonics = 0;
    for (u32 h = 2; h <= 10; ++h) harmonics += around(p, 38 * h);
    return 10 * std::log10(harmonics / around(p, 38));
}

double bandPower(const std::vector<double>& p, double lo, double hi) {
    double s = 0;
    // Both end bins count. For 4000 to 8000 Hz they are 682 and 1365, the fractions being cut off.
    for (u32 k = u32(lo * 8192 / 48000); k <= u32(hi * 8192 / 48000); ++k) s += p[k];
    return s;
}

// Energy between lo and hi Hz against 500 Hz-3 kHz, per hertz, in dB, for
// white noise in.
double brightnessDb(std::vector<f32> params, double lo = 4000, double hi = 8000) {
    AmpHolder amp(48000, params);
    std::vector<f32> x(48000);
    // The fixed seed gives each call the same noise, so two results differ only through the
    // parameters and the band.
    u32 seed = 5;
    for (f32& v : x) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed become a value from -1 to just under 1, then scaled to 0.05.
        v = 0.05f * (f32(seed >> 8) / 8388608.0f - 1.0f);
    }
    std::vector<double> p = spectrum(amp.run(x));
    // Dividing by the widths (2500 is 3000 - 500) makes bands of unequal size comparable.
    return 10 * std::log10(bandPower(p, lo, hi) / (hi - lo) / (bandPower(p, 500, 3000) / 2500));
}

TEST(Amp, ClampParamKeepsRangesAndTheRecordedPickup) {
    // Pickup and voicing round to whole steps, with 1.5 going up to 2, while the level keeps its
    // fraction. Infinity gives 0 for the gain like NaN does, not the upper limit that 11 gets.
    struct {
        u32 index;
        f32 value, want;
    } cases[] = {
        {kAmpPickup, 1.4f, 1.0f},  {kAmpPickup, 1.5f, 2.0f},     {kAmpPickup, 7.0f, 2.0f},
        {kAmpGain, NAN, 0.0f},     {kAmpGain, INFINITY, 0.0f},   {kAmpGain, 11.0f, 10.0f},
        {kAmpVoicing, 2.6f, 3.0f}, {kAmpGate, -120.0f, -100.0f}, {23, 1.0f, 0.0f},
        {kAmpLevel, 3.3f, 3.3f},
    };
    for (auto& c : cases) EXPECT_EQ(clampParam(c.index, c.value), c.want) << c.index << " " << c.value;
}

TEST(Amp, LatencyIsTheOversamplerAndTheLookahead) {
    std::vector<f32> p = defaults();
    EXPECT_EQ(AmpHolder(48000, p).node->latency, 31u);
    p[kAmpGate] = -60;
    p[kAmpGateLookahead] = 5;
    AmpHolder gated(48000, p);
    // Five milliseconds of lookahead at 48 kHz are 240 samples, on top of the 31 that remain
    // without a gate.
    EXPECT_EQ(gated.node->latency, 271u);
    gated.node->setParam(gated.node->self, kAmpGate, -100);
    // A gate at -100 is off, so its lookahead no longer counts although the parameter is still 5.
    // The node's latency must change at once, without a new amp.
    EXPECT_EQ(gated.node->latency, 31u);
    EXPECT_EQ(AmpHolder(48000, preset("Metalcore")).node->latency, AmpHolder(48000, preset("Metal")).node->latency + 72);
}

TEST(Amp, MikedCabinetTapsFollowTheRate) {
    std::vector<f32> p = defaults();
    p[kAmpCabinet] = 5;
    struct {
        double rate;
        u32 taps, loaded;
    } cases[] = {{48000, 8192, 2048}, {96000, 8192, 4095}, {44100, 7527, 1881}};
    // The taps grow with the rate, rounded up, to at most 8192: 8192 * 44100 / 48000 = 7526.4
    // gives 7527. The loaded lengths fit 2047 steps scaled by the rate, cut off, plus one: 2047 *
    // 2 + 1 = 4095 at 96 kHz, and 1880 + 1 = 1881 at 44.1 kHz.
    for (auto& c : cases) {
        AmpHolder amp(c.rate, p);
        AmpFacts facts = ampFacts(amp.node);
        EXPECT_EQ(facts.taps, c.taps) << c.rate;
        EXPECT_EQ(facts.loadedTaps, c.loaded) << c.rate;
        EXPECT_TRUE(facts.convolverOn);
    }
    p[kAmpMicPlace] = 7;  // the room: longer than the convolvers take
    AmpHolder room(48000, p);
    EXPECT_EQ(ampFacts(room.node).loadedTaps, 8192u);
}

TEST(Amp, OnlyCabinetMicAndPositionReloadTheConvolvers) {
    std::vector<f32> p = defaults();
    p[kAmpCabinet] = 6;
    AmpHolder amp(48000, p);
    // Both counters are read after creation, so the checks below see only what the parameter
    // changes and the run add.
    u32 loads = ampFacts(amp.node).loads;
    u64 before = defaultAllocatorStats().allocationsEver;
    amp.node->setParam(amp.node->self, kAmpLevel, 4);
    amp.node->setParam(amp.node->self, kAmpGain, 9);
    EXPECT_EQ(ampFacts(amp.node).loads, loads);
    amp.node->setParam(amp.node->self, kAmpMicPlace, 3);
    amp.node->setParam(amp.node->self, kAmpMic, 2);
    // Each of the two changes loads once; they are not merged into a single load.
    EXPECT_EQ(ampFacts(amp.node).loads, loads + 2);
    amp.run(sine(440, 48000, 0.3f, 4096));
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
}

TEST(Amp, TailLastsHalfASecondThenExactZeros) {
    AmpHolder amp(48000, preset("Rock Rhythm"));
    std::vector<f32> x = sine(110, 48000, 0.5f, 48000);
    x.resize(48000 + 48000, 0.0f);
    std::vector<f32> y = amp.run(x);
    // The block that completes half a second of silence (24,000 samples
    // after the sound: blocks of 512, so at 48,128) and every later one are 0.
    double tail = 0;
    // Stops at sample 71552, just before the block that goes silent, so the tail must still sound
    // up to the cut-off.
    for (u32 i = 48000 + 12000; i < 48000 + 23552; ++i) tail = std::fmax(tail, std::fabs(y[i]));
    EXPECT_GT(tail, 0.0);
    // The first wholly silent block starts at 48128. Half a second takes 47 blocks (46 reach only
    // 23552 samples), and the 47th starts at 48128 + 23552 = 71680.
    for (u32 i = 48128 + 23552; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
}

TEST(Amp, SameInputGivesTheSameBitsAndStaysFinite) {
    for (u32 n = 0; n < ampPresetCount(); ++n) {
        std::vector<f32> p(ampPreset(n).values, ampPreset(n).values + kAmpParams);
        std::vector<f32> x = sine(196, 44100, 0.4f, 20000);
        // Two separate amps get the same input, so state left unset at creation could show up as a
        // difference.
        std::vector<f32> a = AmpHolder(44100, p).run(x), b = AmpHolder(44100, p).run(x);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << ampPreset(n).name;
        double peak = 0;
        for (f32 v : a) {
            // Checked before the peak is updated, because fmax ignores a NaN and would hide it.
            ASSERT_TRUE(std::isfinite(v));
            peak = std::fmax(peak, std::fabs(v));
        }
        EXPECT_GT(peak, 0.01) << ampPreset(n).name;
        EXPECT_LT(peak, 4.0) << ampPreset(n).name;
    }
}

// Clean presets stay nearly linear at a moderate level; high-gain ones
// saturate; more gain means more harmonics.
TEST(Amp, GainStagingShapesHarmonicContent) {
    double clean = distortionDb(preset("Clean"), 0.1f);
    double jazz = distortionDb(preset("Jazz"), 0.1f);
    double metal = distortionDb(preset("Metal"), 0.1f);
    double lead = distortionDb(preset("Lead"), 0.1f);
    // -35 dB means the harmonics together reach about 1.8% of the fundamental's amplitude.
    EXPECT_LT(clean, -35.0);
    EXPECT_LT(jazz, -35.0);
    EXPECT_GT(metal, -8.0);
    EXPECT_GT(lead, -15.0);
    std::vector<f32> p = preset("Crunch");
    // Below any real result, so the first gain passes; after that each step must add harmonics.
    double previous = -1000;
    for (f32 gain : {0.0f, 3.0f, 6.0f, 10.0f}) {
        p[kAmpGain] = gain;
        double d = distortionDb(p, 0.1f);
        EXPECT_GT(d, previous) << gain;
        previous = d;
    }
}

// Cabinets roll the top end off; no cabinet leaves it; the microphone on the
// cap is brighter than four feet back.
TEST(Amp, CabinetsAndMicPositionsShapeTheTop) {
    std::vector<f32> p = preset("Clean");
    p[kAmpPickup] = 2;  // a recorded pickup: no pickup model darkening the input
    // Moves the high cut above the measured band, so the drop comes from the cabinet.
    p[kAmpHighCut] = 20000;
    p[kAmpCabinet] = 0;
    double open = brightnessDb(p, 9000, 18000);
    for (f32 cabinet : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}) {
        p[kAmpCabinet] = cabinet;
        EXPECT_LT(brightnessDb(p, 9000, 18000), open - 12) << cabinet;
    }
    p[kAmpCabinet] = 5;
    p[kAmpMicPlace] = 0;
    double cap = brightnessDb(p);
    p[kAmpMicPlace] = 6;
    // This time the default band of 4 to 8 kHz is compared, between two positions of the same
    // cabinet.
    EXPECT_LT(brightnessDb(p), cap - 6);
}

TEST(Amp, PickupsAndGate) {
    std::vector<f32> p = defaults();
    std::vector<f32> x = sine(330, 48000, 0.2f, 8192);
    p[kAmpPickup] = 1;
    std::vector<f32> single = AmpHolder(48000, p).run(x);
    p[kAmpPickup] = 1.4f;
    std::vector<f32> rounded = AmpHolder(48000, p).run(x);
    p[kAmpPickup] = 2;
    std::vector<f32> recorded = AmpHolder(48000, p).run(x);
    // 1.4 rounds to 1, so creation has to apply the same rounding as clampParam for the bits to
    // match. The recorded pickup must give different ones.
    EXPECT_EQ(std::memcmp(single.data(), rounded.data(), single.size() * 4), 0);
    EXPECT_NE(std::memcmp(single.data(), recorded.data(), single.size() * 4), 0);
    // A gate at -40 dB silences hiss at -70 dB and opens for a note.
    p = defaults();
    p[kAmpGate] = -40;
    AmpHolder gated(48000, p);
    // An amplitude of 0.0003 is about -70 dB, well under the gate's threshold.
    std::vector<f32> hiss = sine(3000, 48000, 0.0003f, 24000);
    std::vector<f32> y = gated.run(hiss);
    double rest = 0;
    // The first quarter second is left out, giving the gate time to close.
    for (u32 i = 12000; i < y.size(); ++i) rest = std::fmax(rest, std::fabs(y[i]));
    // Runs on the same amp, so the note has to open a gate that the hiss left closed. The first
    // 6000 samples are skipped for that.
    std::vector<f32> loud = gated.run(sine(220, 48000, 0.3f, 12000));
    double note = 0;
    for (u32 i = 6000; i < loud.size(); ++i) note = std::fmax(note, std::fabs(loud[i]));
    EXPECT_LT(rest, 1e-4);
    EXPECT_GT(note, 0.05);
}

// Loud and quiet bursts of a two-note chord, a quarter second each, so the
// power stage's sag rises and falls; the output's level and its bands
// (whole spectrum, 48 kHz) for the presets that give the sag the most work.
// The figures were measured when the sag envelope followed at the high rate;
// following it at the input rate must leave them where they were.
TEST(Amp, SagKeepsEachPresetsLevelAndBands) {
    const struct {
        const char* preset;
        double rmsDb, bandsDb[4];  // 80-320 Hz, 320-1280, 1280-5120, 5120-20000
    } kCases[] = {
        {"Clean", -23.79, {21.35, -4.59, -12.04, -31.82}}, {"Jazz", -21.84, {23.30, -3.14, -14.52, -41.69}},
        {"Crunch", -16.43, {28.08, 17.89, 16.19, -5.29}},  {"Hi-Gain Rhythm", -20.58, {23.93, 14.54, 10.46, -16.99}},
        {"Metal", -15.47, {27.91, 19.49, 23.46, -0.23}},
    };
    const u32 n = 65536;
    std::vector<f32> x(n);
    for (u32 i = 0; i < n; ++i) {
        // 12000 samples are a quarter second. The signal starts loud, and the sixth burst is cut
        // short at 65536 samples.
        f32 amplitude = (i / 12000) % 2 == 0 ? 0.6f : 0.04f;
        // The weights 0.6 and 0.4 add up to 1, so the chord never exceeds the burst's amplitude.
        x[i] =
            amplitude * f32(0.6 * std::sin(2 * kPi * 196.0 * i / 48000) + 0.4 * std::sin(2 * kPi * 293.7 * i / 48000));
    }
    for (const auto& c : kCases) {
        AmpHolder amp(48000, preset(c.preset));
        std::vector<f32> y = amp.run(x);
        double sum = 0;
        for (f32 v : y) sum += double(v) * v;
        double rmsDb = 10 * std::log10(sum / n);
        std::vector<double> p = test::powerSpectrum(y.data(), n, n);
        const double edges[5] = {80, 320, 1280, 5120, 20000};
        double bandsDb[4];
        for (u32 b = 0; b < 4; ++b) {
            double s = 0;
            // The upper edge is left out, so no bin counts in two bands: the first covers bins 109
            // to 435, the second starts at 436.
            for (u32 k = u32(edges[b] * n / 48000); k < u32(edges[b + 1] * n / 48000); ++k) s += p[k];
            bandsDb[b] = 10 * std::log10(s / n);
        }
        // 0.05 dB is a change of about 1.2% in power, so even a slight shift in the sag fails.
        EXPECT_NEAR(rmsDb, c.rmsDb, 0.05) << c.preset;
        for (u32 b = 0; b < 4; ++b) EXPECT_NEAR(bandsDb[b], c.bandsDb[b], 0.1) << c.preset << " band " << b;
    }
}

TEST(ToneStack, KnobsAtZeroStillPassAndHighStackNumbersUseTheFirst) {
    ToneStack a{}, b{};
    // Stack 7 does not exist among the four, so it must give the same bits as stack 0.
    a.set(7, 0.3, 0.5, 0.9, 192000);
    b.set(0, 0.3, 0.5, 0.9, 192000);
    EXPECT_EQ(std::memcmp(a.b, b.b, sizeof a.b), 0);
    EXPECT_EQ(std::memcmp(a.a, b.a, sizeof a.a), 0);
    for (u8 stack = 0; stack < 4; ++stack) {
        ToneStack t{};
        t.set(stack, 0, 0, 0, 192000);
        double energy = 0;
        for (int i = 0; i < 19200; ++i) {
            double y = t.run(std::sin(2 * kPi * 1000.0 * i / 192000));
            // Only the second half of the 0.1 s run counts, so the start-up transient cannot pass
            // for output.
            if (i > 9600) energy += y * y;
        }
        EXPECT_GT(energy, 1e-6) << int(stack);
    }
    // Knobs outside 0-1 behave as their nearest end.
    double low[8], clamped[8];
    // -3 becomes 0, while 2 and 5 become 1, and the results must match bit for bit.
    toneStackAnalog(kParts[1], -3, 2, 5, low);
    toneStackAnalog(kParts[1], 0, 1, 1, clamped);
    EXPECT_EQ(std::memcmp(low, clamped, sizeof low), 0);
}

// More treble, more top; more bass, more bottom.
TEST(ToneStack, KnobsMoveTheirBands) {
    // Returns summed energy, not a gain in dB. Each call uses a new stack and the same number of
    // samples, so results at one frequency can be compared as ratios.
    auto gainAt = [](double hz, double treble, double bass) {
        ToneStack t{};
        t.set(1, treble, 0.5, bass, 192000);
        double energy = 0;
        for (int i = 0; i < 96000; ++i) {
            double y = t.run(std::sin(2 * kPi * hz * i / 192000));
            if (i >= 48000) energy += y * y;
        }
        return energy;
    };
    // Twice the energy is about 3 dB. The other knobs stay at 0.5, so the difference belongs to
    // the one that moves.
    EXPECT_GT(gainAt(5000, 1, 0.5), 2 * gainAt(5000, 0, 0.5));
    EXPECT_GT(gainAt(80, 0.5, 1), 2 * gainAt(80, 0.5, 0));
}

}  // namespace
}  // namespace vx
