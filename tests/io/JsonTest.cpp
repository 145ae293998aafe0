/*
 * Builds JSON text through JsonWriter and compares it byte for byte, then parses texts with
 * jsonParse and compares the resulting node trees, mostly through the one-line text that
 * jsonValueText gives. Tables hold input and expected pairs, while seeded random inputs are judged
 * against a slower rule or against strtod. Writers and arrays pair init with destroy or release,
 * and nodes live in an Arena that must outlast their use. Allocation-counting helpers confirm that
 * memory goes back, and the last groups run a conformance corpus from disk and check the compact
 * text functions on their own.
 */
#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/Text.h"
#include "core/io/Json.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// ---- helpers ------------------------------------------------------------------

std::string printable(const std::string& s) {
    // Taking each char as unsigned keeps bytes from 0x80 up positive, so the range test sends them
    // to the hex branch. A backslash is copied as it is, so the result is for reading in failure
    // messages and cannot be turned back into the original.
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            // Backslash, x, two digits and the closing NUL need five bytes, because c never
            // exceeds 0xff.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Copies by count, since the writer's buffer is not assumed to end in a NUL. A writer that has no
// buffer yet gives the empty string instead of handing std::string a null pointer.
std::string writerText(const JsonWriter& w) { return std::string(w.text.items ? w.text.items : "", w.text.count); }

// Gives the one-line form of a tree, which most reader tests compare instead of walking nodes. The
// text is copied into a std::string before the array is released, so the result does not depend on
// the array.
std::string compact(const JsonValue* v) {
    Array<char> out;
    out.init(nullptr);
    jsonValueText(out, v);
    std::string s(out.items ? out.items : "", out.count);
    out.release();
    return s;
}

// A parse and its arena, released together.
struct Parsed {
    // Holds the nodes that root points to, so root and everything reached from it end with this
    // object.
    Arena arena;
    JsonValue* root;
    // The text is often a temporary that ends with the declaration, as in Parsed p(c.text). Tests
    // that read a node's source span therefore keep the text in a variable that outlives the
    // Parsed. A refused text leaves root null, with the arena still to be destroyed.
    explicit Parsed(const std::string& text, u64 blockSize = 4096) {
        arena.init(nullptr, blockSize);
        root = jsonParse(text.data(), text.size(), &arena);
    }
    ~Parsed() { arena.destroy(); }
};

// ---- writer -------------------------------------------------------------------

TEST(JsonWriter, LayoutExampleByteForByte) {
    // Declared before the writer and asked only after w.destroy(), so the whole life of the writer
    // lies between the two.
    test::LiveCheck live;
    JsonWriter w;
    w.init(nullptr);
    w.beginObject(false);
    w.key("id");
    w.integer(7);
    w.key("frets");
    // The flag asks for the one-line layout, with a space after each comma. The object around it
    // was opened with false and puts each member on its own line, indented by two spaces.
    w.beginArray(true);
    w.integer(0);
    w.integer(2);
    w.integer(2);
    w.endArray();
    w.key("name");
    w.string("Am");
    w.endObject();
    EXPECT_EQ(writerText(w), "{\n  \"id\": 7,\n  \"frets\": [0, 2, 2],\n  \"name\": \"Am\"\n}\n");
    w.destroy();
    live.expectNoLeak();
}

// One layout to check. build receives an initialized writer and must close what it opens; the
// lambdas in the table capture nothing, so they convert to the plain function pointer.
struct WriterCase {
    const char* what;
    void (*build)(JsonWriter&);
    const char* expected;
};

// The expected texts also fix how a document ends: a top-level object is followed by a line feed,
// whether compact or pretty, while a top-level array or string is not.
const WriterCase kWriterCases[] = {
    {"top-level array ends without a line feed",
     [](JsonWriter& w) {
         w.beginArray(false);
         w.integer(1);
         w.boolean(true);
         w.null();
         w.endArray();
     },
     "[\n  1,\n  true,\n  null\n]"},
    {"empty containers, pretty and compact",
     [](JsonWriter& w) {
         // An empty container closes on the spot whichever flag opened it, so the closing bracket
         // may not get a line break of its own unless an item was written.
         w.beginObject(false);
         w.key("a");
         w.beginObject(false);
         w.endObject();
         w.key("b");
         w.beginArray(false);
         w.endArray();
         w.key("c");
         w.beginArray(true);
         w.endArray();
         w.key("d");
         w.beginObject(true);
         w.endObject();
         w.endObject();
     },
     "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [],\n  \"d\": {}\n}\n"},
    {"empty top-level object", [](JsonWriter& w) { w.beginObject(false); w.endObject(); }, "{}\n"},
    {"compact flag inside a compact container changes nothing",
     [](JsonWriter& w) {
         w.beginArray(true);
         w.beginObject(true);
         w.key("x");
         w.integer(1);
         w.key("y");
         // Opened as pretty, yet written as [2, 3], because the enclosing array is already
         // compact. The one-line layout is inherited by everything inside.
         w.beginArray(false);
         w.integer(2);
         w.integer(3);
         w.endArray();
         w.endObject();
         w.beginArray(true);
         w.endArray();
         w.string("s");
         w.endArray();
     },
     "[{\"x\": 1, \"y\": [2, 3]}, [], \"s\"]"},
    {"pretty after a compact container closes",
     [](JsonWriter& w) {
         w.beginObject(false);
         w.key("list");
         w.beginArray(false);
         // The compact state must end with this array. The object after it starts a new line at
         // four spaces, for two open containers, and its own member sits at six.
         w.beginArray(true);
         w.integer(1);
         w.integer(-2);
         w.endArray();
         w.beginObject(false);
         w.key("k");
         w.string("v");
         w.endObject();
         w.endArray();
         w.endObject();
     },
     "{\n  \"list\": [\n    [1, -2],\n    {\n      \"k\": \"v\"\n    }\n  ]\n}\n"},
    {"raw value follows the separator rule",
     [](JsonWriter& w) {
         w.beginObject(true);
         w.key("kept");
         // The length is passed explicitly and counts the 11 bytes of the text. Those bytes appear
         // unchanged, with no space after the inner colon or comma, while the comma before "n"
         // still gets one.
         w.rawValue("{\"a\":[1,2]}", 11);
         w.key("n");
         w.number(0.5);
         w.endObject();
     },
     "{\"kept\": {\"a\":[1,2]}, \"n\": 0.5}\n"},
    {"extreme integers",
     [](JsonWriter& w) {
         w.beginArray(true);
         // The smallest i64 has no positive counterpart in i64, so a conversion that negates the
         // value first would overflow here.
         w.integer(std::numeric_limits<i64>::min());
         w.integer(std::numeric_limits<i64>::max());
         w.integer(0);
         w.endArray();
     },
     "[-9223372036854775808, 9223372036854775807, 0]"},
    {"null string is empty", [](JsonWriter& w) { w.string(nullptr); }, "\"\""},
};

// Each case gets a fresh writer, so no depth, separator state or text carries over from one layout
// to the next.
TEST(JsonWriter, LayoutRules) {
    for (const WriterCase& c : kWriterCases) {
        JsonWriter w;
        w.init(nullptr);
        c.build(w);
        EXPECT_EQ(writerText(w), c.expected) << c.what << "\n  expected: " << printable(c.expected)
                                             << "\n  got:      " << printable(writerText(w));
        w.destroy();
    }
}

// Writes a number as the whole document, so the text holds only what JsonWriter::number produced.
// The text is copied out before the writer goes.
std::string writeNumber(double x) {
    JsonWriter w;
    w.init(nullptr);
    w.number(x);
    std::string s = writerText(w);
    w.destroy();
    return s;
}

// Pins the border between the two formats. Magnitudes from 1e-5 up to but not including 1e15 are
// written in plain decimals, others in exponent style with as few digits as read back. So 1e-5
// gives 0.00001 and 1e-6 gives 1e-06. The literal 9007199254740993.0 already rounds to ...992 as a
// double, and its sixteen digits leave the %g style no need of an exponent. Values that are not
// finite become 0, and the sign of minus zero is dropped.
TEST(JsonWriter, NumbersAreShortestReadBack) {
    struct Case {
        double x;
        const char* expected;
    } cases[] = {
        {-0.0, "0"},
        {0.0, "0"},
        {1e-6, "1e-06"},
        {1e15, "1e+15"},
        {std::nan(""), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
        {0.1, "0.1"},
        {3, "3"},
        {-3, "-3"},
        {2.5e-7, "2.5e-07"},
        {1e20, "1e+20"},
        {1e-5, "0.00001"},
        {1.2345678901234568e-05, "0.000012345678901234568"},
        // Seventeen digits below 1e-4 need 21 decimals to read back the same.
        {4.0166666663331454e-05, "0.000040166666663331454"},
        {999999999999999.9, "999999999999999.9"},
        {123456.789, "123456.789"},
        {-1.5, "-1.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const Case& c : cases) EXPECT_EQ(writeNumber(c.x), c.expected) << "number " << c.x;
}

// The rule, one precision after another from the first, until the text reads
// back as the same double.
std::string slowNumber(double x) {
    // JSON has no text for NaN or the infinities, so they take the path of zero.
    if (!std::isfinite(x)) x = 0;
    char buffer[64];
    double m = std::fabs(x);
    // Zero is named separately because it fails the lower bound, yet belongs with the plain
    // decimals.
    if (x == 0 || (m >= 1e-5 && m < 1e15)) {
        // At 1e-5 the first significant digit is the fifth decimal, so seventeen significant
        // digits end at the twenty-first and 24 leaves room. For 0.1, precision 0 prints "0",
        // which does not read back, and precision 1 prints "0.1" and stops. The longest text, with
        // sign, 15 digits, point and 24 decimals, fits the buffer easily.
        for (int p = 0; p <= 24; ++p) {
            std::snprintf(buffer, sizeof buffer, "%.*f", p, x);
            if (std::strtod(buffer, nullptr) == x) break;
        }
        // Only minus zero gets here with this text: it prints as "-0" at precision 0, and that
        // compares equal to it. A small negative number also prints "-0" at first, but fails the
        // comparison and goes on to more decimals.
        if (std::strcmp(buffer, "-0") == 0) return "0";
        return buffer;
    }
    // Seventeen significant digits identify any double, so the loop ends by a match at the latest
    // on its last round.
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buffer, sizeof buffer, "%.*g", p, x);
        if (std::strtod(buffer, nullptr) == x) break;
    }
    return buffer;
}

TEST(JsonWriter, NumbersMatchThePrecisionLoopEverywhere) {
    // The seed is fixed, so a failure comes back with the same values on the next run.
    std::mt19937_64 random(12345);
    std::vector<double> values;
    for (int i = 0; i < 60000; ++i) {
        // Raw bit patterns spread the values over all exponents and include subnormals, infinities
        // and NaNs, which a uniform range of numbers would hardly ever reach.
        u64 bits = random();
        double x;
        std::memcpy(&x, &bits, 8);
        values.push_back(x);
    }
    // Short decimals, powers of two and values near the range borders, where
    // the rounding interval is lopsided or the format changes.
    for (int i = 0; i < 60000; ++i) {
        int digits = int(random() % 17) + 1;
        // Up to seventeen digits, so the mantissa may pass 2^53 and be rounded when it becomes a
        // double. The exponent below runs from -30 to 19, which puts products on both sides of
        // 1e-5 and 1e15.
        double mantissa = double(random() % u64(std::pow(10.0, digits)));
        int exponent = int(random() % 50) - 30;
        values.push_back(mantissa * std::pow(10.0, exponent));
    }
    // Runs from the smallest subnormal to the largest power of two. Below a power of two the
    // neighbouring doubles lie closer than above it, so the shortest text is easiest to get wrong
    // there.
    for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
    for (double edge : {1e-5, 1e15, 1e-4, 1e16, 0.5, 1.0}) {
        double x = edge;
        // Goes 50 doubles below the edge, then the next loop climbs 100, so the samples run from
        // 50 steps below to 49 above with the edge itself among them.
        for (int i = 0; i < 50; ++i) x = std::nextafter(x, 0.0);
        for (int i = 0; i < 100; ++i) {
            values.push_back(x);
            values.push_back(-x);
            x = std::nextafter(x, 1e300);
        }
    }
    // Counts both kinds of failure below. Only the first ten are printed, so a broken formatter
    // does not flood the log, and the final check still fails on the total.
    int mismatches = 0;
    for (double x : values) {
        std::string fast = writeNumber(x);
        std::string slow = slowNumber(x);
        if (fast != slow && ++mismatches <= 10) ADD_FAILURE() << "%.17g " << x << ": got " << fast << ", rule gives " << slow;
        // A value that is not finite is written as 0, so 0 is what has to read back. This check
        // stands apart from the comparison with slowNumber, so a mistake shared by both ways of
        // writing would still show.
        double back = std::isfinite(x) ? x : 0.0;
        if (std::strtod(fast.c_str(), nullptr) != back && ++mismatches <= 10)
            ADD_FAILURE() << x << " does not read back from " << fast;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"\x01", "\"\\u0001\""},
        {"\x0c", "\"\\u000c\""},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"a/b", "\"a/b\""},
        {"\xc3\xa9\xff", "\"\xc3\xa9\xff\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\t\n\r\b", "\"\\t\\n\\r\\u0008\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        JsonWriter w;
        w.init(nullptr);
        w.string(c.text);
        EXPECT_EQ(writerText(w), c.expected) << "text " << printable(c.text);
        w.destroy();
    }
}

// Writes enough to make the buffer grow many times, with the flag alternating so both layouts are
// used, then checks that the counts return to zero.
TEST(JsonWriter, GrowsOnItsAllocatorAndFreesEverything) {
    test::LiveCheck live;
    test::FailingAllocator counting;
    JsonWriter w;
    w.init(counting.get());
    w.beginArray(false);
    for (int i = 0; i < 5000; ++i) {
        w.beginObject(i % 2 == 0);
        w.key("index");
        w.integer(i);
        w.key("value");
        w.number(i * 0.25);
        w.endObject();
    }
    w.endArray();
    // Shows that the text really came from this allocator; without it, the zero counts after
    // destroy would prove nothing.
    EXPECT_GT(counting.liveBlocks, 0);
    {
        // Lives in its own block so that its arena is gone before the leak check at the end of the
        // test.
        Parsed back(writerText(w));
        ASSERT_NE(back.root, nullptr);
        EXPECT_EQ(back.root->count, 5000u);
    }
    w.destroy();
    EXPECT_EQ(counting.liveBlocks, 0);
    EXPECT_EQ(counting.liveBytes, 0);
    // A zero-filled writer that never saw init must accept destroy, so an owner can clean up
    // without tracking whether it was started.
    JsonWriter zeroed{};
    zeroed.destroy();
    live.expectNoLeak();
}

// The 63 arrays left open are the deepest nesting allowed. EXPECT_DEATH runs its statement in a
// child process, so this process never opens the 64th, and w.destroy() here must free a writer
// whose containers are still open.
TEST(JsonWriterDeathTest, SixtyFourthContainerIsFatal) {
    JsonWriter w;
    w.init(nullptr);
    for (int i = 0; i < 63; ++i) w.beginArray(false);
    EXPECT_DEATH(w.beginArray(false), "assertion failed: depth < 64");
    w.destroy();
}

// ---- reader -------------------------------------------------------------------

struct ParseCase {
    const char* text;
    const char* expected;  // jsonValueText of the root; null: refused
};

const ParseCase kParseCases[] = {
    {" 7 ", "7"},
    {"+1", "1"},
    {"1.", "1"},
    {".5", "0.5"},
    {"-.5e1", "-5"},
    {"007", "7"},
    {"-0", "0"},
    {"1E2", "100"},
    {"1e400", "0"},  // reads as an infinity, written back as 0
    {"\t\r\n[1,2 , 3]\n", "[1,2,3]"},
    {"{\"a\" : {\"b\":[]} , \"c\":null}", "{\"a\":{\"b\":[]},\"c\":null}"},
    {"[true,false,null]", "[true,false,null]"},
    {"\"\\ud834\\udd1e\"", "\"\xf0\x9d\x84\x9e\""},
    {"\"\\uD800x\"", "\"\xed\xa0\x80x\""},
    {"\"\\uDBFF\"", "\"\xed\xaf\xbf\""},
    // A high half pairs only with a low half (DC00 to DFFF); after anything
    // else it stands alone and the next escape is read on its own.
    {"\"\\ud800\\udc00\\udbff\\udfff\"", "\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\""},
    {"\"\\ud800\\u0041\"", "\"\xed\xa0\x80" "A\""},
    {"\"\\ud800\\ud800\"", "\"\xed\xa0\x80\xed\xa0\x80\""},
    {"\"\\ud800\\ue000\"", "\"\xed\xa0\x80\xee\x80\x80\""},
    {"\"\\u00e9\\u0041\\/\\b\\f\"", "\"\xc3\xa9" "A/\\u0008\\u000c\""},
    {"\"a\\u0000b\"", "\"a\""},
    {"\"raw\x01\xff\"", "\"raw\\u0001\xff\""},
    // Refused.
    {"", nullptr},
    {"   ", nullptr},
    {"[1,2,]", nullptr},
    {"{\"a\":1,}", nullptr},
    {"tru", nullptr},
    {"nul", nullptr},
    {"truex", nullptr},
    {"01x", nullptr},
    {"1 2", nullptr},
    {"[1 2]", nullptr},
    {"-", nullptr},
    {".", nullptr},
    {"1e", nullptr},
    {"1e+", nullptr},
    {"1-2", nullptr},
    {"1.2.3", nullptr},
    {"0x10", nullptr},
    {"Infinity", nullptr},
    {"-nan", nullptr},
    {"[", nullptr},
    {"[1", nullptr},
    {"{\"a\"}", nullptr},
    {"{\"a\" 1}", nullptr},
    {"{1:2}", nullptr},
    {"{\"a\":1]", nullptr},
    {"\"abc", nullptr},
    {"\"abc\\\"", nullptr},
    {"\"\\x\"", nullptr},
    {"\"\\u12\"", nullptr},
    {"\"\\u12g4\"", nullptr},
    {"\"\\ud800\\u12\"", nullptr},
    {"\"\\ud800\\uzzzz\"", nullptr},
    {"[1]x", nullptr},
    {"\xef\xbb\xbf{}", nullptr},
    {"[\f]", nullptr},
    // 63 digits are one number; a 64th digit is left over and refused.
    {"123456789012345678901234567890123456789012345678901234567890123", "1.2345678901234569e+62"},
    {"1234567890123456789012345678901234567890123456789012345678901234", nullptr},
};

// A null expectation means the parser must return no root at all. The accepted and refused
// directions are reported separately, so the message shows what was wrongly built or wrongly
// turned down.
TEST(JsonParse, Cases) {
    for (const ParseCase& c : kParseCases) {
        Parsed p(c.text);
        if (!c.expected) {
            EXPECT_EQ(p.root, nullptr) << "input " << printable(c.text) << " was accepted as " << printable(compact(p.root));
        } else if (!p.root) {
            ADD_FAILURE() << "input " << printable(c.text) << " was refused; expected " << printable(c.expected);
        } else {
            EXPECT_EQ(compact(p.root), c.expected) << "input " << printable(c.text);
        }
    }
}

// Deferred arrays: a parse that leaves a song's notes unbuilt must take and
// refuse exactly what a full parse does, and build the same items later.
const JsonDefer kNotesOfClips = {"clips", "notes"};

// Puts the value in the second clip, after one without notes, so deferring has to work past the
// first item of the list.
std::string inNotes(const std::string& value) { return "{\"clips\":[{\"id\":1},{\"notes\":" + value + "}]}"; }

// Follows the exact shape made by inNotes, and needs both clips to be present. A refused parse
// gives null. The get calls also leave read marks, which a later test relies on.
JsonValue* notesOf(JsonValue* root) { return root ? root->get("clips")->child->next->get("notes") : nullptr; }

TEST(JsonParse, DeferredArraysTakeAndRefuseWhatBuiltOnesDo) {
    // The "[0," prefix makes each value start as an array, since only an array can be deferred. An
    // empty case text becomes "[0,]", which both parses must refuse.
    std::vector<std::string> values;
    for (const ParseCase& c : kParseCases) values.push_back("[0," + std::string(c.text) + "]");
    // Around the nesting limit: the notes array sits four deep.
    for (int depth : {251, 252, 253}) values.push_back(std::string(depth, '[') + std::string(depth, ']'));
    // Counts arrays that really were deferred. If deferring stopped working or the accepted inputs
    // shrank, the comparisons could pass without testing much, so the end of the test asks for
    // more than twenty.
    u32 deferred = 0;
    for (const std::string& value : values) {
        std::string text = inNotes(value);
        // The full parse is the reference. Both parses read the same string, which stays in place
        // until the deferred span has been expanded.
        Parsed built(text);
        Arena arena;
        arena.init(nullptr, 4096);
        JsonValue* root = jsonParse(text.data(), text.size(), &arena, &kNotesOfClips);
        // Acceptance has to agree already at parse time: an error inside the notes may not wait
        // until they are expanded.
        EXPECT_EQ(root != nullptr, built.root != nullptr) << printable(value);
        if (root && built.root) {
            JsonValue* notes = notesOf(root);
            EXPECT_EQ(notes->deferred, 1) << printable(value);
            deferred += notes->deferred;
            EXPECT_EQ(notes->child, nullptr);
            // The span runs from the opening to the closing bracket and nothing more, so it can be
            // parsed later by itself.
            EXPECT_EQ(std::string(notes->source, notes->sourceLength), value);
            Arena items;
            // A separate arena shows that the items may be built away from the deferred node, and
            // so be dropped before the rest of the tree.
            items.init(nullptr, 4096);
            JsonValue* expanded = jsonExpand(notes, &items);
            EXPECT_EQ(compact(expanded), compact(notesOf(built.root))) << printable(value);
            // The span holds only the value, so the name has to be carried over from the deferred
            // node.
            EXPECT_STREQ(expanded->key, "notes");
            items.destroy();
        }
        arena.destroy();
    }
    EXPECT_GT(deferred, 20u);
}

// Deferring needs one exact path: a root object, its "clips" array, an object as item, and a
// "notes" array directly in that item. The cases that expect no deferral each break one step of
// it. The second case also has "notes" in the root, which must be built, so still only one node
// counts.
TEST(JsonParse, OnlyTheNamedArraysAreDeferred) {
    struct Case {
        const char* text;
        bool deferred;
    } cases[] = {
        {R"({"clips":[{"notes":[1,2]}]})", true},
        {R"({"clips":[{"notes": [ ] }], "notes":[3]})", true},
        {R"({"clips":[{"notes":{"a":1}}]})", false},       // not an array
        {R"({"clips":{"x":{"notes":[1]}}})", false},       // the list is no array
        {R"({"other":[{"notes":[1]}]})", false},           // another list
        {R"({"clips":[{"x":{"notes":[1]}}]})", false},     // deeper
        {R"({"clips":[[{"notes":[1]}]]})", false},         // items that are arrays
        {R"([{"clips":[{"notes":[1]}]}])", false},         // the root is no object
    };
    for (const Case& c : cases) {
        Arena arena;
        arena.init(nullptr, 1024);
        JsonValue* root = jsonParse(c.text, std::strlen(c.text), &arena, &kNotesOfClips);
        ASSERT_NE(root, nullptr) << c.text;
        u32 found = 0;
        // Walks the whole tree with an explicit stack and adds up the flags, so a node deferred at
        // an unexpected place is found too. A deferred node has no children, so the walk ends
        // there.
        std::vector<JsonValue*> stack = {root};
        while (!stack.empty()) {
            JsonValue* v = stack.back();
            stack.pop_back();
            found += v->deferred;
            for (JsonValue* child = v->child; child; child = child->next) stack.push_back(child);
        }
        EXPECT_EQ(found, c.deferred ? 1u : 0u) << c.text;
        arena.destroy();
    }
    // Expanding keeps the read mark, and leaves a built node and null as they are.
    Parsed plain(R"({"a":[1]})");
    // Comparing pointers shows that a node which is already built comes back itself, not as a
    // copy.
    EXPECT_EQ(jsonExpand(plain.root, &plain.arena), plain.root);
    EXPECT_EQ(jsonExpand(nullptr, &plain.arena), nullptr);
    std::string text = inNotes("[{\"fret\":3}]");
    Arena arena;
    arena.init(nullptr, 1024);
    JsonValue* root = jsonParse(text.data(), text.size(), &arena, &kNotesOfClips);
    // notesOf looks the array up and so marks it as read before it is expanded; the new node must
    // then show the mark too. Here the items go into the arena that already holds the tree.
    JsonValue* expanded = jsonExpand(notesOf(root), &arena);
    EXPECT_EQ(expanded->readMark, 1);
    EXPECT_EQ(expanded->count, 1u);
    EXPECT_EQ(expanded->child->integer("fret", 0), 3);
    arena.destroy();
}

TEST(JsonParse, TextNeedNotBeTerminated) {
    Arena arena;
    arena.init(nullptr, 1024);
    // The parser is given pieces of this text by length. Four bytes are "[123", an unclosed array
    // and so refused, while three bytes from the second one are "123", although more digits follow
    // in memory.
    const char text[] = "[12345]";
    // Cut inside the number and inside the literal: no byte past the length is read.
    EXPECT_EQ(jsonParse(text, 4, &arena), nullptr);
    JsonValue* v = jsonParse(text + 1, 3, &arena);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number, 123);
    EXPECT_EQ(jsonParse("true", 3, &arena), nullptr);
    // The length stops before the closing quotation mark, so the string counts as unclosed even
    // though the mark is the next byte.
    EXPECT_EQ(jsonParse("\"ab\"", 3, &arena), nullptr);
    arena.destroy();
}

