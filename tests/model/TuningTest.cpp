/*
 * Checks the tuning preset table from two sides: the exact pitches, string counts and names of
 * chosen presets, then the shape that each preset up to kTuningPresetCount must keep. Strings run
 * from the highest pitch to the lowest, and the slots after the last string hold 0. An index past
 * the table must end the process instead of returning a tuning.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/model/Tuning.h"

namespace vx {
namespace {

// Joins all 16 slots, not just the strings in use, so a stray pitch after the last string also
// fails the comparison.
std::string pitchesOf(const Tuning& tuning) {
    std::string s;
    for (u32 i = 0; i < 16; ++i) s += std::to_string(tuning.pitches[i]) + (i < 15 ? " " : "");
    return s;
}

TEST(Tuning, Presets) {
    static const struct {
        TuningPreset preset;
        u8 strings;
        const char* pitches;  // all 16 slots
        const char* name;
    } kCases[] = {
        {kTuningStandard, 6, "64 59 55 50 45 40 0 0 0 0 0 0 0 0 0 0", "standard"},
        {kTuningBass, 4, "43 38 33 28 0 0 0 0 0 0 0 0 0 0 0 0", "bass"},
        {kTuningFiveStringBass, 5, "43 38 33 28 23 0 0 0 0 0 0 0 0 0 0 0", "5-string bass"},
        {kTuningEightStringDropE, 8, "64 59 55 50 45 40 35 28 0 0 0 0 0 0 0 0", ""},
        {kTuningBaritoneDropG, 6, "57 52 48 43 38 31 0 0 0 0 0 0 0 0 0 0", "baritone drop g"},
    };
    for (const auto& c : kCases) {
        const Tuning& t = tuningPreset(c.preset);
        EXPECT_EQ(t.stringCount, c.strings) << "preset " << c.preset;
        EXPECT_EQ(pitchesOf(t), c.pitches) << "preset " << c.preset;
        EXPECT_STREQ(t.name, c.name) << "preset " << c.preset;
    }
}

TEST(Tuning, StringsRunFromHighToLow) {
    for (TuningPreset p = 0; p < kTuningPresetCount; ++p) {
        const Tuning& t = tuningPreset(p);
        ASSERT_GE(t.stringCount, 4) << "preset " << p;
        ASSERT_LE(t.stringCount, 8) << "preset " << p;
        // Starts at 1 because each string is compared with the one before it; two equal pitches
        // fail too.
        for (u32 s = 1; s < t.stringCount; ++s) EXPECT_LT(t.pitches[s], t.pitches[s - 1]) << "preset " << p;
        for (u32 s = t.stringCount; s < 16; ++s) EXPECT_EQ(t.pitches[s], 0) << "preset " << p << " slot " << s;
    }
}

TEST(TuningDeathTest, PresetPastTheTableIsFatal) {
    EXPECT_DEATH(tuningPreset(13), "assertion failed: preset < kTuningPresetCount");
    EXPECT_DEATH(tuningPreset(0xFFFFFFFF), "assertion failed: preset < kTuningPresetCount");
}

}  // namespace
}  // namespace vx
