// View: the window that shows one song, as far as the core needs it: what a
// save writes into "view.json". The embedding application keeps its own
// window state in `shown`; the session holds what outlives a window (the
// caret's step length and the playback speed).
#pragma once

#include "core/base/Array.h"
#include "core/io/song/SideEntries.h"

namespace vx {

struct Session;

struct View {
    Session* session;   // may be null
    ViewState shown;    // zoom, scroll, caret, display switches, panes and workspace
    Array<u32> expanded;  // the items the person opened, two 16-bit numbers each

    // Fills `out` (zeroed first) from the view and its session; at most
    // kViewExpandedCapacity expanded items are kept, later ones dropped.
    void captureState(ViewState* out) const;
};

}  // namespace vx
