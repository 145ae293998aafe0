// HandleMap: from a handle to a u32 (a position in an array, a number), found
// without walking the array that holds the handles.
//
// Open addressing with linear probing over a power-of-two table kept at most
// half full. A removal moves the slots after it back into the gap, so no
// deleted markers pile up and a map that lives through many puts and removals
// probes as a fresh one does. The map owns its slots on the allocator given to
// init; growth that cannot get memory is fatal, as an Array's is. Plain data,
// one thread at a time.
#pragma once

#include "core/base/Allocator.h"
#include "core/base/Handle.h"

namespace vx {

struct HandleMapSlot {
    u64 key;    // handleValue of the handle
    u32 value;
    u32 used;   // 0: the slot is empty
};

struct HandleMap {
    HandleMapSlot* slots;
    u32 capacity;  // a power of two, or 0
    u32 count;
    Allocator* alloc;

    // An empty map on `allocator` (null: defaultAllocator()); takes no memory
    // until the first put.
    void init(Allocator* allocator);
    // Frees the slots and empties the map; safe on a zeroed map. The map may
    // be used again.
    void release();

    // The value put for `h`; false, leaving *value alone, when there is none.
    bool find(Handle h, u32* value) const;
    // Puts `value` for `h`, replacing the one it had.
    void put(Handle h, u32 value);
    // Removes `h`; false when it was not there.
    bool remove(Handle h);
};

}  // namespace vx
