/*
 * Checks the table of audio processors and the functions that read it: finding a type by key, a
 * parameter by key or index, and filling a patch node with defaults. Type numbers start at 1 and
 * index the table directly, with row 0 kept empty, so 0 doubles as the answer for an unknown key.
 * Some tests pin exact values, while the invariants test walks the table and checks rules that a
 * new row must also meet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "core/model/Processors.h"

namespace vx {
namespace {

// Quotes the key so that a stray space, as in "hall ", shows in a failure message. Null is handled
// first because building a std::string from a null pointer is undefined.
std::string text(const char* s) { return s ? '"' + std::string(s) + '"' : "(null)"; }

TEST(Processors, TypeByKey) {
    static const struct {
        const char* key;
        u32 type;
    } kCases[] = {
        {"hall", 18},
        {"drive", 1},
        {"source", 5},
        {"output", 6},
        {"clipper", 26},
        {"", 0},
        {nullptr, 0},
        {"Hall", 0},   // keys are compared exactly
        {"hall ", 0},
        {"Room", 0},   // a label, not a key
    };
    for (const auto& c : kCases)
        EXPECT_EQ(processorTypeOf(c.key), c.type) << "key " << text(c.key);
}

// The result is signed because 0 is a real index, so a missing parameter has to be -1. Type
// 0xFFFFFFFF is tried because a range check that adds one to the type would wrap it to 0.
TEST(Processors, ParamIndexByKey) {
    static const struct {
        u32 type;
        const char* key;
        i32 index;
    } kCases[] = {
        {2, "cabinet", 9},
        {2, "voicing", 0},        // amp presets fill "voicing" to "micplace"
        {2, "micplace", 22},
        {5, "bellhardness", 76},  // the last of the source's 77
        {22, "instanceHigh", 1},
        {1, "gain", 0},
        {1, "Gain", -1},
        {1, "cabinet", -1},
        {2, nullptr, -1},
        {6, "gain", -1},          // the output has no parameters
        {0, "gain", -1},
        {27, "gain", -1},
        {0xFFFFFFFF, "gain", -1},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(processorParamIndex(c.type, c.key), c.index)
            << "type " << c.type << " key " << text(c.key);
}

TEST(Processors, InfoOnlyForKnownTypes) {
    EXPECT_EQ(processorInfo(0), nullptr);
    EXPECT_EQ(processorInfo(27), nullptr);
    EXPECT_EQ(processorInfo(0xFFFFFFFF), nullptr);
    ASSERT_NE(processorInfo(26), nullptr);
    EXPECT_STREQ(processorInfo(3)->label, "Room");
    // Drive has three parameters, at indices 0 to 2, so 3 is the first index past the end. The
    // output has none, so even index 0 gives null.
    EXPECT_EQ(processorParam(1, 3), nullptr);
    EXPECT_EQ(processorParam(6, 0), nullptr);
    ASSERT_NE(processorParam(1, 2), nullptr);
    EXPECT_STREQ(processorParam(1, 2)->key, "lowpass");
}

// Parameter count and ports of every type, by type number: the shape of the
// catalogue that songs, the engine and the graph rules rely on.
TEST(Processors, TypeShapes) {
    // Indexed by type number, so the order of the rows matters and row 0 is a filler. The array is
    // sized from kProcessorCount: a type added to the catalogue without a row here is compared
    // with zeros.
    static const struct {
        u32 params;
        u8 inputs;
        u8 outputs;
        u8 fixed;
        u8 stereo;
    } kShapes[kProcessorCount + 1] = {
        {0, 0, 0, 0, 0},
        {3, 1, 1, 0, 0},   // 1 drive
        {23, 1, 1, 0, 0},  // 2 amp
        {6, 1, 1, 0, 1},   // 3 reverb
        {7, 1, 1, 0, 0},   // 4 compressor
        {77, 0, 16, 1, 0}, // 5 source
        {0, 1, 0, 1, 0},   // 6 output
        {16, 16, 1, 0, 0}, // 7 mix
        {7, 1, 1, 0, 1},   // 8 delay
        {4, 1, 1, 0, 1},   // 9 chorus
        {6, 1, 1, 0, 0},   // 10 wah
        {12, 1, 1, 0, 0},  // 11 eq
        {8, 1, 1, 0, 1},   // 12 phaser
        {7, 1, 1, 0, 1},   // 13 flanger
        {4, 1, 1, 0, 0},   // 14 crusher
        {5, 1, 1, 0, 1},   // 15 tremolo
        {9, 1, 1, 0, 0},   // 16 autofilter
        {3, 1, 1, 0, 1},   // 17 widener
        {8, 1, 1, 0, 1},   // 18 hall
        {6, 1, 1, 0, 0},   // 19 duck
        {9, 1, 1, 0, 0},   // 20 dyneq
        {5, 1, 1, 0, 0},   // 21 impulse
        {4, 1, 1, 0, 0},   // 22 plugin
        {5, 1, 1, 0, 0},   // 23 capture
        {6, 1, 1, 0, 0},   // 24 tape
        {4, 1, 1, 0, 0},   // 25 vinyl
        {3, 1, 1, 0, 0},   // 26 clipper
    };
    const ProcessorInfo& empty = kProcessors[0];
    EXPECT_EQ(empty.key, nullptr);
    EXPECT_EQ(empty.params, nullptr);
    EXPECT_EQ(empty.paramCount, 0u);
    for (u32 type = 1; type <= kProcessorCount; type++) {
        const ProcessorInfo* info = processorInfo(type);
        ASSERT_NE(info, nullptr) << "type " << type;
        EXPECT_EQ(info->paramCount, kShapes[type].params) << "type " << type << " " << info->key;
        EXPECT_EQ(info->inputs, kShapes[type].inputs) << "type " << type << " " << info->key;
        EXPECT_EQ(info->outputs, kShapes[type].outputs) << "type " << type << " " << info->key;
        EXPECT_EQ(info->fixed, kShapes[type].fixed) << "type " << type << " " << info->key;
        EXPECT_EQ(info->stereo, kShapes[type].stereo) << "type " << type << " " << info->key;
    }
}

// True for 3.0, false for 2.5, whose floor is 2, and false for NaN, which equals nothing.
bool isWholeNumber(f32 v) { return std::floor(v) == v; }

// What must hold for every row and parameter, whatever the values.
TEST(Processors, CatalogueInvariants) {
    std::set<std::string> typeKeys;
    for (u32 type = 1; type <= kProcessorCount; type++) {
        const ProcessorInfo& info = kProcessors[type];
        ASSERT_NE(info.key, nullptr) << "type " << type;
        ASSERT_NE(info.label, nullptr) << "type " << type;
        EXPECT_NE(info.key[0], 0) << "type " << type;
        EXPECT_TRUE(typeKeys.insert(info.key).second) << "type key repeated: " << info.key;
        EXPECT_EQ(processorTypeOf(info.key), type) << info.key;
        // A node keeps parameter i in params[i], so a type with more than kNodeParamCount
        // parameters would not fit.
        EXPECT_LE(info.paramCount, kNodeParamCount) << info.key;
        EXPECT_EQ(info.params == nullptr, info.paramCount == 0) << info.key;

        // Starts empty for each type: a key has to be unique within its type, not across types.
        std::set<std::string> paramKeys;
        for (u32 i = 0; i < info.paramCount; i++) {
            const ProcessorParam& p = info.params[i];
            std::string where = std::string(info.key) + " param " + std::to_string(i);
            // A null key has to stop the test here, since the lines below append it to the message
            // and read its first character.
            ASSERT_NE(p.key, nullptr) << where;
            ASSERT_NE(p.label, nullptr) << where;
            ASSERT_NE(p.unit, nullptr) << where;
            where += std::string(" \"") + p.key + "\"";
            EXPECT_NE(p.key[0], 0) << where;
            EXPECT_NE(p.label[0], 0) << where;
            EXPECT_TRUE(paramKeys.insert(p.key).second) << where << ": key repeated";
            EXPECT_EQ(processorParamIndex(type, p.key), i32(i)) << where;
            EXPECT_LT(p.minimum, p.maximum) << where;
            EXPECT_GE(p.defaultValue, p.minimum) << where;
            EXPECT_LE(p.defaultValue, p.maximum) << where;
            EXPECT_EQ(p.choices == nullptr, p.choiceCount == 0) << where;
            EXPECT_EQ(p.whole(), p.choiceCount != 0) << where;
            if (p.choiceCount == 0) continue;
            EXPECT_TRUE(isWholeNumber(p.minimum)) << where;
            EXPECT_TRUE(isWholeNumber(p.maximum)) << where;
            EXPECT_TRUE(isWholeNumber(p.defaultValue)) << where;
            // Both ends count, hence the + 1: a range from 0 to 4 needs 5 choices.
            EXPECT_EQ(f32(p.choiceCount), p.maximum - p.minimum + 1) << where << ": choices";
            for (u32 k = 0; k < p.choiceCount; k++) {
                ASSERT_NE(p.choices[k], nullptr) << where << " choice " << k;
                EXPECT_NE(p.choices[k][0], 0) << where << " choice " << k;
            }
        }
    }
}

TEST(Processors, InitNodeGivesDefaults) {
    PatchNode n;
    // Filled with a non-zero pattern first, so a field that initNode leaves untouched shows up as
    // a wrong value.
    std::memset(&n, 0x5A, sizeof n);
    initNode(&n, 2);
    EXPECT_EQ(n.type, 2);
    EXPECT_EQ(n.id, 0u);
    EXPECT_EQ(n.owner, 0u);
    EXPECT_EQ(n.flags, 0);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.params[0], 1.0f);  // voicing "Crunch"
    EXPECT_EQ(n.params[1], 5.0f);  // gain
    EXPECT_EQ(n.params[9], 3.0f);  // cabinet "4x12 Greenback"
    for (u32 i = 23; i < kNodeParamCount; i++) EXPECT_EQ(n.params[i], 0.0f) << "slot " << i;

    // The node is not refilled between types, so each call has to clear what the previous one
    // left: the output, type 6, must zero the 77 values of the source, type 5.
    for (u32 type = 1; type <= kProcessorCount; type++) {
        initNode(&n, u8(type));
        const ProcessorInfo* info = processorInfo(type);
        for (u32 i = 0; i < kNodeParamCount; i++) {
            f32 want = i < info->paramCount ? info->params[i].defaultValue : 0.0f;
            EXPECT_EQ(n.params[i], want) << info->key << " slot " << i;
        }
    }
}

TEST(Processors, InitNodeOfUnknownTypeIsZeroed) {
    PatchNode n;
    std::memset(&n, 0x5A, sizeof n);
    initNode(&n, 27);
    PatchNode zero;
    std::memset(&zero, 0, sizeof zero);
    zero.type = 27;
    // Compares whole structs, padding included, so initNode has to clear all bytes of the node and
    // not just set its fields. The type number is stored even though it is unknown.
    EXPECT_EQ(std::memcmp(&n, &zero, sizeof n), 0);
}

}  // namespace
}  // namespace vx
