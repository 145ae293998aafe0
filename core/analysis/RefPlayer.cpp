/*
 * Puts the reference player and its clock into their resting state and frees a beat track's
 * arrays.
 */
#include "core/analysis/RefPlayer.h"

#include <cstring>

namespace vx {

void RefClock::reset() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    source = 255;
    rate = 1.0;
    smoothedRate = 1.0;
}

void refReset(RefPlayer* player) {
    std::memset(static_cast<void*>(player), 0, sizeof *player);
    // Must follow the memset, which would zero the clock's source and rates.
    player->clock.reset();
    player->rate = 1.0;
    player->ready = 1;
    player->position = -1.0;
    player->pendingSeek = -1e9;
    player->lastSeen = -1e9;
}

void BeatTrack::destroy() {
    times.release();
    downbeats.release();
    text.release();
}

}  // namespace vx
