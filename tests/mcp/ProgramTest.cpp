// kivo-mcp run as a child process the way an AI app or a person runs it: the
// command line (argv -> exit code, standard output, standard error), the
// start-up of file mode and the serving of standard input.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/compose/Compose.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/base/Arena.h"
#include "core/io/Json.h"
#include "tests/support/TestSupport.h"
#include "tools/mcp/CommandLine.h"

extern char** environ;

namespace {

using namespace vx::test;

const std::string kProgram = KIVO_MCP;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs kivo-mcp with `args` ("@" at the start of one stands for `dir`), the
// bytes of `input` on standard input and the environment given added to ours
// (without VELUNARI_SOUNDFONT and KIVO_MCP_FOLDER, which the test sets). With
// `readerGone` standard output is a pipe nobody reads, as when the AI app
// went away.
Outcome runProgram(const TempDir& dir, std::vector<std::string> args, const std::string& input = "",
                   const std::vector<std::string>& env = {}, const std::string& argv0 = kProgram,
                   bool readerGone = false) {
    static int serial = 0;
    std::string base = dir.file("run" + std::to_string(++serial));
    writeText(base + ".in", input);
    std::vector<std::string> texts = {argv0};
    for (std::string& a : args) texts.push_back(!a.empty() && a[0] == '@' ? dir.path + a.substr(1) : a);
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> envTexts;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VELUNARI_SOUNDFONT=", 19) && std::strncmp(*e, "KIVO_MCP_FOLDER=", 16)) envTexts.push_back(*e);
    }
    for (const std::string& e : env) envTexts.push_back(e);
    std::vector<char*> envp;
    for (std::string& t : envTexts) envp.push_back(t.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (base + ".in").c_str(), O_RDONLY, 0);
    int gone[2] = {-1, -1};
    if (readerGone && pipe(gone) == 0) {
        close(gone[0]);
        posix_spawn_file_actions_adddup2(&actions, gone[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Outcome run;
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (gone[1] >= 0) close(gone[1]);
    run.out = readText(base + ".out");
    run.err = readText(base + ".err");
    return run;
}

std::string configurationFor(const std::string& command) {
    vx::Array<char> text;
    text.init(nullptr);
    kivomcp::mcpConfiguration(command.c_str(), &text);
    std::string s(text.items, text.count);
    text.release();
    return s;
}

std::string request(int id, const char* method, const char* params = "{}") {
    return std::string("{\"jsonrpc\":\"2.0\",\"id\":") + std::to_string(id) + ",\"method\":\"" + method +
           "\",\"params\":" + params + "}";
}

std::string callTool(int id, const char* tool, const char* arguments) {
    std::string params = std::string("{\"name\":\"") + tool + "\",\"arguments\":" + arguments + "}";
    return request(id, "tools/call", params.c_str());
}

const char kInitializeParams[] =
    "{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"test\",\"version\":\"1\"}}";
const char kEditArguments[] =
    "{\"title\":\"A lead\",\"mode\":\"apply\",\"ops\":[{\"op\":\"add_track\",\"name\":\"Lead\",\"instrument\":"
    "\"guitar\"},{\"op\":\"tempo\",\"bar\":1,\"bpm\":140}]}";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "(unterminated)");
    return lines;
}

// A song file made by the program itself.
std::string makeSong(const TempDir& dir, const std::string& name) {
    Outcome made = runProgram(dir, {"--new", "@/" + name});
    EXPECT_EQ(made.code, 0) << made.err;
    return dir.file(name);
}

struct CommandCase {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    const char* out;  // "@config" for the configuration naming the program; null: anything
    const char* err;  // "@usage" for the usage text
};

TEST(Program, CommandLines) {
    TempDir dir;
    const std::string usage = kivomcp::kUsage;
    static const CommandCase kCases[] = {
        {{}, {}, 2, "", "@usage"},
        {{"--song"}, {}, 2, "", "@usage"},
        {{"a.kivo", "b.kivo", "c.kivo"}, {}, 2, "", "@usage"},
        {{"-x"}, {}, 2, "", "@usage"},
        // Live mode with nothing on its input ends without reaching for Kivo.
        {{"--live"}, {"VELUNARI_SOUNDFONT=/nowhere/bank.sf2"}, 0, "", ""},
        {{"--host", "@/h.kivo"}, {}, 2, "", "kivo-mcp: couldn't open @/h.kivo\n"},
        {{"--config", "--quiet"}, {}, 0, "@config", ""},
        {{"--live", "--config"}, {}, 0, "@config", ""},
        {{"--config", "/opt/kivo/kivo-mcp"}, {}, 0, nullptr, ""},
        {{"@/missing.kivo"}, {}, 2, "", "kivo-mcp: couldn't read @/missing.kivo (--new makes a song)\n"},
        {{"--song", "@/missing.kivo", "--quiet"}, {}, 2, "", "kivo-mcp: couldn't read @/missing.kivo (--new makes a song)\n"},
        {{"@/text.kivo"}, {}, 2, "", "kivo-mcp: @/text.kivo isn't a song Kivo can open (1)\n"},
        {{"@/empty.kivo"}, {}, 2, "", "kivo-mcp: @/empty.kivo isn't a song Kivo can open (1)\n"},
        {{"--new", "@/no-folder/song.kivo"}, {}, 2, "",
         "kivo-mcp: @/no-folder/song.kivo is missing: making a new song there\n"
         "kivo-mcp: couldn't make @/no-folder/song.kivo\n"},
    };
    writeText(dir.file("text.kivo"), "not a song\n");
    writeText(dir.file("empty.kivo"), "");
    for (const CommandCase& c : kCases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        Outcome run = runProgram(dir, c.args, "", c.env);
        auto expand = [&](std::string text) {
            if (text == "@usage") return usage;
            if (text == "@config") return configurationFor(kProgram);
            for (size_t at; (at = text.find("@/")) != std::string::npos;) text.replace(at, 1, dir.path);
            return text;
        };
        EXPECT_EQ(run.code, c.code) << joined << "\n" << run.err;
        if (c.out) { EXPECT_EQ(run.out, expand(c.out)) << joined; }
        if (c.err) { EXPECT_EQ(run.err, expand(c.err)) << joined; }
    }
    EXPECT_EQ(runProgram(dir, {"--config", "/opt/kivo/kivo-mcp"}).out, configurationFor("/opt/kivo/kivo-mcp"));
}

TEST(Program, ConfigurationNamesTheProgramsAbsolutePath) {
    TempDir dir;
    std::string folder = kProgram.substr(0, kProgram.rfind('/'));
    char* here = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    Outcome run = runProgram(dir, {"--config"}, "", {}, "./kivo-mcp");
    ASSERT_EQ(chdir(here), 0);
    std::free(here);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, configurationFor(kProgram));
}

