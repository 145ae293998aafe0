// The bar writer and the outline and bars texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/agent/text/AutomationText.h"
#include "core/agent/text/BarWriter.h"
#include "core/agent/text/Devices.h"
#include "core/agent/text/DrumWords.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/text/PedalLyrics.h"
#include "core/agent/text/SongTexts.h"
#include "core/base/Text.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/LayerOps.h"
#include "core/edit/PatchOps.h"
#include "core/io/song/SongFile.h"
#include "core/model/Automation.h"
#include "core/model/Drums.h"
#include "core/model/Patch.h"
#include "core/smart/SmartOps.h"
#include "tests/agent/SmallSong.h"

namespace vx::test {
namespace {

// Copies by count, since the array need not be terminated, and replaces null items with an empty
// literal.
std::string str(const Array<char>& a) { return std::string(a.items ? a.items : "", a.count); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The writers take a track's position in the document, while SmallSong keeps ids. Gives kNoTrack
// when the id isn't there.
u32 indexOf(const Document& doc, u32 trackId) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == trackId) return i;
    return kNoTrack;
}

// Bars are counted from 0 and `last` is included, so 0 and 3 give the lines numbered 1 to 4. The
// song's own alias table is passed, so note numbers carry over between calls on one SmallSong. A
// limit of 0 does not mean zero bytes.
std::string bars(SmallSong& s, u32 trackId, u32 first, u32 last, bool ids = false, u32 limit = 0) {
    Array<char> out;
    out.init(nullptr);
    u32 index = indexOf(s.doc, trackId);
    writeBars(s.doc, &s.aliases, &index, 1, first, last, ids, limit, out);
    std::string text = str(out);
    out.release();
    return text;
}

// One voice's bar as bare events, without the bar number and bars lines that writeBars puts around
// them.
std::string voiceBar(SmallSong& s, u32 trackId, u32 voiceId, u32 bar) {
    Array<char> out;
    out.init(nullptr);
    writeVoiceBar(s.doc, &s.aliases, indexOf(s.doc, trackId), voiceId, bar, false, out);
    std::string text = str(out);
    out.release();
    return text;
}

// Reads a copy of the record, changes it and writes it back straight to the store, past the
// editor, so nothing checks the new values. The handle must be live. `change` is a plain function
// pointer, so a lambda given here can't capture.
void edit(Document& doc, Handle h, void (*change)(EntityRecord&)) {
    EntityRecord rec;
    doc.entities.read(h, &rec);
    change(rec);
    doc.entities.write(h, rec);
}

// A word is a piece, then optionally a dot and a technique; case is ignored and short names such
// as "hh" work. "hh.pedal" is special: it leads to another piece, hihat-foot, with technique 0.
TEST(DrumWords, PiecesAndTechniques) {
    struct Case {
        const char* word;
        const char* key;  // null: no piece
        int technique;
    } cases[] = {
        {"ride.bell", "ride", 1}, {"RIDE.Bell", "ride", 1}, {"rd.bell", "ride", 1}, {"hh.pedal", "hihat-foot", 0},
        {"hh.o", "hihat", 1},     {"snare.rim", "snare", 2}, {"crash.hit", "crash", 0}, {"kick", "kick", 0},
        {"nothing", nullptr, 0},
    };
    for (const Case& c : cases) {
        u32 element = 0, technique = 0;
        bool ok = drumPieceByName(c.word, u32(std::strlen(c.word)), &element, &technique, nullptr, 0);
        EXPECT_EQ(ok, c.key != nullptr) << c.word;
        // The case without a piece has a null key, which must not reach drumElementByKey.
        if (!ok || !c.key) continue;
        EXPECT_EQ(i32(element), drumElementByKey(c.key)) << c.word;
        EXPECT_EQ(int(technique), c.technique) << c.word;
    }
    char error[200] = {};
    u32 element = 0, technique = 0;
    // 9 is the length of "kick.open"; the length is passed, not found from a terminator. The
    // message lists the techniques the piece does have.
    EXPECT_FALSE(drumPieceByName("kick.open", 9, &element, &technique, error, sizeof error));
    EXPECT_STREQ(error, "no technique \"open\" on kick (hit)");
}

TEST(DrumWords, RudimentsAreRecognised) {
    // Two grace notes of 120 ticks, back to back and ending on the main note, so at -240 and -120.
    // Their velocity is 60 for a main note of 100.
    Grace drag = drumRudiment(2, 3, 0, 100);
    ASSERT_EQ(drag.count, 2);
    EXPECT_EQ(drag.notes[0].offset, -240);
    EXPECT_EQ(drag.notes[1].offset, -120);
    EXPECT_EQ(drag.notes[0].velocity, 60);
    EXPECT_EQ(drumGraceShape(drag, 3, 0, 100), 2);
    // The same notes against a main velocity of 50 no longer fit the loudness and give 0, not the
    // count of 2.
    EXPECT_EQ(drumGraceShape(drag, 3, 0, 50), 0);
    drag.notes[0].offset = -239;
    // One tick off the standard offset is enough to lose the shape, and that gives -1 rather than
    // 0.
    EXPECT_EQ(drumGraceShape(drag, 3, 0, 100), -1);
    EXPECT_EQ(drumGraceShape(drumRudiment(1, 3, 0, 100), 3, 0, 100), 1);
    EXPECT_EQ(drumRudiment(3, 3, 0, 100).count, 0);
}

TEST(BarWriter, RestsFillFromTheLargestValue) {
    // Quarter 960, 64th 60. 4800 splits into 3840 + 960, and 100 into 60 + 40, the 40 being a 64th
    // triplet. 1600 is 960 + 640; started off the grid the order turns to 640 + 960, so the plain
    // rest begins on the grid.
    struct Case {
        i64 ticks;
        const char* text;
        bool startsOffGrid = false;
    } cases[] = {
        {3840, "w r"}, {2880, "h. r"}, {4800, "w r | q r"}, {3360, "h. r | e r"}, {100, "x r | x/3 r"},
        // Off the 64th grid a rest ends in one triplet length, never a sliver.
        {320, "e/3 r"}, {640, "q/3 r"}, {160, "s/3 r"}, {1280, "q r | e/3 r"}, {800, "e r | e/3 r"},
        {1600, "q r | q/3 r"}, {80, "t/3 r"},
        // Starting off the grid, at a triplet's end, the triplet length comes first.
        {1600, "q/3 r | q r", true}, {800, "e/3 r | e r", true}, {320, "e/3 r", true},
        // A length no triplet leaves on the grid is written as it stands.
        {20, ":20 r"},
    };
    for (const Case& c : cases) {
        Array<char> out;
        out.init(nullptr);
        // Tells the writer whether a separator is due before the next event. It must come back
        // false, so that whatever is written next gets its " | ".
        bool first = true;
        restEvents(c.ticks, &first, out, c.startsOffGrid);
        EXPECT_EQ(str(out), c.text) << c.ticks;
        EXPECT_FALSE(first);
        out.release();
    }
}

TEST(BarWriter, EventsChordsAndEmptyBars) {
    SmallSong s;
    // Bar 1: q 5.3 then q 3.2 (velocity 90), then a half rest.
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 0), "q 5.3 | q 3.2^v90 | h r");
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 3), "w r");
    Handle a{}, b{};
    // Two notes at beat 3 of bar 2 with the same start and length, so they are written as one
    // chord. Notes read fret.string with strings counted from 1: string index 4, fret 5 is "5.5".
    ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 1920, 4, 5, 100, &a), kEditDone);
    ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 1920, 3, 4, 100, &b), kEditDone);
    // Both notes get "pm" and one also "ac". The shared mark moves behind the closing bracket,
    // while the other stays on its own note.
    ASSERT_EQ(setArticulation(s.editor, a, markFlag("pm") | markFlag("ac")), kEditDone);
    ASSERT_EQ(setArticulation(s.editor, b, markFlag("pm")), kEditDone);
    std::string bar2 = voiceBar(s, s.guitar, s.guitarVoice, 1);
    EXPECT_TRUE(has(bar2, "h r | h (")) << bar2;
    EXPECT_TRUE(has(bar2, ") pm")) << bar2;
    EXPECT_TRUE(has(bar2, "5.5^ac")) << bar2;
}

