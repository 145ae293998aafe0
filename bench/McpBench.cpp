// One MCP session answering the lines every AI app sends at start: initialize
// (which hashes the whole catalogue for its version), tools/list (every
// client asks for it before anything else, so its size matters as much as
// its speed) and ping. Throughput is answer bytes per second; each tools/list
// case reports the answer's size in bytes as the counter "bytes".
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/agent/mcp/McpSession.h"
#include "core/base/Text.h"

namespace {

using namespace vx;

void answer(benchmark::State& state, McpMode mode, const char* line) {
    McpSession session;
    session.init(nullptr, McpCalls{}, mode);
    Array<char> out;
    out.init(nullptr);
    u64 length = std::strlen(line);
    u64 bytes = 0;
    for (auto _ : state) {
        session.handle(line, length, &out);
        bytes += out.count;
        benchmark::DoNotOptimize(out.items);
    }
    state.SetBytesProcessed(i64(bytes));
    state.counters["bytes"] = double(out.count);
    out.release();
    session.destroy();
}

const char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"claude-code\",\"version\":\"1.0\"}}}";
const char kList[] = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{}}";
const char kPing[] = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}";

void BM_Initialize(benchmark::State& state) { answer(state, kMcpFile, kInitialize); }
void BM_ToolsListFile(benchmark::State& state) { answer(state, kMcpFile, kList); }
void BM_ToolsListApp(benchmark::State& state) { answer(state, kMcpApp, kList); }
void BM_Ping(benchmark::State& state) { answer(state, kMcpFile, kPing); }

BENCHMARK(BM_Initialize);
BENCHMARK(BM_ToolsListFile);
BENCHMARK(BM_ToolsListApp);
BENCHMARK(BM_Ping);

}  // namespace

BENCHMARK_MAIN();
