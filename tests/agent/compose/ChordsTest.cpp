// set_chords: charts per section in names or degrees, linked clips written
// once, "#" making a clip its own, and the refusals before any write.
#include <gtest/gtest.h>

#include <string>

#include "tests/agent/compose/ComposeSong.h"
#include "core/agent/compose/Chords.h"
#include "core/agent/compose/Form.h"
#include "core/agent/ops/Revoice.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/ClipOps.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {
namespace {

// The chords sounding at the start of each bar, joined by blanks.
std::string chordsByBar(const Document& doc, u32 bars) {
    std::string out;
    for (u32 b = 0; b < bars; ++b) {
        // Bars count from 0 here, so b = 0 asks for the chord at the song's first bar.
        std::string name = test::chordAtBar(doc, b);
        // A bar without a chord shows as "-", so the words in the string stay lined up with the
        // bar numbers.
        out += std::string(b ? " " : "") + (name.empty() ? "-" : name);
    }
    return out;
}

// Twelve bars of form without chords. Counted from 0, the verses are bars 0-3 and 6-9 and the
// choruses bars 4-5 and 10-11; the expected strings below follow this layout.
struct ChordSong : test::EmptySong {
    explicit ChordSong(const char* key = "Em") {
        test::ToolAnswer a;
        std::string args = std::string(R"({"key": ")") + key +
                           R"(", "sections": [{"name": "Verse", "bars": 4}, {"name": "Chorus", "bars": 2},
                               {"name": "Verse", "bars": 4}, {"name": "Chorus", "bars": 2}]})";
        test::callTool(editor, "set_form", args, a);
        EXPECT_TRUE(a.ok) << a.text;
        // Forgets the set_form step, so an undo count read later counts set_chords alone.
        editor.history.clear();
    }
};

TEST(SetChords, DegreesResolveInTheSongsKeyThroughEveryVerse) {
    ChordSong song;
    test::ToolAnswer a;
    test::callTool(song.editor, "set_chords", R"({"sections": {"Verse": "| i7 | iv9 |", "Chorus": "| C | D |"}})", a);
    ASSERT_TRUE(a.ok) << a.text;
    // In Em, i7 is Em7 and iv9 is Am9. The verse's two bars of text repeat to fill its four bars,
    // while the chorus's names are taken as they stand.
    EXPECT_EQ(chordsByBar(song.doc, 12), "Em7 Am9 Em7 Am9 C D Em7 Am9 Em7 Am9 C D");
    EXPECT_STREQ(member(a.get("progression"), "Verse")->string, "| Em7 | Am9 |");
    // Four bars of Verse and two of Chorus make 6, though the chords sound over 12.
    EXPECT_EQ(a.get("bars")->number, 6) << "each linked clip is written once";
    EXPECT_EQ(song.editor.history.undoStack.count, 1u);
}

TEST(SetChords, AnOccurrenceGetsItsOwnClip) {
    ChordSong song;
    test::ToolAnswer a;
    test::callTool(song.editor, "set_chords", R"({"sections": {"Chorus": "| C | D |", "Chorus#2": "| G | B7 |"}})", a);
    ASSERT_TRUE(a.ok) << a.text;
    // "Chorus#2" replaces the text only in the second chorus. Bars 0-3 come before any chord and
    // show "-"; bars 6-9 still sound the D of bar 5.
    EXPECT_EQ(chordsByBar(song.doc, 12), "- - - - C D D D D D G B7") << "the verses hold the chord before";
}

TEST(SetChords, TextFromABar) {
    ChordSong song("C");
    test::ToolAnswer a;
    test::callTool(song.editor, "set_chords", R"({"bar": 3, "text": "| V/7 . IV . | bVII |", "sections": {"x": 1}})",
                   a);
    ASSERT_TRUE(a.ok) << a.text;
    // In C, V/7 gives G over B, the scale's seventh degree, and bVII gives Bb. The call succeeds
    // although "sections" holds an entry that would be refused, so bar and text take precedence
    // over it.
    EXPECT_STREQ(a.get("progression")->string, "| G/B . F . | Bb |");
    EXPECT_EQ(a.get("bars")->number, 2);
}

TEST(SetChords, RefusalsWriteNothing) {
    std::string longChart = "|";
    // 65 bars is one past the limit of 64 a section, so this case sits right at the edge.
    for (int i = 0; i < 65; ++i) longChart += " C |";
    std::string manyChords = "|";
    for (int i = 0; i < 10000; ++i) manyChords += " C |";
    struct Case {
        std::string args;
        const char* error;
    } cases[] = {
        {R"({"sections": {"Chorus": "| C | D | E |"}})", "sections.Chorus: 3 bars of chords, and Chorus has 2"},
        {R"({"sections": {"Verse": "| i7 | qq |"}})",
         "sections.Verse: bar 2 of the text: \"qq\" isn't a chord Kivo reads (C, Am7, G13, Dm7b5, C7#9, F69, "
         "Bbmaj9/D; \".\" holds, \"%\" the bar before, N.C.)"},
        {R"({"sections": {"Verse": "| bIIx |"}})",
         "sections.Verse: \"bIIx\" isn't a degree Kivo reads (I, vi7, bVII, V7#9, iiø7, IVmaj7, V/7)"},
        {R"({"sections": {"3": "| C |"}})", "sections.3: \"3\" isn't in the form (Verse, Chorus)"},
        {R"({"sections": {"Verse": 5}})", "sections.Verse: the section's chords as text (\"| Em7 | A9 |\")"},
        {R"({"sections": {}})", "sections: {\"Verse\": \"| Em7 | A9 |\", \"Chorus\": …} (or bar and text)"},
        {R"({"text": "| C |"})", "bar: the 1-based bar the text starts on"},
        {R"({"sections": {"Verse": ")" + longChart + R"("}})", "sections.Verse: 65 bars of chords, at most 64 a section"},
        {R"({"bar": 1, "text": ")" + manyChords + R"("})", "text: 10000 bars of chords, at most 256 a call"},
    };
    for (const Case& c : cases) {
        ChordSong song;
        // The hash is taken after set_form, so the comparison below covers the refused call alone.
        u64 before = song.doc.hash();
        test::ToolAnswer a;
        test::callTool(song.editor, "set_chords", c.args, a);
        EXPECT_FALSE(a.ok) << c.error;
        EXPECT_EQ(a.error(), c.error);
        EXPECT_EQ(song.doc.hash(), before) << c.error;
    }
}

TEST(SetChords, SplitBars) {
    // The buffer is shared by all the cases, so after an empty chart it still holds the bars of
    // the case before.
    char bars[kChartBars][kChartBarBytes];
    struct Case {
        const char* chart;
        u32 count;
        const char* first;
        const char* last;
    } cases[] = {
        {"| Em7 | A9 . D9 . |", 2, "Em7", "A9 . D9 ."},
        {"  \n|C|  G  |\n", 2, "C", "G"},
        {"C | G", 2, "C", "G"},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        u32 n = splitBars(c.chart, bars);
        EXPECT_EQ(n, c.count) << c.chart;
        // With n at 0 there is no last bar: n is unsigned, and n - 1 would wrap around to a huge
        // index.
        if (n) {
            EXPECT_STREQ(bars[0], c.first);
            EXPECT_STREQ(bars[n - 1], c.last);
        }
    }
}

}  // namespace
}  // namespace vx::compose