TEST(BarWriter, TiedNoteHoldsIntoTheNextBar) {
    SmallSong s;
    Handle h{};
    // Starts at beat 3 and lasts 2880 ticks: 1920 fill bar 2 and 960 go over the bar line, hence
    // "h" with tie(q). Bar 3 then opens with "q -" for those 960 ticks.
    ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 2880, 1, 7, 100, &h), kEditDone);
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 1), "h r | h 7.2^tie(q)");
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 2), "q - | h. r");
    // A note starting where the hold goes on joins it as a chord led by "-".
    Handle n{};
    // The new note lasts 480 ticks but the held one 960. The event takes the longer value, so the
    // shorter note carries its own length, l(e).
    ASSERT_EQ(addNote(s.editor, s.guitarContent, 2 * kBarTicks, 480, 3, 2, 100, &n), kEditDone);
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 2), "q (- 2.4^l(e)) | h. r");
}

TEST(BarWriter, DeadNotesAndDrumRudiments) {
    SmallSong s;
    // A dead note is written with an x before its fret, not as a mark after it.
    ASSERT_EQ(setArticulation(s.editor, s.g0, kMarkDead), kEditDone);
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 0), "q x5.3 | q 3.2^v90 | h r");
    // This is the one-note rudiment: 120 ticks long at -120, velocity 60, on the main note's own
    // string and fret. The mask bit has to be set along with the data.
    edit(s.doc, s.d0, [](EntityRecord& r) {
        r.mask |= kMaskGrace;
        r.grace.count = 1;
        r.grace.notes[0] = GraceNote{-120, 120, r.stringFret.string, u8(r.stringFret.fret), 60, 0};
    });
    std::string drum = voiceBar(s, s.drums, s.drumVoice, 0);
    EXPECT_TRUE(has(drum, "^fl")) << drum;
    EXPECT_FALSE(has(drum, "^gr(")) << drum;
    // Moves the grace note away from the rudiment's -120, so the short "^fl" no longer fits and it
    // is written in full with offset:length, "@-200:120".
    edit(s.doc, s.d0, [](EntityRecord& r) { r.grace.notes[0].offset = -200; });
    drum = voiceBar(s, s.drums, s.drumVoice, 0);
    EXPECT_TRUE(has(drum, "^gr(")) << drum;
    EXPECT_TRUE(has(drum, "@-200:120")) << drum;
}

TEST(BarWriter, GraceTimingWrittenOnlyWhenNotAutomatic) {
    SmallSong s;
    // Automatic timing is 120 ticks a note, back to back and ending on the main note: -240 and
    // -120 for two. These match, so no "@" is written. The last field, 2 on the second note, comes
    // out as "^h".
    edit(s.doc, s.g0, [](EntityRecord& r) {
        r.mask |= kMaskGrace;
        r.grace.count = 2;
        r.grace.notes[0] = GraceNote{-240, 120, 2, 3, 100, 0};
        r.grace.notes[1] = GraceNote{-120, 120, 2, 4, 100, 2};
    });
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 0), "q 5.3^gr(3.3 4.3^h) | q 3.2^v90 | h r");
    edit(s.doc, s.g0, [](EntityRecord& r) {
        r.grace.count = 1;
        // For one note the automatic place is -120 for 120 ticks; -200 for 100 differs, so both
        // numbers are written.
        r.grace.notes[0] = GraceNote{-200, 100, 2, 3, 100, 0};
        // Clears the entry past the new count, so no old note stays behind in the record.
        r.grace.notes[1] = GraceNote{};
    });
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 0), "q 5.3^gr(3.3@-200:100) | q 3.2^v90 | h r");
}

