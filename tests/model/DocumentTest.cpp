/*
 * Exercises the song document from creation to teardown: default values, the generic view of its
 * tables, ids, the functions that make or add rows, and assertion failures. Makers return a
 * finished row by value and leave the tables alone, while add functions store a row and return its
 * id. Both draw from one id counter that starts at 1, so the order of calls in a test decides the
 * ids it expects. Tests normally work on a Doc, which pairs init with destroy; the teardown tests
 * call these themselves and count live memory around them.
 */
#include <cstring>
#include <string>

#include "core/model/Document.h"
#include "tests/model/MediaFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Ties init and destroy to a scope, so destroy also runs when a failed ASSERT returns early from
// the test body.
struct Doc {
    Document doc;
    Doc() { doc.init(nullptr); }
    ~Doc() { doc.destroy(); }
};

// The death message of a failed VX_ASSERT, as a regular expression.
std::string assertionFailed(const std::string& expression) {
    std::string pattern = "assertion failed: ";
    for (char c : expression) {
        // Conditions contain characters that mean something in a regular expression:
        // "track(trackId)" has to become "track\(trackId\)". Without the backslashes the
        // parentheses would form a group and "||" would split the pattern into alternatives, so
        // the literal text would not be matched.
        if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Checks raw bytes, so padding inside a record counts too. A size of 0 gives true.
bool allZero(const void* bytes, size_t size) {
    const u8* p = static_cast<const u8*>(bytes);
    for (size_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// --- A new document ----------------------------------------------------------------

TEST(Document, NewSongHasOnlyTheFirstTempoAndMeterRows) {
    Doc d;
    for (u32 table = 1; table <= kTableCount; ++table) {
        // The condition groups as (tempo or meter) ? 1 : 0. These two tables start with one row,
        // so a position in the song has a tempo and a meter from the beginning.
        u32 expected = table == kTableTempo || table == kTableMeter ? 1 : 0;
        EXPECT_EQ(d.doc.rowCount(table), expected) << "table " << table;
    }
    // Numbers that name no table give a count of zero instead of failing, at both ends of the
    // range.
    EXPECT_EQ(d.doc.rowCount(0), 0u);
    EXPECT_EQ(d.doc.rowCount(32), 0u);

    const TempoEvent& tempo = d.doc.tempo.events[0];
    EXPECT_EQ(tempo.tick, 0);
    EXPECT_EQ(tempo.bpm, 120.0);
    EXPECT_EQ(tempo.ramp, 0);
    const MeterEvent& meter = d.doc.meter.events[0];
    EXPECT_EQ(meter.bar, 0u);
    EXPECT_EQ(meter.numerator, 4);
    EXPECT_EQ(meter.denominator, 4);
    EXPECT_EQ(meter.pickup, 0);

    // The sync tempo is separate from the song's own tempo table and starts with its own single
    // event, also at 120.
    EXPECT_EQ(d.doc.syncTempo.events.count, 1u);
    EXPECT_EQ(d.doc.syncTempo.events[0].bpm, 120.0);
    EXPECT_EQ(d.doc.warps.count, 0u);
    EXPECT_EQ(d.doc.nextId, 1u);
    // An idEnd of 0 means that no upper limit is set; newId only compares nextId with idEnd when
    // idEnd is nonzero.
    EXPECT_EQ(d.doc.idEnd, 0u);
    EXPECT_EQ(d.doc.revision, 0u);
    EXPECT_EQ(d.doc.activePlaylist, 0u);
    EXPECT_EQ(d.doc.syncLeader, kSyncLeaderRecording);
    EXPECT_EQ(d.doc.followsRecording, 0);
    EXPECT_FALSE(d.doc.hasSongId());
    EXPECT_EQ(d.doc.loop.start, 0);
    EXPECT_EQ(d.doc.loop.end, 0);
    EXPECT_EQ(d.doc.loop.enabled, 0);
}

TEST(Document, RowSizesAndCopyOrder) {
    // Indexed by table number, with a 0 at each end for the numbers just outside the range:
    // rowSize(1) must be 420, and rowSize(0) and rowSize(kTableCount + 1) must be 0. Adding a
    // field to a row, or padding caused by reordering, shows up here as a changed size.
    static const u32 kSizes[kTableCount + 2] = {0,  420, 8,  120, 32,  24, 8,  24, 32, 16, 112, 16,  24,  8, 340, 20, 40,
                                                16, 76,  524, 56, 56, 16, 260, 40, 32, 32, 16,  48, 28, 8, 236, 0};
    for (u32 table = 0; table <= kTableCount + 1; ++table) EXPECT_EQ(rowSize(table), kSizes[table]) << "table " << table;

    // Every table exactly once.
    u32 seen[kTableCount + 1] = {};
    for (u32 table : kTableOrder) {
        // The range checks must come before the increment, since a bad table number would write
        // outside the array. After the loop a table left out of the order has a count of 0 and a
        // repeated one has 2.
        ASSERT_GE(table, 1u);
        ASSERT_LE(table, kTableCount);
        ++seen[table];
    }
    for (u32 table = 1; table <= kTableCount; ++table) EXPECT_EQ(seen[table], 1u) << "table " << table;
}

TEST(Document, StoredRecordsBeginWithTheirRows) {
    Doc d;
    // The track comes first because a content must name an existing track. The content gives the
    // generic view a record to read at index 0 further down.
    u32 trackId = d.doc.addTrack("Guitar", kTuningStandard);
    u32 contentId = d.doc.addClipContent(trackId, 960);
    for (u32 table = 1; table <= kTableCount; ++table) {
        TableSlot slot = d.doc.tableSlot(table);
        EXPECT_EQ(slot.rowSize, rowSize(table));
        // Tempo and meter report a row size but have no generic operations. Code that walks all
        // tables has to test ops for null before using it, and change these two through their own
        // functions.
        if (table == kTableTempo || table == kTableMeter) {
            EXPECT_EQ(slot.ops, nullptr);
            continue;
        }
        ASSERT_NE(slot.ops, nullptr) << "table " << table;
        // A stored record may be longer than its row: a content is kept as a DocContent, which
        // also holds lists of notes and chords. Stepping through an array therefore needs the
        // stride, and copying out a row needs rowSize.
        EXPECT_GE(slot.stride, slot.rowSize) << "table " << table;
    }
    // The generic view sees the content's row at the start of its record.
    TableSlot contents = d.doc.tableSlot(kTableContents);
    ClipContent row;
    // Copies only the leading ClipContent part. This works as long as the row stays at the very
    // start of the stored record.
    std::memcpy(&row, contents.ops->at(contents.array, 0), sizeof row);
    EXPECT_EQ(row.id, contentId);
    EXPECT_EQ(row.trackId, trackId);
    EXPECT_EQ(row.length, 960);
}

TEST(Document, GenericInsertAndRemoveKeepTheTable) {
    Doc d;
    TableSlot slot = d.doc.tableSlot(kTableMarkers);
    Marker a = {};
    a.id = 7;
    a.tick = 960;
    Marker b = {};
    b.id = 3;
    slot.ops->insert(slot.array, 0, &a);
    // Inserting at 0 again pushes the first marker to index 1, so the ids read 3, 7. The position
    // alone decides the order; neither id nor tick sorts the rows.
    slot.ops->insert(slot.array, 0, &b);
    ASSERT_EQ(d.doc.rowCount(kTableMarkers), 2u);
    EXPECT_EQ(d.doc.markers[0].id, 3u);
    EXPECT_EQ(d.doc.markers[1].id, 7u);
    slot.ops->removeAt(slot.array, 0);
    ASSERT_EQ(d.doc.rowCount(kTableMarkers), 1u);
    EXPECT_EQ(d.doc.markers[0].tick, 960);
}

// --- Ids and the loop ----------------------------------------------------------------

TEST(Document, NewIdsOnlyGrow) {
    Doc d;
    EXPECT_EQ(d.doc.newId(), 1u);
    EXPECT_EQ(d.doc.newId(), 2u);
    // The end is exclusive: with idEnd 10 and nextId 9, one more id is handed out and nextId stops
    // at 10. Another call would then fail the assertion.
    d.doc.idEnd = 10;
    d.doc.nextId = 9;
    EXPECT_EQ(d.doc.newId(), 9u);
    EXPECT_EQ(d.doc.nextId, 10u);
}

TEST(Document, SetLoop) {
    struct Case {
        i64 start, end;
        bool stored;
    };
    // A loop needs start >= 0 and end > start. The empty range 0 to 0 and the reversed 960 to 480
    // are refused, while a single tick, 3840 to 3841, is enough.
    static const Case kCases[] = {
        {0, 0, false}, {-1, 10, false}, {960, 480, false}, {0, 960, true}, {3840, 3841, true},
    };
    for (const Case& c : kCases) {
        // Each case gets a fresh document so that the revision can be compared with a plain 0 or
        // 1. A refused loop must leave both the loop and the revision as they were.
        Doc d;
        bool got = d.doc.setLoop(c.start, c.end, true);
        EXPECT_EQ(got, c.stored) << "setLoop(" << c.start << ", " << c.end << ")";
        EXPECT_EQ(d.doc.revision, c.stored ? 1u : 0u) << "setLoop(" << c.start << ", " << c.end << ")";
        EXPECT_EQ(d.doc.loop.start, c.stored ? c.start : 0);
        EXPECT_EQ(d.doc.loop.end, c.stored ? c.end : 0);
        EXPECT_EQ(d.doc.loop.enabled, c.stored ? 1 : 0);
    }
}

// --- Makers ----------------------------------------------------------------------------

TEST(DocumentMakers, ConsecutiveIdsEvenWhenARowIsNeverAdded) {
    Doc d;
    Track first = d.doc.makeTrack("One", kTuningStandard);
    Track second = d.doc.makeTrack("Two", kTuningStandard);
    // Making a track uses up an id at once, whether or not the row is ever stored. Gaps in the ids
    // are therefore normal, and nothing may assume that ids match row positions.
    EXPECT_EQ(second.id, first.id + 1);
    EXPECT_EQ(d.doc.tracks.count, 0u);
}

TEST(DocumentMakers, FrettedTrackFromItsPreset) {
    Doc d;
    for (TuningPreset preset = 0; preset < kTuningPresetCount; ++preset) {
        Track t = d.doc.makeTrack("Guitar", preset);
        const Tuning& tuning = tuningPreset(preset);
        u8 program = preset == 3 || preset == 4 ? 33 : 27;
        EXPECT_EQ(t.program, program) << "preset " << preset;
        EXPECT_EQ(t.kind, kKindStrings);
        EXPECT_EQ(t.rowCount, tuning.stringCount) << "preset " << preset;
        // Compares all 16 slots, so the entries beyond the preset's string count must match as
        // well.
        EXPECT_EQ(std::memcmp(t.tuning, tuning.pitches, 16), 0) << "preset " << preset;
        EXPECT_EQ(t.maxFret, 24);
        EXPECT_EQ(t.capo, 0);
        EXPECT_EQ(t.flags, 0);
        EXPECT_EQ(t.volume, 100);
        EXPECT_EQ(t.pan, 0);
        EXPECT_STREQ(t.name, "Guitar");
    }
}

TEST(DocumentMakers, KeysTrackProgramAndRange) {
    struct Case {
        u32 program, low, high;
        u8 wantProgram, wantLow, wantHigh;
    };
    // A program of 200 comes out as 72, which is 200 - 128, so it wraps instead of stopping at
    // 127. The two ends are put in order, 100 and 40 giving 40 to 100, and cut to 127, so 10 to
    // 200 gives 10 to 127.
    static const Case kCases[] = {
        {200, 100, 40, 72, 40, 100},
        {0, 10, 200, 0, 10, 127},
        {127, 48, 83, 127, 48, 83},
        {5, 60, 60, 5, 60, 60},
        // Both ends above the keyboard must not leave the bottom above the top.
        {0, 200, 300, 0, 127, 127},
    };
    Doc d;
    for (const Case& c : kCases) {
        Track t = d.doc.makeKeysTrack("Keys", c.program, c.low, c.high);
        EXPECT_EQ(t.program, c.wantProgram) << "program " << c.program;
        EXPECT_EQ(t.range[0], c.wantLow) << "low " << c.low << " high " << c.high;
        EXPECT_EQ(t.range[1], c.wantHigh) << "low " << c.low << " high " << c.high;
        EXPECT_EQ(t.kind, kKindKeys);
        EXPECT_EQ(t.flags, kTrackSoundFont);
        EXPECT_EQ(t.volume, 100);
    }
}

TEST(DocumentMakers, DrumTrackTakesTheKitsLanes) {
    Doc d;
    struct Case {
        DrumKitId kit;
        u8 wantKit;
    };
    // Kit 7 does not exist and falls back to kit 0. The track must store the number of the kit
    // actually used, not the one asked for.
    static const Case kCases[] = {{0, 0}, {1, 1}, {7, 0}};
    const DrumMix kDefault = defaultDrumMix();
    for (const Case& c : kCases) {
        Track t = d.doc.makeDrumTrack("Drums", c.kit);
        const DrumKit& kit = drumKit(c.wantKit);
        EXPECT_EQ(t.kind, kKindDrums);
        EXPECT_EQ(t.kit, c.wantKit) << "kit " << c.kit;
        EXPECT_EQ(t.rowCount, kit.laneCount) << "kit " << c.kit;
        EXPECT_EQ(t.maxFret, 0);
        EXPECT_EQ(t.flags, kTrackSoundFont);
        EXPECT_EQ(t.volume, 100);
        for (u32 j = 0; j < 16; ++j) {
            if (j < kit.laneCount) {
                EXPECT_EQ(t.laneElements[j], kit.elements[j]) << "lane " << j;
                // On a drum track the tuning slots hold one MIDI note per lane: that of the first
                // technique of the lane's element.
                EXPECT_EQ(t.tuning[j], drumElementDef(kit.elements[j])->techniques[0].midiNote) << "lane " << j;
                EXPECT_EQ(std::memcmp(&t.mix[j], &kDefault, sizeof(DrumMix)), 0) << "lane " << j;
            } else {
                // Lanes beyond the kit must be fully zero, including their mix, so no default
                // volume of 100 may appear there.
                EXPECT_EQ(t.laneElements[j], 0) << "lane " << j;
                EXPECT_EQ(t.tuning[j], 0) << "lane " << j;
                EXPECT_TRUE(allZero(&t.mix[j], sizeof(DrumMix))) << "lane " << j;
            }
        }
    }
    // The loop above compares with the kit and element tables, so a wrong entry in those tables
    // would pass it. These literal notes would not.
    Track standard = d.doc.makeDrumTrack("Drums", kKitStandard);
    EXPECT_EQ(standard.tuning[0], 49);  // crash
    EXPECT_EQ(standard.tuning[3], 38);  // snare
    EXPECT_EQ(standard.tuning[7], 36);  // kick
}

TEST(DocumentMakers, OtherKindsAndNames) {
    Doc d;
    Track audio = d.doc.makeAudioTrack("Audio");
    EXPECT_EQ(audio.kind, kKindAudio);
    EXPECT_EQ(audio.volume, 100);
    EXPECT_EQ(audio.rowCount, 0);
    // A null name is accepted and leaves the whole name field zero.
    Track chords = d.doc.makeChordsTrack(nullptr);
    EXPECT_EQ(chords.kind, kKindChords);
    EXPECT_EQ(chords.volume, 100);
    EXPECT_TRUE(allZero(chords.name, sizeof chords.name));

    std::string longName(60, 'x');
    Track cut = d.doc.makeAudioTrack(longName.c_str());
    EXPECT_EQ(std::string(cut.name), std::string(47, 'x'));
    // A character across the 47-byte limit goes whole.
    std::string accented = std::string(46, 'a') + "\xC3\xA9";
    // The accented letter takes bytes 47 and 48. Cutting at 47 would keep only its first byte,
    // which is not valid UTF-8, so the name ends after the 46 plain letters.
    Track boundary = d.doc.makeAudioTrack(accented.c_str());
    EXPECT_EQ(std::string(boundary.name), std::string(46, 'a'));
}

TEST(DocumentMakers, SetDrumLanes) {
    Doc d;
    u8 twenty[20];
    // Elements 1 to 20, four more than a track has lanes for. The first 16 are kept in the order
    // given and the rest are dropped.
    for (u8 j = 0; j < 20; ++j) twenty[j] = u8(j + 1);
    Track t = d.doc.makeDrumTrack("Drums", kKitStandard);
    Document::setDrumLanes(t, twenty, 20);
    EXPECT_EQ(t.rowCount, 16);
    for (u32 j = 0; j < 16; ++j) {
        EXPECT_EQ(t.laneElements[j], twenty[j]) << "lane " << j;
        EXPECT_EQ(t.mix[j].volume, 100) << "lane " << j;
    }

    // Fills the names with a visible byte, so that finding zeros afterwards proves that
    // setDrumLanes cleared them. The track also still carries 16 lanes from the call above, which
    // makes the next call show that old lanes are wiped when the count shrinks to 3.
    std::memset(t.laneNames, 'n', sizeof t.laneNames);
    const u8 three[3] = {3, 7, 2};
    Document::setDrumLanes(t, three, 3);
    EXPECT_EQ(t.rowCount, 3);
    // The notes follow the order of the given elements 3, 7 and 2, not the order of the kit.
    EXPECT_EQ(t.tuning[0], 38);
    EXPECT_EQ(t.tuning[1], 36);
    EXPECT_EQ(t.tuning[2], 42);
    for (u32 j = 3; j < 16; ++j) {
        EXPECT_EQ(t.laneElements[j], 0) << "lane " << j;
        EXPECT_EQ(t.tuning[j], 0) << "lane " << j;
        EXPECT_TRUE(allZero(&t.mix[j], sizeof(DrumMix))) << "lane " << j;
    }
    EXPECT_TRUE(allZero(t.laneNames, sizeof t.laneNames));
}

TEST(DocumentRows, PresentationBreaks) {
    Presentation p = {};
    // One bit per bar, lowest bit first: bar 9 is bit 1 of byte 1, and bar 511 is the top bit of
    // byte 63.
    auto setBit = [](u8* bits, u32 bar) { bits[bar / 8] |= u8(1u << (bar % 8)); };
    setBit(p.systemBreaks, 0);
    setBit(p.pageBreaks, 0);
    setBit(p.systemBreaks, 3);
    setBit(p.systemBreaks, 9);
    setBit(p.pageBreaks, 9);
    setBit(p.pageBreaks, 17);
    setBit(p.systemBreaks, 511);
    struct Case {
        u32 bar, want;
    };
    // The result is 0 for no break, 1 for a system break and 2 for a page break. Bar 9 has both
    // bits and gives 2, so the page break wins. Bar 0 gives 0 although both its bits are set, and
    // bars from 512 on give 0 because the lookup must not read past the bitmaps.
    static const Case kCases[] = {{0, 0}, {512, 0}, {3, 1}, {9, 2}, {17, 2}, {4, 0}, {511, 1}, {100000, 0}};
    for (const Case& c : kCases) EXPECT_EQ(presentationBreak(p, c.bar), c.want) << "bar " << c.bar;
}

TEST(DocumentRows, OwnPadBits) {
    Track t = {};
    // Pads 3 and 13 share a bit. The last argument picks which one: bit 3 when it is false, bit 13
    // when it is true, so the two settings stay independent of each other.
    t.padBits = 1u << 3;
    EXPECT_TRUE(trackPadIsOwn(t, 13, false));
    EXPECT_TRUE(trackPadIsOwn(t, 3, false));
    EXPECT_FALSE(trackPadIsOwn(t, 3, true));
    t.padBits = 1u << 13;
    EXPECT_TRUE(trackPadIsOwn(t, 3, true));
    EXPECT_FALSE(trackPadIsOwn(t, 13, false));
}

TEST(DocumentRows, DefaultScoreStyle) {
    // Written out as literals, so changing a default means changing it here as well. The
    // multi-rest setting is the one switch here that starts off.
    ScoreStyle s = defaultScoreStyle();
    EXPECT_EQ(s.key, 1u);
    EXPECT_EQ(s.fit, 1);
    EXPECT_EQ(s.hideEmpty, 1);
    EXPECT_EQ(s.partNames, 1);
    EXPECT_EQ(s.barNumbers, 1);
    EXPECT_EQ(s.tabBlanks, 1);
    EXPECT_EQ(s.multiRests, 0);
    EXPECT_EQ(s.staffSize, 500);
    EXPECT_EQ(s.minStaffSize, 250);
    EXPECT_EQ(s.margins[0], 540);
    EXPECT_EQ(s.margins[1], 540);
    EXPECT_EQ(s.margins[2], 480);
    EXPECT_EQ(s.margins[3], 480);
    EXPECT_EQ(s.spacing, 100);
    EXPECT_EQ(s.systemGap, 40);
    EXPECT_EQ(s.playedShortest, 4);
    EXPECT_EQ(s.repeats, 11);
    EXPECT_TRUE(allZero(s.customFonts, sizeof s.customFonts));
}

// --- Building a song ---------------------------------------------------------------------

TEST(Document, AddFunctionsAppendWithoutRaisingTheRevision) {
    Doc d;
    // The ids run from 1 to 5 in call order because all tables share the counter. The revision
    // stays 0 throughout, unlike setLoop, which raises it by one when it stores a loop.
    u32 guitar = d.doc.addTrack("Guitar", kTuningStandard);
    u32 drums = d.doc.addDrumTrack("Drums", kKitStandard);
    u32 voice = d.doc.addVoice(guitar);
    u32 content = d.doc.addClipContent(guitar, 3840);
    u32 instance = d.doc.addClipInstance(voice, content, 960);
    EXPECT_EQ(guitar, 1u);
    EXPECT_EQ(drums, 2u);
    EXPECT_EQ(voice, 3u);
    EXPECT_EQ(content, 4u);
    EXPECT_EQ(instance, 5u);
    EXPECT_EQ(d.doc.revision, 0u);
    EXPECT_EQ(d.doc.track(drums)->kind, kKindDrums);
    EXPECT_EQ(d.doc.voice(voice)->trackId, guitar);
    const DocContent* c = d.doc.content(content);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->length, 3840);
    EXPECT_EQ(c->notes.count, 0u);
    EXPECT_EQ(c->chords.count, 0u);
    // Even an empty list already carries the document's allocator, so notes can be pushed without
    // further setup.
    EXPECT_EQ(c->notes.alloc, d.doc.alloc);
    const ClipInstance* i = d.doc.instance(instance);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->start, 960);
    EXPECT_EQ(i->span, 0);
    EXPECT_EQ(i->flags, 0u);
    EXPECT_EQ(i->voiceId, voice);
    EXPECT_EQ(i->contentId, content);
}

TEST(Document, DestroyGivesBackEveryByteAndAllowsInitAgain) {
    // Created before the document and checked after its scope ends, so that everything allocated
    // in between is covered.
    test::LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        u32 guitar = doc.addTrack("Guitar", kTuningBass);
        doc.addDrumTrack("Drums", kKitPercussion);
        doc.tracks.push(doc.makeKeysTrack("Keys", 0, 48, 83));
        doc.tracks.push(doc.makeAudioTrack("Audio"));
        doc.tracks.push(doc.makeChordsTrack("Chords"));
        u32 voice = doc.addVoice(guitar);
        for (u32 k = 0; k < 20; ++k) {
            u32 content = doc.addClipContent(guitar, 960);
            doc.addClipInstance(voice, content, i64(k) * 960);
            // Looked up after both add calls and used only within this pass, so no pointer into
            // the table is kept across an insertion.
            DocContent* c = doc.content(content);
            for (u32 n = 0; n < 12; ++n) {
                c->notes.push(doc.entities.create());
                c->chords.push(kNullHandle);
            }
        }
        // Grow every table through its slot, so every array holds memory.
        u8 record[1024] = {};
        for (u32 table = 1; table <= kTableCount; ++table) {
            TableSlot slot = doc.tableSlot(table);
            // Tempo and meter have no generic operations; they are grown by setTempo and set
            // further down.
            if (!slot.ops) continue;
            // Inserting at index 0 puts zeroed records in front of the real ones, which move back
            // by ten places.
            for (u32 k = 0; k < 10; ++k) slot.ops->insert(slot.array, 0, record);
        }
        for (DocAutoContent& c : doc.autoContents) {
            // The points list gets its allocator before the first push. These nested lists are
            // separate memory, which destroy has to release in addition to the table array.
            c.points.init(doc.alloc);
            for (u32 n = 0; n < 9; ++n) c.points.push(kNullHandle);
        }
        // Starts at 1 to keep the first row at tick 0 and add 19 more after it; the meter loop
        // does the same with bars.
        for (i64 k = 1; k < 20; ++k) doc.tempo.setTempo(k * 960, 100.0 + f64(k), k % 2 == 0);
        for (u32 bar = 1; bar < 20; ++bar) doc.meter.set(bar, 3, 4, false);
        MediaFacts facts = {};
        facts.audible = 1;
        facts.seconds = 10;
        for (u32 k = 0; k < 3; ++k) {
            MediaTrack lane = {};
            lane.id = doc.newId();
            lane.mediaId = test::addMediaWithFacts(doc, facts);
            doc.mediaTracks.push(lane);
            for (u32 p = 0; p < 3; ++p) {
                SyncPin pin = {};
                pin.id = doc.newId();
                // A pin belongs to a media track through this id. Each of the three tracks gets
                // pins at ticks 0, 3840 and 7680, placed 1.5 seconds apart and shifted by k
                // seconds: track 1 has 1.0, 2.5 and 4.0.
                pin.recordingId = lane.id;
                pin.tick = i64(p) * 3840;
                pin.seconds = f64(p) * 1.5 + f64(k);
                doc.syncPins.push(pin);
            }
        }
        // Has to run after the media and pins are in place, as it works from them. Running it
        // before destroy makes sure that the warps it produces are part of what must be released.
        doc.recomputeSync();
        EXPECT_EQ(doc.followsRecording, 1);
        EXPECT_GT(doc.warps.count, 0u);
        doc.destroy();
        // Destroy leaves every byte of the record zero. That is the state the next test starts
        // from, and it lets init run again on the same object.
        EXPECT_TRUE(allZero(&doc, sizeof doc));

        doc.init(nullptr);
        EXPECT_EQ(doc.rowCount(kTableTempo), 1u);
        doc.addTrack("Again", kTuningStandard);
        doc.destroy();
    }
    live.expectNoLeak();
}

TEST(Document, DestroyIsSafeOnAZeroedRecord) {
    test::LiveCheck live;
    Document doc;
    // Stands in for init: a record of zeros must be accepted by destroy. The second call shows
    // that destroying twice is harmless.
    std::memset(static_cast<void*>(&doc), 0, sizeof doc);
    doc.destroy();
    doc.destroy();
    live.expectNoLeak();
}

// --- Fatal misuse ---------------------------------------------------------------------------

TEST(DocumentDeathTest, AddFunctionsRequireTheirRows) {
    Doc d;
    u32 guitar = d.doc.addTrack("Guitar", kTuningStandard);
    u32 bass = d.doc.addTrack("Bass", kTuningBass);
    u32 voice = d.doc.addVoice(guitar);
    // Exists and is valid by itself, but belongs to the bass track. Pairing it with the guitar's
    // voice must fail on the track comparison alone.
    u32 bassContent = d.doc.addClipContent(bass, 960);
    u32 content = d.doc.addClipContent(guitar, 960);

    // EXPECT_DEATH runs its statement in a child process, so the document here is unchanged
    // afterwards and can serve all the cases.
    EXPECT_DEATH(d.doc.addVoice(999), assertionFailed("track(trackId)"));
    const std::string contentRule = assertionFailed("track(trackId) && length > 0");
    EXPECT_DEATH(d.doc.addClipContent(999, 960), contentRule);
    EXPECT_DEATH(d.doc.addClipContent(guitar, 0), contentRule);
    // Has to equal the asserted condition character for character. Rewording the assertion, even
    // with the same meaning, breaks these expectations.
    const std::string instanceRule = assertionFailed("v && c && v->trackId == c->trackId && start >= 0");
    EXPECT_DEATH(d.doc.addClipInstance(999, content, 0), instanceRule);
    EXPECT_DEATH(d.doc.addClipInstance(voice, 999, 0), instanceRule);
    EXPECT_DEATH(d.doc.addClipInstance(voice, bassContent, 0), instanceRule);
    EXPECT_DEATH(d.doc.addClipInstance(voice, content, -1), instanceRule);
}

TEST(DocumentDeathTest, NewIdPastTheEnd) {
    Doc d;
    d.doc.idEnd = 5;
    // With nextId equal to idEnd no id is left, because the end itself is never handed out.
    d.doc.nextId = 5;
    EXPECT_DEATH(d.doc.newId(), assertionFailed("!idEnd || nextId < idEnd"));
}

}  // namespace
}  // namespace vx
