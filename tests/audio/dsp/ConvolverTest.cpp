/*
 * Holds the convolver to several references: a double-precision direct sum, a single-precision sum
 * in tap order, its own output on another vector path or after a reset, and sox where installed.
 * Seeded noise and decaying responses go through convolve, which cuts the signal into blocks and
 * processes them in place. Other tests drive a Convolver by hand to watch its capacity, its
 * allocations and its release after a failure. A Convolver's memory is given back by an explicit
 * destroy, and gPlainVectorsOnly is shared by the whole program, so a test that sets it must put
 * it back.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/audio/dsp/Convolver.h"
#include "core/audio/dsp/Noise.h"
#include "core/audio/dsp/Simd.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

std::vector<float> noise(u32 n, u32 seed) {
    std::vector<float> out(n);
    for (float& x : out) x = noiseStep(&seed);
    return out;
}

// A decaying response, like a room or cabinet.
std::vector<float> response(u32 n, u32 seed) {
    std::vector<float> h = noise(n, seed);
    // The decay length grows with n, so late taps stay large enough to matter: with n = 9000 the
    // last tap is still scaled by about exp(-3.3), or 0.036.
    for (u32 i = 0; i < n; ++i) h[i] *= float(std::exp(-double(i) / (0.3 * n + 1)));
    return h;
}

// Reference convolution, summed in double so that its own rounding stays far below the tolerances.
// The output is as long as x, so the tail after the input's end is dropped. Capping j at n keeps
// x[n - j] inside the signal: at n = 2 with 5 taps, top is 3 and x[2], x[1] and x[0] are used.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double s = 0;
        size_t top = n + 1 < h.size() ? n + 1 : h.size();
        for (size_t j = 0; j < top; ++j) s += double(h[j]) * double(x[n - j]);
        y[n] = s;
    }
    return y;
}

// Runs x through a convolver of h in blocks of the given sizes, cycling.
std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h, std::vector<u32> blocks,
                            Convolver* keep = nullptr) {
    Convolver c{};
    EXPECT_TRUE(c.init(nullptr, h.data(), u32(h.size())));
    std::vector<float> y = x;
    size_t at = 0, b = 0;
    while (at < y.size()) {
        // blocks must not be empty, as its size is the divisor here, and needs a size above 0 or
        // the loop would not advance. The last block is cut to what is left.
        u32 n = blocks[b++ % blocks.size()];
        if (n > y.size() - at) n = u32(y.size() - at);
        c.process(y.data() + at, n);
        at += n;
    }
    // The assignment hands c's buffers to the caller, who must destroy them. Destroying c here as
    // well would release memory that *keep still uses.
    if (keep)
        *keep = c;
    else
        c.destroy();
    return y;
}

// The expected numbers fit 128 direct taps, then up to 63 near partitions of 128 taps (8192 taps
// in all), then far partitions of 1024. For 300 taps, 172 remain after the direct ones, giving 2
// near partitions. For 20000 taps, 11808 remain after 8192, giving 12 far partitions that start 8
// blocks of 1024 in.
struct Case {
    u32 taps;
    u32 reserved;  // near partitions reserved
    u32 used;
    u32 farPartitions;  // 0: no far part
    u32 farDelay;
};

TEST(Convolver, EqualsDirectConvolutionOverTheSplits) {
    const Case cases[] = {
        {1, 0, 0, 0, 0},      {100, 0, 0, 0, 0},     {128, 0, 0, 0, 0},    {129, 1, 1, 0, 0},
        {300, 2, 2, 0, 0},    {8192, 63, 63, 0, 0},  {9000, 63, 63, 1, 8}, {20000, 63, 63, 12, 8},
    };
    test::LiveCheck live;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.taps);
        std::vector<float> h = response(k.taps, 7 + k.taps);
        std::vector<float> x = noise(k.taps + 6000, 99);
        Convolver c{};
        // The uneven sizes make calls end inside, on and beyond partition borders. The input is
        // longer than the response, so every tap meets real samples.
        std::vector<float> y = convolve(x, h, {1, 7, 128, 333, 64, 1024, 5}, &c);
        EXPECT_EQ(c.reserved, k.reserved);
        EXPECT_EQ(c.used, k.used);
        // The transform spans two partitions of 128. It stays unset when the direct taps cover the
        // whole response.
        EXPECT_EQ(c.fft.n, k.reserved ? 256u : 0u);
        EXPECT_EQ(c.far != nullptr, k.farPartitions != 0);
        if (c.far) {
            EXPECT_EQ(c.far->partitions, k.farPartitions);
            EXPECT_EQ(c.far->delay, k.farDelay);
        }
        c.destroy();
        std::vector<double> want = direct(x, h);
        double peak = 0, error = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            peak = std::fmax(peak, std::fabs(want[i]));
            error = std::fmax(error, std::fabs(double(y[i]) - want[i]));
        }
        // The bound is relative to the loudest expected output, because longer responses sum to
        // larger values.
        EXPECT_LT(error, 2e-5 * peak) << "peak " << peak;
    }
    live.expectNoLeak();
}

TEST(Convolver, UnitImpulsePassesTheInputFromTheFirstSample) {
    float one = 1.0f;
    std::vector<float> x = noise(1000, 3);
    for (u32 taps : {1u, 129u, 9000u}) {
        std::vector<float> h(taps, 0.0f);
        h[0] = one;
        std::vector<float> y = convolve(x, h, {128, 77});
        // Comparing equal indices also rules out latency, since a delay of even one sample would
        // set unrelated noise values against each other. One tap must be exact; longer responses
        // get room for rounding.
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], taps == 1 ? 0.0f : 1e-6f) << taps << " " << i;
    }
}

// The direct taps are summed many outputs at a time on wide machines; each
// output must still be the plain running sum in tap order, to the bit, so a
// render never depends on which vector unit played it.
TEST(Convolver, DirectTapsGiveThePlainTapOrderSumToTheBit) {
    std::vector<float> x = noise(1500, 11);
    for (u32 taps : {1u, 7u, 100u, 128u}) {
        std::vector<float> h = response(taps, 5 + taps);
        std::vector<float> want(x.size());
        for (size_t n = 0; n < x.size(); ++n) {
            float s = 0;
            // The sum stays in float and in rising tap order because float addition rounds
            // differently in another order. It covers 128 taps even for shorter responses, with
            // zeros for missing taps and for input before the start.
            for (size_t m = 0; m < 128; ++m) {
                float past = n >= m ? x[n - m] : 0.0f;
                s += (m < taps ? h[m] : 0.0f) * past;
            }
            want[n] = s;
        }
        for (std::vector<u32> blocks : {std::vector<u32>{512}, {128}, {64, 1, 31, 97}, {33}}) {
            std::vector<float> y = convolve(x, h, blocks);
            ASSERT_EQ(std::memcmp(y.data(), want.data(), y.size() * sizeof(float)), 0)
                << taps << " taps, first block " << blocks[0];
        }
    }
}

// Wide and plain paths (direct taps, spectra, transforms) give the same bits,
// so a render does not depend on the machine's vector units.
TEST(Convolver, PlainAndWidePathsGiveTheSameBits) {
    std::vector<float> x = noise(20000, 21);
    // 100 taps need only the direct part, 3000 add near partitions and 9000 also reach the far
    // part.
    for (u32 taps : {100u, 3000u, 9000u}) {
        std::vector<float> h = response(taps, taps);
        std::vector<float> wide = convolve(x, h, {512, 77});
        gPlainVectorsOnly = true;
        std::vector<float> plain = convolve(x, h, {512, 77});
        // Without this reset, the next round's wide run and later tests would take the plain path
        // too, and the comparison would prove nothing.
        gPlainVectorsOnly = false;
        EXPECT_EQ(std::memcmp(wide.data(), plain.data(), wide.size() * sizeof(float)), 0) << taps << " taps";
    }
}

TEST(Convolver, LoadKeepsToTheReservedCapacityWithoutAllocating) {
    Convolver c{};
    ASSERT_TRUE(c.reserve(nullptr, 300));  // two partitions: 384 taps
    std::vector<float> h = response(1000, 5);
    u64 before = defaultAllocatorStats().allocationsEver;
    // Only the first 384 of the 1000 taps fit, so the reference below is built from those alone.
    c.load(h.data(), 1000);
    EXPECT_EQ(c.taps, 384u);
    EXPECT_EQ(c.used, 2u);
    std::vector<float> x = noise(4000, 8);
    std::vector<float> y = x;
    c.process(y.data(), 4000);
    c.reset();
    // The counted span also includes the making of x and y, so this equality relies on std::vector
    // not counting in these statistics.
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
    std::vector<double> want = direct(x, std::vector<float>(h.begin(), h.begin() + 384));
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[i], 1e-4) << i;
    c.destroy();
}

TEST(Convolver, ResetClearsTheSignalAndSameInputGivesTheSameBits) {
    std::vector<float> h = response(12000, 11);
    std::vector<float> x = noise(30000, 12);
    Convolver c{};
    ASSERT_TRUE(c.init(nullptr, h.data(), 12000));
    std::vector<float> a = x, b = x;
    c.process(a.data(), u32(a.size()));
    // Anything left of the first signal in the history of the 12000-tap response would sound in
    // the second run's opening samples and break the bit comparison.
    c.reset();
    u64 before = defaultAllocatorStats().allocationsEver;
    c.process(b.data(), u32(b.size()));
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    c.destroy();
}

TEST(Convolver, FailedAllocationsAreReportedAndReleased) {
    std::vector<float> h = response(9000, 2);
    // Each round lets one more allocation succeed before the failure, until init gets through.
    // destroy also runs after a failed init, so it must cope with a partly built convolver.
    for (u64 failAt = 1; failAt < 20; ++failAt) {
        test::FailingAllocator failing(failAt);
        Convolver c{};
        bool made = c.init(failing.get(), h.data(), 9000);
        c.destroy();
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
        if (made) break;
    }
}

TEST(ConvolverDeathTest, FarPartStartingBeforeTwoBlocksStops) {
    std::vector<float> h(5000, 0.5f);
    FarConvolver far{};
    // The pattern matches the text of the failed condition, with the star escaped to be literal,
    // so rewording that condition means changing it here too.
    EXPECT_DEATH(far.init(nullptr, h.data(), 5000, 1024), "from % kBlock == 0 && from >= 2 \\* kBlock");
}

// sox's fir effect (double precision) compensates its filter's delay of (n - 1) / 2 samples, so the
// response goes to it behind n - 1 zeros.
TEST(Convolver, MatchesSoxFir) {
    if (!test::haveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    for (u32 taps : {128u, 2000u, 9000u}) {
        SCOPED_TRACE(taps);
        // sox works in fixed point and clips at full scale: keep the output below it.
        std::vector<float> h = response(taps, 21 + taps);
        double sum = 0;
        for (float v : h) sum += std::fabs(double(v));
        // Once the absolute taps sum to 1, no output sample can exceed the input's peak.
        for (float& v : h) v = float(double(v) / sum);
        std::vector<float> x = noise(20000, 4);
        for (float& v : x) v *= 0.5f;
        x.resize(x.size() + taps, 0.0f);
        std::string coefficients;
        // For 128 taps this gives 127 zeros and 255 coefficients in all. The delay sox takes out
        // is then (255 - 1) / 2 = 127, which is exactly the zeros, so both outputs line up sample
        // for sample.
        for (u32 i = 0; i + 1 < taps; ++i) coefficients += "0\n";
        char line[64];
        for (float v : h) {
            // Nine significant digits are enough for a float to survive the trip through text
            // unchanged.
            std::snprintf(line, sizeof line, "%.9g\n", double(v));
            coefficients += line;
        }
        test::writeText(dir.file("h.txt"), coefficients);
        test::writeText(dir.file("in.raw"), std::string(reinterpret_cast<const char*>(x.data()), x.size() * 4));
        ASSERT_EQ(test::runCommand("sox -t f32 -r 48000 -c 1 " + dir.file("in.raw") + " -t f32 " + dir.file("out.raw") +
                                   " fir " + dir.file("h.txt") + " 2>&1"),
                  0);
        std::string out = test::readText(dir.file("out.raw"));
        // This must stop the test on a mismatch, as the memcpy below copies out.size() bytes into
        // a buffer sized from x.
        ASSERT_EQ(out.size(), x.size() * 4);
        std::vector<float> theirs(x.size());
        std::memcpy(theirs.data(), out.data(), out.size());
        std::vector<float> ours = convolve(x, h, {512});
        double worst = 0;
        for (size_t i = 0; i < x.size(); ++i) worst = std::fmax(worst, std::fabs(double(ours[i]) - double(theirs[i])));
        EXPECT_LT(worst, 1e-5);
    }
}

}  // namespace
}  // namespace vx
