/*
 * Checks the XML parser by flattening each parsed tree into one line of text and comparing that
 * line with an expected string. The table-driven tests send their inputs through parseToText,
 * which parses once with copied strings and once in place and demands the same line from both. The
 * other tests call the parser directly to look at lookups, memory use, the node and byte limits,
 * and failing allocations. Nodes live in an Arena, so a test reads or flattens a tree before it
 * resets or destroys the arena that holds it.
 */
#include <cstring>
#include <memory>
#include <string>

#include "core/base/Arena.h"
#include "core/io/Xml.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The tree as one line: name, attributes in braces, text in quotes, children
// in parentheses; "null" for a refused document.
void describe(const XmlNode* node, std::string* out) {
    *out += node->name;
    // Braces appear only when there are attributes, while the quotes around the text are written
    // even for empty text. A bare `<a/>` therefore comes out as `a""`.
    if (node->attributes) {
        *out += "{";
        for (const XmlAttribute* a = node->attributes; a; a = a->next) {
            *out += a->name;
            *out += "=";
            *out += a->value;
            if (a->next) *out += ",";
        }
        *out += "}";
    }
    *out += "\"";
    *out += node->text;
    *out += "\"";
    if (node->firstChild) {
        *out += "(";
        for (const XmlNode* c = node->firstChild; c; c = c->nextSibling) {
            // Recursion goes one call deeper per level of the tree, so its depth is bounded by the
            // nesting limit of the parser, which DepthLimit pins at 256.
            describe(c, out);
            if (c->nextSibling) *out += ",";
        }
        *out += ")";
    }
}

// Parses a copy of exactly `input.size()` bytes (no terminating NUL, so an
// overread shows under AddressSanitizer), copying the strings or in place.
std::string parseToTextBy(const std::string& input, bool inPlace) {
    // The buffer is made afresh on each call because parsing in place writes into it; a second
    // parse of the same bytes would see a changed document. Empty input still gets one byte, but
    // the parser is told the length is 0.
    std::unique_ptr<char[]> exact(new char[input.size() ? input.size() : 1]);
    if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
    Arena arena;
    arena.init(nullptr, 4096);
    XmlNode* root = inPlace ? xmlParseInPlace(exact.get(), input.size(), &arena)
                            : xmlParse(exact.get(), input.size(), &arena);
    std::string out = "null";
    if (root) {
        out.clear();
        // The tree is flattened into an owned string before the arena is destroyed and `exact` is
        // freed. After an in-place parse the names and texts point into `exact`, so neither may go
        // first.
        describe(root, &out);
    }
    arena.destroy();
    return out;
}

// The tree of `input`; parsing in place must give the very same tree.
std::string parseToText(const std::string& input) {
    std::string copied = parseToTextBy(input, false);
    // A difference is reported but does not stop the test, and the copied result still goes back
    // to the caller for comparison with the table.
    EXPECT_EQ(parseToTextBy(input, true), copied) << input;
    return copied;
}

struct XmlCase {
    const char* input;
    const char* expected;
};

void checkCases(const XmlCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // The input turns from a C string into a std::string here, so it ends at its first NUL; a
        // case with an embedded NUL cannot be written in these tables.
        std::string got = parseToText(cases[i].input);
        EXPECT_EQ(got, cases[i].expected) << "input: " << cases[i].input;
    }
}

// Elements sit inside one another, not side by side: nested(2) is `<a><a></a></a>`.
std::string nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
}

// Text of an element is joined across its children and comments, whitespace kept: ` x ` before
// `<b/>` and ` y ` after it give ` x  y ` with two spaces. CDATA is taken literally, so `&lt;`
// stays four characters inside it and becomes `<` outside. Whatever follows the root element is
// ignored.
TEST(XmlTest, Structure) {
    static const XmlCase kCases[] = {
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n"
         "<!DOCTYPE score-partwise PUBLIC \"-//X//DTD 3.1//EN\" \"http://x/partwise.dtd\">\n"
         "<score-partwise version=\"3.1\"><part id=\"P1\"/></score-partwise>",
         "score-partwise{version=3.1}\"\"(part{id=P1}\"\")"},
        {"<a/>", "a\"\""},
        {"<a></a>", "a\"\""},
        {"<a> x <b/> y </a>", "a\" x  y \"(b\"\")"},
        {"<a>1<![CDATA[<&>]]>2</a>", "a\"1<&>2\""},
        {"<a><![CDATA[&lt;]]>&lt;</a>", "a\"&lt;<\""},
        {"<a><![CDATA[]]></a>", "a\"\""},
        {"<a>x<!-- <b/> -->y<?pi z?>z</a>", "a\"xyz\""},
        {"<a><b>1</b><c>2</c><b>3</b></a>", "a\"\"(b\"1\",c\"2\",b\"3\")"},
        {"<a b = '1' c=\"2\" d='\"'/>", "a{b=1,c=2,d=\"}\"\""},
        {"<a b=\"x>y<z\"/>", "a{b=x>y<z}\"\""},
        {"<x:a x:b=\"1\">t</x:a >", "x:a{x:b=1}\"t\""},
        {"<a\tb='1'\r\n/>", "a{b=1}\"\""},
        {"<a/> trailing <junk", "a\"\""},
        {"  \n<a/>", "a\"\""},
        {"<a>\n  <b/>\n</a>", "a\"\n  \n\"(b\"\")"},
    };
    checkCases(kCases, std::size(kCases));
}

