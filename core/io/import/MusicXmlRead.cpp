// The MusicXML score walk: titles, the part list, one track per part with its
// instrument and strings, then every measure of every part: bars, meters,
// keys, repeats and endings, directions, tempo, pedals, markers and chord
// symbols; notes go to Reader::make (MusicXmlNotes.cpp).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/TextScan.h"
#include "core/io/import/MusicXmlReader.h"
#include "core/io/import/PlayOrder.h"
#include "core/io/import/ScoreHelpers.h"
#include "core/model/TempoMap.h"

namespace vx {
namespace mxl {

namespace {

// The first part alone may hold this many measures; more is taken as damage.
constexpr u32 kMaxMeasures = 100000;
// Parts of the part list, and instruments of one part, that are looked at.
// Real scores stay far below; the caps keep matching by id linear in the input.
constexpr u32 kMaxScoreParts = 1024;
constexpr u32 kMaxPartInstruments = 256;
// Notes and controls store their track in a u8, so 256 tracks is the most they can tell apart.
constexpr u32 kMaxTracks = 256;
constexpr u32 kMaxBarTempos = 64;
// The furthest any position or length reaches, in ticks: far past any bar.
constexpr f64 kMaxTicks = 1e9;
// A whole note is therefore 3840 ticks, the figure the bar length formulas below use.
constexpr f64 kTicksPerQuarter = 960;

bool is(const XmlNode* n, const char* name) { return std::strcmp(n->name, name) == 0; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal number (MusicXML durations and offsets may have fractions), or
// the fallback for text that does not start with a finite one.
f64 numOf(const char* text, f64 fallback) {
    // Null, a lone sign or point, and words all give the fallback; "+1.5" and ".5" are read. Text
    // after the number is ignored.
    if (!text) return fallback;
    while (blank(*text)) ++text;
    // Only plain decimals: strtod would also take hexadecimal, "inf" and "nan".
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return fallback;
    char* end = nullptr;
    f64 v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return fallback;
    return v;
}

f64 childNum(const XmlNode* n, const char* name, f64 fallback) {
    const XmlNode* c = n->child(name);
    return c ? numOf(c->text, fallback) : fallback;
}

// The fallback covers both a missing child and text without a number. Only the leading integer is
// read, so "3.7" gives 3.
int childInt(const XmlNode* n, const char* name, int fallback) {
    const XmlNode* c = n->child(name);
    return c ? intOf(c->text, fallback) : fallback;
}

// Text with surrounding blanks ignored equals `word`.
bool textIs(const char* text, const char* word) {
    // Null equals nothing here. After the word only blanks may follow, so "TAB " fits "TAB" and
    // "TABS" does not.
    if (!text) return false;
    while (blank(*text)) ++text;
    u64 n = std::strlen(word);
    if (std::strncmp(text, word, n) != 0) return false;
    for (const char* p = text + n; *p; ++p)
        if (!blank(*p)) return false;
    return true;
}

i32 clampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// NaN fails the negated first test and becomes the lower limit; both limits fit an i32, so the
// cast is defined.
i32 roundI(f64 v) {
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    return i32(std::floor(v + 0.5));
}

const char* const kExtensions[] = {".mxl", ".xml", ".musicxml", ".krn", ".abc", ".mscx", ".mscz", ".mid"};

// A title that is only a file name says nothing about the song.
void dropFileName(char* title) {
    u64 n = std::strlen(title);
    for (const char* ext : kExtensions) {
        u64 e = std::strlen(ext);
        // The ending must match in case and have something before it: "Song.mid" is emptied, a
        // title of just ".mid" is kept. An emptied title lets titles() fall back on another
        // source.
        if (n > e && std::strcmp(title + n - e, ext) == 0) {
            title[0] = 0;
            return;
        }
    }
}

// Looked for anywhere in a part name without regard to case, so "gtr" also finds "E-Gtr 2".
const char* const kGuitarWords[] = {"guitar", "gtr", "guitare", "gitarre", "chitarra", "guitarra", "gitaar"};
const char* const kBassWords[] = {"bass guitar", "electric bass", "e-bass", "fretless", "bass gtr"};
// These only veto a guess made from the MIDI program: a part called "Double Bass" with a bass
// program is not taken for a fretted bass. A guitar word in the name still counts on its own.
const char* const kOtherWords[] = {
    "trumpet", "tromba",   "trompet",  "cornet",  "trombon",     "horn",    "corno",    "tuba",
    "flute",   "flauto",   "fl\xC3\xB6te", "piccolo", "recorder", "oboe", "hautbois", "clarinet",
    "klarinette", "bassoon", "fagott", "sax",     "violin",      "violon",  "violine",  "viola",
    "cello",   "contrabass", "double bass", "kontrabass", "timpani", "pauken", "piano", "organ",
    "orgel",   "harpsichord", "cembalo", "continuo", "soprano",   "alto",    "tenor"};
// A comma lost between two words would join them into one without an error; the count catches
// that.
static_assert(sizeof kOtherWords / sizeof kOtherWords[0] == 39, "the words that name other instruments");

struct Dynamic {
    const char* name;
    u8 velocity;
};
// Names such as fp stand here with the softer level that follows the attack, and in kSforzandos
// for the attack itself.
const Dynamic kDynamics[] = {{"pppppp", 15}, {"ppppp", 15}, {"pppp", 15}, {"ppp", 15}, {"pp", 31},
                             {"p", 47},      {"mp", 63},    {"mf", 79},   {"f", 95},   {"ff", 111},
                             {"fff", 127},   {"ffff", 127}, {"fffff", 127}, {"ffffff", 127}, {"fp", 47},
                             {"sfp", 47},    {"sfpp", 31},  {"pf", 95}};
// Any of these accents the next main note. Those missing from kDynamics, like sfz, leave the
// running velocity as it was.
const char* const kSforzandos[] = {"sf", "sfz", "sffz", "fz", "rf", "rfz", "sfzp", "fp", "sfp", "sfpp"};

struct Unit {
    const char* name;
    f64 quarters;
};
// Lengths in quarters. A beat unit not listed leaves 0 in direction(), and the metronome mark is
// then ignored.
const Unit kUnits[] = {{"whole", 4}, {"half", 2}, {"quarter", 1}, {"eighth", 0.5}, {"16th", 0.25}, {"32nd", 0.125}};

struct Kind {
    const char* name;
    const char* suffix;
};
// A kind that is not listed adds no suffix, so the chord shows its root alone, just like a major
// one.
const Kind kKinds[] = {{"major", ""},
                       {"minor", "m"},
                       {"augmented", "aug"},
                       {"diminished", "dim"},
                       {"dominant", "7"},
                       {"major-seventh", "maj7"},
                       {"minor-seventh", "m7"},
                       {"diminished-seventh", "dim7"},
                       {"augmented-seventh", "aug7"},
                       {"half-diminished", "m7b5"},
                       {"major-minor", "m(maj7)"},
                       {"major-sixth", "6"},
                       {"minor-sixth", "m6"},
                       {"dominant-ninth", "9"},
                       {"major-ninth", "maj9"},
                       {"minor-ninth", "m9"},
                       {"dominant-11th", "11"},
                       {"major-11th", "maj11"},
                       {"minor-11th", "m11"},
                       {"dominant-13th", "13"},
                       {"major-13th", "maj13"},
                       {"minor-13th", "m13"},
                       {"suspended-second", "sus2"},
                       {"suspended-fourth", "sus4"},
                       {"power", "5"}};

// Semitone of a step letter; -1 for anything else.
i32 stepSemitone(const char* text) {
    if (!text) return -1;
    while (blank(*text)) ++text;
    static const char kSteps[] = "CDEFGAB";
    static const i32 kSemis[] = {0, 2, 4, 5, 7, 9, 11};
    // strchr finds the terminator when asked for 0, so empty text has to leave first.
    if (!text[0]) return -1;
    const char* hit = std::strchr(kSteps, text[0]);
    if (!hit) return -1;
    // Only blanks may follow the letter: "C#" is refused, as alterations come in an element of
    // their own.
    for (const char* p = text + 1; *p; ++p)
        if (!blank(*p)) return -1;
    return kSemis[hit - kSteps];
}

// Adds every number of "3+2"-like beat texts; 0 when there is none.
u32 beatsOf(const char* text) {
    if (!text) return 0;
    u32 sum = 0;
    u32 cur = 0;
    bool any = false;
    // The loop takes in the terminator, because the last number is added only when a non-digit
    // ends it: "3+2" adds 3 at the plus and 2 at the end, giving 5.
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            cur = cur * 10 + u32(*p - '0');
            // Both the current number and the sum stop at 1000, so long digit runs cannot
            // overflow.
            if (cur > 1000) cur = 1000;
            any = true;
        } else {
            sum += cur;
            if (sum > 1000) sum = 1000;
            cur = 0;
            if (!*p) break;
        }
    }
    return any ? sum : 0;
}

// "1, 2", "1-3": the passes an ending is played on.
u16 endingMaskOf(const char* text) {
    if (!text) return 0;
    // Bit k - 1 stands for pass k: "1, 2" gives 0x3 and "1-3" gives 0x7. Anything but digits, and
    // a dash between them, only separates.
    u16 mask = 0;
    const char* p = text;
    // Reads the digits at p and leaves p on the character after them. The cap stops overflow while
    // still consuming the whole number.
    auto number = [&p]() {
        u32 v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + u32(*p - '0');
            if (v > 100000) v = 100000;
            ++p;
        }
        return v;
    };
    while (*p) {
        if (!(*p >= '0' && *p <= '9')) {
            ++p;
            continue;
        }
        u32 a = number();
        u32 b = a;
        if (*p == '-' && p[1] >= '0' && p[1] <= '9') {
            ++p;
            b = number();
        }
        // A range written backwards, such as "3-1", adds nothing.
        if (a > b) continue;
        // A mask of 16 bits has no room for pass 17 and above, and there is no pass 0; both are
        // passed over.
        for (u32 k = a < 1 ? 1 : a; k <= b && k <= 16; ++k) mask = u16(mask | (1u << (k - 1)));
    }
    return mask;
}

}  // namespace

