// kivo-plugin-scan: describes one audio plugin per run, as one JSON answer.
//
// The application starts this program once for every plugin it wants to know
// about, so a plugin that crashes or hangs while it loads takes down only this
// process. The command line names a kind ("vst3", "clap" or "au") and a
// target; the matching probe lists what it finds into `Found` records, and the
// answer goes to a file descriptor:
//
//   {
//     "ok": false,
//     "why": "It refused to start.",
//     "plugins": []
//   }
//
// "why" is there only when "ok" is false. Every probe runs on the main thread;
// what a probe loads stays loaded until the process ends, and process-wide maps
// keyed by the target path let a second scan of the same path reuse it. Probes
// report failure with false and one English sentence in the caller's why
// string; they never touch it on success.
//
// Nothing here is offered to a host for scanning in its own process: loading
// a plugin there is exactly the risk this program exists to keep out.
#pragma once

#include <string>
#include <vector>

#include "core/io/Json.h"

namespace kivoplug {

enum Format : vx::u8 {
    kFormatNone = 0,
    kFormatVst3 = 1,
    kFormatAu = 2,
    kFormatClap = 3,
};

// One plugin a probe found; a plain value.
struct Found {
    vx::u8 format = kFormatNone;
    std::string id;        // identity within its format
    std::string name;      // display name
    std::string vendor;    // maker's name
    std::string version;   // as the plugin gives it
    std::string category;  // as the format gives it
    bool effect = false;   // processes audio as an effect, not an instrument
    bool editor = false;   // has an editor view of its own
    bool separate = false; // has to be instantiated out of process
};

// The probes: the target in, plugins appended, true on success.
// vst3List: a bundle path; true whenever the module loaded, also when it
// offers no audio class.
bool vst3List(const char* bundlePath, std::vector<Found>* found, std::string* why);
// clapList: a bundle or library path; true when at least one plugin was listed.
bool clapList(const char* bundlePath, std::vector<Found>* found, std::string* why);
// auProbe: "TYPE:SUBTYPE:MAKER"; fills *found in place when the component was
// found, instantiated and could allocate its render resources.
bool auProbe(const char* target, Found* found, std::string* why);

// One plugin as a compact object: format, id, name, vendor, version,
// category, effect, editor, separate.
void writeFound(vx::JsonWriter& w, const Found& found);
// The whole answer, laid out by `w` (initialised by the caller).
void writeAnswer(vx::JsonWriter& w, bool ok, const std::string& why, const std::vector<Found>& found);

// The usage line, 69 bytes with its line feed.
inline constexpr const char* kUsage = "usage: kivo-plugin-scan [--fd N] vst3 BUNDLE | au TYPE:SUBTYPE:MAKER\n";

// What a valid command line asks for.
struct CommandLine {
    int fd;  // where the answer goes
    const char* kind;
    const char* target;
};
// Reads `kivo-plugin-scan [--fd N] KIND TARGET`; false when the arguments are
// not that shape or N is not a non-negative decimal number that fits an int.
bool readCommandLine(int argc, const char* const* argv, CommandLine* out);
// The whole program: the usage line and 2, or the scan's 0 or 1.
int runCommandLine(int argc, const char* const* argv);

}  // namespace kivoplug

// Scans one plugin of `kind` at `target` (either may be null), writes the
// answer to `fd` and returns 0 when "ok" is true and the whole answer was
// written, else 1.
int kivo_plugins_scan_one(const char* kind, const char* target, int fd);
