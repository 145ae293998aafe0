// Drum pattern grids: one line per piece, one character per step.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/text/DrumWords.h"
#include "core/agent/text/MusicWords.h"
#include "core/app/NoteNames.h"
#include "core/base/Decimal.h"
#include "core/model/Drums.h"

namespace vx {

namespace {

// The steps a cell may hold, quoted when a character is none of them.
const char kSteps[] = ". - o > g f d r z ~ + x h # b *";

constexpr u32 kMaxLine = 1024;        // a line of this many bytes is refused
constexpr long kMaxBarsPerLine = 256;  // bounds what one line can expand to
// Sizes the cell arrays in readLine, so the count of cells is checked against it before any of
// them is filled.
constexpr u32 kMaxCells = 64;

// Carries the caller's error buffer through the parse. A null buffer or zero capacity drops the
// sentence, but the parse still fails.
struct PatternReader {
    char* error;
    unsigned capacity;

    // Gives false in every case, so a caller can write `return r.fail(...)`. The attribute counts
    // the hidden `this` as argument 1, which makes `format` 2 and the values 3.
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!error || !capacity) return false;
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, capacity, format, args);
        va_end(args);
        return false;
    }
};

// Finds a hit already placed on the same bar, tick and element. The hits of a
// text grow with it (a range line repeats its cells), so a scan per hit would
// be quadratic; an open-addressing table of hit indices keeps it linear.
struct HitIndex {
    Array<u32> slots;  // hit index + 1, 0 empty; the size is a power of two
    // Filled slots; findOrAdd compares it with the table's size to decide when to grow.
    u32 used;

    void init() {
        slots.init(nullptr);
        used = 0;
    }
    void release() { slots.release(); }

    static u64 hash(i32 bar, i64 tick, u8 element) {
        u64 h = u64(u32(bar)) * 0x9E3779B97F4A7C15ull;
        h ^= u64(tick) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= u64(element) * 0xBF58476D1CE4E5B9ull;
        // The mask keeps only the low bits, so the high ones are folded down into them last.
        h ^= h >> 31;
        return h;
    }

    // The index of a matching hit, or -1 after recording `index` for it.
    i64 findOrAdd(const Array<DrumHit>& hits, u32 index) {
        // Keeps the table at most half full with the new hit counted, so a probe always meets an
        // empty slot and ends. It also makes the first table, since 2 > 0 slots. A table of 64
        // takes 32 hits, and the 33rd (66 > 64) doubles it. The mask must be taken after this.
        if (u64(used + 1) * 2 > slots.count) grow(hits);
        const DrumHit& hit = hits[index];
        u32 mask = slots.count - 1;
        for (u64 at = hash(hit.bar, hit.tick, hit.element) & mask;; at = (at + 1) & mask) {
            u32 slot = slots[u32(at)];
            if (!slot) {
                slots[u32(at)] = index + 1;
                ++used;
                return -1;
            }
            // Slots hold indices and no keys, so a recorded hit must keep its place in `hits` and
            // its bar, tick and element. Its length may change, as "~" does.
            const DrumHit& other = hits[slot - 1];
            if (other.bar == hit.bar && other.tick == hit.tick && other.element == hit.element) return i64(slot - 1);
        }
    }

    void grow(const Array<DrumHit>& hits) {
        // Starting at 64 and doubling keeps the size a power of two, which the `size - 1` masks
        // rely on.
        u32 size = slots.count ? slots.count * 2 : 64;
        Array<u32> old = slots;
        slots.init(nullptr);
        slots.pushZeroed(size);
        for (u32 i = 0; i < old.count; ++i) {
            u32 slot = old[i];
            if (!slot) continue;
            const DrumHit& hit = hits[slot - 1];
            // Recorded hits are all different, so each goes to the first empty slot without a
            // comparison. The number of entries stays the same, and so does `used`.
            for (u64 at = hash(hit.bar, hit.tick, hit.element) & (size - 1);; at = (at + 1) & (size - 1))
                if (!slots[u32(at)]) {
                    slots[u32(at)] = slot;
                    break;
                }
        }
        old.release();
    }
};

