// measure and check on a big song as people have them, against the 30 s that
// a whole call keeps to (each says what it left out when the budget ran out).
// The song is built through kivo-mcp as an AI app builds one: compose_song
// (the funk recipe over a form of 25 sections of 16 bars, so 400 bars), then
// add_part calls, each a Smart part of its own role, until it has 64 tracks;
// saved, then reopened in a new kivo-mcp with the SoundFont bank, where
// measure and check run on the whole song (each twice: as asked with no
// arguments, and over bars 1-400). Prints each call's wall time and the notes
// it gave. A small main; nothing here is a test.
//
//   bench_song_budget [tracks] [bars]   defaults 64 and 400 (bars a multiple of 16)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ChildProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
using vx::bench::ChildProgram;

constexpr double kBudgetSeconds = 30;
constexpr int kSectionBars = 16;
const char* const kBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const kRoles[] = {"drums", "bass", "rhythm", "keys", "pad", "lead", "melody", "strings", "horns", "percussion"};
const char* const kSectionNames[] = {"Verse", "Chorus", "Bridge", "Solo"};

std::string call(int id, const char* tool, const std::string& arguments) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           tool + "\",\"arguments\":" + arguments + "}}\n";
}

bool failed(const std::string& answer) { return answer.find("\"isError\":true") != std::string::npos; }

// One call, its wall time in seconds; exits when the program stops answering.
double timed(ChildProgram& p, const std::string& line) {
    auto start = Clock::now();
    if (!p.send(line) || !p.answer()) {
        std::fprintf(stderr, "kivo-mcp stopped answering %.200s\n", line.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool open(ChildProgram& p, const std::string& song, bool bank) {
    if (bank && access(kBank, R_OK) == 0) {
        p.start({KIVO_MCP_PROGRAM, song, "--soundfont", kBank});
    } else {
        p.start({KIVO_MCP_PROGRAM, song});
    }
    return p.send(vx::bench::kInitialize) && p.answer() && p.send(vx::bench::kInitialized);
}

// The answer's "notes" (what the call left out), unescaped enough to read.
std::string notesOf(const std::string& answer) {
    size_t at = answer.find("\\\"notes\\\"");
    if (at == std::string::npos) return "(none)";
    size_t end = answer.find(']', at);
    std::string notes = answer.substr(at, end == std::string::npos ? 400 : end - at + 1);
    std::string plain;
    for (size_t i = 0; i < notes.size(); ++i)
        if (!(notes[i] == '\\' && i + 1 < notes.size() && notes[i + 1] == '"')) plain += notes[i];
    return plain;
}

}  // namespace

int main(int argc, char** argv) {
    int tracks = argc > 1 ? std::atoi(argv[1]) : 64;
    int bars = argc > 2 ? std::atoi(argv[2]) : 400;
    if (tracks < 6 || bars < kSectionBars) {
        std::fprintf(stderr, "usage: bench_song_budget [tracks (6 or more)] [bars (16 or more)]\n");
        return 2;
    }
    if (access(kBank, R_OK) != 0) std::printf("%s is missing (scripts/deps --bench): SoundFont tracks render silent\n", kBank);
    char pattern[] = "/tmp/kivo-song-budget-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern, song = dir + "/big.kivo";
    ChildProgram maker;
    maker.start({KIVO_MCP_PROGRAM, "--new", song});
    maker.finish();

    ChildProgram builder;
    if (!open(builder, song, false)) return 1;
    std::string form = "[";
    for (int s = 0; s < bars / kSectionBars; ++s)
        form += std::string(s ? "," : "") + "{\"name\":\"" + kSectionNames[s % 4] +
                "\",\"bars\":" + std::to_string(kSectionBars) + ",\"energy\":" + std::to_string(1 + s % 4) + "}";
    form += "]";
    int id = 1;
    double built = timed(builder, call(id++, "compose_song", "{\"recipe\":\"funk\",\"form\":" + form + "}"));
    if (failed(builder.last)) {
        std::printf("compose_song failed: %.400s\n", builder.last.c_str());
        return 1;
    }
    // One Smart part a call, each of the next role, until the track it
    // makes (its "id": tN) is the last wanted.
    int made = 0, added = 0;
    for (int last = 0; last < tracks && added < tracks; ++added) {
        const char* role = kRoles[(added + 1) % 10];
        built += timed(builder, call(id++, "add_part",
                                     std::string("{\"role\":\"") + role + "\",\"name\":\"" + role + " " +
                                         std::to_string(added + 1) + "\",\"smart\":{\"style\":\"Funk\"}}"));
        const std::string idKey = "\\\"id\\\": \\\"t";  // the answer's text is a JSON string inside the line
        size_t at = builder.last.find(idKey);
        if (failed(builder.last) || at == std::string::npos) {
            std::printf("add_part failed: %.400s\n", builder.last.c_str());
            return 1;
        }
        last = std::atoi(builder.last.c_str() + at + idKey.size());
        if (!made) made = last - 1;
    }
    built += timed(builder, call(id++, "save", "{}"));
    builder.finish();
    struct stat st {};
    stat(song.c_str(), &st);
    std::printf("built through kivo-mcp: compose_song (%d tracks) and %d add_part calls, %d bars; %.2f s of calls; "
                "saved, %ld KB\n",
                made, added, bars, built, long(st.st_size / 1024));

    ChildProgram reopened;
    auto openStart = Clock::now();
    if (!open(reopened, song, true)) return 1;
    std::printf("reopened with the bank: %.2f s to initialize\n",
                std::chrono::duration<double>(Clock::now() - openStart).count());
    struct Run {
        const char* tool;
        const char* arguments;
    };
    std::string whole = "{\"bars\":\"1-" + std::to_string(bars) + "\"}";
    const Run runs[] = {{"measure", "{}"}, {"check", "{}"}, {"measure", whole.c_str()}, {"check", whole.c_str()}};
    std::printf("%-8s %-14s %8s %8s  %s\n", "call", "arguments", "seconds", "budget", "notes (what it left out)");
    for (const Run& r : runs) {
        double seconds = timed(reopened, call(id++, r.tool, r.arguments));
        std::printf("%-8s %-14s %8.2f %7.0f%%  %s%s\n", r.tool, r.arguments, seconds, 100 * seconds / kBudgetSeconds,
                    failed(reopened.last) ? "FAILED " : "", notesOf(reopened.last).c_str());
    }
    reopened.finish();
    std::string clean = "rm -rf '" + dir + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
