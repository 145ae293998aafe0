/*
 * Converts pitches, keys, tick lengths, bends and mark bits to short words and back, and checks
 * that the names in a chord chart parse. Spelling in a key runs through the line of fifths: a
 * position gives a letter and accidentals, and the octave is worked out from those. Lengths, bends
 * and marks each have one table that both the writer and the reader walk, so a change to a table
 * moves both directions together. Length and bend writers look for an exact symbol or shape first
 * and fall back to plain numbers, which keeps odd values intact.
 */
#include "core/agent/text/MusicWords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/Allocator.h"
#include "core/base/FloorMath.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ChordNames.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// --- The line of fifths ---------------------------------------------------------------
// Position p: C 0, G 1, F -1. Its letter is kLetters[(p + 1) mod 7], its
// accidentals floor((p + 1) / 7).

const char kLetters[] = "FCGDAEB";
// Pitch class of each letter in the order of kLetters, so one index serves both tables: F is 5, C
// is 0, G is 7.
const int kNatural[7] = {5, 0, 7, 2, 9, 4, 11};
// Both tables are indexed by note % 12. No entry crosses an octave (there is no Cb or B#), so the
// octave can be taken straight from the note number.
const char* const kSharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const kFlats[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
// Pitch class of each letter, A first.
const int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};
// Tonics ordered by key signature, from seven flats to seven sharps: index 7 is C major or A
// minor, and parseKeyName subtracts 7 to get the fifths. The two tables must stay aligned.
const char* const kMajor[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#"};
const char* const kMinor[15] = {"Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#", "G#", "D#", "A#"};

// The letter and accidentals of a line-of-fifths position (at most 4 either
// way), NUL-terminated into 6 bytes; gives the signed accidental count.
int fifthsLetters(int p, char out[6]) {
    // Floor arithmetic matters below zero: position -2 gives p + 1 = -1, which floors to letter
    // index 6 (B) and -1 accidentals, so Bb. Truncating division would give a negative index.
    int letter = floorMod(p + 1, 7);
    int acc = floorDiv(p + 1, 7);
    // A letter, four accidentals and the NUL exactly fill the 6 bytes. The clamped count is also
    // what is returned, so the caller's octave sum matches the letters written.
    if (acc > 4) acc = 4;
    if (acc < -4) acc = -4;
    u32 n = 0;
    out[n++] = kLetters[letter];
    for (int i = 0; i < (acc > 0 ? acc : -acc); ++i) out[n++] = acc > 0 ? '#' : 'b';
    out[n] = 0;
    return acc;
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A pitch name: letters and octave, cut to 7 bytes (names stay far shorter).
void spell(char out[8], const char* letters, int octave) {
    // Built in a roomier buffer and then cut, so `out` ends in a NUL however wide the octave
    // prints.
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", letters, octave);
    std::memcpy(out, name, 7);
    out[7] = 0;
}

// A null buffer or size 0 is skipped here, so the bend parsers can report an error without testing
// for one first. Longer text is cut to fit.
void putText(char* out, u32 size, const char* text) {
    if (out && size) std::snprintf(out, size, "%s", text);
}

}  // namespace

// --- Pitches and keys -------------------------------------------------------------------

void pitchName(int note, char out[8]) {
    if (note < 0 || note > 127) {
        std::snprintf(out, 8, "?");
        return;
    }
    // Octave numbers start at -1: note 60 gives 60 / 12 - 1 = 4, and note 0 gives C-1.
    spell(out, kSharps[note % 12], note / 12 - 1);
}

void pitchNameInKey(int note, int fifths, bool minor, char out[8]) {
    if (note < 0 || note > 127) {
        std::snprintf(out, 8, "?");
        return;
    }
    // A fifth is 7 semitones and 7 * 7 is 1 modulo 12, so multiplying by 7 turns a pitch class
    // into a line-of-fifths position from 0 to 11. Pitch class 10 gives 70 % 12 = 10, which is A#;
    // 12 lower, -2 is Bb. Positions 12 apart are the same pitch spelled differently.
    int h = (7 * (note % 12)) % 12;
    // Twice the centre of the preferred spellings, doubled to stay in integers: 1.5 fifths above
    // the signature in major, 3 in minor. In C major this is 3, so Bb at -2 (distance 7) beats A#
    // at 10 (distance 17).
    int centre2 = 2 * fifths + (minor ? 6 : 3);
    int best = h - 36;
    int bestDistance = 1 << 30;
    // Ascending, so a tie (only in minor) goes to the larger position.
    for (int r = h - 36; r <= h + 36; r += 12) {
        // In A minor the centre is 6, and pitch class 3 lies at -3 (Eb) and 9 (D#), both 12 away.
        // The <= below lets the later one, D#, win.
        int distance = std::abs(2 * r - centre2);
        if (distance <= bestDistance) {
            best = r;
            bestDistance = distance;
        }
    }
    char letters[6];
    int acc = fifthsLetters(best, letters);
    // The base may fall outside 0-11, and the octave has to follow the letter rather than the
    // sounding pitch. Note 60 spelled B# has base 11 + 1 = 12, so (60 - 12) / 12 - 1 = 3 and the
    // name is B#3. The difference is a multiple of 12, so the division is exact.
    int base = kNatural[floorMod(best + 1, 7)] + acc;
    int octave = (note - base) / 12 - 1;
    spell(out, letters, octave);
}

void pitchWordInKey(int note, int fifths, bool minor, char out[8]) {
    pitchNameInKey(note, fifths, minor, out);
    // A double flat is left as it stands; the replacement is for double sharps alone.
    if (std::strstr(out, "##")) pitchName(note, out);
}

void pitchNameAt(const Document& doc, i64 tick, int note, int force, char out[8]) {
    if (note < 0 || note > 127) {
        std::snprintf(out, 8, "?");
        return;
    }
    // A forced spelling skips the key lookup altogether: note 61 becomes C#4 for a positive
    // `force` and Db4 for a negative one.
    if (force != 0) {
        const char* const* names = force > 0 ? kSharps : kFlats;
        int octave = note / 12 - 1;
        spell(out, names[note % 12], octave);
        return;
    }
    const KeyEvent* key = doc.keys.count ? doc.keyAt(doc.meter.barAt(tick)) : nullptr;
    if (!key) {
        pitchName(note, out);
        return;
    }
    pitchNameInKey(note, key->fifths, key->minor != 0, out);
}

int agentKeyName(int fifths, bool minor, char* out, u32 size) {
    if (size == 0) return 0;
    if (fifths < -7 || fifths > 7) fifths = 0;
    char letters[6];
    // A minor tonic lies three fifths above the major tonic with the same signature: 3 sharps give
    // position 3 (A) in major and position 6 (F#) in minor.
    fifthsLetters(fifths + (minor ? 3 : 0), letters);
    int n = std::snprintf(out, size, "%s%s", letters, minor ? "m" : "");
    if (n < 0) return 0;
    // snprintf gives the length it wanted, not what it stored, so a cut name reports size - 1.
    return u32(n) < size ? n : int(size - 1);
}

int parsePitch(const char* text) {
    if (!text || !*text) return -1;
    char letter = upperAscii(text[0]);
    if (letter < 'A' || letter > 'G') return -1;
    int pitch = kSteps[letter - 'A'];
    const char* p = text + 1;
    // The letter alone was folded to upper case, so a following "b" is a flat: "bb2" is B, then
    // one flat, 10, and 24 + 10 + 12 = 46. Several accidentals add up.
    for (; *p == 'b' || *p == '#'; ++p) pitch += *p == '#' ? 1 : -1;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return -1;
    int octave = 0;
    // The octave stops growing once it reaches 1000, so a long run of digits can't overflow. The
    // digits are still consumed, and the range check at the end refuses the result.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (octave < 1000) octave = octave * 10 + (*p - '0');
    if (*p) return -1;
    if (negative) octave = -octave;
    // Octave -1 starts at note 0, hence the extra 12. The range is tested on the finished note, so
    // "B#3" carries over to 60, while "Cb-1" comes to -1 and is refused.
    int note = octave * 12 + pitch + 12;
    return note >= 0 && note <= 127 ? note : -1;
}

int caseCompare(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // Compared as unsigned bytes, so UTF-8 text orders the same whether char is signed or not.
        // A string that ends first differs at its NUL, which stops the loop before either is
        // overrun.
        int x = u8(lowerAscii(*a)), y = u8(lowerAscii(*b));
        if (x != y || !x) return x - y;
    }
}

