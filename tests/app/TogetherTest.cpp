#include <gtest/gtest.h>

#include "core/app/Together.h"
#include "core/l10n/L10n.h"

namespace vx {
namespace {

TEST(Together, RoleLabels) {
    static const struct {
        u32 role;
        const char* label;
    } kCases[] = {
        {0, "Can Edit"}, {1, "Player"}, {2, "Student"}, {3, "Can View"}, {4, "Custom"},
        {5, ""},         {255, ""},     {0xFFFFFFFF, ""},
    };
    for (const auto& c : kCases) EXPECT_STREQ(sessionRoleLabel(c.role), c.label) << "role " << c.role;
}

TEST(Together, RoleLabelsFollowTheLocale) {
    static const char kTexts[] = "\0Spieler";
    const L10nEntry entry = {l10nKeyC("Player"), l10nKeyC("Player"), {kL10nNoForm, kL10nNoForm, kL10nNoForm,
                                                                       kL10nNoForm, kL10nNoForm, 1}};
    const L10nCatalogue german = {&entry, 1, kTexts, sizeof(kTexts)};
    ASSERT_TRUE(l10nSetCurrent(1, &german));
    EXPECT_STREQ(sessionRoleLabel(1), "Spieler");
    EXPECT_STREQ(sessionRoleLabel(2), "Student") << "untranslated labels stay English";
    ASSERT_TRUE(l10nSetCurrent(0, nullptr));
    EXPECT_STREQ(sessionRoleLabel(1), "Player");
}

TEST(Together, PeerColours) {
    static const struct {
        u32 peer;
        u32 rgba;
    } kCases[] = {
        {1, 0xE5484DFF}, {2, 0x3E8EF7FF}, {3, 0x30A46CFF}, {4, 0xF5A524FF}, {5, 0xAB4ACAFF},
        {6, 0x12A594FF}, {7, 0xD6409FFF}, {8, 0x8D7B4EFF}, {9, 0xE5484DFF}, {16, 0x8D7B4EFF},
        {0, 0x8D7B4EFF}, {0xFFFFFFFF, 0xD6409FFF},
    };
    for (const auto& c : kCases) EXPECT_EQ(peerColor(c.peer), c.rgba) << "peer " << c.peer;
}

}  // namespace
}  // namespace vx
