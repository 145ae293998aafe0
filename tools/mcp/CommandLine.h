// kivo-mcp's command line: what `main` gathers from the environment and the
// arguments before it picks a mode, the usage text, and the configuration an
// AI app is given to start this program.
//
// The scan is a pure function of the arguments and three environment values,
// so it can be tried without a process; the options it keeps point into argv
// (which lives for the whole run) except the app-link folder, which is built
// from the environment and kept here. Everything runs on the main thread.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace kivomcp {

constexpr vx::u32 kFolderBytes = 1024;

// What one run was asked to do.
struct Options {
    char folder[kFolderBytes];  // the app-link folder
    const char* soundfont;      // "" or null: none
    const char* song;           // --song
    const char* positional[2];  // up to two arguments that are not options
    vx::u32 positionalCount;
    bool isNew;                 // --new
    bool quiet;                 // --quiet
    const char* host;           // --host: the hosted song
    const char* library;        // --library
    double seconds;             // --seconds
    bool config;                // --config
    const char* configCommand;  // the command path given after --config, or null
    bool live;                  // --live
    vx::Array<const char*> references;  // every --references folder, in order
};

// The environment values the scan starts from; null where unset.
struct Environment {
    const char* folder;     // KIVO_MCP_FOLDER
    const char* home;       // HOME
    const char* soundfont;  // VELUNARI_SOUNDFONT
};

// Reads the arguments after argv[0] into `out` (initialised here, released
// with releaseOptions whatever the result). False when the usage text is the
// answer: an unknown option (a value option without its value included) or a
// third positional argument.
bool scanArguments(int argc, const char* const* argv, const Environment& env, Options* out);
void releaseOptions(Options* options);

// The modes, in their order of precedence.
enum Mode : vx::u8 {
    kModeUsage = 0,   // nothing to do: the usage text, exit 2
    kModeConfig = 1,  // print the client configuration
    kModeHost = 2,    // play the application's side of the app link
    kModeLive = 3,    // relay to the running application
    kModeFile = 4,    // serve one song file
};
Mode chooseMode(const Options& options);

// The song file mode serves and where its save writes (null: the song itself).
struct FileTarget {
    const char* song;
    const char* output;
};
FileTarget fileTarget(const Options& options);

// The usage text, five lines on standard error.
extern const char kUsage[];

// Appends the configuration an AI app needs to start this program, eight
// lines; a null command means "kivo-mcp".
void mcpConfiguration(const char* command, vx::Array<char>* out);

// One process-wide switch read by every silenceable log line.
extern bool gQuiet;

// The whole program: the exit code.
int runCommandLine(int argc, const char* const* argv);

}  // namespace kivomcp
