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
#include <utility>
#include <vector>

#include "core/agent/mcp/McpSession.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/api/ToolCalls.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/base/Files.h"
#include "core/edit/ClipOps.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/io/song/SongJson.h"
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
        ASSERT_EQ(setTempo(s.file.document->editor, 0, 90), kEditDone);
        ASSERT_TRUE(keepCheckpoint(&s.file, *s.agent, "After", &second));
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 2);
        // Places in the history, not copies of the song.
        for (const KeptSong& kept : s.file.kept) EXPECT_EQ(kept.bytes, nullptr);

        for (i64 reference : {first, second, first}) {
            u64 length = 0;
            void* bytes = readCheckpoint(&s.file, *s.agent, reference, &length);
            ASSERT_NE(bytes, nullptr);
            int result = -1;
            VXDocument* back = vx_project_open(bytes, length, &result, nullptr);
            EXPECT_EQ(result, 0);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->document.tempo.bpmAt(0), reference == first ? 120.0 : 90.0);
            vx_document_destroy(back);
            Allocator* alloc = orDefault(s.agent->document->alloc);
            alloc->free(alloc->ctx, bytes, length);
            // Reading a checkpoint leaves the song as it is.
            EXPECT_EQ(s.file.document->document.tempo.bpmAt(0), 90.0);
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

// Two programs on one song: B saves a tempo change, then A's save would
// replace it; A is refused, writes nothing, and is told how to go on, which
// works: saving under another name. A's later saves to its own file go on.
TEST(FileMode, ASaveNeverReplacesWhatAnotherProgramSaved) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    char error[1536] = "";
    {
        Served first(path.c_str());
        ASSERT_TRUE(fileSave(&first.file, first.file.document, error, sizeof error)) << error;
    }
    Served a(path.c_str()), b(path.c_str());
    a.file.disk = diskIdentity(path.c_str());
    b.file.disk = diskIdentity(path.c_str());
    vx_set_tempo(b.file.document, 0, 97);
    ASSERT_TRUE(fileSave(&b.file, b.file.document, error, sizeof error)) << error;
    const std::string saved = vx::test::readText(path);
    vx_set_tempo(a.file.document, 0, 150);
    EXPECT_FALSE(fileSave(&a.file, a.file.document, error, sizeof error));
    EXPECT_EQ(std::string(error), path + " changed on disk since it was read (another program saved it there): "
                                         "nothing was written. Save under another name instead (kivo-mcp SONG.kivo "
                                         "OUT.kivo writes OUT.kivo), or reopen the song to work on what the file "
                                         "holds now");
    EXPECT_EQ(vx::test::readText(path), saved);
    EXPECT_FALSE(fileExists((path + ".saving").c_str()));
    // B saving again over its own save is fine: its last save is what it knows.
    ASSERT_TRUE(fileSave(&b.file, b.file.document, error, sizeof error)) << error;
    std::string other = dir.file("mine.kivo");
    a.file.savePath = other.c_str();
    a.file.disk = diskIdentity(other.c_str());
    EXPECT_TRUE(fileSave(&a.file, a.file.document, error, sizeof error)) << error;
    EXPECT_TRUE(fileSave(&a.file, a.file.document, error, sizeof error)) << error;
    // A file put where nothing was when the song was read is not replaced either.
    std::string late = dir.file("late.kivo");
    a.file.savePath = late.c_str();
    a.file.disk = diskIdentity(late.c_str());
    vx::test::writeText(late, "someone else's");
    EXPECT_FALSE(fileSave(&a.file, a.file.document, error, sizeof error));
    EXPECT_EQ(vx::test::readText(late), "someone else's");
}

