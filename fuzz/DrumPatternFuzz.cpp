// Drum patterns come from the AI app as text. The input is read as a pattern
// over bars 1 to 64 of 3840 ticks each. Nothing may crash or leak; every hit
// lies inside its bar and a refusal's sentence is set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/agent/text/DrumWords.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool barLength(void*, int bar, long long* length, char* error, unsigned capacity) {
    if (bar < 1 || bar > 64) {
        std::snprintf(error, capacity, "is outside the bars given (1-64)");
        return false;
    }
    *length = 3840;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    std::string text(reinterpret_cast<const char*>(data), size);
    char error[300];
    Array<DrumHit> hits;
    hits.init(nullptr);
    if (parseDrumPattern(text.c_str(), barLength, nullptr, &hits, error, sizeof error)) {
        for (u32 i = 0; i < hits.count; ++i) {
            const DrumHit& h = hits[i];
            check(h.bar >= 1 && h.bar <= 64 && h.tick >= 0 && h.length > 0 && h.tick + h.length <= 3840);
            check(h.velocity <= 127 && h.rudiment <= 2);
        }
    } else {
        check(error[0] != 0);
    }
    hits.release();
    return 0;
}
