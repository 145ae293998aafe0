// kivo-plugin-scan: the command line and its answer, run as a child process
// the way the application runs it, and the CLAP and VST3 probes on tiny
// plugins built from the scanner's own ABI declarations.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tools/plugin-scan/Clap.h"
#include "tools/plugin-scan/Scan.h"
#include "tools/plugin-scan/Vst3.h"

extern char** environ;

namespace {

using namespace kivoplug;

const std::string kFixtures = KIVO_SCAN_FIXTURES;

// "@" at the start of an argument stands for the fixtures folder.
std::string expand(const std::string& arg) {
    return !arg.empty() && arg[0] == '@' ? kFixtures + arg.substr(1) : arg;
}

struct ScanRun {
    bool exited = false;
    int code = -1;        // exit code when exited
    bool stopped = false; // killed by us at the time limit
    std::string out;      // standard output
    std::string err;      // standard error
    std::string fd5;      // what arrived on descriptor 5
};

struct RunOptions {
    double limitSeconds = 60;    // generous: only a hang should ever reach it
    std::string workingFolder;   // "" keeps ours
    std::string libraryPath;     // LD_LIBRARY_PATH for the child when not ""
};

double nowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the scanner with `args` (no shell), collecting standard output, standard
// error and descriptor 5; kills it once `limitSeconds` have passed.
ScanRun runScanner(const std::vector<std::string>& args, const RunOptions& options = {}) {
    int pipes[3][2];
    for (auto& p : pipes) EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::vector<std::string> texts = {KIVO_PLUGIN_SCAN};
    for (const std::string& arg : args) texts.push_back(expand(arg));
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> envTexts;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) envTexts.push_back(*e);
    }
    if (!options.libraryPath.empty()) envTexts.push_back("LD_LIBRARY_PATH=" + options.libraryPath);
    std::vector<char*> envp;
    for (std::string& t : envTexts) envp.push_back(t.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[0][1], 1);
        dup2(pipes[1][1], 2);
        dup2(pipes[2][1], 5);
        // Descriptors 0, 1, 2 and 5 only: whatever else this process holds
        // must not reach the scanner.
        close_range(6, ~0u, 0);
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ScanRun run;
    std::string* sinks[3] = {&run.out, &run.err, &run.fd5};
    pollfd fds[3];
    for (int i = 0; i < 3; ++i) {
        close(pipes[i][1]);
        fds[i] = {pipes[i][0], POLLIN, 0};
    }
    double deadline = nowSeconds() + options.limitSeconds;
    int open = 3;
    while (open > 0) {
        double left = deadline - nowSeconds();
        if (left <= 0) {
            kill(pid, SIGKILL);
            run.stopped = true;
            break;
        }
        if (poll(fds, 3, int(left * 1000) + 1) < 0) continue;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, size_t(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

std::string failure(const std::string& why) {
    return "{\n  \"ok\": false,\n  \"why\": \"" + why + "\",\n  \"plugins\": []\n}\n";
}

const char kUnknownKind[] = "Kivo doesn\u2019t know this kind of plugin.";

const char kGoodClap[] =
    "{\n"
    "  \"ok\": true,\n"
    "  \"plugins\": [\n"
    "    {\"format\": \"clap\", \"id\": \"com.example.echo\", \"name\": \"Echo \\\"Deluxe\\\"\\\\\\t\\u0001 \xC3\xA9\", "
    "\"vendor\": \"Example Works\", \"version\": \"1.0 (init 1)\", \"category\": \"audio-effect|stereo\", "
    "\"effect\": true, \"editor\": false, \"separate\": false},\n"
    "    {\"format\": \"clap\", \"id\": \"com.example.synth\", \"name\": \"Synth\", \"vendor\": \"\", "
    "\"version\": \"2.0\", \"category\": \"instrument|audio-effect\", \"effect\": false, \"editor\": false, "
    "\"separate\": false}\n"
    "  ]\n"
    "}\n";

// The audio classes only, in factory order: the controller between them is
// skipped, the first takes the factory's vendor, and the host's name came back
// through the host context as the version.
const char kGoodVst3[] =
    "{\n"
    "  \"ok\": true,\n"
    "  \"plugins\": [\n"
    "    {\"format\": \"vst3\", \"id\": \"0ABCDEF00102030405060708091A2BFF\", \"name\": \"\xC3\x89" "cho \xF0\x9F\x8E\xB8\", "
    "\"vendor\": \"Fixture Works\", \"version\": \"Kivo\", \"category\": \"Fx|Delay\", \"effect\": true, "
    "\"editor\": true, \"separate\": false},\n"
    "    {\"format\": \"vst3\", \"id\": \"112233445566778899AABBCCDDEEFF00\", \"name\": \"Synth \xEF\xBF\xBD\", "
    "\"vendor\": \"Own Vendor\", \"version\": \"Kivo\", \"category\": \"Instrument|Synth\", \"effect\": false, "
    "\"editor\": true, \"separate\": false}\n"
    "  ]\n"
    "}\n";

const char kPlainVst3[] =
    "{\n"
    "  \"ok\": true,\n"
    "  \"plugins\": [\n"
    "    {\"format\": \"vst3\", \"id\": \"0ABCDEF00102030405060708091A2BFF\", \"name\": \"Plain\", "
    "\"vendor\": \"Fixture Works\", \"version\": \"\", \"category\": \"\", \"effect\": true, "
    "\"editor\": true, \"separate\": false}\n"
    "  ]\n"
    "}\n";

struct CommandCase {
    std::vector<std::string> args;
    int code;
    std::string out;  // expected standard output
    bool usage;       // the usage line on standard error, else nothing there
};

const std::string kUsageLine = kUsage;

const CommandCase kCommandCases[] = {
    // Wrong shapes: the usage line, 2, nothing on standard output.
    {{}, 2, "", true},
    {{"clap"}, 2, "", true},
    {{"clap", "@/Good.clap", "extra"}, 2, "", true},
    {{"--fd"}, 2, "", true},
    {{"--fd", "5"}, 2, "", true},
    {{"--fd", "5", "clap"}, 2, "", true},
    {{"--fd", "5", "clap", "@/Good.clap", "extra"}, 2, "", true},
    // A descriptor that is no plain non-negative number.
    {{"--fd", "x", "clap", "@/Good.clap"}, 2, "", true},
    {{"--fd", "-1", "clap", "@/Good.clap"}, 2, "", true},
    {{"--fd", "", "clap", "@/Good.clap"}, 2, "", true},
    {{"--fd", "+1", "clap", "@/Good.clap"}, 2, "", true},
    {{"--fd", " 1", "clap", "@/Good.clap"}, 2, "", true},
    {{"--fd", "1x", "clap", "@/Good.clap"}, 2, "", true},
    {{"--fd", "2147483648", "clap", "@/Good.clap"}, 2, "", true},
    // Kinds compare byte for byte.
    {{"AU", "aufx:dely:Appl"}, 1, failure(kUnknownKind), false},
    {{"Vst3", "@/Good.vst3"}, 1, failure(kUnknownKind), false},
    {{"", ""}, 1, failure(kUnknownKind), false},
    {{"--fd", "1", "CLAP", "@/Good.clap"}, 1, failure(kUnknownKind), false},
    // "--fd" is only an option in second place.
    {{"clap", "--fd"}, 1, failure("It couldn\u2019t be loaded (no clap_entry)."), false},
    // CLAP.
    {{"clap", "@/Good.clap"}, 0, kGoodClap, false},
    {{"--fd", "1", "clap", "@/Good.clap"}, 0, kGoodClap, false},
    {{"--fd", "0001", "clap", "@/Good.clap"}, 0, kGoodClap, false},
    {{"clap", "@/OnlyNull.clap"}, 1, failure("It offers no plugins."), false},
    {{"clap", "@/MajorZero.clap"}, 1, failure("It was made for another version of CLAP."), false},
    {{"clap", "@/InitFalse.clap"}, 1, failure("It refused to start."), false},
    {{"clap", "@/NoFactory.clap"}, 1, failure("It offers no plugins."), false},
    {{"clap", "@/NoEntry.clap"}, 1, failure("It couldn\u2019t be loaded (no clap_entry)."), false},
    {{"clap", "@/Missing.clap"}, 1, failure("It couldn\u2019t be loaded (no clap_entry)."), false},
    // A trailing '/' names no library inside and no library file.
    {{"clap", "@/Good.clap/"}, 1, failure("It couldn\u2019t be loaded (no clap_entry)."), false},
    {{"clap", ""}, 1, failure("It couldn\u2019t be loaded (no clap_entry)."), false},
    // VST3.
    {{"vst3", "@/Good.vst3"}, 0, kGoodVst3, false},
    {{"vst3", "@/Plain.vst3"}, 0, kPlainVst3, false},
    {{"vst3", "@/Refuses.vst3"}, 1, failure("It refused to start."), false},
    {{"vst3", "@/NoEntry.vst3"}, 1, failure("It couldn\u2019t be loaded (no ModuleEntry)."), false},
    // A module without audio classes loads: success with no plugins.
    {{"vst3", "@/Controller.vst3"}, 0, "{\n  \"ok\": true,\n  \"plugins\": []\n}\n", false},
    {{"vst3", "@/NoFactory.vst3"}, 1, failure("It offers no plugins."), false},
    {{"vst3", "@/Missing.vst3"}, 1, failure("There is no bundle at this path."), false},
    {{"vst3", "@"}, 1, failure("The bundle holds no library for x86_64-linux."), false},
    {{"vst3", "@/Good.clap"}, 1, failure("There is no bundle at this path."), false},
    // Audio Units: nothing is ever installed here.
    {{"au", "aufx:dely:Appl"}, 1, failure("It isn\u2019t installed."), false},
    {{"au", "aufx"}, 1, failure("It isn\u2019t installed."), false},
};

std::string describe(const std::vector<std::string>& args) {
    std::string text = "kivo-plugin-scan";
    for (const std::string& arg : args) text += " '" + arg + "'";
    return text;
}

TEST(PluginScan, CommandLines) {
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(describe(c.args));
        ScanRun run = runScanner(c.args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.usage ? kUsageLine : "");
        EXPECT_EQ(run.fd5, "");
    }
}

TEST(PluginScan, UsageLineIs69Bytes) {
    EXPECT_EQ(std::strlen(kUsage), 69u);
}

// The scan entry stays inside the program: a host that could load and call it
// would run plugins in its own process.
TEST(PluginScan, ProgramExportsNoScanEntry) {
    if (!vx::test::haveProgram("nm")) GTEST_SKIP() << "nm is not installed";
    std::string symbols;
    ASSERT_EQ(vx::test::runCommand("nm -D --defined-only '" KIVO_PLUGIN_SCAN "'", &symbols), 0);
    EXPECT_EQ(symbols.find("kivo_plugins_scan_one"), std::string::npos) << symbols;
    EXPECT_EQ(symbols.find("kivoplug"), std::string::npos) << symbols;
}

TEST(PluginScan, AnswerGoesToTheNamedDescriptor) {
    ScanRun run = runScanner({"--fd", "5", "clap", "@/Good.clap"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.fd5, kGoodClap);

    run = runScanner({"--fd", "5", "au", "aufx:dely:Appl"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.fd5, failure("It isn\u2019t installed."));
}

TEST(PluginScan, UnwritableDescriptorFailsTheScan) {
    // Descriptor 9 is not open in the child.
    ScanRun run = runScanner({"--fd", "9", "clap", "@/Good.clap"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
}

TEST(PluginScan, BlockedWriteFailsTheScan) {
    // A full pipe that never blocks: the answer cannot go out, so a scan
    // that found plugins still fails.
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    int room = fcntl(p[1], F_GETPIPE_SZ);
    ASSERT_GT(room, 0);
    std::string filler(size_t(room), 'x');
    ASSERT_EQ(write(p[1], filler.data(), filler.size()), ssize_t(filler.size()));
    vx::test::LiveCheck live;
    EXPECT_EQ(kivo_plugins_scan_one("clap", (kFixtures + "/Good.clap").c_str(), p[1]), 1);
    live.expectNoLeak();
    close(p[0]);
    close(p[1]);

    // The same scan on a pipe with room succeeds.
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(kivo_plugins_scan_one("clap", (kFixtures + "/Good.clap").c_str(), p[1]), 0);
    close(p[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(p[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(got));
    close(p[0]);
    EXPECT_EQ(answer.substr(0, 16), "{\n  \"ok\": true,\n");
}

TEST(PluginScan, NullKindOrTargetIsUnknown) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(kivo_plugins_scan_one(nullptr, "x", p[1]), 1);
    EXPECT_EQ(kivo_plugins_scan_one("clap", nullptr, p[1]), 1);
    close(p[1]);
    std::string answers;
    char buffer[4096];
    for (ssize_t got = 0; (got = read(p[0], buffer, sizeof buffer)) > 0;) answers.append(buffer, size_t(got));
    close(p[0]);
    EXPECT_EQ(answers, failure(kUnknownKind) + failure(kUnknownKind));
}

// The path is loaded as named: a bare name is a file in the working folder,
// never a search through the loader's library folders.
TEST(PluginScan, BareNameIsNotSearchedFor) {
    vx::test::TempDir elsewhere;
    RunOptions options;
    options.workingFolder = elsewhere.path;
    options.libraryPath = kFixtures;
    ScanRun run = runScanner({"clap", "Good.clap"}, options);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, failure("It couldn\u2019t be loaded (no clap_entry)."));

    options.workingFolder = kFixtures;
    run = runScanner({"clap", "Good.clap"}, options);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, kGoodClap);
}

TEST(PluginScan, ClapBundleFolder) {
    ScanRun run = runScanner({"clap", "@/Bundle.clap"});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("\"id\": \"com.example.echo\""), std::string::npos);
}

TEST(PluginScan, UnloadableVst3Library) {
    vx::test::TempDir dir;
    std::string folder = dir.path + "/Broken.vst3/Contents/x86_64-linux";
    ASSERT_EQ(vx::test::runCommand("mkdir -p '" + folder + "'"), 0);
    vx::test::writeText(folder + "/Broken.so", "not a library");
    ScanRun run = runScanner({"vst3", dir.path + "/Broken.vst3"});
    EXPECT_EQ(run.code, 1);
    std::string start = "{\n  \"ok\": false,\n  \"why\": \"It couldn\u2019t be loaded (";
    EXPECT_EQ(run.out.substr(0, start.size()), start) << run.out;
    EXPECT_NE(run.out.find("Broken.so"), std::string::npos) << run.out;
}

// A plugin that crashes or hangs takes down only the scanner: no answer comes,
// and the next scan works as before.
TEST(PluginScan, CrashOrHangStaysInTheScanner) {
    ScanRun crash = runScanner({"clap", "@/Crash.clap"});
    EXPECT_FALSE(crash.stopped);
    EXPECT_FALSE(crash.exited && crash.code == 0);
    EXPECT_EQ(crash.out, "");

    RunOptions limit;
    limit.limitSeconds = 2;
    ScanRun hang = runScanner({"clap", "@/Hang.clap"}, limit);
    EXPECT_TRUE(hang.stopped);
    EXPECT_EQ(hang.out, "");

    ScanRun after = runScanner({"clap", "@/Good.clap"});
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.out, kGoodClap);
}

// ---- The answer's layout ----------------------------------------------------

struct AnswerCase {
    bool ok;
    const char* why;
    int plugins;
    const char* expected;
};

const AnswerCase kAnswerCases[] = {
    {true, "", 0, "{\n  \"ok\": true,\n  \"plugins\": []\n}\n"},
    // "why" is written whenever the scan failed, even empty.
    {false, "", 0, "{\n  \"ok\": false,\n  \"why\": \"\",\n  \"plugins\": []\n}\n"},
    {false, "a \"b\" \\ \x1f\r\n", 0,
     "{\n  \"ok\": false,\n  \"why\": \"a \\\"b\\\" \\\\ \\u001f\\r\\n\",\n  \"plugins\": []\n}\n"},
    {true, "ignored", 2,
     "{\n  \"ok\": true,\n  \"plugins\": [\n"
     "    {\"format\": \"vst3\", \"id\": \"i0\", \"name\": \"n\", \"vendor\": \"v\", \"version\": \"1\", "
     "\"category\": \"c\", \"effect\": true, \"editor\": false, \"separate\": true},\n"
     "    {\"format\": \"au\", \"id\": \"i1\", \"name\": \"n\", \"vendor\": \"v\", \"version\": \"1\", "
     "\"category\": \"c\", \"effect\": true, \"editor\": false, \"separate\": true}\n"
     "  ]\n}\n"},
};

TEST(PluginScan, AnswerLayout) {
    for (const AnswerCase& c : kAnswerCases) {
        SCOPED_TRACE(c.expected);
        std::vector<Found> found;
        for (int i = 0; i < c.plugins; ++i) {
            Found one;
            one.format = vx::u8(kFormatVst3 + i);
            one.id = "i" + std::to_string(i);
            one.name = "n";
            one.vendor = "v";
            one.version = "1";
            one.category = "c";
            one.effect = true;
            one.separate = true;
            found.push_back(one);
        }
        vx::test::LiveCheck live;
        vx::JsonWriter w;
        w.init(vx::defaultAllocator());
        writeAnswer(w, c.ok, c.why, found);
        EXPECT_EQ(std::string(w.text.items, w.text.count), c.expected);
        w.destroy();
        live.expectNoLeak();
    }
}

TEST(PluginScan, FormatNames) {
    const struct {
        vx::u8 format;
        const char* name;
    } cases[] = {{kFormatVst3, "vst3"}, {kFormatAu, "au"}, {kFormatClap, "clap"}, {kFormatNone, "clap"}, {9, "clap"}};
    for (const auto& c : cases) {
        Found one;
        one.format = c.format;
        vx::JsonWriter w;
        w.init(nullptr);
        writeFound(w, one);
        std::string text(w.text.items, w.text.count);
        w.destroy();
        EXPECT_EQ(text.substr(0, 12 + std::strlen(c.name)), std::string("{\"format\": \"") + c.name) << text;
    }
}

// ---- CLAP descriptors -------------------------------------------------------

struct ClapCase {
    std::vector<const char*> features;  // with its null end; empty: no list at all
    const char* category;
    bool effect;
};

const ClapCase kClapCases[] = {
    {{"audio-effect", "stereo", nullptr}, "audio-effect|stereo", true},
    {{"instrument", "audio-effect", nullptr}, "instrument|audio-effect", false},
    {{"instrument", nullptr}, "instrument", false},
    {{"Audio-Effect", nullptr}, "Audio-Effect", false},
    {{nullptr}, "", false},
    {{}, "", false},
    // The bar goes only between features once the text has begun.
    {{"", "mono", nullptr}, "mono", false},
    {{"audio-effect", "", "mono", nullptr}, "audio-effect||mono", true},
};

TEST(PluginScan, ClapDescriptors) {
    for (const ClapCase& c : kClapCases) {
        SCOPED_TRACE(c.category);
        clap::Descriptor d = {};
        d.features = c.features.empty() ? nullptr : c.features.data();
        Found found = clapFoundOf(d);
        EXPECT_EQ(found.format, kFormatClap);
        EXPECT_EQ(found.category, c.category);
        EXPECT_EQ(found.effect, c.effect);
        EXPECT_EQ(found.id, "");
        EXPECT_FALSE(found.editor);
        EXPECT_FALSE(found.separate);
    }
}

// A second scan of the same path in one process reuses the loaded library:
// init ran once.
TEST(PluginScan, ClapLibraryLoadsOnce) {
    std::string path = kFixtures + "/Good.clap";
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Found> found;
        std::string why = "untouched";
        ASSERT_TRUE(clapList(path.c_str(), &found, &why));
        EXPECT_EQ(why, "untouched");
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].version, "1.0 (init 1)");
        EXPECT_EQ(found[1].id, "com.example.synth");
    }
    std::vector<Found> found;
    EXPECT_FALSE(clapList((kFixtures + "/InitFalse.clap").c_str(), &found, nullptr));
    EXPECT_TRUE(found.empty());
}