TEST(SongTexts, OutlineOfAFourBarSong) {
    SmallSong s;
    Array<char> out;
    out.init(nullptr);
    writeOutline(s.doc, out);
    std::string text = str(out);
    // Four bars of 4/4 at 120 bpm are 16 beats of half a second, so 0:08.
    EXPECT_EQ(text.rfind("song · 4 bars · 0:08 · 4/4 · bpm 120\n", 0), 0u) << text;
    EXPECT_TRUE(has(text, "tempo 1:120\nmeter 1:4/4\n")) << text;
    // Stops after "frets 0-" so the test doesn't depend on how many frets the track has.
    EXPECT_TRUE(has(text, "t1 \"Guitar\" strings 6 E2 A2 D3 G3 B3 E4 · frets 0-")) << text;
    EXPECT_TRUE(has(text, " · bars 1-1 · 2 notes\n")) << text;
    out.release();
}

TEST(SongTexts, ChordBoxes) {
    SmallSong s;
    Array<char> out;
    out.init(nullptr);
    writeChords(s.doc, 0, 3, out);
    // The guitar's notes alone give a guessed timeline or none; either way the
    // heading comes first.
    EXPECT_EQ(str(out).rfind("chords · a box per beat, \".\" the chord goes on, \"%\" the bar before", 0), 0u);
    u32 clip = 0;
    // Makes the song longer than four bars, so that bars 5 and 6 exist to be asked for. The chords
    // below go into the first clip's content.
    ASSERT_EQ(addClip(s.editor, s.guitarVoice, 4 * kBarTicks, 4 * kBarTicks, &clip), kEditDone);
    Handle c{}, g{};
    ASSERT_EQ(addChord(s.editor, s.guitarContent, 0, "C", &c), kEditDone);
    // Three bars plus 1920 ticks is beat 3 of bar 4, the third box there.
    ASSERT_EQ(addChord(s.editor, s.guitarContent, 3 * kBarTicks + 1920, "Am7", &g), kEditDone);
    // The writers append, so the array is cleared before each new text.
    out.clear();
    // A bar turns into "%" when its boxes match the bar before: bar 3 repeats the dots of bar 2,
    // and bar 6 those of bar 5.
    writeChords(s.doc, 0, 5, out);
    EXPECT_EQ(str(out),
              "chords · a box per beat, \".\" the chord goes on, \"%\" the bar before\n"
              "1 | C . . . |\n2 | . . . . |\n3 | % |\n4 | . . Am7 . |\n5 | . . . . |\n6 | % |\n");
    out.clear();
    // A range that begins while a chord goes on names it in its first box, so the text makes sense
    // alone. Bar 6 then has its dots written out, because it differs from "Am7 . . .".
    writeChords(s.doc, 4, 5, out);
    EXPECT_TRUE(has(str(out), "\n5 | Am7 . . . |\n6 | . . . . |\n")) << str(out);
    out.clear();
    writeOutline(s.doc, out);
    EXPECT_TRUE(has(str(out), "\nchords 1 | C . . . | 2 | . . . . | 3 | % | 4 | . . Am7 . | 5 | . . . . | ")) << str(out);
    out.release();
}

TEST(SongTexts, SelectionListsAtMost400) {
    SmallSong s;
    Array<Handle> picked;
    picked.init(nullptr);
    for (u32 i = 0; i < 500; ++i) {
        // One tick apart, so the 500 notes all have different starts.
        Handle h{};
        ASSERT_EQ(addNote(s.editor, s.guitarContent, 2 * kBarTicks + i, 240, u8(i % 6), int(i % 20), 100, &h),
                  kEditDone);
        picked.push(h);
    }
    Array<char> out;
    out.init(nullptr);
    writeSelection(s.doc, &s.aliases, picked.items, picked.count, out);
    std::string text = str(out);
    EXPECT_EQ(text.rfind("500 notes selected\n", 0), 0u);
    // The heading still gives the full 500; after it come 400 note lines, which makes 401 line
    // ends.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 401);
    out.clear();
    // Without an alias table the lines carry no note numbers.
    writeSelection(s.doc, nullptr, &s.g1, 1, out);
    EXPECT_EQ(str(out), "1 notes selected\nt1 bar 1 beat 2 q 3.2^v90\n");
    out.clear();
    writeSelection(s.doc, nullptr, nullptr, 0, out);
    EXPECT_EQ(str(out), "nothing selected\n");
    out.release();
    picked.release();
}

TEST(SongTexts, MutedBarRuns) {
    SmallSong s;
    u32 a = 0, b = 0;
    // addClip takes a start and a length: bars 5 and 6 here, bar 8 below. The third clip, in bar
    // 3, stays unmuted and must not be listed.
    ASSERT_EQ(addClip(s.editor, s.guitarVoice, 4 * kBarTicks, 2 * kBarTicks, &a), kEditDone);
    ASSERT_EQ(addClip(s.editor, s.guitarVoice, 7 * kBarTicks, kBarTicks, &b), kEditDone);
    u32 c = 0;
    ASSERT_EQ(addClip(s.editor, s.guitarVoice, 2 * kBarTicks, kBarTicks, &c), kEditDone);
    (void)c;
    ASSERT_EQ(setClipMuted(s.editor, a, true), kEditDone);
    ASSERT_EQ(setClipMuted(s.editor, b, true), kEditDone);
    Array<char> out;
    out.init(nullptr);
    EXPECT_TRUE(writeMutedBars(s.doc, s.guitar, 0, 9 * kBarTicks, out));
    EXPECT_EQ(str(out), "5-6, 8");
    out.clear();
    // The range ends before bar 5, where the first muted clip starts. Nothing is found, so the
    // result is false and the array stays empty.
    EXPECT_FALSE(writeMutedBars(s.doc, s.guitar, 0, 4 * kBarTicks, out));
    EXPECT_EQ(out.count, 0u);
    out.release();
}

