#include "core/base/Utf8.h"

#include <cstring>

#include "core/base/Text.h"

namespace vx {
namespace {

// Windows-1252 at 0x80-0x9F; the five bytes it leaves undefined keep their
// Latin-1 control code points, as Windows itself maps them.
constexpr u16 kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The bytes of the well-formed UTF-8 character at `p` (`left` bytes remain):
// 1-4, or 0 when no character starts there.
u32 sequenceLength(const u8* p, u64 left) {
    u8 b = p[0];
    if (b < 0x80) return 1;
    u32 need = 0;
    u8 low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) low = 0xA0;   // overlong below U+0800
        if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) low = 0x90;   // overlong below U+10000
        if (b == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (left <= need || p[1] < low || p[1] > high) return 0;
    for (u32 k = 2; k <= need; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return need + 1;
}

// A full field whose reader cut a UTF-8 text inside its last character: the
// length of the whole characters before that piece, else `length`.
u64 cutShortAt(const char* text, u64 length) {
    u64 lead = length;
    while (lead > 0 && length - lead < 3 && (u8(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return length;
    u8 b = u8(text[lead - 1]);
    u64 size = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (size == 0 || length - (lead - 1) >= size || !isUtf8(text, lead - 1)) return length;
    return lead - 1;
}

}  // namespace

void putUtf8(Array<char>& out, u32 codePoint) {
    char bytes[4];
    char* end = putUtf8(bytes, codePoint);
    for (char* b = bytes; b < end; ++b) out.push(*b);
}

bool isUtf8(const char* text, u64 length) {
    const u8* p = reinterpret_cast<const u8*>(text);
    for (u64 i = 0; i < length;) {
        u32 k = sequenceLength(p + i, length - i);
        if (!k) return false;
        i += k;
    }
    return true;
}

u64 repairedUtf8Length(const char* text, u64 length, LegacyText legacy) {
    const u8* p = reinterpret_cast<const u8*>(text);
    u64 n = 0;
    for (u64 i = 0; i < length;) {
        u32 k = sequenceLength(p + i, length - i);
        if (k) {
            n += k, i += k;
            continue;
        }
        char bytes[4];
        n += u64(putUtf8(bytes, legacyCodePoint(p[i++], legacy)) - bytes);
    }
    return n;
}

u64 repairUtf8(const char* text, u64 length, LegacyText legacy, char* out) {
    const u8* p = reinterpret_cast<const u8*>(text);
    char* at = out;
    for (u64 i = 0; i < length;) {
        u32 k = sequenceLength(p + i, length - i);
        if (k) {
            std::memcpy(at, p + i, k);
            at += k, i += k;
            continue;
        }
        at = putUtf8(at, legacyCodePoint(p[i++], legacy));
    }
    return u64(at - out);
}

u32 legacyCodePoint(u8 byte, LegacyText legacy) {
    if (legacy == LegacyText::windows1252 && byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
    return byte;
}

u64 toUtf8(const char* text, u64 length, LegacyText legacy, char* out, u64 capacity) {
    if (capacity == 0) return 0;
    if (!text) length = 0;
    u64 n = 0;
    if (isUtf8(text, length)) {
        n = utf8Cut(text, length, capacity - 1);
        if (n) std::memmove(out, text, n);
    } else {
        for (u64 i = 0; i < length; ++i) {
            char bytes[4];
            char* end = putUtf8(bytes, legacyCodePoint(u8(text[i]), legacy));
            u64 k = u64(end - bytes);
            if (n + k > capacity - 1) break;
            std::memcpy(out + n, bytes, k);
            n += k;
        }
    }
    out[n] = 0;
    return n;
}

void toUtf8InPlace(char* field, u64 capacity, LegacyText legacy) {
    if (!field || capacity == 0) return;
    u64 length = strnlen(field, capacity);
    if (length == capacity) length = capacity - 1;  // a field without its NUL
    const bool full = length == capacity - 1;
    u64 n = 0, take = 0;
    if (isUtf8(field, length)) {
        n = take = length;
    } else if (u64 whole = full ? cutShortAt(field, length) : length; whole < length) {
        n = take = whole;
    } else {
        // How many bytes fit once converted, then the conversion from the
        // back: each byte grows, so a write never reaches a byte not yet read.
        for (; take < length; ++take) {
            char bytes[4];
            u64 k = u64(putUtf8(bytes, legacyCodePoint(u8(field[take]), legacy)) - bytes);
            if (n + k > capacity - 1) break;
            n += k;
        }
        u64 at = n;
        for (u64 i = take; i-- > 0;) {
            char bytes[4];
            u64 k = u64(putUtf8(bytes, legacyCodePoint(u8(field[i]), legacy)) - bytes);
            at -= k;
            std::memcpy(field + at, bytes, k);
        }
    }
    std::memset(field + n, 0, capacity - n);
}

}  // namespace vx
