// The metronome and the count-in: where clicks fall in bars, how a count-in
// is spaced, the click voice, and the engine placing clicks on exact frames,
// between a voice end and a span start, and aligned with latent music.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/app/Preferences.h"
#include "core/audio/engine/Click.h"
#include "core/audio/engine/Engine.h"
#include "core/model/TempoMap.h"
#include "tests/audio/engine/EngineTestKit.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The tests work at three depths: nextClick, clickPulse and planCountIn are called straight on
// tempo and meter maps, ClickVoice is rendered alone into a buffer, and a whole engine is rendered
// block by block through a probe rig. The engine tests hand over a snapshot, send commands,
// render, and then find click onsets in the left channel with clickStarts. Most snapshots there
// hold no notes, so that clicks are the only sound to measure. Preferences are shared by the whole
// process, so tests that change them do so through PreferencesScope.
constexpr f64 kRate = 44100;
constexpr u32 kBlock = 512;

// Preferences changed for one test and put back after it.
struct PreferencesScope {
    // The initializer runs before the constructor body, so this copy is taken before anything is
    // changed.
    VXPreferences saved = preferences();
    // A plain function pointer accepts only lambdas without captures, so a value that varies by
    // case has to reach the change through static storage.
    explicit PreferencesScope(void (*change)(VXPreferences&)) {
        VXPreferences p = saved;
        change(p);
        setPreferences(p);
    }
    // A failed ASSERT returns from the test function, and the destructor still runs then, so later
    // tests do not inherit the changed preferences.
    ~PreferencesScope() { setPreferences(saved); }
};

