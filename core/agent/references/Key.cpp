#include <cstring>

#include "core/agent/references/Readers.h"

namespace vx {

i32 fifthsOf(i32, bool) { return 0; }

void referenceKey(const Document&, RefKey* out) { std::memset(out, 0, sizeof *out); }

}  // namespace vx