// Gives "?" for an element without a definition or key, so isKey and the error sentences never
// handle a null.
const char* elementKey(u32 element) {
    const DrumElement* e = drumElementDef(element);
    return e && e->key ? e->key : "?";
}

bool isKey(u32 element, const char* key) { return std::strcmp(elementKey(element), key) == 0; }

// What a line's head and velocity settle once for all its bars; readBar and readStep only read it.
struct Line {
    u32 number;
    // Points into a local buffer of readLine, so a Line must not outlive that call.
    const char* word;  // the piece word as written, at most 39 bytes
    u32 element;
    u32 technique;
    // 0 when the line ends without a velocity; a written one is 1 to 127, so the two can't be
    // confused.
    u32 velocity;
};

// Resolves a step character to the technique it strikes and the extras of the
// hit, or fails with the step's own sentence.
bool readStep(PatternReader& r, const Line& line, int bar, u32 step, char c, DrumHit* hit) {
    const DrumElement* e = drumElementDef(line.element);
    bool hihat = isKey(line.element, "hihat");
    bool snare = isKey(line.element, "snare");
    // The piece word's technique is the default: "o", ">", "g", "f", "d", "r" and "z" keep it,
    // while "+", "h", "#", "b" and "*" replace it for this one hit.
    hit->technique = u8(line.technique);
    switch (c) {
        case 'o': return true;
        case '>': hit->marks = markFlag("ac"); return true;
        case 'g': hit->marks = markFlag("gh"); return true;
        // 1 here and 2 for "d" are the same kinds drumRudiment takes, each the number of its grace
        // notes.
        case 'f': hit->rudiment = 1; return true;
        case 'd': hit->rudiment = 2; return true;
        case 'r': hit->roll = 32; return true;
        case 'z': hit->roll = 64; return true;
        case '+':
            if (!hihat)
                return r.fail("bar %d %s, step %u: \"+\" is a closed hi-hat (o hits %s)", bar, line.word, step,
                              line.word);
            hit->technique = 0;
            return true;
        case 'x':
            // "x" depends on the piece: technique 1 on the hi-hat and the snare, a plain hit on a
            // cymbal. The hi-hat is tested before the cymbal group, so it opens whatever its group
            // is.
            if (hihat || snare) {
                hit->technique = 1;
                return true;
            }
            if (e && e->group == kDrumGroupCymbals) return true;
            return r.fail("bar %d %s, step %u: \"x\" is an open hi-hat, a cross-stick or a cymbal's hit (o hits %s)",
                          bar, line.word, step, line.word);
        case 'h':
            if (!hihat) return r.fail("bar %d %s, step %u: \"h\" is a half-open hi-hat", bar, line.word, step);
            hit->technique = 2;
            return true;
        case '#': {
            // Found by name and not by a fixed index, so any element with a technique called
            // "choke" takes it; 5 is the length of the word.
            int choke = techniqueNamed(line.element, "choke", 5);
            if (choke < 0)
                return r.fail("bar %d %s, step %u: \"#\" chokes a cymbal (crash, ride, china, splash)", bar,
                              line.word, step);
            hit->technique = u8(choke);
            return true;
        }
        case 'b':
            if (!isKey(line.element, "ride") && !isKey(line.element, "ride-2"))
                return r.fail("bar %d %s, step %u: \"b\" is the ride's bell (write it on ride)", bar, line.word, step);
            hit->technique = 1;
            return true;
        case '*':
            if (!snare) return r.fail("bar %d %s, step %u: \"*\" is a rimshot on the snare", bar, line.word, step);
            hit->technique = 2;
            return true;
        default:
            return r.fail("bar %d %s, step %u: \"%c\" isn't a step (%s)", bar, line.word, step, c, kSteps);
    }
}

