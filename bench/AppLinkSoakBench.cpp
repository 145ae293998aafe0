// A `kivo-mcp --host` under four `kivo-mcp --live` relays for minutes of
// steady calls, as AI apps keep one busy: each relay on its own thread reads
// the song, reads four bars of its own track with ids, changes that track's
// dynamics (an edit that goes in at once) and reverts the change, over and
// over. Prints the host's resident memory (VmRSS) when the song is composed,
// after the first seconds of calls (what lazily built tables and buffers take)
// and every 30 s to the end, with the calls served and what the memory grew by
// per thousand calls after the first seconds: a host keeping something per call
// grows with the calls, one that does not stays flat.
//
//   bench_applink_soak [seconds [relays]]   default 180 s (KIVO_SOAK_SECONDS also
//   sets it) and 4 relays
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
using vx::bench::ChildProgram;

constexpr int kDefaultRelays = 4;
constexpr int kMostRelays = 4;  // the host serves no more AI apps at once
constexpr double kDefaultSeconds = 180;
constexpr double kWarmSeconds = 10;    // calls before the start figure
constexpr double kReportSeconds = 30;  // between the figures printed on the way

std::string call(int id, const char* tool, const std::string& arguments) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           tool + "\",\"arguments\":" + arguments + "}}\n";
}

std::string velocityEdit(int id, const std::string& span, const std::string& track) {
    return call(id, "edit",
                "{\"mode\":\"apply\",\"title\":\"Swell\",\"ops\":[{\"op\":\"velocity\",\"select\":{\"bars\":" +
                    span + ",\"tracks\":[" + track + "]},\"from\":\"pp\",\"to\":\"f\"}]}");
}


bool ask(ChildProgram& p, const std::string& line) { return p.send(line) && p.answer(); }

bool failed(const std::string& answer) { return answer.find("\"isError\":true") != std::string::npos; }

// The change an edit's answer names; 0 when it names none.
int changeOf(const std::string& answer) {
    size_t at = answer.find("(change ");
    return at == std::string::npos ? 0 : std::atoi(answer.c_str() + at + 8);
}

struct Counts {
    std::atomic<long> calls{0};
    std::atomic<long> refused{0};  // answered with an error (a revert that found the bars changed, say)
    std::atomic<bool> lost{false};  // a relay stopped answering
};

