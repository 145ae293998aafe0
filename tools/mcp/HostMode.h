// Host mode: kivo-mcp plays the application's side of the app link without
// the application. It hosts song files from one library folder, runs the MCP
// host through the C API as the application would, serves its requests (the
// library, opening, making and bringing songs forward) every 5 ms, and at the
// end writes back the songs that changed. A song whose file changed on disk
// while it was hosted is never written over.
//
// One thread; it ends at the end of standard input or after `seconds`.
#pragma once

#include "core/base/Types.h"

namespace kivomcp {

// The file name a new song may take in the library for the name an AI app
// gave: one path component, with separators and control characters made
// "-", leading dots dropped, at most 100 bytes, "Untitled" when nothing is
// left. Writes at most `capacity` - 1 bytes and a NUL.
void songFileName(const char* name, char* out, vx::u32 capacity);

// Host mode as a whole: the exit code.
int hostMode(const char* songPath, const char* library, const char* folder, double seconds);

}  // namespace kivomcp
