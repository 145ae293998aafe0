// The C face of the MCP host: the application's callbacks kept process-wide,
// passed to every new connection's session through small forwarding calls, and
// its answers converted into the host's records.
#include <cstring>

#include "core/agent/mcp/AgentTools.h"
#include "core/agent/mcp/ComposeRegistrar.h"
#include "core/agent/mcp/McpHost.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/api/kivo.h"
#include "core/base/Allocator.h"
#include "core/base/Text.h"

namespace vx {

namespace {

// The folder is copied in, so the caller's string need not outlive the configure call. One user
// pointer serves all four callbacks, including songs, which is installed by a separate call.
struct HostCallbacks {
    char folder[1024];
    VXMcpFindFn find;
    VXMcpChangedFn changed;
    VXMcpLogFn log;
    VXMcpSongsFn songs;
    void* user;
    bool configured;  // through the C API
};
HostCallbacks gCallbacks;

// The context argument is ignored: this and the other forwarders read gCallbacks at the time of
// the call, so a replaced callback takes effect without touching the sessions that hold the
// forwarder.
VXDocument* mcpFind(void*, const char* song, char* title, u32 titleCapacity) {
    return gCallbacks.find ? gCallbacks.find(gCallbacks.user, song, title, titleCapacity) : nullptr;
}

void mcpChanged(void*, VXDocument* document, bool applied) {
    if (gCallbacks.changed) gCallbacks.changed(gCallbacks.user, document, applied ? 1 : 0);
}

void mcpLog(void*, const char* line) {
    if (gCallbacks.log) gCallbacks.log(gCallbacks.user, line);
}

u32 mcpSongs(void*, McpOpenSong* out, u32 max) {
    if (!gCallbacks.songs || max == 0) return 0;
    // Keeps the callback within given, which has room for kMcpOpenSongCapacity records and no
    // more.
    if (max > kMcpOpenSongCapacity) max = kMcpOpenSongCapacity;
    VXMcpOpenSong given[kMcpOpenSongCapacity];
    std::memset(given, 0, sizeof given);
    u32 reported = gCallbacks.songs(gCallbacks.user, given, max);
    // The callback may report more songs than it had room for: with max 4 and 6 reported, only 4
    // records are read.
    u32 n = reported < max ? reported : max;
    for (u32 i = 0; i < n; ++i) {
        out[i].document = given[i].document;
        // The texts are read after the callback has returned, so its title and path pointers must
        // still be valid then. A null one becomes an empty text.
        copyCut(out[i].title, sizeof out[i].title, given[i].title ? given[i].title : "");
        copyCut(out[i].path, sizeof out[i].path, given[i].path ? given[i].path : "");
        out[i].inFront = given[i].inFront != 0;
        out[i].cloud = given[i].cloud != 0;
    }
    return n;
}

// No save call: the save tool is never offered through the host.
void mcpReconfigure() {
    McpHostConfig config;
    // Whatever is not set below stays zero, so a call the host doesn't have reads as null.
    std::memset(static_cast<void*>(&config), 0, sizeof config);
    copyCut(config.folder, sizeof config.folder, gCallbacks.folder);
    config.calls.find = mcpFind;
    config.calls.changed = mcpChanged;
    config.calls.log = mcpLog;
    // Left null without a songs callback because targetSong tests this pointer to choose its
    // route: null makes it ask find, while a forwarder that listed nothing would make it answer
    // that no song is open.
    config.calls.songs = gCallbacks.songs ? mcpSongs : nullptr;
    mcpHostConfigure(config);
}

}  // namespace

}  // namespace vx

using namespace vx;

extern "C" {

void vx_mcp_host_configure(const char* folder, VXMcpFindFn find, VXMcpChangedFn changed, VXMcpLogFn log,
                           void* user) {
    // Every connection lists the compose and reference tools, whether or not
    // a song's assistant was made before its first tools/list.
    agentSetToolRegistrar(agentRegisterComposeTools);
    copyCut(gCallbacks.folder, sizeof gCallbacks.folder, folder ? folder : "");
    gCallbacks.find = find;
    gCallbacks.changed = changed;
    gCallbacks.log = log;
    gCallbacks.user = user;
    gCallbacks.configured = true;
    mcpReconfigure();
}

// May come before or after vx_mcp_host_configure. Called earlier, it only stores the callback, and
// the later configure passes it on.
void vx_mcp_host_set_songs(VXMcpSongsFn songs) {
    gCallbacks.songs = songs;
    if (gCallbacks.configured) mcpReconfigure();
}

int vx_mcp_host_poll(void) { return int(mcpHostPoll()); }

// Answers 1 with the request filled in, or 0 when there is none to hand out.
int vx_mcp_next_request(VXMcpRequest* request) {
    if (!request) return 0;
    McpAppRequest* q = mcpHostNextRequest();
    if (!q) return 0;
    std::memset(request, 0, sizeof *request);
    request->id = q->id;
    // Kinds 1 to 3 pass through and everything else becomes 4, so 2 stays 2 while 0 and 7 both
    // arrive as 4.
    request->kind = q->kind >= 1 && q->kind <= 3 ? q->kind : 4;
    request->templateIndex = q->templateIndex;
    request->compose = q->compose ? 1 : 0;
    request->wantsSong = q->wantsSong ? 1 : 0;
    request->document = q->document;
    // The path and title are lent from the host's own request, not copied, so they are good only
    // as long as that record is left unchanged.
    request->path = q->path;
    request->libraryId = q->libraryId;
    request->title = q->title;
    request->client = q->client;
    return 1;
}

void vx_mcp_answer_library(uint64_t id, const VXMcpLibrarySong* songs, unsigned count) {
    Allocator* alloc = defaultAllocator();
    if (!songs) count = 0;
    // An empty library still gets room for one record, so a null list can only mean that memory
    // ran out, and a count of 0 is still sent as an answer. The same byte count is needed again to
    // free the block.
    u64 bytes = u64(count ? count : 1) * sizeof(McpLibrarySong);
    auto* list = static_cast<McpLibrarySong*>(allocBytes(alloc, bytes, alignof(McpLibrarySong)));
    if (!list) return;  // the call waits on, and is given up in time
    for (unsigned i = 0; i < count; ++i) {
        McpLibrarySong& song = list[i];
        copyCut(song.title, sizeof song.title, songs[i].title ? songs[i].title : "");
        copyCut(song.path, sizeof song.path, songs[i].path ? songs[i].path : "");
        copyCut(song.cloudId, sizeof song.cloudId, songs[i].cloudId ? songs[i].cloudId : "");
        song.changed = songs[i].changed;
        song.access = songs[i].access;
    }
    mcpHostAnswerLibrary(id, list, count);
    freeBytes(alloc, list, bytes);
}

void vx_mcp_answer_song(uint64_t id, VXDocument* doc, const char* why) { mcpHostAnswerSong(id, doc, why); }

void vx_mcp_host_shutdown(void) { mcpHostShutdown(); }

const char* vx_mcp_status(void) { return mcpHostStatus(); }

void vx_assistant_set_enabled(int enabled) { setAssistantEnabled(enabled != 0); }

}  // extern "C"
