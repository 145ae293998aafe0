// The true-peak limiter, read back by the loudness meter's own true peak:
// signals whose peaks fall between the samples stay under the ceiling, quiet
// audio passes untouched but for the latency, and the gain at a steady tone
// settles where the ceiling asks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/dsp/Loudness.h"
#include "core/audio/dsp/PeakLimiter.h"
#include "core/base/Allocator.h"

namespace vx {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100;

struct Stereo {
    std::vector<float> left, right;
};

std::vector<float> interleave(const Stereo& s) {
    std::vector<float> interleaved(2 * s.left.size());
    for (size_t i = 0; i < s.left.size(); ++i) {
        interleaved[2 * i] = s.left[i];
        interleaved[2 * i + 1] = s.right[i];
    }
    return interleaved;
}

// Runs the limiter over the whole signal and the latency's silence after it,
// in blocks of `block` frames, and answers the output, interleaved: the
// signal's end comes out whole.
std::vector<float> limited(const Stereo& in, double ceilingDb, u32 block = 512) {
    PeakLimiter* limiter = new PeakLimiter;
    peakLimiterInit(limiter);
    Stereo out = in;
    out.left.resize(in.left.size() + PeakLimiter::kLatency);
    out.right.resize(in.right.size() + PeakLimiter::kLatency);
    const double ceiling = std::pow(10.0, ceilingDb / 20);
    const double release = 1 - std::exp(-1 / (0.06 * kRate));
    for (u32 at = 0; at < out.left.size(); at += block) {
        u32 n = u32(std::min<size_t>(block, out.left.size() - at));
        peakLimiterRun(limiter, out.left.data() + at, out.right.data() + at, n, ceiling, release);
    }
    delete limiter;
    return interleave(out);
}

LoudnessReport measured(const std::vector<float>& interleaved) {
    LoudnessReport r{};
    EXPECT_TRUE(measureLoudness(interleaved.data(), interleaved.size() / 2, kRate, &r, defaultAllocator()));
    return r;
}

// A tone at a quarter of the rate, a quarter cycle off the samples: every
// sample sits at 0.707 of the peak between them.
Stereo quarterRate(double amplitude, double seconds) {
    Stereo s;
    size_t n = size_t(seconds * kRate);
    for (size_t i = 0; i < n; ++i) {
        float v = float(amplitude * std::sin(kPi / 2 * double(i) + kPi / 4));
        s.left.push_back(v);
        s.right.push_back(-v);
    }
    return s;
}

// Bursts of a full-scale square wave near the top of the band and of clipped
// noise, with loud and quiet stretches between them: steep edges whose
// interpolation overshoots the samples.
Stereo bursts() {
    Stereo s;
    u32 seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 23) - 1;
    };
    for (int burst = 0; burst < 12; ++burst) {
        const size_t length = 400 + size_t(burst) * 311;
        const double level = burst % 3 == 0 ? 0.2 : 1.0;
        for (size_t i = 0; i < length; ++i) {
            double square = (i / (burst % 4 + 1)) % 2 ? level : -level;
            double hiss = std::fmax(-1, std::fmin(1, 3 * level * noise()));
            s.left.push_back(float(burst % 2 ? square : hiss));
            s.right.push_back(float(burst % 2 ? hiss : square));
        }
    }
    return s;
}

TEST(PeakLimiter, InterSamplePeaksStayUnderTheCeiling) {
    struct Case {
        const char* what;
        Stereo signal;
        double ceilingDb;
        u32 block;
    } cases[] = {
        {"a quarter-rate tone, peaks between the samples at 0 dBTP", quarterRate(1.0, 0.5), -1, 512},
        {"the same tone 6 dB over full scale", quarterRate(2.0, 0.5), -1, 512},
        {"the same tone in odd blocks", quarterRate(1.0, 0.5), -2, 37},
        {"bursts of squares and clipped noise", bursts(), -1, 512},
        {"the bursts frame by frame", bursts(), -0.1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoudnessReport before = measured(interleave(c.signal));
        EXPECT_GT(before.truePeak, c.ceilingDb);  // the case asks something of the limiter
        LoudnessReport after = measured(limited(c.signal, c.ceilingDb, c.block));
        EXPECT_LE(after.truePeak, c.ceilingDb);
        // held at the ceiling, not far under it
        EXPECT_GT(after.truePeak, c.ceilingDb - 0.5);
    }
}

TEST(PeakLimiter, QuietAudioPassesUntouchedAfterTheLatency) {
    Stereo s = quarterRate(0.5, 0.1);  // -6 dBTP
    s.left[3] = 0.25f;
    std::vector<float> out = limited(s, -1, 100);
    const u32 lag = PeakLimiter::kLatency;
    for (u32 i = 0; i < lag; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    for (size_t i = lag; i < s.left.size(); ++i) {
        ASSERT_EQ(out[2 * i], s.left[i - lag]) << i;
        ASSERT_EQ(out[2 * i + 1], s.right[i - lag]) << i;
    }
}

TEST(PeakLimiter, ASteadyToneSettlesUnderTheCeiling) {
    // 0 dBTP into a -3 dBTP ceiling: after the ramp the gain holds still, the
    // tone just under the ceiling.
    Stereo tone = quarterRate(1.0, 1.0);
    std::vector<float> out = limited(tone, -3);
    LoudnessReport r = measured(out);
    EXPECT_LE(r.truePeak, -3.0);
    EXPECT_GT(r.truePeak, -3.1);
    // the onset's deeper cut released (60 ms, eleven times over)
    const float settled = std::fabs(out[2 * 30000]);
    for (size_t i = 30000; i < tone.left.size(); ++i) ASSERT_NEAR(std::fabs(out[2 * i]), settled, 1e-6) << i;
}

TEST(PeakLimiter, SamplesThatAreNotNumbersDoNotStick) {
    Stereo clean = quarterRate(1.0, 1.0);
    Stereo odd = clean;
    odd.left[100] = std::nanf("");
    odd.right[200] = INFINITY;
    std::vector<float> a = limited(clean, -1), b = limited(odd, -1);
    // once the odd samples have left the look-ahead and the gain has come
    // back, the tone is held as it is without them
    for (size_t i = 2 * 30000; i < 2 * clean.left.size(); ++i) ASSERT_NEAR(b[i], a[i], 1e-3) << i;
}

}  // namespace
}  // namespace vx
