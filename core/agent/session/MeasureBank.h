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

}  // namespace vx
