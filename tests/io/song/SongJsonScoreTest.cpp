// "presentations", "smart", "clefs", "readBars", "ignoreZones", "layers",
// "takes" and "playlists": a song holding every one of them survives a save
// and an open byte for byte; bad items are counted and never stop the load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/model/RowRules.h"
#include "tests/io/song/SongJsonCheck.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

// The rows the lists hang on, with the ids the cases below name.
struct Base {
    u32 strings, keys, drums;
    u32 stringsVoice, keysVoice;
    u32 clip, keysClip, otherClip;
    u32 placement, keysPlacement;
};

// Ids are handed out in call order, so the order of these calls fixes the numbers written into the
// JSON texts below: tracks first, then voices, contents and placements, 1 to 11. Moving a call, or
// adding one that takes an id, shifts the ids after it and breaks those texts.
Base buildBase(Document& doc) {
    Base b;
    b.strings = doc.addTrack("Guitar", kTuningStandard);
    b.keys = doc.tracks.push(doc.makeKeysTrack("Piano", 0, 21, 108))->id;
    b.drums = doc.addDrumTrack("Drums", kKitStandard);
    b.stringsVoice = doc.addVoice(b.strings);
    b.keysVoice = doc.addVoice(b.keys);
    // The drum voice's id is not kept, yet the call matters: it takes id 6, which is why the first
    // clip content is 7.
    doc.addVoice(b.drums);
    b.clip = doc.addClipContent(b.strings, 7680);
    b.keysClip = doc.addClipContent(b.keys, 3840);
    // A second content on the strings track, needed because a read bar's second content and a
    // take's content must lie on the same track as the row they hang on.
    b.otherClip = doc.addClipContent(b.strings, 3840);
    b.placement = doc.addClipInstance(b.stringsVoice, b.clip, 0);
    b.keysPlacement = doc.addClipInstance(b.keysVoice, b.keysClip, 0);
    return b;
}

// Checks the row against the table's rules before writing it, so a mistake in a test row shows up
// here and not as a puzzling load failure. ASSERT_TRUE leaves only this helper: the bad row is not
// written, the test is marked failed, and the caller goes on with its next row.
void put(Document& doc, u32 table, u32 key, const void* row) {
    ASSERT_TRUE(rowValid(&doc, table, key, static_cast<const u8*>(row))) << "table " << table;
    doc.writeRow(table, key, row, nullptr, nullptr, 0xFFFFFFFFu);
}

// One bit per bar, lowest bit first: bar 4 is bit 4 of byte 0, and bar 511 is bit 7 of byte 63.
// The array therefore needs 64 bytes to take bar 511. The cast brings the promoted int back to a
// byte.
void setBar(u8* bits, u32 bar) { bits[bar / 8] = u8(bits[bar / 8] | (1u << (bar % 8))); }