// --- Text helpers ---------------------------------------------------------------

void copyText(char* out, u32 capacity, const char* text) {
    if (!capacity) return;
    // The whole buffer is zeroed, so callers may memcpy it at full size and the end is always
    // marked. The text must not lie inside the buffer, as it would be wiped before it is read.
    std::memset(out, 0, capacity);
    if (!text) return;
    while (blank(*text)) ++text;
    u64 n = std::strlen(text);
    while (n && blank(text[n - 1])) --n;
    // Text that does not fit is cut without splitting a UTF-8 character. With capacity 4, "ab"
    // plus a two-byte letter first gives 3; the byte there is a continuation, so n drops to 2 and
    // "ab" remains.
    if (n >= capacity) {
        n = capacity - 1;
        while (n && (u8(text[n]) & 0xC0) == 0x80) --n;
    }
    for (u64 i = 0; i < n; ++i) out[i] = (text[i] == '\t' || text[i] == '\n' || text[i] == '\r') ? ' ' : text[i];
}

// Reads a leading integer and ignores what follows; null and text without digits give the
// fallback.
int intOf(const char* text, int fallback) {
    if (!text) return fallback;
    while (blank(*text)) ++text;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text) return fallback;
    if (v > 0x7FFFFFFFL) return 0x7FFFFFFF;
    // The lower limit is one above the smallest int, so a result can be negated without overflow.
    if (v < -0x7FFFFFFFL) return -0x7FFFFFFF;
    return int(v);
}

// Letters are folded with 0x20 on both sides, so either may be in any case. Empty or null text
// contains nothing.
bool containsNoCase(const char* text, const char* word) {
    if (!text || !*text) return false;
    u64 w = std::strlen(word);
    for (const char* p = text; *p; ++p) {
        u64 i = 0;
        while (i < w && p[i] && (u8(p[i]) | 0x20) == (u8(word[i]) | 0x20)) ++i;
        if (i == w) return true;
    }
    return false;
}

// --- The reader's state ---------------------------------------------------------

void Reader::init(GpSong* s, Allocator* a, MusicXmlReport* r) {
    // Must run before read(). The song, allocator and report are only pointed to; destroy()
    // releases the arrays set up here and leaves the song as it is.
    song = s;
    alloc = a;
    report = r;
    parts.init(a);
    instruments.init(a);
    tieSlots.init(a);
    trillIntervals.init(a);
    implicitBars.init(a);
    marks.init(a);
    barTempos.init(a);
    tempoNext.init(a);
    std::memset(segnoNames, 0, sizeof segnoNames);
    std::memset(codaNames, 0, sizeof codaNames);
    songTempoSet = 0;
}

void Reader::destroy() {
    parts.release();
    instruments.release();
    tieSlots.release();
    trillIntervals.release();
    implicitBars.release();
    marks.release();
    barTempos.release();
    tempoNext.release();
}

bool Reader::isGuitar(const char* name) {
    for (const char* w : kGuitarWords)
        if (containsNoCase(name, w)) return true;
    return false;
}

bool Reader::namesOther(const char* name) {
    for (const char* w : kOtherWords)
        if (containsNoCase(name, w)) return true;
    return false;
}

bool Reader::isBass(const Part& p) const {
    // The sound id decides first, then the name. The program, counted from 0, is the weakest sign
    // and is dropped when the name speaks of another instrument.
    if (startsWith(p.sound, "pluck.bass")) return true;
    for (const char* w : kBassWords)
        if (containsNoCase(p.name, w)) return true;
    return p.program >= 32 && p.program <= 39 && !namesOther(p.name);
}

u32 Reader::homeStaff(const XmlNode* note, u32 partIndex) const {
    // In a part flagged by classify, the voice number tells the hand: voices 1 to 4 are at home on
    // staff 1 and 5 upward on staff 2, wherever the note is written.
    if (parts[partIndex].voicesNameStaves) return childInt(note, "voice", 1) > 4 ? 2 : 1;
    // The upper limit keeps staff * 1000 + voice in slotOf within a u32.
    return u32(clampI(childInt(note, "staff", 1), 0, 1000000));
}

// Grows the list with cleared entries up to `bar`, which may be the bar after the last. The
// reference is meant for immediate use, since a later call can grow the list again.
DirectionMarks& Reader::directionsOf(u32 bar) {
    while (marks.count <= bar) marks.pushZeroed(1);
    return marks[bar];
}

// Tells two segnos or codas apart by name: the first name met is 1, the next different one 2, and
// a third counts as 1. A jump may be met before its target, as either of them registers the name.
// Only the first 15 characters matter.
u8 Reader::nameIndex(char (*names)[16], const char* name) {
    char key[16];
    std::memset(key, 0, sizeof key);
    if (name) std::strncpy(key, name, 15);
    for (u8 i = 0; i < 2; ++i) {
        if (!names[i][0]) {
            std::memcpy(names[i], key, 16);
            return u8(i + 1);
        }
        if (std::strncmp(names[i], key, 15) == 0) return u8(i + 1);
    }
    return 1;
}

