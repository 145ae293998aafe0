// A song file's references index on arbitrary bytes: whatever reads must write
// back as an index that reads to the same records, and finding a reference by
// any name must answer without touching memory it shouldn't.
#include <cstdlib>
#include <cstring>

#include "core/agent/references/References.h"

using namespace vx;

namespace {

void readAndWrite(ProjectExtras* extras, Array<ReferenceEntry>* list) {
    readIndex(*extras, list);
    if (!writeIndex(extras, *list)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProjectExtras extras;
    extras.init(nullptr);
    if (!extras.setEntry(kIndex, data, size)) std::abort();
    Array<ReferenceEntry> first, second, third;
    first.init(nullptr);
    second.init(nullptr);
    third.init(nullptr);
    // Whatever was read survives a write; after one write (tempos rounded to
    // what the index prints) a record reads back byte for byte.
    readAndWrite(&extras, &first);
    readAndWrite(&extras, &second);
    readAndWrite(&extras, &third);
    if (first.count != second.count || second.count != third.count) std::abort();
    if (third.count && std::memcmp(second.items, third.items, u64(third.count) * sizeof(ReferenceEntry)) != 0)
        std::abort();
    ReferenceEntry found;
    char error[300];
    const char* probe = first.count ? first[first.count - 1].name : "x";
    referenceFind(extras, probe, &found, error, sizeof error);
    referenceFind(extras, nullptr, &found, error, sizeof error);
    Array<char> line;
    line.init(nullptr);
    referenceOutlineLine(extras, &line);
    line.release();
    first.release();
    second.release();
    third.release();
    extras.destroy();
    return 0;
}
