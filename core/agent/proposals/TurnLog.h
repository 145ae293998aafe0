// The turn-outcome log: what became of the assistant's turns (accepted,
// rejected, gone back, reverted), queued for the assistant service that ran
// the turn, and the undo positions after a linked turn's proposal went in.
//
// Only turns linked to a service turn are logged. Links are made by an
// embedding application's assistant loop; kivo-mcp runs none, so its log stays
// empty while every caller still reports. The lists are process-wide, made on
// first use, bounded (200 outcomes, 32 watches: the oldest goes first) and
// unlocked: every caller runs on the thread that owns the songs.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct AgentSong;

constexpr u32 kTurnKeyBytes = 40;
constexpr u32 kOutcomeCapacity = 200;
constexpr u32 kWatchCapacity = 32;

struct PendingOutcome {
    char key[kTurnKeyBytes];  // the link's key
    u8 outcome;
    u8 letter;                // 'A' to 'C' for an accepted version, else 0
    u8 reserved[2];
    i32 firstBar;             // -1: none
    i32 lastBar;
    char text[16];
};

struct UndoWatch {
    AgentSong* song;
    u32 turn;
    u32 undoLength;  // the undo stack's length after the acceptance
};

// Queues an outcome (codes up to 8) of a linked turn; nothing for an unlinked
// one or while the preference reportOutcomes is off.
void agentReportOutcome(AgentSong& song, u32 turn, u32 outcome, i32 firstBar, i32 lastBar, char letter,
                        const char* text);
// Remembers the undo position after a linked turn's proposal was accepted.
void agentWatchAccepted(AgentSong& song, u32 turn);
// Drops every link and watch of the song.
void agentTurnLogForget(AgentSong& song);

// The embedding application's loop links a song's turn to its service's key.
void agentTurnLogLink(AgentSong& song, u32 turn, const char* key);
// What is queued and watched, oldest first.
u32 agentPendingOutcomeCount();
const PendingOutcome* agentPendingOutcome(u32 i);
u32 agentUndoWatchCount();
const UndoWatch* agentUndoWatch(u32 i);
// Empties the log; for tests.
void agentTurnLogClear();

}  // namespace vx
