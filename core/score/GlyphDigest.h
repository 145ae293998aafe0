// Glyph digests: a compact binary font of per-code-point outlines.
//
// A digest is "KGLY" bytes (little-endian): a 20-byte header, an index of
// 16-byte rows sorted by code point, then the outline area. An outline is a run
// of commands (1 move, 2 line, 3 quadratic, 4 cubic), each followed by its
// control points and its end point; every coordinate is a zigzag varint
// difference from the previous point of the same outline.
//
// GlyphDigest::open validates the whole digest (every outline is decoded once),
// so later reads of an opened digest cannot fault. An opened digest points into
// the caller's bytes, which must outlive it; it owns nothing and needs no
// destroy. Opened digests are read-only and may be shared between threads.
#pragma once

#include "core/base/Types.h"

namespace vx {

enum GlyphCommand : u8 {
    kGlyphMove = 1,
    kGlyphLine = 2,
    kGlyphQuad = 3,
    kGlyphCubic = 4,
};

// One decoded command. Unused points are 0.
struct GlyphVertex {
    u8 command;
    i16 x, y;      // end point
    i16 cx, cy;    // first control point (quadratic and cubic)
    i16 cx1, cy1;  // second control point (cubic)
};

// A decoder over one outline's bytes.
struct GlyphOutline {
    const u8* position;
    u64 left;
    i32 x, y;  // running coordinates
    bool failed;

    void init(const u8* bytes, u64 length);
    // The next command; false at the end or on a fault (then `failed` is set
    // and nothing more is read).
    bool next(GlyphVertex* out);
};

inline constexpr u32 kGlyphDigestMaxGlyphs = 4096;
inline constexpr u64 kGlyphDigestMaxOutlineBytes = 16ull * 1024 * 1024;
inline constexpr u64 kGlyphDigestHeaderBytes = 20;
inline constexpr u64 kGlyphDigestRowBytes = 16;

struct GlyphDigest {
    const u8* bytes;
    u64 size;
    u16 unitsPerEm;
    // Two header values carried for the renderer; the core does not read them.
    u16 keptFirst;
    u16 keptSecond;
    u32 glyphCount;
    u32 outlineBytes;

    // True when `data` is a valid digest; the digest is then filled. On false
    // the digest is left cleared.
    bool open(const void* data, u64 length);

    // The code point of glyph `index` (below glyphCount).
    u32 codePoint(u32 index) const;
    // A decoder over the outline of `codePoint`; false when the digest has no
    // such glyph.
    bool outline(u32 codePoint, GlyphOutline* out) const;
};

}  // namespace vx
