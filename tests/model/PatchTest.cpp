/*
 * Checks the rules that a channel's sound graph, its buses and its sends must pass, and the
 * functions that read a graph out of a document. The table tests build a fresh valid object for a
 * case, or a whole graph, let the case bend one thing, and compare the validator's answer with the
 * expected one. The later tests share a fixture that owns a document with tracks and a bus and
 * lets a test push node and wire rows without validation. That makes it possible to test how the
 * readers behave on graphs the validator would refuse, such as loops or wires to missing nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/model/Patch.h"

namespace vx {
namespace {

// The node starts uninitialised, so initNode has to run before anything else is set. The id and
// owner follow it, so nothing initNode writes can replace them.
PatchNode makeNode(u32 id, u8 type, u32 owner = 0) {
    PatchNode n;
    initNode(&n, type);
    n.id = id;
    n.owner = owner;
    return n;
}

PatchWire makeWire(u32 id, u32 from, u32 to, u8 fromPort = 0, u8 toPort = 0, u32 owner = 0) {
    PatchWire w;
    // Clearing the whole struct also zeroes the reserved bytes. A stray value there makes a wire
    // invalid, as the reserved byte case of the graph table shows.
    std::memset(&w, 0, sizeof w);
    w.id = id;
    w.owner = owner;
    w.from = from;
    w.to = to;
    w.fromPort = fromPort;
    w.toPort = toPort;
    return w;
}

// These sit at namespace scope so that the captureless lambdas in the case tables can use them.
// NaN needs its own cases because every ordered comparison with it is false: a check written as
// "below minimum or above maximum" would let it pass.
const f32 kNan = std::numeric_limits<f32>::quiet_NaN();
const f32 kInf = std::numeric_limits<f32>::infinity();

// --- Nodes -------------------------------------------------------------------------

TEST(PatchNodes, Validity) {
    static const struct {
        const char* what;
        u8 type;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*edit)(PatchNode&);
        bool valid;
    } kCases[] = {
        {"amp at its defaults", 2, [](PatchNode&) {}, true},
        {"id 0", 2, [](PatchNode& n) { n.id = 0; }, false},
        {"type 0", 2, [](PatchNode& n) { n.type = 0; }, false},
        {"type 27", 27, [](PatchNode&) {}, false},
        {"bypassed", 2, [](PatchNode& n) { n.flags = kNodeBypassed; }, true},
        {"unknown flag", 2, [](PatchNode& n) { n.flags = 2; }, false},
        {"reserved byte", 2, [](PatchNode& n) { n.reserved[1] = 1; }, false},
        {"x at the edge", 2, [](PatchNode& n) { n.x = -1000000.0f; }, true},
        {"x past the edge", 2, [](PatchNode& n) { n.x = 1000001.0f; }, false},
        {"y NaN", 2, [](PatchNode& n) { n.y = kNan; }, false},
        {"x infinite", 2, [](PatchNode& n) { n.x = kInf; }, false},
        {"amp cabinet 2.5, between choices", 2, [](PatchNode& n) { n.params[9] = 2.5f; }, false},
        {"amp cabinet 8, the last choice", 2, [](PatchNode& n) { n.params[9] = 8.0f; }, true},
        {"amp gain 10.5, above its maximum", 2, [](PatchNode& n) { n.params[1] = 10.5f; }, false},
        {"amp gain 7.25, continuous", 2, [](PatchNode& n) { n.params[1] = 7.25f; }, true},
        {"amp gate -100.5, below its minimum", 2, [](PatchNode& n) { n.params[8] = -100.5f; }, false},
        {"amp gain NaN", 2, [](PatchNode& n) { n.params[1] = kNan; }, false},
        {"amp gain infinite", 2, [](PatchNode& n) { n.params[1] = kInf; }, false},
        {"drive with slot 30 set", 1, [](PatchNode& n) { n.params[30] = 1.0f; }, false},
        {"drive with the slot after its last set", 1, [](PatchNode& n) { n.params[3] = 1.0f; }, false},
        {"drive with slot 79 NaN", 1, [](PatchNode& n) { n.params[79] = kNan; }, false},
        {"output with slot 0 set", 6, [](PatchNode& n) { n.params[0] = 1.0f; }, false},
        {"source kit at the largest id", 5, [](PatchNode& n) { n.params[63] = 16777215.0f; }, true},
        {"source takes quad", 5, [](PatchNode& n) { n.params[0] = 3.0f; }, true},
        {"source takes 0, below one take", 5, [](PatchNode& n) { n.params[0] = 0.0f; }, false},
    };
    // Each case edits its own new node, so one case cannot spoil the next. The type 27 row sends
    // its type through initNode, while the type 0 row builds a proper amp first and then
    // overwrites the type.
    for (const auto& c : kCases) {
        PatchNode n = makeNode(1, c.type);
        c.edit(n);
        EXPECT_EQ(isNodeValid(n), c.valid) << c.what;
    }
    // The defaults of each type must satisfy that type's own parameter ranges, so a new processor
    // type with a default outside its range fails here by number.
    for (u32 type = 1; type <= kProcessorCount; type++)
        EXPECT_TRUE(isNodeValid(makeNode(1, u8(type)))) << "defaults of type " << type;
}

// A plugin node keeps its 32-bit entry id as two 16-bit halves in two float parameters. An f32
// holds whole numbers exactly only up to 2^24, so one parameter could not carry each id. Here the
// low half 5 and the high half 2 give 2 * 65536 + 5 = 131077.
TEST(PatchNodes, PluginEntry) {
    PatchNode n = makeNode(1, kProcessorPlugin);
    n.params[0] = 5.0f;  // "instance"
    n.params[1] = 2.0f;  // "instanceHigh"
    EXPECT_EQ(pluginEntryOfNode(n), 2u * 65536u + 5u);

    // The ids sit around the split: 65535 is the last with a high half of 0, 65536 the first with
    // a low half of 0 and a high half of 1, and 0xFFFFFFFF fills both halves with 65535.
    static const u32 kIds[] = {0, 5, 65535, 65536, 2 * 65536 + 5, 0xFFFFFFFF};
    for (u32 id : kIds) {
        PatchNode m = makeNode(1, kProcessorPlugin);
        setPluginEntryOfNode(&m, id);
        EXPECT_EQ(pluginEntryOfNode(m), id) << "id " << id;
        EXPECT_TRUE(isNodeValid(m)) << "id " << id;
    }
    EXPECT_EQ(n.params[0], 5.0f);
    // Writing 131077 must give back the same halves that were set by hand above, which pins down
    // which slot holds which half.
    setPluginEntryOfNode(&n, 2 * 65536 + 5);
    EXPECT_EQ(n.params[0], 5.0f);
    EXPECT_EQ(n.params[1], 2.0f);

    // A node of another type reads as entry 0, even though its parameters hold settings of its
    // own.
    PatchNode amp = makeNode(1, kProcessorAmp);
    EXPECT_EQ(pluginEntryOfNode(amp), 0u);
    // A row that was never checked must still read as some id, not overflow.
    n.params[0] = kNan;
    // The NaN low half reads as 0 and the huge high half is held at 65535, giving 4294901760,
    // which still fits in 32 bits. Converting such floats straight to an integer would be
    // undefined behaviour in C++.
    n.params[1] = 1e30f;
    EXPECT_EQ(pluginEntryOfNode(n), 65535u * 65536u);
}

// --- Graphs ------------------------------------------------------------------------

struct Graph {
    // Rows stay in the order they were added, and cases rely on that: after ends(), nodes[2] is
    // the first node the case adds itself.
    std::vector<PatchNode> nodes;
    std::vector<PatchWire> wires;
    // Returns the graph itself so that a case can be written as one chain of calls.
    Graph& add(u32 id, u8 type) {
        nodes.push_back(makeNode(id, type));
        return *this;
    }
    // The wire's own id comes first, then the two node ids, then the ports. Ports count from 0, so
    // the case named "stem 16" uses port 15.
    Graph& join(u32 id, u32 from, u32 to, u8 fromPort = 0, u8 toPort = 0) {
        wires.push_back(makeWire(id, from, to, fromPort, toPort));
        return *this;
    }
    // An empty graph passes a count of 0, and its data pointers may then be null, so isPatchValid
    // must look at the counts before it reads.
    bool valid() const { return isPatchValid(nodes.data(), u32(nodes.size()), wires.data(), u32(wires.size())); }
};

// Source 1 and output 2, plus what the case adds.
Graph ends() { return Graph().add(1, kProcessorSource).add(2, kProcessorOutput); }

// A graph needs exactly one source and one output, but no path between them: the unwired pair
// passes. An output port may feed several wires, while an input port takes only one. Loops are
// refused even where the source cannot reach them, so a search that starts at the source alone
// would miss the last case.
TEST(PatchGraphs, Validity) {
    static const struct {
        const char* what;
        // The builder returns a Graph by value. The chained calls yield a reference into a
        // temporary, and the lambda's deduced return type copies it out before the temporary is
        // gone.
        Graph (*build)();
        bool valid;
    } kCases[] = {
        {"source wired to output", [] { return ends().join(1, 1, 2); }, true},
        {"source and output unwired", [] { return ends(); }, true},
        {"source, drive, output", [] { return ends().add(3, 1).join(1, 1, 3).join(2, 3, 2); }, true},
        {"two outputs", [] { return ends().add(3, kProcessorOutput).join(1, 1, 2); }, false},
        {"two sources", [] { return ends().add(3, kProcessorSource); }, false},
        {"no source", [] { return Graph().add(2, kProcessorOutput); }, false},
        {"no output", [] { return Graph().add(1, kProcessorSource); }, false},
        {"no nodes", [] { return Graph(); }, false},
        {"an invalid node", [] { Graph g = ends().add(3, 1); g.nodes[2].params[0] = 41; return g; }, false},
        {"two nodes with one id", [] { return ends().add(1, 1); }, false},
        {"a wire from the output", [] { return ends().add(3, 1).join(1, 2, 3); }, false},
        {"a wire into the source", [] { return ends().add(3, 1).join(1, 3, 1); }, false},
        {"a wire from a node to itself", [] { return ends().add(3, 1).join(1, 3, 3); }, false},
        {"a wire to a missing node", [] { return ends().join(1, 1, 9); }, false},
        {"a wire with id 0", [] { return ends().join(0, 1, 2); }, false},
        {"two wires with one id", [] { return ends().add(3, 1).join(1, 1, 3).join(1, 3, 2); }, false},
        {"a wire with a reserved byte", [] { Graph g = ends().join(1, 1, 2); g.wires[0].reserved[0] = 1; return g; }, false},
        {"source stem 16 of 16", [] { return ends().join(1, 1, 2, 15, 0); }, true},
        {"source port 17", [] { return ends().join(1, 1, 2, 16, 0); }, false},
        {"drive input port 1", [] { return ends().add(3, 1).join(1, 1, 3, 0, 1); }, false},
        {"mix input 16 of 16", [] { return ends().add(3, kProcessorMix).join(1, 1, 3, 0, 15); }, true},
        {"mix input 17", [] { return ends().add(3, kProcessorMix).join(1, 1, 3, 0, 16); }, false},
        {"two wires into one port", [] { return ends().add(3, 1).join(1, 1, 2).join(2, 3, 2); }, false},
        {"one port feeding two nodes", [] { return ends().add(3, 1).join(1, 1, 3).join(2, 1, 2); }, true},
        // Source into both a mix and a drive, the drive into the mix: two paths
        // to one node are no loop.
        {"parallel lanes joined by a mix",
         [] { return ends().add(3, kProcessorMix).add(4, 1).join(1, 1, 3, 0, 0).join(2, 1, 4).join(3, 4, 3, 0, 1).join(4, 3, 2); },
         true},
        {"a loop between two effects",
         [] { return ends().add(3, kProcessorMix).add(4, 1).join(1, 1, 3, 0, 0).join(2, 3, 4).join(3, 4, 3, 0, 1).join(4, 4, 2); },
         false},
        {"a loop that nothing feeds",
         [] { return ends().add(3, kProcessorMix).add(4, 1).join(1, 1, 2).join(2, 3, 4).join(3, 4, 3); },
         false},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.build().valid(), c.valid) << c.what;
}

TEST(PatchGraphs, SizeLimits) {
    // 64 nodes: the ends and 62 mixes; source stems fan out into the mixes'
    // inputs, 16 each, so every wire is otherwise valid.
    Graph g = ends();
    // The mixes get ids 3 to 64, which with the two ends makes 64 nodes.
    for (u32 i = 0; i < 62; i++) g.add(3 + i, kProcessorMix);
    // Wire w leaves source port w % 16 and enters the same input port of mix 3 + w / 16. For
    // example, w = 17 goes from port 1 to input 1 of mix 4. The 128 wires fill mixes 3 to 10 and
    // use each input once.
    for (u32 w = 0; w < 128; w++) g.join(1 + w, 1, 3 + w / 16, u8(w % 16), u8(w % 16));
    EXPECT_TRUE(g.valid()) << "64 nodes, 128 wires";
    // The extra wire goes on a copy, so the node check further down still starts from 128 wires.
    Graph more = g;
    // Mix 11 has no wires yet and id 129 is new, so the count is the only rule this wire can
    // break.
    more.join(129, 1, 3 + 8, 0, 0);
    EXPECT_FALSE(more.valid()) << "129 wires";
    // Id 100 is free, as the highest so far is 64, so again the count alone decides.
    g.add(100, kProcessorMix);
    EXPECT_FALSE(g.valid()) << "65 nodes";
    EXPECT_FALSE(isPatchValid(nullptr, 0, nullptr, 0));
}

// --- Buses and sends ------------------------------------------------------------------

Bus makeBus() {
    Bus b;
    // The name must be zero after its NUL as well, and strcpy writes just the 7 bytes of "Reverb"
    // and its NUL. Without this clearing, the rest of the field would hold leftovers and the plain
    // bus would fail.
    std::memset(&b, 0, sizeof b);
    b.id = 7;
    std::strcpy(b.name, "Reverb");
    b.volume = 100;
    return b;
}

// The name field has 32 bytes, so 31 letters fit because the last byte stays 0 from makeBus, while
// 32 letters leave no room for the NUL. Volume stops at 127, and pan runs from -64 to 63, each
// tried on both sides of its limit.
TEST(PatchBuses, Validity) {
    static const struct {
        const char* what;
        void (*edit)(Bus&);
        bool valid;
    } kCases[] = {
        {"plain bus", [](Bus&) {}, true},
        {"id 0", [](Bus& b) { b.id = 0; }, false},
        {"empty name", [](Bus& b) { std::memset(b.name, 0, sizeof b.name); }, false},
        {"31-byte name", [](Bus& b) { std::memset(b.name, 'a', 31); }, true},
        {"32 bytes, no NUL", [](Bus& b) { std::memset(b.name, 'a', 32); }, false},
        {"a byte after the NUL", [](Bus& b) { b.name[20] = 'x'; }, false},
        {"volume 127", [](Bus& b) { b.volume = 127; }, true},
        {"volume 128", [](Bus& b) { b.volume = 128; }, false},
        {"pan -64", [](Bus& b) { b.pan = -64; }, true},
        {"pan 63", [](Bus& b) { b.pan = 63; }, true},
        {"pan 64", [](Bus& b) { b.pan = 64; }, false},
        {"pan -65", [](Bus& b) { b.pan = -65; }, false},
        {"muted", [](Bus& b) { b.flags = kBusMuted; }, true},
        {"unknown flag", [](Bus& b) { b.flags = 2; }, false},
        {"reserved byte", [](Bus& b) { b.reserved = 1; }, false},
    };
    for (const auto& c : kCases) {
        Bus b = makeBus();
        c.edit(b);
        EXPECT_EQ(isBusValid(b), c.valid) << c.what;
    }
}

// A send needs its own id, a track and a bus, all non-zero. Its level starts at 1, so a level of 0
// is refused as a row.
TEST(PatchSends, Validity) {
    static const struct {
        const char* what;
        void (*edit)(Send&);
        bool valid;
    } kCases[] = {
        {"plain send", [](Send&) {}, true},
        {"id 0", [](Send& s) { s.id = 0; }, false},
        {"track 0", [](Send& s) { s.trackId = 0; }, false},
        {"bus 0", [](Send& s) { s.busId = 0; }, false},
        {"level 0", [](Send& s) { s.level = 0; }, false},
        {"level 1", [](Send& s) { s.level = 1; }, true},
        {"level 127", [](Send& s) { s.level = 127; }, true},
        {"level 128", [](Send& s) { s.level = 128; }, false},
        {"reserved byte", [](Send& s) { s.reserved[2] = 1; }, false},
    };
    for (const auto& c : kCases) {
        Send s;
        // Zeroes the reserved bytes, which would otherwise be random and fail the plain case.
        std::memset(&s, 0, sizeof s);
        s.id = 1;
        s.trackId = 2;
        s.busId = 3;
        s.level = 90;
        c.edit(s);
        EXPECT_EQ(isSendValid(s), c.valid) << c.what;
    }
}

// --- Reading a document's graphs ---------------------------------------------------------

// A song with a guitar track, a drum track and a bus. Rows go straight into the
// tables in the order the row writer keeps them: nodes and wires by (owner, id).
struct PatchDoc : ::testing::Test {
    Document doc;
    u32 guitar = 0;
    u32 drums = 0;
    // Taken from the document in SetUp, so tests must use this value and not the fixed id that
    // makeBus gives.
    u32 busId = 0;

    void SetUp() override {
        doc.init(nullptr);
        // ChainEnds pushes rows for owner 0, then the guitar, then the bus, so it counts on ids
        // growing in the order in which they are handed out here.
        guitar = doc.addTrack("Guitar", 0);
        drums = doc.addDrumTrack("Drums", kKitStandard);
        busId = doc.newId();
        Bus b = makeBus();
        b.id = busId;
        doc.buses.push(b);
    }
    void TearDown() override { doc.destroy(); }

    // Hands back the pointer that push returns for the stored row.
    const PatchNode* addNode(u32 owner, u32 id, u8 type) {
        PatchNode n = makeNode(id, type, owner);
        return doc.patchNodes.push(n);
    }
    void addWire(u32 owner, u32 id, u32 from, u32 to) { doc.patchWires.push(makeWire(id, from, to, 0, 0, owner)); }
    // Writes the chain as ids with spaces between, such as "3 4", so that a failed test shows the
    // whole path. The capacity must not exceed the 80 slots of the local array. The loop test
    // expects kMaxChainSteps ids at the default capacity, so that constant must fit in 80 too.
    std::string chainOf(u32 owner, u32 capacity = 80) {
        const PatchNode* out[80] = {};
        u32 n = patchChain(doc, owner, out, capacity);
        std::string ids;
        // Reads as many entries as patchChain reported. It must therefore return the number it
        // wrote and not the full chain length, or this would follow a null pointer when the
        // capacity is small.
        for (u32 i = 0; i < n; i++) ids += (i ? " " : "") + std::to_string(out[i]->id);
        return ids;
    }
};

TEST_F(PatchDoc, RowsById) {
    addNode(0, 50, kProcessorSource);
    // This wire joins a node to itself, which a valid graph may not do. Lookup by id does not
    // care.
    addWire(0, 60, 50, 50);
    Send s{70, guitar, busId, 100, {}};
    doc.sends.push(s);

    ASSERT_NE(node(doc, 50), nullptr);
    EXPECT_EQ(node(doc, 50)->type, kProcessorSource);
    EXPECT_EQ(node(doc, 51), nullptr);
    ASSERT_NE(wire(doc, 60), nullptr);
    // Id 50 belongs to a node, so the wire lookup must not find it.
    EXPECT_EQ(wire(doc, 50), nullptr);
    ASSERT_NE(bus(doc, busId), nullptr);
    EXPECT_STREQ(bus(doc, busId)->name, "Reverb");
    EXPECT_EQ(bus(doc, guitar), nullptr);
    ASSERT_NE(sendOf(doc, guitar, busId), nullptr);
    EXPECT_EQ(sendOf(doc, guitar, busId)->id, 70u);
    EXPECT_EQ(sendOf(doc, drums, busId), nullptr);
    // The same two ids swapped: the track and the bus are matched each in its own role.
    EXPECT_EQ(sendOf(doc, busId, guitar), nullptr);
}

TEST_F(PatchDoc, Channels) {
    EXPECT_TRUE(isChannel(doc, 0));
    EXPECT_TRUE(isChannel(doc, guitar));
    EXPECT_TRUE(isChannel(doc, busId));
    // The bus got the last id handed out, so the next number belongs to nothing.
    EXPECT_FALSE(isChannel(doc, busId + 1));
    // The drum track's source has 16 ports and the guitar's has one. An id that is no channel also
    // gets one, so callers never see 0 here.
    EXPECT_EQ(sourcePorts(doc, drums), 16u);
    EXPECT_EQ(sourcePorts(doc, guitar), 1u);
    EXPECT_EQ(sourcePorts(doc, 999), 1u);
}

TEST_F(PatchDoc, RunsByOwner) {
    // Owners 0, 5 and 9, sorted; owners 3 and 7 lie between runs, 12 after all.
    addNode(0, 1, kProcessorSource);
    addNode(5, 2, kProcessorSource);
    addNode(5, 3, kProcessorOutput);
    addNode(5, 4, kProcessorOutput);
    addNode(9, 8, kProcessorDrive);
    addWire(5, 1, 2, 3);
    static const struct {
        u32 owner;
        u32 count;
        i32 firstIndex;  // -1: null
    } kCases[] = {{0, 1, 0}, {3, 0, -1}, {5, 3, 1}, {7, 0, -1}, {9, 1, 4}, {12, 0, -1}};
    for (const auto& c : kCases) {
        // The pointer starts out at a dummy node, so a call that finds nothing but forgets to
        // write null is caught.
        PatchNode stale;
        const PatchNode* first = &stale;
        EXPECT_EQ(patchNodes(doc, c.owner, &first), c.count) << "owner " << c.owner;
        // The rows lie as owner 0 at index 0, owner 5 at 1 to 3 and owner 9 at 4. The result must
        // point into the document's own table, not at a copy.
        const PatchNode* want = c.firstIndex < 0 ? nullptr : &doc.patchNodes.items[c.firstIndex];
        EXPECT_EQ(first, want) << "owner " << c.owner;
    }
    // A caller that wants only the count may pass null for the pointer.
    EXPECT_EQ(patchNodes(doc, 5, nullptr), 3u);
    const PatchWire* w = nullptr;
    EXPECT_EQ(patchWires(doc, 5, &w), 1u);
    EXPECT_EQ(w, &doc.patchWires.items[0]);
    // Owner 0 has a node but no wire. The pointer still holds owner 5's row from the call before,
    // so it must be reset to null.
    EXPECT_EQ(patchWires(doc, 0, &w), 0u);
    EXPECT_EQ(w, nullptr);

    ASSERT_NE(firstNode(doc, 5, kProcessorOutput), nullptr);
    // Owner 5 has outputs 3 and 4, and the lower id wins.
    EXPECT_EQ(firstNode(doc, 5, kProcessorOutput)->id, 3u);
    EXPECT_EQ(firstNode(doc, 5, kProcessorDrive), nullptr);
    // Owner 9 has no source. Those of owners 0 and 5 must not be found in its place.
    EXPECT_EQ(firstNode(doc, 9, kProcessorSource), nullptr);
}

TEST_F(PatchDoc, ChainFollowsTheLowestWire) {
    u32 t = guitar;
    addNode(t, 1, kProcessorSource);
    addNode(t, 2, kProcessorOutput);
    addNode(t, 3, kProcessorDrive);
    addNode(t, 4, kProcessorAmp);
    addNode(t, 5, kProcessorHall);
    // Source -> 3 -> 4 -> output, and a later branch source -> 5 -> output.
    addWire(t, 10, 1, 3);
    addWire(t, 11, 3, 4);
    addWire(t, 12, 4, 2);
    addWire(t, 13, 1, 5);
    addWire(t, 14, 5, 2);
    // Two wires leave the source, 10 and 13, and the walk takes 10. It then follows 11 and 12 to
    // the output. The source and the output are not listed themselves, and node 5 is never
    // reached.
    EXPECT_EQ(chainOf(t), "3 4");
    EXPECT_EQ(chainOf(t, 1), "3");
    EXPECT_EQ(chainOf(t, 0), "");
    EXPECT_EQ(chainOf(drums), "");  // no nodes
}

TEST_F(PatchDoc, ChainEnds) {
    // Owner 0: no source.
    addNode(0, 1, kProcessorDrive);
    // The guitar: a loop between two effects ends after kMaxChainSteps wires.
    addNode(guitar, 2, kProcessorSource);
    addNode(guitar, 3, kProcessorDrive);
    addNode(guitar, 4, kProcessorAmp);
    addWire(guitar, 10, 2, 3);
    addWire(guitar, 11, 3, 4);
    // This second wire into node 3 closes the loop, and there is no output to stop at, so the step
    // limit alone ends the walk.
    addWire(guitar, 12, 4, 3);
    // The bus: two sources, the last counts; its wire leads to a missing node.
    addNode(busId, 5, kProcessorSource);
    addNode(busId, 6, kProcessorSource);
    addNode(busId, 7, kProcessorDrive);
    // Gives the first source a real target. If that source were used, the bus's chain would be "7"
    // and not empty.
    addWire(busId, 20, 5, 7);
    addWire(busId, 21, 6, 99);

    EXPECT_EQ(chainOf(0), "");
    std::string loop;
    // The walk enters at 3 and then alternates, so even steps are 3 and odd steps are 4.
    for (u32 i = 0; i < kMaxChainSteps; i++) loop += (i ? " " : "") + std::string(i % 2 ? "4" : "3");
    EXPECT_EQ(chainOf(guitar), loop);
    EXPECT_EQ(chainOf(busId), "");
}

TEST_F(PatchDoc, SourceSettings) {
    // Without a source.
    EXPECT_EQ(patchKit(doc, guitar), 0u);
    EXPECT_EQ(patchTakes(doc, guitar), 1u);
    // The fallback width is a factor of 1.0, not a percentage.
    EXPECT_EQ(patchWidth(doc, guitar), 1.0f);
    EXPECT_FLOAT_EQ(patchAttack(doc, guitar), 0.12f);

    // The pointer is kept for the rest of the test, so no other node is pushed after this.
    PatchNode* source = doc.patchNodes.push(makeNode(1, kProcessorSource, guitar));
    // Finds the slot by its key, so the test does not depend on parameter order. A failed ASSERT
    // leaves just the lambda, which is enough to prevent a write at a negative index.
    auto set = [&](const char* key, f32 value) {
        i32 i = processorParamIndex(kProcessorSource, key);
        ASSERT_GE(i, 0) << key;
        source->params[i] = value;
    };
    EXPECT_EQ(patchTakes(doc, guitar), 1u);  // "One Take"
    EXPECT_EQ(patchWidth(doc, guitar), 1.0f);
    set("takes", 2);  // "Double-Tracked"
    EXPECT_EQ(patchTakes(doc, guitar), 2u);
    set("takes", 3);  // "Quad-Tracked" plays two takes as well
    EXPECT_EQ(patchTakes(doc, guitar), 2u);
    set("kit", 4.4f);
    // The kit is stored as a float and rounded to the nearest id: 4.4 gives 4 and 4.6 gives 5.
    EXPECT_EQ(patchKit(doc, guitar), 4u);
    set("kit", 4.6f);
    EXPECT_EQ(patchKit(doc, guitar), 5u);
    set("width", 50);
    // Stored as a percentage and returned as a factor: 50 becomes 0.5. The attack below is divided
    // by 100 in the same way.
    EXPECT_FLOAT_EQ(patchWidth(doc, guitar), 0.5f);
    set("attack", 30);
    EXPECT_FLOAT_EQ(patchAttack(doc, guitar), 0.3f);
    EXPECT_EQ(patchKit(doc, drums), 0u);  // another channel's source is not read
}

}  // namespace
}  // namespace vx
