// Uuid: the 16-byte random id of a song and of an assistant conversation thread.
//
// Ids are version 4 of RFC 4122 and are written as 36 characters, upper-case
// hexadecimal in groups 8-4-4-4-12 ("0123ABCD-..."); either case is read back.
// The all-zero id stands for no id. New ids come from the system's random
// device; they are made on one thread at a time (the fallback generator is
// unlocked).
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Uuid {
    u8 bytes[16];
};

// Characters of the text form, and the buffer it needs with its terminator.
constexpr u32 kUuidTextLength = 36;
constexpr u32 kUuidTextCapacity = 37;

bool operator==(const Uuid& a, const Uuid& b);
inline bool operator!=(const Uuid& a, const Uuid& b) { return !(a == b); }

// True when every byte is zero (no id).
bool uuidIsNil(const Uuid& id);

// A fresh random id with the version (4) and variant (10) bits set.
Uuid newUuid();

// Writes the 36 characters and a terminator into `out` (at least 37 bytes);
// returns 36. Never fails.
u32 formatUuid(const Uuid& id, char* out);

// Reads exactly 36 characters with "-" at 8, 13, 18 and 23 and hexadecimal
// digits of either case everywhere else. Bytes are stored as they are read, so
// on false `out` may be partly written; callers use it only on true.
bool parseUuid(const char* text, Uuid* out);

}  // namespace vx
