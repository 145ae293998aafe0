#include "core/model/Library.h"

#include <cstring>

#include "core/base/Text.h"

namespace vx {

u32 takeLibraryId(u32* next, u32 wanted) {
    if (wanted) {
        // The id after the last one cannot be stored; the counter then stays
        // where it is and simply never reaches it in practice.
        if (wanted != 0xFFFFFFFFu && wanted >= *next) *next = wanted + 1;
        return wanted;
    }
    u32 id = *next;
    if (id == 0) return 0;  // ran past 0xFFFFFFFF
    *next = id + 1;         // wraps to 0 after the last id: no more ids
    return id;
}

u32 copyTextCut(char* out, u32 size, const char* text) {
    if (size == 0) return 0;
    std::memset(out, 0, size);
    if (!text) return 0;
    u32 n = u32(utf8Cut(text, strnlen(text, size), size - 1));
    std::memcpy(out, text, n);
    return n;
}

u32 copyBytesCut(char* out, u32 size, const char* text) {
    if (size == 0) return 0;
    std::memset(out, 0, size);
    if (!text) return 0;
    u32 n = u32(strnlen(text, size - 1));
    std::memcpy(out, text, n);
    return n;
}

bool fieldClean(const char* field, u32 size) {
    u32 n = u32(strnlen(field, size));
    if (n == size) return false;
    for (u32 i = n; i < size; ++i) {
        if (field[i] != 0) return false;
    }
    return true;
}

}  // namespace vx
