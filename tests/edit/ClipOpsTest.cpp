/*
 * Checks the editing operations on clips, markers, tempo, meter and key signatures against the
 * small song that ClipSong builds. An operation works through s.editor, and the tests then read
 * s.doc directly to see what it left behind; some also write to s.doc beforehand, to set up a
 * state without adding an undo step. One long table covers result codes and undo labels, and the
 * later tests cover the data itself. The expected ticks rest on the fixture: guitarA at 3840 and
 * guitarB at 4 * 3840 both play guitarClip, which is 3840 ticks long, so a change to ClipSong
 * shifts many of the numbers here.
 */
#include "core/edit/ClipOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "core/model/Document.h"
#include "core/model/RowRules.h"
#include "tests/edit/ClipSong.h"
#include "tests/edit/OpCheck.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::ClipSong;

using OpCase = test::OpCase<ClipSong>;
using test::checkOp;

// Each row holds a name for the case, the call, the expected result code and the expected undo
// label. A result of 0 covers both a change and a call that finds nothing to change, and only the
// null label tells the second from the first. The codes 2 and 3 are not interchangeable: addMarker
// answers 2 for tick -1, where addClip answers 3 for start -1.
TEST(ClipOps, ResultCodesLabelsAndUndo) {
    // Every ordered comparison with NaN is false, so a range check written as "below the minimum
    // or above the maximum" would let it through. The setTempo NaN row pins the refusal.
    const f64 nan = std::nan("");
    // Some rows depend on fixture numbers. Trimming guitarB to 3840 * 4 - 3841 is refused because
    // the linked guitarA, at 3840, would land on -1. Trimming guitarA to 7680 would leave a length
    // of 0. A span of 3840 is just one pass of the content, so setting it changes nothing. The
    // rows at tick 2^32 + 7680 have 7680 in their low 32 bits, where a tempo change exists, so
    // cutting the tick to 32 bits before the check would wrongly find it.
    const OpCase cases[] = {
        // clips
        {"addClip", [](ClipSong& s) { return addClip(s.editor, s.keysVoice, 3840, 1920, nullptr); }, 0, "Add Clip"},
        {"addClip length 0", [](ClipSong& s) { return addClip(s.editor, s.keysVoice, 0, 0, nullptr); }, 3, nullptr},
        {"addClip length 2^40 + 1", [](ClipSong& s) { return addClip(s.editor, s.keysVoice, 0, kMaxClipLength + 1, nullptr); }, 3, nullptr},
        {"addClip start -1", [](ClipSong& s) { return addClip(s.editor, s.keysVoice, -1, 960, nullptr); }, 3, nullptr},
        {"addClip no voice", [](ClipSong& s) { return addClip(s.editor, 9999, 0, 960, nullptr); }, 3, nullptr},
        {"moveClip", [](ClipSong& s) { return moveClip(s.editor, s.guitarA, 960, 0); }, 0, "Move Clip"},
        {"moveClip other voice", [](ClipSong& s) { return moveClip(s.editor, s.guitarA, 3840, s.guitarVoice2); }, 0, "Move Clip"},
        {"moveClip other track", [](ClipSong& s) { return moveClip(s.editor, s.guitarA, 3840, s.keysVoice); }, 3, nullptr},
        {"moveClip no voice", [](ClipSong& s) { return moveClip(s.editor, s.guitarA, 3840, 9999); }, 3, nullptr},
        {"moveClip start -1", [](ClipSong& s) { return moveClip(s.editor, s.guitarA, -1, 0); }, 3, nullptr},
        {"moveClip none", [](ClipSong& s) { return moveClip(s.editor, 9999, 0, 0); }, 3, nullptr},
        {"moveClip in place", [](ClipSong& s) { return moveClip(s.editor, s.guitarA, 3840, 0); }, 0, nullptr},
        {"renameClip", [](ClipSong& s) { return renameClip(s.editor, s.guitarClip, "Riff"); }, 0, "Rename Clip"},
        {"renameClip unchanged", [](ClipSong& s) { return renameClip(s.editor, s.guitarClip, "   "); }, 0, nullptr},
        {"renameClip none", [](ClipSong& s) { return renameClip(s.editor, 9999, "Riff"); }, 3, nullptr},
        {"resizeClip", [](ClipSong& s) { return resizeClip(s.editor, s.guitarA, 1920); }, 0, "Resize Clip"},
        {"resizeClip 0", [](ClipSong& s) { return resizeClip(s.editor, s.guitarA, 0); }, 3, nullptr},
        {"resizeClip none", [](ClipSong& s) { return resizeClip(s.editor, 9999, 960); }, 3, nullptr},
        {"setClipSpan", [](ClipSong& s) { return setClipSpan(s.editor, s.guitarA, 7680); }, 0, "Repeat Clip"},
        {"setClipSpan -1", [](ClipSong& s) { return setClipSpan(s.editor, s.guitarA, -1); }, 3, nullptr},
        {"setClipSpan one pass", [](ClipSong& s) { return setClipSpan(s.editor, s.guitarA, 3840); }, 0, nullptr},
        {"setClipMuted", [](ClipSong& s) { return setClipMuted(s.editor, s.guitarA, true); }, 0, "Mute Clip"},
        {"setClipMuted unchanged", [](ClipSong& s) { return setClipMuted(s.editor, s.guitarA, false); }, 0, nullptr},
        {"setClipMuted none", [](ClipSong& s) { return setClipMuted(s.editor, 9999, true); }, 3, nullptr},
        {"trimClipStart", [](ClipSong& s) { return trimClipStart(s.editor, s.guitarA, 3840 + 960); }, 0, "Trim Clip"},
        {"trimClipStart left", [](ClipSong& s) { return trimClipStart(s.editor, s.guitarA, 0); }, 0, "Trim Clip"},
        {"trimClipStart before 0", [](ClipSong& s) { return trimClipStart(s.editor, s.guitarB, 3840 * 4 - 3841); }, 3, nullptr},
        {"trimClipStart by the length", [](ClipSong& s) { return trimClipStart(s.editor, s.guitarA, 7680); }, 3, nullptr},
        {"trimClipStart unchanged", [](ClipSong& s) { return trimClipStart(s.editor, s.guitarA, 3840); }, 0, nullptr},
        {"trimClipStart -1", [](ClipSong& s) { return trimClipStart(s.editor, s.guitarA, -1); }, 3, nullptr},
        {"trimClipStart none", [](ClipSong& s) { return trimClipStart(s.editor, 9999, 0); }, 3, nullptr},
        {"trimClipStart audio left", [](ClipSong& s) { return trimClipStart(s.editor, s.audioInst, 6720); }, 0, "Trim Clip"},
        {"trimClipStart audio before its recording", [](ClipSong& s) { return trimClipStart(s.editor, s.audioInst, 6719); }, 3, nullptr},
        {"duplicateClip linked", [](ClipSong& s) { return duplicateClip(s.editor, s.guitarA, 0, true, nullptr); }, 0, "Duplicate Clip (Linked)"},
        {"duplicateClip", [](ClipSong& s) { return duplicateClip(s.editor, s.guitarA, 0, false, nullptr); }, 0, "Duplicate Clip"},
        {"duplicateClip -1", [](ClipSong& s) { return duplicateClip(s.editor, s.guitarA, -1, false, nullptr); }, 3, nullptr},
        {"duplicateClip none", [](ClipSong& s) { return duplicateClip(s.editor, 9999, 0, false, nullptr); }, 3, nullptr},
        {"makeClipUnique", [](ClipSong& s) { return makeClipUnique(s.editor, s.guitarB); }, 0, "Make Clip Unique"},
        {"makeClipUnique alone", [](ClipSong& s) { return makeClipUnique(s.editor, s.keysInst); }, 0, nullptr},
        {"makeClipUnique none", [](ClipSong& s) { return makeClipUnique(s.editor, 9999); }, 3, nullptr},
        {"deleteClip linked", [](ClipSong& s) { return deleteClip(s.editor, s.guitarA); }, 0, "Delete Clip"},
        {"deleteClip alone", [](ClipSong& s) { return deleteClip(s.editor, s.keysInst); }, 0, "Delete Clip"},
        {"deleteClip none", [](ClipSong& s) { return deleteClip(s.editor, 9999); }, 3, nullptr},
        // markers
        {"addMarker", [](ClipSong& s) { return addMarker(s.editor, 3840, "Chorus", 0xFF0000, nullptr); }, 0, "Add Marker"},
        {"addMarker taken tick", [](ClipSong& s) { return addMarker(s.editor, 7680, "Chorus", 0, nullptr); }, 2, nullptr},
        {"addMarker colour", [](ClipSong& s) { return addMarker(s.editor, 3840, "Chorus", 0x1000000, nullptr); }, 2, nullptr},
        {"addMarker tick -1", [](ClipSong& s) { return addMarker(s.editor, -1, "Chorus", 0, nullptr); }, 2, nullptr},
        {"moveMarker", [](ClipSong& s) { return moveMarker(s.editor, s.verse, 11520); }, 0, "Move Marker"},
        {"moveMarker onto another", [](ClipSong& s) { return moveMarker(s.editor, s.verse, 0); }, 2, nullptr},
        {"moveMarker -1", [](ClipSong& s) { return moveMarker(s.editor, s.verse, -1); }, 2, nullptr},
        {"moveMarker unchanged", [](ClipSong& s) { return moveMarker(s.editor, s.verse, 7680); }, 0, nullptr},
        {"moveMarker none", [](ClipSong& s) { return moveMarker(s.editor, 9999, 0); }, 3, nullptr},
        {"renameMarker", [](ClipSong& s) { return renameMarker(s.editor, s.verse, "Verse 1"); }, 0, "Rename Marker"},
        {"renameMarker empty", [](ClipSong& s) { return renameMarker(s.editor, s.verse, ""); }, 3, nullptr},
        {"renameMarker null", [](ClipSong& s) { return renameMarker(s.editor, s.verse, nullptr); }, 3, nullptr},
        {"renameMarker none", [](ClipSong& s) { return renameMarker(s.editor, 9999, "X"); }, 3, nullptr},
        {"setMarkerCue", [](ClipSong& s) { return setMarkerCue(s.editor, s.intro, "count in"); }, 0, "Set Cue"},
        {"setMarkerCue remove", [](ClipSong& s) { return setMarkerCue(s.editor, s.verse, "  "); }, 0, "Remove Cue"},
        {"setMarkerCue unchanged", [](ClipSong& s) { return setMarkerCue(s.editor, s.verse, " go "); }, 0, nullptr},
        {"setMarkerCue none", [](ClipSong& s) { return setMarkerCue(s.editor, 9999, "x"); }, 3, nullptr},
        {"setMarkerColor", [](ClipSong& s) { return setMarkerColor(s.editor, s.verse, 0x00FF00); }, 0, "Marker Colour"},
        {"setMarkerColor too big", [](ClipSong& s) { return setMarkerColor(s.editor, s.verse, 0x1000000); }, 2, nullptr},
        {"setMarkerColor none", [](ClipSong& s) { return setMarkerColor(s.editor, 9999, 0); }, 3, nullptr},
        {"deleteMarker", [](ClipSong& s) { return deleteMarker(s.editor, s.verse); }, 0, "Delete Marker"},
        {"deleteMarker none", [](ClipSong& s) { return deleteMarker(s.editor, 9999); }, 3, nullptr},
        // tempo, meter and key
        {"setTempo new", [](ClipSong& s) { return setTempo(s.editor, 1920, 140); }, 0, "Change Tempo"},
        {"setTempo last tick", [](ClipSong& s) { return setTempo(s.editor, 0xFFFFFFFFll, 140); }, 0, "Change Tempo"},
        {"setTempo 1000 bpm", [](ClipSong& s) { return setTempo(s.editor, 1920, 1000); }, 3, nullptr},
        {"setTempo 9.9 bpm", [](ClipSong& s) { return setTempo(s.editor, 1920, 9.9); }, 3, nullptr},
        {"setTempo NaN", [nan](ClipSong& s) { return setTempo(s.editor, 1920, nan); }, 3, nullptr},
        {"setTempo tick -1", [](ClipSong& s) { return setTempo(s.editor, -1, 140); }, 3, nullptr},
        {"setTempo tick 2^32", [](ClipSong& s) { return setTempo(s.editor, 0x100000000ll, 140); }, 3, nullptr},
        {"setTempoRamp hold", [](ClipSong& s) { return setTempoRamp(s.editor, 7680, false); }, 0, "Hold Tempo"},
        {"setTempoRamp ramp", [](ClipSong& s) { return setTempoRamp(s.editor, 0, true); }, 0, "Ramp Tempo"},
        {"setTempoRamp unchanged", [](ClipSong& s) { return setTempoRamp(s.editor, 7680, true); }, 0, nullptr},
        {"setTempoRamp no change there", [](ClipSong& s) { return setTempoRamp(s.editor, 960, true); }, 3, nullptr},
        {"setTempoRamp tick 2^32 + 7680", [](ClipSong& s) { return setTempoRamp(s.editor, 0x100000000ll + 7680, false); }, 3, nullptr},
        {"removeTempo", [](ClipSong& s) { return removeTempo(s.editor, 7680); }, 0, "Remove Tempo Change"},
        {"removeTempo 0", [](ClipSong& s) { return removeTempo(s.editor, 0); }, 3, nullptr},
        {"removeTempo none", [](ClipSong& s) { return removeTempo(s.editor, 960); }, 3, nullptr},
        {"removeTempo tick 2^32 + 7680", [](ClipSong& s) { return removeTempo(s.editor, 0x100000000ll + 7680); }, 3, nullptr},
        {"setMeter", [](ClipSong& s) { return setMeter(s.editor, 4, 3, 4); }, 0, "Change Time Signature"},
        {"setMeter 0/4", [](ClipSong& s) { return setMeter(s.editor, 4, 0, 4); }, 3, nullptr},
        {"setMeter 3/5", [](ClipSong& s) { return setMeter(s.editor, 4, 3, 5); }, 3, nullptr},
        {"setKeySignature", [](ClipSong& s) { return setKeySignature(s.editor, 4, -3, true); }, 0, "Key Signature"},
        {"setKeySignature fifths 8", [](ClipSong& s) { return setKeySignature(s.editor, 4, 8, false); }, 3, nullptr},
        {"setKeySignature bar 100001", [](ClipSong& s) { return setKeySignature(s.editor, 100001, 0, false); }, 3, nullptr},
        {"setKeySignature unchanged", [](ClipSong& s) { return setKeySignature(s.editor, 2, 1, false); }, 0, nullptr},
    };
    for (const OpCase& c : cases) checkOp(c);
}

