// The two pseudo-locales make texts that escaped localisation visible: "en-XA"
// accents every letter and lengthens the text by about 40 % (so layouts that
// only just fit English show their overflow), "qps-cjk" turns words into CJK
// characters (so fonts and line breaking are exercised). Each text is built once
// and cached until the application leaves the pseudo-locales; the cache holds
// at most kMaxPseudoTexts texts of kMaxPseudoTextBytes bytes in all, past which
// new texts stay English (texts made from run-time words could otherwise fill
// memory).
#include <atomic>
#include <cstring>

#include "core/base/Arena.h"
#include "core/base/Array.h"
#include "core/l10n/L10n.h"
#include "core/l10n/Pseudo.h"

namespace vx {

namespace {

const char* const kAccentedLower[26] = {
    "á", "ƀ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "î", "ĵ", "ķ", "ļ", "ɱ",
    "ñ", "ö", "þ", "ǫ", "ŕ", "š", "ţ", "û", "ṽ", "ŵ", "ẋ", "ý", "ž",
};
const char* const kAccentedUpper[26] = {
    "Á", "Ɓ", "Ç", "Ð", "É", "Ƒ", "Ĝ", "Ĥ", "Î", "Ĵ", "Ķ", "Ļ", "Ṁ",
    "Ñ", "Ö", "Þ", "Ǫ", "Ŕ", "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž",
};
const char* const kCjkGlyphs[24] = {
    "譜", "弦", "音", "拍", "曲", "歌", "楽", "器", "録", "集", "編", "聴",
    "奏", "速", "調", "和", "声", "線", "節", "画", "面", "設", "定", "表",
};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void add(Array<char>& out, const char* bytes, u32 n) { out.append(bytes, n); }
void add(Array<char>& out, const char* text) { add(out, text, u32(std::strlen(text))); }

void buildAccented(Array<char>& out, const char* english) {
    add(out, "⟦");
    u32 letters = 0;
    for (const char* p = english; *p;) {
        if (u32 n = placeholderLength(p)) {
            add(out, p, n);
            p += n;
        } else if (*p >= 'a' && *p <= 'z') {
            add(out, kAccentedLower[*p - 'a']);
            ++letters;
            ++p;
        } else if (*p >= 'A' && *p <= 'Z') {
            add(out, kAccentedUpper[*p - 'A']);
            ++letters;
            ++p;
        } else {
            add(out, p, 1);
            ++p;
        }
    }
    if (letters) {
        add(out, " ");
        for (u32 i = 0; i < (4 * letters + 9) / 10; ++i) add(out, "·");
    }
    add(out, "⟧");
}

// A word is a run of ASCII letters, with an apostrophe inside it when a letter
// follows (so "don't" stays one word).
u32 wordLength(const char* p) {
    if (!isAsciiLetter(p[0])) return 0;
    u32 n = 1;
    while (isAsciiLetter(p[n]) || (p[n] == '\'' && isAsciiLetter(p[n + 1]))) ++n;
    return n;
}

void buildCjk(Array<char>& out, const char* english) {
    bool afterWord = false;
    for (const char* p = english; *p;) {
        if (u32 n = placeholderLength(p)) {
            add(out, p, n);
            p += n;
            afterWord = false;
        } else if (u32 n = wordLength(p)) {
            u64 hash = kFnvOffset;
            for (u32 i = 0; i < n; ++i) {
                hash ^= static_cast<unsigned char>(p[i]);
                hash *= kFnvPrime;
            }
            for (u32 i = 0; i < (n + 1) / 2; ++i) add(out, kCjkGlyphs[(hash >> ((8 * i) % 64)) % 24]);
            p += n;
            afterWord = true;
        } else if (afterWord && p[0] == ' ' && wordLength(p + 1)) {
            // CJK text runs words together.
            ++p;
            afterWord = false;
        } else {
            add(out, p, 1);
            ++p;
            afterWord = false;
        }
    }
}

struct PseudoSlot {
    u64 key;  // 0: empty (a cache key always has bit 0 set)
    const char* text;
};

// Everything below is guarded by gLock.
std::atomic<u8> gLock{0};
PseudoSlot* gSlots = nullptr;
u32 gSlotCount = 0;
u32 gEntries = 0;
Arena gTexts;
bool gTextsReady = false;
u64 gTextBytes = 0;

constexpr u32 kFirstSlotCount = 1024;
constexpr u64 kTextBlockBytes = 64 * 1024;
// Far more than the texts of every screen; a run that makes more is building
// texts from data (names, numbers), whose English shows the leak anyway.
constexpr u32 kMaxPseudoTexts = 65536;
constexpr u64 kMaxPseudoTextBytes = u64(16) << 20;

void lock() {
    while (gLock.exchange(1, std::memory_order_acquire) != 0) {
    }
}
void unlock() { gLock.store(0, std::memory_order_release); }

void place(PseudoSlot* slots, u32 slotCount, PseudoSlot entry) {
    u32 at = u32(entry.key & (slotCount - 1));
    while (slots[at].key) at = (at + 1) & (slotCount - 1);
    slots[at] = entry;
}

// Makes room for one more entry; false when the table can't be had.
bool reserveSlot() {
    if (!gSlots) {
        gSlots = allocItems<PseudoSlot>(defaultAllocator(), kFirstSlotCount);
        if (!gSlots) return false;
        std::memset(static_cast<void*>(gSlots), 0, sizeof(PseudoSlot) * kFirstSlotCount);
        gSlotCount = kFirstSlotCount;
    }
    if (2 * u64(gEntries) + 2 <= gSlotCount) return true;
    u32 grownCount = gSlotCount * 2;
    PseudoSlot* grown = allocItems<PseudoSlot>(defaultAllocator(), grownCount);
    if (!grown) return false;
    std::memset(static_cast<void*>(grown), 0, sizeof(PseudoSlot) * grownCount);
    for (u32 i = 0; i < gSlotCount; ++i) {
        if (gSlots[i].key) place(grown, grownCount, gSlots[i]);
    }
    freeItems(defaultAllocator(), gSlots, gSlotCount);
    gSlots = grown;
    gSlotCount = grownCount;
    return true;
}

const char* lookUpOrBuild(u64 key, u32 row, const char* english) {
    u64 cacheKey = fnv1aContinue(key ^ row, english) | 1u;
    if (gSlots) {
        for (u32 at = u32(cacheKey & (gSlotCount - 1)); gSlots[at].key; at = (at + 1) & (gSlotCount - 1)) {
            if (gSlots[at].key == cacheKey) return gSlots[at].text;
        }
    }
    if (gEntries >= kMaxPseudoTexts || gTextBytes >= kMaxPseudoTextBytes) return english;
    if (!reserveSlot()) return english;
    Array<char> built;
    built.init(nullptr);
    if (row == kL10nRowCjk) {
        buildCjk(built, english);
    } else {
        buildAccented(built, english);
    }
    if (!gTextsReady) {
        gTexts.init(defaultAllocator(), kTextBlockBytes);
        gTextsReady = true;
    }
    char* text = static_cast<char*>(gTexts.alloc(u64(built.count) + 1, 1));
    if (built.count) std::memcpy(text, built.items, built.count);
    text[built.count] = 0;
    gTextBytes += u64(built.count) + 1;
    built.release();
    place(gSlots, gSlotCount, PseudoSlot{cacheKey, text});
    ++gEntries;
    return text;
}

}  // namespace

const char* pseudoText(u64 key, u32 row, const char* english) {
    lock();
    const char* text = lookUpOrBuild(key, row, english);
    unlock();
    return text;
}

void pseudoForget() {
    lock();
    if (gSlots) freeItems(defaultAllocator(), gSlots, gSlotCount);
    if (gTextsReady) gTexts.destroy();
    gSlots = nullptr;
    gSlotCount = 0;
    gEntries = 0;
    gTextsReady = false;
    gTextBytes = 0;
    unlock();
}

}  // namespace vx
