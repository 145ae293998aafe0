// Guitar Pro imports through the C interface.
#include <cstring>
#include <string>

#include "core/api/VxDocument.h"
#include "core/app/Usage.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Feeds seed files and hand-made bytes to the import and checks the returned document, the result
// code and the report together. Each import runs inside a leak check, so a document that was made
// has to be destroyed before the check is read.
std::string seed(const char* name) { return test::readText(std::string(KIVO_SOURCE_DIR) + "/fuzz/seeds/guitarpro/" + name); }

TEST(CApiGuitarPro, ImportMakesASoundingSong) {
    test::LiveCheck live;
    usage().enabled = 1;
    usage().events = 0;
    const std::string bytes = seed("500.gp");
    ASSERT_FALSE(bytes.empty());
    int result = -1;
    VXGuitarProReport report;
    // Filled with 0xEE so that a field the import leaves unwritten can't pass for a zero or a real
    // value.
    std::memset(&report, 0xEE, sizeof report);
    VXDocument* doc = vx_guitarpro_import(bytes.data(), bytes.size(), &result, &report);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(result, VX_IMPORT_DONE);
    EXPECT_EQ(report.version, 500u);
    EXPECT_EQ(report.tracks, 1u);
    EXPECT_GT(report.notesWritten, 0u);
    EXPECT_STREQ(report.title, "Seed");
    EXPECT_GT(doc->document.patchNodes.count, 0u) << "the default sound is applied";
    EXPECT_NE(usage().events & (1u << kUsageGuitarProImport), 0u);
    vx_document_destroy(doc);
    usage().enabled = 0;
    usage().events = 0;
    live.expectNoLeak();
}

TEST(CApiGuitarPro, FailuresGiveNullTheirResultAndTheReport) {
    std::string v410 = seed("500.gp");
    // Swaps five characters at offset 20 for five others, so the bytes after them stay where they
    // were.
    v410.replace(1 + 19, 5, "v4.10");
    // The last case passes its length, 12, because a plain literal would end at the first zero
    // byte, right after BCFZ.
    struct Case {
        std::string bytes;
        int result;
        u32 version;
    } cases[] = {
        {"not a Guitar Pro file, only some words", VX_IMPORT_NOT_THIS_FORMAT, 0},
        {v410, VX_IMPORT_UNSUPPORTED, 0},
        {seed("400.gp").substr(0, 300), VX_IMPORT_DAMAGED, 400},
        {std::string("BCFZ\0\0\0\x10\0\0\0\0", 12), VX_IMPORT_DAMAGED, 600},
    };
    for (const Case& c : cases) {
        test::LiveCheck live;
        int result = -1;
        VXGuitarProReport report;
        std::memset(&report, 0xEE, sizeof report);
        EXPECT_EQ(vx_guitarpro_import(c.bytes.data(), c.bytes.size(), &result, &report), nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(report.version, c.version);
        EXPECT_EQ(report.tracks, 0u) << "the builder did not run";
        // Both out pointers may be null; this second failure falls under the same leak check.
        EXPECT_EQ(vx_guitarpro_import(c.bytes.data(), c.bytes.size(), nullptr, nullptr), nullptr);
        live.expectNoLeak();
    }
}

}  // namespace
}  // namespace vx
