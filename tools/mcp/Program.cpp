// kivo-mcp's main: the environment and arguments read once, the mode chosen
// and run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/agent/session/MeasureBank.h"
#include "core/api/ToolCalls.h"
#include "core/api/kivo.h"
#include "core/base/Files.h"
#include "core/base/Text.h"
#include "tools/mcp/CommandLine.h"
#include "tools/mcp/FileMode.h"
#include "tools/mcp/HostMode.h"
#include "tools/mcp/Lines.h"
#include "tools/mcp/PlatformDecode.h"
#include "tools/mcp/Relay.h"

namespace kivomcp {

using namespace vx;

namespace {

constexpr u32 kPathBytes = 4096;

// The SoundFont loads on a worker started at once, so the AI app's first
// requests are answered while it loads (a large bank takes a while); the
// first tool that uses the bank waits for it. The bank then lives for the
// rest of the process (there is no release call); kept here so it stays
// reachable for as long as the compose tools may use it.
struct SoundFontLoad {
    const char* path = nullptr;
    std::thread worker;
    VXSoundBank* bank = nullptr;
    bool pending = false;
};
SoundFontLoad gSoundFont;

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

// A bank that was there but did not load: said once, and kept for measure
// and check to say beside what they measured.
void bankFailed(const char* path, const char* why) {
    sayLine("the SoundFont at %s didn't load: %s", path, why);
    agentSetMeasureBankFailure(why);
}

// Waits for the worker; the bank goes to the compose tools, or the failure
// is said. Runs once: at the first use of the bank, else at the end of the run.
void finishSoundFont(void*) {
    if (!gSoundFont.pending) return;
    gSoundFont.pending = false;
    gSoundFont.worker.join();
    if (gSoundFont.bank) {
        vx_agent_set_soundbank(gSoundFont.bank);
    } else {
        bankFailed(gSoundFont.path, "the file is damaged: its presets, instruments or samples don't read");
    }
}

// Null when `path` opens as a regular file beginning as a SoundFont does (a
// RIFF form of type "sfbk"; the rest is the worker's to read), else why not.
// Opened without waiting, so a FIFO or a device never holds the start-up.
const char* soundFontRefusal(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? "missing" : "it can't be opened";
    struct stat st;
    const char* why = nullptr;
    unsigned char head[12];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "it isn't a regular file";
    else if (read(fd, head, sizeof head) != ssize_t(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
             std::memcmp(head + 8, "sfbk", 4) != 0)
        why = "the file is damaged: it doesn't begin as a SoundFont does (a RIFF form of type sfbk)";
    close(fd);
    return why;
}

// The compose tools measure with a SoundFont when one is named; without it
// they still work, so a bad path is said and the run goes on.
void loadSoundFont(const char* path) {
    if (!path || !path[0]) return;
    if (const char* why = soundFontRefusal(path)) {
        if (std::strcmp(why, "missing") == 0) {
            sayLine("no SoundFont at %s", path);
            agentSetMeasureBankFailure("no file at the path given");
        } else {
            bankFailed(path, why);
        }
        return;
    }
    gSoundFont.path = path;
    gSoundFont.pending = true;
    gSoundFont.worker = std::thread([] { gSoundFont.bank = vx_soundbank_load(gSoundFont.path); });
    agentSetMeasureBankPending(finishSoundFont, nullptr);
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
    vx_set_audio_decoder(platformDecode, platformRelease, nullptr);
    mcpInstallToolCalls();

    int code = 2;
    switch (chooseMode(o)) {
        case kModeConfig: code = printConfiguration(o, argc > 0 ? argv[0] : "kivo-mcp"); break;
        case kModeHost:
            loadSoundFont(o.soundfont);
            code = hostMode(o.host, o.library, o.folder, o.seconds);
            agentSetMeasureBankPending(nullptr, nullptr);
            finishSoundFont(nullptr);
            break;
        case kModeLive: code = liveMode(o.folder, o.song); break;
        case kModeUsage: code = usage(); break;
        case kModeFile: {
            loadSoundFont(o.soundfont);
            FileTarget target = fileTarget(o);
            code = fileMode(target.song, target.output, o.isNew);
            agentSetMeasureBankPending(nullptr, nullptr);
            finishSoundFont(nullptr);
            break;
        }
    }
    releaseOptions(&o);
    return code;
}

}  // namespace kivomcp
