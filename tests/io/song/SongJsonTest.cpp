/*
 * Tests the JSON form of a song in both directions, against a Document held in memory. One group
 * saves a document, opens the bytes again and compares hash, fields and text. A table of small
 * hand-written songs goes through the reader, and describe() turns the part under test into a
 * short string that is compared together with the count of skipped items. The writing tests put
 * rows into a document and look for exact text in the output of songJsonOf(). Documents made with
 * init() are released by an explicit destroy(), while OpenedSong needs no such call here.
 */
#include "core/io/song/SongJson.h"

#include <cstring>
#include <string>

#include "core/app/Uuid.h"
#include "tests/io/song/SongFixture.h"
#include "tests/io/song/SongTestSupport.h"

namespace vx {
namespace {

using test::entryText;
using test::OpenedSong;
using test::savedBytes;
using test::songFileOf;

// Runs the song writer alone, without building a saved file around the text. The bytes are copied
// into the string by count before destroy(), because the text buffer belongs to the writer.
std::string songJsonOf(const Document& doc) {
    JsonWriter w;
    w.init(nullptr);
    writeSong(doc, w, nullptr);
    std::string out(w.text.items, w.text.count);
    w.destroy();
    return out;
}

// --- Round trip ----------------------------------------------------------------------------

TEST(SongJsonRoundTrip, GeneratedSong) {
    // Stands outside the inner block so that the strings and the opened song, which are released
    // at the closing brace, are gone before expectNoLeak() runs. Moving that call inside the block
    // would report memory that is still in use.
    test::LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        test::GeneratedSong made = test::generateSong(doc, 3000);
        // A refused edit would leave a smaller song than intended, and the comparisons below could
        // still pass on it.
        ASSERT_EQ(made.refused, 0u);
        ASSERT_GE(made.notes, 3000u);

        std::string first = savedBytes(doc);
        OpenedSong opened(first);
        // An assertion rather than an expectation: after a failed open the fields below would say
        // nothing about the round trip.
        ASSERT_EQ(opened.result, kOpenLoaded);
        EXPECT_EQ(opened.extras.skipped, 0u);
        EXPECT_EQ(opened.doc.hash(), doc.hash());
        EXPECT_TRUE(opened.doc.songId == doc.songId);
        // From here on some members are compared with literals instead of with doc. If the
        // generated song left them at their defaults, comparing the two documents would pass even
        // when the reader ignored the members. Kind 2 and source 1 are the codes that the member
        // table below reads from "tab" and "read".
        EXPECT_EQ(opened.doc.coverKind, 2);
        EXPECT_EQ(opened.doc.coverFrom, 1);
        EXPECT_EQ(opened.doc.loop.start, 960);
        EXPECT_EQ(opened.doc.loop.end, 7680);
        EXPECT_EQ(opened.doc.loop.enabled, 1);
        EXPECT_EQ(opened.doc.syncLeader, kSyncLeaderTab);
        // The reader works out its own next id, so a higher one is fine. A lower one could hand
        // out an id that the song already uses.
        EXPECT_GE(opened.doc.nextId, doc.nextId);
        // The ramps are not part of the hash.
        ASSERT_EQ(opened.doc.tempo.events.count, doc.tempo.events.count);
        // The counts were asserted equal just before, so the same index is valid in both lists.
        for (u32 i = 0; i < doc.tempo.events.count; ++i)
            EXPECT_EQ(opened.doc.tempo.events[i].ramp, doc.tempo.events[i].ramp) << i;

        // Saves the opened document again. Only the song.json entries of the two files are
        // compared, so this makes no demand on the other bytes of the saved files.
        std::string second = savedBytes(opened.doc);
        std::string firstSong = entryText(first, "song.json");
        std::string secondSong = entryText(second, "song.json");
        // The sizes are checked on their own so that a failure shows two numbers. The text check
        // uses EXPECT_TRUE on the comparison, which keeps gtest from printing two songs of
        // thousands of notes.
        EXPECT_EQ(firstSong.size(), secondSong.size());
        EXPECT_TRUE(firstSong == secondSong) << "the second save's song.json differs";
        doc.destroy();
    }
    // Needs doc.destroy() to have run as well, since the document does not give its memory back by
    // going out of scope.
    live.expectNoLeak();
}

// Fixes what a document holds straight after init(): 120 bpm at tick 0, 4/4 from bar 0, no key and
// a loop that is off. Reading that text must give the same hash and writing it again the same
// characters.
TEST(SongJsonRoundTrip, EmptySong) {
    Document doc;
    doc.init(nullptr);
    std::string json = songJsonOf(doc);
    // rfind() with position 0 can only match at the start, so a result of 0 means that the text
    // begins with this prefix. Order, spaces and line breaks up to the loop are fixed by it; what
    // follows is left open.
    EXPECT_EQ(json.rfind("{\n  \"ppq\": 960,\n  \"tempo\": [{\"tick\": 0, \"bpm\": 120}],\n  \"meter\": "
                         "[{\"bar\": 0, \"numerator\": 4, \"denominator\": 4}],\n  \"keys\": [],\n  \"loop\": "
                         "{\"start\": 0, \"end\": 0, \"enabled\": false},\n",
                         0),
              0u)
        << json;
    OpenedSong opened(songFileOf(json));
    ASSERT_EQ(opened.result, kOpenLoaded);
    EXPECT_EQ(opened.doc.hash(), doc.hash());
    EXPECT_EQ(opened.extras.skipped, 0u);
    EXPECT_EQ(songJsonOf(opened.doc), json);
    doc.destroy();
}

// --- Song-wide members: the reader's rules ----------------------------------------------------

enum Probe { kTempo, kMeter, kKeys, kLoop, kStyle, kFonts, kMaster, kInfo, kCover, kSongId, kSync };

// Renders one part of a document as text, so that a table row can state its expected result as a
// plain string. A suffix shows a flag that is set: "0:95r" is tick 0 at 95 bpm with a ramp,
// "0:2/4p" is bar 0 in 2/4 with a pickup, and "1:-7m" is bar 1 with seven flats in minor. Items
// are joined by one space, and an empty list gives an empty string.
std::string describe(const Document& doc, Probe probe) {
    std::string out;
    char buffer[128];
    switch (probe) {
        case kTempo:
            for (const TempoEvent& e : doc.tempo.events) {
                // The separator depends on out being empty, so the first item has no leading
                // space. %g prints 120 rather than 120.000000, which keeps the expected strings
                // short.
                std::snprintf(buffer, sizeof buffer, "%s%lld:%g%s", out.empty() ? "" : " ", (long long)e.tick,
                              e.bpm, e.ramp ? "r" : "");
                out += buffer;
            }
            return out;
        case kMeter:
            for (const MeterEvent& e : doc.meter.events) {
                std::snprintf(buffer, sizeof buffer, "%s%u:%u/%u%s", out.empty() ? "" : " ", e.bar, e.numerator,
                              e.denominator, e.pickup ? "p" : "");
                out += buffer;
            }
            return out;
        case kKeys:
            for (const KeyEvent& e : doc.keys) {
                std::snprintf(buffer, sizeof buffer, "%s%u:%d%s", out.empty() ? "" : " ", e.bar, e.fifths,
                              e.minor ? "m" : "");
                out += buffer;
            }
            return out;
        case kLoop:
            std::snprintf(buffer, sizeof buffer, "%lld-%lld%s", (long long)doc.loop.start, (long long)doc.loop.end,
                          doc.loop.enabled ? " on" : "");
            return buffer;
        // The style is readable even when the document stores none, and then shows the defaults.
        // The suffix " row" tells the two apart: without it, a refused style and a stored style
        // with default values would look the same.
        case kStyle: {
            const ScoreStyle& s = *doc.scoreStyle();
            std::snprintf(buffer, sizeof buffer, "staff %u min %u repeats %u margins %u,%u,%u,%u%s", s.staffSize,
                          s.minStaffSize, s.repeats, s.margins[0], s.margins[1], s.margins[2], s.margins[3],
                          doc.scoreStyles.count ? " row" : "");
            return buffer;
        }
        case kFonts: {
            const ScoreStyle& s = *doc.scoreStyle();
            std::snprintf(buffer, sizeof buffer, "fonts %u %u custom %u %u sizes %u %u faces %u %u", s.textFonts[0],
                          s.textFonts[1], s.customFonts[0], s.customFonts[1], s.textSizes[0], s.textSizes[1],
                          s.textFaces[0], s.textFaces[1]);
            return buffer;
        }
        // Same use of " row" as for the style: 100 without it means that no master row was stored
        // and the default volume answers.
        case kMaster:
            std::snprintf(buffer, sizeof buffer, "%u%s", doc.masterVolume(), doc.masterRows.count ? " row" : "");
            return buffer;
        case kInfo:
            // There is no default row to fall back on here, so the count must be checked before
            // element 0 is read.
            if (!doc.songInfo.count) return "none";
            return std::string(doc.songInfo[0].subtitle) + "|" + doc.songInfo[0].artist + "|" +
                   doc.songInfo[0].composer + "|" + doc.songInfo[0].arranger;
        case kCover:
            std::snprintf(buffer, sizeof buffer, "%u/%u", doc.coverKind, doc.coverFrom);
            return buffer;
        // The text is formatted from the stored id, not copied from the input, so lower-case
        // digits in the file come back as upper-case ones.
        case kSongId: {
            if (!doc.hasSongId()) return "none";
            char text[kUuidTextCapacity];
            formatUuid(doc.songId, text);
            return text;
        }
        case kSync:
            std::snprintf(buffer, sizeof buffer, "leader %u pins %u", doc.syncLeader, doc.syncPins.count);
            return buffer;
    }
    // Reached only by a probe that matches none of the cases above.
    return out;
}

// One song-wide member as the reader meets it, with the state it must leave behind.
struct MemberCase {
    const char* members;  // inside the song object, after "ppq"
    Probe probe;
    const char* expected;
    // Expected number of items the reader reports as skipped. Zero does not mean that the input
    // was accepted: a master volume of 128 is ignored without being counted.
    u32 skipped;
};

// Lists come back sorted by position, so a meter at bar 4 given before one at bar 0 reads "0:2/4p
// 4:5/8". Style fields stand or fall together: margins of 10 and 2001 leave even the first at 540
// and count once. A minimum staff size of 600 alone lifts the staff size from 500 to 600, but next
// to an explicit 400 it refuses the style. Repeats are bits: the default 11 lacks only "simile"
// (4), and "codas" (8) with "simile" gives 12, while unknown entries add nothing.
const MemberCase kMemberCases[] = {
    // Tempo: out-of-range items are counted; a later item at a tick replaces.
    {R"("tempo": [{"tick": 0, "bpm": 2001}, {"tick": 0, "bpm": 0.5}, {"tick": -1, "bpm": 90}])", kTempo, "0:120", 3},
    {R"("tempo": [{"tick": 0, "bpm": 90}, {"tick": 0, "bpm": 95, "ramp": true}, {"tick": 960, "bpm": 2000}])",
     kTempo, "0:95r 960:2000", 0},
    {R"("tempo": [{"bpm": 90}, "x", {"tick": 960}])", kTempo, "0:120", 3},
    {R"("tempo": {"tick": 0, "bpm": 90})", kTempo, "0:120", 0},
    {R"("tempo": [{"tick": 4294967296, "bpm": 90}])", kTempo, "0:120", 1},
    // Meter.
    {R"("meter": [{"bar": 0, "numerator": 3, "denominator": 3}, {"bar": 1, "numerator": 0, "denominator": 4}])",
     kMeter, "0:4/4", 2},
    {R"("meter": [{"bar": 4, "numerator": 5, "denominator": 8, "pickup": true}, {"bar": 0, "numerator": 2, "denominator": 4, "pickup": true}])",
     kMeter, "0:2/4p 4:5/8", 0},
    {R"("meter": [{"bar": 100001, "numerator": 3, "denominator": 4}, {"bar": 2, "numerator": 100, "denominator": 4}])",
     kMeter, "0:4/4", 2},
    {R"("meter": [{"bar": 2, "numerator": 3, "denominator": 4}, {"bar": 2, "numerator": 6, "denominator": 8}])",
     kMeter, "0:4/4 2:6/8", 0},
    // Keys: the first item of a bar wins.
    {R"("keys": [{"bar": 3, "fifths": 2}, {"bar": 3, "fifths": -1, "minor": true}, {"bar": 1, "fifths": -7, "minor": true}])",
     kKeys, "1:-7m 3:2", 1},
    {R"("keys": [{"bar": 0, "fifths": 8}, {"bar": 0}, {"fifths": 1}])", kKeys, "", 3},
    // Loop.
    {R"("loop": {"start": 100, "end": 50})", kLoop, "0-0", 1},
    {R"("loop": {"start": 0, "end": 0, "enabled": false})", kLoop, "0-0", 0},
    {R"("loop": {"start": -5, "end": 0})", kLoop, "0-0", 0},
    {R"("loop": {"start": 480, "end": 960, "enabled": true})", kLoop, "480-960 on", 0},
    // Style.
    {R"("style": {"minStaffSize": 600})", kStyle, "staff 600 min 600 repeats 11 margins 540,540,480,480 row", 0},
    {R"("style": {"minStaffSize": 600, "staffSize": 400})", kStyle,
     "staff 500 min 250 repeats 11 margins 540,540,480,480", 1},
    {R"("style": {"repeats": []})", kStyle, "staff 500 min 250 repeats 0 margins 540,540,480,480 row", 0},
    {R"("style": {"repeats": ["codas", "simile", "other", 3]})", kStyle,
     "staff 500 min 250 repeats 12 margins 540,540,480,480 row", 0},
    {R"("style": {"margins": [10, 20.9]})", kStyle, "staff 500 min 250 repeats 11 margins 10,20,480,480 row", 0},
    {R"("style": {"margins": [10, 2001]})", kStyle, "staff 500 min 250 repeats 11 margins 540,540,480,480", 1},
    {R"("style": {"partNames": 4})", kStyle, "staff 500 min 250 repeats 11 margins 540,540,480,480", 1},
    {R"("style": {"playedShortest": 12})", kStyle, "staff 500 min 250 repeats 11 margins 540,540,480,480", 1},
    {R"("style": {"spacing": 49})", kStyle, "staff 500 min 250 repeats 11 margins 540,540,480,480", 1},
    {R"("style": {"staffSize": 1201})", kStyle, "staff 500 min 250 repeats 11 margins 540,540,480,480", 1},
    {R"("style": "big")", kStyle, "staff 500 min 250 repeats 11 margins 540,540,480,480", 0},
    {R"("style": {"fonts": {"titles": "custom2"}, "customFonts": [5]})", kFonts,
     "fonts 0 0 custom 5 0 sizes 0 0 faces 0 0", 0},
    {R"("style": {"fonts": {"titles": "custom1", "chords": "jazz"}, "customFonts": [5, -1]})", kFonts,
     "fonts 5 4 custom 5 0 sizes 0 0 faces 0 0", 0},
    {R"("style": {"fonts": {"titles": "comic"}, "textSizes": {"titles": 49, "chords": 200}, "textFaces": {"titles": "bold", "chords": "heavy"}})",
     kFonts, "fonts 0 0 custom 0 0 sizes 0 200 faces 2 0", 0},
    // Master.
    {R"("master": {"volume": 100})", kMaster, "100", 0},
    {R"("master": {"volume": 128})", kMaster, "100", 0},
    {R"("master": {"volume": 0})", kMaster, "0 row", 0},
    // Info: texts cut at a character boundary to 63 bytes.
    {R"("info": {"artist": "Someone", "arranger": 5})", kInfo, "|Someone||", 0},
    {R"("info": {"subtitle": ""})", kInfo, "none", 0},
    // Cover and song id.
    {R"("cover": {"kind": "tab", "from": "read"})", kCover, "2/1", 0},
    {R"("cover": {"kind": "poster", "from": 3})", kCover, "0/0", 0},
    {R"("songId": "0123abcd-4567-89ab-cdef-0123456789ab")", kSongId, "0123ABCD-4567-89AB-CDEF-0123456789AB", 0},
    {R"("songId": "0123abcd-4567-89ab-cdef-0123456789a")", kSongId, "none", 0},
    // Sync: a pin without "seconds" is counted, as is one on a missing lane.
    {R"("sync": {"leader": "tab", "pins": [{"id": 5, "recording": 1, "tick": 0}, {"id": 6, "recording": 1, "tick": 0, "seconds": 1}]})",
     kSync, "leader 1 pins 0", 2},
    {R"("sync": {"leader": "Tab"})", kSync, "leader 0 pins 0", 0},
};

// Opens each row as a song of its own, so nothing carries over between rows. The upside-down loop,
// start 100 and end 50, must leave "0-0" and one skipped item; the loop from -5 to 0 also leaves
// "0-0" but counts nothing. That is why both the state and the count are checked.
TEST(SongJsonMembers, ReaderRules) {
    for (const MemberCase& c : kMemberCases) {
        // The row's text goes unchanged into the song object after "ppq", so it must be a complete
        // member without a trailing comma.
        std::string json = std::string("{\"ppq\": 960, ") + c.members + "}";
        OpenedSong opened(songFileOf(json));
        ASSERT_EQ(opened.result, kOpenLoaded) << json;
        EXPECT_EQ(describe(opened.doc, c.probe), c.expected) << "input: " << c.members;
        EXPECT_EQ(opened.extras.skipped, c.skipped) << "input: " << c.members;
    }
}

// --- Writing ------------------------------------------------------------------------------------

TEST(SongJsonWrite, StyleOnlyWhenNotDefault) {
    Document doc;
    doc.init(nullptr);
    ScoreStyle style = defaultScoreStyle();
    // Stores a row that equals the defaults. The writer must leave "style" out because of the
    // values, not because the row is missing.
    doc.writeRow(kTableScoreStyle, 1, &style, nullptr, nullptr, 0);
    EXPECT_EQ(songJsonOf(doc).find("\"style\""), std::string::npos);

    style.landscape = 1;
    // Uses the same table and key as before, so the changed style takes the place of the default
    // one.
    doc.writeRow(kTableScoreStyle, 1, &style, nullptr, nullptr, 0);
    std::string json = songJsonOf(doc);
    size_t at = json.find("\"style\": ");
    ASSERT_NE(at, std::string::npos) << json;
    // The style is written on one line, so the text up to the next line break is the whole member
    // with its trailing comma.
    std::string line = json.substr(at, json.find('\n', at) - at);
    // Compares the complete line, which fixes the names, their order and the written form of each
    // value. Only landscape differs from the defaults, so changing a default or adding a written
    // field means changing this text too. An empty "fonts" object is still written.
    EXPECT_EQ(line,
              "\"style\": {\"page\": \"a4\", \"landscape\": true, \"fit\": true, \"hideEmpty\": true, \"partNames\": 1, "
              "\"barNumbers\": 1, \"tabBlanks\": true, \"multiRests\": false, \"drumBeams\": \"flat\", \"swing\": "
              "\"straight\", \"dynamics\": \"velocities\", \"chordDiagrams\": false, \"hairpins\": true, \"repeats\": "
              "[\"barlines\", \"endings\", \"codas\"], \"fonts\": {}, \"pedals\": \"lines\", \"staffSize\": 500, "
              "\"minStaffSize\": 250, \"margins\": [540, 540, 480, 480], \"spacing\": 100, \"systemGap\": 40, "
              "\"barsPerSystem\": 0, \"playedShortest\": 16, \"playedFill\": \"beat\", \"playedHold\": false},");
    doc.destroy();
}

TEST(SongJsonWrite, StyleFieldsRoundTrip) {
    // Every field away from its default, through the writer and the reader.
    ScoreStyle style = defaultScoreStyle();
    // The values must differ from the defaults and still lie inside the reader's ranges, because
    // one refused field would refuse the style as a whole.
    style.page = 1;
    style.landscape = 1;
    style.fit = 0;
    style.hideEmpty = 0;
    style.partNames = 3;
    style.barNumbers = 2;
    style.tabBlanks = 0;
    style.multiRests = 1;
    style.staffSize = 700;
    // Has to stay at or below staffSize; the table above shows a minimum of 600 with a staff size
    // of 400 being refused.
    style.minStaffSize = 150;
    // The largest margin that is accepted, as 2001 is refused in the table above.
    style.margins[3] = 2000;
    style.spacing = 300;
    style.systemGap = 0;
    style.barsPerSystem = 32;
    // Only certain values are accepted here: 3 passes, while 12 is refused in the table above.
    style.playedShortest = 3;
    style.playedFill = 1;
    style.playedHold = 1;
    style.drumBeams = 1;
    style.swing = 1;
    style.dynamics = 1;
    style.chordDiagrams = 1;
    style.hairpins = 1;
    // All four repeat bits: the default 11 plus 4 for "simile".
    style.repeats = 15;
    // Gives each of the six roles its own mix of values: fonts 3 to 8, sizes 50, 80, 110, 140, 170
    // and 200, and faces 0, 1, 2, 3, 0, 1. Sizes 50 and 200 are the ends of what must survive; 49
    // is dropped in the table above.
    for (u32 role = 0; role < 6; ++role) {
        style.textFonts[role] = u8(role + 3);
        style.textSizes[role] = u8(50 + role * 30);
        style.textFaces[role] = u8(role % 4);
    }
    // All four slots are filled because a role that names an empty custom slot falls back to font
    // 0, as "custom2" does in the table above. The second slot holds the largest signed 32-bit
    // value.
    style.customFonts[0] = 9;
    style.customFonts[1] = 2147483647;
    style.customFonts[2] = 1;
    style.customFonts[3] = 4;
    style.pedals = 2;
    style.tabStaves = 1;
    style.fingers = 1;

    JsonWriter w;
    w.init(nullptr);
    // writeStyleFields() writes members only, so the enclosing object has to be opened and closed
    // here for the text to parse.
    w.beginObject(true);
    writeStyleFields(w, style, kAllStyleFields);
    w.endObject();
    // Holds the parsed tree, so it has to outlive the use of root and of the loader.
    Arena arena;
    arena.init(nullptr, 65536);
    JsonValue* root = jsonParse(w.text.items, w.text.count, &arena);
    ASSERT_NE(root, nullptr);

    Document doc;
    doc.init(nullptr);
    ProjectExtras extras;
    extras.init(nullptr);
    Loader loader;
    loader.begin(&doc, &extras, nullptr, &arena, nullptr, 2);
    // Left without values on purpose of the check below: styleFields() has to fill the whole
    // struct, not just the members it finds.
    ScoreStyle read;
    u32 mask = 0;
    ASSERT_TRUE(loader.styleFields(root, &read, &mask));
    // The mask reports which fields were found, so a member missing from the text shows up here
    // even if its default happened to match.
    EXPECT_EQ(mask, kAllStyleFields);
    // Compares raw bytes, any padding included, so a field that is lost on either side fails
    // without being named here.
    EXPECT_EQ(std::memcmp(&read, &style, sizeof style), 0);
    // The loader was given pointers to doc, extras and the arena, so it ends before they are
    // destroyed.
    loader.end();
    extras.destroy();
    doc.destroy();
    arena.destroy();
    w.destroy();
}

TEST(SongJsonWrite, MasterAndInfo) {
    Document doc;
    doc.init(nullptr);
    // Key 1 and the default volume 100. The row exists, yet "master" must not be written.
    MasterRow master = {1, 100, {0, 0, 0}};
    doc.writeRow(kTableMaster, 1, &master, nullptr, nullptr, 0);
    EXPECT_EQ(songJsonOf(doc).find("\"master\""), std::string::npos);
    master.volume = 127;
    doc.writeRow(kTableMaster, 1, &master, nullptr, nullptr, 0);
    EXPECT_NE(songJsonOf(doc).find("\"master\": {\"volume\": 127},"), std::string::npos);

    SongInfo info;
    // Zeroing makes the other texts empty strings, and empty texts are left out, so only the
    // arranger appears in the expected object.
    std::memset(&info, 0, sizeof info);
    info.key = 1;
    // The quotes inside the name check the escaping: each must reach the file as a backslash
    // followed by a quote.
    std::strcpy(info.arranger, "Arr \"quoted\"");
    doc.writeRow(kTableSongInfo, 1, &info, nullptr, nullptr, 0);
    EXPECT_NE(songJsonOf(doc).find("\"info\": {\"arranger\": \"Arr \\\"quoted\\\"\"},"), std::string::npos);
    doc.destroy();
}

// A cover with kind 0 and source 0 writes nothing. A source alone still brings the kind along as
// "auto", and a kind alone leaves "from" out. Kind 9 is written as "auto" too, and source 5 as an
// empty name.
TEST(SongJsonWrite, Cover) {
    const struct {
        u8 kind, from;
        // Null means that the member must be absent.
        const char* expected;
    } cases[] = {
        {0, 0, nullptr},
        {6, 0, "\"cover\": {\"kind\": \"title\"}"},
        {0, 2, "\"cover\": {\"kind\": \"auto\", \"from\": \"musicxml\"}"},
        {9, 5, "\"cover\": {\"kind\": \"auto\", \"from\": \"\"}"},
    };
    for (const auto& c : cases) {
        Document doc;
        doc.init(nullptr);
        doc.coverKind = c.kind;
        doc.coverFrom = c.from;
        std::string json = songJsonOf(doc);
        if (c.expected)
            EXPECT_NE(json.find(c.expected), std::string::npos) << json;
        else
            EXPECT_EQ(json.find("\"cover\""), std::string::npos) << json;
        doc.destroy();
    }
}

// Info texts keep at most 63 bytes, never half a character.
TEST(SongJsonMembers, InfoCutAtCharacter) {
    // Each accented letter takes two bytes. After 62 letters the limit of 63 falls inside the
    // first one, so it goes completely and 62 bytes stay. After 61 letters it ends exactly at byte
    // 63 and is kept, while the second is dropped.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {std::string(62, 'a') + "\xC3\xA9\xC3\xA9", std::string(62, 'a')},
        {std::string(61, 'a') + "\xC3\xA9\xC3\xA9", std::string(61, 'a') + "\xC3\xA9"},
        {std::string(70, 'b'), std::string(63, 'b')},
    };
    for (const auto& c : cases) {
        OpenedSong opened(songFileOf("{\"ppq\": 960, \"info\": {\"composer\": \"" + c.text + "\"}}"));
        ASSERT_EQ(opened.result, kOpenLoaded);
        // The four texts are joined as subtitle, artist, composer and arranger, so two bars stand
        // before the composer and one after. Shortening a text is not counted as a skipped item.
        EXPECT_EQ(describe(opened.doc, kInfo), "||" + c.expected + "|") << c.text.size();
        EXPECT_EQ(opened.extras.skipped, 0u);
    }
}

