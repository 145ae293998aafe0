/*
 * Keeps a song's fonts as owned copies and shares their digests process-wide through a fixed table
 * of counted slots. FontLibrary::add checks a digest, merges it into a font already holding the
 * same bytes or builds a new record, then calls retain, which finds or fills a slot and returns
 * its 1-based number for the font to keep. Freeing a font hands that number to release, which
 * empties the slot when its last reference goes. Slot copies come from the default allocator and
 * song copies from the library's own, so a slot outlives the song that filled it while others
 * still use it.
 */
#include "core/model/FontLibrary.h"

#include <cstring>

#include "core/model/Library.h"

namespace vx {
namespace {

constexpr u64 kBytesAlign = 16;
constexpr u64 kDigestHashBasis = 0x14650FB0739D0383ull;
constexpr u64 kDigestHashPrime = 0x100000001B3ull;

// A slot is free exactly when its references are 0. Slot numbers handed out are the index here
// plus one, which leaves 0 to mean no slot.
FontSlot gSlots[kFontRegistrySlots];
u32 gGeneration = 0;

// Takes each byte in before multiplying, so order matters. The result only narrows a search: a
// match must still be confirmed by comparing length and bytes.
u64 digestHashOf(const void* bytes, u32 length) {
    const u8* p = static_cast<const u8*>(bytes);
    u64 hash = kDigestHashBasis;
    for (u32 i = 0; i < length; ++i) {
        hash ^= p[i];
        hash *= kDigestHashPrime;
    }
    return hash;
}

u8* copyOf(Allocator* alloc, const void* bytes, u64 size) {
    u8* copy = static_cast<u8*>(allocBytes(alloc, size, kBytesAlign));
    if (copy) std::memcpy(copy, bytes, size);
    return copy;
}

// A failed copy leaves the slot with no file and length 0. The digest stays usable, and the next
// font with the same digest and a file tries again through retain.
void giveSlotFile(FontSlot& slot, const SongFont& font) {
    slot.file = copyOf(defaultAllocator(), font.file, font.fileLength);
    slot.fileLength = slot.file ? font.fileLength : 0;
}

// Takes a reference to the slot holding the font's digest, filling a free slot
// when none does. Gives slot index + 1, or 0 when the registry is full or the
// digest cannot be opened again.
u8 retain(const SongFont& font) {
    Allocator* alloc = defaultAllocator();
    // The whole table is searched for a match before a free slot is considered. Filling the first
    // gap at once could duplicate a digest: with slot 1 emptied and the digest still in slot 3, it
    // would end up in both.
    for (u32 i = 0; i < kFontRegistrySlots; ++i) {
        FontSlot& slot = gSlots[i];
        // The bytes are compared too: a digest made to collide with another
        // font's hash must not borrow that font's glyphs.
        if (slot.references && slot.digestHash == font.digestHash && slot.digestLength == font.digestLength &&
            std::memcmp(slot.digest, font.digest, font.digestLength) == 0) {
            ++slot.references;
            if (!slot.file && font.file) {
                giveSlotFile(slot, font);
                ++gGeneration;
            }
            return u8(i + 1);
        }
    }
    for (u32 i = 0; i < kFontRegistrySlots; ++i) {
        FontSlot& slot = gSlots[i];
        if (slot.references) continue;
        std::memset(&slot, 0, sizeof slot);
        // The glyphs are opened over the registry's copy, not the font's, because the font that
        // filled the slot may be freed while others still refer to it.
        slot.digest = copyOf(alloc, font.digest, font.digestLength);
        if (!slot.digest || !slot.glyphs.open(slot.digest, font.digestLength)) {
            freeBytes(alloc, slot.digest, font.digestLength);
            // Zeroed again so that no pointer to the freed copy stays behind in a slot that counts
            // as free.
            std::memset(&slot, 0, sizeof slot);
            return 0;
        }
        slot.digestHash = font.digestHash;
        slot.references = 1;
        slot.digestLength = font.digestLength;
        if (font.file) giveSlotFile(slot, font);
        // The first font to fill the slot names it; fonts that join later leave this family as it
        // is.
        copyTextCut(slot.family, sizeof slot.family, font.family);
        ++gGeneration;
        return u8(i + 1);
    }
    return 0;
}

// Undoes one retain. Index 0, held by fonts that found no slot, passes through without effect, so
// callers need not test for it.
void release(u8 index) {
    if (index < 1 || index > kFontRegistrySlots) return;
    FontSlot& slot = gSlots[index - 1];
    if (!slot.references) return;
    if (--slot.references) return;
    Allocator* alloc = defaultAllocator();
    // The lengths are needed to free the copies, so both must go before the slot is zeroed.
    freeBytes(alloc, slot.file, slot.fileLength);
    freeBytes(alloc, slot.digest, slot.digestLength);
    std::memset(&slot, 0, sizeof slot);
    ++gGeneration;
}

// Also frees fonts that add gave up on halfway: their record was zeroed first, so the slot is
// still 0 and a length is set only once its copy exists.
void freeFont(Allocator* alloc, SongFont* font) {
    release(font->slot);
    freeBytes(alloc, font->file, font->fileLength);
    freeBytes(alloc, font->digest, font->digestLength);
    freeItems(alloc, font, 1);
}

u64 filesTotal(const FontLibrary& library) {
    u64 total = 0;
    for (const SongFont* font : library.fonts) total += font->fileLength;
    return total;
}

}  // namespace

// The pointer leads into the shared table, so its contents are cleared once the last font using
// the slot is freed. A caller that keeps it should watch the generation.
const FontSlot* fontRegistrySlot(u32 slot) {
    if (slot < 1 || slot > kFontRegistrySlots) return nullptr;
    return gSlots[slot - 1].references ? &gSlots[slot - 1] : nullptr;
}

u32 fontRegistryGeneration() { return gGeneration; }

void FontLibrary::init(Allocator* allocator) {
    alloc = orDefault(allocator);
    fonts.init(alloc);
    nextId = 1;
}

// The next id is left where it was, so fonts added afterwards do not restart from 1.
void FontLibrary::clear() {
    for (SongFont* font : fonts) freeFont(alloc, font);
    fonts.clear();
}

void FontLibrary::destroy() {
    for (SongFont* font : fonts) freeFont(alloc, font);
    fonts.release();
}

SongFont* FontLibrary::find(u32 id) {
    for (SongFont* font : fonts) {
        if (font->id == id) return font;
    }
    return nullptr;
}

const SongFont* FontLibrary::find(u32 id) const { return const_cast<FontLibrary*>(this)->find(id); }

// Gives 0 for no match, which add can pass straight to find, since no stored font has id 0.
u32 FontLibrary::same(const void* digest, u32 length) const {
    if (!digest) return 0;
    u64 hash = digestHashOf(digest, length);
    for (const SongFont* font : fonts) {
        if (font->digestHash == hash && font->digestLength == length &&
            std::memcmp(font->digest, digest, length) == 0) {
            return font->id;
        }
    }
    return 0;
}

u32 FontLibrary::add(const char* family, const void* file, u32 fileLength, const void* digest, u32 digestLength,
                     u32 id) {
    GlyphDigest check;
    if (!digest || !check.open(digest, digestLength)) return 0;
    // A file outside 1 to 8388608 bytes does not fail the add; the font is handled as if it had
    // come without one.
    bool fileCounts = file && fileLength >= 1 && fileLength <= kMaxFontFileBytes;

    // Looked up before the font limit and the id are checked, so a digest the song already has
    // still gives its id when the library is full. The id asked for is then ignored.
    if (SongFont* existing = find(same(digest, digestLength))) {
        if (fileCounts && !existing->file) {
            existing->file = copyOf(alloc, file, fileLength);
            existing->fileLength = existing->file ? fileLength : 0;
            // Taken again so that the shared slot gets the file as well.
            release(existing->slot);
            existing->slot = retain(*existing);
        }
        return existing->id;
    }

    if (fonts.count >= kMaxSongFonts) return 0;
    if (id && find(id)) return 0;
    // With an 8 MiB file held, a 4 MiB one just fits (8388608 + 4194304 = 12582912). A larger one
    // is dropped and the font is added with its digest alone.
    bool keepFile = fileCounts && filesTotal(*this) + fileLength <= kMaxSongFontBytes;
    SongFont* font = allocItems<SongFont>(alloc, 1);
    if (!font) return 0;
    std::memset(font, 0, sizeof *font);
    font->digest = copyOf(alloc, digest, digestLength);
    if (!font->digest) {
        freeFont(alloc, font);
        return 0;
    }
    font->digestLength = digestLength;
    if (keepFile) {
        font->file = copyOf(alloc, file, fileLength);
        if (!font->file) {
            freeFont(alloc, font);
            return 0;
        }
        font->fileLength = fileLength;
    }
    font->id = takeLibraryId(&nextId, id);
    if (font->id == 0) {
        freeFont(alloc, font);
        return 0;
    }
    font->digestHash = digestHashOf(digest, digestLength);
    // Never empty: a family the cut leaves empty would save as "" and read back
    // as the default.
    if (copyTextCut(font->family, sizeof font->family, family) == 0)
        copyTextCut(font->family, sizeof font->family, "Font");
    // Comes after the hash, family and file are set, because retain matches on and copies those
    // fields. A result of 0 is accepted: the font is added without a shared slot.
    font->slot = retain(*font);
    fonts.push(font);
    return font->id;
}

}  // namespace vx
