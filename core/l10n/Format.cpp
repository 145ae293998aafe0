// The "{name}" formatter, locale-aware numbers, and the bounded copy that cuts
// at a character boundary and counts every cut.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/l10n/L10n.h"
#include "core/l10n/Pseudo.h"

namespace vx {

namespace {

// Bumped with relaxed ordering by noteCut: the total stays exact across threads, but it does not
// order the writes to the last-cut text and length below.
std::atomic<u32> gCutCount{0};
// Written without a lock: it is a diagnostic, and concurrent cuts are rare.
char gLastCut[256];
u32 gLastCutNeeded = 0;

// UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them
// alone.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Terminates a full buffer before the character that its last byte belongs to,
// so the text never ends in part of a character.
void cutFull(char* out, u32 capacity) {
    // Needs a capacity of at least 1 and a buffer filled to its last byte. With capacity 4 holding
    // "ab" and the two bytes C3 A9, index 3 is a continuation byte, so the step back reaches index
    // 2 and the result is "ab".
    u32 at = capacity - 1;
    while (at > 0 && isContinuation(out[at])) --at;
    out[at] = 0;
}

// Bytes are stored while they fit and counted always.
struct Writer {
    char* out;
    u32 capacity;
    // Bytes asked for so far, not bytes stored. Being 64 bits wide, it keeps the true total even
    // when that exceeds a u32, and it doubles as the write position while it is below capacity.
    u64 count;

