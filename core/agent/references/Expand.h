// Borrowing from a reference: a write_part or compose_song call whose
// arguments carry "from_reference" is rewritten into an ordinary call of the
// same tool (write_part gets a "text" and "fill"; compose_song a "song_chart",
// "chart_bar" and a melody part in "more_parts") with a note that says what
// was taken. The song itself is only read.
#pragma once

#include "core/base/Arena.h"
#include "core/base/Array.h"

namespace vx {

struct AgentSong;
struct Document;
struct JsonValue;

// On true `newArgs` holds the call to run (the arguments unchanged when there
// is nothing to take) and `note` what was taken (may stay empty); on false
// `error` holds the reason and nothing else is filled. Both arrays are
// emptied first.
bool referenceExpand(AgentSong& song, const char* tool, const char* argsText, Array<char>* newArgs,
                     Array<char>* note, char* error, unsigned errorSize);

// Formats a refusal into `error` and frees the call's arena; the caller then
// answers false.
bool refuse(Arena& arena, char* error, unsigned errorSize, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The reference's bars to take: `bars` (null when the call gave none) as a
// shown range of the reference, else its first `defaultCount` bars; a range
// past the end is cut to it, and to 64 bars. False with a sentence in `error`.
bool barsOf(const Document& reference, const char* bars, unsigned defaultCount, unsigned* first, unsigned* last,
            char* error, unsigned errorSize);

// Appends the object's members except those named in `skip` as "name":value
// pairs, a comma before each but the very first written (`first` is shared
// with the caller's own members).
void copyMembers(const JsonValue* object, const char* const* skip, unsigned skipCount, Array<char>* out,
                 bool* first);

}  // namespace vx
