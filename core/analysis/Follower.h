// The follower every per-song session keeps ready for an embedding
// application. Nothing in this system reads or writes it beyond its set-up, so
// its fields carry their starting values and no further meaning here.
#pragma once

#include "core/base/Array.h"

namespace vx {

struct FollowerEntry {
    u8 bytes[16];
};

struct Follower {
    Array<FollowerEntry> entries;
    u32 counter;
    i32 index;
    u64 value;
    void* pointer;
    u32 secondCounter;
    f64 values[4];

    // Empty entries on `allocator` (null: the default one); counter 0, index -1,
    // value 0, pointer null, second counter 0, values 1, 0, 1, 1.
    void init(Allocator* allocator);
    // Frees the entries and leaves the array empty.
    void destroy();
};

}  // namespace vx