bool parseKeyName(const char* text, int* fifths, bool* minor) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ') ++p;
    if (!*p) return false;
    // The tonic is rebuilt in the spelling of the key tables: an upper-case letter, then "#" or
    // "b". The sign characters are three UTF-8 bytes each and are folded to the same ASCII forms.
    char tonic[3] = {upperAscii(*p++), 0, 0};
    if (*p == '#' || *p == 'b') {
        tonic[1] = *p++;
    } else if (std::strncmp(p, "\xE2\x99\xAF", 3) == 0) {  // ♯
        tonic[1] = '#';
        p += 3;
    } else if (std::strncmp(p, "\xE2\x99\xAD", 3) == 0) {  // ♭
        tonic[1] = 'b';
        p += 3;
    }
    while (*p == ' ') ++p;
    bool isMinor;
    // A lone "m" must be lower case, unlike the longer words: "M" matches neither list and is
    // refused.
    if (std::strcmp(p, "m") == 0 || caseCompare(p, "min") == 0 || caseCompare(p, "minor") == 0) {
        isMinor = true;
    } else if (!*p || caseCompare(p, "maj") == 0 || caseCompare(p, "major") == 0) {
        isMinor = false;
    } else {
        return false;
    }
    // The lookup also limits the range: "G# major" would need more than seven sharps, is not in
    // the table and fails. "F#m" is found at index 10, giving 3. The outputs are written on a
    // match alone.
    const char* const* names = isMinor ? kMinor : kMajor;
    for (int i = 0; i < 15; ++i) {
        if (std::strcmp(names[i], tonic) == 0) {
            *fifths = i - 7;
            *minor = isMinor;
            return true;
        }
    }
    return false;
}