// Reads one bar of a line from its cell into `out`.
bool readBar(PatternReader& r, const Line& line, long barNumber, const char* cell, const char* cellEnd,
             DrumBarLength barLength, void* user, Array<DrumHit>* out, HitIndex& index) {
    // Checked while the number is still a long, because the next line narrows it to int.
    if (barNumber > 0x7FFFFFFFL) return r.fail("bar %ld: no such bar", barNumber);
    int bar = int(barNumber);
    long long length = 0;
    char reason[128] = {};
    bool known = barLength(user, bar, &length, reason, sizeof reason);
    // A length of zero or less is refused even when the callback knows the bar, so the divisions
    // below work on a positive length.
    if (!known || length <= 0) return r.fail("bar %d: %s", bar, reason[0] ? reason : "no such bar");

    // Blanks only group the steps and don't count: "o... ..o." has 8 steps. The count must be
    // known before any tick can be worked out, hence two passes over the cell.
    u32 steps = 0;
    for (const char* p = cell; p < cellEnd; ++p)
        if (!isSpaceOrTab(*p)) ++steps;
    if (!steps) return r.fail("bar %d %s: no steps between the bars (\"....\" for none)", bar, line.word);
    // Ticks are whole numbers, so the steps must divide the bar exactly. With a length of 3840, 16
    // steps are 240 each, while 7 leave 4 over and are refused.
    if (length % steps) {
        // Only the counts suggested in the message. Any other count that divides the bar is
        // accepted too, such as 5 steps in a length of 3840.
        static const u32 kCounts[] = {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};
        char list[64] = {};
        u32 used = 0;
        for (u32 n : kCounts) {
            if (length % n) continue;
            int w = std::snprintf(list + used, sizeof list - used, "%s%u", used ? ", " : "", n);
            // All eleven counts with their separators take 37 characters, so the list fits its 64
            // bytes.
            if (w < 0 || used + u32(w) >= sizeof list) break;
            used += u32(w);
        }
        return r.fail("bar %d %s: %u steps don't divide the bar evenly: write %s steps", bar, line.word, steps, list);
    }
    long long stepLength = length / steps;

    i64 last = -1;  // the hit a "~" lengthens: only one of this bar on this line
    u32 k = 0;
    for (const char* p = cell; p < cellEnd; ++p) {
        char c = *p;
        if (isSpaceOrTab(c)) continue;
        // Rests and "~" count as steps too, which keeps the hits after them on their own ticks.
        u32 step = ++k;  // 1-based in messages
        if (c == '.' || c == '-') {
            // A rest cuts the hit off from a later "~": "o~" is fine but "o.~" is refused.
            last = -1;
            continue;
        }
        if (c == '~') {
            // Each "~" adds one step to the same hit, so "o~~." with steps of 240 gives a single
            // hit of 720.
            if (last < 0)
                return r.fail("bar %d %s, step %u: \"~\" lengthens the hit before it, and there's none", bar,
                              line.word, step);
            (*out)[u32(last)].length += stepLength;
            continue;
        }
        DrumHit hit{};
        hit.bar = bar;
        // Counted from the start of the bar: step 5 with steps of 240 falls on tick 960.
        hit.tick = i64(step - 1) * stepLength;
        hit.length = stepLength;
        hit.element = u8(line.element);
        hit.velocity = u8(line.velocity);
        if (!readStep(r, line, bar, step, c, &hit)) return false;
        // Pushed before the lookup because findOrAdd reads the new hit from the array by its
        // index. A duplicate is not recorded in the table, so popping it leaves no slot pointing
        // past the end.
        out->push(hit);
        if (index.findOrAdd(*out, out->count - 1) >= 0) {
            out->pop();
            return r.fail(
                "bar %d: two hits on %s at step %u (each piece once a moment: an open and a closed hi-hat can't "
                "both sound)",
                bar, elementKey(line.element), step);
        }
        // An index rather than a pointer, so it still names the hit after `out` grows.
        last = i64(out->count - 1);
    }
    return true;
}

