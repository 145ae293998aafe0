/*
 * Pins the built-in patch presets from three sides: the list and its exact JSON text, the decoding
 * of that text into a graph, and applying a preset to a track through the editor. Most tests find
 * a preset by name, turn that into an index and pass the index to the preset functions. The apply
 * tests hash the document beforehand, so an equal hash later shows that a refused call changed
 * nothing or that undo restored everything.
 */
#include "core/edit/PatchPresets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/edit/Editor.h"
#include "core/io/song/PatchJson.h"
#include "core/model/Patch.h"
#include "tests/model/EntityFixture.h"

namespace vx {
namespace {

// The editor keeps working on the fixture's document, so the document must outlive it. The base
// class is built before the constructor body calls init and torn down after the destructor body
// calls destroy, which gives that order.
struct PresetSong : test::EntitySong {
    Editor editor{};
    PresetSong() { editor.init(&doc); }
    ~PresetSong() { editor.destroy(); }
};

// Returns -1 for an unknown name. Callers cast the result to u32, so a miss becomes 4294967295, an
// index far past the end of the list.
i32 presetNamed(const char* name) {
    for (u32 i = 0; i < builtinPatchPresetCount(); ++i)
        if (std::strcmp(patchPresetName(i), name) == 0) return i32(i);
    return -1;
}

TEST(PatchPresets, ListEndsAfterTheBuiltins) {
    EXPECT_EQ(builtinPatchPresetCount(), 63u);
    EXPECT_EQ(patchPresetCount(), 63u);
    EXPECT_STREQ(patchPresetName(62), "Lo-Fi Kit");
    // Valid indices run from 0 to 62, so 63 is the first one past the end. The text getters answer
    // with an empty string there, not null, which keeps string comparisons on the result valid.
    EXPECT_STREQ(patchPresetName(63), "");
    EXPECT_STREQ(patchPresetShownName(63), "");
    EXPECT_STREQ(patchPresetJson(63), "");
    // An index past the end still reports the effects family, so the family alone doesn't show
    // that an index is valid.
    EXPECT_EQ(patchPresetFamily(63), kPresetEffects);
    EXPECT_FALSE(isSynthPatchPreset(63));
    PresetSong song;
    u64 before = song.doc.hash();
    EXPECT_EQ(applyPatchPreset(song.editor, song.guitar, 63), 3u);
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(PatchPresets, ChainJsonIsOneSpacedLine) {
    // The whole text is compared, so key order, spacing and layout all count: nodes step 216 to
    // the right (40, 256, 472) and wire ids start at 100.
    EXPECT_STREQ(patchPresetJson(u32(presetNamed("Crunch"))),
                 "{\"format\": 1, \"nodes\": [{\"id\": 1, \"type\": \"source\", \"x\": 40, \"y\": 120, "
                 "\"params\": {\"takes\": 1}}, {\"id\": 2, \"type\": \"amp\", \"x\": 256, \"y\": 120, "
                 "\"preset\": \"Crunch\"}, {\"id\": 3, \"type\": \"output\", \"x\": 472, \"y\": 120}], "
                 "\"wires\": [{\"id\": 100, \"from\": 1, \"to\": 2}, {\"id\": 101, \"from\": 2, \"to\": 3}]}");
    std::string saw = patchPresetJson(u32(presetNamed("Saw Lead")));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test and the rest of the parameters stay free to change.
    EXPECT_EQ(saw.rfind("{\"format\": 1, \"synth\": true, \"nodes\": [{\"id\": 1, \"type\": \"source\", \"x\": 40, "
                        "\"y\": 120, \"params\": {\"takes\": 1, \"osc1shape\": 2, ",
                        0),
              0u)
        << saw;
    // The text is made once and then the same buffer is handed out.
    EXPECT_EQ(patchPresetJson(4), patchPresetJson(4));
}

TEST(PatchPresets, KitJsonWiresEveryStemToTheMix) {
    std::string jazz = patchPresetJson(u32(presetNamed("Jazz Kit")));
    // Listed in the order the text must hold them, which isn't id order: the mix, id 2, follows
    // the stem nodes. Other nodes may stand between these.
    const char* nodeOrder[] = {"{\"id\": 1, \"type\": \"source\", \"x\": 40, \"y\": 320}",
                               "{\"id\": 10, \"type\": \"eq\", \"x\": 300, \"y\": 40,",
                               "{\"id\": 12, \"type\": \"compressor\", \"x\": 300, \"y\": 120,",
                               "{\"id\": 2, \"type\": \"mix\", \"x\": 780, \"y\": 320}",
                               "{\"id\": 30, \"type\": \"compressor\", \"x\": 1000, \"y\": 320,",
                               "{\"id\": 31, \"type\": \"reverb\", \"x\": 1216, \"y\": 320,",
                               "{\"id\": 3, \"type\": \"output\", \"x\": 1432, \"y\": 320}"};
    size_t at = 0;
    for (const char* node : nodeOrder) {
        // Each search starts at the previous hit, so a node that is present but too early counts
        // as missing.
        size_t found = jazz.find(node, at);
        ASSERT_NE(found, std::string::npos) << node << " after " << at << " in " << jazz;
        at = found;
    }
    // Source port n ends at mix port n. Ports 0 and 1 pass through a node and take two wires each
    // (100 to 103); ports 2 to 7 go straight to the mix with one each (104 to 109). The last three
    // wires chain the mix to the output.
    const char* wires[] = {
        "{\"id\": 100, \"from\": 1, \"fromPort\": 0, \"to\": 10, \"toPort\": 0}",
        "{\"id\": 101, \"from\": 10, \"fromPort\": 0, \"to\": 2, \"toPort\": 0}",
        "{\"id\": 102, \"from\": 1, \"fromPort\": 1, \"to\": 12, \"toPort\": 0}",
        "{\"id\": 103, \"from\": 12, \"fromPort\": 0, \"to\": 2, \"toPort\": 1}",
        "{\"id\": 104, \"from\": 1, \"fromPort\": 2, \"to\": 2, \"toPort\": 2}",
        "{\"id\": 109, \"from\": 1, \"fromPort\": 7, \"to\": 2, \"toPort\": 7}",
        "{\"id\": 110, \"from\": 2, \"fromPort\": 0, \"to\": 30, \"toPort\": 0}",
        "{\"id\": 111, \"from\": 30, \"fromPort\": 0, \"to\": 31, \"toPort\": 0}",
        "{\"id\": 112, \"from\": 31, \"fromPort\": 0, \"to\": 3, \"toPort\": 0}]}",
    };
    for (const char* wire : wires) EXPECT_NE(jazz.find(wire), std::string::npos) << wire << " in " << jazz;
}

// Every built-in must decode into a graph the model accepts, with the family
// its flags say and the takes its row gives.
TEST(PatchPresets, EveryBuiltinDecodes) {
    for (u32 i = 0; i < builtinPatchPresetCount(); ++i) {
        const char* json = patchPresetJson(i);
        u64 size = std::strlen(json);
        // Strictly less, because the terminating zero needs a byte of the limit too.
        ASSERT_LT(size, u64(kPatchPresetJsonBytes)) << patchPresetName(i);
        PatchNode nodes[kMaxPatchNodes];
        PatchWire wires[kMaxPatchWires];
        u32 nodeCount = 0, wireCount = 0;
        ASSERT_TRUE(decodePatch(json, size, nullptr, 7, nodes, &nodeCount, wires, &wireCount, nullptr))
            << i << " " << patchPresetName(i) << ": " << json;
        u8 family = patchPresetFamily(i);
        // Comparing both flags with the family works in both directions: an effects preset must be
        // neither kit nor synth.
        EXPECT_EQ(patchJsonIsKit(json, size, nullptr), family == kPresetKit) << patchPresetName(i);
        EXPECT_EQ(patchJsonIsSynth(json, size, nullptr), family == kPresetSynth) << patchPresetName(i);
        const char* name = patchPresetName(i);
        // The expected takes come from the name: 3 for "Quad", 2 for "Doubled", otherwise 1. Kit
        // sources such as the one in "Jazz Kit" write no takes, so the decoder has to fill in 1.
        float takes = std::strstr(name, "Quad") ? 3.0f : std::strstr(name, "Doubled") ? 2.0f : 1.0f;
        for (u32 n = 0; n < nodeCount; ++n) {
            if (nodes[n].type != kProcessorSource) continue;
            EXPECT_EQ(nodes[n].params[kSourceTakes], takes) << name;
        }
    }
}

TEST(PatchPresets, FamilyMustSuitTheOwner) {
    PresetSong song;
    u64 before = song.doc.hash();
    // A kit is refused on the guitar track, and a chain or a synth on the drums, each with code 3.
    EXPECT_EQ(applyPatchPreset(song.editor, song.guitar, u32(presetNamed("Rock Kit"))), 3u);
    EXPECT_EQ(applyPatchPreset(song.editor, song.drums, u32(presetNamed("Crunch"))), 3u);
    EXPECT_EQ(applyPatchPreset(song.editor, song.drums, u32(presetNamed("Saw Lead"))), 3u);
    EXPECT_EQ(song.doc.hash(), before);

    EXPECT_EQ(applyPatchPreset(song.editor, song.drums, u32(presetNamed("Metal Kit"))), 0u);
    EXPECT_EQ(applyPatchPreset(song.editor, 0, u32(presetNamed("Crunch"))), 0u);  // the master
    // One undo for each of the two presets that were applied.
    song.editor.undo();
    song.editor.undo();
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(PatchPresets, SynthPresetSwitchesTheTrackInOneStep) {
    PresetSong song;
    u64 before = song.doc.hash();
    u32 saw = u32(presetNamed("Saw Lead"));
    ASSERT_EQ(applyPatchPreset(song.editor, song.guitar, saw), 0u);
    EXPECT_TRUE(song.doc.track(song.guitar)->flags & kTrackSynth);
    const PatchNode* source = firstNode(song.doc, song.guitar, kProcessorSource);
    ASSERT_NE(source, nullptr);
    // The parameter is looked up by name, so the check doesn't depend on its position in the
    // array.
    EXPECT_EQ(source->params[processorParamIndex(kProcessorSource, "glide")], 45.0f);
    EXPECT_EQ(patchNodes(song.doc, song.guitar, nullptr), 4u);
    u64 once = song.doc.hash();

    // Already playing the synthesizer: only the graph is replaced.
    ASSERT_EQ(applyPatchPreset(song.editor, song.guitar, saw), 0u);
    EXPECT_TRUE(song.doc.track(song.guitar)->flags & kTrackSynth);
    // Applying the same preset again must still be a step of its own. Otherwise this undo would
    // take back the first apply and miss the hash stored in once.
    song.editor.undo();
    EXPECT_EQ(song.doc.hash(), once);
    // A single undo has to bring back both the track's synth flag and its old graph.
    song.editor.undo();
    EXPECT_EQ(song.doc.hash(), before);
}

}  // namespace
}  // namespace vx