// --- Lengths ---------------------------------------------------------------------------------

namespace {

struct DurationSymbol {
    char letter;
    i64 ticks;
};
const DurationSymbol kSymbols[7] = {{'w', 3840}, {'h', 1920}, {'q', 960}, {'e', 480},
                                    {'s', 240},  {'t', 120},  {'x', 60}};
// The pieces a length is cut into, largest first.
const i64 kParts[11] = {3840, 2880, 1920, 1440, 960, 720, 480, 360, 240, 120, 60};

// The symbol of a length, or false.
bool symbolOf(i64 ticks, char out[16]) {
    // Each symbol is tried plain, dotted and as a triplet. Comparing products avoids rounding: 640
    // * 3 equals 960 * 2, so 640 is "q/3", and 720 * 2 equals 480 * 3, so it is "e.". The products
    // need headroom, so callers keep large values below 2^60.
    for (const DurationSymbol& s : kSymbols) {
        if (ticks == s.ticks) {
            std::snprintf(out, 16, "%c", s.letter);
            return true;
        }
        if (ticks * 2 == s.ticks * 3) {
            std::snprintf(out, 16, "%c.", s.letter);
            return true;
        }
        if (ticks * 3 == s.ticks * 2) {
            std::snprintf(out, 16, "%c/3", s.letter);
            return true;
        }
    }
    return false;
}

}  // namespace

void durationText(i64 ticks, char out[16]) {
    if (ticks > -(i64(1) << 60) && ticks < (i64(1) << 60) && symbolOf(ticks, out)) return;
    std::snprintf(out, 16, ":%lld", (long long)ticks);
}

void lengthText(i64 ticks, Array<char>& out) {
    if (ticks == 0) return;
    char symbol[16];
    if (ticks < 0) {
        textAddf(out, ":%lld", (long long)ticks);
        return;
    }
    if (ticks < (i64(1) << 60) && symbolOf(ticks, symbol)) {
        textAdd(out, symbol);
        return;
    }
    i64 pieces[8];
    u32 count = 0;
    i64 left = ticks;
    // Takes the largest piece that fits each time: 1200 becomes 960 and 240, written "q+s". The
    // pieces hold no triplets, so a length such as 700 leaves 40 that nothing fits, and the loop
    // stops.
    while (left > 0 && count < 8) {
        u32 i = 0;
        while (i < 11 && kParts[i] > left) ++i;
        if (i == 11) break;
        pieces[count++] = kParts[i];
        left -= kParts[i];
    }
    // A remainder would make the written sum wrong, and more than four pieces read worse than a
    // number, so both cases give the exact ticks.
    if (left != 0 || count > 4) {
        textAddf(out, ":%lld", (long long)ticks);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        if (i) textAdd(out, "+");
        // The result needs no test: every entry of kParts is a plain or dotted symbol.
        symbolOf(pieces[i], symbol);
        textAdd(out, symbol);
    }
}