void Reader::tempo(u32 bar, f64 bpm, f64 position) {
    // Written as a negated range so that NaN is refused along with tempos outside 1 to 2000.
    if (!(bpm >= 1 && bpm <= 2000)) return;
    // A tempo at the very start becomes the song's own. The first one wins, and the same mark from
    // later parts is ignored.
    if (bar == 0 && position < 1) {
        if (!songTempoSet) {
            song->tempo = bpm;
            songTempoSet = 1;
        }
        return;
    }
    // Every part may repeat the score's tempo marks, in any order within a
    // bar, so a bar's tempos are chained and all looked at; past
    // kMaxBarTempos in one bar the rest are dropped, keeping the look linear.
    while (barTempos.count <= bar) barTempos.push(-1);
    u32 inBar = 0;
    for (i32 i = barTempos[bar]; i >= 0; i = tempoNext[u32(i)]) {
        // A tempo less than one tick from another in the same bar is a repeat and is not added,
        // even if its value differs. The count lets a bar keep 64 at most.
        if (std::fabs(song->tempos[u32(i)].position - position) < 1 || ++inBar >= kMaxBarTempos) return;
    }
    // tempoNext grows in step with song->tempos, entry for entry. The old head must be linked
    // before barTempos is set to the new one, or the rest of the chain would be lost.
    tempoNext.push(barTempos[bar]);
    barTempos[bar] = i32(song->tempos.count);
    GpTempo t;
    std::memset(&t, 0, sizeof t);
    t.bar = bar;
    t.position = position;
    t.bpm = bpm;
    song->tempos.push(t);
}

void Reader::soundDirections(const XmlNode* sound, u32 bar, bool atEnd) {
    // A segno or coda met at the end of a bar marks the start of the next one. Fine, jumps and
    // to-coda stay with the bar they end.
    u32 target = atEnd ? bar + 1 : bar;
    if (const char* s = sound->attr("segno", nullptr))
        directionsOf(target).attrTargets |= nameIndex(segnoNames, s) == 2 ? kTargetSegnoSegno : kTargetSegno;
    if (const char* c = sound->attr("coda", nullptr))
        directionsOf(target).attrTargets |= nameIndex(codaNames, c) == 2 ? kTargetDoubleCoda : kTargetCoda;
    if (sound->attr("fine", nullptr)) directionsOf(bar).attrTargets |= kTargetFine;
    if (const char* dc = sound->attr("dacapo", nullptr))
        if (std::strcmp(dc, "no") != 0) directionsOf(bar).attrJump = kJumpDaCapo;
    if (const char* ds = sound->attr("dalsegno", nullptr))
        directionsOf(bar).attrJump = nameIndex(segnoNames, ds) == 2 ? kJumpDalSegnoSegno : kJumpDalSegno;
    if (const char* tc = sound->attr("tocoda", nullptr))
        directionsOf(bar).attrToCoda |= nameIndex(codaNames, tc) == 2 ? 2 : 1;
}

// --- The walk -------------------------------------------------------------------

namespace {

// Walks the parts one after the other and keeps the place within the current measure. What
// Reader::make also needs, such as divisions, transposition, velocity and voice slots, lives in
// the Reader and is reset for each part.
struct Walk {
    Reader& r;
    GpSong& song;

    // Ticks of a duration or offset in divisions, kept within kMaxTicks either
    // way so that no position of a note, even of a hostile file, stops being
    // a finite number that every later step can round.
    f64 ticks(f64 divisionsCount) const { return clampTicks(divisionsCount * kTicksPerQuarter / r.divisions); }
    // The negated test sends NaN to the lower limit.
    static f64 clampTicks(f64 t) { return !(t > -kMaxTicks) ? -kMaxTicks : t > kMaxTicks ? kMaxTicks : t; }

    void titles(const XmlNode* root) {
        char work[64];
        char movement[64];
        const XmlNode* w = root->child("work");
        copyText(work, 64, w ? w->childText("work-title", nullptr) : nullptr);
        copyText(movement, 64, root->childText("movement-title", nullptr));
        // File names go before the two titles are compared, so one of them cannot push the real
        // title into the subtitle.
        dropFileName(work);
        dropFileName(movement);
        // With two different titles the movement is the song and the work becomes its subtitle,
        // with the movement number if there is one: "Suite, No. 3". Two equal titles are shown
        // once.
        if (work[0] && movement[0] && std::strcmp(work, movement) != 0) {
            std::memcpy(song.title, movement, 64);
            int number = intOf(root->childText("movement-number", nullptr), 0);
            if (number > 0) {
                char both[80];
                std::snprintf(both, sizeof both, "%s, No. %d", work, number);
                copyText(song.subtitle, 64, both);
            } else {
                std::memcpy(song.subtitle, work, 64);
            }
        } else if (movement[0]) {
            std::memcpy(song.title, movement, 64);
        } else {
            std::memcpy(song.title, work, 64);
        }
        if (const XmlNode* id = root->child("identification")) {
            for (const XmlNode* c = id->firstChild; c; c = c->nextSibling) {
                if (!is(c, "creator")) continue;
                char text[64];
                copyText(text, 64, c->text);
                if (!text[0]) continue;
                const char* type = c->attr("type", "");
                // The first composer and the first arranger are kept; further ones are ignored.
                if (std::strcmp(type, "composer") == 0 && !song.composer[0]) std::memcpy(song.composer, text, 64);
                if (std::strcmp(type, "arranger") == 0 && !song.arranger[0]) std::memcpy(song.arranger, text, 64);
            }
        }
        // Credits are a last resort, searched only while no title was found; the loop ends as soon
        // as one gives text.
        for (const XmlNode* c = root->firstChild; c && !song.title[0]; c = c->nextSibling) {
            if (!is(c, "credit")) continue;
            const XmlNode* type = c->child("credit-type");
            if (!type || !textIs(type->text, "title")) continue;
            copyText(song.title, 64, c->childText("credit-words", nullptr));
        }
    }

    // Takes in one midi-instrument. Program and volume start at -1 and are set by the first valid
    // value, so later instruments of the part do not change them.
    void midiInstrument(Part& p, const XmlNode* mi) {
        // A single instrument on channel 10 is enough to make the whole part drums in classify.
        if (childInt(mi, "midi-channel", 0) == 10) p.drumChannel = 1;
        if (p.program < 0) {
            int prog = childInt(mi, "midi-program", 0);
            if (prog >= 1 && prog <= 128) p.program = prog - 1;
        }
        if (p.volume < 0 && mi->child("volume")) {
            f64 v = childNum(mi, "volume", -1);
            // Volume is a percentage: 80 * 127 / 100 = 101.6 gives 102.
            if (v >= 0 && v <= 100) p.volume = clampI(roundI(v * 127 / 100), 0, 127);
        }
        // Here 0 serves as not set, so after a centred pan a later instrument may still move it.
        if (p.pan == 0 && mi->child("pan")) {
            f64 deg = childNum(mi, "pan", 0);
            deg = deg < -90 ? -90 : deg > 90 ? 90 : deg;
            // Maps 90 degrees to 64: 45 gives 32 and -90 gives -64, while 90 is held at 63, the
            // highest value kept.
            i32 pan = roundI(deg * 64 / 90);
            p.pan = pan > 63 ? 63 : pan;
        }
        // The file counts sounds from 1, the reader from 0, so 43 becomes 42. Only instruments
        // already listed can take it, so their score-instrument has to come before.
        int unpitched = childInt(mi, "midi-unpitched", 0);
        const char* id = mi->attr("id", nullptr);
        if (id && unpitched >= 1 && unpitched <= 128)
            for (u32 i = 0; i < p.instrumentCount; ++i)
                if (std::strcmp(r.instruments[p.firstInstrument + i].id, id) == 0)
                    r.instruments[p.firstInstrument + i].unpitched = unpitched - 1;
    }

