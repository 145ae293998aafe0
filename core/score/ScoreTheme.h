// Score themes: the eight colour schemes a score can be drawn in.
//
// A theme is stored in songs and presentations by its index and written to
// files by its key; the table never changes order, so both stay stable. The
// table is constant data, safe to read from any thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct ScoreTheme {
    const char* name;  // shown to the person
    const char* key;   // written in files
    // RGBA, red in the high byte, in the order the score renderer reads them.
    // The "workspace" row is all zero: the score then takes the workspace's
    // own colours.
    u32 colours[9];
};

inline constexpr u32 kScoreThemeCount = 8;
extern const ScoreTheme kThemes[kScoreThemeCount];

// The theme at `index`; an index of kScoreThemeCount or more gives row 0, so a
// damaged index draws with the workspace colours.
const ScoreTheme& scoreTheme(u32 index);

// The index of the theme whose key equals `key` exactly (case matters), -1 for
// any other text or null.
i32 scoreThemeByKey(const char* key);

}  // namespace vx