// One relay's steady calls until `stop`: its own track of notes where the song
// has enough, so the four relays' changes never touch each other's and each
// revert takes back its own edit.
void keepCalling(ChildProgram& relay, int index, const std::vector<int>& tracks, int bars,
                 const std::atomic<bool>& stop, Counts& counts) {
    std::string track = "\"t" + std::to_string(tracks[size_t(index) % tracks.size()]) + "\"";
    int id = 100;
    for (int round = 0; !stop.load(std::memory_order_relaxed); ++round) {
        int first = 1 + (round * 4 + index * 16) % (bars > 4 ? bars - 3 : 1);
        std::string span = "\"" + std::to_string(first) + "-" + std::to_string(first + 3) + "\"";
        std::string lines[] = {
            call(++id, "read_song", "{}"),
            call(++id, "read_bars", "{\"bars\":" + span + ",\"tracks\":[" + track + "],\"ids\":true}"),
            velocityEdit(++id, span, track),
        };
        int change = 0;
        for (const std::string& line : lines) {
            if (!ask(relay, line)) {
                counts.lost = true;
                return;
            }
            counts.calls.fetch_add(1, std::memory_order_relaxed);
            if (failed(relay.last)) counts.refused.fetch_add(1, std::memory_order_relaxed);
            change = changeOf(relay.last);
        }
        if (!change) continue;
        if (!ask(relay, call(++id, "revert_change", "{\"change\":" + std::to_string(change) + "}"))) {
            counts.lost = true;
            return;
        }
        counts.calls.fetch_add(1, std::memory_order_relaxed);
        if (failed(relay.last)) counts.refused.fetch_add(1, std::memory_order_relaxed);
    }
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The tracks whose notes an edit can change (a Smart part plays, not notes):
// each tried with the relays' own edit, which is then reverted.
std::vector<int> editableTracks(ChildProgram& relay, int bars) {
    std::vector<int> tracks;
    for (int t = 1; t <= 64; ++t) {
        std::string name = "\"t" + std::to_string(t) + "\"";
        if (!ask(relay, velocityEdit(10, "\"1-" + std::to_string(bars) + "\"", name))) break;
        int change = changeOf(relay.last);
        if (failed(relay.last) || !change) {
            if (relay.last.find("no track") != std::string::npos || relay.last.find("unknown") != std::string::npos) break;
            continue;
        }
        tracks.push_back(t);
        if (!ask(relay, call(11, "revert_change", "{\"change\":" + std::to_string(change) + "}"))) break;
    }
    return tracks;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = kDefaultSeconds;
    if (const char* env = std::getenv("KIVO_SOAK_SECONDS")) seconds = std::atof(env);
    if (argc > 1) seconds = std::atof(argv[1]);
    int relayCount = argc > 2 ? std::atoi(argv[2]) : kDefaultRelays;
    if (!(seconds > 0) || relayCount < 1 || relayCount > kMostRelays) {
        std::fprintf(stderr, "usage: bench_applink_soak [seconds [relays, 1 to %d]]\n", kMostRelays);
        return 2;
    }
    char pattern[] = "/tmp/kivo-applink-soak-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string dir = pattern, song = dir + "/a.kivo", link = dir + "/link";
    ChildProgram maker;
    maker.start({KIVO_MCP_PROGRAM, "--new", song});
    maker.finish();

    ChildProgram host;
    host.start({KIVO_MCP_PROGRAM, "--host", song, "--folder", link, "--seconds", std::to_string(int(seconds) + 600)});
    for (int i = 0; i < 400 && access((link + "/mcp-token").c_str(), R_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::vector<ChildProgram> relays(size_t(relayCount), ChildProgram{});
    for (ChildProgram& r : relays) {
        r.start({KIVO_MCP_PROGRAM, "--live", "--folder", link});
        if (!r.send(vx::bench::kInitialize) || !r.answer() || !r.send(vx::bench::kInitialized)) {
            std::fprintf(stderr, "a relay didn't answer initialize\n");
            return 1;
        }
    }
    long opened = host.residentKb();
    if (!ask(relays[0], call(2, "compose_song", "{\"recipe\":\"funk\",\"key\":\"Em\",\"tempo\":108}")) ||
        failed(relays[0].last)) {
        std::fprintf(stderr, "compose_song failed: %.400s\n", relays[0].last.c_str());
        return 1;
    }
    if (!ask(relays[0], call(3, "read_song", "{}"))) return 1;
    int bars = 16;
    if (size_t at = relays[0].last.find(" bars"); at != std::string::npos) {
        size_t digits = at;
        while (digits > 0 && relays[0].last[digits - 1] >= '0' && relays[0].last[digits - 1] <= '9') --digits;
        if (digits < at) bars = std::atoi(relays[0].last.c_str() + digits);
    }
    std::vector<int> tracks = editableTracks(relays[0], bars);
    if (tracks.empty()) {
        std::fprintf(stderr, "no track's notes can be edited: %.400s\n", relays[0].last.c_str());
        return 1;
    }
    long composed = host.residentKb();
    std::printf("host %d: opened %ld KB, after compose_song (%zu tracks of notes, %d bars) %ld KB; %d relays for %.0f s\n",
                int(host.pid), opened, tracks.size(), bars, composed, relayCount, seconds);

    Counts counts;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int i = 0; i < relayCount; ++i)
        threads.emplace_back(keepCalling, std::ref(relays[size_t(i)]), i, std::cref(tracks), bars, std::cref(stop),
                             std::ref(counts));
    long warmKb = -1, warmCalls = 0, lastCalls = 0;
    double lastAt = 0;
    double nextReport = kWarmSeconds;
    while (since(start) < seconds && !counts.lost) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double at = since(start);
        if (at < nextReport) continue;
        long kb = host.residentKb(), calls = counts.calls.load();
        if (warmKb < 0) {
            warmKb = kb;
            warmCalls = calls;
            std::printf("%6.0f s  start: %ld KB after %ld calls\n", at, kb, calls);
            nextReport = kReportSeconds;
        } else {
            std::printf("%6.0f s  %ld KB after %ld calls (%.0f/s since the last figure)\n", at, kb, calls,
                        double(calls - lastCalls) / (at - lastAt));
            nextReport += kReportSeconds;
        }
        lastCalls = calls;
        lastAt = at;
        std::fflush(stdout);
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    double ran = since(start);
    long endKb = host.residentKb(), calls = counts.calls.load();
    if (warmKb < 0) {
        warmKb = composed;
        warmCalls = 0;
    }
    std::printf("end %.0f s: host %ld KB (start %ld KB, %+ld KB), %ld calls served (%.0f/s, %ld answered with an "
                "error)%s\n",
                ran, endKb, warmKb, endKb - warmKb, calls, calls / ran, counts.refused.load(),
                counts.lost ? "; a relay stopped answering" : "");
    if (calls > warmCalls)
        std::printf("growth after the start figure: %.2f KB per 1000 calls\n",
                    1000.0 * double(endKb - warmKb) / double(calls - warmCalls));
    for (ChildProgram& r : relays) r.finish();
    host.finish();
    std::string clean = "rm -rf '" + dir + "'";
    return std::system(clean.c_str()) == 0 && !counts.lost ? 0 : 1;
}
