// MCP lines come from the AI app: any bytes at all. The first input byte picks
// the session's mode and whether a stand-in call layer answers tools/call (it
// echoes the tool name, so outside bytes reach the answer text); the rest is
// split at line feeds into lines for one session. Every answer is nothing or
// one line of valid UTF-8 JSON (an object) ending in exactly one line feed,
// and no line leaves memory behind: the session holds none of its own here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/agent/mcp/McpSession.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

vx::McpCallOutcome echoCall(vx::McpSession&, const vx::JsonValue*, vx::JsonValue* params, vx::Array<char>& text) {
    const char* name = params->str("name", "");
    vx::textAdd(text, name);
    if (std::strcmp(name, "wait") == 0) return vx::kMcpCallDeferred;
    return name[0] & 1 ? vx::kMcpCallFailed : vx::kMcpCallDone;
}
bool runsEven(const char* tool) { return (std::strlen(tool) & 1) == 0; }
const vx::McpCallLayer kEchoLayer = {echoCall, runsEven};

bool validUtf8(const char* s, uint32_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    uint32_t i = 0;
    while (i < n) {
        uint8_t c = p[i];
        uint32_t length = 1;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < length || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (uint32_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

void checkAnswer(const vx::Array<char>& out) {
    if (out.count == 0) return;
    check(out.items[out.count] == '\0');
    check(out.items[out.count - 1] == '\n');
    check(std::memchr(out.items, '\n', out.count - 1) == nullptr);
    check(std::memchr(out.items, '\r', out.count) == nullptr);
    check(validUtf8(out.items, out.count));
    vx::Arena arena;
    arena.init(nullptr, 16 * 1024);
    const vx::JsonValue* root = vx::jsonParse(out.items, out.count - 1, &arena);
    check(root != nullptr);
    check(root->kind == vx::kJsonObject);
    arena.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto mode = (data[0] & 1) ? vx::kMcpApp : vx::kMcpFile;
    vx::mcpSetCallLayer(data[0] & 2 ? &kEchoLayer : nullptr);
    vx::McpSession session;
    vx::McpCalls calls{};
    session.init(nullptr, calls, mode);
    vx::Array<char> out;
    out.init(nullptr);
    out.reserve(1);
    // Warm up the process-wide state that a first use makes (the catalogue's
    // registry), so what follows measures lines alone.
    static const char kList[] = "{\"id\":0,\"method\":\"tools/list\"}";
    session.handle(kList, sizeof kList - 1, &out);
    out.release();
    out.init(nullptr);

    const char* text = reinterpret_cast<const char*>(data) + 1;
    size_t left = size - 1;
    while (true) {
        const char* end = static_cast<const char*>(std::memchr(text, '\n', left));
        size_t length = end ? size_t(end - text) : left;
        vx::AllocatorStats before = vx::defaultAllocatorStats();
        session.handle(text, length, &out);
        checkAnswer(out);
        out.release();
        out.init(nullptr);
        vx::AllocatorStats after = vx::defaultAllocatorStats();
        check(after.liveBytes == before.liveBytes);
        check(after.liveBlocks == before.liveBlocks);
        if (!end) break;
        left -= length + 1;
        text = end + 1;
    }
    session.destroy();
    vx::mcpSetCallLayer(nullptr);
    return 0;
}
