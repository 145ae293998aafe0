/*
 * Tests the helpers that turn a song into short text and back: numbers standing for note handles,
 * track labels, bar ranges, the song's length in bars, a voice's notes in playing order, and the
 * repair of broken UTF-8. Inputs are mostly tables of cases run through one helper, against either
 * a SmallSong or a Document built on the spot. Where an answer could come from remembered state or
 * a shortcut, it is compared with a plain recount or a brute-force walk. Texts number bars as a
 * reader sees them, while the helpers' results count from 0, so "13" comes out as 12. Documents,
 * editors and arrays made here are released by hand.
 */
#include "core/agent/text/AgentText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ClipOps.h"
#include "core/io/Json.h"
#include "core/net/SongImage.h"
#include "tests/agent/SmallSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

TEST(AgentText, AliasesKeepTheirNumbers) {
    AliasTable t{};
    t.init(nullptr);
    Handle a = makeHandle(3, 1), b = makeHandle(4, 1);
    // Numbers are given out from 1 in the order handles are first asked for. That leaves 0 free to
    // mean no note, and lookup answers it, like a number not yet given, with a null handle.
    EXPECT_EQ(t.aliasOf(a), 1u);
    EXPECT_EQ(t.aliasOf(b), 2u);
    EXPECT_EQ(t.aliasOf(a), 1u);
    EXPECT_TRUE(t.lookup(2) == b);
    EXPECT_TRUE(isNull(t.lookup(0)));
    EXPECT_TRUE(isNull(t.lookup(3)));
    t.destroy();
}

// Thousands of notes named in one answer, asked for again in another order:
// every handle keeps the number it got first, and one slot reused under a new
// generation is a new note. An owner emptying the array directly starts the
// numbering again.
TEST(AgentText, ManyAliasesKeepTheirNumbers) {
    test::LiveCheck live;
    AliasTable t{};
    t.init(nullptr);
    const u32 kNotes = 5000;
    // Each slot appears twice in a row under generations 1 and 2: i = 6 is slot 3 generation 1, i
    // = 7 is slot 3 generation 2. Both need a number of their own, so 5000 aliases cover 2500
    // slots.
    for (u32 i = 0; i < kNotes; ++i) ASSERT_EQ(t.aliasOf(makeHandle(i / 2, 1 + i % 2)), i + 1);
    // The unsigned counter is tested before it is lowered, so the loop visits 4999 down to 0 and
    // stops without wrapping.
    for (u32 i = kNotes; i-- > 0;) ASSERT_EQ(t.aliasOf(makeHandle(i / 2, 1 + i % 2)), i + 1);
    EXPECT_EQ(t.handles.count, kNotes);
    EXPECT_TRUE(t.lookup(kNotes) == makeHandle((kNotes - 1) / 2, 2));
    // The array is emptied behind the table's back. Slot 9 generation 2 was number 20 before;
    // anything the table remembers beside the array must not bring that number back.
    t.handles.clear();
    EXPECT_EQ(t.aliasOf(makeHandle(9, 2)), 1u);
    EXPECT_EQ(t.aliasOf(makeHandle(0, 1)), 2u);
    EXPECT_EQ(t.aliasOf(makeHandle(9, 2)), 1u);
    t.destroy();
    live.expectNoLeak();
}

TEST(AgentText, TrackLabelsSkipTheChordsTrack) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    u32 chords = 0, a = 0, b = 0;
    ASSERT_EQ(addChordsTrack(editor, "Chords", &chords), 0u);
    addTrack(editor, "Lead", 0, &a);
    // This name begins like a label but isn't one. The table below expects "t2x" to find nothing,
    // although a track bears exactly that name.
    addTrack(editor, "t2x", 0, &b);
    EXPECT_EQ(trackLabel(doc, 0), 0u);
    EXPECT_EQ(trackLabel(doc, 1), 1u);
    EXPECT_EQ(trackLabel(doc, 2), 2u);
    EXPECT_EQ(trackLabel(doc, 9), 0u);
    struct Case { const char* text; u32 index; };
    // A label counts the tracks other than the chords track, so t1 is index 1 here only because
    // the chords track sits at index 0. Labels and names match in either case. The chords track is
    // found neither as t0 nor by name, and a number too large for 32 bits must not wrap round to a
    // real track.
    static const Case kCases[] = {{"t1", 1},        {"T2", 2},   {"lead", 1}, {"LEAD", 1}, {"t2x", kNoTrack},
                                  {"t0", kNoTrack}, {"t3", kNoTrack}, {"Chords", kNoTrack}, {"", kNoTrack},
                                  {"t99999999999", kNoTrack}};
    for (const Case& c : kCases) EXPECT_EQ(trackByLabel(doc, c.text), c.index) << c.text;
    EXPECT_EQ(trackByLabel(doc, nullptr), kNoTrack);
    EXPECT_EQ(trackVoiceCount(doc, a), 1u);
    EXPECT_NE(trackVoice(doc, a, 0), 0u);
    // Voice ids are nonzero, so 0 is the answer for a voice the track doesn't have.
    EXPECT_EQ(trackVoice(doc, a, 1), 0u);
    editor.destroy();
    doc.destroy();
}

