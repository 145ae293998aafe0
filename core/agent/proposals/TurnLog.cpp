/*
 * Ties a song's turn to a key, queues outcomes under that key and notes the undo depth of accepted
 * turns. All of it sits in one global log, set up on first use. A turn must be linked before it is
 * reported or watched, or the call does nothing. Links and watches hold song pointers, so a song
 * has to be forgotten before its address can be reused.
 */
#include "core/agent/proposals/TurnLog.h"

#include <cstring>

#include "core/agent/proposals/AgentSong.h"
#include "core/app/Preferences.h"
#include "core/base/Array.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"

namespace vx {

namespace {

struct TurnLink {
    AgentSong* song;
    u32 turn;
    char key[kTurnKeyBytes];
};

struct TurnLog {
    bool made;
    Array<TurnLink> links;
    Array<PendingOutcome> outbox;
    Array<UndoWatch> watches;
};

TurnLog gLog{};

// The arrays must be initialised before use; clearing resets the flag, so a later call sets them
// up again.
void ready() {
    if (gLog.made) return;
    gLog.links.init(nullptr);
    gLog.outbox.init(nullptr);
    gLog.watches.init(nullptr);
    gLog.made = true;
}

// The newest link of a song and turn.
const TurnLink* linkOf(const AgentSong& song, u32 turn) {
    // Searching from the end lets a newer link for the same song and turn win.
    for (u32 i = gLog.links.count; i-- > 0;)
        if (gLog.links[i].song == &song && gLog.links[i].turn == turn) return &gLog.links[i];
    return nullptr;
}

}  // namespace

void agentReportOutcome(AgentSong& song, u32 turn, u32 outcome, i32 firstBar, i32 lastBar, char letter,
                        const char* text) {
    if (outcome > 8 || !preferences().reportOutcomes) return;
    ready();
    const TurnLink* link = linkOf(song, turn);
    if (!link) return;
    // A full outbox gives up its oldest record to make room.
    if (gLog.outbox.count >= kOutcomeCapacity) gLog.outbox.removeAt(0);
    PendingOutcome record{};
    // The key is copied, so a queued outcome outlives its link.
    std::memcpy(record.key, link->key, kTurnKeyBytes);
    record.outcome = u8(outcome);
    record.letter = (letter == 'A' || letter == 'B' || letter == 'C') ? u8(letter) : 0;
    record.firstBar = firstBar;
    record.lastBar = lastBar;
    copyCut(record.text, sizeof record.text, text);
    gLog.outbox.push(record);
}

void agentWatchAccepted(AgentSong& song, u32 turn) {
    if (!song.editor || !preferences().reportOutcomes) return;
    ready();
    if (!linkOf(song, turn)) return;
    if (gLog.watches.count >= kWatchCapacity) gLog.watches.removeAt(0);
    gLog.watches.push(UndoWatch{&song, turn, song.editor->history.undoStack.count});
}

void agentTurnLogForget(AgentSong& song) {
    if (!gLog.made) return;
    // Going backwards keeps removeAt from shifting an unvisited entry past the index.
    for (u32 i = gLog.links.count; i-- > 0;)
        if (gLog.links[i].song == &song) gLog.links.removeAt(i);
    for (u32 i = gLog.watches.count; i-- > 0;)
        if (gLog.watches[i].song == &song) gLog.watches.removeAt(i);
}

void agentTurnLogLink(AgentSong& song, u32 turn, const char* key) {
    ready();
    TurnLink link{};
    link.song = &song;
    link.turn = turn;
    copyCut(link.key, sizeof link.key, key);
    gLog.links.push(link);
}

u32 agentPendingOutcomeCount() { return gLog.made ? gLog.outbox.count : 0; }
// The pointer holds only until the outbox next changes.
const PendingOutcome* agentPendingOutcome(u32 i) {
    return gLog.made && i < gLog.outbox.count ? &gLog.outbox[i] : nullptr;
}
u32 agentUndoWatchCount() { return gLog.made ? gLog.watches.count : 0; }
const UndoWatch* agentUndoWatch(u32 i) { return gLog.made && i < gLog.watches.count ? &gLog.watches[i] : nullptr; }

void agentTurnLogClear() {
    if (!gLog.made) return;
    gLog.links.release();
    gLog.outbox.release();
    gLog.watches.release();
    gLog.made = false;
}

}  // namespace vx
