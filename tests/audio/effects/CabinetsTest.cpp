/*
 * Checks the table of cabinet recipes and the responses that cabinetResponse returns for a
 * cabinet, microphone and position. The recipe test reads the table directly, while the spectral
 * tests turn each response into a power spectrum with powerOf and compare frequency bands through
 * band and db. Other tests pin lengths, clamping, levels and the exact bytes, so a change in the
 * synthesis shows up both as a broken property and as a different hash. The last test covers the
 * random generator on its own.
 */
#include <cmath>
#include <vector>

#include "core/audio/effects/Cabinets.h"
#include "tests/audio/effects/PowerSpectrum.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

std::vector<double> powerOf(const f32* x, u32 n, u32 size) { return test::powerSpectrum(x, n, size); }

// Mean power between lo and hi Hz.
double band(const std::vector<double>& power, double lo, double hi) {
    // A spectrum of 2049 bins comes from a transform of 4096, so per is bins per hertz. The range
    // must hold at least one bin, or the mean becomes 0/0.
    double per = double(2 * (power.size() - 1)) / kCabinetRate, sum = 0;
    u32 from = u32(std::ceil(lo * per)), to = u32(std::floor(hi * per)), count = 0;
    for (u32 k = from; k <= to && k < power.size(); ++k, ++count) sum += power[k];
    return sum / count;
}

double db(double ratio) { return 10 * std::log10(ratio); }

TEST(Cabinets, EveryRecipeKeepsToTheRangesAndTheSeedRule) {
    for (u32 row = 0; row < kCabinetRecipeCount; ++row) {
        const CabinetRecipe& r = kCabinetRecipes[row];
        SCOPED_TRACE(row);
        // Rows run by cabinet, then five microphones, then nine positions. Row 100 gives c = 2, m
        // = 11 % 5 = 1 and p = 1, so its seed must be 1211.
        u32 c = row / 45, m = row / 9 % 5, p = row % 9;
        EXPECT_EQ(r.seed, 1000 + 100 * c + 10 * m + p);
        EXPECT_TRUE(r.highPass >= 77.65f && r.highPass <= 200.0f);
        EXPECT_TRUE(r.highPassQ >= 0.434f && r.highPassQ <= 3.0f);
        for (const CabinetResonance& s : r.resonances) {
            EXPECT_TRUE(s.frequency >= 60.0f && s.frequency <= 10990.0f) << s.frequency;
            EXPECT_TRUE(s.gain >= -15.0f && s.gain <= 15.0f);
            EXPECT_TRUE(s.q >= 0.4f && s.q <= 8.0f);
        }
        EXPECT_TRUE(r.lowPass >= 4000.0f && r.lowPass <= 12000.0f);
        EXPECT_TRUE(r.lowPassOrder >= 2.0f && r.lowPassOrder <= 12.0f);
        EXPECT_TRUE(r.floor >= -60.0f && r.floor <= -15.0f);
        EXPECT_TRUE(r.tilt >= -6.0f && r.tilt <= 8.08f);
        EXPECT_TRUE(r.level >= -30.0f && r.level <= 7.53f);
        for (f32 d : r.ripple) EXPECT_TRUE(d >= 0.11f && d <= 2.5f);
    }
}

TEST(Cabinets, LookupsClampAndGiveTheLengths) {
    unsigned n = 0;
    // This compares addresses, not samples: out-of-range indices must return the very array of
    // entry 0, 0, 0, and a null length pointer must be accepted.
    EXPECT_EQ(cabinetResponse(9, 9, 9, &n), cabinetResponse(0, 0, 0, nullptr));
    EXPECT_EQ(n, 2048u);
    const f32* room = cabinetResponse(0, 0, 7, &n);
    EXPECT_EQ(n, 8192u);
    EXPECT_NE(room, nullptr);
    const f32* small = cabinetResponse(0, 0, 8, &n);
    EXPECT_EQ(n, 4608u);
    double peak = 0, tail = 0;
    for (u32 i = 0; i < 4512; ++i) peak = std::fmax(peak, std::fabs(small[i]));
    // The last eight samples must have faded below a thousandth of the peak, so the response
    // doesn't end in an audible step.
    for (u32 i = 4600; i < 4608; ++i) tail = std::fmax(tail, std::fabs(small[i]));
    EXPECT_LT(tail, 1e-3 * peak);
    // Reads one past the reported length: the storage must go on with a zero there.
    EXPECT_EQ(small[4608], 0.0f);
}