    void partList(const XmlNode* root) {
        const XmlNode* list = root->child("part-list");
        if (!list) return;
        for (const XmlNode* sp = list->firstChild; sp && r.parts.count < kMaxScoreParts; sp = sp->nextSibling) {
            if (!is(sp, "score-part")) continue;
            Part p;
            std::memset(&p, 0, sizeof p);
            p.scorePart = sp;
            // -1 means not given, since 0 is a real program and a real volume.
            p.program = -1;
            p.volume = -1;
            copyText(p.name, 48, sp->childText("part-name", nullptr));
            if (!p.name[0] || std::strcmp(p.name, "MusicXML Part") == 0)
                copyText(p.name, 48, sp->childText("part-abbreviation", nullptr));
            // The instruments of all parts share one array and each part owns a run of it. That
            // holds because a part is read to its end before the next begins.
            p.firstInstrument = r.instruments.count;
            for (const XmlNode* c = sp->firstChild; c; c = c->nextSibling) {
                if (is(c, "score-instrument")) {
                    const char* id = c->attr("id", "");
                    if (!p.sound) {
                        const XmlNode* s = c->child("instrument-sound");
                        if (s) p.sound = s->text;
                    }
                    bool known = false;
                    for (u32 i = 0; i < p.instrumentCount && !known; ++i)
                        known = std::strcmp(r.instruments[p.firstInstrument + i].id, id) == 0;
                    if (known || p.instrumentCount >= kMaxPartInstruments) continue;
                    // The id, like p.sound, points into the XML tree rather than being copied, so
                    // the tree must outlive its use here.
                    r.instruments.push(Instrument{id, -1});
                    ++p.instrumentCount;
                } else if (is(c, "midi-instrument")) {
                    midiInstrument(p, c);
                }
            }
            r.parts.push(p);
        }
    }

    void match(const XmlNode* root) {
        for (const XmlNode* c = root->firstChild; c; c = c->nextSibling) {
            if (!is(c, "part")) continue;
            const char* id = c->attr("id", "");
            for (Part& p : r.parts) {
                // A score-part that already has its music is passed over, so two part elements
                // with the same id go to two entries of that id, in order. One without a free
                // entry is left out.
                if (p.part || std::strcmp(p.scorePart->attr("id", ""), id) != 0) continue;
                p.part = c;
                ++r.report->parts;
                break;
            }
        }
    }

    // The first pass over a part: what kind of instrument it is.
    void classify(Part& p) {
        // One look through all measures gathers the signs. Nothing is decided before the end,
        // since an unpitched note or a tablature clef may come late.
        bool drums = p.drumChannel != 0;
        bool tab = false;
        bool octaveChange = false;
        bool transposed = false;
        char clef = 0;
        for (const XmlNode* m = p.part->firstChild; m; m = m->nextSibling) {
            if (!is(m, "measure")) continue;
            for (const XmlNode* c = m->firstChild; c; c = c->nextSibling) {
                if (is(c, "note")) {
                    if (c->child("unpitched")) drums = true;
                    if (const XmlNode* n = c->child("notations"))
                        for (const XmlNode* t = n->firstChild; t; t = t->nextSibling)
                            if (is(t, "technical") && t->child("fret") && t->child("string")) tab = true;
                    // A high voice on a lower staff shows that voices are numbered by hand, which
                    // changes how homeStaff reads every note of the part.
                    if (childInt(c, "staff", 1) > 1 && childInt(c, "voice", 1) > 4) p.voicesNameStaves = 1;
                } else if (is(c, "attributes")) {
                    for (const XmlNode* a = c->firstChild; a; a = a->nextSibling) {
                        if (is(a, "clef")) {
                            const XmlNode* sign = a->child("sign");
                            if (sign && textIs(sign->text, "percussion")) drums = true;
                            if (sign && textIs(sign->text, "TAB")) tab = true;
                            // The first G, F or C clef is remembered for the octave rule below;
                            // percussion and TAB count wherever they appear.
                            if (sign && !clef) {
                                if (textIs(sign->text, "G")) clef = 'G';
                                if (textIs(sign->text, "F")) clef = 'F';
                                if (textIs(sign->text, "C")) clef = 'C';
                            }
                            if (childInt(a, "clef-octave-change", 0) == -1) octaveChange = true;
                        } else if (is(a, "staff-details")) {
                            // Also stores the tuning in the part, so it must be called even when
                            // tab is already known.
                            if (staffTuning(p, a)) tab = true;
                        } else if (is(a, "transpose")) {
                            if (childInt(a, "chromatic", 0) != 0 || childInt(a, "octave-change", 0) != 0)
                                transposed = true;
                        }
                    }
                }
            }
        }
        // Drums outrank every other sign, and whatever shows neither drums nor frets is treated as
        // keys.
        if (drums) {
            p.kind = kPartDrums;
        } else if (tab || startsWith(p.sound, "pluck.guitar") || Reader::isGuitar(p.name) ||
                   (p.program >= 24 && p.program <= 31 && !Reader::namesOther(p.name)) || r.isBass(p)) {
            p.kind = kPartFretted;
            p.bass = r.isBass(p) ? 1 : 0;
            // Guitar and bass are by custom written an octave above their sound. The shift is
            // added only for an ordinary clef, and only when neither the clef nor a transpose
            // element states one.
            p.octaveDown = (clef == 'F' || clef == 'G') && !octaveChange && !transposed;
        } else {
            p.kind = kPartKeys;
        }
    }

    // A staff tuning that gives every line a pitch; the first such is kept.
    bool staffTuning(Part& p, const XmlNode* details) {
        u32 lines = 0;
        u32 tunings = 0;
        for (const XmlNode* c = details->firstChild; c; c = c->nextSibling) tunings += is(c, "staff-tuning");
        if (const XmlNode* l = details->child("staff-lines"))
            lines = u32(clampI(intOf(l->text, 0), 0, 1000));
        else
            lines = tunings;  // no line count given: the tuned lines are the staff
        // The upper limit is the size of the tuning array; the shifts below rely on it as well.
        if (lines < 1 || lines > 16) return false;
        u8 tuning[16];
        u32 set = 0;
        for (const XmlNode* c = details->firstChild; c; c = c->nextSibling) {
            if (!is(c, "staff-tuning")) continue;
            int line = intOf(c->attr("line", nullptr), 0);
            i32 step = stepSemitone(c->childText("tuning-step", nullptr));
            if (line < 1 || u32(line) > lines || step < 0) continue;
            // Octave 4 begins at 60. A low E, step 4 in octave 2, gives 4 + 24 + 12 = 40.
            i32 pitch = step + roundI(childNum(c, "tuning-alter", 0)) + 12 * clampI(childInt(c, "tuning-octave", 4), -20, 20) + 12;
            if (pitch < 0 || pitch > 127) continue;
            u32 string = lines - u32(line);  // the top line is the first string
            if (!(set & (1u << string))) set |= 1u << string;
            tuning[string] = u8(pitch);
        }
        // Every line needs its bit, 0x3F for six lines. This is also what ensures that no unfilled
        // entry of `tuning` is copied.
        if (set != (1u << lines) - 1) return false;
        if (!p.stringCount) {
            p.stringCount = u8(lines);
            std::memcpy(p.tuning, tuning, lines);
            int capo = childInt(details, "capo", 0);
            p.capo = capo >= 1 && capo <= 23 ? u8(capo) : 0;
        }
        return true;
    }

