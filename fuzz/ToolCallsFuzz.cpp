// Tool calls come from the AI app: any tool name with any arguments. The input
// is split at line feeds; each piece is one tools/call on a small band song
// served in file mode, its first byte choosing the tool (one of every tool the
// session knows, or the rest of the piece's first word as a name of its own)
// and the rest the arguments, sent as they are. Every answer is one line of
// JSON, and a call answered with isError leaves the song's hash as it was: a
// failing tool never leaves a half-made change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/agent/mcp/AgentTools.h"
#include "core/api/ToolCalls.h"
#include "core/api/VxDocument.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Archive.h"
#include "core/io/Json.h"
#include "core/io/song/SongFile.h"

namespace {

using namespace vx;

void check(bool ok) {
    if (!ok) std::abort();
}

// Checkpoints kept as whole song files in memory, as file mode keeps them.
struct Kept {
    std::vector<std::string> files;
};
Kept gKept;

bool keep(void*, AgentSong& song, const char*, i64* version) {
    void* bytes = nullptr;
    u64 length = 0;
    if (!saveProject(*song.document, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &length)) return false;
    gKept.files.emplace_back(static_cast<const char*>(bytes), length);
    archiveFree(nullptr, bytes);
    *version = i64(gKept.files.size());
    return true;
}

void* readKept(void*, AgentSong& song, i64 version, u64* size) {
    if (version < 1 || u64(version) > gKept.files.size()) return nullptr;
    const std::string& f = gKept.files[u64(version - 1)];
    Allocator* alloc = song.document->alloc ? song.document->alloc : defaultAllocator();
    void* block = alloc->alloc(alloc->ctx, f.size() ? f.size() : 1, 16);
    if (!block) return nullptr;
    std::memcpy(block, f.data(), f.size());
    *size = f.size();
    return block;
}

VXDocument* gSong = nullptr;
VXDocument* findSong(void*, const char*, char* title, u32 capacity) {
    std::strncpy(title, "song.kivo", capacity - 1);
    title[capacity - 1] = '\0';
    return gSong;
}
// The file is never written: a save only has to be answered.
bool saveSong(void*, VXDocument*, char*, u32) { return true; }

const char* toolName(u8 pick, std::vector<std::string>& names) {
    if (names.empty()) {
        for (u32 i = 0; i < agentToolCount(); ++i) names.push_back(agentToolName(i));
        for (const OwnTool& t : kOwnTools) names.push_back(t.name);
        for (const AppTool& t : kAppTools) names.push_back(t.name);
    }
    return pick < names.size() ? names[pick].c_str() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<std::string> names;
    mcpInstallToolCalls();
    gKept.files.clear();
    gSong = vx_document_create_template(1);
    check(gSong != nullptr);
    AgentSong* agent = documentAgent(gSong);
    agent->save = keep;
    agent->read = readKept;
    agent->clock = 1700000000;

    McpSession session;
    McpCalls calls{};
    calls.find = findSong;
    calls.save = saveSong;
    session.init(nullptr, calls, kMcpFile);
    session.clock = 1700000000;
    Array<char> out;
    out.init(nullptr);
    Array<char> line;
    line.init(nullptr);

    const char* text = reinterpret_cast<const char*>(data);
    size_t left = size;
    u32 id = 0;
    while (left > 0) {
        const char* end = static_cast<const char*>(std::memchr(text, '\n', left));
        size_t length = end ? size_t(end - text) : left;
        if (length > 0) {
            const char* name = toolName(u8(text[0]), names);
            const char* args = text + 1;
            size_t argsLength = length - 1;
            line.clear();
            textAddf(line, "{\"jsonrpc\":\"2.0\",\"id\":%u,\"method\":\"tools/call\",\"params\":{\"name\":", ++id);
            if (name) {
                jsonQuote(line, name);
            } else {
                // A name of the input's own: up to the first space.
                const char* space = static_cast<const char*>(std::memchr(args, ' ', argsLength));
                size_t n = space ? size_t(space - args) : argsLength;
                std::string own(args, n);
                jsonQuote(line, own.c_str());
                args += n;
                argsLength -= n;
            }
            textAdd(line, ",\"arguments\":");
            textAddBytes(line, args, argsLength);
            textAdd(line, "}}");

            u64 before = gSong->document.hash();
            session.handle(line.items, line.count, &out);
            check(out.count > 0 && out.items[out.count - 1] == '\n');
            Arena arena;
            arena.init(nullptr, 16 * 1024);
            JsonValue* root = jsonParse(out.items, out.count - 1, &arena);
            check(root && root->kind == kJsonObject);
            JsonValue* result = root->get("result");
            if (result) check(!result->flag("isError", false) || gSong->document.hash() == before);
            arena.destroy();
        }
        if (!end) break;
        left -= length + 1;
        text = end + 1;
    }
    line.release();
    out.release();
    session.destroy();
    vx_document_destroy(gSong);
    gSong = nullptr;
    gKept.files.clear();
    return 0;
}