// A second scan of the same bundle in one process reuses the loaded module and
// the host context it was given.
TEST(PluginScan, Vst3ModuleLoadsOnce) {
    std::string path = kFixtures + "/Good.vst3";
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Found> found;
        std::string why = "untouched";
        ASSERT_TRUE(vst3List(path.c_str(), &found, &why));
        EXPECT_EQ(why, "untouched");
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].version, "Kivo");
        EXPECT_EQ(found[1].vendor, "Own Vendor");
    }
    std::vector<Found> found;
    EXPECT_FALSE(vst3List((kFixtures + "/Refuses.vst3").c_str(), &found, nullptr));
    EXPECT_TRUE(found.empty());
}

// ---- VST3 classes -----------------------------------------------------------

struct Vst3Case {
    const char* subCategories;
    bool effect;
};

const Vst3Case kVst3Cases[] = {
    {"Fx|Instrument", true},
    {"Instrument", false},
    {"Instrument|Synth", false},
    {"Fx|Delay", true},
    {"", true},
    {"Fx", true},
    {"Instrument|", false},
    {"Instrumental", true},
    {"fx|Instrument", false},
};

TEST(PluginScan, Vst3EffectRule) {
    for (const Vst3Case& c : kVst3Cases) {
        SCOPED_TRACE(c.subCategories);
        Vst3Class cls = {};
        cls.category = vst3::kAudioModuleClass;
        cls.subCategories = c.subCategories;
        Found found = vst3FoundOf(cls, "");
        EXPECT_EQ(found.effect, c.effect);
        EXPECT_EQ(found.category, c.subCategories);
        EXPECT_TRUE(found.editor);
        EXPECT_FALSE(found.separate);
    }
}

