/*
 * Builds glyph digests byte by byte and checks which ones GlyphDigest opens or refuses and how it
 * decodes their outlines. OutlineWriter encodes drawing commands, digest() puts the outlines
 * behind a header and a table of rows, and damaged cases patch the finished bytes or use raw
 * outline bytes. An opened digest points into the caller's bytes, so these must outlive it.
 * Decoding goes through outline(), which sets up a GlyphOutline, and then next() until it returns
 * false; failed tells a fault from the plain end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/score/GlyphDigest.h"

namespace vx {
namespace {

using Bytes = std::vector<u8>;

// --- building digests ------------------------------------------------------

void varint(Bytes& out, u64 value) {
    // Seven bits go into each byte, lowest first, with the top bit set while more follow: 300
    // gives AC 02. The condition comes last so that zero still writes one byte.
    do {
        u8 byte = value & 0x7F;
        value >>= 7;
        out.push_back(value ? byte | 0x80 : byte);
    } while (value);
}

// Folds the sign into the lowest bit, which keeps small differences short either way: 0, -1, 1, -2
// become 0, 1, 2, 3.
void difference(Bytes& out, i64 d) { varint(out, d < 0 ? u64(-d) * 2 - 1 : u64(d) * 2); }

// An outline writer that turns absolute points into the chained differences.
struct OutlineWriter {
    Bytes bytes;
    // The last point written, control points included, because each difference is taken from the
    // point just before it. A move does not reset it, so a second contour also starts relative to
    // the last point.
    i64 x = 0;
    i64 y = 0;
    void point(i64 px, i64 py) {
        difference(bytes, px - x);
        difference(bytes, py - y);
        x = px;
        y = py;
    }
    OutlineWriter& move(i64 px, i64 py) {
        bytes.push_back(1);
        point(px, py);
        return *this;
    }
    OutlineWriter& line(i64 px, i64 py) {
        bytes.push_back(2);
        point(px, py);
        return *this;
    }
    OutlineWriter& quad(i64 cx, i64 cy, i64 px, i64 py) {
        bytes.push_back(3);
        // The control point goes first and becomes the base for the end point: after (-300,5),
        // quad(1, 2, 3, 4) writes the differences 301, -3 and then 2, 2.
        point(cx, cy);
        point(px, py);
        return *this;
    }
    OutlineWriter& cubic(i64 cx, i64 cy, i64 cx1, i64 cy1, i64 px, i64 py) {
        bytes.push_back(4);
        point(cx, cy);
        point(cx1, cy1);
        point(px, py);
        return *this;
    }
};

struct Glyph {
    u32 code;
    Bytes outline;
};

// Writes the lowest byte first and does not grow the vector, which must already reach past at + 1.
void put16(Bytes& b, u64 at, u32 v) {
    b[at] = u8(v);
    b[at + 1] = u8(v >> 8);
}
void put32(Bytes& b, u64 at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}

// The layout is a 20-byte header, 16 bytes per glyph, then the outlines joined in glyph order.
// Glyphs are neither sorted nor checked, so a case can ask for a wrong order. Three squares of 15
// bytes each give the offsets 0, 15 and 30 and a total of 20 + 48 + 45 = 113 bytes.
Bytes digest(const std::vector<Glyph>& glyphs, u16 unitsPerEm = 1000) {
    Bytes outlines;
    Bytes b(20 + 16 * glyphs.size(), 0);
    std::memcpy(b.data(), "KGLY", 4);
    put16(b, 4, 1);
    put16(b, 6, unitsPerEm);
    put16(b, 8, 800);
    put16(b, 10, 200);
    put32(b, 12, u32(glyphs.size()));
    for (size_t i = 0; i < glyphs.size(); ++i) {
        u64 row = 20 + 16 * i;
        put32(b, row, glyphs[i].code);
        // Digests with this word in their rows are expected to open, so the reader must accept it
        // here.
        put32(b, row + 4, 0xDEADBEEF);
        put32(b, row + 8, u32(outlines.size()));
        put32(b, row + 12, u32(glyphs[i].outline.size()));
        outlines.insert(outlines.end(), glyphs[i].outline.begin(), glyphs[i].outline.end());
    }
    put32(b, 16, u32(outlines.size()));
    b.insert(b.end(), outlines.begin(), outlines.end());
    return b;
}

Bytes square() { return OutlineWriter().move(0, 0).line(100, 0).line(100, 100).line(0, 100).bytes; }

std::vector<Glyph> threeGlyphs() { return {{0x41, square()}, {0x42, square()}, {0x1D11E, square()}}; }

// --- open and refuse -------------------------------------------------------

struct OpenCase {
    const char* name;
    // Makes the bytes when the case runs, so the table itself does not hold the digest of over 16
    // MiB.
    std::function<Bytes()> make;
    bool opens;
};

// Limits are tried from both sides: 15 and 16 or 16384 and 16385 units per em, 4096 and 4097
// glyphs, 32767 and 32768 for x. The raw outlines with a wrong command start with 1, 0, 0, a move
// to (0,0), so the fault lies in what follows. A number may take five bytes even when it is just
// zero, but not six.
const OpenCase kOpenCases[] = {
    {"empty digest, 20 bytes", [] { return digest({}); }, true},
    {"three glyphs", [] { return digest(threeGlyphs()); }, true},
    {"wrong magic",
     [] {
         Bytes b = digest({});
         b[0] = 'k';
         return b;
     },
     false},
    {"version 2",
     [] {
         Bytes b = digest({});
         put16(b, 4, 2);
         return b;
     },
     false},
    {"version 0",
     [] {
         Bytes b = digest({});
         put16(b, 4, 0);
         return b;
     },
     false},
    {"units per em 15", [] { return digest({}, 15); }, false},
    {"units per em 16", [] { return digest({}, 16); }, true},
    {"units per em 16384", [] { return digest({}, 16384); }, true},
    {"units per em 16385", [] { return digest({}, 16385); }, false},
    {"4096 glyphs",
     [] {
         std::vector<Glyph> g;
         for (u32 i = 0; i < 4096; ++i) g.push_back({i, {}});
         return digest(g);
     },
     true},
    {"4097 glyphs",
     [] {
         std::vector<Glyph> g;
         for (u32 i = 0; i < 4097; ++i) g.push_back({i, {}});
         return digest(g);
     },
     false},
    {"outline area of 16 MiB + 1",
     [] {
         Bytes b = digest({});
         put32(b, 16, 16u * 1024 * 1024 + 1);
         // Grows the bytes to match the size just written, so that only the limit on the area is
         // broken.
         b.resize(b.size() + 16u * 1024 * 1024 + 1, 0);
         return b;
     },
     false},
    {"one byte too many",
     [] {
         Bytes b = digest(threeGlyphs());
         b.push_back(0);
         return b;
     },
     false},
    {"count larger than the rows present",
     [] {
         Bytes b = digest(threeGlyphs());
         // Four rows would need 20 + 64 + 45 = 129 bytes, but there are 113.
         put32(b, 12, 4);
         return b;
     },
     false},
    {"same code point twice", [] { return digest({{0x41, square()}, {0x41, square()}}); }, false},
    {"code points descending", [] { return digest({{0x42, square()}, {0x41, square()}}); }, false},
    {"code point 0x10FFFF", [] { return digest({{0x10FFFF, square()}}); }, true},
    {"code point 0x110000", [] { return digest({{0x110000, square()}}); }, false},
    {"outline past the area",
     [] {
         Bytes b = digest(threeGlyphs());
         // This is the length in the third row: offset 30 plus length 16 ends at 46, one past the
         // 45 bytes of the area.
         put32(b, 20 + 16 * 2 + 12, u32(square().size()) + 1);
         return b;
     },
     false},
    {"outline offset past the area",
     [] {
         Bytes b = digest(threeGlyphs());
         put32(b, 20 + 8, 0xFFFFFFF0);
         return b;
     },
     false},
    {"empty outline", [] { return digest({{0x20, {}}, {0x41, square()}}); }, true},
    {"outline starting with a line", [] { return digest({{0x41, OutlineWriter().line(1, 1).bytes}}); }, false},
    {"second contour", [] { return digest({{0x41, OutlineWriter().move(0, 0).line(1, 1).move(5, 5).bytes}}); }, true},
    {"command 0", [] { return digest({{0x41, {1, 0, 0, 0}}}); }, false},
    {"command 5", [] { return digest({{0x41, {1, 0, 0, 5, 0, 0}}}); }, false},
    {"command without its point", [] { return digest({{0x41, {1, 0, 0, 2}}}); }, false},
    {"command without its y", [] { return digest({{0x41, {1, 0, 0, 2, 4}}}); }, false},
    {"varint running past the outline", [] { return digest({{0x41, {1, 0x80}}}); }, false},
    {"varint of five bytes", [] { return digest({{0x41, {1, 0x80, 0x80, 0x80, 0x80, 0x00, 0}}}); }, true},
    {"varint of six bytes", [] { return digest({{0x41, {1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0}}}); }, false},
    {"x reaching 32767", [] { return digest({{0x41, OutlineWriter().move(32767, -32768).bytes}}); }, true},
    {"x reaching 32768", [] { return digest({{0x41, OutlineWriter().move(32767, 0).line(32768, 0).bytes}}); }, false},
    {"y reaching -32769", [] { return digest({{0x41, OutlineWriter().move(0, -32769).bytes}}); }, false},
    {"control point out of range",
     [] { return digest({{0x41, OutlineWriter().move(0, 0).quad(40000, 0, 0, 0).bytes}}); },
     false},
    {"huge five-byte difference",
     [] { return digest({{0x41, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0}}}); },
     false},
};

TEST(GlyphDigest, OpenAndRefuse) {
    for (const OpenCase& c : kOpenCases) {
        Bytes bytes = c.make();
        GlyphDigest d;
        // Fills the digest with junk first, so a null pointer after a refusal must come from
        // open() itself.
        std::memset(&d, 0xAB, sizeof d);
        bool opened = d.open(bytes.data(), bytes.size());
        EXPECT_EQ(opened, c.opens) << c.name;
        if (!opened) {
            EXPECT_EQ(d.bytes, nullptr) << c.name << ": a refused digest is left cleared";
        }
    }
}

TEST(GlyphDigest, EveryTruncationIsRefused) {
    Bytes bytes = digest(threeGlyphs());
    GlyphDigest d;
    EXPECT_FALSE(d.open(nullptr, 20));
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Copies just n bytes, so a read past the cut cannot land on the rest of the full digest
        // unnoticed by memory checkers.
        Bytes cut(bytes.begin(), bytes.begin() + n);
        EXPECT_FALSE(d.open(cut.data(), cut.size())) << "cut to " << n << " of " << bytes.size() << " bytes";
    }
}

TEST(GlyphDigest, HeaderFields) {
    Bytes bytes = digest(threeGlyphs(), 2048);
    GlyphDigest d;
    ASSERT_TRUE(d.open(bytes.data(), bytes.size()));
    EXPECT_EQ(d.bytes, bytes.data());
    EXPECT_EQ(d.size, bytes.size());
    EXPECT_EQ(d.unitsPerEm, 2048);
    EXPECT_EQ(d.keptFirst, 800);
    EXPECT_EQ(d.keptSecond, 200);
    EXPECT_EQ(d.glyphCount, 3u);
    EXPECT_EQ(d.outlineBytes, 3 * square().size());
    EXPECT_EQ(d.codePoint(2), 0x1D11Eu);
}

// --- decoding --------------------------------------------------------------

std::string vertexText(const GlyphVertex& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%u (%d,%d) c(%d,%d) c1(%d,%d)", v.command, v.x, v.y, v.cx, v.cy, v.cx1,
                  v.cy1);
    return text;
}

TEST(GlyphDigest, DecodesEveryCommand) {
    Bytes outline =
        OutlineWriter().move(10, -20).line(-300, 5).quad(1, 2, 3, 4).cubic(-32768, 32767, 0, 0, 7, -7).bytes;
    Bytes bytes = digest({{0x41, {}}, {0xE050, outline}});
    GlyphDigest d;
    ASSERT_TRUE(d.open(bytes.data(), bytes.size()));

    GlyphOutline o;
    // A code point without a row gives false, while one with an empty outline gives true and then
    // no commands.
    EXPECT_FALSE(d.outline(0x42, &o));
    ASSERT_TRUE(d.outline(0x41, &o));
    GlyphVertex v;
    EXPECT_FALSE(o.next(&v)) << "an empty outline has no commands";
    EXPECT_FALSE(o.failed);

    ASSERT_TRUE(d.outline(0xE050, &o));
    const char* expected[] = {
        "1 (10,-20) c(0,0) c1(0,0)",
        "2 (-300,5) c(0,0) c1(0,0)",
        "3 (3,4) c(1,2) c1(0,0)",
        "4 (7,-7) c(-32768,32767) c1(0,0)",
    };
    for (const char* e : expected) {
        ASSERT_TRUE(o.next(&v)) << "expected " << e;
        EXPECT_EQ(vertexText(v), e);
    }
    EXPECT_FALSE(o.next(&v));
    EXPECT_FALSE(o.failed);
}

TEST(GlyphDigest, DecoderStopsAtAFault) {
    Bytes bytes = {1, 2, 4, 9, 0, 0};  // move (1, 2), then command 9
    GlyphOutline o;
    // Sets the decoder up directly, because open() refuses outlines with an unknown command and
    // the fault would not be reached through a digest.
    o.init(bytes.data(), bytes.size());
    GlyphVertex v;
    ASSERT_TRUE(o.next(&v));
    EXPECT_EQ(vertexText(v), "1 (1,2) c(0,0) c1(0,0)");
    EXPECT_FALSE(o.next(&v));
    EXPECT_TRUE(o.failed);
    EXPECT_FALSE(o.next(&v)) << "nothing more is read after a fault";
    EXPECT_EQ(o.left, 0u);
}

}  // namespace
}  // namespace vx
