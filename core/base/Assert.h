// The one assertion of the core. A broken invariant is fatal: the source path,
// the line and the expression go to standard error, then the process aborts.
// Operating errors (bad input, missing files, full disks) never come here; they
// return false, zero or null with a sentence.
#pragma once

namespace vx {

[[noreturn]] void assertFailed(const char* file, int line, const char* expression);

}  // namespace vx

// Split compound conditions into several asserts so the printed expression
// names the half that failed.
#define VX_ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : ::vx::assertFailed(__FILE__, __LINE__, #expression))
