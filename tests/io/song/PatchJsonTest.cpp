/*
 * Feeds patch graphs as JSON text to the reader and checks which are taken, what the nodes and
 * wires then hold and what the writer puts out again. patchText and presetText add the part under
 * test to one small valid graph, so a refusal can be traced to that part. A graph is taken whole
 * or not at all, and a refusal leaves both counts at 0. The preset asset tests also pass a
 * document, whose impulse, plugin and capture libraries receive the assets and supply the ids that
 * replace the preset's own.
 */
#include "core/io/song/PatchJson.h"

#include <math.h>
#include <string.h>

#include <string>

#include "core/base/Arena.h"
#include "core/model/AmpPresets.h"
#include "core/model/CaptureLibrary.h"
#include "core/model/ImpulseLibrary.h"
#include "core/model/Patch.h"
#include "core/model/PluginLibrary.h"
#include "core/model/Processors.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A minimal graph: source 1 wired into output 2.
const char* const kBaseNodes =
    "{\"id\": 1, \"type\": \"source\", \"x\": 10, \"y\": 20},"
    "{\"id\": 2, \"type\": \"output\", \"x\": 30, \"y\": 40}";
const char* const kBaseWire = "{\"id\": 3, \"from\": 1, \"to\": 2}";

struct Graph {
    PatchNode nodes[kMaxPatchNodes];
    PatchWire wires[kMaxPatchWires];
    // The start value 99 shows whether a refused read really sets the counts to 0; if they began
    // at 0, a reader that left them alone would pass too.
    u32 nodeCount = 99;
    u32 wireCount = 99;
};

bool readText(const std::string& text, u32 channel, Graph* g) {
    Arena arena;
    arena.init(nullptr, 16384);
    JsonValue* root = jsonParse(text.data(), text.size(), &arena);
    // The result lands in the arrays of g, so the arena with the parse tree can go before the
    // caller looks at it.
    bool ok = readPatch(root, channel, g->nodes, &g->nodeCount, g->wires, &g->wireCount);
    arena.destroy();
    return ok;
}

std::string patchText(const std::string& extraNodes, const std::string& extraWires) {
    // Both extras are pasted straight after an existing item, so one that is not empty must begin
    // with its own comma.
    return "{\"nodes\": [" + std::string(kBaseNodes) + extraNodes + "], \"wires\": [" + kBaseWire +
           extraWires + "]}";
}

// `count` drive nodes; a node needs no wires to be a valid member of a graph.
std::string extraDrives(u32 count) {
    std::string s;
    // Ids count up from 100, clear of the ids 1 to 3 of the base graph. extraWires counts on the
    // same numbering for its targets.
    for (u32 i = 0; i < count; i++) s += ",{\"id\": " + std::to_string(100 + i) + ", \"type\": \"drive\"}";
    return s;
}

// Wires from the source into the drives of extraDrives, one per drive input.
std::string extraWires(u32 count) {
    std::string s;
    // The graph must have at least as many drives, since a wire to a missing node refuses all of
    // it. 62 wires from here and the base wire make the 63 of the fan-out case.
    for (u32 i = 0; i < count; i++)
        s += ",{\"id\": " + std::to_string(1000 + i) + ", \"from\": 1, \"to\": " + std::to_string(100 + i) + "}";
    return s;
}

struct ReadCase {
    const char* name;
    std::string text;
    bool ok;
    // Both counts are 0 in a refused case, even when only a single node or wire of the text is
    // bad.
    u32 nodes;
    u32 wires;
};

