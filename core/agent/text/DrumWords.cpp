// Drum words and rudiments.
#include "core/agent/text/DrumWords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/model/Drums.h"

namespace vx {

namespace {

// Short piece words, each naming an element with its first technique.
struct PieceWord {
    const char* word;
    // An element's key, turned into its number by drumElementByKey.
    const char* key;
};
// Searched before the elements' own keys and short names, so a word listed here wins over an equal
// short name.
const PieceWord kPieces[] = {
    {"kick", "kick"},       {"bd", "kick"},          {"bass-drum", "kick"},       {"snare", "snare"},
    {"sd", "snare"},        {"sn", "snare"},         {"hh", "hihat"},             {"hat", "hihat"},
    {"hi-hat", "hihat"},    {"hihat", "hihat"},      {"hf", "hihat-foot"},        {"pedal", "hihat-foot"},
    {"hh-pedal", "hihat-foot"}, {"hh-foot", "hihat-foot"}, {"ride", "ride"},     {"rd", "ride"},
    {"crash", "crash"},     {"cr", "crash"},         {"crash2", "crash-2"},       {"ride2", "ride-2"},
    {"tom1", "tom-high"},   {"hi-tom", "tom-high"},  {"tom2", "tom-mid"},         {"mid-tom", "tom-mid"},
    {"tom3", "floor-tom"},  {"ft", "floor-tom"},     {"ftom", "floor-tom"},       {"floor", "floor-tom"},
    {"tom4", "floor-tom-low"}, {"tom0", "tom-very-high"}, {"tamb", "tambourine"}, {"conga", "conga-high"},
    {"bongo", "bongo-high"},
};

// Technique words beside each element's own technique names.
struct TechniqueWord {
    // The key of the element the word belongs to; the same word on another element doesn't match.
    const char* key;
    const char* word;
    // An index into that element's techniques.
    int technique;
};
const TechniqueWord kTechniques[] = {
    {"hihat", "c", 0},     {"hihat", "o", 1},       {"hihat", "h", 2},          {"hihat", "half-open", 2},
    {"snare", "x", 1},     {"snare", "xs", 1},      {"snare", "cross", 1},      {"snare", "side-stick", 1},
    {"snare", "sidestick", 1}, {"snare", "stick", 1}, {"snare", "r", 2},        {"snare", "rim", 2},
    {"snare", "rs", 2},    {"ride", "edge", 2},     {"ride-2", "edge", 2},
};

// A counted text equal to a word, ASCII case aside.
bool same(const char* text, u32 length, const char* word) {
    // `text` need not end in a zero, so the lengths are compared first. This also keeps a mere
    // beginning of a word from matching.
    if (std::strlen(word) != length) return false;
    for (u32 i = 0; i < length; ++i) {
        char a = text[i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

// Turns a technique's name into the form people type: a name "Half Open" becomes "half-open".
// `out` is empty when the element, the technique or its name is missing, and longer names are cut
// at 31 characters.
void drumTechniqueWord(u32 element, u32 technique, char out[32]) {
    out[0] = 0;
    const DrumElement* e = drumElementDef(element);
    if (!e || technique >= e->techniqueCount || !e->techniques[technique].name) return;
    const char* name = e->techniques[technique].name;
    u32 n = 0;
    for (; name[n] && n < 31; ++n) {
        char c = name[n];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == ' ') c = '-';
        out[n] = c;
    }
    out[n] = 0;
}

// Three fifths of the main hit, rounded down: 90 gives 54. Below 2 the division would give 0, so
// the result is held at 1.
u32 drumGraceVelocity(u32 velocity) { return velocity >= 2 ? 3 * velocity / 5 : 1; }

// The reverse of drumRudiment: 1 or 2 when the grace notes are just what it would build for this
// hit, 0 when they have its spacing but differ in note, velocity or number, and -1 when the
// spacing, the flags or the count don't fit at all.
i32 drumGraceShape(const Grace& grace, u32 lane, u32 technique, u32 velocity) {
    u32 n = grace.count;
    if (n < 1 || n > 8) return -1;
    bool same = true;
    for (u32 i = 0; i < n; ++i) {
        const GraceNote& g = grace.notes[i];
        // The notes must run back to back up to the main hit: two of them start at -240 and -120.
        if (g.length != 120 || i64(g.offset) != -120 * i64(n - i) || g.flags) return -1;
        // Only noted here and not returned, because a later note may still have the wrong spacing
        // and make the answer -1.
        if (g.string != lane || g.fretOrPitch != technique || g.velocity != drumGraceVelocity(velocity))
            same = false;
    }
    if (!same || n > 2) return 0;
    return i32(n);
}

// Tries the element's own technique names first, then the extra words in kTechniques, and last
// "hit" for technique 0. Gives -1 when none matches.
int techniqueNamed(u32 element, const char* word, u32 length) {
    const DrumElement* e = drumElementDef(element);
    if (!e) return -1;
    for (u32 t = 0; t < e->techniqueCount; ++t) {
        char own[32];
        drumTechniqueWord(element, t, own);
        // A technique without a name gives an empty word, which would otherwise match an empty
        // text such as the one after the dot in "kick.".
        if (own[0] && same(word, length, own)) return int(t);
    }
    for (const TechniqueWord& w : kTechniques)
        if (std::strcmp(w.key, e->key) == 0 && same(word, length, w.word)) return w.technique;
    if (same(word, length, "hit")) return 0;
    return -1;
}

// Splits at the first dot, so "hh.open" is the piece "hh" with the technique "open". On false, an
// empty `error` means an unknown piece and a filled one an unknown technique; readLine relies on
// that difference.
bool drumPieceByName(const char* text, u32 length, u32* element, u32* technique, char* error, u32 capacity) {
    if (error && capacity) error[0] = 0;
    const char* dot = static_cast<const char*>(std::memchr(text, '.', length));
    u32 pieceLength = dot ? u32(dot - text) : length;
    const char* word = dot ? dot + 1 : text + length;
    u32 wordLength = dot ? length - pieceLength - 1 : 0;
    i32 found = -1;
    for (const PieceWord& p : kPieces)
        if (same(text, pieceLength, p.word)) {
            found = drumElementByKey(p.key);
            break;
        }
    // 39 characters and the terminator fill `key`; a longer piece word is not looked up any
    // further.
    if (found < 0 && pieceLength <= 39) {
        char key[40];
        std::memcpy(key, text, pieceLength);
        key[pieceLength] = 0;
        found = drumElementByKey(key);
        // The scan over elements 0 to 51 adds short names and ignores ASCII case; the lowest
        // matching number wins.
        for (u32 n = 0; found < 0 && n <= 51; ++n) {
            const DrumElement* e = drumElementDef(n);
            if (e && ((e->key && same(text, pieceLength, e->key)) ||
                      (e->shortName && same(text, pieceLength, e->shortName))))
                found = i32(n);
        }
    }
    if (found < 0) return false;
    *element = u32(found);
    *technique = 0;
    if (!dot) return true;
    const DrumElement* e = drumElementDef(u32(found));
    // The foot pedal is an element of its own and not a hi-hat technique, so "hh.pedal" switches
    // the element and keeps technique 0.
    if (e && std::strcmp(e->key, "hihat") == 0 &&
        (same(word, wordLength, "p") || same(word, wordLength, "pedal") || same(word, wordLength, "foot"))) {
        *element = u32(drumElementByKey("hihat-foot"));
        return true;
    }
    // `element` is already set by now, so it names the piece even when an unknown technique makes
    // the result false.
    int t = techniqueNamed(u32(found), word, wordLength);
    if (t < 0) {
        if (error && capacity && e) {
            char words[201] = {};
            u32 used = 0;
            for (u32 k = 0; k < e->techniqueCount; ++k) {
                char own[32];
                drumTechniqueWord(u32(found), k, own);
                int n = std::snprintf(words + used, sizeof words - used, "%s%s", k ? ", " : "", own);
                if (n < 0 || used + u32(n) >= sizeof words - 1) break;
                used += u32(n);
            }
            std::snprintf(error, capacity, "no technique \"%.*s\" on %s (%s)", int(wordLength), word, e->key, words);
        }
        return false;
    }
    *technique = u32(t);
    return true;
}

// Builds the grace notes before a hit, one for kind 1 and two for kind 2. Any other kind gives an
// empty Grace with a count of 0.
Grace drumRudiment(u32 kind, u32 lane, u32 technique, u32 velocity) {
    Grace g{};
    if (kind != 1 && kind != 2) return g;
    g.count = u8(kind);
    // Each note is 120 long and starts where the one before it ends, the last one ending on the
    // hit. Kind 2 gives offsets -240 and -120, and a hit of velocity 90 gives both notes 54.
    for (u32 i = 0; i < kind; ++i)
        g.notes[i] = GraceNote{i16(-120 * i16(kind - i)), 120, u8(lane), u8(technique), u8(drumGraceVelocity(velocity)),
                               0};
    return g;
}

}  // namespace vx