// Every list of this file with every member away from its default.
void buildLists(Document& doc, const Base& b) {
    Presentation p;
    // Clears the unused track slots, the rest of the name and the break bits; setBar only adds
    // bits, so it needs a zeroed start.
    std::memset(&p, 0, sizeof p);
    // The first id after the base song, 12. The rows below continue from it: presentations 12 and
    // 13, smart parts 14 and 15, clefs 16 and 17, read bars 18 and 19, zone 20, layer 21, take 22,
    // playlist 23, its steps 24 to 27, empty playlist 28. The expected JSON pieces quote these
    // numbers.
    p.id = doc.newId();
    std::strcpy(p.name, "Lead sheet");
    p.trackCount = 2;
    // Track 2 stands before track 1, so the list's own order has to survive and not merely the set
    // of tracks.
    p.tracks[0] = b.keys;
    p.tracks[1] = b.strings;
    p.flags = 1 | 2 | 4;
    // The two break lists must not share a bar: the reader keeps only the page break of a shared
    // one, and the copy would then differ. Bar 511 is the last one accepted, as 512 is dropped on
    // reading.
    setBar(p.systemBreaks, 4);
    setBar(p.systemBreaks, 511);
    setBar(p.pageBreaks, 8);
    p.theme = 6;
    p.style = defaultScoreStyle();
    p.style.staffSize = 600;
    p.style.landscape = 1;
    p.style.repeats = 4;
    // One bit for each style member changed above; 0x8 is the staff size, which the read cases
    // show as m=8. The expected text holds just these three style members, so the mask and the
    // changed values have to be kept in step.
    p.styleMask = 0x8 | 0x2 | 0x100000;
    put(doc, kTablePresentations, p.id, &p);
    // The second presentation has no tracks, breaks, theme or changed style, which covers the
    // writer's path for defaults.
    std::memset(&p, 0, sizeof p);
    p.id = doc.newId();
    std::strcpy(p.name, "Plain");
    p.style = defaultScoreStyle();
    put(doc, kTablePresentations, p.id, &p);

    SmartPart s;
    std::memset(&s, 0, sizeof s);
    s.id = doc.newId();
    s.track = b.drums;
    // Bit 1 marks a whole-song part. Its start and end stay 0 from the memset because the reader
    // drops ticks on such a part, so other values here would not come back.
    s.flags = 1 | 2 | 8;
    s.style = 12;
    s.intensity = 5;
    s.complexity = 1;
    s.fills = 3;
    s.feel = 2;
    s.density = 4;
    // The largest seed the reader takes; 4294967296 is refused in the read cases.
    s.seed = 4294967295u;
    put(doc, kTableSmartParts, s.id, &s);
    std::memset(&s, 0, sizeof s);
    s.id = doc.newId();
    s.track = b.keys;
    s.start = 960;
    s.end = 7680;
    s.flags = 4;
    // Zero is not the default here: an absent intensity reads as 3 and an absent seed as 1. A
    // writer that left out zeros would change this part on the way through.
    s.intensity = 0;
    s.complexity = 3;
    // Register 4 is the only one that keeps "lowest" and "highest", and it needs at least an
    // octave between them: 40 to 52 loads, 40 to 51 is refused. This part spans 40 to 72.
    s.pitchRegister = 4;
    s.lowest = 40;
    s.highest = 72;
    s.seed = 0;
    put(doc, kTableSmartParts, s.id, &s);

    // The values run id, track, bar, staff, clef. A braced list is evaluated left to right, so the
    // strings clef gets id 16 and the keys clef 17. Clef 255 is written as "auto" and 3 as
    // "bass8vb"; staff 1 is accepted on the keys track but refused on the strings track.
    const ClefRow clefs[] = {{doc.newId(), b.strings, 0, 0, 255, {0, 0}}, {doc.newId(), b.keys, 12, 1, 3, {0, 0}}};
    for (const ClefRow& c : clefs) put(doc, kTableClefRows, c.id, &c);

    // The digest uses all 64 bits and is written as hexadecimal text, so no digit can be lost to a
    // number format that holds fewer bits. The second content, 9, shares the strings track with
    // content 7; content 8 would be refused.
    ReadBar r = {doc.newId(), b.clip, 0, 3840, 1, 2, 0xfedcba9876543210ull, b.otherClip, 0};
    put(doc, kTableReadBars, r.id, &r);
    // The highest bar number and reading the cases use, with a zero digest that must still be
    // written as sixteen digits. The start moves to 3840 because a second read bar at the same
    // place in the same content is refused.
    r = {doc.newId(), b.clip, 3840, 3840, 1048576, 2147483647, 0, 0, 0};
    put(doc, kTableReadBars, r.id, &r);

    // 0.1f and 0.3333333f have no exact short decimal form, so the text must carry enough digits
    // to give the same floats back.
    IgnoreZone z = {doc.newId(), 77, 65535, {0, 0}, {0.1f, 0.0f, 1.0f, 0.3333333f}};
    put(doc, kTableIgnoreZones, z.id, &z);

    Layer l;
    std::memset(&l, 0, sizeof l);
    l.id = doc.newId();
    std::strcpy(l.name, "Full band");
    l.order = 65535;
    // Order, fade and the first gain sit at their upper limits, since 60001 and 2001 are refused
    // on reading. The gain of 0 checks that a silent track stays in the list as [1, 0].
    l.fade = 60000;
    l.trackCount = 2;
    l.tracks[0] = b.drums;
    l.gains[0] = 2000;
    l.tracks[1] = b.strings;
    l.gains[1] = 0;
    put(doc, kTableLayers, l.id, &l);

    // The placement plays content 7 while the take names content 9. That is allowed because both
    // lie on the strings track. 65535 is the highest take number; 65536 is refused.
    Take t = {doc.newId(), b.placement, b.otherClip, 65535};
    put(doc, kTableTakes, t.id, &t);

    Playlist pl;
    std::memset(&pl, 0, sizeof pl);
    pl.id = doc.newId();
    std::strcpy(pl.name, "Warm up");
    pl.flags = 1;
    put(doc, kTablePlaylists, pl.id, &pl);
    // Kept because pl is cleared and reused for the empty playlist before activePlaylist is set.
    // The active one is thus the first of two, not the last one written.
    u32 practiceId = pl.id;
    // Flags: each practice mode, both click settings, count-ins, until clean.
    const u8 stepFlags[] = {1 | 2 | 8, 16 | 64, 32 | 4, 128};
    for (u32 i = 0; i < 4; ++i) {
        PlaylistStep st;
        std::memset(&st, 0, sizeof st);
        st.id = doc.newId();
        st.playlistId = pl.id;
        // The reader numbers the steps it takes 16, 32, 48 and so on, ignoring any order of its
        // own in the file. The rows must use the same numbers or the reopened song would differ.
        st.order = 16 * (i + 1);
        st.marker = i == 1 ? 7 : 0;
        st.start = 1920 * i;
        st.end = 1920 * (i + 1);
        // Gives 250, 750, 1250 and 1750, all different from the default of 1000 and inside the
        // accepted range: 100 and 2001 are both refused.
        st.speed = u16(250 + 500 * i);
        st.repeats = u8(i == 3 ? 99 : i);
        // Matched with the JSON, the bits are: 1 "countIn", 2 click true, 4 click false, 8
        // "countInEach", 16 "wait", 32 "listen", 64 "untilClean", 128 "follow". Two bits for the
        // click leave room for a third state, no setting, in which "click" is not written. In the
        // read cases "click": "yes" gives 4, so a value other than true counts as off.
        st.flags = stepFlags[i];
        if (i == 2) {
            // Written as "muted": [1, 3]; the two slots left at 0 are not part of the list.
            st.muted[0] = b.strings;
            st.muted[1] = b.drums;
        }
        put(doc, kTablePlaylistSteps, st.id, &st);
    }
    std::memset(&pl, 0, sizeof pl);
    pl.id = doc.newId();
    std::strcpy(pl.name, "Empty");
    put(doc, kTablePlaylists, pl.id, &pl);
    doc.activePlaylist = practiceId;
}

