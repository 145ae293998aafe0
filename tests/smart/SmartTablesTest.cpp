/*
 * Checks the band's static tables against a separately written text copy and tests the lookups
 * built on them. Style and drum-pattern rows are first printed into the copy's one-line format and
 * then compared as whole strings, so a failure shows both versions of the row. Picking strings are
 * compared directly. Further tests check that the pattern names used by styles resolve to the
 * right kind of pattern, and what the lookups return at and beyond their limits. A deliberate
 * table change therefore has to be made in the text rows as well.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/model/Drums.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartTableRows.h"

namespace vx {
namespace {

// Skips null cells and puts the separator only between cells that are present, so unused slots
// leave no trace. A fills list with one name and two nulls prints just that name, and a list of
// nulls prints as nothing, which is why the text rows have two spaces between some bars.
std::string joined(const char* const* cells, u32 n) {
    std::string out;
    for (u32 i = 0; i < n; ++i) {
        if (!cells[i]) continue;
        if (!out.empty()) out += "; ";
        out += cells[i];
    }
    return out;
}

// Prints a style in the layout of kStyleRows, where the spacing and the order of the fields are
// part of the comparison. The approach is stored as a character code, so it is cast to char to
// print as R or 5 and not as a number.
std::string styleText(const StyleDef& s) {
    std::string t = std::string(s.name) + " | " + joined(s.drums, 5) + " | " + joined(s.fills, 3) + " | " +
                    joined(s.bass, 5) + " | " + joined(s.walk, 4) + " | " + joined(s.guitar, 5) + " | " +
                    joined(s.keys, 5) + " | " + char(s.approach);
    // The order here fixes the meaning of the twelve numbers that end a row. Rock's "1 0 0 0 1 1 0
    // 8 0 0 0 0" reads as crash, openHat and power set, with eighths 8. The fields must share one
    // type to stand in one braced list.
    for (u8 flag : {s.crash, s.legato, s.chromatic, s.kickLock, s.openHat, s.power, s.shortNotes, s.eighths,
                    s.keysShift, s.slides, s.rolls, s.congas})
        t += " " + std::to_string(flag);
    return t;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold for non-ASCII text.
std::string lower(const char* text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A pattern printed with element keys and technique names taken from the drum
// element table.
std::string patternText(const DrumPattern& p) {
    // Lanes follow the header in stored order, so swapping two lanes counts as a difference even
    // if the pattern would hold the same hits.
    std::string t = std::string(p.name) + " | " + (p.fill ? "yes" : "no") + " | " + std::to_string(p.steps) +
                    " | " + std::to_string(p.bars) + " | " + std::to_string(p.eighths) + " | ";
    for (u32 l = 0; l < p.lanes; ++l) {
        const DrumElement* e = drumElementDef(p.lane[l].element);
        // An unknown element number ends the printing with a message that matches no expected row.
        // The comparison then fails and names the number, and the null definition is never
        // dereferenced.
        if (!e) return "element " + std::to_string(p.lane[l].element) + " does not exist";
        if (l) t += "; ";
        t += e->key;
        // Technique 0 prints no name, so a plain lane reads "hihat" and one with a technique reads
        // "hihat (open)". The number is an index into that element's own technique list, so the
        // same number can mean something else on another drum.
        if (p.lane[l].technique) t += " (" + lower(e->techniques[p.lane[l].technique].name) + ")";
        t += " ";
        t += p.lane[l].steps;
    }
    return t;
}

// Style numbers start at 1 while the text rows start at 0, hence s - 1: style 24, Phonk, is
// compared with row 23. Entry 0 of the table is a nameless placeholder. The static_assert stops
// the build if a style is added without its text row, before the loop could read past the array.
TEST(SmartTables, EveryStyleRowAsWritten) {
    static_assert(sizeof test::kStyleRows / sizeof test::kStyleRows[0] == kLastStyle);
    EXPECT_STREQ(kStyles[0].name, "");
    for (u32 s = 1; s <= kLastStyle; ++s) EXPECT_EQ(styleText(kStyles[s]), test::kStyleRows[s - 1]) << "style " << s;
}

// Drum patterns count from 0, so pattern and text row share an index. The count is also written
// out as 44, so adding a pattern means changing this number along with the text row.
TEST(SmartTables, EveryPatternRowAsWritten) {
    static_assert(sizeof test::kPatternRows / sizeof test::kPatternRows[0] == kDrumPatternCount);
    ASSERT_EQ(drumPatternCount(), 44u);
    for (u32 i = 0; i < kDrumPatternCount; ++i) {
        const DrumPattern& p = kPatterns[i];
        EXPECT_EQ(patternText(p), test::kPatternRows[i]) << "pattern " << i;
        // Every lane string covers the pattern's steps in every bar; lanes past
        // the count are empty.
        for (u32 l = 0; l < kPatternLaneCount; ++l) {
            // The length check goes beyond the text comparison, which would pass if table and copy
            // had the same wrong length. Bossa Nova has 16 steps over 2 bars and needs 32
            // characters per lane; Phonk, Rolls needs 32 as well, from 32 steps in 1 bar. Lanes
            // past the count must be null, which patternText can't show because it stops at the
            // count.
            if (l < p.lanes) {
                EXPECT_EQ(std::string(p.lane[l].steps).size(), u32(p.steps) * p.bars) << p.name << " lane " << l;
            } else {
                EXPECT_EQ(p.lane[l].steps, nullptr) << p.name << " lane " << l;
            }
        }
    }
    for (u32 i = 0; i < kPickingPatternCount; ++i) EXPECT_STREQ(kPickingPatterns[i], test::kPickingRows[i]) << i;
}

// Styles refer to patterns by name, so a misspelt name would show up only at lookup. Null slots
// are skipped, which leaves styles without drums, such as Drone, nothing to check.
TEST(SmartTables, StylesNameOnlyPatternsThatExist) {
    for (u32 s = 1; s <= kLastStyle; ++s) {
        const StyleDef& def = kStyles[s];
        for (const char* name : def.drums)
            if (name) {
                EXPECT_GE(patternNamed(name), 0) << name;
                // This runs even if the name was not found. The -1 then becomes 0xFFFFFFFF, for
                // which drumPattern returns Rock, so the line above reports the missing name and
                // this one reads a valid groove.
                EXPECT_FALSE(drumPattern(u32(patternNamed(name))).fill) << name << " is a fill";
            }
        for (const char* name : def.fills)
            if (name) {
                EXPECT_GE(patternNamed(name), 0) << name;
                EXPECT_TRUE(drumPattern(u32(patternNamed(name))).fill) << name << " is a groove";
            }
    }
}

// The two lookups treat bad input differently. An index past the end falls back to pattern 0, with
// 44 the first such value, while an unknown, null or empty name gives -1. Names must match
// exactly, including case.
TEST(SmartTables, LookupsAndVelocities) {
    EXPECT_STREQ(drumPattern(44).name, "Rock");
    EXPECT_STREQ(drumPattern(0xFFFFFFFFu).name, "Rock");
    EXPECT_STREQ(drumPattern(43).name, "Tamborzão Fill");
    EXPECT_EQ(patternNamed("rock"), -1);
    EXPECT_EQ(patternNamed("Rock"), 0);
    EXPECT_EQ(patternNamed("Snare Roll"), 32);
    EXPECT_EQ(patternNamed(nullptr), -1);
    EXPECT_EQ(patternNamed(""), -1);

    struct Case {
        char step;
        u8 velocity;
    };
    // The digits tested rise by 12 per step: 1 gives 30, 5 gives 30 + 4 * 12 = 78 and 9 gives 126,
    // just below the MIDI limit of 127. The digit 0 is silent and doesn't continue that line. Case
    // matters, as X is louder than x and G is silent although g sounds.
    static const Case kCases[] = {{'X', 118}, {'x', 92}, {'g', 38}, {'1', 30}, {'5', 78}, {'9', 126},
                                  {'0', 0},   {'-', 0},  {'.', 0},  {'G', 0},  {'\0', 0}};
    for (const Case& c : kCases) EXPECT_EQ(drumPatternVelocity(c.step), c.velocity) << "'" << c.step << "'";
}

// Names are checked at both ends of their ranges and one step beyond. A number past the end gives
// an empty string, not the first entry as drumPattern does, so a caller can tell that there is no
// such name. Style 0 is also nameless, while density 0 is a real choice called Auto.
TEST(SmartTables, StyleNames) {
    EXPECT_STREQ(smartStyleName(0), "");
    EXPECT_STREQ(smartStyleName(1), "Rock");
    EXPECT_STREQ(smartStyleName(24), "Phonk");
    EXPECT_STREQ(smartStyleName(31), "Drone");
    EXPECT_STREQ(smartStyleName(32), "");
    EXPECT_STREQ(smartDensityName(0), "Auto");
    EXPECT_STREQ(smartDensityName(5), "Busy");
    EXPECT_STREQ(smartDensityName(6), "");
    EXPECT_STREQ(smartRegisterName(4), "Range");
    EXPECT_STREQ(smartRegisterName(5), "");
}

}  // namespace
}  // namespace vx
