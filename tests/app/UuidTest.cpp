/*
 * Checks the conversion between 16-byte ids and their 36-character text in both directions, and
 * the bits that generated ids must carry. The fixed tests compare against countingUuid, whose text
 * is known by hand, while the generated ids are sent through formatUuid and back through
 * parseUuid.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app/Uuid.h"

namespace vx {
namespace {

Uuid countingUuid() {
    Uuid id;
    // Byte i holds the value i, so a byte that is swapped, skipped or misplaced shows up in the
    // text.
    for (u8 i = 0; i < 16; ++i) id.bytes[i] = i;
    return id;
}

TEST(Uuid, FormatsUpperCaseGroupsAndReadsBothCases) {
    char text[kUuidTextCapacity];
    // With the buffer full of 'z', the string comparison below passes only if formatUuid writes
    // the terminator itself. The 36 it returns is 32 digits and 4 dashes, without that terminator.
    std::memset(text, 'z', sizeof(text));
    EXPECT_EQ(formatUuid(countingUuid(), text), 36u);
    EXPECT_STREQ(text, "00010203-0405-0607-0809-0A0B0C0D0E0F");

    Uuid back{};
    ASSERT_TRUE(parseUuid(text, &back));
    EXPECT_EQ(back, countingUuid());

    Uuid lower{};
    ASSERT_TRUE(parseUuid("00010203-0405-0607-0809-0a0b0c0d0e0f", &lower));
    EXPECT_EQ(lower, countingUuid());

    Uuid mixed{};
    ASSERT_TRUE(parseUuid("ABCDEFab-cdef-0123-4567-89AbCdEf0000", &mixed));
    // back still holds the counting id here, so this parse must replace the earlier value.
    ASSERT_TRUE(parseUuid("abcdefab-cdef-0123-4567-89abcdef0000", &back));
    EXPECT_EQ(mixed, back);
}

TEST(Uuid, RefusesMalformedTexts) {
    static const struct {
        const char* text;
        const char* why;
    } kCases[] = {
        {"00010203-0405-0607-0809-0A0B0C0D0E0", "35 characters"},
        {"00010203-0405-0607-0809-0A0B0C0D0E0F0", "37 characters"},
        {"000102030-405-0607-0809-0A0B0C0D0E0F", "dash at 9 instead of 8"},
        {"000102030405060708090A0B0C0D0E0F0000", "no dashes"},
        {"00010203-0405-0607-0809_0A0B0C0D0E0F", "underscore for a dash"},
        {"0001020G-0405-0607-0809-0A0B0C0D0E0F", "G is no digit"},
        {"00010203-0405-0607-0809-0a0b0c0d0e0g", "g is no digit"},
        {"00010203-0405-0607-0809-0A0B0C0D0E-F", "dash among the digits"},
        {" 0010203-0405-0607-0809-0A0B0C0D0E0F", "space"},
        {"", "empty"},
    };
    for (const auto& c : kCases) {
        Uuid out{};
        EXPECT_FALSE(parseUuid(c.text, &out)) << c.why << ": " << c.text;
    }
    Uuid out{};
    EXPECT_FALSE(parseUuid(nullptr, &out));
}

TEST(Uuid, NewIdsAreVersionFourAndDiffer) {
    Uuid previous = newUuid();
    for (int i = 0; i < 64; ++i) {
        Uuid id = newUuid();
        EXPECT_EQ(id.bytes[6] >> 4, 4) << "version nibble";
        // The mask keeps the top two bits, which must be 10, so byte 8 lies between 0x80 and 0xBF.
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80) << "variant bits";
        EXPECT_NE(id, previous);
        EXPECT_FALSE(uuidIsNil(id));
        char text[kUuidTextCapacity];
        formatUuid(id, text);
        Uuid back{};
        ASSERT_TRUE(parseUuid(text, &back)) << text;
        EXPECT_EQ(back, id);
        previous = id;
    }
    Uuid nil{};
    EXPECT_TRUE(uuidIsNil(nil));
}

}  // namespace
}  // namespace vx