// The deepest accepted level is 256, and a plain value counts as a level as well. For objects the
// loop therefore opens depth - 1 of them and puts the number 1 at the bottom: 255 objects and the
// number pass, 256 objects and the number do not.
TEST(JsonParse, NestingLimit) {
    for (int depth : {255, 256, 257, 300}) {
        std::string text = std::string(depth, '[') + std::string(depth, ']');
        Parsed p(text);
        EXPECT_EQ(p.root != nullptr, depth <= 256) << depth << " nested arrays";
        std::string objects;
        for (int i = 0; i < depth - 1; ++i) objects += "{\"a\":";
        objects += "1" + std::string(depth - 1, '}');
        Parsed q(objects);
        EXPECT_EQ(q.root != nullptr, depth <= 256) << depth << " levels of objects";
    }
}

TEST(JsonParse, NodesAndSourceSpans) {
    // Spaces are scattered around values and separators on purpose, so a span that starts too
    // early or ends too late shows up. The string is declared before the Parsed, so it outlives
    // the spans compared below.
    std::string text = "  {\"a\": [1, -2.5e1 ,\"x\\n\"], \"b\" :{ } , \"c\":true}  ";
    Parsed p(text);
    JsonValue* root = p.root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, kJsonObject);
    EXPECT_EQ(root->key, nullptr);
    EXPECT_EQ(root->count, 3u);
    // The outer spaces are left out, while spaces inside the object stay exactly as written.
    EXPECT_EQ(std::string(root->source, root->sourceLength), "{\"a\": [1, -2.5e1 ,\"x\\n\"], \"b\" :{ } , \"c\":true}");
    JsonValue* a = root->child;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->key, "a");
    EXPECT_EQ(a->kind, kJsonArray);
    EXPECT_EQ(a->count, 3u);
    EXPECT_EQ(std::string(a->source, a->sourceLength), "[1, -2.5e1 ,\"x\\n\"]");
    // Source text expected for each item. The number spans stop before the space or comma that
    // follows, and the string span keeps its quotation marks and the undecoded escape, unlike the
    // string field checked further down.
    struct Item {
        u8 kind;
        const char* source;
    } items[] = {{kJsonNumber, "1"}, {kJsonNumber, "-2.5e1"}, {kJsonString, "\"x\\n\""}};
    JsonValue* item = a->child;
    for (const Item& expected : items) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->kind, expected.kind);
        EXPECT_EQ(item->key, nullptr);
        EXPECT_EQ(std::string(item->source, item->sourceLength), expected.source);
        item = item->next;
    }
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(a->child->next->number, -25);
    EXPECT_STREQ(a->child->next->next->string, "x\n");
    JsonValue* b = a->next;
    EXPECT_EQ(std::string(b->source, b->sourceLength), "{ }");
    EXPECT_EQ(b->count, 0u);
    EXPECT_EQ(b->child, nullptr);
    JsonValue* c = b->next;
    EXPECT_EQ(c->kind, kJsonBoolean);
    EXPECT_EQ(c->boolean, 1);
    EXPECT_EQ(std::string(c->source, c->sourceLength), "true");
    EXPECT_EQ(c->next, nullptr);
}