// With a limit of 2, the two-byte letter after "h" would be split: cutting at characters gives
// "h", cutting at bytes keeps its first byte. Two three-byte characters with a limit of 5 leave
// one, 3 bytes long. A null text gives an empty field, and a limit above the text's length changes
// nothing.
TEST(SongJsonHelpers, CutText) {
    const struct {
        const char* text;
        u32 maxBytes;
        bool atCharacter;
        const char* expected;
    } cases[] = {
        {"hello", 3, true, "hel"},
        {"h\xC3\xA9llo", 2, true, "h"},
        {"h\xC3\xA9llo", 3, true, "h\xC3\xA9"},
        {"h\xC3\xA9llo", 2, false, "h\xC3"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, true, "\xE2\x82\xAC"},
        {nullptr, 5, true, ""},
        {"abc", 99, true, "abc"},
    };
    for (const auto& c : cases) {
        char field[8];
        // Filled with a visible letter so that the loop below can tell whether cutText() clears
        // the field up to its end or merely writes one terminator.
        std::memset(field, 'x', sizeof field);
        cutText(field, sizeof field, c.text, c.maxBytes, c.atCharacter);
        // The message replaces a null text, which must not be streamed as a C string.
        EXPECT_STREQ(field, c.expected) << (c.text ? c.text : "(null)") << " " << c.maxBytes;
        for (u32 i = u32(std::strlen(field)); i < sizeof field; ++i) ASSERT_EQ(field[i], 0);
    }
}

}  // namespace
}  // namespace vx
