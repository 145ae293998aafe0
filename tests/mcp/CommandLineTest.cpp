// kivo-mcp's command line in process: the argument scan and its environment
// defaults, the mode order, the usage text, the client configuration and the
// request-line reader.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/Text.h"
#include "tests/support/TestSupport.h"
#include "tools/mcp/CommandLine.h"
#include "tools/mcp/Lines.h"

namespace {

using namespace kivomcp;
using namespace vx;

// Runs tables of arguments, environments and input bytes through the command-line and line-reading
// functions and compares the results as text. describe() folds a whole scan into one string, so a
// single table row checks mode, paths and flags together; linesOf() does the same for a stream
// read to its end. The Options and Array values are released by hand, after the last look at what
// they hold. The names here are indexed by the mode's value, so their order has to follow the Mode
// enumerators.
const char* const kModeNames[] = {"usage", "config", "host", "live", "file"};

// What a scan decided, as one line: the mode and whatever that mode uses.
std::string describe(const std::vector<const char*>& args, const Environment& env) {
    std::vector<const char*> argv = {"kivo-mcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    Options o;
    // The vector has no closing null pointer as main's argv would, so the scan has to stop by the
    // count.
    bool ok = scanArguments(int(argv.size()), argv.data(), env, &o);
    std::string text;
    if (!ok) {
        // A refused scan gives the same word as kModeNames[0], so a row expecting "usage" doesn't
        // tell a refusal from a scan that succeeds and chooses usage.
        text = "usage";
    } else {
        Mode mode = chooseMode(o);
        text = kModeNames[mode];
        if (mode == kModeFile) {
            FileTarget t = fileTarget(o);
            // A null output means the song is saved over itself.
            text += std::string(" ") + t.song + " -> " + (t.output ? t.output : "itself");
            if (o.isNew) text += " new";
        }
        if (mode == kModeConfig && o.configCommand) text += std::string(" ") + o.configCommand;
        if (o.quiet) text += " quiet";
        for (const char* r : o.references) text += std::string(" ref:") + r;
    }
    // Runs for refused scans too, and only after the text has copied the strings it needs from the
    // options.
    releaseOptions(&o);
    return text;
}

struct ScanCase {
    std::vector<const char*> args;
    const char* expected;
};

TEST(CommandLine, ArgumentsChooseTheMode) {
    // The rows fix the order of precedence when several modes are asked for: config, then host,
    // then live, then file. They also fix what a bare path means: the song when it comes first
    // without --song, but the output once --song has named the song, wherever the bare path
    // stands.
    static const ScanCase kCases[] = {
        {{}, "usage"},
        {{"--song"}, "usage"},  // a value option without its value is unknown
        {{"--new", "--song"}, "usage"},
        {{"a.kivo", "b.kivo", "c.kivo"}, "usage"},
        {{"-x"}, "usage"},
        {{"-"}, "usage"},
        {{"--song", "a.kivo"}, "file a.kivo -> itself"},
        {{"--song", "a.kivo", "b.kivo"}, "file a.kivo -> b.kivo"},
        {{"b.kivo", "--song", "a.kivo", "--new"}, "file a.kivo -> b.kivo new"},
        {{"a.kivo"}, "file a.kivo -> itself"},
        {{"a.kivo", "b.kivo"}, "file a.kivo -> b.kivo"},
        {{"a.kivo", ""}, "file a.kivo -> itself"},  // an empty output path means the song itself
        {{"--song", "-x.kivo"}, "file -x.kivo -> itself"},  // a value may begin with "-"
        {{"--config", "--quiet"}, "config quiet"},
        {{"--config", "/opt/kivo-mcp"}, "config /opt/kivo-mcp"},
        {{"--live", "--config"}, "config"},
        {{"--host", "h.kivo", "--live"}, "host"},
        {{"--live", "--song", "a.kivo"}, "live"},
        {{"--live", "a", "b", "c"}, "usage"},
        {{"--seconds", "5", "--library", "lib", "--folder", "f", "--soundfont", "s.sf2"}, "usage"},
        {{"--references", "r1", "a.kivo", "--references", "r2"}, "file a.kivo -> itself ref:r1 ref:r2"},
        {{"a.kivo", "--references"}, "usage"},
    };
    for (const ScanCase& c : kCases) {
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(describe(c.args, Environment{}), c.expected) << "arguments: " << joined;
    }
}

struct EnvCase {
    // In order: the folder, the home the default folder is built from, and the soundfont.
    Environment env;
    std::vector<const char*> args;
    const char* folder;
    const char* soundfont;  // null: none
};

TEST(CommandLine, EnvironmentDefaults) {
    // An empty folder variable counts as unset, a missing home becomes ".", and an argument beats
    // the environment, as in the last row, where /f replaces /run/kivo.
    static const EnvCase kCases[] = {
        {{nullptr, "/home/p", nullptr}, {}, "/home/p/Library/Application Support/Kivo", nullptr},
        {{nullptr, nullptr, nullptr}, {}, "./Library/Application Support/Kivo", nullptr},
        {{"", "/home/p", nullptr}, {}, "/home/p/Library/Application Support/Kivo", nullptr},
        {{"/run/kivo", "/home/p", "/sf/a.sf2"}, {}, "/run/kivo", "/sf/a.sf2"},
        {{"/run/kivo", "/home/p", "/sf/a.sf2"}, {"--folder", "/f", "--soundfont", "/b.sf2"}, "/f", "/b.sf2"},
    };
    for (const EnvCase& c : kCases) {
        std::vector<const char*> argv = {"kivo-mcp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Options o;
        // Even with no arguments the scan itself succeeds; it is chooseMode that turns an empty
        // command line into usage.
        ASSERT_TRUE(scanArguments(int(argv.size()), argv.data(), c.env, &o));
        EXPECT_STREQ(o.folder, c.folder);
        EXPECT_STREQ(o.soundfont ? o.soundfont : "(none)", c.soundfont ? c.soundfont : "(none)");
        EXPECT_EQ(o.seconds, 600);
        releaseOptions(&o);
    }
}

TEST(CommandLine, ValuesAreKept) {
    const char* argv[] = {"kivo-mcp", "--seconds", "2.5", "--library", "/lib", "--host", "/h.kivo"};
    Options o;
    ASSERT_TRUE(scanArguments(7, argv, Environment{}, &o));
    EXPECT_EQ(o.seconds, 2.5);
    EXPECT_STREQ(o.library, "/lib");
    EXPECT_STREQ(o.host, "/h.kivo");
    releaseOptions(&o);

    // An over-long folder is cut on a character boundary.
    std::string folder(kFolderBytes - 2, 'a');
    // Two characters of two bytes each follow kFolderBytes - 2 letters. Beside the closing zero
    // only one more byte would fit, which is half a character, so the cut falls before the first
    // of them and the length stays kFolderBytes - 2.
    folder += "\xC3\xA9\xC3\xA9";
    const char* longArgv[] = {"kivo-mcp", "--folder", folder.c_str()};
    ASSERT_TRUE(scanArguments(3, longArgv, Environment{}, &o));
    EXPECT_EQ(std::strlen(o.folder), kFolderBytes - 2);
    releaseOptions(&o);
}

TEST(CommandLine, UsageText) {
    std::string usage = kUsage;
    // The size and line count are exact, so any change to the usage text has to change them here
    // as well.
    EXPECT_EQ(usage.size(), 438u);
    size_t lines = 0;
    for (char c : usage) lines += c == '\n';
    EXPECT_EQ(lines, 5u);
    EXPECT_EQ(usage.back(), '\n');
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(usage.rfind("kivo-mcp --song PATH.kivo [--new]", 0), 0u);
}

TEST(CommandLine, Configuration) {
    struct Case {
        const char* command;
        const char* expected;
    };
    // Without a command the bare program name is written. In the last row each backslash and quote
    // of the command gains a backslash, as a JSON string needs.
    static const Case kCases[] = {
        {"/usr/local/bin/kivo-mcp",
         "{\n  \"mcpServers\": {\n    \"kivo\": {\n      \"command\": \"/usr/local/bin/kivo-mcp\",\n"
         "      \"args\": [\"--live\"]\n    }\n  }\n}\n"},
        {nullptr,
         "{\n  \"mcpServers\": {\n    \"kivo\": {\n      \"command\": \"kivo-mcp\",\n"
         "      \"args\": [\"--live\"]\n    }\n  }\n}\n"},
        {"C:\\a \"b\"",
         "{\n  \"mcpServers\": {\n    \"kivo\": {\n      \"command\": \"C:\\\\a \\\"b\\\"\",\n"
         "      \"args\": [\"--live\"]\n    }\n  }\n}\n"},
    };
    for (const Case& c : kCases) {
        Array<char> out;
        out.init(nullptr);
        mcpConfiguration(c.command, &out);
        EXPECT_EQ(std::string(out.items, out.count), c.expected);
        out.release();
    }
}

// Every line readLine gives for `input`, each in brackets; a line past
// `maxBytes` as "<too long>".
std::string linesOf(const std::string& input, u64 maxBytes = kivomcp::kMaxRequestLine) {
    // An empty input is read from /dev/null because fmemopen may refuse a size of zero. The cast
    // is harmless since the stream is opened for reading only.
    FILE* in = input.empty() ? fopen("/dev/null", "r") : fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    EXPECT_NE(in, nullptr);
    Array<char> line;
    line.init(nullptr);
    std::string got;
    bool tooLong = false;
    while (readLine(in, &line, &tooLong, maxBytes)) {
        // A line past the limit still makes readLine return true, so the loop goes on to the lines
        // after it; only the end of input stops it.
        if (tooLong) {
            EXPECT_EQ(line.count, 0u);
            got += "<too long>";
        } else {
            // Built from the count, so a zero byte inside the line is kept.
            got += "[" + std::string(line.items, line.count) + "]";
        }
    }
    fclose(in);
    line.release();
    return got;
}

TEST(Lines, ReadLine) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The row with a zero byte gives explicit lengths, 4 and 5, because a plain literal would end
    // at that zero.
    static const Case kCases[] = {
        {"", ""},
        {"a\nb\n", "[a][b]"},
        {"a\nb", "[a][b]"},  // an unterminated last line is still a line
        {"a\r\nb\r\n", "[a][b]"},
        {"a\r\r\n", "[a\r]"},  // only one carriage return is dropped
        {"\r\n\n", "[][]"},    // empty lines come through; the caller skips them
        {"\r", "[]"},
        {std::string("a\0b\n", 4), std::string("[a\0b]", 5)},
        {std::string(100000, 'x') + "\ny", "[" + std::string(100000, 'x') + "][y]"},
    };
    for (const Case& c : kCases) EXPECT_EQ(linesOf(c.input), c.expected) << "input: " << c.input.substr(0, 40);
}

TEST(Lines, LinesPastTheLimitAreSkippedToTheirEnd) {
    struct Case {
        std::string input;
        u64 maxBytes;
        std::string expected;
    };
    // The limit counts the bytes before the newline, so "abcd" passes at 4 while "abcd\r" has 5
    // and fails. With a limit of 0 only an empty line passes.
    static const Case kCases[] = {
        {"abcd\nxy\n", 4, "[abcd][xy]"},  // exactly the limit is a line
        {"abcde\nxy\n", 4, "<too long>[xy]"},
        {"abcde", 4, "<too long>"},  // unterminated at the end of input
        {"abcd\r\nxy", 4, "<too long>[xy]"},  // the carriage return counts
        {"abcdefghij\n\nabcdefghij\nok", 4, "<too long>[]<too long>[ok]"},
        {"a\nbcdef\ng\n", 0, "<too long><too long><too long>"},
        {"\n", 0, "[]"},
    };
    for (const Case& c : kCases) EXPECT_EQ(linesOf(c.input, c.maxBytes), c.expected) << "input: " << c.input;
}

TEST(Lines, ALargeBufferIsGivenBack) {
    // One byte more than the reader keeps between lines, yet still within the default line limit.
    std::string input = std::string(kivomcp::kKeptLineBytes + 1, 'x') + "\nshort\n";
    FILE* in = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(in, nullptr);
    Array<char> line;
    line.init(nullptr);
    ASSERT_TRUE(readLine(in, &line));
    EXPECT_EQ(line.count, kivomcp::kKeptLineBytes + 1);
    ASSERT_TRUE(readLine(in, &line));
    EXPECT_EQ(std::string(line.items, line.count), "short");
    // The first line needed a larger block than this, so the second call must have given it up
    // before reading "short".
    EXPECT_LE(line.capacity, kivomcp::kKeptLineBytes);
    fclose(in);

    // The answer buffer the same way; a small one keeps its block.
    Array<char> answer;
    answer.init(nullptr);
    answer.pushZeroed(u32(kivomcp::kKeptLineBytes) + 1);
    kivomcp::giveBackLarge(&answer);
    EXPECT_EQ(answer.capacity, 0u);
    answer.pushZeroed(100);
    // Growth may reserve more than the 100 bytes asked for, so the capacity is noted rather than
    // assumed.
    u32 kept = answer.capacity;
    kivomcp::giveBackLarge(&answer);
    EXPECT_EQ(answer.capacity, kept);
    EXPECT_EQ(answer.count, 0u);
    answer.release();
    line.release();
}

}  // namespace
