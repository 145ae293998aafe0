// Outside plugin processors against a fake host: the wrapper's mix, trim,
// latency-delayed dry signal and failure handling; the time watch tripping
// the crash marker; state capture; plugin steps in compiled patches and the
// engine's latency compensation.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/engine/PatchGraph.h"
#include "core/edit/PatchOps.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "tests/audio/engine/EngineTestKit.h"
#include "tests/audio/engine/PluginFakes.h"

namespace vx {
namespace {

constexpr f64 kRate = 48000;
// At 48 kHz a block lasts 512 / 48000 s, about 10.67 ms, the limit the time tests measure against.
constexpr u32 kBlock = 512;

// The entry id is split into two 16-bit halves because a float holds whole numbers exactly only up
// to 2^24. Entry 70000 becomes 4464 in parameter 0 and 1 in parameter 1. The trim is in dB and the
// mix in percent.
PatchNode pluginNode(u32 entry, f32 trimDb, f32 mix) {
    PatchNode n;
    std::memset(&n, 0, sizeof n);
    n.id = 7;
    n.type = kProcessorPlugin;
    n.params[0] = f32(entry & 0xFFFF);
    n.params[1] = f32(entry >> 16);
    n.params[2] = trimDb;
    n.params[3] = mix;
    return n;
}

// Depends on the frame number alone, so the expected value of a delayed signal is simply this
// function at an earlier frame.
f32 inputAt(u64 i) { return f32(std::sin(f64(i) * 0.01)) * 0.5f; }

// Runs `blocks` stereo blocks of the test signal through a processor and
// answers the left channel.
std::vector<f32> run(ProcessorNode* p, u32 blocks) {
    // The signal starts again at frame 0 on each call, while the processor keeps its state from
    // earlier calls. Both channels are refilled per block because processing happens in place.
    std::vector<f32> left, l(kBlock), r(kBlock);
    for (u32 b = 0; b < blocks; ++b) {
        for (u32 i = 0; i < kBlock; ++i) l[i] = r[i] = inputAt(u64(b) * kBlock + i);
        f32* io[2] = {l.data(), r.data()};
        p->process(p->self, io, 2, kBlock);
        left.insert(left.end(), l.begin(), l.end());
    }
    return left;
}

TEST(PluginProcessor, MixesTrimsAndDelaysTheDrySignal) {
    struct Case {
        const char* name;
        u32 latency;
        f32 trimDb, mix;
        i32 failBlock;
    };
    const Case cases[] = {
        {"half wet with 128 of latency", 128, 0, 50, -1},
        {"all wet passes the plugin untouched", 128, 0, 100, -1},
        {"trim only", 0, -6, 100, -1},
        {"trim beyond its range counts as 24 dB", 0, 40, 100, -1},
        {"a failed block leaves the delayed input from then on", 128, 0, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LiveCheck live;
        test::FakePlugin plugin;
        plugin.latency = c.latency;
        plugin.failBlock = c.failBlock;
        ProcessorNode* p = createPluginProcessor(nullptr, &plugin.table, 1, pluginNode(1, c.trimDb, c.mix), kBlock);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->latency, c.latency);
        std::vector<f32> got = run(p, 5);
        // Trim is limited at the top: 40 dB is treated as 24, a factor of about 15.8, while -6 dB
        // gives about 0.5.
        const f32 trim = f32(std::pow(10.0, (c.trimDb > 24 ? 24 : c.trimDb) / 20.0));
        const f32 wet = c.mix / 100;
        bool exact = true;
        for (u64 i = 0; i < got.size(); ++i) {
            // The dry signal is held back by the reported latency, so with 128 the first 128
            // frames are 0 and frame 128 is input frame 0.
            const f32 dry = i >= c.latency ? inputAt(i - c.latency) : 0;
            // The fake reports a latency but does not delay, so the wet part is taken at frame i
            // and not at i - latency.
            const f32 wetOut = inputAt(i) * plugin.gain;
            f32 want;
            // From the failed block on, the output is the delayed input alone, with neither trim
            // nor mix. A failure in block 2 takes effect from frame 2 x 512 = 1024.
            if (c.failBlock >= 0 && i >= u64(c.failBlock) * kBlock)
                want = dry;
            else if (wet < 1)
                want = (wetOut * wet + dry * (1 - wet)) * trim;
            else
                want = trim != 1 ? wetOut * trim : wetOut;
            // Compared without tolerance, so the expected value has to use the same float
            // operations in the same order as the processor.
            exact = exact && got[i] == want;
        }
        EXPECT_TRUE(exact);
        EXPECT_EQ(pluginDied(p), c.failBlock >= 0);
        // The failing call is the last one the plugin gets: with block 2 failing it has seen
        // blocks 0, 1 and 2, so 3 calls out of 5.
        EXPECT_EQ(plugin.blocks, c.failBlock >= 0 ? u32(c.failBlock + 1) : 5u);
        // Frames keep counting after a failure, since the processor still delivers output: 5 x 512
        // = 2560 in every case.
        EXPECT_EQ(pluginFramesDone(p), 5u * kBlock);
        // Must come before the leak check. The fake itself survives this, as it is marked as owned
        // by the test.
        p->destroy(p->self);
        live.expectNoLeak();
    }
}

TEST(PluginProcessor, RefusesWhatItCannotWrapAndAnswersOnlyForItsOwn) {
    test::FakePlugin plugin;
    // A copy of the table, so the fake stays usable for the allocation checks that follow.
    PluginInstance noProcess = plugin.table;
    noProcess.process = nullptr;
    EXPECT_EQ(createPluginProcessor(nullptr, nullptr, 1, pluginNode(1, 0, 100), kBlock), nullptr);
    EXPECT_EQ(createPluginProcessor(nullptr, &noProcess, 1, pluginNode(1, 0, 100), kBlock), nullptr);
    plugin.latency = 64;
    // Every one of the first five allocations is made to fail in turn. Each time creation must
    // return null and give back what it had already taken.
    for (u64 failAt = 1; failAt <= 5; ++failAt) {
        test::FailingAllocator failing(failAt);
        EXPECT_EQ(createPluginProcessor(failing.get(), &plugin.table, 1, pluginNode(1, 0, 100), kBlock), nullptr);
        EXPECT_EQ(failing.liveBlocks, 0);
    }
    // It carries the plugin type but was not made by createPluginProcessor. The accessors must
    // notice that and answer null or 0 rather than read its self pointer as their own.
    ProcessorNode other{};
    other.type = kProcessorPlugin;
    EXPECT_EQ(pluginInstanceOf(&other), nullptr);
    EXPECT_EQ(pluginEntryOf(&other), 0u);
    EXPECT_EQ(pluginSeenChanges(&other), nullptr);
    setPluginStateVersion(&other, 9);  // left alone
    EXPECT_FALSE(pluginDied(nullptr));
}

TEST(PluginProcessor, SlowBlocksTripTheMarkerOnTheEighth) {
    // 512 frames at 48 kHz last 10.67 ms: a 12 ms block is slower than real time.
    struct Case {
        const char* name;
        std::vector<f64> times;
        bool tripped;
    };
    const std::vector<f64> slow(7, 0.012);
    std::vector<f64> eight = slow;
    eight.push_back(0.012);
    // Seven slow, one fast, seven slow: 14 slow blocks in all but never eight in a row, so only a
    // count that restarts stays below the limit.
    std::vector<f64> interrupted = slow;
    interrupted.push_back(0.002);
    interrupted.insert(interrupted.end(), slow.begin(), slow.end());
    const Case cases[] = {
        {"seven slow blocks", slow, false},
        {"eight slow blocks", eight, true},
        {"one fast block starts the count again", interrupted, false},
        {"one block of 0.3 s", {0.3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the fake clock in place, so the block times below pass without any waiting.
        test::HostScope scope;
        test::FakePlugin plugin;
        plugin.blockTimes = c.times;
        ProcessorNode* p = createPluginProcessor(nullptr, &plugin.table, 1, pluginNode(1, 0, 100), kBlock);
        ASSERT_NE(p, nullptr);
        PluginIdentity id = makePluginIdentity(kPluginVst3, "fake.slow", "Slow", "Tests", "1");
        u32 marker = pluginMarkerOpen(id, nullptr, "", "Guitar");
        ASSERT_NE(marker, 0u);
        // The marker and the watch have to be set before the first run; the blocks timed from then
        // on are what the count is made of.
        setPluginMarker(p, marker);
        setPluginWatch(p, kRate, true);
        run(p, u32(c.times.size()));
        EXPECT_EQ(pluginMarkerTripped(marker), c.tripped);
        // From the trip on only the (undelayed) dry signal passes.
        std::vector<f32> after = run(p, 1);
        // The plugin doubles its input, and frame 10 is not zero, so equality means the plugin was
        // left out. The extra block takes no time on the fake clock, because blockTimes is used
        // up, and so cannot trip the marker itself.
        EXPECT_EQ(after[10] == inputAt(10), c.tripped);
        EXPECT_EQ(pluginDied(p), c.tripped);
        p->destroy(p->self);  // closes the marker
        EXPECT_STREQ(pluginMarkerLine(marker), "");
    }
}

TEST(PluginProcessor, TimeIsNotWatchedOffline) {
    test::HostScope scope;
    test::FakePlugin plugin;
    // Far beyond the single 0.3 s block that trips the marker when time is watched.
    plugin.blockSeconds = 0.5;
    ProcessorNode* p = createPluginProcessor(nullptr, &plugin.table, 1, pluginNode(1, 0, 100), kBlock);
    PluginIdentity id = makePluginIdentity(kPluginVst3, "fake.offline", "Offline", "Tests", "1");
    u32 marker = pluginMarkerOpen(id, nullptr, "", "Guitar");
    setPluginMarker(p, marker);
    setPluginWatch(p, kRate, false);
    run(p, 10);
    EXPECT_FALSE(pluginMarkerTripped(marker));
    // The time is still added up when it is not judged: ten blocks of 0.5 s make 5,000,000,000 ns,
    // more than 32 bits can hold, hence the u64.
    EXPECT_EQ(pluginBusyNanoseconds(p), u64(10) * 500000000u);
    p->destroy(p->self);
}

// The leak check is the first member, so it exists before the song does, and it is read after the
// song is destroyed. Tests must destroy their compiled patches before the rig goes out of scope,
// and declare HostScope after the rig so that the host is removed first.
struct SongRig {
    test::LiveCheck live;
    VXDocument* song = vx_document_create();
    Document& doc = song->document;
    u32 entry = 0;
    SongRig() {
        PluginIdentity id = makePluginIdentity(kPluginVst3, "fake.gain", "Gain", "Tests", "1");
        // Four bytes of stored state; the capture test recognises an untouched entry by this size.
        const u8 blob[4] = {1, 2, 3, 4};
        entry = doc.plugins.add(id, blob, 4, nullptr, 0, 0, 0);
    }
    ~SongRig() {
        vx_document_destroy(song);
        live.expectNoLeak();
    }
    // A new guitar track whose chain is one plugin insert playing library
    // entry `pluginEntry`; 0 when the edits are refused.
    u32 guitarThrough(u32 pluginEntry) {
        u32 track = vx_add_track(song, "Guitar", 0);
        u32 node = 0;
        if (addInsert(song->editor, track, kProcessorPlugin, &node) != kEditDone) return 0;
        // Sets only the low half of the id, parameter 0, which is enough for ids below 65536.
        // Passing 0 makes a plugin node that refers to no entry.
        if (setNodeParam(song->editor, node, 0, f32(pluginEntry)) != kEditDone) return 0;
        return track;
    }
};

// The plugin step of a compiled chain, or null.
const PatchStep* pluginStep(const CompiledPatch* p) {
    // A null patch is accepted and has no plugin step; otherwise the first one found is returned.
    for (u32 s = 0; p && s < p->stepCount; ++s)
        if (p->steps[s].type == kProcessorPlugin) return &p->steps[s];
    return nullptr;
}

TEST(PluginState, CaptureRetriesAGrowingStateAndRefusesTooMuch) {
    struct Case {
        const char* name;
        u32 size, growBy;
        bool forever;
        bool stored;
        u32 bytes, fills;
    };
    const Case cases[] = {
        {"as reported", 1000, 0, false, true, 1000, 1},
        {"reports 1,000 then writes 1,200", 1000, 200, false, true, 1200, 2},
        {"keeps growing", 1000, 100, true, false, 0, 3},
        {"larger than 64 MiB", u32(kPluginMaxStateBytes + 1), 0, false, false, 0, 0},
        {"empty parts replace the stored state", 0, 0, false, true, 0, 0},
    };
    // With 1,000 reported and 200 more written, the first fill wants 1,200 and does not fit; the
    // second does. A state that grows for ever wants 1,100, 1,200 and 1,300, and the capture gives
    // up after that third fill. Too large a size is refused before any fill.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongRig rig;
        test::FakePlugin plugin;
        plugin.stateSize = c.size;
        plugin.growBy = c.growBy;
        plugin.growForever = c.forever;
        const u32 before = rig.doc.plugins.find(rig.entry)->stateVersion;
        bool stored = capturePluginState(rig.doc, rig.entry, &plugin.table);
        const PluginEntry* e = rig.doc.plugins.find(rig.entry);
        EXPECT_EQ(plugin.fills, c.fills);
        EXPECT_EQ(stored, c.stored);
        // A refused capture leaves the entry as it was, with its 4 bytes and its version; a stored
        // one, even of 0 bytes, replaces them and raises the version by one.
        EXPECT_EQ(e->stateBytes, c.stored ? c.bytes : 4u);
        EXPECT_EQ(e->stateVersion, c.stored ? before + 1 : before);
    }
    SongRig rig;
    test::FakePlugin plugin;
    // A plugin that offers no state function cannot be captured, which is different from one that
    // reports an empty state and does replace what is stored.
    plugin.table.getState = nullptr;
    EXPECT_FALSE(capturePluginState(rig.doc, rig.entry, &plugin.table));
    EXPECT_FALSE(capturePluginState(rig.doc, rig.entry + 99, &plugin.table));
    EXPECT_FALSE(capturePluginState(rig.doc, rig.entry, nullptr));
}

TEST(PluginSteps, CompileThroughTheHostOnlyWhenItCan) {
    struct Case {
        const char* name;
        bool host, refuse;
        u8 hostStatus;
        bool entryZero, disabled;
        u8 status;
        bool processor;
    };
    const Case cases[] = {
        {"running", true, false, 0, false, false, kPluginRunning, true},
        {"no host", false, false, 0, false, false, kPluginNoProcessor, false},
        {"entry id 0", true, false, 0, true, false, kPluginNoProcessor, false},
        {"create fails without a status", true, true, 0, false, false, kPluginMakingFailed, false},
        {"create fails with its own status", true, true, 7, false, false, 7, false},
        {"plugins disabled", true, false, 0, false, true, kPluginNoProcessor, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongRig rig;
        u32 track = rig.guitarThrough(c.entryZero ? 0 : rig.entry);
        ASSERT_NE(track, 0u);
        test::HostScope scope;
        // The scope has already installed its host, so the case without one takes it away again.
        if (!c.host) installPluginHost(nullptr);
        scope.host.refuse = c.refuse;
        scope.host.status = c.hostStatus;
        // A process-wide switch, turned back on right after the compile and before any ASSERT can
        // leave the loop.
        if (c.disabled) setPluginsEnabled(false);
        // 0 means ready, 1 no host, 2 switched off.
        EXPECT_EQ(pluginHostState(), !c.host ? 1 : c.disabled ? 2 : 0);
        CompiledPatch* p = compilePatch(rig.doc, track, 2, nullptr, kRate, kBlock, false, nullptr);
        setPluginsEnabled(true);
        // The patch compiles in every case: a plugin that cannot be made leaves its step in the
        // chain without a processor, and the step's status tells why.
        ASSERT_NE(p, nullptr);
        const PatchStep* step = pluginStep(p);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->pluginStatus, c.status);
        EXPECT_EQ(step->processor != nullptr, c.processor);
        destroyPatch(p);
    }
}

TEST(PluginSteps, ANewerPatchTakesTheInstanceOver) {
    SongRig rig;
    u32 track = rig.guitarThrough(rig.entry);
    ASSERT_NE(track, 0u);
    test::HostScope scope;
    CompiledPatch* old = compilePatch(rig.doc, track, 2, nullptr, kRate, kBlock, false, nullptr);
    ASSERT_NE(old, nullptr);
    // Names the patch now in use, from which the compile may take live plugin instances instead of
    // asking the host for new ones.
    PatchBuild build{0, old, "Song"};
    CompiledPatch* fresh = compilePatch(rig.doc, track, 2, nullptr, kRate, kBlock, false, &build);
    ASSERT_NE(fresh, nullptr);
    // Still one instance made after two compiles, so the second patch uses the first one's.
    EXPECT_EQ(scope.host.made, 1u);
    ASSERT_NE(pluginStep(fresh), nullptr);
    ProcessorNode* taken = pluginStep(fresh)->processor;
    ASSERT_NE(taken, nullptr);
    destroyPatch(old);  // the instance lives on in the newer patch
    std::vector<f32> l(kBlock, 0.25f), r(kBlock, 0.25f);
    f32* io[2] = {l.data(), r.data()};
    // The fake counts its blocks from 0 and has processed none yet, so the first call below
    // succeeds (0.25 x 2 = 0.5) and the second fails.
    test::FakePlugin::of(pluginInstanceOf(taken)->context)->failBlock = 1;
    taken->process(taken->self, io, 2, kBlock);
    EXPECT_EQ(l[0], 0.5f);
    taken->process(taken->self, io, 2, kBlock);
    EXPECT_TRUE(pluginDied(taken));
    // A plugin that died is not taken over: the next compile makes a new one.
    PatchBuild again{0, fresh, "Song"};
    CompiledPatch* third = compilePatch(rig.doc, track, 2, nullptr, kRate, kBlock, false, &again);
    // The count goes to 2 because the dead instance was passed over.
    EXPECT_EQ(scope.host.made, 2u);
    // Destroyed only now, since the compile above was given this patch to look through.
    destroyPatch(fresh);
    destroyPatch(third);
}

TEST(PluginSteps, TheEngineCompensatesAPluginsLatency) {
    // Offline, the first T frames rendered are the song's silence before it
    // starts: the plugin's first output frame is frame T.
    SongRig rig;
    u32 track = rig.guitarThrough(rig.entry);
    ASSERT_NE(track, 0u);
    test::HostScope scope;
    // The host copies these values when it makes a plugin, so they must be set before update()
    // compiles the chain.
    scope.host.model.latency = 300;
    scope.host.model.gain = 1;
    Engine* e = new Engine;
    e->init(&rig.doc, nullptr, kRate, kBlock);
    e->setOffline(true);
    test::Probe probe;
    probe.level = 0.25f;
    ASSERT_TRUE(e->setInstrument(&probe.table, kSlotGuitar));
    e->update();
    EXPECT_EQ(e->totalLatency, 300u);
    ASSERT_EQ(e->slots[0].patch != nullptr, true);
    EXPECT_EQ(scope.host.made, 1u);
    std::vector<f32> out = test::renderFrames(*e, 2048, kBlock);
    // Frames are interleaved in stereo, so the left sample of frame n is at 2n. The fake does not
    // delay anything itself; the 300 silent frames in front come from how the engine places the
    // song.
    u32 first = 0;
    while (first < 2048 && out[2 * first] == 0) ++first;
    EXPECT_EQ(first, 300u);
    // A plugin that reports another latency is made again at the next update,
    // with lines of its new length.
    auto pluginIn = [&]() -> PluginInstance* {
        // Looked up afresh on each call, because a new compile may replace both the patch and the
        // instance.
        const PatchStep* step = pluginStep(e->slots[0].patch);
        return step ? pluginInstanceOf(step->processor) : nullptr;
    };
    PluginInstance* in = pluginIn();
    ASSERT_NE(in, nullptr);
    // The engine's offline setting reaches the plugin when it is created.
    EXPECT_TRUE(test::FakePlugin::of(in->context)->offline);
    // Both are changed: the live instance so that the engine sees a new latency, and the model so
    // that its replacement reports 100 too.
    test::FakePlugin::of(in->context)->latency = 100;
    scope.host.model.latency = 100;
    e->update();
    e->update();
    EXPECT_EQ(e->totalLatency, 100u);
    // Exactly one more instance after two updates: once the new latency is in place, a further
    // update does not make the plugin again.
    EXPECT_EQ(scope.host.made, 2u);
    test::renderFrames(*e, 1024, kBlock);
    // The engine lets go of its patches and plugins while the host, the probe and the song are
    // still there; they go out of scope only after this.
    e->destroy();
    delete e;
}

}  // namespace
}  // namespace vx
