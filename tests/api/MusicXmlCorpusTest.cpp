// The MusicXML files of the shared test data, imported through the C
// interface: each imports (or fails for its listed reason), and the song saves
// and opens again unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/io/song/SongJson.h"
#include "tests/support/TestSupport.h"

namespace {

// Files that do not give a song, with the reason.
struct Expected {
    // Relative to the "scores" folder, as `corpusFiles` returns it; `expectedResult` compares the
    // whole string.
    const char* file;
    int result;
    const char* why;
};
// A file that is not listed must import with result 0. The list binds both ways: a listed file
// that begins to import, or fails with another number, fails the test until its row is changed.
const Expected kNotSongs[] = {
    {"musicxml4/timewise-anacrusis.xml", 2, "time-wise score"},
    {"musicxml4/timewise-basic.xml", 2, "time-wise score"},
    {"musicxml4/timewise-measure-numbering-measure.xml", 2, "time-wise score"},
    {"musicxml4/timewise-measure-numbering-none.xml", 2, "time-wise score"},
    {"musicxml4/timewise-measure-numbering-system.xml", 2, "time-wise score"},
    {"musicxml-testsuite/02a-Rests-Durations.xml", 4, "rests only"},
    {"musicxml-testsuite/02b-Rests-PitchedRests.xml", 4, "rests only"},
    {"musicxml-testsuite/02c-Rests-MultiMeasureRests.xml", 4, "rests only"},
    {"musicxml-testsuite/41b-MultiParts-MoreThan10.xml", 4, "rests only"},
    {"musicxml-testsuite/41f-StaffGroups-Overlapping.xml", 4, "rests only"},
    {"musicxml-testsuite/41g-StaffGroups-NestingOrder.xml", 4, "rests only"},
    {"musicxml-testsuite/41h-TooManyParts.xml", 4, "rests only"},
    {"musicxml-testsuite/43g-MultiStaff-PartSymbol.xml", 4, "rests only"},
    {"musicxml-testsuite/45a-SimpleRepeat.xml", 4, "rests only"},
    {"musicxml-testsuite/45c-SimpleRepeat-Nested.xml", 4, "rests only"},
    {"musicxml-testsuite/45d-Repeats-MultipleEndings.xml", 4, "rests only"},
    {"musicxml-testsuite/45e-Repeats-Combination.xml", 4, "rests only"},
    {"musicxml-testsuite/45f-Repeats-InvalidEndings.xml", 4, "rests only"},
    {"musicxml-testsuite/46a-Barlines.xml", 4, "rests only"},
    {"musicxml-testsuite/51b-Header-Quotes.xml", 4, "rests only"},
    {"musicxml-testsuite/51c-MultipleRights.xml", 4, "rests only"},
    {"musicxml-testsuite/51d-EmptyTitle.xml", 4, "rests only"},
    {"musicxml-testsuite/52a-PageLayout.xml", 4, "rests only"},
    {"musicxml3/full-bar-rest.musicxml", 4, "rests only"},
    {"musicxml4/barlines.xml", 4, "no notes at all"},
    {"musicxml4/measure-numbering-none.xml", 4, "no notes at all"},
    {"musicxml4/midi-bank.xml", 4, "no notes at all"},
    {"musicxml4/partwise-anacrusis.xml", 4, "no notes at all"},
    {"musicxml4/partwise-basic.xml", 4, "no notes at all"},
    {"musicxml4/partwise-measure-numbering-measure.xml", 4, "no notes at all"},
    {"musicxml4/partwise-measure-numbering-none.xml", 4, "no notes at all"},
    {"musicxml4/partwise-measure-numbering-system.xml", 4, "no notes at all"},
};

// Returns paths relative to `root`, sorted, which is the form `kNotSongs` uses. The command's
// status is not checked: `find` still lists the other folders when one is missing, and with no
// output at all the list is empty and the caller skips.
std::vector<std::string> corpusFiles(const std::string& root) {
    std::string output;
    vx::test::runCommand("cd '" + root + "' && find musicxml-testsuite musicxml-samples musicxml3 musicxml4 -type f "
                         "\\( -iname '*.xml' -o -iname '*.mxl' -o -iname '*.musicxml' \\) | sort",
                         &output);
    std::vector<std::string> files;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        // Without a final newline `end` is `npos`; the length is then larger than what is left,
        // and `substr` cuts it to the rest of the text.
        std::string line = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        if (!line.empty()) files.push_back(line);
    }
    return files;
}

// Leaves `doc` with the caller and hands over a second document that the caller must destroy too.
// The checks inside are non-fatal, so the returned pointer can be null and has to be tested before
// use.
VXDocument* saveAndOpen(VXDocument* doc, const std::string& file) {
    void* saved = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(vx_project_save(doc, nullptr, nullptr, 0, &saved, &length), 1) << file;
    // Starts at a value other than the expected one, so an open that never writes its result is
    // caught.
    int result = -1;
    VXDocument* opened = vx_project_open(saved, length, &result, nullptr);
    EXPECT_EQ(result, VX_OPEN_LOADED) << file;
    // The saved bytes are freed before the document is returned, so everything the caller compares
    // afterwards has to live without them.
    vx_project_free(saved);
    return opened;
}

