/*
 * Tests a store of sheet music that holds either a document's bytes or a list of page images. The
 * images are built in memory by png and wrapped by page, and a Sheets object opens the library and
 * destroys it when the test ends. The cases add sheets, look them up by id and work on the Sheet
 * that find returns. Refused calls answer 0 or false, and the changes counter shows that they
 * altered nothing. The last two tests watch memory: one over a full life of the library, one with
 * an allocation that fails at a chosen step.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/model/SheetLibrary.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using Bytes = std::vector<u8>;

// Appends v with its highest byte first, the order PNG uses for numbers: 800 is 0x320 and goes in
// as 00 00 03 20.
void be32(Bytes& b, u32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(u8(v >> shift));
}

// The signature and the header chunk: enough for the size to be read.
Bytes png(u32 width, u32 height) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The chunk type stays together with its data because the checksum below covers both.
    Bytes chunk = {'I', 'H', 'D', 'R'};
    be32(chunk, width);
    be32(chunk, height);
    chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
    // The length counts the data alone: 4 bytes of width, 4 of height and the 5 above make 13,
    // while chunk holds 17 with its type.
    be32(b, 13);
    b.insert(b.end(), chunk.begin(), chunk.end());
    be32(b, u32(crc32(0, chunk.data(), uInt(chunk.size()))));
    return b;
}

// Copies neither buffer: the input points into image and preview, so both vectors must outlive it
// and keep their size. Without a preview it carries a null pointer and size 0.
SheetPageInput page(const char* name, const Bytes& image, const Bytes* preview = nullptr) {
    return SheetPageInput{name, image.data(), image.size(), preview ? preview->data() : nullptr,
                          preview ? preview->size() : 0};
}

// Destroys the library at the end of the scope, also when a failed ASSERT leaves the test early.
struct Sheets {
    SheetLibrary library;
    Sheets() { library.init(nullptr); }
    ~Sheets() { library.destroy(); }
};

TEST(SheetLibrary, AddDocuments) {
    Sheets s;
    std::string pdf = "%PDF-1.7 ...";
    u32 id = s.library.add("Score", pdf.data(), pdf.size(), 3, kSheetDocument, 0);
    ASSERT_EQ(id, 1u);
    const Sheet* sheet = s.library.find(id);
    EXPECT_EQ(sheet->dataBytes, pdf.size());
    // The library keeps the bytes at an address of its own instead of pointing into the caller's
    // buffer.
    EXPECT_NE(sheet->data, reinterpret_cast<const u8*>(pdf.data()));
    EXPECT_EQ(sheet->pages, 3u);
    EXPECT_EQ(s.library.changes, 1u);
    EXPECT_EQ(s.library.add("x", nullptr, 0, 1, kSheetDocument, 0), 0u) << "a document needs bytes";
    EXPECT_EQ(s.library.add("x", pdf.data(), 0, 1, kSheetDocument, 0), 0u);
    // The size is one over the limit while the buffer holds a few bytes, so the refusal has to
    // come before any copying.
    EXPECT_EQ(s.library.add("x", pdf.data(), kSheetMaxBytes + 1, 1, kSheetDocument, 0), 0u);
    // The last argument asks for a certain id, and 0 leaves the choice to the library.
    EXPECT_EQ(s.library.add("x", pdf.data(), pdf.size(), 1, kSheetDocument, id), 0u) << "id taken";
    // Getting id 2 shows that the four refusals above used up no id.
    EXPECT_EQ(s.library.add("imgs", nullptr, 0, 2, kSheetImages, 0), 2u) << "page images come separately";
    EXPECT_EQ(s.library.changes, 2u);
    char name[64];
    // 62 letters and a four-byte UTF-8 character make 66 bytes. The buffer has room for 63 and the
    // terminator, so one byte of the character would fit, but the cut falls before it to keep the
    // text valid.
    std::string longName = std::string(62, 'a') + "\xF0\x9F\x8E\xB5";
    keepName(name, longName.c_str());
    EXPECT_EQ(std::string(name), std::string(62, 'a'));
    keepName(name, nullptr);
    EXPECT_STREQ(name, "");
}

TEST(SheetLibrary, AddImages) {
    Sheets s;
    Bytes first = png(800, 1200);
    Bytes second = png(600, 900);
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    Bytes preview = png(300, 400);
    // Three kinds of page: a PNG alone, a PNG with a preview it can do without, and a TIFF that is
    // shown through its preview.
    SheetPageInput pages[] = {page("p1.png", first), page("p2.png", second, &preview), page("scan.tiff", tiff, &preview)};
    u32 id = s.library.addImages("", pages, 3, 0);
    ASSERT_EQ(id, 1u);
    const Sheet* sheet = s.library.find(id);
    EXPECT_EQ(sheet->kind, kSheetImages);
    EXPECT_STREQ(sheet->name, "p1.png") << "an empty name takes the first page's";
    EXPECT_EQ(sheet->pages, 3u);
    ASSERT_EQ(sheet->images.count, 3u);
    EXPECT_EQ(sheet->images[0]->width, 800u);
    EXPECT_EQ(sheet->images[1]->preview, nullptr) << "a PNG needs no preview";
    EXPECT_EQ(sheet->images[1]->width, 600u);
    ASSERT_NE(sheet->images[2]->preview, nullptr);
    EXPECT_EQ(sheet->images[2]->width, 300u) << "the size of what is shown";
    EXPECT_EQ(sheet->images[2]->height, 400u);
    EXPECT_EQ(sheet->images[2]->imageBytes, tiff.size());
}

TEST(SheetLibrary, AddImagesRefusals) {
    Sheets s;
    Bytes good = png(10, 10);
    Bytes broken = good;
    // Twenty bytes are the signature (8), the length (4), the type (4) and the width (4), so the
    // height is missing.
    broken.resize(20);  // the header chunk is cut off
    Bytes noise = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    SheetPageInput one[] = {page("a", good)};
    EXPECT_EQ(s.library.addImages("x", one, 0, 0), 0u) << "no pages";
    EXPECT_EQ(s.library.addImages("x", nullptr, 1, 0), 0u);
    std::vector<SheetPageInput> many(kSheetMaxPages + 1, page("a", good));
    EXPECT_EQ(s.library.addImages("x", many.data(), kSheetMaxPages + 1, 0), 0u) << "65,536 pages";
    // A good first page does not save the sheet: one bad page refuses the whole call.
    SheetPageInput badSecond[] = {page("a", good), page("b", broken)};
    EXPECT_EQ(s.library.addImages("x", badSecond, 2, 0), 0u);
    SheetPageInput unreadable[] = {page("a", noise)};
    EXPECT_EQ(s.library.addImages("x", unreadable, 1, 0), 0u) << "no preview to show it";
    // Having a preview is not enough; it must be readable itself.
    SheetPageInput badPreview[] = {page("a", noise, &broken)};
    EXPECT_EQ(s.library.addImages("x", badPreview, 1, 0), 0u);
    SheetPageInput empty[] = {SheetPageInput{"a", good.data(), 0, nullptr, 0}};
    EXPECT_EQ(s.library.addImages("x", empty, 1, 0), 0u);
    SheetPageInput lying[] = {SheetPageInput{"a", good.data(), good.size(), good.data(), kSheetMaxBytes + 1}};
    EXPECT_EQ(s.library.addImages("x", lying, 1, 0), 0u);
    EXPECT_EQ(s.library.sheets.count, 0u);
    EXPECT_EQ(s.library.changes, 0u);
    // The same page goes in once the count is right, under the free id that was asked for.
    ASSERT_EQ(s.library.addImages("x", one, 1, 5), 5u);
    EXPECT_EQ(s.library.addImages("x", one, 1, 5), 0u) << "id taken";
}

TEST(SheetLibrary, FreshReadingsStaySorted) {
    Sheets s;
    u32 id = s.library.add("x", nullptr, 0, 4, kSheetImages, 0);
    Sheet* sheet = s.library.find(id);
    // Pages come out of order and page 2 comes twice, so five calls leave four readings.
    for (u32 p : {2u, 0u, 3u, 1u, 2u}) ASSERT_NE(sheet->freshReading(p, nullptr), nullptr);
    std::string order;
    for (SheetReading* r : sheet->readings) order += std::to_string(r->page);
    EXPECT_EQ(order, "0123") << "a page's older reading is dropped";
    SheetReading* reading = sheet->freshReading(1, nullptr);
    EXPECT_EQ(reading->symbols.count, 0u);
    // With a reading for each of pages 0 to 3, a page's number is also its place in the list.
    EXPECT_EQ(sheet->readings[1], reading);
}

TEST(SheetLibrary, CheckedAndMarks) {
    Sheets s;
    u32 id = s.library.add("x", nullptr, 0, 1, kSheetImages, 0);
    Sheet* sheet = s.library.find(id);
    // Bar 4 has two parts, index 0 and 1, and bar 5 is there to stay untouched. The last of the
    // five values is the confidence that checked raises to 1.
    sheet->bars.push(SheetBar{4, 0, 1, 0, {0.1f, 0.2f, 0, 0, 1.0f}});
    sheet->bars.push(SheetBar{4, 1, 0, 0, {0.5f, 0.2f, 0, 0, 0.5f}});
    sheet->bars.push(SheetBar{5, 0, 0, 0, {0.7f, 0.2f, 0, 0, 0.3f}});
    sheet->notes.push(SheetNote{11, 0, 0, 0, 3840, {0, 0, 0, 0, 0.4f}, 0});
    sheet->notes.push(SheetNote{12, 0, 0, 0, 7680, {0, 0, 0, 0, 0.4f}, 0});

    u32 changes = s.library.changes;
    EXPECT_FALSE(s.library.checked(9, 100000, 200000)) << "nothing to check";
    EXPECT_EQ(s.library.changes, changes);
    // Both parts of bar 4 are covered, and the ticks form a half-open range: the note at 3840 is
    // inside, the one at 7680 is not. All of it counts as one change.
    EXPECT_TRUE(s.library.checked(4, 3840, 7680));
    EXPECT_EQ(s.library.changes, changes + 1);
    EXPECT_EQ(sheet->bars[0].flag, 0);
    EXPECT_EQ(sheet->bars[0].values[4], 1.0f);
    EXPECT_EQ(sheet->bars[1].values[4], 1.0f);
    EXPECT_EQ(sheet->bars[2].values[4], 0.3f) << "another bar";
    EXPECT_EQ(sheet->notes[0].values[4], 1.0f);
    EXPECT_EQ(sheet->notes[1].values[4], 0.4f) << "the end is not inside";
    EXPECT_FALSE(s.library.checked(4, 3840, 7680)) << "already checked";

    // A mark holds two states. False as the last argument of applyMark writes flag[0] and
    // confidence[0], true writes flag[1] and confidence[1], where flag[1] is 0 from the braces.
    CheckMark mark{};
    mark.sheet = id;
    mark.kind = 0;
    mark.number = 4;
    mark.index = 1;
    mark.position[0] = 0.5f;
    mark.position[1] = 0.2f;
    mark.flag[0] = 1;
    mark.confidence[0] = 0.5f;
    mark.confidence[1] = 1.0f;
    EXPECT_TRUE(s.library.applyMark(mark, false));
    EXPECT_EQ(sheet->bars[1].flag, 1);
    EXPECT_EQ(sheet->bars[1].values[4], 0.5f);
    EXPECT_TRUE(s.library.applyMark(mark, true));
    EXPECT_EQ(sheet->bars[1].flag, 0);
    mark.position[0] = 0.50001f;
    EXPECT_FALSE(s.library.applyMark(mark, false)) << "positions must match exactly";

    // Kind 1 means a note, which must agree in number and tick: 3840 finds it, 3841 does not.
    CheckMark note{};
    note.sheet = id;
    note.kind = 1;
    note.number = 11;
    note.tick = 3840;
    note.confidence[0] = 0.4f;
    EXPECT_TRUE(s.library.applyMark(note, false));
    EXPECT_EQ(sheet->notes[0].values[4], 0.4f);
    note.tick = 3841;
    EXPECT_FALSE(s.library.applyMark(note, false));
    note.sheet = 99;
    EXPECT_FALSE(s.library.applyMark(note, false));
}

TEST(SheetLibrary, GivesBackEveryByte) {
    test::LiveCheck live;
    {
        // The inner block ends the library's life before the leak check below runs.
        Sheets s;
        Bytes image = png(100, 100);
        Bytes tiff(5000, 7);
        SheetPageInput pages[] = {page("a", image), page("b", tiff, &image)};
        for (u32 i = 0; i < 4; ++i) {
            u32 id = s.library.addImages("x", pages, 2, 0);
            Sheet* sheet = s.library.find(id);
            sheet->bars.push(SheetBar{1, 0, 0, 0, {}});
            sheet->notes.push(SheetNote{1, 0, 0, 0, 0, {}, 0});
            // This reading owns a detection when the second call for page 0 replaces it, so
            // dropping a reading must free its lists too.
            sheet->freshReading(0, nullptr)->detections.push(1);
            sheet->freshReading(1, nullptr);
            sheet->freshReading(0, nullptr);
            ASSERT_TRUE(s.library.setCleaned(id, 1, image.data(), image.size(), 10, 10, 2.5f));
            // The second call replaces the first cleaned image, which must be given back.
            ASSERT_TRUE(s.library.setCleaned(id, 1, image.data(), image.size(), 10, 10, 2.5f));
            sheet->images[1]->staves.push(SheetStaff{});
        }
        std::string pdf(3000, 'p');
        s.library.add("d", pdf.data(), pdf.size(), 2, kSheetDocument, 0);
        // The loop made sheets 1 to 4, so the document has id 5.
        EXPECT_FALSE(s.library.setCleaned(5, 0, image.data(), image.size(), 1, 1, 1)) << "a document has no images";
        EXPECT_FALSE(s.library.setCleaned(1, 2, image.data(), image.size(), 1, 1, 1)) << "no page 2";
        // Adding again after clear leaves pages for the destructor, so both ways of releasing them
        // are exercised.
        s.library.clear();
        s.library.addImages("x", pages, 2, 0);
    }
    live.expectNoLeak();
}

TEST(SheetLibrary, FailedMemoryAddsNothing) {
    Bytes image = png(100, 100);
    Bytes tiff(500, 7);
    SheetPageInput pages[] = {page("a", image), page("b", tiff, &image)};
    // Sheet, (page array: growing an array is fatal by design), first page, its
    // image, second page, its image, its preview.
    for (u64 failAt : {1, 3, 4, 5, 6, 7}) {
        test::FailingAllocator failing(failAt);
        SheetLibrary library;
        library.init(failing.get());
        EXPECT_EQ(library.addImages("x", pages, 2, 0), 0u) << "fail at " << failAt;
        EXPECT_EQ(library.sheets.count, 0u);
        library.destroy();
        EXPECT_EQ(failing.liveBlocks, 0) << "fail at " << failAt;
    }
}

}  // namespace
}  // namespace vx