// --- Clips -------------------------------------------------------------------------------

TEST(ClipOps, AddClipPlacesAnEmptyContentOnTheVoicesTrack) {
    ClipSong s;
    // A value that is neither 0 nor a result, so the test can only go on if addClip really writes
    // the new id.
    u32 id = 1234;
    ASSERT_EQ(addClip(s.editor, s.guitarVoice2, 960, 1920, &id), 0u);
    const ClipInstance* inst = s.doc.instance(id);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->voiceId, s.guitarVoice2);
    EXPECT_EQ(inst->start, 960);
    // A span of 0 means the clip plays its content once; the 1920 ticks asked for are stored as
    // the length of the content instead.
    EXPECT_EQ(inst->span, 0);
    const DocContent* c = s.doc.content(inst->contentId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->trackId, s.guitar);
    EXPECT_EQ(c->length, 1920);
    // A refused call still writes the output id, setting it to 0, so a caller is not left holding
    // the id from the earlier success.
    EXPECT_EQ(addClip(s.editor, 9999, 0, 960, &id), 3u);
    EXPECT_EQ(id, 0u);
}

TEST(ClipOps, RenameClipTrimsAndCutsTheName) {
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {
        {"  Riff  ", "Riff"},
        {nullptr, ""},
        // 30 ASCII bytes and a two-byte character: the character does not fit.
        {"abcdefghijklmnopqrstuvwxyz0123\xC3\xA9", "abcdefghijklmnopqrstuvwxyz0123"},
        {"   inner  spaces stay ", "inner  spaces stay"},
    };
    for (const Case& c : cases) {
        ClipSong s;
        // The four bytes include the terminator. The name has to be non-empty beforehand, or the
        // null case, which stores an empty name, would pass even if renameClip did nothing.
        std::memcpy(s.doc.content(s.guitarClip)->name, "old", 4);
        EXPECT_EQ(renameClip(s.editor, s.guitarClip, c.name), 0u);
        // In the long case 30 + 2 bytes are too many, and the cut falls before the whole
        // character. Keeping its first byte alone would leave invalid UTF-8 in the name.
        EXPECT_STREQ(s.doc.content(s.guitarClip)->name, c.stored) << "name " << (c.name ? c.name : "(null)");
    }
}

