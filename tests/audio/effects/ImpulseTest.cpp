/*
 * Checks the impulse-response processor by feeding it known responses and reading back what it
 * plays. The tests describe a response through sourceOf, build a node from it in Made, and mostly
 * send one unit sample through, so the output is the prepared response itself. They cover
 * resampling, the length cap, the end fade and unit energy, then the built-in cabinets that stand
 * in for missing samples, and the dry and bypass paths. The last test counts allocations while
 * processing and looks for blocks left behind when creation fails.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "core/audio/effects/Cabinets.h"
#include "core/audio/effects/Impulse.h"
#include "core/model/ImpulseLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

struct Made {
    ProcessorNode* node;
    Made(double rate, const f32* params, const ImpulseSource* source)
        : node(createImpulse(nullptr, rate, params, source)) {}
    ~Made() { node->destroy(node->self); }
    // Takes the input by value, so the caller's signal stays intact for comparison, and processes
    // it in place as one single-channel block.
    std::vector<f32> run(std::vector<f32> x) {
        f32* channels[2] = {x.data(), x.data()};
        node->process(node->self, channels, 1, u32(x.size()));
        return x;
    }
};

// The source only points into `samples`, so the vector must outlive its use.
ImpulseSource sourceOf(std::vector<f32>& samples, double rate, u8 standIn = 0) {
    ImpulseSource s{};
    s.samples = samples.empty() ? nullptr : samples.data();
    s.frames = u32(samples.size());
    s.rate = rate;
    s.standIn = standIn;
    return s;
}

std::vector<f32> impulse(u32 n) {
    std::vector<f32> x(n, 0.0f);
    x[0] = 1;
    return x;
}

// The first case cuts 144000 frames to 96001, two seconds at 48 kHz plus one sample; the third
// turns 1000 frames into 500 because the rate halves.
TEST(Impulse, ResponsesAreResampledCutFadedAndOfUnitEnergy) {
    struct {
        u32 frames;
        double sourceRate, rate;
        u32 length;
        bool faded;
    } cases[] = {
        {3 * 48000, 48000, 48000, 96001, true},
        {48000, 48000, 48000, 48000, false},
        {1000, 96000, 48000, 500, false},
        {8192, 48000, 48000, 8192, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<f32> samples(c.frames);
        for (u32 i = 0; i < c.frames; ++i) samples[i] = f32(std::cos(0.01 * i)) * 0.5f;
        ImpulseSource source = sourceOf(samples, c.sourceRate);
        Made ir(c.rate, nullptr, &source);
        ASSERT_TRUE(impulseReady(ir.node));
        EXPECT_EQ(impulseLength(ir.node), c.length);
        EXPECT_EQ(ir.node->latency, 0u);
        std::vector<f32> y = ir.run(impulse(c.length + 10));
        double energy = 0;
        for (f32 v : y) energy += double(v) * v;
        EXPECT_NEAR(energy, 1.0, 1e-4);
        // The partitioned part leaves rounding noise far below the response.
        EXPECT_LT(std::fabs(y[c.length]), 1e-7f);
        EXPECT_EQ(std::fabs(y[c.length - 1]) < 1e-7f, c.faded);
        double step = c.sourceRate / c.rate;
        // samples[0] is 0.5 in each case, so this ratio recovers the gain that unit energy
        // required.
        f32 scale = y[0] / samples[0];
        // The last 64 samples are left out so that a fade does not count as a mismatch. At step 2,
        // y[97] is compared with samples[194].
        for (u32 k = 0; k + 64 < c.length; k += 97) ASSERT_NEAR(y[k], samples[u32(k * step)] * scale, 1e-5) << k;
    }
}

TEST(Impulse, StandInsPlayTheBuiltInCabinets) {
    std::vector<f32> none;
    ImpulseSource source = sourceOf(none, 48000, 2);
    source.frames = 96000;  // known by reference, samples missing
    Made ir(48000, nullptr, &source);
    ASSERT_TRUE(impulseReady(ir.node));
    unsigned n = 0;
    const f32* cabinet = cabinetResponse(1, 0, 1, &n);  // "Miked 4x12 Greenback", "Dynamic", "Edge"
    EXPECT_EQ(impulseLength(ir.node), n);
    std::vector<f32> y = ir.run(impulse(n));
    double energy = 0;
    for (u32 i = 0; i < n; ++i) energy += double(cabinet[i]) * cabinet[i];
    for (u32 i = 0; i < n; i += 31) ASSERT_NEAR(y[i], cabinet[i] / std::sqrt(energy), 1e-5) << i;
    source.standIn = 0;
    Made silent(48000, nullptr, &source);
    EXPECT_FALSE(impulseReady(silent.node));
}

TEST(Impulse, MixLevelAndTheAbsentResponse) {
    std::vector<f32> samples(300, 0.1f);
    ImpulseSource source = sourceOf(samples, 48000);
    std::vector<f32> x(1000);
    for (u32 i = 0; i < x.size(); ++i) x[i] = f32(std::sin(0.05 * i));
    // Entry 4 at 0 leaves only the dry signal, and the gain in entry 1 still applies to it: 6 dB
    // is 10^(6/20) = 10^0.3, about 1.995.
    f32 dry[5] = {0, 6, 20, 20000, 0};
    Made ir(48000, dry, &source);
    std::vector<f32> y = ir.run(x);
    for (u32 i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i] * f32(std::pow(10.0, 0.3)), 1e-5) << i;
    // Without a response the input must come back bit for bit, whatever the gain and mix say.
    f32 quiet[5] = {0, -24, 100, 5000, 100};
    Made absent(48000, quiet, nullptr);
    EXPECT_FALSE(impulseReady(absent.node));
    std::vector<f32> same = absent.run(x);
    EXPECT_EQ(std::memcmp(same.data(), x.data(), x.size() * 4), 0);
}

TEST(Impulse, ProcessingNeitherAllocatesNorLeaks) {
    // Declared outside the inner scope, so the node and buffers are gone before the leak check.
    test::LiveCheck live;
    {
        std::vector<f32> samples(20000);
        for (u32 i = 0; i < samples.size(); ++i) samples[i] = f32(std::exp(-0.001 * i) * std::sin(0.3 * i));
        ImpulseSource source = sourceOf(samples, 44100);
        Made ir(48000, nullptr, &source);
        std::vector<f32> left(512, 0.25f), right(512, -0.25f);
        f32* channels[2] = {left.data(), right.data()};
        u64 before = defaultAllocatorStats().allocationsEver;
        // 25600 frames in total, more than the roughly 21769 that the response has after
        // resampling to 48 kHz.
        for (int i = 0; i < 50; ++i) ir.node->process(ir.node->self, channels, 2, 512);
        ir.node->setParam(ir.node->self, 1, -6);
        ir.node->setParam(ir.node->self, 3, 4000);
        ir.node->reset(ir.node->self);
        EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
    }
    live.expectNoLeak();
    // Creation may give null or a working node here; either way no block may stay live.
    for (u64 failAt = 1; failAt < 16; ++failAt) {
        test::FailingAllocator failing(failAt);
        std::vector<f32> samples(10000, 0.01f);
        ImpulseSource source = sourceOf(samples, 48000);
        ProcessorNode* node = createImpulse(failing.get(), 48000, nullptr, &source);
        if (node) node->destroy(node->self);
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
    }
}

}  // namespace
}  // namespace vx
