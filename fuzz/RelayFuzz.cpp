// The live relay's two outside sides: what the application sends back on the
// app link (the first byte odd), read line by line, and what the AI app sends
// on standard input (even), each line relayed or answered locally with no
// application reachable. Neither may grow past what it was given or stop.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/api/ToolCalls.h"
#include "core/base/Allocator.h"
#include "core/base/LocalChannel.h"
#include "tools/mcp/CommandLine.h"
#include "tools/mcp/Relay.h"

namespace {

FILE* gSink = nullptr;

void appSide(const uint8_t* data, size_t size) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
    if (size > 64 * 1024) size = 64 * 1024;
    if (write(ends[1], data, size) != ssize_t(size)) std::abort();
    close(ends[1]);
    kivomcp::Relay r;
    kivomcp::initRelay(r, "/nonexistent", "");
    vx::Allocator* alloc = vx::defaultAllocator();
    r.channel = static_cast<vx::LocalChannel*>(vx::allocBytes(alloc, sizeof(vx::LocalChannel), alignof(vx::LocalChannel)));
    r.channel->fd = ends[0];
    vx::Array<char> line;
    line.init(nullptr);
    size_t lines = 0;
    while (kivomcp::appLine(r, &line)) ++lines;
    if (lines > size) std::abort();
    line.release();
    kivomcp::releaseRelay(r);
}

void aiAppSide(const uint8_t* data, size_t size) {
    kivomcp::Relay r;
    kivomcp::initRelay(r, "/nonexistent", "");
    vx::McpCalls calls{};
    vx::McpSession local;
    local.init(nullptr, calls, vx::kMcpApp);
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\n') continue;
        if (i > start) kivomcp::relayLine(r, local, text + start, i - start, gSink);
        start = i + 1;
    }
    local.destroy();
    kivomcp::releaseRelay(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!gSink) {
        gSink = std::fopen("/dev/null", "w");
        kivomcp::gQuiet = true;
        vx::mcpInstallToolCalls();
    }
    if (size == 0) return 0;
    if (data[0] & 1) {
        appSide(data + 1, size - 1);
    } else {
        aiAppSide(data + 1, size - 1);
    }
    return 0;
}
