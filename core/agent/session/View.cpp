/*
 * Builds a window's saved state by starting from `shown` and overwriting the parts that the
 * session and the expanded list hold.
 */
#include "core/agent/session/View.h"

#include <cstring>

#include "core/agent/session/Session.h"

namespace vx {

void View::captureState(ViewState* out) const {
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    *out = shown;
    if (session) {
        out->caretStep = session->caretStep;
        out->speed = session->playback.speed;
    }
    u32 n = expanded.count < kViewExpandedCapacity ? expanded.count : kViewExpandedCapacity;
    // Clears what `shown` brought along, so slots past `n` are zero.
    std::memset(out->expanded, 0, sizeof out->expanded);
    if (n) std::memcpy(out->expanded, expanded.items, n * sizeof(u32));
    out->expandedCount = n;
}

}  // namespace vx
