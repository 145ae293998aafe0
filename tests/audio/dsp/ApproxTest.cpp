// The render path's own maths functions against the maths library: close
// enough everywhere its callers use them, and the same bits on every machine
// (a committed hash of many values).
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/dsp/Approx.h"
#include "core/audio/dsp/ApproxMany.h"
#include "core/audio/dsp/Simd.h"

namespace vx {
namespace {

TEST(Approx, EachFunctionFollowsTheMathsLibrary) {
    struct Case {
        const char* name;
        f64 (*ours)(f64);
        f64 (*theirs)(f64);
        f64 from, to;
        f64 tolerance;  // relative, or absolute near 0
    };
    const Case cases[] = {
        {"sine over many turns", plainSine, [](f64 x) { return std::sin(x); }, -200, 200, 1e-10},
        {"cosine over many turns", plainCosine, [](f64 x) { return std::cos(x); }, -200, 200, 1e-10},
        {"tangent away from its poles", plainTan, [](f64 x) { return std::tan(x); }, -1.5, 1.5, 1e-10},
        {"e^x", plainExp, [](f64 x) { return std::exp(x); }, -700, 700, 1e-13},
        {"e^x near 0", plainExp, [](f64 x) { return std::exp(x); }, -1, 1, 1e-15},
        {"2^x", plainExp2, [](f64 x) { return std::exp2(x); }, -60, 60, 1e-13},
        {"10^x", plainPow10, [](f64 x) { return std::pow(10.0, x); }, -20, 20, 1e-13},
        {"ln x", plainLog, [](f64 x) { return std::log(x); }, 1e-300, 1e6, 1e-14},
        {"ln x near 1", plainLog, [](f64 x) { return std::log(x); }, 0.5, 2, 1e-14},
        {"log10 x", plainLog10, [](f64 x) { return std::log10(x); }, 1e-9, 1e9, 1e-14},
        {"log2 x", plainLog2, [](f64 x) { return std::log2(x); }, 1e-9, 1e9, 1e-14},
        {"tanh", plainTanh, [](f64 x) { return std::tanh(x); }, -30, 30, 1e-13},
        {"atan", plainAtan, [](f64 x) { return std::atan(x); }, -1e4, 1e4, 1e-14},
    };
    using Fn = f64 (*)(f64);
    const Fn logs[] = {static_cast<Fn>(plainLog), static_cast<Fn>(plainLog10), static_cast<Fn>(plainLog2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 n = 20001;
        for (u32 i = 0; i < n; ++i) {
            f64 x = c.from + (c.to - c.from) * f64(i) / f64(n - 1);
            if (c.ours == logs[0] || c.ours == logs[1] || c.ours == logs[2])
                x = std::exp(std::log(c.from) + (std::log(c.to) - std::log(c.from)) * f64(i) / f64(n - 1));
            f64 want = c.theirs(x), got = c.ours(x);
            f64 scale = std::fmax(1.0, std::fabs(want));
            ASSERT_NEAR(got, want, c.tolerance * scale) << "at " << x;
        }
    }
    struct Pair {
        f64 y, x;
    };
    for (Pair p : {Pair{1, 1}, Pair{1, -1}, Pair{-1, -1}, Pair{-1, 1}, Pair{0, -1}, Pair{3, 0}, Pair{-3, 0}, Pair{0, 0},
                   Pair{1e-9, -5}, Pair{-2, 1e-12}})
        EXPECT_NEAR(plainAtan2(p.y, p.x), std::atan2(p.y, p.x), 1e-14) << p.y << ", " << p.x;
    for (f64 x : {0.5, 2.0, 10.0, 0.01})
        for (f64 y : {-3.0, -0.5, 0.0, 0.7, 1.5, 12.0}) EXPECT_NEAR(plainPow(x, y) / std::pow(x, y), 1.0, 1e-13);
    EXPECT_EQ(plainPow(0.0, 2.0), 0.0);
    EXPECT_EQ(plainPow(0.0, 0.0), 1.0);
    // Edges: no argument leaves the normal range or the function.
    EXPECT_GT(plainExp(-1e9), 0.0);
    EXPECT_LT(plainExp(1e9), 1e305);
    EXPECT_GT(plainExp(std::nan("")), -1.0) << "not a number gives a number";
    EXPECT_EQ(plainLog(0), -745.0);
    EXPECT_EQ(plainLog(-1), -745.0);
    EXPECT_NEAR(plainLog(4.9e-324), std::log(4.9e-324), 1e-9);
    EXPECT_EQ(plainTanh(100.0), 1.0);
    EXPECT_EQ(plainTanh(-100.0), -1.0);
    EXPECT_EQ(plainSine(0.0), 0.0);
    // The single-precision forms round the double ones.
    for (f32 x : {-3.5f, -0.25f, 0.0f, 0.7f, 2.0f, 31.0f}) {
        EXPECT_EQ(plainSine(x), f32(plainSine(f64(x))));
        EXPECT_EQ(plainExp(x), f32(plainExp(f64(x))));
        EXPECT_EQ(plainTanh(x), f32(plainTanh(f64(x))));
    }
}

TEST(Approx, TheValuesAreTheSameBitsEverywhere) {
    u64 h = 0xcbf29ce484222325ull;
    auto add = [&](f64 v) {
        u8 b[8];
        std::memcpy(b, &v, 8);
        for (u8 x : b) h = (h ^ x) * 0x100000001b3ull;
    };
    for (i32 i = -1000; i <= 1000; ++i) {
        f64 x = i * 0.0371;
        add(plainSine(x));
        add(plainCosine(x));
        add(plainExp(x));
        add(plainTanh(x));
        add(plainAtan(x));
        add(plainLog(std::fabs(x) + 1e-3));
        add(plainPow(std::fabs(x) + 0.5, 0.37));
    }
    // Computed on one machine and checked on every other; a change to these
    // functions on purpose updates it.
    EXPECT_EQ(h, 0x5bac1fa5a83fb501ull) << std::hex << h;
}

// The array forms give the one-at-a-time functions' bits for every input: a
// sweep across each one's range (both lanes of a pair and an odd tail), the
// edges of its reductions, and values it hands back to the one-at-a-time
// function (NaN, infinities, zeros, subnormals, sine arguments of many turns).
TEST(Approx, TheArrayFormsGiveTheSameBits) {
    std::vector<f64> x;
    u32 seed = 99;
    for (int i = 0; i < 20001; ++i) {
        seed = seed * 1664525u + 1013904223u;
        f64 u = f64(seed >> 8) / 16777216.0;  // [0, 1)
        x.push_back((u - 0.5) * 1500);        // past exp's clamps
        x.push_back((u - 0.5) * 40);          // several sine turns
        x.push_back(std::ldexp(u + 0.25, int(seed % 600) - 300));
    }
    const f64 edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 700, -700, 700.0001, -700.0001, 709.78, -745.2,
                         3.14159265358979323846, -3.14159265358979323846, 1.57079632679489661923,
                         -1.57079632679489661923, 6.28318530717958647693, 1e9, -1e9, 6.6e9, 7e9, 1e300,
                         1.41421356237309504880, 1.4142135623730951, 2.2250738585072014e-308, 4.9e-324,
                         1e-310, 1.7976931348623157e308, INFINITY, -INFINITY, NAN, -NAN, 1e-9, 0.45 * 3.14159265358979323846};
    for (f64 e : edges) {
        x.push_back(e);
        x.push_back(std::nextafter(e, 0.0));
    }
    x.push_back(0.25);  // an odd count leaves a tail
    std::vector<f64> out(x.size());
    // A NaN's sign and payload are the compiler's choice of operand order, so
    // any NaN matches any other.
    auto same = [](f64 a, f64 b) { return (a != a && b != b) || std::memcmp(&a, &b, sizeof a) == 0; };
    // The exponential has an AVX form beside the plain one.
    for (bool plain : {false, true}) {
        gPlainVectorsOnly = plain;
        plainExpMany(x.data(), out.data(), u32(x.size()));
        gPlainVectorsOnly = false;
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_TRUE(same(out[i], plainExp(x[i]))) << "exp " << x[i] << " " << plain;
    }
    plainLogMany(x.data(), out.data(), u32(x.size()));
    for (size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(same(out[i], plainLog(x[i]))) << "log " << x[i];
    // The sine takes finite arguments whose turns fit an i64 (and a NaN).
    std::vector<f64> angles;
    for (f64 v : x)
        if (!(std::fabs(v) > 1e15)) angles.push_back(v);
    plainSineMany(angles.data(), out.data(), u32(angles.size()));
    for (size_t i = 0; i < angles.size(); ++i) ASSERT_TRUE(same(out[i], plainSine(angles[i]))) << "sine " << angles[i];
    plainTanMany(angles.data(), out.data(), u32(angles.size()));
    for (size_t i = 0; i < angles.size(); ++i) ASSERT_TRUE(same(out[i], plainTan(angles[i]))) << "tan " << angles[i];
    // In place.
    std::vector<f64> y = x;
    plainExpMany(y.data(), y.data(), u32(y.size()));
    for (size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(same(y[i], plainExp(x[i]))) << "exp in place " << x[i];
}

}  // namespace
}  // namespace vx