TEST(SongJsonScore, EveryListRoundTripsByteForByte) {
    // Stands outside the inner block so that both documents and the saved strings are gone before
    // the leak check after it.
    LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        Base b = buildBase(doc);
        buildLists(doc, b);
        expectRoundTrip(doc);

        std::string first = savedBytes(doc);
        OpenedSong opened(first);
        // The comparisons below mean something only for a song that loaded, so a failure stops the
        // test here.
        ASSERT_EQ(opened.result, kOpenLoaded);
        EXPECT_EQ(opened.extras.skipped, 0u);
        EXPECT_EQ(opened.doc.hash(), doc.hash());
        EXPECT_EQ(opened.doc.activePlaylist, doc.activePlaylist);
        std::string second = savedBytes(opened.doc);
        // Compares only the song.json entry of the two saves, which pins the text itself in
        // addition to the document's hash.
        EXPECT_EQ(entryText(first, "song.json"), entryText(second, "song.json"));

        // The members stand in the song writer's order.
        std::string text = songJsonOf(doc);
        const char* order[] = {"\"presentations\"", "\"smart\"", "\"clefs\"", "\"readBars\"", "\"ignoreZones\"",
                               "\"layers\"", "\"takes\"", "\"playlists\"", "\"playlistOn\"", "\"patches\""};
        // Each key's first position must lie beyond that of the key before it. "patches" closes
        // the list to show that the playlists and "playlistOn" come before it.
        size_t at = 0;
        for (const char* key : order) {
            size_t found = text.find(key);
            ASSERT_NE(found, std::string::npos) << key;
            EXPECT_GT(found, at) << key << " out of order";
            at = found;
        }
        // A few items as written.
        const char* pieces[] = {
            "\"systemBreaks\": [4, 511],\n      \"pageBreaks\": [8],\n      \"theme\": \"solarized-light\",\n"
            "      \"style\": {\"landscape\": true, \"repeats\": [\"simile\"], \"staffSize\": 600}\n",
            "{\"id\": 15, \"track\": 2, \"start\": 960, \"end\": 7680, \"ending\": true, \"style\": 0, \"intensity\": 0, "
            "\"complexity\": 3, \"fills\": 0, \"register\": 4, \"lowest\": 40, \"highest\": 72, \"seed\": 0}",
            "{\"id\": 16, \"track\": 1, \"bar\": 0, \"clef\": \"auto\"}",
            "{\"id\": 17, \"track\": 2, \"staff\": 1, \"bar\": 12, \"clef\": \"bass8vb\"}",
            "[18, 7, 0, 3840, 1, 2, \"fedcba9876543210\", 9]",
            "[19, 7, 3840, 3840, 1048576, 2147483647, \"0000000000000000\", 0]",
            "\"tracks\": [[3, 2000], [1, 0]]",
            "{\"id\": 25, \"marker\": 7, \"start\": 1920, \"end\": 3840, \"speed\": 750, \"repeats\": 1, "
            "\"practice\": \"wait\", \"untilClean\": true}",
            "\"countIn\": true, \"countInEach\": true, \"click\": true}",
            "\"practice\": \"listen\", \"muted\": [1, 3], \"click\": false}",
            "\"repeats\": 99, \"practice\": \"follow\"}",
            "\"steps\": []\n    }\n  ],\n  \"playlistOn\": 23,\n",
        };
        // Searches for fragments instead of comparing the whole text, so members outside the
        // fragments may change without touching this test. Line breaks and indents inside a
        // fragment do count.
        for (const char* piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        doc.destroy();
    }
    live.expectNoLeak();
}

// --- The reader's rules ---------------------------------------------------------------------

enum Probe { kPresentations, kSmart, kClefs, kReadBars, kZones, kLayers, kTakes, kPlaylists };

// Turns a break bitmap back into a list in rising order, the reverse of setBar: bits 3 and 8 give
// "[3,8]", no bits give "[]".
std::string bars(const u8* bits) {
    std::string out;
    for (u32 bar = 0; bar < 512; ++bar)
        if ((bits[bar / 8] >> (bar % 8)) & 1) out += (out.empty() ? "" : ",") + std::to_string(bar);
    return "[" + out + "]";
}