// Every response at unit mean power over 80 Hz-6 kHz, measured as the cabinets
// are levelled (power interpolated between bins at 80 · 1.02^k Hz).
TEST(Cabinets, EveryResponseHasUnitMeanPowerFrom80HzTo6kHz) {
    for (u32 c = 0; c < kCabinetCount; ++c)
        for (u32 m = 0; m < kMicCount; ++m)
            for (u32 p = 0; p < kPositionCount; ++p) {
                unsigned n = 0;
                const f32* r = cabinetResponse(c, m, p, &n);
                // The transform is at least twice as long as the response: 4096 for 2048 samples,
                // 16384 for 4608 or 8192.
                u32 size = n <= 2048 ? 4096 : 16384;
                std::vector<double> power = powerOf(r, n, size);
                double sum = 0;
                u32 count = 0;
                for (u32 k = 0;; ++k) {
                    double at = 80.0 * std::pow(1.02, k) * size / kCabinetRate;
                    u32 b = u32(at);
                    sum += power[b] + (power[b + 1] - power[b]) * (at - b);
                    ++count;
                    // Steps of 2 % weigh each octave equally. The last point is k = 218, at about
                    // 5997 Hz, because the next would pass 6000; that makes 219 points.
                    if (80.0 * std::pow(1.02, k + 1) > 6000.0) break;
                }
                EXPECT_EQ(count, 219u);
                EXPECT_NEAR(sum / count, 1.0, 2e-3) << c << " " << m << " " << p;
            }
}

// What the names promise: a guitar cabinet rolls off above about 5 kHz; the
// microphone on the cap is brighter than at the edge, which is brighter than
// four feet back; a condenser is brighter than a broadcast microphone; the
// rooms ring on past the close responses.
TEST(Cabinets, ResponsesSoundLikeTheirNames) {
    for (u32 c = 0; c < kCabinetCount; ++c)
        for (u32 m = 0; m < kMicCount; ++m) {
            SCOPED_TRACE(testing::Message() << "cabinet " << c << " mic " << m);
            double brightness[kNearPositions];
            for (u32 p = 0; p < kNearPositions; ++p) {
                std::vector<double> power = powerOf(cabinetResponse(c, m, p, nullptr), 2048, 4096);
                // Every band is taken relative to 500-3000 Hz of the same response, so overall
                // level cancels out.
                double body = band(power, 500, 3000);
                EXPECT_LT(db(band(power, 10000, 20000) / body), -15.0) << p;
                EXPECT_LT(db(band(power, 15000, 24000) / body), -18.0) << p;
                EXPECT_LT(db(band(power, 20, 50) / body), -6.0) << p;
                brightness[p] = db(band(power, 4000, 8000) / body);
            }
            EXPECT_GT(brightness[0], brightness[1] + 3);  // Cap over Edge
            EXPECT_GT(brightness[2], brightness[1]);      // Cone over Edge
            EXPECT_GT(brightness[1], brightness[6] + 2);  // Edge over 4 ft Back
            EXPECT_GT(brightness[0], brightness[6] + 8);
        }
    for (u32 c = 0; c < kCabinetCount; ++c) {
        auto at = [&](u32 m) {
            std::vector<double> power = powerOf(cabinetResponse(c, m, 0, nullptr), 2048, 4096);
            return db(band(power, 4000, 8000) / band(power, 500, 3000));
        };
        EXPECT_GT(at(3), at(2) + 3) << c;  // Condenser over Broadcast
    }
    for (u32 p = 7; p < 9; ++p) {
        unsigned n = 0;
        const f32* room = cabinetResponse(1, 0, p, &n);
        double early = 0, late = 0;
        // Splits the energy at sample 2048, the length of a close response; what lies beyond must
        // exceed 2 % of what comes before.
        for (u32 i = 0; i < n; ++i) (i < 2048 ? early : late) += double(room[i]) * room[i];
        EXPECT_GT(late, 0.02 * early) << p;
    }
}

// The responses are frozen: a change to a recipe, a room or the synthesis
// changes this hash.
TEST(Cabinets, AllResponsesHashToTheFrozenValue) {
    // 64-bit FNV-1a over the raw float bytes. It depends on loop order and on every bit, so even a
    // last-digit rounding difference changes the result.
    u64 hash = 14695981039346656037ull;
    for (u32 c = 0; c < kCabinetCount; ++c)
        for (u32 m = 0; m < kMicCount; ++m)
            for (u32 p = 0; p < kPositionCount; ++p) {
                unsigned n = 0;
                const f32* r = cabinetResponse(c, m, p, &n);
                const auto* bytes = reinterpret_cast<const u8*>(r);
                for (u64 i = 0; i < u64(n) * 4; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
            }
    EXPECT_EQ(hash, 10846318583721534173ull) << hash;
}

TEST(Cabinets, GaussianHasUnitVarianceAndIsRepeatable) {
    Random a{42}, b{42};
    double sum = 0, squares = 0;
    for (int i = 0; i < 100000; ++i) {
        double g = a.gaussian();
        EXPECT_EQ(g, b.gaussian());
        sum += g;
        squares += g * g;
    }
    // Over 100000 draws the mean has a standard error near 0.003 and the variance near 0.0045, so
    // 0.02 leaves ample room. The mean square can stand for the variance because the mean is close
    // to zero.
    EXPECT_NEAR(sum / 100000, 0.0, 0.02);
    EXPECT_NEAR(squares / 100000, 1.0, 0.02);
}

}  // namespace
}  // namespace vx
