// The engine's lifecycle, rings, render chain and voices, driven through
// probe instruments and hand-made snapshots where a song would hide the case.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/BuildSnapshot.h"
#include "core/audio/engine/Engine.h"
#include "core/edit/PatchOps.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "tests/audio/engine/EngineTestKit.h"
#include "tests/audio/instruments/KitBuilder.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Runs control side and audio side on one thread, except in the ring test, so each test picks the
// exact moment between `update` and `render`. `Rig` joins a one-track song to an engine, and its
// helpers either drain the command ring by hand or render a block, which makes the engine take its
// commands and pending snapshot itself. Tests then read the engine's own counters and pointers,
// the samples it returned, or the calls a `Probe` logged with its frame count. The drive maker and
// its two globals are shared by all rigs, so a rig restores what it changed.
constexpr f64 kRate = 44100;
constexpr u32 kBlock = 512;

struct Latent {
    ProcessorNode head;
    Allocator* alloc;
    u32* triggers;
};
u32 gTriggers = 0;
u32 gLatency = 0;

ProcessorNode* makeLatent(Allocator* alloc, double, const f32*) {
    auto* p = static_cast<Latent*>(allocBytes(alloc, sizeof(Latent), 8));
    // Clears every field first, so whatever is not assigned below is zero or null.
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->alloc = alloc;
    p->head.self = p;
    p->head.type = kProcessorDrive;
    // Read once, when the processor is made. A test has to set `gLatency` before the update that
    // compiles the patch.
    p->head.latency = gLatency;
    p->head.process = [](void*, f32* const*, u32, u32) {};
    p->head.setParam = [](void*, u32, f32) {};
    p->head.reset = [](void*) {};
    p->head.destroy = [](void* self) {
        auto* q = static_cast<Latent*>(self);
        freeBytes(q->alloc, q, sizeof *q);
    };
    // Counts in a global, since the test has no handle on the instance the engine makes.
    p->head.trigger = [](void*, u32, u8, f32) { ++gTriggers; };
    return &p->head;
}

// A song with one guitar track and an engine over it; the drive maker is the
// test's own (a latency the test sets, a trigger counter).
struct Rig {
    // Declared first and checked last, so the whole life of the song and the engine lies between
    // the two.
    test::LiveCheck live;
    VXDocument* song = vx_document_create();
    u32 track = vx_add_track(song, "Guitar", 0);
    // The swap returns the maker it replaced, which the destructor puts back. It happens before
    // the engine exists, so no drive of this rig comes from the earlier maker.
    ProcessorMaker saved = swapProcessorMaker(kProcessorDrive, makeLatent);
    Engine* e = new Engine;
    Rig() { e->init(&song->document, nullptr, kRate, kBlock); }
    // The engine goes before the song because it was given a pointer to the song's document. The
    // leak check must come last, once both have returned their memory, and `gLatency` goes back to
    // 0 so that the next test starts without latency.
    ~Rig() {
        e->destroy();
        delete e;
        swapProcessorMaker(kProcessorDrive, saved);
        vx_document_destroy(song);
        gLatency = 0;
        live.expectNoLeak();
    }
    u32 addDrive() {
        u32 id = 0;
        EXPECT_EQ(addInsert(song->editor, track, kProcessorDrive, &id), kEditDone);
        return id;
    }
    // Pops what the control side queued, applying each as the audio side
    // would, and answers the kinds.
    std::vector<u32> drain() {
        std::vector<u32> kinds;
        Command c;
        while (e->commands.pop(&c)) {
            kinds.push_back(c.kind);
            e->apply(c);
        }
        return kinds;
    }
    // Renders one stereo block, two samples per frame, at host time 0 and drops the sound. It is
    // used for its side effects: commands applied and the pending snapshot taken.
    void block() {
        std::vector<f32> out(2 * kBlock);
        e->render(out.data(), kBlock, 0);
    }
};

