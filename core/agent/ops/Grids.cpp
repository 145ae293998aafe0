// The strum, comp and riff grid readers. All three share the line reading
// (bars, cells, a velocity) and the bar walk (each bar written once, inside the
// op's bars, its cell cut into equal steps); each then turns its steps into
// events over the chord in force at every step.
#include "core/agent/ops/Grids.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/BarReader.h"
#include "core/agent/text/MusicWords.h"
#include "core/app/NoteNames.h"
#include "core/base/Decimal.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Fretting.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"
#include "core/smart/Voicings.h"

namespace vx {

namespace {

// The step counts a bar may be cut into.
constexpr u32 kCounts[] = {2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};
// Semitones above the root of the degrees 1 to 13 of a major scale.
constexpr int kScale[13] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19, 21};

const char* const kStrumExample = "13-16 | D.DU .UDU D.DU .UDU |";
const char* const kCompExample = "13-16 | C..C .C.. B... S.S. |";
const char* const kRiffExample = "13-16 | R . R 5 | 8 . b7 > |";

// A playing step's velocity from the line's velocity v:
// mul * (v - sub) / div, less offBeat when the step is not on a quarter note.
struct StepLevel {
    int mul, div, sub, offBeat;
};
int stepVelocity(const StepLevel& level, int v, bool onQuarter) {
    int velocity = level.mul * (v - level.sub) / level.div - (onQuarter ? 0 : level.offBeat);
    return velocity < 1 ? 1 : velocity > 127 ? 127 : velocity;
}

// The strum grid's playing steps.
struct StrumStep {
    char c;
    StepLevel level;
    u8 up;     // strummed up: the top three strings of a larger voicing
    u8 dead;   // muted strings
    u8 power;  // a power chord, palm-muted
};
const StrumStep kStrumSteps[] = {
    {'D', {1, 1, 0, 12}, 0, 0, 0}, {'U', {1, 1, 20, 0}, 1, 0, 0}, {'d', {7, 10, 0, 0}, 0, 0, 0},
    {'u', {7, 10, 20, 0}, 1, 0, 0}, {'x', {2, 3, 0, 0}, 0, 1, 0},  {'P', {1, 1, 4, 0}, 0, 0, 1},
};

// What a comp step plays.
enum CompPlays : u8 { kCompChord, kCompStab, kCompRoot, kCompBoth, kCompOne };
struct CompStep {
    char c;
    StepLevel level;
    CompPlays plays;
};
const CompStep kCompSteps[] = {
    {'C', {1, 1, 0, 10}, kCompChord}, {'c', {7, 10, 0, 0}, kCompChord}, {'S', {1, 1, 6, 0}, kCompStab},
    {'s', {7, 10, 0, 0}, kCompStab},  {'L', {1, 1, 0, 0}, kCompRoot},   {'B', {1, 1, 0, 10}, kCompBoth},
    {'1', {1, 1, 12, 0}, kCompOne},   {'2', {1, 1, 12, 0}, kCompOne},   {'3', {1, 1, 12, 0}, kCompOne},
    {'4', {1, 1, 12, 0}, kCompOne},
};
// The left hand's root sounds this much above the chord of a "B" step.
constexpr int kBothRootLouder = 4;

template <class Step, u32 N>
const Step* stepOf(const Step (&table)[N], char c) {
    for (const Step& s : table)
        if (s.c == c) return &s;
    return nullptr;
}

// The most bytes of a riff cell that are read.
constexpr u32 kRiffCellBytes = 511;
// The most marks kept on one riff step.
constexpr u32 kRiffMarks = 11;
// Ticks of a quarter note: a step on one of these is on the beat for accents.
constexpr i64 kQuarter = 960;

int clampVelocity(i64 v) { return v < 1 ? 1 : v > 127 ? 127 : int(v); }

// The last chord of the timeline at or before `tick`; null when none.
const SongChord* chordAt(const Array<SongChord>& chords, i64 tick) {
    u32 lo = 0, hi = chords.count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (chords[mid].tick <= tick)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo ? &chords[lo - 1] : nullptr;
}

// One bar of a line, ready to be cut into steps.
struct GridBar {
    u32 bar;       // model bar
    long shown;    // as written
    i64 start;     // absolute tick of the bar's start
    i64 length;    // ticks
    const char* cell;
    u32 cellBytes;
    int velocity;  // the line's, 0 when it gives none
};

// Reads `text` line by line and hands every bar of every bar line to `onBar`,
// then calls `onLine` once a line's bars are all read.
template <class OnBar, class OnLine>
bool walkGrid(GridReader& r, const char* text, const char* example, OnBar onBar, OnLine onLine) {
    if (!text || !*text) return r.fail("no pattern: lines like \"%s\"", example);
    u8 written[kGridBars];
    std::memset(written, 0, sizeof written);
    const Document& doc = *r.doc;
    u32 number = 0;
    const char* p = text;
    while (*p) {
        const char* lineEnd = std::strchr(p, '\n');
        if (!lineEnd) lineEnd = p + std::strlen(p);
        ++number;
        const char* line = p;
        p = *lineEnd ? lineEnd + 1 : lineEnd;
        if (u64(lineEnd - line) > kGridLineBytes)
            return r.fail("line %u is too long (at most 1000 characters)", number);
        while (line < lineEnd && (*line == ' ' || *line == '\t' || *line == '\r')) ++line;
        if (line == lineEnd) continue;
        if (line[0] == '/' && line + 1 < lineEnd && line[1] == '/') continue;
        if (line[0] == 't' || line[0] == 'T') continue;
        u32 length = u32(lineEnd - line);
        if (!isDigit(line[0])) {
            u32 quoted = utf8Prefix(line, length, 30, 30, nullptr);
            return r.fail("line %u: \"%.*s\": a line starts with its bars (%s)", number, int(quoted), line,
                          example);
        }
        GridLine g;
        if (!readGridLine(r, line, length, number, example, &g)) return false;
        for (u32 i = 0; i < g.barCount; ++i) {
            long shown = long(g.firstBar + i);
            GridBar b;
            if (!r.barOf(shown, &b.bar)) return false;
            u32 slot = b.bar - r.firstBar;
            if (slot >= kGridBars || written[slot])
                return r.fail("bar %ld is written twice (a bar on one line)", shown);
            written[slot] = 1;
            b.shown = shown;
            b.start = doc.meter.barStart(b.bar);
            b.length = doc.meter.barLength(b.bar);
            b.cell = g.cells[i % g.cellCount];
            b.cellBytes = g.cellBytes[i % g.cellCount];
            b.velocity = g.velocity;
            if (!onBar(b)) return false;
        }
        if (!onLine()) return false;
    }
    return true;
}

// The step count of a bar must divide it; gives the step's length.
bool stepLength(GridReader& r, const GridBar& b, u32 steps, i64* length) {
    if (steps == 0 || b.length % steps != 0) {
        char counts[64];
        stepCounts(b.length, counts, sizeof counts);
        return r.fail("bar %ld: %u steps don't divide the bar evenly: write %s steps", b.shown, steps, counts);
    }
    *length = b.length / steps;
    return true;
}

// The steps of a strum or comp cell: every character but spaces and tabs.
u32 charSteps(const GridBar& b, char* steps) {
    u32 n = 0;
    for (u32 i = 0; i < b.cellBytes; ++i)
        if (b.cell[i] != ' ' && b.cell[i] != '\t') steps[n++] = b.cell[i];
    return n;
}

// The sounding event of a strum or comp bar, closed at `end` ticks into the bar.
void closeEvent(Array<TextEvent>& out, i32* open, i64 end, bool strum) {
    if (*open < 0) return;
    TextEvent& e = out[u32(*open)];
    e.duration = end - e.start;
    if (strum) {
        i64 span = e.duration / 2;
        u16 s = u16(span > 24 ? 24 : span < 1 ? 1 : span);
        for (u32 k = 0; k < e.noteCount; ++k) {
            e.notes[k].strumSpan = e.noteCount > 1 ? s : 0;
            if (e.noteCount == 1) e.notes[k].strum = 0;
        }
    }
    *open = -1;
}

// One bar of a strum or comp grid: a character a step, "." and "-" ringing on,
// "_" stopping the sound. Each playing step closes the event before it and
// gets its chord; `play(step, c, k, chord, velocity, e, &oneStep)` fills the
// new event (answering false with the reader's error set), and an event marked
// `oneStep` lasts a step at most, whatever follows it.
template <class Step, u32 N, class Play>
bool playCharBar(GridReader& r, const GridBar& b, const Step (&table)[N], int lineVelocity, bool strum,
                 const Array<SongChord>& chords, const char* stepHelp, const char* noChord, Array<TextEvent>& out,
                 Play play) {
    char steps[kGridLineBytes + 1];
    u32 n = charSteps(b, steps);
    if (!n) return r.fail("bar %ld: no steps between the bars (\"........\" for none)", b.shown);
    i64 stepTicks = 0;
    if (!stepLength(r, b, n, &stepTicks)) return false;
    i32 open = -1;
    for (u32 k = 0; k < n; ++k) {
        char c = steps[k];
        i64 at = i64(k) * stepTicks;
        const Step* step = stepOf(table, c);
        if (c == '.' || c == '-') continue;
        if (c == '_') {
            closeEvent(out, &open, at, strum);
            continue;
        }
        if (!step) return r.fail("bar %ld, step %u: \"%c\" isn't a step (%s)", b.shown, k + 1, c, stepHelp);
        int velocity = stepVelocity(step->level, lineVelocity, at % kQuarter == 0);
        closeEvent(out, &open, at, strum);
        const SongChord* chord = chordAt(chords, b.start + at);
        if (!chord) return r.fail("bar %ld, step %u: %s (the chords op first)", b.shown, k + 1, noChord);
        TextEvent e{};
        e.bar = b.bar;
        e.start = at;
        bool oneStep = false;
        if (!play(*step, c, k, *chord, velocity, e, &oneStep)) return false;
        open = i32(out.count);
        out.push(e);
        if (oneStep) {
            out[u32(open)].duration = stepTicks;
            open = -1;
        }
    }
    closeEvent(out, &open, b.length, strum);
    return true;
}

// The track and range checks every reader starts with.
bool startReading(const Document& doc, u32 trackIndex, u32 firstBar, u32 lastBar, const char* what, char* error,
                  u32 capacity, GridReader* r) {
    r->doc = &doc;
    r->firstBar = firstBar;
    r->lastBar = lastBar;
    r->error = error;
    r->capacity = capacity;
    if (error && capacity) error[0] = 0;
    if (trackIndex >= doc.tracks.count) return r->fail("no such track");
    if (lastBar < firstBar || lastBar - firstBar >= kGridBars) return r->fail("at most 256 bars a %s", what);
    return true;
}

// --- Riff steps --------------------------------------------------------------------

struct RiffStep {
    u32 bar;        // model bar
    i64 tick;       // absolute start
    i64 length;     // ticks, holds included
    char kind;      // 'n' note, 'x' dead, '<' '>' approaches, '.' rest, '-' hold
    char degree;    // '3' '5' '6' '7' for a chord tone, else 0
    i8 interval;    // a fixed interval above the root
    i8 octave;      // +1 per "'", -1 per ","
    u8 root;        // 1: the chord's base (R or 1)
    u8 octaveMarks; // 1 when any "'" or "," was written
    u8 velocity;
    u32 marks;
    i32 pitch;      // -1 until resolved; stays -1 for rests and holds
    long shown;     // bar as written, for messages
    u32 step;       // from 1 in its bar, for messages
};

struct Reach {
    int low;
    int high;
};

// The lowest pitch in reach of the chord's bass, and the root placed under it.
void chordBase(const Reach& reach, int root, int bass, int* base, int* rootPitch) {
    *base = reach.low + (((bass - reach.low) % 12) + 12) % 12;
    *rootPitch = *base - (((bass - root) % 12) + 12) % 12;
}

// The semitones above the root of a chord tone written 3, 5, 6 or 7.
int chordTone(char degree, u16 iv) {
    switch (degree) {
        case '3':
            return (iv & 0x10) ? 4 : (iv & 0x8) ? 3 : (iv & 0x20) ? 5 : 4;
        case '5':
            return (iv & 0x80) ? 7 : (iv & 0x40) ? 6 : (iv & 0x100) ? 8 : 7;
        case '6':
            return 9;
        default:
            return ((iv & 0x800) && !(iv & 0x400)) ? 11 : 10;
    }
}

// Reads one riff word into `s` (bar, tick, shown and step already set).
bool riffWord(GridReader& r, char* word, int lineVelocity, bool firstInBar, RiffStep* s) {
    char* parts[kRiffMarks + 1];
    u32 count = 0;
    parts[count++] = word;
    for (char* c = word; *c; ++c)
        if (*c == '^') {
            *c = 0;
            if (count < kRiffMarks + 1) parts[count++] = c + 1;
        }
    const char* step = parts[0];
    int velocity = 0;
    u32 marks = 0;
    bool anyMark = false;
    for (u32 i = 1; i < count; ++i) {
        const char* m = parts[i];
        if (!*m) continue;
        anyMark = true;
        if ((m[0] == 'v' || m[0] == 'V') && isDigit(m[1])) {
            const char* q = m + 1;
            i64 v = readNumber(q, q + std::strlen(q));
            if (*q || v < 1 || v > 127)
                return r.fail("bar %ld, step %u: velocity %d: 1 to 127", s->shown, s->step,
                              int(v > 99999 ? 99999 : v));
            velocity = int(v);
            continue;
        }
        u32 bit = markFlag(m);
        if (!bit)
            return r.fail("bar %ld, step %u: unknown mark \"%s\" (gh ac st pm h p sl ~ lr vN\xE2\x80\xA6)", s->shown,
                          s->step, m);
        marks |= bit;
    }
    s->kind = 0;
    s->degree = 0;
    s->interval = 0;
    s->octave = 0;
    s->root = 0;
    s->octaveMarks = 0;
    s->pitch = -1;
    s->marks = marks;
    s->velocity = u8(velocity ? velocity : clampVelocity(firstInBar ? lineVelocity : lineVelocity - 8));
    const char* notAStep =
        "bar %ld, step %u: \"%s\" isn't a step (R 3 5 7 8 b7 #4, 5, an octave down, R' up, > < approaches, x "
        "dead, . rest, - held)";
    char c = step[0];
    if (c == 'x' || c == '<' || c == '>' || c == '.' || c == '-') {
        if (step[1]) return r.fail(notAStep, s->shown, s->step, step);
        if ((c == '.' || c == '-') && anyMark)
            return r.fail("bar %ld, step %u: \"%s\" takes no marks", s->shown, s->step, step);
        s->kind = c == 'x' ? 'x' : c;
        if (c == 'x') s->marks |= kMarkDead;
        return true;
    }
    const char* q = step;
    int accidental = 0;
    if (*q == '#' || *q == 'b') {
        accidental = *q == '#' ? 1 : -1;
        ++q;
    }
    if (*q == 'R' || *q == 'r') {
        if (accidental) return r.fail("bar %ld, step %u: \"%s\": the root takes no sharp or flat", s->shown, s->step,
                                      step);
        s->root = 1;
        ++q;
    } else if (isDigit(*q)) {
        i64 degree = readNumber(q, q + std::strlen(q));
        if (degree < 1 || degree > 13)
            return r.fail("bar %ld, step %u: \"%s\": a degree from 1 to 13 (R 3 5 7 8 9\xE2\x80\xA6)", s->shown,
                          s->step, step);
        if (!accidental && degree == 1)
            s->root = 1;
        else if (!accidental && (degree == 3 || degree == 5 || degree == 6 || degree == 7))
            s->degree = char('0' + degree);
        else
            s->interval = i8(kScale[degree - 1] + accidental);
    } else {
        return r.fail(notAStep, s->shown, s->step, step);
    }
    for (; *q; ++q) {
        if (*q == '\'') {
            if (s->octave < 10) ++s->octave;
        } else if (*q == ',') {
            if (s->octave > -10) --s->octave;
        } else {
            return r.fail("bar %ld, step %u: \"%s\": after a degree, ' for an octave up or , down", s->shown,
                          s->step, step);
        }
        s->octaveMarks = 1;
    }
    s->kind = 'n';
    return true;
}

}  // namespace

