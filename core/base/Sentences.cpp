/*
 * Formats a printf-style refusal into the caller's buffer, where vsnprintf cuts and terminates it.
 */
#include "core/base/Sentences.h"

#include <cstdarg>
#include <cstdio>

namespace vx {

void failf(char* error, u32 size, const char* format, ...) {
    if (!error || !size) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, size, format, args);
    va_end(args);
}

}  // namespace vx