TEST(PatchJsonRead, WholeGraphAcceptedOrRefused) {
    // The node limit is tried on both sides: the 2 base nodes and 62 drives make 64, which is
    // taken, and 63 drives make 65, which is refused. Id 2147483648 is 2^31, one more than a
    // signed 32-bit number holds. A parameter the type knows must be a number, while an unknown
    // one is passed over whatever its value.
    const ReadCase cases[] = {
        {"minimal", patchText("", ""), true, 2, 1},
        {"not an object", "[1, 2]", false, 0, 0},
        {"unknown type", patchText(",{\"id\": 9, \"type\": \"flute\"}", ""), false, 0, 0},
        {"id 0", patchText(",{\"id\": 0, \"type\": \"drive\"}", ""), false, 0, 0},
        {"id too big", patchText(",{\"id\": 2147483648, \"type\": \"drive\"}", ""), false, 0, 0},
        {"64 nodes", patchText(extraDrives(62), ""), true, 64, 1},
        {"65 nodes", patchText(extraDrives(63), ""), false, 0, 0},
        {"fan-out wires", patchText(extraDrives(62), extraWires(62)), true, 64, 63},
        {"wire port 15", patchText("", ",{\"id\": 5, \"from\": 1, \"fromPort\": 15, \"to\": 2, \"toPort\": 16}"),
         false, 0, 0},
        {"wire id 0", patchText("", ",{\"id\": 0, \"from\": 1, \"to\": 2}"), false, 0, 0},
        {"wire to missing node", patchText("", ",{\"id\": 5, \"from\": 1, \"to\": 77}"), false, 0, 0},
        {"text param is NaN", patchText(",{\"id\": 9, \"type\": \"drive\", \"params\": {\"gain\": \"x\"}}", ""),
         false, 0, 0},
        {"unknown param ignored",
         patchText(",{\"id\": 9, \"type\": \"drive\", \"params\": {\"nonesuch\": \"x\"}}", ""), true, 3, 1},
        {"node not an object", patchText(",7", ""), false, 0, 0},
    };
    for (const ReadCase& c : cases) {
        Graph g;
        bool ok = readText(c.text, 5, &g);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(g.nodeCount, c.nodes) << c.name;
        EXPECT_EQ(g.wireCount, c.wires) << c.name;
    }
}

// Eight mix nodes give 128 distinct input ports, so 128 wires can all be valid;
// one more is refused by the limit alone.
std::string mixGraph(u32 wireCount) {
    std::string nodes;
    for (u32 m = 0; m < 8; m++) nodes += ",{\"id\": " + std::to_string(100 + m) + ", \"type\": \"mix\"}";
    std::string wires;
    // The base wire is one of wireCount, so the loop adds one less. Wire i goes to port i % 16 of
    // mix node 100 + i / 16: for 129 wires the last i is 127, port 15 of node 107, still a free
    // and valid port. Port 0 is not written and so also tests the default.
    for (u32 i = 0; i + 1 < wireCount; i++) {
        u32 port = i % 16;
        wires += ",{\"id\": " + std::to_string(1000 + i) + ", \"from\": 1, \"to\": " +
                 std::to_string(100 + i / 16) + (port ? ", \"toPort\": " + std::to_string(port) : "") + "}";
    }
    return patchText(nodes, wires);
}

TEST(PatchJsonRead, WireLimit) {
    Graph g;
    EXPECT_TRUE(readText(mixGraph(128), 1, &g));
    EXPECT_EQ(g.wireCount, 128u);
    // g still holds the 128 wires of the read before, so the zero counts below show that a refusal
    // clears an earlier result.
    EXPECT_FALSE(readText(mixGraph(129), 1, &g));
    EXPECT_EQ(g.wireCount, 0u);
    EXPECT_EQ(g.nodeCount, 0u);
}

TEST(PatchJsonRead, NodeFields) {
    Graph g;
    std::string text = patchText(
        ",{\"id\": 9, \"type\": \"drive\", \"x\": 1e39, \"y\": 5, \"bypassed\": true, \"params\": {\"gain\": 3}}",
        "");
    ASSERT_TRUE(readText(text, 7, &g));
    // The two base nodes come first in the text, and the reader keeps that order, so the added
    // node has index 2.
    const PatchNode& n = g.nodes[2];
    EXPECT_EQ(n.id, 9u);
    EXPECT_EQ(n.owner, 7u);
    // 1e39 is more than an f32 can hold. It costs the node its whole position: y was a valid 5 and
    // is 0 as well. The rest of the node is still read.
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_EQ(n.flags, kNodeBypassed);
    i32 gain = processorParamIndex(kProcessorDrive, "gain");
    ASSERT_GE(gain, 0);
    EXPECT_EQ(n.params[gain], 3.0f);
    EXPECT_EQ(g.nodes[0].x, 10.0f);
    EXPECT_EQ(g.nodes[0].y, 20.0f);
    EXPECT_EQ(g.wires[0].owner, 7u);
}