bool GridReader::fail(const char* format, ...) {
    if (error && capacity) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(error, capacity, format, args);
        va_end(args);
    }
    return false;
}

bool GridReader::barOf(i64 shown, u32* bar) {
    if (!modelBarOf(*doc, shown, bar)) return fail("bar %ld isn't a bar", long(shown));
    if (*bar < firstBar || *bar > lastBar)
        return fail("bar %ld is outside the bars given (%d-%d)", long(shown), int(shownBar(*doc, firstBar)),
                    int(shownBar(*doc, lastBar)));
    return true;
}

bool readGridLine(GridReader& r, const char* line, u32 length, u32 number, const char* example, GridLine* out) {
    const char* p = line;
    const char* end = line + length;
    out->firstBar = readNumber(p, end);
    out->lastBar = out->firstBar;
    bool range = false;
    if (p + 1 < end && *p == '-' && isDigit(p[1])) {
        ++p;
        out->lastBar = readNumber(p, end);
        range = true;
    }
    if (out->lastBar < out->firstBar)
        return r.fail("line %u: bars %ld-%ld run backwards", number, long(out->firstBar), long(out->lastBar));
    if (out->lastBar - out->firstBar >= i64(kGridBars)) return r.fail("line %u: at most 256 bars a line", number);
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p == end || *p != '|') return r.fail("line %u: \"|\" after the bars (%s)", number, example);
    ++p;
    out->cellCount = 0;
    out->velocity = 0;
    for (;;) {
        const char* bar = static_cast<const char*>(std::memchr(p, '|', size_t(end - p)));
        if (!bar) break;
        if (out->cellCount == kGridCells)
            return r.fail("bar %ld: at most 64 bars on a line", long(out->firstBar));
        out->cells[out->cellCount] = p;
        out->cellBytes[out->cellCount] = u32(bar - p);
        ++out->cellCount;
        p = bar + 1;
    }
    if (out->cellCount == 0)
        return r.fail("bar %ld: the steps end with \"|\" (%s)", long(out->firstBar), example);
    // After the last "|": blanks and at most one velocity word.
    bool velocity = false;
    while (p < end) {
        if (isSpaceTabOrReturn(*p)) {
            ++p;
            continue;
        }
        const char* word = p;
        while (p < end && !isSpaceTabOrReturn(*p)) ++p;
        u32 bytes = u32(p - word);
        if (!velocity && bytes >= 2 && (word[0] == 'v' || word[0] == 'V') && isDigit(word[1])) {
            const char* q = word + 1;
            i64 v = readNumber(q, p);
            if (q == p) {
                if (v < 1 || v > 127)
                    return r.fail("bar %ld: velocity %d: 1 to 127", long(out->firstBar), int(v > 99999 ? 99999 : v));
                out->velocity = u8(v);
                velocity = true;
                continue;
            }
        }
        char quoted[64];
        u32 cut = utf8Prefix(word, bytes, 40, sizeof quoted - 1, nullptr);
        std::memcpy(quoted, word, cut);
        quoted[cut] = 0;
        return r.fail("bar %ld: \"%s\" after the bars: only a velocity goes there (v90)", long(out->firstBar),
                      quoted);
    }
    out->barCount = range ? u32(out->lastBar - out->firstBar + 1) : out->cellCount;
    return true;
}

