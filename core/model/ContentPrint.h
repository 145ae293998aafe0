// The mixing the song's fingerprints share (DocumentHash.cpp, EntityStore.cpp):
// 64-bit words folded one at a time into a state, and a finishing avalanche
// that spreads every bit, so that prints added together stay apart.
#pragma once

#include <cstring>

#include "core/base/Types.h"

namespace vx {

// Where every print starts: FNV-1a's offset basis, as the fingerprints always have.
constexpr u64 kPrintSeed = 14695981039346656037ull;

inline u64 printWord(u64 state, u64 word) {
    constexpr u64 kMul1 = 0x9E3779B97F4A7C15ull;
    constexpr u64 kMul2 = 0xC2B2AE3D27D4EB4Full;
    u64 k = word * kMul2;
    k = (k << 31) | (k >> 33);
    state ^= k * kMul1;
    return ((state << 27) | (state >> 37)) * kMul1 + 0x52DCE729u;
}

// `size` bytes eight at a time, the last word padded with zeros.
inline u64 printBytes(u64 state, const void* data, u64 size) {
    const u8* p = static_cast<const u8*>(data);
    for (; size >= 8; size -= 8, p += 8) {
        u64 word;
        std::memcpy(&word, p, 8);
        state = printWord(state, word);
    }
    if (size) {
        u64 word = 0;
        std::memcpy(&word, p, size);
        state = printWord(state, word);
    }
    return state;
}

inline u64 printFinish(u64 state) {
    state ^= state >> 33;
    state *= 0xFF51AFD7ED558CCDull;
    return state ^ (state >> 33);
}

}  // namespace vx
