/*
 * Checks how a channel's effect graph is created, extended and limited. Most tests write through a
 * Writer into the document of a fresh song and then read the nodes and wires back from that
 * document. Accepted changes must leave a valid graph, and refused ones must leave the document's
 * hash as it was, which shows that not even part of a change was written. The last test puts a
 * hook between the writer and the document to see the order of the rows.
 */
#include "core/model/PatchBuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model/Drums.h"
#include "core/model/Patch.h"
#include "tests/model/EntityFixture.h"
#include "tests/model/PatchCheck.h"

namespace vx {
namespace {

using test::EntitySong;
using test::WireView;
using test::expectValidPatch;
using test::wiresOf;

TEST(PatchBuild, DefaultPatchOfAPlainChannel) {
    EntitySong s;
    Writer w = plainWriter(&s.doc);
    ensurePatch(w, s.guitar);
    const PatchNode* source = firstNode(s.doc, s.guitar, kProcessorSource);
    const PatchNode* output = firstNode(s.doc, s.guitar, kProcessorOutput);
    ASSERT_TRUE(source && output);
    // With a null output the call only counts; together with the two nodes found above it shows
    // that there are no others.
    EXPECT_EQ(patchNodes(s.doc, s.guitar, nullptr), 2u);
    EXPECT_EQ(source->x, 40.0f);
    EXPECT_EQ(source->y, 120.0f);
    EXPECT_EQ(output->x, 520.0f);
    EXPECT_EQ(output->y, 120.0f);
    // A wire reads as source node, its port, target node, its port.
    EXPECT_EQ(wiresOf(s.doc, s.guitar), (std::vector<WireView>{{source->id, 0, output->id, 0}}));
    expectValidPatch(s.doc, s.guitar);

    // A channel that has a graph keeps it.
    u64 before = s.doc.hash();
    ensurePatch(w, s.guitar);
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(PatchBuild, DefaultPatchOfADrumTrackMixesTheGroupedStems) {
    EntitySong s;
    Writer w = plainWriter(&s.doc);
    ensurePatch(w, s.drums);
    const PatchNode* source = firstNode(s.doc, s.drums, kProcessorSource);
    const PatchNode* mix = firstNode(s.doc, s.drums, kProcessorMix);
    const PatchNode* output = firstNode(s.doc, s.drums, kProcessorOutput);
    ASSERT_TRUE(source && mix && output);
    EXPECT_EQ(mix->x, 300.0f);
    EXPECT_EQ(mix->y, 120.0f);
    std::vector<WireView> expected;
    // Stem j leaves the source at port j and enters the mix at the same port. The count comes from
    // the drum table, so the test follows it if the stems change.
    for (u32 j = 0; j < drumStemCount(kStemsGrouped); j++) expected.push_back({source->id, u8(j), mix->id, u8(j)});
    expected.push_back({mix->id, 0, output->id, 0});
    EXPECT_EQ(wiresOf(s.doc, s.drums), expected);
    expectValidPatch(s.doc, s.drums);
}

// The channel starts without a graph, so the first append has to create the default one before it
// can insert anything.
TEST(PatchBuild, AppendMovesTheOutputAlongAndStopsAtEightEffects) {
    EntitySong s;
    Writer w = plainWriter(&s.doc);
    PatchNode reverb;
    initNode(&reverb, kProcessorReverb);
    std::vector<u32> added;
    for (u32 i = 0; i < kMaxChainEffects; i++) {
        u32 id = appendToChain(w, s.guitar, reverb);
        ASSERT_NE(id, 0u) << "effect " << i;
        added.push_back(id);
        const PatchNode* n = node(s.doc, id);
        const PatchNode* output = firstNode(s.doc, s.guitar, kProcessorOutput);
        EXPECT_EQ(n->owner, s.guitar);
        // A new effect takes the place of the output, which moves 180 to the right. Effect 2
        // stands at 520 + 360 = 880 and the output then at 1060.
        EXPECT_EQ(n->x, 520.0f + 180.0f * f32(i));
        EXPECT_EQ(output->x, n->x + 180.0f);
    }
    // One slot more than the limit, so a ninth effect would show up in the count instead of being
    // cut off.
    const PatchNode* chain[kMaxChainEffects + 1];
    ASSERT_EQ(patchChain(s.doc, s.guitar, chain, kMaxChainEffects + 1), kMaxChainEffects);
    for (u32 i = 0; i < kMaxChainEffects; i++) EXPECT_EQ(chain[i]->id, added[i]);
    expectValidPatch(s.doc, s.guitar);

    u64 before = s.doc.hash();
    EXPECT_EQ(appendToChain(w, s.guitar, reverb), 0u);
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(PatchBuild, AppendStopsAtSixtyFourNodes) {
    EntitySong s;
    Writer w = plainWriter(&s.doc);
    ensurePatch(w, s.guitar);
    const PatchNode* output = firstNode(s.doc, s.guitar, kProcessorOutput);
    // Loose nodes beside the chain fill the graph.
    for (u32 i = 2; i < kMaxPatchNodes; i++) {
        PatchNode n;
        initNode(&n, kProcessorDelay);
        // Each loose node needs an id of its own, or a later write would replace the row of an
        // earlier one. Starting at 2 accounts for the source and the output.
        n.id = s.doc.newId();
        n.owner = s.guitar;
        w.write(kTablePatchNodes, n.id, &n);
    }
    ASSERT_TRUE(output);
    PatchNode reverb;
    initNode(&reverb, kProcessorReverb);
    u64 before = s.doc.hash();
    // The chain itself has no effects yet, so this refusal can come only from the node limit.
    EXPECT_EQ(appendToChain(w, s.guitar, reverb), 0u);
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(PatchBuild, AppendNextToTheCanvasEdgeStaysValid) {
    EntitySong s;
    Writer w = plainWriter(&s.doc);
    ensurePatch(w, s.guitar);
    // A copy, because rows are changed by writing a whole row back through the writer.
    PatchNode output = *firstNode(s.doc, s.guitar, kProcessorOutput);
    output.x = kMaxNodePosition - 10.0f;
    w.write(kTablePatchNodes, output.id, &output);
    PatchNode reverb;
    initNode(&reverb, kProcessorReverb);
    u32 id = appendToChain(w, s.guitar, reverb);
    ASSERT_NE(id, 0u);
    // Moving the output by 180 from 10 below the limit would leave the canvas, so its position is
    // held at the limit.
    EXPECT_EQ(firstNode(s.doc, s.guitar, kProcessorOutput)->x, kMaxNodePosition);
    expectValidPatch(s.doc, s.guitar);
}

TEST(PatchBuild, AppendInsertChecksTypeOwnerAndNode) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    static const struct {
        const char* name;
        u8 type;
        bool missingOwner;
        f32 param0;  // written into parameter 0 when not 0
        bool accepted;
    } cases[] = {
        {"reverb", kProcessorReverb, false, 0, true},
        {"mix", kProcessorMix, false, 0, true},
        {"source is an end", kProcessorSource, false, 0, false},
        {"output is an end", kProcessorOutput, false, 0, false},
        {"type 0", 0, false, 0, false},
        {"type 27", 27, false, 0, false},
        {"no such channel", kProcessorReverb, true, 0, false},
        {"parameter not a number", kProcessorReverb, false, nan, false},
        {"parameter out of range", kProcessorReverb, false, 1e9f, false},
    };
    for (const auto& c : cases) {
        EntitySong s;
        PatchNode n;
        initNode(&n, c.type);
        // The comparison is true for NaN as well, so that row does write its parameter. For the
        // others the defaults from initNode stay.
        if (c.param0 != 0) n.params[0] = c.param0;
        u32 owner = c.missingOwner ? 999999u : s.guitar;
        u64 before = s.doc.hash();
        u32 id = appendInsert(s.doc, owner, n);
        EXPECT_EQ(id != 0, c.accepted) << c.name << ": expected " << c.accepted << ", got id " << id;
        if (c.accepted) {
            expectValidPatch(s.doc, owner);
        } else {
            EXPECT_EQ(s.doc.hash(), before) << c.name;
        }
    }
    // The master and a node given with an id of its own.
    EntitySong s;
    PatchNode n;
    initNode(&n, kProcessorDelay);
    // The id a caller leaves in the node is ignored and a new one is given, so inserting a copied
    // node cannot overwrite the original. Owner 0 is the master.
    n.id = 12345;
    u32 id = appendInsert(s.doc, 0, n);
    ASSERT_NE(id, 0u);
    EXPECT_NE(id, 12345u);
    EXPECT_EQ(node(s.doc, id)->owner, 0u);
}

// Takes are held between 1 and 3. The largest u32 must end at 3; read as a signed number it would
// be -1 and end at 1.
TEST(PatchBuild, TakesAreOneTwoOrThree) {
    static const struct {
        u32 takes;
        f32 stored;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {0xFFFFFFFFu, 3}};
    for (const auto& c : cases) {
        EntitySong s;
        setTakes(s.doc, s.guitar, c.takes);
        const PatchNode* source = firstNode(s.doc, s.guitar, kProcessorSource);
        ASSERT_TRUE(source) << c.takes;
        EXPECT_EQ(source->params[kSourceTakes], c.stored) << "takes " << c.takes;
        expectValidPatch(s.doc, s.guitar);
    }
    EntitySong s;
    // An unknown channel must not get a default graph as a side effect.
    u64 before = s.doc.hash();
    setTakes(s.doc, 999999, 2);
    EXPECT_EQ(s.doc.hash(), before);
}

// A history hook sees every row, and the rows still reach the document.
struct Recorder {
    std::vector<u32> tables;
};

// Called by the writer in place of its own write. It has to pass the row on, because the following
// steps read the graph back from the document.
bool recordTo(void* history, Document* doc, u32 table, u32 key, const void* row) {
    static_cast<Recorder*>(history)->tables.push_back(table);
    return doc->writeRow(table, key, row, nullptr, nullptr, 0xFFFFFFFFu);
}

TEST(PatchBuild, WriterRoutesEveryRowThroughTheHook) {
    EntitySong s;
    Recorder recorder;
    Writer w{&s.doc, &recorder, recordTo};
    // Starts on a channel without a graph, so the default graph is written first and the takes
    // follow as a second write of the source row.
    writeTakes(w, s.guitar, 2);
    // Source, output, their wire, then the source again with its takes.
    EXPECT_EQ(recorder.tables, (std::vector<u32>{kTablePatchNodes, kTablePatchNodes, kTablePatchWires,
                                                 kTablePatchNodes}));
    // Read from the document, not from the hook, which proves that the rows were passed on.
    EXPECT_EQ(patchTakes(s.doc, s.guitar), 2u);
}

}  // namespace
}  // namespace vx