TEST(ClipOps, TrimmingByABarMovesContentAndEveryLinkedInstance) {
    ClipSong s;
    // The second placement repeats the content three times.
    s.doc.instance(s.guitarB)->span = 3 * 3840;
    // These three lie in the second bar, so they must survive the trim and move back by 3840: the
    // note from 4320 to 480, the chord from 4800 to 960 and the cell from 4080 to 240.
    Handle late = s.add(test::fretted(s.guitarClip, 3840 + 480, 1, 0));
    Handle lateChord = s.add(test::chordSymbol(s.guitarClip, 3840 + 960, "G"));
    u32 lateCell = s.addCell(s.guitarClip, 3840 + 240, 240);
    // The content has to be two bars long before the trim; at its original 3840 ticks, cutting a
    // whole bar would leave nothing and be refused.
    s.doc.content(s.guitarClip)->length = 2 * 3840;

    // The new start is given in song ticks: 7680 - 3840 is a trim of 3840 ticks, and that distance
    // is what applies to the content and to every instance of it.
    ASSERT_EQ(trimClipStart(s.editor, s.guitarA, 2 * 3840), 0u);
    const DocContent* c = s.doc.content(s.guitarClip);
    EXPECT_EQ(c->length, 3840);
    // What lay in the first bar is gone; the second bar moved to the start.
    for (Handle h : {s.n0, s.n1, s.n2, s.ch0, s.ch1}) EXPECT_FALSE(s.doc.entities.isAlive(h));
    EXPECT_EQ(s.read(late).noteBase.start, 480);
    EXPECT_EQ(s.read(lateChord).chord.tick, 960);
    EXPECT_EQ(s.doc.rhythmCell(s.cellA), nullptr);
    EXPECT_EQ(s.doc.rhythmCell(s.cellB), nullptr);
    ASSERT_NE(s.doc.rhythmCell(lateCell), nullptr);
    EXPECT_EQ(s.doc.rhythmCell(lateCell)->start, 240);
    // The slur lost both its notes.
    EXPECT_EQ(s.doc.slur(s.slur), nullptr);
    EXPECT_EQ(s.doc.instance(s.guitarA)->start, 2 * 3840);
    // A span of 0 follows the content's length by itself, so it stays 0 rather than going negative
    // by the trim.
    EXPECT_EQ(s.doc.instance(s.guitarA)->span, 0);
    EXPECT_EQ(s.doc.instance(s.guitarB)->start, 5 * 3840);
    // An explicit span shrinks by the trimmed distance, which keeps the clip's end in place: 4 + 3
    // bars before and 5 + 2 bars after both end at bar 7.
    EXPECT_EQ(s.doc.instance(s.guitarB)->span, 2 * 3840);
}

