// The bar writer and the outline and bars texts.
#include <gtest/gtest.h>

#include <string>

#include "core/agent/BarWriter.h"
#include "core/agent/MusicWords.h"
#include "core/agent/SongTexts.h"
#include "core/base/Text.h"
#include "SmallSong.h"

namespace vx::test {
namespace {

// An array that got no text may have no block at all, so the null case is swapped for "" before
// the string is built.
std::string str(const Array<char>& a) { return std::string(a.items ? a.items : "", a.count); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

u32 indexOf(const Document& doc, u32 trackId) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == trackId) return i;
    return kNoTrack;
}

// first and last count from 0 and both are included, while the text counts from 1: bars 0 to 3
// come out as lines "1 |" to "4 |". The single index is passed as a list of one track.
std::string bars(SmallSong& s, u32 trackId, u32 first, u32 last, bool ids = false, u32 limit = 0) {
    Array<char> out;
    out.init(nullptr);
    u32 index = indexOf(s.doc, trackId);
    writeBars(s.doc, &s.aliases, &index, 1, first, last, ids, limit, out);
    std::string text = str(out);
    out.release();
    return text;
}

// bar counts from 0 here too. Note ids are off, so the expected texts carry no "#1" marks.
std::string voiceBar(SmallSong& s, u32 trackId, u32 voiceId, u32 bar) {
    Array<char> out;
    out.init(nullptr);
    writeVoiceBar(s.doc, &s.aliases, indexOf(s.doc, trackId), voiceId, bar, false, out);
    std::string text = str(out);
    out.release();
    return text;
}

// Writes straight to the entity store instead of going through the editor, so no undo step is
// made. change is a plain function pointer, which means the lambdas passed in can't capture
// anything.
void edit(Document& doc, Handle h, void (*change)(EntityRecord&)) {
    EntityRecord rec;
    doc.entities.read(h, &rec);
    change(rec);
    doc.entities.write(h, rec);
}

TEST(BarWriter, RestsFillFromTheLargestValue) {
    struct Case {
        i64 ticks;
        // The longest value that fits goes first: 4800 is 3840 + 960, a whole and a quarter. 100
        // ticks end in the smallest values, 60 for "x" and 40 for "x/3".
        const char* text;
    } cases[] = {
        {3840, "w r"}, {2880, "h. r"}, {4800, "w r | q r"}, {3360, "h. r | e r"}, {100, "x r | x/3 r"},
    };
    for (const Case& c : cases) {
        Array<char> out;
        out.init(nullptr);
        // Passed in as true because nothing precedes the rest; it must come back false so that
        // whatever is written next knows it isn't first.
        bool first = true;
        restEvents(c.ticks, &first, out);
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
    ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 1920, 4, 5, 100, &a), kEditDone);
    ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 1920, 3, 4, 100, &b), kEditDone);
    // Both chord notes get pm but one alone gets ac. A mark they share is written once after the
    // bracket, and the other stays on its own note, "5.5^ac".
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
    // The note starts in the middle of bar 2 and lasts 2880 ticks: 1920 up to the barline, written
    // h, and 960 beyond it, written tie(q). Bar 3 shows the rest of it as "q -" and fills up with
    // a dotted half rest.
    ASSERT_EQ(addNote(s.editor, s.guitarContent, kBarTicks + 1920, 2880, 1, 7, 100, &h), kEditDone);
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 1), "h r | h 7.2^tie(q)");
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 2), "q - | h. r");
    // A note starting where the hold goes on joins it as a chord led by "-".
    Handle n{};
    ASSERT_EQ(addNote(s.editor, s.guitarContent, 2 * kBarTicks, 480, 3, 2, 100, &n), kEditDone);
    // The new note lasts 480 ticks inside a chord of 960, so it carries its own length as l(e).
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 2), "q (- 2.4^l(e)) | h. r");
}

TEST(BarWriter, DeadNotesAndDrumRudiments) {
    SmallSong s;
    ASSERT_EQ(setArticulation(s.editor, s.g0, kMarkDead), kEditDone);
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 0), "q x5.3 | q 3.2^v90 | h r");
    edit(s.doc, s.d0, [](EntityRecord& r) {
        // The mask bit says that the record has a grace part at all; the count then says how many
        // of its slots are in use.
        r.mask |= kMaskGrace;
        r.grace.count = 1;
        r.grace.notes[0] = GraceNote{-120, 120, r.stringFret.string, u8(r.stringFret.fret), 60, 0};
    });
    std::string drum = voiceBar(s, s.drums, s.drumVoice, 0);
    EXPECT_TRUE(has(drum, "^fl")) << drum;
    EXPECT_FALSE(has(drum, "^gr(")) << drum;
    // Moves the grace note off the spot right before the hit (offset -120, length 120). It no
    // longer passes for a flam, so it is written out with its offset and length.
    edit(s.doc, s.d0, [](EntityRecord& r) { r.grace.notes[0].offset = -200; });
    drum = voiceBar(s, s.drums, s.drumVoice, 0);
    EXPECT_TRUE(has(drum, "^gr(")) << drum;
    EXPECT_TRUE(has(drum, "@-200:120")) << drum;
}

