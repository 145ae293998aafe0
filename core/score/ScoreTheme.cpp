/*
 * Holds the constant table of score colour schemes and the two ways into it: by stored index,
 * where a number past the end falls back to row 0, and by file key, where an unknown text gives
 * -1.
 */
#include "core/score/ScoreTheme.h"

#include <cstring>

namespace vx {

// scoreThemeByKey compares the second string of each row, so every row needs a key that is not
// null.
const ScoreTheme kThemes[kScoreThemeCount] = {
    {"Workspace", "workspace", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Paper", "paper",
     {0xF3EEE3FF, 0x6B5A401E, 0x46423CFF, 0x161514FF, 0x1C1B19FF, 0x7A7266FF, 0xC4452BFF, 0xC4452BFF,
      0x2B63C9FF}},
    {"Classic", "classic",
     {0xFFFFFFFF, 0x00000000, 0x808080FF, 0x000000FF, 0x000000FF, 0x7A7A7AFF, 0xE0452CFF, 0xE0452CFF,
      0x2F6FE0FF}},
    {"Sepia", "sepia",
     {0xF5E6C7FF, 0x6E523628, 0x8C6D52FF, 0x3D2624FF, 0x3D2624FF, 0x8C6D52FF, 0xB8452AFF, 0xB8452AFF,
      0x2E64B8FF}},
    {"Dark", "dark",
     {0x1F1F1FFF, 0x00000000, 0x595959FF, 0xE0E0E0FF, 0xE0E0E0FF, 0x8A8A8AFF, 0xFF6A4DFF, 0xFF6A4DFF,
      0x5A9CFFFF}},
    {"Midnight Blue", "midnight",
     {0x0D1C29FF, 0x00000000, 0x334759FF, 0xBFD6DEFF, 0xBFD6DEFF, 0x6F8795FF, 0xFF8A5CFF, 0xFF8A5CFF,
      0x6FB3FFFF}},
    {"Solarized Light", "solarized-light",
     {0xFDF6E3FF, 0x00000000, 0xB5AB8CFF, 0x586E75FF, 0x586E75FF, 0x93A1A1FF, 0xDC322FFF, 0xCB4B16FF,
      0x268BD2FF}},
    {"Solarized Dark", "solarized-dark",
     {0x002B36FF, 0x00000000, 0x1A4A55FF, 0x93A1A1FF, 0x93A1A1FF, 0x586E75FF, 0xDC322FFF, 0xCB4B16FF,
      0x268BD2FF}},
};

const ScoreTheme& scoreTheme(u32 index) { return kThemes[index < kScoreThemeCount ? index : 0]; }

i32 scoreThemeByKey(const char* key) {
    if (!key) return -1;
    for (u32 i = 0; i < kScoreThemeCount; ++i) {
        // The keys in the table all differ, so the first match is the only one.
        if (std::strcmp(kThemes[i].key, key) == 0) return i32(i);
    }
    return -1;
}

}  // namespace vx