TEST(SpscRing, HoldsItsCapacityInOrderAcrossThreads) {
    SpscRing ring;
    ring.init(nullptr, sizeof(u64), 64);
    for (u64 i = 0; i < 64; ++i) EXPECT_TRUE(ring.push(&i));
    // 99 lies outside the 0 to 63 already stored, so it would show up in the pops below if the
    // refused push had written anything.
    u64 extra = 99;
    EXPECT_FALSE(ring.push(&extra));
    u64 got = 0;
    for (u64 i = 0; i < 64; ++i) {
        ASSERT_TRUE(ring.pop(&got));
        EXPECT_EQ(got, i);
    }
    EXPECT_FALSE(ring.pop(&got));
    // One producer and one consumer: every item arrives once, in order.
    constexpr u64 kItems = 200000;
    std::thread producer([&] {
        // `i` moves on only after a successful push, so a full ring means a retry of the same
        // item, not a gap. With 200000 items through 64 places, every place is reused thousands of
        // times.
        for (u64 i = 0; i < kItems;)
            if (ring.push(&i)) ++i;
    });
    u64 expect = 0;
    while (expect < kItems)
        if (ring.pop(&got)) { ASSERT_EQ(got, expect++); }
    producer.join();
    ring.destroy();
    // A second destroy has to be harmless.
    ring.destroy();
}

TEST(Engine, The257thSendIsRefusedAndTheCounterKept) {
    Rig r;
    // `send` answers the command's number, counted from 1, which leaves 0 free to mean refused.
    for (u32 i = 1; i <= 256; ++i) ASSERT_EQ(r.e->send(kCmdMetronome, 0, nullptr, 0, 0), i);
    EXPECT_EQ(r.e->send(kCmdMetronome, 0, nullptr, 0, 0), 0u);
    EXPECT_EQ(r.e->commandCounter, 256u);
    // An instrument refused with the ring full is destroyed at once, as is one
    // for slot 7 or a slot past 8.
    for (u32 slot : {3u, 7u, 9u}) {
        // The probe dies at the end of each pass, before the engine does. That works only because
        // a refused instrument is not kept.
        test::Probe probe;
        EXPECT_FALSE(r.e->setInstrument(&probe.table, slot));
        EXPECT_TRUE(probe.destroyed);
    }
    r.block();
    // The block empties the ring, and the clock reports the last accepted number. The refused
    // commands used up none.
    EXPECT_EQ(r.e->readClock().lastCommand, 256u);
}

TEST(Engine, UpdateBuildsOnlyOnChangeAndFreesAnUntakenSnapshot) {
    Rig r;
    r.e->update();
    r.e->update();
    EXPECT_EQ(r.e->generation, 1u) << "two updates without a change build one snapshot";
    // Never taken by the audio side: the next build destroys it (the rig's
    // leak check sees every byte back).
    vx_add_track(r.song, "Bass", 0);
    r.e->update();
    EXPECT_EQ(r.e->generation, 2u);
    // No block has run yet, so the second snapshot still waits in `pending`; only the render below
    // makes it `current`.
    EXPECT_EQ(r.e->pending.load()->generation, 2u);
    r.block();
    EXPECT_EQ(r.e->current->generation, 2u);
    // No patch adds latency: no compensation.
    EXPECT_EQ(r.e->totalLatency, 0u);
    EXPECT_EQ(r.e->compensation, nullptr);
}

TEST(Engine, AParameterIsSentAloneAndATypeChangeRecompiles) {
    Rig r;
    u32 drive = r.addDrive();
    r.e->update();
    std::vector<u32> kinds = r.drain();
    // Looks for the patch among the kinds instead of comparing the whole list, since the first
    // update may queue other commands too.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), u32(kCmdPatch)), kinds.end());
    ASSERT_NE(r.e->installed[0], nullptr);
    // Kept to compare addresses: the same pointer after the parameter change shows that the patch
    // was not compiled again.
    CompiledPatch* first = r.e->installed[0];

    ASSERT_EQ(setNodeParam(r.song->editor, drive, 0, 0.25f), kEditDone);
    r.e->update();
    EXPECT_EQ(r.drain(), std::vector<u32>{kCmdParameter});
    EXPECT_EQ(r.e->installed[0], first);

    // With the ring full the change waits and lands in a later update.
    for (u32 i = 0; i < kCommandRingCapacity; ++i) r.e->send(kCmdMetronome, 0, nullptr, 0, 0);
    ASSERT_EQ(setNodeParam(r.song->editor, drive, 0, 0.5f), kEditDone);
    r.e->update();
    r.drain();
    // The drain made room, and no further edit was made: the engine itself has to remember the
    // unsent value. The exact list below also shows that it is sent just once.
    r.e->update();
    EXPECT_EQ(r.drain(), std::vector<u32>{kCmdParameter});

    // A new type is a new shape: compiled again.
    PatchNode node = *vx::node(r.song->document, drive);
    // Changes a copy of the row and writes it back through the history under the same id, so the
    // engine sees the same node with another type.
    node.type = kProcessorChorus;
    r.song->editor.history.begin("type");
    r.song->editor.history.writeRow(&r.song->document, 14, node.id, &node);
    r.song->editor.history.commit();
    r.e->update();
    kinds = r.drain();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), u32(kCmdPatch)), kinds.end());
    r.e->update();
}

