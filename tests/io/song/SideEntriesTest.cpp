/*
 * Checks the two side entries of a song file: controls.json with bindings, track outputs and the
 * practice log, and view.json with the state of the editor's view. The tests write an entry to
 * text, read a text into a document or view, or send it through a whole saved and reopened
 * archive. Bad members fall back to a default or are dropped, and a broken entry never stops the
 * song from loading. Items that belong to a track or patch kept as raw text are kept as text too
 * and written back unchanged. Records are compared byte by byte, so the helpers clear them before
 * filling them in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app/ImageLayers.h"
#include "core/io/song/SideEntries.h"
#include "core/io/song/SongJson.h"
#include "core/model/Bindings.h"
#include "core/model/PatchBuild.h"
#include "tests/io/song/SongJsonCheck.h"

namespace vx {
namespace {

using test::entryNames;
using test::entryText;
using test::OpenedSong;
using test::savedBytes;
using test::songFileOf;
using test::songOf;
using test::zipOf;

// --- Helpers -----------------------------------------------------------------------------------

std::string viewText(const ViewState& view) {
    JsonWriter w;
    w.init(nullptr);
    writeView(w, view);
    // Copied with its length before destroy, because the characters belong to the writer.
    std::string text(w.text.items, w.text.count);
    w.destroy();
    return text;
}

std::string controlsText(const Document& doc) {
    JsonWriter w;
    w.init(nullptr);
    writeControls(w, doc);
    std::string text(w.text.items, w.text.count);
    w.destroy();
    return text;
}

// readView over a text; `parsed` tells whether it was taken as a view.
struct ReadView {
    ViewState view;
    bool parsed = false;
    explicit ReadView(const std::string& json) {
        // Every byte starts as 0xAB, so a field that the reader forgets shows up as a wrong value
        // instead of a lucky 0. The same pattern proves for a refused text that the view was not
        // touched.
        std::memset(&view, 0xAB, sizeof view);
        Arena arena;
        arena.init(nullptr, 4096);
        parsed = readView(jsonParse(json.data(), json.size(), &arena), &view);
        arena.destroy();
    }
};

ViewState viewFrom(const std::string& json) { return ReadView(json).view; }

// The view state of an empty "view.json": every field at its default.
ViewState defaultView() { return viewFrom("{}"); }

// readControls on a document, with a parse of `json` (no entry when empty).
struct ControlsLoad {
    Arena arena;
    ProjectExtras extras;
    // begin hands the loader the addresses of the arena and the extras, so all three are kept in
    // one object and live equally long. The document stays with the caller.
    Loader loader;
    ControlsLoad() {
        arena.init(nullptr, 4096);
        extras.init(nullptr);
    }
    ~ControlsLoad() {
        extras.destroy();
        arena.destroy();
    }
    void run(Document& doc, const std::string& json) {
        // The order is fixed: begin ties the loader to the document, readControls fills it, and
        // end finishes the load before a test looks at the result.
        loader.begin(&doc, &extras, nullptr, &arena, nullptr, 2);
        readControls(loader, json.empty() ? nullptr : jsonParse(json.data(), json.size(), &arena));
        loader.end();
    }
};

void keepText(Document& doc, u8 list, u32 key, const char* text) {
    // Puts the document into the state an earlier open would have left: an item this program could
    // not read, held as its raw text under the key of its track.
    keepWholeText(doc, list, key, text, u32(std::strlen(text)));
}

u32 keptCount(const Document& doc, u8 list) {
    u32 n = 0;
    // keptItems holds the items of several lists together, and not each of them is a whole item,
    // so both conditions are needed. The bool adds 1 or 0.
    for (const KeptJson& k : doc.keptItems) n += k.whole && k.list == list;
    return n;
}

// A song with one guitar track and a patch on it.
struct ControlSong {
    Document doc;
    u32 track = 0;
    u32 node = 0;  // a node of the track's patch
    // The steps are the same each time, so two songs built here have the same track and node ids.
    // The save and open test needs that to read the bindings of one song into another.
    ControlSong() {
        doc.init(nullptr);
        track = doc.addTrack("Guitar", kTuningStandard);
        Writer w = plainWriter(&doc);
        ensurePatch(w, track);
        node = doc.patchNodes.count ? doc.patchNodes[0].id : 0;
    }
    ~ControlSong() { doc.destroy(); }
};

ControlBinding binding(u8 message, u8 number, u8 target, u32 id, u32 param = 0) {
    ControlBinding b;
    // Clears padding and the fields not set below, such as channel, device and relative, since the
    // tests compare whole records with sameBytes.
    std::memset(&b, 0, sizeof b);
    b.message = message;
    b.number = number;
    b.target = target;
    b.id = id;
    b.param = param;
    return b;
}

PracticeEntry practiceEntry(u8 mode, f32 percent) {
    PracticeEntry p;
    // passed stays 0 here, because the file does not carry it and the reader works it out. With 19
    // hits of 20 notes and one extra, a run in wait mode does not pass unless the test changes
    // these numbers.
    std::memset(&p, 0, sizeof p);
    p.time = 1700000000;
    p.from = 0;
    p.to = 3840;
    p.speed = 750;
    p.mode = mode;
    p.percent = percent;
    p.meanMs = -3.5f;
    p.spreadMs = 12.25f;
    p.notes = 20;
    p.hits = 19;
    p.extras = 1;
    return p;
}

// Padding counts as well, so both records must have been cleared or filled completely before.
bool sameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// --- controls.json through a save and an open ----------------------------------------------------

TEST(SideEntriesControls, BindingsOutputsAndPracticeTravelThroughSaveAndOpen) {
    ControlSong song;
    song.doc.bindings.push(binding(kMessageCc, 7, kBindVolume, song.track));
    song.doc.bindings.push(binding(kMessageCc, 20, kBindSetting, song.node, 3));
    // Sets the members the other two bindings leave at 0, so this record shows that the optional
    // members are written and read too.
    ControlBinding relative = binding(kMessageCc, 21, kBindPan, song.track);
    relative.relative = 1;
    relative.channel = 16;
    relative.device = 99;
    song.doc.bindings.push(relative);
    TrackOutput out = {song.track, hashKey("Synth"), 3, 1, 1, 0};
    song.doc.outputs.push(out);
    // The two runs take the two ways to pass: this one by its percentage, the one in wait mode by
    // its hits and extras.
    PracticeEntry listen = practiceEntry(kPracticeListen, 95);
    listen.playlist = 4;
    listen.step = 5;
    listen.waited = 2.5f;
    PracticeEntry wait = practiceEntry(kPracticeWait, 50);
    wait.extras = 0;
    wait.hits = 20;
    song.doc.practice.push(listen);
    song.doc.practice.push(wait);

    // The open reads what the file carries; the patch itself is not part of
    // this check, so the setting binding is read into a document that has it.
    std::string bytes = savedBytes(song.doc);
    std::string controls = entryText(bytes, "controls.json");
    Arena arena;
    arena.init(nullptr, 4096);
    JsonValue* root = jsonParse(controls.data(), controls.size(), &arena);
    ASSERT_NE(root, nullptr) << controls;
    // Has the same ids as song, so the track and node named in the text exist here as well.
    // Without them the reader would drop the bindings and the output.
    ControlSong again;
    ControlsLoad load;
    load.loader.begin(&again.doc, &load.extras, nullptr, &arena, nullptr, 2);
    readControls(load.loader, root);
    load.loader.end();
    // The records in again.doc are checked after this, so they must not depend on the parse tree.
    arena.destroy();

    ASSERT_EQ(again.doc.bindings.count, 3u) << controls;
    for (u32 i = 0; i < 3; ++i)
        EXPECT_TRUE(sameBytes(&again.doc.bindings[i], &song.doc.bindings[i], sizeof(ControlBinding))) << i;
    ASSERT_EQ(again.doc.outputs.count, 1u);
    EXPECT_TRUE(sameBytes(&again.doc.outputs[0], &out, sizeof out));
    ASSERT_EQ(again.doc.practice.count, 2u);
    // The entries were pushed with passed 0. The expected copies are now changed to what the
    // reader works out, so they no longer equal the ones in song.doc.practice.
    listen.passed = 1;  // 95 percent
    wait.passed = 1;    // every note hit, nothing extra
    wait.meanMs = wait.spreadMs = 0;  // not written for a run in wait mode
    EXPECT_TRUE(sameBytes(&again.doc.practice[0], &listen, sizeof listen));
    EXPECT_TRUE(sameBytes(&again.doc.practice[1], &wait, sizeof wait));

    // And through the whole file: the track exists there, so the volume
    // binding and the output come back from the archive itself.
    OpenedSong opened(bytes);
    ASSERT_EQ(opened.result, kOpenLoaded);
    // Checks only the first binding, the volume of the track. The setting binding needs its node,
    // which the comment further up leaves out of this check.
    ASSERT_GE(opened.doc.bindings.count, 1u);
    EXPECT_TRUE(sameBytes(&opened.doc.bindings[0], &song.doc.bindings[0], sizeof(ControlBinding)));
    ASSERT_EQ(opened.doc.outputs.count, 1u);
    EXPECT_TRUE(sameBytes(&opened.doc.outputs[0], &out, sizeof out));
    EXPECT_EQ(opened.doc.practice.count, 2u);
}

TEST(SideEntriesControls, WritesMembersInOrderWithOptionalMembersLeftOut) {
    ControlSong song;
    song.doc.bindings.push(binding(kMessageCc, 7, kBindVolume, song.track));
    song.doc.outputs.push({song.track, 77, 2, 0, 0, 0});
    TrackOutput invalid = {song.track + 1, 0, 2, 0, 0, 0};  // no destination: never written
    song.doc.outputs.push(invalid);
    // Carries a meanMs of -3.5 and a spreadMs of 12.25, yet neither is in the expected text, as
    // the run is in wait mode.
    PracticeEntry p = practiceEntry(kPracticeWait, 50);
    song.doc.practice.push(p);
    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "{\n"
                  "  \"version\": 1,\n"
                  "  \"controls\": [\n"
                  "    {\"message\": \"cc\", \"number\": 7, \"target\": \"volume\", \"track\": %u}\n"
                  "  ],\n"
                  "  \"outputs\": [\n"
                  "    {\"track\": %u, \"destination\": 77, \"channel\": 2}\n"
                  "  ],\n"
                  "  \"practice\": [\n"
                  "    {\"time\": 1700000000, \"from\": 0, \"to\": 3840, \"speed\": 750, \"mode\": \"wait\", "
                  "\"percent\": 50, \"notes\": 20, \"hits\": 19, \"extras\": 1}\n"
                  "  ]\n"
                  "}\n",
                  song.track, song.track);
    // Comparing the full text fixes the order of the members and the layout, and shows by their
    // absence which members are left out at 0: channel, device and relative of a binding, and the
    // later flags of an output.
    EXPECT_EQ(controlsText(song.doc), expected);
}

TEST(SideEntriesControls, OnlyWrittenWhenThereIsSomethingToSay) {
    ControlSong song;
    // The song has a track and a patch by now, so neither of them alone is a reason for the entry.
    EXPECT_FALSE(hasControls(song.doc));
    std::string bytes = savedBytes(song.doc);
    for (const std::string& name : entryNames(bytes)) EXPECT_NE(name, "controls.json");

    // A kept output of a kept track is reason enough.
    keepText(song.doc, kKeptOutputs, 40, "{\"track\": 40, \"destination\": 9, \"channel\": 1}");
    EXPECT_TRUE(hasControls(song.doc));
    std::string text = controlsText(song.doc);
    EXPECT_NE(text.find("\"outputs\": [\n    {\"track\": 40, \"destination\": 9, \"channel\": 1}\n  ]"),
              std::string::npos)
        << text;
}

// --- Reading outputs -----------------------------------------------------------------------------

TEST(SideEntriesControls, OutputsNeedAChannelATrackAndOnlyOneATrack) {
    ControlSong song;
    char json[1024];
    // Tries the limits one by one: channels run from 1 to 16, so 0 and 17 fail; track 999 does not
    // exist; destination 0 means none, and 4294967296 is 2^32, one too many for a u32; 7 is no
    // object. The item with destination 4294967295 is the first good one and wins. The last item
    // is good too but comes second for its track. Refused items before it do not use up the
    // track's one output.
    std::snprintf(json, sizeof json,
                  "{\"outputs\": ["
                  "{\"track\": %u, \"destination\": 5, \"channel\": 0},"
                  "{\"track\": %u, \"destination\": 5, \"channel\": 17},"
                  "{\"track\": 999, \"destination\": 5, \"channel\": 1},"
                  "{\"track\": %u, \"destination\": 0, \"channel\": 1},"
                  "{\"track\": %u, \"destination\": 4294967296, \"channel\": 1},"
                  "7,"
                  "{\"track\": %u, \"destination\": 4294967295, \"channel\": 16, \"perString\": true},"
                  "{\"track\": %u, \"destination\": 6, \"channel\": 2}"
                  "]}",
                  song.track, song.track, song.track, song.track, song.track, song.track);
    ControlsLoad load;
    load.run(song.doc, json);
    ASSERT_EQ(song.doc.outputs.count, 1u);
    TrackOutput expected = {song.track, 4294967295u, 16, 1, 0, 0};
    EXPECT_TRUE(sameBytes(&song.doc.outputs[0], &expected, sizeof expected));
}

TEST(SideEntriesControls, OutputsOfAKeptTrackAreKeptWholeOnce) {
    ControlSong song;
    // Has to be in place before the load, since the reader recognises track 40 only by this kept
    // item.
    keepText(song.doc, kKeptTracks, 40, "{\"id\": 40, \"kind\": \"theremin\"}");
    ControlsLoad load;
    load.run(song.doc,
             "{\"outputs\": [{\"track\": 40, \"destination\": 9, \"channel\": 99, \"future\": [1, 2]},"
             "{\"track\": 40, \"destination\": 10, \"channel\": 1}]}");
    // Nothing is read into the normal list, not even the second item, which is valid in itself.
    // Only the first item for the track is kept, and its channel 99 is not checked.
    EXPECT_EQ(song.doc.outputs.count, 0u);
    ASSERT_EQ(keptCount(song.doc, kKeptOutputs), 1u);
    // Back byte for byte, channel out of range and unknown member included.
    EXPECT_NE(controlsText(song.doc).find(
                  "{\"track\": 40, \"destination\": 9, \"channel\": 99, \"future\": [1, 2]}"),
              std::string::npos);
}

TEST(SideEntriesControls, AKeptOutputAloneStillGivesAControlsEntry) {
    std::string song = songOf("\"tracks\": [{\"id\": 40, \"kind\": \"theremin\", \"name\": \"Air\"}]");
    // Spaced exactly as the writer lays out an item, so the same string can be searched for in the
    // saved text.
    const char* output = "{\"track\": 40, \"destination\": 9, \"channel\": 1, \"future\": true}";
    std::string controls = std::string("{\"version\": 1, \"outputs\": [") + output + "]}";
    // Goes through a whole archive: the unknown kind "theremin" makes the open keep the track as
    // text, and only because of that does the output of track 40 have something to belong to.
    OpenedSong opened(zipOf({{"format.json", test::kFormatV2}, {"song.json", song}, {"controls.json", controls}}));
    ASSERT_EQ(opened.result, kOpenLoaded);
    ASSERT_EQ(keptCount(opened.doc, kKeptTracks), 1u) << "the track of a newer kind is kept whole";
    std::string saved = entryText(savedBytes(opened.doc), "controls.json");
    EXPECT_NE(saved.find(output), std::string::npos) << saved;

    // And again after a second open and save.
    OpenedSong again(savedBytes(opened.doc));
    EXPECT_NE(entryText(savedBytes(again.doc), "controls.json").find(output), std::string::npos);
}

// --- Reading bindings ----------------------------------------------------------------------------

TEST(SideEntriesControls, SettingOfANodeInAKeptPatchGoesBackAtTheEndOfControls) {
    ControlSong song;
    keepText(song.doc, kKeptTracks, 40, "{\"id\": 40, \"kind\": \"theremin\"}");
    keepText(song.doc, kKeptPatches, 0, "{\"track\": 0, \"nodes\": [{\"id\": 61}]}");  // no track: passed over
    keepText(song.doc, kKeptPatches, 40, "{\"track\": 40, \"nodes\": [{\"id\": 60}, {\"id\": 61}]}");
    char json[1024];
    std::snprintf(json, sizeof json,
                  "{\"controls\": ["
                  "{\"message\": \"cc\", \"number\": 1, \"target\": \"setting\", \"node\": 61, \"param\": 2},"
                  "{\"message\": \"cc\", \"number\": 2, \"target\": \"setting\", \"node\": 62, \"param\": 2},"
                  "{\"message\": \"cc\", \"number\": 3, \"target\": \"volume\", \"track\": %u},"
                  "{\"message\": \"cc\", \"number\": 4, \"target\": \"setting\", \"node\": %u, \"param\": 1}"
                  "]}",
                  song.track, song.node);
    ControlsLoad load;
    load.run(song.doc, json);
    // The node of the song's own patch and the volume are read; the node
    // nowhere (62) is dropped; the one in the kept patch is kept for track 40.
    ASSERT_EQ(song.doc.bindings.count, 2u);
    // The volume binding was third in the text and is now first, because the two before it were
    // not read into the list.
    EXPECT_EQ(song.doc.bindings[0].target, kBindVolume);
    EXPECT_EQ(song.doc.bindings[1].id, song.node);
    ASSERT_EQ(keptCount(song.doc, kKeptControls), 1u);
    for (const KeptJson& k : song.doc.keptItems) {
        if (k.whole && k.list == kKeptControls) {
            EXPECT_EQ(k.key, 40u);
        }
    }

    std::string text = controlsText(song.doc);
    // Kept items follow the bindings that were read, so the order changes on writing: number 1
    // came first in the text and is now last. The closing bracket in the search proves that
    // nothing comes after it.
    char tail[512];
    std::snprintf(tail, sizeof tail,
                  "    {\"message\": \"cc\", \"number\": 4, \"target\": \"setting\", \"node\": %u, \"param\": 1},\n"
                  "    {\"message\": \"cc\", \"number\": 1, \"target\": \"setting\", \"node\": 61, \"param\": 2}\n"
                  "  ],",
                  song.node);
    EXPECT_NE(text.find(tail), std::string::npos) << text;
    EXPECT_EQ(text.find("\"node\": 62"), std::string::npos);
}

TEST(SideEntriesControls, VolumeBindingOfATrackSurvivesSaveAndOpen) {
    ControlSong song;
    song.doc.bindings.push(binding(kMessageCc, 7, kBindVolume, song.track));
    // The binding names its track by id, so it survives only if the open gives the track the id it
    // was saved with.
    OpenedSong opened(savedBytes(song.doc));
    ASSERT_EQ(opened.result, kOpenLoaded);
    ASSERT_EQ(opened.doc.bindings.count, 1u);
    EXPECT_TRUE(sameBytes(&opened.doc.bindings[0], &song.doc.bindings[0], sizeof(ControlBinding)));
}

// --- Reading the practice log ----------------------------------------------------------------------

struct PracticeCase {
    const char* item;
    // When this is false the item is dropped, and the remaining fields are not looked at.
    bool kept;
    u16 speed;
    u8 mode;
    u8 passed;
};

// A speed that is missing or out of range, such as 100, reads as 1000. A percent outside 0 to 100,
// a negative from, or a to before from drops the item. Listen and follow pass from 90 percent on:
// 89.9 fails, 90 passes. Wait looks at the notes alone: 10 of 10 without extras passes, 9 of 10
// fails even at 100 percent, and a run without notes never passes. An unknown mode counts as
// listen.
const PracticeCase kPracticeCases[] = {
    {"{\"speed\": 100, \"percent\": 95}", true, 1000, kPracticeListen, 1},
    {"{\"speed\": 2000, \"percent\": 89.9}", true, 2000, kPracticeListen, 0},
    {"{\"percent\": 100.5}", false, 0, 0, 0},
    {"{\"percent\": -0.5}", false, 0, 0, 0},
    {"{\"percent\": 1e300}", false, 0, 0, 0},
    {"{\"from\": -1}", false, 0, 0, 0},
    {"{\"from\": 10, \"to\": 9}", false, 0, 0, 0},
    {"{\"mode\": \"wait\", \"notes\": 10, \"hits\": 10, \"extras\": 0}", true, 1000, kPracticeWait, 1},
    {"{\"mode\": \"wait\", \"notes\": 10, \"hits\": 10, \"extras\": 1}", true, 1000, kPracticeWait, 0},
    {"{\"mode\": \"wait\", \"notes\": 0, \"hits\": 0}", true, 1000, kPracticeWait, 0},
    {"{\"mode\": \"wait\", \"notes\": 10, \"hits\": 9, \"percent\": 100}", true, 1000, kPracticeWait, 0},
    {"{\"mode\": \"follow\", \"percent\": 90}", true, 1000, kPracticeFollow, 1},
    {"{\"mode\": \"sing\", \"percent\": 90}", true, 1000, kPracticeListen, 1},
    {"\"not an object\"", false, 0, 0, 0},
};

TEST(SideEntriesControls, PracticeItemsAreCheckedAndJudged) {
    for (const PracticeCase& c : kPracticeCases) {
        // Each case gets a document of its own, so a count of 1 or 0 is the verdict on that one
        // item.
        Document doc;
        doc.init(nullptr);
        ControlsLoad load;
        load.run(doc, std::string("{\"practice\": [") + c.item + "]}");
        ASSERT_EQ(doc.practice.count, c.kept ? 1u : 0u) << c.item;
        if (c.kept) {
            EXPECT_EQ(doc.practice[0].speed, c.speed) << c.item;
            EXPECT_EQ(doc.practice[0].mode, c.mode) << c.item;
            EXPECT_EQ(doc.practice[0].passed, c.passed) << c.item;
        }
        doc.destroy();
    }
}

TEST(SideEntriesControls, PracticeLogStopsAt500AndCountsBelowOneAreNone) {
    std::string items;
    // Each item carries its index as its time, so the times tell afterwards which of the 510 were
    // kept.
    for (u32 i = 0; i < 510; ++i) items += std::string(i ? "," : "") + "{\"time\": " + std::to_string(i) + ", \"notes\": -4}";
    Document doc;
    doc.init(nullptr);
    ControlsLoad load;
    load.run(doc, "{\"practice\": [" + items + "]}");
    ASSERT_EQ(doc.practice.count, 500u);
    // Time 499 at index 499 shows that the first 500 items stay and the last 10 are dropped, not
    // the other way round.
    EXPECT_EQ(doc.practice[499].time, 499);
    EXPECT_EQ(doc.practice[0].notes, 0u);
    doc.destroy();
}

// --- Malformed controls --------------------------------------------------------------------------

TEST(SideEntriesControls, MalformedEntriesLeaveTheListsEmptyAndTheSongLoaded) {
    // The first row holds texts that are no JSON or no object at the top; the others are objects
    // whose members have the wrong kind. In the last one, each item of the controls array must
    // fail by itself, including a number of 1e99 that does not fit its field.
    const char* const entries[] = {
        "",          "{",           "[1, 2]",  "null",
        "{\"controls\": {\"a\": 1}, \"outputs\": \"x\", \"practice\": 5}",
        "{\"controls\": [null, [], {\"message\": 5}, {\"message\": \"cc\", \"number\": 1e99, \"target\": \"volume\"}]}",
    };
    std::string song = songOf(
        "\"tracks\": [{\"id\": 3, \"kind\": \"strings\", \"name\": \"Lead\", \"tuning\": [64, 59, 55, 50, 45, 40]}]");
    for (const char* entry : entries) {
        OpenedSong opened(zipOf({{"format.json", test::kFormatV2}, {"song.json", song}, {"controls.json", entry}}));
        ASSERT_EQ(opened.result, kOpenLoaded) << entry;
        EXPECT_EQ(opened.doc.tracks.count, 1u) << entry;
        EXPECT_EQ(opened.doc.bindings.count, 0u) << entry;
        EXPECT_EQ(opened.doc.outputs.count, 0u) << entry;
        EXPECT_EQ(opened.doc.practice.count, 0u) << entry;
        // Bad controls do not add to the skipped count either, so they pass without a trace in the
        // extras.
        EXPECT_EQ(opened.extras.skipped, 0u) << entry;
    }
}

// --- view.json -----------------------------------------------------------------------------------

TEST(SideEntriesView, EmptyViewReadsDefaultsAndWritesOnlyTheAlwaysMembers) {
    ReadView read("{}");
    ASSERT_TRUE(read.parsed);
    // This text lists the members that are written even at their defaults. Others, such as
    // display, stage, chart, instrument and score, must appear only when something in them has
    // changed. A new member that is always written has to be added here.
    EXPECT_EQ(viewText(read.view),
              "{\n"
              "  \"pixelsPerTick\": 0,\n"
              "  \"scrollTick\": 0,\n"
              "  \"scrollY\": 0,\n"
              "  \"caret\": {\"track\": 0, \"tick\": 0, \"string\": 0, \"step\": 255, \"dotted\": false, "
              "\"triplet\": false},\n"
              "  \"grid\": {\"resolution\": \"step\", \"snap\": true},\n"
              "  \"follow\": \"page\",\n"
              "  \"speed\": 1,\n"
              "  \"showBends\": true,\n"
              "  \"showArticulations\": true,\n"
              "  \"brush\": {\"lens\": \"velocity\", \"action\": \"raise\", \"size\": 32, \"strength\": 0.6},\n"
              "  \"metronome\": false,\n"
              "  \"video\": {\"visible\": true, \"right\": 16, \"top\": 42, \"width\": 320}\n"
              "}\n");
}

// A view in which every field differs from its default and lies in range.
ViewState everythingSet() {
    // Begins with the defaults, so a field that is added to ViewState but not here would be tested
    // at its default only. Many values sit at the edge of their range: caretTrack 1000 is the last
    // one taken, and 1001 reads as 0.
    ViewState v = defaultView();
    v.pixelsPerTick = 0.125;
    v.scrollTick = 1920.5;
    v.scrollY = 33.5f;
    v.speed = 0.75;
    v.caretTick = 4800;
    v.caretTrack = 1000;
    v.caretString = 15;
    v.caretStep = 6;
    v.caretDotted = v.caretTriplet = 1;
    v.gridResolution = 12;
    v.gridSnap = 0;
    v.follow = 2;
    v.showBends = v.showArticulations = 0;
    v.lens = 5;
    v.valueBars = v.noteInspectorHidden = v.entryAtPlayhead = v.mixerSends = 1;
    v.displayShows = 15;
    v.displaySize = 2;
    v.displayBlank = 1;
    v.displayDelayAuto = 0;
    // The largest delay the reader takes; 501 falls back to 150, as kFieldCases shows.
    v.displayDelay = 500;
    v.stageLayout = 4;
    v.stageBars = 4;
    v.stageTheme = 1;
    v.stageFlags = 0x15;
    v.stageSize = 200;
    v.stageAllParts = 1;
    v.stageHeaderHidden = 0x1B;
    v.chartBars = 8;
    v.chartPlayedOut = v.chartPaletteHidden = v.chartRepeatInsertsHidden = 1;
    v.mixer = 7;
    v.stepGrid = 1;
    // A reference, so the lines below write into v itself.
    ViewInstrument& in = v.instrument;
    // The largest id taken here: 2147483647 already reads as 0.
    in.track = 2147483646;
    in.zoom = 0.25f;
    in.face = 3;
    in.others = 2;
    in.style = 1;
    in.labels = 4;
    in.orientation = 2;
    in.spacing = 2;
    in.window = 3;
    in.capoFretsHidden = 1;
    in.falling = 1;
    in.lookahead = 4;
    in.keys = 3;
    in.overlay = 3;
    in.scale = 18;
    in.root = 12;
    in.position = 7;
    in.velocity = 2;
    in.level = 127;
    in.strum = 1;
    in.letRing = in.snapBends = 1;
    // Tells row 0 apart from no row at all. The reader sets it when upperRow lies in range, up to
    // 52, and leaves it 0 for 53.
    in.upperRowOn = 1;
    in.upperRow = 52;
    // Sets bits 1 to 16. Bit 0 stands for no tool and has no name to write, so setting it would
    // break the round trip.
    v.tray.pinned = 0x1FFFE;
    v.tray.unpinned = 1u << 3;
    v.tray.expanded = 1u << 16;
    v.tray.keypad = 1;
    v.tray.layout = 2;
    // The seven slots get different values, 10 to 16, so two slots that are swapped on writing or
    // reading are noticed.
    for (u32 i = 0; i < 7; ++i) v.tray.last[i] = u8(10 + i);
    v.setupSection = 8;
    v.image.sheet = 2147483646;
    v.image.zoom = 16;
    v.image.x = -5.5f;
    v.image.y = 7.25f;
    v.image.threshold = 0.25f;
    v.image.followOff = v.image.original = v.image.stavesHidden = 1;
    v.image.layers = 0x55;
    v.songRowsCustom = 1;
    v.songRows = 0x7F;
    v.score.presentation = 2147483647;
    v.score.space = 16;
    v.score.font = 2;
    v.score.tab = v.score.written = v.score.align = 1;
    v.score.theme = 7;
    // 0 is the changed value here: the default is 255 for not set, and 0 is what an explicit false
    // reads as.
    v.score.pages = 0;
    v.score.followsPlaylistOff = 1;
    v.soundMode = 1;
    v.soundOrientation = 2;
    v.soundAll = 1;
    v.brush.size = 160;
    v.brush.strength = 0.1f;
    v.brush.lens = 5;
    v.brush.action = 2;
    v.metronome = 1;
    v.expandedCount = 64;
    // Fills the list to its limit of 64 with different ids, counting down from the largest u32.
    for (u32 i = 0; i < 64; ++i) v.expanded[i] = 4294967295u - i;
    v.video.visible = 0;
    v.video.right = 1;
    v.video.top = 2;
    v.video.width = 640;
    return v;
}

TEST(SideEntriesView, EveryFieldRoundTrips) {
    // The default view tests that members left out of the text come back as their defaults; the
    // other view tests that nothing which was changed gets left out.
    for (const ViewState& v : {defaultView(), everythingSet()}) {
        std::string text = viewText(v);
        ReadView back(text);
        ASSERT_TRUE(back.parsed);
        EXPECT_TRUE(sameBytes(&back.view, &v, sizeof v)) << text << "\n---\n" << viewText(back.view);
    }
}

// One field of a read view, as a number.
struct FieldCase {
    const char* json;
    const char* field;
    // A lambda without captures converts to this plain function pointer. f64 holds each u32 and
    // f32 exactly, so one type serves all fields and the comparison needs no tolerance.
    f64 (*get)(const ViewState&);
    // For an f32 field this has to be the f32 value widened, as in f64(0.6f): a plain 0.6 is a
    // different f64 and would not match.
    f64 expected;
};

// Supplies two members of a FieldCase at once: the field's name as text for the failure message
// and the function that reads it. Nested names such as tray.last[6] work as well.
#define VX_FIELD(name) #name, [](const ViewState& v) { return f64(v.name); }

// Several rows tell a missing member from a bad one. score.space is 0 without a score object, 7
// when the object lacks it and 0 when it is out of range. songRows counts as custom once it is
// present, even as the number 0. In lists, bad items are skipped singly: of the six ids in
// expanded, 0, -2, "3" and 4294967296 (2^32) go, 1.7 becomes 1 and 4294967295 stays, so the count
// is 2. One text in layers may name several, separated by commas.
const FieldCase kFieldCases[] = {
    {"{\"caret\": {\"track\": 1001, \"tick\": -5, \"string\": 16, \"step\": 7}}", VX_FIELD(caretTrack), 0},
    {"{\"caret\": {\"track\": 1001, \"tick\": -5, \"string\": 16, \"step\": 7}}", VX_FIELD(caretTick), 0},
    {"{\"caret\": {\"track\": 1001, \"tick\": -5, \"string\": 16, \"step\": 7}}", VX_FIELD(caretString), 0},
    {"{\"caret\": {\"track\": 1001, \"tick\": -5, \"string\": 16, \"step\": 7}}", VX_FIELD(caretStep), 255},
    {"{\"caret\": 5}", VX_FIELD(caretStep), 255},
    {"{\"grid\": {\"resolution\": \"1/5\"}}", VX_FIELD(gridResolution), 0},
    {"{\"grid\": {\"resolution\": \"1/32T\", \"snap\": 0}}", VX_FIELD(gridResolution), 12},
    {"{\"grid\": {\"snap\": 0}}", VX_FIELD(gridSnap), 1},
    {"{\"follow\": \"sideways\"}", VX_FIELD(follow), 1},
    {"{\"lens\": \"colour\"}", VX_FIELD(lens), 0},
    {"{\"entry\": \"caret\"}", VX_FIELD(entryAtPlayhead), 0},
    {"{\"display\": {\"shows\": \"mixer\"}}", VX_FIELD(displayShows), 5},
    {"{\"display\": {\"shows\": \"stage\", \"size\": 3}}", VX_FIELD(displayShows), 10},
    {"{\"display\": {\"size\": 3}}", VX_FIELD(displaySize), 0},
    {"{\"display\": {\"delay\": 501}}", VX_FIELD(displayDelay), 150},
    {"{\"display\": {\"delay\": -1}}", VX_FIELD(displayDelay), 150},
    {"{}", VX_FIELD(displayDelayAuto), 1},
    {"{\"stage\": {\"bars\": 5}}", VX_FIELD(stageBars), 2},
    {"{\"stage\": {\"size\": 74}}", VX_FIELD(stageSize), 100},
    {"{\"stage\": {\"theme\": \"night\"}}", VX_FIELD(stageTheme), 0},
    {"{\"stage\": {\"tab\": true, \"cues\": false}}", VX_FIELD(stageFlags), 0x1B},
    {"{\"stage\": {\"header\": {\"bar\": false, \"tempo\": 0}}}", VX_FIELD(stageHeaderHidden), 0x04},
    {"{\"chart\": {\"bars\": 3}}", VX_FIELD(chartBars), 4},
    {"{}", VX_FIELD(chartBars), 4},
    {"{\"mixer\": {\"sends\": false, \"strips\": \"wide\"}}", VX_FIELD(mixer), 1},
    {"{\"instrument\": {\"zoom\": 5}}", VX_FIELD(instrument.zoom), 1},
    {"{\"instrument\": {\"upperRow\": 53}}", VX_FIELD(instrument.upperRowOn), 0},
    {"{\"instrument\": {\"upperRow\": 0}}", VX_FIELD(instrument.upperRowOn), 1},
    {"{\"instrument\": {\"level\": 0}}", VX_FIELD(instrument.level), 96},
    {"{\"instrument\": {\"track\": 2147483647}}", VX_FIELD(instrument.track), 0},
    {"{\"instrument\": {\"position\": 8}}", VX_FIELD(instrument.position), 0},
    {"{\"instrument\": {\"face\": \"auto\"}}", VX_FIELD(instrument.face), 0},
    {"{\"instrument\": {\"face\": \"harp\"}}", VX_FIELD(instrument.face), 0},
    {"{\"instrument\": {}}", VX_FIELD(instrument.velocity), 255},
    {"{\"instrument\": {\"velocity\": \"fixed\"}}", VX_FIELD(instrument.velocity), 1},
    {"{\"instrument\": {\"scale\": \"blues\", \"root\": \"Eb\"}}", VX_FIELD(instrument.scale), 11},
    {"{\"instrument\": {\"scale\": \"blues\", \"root\": \"Eb\"}}", VX_FIELD(instrument.root), 4},
    {"{\"tray\": {\"pinned\": [\"hammer\", \"tuner\", 4]}}", VX_FIELD(tray.pinned), 1u << 3},
    {"{\"tray\": {\"pinned\": \"tuner\"}}", VX_FIELD(tray.pinned), 0},
    {"{\"tray\": {\"layout\": \"maybe\"}}", VX_FIELD(tray.layout), 0},
    {"{\"tray\": {\"last\": {\"smart\": \"ask\", \"notes\": \"nope\"}}}", VX_FIELD(tray.last[6]), 15},
    {"{\"tray\": {\"last\": {\"smart\": \"ask\", \"notes\": \"nope\"}}}", VX_FIELD(tray.last[1]), 0},
    {"{\"setupSection\": \"colours\"}", VX_FIELD(setupSection), 0},
    {"{}", VX_FIELD(image.zoom), 1},
    {"{}", VX_FIELD(image.layers), 1},
    {"{}", VX_FIELD(image.threshold), 1},
    {"{\"image\": {\"zoom\": 0.05}}", VX_FIELD(image.zoom), 1},
    {"{\"image\": {\"layers\": \"all\"}}", VX_FIELD(image.layers), 1},
    {"{\"image\": {\"layers\": []}}", VX_FIELD(image.layers), 0},
    {"{\"image\": {\"layers\": [\"all\"]}}", VX_FIELD(image.layers), 127},
    {"{\"image\": {\"layers\": [\"staves\", \"bogus\", 8, \"text,checks\"]}}", VX_FIELD(image.layers), 19},
    {"{\"image\": {\"threshold\": 1}}", VX_FIELD(image.threshold), 1},
    {"{\"image\": {\"threshold\": 0}}", VX_FIELD(image.threshold), 1},
    {"{\"image\": {\"sheet\": 0.4}}", VX_FIELD(image.sheet), 0},
    {"{\"songRows\": 0}", VX_FIELD(songRowsCustom), 1},
    {"{\"songRows\": [\"key\", \"tempo\", \"bass\", 3]}", VX_FIELD(songRows), 0x14},
    {"{}", VX_FIELD(songRowsCustom), 0},
    {"{}", VX_FIELD(score.space), 0},
    {"{}", VX_FIELD(score.theme), 255},
    {"{\"score\": {}}", VX_FIELD(score.space), 7},
    {"{\"score\": {\"space\": 2}}", VX_FIELD(score.space), 0},
    {"{\"score\": {\"theme\": \"paper\"}}", VX_FIELD(score.theme), 1},
    {"{\"score\": {\"theme\": \"Paper\"}}", VX_FIELD(score.theme), 255},
    {"{\"score\": {\"pages\": 1}}", VX_FIELD(score.pages), 255},
    {"{\"score\": {\"pages\": false}}", VX_FIELD(score.pages), 0},
    {"{\"score\": {\"font\": \"comic\"}}", VX_FIELD(score.font), 0},
    {"{\"score\": {\"presentation\": -3}}", VX_FIELD(score.presentation), 0},
    {"{\"sound\": {\"mode\": \"graph\", \"orientation\": \"vertical\"}}", VX_FIELD(soundMode), 0},
    {"{\"sound\": {\"mode\": \"graph\", \"orientation\": \"vertical\"}}", VX_FIELD(soundOrientation), 1},
    {"{\"brush\": {\"lens\": \"none\"}}", VX_FIELD(brush.lens), 1},
    {"{\"brush\": {\"lens\": \"detune\"}}", VX_FIELD(brush.lens), 4},
    {"{\"brush\": {\"size\": 7, \"strength\": 1.5}}", VX_FIELD(brush.size), 32},
    {"{\"brush\": {\"size\": 7, \"strength\": 1.5}}", VX_FIELD(brush.strength), f64(0.6f)},
    {"{\"brush\": {\"action\": \"smudge\"}}", VX_FIELD(brush.action), 0},
    {"{\"expanded\": [0, 1.7, -2, \"3\", 4294967296, 4294967295]}", VX_FIELD(expandedCount), 2},
    {"{\"expanded\": [0, 1.7, -2, \"3\", 4294967296, 4294967295]}", VX_FIELD(expanded[0]), 1},
    {"{\"expanded\": [0, 1.7, -2, \"3\", 4294967296, 4294967295]}", VX_FIELD(expanded[1]), 4294967295.0},
    {"{\"video\": {\"visible\": false}}", VX_FIELD(video.width), 320},
    {"{\"speed\": \"fast\"}", VX_FIELD(speed), 1},
    {"{\"scrollY\": 1e300}", VX_FIELD(scrollY), 0},
};

#undef VX_FIELD

// Switches need a real true or false: a snap of 0 leaves the default 1, and a pages of 1 leaves
// 255. Names must match exactly, so "Paper" is not "paper". A bad member never makes readView
// refuse the object, which is why parsed is required for each row.
TEST(SideEntriesView, ReadingKeepsValuesInRangeAndFallsBackOtherwise) {
    for (const FieldCase& c : kFieldCases) {
        ReadView read(c.json);
        ASSERT_TRUE(read.parsed) << c.json;
        EXPECT_EQ(c.get(read.view), c.expected) << c.json << " -> " << c.field;
    }
}

TEST(SideEntriesView, ExpandedListTakesAtMost64) {
    std::string ids;
    for (u32 i = 1; i <= 70; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
    // The ids run from 1 to 70, so the value 64 at index 63 shows that the first 64 are kept in
    // order and the rest are dropped.
    ViewState v = viewFrom("{\"expanded\": [" + ids + "]}");
    EXPECT_EQ(v.expandedCount, 64u);
    EXPECT_EQ(v.expanded[63], 64u);
}

// A written form: a view changed from the defaults, what its text holds and
// what it reads back as.
TEST(SideEntriesView, WrittenFormsRoundValuesOutOfRange) {
    ViewState v = defaultView();
    // These values are outside what the reader takes or more precise than the text. The writer
    // must put a valid form in their place: 250 becomes 100, 0.456 is rounded to 0.46, and the
    // numbers 7, 9 and 12, which have no name, become the names of the defaults.
    v.stageSize = 250;
    v.image.threshold = 0.456f;
    v.tray.pinned = (1u << 3) | 1u;  // bit 0 is no tool
    v.follow = 7;
    v.lens = 9;
    v.score.theme = 12;
    std::string text = viewText(v);
    EXPECT_NE(text.find("\"size\": 100"), std::string::npos) << text;
    EXPECT_NE(text.find("\"threshold\": 0.46"), std::string::npos) << text;
    EXPECT_NE(text.find("\"pinned\": [\"tuner\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"follow\": \"page\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"lens\": \"none\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"theme\": \"workspace\""), std::string::npos) << text;
    // Reading the text gives the corrected values, not those set above, so a view like this one
    // changes in its first round trip.
    ViewState back = viewFrom(text);
    EXPECT_EQ(back.stageSize, 100);
    EXPECT_EQ(back.image.threshold, 0.46f);
    EXPECT_EQ(back.tray.pinned, 1u << 3);
}

TEST(SideEntriesView, NonObjectsLeaveTheStateUntouched) {
    for (const char* json : {"[]", "5", "\"view\"", "null"}) {
        // ReadView fills the view with 0xAB before reading, so comparing it with an equally filled
        // one finds a single changed byte.
        ReadView read(json);
        EXPECT_FALSE(read.parsed) << json;
        ViewState marked;
        std::memset(&marked, 0xAB, sizeof marked);
        EXPECT_TRUE(sameBytes(&read.view, &marked, sizeof marked)) << json;
    }
    // Both pointers are null, so the missing root must be noticed before anything is stored
    // through the view.
    EXPECT_FALSE(readView(nullptr, nullptr));
}

TEST(SideEntriesView, TravelsThroughTheSongFileAndABrokenOneIsIgnored) {
    Document doc;
    doc.init(nullptr);
    ViewState v = everythingSet();
    // The view is passed next to the document, not in it, and comes back in the extras of the
    // opened song.
    std::string bytes = savedBytes(doc, &v);
    OpenedSong opened(bytes);
    ASSERT_EQ(opened.result, kOpenLoaded);
    EXPECT_EQ(opened.extras.hasView, 1);
    EXPECT_TRUE(sameBytes(&opened.extras.view, &v, sizeof v));

    // An unparsable view leaves hasView 0 and the extras' view as it was.
    std::string song = entryText(bytes, "song.json");
    for (const char* broken : {"{\"pixelsPerTick\": ", "[1]"}) {
        // Constructed empty, so the view can be marked before open runs. The speed of 3 is not the
        // default of 1, so a reset to the defaults would be noticed as well.
        OpenedSong bad;
        bad.extras.view.speed = 3;
        bad.open(zipOf({{"format.json", test::kFormatV2}, {"song.json", song}, {"view.json", broken}}));
        ASSERT_EQ(bad.result, kOpenLoaded) << broken;
        EXPECT_EQ(bad.extras.hasView, 0) << broken;
        EXPECT_EQ(bad.extras.view.speed, 3) << broken;
    }
    doc.destroy();
}

}  // namespace
}  // namespace vx
