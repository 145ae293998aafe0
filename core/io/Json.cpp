#include "core/base/Utf8.h"
#include "core/io/Json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/Assert.h"
#include "core/base/Text.h"

namespace vx {
namespace {

// ---- writer helpers ---------------------------------------------------------

// x as the shortest text that strtod reads back as x, by the rule of trying
// precisions in turn: "%.*f" for 0 and for 1e-5 <= |x| < 1e15 (0 to 20
// decimals, 20 when none reads back), "%.*g" with 1 to 17 digits otherwise.
// The loop starts at the first precision that can possibly read back, found
// from the shortest round-trip digits: a text that reads back as x is a decimal
// inside x's rounding interval, so it has at least as many significant digits
// as the shortest such decimal. Skipping precisions that cannot succeed gives
// the same text as starting from 0, usually on the first try.
// Decimals of the fixed form: enough for any double from 1e-5 up.
constexpr int kMaxFixedDecimals = 24;

u32 formatNumber(double x, char* out, u32 capacity) {
    if (!std::isfinite(x)) x = 0;
    double magnitude = std::fabs(x);
    int digits = 1;
    int exponent10 = 0;
    if (x != 0) {
        char shortest[40];  // at most 24 bytes: -d.dddddddddddddddde-ddd
        std::to_chars_result made = std::to_chars(shortest, shortest + sizeof shortest, x, std::chars_format::scientific);
        *made.ptr = '\0';
        char* p = shortest;
        if (*p == '-') ++p;
        digits = 0;
        while (*p != 'e') {
            if (*p != '.') ++digits;
            ++p;
        }
        ++p;
        bool negativeExponent = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        for (; *p; ++p) exponent10 = exponent10 * 10 + (*p - '0');
        if (negativeExponent) exponent10 = -exponent10;
    }
    int length = 0;
    if (x == 0 || (magnitude >= 1e-5 && magnitude < 1e15)) {
        int precision = x == 0 ? 0 : digits - exponent10 - 1;
        // 17 significant digits below 1e-4 need up to 21 decimals; the loop
        // stops at the first text that reads back as the same double.
        if (precision < 0) precision = 0;
        if (precision > kMaxFixedDecimals) precision = kMaxFixedDecimals;
        for (; precision <= kMaxFixedDecimals; ++precision) {
            length = std::snprintf(out, capacity, "%.*f", precision, x);
            if (std::strtod(out, nullptr) == x) break;
        }
        if (length == 2 && out[0] == '-' && out[1] == '0') {
            out[0] = '0';
            out[1] = '\0';
            length = 1;
        }
    } else {
        for (int precision = digits; precision <= 17; ++precision) {
            length = std::snprintf(out, capacity, "%.*g", precision, x);
            if (std::strtod(out, nullptr) == x) break;
        }
    }
    return u32(length);
}

void appendQuoted(Array<char>& out, const char* s) {
    if (!s) s = "";
    static const char kHex[] = "0123456789abcdef";
    textAddBytes(out, "\"", 1);
    const char* run = s;
    for (const char* p = s;; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        if (p > run) textAddBytes(out, run, u64(p - run));
        run = p + 1;
        if (c == 0) break;
        char escape[6] = {'\\', 0, 0, 0, 0, 0};
        u32 length = 2;
        switch (c) {
        case '"': escape[1] = '"'; break;
        case '\\': escape[1] = '\\'; break;
        case '\t': escape[1] = 't'; break;
        case '\n': escape[1] = 'n'; break;
        case '\r': escape[1] = 'r'; break;
        default:
            escape[1] = 'u';
            escape[2] = '0';
            escape[3] = '0';
            escape[4] = kHex[c >> 4];
            escape[5] = kHex[c & 15];
            length = 6;
            break;
        }
        textAddBytes(out, escape, length);
    }
    textAddBytes(out, "\"", 1);
}

// ---- reader ----------------------------------------------------------------
//
// The reader keeps its place in a local pointer and inlines the common forms
// (a short name without escapes, a short string, a number of up to eight
// digits before and after the point, single spaces), so that most bytes cost
// no call and few branches that depend on the text; every other form goes
// to the general routines below, which decide as they always have.

enum : u8 { kSpace = 1, kNumberByte = 2 };

struct CharClasses {
    u8 of[256];
    constexpr CharClasses() : of() {
        of[u8(' ')] = kSpace;
        of[u8('\t')] = kSpace;
        of[u8('\n')] = kSpace;
        of[u8('\r')] = kSpace;
        for (const char* p = "+-0123456789.eE"; *p; ++p) of[u8(*p)] = kNumberByte;
    }
};
constexpr CharClasses kClasses;

// Exact powers of ten: every one up to 1e22 is a double without rounding.
constexpr double kPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr u64 kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

constexpr u32 kMaxNesting = 256;
constexpr u32 kMaxNumberBytes = 63;

// Member names repeat all through a document ("id", "tick", "fret"): each
// short name is made once and shared by every member that bears it, which
// saves the arena a copy per member. A name's slot is found from its bytes;
// a slot taken by another name is simply overwritten.
constexpr u32 kNameSlots = 512;
constexpr u32 kMaxSharedName = 24;

// Masks of the first n bytes of a word, n from 0 to 8.
constexpr u64 kLeadingBytes[] = {0,
                                 0xFFull,
                                 0xFFFFull,
                                 0xFFFFFFull,
                                 0xFFFFFFFFull,
                                 0xFFFFFFFFFFull,
                                 0xFFFFFFFFFFFFull,
                                 0xFFFFFFFFFFFFFFull,
                                 ~0ull};

struct SharedName {
    const char* text;  // null: free; else zero-padded to whole words
    u32 length;
    u32 hash;
};

struct Parser {
    const char* at;  // where the general routines read; the loops keep their own copy
    const char* end;
    Arena* arena;
    u32 nesting;
    const JsonDefer* defer;  // null: every value is built
    bool build;              // false while checking a deferred array: no node, no copy
    bool inList;             // parsing the items of the root's deferred list
    JsonValue sink;          // what a check writes its values into
    SharedName names[kNameSlots];
};

#define VX_INLINE __attribute__((always_inline)) inline

u64 load8(const char* p) {
    u64 word;
    std::memcpy(&word, p, 8);
    return word;
}

__attribute__((noinline)) const char* skipSpaceRun(const char* at, const char* end) {
    // Written files indent with runs of spaces: eight at a time first.
    if (at < end && *at == '\n') {
        ++at;
        constexpr u64 kEightSpaces = 0x2020202020202020ull;
        while (end - at >= 8 && load8(at) == kEightSpaces) at += 8;
    }
    while (at < end && kClasses.of[u8(*at)] == kSpace) ++at;
    return at;
}

// Most values follow one space or none: that much is decided inline.
VX_INLINE const char* skipSpace(const char* at, const char* end) {
    if (at < end && u8(*at) > u8(' ')) return at;
    if (end - at >= 2 && *at == ' ' && u8(at[1]) > u8(' ')) return at + 1;
    return skipSpaceRun(at, end);
}

// Finds the first quotation mark or backslash in [p, end), or end.
const char* findQuoteOrBackslash(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        u32 hits = u32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, slash))));
        if (hits) return p + std::countr_zero(hits);
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr u64 kOnes = 0x0101010101010101ull;
        constexpr u64 kHighs = 0x8080808080808080ull;
        while (end - p >= 8) {
            u64 word = load8(p);
            u64 quotes = word ^ (kOnes * u8('"'));
            u64 slashes = word ^ (kOnes * u8('\\'));
            // A byte of zero in either word marks a hit; the lowest marked bit
            // is always a true hit, higher ones may not be.
            u64 hits = ((quotes - kOnes) & ~quotes & kHighs) | ((slashes - kOnes) & ~slashes & kHighs);
            if (hits) return p + (std::countr_zero(hits) >> 3);
            p += 8;
        }
    }
    while (p < end && *p != '"' && *p != '\\') ++p;
    return p;
}