TEST(SongTexts, SmartPartLines) {
    SmallSong s;
    Handle c{};
    // The smart part is generated from the song's chords, so there must be one before the drums
    // are switched over.
    ASSERT_EQ(addChord(s.editor, s.guitarContent, 0, "Am", &c), kEditDone);
    ASSERT_EQ(setSmartTrack(s.editor, s.drums, 25), kEditDone);
    std::string text = bars(s, s.drums, 0, 3);
    EXPECT_TRUE(has(text, "\nt3 smart · a Smart ")) << text;
    EXPECT_TRUE(has(text, "; read-only, generated from the chords; written bars replace it there: write \"N | …\" to "
                          "make one yours)\n"))
        << text;
    EXPECT_TRUE(has(text, "\n2 smart | ")) << text;
    // The drum voice still has its own hit in bar 1, so its bars come first.
    EXPECT_EQ(text.find("1 | "), text.find('\n') + 1) << text;
}

TEST(PedalLyrics, Positions) {
    // Beats count from 1 and allow three decimals: 1440 / 960 + 1 is 2.5, and 2040 gives 3.125.
    // 300 would need 1.3125, so the tick itself is written after a colon.
    struct Case {
        i64 tick;
        const char* text;
    } cases[] = {{0, "1"}, {1440, "2.5"}, {300, ":300"}, {2040, "3.125"}, {1981, ":1981"}};
    for (const Case& c : cases) {
        Array<char> out;
        out.init(nullptr);
        positionText(c.tick, 960, out);
        EXPECT_EQ(str(out), c.text) << c.tick;
        out.release();
    }
}