// A default replaces a member that is missing, of another kind or infinite. Integer lookups round
// halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and they still take 9e15 but fall back
// to the default for 1e16. With a repeated name the first member wins.
TEST(JsonValue, LookupsTakeDefaultsAndMarkWhatTheyRead) {
    Parsed p(R"({"half":2.5,"minusHalf":-2.5,"big":1e16,"edge":9e15,"text":"hi","n":3,"yes":true,
                 "dup":1,"dup":2,"inf":1e999,"never":0})");
    JsonValue* root = p.root;
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* name;
        i64 expected;
    } integers[] = {{"half", 3}, {"minusHalf", -3}, {"big", 5}, {"edge", 9000000000000000}, {"text", 5},
                    {"missing", 5}, {"yes", 5}, {"inf", 5}, {"dup", 1}};
    for (const Case& c : integers) EXPECT_EQ(root->integer(c.name, 5), c.expected) << c.name;
    EXPECT_EQ(root->num("half", 0), 2.5);
    EXPECT_EQ(root->num("inf", -1), -1);
    EXPECT_EQ(root->num("text", -1), -1);
    EXPECT_TRUE(root->flag("yes", false));
    EXPECT_TRUE(root->flag("n", true));
    EXPECT_STREQ(root->str("text", "d"), "hi");
    // Kept in a variable because the next line compares addresses, and two equal string literals
    // need not share one.
    const char* fallback = "d";
    EXPECT_EQ(root->str("n", fallback), fallback);
    // Every member looked up is marked, whatever its kind; the second "dup"
    // and "never" were not.
    for (JsonValue* m = root->child; m; m = m->next) {
        // Both members are named "dup", so the value 2 tells the second from the first.
        bool second = std::strcmp(m->key, "dup") == 0 && m->number == 2;
        bool expected = !second && std::strcmp(m->key, "never") != 0;
        EXPECT_EQ(m->readMark, expected ? 1 : 0) << m->key << (second ? " (second)" : "");
    }
    EXPECT_EQ(root->child->get("x"), nullptr);  // not an object
    // A lookup marks the member it finds, not the object it searches.
    EXPECT_EQ(root->readMark, 0);
}