// Reads one line that starts with a digit (`p`, blanks already skipped).
bool readLine(PatternReader& r, u32 number, const char* p, const char* end, DrumBarLength barLength, void* user,
              Array<DrumHit>* out, HitIndex& index) {
    long first = readNumber(p, end);
    long lastBar = first;
    bool range = false;
    // A "-" makes a range only when a digit follows; otherwise it is left to be read as part of
    // the piece word.
    if (p + 1 < end && *p == '-' && isDigit(p[1])) {
        ++p;
        lastBar = readNumber(p, end);
        range = true;
        if (lastBar < first) return r.fail("line %u: bars %ld-%ld run backwards", number, first, lastBar);
        // Both ends count, so 13-16 is 4 bars. The limit matters because a range repeats its
        // cells, and a short line could otherwise produce a huge number of hits.
        if (lastBar - first + 1 > kMaxBarsPerLine) return r.fail("line %u: at most 256 bars a line", number);
    }
    while (p < end && isSpaceOrTab(*p)) ++p;
    // The word ends at a blank, ":" or "|", so "13 kick: | o... |" and "13 kick| o... |" read the
    // same.
    const char* word = p;
    while (p < end && !isSpaceOrTab(*p) && *p != ':' && *p != '|') ++p;
    u32 wordLength = u32(p - word);
    if (!wordLength)
        return r.fail("line %u: the piece after the bar (kick, snare, hh, ride, crash, tom1\xE2\x80\xA6)", number);

    Line line{};
    line.number = number;
    char own[200] = {};
    if (!drumPieceByName(word, wordLength, &line.element, &line.technique, own, sizeof own)) {
        // drumPieceByName fills `own` only when it knows the piece but not the technique after the
        // dot. An empty `own` means the piece itself is unknown, which gets the general sentence.
        if (own[0]) return r.fail("bar %ld: %s", first, own);
        return r.fail(
            "bar %ld: \"%.*s\" isn't a drum piece (kick, snare, hh, hh.open, pedal, ride, ride.bell, crash, china, "
            "splash, tom1, tom2, ft, clap, cowbell, tamb, conga\xE2\x80\xA6 or a kit key)",
            first, int(wordLength), word);
    }
    // A piece that resolved is plain ASCII, so cutting it by bytes is safe.
    char name[40];
    u32 nameLength = wordLength < 39 ? wordLength : 39;
    std::memcpy(name, word, nameLength);
    name[nameLength] = 0;
    line.word = name;

    while (p < end && (isSpaceOrTab(*p) || *p == ':')) ++p;
    if (p >= end || *p != '|') return r.fail("bar %ld %s: \"|\" before the steps (13 %s | o... |)", first, name, name);
    const char* bars = p;  // the first "|"
    // Ends up at the last "|" of the line, where the steps stop and the velocity may start. Each
    // "|" after the first closes one cell, so "| o... | ..o. |" has 2.
    const char* closing = nullptr;
    u32 cells = 0;
    for (const char* q = p + 1; q < end; ++q) {
        if (*q != '|') continue;
        if (++cells > kMaxCells) return r.fail("bar %ld %s: at most 64 bars on a line", first, name);
        closing = q;
    }
    if (!closing) return r.fail("bar %ld %s: the steps end with \"|\" (13 %s | o... ..o. |)", first, name, name);

    // Only a velocity may follow the bars; the last one counts.
    for (const char* q = closing + 1; q < end;) {
        while (q < end && (isSpaceOrTab(*q) || *q == '\r' || *q == '\n')) ++q;
        if (q >= end) break;
        const char* w = q;
        while (q < end && !(isSpaceOrTab(*q) || *q == '\r' || *q == '\n')) ++q;
        u32 n = u32(q - w);
        const char* digits = w + 1;
        // True for "v" or "V" followed by digits only; "v" alone is too short. Inside this loop
        // the name hides the line number parameter.
        bool number = n >= 2 && (*w == 'v' || *w == 'V');
        for (const char* d = digits; number && d < q; ++d)
            if (!isDigit(*d)) number = false;
        if (!number) {
            // The whole line is shorter than kMaxLine, so a word cut from it always fits here with
            // its terminator.
            char quoted[kMaxLine];
            std::memcpy(quoted, w, n);
            quoted[n] = 0;
            return r.fail("bar %ld %s: \"%s\" after the bars: only a velocity goes there (v90)", first, name, quoted);
        }
        long v = readNumber(digits, q);
        if (v < 1 || v > 127)
            return r.fail("bar %ld %s: velocity %d: 1 to 127", first, name, v > 0x7FFFFFFFL ? 0x7FFFFFFF : int(v));
        line.velocity = u32(v);
    }

    // The cells in order, so that bar i can take cell i modulo their count.
    const char* cellStart[kMaxCells];
    const char* cellEnd[kMaxCells];
    u32 c = 0;
    // Runs up to and including the closing "|", because a cell is recorded at the bar line that
    // ends it.
    for (const char* q = bars + 1; q <= closing; ++q)
        if (*q == '|') {
            cellEnd[c] = q;
            cellStart[c] = c ? cellEnd[c - 1] + 1 : bars + 1;
            ++c;
        }
    // With a range the cells repeat until it is full: "13-16 kick | o... | ..o. |" puts the first
    // cell on bars 13 and 15, the second on 14 and 16. Without one, each cell is one bar, counted
    // up from the first.
    long count = range ? lastBar - first + 1 : long(cells);
    for (long i = 0; i < count; ++i) {
        u32 at = u32(i % long(cells));
        if (!readBar(r, line, first + i, cellStart[at], cellEnd[at], barLength, user, out, index)) return false;
    }
    return true;
}

}  // namespace

