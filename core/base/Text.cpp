/*
 * Builds growing text in an Array<char> and copies or formats text into fixed buffers. The
 * appending functions reserve a byte beyond the text, which textCStr fills with a NUL. Existing
 * text copied into a fixed buffer is cut by utf8Cut, while formatted text is cut by vsnprintf.
 */
#include "core/base/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vx {

void textAddBytes(Array<char>& out, const char* bytes, u64 length) {
    if (length == 0) return;
    u64 grown = u64(out.count) + length;
    // The count is 32 bits wide; the strict limit also leaves room for the spare byte.
    bool fits = grown < 0xFFFFFFFFull;
    VX_ASSERT(fits);
    out.reserve(grown + 1);
    std::memcpy(out.items + out.count, bytes, length);
    out.count = u32(grown);
}

void textAdd(Array<char>& out, const char* s) {
    if (s) textAddBytes(out, s, std::strlen(s));
}

void textAddf(Array<char>& out, const char* format, ...) {
    // Most texts fit the local buffer, so they are formatted once; a longer one
    // is formatted a second time straight into the reserved space.
    char local[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int length = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    // 1023 characters and the NUL fill the local buffer; from 1024 on the text was cut and is
    // formatted again.
    if (length >= 0 && length <= 1023) {
        textAddBytes(out, local, u64(length));
    } else if (length > 0) {
        u64 grown = u64(out.count) + u64(length);
        bool fits = grown < 0xFFFFFFFFull;
        VX_ASSERT(fits);
        out.reserve(grown + 1);
        std::vsnprintf(out.items + out.count, u64(length) + 1, format, again);
        out.count = u32(grown);
    }
    va_end(again);
}

const char* textCStr(Array<char>& out) {
    out.reserve(u64(out.count) + 1);
    out.items[out.count] = '\0';
    return out.items;
}

u64 utf8Cut(const char* text, u64 length, u64 limit) {
    if (length <= limit) return length;
    // A byte 10xxxxxx continues the character before it.
    u64 n = limit;
    while (n > 0 && (static_cast<u8>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void copyCut(char* field, u64 capacity, const char* text) {
    if (!capacity) return;
    if (!text) text = "";
    // With capacity 4, "abcdef" measures 4, is cut to 3 and leaves one zero byte.
    u64 n = utf8Cut(text, strnlen(text, capacity), capacity - 1);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, capacity - n);
}

void formatError(char* error, u32 size, const char* format, ...) {
    if (!error || !size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, size, format, args);
    va_end(args);
}

bool failWith(char* error, u32 size, const char* format, ...) {
    if (!error || !size) return false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, size, format, args);
    va_end(args);
    return false;
}

void copyError(char* error, u32 size, const Array<char>& text) {
    if (!error || !size) return;
    u64 n = utf8Cut(text.items, text.count, size - 1);
    // An empty text may have no items to copy from; the NUL is still written.
    if (n) std::memcpy(error, text.items, n);
    error[n] = 0;
}

}  // namespace vx
