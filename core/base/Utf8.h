// UTF-8: one code point as its bytes, and outside texts made UTF-8.
//
// The JSON and XML readers decode escapes and character references with
// putUtf8, the importers turn UTF-16 into UTF-8. The caller hands in code
// points it has checked: a lone surrogate is written as its own three bytes
// rather than lost, and nothing past 0x10FFFF is passed in.
//
// Files from other programs carry names, lyrics and markers in whatever
// 8-bit encoding their maker used. Every importer passes such a text through
// toUtf8 (or toUtf8InPlace) once: a text that is already UTF-8 is kept, any
// other is read byte by byte in the encoding its format implies. Pure
// functions, any thread.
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

// The 8-bit encodings outside texts come in when they are not UTF-8.
enum class LegacyText : u8 {
    latin1,       // ISO 8859-1: every byte is its own code point
    windows1252,  // Latin-1 with printable characters at 0x80-0x9F
};

// True when the `length` bytes are well-formed UTF-8: no stray continuation
// byte, no overlong form, no surrogate, nothing past U+10FFFF.
bool isUtf8(const char* text, u64 length);

// The code point one byte of a `legacy` text stands for.
u32 legacyCodePoint(u8 byte, LegacyText legacy);

// Writes the `length` bytes of `text` as UTF-8 into `out` of `capacity` bytes
// with its NUL: as they are when they are UTF-8, else each byte read in
// `legacy`. The text is cut at a character boundary to fit; returns the bytes
// written before the NUL. A zero capacity takes nothing.
u64 toUtf8(const char* text, u64 length, LegacyText legacy, char* out, u64 capacity);

// A long text that should be UTF-8 but may hold stray bytes (a whole XML
// document), repaired: its well-formed characters kept, every other byte read
// in `legacy`. repairedUtf8Length gives the bytes that takes; repairUtf8
// writes them to `out`, which has room for that many, and returns the count.
u64 repairedUtf8Length(const char* text, u64 length, LegacyText legacy);
u64 repairUtf8(const char* text, u64 length, LegacyText legacy, char* out);

// The NUL-terminated text in a field of `capacity` bytes made UTF-8 in place
// by toUtf8; the rest of the field is zeroed.
void toUtf8InPlace(char* field, u64 capacity, LegacyText legacy);

}  // namespace vx
