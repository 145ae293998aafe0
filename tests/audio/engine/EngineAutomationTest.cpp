// Automation curves and layers as the engine plays them: what reaches a probe
// instrument's `control`, channel mix and element mix, frame by frame.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/Engine.h"
#include "core/model/Automation.h"
#include "core/model/Drums.h"
#include "tests/audio/engine/EngineTestKit.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr f64 kRate = 44100;
constexpr u32 kBlock = 512;

// The probe of the kit, also recording `control` ('c': key = number, string =
// kind, value) and element mixes ('e': key = element, value = level).
struct Probe : test::Probe {
    Probe() {
        table.control = [](void* p, u8 c, u8 kind, u8 number, i32 v) {
            test::Probe::of(p)->calls.push_back({'c', c, number, 0, kind, test::Probe::of(p)->frames, f32(v)});
        };
        table.setElementMix = [](void* p, u8 c, u8 e, const DrumMix& m) {
            test::Probe::of(p)->calls.push_back({'e', c, e, 0, 0, test::Probe::of(p)->frames, f32(m.volume)});
        };
    }
    std::vector<Call> only(char what) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what) out.push_back(c);
        return out;
    }
};

struct Rig : test::ProbeRig<Probe> {
    explicit Rig(u8 slot = kSlotSoundFont) : ProbeRig(kRate, kBlock, slot) {}
};

PlaybackSnapshot* songWith(u8 slot = kSlotSoundFont) {
    PlaybackSnapshot* s = test::snapshotOf({test::span(0, 50, 60, 1, slot)}, 60, slot);
    return s;
}

// Adds a curve on route 0 with the given points (time, value, shape).
void addCurve(PlaybackSnapshot* s, u8 kind, u8 number, std::vector<CurvePoint> points, u8 lane = 0) {
    CurveRoute c;
    std::memset(&c, 0, sizeof c);
    c.target = {0, kind, number, lane};
    c.firstPoint = s->curvePoints.count;
    c.pointCount = u32(points.size());
    c.maximum = 1;
    for (const CurvePoint& p : points) s->curvePoints.push(p);
    s->curves.push(c);
}

CurvePoint point(f64 t, i32 v, u8 shape = kShapeHold) { return CurvePoint{t, v, shape, 0, {0, 0}}; }

TEST(EngineAutomation, ControllerKindsSendOnlyWhereTheCurveHasAValue) {
    struct Case {
        u8 kind, number;
        i32 value;
        i32 sent;  // what the instrument is given
    };
    const Case cases[] = {{kCurveCc, 7, 90, 90},         {kCurvePitchBend, 0, -3000, -3000},
                          {kCurvePressure, 0, 200, 127}, {kCurveProgram, 0, 33, 33},
                          {kCurveCc, 1, -5, 0},          {kCurvePitchBend, 0, 9000, 8191}};
    for (const Case& c : cases) {
        Rig r;
        PlaybackSnapshot* s = songWith();
        addCurve(s, c.kind, c.number, {point(0.5, c.value)});
        test::handOver(*r.e, s);
        r.e->play(0);
        r.frames(u32(0.4 * kRate));
        EXPECT_TRUE(r.probe.only('c').empty()) << "no point before now sends nothing, kind " << int(c.kind);
        r.frames(u32(0.2 * kRate));
        auto sent = r.probe.only('c');
        ASSERT_EQ(sent.size(), 1u) << int(c.kind);
        EXPECT_EQ(sent[0].string, c.kind);
        EXPECT_EQ(sent[0].key, c.number);
        EXPECT_EQ(sent[0].value, f32(c.sent));
        // Sent at the first grid step at or after the point.
        EXPECT_EQ(sent[0].frame, u64(std::ceil(0.5 * kRate / 64)) * 64);
    }
}

