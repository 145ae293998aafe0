// One long file-mode session as an AI app drives it: 20,000 tool calls on one
// song, mostly reads (read_song, read_bars, list_proposals) with an edit every
// fiftieth call, each recorded in the conversation thread. Prints the mean
// latency of the first and of the last 1,000 calls and the heap the session
// grew by per call, then saves the song once (the thread is written whole
// there). A call should cost what it records, so the two latencies stay
// within 1.2x of each other and the memory per call stays under a kilobyte.
// Per tool it also prints both latencies, the answer's size and the time per
// answer byte: list_proposals answers with the newest 100 proposals and
// changes, so its answer (and its time) grows until those lists are full;
// its time per answer byte shows whether anything else grows.
//
// No other program keeps this thread, so there is nothing to run beside it.
#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/agent/mcp/McpSession.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/api/ToolCalls.h"
#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/base/Text.h"
#include "tools/mcp/FileMode.h"

namespace {

using namespace vx;
using namespace kivomcp;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

u64 heapBytes() { return u64(mallinfo2().uordblks); }

// The calls of one tool within the first or the last 1,000.
struct Window {
    u32 calls = 0;
    double seconds = 0;
    double bytes = 0;  // of the answers
};

struct ToolFigures {
    const char* name;
    Window first, last;
};

void printTool(const ToolFigures& t) {
    auto ms = [](const Window& w) { return w.calls ? w.seconds * 1e3 / w.calls : 0.0; };
    auto bytes = [](const Window& w) { return w.calls ? w.bytes / w.calls : 0.0; };
    auto perByte = [](const Window& w) { return w.bytes > 0 ? w.seconds * 1e9 / w.bytes : 0.0; };
    double firstMs = ms(t.first), lastMs = ms(t.last);
    double firstPer = perByte(t.first), lastPer = perByte(t.last);
    std::printf("  %-15s %4u/%4u calls  %.3f -> %.3f ms (%.2fx)  answer %7.0f -> %7.0f bytes  "
                "%.1f -> %.1f ns a byte (%.2fx)\n",
                t.name, t.first.calls, t.last.calls, firstMs, lastMs, firstMs > 0 ? lastMs / firstMs : 0.0,
                bytes(t.first), bytes(t.last), firstPer, lastPer, firstPer > 0 ? lastPer / firstPer : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    u32 calls = argc > 1 ? u32(std::strtoul(argv[1], nullptr, 10)) : 20000;
    // A second argument gives the calls between edits (0: reads only).
    u32 editEvery = argc > 2 ? u32(std::strtoul(argv[2], nullptr, 10)) : 50;
    if (calls < 2000) calls = 2000;
    mcpInstallToolCalls();
    FileSong file{};
    VXSongSpec spec = {};
    spec.flags = VX_SONG_GUITAR | VX_SONG_BASS | VX_SONG_DRUMS;
    file.document = vx_document_create_song(&spec);
    file.songPath = "/songs/long.kivo";
    file.savePath = file.songPath;
    AgentSong* agent = documentAgent(file.document);
    file.kept.init(agent->document->alloc);
    agent->save = keepCheckpoint;
    agent->read = readCheckpoint;
    agent->context = &file;
    McpCalls mcpCalls{};
    mcpCalls.find = fileFind;
    mcpCalls.user = &file;
    McpSession session{};
    session.init(nullptr, mcpCalls, kMcpFile);
    Array<char> out;
    out.init(nullptr);
    auto send = [&](const std::string& line) { session.handle(line.data(), line.size(), &out); };
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    static const char* const kReads[][2] = {
        {"read_song", "{}"}, {"read_bars", R"({"track":"t1","bars":"1-4"})"}, {"list_proposals", "{}"}};
    ToolFigures figures[] = {
        {"read_song", {}, {}}, {"read_bars", {}, {}}, {"list_proposals", {}, {}}, {"edit", {}, {}}};
    double firstSum = 0, lastSum = 0;
    u64 heapAfterFirst = 0;
    u32 errors = 0;
    for (u32 i = 0; i < calls; ++i) {
        std::string tool, arguments;
        u32 kind = i % 3;
        if (editEvery && i % editEvery == editEvery - 1) {
            kind = 3;
            tool = "edit";
            arguments = std::string(R"({"mode":"apply","ops":[{"op":"write","track":"t1","bars":")") +
                        std::to_string(1 + (i / editEvery) % 8) + R"(","text":"q 3.1 5.1 3.2 5.2 |"}]})";
        } else {
            tool = kReads[i % 3][0];
            arguments = kReads[i % 3][1];
        }
        std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                           R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments + "}}";
        double t0 = now();
        send(line);
        double spent = now() - t0;
        if (out.count && std::string(out.items, out.count).find("\"isError\":true") != std::string::npos) ++errors;
        Window* window = i < 1000 ? &figures[kind].first : i >= calls - 1000 ? &figures[kind].last : nullptr;
        if (window) {
            ++window->calls;
            window->seconds += spent;
            window->bytes += double(out.count);
        }
        if (i < 1000) firstSum += spent;
        if (i >= calls - 1000) lastSum += spent;
        if (i == 999) heapAfterFirst = heapBytes();
    }
    u64 heapEnd = heapBytes();
    double t0 = now();
    bool saved = vx_project_save_file(file.document, nullptr, nullptr, 0, "/tmp/bench_mcpsession.kivo") != 0;
    double saveSeconds = now() - t0;
    std::printf("calls %u (errors %u), first 1000: %.3f ms a call, last 1000: %.3f ms a call (%.2fx)\n", calls,
                errors, firstSum, lastSum, lastSum / firstSum);
    std::printf("heap grew %.0f bytes a call over calls 1001-%u; save with the thread: %.1f ms%s\n",
                double(heapEnd - heapAfterFirst) / double(calls - 1000), calls, saveSeconds * 1e3,
                saved ? "" : " (failed)");
    // The calls whose answer does not grow with the session, on their own.
    Window steadyFirst, steadyLast;
    for (const ToolFigures& t : figures) {
        if (std::string(t.name) == "list_proposals") continue;
        steadyFirst.calls += t.first.calls;
        steadyFirst.seconds += t.first.seconds;
        steadyLast.calls += t.last.calls;
        steadyLast.seconds += t.last.seconds;
    }
    if (steadyFirst.calls && steadyLast.calls) {
        double a = steadyFirst.seconds * 1e3 / steadyFirst.calls, b = steadyLast.seconds * 1e3 / steadyLast.calls;
        std::printf("without list_proposals (its answer grows to its 100-item lists): %.3f -> %.3f ms a call (%.2fx)\n",
                    a, b, b / a);
    }
    std::printf("per tool, first 1000 -> last 1000:\n");
    for (const ToolFigures& t : figures)
        if (t.first.calls || t.last.calls) printTool(t);
    out.release();
    session.destroy();
    releaseKept(&file);
    vx_document_destroy(file.document);
    std::remove("/tmp/bench_mcpsession.kivo");
    return 0;
}
