// Tapped channels, send buses and meters: a probe instrument writes known
// levels into the mix or into its channels' taps and reports known peaks.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/Engine.h"
#include "core/edit/PatchOps.h"
#include "core/model/Drums.h"
#include "core/model/Processors.h"
#include "tests/audio/engine/EngineTestKit.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Checks how the engine mixes channel taps into send buses, lines up delays and fills its meters.
// A probe instrument writes a known level and reports known peaks, so the expected output is plain
// arithmetic. Most tests adjust a snapshot from songWith, hand it to the engine, render, and then
// read the output or the engine's peaks. The stem test uses the drum synth and a track patch
// instead, with an engine and a document of its own.
constexpr f64 kRate = 44100;
constexpr u32 kBlock = 512;

// Renders `level` on every frame, into channel 0's tap when it is tapped and
// into the mix otherwise; with `impulse`, only the first frame ever rendered
// carries it. Reports fixed channel and element peaks.
struct TapProbe {
    // Its object field points back at this probe, so a TapProbe must stay where it was built: the
    // table of a copy would still act on the first one.
    Instrument table;
    f32 level = 0;
    bool impulse = false;
    u64 frames = 0;
    u16 mask = 0;
    f32* const* buffers = nullptr;
    f32 peak = 0.5f;
    static TapProbe* of(void* p) { return static_cast<TapProbe*>(p); }
    TapProbe() {
        // Entries that are not set below stay null, as liveVoice does until a test fills it in.
        std::memset(&table, 0, sizeof table);
        table.object = this;
        table.setProgram = [](void*, u8, u8) {};
        table.start = [](void*, const NoteStart&) {};
        table.stop = [](void*, u8, u8, u8, u8) {};
        table.allNotesOff = [](void*) {};
        table.destroy = [](void*) {};
        table.setTaps = [](void* p, u16 m, f32* const* b) { of(p)->mask = m, of(p)->buffers = b; };
        table.render = [](void* p, f32* out, u32 n) {
            TapProbe* t = of(p);
            bool tapped = t->buffers && (t->mask & 1);
            f32* dest = tapped ? t->buffers[0] : out;
            // The mix is cleared first, so the += below stores the level there. A tapped channel
            // is added to what its buffer already holds, and out is left alone.
            if (!tapped) std::memset(out, 0, sizeof(f32) * 2 * n);
            for (u32 j = 0; j < n; ++j) {
                // The frame count runs on across calls, so the impulse falls on one frame in the
                // probe's whole life and not on the first of each block.
                f32 v = t->impulse ? (t->frames + j == 0 ? t->level : 0) : t->level;
                dest[2 * j] += v, dest[2 * j + 1] += v;
            }
            t->frames += n;
        };
        // The right peak is negative, -0.25 for a peak of 0.5, to show that the meters take
        // magnitudes.
        table.channelPeak = [](void* p, u8, f32* l, f32* r) { *l = of(p)->peak, *r = -of(p)->peak / 2; };
        table.elementPeak = [](void* p, u8, u8 e, f32* l, f32* r) { *l = f32(e) / 32, *r = 0.25f; };
    }
};

struct Rig : test::ProbeRig<TapProbe> {
    explicit Rig(u8 slot = kSlotSoundFont) : ProbeRig(kRate, kBlock, slot) {}
};

PlaybackSnapshot* songWith(u8 slot = kSlotSoundFont) { return test::snapshotOf({test::span(0, 50, 60, 1, slot)}, 60, slot); }