TEST(Engine, ALatentPatchMakesACompensationAndDelaysTheSong) {
    // Declared before the rig, so it is destroyed after it: the engine still calls the probe's
    // `destroy` when it goes.
    test::Probe probe;
    Rig r;
    gLatency = 100;
    r.addDrive();
    r.e->update();
    EXPECT_EQ(r.e->totalLatency, 100u);
    r.block();
    ASSERT_NE(r.e->compensation, nullptr);
    EXPECT_EQ(r.e->compensation->total, 100u);
    EXPECT_EQ(r.e->compensation->channelLines[0][0].length, 0u) << "the patched channel needs no more delay";
    // Line lengths count samples, not frames: 100 frames of two channels make 200.
    EXPECT_EQ(r.e->compensation->slotLines[1].length, 200u);
    // A probe in slot 1 sounds from the first block on; its sound comes out
    // T frames later.
    probe.level = 0.25f;
    ASSERT_TRUE(r.e->setInstrument(&probe.table, kSlotSoundFont));
    std::vector<f32> out = test::renderFrames(*r.e, 1024, kBlock);
    // Output is interleaved, so index 2 * 99 is the left sample of frame 99, the last one still
    // inside the delay. The level of 0.25 is low enough to pass the soft clip unchanged and can be
    // compared exactly.
    EXPECT_EQ(out[2 * 99], 0.0f);
    EXPECT_EQ(out[2 * 100], 0.25f);
}

TEST(Engine, EveryPatchChangeArrivesAndEveryObjectComesBack) {
    Rig r;
    u32 drive = r.addDrive();
    // 300 changes of shape (the drive bypassed and back) with no render
    // between: handing over waits whenever the retire path could not take
    // back all that is out.
    for (u32 i = 0; i < 300; ++i) {
        // Even passes bypass the drive and odd ones bring it back, so each pass is a real change
        // of shape. The last, 299, leaves the drive active.
        ASSERT_EQ(setNodeBypassed(r.song->editor, drive, i % 2 == 0), kEditDone);
        r.e->update();
    }
    // Each round lets the audio side take and retire objects, then lets the control side collect
    // them and hand over what had to wait.
    for (u32 i = 0; i < 20; ++i) {
        r.block();
        r.e->update();
    }
    r.block();
    // The track id is mixed into the stored shape, so equal `patchShape` values on two tracks
    // still give different results.
    EXPECT_EQ(r.e->slots[0].shape, patchShape(r.song->document, r.track, 1) ^ (u64(r.track) * 0x9e3779b97f4a7c15ull));
    EXPECT_EQ(r.e->installed[0], r.e->slots[0].patch);
    EXPECT_EQ(r.e->deferredCount, 0u);
    // Whatever counts as still out must be sitting in the retire ring, so no object was lost on
    // the way.
    EXPECT_EQ(r.e->handedOver - r.e->handedBack, u64(r.e->retired.size()));
}