TEST(AgentText, BarRanges) {
    test::SmallSong song;  // 4 bars long
    Document& doc = song.doc;
    EXPECT_EQ(songBarCount(doc), 4u);
    struct Case { const char* text; bool ok; u32 first, last; };
    // The song's 4 bars don't limit a range: "13-20" still gives 12 and 19. Bar 100000 is the last
    // number taken. As an end it means the end of the song, while "13-99999" keeps 99998; 100001
    // is refused. A dash typed as a three-byte en dash counts as a hyphen, but one cut after two
    // bytes is an error.
    static const Case kCases[] = {
        {"13", true, 12, 12},
        {"13-20", true, 12, 19},
        {" 13 \xE2\x80\x93 20 ", true, 12, 19},
        {"13-", true, 12, kToSongEnd},
        {"13-100000", true, 12, kToSongEnd},
        {"13-99999", true, 12, 99998},
        {"100000", true, 99999, kToSongEnd},
        {"20-13", false, 0, 0},
        {"13-20x", false, 0, 0},
        {"", false, 0, 0},
        {"x", false, 0, 0},
        {"0", false, 0, 0},
        {"100001", false, 0, 0},
        {"13\xE2\x80", false, 0, 0},
        {"-3", false, 0, 0},
        {"1-x", false, 0, 0},
        {"99999999999999999999999", false, 0, 0},
    };
    for (const Case& c : kCases) {
        u32 first = 7, last = 7;
        EXPECT_EQ(parseBarRange(doc, c.text, &first, &last), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        }
    }
    EXPECT_EQ(shownBar(doc, 0), 1u);

    // With a pickup the pickup is bar 0 and the first full bar bar 1.
    ASSERT_TRUE(doc.meter.set(0, 1, 4, true));
    // The pickup shifts the shown numbers down by one, so they now equal the model's index: "0-2"
    // ends at index 2, where without a pickup "3" would.
    ASSERT_TRUE(doc.meter.set(1, 4, 4, false));
    u32 first = 9, last = 9;
    ASSERT_TRUE(parseBarRange(doc, "0", &first, &last));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 0u);
    ASSERT_TRUE(parseBarRange(doc, "0-2", &first, &last));
    EXPECT_EQ(last, 2u);
    EXPECT_TRUE(parseBarRange(doc, "100000", &first, &last));
    EXPECT_EQ(shownBar(doc, 0), 0u);
    u32 index = 0;
    EXPECT_TRUE(modelBarOf(doc, 0, &index));
    EXPECT_FALSE(modelBarOf(doc, -1, &index));
}

TEST(AgentText, EmptySongHasOneBar) {
    Document doc{};
    doc.init(nullptr);
    // The count doesn't drop to 0 even without clips or markers.
    EXPECT_EQ(songBarCount(doc), 1u);
    doc.destroy();
}