    // Creates the track for a classified part; number is the part's place in the part list from 1,
    // used when it has no name.
    void track(Part& p, u32 number) {
        GpTrack t;
        std::memset(&t, 0, sizeof t);
        if (p.name[0])
            std::memcpy(t.name, p.name, 48);
        else
            std::snprintf(t.name, sizeof t.name, "Part %u", number);
        t.volume = u8(p.volume >= 0 ? p.volume : 100);
        t.pan = i8(p.pan);
        t.maxFret = 24;
        t.ampPreset = -3;
        if (p.kind == kPartDrums) {
            t.drums = 1;
        } else if (p.kind == kPartKeys) {
            t.keys = 1;
            t.program = u8(p.program >= 0 ? p.program : 0);
        } else {
            // A tuning from the file comes first, with its capo; without one the part gets a
            // standard four-string bass or six-string guitar, highest string first.
            if (p.stringCount) {
                t.stringCount = p.stringCount;
                std::memcpy(t.tuning, p.tuning, p.stringCount);
                t.capo = p.capo;
            } else if (p.bass) {
                static const u8 kBass[] = {43, 38, 33, 28};
                t.stringCount = 4;
                std::memcpy(t.tuning, kBass, 4);
            } else {
                static const u8 kGuitar[] = {64, 59, 55, 50, 45, 40};
                t.stringCount = 6;
                std::memcpy(t.tuning, kGuitar, 6);
            }
            t.program = u8(p.program >= 0 ? p.program : p.bass ? 33 : 24);
        }
        // The index the track gets by the push below; measures() uses it to find the part's track
        // again.
        p.track = song.tracks.count;
        song.tracks.push(t);
    }

    // --- Measures ---------------------------------------------------------------

    u32 partIndex = 0;
    u32 trackIndex = 0;
    // True for the part on track 0, which alone creates the bars and sets their meters, keys,
    // repeats and endings. Later parts only fill them.
    bool first = false;
    u32 bar = 0;
    // The place in the bar, in ticks from its start.
    f64 cursor = 0;
    // Start of the last note or rest that was not a chord member; chord notes share it.
    f64 lastStart = 0;
    // The furthest the cursor has come in this measure, which a backup does not reduce.
    f64 measureLength = 0;

    f64 nominal() const {
        const GpBar& b = song.bars[bar];
        // Four quarters make 3840 ticks, so 4/4 gives 3840 and 6/8 gives 6 * 3840 / 8 = 2880.
        return f64(b.numerator) * 3840 / f64(b.denominator);
    }
    // The small margin takes in sums of fractional durations that fall just short of the bar's
    // end.
    bool atEndOfBar(f64 position) const { return position > 0 && position >= nominal() - 0.000001; }

    void moveCursor(f64 to) {
        // A backup longer than what was played stops at the start of the bar.
        cursor = to < 0 ? 0 : clampTicks(to);
        if (cursor > measureLength) measureLength = cursor;
    }

    void attributes(const XmlNode* a) {
        Part& p = r.parts[partIndex];
        for (const XmlNode* c = a->firstChild; c; c = c->nextSibling) {
            if (is(c, "divisions")) {
                f64 d = numOf(c->text, 0);
                // Zero, negative or unreadable values leave the old divisions in place, as ticks()
                // divides by them.
                if (d > 0) r.divisions = d;
            } else if (is(c, "key")) {
                const char* number = c->attr("number", nullptr);
                // Only the key for all staves or for staff 1 is used; the transpose element below
                // follows the same rule.
                if (number && intOf(number, 0) != 1) continue;
                const XmlNode* fifths = c->child("fifths");
                if (!fifths) continue;
                int k = intOf(fifths->text, 100);
                // The fallback of 100 lies outside the range, so unreadable fifths are skipped
                // here as well.
                if (k < -7 || k > 7) continue;
                // Every part keeps its own key for trills, while only the first writes it to the
                // bar.
                r.key = k;
                if (first) {
                    GpBar& b = song.bars[bar];
                    b.hasKey = 1;
                    b.key = i8(k);
                    b.minor = textIs(c->childText("mode", nullptr), "minor") ? 1 : 0;
                }
            } else if (is(c, "time") && first) {
                u32 beats = beatsOf(c->childText("beats", nullptr));
                int type = childInt(c, "beat-type", 4);
                if (beats && type > 0 && MeterMap::isValid(beats, u32(type))) {
                    GpBar& b = song.bars[bar];
                    // The meter is also kept in the walk, from which measures() starts each
                    // following bar.
                    b.numerator = u8(beats);
                    b.denominator = u8(type);
                    numerator = b.numerator;
                    denominator = b.denominator;
                }
            } else if (is(c, "transpose")) {
                const char* number = c->attr("number", nullptr);
                if (number && intOf(number, 0) != 1) continue;
                // A part sounding a whole tone lower gives -2; octaves add 12 each, and a double
                // element takes off another 12. The limits keep the sum far from overflow.
                i32 t = clampI(childInt(c, "chromatic", 0), -1000, 1000) +
                        12 * clampI(childInt(c, "octave-change", 0), -100, 100) - (c->child("double") ? 12 : 0);
                r.transpose = p.octaveDown ? t - 12 : t;
                // The track stores the way back from sounding to written pitch, so -2 becomes 2.
                // Only the first transposition in range is stored, and only for keys.
                if (p.kind == kPartKeys && !p.writtenSet && t >= -31 && t <= 31) {
                    p.writtenSet = 1;
                    song.tracks[trackIndex].written = i8(-t);
                }
            }
        }
    }

    u8 numerator = 4;
    u8 denominator = 4;

    u32 slotOf(u32 staff, u32 voice) {
        // Voice is at most 999, so each pair has its own key: staff 2, voice 5 is 2005.
        u32 key = staff * 1000u + voice;
        for (u32 s = 0; s < r.slotCount; ++s)
            if (r.slotKeys[s] == key) return s;
        // A part has four voice slots, given out in order of appearance. Any further staff and
        // voice pair shares slot 3.
        if (r.slotCount < 4) {
            u32 s = r.slotCount++;
            r.slotKeys[s] = key;
            // A slot first used from a staff below the top one belongs to the left hand;
            // measures() copies the mask to key tracks.
            if (staff > 1) r.leftHandMask = u8(r.leftHandMask | (1u << s));
            return s;
        }
        return 3;
    }

    // Makes the graces waiting in this slot now that their principal's start is known. Graces at
    // the end of a bar with no note after them wait for the next note of the slot, even in a later
    // bar.
    void graces(u32 slot, f64 principal) {
        u32 count = r.graceCount[slot];
        if (!count) return;
        u32 groups = r.graceGroups[slot];
        // Length depends on the number of groups, with a grace chord as one group: 120 ticks for
        // one, 60 each for two, 30 for more.
        f64 length = groups == 1 ? 120 : groups == 2 ? 60 : 30;
        // The first waiting grace decides for all of them whether they take time from the
        // principal or come before it.
        const XmlNode* g0 = r.graceNotes[slot][0]->child("grace");
        bool steal = g0 && g0->attr("steal-time-following", nullptr);
        const Part& p = r.parts[partIndex];
        for (u32 k = 0; k < count; ++k) {
            u32 i = r.graceGroup[slot][k];
            // Two graces before a note at 960 start at 840 and 900; when they steal its time they
            // start at 960 and 1020. Before a note at 0 the start is negative, that is, ahead of
            // the bar.
            f64 start = steal ? principal + f64(i) * length : principal - f64(groups - i) * length;
            r.make(p, partIndex, r.graceNotes[slot][k], trackIndex, slot, bar, start, length, steal ? 2 : 1,
                   principal, f64(groups) * length);
        }
        r.graceCount[slot] = 0;
        r.graceGroups[slot] = 0;
    }