TEST(EngineAutomation, ALinearCurveSendsEachRoundedValueOnceAtItsGridStep) {
    Rig r;
    PlaybackSnapshot* s = songWith();
    addCurve(s, kCurveCc, 11, {point(0, 0, kShapeLinear), point(1, 127)});
    test::handOver(*r.e, s);
    r.e->play(0);
    r.frames(u32(1.2 * kRate));
    auto sent = r.probe.only('c');
    ASSERT_EQ(sent.size(), 128u);
    i32 last = -1;
    for (const auto& c : sent) {
        f64 t = f64(c.frame) / kRate + 1e-7;
        EXPECT_EQ(c.value, std::round(127 * (t < 1 ? t : 1))) << c.frame;
        EXPECT_GT(i32(c.value), last);
        last = i32(c.value);
        EXPECT_EQ(c.frame % 64, 0u);
    }
    EXPECT_EQ(last, 127);
}

TEST(EngineAutomation, GridStepsWithNothingToApplyJoinOneRenderCall) {
    // A second of a held note in 512-frame blocks: a grid step that changes
    // nothing does not cut the instrument's render call; one that changes a
    // value ends the call before it, so the value still lands on its step.
    struct Case {
        const char* name;
        std::vector<CurvePoint> points;  // a volume curve on the note's track; none without
        u32 extraCalls;                  // render calls beyond one a block
    };
    const u32 blocks = u32(std::ceil(kRate / kBlock));
    const Case cases[] = {
        {"no curve", {}, 0},
        {"one value from the start", {point(0, 90)}, 0},
        {"a step at 0.5 s", {point(0, 90), point(0.5, 40)}, 1},
    };
    for (const Case& c : cases) {
        Rig r;
        PlaybackSnapshot* s = songWith();
        if (!c.points.empty()) addCurve(s, kCurveVolume, 0, c.points);
        test::handOver(*r.e, s);
        r.e->play(0);
        r.frames(u32(kRate));
        EXPECT_EQ(r.probe.renders, blocks + c.extraCalls) << c.name;
        if (c.points.size() == 2) {
            auto mixes = r.probe.only('m');
            ASSERT_FALSE(mixes.empty());
            EXPECT_EQ(mixes.back().frame, u64(std::ceil(0.5 * kRate / 64)) * 64) << c.name;
        }
    }
}

TEST(EngineAutomation, ATempoChangeStillReachesTheSynthesizerOnItsGridStep) {
    // 120 bpm, then 60 from beat 2 (0.5 s): the synthesizer's tempo is sent
    // once at the start and once at the first grid step at or after the
    // change, though no curve moves there.
    struct TempoProbe : Probe {
        TempoProbe() {
            table.setTempo = [](void* p, f64 bpm) {
                test::Probe::of(p)->calls.push_back({'t', 0, 0, 0, 0, test::Probe::of(p)->frames, f32(bpm)});
            };
        }
    };
    test::ProbeRig<TempoProbe> r(kRate, kBlock, kSlotSynth);
    PlaybackSnapshot* s = songWith(kSlotSynth);
    s->tempo.setTempo(960, 60.0, false);
    test::handOver(*r.e, s);
    r.e->play(0);
    r.frames(u32(kRate));
    auto sent = r.probe.only('t');
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value, 120.0f);
    EXPECT_EQ(sent[0].frame, 0u);
    EXPECT_EQ(sent[1].value, 60.0f);
    EXPECT_EQ(sent[1].frame, u64(std::ceil(0.5 * kRate / 64)) * 64);
}

TEST(EngineAutomation, ALoopBackIntoAnEarlierHeldValueSendsItAgain) {
    // A controller holds 10 from the start and 20 from 0.5 s, in a loop of
    // 0-1 s: each pass sends 10 at the loop's start and 20 at 0.5 s, though
    // the grid had last read 20 there.
    Rig r;
    PlaybackSnapshot* s = songWith();
    addCurve(s, kCurveCc, 1, {point(0, 10), point(0.5, 20)});
    s->loopOn = 1;
    s->loopStart = 0;
    s->loopEnd = 1;
    test::handOver(*r.e, s);
    r.e->play(0);
    r.frames(u32(2.6 * kRate));
    auto sent = r.probe.only('c');
    const u64 half = u64(std::ceil(0.5 * kRate / 64)) * 64;
    ASSERT_EQ(sent.size(), 6u);
    for (u32 k = 0; k < 6; ++k) {
        EXPECT_EQ(sent[k].value, k % 2 ? 20.0f : 10.0f) << k;
        EXPECT_EQ(sent[k].frame, (k / 2) * u64(kRate) + (k % 2 ? half : 0)) << k;
    }
}