// Prints the rows of one table in table order, joined by " | ", so a single string comparison
// covers the number of rows, their order and their values. An empty table gives an empty string,
// which is what a case expects when each of its items is refused.
std::string describe(const Document& doc, Probe probe) {
    std::string out;
    // snprintf cuts text that does not fit, so a case with many breaks or tracks in one
    // presentation needs a larger buffer to be compared in full.
    char line[400];
    auto add = [&](const char* text) { out += (out.empty() ? "" : " | ") + std::string(text); };
    switch (probe) {
        case kPresentations:
            for (const Presentation& p : doc.presentations) {
                std::string tracks;
                for (u32 i = 0; i < p.trackCount; ++i) tracks += (i ? "," : "") + std::to_string(p.tracks[i]);
                // The style mask is printed in hexadecimal, the other numbers in decimal. The
                // staff size appears even when the file does not set it, hence staff=500 for the
                // default beside m=0.
                std::snprintf(line, sizeof line, "%u %s t=[%s] f=%u th=%u sb=%s pb=%s m=%x staff=%u", p.id, p.name,
                              tracks.c_str(), p.flags, p.theme, bars(p.systemBreaks).c_str(),
                              bars(p.pageBreaks).c_str(), p.styleMask, p.style.staffSize);
                add(line);
            }
            break;
        case kSmart:
            for (const SmartPart& s : doc.smartParts) {
                std::snprintf(line, sizeof line, "%u/%u %lld-%lld f=%u s=%u i=%u c=%u fi=%u fe=%u r=%u %u-%u d=%u seed=%u",
                              s.id, s.track, (long long)s.start, (long long)s.end, s.flags, s.style, s.intensity,
                              s.complexity, s.fills, s.feel, s.pitchRegister, s.lowest, s.highest, s.density, s.seed);
                add(line);
            }
            break;
        case kClefs:
            for (const ClefRow& c : doc.clefRows) {
                std::snprintf(line, sizeof line, "%u/%u s=%u b=%u c=%u", c.id, c.trackId, c.staff, c.bar, c.clef);
                add(line);
            }
            break;
        case kReadBars:
            for (const ReadBar& r : doc.readBars) {
                std::snprintf(line, sizeof line, "%u/%u %lld+%lld #%u r=%u d=%llx s=%u", r.id, r.contentId,
                              (long long)r.start, (long long)r.length, r.barNumber, r.reading,
                              (unsigned long long)r.digest, r.secondContent);
                add(line);
            }
            break;
        case kZones:
            for (const IgnoreZone& z : doc.ignoreZones) {
                // %g prints six significant digits, so expected boxes should use short values such
                // as 0.25. Finer differences do not show here.
                std::snprintf(line, sizeof line, "%u/%u p=%u %g,%g,%g,%g", z.id, z.sheet, z.page, z.box[0], z.box[1],
                              z.box[2], z.box[3]);
                add(line);
            }
            break;
        case kLayers:
            for (const Layer& l : doc.layers) {
                std::string tracks;
                for (u32 i = 0; i < l.trackCount; ++i)
                    tracks += (i ? "," : "") + std::to_string(l.tracks[i]) + ":" + std::to_string(l.gains[i]);
                std::snprintf(line, sizeof line, "%u %s o=%u f=%u [%s]", l.id, l.name, l.order, l.fade, tracks.c_str());
                add(line);
            }
            break;
        case kTakes:
            for (const Take& t : doc.takes) {
                std::snprintf(line, sizeof line, "%u i=%u c=%u n=%u", t.id, t.instance, t.content, t.number);
                add(line);
            }
            break;
        case kPlaylists:
            for (const Playlist& p : doc.playlists) {
                std::snprintf(line, sizeof line, "%u %s f=%u", p.id, p.name, p.flags);
                // Copied out of line because the buffer is used again for each step below.
                std::string text = line;
                // Steps of different playlists share one table, so each playlist picks out its own
                // by id. They appear in table order, not sorted by their order field.
                for (const PlaylistStep& s : doc.playlistSteps) {
                    if (s.playlistId != p.id) continue;
                    std::snprintf(line, sizeof line, " {%u o=%u m=%u %lld-%lld sp=%u rp=%u f=%u mu=%u,%u,%u,%u}", s.id,
                                  s.order, s.marker, (long long)s.start, (long long)s.end, s.speed, s.repeats,
                                  s.flags, s.muted[0], s.muted[1], s.muted[2], s.muted[3]);
                    text += line;
                }
                add(text.c_str());
            }
            // Printed only when a playlist is active. The last case names playlist 99, which does
            // not exist: no "on" is expected, and the bad reference is not counted as skipped
            // either.
            if (doc.activePlaylist) add(("on " + std::to_string(doc.activePlaylist)).c_str());
            break;
    }
    return out;
}

