// set_layers and read_layers: building layers from, without and with gains,
// the refusals that change nothing, the notes, and layerRef.
#include <gtest/gtest.h>

#include <string>

#include "tests/agent/SmallSong.h"
#include "tests/agent/compose/ComposeSong.h"
#include "core/agent/compose/Layers.h"
#include "core/edit/LayerOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"

namespace vx::compose {
namespace {

// Each test builds a fresh song of five tracks, sends a JSON request through the tool call, and
// compares the answer's text with the layers the document then holds. The refusal cases compare a
// hash of the document from before and after the call. The last test goes beneath the tools and
// calls layerRef with hand-made JSON values, so it must fill in a context with the document and
// editor first. The fixture empties the undo history once its tracks exist, so an undo count of
// one afterwards stands for the tool call alone.
struct LayerSong : test::SmallSong {
    u32 pad = 0, harp = 0;
    LayerSong() {
        // These two follow the base song's Guitar, Piano and Drums, so the answers label them t4
        // and t5. The expected strings below depend on this order.
        addKeysTrack(editor, "Pad", 89, 36, 96, &pad);
        addKeysTrack(editor, "Harp", 46, 36, 96, &harp);
        editor.history.clear();
    }
    // Gives the layer at place i in intensity order, counted from 0, or null when there are not
    // that many. Only the first n entries of the local array are filled, so the range check must
    // come before the read.
    const Layer* layer(u32 i) {
        const Layer* l[kMaxLayers];
        u32 n = layersInOrder(doc, l, kMaxLayers);
        return i < n ? l[i] : nullptr;
    }
};

TEST(SetLayers, BuildsLayersInIntensityOrder) {
    LayerSong song;
    test::ToolAnswer a;
    // Tension takes over Explore's Pad, Harp and Guitar, loses Harp and then gains t3, which
    // leaves Pad, Guitar and Drums in that order. Its own crossfade of 0.5 wins over the shared 4,
    // which Explore falls back on.
    test::callTool(song.editor, "set_layers",
                   R"({"layers": [{"name": "Explore", "tracks": ["Pad", "Harp", {"track": "Guitar", "gain": "-6 dB"}]},
                                  {"name": "Tension", "from": "Explore", "without": ["Harp"], "tracks": ["t3"], "crossfade": 0.5}],
                       "crossfade": 4})",
                   a);
    ASSERT_TRUE(a.ok) << a.text;
    const Layer* explore = song.layer(0);
    const Layer* tension = song.layer(1);
    ASSERT_NE(explore, nullptr);
    ASSERT_NE(tension, nullptr);
    EXPECT_EQ(explore->trackCount, 3);
    // Gains are stored in thousandths: -6 dB is 10^(-6/20) = 0.501, so 501.
    EXPECT_EQ(explore->gains[2], 501) << "-6 dB";
    // Fades are stored in milliseconds while the request gives seconds: 4 becomes 4000, and 0.5
    // becomes 500.
    EXPECT_EQ(explore->fade, 4000u);
    EXPECT_EQ(tension->fade, 500u);
    ASSERT_EQ(tension->trackCount, 3);
    EXPECT_EQ(tension->tracks[0], song.pad);
    EXPECT_EQ(tension->tracks[1], song.guitar);
    EXPECT_EQ(tension->tracks[2], song.drums);
    JsonValue* layers = a.get("layers");
    ASSERT_EQ(layers->count, 2u);
    EXPECT_STREQ(layers->child->get("tracks")->child->next->next->string, "t1 \"Guitar\" ×0.50 (-6.0 dB)");
    EXPECT_STREQ(a.get("in_no_layer")->string, "t2 \"Piano\"");
    // Both layers come from one call and make one undo step between them.
    EXPECT_EQ(song.editor.history.undoStack.count, 1u);
}

TEST(SetLayers, NotesAboutIntensity) {
    // Having fewer tracks is not enough to bring the note. In both cases B has one track against
    // A's two, but in the second that track is Guitar, which A lacks, so B is not just a
    // thinned-out A and nothing is said.
    struct Case {
        const char* args;
        bool fewer;
    } cases[] = {
        {R"({"layers": [{"name": "A", "tracks": ["Pad", "Harp"]}, {"name": "B", "tracks": ["Pad"]}]})", true},
        {R"({"layers": [{"name": "A", "tracks": ["Pad", "Harp"]}, {"name": "B", "tracks": ["Guitar"]}]})", false},
    };
    for (const Case& c : cases) {
        LayerSong song;
        test::ToolAnswer a;
        test::callTool(song.editor, "set_layers", c.args, a);
        ASSERT_TRUE(a.ok) << a.text;
        bool fewer = a.hasNote("\"B\" has fewer tracks than \"A\" below it: layers go up in intensity");
        EXPECT_EQ(fewer, c.fewer) << a.text;
    }
}

TEST(SetLayers, AnEmptyListRemovesThem) {
    LayerSong song;
    test::ToolAnswer a;
    test::callTool(song.editor, "set_layers", R"({"layers": [{"name": "A", "tracks": ["Pad", {"track": "Harp", "gain": 0}]}]})", a);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_STREQ(a.get("layers")->child->get("tracks")->child->next->string, "t5 \"Harp\" ×0 (listed, silent)");
    // A gain of 0 keeps Harp in the layer's own list, yet the track still counts as being in no
    // layer, since it is never heard there.
    EXPECT_NE(std::string(a.get("in_no_layer")->string).find("t5 \"Harp\""), std::string::npos);
    test::ToolAnswer b;
    test::callTool(song.editor, "set_layers", R"({"layers": []})", b);
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_EQ(song.doc.layers.count, 0u);
    EXPECT_EQ(b.get("layers")->count, 0u);
    EXPECT_STREQ(b.get("in_no_layer")->string,
                 "t1 \"Guitar\", t2 \"Piano\", t3 \"Drums\", t4 \"Pad\", t5 \"Harp\"");
    // An empty list is a plain request to remove the layers, so the answer carries no notes; the
    // hint about making layers comes from read_layers below.
    EXPECT_EQ(b.get("notes"), nullptr);
    test::ToolAnswer c;
    test::callTool(song.editor, "read_layers", "", c);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.hasNote("no layers: set_layers makes them (named sets of tracks, in intensity order, that a game "
                          "crossfades)"));
}

