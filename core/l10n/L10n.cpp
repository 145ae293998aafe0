/*
 * Keeps the current locale row, catalogue and generation, and turns a message key into the text to
 * show. Lookups answer in a fixed order: English returns the source text, a pseudo-locale
 * generates its text, and other locales search the catalogue by key. If no usable translation is
 * found, the caller gets its own English text back. l10nSetCurrent replaces the shared state and
 * moves the generation on, which is what makes each L10nSlot drop its cached pointer on its next
 * get().
 */
#include "core/base/TextScan.h"
#include "core/l10n/L10n.h"

#include <cstring>

#include "core/base/Assert.h"
#include "core/l10n/Pseudo.h"

namespace vx {

namespace {

// Row order matters: the row constants below, and kL10nRowEnXA and kL10nRowCjk in the header, are
// indexes into this table. The first number is the plural category mask: 34 is bits 1 and 5 (one,
// other), 32 is other alone, and 58 is bits 1, 3, 4 and 5 (one, few, many, other).
const L10nLocale kLocales[kL10nLocaleCount] = {
    {"en-US", "English", "English", 34, '.', 1, 0},
    {"de-DE", "Deutsch", "German", 34, ',', 0, 0},
    {"es-ES", "Español", "Spanish", 34, ',', 0, 0},
    {"fr-FR", "Français", "French", 34, ',', 1, 0},
    {"it", "Italiano", "Italian", 34, ',', 0, 0},
    {"ja", "日本語", "Japanese", 32, '.', 1, 0},
    {"ko", "한국어", "Korean", 32, '.', 0, 0},
    {"pt-BR", "Português (Brasil)", "Portuguese (Brazil)", 34, ',', 0, 0},
    {"ru", "Русский", "Russian", 58, ',', 0, 0},
    {"zh-Hans", "简体中文", "Chinese (Simplified)", 32, '.', 0, 0},
    {"en-XA", "Pseudo (accented, longer)", "Pseudo (accented, longer)", 34, '.', 0, 1},
    {"qps-cjk", "Pseudo (CJK)", "Pseudo (CJK)", 32, '.', 0, 1},
};

enum : u32 { kRowEnglish = 0, kRowFrench = 3, kRowPortuguese = 7, kRowRussian = 8 };

// Changed only by the embedding application while no other thread looks texts up.
u32 gRow = kRowEnglish;
const L10nCatalogue* gCatalogue = nullptr;
u32 gGeneration = 1;
u32 gPreferred = 0;


// Binary search over the half-open range lo to hi, which relies on the entries being in ascending
// key order. An empty catalogue skips the loop and gives null, so its entries pointer is not
// touched.
const L10nEntry* findEntry(const L10nCatalogue* catalogue, u64 key) {
    u32 lo = 0;
    u32 hi = catalogue->count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        const L10nEntry& entry = catalogue->entries[mid];
        if (entry.key == key) return &entry;
        if (entry.key < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

// The text of one form, null when the entry has none (or it points outside the
// text block, which a damaged catalogue file could do).
const char* formText(const L10nCatalogue* catalogue, const L10nEntry& entry, u32 category) {
    u32 offset = entry.forms[category];
    // The offset test is enough to keep reads inside the block, because l10nSetCurrent accepts a
    // catalogue with entries only when the last byte of its text block is zero.
    if (offset == kL10nNoForm || offset >= catalogue->textBytes) return nullptr;
    return catalogue->texts + offset;
}

}  // namespace

u32 l10nLocaleCount() { return kL10nLocaleCount; }

const L10nLocale& l10nLocale(u32 index) {
    VX_ASSERT(index < kL10nLocaleCount);
    return kLocales[index];
}

i32 l10nLocaleFind(const char* code) {
    if (!code) return -1;
    size_t length = std::strlen(code);
    for (u32 i = 0; i < kL10nLocaleCount; ++i) {
        const char* candidate = kLocales[i].code;
        if (std::strlen(candidate) != length) continue;
        bool same = true;
        for (size_t k = 0; k < length && same; ++k) {
            // Underscore is mapped in the caller's code only, since the table uses hyphens.
            // "EN_us" finds en-US, while "en" finds nothing because the lengths differ.
            char a = code[k] == '_' ? '-' : lowerAscii(code[k]);
            char b = lowerAscii(candidate[k]);
            same = a == b;
        }
        if (same) return i32(i);
    }
    return -1;
}

bool l10nSetCurrent(u32 row, const L10nCatalogue* catalogue) {
    if (row >= kL10nLocaleCount) return false;
    // All checks come before the first change, so a refused catalogue leaves the previous locale
    // in force. A catalogue with a count of 0 passes without texts or entries, and every lookup in
    // it falls back to English.
    if (catalogue && catalogue->count) {
        bool terminated = catalogue->texts && catalogue->textBytes && catalogue->texts[catalogue->textBytes - 1] == 0;
        if (!terminated || !catalogue->entries) return false;
    }
    // Texts of the locale left are looked up again under the new generation,
    // so the pseudo texts go once no pseudo-locale is current.
    if (!kLocales[row].pseudo) pseudoForget();
    gRow = row;
    gCatalogue = catalogue;
    if (++gGeneration == 0) gGeneration = 1;  // 0 marks a slot never looked up
    return true;
}

u32 l10nCurrent() { return gRow; }
bool l10nEnglish() { return gRow == kRowEnglish; }
u32 l10nGeneration() { return gGeneration; }

u32 l10nSetPreferred(u32 index) {
    // Leaves gRow and the generation alone, so storing a preference does not change any text.
    gPreferred = index < kL10nLocaleCount ? index : 0;
    return gPreferred;
}
u32 l10nPreferred() { return gPreferred; }

u64 l10nKeyOf(const char* message, const char* context) { return l10nKeyC(message, context); }

const char* l10nLookup(u64 key, const char* english) {
    if (!english) return nullptr;
    if (gRow == kRowEnglish) return english;
    // Pseudo-locales ignore the catalogue, and an empty text is handed back unchanged.
    if (kLocales[gRow].pseudo) return *english ? pseudoText(key, gRow, english) : english;
    if (!gCatalogue) return english;
    const L10nEntry* entry = findEntry(gCatalogue, key);
    if (!entry) return english;
    // The source hash covers the English text alone, whereas the key may also include a context,
    // so the two cannot be compared with each other.
    if (entry->source != fnv1aContinue(kFnvOffset, english)) return english;
    const char* text = formText(gCatalogue, *entry, kPluralOther);
    return text ? text : english;
}

const char* l10nText(const char* message, const char* context) {
    if (!message) return nullptr;
    return l10nLookup(l10nKeyOf(message, context), message);
}

const char* l10nId(const char* id, const char* english) {
    if (!english) return nullptr;
    // As the key does not depend on the English wording, a reworded text still finds its entry;
    // the source check in l10nLookup then rejects the outdated translation.
    return l10nLookup(fnv1aContinue(kFnvOffset, id), english);
}

const char* l10nLookupPlural(u64 key, const char* singular, const char* plural, i64 n) {
    bool pluralChosen = !(n == 1 || n == -1);
    const char* choice = pluralChosen ? plural : singular;
    if (!choice) return nullptr;
    if (gRow == kRowEnglish) return choice;
    // Flipping the lowest bit gives the plural a key of its own, so the singular and plural pseudo
    // texts are not requested under the same key.
    if (kLocales[gRow].pseudo) return *choice ? pseudoText(pluralChosen ? key ^ 1u : key, gRow, choice) : choice;
    if (!gCatalogue || !singular) return choice;
    const L10nEntry* entry = findEntry(gCatalogue, key);
    if (!entry) return choice;
    // The entry is tied to the singular even when the plural was chosen, which is why a null
    // singular returns earlier.
    if (entry->source != fnv1aContinue(kFnvOffset, singular)) return choice;
    // The category follows the locale, not the English choice: for n = 0 in French the fallback is
    // the English plural, but the form looked up is "one".
    const char* text = formText(gCatalogue, *entry, l10nPluralOf(nullptr, n));
    if (!text) text = formText(gCatalogue, *entry, kPluralOther);
    return text ? text : choice;
}

u32 l10nPluralOf(const char* code, i64 n) {
    i32 found = code ? l10nLocaleFind(code) : i32(gRow);
    u32 row = found < 0 ? kRowEnglish : u32(found);
    // The magnitude as unsigned, so the most negative number has one too.
    u64 m = n < 0 ? u64(0) - u64(n) : u64(n);
    // Locales whose mask has just the "other" bit need no rule of their own, whatever n is.
    if (kLocales[row].pluralCategories == (1u << kPluralOther)) return kPluralOther;
    if (row == kRowRussian) {
        u64 units = m % 10;
        u64 hundreds = m % 100;
        // The last two digits exclude the teens: 21 is one, 22 is few, but 11, 12 and 111 are
        // many, as are 5 and 20.
        if (units == 1 && hundreds != 11) return kPluralOne;
        if (units >= 2 && units <= 4 && !(hundreds >= 12 && hundreds <= 14)) return kPluralFew;
        return kPluralMany;
    }
    // French and Portuguese count 0 as "one" along with 1; the rule below gives 0 "other".
    if (row == kRowFrench || row == kRowPortuguese) return m > 1 ? kPluralOther : kPluralOne;
    return m == 1 ? kPluralOne : kPluralOther;
}

const char* L10nSlot::get() {
    u32 now = l10nGeneration();
    // Slots start with generation 0, which the counter never takes, so the first call always looks
    // the text up.
    if (generation != now) {
        text = l10nLookup(key, english);
        generation = now;
    }
    return text;
}

}  // namespace vx