// A song its owner marked read-only (in a folder anyone may write) is not
// replaced by save: refused with the way on, the file and its mode as they were.
TEST(FileMode, SaveRefusesASongMarkedReadOnly) {
    TempDir dir;
    std::string path = dir.file("song.kivo");
    char error[1536] = "";
    Served s(path.c_str());
    ASSERT_TRUE(fileSave(&s.file, s.file.document, error, sizeof error)) << error;
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    s.file.disk = diskIdentity(path.c_str());
    const std::string before = vx::test::readText(path);
    vx_set_tempo(s.file.document, 0, 88);
    EXPECT_FALSE(fileSave(&s.file, s.file.document, error, sizeof error));
    EXPECT_EQ(std::string(error), path + " is marked read-only: nothing was written. Save under another name instead "
                                         "(kivo-mcp SONG.kivo OUT.kivo writes OUT.kivo), or reopen the song to work "
                                         "on what the file holds now");
    EXPECT_EQ(vx::test::readText(path), before);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(fileSave(&s.file, s.file.document, error, sizeof error)) << error;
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

// --- Checkpoints read back as the whole saved songs they replace ----------------------

// Checkpoints kept as whole saved songs, each read back as a copy: what a
// checkpoint kept as a place must read back as.
struct WholeSongs {
    VXDocument* document = nullptr;
    std::vector<std::string> files;
};

bool wholeSave(void* context, AgentSong&, const char*, i64* version) {
    auto* whole = static_cast<WholeSongs*>(context);
    void* bytes = nullptr;
    u64 length = 0;
    if (!vx_project_save(whole->document, nullptr, nullptr, 0, &bytes, &length)) return false;
    whole->files.emplace_back(static_cast<const char*>(bytes), length);
    vx_project_free(bytes);
    *version = i64(whole->files.size());
    return true;
}

void* wholeRead(void* context, AgentSong& song, i64 version, u64* length) {
    auto* whole = static_cast<WholeSongs*>(context);
    if (version < 1 || u64(version) > whole->files.size()) return nullptr;
    const std::string& f = whole->files[u64(version - 1)];
    Allocator* alloc = orDefault(song.document->alloc);
    void* copy = alloc->alloc(alloc->ctx, f.size(), 16);
    std::memcpy(copy, f.data(), f.size());
    *length = f.size();
    return copy;
}

// A song file's entries by name, without the one that says when it was
// written and the conversation's record (its thread has an id of its own in
// each run; a song read back as a checkpoint holds the record of now, which
// opening a song for go_back never reads): two saves of one song differ in
// nothing else.
std::vector<std::pair<std::string, std::string>> entriesOf(const void* bytes, u64 length) {
    std::vector<std::pair<std::string, std::string>> out;
    ArchiveReader reader = {};
    if (!reader.open(bytes, length, nullptr)) return out;
    for (u32 i = 0; i < reader.count(); ++i) {
        char name[256];
        if (!reader.entryName(i, name, sizeof name) || std::strcmp(name, "format.json") == 0 ||
            std::strncmp(name, "assistant/", 10) == 0)
            continue;
        u64 size = 0;
        void* data = reader.extractAt(i, &size);
        out.emplace_back(name, std::string(static_cast<const char*>(data), size));
        archiveFree(nullptr, data);
    }
    reader.close();
    return out;
}

std::string differing(const std::vector<std::pair<std::string, std::string>>& a,
                      const std::vector<std::pair<std::string, std::string>>& b) {
    std::string out;
    for (u64 i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out += a[i].first + ": " + a[i].second.substr(0, 600) + "\n VS \n" + b[i].second.substr(0, 600) + "\n";
    return out;
}

std::vector<std::pair<std::string, std::string>> savedEntries(VXDocument* doc) {
    void* bytes = nullptr;
    u64 length = 0;
    if (!vx_project_save(doc, nullptr, nullptr, 0, &bytes, &length)) return {};
    auto out = entriesOf(bytes, length);
    vx_project_free(bytes);
    return out;
}

// One song served in process as kivo-mcp serves it, its checkpoints kept
// either as places (as the program keeps them) or as whole saved songs.
struct InProcess {
    FileSong file{};
    WholeSongs whole;
    McpSession session{};
    Array<char> out{};
    int next = 1;

    InProcess(const std::string& song, bool places) {
        mcpInstallToolCalls();
        int result = -1;
        file.document = vx_project_open(song.data(), song.size(), &result, nullptr);
        file.songPath = "/songs/song.kivo";
        file.savePath = file.songPath;
        AgentSong* agent = documentAgent(file.document);
        file.kept.init(agent->document->alloc);
        agent->clock = 1700000000;
        whole.document = file.document;
        if (places) {
            agent->save = keepCheckpoint;
            agent->read = readCheckpoint;
            agent->context = &file;
        } else {
            agent->save = wholeSave;
            agent->read = wholeRead;
            agent->context = &whole;
        }
        McpCalls calls{};
        calls.find = fileFind;
        calls.user = &file;
        session.init(nullptr, calls, kMcpFile);
        session.clock = 1700000000;
        out.init(nullptr);
        send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
    ~InProcess() {
        session.destroy();
        out.release();
        releaseKept(&file);
        vx_document_destroy(file.document);
        mcpSetCallLayer(nullptr);
    }
    std::string send(const std::string& line) {
        session.handle(line.data(), line.size(), &out);
        return std::string(out.items ? out.items : "", out.count);
    }
    std::string call(const std::string& tool, const std::string& arguments) {
        return send(R"({"jsonrpc":"2.0","id":)" + std::to_string(next++) +
                    R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments + "}}");
    }
};

TEST(FileMode, CheckpointsWriteTheSongAsItWas) {
    struct Call {
        const char* tool;
        const char* arguments;
    };
    static const Call kCalls[] = {
        {"edit", R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"1","text":"e 3.1 5.1 3.1 5.1 5.2 3.2 5.2 3.2 |"}]})"},
        {"edit", R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"2-3","text":"q 5.1 7.1 5.1 7.1 | h 8.2 7.2 |"}]})"},
        {"edit", R"({"mode":"apply","ops":[{"op":"transpose","select":{"track":"t1"},"semitones":2}]})"},
        {"edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":2,"bpm":96}]})"},
        {"edit", R"({"mode":"propose","ops":[{"op":"write","track":"t1","bars":"4","text":"w 3.3 |"}]})"},
        {"accept_proposal", R"({"proposal":5})"},
        {"go_back", R"({"checkpoint":1})"},
        {"edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":90}]})"},
        {"go_back", R"({"checkpoint":3})"},
        {"edit", R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"5","text":"e 1.1 2.1 3.1 4.1 5.1 6.1 7.1 8.1 |"}]})"},
        {"list_proposals", "{}"},
        {"go_back", R"({"checkpoint":5})"},
        {"go_back", R"({"checkpoint":2})"},
        {"read_song", "{}"},
    };
    for (int songTemplate : {0, 2, 7}) {
        // Both songs open from one file, so they have one song id.
        VXDocument* made = vx_document_create_template(songTemplate);
        void* bytes = nullptr;
        u64 length = 0;
        ASSERT_TRUE(vx_project_save(made, nullptr, nullptr, 0, &bytes, &length));
        std::string song(static_cast<const char*>(bytes), length);
        vx_project_free(bytes);
        vx_document_destroy(made);
        InProcess was(song, false), now(song, true);
        for (const Call& c : kCalls) {
            std::string before = was.call(c.tool, c.arguments);
            EXPECT_EQ(before.find("\"isError\":true"), std::string::npos) << before;
            if (std::strcmp(c.tool, "go_back") == 0) {
                EXPECT_NE(before.find("the song is as it was at checkpoint"), std::string::npos) << before;
            }
            EXPECT_EQ(now.call(c.tool, c.arguments), before) << songTemplate << " " << c.tool << " " << c.arguments;
            EXPECT_TRUE(savedEntries(now.file.document) == savedEntries(was.file.document))
                << songTemplate << " " << c.tool << " " << c.arguments << differing(savedEntries(now.file.document), savedEntries(was.file.document));
        }
        // Every checkpoint reads back as the song it saved then.
        AgentSong& agent = *documentAgent(now.file.document);
        ASSERT_EQ(now.file.kept.count, was.whole.files.size());
        ASSERT_GT(now.file.kept.count, 6u);
        for (u32 i = 0; i < now.file.kept.count; ++i) {
            EXPECT_EQ(now.file.kept[i].bytes, nullptr);
            u64 length = 0;
            void* bytes = readCheckpoint(&now.file, agent, i64(i) + 1, &length);
            ASSERT_NE(bytes, nullptr) << i;
            const std::string& old = was.whole.files[i];
            EXPECT_TRUE(entriesOf(bytes, length) == entriesOf(old.data(), old.size())) << songTemplate << " " << i;
            Allocator* alloc = orDefault(agent.document->alloc);
            alloc->free(alloc->ctx, bytes, length);
        }
    }
}