void stepCounts(i64 barTicks, char* out, u32 capacity) {
    if (!out || !capacity) return;
    out[0] = 0;
    u32 used = 0;
    for (u32 c : kCounts) {
        if (barTicks <= 0 || barTicks % c != 0) continue;
        int n = std::snprintf(out + used, capacity - used, "%s%u", used ? ", " : "", c);
        if (n < 0 || used + u32(n) >= capacity) break;
        used += u32(n);
    }
}

bool harmonyAt(const Array<SongChord>& chords, i64 tick, int* root, int* bass, u16* intervals) {
    const SongChord* c = chordAt(chords, tick);
    return c && parseChordName(c->name, root, bass, intervals);
}

// --- Strum ---------------------------------------------------------------------------

bool strumPatternEvents(const Document& doc, u32 trackIndex, const char* pattern, bool power, u32 firstBar,
                        u32 lastBar, Array<TextEvent>& out, char* error, u32 capacity) {
    GridReader r;
    if (!startReading(doc, trackIndex, firstBar, lastBar, "strum", error, capacity, &r)) return false;
    const Track& track = doc.tracks[trackIndex];
    if (track.kind != kKindStrings)
        return r.fail("t%u isn't a fretted track: the strum grid strums a guitar", trackLabel(doc, trackIndex));
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    const u32 pickDown = markFlag("pd"), pickUp = markFlag("pu"), palmMute = markFlag("pm");

    auto onBar = [&](const GridBar& b) -> bool {
        auto play = [&](const StrumStep& step, char, u32 k, const SongChord& chord, int velocity, TextEvent& e,
                        bool*) -> bool {
            u8 strings[6], frets[6], pitches[6];
            u32 voices = smartGuitarVoicing(track, chord, power || step.power, doc.alloc, strings, frets, pitches);
            if (!voices)
                return r.fail("bar %ld, step %u: %s can't be voiced on this guitar", b.shown, k + 1, chord.name);
            bool up = step.up;
            u32 from = up && voices >= 4 ? voices - 3 : 0;
            u32 marks = up ? pickUp : pickDown;
            if (step.dead) marks |= kMarkDead;
            if (step.power) marks |= palmMute;
            for (u32 v = from; v < voices && e.noteCount < kTextEventNotes; ++v) {
                TextNote& note = e.notes[e.noteCount++];
                note.stringOrLane = strings[v];
                note.fretOrTechnique = frets[v];
                note.pitch = pitches[v];
                note.velocity = u8(velocity);
                note.marks = marks;
                note.strum = up ? 2 : 1;
            }
            return true;
        };
        return playCharBar(r, b, kStrumSteps, b.velocity ? b.velocity : 96, true, chords,
                           "D down, U up, d u lighter, x muted, P a power chord palm-muted, . or - ring on, _ stop",
                           "no chord there to strum: the strum grid follows the song's chords", out, play);
    };
    bool ok = walkGrid(r, pattern, kStrumExample, onBar, [] { return true; });
    chords.release();
    return ok;
}

