/*
 * Spells note names in one of four conventions, converts between spelled roots and positions on
 * the line of fifths, and measures where a UTF-8 text can be cut. The stored preference and the
 * language are kept apart and combined only when a name is spelled, so they can be set in either
 * order. The fifths and cutting functions use none of that state.
 */
#include "core/app/NoteNames.h"

#include <cstring>

#include "core/base/FloorMath.h"
#include "core/l10n/L10n.h"

namespace vx {

namespace {

u8 gConvention = 0;
bool gFollow = false;
char gLanguage[16] = {0};

// The row is the convention minus 1 and the column is the letter counted from C, so the rows must
// stay in the order of NoteNameConvention.
const char* const kLetterNames[4][7] = {
    {"C", "D", "E", "F", "G", "A", "B"},
    {"C", "D", "E", "F", "G", "A", "H"},
    {"Do", "Ré", "Mi", "Fa", "Sol", "La", "Si"},
    {"Do", "Re", "Mi", "Fa", "Sol", "La", "Si"},
};

const char kFlatSign[] = "♭";
const char kSharpSign[] = "♯";

struct LanguageConvention {
    const char* language;
    u8 convention;
};

// Keys must be lower case and at most 7 characters, because noteNamesOfLanguage lowers and
// shortens the subtag before comparing.
const LanguageConvention kLanguageConventions[] = {
    {"fr", kNoteNamesFrenchSolfege},
    {"it", kNoteNamesSolfege}, {"es", kNoteNamesSolfege}, {"pt", kNoteNamesSolfege},
    {"ca", kNoteNamesSolfege}, {"ro", kNoteNamesSolfege},
    {"de", kNoteNamesGerman}, {"sv", kNoteNamesGerman}, {"da", kNoteNamesGerman},
    {"nb", kNoteNamesGerman}, {"nn", kNoteNamesGerman}, {"no", kNoteNamesGerman},
    {"is", kNoteNamesGerman}, {"fi", kNoteNamesGerman}, {"cs", kNoteNamesGerman},
    {"sk", kNoteNamesGerman}, {"pl", kNoteNamesGerman}, {"hu", kNoteNamesGerman},
};

// Code points that never begin a user-perceived character of their own.
bool extendsCharacter(u32 cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF) || cp == 0x200D || (cp >= 0xE0000 && cp <= 0xE01EF);
}

bool isRegionalIndicator(u32 cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

void setNoteNamesPreference(u32 convention, bool follow) {
    gConvention = convention > kNoteNamesSolfege ? 0 : u8(convention);
    gFollow = follow;
}

u32 noteNamesPreference() { return gConvention; }

bool noteNamesFollow() { return gFollow; }

void setNoteNamesLanguage(const char* language) {
    std::memset(gLanguage, 0, sizeof(gLanguage));
    if (language) std::strncpy(gLanguage, language, sizeof(gLanguage) - 1);
}

const char* noteNamesLanguage() { return gLanguage; }

u32 noteNamesOfLanguage(const char* language) {
    if (!language) return kNoteNamesEnglish;
    char subtag[8];
    u32 n = 0;
    for (const char* c = language; *c && *c != '-' && *c != '_' && n < 7; ++c) {
        char ch = *c;
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        subtag[n++] = ch;
    }
    subtag[n] = 0;
    for (const LanguageConvention& row : kLanguageConventions)
        if (std::strcmp(row.language, subtag) == 0) return row.convention;
    return kNoteNamesEnglish;
}

u32 spellNoteNameIn(u32 convention, int letter, int accidentals, char* out, u32 capacity) {
    if (capacity == 0 || !out) return 0;
    if (convention < kNoteNamesEnglish || convention > kNoteNamesSolfege)
        convention = noteNamesOfLanguage(gLanguage);
    // floorMod keeps negative letters inside the table: -1 becomes 6, the B column.
    letter = floorMod(letter, 7);
    if (accidentals < -2) accidentals = -2;
    if (accidentals > 2) accidentals = 2;

    const char* name = kLetterNames[convention - 1][letter];
    if (convention == kNoteNamesGerman && letter == 6 && accidentals < 0) {
        // German calls B flat "B", so one flat is already in the letter.
        name = "B";
        // Two flats therefore give "B♭", while one flat gives a plain "B".
        ++accidentals;
    }

    char work[24];
    l10nCopy(work, sizeof(work), name, true);
    u32 length = u32(std::strlen(work));
    const char* sign = accidentals < 0 ? kFlatSign : kSharpSign;
    // Both signs take three bytes in UTF-8, so one length serves for either.
    u32 signLength = u32(sizeof(kFlatSign) - 1);
    for (int i = 0; i < (accidentals < 0 ? -accidentals : accidentals); ++i) {
        if (length + signLength >= sizeof(work)) break;
        std::memcpy(work + length, sign, signLength);
        length += signLength;
    }
    work[length] = 0;

    l10nCopy(out, capacity, work, true);
    return u32(std::strlen(out));
}

u32 spellNoteName(int letter, int accidentals, char* out, u32 capacity) {
    u32 convention = gConvention;
    if (convention < kNoteNamesEnglish || convention > kNoteNamesSolfege)
        convention = noteNamesOfLanguage(gLanguage);
    return spellNoteNameIn(convention, letter, accidentals, out, capacity);
}

// Walks code points and counts those that begin a character. Once the count is reached, the walk
// goes on until another character would begin, so trailing marks are kept. For "e", U+0301, "x" (4
// bytes) and a count of 1, the mark continues the "e", the "x" ends the walk, and the result is 3
// with `cut` true.
u32 utf8Prefix(const char* text, u32 length, u32 count, u32 maxBytes, bool* cut) {
    const u8* bytes = reinterpret_cast<const u8*>(text);
    if (!bytes) length = 0;
    u32 at = 0;
    u32 begun = 0;
    u32 characterStart = 0;
    bool afterJoiner = false;
    bool afterFlagStart = false;
    while (at < length) {
        u8 lead = bytes[at];
        u32 size = 1;
        u32 cp = lead;
        if ((lead & 0xE0) == 0xC0) {
            size = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            size = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            size = 4;
            cp = lead & 0x07;
        }
        // A sequence that would run past `length` is taken as a single byte, which keeps reads
        // inside the text and still moves forward.
        if (size > length - at) {
            size = 1;
            cp = lead;
        } else {
            for (u32 i = 1; i < size; ++i) cp = (cp << 6) | (bytes[at + i] & 0x3F);
        }

        bool regional = isRegionalIndicator(cp);
        bool continues = extendsCharacter(cp) || afterJoiner || (regional && afterFlagStart);
        // A mark at the very start has nothing to attach to and counts as a
        // character, so a count of 0 keeps nothing.
        if (begun == 0) continues = false;
        if (!continues) {
            if (begun == count) break;
            ++begun;
            characterStart = at;
            afterFlagStart = regional;
        } else {
            // Clearing this after the second regional indicator lets a third begin a new flag, so
            // four in a row count as two characters.
            afterFlagStart = false;
        }
        afterJoiner = cp == 0x200D;
        at += size;
        // The byte limit drops the whole current character: "e" with U+0301 needs 3 bytes, so a
        // limit of 2 gives 0.
        if (at > maxBytes) {
            at = characterStart;
            break;
        }
    }
    if (cut) *cut = at < length;
    return at;
}

void spellingOfFifths(int fifths, int* letter, int* accidentals) {
    static const int kLetterOfStep[7] = {3, 0, 4, 1, 5, 2, 6};  // F C G D A E B
    // Adding 1 makes F step 0, and a full turn of seven steps is one accidental. Position 6 gives
    // step 0 with 1, F sharp; position -2 gives step 6 with -1, B flat. Subtracting the step makes
    // the division exact.
    int i = floorMod(fifths + 1, 7);
    if (letter) *letter = kLetterOfStep[i];
    if (accidentals) *accidentals = (fifths + 1 - i) / 7;
}

bool chordRootFifths(const char* chord, int* fifths) {
    if (!chord) return false;
    // Positions of the letters A-G on the line of fifths.
    static const int kFifthsOfLetter[7] = {3, 5, 0, 2, 4, -1, 1};
    char first = chord[0];
    if (first < 'A' || first > 'G') return false;
    int position = kFifthsOfLetter[first - 'A'];
    const char* c = chord + 1;
    // An accidental is worth seven fifths, and the first other character ends the run: "Bbm7"
    // starts at 5 and gives -2.
    for (;;) {
        if (*c == '#') {
            position += 7;
            c += 1;
        } else if (*c == 'b') {
            position -= 7;
            c += 1;
        } else if (std::strncmp(c, kSharpSign, 3) == 0) {
            position += 7;
            c += 3;
        } else if (std::strncmp(c, kFlatSign, 3) == 0) {
            position -= 7;
            c += 3;
        } else {
            break;
        }
    }
    if (fifths) *fifths = position;
    return true;
}

}  // namespace vx