// Taken in the middle of an open step, which has no place yet, a checkpoint is
// the whole saved song.
TEST(FileMode, ACheckpointInAnOpenStepIsTheWholeSong) {
    Served s("/songs/a.kivo");
    History& history = s.file.document->editor.history;
    history.begin("Open");
    ASSERT_EQ(setTempo(s.file.document->editor, 0, 90), kEditDone);
    i64 reference = 0;
    ASSERT_TRUE(keepCheckpoint(&s.file, *s.agent, "Before", &reference));
    history.commit();
    ASSERT_NE(s.file.kept[0].bytes, nullptr);
    ASSERT_EQ(setTempo(s.file.document->editor, 0, 100), kEditDone);
    u64 length = 0;
    void* bytes = readCheckpoint(&s.file, *s.agent, reference, &length);
    ASSERT_NE(bytes, nullptr);
    int result = -1;
    VXDocument* back = vx_project_open(bytes, length, &result, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->document.tempo.bpmAt(0), 90.0);
    vx_document_destroy(back);
    Allocator* alloc = orDefault(s.agent->document->alloc);
    alloc->free(alloc->ctx, bytes, length);
}

// A checkpoint the history no longer reaches (cleared since) is refused, not
// read as some other song.
TEST(FileMode, ACheckpointPastAClearIsRefused) {
    Served s("/songs/a.kivo");
    ASSERT_EQ(setTempo(s.file.document->editor, 0, 90), kEditDone);
    i64 reference = 0;
    ASSERT_TRUE(keepCheckpoint(&s.file, *s.agent, "Before", &reference));
    vx_clear_history(s.file.document);
    u64 length = 0;
    EXPECT_EQ(readCheckpoint(&s.file, *s.agent, reference, &length), nullptr);
    EXPECT_EQ(s.file.document->document.tempo.bpmAt(0), 90.0);
}