// --- Comp ----------------------------------------------------------------------------

bool compPatternEvents(const Document& doc, u32 trackIndex, const char* pattern, u32 firstBar, u32 lastBar,
                       Array<TextEvent>& out, char* error, u32 capacity) {
    GridReader r;
    if (!startReading(doc, trackIndex, firstBar, lastBar, "comp", error, capacity, &r)) return false;
    const Track& track = doc.tracks[trackIndex];
    if (track.kind != kKindKeys)
        return r.fail("t%u isn't a keys track: the comping grid plays keys", trackLabel(doc, trackIndex));
    Array<SongChord> chords;
    chords.init(doc.alloc);
    smartChords(doc, &chords);
    // The voicing follows the previous one from chord to chord, so it is worked
    // out once per chord met and the centre carried along.
    int centre = 64;
    const SongChord* voiced = nullptr;
    int voicing[4] = {0, 0, 0, 0};
    u32 size = 0;

    auto onBar = [&](const GridBar& b) -> bool {
        auto play = [&](const CompStep& step, char c, u32 k, const SongChord& chord, int velocity, TextEvent& e,
                        bool* oneStep) -> bool {
            if (&chord != voiced) {
                int pitches[8];
                size = smartKeysVoicing(chord.name, &centre, pitches);
                if (size > 4) size = 4;
                for (u32 i = 0; i < size; ++i) voicing[i] = pitches[i];
                // Lowest first.
                for (u32 i = 1; i < size; ++i)
                    for (u32 j = i; j > 0 && voicing[j] < voicing[j - 1]; --j) {
                        int t = voicing[j];
                        voicing[j] = voicing[j - 1];
                        voicing[j - 1] = t;
                    }
                voiced = size ? &chord : nullptr;
            }
            if (!size) return r.fail("bar %ld, step %u: %s can't be voiced", b.shown, k + 1, chord.name);
            int root = 0, bass = 0;
            parseChordName(chord.name, &root, &bass, nullptr);
            int low = 36 + bass;
            auto add = [&](int pitch, int v) {
                if (e.noteCount >= kTextEventNotes || pitch < 0 || pitch > 127) return;
                TextNote& note = e.notes[e.noteCount++];
                note.pitch = u8(pitch);
                note.velocity = u8(clampVelocity(v));
            };
            CompPlays plays = step.plays;
            if (plays == kCompRoot) add(low, velocity);
            if (plays == kCompBoth) add(low, velocity + kBothRootLouder);
            if (plays == kCompChord || plays == kCompStab || plays == kCompBoth)
                for (u32 i = 0; i < size; ++i) add(voicing[i], velocity);
            if (plays == kCompOne) add(voicing[u32(c - '1') % size], velocity);
            // A stab lasts one step at most, whatever follows it.
            *oneStep = plays == kCompStab;
            return true;
        };
        return playCharBar(r, b, kCompSteps, b.velocity ? b.velocity : 90, false, chords,
                           "C the chord, c lighter, S a stab, s lighter, L the left hand's root, B both, 1-4 one "
                           "note of the voicing, . or - ring on, _ stop",
                           "no chord there to play: the comping grid follows the song's chords", out, play);
    };
    bool ok = walkGrid(r, pattern, kCompExample, onBar, [] { return true; });
    chords.release();
    return ok;
}