// The song's bars reach the latest end of a clip or a marker, whatever order
// the clips lie in and however long each plays: a clip placed early may play
// a long content past clips placed later, and a clip's own span overrides
// its content's length.
TEST(AgentText, SongBarsReachTheLatestEnd) {
    struct Clip {
        u32 startBar;
        u32 lengthBars;  // the content's
        u32 spanBars;    // 0: one pass of the content
    };
    struct Case {
        const char* name;
        std::vector<Clip> clips;
        i64 markerTick;  // -1: none
        u32 bars;
    };
    // Ends are start plus span, or plus the content's length when the span is 0. In "the last
    // start is not the last end" the first clip reaches 2 + 30 = 32 while the later one stops at
    // 24. A marker at 3840 * 9 stands on the first tick of the tenth bar, so that bar has to
    // exist.
    const Case cases[] = {
        {"one clip", {{0, 4, 0}}, -1, 4},
        {"clips in order", {{0, 4, 0}, {4, 4, 0}, {8, 2, 0}}, -1, 10},
        {"a long clip placed first", {{0, 40, 0}, {4, 4, 0}, {30, 2, 0}}, -1, 40},
        {"the last start is not the last end", {{2, 30, 0}, {20, 4, 0}}, -1, 32},
        {"a span longer than its content", {{0, 4, 0}, {8, 2, 12}}, -1, 20},
        {"a span shorter than its content", {{0, 4, 0}, {8, 20, 2}}, -1, 10},
        {"spans only", {{3, 4, 5}, {1, 4, 2}}, -1, 8},
        {"a marker past the clips", {{0, 4, 0}}, 3840 * 9, 10},
        {"a marker inside the clips", {{0, 4, 0}}, 3840, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc{};
        doc.init(nullptr);
        u32 track = doc.addTrack("Guitar", kTuningStandard);
        u32 voice = doc.addVoice(track);
        for (const Clip& clip : c.clips) {
            u32 content = doc.addClipContent(track, i64(clip.lengthBars) * 3840);
            u32 id = doc.addClipInstance(voice, content, i64(clip.startBar) * 3840);
            // A bar of 4/4 is 3840 ticks. The span is set on the placement, not on the content,
            // and 0 leaves the clip playing its content once.
            doc.instance(id)->span = i64(clip.spanBars) * 3840;
        }
        if (c.markerTick >= 0) {
            Marker m{};
            m.id = doc.newId();
            m.tick = c.markerTick;
            doc.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, 0xFFFFFFFFu);
        }
        EXPECT_EQ(songBarCount(doc), c.bars);
        doc.destroy();
    }
}

// A song that keeps its table prints counts its bars again whenever a table
// they are read from changed, printed again or not; a note written changes
// none of them.
TEST(AgentText, SongBarsFollowEveryChangeOfAPrintedSong) {
    // Each step changes one table, then may print the song again. Steps that don't print leave the
    // prints older than the tables, which is when a remembered bar count could be out of date.
    struct Step {
        const char* name;
        void (*change)(Document& doc, u32 track, u32 voice);
        bool printAgain;
    };
    const Step steps[] = {
        {"printed", [](Document&, u32, u32) {}, true},
        {"a clip past the end",
         [](Document& doc, u32 track, u32 voice) {
             ClipContent c{};
             c.id = doc.newId();
             c.trackId = track;
             c.length = 3840 * 3;
             doc.writeRow(kTableContents, c.id, &c, nullptr, nullptr, 0xFFFFFFFFu);
             ClipInstance i{};
             i.id = doc.newId();
             i.voiceId = voice;
             i.contentId = c.id;
             i.start = 3840 * 20;
             doc.writeRow(kTableInstances, i.id, &i, nullptr, nullptr, 0xFFFFFFFFu);
         },
         false},
        {"printed again", [](Document&, u32, u32) {}, true},
        {"the last content made longer",
         [](Document& doc, u32, u32) {
             // The last content is the one written two steps earlier and placed at bar index 20,
             // so 9 bars of it move the song's end from 23 to 29.
             ClipContent c = doc.contents[doc.contents.count - 1];
             c.length = 3840 * 9;
             doc.writeRow(kTableContents, c.id, &c, nullptr, nullptr, 0xFFFFFFFFu);
         },
         true},
        {"a note written",
         [](Document& doc, u32, u32) {
             EntityRecord r{};
             r.mask = kMaskNoteBase | kMaskNoteClip | kMaskStringFret;
             r.noteClip.contentId = doc.contents[0].id;
             r.noteBase.start = 0;
             r.noteBase.length = 480;
             r.noteBase.velocity = 90;
             r.stringFret.string = 0;
             r.stringFret.fret = 3;
             // The pitch is worked out from the same string and fret as the record, so the note's
             // fields agree with each other.
             r.noteBase.pitch = u8(doc.pitchFor(r.noteClip.contentId, 0, 3));
             doc.writeEntity(doc.reserveEntityId(), &r, nullptr);
         },
         false},
        {"a marker far out", [](Document& doc, u32, u32) {
             Marker m{};
             m.id = doc.newId();
             m.tick = 3840 * 40;
             doc.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, 0xFFFFFFFFu);
         },
         false},
        {"a meter of two beats", [](Document& doc, u32, u32) {
             MeterEvent e{};
             e.bar = 10;
             e.numerator = 2;
             e.denominator = 4;
             doc.writeRow(kTableMeter, e.bar, &e, nullptr, nullptr, 0xFFFFFFFFu);
         },
         true},
        {"a clip placed again in place", [](Document& doc, u32, u32) {
             ClipInstance i = doc.instances[0];
             i.start = 3840 * 60;
             // This placement goes straight into the array and not through writeRow, so the change
             // must be noticed without that call's help.
             doc.instances.push(i);
             doc.instances[doc.instances.count - 1].id = doc.newId();
         },
         false},
    };
    Document doc{};
    doc.init(nullptr);
    u32 track = doc.addTrack("Guitar", kTuningStandard);
    u32 voice = doc.addVoice(track);
    doc.addClipInstance(voice, doc.addClipContent(track, 3840 * 4), 0);
    std::vector<u32> seen;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(doc, track, voice);
        if (step.printAgain) doc.fingerprint();
        // The same tables in a song that keeps no prints count afresh.
        Document copy{};
        copy.init(nullptr);
        ASSERT_TRUE(cloneDocument(doc, &copy));
        EXPECT_EQ(songBarCount(doc), songBarCount(copy));
        seen.push_back(songBarCount(doc));
        copy.destroy();
    }
    // Agreeing with the copy isn't enough if both are wrong, so the counts are pinned too. The
    // marker at tick 153600 makes 41 bars. With 2/4 from bar index 10, the ticks past 38400 fall
    // into bars of 1920: 115200 / 1920 = 60, so the marker is in bar 71. The last clip ends at
    // tick 245760, which gives 10 + 108 = 118.
    EXPECT_EQ(seen, (std::vector<u32>{4, 23, 23, 29, 29, 41, 71, 118}));
    doc.destroy();
}