TEST(Click, BarsClickOnTheirPulsesAndSubdivisions) {
    struct Case {
        const char* name;
        u8 numerator, denominator, compound, subdivision;
        // Ticks between neighbouring clicks, at 960 to the quarter note. A dotted quarter is 1440,
        // and a quarter subdivided by 3 gives 320.
        i64 spacing;
        // The expected level of each click in one bar, in order: 0 for the bar's start, 1 for a
        // beat, 2 for a subdivision.
        std::vector<u8> levels;
    };
    const Case cases[] = {
        {"6/8 compound clicks the dotted beat twice", 6, 8, 1, 1, 1440, {0, 1}},
        {"6/8 without compound clicks six times", 6, 8, 0, 1, 480, {0, 1, 1, 1, 1, 1}},
        {"12/8 compound clicks four times", 12, 8, 1, 1, 1440, {0, 1, 1, 1}},
        {"3/8 is too short to be compound", 3, 8, 1, 1, 480, {0, 1, 1}},
        {"6/4 is not compound", 6, 4, 1, 1, 960, {0, 1, 1, 1, 1, 1}},
        {"4/4 subdivided by 2", 4, 4, 1, 2, 480, {0, 2, 1, 2, 1, 2, 1, 2}},
        {"3/4 subdivided by 3", 3, 4, 1, 3, 320, {0, 2, 2, 1, 2, 2, 1, 2, 2}},
        {"6/8 compound subdivided by 3", 6, 8, 1, 3, 480, {0, 2, 2, 1, 2, 2}},
        {"subdivision 0 counts as 1", 4, 4, 1, 0, 960, {0, 1, 1, 1}},
        {"subdivision 9 counts as 4", 2, 4, 1, 9, 240, {0, 2, 2, 2, 1, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterMap meter;
        meter.init(nullptr);
        ASSERT_TRUE(meter.set(0, c.numerator, c.denominator, false));
        const ClickPattern pattern{c.subdivision, c.compound, 1};
        const i64 barEnd = meter.barStart(1);
        // Bar 1 (the second) is walked, so that its first click comes from bar 0's end.
        std::vector<u8> levels;
        std::vector<f64> ticks;
        // 99 is no valid level, so a call that leaves it unwritten shows up in the comparison.
        u8 level = 99;
        // nextClick returns a click lying exactly on the tick it is given, so the walk moves half
        // a tick past each click; asking again from t itself would loop forever. Half a tick is
        // far below the smallest spacing here, 240, so no click is skipped.
        for (f64 t = nextClick(meter, f64(barEnd) - 0.5, pattern, &level); t < f64(meter.barStart(2));
             t = nextClick(meter, t + 0.5, pattern, &level)) {
            levels.push_back(level);
            ticks.push_back(t);
        }
        EXPECT_EQ(levels, c.levels);
        // In 4/4 subdivided by 2, the click with k = 3 is due 3 x 480 = 1440 ticks into the bar.
        for (size_t k = 0; k < ticks.size(); ++k) EXPECT_DOUBLE_EQ(ticks[k], f64(barEnd + i64(k) * c.spacing));
        const ClickPulse pulse = clickPulse(meter, 1, c.compound);
        // The pulses must fill the bar without remainder, whatever the subdivision: compound 6/8
        // has 2 pulses of 1440 ticks, which make its 2880.
        EXPECT_EQ(pulse.ticks * i64(pulse.clicks), meter.barLength(1));
        // A click exactly on a tick is that click.
        EXPECT_EQ(nextClick(meter, f64(barEnd + c.spacing), pattern, &level), f64(barEnd + c.spacing));
        meter.destroy();
    }
    // This map is left as init makes it, and the expected ticks below are those of 4/4: beats 960
    // apart and a bar of 3840.
    MeterMap meter;
    meter.init(nullptr);
    u8 level = 9;
    EXPECT_EQ(nextClick(meter, -500, ClickPattern{1, 1, 1}, &level), 0.0) << "a negative tick counts as 0";
    EXPECT_EQ(level, 0);
    EXPECT_EQ(nextClick(meter, 1, ClickPattern{1, 1, 1}, &level), 960.0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(nextClick(meter, 3000, ClickPattern{1, 1, 1}, &level), 3840.0) << "past the last beat: the next bar";
    EXPECT_EQ(level, 0);
    // A tick this large does not fit an i64, and the answer must be infinity, so that a caller
    // comparing it with a real position finds no click.
    EXPECT_TRUE(std::isinf(nextClick(meter, 1e300, ClickPattern{1, 1, 1}, &level)));
    meter.destroy();
}

TEST(Click, CountInsArePulsesApartAndFollowTheSpeed) {
    struct Case {
        const char* name;
        f64 bpm;
        u8 numerator, denominator;
        u32 bars;
        f64 speed;
        bool compound;
        u32 perBar, clicks;
        // Seconds between clicks: the pulse in quarter notes x 60 / bpm / speed. For compound 6/8
        // at 120 that is 1.5 x 0.5 = 0.75. With no bars, both the interval and the click total are
        // 0 while clicksPerBar keeps its value.
        f64 interval;
    };
    const Case cases[] = {
        {"two bars of 4/4 at 120", 120, 4, 4, 2, 1, true, 4, 8, 0.5},
        {"at speed 0.5 twice as far apart", 120, 4, 4, 2, 0.5, true, 4, 8, 1.0},
        {"a speed not above 0 counts as 1", 120, 4, 4, 2, 0, true, 4, 8, 0.5},
        {"6/8 compound counts dotted beats", 120, 6, 8, 1, 1, true, 2, 2, 0.75},
        {"6/8 plain counts eighths", 120, 6, 8, 1, 1, false, 6, 6, 0.25},
        {"3/4 at 90", 90, 3, 4, 1, 1, true, 3, 3, 60.0 / 90},
        {"no bars plans nothing", 120, 4, 4, 0, 1, true, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempoMap tempo;
        tempo.init(nullptr, c.bpm);
        MeterMap meter;
        meter.init(nullptr);
        ASSERT_TRUE(meter.set(0, c.numerator, c.denominator, false));
        const CountInPlan plan = planCountIn(tempo, meter, 0, c.bars, c.speed, c.compound);
        EXPECT_EQ(plan.clicksPerBar, c.perBar);
        EXPECT_EQ(plan.clicks, c.clicks);
        // 60 / 90 has no exact binary form, hence the small tolerance.
        EXPECT_NEAR(plan.interval, c.interval, 1e-12);
        tempo.destroy();
        meter.destroy();
    }
}

// The frames at which clicks begin: a click's first sample is sin(0) = 0 for
// the tone sounds, so a click begins one frame before its first non-zero
// sample after a silence.
std::vector<u64> clickStarts(const std::vector<f32>& out) {
    std::vector<u64> starts;
    // Starting with a large count lets a click at the very beginning of the buffer register,
    // although no silence was seen before it.
    u64 quiet = 1000000;
    for (size_t j = 0; j < out.size() / 2; ++j) {
        if (out[2 * j] == 0) {
            ++quiet;
            continue;
        }
        // A lone zero crossing inside a click must not split it, so more than 500 zero frames,
        // about 11 ms at 44,100, have to come first. Clicks with a shorter gap between them merge
        // into one. The buffer must open on a zero sample, because j - 1 would wrap at j = 0.
        if (quiet > 500) starts.push_back(j - 1);
        quiet = 0;
    }
    return starts;
}

// Reads the left channel only. The range is in frames, not samples, and may run past the buffer;
// an empty range gives 0.
f32 peakOf(const std::vector<f32>& x, size_t from, size_t to) {
    f32 m = 0;
    for (size_t j = from; j < to && 2 * j < x.size(); ++j) m = std::fmax(m, std::fabs(x[2 * j]));
    return m;
}

TEST(Click, TheFiveSoundsHaveTheirLengthsLevelsAndAccent) {
    struct Case {
        u8 sound;
        f64 seconds[3];  // by level
    };
    const Case cases[] = {
        {0, {0.035, 0.035, 0.035}}, {1, {0.06, 0.06, 0.06}}, {2, {0.07, 0.045, 0.03}},
        {3, {0.09, 0.09, 0.05}},    {4, {0.15, 0.15, 0.08}},
    };
    for (const Case& c : cases) {
        f32 peaks[3];
        for (u8 level = 0; level < 3; ++level) {
            SCOPED_TRACE(testing::Message() << "sound " << int(c.sound) << " level " << int(level));
            ClickVoice v;
            v.start(c.sound, level, true, 1.0f, kRate);
            // The cast drops the fraction: 0.035 x 44,100 = 1543.5 becomes 1543 frames, and the
            // voice has to round the same way.
            const u32 frames = u32(c.seconds[level] * kRate);
            EXPECT_EQ(v.totalFrames, frames);
            // The 100 extra frames show that the voice goes silent after its last frame, even
            // within one render call.
            std::vector<f32> out(2 * (frames + 100), 0.0f);
            v.render(out.data(), frames + 100);
            EXPECT_EQ(v.framesLeft, 0u);
            for (u32 j = frames; j < frames + 100; ++j) ASSERT_EQ(out[2 * j], 0.0f) << "after its end";
            for (u32 j = 0; j < frames; ++j) ASSERT_EQ(out[2 * j], out[2 * j + 1]) << "both sides alike";
            peaks[level] = peakOf(out, 0, frames);
            EXPECT_GT(peaks[level], 0.0f);
            EXPECT_LE(peaks[level], 0.32f * 2);
        }
        EXPECT_GT(peaks[0], peaks[1]) << "a bar's start sounds stronger than a beat";
        EXPECT_GT(peaks[1], peaks[2]) << "a beat stronger than a subdivision";
        // Without accent a bar's start is a beat; a volume scales the click.
        ClickVoice plain, beat, quiet;
        plain.start(c.sound, 0, false, 1.0f, kRate);
        beat.start(c.sound, 1, true, 1.0f, kRate);
        quiet.start(c.sound, 1, true, 0.5f, kRate);
        // 8000 frames hold even the longest click, 0.15 x 44,100 = 6615, so the comparisons cover
        // whole clicks and the silence after them.
        std::vector<f32> a(2 * 8000, 0.0f), b(2 * 8000, 0.0f), q(2 * 8000, 0.0f);
        plain.render(a.data(), 8000);
        beat.render(b.data(), 8000);
        quiet.render(q.data(), 8000);
        EXPECT_EQ(a, b);
        // Multiplying by 0.5 only lowers a float's exponent at these magnitudes, so the samples
        // can be compared exactly.
        for (size_t i = 0; i < q.size(); ++i) ASSERT_EQ(q[i], b[i] * 0.5f);
    }
    // A sound past the five plays the first; a new start replaces a click.
    ClickVoice v;
    v.start(9, 1, true, 1, kRate);
    EXPECT_EQ(v.sound, 0);
    std::vector<f32> out(2 * 100, 0.0f);
    v.render(out.data(), 100);
    // The voice is 100 frames into its click here. The new start must set the full length again,
    // 0.09 x 44,100 = 3969, and not carry over what was left.
    v.start(3, 0, true, 1, kRate);
    EXPECT_EQ(v.framesLeft, 3969u);
}

struct Rig : test::ProbeRig<test::Probe> {
    Rig() : ProbeRig(kRate, kBlock, kSlotSoundFont) {}
    // Plays from song time 0 at host time `host` after `bars` bars of count-in.
    void scheduleStart(f64 host, u32 bars) {
        Command c{};
        c.kind = kCmdPlay;
        c.value = 0;
        c.x2 = host;
        c.a = bars;
        e->sendCommand(c);
    }
};

TEST(EngineClick, ACountInClicksItsBarsBeforeTheStart) {
    struct Case {
        const char* name;
        u32 bars;
        f64 speed;
        // Sets the countInClicks preference. When it is off, the wait before the start stays the
        // same and only the sound goes.
        bool audible;
        f64 interval;
        u32 clicks;
    };
    const Case cases[] = {
        {"two bars at 120 bpm", 2, 1, true, 0.5, 8},
        {"two bars at speed 0.5", 2, 0.5, true, 1.0, 8},
        {"one bar", 1, 1, true, 0.5, 4},
        {"an inaudible count-in waits silently", 2, 1, false, 0.5, 0},
        {"no bars: the start only waits", 0, 1, true, 0.5, 0},
    };
    const f64 start = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unary plus turns each lambda into a function pointer, which gives both branches the
        // same type.
        PreferencesScope prefs(c.audible ? +[](VXPreferences& p) { p.countInClicks = 1; }
                                         : +[](VXPreferences& p) { p.countInClicks = 0; });
        Rig r;
        test::handOver(*r.e, test::snapshotOf({}));
        if (c.speed != 1) r.e->send(kCmdSpeed, c.speed, nullptr, 0, 0);
        r.scheduleStart(start, c.bars);
        // Rendering stops 300 frames short of the start: all the clicks lie behind, yet the engine
        // must still report that it is waiting.
        std::vector<f32> out = test::renderFrames(*r.e, u32(start * kRate) - 300, kBlock);
        EXPECT_EQ(r.e->readClock().state, 2u) << "waiting for the start";
        std::vector<u64> starts = clickStarts(out);
        ASSERT_EQ(starts.size(), c.clicks);
        for (u32 j = 0; j < c.clicks; ++j) {
            // Clicks are counted back from the start, so the last one falls one interval before
            // it. With 8 clicks 0.5 s apart they run from 6.0 s to 9.5 s, the first on frame
            // 264,600.
            f64 at = start - (c.clicks - j) * c.interval;
            EXPECT_EQ(starts[j], u64(std::floor(at * kRate + 0.5))) << "click " << j;
        }
        // Without clicks there is no starts[0] or starts[1] to read.
        if (c.clicks) {
            // Each bar's first click is the loudest.
            EXPECT_GT(peakOf(out, starts[0], starts[0] + 1000), peakOf(out, starts[1], starts[1] + 1000) * 1.2f);
        }
        // The host time goes on where the last render ended, 300 frames before the start. These
        // 1024 frames cross it, and only the resulting state is checked.
        std::vector<f32> more = test::renderFrames(*r.e, 2 * kBlock, kBlock, start - 300 / kRate);
        EXPECT_EQ(r.e->readClock().state, 1u) << "playing from the start";
    }
}

TEST(EngineClick, AStepThatAsksForACountInClicksABarBeforeEachPass) {
    struct Case {
        const char* name;
        u32 flags;
        bool counted;
    };
    const Case cases[] = {
        {"bit 3 counts in before a repeat", 8, true},
        {"bit 0 alone counts in only on entering a new step", 1, false},
        {"no bits loop straight back", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        PlaybackSnapshot* s = test::snapshotOf({});
        s->stepCount = 1;
        s->steps[0] = StepRange{0, 1.0, 1.0, 3, c.flags, 0};
        test::handOver(*r.e, s);
        r.e->play(0);
        // The pass takes 1 s and the counted bar 4 x 0.5 = 2 s, so the step plays again at 3.0 s.
        // At 2.9 s all four clicks have begun and the engine still waits.
        std::vector<f32> out = test::renderFrames(*r.e, u32(2.9 * kRate), kBlock);
        std::vector<u64> starts = clickStarts(out);
        if (!c.counted) {
            EXPECT_TRUE(starts.empty());
            EXPECT_EQ(r.e->readClock().state, 1u);
            continue;
        }
        // The pass ends at 1 s; a bar of four clicks, the first on that very
        // frame, then the step plays again from its start.
        ASSERT_EQ(starts.size(), 4u);
        for (u32 j = 0; j < 4; ++j) EXPECT_EQ(starts[j], u64((1.0 + 0.5 * j) * kRate)) << "click " << j;
        EXPECT_EQ(r.e->readClock().state, 2u);
        // 0.2 s more leads to 3.1 s, which is 0.1 s into the second pass. The tolerance of 0.02 s
        // is wider than one block, about 0.0116 s.
        test::renderFrames(*r.e, u32(0.2 * kRate), kBlock, 2.9);
        EngineClock clock = r.e->readClock();
        EXPECT_EQ(clock.state, 1u);
        EXPECT_NEAR(clock.position, 0.1, 0.02);
    }
}

TEST(EngineClick, TheMetronomeClicksOnBeatsWhilePlaying) {
    struct Case {
        const char* name;
        u8 subdivision;
        f64 speed;
        f64 apart;  // seconds
    };
    const Case cases[] = {
        {"quarter notes at 120", 1, 1, 0.5},
        {"eighths with subdivision 2", 2, 1, 0.25},
        {"at speed 2 twice as often", 1, 2, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda below must become a plain function pointer and so cannot capture; a static
        // can be used without a capture.
        static u8 subdivision;
        subdivision = c.subdivision;
        PreferencesScope prefs([](VXPreferences& p) { p.clicksPerBeat = subdivision; });
        Rig r;
        test::handOver(*r.e, test::snapshotOf({}));
        if (c.speed != 1) r.e->send(kCmdSpeed, c.speed, nullptr, 0, 0);
        r.e->send(kCmdMetronome, 1, nullptr, 0, 0);
        r.e->play(0);
        std::vector<f32> out(2 * size_t(2.1 * kRate));
        // Read after the output buffer is made and before clickStarts builds its vector, so that
        // only allocations during rendering are counted.
        u64 taken = defaultAllocatorStats().allocationsEver;
        for (u32 at = 0; at < out.size() / 2; at += kBlock)
            r.e->render(out.data() + 2 * size_t(at), std::min<u32>(kBlock, u32(out.size() / 2) - at), at / kRate);
        EXPECT_EQ(defaultAllocatorStats().allocationsEver, taken) << "clicking takes no memory";
        std::vector<u64> starts = clickStarts(out);
        // The click at time 0 adds the one: 2.1 / 0.5 = 4.2 gives 4 + 1 = 5 clicks, at 0 to 2.0 s.
        // The length 2.1 s ends between beats, so rounding at the edge cannot change the count.
        const u32 want = u32(2.1 / c.apart) + 1;
        ASSERT_EQ(starts.size(), want);
        for (u32 j = 0; j < want; ++j) EXPECT_NEAR(f64(starts[j]), j * c.apart * kRate, 1.0) << "click " << j;
        // Switched off: no more clicks.
        r.e->send(kCmdMetronome, 0, nullptr, 0, 0);
        std::vector<f32> after = test::renderFrames(*r.e, u32(kRate), kBlock);
        // A click begun before the switch may still ring. The longest lasts 6615 frames, so the
        // check starts at frame 8000.
        EXPECT_EQ(peakOf(after, 8000, after.size() / 2), 0.0f);
    }
}

// Notes at the moment of each call: whether a click had just started.
struct OrderProbe : test::Probe {
    // Must be set before the first note, since note() reads the click voice through it.
    Engine* engine = nullptr;
    std::vector<char> order;
    OrderProbe() {
        table.start = [](void* p, const NoteStart&) { static_cast<OrderProbe*>(p)->note('s'); };
        table.stop = [](void* p, u8, u8, u8, u8) { static_cast<OrderProbe*>(p)->note('x'); };
    }
    void note(char what) {
        const ClickVoice& v = engine->clickVoice;
        // The full length is still left only until the voice renders its first frame, so this is
        // true just when a click began on the very frame of the call. A click that is already
        // ringing does not count.
        const bool fresh = v.framesLeft > 0 && v.framesLeft == v.totalFrames;
        order.push_back(what);
        if (fresh) order.push_back('c');
    }
};

TEST(EngineClick, AVoiceEndAClickAndASpanStartOnOneFrameComeInThatOrder) {
    test::ProbeRig<OrderProbe> r(kRate, kBlock, kSlotSoundFont);
    r.probe.engine = r.e;
    // One note ends at 1 s where the next starts, on the third beat's click.
    test::handOver(*r.e, test::snapshotOf({test::span(0.25, 1.0, 60, 1), test::span(1.0, 1.2, 62, 2)}));
    r.e->send(kCmdMetronome, 1, nullptr, 0, 0);
    r.e->play(0);
    // 1.1 s passes the shared frame at 1.0 s but stops before the second note ends at 1.2 s, which
    // would add another 'x'.
    r.frames(u32(1.1 * kRate));
    // 's' of the first note (no click at 0.25 s), then its end 'x' before the
    // click, then the second note's start with the click already sounding.
    EXPECT_EQ(std::string(r.probe.order.begin(), r.probe.order.end()), "sxsc");
}

// A probe that sounds one frame of 0.5 where each note starts.
struct ImpulseProbe : test::Probe {
    bool due = false;
    ImpulseProbe() {
        table.start = [](void* p, const NoteStart&) { static_cast<ImpulseProbe*>(p)->due = true; };
        table.render = [](void* p, f32* out, u32 n) {
            auto* q = static_cast<ImpulseProbe*>(p);
            std::memset(out, 0, sizeof(f32) * 2 * n);
            // The impulse goes on the first frame of the next render call, so it marks the note's
            // frame only if the engine splits its block there. The note at 0.5 s is on frame
            // 22,050, which is 34 frames into a block of 512.
            if (q->due && n) out[0] = out[1] = 0.5f, q->due = false;
        };
    }
};

TEST(EngineClick, ClicksStayAlignedWithLatentMusic) {
    for (u32 latency : {0u, 100u, 1000u}) {
        SCOPED_TRACE(testing::Message() << "latency " << latency);
        for (bool clicks : {false, true}) {
            test::ProbeRig<ImpulseProbe> r(kRate, kBlock, kSlotSoundFont);
            r.e->setOffline(true);
            // The note starts on the second beat, where a click falls too.
            // The note's run and the clicks' run are apart, so that each onset is plain.
            test::handOver(*r.e, clicks ? test::snapshotOf({}) : test::snapshotOf({test::span(0.5, 0.7, 60, 1)}));
            if (latency) {
                int fake = 0;
                // Stands in for a loaded patch just while syncCompensation adds up the latency. It
                // is cleared before anything is rendered, because it points at an int and must not
                // be used as a patch.
                r.e->slots[1].patch = reinterpret_cast<CompiledPatch*>(&fake);
                r.e->slots[1].latency = latency;
                r.e->syncCompensation();
                r.e->slots[1].patch = nullptr;
                ASSERT_EQ(r.e->totalLatency, latency);
            }
            if (clicks) r.e->send(kCmdMetronome, 1, nullptr, 0, 0);
            r.e->play(0);
            test::renderFrames(*r.e, latency, kBlock);  // the latency is dropped, as offline hearing does
            std::vector<f32> out = test::renderFrames(*r.e, u32(kRate), kBlock);
            // With the latency dropped, frame 0 of the output is song time 0, so the second beat
            // at 120 bpm is on frame 22,050 for all three latencies.
            const u64 beat = u64(0.5 * kRate);
            if (!clicks) {
                EXPECT_EQ(out[2 * beat], 0.5f) << "the note sounds on its frame";
            } else {
                std::vector<u64> starts = clickStarts(out);
                ASSERT_GE(starts.size(), 2u);
                EXPECT_EQ(starts[0], 0u);
                EXPECT_EQ(starts[1], beat) << "the click comes out with the note";
            }
        }
    }
}

}  // namespace
}  // namespace vx
