// Checkpoints kept in memory: the saver and reader an AgentSong calls, over a
// list of whole song files, for tests that need no version-history folder.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/agent/proposals/AgentSong.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"

namespace vx::test {

struct MemoryVersions {
    std::vector<std::string> files;
    u32 saves = 0;
};

inline bool memorySave(void* context, AgentSong& song, const char*, i64* version) {
    auto* m = static_cast<MemoryVersions*>(context);
    void* bytes = nullptr;
    u64 size = 0;
    if (!saveProject(*song.document, nullptr, nullptr, nullptr, 0, nullptr, &bytes, &size)) return false;
    m->files.emplace_back(static_cast<const char*>(bytes), size);
    archiveFree(nullptr, bytes);
    *version = i64(m->files.size());
    ++m->saves;
    return true;
}

inline void* memoryRead(void* context, AgentSong& song, i64 version, u64* size) {
    auto* m = static_cast<MemoryVersions*>(context);
    if (version < 1 || u64(version) > m->files.size()) return nullptr;
    const std::string& f = m->files[u64(version - 1)];
    Allocator* alloc = song.document->alloc ? song.document->alloc : defaultAllocator();
    void* block = alloc->alloc(alloc->ctx, f.size(), 8);
    std::memcpy(block, f.data(), f.size());
    *size = f.size();
    return block;
}

}  // namespace vx::test
