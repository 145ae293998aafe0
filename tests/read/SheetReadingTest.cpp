/*
 * Checks how a sheet reading is written as JSON and read back. Readings are built by hand with
 * symbol() and addSymbol(), turned into text by written(), read back by parseSheetReading() and
 * compared through symbolLines(). A table of JSON texts covers what the parser refuses, skips or
 * saturates; further tests cover nesting depth, the lists that the JSON leaves out and the release
 * of memory. Leak checks come only after the readings they cover have been given back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/read/SheetReading.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// One symbol as one line of text, so a mismatch shows every field.
std::string symbolLine(const SheetReading& r, const SheetSymbol& s) {
    char line[256];
    // The order differs from the JSON, where g, e, f and d follow c. %g gives six significant
    // digits, so the largest f32 shows as 3.40282e+38, and a negative zero would show as -0.
    std::snprintf(line, sizeof line, "%u a%u b%u c%u d%u p%u | %g %g %g %g %g | e%u f%lld g%d", s.kind, s.a, s.b,
                  s.c, s.d, s.page, double(s.x), double(s.y), double(s.w), double(s.h), double(s.confidence), s.e,
                  static_cast<long long>(s.f), s.g);
    std::string out = line;
    u32 length = 0;
    const char* text = r.symbolText(s, &length);
    // A symbol without a text gets no last part, while an empty text shows as a pair of quotes, so
    // expected strings can tell the two apart.
    if (text) out += " | \"" + std::string(text, length) + "\"";
    return out;
}

std::string symbolLines(const SheetReading& r) {
    std::string out;
    for (const SheetSymbol& s : r.symbols) out += symbolLine(r, s) + "\n";
    return out;
}

SheetSymbol symbol(u16 kind, f32 x, f32 y, f32 w, f32 h, f32 confidence, u8 a, u8 b, u8 c, u8 d, u32 e, i64 f,
                   i32 g) {
    SheetSymbol s;
    // Clears page too, which has no parameter here, so a symbol made by hand shows p0 whatever
    // page its reading has. Parsed symbols carry the page of their reading, such as p7 in
    // RoundTrip.
    std::memset(&s, 0, sizeof s);
    s.kind = kind;
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.confidence = confidence;
    s.a = a;
    s.b = b;
    s.c = c;
    s.d = d;
    s.e = e;
    s.f = f;
    s.g = g;
    // Zero would be a valid offset, that of the first text, so the cleared field needs the marker
    // for no text.
    s.text = kSheetSymbolNoText;
    return s;
}

void addSymbol(SheetReading& r, SheetSymbol s, const char* text) {
    if (text) {
        // Taken before the append, so the offset is that of the new text's first byte. "ff" is
        // stored with its terminator as three bytes, so the text after it starts at 3.
        s.text = r.texts.count;
        r.texts.append(text, u32(std::strlen(text) + 1));
    }
    r.symbols.push(s);
}

std::string written(const SheetReading& r) {
    Array<char> out;
    out.init(nullptr);
    writeSheetReading(r, out);
    std::string text(out.items, out.count);
    out.release();
    return text;
}

// --- writing -------------------------------------------------------------------

TEST(SheetReading, WritesOneSymbolPerLine) {
    SheetReading r;
    r.init(3, nullptr);
    // Coordinates keep one decimal and the confidence three: 12.34 becomes 12.3, 10.06 becomes
    // 10.1, 0.98765 becomes 0.988, and the exact tie -1.25 becomes -1.2.
    addSymbol(r, symbol(5, 12.34f, 4.0f, 10.06f, -1.25f, 0.98765f, 1, 2, 3, 7, 5, -6, -4), "ff");
    addSymbol(r, symbol(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
    addSymbol(r, symbol(132, 1, 2, 3, 4, 1, 6, 255, 9, 0, 4000000000u, 1234567890123ll, 2147483647), "say \"hi\"");
    std::string json = written(r);
    // A row holds kind, x, y, w, h, confidence, a, b, c, g, e, f, d and then the text, if there is
    // one. The second symbol has none, so its row ends after 13 numbers.
    const char* expected =
        "{\n"
        "  \"format\": \"kivo-omr-reading/1\",\n"
        "  \"page\": 3,\n"
        "  \"symbols\": [\n"
        "    [5, 12.3, 4, 10.1, -1.2, 0.988, 1, 2, 3, -4, 5, -6, 7, \"ff\"],\n"
        "    [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],\n"
        "    [132, 1, 2, 3, 4, 1, 6, 255, 9, 2147483647, 4000000000, 1234567890123, 0, \"say \\\"hi\\\"\"]\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(json, expected);

    SheetReading empty;
    empty.init(0, nullptr);
    EXPECT_EQ(written(empty),
              "{\n  \"format\": \"kivo-omr-reading/1\",\n  \"page\": 0,\n  \"symbols\": []\n}\n");
    empty.destroy();
    r.destroy();
}

TEST(SheetReading, WritingReplacesTheText) {
    SheetReading r;
    r.init(1, nullptr);
    Array<char> out;
    out.init(nullptr);
    out.append("old text that must go", 21);
    writeSheetReading(r, out);
    std::string json(out.items, out.count);
    // With position 0, rfind can match only at the very start, so this fails if the JSON is added
    // behind the old text.
    EXPECT_EQ(json.rfind("{\n", 0), 0u) << json;
    out.release();
    r.destroy();
}

// Offsets that point past the texts, or at a last text without its
// terminator, still give valid JSON.
TEST(SheetReading, WritesDamagedTextOffsets) {
    SheetReading r;
    r.init(0, nullptr);
    r.texts.append("abc\0tail", 8);  // "tail" has lost its terminator
    // The texts take 8 bytes: offset 0 is "abc", 4 is "tail" running to the end of the list, 8 is
    // the first offset past it and 1000 lies far outside. The last two must come out as empty
    // texts, not as missing ones.
    SheetSymbol s = symbol(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    s.text = 0;
    r.symbols.push(s);
    s.text = 4;
    r.symbols.push(s);
    s.text = 8;
    r.symbols.push(s);
    s.text = 1000;
    r.symbols.push(s);
    std::string json = written(r);
    EXPECT_NE(json.find("0, \"abc\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("0, \"tail\"]"), std::string::npos) << json;
    EXPECT_EQ(json.find("1000"), std::string::npos) << json;

    SheetReading back;
    back.init(0, nullptr);
    ASSERT_TRUE(parseSheetReading(json.data(), json.size(), back)) << json;
    EXPECT_EQ(symbolLines(back),
              "1 a0 b0 c0 d0 p0 | 0 0 0 0 0 | e0 f0 g0 | \"abc\"\n"
              "1 a0 b0 c0 d0 p0 | 0 0 0 0 0 | e0 f0 g0 | \"tail\"\n"
              "1 a0 b0 c0 d0 p0 | 0 0 0 0 0 | e0 f0 g0 | \"\"\n"
              "1 a0 b0 c0 d0 p0 | 0 0 0 0 0 | e0 f0 g0 | \"\"\n");
    back.destroy();
    r.destroy();
}

// --- round trip ------------------------------------------------------------------

TEST(SheetReading, RoundTrip) {
    test::LiveCheck live;
    SheetReading r;
    r.init(7, nullptr);
    // These symbols sit on edges: -2147483648 is the lowest i32, 4294967295 the highest u32, and
    // 9007199254740992 is 2^53, up to which a double holds each whole number exactly. -0.04 rounds
    // to zero and must come back without its minus sign.
    addSymbol(r, symbol(12, 100.04f, 200.05f, 0.44f, 1e6f, 0.12345f, 6, 0, 255, 128, 0, -1, -2147483647 - 1),
              "\xE2\x99\xA9 Allegro");
    addSymbol(r, symbol(0, -0.04f, -3.96f, 5, 5, 1, 0, 1, 2, 3, 4294967295u, 9007199254740992ll, 17), "");
    addSymbol(r, symbol(99, 1.5f, 2.5f, 3.5f, 4.5f, 0.0005f, 3, 4, 5, 6, 7, 8, 9), nullptr);
    addSymbol(r, symbol(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "back\\slash\nnewline");
    std::string json = written(r);

    SheetReading back;
    back.init(0, nullptr);
    ASSERT_TRUE(parseSheetReading(json.data(), json.size(), back)) << json;
    EXPECT_EQ(back.page, 7u);
    EXPECT_EQ(symbolLines(back),
              "12 a6 b0 c255 d128 p7 | 100 200.1 0.4 1e+06 0.123 | e0 f-1 g-2147483648 | \"\xE2\x99\xA9 Allegro\"\n"
              "0 a0 b1 c2 d3 p7 | 0 -4 5 5 1 | e4294967295 f9007199254740992 g17 | \"\"\n"
              "99 a3 b4 c5 d6 p7 | 1.5 2.5 3.5 4.5 0.001 | e7 f8 g9\n"
              "1 a0 b0 c0 d0 p7 | 0 0 0 0 0 | e0 f0 g0 | \"back\\slash\nnewline\"\n")
        << json;

    // A second trip changes nothing: the rounded values are fixed points.
    std::string again = written(back);
    EXPECT_EQ(again, json);
    back.destroy();
    r.destroy();
    live.expectNoLeak();
}

// --- reading and refusing --------------------------------------------------------

struct ParseCase {
    const char* name;
    const char* json;
    bool ok;
    // Page and symbols count only when ok is true; after a refusal the test compares with what the
    // reading held before.
    u32 page;
    const char* symbols;  // symbolLines of the result
};

// Both arguments must be string literals, because the pieces are joined by literal concatenation.
#define READING(page, symbols) "{\"format\": \"kivo-omr-reading/1\", \"page\": " page ", \"symbols\": [" symbols "]}"
// One number short of the 13 that a symbol needs: kind 1, x 2, y 3, w 4, h 5, confidence 0.5, a 1,
// b 2, c 3, g 4, e 5, f 6. A case adds d itself, so ", 7" shows as d7.
#define TWELVE "1, 2, 3, 4, 5, 0.5, 1, 2, 3, 4, 5, 6"

// Invalid JSON or a format string that does not match exactly refuses the whole text, while a bad
// symbol loses only itself. Kind must lie in 0 to 132 and a in 0 to 6, checked before the fraction
// is cut: 132.9 is kept as 132, but -0.5 is skipped although it would cut to 0. Other fields
// saturate: b of 300 gives 255, c of -3 gives 0, and page 1e12 gives 4294967295. Strings, null or
// nested values between the numbers do not shift the fields.
const ParseCase kParseCases[] = {
    {"not JSON", "{\"format\": ", false, 0, ""},
    {"empty text", "", false, 0, ""},
    {"an array", "[\"kivo-omr-reading/1\"]", false, 0, ""},
    {"no format", "{\"page\": 1, \"symbols\": []}", false, 0, ""},
    {"format as a number", "{\"format\": 1}", false, 0, ""},
    {"other version", "{\"format\": \"kivo-omr-reading/2\"}", false, 0, ""},
    {"format in capitals", "{\"format\": \"KIVO-OMR-READING/1\"}", false, 0, ""},
    {"format with a trailing space", "{\"format\": \"kivo-omr-reading/1 \"}", false, 0, ""},
    {"trailing garbage", READING("1", "") "x", false, 0, ""},
    {"format only", "{\"format\": \"kivo-omr-reading/1\"}", true, 0, ""},
    {"symbols not an array", "{\"format\": \"kivo-omr-reading/1\", \"page\": 4, \"symbols\": {}}", true, 4, ""},
    {"negative page", READING("-3", ""), true, 0, ""},
    {"page as text", "{\"format\": \"kivo-omr-reading/1\", \"page\": \"2\"}", true, 0, ""},
    {"page too large", READING("1e12", ""), true, 4294967295u, ""},
    {"plain symbol", READING("2", "[" TWELVE ", 7, \"x\"]"), true, 2,
     "1 a1 b2 c3 d7 p2 | 2 3 4 5 0.5 | e5 f6 g4 | \"x\"\n"},
    {"12 numbers are skipped", READING("2", "[" TWELVE ", \"x\"]"), true, 2, ""},
    {"kind 133 is skipped", READING("0", "[133, 2, 3, 4, 5, 0.5, 1, 2, 3, 4, 5, 6, 7]"), true, 0, ""},
    {"kind -1 is skipped", READING("0", "[-1, 2, 3, 4, 5, 0.5, 1, 2, 3, 4, 5, 6, 7]"), true, 0, ""},
    {"kind 132.9 is kept as 132", READING("0", "[132.9, 2, 3, 4, 5, 0.5, 1, 2, 3, 4, 5, 6, 7]"), true, 0,
     "132 a1 b2 c3 d7 p0 | 2 3 4 5 0.5 | e5 f6 g4\n"},
    {"a of 7 is skipped", READING("0", "[1, 2, 3, 4, 5, 0.5, 7, 2, 3, 4, 5, 6, 7]"), true, 0, ""},
    {"a of -0.5 is skipped", READING("0", "[1, 2, 3, 4, 5, 0.5, -0.5, 2, 3, 4, 5, 6, 7]"), true, 0, ""},
    {"a of 6.9 is kept as 6", READING("0", "[1, 2, 3, 4, 5, 0.5, 6.9, 2, 3, 4, 5, 6, 7]"), true, 0,
     "1 a6 b2 c3 d7 p0 | 2 3 4 5 0.5 | e5 f6 g4\n"},
    {"b of 300 saturates", READING("0", "[1, 2, 3, 4, 5, 0.5, 1, 300, -3, 4, 5, 6, 1e9]"), true, 0,
     "1 a1 b255 c0 d255 p0 | 2 3 4 5 0.5 | e5 f6 g4\n"},
    {"wide numbers saturate",
     READING("0", "[1, 1e300, -1e300, 2, 3, 0.5, 1, 2, 3, 1e10, -5, 1e300, 7]"), true, 0,
     "1 a1 b2 c3 d7 p0 | 3.40282e+38 -3.40282e+38 2 3 0.5 | e0 f9223372036854775807 g2147483647\n"},
    {"negative wide numbers saturate", READING("0", "[1, 2, 3, 4, 5, 0.5, 1, 2, 3, -1e10, 1e10, -1e300, 7]"),
     true, 0, "1 a1 b2 c3 d7 p0 | 2 3 4 5 0.5 | e4294967295 f-9223372036854775808 g-2147483648\n"},
    {"an infinite kind is skipped", READING("0", "[1e999, 2, 3, 4, 5, 0.5, 1, 2, 3, 4, 5, 6, 7]"), true, 0, ""},
    {"numbers past 13 are ignored", READING("0", "[" TWELVE ", 7, 8, 9, \"y\", 10]"), true, 0,
     "1 a1 b2 c3 d7 p0 | 2 3 4 5 0.5 | e5 f6 g4 | \"y\"\n"},
    {"the last string is the text", READING("0", "[\"first\", " TWELVE ", \"second\", 7, \"third\"]"), true, 0,
     "1 a1 b2 c3 d7 p0 | 2 3 4 5 0.5 | e5 f6 g4 | \"third\"\n"},
    {"other kinds are passed over", READING("0", "[" TWELVE ", null, true, {}, [9], 7]"), true, 0,
     "1 a1 b2 c3 d7 p0 | 2 3 4 5 0.5 | e5 f6 g4\n"},
    {"items that are not arrays are skipped", READING("0", "5, \"s\", {\"a\": 1}, null, [" TWELVE ", 8]"), true, 0,
     "1 a1 b2 c3 d8 p0 | 2 3 4 5 0.5 | e5 f6 g4\n"},
    {"bad symbols do not lose the good ones",
     READING("1", "[" TWELVE "], [" TWELVE ", 1, \"a\"], [200, 2, 3, 4, 5, 0.5, 1, 2, 3, 4, 5, 6, 7, \"b\"], [" TWELVE
                  ", 2, \"c\"]"),
     true, 1,
     "1 a1 b2 c3 d1 p1 | 2 3 4 5 0.5 | e5 f6 g4 | \"a\"\n"
     "1 a1 b2 c3 d2 p1 | 2 3 4 5 0.5 | e5 f6 g4 | \"c\"\n"},
};

TEST(SheetReading, ReadsAndRefuses) {
    for (const ParseCase& c : kParseCases) {
        SheetReading r;
        // Page 99 and the symbol "before" are there to be replaced or kept. On success both must
        // go, so a text without a page gives 0, not 99. On refusal both must stay, so the parser
        // may not leave a half-read result behind.
        r.init(99, nullptr);
        addSymbol(r, symbol(50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), "before");
        bool ok = parseSheetReading(c.json, std::strlen(c.json), r);
        EXPECT_EQ(ok, c.ok) << c.name << "\n" << c.json;
        if (ok) {
            EXPECT_EQ(r.page, c.page) << c.name;
            EXPECT_EQ(symbolLines(r), c.symbols) << c.name << "\n" << c.json;
        } else {
            EXPECT_EQ(r.page, 99u) << c.name << ": a refused reading is untouched";
            EXPECT_EQ(symbolLines(r), "50 a0 b0 c0 d0 p0 | 0 0 0 0 0 | e0 f0 g0 | \"before\"\n") << c.name;
        }
        r.destroy();
    }
    SheetReading r;
    r.init(0, nullptr);
    EXPECT_FALSE(parseSheetReading(nullptr, 10, r));
    r.destroy();
}

TEST(SheetReading, DeepNestingIsRefused) {
    // The brackets balance, so the text is well-formed JSON and the depth of 300 lists is what
    // gets it refused.
    std::string json = "{\"format\": \"kivo-omr-reading/1\", \"symbols\": " + std::string(300, '[') +
                       std::string(300, ']') + "}";
    SheetReading r;
    r.init(0, nullptr);
    EXPECT_FALSE(parseSheetReading(json.data(), json.size(), r));
    r.destroy();
}

// The lists that the JSON does not carry stay as they were.
TEST(SheetReading, ParsingLeavesTheStoredBytes) {
    SheetReading r;
    r.init(0, nullptr);
    r.detections.append(reinterpret_cast<const u8*>("det"), 3);
    r.pageText.append(reinterpret_cast<const u8*>("text"), 4);
    r.reserved = 42;
    const char* json = READING("5", "[" TWELVE ", 3]");
    ASSERT_TRUE(parseSheetReading(json, std::strlen(json), r));
    EXPECT_EQ(r.detections.count, 3u);
    EXPECT_EQ(r.pageText.count, 4u);
    EXPECT_EQ(r.reserved, 42u);
    EXPECT_EQ(r.symbols.count, 1u);
    EXPECT_EQ(r.texts.count, 0u);
    r.destroy();
}

TEST(SheetReading, FreshReadingsGiveBackTheirMemory) {
    test::LiveCheck live;
    SheetReading* r = createSheetReading(12, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->page, 12u);
    EXPECT_EQ(r->symbols.count, 0u);
    const char* json = READING("12", "[" TWELVE ", 3, \"t\"], [" TWELVE ", 4]");
    ASSERT_TRUE(parseSheetReading(json, std::strlen(json), *r));
    r->detections.append(reinterpret_cast<const u8*>("d"), 1);
    destroySheetReading(r);
    destroySheetReading(nullptr);

    SheetReading zeroed;
    // A reading of zero bytes that never went through init() must bear destroy(), just as
    // destroySheetReading() must bear a null pointer.
    std::memset(&zeroed, 0, sizeof zeroed);
    zeroed.destroy();
    live.expectNoLeak();

    // When the allocator makes creation fail, the result is null and no block may stay behind.
    test::FailingAllocator failing(1);
    EXPECT_EQ(createSheetReading(0, failing.get()), nullptr);
    EXPECT_EQ(failing.liveBlocks, 0);
}

}  // namespace
}  // namespace vx