    void note(const XmlNode* n) {
        bool grace = n->child("grace") != nullptr;
        bool rest = n->child("rest") != nullptr;
        bool cue = n->child("cue") != nullptr;
        bool chord = n->child("chord") != nullptr;
        // With 4 divisions to the quarter, a duration of 2 is 2 * 960 / 4 = 480 ticks. Graces have
        // no length of their own and do not move the cursor.
        f64 duration = grace ? 0 : ticks(childNum(n, "duration", 0));
        if (!(duration > 0)) duration = 0;
        u32 staff = r.homeStaff(n, partIndex);
        u32 voice = u32(clampI(childInt(n, "voice", 1), 0, 999));
        u32 slot = slotOf(staff, voice);
        if (grace) {
            if (rest || cue) return;
            u32& count = r.graceCount[slot];
            // A slot holds 16 waiting graces; the rest are dropped.
            if (count >= 16) return;
            // A chord member joins the group before it; the first grace opens a group even if it
            // is marked as a chord member.
            if (count == 0 || !chord) ++r.graceGroups[slot];
            r.graceNotes[slot][count] = n;
            r.graceGroup[slot][count] = u8(r.graceGroups[slot] - 1);
            ++count;
            return;
        }
        f64 start = cursor;
        if (chord) {
            // A chord note starts with the note before it and leaves the cursor alone, since that
            // note has already moved it.
            start = lastStart;
        } else {
            lastStart = cursor;
            moveCursor(cursor + duration);
        }
        // Rests and cue notes have taken their time above but make no note, and waiting graces
        // stay for the next sounding one.
        if (rest || cue) return;
        // Graces must be made before their principal, so that a legato starting on one is flagged
        // when make reaches the principal.
        graces(slot, start);
        r.make(r.parts[partIndex], partIndex, n, trackIndex, slot, bar, start, duration, 0, 0, 0);
    }

    void control(f64 position, u8 number, i32 value) {
        GpControl c;
        std::memset(&c, 0, sizeof c);
        c.bar = bar;
        c.track = u8(trackIndex);
        c.kind = 0;
        c.number = number;
        c.value = value;
        c.position = position;
        c.fraction = -1;
        song.controls.push(c);
    }

    void pedal(const XmlNode* p, f64 position) {
        const char* type = p->attr("type", "");
        if (!std::strcmp(type, "start") || !std::strcmp(type, "resume")) {
            control(position, 64, 127);
            r.sustainDown = 1;
        } else if (!std::strcmp(type, "sostenuto")) {
            control(position, 66, 127);
            r.sostenutoDown = 1;
        } else if (!std::strcmp(type, "stop") || !std::strcmp(type, "discontinue")) {
            // A stop does not say which pedal it means. It lifts the sostenuto pedal, 66, only
            // when that one alone is down, and the sustain pedal, 64, otherwise.
            if (r.sostenutoDown && !r.sustainDown) {
                control(position, 66, 0);
                r.sostenutoDown = 0;
            } else {
                control(position, 64, 0);
                r.sustainDown = 0;
            }
        } else if (!std::strcmp(type, "change")) {
            // The pedal goes up and down again 60 ticks later, so the two events have an order. It
            // remains down afterwards.
            control(position, 64, 0);
            control(position + 60, 64, 127);
        }
    }

    void direction(const XmlNode* d) {
        f64 position = cursor;
        if (const XmlNode* off = d->child("offset")) position = clampTicks(position + ticks(numOf(off->text, 0)));
        // An offset may be negative and reach back before the bar; it is then held at the start.
        if (position < 0) position = 0;
        bool atEnd = atEndOfBar(position);
        // A segno sign at the end of a bar stands for the start of the next.
        u32 markBar = atEnd ? bar + 1 : bar;
        bool soundTempo = false;
        if (const XmlNode* s = d->child("sound")) {
            r.soundDirections(s, bar, atEnd);
            f64 t = numOf(s->attr("tempo", nullptr), 0);
            if (t > 0) {
                // Remembered so that the printed metronome mark of the same direction does not set
                // a tempo of its own.
                soundTempo = true;
                r.tempo(bar, t, position);
            }
            f64 dyn = numOf(s->attr("dynamics", nullptr), -1);
            // The same scale as a note's own dynamics: 100 is velocity 90.
            if (dyn >= 0) r.velocity = clampI(roundI(dyn * 90 / 100), 1, 127);
        }
        // Words that read as a to-coda name the mark themselves; the coda symbol
        // beside them is only its picture.
        bool wordsToCoda = false;
        // This needs a pass of its own, because the coda symbol may stand before the words that
        // explain it.
        for (const XmlNode* dt = d->firstChild; dt; dt = dt->nextSibling) {
            if (!is(dt, "direction-type")) continue;
            for (const XmlNode* c = dt->firstChild; c; c = c->nextSibling) {
                u8 j = 0, je = 0, tc = 0, tg = 0;
                if (is(c, "words") && directionOfWords(c->text, &j, &je, &tc, &tg) && tc) wordsToCoda = true;
            }
        }
        for (const XmlNode* dt = d->firstChild; dt; dt = dt->nextSibling) {
            if (!is(dt, "direction-type")) continue;
            for (const XmlNode* c = dt->firstChild; c; c = c->nextSibling) {
                if (is(c, "segno")) {
                    r.directionsOf(markBar).segnoSign = 1;
                } else if (is(c, "coda")) {
                    // Unlike the segno, the coda sign stays with its bar, and the value tells
                    // where it stood: 2 at the end, 1 earlier. jumps() decides later whether it is
                    // a target or a place to leave from.
                    if (!wordsToCoda) r.directionsOf(bar).codaSign = atEnd ? 2 : 1;
                } else if (is(c, "words")) {
                    u8 j = 0, je = 0, tc = 0, tg = 0;
                    if (directionOfWords(c->text, &j, &je, &tc, &tg)) {
                        // Words that name a coda as target at the end of a bar describe the next
                        // one; other words stay with this bar.
                        DirectionMarks& m = r.directionsOf((tg & kTargetCoda) && atEnd ? bar + 1 : bar);
                        if (j) {
                            m.wordsJump = j;
                            m.wordsJumpEnd = je;
                        }
                        m.wordsToCoda |= tc;
                        m.wordsTargets |= tg;
                    }
                    char text[32];
                    copyText(text, 32, c->text);
                    // The first words win until a main note takes them, so later words before that
                    // note are not kept.
                    if (text[0] && !r.pendingText[0]) std::memcpy(r.pendingText, text, 32);
                } else if (is(c, "dynamics")) {
                    for (const XmlNode* k = c->firstChild; k; k = k->nextSibling) {
                        for (const char* s : kSforzandos)
                            if (is(k, s)) r.pendingAccent = 1;
                        for (const Dynamic& dy : kDynamics)
                            if (is(k, dy.name)) r.velocity = dy.velocity;
                    }
                } else if (is(c, "rehearsal")) {
                    char name[48];
                    copyText(name, 48, c->text);
                    // One marker per bar for the whole song: a rehearsal mark repeated in other
                    // parts finds hasMarker set.
                    if (name[0] && !song.bars[bar].hasMarker) {
                        GpMarker m;
                        std::memset(&m, 0, sizeof m);
                        m.bar = bar;
                        std::memcpy(m.name, name, 48);
                        song.markers.push(m);
                        song.bars[bar].hasMarker = 1;
                    }
                } else if (is(c, "pedal")) {
                    pedal(c, position);
                } else if (is(c, "metronome") && !soundTempo) {
                    const XmlNode* unit = c->child("beat-unit");
                    const XmlNode* perMinute = c->child("per-minute");
                    if (!unit || !perMinute) continue;
                    f64 quarters = 0;
                    for (const Unit& u : kUnits)
                        if (textIs(unit->text, u.name)) quarters = u.quarters;
                    // A dot adds half: a dotted half at 40 is 2 * 1.5 * 40 = 120 quarters a
                    // minute.
                    if (c->child("beat-unit-dot")) quarters *= 1.5;
                    f64 bpm = quarters * numOf(perMinute->text, 0);
                    if (bpm > 0) r.tempo(bar, bpm, position);
                }
            }
        }
    }

