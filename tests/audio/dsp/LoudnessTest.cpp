// The loudness meter and the octave bands: the edge cases as a table of
// signals made here, then libebur128 reading the same sox-made signals (tones,
// gated tone sequences, pink noise, inter-sample peaks at 44.1 and 48 kHz).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/Loudness.h"
#include "core/audio/dsp/Simd.h"
#include "core/base/Allocator.h"
#include "tests/support/TestSupport.h"

#ifdef VX_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace vx {
namespace {

// Its negative is the reading for "nothing measured" throughout the report and the bands.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// A test signal. The meter takes frame counts, while the helpers below index single samples: frame
// i holds its left at 2i and its right at 2i + 1.
struct Signal {
    std::vector<float> samples;  // interleaved stereo
    u64 frames() const { return samples.size() / 2; }
};

Signal sine(double rate, double seconds, double hz, double amplitude, bool left = true, bool right = true) {
    Signal s;
    // Rounds to the nearest frame: 0.399 s at 44100 is 17595.9 and gives 17596. Truncating could
    // also lose a frame when a length such as 47 / r comes out a hair short.
    u64 n = u64(seconds * rate + 0.5);
    s.samples.resize(2 * n);
    for (u64 i = 0; i < n; ++i) {
        float v = float(amplitude * std::sin(2 * kPi * hz * double(i) / rate));
        s.samples[2 * i] = left ? v : 0;
        s.samples[2 * i + 1] = right ? v : 0;
    }
    return s;
}

Signal constant(u64 frames, float value) {
    Signal s;
    s.samples.assign(2 * frames, value);
    return s;
}

LoudnessReport measure(const Signal& s, double rate) {
    LoudnessReport r;
    EXPECT_TRUE(measureLoudness(s.samples.data(), s.frames(), rate, &r, defaultAllocator()));
    return r;
}

TEST(Loudness, EdgeCases) {
    // The three flags say which readings must be finite. Clipped counts samples and not frames, so
    // 100 frames of stereo at full scale give 200.
    struct Case {
        const char* name;
        Signal signal;
        double rate;
        bool integrated, shortTerm, peaks;
        u64 clipped;
    };
    const double r = 44100;
    // An integrated reading needs one whole 400 ms block, four sub-blocks of 4410 frames at this
    // rate. The 17596 frames of the 399 ms case hold only three, the 17640 of the 400 ms case
    // exactly four. The short-term reading needs 3 s in the same way.
    Case cases[] = {
        {"no frames", Signal{}, r, false, false, false, 0},
        {"ten seconds of silence", constant(441000, 0), r, false, false, false, 0},
        {"399 ms of tone: peaks only", sine(r, 0.399, 1000, 0.5), r, false, false, true, 0},
        {"400 ms of tone: integrated, no short-term", sine(r, 0.4, 1000, 0.5), r, true, false, true, 0},
        {"2.9 s of tone: still no short-term", sine(r, 2.9, 1000, 0.5), r, true, false, true, 0},
        {"3 s of tone: both", sine(r, 3.0, 1000, 0.5), r, true, true, true, 0},
        {"+1.0 clips", constant(100, 1.0f), r, false, false, true, 200},
        {"-1.0 clips", constant(100, -1.0f), r, false, false, true, 200},
        {"0.99999 does not clip", constant(100, 0.99999f), r, false, false, true, 0},
        {"a bad rate measures peaks only", sine(r, 1, 1000, 0.5), 0, false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessReport rep = measure(c.signal, c.rate);
        EXPECT_EQ(std::isfinite(rep.integrated), c.integrated);
        EXPECT_EQ(std::isfinite(rep.shortTermMax), c.shortTerm);
        EXPECT_EQ(std::isfinite(rep.samplePeak), c.peaks);
        EXPECT_EQ(std::isfinite(rep.truePeak), c.peaks);
        // The finiteness check above would also accept a NaN or plus infinity as "no reading";
        // this pins it to minus infinity.
        if (!c.integrated) { EXPECT_EQ(rep.integrated, -kInf); }
        if (!c.peaks) { EXPECT_EQ(rep.truePeak, -kInf); }
        EXPECT_EQ(rep.clipped, c.clipped);
        if (c.peaks) { EXPECT_GE(rep.truePeak, rep.samplePeak); }
        double bands[kOctaveBandCount];
        octaveBands(c.signal.samples.data(), c.signal.frames(), c.rate, bands);
        for (double b : bands)
            if (!c.peaks) { EXPECT_EQ(b, -kInf); }
    }
}

TEST(Loudness, CalibrationAndGates) {
    // BS.1770's calibration point: a full-scale 997 Hz sine in one channel.
    LoudnessReport cal = measure(sine(48000, 10, 997, 1.0, true, false), 48000);
    EXPECT_NEAR(cal.integrated, -3.0, 0.05);
    EXPECT_NEAR(cal.shortTermMax, -3.0, 0.05);
    EXPECT_GE(cal.truePeak, cal.samplePeak);

    // Sub-block powers equal to p give blocks of loudness -0.691 + 10 log p:
    // a constant K-weighted power is made by choosing p directly.
    auto gate = [](double power) {
        std::vector<double> p(8, power);
        u64 passed = 0;
        for (u64 j = 0; j + 3 < p.size(); ++j)
            if (-0.691 + 10 * std::log10((p[j] + p[j + 1] + p[j + 2] + p[j + 3]) * 0.25) > -70) ++passed;
        return passed;
    };
    // The loudness formula solved for the power at -70, about 1.17e-7.
    double atGate = std::pow(10.0, (-70 + 0.691) / 10);
    // A block exactly at -70 LUFS fails the gate; a hair above passes.
    double exact = (atGate + atGate + atGate + atGate) * 0.25;
    // The power and the logarithm both round, so the round trip may miss -70 by a last bit; the
    // strict comparison is only tested where it lands exactly.
    if (-0.691 + 10 * std::log10(exact) == -70) { EXPECT_EQ(gate(atGate), 0u); }
    // A factor of 1.001 lifts the loudness by about 0.004 dB, enough to outweigh rounding, and all
    // five blocks pass.
    EXPECT_EQ(gate(atGate * 1.001), 5u);
    // And through the meter: a 1 kHz tone in both channels reads about its
    // level in dBFS; at -71 it reads nothing, at -60 it reads.
    LoudnessReport quiet = measure(sine(48000, 2, 1000, std::pow(10.0, -71.0 / 20)), 48000);
    EXPECT_EQ(quiet.integrated, -kInf);
    LoudnessReport heard = measure(sine(48000, 2, 1000, std::pow(10.0, -60.0 / 20)), 48000);
    EXPECT_NEAR(heard.integrated, -60.0, 0.2);
}

TEST(Loudness, SubBlocksAreWholeHundredMilliseconds) {
    Signal s = sine(44100, 1.05, 440, 0.3);
    std::vector<double> p(32);
    // 1.05 s is 46305 frames: ten sub-blocks of 4410, with the remaining 2205 frames dropped. The
    // next call has room for only three results and must stop there, and the last is one frame
    // short of a single sub-block.
    EXPECT_EQ(loudnessSubBlocks(s.samples.data(), s.frames(), 44100, 0, s.frames(), p.data(), p.size()), 10u);
    EXPECT_EQ(loudnessSubBlocks(s.samples.data(), s.frames(), 44100, 0, s.frames(), p.data(), 3), 3u);
    EXPECT_EQ(loudnessSubBlocks(s.samples.data(), s.frames(), 44100, 0, 4409, p.data(), p.size()), 0u);
}

TEST(Loudness, ARefusedScratchIsAFailureNotSilence) {
    test::FailingAllocator failing(1);
    Signal s = sine(44100, 1, 1000, 0.5);
    LoudnessReport r;
    // A stale value, to show that a failed measurement resets the report and does not leave the
    // caller's old numbers in it.
    r.integrated = 5;
    EXPECT_FALSE(measureLoudness(s.samples.data(), s.frames(), 44100, &r, failing.get()));
    EXPECT_EQ(r.integrated, -kInf);
    EXPECT_EQ(r.clipped, 0u);
    test::FailingAllocator counting;
    EXPECT_TRUE(measureLoudness(s.samples.data(), s.frames(), 44100, &r, counting.get()));
    EXPECT_EQ(counting.liveBlocks, 0);
    // The meter takes its whole scratch in one allocation, so refusing the first call above covers
    // its only way of running out of memory.
    EXPECT_EQ(counting.calls, 1u);
}

TEST(Loudness, OctaveBands) {
    // Loudest is the index of the band that must win for a tone at hz, counted from the lowest
    // band.
    struct Case {
        double rate, hz;
        u32 loudest;
    };
    Case cases[] = {{44100, 63, 1}, {44100, 250, 3}, {44100, 1000, 5}, {48000, 8000, 8}, {44100, 16000, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        Signal s = sine(c.rate, 2, c.hz, 0.5);
        double bands[kOctaveBandCount];
        octaveBands(s.samples.data(), s.frames(), c.rate, bands);
        u32 best = 0;
        for (u32 b = 1; b < kOctaveBandCount; ++b)
            if (bands[b] > bands[best]) best = b;
        // The amplitude of 0.5 gives a power of 0.125, so the winning band should read about -9
        // dB.
        EXPECT_EQ(best, c.loudest);
        // A sine of amplitude a has power a²/2 at the band's peak gain of 0 dB.
        EXPECT_NEAR(bands[best], 10 * std::log10(0.125), 1.0);
    }
    // At 32 kHz the 16 kHz band lies past 0.45 of the rate.
    Signal s = sine(32000, 1, 1000, 0.5);
    double bands[kOctaveBandCount];
    octaveBands(s.samples.data(), s.frames(), 32000, bands);
    // The limit is 14400 Hz here, so the band at 16 kHz gets no reading while the one at 8 kHz
    // still does.
    EXPECT_EQ(bands[9], -kInf);
    EXPECT_TRUE(std::isfinite(bands[8]));
}

TEST(Loudness, TruePeakFindsInterSamplePeaks) {
    // A sine at a quarter of the rate sampled 45° off its crests: every
    // sample reads 0.707 of the crest, the true peak the crest itself.
    Signal s;
    u64 n = 48000;
    s.samples.resize(2 * n);
    // The samples run 0.707, 0.707, -0.707, -0.707, with each crest halfway between two equal
    // samples. Interpolating at quarter steps lands on that midpoint, so the true peak reads about
    // 0 dB against a sample peak of -3.01 dB.
    for (u64 i = 0; i < n; ++i) s.samples[2 * i] = s.samples[2 * i + 1] = float(std::sin(kPi / 2 * double(i) + kPi / 4));
    LoudnessReport r = measure(s, 48000);
    EXPECT_NEAR(r.samplePeak, 20 * std::log10(std::sqrt(0.5)), 0.01);
    EXPECT_NEAR(r.truePeak, 0.0, 0.2);
}

TEST(Loudness, TheSameBitsEveryRun) {
    Signal s = sine(44100, 4, 123.4, 0.7);
    LoudnessReport a = measure(s, 44100), b = measure(s, 44100);
    // Covers every field at once, and by bits: equal NaNs would match and zeros of different sign
    // would not.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// The peaks the slow way: every interpolated value of every phase of each
// channel summed in full with the meter's kernel, nothing left out.
struct PlainPeaks {
    double samplePeak = -kInf, truePeak = -kInf;
    u64 clipped = 0;
};

PlainPeaks plainPeaks(const Signal& s) {
    // Four phases of 48 taps: a sinc under a raised-cosine window, where x is the distance in
    // samples between the tap and the interpolated point. It runs from -24 to 23.75, inside the
    // window's zeros at ±25. The results are compared by bits, so the sine, cosine and logarithm
    // must be the project's plain ones: a library function may round the last bit differently.
    double kernel[4][48];
    for (u32 p = 0; p < 4; ++p)
        for (u32 m = 0; m < 48; ++m) {
            double x = (double(m) - 24) + p * 0.25;
            // At x = 0 the quotient would be 0 / 0, so its limit of 1 is put in. This happens only
            // at phase 0, tap 24.
            double sinc = std::fabs(x) < 1e-9 ? 1.0 : plainSine(kPi * x) / (kPi * x);
            kernel[p][m] = (1 + plainCosine(kPi * x / 25)) * 0.5 * sinc;
        }
    u64 frames = s.frames();
    double sp = 0, tp = 0;
    PlainPeaks out;
    for (u32 channel = 0; channel < 2; ++channel) {
        // Frames before the start and past the end read as zero. The index is signed because the
        // window reaches back 23 frames: at i = 0, tap 47 asks for frame -23.
        auto at = [&](i64 i) { return i >= 0 && u64(i) < frames ? double(s.samples[u64(i) * 2 + channel]) : 0.0; };
        for (u64 i = 0; i < frames; ++i) {
            float v = std::fabs(s.samples[i * 2 + channel]);
            // Comparisons with NaN are false, so a NaN sample neither clips nor becomes a peak,
            // while an infinity does both. The same holds for the interpolated sums below.
            if (v >= 1.0f) ++out.clipped;
            if (double(v) > sp) sp = double(v);
            if (double(v) > tp) tp = double(v);
            // Phase 0 falls on the samples themselves, which the line above has already counted,
            // so only the three points between them are summed.
            for (u32 p = 1; p < 4; ++p) {
                double acc = 0;
                for (u32 m = 0; m < 48; ++m) acc += at(i64(i) + 24 - i64(m)) * kernel[p][m];
                if (std::fabs(acc) > tp) tp = std::fabs(acc);
            }
        }
    }
    if (frames) {
        out.samplePeak = sp > 0 ? 20 * plainLog10(sp) : -kInf;
        out.truePeak = tp > 0 ? 20 * plainLog10(tp) : -kInf;
    }
    return out;
}

// Random floats from a fixed seed, in [-amplitude, amplitude).
std::vector<float> noise(u64 count, double amplitude, u32 seed) {
    std::vector<float> v(count);
    for (float& x : v) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
        // every machine, unlike the standard library's distributions.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits are scaled to steps of 2^-23: 0 gives -1 and the largest value gives
        // just under 1. At amplitude 1 each result fits a float exactly, so rounding cannot lift
        // it to 1.
        x = float(amplitude * (double(seed >> 8) / double(1u << 23) - 1));
    }
    return v;
}

TEST(Loudness, TruePeakIsTheFullSumsMaximumToTheBit) {
    const double r = 44100;
    auto quarterRate = [](u64 frames, double amplitude) {
        Signal s;
        s.samples.resize(2 * frames);
        for (u64 i = 0; i < frames; ++i)
            s.samples[2 * i] = s.samples[2 * i + 1] = float(amplitude * std::sin(kPi / 2 * double(i) + kPi / 4));
        return s;
    };
    // From and count are in frames, and a burst that would run past the end is cut there. The
    // signal is taken by value, so one quiet base serves several cases.
    auto withBurst = [](Signal s, u64 from, u64 count, double amplitude, u32 seed) {
        std::vector<float> loud = noise(2 * count, amplitude, seed);
        for (u64 i = 0; i < 2 * count && 2 * from + i < s.samples.size(); ++i) s.samples[2 * from + i] = loud[i];
        return s;
    };
    // Unlike the burst's, this index counts single samples: 2 * 1500 + 1 is the right channel of
    // frame 1500.
    auto put = [](Signal s, u64 index, float value) {
        s.samples[index] = value;
        return s;
    };
    Signal quiet;
    quiet.samples = noise(2 * 20000, 0.01, 7);
    Signal clippedSine = sine(r, 0.5, 997, 1.6);
    for (float& v : clippedSine.samples) v = v > 1 ? 1 : v < -1 ? -1 : v;
    Signal lopsided = sine(r, 0.5, 60, 0.9, true, false);
    // Overwrites the silent right channel with a quieter, much faster sine, so the two channels
    // peak at different places and levels and the answer must be the larger of the two.
    for (u64 i = 0; i < lopsided.frames(); ++i) lopsided.samples[2 * i + 1] = float(0.3 * std::sin(double(i) * 2.9));
    // 1e-40 lies below the smallest normal float, about 1.18e-38, so the nonzero samples are
    // subnormal.
    Signal tiny = sine(r, 0.2, 440, 1e-40);
    struct Case {
        const char* name;
        Signal signal;
    };
    // The cases place the maximum where a shortcut could miss it: at the very start, in the last
    // frames, between samples, in one channel only, or next to a NaN that spoils the sums around
    // it.
    Case cases[] = {
        {"no frames", Signal{}},
        {"silence", constant(5000, 0)},
        {"one frame", constant(1, 0.5f)},
        {"47 frames", sine(r, 47 / r, 5000, 0.9)},
        {"a quarter-rate sine 45 degrees off its crests", quarterRate(20000, 0.9)},
        {"the same, 1001 frames", quarterRate(1001, 0.5)},
        {"a slow sine", sine(r, 1, 50, 0.8)},
        {"a sine near the top of the band", sine(r, 0.3, 19000, 0.7)},
        {"full-scale white noise", Signal{noise(2 * 7000, 1.0, 3)}},
        {"a sine clipped flat", clippedSine},
        {"one loud block in quiet noise", withBurst(quiet, 9000, 40, 0.9, 11)},
        {"the loudest in the last short chunk", withBurst(quiet, 19990, 10, 0.95, 5)},
        {"the loudest in the very first frames", withBurst(quiet, 0, 3, 0.95, 9)},
        {"nyquist, alternating", [] {
             Signal s = constant(3000, 0);
             for (u64 i = 0; i < 3000; ++i) s.samples[2 * i] = s.samples[2 * i + 1] = i % 2 ? 0.5f : -0.5f;
             return s;
         }()},
        {"a lone impulse", put(constant(3000, 0), 2 * 1500 + 1, 0.7f)},
        {"channels apart", lopsided},
        {"denormals", tiny},
        {"a NaN in quiet noise", put(withBurst(quiet, 12000, 30, 0.6, 2), 2 * 500, NAN)},
        {"a NaN beside the loudest", put(withBurst(quiet, 12000, 30, 0.6, 2), 2 * 12010, NAN)},
        {"an infinity", put(quiet, 2 * 700 + 1, INFINITY)},
        {"minus infinity beside NaN", put(put(quiet, 2 * 800, -INFINITY), 2 * 801, NAN)},
        {"the largest float", put(quiet, 2 * 300, 3.4028235e38f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoudnessReport fast = measure(c.signal, r);
        PlainPeaks plain = plainPeaks(c.signal);
        // Minus infinity for silence has to match too, and a difference in the last bit is a
        // failure, so no tolerance is used.
        EXPECT_EQ(std::memcmp(&fast.truePeak, &plain.truePeak, sizeof(double)), 0) << fast.truePeak << " " << plain.truePeak;
        EXPECT_EQ(std::memcmp(&fast.samplePeak, &plain.samplePeak, sizeof(double)), 0);
        EXPECT_EQ(fast.clipped, plain.clipped);
    }
}

// The octave bands the plain way: each band's two sections in their own
// form (b1 = 0 kept as 0 · x), frame by frame.
std::vector<double> plainBands(const Signal& s, double rate) {
    std::vector<double> out(kOctaveBandCount, -kInf);
    if (s.frames() == 0) return out;
    for (u32 b = 0; b < kOctaveBandCount; ++b) {
        double centre = kOctaveBandCentres[b];
        // Leaves this band and all later ones at minus infinity, which relies on the centres being
        // in ascending order. At 44100 the limit is 19845 Hz and 16 kHz is still measured; at
        // 32000 it is 14400 Hz.
        if (centre >= 0.45 * rate) break;
        double w0 = 2 * kPi * centre / rate;
        double alpha = plainSine(w0) / 2.82842712;
        // One band-pass section, used twice in a row with the same coefficients. The order of
        // operations and the digits of the constants are part of the expected bits, so a tidier
        // equal formula could fail the comparison.
        double b0 = alpha / (1 + alpha), b2 = -alpha / (1 + alpha);
        double a1 = -2 * plainCosine(w0) / (1 + alpha), a2 = (1 - alpha) / (1 + alpha);
        double u1 = 0, u2 = 0, v1 = 0, v2 = 0, sum = 0;
        for (u64 i = 0; i < s.frames(); ++i) {
            double x = (double(s.samples[2 * i]) + double(s.samples[2 * i + 1])) * 0.5;
            double y = b0 * x + u1;
            // Takes u2 from the previous frame, so it must come before u2 is replaced. The product
            // with zero matters once x is infinite or NaN: it is then NaN and not zero, and stays
            // in the filter's state.
            u1 = 0 * x - a1 * y + u2;
            u2 = b2 * x - a2 * y;
            double z = b0 * y + v1;
            v1 = 0 * y - a1 * z + v2;
            v2 = b2 * y - a2 * z;
            sum += z * z;
        }
        // A NaN sum fails the comparison and reads as minus infinity, just as silence does.
        out[b] = sum > 0 ? 10 * plainLog10(sum / double(s.frames())) : -kInf;
    }
    return out;
}

// Signals that reach every path of the meter: numbers of all sizes, zeros,
// and a NaN or an infinity arriving partway.
std::vector<std::pair<const char*, Signal>> meterSignals() {
    auto put = [](Signal s, u64 index, float value) {
        s.samples[index] = value;
        return s;
    };
    // At 3.3 s this is long enough for a short-term reading as well as an integrated one.
    Signal mixed = sine(44100, 3.3, 97, 0.6);
    std::vector<float> hiss = noise(mixed.samples.size(), 0.2, 17);
    for (size_t i = 0; i < hiss.size(); ++i) mixed.samples[i] += hiss[i];
    Signal quiet;
    // 30000 frames hold six sub-blocks at 44100, so the cases built on this noise reach the block
    // loudness and not just the peaks.
    quiet.samples = noise(2 * 30000, 0.05, 23);
    return {
        {"no frames", Signal{}},
        {"one frame", constant(1, 0.25f)},
        {"silence", constant(9000, 0)},
        {"a sine and hiss", mixed},
        {"denormals", sine(44100, 0.3, 440, 1e-40)},
        {"the largest floats", put(put(quiet, 2 * 100, 3.4028235e38f), 2 * 101 + 1, -3.4028235e38f)},
        {"a NaN partway", put(quiet, 2 * 20000 + 1, NAN)},
        {"an infinity partway", put(quiet, 2 * 15000, INFINITY)},
        {"minus infinity at the start", put(quiet, 0, -INFINITY)},
    };
}

TEST(Loudness, OctaveBandsAreThePlainSectionsToTheBit) {
    // Both with the machine's wide vectors and without them.
    for (bool narrow : {false, true}) {
        // A global switch, so it has to be put back after the loops or the tests that follow would
        // run on the narrow path.
        gPlainVectorsOnly = narrow;
        for (const auto& [name, signal] : meterSignals())
            for (double rate : {44100.0, 32000.0}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + (narrow ? ", narrow" : ""));
                double bands[kOctaveBandCount];
                octaveBands(signal.samples.data(), signal.frames(), rate, bands);
                std::vector<double> plain = plainBands(signal, rate);
                EXPECT_EQ(std::memcmp(bands, plain.data(), sizeof bands), 0);
            }
    }
    gPlainVectorsOnly = false;
}

TEST(Loudness, AStreamFedInPiecesGivesTheWholeArraysFigures) {
    for (const auto& [name, signal] : meterSignals())
        for (double rate : {44100.0, 0.0})
            for (u64 piece : {1, 7, 256, 257, 512, 100000}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " in pieces of " + std::to_string(piece));
                const float* x = signal.samples.data();
                u64 frames = signal.frames();
                LoudnessReport whole;
                ASSERT_TRUE(measureLoudness(x, frames, rate, &whole, defaultAllocator()));
                double wholeBands[kOctaveBandCount];
                octaveBands(x, frames, rate, wholeBands);
                // Floating-point addition depends on its order, so the squares are added sample by
                // sample, left before right, as the stream's own sum must be to match in every
                // bit.
                double peak = 0, squares = 0;
                for (u64 i = 0; i < 2 * frames; ++i) {
                    double v = std::fabs(double(x[i]));
                    if (v > peak) peak = v;
                    squares += v * v;
                }

                LoudnessStream stream;
                ASSERT_TRUE(loudnessStart(&stream, frames, rate, true, defaultAllocator()));
                // The stream is told the total length at the start, and the last piece is cut so
                // that the pieces add up to it. With no frames nothing is fed, and finish must
                // still give the whole array's report.
                for (u64 at = 0; at < frames; at += piece) loudnessFeed(&stream, x + 2 * at, std::min(piece, frames - at));
                LoudnessReport fed;
                double fedBands[kOctaveBandCount];
                loudnessFinish(&stream, &fed, fedBands);
                EXPECT_EQ(std::memcmp(&fed, &whole, sizeof fed), 0);
                EXPECT_EQ(std::memcmp(fedBands, wholeBands, sizeof fedBands), 0);
                // What a crest is made of: the largest magnitude, every square summed in order.
                EXPECT_EQ(std::memcmp(&stream.samplePeak, &peak, sizeof peak), 0);
                EXPECT_EQ(std::memcmp(&stream.squares, &squares, sizeof squares), 0);
                // Finishing leaves the peak, the squares and the frame count in the stream, where
                // a caller can still read them.
                EXPECT_EQ(stream.frames, frames);
            }
}

// --- libebur128 as the oracle ------------------------------------------------------

#ifdef VX_HAVE_EBUR128
struct Oracle {
    double integrated = -kInf, shortTermMax = -kInf, truePeak = -kInf;
};

// Reads the same figures from libebur128. If it cannot start, every figure stays at minus
// infinity, which no finite reading can be near, so the comparison fails and does not pass by
// accident.
Oracle ebur(const Signal& s, double rate) {
    Oracle o;
    ebur128_state* st = ebur128_init(2, unsigned(rate), EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    if (!st) return o;
    u64 hop = u64(rate / 10);
    for (u64 at = 0; at < s.frames(); at += hop) {
        u64 n = s.frames() - at < hop ? s.frames() - at : hop;
        ebur128_add_frames_float(st, s.samples.data() + 2 * at, size_t(n));
        double st3 = -kInf;
        // The short-term value is polled after each whole 100 ms and only once 3 s are in, the
        // 30th hop at 44100. Earlier windows are not yet full, and our meter gives no short-term
        // reading for them.
        if (n == hop && ebur128_loudness_shortterm(st, &st3) == EBUR128_SUCCESS && at + n >= u64(rate * 3) &&
            st3 > o.shortTermMax)
            o.shortTermMax = st3;
    }
    ebur128_loudness_global(st, &o.integrated);
    double peak = 0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0;
        ebur128_true_peak(st, c, &p);
        if (p > peak) peak = p;
    }
    // The library returns the peak as a linear amplitude for each channel, so the larger one is
    // converted to decibels here.
    o.truePeak = peak > 0 ? 20 * std::log10(peak) : -kInf;
    ebur128_destroy(&st);
    return o;
}

Signal soxSignal(const test::TempDir& dir, double rate, const std::string& synth) {
    Signal s;
    std::string path = dir.file("signal.f32");
    // With -R the generated noise repeats from run to run. The output has no header, only 32-bit
    // floats in stereo.
    std::string cmd = "sox -R -n -r " + std::to_string(int(rate)) + " -c 2 -b 32 -e floating-point -t raw " + path +
                      " " + synth + " 2>/dev/null";
    if (test::runCommand(cmd) != 0) return s;
    std::string bytes = test::readText(path);
    // A frame is 8 bytes, and dividing first drops an incomplete one: 20 bytes give 2 frames, 4
    // samples.
    s.samples.resize(bytes.size() / 8 * 2);
    std::memcpy(s.samples.data(), bytes.data(), s.samples.size() * sizeof(float));
    return s;
}

TEST(Loudness, AgreesWithLibebur128OnSoxSignals) {
    if (!test::haveProgram("sox")) GTEST_SKIP() << "sox is not installed (scripts/deps --test)";
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* synth;
    };
    // Parts separated by a colon follow one another in the same output, so the first gated
    // sequence lasts 4 + 12 + 4 = 20 s.
    const Case cases[] = {
        {"1 kHz at -23 dBFS", "synth 8 sine 1000 vol -23dB"},
        {"1 kHz at -33 dBFS", "synth 8 sine 1000 vol -33dB"},
        {"gated sequence -36/-23/-36", "synth 4 sine 1000 vol -36dB : synth 12 sine 1000 vol -23dB : synth 4 sine 1000 vol -36dB"},
        {"gated sequence with -72 dB stretches",
         "synth 4 sine 1000 vol -72dB : synth 4 sine 1000 vol -36dB : synth 4 sine 1000 vol -23dB : synth 4 sine 1000 vol -36dB : synth 4 sine 1000 vol -72dB"},
        {"pink noise", "synth 10 pinknoise vol -20dB"},
        {"a bass tone", "synth 6 sine 60 vol -10dB"},
        {"a high tone", "synth 6 sine 8000 vol -18dB"},
        {"short-term steps", "synth 3 sine 1000 vol -30dB : synth 3 sine 1000 vol -15dB : synth 3 sine 1000 vol -40dB"},
        {"inter-sample peaks", "synth 5 sine 11025 vol -1dB"},
        {"inter-sample peaks, another phase", "synth 5 sine 7350 vol -0.5dB"},
    };
    for (double rate : {44100.0, 48000.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(rate)));
            Signal s = soxSignal(dir, rate, c.synth);
            // A failed sox run comes back as an empty signal, and this stops the test before two
            // empty readings are compared.
            ASSERT_GT(s.frames(), u64(rate)) << "sox made nothing";
            LoudnessReport ours = measure(s, rate);
            Oracle o = ebur(s, rate);
            EXPECT_NEAR(ours.integrated, o.integrated, 0.1);
            EXPECT_NEAR(ours.shortTermMax, o.shortTermMax, 0.1);
            // Wider than the loudness tolerance, since the two meters interpolate between samples
            // with different filters.
            EXPECT_NEAR(ours.truePeak, o.truePeak, 0.2);
            EXPECT_GE(ours.truePeak, ours.samplePeak);
        }
    }
}
#else
// Keeps the test's name in builds without the library, so it is reported as skipped and does not
// silently vanish.
TEST(Loudness, AgreesWithLibebur128OnSoxSignals) {
    GTEST_SKIP() << "libebur128 is not installed (scripts/deps --test)";
}
#endif

}  // namespace
}  // namespace vx