// An amp naming a built-in preset takes its values; its own "params" still
// override single values; an unknown preset name, or one on another type,
// leaves the defaults.
TEST(PatchJsonRead, AmpPreset) {
    static const struct {
        const char* node;
        const char* preset;  // the values expected before "params"; null: the type's defaults
        u8 type;
    } kCases[] = {
        {"{\"id\": 9, \"type\": \"amp\", \"preset\": \"Metalcore, Miked\"}", "Metalcore, Miked", kProcessorAmp},
        {"{\"id\": 9, \"type\": \"amp\", \"preset\": \"Metal\", \"params\": {\"gain\": 2}}", "Metal",
         kProcessorAmp},
        {"{\"id\": 9, \"type\": \"amp\", \"preset\": \"metal\"}", nullptr, kProcessorAmp},
        {"{\"id\": 9, \"type\": \"amp\", \"preset\": 8}", nullptr, kProcessorAmp},
        {"{\"id\": 9, \"type\": \"drive\", \"preset\": \"Metal\"}", nullptr, kProcessorDrive},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.node);
        Graph g;
        ASSERT_TRUE(readText(patchText(std::string(",") + c.node, ""), 1, &g));
        const PatchNode& n = g.nodes[2];
        PatchNode expected;
        // Starting from the defaults of the type covers the cases without a usable preset. "metal"
        // in lower case and the number 8 are such cases, as a preset is found by its exact name
        // only.
        initNode(&expected, c.type);
        if (c.preset) {
            i32 row = ampPresetIndex(c.preset);
            ASSERT_GE(row, 0);
            // sizeof does not evaluate its operand, so ampPreset(0) serves only to give the size
            // of the values.
            memcpy(expected.params, ampPreset(u32(row)).values, sizeof ampPreset(0).values);
        }
        // Comes after the preset has been copied, because the node's own params win: gain is 2
        // whatever the preset row holds.
        if (strstr(c.node, "\"gain\": 2")) expected.params[processorParamIndex(c.type, "gain")] = 2.0f;
        for (u32 i = 0; i < kNodeParamCount; i++) EXPECT_EQ(n.params[i], expected.params[i]) << "parameter " << i;
    }
}

struct Base64Case {
    const char* text;
    u64 capacity;
    i64 expected;
    const char* bytes;
};

TEST(PatchJsonBase64, Cases) {
    // Four characters give three bytes, less one for each "=", and a refusal gives -1. So
    // "TQ==TWFu" is 1 + 3 = 4 bytes, and "TWFu" with room for 2 is refused instead of being cut
    // short.
    const Base64Case cases[] = {
        {"", 8, 0, ""},
        {"TWFu", 8, 3, "Man"},
        {"TWE=", 8, 2, "Ma"},
        {"TQ==", 8, 1, "M"},
        {"TQ==TWFu", 8, 4, "MMan"},  // decoding goes on after a padded group
        {"TWFu", 2, -1, nullptr},    // would exceed the room
        {"TWF", 8, -1, nullptr},     // not a multiple of 4
        {"T=Fu", 8, -1, nullptr},    // "=" out of place
        {"TQ=u", 8, -1, nullptr},
        {"TW u", 8, -1, nullptr},    // outside the alphabet
        {"-_==", 8, -1, nullptr},    // the URL alphabet is not accepted
        {"+/+/", 8, 3, "\xfb\xff\xbf"},
    };
    for (const Base64Case& c : cases) {
        u8 out[8] = {};
        i64 got = unbase64(c.text, out, c.capacity);
        EXPECT_EQ(got, c.expected) << "\"" << c.text << "\"";
        // The bytes are compared only after the length has proved right, so a got of -1 can never
        // be turned into a huge size for memcmp.
        if (c.bytes && got == c.expected) {
            EXPECT_EQ(memcmp(out, c.bytes, size_t(got)), 0) << c.text;
        }
    }
}