struct ReadCase {
    const char* members;  // added to the base song's object
    Probe probe;
    // The text describe gives for the probed table; the other tables are not looked at in that
    // case.
    const char* expected;
    // Counts refused items, not values ignored inside an accepted one. The presentation tracks [1,
    // 2.7, 0, -3, 4294967296, "x", 4294967295] load as 1, 2 and 4294967295 with a count of 0,
    // whereas a layer with one bad track pair is refused whole and counts 1. A list that is an
    // object instead of an array also counts 0.
    u32 skipped;
};

// The base song: tracks 1 (strings), 2 (keys), 3 (drums), voices 4 to 6, clip
// contents 7 (strings), 8 (keys), 9 (strings), placements 10 (content 7 on
// voice 4) and 11 (content 8 on voice 5).
const ReadCase kReadCases[] = {
    // Presentations: a bar in both break lists keeps only its page break,
    // whichever list the file names first.
    {R"("presentations": [{"id": 40, "name": "Score", "systemBreaks": [8, 3], "pageBreaks": [8]}])", kPresentations,
     "40 Score t=[] f=0 th=0 sb=[3] pb=[8] m=0 staff=500", 0},
    {R"("presentations": [{"id": 40, "name": "Score", "pageBreaks": [8], "systemBreaks": [8]}])", kPresentations,
     "40 Score t=[] f=0 th=0 sb=[] pb=[8] m=0 staff=500", 0},
    {R"("presentations": [{"id": 40, "name": "S", "systemBreaks": [0, 1.9, 511, 512, -3, "4"], "tracks": [1, 2.7, 0, -3, 4294967296, "x", 4294967295], "tab": true, "printed": true, "concert": 1}])",
     kPresentations, "40 S t=[1,2,4294967295] f=5 th=0 sb=[1,511] pb=[] m=0 staff=500", 0},
    {R"("presentations": [{"id": 40, "name": "A", "theme": "dark"}, {"id": 41, "name": "B", "theme": "Dark"}, {"id": 42, "name": "C", "theme": "workspace"}])",
     kPresentations,
     "40 A t=[] f=0 th=4 sb=[] pb=[] m=0 staff=500 | 41 B t=[] f=0 th=0 sb=[] pb=[] m=0 staff=500 | 42 C t=[] f=0 "
     "th=0 sb=[] pb=[] m=0 staff=500",
     0},
    // Style: must be an object styleFields accepts.
    {R"("presentations": [{"id": 40, "name": "A", "style": {"staffSize": 700}}, {"id": 41, "name": "B", "style": {"staffSize": 100}}, {"id": 42, "name": "C", "style": 5}, {"id": 43, "name": "D", "style": {}}])",
     kPresentations,
     "40 A t=[] f=0 th=0 sb=[] pb=[] m=8 staff=700 | 43 D t=[] f=0 th=0 sb=[] pb=[] m=0 staff=500", 2},
    // Missing name or id, a taken id, an item that is not an object.
    {R"("presentations": [{"id": 40}, {"name": "X"}, {"id": 40, "name": ""}, {"id": 41, "name": "A"}, {"id": 41, "name": "B"}, 7])",
     kPresentations, "41 A t=[] f=0 th=0 sb=[] pb=[] m=0 staff=500", 5},
    // The name is cut to 47 bytes without splitting a character.
    {R"("presentations": [{"id": 40, "name": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaé"}])", kPresentations,
     "40 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa t=[] f=0 th=0 sb=[] pb=[] m=0 staff=500", 0},
    {R"("presentations": {"id": 40, "name": "A"})", kPresentations, "", 0},

    // Smart parts: "lowest" and "highest" belong to register 4 only.
    {R"("smart": [{"id": 50, "track": 3, "wholeSong": true, "register": 3, "lowest": 40}])", kSmart,
     "50/3 0-0 f=1 s=0 i=3 c=3 fi=1 fe=0 r=3 0-0 d=0 seed=1", 0},
    {R"("smart": [{"id": 50, "track": 2, "start": 0, "end": 960, "register": 4, "lowest": 40, "highest": 52, "intro": true, "drone": true, "ending": true}])",
     kSmart, "50/2 0-960 f=14 s=0 i=3 c=3 fi=1 fe=0 r=4 40-52 d=0 seed=1", 0},
    // A custom register narrower than an octave is refused by the part's rule.
    {R"("smart": [{"id": 50, "track": 2, "start": 0, "end": 960, "register": 4, "lowest": 40, "highest": 51}])",
     kSmart, "", 1},
    // A whole-song part drops the file's ticks; a second one on its track is refused.
    {R"("smart": [{"id": 50, "track": 1, "wholeSong": true, "start": 100, "end": 200, "seed": 4294967295, "style": 255, "intensity": 0, "complexity": 5, "fills": 0, "feel": 2, "density": 5}, {"id": 51, "track": 1, "wholeSong": true}])",
     kSmart, "50/1 0-0 f=1 s=255 i=0 c=5 fi=0 fe=2 r=0 0-0 d=5 seed=4294967295", 1},
    // Each value out of range, a missing track, a backwards range.
    {R"("smart": [{"id": 50, "track": 1, "wholeSong": true, "intensity": 6}, {"id": 51, "track": 1, "wholeSong": true, "complexity": 0}, {"id": 52, "track": 1, "wholeSong": true, "seed": 4294967296}, {"id": 53, "track": 1, "wholeSong": true, "fills": 4}, {"id": 54, "track": 1, "wholeSong": true, "feel": 3}, {"id": 55, "track": 1, "wholeSong": true, "register": 5}, {"id": 56, "track": 1, "wholeSong": true, "density": 6}, {"id": 57, "track": 1, "wholeSong": true, "style": 256}, {"id": 58, "track": 99, "wholeSong": true}, {"id": 59, "track": 1, "start": 100, "end": 50}, {"id": 60, "track": 1, "wholeSong": true, "lowest": 128}])",
     kSmart, "", 11},

    // Clefs.
    {R"("clefs": [{"id": 60, "track": 1, "bar": 4, "clef": "bass8vb"}, {"id": 61, "track": 2, "staff": 1, "bar": 1048575, "clef": "auto"}, {"id": 62, "track": 2, "clef": "treble8vb"}])",
     kClefs, "60/1 s=0 b=4 c=3 | 61/2 s=1 b=1048575 c=255 | 62/2 s=0 b=0 c=1", 0},
    // The second staff only on keys tracks; no clefs on drums; one clef per
    // track, staff and bar; unknown names and bars out of range.
    {R"("clefs": [{"id": 60, "track": 1, "staff": 1, "clef": "bass"}, {"id": 61, "track": 2, "staff": 2, "clef": "bass"}, {"id": 62, "track": 3, "clef": "bass"}, {"id": 63, "track": 1, "clef": "alto"}, {"id": 64, "track": 1, "bar": 1048576, "clef": "bass"}, {"id": 65, "track": 1, "clef": "bass"}, {"id": 66, "track": 1, "clef": "treble"}, {"id": 65, "track": 2, "clef": "bass"}, {"track": 1, "bar": 3, "clef": "bass"}])",
     kClefs, "65/1 s=0 b=0 c=2", 8},

    // Read bars: eight items, the seventh a hexadecimal text.
    {R"("readBars": [[70, 7, 0, 3840, 1, 2, "00000000DeadBeef", 9], [71, 7, 3840.9, 1099511627776, 1048576, 2147483647, "0ffffffffffffffff", 0]])",
     kReadBars, "70/7 0+3840 #1 r=2 d=deadbeef s=9 | 71/7 3840+1099511627776 #1048576 r=2147483647 d=ffffffffffffffff s=0",
     0},
    {R"("readBars": [[70, 7, 0, 3840, 1, 2, "1"], [70, 7, 0, 3840, 1, 2, "1", 0, 0], [70, 7, 0, 3840, 1, 2, "xyz", 0], [70, 7, 0, 3840, 1, 2, "", 0], [70, 7, 0, 3840, 1, 2, 5, 0], [70, 7, 0, 3840, 1, 2, "1ffffffffffffffff", 0], ["70", 7, 0, 3840, 1, 2, "1", 0], {"id": 70}])",
     kReadBars, "", 8},
    // Ranges, the second content on another track, the same bar twice.
    {R"("readBars": [[70, 7, 0, 0, 1, 2, "1", 0], [71, 7, 0, 960, 1048577, 2, "1", 0], [72, 7, 0, 960, 1, 0, "1", 0], [73, 7, -1, 960, 1, 2, "1", 0], [74, 7, 0, 960, 1, 2, "1", 8], [75, 99, 0, 960, 1, 2, "1", 0], [76, 7, 0, 960, 1, 2, "1", 0], [77, 7, 0, 960, 1, 2, "1", 0], [76, 9, 0, 960, 3, 2, "1", 0]])",
     kReadBars, "76/7 0+960 #1 r=2 d=1 s=0", 8},

    // Ignore zones.
    {R"("ignoreZones": [{"id": 80, "sheet": 3, "page": 65535, "box": [0.25, 0, 1, 0.5, 7]}])", kZones,
     "80/3 p=65535 0.25,0,1,0.5", 0},
    {R"("ignoreZones": [{"id": 80, "sheet": 3, "box": [0, 0, 1]}, {"id": 81, "sheet": 3, "box": [0, "x", 1, 1]}, {"id": 82, "sheet": 3, "box": [0, 0, 1e300, 1]}, {"id": 83, "sheet": 3, "page": 65536, "box": [0, 0, 1, 1]}, {"id": 84, "sheet": 0, "box": [0, 0, 1, 1]}, {"id": 85, "sheet": 3, "box": [0.5, 0, 0.4, 1]}, {"id": 86, "sheet": 3, "box": [0, 0, 1, 1]}, {"id": 86, "sheet": 3, "box": [0, 0, 1, 1]}])",
     kZones, "86/3 p=0 0,0,1,1", 7},

    // Layers.
    {R"("layers": [{"id": 90, "name": "Band", "order": 1, "fade": 250, "tracks": [[1, 1000], [2, 2000.9, 5]]}, {"id": 91, "name": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaé", "order": 65535, "fade": 60000, "tracks": []}])",
     kLayers, "90 Band o=1 f=250 [1:1000,2:2000] | 91 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa o=65535 f=60000 []", 0},
    {R"("layers": [{"id": 90, "name": "A", "order": 1, "fade": 60001, "tracks": []}, {"id": 91, "name": "A", "order": 0, "tracks": []}, {"id": 92, "name": "A", "order": 1}, {"id": 93, "name": "", "order": 1, "tracks": []}, {"id": 94, "name": "A", "order": 1, "tracks": [[1]]}, {"id": 95, "name": "A", "order": 1, "tracks": [[1, 2001]]}, {"id": 96, "name": "A", "order": 1, "tracks": [[1, 5], [1, 6]]}, {"id": 97, "name": "A", "order": 1, "tracks": [[0, 5]]}, {"id": 98, "name": "A", "order": 1, "tracks": [5]}])",
     kLayers, "", 9},

    // Takes: the content must lie on the placement's track.
    {R"("takes": [{"id": 100, "instance": 10, "content": 9, "number": 2}, {"id": 101, "instance": 10, "content": 8, "number": 1}, {"id": 102, "instance": 10, "content": 9, "number": 0}, {"id": 103, "instance": 10, "content": 9, "number": 65536}, {"id": 104, "instance": 99, "content": 9, "number": 1}, {"id": 100, "instance": 11, "content": 8, "number": 1}, {"id": 105, "instance": 11, "content": 99, "number": 1}])",
     kTakes, "100 i=10 c=9 n=2", 6},

    // Playlists: steps get the orders 16, 32, 48 of the steps taken, in file order.
    {R"("playlists": [{"id": 110, "name": "Practice", "repeat": true, "steps": [{"id": 111, "end": 960}, {"id": 112, "end": 960, "speed": 100}, {"id": 113, "start": 960, "end": 1920, "marker": 5, "speed": 2000, "repeats": 0, "countIn": true, "practice": "listen", "muted": [1, 0, 2.5, 3, "x", 4, 5], "click": false}, {"id": 114, "end": 960, "click": "yes", "practice": "sing", "untilClean": true, "countInEach": true}]}], "playlistOn": 110)",
     kPlaylists,
     "110 Practice f=1 {111 o=16 m=0 0-960 sp=1000 rp=1 f=0 mu=0,0,0,0} {113 o=32 m=5 960-1920 sp=2000 rp=0 f=37 "
     "mu=1,2,3,4} {114 o=48 m=0 0-960 sp=1000 rp=1 f=76 mu=0,0,0,0} | on 110",
     1},
    {R"("playlists": [{"id": 110, "name": "P", "steps": [{"id": 111, "end": 960, "click": true, "practice": "follow"}, {"id": 112, "end": 960, "practice": "wait"}]}])",
     kPlaylists, "110 P f=0 {111 o=16 m=0 0-960 sp=1000 rp=1 f=130 mu=0,0,0,0} {112 o=32 m=0 0-960 sp=1000 rp=1 f=16 mu=0,0,0,0}",
     0},
    // Refused playlists leave their steps unread and uncounted.
    {R"("playlists": [{"id": 110, "name": "", "steps": [{"id": 111, "end": 960}, {"speed": 1}]}, {"id": 112, "name": "A", "steps": []}, {"id": 112, "name": "B", "steps": [{"id": 113}, 5]}])",
     kPlaylists, "112 A f=0", 2},
    // Bad steps: each is counted and the rest load.
    {R"("playlists": [{"id": 110, "name": "P", "steps": [{"id": 0, "end": 960}, {"id": 111, "marker": -1, "end": 960}, {"id": 112, "repeats": 100, "end": 960}, {"id": 113, "speed": 2001, "end": 960}, {"id": 114, "start": 960, "end": 960}, {"id": 115, "end": 960}, {"id": 115, "end": 960}, 3]}], "playlistOn": 99)",
     kPlaylists, "110 P f=0 {115 o=16 m=0 0-960 sp=1000 rp=1 f=0 mu=0,0,0,0}", 7},
};

