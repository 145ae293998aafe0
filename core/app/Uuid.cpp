#include "core/app/Uuid.h"

#include <cstring>
#include <ctime>

#include "core/base/Files.h"

namespace vx {

namespace {

// Fallback generator for a system without a readable random device: splitmix64,
// seeded once from the processor clock, a stack address and the wall clock so
// that two processes started together still differ.
u64 gRandomState = 0;
bool gRandomSeeded = false;

u64 nextRandom() {
    if (!gRandomSeeded) {
        int local = 0;
        u64 seed = u64(clock()) << 32;
        seed ^= u64(reinterpret_cast<uintptr_t>(&local));
        seed ^= u64(time(nullptr)) * 0x9E3779B97F4A7C15ull;
        gRandomState = seed;
        gRandomSeeded = true;
    }
    gRandomState += 0x9E3779B97F4A7C15ull;
    u64 z = gRandomState;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isDashPosition(u32 i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

bool operator==(const Uuid& a, const Uuid& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

bool uuidIsNil(const Uuid& id) {
    for (u8 b : id.bytes)
        if (b) return false;
    return true;
}

Uuid newUuid() {
    Uuid id;
    if (!secureRandom(id.bytes, 16)) {
        for (u32 half = 0; half < 2; ++half) {
            u64 value = nextRandom();
            for (u32 i = 0; i < 8; ++i) id.bytes[half * 8 + i] = u8(value >> (8 * i));
        }
    }
    id.bytes[6] = u8((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = u8((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

u32 formatUuid(const Uuid& id, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    u32 at = 0;
    for (u32 i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = kDigits[id.bytes[i] >> 4];
        out[at++] = kDigits[id.bytes[i] & 15];
    }
    out[at] = 0;
    return at;
}

bool parseUuid(const char* text, Uuid* out) {
    if (!text || !out) return false;
    // Bounded so an unterminated or very long text is never walked past 37 bytes.
    if (strnlen(text, kUuidTextCapacity) != kUuidTextLength) return false;
    u32 byte = 0;
    for (u32 i = 0; i < kUuidTextLength;) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // Every group holds whole bytes, so a digit pair never straddles a dash.
        out->bytes[byte++] = u8(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace vx
