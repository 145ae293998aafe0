// Localisation: every text the core shows to a person is English in the source
// and is looked up at run time by a 64-bit key in the catalogue of the current
// locale.
//
// The embedding application loads a catalogue and makes a locale current with
// l10nSetCurrent; until it does, the current locale is English and every lookup
// gives back the English text (this is how kivo-mcp runs). A translation made
// from another English text than the one asked for is stale and ignored.
//
// Person-facing texts are fixed-size buffers filled by l10nFormatTo or l10nCopy.
// A text that does not fit is cut before the character that would be split, and
// the cut is counted (and printed to standard error when VX_PRINT_CUTS is set),
// so that overflowing texts can be found.
//
// Threads: the current locale, catalogue and generation are changed only while
// no other thread looks texts up. The pseudo-locale texts are cached behind a
// one-byte spin lock and the cut counter is atomic; everything else is read
// without locks.
#pragma once

#include "core/base/Types.h"

namespace vx {

// --- Locales --------------------------------------------------------------------

// CLDR plural categories.
enum : u8 {
    kPluralZero = 0,
    kPluralOne = 1,
    kPluralTwo = 2,
    kPluralFew = 3,
    kPluralMany = 4,
    kPluralOther = 5,
};

struct L10nLocale {
    const char* code;
    const char* nativeName;
    const char* englishName;
    u8 pluralCategories;  // bit n for plural category n
    char decimalSeparator;
    u8 flag;              // carried for the application; the core does not read it
    u8 pseudo;            // 1 for the two pseudo-locales
};

inline constexpr u32 kL10nLocaleCount = 12;
inline constexpr u32 kL10nRowEnXA = 10;
inline constexpr u32 kL10nRowCjk = 11;

u32 l10nLocaleCount();
// The row of the locale table; an index of 12 or more is a broken invariant.
const L10nLocale& l10nLocale(u32 index);
// The row whose code equals `code` in length, ignoring ASCII case and reading
// "_" as "-"; -1 when none or for null.
i32 l10nLocaleFind(const char* code);

// --- Current locale and catalogue --------------------------------------------

// One translated message. `forms` holds, per plural category, the offset of its
// text in the catalogue's text block, or kL10nNoForm. A singular message uses
// the form of category 5 (other).
inline constexpr u32 kL10nNoForm = 0xFFFFFFFFu;
struct L10nEntry {
    u64 key;
    u64 source;  // FNV-1a 64 of the English text the translation was made from
    u32 forms[6];
};

// A catalogue in memory, owned by the embedding application for as long as it
// is current: entries sorted by ascending key, and one block of zero-terminated
// texts of `textBytes` bytes that the forms point into.
struct L10nCatalogue {
    const L10nEntry* entries;
    u32 count;
    const char* texts;
    u32 textBytes;
};

// The operation through which the embedding application makes a locale current:
// sets the current row and catalogue (null for none) and changes the
// generation, so every cached text is looked up again; texts it handed out
// before stay valid only while their catalogue, or their pseudo-locale, stays
// current (the pseudo texts are freed when a plain locale becomes current).
// False (nothing changed)
// for a row of 12 or more, or a catalogue whose text block is not terminated.
bool l10nSetCurrent(u32 row, const L10nCatalogue* catalogue);
u32 l10nCurrent();
// True while the current locale is English (row 0).
bool l10nEnglish();
// Starts at 1; changes whenever the locale or the catalogue changes.
u32 l10nGeneration();
// Records the preferred locale index from the preferences (12 or more becomes
// 0) and gives back what was stored; choosing the current locale from it is the
// application's.
u32 l10nSetPreferred(u32 index);
u32 l10nPreferred();

// --- Keys and lookup ------------------------------------------------------------

inline constexpr u64 kFnvOffset = 0xcbf29ce484222325ull;
inline constexpr u64 kFnvPrime = 0x100000001b3ull;

constexpr u64 fnv1aContinue(u64 hash, const char* text) {
    if (!text) return hash;
    for (; *text; ++text) {
        hash ^= static_cast<unsigned char>(*text);
        hash *= kFnvPrime;
    }
    return hash;
}

// The key of a message: FNV-1a 64 over the message, or over the context, one
// byte 0x04 and the message when a context is given. Usable at compile time.
constexpr u64 l10nKeyC(const char* message, const char* context = nullptr) {
    u64 hash = kFnvOffset;
    if (context && *context) {
        hash = fnv1aContinue(hash, context);
        hash ^= 0x04u;
        hash *= kFnvPrime;
    }
    return fnv1aContinue(hash, message);
}
u64 l10nKeyOf(const char* message, const char* context);

// The text of `key` in the current locale, else `english`; null for null.
const char* l10nLookup(u64 key, const char* english);
// l10nLookup of a message with an optional context; null for null.
const char* l10nText(const char* message, const char* context);
// l10nLookup of a text known by an identifier ("cmd.%s" command titles): the
// key is the FNV-1a 64 of the identifier alone.
const char* l10nId(const char* id, const char* english);
// The singular (n is 1 or -1) or the plural, in the current locale's plural
// form for n where the catalogue has it.
const char* l10nLookupPlural(u64 key, const char* singular, const char* plural, i64 n);
// The plural category of n in the locale of `code`, or in the current locale
// when `code` is null; an unknown code counts as English.
u32 l10nPluralOf(const char* code, i64 n);

// A localisable text declared as a static by its user. The key is made from the
// English text when the slot is declared; get() looks the text up once per
// generation, so repeated use costs a compare.
struct L10nSlot {
    u64 key;
    const char* english;
    u32 generation;  // 0: not looked up yet (the generation starts at 1)
    const char* text;

