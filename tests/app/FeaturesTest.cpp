/*
 * Checks the feature table and the rules that turn its build flags, the installed probes and the
 * report switch into what is shown. The switch and the probes are process-wide, so the fixture
 * resets both after each test. In the expected masks, feature n is bit n.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/app/Features.h"

namespace vx {
namespace {

struct Features : ::testing::Test {
    void TearDown() override {
        gForReport = 0;
        setFeatureProbes(nullptr, nullptr, nullptr);
    }
};

bool yes() { return true; }

TEST_F(Features, TableAndStamp) {
    static const char* const kKeys[kFeatureCount] = {
        "assistant", "compose", "plugins", "captures", "read_music",
        "publish", "practice_scoring", "recording", "audio_analysis", "cloud",
    };
    for (u32 f = 0; f < kFeatureCount; ++f) EXPECT_STREQ(kFeatures[f].key, kKeys[f]) << f;
    EXPECT_STREQ(featureStamp(),
                 "kivo-flags release=1 assistant=0/0 compose=1/0 plugins=1/1 captures=0/0 read_music=1/1 "
                 "publish=1/0 practice_scoring=1/1 recording=1/1 audio_analysis=1/1 cloud=0/0");
    // The mask follows the second number of each stamp pair, so bits 2, 4, 6, 7 and 8 are set;
    // compose, at 1/0, stays out.
    EXPECT_EQ(featureBuildBits(), 0x1D4u);
    EXPECT_TRUE(std::strstr(kFeatures[kFeatureRecording].helpPatterns, "recording.* ") ==
                kFeatures[kFeatureRecording].helpPatterns);
    EXPECT_EQ(kFeatures[kFeatureCompose].helpPatterns, nullptr);
}

TEST_F(Features, ShownByBitsAndProbes) {
    static const struct {
        u32 feature;
        bool plain;      // no probes installed (kivo-mcp)
        bool probed;     // every probe answers yes
    } kCases[] = {
        {0, false, true}, {1, false, false}, {2, false, true}, {3, false, true}, {4, true, true},
        {5, false, false}, {6, true, true}, {7, true, true}, {8, true, true}, {9, false, false},
        {10, false, false}, {0xFFFFFFFF, false, false},
    };
    for (const auto& c : kCases) EXPECT_EQ(featureShown(c.feature), c.plain) << "feature " << c.feature;
    // Bits 4, 6, 7 and 8: plugins, bit 2, is in the build mask but stays hidden without a probe.
    EXPECT_EQ(featuresShownBits(), 0x1D0u);
    EXPECT_FALSE(cloudOffered());

    setFeatureProbes(yes, yes, yes);
    for (const auto& c : kCases) EXPECT_EQ(featureShown(c.feature), c.probed) << "probed feature " << c.feature;
    // A yes from the probes adds bits 0, 2 and 3 to 0x1D0, while compose, publish and cloud stay
    // hidden.
    EXPECT_EQ(featuresShownBits(), 0x1DDu);
}

TEST_F(Features, ReportShowsEverythingAndOffersTheCloud) {
    gForReport = 1;
    EXPECT_EQ(featuresShownBits(), 0x3FFu);
    EXPECT_FALSE(featureShown(10));
    EXPECT_TRUE(cloudOffered());

    gForReport = 2;
    EXPECT_EQ(featuresShownBits(), 0x1D0u) << "only 1 shows every feature";
    EXPECT_FALSE(featureShown(kFeatureCloud));
    EXPECT_TRUE(cloudOffered()) << "any non-zero value offers the cloud";
}

}  // namespace
}  // namespace vx
