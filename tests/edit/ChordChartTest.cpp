/*
 * Parses chord chart text into cells, writes charts into a song's chords track and reads the
 * outcome back by tick. `cellsText` flattens parsed cells so that one string comparison covers
 * names, empty slots and repeats, while `Song` pairs the shared harmony song with an editor and
 * looks chords up through `at`. Edits return 0 when done and 3 when refused, and the tests check
 * the undo stack as well as the chords, because a chart has to land as a single step. Output
 * variables often start at an odd value such as 99 or 7, so a call that fails to set them shows
 * up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/edit/ChordChart.h"
#include "core/model/Document.h"
#include "tests/edit/HarmonySong.h"

namespace vx {
namespace {

// Bars joined by " | "; a repeat bar starts with "%", an empty slot is ".".
std::string cellsText(const ChartCell* cells, u32 count) {
    std::string text;
    for (u32 i = 0; i < count; ++i) {
        if (i) text += " | ";
        // A bar with neither repeat nor slots stays empty text, so "| C |   | D |" reads "C |  |
        // D" with two spaces between the bar signs.
        std::string bar = cells[i].repeat ? "%" : "";
        for (u32 k = 0; k < cells[i].slots; ++k) {
            if (!bar.empty()) bar += " ";
            bar += cells[i].names[k][0] ? cells[i].names[k] : ".";
        }
        text += bar;
    }
    return text;
}

struct ParseCase {
    const char* text;
    u32 bars;
    const char* cells;
};

TEST(ChordChart, ParsesBarsSlotsAndRepeats) {
    // A "/" fills a slot like "." does, while a lone "-" gives a bar without slots, or it would
    // print as ".". The long name is cut to its first 23 characters.
    const ParseCase cases[] = {
        {nullptr, 0, ""},
        {"", 0, ""},
        {"  \t\r\n |  ", 0, ""},
        {"| Am7 . D7 . | G |", 2, "Am7 . D7 . | G"},
        {"Em7 | A9 . D9 .", 2, "Em7 | A9 . D9 ."},
        {"| C |   | D |", 3, "C |  | D"},  // an empty middle bar counts
        {"| C |  \n", 1, "C"},              // a closing bar line adds no bar
        {"| % | G / |", 2, "% | G ."},
        {"| - |", 1, ""},
        {"|C D E F G A B C D|", 1, "C D E F G A B C"},  // the ninth is ignored
        {"| Cmaj7#11b9addsomethinglong |", 1, "Cmaj7#11b9addsomethingl"},
    };
    for (const ParseCase& c : cases) {
        ChartCell cells[8];
        u32 bars = parseChordChart(c.text, cells, 8);
        EXPECT_EQ(bars, c.bars) << (c.text ? c.text : "null");
        // The return value counts the bars in the text and may exceed the array, so reading back
        // is capped at the 8 cells that exist.
        EXPECT_EQ(cellsText(cells, bars < 8 ? bars : 8), c.cells) << (c.text ? c.text : "null");
    }
    // More bars than cells: all are counted, only the first are stored.
    ChartCell one[1];
    EXPECT_EQ(parseChordChart("| A | B | C |", one, 1), 3u);
    EXPECT_EQ(cellsText(one, 1), "A");
    EXPECT_EQ(parseChordChart("| A | B |", nullptr, 0), 2u);
}

// The editor holds a pointer to the base's `doc`. The base is built before this constructor runs
// and destroyed after this destructor, so the document is alive for both `init` and `destroy`.
struct Song : test::HarmonySong {
    Editor editor;
    Song() { editor.init(&doc); }
    ~Song() { editor.destroy(); }
    i64 bar(u32 b) const { return doc.meter.barStart(b); }
    // Finds the chord that starts at this tick, not the one still in force: with Am7 at 0 and D7
    // at half the bar, a quarter of the way in gives "".
    std::string at(i64 tick) const {
        Handle h = songChordAt(doc, tick);
        if (isNull(h)) return "";
        EntityRecord r;
        doc.entities.read(h, &r);
        return r.chord.name;
    }
};

TEST(ChordChart, WritesTheChartBarByBarAsOneStep) {
    Song s;
    u32 bars = 99;
    u32 steps = s.editor.history.undoStack.count;
    ASSERT_EQ(writeChordChart(s.editor, 0, "| Am7 . D7 . | G |", &bars), 0u);
    EXPECT_EQ(bars, 2u);
    i64 len = s.doc.meter.barLength(0);
    EXPECT_EQ(s.at(0), "Am7");
    // Slots share the bar evenly, so the third of four starts at 2/4 of its length.
    EXPECT_EQ(s.at(len / 2), "D7");  // beat 3 of 4/4
    EXPECT_EQ(s.at(len), "G");
    EXPECT_EQ(s.at(len / 4), "");
    EXPECT_EQ(s.editor.history.undoStack.count, steps + 1);
    EXPECT_STREQ(s.editor.history.undoStack[steps].label, "Write Chords");
    EXPECT_EQ(s.editor.writingUntil, 0);
    ASSERT_TRUE(s.editor.undo());
    // The write also created the chords track, and the same single undo has to take it away again.
    EXPECT_LT(s.doc.chordsTrackIndex(), 0);

    // Writing again over the same bars replaces what was there.
    ASSERT_EQ(writeChordChart(s.editor, 0, "| Am7 . D7 . | G |", &bars), 0u);
    // The shorter chart covers bar 0 alone: it clears the D7 in the middle of that bar, but the G
    // in bar 1 stays.
    ASSERT_EQ(writeChordChart(s.editor, 0, "| C |", &bars), 0u);
    EXPECT_EQ(s.at(0), "C");
    EXPECT_EQ(s.at(len / 2), "");
    EXPECT_EQ(s.at(len), "G");
}

TEST(ChordChart, EdgeCharts) {
    struct Case {
        const char* text;
        u32 result;
        u32 bars;
        const char* bar0;  // chords of bar 0 at its eighths, "." none
        const char* bar1;
    };
    // A leading "%" has no bar to repeat and leaves its bar blank, which still clears the old B.
    // An empty bar clears too, whereas bars after the end of the chart keep their chords.
    const Case cases[] = {
        {"", 3, 0, "B . . . . . . .", ". . . . E . . ."},  // nothing written
        {"| % | G |", 0, 2, ". . . . . . . .", "G . . . . . . ."},
        {"|C D E F G A B C D|", 0, 1, "C D E F G A B C", ". . . . E . . ."},
        {"| C |  | D |", 0, 3, "C . . . . . . .", ". . . . . . . ."},
        {"| C | % |", 0, 2, "C . . . . . . .", "C . . . . . . ."},
        // A name that is not a chord symbol refuses the whole chart.
        {"| Am | Xq7 | C |", 3, 0, "B . . . . . . .", ". . . . E . . ."},
    };
    for (const Case& c : cases) {
        Song s;
        // One chord opens bar 0 and another sits at the middle of bar 1, the fifth eighth, so each
        // row shows whether a bar was replaced, cleared or left alone.
        ASSERT_EQ(setSongChord(s.editor, 0, "B", nullptr), 0u);
        ASSERT_EQ(setSongChord(s.editor, s.bar(1) + s.doc.meter.barLength(1) / 2, "E", nullptr), 0u);
        u32 bars = 99;
        EXPECT_EQ(writeChordChart(s.editor, 0, c.text, &bars), c.result) << c.text;
        EXPECT_EQ(bars, c.bars) << c.text;
        for (u32 b = 0; b < 2; ++b) {
            std::string line;
            for (u32 k = 0; k < 8; ++k) {
                std::string name = s.at(s.bar(b) + s.doc.meter.barLength(b) * k / 8);
                if (k) line += " ";
                line += name.empty() ? "." : name;
            }
            EXPECT_EQ(line, b == 0 ? c.bar0 : c.bar1) << c.text << " bar " << b;
        }
    }
}

TEST(ChordChart, MalformedChartsNameTheBar) {
    struct Case {
        const char* text;
        u32 bar;
        const char* message;
    };
    // The bar number counts from 1, with 0 for a chart without errors. Empty and repeat bars count
    // as well, which puts "H" in bar 4.
    const Case cases[] = {
        {"| Am7 . D7 . | G |", 0, ""},
        {"| Am | Xq7 | C |", 2, "Bar 2: \"Xq7\" is not a chord symbol."},
        {"| C | | % | G H |", 4, "Bar 4: \"H\" is not a chord symbol."},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char message[80];
        EXPECT_EQ(checkChordChart(c.text, message, sizeof message), c.bar) << c.text;
        EXPECT_STREQ(message, c.message) << c.text;
    }
    // The bar is reported even when there is no buffer for the message.
    EXPECT_EQ(checkChordChart("| Xq |", nullptr, 0), 1u);
}

TEST(ChordChart, ThreeHundredBarsWriteTheFirst256) {
    std::string text;
    // Even bars hold C and odd bars G, so bar 255, the last one written, must read G.
    for (int i = 0; i < 300; ++i) text += i % 2 ? "| G " : "| C ";
    text += "|";
    EXPECT_EQ(parseChordChart(text.c_str(), nullptr, 0), 300u);
    Song s;
    u32 bars = 0;
    ASSERT_EQ(writeChordChart(s.editor, 0, text.c_str(), &bars), 0u);
    EXPECT_EQ(bars, 256u);
    EXPECT_EQ(s.at(s.bar(255)), "G");
    EXPECT_EQ(s.at(s.bar(256)), "");
}

TEST(ChordChart, ChordsTrackOperations) {
    Song s;
    u32 track = 0;
    ASSERT_EQ(addChordsTrack(s.editor, nullptr, &track), 0u);
    EXPECT_STREQ(s.doc.track(track)->name, "Chords");
    u32 count = s.doc.tracks.count;
    u32 again = 7;
    EXPECT_EQ(addChordsTrack(s.editor, "Other", &again), 3u);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(s.doc.tracks.count, count);

    // Removing where nothing sounds opens no step.
    u32 steps = s.editor.history.undoStack.count;
    // An empty name and a null name both mean removal.
    EXPECT_EQ(setSongChord(s.editor, 480, "", nullptr), 0u);
    EXPECT_EQ(setSongChord(s.editor, 480, nullptr, nullptr), 0u);
    EXPECT_EQ(s.editor.history.undoStack.count, steps);
    EXPECT_EQ(setSongChord(s.editor, -1, "C", nullptr), 3u);

    Handle h;
    ASSERT_EQ(setSongChord(s.editor, 480, "C", &h), 0u);
    EXPECT_FALSE(isNull(h));
    EXPECT_EQ(songChordAt(s.doc, 480), h);
    // The range excludes its end: 0 to 480 misses a chord at 480, and 480 to 481 takes it.
    ASSERT_EQ(clearSongChords(s.editor, 0, 480), 0u);
    EXPECT_EQ(s.at(480), "C");
    ASSERT_EQ(clearSongChords(s.editor, 480, 481), 0u);
    EXPECT_EQ(s.at(480), "");
}

TEST(ChordChart, RenamingDropsTheDiagram) {
    Song s;
    u32 chords = s.chords();
    u32 content = s.clip(chords, 0, 7680);
    s.chord(content, 0, "C", 3);
    Editor& e = s.editor;
    Handle h;
    // Setting the name the chord already has must keep its diagram; the change to "Cmaj7" below
    // resets both the diagram and the base fret.
    ASSERT_EQ(setSongChord(e, 0, "C", &h), 0u);
    EntityRecord r;
    s.doc.entities.read(h, &r);
    EXPECT_EQ(r.chord.diagram, 1);
    ASSERT_EQ(setSongChord(e, 0, "Cmaj7", &h), 0u);
    s.doc.entities.read(h, &r);
    EXPECT_STREQ(r.chord.name, "Cmaj7");
    EXPECT_EQ(r.chord.diagram, 0);
    EXPECT_EQ(r.chord.baseFret, 0);
}

TEST(ChordChart, RepeatedContentClearsEverywhere) {
    Song s;
    u32 chords = s.chords();
    // Content of 3840 ticks over a span three times as long plays three passes, so the chord falls
    // at 960, 4800 and 8640, and 12480 is past the end.
    u32 content = s.clip(chords, 0, 3840, 3840 * 3);
    s.chord(content, 960, "Dm");
    EXPECT_EQ(s.at(960 + 3840 * 2), "Dm");
    EXPECT_EQ(s.at(960 + 3840 * 3), "");
    // The range 7680 to 8641 touches just the third pass, but the passes share one content, so
    // removing the chord there silences it at 960 too.
    ASSERT_EQ(clearSongChords(s.editor, 3840 * 2, 3840 * 2 + 961), 0u);
    EXPECT_EQ(s.at(960), "");
}

TEST(ChordChart, SeedsFromTheSong) {
    Song s;
    u32 keys = s.keys();
    u32 content = s.clip(keys, 0, 3840);
    s.triad(content, 0, 3840, 60, 64, 67);
    ASSERT_EQ(seedChordsFromSong(s.editor), 0u);
    ASSERT_GE(s.doc.chordsTrackIndex(), 0);
    EXPECT_EQ(s.at(0), "C");

    // A guitar with written chords seeds a copy of its clips.
    Song t;
    u32 guitar = t.guitar();
    u32 part = t.clip(guitar, 0, 3840, 7680);
    t.chord(part, 0, "Em", 1);
    u32 track = 0;
    bool made = false;
    ASSERT_EQ(ensureChordsTrack(t.editor, &track, &made), 0u);
    EXPECT_TRUE(made);
    // Tick 3840 is the second pass of the guitar clip, so the copy must keep the clip's span as
    // well as its chord.
    EXPECT_EQ(t.at(3840), "Em");
    made = false;
    u32 same = 0;
    ASSERT_EQ(ensureChordsTrack(t.editor, &same, &made), 0u);
    EXPECT_EQ(same, track);
    EXPECT_FALSE(made);
}

}  // namespace
}  // namespace vx