// --- Riff ----------------------------------------------------------------------------

namespace {

// The pitches a riff may reach on the track (a fretted track's open strings up
// to its highest fret, past the capo); false for a track that plays no pitches.
bool riffReach(const Track& track, u8 highestFret, Reach* reach) {
    if (track.kind == kKindStrings) {
        int lowest = 127, highest = 0;
        for (u32 s = 0; s < track.rowCount && s < 16; ++s) {
            if (track.tuning[s] < lowest) lowest = track.tuning[s];
            if (track.tuning[s] > highest) highest = track.tuning[s];
        }
        if (track.rowCount == 0) lowest = highest = 0;
        reach->low = lowest + track.capo;
        reach->high = highest + track.capo + highestFret;
        return true;
    }
    return track.kind == kKindKeys;
}

// A riff being read: its steps, line by line, and the chords that pitch them.
struct RiffReading {
    GridReader& r;
    const Document& doc;
    Reach reach;
    Array<SongChord> chords;
    Array<RiffStep> steps;
    // Where each line's steps begin in `steps`, so lines written out of bar
    // order can be put back in time order for fretting.
    Array<u32> lineStarts;
    u32 lineStart = 0;
    // The step a "-" lengthens: the last one of the line that is not a hold;
    // -1 after a rest or at a line's start.
    i32 held = -1;
};

// Cuts a bar's cell into its words, in place in `cell`.
bool riffWords(GridReader& r, const GridBar& b, char (&cell)[kRiffCellBytes + 1], char* (&words)[kGridCells],
               u32* count) {
    u32 bytes = b.cellBytes < kRiffCellBytes ? b.cellBytes : kRiffCellBytes;
    std::memcpy(cell, b.cell, bytes);
    cell[bytes] = 0;
    u32 n = 0;
    for (char* c = cell; *c;) {
        while (*c == ' ' || *c == '\t') ++c;
        if (!*c) break;
        if (n == kGridCells) return r.fail("bar %ld: at most 64 steps a bar", b.shown);
        words[n++] = c;
        while (*c && *c != ' ' && *c != '\t') ++c;
        if (*c) *c++ = 0;
    }
    if (!n) return r.fail("bar %ld: no steps between the bars (\". . . .\" for none)", b.shown);
    *count = n;
    return true;
}

// Reads one bar's words into steps; a hold lengthens the step it holds.
bool readRiffBar(RiffReading& w, const GridBar& b) {
    GridReader& r = w.r;
    char cell[kRiffCellBytes + 1];
    char* words[kGridCells];
    u32 n = 0;
    if (!riffWords(r, b, cell, words, &n)) return false;
    i64 stepTicks = 0;
    if (!stepLength(r, b, n, &stepTicks)) return false;
    int v = b.velocity ? b.velocity : 100;
    for (u32 k = 0; k < n; ++k) {
        RiffStep s{};
        s.bar = b.bar;
        s.tick = b.start + i64(k) * stepTicks;
        s.length = stepTicks;
        s.shown = b.shown;
        s.step = k + 1;
        if (!riffWord(r, words[k], v, k == 0, &s)) return false;
        if (s.kind == '-') {
            if (w.held < 0)
                return r.fail("bar %ld, step %u: \"-\" holds the note before it, and there's none", b.shown, k + 1);
            w.steps[u32(w.held)].length += stepTicks;
        } else {
            w.held = s.kind == '.' ? -1 : i32(w.steps.count);
        }
        w.steps.push(s);
    }
    return true;
}

// Pitches of the line's notes and dead notes, in step order, from the chord
// under each.
bool pitchRiffNotes(RiffReading& w, u32 end) {
    const Reach& reach = w.reach;
    i32 last = -1;
    for (u32 i = w.lineStart; i < end; ++i) {
        RiffStep& s = w.steps[i];
        if (s.kind != 'n' && s.kind != 'x') continue;
        int root = 0, bass = 0;
        u16 iv = 0;
        bool chord = harmonyAt(w.chords, s.tick, &root, &bass, &iv);
        if (s.kind == 'x' && last >= 0) {
            s.pitch = last;
            continue;
        }
        if (!chord)
            return w.r.fail(
                "bar %ld, step %u: no chord there: the riff form follows the song's chords (the chords op first)",
                s.shown, s.step);
        int base = 0, rootPitch = 0;
        chordBase(reach, root, bass, &base, &rootPitch);
        int pitch = base;
        if (s.kind == 'n' && !s.root) {
            if (s.degree) {
                pitch = rootPitch + chordTone(s.degree, iv);
                if (pitch < base) pitch += 12;
            } else {
                pitch = rootPitch + s.interval;
                if (pitch < base && !s.octaveMarks && s.interval >= 0 && pitch + 12 <= reach.high) pitch += 12;
            }
        }
        if (s.kind == 'n') {
            pitch += 12 * s.octave;
            if (pitch < reach.low || pitch > reach.high) {
                char name[8];
                pitchName(pitch < 0 ? 0 : pitch > 127 ? 127 : pitch, name);
                return w.r.fail("bar %ld, step %u: %s is out of this instrument's reach", s.shown, s.step, name);
            }
        }
        s.pitch = pitch;
        last = pitch;
    }
    return true;
}

// Approaches lead into the next note of the line, else into the chord
// of the bar after it.
bool pitchRiffApproaches(RiffReading& w, u32 end) {
    // Each approach's target: the first note after it on the line, found
    // walking back once; -1 when the line has none after it.
    int next = -1;
    for (u32 i = end; i-- > w.lineStart;) {
        RiffStep& s = w.steps[i];
        if (s.kind == 'n') next = s.pitch;
        if (s.kind == '<' || s.kind == '>') s.pitch = next;
    }
    // Without one, the approach leads into the chord of the bar after the line.
    int after = -1;
    for (u32 i = w.lineStart; i < end; ++i) {
        RiffStep& s = w.steps[i];
        if (s.kind != '<' && s.kind != '>') continue;
        int target = s.pitch;
        if (target < 0 && after < 0) {
            int root = 0, bass = 0;
            u16 iv = 0;
            if (!harmonyAt(w.chords, w.doc.meter.barStart(w.steps[end - 1].bar + 1), &root, &bass, &iv))
                return w.r.fail("bar %ld, step %u: \"%c\" leads into the next note, and there's none", s.shown,
                                s.step, s.kind);
            int rootPitch = 0;
            chordBase(w.reach, root, bass, &after, &rootPitch);
        }
        if (target < 0) target = after;
        int pitch = s.kind == '>' ? target - 1 : target + 1;
        if (pitch < w.reach.low) pitch = target + 1;
        if (pitch > w.reach.high) pitch = target - 1;
        s.pitch = pitch;
    }
    return true;
}

// A line's bars are all read: its steps are pitched, and the next line starts.
bool endRiffLine(RiffReading& w) {
    u32 end = w.steps.count;
    if (end == w.lineStart) return true;
    w.lineStarts.push(w.lineStart);
    if (!pitchRiffNotes(w, end) || !pitchRiffApproaches(w, end)) return false;
    w.lineStart = end;
    w.held = -1;
    return true;
}

// The sounding steps, lines in time order: each line's steps already are, and
// a bar is written once.
void riffTimeOrder(const RiffReading& w, Array<u32>& order) {
    const Array<RiffStep>& steps = w.steps;
    const Array<u32>& lineStarts = w.lineStarts;
    u32 lines = lineStarts.count;
    Array<u32> byTime;
    byTime.init(w.doc.alloc);
    for (u32 i = 0; i < lines; ++i) {
        byTime.push(i);
        for (u32 j = byTime.count - 1;
             j > 0 && steps[lineStarts[byTime[j]]].tick < steps[lineStarts[byTime[j - 1]]].tick; --j) {
            u32 t = byTime[j];
            byTime[j] = byTime[j - 1];
            byTime[j - 1] = t;
        }
    }
    for (u32 li = 0; li < lines; ++li) {
        u32 line = byTime[li];
        u32 from = lineStarts[line], to = line + 1 < lines ? lineStarts[line + 1] : steps.count;
        for (u32 i = from; i < to; ++i)
            if (steps[i].pitch >= 0) order.push(i);
    }
    byTime.release();
}

// Strings and frets for the whole line at once, as a hand plays it; false
// where the line as a whole does not fit.
bool fretRiff(const Track& track, const RiffReading& w, const Array<u32>& order, Array<FretChoice>& choices) {
    Array<FretInput> inputs;
    inputs.init(w.doc.alloc);
    for (u32 i : order) inputs.push(FretInput{w.steps[i].tick, u8(w.steps[i].pitch), w.steps[i].length});
    choices.pushZeroed(order.count);
    const FretOptions options = trackFretOptions(track, 24);
    bool solved = solveFretting(options, inputs.items, inputs.count, choices.items, w.doc.alloc);
    inputs.release();
    return solved;
}

// One note at a time: the lowest string that reaches the pitch.
bool lowestStringFor(const Track& track, u8 highestFret, int pitch, TextNote& n) {
    for (u32 k = 0; k < track.rowCount && k < 16; ++k) {
        int fret = pitch - track.tuning[k] - track.capo;
        if (fret < 0 || fret > highestFret) continue;
        n.stringOrLane = u8(k);
        n.fretOrTechnique = u8(fret);
        return true;
    }
    return false;
}

}  // namespace