TEST(EngineAutomation, PointsUpToANotesStartReachItBeforeItSounds) {
    // A note off the 64-frame grid, with a program change, a controller and a
    // bend on its very tick or a little before it: each value is sent at the
    // note's frame, ahead of the note; a later point waits for its grid step.
    struct Case {
        u8 kind, number;
        f64 pointAt;  // seconds before the note (0: on its tick)
    };
    const Case cases[] = {{kCurveProgram, 0, 0},     {kCurveCc, 7, 0},           {kCurvePitchBend, 0, 0},
                          {kCurveProgram, 0, 0.0004}, {kCurveCc, 10, 0.0001}, {kCurvePitchBend, 0, 0.0002}};
    const f64 noteAt = 0.5 + 21.0 / kRate;  // frame 22071: phase 55 of its grid step
    const u64 noteFrame = u64(std::ceil(noteAt * kRate - 1e-9));
    ASSERT_NE(noteFrame % 64, 0u);
    for (const Case& c : cases) {
        Rig r;
        PlaybackSnapshot* s = test::snapshotOf({test::span(noteAt, noteAt + 0.3, 60, 1)}, 60);
        addCurve(s, c.kind, c.number, {point(noteAt - c.pointAt, 33), point(noteAt + 0.0001, 44)});
        test::handOver(*r.e, s);
        r.e->play(0);
        r.frames(u32(0.6 * kRate));
        std::vector<Probe::Call> order;
        for (const auto& call : r.probe.calls)
            if (call.what == 'c' || call.what == 's') order.push_back(call);
        ASSERT_EQ(order.size(), 3u) << int(c.kind);
        EXPECT_EQ(order[0].what, 'c') << int(c.kind);
        EXPECT_EQ(order[0].value, 33.0f) << int(c.kind);
        EXPECT_EQ(order[0].frame, noteFrame) << int(c.kind);
        EXPECT_EQ(order[1].what, 's') << int(c.kind);
        EXPECT_EQ(order[1].frame, noteFrame) << int(c.kind);
        EXPECT_EQ(order[2].value, 44.0f) << "the later point at its grid step";
        EXPECT_EQ(order[2].frame % 64, 0u) << int(c.kind);
    }
}

TEST(EngineAutomation, StopReleasesThePedalAndCentresTheBend) {
    Rig r;
    PlaybackSnapshot* s = songWith();
    addCurve(s, kCurveCc, 64, {point(0, 127)});
    addCurve(s, kCurvePitchBend, 0, {point(0, 2000)});
    addCurve(s, kCurveCc, 1, {point(0, 100)});
    test::handOver(*r.e, s);
    r.e->play(0);
    r.frames(kBlock);
    ASSERT_EQ(r.probe.only('c').size(), 3u);
    r.e->stop();
    r.frames(kBlock);
    auto sent = r.probe.only('c');
    ASSERT_EQ(sent.size(), 5u) << "the modulation wheel is left as it is";
    EXPECT_EQ(sent[3].key, 64);
    EXPECT_EQ(sent[3].value, 0.0f);
    EXPECT_EQ(sent[4].string, kCurvePitchBend);
    EXPECT_EQ(sent[4].value, 0.0f);
    // Playing again sends the values anew.
    r.e->play(0);
    r.frames(kBlock);
    EXPECT_EQ(r.probe.only('c').size(), 8u);
}

