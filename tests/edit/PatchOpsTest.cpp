/*
 * Checks the edits of a channel's effect graph: adding, moving, splitting and removing effects,
 * changing parameters, replacing whole graphs and switching a drum kit between grouped and
 * detailed stems. A large table first runs each operation on a fresh song through checkOp, which
 * compares the result code, the undo label and the state after undo. The tests after it look at
 * the resulting graph itself, meaning its nodes, ports, wire order and positions. PatchSong
 * prepares the graphs directly in the document, so the undo stack holds only steps made by the
 * operation under test. The last test saves an edited song, opens it again and compares the graphs
 * as text.
 */
#include "core/edit/PatchOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/edit/Editor.h"
#include "core/l10n/L10n.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Patch.h"
#include "tests/edit/OpCheck.h"
#include "tests/edit/TrackSong.h"
#include "tests/io/song/SongTestSupport.h"
#include "tests/model/PatchCheck.h"

namespace vx {
namespace {

using test::TrackSong;
using test::WireView;
using test::expectValidPatch;
using test::wiresOf;

// Neither value can be stored as a parameter. The table checks that both are refused rather than
// clamped, although 99 and -5 are clamped in NodeParamIsClampedAndRounded.
const f32 kInf = std::numeric_limits<f32>::infinity();
const f32 kNan = std::numeric_limits<f32>::quiet_NaN();

// The track song with more graph: the guitar plays source -> amp -> reverb ->
// output with an automation lane on the amp's first parameter, the keys track
// has a chain of 8 effects, and the drum track the default kit patch with a
// drive on grouped stem 0. The audio track and the bus have no graph yet.
struct PatchSong : TrackSong {
    u32 reverbNode = 0, ampLane = 0, stemDrive = 0;

    PatchSong() {
        // The plain writer changes the document without recording undo steps, so a test that makes
        // one edit can expect steps() to be 1.
        Writer w = plainWriter(&doc);
        PatchNode n;
        initNode(&n, kProcessorReverb);
        reverbNode = appendToChain(w, guitar, n);
        AutomationRow lane = {doc.newId(), guitar, u8(kAutomationNode), 0, 0, 0, ampNode};
        ampLane = put(kTableAutomation, lane);
        // This fills the keys chain to its limit, so that the "ninth effect" case needs no setup
        // of its own and fails on the chain length.
        for (u32 i = 0; i < kMaxChainEffects; i++) {
            initNode(&n, kProcessorDelay);
            EXPECT_NE(appendToChain(w, keys, n), 0u);
        }
        // The drum graph has to exist before putOnStem and drumSource look up its source node.
        ensurePatch(w, drums);
        stemDrive = putOnStem(0, kProcessorDrive);
    }

    // Puts an effect between the source's port `stem` and its mix input.
    u32 putOnStem(u32 stem, u8 type) {
        Writer w = plainWriter(&doc);
        const PatchNode* source = firstNode(doc, drums, kProcessorSource);
        const PatchWire* wires;
        u32 count = patchWires(doc, drums, &wires);
        for (u32 i = 0; i < count; i++) {
            // The wire is copied before anything is written, and the function returns right after
            // the writes, so the `wires` pointer is not read once the table has changed.
            PatchWire old = wires[i];
            if (old.from != source->id || old.fromPort != stem) continue;
            PatchNode n;
            initNode(&n, type);
            n.id = doc.newId();
            n.owner = drums;
            w.write(kTablePatchNodes, n.id, &n);
            w.write(kTablePatchWires, old.id, nullptr);
            writeWire(w, drums, old.from, old.fromPort, n.id, 0);
            // The new node feeds the same mix input the old wire did, so the stem keeps its gain.
            // A second effect on the stem lands directly after the source, before the first:
            // adding an EQ and then a compressor gives compressor -> EQ.
            writeWire(w, drums, n.id, 0, old.to, old.toPort);
            return n.id;
        }
        // Recorded as a test failure, because a returned 0 alone could pass for a node id further
        // on.
        ADD_FAILURE() << "no wire from stem " << stem;
        return 0;
    }

