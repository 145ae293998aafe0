// Pieces of the sentences the core writes to people: refusals and counts.
//
// A refusal is one sentence written into the caller's error buffer; a count
// takes its noun's plural ending from the number. (Text.h formats into the
// same buffers with formatError and failWith; failf is the name the op and
// notation code write their many refusals with.)
#pragma once

#include "core/base/Types.h"

namespace vx {

// Formats a one-sentence refusal into `error` (`size` bytes), cut to fit; a
// null or empty buffer takes nothing.
void failf(char* error, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "s" for any count but one, so "%u bar%s" reads "1 bar", "0 bars", "2 bars".
inline const char* plural(u64 n) { return n == 1 ? "" : "s"; }

// The middle dot between the parts of a one-line summary: "bars 5-8 · 12 notes".
inline constexpr const char* kDot = " \xC2\xB7 ";

}  // namespace vx