TEST(EngineAutomation, VolumeAndPanOverrideTheTrackAndFallBackWithoutAValue) {
    Rig r;
    PlaybackSnapshot* s = songWith();
    // Volume 50 from 0.25 s, released at 0.5 s; the track's own is 100.
    addCurve(s, kCurveVolume, 0, {point(0.25, 50), point(0.5, 0, kShapeRelease)});
    test::handOver(*r.e, s);
    r.e->play(0);
    r.frames(u32(0.2 * kRate));
    u64 before = r.probe.only('m').size();
    r.frames(u32(0.2 * kRate));
    auto mixes = r.probe.only('m');
    ASSERT_EQ(mixes.size(), before + 1);
    EXPECT_EQ(mixes.back().value, drumMixGain(50));
    r.frames(u32(0.2 * kRate));
    mixes = r.probe.only('m');
    ASSERT_EQ(mixes.size(), before + 2);
    EXPECT_EQ(mixes.back().value, drumMixGain(100));
    EXPECT_TRUE(r.e->automationApplied);
    r.e->stop();
    r.frames(kBlock);
    EXPECT_FALSE(r.e->automationApplied);
    EXPECT_EQ(r.probe.only('m').back().value, drumMixGain(100));
}

TEST(EngineAutomation, LaneCurvesSetTheirByteOfTheElementMix) {
    Rig r(kSlotSoundFontDrums);
    PlaybackSnapshot* s = songWith(kSlotSoundFontDrums);
    s->routes[0].kind = kRouteDrums;
    for (DrumMix& m : s->routes[0].laneMix) m = DrumMix{100, 0, 0, 64, 0};
    addCurve(s, kCurveLaneVolume, 0, {point(0, 40), point(0.3, 0, kShapeRelease)}, 3);
    addCurve(s, kCurveLaneVolume, 0, {point(0, 10)}, 16);  // no such lane
    test::handOver(*r.e, s);
    r.frames(kBlock);
    u64 own = r.probe.only('e').size();
    ASSERT_EQ(own, 16u) << "the lanes' own mixes";
    r.e->play(0);
    r.frames(kBlock);
    auto mixes = r.probe.only('e');
    ASSERT_EQ(mixes.size(), own + 1);
    EXPECT_EQ(mixes.back().key, 3);
    EXPECT_EQ(mixes.back().value, 40.0f);
    r.frames(u32(0.4 * kRate));
    mixes = r.probe.only('e');
    ASSERT_EQ(mixes.size(), own + 2);
    EXPECT_EQ(mixes.back().value, 100.0f) << "without a value the lane's own level returns";
}

// Layers: channel 0 has gain 0 in layer 1 and 1 in layer 2.
PlaybackSnapshot* layered() {
    PlaybackSnapshot* s = songWith();
    s->layerCount = 2;
    for (u32 i = 0; i < 2; ++i) {
        s->layers[i].layerId = i + 1;
        s->layers[i].rampTime = 0.5f;
        for (f32& g : s->layers[i].gains) g = 1;
    }
    s->layers[0].gains[0] = 0;
    return s;
}

TEST(EngineAutomation, ALayerSwitchRampsAlongTheSquareRootAndEndsExactly) {
    Rig r;
    test::handOver(*r.e, layered());
    r.e->play(0);
    r.e->setLayer(1, 0);
    r.frames(kBlock);
    const f32 base = drumMixGain(100);
    EXPECT_EQ(r.probe.only('m').back().value, 0.0f) << "a ramp of 0 s jumps";
    u64 from = r.probe.frames;
    size_t seen = r.probe.only('m').size();
    u32 renders = r.probe.renders;
    r.e->setLayer(2, 2.0);
    r.frames(u32(2.1 * kRate));
    EXPECT_GE(r.probe.renders - renders, u32(2.0 * kRate / 64)) << "a ramp keeps every grid step";
    auto mixes = r.probe.only('m');
    ASSERT_GT(mixes.size(), seen + 1000);
    for (size_t i = seen; i + 1 < mixes.size(); ++i) {
        f64 p = f64(mixes[i].frame - from) / (2.0 * kRate);
        ASSERT_LT(p, 1.0);
        EXPECT_NEAR(mixes[i].value, base * std::sqrt(p), 1e-6) << i;
    }
    EXPECT_EQ(mixes.back().value, base);
    EXPECT_EQ(mixes.back().frame, from + u64(std::ceil(2.0 * kRate / 64)) * 64);
    EXPECT_EQ(r.e->rampLength, 0u);
    EXPECT_EQ(r.e->layerMixing, 1) << "layer 2 is still targeted";
}