TEST(Engine, AScheduledStartBeginsOnItsFrame) {
    struct Case {
        f64 startFrames;  // host time of the start, in frames after the block's
        u64 soundedAt;    // frames the probe had rendered when the note began
        f64 position;     // frames of song time after the block
        u32 starts;       // a late start has passed the note at 0
    };
    // The block starts at host time 5.0. A start 100.4 frames later sounds at frame 100 and leaves
    // 512 - 100 = 412 frames of song. A start 2 frames earlier gives 512 + 2 = 514, already past
    // the note at 0. A start at 900 lies beyond the block, so nothing moves.
    const Case cases[] = {{100.4, 100, 512 - 100, 1}, {-2, 0, 514, 0}, {900, 0, 0, 0}};
    for (const Case& c : cases) {
        test::Probe probe;
        Rig r;
        ASSERT_TRUE(r.e->setInstrument(&probe.table, kSlotSoundFont));
        test::handOver(*r.e, test::snapshotOf({test::span(0, 10, 60, 1)}));
        Command play{};
        play.kind = kCmdPlay;
        play.x2 = 5.0 + c.startFrames / kRate;
        r.e->sendCommand(play);
        std::vector<f32> out(2 * kBlock);
        r.e->render(out.data(), kBlock, 5.0);
        if (c.startFrames >= kBlock) {
            EXPECT_EQ(probe.count('s'), 0u);
            // State 2 is a start still waiting for its time; 1, checked below, is a running song.
            EXPECT_EQ(r.e->readClock().state, 2u);
            continue;
        }
        ASSERT_EQ(probe.count('s'), c.starts) << c.startFrames;
        if (c.starts) {
            // The probe logs how many frames it had rendered before the call, so 100 means the
            // engine split the block there and started the note between the two parts.
            EXPECT_EQ(std::find_if(probe.calls.begin(), probe.calls.end(), [](auto& x) { return x.what == 's'; })->frame,
                      c.soundedAt);
        }
        EXPECT_NEAR(r.e->position * kRate, c.position, 1e-6) << c.startFrames;
        EXPECT_EQ(r.e->readClock().state, 1u);
    }
}

TEST(Engine, ALoopEndJumpsBackCarryingTheFractionAndReleasesNotes) {
    test::Probe probe;
    Rig r;
    ASSERT_TRUE(r.e->setInstrument(&probe.table, kSlotSoundFont));
    PlaybackSnapshot* s = test::snapshotOf({test::span(0, 10, 60, 1)});
    // The loop is set before the handover, while the snapshot still belongs to the test.
    s->loopOn = 1;
    s->loopStart = 0;
    s->loopEnd = 1000.5 / kRate;
    test::handOver(*r.e, s);
    r.e->play(0);
    test::renderFrames(*r.e, 1536, kBlock);
    // Frames 0-1000 lie before the loop end; frame 1001 is the loop start
    // plus the half frame the segment passed the end by.
    EXPECT_NEAR(r.e->position * kRate, 0.5 + 535, 1e-6);
    // The note lasts 10 seconds, so only the jump can release it within 1536 frames. It starts
    // again although the song resumes half a frame after its start at 0. Both calls fall at frame
    // 1001, after the 1001 frames numbered 0 to 1000, which leaves 1536 - 1001 = 535 to render.
    ASSERT_EQ(probe.count('s'), 2u);
    ASSERT_EQ(probe.count('x'), 1u);
    std::vector<u64> at;
    for (auto& x : probe.calls)
        if (x.what == 's' || x.what == 'x') at.push_back(x.frame);
    EXPECT_EQ(at, (std::vector<u64>{0, 1001, 1001}));
}

TEST(Engine, QuietOutputTurnsToExactZerosUntilACommand) {
    test::Probe probe;
    Rig r;
    probe.level = 2e-6f;
    ASSERT_TRUE(r.e->setInstrument(&probe.table, kSlotSoundFont));
    // 44544 frames are 87 blocks, the first whole number of blocks to pass 44100 frames, one
    // second at this rate. Frame 44031, checked next, ends block 86 and still carries the level.
    std::vector<f32> out = test::renderFrames(*r.e, 44544, kBlock);
    EXPECT_EQ(out[2 * 44031], 2e-6f);
    u32 renders = probe.renders;
    out = test::renderFrames(*r.e, 1024, kBlock);
    EXPECT_EQ(probe.renders, renders) << "no instrument is called";
    for (f32 x : out) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(r.e->silentFrames, 1024u);
    // While silent the engine does not call the probe and cannot hear a change in it, so any
    // command has to wake it. This one carries only zeros.
    r.e->send(kCmdMetronome, 0, nullptr, 0, 0);
    out = test::renderFrames(*r.e, kBlock, kBlock);
    EXPECT_EQ(probe.renders, renders + 1);
    EXPECT_EQ(out[0], 2e-6f);
}