i64 parseDuration(const char* text) {
    if (!text || !*text) return -1;
    if (text[0] == ':') {
        const char* p = text + 1;
        if (*p < '0' || *p > '9') return -1;
        i64 n = 0;
        // Once past the limit the value stops growing but the digits are still read, so overflow
        // can't bring an overlong number back into range.
        for (; *p >= '0' && *p <= '9'; ++p)
            if (n <= kMaxTextLength) n = n * 10 + (*p - '0');
        if (*p || n < 1 || n > kMaxTextLength) return -1;
        return n;
    }
    i64 base = -1;
    for (const DurationSymbol& s : kSymbols)
        if (text[0] == s.letter) base = s.ticks;
    if (base < 0) return -1;
    const char* rest = text + 1;
    if (!*rest) return base;
    // Multiplying before dividing keeps these exact for the whole table: the smallest symbol, 60,
    // gives 90 dotted and 40 as a triplet.
    if (std::strcmp(rest, ".") == 0) return base * 3 / 2;
    if (std::strcmp(rest, "/3") == 0 || std::strcmp(rest, "3") == 0) return base * 2 / 3;
    // Three halves and two thirds cancel, so a dotted triplet is the plain length.
    if (std::strcmp(rest, "./3") == 0) return base;
    return -1;
}

i64 parseLength(const char* text) {
    if (!text || !*text) return -1;
    i64 sum = 0;
    const char* p = text;
    for (;;) {
        const char* end = std::strchr(p, '+');
        u64 n = end ? u64(end - p) : std::strlen(p);
        // An empty piece fails, which refuses "q+", "+q" and "q++e". The upper bound leaves room
        // for the NUL in the 24-byte copy.
        if (n < 1 || n > 23) return -1;
        char piece[24];
        std::memcpy(piece, p, n);
        piece[n] = 0;
        i64 d = parseDuration(piece);
        if (d < 0) return -1;
        sum += d;
        // Tested after each piece; a piece is itself at most kMaxTextLength, so the running sum
        // can't overflow however many are joined.
        if (sum > kMaxTextLength) return -1;
        if (!end) return sum;
        p = end + 1;
    }
}

// --- Bends -------------------------------------------------------------------------------------

namespace {

// A bend described as a template: up to four points, each at 0 cents or at the one amount in the
// brackets. Times are thousandths of the note. "br" with 200 cents unfolds to 0:0 250:200 500:200
// 750:0.
struct BendShape {
    const char* word;
    u8 count;
    u8 amountPoint;   // the point whose cents are the amount
    u16 times[4];
    u8 atAmount[4];   // 1: the point sits at the amount, 0: at 0 cents
};
// The order is relied on: parseBendText recognises the plain bend as entry 0 and takes entries 1
// and 2 for "release" and "pre".
const BendShape kBendShapes[4] = {
    {"b", 2, 1, {0, 300, 0, 0}, {0, 1, 0, 0}},
    {"br", 4, 1, {0, 250, 500, 750}, {0, 1, 1, 0}},
    {"pb", 1, 0, {0, 0, 0, 0}, {1, 0, 0, 0}},
    {"pbr", 3, 0, {0, 300, 600, 0}, {1, 1, 0, 0}},
};

struct AmountWord {
    const char* word;
    int cents;
};
// These are matched as words before any number is read, so "2" means two whole tones, 400 cents,
// and not 2 cents.
const AmountWord kAmountWords[5] = {{"quarter", 50}, {"half", 100}, {"full", 200}, {"1.5", 300}, {"2", 400}};

Bend shapeBend(const BendShape& shape, int amount) {
    Bend b{};
    b.count = shape.count;
    for (u32 i = 0; i < shape.count; ++i) {
        b.points[i].time = shape.times[i];
        b.points[i].value = i16(shape.atAmount[i] ? amount : 0);
    }
    return b;
}

const char* const kBendWordMessage = "a bend is b(full), br(full), pb(full), pbr(full) or b(0:0 300:200)";
const char* const kBendAmountMessage = "a bend's amount: quarter, half, full, 1.5, 2, or cents (-1200 to 1200, not 0)";

// Reads an optional "-" and decimal digits from p up to `end`; false when
// there are no digits.
bool readInt(const char*& p, const char* end, int* out) {
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    if (p >= end || *p < '0' || *p > '9') return false;
    int n = 0;
    // Stops growing at six digits while still consuming the rest, so the value stays within int
    // and lands outside every range the callers test.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (n < 100000) n = n * 10 + (*p - '0');
    *out = negative ? -n : n;
    return true;
}

}  // namespace