TEST(PedalLyrics, ReadingLines) {
    SmallSong s;
    // Bar lines and a lone "-" add no steps. The bar has four beats, so "@5" lies outside it, and
    // "@1.0001" falls between ticks. Values stop at 127, and two steps at one moment are refused.
    struct Case {
        const char* text;
        const char* error;  // "" when it reads
        u32 steps;
    } cases[] = {
        {"down@1 change@3 | up@4.5", "", 3},
        {"down@:300 90@2 -", "", 2},
        {"", "", 0},
        {"down", "bar 1 pedal: \"down\": a step and where (down@1, up@4.5, change@3, half@2, 90@2, down@:300)", 0},
        {"soft@1", "bar 1 pedal: \"soft@1\": down, up, change, half or a value 0-127, then @ where", 0},
        {"128@1", "bar 1 pedal: \"128@1\": down, up, change, half or a value 0-127, then @ where", 0},
        {"down@5", "bar 1 pedal: \"@5\": a beat of the bar from 1 (@2.5) or its ticks (@:300), inside the bar", 0},
        {"down@1.0001", "bar 1 pedal: \"@1.0001\": a beat of the bar from 1 (@2.5) or its ticks (@:300), inside the bar",
         0},
        {"down@2 down@2", "bar 1 pedal: its steps in time order, one a moment (@2)", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        Array<PedalStep> steps;
        steps.init(nullptr);
        char error[200] = {};
        bool ok = parsePedalLine(s.doc, 0, text.data(), steps, error, sizeof error);
        EXPECT_EQ(ok, *c.error == 0) << c.text;
        EXPECT_STREQ(error, c.error);
        if (ok) { EXPECT_EQ(steps.count, c.steps) << c.text; }
        steps.release();
    }
    // The 22-digit syllable is at the size limit and passes, as its trailing hyphen isn't counted;
    // the 23-digit one fails. The "_" and the "-" between them add one entry, the empty one.
    std::string lyric = "Walk- ing _ | - 1234567890123456789012- 12345678901234567890123";
    Array<LyricSyllable> syllables;
    syllables.init(nullptr);
    char error[200] = {};
    EXPECT_FALSE(parseLyricsLine(0, 0, lyric.data(), syllables, error, sizeof error));
    EXPECT_STREQ(error, "lyrics: \"12345678901234567890123\": a syllable a note (at most 22 bytes)");
    // The syllables read before the error stay in the array. The assertion guards the indexing
    // below.
    ASSERT_EQ(syllables.count, 4u);
    EXPECT_STREQ(syllables[0].text, "Walk");
    EXPECT_EQ(syllables[0].hyphen, 1);
    EXPECT_EQ(syllables[2].empty, 1);
    EXPECT_EQ(syllables[3].hyphen, 1);
    syllables.release();
}

TEST(PedalLyrics, PedalAndLyricLinesUnderTheBars) {
    SmallSong s;
    u32 lane = 0;
    // Controller 64 is the sustain pedal in MIDI; its lane is what the pedal lines are made from.
    ASSERT_EQ(addAutomationLane(s.editor, s.keys, kAutomationCc, 64, 0, &lane), kEditDone);
    Handle p{};
    ASSERT_EQ(addAutomationPoint(s.editor, lane, 0, 127, 0, 0, &p), kEditDone);
    ASSERT_EQ(addAutomationPoint(s.editor, lane, 1920, 0, 0, 0, &p), kEditDone);
    // Up at 1920 and down again 30 ticks later is written as one "change@3". In the next bar the
    // gap is 61 ticks, so the two steps stay apart: "up@3 down@:1981".
    ASSERT_EQ(addAutomationPoint(s.editor, lane, 1950, 127, 0, 0, &p), kEditDone);
    ASSERT_EQ(addAutomationPoint(s.editor, lane, kBarTicks + 1920, 0, 0, 0, &p), kEditDone);
    ASSERT_EQ(addAutomationPoint(s.editor, lane, kBarTicks + 1981, 127, 0, 0, &p), kEditDone);
    ASSERT_EQ(setVerse(s.editor, s.k0, 0, "Walk", true), kEditDone);
    // Verses count from 0, and the first has no number in the text: index 0 is "lyrics", index 2
    // is "lyrics3". The last argument adds the hyphen.
    ASSERT_EQ(setVerse(s.editor, s.k0, 2, "Run", false), kEditDone);
    std::string text = bars(s, s.keys, 0, 1);
    EXPECT_TRUE(has(text, "2 | w r |\n1 lyrics | Walk- |\n1 lyrics3 | Run |\n"
                          "1 pedal | down@1 change@3 |\n2 pedal | up@3 down@:1981 |\n"))
        << text;
}

TEST(AutomationText, BarBeatsAndLines) {
    SmallSong s;
    // Bar, beat, then the fraction of the beat: 2400 is 2.5 beats in, so 1.3.5. Positions are
    // rounded, and the last tick of bar 1 reads as "2".
    struct Case {
        i64 tick;
        const char* text;
    } cases[] = {{0, "1"}, {1920, "1.3"}, {2400, "1.3.5"}, {1200, "1.2.25"}, {kBarTicks - 1, "2"}};
    for (const Case& c : cases) {
        Array<char> out;
        out.init(nullptr);
        barBeatText(s.doc, c.tick, out);
        EXPECT_EQ(str(out), c.text) << c.tick;
        out.release();
    }
    u32 lane = 0;
    ASSERT_EQ(addAutomationLane(s.editor, s.guitar, kAutomationVolume, 0, 0, &lane), kEditDone);
    Handle p{};
    // The shape 1 on this point puts the arrow between it and the next; points with shape 0 are
    // followed by a plain space.
    ASSERT_EQ(addAutomationPoint(s.editor, lane, 0, 100, 1, 0, &p), kEditDone);
    ASSERT_EQ(addAutomationPoint(s.editor, lane, 1920, 20, 0, 0, &p), kEditDone);
    ASSERT_EQ(addAutomationPoint(s.editor, lane, kBarTicks, 60, 0, 0, &p), kEditDone);
    std::string text = bars(s, s.guitar, 0, 1);
    EXPECT_TRUE(has(text, "t1 automation volume | 1:100 → 1.3:20 2:60 |\n")) << text;
    Array<char> out;
    out.init(nullptr);
    // With at most 2 points to write, the third is counted and the text says how far the lane goes
    // on, here to bar 2.
    EXPECT_TRUE(writeAutomationLines(s.doc, s.guitar, 0, 2 * kBarTicks, "", 2, out));
    EXPECT_EQ(str(out), "automation volume | 1:100 → 1.3:20 … 1 more to 2 |\n");
    out.release();
}

// The whole outline as a string, for the tests that look at single lines of it.
std::string outline(const Document& doc) {
    Array<char> out;
    out.init(nullptr);
    writeOutline(doc, out);
    std::string text = str(out);
    out.release();
    return text;
}

// The line of `text` that starts with `start`; "" when none does.
std::string lineOf(const std::string& text, const std::string& start) {
    // The first line has no line end before it, so it is tested apart; elsewhere the start is
    // searched together with the "\n" in front.
    size_t at = text.rfind(start, 0) == 0 ? 0 : text.find("\n" + start);
    if (at == std::string::npos) return "";
    // A match found by the search points at the line end, which is stepped over. Position 0 is
    // ambiguous: it needs the step only if the text itself begins with "\n".
    if (at || text[0] == '\n') ++at;
    // If the last line has no line end, find gives npos and the count becomes huge, which substr
    // cuts to the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

TEST(SongTexts, SlurLinesUnderTheBars) {
    SmallSong s;
    u32 slur = 0;
    ASSERT_EQ(addSlur(s.editor, s.g0, s.g1, kSlurPlain, kSlurAuto, &slur), kEditDone);
    // A slur ending past the bar and one starting off the beat.
    Handle a{}, b{};
    // 3 * 960 + 480 is halfway through beat 4, written 1.4.5. The slur's other end is beat 2 of
    // bar 2, so it reads 1.4.5-2.2.
    ASSERT_EQ(addNote(s.editor, s.guitarContent, 3 * 960 + 480, 240, 0, 2, 100, &a), kEditDone);
    ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 960, 240, 0, 4, 100, &b), kEditDone);
    ASSERT_EQ(addSlur(s.editor, a, b, kSlurPhrasing, kSlurAuto, nullptr), kEditDone);
    std::string text = bars(s, s.guitar, 0, 1);
    EXPECT_EQ(lineOf(text, "t1 slurs"), "t1 slurs | 1-1.2, 1.4.5-2.2 |") << text;
    // Only slurs whose first note lies in the bars; the line sits after the
    // voices and before the automation.
    EXPECT_EQ(lineOf(bars(s, s.guitar, 1, 3), "t1 slurs"), "");
    // A clip repeating its content shows the slur at each pass.
    ASSERT_EQ(setClipSpan(s.editor, s.guitarInst, 8 * kBarTicks), kEditDone);
    text = bars(s, s.guitar, 0, 7);
    EXPECT_EQ(lineOf(text, "t1 slurs"), "t1 slurs | 1-1.2, 5-5.2, 1.4.5-2.2, 5.4.5-6.2 |") << text;
    // Drum tracks and tracks without slurs write none.
    EXPECT_FALSE(has(bars(s, s.keys, 0, 1), "slurs")) << bars(s, s.keys, 0, 1);
    u32 lane = 0;
    // Gives the track an automation line, so that the order of the two lines can be compared.
    ASSERT_EQ(addAutomationLane(s.editor, s.guitar, kAutomationPan, 0, 0, &lane), kEditDone);
    ASSERT_EQ(addAutomationPoint(s.editor, lane, 0, 10, 0, 0, nullptr), kEditDone);
    text = bars(s, s.guitar, 0, 0);
    EXPECT_LT(text.find("t1 slurs"), text.find("t1 automation")) << text;
}