struct FlagCase {
    const char* text;
    bool synth;
    bool kit;
};

TEST(PatchJsonPreset, Markers) {
    // Only the literal true in an object sets a marker. The number 1, a true inside an array and a
    // text that breaks off all read as false, without an error for the caller.
    const FlagCase cases[] = {
        {"{\"synth\": true}", true, false},
        {"{\"kit\": true, \"synth\": false}", false, true},
        {"{}", false, false},
        {"[true]", false, false},
        {"{\"synth\": 1}", false, false},
        {"{\"synth\": tru", false, false},
    };
    test::LiveCheck live;
    for (const FlagCase& c : cases) {
        EXPECT_EQ(patchJsonIsSynth(c.text, strlen(c.text), nullptr), c.synth) << c.text;
        EXPECT_EQ(patchJsonIsKit(c.text, strlen(c.text), nullptr), c.kit) << c.text;
    }
    // Both functions get plain text and have to parse it themselves, so whatever that took must be
    // released by now, also for the text that breaks off.
    live.expectNoLeak();
}

TEST(PatchJsonPreset, DecodeWithoutDocument) {
    test::LiveCheck live;
    Graph g;
    std::string text = patchText("", "");
    // The last argument is the document that would take the assets. Without one, nodes and wires
    // are still decoded.
    EXPECT_TRUE(decodePatch(text.data(), text.size(), nullptr, 4, g.nodes, &g.nodeCount, g.wires, &g.wireCount,
                            nullptr));
    EXPECT_EQ(g.nodeCount, 2u);
    const char* broken = "{\"nodes\": [";
    EXPECT_FALSE(decodePatch(broken, strlen(broken), nullptr, 4, g.nodes, &g.nodeCount, g.wires,
                             &g.wireCount, nullptr));
    // The decode before this one left 2 in nodeCount, so the 0 is set by the refusal.
    EXPECT_EQ(g.nodeCount, 0u);
    live.expectNoLeak();
}


// A preset graph: the base graph plus an impulse node naming preset impulse 50,
// a plugin node naming preset plugin 60 and a capture node naming capture 70.
std::string presetText(const std::string& assets) {
    // assets follows the closed wires array inside the same object, so it must start with a comma.
    // The numbers 50, 60 and 70 are ids of the preset, which decoding replaces by ids of the
    // document's libraries, or by 0 where no item matches.
    return "{\"nodes\": [" + std::string(kBaseNodes) +
           ",{\"id\": 20, \"type\": \"impulse\", \"params\": {\"impulse\": 50}}"
           ",{\"id\": 21, \"type\": \"plugin\", \"params\": {\"instance\": 60}}"
           ",{\"id\": 22, \"type\": \"capture\", \"params\": {\"capture\": 70}}"
           "], \"wires\": [" + kBaseWire + "]" + assets + "}";
}

const char* const kHash = "0123456789abcdef0123456789abcdef";

struct PresetDoc {
    Document doc;
    Graph g;
    bool ok = false;
    PresetDoc() { doc.init(nullptr); }
    // The leak checks need this to have run first, so they keep the PresetDoc in an inner block or
    // a loop body and call expectNoLeak after it.
    ~PresetDoc() { doc.destroy(); }
    void decode(const std::string& text) {
        ok = decodePatch(text.data(), text.size(), nullptr, 3, g.nodes, &g.nodeCount, g.wires, &g.wireCount, &doc);
    }
    const PatchNode& node(u32 id) const {
        for (u32 i = 0; i < g.nodeCount; i++)
            if (g.nodes[i].id == id) return g.nodes[i];
        static PatchNode none{};
        return none;
    }
};