// Cuts the text at its last brace, the one closing the song object, and puts the new members
// before a fresh brace: {"a": 1} becomes {"a": 1, "b": 2}. The base needs at least one member, or
// the comma would come first.
std::string withMembers(const std::string& base, const std::string& members) {
    size_t end = base.rfind('}');
    return base.substr(0, end) + ", " + members + "}";
}

TEST(SongJsonScore, ReaderRules) {
    Document doc;
    doc.init(nullptr);
    Base b = buildBase(doc);
    // The case texts name ids as plain numbers. Checking the first and last id of the base song
    // catches a shift here, before it turns into dozens of unclear mismatches.
    ASSERT_EQ(b.strings, 1u);
    ASSERT_EQ(b.keysPlacement, 11u);
    std::string base = songJsonOf(doc);
    doc.destroy();
    for (const ReadCase& c : kReadCases) {
        SongFromJson opened(withMembers(base, c.members));
        // Refused items must still leave the song loaded, so the result is the same for each case,
        // whatever its skipped count.
        ASSERT_EQ(opened.result, kOpenLoaded) << c.members;
        EXPECT_EQ(describe(opened.doc, c.probe), c.expected) << "input: " << c.members;
        EXPECT_EQ(opened.extras.skipped, c.skipped) << "input: " << c.members;
        // Whatever loaded writes itself back the same after another open.
        std::string again = songJsonOf(opened.doc);
        // The first input cannot be compared with the output, since the reader rounds, drops and
        // refuses. From the first save on, though, the text must be stable: nothing is skipped any
        // more and a second save gives the same text.
        SongFromJson reopened(again);
        EXPECT_EQ(reopened.extras.skipped, 0u) << again;
        EXPECT_EQ(songJsonOf(reopened.doc), again) << "input: " << c.members;
    }
}