TEST(SongTexts, OutlineSwingSmartAndLayers) {
    struct Case {
        f32 swing, grid;
        const char* note;  // "" for none
    } cases[] = {
        {50, 0, ""},
        {62, 0, " · swing 62% on eighths"},
        {66.5f, 1, " · swing 66.5% on sixteenths"},
    };
    // Each case gets a new song, so swing set in one can't show up in the next. A swing of 50 is
    // even and leaves no note.
    for (const Case& c : cases) {
        SmallSong s;
        // The swing settings belong to the patch's source node, so the track needs a patch first.
        // An id of 0 means none was made.
        u32 source = makeTrackPatch(s.editor, s.guitar);
        ASSERT_NE(source, 0u);
        // The parameter is looked up by name, so the test still holds if the order of the settings
        // changes.
        ASSERT_EQ(setNodeParam(s.editor, source, u32(processorParamIndex(kProcessorSource, "swing")), c.swing),
                  kEditDone);
        ASSERT_EQ(setNodeParam(s.editor, source, u32(processorParamIndex(kProcessorSource, "swinggrid")), c.grid),
                  kEditDone);
        std::string line = lineOf(outline(s.doc), "t1 ");
        std::string expected = std::string("t1 \"Guitar\" strings 6 E2 A2 D3 G3 B3 E4 · frets 0-") ;
        EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
        EXPECT_EQ(has(line, " · swing"), *c.note != 0) << line;
        if (*c.note) { EXPECT_TRUE(has(line, std::string(c.note) + " · bars 1-1 · 2 notes")) << line; }
    }

    SmallSong s;
    Handle chord{};
    ASSERT_EQ(addChord(s.editor, s.guitarContent, 0, "Am", &chord), kEditDone);
    ASSERT_EQ(setSmartTrack(s.editor, s.drums, 25), kEditDone);
    std::string text = outline(s.doc);
    std::string drums = lineOf(text, "t3 ");
    EXPECT_TRUE(has(drums, " · smart ")) << drums;
    EXPECT_TRUE(has(drums, " (where it has no clip; intensity ")) << drums;
    // A clip part names its bars, the last one holding its last tick.
    u32 part = 0;
    // Here the second number is the end, not a length as in addClip: 4 to 6 bars covers bars 5 and
    // 6, and the end tick belongs to no bar of the part.
    ASSERT_EQ(addSmartClip(s.editor, s.keys, 4 * kBarTicks, 6 * kBarTicks, 1, &part), kEditDone);
    std::string keys = lineOf(outline(s.doc), "t2 ");
    std::string style = smartStyleName(1);
    EXPECT_TRUE(has(keys, " · smart " + style + " 5-6 (intensity auto 3, complexity ")) << keys;
    EXPECT_FALSE(has(outline(s.doc), "layers:"));

    // Fades are in milliseconds and levels in thousandths: 1500 reads "1.5 s" and 500 reads
    // "×0.50". A level of 1000 is full and isn't written. The second layer leaves its fade at
    // zero.
    LayerSpec layers[2] = {};
    layers[0].name = "Verse";
    layers[0].fade = 1500;
    layers[0].trackCount = 2;
    layers[0].tracks[0] = s.guitar;
    layers[0].levels[0] = 1000;
    layers[0].tracks[1] = s.keys;
    layers[0].levels[1] = 500;
    layers[1].name = "Drums \xC3\xA9";
    layers[1].trackCount = 1;
    layers[1].tracks[0] = s.drums;
    layers[1].levels[0] = 1250;
    ASSERT_EQ(setLayers(s.editor, layers, 2), kEditDone);
    text = outline(s.doc);
    EXPECT_EQ(lineOf(text, "layers:"),
              "layers: 1 \"Verse\" (t1 t2×0.50, crossfade 1.5 s); 2 \"Drums \xC3\xA9\" (t3×1.25, crossfade 0.0 s) · "
              "every track plays until one is chosen (play_layer)")
        << text;
    // The layers line closes the outline, after the tracks.
    EXPECT_LT(text.find("t3 "), text.find("layers:")) << text;
}