bool riffEvents(const Document& doc, u32 trackIndex, const char* pattern, u32 firstBar, u32 lastBar,
                Array<TextEvent>& out, char* error, u32 capacity) {
    GridReader r;
    if (!startReading(doc, trackIndex, firstBar, lastBar, "riff", error, capacity, &r)) return false;
    const Track& track = doc.tracks[trackIndex];
    u8 highestFret = track.maxFret ? track.maxFret : 24;
    RiffReading w{r, doc, Reach{28, 108}, {}, {}, {}};
    if (!riffReach(track, highestFret, &w.reach))
        return r.fail("t%u plays no pitches: a riff goes on a bass, a guitar or keys", trackLabel(doc, trackIndex));
    w.chords.init(doc.alloc);
    smartChords(doc, &w.chords);
    w.steps.init(doc.alloc);
    w.lineStarts.init(doc.alloc);

    bool ok = walkGrid(
        r, pattern, kRiffExample, [&](const GridBar& b) { return readRiffBar(w, b); }, [&] { return endRiffLine(w); });

    Array<u32> order;
    order.init(doc.alloc);
    if (ok) riffTimeOrder(w, order);
    // Fretted tracks: one note at a time where the line as a whole does not fit.
    Array<FretChoice> choices;
    choices.init(doc.alloc);
    bool fretted = track.kind == kKindStrings;
    bool solved = ok && fretted && order.count && fretRiff(track, w, order, choices);
    Array<TextEvent> made;
    made.init(doc.alloc);
    for (u32 o = 0; ok && o < order.count; ++o) {
        const RiffStep& s = w.steps[order[o]];
        TextEvent e{};
        e.bar = s.bar;
        e.start = s.tick - doc.meter.barStart(s.bar);
        e.duration = s.length;
        e.noteCount = 1;
        TextNote& n = e.notes[0];
        n.pitch = u8(s.pitch);
        n.velocity = s.velocity;
        n.marks = s.marks;
        if (fretted && solved) {
            n.stringOrLane = choices[o].string;
            n.fretOrTechnique = choices[o].fret;
        } else if (fretted && !lowestStringFor(track, highestFret, s.pitch, n)) {
            ok = r.fail("bar %ld, step %u: no string reaches that note", s.shown, s.step);
        }
        made.push(e);
    }
    if (ok)
        for (const TextEvent& e : made) out.push(e);
    made.release();
    choices.release();
    order.release();
    w.lineStarts.release();
    w.steps.release();
    w.chords.release();
    return ok;
}

}  // namespace vx
