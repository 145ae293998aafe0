#include "core/agent/references/Readers.h"

namespace vx {

const char* const kSources[3] = {"the file's chord symbols", "named from the notes",
                                 "implied by the tune alone: there's no accompaniment to hear"};

u8 referenceHarmony(const Document&, const RefKey&, unsigned, unsigned, Array<char>* out) {
    out->clear();
    return kHarmonyFromTune;
}

void referenceDegree(const char*, const RefKey&, char* out, unsigned outSize) {
    if (out && outSize) out[0] = 0;
}

void ascii(const char*, char* out, unsigned outSize) {
    if (out && outSize) out[0] = 0;
}

}  // namespace vx