TEST(AutomationText, DeviceSettingLanes) {
    SmallSong s;
    u32 drive = 0, reverb = 0, mix = 0;
    ASSERT_EQ(addInsert(s.editor, s.guitar, kProcessorDrive, &drive), kEditDone);
    ASSERT_EQ(addInsert(s.editor, s.guitar, kProcessorReverb, &reverb), kEditDone);
    // Splitting the drive puts a mix node right after it, so the reverb moves from second to third
    // in the order.
    ASSERT_EQ(splitInsert(s.editor, drive, &mix), kEditDone);
    u32 ids[kMaxDeviceOrder], source = 0;
    // The count covers the inserted devices; the source is returned separately.
    ASSERT_EQ(deviceOrder(s.doc, s.guitar, ids, &source), 3u);
    const PatchNode* output = firstNode(s.doc, s.guitar, kProcessorOutput);
    ASSERT_NE(output, nullptr);
    // Devices are numbered from 1 along the chain. The output node isn't part of that order and 0
    // is no node, so both get the general "a device".
    struct Word {
        u32 node;
        const char* word;
    } words[] = {{source, "source"}, {drive, "#1 drive"}, {mix, "#2 mix"}, {reverb, "#3 reverb"},
                 {output->id, "a device"}, {0, "a device"}};
    for (const Word& w : words) {
        Array<char> out;
        out.init(nullptr);
        agentNodeWord(s.doc, s.guitar, w.node, out);
        EXPECT_EQ(str(out), w.word) << w.node;
        out.release();
    }
    // The keys track has no patch, so no devices.
    EXPECT_EQ(deviceOrder(s.doc, s.keys, ids, &source), 0u);
    // `source` still held the guitar's node, so this shows that a track without a patch resets it.
    EXPECT_EQ(source, 0u);

    u32 gain = u32(processorParamIndex(kProcessorDrive, "gain"));
    u32 cutoff = u32(processorParamIndex(kProcessorSource, "cutoff"));
    u32 driveLane = 0, cutoffLane = 0;
    ASSERT_EQ(addNodeAutomationLane(s.editor, drive, gain, 0, &driveLane), kEditDone);
    ASSERT_EQ(addNodeAutomationLane(s.editor, channelSource(s.doc, s.guitar)->id, cutoff, 0, &cutoffLane),
              kEditDone);
    Handle p{};
    // Points are stored in thousandths of the setting's range: 333 of 0-40 is 13.32, written 13.3.
    // The 14 at bar 1 doesn't come from a point added here.
    ASSERT_EQ(addAutomationPoint(s.editor, driveLane, 1920, 333, 1, 0, &p), kEditDone);
    ASSERT_EQ(addAutomationPoint(s.editor, cutoffLane, 1920, 1000, 0, 0, &p), kEditDone);
    std::string text = bars(s, s.guitar, 0, 0);
    // Values in the setting's own units: the drive's 0-40 and the cutoff's Hz.
    EXPECT_TRUE(has(text, "t1 automation #1 drive.gain | 1:14 → 1.3:13.3 |\n")) << text;
    // The unit goes into the heading, not behind each value. The stored 1000 is the top of the
    // range and reads 18000.
    EXPECT_TRUE(has(text, "t1 automation source.cutoff (Hz) | 1:")) << text;
    EXPECT_TRUE(has(text, " 1.3:18000 |\n")) << text;
    // A lane whose setting is gone reads "?".
    AutomationLane lane = *s.doc.automationLane(driveLane);
    // Changes a local copy, so the document's own lane keeps its setting. The device is still
    // found and named; just the setting's name becomes "?".
    lane.number = 70;
    Array<char> out;
    out.init(nullptr);
    automationLaneWord(s.doc, lane, out);
    EXPECT_EQ(str(out), "#1 drive.?");
    out.release();
}

TEST(SongTexts, BarsRepeatAndStopAtTheirSize) {
    SmallSong s;
    u32 clip = 0;
    // Starts after bar 4 and lasts 200 bars, which makes the song 204 bars long.
    ASSERT_EQ(addClip(s.editor, s.guitarVoice, 4 * kBarTicks, 200 * kBarTicks, &clip), kEditDone);
    std::string text = bars(s, s.guitar, 0, 3);
    EXPECT_TRUE(has(text, "1 | q 5.3 | q 3.2^v90 | h r |\n2 | w r |\n3 | %\n4 | %\n")) << text;
    text = bars(s, s.guitar, 0, 3, true);
    // With note numbers on, a bar equal to the one before is written out instead of shortened to
    // "%".
    EXPECT_TRUE(has(text, "1 | q 5.3#1 | q 3.2^v90#2 | h r |\n2 | w r |\n3 | w r |\n")) << text;
    // A limit of 300 bytes can't hold 200 bars. The closing line names the range to ask for next,
    // and it still ends at the bar first asked for.
    text = bars(s, s.guitar, 0, 199, false, 300);
    EXPECT_TRUE(has(text, "… stopped at its size: ask for bars ")) << text;
    EXPECT_TRUE(has(text, "-200 next\n")) << text;
    text = bars(s, s.guitar, 500, 600);
    EXPECT_EQ(text, "no bars there: the song has bars 1-204\n");
}