// Each number text, framed by `frame` into a whole input, is taken exactly
// when strtod takes all of it, and every number read has strtod's bits.
template <typename Frame>
void expectReadAsStrtod(const std::vector<std::string>& texts, Frame frame) {
    // Ten messages at most are printed, but every differing text counts toward the final check.
    int mismatches = 0;
    Arena arena;
    arena.init(nullptr, 1 << 16);
    for (const std::string& t : texts) {
        char* used = nullptr;
        double expected = std::strtod(t.c_str(), &used);
        // For an empty text, strtod stops at the start, which is also the end, so the test for
        // emptiness is needed. Callers keep their texts within the 63 bytes the parser takes as
        // one number; a longer one would differ from strtod by rule.
        bool whole = used == t.c_str() + t.size() && !t.empty();
        std::string text = frame(t);
        JsonValue* v = jsonParse(text.data(), text.size(), &arena);
        bool same = (v != nullptr) == whole;
        // If the frame made an array, all its items are compared; otherwise the root is the only
        // number. The loop below stops after the root in that case and follows next only through
        // array items.
        const JsonValue* first = v && v->kind == kJsonArray ? v->child : v;
        for (const JsonValue* item = first; same && item; item = item == v ? nullptr : item->next)
            same = item->kind == kJsonNumber && std::memcmp(&item->number, &expected, 8) == 0;
        // The memcmp above compares bits rather than values, so reading "-0" as plus zero counts
        // as a mismatch, which == would let through.
        if (!same && ++mismatches <= 10) ADD_FAILURE() << "number text " << t << ": strtod " << (whole ? "takes it" : "stops early");
    }
    arena.destroy();
    EXPECT_EQ(mismatches, 0);
}

