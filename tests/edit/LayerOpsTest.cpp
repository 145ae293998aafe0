/*
 * Checks three operations on a song's layers: replacing the whole set, dropping one track from
 * every layer that lists it, and reading the rows out sorted. The tests of the replacement build
 * LayerSpec rows, pass them to setLayers as an array and a count, and then look at the document's
 * rows and at the undo steps the editor recorded. Where nothing may change, or an undo must
 * restore the song, they compare against state() taken beforehand. A layer's place in the wanted
 * array becomes its order, counted from 1, and its name, ignoring case, decides whether an
 * existing row is kept.
 */
#include "core/edit/LayerOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "tests/edit/TrackSong.h"

namespace vx {
namespace {

using test::TrackSong;

// The fixture's layers: "Full" (guitar and keys, order 1) and "Solo" (guitar,
// order 2); `same` describes them as wanted.
LayerSpec layerOf(const char* name, std::initializer_list<u32> tracks, u32 fade = 0) {
    LayerSpec s{};
    s.name = name;
    s.fade = fade;
    for (u32 t : tracks) {
        // The list is copied without a bounds check, so it must fit the spec's arrays. The name is
        // kept as a pointer and must outlive the spec.
        s.tracks[s.trackCount] = t;
        // Both arrays share the index, so the count goes up only after the level is stored. Tests
        // that need another level overwrite it afterwards.
        s.levels[s.trackCount++] = 1000;
    }
    return s;
}

std::vector<LayerSpec> same(const TrackSong& s) {
    return {layerOf("Full", {s.guitar, s.keys}), layerOf("Solo", {s.guitar})};
}

TEST(LayerOps, RefusedSetsChangeNothing) {
    struct Case {
        const char* name;
        std::function<std::vector<LayerSpec>(const TrackSong&)> wanted;
    };
    const Case cases[] = {
        {"nine layers",
         [](const TrackSong& s) {
             static const char* const names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
             std::vector<LayerSpec> v;
             for (const char* n : names) v.push_back(layerOf(n, {s.guitar}));
             return v;
         }},
        {"empty name", [](const TrackSong& s) { return std::vector<LayerSpec>{layerOf("", {s.guitar})}; }},
        {"null name", [](const TrackSong& s) { return std::vector<LayerSpec>{layerOf(nullptr, {s.guitar})}; }},
        {"33 tracks",
         [](const TrackSong& s) {
             LayerSpec l = layerOf("Big", {s.guitar});
             // Only the count is raised; the list still holds one track id, with zeros after it.
             l.trackCount = 33;
             return std::vector<LayerSpec>{l};
         }},
        {"fade 60001", [](const TrackSong& s) { return std::vector<LayerSpec>{layerOf("Slow", {s.guitar}, 60001)}; }},
        {"level 2001",
         [](const TrackSong& s) {
             LayerSpec l = layerOf("Loud", {s.guitar});
             l.levels[0] = 2001;
             return std::vector<LayerSpec>{l};
         }},
        {"names alike but for case",
         [](const TrackSong& s) { return std::vector<LayerSpec>{layerOf("Verse", {s.guitar}), layerOf("verse", {s.keys})}; }},
        {"chords track", [](const TrackSong& s) { return std::vector<LayerSpec>{layerOf("Harmony", {s.chordsTrack})}; }},
        {"missing track", [](const TrackSong&) { return std::vector<LayerSpec>{layerOf("Ghost", {9999})}; }},
        {"track twice", [](const TrackSong& s) { return std::vector<LayerSpec>{layerOf("Twice", {s.guitar, s.guitar})}; }},
    };
    for (const Case& c : cases) {
        TrackSong s;
        std::string before = s.state();
        // The id counter is compared on its own, so that an id taken and then abandoned by a
        // refused call shows up.
        u32 nextId = s.doc.nextId;
        std::vector<LayerSpec> wanted = c.wanted(s);
        EXPECT_EQ(setLayers(s.editor, wanted.data(), u32(wanted.size())), kEditBadArgument) << c.name;
        EXPECT_TRUE(s.state() == before) << c.name;
        EXPECT_EQ(s.steps(), 0u) << c.name;
        EXPECT_EQ(s.doc.nextId, nextId) << c.name << ": an id was used up";
    }
    // A null array is refused only together with a count above zero; null with zero is the empty
    // set, which EmptySetRemovesTheLayers uses.
    TrackSong s;
    EXPECT_EQ(setLayers(s.editor, nullptr, 1), kEditBadArgument);
}

// Wanting what is already there succeeds, but writes no row and so leaves nothing to undo.
TEST(LayerOps, TheSameLayersAgainMakeNoStep) {
    TrackSong s;
    std::vector<LayerSpec> wanted = same(s);
    std::string before = s.state();
    EXPECT_EQ(setLayers(s.editor, wanted.data(), u32(wanted.size())), kEditDone);
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_TRUE(s.state() == before);
}

TEST(LayerOps, ReorderingKeepsIdsInOneStep) {
    TrackSong s;
    std::string before = s.state();
    std::vector<LayerSpec> wanted = same(s);
    // After the swap Solo stands at index 0 and must get order 1, while Full moves to index 1 and
    // order 2.
    std::swap(wanted[0], wanted[1]);
    wanted[0].name = "SOLO";  // the name's case alone keeps the layer's id...
    ASSERT_EQ(setLayers(s.editor, wanted.data(), u32(wanted.size())), kEditDone);
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), "Set Layers");
    ASSERT_NE(s.doc.layer(s.layerSolo), nullptr);
    EXPECT_EQ(s.doc.layer(s.layerSolo)->order, 1);
    EXPECT_STREQ(s.doc.layer(s.layerSolo)->name, "SOLO");  // ...and is stored
    EXPECT_EQ(s.doc.layer(s.layerFull)->order, 2);
    EXPECT_EQ(s.doc.layers.count, 2u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(LayerOps, ARenamedLayerGetsANewId) {
    TrackSong s;
    std::vector<LayerSpec> wanted = same(s);
    // "Lead" matches no existing name even with case ignored, so Solo's row is deleted and a new
    // row takes order 2 from its place in the array.
    wanted[1].name = "Lead";
    ASSERT_EQ(setLayers(s.editor, wanted.data(), u32(wanted.size())), kEditDone);
    EXPECT_EQ(s.doc.layer(s.layerSolo), nullptr);
    const Layer* lead = s.doc.layerNamed("Lead");
    ASSERT_NE(lead, nullptr);
    EXPECT_NE(lead->id, s.layerSolo);
    EXPECT_EQ(lead->order, 2);
    // The unchanged layer was not written: the step holds the deleted row and
    // the new one only.
    EXPECT_EQ(s.editor.history.undoStack[0].diffs.count, 2u);
}

TEST(LayerOps, EmptySetRemovesTheLayers) {
    TrackSong s;
    std::string before = s.state();
    ASSERT_EQ(setLayers(s.editor, nullptr, 0), kEditDone);
    EXPECT_EQ(s.doc.layers.count, 0u);
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), "Remove Layers");
    // With no layers left, a second call still reports success but must not add an empty step.
    EXPECT_EQ(setLayers(s.editor, nullptr, 0), kEditDone);
    EXPECT_EQ(s.steps(), 1u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(LayerOps, NewLayersOnASongWithout) {
    test::EntitySong song;
    Editor editor{};
    editor.init(&song.doc);
    LayerSpec wanted[] = {layerOf("Calm", {song.keys}, 2000), layerOf("Busy", {song.keys, song.guitar, song.drums})};
    // Index 2 is the drums, the third track of "Busy"; the level has to arrive as gains[2] of the
    // stored row.
    wanted[1].levels[2] = 1500;
    ASSERT_EQ(setLayers(editor, wanted, 2), kEditDone);
    ASSERT_EQ(song.doc.layers.count, 2u);
    const Layer& busy = song.doc.layers[1];
    EXPECT_STREQ(busy.name, "Busy");
    EXPECT_EQ(busy.order, 2);
    EXPECT_EQ(busy.trackCount, 3);
    EXPECT_EQ(busy.gains[2], 1500);
    EXPECT_EQ(song.doc.layers[0].fade, 2000u);
    editor.destroy();
}

TEST(LayerOps, DroppingATrackShortensEveryList) {
    TrackSong s;
    s.addLayer("Band", 3, {s.keys, s.guitar, s.drums});
    // dropTrackFromLayers runs inside a transaction that its caller opens and commits, so the rows
    // it writes end up in one step.
    s.editor.history.begin("Drop");
    dropTrackFromLayers(s.editor, s.guitar);
    s.editor.history.commit();
    struct Expect {
        u32 id;
        std::vector<u32> tracks;
    };
    const Layer* band = s.doc.layerNamed("Band");
    ASSERT_NE(band, nullptr);
    for (const Expect& e : {Expect{s.layerFull, {s.keys}}, Expect{s.layerSolo, {}}, Expect{band->id, {s.keys, s.drums}}}) {
        const Layer* l = s.doc.layer(e.id);
        ASSERT_NE(l, nullptr);
        std::vector<u32> got(l->tracks, l->tracks + l->trackCount);
        EXPECT_EQ(got, e.tracks) << l->name;
        // Later entries move up to close the gap: keys, guitar, drums becomes keys, drums. The
        // freed places at the end must be zero in both arrays.
        for (u32 i = l->trackCount; i < kLayerTracks; ++i) {
            EXPECT_EQ(l->tracks[i], 0u) << l->name;
            EXPECT_EQ(l->gains[i], 0u) << l->name;
        }
    }
    // Layers without the track are not written.
    u32 before = s.editor.history.undoStack[0].diffs.count;
    // No layer lists the guitar any more, so this transaction stays empty and its commit adds no
    // step.
    s.editor.history.begin("Drop again");
    dropTrackFromLayers(s.editor, s.guitar);
    s.editor.history.commit();
    EXPECT_EQ(s.steps(), 1u);
    EXPECT_EQ(s.editor.history.undoStack[0].diffs.count, before);
}

TEST(LayerOps, InOrderTakesTheFirstRowsSortedByOrder) {
    TrackSong s;
    // Table order: Full (1), Solo (2), Intro (1).
    u32 intro = s.addLayer("Intro", 1, {s.keys});
    // The orders are now Full 3, Solo 2, Intro 1. With room for two rows, the first two of the
    // table are taken and then sorted, giving Solo, Full; Intro is left out although its order is
    // the lowest.
    s.doc.layer(s.layerFull)->order = 3;
    const Layer* out[4] = {};
    ASSERT_EQ(layersInOrder(s.doc, out, 2), 2u);
    EXPECT_EQ(out[0]->id, s.layerSolo);
    EXPECT_EQ(out[1]->id, s.layerFull);
    ASSERT_EQ(layersInOrder(s.doc, out, 4), 3u);
    EXPECT_EQ(out[0]->id, intro);
    EXPECT_EQ(out[1]->id, s.layerSolo);
    EXPECT_EQ(out[2]->id, s.layerFull);
    // Equal orders keep table order.
    s.doc.layer(s.layerFull)->order = 1;
    ASSERT_EQ(layersInOrder(s.doc, out, 4), 3u);
    EXPECT_EQ(out[0]->id, s.layerFull);
    EXPECT_EQ(out[1]->id, intro);
}

}  // namespace
}  // namespace vx
