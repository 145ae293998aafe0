#include "core/agent/references/Readers.h"

namespace vx {

void tally(Array<Count>*, const char*, unsigned) {}

void sortCounts(Array<Count>*) {}

bool referenceMelodyBlock(const Document&, const char*, const RefKey*, const MelodyRange&, Array<char>*) {
    return false;
}

}  // namespace vx
