#include "core/io/song/NewSong.h"

#include <cstring>

#include "core/app/Preferences.h"
#include "core/model/Document.h"
#include "core/model/RowRules.h"

namespace vx {

bool applyNewSongPreferences(Document& document) {
    const VXPreferences& prefs = preferences();
    ScoreStyle style = *document.scoreStyle();
    style.page = prefs.newSongPage;
    style.partNames = prefs.newSongPartNames;
    const ScoreStyle builtIn = defaultScoreStyle();
    if (std::memcmp(&style, &builtIn, sizeof style) == 0) return false;
    style.key = 1;
    if (!isScoreStyleValid(style)) return false;
    // writeRow answers whether a row was replaced; the caller wants to know
    // whether the preferences were written, which they now are.
    document.writeRow(kTableScoreStyle, style.key, &style, nullptr, nullptr, 0xFFFFFFFFu);
    return true;
}

}  // namespace vx
