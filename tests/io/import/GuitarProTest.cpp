// Guitar Pro import: the binary 3-5 reader, the 6-8 containers and the GPIF
// reader, on crafted bytes and on the shared corpora.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/io/Archive.h"
#include "core/io/import/GuitarPro.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

struct Imported {
    Document doc;
    GuitarProReport report;
    int result;
    explicit Imported(const std::string& bytes) {
        doc.init(nullptr);
        std::memset(&report, 0xEE, sizeof report);
        result = importGuitarPro(bytes.data(), bytes.size(), doc, &report);
    }
    ~Imported() { doc.destroy(); }
};

std::vector<std::string> corpusFiles() {
    std::vector<std::string> out;
    std::string root = test::testdataDir();
    if (root.empty()) return out;
    std::string listing;
    test::runCommand("find '" + root + "/scores' -path '*/guitarpro[3-8]/*' -type f | sort", &listing);
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        std::string path = listing.substr(at, end - at);
        at = end == std::string::npos ? listing.size() : end + 1;
        if (!path.empty()) out.push_back(path);
    }
    return out;
}

TEST(GuitarProFiles, EveryCorpusFileImportsAndReopensTheSame) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no Guitar Pro corpus beside the source tree";
    for (const std::string& path : files) {
        test::LiveCheck live;
        {
            Imported m(test::readText(path));
            // A file that holds no note at all (a layout or score-info sample)
            // has nothing to import.
            EXPECT_TRUE(m.result == kGuitarProDone || m.result == kGuitarProNothing) << path << ": " << m.result;
            if (m.result != kGuitarProDone) continue;
            void* saved = nullptr;
            u64 size = 0;
            ASSERT_TRUE(saveProject(m.doc, nullptr, nullptr, nullptr, 0, nullptr, &saved, &size)) << path;
            Document again;
            again.init(nullptr);
            ProjectExtras extras;
            extras.init(nullptr);
            EXPECT_EQ(openProject(saved, size, &again, &extras), kOpenLoaded) << path;
            EXPECT_EQ(again.hash(), m.doc.hash()) << path;
            extras.destroy();
            again.destroy();
            archiveFree(nullptr, saved);
        }
        live.expectNoLeak();
    }
}

}  // namespace
}  // namespace vx
