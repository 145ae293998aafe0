/*
 * Holds the amp preset table to its fixed order and checks that the amp can load its rows. Names
 * and indices are tested in both directions, then the two fallbacks: an unknown name gives -1,
 * while a row past the end gives the first preset. The later tests rely on these lookups, reading
 * rows by index and matching their values against the amp processor's parameter list, column by
 * column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/model/AmpPresets.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {
namespace {

// Quotes the name so that a trailing space or an empty name shows up in a failure message, and
// keeps null apart from both.
std::string text(const char* s) { return s ? '"' + std::string(s) + '"' : "(null)"; }

// The names in index order, as songs, importers and the assistant name them.
const char* const kNames[] = {
    "Clean", "Jazz", "Chime", "Crunch", "Blues Lead", "Rock Rhythm", "Lead", "Hi-Gain Rhythm",
    "Metal", "Metal Tight", "Metal Boosted", "Djent", "Djent Open", "Metalcore", "Metalcore Open",
    "Bass Drive", "Clean, Miked", "Chime, Miked", "Crunch, Miked", "Rock Rhythm, Miked",
    "Metal, Miked", "Metalcore, Miked",
};

TEST(AmpPresets, NamesAndIndices) {
    ASSERT_EQ(ampPresetCount(), 22u);
    // The loop below indexes kNames by preset row, so a length mismatch has to stop the test
    // before it reads past the array.
    ASSERT_EQ(sizeof kNames / sizeof kNames[0], size_t(ampPresetCount()));
    for (u32 i = 0; i < ampPresetCount(); ++i) {
        EXPECT_STREQ(ampPreset(i).name, kNames[i]) << "row " << i;
        EXPECT_EQ(ampPresetIndex(kNames[i]), i32(i)) << text(kNames[i]);
    }
}

TEST(AmpPresets, UnknownNames) {
    // Near misses of real names: lookup must match case, spacing and full length, with no trimming
    // or prefix search.
    static const char* const kCases[] = {nullptr, "", "clean", "Clean ", "Metal,Miked", "Hi-Gain"};
    for (const char* name : kCases) EXPECT_EQ(ampPresetIndex(name), -1) << text(name);
}

TEST(AmpPresets, RowsPastTheEndAreClean) {
    // Comparing addresses proves that the very same row is returned, not another one with equal
    // values.
    for (u32 n : {22u, 99u, 0xFFFFFFFFu}) EXPECT_EQ(&ampPreset(n), &ampPreset(0)) << n;
    EXPECT_STREQ(ampPreset(99).name, "Clean");
}

// Every row must be a setting the amp accepts: an amp node carrying it passes
// the node rule, so every value lies in its parameter's range and the stepped
// ones are whole.
TEST(AmpPresets, EveryRowIsAValidAmpSetting) {
    const ProcessorInfo* amp = processorInfo(kProcessorAmp);
    ASSERT_NE(amp, nullptr);
    // The loops below use one index for both arrays, so the counts must agree before params is
    // read.
    ASSERT_EQ(amp->paramCount, kAmpPresetParams);
    EXPECT_STREQ(amp->params[0].key, "voicing");
    EXPECT_STREQ(amp->params[kAmpPresetParams - 1].key, "micplace");
    for (u32 i = 0; i < ampPresetCount(); ++i) {
        const AmpPreset& p = ampPreset(i);
        for (u32 k = 0; k < kAmpPresetParams; ++k) {
            const ProcessorParam& param = amp->params[k];
            f32 v = p.values[k];
            // Written as a conjunction so that a NaN fails too.
            EXPECT_TRUE(v >= param.minimum && v <= param.maximum)
                << p.name << " " << param.key << " = " << v << " outside " << param.minimum << ".." << param.maximum;
            if (param.whole()) {
                EXPECT_EQ(v, std::floor(v)) << p.name << " " << param.key;
            }
        }
        PatchNode node;
        initNode(&node, kProcessorAmp);
        node.id = 1;
        for (u32 k = 0; k < kAmpPresetParams; ++k) node.params[k] = p.values[k];
        EXPECT_TRUE(isNodeValid(node)) << p.name;
    }
}

// A few values that tell the rows apart where a shifted column would hide.
TEST(AmpPresets, SpotValues) {
    static const struct {
        const char* preset;
        const char* param;
        f32 value;
    } kCases[] = {
        {"Clean", "highcut", 11000},       {"Jazz", "level", 3.5f},
        {"Metal", "tight", 2},             {"Metal", "depth", 8},
        {"Metal", "gatelookahead", 0},     {"Metal Tight", "tight", 10},
        {"Metalcore", "gatelookahead", 1.5f}, {"Metalcore", "ribbon", 35},
        {"Metalcore Open", "gaterelease", 15}, {"Metalcore Open", "gatehold", 10},
        {"Bass Drive", "cabinet", 0},      {"Bass Drive", "lowcut", 30},
        {"Clean, Miked", "level", -4.2f},  {"Clean, Miked", "micplace", 1},
        {"Chime, Miked", "mic", 3},        {"Chime, Miked", "micplace", 2},
        {"Metalcore, Miked", "mic", 1},    {"Metalcore, Miked", "ribbon", 0},
        {"Metalcore, Miked", "gatehysteresis", 8},
    };
    for (const auto& c : kCases) {
        i32 row = ampPresetIndex(c.preset);
        i32 param = processorParamIndex(kProcessorAmp, c.param);
        ASSERT_GE(row, 0) << c.preset;
        // Without this stop, -1 cast to u32 would be past the end and quietly read the first
        // preset.
        ASSERT_GE(param, 0) << c.param;
        EXPECT_EQ(ampPreset(u32(row)).values[param], c.value) << c.preset << " " << c.param;
    }
}

}  // namespace
}  // namespace vx
