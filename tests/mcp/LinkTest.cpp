// The app link between processes: `kivo-mcp --host` serving song files and
// `kivo-mcp --live` relaying an AI app's lines to it, each a real child
// process talking over the folder's socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "tests/support/TestSupport.h"
#include "tools/mcp/HostMode.h"

// Spawns the built kivo-mcp program with its standard streams redirected and checks what it
// answers, what it logs and what it leaves on disk. A typical test writes song files, starts a
// host, waits for its token file, then starts a relay and sends it JSON-RPC requests one line at a
// time. Closing a child's input is the usual way to end it, and the saved songs are read after the
// host has exited, because that is when its write-back is complete. Host and relay meet through
// the folder both are given with --folder, so the tests use fresh temporary folders. The
// peer-check test also forks processes that run under another user id.
extern char** environ;

namespace {

using namespace vx::test;

// Has to expand to a path that can be run as it stands: posix_spawn, unlike posix_spawnp, does no
// search along PATH.
const std::string kProgram = KIVO_MCP;

// How long a test waits for what a child does before calling it lost. Only
// a broken run waits this long: a sanitized child on a loaded two-core
// machine can take seconds to start, so the deadline is not a measure of
// speed.
constexpr int kPatienceMs = 60000;

// A kivo-mcp child whose standard input and output are pipes held here.
struct Child {
    // Back to -1 once wait() has reaped the child, which tells the destructor there is nothing
    // left to wait for.
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
    // Standard error goes to a file and not to a third pipe, so a child that logs a lot can't
    // block on a pipe nobody reads, and the text is still there after it exits.
    std::string errPath;
    // Bytes already read from the child but not yet returned by line(), such as the start of a
    // following line.
    std::string buffered;