TEST(Engine, TheSoftClipPassesWhatIsQuietAndBoundsWhatIsLoud) {
    test::Probe probe;
    Rig r;
    ASSERT_TRUE(r.e->setInstrument(&probe.table, kSlotSoundFont));
    // 0.7 itself must pass bit for bit, while 0.7001 must already come out above 0.7, so the curve
    // may not dip where it begins. The upper bound includes 1.0, which a very loud input may
    // reach.
    for (f32 level : {0.0f, 0.3f, 0.7f, -0.7f, 0.7001f, 1.0f, -2.0f, 50.0f}) {
        probe.level = level;
        std::vector<f32> out = test::renderFrames(*r.e, 64, 64);
        f32 a = std::fabs(level);
        if (a <= 0.7f) {
            EXPECT_EQ(out[0], level);
        } else {
            EXPECT_GT(std::fabs(out[0]), 0.7f) << level;
            EXPECT_LE(std::fabs(out[0]), 1.0f) << level;
            EXPECT_EQ(out[0] < 0, level < 0);
        }
        // Compares the left sample of the first frame with the right one of the last: a constant
        // input gives a constant output, equal on both channels.
        EXPECT_EQ(out[0], out[127]);
    }
}

TEST(Engine, VoicesFollowTheStealAndStringRules) {
    struct Case {
        const char* name;
        std::vector<Span> spans;
        std::vector<u8> stoppedKeys;
        u32 starts;
    };
    std::vector<Span> many;
    // Spans default to string 255, which does not count as a shared string; otherwise each note
    // would release the one before. Keys wrap at 120, so notes 121 to 129 repeat keys 0 to 8 with
    // instance ids of their own.
    for (u32 i = 0; i < 129; ++i) many.push_back(test::span(0, 10, u8(i % 120), 1 + i));
    std::vector<Span> strings = {test::span(0, 10, 40, 1, kSlotSoundFont, 2), test::span(0.001, 10, 52, 2, kSlotSoundFont, 2),
                                 test::span(0.001, 10, 47, 3, kSlotSoundFont, 3)};
    std::vector<Span> emptySlot = {test::span(0, 10, 60, 1, 9), test::span(0, 0.001, 61, 2, kSlotSoundFont)};
    const Case cases[] = {
        {"the 129th note releases the first", many, {0}, 129},
        {"a new note on a string releases that string's note", strings, {40}, 3},
        {"a span of slot 9 is kept without sounding", emptySlot, {61}, 1},
    };
    for (const Case& c : cases) {
        test::Probe probe;
        Rig r;
        ASSERT_TRUE(r.e->setInstrument(&probe.table, kSlotSoundFont));
        test::handOver(*r.e, test::snapshotOf(c.spans));
        r.e->play(0);
        // 1024 frames are about 23 ms, so the 10 second notes cannot end by themselves. Only key
        // 61, which lasts 1 ms, stops at its own end.
        test::renderFrames(*r.e, 1024, kBlock);
        std::vector<u8> stopped;
        for (auto& x : probe.calls)
            if (x.what == 'x') stopped.push_back(x.key);
        EXPECT_EQ(stopped, c.stoppedKeys) << c.name;
        EXPECT_EQ(probe.count('s'), c.starts) << c.name;
    }
}

