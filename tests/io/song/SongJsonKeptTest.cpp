// What the loader keeps without understanding it, and the conversions of older
// files.
#include <gtest/gtest.h>

#include <string>

#include "core/model/Patch.h"
#include "tests/io/song/SongJsonCheck.h"

namespace vx::test {
namespace {

// Checks with gtest what opening and saving does to song JSON that the loader cannot interpret,
// and how marks of older format versions are converted on load. The usual path builds a song text
// with songOf, wraps it with songFileOf, opens it as an OpenedSong, and then looks at the
// Document, at the count in extras.skipped, or at the text songJsonOf writes. savedTwice runs that
// path two times and hands back the first save, in which at finds pieces so that their offsets can
// be compared for order. Two tests leave files out and call the Loader and the functions for kept
// pieces directly.
const char* const kFormatV1 = "{\"format\": \"kivo-json\", \"version\": 1}";

// Opens `first`, saves, opens the save and saves again; both saves must be the
// same text. Returns the first save.
std::string savedTwice(const std::string& first, const char* format = kFormatV2) {
    // Only this first open uses the given format. The result code must be 0, but the skipped count
    // is left unchecked here because several callers pass in duplicates that are meant to be
    // counted.
    OpenedSong a(songFileOf(first, format));
    EXPECT_EQ(a.result, 0);
    std::string once = songJsonOf(a.doc);
    // The saved text is wrapped with the default format, so an older input is read under its own
    // version once and from then on as a current file.
    OpenedSong b(songFileOf(once));
    EXPECT_EQ(b.result, 0);
    // Whatever the first open counted must be gone from the save, so the second open has nothing
    // left to refuse.
    EXPECT_EQ(b.extras.skipped, 0u) << once;
    std::string twice = songJsonOf(b.doc);
    EXPECT_EQ(once, twice);
    return once;
}

// Returns the offset of the first match. A missing part fails the expectation here but does not
// stop the test, and npos is the largest size_t, so a later EXPECT_LT with it on the right would
// still pass; this message is then the only sign.
size_t at(const std::string& text, const std::string& part) {
    size_t i = text.find(part);
    EXPECT_NE(i, std::string::npos) << "missing " << part << " in\n" << text;
    return i;
}

// The articulation flags of note `index` of clip `clipId`; ~0 when there is no such note.
u32 flagsOf(const Document& doc, u32 clipId, u32 index) {
    const DocContent* c = doc.content(clipId);
    // The value ~0u for a missing note differs from the 0 of a note without articulations, so a
    // test expecting 0 still fails when the note was never loaded.
    if (!c || index >= c->notes.count) return ~0u;
    EntityRecord r = emptyRecord();
    doc.entities.read(c->notes[index], &r);
    // The flags are read only when the mask says the record has articulations; otherwise the note
    // counts as having none.
    return r.mask & kMaskArticulations ? r.articulations.flags : 0;
}

// The bits are written out here as plain numbers, so a loader that stored a mark under another bit
// would fail the conversion tests.
constexpr u32 kHammerOn = 1u << 0;
constexpr u32 kPullOff = 1u << 1;
constexpr u32 kSlideIn = 1u << 2;
constexpr u32 kSlideOut = 1u << 3;
constexpr u32 kSlideToNext = 1u << 4;
constexpr u32 kVibrato = 1u << 9;

// Has no "kind" and still loads as a track. Clips in the tests refer to it as track 1 and
// placements reach it through voice 2, so both ids must keep these values.
const char* const kGuitar = R"({"id": 1, "tuning": [64, 59, 55, 50, 45, 40], "voices": [2]})";

// --- Unread members and whole items -----------------------------------------------------------

TEST(SongJsonKept, UnreadTopLevelMemberGoesBackUnchangedAtTheEnd) {
    // The value is spelled in ways a parse and reprint would change: 2.50 could become 2.5, the
    // escape could become a plain A, and the spaces around "c" could vanish. Finding it unchanged
    // shows that the source text itself was kept.
    const std::string raw = R"({"a": [1, {"b": [2.50, "x\u0041"]}, []],   "c" : null})";
    std::string once = savedTwice(songOf("\"future\": " + raw + ", \"later\": [[]]"));
    size_t future = at(once, "\"future\": " + raw);
    size_t later = at(once, "\"later\": [[]]");
    // "sync" is a member of the saved song, so this places the kept members behind it, and the
    // next line checks that the two keep their file order.
    EXPECT_LT(at(once, "\"sync\""), future);
    EXPECT_LT(future, later);
    // The value of "later" has no brace in it, so the first one found after it closes an enclosing
    // object. At size - 2 it has a single character behind it, which leaves no room for another
    // member.
    EXPECT_EQ(once.find('}', later), once.size() - 2) << once;  // the song object's end follows
}

TEST(SongJsonKept, UnknownTrackKindStaysInPlaceAndItsIdsAreNotReused) {
    // The nested id 50 is far above the other ids in these tracks, which stop at 7. It lies inside
    // a member the loader does not understand, so only a search through the kept text can find it.
    const std::string unknown = R"({"id": 4, "kind": "theremin", "deep": {"x": [{"id": 50}]}, "voices": [7]})";
    const std::string tracks = "\"tracks\": [" + std::string(kGuitar) + ", " + unknown +
                               R"(, {"id": 3, "kind": "keys", "voices": [5]}])";
    OpenedSong song(songFileOf(songOf(tracks)));
    ASSERT_EQ(song.result, 0);
    // A track kept whole is not a refused one: it adds nothing to skipped, and it is also absent
    // from doc.tracks, which holds just the guitar and the keys.
    EXPECT_EQ(song.extras.skipped, 0u);
    EXPECT_EQ(song.doc.tracks.count, 2u);
    // If ids inside kept text were ignored, the next new id could be one the kept track already
    // uses, and the saved file would hold it twice.
    EXPECT_GT(song.doc.newId(), 50u);

    std::string once = savedTwice(songOf(tracks));
    size_t guitar = at(once, "\"id\": 1");
    size_t kept = at(once, unknown);
    size_t keys = at(once, "\"id\": 3");
    EXPECT_LT(guitar, kept);
    EXPECT_LT(kept, keys);
}

TEST(SongJsonKept, UnknownTrackFirstIsWrittenFirst) {
    // Id 9 is above the guitar's 1, so sorting by id would put this track last. It must come first
    // because no loaded track stood before it.
    const std::string unknown = R"({"id": 9, "kind": "harp"})";
    std::string once = savedTwice(songOf("\"tracks\": [" + unknown + ", " + kGuitar + "]"));
    EXPECT_LT(at(once, unknown), at(once, "\"id\": 1,"));
}

TEST(SongJsonKept, UnknownTrackAfterADeletedTrackGoesLast) {
    const std::string unknown = R"({"id": 9, "kind": "harp"})";
    OpenedSong song(songFileOf(songOf(R"("tracks": [{"id": 1, "tuning": [64]}, )" + unknown + R"(, {"id": 3, "kind": "keys"}])")));
    ASSERT_EQ(song.result, 0);
    // The null row removes track 1, the track the kept one followed. With that neighbour gone, the
    // kept track is written behind track 3, although it stood before it in the file.
    ASSERT_TRUE(song.doc.writeRow(kTableTracks, 1, nullptr, nullptr, nullptr, 0));
    std::string text = songJsonOf(song.doc);
    EXPECT_LT(at(text, "\"id\": 3"), at(text, unknown));
}

TEST(SongJsonKept, SecondUnknownTrackWithTheSameIdIsCounted) {
    OpenedSong song(songFileOf(songOf(R"("tracks": [{"id": 9, "kind": "harp", "n": 1}, {"id": 9, "kind": "harp", "n": 2}])")));
    ASSERT_EQ(song.result, 0);
    // Both items could be kept on their own; the shared id 9 makes the second one counted, and its
    // text is dropped while the first stays.
    EXPECT_EQ(song.extras.skipped, 1u);
    std::string text = songJsonOf(song.doc);
    at(text, "\"n\": 1");
    EXPECT_EQ(text.find("\"n\": 2"), std::string::npos);
}

TEST(SongJsonKept, UnreadMembersOfTracksClipsAndPlacementsGoBackLastInTheirItem) {
    std::string once = savedTwice(songOf(
        R"("tracks": [{"id": 1, "tuning": [64], "voices": [2], "range": [40, 80], "new": {"k": [1]}}],
        "clips": [{"id": 3, "track": 1, "length": 960, "glow": true}],
        "placements": [{"id": 4, "voice": 2, "clip": 3, "start": 0, "span": 0, "tint": "red"}])"));
    size_t voices = at(once, "\"voices\": [2]");
    size_t range = at(once, "\"range\": [40, 80]");
    size_t fresh = at(once, "\"new\": {\"k\": [1]}");
    EXPECT_LT(voices, range);
    EXPECT_LT(range, fresh);
    // The clip in the input has no "notes", yet the save writes the member, and the kept "glow"
    // has to come after it. Kept members thus follow also those the writer adds by itself.
    EXPECT_LT(at(once, "\"notes\""), at(once, "\"glow\": true"));
    EXPECT_LT(at(once, "\"span\": 0"), at(once, "\"tint\": \"red\""));
}

// Enough items that every table is found through its index and the kept
// pieces through their groups: markers given in falling tick order, clips and
// placements in scrambled id order, each with members of its own to keep, a
// second kept track and clips of both kept tracks kept whole. Each item's kept
// member names its own id, so a piece written into the wrong item shows.
TEST(SongJsonKept, ManyItemsKeepTheirOwnMembersAndTheirPlaces) {
    // Voice 8 belongs to kept track 7 and voice 2 to the loaded guitar, so the voice of a
    // placement decides below whether it is loaded or kept as text.
    std::string tracks = std::string("\"tracks\": [{\"id\": 7, \"kind\": \"harp\", \"voices\": [8]}, ") + kGuitar +
                         ", {\"id\": 5, \"kind\": \"harp\"}]";
    std::string markers = "\"markers\": [";
    std::string clips = "\"clips\": [";
    std::string placements = "\"placements\": [";
    constexpr u32 kItems = 150;
    for (u32 i = 0; i < kItems; ++i) {
        // The factors 37, 53 and 71 share no divisor with 150, so each formula runs through all
        // 150 ids once in a scrambled order. Markers start 1000, 1037, 1074, 1111, 1148, 1035. The
        // bases 1000, 2000 and 3000 keep the three ranges apart.
        u32 marker = 1000 + (i * 37) % kItems;
        u32 clip = 2000 + (i * 53) % kItems;
        u32 placement = 3000 + (i * 71) % kItems;
        std::string sep = i ? ", " : "";
        // Ticks fall from 72000 at i = 0 to 480 at i = 149, each used once, so the saved order has
        // to be the exact reverse of the file order.
        markers += sep + "{\"id\": " + std::to_string(marker) + ", \"tick\": " + std::to_string((kItems - i) * 480) +
                   ", \"name\": \"m\", \"own\": " + std::to_string(marker) + "}";
        // Clips with i = 3, 13, 23 and so on, 15 of the 150, belong to kept track 7. The placement
        // made in the same pass uses the same test and names this clip, so voice and clip agree on
        // being kept or loaded.
        clips += sep + "{\"id\": " + std::to_string(clip) + ", \"track\": " + (i % 10 == 3 ? "7" : "1") +
                 ", \"length\": 960, \"own\": " + std::to_string(clip) + "}";
        placements += sep + "{\"id\": " + std::to_string(placement) + ", \"voice\": " + (i % 10 == 3 ? "8" : "2") +
                      ", \"clip\": " + std::to_string(clip) + ", \"start\": " + std::to_string(i * 960) +
                      ", \"own\": " + std::to_string(placement) + "}";
    }
    std::string once = savedTwice(songOf(tracks + ", " + markers + "], " + clips + "], " + placements + "]"));
    Arena arena;
    arena.init(nullptr, 64 * 1024);
    // The parsed values live in the arena, so it may be destroyed only after the last look at
    // song.
    JsonValue* song = jsonParse(once.data(), once.size(), &arena);
    ASSERT_NE(song, nullptr);
    u32 seen = 0;
    for (const char* list : {"markers", "clips", "placements"}) {
        JsonValue* items = song->get(list);
        ASSERT_NE(items, nullptr) << list;
        u32 count = 0;
        // The two defaults differ, -1 and 0, so an item that lost both members cannot pass as
        // equal.
        for (JsonValue* item = items->child; item; item = item->next, ++count)
            EXPECT_EQ(item->integer("own", -1), item->integer("id", 0)) << list << " item " << count;
        // Items kept whole stand in the same list as loaded ones, so each list still has 150
        // entries.
        EXPECT_EQ(count, kItems) << list;
        seen += count;
    }
    EXPECT_EQ(seen, 3 * kItems);
    // Markers come out sorted by tick; the kept tracks stay where they stood.
    i64 tick = -1;
    // Starting from -1 lets the first tick, 480, pass. A marker without a tick would read as -1
    // and fail, and so would two equal ticks, since the order must rise strictly.
    for (JsonValue* m = song->get("markers")->child; m; m = m->next) {
        EXPECT_LT(tick, m->integer("tick", -1));
        tick = m->integer("tick", -1);
    }
    JsonValue* first = song->get("tracks")->child;
    ASSERT_TRUE(first && first->next && first->next->next);
    EXPECT_EQ(first->integer("id", 0), 7);
    EXPECT_EQ(first->next->integer("id", 0), 1);
    EXPECT_EQ(first->next->next->integer("id", 0), 5);
    arena.destroy();
}

TEST(SongJsonKept, ClipsAndPlacementsOfAKeptTrackAreKeptWhole) {
    const std::string clip = R"({"id": 20, "track": 9, "length": 960, "notes": [{"id": 60}]})";
    // A placement has no track member. What ties this one to the kept track is voice 22, listed by
    // track 9, and clip 20, which is itself kept.
    const std::string placement = R"({"id": 21, "voice": 22, "clip": 20, "start": 0})";
    const std::string lane = R"({"id": 23, "track": 9, "target": "volume"})";
    std::string song = songOf(R"("tracks": [{"id": 9, "kind": "harp", "voices": [22]}, )" + std::string(kGuitar) +
                              "], \"clips\": [" + clip + R"(, {"id": 30, "track": 1, "length": 960}],
        "placements": [)" + placement + R"(, {"id": 31, "voice": 2, "clip": 30, "start": 0, "span": 0}],
        "automation": [)" + lane + "]");
    OpenedSong opened(songFileOf(song));
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(opened.extras.skipped, 0u);
    // Only clip 30 and placement 31 become rows. Clip 20 and placement 21 stay as text and are not
    // counted as skipped either.
    EXPECT_EQ(opened.doc.contents.count, 1u);
    EXPECT_EQ(opened.doc.instances.count, 1u);
    // The highest id in the song is 60, on a note inside the kept clip, so the search for used ids
    // has to go below the top members of a kept item.
    EXPECT_GT(opened.doc.newId(), 60u);
    std::string once = savedTwice(song);
    // The kept clip and placement came first in the input but are written after the loaded ones.
    // The order among neighbours is restored for tracks, not for these lists.
    EXPECT_LT(at(once, "\"id\": 30"), at(once, clip));
    EXPECT_LT(at(once, "\"id\": 31"), at(once, placement));
    at(once, lane);
}

TEST(SongJsonKept, ASecondKeptClipWithTheSameIdIsCounted) {
    OpenedSong song(songFileOf(songOf(R"("tracks": [{"id": 9, "kind": "harp"}],
        "clips": [{"id": 20, "track": 9, "n": 1}, {"id": 20, "track": 9, "n": 2}])")));
    ASSERT_EQ(song.result, 0);
    EXPECT_EQ(song.extras.skipped, 1u);
    EXPECT_EQ(songJsonOf(song.doc).find("\"n\": 2"), std::string::npos);
}

// A later member of a name the reader took first is not kept: written back it
// would be the one read next time.
TEST(SongJsonKept, RepeatedMemberNamesAreNotKept) {
    std::string once = savedTwice(songOf(R"("tracks": [{"id": 1, "tuning": [64], "written": 0, "written": 5, "x": 1, "x": 2}],
        "buses": 1, "buses": [{"id": 8, "name": "B"}], "extra": 1, "extra": 2)"));
    EXPECT_EQ(once.find("\"written\""), std::string::npos);
    at(once, "\"x\": 1");
    // "x" is a name the loader does not read, so the first one is kept and the second dropped;
    // "written" disappears completely, as the loader read the first and keeps no second.
    EXPECT_EQ(once.find("\"x\": 2"), std::string::npos);
    at(once, "\"extra\": 1");
    EXPECT_EQ(once.find("\"extra\": 2"), std::string::npos);
    // The first "buses" is a number and gives no bus. The second is a proper list, but it is
    // neither loaded nor kept, so the save has no "buses" at all.
    EXPECT_EQ(once.find("\"buses\""), std::string::npos);
}

// An item whose id a kept item of its list holds is counted, so what hangs on
// the id stays with one of them.
TEST(SongJsonKept, IdsOfKeptItemsAreTaken) {
    OpenedSong song(songFileOf(songOf(R"("tracks": [{"id": 9, "kind": "harp", "voices": [22]}, {"id": 9, "tuning": [64]},
        {"id": 1, "tuning": [64], "voices": [2]}],
        "clips": [{"id": 30, "track": 1, "length": 960}, {"id": 30, "track": 9}, {"id": 20, "track": 9},
                  {"id": 20, "track": 1, "length": 960}],
        "placements": [{"id": 31, "voice": 2, "clip": 30, "start": 0}, {"id": 32, "voice": 22, "clip": 20},
                       {"id": 32, "voice": 2, "clip": 30, "start": 0}])")));
    ASSERT_EQ(song.result, 0);
    // The four are the second track 9, the second clip 30, the second clip 20 and the second
    // placement 32. The first item of an id wins in both directions: a kept one shuts out a
    // loadable one, and loaded clip 30 shuts out one of the kept track.
    EXPECT_EQ(song.extras.skipped, 4u);
    EXPECT_EQ(song.doc.tracks.count, 1u);
    EXPECT_EQ(song.doc.contents.count, 1u);
    EXPECT_EQ(song.doc.instances.count, 1u);
    // The three kept pieces are track 9, clip 20 and placement 32.
    EXPECT_EQ(song.doc.keptItems.count, 3u);
}

TEST(SongJsonKept, MarkersKeepOnlyTheMembersOfTheMarkerLoaded) {
    std::string once = savedTwice(songOf(R"("markers": [{"id": 5, "tick": 0, "name": "A", "a": 1},
        {"id": 5, "tick": 960, "name": "B", "b": 2}, {"id": 6, "tick": 1920, "name": "", "c": 3}])"));
    EXPECT_LT(at(once, "\"name\": \"A\""), at(once, "\"a\": 1"));
    // "b" sat on the second marker with id 5 and "c" on a marker with an empty name. Neither
    // marker is loaded, so their unread members go with them.
    EXPECT_EQ(once.find("\"b\""), std::string::npos);
    EXPECT_EQ(once.find("\"c\""), std::string::npos);
}

// The first item of an id was counted and a later one loaded: the first's
// unread members that the loader reads on the later one are not carried over,
// so no member stands twice in the loaded track.
// Of two items with one id only the loaded one is in the song: its own unread
// members come back, and nothing of the counted one is lent to it (a member
// written twice would change what the next open reads).
TEST(SongJsonKept, OnlyTheLoadedItemOfAnIdKeepsItsMembers) {
    std::string once = savedTwice(songOf(R"("tracks": [{"id": 2, "tuniig": [64], "soundFont": false, "volume": 90},
        {"id": 2, "kind": "drums", "sgundFont": true, "volume": 80, "extra": {"a": [1]}}])"));
    at(once, "\"extra\": {\"a\": [1]}");
    at(once, "\"sgundFont\": true");
    EXPECT_EQ(once.find("tuniig"), std::string::npos);
    EXPECT_EQ(once.find("\"volume\": 90"), std::string::npos);
    EXPECT_EQ(once.find("\"soundFont\": false"), std::string::npos);
}

// keepUnknown on its own: which items of a list have their unread members kept.
TEST(SongJsonKept, OnlyTheFirstItemOfAnIdHasItsMembersKept) {
    Document doc;
    doc.init(nullptr);
    Arena arena;
    arena.init(nullptr, 4096);
    const std::string text =
        R"({"markers": [{"id": 5, "x": 1}, {"id": 5, "y": 2}, {"id": 0, "z": 3}, "no", {"id": 6}], "top": 7})";
    JsonValue* song = jsonParse(text.data(), text.size(), &arena);
    ASSERT_NE(song, nullptr);
    // The result is dropped; the call matters because it marks "markers" as read. keepUnknown then
    // looks inside the list for unread members and keeps only "top" from the song object itself.
    song->get("markers");
    Loader loader;
    loader.begin(&doc, nullptr, nullptr, &arena, nullptr, 2);
    loader.keepUnknown(song);
    // Of the five list entries only the first leaves something: "y" is on a repeated id, "z" on id
    // 0, "no" is not an object, and the item with id 6 has no further member. With "top" that
    // makes two.
    ASSERT_EQ(doc.keptItems.count, 2u);
    const KeptJson& top = doc.keptItems[0];
    EXPECT_EQ(top.list, kKeptSong);
    // nameAt is an offset into keptTexts, where names end in a zero. The value is taken by its
    // offset and length instead.
    EXPECT_STREQ(&doc.keptTexts[top.nameAt], "top");
    const KeptJson& x = doc.keptItems[1];
    EXPECT_EQ(x.list, kKeptMarkers);
    EXPECT_EQ(x.key, 5u);
    EXPECT_EQ(x.whole, 0);
    EXPECT_STREQ(&doc.keptTexts[x.nameAt], "x");
    EXPECT_EQ(std::string(&doc.keptTexts[x.valueAt], x.valueLength), "1");
    // The id 5 of the item whose member was kept raises maxId. The item with id 6 has nothing to
    // keep and leaves it unchanged here.
    EXPECT_EQ(loader.maxId, 5u);
    // The loader was given pointers to both the document and the arena, so it ends before either
    // is destroyed.
    loader.end();
    arena.destroy();
    doc.destroy();
}

TEST(SongJsonKept, KeptPiecesAreWrittenByKindAndKey) {
    Document doc;
    doc.init(nullptr);
    // The last argument is the length of the text in bytes. Number 4 is used under two kinds and
    // both pieces stay, since a repeat counts only within one kind.
    keepWholeText(doc, kKeptOutputs, 4, "{\"o\": 1}", 8);
    keepWholeText(doc, kKeptControls, 4, "[1,2]", 5);
    keepWholeText(doc, kKeptOutputs, 6, "{\"o\": 2}", 8);
    ASSERT_EQ(doc.keptItems.count, 3u);
    EXPECT_EQ(doc.keptItems[0].after, 4u);
    JsonWriter w;
    w.init(nullptr);
    w.beginArray(true);
    // Writes the pieces of one kind into the open array. The controls piece, stored between the
    // two outputs, must not appear, and the writer puts the separators in.
    writeKeptAll(doc, w, kKeptOutputs);
    w.endArray();
    EXPECT_EQ(std::string(w.text.items, w.text.count), "[{\"o\": 1}, {\"o\": 2}]");
    w.destroy();
    doc.destroy();
}

TEST(SongJsonKept, CountedItemsLoseTheirUnreadMembers) {
    // A placement on a missing voice is counted: its unread member is not
    // written, and the next id still passes it.
    OpenedSong song(songFileOf(songOf("\"tracks\": [" + std::string(kGuitar) + R"(],
        "clips": [{"id": 3, "track": 1, "length": 960}],
        "placements": [{"id": 70, "voice": 99, "clip": 3, "start": 0, "lost": 1}])")));
    ASSERT_EQ(song.result, 0);
    EXPECT_EQ(song.extras.skipped, 1u);
    EXPECT_EQ(songJsonOf(song.doc).find("\"lost\""), std::string::npos);
    EXPECT_GT(song.doc.newId(), 70u);
}

// --- Conversions of older files ---------------------------------------------------------------

std::string clipWith(const std::string& notes, const std::string& more = "") {
    // Puts the notes into clip 3 of track 1, 3840 ticks long. The text in more follows the closed
    // "clips" list, so it has to begin with a comma.
    return songOf("\"tracks\": [" + std::string(kGuitar) + R"(], "clips": [{"id": 3, "track": 1, "length": 3840,
        "notes": [)" + notes + "]}]" + more);
}

// Builds a note without an id; the tests find notes by their position in the clip. The
// articulations are passed with their quotes, and an empty text leaves the whole member out.
std::string fretted(int start, int string, const char* articulations) {
    return "{\"start\": " + std::to_string(start) + ", \"length\": 240, \"string\": " + std::to_string(string) +
           ", \"fret\": 5" + (articulations[0] ? std::string(", \"articulations\": [") + articulations + "]" : "") + "}";
}

// The two expected values are complete flag sets compared for equality, so a mark left behind on
// the old note fails as surely as one that never arrived.
struct LegatoCase {
    const char* name;
    const char* format;
    std::string notes;
    std::string more;
    u32 first;   // flags of note 0 after loading
    u32 second;  // flags of note 1
};

TEST(SongJsonKept, OlderFilesHammerOnsMoveToTheNoteTheyStartFrom) {
    // In version 1 the mark stands on the later note. A hammer-on at 480 moves to the note at 0 on
    // the same string, while its vibrato stays. In the looping case a span of 7680 plays the
    // 3840-tick clip twice, so the note at 0 sounds again at 3840, after the one at 480, which
    // gets the pull-off.
    const LegatoCase cases[] = {
        {"version 1 moves", kFormatV1, fretted(0, 3, "") + ", " + fretted(480, 3, "\"hammerOn\", \"vibrato\""), "", kHammerOn,
         kVibrato},
        {"version 2 keeps", kFormatV2, fretted(0, 3, "") + ", " + fretted(480, 3, "\"hammerOn\""), "", 0, kHammerOn},
        {"pull-off replaces the earlier mark", kFormatV1,
         fretted(0, 3, "\"pullOff\"") + ", " + fretted(480, 3, "\"hammerOn\""), "", kHammerOn, 0},
        {"no note before: dropped", kFormatV1, fretted(0, 3, "\"pullOff\"") + ", " + fretted(480, 2, ""), "", 0, 0},
        // One placement looping the clip: the first note on the string comes
        // from the clip's last note on it.
        {"looping placement", kFormatV1, fretted(0, 3, "\"pullOff\"") + ", " + fretted(480, 3, ""),
         R"(, "placements": [{"id": 4, "voice": 2, "clip": 3, "start": 0, "span": 7680}])", 0, kPullOff},
    };
    for (const LegatoCase& c : cases) {
        OpenedSong song(songFileOf(clipWith(c.notes, c.more), c.format));
        ASSERT_EQ(song.result, 0) << c.name;
        EXPECT_EQ(song.extras.skipped, 0u) << c.name;
        EXPECT_EQ(flagsOf(song.doc, 3, 0), c.first) << c.name;
        EXPECT_EQ(flagsOf(song.doc, 3, 1), c.second) << c.name;
    }
}

TEST(SongJsonKept, HammerOnFromThePlacementBefore) {
    std::string song = songOf("\"tracks\": [" + std::string(kGuitar) + R"(], "clips": [
        {"id": 3, "track": 1, "length": 960, "notes": [)" + fretted(0, 1, "") + R"(]},
        {"id": 4, "track": 1, "length": 960, "notes": [)" + fretted(0, 1, "\"hammerOn\"") + R"(]}],
        "placements": [{"id": 5, "voice": 2, "clip": 3, "start": 0, "span": 0},
                       {"id": 6, "voice": 2, "clip": 4, "start": 960, "span": 0}])");
    OpenedSong opened(songFileOf(song, kFormatV1));
    ASSERT_EQ(opened.result, 0);
    // The marked note is the first in its clip, so the search goes on into the placement before it
    // on voice 2. The mark ends up on the note of clip 3, a different clip from the one that
    // carried it.
    EXPECT_EQ(flagsOf(opened.doc, 3, 0), kHammerOn);
    EXPECT_EQ(flagsOf(opened.doc, 4, 0), 0u);
}

TEST(SongJsonKept, LegatoSlideMarksBecomeSlides) {
    // These cases use version 2, so this conversion is not limited to version 1 as the hammer-on
    // move is. The slide to the next note replaces the earlier note's slideOut but leaves its
    // vibrato. A note at the same start does not count as earlier, so the marked one slides in.
    const LegatoCase cases[] = {
        {"earlier note slides to the next", kFormatV2,
         fretted(0, 3, "\"slideOut\", \"vibrato\"") + ", " + fretted(480, 3, "\"legatoSlide\""), "",
         kSlideToNext | kVibrato, 0},
        {"first on its string slides in", kFormatV2, fretted(0, 2, "") + ", " + fretted(480, 3, "\"legatoSlide\""), "", 0,
         kSlideIn},
        {"same start slides in", kFormatV2, fretted(0, 3, "") + ", " + fretted(0, 3, "\"legatoSlide\""), "", 0, kSlideIn},
    };
    for (const LegatoCase& c : cases) {
        OpenedSong song(songFileOf(clipWith(c.notes, c.more), c.format));
        ASSERT_EQ(song.result, 0) << c.name;
        EXPECT_EQ(flagsOf(song.doc, 3, 0), c.first) << c.name;
        EXPECT_EQ(flagsOf(song.doc, 3, 1), c.second) << c.name;
    }
    (void)kSlideOut;
}

TEST(SongJsonKept, OlderLanePointsBecomeOneClipToTheNextBar) {
    OpenedSong song(songFileOf(songOf("\"tracks\": [" + std::string(kGuitar) + R"(],
        "automation": [{"id": 8, "track": 1, "target": "volume", "points": [[0, 10, "linear"], [5000, 90, "linear"]]}])")));
    ASSERT_EQ(song.result, 0);
    EXPECT_EQ(song.extras.skipped, 0u);
    ASSERT_EQ(song.doc.autoContents.count, 1u);
    const DocAutoContent& c = song.doc.autoContents[0];
    EXPECT_EQ(c.laneId, 8u);
    // The last point is at 5000 and the clip runs on to the bar line after it, at 7680.
    EXPECT_EQ(c.length, 7680);
    EXPECT_EQ(c.points.count, 2u);
    ASSERT_EQ(song.doc.autoInstances.count, 1u);
    // The single placement starts at 0, so the points keep the song positions they had in the
    // older lane.
    EXPECT_EQ(song.doc.autoInstances[0].start, 0);
}

TEST(SongJsonKept, DoubledTracksGetTwoTakes) {
    OpenedSong song(songFileOf(songOf(R"("tracks": [{"id": 1, "tuning": [64], "doubled": true}, {"id": 2, "tuning": [64]}])")));
    ASSERT_EQ(song.result, 0);
    EXPECT_EQ(patchTakes(song.doc, 1), 2u);
    EXPECT_NE(patchTakes(song.doc, 2), 2u);
    // The takes now live in the track's patch. "doubled" must not come back as a kept member
    // either, or the next open would convert it again.
    EXPECT_EQ(songJsonOf(song.doc).find("doubled"), std::string::npos);
}

// Every doubled track gets its takes, however many there are.
TEST(SongJsonKept, SeventyDoubledTracks) {
    std::string tracks = "\"tracks\": [";
    // Seventy tracks are more than the bits of a 64-bit word, so a set of that size would lose the
    // last six.
    for (u32 i = 1; i <= 70; ++i)
        tracks += (i > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"tuning\": [64], \"doubled\": true}";
    OpenedSong song(songFileOf(songOf(tracks + "]")));
    ASSERT_EQ(song.result, 0);
    for (u32 i = 1; i <= 70; ++i) EXPECT_EQ(patchTakes(song.doc, i), 2u) << "track " << i;
}

}  // namespace
}  // namespace vx::test
