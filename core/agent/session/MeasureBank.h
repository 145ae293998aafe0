// The SoundFont bank the compose tools render with when they measure how a
// part sounds. Process-wide: set once at start-up, before any song is served,
// by the embedding program; not owned here (the bank lives as long as the
// process). Null: none, and the measuring tools say so.
#pragma once

namespace vx {

struct TsfBank;

void agentSetMeasureBank(TsfBank* bank);
TsfBank* agentMeasureBank();

}  // namespace vx
