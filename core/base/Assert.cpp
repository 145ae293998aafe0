/*
 * Prints the failed check to standard error, flushes it, then aborts without returning.
 */
#include "core/base/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace vx {

void assertFailed(const char* file, int line, const char* expression) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vx