// The offset of the first quotation mark or backslash among the 16 bytes at
// `p`, or 16; the caller has made sure they can be read.
VX_INLINE u32 quoteOrBackslashIn16(const char* p) {
#if defined(__SSE2__)
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    u32 hits = u32(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')))));
    return hits ? u32(std::countr_zero(hits)) : 16;
#else
    return u32(findQuoteOrBackslash(p, p + 16) - p);
#endif
}

u32 hexValue(const char* p, bool* ok) {
    u32 value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = p[i];
        u32 digit;
        if (c >= '0' && c <= '9') {
            digit = u32(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = u32(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = u32(c - 'A' + 10);
        } else {
            *ok = false;
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Decodes the escapes of [p, end) (the bytes between the quotation marks) into
// `out`, which has room: no escape decodes to more bytes than it takes. A null
// `out` only checks them.
bool decodeEscapes(const char* p, const char* end, char* out) {
    char ignored[8];
    for (;;) {
        const char* slash = static_cast<const char*>(std::memchr(p, '\\', u64(end - p)));
        if (!slash) slash = end;
        if (out) {
            std::memcpy(out, p, u64(slash - p));
            out += slash - p;
        }
        if (slash == end) break;
        p = slash + 1;  // the scan that found the closing mark saw a byte here
        char c = *p++;
        char* put = out ? out : ignored;
        switch (c) {
        case '"': *put++ = '"'; break;
        case '\\': *put++ = '\\'; break;
        case '/': *put++ = '/'; break;
        case 'b': *put++ = '\b'; break;
        case 'f': *put++ = '\f'; break;
        case 'n': *put++ = '\n'; break;
        case 'r': *put++ = '\r'; break;
        case 't': *put++ = '\t'; break;
        case 'u': {
            if (end - p < 4) return false;
            bool ok = true;
            u32 codePoint = hexValue(p, &ok);
            if (!ok) return false;
            p += 4;
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                u32 low = hexValue(p + 2, &ok);
                if (!ok) return false;
                // Only a low half pairs; any other escape leaves the high half
                // alone, as an unpaired one is, and is read on its own next.
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    p += 6;
                    codePoint = 0x10000 + (codePoint - 0xD800) * 1024 + low - 0xDC00;
                }
            }
            put = putUtf8(put, codePoint);
            break;
        }
        default:
            return false;
        }
        if (out) out = put;
    }
    if (out) *out = '\0';
    return true;
}

// The slot of the name of `length` bytes whose words (see sharedName) are
// `first` and `last`.
VX_INLINE u32 nameHash(u64 first, u64 last, u64 length) {
    return u32((((first + length) * 0x9E3779B97F4A7C15ull) ^ last) * 0xC2B2AE3D27D4EB4Full >> 32);
}

// The shared text of the name [begin, begin + length) without escapes, made
// on first sight. A shared name is kept zero-padded to whole words, so it is
// compared a word at a time without a branch on its length: the first eight
// bytes, the last eight, and for the longest names the eight between
// (shorter names compare their first word again instead).
const char* sharedName(Parser& ps, const char* begin, u64 length) {
    char copy[kMaxSharedName + 8];
    const char* words = begin;
    if (ps.end - begin < i64(sizeof copy)) {
        std::memset(copy, 0, sizeof copy);
        std::memcpy(copy, begin, length);
        words = copy;
    }
    u64 mask = kLeadingBytes[length < 8 ? length : 8];
    u64 lastAt = length > 8 ? length - 8 : 0;
    u64 middleAt = length > 16 ? 8 : 0;
    u64 first = load8(words) & mask;
    u64 last = load8(words + lastAt) & mask;
    u64 middle = load8(words + middleAt) & mask;
    u32 hash = nameHash(first, last, length);
    SharedName* shared = &ps.names[hash % kNameSlots];
    // Only a name of the same length has the words compared: a shorter one's
    // text ends before them.
    const char* known = shared->text;
    if (known && shared->hash == hash && shared->length == length &&
        ((load8(known) ^ first) | (load8(known + lastAt) ^ last) | (load8(known + middleAt) ^ middle)) == 0)
        return known;
    u64 room = (length + 8) & ~u64(7);
    auto* text = static_cast<char*>(ps.arena->alloc(room, 8));
    std::memset(text + room - 8, 0, 8);
    std::memcpy(text, begin, length);
    shared->text = text;
    shared->hash = hash;
    shared->length = u32(length);
    return text;
}

// A string starting at the quotation mark under `ps.at`; null on failure. A
// member name (`name`) without escapes is shared with earlier ones.
__attribute__((noinline)) const char* parseString(Parser& ps, bool name) {
    if (ps.at >= ps.end || *ps.at != '"') return nullptr;
    const char* begin = ps.at + 1;
    const char* p = begin;
    bool escaped = false;
    for (;;) {
        p = findQuoteOrBackslash(p, ps.end);
        if (p >= ps.end) return nullptr;
        if (*p == '"') break;
        escaped = true;
        if (ps.end - p < 2) return nullptr;
        p += 2;
    }
    u64 length = u64(p - begin);
    if (!ps.build) {
        if (escaped && !decodeEscapes(begin, p, nullptr)) return nullptr;
        ps.at = p + 1;
        return begin;
    }
    if (name && !escaped && length <= kMaxSharedName) {
        ps.at = p + 1;
        return sharedName(ps, begin, length);
    }
    auto* text = static_cast<char*>(ps.arena->alloc(length + 1, 1));
    if (!escaped) {
        std::memcpy(text, begin, length);
        text[length] = '\0';
    } else if (!decodeEscapes(begin, p, text)) {
        return nullptr;
    }
    ps.at = p + 1;
    return text;
}

// A member name at `at`, the quotation mark included; `at` moves past it.
// Null on failure.
VX_INLINE const char* readName(Parser& ps, const char*& at, bool build) {
    const char* begin = at + 1;
    // Room for the scan of 16 bytes and the word loads of a shared name.
    if (ps.end - begin >= 32 && *at == '"' && build) {
        u32 length = quoteOrBackslashIn16(begin);
        if (length < 16 && begin[length] == '"') {
            // Names of up to 15 bytes: the first and last words are all of it.
            u64 mask = kLeadingBytes[length < 8 ? length : 8];
            u64 lastAt = length > 8 ? length - 8 : 0;
            u64 first = load8(begin) & mask;
            u64 last = load8(begin + lastAt) & mask;
            u32 hash = nameHash(first, last, length);
            const SharedName& shared = ps.names[hash % kNameSlots];
            const char* known = shared.text;
            at = begin + length + 1;
            if (known && shared.hash == hash && shared.length == length &&
                ((load8(known) ^ first) | (load8(known + lastAt) ^ last)) == 0)
                return known;
            return sharedName(ps, begin, length);
        }
    }
    ps.at = at;
    const char* name = parseString(ps, true);
    at = ps.at;
    return name;
}

// A string value at `at`, which holds its quotation mark; `at` moves past it.
VX_INLINE const char* readString(Parser& ps, const char*& at, bool build) {
    const char* begin = at + 1;
    if (ps.end - begin >= 16 && build) {
        u32 length = quoteOrBackslashIn16(begin);
        if (length < 16 && begin[length] == '"') {
            auto* text = static_cast<char*>(ps.arena->alloc(length + 1, 1));
            // Two overlapping moves of 8, 4 or 1 bytes copy any length up to 15.
            if (length >= 8) {
                u64 head = load8(begin);
                u64 tail = load8(begin + length - 8);
                std::memcpy(text, &head, 8);
                std::memcpy(text + length - 8, &tail, 8);
            } else if (length >= 4) {
                u32 head, tail;
                std::memcpy(&head, begin, 4);
                std::memcpy(&tail, begin + length - 4, 4);
                std::memcpy(text, &head, 4);
                std::memcpy(text + length - 4, &tail, 4);
            } else {
                for (u32 i = 0; i < length; ++i) text[i] = begin[i];
            }
            text[length] = '\0';
            at = begin + length + 1;
            return text;
        }
    }
    ps.at = at;
    const char* text = parseString(ps, false);
    at = ps.at;
    return text;
}

// Reads a number over the alphabet "+-0123456789.eE" exactly as strtod would
// read the taken bytes, and fails unless strtod would use them all. The common
// short forms are computed directly: a mantissa of at most 2^53 times or over a
// power of ten up to 1e22 is two exact doubles and one correctly rounded
// operation, which is what strtod returns for the same text.
bool parseNumber(Parser& ps, double* value) {
    const char* start = ps.at;
    const char* stop = start;
    while (stop < ps.end && u64(stop - start) < kMaxNumberBytes && kClasses.of[u8(*stop)] == kNumberByte) ++stop;
    if (stop == start) return false;

    const char* p = start;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    u64 mantissa = 0;
    int significant = 0;
    int digits = 0;
    int fractionDigits = 0;
    // Up to 19 significant digits fit the mantissa; past that strtod decides.
    while (p < stop && u8(*p - '0') < 10) {
        u8 digit = u8(*p - '0');
        if (significant || digit) ++significant;
        mantissa = mantissa * 10 + digit;
        ++digits;
        ++p;
        if (significant > 19) break;
    }
    if (significant <= 19 && p < stop && *p == '.') {
        ++p;
        while (p < stop && u8(*p - '0') < 10) {
            u8 digit = u8(*p - '0');
            if (significant || digit) ++significant;
            mantissa = mantissa * 10 + digit;
            ++digits;
            ++fractionDigits;
            ++p;
            if (significant > 19) break;
        }
    }
    bool exact = significant <= 19;
    if (exact) {
        if (digits == 0) return false;
        int exponent = 0;
        if (p < stop && (*p == 'e' || *p == 'E')) {
            ++p;
            bool negativeExponent = false;
            if (p < stop && (*p == '+' || *p == '-')) {
                negativeExponent = *p == '-';
                ++p;
            }
            if (p == stop || u8(*p - '0') >= 10) return false;
            while (p < stop && u8(*p - '0') < 10) {
                if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (negativeExponent) exponent = -exponent;
        }
        if (p != stop) return false;
        exponent -= fractionDigits;
        double result;
        if (mantissa == 0) {
            result = 0;
        } else if (mantissa <= (u64(1) << 53) && exponent >= -22 && exponent <= 22) {
            result = double(mantissa);
            result = exponent < 0 ? result / kPowersOf10[-exponent] : result * kPowersOf10[exponent];
        } else {
            exact = false;
        }
        if (exact) {
            *value = negative ? -result : result;
            ps.at = stop;
            return true;
        }
    }
    char buffer[kMaxNumberBytes + 1];
    u64 length = u64(stop - start);
    std::memcpy(buffer, start, length);
    buffer[length] = '\0';
    char* used = nullptr;
    double result = std::strtod(buffer, &used);
    if (used != buffer + length) return false;
    *value = result;
    ps.at = stop;
    return true;
}

// How many of the eight bytes of `word` (first byte lowest) lead as decimal
// digits, and their value in `*value` (0 when there is none). No branch
// depends on the digits, so numbers of varying length cost alike.
VX_INLINE u32 leadingDigits(u64 word, u64* value) {
    u64 digits = word ^ 0x3030303030303030ull;  // a digit byte becomes 0 to 9
    // A byte over 9 sets its top bit in the sum (or has it set already); a
    // carry out of it reaches only later bytes, past the first non-digit.
    u64 nonDigits = (digits | (digits + 0x7676767676767676ull)) & 0x8080808080808080ull;
    u32 count = nonDigits ? u32(std::countr_zero(nonDigits)) >> 3 : 8;
    // The digits moved to the top bytes, so the bytes below read as leading
    // zeros; then pairs, fours and eights are combined.
    u64 x = digits << ((64 - 8 * count) & 63);
    x = (x * 10) + (x >> 8);
    x = (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
    *value = count ? x : 0;
    return count;
}

// A number at `at` (a minus sign or a digit) into `*value`; `at` moves past
// it. The common forms, an optional minus, up to eight digits and an optional
// point with up to eight more, fifteen at most in all, are computed here as
// parseNumber computes them; every other form is left to it.
VX_INLINE bool readJsonNumber(Parser& ps, const char*& at, double* value) {
    const char* p = at;
    bool negative = *p == '-';
    p += negative;
    if constexpr (std::endian::native == std::endian::little) {
        // Room for both words and the byte after them.
        if (ps.end - p >= 17) {
            u64 mantissa;
            u32 count = leadingDigits(load8(p), &mantissa);
            p += count;
            u32 fraction = 0;
            if (*p == '.') {
                u64 decimals;
                fraction = leadingDigits(load8(p + 1), &decimals);
                mantissa = mantissa * kTens[fraction] + decimals;
                p += 1 + fraction;
            }
            // Up to 15 digits the mantissa is below 2^53. A digit run that
            // goes on past eight, an exponent or a sign after them, or no
            // digit at all, are for parseNumber.
            u32 digits = count + fraction;
            if (digits != 0 && digits <= 15 && kClasses.of[u8(*p)] != kNumberByte) {
                double result = double(mantissa);
                if (fraction) result /= kPowersOf10[fraction];
                *value = negative ? -result : result;
                at = p;
                return true;
            }
        }
    }
    ps.at = at;
    bool ok = parseNumber(ps, value);
    at = ps.at;
    return ok;
}

bool parseObject(Parser& ps, JsonValue* v);
bool parseArray(Parser& ps, JsonValue* v);

// One value at `at`, whitespace before it allowed, one level deeper than the
// container being read; `at` moves past it. Inlined into the container
// loops, so a scalar item costs no call; they check the nesting once and
// pass `build` (ps.build) from a register, since every node written might,
// for all the compiler knows, change the parser's fields.
VX_INLINE JsonValue* readItem(Parser& ps, const char*& at, bool build) {
    const char* end = ps.end;
    at = skipSpace(at, end);
    if (at >= end) return nullptr;
    auto* v = build ? ps.arena->make<JsonValue>() : &ps.sink;
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    const char* start = at;
    v->source = start;
    u64 left = u64(end - start);
    switch (*start) {
    case '"':
        v->kind = kJsonString;
        v->string = readString(ps, at, build);
        if (!v->string) return nullptr;
        break;
    case '{':
        v->kind = kJsonObject;
        ++ps.nesting;
        ps.at = at;
        if (!parseObject(ps, v)) return nullptr;
        at = ps.at;
        --ps.nesting;
        break;
    case '[':
        v->kind = kJsonArray;
        ++ps.nesting;
        ps.at = at;
        if (!parseArray(ps, v)) return nullptr;
        at = ps.at;
        --ps.nesting;
        break;
    case 't':
        if (left < 4 || std::memcmp(start, "true", 4) != 0) return nullptr;
        v->kind = kJsonBoolean;
        v->boolean = 1;
        at += 4;
        break;
    case 'f':
        if (left < 5 || std::memcmp(start, "false", 5) != 0) return nullptr;
        v->kind = kJsonBoolean;
        at += 5;
        break;
    case 'n':
        if (left < 4 || std::memcmp(start, "null", 4) != 0) return nullptr;
        at += 4;
        break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        v->kind = kJsonNumber;
        if (!readJsonNumber(ps, at, &v->number)) return nullptr;
        break;
    default:
        v->kind = kJsonNumber;
        ps.at = at;
        if (!parseNumber(ps, &v->number)) return nullptr;
        at = ps.at;
        break;
    }
    v->sourceLength = u32(at - start);
    return v;
}

// One value at `ps.at`, for the calls that are not in a loop.
JsonValue* parseValue(Parser& ps) {
    if (ps.nesting >= kMaxNesting) return nullptr;
    const char* at = ps.at;
    JsonValue* v = readItem(ps, at, ps.build);
    ps.at = at;
    return v;
}

// A deferred array, its opening bracket under `at` (after whitespace):
// checked with the same rules and nesting as a built one, but only its own
// node is made.
JsonValue* parseDeferred(Parser& ps) {
    const char* start = ps.at;
    ps.build = false;
    bool checked = parseValue(ps) != nullptr;
    ps.build = true;
    if (!checked) return nullptr;
    auto* v = ps.arena->make<JsonValue>();
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    v->kind = kJsonArray;
    v->deferred = 1;
    v->source = start;
    v->sourceLength = u32(ps.at - start);
    return v;
}

// The value of a member named `name` of an object at `ps.nesting`, when the
// parse defers arrays.
JsonValue* parseMemberOfDeferring(Parser& ps, const char* name) {
    // Nesting 1 is the root object's members; 3 those of its list's items.
    if (ps.nesting == 3 && ps.inList && std::strcmp(name, ps.defer->member) == 0) {
        ps.at = skipSpace(ps.at, ps.end);
        return ps.at < ps.end && *ps.at == '[' ? parseDeferred(ps) : parseValue(ps);
    }
    if (ps.nesting == 1 && std::strcmp(name, ps.defer->list) == 0) {
        ps.at = skipSpace(ps.at, ps.end);
        ps.inList = ps.at < ps.end && *ps.at == '[';
        JsonValue* item = parseValue(ps);
        ps.inList = false;
        return item;
    }
    return parseValue(ps);
}

// The members of the object `v`, its brace under `ps.at`; `nesting` already
// counts it. `ps.at` ends past the closing brace.
__attribute__((noinline)) bool parseObject(Parser& ps, JsonValue* v) {
    const char* end = ps.end;
    const char* at = skipSpace(ps.at + 1, end);
    if (at < end && *at == '}') {
        ps.at = at + 1;
        return true;
    }
    // Members nest one deeper; a value there would be past the limit.
    if (ps.nesting >= kMaxNesting) return false;
    const bool build = ps.build;
    const bool deferring = ps.defer && build;
    JsonValue** link = &v->child;
    u32 count = 0;
    for (;;) {
        at = skipSpace(at, end);
        if (at >= end) return false;
        const char* name = readName(ps, at, build);
        if (!name) return false;
        at = skipSpace(at, end);
        if (at >= end || *at != ':') return false;
        ++at;
        JsonValue* item;
        if (deferring) {
            ps.at = at;
            item = parseMemberOfDeferring(ps, name);
            at = ps.at;
        } else {
            item = readItem(ps, at, build);
        }
        if (!item) return false;
        item->key = name;
        *link = item;
        link = &item->next;
        v->count = ++count;
        at = skipSpace(at, end);
        if (at >= end) return false;
        char c = *at++;
        if (c == ',') continue;
        ps.at = at;
        return c == '}';
    }
}

// The items of the array `v`, its bracket under `ps.at`; `nesting` already
// counts it. `ps.at` ends past the closing bracket.
__attribute__((noinline)) bool parseArray(Parser& ps, JsonValue* v) {
    const char* end = ps.end;
    const char* at = skipSpace(ps.at + 1, end);
    if (at < end && *at == ']') {
        ps.at = at + 1;
        return true;
    }
    if (ps.nesting >= kMaxNesting) return false;
    const bool build = ps.build;
    JsonValue** link = &v->child;
    u32 count = 0;
    for (;;) {
        JsonValue* item = readItem(ps, at, build);
        if (!item) return false;
        *link = item;
        link = &item->next;
        v->count = ++count;
        at = skipSpace(at, end);
        if (at >= end) return false;
        char c = *at++;
        if (c == ',') continue;
        ps.at = at;
        return c == ']';
    }
}

#undef VX_INLINE

void appendValue(Array<char>& out, const JsonValue* v) {
    if (!v) {
        textAddBytes(out, "null", 4);
        return;
    }
    switch (v->kind) {
    case kJsonBoolean:
        if (v->boolean) {
            textAddBytes(out, "true", 4);
        } else {
            textAddBytes(out, "false", 5);
        }
        break;
    case kJsonNumber: {
        double x = v->number;
        char buffer[40];
        int length;
        if (!std::isfinite(x)) {
            // An overlong exponent reads as an infinity; "inf" is no JSON, so
            // it goes out as the writer writes any non-finite number.
            length = std::snprintf(buffer, sizeof buffer, "0");
        } else if (std::fabs(x) < 9e15 && x == double(i64(x))) {
            length = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(x));
        } else {
            length = std::snprintf(buffer, sizeof buffer, "%.17g", x);
        }
        textAddBytes(out, buffer, u64(length));
        break;
    }
    case kJsonString:
        appendQuoted(out, v->string);
        break;
    case kJsonArray:
    case kJsonObject: {
        bool isObject = v->kind == kJsonObject;
        textAddBytes(out, isObject ? "{" : "[", 1);
        for (const JsonValue* item = v->child; item; item = item->next) {
            if (item != v->child) textAddBytes(out, ",", 1);
            if (isObject) {
                appendQuoted(out, item->key);
                textAddBytes(out, ":", 1);
            }
            appendValue(out, item);
        }
        textAddBytes(out, isObject ? "}" : "]", 1);
        break;
    }
    default:
        textAddBytes(out, "null", 4);
        break;
    }
}

}  // namespace

// ---- JsonWriter ---------------------------------------------------------------

void JsonWriter::init(Allocator* alloc) {
    text.init(alloc);
    depth = 0;
    compactDepth = 0;
    hasNoItem = 1;
    afterKey = false;
}

void JsonWriter::destroy() {
    text.release();
}

void JsonWriter::raw(const char* bytes, u32 length) {
    text.append(bytes, length);
}

void JsonWriter::newline() {
    if (compactDepth != 0) return;
    u32 length = 1 + 2 * depth;
    text.reserve(u64(text.count) + length);
    char* p = text.items + text.count;
    *p = '\n';
    std::memset(p + 1, ' ', length - 1);
    text.count += length;
}

void JsonWriter::separator() {
    if (depth == 0) return;
    u64 bit = u64(1) << depth;
    if (!(hasNoItem & bit)) {
        if (compactDepth != 0) {
            raw(", ", 2);
        } else {
            raw(",", 1);
        }
    }
    hasNoItem &= ~bit;
    newline();
}

namespace {

void beforeValue(JsonWriter& w) {
    if (!w.afterKey) w.separator();
    w.afterKey = false;
}

void openContainer(JsonWriter& w, char bracket, bool compact) {
    beforeValue(w);
    w.raw(&bracket, 1);
    ++w.depth;
    u32 depth = w.depth;
    VX_ASSERT(depth < 64);
    w.hasNoItem |= u64(1) << depth;
    if (compact && w.compactDepth == 0) w.compactDepth = depth;
}

void closeContainer(JsonWriter& w, char bracket) {
    u32 depth = w.depth;
    VX_ASSERT(depth > 0);
    bool hadNoItem = (w.hasNoItem >> depth) & 1;
    w.depth = depth - 1;
    if (w.compactDepth > w.depth) {
        w.compactDepth = 0;
    } else if (!hadNoItem) {
        w.newline();
    }
    w.raw(&bracket, 1);
}

}  // namespace

void JsonWriter::beginObject(bool compact) {
    openContainer(*this, '{', compact);
}

void JsonWriter::beginArray(bool compact) {
    openContainer(*this, '[', compact);
}

void JsonWriter::endObject() {
    closeContainer(*this, '}');
    if (depth == 0) raw("\n", 1);
}

void JsonWriter::endArray() {
    closeContainer(*this, ']');
}

void JsonWriter::key(const char* name) {
    separator();
    afterKey = true;
    string(name);
    raw(": ", 2);
    afterKey = true;
}

void JsonWriter::string(const char* value) {
    beforeValue(*this);
    appendQuoted(text, value);
}

void JsonWriter::integer(i64 value) {
    beforeValue(*this);
    char buffer[24];
    std::to_chars_result made = std::to_chars(buffer, buffer + sizeof buffer, value);
    raw(buffer, u32(made.ptr - buffer));
}

void JsonWriter::number(double value) {
    beforeValue(*this);
    char buffer[64];
    u32 length = formatNumber(value, buffer, sizeof buffer);
    raw(buffer, length);
}

void JsonWriter::boolean(bool value) {
    beforeValue(*this);
    if (value) {
        raw("true", 4);
    } else {
        raw("false", 5);
    }
}

void JsonWriter::null() {
    beforeValue(*this);
    raw("null", 4);
}

void JsonWriter::rawValue(const char* json, u32 length) {
    beforeValue(*this);
    raw(json, length);
}

// ---- JsonValue ------------------------------------------------------------------

JsonValue* JsonValue::get(const char* name) {
    if (kind != kJsonObject || !name) return nullptr;
    for (JsonValue* member = child; member; member = member->next) {
        // Most members differ from the name in their first byte.
        if (member->key && member->key[0] == name[0] && std::strcmp(member->key, name) == 0) {
            member->readMark = 1;
            return member;
        }
    }
    return nullptr;
}

double JsonValue::num(const char* name, double fallback) {
    JsonValue* v = get(name);
    if (!v || v->kind != kJsonNumber || !std::isfinite(v->number)) return fallback;
    return v->number;
}

i64 JsonValue::integer(const char* name, i64 fallback) {
    JsonValue* v = get(name);
    if (!v || v->kind != kJsonNumber || !std::isfinite(v->number) || std::fabs(v->number) > 9e15) return fallback;
    return i64(std::round(v->number));
}

bool JsonValue::flag(const char* name, bool fallback) {
    JsonValue* v = get(name);
    if (!v || v->kind != kJsonBoolean) return fallback;
    return v->boolean != 0;
}

const char* JsonValue::str(const char* name, const char* fallback) {
    JsonValue* v = get(name);
    if (!v || v->kind != kJsonString) return fallback;
    return v->string;
}

// ---- parse and text -------------------------------------------------------------

JsonValue* jsonParse(const char* text, u64 length, Arena* arena, const JsonDefer* defer) {
    if (!text || !arena) return nullptr;
    if (defer && (!defer->list || !defer->member)) defer = nullptr;
    Parser ps{text, text + length, arena, 0, defer, true, false, {}, {}};
    JsonValue* root = parseValue(ps);
    if (!root) return nullptr;
    ps.at = skipSpace(ps.at, ps.end);
    if (ps.at != ps.end) return nullptr;
    return root;
}

JsonValue* jsonExpand(const JsonValue* value, Arena* arena) {
    if (!value || !arena) return nullptr;
    if (!value->deferred) return const_cast<JsonValue*>(value);
    // The span was checked when the tree was made, nested deeper than here,
    // so it builds.
    JsonValue* built = jsonParse(value->source, value->sourceLength, arena);
    VX_ASSERT(built != nullptr && built->kind == kJsonArray);
    built->key = value->key;
    built->readMark = value->readMark;
    return built;
}

void jsonQuote(Array<char>& out, const char* s) {
    appendQuoted(out, s);
}

void jsonValueText(Array<char>& out, const JsonValue* v) {
    appendValue(out, v);
}

}  // namespace vx