TEST(AgentText, BarsArgument) {
    Arena arena;
    arena.init(nullptr, 1024);
    // A number is accepted where a text is expected: 14.7 loses its fraction, and 1e300 is held to
    // a value that still fits 64 bits. A boolean, a missing key and a missing object all read as
    // an empty text, not as null.
    const char* json = R"({"a":"13-20","b":14.7,"c":true,"d":1e300,"e":-2})";
    JsonValue* v = jsonParse(json, std::strlen(json), &arena);
    EXPECT_STREQ(agentBarsArg(v, "a"), "13-20");
    EXPECT_STREQ(agentBarsArg(v, "b"), "14");
    EXPECT_STREQ(agentBarsArg(v, "c"), "");
    EXPECT_STREQ(agentBarsArg(v, "d"), "9000000000000000000");
    EXPECT_STREQ(agentBarsArg(v, "e"), "-2");
    EXPECT_STREQ(agentBarsArg(v, "missing"), "");
    EXPECT_STREQ(agentBarsArg(nullptr, "a"), "");
    arena.destroy();
}

TEST(AgentText, VoiceNotesWalkRepeatsInOrder) {
    test::SmallSong song;
    Document& doc = song.doc;
    // The guitar clip is 4 bars; play it twice and a bit: the third pass is cut
    // off after 1000 ticks, so only its first note (at 0) sounds there.
    ASSERT_EQ(setClipSpan(song.editor, song.guitarInst, 8 * test::kBarTicks + 900), 0u);
    Array<PlacedNote> out;
    out.init(nullptr);
    voiceNotes(doc, song.guitarVoice, 0, 1 << 30, out);
    ASSERT_EQ(out.count, 5u);
    std::vector<i64> ticks;
    for (const PlacedNote& p : out) ticks.push_back(p.tick);
    EXPECT_EQ(ticks, (std::vector<i64>{0, 960, 4 * 3840, 4 * 3840 + 960, 8 * 3840}));
    EXPECT_TRUE(out[2].note == song.g0);
    EXPECT_EQ(out[2].instanceId, song.guitarInst);
    EXPECT_EQ(out[2].contentId, song.guitarContent);
    // The range takes its first tick and leaves out its last, hence the + 1 to catch the note at 4
    // * 3840. The array is filled anew, not added to: it held 5 notes before this call.
    voiceNotes(doc, song.guitarVoice, 960, 4 * 3840 + 1, out);
    ASSERT_EQ(out.count, 2u);
    EXPECT_EQ(out[0].tick, 960);

    // Notes at one tick: the lower string first.
    Handle low{};
    // Added after g0 but at the same tick, so the order in which notes were written can't be what
    // puts it first.
    ASSERT_EQ(addNote(song.editor, song.guitarContent, 0, 960, 4, 2, 100, &low), 0u);
    voiceNotes(doc, song.guitarVoice, 0, 1, out);
    ASSERT_EQ(out.count, 2u);
    EXPECT_TRUE(out[0].note == low);
    out.release();
}