TEST(ClipOps, TrimmingKeepsNeighbouringRhythmCells) {
    // Every cell moves alike, so two cells that touch keep touching: neither may
    // be taken for overlapping the other half way through the move.
    for (i64 d : {i64(120), i64(240), i64(-240)}) {
        ClipSong s;
        // The first cell runs from 960 to 1200, where the second begins. Moving them one at a time
        // clashes in one direction or the other: with d = 120, the second cell moved first would
        // start at 1080, inside the first, and with d = -240, the first cell moved first would
        // land on 1200, where the second still is. Trying both signs therefore catches a fault in
        // either order.
        ASSERT_EQ(trimClipStart(s.editor, s.guitarA, 3840 + d), 0u) << "trim by " << d;
        ASSERT_NE(s.doc.rhythmCell(s.cellA), nullptr) << "trim by " << d;
        ASSERT_NE(s.doc.rhythmCell(s.cellB), nullptr) << "trim by " << d;
        EXPECT_EQ(s.doc.rhythmCell(s.cellA)->start, 960 - d);
        EXPECT_EQ(s.doc.rhythmCell(s.cellB)->start, 1200 - d);
    }
}

TEST(ClipOps, TrimmingAnAudioClipMovesItsRecordingOffset) {
    struct Case {
        i64 newStart;
        u32 result;
        f64 offset;
    } cases[] = {
        {6720, 0, 0.0},                   // 960 ticks at 120 bpm: the whole half second
        {7200, 0, 0.25},
        {8640, 0, 0.5 + 60.0 / 90},       // after the change to 90 bpm
        {6719, 3, 0.5},                   // before the recording starts
    };
    for (const Case& c : cases) {
        ClipSong s;
        // The clip starts at 7680 with an offset of 0.5 seconds, and a quarter note is 960 ticks.
        // Moving to 7200 goes back 480 ticks, 0.25 s at 120 bpm, which leaves 0.25. Moving to 8640
        // goes on 960 ticks at 90 bpm, which adds 60 / 90 s. The distance must be converted with
        // the tempo in force where it lies, not with one tempo for the whole song.
        EXPECT_EQ(trimClipStart(s.editor, s.audioInst, c.newStart), c.result) << "start " << c.newStart;
        EXPECT_NEAR(s.doc.content(s.audioClip)->offset, c.offset, 1e-9) << "start " << c.newStart;
        // The tolerance above would accept a tiny negative offset left by rounding in the 6720
        // case, so the lower bound is checked exactly.
        EXPECT_GE(s.doc.content(s.audioClip)->offset, 0.0);
    }
}

