// The fingerprint the assistant's checkpoints, ledger and proposals tell songs
// apart by: the song's content hash (Document::hash) with its loop range mixed
// in, so that a change of the loop alone is a change of the song to them.
#pragma once

#include "core/base/Types.h"
#include "core/model/Document.h"

namespace vx {

struct AgentSong;

inline u64 agentMixLoop(u64 h, const LoopRange& loop) {
    if (loop.start == 0 && loop.end == 0 && loop.enabled == 0) return h;
    u64 parts[3] = {u64(loop.start), u64(loop.end), u64(loop.enabled) + 1};
    for (u64 p : parts) {
        h ^= p + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
    }
    return h ? h : 1;
}

// Document::keptHash, found again without asking the song while it keeps its
// prints (Document::fingerprint) and they show the content last hashed.
u64 agentKeptHash(const Document& doc);

inline u64 agentSongHash(const Document& doc) { return agentMixLoop(agentKeptHash(doc), doc.loop); }

// The same value for the song an AgentSong binds, kept in parts between calls
// so that after an edit it costs about what the edit changed (HashParts.h).
u64 agentLiveHash(AgentSong& song);

// Whether two songs have the same agentSongHash, without computing it for
// either: the same loop and the same content.
inline bool agentSameSong(const Document& a, const Document& b) {
    const LoopRange& x = a.loop;
    const LoopRange& y = b.loop;
    if (x.start != y.start || x.end != y.end || x.enabled != y.enabled) return false;
    return a.contentFingerprint() == b.contentFingerprint();
}

}  // namespace vx