    void put(const char* bytes, u64 n) {
        if (out && count < capacity) {
            u64 room = capacity - count;
            std::memcpy(out + count, bytes, n < room ? n : room);
        }
        count += n;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
};

struct Grouping {
    const char* separator;
    // Numbers with fewer digits than this stay ungrouped: with 5, 1234 is left alone and 12345
    // becomes 12.345.
    u32 minimumDigits;
};

Grouping groupingOfCurrent() {
    const char* code = l10nLocale(l10nCurrent()).code;
    if (!std::strcmp(code, "de-DE") || !std::strcmp(code, "it") || !std::strcmp(code, "pt-BR")) return {".", 4};
    if (!std::strcmp(code, "es-ES")) return {".", 5};
    if (!std::strcmp(code, "fr-FR")) return {"\u202F", 4};
    if (!std::strcmp(code, "ru")) return {"\u00A0", 4};
    return {",", 4};
}

u32 clampLength(u64 length) { return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(length); }

}  // namespace

u32 l10nFormatTo(char* out, u32 capacity, const char* message, const L10nArg* args, u32 count) {
    // A capacity of 0 is turned into a null buffer here, so the single test of writer.out further
    // down covers both count-only cases.
    Writer writer{capacity ? out : nullptr, capacity, 0};
    const char* p = message ? message : "";
    while (*p) {
        // Tested before placeholders, so "{{n}}" comes out as "{n}" and is not replaced by an
        // argument.
        if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
            writer.put(p, 1);
            p += 2;
            continue;
        }
        u32 n = placeholderLength(p);
        if (!n) {
            writer.put(p, 1);
            ++p;
            continue;
        }
        const L10nArg* found = nullptr;
        for (u32 i = 0; i < count && !found; ++i) {
            const char* name = args[i].name;
            // The length n includes both braces, so "{n}" has n = 3 and a name of one byte.
            // Comparing lengths first keeps an argument whose name is merely a prefix from
            // matching. With duplicate names the first one wins.
            if (name && std::strlen(name) == n - 2 && !std::memcmp(name, p + 1, n - 2)) found = &args[i];
        }
        if (!found) {
            writer.put(p, n);
        } else {
            char number[64];
            number[0] = 0;
            switch (found->type) {
                case kL10nArgSigned:
                    std::snprintf(number, sizeof number, "%" PRId64, found->signedValue);
                    writer.put(number);
                    break;
                case kL10nArgUnsigned:
                    std::snprintf(number, sizeof number, "%" PRIu64, found->unsignedValue);
                    writer.put(number);
                    break;
                case kL10nArgDecimal:
                    l10nDecimal(number, sizeof number, found->real, found->places);
                    writer.put(number);
                    break;
                case kL10nArgGrouped:
                    l10nGrouped(number, sizeof number, found->signedValue);
                    writer.put(number);
                    break;
                default:
                    if (found->text) writer.put(found->text);
                    break;
            }
        }
        // Steps past the placeholder in the message; inserted argument text is never scanned, so
        // braces inside it stay literal.
        p += n;
    }
    u32 needed = clampLength(writer.count);
    if (writer.out) {
        // Strictly less, because the terminator needs a byte too: a capacity of 8 takes 7 bytes of
        // text, and 8 already means a cut.
        if (writer.count < capacity) {
            out[writer.count] = 0;
        } else {
            cutFull(out, capacity);
            noteCut(out, capacity, needed);
        }
    }
    return needed;
}

u32 l10nDecimal(char* out, u32 capacity, f64 value, u32 places) {
    // printf takes the precision as an int.
    int precision = places > 1000 ? 1000 : int(places);
    // With capacity 0 snprintf stores nothing and just reports the length.
    int written = std::snprintf(capacity ? out : nullptr, capacity, "%.*f", precision, value);
    if (written < 0) {
        if (out && capacity) out[0] = 0;
        return 0;
    }
    char separator = l10nLocale(l10nCurrent()).decimalSeparator;
    if (out && capacity && separator != '.') {
        for (char* c = out; *c; ++c) {
            if (*c == '.') *c = separator;
        }
    }
    return u32(written);
}

u32 l10nGrouped(char* out, u32 capacity, i64 value) {
    Grouping grouping = groupingOfCurrent();
    // Negating in unsigned arithmetic avoids signed overflow: the most negative i64 gives
    // 9223372036854775808.
    u64 magnitude = value < 0 ? u64(0) - u64(value) : u64(value);
    char digits[24];
    int digitCount = std::snprintf(digits, sizeof digits, "%" PRIu64, magnitude);
    // 20 digits, a sign and six separators of up to three bytes.
    char text[48];
    Writer writer{text, sizeof text, 0};
    if (value < 0) writer.put("-");
    bool group = u32(digitCount) >= grouping.minimumDigits;
    for (int i = 0; i < digitCount; ++i) {
        // Digits left including this one; a separator goes in front when that is a multiple of 3.
        // For 1234567 this happens at i = 1 and i = 4, giving 1,234,567 in English.
        int fromEnd = digitCount - i;
        if (group && i > 0 && fromEnd % 3 == 0) writer.put(grouping.separator);
        writer.put(digits + i, 1);
    }
    text[writer.count] = 0;
    // The whole number is built first, so the returned length is complete and a cut in the
    // caller's buffer is counted by l10nCopy.
    return l10nCopy(out, capacity, text, true);
}

u32 l10nCopy(char* out, u32 capacity, const char* text, bool count) {
    if (!text) text = "";
    u32 length = clampLength(std::strlen(text));
    if (!out || capacity == 0) return length;
    if (length < capacity) {
        std::memcpy(out, text, u64(length) + 1);
        return length;
    }
    // The text is at least capacity bytes long here, so this reads no further than its end;
    // cutFull then supplies the terminator.
    std::memcpy(out, text, capacity);
    cutFull(out, capacity);
    if (count) noteCut(out, capacity, length);
    return length;
}

void noteCut(const char* text, u32 capacity, u32 needed) {
    gCutCount.fetch_add(1, std::memory_order_relaxed);
    if (!text) text = "";
    // The kept copy is cut at a character boundary too.
    size_t n = std::strlen(text);
    if (n > sizeof gLastCut - 1) {
        // Here text[n] is the first byte dropped. While it is a continuation byte the character
        // before it would be split, so n moves back to that character's start.
        n = sizeof gLastCut - 1;
        while (n > 0 && isContinuation(text[n])) --n;
    }
    std::memcpy(gLastCut, text, n);
    gLastCut[n] = 0;
    gLastCutNeeded = needed;
    if (std::getenv("VX_PRINT_CUTS")) std::fprintf(stderr, "CUT %u/%u: %s\n", capacity, needed, text);
}

u32 l10nCutCount() { return gCutCount.load(std::memory_order_relaxed); }

const char* l10nLastCut(u32* needed) {
    if (needed) *needed = gLastCutNeeded;
    // Points at the shared buffer, so the next cut overwrites what the caller sees.
    return gLastCut;
}

}  // namespace vx
