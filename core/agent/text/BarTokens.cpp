// The bar reader's tokens: notes, marks, grace lists, chord symbols, drum
// lanes, and the fretting of notes written as pitches.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/DrumWords.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Decimal.h"
#include "core/base/Text.h"
#include "core/edit/ChordNames.h"
#include "core/edit/Fretting.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/EntityRules.h"
#include "core/model/Sounding.h"
#include "core/smart/Voicings.h"

namespace vx {

namespace {

struct StrumWord {
    const char* word;
    u8 kind;
};
// Tried in this order; the arrows and their ASCII spellings.
const StrumWord kStrums[] = {
    {"str\xE2\x86\x93", 1},
    {"str\xE2\x86\x91", 2},
    {"arp\xE2\x86\x93", 3},
    {"arp\xE2\x86\x91", 4},
    {"strd", 1},
    {"stru", 2},
    {"arpd", 3},
    {"arpu", 4},
};
constexpr i64 kMaxStrumSpan = 3840;
constexpr int kMaxGraceTicks = 1920;
constexpr u32 kMaxMarks = 64;
const char* const kChordOptions = "inv0-inv3, shell, drop2, bass, @C4, 8va, 8vb";
constexpr u32 kGraceHammer = 0x1 | 0x2;  // h and p: hammered or pulled into the note
constexpr u32 kGraceSlide = 0x10;

bool isPitchLetter(char c) { return (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g'); }

// Decimal digits, saturating at 999999999.
long digitsValue(const char* s) { return readNumber(s, 999999999); }

void failInto(char* error, u32 capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void failInto(char* error, u32 capacity, const char* format, ...) {
    if (!error || !capacity) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(error, capacity, format, args);
    va_end(args);
    if (n >= 0 && u32(n) >= capacity) error[utf8Cut(error, capacity - 1, capacity - 1)] = 0;
}

// "(x)" words: the inside of `word` after `prefix`, when it ends with ")" and
// holds fewer than `limit` bytes; the ")" is cut off in place.
char* inside(char* word, const char* prefix, u32 limit) {
    u64 p = std::strlen(prefix), n = std::strlen(word);
    if (n < p + 1 || word[n - 1] != ')' || n - p - 1 >= limit) return nullptr;
    word[n - 1] = 0;
    return word + p;
}

// The note number: the first "#" outside parentheses that is no sharp.
void cutNoteNumber(char* token) {
    int depth = 0;
    for (char* p = token; *p; ++p) {
        if (*p == '(') ++depth;
        if (*p == ')' && depth > 0) --depth;
        if (*p != '#' || depth) continue;
        long i = p - token;
        bool sharp = (i == 1 && isPitchLetter(token[0])) || (i == 2 && token[0] == 'x' && isPitchLetter(token[1]));
        if (!sharp) {
            *p = 0;
            return;
        }
    }
}

void sortPitches(int* p, u32 n) {
    for (u32 i = 1; i < n; ++i)
        for (u32 j = i; j > 0 && p[j - 1] > p[j]; --j) {
            int t = p[j];
            p[j] = p[j - 1];
            p[j - 1] = t;
        }
}

}  // namespace

bool Reader::rate(const char* digits, u8* value) {
    if (!*digits) {
        *value = 16;
        return true;
    }
    if (!allDigits(digits)) return false;
    long n = digitsValue(digits);
    if (!isOrnamentRate(u32(n))) return false;
    *value = u8(n);
    return true;
}

bool Reader::isMarkWord(const char* token) const {
    if (markFlag(token) || startsWith(token, "b(") || (token[0] == 'v' && isDigit(token[1]))) return true;
    if (track->kind == kKindDrums)
        return std::strcmp(token, "dr") == 0 || std::strcmp(token, "fl") == 0 || startsWith(token, "roll") ||
               startsWith(token, "gr(");
    bool fretted = track->kind == kKindStrings;
    if (std::strcmp(token, "-") == 0 || std::strcmp(token, "r") == 0 || token[0] == '(') return false;
    if (token[0] == 'x' && token[1] == '(') return false;  // a chord of dead notes
    const char* t = fretted && token[0] == 'x' ? token + 1 : token;
    char cut[16];
    u32 n = 0;
    for (; n < 15 && t[n] && t[n] != '^' && !(t[n] == '#' && n != 1); ++n) cut[n] = t[n];
    cut[n] = 0;
    bool pitch = parsePitch(cut) >= 0;
    if (pitch && cut[0] >= 'A' && cut[0] <= 'Z') return false;
    if (!fretted) return !(pitch || token[0] == '[');
    if (isDigit(token[0])) return false;
    if (token[0] == 'x' && (!token[1] || isDigit(token[1]) || token[1] == '(')) return false;
    return true;
}

bool Reader::note(char* token, bool dead, TextNote* out, bool grace) {
    cutNoteNumber(token);
    char* pieces[kMaxMarks + 1];
    u32 count = splitMarks(token, '^', pieces, kMaxMarks + 1);
    if (count > kMaxMarks) return fail("\"%s\": more marks than a note takes (%u at most)", pieces[0], kMaxMarks - 1);
    char* text = pieces[0];
    u8 kind = track->kind;
    if (kind == kKindKeys) {
        int pitch = parsePitch(text);
        if (pitch < 0) return fail("\"%s\" isn't a pitch (C4 is middle C; sharps #, flats b)", text);
        out->pitch = u8(pitch);
        if (dead) out->marks |= kMarkDead;
    } else if (kind == kKindDrums) {
        u8 lane = 0, technique = 0;
        if (!drumRowByName(*doc, *track, text, u32(std::strlen(text)), &lane, &technique, extras, error, capacity))
            return false;
        out->stringOrLane = lane;
        out->fretOrTechnique = technique;
        if (dead) out->marks |= kMarkDead;
    } else {
        bool isDead = dead;
        if (text[0] == 'x') {
            isDead = true;
            ++text;
        }
        int pitch = text[0] >= 'A' && text[0] <= 'Z' ? parsePitch(text) : -1;
        if (isDead && !grace && !*text) {
            out->pitchState = 2;
            out->marks |= kMarkDead;
        } else if (pitch >= 0) {
            out->pitch = u8(pitch);
            out->pitchState = 1;
            if (isDead) out->marks |= kMarkDead;
        } else {
            const char* p = text;
            while (isDigit(*p)) ++p;
            if (p == text || *p != '.')
                return fail(
                    "\"%s\" isn't a note on a fretted track: a fret on a string (7.4: fret 7 on string 4, 1 "
                    "the highest) or a pitch (Bb2, F#4: fretted as a hand plays it)",
                    text);
            long fret = digitsValue(text);
            ++p;
            if (!allDigits(p)) return fail("\"%s\" isn't fret.string (7.4: fret 7 on string 4)", text);
            long string = digitsValue(p);
            if (string < 1 || string > long(track->rowCount))
                return fail("string %ld on a %u-string track", string, u32(track->rowCount));
            if (fret > long(track->maxFret))
                return fail("fret %ld past this neck (0 to %u)", fret, u32(track->maxFret));
            out->stringOrLane = u8(string - 1);
            out->fretOrTechnique = u8(fret);
            if (isDead) out->marks |= kMarkDead;
        }
    }
    for (u32 i = 1; i < count; ++i)
        if (*pieces[i] && !mark(pieces[i], out, grace)) return false;
    return true;
}

bool Reader::noteOrHeld(char* token, bool dead, TextEvent* event, u32 bar) {
    int shown = int(shownBar(*doc, bar));
    if (track->kind == kKindKeys && token[0] == '[') return chordSymbol(token, event, bar);
    if (std::strcmp(token, "-") == 0) {
        if (track->kind == kKindDrums) return fail("bar %d: \"-\" holds a tied note; a drum hit isn't tied", shown);
        event->held = 1;
        return true;
    }
    if (event->noteCount >= kTextEventNotes) return fail("bar %d: a chord of more than 16 notes", shown);
    if (!note(token, dead, &event->notes[event->noteCount], false)) return false;
    ++event->noteCount;
    return true;
}

namespace {

bool velocityMark(Reader& r, const char* word, TextNote* n) {
    long v = digitsValue(word + 1);
    if (v < 1 || v > 127) return r.fail("velocity %ld: 1 to 127", v);
    n->velocity = u8(v);
    return true;
}

}  // namespace

bool Reader::mark(char* word, TextNote* n, bool grace) {
    u8 kind = track->kind;
    bool drums = kind == kKindDrums, fretted = kind == kKindStrings;
    u32 bit = markFlag(word);
    bool velocity = word[0] == 'v' && isDigit(word[1]);
    if (grace) {
        if (drums) {
            if (velocity) return velocityMark(*this, word, n);
            return fail("a grace takes its velocity (snare^v40) and nothing else");
        }
        if (bit & (kGraceHammer | kGraceSlide)) {
            n->marks |= bit;
            return true;
        }
        if (velocity) return velocityMark(*this, word, n);
        return fail("a grace takes ^h (hammered or pulled into the note), ^sl (slid into it) and its velocity");
    }
    if (bit) {
        n->marks |= bit;
        return true;
    }
    if (velocity) return velocityMark(*this, word, n);
    if (std::strcmp(word, "slap") == 0 || std::strcmp(word, "pop") == 0) {
        if (!fretted) return fail("%s: slap and pop are a string part's (a bass's, a guitar's)", word);
        n->technique = word[0] == 's' ? 1 : 2;
        return true;
    }
    if (fretted && (startsWith(word, "ah") || startsWith(word, "th"))) {
        const char* digits = word + 2;
        long value = !*digits ? 12 : (allDigits(digits) ? digitsValue(digits) : 0);
        if (value >= 1 && value <= 24) {
            u32 flags = n->marks & ~(kMarkArtificialHarmonic | kMarkTappedHarmonic | kMarkHarmonicMask);
            flags |= word[0] == 'a' ? kMarkArtificialHarmonic : kMarkTappedHarmonic;
            if (value != 12) flags |= u32(value) << kMarkHarmonicShift;
            n->marks = flags;
            return true;
        }
    }
    if (startsWith(word, "b(") || startsWith(word, "br(") || startsWith(word, "pb(") || startsWith(word, "pbr(")) {
        if (drums) return fail("%s: a drum isn't bent", word);
        char message[160] = {};
        Bend bend{};
        if (!parseBendText(word, &bend, message, sizeof message)) return fail("%s: %s", word, message);
        n->bend = bend;
        n->hasBend = 1;
        return true;
    }
    char quoted[96];
    std::snprintf(quoted, sizeof quoted, "%s", word);
    if (drums) {
        if (std::strcmp(word, "dr") == 0 || std::strcmp(word, "fl") == 0) {
            n->graceKind = word[0] == 'd' ? 2 : 1;
            n->graceCount = 0;
            n->firstGrace = 0;
            return true;
        }
        if (startsWith(word, "gr(")) {
            char* list = inside(word, "gr(", 0xFFFFFFFFu);
            if (!list) return fail("\"%s\": gr(…) closes its parenthesis", quoted);
            return graces(list, n);
        }
        if (startsWith(word, "roll")) {
            char* colon = std::strchr(word, ':');
            if (colon) *colon = 0;
            u8 value = 0;
            if (!word[4]) {
                value = 32;
            } else if (allDigits(word + 4) && isOrnamentRate(u32(digitsValue(word + 4)))) {
                value = u8(digitsValue(word + 4));
            } else {
                return fail("\"%s\": roll8, roll16, roll32 or roll64 (the strokes' value)", word);
            }
            n->rate = value;
            if (colon) {
                i64 length = parseDuration(colon + 1);
                if (length <= 0)
                    return fail("\"%s:%s\": a roll's length is a duration (roll32:h, roll32:q.)", word, colon + 1);
                n->ownLength = u32(length);
            }
            return true;
        }
        return fail(
            "unknown mark \"%s\" (marks: h sl ss si so pm lr ~ ac mc gh st te fe nh ph tp pd pu vN; on drums "
            "fl dr gr(…) roll32)",
            quoted);
    }
    if (std::strcmp(word, "8va") == 0 || std::strcmp(word, "8vb") == 0) {
        if (kind != kKindKeys) return fail("%s: an octave doubling is for keys", word);
        n->octave = word[2] == 'a' ? 1 : 2;
        return true;
    }
    if (startsWith(word, "trem")) {
        if (!rate(word + 4, &n->rate))
            return fail("\"%s\": trem8, trem16, trem32 or trem64 (tremolo picking's strokes)", word);
        return true;
    }
    if (startsWith(word, "tr(")) {
        char* in = inside(word, "tr(", 24);
        if (!in) return fail("\"%s\": a trill is tr(+2) or tr(-1/32)", quoted);
        char* slash = std::strchr(in, '/');
        if (slash) *slash = 0;
        bool signedNumber = (in[0] == '+' || in[0] == '-') && allDigits(in + 1);
        long step = signedNumber ? digitsValue(in + 1) : 0;
        if (!signedNumber || step < 1 || step > 24)
            return fail(
                "\"%s\": a trill names its other note in semitones with a sign, tr(+2) or tr(-1), and maybe "
                "its rate, tr(+2/32)",
                quoted);
        u8 value = 0;
        if (!rate(slash ? slash + 1 : "", &value)) return fail("\"%s\": a trill's rate: 8, 16, 32 or 64", quoted);
        n->trillInterval = i8(in[0] == '-' ? -step : step);
        n->trillRate = value;
        return true;
    }
    for (const StrumWord& s : kStrums) {
        if (!startsWith(word, s.word)) continue;
        const char* span = word + std::strlen(s.word);
        long value = allDigits(span) ? digitsValue(span) : 0;
        if (value < 1 || value > kMaxStrumSpan)
            return fail(
                "\"%s\": a strum's span in ticks, 1 to %d (str\xE2\x86\x93"
                "40: down across 40 ticks)",
                word, int(kMaxStrumSpan));
        n->strum = s.kind;
        n->strumSpan = u16(value);
        return true;
    }
    if (startsWith(word, "ras(")) {
        char* in = inside(word, "ras(", 32);
        if (!in) return fail("\"%s\": a rasgueado is ras(mii)", quoted);
        char* space = std::strchr(in, ' ');
        if (space) {
            *space = 0;
            if (std::strcmp(space + 1, "anapaest") != 0) return fail("\"%s\": ras(mii) or ras(mii anapaest)", quoted);
        }
        for (u32 k = 1; k <= kRasgueadoCount; ++k) {
            const RasgueadoSpec* spec = rasgueadoSpec(k);
            if (spec && std::strcmp(spec->strokes, in) == 0 && (spec->extraStroke != 0) == (space != nullptr)) {
                n->rasgueado = u8(k);
                return true;
            }
        }
        return fail(
            "\"%s\": a rasgueado's fingers: ii, mi, mii, pmp, pei, pai, ami, ppp, amii, amip, eami, eamii, "
            "peami (mii, pmp, pei, pai and ami also anapaest)",
            quoted);
    }
    if (startsWith(word, "l(")) {
        char* in = inside(word, "l(", 48);
        if (!in) return fail("\"%s\": a note's own length is l(e), l(w+q)", quoted);
        i64 length = parseLength(in);
        if (length <= 0) return fail("\"%s\": a note's own length, as durations (l(e), l(q.), l(w+q))", quoted);
        n->ownLength = u32(length);
        return true;
    }
    if (startsWith(word, "tie(")) {
        char* in = inside(word, "tie(", 48);
        if (!in) return fail("\"%s\": a tie is tie(h), tie(w+q)", quoted);
        i64 length = parseLength(in);
        if (length <= 0)
            return fail("\"%s\": how long the note holds past the barline, as durations (tie(h), tie(w+q))", quoted);
        n->tie = u32(length);
        return true;
    }
    if (startsWith(word, "gr(")) {
        char* list = inside(word, "gr(", 0xFFFFFFFFu);
        if (!list) return fail("\"%s\": gr(…) closes its parenthesis", quoted);
        return graces(list, n);
    }
    return fail(
        "unknown mark \"%s\" (marks: h p sl ss si sia so sou pm lr ~ ac mc gh st te fe nh ph%s sh tp pd pu vN "
        "b(full) br(full) pb(full) trem16 tr(+2) str\xE2\x86\x93"
        "40 arp\xE2\x86\x93"
        "120 ras(mii) gr(…) tie(h) l(e))",
        quoted, fretted ? " ah12 th12" : "");
}

bool Reader::graces(char* list, TextNote* n) {
    if (!extras) return fail("gr(…) isn't taken here");
    bool drums = track->kind == kKindDrums, keys = track->kind == kKindKeys;
    // Count the graces before reading any, so a long list costs nothing.
    char* pieces[kTextGraces + 1];
    u32 found = 0;
    {
        int depth = 0;
        bool inWord = false;
        for (const char* p = list; *p; ++p) {
            if (*p == '(') ++depth;
            if (*p == ')' && depth > 0) --depth;
            bool space = (*p == ' ' || *p == '\t') && depth == 0;
            if (!space && !inWord) ++found;
            inWord = !space;
        }
    }
    if (found > kTextGraces) return fail("gr(…): at most %u graces before a note", kTextGraces);
    u32 all = splitTop(list, ' ', pieces, kTextGraces + 1);
    u32 first = extras->graces.count;
    if (first + kTextGraces > 0xFFFFu) return fail("gr(…): more grace notes than one text takes");
    u32 count = 0, timed = 0;
    for (u32 i = 0; i < kTextGraces + 1 && i < all; ++i) {
        char* piece = pieces[i];
        if (!*piece) continue;
        GraceNote grace{};
        char* at = std::strchr(piece, '@');
        if (at) {
            *at = 0;
            const char* p = at + 1;
            bool ok = false;
            long offset = 0, length = 0;
            const char* q = p;
            bool negative = *q == '-';
            if (negative || *q == '+') ++q;
            if (isDigit(*q)) {
                offset = digitsValue(q);
                while (isDigit(*q)) ++q;
                if (*q == ':' && isDigit(q[1])) {
                    ++q;
                    length = digitsValue(q);
                    while (isDigit(*q)) ++q;
                    ok = !*q;
                }
            }
            if (negative) offset = -offset;
            if (!ok || offset < -kMaxGraceTicks || offset > kMaxGraceTicks || length < 1 || length > kMaxGraceTicks)
                return fail("gr(…): \"@%s\": a grace's ticks from the note and its length (@-120:120; within %d ticks)",
                            p, kMaxGraceTicks);
            grace.offset = i16(offset);
            grace.length = u16(length);
            ++timed;
        }
        char name[64];
        std::snprintf(name, sizeof name, "%s", piece);
        TextNote scratch{};
        if (!note(piece, false, &scratch, true)) return false;
        if (scratch.pitchState)
            return fail("gr(…): \"%s\": a grace on a fretted track is a fret on a string (3.3^h)", name);
        grace.string = keys ? 0 : scratch.stringOrLane;
        grace.fretOrPitch = keys ? scratch.pitch : scratch.fretOrTechnique;
        grace.velocity = scratch.velocity;
        grace.flags = u8(((scratch.marks & kMarkDead) && !drums && !keys ? 1 : 0) |
                         (scratch.marks & kGraceHammer ? 2 : 0) | (scratch.marks & kGraceSlide ? 4 : 0));
        extras->graces.push(grace);
        ++count;
    }
    if (count == 0) {
        extras->graces.count = first;
        return fail(drums ? "gr(): name the graces (gr(snare), gr(snare snare))" : "gr(): name the graces (gr(3.3^h))");
    }
    if (timed == 0) {
        for (u32 k = 0; k < count; ++k) {
            extras->graces[first + k].offset = i16(-120 * i32(count - k));
            extras->graces[first + k].length = 120;
        }
    } else if (timed != count) {
        return fail("gr(…): give every grace its @ticks:length, or none");
    }
    n->graceKind = 3;
    n->firstGrace = u16(first);
    n->graceCount = u8(count);
    return true;
}

bool Reader::chordSymbol(char* token, TextEvent* event, u32 bar) {
    int shown = int(shownBar(*doc, bar));
    char* close = std::strchr(token, ']');
    if (!close) return fail("bar %d: \"%s\": a chord symbol closes its bracket ([Am7], [Am7:inv1])", shown, token);
    *close = 0;
    char* after = close + 1;
    if (*after && *after != '^')
        return fail("bar %d: \"%s\" after a chord symbol: its marks follow ^ ([Am7]^st)", shown, after);
    TextNote templ{};
    if (*after) {
        char* marks[kMaxMarks + 1];
        u32 count = splitMarks(after + 1, '^', marks, kMaxMarks + 1);
        if (count > kMaxMarks) return fail("bar %d: more marks than a chord symbol takes", shown);
        for (u32 i = 0; i < count; ++i)
            if (*marks[i] && !mark(marks[i], &templ, false)) return false;
    }
    char* pieces[17];
    u32 count = splitMarks(token + 1, ':', pieces, 17);
    const char* name = pieces[0];
    if (count > 16) return fail("bar %d: [%s] has more options than a chord symbol takes", shown, name);
    int root = 0, bassClass = 0;
    u16 intervals = 0;
    if (!*name || !parseChordName(name, &root, &bassClass, &intervals))
        return fail("bar %d: \"%s\" isn't a chord symbol Kivo reads (C, Am7, F#m7b5, Bb/D)", shown, name);
    int inversion = -1, anchor = -1, octave = 0;
    bool shell = false, drop2 = false, bass = false;
    for (u32 i = 1; i < count; ++i) {
        const char* o = pieces[i];
        if (startsWith(o, "inv") && o[3] >= '0' && o[3] <= '3' && !o[4]) {
            inversion = o[3] - '0';
        } else if (std::strcmp(o, "shell") == 0) {
            shell = true;
        } else if (std::strcmp(o, "drop2") == 0) {
            drop2 = true;
        } else if (std::strcmp(o, "bass") == 0) {
            bass = true;
        } else if (std::strcmp(o, "8va") == 0) {
            octave = 1;
        } else if (std::strcmp(o, "8vb") == 0) {
            octave = 2;
        } else if (o[0] == '@' && parsePitch(o + 1) >= 0) {
            anchor = parsePitch(o + 1);
        } else {
            return fail("bar %d: \"%s\" in [%s]: a chord symbol's options are %s", shown, o, name, kChordOptions);
        }
    }
    int notes[16];
    u32 n = 0;
    if (shell) {
        int base = 48 + root;
        notes[n++] = base;
        if (intervals & 0x400)
            notes[n++] = base + 10;
        else if (intervals & 0x800)
            notes[n++] = base + 11;
        else if (intervals & 0x200)
            notes[n++] = base + 9;
        int third = 60 + root;
        if (intervals & 0x10)
            notes[n++] = third + 4;
        else if (intervals & 0x8)
            notes[n++] = third + 3;
        else if (intervals & 0x20)
            notes[n++] = third + 5;
        else if (intervals & 0x4)
            notes[n++] = third + 2;
        sortPitches(notes, n);
    } else {
        n = smartKeysVoicing(name, &centre, notes);
        if (!n) return fail("bar %d: [%s] can't be voiced", shown, name);
        sortPitches(notes, n);
        if (inversion >= 0) {
            if (u32(inversion) >= n) return fail("bar %d: [%s] has %u notes: inv0 to inv%u", shown, name, n, n - 1);
            int keys[16];
            u32 tones = chordKeysOfName(name, keys, 16);
            u32 skip = bassClass != root ? 1 : 0;
            u32 index = skip + u32(inversion);
            if (index < tones) {
                int wanted = ((keys[index] % 12) + 12) % 12;
                for (u32 step = 0; step < n && notes[0] % 12 != wanted; ++step) {
                    notes[0] += 12;
                    sortPitches(notes, n);
                }
            }
            if (notes[n - 1] > 84)
                for (u32 k = 0; k < n; ++k) notes[k] -= 12;
        }
        if (drop2 && n > 2) {
            notes[n - 2] -= 12;
            sortPitches(notes, n);
        }
    }
    if (anchor >= 0 && n) {
        int shift = anchor - notes[0];
        int octaves = shift >= 0 ? (shift + 11) / 12 : -((-shift) / 12);
        for (u32 k = 0; k < n; ++k) notes[k] += 12 * octaves;
    }
    if ((bass || bassClass != root) && n && n <= 10) {
        int low = notes[0];
        int b = bassClass + 36;
        // The highest of the class below the voicing, at most in 36-47.
        int below = low - 1 - (((low - 1 - bassClass) % 12) + 12) % 12;
        if (below < b) b = below;
        for (u32 k = n; k > 0; --k) notes[k] = notes[k - 1];
        notes[0] = b;
        ++n;
    }
    if (octave == 1 && n && n <= 11) {
        notes[n] = notes[n - 1] + 12;
        ++n;
    }
    if (octave == 2 && n && n <= 11) {
        for (u32 k = n; k > 0; --k) notes[k] = notes[k - 1];
        notes[0] = notes[1] - 12;
        ++n;
    }
    for (u32 k = 0; k < n; ++k) {
        if (notes[k] < 0 || notes[k] > 127) return fail("bar %d: [%s] voiced past the keyboard", shown, name);
        if (event->noteCount >= kTextEventNotes) return fail("bar %d: a chord of more than 16 notes", shown);
        TextNote note = templ;
        note.pitch = u8(notes[k]);
        event->notes[event->noteCount++] = note;
    }
    return true;
}

void kitLanes(const Document& doc, const Track& track, char out[300]) {
    (void)doc;
    u32 used = 0;
    out[0] = 0;
    for (u32 lane = 0; lane < track.rowCount && lane < 16; ++lane) {
        const DrumElement* e = Document::drumElement(track, lane);
        const char* key = e && e->key ? e->key : "?";
        int n = std::snprintf(out + used, 300 - used, "%s%s", lane ? " " : "", key);
        if (n < 0 || used + u32(n) >= 299) break;
        used += u32(n);
    }
}

bool drumRowOf(const Document& doc, const Track& track, u8 element, u8* lane, TextExtras* extras, char* error,
               u32 capacity) {
    i32 own = Document::laneOf(track, element);
    if (own >= 0) {
        *lane = u8(own);
        return true;
    }
    if (extras) {
        for (u32 k = 0; k < extras->laneCount; ++k)
            if (extras->lanesToAdd[k] == element) {
                *lane = u8(track.rowCount + k);
                return true;
            }
        if (u32(track.rowCount) + extras->laneCount < 16) {
            *lane = u8(track.rowCount + extras->laneCount);
            extras->lanesToAdd[extras->laneCount++] = element;
            return true;
        }
    }
    const DrumElement* e = drumElementDef(element);
    char lanes[300];
    kitLanes(doc, track, lanes);
    failInto(error, capacity, "no lane %s on this kit, and no room for one (16 lanes at most): its lanes are %s",
             e && e->key ? e->key : "?", lanes);
    return false;
}

bool drumRowByName(const Document& doc, const Track& track, const char* text, u32 length, u8* lane, u8* technique,
                   TextExtras* extras, char* error, u32 capacity) {
    u32 element = 0, tech = 0;
    if (!drumPieceByName(text, length, &element, &tech, error, capacity)) {
        if (error && capacity && error[0]) return false;
        char lanes[300];
        kitLanes(doc, track, lanes);
        failInto(error, capacity,
                 "\"%.*s\" isn't a drum piece: this kit's lanes are %s (shorthands: hh, hh.open, pedal, sn, bd, tom1, "
                 "tom2, ft, cr, rd, ride.bell; any catalogue piece adds its lane)",
                 int(length), text, lanes);
        return false;
    }
    if (!drumRowOf(doc, track, u8(element), lane, extras, error, capacity)) return false;
    *technique = u8(tech);
    return true;
}

bool fretTextEvents(const Document& doc, u32 trackIndex, Array<TextEvent>& events, char* error, u32 capacity) {
    if (trackIndex >= doc.tracks.count) return true;
    const Track& track = doc.tracks[trackIndex];
    if (track.kind != kKindStrings) return true;
    Array<FretInput> inputs;
    Array<FretChoice> choices;
    inputs.init(doc.alloc);
    choices.init(doc.alloc);
    for (const TextEvent& e : events)
        for (u32 k = 0; k < e.noteCount; ++k) {
            const TextNote& n = e.notes[k];
            if (n.pitchState != 1) continue;
            i64 length = n.ownLength ? i64(n.ownLength) : e.duration;
            inputs.push(FretInput{doc.meter.barStart(e.bar) + e.start, n.pitch, length});
        }
    bool ok = true;
    if (inputs.count) {
        FretOptions options;
        std::memset(&options, 0, sizeof options);
        options.strings = track.rowCount;
        std::memcpy(options.openPitch, track.tuning, sizeof options.openPitch);
        options.capo = track.capo;
        options.highestFret = track.maxFret ? track.maxFret : 22;
        choices.pushZeroed(inputs.count);
        ok = solveFretting(options, inputs.items, inputs.count, choices.items, doc.alloc);
        if (!ok) {
            int lowest = 127, highest = 0;
            for (u32 s = 0; s < track.rowCount && s < 16; ++s) {
                if (track.tuning[s] < lowest) lowest = track.tuning[s];
                if (track.tuning[s] > highest) highest = track.tuning[s];
            }
            lowest += track.capo;
            highest += track.capo + options.highestFret;
            bool named = false;
            for (const TextEvent& e : events) {
                for (u32 k = 0; k < e.noteCount && !named; ++k) {
                    const TextNote& n = e.notes[k];
                    if (n.pitchState != 1 || (n.pitch >= lowest && n.pitch <= highest)) continue;
                    bool below = n.pitch < lowest;
                    char pitch[8], low[8], high[8];
                    pitchName(n.pitch, pitch);
                    pitchName(lowest, low);
                    pitchName(highest, high);
                    failInto(error, capacity,
                             "bar %d: %s is %s this neck (%s to %s with its tuning and capo): write it an octave %s, "
                             "or as fret.string",
                             int(shownBar(doc, e.bar)), pitch, below ? "below" : "above", low, high,
                             below ? "up" : "down");
                    named = true;
                }
                if (named) break;
            }
            if (!named)
                failInto(error, capacity,
                         "a chord needs more strings than %s has, or a stretch no hand makes: write those notes as "
                         "fret.string",
                         track.name);
        }
    }
    if (ok) {
        u32 next = 0;
        u8 string = 2, fret = 5;
        for (TextEvent& e : events)
            for (u32 k = 0; k < e.noteCount; ++k) {
                TextNote& n = e.notes[k];
                if (n.pitchState == 1) {
                    n.stringOrLane = choices[next].string;
                    n.fretOrTechnique = choices[next].fret;
                    ++next;
                } else if (n.pitchState == 2) {
                    n.stringOrLane = string;
                    n.fretOrTechnique = fret;
                }
                n.pitchState = 0;
                string = n.stringOrLane;
                fret = n.fretOrTechnique;
            }
    }
    inputs.release();
    choices.release();
    return ok;
}

}  // namespace vx