TEST(JsonParse, NumbersReadExactlyAsStrtod) {
    // Chosen at places where a quick conversion goes wrong: around 2^53 and 2^64, at the smallest
    // normal and largest finite doubles, with huge exponents, and with more digits than a 64-bit
    // integer holds.
    std::vector<std::string> texts = {
        "0", "-0", "+0", "0.0", "00.000e-5", "1", "9007199254740992", "9007199254740993", "9007199254740991",
        "18446744073709551615", "18446744073709551616", "1234567890123456789", "12345678901234567890",
        "0.1", "0.30000000000000004", "1e22", "1e23", "1e-22", "1e-23", "123456789e-22", "4.9e-324",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308", "1.7976931348623159e308",
        "1e-400", "-1e400", "0e99999999999999999999", "1e-99999999999999999", ".1e1", "1.e1", "+.7",
        "0.000000000000000000000000000000000000000001", "100000000000000000000000e-20",
        "3.141592653589793238462643383279502884197", "8.988465674311579e307", "1.00000000000000011102230246251565404236316680908203125",
    };
    std::mt19937_64 random(99);
    // Fifteen characters can be drawn; the modulus below leaves out the closing NUL.
    const char kAlphabet[] = "0123456789.eE+-";
    for (int i = 0; i < 100000; ++i) {
        std::string s;
        int kind = int(random() % 3);
        // Most of these strings are not numbers. They test that the parser gives up exactly where
        // strtod stops short of the end.
        if (kind == 0) {  // any bytes of the alphabet
            int n = int(random() % 12) + 1;
            for (int j = 0; j < n; ++j) s += kAlphabet[random() % 15];
        } else {  // well formed, short or long
            if (random() % 2) s += "-";
            // Up to 17 digits for the short kind and up to 25 for the long one, which goes beyond
            // what 64 bits can hold.
            int n = int(random() % (kind == 1 ? 17 : 25)) + 1;
            for (int j = 0; j < n; ++j) s += char('0' + random() % 10);
            // The point may land anywhere, even before the minus sign, so some of these are
            // malformed as well and strtod decides which.
            if (random() % 2) s.insert(random() % (s.size() + 1), ".");
            if (random() % 2) s += "e" + std::to_string(int(random() % 80) - 40);
        }
        texts.push_back(s);
    }
    // The bare number is the whole input.
    expectReadAsStrtod(texts, [](const std::string& t) { return t; });
}