// A 65th step is counted; the 64 before it load with orders 16 to 1024.
TEST(SongJsonScore, SixtyFifthStepIsCounted) {
    std::string steps;
    // Gives the steps ids 200 to 264. They must differ, because a repeated id would be refused for
    // that reason and hide the limit being tested.
    for (u32 i = 0; i < 65; ++i)
        steps += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(200 + i) + ", \"end\": 960}";
    SongFromJson opened(songOf("\"playlists\": [{\"id\": 100, \"name\": \"Long\", \"steps\": [" + steps + "]}]"));
    ASSERT_EQ(opened.result, kOpenLoaded);
    EXPECT_EQ(opened.extras.skipped, 1u);
    // Stops the test if the count is wrong, since the next lines index entry 63.
    ASSERT_EQ(opened.doc.playlistSteps.count, 64u);
    EXPECT_EQ(opened.doc.playlistSteps[63].id, 263u);
    // 16 for each step taken: 16 * 64 = 1024.
    EXPECT_EQ(opened.doc.playlistSteps[63].order, 1024u);
    // The step past the limit must not be found by its id either; 200 + 64 = 264.
    EXPECT_EQ(opened.doc.playlistStep(264), nullptr);
    // All 64 are written back.
    std::string text = songJsonOf(opened.doc);
    EXPECT_NE(text.find("{\"id\": 263, "), std::string::npos);
}

