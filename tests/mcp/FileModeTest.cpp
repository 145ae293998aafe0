// File mode's calls in process: checkpoints kept in memory, the song's title
// and the save into the save path.
#include <cstring>
#include <string>

#include "core/agent/proposals/AgentSong.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "tests/support/TestSupport.h"
#include "tools/mcp/FileMode.h"

namespace {

using namespace kivomcp;
using namespace vx;
using vx::test::LiveCheck;
using vx::test::TempDir;

struct Served {
    FileSong file{};
    AgentSong* agent = nullptr;

    explicit Served(const char* songPath, const char* savePath = nullptr) {
        file.document = vx_document_create_template(5);
        file.songPath = songPath;
        file.savePath = savePath ? savePath : songPath;
        agent = documentAgent(file.document);
        file.kept.init(agent->document->alloc);
    }
    ~Served() {
        releaseKept(&file);
        vx_document_destroy(file.document);
    }
};

TEST(FileMode, CheckpointsAreKeptInMemory) {
    LiveCheck live;
    {
        Served s("/songs/a.kivo");
        i64 first = 0, second = 0;
        ASSERT_TRUE(keepCheckpoint(&s.file, *s.agent, "Before", &first));
        vx_set_tempo(s.file.document, 0, 90);
        ASSERT_TRUE(keepCheckpoint(&s.file, *s.agent, "After", &second));
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 2);

        for (i64 reference : {first, second}) {
            u64 length = 0;
            void* bytes = readCheckpoint(&s.file, *s.agent, reference, &length);
            ASSERT_NE(bytes, nullptr);
            const KeptSong& kept = s.file.kept[u32(reference - 1)];
            ASSERT_EQ(length, kept.length);
            EXPECT_EQ(std::memcmp(bytes, kept.bytes, length), 0);
            // A copy the caller owns: the kept song stays.
            EXPECT_NE(bytes, kept.bytes);
            int result = -1;
            VXDocument* back = vx_project_open(bytes, length, &result, nullptr);
            EXPECT_EQ(result, 0);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->document.tempo.bpmAt(0), reference == first ? 120.0 : 90.0);
            vx_document_destroy(back);
            Allocator* alloc = orDefault(s.agent->document->alloc);
            alloc->free(alloc->ctx, bytes, length);
        }
        for (i64 reference : {i64(0), i64(3), i64(-1)}) {
            u64 length = 7;
            EXPECT_EQ(readCheckpoint(&s.file, *s.agent, reference, &length), nullptr) << reference;
        }
    }
    live.expectNoLeak();
}

TEST(FileMode, TitleIsTheLastComponent) {
    struct Case {
        const char* path;
        u32 capacity;
        const char* title;
    };
    static const Case kCases[] = {
        {"/songs/My Song.kivo", 64, "My Song.kivo"},
        {"C:\\songs\\b.kivo", 64, "b.kivo"},
        {"bare.kivo", 64, "bare.kivo"},
        {"/songs/\xC3\xA9t\xC3\xA9.kivo", 4, "\xC3\xA9t"},  // cut on a character boundary
    };
    for (const Case& c : kCases) {
        Served s(c.path);
        char title[64];
        EXPECT_EQ(fileFind(&s.file, "any name at all", title, c.capacity), s.file.document);
        EXPECT_STREQ(title, c.title) << c.path;
    }
}

TEST(FileMode, SaveWritesTheSavePath) {
    TempDir dir;
    std::string in = dir.file("in.kivo");
    std::string out = dir.file("out.kivo");
    vx::test::writeText(in, "untouched");
    Served s(in.c_str(), out.c_str());
    char error[256] = "";
    ASSERT_TRUE(fileSave(&s.file, s.file.document, error, sizeof error));
    EXPECT_EQ(vx::test::readText(in), "untouched");
    EXPECT_FALSE(vx::test::readText(out).empty());

    std::string nowhere = dir.file("no-folder/out.kivo");
    s.file.savePath = nowhere.c_str();
    EXPECT_FALSE(fileSave(&s.file, s.file.document, error, sizeof error));
    EXPECT_EQ(std::string(error), nowhere + " couldn't be written");
}

}  // namespace
