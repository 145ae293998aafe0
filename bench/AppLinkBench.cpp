// What the app link adds to a request: the same requests (initialize,
// tools/list, read_song, a one-note edit, a whole song by compose_song)
// answered by kivo-mcp in file mode,
// and through `kivo-mcp --live` relaying to a `kivo-mcp --host` holding the
// same song, in the same run. Prints p50 and p99 of each, the ratio, and what
// the link adds at p99 (its target: the host's 5 ms poll and 1 ms more).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
using vx::bench::ChildProgram;

constexpr int kRounds = 200;
constexpr int kComposeRounds = 40;

struct Request {
    const char* name;
    std::string line;
    int rounds;
    bool undone = false;  // each round's change reverted, untimed, so the next round starts alike
};

std::vector<Request> requests() {
    const char* init =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
        "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";
    return {
        {"initialize", init, kRounds},
        {"tools/list", "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n", kRounds},
        {"read_song", "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"read_song\","
                      "\"arguments\":{}}}\n",
         kRounds},
        {"edit", "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"edit\",\"arguments\":"
                 "{\"mode\":\"apply\",\"ops\":[{\"op\":\"tempo\",\"bar\":1,\"bpm\":121}]}}}\n",
         kRounds},
        // A whole song each call: fewer rounds, each far longer.
        {"compose_song",
         "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"compose_song\","
         "\"arguments\":{\"recipe\":\"funk\",\"key\":\"Em\",\"tempo\":108}}}\n",
         kComposeRounds, true},
    };
}

struct Figures {
    double p50, p99;
};

// Takes the song back to before the change the last answer made (compose_song
// composes only an empty song).
void revertLast(ChildProgram& p) {
    size_t at = p.last.find("(change ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "no change to revert in %.300s\n", p.last.c_str());
        std::exit(1);
    }
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":\"revert_change\","
                       "\"arguments\":{\"change\":" +
                       std::to_string(std::atoi(p.last.c_str() + at + 8)) + ",\"mode\":\"before\"}}}\n";
    if (!p.send(line) || !p.answer()) std::exit(1);
}

Figures measure(ChildProgram& p, const Request& r) {
    std::vector<double> ms;
    for (int i = 0; i < r.rounds; ++i) {
        auto start = Clock::now();
        if (!p.send(r.line) || !p.answer()) {
            std::fprintf(stderr, "no answer to %s", r.line.c_str());
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (r.undone) revertLast(p);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[size_t(ms.size() * 0.99)]};
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kivo-applink-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern, song = dir + "/a.kivo", link = dir + "/link";
    ChildProgram maker;
    maker.start({KIVO_MCP_PROGRAM, "--new", song});
    maker.finish();

    ChildProgram file;
    file.start({KIVO_MCP_PROGRAM, song});
    ChildProgram host;
    host.start({KIVO_MCP_PROGRAM, "--host", song, "--folder", link, "--seconds", "3600"});
    for (int i = 0; i < 400 && access((link + "/mcp-token").c_str(), R_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ChildProgram live;
    live.start({KIVO_MCP_PROGRAM, "--live", "--folder", link});

    std::printf("%-12s %10s %10s %10s %10s %7s %12s\n", "request", "file p50", "file p99", "link p50", "link p99",
                "ratio", "added p99");
    for (const Request& r : requests()) {
        Figures f = measure(file, r);
        Figures l = measure(live, r);
        std::printf("%-12s %8.3fms %8.3fms %8.3fms %8.3fms %6.2fx %10.3fms\n", r.name, f.p50, f.p99, l.p50, l.p99,
                    l.p99 / f.p99, l.p99 - f.p99);
    }
    live.finish();
    host.finish();
    file.finish();
    std::string clean = "rm -rf '" + dir + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
