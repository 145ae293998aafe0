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

// The upper limit keeps the accepted span inside the u16 strumSpan field, so strumMark() can
// narrow the value without a further check.
constexpr i64 kMaxStrumSpan = 3840;
// This bounds a grace's offset in both directions as well as its length. Both are checked against
// it before they are narrowed to i16 and u16.
constexpr int kMaxGraceTicks = 1920;
// The arrays that receive split pieces have one slot more than this, so a count above the limit
// can be seen without writing past the array. In note() the first piece is the note itself, which
// leaves 63 marks; in chordSymbol() all 64 pieces are marks.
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
    // vsnprintf returns the length the whole sentence would have had, so n at or above the
    // capacity means it was cut. The cut can fall inside a multi-byte character such as "…" or an
    // arrow, so the end is set again where utf8Cut puts it.
    if (n >= 0 && u32(n) >= capacity) error[utf8Cut(error, capacity - 1, capacity - 1)] = 0;
}

// "(x)" words: the inside of `word` after `prefix`, when it ends with ")" and
// holds fewer than `limit` bytes; the ")" is cut off in place.
char* inside(char* word, const char* prefix, u32 limit) {
    // The prefix is not compared here, only its length is used: the caller has already matched it
    // through its row in kMarkForms. For "tr(+2)" p is 3 and n is 6, which leaves 2 bytes inside.
    // The test n < p + 1 has to come first, because n - p - 1 is unsigned and would wrap on a word
    // that is just the prefix.
    u64 p = std::strlen(prefix), n = std::strlen(word);
    if (n < p + 1 || word[n - 1] != ')' || n - p - 1 >= limit) return nullptr;
    word[n - 1] = 0;
    return word + p;
}

// The note number: the first "#" outside parentheses that is no sharp.
void cutNoteNumber(char* token) {
    // Depth keeps a "#" inside a mark such as gr(F#4) from being taken for the note number.
    int depth = 0;
    for (char* p = token; *p; ++p) {
        if (*p == '(') ++depth;
        if (*p == ')' && depth > 0) --depth;
        if (*p != '#' || depth) continue;
        long i = p - token;
        // A sharp stands right after the pitch letter, at index 1, or at index 2 behind the "x" of
        // a dead note. "F#4#2" therefore keeps its first "#" and is cut to "F#4", and "xF#2" stays
        // whole. Everything from the cut to the end of the token is dropped, so this has to run
        // before the marks are split off.
        bool sharp = (i == 1 && isPitchLetter(token[0])) || (i == 2 && token[0] == 'x' && isPitchLetter(token[1]));
        if (!sharp) {
            *p = 0;
            return;
        }
    }
}

// Insertion sort, ascending, for the handful of notes in a voicing. The voicing steps rely on this
// order: notes[0] is the lowest note and notes[n - 1] the highest. An n of 0 or 1 does nothing.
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
    // "trem" and "tr(+2)" without a rate arrive here as an empty text and get 16. A plain "roll"
    // means 32 instead, which is why rollMark() does its own reading. No message is written
    // because the callers word their own refusal.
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
    // The tests run from the surest to the weakest. Articulation words, bends and velocities are
    // marks on any track, and only what is left depends on the kind of track.
    if (markFlag(token) || startsWith(token, "b(") || (token[0] == 'v' && isDigit(token[1]))) return true;
    if (track->kind == kKindDrums)
        return std::strcmp(token, "dr") == 0 || std::strcmp(token, "fl") == 0 || startsWith(token, "roll") ||
               startsWith(token, "gr(");
    bool fretted = track->kind == kKindStrings;
    if (std::strcmp(token, "-") == 0 || std::strcmp(token, "r") == 0 || token[0] == '(') return false;
    if (token[0] == 'x' && token[1] == '(') return false;  // a chord of dead notes
    // The x of a dead note is skipped on a fretted track so that the pitch behind it can be
    // tested: "xBb2" is tried as "Bb2".
    const char* t = fretted && token[0] == 'x' ? token + 1 : token;
    char cut[16];
    u32 n = 0;
    // The pitch part is copied out, up to the first "^" or a "#" that begins a note number. A "#"
    // at index 1 is a sharp and is kept, so "F#4^st" gives "F#4" and "F4#2" gives "F4". The copy
    // stops at 15 characters, and the token itself is left uncut for whoever reads it next.
    for (; n < 15 && t[n] && t[n] != '^' && !(t[n] == '#' && n != 1); ++n) cut[n] = t[n];
    cut[n] = 0;
    bool pitch = parsePitch(cut) >= 0;
    // A pitch with a capital letter is a note on fretted and keys tracks alike. In lower case it
    // still counts as a note on keys, but not on a fretted track, which matches note(): there a
    // pitch has to start with a capital.
    if (pitch && cut[0] >= 'A' && cut[0] <= 'Z') return false;
    if (!fretted) return !(pitch || token[0] == '[');
    // What remains on a fretted track is a note if it starts with a fret number, or is a bare "x"
    // or an "x" before a number. Any other word is called a mark, so a misspelt one ends in the
    // refusal that lists the marks.
    if (isDigit(token[0])) return false;
    if (token[0] == 'x' && (!token[1] || isDigit(token[1]) || token[1] == '(')) return false;
    return true;
}

