#include "core/base/Utf8.h"

namespace vx {

void putUtf8(Array<char>& out, u32 codePoint) {
    char bytes[4];
    char* end = putUtf8(bytes, codePoint);
    for (char* b = bytes; b < end; ++b) out.push(*b);
}

}  // namespace vx