// A semicolon is looked for within ten bytes after the ampersand. `&#12345678;` has it exactly ten
// bytes on, so it counts as a reference and becomes U+FFFD; with one digit more the text stays as
// written. Decoding is a single pass: `&amp;lt;` yields `&lt;` and is not decoded again.
TEST(XmlTest, Entities) {
    static const XmlCase kCases[] = {
        {"<a v=\"&lt;&#65;&#x42;&junk;\"/>", "a{v=<AB&junk;}\"\""},
        {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "a\"<>&\"'\""},
        {"<a>&#xZ1;</a>", "a\"\xEF\xBF\xBD\""},
        {"<a>&#6A;</a>", "a\"\xEF\xBF\xBD\""},
        {"<a>&#X41;&#x6a;&#xe9;</a>", "a\"Aj\xC3\xA9\""},
        {"<a>&#x20AC;&#x1F3B8;&#x10FFFF;</a>", "a\"\xE2\x82\xAC\xF0\x9F\x8E\xB8\xF4\x8F\xBF\xBF\""},
        // Past U+10FFFF at the end: nothing; past it before another digit: U+FFFD.
        {"<a>[&#x110000;]</a>", "a\"[]\""},
        {"<a>[&#1114112;]</a>", "a\"[]\""},
        {"<a>[&#x1100000;]</a>", "a\"[\xEF\xBF\xBD]\""},
        // Too short to be a reference, or no semicolon within ten bytes.
        {"<a>&;&a;&#;</a>", "a\"&;&a;&#;\""},
        {"<a>&amp</a>", "a\"&amp\""},
        {"<a>&abcdefghi;&abcdefghij;</a>", "a\"&abcdefghi;&abcdefghij;\""},
        {"<a>[&#12345678;]</a>", "a\"[\xEF\xBF\xBD]\""},
        {"<a>&#123456789;</a>", "a\"&#123456789;\""},
        {"<a>&amp;lt;</a>", "a\"&lt;\""},
        {"<a>a & b</a>", "a\"a & b\""},
        {"<a>&a&lt;</a>", "a\"&a&lt;\""},
    };
    checkCases(kCases, std::size(kCases));
}

// The cases cover missing roots, mismatched or unclosed tags, badly quoted or valueless
// attributes, misplaced spaces, and comments, CDATA, instructions or declarations cut off before
// their end.
TEST(XmlTest, MalformedIsRefused) {
    static const XmlCase kCases[] = {
        {"", "null"},
        {"   ", "null"},
        {"text", "null"},
        {"<a></b>", "null"},
        {"<a></ab>", "null"},
        {"<a v=\"1/>", "null"},
        {"<a v='1\"/>", "null"},
        {"<a v=1/>", "null"},
        {"<a v/>", "null"},
        {"<a =\"1\"/>", "null"},
        {"<a / >", "null"},
        {"<>", "null"},
        {"< a/>", "null"},
        {"<a>", "null"},
        {"<a>text", "null"},
        {"<a", "null"},
        {"<a b='1'", "null"},
        {"<a><b></a>", "null"},
        {"<a><!-- x</a>", "null"},
        {"<a><![CDATA[x</a>", "null"},
        {"<a><?pi</a>", "null"},
        {"<a></a", "null"},
        {"<?xml version='1.0'", "null"},
        {"<!-- x", "null"},
        {"<!DOCTYPE a", "null"},
    };
    checkCases(kCases, std::size(kCases));
}

TEST(XmlTest, DepthLimit) {
    // 256 levels is the deepest accepted nesting and 257 the first refused. The case of 100000
    // levels shows that far deeper input is refused in the same way.
    EXPECT_NE(parseToText(nested(256)), "null");
    EXPECT_EQ(parseToText(nested(257)), "null");
    EXPECT_EQ(parseToText(nested(100000)), "null");
}

