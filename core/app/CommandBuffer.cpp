/*
 * Gives both arrays the same allocator and releases them as a pair.
 */
#include "core/app/CommandBuffer.h"

namespace vx {

void CommandBuffer::init(Allocator* allocator) {
    entries.init(allocator);
    text.init(allocator);
}

void CommandBuffer::destroy() {
    entries.release();
    text.release();
}

}  // namespace vx
