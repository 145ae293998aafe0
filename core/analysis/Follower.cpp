/*
 * Gives a follower its allocator and fixed starting values, and later releases the memory its
 * entries hold.
 */
#include "core/analysis/Follower.h"

namespace vx {

void Follower::init(Allocator* allocator) {
    entries.init(allocator);
    counter = 0;
    index = -1;
    value = 0;
    pointer = nullptr;
    secondCounter = 0;
    values[0] = 1.0;
    values[1] = 0.0;
    values[2] = 1.0;
    values[3] = 1.0;
}

void Follower::destroy() { entries.release(); }

}  // namespace vx