void bendText(const Bend& bend, Array<char>& out) {
    for (const BendShape& shape : kBendShapes) {
        // Point 1 is read for "b" and "br", point 0 for the others; a bend too short to have that
        // point can't match.
        u32 need = shape.count >= 2 && shape.amountPoint == 1 ? 2 : 1;
        if (bend.count < need) continue;
        int amount = bend.points[shape.amountPoint].value;
        // An amount of 0 is refused by parseBendAmount, so a flat bend is left for the point form
        // below.
        if (amount == 0) continue;
        // The word is used when rebuilding the shape gives exactly the same points. 0:0 300:200 is
        // "b(full)", but 0:0 310:200 keeps its points.
        Bend built = shapeBend(shape, amount);
        if (built.count != bend.count) continue;
        bool same = true;
        for (u32 i = 0; i < built.count; ++i)
            if (built.points[i].time != bend.points[i].time || built.points[i].value != bend.points[i].value)
                same = false;
        if (!same) continue;
        const char* word = nullptr;
        for (const AmountWord& w : kAmountWords)
            if (w.cents == amount) word = w.word;
        if (word) {
            textAddf(out, "%s(%s)", shape.word, word);
        } else {
            textAddf(out, "%s(%d)", shape.word, amount);
        }
        return;
    }
    textAdd(out, "b(");
    u32 count = bend.count <= 8 ? bend.count : 8;
    for (u32 i = 0; i < count; ++i) textAddf(out, "%s%u:%d", i ? " " : "", u32(bend.points[i].time), int(bend.points[i].value));
    textAdd(out, ")");
}

namespace {

// The shape a bend word names ("b", "br", "pb", "pbr" before its "("); null
// for none.
const BendShape* bendShapeNamed(const char* text, u64 wordLength) {
    const BendShape* shape = nullptr;
    // The length is compared as well as the letters, since "b" is a prefix of "br".
    for (const BendShape& s : kBendShapes)
        if (std::strlen(s.word) == wordLength && std::strncmp(s.word, text, wordLength) == 0) shape = &s;
    return shape;
}

// A plain bend's points, "0:0 300:200 1000:200": positions in thousandths of
// the note, in order, and cents.
bool parseBendPoints(const char* body, u64 bodyLength, Bend* out, char* error, u32 size) {
    const char* p = body;
    const char* end = body + bodyLength;
    Bend b{};
    // Starting at -1 lets the first point sit at 0 while the same strict test refuses repeated or
    // backward positions.
    int previous = -1;
    for (;;) {
        while (p < end && *p == ' ') ++p;
        if (p >= end) break;
        int position = 0, cents = 0;
        if (!readInt(p, end, &position) || p >= end || *p != ':') {
            putText(error, size, "a bend's points: position:cents (0:0 300:200 1000:200)");
            return false;
        }
        ++p;
        // Cents must end at a space or the end of the body, so "300:200x" is refused instead of
        // being read in part.
        if (!readInt(p, end, &cents) || (p < end && *p != ' ')) {
            putText(error, size, "a bend's points: position:cents (0:0 300:200 1000:200)");
            return false;
        }
        if (position < 0 || position > 1000 || position <= previous) {
            putText(error, size, "a bend's points go in order, 0 to 1000 (thousandths of the note)");
            return false;
        }
        if (cents < -1200 || cents > 1200) {
            putText(error, size, "a bend's cents: -1200 to 1200");
            return false;
        }
        // Tested before the store, so a ninth point is refused without touching the array.
        if (b.count == 8) {
            putText(error, size, "a bend has at most 8 points");
            return false;
        }
        b.points[b.count].time = u16(position);
        b.points[b.count].value = i16(cents);
        ++b.count;
        previous = position;
    }
    if (b.count == 0) {
        putText(error, size, "a bend's points: position:cents (0:0 300:200 1000:200)");
        return false;
    }
    *out = b;
    return true;
}

// A bend's amount: a word ("full", "half"...), a fraction of a tone ("1/2")
// or cents, not 0.
bool parseBendAmount(const char* body, u64 bodyLength, int* amount, char* error, u32 size) {
    bool named = false;
    // Fractions map to amount words, which then give the cents: "1/2" is half, 100 cents, and "1"
    // is full, 200, not a single cent.
    const char* const kFractions[3][2] = {{"1/4", "quarter"}, {"1/2", "half"}, {"1", "full"}};
    for (const AmountWord& w : kAmountWords)
        if (std::strcmp(body, w.word) == 0) *amount = w.cents, named = true;
    for (const auto& f : kFractions)
        if (std::strcmp(body, f[0]) == 0)
            for (const AmountWord& w : kAmountWords)
                if (std::strcmp(f[1], w.word) == 0) *amount = w.cents, named = true;
    if (named) return true;
    const char* p = body;
    const char* end = body + bodyLength;
    // The number must fill the whole body. A refused value may already be in `amount`, so callers
    // use it on success alone.
    if (!readInt(p, end, amount) || p != end || *amount < -1200 || *amount > 1200 || *amount == 0) {
        putText(error, size, kBendAmountMessage);
        return false;
    }
    return true;
}

}  // namespace

