/*
 * Checks the conversions between image layer bits and names: a list separated by commas or spaces
 * gives a mask, and a single bit gives its name. Bit i has the i-th name of the second test, so
 * "staves,text" is 2 + 16 = 18 and "all" is 127.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/app/ImageLayers.h"

namespace vx {
namespace {

struct NamedCase {
    const char* list;
    u32 mask;
};

const NamedCase kNamedCases[] = {
    {nullptr, 0},
    {"", 0},
    {"all", 127},
    {"staves,text", 18},
    {"staves,,text", 18},    // the empty name between two commas matches nothing
    {"staves, text", 18},
    {"staves text", 18},
    {"Staves", 0},           // case matters
    {"staves,bogus", 2},
    {"bogus", 0},
    {"checks,cleanup", 65},
    {"all,bogus", 127},
    {"stavesx", 0},
    {"stave", 0},
    {",checks,", 1},
};

TEST(ImageLayers, NamedListsGiveTheirBits) {
    for (const NamedCase& c : kNamedCases)
        EXPECT_EQ(vx_image_layers_named(c.list), c.mask) << "list " << (c.list ? c.list : "(null)");
}

TEST(ImageLayers, EachBitHasOneNameThatReadsBack) {
    const char* const names[] = {"checks", "staves", "symbols", "confidence", "text", "reading", "cleanup"};
    for (u32 i = 0; i < 7; ++i) {
        EXPECT_STREQ(vx_image_layer_name(1u << i), names[i]);
        EXPECT_EQ(vx_image_layers_named(vx_image_layer_name(1u << i)), 1u << i);
    }
}

TEST(ImageLayers, NoNameForNoneCombinationsOrUnknownBits) {
    // 3, 6 and 127 join several bits, and 128 is the first bit past cleanup. The answer is an
    // empty string, not null.
    for (u32 bit : {0u, 3u, 6u, 127u, 128u, 0x80000000u}) EXPECT_STREQ(vx_image_layer_name(bit), "") << bit;
}

}  // namespace
}  // namespace vx
