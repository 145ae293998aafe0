/*
 * Sets the new-song preferences, applies them to a fresh document and checks the score style that
 * results. A choice that differs from the built-in style must give one style row and a changed
 * revision, and the built-in choices must leave both as they were.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/app/Preferences.h"
#include "core/io/song/NewSong.h"
#include "core/model/Document.h"

namespace vx {
namespace {

TEST(NewSong, PreferencesGoIntoTheScoreStyle) {
    static const struct {
        u8 page;
        u8 partNames;
        bool written;
    } kCases[] = {
        {0, 1, false},  // the built-in style: no row
        {1, 1, true},
        {0, 3, true},
        {1, 0, true},
    };
    for (const auto& c : kCases) {
        VXPreferences block;
        defaultPreferences(block, false);
        block.newSongPage = c.page;
        block.newSongPartNames = c.partNames;
        setPreferences(block);
        Document doc;
        doc.init(nullptr);
        const u32 revision = doc.revision;
        EXPECT_EQ(applyNewSongPreferences(doc), c.written) << int(c.page) << "/" << int(c.partNames);
        EXPECT_EQ(doc.scoreStyles.count, c.written ? 1u : 0u);
        EXPECT_EQ(doc.revision != revision, c.written);
        const ScoreStyle* style = doc.scoreStyle();
        // The key is 1 in the case without a row as well, so scoreStyle() has a style to return
        // while scoreStyles is empty.
        EXPECT_EQ(style->key, 1u);
        EXPECT_EQ(style->page, c.page);
        EXPECT_EQ(style->partNames, c.partNames);
        // The rest of the style stays the built-in one.
        ScoreStyle expected = defaultScoreStyle();
        expected.page = c.page;
        expected.partNames = c.partNames;
        EXPECT_EQ(std::memcmp(style, &expected, sizeof expected), 0);
        doc.destroy();
    }
    // Preferences are shared by the whole process, so tests that run later need the defaults back.
    VXPreferences block;
    defaultPreferences(block, false);
    setPreferences(block);
}

}  // namespace
}  // namespace vx