TEST(PluginScan, Vst3IdAndVendor) {
    Vst3Class cls = {};
    const unsigned char id[16] = {0x0a, 0, 0xff, 0x10, 0xab, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xcd, 0xef};
    std::memcpy(cls.id, id, 16);
    Found found = vst3FoundOf(cls, "Factory Vendor");
    EXPECT_EQ(found.id, "0A00FF10AB010203040506070809CDEF");
    EXPECT_EQ(found.vendor, "Factory Vendor");
    cls.vendor = "Own";
    EXPECT_EQ(vst3FoundOf(cls, "Factory Vendor").vendor, "Own");
}

TEST(PluginScan, Vst3TextsAreBounded) {
    vst3::ClassInfoW w;
    std::memset(&w, 0, sizeof w);
    // Every array full, no NUL anywhere.
    std::memset(w.category, 'c', sizeof w.category);
    for (char16_t& u : w.name) u = u'n';
    w.vendor[0] = 0xDC00;  // a lone low surrogate
    w.vendor[1] = u'v';
    for (char16_t& u : w.version) u = 0x20AC;  // the euro sign, three bytes in UTF-8
    w.version[63] = 0xD83C;  // a high surrogate cut off by the array's end
    std::memset(w.subCategories, 's', sizeof w.subCategories);
    Vst3Class c = vst3ClassOf(w);
    EXPECT_EQ(c.category, std::string(32, 'c'));
    EXPECT_EQ(c.name, std::string(64, 'n'));
    EXPECT_EQ(c.vendor, "\xEF\xBF\xBDv");
    std::string euros;
    for (int i = 0; i < 63; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(c.version, euros + "\xEF\xBF\xBD");
    EXPECT_EQ(c.subCategories, std::string(128, 's'));

    vst3::ClassInfo2 two;
    std::memset(&two, 'z', sizeof two);
    Vst3Class c2 = vst3ClassOf(two);
    EXPECT_EQ(c2.name, std::string(64, 'z'));
    EXPECT_EQ(c2.vendor, std::string(64, 'z'));
    EXPECT_EQ(c2.subCategories, std::string(128, 'z'));
}

}  // namespace