TEST(Engine, MutedSpansStillDuckAndFretNoisesNever) {
    Rig r;
    r.addDrive();
    r.e->update();
    r.block();
    ASSERT_EQ(r.e->anyTrigger, 1);
    // The counter is global and survives from test to test, so it is cleared after the patch is in
    // place and before any note plays.
    gTriggers = 0;
    Span noise = test::span(0, 0.01, 50, 2);
    noise.flags = kSpanFretNoise;
    test::handOver(*r.e, test::snapshotOf({test::span(0, 0.01, 60, 1), noise, test::span(0, 0.01, 62, 3, 2, 255, 1)}));
    Command mute{};
    mute.kind = kCmdMute;
    u64 mask = 1;  // route 0
    // The mask travels in a floating point field as raw bits. Assigning it would convert the
    // number and change the bits.
    std::memcpy(&mute.x2, &mask, sizeof mask);
    // Sent before the play command, so route 0 is already muted when its note begins.
    r.e->sendCommand(mute);
    r.e->play(0);
    test::renderFrames(*r.e, 1024, kBlock);
    EXPECT_EQ(gTriggers, 2u) << "the muted note and the other track's note; not the fret noise";
}

TEST(Engine, LoadedKitsBecomeTheSamplersOfSlots5And6) {
    Rig r;
    u32 drums = vx_add_drum_track(r.song, "Kit");
    for (u32 track : {drums, r.track}) {
        makeTrackPatch(r.song->editor, track);
        const PatchNode* source = firstNode(r.song->document, track, kProcessorSource);
        // The patch was made just above so that the track has a source node to carry the kit
        // number.
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(setNodeParam(r.song->editor, source->id, kSourceKit, track == drums ? 5.0f : 6.0f), kEditDone);
    }
    SharedKit* drumKit = test::newKit(false);
    test::addHit(drumKit->kit, 0, 0, 1000);
    SharedKit* melodicKit = test::newKit(true);
    // The engine holds one reference of each kit in its list.
    r.e->kits[0] = {5, drumKit};
    r.e->kits[1] = {6, melodicKit};
    r.e->kitCount = 2;
    r.e->update();
    std::vector<u32> slots;
    Command c;
    // Pops by hand instead of using `drain`, because the slot number in `value` is needed as well
    // as the kind.
    while (r.e->commands.pop(&c)) {
        if (c.kind == kCmdInstrument) slots.push_back(u32(c.value));
        r.e->apply(c);
    }
    EXPECT_EQ(slots, (std::vector<u32>{5, 6}));
    EXPECT_EQ(r.e->drumKits[1], drumKit) << "the drum track's channel";
    EXPECT_EQ(r.e->melodicKits[0], melodicKit);
    EXPECT_FALSE(r.e->playsRecordedPickup(r.track));
    // Set on the kit with no update in between: the answer is read from the kit at the time of
    // asking.
    melodicKit->kit.recordedPickup = 1;
    EXPECT_TRUE(r.e->playsRecordedPickup(r.track));
    melodicKit->kit.recordedPickup = 0;
    // Nothing changed: no new samplers.
    vx_add_track(r.song, "Bass", 0);
    // The new track forces another build, which makes this a real test that unchanged kits are
    // left alone.
    r.e->update();
    while (r.e->commands.pop(&c)) {
        EXPECT_NE(c.kind, u32(kCmdInstrument));
        r.e->apply(c);
    }
}

TEST(Engine, PlayingAllocatesNothing) {
    test::Probe probe;
    Rig r;
    ASSERT_TRUE(r.e->setInstrument(&probe.table, kSlotSoundFont));
    std::vector<Span> spans;
    for (u32 i = 0; i < 400; ++i) spans.push_back(test::span(i * 0.01, i * 0.01 + 0.05, u8(40 + i % 40), 1 + i));
    PlaybackSnapshot* s = test::snapshotOf(spans);
    // The 401 blocks last about 4.66 seconds: 1.5 up to the loop end, then some three rounds of
    // one second. At 100 notes a second that is roughly 465 starts, enough for the check on more
    // than 400.
    s->loopOn = 1, s->loopStart = 0.5, s->loopEnd = 1.5;
    test::handOver(*r.e, s);
    r.e->play(0);
    std::vector<f32> out(2 * kBlock);
    // The first block takes the snapshot and the play command, so it is left out of the count.
    // What follows is steady playing, loop jumps included.
    r.e->render(out.data(), kBlock, 0);
    u64 before = defaultAllocatorStats().allocationsEver;
    for (u32 i = 0; i < 400; ++i) r.e->render(out.data(), kBlock, 0);
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, before);
    EXPECT_GT(probe.count('s'), 400u);
}

}  // namespace
}  // namespace vx
