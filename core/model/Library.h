// What the asset libraries of a song share: ids handed out by a counter, and
// names copied into fixed-size fields.
//
// Each library keeps a counter of the next id (1 in a new library). A record
// may ask for an id of its own (a song file or a song image restores the ids it
// stored); the counter then moves above it, so later records never take it.
#pragma once

#include "core/base/Types.h"

namespace vx {

// The id a new record gets: `wanted` when it is not 0 (the caller has checked
// that no record holds it), with the counter raised above it; otherwise the
// counter's value, the counter moving on. 0 once the counter has run past the
// last id, so a library can never hand out id 0 or an id twice by wrapping.
u32 takeLibraryId(u32* next, u32 wanted);

// Zeroes the field of `size` bytes, then copies at most size - 1 bytes of
// `text` (null: empty), moving the cut back so that no UTF-8 character is
// split. Gives the bytes copied.
u32 copyTextCut(char* out, u32 size, const char* text);

// The same, but cut at size - 1 bytes whatever the characters are.
u32 copyBytesCut(char* out, u32 size, const char* text);

// True when the field of `size` bytes holds a NUL with only zeros after it.
bool fieldClean(const char* field, u32 size);

}  // namespace vx
