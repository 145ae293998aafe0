/*
 * Checks the FFT against independent answers: FFTW in double precision, a forward and inverse
 * round trip, transforms worked out by hand, and a plain radix-2 loop that must agree bit for bit.
 * A signal of n points is 2n floats, real and imaginary parts interleaved, and is transformed in
 * place, so the tests that compare against the input work on a copy. An Fft goes through init, its
 * transforms and destroy, after which the same object can take init again with another size. The
 * last test covers refused memory and table alignment.
 */
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "core/audio/dsp/Fft.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The seed fixes the points, so a failing size fails the same way on the next run.
std::vector<float> randomSignal(u32 n, u32 seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> data(2 * n);
    for (float& x : data) x = value(random);
    return data;
}

// The double-precision transform of the same points by FFTW, as the oracle.
std::vector<double> fftwOf(const std::vector<float>& input, u32 n, int direction) {
    fftw_complex* buffer = fftw_alloc_complex(n);
    for (u32 i = 0; i < n; ++i) {
        buffer[i][0] = input[2 * i];
        buffer[i][1] = input[2 * i + 1];
    }
    // The plan is made after the buffer is filled, which only FFTW_ESTIMATE allows: the measuring
    // planners overwrite the arrays. Input and output are the same buffer, and FFTW scales neither
    // direction by 1/n.
    fftw_plan plan = fftw_plan_dft_1d(int(n), buffer, buffer, direction, FFTW_ESTIMATE);
    fftw_execute(plan);
    std::vector<double> out(2 * n);
    for (u32 i = 0; i < n; ++i) {
        out[2 * i] = buffer[i][0];
        out[2 * i + 1] = buffer[i][1];
    }
    fftw_destroy_plan(plan);
    fftw_free(buffer);
    return out;
}

// Error energy over expected energy, so one tolerance serves every n although the outputs grow
// with it. An expected result of all zeros would divide by zero, so the absolute error is returned
// there. Both vectors must have the same length.
double relativeRms(const std::vector<float>& got, const std::vector<double>& want) {
    double error = 0, energy = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        double d = double(got[i]) - want[i];
        error += d * d;
        energy += want[i] * want[i];
    }
    return energy > 0 ? std::sqrt(error / energy) : std::sqrt(error);
}

TEST(Fft, MatchesFftwInBothDirectionsAtEveryPowerOfTwo) {
    for (u32 n = 1; n <= 65536; n *= 2) {
        Fft fft{};
        ASSERT_TRUE(fft.init(nullptr, n));
        std::vector<float> input = randomSignal(n, n);
        for (int direction : {FFTW_FORWARD, FFTW_BACKWARD}) {
            std::vector<float> data = input;
            if (direction == FFTW_FORWARD)
                fft.forward(data.data());
            else
                fft.inverse(data.data());
            EXPECT_LT(relativeRms(data, fftwOf(input, n, direction)), 2e-6)
                << "n " << n << (direction == FFTW_FORWARD ? " forward" : " inverse");
        }
        fft.destroy();
    }
}

TEST(Fft, ForwardThenInverseGivesNTimesTheInput) {
    for (u32 n : {2u, 8u, 64u, 1024u, 32768u}) {
        Fft fft{};
        ASSERT_TRUE(fft.init(nullptr, n));
        std::vector<float> input = randomSignal(n, 7 * n), data = input;
        fft.forward(data.data());
        fft.inverse(data.data());
        std::vector<double> scaled(input.size());
        // Neither direction divides by n, so the round trip returns each value n times over.
        for (size_t i = 0; i < input.size(); ++i) scaled[i] = double(input[i]) * n;
        EXPECT_LT(relativeRms(data, scaled), 2e-6) << "n " << n;
        fft.destroy();
    }
}

