// TsfBank: a loaded SoundFont bank as the rest of the core holds it.
//
// The bank owns one `tsf` handle; every instrument made from it plays its own
// copy (`tsf_copy`), so instruments keep working after the bank is released:
// the bank's data goes only when its last handle closes. The small record
// comes from defaultAllocator(). Load and release on the control side.
#pragma once

#include "core/audio/instruments/Tsf.h"

namespace vx {

struct TsfBank {
    tsf* font;
};

// `tsf_load_filename`, then `wrapTsfBank`; null when the file cannot be loaded.
TsfBank* loadTsfBank(const char* path);
// A new bank owning `font`; null for a null font. When the record cannot be
// had the font is closed and null returned.
TsfBank* wrapTsfBank(tsf* font);
// Closes the bank's handle and frees the record; null is ignored.
void releaseTsfBank(TsfBank* bank);

}  // namespace vx