// Every entry of a saved song, in order.
std::vector<std::pair<std::string, std::string>> allEntries(VXDocument* doc) {
    std::vector<std::pair<std::string, std::string>> out;
    void* bytes = nullptr;
    u64 length = 0;
    if (!vx_project_save(doc, nullptr, nullptr, 0, &bytes, &length)) return out;
    ArchiveReader reader = {};
    if (reader.open(bytes, length, nullptr)) {
        for (u32 i = 0; i < reader.count(); ++i) {
            char name[256];
            if (!reader.entryName(i, name, sizeof name)) continue;
            u64 size = 0;
            void* data = reader.extractAt(i, &size);
            out.emplace_back(name, std::string(static_cast<const char*>(data), size));
            archiveFree(nullptr, data);
        }
        reader.close();
    }
    vx_project_free(bytes);
    return out;
}

// The thread a call records waits in the song's extras and is written there
// whole when the song is saved or the thread read: the saved entry is the
// thread's own encoding, and reading the extras sees every call.
TEST(FileMode, TheThreadIsWrittenWhereItLeavesTheSession) {
    VXDocument* made = vx_document_create_template(0);
    void* bytes = nullptr;
    u64 length = 0;
    ASSERT_TRUE(vx_project_save(made, nullptr, nullptr, 0, &bytes, &length));
    std::string song(static_cast<const char*>(bytes), length);
    vx_project_free(bytes);
    vx_document_destroy(made);
    InProcess served(song, true);
    for (int i = 0; i < 5; ++i) served.call("read_song", "{}");
    served.call("edit", R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"1","text":"q 3.1 5.1 3.2 5.2 |"}]})");
    served.call("read_bars", R"({"track":"t1","bars":"1"})");
    ASSERT_EQ(served.session.threadCount, 1u);
    const AgentThread& thread = served.session.threads[0].thread;
    Array<char> encoded;
    encoded.init(nullptr);
    thread.encode(encoded);
    std::string want(encoded.items, encoded.count);
    encoded.release();
    std::string name = std::string("assistant/") + thread.id + ".json";
    std::string saved;
    for (const auto& e : allEntries(served.file.document))
        if (e.first == name) saved = e.second;
    EXPECT_EQ(saved, want);
    // Read from the extras after one more call: it holds that call too.
    served.call("read_song", "{}");
    const StashedEntry* entry = documentAgent(served.file.document)->extras->entry(name.c_str());
    ASSERT_NE(entry, nullptr);
    AgentThread read;
    read.init(nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(read.decode(static_cast<const char*>(entry->bytes), entry->size));
    u32 steps = 0;
    for (const ThreadTurn& t : read.turns) steps += t.steps.count;
    EXPECT_EQ(steps, 8u);
    read.destroy();
}