TEST(ClipOps, ALengthTheFadesDoNotFitIsRefused) {
    // Fades of 3000 ticks fit the four-beat clip but not one three beats shorter.
    struct Case {
        const char* name;
        // A plain function pointer is enough here because neither lambda captures anything.
        EditResult (*op)(ClipSong&);
    } cases[] = {
        {"resizeClip", [](ClipSong& s) { return resizeClip(s.editor, s.guitarA, 2999); }},
        {"trimClipStart", [](ClipSong& s) { return trimClipStart(s.editor, s.guitarA, 3840 + 960); }},
    };
    for (const Case& c : cases) {
        ClipSong s;
        // With a fade of 3000 ticks, resizing to 2999 is one tick too short, and trimming 960 off
        // the start leaves 3840 - 960 = 2880, also too short.
        s.doc.content(s.guitarClip)->mods.fadeIn = 3000;
        std::string before = s.state();
        EXPECT_EQ(c.op(s), 2u) << c.name;
        // The whole state is compared, not just the length, because a trim also moves notes, cells
        // and instances, and a refusal must leave none of them half moved. The step count below
        // checks that the refused call adds no undo step either.
        EXPECT_TRUE(s.state() == before) << c.name;
        EXPECT_EQ(s.steps(), 0u) << c.name;
    }
}

TEST(ClipOps, UnlinkedDuplicateCopiesEverythingInTheContent) {
    ClipSong s;
    u32 copyId = 0;
    ASSERT_EQ(duplicateClip(s.editor, s.guitarA, 8 * 3840, false, &copyId), 0u);
    const ClipInstance* copy = s.doc.instance(copyId);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->voiceId, s.guitarVoice);
    EXPECT_EQ(copy->start, 8 * 3840);
    u32 c = copy->contentId;
    ASSERT_NE(c, s.guitarClip);
    const DocContent* content = s.doc.content(c);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->notes.count, 3u);
    EXPECT_EQ(content->chords.count, 2u);
    // Rhythm cells, read bars and slurs sit in tables shared by the whole document and name their
    // content by id, so they are counted by that id. Notes and chords are listed in the content
    // itself.
    EXPECT_EQ(ClipSong::countOf(s.doc.rhythmCells, c), 2u);
    EXPECT_EQ(ClipSong::countOf(s.doc.readBars, c), 1u);
    // This has to stop the test when it fails: without a slur for the copy, the loop below would
    // skip every row and check nothing.
    ASSERT_EQ(ClipSong::countOf(s.doc.slurs, c), 1u);
    for (const Slur& slur : s.doc.slurs) {
        if (slur.contentId != c) continue;
        // Re-pointed to the copies of the first and last notes.
        EXPECT_EQ(slur.from, content->notes[0]);
        EXPECT_EQ(slur.to, content->notes[2]);
    }
    // The old content keeps its own.
    EXPECT_EQ(s.doc.content(s.guitarClip)->notes.count, 3u);

    u32 linked = 0;
    u32 slurs = s.doc.slurs.count;
    // A linked duplicate adds only an instance. The slur count must not move, since a second set
    // of rows for the same content would double what it holds.
    ASSERT_EQ(duplicateClip(s.editor, s.guitarA, 0, true, &linked), 0u);
    EXPECT_EQ(s.doc.instance(linked)->contentId, s.guitarClip);
    EXPECT_EQ(s.doc.slurs.count, slurs);
    // The three are guitarA, guitarB and the linked duplicate. The unlinked one plays its own
    // content and does not count.
    EXPECT_EQ(s.instancesOf(s.guitarClip), 3u);
}