bool parseBendText(const char* text, Bend* out, char* error, u32 size) {
    u64 length = text ? std::strlen(text) : 0;
    const char* open = text ? std::strchr(text, '(') : nullptr;
    if (!open || length < 2 || text[length - 1] != ')' || open == text + length - 1) {
        putText(error, size, kBendWordMessage);
        return false;
    }
    const BendShape* shape = bendShapeNamed(text, u64(open - text));
    if (!shape) {
        putText(error, size, kBendWordMessage);
        return false;
    }
    const char* inside = open + 1;
    const char* insideEnd = text + length - 1;
    u64 insideLength = u64(insideEnd - inside);
    // Keeps the body and its NUL inside the 160-byte copy below.
    if (insideLength >= 160) {
        putText(error, size, "a bend's points: at most 8, position:cents");
        return false;
    }
    *out = Bend{};
    // From here a refusal leaves `out` an empty bend; the refusals above leave it as it was.
    char body[160];
    std::memcpy(body, inside, insideLength);
    body[insideLength] = 0;
    bool hasColon = std::strchr(body, ':') != nullptr;
    bool plain = shape == &kBendShapes[0];
    if (!plain && hasColon) {
        putText(error, size, "points are written b(0:0 300:200 \xE2\x80\xA6), the shape in them");
        return false;
    }
    // "b(release)" and "b(pre)" are shorthand for "br(full)" and "pb(full)", and bendText writes
    // them back in those longer forms.
    if (plain && std::strcmp(body, "release") == 0) {
        *out = shapeBend(kBendShapes[1], 200);
        return true;
    }
    if (plain && std::strcmp(body, "pre") == 0) {
        *out = shapeBend(kBendShapes[2], 200);
        return true;
    }
    if (plain && hasColon) return parseBendPoints(body, insideLength, out, error, size);
    int amount = 0;
    if (!parseBendAmount(body, insideLength, &amount, error, size)) return false;
    *out = shapeBend(*shape, amount);
    return true;
}

// --- Marks -----------------------------------------------------------------------------------------

const MarkWord kMarks[kMarkCount] = {
    {"h", 0x1},       {"sl", 0x10},      {"ss", 0x100000},  {"si", 0x4},     {"so", 0x8},
    {"pm", 0x20},     {"lr", 0x40},      {"~", 0x200},      {"ac", 0x1000},  {"mc", 0x40000},
    {"gh", 0x800},    {"st", 0x2000},    {"te", 0x20000},   {"fe", 0x80000}, {"nh", 0x100},
    {"ph", 0x10000},  {"tp", 0x400},     {"pd", 0x4000},    {"pu", 0x8000},  {"p", 0x2},
    {"sia", 0x200000}, {"sou", 0x400000}, {"sh", 0x2000000},
};

