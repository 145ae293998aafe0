// Pedal and lyrics lines come from the AI app as text. The input is read as
// one bar's pedal words and as one bar's syllables on a song of 4/4 bars.
// Nothing may crash or leak; every pedal step lies inside the bar in time
// order, every syllable fits its 22 bytes, and a refusal's sentence is set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/agent/text/PedalLyrics.h"
#include "core/model/Document.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vx;
    static Document* doc = [] {
        auto* d = new Document();
        d->init(nullptr);
        return d;
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    char error[200];
    Array<PedalStep> steps;
    steps.init(nullptr);
    error[0] = 0;
    std::string copy = text;
    if (parsePedalLine(*doc, 0, copy.data(), steps, error, sizeof error)) {
        for (u32 i = 0; i < steps.count; ++i) {
            check(steps[i].tick >= 0 && steps[i].tick < 3840 && steps[i].value <= 127);
            if (i) check(steps[i].tick > steps[i - 1].tick);
        }
    } else {
        check(error[0] != 0);
    }
    steps.release();
    Array<LyricSyllable> syllables;
    syllables.init(nullptr);
    error[0] = 0;
    copy = text;
    if (parseLyricsLine(0, 1, copy.data(), syllables, error, sizeof error)) {
        for (const LyricSyllable& s : syllables) check(std::strlen(s.text) <= kMaxSyllable);
    } else {
        check(error[0] != 0);
    }
    syllables.release();
    return 0;
}
