/*
 * Checks a packed font of glyph outlines once, then finds and decodes single outlines straight
 * from the caller's bytes. GlyphDigest::open walks the header, the index rows and each row's
 * outline, using the same GlyphOutline decoder that readers get later. The lookups do no range
 * checks of their own beyond an assertion, so they may only follow a successful open, with the
 * bytes unchanged since.
 */
#include "core/score/GlyphDigest.h"

#include <cstring>

#include "core/base/Assert.h"

namespace vx {
namespace {

// Assembling the value byte by byte works at any alignment and gives the same result on any host
// byte order.
u16 le16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
u32 le32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

constexpr u32 kMaxCodePoint = 0x10FFFF;
constexpr u64 kMaxDigestBytes =
    kGlyphDigestHeaderBytes + kGlyphDigestRowBytes * kGlyphDigestMaxGlyphs + kGlyphDigestMaxOutlineBytes;

// One coordinate: a zigzag difference as a base-128 varint of at most five
// bytes, added to the running value, which must stay within 16 bits signed.
bool readCoordinate(GlyphOutline& o, i32& running) {
    // The low seven bits come first: bytes 0x96 0x01 give 22 + 128 = 150, which is even and means
    // a difference of +75. An odd raw value is negative, so 3 means -2.
    u64 raw = 0;
    for (u32 i = 0;; ++i) {
        if (i == 5 || o.left == 0) return false;
        u8 byte = *o.position++;
        --o.left;
        raw |= u64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) break;
    }
    // Five bytes carry up to 35 bits, so the difference is taken wide and the
    // range check below refuses anything that does not fit.
    i64 difference = (raw & 1) ? -i64(raw >> 1) - 1 : i64(raw >> 1);
    i64 value = i64(running) + difference;
    if (value < -32768 || value > 32767) return false;
    running = i32(value);
    return true;
}

// Control points move the running position too, so a curve's end point is stored relative to its
// last control point, not to the previous end point.
bool readPoint(GlyphOutline& o, i16& x, i16& y) {
    if (!readCoordinate(o, o.x)) return false;
    if (!readCoordinate(o, o.y)) return false;
    x = i16(o.x);
    y = i16(o.y);
    return true;
}

// Decodes a whole outline: it must start with a move and end without a fault.
bool outlineValid(const u8* bytes, u64 length) {
    GlyphOutline o;
    o.init(bytes, length);
    GlyphVertex v;
    bool first = true;
    while (o.next(&v)) {
        if (first && v.command != kGlyphMove) return false;
        first = false;
    }
    // The loop stops both at the end and on a fault, and only the flag tells them apart. An empty
    // outline passes, since it never yields a command.
    return !o.failed;
}

}  // namespace

void GlyphOutline::init(const u8* bytes, u64 length) {
    position = bytes;
    left = bytes ? length : 0;
    x = 0;
    y = 0;
    failed = false;
}

bool GlyphOutline::next(GlyphVertex* out) {
    if (failed || left == 0) return false;
    GlyphVertex v;
    std::memset(&v, 0, sizeof v);
    v.command = *position++;
    --left;
    bool ok = v.command >= kGlyphMove && v.command <= kGlyphCubic;
    // The comparison relies on the command values being in order: quadratic and cubic both carry a
    // first control point. The points must be read in stored order, because each is a difference
    // from the one before.
    if (ok && v.command >= kGlyphQuad) ok = readPoint(*this, v.cx, v.cy);
    if (ok && v.command == kGlyphCubic) ok = readPoint(*this, v.cx1, v.cy1);
    if (ok) ok = readPoint(*this, v.x, v.y);
    if (!ok) {
        failed = true;
        left = 0;
        return false;
    }
    *out = v;
    return true;
}

bool GlyphDigest::open(const void* data, u64 length) {
    // The fields stay zero until all checks have passed, so a refused digest has a glyph count of
    // 0 and lookups in it find nothing.
    std::memset(this, 0, sizeof *this);
    const u8* p = static_cast<const u8*>(data);
    if (!p) return false;
    if (length < kGlyphDigestHeaderBytes || length > kMaxDigestBytes) return false;
    if (std::memcmp(p, "KGLY", 4) != 0) return false;
    if (le16(p + 4) != 1) return false;
    u16 upem = le16(p + 6);
    if (upem < 16 || upem > 16384) return false;
    u32 count = le32(p + 12);
    u32 outlineSize = le32(p + 16);
    if (count > kGlyphDigestMaxGlyphs) return false;
    if (outlineSize > kGlyphDigestMaxOutlineBytes) return false;
    u64 outlineStart = kGlyphDigestHeaderBytes + kGlyphDigestRowBytes * count;
    // The three parts must fill the length exactly: 2 glyphs and 30 outline bytes need 20 + 32 +
    // 30 = 82 bytes, and neither 81 nor 83 will do.
    if (length != outlineStart + outlineSize) return false;

    const u8* outlines = p + outlineStart;
    for (u32 i = 0; i < count; ++i) {
        const u8* row = p + kGlyphDigestHeaderBytes + kGlyphDigestRowBytes * i;
        u32 code = le32(row);
        if (code > kMaxCodePoint) return false;
        // Strictly rising code points are what the binary search in outline depends on; equal
        // neighbours are refused as well.
        if (i > 0 && code <= le32(row - kGlyphDigestRowBytes)) return false;
        u64 offset = le32(row + 8);
        u64 size = le32(row + 12);
        // Both values are held in 64 bits, so the sum cannot wrap round and slip under the limit.
        // Rows may share or overlap outline bytes.
        if (offset + size > outlineSize) return false;
        if (!outlineValid(outlines + offset, size)) return false;
    }

    bytes = p;
    size = length;
    unitsPerEm = upem;
    keptFirst = le16(p + 8);
    keptSecond = le16(p + 10);
    glyphCount = count;
    outlineBytes = outlineSize;
    return true;
}

u32 GlyphDigest::codePoint(u32 index) const {
    VX_ASSERT(index < glyphCount);
    return le32(bytes + kGlyphDigestHeaderBytes + kGlyphDigestRowBytes * index);
}

bool GlyphDigest::outline(u32 code, GlyphOutline* out) const {
    u32 low = 0;
    u32 high = glyphCount;
    // The glyph sought, if present, lies from low up to but not including high, which keeps mid
    // below glyphCount as codePoint requires. Among 65, 66 and 90, a search for 90 tries index 1,
    // moves low to 2 and finds it there.
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        u32 midCode = codePoint(mid);
        if (midCode == code) {
            const u8* row = bytes + kGlyphDigestHeaderBytes + kGlyphDigestRowBytes * mid;
            const u8* outlines = bytes + kGlyphDigestHeaderBytes + kGlyphDigestRowBytes * glyphCount;
            out->init(outlines + le32(row + 8), le32(row + 12));
            return true;
        }
        if (midCode < code) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return false;
}

}  // namespace vx
