/*
 * Moves a `tsf` handle into a small allocated record and tears both down together.
 */
#include "core/audio/instruments/TsfBank.h"

namespace vx {

// A failed load needs no check here: its null passes straight through `wrapTsfBank`.
TsfBank* loadTsfBank(const char* path) { return wrapTsfBank(tsf_load_filename(path)); }

TsfBank* wrapTsfBank(tsf* font) {
    if (!font) return nullptr;
    TsfBank* bank = allocItems<TsfBank>(defaultAllocator(), 1);
    if (!bank) {
        tsf_close(font);
        return nullptr;
    }
    bank->font = font;
    return bank;
}

void releaseTsfBank(TsfBank* bank) {
    if (!bank) return;
    // Must precede the free, since the handle is read from the record.
    tsf_close(bank->font);
    freeItems(defaultAllocator(), bank, 1);
}

}  // namespace vx