// Names, strings and numbers with more text after them are read by shorter
// routes than the same values at the very end of the input; both must give
// what the general rules give. Each value below is read both ways.
TEST(JsonParse, NumbersFollowedByMoreTextReadExactlyAsStrtod) {
    // Grouped around seven and eight digits, counted before, after or across the point, together
    // with signs and points that have no digit beside them. One malformed item must make the
    // parser refuse the whole array.
    std::vector<std::string> texts = {
        "0", "-0", "7", "-7", "1234567", "-1234567", "12345678", "123456789", "9999999.9999999",
        "1234567.1234567", "12345678.1", "1.12345678", "0.1", "0.2", "0.3", "-0.0000001", "0.0000000",
        "00000001", "0000000.1", "1.", "-1.", "-.5", ".5", "-.", "-", "1.5e3", "1.5E-3", "1e5", "-1.0e+2",
        "87.5", "100.25", "2.5", "3.1415926", "9007199254740993", "0.30000000000000004", "1..2", "1.2.3",
        "--1", "1-", "1+", "+1", "1e", "7.e1",
    };
    std::mt19937_64 random(17);
    for (int i = 0; i < 20000; ++i) {
        std::string s = random() % 2 ? "-" : "";
        int n = int(random() % 16) + 1;
        for (int j = 0; j < n; ++j) s += char('0' + random() % 10);
        // Counted back from the end by at most n, so the point lands between, before or after the
        // digits but never before the sign. For "-123" the possible places are 1 to 4.
        if (random() % 2) s.insert(s.size() - random() % (n + 1), ".");
        if (random() % 8 == 0) s += "e" + std::to_string(int(random() % 40) - 20);
        texts.push_back(s);
    }
    // The first item has room after it, the last one sits at the end.
    expectReadAsStrtod(texts, [](const std::string& t) { return "[" + t + ", " + t + "    ,\n" + t + "]"; });
}

// Short names share their text through a small table, so names of other
// lengths keep landing in a slot that holds a shorter one; its text must not
// be read past its end (an arena of tiny blocks gives each text a block of
// its own, so AddressSanitizer sees any read past one).
TEST(JsonParse, NamesMeetingShorterNamesInTheirSlot) {
    std::mt19937_64 random(5);
    std::vector<std::string> names;
    std::string text = "{";
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        // Lengths run from 1 to 24, the range in which equal names share one text. Very short
        // names will repeat among 3000, and each repetition must still become a member of its own.
        int length = int(random() % 24) + 1;
        for (int j = 0; j < length; ++j) name += char('a' + random() % 26);
        names.push_back(name);
        text += (i ? ",\"" : "\"") + name + "\":" + std::to_string(i);
    }
    text += "}";
    // Room after the text, so the parse takes its quickest routes throughout.
    text += std::string(64, ' ');
    Arena arena;
    // The smallest block size, so that one text does not sit next to another in a shared block,
    // where a read past its end would go unnoticed.
    arena.init(nullptr, 1);
    JsonValue* root = jsonParse(text.data(), text.size(), &arena);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->count, names.size());
    int i = 0;
    for (const JsonValue* m = root->child; m; m = m->next, ++i) {
        // Each value is its name's index, so a name taken from the wrong slot shows up as a
        // mismatch at a known position.
        EXPECT_EQ(m->key, names[i]) << i;
        EXPECT_EQ(m->number, i);
    }
    arena.destroy();
}

