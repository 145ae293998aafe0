// Field tables: every row of the note and score-style tables lies inside its
// record and is complete for its kind, and the plain kinds read and write
// their members by their rules.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "core/io/song/FieldTable.h"
#include "core/io/song/SongJson.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

void checkTable(const char* what, const JsonField* rows, u32 count, u32 recordBytes) {
    std::set<std::string> keys;
    for (u32 i = 0; i < count; ++i) {
        const JsonField& f = rows[i];
        ASSERT_NE(f.key, nullptr) << what << " row " << i;
        EXPECT_TRUE(keys.insert(f.key).second) << what << ": \"" << f.key << "\" twice";
        if (f.kind == kFieldCustom) {
            EXPECT_TRUE(f.read && f.write) << what << " " << f.key;
            continue;
        }
        EXPECT_TRUE(!f.read && !f.write) << what << " " << f.key << ": functions on a plain row";
        EXPECT_LE(u64(f.offset) + f.width, recordBytes) << what << " " << f.key;
        if (f.kind == kFieldText) {
            EXPECT_GE(f.width, 2) << what << " " << f.key;
        } else {
            EXPECT_TRUE(f.width == 1 || f.width == 2 || f.width == 4 || f.width == 8) << what << " " << f.key;
        }
        if (f.kind == kFieldWord) {
            EXPECT_TRUE(f.words && f.wordCount > 0) << what << " " << f.key;
        }
        if (f.kind == kFieldInteger) {
            EXPECT_LE(f.low, f.high) << what << " " << f.key;
            // A fallback taken from the record is checked with it; a fixed one
            // of a field that must be set may lie outside on purpose (-1: missing).
            if (!(f.flags & kFieldFallbackKept) && (f.flags & kFieldOmitZero)) {
                EXPECT_TRUE(f.fallback >= f.low && f.fallback <= f.high) << what << " " << f.key;
            }
        }
    }
}

TEST(FieldTable, RowsLieInsideTheirRecords) {
    u32 count = 0;
    const JsonField* notes = noteFieldTable(&count);
    checkTable("note", notes, count, sizeof(EntityRecord));
    EXPECT_EQ(std::string(notes[0].key), "start");  // the order written
    const JsonField* style = styleFieldTable(&count);
    checkTable("style", style, count, sizeof(ScoreStyle));
    // Every group of the style has a member, and no member lies outside them.
    u32 groups = 0;
    for (u32 i = 0; i < count; ++i) groups |= style[i].bit;
    EXPECT_EQ(groups, kAllStyleFields);
}

// A record with one field of each kind the plain rows handle.
struct Sample {
    u8 small;
    i8 spell;
    u16 wide;
    u8 flag;
    u8 inverted;
    u8 word;
    char text[5];
    i64 big;
};

const char* const kWords[] = {"zero", "one", "two"};

const JsonField kSampleFields[] = {
    {"small", kFieldInteger, 0, 1, 0, u32(offsetof(Sample, small)), 0, 1, 9, 5, nullptr, 0, nullptr, nullptr},
    {"spell", kFieldInteger, kFieldOmitZero, 1, 1, u32(offsetof(Sample, spell)), 0, -1, 1, 0, nullptr, 0, nullptr,
     nullptr},
    {"wide", kFieldInteger, kFieldFallbackKept, 2, 0, u32(offsetof(Sample, wide)), 0, 0, 1000, 0, nullptr, 0,
     nullptr, nullptr},
    {"flag", kFieldFlag, 0, 1, 0, u32(offsetof(Sample, flag)), 0, 0, 1, 1, nullptr, 0, nullptr, nullptr},
    {"inverted", kFieldFlag, kFieldInverted, 1, 0, u32(offsetof(Sample, inverted)), 0, 0, 1, 0, nullptr, 0,
     nullptr, nullptr},
    {"word", kFieldWord, kFieldStrict, 1, 0, u32(offsetof(Sample, word)), 0, 0, 0, 0, kWords, 3, nullptr, nullptr},
    {"text", kFieldText, 0, 5, 0, u32(offsetof(Sample, text)), 0, 0, 0, 0, nullptr, 0, nullptr, nullptr},
    {"big", kFieldInteger, 0, 8, 1, u32(offsetof(Sample, big)), 0, -kAnyFieldValue, kAnyFieldValue, -1, nullptr, 0,
     nullptr, nullptr},
};

struct FieldCase {
    const char* json;
    const char* refused;  // the key of the first row refusing its member; null: none
    const char* written;  // the record written back member by member
};

const FieldCase kFieldCases[] = {
    {"{}", nullptr,
     R"({"small": 5, "wide": 300, "flag": true, "inverted": true, "word": "zero", "text": "", "big": -1})"},
    {R"({"small": 9.4, "spell": -1, "wide": "x", "flag": false, "inverted": false, "word": "two", "text": "abcd",
        "big": 9000000000000000})",
     nullptr,
     R"({"small": 9, "spell": -1, "wide": 300, "flag": false, "inverted": false, "word": "two", "text": "abcd", "big": 9000000000000000})"},
    // Wrong kinds read as the fallback; an unknown word as well.
    {R"({"small": "9", "flag": 1, "inverted": null, "word": "three", "text": 7, "big": 1e300})", nullptr,
     R"({"small": 5, "wide": 300, "flag": true, "inverted": true, "word": "zero", "text": "", "big": -1})"},
    {R"({"small": 10})", "small", nullptr},
    {R"({"small": 0.4})", "small", nullptr},
    {R"({"spell": 2})", "spell", nullptr},
    {R"({"wide": 1001})", "wide", nullptr},
    {R"({"word": 1})", "word", nullptr},
    {R"({"text": ""})", "text", nullptr},
    {R"({"text": "abcde"})", "text", nullptr},
};

TEST(FieldTable, PlainKindsReadAndWriteByTheirRules) {
    for (const FieldCase& c : kFieldCases) {
        Arena arena;
        arena.init(nullptr, 4096);
        JsonValue* root = jsonParse(c.json, std::strlen(c.json), &arena);
        ASSERT_NE(root, nullptr) << c.json;
        Sample s;
        std::memset(&s, 0, sizeof s);
        s.wide = 300;
        const char* refused = nullptr;
        for (const JsonField& f : kSampleFields) {
            if (!readField(root, f, &s)) {
                refused = f.key;
                break;
            }
        }
        EXPECT_STREQ(refused, c.refused) << c.json;
        if (c.written) {
            JsonWriter w;
            w.init(nullptr);
            w.beginObject(true);
            for (const JsonField& f : kSampleFields)
                if (!(f.flags & kFieldOmitZero) || fieldSet(&s, f)) writeField(w, f, &s);
            w.endObject();
            // A top-level value ends its line.
            EXPECT_EQ(std::string(w.text.items, w.text.count), std::string(c.written) + "\n") << c.json;
            w.destroy();
        }
        arena.destroy();
    }
}

}  // namespace
}  // namespace vx::test