// Cuts off the note number, splits the token at "^", reads the first piece by the track's kind and
// then hands the other pieces to mark() in written order. Flags are OR-ed into `out` and untouched
// fields are left as they are, so the caller must pass a zeroed note. With `grace` set, the marks
// go through the narrower set a grace note takes.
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
        // drumRowByName() gets the reader's own error buffer and writes the refusal there, so a
        // second fail() here would overwrite its sentence. Reading the piece can also plan a new
        // lane in the extras.
        if (!drumRowByName(*doc, *track, text, u32(std::strlen(text)), &lane, &technique, extras, error, capacity))
            return false;
        out->stringOrLane = lane;
        out->fretOrTechnique = technique;
        if (dead) out->marks |= kMarkDead;
    } else {
        // A note is dead when its chord was marked so by the caller or when it carries its own
        // "x". Either way the mark is the same dead bit.
        bool isDead = dead;
        if (text[0] == 'x') {
            isDead = true;
            ++text;
        }
        // Only a capital letter is tried as a pitch here, the same rule isMarkWord() uses to tell
        // notes from marks.
        int pitch = text[0] >= 'A' && text[0] <= 'Z' ? parsePitch(text) : -1;
        // A bare "x" has no place of its own yet. State 2 asks fretTextEvents() to put it on the
        // string and fret of the note before. A grace cannot wait for that step, so a bare "x" in
        // a grace list falls through to the refusal below.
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
            // In "7.4" the digits before the dot are the fret and those after it the string,
            // counted from 1 for the highest. The result is fret 7 and string index 3. Both
            // numbers are checked against the track before they are narrowed to u8, and an
            // overlong number saturates and so fails the same check.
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
    // Empty pieces, as in "7.4^^st", are skipped. Flags add up, while for marks that set a value,
    // such as velocity or technique, the last one written wins.
    for (u32 i = 1; i < count; ++i)
        if (*pieces[i] && !mark(pieces[i], out, grace)) return false;
    return true;
}

bool Reader::noteOrHeld(char* token, bool dead, TextEvent* event, u32 bar) {
    int shown = int(shownBar(*doc, bar));
    if (track->kind == kKindKeys && token[0] == '[') return chordSymbol(token, event, bar);
    if (std::strcmp(token, "-") == 0) {
        // A held note adds no TextNote. It only sets the event's flag, so an event can have held
        // set and a noteCount of 0, and code that walks the events must allow for that.
        if (track->kind == kKindDrums) return fail("bar %d: \"-\" holds a tied note; a drum hit isn't tied", shown);
        event->held = 1;
        return true;
    }
    if (event->noteCount >= kTextEventNotes) return fail("bar %d: a chord of more than 16 notes", shown);
    // The note is read straight into the first free slot and counted only when it succeeds. A
    // refused note can leave data in that slot, but noteCount does not cover it.
    if (!note(token, dead, &event->notes[event->noteCount], false)) return false;
    ++event->noteCount;
    return true;
}