    void harmony(const XmlNode* h) {
        f64 position = cursor;
        if (const XmlNode* off = h->child("offset")) position = clampTicks(position + ticks(numOf(off->text, 0)));
        if (position < 0) position = 0;
        GpChord c;
        std::memset(&c, 0, sizeof c);
        char name[64] = {};
        u32 n = 0;
        auto add = [&](const char* s) {
            // Stops at 23 characters, so a long name is cut and the copied 24 bytes still end in
            // zero.
            for (; *s && n < 23; ++s) name[n++] = *s;
        };
        auto addStep = [&](const char* step, f64 alter) {
            char letter[2] = {0, 0};
            while (blank(*step)) ++step;
            letter[0] = step[0];
            add(letter);
            // An alter of -1 on B gives "Bb". The limit keeps a wild value from filling the name
            // with signs.
            i32 a = clampI(roundI(alter), -9, 9);
            for (; a > 0; --a) add("#");
            for (; a < 0; ++a) add("b");
        };
        const XmlNode* kind = h->child("kind");
        char kindText[32];
        copyText(kindText, 32, kind ? kind->text : nullptr);
        if (startsWith(kindText, "none")) {
            add("N.C.");
        } else {
            const XmlNode* root = h->child("root");
            const char* step = root ? root->childText("root-step", nullptr) : nullptr;
            // Without a readable root there is nothing to name, and no chord is added, not even
            // its diagram.
            if (stepSemitone(step) < 0) return;
            addStep(step, childNum(root, "root-alter", 0));
            for (const Kind& k : kKinds)
                if (std::strcmp(kindText, k.name) == 0) add(k.suffix);
            if (const XmlNode* bass = h->child("bass")) {
                const char* bstep = bass->childText("bass-step", nullptr);
                if (stepSemitone(bstep) >= 0) {
                    // The slash comes only with a readable bass, so root C, minor-seventh and bass
                    // G give "Cm7/G".
                    add("/");
                    addStep(bstep, childNum(bass, "bass-alter", 0));
                }
            }
        }
        std::memcpy(c.name, name, 24);
        c.name[23] = 0;
        if (const XmlNode* f = h->child("frame")) {
            int strings = childInt(f, "frame-strings", 6);
            if (strings >= 1 && strings <= 8) {
                // 255 marks strings the frame does not mention, since 0 is an open string.
                std::memset(c.frets, 255, sizeof c.frets);
                for (const XmlNode* fn = f->firstChild; fn; fn = fn->nextSibling) {
                    if (!is(fn, "frame-note")) continue;
                    int s = childInt(fn, "string", 0);
                    int fret = childInt(fn, "fret", -1);
                    if (s < 1 || s > strings || fret < 0 || fret > 30) continue;
                    c.frets[s - 1] = u8(fret);
                    c.hasDiagram = 1;
                }
                int firstFret = childInt(f, "first-fret", 1);
                c.baseFret = u8(firstFret >= 1 && firstFret <= 30 ? firstFret : 1);
                // A frame without one usable note is no diagram, so the 255s are taken back.
                if (!c.hasDiagram) std::memset(c.frets, 0, sizeof c.frets);
            }
        }
        // Also covers chords without a frame, whose baseFret is still 0.
        if (!c.baseFret) c.baseFret = 1;
        c.bar = bar;
        c.position = position;
        c.track = u8(trackIndex);
        song.chords.push(c);
    }

    void barline(const XmlNode* b) {
        const char* location = b->attr("location", "right");
        bool right = std::strcmp(location, "right") == 0;
        GpBar& g = song.bars[bar];
        // A segno on the right barline belongs to the bar after it. The coda sign stays here and
        // is marked 2 for jumps() to move on.
        if (b->child("segno")) r.directionsOf(right ? bar + 1 : bar).segnoSign = 1;
        if (b->child("coda")) r.directionsOf(bar).codaSign = right ? 2 : 1;
        if (b->attr("segno", nullptr) || b->attr("coda", nullptr)) {
            // Only the target attributes of a barline count; it has no jumps.
            u32 target = right ? bar + 1 : bar;
            if (const char* s = b->attr("segno", nullptr))
                r.directionsOf(target).attrTargets |=
                    Reader::nameIndex(r.segnoNames, s) == 2 ? kTargetSegnoSegno : kTargetSegno;
            if (const char* c = b->attr("coda", nullptr))
                r.directionsOf(target).attrTargets |=
                    Reader::nameIndex(r.codaNames, c) == 2 ? kTargetDoubleCoda : kTargetCoda;
        }
        if (const XmlNode* rep = b->child("repeat")) {
            const char* dir = rep->attr("direction", "");
            if (!std::strcmp(dir, "forward")) g.repeatStart = 1;
            // The count is how often the passage is played, 2 when not given, held within 1 to 64.
            if (!std::strcmp(dir, "backward")) g.repeatCount = u16(clampI(intOf(rep->attr("times", nullptr), 2), 1, 64));
        }
        if (const XmlNode* e = b->child("ending")) {
            const char* type = e->attr("type", "");
            if (!std::strcmp(type, "start")) {
                // The mask stays set until the ending stops, and measures() gives it to every bar
                // begun in between. A one-bar ending gets it here.
                r.endingMask = endingMaskOf(e->attr("number", nullptr));
                g.endings = u16(g.endings | r.endingMask);
            } else if (!std::strcmp(type, "stop") || !std::strcmp(type, "discontinue")) {
                g.endings = u16(g.endings | r.endingMask);
                r.endingMask = 0;
            }
        }
    }

    void resetPart(const Part& p) {
        // A part that never gives its divisions is read with those of the part
        // before it, as its writer meant: read as 1 a quarter, its notes would
        // fall hundreds of bars late and be lost.
        if (first) r.divisions = 1;
        // The starting level equals that of mf in kDynamics.
        r.velocity = 79;
        r.pendingAccent = 0;
        r.sustainDown = r.sostenutoDown = 0;
        r.key = 0;
        // Holds until a transpose element replaces it; attributes() adds the same octave there.
        r.transpose = p.octaveDown ? -12 : 0;
        std::memset(r.pendingText, 0, sizeof r.pendingText);
        std::memset(r.slotKeys, 0, sizeof r.slotKeys);
        r.slotCount = 0;
        r.leftHandMask = 0;
        std::memset(r.pendingHammer, 0, sizeof r.pendingHammer);
        // Slurs are open by note index, where 0 is a real note, so -1 means none.
        for (i32& s : r.slurNote) s = -1;
        std::memset(r.slurPlacement, 0, sizeof r.slurPlacement);
        std::memset(r.slurKind, 0, sizeof r.slurKind);
        std::memset(r.graceCount, 0, sizeof r.graceCount);
        std::memset(r.graceGroups, 0, sizeof r.graceGroups);
        r.endingMask = 0;
        numerator = denominator = 4;
    }