TEST(EngineAutomation, RetargetingFollowsTheTransportAndTheSnapshot) {
    struct Case {
        const char* name;
        bool playing;
        bool snapshotFirst;
        u32 layer;
        f64 seconds;
        f32 gain;        // channel 0's layer gain after one block; -1: ramping down from 1
        bool ramping;
        bool mixing;
    };
    const Case cases[] = {
        {"stopped jumps", false, true, 1, 2.0, 0, false, true},
        {"playing ramps", true, true, 1, 2.0, -1, true, true},
        {"negative time takes the layer's", true, true, 1, -1, -1, true, true},
        {"an unknown layer is none", true, true, 9, 2.0, 1, false, false},
        {"before any snapshot the first one jumps", true, false, 1, 2.0, 0, false, true},
    };
    for (const Case& c : cases) {
        Rig r;
        if (c.snapshotFirst) {
            test::handOver(*r.e, layered());
            r.frames(kBlock);
        }
        if (c.playing) r.e->play(0);
        r.e->setLayer(c.layer, c.seconds);
        if (!c.snapshotFirst) test::handOver(*r.e, layered());
        r.frames(kBlock);
        if (c.gain < 0) {
            EXPECT_GT(r.e->layerGain[0], 0.9f) << c.name;
            EXPECT_LT(r.e->layerGain[0], 1.0f) << c.name;
        } else {
            EXPECT_EQ(r.e->layerGain[0], c.gain) << c.name;
        }
        EXPECT_EQ(r.e->rampLength > 0, c.ramping) << c.name;
        EXPECT_EQ(r.e->layerMixing != 0, c.mixing) << c.name;
        if (c.ramping) { EXPECT_EQ(r.e->rampLength, u64(std::floor((c.seconds < 0 ? 0.5 : c.seconds) * kRate + 0.5))) << c.name; }
    }
}

TEST(EngineAutomation, LayerZeroRampsBackToUnityThenMixingEnds) {
    Rig r;
    test::handOver(*r.e, layered());
    r.e->play(0);
    r.e->setLayer(1, 0);
    r.frames(kBlock);
    ASSERT_EQ(r.e->layerGain[0], 0.0f);
    r.e->setLayer(0, 0.25);
    r.frames(kBlock);
    EXPECT_TRUE(r.e->layerMixing);
    EXPECT_GT(r.e->layerGain[0], 0.0f);
    EXPECT_LT(r.e->layerGain[0], 1.0f);
    r.frames(u32(0.3 * kRate));
    EXPECT_EQ(r.e->layerGain[0], 1.0f);
    EXPECT_FALSE(r.e->layerMixing);
    EXPECT_EQ(r.probe.only('m').back().value, drumMixGain(100));
}

TEST(EngineAutomation, StopFinishesARunningRamp) {
    Rig r;
    test::handOver(*r.e, layered());
    r.frames(kBlock);
    r.e->play(0);
    r.e->setLayer(1, 2.0);
    r.frames(kBlock);
    ASSERT_GT(r.e->rampLength, 0u);
    r.e->stop();
    r.frames(kBlock);
    EXPECT_EQ(r.e->rampLength, 0u);
    EXPECT_EQ(r.e->layerGain[0], 0.0f);
}

TEST(EngineAutomation, A256CurveSongPlaysWithoutAllocating) {
    Rig r;
    PlaybackSnapshot* s = songWith();
    for (u32 i = 0; i < 300; ++i)
        addCurve(s, u8(i % 3 == 0 ? kCurveCc : i % 3 == 1 ? kCurveVolume : kCurveNode), u8(i % 128),
                 {point(0, 0, kShapeLinear), point(1, 1000, kShapeS), point(2, 0)});
    s->layerCount = 1;
    s->layers[0] = LayerMix{1, 0.1f, {}};
    test::handOver(*r.e, s);
    r.e->play(0);
    r.e->setLayer(1, 1.0);
    r.frames(kBlock);
    u64 before = defaultAllocatorStats().allocationsEver;
    r.frames(100 * kBlock);
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
    for (const auto& c : r.probe.only('c')) EXPECT_LT(c.key, 255) << "only the first 256 curves are read";
}

}  // namespace
}  // namespace vx