namespace {

bool velocityMark(Reader& r, const char* word, TextNote* n) {
    long v = digitsValue(word + 1);
    // v0 is refused because a velocity of 0 in a stored note stands for the default, so it could
    // not be told from a note without the mark.
    if (v < 1 || v > 127) return r.fail("velocity %ld: 1 to 127", v);
    n->velocity = u8(v);
    return true;
}

// The marks a grace note takes: on drums its velocity; elsewhere how it leads
// into the note (^h, ^sl) and its velocity.
bool graceMark(Reader& r, char* word, TextNote* n) {
    bool drums = r.track->kind == kKindDrums;
    u32 bit = markFlag(word);
    bool velocity = word[0] == 'v' && isDigit(word[1]);
    // A drum grace is refused any articulation because its stored form takes just a lane, a
    // technique and a velocity. On other tracks the accepted bits are h, p and sl, which graces()
    // later turns into the grace's flags.
    if (drums) {
        if (velocity) return velocityMark(r, word, n);
        return r.fail("a grace takes its velocity (snare^v40) and nothing else");
    }
    if (bit & (kGraceHammer | kGraceSlide)) {
        n->marks |= bit;
        return true;
    }
    if (velocity) return velocityMark(r, word, n);
    return r.fail("a grace takes ^h (hammered or pulled into the note), ^sl (slid into it) and its velocity");
}

// The tracks a mark word is read on; elsewhere it is no mark.
enum MarkTracks : u8 { kOnAnyTrack, kOnFretted, kOnDrums, kOnPitched };

struct MarkForm;
// Reads a mark word into the note, or fails with a sentence; `word` may be cut
// in place, `quoted` is it as written.
using MarkReader = bool (*)(Reader& r, const MarkForm& row, char* word, const char* quoted, TextNote* n);

// One row of kMarkForms. markFormOf() picks a row by track, then by word (whole or as a prefix),
// then by `fits`; Reader::mark() calls `read` with the row itself. That lets one function serve
// several words, with `value` telling it which one was written.
struct MarkForm {
    const char* word;  // the mark, or how it starts
    bool whole;        // the mark is exactly `word`
    MarkTracks tracks;
    u32 value;         // what the reader sets: a technique, a harmonic flag, a strum kind...
    MarkReader read;
    bool (*fits)(const char* word);  // null, or whether a word that matches is this mark
};

bool slapPopMark(Reader& r, const MarkForm& row, char* word, const char*, TextNote* n) {
    // The rows for slap and pop cover all tracks so that a wrong track gets this sentence and not
    // the general list of marks.
    if (r.track->kind != kKindStrings)
        return r.fail("%s: slap and pop are a string part's (a bass's, a guitar's)", word);
    n->technique = u8(row.value);
    return true;
}

// The fret a harmonic sounds over ("ah7"; 12 when none given), 0 when the
// digits name none from 1 to 24.
long harmonicFret(const char* word) {
    const char* digits = word + 2;
    return !*digits ? 12 : (allDigits(digits) ? digitsValue(digits) : 0);
}

// Only a word naming a fret from 1 to 24 fits a harmonic's row.
bool harmonicFits(const char* word) {
    // A word like "ah30" starts like a harmonic but names no fret in range. Turning it down here
    // lets the search go on, and the word ends as an unknown mark.
    long value = harmonicFret(word);
    return value >= 1 && value <= 24;
}

bool harmonicMark(Reader&, const MarkForm& row, char* word, const char*, TextNote* n) {
    long value = harmonicFret(word);
    // Any harmonic set earlier on the note is cleared first, flag and fret both, so the last one
    // written wins and two frets are not OR-ed together. Fret 12 is stored as an empty fret field:
    // "ah" and "ah12" give the same flags, while "ah7" also puts 7 in the field.
    u32 flags = n->marks & ~(kMarkArtificialHarmonic | kMarkTappedHarmonic | kMarkHarmonicMask);
    flags |= row.value;
    if (value != 12) flags |= u32(value) << kMarkHarmonicShift;
    n->marks = flags;
    return true;
}

bool bendMark(Reader& r, const MarkForm&, char* word, const char*, TextNote* n) {
    if (r.track->kind == kKindDrums) return r.fail("%s: a drum isn't bent", word);
    // The parser's message goes into a local buffer because fail() writes the reader's buffer, and
    // that buffer cannot be both the source and the target of one format. The word is passed
    // whole, since its prefix (b, br, pb, pbr) tells the bends apart.
    char message[160] = {};
    Bend bend{};
    if (!parseBendText(word, &bend, message, sizeof message)) return r.fail("%s: %s", word, message);
    n->bend = bend;
    n->hasBend = 1;
    return true;
}

// A drag or a flam: the graces come from the rudiment, none from a list.
bool rudimentMark(Reader&, const MarkForm& row, char*, const char*, TextNote* n) {
    // Resetting the run matters when a grace list came earlier on the same note: the kind no
    // longer says "listed", and the count and first index must not go on pointing into the extras.
    n->graceKind = u8(row.value);
    n->graceCount = 0;
    n->firstGrace = 0;
    return true;
}

bool graceListMark(Reader& r, const MarkForm&, char* word, const char* quoted, TextNote* n) {
    char* list = inside(word, "gr(", 0xFFFFFFFFu);
    if (!list) return r.fail("\"%s\": gr(…) closes its parenthesis", quoted);
    return r.graces(list, n);
}

bool rollMark(Reader& r, const MarkForm&, char* word, const char*, TextNote* n) {
    // The word is cut at the colon, so the rate and the length are read separately: "roll16:q"
    // gives rate 16 and an own length of a quarter. This is also why the last refusal puts the two
    // halves together again in its message.
    char* colon = std::strchr(word, ':');
    if (colon) *colon = 0;
    u8 value = 0;
    if (!word[4]) {
        value = 32;
    } else if (allDigits(word + 4) && isOrnamentRate(u32(digitsValue(word + 4)))) {
        value = u8(digitsValue(word + 4));
    } else {
        return r.fail("\"%s\": roll8, roll16, roll32 or roll64 (the strokes' value)", word);
    }
    n->rate = value;
    if (colon) {
        i64 length = parseDuration(colon + 1);
        if (length <= 0)
            return r.fail("\"%s:%s\": a roll's length is a duration (roll32:h, roll32:q.)", word, colon + 1);
        n->ownLength = u32(length);
    }
    return true;
}

bool octaveMark(Reader& r, const MarkForm& row, char* word, const char*, TextNote* n) {
    // The row covers keys and fretted tracks, so a fretted track gets this sentence. On drums the
    // row does not apply and the word is unknown.
    if (r.track->kind != kKindKeys) return r.fail("%s: an octave doubling is for keys", word);
    n->octave = u8(row.value);
    return true;
}

bool tremoloMark(Reader& r, const MarkForm&, char* word, const char*, TextNote* n) {
    if (!r.rate(word + 4, &n->rate))
        return r.fail("\"%s\": trem8, trem16, trem32 or trem64 (tremolo picking's strokes)", word);
    return true;
}

bool trillMark(Reader& r, const MarkForm&, char* word, const char* quoted, TextNote* n) {
    char* in = inside(word, "tr(", 24);
    if (!in) return r.fail("\"%s\": a trill is tr(+2) or tr(-1/32)", quoted);
    // With "tr(-1/32)" the inside is "-1/32". The cut at the slash leaves "-1" for the interval
    // and "32" for the rate, which gives -1 and 32. Without a slash the empty rate becomes 16.
    // From here on messages must use `quoted`, because `word` has been cut.
    char* slash = std::strchr(in, '/');
    if (slash) *slash = 0;
    bool signedNumber = (in[0] == '+' || in[0] == '-') && allDigits(in + 1);
    // The sign is required, since the interval can go either way from the note. The limit of 24
    // keeps the signed step inside the i8 field.
    long step = signedNumber ? digitsValue(in + 1) : 0;
    if (!signedNumber || step < 1 || step > 24)
        return r.fail(
            "\"%s\": a trill names its other note in semitones with a sign, tr(+2) or tr(-1), and maybe "
            "its rate, tr(+2/32)",
            quoted);
    u8 value = 0;
    if (!r.rate(slash ? slash + 1 : "", &value)) return r.fail("\"%s\": a trill's rate: 8, 16, 32 or 64", quoted);
    n->trillInterval = i8(in[0] == '-' ? -step : step);
    n->trillRate = value;
    return true;
}

bool strumMark(Reader& r, const MarkForm& row, char* word, const char*, TextNote* n) {
    // The span starts after the row's own word, measured in bytes: an arrow takes three bytes in
    // UTF-8 and the ASCII spelling one, so a fixed offset would not do. "str↓40" and "strd40" both
    // end as strum 1 with a span of 40.
    const char* span = word + std::strlen(row.word);
    long value = allDigits(span) ? digitsValue(span) : 0;
    if (value < 1 || value > kMaxStrumSpan)
        return r.fail(
            "\"%s\": a strum's span in ticks, 1 to %d (str\xE2\x86\x93"
            "40: down across 40 ticks)",
            word, int(kMaxStrumSpan));
    n->strum = u8(row.value);
    n->strumSpan = u16(value);
    return true;
}

bool rasgueadoMark(Reader& r, const MarkForm&, char* word, const char* quoted, TextNote* n) {
    char* in = inside(word, "ras(", 32);
    if (!in) return r.fail("\"%s\": a rasgueado is ras(mii)", quoted);
    // The fingers and the optional "anapaest" are cut apart here. Only the presence of the second
    // word matters later, so `space` stays in use as a flag after the cut.
    char* space = std::strchr(in, ' ');
    if (space) {
        *space = 0;
        if (std::strcmp(space + 1, "anapaest") != 0) return r.fail("\"%s\": ras(mii) or ras(mii anapaest)", quoted);
    }
    for (u32 k = 1; k <= kRasgueadoCount; ++k) {
        const RasgueadoSpec* spec = rasgueadoSpec(k);
        // A pattern matches when its fingers are the same and it has an extra stroke exactly when
        // "anapaest" was written, so "mii" and "mii anapaest" find different patterns. Patterns
        // are numbered from 1, because 0 in the note means no rasgueado.
        if (spec && std::strcmp(spec->strokes, in) == 0 && (spec->extraStroke != 0) == (space != nullptr)) {
            n->rasgueado = u8(k);
            return true;
        }
    }
    return r.fail(
        "\"%s\": a rasgueado's fingers: ii, mi, mii, pmp, pei, pai, ami, ppp, amii, amip, eami, eamii, "
        "peami (mii, pmp, pei, pai and ami also anapaest)",
        quoted);
}

bool ownLengthMark(Reader& r, const MarkForm&, char* word, const char* quoted, TextNote* n) {
    char* in = inside(word, "l(", 48);
    if (!in) return r.fail("\"%s\": a note's own length is l(e), l(w+q)", quoted);
    // parseLength() takes sums such as "w+q". A result of 0 or less is refused, because an own
    // length of 0 in the note means that the event's duration applies.
    i64 length = parseLength(in);
    if (length <= 0) return r.fail("\"%s\": a note's own length, as durations (l(e), l(q.), l(w+q))", quoted);
    n->ownLength = u32(length);
    return true;
}

bool tieMark(Reader& r, const MarkForm&, char* word, const char* quoted, TextNote* n) {
    char* in = inside(word, "tie(", 48);
    if (!in) return r.fail("\"%s\": a tie is tie(h), tie(w+q)", quoted);
    i64 length = parseLength(in);
    if (length <= 0)
        return r.fail("\"%s\": how long the note holds past the barline, as durations (tie(h), tie(w+q))", quoted);
    n->tie = u32(length);
    return true;
}

// The mark words beyond the articulation flags and velocity, tried in this
// order. A word fits the first row that matches it on the track.
const MarkForm kMarkForms[] = {
    {"slap", true, kOnAnyTrack, 1, slapPopMark, nullptr},
    {"pop", true, kOnAnyTrack, 2, slapPopMark, nullptr},
    {"ah", false, kOnFretted, kMarkArtificialHarmonic, harmonicMark, harmonicFits},
    {"th", false, kOnFretted, kMarkTappedHarmonic, harmonicMark, harmonicFits},
    {"b(", false, kOnAnyTrack, 0, bendMark, nullptr},
    {"br(", false, kOnAnyTrack, 0, bendMark, nullptr},
    {"pb(", false, kOnAnyTrack, 0, bendMark, nullptr},
    {"pbr(", false, kOnAnyTrack, 0, bendMark, nullptr},
    {"dr", true, kOnDrums, 2, rudimentMark, nullptr},
    {"fl", true, kOnDrums, 1, rudimentMark, nullptr},
    {"roll", false, kOnDrums, 0, rollMark, nullptr},
    {"8va", true, kOnPitched, 1, octaveMark, nullptr},
    {"8vb", true, kOnPitched, 2, octaveMark, nullptr},
    {"trem", false, kOnPitched, 0, tremoloMark, nullptr},
    {"tr(", false, kOnPitched, 0, trillMark, nullptr},
    // Strums and arpeggios, down and up: the arrows, then their ASCII spellings.
    {"str\xE2\x86\x93", false, kOnPitched, 1, strumMark, nullptr},
    {"str\xE2\x86\x91", false, kOnPitched, 2, strumMark, nullptr},
    {"arp\xE2\x86\x93", false, kOnPitched, 3, strumMark, nullptr},
    {"arp\xE2\x86\x91", false, kOnPitched, 4, strumMark, nullptr},
    {"strd", false, kOnPitched, 1, strumMark, nullptr},
    {"stru", false, kOnPitched, 2, strumMark, nullptr},
    {"arpd", false, kOnPitched, 3, strumMark, nullptr},
    {"arpu", false, kOnPitched, 4, strumMark, nullptr},
    {"ras(", false, kOnPitched, 0, rasgueadoMark, nullptr},
    {"l(", false, kOnPitched, 0, ownLengthMark, nullptr},
    {"tie(", false, kOnPitched, 0, tieMark, nullptr},
    {"gr(", false, kOnAnyTrack, 0, graceListMark, nullptr},
};

// The row a mark word fits on a track of `kind`; null when none.
const MarkForm* markFormOf(const char* word, u8 kind) {
    for (const MarkForm& row : kMarkForms) {
        // "Pitched" here means any track that is not drums, so those rows serve fretted and keys
        // tracks alike. A reader that suits just one of the two has to refuse the other itself.
        bool on = row.tracks == kOnAnyTrack || (row.tracks == kOnFretted && kind == kKindStrings) ||
                  (row.tracks == kOnDrums && kind == kKindDrums) || (row.tracks == kOnPitched && kind != kKindDrums);
        if (!on) continue;
        if (row.whole ? std::strcmp(word, row.word) != 0 : !startsWith(word, row.word)) continue;
        // A word turned down by `fits` does not end the search; the rows after it are still tried.
        if (row.fits && !row.fits(word)) continue;
        return &row;
    }
    return nullptr;
}

// A word that is no mark on this track: the refusal lists the track's marks.
bool unknownMark(Reader& r, const char* quoted) {
    if (r.track->kind == kKindDrums)
        return r.fail(
            "unknown mark \"%s\" (marks: h sl ss si so pm lr ~ ac mc gh st te fe nh ph tp pd pu vN; on drums "
            "fl dr gr(…) roll32)",
            quoted);
    return r.fail(
        "unknown mark \"%s\" (marks: h p sl ss si sia so sou pm lr ~ ac mc gh st te fe nh ph%s sh tp pd pu vN "
        "b(full) br(full) pb(full) trem16 tr(+2) str\xE2\x86\x93"
        "40 arp\xE2\x86\x93"
        "120 ras(mii) gr(…) tie(h) l(e))",
        quoted, r.track->kind == kKindStrings ? " ah12 th12" : "");
}

}  // namespace