    bool measures(u32 index) {
        partIndex = index;
        Part& p = r.parts[index];
        trackIndex = p.track;
        // Has to be set before resetPart, which reads it to decide about the divisions.
        first = trackIndex == 0;
        resetPart(p);
        u32 counted = 0;
        for (const XmlNode* m = p.part->firstChild; m; m = m->nextSibling) {
            if (!is(m, "measure")) continue;
            if (first) {
                // Failing here makes read() fail as a whole.
                if (counted >= kMaxMeasures) return false;
                GpBar b;
                std::memset(&b, 0, sizeof b);
                b.numerator = numerator;
                b.denominator = denominator;
                // A bar inside an ending that began earlier takes over its passes.
                b.endings = r.endingMask;
                song.bars.push(b);
                // Kept beside song.bars, one entry per bar, for pickups().
                r.implicitBars.push(std::strcmp(m->attr("implicit", ""), "yes") == 0 ? 1 : 0);
            } else if (counted >= song.bars.count) {
                // Later parts cannot add bars; measures past the end of the first part are
                // ignored.
                break;
            }
            bar = counted++;
            cursor = lastStart = measureLength = 0;
            for (const XmlNode* c = m->firstChild; c; c = c->nextSibling) {
                if (is(c, "note")) {
                    note(c);
                } else if (is(c, "attributes")) {
                    attributes(c);
                } else if (is(c, "backup")) {
                    moveCursor(cursor - ticks(childNum(c, "duration", 0)));
                } else if (is(c, "forward")) {
                    f64 d = ticks(childNum(c, "duration", 0));
                    // A forward only moves ahead; a negative duration is ignored.
                    moveCursor(cursor + (d > 0 ? d : 0));
                } else if (is(c, "direction")) {
                    direction(c);
                } else if (is(c, "sound")) {
                    f64 t = numOf(c->attr("tempo", nullptr), 0);
                    if (t > 0) r.tempo(bar, t, cursor);
                    // A sound element may also stand alone in a measure; it is then placed at the
                    // cursor, without an offset.
                    r.soundDirections(c, bar, atEndOfBar(cursor));
                } else if (is(c, "harmony")) {
                    harmony(c);
                } else if (is(c, "barline") && first) {
                    barline(c);
                }
            }
            GpBar& g = song.bars[bar];
            // The bar takes the longest filling of all parts, which pickups() compares with the
            // meter.
            if (measureLength > g.length) g.length = measureLength;
        }
        if (p.kind == kPartKeys) song.tracks[trackIndex].leftHand = r.leftHandMask;
        return true;
    }

    // --- After all parts ----------------------------------------------------------

    void jumps() {
        // Settles bars' jumps and targets once all parts are read, because one mark anywhere can
        // change how the others are taken.
        u32 count = song.bars.count;
        bool attr = false;
        bool attrCoda = false;
        bool anyWordsToCoda = false;
        for (u32 b = 0; b < count; ++b) {
            const DirectionMarks& m = r.directionsOf(b);
            if (m.attrTargets || m.attrJump || m.attrToCoda) attr = true;
            if (m.attrTargets & (kTargetCoda | kTargetDoubleCoda)) attrCoda = true;
            if (m.wordsToCoda) anyWordsToCoda = true;
        }
        for (u32 b = 0; b < count; ++b) {
            const DirectionMarks& m = r.directionsOf(b);
            GpBar& g = song.bars[b];
            // If any bar has jump attributes, the words are ignored throughout, so a jump given
            // both ways is not counted twice.
            if (attr) {
                g.targets = m.attrTargets;
                if (m.attrJump) {
                    g.jump = m.attrJump;
                    g.jumpEnd = 0;
                }
                g.toCoda = m.attrToCoda;
            } else {
                g.targets = m.wordsTargets;
                if (m.wordsJump) {
                    g.jump = m.wordsJump;
                    g.jumpEnd = m.wordsJumpEnd;
                }
                g.toCoda = m.wordsToCoda;
            }
            if (m.segnoSign && !(g.targets & kTargetSegnoSegno)) g.targets |= kTargetSegno;
        }
        // Coda targets given by attributes leave nothing for the symbols to tell.
        if (attrCoda) return;
        u32 symbols = 0;
        for (u32 b = 0; b < count; ++b)
            if (r.directionsOf(b).codaSign && !(song.bars[b].toCoda & 1)) ++symbols;
        // Two or more symbols without any to-coda words are read as a pair: the first is where to
        // leave and the others are where to land. With signs in bars 10 and 20, bar 10 gets toCoda
        // and bar 20 the target.
        bool firstIsToCoda = symbols >= 2 && !anyWordsToCoda;
        bool seen = false;
        for (u32 b = 0; b < count; ++b) {
            u8 sign = r.directionsOf(b).codaSign;
            if (!sign || (song.bars[b].toCoda & 1)) continue;
            if (firstIsToCoda && !seen) {
                seen = true;
                song.bars[b].toCoda |= 1;
                continue;
            }
            // A sign at the end of a bar points to the next; after the last bar there is none, and
            // the target is dropped.
            u32 target = sign == 2 ? b + 1 : b;
            if (target < count) song.bars[target].targets |= kTargetCoda;
        }
    }

    void pickups() {
        for (u32 b = 0; b < song.bars.count; ++b) {
            GpBar& g = song.bars[b];
            f64 nominalLength = f64(g.numerator) * 3840 / f64(g.denominator);
            // Only bars marked implicit and filled less than their meter are shortened; full and
            // empty ones keep it.
            if (!r.implicitBars[b] || !(g.length > 0) || !(g.length < nominalLength - 0.000001)) continue;
            u8 num = 0, den = 0;
            // Without a meter that fits the length, the bar stays as it is.
            if (!meterFor(g.length, &num, &den)) continue;
            g.numerator = num;
            g.denominator = den;
            if (b == 0) song.pickup = 1;
        }
        // Needs the shortened meters from the loop above, so it runs after it. Each bar starts
        // where the one before ends: two 4/4 bars put the third at 7680.
        f64 start = 0;
        for (const GpBar& g : song.bars) {
            song.barStarts.push(start);
            start += f64(g.numerator) * 3840 / f64(g.denominator);
        }
    }
};

}  // namespace

bool Reader::read(const XmlNode* root) {
    // The steps build on each other: parts must be listed before they are matched, every track
    // must exist before notes are read, and jumps and pickups need all bars complete.
    Walk w{*this, *song};
    w.titles(root);
    w.partList(root);
    w.match(root);
    u32 made = 0;
    for (u32 i = 0; i < parts.count && made < kMaxTracks; ++i) {
        Part& p = parts[i];
        if (!p.part) continue;
        w.classify(p);
        w.track(p, i + 1);
        ++made;
    }
    // One block of 512 per track, 4 voices by 128 pitches, as Reader::make indexes it. Zero is a
    // real note index, hence the -1 below.
    tieSlots.pushZeroed(made * 512);
    for (i32& s : tieSlots) s = -1;
    // Must visit the same parts as the loop above; both skip parts without music, and t stops this
    // one at the last part that got a track.
    for (u32 i = 0, t = 0; i < parts.count && t < made; ++i) {
        if (!parts[i].part) continue;
        ++t;
        if (!w.measures(i)) return false;
    }
    // A score whose parts have no measures counts as a failure.
    if (!song->bars.count) return false;
    w.jumps();
    w.pickups();
    return true;
}

}  // namespace mxl
}  // namespace vx