    const char* get();
};

constexpr L10nSlot l10nSlot(const char* english, const char* context = nullptr) {
    return L10nSlot{l10nKeyC(english, context), english, 0, english};
}

// --- Formatting -----------------------------------------------------------------

enum : u8 {
    kL10nArgText = 0,
    kL10nArgSigned = 1,
    kL10nArgUnsigned = 2,
    kL10nArgDecimal = 3,
    kL10nArgGrouped = 4,
};

// One named argument of a "{name}" message.
struct L10nArg {
    const char* name;
    u8 type;
    u8 places;  // decimals of kL10nArgDecimal
    const char* text;  // null reads as empty
    i64 signedValue;    // kL10nArgSigned and kL10nArgGrouped
    u64 unsignedValue;  // kL10nArgUnsigned
    f64 real;           // kL10nArgDecimal
};

inline L10nArg l10nArgText(const char* name, const char* text) {
    return L10nArg{name, kL10nArgText, 0, text, 0, 0, 0.0};
}
inline L10nArg l10nArgSigned(const char* name, i64 value) {
    return L10nArg{name, kL10nArgSigned, 0, nullptr, value, 0, 0.0};
}
inline L10nArg l10nArgUnsigned(const char* name, u64 value) {
    return L10nArg{name, kL10nArgUnsigned, 0, nullptr, 0, value, 0.0};
}
inline L10nArg l10nArgDecimal(const char* name, f64 value, u8 places) {
    return L10nArg{name, kL10nArgDecimal, places, nullptr, 0, 0, value};
}
inline L10nArg l10nArgGrouped(const char* name, i64 value) {
    return L10nArg{name, kL10nArgGrouped, 0, nullptr, value, 0, 0.0};
}

// Fills `out` with `message`, each placeholder "{name}" replaced by the argument
// of that name ("{{" and "}}" stand for braces; a placeholder without an
// argument stays as it is). Gives the full length the text needs; a text that
// does not fit is cut at a character boundary and the cut is counted. A null
// `out` or a capacity of 0 only counts.
u32 l10nFormatTo(char* out, u32 capacity, const char* message, const L10nArg* args, u32 count);
// "%.*f" with the current locale's decimal separator; gives the length the
// formatting reports (0 when it reports an error).
u32 l10nDecimal(char* out, u32 capacity, f64 value, u32 places);
// The integer with the current locale's digit grouping; gives its full length.
u32 l10nGrouped(char* out, u32 capacity, i64 value);
// Copies the text (null is empty), cut at a character boundary when it does not
// fit; the cut is counted when `count` is set. Gives the text's full length.
u32 l10nCopy(char* out, u32 capacity, const char* text, bool count);

// --- Cuts -------------------------------------------------------------------------

// Records a cut: increments the counter, keeps a copy of the cut text (at most
// 255 bytes) and the length it needed, and prints "CUT capacity/needed: text"
// to standard error when VX_PRINT_CUTS is set.
void noteCut(const char* text, u32 capacity, u32 needed);
u32 l10nCutCount();
// The last cut text and the full length it needed.
const char* l10nLastCut(u32* needed);

}  // namespace vx
