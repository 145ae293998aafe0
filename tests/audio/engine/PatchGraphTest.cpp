/*
 * Checks how a track's nodes and wires become a compiled patch: step order, latency alignment,
 * channel counts, gains, drum ports, the shape value and clean failure. A typical test writes
 * nodes and wires into a real document through the editor, compiles the track, inspects the steps
 * and then runs blocks through them in place. The drive's entry in the processor table is swapped
 * for a fake with known gain and latency, which makes exact results predictable. That table is
 * shared by the whole process, so every swap is paired with a swap back. Compiled patches belong
 * to the test and are destroyed before their song.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/effects/Impulse.h"
#include "core/audio/engine/PatchGraph.h"
#include "core/base/Allocator.h"
#include "core/edit/PatchOps.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

constexpr double kRate = 48000;
// Longer than the fake's 31 samples of latency, so an impulse and its delayed copy both land
// within one block.
constexpr u32 kBlock = 64;

// A processor the tests put into the table: it delays nothing but reports a
// latency of 31 samples and scales by 2, so a path through it is told apart.
struct Latent {
    ProcessorNode head;
    Allocator* alloc;
};

void latentProcess(void*, f32* const* channels, u32 count, u32 frames) {
    for (u32 c = 0; c < count; ++c)
        for (u32 i = 0; i < frames; ++i) channels[c][i] *= 2;
}
void latentSetParam(void*, u32, f32) {}
void latentReset(void*) {}
// The size given back must equal the size makeLatent asked for, and the allocator has to be read
// from the object before the object is freed.
void latentDestroy(void* self) {
    auto* p = static_cast<Latent*>(self);
    freeBytes(p->alloc, p, sizeof *p);
}
// Has the signature of a table maker, so it can stand in for any processor type; the rate and the
// parameters are ignored.
ProcessorNode* makeLatent(Allocator* alloc, double, const f32*) {
    auto* p = static_cast<Latent*>(allocBytes(alloc, sizeof(Latent), 8));
    if (!p) return nullptr;  // as a processor that could not be made
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->alloc = alloc;
    // The initialiser is positional: self, type, latency, then the callbacks. The type stays
    // kProcessorDrive even when this maker is installed for another type, as the reverb case
    // further down does.
    p->head = {p, kProcessorDrive, 31, latentProcess, latentSetParam, latentReset, latentDestroy, nullptr, nullptr, nullptr};
    return &p->head;
}

// initNode fills in the type's starting values first; the id is set afterwards so that it is not
// overwritten. Tests then change flags or params on the returned copy before handing it to set().
PatchNode nodeOf(u32 id, u8 type) {
    PatchNode n;
    initNode(&n, type);
    n.id = id;
    return n;
}

// toPort comes before fromPort in the arguments because most wires here only need to choose a mix
// input: wireOf(3, 1, 3, 1) is wire 3 from node 1 to input 1 of node 3.
PatchWire wireOf(u32 id, u32 from, u32 to, u8 toPort = 0, u8 fromPort = 0) {
    PatchWire w{};
    w.id = id;
    w.from = from;
    w.to = to;
    w.fromPort = fromPort;
    w.toPort = toPort;
    return w;
}

// Members initialise in declaration order, and the track needs the song to exist. The fake drive
// is in the table for exactly the lifetime of this object, so compiles made through it get the
// fake.
struct GraphSong {
    VXDocument* song = vx_document_create();
    u32 track = vx_add_track(song, "Guitar", 0);
    ProcessorMaker saved = swapProcessorMaker(kProcessorDrive, makeLatent);
    ~GraphSong() {
        swapProcessorMaker(kProcessorDrive, saved);
        vx_document_destroy(song);
    }
    // Replaces the whole patch, so a test can call it again for a second layout. A failed ASSERT
    // here returns from set() only; the calling test carries on with the patch it had.
    void set(std::vector<PatchNode> nodes, std::vector<PatchWire> wires) {
        ASSERT_EQ(replacePatch(song->editor, track, nodes.data(), u32(nodes.size()), wires.data(), u32(wires.size()),
                               nullptr),
                  kEditDone);
    }
    CompiledPatch* compile(u8 channels = 1, Allocator* alloc = nullptr) {
        return compilePatch(song->document, track, channels, alloc, kRate, kBlock, false, nullptr);
    }
    // Uses one channel like compile()'s default, so the two describe the same compile unless a
    // test passes another count.
    u64 shape() { return patchShape(song->document, track, 1); }
};

TEST(PatchGraph, NothingToDoCompilesToNoPatch) {
    GraphSong s;
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorOutput)}, {wireOf(1, 1, 2)});
    // Null is the expected answer here, not a failure: a source wired straight to the output has
    // nothing to process.
    EXPECT_EQ(s.compile(), nullptr);
    PatchNode drive = nodeOf(2, kProcessorDrive);
    // Flag 1 marks a node as bypassed. With both processors bypassed the chain again does no work
    // and compiles to null.
    drive.flags = 1;
    PatchNode chorus = nodeOf(3, kProcessorChorus);
    chorus.flags = 1;
    s.set({nodeOf(1, kProcessorSource), drive, chorus, nodeOf(4, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3), wireOf(3, 3, 4)});
    EXPECT_EQ(s.compile(), nullptr);
}

TEST(PatchGraph, ParallelPathsAreAlignedByTheMix) {
    GraphSong s;
    // source → drive (31 samples) → mix input 0; source → mix input 1; mix → output.
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorDrive), nodeOf(3, kProcessorMix),
           nodeOf(4, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3, 0), wireOf(3, 1, 3, 1), wireOf(4, 3, 4)});
    CompiledPatch* patch = s.compile();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->outputLatency, 31u);
    // Steps follow the wiring: source 0, drive 1, mix 2, output 3.
    const PatchStep& mix = patch->steps[2];
    ASSERT_EQ(mix.type, kProcessorMix);
    EXPECT_EQ(mix.delay[0], 0u);
    // Each input waits for the slowest one. Input 0 arrives 31 samples late and input 1 at 0, so
    // the delays are 31 - 31 = 0 and 31 - 0 = 31.
    EXPECT_EQ(mix.delay[1], 31u);
    // An impulse comes out of the direct path 31 samples late, beside the
    // processed path's doubled (and, in this fake, undelayed) copy at 0.
    std::vector<f32> left(kBlock, 0.0f), right(kBlock, 0.0f);
    left[0] = 1;
    f32* io[2] = {left.data(), right.data()};
    u32 channels = 0;
    runPatch(patch, io, kBlock, &channels);
    EXPECT_EQ(channels, 1u);
    // 0 dB is 10^0 = 1, so the expected samples are 2 at frame 0 and 1 at frame 31.
    f32 gain = f32(std::pow(10.0, 0.0 / 20.0));
    EXPECT_FLOAT_EQ(left[0], 2.0f * gain);
    EXPECT_FLOAT_EQ(left[31], gain);
    // The remaining frames must be exactly zero, which shows that neither path smears or repeats
    // the impulse.
    for (u32 i = 1; i < kBlock; ++i)
        if (i != 31) { EXPECT_EQ(left[i], 0.0f) << i; }
    destroyPatch(patch);
}

// The amp is made from the table; impulse and capture nodes get their song's
// library records (a capture's stand-in preset decides its latency).
TEST(PatchGraph, AmpImpulseAndCaptureAreMadeWithTheirRecords) {
    GraphSong s;
    std::vector<f32> response(480, 0.0f);
    // A single 1 at the start followed by zeros is a response that leaves the signal as it is.
    response[0] = 1;
    u32 error = 0;
    Document& doc = s.song->document;
    u32 impulseId = doc.impulses.add("Room", response.data(), 480, 1, 48000, 0, &error, kImpulseOriginUser,
                                     kLicenceCc0, nullptr);
    ASSERT_NE(impulseId, 0u);
    const char bytes[] = "{}";
    char hash[33];
    captureHash(bytes, 2, hash);
    u32 captureId = doc.captures.addReference("Amp", hash, 2, kLicenceRestricted, 0, kCaptureOriginUser);
    ASSERT_NE(captureId, 0u);
    // Has to be set before the compile, which is when the capture's processor is made from its
    // record.
    doc.captures.find(captureId)->standIn = 1;  // "Clean"
    PatchNode impulse = nodeOf(3, kProcessorImpulse), capture = nodeOf(4, kProcessorCapture);
    // A node refers to its library record by id, carried as a float in parameter 0.
    impulse.params[0] = f32(impulseId);
    capture.params[0] = f32(captureId);
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorAmp), impulse, capture, nodeOf(5, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3), wireOf(3, 3, 4), wireOf(4, 4, 5)});
    CompiledPatch* patch = s.compile();
    ASSERT_NE(patch, nullptr);
    ASSERT_NE(patch->steps[1].processor, nullptr);
    EXPECT_EQ(patch->steps[1].processor->latency, 31u);
    EXPECT_TRUE(impulseReady(patch->steps[2].processor));
    ASSERT_NE(patch->steps[3].processor, nullptr);
    EXPECT_EQ(patch->steps[3].processor->latency, 31u);
    // Latencies in a row add up: 31 for the amp and 31 for the capture give 62, so the impulse
    // step adds none.
    EXPECT_EQ(patch->outputLatency, 62u);
    destroyPatch(patch);
    // The shape is computed from the document and not from a compiled patch, so it can still be
    // asked for after destroyPatch.
    u64 shape = s.shape();
    impulse.params[0] = f32(impulseId + 100);  // a missing record: made without it
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorAmp), impulse, capture, nodeOf(5, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3), wireOf(3, 3, 4), wireOf(4, 4, 5)});
    // Pointing the node at another record id must change the shape, although nodes, types and
    // wires are the same as before.
    EXPECT_NE(s.shape(), shape);
    patch = s.compile();
    ASSERT_NE(patch, nullptr);
    ASSERT_NE(patch->steps[2].processor, nullptr);
    // A missing record does not fail the compile or leave the step empty: the processor exists but
    // reports that it has no impulse.
    EXPECT_FALSE(impulseReady(patch->steps[2].processor));
    destroyPatch(patch);
}

TEST(PatchGraph, ChannelsFollowTypesAndBypass) {
    GraphSong s;
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorDelay), nodeOf(3, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3)});
    CompiledPatch* patch = s.compile();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->steps[0].channels, 1);
    EXPECT_EQ(patch->steps[1].channels, 2);  // a stereo type made stereo from mono
    // The right buffer starts at 0 and only the left carries signal, so 0.25 found on the right
    // afterwards must have come from the mono input.
    std::vector<f32> left(kBlock, 0.25f), right(kBlock, 0.0f);
    f32* io[2] = {left.data(), right.data()};
    u32 channels = 0;
    runPatch(patch, io, kBlock, &channels);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(right[5], 0.25f);  // both computed from the mono input
    destroyPatch(patch);

    PatchNode bypassed = nodeOf(2, kProcessorDelay);
    bypassed.flags = 1;
    // The drive is there to keep the patch from compiling to null, as it would with the bypassed
    // delay alone.
    s.set({nodeOf(1, kProcessorSource), bypassed, nodeOf(3, kProcessorDrive), nodeOf(4, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3), wireOf(3, 3, 4)});
    patch = s.compile();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->steps[1].channels, 1);  // a bypassed stereo type fed mono stays mono
    destroyPatch(patch);
}

TEST(PatchGraph, MixGainsAndAnUnfedOutput) {
    GraphSong s;
    PatchNode mix = nodeOf(3, kProcessorMix);
    mix.params[0] = -60.0f;
    mix.params[1] = -59.9f;
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorDrive), mix, nodeOf(4, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3, 0), wireOf(3, 1, 3, 1), wireOf(4, 3, 4)});
    CompiledPatch* patch = s.compile();
    ASSERT_NE(patch, nullptr);
    // -60 dB counts as off and gives exactly 0, where the formula would give 0.001. Just above it,
    // -59.9 dB follows the formula and gives about 0.00101.
    EXPECT_EQ(patch->steps[2].gain[0], 0.0f);
    EXPECT_FLOAT_EQ(patch->steps[2].gain[1], f32(std::pow(10.0, -59.9 / 20.0)));
    // Addressed by step index and not by node id: the mix is node 3 but step 2. The value is in
    // dB, so 0 becomes a gain of 1 without a new compile.
    patchSetParam(patch, 2, 0, 0.0f);
    EXPECT_EQ(patch->steps[2].gain[0], 1.0f);
    patchSetParam(patch, 2, 16, 0.0f);  // past the mix inputs: ignored
    patchSetParam(patch, 99, 0, 0.0f);  // past the steps: ignored
    destroyPatch(patch);

    // No wire reaches the output, yet the active drive still makes this a patch. A null patch
    // would not do here, since the result must be silence and not the untouched input.
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorDrive), nodeOf(3, kProcessorOutput)}, {wireOf(1, 1, 2)});
    patch = s.compile();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->outputStep, -1);
    // Filled with 1 so that the zeros checked below can only come from the run having cleared the
    // buffer.
    std::vector<f32> left(kBlock, 1.0f), right(kBlock, 1.0f);
    f32* io[2] = {left.data(), right.data()};
    u32 channels = 0;
    runPatch(patch, io, kBlock, &channels);
    EXPECT_EQ(channels, 1u);
    for (f32 x : left) ASSERT_EQ(x, 0.0f);
    destroyPatch(patch);
}

TEST(PatchGraph, UnwiredNodesKeepTheirTableOrder) {
    GraphSong s;
    // Ids 5 and 3 are out of numeric order on purpose: sorting by id would swap these two nodes
    // and fail the comparison below.
    s.set({nodeOf(1, kProcessorSource), nodeOf(5, kProcessorChorus), nodeOf(3, kProcessorDrive),
           nodeOf(4, kProcessorOutput)},
          {wireOf(1, 1, 4)});
    CompiledPatch* patch = s.compile();
    ASSERT_NE(patch, nullptr);
    const PatchNode* nodes;
    // The order is compared with the table as the document holds it, not with the list passed to
    // set().
    u32 count = patchNodes(s.song->document, s.track, &nodes);
    ASSERT_EQ(count, 4u);
    for (u32 i = 0; i < count; ++i) EXPECT_EQ(patch->steps[i].nodeId, nodes[i].id) << i;
    destroyPatch(patch);
}

TEST(PatchGraph, DrumStemsBecomePorts) {
    // Built by hand because GraphSong makes a guitar track; the swap of the drive's maker
    // therefore has to be undone at the end of this test.
    VXDocument* song = vx_document_create();
    u32 drums = vx_add_drum_track(song, "Kit");
    makeTrackPatch(song->editor, drums);
    ProcessorMaker saved = swapProcessorMaker(kProcessorDrive, makeLatent);
    // The default drum patch mixes the stems; give it something to do.
    u32 drive = 0;
    ASSERT_EQ(addInsert(song->editor, drums, kProcessorDrive, &drive), kEditDone);
    CompiledPatch* patch = compilePatch(song->document, drums, 2, nullptr, kRate, kBlock, false, nullptr);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->portCount, 8);
    EXPECT_EQ(patch->detailedStems, 0);
    EXPECT_NE(patch->portBuffer, nullptr);
    // With 64-frame blocks the pointer lies 8 x 2 x 64 = 1024 floats plus another 2 x 64 = 128
    // into the buffer, at 1152.
    EXPECT_EQ(patch->portChannels[1][0], patch->portBuffer + 8 * 2 * kBlock + 2 * kBlock);
    // Port 9 of a grouped patch reads silence.
    PatchStep probe = patch->steps[patch->stepCount - 1];
    // 7 is neither the silence nor the input level, so a port that wrote nothing at all would be
    // noticed.
    std::vector<f32> a(kBlock, 7.0f), b(kBlock, 7.0f);
    probe.channels = 2;
    probe.out[0] = a.data();
    probe.out[1] = b.data();
    std::vector<f32> input(32 * kBlock, 1.0f);
    std::vector<f32*> io(32);
    for (u32 i = 0; i < 32; ++i) io[i] = input.data() + i * kBlock;
    // take() is called directly here, without runPatch, so the input pointers must be put in place
    // first.
    patch->io = io.data();
    take(patch, probe, 0, 9, 1.0f, false, kBlock);
    EXPECT_EQ(a[3], 0.0f);
    // Port 3 is below the count of 8 and passes the input's constant 1 through at gain 1.
    take(patch, probe, 0, 3, 1.0f, false, kBlock);
    EXPECT_EQ(a[3], 1.0f);
    destroyPatch(patch);
    ASSERT_EQ(setKitStems(song->editor, drums, 1), kEditDone);
    patch = compilePatch(song->document, drums, 2, nullptr, kRate, kBlock, false, nullptr);
    ASSERT_NE(patch, nullptr);
    // Changing the kit's stem setting doubles the ports from 8 to 16, which takes a new compile to
    // show.
    EXPECT_EQ(patch->portCount, 16);
    destroyPatch(patch);
    swapProcessorMaker(kProcessorDrive, saved);
    vx_document_destroy(song);
}

TEST(PatchGraph, ShapeChangesOnlyWithWhatNeedsANewCompile) {
    GraphSong s;
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorAmp), nodeOf(3, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3)});
    const PatchNode* nodes;
    patchNodes(s.song->document, s.track, &nodes);
    // The amp's id is read back from the document, wherever it sits among the first two nodes, so
    // the edits below do not rely on the ids passed to set().
    u32 amp = nodes[1].type == kProcessorAmp ? nodes[1].id : nodes[0].id;
    u64 before = s.shape();
    EXPECT_EQ(setNodeParam(s.song->editor, amp, 0, 3.0f), kEditDone);  // the amp's gain
    EXPECT_EQ(s.shape(), before);
    const ProcessorParam* threshold = processorParam(kProcessorAmp, 8);
    ASSERT_NE(threshold, nullptr);
    EXPECT_EQ(setNodeParam(s.song->editor, amp, 8, threshold->maximum), kEditDone);
    u64 gated = s.shape();
    // Unlike the gain, parameter 8 at its maximum changes the shape, so a caller comparing shapes
    // can tell which edits need a compile.
    EXPECT_NE(gated, before);
    EXPECT_EQ(setNodeBypassed(s.song->editor, amp, true), kEditDone);
    EXPECT_NE(s.shape(), gated);
    // The channel count takes part in the shape: the same document asked for two channels instead
    // of one gives another value.
    EXPECT_NE(patchShape(s.song->document, s.track, 2), s.shape());
}

TEST(PatchGraph, OnlyChainsThatKeepSilenceSilentSaySo) {
    // A chain says so when every processor in it answers exact +0 to exact
    // +0 from its made state; those that do are then run on seconds of
    // silence and give +0 throughout, the bits a skipped run leaves.
    struct Case {
        const char* name;
        std::vector<u8> types;  // in a row from the source to the output
        bool swapReverb;        // the reverb's maker replaced by the test's
        bool keeps;
    };
    const Case cases[] = {
        {"a reverb", {kProcessorReverb}, false, true},
        {"a delay", {kProcessorDelay}, false, true},
        {"a reverb into a delay", {kProcessorReverb, kProcessorDelay}, false, true},
        {"a bypassed compressor beside a reverb", {kProcessorReverb, kProcessorCompressor}, false, true},
        {"a compressor", {kProcessorCompressor}, false, false},
        {"an EQ, whose zero may come out as -0", {kProcessorEq}, false, false},
        {"a drive (the test's processor)", {kProcessorDrive}, false, false},
        {"a reverb made by another maker", {kProcessorReverb}, true, false},
    };
    for (const Case& c : cases) {
        GraphSong s;
        ProcessorMaker reverb = c.swapReverb ? swapProcessorMaker(kProcessorReverb, makeLatent) : nullptr;
        std::vector<PatchNode> nodes = {nodeOf(1, kProcessorSource)};
        std::vector<PatchWire> wires;
        for (u8 type : c.types) {
            // Ids count up from 1 in the order of the vector, so after each push the new node's id
            // equals nodes.size() and its predecessor's is one less. The first wire therefore runs
            // from 1 to 2.
            nodes.push_back(nodeOf(u32(nodes.size() + 1), type));
            // Alone, the compressor stays active and must deny the promise; in the longer chain it
            // is bypassed and must not spoil it.
            if (type == kProcessorCompressor && c.types.size() > 1) nodes.back().flags = 1;
            wires.push_back(wireOf(u32(wires.size() + 1), u32(nodes.size() - 1), u32(nodes.size())));
        }
        nodes.push_back(nodeOf(u32(nodes.size() + 1), kProcessorOutput));
        wires.push_back(wireOf(u32(wires.size() + 1), u32(nodes.size() - 1), u32(nodes.size())));
        s.set(nodes, wires);
        CompiledPatch* patch = s.compile(2);
        // Restored straight after the compile and before the ASSERT, so a failure cannot leave the
        // test's maker in the table. The patch keeps the processor it already has.
        if (c.swapReverb) swapProcessorMaker(kProcessorReverb, reverb);
        ASSERT_NE(patch, nullptr) << c.name;
        EXPECT_EQ(patch->silentStaysSilent, c.keeps ? 1 : 0) << c.name;
        if (c.keeps) {
            std::vector<f32> left(kBlock), right(kBlock);
            bool plusZero = true;
            // 2 x 48000 / 64 = 1500 blocks, two seconds of sound, cut short at the first sample
            // that is not +0.
            for (u32 b = 0; b < 2 * u32(kRate) / kBlock && plusZero; ++b) {
                // Refilled every round because runPatch writes its output into the same buffers.
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                f32* io[2] = {left.data(), right.data()};
                u32 channels = 0;
                runPatch(patch, io, kBlock, &channels);
                // The sign bit is tested as well because -0 == 0 is true, and the promise is about
                // exact bits. The right channel counts only when the run reports two channels.
                for (u32 i = 0; i < kBlock; ++i)
                    plusZero = plusZero && !std::signbit(left[i]) && left[i] == 0 &&
                               (channels == 1 || (!std::signbit(right[i]) && right[i] == 0));
            }
            EXPECT_TRUE(plusZero) << c.name;
        }
        destroyPatch(patch);
    }
}

TEST(PatchGraph, FailedAllocationsLeakNothing) {
    GraphSong s;
    s.set({nodeOf(1, kProcessorSource), nodeOf(2, kProcessorDrive), nodeOf(3, kProcessorMix),
           nodeOf(4, kProcessorOutput)},
          {wireOf(1, 1, 2), wireOf(2, 2, 3, 0), wireOf(3, 1, 3, 1), wireOf(4, 3, 4)});
    bool compiled = false;
    // Each round moves the failure one allocation further, until a compile gets through untouched.
    // The limit of 20 keeps a compile that never succeeds from looping for ever; the check after
    // the loop then fails.
    for (u64 failAt = 1; !compiled && failAt < 20; ++failAt) {
        test::FailingAllocator failing(failAt);
        CompiledPatch* patch = s.compile(1, failing.get());
        compiled = patch != nullptr;
        // Called on null too, in the rounds where the compile failed; the counts below are then
        // purely what the failed compile left behind.
        destroyPatch(patch);
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
        // Bytes are counted beside blocks, so a block freed with the wrong size shows up as well.
        EXPECT_EQ(failing.liveBytes, 0) << failAt;
    }
    EXPECT_TRUE(compiled);
}

}  // namespace
}  // namespace vx
