// Fonts a song's score uses, and the process-wide font registry.
//
// Each font is held as a glyph digest (the outlines the score draws with) and,
// when it fits, the font file itself. At most 8 fonts a song, and all their
// files together at most 12 MiB; a font beyond that budget keeps only its
// digest.
//
// The registry shares one copy of each distinct digest among every document of
// the process: 16 slots, each with a reference count, an opened GlyphDigest and
// a copy of the font file when some font has one. A font whose digest finds no
// free slot is still added, with slot 0. The registry and its generation are
// process-wide and unlocked: fonts are added and freed from one thread at a
// time in the whole process. The library itself owns its fonts on the
// allocator given to init; the registry's copies come from the default
// allocator.
#pragma once

#include "core/base/Array.h"
#include "core/score/GlyphDigest.h"

namespace vx {

inline constexpr u32 kMaxSongFonts = 8;
inline constexpr u64 kMaxFontFileBytes = 8388608;     // 8 MiB a file
inline constexpr u64 kMaxSongFontBytes = 12582912;    // 12 MiB of files a song
inline constexpr u32 kFontRegistrySlots = 16;

struct SongFont {
    u32 id;
    u32 fileLength;    // 0: no font file
    u32 digestLength;
    u8 slot;           // registry slot 1-16; 0 none
    u8 reserved[3];
    u64 digestHash;
    char family[64];
    u8* file;    // alignment 16
    u8* digest;  // alignment 16
};

struct FontLibrary {
    Allocator* alloc;
    Array<SongFont*> fonts;
    u32 nextId;

    // An empty library on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    // Releases every font's registry slot and frees the fonts.
    void clear();
    // The same, then frees the array; safe on a zeroed library.
    void destroy();

    SongFont* find(u32 id);
    const SongFont* find(u32 id) const;
    // The id of the font holding exactly this digest; 0 when none.
    u32 same(const void* digest, u32 length) const;

    // Adds a font by its glyph digest (which must open) and optional file (1 to
    // 8 MiB, else treated as absent). A digest already present gives its font's
    // id, the font taking the file when it had none. 0 for a bad digest, a
    // ninth font, a taken id or no memory.
    u32 add(const char* family, const void* file, u32 fileLength, const void* digest, u32 digestLength, u32 id);
};

// One registry slot as the embedding application reads it.
struct FontSlot {
    u64 digestHash;
    u32 references;  // 0: free
    u32 fileLength;
    u8* file;
    u8* digest;
    u32 digestLength;
    u32 reserved;
    GlyphDigest glyphs;  // opened over `digest`
    char family[64];
};

// Slot 1 to 16 while it is in use; null otherwise.
const FontSlot* fontRegistrySlot(u32 slot);
// Goes up whenever a slot is filled, given a font file or emptied.
u32 fontRegistryGeneration();

}  // namespace vx