    // Compares only the two nodes, not the ports, and returns the first match. It gives 0 if there
    // is no such wire or `from` doesn't exist; moveInsert takes a wire id of 0 to mean that a node
    // is given instead.
    u32 wireBetween(u32 from, u32 to) const {
        const PatchWire* wires;
        const PatchNode* n = node(doc, from);
        u32 count = n ? patchWires(doc, n->owner, &wires) : 0;
        for (u32 i = 0; i < count; i++)
            if (wires[i].from == from && wires[i].to == to) return wires[i].id;
        return 0;
    }
    // The result of firstNode is used unchecked, here and in drumMix, so both need the drum graph
    // that the constructor makes.
    u32 drumSource() const { return firstNode(doc, drums, kProcessorSource)->id; }
    u32 drumMix() const { return firstNode(doc, drums, kProcessorMix)->id; }
};

using Case = test::OpCase<PatchSong>;

// Turns an id, or a comparison, into a result code, so that makeTrackPatch, which returns a node
// id and 0 on failure, fits the same table as the other operations.
u32 ok(u32 id) { return id ? kEditDone : kEditBadArgument; }

// The default values of a type, exactly as many as it has parameters, because setNodeParams
// refuses any other count. PatchSong's amp still has its defaults, so passing these back unchanged
// counts as no edit.
std::vector<f32> paramsOf(u8 type) {
    PatchNode n;
    initNode(&n, type);
    const ProcessorInfo* info = processorInfo(type);
    return std::vector<f32>(n.params, n.params + info->paramCount);
}

// The id only has to be unique within the array passed to replacePatch, where the wires refer to
// it; the owner is left as initNode sets it.
PatchNode nodeRow(u32 id, u8 type) {
    PatchNode n;
    initNode(&n, type);
    n.id = id;
    return n;
}

PatchWire wireRow(u32 id, u32 from, u32 to, u8 fromPort = 0, u8 toPort = 0) {
    PatchWire w{};
    w.id = id;
    w.from = from;
    w.to = to;
    w.fromPort = fromPort;
    w.toPort = toPort;
    return w;
}

// At file scope, so the lambdas in the table can use it without a capture.
L10nSlot gPresetLabel = l10nSlot("Warm Room");

TEST(PatchOps, ResultCodesLabelsAndUndo) {
    // The index is looked up by name, so the cases don't depend on where the parameter stands in
    // the list. The "unchanged" case passes 3.2, which rounds to the 3 the amp already holds, and
    // so makes no step.
    const u32 cabinet = u32(processorParamIndex(kProcessorAmp, "cabinet"));
    static const Case cases[] = {
        // addInsert
        {"addInsert at the end of a chain", [](PatchSong& s) { return addInsert(s.editor, s.guitar, kProcessorDelay, nullptr); }, kEditDone, "Add Effect"},
        {"addInsert making the patch", [](PatchSong& s) { return addInsert(s.editor, s.audio, kProcessorDelay, nullptr); }, kEditDone, "Add Effect"},
        {"addInsert on the master", [](PatchSong& s) { return addInsert(s.editor, 0, kProcessorDelay, nullptr); }, kEditDone, "Add Effect"},
        {"addInsert on a bus", [](PatchSong& s) { return addInsert(s.editor, s.busId, kProcessorReverb, nullptr); }, kEditDone, "Add Effect"},
        {"addInsert ninth effect", [](PatchSong& s) { return addInsert(s.editor, s.keys, kProcessorDelay, nullptr); }, kEditRejected, nullptr},
        {"addInsert no such track", [](PatchSong& s) { return addInsert(s.editor, 999999, kProcessorDelay, nullptr); }, kEditBadArgument, nullptr},
        {"addInsert a source", [](PatchSong& s) { return addInsert(s.editor, s.guitar, kProcessorSource, nullptr); }, kEditBadArgument, nullptr},
        {"addInsert type 27", [](PatchSong& s) { return addInsert(s.editor, s.guitar, 27, nullptr); }, kEditBadArgument, nullptr},
        // insertNodeAfter / insertAfter
        {"insertNodeAfter the source", [](PatchSong& s) { return insertNodeAfter(s.editor, s.sourceNode, kProcessorEq, nullptr); }, kEditDone, "Add Effect"},
        {"insertNodeAfter the output", [](PatchSong& s) { return insertNodeAfter(s.editor, s.outputNode, kProcessorEq, nullptr); }, kEditBadArgument, nullptr},
        {"insertNodeAfter no such node", [](PatchSong& s) { return insertNodeAfter(s.editor, 999999, kProcessorEq, nullptr); }, kEditBadArgument, nullptr},
        {"insertNodeAfter an output type", [](PatchSong& s) { return insertNodeAfter(s.editor, s.ampNode, kProcessorOutput, nullptr); }, kEditBadArgument, nullptr},
        {"insertAfter a node with a bad value",
         [](PatchSong& s) {
             PatchNode n;
             initNode(&n, kProcessorReverb);
             // One value that is not a number makes the whole node unacceptable, and nothing is
             // inserted.
             n.params[0] = kNan;
             return insertAfter(s.editor, s.ampNode, n, nullptr);
         },
         kEditBadArgument, nullptr},
        // moveInsert
        {"moveInsert into the source's wire", [](PatchSong& s) { return moveInsert(s.editor, s.reverbNode, s.wireBetween(s.sourceNode, s.ampNode), 0); }, kEditDone, "Move Effect"},
        {"moveInsert after a node", [](PatchSong& s) { return moveInsert(s.editor, s.ampNode, 0, s.reverbNode); }, kEditDone, "Move Effect"},
        {"moveInsert into its own only output", [](PatchSong& s) { return moveInsert(s.editor, s.ampNode, s.wireBetween(s.ampNode, s.reverbNode), 0); }, kEditBadArgument, nullptr},
        {"moveInsert into its input", [](PatchSong& s) { return moveInsert(s.editor, s.ampNode, s.wireBetween(s.sourceNode, s.ampNode), 0); }, kEditBadArgument, nullptr},
        {"moveInsert into another channel's wire", [](PatchSong& s) { return moveInsert(s.editor, s.ampNode, s.wireBetween(s.drumMix(), firstNode(s.doc, s.drums, kProcessorOutput)->id), 0); }, kEditBadArgument, nullptr},
        {"moveInsert after the output", [](PatchSong& s) { return moveInsert(s.editor, s.ampNode, 0, s.outputNode); }, kEditBadArgument, nullptr},
        {"moveInsert after itself", [](PatchSong& s) { return moveInsert(s.editor, s.ampNode, 0, s.ampNode); }, kEditBadArgument, nullptr},
        {"moveInsert the source", [](PatchSong& s) { return moveInsert(s.editor, s.sourceNode, 0, s.ampNode); }, kEditBadArgument, nullptr},
        {"moveInsert a mix", [](PatchSong& s) { return moveInsert(s.editor, s.drumMix(), 0, s.drumSource()); }, kEditBadArgument, nullptr},
        // splitInsert
        {"splitInsert", [](PatchSong& s) { return splitInsert(s.editor, s.ampNode, nullptr); }, kEditDone, "Split"},
        {"splitInsert on a kit stem", [](PatchSong& s) { return splitInsert(s.editor, s.stemDrive, nullptr); }, kEditBadArgument, nullptr},
        {"splitInsert the output", [](PatchSong& s) { return splitInsert(s.editor, s.outputNode, nullptr); }, kEditBadArgument, nullptr},
        {"splitInsert a mix", [](PatchSong& s) { return splitInsert(s.editor, s.drumMix(), nullptr); }, kEditBadArgument, nullptr},
        // removeInsert
        {"removeInsert", [](PatchSong& s) { return removeInsert(s.editor, s.ampNode); }, kEditDone, "Remove Effect"},
        {"removeInsert the source", [](PatchSong& s) { return removeInsert(s.editor, s.sourceNode); }, kEditBadArgument, nullptr},
        {"removeInsert no such node", [](PatchSong& s) { return removeInsert(s.editor, 999999); }, kEditBadArgument, nullptr},
        // setNodeParam
        {"setNodeParam", [cabinet](PatchSong& s) { return setNodeParam(s.editor, s.ampNode, cabinet, 5); }, kEditDone, "Change Setting"},
        {"setNodeParam unchanged", [cabinet](PatchSong& s) { return setNodeParam(s.editor, s.ampNode, cabinet, 3.2f); }, kEditDone, nullptr},
        {"setNodeParam infinity", [cabinet](PatchSong& s) { return setNodeParam(s.editor, s.ampNode, cabinet, kInf); }, kEditBadArgument, nullptr},
        {"setNodeParam not a number", [cabinet](PatchSong& s) { return setNodeParam(s.editor, s.ampNode, cabinet, kNan); }, kEditBadArgument, nullptr},
        {"setNodeParam past the parameters", [](PatchSong& s) { return setNodeParam(s.editor, s.ampNode, processorInfo(kProcessorAmp)->paramCount, 1); }, kEditBadArgument, nullptr},
        {"setNodeParam no such node", [](PatchSong& s) { return setNodeParam(s.editor, 999999, 0, 1); }, kEditBadArgument, nullptr},
        {"setNodeParam kit stems", [](PatchSong& s) { return setNodeParam(s.editor, s.drumSource(), kSourceStems, 1); }, kEditDone, "Detailed Stems"},
        // setNodeParams
        {"setNodeParams",
         [cabinet](PatchSong& s) {
             std::vector<f32> v = paramsOf(kProcessorAmp);
             v[cabinet] = 7;
             return setNodeParams(s.editor, s.ampNode, v.data(), u32(v.size()), nullptr);
         },
         kEditDone, "Change Settings"},
        {"setNodeParams with a label",
         [cabinet](PatchSong& s) {
             std::vector<f32> v = paramsOf(kProcessorAmp);
             v[cabinet] = 7;
             return setNodeParams(s.editor, s.ampNode, v.data(), u32(v.size()), &gPresetLabel);
         },
         kEditDone, "Warm Room"},
        {"setNodeParams identical",
         [](PatchSong& s) {
             std::vector<f32> v = paramsOf(kProcessorAmp);
             return setNodeParams(s.editor, s.ampNode, v.data(), u32(v.size()), nullptr);
         },
         kEditDone, nullptr},
        {"setNodeParams out of range",
         [cabinet](PatchSong& s) {
             std::vector<f32> v = paramsOf(kProcessorAmp);
             // The range ends at 8. setNodeParam would clamp a 9, but setNodeParams refuses the
             // whole list, so no part of it is stored.
             v[cabinet] = 9;
             return setNodeParams(s.editor, s.ampNode, v.data(), u32(v.size()), nullptr);
         },
         kEditRejected, nullptr},
        {"setNodeParams not whole",
         [cabinet](PatchSong& s) {
             std::vector<f32> v = paramsOf(kProcessorAmp);
             // The cabinet takes whole numbers only. A list with a fraction is refused, while
             // setNodeParam rounds a single value.
             v[cabinet] = 2.5f;
             return setNodeParams(s.editor, s.ampNode, v.data(), u32(v.size()), nullptr);
         },
         kEditRejected, nullptr},
        {"setNodeParams wrong count",
         [](PatchSong& s) {
             // One value short of the parameter count: a partial list is not applied to the first
             // parameters but refused.
             std::vector<f32> v = paramsOf(kProcessorAmp);
             return setNodeParams(s.editor, s.ampNode, v.data(), u32(v.size() - 1), nullptr);
         },
         kEditBadArgument, nullptr},
        {"setNodeParams null", [](PatchSong& s) { return setNodeParams(s.editor, s.ampNode, nullptr, processorInfo(kProcessorAmp)->paramCount, nullptr); }, kEditBadArgument, nullptr},
        // setNodeBypassed
        {"setNodeBypassed on", [](PatchSong& s) { return setNodeBypassed(s.editor, s.ampNode, true); }, kEditDone, "Bypass"},
        {"setNodeBypassed already off", [](PatchSong& s) { return setNodeBypassed(s.editor, s.ampNode, false); }, kEditDone, nullptr},
        {"setNodeBypassed the output", [](PatchSong& s) { return setNodeBypassed(s.editor, s.outputNode, true); }, kEditBadArgument, nullptr},
        // replacePatch
        {"replacePatch",
         [](PatchSong& s) {
             // The wires connect the nodes by these array ids, 1 -> 2 -> 3, which gives source,
             // chorus and output.
             PatchNode nodes[] = {nodeRow(1, kProcessorSource), nodeRow(2, kProcessorChorus), nodeRow(3, kProcessorOutput)};
             PatchWire wires[] = {wireRow(1, 1, 2), wireRow(2, 2, 3)};
             return replacePatch(s.editor, s.guitar, nodes, 3, wires, 2, nullptr);
         },
         kEditDone, "Patch Preset"},
        {"replacePatch with a label",
         [](PatchSong& s) {
             PatchNode nodes[] = {nodeRow(1, kProcessorSource), nodeRow(3, kProcessorOutput)};
             PatchWire wires[] = {wireRow(1, 1, 3)};
             return replacePatch(s.editor, s.busId, nodes, 2, wires, 1, &gPresetLabel);
         },
         kEditDone, "Warm Room"},
        {"replacePatch without output",
         [](PatchSong& s) {
             // The wire itself is valid; what the graph lacks is an output node.
             PatchNode nodes[] = {nodeRow(1, kProcessorSource), nodeRow(2, kProcessorChorus)};
             PatchWire wires[] = {wireRow(1, 1, 2)};
             return replacePatch(s.editor, s.guitar, nodes, 2, wires, 1, nullptr);
         },
         kEditBadArgument, nullptr},
        {"replacePatch no such channel",
         [](PatchSong& s) {
             PatchNode nodes[] = {nodeRow(1, kProcessorSource), nodeRow(3, kProcessorOutput)};
             return replacePatch(s.editor, 999999, nodes, 2, nullptr, 0, nullptr);
         },
         kEditBadArgument, nullptr},
        {"replacePatch 65 nodes",
         [](PatchSong& s) {
             std::vector<PatchNode> nodes;
             nodes.push_back(nodeRow(1, kProcessorSource));
             nodes.push_back(nodeRow(2, kProcessorOutput));
             // Source and output plus the delays numbered 3 to 65 make 2 + 63 = 65 nodes, one more
             // than a graph may hold.
             for (u32 i = 3; i <= 65; i++) nodes.push_back(nodeRow(i, kProcessorDelay));
             return replacePatch(s.editor, s.guitar, nodes.data(), u32(nodes.size()), nullptr, 0, nullptr);
         },
         kEditBadArgument, nullptr},
        // makeTrackPatch
        {"makeTrackPatch", [](PatchSong& s) { return ok(makeTrackPatch(s.editor, s.audio)); }, kEditDone, "Change Setting"},
        {"makeTrackPatch existing", [](PatchSong& s) { return ok(makeTrackPatch(s.editor, s.guitar) == s.sourceNode); }, kEditDone, nullptr},
        {"makeTrackPatch no such channel", [](PatchSong& s) { return ok(makeTrackPatch(s.editor, 999999)); }, kEditBadArgument, nullptr},
        // setKitStems
        {"setKitStems detailed", [](PatchSong& s) { return setKitStems(s.editor, s.drums, 1); }, kEditDone, "Detailed Stems"},
        {"setKitStems grouped already", [](PatchSong& s) { return setKitStems(s.editor, s.drums, 0); }, kEditDone, nullptr},
        {"setKitStems layout 2", [](PatchSong& s) { return setKitStems(s.editor, s.drums, 2); }, kEditBadArgument, nullptr},
        {"setKitStems a guitar", [](PatchSong& s) { return setKitStems(s.editor, s.guitar, 1); }, kEditBadArgument, nullptr},
    };
    for (const Case& c : cases) test::checkOp(c);
}

// --- Inserts ------------------------------------------------------------------------------

TEST(PatchOps, AddInsertWithoutPatchMakesTheWholeChainInOneStep) {
    PatchSong s;
    std::string before = s.state();
    u32 id = 0;
    // The audio track has no graph, so the call has to create source, output and effect together.
    // A single undo must then remove all of them, not just the effect.
    ASSERT_EQ(addInsert(s.editor, s.audio, kProcessorCompressor, &id), kEditDone);
    EXPECT_EQ(s.steps(), 1u);
    const PatchNode* source = firstNode(s.doc, s.audio, kProcessorSource);
    const PatchNode* output = firstNode(s.doc, s.audio, kProcessorOutput);
    const PatchNode* effect = node(s.doc, id);
    ASSERT_TRUE(source && output && effect);
    EXPECT_EQ(effect->type, kProcessorCompressor);
    // The output is moved to the right of the new effect, 180 units away and at the same height.
    EXPECT_EQ(output->x, effect->x + 180.0f);
    EXPECT_EQ(output->y, effect->y);
    EXPECT_EQ(wiresOf(s.doc, s.audio),
              (std::vector<WireView>{{source->id, 0, effect->id, 0}, {effect->id, 0, output->id, 0}}));
    expectValidPatch(s.doc, s.audio);
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(PatchOps, InsertAfterTakesOverEveryOutput) {
    PatchSong s;
    // The amp feeds the reverb and, after a split, more: give it two outputs.
    u32 mix = 0;
    // The split gives the amp two outputs: one to the reverb and one to the mix's second input,
    // which is port 1.
    ASSERT_EQ(splitInsert(s.editor, s.reverbNode, &mix), kEditDone);
    u32 id = 0;
    ASSERT_EQ(insertNodeAfter(s.editor, s.ampNode, kProcessorEq, &id), kEditDone);
    // The nodes are looked up after the edits, so the pointers belong to the table as it is now.
    const PatchNode* amp = node(s.doc, s.ampNode);
    const PatchNode* eq = node(s.doc, id);
    EXPECT_EQ(eq->x, amp->x + 200.0f);
    EXPECT_EQ(eq->y, amp->y + 90.0f);
    Links links;
    ASSERT_TRUE(linksOf(s.doc, s.ampNode, &links));
    // The new node sits behind the amp and takes over all its wires. The amp is left with one
    // output, and the EQ feeds the reverb first and the mix second, in the former order and still
    // on input port 1.
    ASSERT_EQ(links.outputCount, 1u);
    EXPECT_EQ(links.outputs[0].to, id);
    ASSERT_TRUE(linksOf(s.doc, id, &links));
    EXPECT_EQ(links.inputFrom, s.ampNode);
    ASSERT_EQ(links.outputCount, 2u);
    EXPECT_EQ(links.outputs[0].to, s.reverbNode);
    EXPECT_EQ(links.outputs[1].to, mix);
    EXPECT_EQ(links.outputs[1].toPort, 1);
    expectValidPatch(s.doc, s.guitar);
}

TEST(PatchOps, RemovingTheOnlyInsertWiresSourceToOutput) {
    PatchSong s;
    ASSERT_EQ(removeInsert(s.editor, s.reverbNode), kEditDone);
    // Taken after the first removal, because the single undo below reverses only the second.
    std::string before = s.state();
    ASSERT_EQ(removeInsert(s.editor, s.ampNode), kEditDone);
    EXPECT_EQ(wiresOf(s.doc, s.guitar), (std::vector<WireView>{{s.sourceNode, 0, s.outputNode, 0}}));
    EXPECT_EQ(node(s.doc, s.ampNode), nullptr);
    // Removing a node must also remove the automation that points at it. The state comparison
    // after undo shows that the lane comes back together with the node.
    EXPECT_EQ(s.doc.automationLane(s.ampLane), nullptr) << "the amp's automation lane stays";
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(PatchOps, MoveIntoAWireAndAfterANode) {
    PatchSong s;
    // source -> amp -> reverb -> output; the reverb into source -> amp.
    ASSERT_EQ(moveInsert(s.editor, s.reverbNode, s.wireBetween(s.sourceNode, s.ampNode), 0), kEditDone);
    const PatchNode* chain[8];
    ASSERT_EQ(patchChain(s.doc, s.guitar, chain, 8), 2u);
    EXPECT_EQ(chain[0]->id, s.reverbNode);
    EXPECT_EQ(chain[1]->id, s.ampNode);
    const PatchNode* source = node(s.doc, s.sourceNode);
    const PatchNode* amp = node(s.doc, s.ampNode);
    // Dropped into a wire, the effect lands halfway between the wire's two ends and 90 units
    // lower. Placed after a node, it lands 200 units to that node's right instead, as checked
    // further down.
    EXPECT_EQ(chain[0]->x, (source->x + amp->x) / 2);
    EXPECT_EQ(chain[0]->y, (source->y + amp->y) / 2 + 90.0f);
    expectValidPatch(s.doc, s.guitar);
    // And back after the amp.
    ASSERT_EQ(moveInsert(s.editor, s.reverbNode, 0, s.ampNode), kEditDone);
    ASSERT_EQ(patchChain(s.doc, s.guitar, chain, 8), 2u);
    EXPECT_EQ(chain[0]->id, s.ampNode);
    EXPECT_EQ(chain[1]->id, s.reverbNode);
    EXPECT_EQ(chain[1]->x, node(s.doc, s.ampNode)->x + 200.0f);
    expectValidPatch(s.doc, s.guitar);
}

TEST(PatchOps, MoveIntoOneOfItsOwnOutputsUsesTheBridge) {
    PatchSong s;
    // The amp feeds the reverb and the mix's dry input after the split.
    u32 mix = 0;
    ASSERT_EQ(splitInsert(s.editor, s.reverbNode, &mix), kEditDone);
    // Taking the amp out removes the very wire it should go into, and the source is joined to both
    // of the amp's former targets instead. The amp then goes into the bridge that replaced the
    // named wire. The outcome is source -> reverb, and source -> amp -> mix port 1.
    ASSERT_EQ(moveInsert(s.editor, s.ampNode, s.wireBetween(s.ampNode, mix), 0), kEditDone);
    // source feeds the reverb directly, and the amp sits on the dry path.
    Links links;
    ASSERT_TRUE(linksOf(s.doc, s.reverbNode, &links));
    EXPECT_EQ(links.inputFrom, s.sourceNode);
    ASSERT_TRUE(linksOf(s.doc, s.ampNode, &links));
    EXPECT_EQ(links.inputFrom, s.sourceNode);
    ASSERT_EQ(links.outputCount, 1u);
    EXPECT_EQ(links.outputs[0].to, mix);
    EXPECT_EQ(links.outputs[0].toPort, 1);
    expectValidPatch(s.doc, s.guitar);
}

TEST(PatchOps, SplitAddsASilentDryPath) {
    PatchSong s;
    u32 mix = 0;
    ASSERT_EQ(splitInsert(s.editor, s.ampNode, &mix), kEditDone);
    const PatchNode* m = node(s.doc, mix);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, kProcessorMix);
    // The effect's own signal enters at input 1 with gain 0 and the dry one at input 2 with gain
    // -60, so the split by itself leaves the sound practically as it was.
    EXPECT_EQ(m->params[processorParamIndex(kProcessorMix, "gain1")], 0.0f);
    EXPECT_EQ(m->params[processorParamIndex(kProcessorMix, "gain2")], -60.0f);
    EXPECT_EQ(m->x, node(s.doc, s.ampNode)->x + 200.0f);
    Links links;
    ASSERT_TRUE(linksOf(s.doc, mix, &links));
    ASSERT_EQ(links.outputCount, 1u);
    // The mix takes the amp's place in front of the reverb. The source now has two outputs, first
    // the amp as before and then the mix's port 1 for the dry path.
    EXPECT_EQ(links.outputs[0].to, s.reverbNode);
    ASSERT_TRUE(linksOf(s.doc, s.sourceNode, &links));
    ASSERT_EQ(links.outputCount, 2u);
    EXPECT_EQ(links.outputs[1].to, mix);
    EXPECT_EQ(links.outputs[1].toPort, 1);
    expectValidPatch(s.doc, s.guitar);
}

TEST(PatchOps, NodeParamIsClampedAndRounded) {
    const u32 cabinet = u32(processorParamIndex(kProcessorAmp, "cabinet"));
    static const struct {
        f32 value;
        // Values are first rounded to the nearest whole number or brought into the range 0 to 8:
        // 3.6 gives 4, 7.4 gives 7, 99 gives 8 and -5 gives 0.
        f32 stored;
    } cases[] = {{3.6f, 4}, {99, 8}, {-5, 0}, {7.4f, 7}};
    for (const auto& c : cases) {
        // Each value gets a new song, so a stored result can't come from the value before it.
        PatchSong s;
        ASSERT_EQ(setNodeParam(s.editor, s.ampNode, cabinet, c.value), kEditDone) << c.value;
        EXPECT_EQ(node(s.doc, s.ampNode)->params[cabinet], c.stored) << "value " << c.value;
    }
}

TEST(PatchOps, ReplacePatchTranslatesWiresAndDropsLanes) {
    PatchSong s;
    // The output is listed before the chorus, so the chain can't be read from the array order. It
    // follows from the wires alone: 7 -> 9 -> 8.
    PatchNode nodes[] = {nodeRow(7, kProcessorSource), nodeRow(8, kProcessorOutput), nodeRow(9, kProcessorChorus)};
    PatchWire wires[] = {wireRow(1, 7, 9), wireRow(2, 9, 8)};
    ASSERT_EQ(replacePatch(s.editor, s.guitar, nodes, 3, wires, 2, nullptr), kEditDone);
    // The old amp is gone, so the lane that automated it has to go as well.
    EXPECT_EQ(s.doc.automationLane(s.ampLane), nullptr);
    EXPECT_EQ(patchNodes(s.doc, s.guitar, nullptr), 3u);
    const PatchNode* chain[4];
    ASSERT_EQ(patchChain(s.doc, s.guitar, chain, 4), 1u);
    EXPECT_EQ(chain[0]->type, kProcessorChorus);
    EXPECT_EQ(chain[0]->owner, s.guitar);
    expectValidPatch(s.doc, s.guitar);
}

TEST(PatchOps, EditsKeepTheGraphWithinTheWireLimit) {
    PatchSong s;
    // Loose mix nodes fed from the source fill the guitar's graph to 127 wires.
    Writer w = plainWriter(&s.doc);
    // The chain starts with three wires. Filling up to 127 takes 124 more, which needs eight mix
    // nodes with up to 16 inputs each. That makes 12 nodes in all, far from the node limit, so
    // only the wire limit can cause the refusals below.
    u32 wires = patchWires(s.doc, s.guitar, nullptr);
    while (wires < kMaxPatchWires - 1) {
        PatchNode mix;
        initNode(&mix, kProcessorMix);
        mix.id = s.doc.newId();
        mix.owner = s.guitar;
        w.write(kTablePatchNodes, mix.id, &mix);
        // Port and wire count go up together, so the filling can stop in the middle of the last
        // mix node.
        for (u8 port = 0; port < 16 && wires < kMaxPatchWires - 1; port++, wires++)
            writeWire(w, s.guitar, s.sourceNode, 0, mix.id, port);
    }
    std::string before = s.state();
    // A split needs two more wires, one for the dry path and one from the mix onwards: 127 + 2 is
    // over the limit of 128. Inserting a node needs only one more, so the next call just fits and
    // the one after it doesn't.
    EXPECT_EQ(splitInsert(s.editor, s.reverbNode, nullptr), kEditRejected);
    EXPECT_TRUE(s.state() == before);
    ASSERT_EQ(insertNodeAfter(s.editor, s.ampNode, kProcessorEq, nullptr), kEditDone);
    EXPECT_EQ(patchWires(s.doc, s.guitar, nullptr), kMaxPatchWires);
    expectValidPatch(s.doc, s.guitar);
    before = s.state();
    EXPECT_EQ(insertNodeAfter(s.editor, s.ampNode, kProcessorEq, nullptr), kEditRejected);
    EXPECT_EQ(addInsert(s.editor, s.guitar, kProcessorEq, nullptr), kEditRejected);
    EXPECT_TRUE(s.state() == before);
}

// --- Kit stems ---------------------------------------------------------------------------

struct LaneView {
    // One stem's way through the graph, from the source to the mix: its effects in order, the mix
    // input it ends at and the gain set there. Types and ids are kept apart, because a copied
    // chain has the same types but different ids.
    std::vector<u8> types;
    std::vector<u32> ids;
    u8 mixInput;
    f32 gain;
};

std::vector<LaneView> kitOf(const PatchSong& s) {
    KitLanes lanes;
    EXPECT_TRUE(kitLanesOf(s.doc, s.drums, &lanes));
    const PatchNode* mix = node(s.doc, lanes.mix);
    std::vector<LaneView> out;
    for (u32 j = 0; j < kMaxKitStems; j++) {
        const KitLane& l = lanes.lanes[j];
        // Unused lanes are skipped, so the size of the result is the number of stems in use: 8
        // when grouped and 16 when detailed.
        if (!l.used) continue;
        // The mix input's number is also the index of its gain among the mix node's parameters.
        LaneView v{{}, {}, l.mixInput, mix->params[l.mixInput]};
        for (u32 i = 0; i < l.nodeCount; i++) {
            v.types.push_back(node(s.doc, l.nodes[i])->type);
            v.ids.push_back(l.nodes[i]);
        }
        out.push_back(v);
    }
    return out;
}

TEST(PatchOps, KitStemsCopyChainsAndKeepGainsBothWays) {
    PatchSong s;
    s.putOnStem(1, kProcessorEq);
    s.putOnStem(1, kProcessorCompressor);  // stem 1: compressor -> eq
    {
        PatchNode mix = *node(s.doc, s.drumMix());
        // The gains run from -1 to -8, all different, so a lane that ends up with another stem's
        // gain is noticed.
        for (u32 j = 0; j < 8; j++) mix.params[j] = -f32(j + 1);
        Writer w = plainWriter(&s.doc);
        w.write(kTablePatchNodes, mix.id, &mix);
    }
    std::vector<LaneView> grouped = kitOf(s);
    ASSERT_EQ(grouped.size(), 8u);
    u32 nodesBefore = patchNodes(s.doc, s.drums, nullptr);
    std::string before = s.state();

    ASSERT_TRUE(kitStemsSwitchable(s.doc, s.drums));
    ASSERT_EQ(setKitStems(s.editor, s.drums, 1), kEditDone);
    EXPECT_STREQ(s.lastLabel(), "Detailed Stems");
    EXPECT_EQ(firstNode(s.doc, s.drums, kProcessorSource)->params[kSourceStems], 1.0f);
    std::vector<LaneView> detailed = kitOf(s);
    ASSERT_EQ(detailed.size(), 16u);
    std::vector<bool> firstSeen(8, false);
    for (u32 j = 0; j < 16; j++) {
        // Several detailed stems can come from one grouped stem. Each must have that group's
        // effect types and gain, but its own mix input, numbered like the stem.
        u32 g = drumStemGroup(j);
        EXPECT_EQ(detailed[j].mixInput, j);
        EXPECT_EQ(detailed[j].types, grouped[g].types) << "stem " << j;
        EXPECT_EQ(detailed[j].gain, grouped[g].gain) << "stem " << j;
        // The first detailed stem of a group keeps the grouped chain's nodes.
        if (!firstSeen[g]) {
            EXPECT_EQ(detailed[j].ids, grouped[g].ids) << "stem " << j;
        } else if (!grouped[g].ids.empty()) {
            EXPECT_NE(detailed[j].ids, grouped[g].ids) << "stem " << j;
        }
        firstSeen[g] = true;
    }
    expectValidPatch(s.doc, s.drums);
    // Kept because two steps follow each other: the first undo must lead back to this state, and
    // the second to the one before both.
    std::string detailedState = s.state();

    ASSERT_EQ(setKitStems(s.editor, s.drums, 0), kEditDone);
    EXPECT_STREQ(s.lastLabel(), "Grouped Stems");
    std::vector<LaneView> back = kitOf(s);
    ASSERT_EQ(back.size(), 8u);
    for (u32 j = 0; j < 8; j++) {
        EXPECT_EQ(back[j].types, grouped[j].types) << "stem " << j;
        // Going back to grouped keeps the original nodes and not the copies, so anything that
        // refers to them by id still fits. The node count below shows that the copies were
        // deleted.
        EXPECT_EQ(back[j].ids, grouped[j].ids) << "stem " << j;
        EXPECT_EQ(back[j].gain, grouped[j].gain) << "stem " << j;
    }
    EXPECT_EQ(patchNodes(s.doc, s.drums, nullptr), nodesBefore);
    expectValidPatch(s.doc, s.drums);

    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == detailedState);
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(PatchOps, KitStemsWithoutPatch) {
    // The plain track song, whose drum track has no graph yet. It can be switched all the same,
    // but the guitar, which isn't a kit, cannot.
    TrackSong s;
    EXPECT_TRUE(kitStemsSwitchable(s.doc, s.drums));
    EXPECT_FALSE(kitStemsSwitchable(s.doc, s.guitar));
    // Grouped is what a new patch has: nothing to do.
    ASSERT_EQ(setKitStems(s.editor, s.drums, 0), kEditDone);
    // Asking for the layout a new graph would have must not create that graph as a side effect.
    EXPECT_EQ(patchNodes(s.doc, s.drums, nullptr), 0u);
    ASSERT_EQ(setKitStems(s.editor, s.drums, 1), kEditDone);
    // Creating the graph and switching it to detailed stems count as one step for the user.
    EXPECT_EQ(s.steps(), 1u);
    KitLanes lanes;
    ASSERT_TRUE(kitLanesOf(s.doc, s.drums, &lanes));
    for (u32 j = 0; j < 16; j++) {
        EXPECT_TRUE(lanes.lanes[j].used) << j;
        EXPECT_EQ(lanes.lanes[j].mixInput, j);
    }
    expectValidPatch(s.doc, s.drums);
}

TEST(PatchOps, KitStemsNeedTheLaneLayout) {
    PatchSong s;
    // A second output from the stem's drive breaks the one-way lane.
    Writer w = plainWriter(&s.doc);
    writeWire(w, s.drums, s.stemDrive, 0, firstNode(s.doc, s.drums, kProcessorOutput)->id, 0);
    // The query and the edit must agree: where this says no, setKitStems reports a bad argument
    // and leaves the song as it was.
    EXPECT_FALSE(kitStemsSwitchable(s.doc, s.drums));
    std::string before = s.state();
    EXPECT_EQ(setKitStems(s.editor, s.drums, 1), kEditBadArgument);
    EXPECT_TRUE(s.state() == before);
}

TEST(PatchOps, KitStemsRefusedPastSixtyFourNodes) {
    PatchSong s;
    // Grouped stem 2 splits into four detailed stems: three copies of a chain
    // of 20 pass the limit.
    for (u32 i = 0; i < 20; i++) s.putOnStem(2, kProcessorEq);
    std::string before = s.state();
    // Four chains of 20 are 80 effects, more than the 64 nodes a graph may hold. The layout itself
    // is fine, so the result is kEditRejected and not kEditBadArgument.
    EXPECT_EQ(setKitStems(s.editor, s.drums, 1), kEditRejected);
    EXPECT_TRUE(s.state() == before);
}

// --- Saved and opened again ----------------------------------------------------------------

// One owner's graph with node ids replaced by their places, so that a reader
// that hands out new ids still compares equal.
std::string graphText(const Document& doc, u32 owner) {
    const PatchNode* nodes;
    const PatchWire* wires;
    u32 n = patchNodes(doc, owner, &nodes);
    u32 m = patchWires(doc, owner, &wires);
    // Gives a node's position in its owner's list, or -1 for a wire end that isn't among the
    // owner's nodes, so a broken wire shows up in the text.
    auto place = [&](u32 id) {
        for (u32 i = 0; i < n; i++)
            if (nodes[i].id == id) return int(i);
        return -1;
    };
    std::string out;
    for (u32 i = 0; i < n; i++) {
        out += "node " + std::to_string(nodes[i].type) + " flags " + std::to_string(nodes[i].flags) + " at " +
               std::to_string(nodes[i].x) + "," + std::to_string(nodes[i].y) + ":";
        const ProcessorInfo* info = processorInfo(nodes[i].type);
        // Only the parameters the type has are written out; a type without information gets none.
        for (u32 k = 0; info && k < info->paramCount; k++) out += " " + std::to_string(nodes[i].params[k]);
        out += "\n";
    }
    for (u32 i = 0; i < m; i++)
        out += "wire " + std::to_string(place(wires[i].from)) + ":" + std::to_string(wires[i].fromPort) + " -> " +
               std::to_string(place(wires[i].to)) + ":" + std::to_string(wires[i].toPort) + "\n";
    return out;
}

TEST(PatchOps, EditedGraphsSurviveSaveAndOpen) {
    PatchSong s;
    const u32 cabinet = u32(processorParamIndex(kProcessorAmp, "cabinet"));
    u32 mix = 0;
    // These edits leave something of each kind to be saved: a split, a changed value, a bypass
    // flag, two newly made graphs and a kit with copied lanes.
    ASSERT_EQ(splitInsert(s.editor, s.ampNode, &mix), kEditDone);
    ASSERT_EQ(setNodeParam(s.editor, s.ampNode, cabinet, 6), kEditDone);
    ASSERT_EQ(setNodeBypassed(s.editor, s.reverbNode, true), kEditDone);
    ASSERT_EQ(addInsert(s.editor, s.audio, kProcessorTape, nullptr), kEditDone);
    ASSERT_EQ(addInsert(s.editor, 0, kProcessorHall, nullptr), kEditDone);
    ASSERT_EQ(setKitStems(s.editor, s.drums, 1), kEditDone);

    test::OpenedSong opened(test::savedBytes(s.doc));
    ASSERT_EQ(opened.result, kOpenLoaded);
    // Owner 0 is the master, which addInsert above gave a graph.
    for (u32 owner : {s.guitar, s.keys, s.drums, s.audio, 0u}) {
        std::string want = graphText(s.doc, owner);
        // Without this check, a missing graph on both sides would compare as equal.
        EXPECT_NE(want, "") << "owner " << owner;
        EXPECT_EQ(graphText(opened.doc, owner), want) << "owner " << owner;
    }
    KitLanes lanes;
    EXPECT_TRUE(kitLanesOf(opened.doc, s.drums, &lanes));
    // The layout is stored as a parameter of the source node. It must come back along with the
    // wires, since the two describe the same 16 lanes.
    EXPECT_EQ(firstNode(opened.doc, s.drums, kProcessorSource)->params[kSourceStems], 1.0f);
}

}  // namespace
}  // namespace vx