TEST(PatchJsonPresetAssets, ImpulsesMapToLibrary) {
    test::LiveCheck live;
    {
        PresetDoc p;
        u32 known = p.doc.impulses.addReference("known", kHash, 2, 48000, 1, 0, p.doc.newId());
        ASSERT_NE(known, 0u);
        // The hash is in the library: the item is reused and its broken samples
        // are never decoded.
        p.decode(presetText(std::string(", \"impulses\": [{\"id\": 50, \"frames\": 2, \"rate\": 48000, \"hash\": \"") +
                            kHash + "\", \"samples\": \"!!!!\"}]"));
        ASSERT_TRUE(p.ok);
        // A node keeps the library id in an f32 parameter, so the id is converted the same way
        // before comparing.
        EXPECT_EQ(p.node(20).params[0], f32(known));
        EXPECT_EQ(p.node(21).params[0], 0.0f);  // no plugin mapped
        EXPECT_EQ(p.node(22).params[0], 0.0f);  // no capture mapped
    }
    {
        // The sample text has 12 characters with one "=" at the end, which makes 8 bytes. That
        // fits the 2 frames of the first two items but not the 3 frames of the last. The first two
        // differ only in their rate and still become two sources.
        PresetDoc p;
        // Two items with preset id 50: the later library id wins.
        p.decode(presetText(
            ", \"impulses\": ["
            "{\"id\": 50, \"frames\": 2, \"rate\": 48000, \"origin\": \"library\", \"samples\": \"AAAAPwAAgL4=\"},"
            "{\"id\": 50, \"frames\": 2, \"rate\": 44100, \"origin\": \"library\", \"samples\": \"AAAAPwAAgL4=\"},"
            "{\"id\": 51, \"frames\": 3, \"rate\": 44100, \"origin\": \"library\", \"samples\": \"AAAAPwAAgL4=\"}]"));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.doc.impulses.sources.count, 2u);  // the wrong-length item is skipped
        ASSERT_EQ(p.doc.impulses.sources.count, 2u);
        EXPECT_EQ(p.node(20).params[0], f32(p.doc.impulses.sources.items[1]->id));
        EXPECT_EQ(p.doc.impulses.sources.items[1]->rate, 44100.0);
    }
    live.expectNoLeak();
}

struct StateCase {
    const char* state;
    bool added;
    u32 bytes;
};

TEST(PatchJsonPresetAssets, PluginStateBlobs) {
    // A state whose length is no multiple of 4 ("TWE") costs only the state: the plugin is added
    // with 0 bytes, as for an empty text. A character outside the alphabet ("TW!u") costs the
    // whole item.
    const StateCase cases[] = {
        {"TWFu", true, 3},
        {"TQ==", true, 1},
        {"TWE", true, 0},
        {"", true, 0},
        {"TW!u", false, 0},
    };
    test::LiveCheck live;
    for (const StateCase& c : cases) {
        PresetDoc p;
        p.decode(presetText(std::string(", \"plugins\": [{\"id\": 60, \"format\": \"clap\", \"plugin\": \"com.x.y\", "
                                        "\"name\": \"Y\", \"state\": \"") + c.state + "\"}]"));
        ASSERT_TRUE(p.ok) << c.state;
        // 0 means that the node was mapped to no entry, which is what a refused item has to leave
        // behind.
        u32 entry = pluginEntryOfNode(p.node(21));
        EXPECT_EQ(entry != 0, c.added) << "\"" << c.state << "\"";
        const PluginEntry* e = p.doc.plugins.find(entry);
        if (c.added && e) {
            EXPECT_EQ(e->stateBytes, c.bytes) << "\"" << c.state << "\"";
        }
    }
    live.expectNoLeak();
}

TEST(PatchJsonPresetAssets, Captures) {
    PresetDoc p;
    // A reference with a good hash but no file; a bad hash is skipped.
    p.decode(presetText(std::string(", \"captures\": [{\"id\": 70, \"hash\": \"") + kHash +
                        "\", \"size\": 10, \"name\": \"c\", \"author\": \"A\", \"standIn\": 5},"
                        "{\"id\": 71, \"hash\": \"short\"}]"));
    ASSERT_TRUE(p.ok);
    // The item with the hash "short" adds nothing, yet the decode as a whole succeeds: a bad asset
    // does not refuse the graph.
    ASSERT_EQ(p.doc.captures.captures.count, 1u);
    const CaptureRef* c = p.doc.captures.captures.items[0];
    EXPECT_EQ(p.node(22).params[0], f32(c->id));
    EXPECT_STREQ(c->author, "A");
    EXPECT_EQ(c->standIn, 5);
}

