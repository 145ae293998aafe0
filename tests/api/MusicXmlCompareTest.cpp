// Tracks, bars and notes of every shared MusicXML file, ours beside those of a
// well-known outside importer run under node. Every difference is printed in
// a table; a difference not listed below with its reason fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/api/VxDocument.h"
#include "tests/support/TestSupport.h"

namespace {

// What differs on purpose, file by file.
struct Tolerated {
    // Compared as a whole string with the path relative to the "scores" folder, so an entry needs
    // the same spelling as the `find` output, folder included.
    const char* file;
    const char* what;  // "tracks", "bars" or "notes"
    const char* why;
};
const Tolerated kTolerated[] = {
#include "MusicXmlCompareTolerated.inc"
};

struct Counts {
    bool ok = false;
    long tracks = 0, bars = 0, notes = 0;
};

// Searches for the quoted name with the colon directly behind it, so the line must be compact
// JSON. `strtol` stops at the first character that is no digit: `"tracks":3,` gives 3. A missing
// name gives -1, which no real count can be.
long member(const std::string& line, const char* name) {
    std::string key = std::string("\"") + name + "\":";
    size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + key.size(), nullptr, 10);
}

// Both the file and the kind of count must match, so a reason listed for "bars" does not excuse a
// difference in "notes" of the same file. Null means the difference is not listed.
const char* tolerated(const std::string& file, const char* what) {
    for (const Tolerated& t : kTolerated)
        if (file == t.file && std::strcmp(what, t.what) == 0) return t.why;
    return nullptr;
}

TEST(MusicXmlCompare, CountsMatchTheOutsideImporter) {
    std::string data = vx::test::testdataDir();
    if (data.empty()) GTEST_SKIP() << "no shared test data beside the source tree";
    if (!vx::test::haveProgram("node")) GTEST_SKIP() << "node is missing: no outside importer to compare with";
    std::string dir = KIVO_ALPHATAB_DIR;
    // The script runs on each pass through the test; a nonzero exit status skips the test instead
    // of failing it.
    if (vx::test::runCommand(std::string("sh '") + KIVO_ALPHATAB_SOURCE + "/setup.sh' '" + dir + "'") != 0)
        GTEST_SKIP() << "the outside importer could not be installed into " << dir;
    std::string root = data + "/scores";
    std::string list;
    // Searching from inside the root gives relative paths, the form that the tolerance table and
    // the importer's output are matched against. Sorting keeps the printed table in the same order
    // from run to run.
    vx::test::runCommand("cd '" + root + "' && find musicxml-testsuite musicxml-samples musicxml3 musicxml4 -type f "
                         "\\( -iname '*.xml' -o -iname '*.mxl' -o -iname '*.musicxml' \\) | sort",
                         &list);
    std::vector<std::string> files;
    std::string args;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find('\n', at);
        std::string f = list.substr(at, end - at);
        // A last line without a newline gives `npos`; `substr` then takes the rest, and moving to
        // the end of the list stops the loop.
        at = end == std::string::npos ? list.size() : end + 1;
        if (f.empty()) continue;
        files.push_back(f);
        // Quoted so that a path with spaces reaches the script as one argument.
        args += " '" + f + "'";
    }
    if (files.empty()) GTEST_SKIP() << "the shared test data holds no MusicXML files";
    std::string out;
    // One node run reads all files. Its exit status is not looked at, since each file's own line
    // tells below whether it was read.
    vx::test::runCommand("cd '" + root + "' && node '" + dir + "/counts.mjs'" + args + " 2>/dev/null", &out);

    uint32_t compared = 0, differing = 0;
    std::string table = "file | count | ours | outside | reason\n";
    for (const std::string& file : files) {
        // The opening brace and the closing quote tie the match to a whole file name. A file
        // without a line in the output is passed over and not counted as compared.
        size_t at = out.find("{\"file\":\"" + file + "\"");
        if (at == std::string::npos) continue;
        std::string line = out.substr(at, out.find('\n', at) - at);
        if (line.find("\"ok\":true") == std::string::npos) {
            table += file + " | - | - | not read | outside importer failed\n";
            continue;
        }
        // Tied and grace notes are taken off before the comparison with `notesWritten`: 10 notes
        // with 2 ties and 1 grace compare as 7. The script must print all three, because a missing
        // one would enter the sum as -1.
        Counts theirs{true, member(line, "tracks"), member(line, "bars"), member(line, "notes") - member(line, "ties") - member(line, "graces")};
        std::string bytes = vx::test::readText(root + "/" + file);
        int result = -1;
        VXMusicXmlReport report;
        VXDocument* doc = vx_musicxml_import(bytes.data(), bytes.size(), &result, &report);
        // The comparison reads only the report, so the document can go before the result is looked
        // at, and no later `continue` has to free it.
        vx_document_destroy(doc);
        // A score we decline (rests only, time-wise) has nothing to count.
        if (result != 0) {
            if (theirs.notes > 0) {
                ADD_FAILURE() << file << ": not imported (" << result << ") but it holds " << theirs.notes << " notes";
            }
            continue;
        }
        ++compared;
        struct Pair {
            const char* what;
            long ours, theirs;
        };
        const Pair pairs[] = {{"tracks", long(report.tracks), theirs.tracks},
                              {"bars", long(report.bars), theirs.bars},
                              {"notes", long(report.notesWritten), theirs.notes}};
        for (const Pair& p : pairs) {
            if (p.ours == p.theirs) continue;
            ++differing;
            // Looked up only once the counts differ, so a listed entry whose counts have come to
            // agree goes unnoticed here.
            const char* why = tolerated(file, p.what);
            table += file + " | " + p.what + " | " + std::to_string(p.ours) + " | " + std::to_string(p.theirs) + " | " +
                     (why ? why : "NOT LISTED") + "\n";
            // A non-fatal failure, so the remaining files are still compared and the table is
            // printed whole.
            if (!why) ADD_FAILURE() << file << ": " << p.what << " " << p.ours << " against " << p.theirs << " (left out " << report.notesLeftOut << ", bars played " << report.barsPlayed << ")";
        }
    }
    std::printf("%u files compared, %u differences\n%s", compared, differing, table.c_str());
    // Without this, a run in which every file was passed over would succeed without having
    // compared anything.
    EXPECT_GT(compared, 0u) << "the outside importer read nothing";
}

}  // namespace
