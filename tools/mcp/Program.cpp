// kivo-mcp's main: the environment and arguments read once, the mode chosen
// and run.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "core/api/ToolCalls.h"
#include "core/api/kivo.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "tools/mcp/CommandLine.h"
#include "tools/mcp/FileMode.h"
#include "tools/mcp/Lines.h"

namespace kivomcp {

using namespace vx;

namespace {

constexpr u32 kPathBytes = 4096;

// The bank lives for the rest of the process (there is no release call); kept
// here so it stays reachable for as long as the compose tools may use it.
VXSoundBank* gSoundBank = nullptr;

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// The command path an AI app should start: the one given, else this
// program's own path made absolute when that can be done.
int printConfiguration(const Options& o, const char* argv0) {
    char own[kPathBytes];
    const char* command = o.configCommand;
    if (!command) command = canonicalPath(argv0, own, sizeof own) ? own : argv0;
    Array<char> text;
    text.init(nullptr);
    mcpConfiguration(command, &text);
    writeOut(text);
    text.release();
    return 0;
}

// The compose tools measure with a SoundFont when one is named; without it
// they still work, so a bad path is said and the run goes on.
void loadSoundFont(const char* path) {
    if (!path || !path[0]) return;
    gSoundBank = vx_soundbank_load(path);
    if (!gSoundBank) {
        sayLine("no SoundFont at %s", path);
        return;
    }
    vx_agent_set_soundbank(gSoundBank);
}

}  // namespace

int runCommandLine(int argc, const char* const* argv) {
    // An AI app that goes away must not kill the program mid-save: a write to
    // the closed pipe fails instead, and the run ends when input ends.
    signal(SIGPIPE, SIG_IGN);
    Environment env{getenv("KIVO_MCP_FOLDER"), getenv("HOME"), getenv("VELUNARI_SOUNDFONT")};
    Options o;
    if (!scanArguments(argc, argv, env, &o)) {
        releaseOptions(&o);
        return usage();
    }
    gQuiet = o.quiet;
    for (const char* folder : o.references) vx_agent_reference_folder_add(folder);
    // No platform decoder is built for this system yet: references are
    // limited to what the core decodes itself.
    vx_set_audio_decoder(nullptr, nullptr, nullptr);
    mcpInstallToolCalls();

    int code = 2;
    switch (chooseMode(o)) {
        case kModeConfig: code = printConfiguration(o, argc > 0 ? argv[0] : "kivo-mcp"); break;
        // Hosting and the live relay come with the link to the application.
        case kModeHost:
        case kModeLive:
        case kModeUsage: code = usage(); break;
        case kModeFile: {
            loadSoundFont(o.soundfont);
            FileTarget target = fileTarget(o);
            code = fileMode(target.song, target.output, o.isNew);
            break;
        }
    }
    releaseOptions(&o);
    return code;
}

}  // namespace kivomcp