// A song file whose Smart parts reach far past any bar a song holds opens
// with their spans ended at the song's last bar, and a two-bar check and
// read answer from the bars asked.
TEST(FileMode, SmartPartsPastTheLastBarAreBoundedAndReadWhereAsked) {
    VXSongSpec spec = {};
    spec.flags = VX_SONG_DRUMS;
    VXDocument* made = vx_document_create_song(&spec);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->document.tracks.count, 1u);
    const std::string track = std::to_string(made->document.tracks[0].id);
    auto entries = allEntries(made);
    vx_document_destroy(made);
    for (auto& e : entries) {
        if (e.first != "song.json") continue;
        ASSERT_EQ(e.second[0], '{');
        e.second.insert(1, "\"smart\":[{\"id\":900,\"track\":" + track +
                               ",\"start\":0,\"end\":2147483648,\"style\":1},{\"id\":901,\"track\":" + track +
                               ",\"start\":1099511627000,\"end\":1099511627775,\"style\":1}],");
    }
    std::vector<ArchiveInput> inputs;
    for (const auto& e : entries) inputs.push_back({e.first.c_str(), e.second.data(), e.second.size()});
    void* bytes = nullptr;
    u64 size = 0;
    ASSERT_TRUE(archiveWrite(inputs.data(), u32(inputs.size()), nullptr, &bytes, &size, 0));
    std::string song(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);

    InProcess served(song, true);
    const Document& doc = served.file.document->document;
    ASSERT_EQ(doc.smartParts.count, 1u) << "the part beginning past the last bar is skipped";
    EXPECT_EQ(doc.smartParts[0].end, doc.meter.barStart(kMaxFileBar));
    std::string checked = served.call("check", R"({"bars":"1-2"})");
    EXPECT_EQ(checked.find("\"isError\":true"), std::string::npos) << checked;
    std::string bars = served.call("read_bars", R"({"bars":"1-2"})");
    EXPECT_EQ(bars.find("\"isError\":true"), std::string::npos) << bars;
    EXPECT_NE(bars.find("Smart"), std::string::npos) << bars;
}

}  // namespace