// The notes a voice sounds in a range are those a walk over every pass of
// every placement finds: placements before, across and after the range,
// played once, repeated or cut short by their own span.
TEST(AgentText, VoiceNotesInARangeAreEveryPassInIt) {
    test::SmallSong song;
    Document& doc = song.doc;
    const i64 bar = test::kBarTicks;
    // This cuts the 4-bar content in the middle. The copies made below start at bars 6, 9 and 14:
    // the one at 9 repeats for 9 bars, overlapping the one at 14, which goes back to a single
    // pass.
    ASSERT_EQ(setClipSpan(song.editor, song.guitarInst, 2 * bar + 500), 0u);
    for (i64 start : {i64(6 * bar), i64(9 * bar), i64(14 * bar)}) {
        u32 inst = 0;
        ASSERT_EQ(duplicateClip(song.editor, song.guitarInst, start, true, &inst), 0u);
        if (start == 9 * bar) { ASSERT_EQ(setClipSpan(song.editor, inst, 9 * bar), 0u); }
        if (start == 14 * bar) { ASSERT_EQ(setClipSpan(song.editor, inst, 0), 0u); }
    }
    // The slow answer to compare with: each placement of the voice, each pass of its content, each
    // note of the pass. With a span of 9 bars over a content of 4, d takes 0, 4 and 8 bars.
    auto naive = [&](i64 from, i64 to) {
        std::vector<std::string> out;
        for (const ClipInstance& inst : doc.instances) {
            if (inst.voiceId != song.guitarVoice) continue;
            const DocContent* c = doc.content(inst.contentId);
            i64 span = doc.spanOf(inst);
            for (i64 d = 0; c && d < span; d += c->length)
                for (Handle h : c->notes) {
                    EntityRecord r{};
                    doc.entities.read(h, &r);
                    i64 tick = inst.start + d + r.noteBase.start;
                    // Tick, note and placement joined into one text let both lists be sorted and
                    // compared whole, so this test is about which notes are found, not their
                    // order.
                    if (r.noteBase.start + d < span && tick >= from && tick < to)
                        out.push_back(std::to_string(tick) + " " + std::to_string(h.index) + " " + std::to_string(inst.id));
                }
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Among these are a gap between placements (bars 1 to 6), a stretch after the last end at bar
    // 18, and a range of 200 ticks lying across the cut at 2 * bar + 500.
    const i64 ranges[][2] = {{0, 1 << 30}, {0, bar},        {bar, 6 * bar},      {6 * bar + 960, 10 * bar},
                             {12 * bar, 15 * bar}, {20 * bar, 30 * bar}, {2 * bar + 400, 2 * bar + 600}};
    Array<PlacedNote> out;
    out.init(nullptr);
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r[0]) + "-" + std::to_string(r[1]));
        voiceNotes(doc, song.guitarVoice, r[0], r[1], out);
        std::vector<std::string> got;
        for (const PlacedNote& p : out)
            got.push_back(std::to_string(p.tick) + " " + std::to_string(p.note.index) + " " + std::to_string(p.instanceId));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, naive(r[0], r[1]));
    }
    out.release();
}

TEST(AgentText, BadBytesBecomeReplacementCharacters) {
    struct Case { std::string in, out; };
    // Each bad byte becomes one U+FFFD (EF BF BD), so a sequence cut after two bytes gives two of
    // them, and so does an overlong form of two bytes. A surrogate in three bytes gives three.
    // "\xFF" and "b" are separate literals because b would otherwise be read as another hex digit.
    const Case kCases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"cut \xE2\x80", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x8E\xB8", "\xF0\x9F\x8E\xB8"},
    };
    for (const Case& c : kCases) {
        Array<char> out;
        out.init(nullptr);
        textAddUtf8(out, c.in.c_str());
        EXPECT_EQ(std::string(out.items ? out.items : "", out.count), c.out);
        out.release();
    }
}

}  // namespace
}  // namespace vx
