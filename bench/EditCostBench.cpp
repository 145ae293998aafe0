// What one call costs through kivo-mcp as an AI app meets it (a child process
// on pipes, JSON-RPC lines), against the song's length.
//
// Calls: a one-bar write, the velocity of one note, a transpose of one track,
// a tempo change, read_song (again and again, and each right after a write),
// read_bars of one track and save, each on songs of 200 and 3,200 bars of 8
// guitar tracks (eight eighth notes a bar: 12,800 notes at 200 bars), of two
// kinds: built here through the editor (one clip every four bars), and built
// as an AI app builds them through kivo-mcp (the tracks added and their bars
// written through the edit tool, saved with the ledger and the conversation
// those calls leave, and opened again). Each kind of call runs in a fresh
// kivo-mcp on a fresh copy of the song; the table gives p50 and p99 in
// milliseconds per song length, the first call of the program apart (it makes
// what later calls reuse), and the p50 growth from 200 to 3,200 bars. Enough
// calls are made at every length that the first ones do not decide the p50.
// Then, per song, the resident memory a transpose of t1 adds, per note it
// changed: what a step of the undo history keeps for it.
//
// Session: `edits` one-bar writes (1,000 unless given) on the 200-bar song
// through one kivo-mcp: the resident memory after the run minus before,
// divided by the edits, and the p99 of the last 100 calls against the first
// 100's.
//
// Run by hand: bench_editcost [edits] [sizes...]  (sizes default 200 3200);
// KIVO_MCP names another kivo-mcp to measure (an older build, say);
// KIVO_CALLS=read_song,save measures only the calls whose names it holds;
// KIVO_EACH=1 prints every timed call on stderr; KIVO_KEEP=1 leaves the songs
// in the temporary folder it names; KIVO_CPU=1 times each call by the
// processor time kivo-mcp spent on it instead of the wall clock, for a
// loaded machine.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "bench/BenchSongs.h"
#include "bench/ChildProgram.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"

namespace {

using namespace vx;
using Clock = std::chrono::steady_clock;

constexpr i64 kBarTicks = 3840;
constexpr u32 kTracks = 8;
constexpr u32 kBarsPerClip = 4;

std::string gDir;
std::string gProgram = KIVO_MCP_PROGRAM;
bool gEach = false;  // KIVO_EACH: every call's time on stderr
bool gCpu = false;   // KIVO_CPU: processor time instead of the wall clock

using bench::kInitialize;
using bench::kInitialized;
using Child = bench::ChildProgram;

bool writeSong(const std::string& path, u32 bars) {
    Document doc;
    doc.init(nullptr);
    Editor editor;
    editor.init(&doc);
    for (u32 t = 0; t < kTracks; ++t) {
        u32 track = 0;
        addTrack(editor, "Guitar", kTuningStandard, &track);
        u32 voice = trackVoice(doc, track, 0);
        for (u32 bar = 0; bar < bars; bar += kBarsPerClip) {
            u32 span = std::min(kBarsPerClip, bars - bar);
            u32 inst = 0;
            addClip(editor, voice, bar * kBarTicks, span * kBarTicks, &inst);
            u32 content = doc.instance(inst)->contentId;
            for (u32 n = 0; n < span * 8; ++n) {
                Handle h{};
                // Frets and velocities that vary as a played part's do: a song
                // file of one repeated bar compresses past what opening allows.
                u32 seed = (bar + n / 8) * 7 + n * 5 + t * 3;
                addNote(editor, content, i64(n) * 480, 480, u8(n % 4), int(seed % 13), u8(60 + seed * 11 % 60), &h);
            }
        }
    }
    editor.history.clear();
    bool ok = bench::writeSongFile(doc, path);
    editor.destroy();
    doc.destroy();
    return ok;
}

bool copyFile(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = in && out;
    char buffer[65536];
    size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) ok = std::fwrite(buffer, 1, n, out) == n;
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    return ok;
}

