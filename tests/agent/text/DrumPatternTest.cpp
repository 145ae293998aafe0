/*
 * Feeds drum patterns written as text to parseDrumPattern and checks the hits it gives or the
 * exact sentence it refuses with. Bar lengths reach the parser through a callback, so the tests
 * stand in for a song with small functions that accept, refuse or record bars. Most of the grammar
 * is covered by one table, whose hits are turned into a line of text for comparison. The tests
 * after it cover what a table row can't show: what happens to the output array, which bars the
 * callback is asked for, size limits and short error buffers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/agent/text/DrumWords.h"
#include "core/agent/text/MusicWords.h"

namespace vx {
namespace {

// Bars 1 to 8 of 3840 ticks, bar 5 of 3000 (twelve steps divide it, sixteen
// do not); anything else refused with a reason, bar 99 without one.
bool eightBars(void*, int bar, long long* length, char* error, unsigned capacity) {
    // Refuses without writing a reason, so the parser has to supply its own: "bar 99: no such
    // bar".
    if (bar == 99) return false;
    // Accepts the bar but gives it no length. The parser must treat that as a refusal as well,
    // since steps can't divide zero ticks.
    if (bar == 98) {
        *length = 0;
        return true;
    }
    if (bar < 1 || bar > 8) {
        // The reason is only the end of a sentence; the parser puts the bar in front, as in "bar
        // 9: is outside the bars given (1-8)".
        std::snprintf(error, capacity, "is outside the bars given (1-8)");
        return false;
    }
    *length = bar == 5 ? 3000 : 3840;
    return true;
}

// Each hit as "bar:tick+length element.technique v r roll m", space separated.
std::string describe(const Array<DrumHit>& hits) {
    // An empty array gives an empty string. Hits are listed in the order the parser stored them,
    // so the table checks that order too.
    std::string s;
    for (u32 i = 0; i < hits.count; ++i) {
        const DrumHit& h = hits[i];
        char one[96];
        // Marks are in hex, so an accent shows as m1000. Velocity prints as stored, and v0 in the
        // table means the pattern named none.
        std::snprintf(one, sizeof one, "%s%d:%lld+%lld %u.%u v%u r%u %u m%x", i ? " " : "", h.bar,
                      (long long)h.tick, (long long)h.length, h.element, h.technique, h.velocity, h.rudiment,
                      h.roll, h.marks);
        s += one;
    }
    return s;
}

// One row of the table. A row sets either hits or error and leaves the other null; error decides
// which way it is checked.
struct Case {
    // The pattern as given to the parser, also printed when the row fails.
    const char* text;
    // A step lasts the bar's length divided by the steps in its cell, and blanks between steps
    // don't count. "o... ..o." has eight steps in 3840 ticks, 480 each, so its second hit, on step
    // 7, falls at 6 * 480 = 2880.
    const char* hits;   // expected hits when read
    // Compared in full, so rewording a message in the parser means changing its row here.
    const char* error;  // expected sentence when refused (null: read)
};

// Element ids: crash 0, ride 1, hihat 2, snare 3, kick 7, hihat-foot 8, ride-2 12.
const Case kCases[] = {
    // Reading.
    {"1 kick | o... ..o. |", "1:0+480 7.0 v0 r0 0 m0 1:2880+480 7.0 v0 r0 0 m0", nullptr},
    {"  \t\r1 kick:|o.|", "1:0+1920 7.0 v0 r0 0 m0", nullptr},
    {"// groove\n\nt 120\nTempo\n2 KICK | o |", "2:0+3840 7.0 v0 r0 0 m0", nullptr},
    {"1 hh | + . x . h . |",
     "1:0+640 2.0 v0 r0 0 m0 1:1280+640 2.1 v0 r0 0 m0 1:2560+640 2.2 v0 r0 0 m0", nullptr},
    {"1 hh.open | oo |", "1:0+1920 2.1 v0 r0 0 m0 1:1920+1920 2.1 v0 r0 0 m0", nullptr},
    {"1 snare | x*o. |", "1:0+960 3.1 v0 r0 0 m0 1:960+960 3.2 v0 r0 0 m0 1:1920+960 3.0 v0 r0 0 m0", nullptr},
    {"1 snare.rim | o |", "1:0+3840 3.2 v0 r0 0 m0", nullptr},
    {"1 crash | x..# |", "1:0+960 0.0 v0 r0 0 m0 1:2880+960 0.1 v0 r0 0 m0", nullptr},
    {"1 rd.bell | o b |", "1:0+1920 1.1 v0 r0 0 m0 1:1920+1920 1.1 v0 r0 0 m0", nullptr},
    {"1 ride2 | b |", "1:0+3840 12.1 v0 r0 0 m0", nullptr},
    {"1 snare | fdrz |", "1:0+960 3.0 v0 r1 0 m0 1:960+960 3.0 v0 r2 0 m0 1:1920+960 3.0 v0 r0 32 m0 "
                         "1:2880+960 3.0 v0 r0 64 m0", nullptr},
    {"1 snare | >g |", "1:0+1920 3.0 v0 r0 0 m1000 1:1920+1920 3.0 v0 r0 0 m800", nullptr},
    // "~" lengthens the last hit of the bar, also twice.
    {"1 kick | o~~. |", "1:0+2880 7.0 v0 r0 0 m0", nullptr},
    // Velocity: the last word counts, blanks and a carriage return around it.
    {"1 kick | o | v50 V90 \r", "1:0+3840 7.0 v90 r0 0 m0", nullptr},
    // One bar per cell; a range repeats its cells.
    {"3 kick | o. | .o |", "3:0+1920 7.0 v0 r0 0 m0 4:1920+1920 7.0 v0 r0 0 m0", nullptr},
    {"1-3 kick | o. | .o |",
     "1:0+1920 7.0 v0 r0 0 m0 2:1920+1920 7.0 v0 r0 0 m0 3:0+1920 7.0 v0 r0 0 m0", nullptr},
    // The hi-hat and its foot sound together; the foot from "hh.pedal".
    {"1 hh | o |\n1 hh.pedal | o |", "1:0+3840 2.0 v0 r0 0 m0 1:0+3840 8.0 v0 r0 0 m0", nullptr},
    // Bar 5 is 3000 ticks: twelve steps divide it.
    {"5 kick | o..o..o..o.. |", "5:0+250 7.0 v0 r0 0 m0 5:750+250 7.0 v0 r0 0 m0 5:1500+250 7.0 v0 r0 0 m0 "
                                "5:2250+250 7.0 v0 r0 0 m0", nullptr},

    // Refusals.
    {"", nullptr, "no pattern: lines like \"13 kick | o... ..o. o... .... |\""},
    {"kick | o |", nullptr,
     "line 1: \"kick | o |\": a line starts with its bar and its piece (13 kick | o... ..o. |)"},
    {"\n  abcdefghijklmnopqrstuvwxyz0123456789", nullptr,
     "line 2: \"abcdefghijklmnopqrstuvwxyz0123\": a line starts with its bar and its piece (13 kick | o... ..o. |)"},
    // Cut before a two-byte character that would pass the 30 bytes.
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9", nullptr,
     "line 1: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\": a line starts with its bar and its piece (13 kick | o... ..o. |)"},
    {"4-2 kick | o |", nullptr, "line 1: bars 4-2 run backwards"},
    {"1-257 kick | o |", nullptr, "line 1: at most 256 bars a line"},
    {"1 | o |", nullptr, "line 1: the piece after the bar (kick, snare, hh, ride, crash, tom1\xE2\x80\xA6)"},
    {"2 kick.open | o |", nullptr, "bar 2: no technique \"open\" on kick (hit)"},
    {"2 drumz | o |", nullptr,
     "bar 2: \"drumz\" isn't a drum piece (kick, snare, hh, hh.open, pedal, ride, ride.bell, crash, china, splash, "
     "tom1, tom2, ft, clap, cowbell, tamb, conga\xE2\x80\xA6 or a kit key)"},
    {"1 kick o |", nullptr, "bar 1 kick: \"|\" before the steps (13 kick | o... |)"},
    {"1 kick | o...", nullptr, "bar 1 kick: the steps end with \"|\" (13 kick | o... ..o. |)"},
    {"1 kick | o | v0", nullptr, "bar 1 kick: velocity 0: 1 to 127"},
    {"1 kick | o | v128", nullptr, "bar 1 kick: velocity 128: 1 to 127"},
    {"1 kick | o | loud", nullptr, "bar 1 kick: \"loud\" after the bars: only a velocity goes there (v90)"},
    {"1 kick | o | v", nullptr, "bar 1 kick: \"v\" after the bars: only a velocity goes there (v90)"},
    {"1 kick | o | v9x", nullptr, "bar 1 kick: \"v9x\" after the bars: only a velocity goes there (v90)"},
    {"9 kick | o |", nullptr, "bar 9: is outside the bars given (1-8)"},
    {"99 kick | o |", nullptr, "bar 99: no such bar"},
    {"98 kick | o |", nullptr, "bar 98: no such bar"},
    {"8 kick | o | o |", nullptr, "bar 9: is outside the bars given (1-8)"},
    {"1 kick | o || o |", nullptr, "bar 2 kick: no steps between the bars (\"....\" for none)"},
    {"1 kick | ooooooo |", nullptr, "bar 1 kick: 7 steps don't divide the bar evenly: write 2, 3, 4, 6, 8, 12, 16, 24, "
                                  "32, 48, 64 steps"},
    {"5 kick | oooooooooooooooo |", nullptr,
     "bar 5 kick: 16 steps don't divide the bar evenly: write 2, 3, 4, 6, 8, 12, 24 steps"},
    {"1 kick | ~o |", nullptr, "bar 1 kick, step 1: \"~\" lengthens the hit before it, and there's none"},
    {"1 kick | o.~. |", nullptr, "bar 1 kick, step 3: \"~\" lengthens the hit before it, and there's none"},
    {"1 kick | o-~. |", nullptr, "bar 1 kick, step 3: \"~\" lengthens the hit before it, and there's none"},
    // A "~" never reaches back into the bar before.
    {"1 kick | .o | ~. |", nullptr, "bar 2 kick, step 1: \"~\" lengthens the hit before it, and there's none"},
    {"1 kick | + |", nullptr, "bar 1 kick, step 1: \"+\" is a closed hi-hat (o hits kick)"},
    {"1 kick | .x |", nullptr,
     "bar 1 kick, step 2: \"x\" is an open hi-hat, a cross-stick or a cymbal's hit (o hits kick)"},
    {"1 snare | h |", nullptr, "bar 1 snare, step 1: \"h\" is a half-open hi-hat"},
    {"1 hh | # |", nullptr, "bar 1 hh, step 1: \"#\" chokes a cymbal (crash, ride, china, splash)"},
    {"1 crash | b |", nullptr, "bar 1 crash, step 1: \"b\" is the ride's bell (write it on ride)"},
    {"1 hh | * |", nullptr, "bar 1 hh, step 1: \"*\" is a rimshot on the snare"},
    {"1 kick | oQ |", nullptr, "bar 1 kick, step 2: \"Q\" isn't a step (. - o > g f d r z ~ + x h # b *)"},
    // The same hi-hat moment from two lines, however its technique is named.
    {"1 hh | o. |\n1 hh.open | .. |\n1 hh.open | o. |", nullptr,
     "bar 1: two hits on hihat at step 1 (each piece once a moment: an open and a closed hi-hat can't both sound)"},
    // A range repeating one cell onto a bar a later line also writes.
    {"1-2 kick | o. |\n2 kick | .o |\n2 bd | o. |", nullptr,
     "bar 2: two hits on kick at step 1 (each piece once a moment: an open and a closed hi-hat can't both sound)"},
};

TEST(DrumPattern, Cases) {
    for (const Case& c : kCases) {
        Array<DrumHit> hits;
        hits.init(nullptr);
        // Must hold the longest sentence in the table, as the parser cuts what doesn't fit and the
        // comparison would then fail.
        char error[400];
        // Filled beforehand so that a successful read has to clear the error; leaving the buffer
        // alone would show up as "stale".
        std::snprintf(error, sizeof error, "stale");
        bool ok = parseDrumPattern(c.text, eightBars, nullptr, &hits, error, sizeof error);
        if (c.error) {
            // EXPECT lets the loop go on to the release and the next row, so one run reports all
            // the failing rows.
            EXPECT_FALSE(ok) << c.text;
            EXPECT_STREQ(error, c.error) << c.text;
        } else {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_STREQ(error, "") << c.text;
            EXPECT_EQ(describe(hits), c.hits) << c.text;
        }
        hits.release();
    }
}

TEST(DrumPattern, MarksAreTheArticulationFlags) {
    // Ties the table's m1000 and m800, which come from ">" and "g", to the named marks used
    // elsewhere. If the flags move, this test tells why those rows fail.
    EXPECT_EQ(markFlag("ac"), 0x1000u);
    EXPECT_EQ(markFlag("gh"), 0x800u);
}

TEST(DrumPattern, EmptiesOutputAndKeepsHitsBeforeAFailure) {
    Array<DrumHit> hits;
    hits.init(nullptr);
    // A leftover hit from an earlier use, which the parser must drop. The pattern below is valid
    // but silent, so the array has to end up empty.
    hits.push(DrumHit{});
    char error[200];
    EXPECT_TRUE(parseDrumPattern("1 kick | .... |", eightBars, nullptr, &hits, error, sizeof error));
    EXPECT_EQ(hits.count, 0u);
    // The second line fails at its step 2, yet the hit on its step 1 stays, along with the one
    // from bar 1. A caller must go by the return value and not by whether there are hits.
    EXPECT_FALSE(parseDrumPattern("1 kick | o. |\n2 kick | oQ |", eightBars, nullptr, &hits, error, sizeof error));
    EXPECT_EQ(describe(hits), "1:0+1920 7.0 v0 r0 0 m0 2:0+1920 7.0 v0 r0 0 m0");
    // Null text is refused like an empty pattern, and the two hits from the call before are
    // cleared all the same.
    EXPECT_FALSE(parseDrumPattern(nullptr, eightBars, nullptr, &hits, error, sizeof error));
    EXPECT_EQ(hits.count, 0u);
    hits.release();
}

// The caller's data reaches the callback with each bar as written.
bool recordBars(void* user, int bar, long long* length, char*, unsigned) {
    *static_cast<std::string*>(user) += std::to_string(bar) + " ";
    *length = 1920;
    return true;
}

TEST(DrumPattern, CallbackSeesEachBarOnce) {
    std::string bars;
    Array<DrumHit> hits;
    hits.init(nullptr);
    char error[200];
    EXPECT_TRUE(parseDrumPattern("7-10 kick | o. |\n 0 hh | x |", recordBars, &bars, &hits, error, sizeof error));
    // The range is walked in order, and each bar is asked for a single time. Bar 0 gets through
    // too: which numbers exist is for the callback to decide, not the parser.
    EXPECT_EQ(bars, "7 8 9 10 0 ");
    // Four from the repeated cell and one from the hi-hat line.
    EXPECT_EQ(hits.count, 5u);
    hits.release();
}

TEST(DrumPattern, LongLinesAndManyCells) {
    Array<DrumHit> hits;
    hits.init(nullptr);
    char error[200];
    // "1 kick |" is 8 bytes, and 1015 dots and a bar line bring it to 1024, one more than is read.
    // The comment line put in front shows that the error counts lines from the start of the text.
    std::string line = "1 kick |" + std::string(1015, '.') + "|";  // 1024 bytes
    EXPECT_FALSE(parseDrumPattern(("// a\n" + line).c_str(), eightBars, nullptr, &hits, error, sizeof error));
    EXPECT_STREQ(error, "line 2 is too long (a lane's bars, at most 1000 characters)");
    // Removes one dot, the first after the bar line.
    line.erase(8, 1);  // 1023 bytes: read; 1014 steps don't divide 3840
    EXPECT_FALSE(parseDrumPattern(line.c_str(), eightBars, nullptr, &hits, error, sizeof error));
    // Looks only for the count, since this check is about the whole line having been read.
    EXPECT_NE(std::string(error).find("1014 steps"), std::string::npos) << error;
    std::string cells = "1 kick |";
    // Sixty-four one-step cells starting at bar 1. The refusal comes from the callback at bar 9,
    // which shows that the number of cells itself was accepted.
    for (int i = 0; i < 64; ++i) cells += ".|";
    EXPECT_FALSE(parseDrumPattern(cells.c_str(), eightBars, nullptr, &hits, error, sizeof error));
    EXPECT_STREQ(error, "bar 9: is outside the bars given (1-8)");  // 64 cells are read
    cells += ".|";
    EXPECT_FALSE(parseDrumPattern(cells.c_str(), eightBars, nullptr, &hits, error, sizeof error));
    // One cell more and the complaint is about the count, ahead of the one about bar 9, so cells
    // are counted before bars are looked up.
    EXPECT_STREQ(error, "bar 1 kick: at most 64 bars on a line");
    // A 256-bar range is read in full, however few cells it repeats.
    std::string all;
    // Uses recordBars because eightBars stops at bar 8. The table refuses 1-257, so this is the
    // longest range allowed.
    EXPECT_TRUE(parseDrumPattern("1-256 kick | o |", recordBars, &all, &hits, error, sizeof error));
    EXPECT_EQ(hits.count, 256u);
    hits.release();
}

TEST(DrumPattern, ErrorIsCutToItsCapacity) {
    Array<DrumHit> hits;
    hits.init(nullptr);
    char error[8];
    EXPECT_FALSE(parseDrumPattern("x", eightBars, nullptr, &hits, error, sizeof error));
    EXPECT_STREQ(error, "line 1:");
    // With no buffer and a capacity of 0 nothing may be written, and the failure shows in the
    // return value alone.
    EXPECT_FALSE(parseDrumPattern("x", eightBars, nullptr, &hits, nullptr, 0));
    hits.release();
}

}  // namespace
}  // namespace vx
