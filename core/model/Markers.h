// Names cut to their fields, and the printable name of a key.
//
// Markers, clips and tracks carry names in fixed-size fields. A name longer than
// its field is cut without splitting a UTF-8 character, so every stored name
// stays valid UTF-8. The lookups of markers and key events by tick and bar are
// Document members (sectionAt, keyAt, keyAtBar).
//
// Pure functions; keyName reads the person's note-name convention.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"

namespace vx {

// The letters along the circle of fifths as steps (C 0 ... B 6): F C G D A E B.
extern const u8 kStepOfFifth[7];

// Zeroes the field of `size` bytes and copies `text` into it: at most size - 1
// bytes, cut back to the start of a character. Null or empty leaves it empty.
void copyBoundedName(char* field, u32 size, const char* text);

void setMarkerName(Marker* marker, const char* text);
void setMarkerCue(Marker* marker, const char* text);
void setClipName(char (&name)[32], const char* text);

// The name of a key (fifths -7 to 7, anything else read as 0) in the person's
// note names, with "m" after a minor key when it fits; NUL-terminated within
// `size`. Returns the bytes written.
u32 keyName(int fifths, bool minor, char* out, u32 size);

}  // namespace vx