std::string call(int id, const char* tool, const std::string& arguments) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           tool + "\",\"arguments\":" + arguments + "}}\n";
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string editArgs(const std::string& ops) { return "{\"mode\":\"apply\",\"ops\":" + ops + "}"; }

// The one-bar write of call `i`: a bar picked across the song, two texts in turn
// so every call changes the bar. Calls `bars` apart come back to one bar: the
// round count flips the text, so a long session never writes what is there.
std::string oneBar(u32 bars, int i) {
    u32 bar = 1 + u32(i * 7) % bars;
    const char* text = ((i + i / int(bars)) & 1) ? "e 5.1 7.1 5.1 7.1 8.2 7.2 5.2 7.2 |" : "e 3.1 5.1 3.1 5.1 5.2 3.2 5.2 3.2 |";
    return editArgs("[{\"op\":\"write\",\"track\":\"t1\",\"bars\":\"" + std::to_string(bar) +
                    "\",\"text\":" + quoted(text) + "}]");
}

std::string call(int id, const char* tool, const std::string& arguments);
std::string quoted(const std::string& text);
std::string editArgs(const std::string& ops);
bool startOn(Child& child, const std::string& song, bool isNew = false);
bool failed(const std::string& answer);

// One bar of eight eighth notes on t`track` (a line of an op's text), frets and strings varying as a
// played part's do (no two neighbouring bars alike).
std::string playedBar(u32 bar, u32 track) {
    std::string text = "e";
    for (u32 n = 0; n < 8; ++n) {
        u32 seed = bar * 7 + n * 5 + track * 3;
        text += " " + std::to_string(seed % 13) + "." + std::to_string(1 + n % 4);
    }
    return text + " |";
}

// The song as kivo-mcp builds it: eight guitar tracks added through the edit
// tool, their bars written 32 to an op and two ops to a call, then saved (with
// the ledger and the conversation) and left, so the song is opened again
// for every measurement.
bool writeSongThroughEdit(const std::string& path, u32 bars) {
    Child child;
    if (!startOn(child, path, true)) return false;
    std::string ops = "[";
    for (u32 t = 0; t < kTracks; ++t)
        ops += std::string(t ? "," : "") + "{\"op\":\"add_track\",\"name\":\"Guitar " + std::to_string(t + 1) +
               "\",\"instrument\":\"guitar\"}";
    ops += "]";
    int id = 1;
    bool ok = child.send(call(id++, "edit", editArgs(ops))) && child.answer() && !failed(child.last);
    constexpr u32 kBarsPerOp = 32;
    for (u32 t = 0; t < kTracks && ok; ++t) {
        for (u32 first = 0; first < bars && ok; first += 2 * kBarsPerOp) {
            std::string callOps = "[";
            for (u32 from = first; from < std::min(bars, first + 2 * kBarsPerOp); from += kBarsPerOp) {
                u32 to = std::min(bars, from + kBarsPerOp);
                std::string text;
                for (u32 b = from; b < to; ++b) text += playedBar(b, t) + "\n";
                if (callOps.size() > 1) callOps += ",";
                callOps += "{\"op\":\"write\",\"track\":\"t" + std::to_string(t + 1) + "\",\"bars\":\"" +
                           std::to_string(from + 1) + "-" + std::to_string(to) + "\",\"text\":" + quoted(text) + "}";
            }
            callOps += "]";
            ok = child.send(call(id++, "edit", editArgs(callOps))) && child.answer() && !failed(child.last);
            if (!ok) std::fprintf(stderr, "building through edit failed: %.300s\n", child.last.c_str());
        }
    }
    ok = ok && child.send(call(id++, "save", "{}")) && child.answer() && !failed(child.last);
    child.finish();
    return ok;
}

struct Kind {
    const char* name;
    // The tool and its arguments for call `i` on a song of `bars` bars; `note`
    // is a note id read before the timing.
    const char* tool;
    std::string (*arguments)(u32 bars, int i, const std::string& note);
    bool edits;
    // An untimed edit made before each timed call (null: none), so that the
    // call meets a song just changed.
    std::string (*before)(u32 bars, int i, const std::string& note);
};