TEST(BarWriter, GraceTimingWrittenOnlyWhenNotAutomatic) {
    SmallSong s;
    edit(s.doc, s.g0, [](EntityRecord& r) {
        r.mask |= kMaskGrace;
        r.grace.count = 2;
        // Two grace notes of 120 ticks at -240 and -120 run back to back and end on the main note.
        // That is the automatic timing, so no "@" is written; the single one at -200 with length
        // 100 below leaves a gap and needs it.
        r.grace.notes[0] = GraceNote{-240, 120, 2, 3, 100, 0};
        r.grace.notes[1] = GraceNote{-120, 120, 2, 4, 100, 2};
    });
    EXPECT_EQ(voiceBar(s, s.guitar, s.guitarVoice, 0), "q 5.3^gr(3.3 4.3^h) | q 3.2^v90 | h r");
    edit(s.doc, s.g0, [](EntityRecord& r) {
        r.grace.count = 1;
        r.grace.notes[0] = GraceNote{-200, 100, 2, 3, 100, 0};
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
    // rfind with position 0 tests the start of the text. Four bars of 4/4 are 16 beats, and at 120
    // a minute they last 8 seconds, "0:08".
    EXPECT_EQ(text.rfind("song · 4 bars · 0:08 · 4/4 · bpm 120\n", 0), 0u) << text;
    EXPECT_TRUE(has(text, "tempo 1:120\nmeter 1:4/4\n")) << text;
    EXPECT_TRUE(has(text, "t1 \"Guitar\" strings 6 E2 A2 D3 G3 B3 E4 · frets 0-")) << text;
    EXPECT_TRUE(has(text, " · bars 1-1 · 2 notes\n")) << text;
    out.release();
}

TEST(SongTexts, BarsRepeatAndStopAtTheirSize) {
    SmallSong s;
    u32 clip = 0;
    // Starts at bar 5 and lasts 200 bars, so the song grows to 204 bars, the number in the last
    // message of this test.
    ASSERT_EQ(addClip(s.editor, s.guitarVoice, 4 * kBarTicks, 200 * kBarTicks, &clip), kEditDone);
    std::string text = bars(s, s.guitar, 0, 3);
    // "%" stands for a bar that reads the same as the one before it. With ids on, as in the next
    // call, equal bars are written out in full.
    EXPECT_TRUE(has(text, "1 | q 5.3 | q 3.2^v90 | h r |\n2 | w r |\n3 | %\n4 | %\n")) << text;
    text = bars(s, s.guitar, 0, 3, true);
    EXPECT_TRUE(has(text, "1 | q 5.3#1 | q 3.2^v90#2 | h r |\n2 | w r |\n3 | w r |\n")) << text;
    // A limit of 300 can't hold 200 bars. The text must say that it stopped and name the bars
    // still to ask for, up to 200.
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
    i64 lengths[] = {2880, 480, 5000, 960, 7000, 240, 1920};
    // Each step is half the note's length plus 0, 120 or 240 ticks, so notes overlap and start off
    // the beat: 300, 1740, 2100 and so on. The third lasts 5000 ticks and ends at 7100, past the
    // barline at 3840, which is the held case under test.
    i64 tick = 300;
    for (u32 i = 0; tick < 11 * kBarTicks; ++i) {
        Handle h{};
        i64 length = lengths[i % 7];
        ASSERT_EQ(addNote(s.editor, content, tick, length, u8(i % 6), int(i % 12), 100, &h), kEditDone);
        tick += length / 2 + 120 * (i % 3);
    }
    std::string whole = bars(s, s.guitar, 0, 15);
    // Starts at the second bar because each line is compared with the bar before it: where both
    // read the same, the bars text must show "%" instead.
    for (u32 b = 1; b <= 15; ++b) {
        std::string text = voiceBar(s, s.guitar, s.guitarVoice, b);
        std::string line = std::to_string(b + 1) + " | " + text + " |\n";
        std::string previous = voiceBar(s, s.guitar, s.guitarVoice, b - 1);
        if (text == previous) line = std::to_string(b + 1) + " | %\n";
        EXPECT_TRUE(has(whole, line)) << line << whole;
    }
}

}  // namespace
}  // namespace vx::test