TEST(EngineSends, TapsAndBusesMixWithTheirGainAndPan) {
    struct Case {
        const char* name;
        bool tapped;
        u32 buses;
        f32 sendGain, busGain, busPan;
        f32 left, right;  // expected output for a level of 0.25
    };
    // A bus adds level * send gain * bus gain to the dry 0.25, and pan lowers just the side it
    // moves away from: +0.5 cuts the left share to 0.125, giving 0.375, and leaves the right at
    // 0.5.
    const Case cases[] = {
        {"no taps and no buses leave the mix", false, 0, 0, 0, 0, 0.25f, 0.25f},
        {"a tap without a send plays dry", true, 0, 0, 0, 0, 0.25f, 0.25f},
        {"a send at 0 dB doubles the dry", true, 1, 1, 1, 0, 0.5f, 0.5f},
        {"a send at -inf adds nothing", true, 1, 0, 1, 0, 0.25f, 0.25f},
        {"bus pan +0.5 halves the left only", true, 1, 1, 1, 0.5f, 0.375f, 0.5f},
        {"bus pan -0.5 halves the right only", true, 1, 1, 1, -0.5f, 0.5f, 0.375f},
        {"a muted bus adds nothing", true, 1, 1, 0, 0, 0.25f, 0.25f},
        {"a bus without sends stays silent", false, 1, 1, 1, 0, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        Rig r;
        r.probe.level = 0.25f;
        PlaybackSnapshot* s = songWith();
        if (c.tapped) s->sendChannels = 1;
        s->busCount = c.buses;
        if (c.buses) {
            s->buses[0] = BusMix{7, c.busGain, c.busPan};
            if (c.tapped) s->sends[s->sendCount++] = SendMix{0, 0, c.sendGain};
        }
        test::handOver(*r.e, s);
        std::vector<f32> out = test::renderFrames(*r.e, 2 * kBlock, kBlock);
        EXPECT_FLOAT_EQ(out[2 * 700], c.left) << c.name;
        EXPECT_FLOAT_EQ(out[2 * 700 + 1], c.right) << c.name;
        // A bus meter shows what the bus itself added, so the dry 0.25 is taken off the expected
        // output.
        f32 busLeft = r.e->busPeaks[0][0].load(), busRight = r.e->busPeaks[0][1].load();
        EXPECT_FLOAT_EQ(busLeft, c.buses ? c.left - 0.25f : 0) << c.name;
        EXPECT_FLOAT_EQ(busRight, c.buses ? c.right - 0.25f : 0) << c.name;
    }
}

TEST(EngineSends, ATappedChannelStaysAlignedWithALatentChannel) {
    // Channel 1 carries a patch of 100 frames' latency (faked on the control
    // side), so everything else waits 100 frames: the slot output on its
    // slot line, a tapped channel without a patch on its tap line.
    for (bool tapped : {false, true}) {
        Rig r;
        r.probe.level = 0.5f;
        r.probe.impulse = true;
        PlaybackSnapshot* s = songWith();
        if (tapped) s->sendChannels = 1;
        test::handOver(*r.e, s);
        // A non-null address is enough while the delays are worked out. No real patch lies behind
        // it, so it has to be null again before render runs.
        int fake = 0;
        r.e->slots[1].patch = reinterpret_cast<CompiledPatch*>(&fake);
        r.e->slots[1].latency = 100;
        r.e->syncCompensation();
        r.e->slots[1].patch = nullptr;
        ASSERT_EQ(r.e->totalLatency, 100u);
        std::vector<f32> out = test::renderFrames(*r.e, kBlock, kBlock);
        // The impulse of frame 0 must come out at frame 100 with its level intact and zeros around
        // it, on either path.
        for (u32 j = 0; j < kBlock; ++j) ASSERT_EQ(out[2 * j], j == 100 ? 0.5f : 0.0f) << "frame " << j << " tapped " << tapped;
    }
}

TEST(EngineSends, MetersTakeTheLargestMagnitudeAndSkipSilentRoutes) {
    struct Case {
        const char* name;
        u8 kind;
        u8 silent;
        f32 routeLeft, routeRight, element5;
    };
    const Case cases[] = {
        {"a melodic route", kRouteKeys, 0, 0.5f, 0.25f, 0},
        {"a drum route meters its elements", kRouteDrums, 0, 0.5f, 0.25f, 5.0f / 32},
        {"a silent drum route stays at 0", kRouteDrums, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Rig r(kSlotSoundFontDrums);
        PlaybackSnapshot* s = songWith(kSlotSoundFontDrums);
        s->routes[0].kind = c.kind;
        s->routes[0].silent = c.silent;
        test::handOver(*r.e, s);
        test::renderFrames(*r.e, kBlock, kBlock);
        r.probe.peak = 0.1f;  // a smaller peak later keeps the maximum
        test::renderFrames(*r.e, kBlock, kBlock);
        EXPECT_EQ(r.e->routePeaks[0][0].load(), c.routeLeft) << c.name;
        EXPECT_EQ(r.e->routePeaks[0][1].load(), c.routeRight) << c.name;
        EXPECT_EQ(r.e->elementPeaks[0][5][0].load(), c.element5) << c.name;
        EXPECT_EQ(r.e->routePeaks[1][0].load(), 0.0f) << c.name;
    }
}

TEST(EngineSends, TheSynthesizersVoiceIsReadEveryChunk) {
    for (bool sounding : {true, false}) {
        Rig r(kSlotSynth);
        // A lambda used as a plain function pointer cannot capture, so the flag is static. It is
        // assigned on each pass because an initialiser would run once.
        static bool gSounding;
        gSounding = sounding;
        // Readings are filled in even when the answer is false, so the 0 expected below shows that
        // they are then ignored. For channel 3, reading 8 is 8 + 3 = 11.
        r.probe.table.liveVoice = [](void*, u8 channel, f32* v) {
            for (u32 k = 0; k < 9; ++k) v[k] = f32(k + channel);
            return gSounding;
        };
        PlaybackSnapshot* s = songWith(kSlotSynth);
        s->routes[0].channel = 3;
        test::handOver(*r.e, s);
        test::renderFrames(*r.e, kBlock, kBlock);
        EXPECT_EQ(r.e->hasVoice[3].load(), sounding ? 1u : 0u);
        EXPECT_EQ(r.e->voiceReadings[3][8].load(), sounding ? 11.0f : 0.0f);
        EXPECT_EQ(r.e->hasVoice[0].load(), 0u);
    }
}

// A processor that passes its input on untouched.
struct Passing {
    ProcessorNode head;
    Allocator* alloc;
};
ProcessorNode* makePassing(Allocator* alloc, double, const f32*) {
    auto* p = static_cast<Passing*>(allocBytes(alloc, sizeof(Passing), 8));
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    // Kept so that destroy can give the block back to the allocator it came from, with the same
    // size.
    p->alloc = alloc;
    p->head.self = p;
    p->head.type = kProcessorDrive;
    // Buffers are worked on in place, so doing nothing leaves the input as the output.
    p->head.process = [](void*, f32* const*, u32, u32) {};
    p->head.setParam = [](void*, u32, f32) {};
    p->head.reset = [](void*) {};
    p->head.destroy = [](void* self) {
        auto* q = static_cast<Passing*>(self);
        freeBytes(q->alloc, q, sizeof *q);
    };
    return &p->head;
}

// A drum track whose patch takes the kit as stems: the built-in drum synth
// plays into the stem ports at unity, and the fader and the meter are the
// engine's, after the patch.
TEST(EngineSends, StemChannelsTakeTheirFaderAfterThePatch) {
    // Inserts of this type are built by makePassing until the saved maker goes back in below, so
    // the insert does not change the level.
    ProcessorMaker saved = swapProcessorMaker(kProcessorDrive, makePassing);
    f32 peaks[2] = {};
    const u8 volumes[2] = {40, 20};
    for (u32 k = 0; k < 2; ++k) {
        // Made before the song and the engine, so that the leak check after both are gone covers
        // what they allocate.
        test::LiveCheck live;
        VXDocument* song = vx_document_create();
        u32 drums = vx_add_drum_track(song, "Kit");
        makeTrackPatch(song->editor, drums);
        u32 drive = 0;
        ASSERT_EQ(addInsert(song->editor, drums, kProcessorDrive, &drive), kEditDone);
        Engine* e = new Engine;
        e->init(&song->document, nullptr, kRate, kBlock);
        e->update();
        test::renderFrames(*e, kBlock, kBlock);
        ASSERT_NE(e->installed[0], nullptr);
        ASSERT_GT(e->installed[0]->portCount, 1);
        Span hit = test::span(0, 0.5, 38, 1, kSlotDrumSynth);
        hit.element = 1;
        hit.string = 0;  // lane 0
        PlaybackSnapshot* s = test::snapshotOf({hit}, 60, kSlotDrumSynth);
        s->routes[0].kind = kRouteDrums;
        s->routes[0].volume = volumes[k];
        // The same mix on each lane in both runs leaves the track volume as the one difference.
        for (DrumMix& m : s->routes[0].laneMix) m = DrumMix{100, 0, 0, 64, 0};
        test::handOver(*e, s);
        e->play(0);
        std::vector<f32> out = test::renderFrames(*e, 8 * kBlock, kBlock);
        for (f32 x : out) peaks[k] = std::fmax(peaks[k], std::fabs(x));
        EXPECT_GT(peaks[k], 0.0f);
        EXPECT_LT(peaks[k], 0.7f) << "below the soft clip";
        EXPECT_EQ(e->stemMask & 1, 1);
        f32 metered = std::fmax(e->routePeaks[0][0].load(), e->routePeaks[0][1].load());
        EXPECT_NEAR(metered, peaks[k], 1e-6f) << "the stems are metered";
        EXPECT_EQ(e->stemPeak[0][0], 0.0f) << "taken by the meter";
        // The engine goes before the song, whose document it was given at init.
        e->destroy();
        delete e;
        vx_document_destroy(song);
        live.expectNoLeak();
    }
    swapProcessorMaker(kProcessorDrive, saved);
    // Below the soft clip the level is in proportion to the fader, so with the same hit the ratio
    // of the peaks is the ratio of the two gains.
    EXPECT_NEAR(peaks[1] / peaks[0], drumMixGain(20) / drumMixGain(40), 1e-4);
}

TEST(EngineSends, BusesMixWithoutAllocating) {
    Rig r;
    r.probe.level = 0.1f;
    PlaybackSnapshot* s = songWith();
    s->sendChannels = 0xFFFF;
    s->busCount = 8;
    for (u32 b = 0; b < 8; ++b) s->buses[b] = BusMix{b + 1, 0.5f, -0.25f};
    // 16 sends over 8 buses: channels k and k + 8 share a bus, so two sends meet on each.
    for (u32 k = 0; k < 16; ++k) s->sends[s->sendCount++] = SendMix{u8(k), u8(k % 8), 0.3f};
    test::handOver(*r.e, s);
    // The new snapshot gets a block of its own before the counter is read, so the 50 renders below
    // measure steady playback.
    test::renderFrames(*r.e, kBlock, kBlock);
    u64 before = defaultAllocatorStats().allocationsEver;
    std::vector<f32> out(2 * kBlock);
    for (u32 i = 0; i < 50; ++i) r.e->render(out.data(), kBlock, 0);
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
}

}  // namespace
}  // namespace vx