// The order matters: graces have their own small set of marks, then the articulation flags and
// velocity are tried, and the table comes last. A word markFlag() knows therefore never reaches a
// table row that starts the same way.
bool Reader::mark(char* word, TextNote* n, bool grace) {
    if (grace) return graceMark(*this, word, n);
    u32 bit = markFlag(word);
    if (bit) {
        n->marks |= bit;
        return true;
    }
    if (word[0] == 'v' && isDigit(word[1])) return velocityMark(*this, word, n);
    // The readers cut `word` in place, so the wording for their messages is copied first. Words
    // longer than 95 bytes are shortened in the message, not in the reading.
    char quoted[96];
    std::snprintf(quoted, sizeof quoted, "%s", word);
    const MarkForm* row = markFormOf(word, track->kind);
    if (!row) return unknownMark(*this, quoted);
    return row->read(*this, *row, word, quoted, n);
}

bool Reader::graces(char* list, TextNote* n) {
    if (!extras) return fail("gr(…) isn't taken here");
    bool drums = track->kind == kKindDrums, keys = track->kind == kKindKeys;
    // Count the graces before reading any, so a long list costs nothing.
    char* pieces[kTextGraces + 1];
    // A word begins where a non-space follows a space outside parentheses, so "3.3^h 5.3" counts
    // 2. Runs of spaces add nothing to this count.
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
    // The note keeps the start of its run in a u16. The check leaves room for a full list of
    // graces before any is stored, so the index cannot wrap later.
    if (first + kTextGraces > 0xFFFFu) return fail("gr(…): more grace notes than one text takes");
    u32 count = 0, timed = 0;
    for (u32 i = 0; i < kTextGraces + 1 && i < all; ++i) {
        char* piece = pieces[i];
        // Two spaces in a row give an empty piece, which is not a grace.
        if (!*piece) continue;
        GraceNote grace{};
        char* at = std::strchr(piece, '@');
        if (at) {
            *at = 0;
            const char* p = at + 1;
            bool ok = false;
            long offset = 0, length = 0;
            // The timing after "@" is an optional sign, digits, a colon and digits, with nothing
            // after them. "3.3^h@-120:120" gives offset -120 and length 120: the grace starts 120
            // ticks before the note and ends on it. `ok` is set only when the whole pattern was
            // read, so a missing length or trailing text is refused together with values out of
            // range.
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
        // The name is kept for the message below, because note() cuts the piece in place.
        std::snprintf(name, sizeof name, "%s", piece);
        TextNote scratch{};
        if (!note(piece, false, &scratch, true)) return false;
        // A grace written as a pitch would still need fretting, and fretTextEvents() frets the
        // notes of events, not the entries of the grace list. Keys and drum graces leave this
        // state at 0 and pass.
        if (scratch.pitchState)
            return fail("gr(…): \"%s\": a grace on a fretted track is a fret on a string (3.3^h)", name);
        // The same three fields serve the different tracks: string and fret when fretted, lane and
        // technique on drums, and 0 and the pitch on keys.
        grace.string = keys ? 0 : scratch.stringOrLane;
        grace.fretOrPitch = keys ? scratch.pitch : scratch.fretOrTechnique;
        grace.velocity = scratch.velocity;
        // Bit 1 is a dead grace on a fretted track, bit 2 a hammered or pulled lead and bit 4 a
        // slide. "3.3^h" gives 2 and "x3.3^sl" gives 1 + 4 = 5. Hammer and pull share one bit, so
        // the grace does not keep which of the two was written.
        grace.flags = u8(((scratch.marks & kMarkDead) && !drums && !keys ? 1 : 0) |
                         (scratch.marks & kGraceHammer ? 2 : 0) | (scratch.marks & kGraceSlide ? 4 : 0));
        extras->graces.push(grace);
        ++count;
    }
    if (count == 0) {
        extras->graces.count = first;
        return fail(drums ? "gr(): name the graces (gr(snare), gr(snare snare))" : "gr(): name the graces (gr(3.3^h))");
    }
    // Without any timing the graces are laid end to end, 120 ticks each, so that the last one ends
    // where the note starts. Three graces get the offsets -360, -240 and -120. A mix of timed and
    // untimed graces is refused, since the untimed ones would have no clear place among the
    // others.
    if (timed == 0) {
        for (u32 k = 0; k < count; ++k) {
            extras->graces[first + k].offset = i16(-120 * i32(count - k));
            extras->graces[first + k].length = 120;
        }
    } else if (timed != count) {
        return fail("gr(…): give every grace its @ticks:length, or none");
    }
    // The note is changed only after the whole list has been read. It refers to its graces by
    // position, so entries already in the extras' list must not be moved or removed while the
    // events are in use.
    n->graceKind = 3;
    n->firstGrace = u16(first);
    n->graceCount = u8(count);
    return true;
}

namespace {

// The options after a chord symbol's name ("[Am7:inv1:@C4]").
struct ChordOptions {
    // -1 means that no inversion was asked for. It differs from inv0, which still makes
    // chordSymbol() bring the chosen tone to the bottom.
    int inversion = -1;
    int anchor = -1;  // the pitch the voicing's lowest note goes to
    int octave = 0;   // 1: an octave above doubled on top, 2: one below under it
    bool shell = false;
    bool drop2 = false;
    bool bass = false;
};

bool readChordOptions(Reader& r, char** pieces, u32 count, const char* name, int shown, ChordOptions* opts) {
    // Piece 0 is the chord's name, so the options start at 1. They may come in any order, and of
    // two that set the same field the later one counts.
    for (u32 i = 1; i < count; ++i) {
        const char* o = pieces[i];
        // The test for the end of the word refuses longer numbers such as "inv10".
        if (startsWith(o, "inv") && o[3] >= '0' && o[3] <= '3' && !o[4]) {
            opts->inversion = o[3] - '0';
        } else if (std::strcmp(o, "shell") == 0) {
            opts->shell = true;
        } else if (std::strcmp(o, "drop2") == 0) {
            opts->drop2 = true;
        } else if (std::strcmp(o, "bass") == 0) {
            opts->bass = true;
        } else if (std::strcmp(o, "8va") == 0) {
            opts->octave = 1;
        } else if (std::strcmp(o, "8vb") == 0) {
            opts->octave = 2;
        } else if (o[0] == '@' && parsePitch(o + 1) >= 0) {
            opts->anchor = parsePitch(o + 1);
        } else {
            return r.fail("bar %d: \"%s\" in [%s]: a chord symbol's options are %s", shown, o, name, kChordOptions);
        }
    }
    return true;
}

// The first of `steps` (semitones above the root) the chord holds; -1 for none.
template <u32 N>
int firstHeld(u16 intervals, const int (&steps)[N]) {
    // Bit s of `intervals` says that the chord holds the note s semitones above its root. The
    // steps are tried in the order listed, so that order is a preference and not a range.
    for (int step : steps)
        if (intervals & (1u << step)) return step;
    return -1;
}

// A shell voicing: the root low, its seventh (or sixth) above, the third (or
// fourth, or second) in the octave above middle C. Gives the notes' count.
u32 shellVoicing(int root, u16 intervals, int* notes) {
    // The order decides when a chord holds more than one candidate: a minor seventh comes before a
    // major one, and a major third before a minor one. With root 9 and the intervals 0, 3, 7 and
    // 10 (Am7) the notes are 57, 67 and 72. The fifth is left out, and a chord with neither kind
    // of tone gives fewer notes.
    static const int kSevenths[] = {10, 11, 9};
    static const int kThirds[] = {4, 3, 5, 2};
    u32 n = 0;
    notes[n++] = 48 + root;
    int seventh = firstHeld(intervals, kSevenths);
    if (seventh >= 0) notes[n++] = 48 + root + seventh;
    int third = firstHeld(intervals, kThirds);
    if (third >= 0) notes[n++] = 60 + root + third;
    sortPitches(notes, n);
    return n;
}

// The chord tone an inversion names raised to the bottom of the voicing, the
// whole brought down an octave when it climbs past C6.
void invertVoicing(const char* name, int root, int bassClass, int inversion, int* notes, u32 n) {
    int keys[16];
    u32 tones = chordKeysOfName(name, keys, 16);
    // With a bass other than the root, the first of the chord's keys is passed over, so the
    // inversion counts from the key after it.
    u32 skip = bassClass != root ? 1 : 0;
    u32 index = skip + u32(inversion);
    if (index < tones) {
        // The second remainder brings a negative key into 0 to 11 as well, so it can be compared
        // with a note's pitch class.
        int wanted = ((keys[index] % 12) + 12) % 12;
        // The lowest note goes up an octave until the wanted tone is at the bottom. From 57 60 64
        // with C wanted, 57 becomes 69 and the voicing is 60 64 69. The limit of n steps ends the
        // loop when the voicing does not contain the tone at all.
        for (u32 step = 0; step < n && notes[0] % 12 != wanted; ++step) {
            notes[0] += 12;
            sortPitches(notes, n);
        }
    }
    if (notes[n - 1] > 84)
        for (u32 k = 0; k < n; ++k) notes[k] -= 12;
}

// The voicing moved to its anchor, then the bass note under it and the octave
// doublings around it, as the options ask.
void placeVoicing(const ChordOptions& opts, int root, int bassClass, int* notes, u32* count) {
    u32 n = *count;
    if (opts.anchor >= 0 && n) {
        // The voicing moves by whole octaves, so its pitch classes stay and the lowest note ends
        // at the anchor or less than an octave above it. Both branches round up. With the anchor
        // at 60, a lowest note of 57 goes up to 69, one of 69 stays and one of 74 comes down to
        // 62.
        int shift = opts.anchor - notes[0];
        int octaves = shift >= 0 ? (shift + 11) / 12 : -((-shift) / 12);
        for (u32 k = 0; k < n; ++k) notes[k] += 12 * octaves;
    }
    // A chord with its own bass, such as Bb/D, gets the bass note even without the option. The
    // limits on n here and in the doublings below keep the added notes inside the caller's array
    // of 16.
    if ((opts.bass || bassClass != root) && n && n <= 10) {
        int low = notes[0];
        int b = bassClass + 36;
        // The highest of the class below the voicing, at most in 36-47.
        int below = low - 1 - (((low - 1 - bassClass) % 12) + 12) % 12;
        // With a lowest note of 57 and D as bass (class 2), b is 38 and below is 50, so 38 stays.
        // With a lowest note of 40 and E (class 4), b would be 40 itself; below is 28 and is
        // taken, so the bass is under the voicing and not on top of its lowest note.
        if (below < b) b = below;
        for (u32 k = n; k > 0; --k) notes[k] = notes[k - 1];
        notes[0] = b;
        ++n;
    }
    if (opts.octave == 1 && n && n <= 11) {
        notes[n] = notes[n - 1] + 12;
        ++n;
    }
    // This comes after the bass note was added, so the doubling goes an octave under the bass when
    // there is one.
    if (opts.octave == 2 && n && n <= 11) {
        for (u32 k = n; k > 0; --k) notes[k] = notes[k - 1];
        notes[0] = notes[1] - 12;
        ++n;
    }
    *count = n;
}

}  // namespace

// Reads the marks after the bracket first, then the name and options, builds a voicing by shell or
// by voice leading, places it, and appends one note for each pitch to the event. The notes join
// whatever the event already holds, so a chord symbol can stand beside other notes as long as the
// total stays within 16.
bool Reader::chordSymbol(char* token, TextEvent* event, u32 bar) {
    int shown = int(shownBar(*doc, bar));
    char* close = std::strchr(token, ']');
    if (!close) return fail("bar %d: \"%s\": a chord symbol closes its bracket ([Am7], [Am7:inv1])", shown, token);
    *close = 0;
    char* after = close + 1;
    if (*after && *after != '^')
        return fail("bar %d: \"%s\" after a chord symbol: its marks follow ^ ([Am7]^st)", shown, after);
    // The marks after the symbol go on every note of its voicing.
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
    ChordOptions opts;
    if (!readChordOptions(*this, pieces, count, name, shown, &opts)) return false;
    int notes[16];
    u32 n = 0;
    // A shell voicing is built from fixed positions. It neither uses nor moves the voice-leading
    // centre, and the inversion and drop2 options have no effect on it.
    if (opts.shell) {
        n = shellVoicing(root, intervals, notes);
    } else {
        // The centre goes in by address, so the voicing of one symbol can steer the next one.
        // Symbols must therefore be read in their written order.
        n = smartKeysVoicing(name, &centre, notes);
        if (!n) return fail("bar %d: [%s] can't be voiced", shown, name);
        // The inversion and drop2 steps both find their notes by position, so the voicing must be
        // in ascending order first.
        sortPitches(notes, n);
        if (opts.inversion >= 0) {
            if (u32(opts.inversion) >= n)
                return fail("bar %d: [%s] has %u notes: inv0 to inv%u", shown, name, n, n - 1);
            invertVoicing(name, root, bassClass, opts.inversion, notes, n);
        }
        // Drop 2 lowers the second note from the top by an octave: 60 64 67 71 becomes 55 60 64
        // 71. It follows the inversion, so the note it lowers is the second from the top of the
        // inverted chord and can end up as the new lowest.
        if (opts.drop2 && n > 2) {
            notes[n - 2] -= 12;
            sortPitches(notes, n);
        }
    }
    placeVoicing(opts, root, bassClass, notes, &n);
    for (u32 k = 0; k < n; ++k) {
        // The options can push a note outside the MIDI range, so each pitch is tested before it is
        // narrowed to u8. Notes before the offending one are already in the event when this fails.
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
        // snprintf returns the length the name would have needed, so this stops at the first name
        // that does not fit. The text stays terminated, but its last name may be cut short.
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
        // A piece planned earlier in the same text is found again here, so using it twice takes
        // one lane. Planned lanes are numbered after the kit's own: on a kit of 5 lanes with 2
        // planned, a third new piece gets lane 7. The stored lane numbers hold only if the lanes
        // are later added to the kit in the order of lanesToAdd.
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
        // When drumPieceByName() has already written its own message, that one is kept. An empty
        // buffer is how its silence is recognised, so the buffer must be empty when reading
        // starts; an old message would hide the list of lanes.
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

// Works in three steps: collect the notes written as pitches, have them fretted together, then
// write the results back. The events are not touched until the fretting has succeeded, and the
// three working lists are released on both outcomes.
bool fretTextEvents(const Document& doc, u32 trackIndex, Array<TextEvent>& events, char* error, u32 capacity) {
    if (trackIndex >= doc.tracks.count) return true;
    const Track& track = doc.tracks[trackIndex];
    if (track.kind != kKindStrings) return true;
    Array<FretInput> inputs;
    Array<FretChoice> choices;
    Array<u8> needs;
    inputs.init(doc.alloc);
    choices.init(doc.alloc);
    needs.init(doc.alloc);
    for (const TextEvent& e : events)
        for (u32 k = 0; k < e.noteCount; ++k) {
            const TextNote& n = e.notes[k];
            // Notes written as fret.string and bare dead notes are not given to the solver. The
            // inputs and the needs stay parallel, one entry of each for every pitch, in the order
            // of the events.
            if (n.pitchState != 1) continue;
            i64 length = n.ownLength ? i64(n.ownLength) : e.duration;
            // The start is counted from the beginning of the song, not of the bar, so notes of
            // different bars lie on one common timeline for the solver.
            inputs.push(FretInput{doc.meter.barStart(e.bar) + e.start, n.pitch, length});
            needs.push(fretNeedsOf(n.marks, n.hasBend != 0));
        }
    bool ok = true;
    if (inputs.count) {
        const FretOptions options = trackFretOptions(track, 22);
        choices.pushZeroed(inputs.count);
        ok = solveFretting(options, inputs.items, inputs.count, choices.items, doc.alloc);
        if (ok) settleTechniques(options, inputs.items, needs.items, inputs.count, choices.items);
        if (!ok) {
            int lowest = 127, highest = 0;
            for (u32 s = 0; s < track.rowCount && s < 16; ++s) {
                if (track.tuning[s] < lowest) lowest = track.tuning[s];
                if (track.tuning[s] > highest) highest = track.tuning[s];
            }
            // The range comes from the lowest and highest open strings. The capo raises both ends,
            // and the highest fret is added to the top. With open strings from 40 to 64, a capo of
            // 2 and a highest fret of 20, the neck runs from 42 to 86.
            lowest += track.capo;
            highest += track.capo + options.highestFret;
            bool named = false;
            for (const TextEvent& e : events) {
                for (u32 k = 0; k < e.noteCount && !named; ++k) {
                    const TextNote& n = e.notes[k];
                    // Only a pitch outside the range can be named as the culprit. If all of them
                    // are inside it, the trouble lies in how the notes combine, and the general
                    // sentence below is used.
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
        // The place a bare dead note takes when no note comes before it: index 2 is string 3, at
        // fret 5.
        u8 string = 2, fret = 5;
        for (TextEvent& e : events)
            for (u32 k = 0; k < e.noteCount; ++k) {
                // This walk must visit the notes in the same order as the first one, because
                // `next` is all that ties a choice to its note.
                TextNote& n = e.notes[k];
                if (n.pitchState == 1) {
                    n.stringOrLane = choices[next].string;
                    n.fretOrTechnique = choices[next].fret;
                    ++next;
                } else if (n.pitchState == 2) {
                    n.stringOrLane = string;
                    n.fretOrTechnique = fret;
                }
                // Clearing the state marks the note as placed, so a second call would leave it
                // alone. The place is then remembered whichever way the note was written, and a
                // row of bare dead notes keeps to the same string and fret.
                n.pitchState = 0;
                string = n.stringOrLane;
                fret = n.fretOrTechnique;
            }
    }
    needs.release();
    inputs.release();
    choices.release();
    return ok;
}

namespace {

constexpr u32 kMarkHammer = 0x1;
constexpr u32 kMarkPull = 0x2;

// The first note on `string` of the first later event that sounds a note; null
// when no later event has notes, and `*other` true when one has, none of them
// on that string.
const TextNote* nextOnString(const Array<TextEvent>& events, u32 from, u8 string, bool* other) {
    *other = false;
    // Events without notes are passed over, but the search stops at the first one that has any. A
    // note on the string further on does not count, since another note comes in between. This
    // relies on the events being in playing order.
    for (u32 i = from + 1; i < events.count; ++i) {
        const TextEvent& e = events[i];
        if (!e.noteCount) continue;
        for (u32 k = 0; k < e.noteCount; ++k)
            if (e.notes[k].stringOrLane == string) return &e.notes[k];
        *other = true;
        return nullptr;
    }
    return nullptr;
}

// One refusal for a note no hand plays as written; true when it has none.
bool notePlayable(const Document& doc, const Array<TextEvent>& events, u32 i, u32 k, char* error, u32 capacity) {
    const TextEvent& e = events[i];
    const TextNote& n = e.notes[k];
    int bar = int(shownBar(doc, e.bar));
    u32 string = u32(n.stringOrLane) + 1, fret = n.fretOrTechnique;
    // Comparing with the earlier notes of the event is enough, because each pair is met once as k
    // moves up.
    for (u32 j = 0; j < k; ++j)
        if (e.notes[j].stringOrLane == n.stringOrLane) {
            failInto(error, capacity,
                     "bar %d: %u.%u and %u.%u both sound on string %u at once: a string plays one note at a time; "
                     "put one of them on another string",
                     bar, u32(e.notes[j].fretOrTechnique), string, fret, string, string);
            return false;
        }
    // A dead note is let through, since the rule concerns bending an open string that sounds.
    if (n.hasBend && fret == 0 && !(n.marks & kMarkDead)) {
        failInto(error, capacity,
                 "bar %d: 0.%u bends an open string, and an open string can't be bent: fret the note (the same pitch "
                 "on a lower string) and bend it there",
                 bar, string);
        return false;
    }
    u32 legato = n.marks & (kMarkHammer | kMarkPull);
    // With both bits set the note gives no single direction, so there is nothing to compare with
    // the next fret.
    if (!legato || legato == (kMarkHammer | kMarkPull)) return true;
    bool other = false;
    const TextNote* next = nextOnString(events, i, n.stringOrLane, &other);
    const char* what = legato == kMarkHammer ? "a hammer-on" : "a pull-off";
    const char* mark = legato == kMarkHammer ? "h" : "p";
    if (!next && other) {
        failInto(error, capacity,
                 "bar %d: %u.%u^%s leads to no note on string %u: %s stays on its string; write the next note on "
                 "string %u, or drop the ^%s",
                 bar, fret, string, mark, string, what, string, mark);
        return false;
    }
    // Nothing sounds after this note in the text, so its target is unknown and the mark is
    // accepted. A passage may therefore end on a hammer-on or pull-off.
    if (!next) return true;
    // An equal fret is neither up nor down and passes. 5.3^h before 7.3 is accepted, while 7.3^h
    // before 5.3 is refused with the advice to write ^p.
    bool down = next->fretOrTechnique < n.fretOrTechnique;
    bool up = next->fretOrTechnique > n.fretOrTechnique;
    if ((legato == kMarkHammer && down) || (legato == kMarkPull && up)) {
        failInto(error, capacity, "bar %d: %u.%u^%s goes %s to %u.%u: %s goes %s the string; write ^%s", bar, fret,
                 string, mark, down ? "down" : "up", u32(next->fretOrTechnique), string, what,
                 legato == kMarkHammer ? "up" : "down", legato == kMarkHammer ? "p for a pull-off" : "h for a hammer-on");
        return false;
    }
    return true;
}

}  // namespace

bool checkFrettedEvents(const Document& doc, u32 trackIndex, const Array<TextEvent>& events, char* error,
                        u32 capacity) {
    // Run this after fretTextEvents(). Until then a note written as a pitch still has string index
    // 0 and fret 0, so two of them in one chord would look like a clash on string 1.
    if (trackIndex >= doc.tracks.count) return true;
    if (doc.tracks[trackIndex].kind != kKindStrings) return true;
    for (u32 i = 0; i < events.count; ++i)
        for (u32 k = 0; k < events[i].noteCount; ++k)
            if (!notePlayable(doc, events, i, k, error, capacity)) return false;
    return true;
}

}  // namespace vx