    // Children started later inherit the pipe ends held here, among them the write end of an
    // earlier child's input. That earlier child sees no end of input until the later one has gone,
    // so a test ends the child started last first. Locals are destroyed in that order too.
    Child(const std::vector<std::string>& args, const std::string& errFile) : errPath(errFile) {
        int toChild[2], fromChild[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(fromChild), 0);
        std::vector<std::string> texts = {kProgram};
        texts.insert(texts.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // Pointers are taken after the vector of strings is complete: another push_back could move
        // the strings and leave argv pointing at freed memory. The environment below is built in
        // two passes for the same reason.
        for (std::string& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
        std::vector<std::string> envTexts;
        // Copies the environment without two variables, so a value set in the developer's shell
        // can't change what the child does. 19 and 16 are the lengths of the names with their
        // equals sign, so a longer name that merely starts alike is kept.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VELUNARI_SOUNDFONT=", 19) && std::strncmp(*e, "KIVO_MCP_FOLDER=", 16))
                envTexts.push_back(*e);
        std::vector<char*> envp;
        for (std::string& t : envTexts) envp.push_back(t.data());
        envp.push_back(nullptr);
        // The actions run in the child in the order they are added: first the pipe ends become
        // descriptors 0 and 1, then the ends that belong to the test are closed. If the child kept
        // the write end of its own input, it would never see that input end.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies of these ends. Keeping fromChild[1] open here would mean
        // line() never sees end of file after the child exits and waits out the deadline instead.
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    // Input is closed before waiting because its end is what makes a child finish. wait() has no
    // time limit, so the other order would block on a child that is still waiting for requests.
    ~Child() {
        closeInput();
        if (pid > 0) wait();
        if (out >= 0) close(out);
    }
    // The newline ends the request, so the text passed in must not contain one of its own.
    void send(const std::string& line) {
        std::string bytes = line + "\n";
        EXPECT_EQ(write(in, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The next line of its output; "" when it ends or stays silent past the
    // deadline.
    std::string line() {
        // Looks in the buffer before reading, since one read may bring several lines. If "A\nB"
        // arrives, this call returns "A" and keeps "B"; the next call finds no newline and polls
        // for the rest.
        for (;;) {
            size_t feed = buffered.find('\n');
            if (feed != std::string::npos) {
                std::string l = buffered.substr(0, feed);
                buffered.erase(0, feed + 1);
                return l;
            }
            pollfd p{out, POLLIN, 0};
            // The deadline starts afresh with each wait for more bytes, so it limits silence and
            // not the total time of a long answer.
            if (poll(&p, 1, kPatienceMs) <= 0) return "";
            char chunk[65536];
            ssize_t n = read(out, chunk, sizeof chunk);
            // End of file and a read error both give "". An unfinished last line stays in the
            // buffer and is not returned.
            if (n <= 0) return "";
            buffered.append(chunk, size_t(n));
        }
    }
    // Pairs requests with answers purely by order, so it suits requests that get exactly one line
    // back. A message without an answer would wait out the deadline here.
    std::string ask(const std::string& request) {
        send(request);
        return line();
    }
    // May be called again without harm: in is -1 after the first time, so the destructor doesn't
    // close a descriptor number that something else may have been given since.
    void closeInput() {
        if (in >= 0) close(in);
        in = -1;
    }
    // Folds both ways of ending into one number: a child that exits with 1 gives 1, one killed by
    // signal 9 gives 128 + 9 = 137. Comparing with 0 therefore catches crashes too. It may be
    // called once per child, as pid is gone afterwards.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reads the file anew at each call, so the log is sure to be complete only after wait().
    std::string err() const { return readText(errPath); }
};

// Builds a tools/call request by joining text without escaping. The arguments must already be a
// JSON object, and a path put into them must hold no quotes or backslashes.
std::string call(int id, const std::string& tool, const std::string& arguments) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           tool + "\",\"arguments\":" + arguments + "}}";
}
const char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"claude-code\",\"version\":\"1\"}}}";

// Plain substring search. Many expected texts contain backslashes before their quotes because a
// tool's JSON result travels as a string inside the JSON answer, where its quotes are escaped.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The ASSERT leaves just this helper when saving fails; the calling test is marked failed but goes
// on running.
void makeSong(const std::string& path) {
    VXDocument* doc = vx_document_create_template(0);
    ASSERT_TRUE(vx_project_save_file(doc, nullptr, nullptr, 0, path.c_str()));
    vx_document_destroy(doc);
}

// Gives the first tempo event's value, -1 when the file doesn't open as a project and 0 when it
// has no tempo events.
double tempoOf(const std::string& path) {
    std::string bytes = readText(path);
    int result = 0;
    VXDocument* doc = vx_project_open(bytes.data(), bytes.size(), &result, nullptr);
    if (!doc) return -1;
    // The value is copied out before the document that holds the events is destroyed.
    double bpm = doc->document.tempo.events.count ? doc->document.tempo.events[0].bpm : 0;
    vx_document_destroy(doc);
    return bpm;
}

// Checks `done` every few milliseconds until it holds or the deadline passes.
template <typename Done>
bool waitUntil(Done done) {
    // The steady clock keeps the deadline right when the system time is changed. The condition is
    // tested before the clock, so one that already holds returns true without sleeping.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The host publishes its token file once its socket answers.
bool waitForHost(const std::string& folder) {
    return waitUntil([&] { return access((folder + "/mcp-token").c_str(), R_OK) == 0; });
}

// Pins how a song's title becomes a file name. The expected names show slashes, a backslash and a
// tab turning into "-" and leading dots dropped: "../../x" becomes "..-..-x" and then "-..-x". A
// title with nothing left, such as "...", becomes "Untitled", and accented letters stay.
TEST(Link, SongFileNames) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case kCases[] = {
        {"Demo", "Demo"},          {"../../x", "-..-x"},  {"a/b\\c", "a-b-c"},      {"...", "Untitled"},
        {"", "Untitled"},          {"tab\there", "tab-here"}, {".hidden", "hidden"}, {"Café au lait", "Café au lait"},
    };
    for (const Case& c : kCases) {
        // Room for 100 bytes of name and the terminating zero.
        char out[101];
        kivomcp::songFileName(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.file) << c.name;
    }
    // At most 100 bytes, never half a character.
    std::string longName;
    // Each "é" takes two bytes in UTF-8, so this is 120 bytes. Cut at 100 it keeps 50 whole
    // letters. With an "x" in front, 1 + 49 × 2 = 99 bytes fit, and a further letter would need
    // 101, so the result is 99 bytes long.
    for (int i = 0; i < 60; ++i) longName += "é";
    char out[101];
    kivomcp::songFileName(longName.c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 100u);
    kivomcp::songFileName(("x" + longName).c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 99u);
}

TEST(Link, AnAiAppWorksOnTheSongsAHostHolds) {
    TempDir dir;
    // Neither level of the link folder exists yet, so the host has to make both.
    std::string lib = dir.file("lib"), link = dir.file("link/deeper");
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    makeSong(lib + "/a.kivo");
    makeSong(lib + "/b.kivo");
    // These two take the names "Demo" and "Demo 2" in advance, so the new song called "Demo" below
    // has to land in "Demo 3.kivo" without touching either.
    makeSong(lib + "/Demo.kivo");
    makeSong(lib + "/Demo 2.kivo");
    ASSERT_EQ(mkfifo((lib + "/pipe.kivo").c_str(), 0600), 0);
    // The contents are taken before the host starts, as it may rewrite the files when it ends.
    std::string bBefore = readText(lib + "/b.kivo");
    std::string demoBefore = readText(lib + "/Demo.kivo");
    double bTempo = tempoOf(lib + "/b.kivo");

    // The host ends with its input; the time limit only stops one a broken
    // run left behind.
    Child host({"--host", lib + "/a.kivo", "--folder", link, "--seconds", "600"}, dir.file("host.err"));
    ASSERT_TRUE(waitForHost(link));
    struct stat st;
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the app-link folder is made owner-only";
    // Read while the host runs, since the token file goes away with it. The value is needed at the
    // end, to check that neither log contains it.
    std::string token = readText(link + "/mcp-token");

    Child live({"--live", "--folder", link}, dir.file("live.err"));
    EXPECT_TRUE(has(live.ask(kInitialize), "\"protocolVersion\":\"2025-06-18\""));
    std::string tools = live.ask("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}");
    EXPECT_TRUE(has(tools, "\"name\":\"list_open_songs\""));
    EXPECT_FALSE(has(tools, "\"name\":\"save\"")) << "the application saves, not the AI app";

    EXPECT_TRUE(has(live.ask(call(2, "list_open_songs", "{}")), "\\\"title\\\":\\\"a\\\""));
    // Names no song. a.kivo is the one open at this point, and its tempo of 140 after the host
    // ends shows that the edit reached it.
    std::string edit = live.ask(call(3, "edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":140}]})"));
    EXPECT_TRUE(has(edit, "\"isError\":false")) << edit;
    std::string opened = live.ask(call(4, "open_song", "{\"song\":\"" + lib + "/b.kivo\"}"));
    EXPECT_TRUE(has(opened, "\\\"title\\\":\\\"b\\\"")) << opened;
    std::string read = live.ask(call(5, "read_song", R"({"song":"b"})"));
    EXPECT_TRUE(has(read, "song · ")) << read;
    std::string made = live.ask(call(6, "new_song", R"({"name":"Demo"})"));
    EXPECT_TRUE(has(made, "\\\"title\\\":\\\"Demo\\\"")) << made;
    std::string outside = live.ask(call(7, "new_song", R"({"name":"../Escape"})"));
    EXPECT_TRUE(has(outside, "\\\"title\\\":\\\"../Escape\\\"")) << "the title stays as given: " << outside;
    // A FIFO is answered at once, never waited on.
    std::string fifo = live.ask(call(8, "open_song", "{\"song\":\"" + lib + "/pipe.kivo\"}"));
    EXPECT_TRUE(has(fifo, "\"isError\":true")) << fifo;
    // Neither is a regular file: one is a device that yields bytes without end, the other a
    // folder. Reading the first to its end would never finish.
    for (const char* odd : {"/dev/zero", "/tmp"}) {
        std::string answer = live.ask(call(20, "open_song", std::string("{\"song\":\"") + odd + "\"}"));
        EXPECT_TRUE(has(answer, "\"isError\":true")) << odd << ": " << answer;
    }
    std::string library = live.ask(call(9, "list_library", "{}"));
    EXPECT_TRUE(has(library, "\\\"title\\\":\\\"Demo 3\\\"")) << library;
    live.closeInput();
    EXPECT_EQ(live.wait(), 0);

    // The relay has exited by now, so nothing else holds the host's input open and closing it here
    // ends the host. The checks on the files have to follow wait(), after the write-back.
    host.closeInput();
    EXPECT_EQ(host.wait(), 0) << host.err();
    EXPECT_EQ(tempoOf(lib + "/a.kivo"), 140) << "the edit was written back";
    EXPECT_EQ(readText(lib + "/Demo.kivo"), demoBefore) << "a song no tool touched is left as it was";
    EXPECT_NE(readText(lib + "/b.kivo"), bBefore) << "a song read keeps the conversation about it";
    EXPECT_EQ(tempoOf(lib + "/b.kivo"), bTempo) << "a song only read keeps its notes";
    EXPECT_TRUE(access((lib + "/Demo 3.kivo").c_str(), R_OK) == 0);
    // The title "../Escape" gives the file name "-Escape", inside the library. Used as a path it
    // would have ended up one level higher, which the next line rules out.
    EXPECT_TRUE(access((lib + "/-Escape.kivo").c_str(), R_OK) == 0);
    EXPECT_FALSE(access((dir.path + "/Escape.kivo").c_str(), F_OK) == 0);
    for (const std::string& err : {host.err(), live.err()}) EXPECT_FALSE(has(err, token)) << err;
    EXPECT_TRUE(has(host.err(), "kivo-mcp: hosting a: Waiting for an AI app")) << host.err();
}

// The edit gives the host something to save. The file is then replaced behind its back, and the
// host has to exit with 1, say why in its log and leave the new bytes alone.
TEST(Link, AFileChangedOnDiskIsNotWrittenOver) {
    TempDir dir;
    std::string song = dir.file("a.kivo"), link = dir.file("link");
    makeSong(song);
    Child host({"--host", song, "--folder", link}, dir.file("host.err"));
    ASSERT_TRUE(waitForHost(link));
    Child live({"--live", "--folder", link}, dir.file("live.err"));
    live.ask(kInitialize);
    EXPECT_TRUE(has(live.ask(call(1, "edit", R"({"mode":"apply","ops":[{"op":"tempo","bar":1,"bpm":99}]})")),
                    "\"isError\":false"));
    live.closeInput();
    live.wait();
    // Written after the edit was answered and before the host's input is closed, so the change
    // falls between the host's opening of the song and its write-back.
    writeText(song, "someone else's bytes");
    host.closeInput();
    EXPECT_EQ(host.wait(), 1);
    EXPECT_TRUE(has(host.err(), "kivo-mcp: " + song + " changed on disk while hosted: not written back"))
        << host.err();
    EXPECT_EQ(readText(song), "someone else's bytes");
}

// The tool names of a tools/list answer, in order.
std::vector<std::string> toolNames(const std::string& list) {
    std::vector<std::string> names;
    const std::string key = "{\"name\":\"";
    // The key can also match objects nested in a tool's description of itself. A match counts when
    // the name is followed at once by a "description" member, whose opening text, from the name's
    // closing quote on, is the 15 characters compared.
    for (size_t at = list.find(key); at != std::string::npos; at = list.find(key, at + 1)) {
        size_t start = at + key.size(), end = list.find('"', start);
        if (list.compare(end, 15, "\",\"description\"") == 0) names.push_back(list.substr(start, end - start));
    }
    return names;
}

// A relay offers what file mode offers, apart from the tools one mode alone
// has, however early it is asked; compose and reference tools run through it
// on the song the host holds, with the host's references folder; an edit
// reverted still writes the song back with its conversation and history.
TEST(Link, TheRelayOffersEveryToolAndTheHostWritesBackTheConversation) {
    struct OneMode {
        const char* tool;
        const char* why;
    };
    // Tools one mode alone offers, and why.
    const OneMode kFileOnly[] = {
        {"accept_proposal", "the person accepts proposals in the application"},
        {"reject_proposal", "the person rejects proposals in the application"},
        {"go_back", "checkpoints are the application's version history"},
        {"save", "the application saves"},
    };
    const OneMode kAppOnly[] = {
        {"offer", "only the application can show the person an offer"},
        {"list_open_songs", "file mode has one song"},
        {"list_library", "file mode has no library"},
        {"open_song", "file mode has one song"},
        {"new_song", "file mode has one song"},
        {"focus_song", "file mode has no windows"},
    };
    TempDir dir;
    std::string song = dir.file("a.kivo"), link = dir.file("link"), refs = dir.file("refs");
    makeSong(song);
    ASSERT_EQ(mkdir(refs.c_str(), 0700), 0);
    // Four notes of a one-track MIDI file.
    std::string midi = std::string("MThd\0\0\0\6\0\0\0\1\1\xe0", 14);
    std::string track;
    for (int i = 0; i < 4; ++i) {
        // i runs from 0 to 3, so the notes are 60, 62, 64 and 66.
        const char on[] = {char(i ? 0x60 : 0), char(0x90), char(60 + 2 * i), 100};
        const char off[] = {char(0x83), 0x60, char(0x80), char(60 + 2 * i), 0};
        // Explicit lengths again: the first array may begin with a zero byte and the second ends
        // with one.
        track += std::string(on, 4) + std::string(off, 5);
    }
    track += std::string("\0\xff\x2f\0", 4);
    // The track's length is stored in four bytes, three zeros and then the size. Four rounds of 4
    // + 5 bytes plus the 4 closing bytes make 40. The single low byte is enough up to 255, so a
    // much longer track would need the other bytes filled in.
    midi += "MTrk" + std::string("\0\0\0", 3) + char(track.size()) + track;
    writeText(refs + "/tune.mid", midi);

    // A save killed midway left its temporary file: opening the song removes it.
    writeText(song + ".saving", std::string(2048, 'z'));
    Child file({song}, dir.file("file.err"));
    file.ask(kInitialize);
    // The answer to initialize has arrived, so the child has had its chance to clean up before
    // this looks.
    EXPECT_NE(access((song + ".saving").c_str(), F_OK), 0) << "file mode left a stale .saving";
    std::vector<std::string> fileTools = toolNames(file.ask("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}"));
    file.closeInput();
    EXPECT_EQ(file.wait(), 0);
    // Taken after the file mode child has exited, so a difference found later comes from the
    // host's write-back and not from that run.
    const std::string before = readText(song);
    const double tempo = tempoOf(song);

    // Asked before any host runs (a relay of its own, ended before the host
    // starts, which would otherwise hold its input open).
    std::vector<std::string> early;
    {
        // Inside this block the name before means this relay and hides the string of the same
        // name, which is used again further down.
        Child before({"--live", "--folder", link}, dir.file("before.err"));
        before.ask(kInitialize);
        early = toolNames(before.ask("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}"));
        before.closeInput();
        EXPECT_EQ(before.wait(), 0);
    }
    Child host({"--host", song, "--folder", link, "--references", refs}, dir.file("host.err"));
    ASSERT_TRUE(waitForHost(link));
    Child live({"--live", "--folder", link}, dir.file("live.err"));
    live.ask(kInitialize);
    std::vector<std::string> relayTools = toolNames(live.ask("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}"));
    // Compares the order as well as the names.
    EXPECT_EQ(early, relayTools) << "the listing doesn't depend on when it is asked";
    auto in = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // The two loops check both directions. A tool of file mode must be in the relay's list exactly
    // when kFileOnly doesn't name it, and the reverse holds for kAppOnly. A tool added to one mode
    // alone fails here until it is entered in the matching table.
    for (const std::string& name : fileTools) {
        bool fileOnly = false;
        for (const OneMode& m : kFileOnly) fileOnly = fileOnly || name == m.tool;
        EXPECT_EQ(in(relayTools, name), !fileOnly) << name;
    }
    for (const std::string& name : relayTools) {
        bool appOnly = false;
        for (const OneMode& m : kAppOnly) appOnly = appOnly || name == m.tool;
        EXPECT_EQ(in(fileTools, name), !appOnly) << name;
    }
    // The loops above would also pass if both modes had lost the same tool, so these names are
    // asked for outright.
    for (const char* name : {"compose_song", "set_form", "write_part", "measure", "check", "read_reference",
                             "add_reference", "set_layers"})
        EXPECT_TRUE(in(relayTools, name)) << name;

    std::string kept = live.ask(call(3, "add_reference", "{\"path\":\"" + refs + "/tune.mid\"}"));
    EXPECT_TRUE(has(kept, "kept with the song as reference r1 \\\"tune.mid\\\"")) << kept;
    std::string outline = live.ask(call(4, "read_reference", "{}"));
    EXPECT_TRUE(has(outline, "reference r1 \\\"tune.mid\\\" · MIDI")) << outline;
    std::string composed = live.ask(call(5, "compose_song", R"({"recipe":"funk","key":"Em","tempo":108})"));
    EXPECT_TRUE(has(composed, "\"isError\":false")) << composed;
    size_t at = composed.find("(change ");
    ASSERT_NE(at, std::string::npos) << composed;
    // Skips the 8 characters of "(change " and reads the digits up to the first character that
    // isn't one. An answer with "(change 12" gives 12.
    int change = std::atoi(composed.c_str() + at + 8);
    std::string reverted =
        live.ask(call(7, "revert_change", "{\"change\":" + std::to_string(change) + ",\"mode\":\"before\"}"));
    EXPECT_TRUE(has(reverted, "\"isError\":false")) << reverted;
    live.closeInput();
    EXPECT_EQ(live.wait(), 0);
    host.closeInput();
    EXPECT_EQ(host.wait(), 0) << host.err();

    // The composing request asked for a tempo of 108, so the old value shows that the revert
    // reached the saved file.
    EXPECT_EQ(tempoOf(song), tempo) << "the change was reverted";
    EXPECT_NE(readText(song), before) << "the conversation and the change history were written back";
    // A new file mode process has no memory of the host's run, so what it reports about the
    // reverted change was carried by the song file.
    Child again({song}, dir.file("again.err"));
    again.ask(kInitialize);
    std::string kept2 = again.ask(call(1, "list_proposals", "{}"));
    EXPECT_TRUE(has(kept2, "reverted")) << kept2;
    std::string ref2 = again.ask(call(2, "read_reference", "{}"));
    EXPECT_TRUE(has(ref2, "tune.mid")) << ref2;
    again.closeInput();
    again.wait();
}

// The folder the link lives in: made owner-only; one already there that
// other users can write to, or that another user owns, is refused with the
// folder named and the way to mend it, and the song is left as it was.
TEST(Link, TheLinkFolderIsTheUsersAlone) {
    TempDir dir;
    std::string song = dir.file("a.kivo");
    makeSong(song);
    std::string open = dir.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is reduced by the process's umask, so chmod is what makes the folder writable
    // by others for certain.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    // With --seconds 0 the host would end by itself even if it accepted the folder, so wait()
    // returns either way and the exit code 2 tells the refusal apart.
    Child host({"--host", song, "--folder", open, "--seconds", "0"}, dir.file("open.err"));
    EXPECT_EQ(host.wait(), 2);
    EXPECT_TRUE(has(host.err(), "kivo-mcp: the app-link folder " + open +
                                    " can be written by other users: make it yours alone (chmod 700 " + open +
                                    ") or name another with --folder"))
        << host.err();
    EXPECT_NE(access((open + "/mcp-token").c_str(), F_OK), 0);
    // Giving a folder to another user takes root, so this part runs only then.
    if (geteuid() == 0) {
        std::string theirs = dir.file("theirs");
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        Child other({"--host", song, "--folder", theirs, "--seconds", "0"}, dir.file("theirs.err"));
        EXPECT_EQ(other.wait(), 2);
        EXPECT_TRUE(has(other.err(), "kivo-mcp: the app-link folder " + theirs +
                                         " belongs to another user: name a folder of your own with --folder"))
            << other.err();
    }
    // Both missing levels are checked below, because a parent left open to others would let them
    // replace the folder inside it.
    std::string fresh = dir.file("fresh/link");
    Child made({"--host", song, "--folder", fresh, "--seconds", "0"}, dir.file("fresh.err"));
    EXPECT_EQ(made.wait(), 0) << made.err();
    for (const std::string& folder : {dir.file("fresh"), fresh}) {
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

// The host opens the songs of its library and the one it was started with,
// nothing else; a copy of a hosted song's file gets an id of its own.
TEST(Link, OpenSongStaysInTheLibraryAndCopiesGetIdsOfTheirOwn) {
    TempDir dir;
    std::string lib = dir.file("lib"), away = dir.file("away"), link = dir.file("link");
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
    makeSong(lib + "/a.kivo");
    // A byte-for-byte copy, so whatever id is stored in the file is the same in both.
    writeText(lib + "/copy.kivo", readText(lib + "/a.kivo"));
    makeSong(away + "/victim.kivo");
    makeSong(away + "/given.kivo");
    ASSERT_EQ(symlink((away + "/victim.kivo").c_str(), (lib + "/link.kivo").c_str()), 0);
    const std::string victim = readText(away + "/victim.kivo");
    // The song given at the start lies outside the library on purpose; opening it by its path is
    // still allowed further down.
    Child host({"--host", away + "/given.kivo", "--library", lib, "--folder", link}, dir.file("host.err"));
    ASSERT_TRUE(waitForHost(link));
    Child live({"--live", "--folder", link}, dir.file("live.err"));
    live.ask(kInitialize);
    // The same file is tried by its own path, through a symlink inside the library and through
    // "..". The last two begin with the library's path, so comparing the text alone would let them
    // in.
    for (const std::string& path : {away + "/victim.kivo", lib + "/link.kivo", lib + "/../away/victim.kivo"}) {
        std::string refused = live.ask(call(1, "open_song", "{\"song\":\"" + path + "\"}"));
        EXPECT_TRUE(has(refused, "\"isError\":true")) << path << ": " << refused;
        EXPECT_TRUE(has(refused, "it isn't in the library (" + lib + ")")) << refused;
        // Checks that the refused song wasn't opened all the same: an edit that names it by title
        // has to fail too.
        std::string edited = live.ask(call(2, "edit", "{\"song\":\"victim\",\"mode\":\"apply\",\"ops\":[{\"op\":\"tempo\",\"bar\":1,\"bpm\":61}]}"));
        EXPECT_TRUE(has(edited, "\"isError\":true")) << edited;
    }
    EXPECT_TRUE(has(live.ask(call(3, "open_song", "{\"song\":\"" + lib + "/a.kivo\"}")), "\"isError\":false"));
    // Left behind while the host is already running, so the clean-up has to happen when this song
    // is opened and not just at the start.
    writeText(lib + "/copy.kivo.saving", "left by a save killed midway");
    EXPECT_TRUE(has(live.ask(call(4, "open_song", "{\"song\":\"" + lib + "/copy.kivo\"}")), "\"isError\":false"));
    EXPECT_NE(access((lib + "/copy.kivo.saving").c_str(), F_OK), 0) << "the host left a stale .saving";
    EXPECT_TRUE(has(live.ask(call(5, "open_song", "{\"song\":\"" + away + "/given.kivo\"}")), "\"isError\":false"));
    std::string open = live.ask(call(6, "list_open_songs", "{}"));
    std::vector<std::string> ids;
    const std::string key = "\\\"id\\\":\\\"";
    // Collects the 36 characters after each id key. Three songs are open by now: the given one,
    // a.kivo and its copy. All three pairs are compared because the order of the list isn't relied
    // on.
    for (size_t at = open.find(key); at != std::string::npos; at = open.find(key, at + 1))
        ids.push_back(open.substr(at + key.size(), 36));
    ASSERT_EQ(ids.size(), 3u) << open;
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
    live.closeInput();
    live.wait();
    host.closeInput();
    EXPECT_EQ(host.wait(), 0) << host.err();
    EXPECT_EQ(readText(away + "/victim.kivo"), victim);
}

TEST(Link, TheRelayReachesAHostThatComesAndGoes) {
    TempDir dir;
    std::string song = dir.file("a.kivo"), link = dir.file("link");
    makeSong(song);
    ASSERT_EQ(mkdir(link.c_str(), 0700), 0);
    // Started before the hosts, so it holds no copy of their input pipes. That lets a host end
    // below while the relay goes on running.
    Child live({"--live", "--folder", link}, dir.file("live.err"));
    EXPECT_TRUE(has(live.ask(kInitialize), "\"result\""));
    std::string alone = live.ask(call(1, "read_song", "{}"));
    EXPECT_TRUE(has(alone, "Kivo isn't reachable: open Kivo and turn on Settings")) << alone;
    EXPECT_TRUE(has(alone, "\"isError\":true"));

    // The same relay serves both rounds. The check that the token is gone matters for the next
    // one: a token left behind would make waitForHost return before the new host is listening.
    for (int round = 0; round < 2; ++round) {
        // Each host run makes a new token: the relay connects again, once.
        Child host({"--host", song, "--folder", link}, dir.file("host" + std::to_string(round) + ".err"));
        ASSERT_TRUE(waitForHost(link));
        std::string read = live.ask(call(10 + round, "read_song", "{}"));
        EXPECT_TRUE(has(read, "song · ")) << round << ": " << read;
        host.closeInput();
        EXPECT_EQ(host.wait(), 0);
        EXPECT_NE(access((link + "/mcp-token").c_str(), F_OK), 0) << "the token went with its host";
    }
}

// Another user on the machine reaches neither end: the host closes such a
// peer unseen, and the relay never sends a byte (its token least of all) to a
// listener another user runs. Needs root, to be another user at all; the
// folder and socket modes are opened up so only the peer check stands.
TEST(Link, AnotherUserReachesNeitherEnd) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    constexpr uid_t kStranger = 65534;
    TempDir dir;
    std::string song = dir.file("a.kivo"), link = dir.file("link");
    makeSong(song);
    // Lets the other user pass through the temporary folder to reach the socket.
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    Child host({"--host", song, "--folder", link}, dir.file("host.err"));
    ASSERT_TRUE(waitForHost(link));
    ASSERT_EQ(chmod(link.c_str(), 0777), 0);
    ASSERT_EQ(chmod((link + "/mcp.sock").c_str(), 0777), 0);
    std::string token = readText(link + "/mcp-token");

    // The stranger connects to the host, says the right hello and reads until
    // the host closes the connection.
    struct Heard {
        ssize_t bytes = -1;
        int peers = 0;     // connections the stranger's listener took
        bool ended = false;  // the other end closed (not the deadline)
    };
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // A fork, since the stranger runs code written here. It leaves through _exit in every case, so
    // the copy never runs the destructors that would remove the folder or wait for the host.
    pid_t child = fork();
    if (child == 0) {
        // The group is changed first: after setuid the process is no longer root and may not
        // change it. If either call fails, exit code 3 keeps the test from passing under the wrong
        // user.
        if (setgid(kStranger) != 0 || setuid(kStranger) != 0) _exit(3);
        signal(SIGPIPE, SIG_IGN);  // the host may close before the hello is written
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/mcp.sock", link.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        std::string hello = "{\"kivo-mcp\":1,\"token\":\"" + token + "\"}\n";
        // A failed write is accepted, as the host may have closed already. The reading below
        // decides the outcome.
        if (write(fd, hello.data(), hello.size()) < 0) {
        }
        char buffer[256];
        Heard got;
        got.bytes = 0;
        pollfd p{fd, POLLIN, 0};
        // A closed connection wakes the poll and the read then returns 0, or an error if it was
        // reset; both count as ended. When the deadline passes instead, the loop stops with ended
        // still false.
        while (poll(&p, 1, kPatienceMs) > 0) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                got.ended = true;
                break;
            }
            got.bytes += n;
        }
        if (write(report[1], &got, sizeof got) < 0) {
        }
        _exit(0);
    }
    // Without this the read below would wait forever if the child died before reporting, because
    // the test itself would still hold a write end.
    close(report[1]);
    Heard heard;
    ssize_t reported = read(report[0], &heard, sizeof heard);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "3: not another user, 4: no connection; status " << status;
    ASSERT_EQ(reported, ssize_t(sizeof heard));
    EXPECT_EQ(heard.bytes, 0) << "the host answered another user";
    EXPECT_TRUE(heard.ended) << "the host closes another user's connection";
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_FALSE(has(host.err(), "connected\n")) << host.err();

    // The stranger listens where the relay looks, a token file beside it.
    std::string trap = dir.file("trap");
    ASSERT_EQ(mkdir(trap.c_str(), 0777), 0);
    ASSERT_EQ(chmod(trap.c_str(), 0777), 0);
    // The real token, written by the test's own user, so the relay finds something it could send
    // and the listener's owner is what has to stop it.
    writeText(trap + "/mcp-token", token);
    ASSERT_EQ(pipe(report), 0);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    // Closing done[1] is the signal to stop, so no other process may keep a copy. The
    // close-on-exec flag keeps it out of the relay started below, and the forked child closes its
    // own copy first thing.
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    child = fork();
    if (child == 0) {
        close(done[1]);
        if (setgid(kStranger) != 0 || setuid(kStranger) != 0) _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/mcp.sock", trap.c_str());
        // The socket is made, bound and listened on after the change of user, so the listening end
        // belongs to the stranger.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(4);
        chmod(address.sun_path, 0777);
        char one = 1;
        if (write(ready[1], &one, 1) < 0) {
        }
        // Every connection is taken and read to its end, until the test says
        // the relay is done (the connections it made are all queued by then).
        Heard got;
        got.bytes = 0;
        // Starts true and is combined with each connection's result, so one connection that isn't
        // closed in time makes the whole report false.
        got.ended = true;
        char buffer[4096];
        pollfd watch[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
        while (poll(watch, 2, kPatienceMs) > 0) {
            // Closing done[1] wakes the poll as well. A connection still queued sets POLLIN here
            // and is taken first; the loop ends when the wake-up came from done alone.
            if (!(watch[0].revents & POLLIN)) break;
            int peer = accept(fd, nullptr, nullptr);
            if (peer < 0) break;
            ++got.peers;
            pollfd q{peer, POLLIN, 0};
            bool ended = false;
            while (poll(&q, 1, kPatienceMs) > 0) {
                ssize_t n = read(peer, buffer, sizeof buffer);
                if (n <= 0) {
                    ended = true;
                    break;
                }
                got.bytes += n;
            }
            got.ended = got.ended && ended;
            close(peer);
        }
        if (write(report[1], &got, sizeof got) < 0) {
        }
        _exit(0);
    }
    close(report[1]);
    // With this copy closed, the read from ready returns 0 if the stranger exits before listening,
    // and the test fails at once and doesn't hang.
    close(ready[1]);
    close(done[0]);
    char one = 0;
    // The byte arrives after listen() has succeeded, so the relay can't come too early and find no
    // socket.
    ASSERT_EQ(read(ready[0], &one, 1), 1);
    close(ready[0]);
    Child live({"--live", "--folder", trap}, dir.file("live.err"));
    live.ask(kInitialize);
    std::string answer = live.ask(call(1, "read_song", "{}"));
    EXPECT_TRUE(has(answer, "Kivo isn't reachable")) << answer;
    live.closeInput();
    EXPECT_EQ(live.wait(), 0);
    // Comes after the relay has exited, when it can make no further connections.
    close(done[1]);
    heard = Heard{};
    ASSERT_EQ(read(report[0], &heard, sizeof heard), ssize_t(sizeof heard));
    close(report[0]);
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Zero bytes would also be reported if the relay had never connected, so the next check means
    // something only together with this one.
    EXPECT_GE(heard.peers, 1) << "the relay never tried the listener, so nothing was shown";
    EXPECT_EQ(heard.bytes, 0) << "the relay sent bytes to another user's listener";
    EXPECT_TRUE(heard.ended) << "the relay hangs up on another user's listener";
}

TEST(Link, HostModeEndsOnTime) {
    TempDir dir;
    std::string song = dir.file("a.kivo");
    makeSong(song);
    // The input stays open while the test waits, so it is the time limit that ends this host.
    Child host({"--host", song, "--folder", dir.file("link"), "--seconds", "0"}, dir.file("host.err"));
    EXPECT_EQ(host.wait(), 0);
    EXPECT_TRUE(has(host.err(), "kivo-mcp: listening")) << "the first poll listened: " << host.err();
    Child missing({"--host", dir.file("none.kivo"), "--folder", dir.file("link")}, dir.file("missing.err"));
    EXPECT_EQ(missing.wait(), 2);
    EXPECT_TRUE(has(missing.err(), "kivo-mcp: couldn't open " + dir.file("none.kivo")));
}

}  // namespace
