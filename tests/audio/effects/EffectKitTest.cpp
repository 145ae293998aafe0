#include <cmath>
#include <limits>

#include "core/audio/effects/EffectKit.h"
#include "core/model/Processors.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

TEST(Lfo, ShapesAndARandomValuePerCycle) {
    // The square flips exactly at 0.5, so 0.49 and 0.5 bracket the edge. The rising saw at 0.75
    // gives 2 * 0.75 - 1 = 0.5. Shape 99 is unknown and reads as 0.
    struct Case {
        u32 shape;
        float phase, value;
    } cases[] = {
        {kLfoSine, 0.25f, 1.0f},     {kLfoTriangle, 0.5f, 1.0f}, {kLfoTriangle, 0.0f, -1.0f},
        {kLfoSawUp, 0.75f, 0.5f},    {kLfoSawDown, 0.75f, -0.5f}, {kLfoSquare, 0.49f, 1.0f},
        {kLfoSquare, 0.5f, -1.0f},   {99, 0.3f, 0.0f},
    };
    for (const Case& c : cases) {
        Lfo lfo{c.phase, 0, 0, 0};
        EXPECT_NEAR(lfo.value(c.shape), c.value, 1e-6) << c.shape << " at " << c.phase;
    }
    Lfo lfo{};
    lfo.step(0.6f);
    EXPECT_EQ(lfo.random, 0.0f);  // no wrap yet, no new value
    lfo.step(0.6f);
    EXPECT_NEAR(lfo.phase, 0.2f, 1e-6);
    // One step of test::noise's recurrence from seed 0 leaves just the additive constant. Its top
    // 24 bits, 3960563, give a value near -0.528.
    EXPECT_EQ(lfo.seed, 1013904223u);
    EXPECT_EQ(lfo.random, float(1013904223u >> 8) / 8388608.0f - 1.0f);
    EXPECT_EQ(lfo.value(kLfoRandom), lfo.random);
    EXPECT_DOUBLE_EQ(kBeats[5], 1.0);
    EXPECT_DOUBLE_EQ(kBeats[8], 1.0 / 3.0);
}

TEST(Lfo, SyncedRatesFollowTheSongPosition) {
    Lfo lfo{};
    SongPosition position{};
    position.tempo = 90;
    position.beats = 2.5;
    position.playing = 1;
    // Differs from the zeroed LFO's counter, so the first begin() re-locks the phase.
    position.gridCounter = 7;
    // The result is cycles per sample: 90 BPM is 1.5 beats a second, at one beat per cycle. The
    // free rate of 3 Hz plays no part.
    EXPECT_FLOAT_EQ(lfo.begin(&position, 3.0f, 5, 48000.0f), float(90.0 / 60.0 / 1.0 / 48000.0));
    EXPECT_EQ(lfo.gridCounter, 7u);
    EXPECT_FLOAT_EQ(lfo.phase, 0.5f);  // re-locked: 2.5 beats into one-beat cycles
    lfo.phase = 0.9f;
    lfo.begin(&position, 3.0f, 5, 48000.0f);
    EXPECT_FLOAT_EQ(lfo.phase, 0.9f);  // same grid step: free-running
    // Without a position the tempo is taken as 120; choice 3 lasts four beats, giving 0.5 Hz.
    EXPECT_FLOAT_EQ(lfo.begin(nullptr, 3.0f, 3, 48000.0f), float(120.0 / 60.0 / 4.0 / 48000.0));
    EXPECT_FLOAT_EQ(lfo.begin(&position, 3.0f, 0, 48000.0f), 3.0f / 48000.0f);   // "Off"
    EXPECT_FLOAT_EQ(lfo.begin(&position, 3.0f, 10, 48000.0f), 3.0f / 48000.0f);  // no such choice
    position.tempo = 1;  // 1 or less reads as 120
    EXPECT_FLOAT_EQ(lfo.begin(&position, 3.0f, 5, 48000.0f), float(120.0 / 60.0 / 48000.0));
}

// The delay's catalogue row: time 20-2000 (375), ..., pingpong a choice 0-1.
struct Fake {
    ProcessorNode head;
    Allocator* alloc;
    f32 rate;
    f32 params[7];
};

TEST(EffectKit, ParametersAreClampedAgainstTheCatalogue) {
    const ProcessorInfo* delay = processorInfo(kProcessorDelay);
    ASSERT_NE(delay, nullptr);
    ASSERT_GE(delay->paramCount, 6u);
    const u32 n = delay->paramCount;
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    f32 src[32] = {}, dst[32] = {};
    for (u32 i = 0; i < n; ++i) src[i] = delay->params[i].defaultValue;
    src[0] = nan;
    src[1] = inf;
    src[2] = 1e9f;
    src[5] = 0.6f;  // a choice
    clampParams(dst, src, kProcessorDelay, n);
    // Infinity falls back to the default like NaN, while the finite 1e9 stops at the maximum.
    EXPECT_EQ(dst[0], delay->params[0].defaultValue);
    EXPECT_EQ(dst[1], delay->params[1].defaultValue);
    EXPECT_EQ(dst[2], delay->params[2].maximum);
    EXPECT_EQ(dst[5], 1.0f);
    clampInto(dst, src, kProcessorDelay, n);
    EXPECT_EQ(dst[5], 0.6f);  // no rounding
    clampInto(dst, nullptr, kProcessorDelay, n);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(dst[i], delay->params[i].defaultValue) << i;

    Fake fake{};
    clampParams(fake.params, nullptr, kProcessorDelay, 7);
    f32 before[7];
    std::copy(fake.params, fake.params + 7, before);
    setParamOf<Fake, kProcessorDelay, 7>(&fake, 7, 1000.0f);  // index = count: nothing
    EXPECT_TRUE(std::equal(before, before + 7, fake.params));
    setParamOf<Fake, kProcessorDelay, 7>(&fake, 0, 5.0f);
    EXPECT_EQ(fake.params[0], delay->params[0].minimum);
    setParamOf<Fake, kProcessorDelay, 7>(&fake, 5, 1.6f);
    EXPECT_EQ(fake.params[5], 1.0f);  // a 0-1 choice: 1.6 clamps to 1
}

}  // namespace
}  // namespace vx
