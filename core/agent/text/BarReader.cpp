// The bar reader: lines, bars, cells and events. The tokens themselves (notes,
// marks, grace lists, chord symbols, drum lanes) are read in BarTokens.cpp.
#include "core/agent/text/BarReader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Decimal.h"
#include "core/base/Text.h"
#include "core/model/Document.h"

namespace vx {

void TextExtras::init(Allocator* alloc) {
    graces.init(alloc);
    pedalBars.init(alloc);
    pedalSteps.init(alloc);
    lyricBars.init(alloc);
    syllables.init(alloc);
    std::memset(lanesToAdd, 0, sizeof lanesToAdd);
    laneCount = 0;
    std::memset(shortBars, 0, sizeof shortBars);
    std::memset(shortBeats, 0, sizeof shortBeats);
    shortCount = 0;
    // -1 stands for no bar read yet, so that even bar index 0 counts as higher.
    highestBar = -1;
}

void TextExtras::destroy() {
    graces.release();
    pedalBars.release();
    pedalSteps.release();
    lyricBars.release();
    syllables.release();
}

void Reader::begin(const Document& document, const Track& t, Array<TextEvent>* events, char* errorBuffer, u32 size,
                   TextExtras* sideResults) {
    doc = &document;
    track = &t;
    error = errorBuffer;
    capacity = size;
    extras = sideResults;
    centre = 64;
    // Notes written before any duration are quarters. The value carries on from cell to cell and
    // bar to bar until the text sets another.
    duration = kTicksPerQuarter;
    // -1 means there is no event that a "-" could hold on or a lone mark could apply to.
    lastEvent = -1;
    lastEnd = -1;
    out = events;
}

bool Reader::fail(const char* format, ...) {
    // The answer is false with or without a buffer, so callers can return the result of fail
    // directly as their own refusal.
    if (!error || !capacity) return false;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(error, capacity, format, args);
    va_end(args);
    // A cut message ends before the character it would split.
    if (n >= 0 && u32(n) >= capacity) error[utf8Cut(error, capacity - 1, capacity - 1)] = 0;
    return false;
}

namespace {

// How the hints end, by the kind of line being read.
const char* const kNumberedHint =
    "(A numbered line is one bar, its events between |; notes one after another each take the duration in force, "
    "a chord goes in parentheses: q (5.3 7.2). For several bars on a line, leave the number out: | e D3 A3 | h E3 "
    "|.)";
const char* const kUnnumberedHint =
    "(Each | starts the next bar; notes one after another each take the duration in force, a chord goes in "
    "parentheses: q (5.3 7.2).)";

// A "%" copies events without text of their own; this many events per byte
// of text keeps a text of repeats from growing without bound.
constexpr u64 kEventsPerByte = 2;
// The longest a held note may grow by holds and ties.
constexpr i64 kMaxHeld = i64(1) << 30;

// The numbers a line begins with (its bar, its voice) saturate here while read.
constexpr i64 kLineNumberCeiling = 999999999;

// Cuts `text` in place at `separator` outside parentheses and hands each
// piece, trimmed when asked as splitTop trims, to `take`.
template <typename Take>
void cutPieces(char* text, char separator, bool trim, Take take) {
    // "q (5.3 7.2)" cut at spaces gives "q" and "(5.3 7.2)". `take` is called at least once, with
    // an empty piece for an empty text, and an unclosed "(" keeps the rest of the text in one
    // piece.
    char* start = text;
    int depth = 0;
    for (char* p = text;; ++p) {
        // The character is kept in `c` because the cut overwrites it with 0; the end test below
        // must tell a cut separator from the real end.
        char c = *p;
        if (c == '(') ++depth;
        // A stray ")" is not counted, since a depth below zero would stop the separators after it
        // from cutting.
        if (c == ')' && depth > 0) --depth;
        if ((c == separator && depth == 0) || c == 0) {
            *p = 0;
            char* s = start;
            if (trim) {
                while (*s == ' ' || *s == '\t') ++s;
                char* e = p;
                while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) *--e = 0;
            }
            take(s);
            if (c == 0) break;
            start = p + 1;
        }
    }
}

// Every piece, trimmed, into `pieces`.
void splitAll(char* text, char separator, Array<char*>& pieces) {
    // The pieces point into `text` itself, so they last only as long as that buffer and change
    // with any further cut in it.
    pieces.clear();
    cutPieces(text, separator, true, [&](char* piece) { pieces.push(piece); });
}

// The state of one parseBarsText call beyond the Reader's.
struct Reading {
    Reader r;
    const Document* doc;
    const Track* track;
    u32 voice;
    u32 firstBar, lastBar;
    // A numbered line moves this to the bar after its own, so unnumbered lines that follow carry
    // on from there.
    u32 nextBar;  // the bar an unnumbered line starts at
    bool haveBefore;
    // Indices into the output array rather than pointers, because the array grows while a "%"
    // copies from it.
    u32 beforeFirst, beforeCount;  // the events of the bar read just before
    u64 eventBudget;
    u8* seen;  // pedal bars and lyric bar-verses met, one bit each
    // Kept here so their storage is reused from bar to bar. A nested split needs an array of its
    // own: the tokens of a cell are still being walked while a chord's members are split.
    Array<char*> parts, cells, tokens, members;
    // The bar being read.
    u32 bar;
    int shown;
    i64 barStart, barLength, beat;
    u32 numerator, denominator;
    bool numbered;
    i64 w;  // ticks written in the bar
    // The cells of this bar that have fitted so far, as text an overflow message can offer back.
    char echo[480];
    u32 echoLength;
    // Set once a cell couldn't be echoed whole; from then on the echo has a gap and must not be
    // offered.
    bool echoBroken;
    char cellText[96];
    bool cellComplete;
    bool moreCells;
    u32 cellEvents;
};

constexpr u32 kSeenPedal = 0;
// The pedal bits take one place for each bar, then the lyrics take five. Bar index 2, verse 3 is
// bit 100001 + 2 * 5 + 2 = 100013.
constexpr u32 kSeenLyrics = u32(kMaxShownBar) + 1;
constexpr u32 kSeenBits = kSeenLyrics + 5 * (u32(kMaxShownBar) + 1);

bool overflow(Reading& g, i64 after, i64 eventStart) {
    bool single = g.cellEvents <= 1;
    // The echo holds only cells before the failing one. It is offered when that cell had a single
    // event, because with several, part of the cell may have fitted and the echo would lack it.
    bool offer = g.numbered && single && eventStart != 0 && !g.echoBroken && g.cellComplete;
    // Beats in the message count from 1 for positions but not for lengths: a half note begun 3
    // beats into a 4/4 bar gives 5 beats written and a start on beat 4.
    return g.r.fail(
        "bar %d doesn't add up: more than %u/%u written (%.4g beats): `%s`%s%s %.4g %s past the barline. %s%s%s %s",
        g.shown, g.numerator, g.denominator, double(after) / double(g.beat), g.cellText,
        g.moreCells ? " and what follows it" : "", single ? " starts on beat" : ": its event on beat",
        double(eventStart) / double(g.beat) + 1, single ? "and runs" : "runs",
        offer ? "What fits, which Kivo ends with a rest: `" : "Shorten the bar's notes", offer ? g.echo : "",
        offer ? "`; or shorten notes, or move what's past it to the next bar" : "",
        g.numbered ? kNumberedHint : kUnnumberedHint);
}

// Moves W on by `ticks` for something that starts at `eventStart`.
bool advance(Reading& g, i64 ticks, i64 eventStart) {
    // Filling the bar exactly is allowed. On a refusal W stays where it was.
    if (g.w + ticks > g.barLength) return overflow(g, g.w + ticks, eventStart);
    g.w += ticks;
    return true;
}

// The event's end on the timeline: a tied note sounds past its event.
i64 eventEnd(const Reading& g, const TextEvent& e) {
    // A half note tied on by a quarter ends three quarters after its start, a quarter beyond its
    // event. `hold` compares this end with the current position.
    i64 longest = e.duration;
    for (u32 k = 0; k < e.noteCount; ++k)
        if (e.notes[k].tie && i64(e.notes[k].ownLength) > longest) longest = e.notes[k].ownLength;
    return g.doc->meter.barStart(e.bar) + e.start + longest;
}

bool keep(Reading& g, const TextEvent& e) {
    // The check comes before the push, so the output never holds more than eventBudget events.
    if (g.r.out->count >= g.eventBudget)
        return g.r.fail("bar %d: \"%%\" repeats more than one text can hold; write some of those bars out", g.shown);
    g.r.out->push(e);
    return true;
}

// Stores the pending event with the marks written after its notes.
bool store(Reading& g, TextEvent& e, const TextNote& m, bool* pending) {
    if (!*pending) return true;
    *pending = false;
    Reader& r = g.r;
    if (m.graceKind == 3 && e.noteCount > 1)
        return r.fail("bar %d: gr(…) after several notes: put it on the one it leads into (3.3^gr(…), snare^gr(…))",
                      g.shown);
    // What was written on a note itself wins over what stands after the event: each value is
    // filled in only where the note has none, while the mark bits of both are joined.
    for (u32 k = 0; k < e.noteCount; ++k) {
        TextNote& n = e.notes[k];
        n.marks |= m.marks;
        if (!n.velocity) n.velocity = m.velocity;
        if (!n.hasBend && m.hasBend) {
            n.hasBend = 1;
            n.bend = m.bend;
        }
        if (!n.graceKind) {
            n.graceKind = m.graceKind;
            n.graceCount = m.graceCount;
            n.firstGrace = m.firstGrace;
        }
        if (!n.rate) n.rate = m.rate;
        if (!n.ownLength) n.ownLength = m.ownLength;
        if (!n.tie) n.tie = m.tie;
        if (!n.trillRate) {
            n.trillRate = m.trillRate;
            n.trillInterval = m.trillInterval;
        }
        if (!n.strum) {
            n.strum = m.strum;
            n.strumSpan = m.strumSpan;
        }
        if (!n.rasgueado) n.rasgueado = m.rasgueado;
        if (!n.octave) n.octave = m.octave;
        if (!n.technique) n.technique = m.technique;
        // This is computed only now because a "-" may have lengthened the event while it was
        // pending. A tie of a quarter on an event grown to a half gives an own length of three
        // quarters.
        if (n.tie) {
            if (i64(n.tie) + e.duration > kMaxHeld)
                return r.fail("bar %d: a tie holds a note longer than a note may last", g.shown);
            n.ownLength = u32(i64(n.tie) + e.duration);
        }
    }
    // The count is fixed before the loop, as doubled notes are appended to the same list. The
    // octave is cleared before copying for the same reason: a copy must not ask for doubling
    // again. Pitch 60 gives 72 for octave 1 and 48 for any other nonzero value.
    u32 written = e.noteCount;
    for (u32 k = 0; k < written; ++k) {
        TextNote& n = e.notes[k];
        if (!n.octave) continue;
        int pitch = int(n.pitch) + (n.octave == 1 ? 12 : -12);
        n.octave = 0;
        if (pitch < 0 || pitch > 127) return r.fail("bar %d: an octave doubling past the keyboard", g.shown);
        if (e.noteCount >= kTextEventNotes) return r.fail("bar %d: a chord of more than 16 notes", g.shown);
        TextNote copy = n;
        copy.pitch = u8(pitch);
        e.notes[e.noteCount++] = copy;
    }
    // Only an event with notes becomes the one that later holds and marks refer to. One that
    // merely holds earlier notes on leaves that reference alone, and one with neither clears it.
    if (e.noteCount > 0) {
        if (!keep(g, e)) return false;
        r.lastEvent = i32(r.out->count - 1);
        r.lastEnd = eventEnd(g, e);
    } else if (!e.held) {
        r.lastEvent = -1;
        r.lastEnd = -1;
    }
    return true;
}

// A chord in parentheses: `open` points at its "(".
bool chord(Reading& g, char* token, char* open, bool dead, TextEvent& e) {
    Reader& r = g.r;
    // The last ")" is taken because members can carry parentheses of their own, as in "(5.3^tie(q)
    // 7.2)".
    char* close = std::strrchr(open, ')');
    if (!close) return r.fail("bar %d: \"%s\" opens a chord it doesn't close", g.shown, token);
    // Marks glued to the ")" would be lost: they are words of their own.
    if (close[1])
        return r.fail("bar %d: \"%s\" after a chord: its marks follow as words of their own (q (5.3 7.2) pm)", g.shown,
                      close + 1);
    *close = 0;
    splitAll(open + 1, ' ', g.members);
    for (u32 i = 0; i < g.members.count; ++i) {
        char* member = g.members[i];
        // Doubled spaces between members give empty pieces, which are no error.
        if (!*member) continue;
        if (!r.noteOrHeld(member, dead, &e, g.bar)) return false;
    }
    if (e.noteCount == 0 && !e.held) return r.fail("bar %d: \"()\" is an empty chord", g.shown);
    return true;
}

// Reads a token that starts an event into `e`.
bool eventToken(Reading& g, char* token, TextEvent& e) {
    Reader& r = g.r;
    char quoted[128];
    // The split below cuts the token in place, so messages need a copy of the whole. The
    // parenthesised chord is also cut in this copy, leaving the token intact for its own messages.
    std::snprintf(quoted, sizeof quoted, "%s", token);
    u8 kind = g.track->kind;
    if (kind == kKindKeys && token[0] == '[') return r.chordSymbol(token, &e, g.bar);
    if (token[0] == '(') return chord(g, quoted, token, false, e);
    if (kind == kKindDrums) {
        // "kick+hihat" becomes one event with two notes. "kick+" leaves an empty second piece and
        // is refused.
        splitAll(token, '+', g.members);
        for (u32 i = 0; i < g.members.count; ++i) {
            char* piece = g.members[i];
            if (!*piece) return r.fail("bar %d: \"%s\": hits at once are joined by + (kick+hihat)", g.shown, quoted);
            if (e.noteCount >= kTextEventNotes) return r.fail("bar %d: more than 16 hits at once", g.shown);
            if (!r.note(piece, false, &e.notes[e.noteCount], false)) return false;
            ++e.noteCount;
        }
        return true;
    }
    // The writer puts "x(" before any chord whose notes are all dead, keys too.
    if (token[0] == 'x' && token[1] == '(') return chord(g, quoted, token + 1, true, e);
    if (!r.note(token, false, &e.notes[0], false)) return false;
    e.noteCount = 1;
    return true;
}

// "-" as a token: the pending event, the last event kept or nothing held on.
bool hold(Reading& g, TextEvent& pend, const TextNote& markNote, bool* pending) {
    Reader& r = g.r;
    i64 d = r.duration;
    // While the event is still being gathered, holding simply lengthens it; marks written after
    // the "-" still reach its notes.
    if (*pending && pend.noteCount > 0) {
        pend.duration += d;
        return advance(g, d, pend.start);
    }
    // Anything pending without notes is settled first, because the cases below rely on lastEvent
    // and lastEnd being up to date.
    if (!store(g, pend, markNote, pending)) return false;
    i64 here = g.barStart + g.w;
    bool drums = g.track->kind == kKindDrums;
    // The hold joins on only where the last event ends exactly here, as both ends are absolute
    // ticks and so compare across a barline.
    if (r.lastEvent >= 0 && r.lastEnd == here) {
        if (drums)
            return r.fail("bar %d: \"-\" holds a note on; a drum hit isn't held (write r, or the hit again)", g.shown);
        TextEvent& e = (*r.out)[u32(r.lastEvent)];
        if (e.duration + d > kMaxHeld) return r.fail("bar %d: \"-\" holds a note longer than a note may last", g.shown);
        // Within its bar the event itself grows, and any own length grows by the same amount to
        // stay in step with it.
        if (e.bar == g.bar) {
            e.duration += d;
            for (u32 k = 0; k < e.noteCount; ++k)
                if (e.notes[k].ownLength) e.notes[k].ownLength += u32(d);
        } else {
            // Over a barline the event must stay inside its own bar, so the notes' ties grow
            // instead. A half note ending bar 1, held by a half at the start of bar 2, keeps its
            // half event, with a tie of a half and an own length of a whole.
            for (u32 k = 0; k < e.noteCount; ++k) {
                TextNote& n = e.notes[k];
                if (i64(n.tie) + d + e.duration > kMaxHeld)
                    return r.fail("bar %d: \"-\" holds a note longer than a note may last", g.shown);
                n.tie += u32(d);
                n.ownLength = u32(e.duration + n.tie);
            }
        }
        // Moving the end along lets a further "-" continue the same notes.
        r.lastEnd = here + d;
    } else if (g.w > 0 && (r.lastEvent < 0 || here >= r.lastEnd)) {
        return r.fail(
            "bar %d: \"-\" holds the note before on for the duration in force, and there's none to hold here "
            "(after a rest, write the note)",
            g.shown);
    }
    return advance(g, d, g.w);
}

// Where the walk through one cell's tokens stands: the event being gathered
// and the marks written after it.
struct CellWalk {
    TextEvent pend{};
    TextNote markNote{};
    bool pending = false;
    bool placed = false;  // a token other than a duration was met
    i64 lone = 0;         // the duration the cell opened with
};

// The cell's tokens into g.tokens, empty ones dropped; fails on none.
bool cellTokens(Reading& g, char* text) {
    u64 length = std::strlen(text);
    std::snprintf(g.cellText, sizeof g.cellText, "%s", text);
    // Only the copy for messages is cut at 95 bytes; the cell itself is read in full.
    g.cellComplete = length < sizeof g.cellText;
    g.cellEvents = 0;
    splitAll(text, ' ', g.tokens);
    u32 count = 0;
    for (u32 i = 0; i < g.tokens.count; ++i)
        if (*g.tokens[i]) g.tokens[count++] = g.tokens[i];
    g.tokens.count = count;
    if (!count) return g.r.fail("bar %d: an empty event", g.shown);
    return true;
}

// Whether token i sets the duration in force (into *d); "h" and "x" are also
// marks, told apart by what stands around them.
bool durationToken(Reader& r, const char* tok, u32 i, const char* next, i64* d) {
    *d = parseDuration(tok);
    // In "5.3 h 7.3" the h is a half note, since a note follows. In "5.3 h", or with a duration or
    // a mark next, it is a mark. An x counts as a duration only as the cell's first token, in
    // front of something other than a mark or another x.
    bool duration = *d > 0;
    if (std::strcmp(tok, "h") == 0) {
        // A half note, unless it marks the note before as hammered on.
        duration = i == 0 || (next && !r.isMarkWord(next) && parseDuration(next) <= 0);
    } else if (std::strcmp(tok, "x") == 0) {
        // A sixty-fourth only in front of what it times.
        duration = i == 0 && next && std::strcmp(next, "x") != 0 && !r.isMarkWord(next);
    }
    return duration;
}

// A mark standing alone after an event already stored: it marks every note of
// that event.
bool markEventBefore(Reading& g, char* tok) {
    Reader& r = g.r;
    bool drums = g.track->kind == kKindDrums;
    // A copy for the messages, made before the token is handed over for reading.
    char quoted[128];
    std::snprintf(quoted, sizeof quoted, "%s", tok);
    TextNote scratch{};
    // The mark is read into a scratch note first, so that without an event to mark the two
    // refusals can be told apart: a valid mark with nothing before it, or a word that is no mark
    // at all.
    bool reads = r.mark(tok, &scratch, false);
    if (r.lastEvent < 0) {
        if (reads)
            return r.fail(
                "bar %d: \"%s\" marks the note before it, and there's none (marks follow their "
                "note: q 5.3 pm, or 5.3^pm)",
                g.shown, quoted);
        const char* what = drums ? "a drum piece (kick, snare, hihat.open; hits at once joined by +)"
                           : g.track->kind == kKindKeys ? "a pitch (C4, F#3, Bb2)"
                                                        : "a fret on a string (7.4) or a pitch (Bb2)";
        return r.fail(
            "bar %d: \"%s\" isn't a duration, a note or a mark: an event is a duration (w h q e s "
            "t x; . dotted, /3 a triplet; it holds until the next), then %s, a chord in "
            "parentheses, r a rest or - the note before held on; marks after the note (pm, ac, "
            "v90)",
            g.shown, quoted, what);
    }
    if (!reads) return false;
    TextEvent& e = (*r.out)[u32(r.lastEvent)];
    for (u32 k = 0; k < e.noteCount; ++k) {
        TextNote& n = e.notes[k];
        // The event may come from an earlier cell: in "13 | q 5.3 | pm |" the first cell's end has
        // already stored it. Here a velocity or bend replaces the note's own, unlike in `store`,
        // where the note's own stays.
        n.marks |= scratch.marks;
        if (scratch.velocity) n.velocity = scratch.velocity;
        if (scratch.hasBend) {
            n.hasBend = 1;
            n.bend = scratch.bend;
        }
    }
    return true;
}

// A note or chord token: the event before is stored and this one begins.
bool startEvent(Reading& g, CellWalk& c, char* tok) {
    Reader& r = g.r;
    // The previous event is stored first, since reading the new token may depend on it as the last
    // event.
    if (!store(g, c.pend, c.markNote, &c.pending)) return false;
    c.pend = TextEvent{};
    c.markNote = TextNote{};
    c.pend.bar = g.bar;
    c.pend.start = g.w;
    c.pend.duration = r.duration;
    c.pending = true;
    ++g.cellEvents;
    if (!eventToken(g, tok, c.pend)) return false;
    if (c.pend.held && g.w != 0)
        return r.fail(
            "bar %d: \"-\" holds a note tied over the barline: it starts the bar (h -), the tie "
            "written where the note starts (5.3^tie(h))",
            g.shown);
    // W moves on now, but the event itself stays pending, so marks and holds after it can still
    // change it before it is stored.
    return advance(g, c.pend.duration, g.w);
}

// One token that is no duration: a rest, a hold, a mark or an event.
bool cellToken(Reading& g, CellWalk& c, char* tok) {
    Reader& r = g.r;
    if (std::strcmp(tok, "r") == 0) {
        if (!store(g, c.pend, c.markNote, &c.pending)) return false;
        // After a rest nothing sounds that could be held, so a "-" following it in the bar is
        // refused.
        r.lastEvent = -1;
        r.lastEnd = -1;
        ++g.cellEvents;
        return advance(g, r.duration, g.w);
    }
    if (std::strcmp(tok, "-") == 0) return hold(g, c.pend, c.markNote, &c.pending);
    if (std::strcmp(tok, "%") == 0)
        return r.fail("bar %d: \"%%\" repeats the bar before: alone, as a bar's whole text", g.shown);
    bool mark = r.isMarkWord(tok);
    // On a pitched track a word that begins with a letter from A to G yet reads as a mark is taken
    // for a mistyped pitch, and refused before it could alter the note before.
    if (g.track->kind != kKindDrums && tok[0] >= 'A' && tok[0] <= 'G' && mark)
        return r.fail(
            "bar %d: \"%s\" isn't a pitch: its letter, # or b, then its octave (Bb2, F#4; C4 is middle "
            "C)",
            g.shown, tok);
    if (mark) return c.pending ? r.mark(tok, &c.markNote, false) : markEventBefore(g, tok);
    return startEvent(g, c, tok);
}

// A tied note's event must end the bar: the tie carries it over the barline.
bool tiesEndTheBar(Reading& g, u32 firstStored) {
    Reader& r = g.r;
    for (u32 i = firstStored; i < r.out->count; ++i) {
        const TextEvent& e = (*r.out)[i];
        bool tied = false;
        for (u32 k = 0; k < e.noteCount; ++k) tied |= e.notes[k].tie != 0;
        i64 end = e.start + e.duration;
        // The check runs once the cell is done, so later holds count: in 4/4 "h 5.3^tie(q) -"
        // grows to a whole bar and passes, while "h 5.3^tie(q)" alone at the bar's start ends too
        // early.
        if (tied && end < g.barLength && g.w >= end)
            return r.fail(
                "bar %d: a tie holds a note over the barline: the note's event ends the bar (h "
                "5.3^tie(q) as the bar's last)",
                g.shown);
    }
    return true;
}

bool cell(Reading& g, char* text) {
    Reader& r = g.r;
    // Marks where this cell's events begin in the output, so the tie check looks at these only.
    u32 firstStored = r.out->count;
    if (!cellTokens(g, text)) return false;
    const u32 count = g.tokens.count;
    CellWalk c;
    for (u32 i = 0; i < count; ++i) {
        char* tok = g.tokens[i];
        const char* next = i + 1 < count ? g.tokens[i + 1] : nullptr;
        i64 d = 0;
        if (durationToken(r, tok, i, next, &d)) {
            r.duration = d;
            if (!c.placed) c.lone = d;
            continue;
        }
        c.placed = true;
        if (!cellToken(g, c, tok)) return false;
    }
    // The last event has no successor to trigger its storing, so it is stored here; the tie check
    // after it needs it in the output.
    if (!store(g, c.pend, c.markNote, &c.pending)) return false;
    // Durations alone, in a numbered bar: a rest as long as the first.
    if (g.numbered && !c.placed && c.lone > 0) {
        r.lastEvent = -1;
        r.lastEnd = -1;
        ++g.cellEvents;
        if (!advance(g, c.lone, g.w)) return false;
    }
    return tiesEndTheBar(g, firstStored);
}

void echoCell(Reading& g, const char* text) {
    if (g.echoBroken) return;
    u32 n = u32(std::strlen(text));
    // The 4 covers the two spaces and the bar added around the text, with one byte over. A cell
    // that fails the test ends the echo for the whole bar, as leaving it out would shift
    // everything after it.
    if (!g.cellComplete || u64(n) + g.echoLength + 4 > sizeof g.echo - 1) {
        g.echoBroken = true;
        return;
    }
    int added = std::snprintf(g.echo + g.echoLength, sizeof g.echo - g.echoLength, " %s |", text);
    g.echoLength += u32(added);
}

// An open range has no real last bar to convert, so the highest accepted number stands in for it.
u32 shownLast(const Reading& g) { return g.lastBar == kToSongEnd ? u32(kMaxShownBar) : shownBar(*g.doc, g.lastBar); }

// One bar with its cells.
bool readBar(Reading& g, u32 bar, bool numbered) {
    Reader& r = g.r;
    const Document& doc = *g.doc;
    int shown = int(shownBar(doc, bar));
    if (bar < g.firstBar || bar > g.lastBar || bar > u32(kMaxShownBar)) {
        if (numbered)
            return r.fail("bar %d is outside the bars given (%d-%d)", shown, int(shownBar(doc, g.firstBar)),
                          int(shownLast(g)));
        return r.fail(
            "bar %d is past the bars given (%d-%d): the text has more bars (each | starts the next) than "
            "the op's bars",
            shown, int(shownBar(doc, g.firstBar)), int(shownLast(g)));
    }
    if (r.extras && i32(bar) > r.extras->highestBar) r.extras->highestBar = i32(bar);
    g.bar = bar;
    g.shown = shown;
    g.numbered = numbered;
    g.barStart = doc.meter.barStart(bar);
    g.barLength = doc.meter.barLength(bar);
    g.beat = doc.meter.beatLength(bar);
    const MeterEvent& meter = doc.meter.meterAtBar(bar);
    g.numerator = meter.numerator;
    g.denominator = meter.denominator;
    g.w = 0;
    g.echoLength = u32(std::snprintf(g.echo, sizeof g.echo, "%d |", shown));
    g.echoBroken = false;
    bool repeated = false;
    u32 first = r.out->count;
    // Needed only for the overflow message, which says "and what follows it" when a filled cell
    // comes later.
    u32 lastFilled = 0;
    for (u32 i = 0; i < g.cells.count; ++i)
        if (*g.cells[i]) lastFilled = i;
    for (u32 i = 0; i < g.cells.count; ++i) {
        char* text = g.cells[i];
        if (!*text) continue;
        g.moreCells = i < lastFilled;
        if (std::strcmp(text, "%") == 0) {
            // "%" needs a bar read earlier in this same text and an untouched bar to fill.
            if (!g.haveBefore || g.w != 0)
                return r.fail("bar %d: \"%%\" repeats the bar before: alone, as a bar's whole text, after one", shown);
            for (u32 k = 0; k < g.beforeCount; ++k) {
                // Copied by value, because keep pushes onto the same array and may move its
                // contents. Starts count from the barline, so only the bar number has to change.
                TextEvent e = (*r.out)[g.beforeFirst + k];
                if (e.start + e.duration > g.barLength)
                    return r.fail("bar %d: \"%%\" repeats a bar longer than this one (%u/%u): write its notes", shown,
                                  g.numerator, g.denominator);
                e.bar = bar;
                if (!keep(g, e)) return false;
            }
            if (g.beforeCount) {
                r.lastEvent = i32(r.out->count - 1);
                r.lastEnd = eventEnd(g, (*r.out)[r.out->count - 1]);
            } else {
                r.lastEvent = -1;
                r.lastEnd = -1;
            }
            // The bar counts as full even if the repeated one was short, so nothing can be added
            // after the "%" and no missing beats are reported.
            g.w = g.barLength;
            repeated = true;
            g.cellComplete = true;
            echoCell(g, "%");
            continue;
        }
        // A lone "-" cell after written notes takes the remaining time of a numbered bar as
        // filled. No event is stored or lengthened for it.
        if (numbered && std::strcmp(text, "-") == 0 && g.w > 0) {
            g.w = g.barLength;
            g.echoBroken = true;
            continue;
        }
        // Reading the cell cuts its text in place, so the echo needs this copy. It is as large as
        // cellText, which means cellComplete also tells whether the copy is whole.
        char copy[96];
        std::snprintf(copy, sizeof copy, "%s", text);
        if (!cell(g, text)) return false;
        echoCell(g, copy);
    }
    // A bar with no time written at all isn't reported as short. In 4/4 with 3 beats written, 1
    // missing beat is noted, or the text is refused when there are no extras to note it in.
    if (g.w > 0 && g.w < g.barLength && !repeated) {
        double written = double(g.w) / double(g.beat);
        if (!r.extras)
            return r.fail("bar %d doesn't add up: %.4g beats written, %u/%u expects %u (write the rests)", shown,
                          written, g.numerator, g.denominator, g.numerator);
        TextExtras& x = *r.extras;
        if (x.shortCount < 8) {
            x.shortBars[x.shortCount] = shown;
            x.shortBeats[x.shortCount] = f32(double(g.barLength - g.w) / double(g.beat));
        }
        // Counted beyond the 8 stored entries, so the summary can say how many more there were.
        ++x.shortCount;
    }
    g.haveBefore = true;
    g.beforeFirst = first;
    g.beforeCount = r.out->count - first;
    return true;
}

// A pedal or lyrics line of model bar `bar`; `rest` follows its "|".
bool sideLine(Reading& g, long number, u32 bar, bool pedal, long verse, char* rest) {
    Reader& r = g.r;
    const Document& doc = *g.doc;
    const char* word = pedal ? "pedal" : "lyrics";
    if (bar < g.firstBar || bar > g.lastBar)
        return r.fail("bar %ld is outside the bars given (%d-%d)", number, int(shownBar(doc, g.firstBar)),
                      int(shownLast(g)));
    if (!r.extras) return r.fail("bar %ld: a %s line isn't taken here", number, word);
    if (g.track->kind == kKindDrums) return r.fail("bar %ld: a drum track has no %s line", number, word);
    if (!pedal && (verse < 1 || verse > 5)) return r.fail("bar %ld: lyrics1 to lyrics%u (the verses)", number, 5u);
    // Allocated at the first pedal or lyrics line, so that texts without any don't pay for it.
    // parseBarsText frees it with the same size.
    if (!g.seen) {
        g.seen = static_cast<u8*>(doc.alloc->alloc(doc.alloc->ctx, kSeenBits / 8 + 1, 1));
        VX_ASSERT(g.seen);
        std::memset(g.seen, 0, kSeenBits / 8 + 1);
    }
    u32 bit = pedal ? kSeenPedal + bar : kSeenLyrics + bar * 5 + u32(verse - 1);
    if (g.seen[bit / 8] >> (bit % 8) & 1) return r.fail("bar %ld: two %s lines for one bar", number, word);
    g.seen[bit / 8] |= u8(1u << (bit % 8));
    TextExtras& x = *r.extras;
    if (pedal) {
        x.pedalBars.push(bar);
        return parsePedalLine(doc, bar, rest, x.pedalSteps, r.error, r.capacity);
    }
    // The bar takes the low 24 bits and the verse, counted from 0, the bits above: bar index 12 in
    // verse 2 is 12 + 16777216 = 16777228. Bars stay far below 2^24.
    x.lyricBars.push(bar | u32(verse - 1) << 24);
    return parseLyricsLine(bar, u32(verse - 1), rest, x.syllables, r.error, r.capacity);
}

bool numberedLine(Reading& g, char* line, bool* handled) {
    Reader& r = g.r;
    const char* p = line;
    // A leading number need not be a bar: "5.3 7.2" begins with a fret. Then no "|" or known word
    // follows it, `*handled` turns false and the caller reads the line as unnumbered.
    long number = readNumber(p, kLineNumberCeiling);
    while (*p == ' ' || *p == '\t') ++p;
    bool voiceWord = p[0] == 'v' && isDigit(p[1]);
    if (!voiceWord && *p != '|' && !startsWith(p, "smart") && !startsWith(p, "pedal") && !startsWith(p, "lyrics")) {
        *handled = false;
        return true;
    }
    *handled = true;
    if (startsWith(p, "smart"))
        return r.fail("bar %ld: a Smart part's line is read-only; to make it written notes, write it as \"%ld | …\"",
                      number, number);
    long lineVoice = 1;
    if (voiceWord) {
        ++p;
        lineVoice = readNumber(p, kLineNumberCeiling);
        while (*p == ' ' || *p == '\t') ++p;
    }
    bool pedal = false, lyrics = false;
    long verse = 1;
    if (startsWith(p, "pedal") && (p[5] == ' ' || p[5] == '|')) {
        pedal = true;
        p += 5;
    } else if (startsWith(p, "lyrics")) {
        // Read through a second pointer that is adopted only when a space or "|" follows. "lyrics2
        // |" is verse 2 and "lyrics |" verse 1, while "lyrics2x" leaves `p` in place and fails the
        // "|" test below.
        const char* q = p + 6;
        long v = isDigit(*q) ? readNumber(q, kLineNumberCeiling) : 1;
        if (*q == ' ' || *q == '|') {
            lyrics = true;
            verse = v;
            p = q;
        }
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '|') return r.fail("bar %ld: \"|\" after the bar's number", number);
    u32 bar = 0;
    if (!modelBarOf(*g.doc, number, &bar)) return r.fail("bar %ld isn't a bar", number);
    // Lines of other voices are passed over without error, though only after their form and bar
    // number have been checked. Pedal lines are taken whatever voice they name.
    if (u32(lineVoice) != g.voice && !pedal) return true;
    char* rest = line + (p + 1 - line);
    if (pedal || lyrics) return sideLine(g, number, bar, pedal, verse, rest);
    splitAll(rest, '|', g.cells);
    if (!readBar(g, bar, true)) return false;
    g.nextBar = bar + 1;
    return true;
}

}  // namespace

