// Handle: the name of an entity (a note, a chord symbol, an automation point).
//
// One 64-bit value: the slot index in the low 32 bits, the slot's generation in
// the high 32. A slot reused after a delete gets a higher generation, so a handle
// kept past its entity's delete stops naming anything instead of naming the
// entity that took the slot. Generation 0 means no handle; the all-zero handle
// is the null handle. Handles compare as whole 64-bit values.
//
// The struct is laid out so that its bytes are the little-endian 64-bit value;
// code that stores or hashes a handle uses handleValue() and never its bytes.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct alignas(8) Handle {
    u32 index;
    u32 gen;
};
static_assert(sizeof(Handle) == 8);

constexpr Handle kNullHandle = {0, 0};

constexpr Handle makeHandle(u32 index, u32 gen) { return Handle{index, gen}; }

constexpr u64 handleValue(Handle h) { return (u64(h.gen) << 32) | u64(h.index); }

constexpr Handle handleFromValue(u64 value) { return Handle{u32(value), u32(value >> 32)}; }

// Any generation 0 is "no handle", whatever the index holds.
constexpr bool isNull(Handle h) { return h.gen == 0; }

constexpr bool operator==(Handle a, Handle b) { return handleValue(a) == handleValue(b); }

}  // namespace vx
