/*
 * Checks the pitch arithmetic behind borrowing from a reference: moving pitches between keys,
 * finding a track's range, choosing an octave shift, splitting text into pitch tokens, and voicing
 * chord boxes. Small builders turn key names and pitch lists into the structs those functions
 * take, and results are compared as numbers, note names or text. Arrays and arenas are set up and
 * released inside each case, so nothing carries over to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/references/Borrow.h"
#include "core/agent/text/MusicWords.h"
#include "core/model/Document.h"
#include "core/model/Rows.h"

namespace vx {
namespace {

RefKey refKey(i32 tonic, bool minor, i32 fifths) {
    RefKey k{};
    k.tonic = tonic;
    k.minor = minor;
    k.fifths = fifths;
    return k;
}

// Kind 1 marks a target that has a key; a zeroed target leaves pitches where they are. A name that
// doesn't parse fails the test but still returns, so the name shows up in the report.
Target toKey(const char* name) {
    Target t{};
    t.kind = 1;
    EXPECT_TRUE(compose::keyRefOf(name, &t.key)) << name;
    return t;
}

std::string names(const std::vector<int>& pitches, const RefKey& from, const Target& to) {
    std::string out;
    for (int p : pitches) {
        char n[8];
        pitchName(moved(p, from, to), n);
        out += std::string(out.empty() ? "" : " ") + n;
    }
    return out;
}

TEST(Borrow, MovedTakesTheNearerWayAndSwapsTheModesThirdsSixthsAndSevenths) {
    RefKey cMajor = refKey(0, false, 0), aMinor = refKey(9, true, 0), dMajor = refKey(2, false, 2);
    // The tonic goes 3 down, not 9 up: 60 becomes 57. The major third 64 lands on 61 and drops one
    // more to the minor third 60; the sixth and seventh do the same.
    EXPECT_EQ(names({60, 64, 69, 71}, cMajor, toKey("Am")), "A3 C4 F4 G4");
    EXPECT_EQ(names({57, 60, 65, 67}, aMinor, toKey("C")), "C4 E4 A4 B4");
    // D to G is 5 up rather than 7 down, and D to A is 5 down rather than 7 up.
    EXPECT_EQ(moved(62, dMajor, toKey("G")) - 62, 5);
    EXPECT_EQ(moved(62, dMajor, toKey("A")) - 62, -5);
    Target stay{};
    EXPECT_EQ(moved(61, cMajor, stay), 61);
}

TEST(Borrow, TrackRanges) {
    Track guitar{};
    guitar.kind = 0;
    guitar.rowCount = 6;
    const u8 standard[6] = {64, 59, 55, 50, 45, 40};
    std::memcpy(guitar.tuning, standard, 6);
    int low = 0, high = 0;
    ASSERT_TRUE(trackRange(guitar, &low, &high));
    EXPECT_EQ(low, 40);
    // With maxFret left at 0 the top is 22 frets above the highest string: 64 + 22 = 86.
    EXPECT_EQ(high, 86);
    guitar.capo = 2;
    guitar.maxFret = 24;
    ASSERT_TRUE(trackRange(guitar, &low, &high));
    // The capo raises both ends: 40 + 2 = 42 at the bottom, 64 + 2 + 24 = 90 at the top.
    EXPECT_EQ(low, 42);
    EXPECT_EQ(high, 90);
    guitar.rowCount = 0;
    EXPECT_FALSE(trackRange(guitar, &low, &high));

    Track piano{};
    piano.kind = 2;
    piano.program = 0;
    EXPECT_TRUE(trackRange(piano, &low, &high));
    EXPECT_LT(low, high);
    piano.flags = kTrackSynth;
    EXPECT_FALSE(trackRange(piano, &low, &high));
    Track drums{};
    drums.kind = 1;
    EXPECT_FALSE(trackRange(drums, &low, &high));
}

TEST(Borrow, OctavesToFitPicksTheNearestMiddleLowerFirst) {
    // Among the shifts that fit, the one whose middle is nearest the range's middle wins. For 72
    // and 96 in 48-84, one octave down centres on 72 and two down on 60, both 6 from 66, so the
    // lower is taken. When no shift fits, the answer is 0.
    struct Case {
        std::vector<u8> pitches;
        int low, high, want;
    } cases[] = {
        {{72, 90}, 48, 84, -1},
        {{72, 96}, 48, 84, -2},
        {{60, 70}, 48, 84, 0},
        {{20, 100}, 48, 84, 0},
        {{}, 48, 84, 0},
        {{30, 40}, 60, 72, 0},  // spans 10 but never lands inside
        {{30, 35}, 60, 72, 3},
    };
    for (const Case& c : cases) {
        Array<RefNote> notes;
        notes.init(nullptr);
        for (u8 p : c.pitches) notes.push(RefNote{0, 960, p, 96});
        EXPECT_EQ(octavesToFit(notes, c.low, c.high), c.want) << int(c.pitches.size());
        notes.release();
    }
}

TEST(Borrow, PitchTokensKeepPitchesChordsAndRestsAndCountBars) {
    // Duration words are dropped, while a suffix such as ^x stays on its pitch. Bar counts come
    // only with bar lines: outer lines add no bar, but the gap in "||" counts as a bar of 0.
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
        std::vector<unsigned> perBar;
        bool ok;
        const char* error;
    } cases[] = {
        {"q D4 | E4 F4 |", {"D4", "E4", "F4"}, {1, 2}, true, ""},
        {"(C4 E4) r", {"(C4 E4)", "r"}, {}, true, ""},
        {"| D4 || E4", {"D4", "E4"}, {1, 0, 1}, true, ""},
        {"D4^x, h. G#3", {"D4^x", "G#3"}, {}, true, ""},
        {"D4 H9", {}, {}, false, "text: \"H9\" isn't a pitch"},
        {"D4 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", {}, {}, false,
         "text: \"AAAAAAAAAAAAAAAAAAAA\u2026\" is too long for a pitch"},
    };
    for (const Case& c : cases) {
        Arena arena{};
        arena.init(nullptr, 4096);
        Array<const char*> tokens;
        Array<unsigned> perBar;
        tokens.init(nullptr);
        perBar.init(nullptr);
        char error[400] = "";
        EXPECT_EQ(pitchTokens(c.text, &arena, &tokens, &perBar, error, sizeof error), c.ok) << c.text;
        if (c.ok) {
            std::vector<std::string> got(tokens.items, tokens.items + tokens.count);
            EXPECT_EQ(got, c.tokens) << c.text;
            EXPECT_EQ(std::vector<unsigned>(perBar.items, perBar.items + perBar.count), c.perBar) << c.text;
        } else {
            EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << error;
        }
        tokens.release();
        perBar.release();
        arena.destroy();
    }
}

// Each box is packed with its terminating zero, so an empty box still takes a byte and stands for
// a bar. The last index is inclusive, so at least one box is needed.
std::string boxesText(const std::vector<std::string>& boxes, const RefKey& from, const Target& to, int low = 36,
                      int high = 84) {
    Document doc{};
    doc.init(nullptr);
    Array<char> packed, out;
    packed.init(nullptr);
    out.init(nullptr);
    for (const std::string& b : boxes) packed.append(b.c_str(), u32(b.size() + 1));
    harmonyText(doc, packed, 0, u32(boxes.size() - 1), from, to, low, high, &out);
    std::string text(out.items, out.count);
    packed.release();
    out.release();
    doc.destroy();
    return text;
}

TEST(Borrow, HarmonyTextVoicesBoxesAsBlockChords) {
    RefKey c = refKey(0, false, 0);
    Target stay{};
    // Words share the bar equally and "." holds the chord before it, so "C . G ." equals "C G". A
    // leading "." has nothing to hold and becomes a rest, and a slash bass goes below the chord.
    struct Case {
        std::vector<std::string> boxes;
        const char* want;
    } cases[] = {
        {{"C . G ."}, "| h (C4 E4 G4) h (G3 B3 D4) |"},
        {{"C G"}, "| h (C4 E4 G4) h (G3 B3 D4) |"},
        {{"C"}, "| w (C4 E4 G4) |"},
        {{"-"}, "| w r |"},
        {{". C"}, "| h r h (C4 E4 G4) |"},
        {{"C/E"}, "| w (E3 C4 E4 G4) |"},
        {{"C", ""}, "| w (C4 E4 G4) ||"},
    };
    for (const Case& k : cases) EXPECT_EQ(boxesText(k.boxes, c, stay), k.want) << k.boxes[0];
    // Moved by degrees: I and V keep their quality in the new key, spelled in it.
    EXPECT_EQ(boxesText({"C G"}, c, toKey("Am")), "| h (A3 C#4 E4) h (E4 G#4 B4) |");
    EXPECT_EQ(boxesText({"Am Dm"}, refKey(9, true, 0), toKey("Em")), "| h (E4 G4 B4) h (A3 C4 E4) |");
    // A narrow range keeps only the tones inside it.
    EXPECT_EQ(boxesText({"C"}, c, stay, 62, 70), "| w (E4 G4) |");
}

}  // namespace
}  // namespace vx
