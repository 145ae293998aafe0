// The compose text: bar notation read for a part into events resolved by the
// track's kind, and whole-octave moves of a text.
#include <gtest/gtest.h>

#include <string>

#include "tests/agent/SmallSong.h"
#include "core/agent/compose/ComposeText.h"
#include "core/base/Text.h"
#include "core/model/Drums.h"

namespace vx::compose {
namespace {

// The small song with a percussion kit as a fourth track: it has no ride.
struct Song : test::SmallSong {
    u32 perc = 0;
    Song() { addDrumTrack(editor, "Perc", kKitPercussion, &perc); }
};
enum : u32 { kGuitar = 0, kKeys = 1, kDrums = 2, kPerc = 3 };

// Events as "bar@start+length: notes", notes "p60" (pitch), "s5f5" (string,
// fret), "e7" (drum element), "x" (dead stroke), "/v80" a note's own
// velocity; "V80" the event's velocity, "R32" its roll, "F1" its flam; a rest
// reads "rest".
std::string summary(const ParsedText& t) {
    Array<char> out;
    out.init(nullptr);
    for (u32 i = 0; i < t.events.count; ++i) {
        const ComposeEvent& e = t.events[i];
        textAddf(out, "%s%u@%lld+%lld:", i ? " | " : "", e.bar, (long long)e.start, (long long)e.length);
        if (!e.noteCount) textAdd(out, " rest");
        for (u32 k = 0; k < e.noteCount; ++k) {
            const ComposeNote& n = e.notes[k];
            switch (n.kind) {
                case kComposePitch: textAddf(out, " p%u", n.pitch); break;
                case kComposeStringFret: textAddf(out, " s%uf%u", n.string, n.fret); break;
                case kComposeDrumHit: textAddf(out, " e%u", n.element); break;
                default: textAdd(out, " x");
            }
            if (n.text.velocity) textAddf(out, "/v%u", n.text.velocity);
        }
        if (e.velocity) textAddf(out, " V%u", e.velocity);
        if (e.hitRoll) textAddf(out, " R%u", e.hitRoll);
        if (e.hitOrnament) textAddf(out, " F%u", e.hitOrnament);
    }
    std::string s(out.items ? out.items : "", out.count);
    out.release();
    return s;
}

TEST(ComposeText, ReadsByTrackKind) {
    Song song;
    struct Case {
        u32 track;
        u32 firstBar;
        const char* text;
        const char* events;  // null: refused
        u32 bars;
        const char* error;  // the start of the sentence
    };
    static const Case kCases[] = {
        {kKeys, 0, nullptr, nullptr, 0, "the text is empty: write bars between | (\"| q E3 G3 A3 B3 |\")"},
        {kKeys, 0, "", nullptr, 0, "the text is empty: write bars between | (\"| q E3 G3 A3 B3 |\")"},
        {kKeys, 0, "   ", nullptr, 0, "the text has no bars: write them between | (\"| q E3 G3 A3 B3 |\")"},
        {4, 0, "| q C4 |", nullptr, 0, "no such track"},
        {kKeys, 0, "| q C4 E4 G4 C5 | r |",
         "0@0+960: p60 | 0@960+960: p64 | 0@1920+960: p67 | 0@2880+960: p72 | 1@3840+3840: rest", 2, nullptr},
        {kKeys, 0, "| w C4 | w r |", "0@0+3840: p60 | 1@3840+3840: rest", 2, nullptr},
        // A chord whose notes give different velocities has none of its own.
        {kKeys, 0, "| h (C4^v80 E4^v100) (C4^v90 E4^v90) |", "0@0+1920: p60/v80 p64/v100 | 0@1920+1920: p60/v90 p64/v90 V90",
         1, nullptr},
        // Bars count from the part's first bar; a numbered line names a song bar.
        {kKeys, 2, "| w C4 |\n5 | w D4 |", "0@0+3840: p60 | 1@3840+3840: rest | 2@7680+3840: p62", 3, nullptr},
        {kKeys, 2, "1 | w C4 |", nullptr, 0, "bar 1 is outside the bars given (3-"},
        {kGuitar, 0, "| q E3 G3 A3 B3 |", "0@0+960: p52 | 0@960+960: p55 | 0@1920+960: p57 | 0@2880+960: p59", 1,
         nullptr},
        {kGuitar, 0, "| q 5.6 x h r |", "0@0+960: s5f5 | 0@960+960: x | 0@1920+1920: rest", 1, nullptr},
        {kDrums, 0, "| q kick snare kick snare |", "0@0+960: e7 | 0@960+960: e3 | 0@1920+960: e7 | 0@2880+960: e3", 1,
         nullptr},
        // The first hit's roll or flam is the event's.
        {kDrums, 0, "| q (snare^roll32 kick) (snare^fl hh) h r |",
         "0@0+960: e3 e7 R32 | 0@960+960: e3 e2 F1 | 0@1920+1920: rest", 1, nullptr},
        // A piece the kit lacks is the first lane added.
        {kPerc, 0, "| q ride r h r |", "0@0+960: e1 | 0@960+2880: rest", 1, nullptr},
        {kPerc, 0, "| s ride crash china splash crash-2 r r r r r r r r r r r |", nullptr, 0, ""},
    };
    for (const Case& c : kCases) {
        ParsedText t;
        t.init(nullptr);
        bool ok = parseComposeText(song.doc, c.track, c.firstBar, c.text, &t);
        std::string label = c.text ? c.text : "(null)";
        EXPECT_EQ(ok, c.events != nullptr) << label << ": " << t.error;
        if (ok) {
            EXPECT_EQ(summary(t), c.events) << label;
            EXPECT_EQ(t.bars, c.bars) << label;
            EXPECT_STREQ(t.error, "") << label;
        } else {
            EXPECT_EQ(std::string(t.error).rfind(c.error, 0), 0u) << label << ": " << t.error;
            EXPECT_NE(t.error[0], 0) << label;
        }
        if (c.track == kPerc && ok) {
            ASSERT_EQ(t.extras.laneCount, 1u);
            EXPECT_EQ(t.extras.lanesToAdd[0], 1u);
        }
        t.destroy();
    }
}

TEST(ComposeText, SideLinesAndShortBarsAreKept) {
    Song song;
    ParsedText t;
    t.init(nullptr);
    ASSERT_TRUE(parseComposeText(song.doc, kKeys, 0, "1 | w C4 |\n1 pedal | down@1 up@4 |\n2 | h D4 |", &t)) << t.error;
    EXPECT_EQ(t.extras.pedalBars.count, 1u);
    EXPECT_EQ(t.extras.shortCount, 1u);
    EXPECT_EQ(t.bars, 2u);
    t.destroy();
}

TEST(ComposeText, OctaveMoves) {
    struct Case {
        const char* text;
        int octaves;
        const char* moved;  // null: refused
    };
    static const Case kCases[] = {
        {"| q E3 G3 A3 B3 |", 1, "| q E4 G4 A4 B4 |"},
        {"| q B9 |", 1, nullptr},
        {"| q C-1 |", -1, nullptr},
        {"| q C-1 |", 1, "| q C0 |"},
        {"| q A8 |", 1, nullptr},
        {"| q G8 |", 1, "| q G9 |"},
        {"| q E3^ac (C4 Eb4) Bb2 |", -1, "| q E3^ac (C3 Eb3) Bb1 |"},
        {"| e 5.6 kick q G#9 |\n2 | w C4 |", 0, "| e 5.6 kick q G#9 |\n2 | w C4 |"},
        {"", 2, ""},
    };
    for (const Case& c : kCases) {
        Array<char> out;
        out.init(nullptr);
        bool ok = composeTextOctaves(c.text, c.octaves, &out);
        EXPECT_EQ(ok, c.moved != nullptr) << c.text;
        if (ok && c.moved) { EXPECT_EQ(std::string(out.items, out.count), c.moved) << c.text; }
        out.release();
    }
}

// Hostile texts are refused with a sentence, in time that follows the text.
TEST(ComposeText, CrowdedBarsAreRefused) {
    Song song;
    std::string crowded = "| :1";
    for (int i = 0; i < 10000; ++i) crowded += " C4";
    crowded += " |";
    ParsedText t;
    t.init(nullptr);
    EXPECT_FALSE(parseComposeText(song.doc, kKeys, 0, crowded.c_str(), &t));
    EXPECT_NE(t.error[0], 0);
    std::string long64;
    for (int i = 0; i < 64; ++i) long64 += "| q C4 E4 G4 C5 ";
    long64 += "|";
    ASSERT_TRUE(parseComposeText(song.doc, kKeys, 0, long64.c_str(), &t)) << t.error;
    EXPECT_EQ(t.bars, 64u);
    EXPECT_EQ(t.events.count, 256u);
    t.destroy();
}

}  // namespace
}  // namespace vx::compose
