// The argument scan, the usage text and the client configuration.
#include "tools/mcp/CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/Text.h"
#include "core/io/Json.h"

namespace kivomcp {

using namespace vx;

bool gQuiet = false;

const char kUsage[] =
    "kivo-mcp --song PATH.kivo [--new]          a song read and edited here (file mode)\n"
    "         [--references DIR]                \u2026a folder add_reference may take files from\n"
    "kivo-mcp SONG.kivo [OUT.kivo]              \u2026the same, save writing OUT.kivo\n"
    "kivo-mcp --live [--song NAME] [--folder DIR] the song in front in the running Kivo (live mode)\n"
    "kivo-mcp --config [HELPER]                 the configuration for Claude Desktop or .mcp.json\n";

namespace {

// How an option is read; a value option takes the next argument.
enum OptionKind : u8 {
    kFlag,       // sets `flag`
    kText,       // the value goes to `text`
    kFolder,     // the value is the app-link folder
    kSeconds,    // the value is read as a floating-point number
    kReference,  // the value is one more folder add_reference may take files from
    kConfig,     // sets `config`; takes the next argument as the command path when it is not an option
};

// scanArguments follows `text` for kText rows and `flag` for kFlag rows without a null check, so a
// new row of either kind must fill its pointer. The folder, seconds and reference kinds need
// neither, as the scan stores their values itself.
struct OptionRow {
    const char* name;
    OptionKind kind;
    const char* Options::*text;
    bool Options::*flag;
};

const OptionRow kOptionRows[] = {
    {"--folder", kFolder, nullptr, nullptr},
    {"--soundfont", kText, &Options::soundfont, nullptr},
    {"--song", kText, &Options::song, nullptr},
    {"--new", kFlag, nullptr, &Options::isNew},
    {"--quiet", kFlag, nullptr, &Options::quiet},
    {"--host", kText, &Options::host, nullptr},
    {"--library", kText, &Options::library, nullptr},
    {"--seconds", kSeconds, nullptr, nullptr},
    {"--references", kReference, nullptr, nullptr},
    {"--config", kConfig, nullptr, &Options::config},
    {"--live", kFlag, nullptr, &Options::live},
};

constexpr double kDefaultSeconds = 600;

// kConfig is left out because its argument is optional: the scan steps over it there, once it has
// seen that one was given.
bool takesValue(OptionKind kind) { return kind != kFlag && kind != kConfig; }

void setFolder(Options& o, const char* folder) {
    // At most 1023 bytes are kept, which leaves room for the terminator.
    u64 keep = utf8Cut(folder, std::strlen(folder), kFolderBytes - 1);
    std::memcpy(o.folder, folder, keep);
    o.folder[keep] = '\0';
}

// The environment's folder wins if it isn't empty, then the one under the home folder, with "."
// standing in for an unset home. It runs before the arguments are read, so --folder replaces
// either.
void defaultFolder(Options& o, const Environment& env) {
    if (env.folder && env.folder[0]) {
        setFolder(o, env.folder);
        return;
    }
    Array<char> path;
    path.init(nullptr);
    textAddf(path, "%s/Library/Application Support/Kivo", env.home ? env.home : ".");
    setFolder(o, textCStr(path));
    path.release();
}

}  // namespace

bool scanArguments(int argc, const char* const* argv, const Environment& env, Options* out) {
    Options& o = *out;
    // Zeroing must come before the array's init, which it would otherwise wipe. It also gives the
    // null and false defaults that chooseMode and fileTarget test for.
    std::memset(static_cast<void*>(&o), 0, sizeof o);
    o.references.init(nullptr);
    o.seconds = kDefaultSeconds;
    defaultFolder(o, env);
    o.soundfont = env.soundfont;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        const OptionRow* row = nullptr;
        for (const OptionRow& candidate : kOptionRows)
            if (std::strcmp(candidate.name, arg) == 0) row = &candidate;
        // A value option with nothing after it is not the option at all.
        if (row && takesValue(row->kind) && !next) row = nullptr;
        // Both unknown options and value options at the end of the line arrive here, so a final
        // "--song" fails on its dash. Anything without a dash is positional, and a third one
        // fails.
        if (!row) {
            if (arg[0] == '-') return false;
            if (o.positionalCount == 2) return false;
            o.positional[o.positionalCount++] = arg;
            continue;
        }
        switch (row->kind) {
            case kFlag: o.*(row->flag) = true; break;
            // A repeated option overwrites the earlier value, while --references adds to its list.
            case kText: o.*(row->text) = next; break;
            case kFolder: setFolder(o, next); break;
            case kSeconds: o.seconds = std::strtod(next, nullptr); break;
            case kReference: o.references.push(next); break;
            case kConfig:
                o.config = true;
                // "--config helper" keeps "helper" as the command; in "--config --live" the
                // command stays null and --live is read on the next turn.
                if (next && next[0] != '-') {
                    o.configCommand = next;
                    ++i;
                }
                break;
        }
        // Steps over the value just used, so that it isn't read again as a positional argument.
        if (takesValue(row->kind)) ++i;
    }
    return true;
}

// The list of references is the one member with storage of its own to give back.
void releaseOptions(Options* options) { options->references.release(); }

// The first match wins, so "--live --song a.kivo" is live mode. --new alone picks no mode and ends
// in the usage text.
Mode chooseMode(const Options& o) {
    if (o.config) return kModeConfig;
    if (o.host) return kModeHost;
    if (o.live) return kModeLive;
    if (o.song || o.positionalCount > 0) return kModeFile;
    return kModeUsage;
}

FileTarget fileTarget(const Options& o) {
    FileTarget t{};
    if (o.song) {
        t.song = o.song;
        t.output = o.positionalCount > 0 ? o.positional[0] : nullptr;
    } else if (o.positionalCount > 0) {
        t.song = o.positional[0];
        t.output = o.positionalCount > 1 ? o.positional[1] : nullptr;
    }
    if (t.output && !t.output[0]) t.output = nullptr;
    return t;
}

// Appends to `out` without clearing it. The command is the one part that varies, so it is quoted
// as JSON while the rest is fixed text.
void mcpConfiguration(const char* command, Array<char>* out) {
    textAdd(*out, "{\n  \"mcpServers\": {\n    \"kivo\": {\n      \"command\": ");
    jsonQuote(*out, command ? command : "kivo-mcp");
    textAdd(*out, ",\n      \"args\": [\"--live\"]\n    }\n  }\n}\n");
}

}  // namespace kivomcp