u32 markFlag(const char* word) {
    if (!word) return 0;
    static const char* const kSynonyms[4][2] = {
        {"\xE2\x86\x93", "pd"}, {"\xE2\x86\x91", "pu"}, {"ho", "h"}, {"po", "p"}};
    // A synonym is swapped for its table word and then looked up like the rest, so each bit is
    // given in one place. Matching is case-sensitive, and "x" or "ah12" give 0 because kMarks
    // doesn't hold them.
    for (const auto& s : kSynonyms)
        if (std::strcmp(word, s[0]) == 0) word = s[1];
    for (const MarkWord& m : kMarks)
        if (std::strcmp(word, m.word) == 0) return m.bit;
    return 0;
}

void marksText(u32 flags, Array<char>& out) {
    bool first = true;
    for (const MarkWord& m : kMarks) {
        if (!(flags & m.bit)) continue;
        textAddf(out, "%s%s", first ? "" : " ", m.word);
        first = false;
    }
    // One number field serves both harmonic marks. Palm mute 0x20 with 0x800000 and an empty field
    // is written "pm ah12".
    u32 number = (flags & kMarkHarmonicMask) >> kMarkHarmonicShift;
    if (number == 0) number = 12;
    if (flags & kMarkArtificialHarmonic) {
        textAddf(out, "%sah%u", first ? "" : " ", number);
        first = false;
    }
    if (flags & kMarkTappedHarmonic) textAddf(out, "%sth%u", first ? "" : " ", number);
}

// --- Chord charts ---------------------------------------------------------------------------------

bool chordChartProblem(const char* text, char* message, u32 size) {
    Allocator* alloc = defaultAllocator();
    u64 bytes = u64(kMaxChartBars) * sizeof(ChartCell);
    // Borrowed for this call and given back at the single exit with the same byte count, so the
    // loops below end through `problem` and not by returning.
    ChartCell* cells = static_cast<ChartCell*>(alloc->alloc(alloc->ctx, bytes, alignof(ChartCell)));
    bool allocated = cells != nullptr;
    VX_ASSERT(allocated);
    u32 bars = parseChordChart(text ? text : "", cells, kMaxChartBars);
    bool problem = false;
    if (bars == 0) {
        if (message && size)
            std::snprintf(message, size, "no bars (\"| C . Am7 . | F . G7 . | %% |\": a box per beat, bars between |)");
        problem = true;
    }
    // Keeps the loop inside the cells allocated, whatever count the parser gives.
    u32 checked = bars < kMaxChartBars ? bars : kMaxChartBars;
    for (u32 bar = 0; bar < checked && !problem; ++bar) {
        const ChartCell& cell = cells[bar];
        for (u32 slot = 0; slot < cell.slots && slot < 8 && !problem; ++slot) {
            const char* name = cell.names[slot];
            // An empty slot or "N.C." is not a chord name to check. The first name that fails ends
            // both loops, so the message is about the earliest one.
            if (!name[0] || std::strcmp(name, "N.C.") == 0) continue;
            if (parseChordName(name, nullptr, nullptr, nullptr)) continue;
            // A name of digits alone is most likely a bar number copied in with the chords, so it
            // gets its own message. The name isn't empty here, so the test can't pass for want of
            // characters.
            bool digits = true;
            for (const char* p = name; *p; ++p)
                if (*p < '0' || *p > '9') digits = false;
            if (message && size) {
                if (digits) {
                    std::snprintf(message, size,
                                  "bar %u of the text: \"%s\" is a number, not a chord. The text has no bar numbers "
                                  "(read_chords shows them, \"13 | A9 . . . |\"): the first bar goes in \"bar\" and "
                                  "the text is only the chords, \"| A9 . . . | B7#9 . . . |\"",
                                  bar + 1, name);
                } else {
                    std::snprintf(message, size,
                                  "bar %u of the text: \"%s\" isn't a chord Kivo reads (C, Am7, G13, Dm7b5, C7#9, "
                                  "F69, Bbmaj9/D; \".\" holds, \"%%\" the bar before, N.C.)",
                                  bar + 1, name);
                }
            }
            problem = true;
        }
    }
    alloc->free(alloc->ctx, cells, bytes);
    return problem;
}

}  // namespace vx