TEST(ClipOps, MakeClipUniqueMovesTheInstanceOntoACopy) {
    ClipSong s;
    ASSERT_EQ(makeClipUnique(s.editor, s.guitarB), 0u);
    u32 c = s.doc.instance(s.guitarB)->contentId;
    EXPECT_NE(c, s.guitarClip);
    EXPECT_EQ(s.doc.content(c)->notes.count, 3u);
    // The count includes the clip asked about, so 1 means it shares its content with no other,
    // while 0 is left for an id that does not exist.
    EXPECT_EQ(linkedInstanceCount(s.doc, s.guitarA), 1u);
    EXPECT_EQ(linkedInstanceCount(s.doc, s.guitarB), 1u);
    EXPECT_EQ(linkedInstanceCount(s.doc, 9999), 0u);
}

TEST(ClipOps, DeletingTheLastInstanceDropsItsContentAndWhatHangsOnIt) {
    ClipSong s;
    // A take of guitarA on content `takeClip`, whose read bar reaches a further
    // content `voiceClip` that nothing else holds; a read bar of the keys clip
    // reaches nothing it could lose.
    u32 takeClip = s.doc.addClipContent(s.guitar, 3840);
    u32 voiceClip = s.doc.addClipContent(s.guitar, 3840);
    s.add(test::fretted(takeClip, 0, 0, 3));
    s.add(test::fretted(voiceClip, 0, 0, 3));
    Take take{s.doc.newId(), s.guitarA, takeClip, 1};
    s.row(kTableTakes, take.id, &take);
    ReadBar rb{};
    rb.id = s.doc.newId();
    rb.contentId = takeClip;
    rb.length = 3840;
    rb.reading = 1;
    // This reference is what ties voiceClip to takeClip: when the read bar goes with its content,
    // voiceClip loses its last holder and must go as well.
    rb.secondContent = voiceClip;
    s.row(kTableReadBars, rb.id, &rb);
    // Another read bar points its second voice at the guitar clip itself.
    u32 other = s.doc.addClipContent(s.guitar, 3840);
    ReadBar back{};
    back.id = s.doc.newId();
    back.contentId = other;
    back.length = 3840;
    back.reading = 1;
    back.secondContent = s.guitarClip;
    s.row(kTableReadBars, back.id, &back);
    // Taken after all the rows are in place, so that the comparison at the end covers the take,
    // both read bars and the additional contents.
    std::string before = s.state();

    // Removing guitarA removes its take, then the take's content, then the content reached through
    // that one's read bar, while guitarClip stays because guitarB still uses it.
    ASSERT_EQ(deleteClip(s.editor, s.guitarA), 0u);
    EXPECT_EQ(s.doc.take(take.id), nullptr);
    EXPECT_EQ(s.doc.content(takeClip), nullptr);
    EXPECT_EQ(s.doc.content(voiceClip), nullptr);
    EXPECT_NE(s.doc.content(s.guitarClip), nullptr);  // guitarB still plays it
    // Now the last instance goes, and with it guitarClip's notes, chords, slur, cells and read
    // bar.
    ASSERT_EQ(deleteClip(s.editor, s.guitarB), 0u);
    EXPECT_EQ(s.doc.content(s.guitarClip), nullptr);
    for (Handle h : {s.n0, s.n1, s.n2, s.ch0, s.ch1}) EXPECT_FALSE(s.doc.entities.isAlive(h));
    EXPECT_EQ(s.doc.slur(s.slur), nullptr);
    EXPECT_EQ(s.doc.rhythmCell(s.cellA), nullptr);
    EXPECT_EQ(s.doc.readBar(s.readBar), nullptr);
    ASSERT_NE(s.doc.readBar(back.id), nullptr);
    // A read bar that names a content as its second voice does not keep it alive. The bar itself
    // survives, since it belongs to another content, and its reference is cleared to 0 so that it
    // does not name a deleted row.
    EXPECT_EQ(s.doc.readBar(back.id)->secondContent, 0u);
    EXPECT_NE(s.doc.content(other), nullptr);

    // One undo for each deletion; each has to restore the whole cascade in a single step.
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(ClipOps, AContentATakeStillPlaysIsKept) {
    // The keys clip is also a take of another keys placement: the take keeps it
    // when the clip's own placement goes.
    ClipSong s;
    // The inner call creates the content that keysB itself plays, so keysClip is held by keysInst
    // and, through the next row, by the take.
    u32 keysB = s.doc.addClipInstance(s.keysVoice, s.doc.addClipContent(s.keys, 3840), 3840);
    Take take{s.doc.newId(), keysB, s.keysClip, 1};
    s.row(kTableTakes, take.id, &take);
    ASSERT_EQ(deleteClip(s.editor, s.keysInst), 0u);
    ASSERT_NE(s.doc.content(s.keysClip), nullptr);
    EXPECT_EQ(s.doc.content(s.keysClip)->notes.count, 1u);
    ASSERT_NE(s.doc.take(take.id), nullptr);
    // Beyond existing, the take must still pass the model's own row check after the deletion,
    // which is given the row as raw bytes.
    EXPECT_TRUE(rowValid(&s.doc, kTableTakes, take.id, reinterpret_cast<const u8*>(s.doc.take(take.id))));
}

TEST(ClipOps, ALongChainOfReadBarsIsDroppedWhole) {
    ClipSong s;
    // Each content's read bar reaches the next, and the whole chain goes with
    // the first content.
    u32 first = s.doc.addClipContent(s.guitar, 960);
    u32 prev = first;
    // A clean-up that recursed once per link would go 3000 calls deep here, and one that looked
    // only a fixed number of levels ahead would leave the tail behind.
    for (u32 i = 0; i < 3000; ++i) {
        u32 next = s.doc.addClipContent(s.guitar, 960);
        ReadBar rb{};
        rb.id = s.doc.newId();
        rb.contentId = prev;
        rb.length = 960;
        rb.reading = 1;
        rb.secondContent = next;
        s.doc.readBars.push(rb);
        prev = next;
    }
    // This instance is the only thing that holds the first content, so deleting it sets off the
    // whole chain.
    u32 inst = s.doc.addClipInstance(s.guitarVoice, first, 0);
    u32 contents = s.doc.contents.count;
    ASSERT_EQ(deleteClip(s.editor, inst), 0u);
    // The 3001 are the first content plus the 3000 that the loop added.
    EXPECT_EQ(s.doc.contents.count, contents - 3001);
    // After the loop prev names the last content of the chain, so this shows that the walk reached
    // its end.
    EXPECT_EQ(s.doc.content(prev), nullptr);
}

// --- Markers, tempo, meter --------------------------------------------------------------

TEST(ClipOps, MarkerNamesAndCues) {
    ClipSong s;
    u32 id = 0;
    // When a marker is added, an empty or null name is replaced by "Marker". This differs from
    // renameMarker, which refuses both.
    ASSERT_EQ(addMarker(s.editor, 3840, "", 0x123456, &id), 0u);
    EXPECT_STREQ(s.doc.marker(id)->name, "Marker");
    EXPECT_EQ(s.doc.marker(id)->color, 0x123456u);
    ASSERT_EQ(addMarker(s.editor, 4000, nullptr, 0, &id), 0u);
    EXPECT_STREQ(s.doc.marker(id)->name, "Marker");
    // Tick 4000 already carries the marker added just before, and two markers may not share a
    // tick. The output id is reset to 0, as with addClip.
    EXPECT_EQ(addMarker(s.editor, 4000, "Again", 0, &id), 2u);
    EXPECT_EQ(id, 0u);

    ASSERT_EQ(setMarkerCue(s.editor, s.intro, "  count in  "), 0u);
    EXPECT_STREQ(s.doc.marker(s.intro)->cue, "count in");
    // 46 bytes and a three-byte character: cut before the character.
    std::string cue(46, 'c');
    cue += "\xE2\x82\xAC";
    // The cue comes to 46 + 3 = 49 bytes, and the stored text must end at 46, without the one or
    // two leading bytes of the character that might still have fitted.
    ASSERT_EQ(setMarkerCue(s.editor, s.intro, cue.c_str()), 0u);
    EXPECT_EQ(std::string(s.doc.marker(s.intro)->cue), std::string(46, 'c'));
}

TEST(ClipOps, TempoKeepsItsRampAndMeterItsPickup) {
    ClipSong s;
    // There is already a change at 7680, so only its bpm is replaced. setTempo takes no ramp
    // argument, and losing the flag here would silently turn a ramp into a hold.
    ASSERT_EQ(setTempo(s.editor, 7680, 140), 0u);
    EXPECT_EQ(s.doc.tempo.events[1].bpm, 140);
    EXPECT_EQ(s.doc.tempo.events[1].ramp, 1);
    // The events stay sorted by tick: the new one at 1920 takes index 1 and pushes the change at
    // 7680 back. It starts without a ramp and does not inherit one from its neighbours.
    ASSERT_EQ(setTempo(s.editor, 1920, 100), 0u);
    EXPECT_EQ(s.doc.tempo.events[1].tick, 1920);
    EXPECT_EQ(s.doc.tempo.events[1].ramp, 0);

    // Bar 0 is marked as a pickup directly in the model. setMeter has no argument for it, so the
    // operation has to carry the mark over when it replaces 4/4 with 3/4.
    s.doc.meter.set(0, 4, 4, true);
    ASSERT_EQ(setMeter(s.editor, 0, 3, 4), 0u);
    EXPECT_TRUE(s.doc.meter.pickup());
    EXPECT_EQ(s.doc.meter.events[0].numerator, 3);
    // A signature set on a later bar must not pick up the mark of bar 0.
    ASSERT_EQ(setMeter(s.editor, 3, 6, 8), 0u);
    EXPECT_EQ(s.doc.meter.meterAtBar(3).pickup, 0);
    EXPECT_EQ(s.doc.meter.meterAtBar(3).denominator, 8);
}

TEST(ClipOps, InsideACallersStepOnlyTheCallersLabelStands) {
    ClipSong s;
    // With a step already open, the three operations below join it instead of each recording its
    // own, so a caller can combine them into one undo. Without that, the history would hold
    // several steps under labels such as "Add Clip".
    s.editor.history.begin("Arrange");
    EXPECT_EQ(addClip(s.editor, s.keysVoice, 7680, 960, nullptr), 0u);
    EXPECT_EQ(addMarker(s.editor, 3840, "B", 0, nullptr), 0u);
    EXPECT_EQ(setTempo(s.editor, 3840, 100), 0u);
    s.editor.history.commit();
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), "Arrange");
}

