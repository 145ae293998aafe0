// What a peer on the app link sends the MCP host: any bytes. One host listens
// in a private temporary folder for the whole run; each input is one
// connection. An input whose first byte is odd starts with the right hello,
// so the bytes after it reach the connection's session as MCP lines; an even
// one is the hello itself. The host must answer, refuse or drop the peer
// without growing past its input limit, and every connection goes away when
// its peer does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/agent/mcp/McpHost.h"
#include "core/app/Preferences.h"
#include "core/base/Files.h"
#include "core/base/LocalChannel.h"

namespace {

std::string gFolder;
std::string gToken;

void setUp() {
    char pattern[] = "/tmp/fuzz-mcphost-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    gFolder = pattern;
    vx::VXPreferences prefs = vx::preferences();
    prefs.mcpHostOn = 1;
    vx::setPreferences(prefs);
    vx::McpHostConfig config{};
    std::snprintf(config.folder, sizeof config.folder, "%s", gFolder.c_str());
    vx::mcpHostConfigure(config);
    vx::mcpHostPoll();
    vx::u64 size = 0;
    void* token = vx::readFile((gFolder + "/mcp-token").c_str(), vx::defaultAllocator(), &size);
    if (!token || size != 64) std::abort();
    gToken.assign(static_cast<const char*>(token), size);
    vx::freeBytes(vx::defaultAllocator(), token, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (gFolder.empty()) setUp();
    // A socket holds about this much before its writer waits for the host.
    if (size == 0 || size > 64 * 1024) return 0;
    vx::LocalChannel* peer = vx::localConnect((gFolder + "/mcp.sock").c_str());
    if (!peer) std::abort();
    std::string bytes;
    if (data[0] & 1) bytes = "{\"kivo-mcp\":1,\"token\":\"" + gToken + "\",\"client\":\"fuzz\"}\n";
    bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    vx::localWrite(peer, bytes.data(), bytes.size());
    vx::mcpHostPoll();
    char sink[4096];
    while (vx::localRead(peer, sink, sizeof sink, false) > 0) {
    }
    vx::localClose(peer);
    vx::mcpHostPoll();
    // A poll interrupted by a signal reads nothing that time, so a gone peer
    // may stay a poll longer; one still there after a few is never dropped.
    for (int poll = 1; poll < 4 && std::strncmp(vx::mcpHostStatus(), "Connected to", 12) == 0; ++poll)
        vx::mcpHostPoll();
    if (std::strncmp(vx::mcpHostStatus(), "Connected to", 12) == 0) std::abort();  // the peer is gone
    return 0;
}
