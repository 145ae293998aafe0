/*
 * Checks the score import helpers one by one, mostly with tables of small inputs and exact
 * results. For play order, bars() turns written marks into GpBar values and played() expands them
 * and prints the order as 1-based numbers. The other tests cover direction words, lyric syllables,
 * meters and pickup bars, hairpin velocities, whammy curves and tuplet groups. Tests that need a
 * GpSong clear it, call initSong and destroy it at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io/import/PlayOrder.h"
#include "core/io/import/ScoreHelpers.h"
#include "core/io/import/ScoreModel.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// --- Play order ------------------------------------------------------------------

// Bars written as words, one per bar, 1-based as a musician counts them:
// "|:" repeat start, ":|" ends a repeat played twice, "1." / "2." endings,
// "S" segno, "C" coda, "F" fine, "DC" / "DS" / "DCF" (al fine) / "DSC" (al
// coda) jumps, "TC" to coda. Marks join with '+'.
std::vector<GpBar> bars(const std::vector<std::string>& words) {
    std::vector<GpBar> out;
    for (const std::string& w : words) {
        GpBar b;
        std::memset(&b, 0, sizeof b);
        b.numerator = 4;
        b.denominator = 4;
        size_t at = 0;
        // The <= lets an empty word, a bar without marks, pass once with an empty mark. In "1.+:|"
        // the first mark ends at 2 and the next search starts at 3; the last ends at 5, so at
        // becomes 6 and the loop stops.
        while (at <= w.size()) {
            size_t end = w.find('+', at);
            if (end == std::string::npos) end = w.size();
            std::string m = w.substr(at, end - at);
            if (m == "|:") b.repeatStart = 1;
            if (m == ":|") b.repeatCount = 2;
            if (m == "1.") b.endings |= 1;
            if (m == "2.") b.endings |= 2;
            if (m == "S") b.targets |= kTargetSegno;
            if (m == "C") b.targets |= kTargetCoda;
            if (m == "F") b.targets |= kTargetFine;
            if (m == "DC") b.jump = kJumpDaCapo;
            // The comma keeps both assignments under the one if.
            if (m == "DCF") b.jump = kJumpDaCapo, b.jumpEnd = kJumpEndAlFine;
            if (m == "DS") b.jump = kJumpDalSegno;
            if (m == "DSC") b.jump = kJumpDalSegno, b.jumpEnd = kJumpEndAlCoda;
            if (m == "TC") b.toCoda = 1;
            at = end + 1;
        }
        out.push_back(b);
    }
    return out;
}

std::string played(const std::vector<GpBar>& written) {
    Array<GpBar> in;
    in.init(nullptr);
    for (const GpBar& b : written) in.push(b);
    Array<u32> order;
    order.init(nullptr);
    // EXPECT rather than ASSERT, because a failing ASSERT returns no value and this function must
    // return a string.
    EXPECT_TRUE(playOrder(in, &order));
    std::string out;
    for (u32 bar : order) out += (out.empty() ? "" : " ") + std::to_string(bar + 1);
    order.release();
    in.release();
    return out;
}

// In the row with two repeats, bar 3 goes back to bar 2; the second repeat end then has no open
// start and plays only bar 4 again. After a da capo the first ending is skipped, so the second
// round is 1 3 4, not 1 2 1 3 4.
TEST(PlayOrder, RepeatsEndingsAndJumps) {
    // A "to coda" is passed over until a jump has been taken: bar 2 goes on to 3 at first, but to
    // 5 after the jump from bar 4. A coda that lies before its "to coda", or a segno after its
    // jump, is not followed.
    struct Case {
        const char* what;
        std::vector<std::string> bars;
        const char* order;
    } cases[] = {
        {"plain", {"", "", ""}, "1 2 3"},
        {"repeat", {"|:", "", "", ":|", ""}, "1 2 3 4 1 2 3 4 5"},
        {"endings", {"|:", "", "1.+:|", "2."}, "1 2 3 1 2 4"},
        {"da capo al fine", {"", "F", "", "DCF"}, "1 2 3 4 1 2"},
        {"segno after the jump is ignored", {"", "DS", "S", ""}, "1 2 3 4"},
        {"two repeats", {"|:", "|:", ":|", ":|", ""}, "1 2 3 2 3 4 4 5"},
        {"after a da capo: last ending only, repeats once", {"|:", "1.+:|", "2.", "DC"}, "1 2 1 3 4 1 3 4"},
        {"to coda only after a jump", {"", "S+TC", "", "DSC", "C"}, "1 2 3 4 2 5"},
        {"dal segno without a segno is not taken", {"", "", "DS", ""}, "1 2 3 4"},
        {"to coda towards an earlier coda", {"C", "S", "TC", "DS", ""}, "1 2 3 4 2 3 4 5"},
        {"dal segno", {"", "S", "", "DS", ""}, "1 2 3 4 2 3 4 5"},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(played(bars(c.bars)), c.order) << c.what;
}

TEST(PlayOrder, ExpansionStopsAtItsLimit) {
    std::vector<GpBar> written = bars({"|:", ""});
    // Set by hand, since the words only offer a repeat of two. Each pair of bars plays 64 times,
    // so 1000 pairs ask for 128000 bars; the order stops at kMaxPlayedBars and playOrder still
    // returns true.
    written[1].repeatCount = 64;
    std::vector<GpBar> many;
    for (int i = 0; i < 1000; ++i) many.insert(many.end(), written.begin(), written.end());
    Array<GpBar> in;
    in.init(nullptr);
    for (const GpBar& b : many) in.push(b);
    Array<u32> order;
    order.init(nullptr);
    ASSERT_TRUE(playOrder(in, &order));
    EXPECT_EQ(order.count, kMaxPlayedBars);
    order.release();
    in.release();
}

TEST(PlayOrder, DirectionsFromWords) {
    struct Case {
        const char* words;
        bool known;
        u8 jump, jumpEnd, toCoda, targets;
    } cases[] = {
        {"D.S. al Coda", true, kJumpDalSegno, kJumpEndAlCoda, 0, 0},
        {"D.S.S.", true, kJumpDalSegnoSegno, 0, 0, 0},
        {"Dal Segno al Fine", true, kJumpDalSegno, kJumpEndAlFine, 0, 0},
        {"da capo al double coda", true, kJumpDaCapo, kJumpEndAlDoubleCoda, 0, 0},
        {"D.C.", true, kJumpDaCapo, 0, 0, 0},
        {"To Coda", true, 0, 0, 1, 0},
        {"to double coda", true, 0, 0, 2, 0},
        {"Fine", true, 0, 0, 0, kTargetFine},
        {"CODA", true, 0, 0, 0, kTargetCoda},
        {"D.C. al Segno", false, 0, 0, 0, 0},
        {"Allegro", false, 0, 0, 0, 0},
        {nullptr, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // No row expects a 9, so starting from it proves that all four outputs are written, with
        // zeros for unknown or null words. "D.C. al Segno" must leave no jump behind, although
        // "D.C." alone gives one.
        u8 jump = 9, jumpEnd = 9, toCoda = 9, targets = 9;
        EXPECT_EQ(directionOfWords(c.words, &jump, &jumpEnd, &toCoda, &targets), c.known) << (c.words ? c.words : "null");
        EXPECT_EQ(jump, c.jump);
        EXPECT_EQ(jumpEnd, c.jumpEnd);
        EXPECT_EQ(toCoda, c.toCoda);
        EXPECT_EQ(targets, c.targets);
    }
}

// --- Texts -------------------------------------------------------------------------

TEST(ScoreText, SyllablesOfALyricsText) {
    // A hyphen ends a syllable and is reported through the flag. The double space, the line break
    // and the leading plus sign don't reach the output.
    const char* lyrics = "Hel-lo  world\n+again";
    u32 cursor = 0;
    char out[24];
    bool hyphen = false;
    std::vector<std::pair<std::string, bool>> got;
    while (nextSyllable(lyrics, &cursor, out, sizeof out, &hyphen)) got.push_back({out, hyphen});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], std::make_pair(std::string("Hel"), true));
    EXPECT_EQ(got[1], std::make_pair(std::string("lo"), false));
    EXPECT_EQ(got[2], std::make_pair(std::string("world"), false));
    EXPECT_EQ(got[3], std::make_pair(std::string("again"), false));
    EXPECT_EQ(lyrics[cursor], 0);

    // Cut to the capacity without splitting a character.
    cursor = 0;
    // Four bytes fit beside the terminator. "abc" takes three and the next character needs two, so
    // it is left out whole.
    char small[5];
    ASSERT_TRUE(nextSyllable("abc\xC3\xA9z", &cursor, small, sizeof small, &hyphen));
    EXPECT_STREQ(small, "abc");
}

// --- Meters and pickups ------------------------------------------------------------

TEST(ScoreMeter, MetersForLengthsAndPickupBars) {
    u8 n = 0, d = 0;
    // 1920 ticks are two quarters of 960, hence 2/4. 2400 is two and a half quarters, so the count
    // moves to eighths of 480 and gives 5/8.
    ASSERT_TRUE(meterFor(1920, &n, &d));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(d, 4);
    ASSERT_TRUE(meterFor(2400, &n, &d));
    EXPECT_EQ(n, 5);
    EXPECT_EQ(d, 8);
    EXPECT_FALSE(meterFor(100, &n, &d));
    EXPECT_FALSE(meterFor(0, &n, &d));

    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, nullptr);
    GpBar bar;
    std::memset(&bar, 0, sizeof bar);
    bar.numerator = 4;
    bar.denominator = 4;
    bar.length = 1920;
    song.bars.push(bar);
    EXPECT_FALSE(pickupBar(song)) << "a one-bar score stays as it is";
    song.bars.push(bar);
    ASSERT_TRUE(pickupBar(song));
    EXPECT_EQ(song.bars[0].numerator, 2);
    EXPECT_EQ(song.pickup, 1);
    song.bars[0].numerator = 3;
    song.bars[0].denominator = 4;
    song.bars[0].length = 2400;
    ASSERT_TRUE(pickupBar(song));
    EXPECT_EQ(song.bars[0].numerator, 5) << "4 does not divide 2400, 8 does";
    EXPECT_EQ(song.bars[0].denominator, 8);
    // The call above left the bar at 5/8, which lasts 2400 ticks, so 3000 is not short of it and
    // no pickup is made.
    song.bars[0].length = 3000;
    EXPECT_FALSE(pickupBar(song)) << "no longer than its bar";
    destroySong(song);
}

// --- Hairpins and whammy curves -------------------------------------------------------

TEST(ScoreExpression, HairpinsRampVelocities) {
    // Velocities move in a straight line to the note after the hairpin, with the change cut toward
    // zero: 79 to 111 in three steps adds 10 and 21, giving 89 and 100, and 100 to 60 takes off 13
    // and 26. With no note after it, the hairpin gains 16 by its last note, as in 79, 87, 95.
    // Results stop at 127.
    struct Case {
        std::vector<int> velocities;
        std::vector<int> hairpins;
        std::vector<int> expected;
    } cases[] = {
        {{79, 79, 79, 111}, {1, 1, 1, 0}, {79, 89, 100, 111}},
        {{79, 79, 79}, {1, 1, 1}, {79, 87, 95}},
        {{100, 100, 100, 60}, {-1, -1, -1, 0}, {100, 87, 74, 60}},
        {{120, 120, 120}, {1, 1, 1}, {120, 127, 127}},
    };
    for (const Case& c : cases) {
        GpSong song;
        std::memset(&song, 0, sizeof song);
        initSong(song, nullptr);
        for (size_t i = 0; i < c.velocities.size(); ++i) {
            GpNote n;
            std::memset(&n, 0, sizeof n);
            n.position = double(i) * 960;
            n.velocity = u8(c.velocities[i]);
            n.hairpin = i8(c.hairpins[i]);
            song.notes.push(n);
        }
        ASSERT_TRUE(rampHairpins(song, nullptr));
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(song.notes[u32(i)].velocity, c.expected[i]) << i;
        destroySong(song);
    }
}

TEST(ScoreExpression, WhammyCurves) {
    Bend bend;
    std::memset(&bend, 0, sizeof bend);
    bend.count = 8;
    for (u16 i = 0; i < 8; ++i) bend.points[i] = {u16(i * 100), i16(i * 10 + 1)};
    Modifier m = whammyModifier(bend);
    ASSERT_EQ(m.pointCount, 6);
    EXPECT_EQ(m.flags, 1);
    // Eight points are thinned to six by rounding k * 7 / 5, which keeps both ends: k = 2 gives
    // 2.8, so point 3.
    const int from[] = {0, 1, 3, 4, 6, 7};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.points[k].value, from[k] * 10 + 1);

    for (auto& p : bend.points) p.value = 0;
    EXPECT_EQ(whammyModifier(bend).pointCount, 0);
}

// --- Tuplet groups ------------------------------------------------------------------

TEST(ScoreTuplets, GroupsOfQuintupletsAndTheirEdges) {
    struct Beat {
        u32 bar;
        double base, unit;
        u8 count;
    };
    // Three beats of a five-beat group are enough to keep it, still with the full span of 960; two
    // are not.
    struct Case {
        const char* what;
        std::vector<Beat> beats;
        std::vector<double> starts;
    } cases[] = {
        {"ten quintuplet sixteenths", std::vector<Beat>(10, {0, 240, 240, 5}), {0, 960}},
        {"triplets make none", std::vector<Beat>(6, {0, 320, 320, 3}), {}},
        {"three of five, broken by a bar", {{0, 240, 240, 5}, {0, 240, 240, 5}, {0, 240, 240, 5}, {1, 240, 240, 0}}, {0}},
        {"two of five are dropped", {{0, 240, 240, 5}, {0, 240, 240, 5}, {0, 240, 240, 3}}, {}},
        {"an odd unit gives none", std::vector<Beat>(5, {0, 200, 200, 5}), {}},
    };
    for (const Case& c : cases) {
        GpSong song;
        std::memset(&song, 0, sizeof song);
        initSong(song, nullptr);
        static GpTupletGroups groups;
        // The groups are static, so what the previous case left in them must be cleared.
        std::memset(&groups, 0, sizeof groups);
        double position = 0;
        for (const Beat& b : c.beats) {
            // The time of four units is shared by count beats: 240 * 4 / 5 = 192 ticks, so five
            // beats fill 960. A count of 0 is a plain beat.
            double actual = b.count ? b.base * 4 / b.count : b.base;
            ASSERT_TRUE(groups.beat(song, 2, 1, b.bar, position, b.base, b.unit, b.count, b.count ? 4 : 0, actual));
            position += actual;
        }
        ASSERT_TRUE(groups.flush(song));
        ASSERT_EQ(song.tuplets.count, c.starts.size()) << c.what;
        for (u32 i = 0; i < song.tuplets.count; ++i) {
            EXPECT_DOUBLE_EQ(song.tuplets[i].start, c.starts[i]) << c.what;
            EXPECT_DOUBLE_EQ(song.tuplets[i].span, 960) << c.what;
            EXPECT_EQ(song.tuplets[i].unit, 4) << c.what;
            EXPECT_EQ(song.tuplets[i].track, 2) << c.what;
        }
        destroySong(song);
    }
    // Tracks 128 and above share slots with tracks 0 and up.
    GpSong song;
    std::memset(&song, 0, sizeof song);
    initSong(song, nullptr);
    static GpTupletGroups groups;
    std::memset(&groups, 0, sizeof groups);
    // Track 130 is stored as 130 - 128 = 2. The fifth beat completes the group, so it appears
    // without a flush.
    for (int i = 0; i < 5; ++i) groups.beat(song, 130, 0, 0, i * 192.0, 240, 240, 5, 4, 192);
    ASSERT_EQ(song.tuplets.count, 1u);
    EXPECT_EQ(song.tuplets[0].track, 2);
    destroySong(song);
}

}  // namespace
}  // namespace vx
