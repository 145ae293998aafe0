// File mode's calls in process: checkpoints kept in memory, the song's title
// and the save into the save path.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/agent/proposals/AgentSong.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/base/Files.h"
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
    EXPECT_EQ(std::string(error), nowhere + " couldn't be written (no such folder)");
}

// The save's error says why the file couldn't be written, for each cause
// that can be made here, and the file (where there is one) stays as it was.
TEST(FileMode, SaveErrorsSayWhy) {
    TempDir dir;
    struct Case {
        const char* what;
        // Makes what stands in the way inside an empty folder; gives the path saved to.
        std::string (*make)(const std::string& folder);
        const char* reason;  // after the path; "@" stands for the path
    };
    static const Case kCases[] = {
        {"a folder at the path",
         [](const std::string& folder) {
             EXPECT_EQ(mkdir((folder + "/song.kivo").c_str(), 0700), 0);
             return folder + "/song.kivo";
         },
         " couldn't be written (a folder is at that path)"},
        {"a folder at the temporary name",
         [](const std::string& folder) {
             EXPECT_EQ(mkdir((folder + "/song.kivo.saving").c_str(), 0700), 0);
             return folder + "/song.kivo";
         },
         " couldn't be written (@.saving is in the way)"},
        {"a folder holding a file at the temporary name",
         [](const std::string& folder) {
             EXPECT_EQ(mkdir((folder + "/song.kivo.saving").c_str(), 0700), 0);
             vx::test::writeText(folder + "/song.kivo.saving/inside", "x");
             return folder + "/song.kivo";
         },
         " couldn't be written (@.saving is in the way)"},
        {"a file where a folder should be",
         [](const std::string& folder) {
             vx::test::writeText(folder + "/file", "a file");
             return folder + "/file/song.kivo";
         },
         " couldn't be written (a part of the path is not a folder)"},
    };
    int serial = 0;
    for (const Case& c : kCases) {
        std::string folder = dir.file("case" + std::to_string(++serial));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string path = c.make(folder);
        Served s(path.c_str());
        char error[512] = "";
        EXPECT_FALSE(fileSave(&s.file, s.file.document, error, sizeof error)) << c.what;
        std::string expected = path + c.reason;
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, path);
        EXPECT_EQ(std::string(error), expected) << c.what;
    }
}

// A file-size limit stands in for a full disk: the write fails part way, the
// error says so and the old file is left whole. Run in a child, where the
// limit cannot reach the tests.
TEST(FileMode, AFailedWriteSaysWhyAndKeepsTheFile) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    {
        Served s(path.c_str());
        char error[512] = "";
        ASSERT_TRUE(fileSave(&s.file, s.file.document, error, sizeof error)) << error;
    }
    const std::string before = vx::test::readText(path);
    ASSERT_GT(before.size(), 200u);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        Served s(path.c_str());
        vx_set_tempo(s.file.document, 0, 95);
        char error[512] = "";
        bool saved = fileSave(&s.file, s.file.document, error, sizeof error);
        std::string said = saved ? "saved" : error;
        ssize_t n = write(pipeEnds[1], said.data(), said.size());
        _exit(n == ssize_t(said.size()) ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, path + " couldn't be written (file too large)");
    EXPECT_EQ(vx::test::readText(path), before);
    EXPECT_FALSE(fileExists((path + ".saving").c_str()));
}

TEST(FileMode, FileErrorTexts) {
    struct Case {
        int error;
        const char* text;
    };
    static const Case kCases[] = {
        {0, ""},
        {ENOSPC, "no space left"},
        {EROFS, "read-only file system"},
        {EFBIG, "file too large"},
        {EISDIR, "a folder is at that path"},
        {EPIPE, "broken pipe"},  // the system's own text, made small
    };
    for (const Case& c : kCases) {
        char text[64] = "?";
        fileErrorText(c.error, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.error;
    }
    char small[4] = "";
    fileErrorText(ENOSPC, small, sizeof small);
    EXPECT_STREQ(small, "no ");
}

}  // namespace
