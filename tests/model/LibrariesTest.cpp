/*
 * Fills the media, impulse, font, plugin, sheet, kit and capture libraries of one Document and
 * checks that destroy() gives all their memory back. A second test checks which ids new records
 * get.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/model/Document.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Builds a 20-byte header with no glyph data behind it. The caller's tag goes into bytes 8 to 11,
// and bytes not set here stay zero.
std::vector<u8> glyphDigest(u32 tag) {
    std::vector<u8> b(20, 0);
    std::memcpy(b.data(), "KGLY", 4);
    b[4] = 1;
    b[7] = 4;  // 1024 units per em
    std::memcpy(b.data() + 8, &tag, 4);
    return b;
}

// Every library of a document, filled and emptied, hands back every byte.
TEST(Libraries, DocumentGivesBackEveryLibraryByte) {
    // The impulse store keeps what it loads for the life of the process, so it
    // is asked before counting.
    impulseStoreFind("0123456789abcdef0123456789abcdef", nullptr, nullptr);
    // Starts counting before the document exists and outlives its block, so the document's
    // destructor has run by the final check.
    test::LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        std::vector<f32> samples(4800, 0.5f);
        u32 media = doc.media.addPlaceholder("Take 1", "/songs/take1.wav");
        ASSERT_TRUE(doc.media.attach(media, samples.data(), 2400, 2, 48000));
        ASSERT_NE(doc.media.addYouTube("Video", "abc_DEF-123", 60), 0u);
        ASSERT_NE(doc.media.addPicture("Cover", "/songs/cover.png", 30), 0u);
        ASSERT_NE(doc.impulses.add("Room", samples.data(), 4800, 1, 48000, 0, nullptr, 0, kLicenceCc0, nullptr), 0u);
        ASSERT_NE(doc.impulses.addReference("Hall", "0123456789abcdef0123456789abcdef", 9600, 48000, 0, 0, 0), 0u);
        std::vector<u8> digest = glyphDigest(77);
        std::vector<u8> fontFile(2048, 1);
        ASSERT_NE(doc.fonts.add("Serif", fontFile.data(), u32(fontFile.size()), digest.data(), u32(digest.size()), 0),
                  0u);
        PluginIdentity identity = makePluginIdentity(kPluginClap, "org.x.delay", "Delay", "X", "2");
        std::string state = "state bytes";
        ASSERT_NE(doc.plugins.add(identity, state.data(), u32(state.size()), state.data(), 5, 0, 0), 0u);
        std::string pdf = "%PDF";
        u32 sheet = doc.sheets.add("Lead sheet", pdf.data(), pdf.size(), 1, kSheetDocument, 0);
        ASSERT_NE(sheet, 0u);
        // Pushing into the page text and the bars gives the sheet nested storage, which destroy()
        // has to release as well.
        doc.sheets.find(sheet)->freshReading(0, doc.alloc)->pageText.push('x');
        doc.sheets.find(sheet)->bars.push(SheetBar{1, 0, 1, 0, {}});
        ASSERT_NE(doc.kits.add("kits/studio", "Studio", doc.newId(), false), 0u);
        std::string capture(5000, 'n');
        ASSERT_NE(doc.captures.add("Amp", capture.data(), capture.size(), kLicenceCcBy, 0, nullptr, 0), 0u);
        doc.destroy();
    }
    live.expectNoLeak();
    // The font above was the only one added, so slot 1 must be empty again once the document is
    // gone.
    EXPECT_EQ(fontRegistrySlot(1), nullptr) << "the registry slot went with the font";
}

TEST(Libraries, RecordIdsComeFromEachLibrary) {
    Document doc;
    doc.init(nullptr);
    std::vector<f32> s(100, 0.5f);
    // Three libraries each give 1 to their first record, so an id is unique only within its own
    // library.
    EXPECT_EQ(doc.media.addPlaceholder("a", nullptr), 1u);
    EXPECT_EQ(doc.impulses.add("a", s.data(), 100, 1, 48000, 0, nullptr, 0, 0, nullptr), 1u);
    EXPECT_EQ(doc.sheets.add("a", "x", 1, 1, kSheetDocument, 0), 1u);
    // Kits take the id their caller hands out.
    u32 kitId = doc.newId();
    // The id comes back unchanged, drawn from the document's own counter.
    EXPECT_EQ(doc.kits.add("k", "k", kitId, true), kitId);
    doc.destroy();
}

}  // namespace
}  // namespace vx
