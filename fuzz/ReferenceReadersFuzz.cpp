// The readers of an opened reference on any MIDI file: the bytes after the
// first line are imported as a reference is, and the key, the harmony of up to
// 64 bars with each chord as a degree, and the melody block (its part named by
// the first line, after an options byte) are read. Every answer must be whole
// text: a key with its fit between 0 and 1, a box a bar, a degree for every
// chord, a melody block made of lines.
#include <cstdlib>
#include <cstring>

#include "core/agent/references/Readers.h"
#include "core/agent/references/References.h"
#include "core/agent/text/AgentText.h"
#include "core/model/Document.h"

using namespace vx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    u8 options = data[0];
    char part[64] = {};
    size_t at = 1;
    while (at < size && data[at] != '\n' && at - 1 + 1 < sizeof part) {
        part[at - 1] = char(data[at]);
        ++at;
    }
    if (at < size && data[at] == '\n') ++at;
    Document doc;
    doc.init(nullptr);
    char error[300];
    if (importSymbolic(kReferenceMidi, data + at, size - at, &doc, error, sizeof error)) {
        RefKey key;
        referenceKey(doc, &key);
        if (key.tonic < 0 || key.tonic > 11 || !(key.fit >= 0 && key.fit <= 1.0001f)) std::abort();
        if (key.fifths != fifthsOf(key.tonic, key.minor)) std::abort();
        if (std::strlen(key.colour) >= sizeof key.colour) std::abort();

        u32 bars = songBarCount(doc);
        u32 first = bars ? (options & 0x0F) % bars : 0;
        u32 last = bars - 1;
        u32 harmonyLast = last - first > 63 ? first + 63 : last;
        Array<char> boxes;
        boxes.init(nullptr);
        referenceHarmony(doc, key, first, harmonyLast, &boxes);
        u32 count = 0;
        for (u32 k = 0; k < boxes.count; k += u32(std::strlen(boxes.items + k)) + 1) {
            const char* box = boxes.items + k;
            if (!*box || std::strlen(box) >= 160) std::abort();
            char degree[64];
            referenceDegree(box, key, degree, sizeof degree);
            if (!degree[0]) std::abort();
            ++count;
        }
        if (count != harmonyLast - first + 1) std::abort();
        boxes.release();

        u32 window = (options & 0x10) ? 31 : 15;
        MelodyRange range{first, last - first > window ? first + window : last, last, bars};
        Array<char> out;
        out.init(nullptr);
        bool failed = referenceMelodyBlock(doc, part, (options & 0x20) ? nullptr : &key, range, &out);
        if (out.count == 0 || out.items[out.count - 1] != '\n') std::abort();
        if (failed && !part[0]) std::abort();
        if (std::memchr(out.items, 0, out.count)) std::abort();
        out.release();
    }
    doc.destroy();
    return 0;
}
