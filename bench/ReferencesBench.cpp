// Keeping a reference as add_reference does and reading it as read_reference
// does: the file read (at most one byte past the limit) and added to a song
// (its kind decided, the import checked, the bytes stored, the index
// written), then opened again and outlined (key, harmony, melody). Real files (Debian's openttd-openmsx
// and planetblupi MIDI files) and a generated MIDI file of the largest size
// kept (8 MiB), beside python3-mido loading the same files in the same run;
// the ratio is printed (the target: add / mido 0.5 or less). Then the growth
// per 4x of the notes (in proportion means 4x). Run by hand: bench_references.
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ImportGrowth.h"
#include "bench/MidiFiles.h"
#include "core/agent/references/ReadReference.h"
#include "core/agent/references/References.h"
#include "core/base/Files.h"
#include "core/model/Document.h"

namespace {

using vx::u32;
using vx::u64;

constexpr u64 kLimit = 8 * 1048576;

// add_reference's own steps on one file, then read_reference's; false when it
// wasn't kept or wasn't read.
bool addOnce(const std::string& path, bool read) {
    vx::Array<vx::u8> bytes;
    bytes.init(nullptr);
    vx::ProjectExtras extras;
    extras.init(nullptr);
    char error[600];
    bool kept = vx::readFileAtMost(path.c_str(), kLimit, &bytes) &&
                vx::referenceAdd(&extras, path.c_str(), bytes.items, bytes.count, vx::kHearAuto, 0, 0, 0, 1, nullptr,
                                 error, sizeof error, nullptr);
    if (kept && read) {
        vx::Document doc;
        doc.init(nullptr);
        vx::AgentSong song{};
        song.init(&doc, nullptr, nullptr, &extras);
        kept = !vx::referenceTool(song, nullptr);
        song.destroy();
        doc.destroy();
    }
    extras.destroy();
    bytes.release();
    return kept;
}

std::vector<std::string> debianFiles() {
    std::vector<std::string> paths;
    for (const char* folder : {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/planetblupi/music"}) {
        DIR* d = opendir(folder);
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".mid") paths.push_back(std::string(folder) + "/" + name);
        }
        closedir(d);
    }
    return paths;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void compare(const char* what, const std::vector<std::string>& paths) {
    if (paths.empty()) {
        std::printf("%s: none here (scripts/deps --bench)\n", what);
        return;
    }
    bool kept = true;
    double added = importgrowth::bestMs(3, [&] {
        for (const std::string& p : paths) kept = addOnce(p, false) && kept;
    });
    double ours = importgrowth::bestMs(3, [&] {
        for (const std::string& p : paths) kept = addOnce(p, true) && kept;
    });
    double theirs = midifiles::midoSeconds(paths) * 1e3;
    if (theirs < 0) {
        std::printf("%s: add %.2f ms, add + read %.2f ms%s; python3-mido is missing, no ratio\n", what, added, ours,
                    kept ? "" : " (not kept!)");
        return;
    }
    std::printf("%s: add %.2f ms (add / mido = %.2f), add + read %.2f ms, mido load %.2f ms, add + read / mido = "
                "%.2f%s\n",
                what, added, added / theirs, ours, theirs, ours / theirs, kept ? "" : "  (not kept or not read!)");
}

}  // namespace

int main() {
    // The most notes whose generated file stays within the limit.
    u32 notes = 0;
    std::string largest = midifiles::largestWithin(kLimit, &notes);
    std::string path = "/tmp/kivo-bench-reference.mid";
    writeBytes(path, largest);
    std::printf("Keeping and reading references as add_reference and read_reference do, beside python3-mido "
                "loading the same files:\n");
    compare("Debian MIDI files", debianFiles());
    char label[96];
    std::snprintf(label, sizeof label, "generated %u notes (%.2f MiB)", notes, double(largest.size()) / 1048576.0);
    compare(label, {path});
    importgrowth::printGrowth("add_reference + read_reference", int(notes / 16),
                              [](int n) { return midifiles::generate(u32(n)); },
                              [&](const std::string& bytes) {
                                  writeBytes(path, bytes);
                                  addOnce(path, true);
                              });
    std::remove(path.c_str());
    return 0;
}