// Every cut of a complete document is refused, never read past its end.
TEST(XmlTest, EveryTruncationIsRefused) {
    const std::string doc =
        "<?xml version=\"1.0\"?><!DOCTYPE x><score><part id='P1'><measure number=\"1\">"
        "<note><pitch><step>C</step><octave>4</octave></pitch><lyric>&amp;<![CDATA[x]]></lyric>"
        "</note></measure></part><!-- end --></score>";
    // The whole document has to parse first; otherwise the refusal of its prefixes would prove
    // nothing about the cuts.
    ASSERT_NE(parseToText(doc), "null");
    // The longest prefix lacks only the final `>`, the shortest is empty. Each goes through the
    // exactly sized buffer of parseToTextBy.
    for (size_t n = 0; n < doc.size(); ++n) {
        EXPECT_EQ(parseToText(doc.substr(0, n)), "null") << "cut at " << n;
    }
}

TEST(XmlTest, Lookups) {
    const char doc[] = "<a k=\"v\" k=\"second\"><b>one</b><c/><b>two</b></a>";
    Arena arena;
    arena.init(nullptr, 1024);
    XmlNode* root = xmlParse(doc, std::strlen(doc), &arena);
    ASSERT_NE(root, nullptr);
    // Of two attributes with the same name the first wins. Lookups are case-sensitive, and the
    // second argument comes back only when the name is missing.
    EXPECT_STREQ(root->attr("k", nullptr), "v");
    EXPECT_EQ(root->attr("K", nullptr), nullptr);
    EXPECT_STREQ(root->attr("missing", "dflt"), "dflt");
    ASSERT_NE(root->child("b"), nullptr);
    EXPECT_STREQ(root->child("b")->text, "one");
    EXPECT_EQ(root->child("missing"), nullptr);
    EXPECT_EQ(root->child("B"), nullptr);
    // `<c/>` exists but is empty, so its text is the empty string and not the default; the default
    // is for a child that is not there at all.
    EXPECT_STREQ(root->childText("c", "dflt"), "");
    EXPECT_STREQ(root->childText("missing", "dflt"), "dflt");
    EXPECT_EQ(root->childText("missing", nullptr), nullptr);
    arena.destroy();
}

TEST(XmlTest, ArenaGivesEverythingBack) {
    test::LiveCheck live;
    std::string doc = "<r>";
    // Two thousand elements need far more than the 4096 bytes given to init, so the arena has to
    // grow. The text is made of plain text, an entity and a CDATA section, which forces the parser
    // to join pieces.
    for (int i = 0; i < 2000; ++i) doc += "<n a='&lt;" + std::to_string(i) + "'> t &amp; <![CDATA[c]]> u </n>";
    doc += "</r>";
    Arena arena;
    arena.init(nullptr, 4096);
    XmlNode* root = xmlParse(doc.data(), doc.size(), &arena);
    ASSERT_NE(root, nullptr);
    // The pieces ` t & `, `c` and ` u ` join into ` t & c u `.
    EXPECT_STREQ(root->child("n")->text, " t & c u ");
    EXPECT_STREQ(root->child("n")->attr("a", nullptr), "<0");
    arena.destroy();
    live.expectNoLeak();
}

// In place, the strings of the tree are the document's own bytes and only the
// nodes (and texts joined from several pieces) take arena memory.
TEST(XmlTest, InPlaceKeepsStringsInTheDocument) {
    std::string doc = "<score v='1 &amp; 2'><part id=\"P1\">long text &lt;here&gt;</part><![CDATA[raw]]><e/></score>";
    Arena arena;
    arena.init(nullptr, 4096);
    XmlLimits copied = {UINT64_MAX, UINT64_MAX, 0, 0, false};
    // The copying parse has to come first, since the in-place parse below overwrites `doc` with
    // decoded, terminated strings.
    ASSERT_NE(xmlParse(doc.data(), doc.size(), &arena, &copied), nullptr);
    arena.reset();
    XmlLimits kept = {UINT64_MAX, UINT64_MAX, 0, 0, false};
    XmlNode* root = xmlParseInPlace(doc.data(), doc.size(), &arena, &kept);
    ASSERT_NE(root, nullptr);
    // Both parses build the same number of nodes; the byte count is lower in place because names
    // and values need no arena copies.
    EXPECT_EQ(kept.nodes, copied.nodes);
    EXPECT_LT(kept.bytes, copied.bytes);
    const char* begin = doc.data();
    const char* end = doc.data() + doc.size();
    const XmlNode* part = root->child("part");
    ASSERT_NE(part, nullptr);
    for (const char* s : {root->name, root->attr("v", nullptr), part->name, part->attr("id", nullptr), part->text})
        EXPECT_TRUE(s >= begin && s < end) << s;
    // Decoding shrinks the value from the nine bytes of `1 &amp; 2` to five, so the result and its
    // terminator fit where the source text stood.
    EXPECT_STREQ(root->attr("v", nullptr), "1 & 2");
    EXPECT_STREQ(part->text, "long text <here>");
    EXPECT_STREQ(root->text, "raw");
    EXPECT_STREQ(root->child("e")->text, "");
    arena.destroy();
}