TEST(ClipOps, EditingFreesWhatItTook) {
    // Declared outside the inner block so that the song, its editor and the undo history are
    // destroyed before the check runs; otherwise memory they still rightly hold would count as
    // leaked.
    test::LiveCheck live;
    {
        ClipSong s;
        duplicateClip(s.editor, s.guitarA, 0, false, nullptr);
        trimClipStart(s.editor, s.guitarA, 4000);
        deleteClip(s.editor, s.guitarA);
        deleteClip(s.editor, s.guitarB);
        // The body is empty on purpose: undo returns false once nothing is left to take back, so
        // this walks the whole history and covers the memory used on the way back too.
        while (s.editor.undo()) {
        }
    }
    live.expectNoLeak();
}

// A content played over a longer span has its later passes written out; a
// longer one loses what starts past the span; a shared or audio content is
// refused, and an undo brings the clip back as it was.
TEST(ClipOps, FitContentToSpanMakesTheContentWhatPlays) {
    struct Case {
        const char* name;
        i64 span;
        u32 notes, chords;
    } cases[] = {
        {"three passes", 3 * 3840, 9, 6},
        {"half a pass", 1920, 2, 1},
        {"a pass and a half", 3840 + 1920, 5, 3},
    };
    // One pass of guitarClip has 3 notes and 2 chords, of which 2 notes and 1 chord start in the
    // first half. A pass and a half therefore gives 3 + 2 = 5 notes and 2 + 1 = 3 chords.
    for (const Case& c : cases) {
        ClipSong s;
        ASSERT_EQ(s.doc.content(s.guitarClip)->length, 3840);
        // The clip must have a content of its own first, because fitting rewrites the content and
        // is refused while guitarB shares it.
        ASSERT_EQ(makeClipUnique(s.editor, s.guitarA), kEditDone);
        ASSERT_EQ(setClipSpan(s.editor, s.guitarA, c.span), kEditDone);
        // Taken after the span is set, so the single undo below must return to the repeating clip,
        // not to the song as it was built.
        u64 before = s.doc.hash();
        ASSERT_EQ(fitContentToSpan(s.editor, s.guitarA), kEditDone) << c.name;
        const ClipInstance* inst = s.doc.instance(s.guitarA);
        const DocContent* content = s.doc.content(inst->contentId);
        EXPECT_EQ(content->length, c.span) << c.name;
        // The clip must sound for as long as before; only now its content covers that time in a
        // single pass.
        EXPECT_EQ(s.doc.spanOf(*inst), c.span) << c.name;
        EXPECT_EQ(content->notes.count, c.notes) << c.name;
        EXPECT_EQ(content->chords.count, c.chords) << c.name;
        EXPECT_EQ(s.doc.content(s.guitarClip)->notes.count, 3u) << "the other instance's content stays";
        ASSERT_TRUE(s.editor.undo());
        EXPECT_EQ(s.doc.hash(), before) << c.name;
    }
    ClipSong s;
    u64 before = s.doc.hash();
    EXPECT_EQ(fitContentToSpan(s.editor, s.guitarA), kEditBadArgument) << "shared with guitarB";
    EXPECT_EQ(fitContentToSpan(s.editor, s.audioInst), kEditBadArgument);
    EXPECT_EQ(fitContentToSpan(s.editor, 9999), kEditBadArgument);
    // The three refusals share one hash, which shows that none of them changed the document before
    // giving up.
    EXPECT_EQ(s.doc.hash(), before);
}

}  // namespace
}  // namespace vx