TEST(Fft, KnownTransforms) {
    Fft fft{};
    ASSERT_TRUE(fft.init(nullptr, 16));
    std::vector<float> impulse(32, 0.0f);
    impulse[0] = 1;
    fft.forward(impulse.data());
    for (u32 k = 0; k < 16; ++k) {
        // Exact equality holds because the butterflies only ever combine the 1 with zeros.
        EXPECT_EQ(impulse[2 * k], 1.0f) << k;
        EXPECT_EQ(impulse[2 * k + 1], 0.0f) << k;
    }
    fft.destroy();

    ASSERT_TRUE(fft.init(nullptr, 8));
    std::vector<float> tone(16);
    for (u32 j = 0; j < 8; ++j) {
        // One turn over eight points, counter-clockwise, which pins the sign of the forward
        // exponent: the sum of 8 lands in bin 1, where the opposite sign would put it in bin 7.
        std::complex<double> v = std::polar(1.0, 2 * M_PI * j / 8);
        tone[2 * j] = float(v.real());
        tone[2 * j + 1] = float(v.imag());
    }
    fft.forward(tone.data());
    for (u32 k = 0; k < 8; ++k) {
        EXPECT_NEAR(tone[2 * k], k == 1 ? 8.0 : 0.0, 1e-5) << k;
        EXPECT_NEAR(tone[2 * k + 1], 0.0, 1e-5) << k;
    }
    fft.destroy();

    // One point is the identity; zero points touch nothing.
    ASSERT_TRUE(fft.init(nullptr, 1));
    float one[2] = {0.25f, -3.0f};
    fft.forward(one);
    EXPECT_EQ(one[0], 0.25f);
    EXPECT_EQ(one[1], -3.0f);
    fft.destroy();
}

// The grouped, vectorised butterflies must give the bits of the plain radix-2
// loop over the same tables, so a render never depends on the machine.
void plainRadix2(const Fft& fft, float* x, float sign) {
    u32 n = fft.n;
    for (u32 l = 0; l < n; ++l) {
        u32 r = fft.bitrev[l];
        // Bit reversal is its own inverse, so swapping only when l < r exchanges each pair once;
        // without the test the second visit would undo the first.
        if (l < r) {
            std::swap(x[2 * l], x[2 * r]);
            std::swap(x[2 * l + 1], x[2 * r + 1]);
        }
    }
    for (u32 g = 2; g <= n; g *= 2) {
        u32 h = g / 2;
        for (u32 start = 0; start < n; start += g) {
            for (u32 i = 0; i < h; ++i) {
                // The tables hold the angles for n points, so a group of g steps through them by n
                // / g: with n = 8 and g = 4, i = 0, 1 reads entries 0 and 2.
                u32 t = i * (n / g);
                float wr = fft.cosines[t], wi = sign * fft.sines[t];
                float* a = x + 2 * (start + i);
                float* b = x + 2 * (start + i + h);
                float tr = wr * b[0] - wi * b[1], ti = wr * b[1] + wi * b[0];
                float ar = a[0], ai = a[1];
                b[0] = ar - tr;
                b[1] = ai - ti;
                a[0] = ar + tr;
                a[1] = ai + ti;
            }
        }
    }
}

TEST(Fft, BitsEqualThePlainRadix2Loop) {
    for (u32 n = 1; n <= 16384; n *= 2) {
        Fft fft{};
        ASSERT_TRUE(fft.init(nullptr, n));
        std::vector<float> input = randomSignal(n, 3 * n + 1);
        for (float sign : {1.0f, -1.0f}) {
            std::vector<float> fast = input, plain = input;
            transform(fft, fast.data(), sign);
            plainRadix2(fft, plain.data(), sign);
            // Comparing bytes also tells 0.0 from -0.0, which a float comparison would let
            // through.
            EXPECT_EQ(0, std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)))
                << "n " << n << " sign " << sign;
        }
        fft.destroy();
    }
}

TEST(Fft, FailedAllocationsLeakNothing) {
    // Each of the four positions must make init fail, and destroy must then release whatever was
    // obtained before the refusal.
    for (u64 failAt = 1; failAt <= 4; ++failAt) {
        test::FailingAllocator failing(failAt);
        Fft fft{};
        EXPECT_FALSE(fft.init(failing.get(), 1024)) << failAt;
        fft.destroy();
        fft.destroy();  // harmless again
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
        EXPECT_EQ(failing.liveBytes, 0) << failAt;
    }
    test::LiveCheck live;
    Fft fft{};
    ASSERT_TRUE(fft.init(nullptr, 4096));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fft.cosines) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fft.bitrev) % 16, 0u);
    fft.destroy();
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