// A tree is refused as soon as it needs more nodes (elements and attributes)
// or bytes than the caller allows; within them it is the same tree, and the
// counts say what it took.
TEST(XmlTest, LimitsOfNodesAndBytes) {
    const std::string doc = "<r a='1'><n>x</n><n b='2'/></r>";  // 3 elements, 2 attributes
    Arena arena;
    arena.init(nullptr, 4096);
    XmlLimits unlimited = {UINT64_MAX, UINT64_MAX, 0, 0, false};
    ASSERT_NE(xmlParse(doc.data(), doc.size(), &arena, &unlimited), nullptr);
    EXPECT_EQ(unlimited.nodes, 5u);
    EXPECT_FALSE(unlimited.exceeded);
    const u64 bytes = unlimited.bytes;
    // Besides giving a lower bound for five nodes, this keeps `bytes - 1` in the table below from
    // wrapping around.
    ASSERT_GT(bytes, 5 * sizeof(XmlAttribute));
    struct Case {
        const char* what;
        u64 maxNodes;
        u64 maxBytes;
        bool parses;
    } cases[] = {
        {"exactly enough of both", 5, bytes, true},
        {"one node short", 4, bytes, false},
        {"one byte short", 5, bytes - 1, false},
        {"no node at all", 0, UINT64_MAX, false},
        {"no byte at all", UINT64_MAX, 0, false},
    };
    for (const Case& c : cases) {
        arena.reset();
        // The parser writes its counts and the flag into this struct, so each case starts from
        // fresh zeros as well as a reset arena.
        XmlLimits limits = {c.maxNodes, c.maxBytes, 0, 0, false};
        XmlNode* root = xmlParse(doc.data(), doc.size(), &arena, &limits);
        EXPECT_EQ(root != nullptr, c.parses) << c.what;
        EXPECT_EQ(limits.exceeded, !c.parses) << c.what;
        // The counts stay within the limits even when the parse is refused: a node or byte that
        // would go over is not counted.
        EXPECT_LE(limits.nodes, c.maxNodes) << c.what;
        EXPECT_LE(limits.bytes, c.maxBytes) << c.what;
        if (root) {
            std::string out;
            describe(root, &out);
            EXPECT_EQ(out, "r{a=1}\"\"(n\"x\",n{b=2}\"\")") << c.what;
        }
    }
    // A malformed document within its limits is refused without the flag.
    arena.reset();
    XmlLimits limits = {UINT64_MAX, UINT64_MAX, 0, 0, false};
    // The length 10 is the exact size of the literal. The document is refused because `</r>`
    // arrives while `<n>` is still open.
    EXPECT_EQ(xmlParse("<r><n></r>", 10, &arena, &limits), nullptr);
    EXPECT_FALSE(limits.exceeded);
    arena.destroy();
}

// Memory running out while the tree grows is a refused document, never an
// abort, and leaves nothing behind once the arena goes.
TEST(XmlTest, MemoryRunningOutIsARefusal) {
    std::string doc = "<r>";
    for (int i = 0; i < 3000; ++i) doc += "<n a='" + std::to_string(i) + "'>text</n>";
    doc += "</r>";
    // `failAt` picks which allocation fails. The document must be large enough for the parse to
    // make at least four allocations, or the later rounds would succeed.
    for (u64 failAt = 1; failAt <= 4; ++failAt) {
        test::FailingAllocator failing(failAt);
        Arena arena;
        arena.init(failing.get(), 4096);
        EXPECT_EQ(xmlParse(doc.data(), doc.size(), &arena), nullptr) << failAt;
        arena.destroy();
        // The blocks are counted after the arena is destroyed but while `failing` still exists,
        // since the arena returns its memory to that allocator.
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
    }
}

}  // namespace
}  // namespace vx