// Splits the text into lines and stops at the first one that fails, whose sentence is left in
// `error`. `out` is emptied at the start but not on failure, so after false it may hold hits from
// before the failing step.
bool parseDrumPattern(const char* text, DrumBarLength barLength, void* user, Array<DrumHit>* out, char* error,
                      unsigned capacity) {
    PatternReader r{error, capacity};
    if (error && capacity) error[0] = 0;
    out->clear();
    if (!text || !text[0]) return r.fail("no pattern: lines like \"13 kick | o... ..o. o... .... |\"");
    // One index serves the whole text, so a clash is found between lines too: "hh" and "hh.open"
    // are the same element and can't both strike one step.
    HitIndex index;
    index.init();
    bool ok = true;
    u32 number = 0;
    for (const char* p = text; ok && *p;) {
        const char* end = std::strchr(p, '\n');
        if (!end) end = p + std::strlen(p);
        const char* next = *end ? end + 1 : end;
        // Skipped lines are counted as well, so the number in a message matches the text as
        // written.
        ++number;
        if (u64(end - p) >= kMaxLine) {
            ok = r.fail("line %u is too long (a lane's bars, at most 1000 characters)", number);
            // Leaves the loop rather than the function, so the index is still released below.
            break;
        }
        while (p < end && (isSpaceOrTab(*p) || *p == '\r')) ++p;
        // Passes over blank lines, "//" lines and any line starting with "t" or "T". The test for
        // an empty line comes first, so the later ones look at a character of this line.
        bool skip = p == end || (end - p >= 2 && p[0] == '/' && p[1] == '/') || *p == 't' || *p == 'T';
        if (!skip) {
            if (!isDigit(*p)) {
                u32 shown = utf8Prefix(p, u32(end - p), 30, 30, nullptr);
                ok = r.fail("line %u: \"%.*s\": a line starts with its bar and its piece (13 kick | o... ..o. |)",
                            number, int(shown), p);
            } else {
                ok = readLine(r, number, p, end, barLength, user, out, index);
            }
        }
        p = next;
    }
    index.release();
    return ok;
}

}  // namespace vx
