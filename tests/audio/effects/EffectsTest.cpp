// What every built-in effect owes the engine, checked over the whole table:
// made from any parameter values, never a NaN or infinity out of finite
// input, nothing allocated while processing, every byte given back, the same
// bits on every run, and silence in giving silence out.
#include <cstring>
#include <limits>

#include "tests/audio/effects/EffectTestKit.h"

namespace vx {
namespace {

using test::Effect;

constexpr u32 kEffectTypes[] = {
    kProcessorDrive,   kProcessorReverb,  kProcessorCompressor, kProcessorDelay,      kProcessorChorus,
    kProcessorWah,     kProcessorEq,      kProcessorPhaser,     kProcessorFlanger,    kProcessorCrusher,
    kProcessorTremolo, kProcessorAutoFilter, kProcessorWidener, kProcessorHall,       kProcessorDuck,
    kProcessorDynEq,   kProcessorTape,    kProcessorVinyl,      kProcessorClipper,
};

bool allFinite(const std::vector<f32>& x) {
    for (f32 v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

void keyed(ProcessorNode* node) {
    if (node->trigger) node->trigger(node->self, 1, 7, 1.0f);
}

TEST(Effects, EveryTypeIsMadeWithItsHead) {
    for (u32 type : kEffectTypes) {
        test::LiveCheck live;
        {
            Effect e(type, 44100);
            ASSERT_NE(e.node, nullptr) << type;
            EXPECT_EQ(e.node->type, type);
            EXPECT_EQ(e.node->self, static_cast<void*>(e.node));
            EXPECT_EQ(e.node->latency, type == kProcessorClipper ? 31u : 0u);
            bool keyedType = type == kProcessorDuck || type == kProcessorDynEq;
            EXPECT_EQ(e.node->trigger != nullptr, keyedType) << type;
            bool reads = keyedType || type == kProcessorCompressor;
            EXPECT_EQ(e.node->reading != nullptr, reads) << type;
            EXPECT_EQ(e.node->position, nullptr);
        }
        live.expectNoLeak();
    }
}

TEST(Effects, FailedAllocationsGiveNullAndLeakNothing) {
    for (u32 type : kEffectTypes) {
        std::vector<f32> p = test::paramsOf(type);
        for (u64 failAt = 1; failAt <= 3; ++failAt) {
            test::FailingAllocator failing(failAt);
            PatchNode n{};
            initNode(&n, u8(type));
            ProcessorNode* node = createProcessor(failing.get(), 44100, n);
            if (node) node->destroy(node->self);
            EXPECT_EQ(failing.liveBlocks, 0) << type << " failing at " << failAt;
            EXPECT_EQ(failing.liveBytes, 0) << type;
        }
    }
}

// Each parameter at NaN, ±infinity and both ends of its range, given at
// creation and again through setParam, then a burst of full-scale noise.
TEST(Effects, AnyParameterValueKeepsTheOutputFiniteAndAllocatesNothing) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    std::vector<f32> burst = test::noise(4096);
    for (u32 type : kEffectTypes) {
        const ProcessorInfo* info = processorInfo(type);
        for (u32 index = 0; index < info->paramCount; ++index) {
            const ProcessorParam& param = info->params[index];
            for (f32 value : {nan, inf, -inf, param.minimum, param.maximum}) {
                test::LiveCheck live;
                {
                    Effect atCreate(type, 44100, {{index, value}});
                    Effect atSet(type, 44100);
                    for (Effect* e : {&atCreate, &atSet}) {
                        keyed(e->node);
                        u64 before = defaultAllocatorStats().allocationsEver;
                        e->set(index, value);
                        e->set(info->paramCount, value);  // past the end: ignored
                        std::vector<f32> l = burst, r = test::noise(4096, 777);
                        e->run(l, &r);
                        std::vector<f32> mono = burst;
                        e->run(mono);
                        if (e->node->reading) { EXPECT_TRUE(std::isfinite(e->node->reading(e->node->self))); }
                        e->node->reset(e->node->self);
                        EXPECT_EQ(defaultAllocatorStats().allocationsEver, before)
                            << info->key << " " << param.key << " = " << value;
                        EXPECT_TRUE(allFinite(l) && allFinite(r) && allFinite(mono))
                            << info->key << " " << param.key << " = " << value;
                    }
                }
                live.expectNoLeak();
            }
        }
    }
}

TEST(Effects, TheSameInputGivesTheSameBits) {
    for (u32 type : kEffectTypes) {
        std::vector<f32> outs[2][2];
        for (auto& out : outs) {
            Effect e(type, 48000);
            keyed(e.node);
            out[0] = test::noise(20000, 5);
            out[1] = test::noise(20000, 6);
            for (f32& x : out[0]) x *= 0.5f;
            e.run(out[0], &out[1]);
        }
        EXPECT_EQ(0, std::memcmp(outs[0][0].data(), outs[1][0].data(), 20000 * sizeof(f32))) << type;
        EXPECT_EQ(0, std::memcmp(outs[0][1].data(), outs[1][1].data(), 20000 * sizeof(f32))) << type;
    }
}

// Silence stays silence; a tiny impulse dies away to exact zeros (states
// below 1e-20 are flushed, and the long tails stop at their silence limits).
TEST(Effects, SilenceInGivesSilenceOut) {
    SongPosition stopped{};
    stopped.tempo = 120;
    for (u32 type : kEffectTypes) {
        Effect e(type, 44100);
        e.node->position = &stopped;  // the vinyl makes no noise while stopped
        std::vector<f32> l(44100, 0.0f), r(44100, 0.0f);
        e.run(l, &r);
        EXPECT_EQ(test::peakOf(l) + test::peakOf(r), 0.0) << type;
        e.node->reset(e.node->self);
        std::vector<f32> tiny = test::impulse(44100 * 16, 1e-30f), tinyR = tiny;
        e.run(tiny, &tinyR);
        size_t last = tiny.size() - 512;
        EXPECT_EQ(test::peakOf(tiny, last) + test::peakOf(tinyR, last), 0.0) << type;
    }
}

TEST(Effects, NoChannelsLeavesEverythingAlone) {
    for (u32 type : kEffectTypes) {
        Effect e(type, 44100);
        e.node->process(e.node->self, nullptr, 0, 512);
    }
}

}  // namespace
}  // namespace vx
