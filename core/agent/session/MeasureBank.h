// The SoundFont bank the compose tools render with when they measure how a
// part sounds. Process-wide: set once at start-up, before any song is served,
// by the embedding program; not owned here (the bank lives as long as the
// process). Null: none, and the measuring tools say so.
#pragma once

namespace vx {

struct TsfBank;

void agentSetMeasureBank(TsfBank* bank);
// A bank still loading elsewhere: the first agentMeasureBank() call runs
// `finish(user)` on its own thread before answering, and `finish` sets the
// bank (or leaves none). A null `finish` forgets a pending one.
void agentSetMeasureBankPending(void (*finish)(void* user), void* user);
TsfBank* agentMeasureBank();
// Why a bank the program was given did not load ("the file is damaged: ..."),
// kept so that measure and check can say so beside what they measured;
// null clears it. agentMeasureBankFailure answers null when nothing failed.
void agentSetMeasureBankFailure(const char* why);
const char* agentMeasureBankFailure();

}  // namespace vx