TEST(JsonParse, NamesAndStringsOfEveryLength) {
    // Every length up to 40, and for each a twin with one byte changed at
    // every place, so a comparison that skips a byte shows; escapes at the
    // start, the middle and the end.
    std::vector<std::string> plain;
    for (int n = 0; n <= 40; ++n) {
        std::string base;
        // Stepping by 7 visits all 26 letters before repeating, so nearby bytes differ. All are
        // lowercase, so the 'Z' in a twin always changes the byte it replaces.
        for (int i = 0; i < n; ++i) base += char('a' + (i * 7) % 26);
        plain.push_back(base);
        for (int i = 0; i < n; ++i) {
            std::string twin = base;
            twin[i] = 'Z';
            plain.push_back(twin);
        }
    }
    struct Case {
        std::string json;  // between the quotation marks
        std::string text;  // decoded
    };
    std::vector<Case> cases;
    for (const std::string& s : plain) cases.push_back({s, s});
    // Lengths just below, at and above 8, 16 and 24, where a reader that takes several bytes at a
    // time would switch steps.
    for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33}) {
        std::string base(n, 'q');
        // The escape goes before, inside and after the plain bytes. With n = 0 the three places
        // coincide, which only repeats a case.
        for (int at : {0, n / 2, n}) {
            cases.push_back({base.substr(0, at) + "\\n" + base.substr(at), base.substr(0, at) + "\n" + base.substr(at)});
            cases.push_back({base.substr(0, at) + "\\u00e9" + base.substr(at), base.substr(0, at) + "\xc3\xa9" + base.substr(at)});
        }
    }
    // Each as a member name and as a string value, twice over, the second
    // time after every other one, with room after all but the last.
    std::string text = "{";
    // In the second round the names have been met before, so they are compared with text that is
    // already stored rather than stored for the first time.
    for (int round = 0; round < 2; ++round) {
        for (u64 i = 0; i < cases.size(); ++i) text += "\"" + cases[i].json + "\": \"" + cases[i].json + "\",\n  ";
    }
    // Nothing but the closing brace follows this member, so its value is read close to the end of
    // the input.
    text += "\"" + cases.back().json + "\":\"" + cases.back().json + "\"}";
    Parsed p(text);
    ASSERT_NE(p.root, nullptr);
    const JsonValue* m = p.root->child;
    // Members must come back in text order, so m walks through them in step with two passes over
    // the cases and ends on the extra last member.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(std::string(m->key), c.text) << "name " << printable(c.json);
            EXPECT_EQ(m->kind, kJsonString);
            EXPECT_EQ(std::string(m->string), c.text) << "string " << printable(c.json);
            m = m->next;
        }
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->key), cases.back().text);
    EXPECT_EQ(m->next, nullptr);
    // Alone, at the end of the input.
    for (const Case& c : cases) {
        // The input is a temporary that is gone when the checks run, so the key and the string
        // must have been stored apart from it.
        Parsed alone("{\"" + c.json + "\":\"" + c.json + "\"}");
        ASSERT_NE(alone.root, nullptr) << printable(c.json);
        EXPECT_EQ(std::string(alone.root->child->key), c.text);
        EXPECT_EQ(std::string(alone.root->child->string), c.text);
    }
}

TEST(JsonParse, RepeatedShortNamesShareTheirText) {
    std::string text = "[";
    // Each copy ends in a comma, so the empty object added after the loop completes the array. Its
    // count of 0 also stops the comparison loop below before it would run out of items.
    for (int i = 0; i < 50; ++i) text += R"({"id": 1, "tick": 2, "aVeryLongMemberName": 3, "anEvenLongerMemberNameStill": 4}, )";
    text += "{}]";
    Parsed p(text);
    ASSERT_NE(p.root, nullptr);
    const JsonValue* first = p.root->child;
    for (const JsonValue* item = first->next; item->count; item = item->next) {
        const JsonValue* a = first->child;
        for (const JsonValue* b = item->child; b; b = b->next, a = a->next) {
            EXPECT_STREQ(a->key, b->key);
            // Up to 24 bytes a name is made once.
            EXPECT_EQ(a->key == b->key, std::strlen(a->key) <= 24) << a->key;
        }
    }
}

TEST(JsonParse, ArenaBlocksGoBackWhateverTheirSize) {
    // The run of 3000 bytes is larger than most of the block sizes tried below, so the arena has
    // to provide for a request bigger than its normal block.
    std::string text = R"({"name":"Am","frets":[0,2,2,1,0,null],"long":")" + std::string(3000, 'x') +
                       R"(\n","nested":{"a":{"b":[true,false,"\u00e9"]}}})";
    std::string expected;
    {
        // The reference is taken with the default block size, and its arena is released before the
        // counted runs start.
        Parsed once(text);
        ASSERT_NE(once.root, nullptr);
        expected = compact(once.root);
    }
    for (u64 blockSize : {u64(1), u64(16), u64(64), u64(100), u64(256), u64(4096), u64(1) << 20}) {
        test::FailingAllocator counting;
        Arena arena;
        arena.init(counting.get(), blockSize);
        JsonValue* root = jsonParse(text.data(), text.size(), &arena);
        ASSERT_NE(root, nullptr) << "block size " << blockSize;
        EXPECT_EQ(compact(root), expected) << "block size " << blockSize;
        // A refused text leaves its nodes in the arena until it goes.
        EXPECT_EQ(jsonParse(text.data(), text.size() - 1, &arena), nullptr);
        arena.destroy();
        // Proves that the arena used the counting allocator, without which the zero counts below
        // would mean nothing.
        EXPECT_GT(counting.calls, 0u);
        EXPECT_EQ(counting.liveBlocks, 0) << "block size " << blockSize;
        EXPECT_EQ(counting.liveBytes, 0) << "block size " << blockSize;
    }
}