// Walks every slot of the pool and counts those marked alive. The number of slots alone would not
// do, since it takes in slots that hold no entity now.
uint32_t liveEntities(const VXDocument* doc) {
    const vx::HandlePool& pool = doc->document.entities.pool;
    uint32_t n = 0;
    for (uint32_t s = 0; s < pool.slotCount(); ++s) n += pool.alive[s] ? 1 : 0;
    return n;
}

// Sets `why` on both paths, to the listed reason or to an empty string, so the caller can print it
// without a check.
int expectedResult(const std::string& file, const char** why) {
    for (const Expected& e : kNotSongs)
        if (file == e.file) {
            *why = e.why;
            return e.result;
        }
    *why = "";
    return 0;
}

TEST(MusicXmlCorpus, EveryFileImportsAndReopensUnchanged) {
    std::string data = vx::test::testdataDir();
    if (data.empty()) GTEST_SKIP() << "no shared test data beside the source tree";
    std::string root = data + "/scores";
    std::vector<std::string> files = corpusFiles(root);
    if (files.empty()) GTEST_SKIP() << "the shared test data holds no MusicXML files";
    uint32_t imported = 0;
    for (const std::string& file : files) {
        std::string bytes = vx::test::readText(root + "/" + file);
        int result = -1;
        VXMusicXmlReport report;
        // Filled with a pattern so that a field the import leaves unwritten holds 0xABABABAB or
        // the like instead of a believable zero; the comparison of `tracks` below would then fail.
        std::memset(&report, 0xAB, sizeof report);
        VXDocument* doc = vx_musicxml_import(bytes.data(), bytes.size(), &result, &report);
        const char* why = "";
        int expected = expectedResult(file, &why);
        // The reason is printed beside the file, so a mismatch shows at once whether the file was
        // listed as not being a song.
        EXPECT_EQ(result, expected) << file << " " << why;
        // Document and result must agree: a document comes with result 0 and with no other.
        EXPECT_EQ(doc != nullptr, result == 0) << file;
        if (!doc) continue;
        ++imported;
        EXPECT_GT(report.notesWritten, 0u) << file;
        EXPECT_EQ(report.tracks, doc->document.tracks.count) << file;
        // What the builder made is what the song file gives back: saved and
        // opened, the song is the same song, entity for entity.
        VXDocument* once = saveAndOpen(doc, file);
        // Fatal, unlike the other checks, because the next lines read through `once`. It ends the
        // test, so the files after this one are not tried.
        ASSERT_NE(once, nullptr);
        EXPECT_EQ(once->document.hash(), doc->document.hash()) << file;
        // Checked beside the hash, so a difference in the number of entities is reported as such
        // and not just as two unequal hashes.
        EXPECT_EQ(liveEntities(once), liveEntities(doc)) << file;
        EXPECT_EQ(once->document.tracks.count, doc->document.tracks.count) << file;
        vx_document_destroy(once);
        vx_document_destroy(doc);
    }
    // Guards against a run in which each file gave no document, which would leave the checks of
    // the reopened song unused.
    EXPECT_GT(imported, 0u);
}

}  // namespace

namespace {

TEST(MusicXmlApi, ImportGivesASongOrNothingAndAlwaysTheReport) {
    // One part with two notes, E in octave 3 and C in octave 9. By the usual numbering, with
    // middle C at 60, these are 52 and 120, so the second lies far up the range.
    const std::string score =
        "<score-partwise><movement-title>Tune</movement-title><part-list><score-part id=\"P1\"><part-name>Guitar"
        "</part-name></score-part></part-list><part id=\"P1\"><measure><attributes><divisions>1</divisions>"
        "</attributes><note><pitch><step>E</step><octave>3</octave></pitch><duration>4</duration></note>"
        "<note><pitch><step>C</step><octave>9</octave></pitch><duration>4</duration></note></measure></part>"
        "</score-partwise>";
    int result = -1;
    VXMusicXmlReport report;
    VXDocument* doc = vx_musicxml_import(score.data(), score.size(), &result, &report);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(result, VX_IMPORT_DONE);
    EXPECT_STREQ(report.title, "Tune");
    // Only the sum is fixed: a note may be written or left out, but none may vanish from the
    // report. Which of the two happens to the very high C is left open here.
    EXPECT_EQ(report.notesWritten + report.notesLeftOut, 2u);
    EXPECT_EQ(doc->document.coverFrom, vx::coverFromNamed("musicxml"));
    EXPECT_EQ(doc->document.tracks.count, 1u);
    vx_document_destroy(doc);

    // Not MusicXML: nothing made, the result and the report still given; both outs may be null.
    const char words[] = "no markup here";
    // Overwrites the values of the successful import, so the zero and the empty title checked
    // below can only come from the failing call.
    std::memset(&report, 0xAB, sizeof report);
    // The size leaves out the terminating zero of the array, so the import sees just the text.
    EXPECT_EQ(vx_musicxml_import(words, sizeof words - 1, &result, &report), nullptr);
    EXPECT_EQ(result, VX_IMPORT_NOT_THIS_FORMAT);
    EXPECT_EQ(report.parts, 0u);
    EXPECT_STREQ(report.title, "");
    // No bytes and no outs in one call: it must return null without writing through either
    // pointer.
    EXPECT_EQ(vx_musicxml_import(nullptr, 0, nullptr, nullptr), nullptr);
}

}  // namespace