TEST(SetLayers, RefusalsChangeNothing) {
    std::string nine = R"({"layers": [)";
    // One layer more than the eight allowed. The raw string breaks off inside the name so that the
    // number lands there, giving L0 to L8.
    for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"name": "L)" + std::to_string(i) + R"(", "tracks": ["Pad"]})";
    nine += "]}";
    // The name itself is not what gets refused: the error is about the unknown track, and it
    // quotes only the start of the name.
    std::string longName(10240, 'n');
    std::string many = R"({"layers": [{"name": "A", "tracks": [)";
    for (int i = 0; i < 40; ++i) many += std::string(i ? "," : "") + R"("Pad")";
    many += "]}]}";
    // The expected texts pin down several rules: names that differ only in case count as the same,
    // the unit in a gain string must be written "dB", and "from" can look back in the list but not
    // ahead.
    struct Case {
        std::string args;
        const char* error;
    } cases[] = {
        {nine, "layers: 8 at most (9 given)"},
        {R"({"layers": {}})",
         "layers: a list in intensity order, each {\"name\":\"Explore\",\"tracks\":[\"Pad\",\"Harp\"]}; later ones "
         "may start \"from\" an earlier one and add tracks or take some \"without\" ([] removes the song's layers)"},
        {R"({"layers": [{"name": "Combat", "tracks": ["Pad"]}, {"name": "combat", "tracks": ["Pad"]}]})",
         "layers[1] (\"combat\"): a second layer of that name"},
        {R"({"layers": [{"name": "A", "tracks": [{"track": "Pad", "gain": "-6 DB"}]}]})",
         "layers[0] (\"A\").tracks: a gain from 0 (out) to 2 (+6 dB), 1 as the mixer has it; or \"-6 dB\""},
        {R"({"layers": [{"name": "A", "tracks": [{"track": "Pad", "gain": 3}]}]})",
         "layers[0] (\"A\").tracks: a gain from 0 (out) to 2 (+6 dB), 1 as the mixer has it; or \"-6 dB\""},
        {R"({"layers": [{"name": "A", "from": "B", "tracks": ["Pad"]}, {"name": "B", "tracks": ["Pad"]}]})",
         "layers[0] (\"A\").from: a layer earlier in this list (\"B\" isn't)"},
        {R"({"layers": [{"name": "A", "tracks": ["Nope"]}]})",
         "layers[0] (\"A\").tracks: no track \"Nope\" (the song has \"Guitar\", \"Piano\", \"Drums\", \"Pad\", \"Harp\")"},
        {R"({"layers": [{"name": "A"}]})", "layers[0] (\"A\"): no tracks (\"tracks\", or \"from\" an earlier layer)"},
        {R"({"layers": [{"tracks": ["Pad"]}]})", "layers[0]: an object with a name (\"Explore\", \"Tension\", \"Combat\")"},
        {R"({"crossfade": 61, "layers": [{"name": "A", "tracks": ["Pad"]}]})", "crossfade: seconds, 0 (a cut) to 60"},
        {R"({"layers": [{"name": ")" + longName + R"(", "tracks": ["Nope"]}]})",
         "layers[0] (\"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\").tracks: no track \"Nope\" (the song has \"Guitar\", "
         "\"Piano\", \"Drums\", \"Pad\", \"Harp\")"},
    };
    for (const Case& c : cases) {
        LayerSong song;
        // Taken once the song is ready, so an equal hash afterwards shows that nothing was
        // written, even where the first layer was fine and the second was refused.
        u64 before = song.doc.hash();
        test::ToolAnswer a;
        test::callTool(song.editor, "set_layers", c.args, a);
        EXPECT_FALSE(a.ok) << c.error;
        EXPECT_EQ(a.error(), c.error);
        EXPECT_EQ(song.doc.hash(), before);
    }
}

TEST(SetLayers, LayerRef) {
    LayerSong song;
    test::ToolAnswer a;
    // The second layer is named "1" although its intensity is 2, so a number and a string with the
    // same digit must lead to different layers.
    test::callTool(song.editor, "set_layers",
                   R"({"layers": [{"name": "Explore", "tracks": ["Pad"]}, {"name": "1", "tracks": ["Harp"]}]})", a);
    ASSERT_TRUE(a.ok) << a.text;
    Ctx* ctx = new Ctx{};
    ctx->document = &song.doc;
    ctx->editor = &song.editor;
    JsonValue one{};
    one.kind = kJsonNumber;
    one.number = 1;
    EXPECT_STREQ(layerRef(*ctx, &one, "layer")->name, "Explore");
    JsonValue text{};
    text.kind = kJsonString;
    text.string = "1";
    EXPECT_STREQ(layerRef(*ctx, &text, "layer")->name, "1") << "a string is a name, never an intensity";
    one.number = 3;
    EXPECT_EQ(layerRef(*ctx, &one, "layer"), nullptr);
    // A number has no text to quote, so "?" stands in for the name. This is the first error in the
    // context because the two lookups above succeeded and added none.
    EXPECT_STREQ(ctx->errors[0], "layer: no layer \"?\" (the song has \"Explore\", \"1\", or their intensity 1-2)");
    delete ctx;
}

}  // namespace
}  // namespace vx::compose