// ---- the public conformance corpus -------------------------------------------

// Refusals the corpus expects that this reader does not make, on purpose: it
// reads numbers as strtod does, and it takes string bytes as they come.
const std::set<std::string> kAcceptedOnPurpose = {
    "n_number_+1.json",                           // leading plus sign
    "n_number_-01.json",                          // leading zero
    "n_number_-2..json",                          // trailing point
    "n_number_.2e-3.json",                        // leading point
    "n_number_0.e1.json",                         // point with no fraction digits
    "n_number_2.e+3.json",                        // point with no fraction digits
    "n_number_2.e-3.json",                        // point with no fraction digits
    "n_number_2.e3.json",                         // point with no fraction digits
    "n_number_neg_int_starting_with_zero.json",   // leading zero
    "n_number_neg_real_without_int_part.json",    // leading point
    "n_number_real_without_fractional_part.json", // trailing point
    "n_number_starting_with_dot.json",            // leading point
    "n_number_with_leading_zero.json",            // leading zero
    "n_string_unescaped_ctrl_char.json",          // control bytes are copied unchanged
    "n_string_unescaped_newline.json",            // control bytes are copied unchanged
    "n_string_unescaped_tab.json",                // control bytes are copied unchanged
};

// Texts the corpus accepts that this reader refuses on purpose.
const std::set<std::string> kRefusedOnPurpose = {
    "y_number_double_close_to_zero.json",  // a number text longer than 63 bytes
};

TEST(JsonParse, ConformanceCorpus) {
    // An empty path means there is no test data; the test is then skipped instead of failed, as it
    // is when the folder cannot be opened.
    std::string base = test::testdataDir();
    std::string dir = base.empty() ? "" : base + "/json-test-suite/test_parsing";
    DIR* folder = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!folder) GTEST_SKIP() << "the JSON conformance corpus is absent (json-test-suite/test_parsing)";
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        // The length is tested first because size() - 5 is unsigned and would wrap around for a
        // shorter name.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
    }
    closedir(folder);
    // Guards against an incomplete folder, where few files would make the comparison look better
    // than it is. The folder is closed before this line, since a failed ASSERT returns at once.
    ASSERT_GT(names.size(), 100u);
    std::set<std::string> acceptedNo, refusedYes;
    for (const std::string& name : names) {
        std::string text = test::readText(dir + "/" + name);
        Parsed p(text, 1024);
        if (p.root) {
            // Whatever is accepted writes back as JSON that reads the same.
            std::string once = compact(p.root);
            Parsed again(once);
            EXPECT_NE(again.root, nullptr) << name;
            if (again.root) {
                EXPECT_EQ(compact(again.root), once) << name;
            }
        }
        // The first letter of a file name gives the expected outcome: n must be refused and y
        // accepted. Files with another first letter only go through the round trip above.
        if (name[0] == 'n' && p.root) acceptedNo.insert(name);
        if (name[0] == 'y' && !p.root) refusedYes.insert(name);
    }
    for (const std::string& name : acceptedNo) EXPECT_TRUE(kAcceptedOnPurpose.count(name)) << name << " was accepted";
    // Checks the list in the other direction, so an entry has to be removed once the reader
    // refuses that text, and a missing file shows as well.
    for (const std::string& name : kAcceptedOnPurpose) EXPECT_TRUE(acceptedNo.count(name)) << name << " is listed but refused";
    for (const std::string& name : refusedYes) EXPECT_TRUE(kRefusedOnPurpose.count(name)) << name << " was refused";
}

// ---- compact text for answers --------------------------------------------------

std::string quoted(const char* s) {
    Array<char> out;
    out.init(nullptr);
    jsonQuote(out, s);
    std::string text(out.items ? out.items : "", out.count);
    // The last counted byte is the closing quotation mark, so a terminating NUL, if there is one,
    // is not part of the count.
    EXPECT_EQ(out.items[out.count - 1], '"');
    EXPECT_GT(out.capacity, out.count) << "room for a NUL is kept";
    out.release();
    return text;
}

TEST(JsonText, Quote) {
    struct Case {
        const char* s;
        const char* expected;
    } cases[] = {
        {"\t\n\x01\xc3\xa9", "\"\\t\\n\\u0001\xc3\xa9\""},
        {nullptr, "\"\""},
        {"\"\\/\r\x7f\x1b", "\"\\\"\\\\/\\r\x7f\\u001b\""},
    };
    // The null case is swapped for a label in the message, because a std::string cannot be built
    // from a null pointer.
    for (const Case& c : cases) EXPECT_EQ(quoted(c.s), c.expected) << printable(c.s ? c.s : "(null)");
}

// Numbers here do not follow JsonWriter's shortest form: 0.1 comes out with seventeen significant
// digits as 0.10000000000000001. Whole numbers such as 9e15 are spelled out, the sign of minus
// zero is dropped, and no space is written between items.
TEST(JsonText, ValueText) {
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {"3", "3"},
        {"3.5", "3.5"},
        {"0.1", "0.10000000000000001"},
        {"1e20", "1e+20"},
        {"-0.0", "0"},
        {"8999999999999999", "8999999999999999"},
        {"9e15", "9000000000000000"},
        {"-4.5e15", "-4500000000000000"},
        {"{ \"a\" : [ 1 , { } , [ ] ] , \"b\" : \"x\\ty\" , \"\" : false }", "{\"a\":[1,{},[]],\"b\":\"x\\ty\",\"\":false}"},
    };
    for (const Case& c : cases) {
        Parsed p(c.json);
        ASSERT_NE(p.root, nullptr) << c.json;
        EXPECT_EQ(compact(p.root), c.expected) << c.json;
    }
    EXPECT_EQ(compact(nullptr), "null");
    // Hand-made nodes: a member without a key and a number that is no JSON.
    JsonValue member{};
    member.kind = kJsonNumber;
    member.number = std::nan("");
    JsonValue object{};
    object.kind = kJsonObject;
    object.child = &member;
    object.count = 1;
    EXPECT_EQ(compact(&object), "{\"\":0}");
    // With all fields zero the node is written as null, so a cleared JsonValue is a usable null
    // value.
    JsonValue empty{};
    EXPECT_EQ(compact(&empty), "null");
}

}  // namespace
}  // namespace vx
