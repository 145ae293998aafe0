// Writing UTF-8: one code point as its bytes.
//
// The JSON and XML readers decode escapes and character references with these,
// the importers turn UTF-16 into UTF-8. The caller hands in code points it
// has checked: a lone surrogate is written as its own three bytes rather than
// lost, and nothing past 0x10FFFF is passed in.
#pragma once

#include "core/base/Array.h"

namespace vx {

// Writes `codePoint` as one to four bytes at `out` (which has room for four)
// and returns the byte after them.
inline char* putUtf8(char* out, u32 codePoint) {
    if (codePoint < 0x80) {
        *out++ = char(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = char(0xC0 | (codePoint >> 6));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = char(0xE0 | (codePoint >> 12));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = char(0xF0 | (codePoint >> 18));
        *out++ = char(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = char(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// Appends `codePoint` as one to four bytes to `out`.
void putUtf8(Array<char>& out, u32 codePoint);

}  // namespace vx
