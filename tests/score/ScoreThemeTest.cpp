/*
 * Checks that score themes are found by key and by index and that both ways agree. The two lookups
 * treat a miss differently: an unknown or null key gives -1, while an index past the last theme
 * gives the first row, "workspace", whose nine checked colours are 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/score/ScoreTheme.h"

namespace vx {
namespace {

struct KeyCase {
    const char* key;
    i32 expected;
};

const KeyCase kKeyCases[] = {
    {"workspace", 0},
    {"paper", 1},
    {"classic", 2},
    {"sepia", 3},
    {"dark", 4},
    {"midnight", 5},
    {"solarized-light", 6},
    {"solarized-dark", 7},
    {"Paper", -1},  // keys are matched exactly
    {"Midnight Blue", -1},
    {"paper ", -1},
    {"", -1},
    {nullptr, -1},
};

TEST(ScoreTheme, ByKey) {
    for (const KeyCase& c : kKeyCases) {
        EXPECT_EQ(scoreThemeByKey(c.key), c.expected) << "key: " << (c.key ? c.key : "(null)");
    }
}

struct IndexCase {
    u32 index;
    const char* key;
    const char* name;
    u32 firstColour;
};

const IndexCase kIndexCases[] = {
    {0, "workspace", "Workspace", 0},
    {1, "paper", "Paper", 0xF3EEE3FF},
    {5, "midnight", "Midnight Blue", 0x0D1C29FF},
    {7, "solarized-dark", "Solarized Dark", 0x002B36FF},
    {8, "workspace", "Workspace", 0},  // out of range gives the first row
    {9, "workspace", "Workspace", 0},
    {0xFFFFFFFF, "workspace", "Workspace", 0},
};

TEST(ScoreTheme, ByIndex) {
    for (const IndexCase& c : kIndexCases) {
        const ScoreTheme& theme = scoreTheme(c.index);
        EXPECT_STREQ(theme.key, c.key) << "index " << c.index;
        EXPECT_STREQ(theme.name, c.name) << "index " << c.index;
        EXPECT_EQ(theme.colours[0], c.firstColour) << "index " << c.index;
    }
}

TEST(ScoreTheme, KeysAndIndexesAgree) {
    // Going from index to key and back must return the same index, which would fail if two themes
    // shared a key.
    for (u32 i = 0; i < kScoreThemeCount; ++i) EXPECT_EQ(scoreThemeByKey(scoreTheme(i).key), i32(i));
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(scoreTheme(0).colours[i], 0u) << "workspace colour " << i;
    EXPECT_EQ(scoreTheme(1).colours[1], 0x6B5A401Eu);
    EXPECT_EQ(scoreTheme(6).colours[7], 0xCB4B16FFu);
    EXPECT_EQ(scoreTheme(7).colours[8], 0x268BD2FFu);
}

}  // namespace
}  // namespace vx