TEST(Program, NewMakesTheSongBeforeAnyRequest) {
    TempDir dir;
    // No request at all: whatever is on disk afterwards was written at start,
    // since nothing is written at the end of input.
    Outcome run = runProgram(dir, {"--new", "@/song.kivo"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kivo-mcp: " + dir.file("song.kivo") + " is missing: making a new song there\n");
    std::string made = readText(dir.file("song.kivo"));
    ASSERT_FALSE(made.empty());

    // An existing song is opened and left as it was.
    run = runProgram(dir, {"--new", "--song", "@/song.kivo"}, request(1, "ping") + "\n");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    EXPECT_EQ(run.err, "kivo-mcp: " + dir.file("song.kivo") + " is already there: opening it\n");
    EXPECT_EQ(readText(dir.file("song.kivo")), made);
}

TEST(Program, LinesOfStandardInput) {
    TempDir dir;
    std::string song = makeSong(dir, "song.kivo");
    struct Case {
        std::string input;
        std::vector<std::string> answers;
    };
    const std::string ping1 = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}";
    const std::string ping2 = "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}";
    const Case kCases[] = {
        // Empty lines and a lone carriage return are skipped; an unterminated
        // last line is answered.
        {"\n\r\n" + request(1, "ping") + "\r\n\n" + request(2, "ping"), {ping1, ping2}},
        {request(1, "ping") + "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", {ping1}},
        {"not json\n", {"{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"not JSON\"}}"}},
        {request(1, "ping") + "\n" + request(2, "ping"), {ping1, ping2}},
        // Ids come back as the client wrote them, past a double's 53 bits too.
        {"{\"jsonrpc\":\"2.0\",\"id\":9223372036854775807,\"method\":\"ping\"}\n"
         "{\"jsonrpc\":\"2.0\",\"id\":-9007199254740993,\"method\":\"ping\"}\n"
         "{\"jsonrpc\":\"2.0\",\"id\":0.30000000000000004441,\"method\":\"ping\"}\n"
         "{\"jsonrpc\":\"2.0\",\"id\":\"9223372036854775807\",\"method\":\"ping\"}\n",
         {"{\"jsonrpc\":\"2.0\",\"id\":9223372036854775807,\"result\":{}}",
          "{\"jsonrpc\":\"2.0\",\"id\":-9007199254740993,\"result\":{}}",
          "{\"jsonrpc\":\"2.0\",\"id\":0.30000000000000004441,\"result\":{}}",
          "{\"jsonrpc\":\"2.0\",\"id\":\"9223372036854775807\",\"result\":{}}"}},
    };
    for (const Case& c : kCases) {
        Outcome run = runProgram(dir, {"--quiet", song}, c.input);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(linesOf(run.out), c.answers) << c.input;
        EXPECT_EQ(run.err, "");
    }
}

// Built with AddressSanitizer, whose shadow memory is reserved up front, a
// limit on the address space or on data mappings stops the program before
// main; there the memory is measured (the child's peak resident size) instead
// of being limited.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_TEST_ASAN 1
#endif

struct Limited {
    int code = -1;
    std::string out;
    long peakKb = 0;  // the child's peak resident size
};

// kivo-mcp on `inputPath` as standard input, with its data mappings limited
// to `dataBytes` where the build allows a limit.
Limited runLimited(const TempDir& dir, const std::vector<std::string>& args, const std::string& inputPath,
                   rlim_t dataBytes) {
    std::string outPath = dir.file("limited.out");
    std::vector<std::string> texts = {kProgram};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    Limited run;
    pid_t pid = fork();
    if (pid == 0) {
#ifndef KIVO_TEST_ASAN
        rlimit limit = {dataBytes, dataBytes};
        if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(121);
#else
        (void)dataBytes;
#endif
        int in = open(inputPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || null < 0) _exit(122);
        dup2(in, 0);
        dup2(out, 1);
        dup2(null, 2);
        execv(kProgram.c_str(), argv.data());
        _exit(123);
    }
    int status = 0;
    rusage usage = {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKb = usage.ru_maxrss;
    }
    run.out = readText(outPath);
    return run;
}

TEST(Program, ALineTooLongIsAnsweredAndSkipped) {
    TempDir dir;
    std::string song = makeSong(dir, "song.kivo");
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}";
    const std::string refused =
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"a request line is at most 16 "
        "MiB: this one was skipped to its end\"}}";
    const rlim_t kLimit = 64ull << 20;
    // The same run with only the ping: what the program costs without the
    // long line.
    std::string small = dir.file("small.in");
    writeText(small, request(2, "ping") + "\n");
    Limited base = runLimited(dir, {"--quiet", song}, small, kLimit);
    ASSERT_EQ(base.code, 0);
    EXPECT_EQ(linesOf(base.out), std::vector<std::string>{ping});

    // The input files are written a piece at a time: a long line held here
    // would be copied into the child's peak by fork.
    struct Case {
        const char* what;
        const char* head;  // the line is head, padding, tail, `bytes` in all
        const char* tail;
        size_t bytes;
        std::vector<std::string> answers;
    };
    const char kPing[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"";
    const std::string ping1 = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}";
    const Case kCases[] = {
        // Far past the limit without a line feed, and just past it as a
        // well-formed request: refused, and the next line answered.
        {"21 MiB of one byte", "", "", 21u << 20, {refused, ping}},
        {"a request one byte too long", kPing, "\"}}", (16u << 20) + 1, {refused, ping}},
        // Exactly at the limit the line is read and answered.
        {"a request at the limit", kPing, "\"}}", 16u << 20, {ping1, ping}},
    };
    for (const Case& c : kCases) {
        std::string input = dir.file("long.in");
        FILE* file = fopen(input.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fputs(c.head, file);
        std::string piece(1 << 16, 'p');
        for (size_t left = c.bytes - strlen(c.head) - strlen(c.tail); left;) {
            size_t n = left < piece.size() ? left : piece.size();
            fwrite(piece.data(), 1, n, file);
            left -= n;
        }
        fputs(c.tail, file);
        fputs(("\n" + request(2, "ping") + "\n").c_str(), file);
        fclose(file);
        bool refusedLine = c.answers[0] == refused;
        // A line at the limit is parsed, which takes more than the limit.
        Limited run = runLimited(dir, {"--quiet", song}, input, refusedLine ? kLimit : 4 * kLimit);
        EXPECT_EQ(run.code, 0) << c.what;
        EXPECT_EQ(linesOf(run.out), c.answers) << c.what;
        // A refused line is held up to the limit at most, never whole.
        if (refusedLine) { EXPECT_LT(run.peakKb - base.peakKb, long(kLimit / 1024)) << c.what; }
    }
}

TEST(Program, LogLinesAndTheSoundFont) {
    TempDir dir;
    std::string song = makeSong(dir, "song.kivo");
    std::string init = request(1, "initialize", kInitializeParams) + "\n";
    Outcome run = runProgram(dir, {song}, init, {"VELUNARI_SOUNDFONT=/nowhere/bank.sf2"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err,
              "kivo-mcp: no SoundFont at /nowhere/bank.sf2\n"
              "kivo-mcp: initialize from test (protocol 2025-06-18)\n");
    EXPECT_EQ(linesOf(run.out).size(), 1u);

    // --quiet silences the session's log, never the SoundFont failure.
    run = runProgram(dir, {"--quiet", "--soundfont", "/nowhere/other.sf2", song}, init);
    EXPECT_EQ(run.err, "kivo-mcp: no SoundFont at /nowhere/other.sf2\n");
    EXPECT_EQ(linesOf(run.out).size(), 1u);

    // A file that begins as a bank but is damaged further in passes the
    // check at start and fails on the loading worker: the failure is said
    // when the bank is waited for (here at the end of the run), and the
    // requests before are answered all the same.
    std::string damaged = dir.file("damaged.sf2");
    writeText(damaged, std::string("RIFF\x0c\0\0\0sfbkLIST\xff\0\0\0", 20));
    const std::string worn = "the file is damaged: its presets, instruments or samples don't read";
    run = runProgram(dir, {"--soundfont", damaged, song}, init + request(2, "ping") + "\n");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "kivo-mcp: initialize from test (protocol 2025-06-18)\nkivo-mcp: the SoundFont at " + damaged +
                           " didn't load: " + worn + "\n");
    EXPECT_EQ(linesOf(run.out).size(), 2u);
    // measure and check say beside their figures that it did not load.
    std::string notes = callTool(2, "add_part", R"({"role":"lead"})") + "\n" +
                        callTool(3, "edit", R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":"1",)"
                                            R"("text":"q 3.1 5.1 3.2 5.2 |"}]})") +
                        "\n";
    run = runProgram(dir, {"--quiet", "--soundfont", damaged, song},
                     init + notes + callTool(4, "measure", "{}") + "\n" + callTool(5, "check", "{}") + "\n");
    std::vector<std::string> answers = linesOf(run.out);
    ASSERT_EQ(answers.size(), 5u) << run.out;
    for (int k : {3, 4})
        EXPECT_NE(answers[k].find("the SoundFont kivo-mcp was given did not load (" + worn + ")"), std::string::npos)
            << answers[k];
    // A file that is no bank at all is named damaged at start, with why.
    writeText(damaged, "not a bank");
    run = runProgram(dir, {"--quiet", "--soundfont", damaged, song}, init);
    EXPECT_EQ(run.err, "kivo-mcp: the SoundFont at " + damaged +
                           " didn't load: the file is damaged: it doesn't begin as a SoundFont does (a RIFF form "
                           "of type sfbk)\n");
    // A FIFO (or anything else but a regular file) is refused at once, never
    // waited on: the program answers initialize.
    std::string fifo = dir.file("bank.sf2");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run = runProgram(dir, {"--quiet", song}, init, {"VELUNARI_SOUNDFONT=" + fifo});
    EXPECT_EQ(run.err, "kivo-mcp: the SoundFont at " + fifo + " didn't load: it isn't a regular file\n");
    EXPECT_EQ(linesOf(run.out).size(), 1u);

    // A bank that loads is taken without a word.
    const char kBank[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (access(kBank, R_OK) == 0) {
        run = runProgram(dir, {"--quiet", "--soundfont", kBank, song}, init);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(linesOf(run.out).size(), 1u);
    }
}

}  // namespace

namespace {

struct Served {
    std::vector<std::string> answers;
    int code;
};

bool isError(const std::string& answer) { return answer.find("\"isError\":true") != std::string::npos; }

// The saved song's track names and its tempo at the start, "Lead,Rhythm @ 140".
std::string songFacts(const std::string& path) {
    std::string bytes = readText(path);
    int result = -1;
    VXDocument* doc = vx_project_open(bytes.data(), bytes.size(), &result, nullptr);
    if (!doc) return "not opened (" + std::to_string(result) + ")";
    std::string facts;
    for (const vx::Track& t : doc->document.tracks) facts += (facts.empty() ? "" : ",") + std::string(t.name);
    char tempo[32];
    snprintf(tempo, sizeof tempo, " @ %g", doc->document.tempo.bpmAt(0));
    vx_document_destroy(doc);
    return facts + tempo;
}

TEST(Program, EditAndSaveWriteOnlyTheOutput) {
    TempDir dir;
    std::string in = makeSong(dir, "in.kivo");
    const std::string before = readText(in);
    std::string input = request(1, "initialize", kInitializeParams) + "\n" + request(2, "tools/list") + "\n" +
                        callTool(3, "edit", kEditArguments) + "\n" + callTool(4, "save", "{}") + "\n";
    Outcome run = runProgram(dir, {"--quiet", "--song", in, "@/out.kivo"}, input);
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<std::string> answers = linesOf(run.out);
    ASSERT_EQ(answers.size(), 4u) << run.out;
    for (const std::string& a : answers) EXPECT_FALSE(isError(a)) << a;
    EXPECT_NE(answers[1].find("\"name\":\"save\""), std::string::npos);
    EXPECT_EQ(readText(in), before);
    std::string saved = readText(dir.file("out.kivo"));
    EXPECT_FALSE(saved.empty());
    EXPECT_NE(saved, before);
}

TEST(Program, TheSongChangesOnlyThroughSave) {
    TempDir dir;
    std::string song = makeSong(dir, "song.kivo");
    const std::string before = readText(song);
    // Input closed after an edit: the run ends well and the file stays.
    Outcome run = runProgram(dir, {"--quiet", song}, callTool(1, "edit", kEditArguments) + "\n");
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(linesOf(run.out).size(), 1u);
    EXPECT_FALSE(isError(run.out)) << run.out;
    EXPECT_EQ(readText(song), before);

    // An AI app that went away (nobody reads the answers) kills neither the
    // run nor its save.
    run = runProgram(dir, {"--quiet", song, "@/kept.kivo"},
                     callTool(1, "edit", kEditArguments) + "\n" + callTool(2, "save", "{}") + "\n", {}, kProgram, true);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(songFacts(dir.file("kept.kivo")), "Lead @ 140");

    // A save that cannot write its output is a tool error; nothing changes.
    run = runProgram(dir, {"--quiet", song, "@/no-folder/out.kivo"},
                     callTool(1, "edit", kEditArguments) + "\n" + callTool(2, "save", "{}") + "\n");
    EXPECT_EQ(run.code, 0);
    std::vector<std::string> answers = linesOf(run.out);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(isError(answers[1])) << answers[1];
    EXPECT_NE(answers[1].find(dir.file("no-folder/out.kivo") + " couldn't be written"), std::string::npos) << answers[1];
    EXPECT_EQ(readText(song), before);
}

TEST(Program, InputEndingWithChangesNotSavedSaysSo) {
    TempDir dir;
    std::string song = makeSong(dir, "song.kivo");
    const std::string before = readText(song);
    const std::string edit = callTool(1, "edit", kEditArguments) + "\n";
    const std::string save = callTool(2, "save", "{}") + "\n";
    const std::string notSaved = "kivo-mcp: input ended with changes not saved: " + song + " is left as it was\n";
    struct Case {
        const char* name;
        std::string input;
        bool warned;
    };
    const Case kCases[] = {
        {"reads only", request(1, "ping") + "\n" + callTool(2, "read_song", "{}") + "\n", false},
        {"an edit", edit, true},
        {"an edit then save", edit + save, false},
        {"save then an edit", save + edit, true},
    };
    for (const Case& c : kCases) {
        writeText(song, before);
        // The line is written whatever --quiet says: it is the last word on lost work.
        Outcome run = runProgram(dir, {"--quiet", song}, c.input);
        EXPECT_EQ(run.code, 0) << c.name;
        EXPECT_EQ(run.err, c.warned ? notSaved : "") << c.name;
    }
}

TEST(Program, GoBackRestoresAKeptCheckpoint) {
    TempDir dir;
    std::string song = makeSong(dir, "song.kivo");
    const std::string before = readText(song);
    const char kLead[] = "{\"title\":\"Lead\",\"mode\":\"apply\",\"ops\":[{\"op\":\"add_track\",\"name\":\"Lead\",\"instrument\":\"guitar\"}]}";
    const char kTempo[] = "{\"title\":\"Tempo\",\"mode\":\"apply\",\"ops\":[{\"op\":\"tempo\",\"bar\":1,\"bpm\":150}]}";
    // Checkpoint 1 is the song before the first change, 3 the song between them.
    struct Case {
        const char* checkpoint;
        const char* facts;
    };
    static const Case kCases[] = {
        {"1", " @ 120"},
        {"3", "Lead @ 120"},
    };
    for (const Case& c : kCases) {
        std::string goBack = std::string("{\"checkpoint\":") + c.checkpoint + "}";
        std::string input = callTool(1, "edit", kLead) + "\n" + callTool(2, "edit", kTempo) + "\n" +
                            callTool(3, "go_back", goBack.c_str()) + "\n";
        Outcome run = runProgram(dir, {"--quiet", song, "@/out.kivo"}, input);
        std::vector<std::string> answers = linesOf(run.out);
        ASSERT_EQ(answers.size(), 3u) << run.out;
        for (const std::string& a : answers) EXPECT_FALSE(isError(a)) << a;
        EXPECT_EQ(readText(song), before);

        run = runProgram(dir, {"--quiet", song, "@/out.kivo"}, input + callTool(4, "save", "{}") + "\n");
        EXPECT_EQ(songFacts(dir.file("out.kivo")), c.facts) << "checkpoint " << c.checkpoint << "\n" << run.out;
        EXPECT_EQ(readText(song), before);
    }
}

}  // namespace

namespace {

// The compose tools' instrument words through kivo-mcp: add_track and double
// follow their own examples, a word that is no instrument is refused with
// every name, and no compose tool that cannot run is offered.
TEST(Program, InstrumentsByNameAndOnlyWorkingComposeTools) {
    TempDir dir;
    std::string in = makeSong(dir, "in.kivo");
    const char kAdd[] =
        "{\"title\":\"Band\",\"mode\":\"apply\",\"ops\":[{\"op\":\"add_track\",\"name\":\"Strum\",\"instrument\":"
        "\"acoustic guitar\"},{\"op\":\"add_track\",\"name\":\"Low\",\"instrument\":\"upright bass\"},"
        "{\"op\":\"write\",\"track\":\"Strum\",\"bars\":\"1\",\"text\":\"1 | q C4 E4 h G4 |\"}]}";
    const char kDouble[] =
        "{\"title\":\"Flute\",\"mode\":\"apply\",\"ops\":[{\"op\":\"double\",\"select\":{\"track\":\"Strum\"},"
        "\"instrument\":\"flute\",\"interval\":12}]}";
    const char kKazoo[] =
        "{\"title\":\"Kazoo\",\"mode\":\"apply\",\"ops\":[{\"op\":\"add_track\",\"name\":\"K\",\"instrument\":"
        "\"kazoo\"}]}";
    const char kKazooDouble[] =
        "{\"title\":\"Kazoo\",\"mode\":\"apply\",\"ops\":[{\"op\":\"double\",\"select\":{\"track\":\"Strum\"},"
        "\"instrument\":\"kazoo\"}]}";
    std::string input = request(1, "initialize", kInitializeParams) + "\n" + callTool(2, "edit", kAdd) + "\n" +
                        callTool(3, "edit", kDouble) + "\n" + callTool(4, "read_song", "{}") + "\n" +
                        callTool(5, "edit", kKazoo) + "\n" + callTool(6, "edit", kKazooDouble) + "\n" +
                        request(7, "tools/list") + "\n";
    Outcome run = runProgram(dir, {"--quiet", "--song", in, "@/out.kivo"}, input);
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<std::string> answers = linesOf(run.out);
    ASSERT_EQ(answers.size(), 7u) << run.out;
    EXPECT_EQ(answers[1].find("refused"), std::string::npos) << answers[1];
    EXPECT_EQ(answers[2].find("refused"), std::string::npos) << answers[2];
    const std::string& song = answers[3];
    for (const char* part : {"Strum", "Low", "Flute"})
        EXPECT_NE(song.find(part), std::string::npos) << part << " in " << song;
    // The refusal names all 79 instruments, the last one whole.
    const std::string& kazoo = answers[4];
    EXPECT_NE(kazoo.find("instrument \\\"kazoo\\\""), std::string::npos) << kazoo;
    EXPECT_NE(kazoo.find("guitar, electric guitar, clean guitar, "), std::string::npos) << kazoo;
    EXPECT_NE(kazoo.find("xylophone, drums, percussion"), std::string::npos) << kazoo;
    // double offers only instruments that play notes.
    const std::string& doubled = answers[5];
    EXPECT_NE(doubled.find("one that plays notes (guitar, "), std::string::npos) << doubled;
    EXPECT_NE(doubled.find("music box, xylophone)"), std::string::npos) << doubled;
    EXPECT_EQ(doubled.find("percussion"), std::string::npos) << doubled;
    // Only the compose tools that run are listed, and no text of the list
    // names a compose tool that is not.
    const std::string& list = answers[6];
    vx::Arena arena;
    arena.init(nullptr, 64 * 1024);
    vx::JsonValue* root = vx::jsonParse(list.data(), list.size(), &arena);
    ASSERT_NE(root, nullptr) << list;
    std::vector<std::string> listed;
    std::string texts;
    for (vx::JsonValue* t = root->get("result")->get("tools")->child; t; t = t->next) {
        listed.push_back(t->str("name", ""));
        texts += std::string(t->str("description", "")) + "\n";
        vx::Array<char> schema;
        schema.init(nullptr);
        vx::jsonValueText(schema, t->get("inputSchema"));
        texts.append(schema.items, schema.count);
        texts += "\n";
        schema.release();
    }
    arena.destroy();
    auto isListed = [&](const char* tool) {
        for (const std::string& name : listed)
            if (name == tool) return true;
        return false;
    };
    EXPECT_TRUE(isListed("write_part")) << list;
    EXPECT_TRUE(isListed("set_sound")) << list;
    for (const vx::compose::ToolRow& row : vx::compose::kTools) {
        EXPECT_EQ(isListed(row.name), row.built == 1) << row.name;
        // "vary", "measure" and "check" are words of the texts as well; the
        // other names can only be the tools'.
        if (!row.built && std::strchr(row.name, '_')) {
            EXPECT_EQ(texts.find(row.name), std::string::npos) << row.name << " is named in " << texts;
        }
    }
}

}  // namespace

namespace {

// Recordings kept with a song file: a WAV and an MP3 made with sox are heard
// by read_reference in the call (the MP3 through the program's own decoder),
// an .m4a it can't decode is kept and read_reference says so; saved, the song
// keeps what was heard, and a new process reads it with the files gone.
TEST(Program, RecordingsAreHeardOnceAndKept) {
    if (!haveProgram("sox") || !haveProgram("python3")) GTEST_SKIP() << "sox or python3 is not installed";
    TempDir dir;
    std::string song = makeSong(dir, "song.kivo");
    std::string notes;
    for (const char* note : {"C4", "E4", "G4", "E4", "C4", "G4"}) {
        std::string part = dir.file(std::string("n") + note + std::to_string(notes.size()) + ".wav");
        ASSERT_EQ(runCommand("sox -n -r 22050 -c 1 -b 16 " + part + " synth 0.4 sine " + note +
                             " vol 0.5 fade 0.01 0.4 0.02 pad 0 0.05"),
                  0);
        notes += " " + part;
    }
    ASSERT_EQ(runCommand("sox" + notes + " " + dir.file("tune.wav")), 0);
    ASSERT_EQ(runCommand("sox " + dir.file("tune.wav") + " " + dir.file("tune.mp3") + " 2>/dev/null"), 0);
    writeText(dir.file("memo.m4a"), std::string("\0\0\0\x20" "ftypM4A ", 12) + std::string(300, 'x'));
    auto add = [&](int id, const char* name, const char* as) {
        std::string args = "{\"path\":\"" + dir.file(name) + "\",\"as\":\"" + as + "\"}";
        return callTool(id, "add_reference", args.c_str()) + "\n";
    };
    std::string input = request(1, "initialize", kInitializeParams) + "\n" + add(2, "tune.wav", "voice") +
                        add(3, "tune.mp3", "voice") + add(4, "memo.m4a", "auto") +
                        callTool(5, "read_reference", "{\"reference\":\"r1\"}") + "\n" +
                        callTool(6, "read_reference", "{\"reference\":\"tune.mp3\"}") + "\n" +
                        callTool(7, "read_reference", "{\"reference\":\"r3\"}") + "\n" + callTool(8, "save", "{}") +
                        "\n";
    Outcome run = runProgram(dir, {"--quiet", song}, input);
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<std::string> answers = linesOf(run.out);
    ASSERT_EQ(answers.size(), 8u) << run.out;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(isError(answers[i])) << answers[i];
        EXPECT_NE(answers[i].find("a recording is listened to first"), std::string::npos) << answers[i];
    }
    for (int i : {4, 5}) {
        EXPECT_FALSE(isError(answers[i])) << answers[i];
        EXPECT_NE(answers[i].find("\\n" "heard: "), std::string::npos) << answers[i];
        EXPECT_NE(answers[i].find("of a voice (hummed or sung)"), std::string::npos) << answers[i];
    }
    EXPECT_TRUE(isError(answers[6])) << answers[6];
    EXPECT_NE(answers[6].find("reference r3 \\\"memo.m4a\\\": Kivo couldn't decode \\\"memo.m4a\\\""),
              std::string::npos)
        << answers[6];
    std::string listed;
    ASSERT_EQ(runCommand("python3 -c \"import zipfile,sys; print(' '.join(sorted(n for n in zipfile.ZipFile(sys.argv[1])"
                         ".namelist() if n.startswith('references/'))))\" " + song,
                         &listed),
              0);
    EXPECT_EQ(listed,
              "references/index.json references/r1.heard.mid references/r1.wav references/r2.heard.mid "
              "references/r2.mp3 references/r3.m4a\n");

    // A new process: the files are gone, what was heard is read back.
    for (const char* name : {"tune.wav", "tune.mp3", "memo.m4a"}) std::remove(dir.file(name).c_str());
    std::string again = request(1, "initialize", kInitializeParams) + "\n" +
                        callTool(2, "read_reference", "{\"reference\":\"r1\"}") + "\n";
    Outcome second = runProgram(dir, {"--quiet", song}, again);
    std::vector<std::string> reread = linesOf(second.out);
    ASSERT_EQ(reread.size(), 2u) << second.out;
    EXPECT_FALSE(isError(reread[1])) << reread[1];
    EXPECT_NE(reread[1].find("\\n" "heard: "), std::string::npos) << reread[1];
    EXPECT_EQ(reread[1].substr(reread[1].find("\"result\"")), answers[4].substr(answers[4].find("\"result\"")))
        << "the same outline as when it was heard";
}

}  // namespace