std::string writtenText(const Document& doc, u32 channel) {
    JsonWriter w;
    w.init(nullptr);
    // writePatchMembers writes members without an object around them, so the braces must come from
    // here for the text to be parsed on its own.
    w.beginObject(false);
    writePatchMembers(w, doc, channel);
    w.endObject();
    std::string out(w.text.items, w.text.count);
    w.destroy();
    return out;
}

TEST(PatchJsonWrite, RoundTrip) {
    Document doc;
    doc.init(nullptr);
    Graph g;
    std::string text = patchText(
        ",{\"id\": 9, \"type\": \"drive\", \"x\": -2.5, \"y\": 0.1, \"bypassed\": true, \"params\": {\"gain\": 3}}"
        ",{\"id\": 10, \"type\": \"drive\"}",
        ",{\"id\": 4, \"from\": 1, \"fromPort\": 0, \"to\": 9}");
    ASSERT_TRUE(readText(text, 0, &g));
    for (u32 i = 0; i < g.nodeCount; i++)
        doc.writeRow(kTablePatchNodes, g.nodes[i].id, &g.nodes[i], nullptr, nullptr, 0xFFFFFFFF);
    for (u32 i = 0; i < g.wireCount; i++)
        doc.writeRow(kTablePatchWires, g.wires[i].id, &g.wires[i], nullptr, nullptr, 0xFFFFFFFF);
    std::string written = writtenText(doc, 0);
    Graph back;
    ASSERT_TRUE(readText(written, 0, &back)) << written;
    ASSERT_EQ(back.nodeCount, g.nodeCount);
    ASSERT_EQ(back.wireCount, g.wireCount);
    // The comparison is with the rows held by the document, since the text was written from those.
    // As it goes byte by byte, a y of 0.1 has to come back as exactly the same f32.
    const PatchNode* stored = nullptr;
    patchNodes(doc, 0, &stored);
    for (u32 i = 0; i < back.nodeCount; i++)
        EXPECT_EQ(memcmp(&back.nodes[i], &stored[i], sizeof(PatchNode)), 0) << "node " << i << " " << written;
    const PatchWire* storedWires = nullptr;
    patchWires(doc, 0, &storedWires);
    for (u32 i = 0; i < back.wireCount; i++)
        EXPECT_EQ(memcmp(&back.wires[i], &storedWires[i], sizeof(PatchWire)), 0) << "wire " << i;
    EXPECT_NE(written.find("\"bypassed\": true"), std::string::npos) << written;
    // The wire with id 4 was read with an explicit fromPort of 0. That equals the default, so the
    // writer leaves it out.
    EXPECT_EQ(written.find("\"fromPort\""), std::string::npos) << written;
    doc.destroy();
}

TEST(PatchJsonWrite, SourceWritesChangedToneOnly) {
    Document doc;
    doc.init(nullptr);
    PatchNode source;
    initNode(&source, kProcessorSource);
    source.id = 1;
    i32 pw = processorParamIndex(kProcessorSource, "osc1pw");
    ASSERT_GE(pw, 0);
    // The value has to differ from the default, or osc1pw would be left out just as osc1shape and
    // osc1level are.
    source.params[pw] = 60.0f;
    doc.writeRow(kTablePatchNodes, 1, &source, nullptr, nullptr, 0xFFFFFFFF);
    std::string written = writtenText(doc, 0);
    // takes, width and attack are written although they still have their defaults. The quotes
    // belong to the search, so a longer key that contains one of the names does not count.
    for (const char* key : {"\"takes\"", "\"width\"", "\"attack\"", "\"osc1pw\""})
        EXPECT_NE(written.find(key), std::string::npos) << key << " in " << written;
    for (const char* key : {"\"osc1shape\"", "\"osc1level\""})
        EXPECT_EQ(written.find(key), std::string::npos) << key << " in " << written;
    doc.destroy();
}

}  // namespace
}  // namespace vx