TEST(SongJsonScore, BreakInBothListsIsWrittenAsPageBreakOnly) {
    SongFromJson opened(songOf(
        R"("presentations": [{"id": 40, "name": "Score", "systemBreaks": [2, 8], "pageBreaks": [8]}])"));
    ASSERT_EQ(opened.result, kOpenLoaded);
    std::string text = songJsonOf(opened.doc);
    // Bar 8 is gone from the system breaks while bar 2 stays. The line break after [8] also shows
    // that "pageBreaks" ends the item, so the default theme and style are not written.
    EXPECT_NE(text.find("\"systemBreaks\": [2],\n      \"pageBreaks\": [8]\n"), std::string::npos) << text;
}

// Members this version does not read stay with their presentation, smart part
// or playlist and go back just before the item closes.
TEST(SongJsonScore, UnreadMembersGoBack) {
    Document doc;
    doc.init(nullptr);
    // The returned ids are not needed; the song only has to hold track 1 for the smart part below.
    buildBase(doc);
    std::string base = songJsonOf(doc);
    doc.destroy();
    SongFromJson opened(withMembers(
        base, R"("presentations": [{"id": 40, "name": "S", "later": {"a": [1, 2]}, "tab": true}], )"
              R"("smart": [{"id": 50, "track": 1, "wholeSong": true, "groove": "x"}], )"
              R"("playlists": [{"id": 60, "name": "P", "colour": 3, "steps": [{"id": 61, "end": 960, "extra": 1}]}])"));
    ASSERT_EQ(opened.result, kOpenLoaded);
    // Unknown members do not count as skipped items.
    EXPECT_EQ(opened.extras.skipped, 0u);
    std::string text = songJsonOf(opened.doc);
    // In the input "later" came before "tab"; after a save the known members come first and the
    // kept one follows them.
    EXPECT_NE(text.find("\"tab\": true,\n      \"later\": {\"a\": [1, 2]}\n    }"), std::string::npos) << text;
    EXPECT_NE(text.find("\"seed\": 1, \"groove\": \"x\"}"), std::string::npos) << text;
    // A step does not keep unknown members: "extra" is gone from step 61, while the playlist's own
    // "colour" is written after its steps.
    EXPECT_NE(text.find("{\"id\": 61, \"start\": 0, \"end\": 960, \"speed\": 1000, \"repeats\": 1}\n      ],\n"
                        "      \"colour\": 3\n    }"),
              std::string::npos)
        << text;
    // The kept members must also survive being read from the text this program wrote, without
    // being lost, doubled or moved.
    SongFromJson again(text);
    EXPECT_EQ(songJsonOf(again.doc), text);
}

}  // namespace
}  // namespace vx::test