void shortBarsWords(const TextExtras& x, Array<char>& out) {
    // With 10 short bars the first 8 are listed and " and 2 more" follows.
    u32 listed = x.shortCount < 8 ? x.shortCount : 8;
    for (u32 i = 0; i < listed; ++i) {
        f32 beats = x.shortBeats[i];
        textAddf(out, "%sbar %d (%.3g beat%s)", i ? ", " : "", x.shortBars[i], double(beats), beats == 1 ? "" : "s");
    }
    if (x.shortCount > 8) textAddf(out, " and %u more", x.shortCount - 8);
}

bool parseBarsText(const Document& doc, u32 trackIndex, u32 voice, const char* text, u32 firstBar, u32 lastBar,
                   Array<TextEvent>& out, char* error, u32 capacity, TextExtras* extras) {
    out.clear();
    if (error && capacity) error[0] = 0;
    Reading g{};
    if (trackIndex >= doc.tracks.count) {
        // begin needs a track, so only the error buffer is set up here, which is all that fail
        // uses.
        g.r.error = error;
        g.r.capacity = capacity;
        return g.r.fail("no track %u in this song", trackIndex);
    }
    g.r.begin(doc, doc.tracks[trackIndex], &out, error, capacity, extras);
    if (!text) return g.r.fail("no text");
    g.doc = &doc;
    g.track = &doc.tracks[trackIndex];
    // Voice 0 means voice 1, the same voice a numbered line has when it names none.
    g.voice = voice ? voice : 1;
    g.firstBar = firstBar;
    g.lastBar = lastBar;
    g.nextBar = firstBar;
    u64 length = std::strlen(text);
    // A text of 100 bytes may give 2 * 100 + 8192 = 8392 events, so short texts still have ample
    // room for repeats.
    g.eventBudget = kEventsPerByte * length + 8192;
    // The copy is as long as the text that came in: running out of memory for
    // it is a refusal, not a broken invariant.
    char* copy = static_cast<char*>(doc.alloc->alloc(doc.alloc->ctx, length + 1, 1));
    // This comes before the arrays are set up, so the early return has nothing to release. After
    // this point every outcome must reach the cleanup at the end.
    if (!copy) return g.r.fail("not enough memory to read a text of %llu bytes", (unsigned long long)length);
    std::memcpy(copy, text, length + 1);
    g.parts.init(doc.alloc);
    g.cells.init(doc.alloc);
    g.tokens.init(doc.alloc);
    g.members.init(doc.alloc);
    bool ok = true;
    char* p = copy;
    while (ok && p) {
        char* line = p;
        char* feed = std::strchr(p, '\n');
        if (feed) {
            *feed = 0;
            p = feed + 1;
        } else {
            p = nullptr;
        }
        while (*line == ' ' || *line == '\t') ++line;
        if (!*line || *line == '\r') continue;
        if (isDigit(*line)) {
            bool handled = false;
            ok = numberedLine(g, line, &handled);
            if (handled || !ok) continue;
        }
        // Lines that open with a track label such as "t2" hold no notes for this reader and are
        // skipped.
        if ((line[0] == 't' || line[0] == 'T') && isDigit(line[1])) continue;
        // Cut first: a bar's cells are a part each, read as one cell.
        splitAll(line, '|', g.parts);
        for (u32 i = 0; ok && i < g.parts.count; ++i) {
            // The "|" at a line's start and end leave empty parts, which use up no bar: "| e D3 A3
            // | h E3 |" is two bars.
            if (!*g.parts[i]) continue;
            g.cells.clear();
            g.cells.push(g.parts[i]);
            ok = readBar(g, g.nextBar, false);
            // A line break without a "|" starts a new bar too, since each line is split on its own
            // and the count runs on.
            ++g.nextBar;
        }
    }
    if (g.seen) doc.alloc->free(doc.alloc->ctx, g.seen, kSeenBits / 8 + 1);
    g.parts.release();
    g.cells.release();
    g.tokens.release();
    g.members.release();
    doc.alloc->free(doc.alloc->ctx, copy, length + 1);
    return ok;
}

u32 splitTop(char* text, char separator, char** pieces, u32 max) {
    u32 n = 0;
    cutPieces(text, separator, true, [&](char* piece) {
        // Pieces past `max` are dropped and not counted, so a result equal to `max` may mean there
        // were more.
        if (n < max) pieces[n++] = piece;
    });
    return n;
}

u32 splitMarks(char* text, char separator, char** pieces, u32 max) {
    u32 n = 0;
    // Not trimmed, so spaces around a piece stay part of it.
    cutPieces(text, separator, false, [&](char* piece) {
        if (n < max) pieces[n++] = piece;
    });
    return n;
}

}  // namespace vx
