/*
 * Checks the font library and the registry of slots behind it. Tests build small digests from a
 * tag, add them through a wrapper, then read back ids, file lengths, slots and reference counts.
 * The registry is shared by the libraries in the process, so tests that count slots first assert
 * that none is in use, which needs earlier tests to have given theirs back. The last tests count
 * memory, also with allocations made to fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/model/FontLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using Bytes = std::vector<u8>;

// An empty glyph digest; `tag` goes into the two header values the core does
// not read, so each tag gives a distinct, valid digest.
Bytes digest(u32 tag) {
    // Byte 4 is the version. Bytes 6 and 7 hold 1000 (0x3E8) low byte first, so 0xE8 then 0x03,
    // read back later as unitsPerEm. The glyph count at byte 12 stays 0, so these 20 bytes are the
    // whole digest.
    Bytes b(20, 0);
    std::memcpy(b.data(), "KGLY", 4);
    b[4] = 1;
    b[6] = 1000 & 0xFF;
    b[7] = 1000 >> 8;
    std::memcpy(b.data() + 8, &tag, 4);
    return b;
}

// The destructor gives the slots back even when an ASSERT leaves a test early.
struct Fonts {
    FontLibrary library;
    Fonts() { library.init(nullptr); }
    ~Fonts() { library.destroy(); }
    u32 add(u32 tag, const Bytes* file = nullptr, u32 id = 0) {
        Bytes d = digest(tag);
        return library.add("Family", file ? file->data() : nullptr, file ? u32(file->size()) : 0, d.data(),
                           u32(d.size()), id);
    }
};

u32 slotsInUse() {
    u32 n = 0;
    // Slots count from 1, since 0 in a font means it has no slot.
    for (u32 s = 1; s <= kFontRegistrySlots; ++s) n += fontRegistrySlot(s) ? 1 : 0;
    return n;
}

TEST(FontLibrary, AddAndRefuse) {
    Fonts f;
    Bytes d = digest(1);
    u32 id = f.library.add(nullptr, nullptr, 0, d.data(), u32(d.size()), 0);
    ASSERT_EQ(id, 1u);
    const SongFont* font = f.library.find(id);
    EXPECT_STREQ(font->family, "Font");
    EXPECT_EQ(font->file, nullptr);
    EXPECT_NE(font->slot, 0);
    EXPECT_EQ(f.library.same(d.data(), u32(d.size())), id);

    Bytes bad = d;
    bad[4] = 2;  // version 2
    Bytes lying = d;
    lying[12] = 5;  // five glyphs that are not there
    EXPECT_EQ(f.library.add("x", nullptr, 0, bad.data(), u32(bad.size()), 0), 0u);
    EXPECT_EQ(f.library.add("x", nullptr, 0, lying.data(), u32(lying.size()), 0), 0u);
    EXPECT_EQ(f.library.add("x", nullptr, 0, d.data(), 12, 0), 0u) << "truncated";
    EXPECT_EQ(f.library.add("x", nullptr, 0, nullptr, 20, 0), 0u);
    EXPECT_EQ(f.add(2, nullptr, id), 0u) << "id taken";
    // A chosen id of 40 moves the next automatic id to 41; the gap from 2 is not filled.
    EXPECT_EQ(f.add(2, nullptr, 40), 40u);
    EXPECT_EQ(f.add(3), 41u);
    EXPECT_EQ(f.library.fonts.count, 3u);
}

TEST(FontLibrary, EightFontsAtMost) {
    Fonts f;
    for (u32 i = 0; i < kMaxSongFonts; ++i) ASSERT_NE(f.add(100 + i), 0u) << i;
    EXPECT_EQ(f.add(200), 0u);
    // A full library still matches digests before it refuses: tag 100 was added first, so it has
    // id 1.
    EXPECT_EQ(f.add(100), 1u) << "a digest already held still answers";
}

TEST(FontLibrary, FilesWithinTheBudget) {
    Fonts f;
    Bytes eight(kMaxFontFileBytes, 1);
    Bytes five(5 * 1024 * 1024, 2);
    Bytes tooBig(kMaxFontFileBytes + 1, 3);
    u32 first = f.add(1, &eight);
    EXPECT_EQ(f.library.find(first)->fileLength, kMaxFontFileBytes);
    // 8 + 5 MiB passes the 12 MiB total, so only the file is dropped. It then counts as 0, which
    // is why 4 MiB more still fits below.
    u32 second = f.add(2, &five);
    ASSERT_NE(second, 0u) << "added without its file";
    EXPECT_EQ(f.library.find(second)->file, nullptr);
    EXPECT_EQ(f.library.find(second)->fileLength, 0u);
    Bytes four(4 * 1024 * 1024, 4);
    u32 third = f.add(3, &four);
    EXPECT_EQ(f.library.find(third)->fileLength, four.size()) << "exactly 12 MiB together";
    u32 fourth = f.add(4, &tooBig);
    EXPECT_EQ(f.library.find(fourth)->file, nullptr) << "a file over 8 MiB counts as absent";
}

TEST(FontLibrary, SameDigestSharesOneSlot) {
    ASSERT_EQ(slotsInUse(), 0u);
    u32 generation = fontRegistryGeneration();
    Fonts a;
    Fonts b;
    u32 idA = a.add(7);
    EXPECT_EQ(a.add(7), idA) << "same digest, same font";
    u32 idB = b.add(7);
    u8 slot = a.library.find(idA)->slot;
    ASSERT_NE(slot, 0);
    EXPECT_EQ(b.library.find(idB)->slot, slot);
    EXPECT_EQ(fontRegistrySlot(slot)->references, 2u) << "one reference per font";
    EXPECT_EQ(fontRegistrySlot(slot)->file, nullptr);
    EXPECT_EQ(fontRegistrySlot(slot)->glyphs.unitsPerEm, 1000);
    EXPECT_NE(fontRegistryGeneration(), generation);

    // The file arrives later: the font and the shared slot both get it.
    Bytes file(1000, 9);
    u32 before = fontRegistryGeneration();
    EXPECT_EQ(b.add(7, &file), idB);
    EXPECT_EQ(b.library.find(idB)->fileLength, 1000u);
    // Read again because the test does not demand that the slot number stays the same.
    u8 slotNow = b.library.find(idB)->slot;
    ASSERT_NE(fontRegistrySlot(slotNow), nullptr);
    EXPECT_EQ(fontRegistrySlot(slotNow)->fileLength, 1000u);
    EXPECT_EQ(fontRegistrySlot(slotNow)->references, 2u);
    EXPECT_NE(fontRegistryGeneration(), before);
    // Each clear drops one reference, 2 to 1 to 0, and the slot empties with the last.
    b.library.clear();
    EXPECT_EQ(fontRegistrySlot(slotNow)->references, 1u);
    a.library.clear();
    EXPECT_EQ(fontRegistrySlot(slotNow), nullptr);
    EXPECT_EQ(slotsInUse(), 0u);
}

TEST(FontLibrary, SeventeenthFontGetsNoSlot) {
    ASSERT_EQ(slotsInUse(), 0u);
    Fonts docs[3];
    for (u32 i = 0; i < 16; ++i) {
        // A library holds eight fonts, so sixteen need two: i = 8 goes to docs[1] and gets slot 9.
        u32 id = docs[i / 8].add(1000 + i);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(docs[i / 8].library.find(id)->slot, i + 1);
    }
    u32 id = docs[2].add(2000);
    ASSERT_NE(id, 0u) << "still added";
    EXPECT_EQ(docs[2].library.find(id)->slot, 0);
    docs[0].library.clear();
    // Slots 9 to 16 stay with docs[1]; the font that had none is not given a freed one.
    EXPECT_EQ(slotsInUse(), 8u);
    u32 again = docs[2].add(3000);
    EXPECT_EQ(docs[2].library.find(again)->slot, 1) << "a freed slot is taken again";
}

TEST(FontLibrary, GivesBackEveryByte) {
    // Must outlive the inner block, so that both libraries are destroyed before the count.
    test::LiveCheck live;
    {
        Fonts a;
        Fonts b;
        Bytes file(4096, 1);
        for (u32 i = 0; i < 8; ++i) {
            a.add(500 + i, i % 2 ? &file : nullptr);
            b.add(500 + i, &file);
        }
        // Tag 500 went into `a` without a file, so this covers a file that arrives later.
        a.add(500, &file);
        a.library.clear();
        a.add(600, &file);
    }
    live.expectNoLeak();
    EXPECT_EQ(slotsInUse(), 0u);
}

TEST(FontLibrary, FailedMemoryAddsNothing) {
    Bytes d = digest(42);
    Bytes file(100, 1);
    // The font, its digest, its file.
    for (u64 failAt = 1; failAt <= 3; ++failAt) {
        test::FailingAllocator failing(failAt);
        FontLibrary library;
        library.init(failing.get());
        EXPECT_EQ(library.add("x", file.data(), u32(file.size()), d.data(), u32(d.size()), 0), 0u)
            << "fail at " << failAt;
        library.destroy();
        EXPECT_EQ(failing.liveBlocks, 0) << "fail at " << failAt;
    }
    EXPECT_EQ(slotsInUse(), 0u);
}

}  // namespace
}  // namespace vx
