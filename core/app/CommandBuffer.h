// CommandBuffer: one song's list of application commands waiting to be carried
// out, with the texts they carry.
//
// The embedding application queues commands here (a menu choice, a shortcut, a
// request from the assistant pane) and drains them on its main thread; the
// core only makes and frees the buffer with its song. Entries name their text
// by offset into the pool so that the pool may grow without moving anything an
// entry holds. One thread at a time.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct CommandEntry {
    u32 command;     // a row of the command table
    u32 textOffset;  // into CommandBuffer::text
    u32 textLength;  // 0: no text
    u32 flags;       // the application's
};

struct CommandBuffer {
    Array<CommandEntry> entries;
    Array<char> text;  // every entry's text, each ended by a NUL

    // Empty entries and pool on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    // Frees both; safe on a zeroed buffer.
    void destroy();
};

}  // namespace vx