std::string velocityArgs(const std::string& note, int i) {
    return editArgs("[{\"op\":\"set\",\"notes\":[\"" + note + "\"],\"velocity\":" + std::to_string(60 + i % 40) + "}]");
}

const Kind kKinds[] = {
    {"one-bar write", "edit", [](u32 bars, int i, const std::string&) { return oneBar(bars, i); }, true, nullptr},
    {"one-note velocity", "edit", [](u32, int i, const std::string& note) { return velocityArgs(note, i); }, true, nullptr},
    {"transpose track", "edit",
     [](u32, int i, const std::string&) {
         return editArgs(std::string("[{\"op\":\"transpose\",\"select\":{\"track\":\"t1\"},\"semitones\":") +
                         ((i & 1) ? "-1" : "1") + "}]");
     },
     true, nullptr},
    {"tempo change", "edit",
     [](u32, int i, const std::string&) {
         return editArgs("[{\"op\":\"tempo\",\"bar\":1,\"bpm\":" + std::to_string(100 + i % 20) + "}]");
     },
     true, nullptr},
    {"read_song", "read_song", [](u32, int, const std::string&) { return std::string("{}"); }, false, nullptr},
    {"read_song changed", "read_song", [](u32, int, const std::string&) { return std::string("{}"); }, false,
     [](u32, int i, const std::string& note) { return velocityArgs(note, i); }},
    {"read_bars t1", "read_bars",
     [](u32, int, const std::string&) { return std::string("{\"bars\":\"1-\",\"tracks\":[\"t1\"],\"ids\":false}"); },
     false, nullptr},
    {"save", "save", [](u32, int, const std::string&) { return std::string("{}"); }, false, nullptr},
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t at = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

bool startOn(Child& child, const std::string& song, bool isNew) {
    std::vector<std::string> args = {gProgram, "--song", song, "--quiet"};
    if (isNew) args.push_back("--new");
    if (!child.start(args)) return false;
    if (!child.send(kInitialize) || !child.answer()) return false;
    return child.send(kInitialized);
}

// The processor time all threads of `pid` have run, in ms (each thread's
// scheduler count, in nanoseconds).
double cpuMs(pid_t pid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks) return 0;
    double ns = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        FILE* f = std::fopen((folder + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long run = 0;
        if (std::fscanf(f, "%llu", &run) == 1) ns += double(run);
        std::fclose(f);
    }
    closedir(tasks);
    return ns / 1e6;
}

bool failed(const std::string& answer) {
    return answer.find("\"isError\":true") != std::string::npos || answer.find("\"error\":{") != std::string::npos;
}

// The first note id a read_bars with ids gives for bar 1 of t1.
std::string firstNoteId(Child& child) {
    if (!child.send(call(1, "read_bars", "{\"bars\":\"1\",\"tracks\":[\"t1\"],\"ids\":true}")) || !child.answer())
        return "#1";
    size_t at = child.last.find('#');
    while (at != std::string::npos && !(at + 1 < child.last.size() && std::isdigit(child.last[at + 1])))
        at = child.last.find('#', at + 1);
    if (at == std::string::npos) return "#1";
    size_t end = at + 1;
    while (end < child.last.size() && std::isdigit(child.last[end])) ++end;
    return child.last.substr(at, end - at);
}

int callsFor(u32 bars) { return bars <= 200 ? 40 : 24; }

// p50 and p99 of `kind` on the song of `bars` bars in ms, and its first call's
// time; false on a failure.
bool measure(const Kind& kind, const std::string& base, u32 bars, double* p50, double* p99, double* first) {
    std::string work = gDir + "/work.kivo";
    if (!copyFile(base, work)) return false;
    Child child;
    if (!startOn(child, work)) return false;
    std::string note = std::strcmp(kind.name, "one-note velocity") == 0 || kind.before ? firstNoteId(child) : "";
    std::vector<double> ms;
    bool ok = true;
    int calls = callsFor(bars);
    for (int i = 0; i < calls && ok; ++i) {
        if (kind.before) {
            ok = child.send(call(1000 + i, "edit", kind.before(bars, i, note))) && child.answer() &&
                 !failed(child.last);
            if (!ok) break;
        }
        std::string line = call(2 + i, kind.tool, kind.arguments(bars, i, note));
        auto t0 = Clock::now();
        double cpu0 = gCpu ? cpuMs(child.pid) : 0;
        ok = child.send(line) && child.answer();
        ms.push_back(gCpu ? cpuMs(child.pid) - cpu0
                          : std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (gEach) std::fprintf(stderr, "%s %u bars call %d: %.2f ms\n", kind.name, bars, i, ms.back());
        if (ok && failed(child.last)) {
            std::fprintf(stderr, "%s at %u bars failed: %.300s\n", kind.name, bars, child.last.c_str());
            ok = false;
        }
    }
    child.finish();
    *p50 = percentile(ms, 0.5);
    *p99 = percentile(ms, 0.99);
    *first = ms.empty() ? -1 : ms.front();
    return ok;
}

// The resident memory one transpose of t1 adds, per note it changed: what the
// undo history keeps of each changed note. `count` transposes, up and down in
// turn, after one untimed transpose (the first builds what later ones reuse).
bool transposeMemory(const std::string& base, u32 bars, int count, double* perNote) {
    std::string work = gDir + "/work.kivo";
    if (!copyFile(base, work)) return false;
    Child child;
    if (!startOn(child, work)) return false;
    auto transpose = [&](int i) {
        std::string ops = std::string("[{\"op\":\"transpose\",\"select\":{\"track\":\"t1\"},\"semitones\":") +
                          ((i & 1) ? "-1" : "1") + "}]";
        return child.send(call(3000 + i, "edit", editArgs(ops))) && child.answer() && !failed(child.last);
    };
    bool ok = transpose(0);
    long before = child.residentKb();
    for (int i = 1; i <= count && ok; ++i) ok = transpose(i);
    long after = child.residentKb();
    child.finish();
    // Every note of t1 changes: eight a bar.
    *perNote = double(after - before) * 1024.0 / double(count) / double(bars * 8);
    return ok;
}

void session(int edits) {
    std::string work = gDir + "/work.kivo";
    if (!copyFile(gDir + "/song200.kivo", work)) return;
    Child child;
    if (!startOn(child, work)) return;
    // One read first, as every session starts, so "before" is a running server.
    child.send(call(1, "read_song", "{}"));
    child.answer();
    long before = child.residentKb();
    std::vector<double> ms;
    for (int i = 0; i < edits; ++i) {
        auto t0 = Clock::now();
        double cpu0 = gCpu ? cpuMs(child.pid) : 0;
        if (!child.send(call(2 + i, "edit", oneBar(200, i))) || !child.answer()) break;
        ms.push_back(gCpu ? cpuMs(child.pid) - cpu0
                          : std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (gEach) std::fprintf(stderr, "session call %d: %.2f ms\n", i, ms.back());
        if (failed(child.last)) {
            std::fprintf(stderr, "edit %d failed: %.300s\n", i, child.last.c_str());
            break;
        }
    }
    long after = child.residentKb();
    child.finish();
    if (ms.size() < 200) {
        std::printf("session: only %zu edits answered\n", ms.size());
        return;
    }
    std::vector<double> first(ms.begin(), ms.begin() + 100), last(ms.end() - 100, ms.end());
    double p99First = percentile(first, 0.99), p99Last = percentile(last, 0.99);
    std::printf("\nsession: %zu one-bar edits on 200 bars through kivo-mcp (%s ms)\n", ms.size(),
                gCpu ? "processor" : "wall");
    std::printf("  resident %ld KB before, %ld KB after: %.1f KB per edit\n", before, after,
                double(after - before) / double(ms.size()));
    std::printf("  p50 %.2f ms; p99 first 100 %.2f ms, last 100 %.2f ms: last / first = %.2f\n", percentile(ms, 0.5),
                p99First, p99Last, p99Last / p99First);
    // The p50s show a cost that grows with the session apart from one slow call.
    std::printf("  p50 first 100 %.2f ms, last 100 %.2f ms: last / first = %.2f\n", percentile(first, 0.5),
                percentile(last, 0.5), percentile(last, 0.5) / percentile(first, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
    int edits = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (const char* program = std::getenv("KIVO_MCP"); program && *program) gProgram = program;
    gEach = std::getenv("KIVO_EACH") != nullptr;
    gCpu = std::getenv("KIVO_CPU") != nullptr;
    std::vector<u32> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(u32(std::atoi(argv[i])));
    if (sizes.empty()) sizes = {200, 3200};
    const char* tmp = std::getenv("TMPDIR");
    gDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivo-editcost-XXXXXX";
    if (!mkdtemp(gDir.data())) return 1;
    bool need200 = true;
    struct SongKind {
        const char* prefix;
        const char* title;
        bool (*write)(const std::string& path, u32 bars);
    };
    const SongKind songKinds[2] = {
        {"/song", "built through the editor (one clip every four bars)", writeSong},
        {"/edited", "built through kivo-mcp's edit tool, saved with ledger and conversation", writeSongThroughEdit},
    };
    for (u32 bars : sizes) {
        if (bars == 200) need200 = false;
        for (const SongKind& k : songKinds) {
            auto t0 = Clock::now();
            if (!k.write(gDir + k.prefix + std::to_string(bars) + ".kivo", bars)) return 1;
            std::fprintf(stderr, "%s %u bars: %.1f s\n", k.prefix + 1, bars,
                         std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    if (need200 && edits > 0 && !writeSong(gDir + "/song200.kivo", 200)) return 1;

    const char* only = std::getenv("KIVO_CALLS");
    for (const SongKind& k : songKinds) {
        std::printf("\none call through kivo-mcp, %s ms p50 / p99 (first call), songs of 8 tracks (8 eighth notes a "
                    "bar) %s\n",
                    gCpu ? "processor" : "wall", k.title);
        std::printf("%-18s", "bars:");
        for (u32 bars : sizes) std::printf("%32u", bars);
        std::printf("   p50 3200/200\n");
        for (const Kind& kind : kKinds) {
            if (only && *only && !std::strstr(only, kind.name)) continue;
            std::printf("%-18s", kind.name);
            std::fflush(stdout);
            double at200 = -1, at3200 = -1;
            for (u32 bars : sizes) {
                double p50 = -1, p99 = -1, first = -1;
                if (!measure(kind, gDir + k.prefix + std::to_string(bars) + ".kivo", bars, &p50, &p99, &first)) {
                    std::printf("%32s", "failed");
                    continue;
                }
                std::printf("%10.2f /%9.2f (%9.2f)", p50, p99, first);
                std::fflush(stdout);
                if (bars == 200) at200 = p50;
                if (bars == 3200) at3200 = p50;
            }
            if (at200 > 0 && at3200 > 0) std::printf("   %.2fx", at3200 / at200);
            std::printf("\n");
        }
        if (!only || !*only || std::strstr(only, "memory")) {
            std::printf("%-18s", "bytes/note/transp");
            for (u32 bars : sizes) {
                double perNote = -1;
                if (!transposeMemory(gDir + k.prefix + std::to_string(bars) + ".kivo", bars, bars <= 200 ? 40 : 10,
                                     &perNote))
                    std::printf("%32s", "failed");
                else
                    std::printf("%32.0f", perNote);
            }
            std::printf("\n");
        }
    }
    if (edits > 0) session(edits);
    if (std::getenv("KIVO_KEEP")) {
        std::printf("songs kept in %s\n", gDir.c_str());
        return 0;
    }
    std::remove((gDir + "/work.kivo").c_str());
    for (u32 bars : sizes) {
        std::remove((gDir + "/song" + std::to_string(bars) + ".kivo").c_str());
        std::remove((gDir + "/edited" + std::to_string(bars) + ".kivo").c_str());
    }
    std::remove((gDir + "/song200.kivo").c_str());
    std::remove(gDir.c_str());
    return 0;
}