TEST(SongTexts, BarsEqualBarByBarWriting) {
    // The bars text carries held notes from bar to bar; it must say what the
    // bar-by-bar writer says.
    SmallSong s;
    u32 clip = 0;
    ASSERT_EQ(addClip(s.editor, s.guitarVoice, 4 * kBarTicks, 12 * kBarTicks, &clip), kEditDone);
    u32 content = s.doc.instance(clip)->contentId;
    // Some lengths are longer than a bar of 3840, so notes hold across one or more bar lines.
    i64 lengths[] = {2880, 480, 5000, 960, 7000, 240, 1920};
    // Starts off the beat. The third note runs from 2100 to 7100 and so crosses the clip's first
    // bar line.
    i64 tick = 300;
    for (u32 i = 0; tick < 11 * kBarTicks; ++i) {
        Handle h{};
        i64 length = lengths[i % 7];
        ASSERT_EQ(addNote(s.editor, content, tick, length, u8(i % 6), int(i % 12), 100, &h), kEditDone);
        // Moves on by about half the note's length, so the notes overlap, and the extra 0, 120 or
        // 240 keeps the pattern from settling.
        tick += length / 2 + 120 * (i % 3);
    }
    std::string whole = bars(s, s.guitar, 0, 15);
    // Begins at the second bar, because each bar is also compared with the one before it.
    for (u32 b = 1; b <= 15; ++b) {
        std::string text = voiceBar(s, s.guitar, s.guitarVoice, b);
        std::string line = std::to_string(b + 1) + " | " + text + " |\n";
        std::string previous = voiceBar(s, s.guitar, s.guitarVoice, b - 1);
        // writeVoiceBar doesn't shorten, so the "%" that writeBars uses for a repeated bar is put
        // in here.
        if (text == previous) line = std::to_string(b + 1) + " | %\n";
        EXPECT_TRUE(has(whole, line)) << line << whole;
        // A range starting at this bar finds the held note by itself.
        std::string alone = bars(s, s.guitar, b, b);
        // The first bar of a range has nothing before it to refer to, so it is written in full
        // even where the long text has "%".
        EXPECT_TRUE(has(alone, std::to_string(b + 1) + " | " + text + " |\n")) << alone;
    }
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// True when `text` is well-formed UTF-8.
bool validUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        u8 c = u8(text[i]);
        // The top bits of the first byte give the length: 110 starts two bytes, 1110 three, 11110
        // four. A byte that starts with 10 can't begin a character and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // C0 and C1 could only start overlong forms, and above F4 the code point would pass the
        // end of Unicode. The length check comes before the loop below, which reads the following
        // bytes.
        if (!n || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + n > text.size()) return false;
        // Each following byte must start with the bits 10, so just its top two bits are compared.
        for (size_t k = 1; k < n; ++k)
            if ((u8(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// read_song and read_bars of the whole song, with and without note numbers.
void readWhole(const Document& doc, const std::string& name) {
    AliasTable ids{};
    ids.init(nullptr);
    Array<char> out;
    out.init(nullptr);
    writeOutline(doc, out);
    EXPECT_TRUE(validUtf8(str(out))) << name;
    EXPECT_GT(out.count, 0u) << name;
    for (bool withIds : {false, true}) {
        out.clear();
        // A null track list with count 0 asks for the whole song's tracks, up to its last bar.
        writeBars(doc, &ids, nullptr, 0, 0, kToSongEnd, withIds, kBarsTextLimit, out);
        EXPECT_TRUE(validUtf8(str(out))) << name;
        // The size limit is checked with a margin, since the text may run a little past it before
        // it stops.
        EXPECT_LT(out.count, kBarsTextLimit + 4096u) << name;
    }
    out.release();
    ids.destroy();
}

TEST(SongTexts, EverySeedSongReads) {
    std::string dir = std::string(KIVO_SOURCE_DIR) + "/fuzz/seeds/songfile/";
    const char* names[] = {"amp-preset.json", "attachments.kivo", "controls.kivo", "kept.json",
                           "libraries.json",  "members.json",     "minimal.json",  "mix.json",
                           "scorelists.json", "small.kivo",       "song.json",     "view.kivo"};
    u32 loaded = 0;
    for (const char* name : names) {
        FILE* f = std::fopen((dir + name).c_str(), "rb");
        // A seed that isn't there is passed over; the count at the end makes sure that the test
        // read at least one song.
        if (!f) continue;
        std::string bytes;
        char buffer[4096];
        // Appends the n bytes really read, so a short last block adds no leftovers from the
        // buffer.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
        Document doc;
        doc.init(nullptr);
        ProjectExtras extras;
        extras.init(nullptr);
        // Seeds that don't open as a project are skipped without failing, but both objects are
        // destroyed either way.
        if (openProject(bytes.data(), bytes.size(), &doc, &extras) == kOpenLoaded) {
            ++loaded;
            readWhole(doc, name);
        }
        extras.destroy();
        doc.destroy();
    }
    EXPECT_GT(loaded, 0u);
}

TEST(SongTexts, ThousandBarsOnSixteenTracksRead) {
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    // The remainder by 4 picks the kind of track: 3 drums, 2 keys, 0 and 1 strings, so the sixteen
    // tracks mix all three.
    for (u32 t = 0; t < 16; ++t) {
        u32 track = 0;
        if (t % 4 == 3) {
            addDrumTrack(editor, "Drums", 0, &track);
        } else if (t % 4 == 2) {
            addKeysTrack(editor, "Keys", 0, 36, 96, &track);
        } else {
            // The name ends in FF, a byte that never occurs in UTF-8. The check in readWhole
            // passes only if it doesn't reach the text.
            addTrack(editor, "Gtr \xC3\xA9\xFF", 0, &track);
        }
        u32 inst = 0;
        addClip(editor, trackVoice(doc, track, 0), 0, 1000 * kBarTicks, &inst);
        u32 content = doc.instance(inst)->contentId;
        // Depending on the track, notes come in every bar, every second or every third, so there
        // are empty bars between them too.
        for (u32 bar = 0; bar < 1000; bar += 1 + t % 3) {
            Handle h{};
            if (t % 4 == 2) {
                // At 480 ticks into the bar with 3000 or more to go, the longer ones hold over the
                // bar line; on track 14 the length is 4400.
                addKeyNote(editor, content, bar * kBarTicks + 480, 3000 + 100 * t, u8(48 + t), 90, &h);
            } else {
                addNote(editor, content, bar * kBarTicks + 240 * (bar % 7), 1200 + 240 * t, u8(t % 6), int(bar % 13),
                        100, &h);
            }
        }
    }
    // Drops the undo steps of the thousands of edits above; the reading below doesn't need them.
    editor.history.clear();
    EXPECT_EQ(songBarCount(doc), 1000u);
    readWhole(doc, "generated");
    Array<char> out;
    out.init(nullptr);
    // The whole song may stop at the size limit, so the last ten bars are asked for on their own
    // to show that bar 1000 can be reached.
    writeBars(doc, nullptr, nullptr, 0, 990, 999, false, kBarsTextLimit, out);
    EXPECT_TRUE(has(str(out), "1000 | ")) << str(out);
    out.release();
    // The editor was given the document's address, so it is destroyed first.
    editor.destroy();
    doc.destroy();
}

}  // namespace
}  // namespace vx::test
