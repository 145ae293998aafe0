/*
 * Turns bar text into a gapless, time-ordered list of events measured from the first bar, and
 * shifts the octaves of pitch names directly in such text. Parsing goes through parseBarsText,
 * then each event is resolved for the track's kind, sorted by start, and the stretches where
 * nothing sounds become rest events. Sorting has to come before the rests, which are found in one
 * forward pass. A ParsedText must be initialised before its first parse and can be parsed into
 * again, since its events, bar count and error are reset each time.
 */
#include "core/agent/compose/ComposeText.h"

#include <algorithm>
#include <cstring>

#include "core/base/Sentences.h"
#include "core/base/TextScan.h"
#include "core/base/Text.h"
#include "core/model/Document.h"

namespace vx::compose {

namespace {

// How far an event's notes sound from its start: its slot, or a note held or
// tied past it.
i64 eventReach(const ComposeEvent& e) {
    // The slot length is the minimum: a slot of 480 with a note held for 960 reaches 960, and no
    // rest is put under the held note.
    i64 reach = e.length;
    for (u32 k = 0; k < e.noteCount; ++k)
        if (i64(e.notes[k].text.ownLength) > reach) reach = i64(e.notes[k].text.ownLength);
    return reach;
}

// One note read by the bar reader, resolved by the track's kind.
ComposeNote resolveNote(const Track& track, const TextExtras& extras, const TextNote& n) {
    // The track's kind decides how the reader's fields are read: stringOrLane is a lane on drums
    // and a string elsewhere, and fretOrTechnique is the hit's variant or the fret. On other
    // tracks pitchState chooses between a pitch, a dead stroke and a string with a fret.
    ComposeNote c{};
    c.text = n;
    if (track.kind == kKindKeys) {
        c.kind = kComposePitch;
        c.pitch = n.pitch;
    } else if (track.kind == kKindDrums) {
        c.kind = kComposeDrumHit;
        c.variant = n.fretOrTechnique;
        c.element = kNoDrumElement;
        // Lanes past the track's own refer to lanes the text would add: with 9 rows, lane 10 is
        // lanesToAdd[1]. A lane found in neither list keeps kNoDrumElement.
        u32 lane = n.stringOrLane;
        if (lane < track.rowCount)
            c.element = track.laneElements[lane];
        else if (lane - track.rowCount < extras.laneCount && lane - track.rowCount < 16)
            c.element = extras.lanesToAdd[lane - track.rowCount];
    } else if (n.pitchState == 1) {
        c.kind = kComposePitch;
        c.pitch = n.pitch;
    } else if (n.pitchState == 2) {
        c.kind = kComposeDeadStroke;
    } else {
        c.kind = kComposeStringFret;
        c.string = n.stringOrLane;
        c.fret = n.fretOrTechnique;
    }
    return c;
}

ComposeEvent composeEvent(const Document& doc, const Track& track, const TextExtras& extras, const TextEvent& t,
                          u32 firstBar, i64 base) {
    ComposeEvent e{};
    // Start ticks are relative to the first bar of the text: with `base` at 3840, an event 480
    // ticks into the bar that begins at 5760 starts at 2400.
    e.start = doc.meter.barStart(t.bar) + t.start - base;
    e.length = t.duration;
    e.bar = t.bar - firstBar;
    u32 count = t.noteCount < kComposeEventNotes ? t.noteCount : kComposeEventNotes;
    bool sameVelocity = true;
    for (u32 k = 0; k < count; ++k) {
        const TextNote& n = t.notes[k];
        e.notes[k] = resolveNote(track, extras, n);
        e.marks |= n.marks;
        sameVelocity = sameVelocity && n.velocity == t.notes[0].velocity;
    }
    // The event gets a velocity only when all its notes agree; otherwise it stays 0 and the notes
    // keep their own values.
    if (count && sameVelocity) e.velocity = t.notes[0].velocity;
    if (track.kind == kKindDrums && count) {
        u8 grace = t.notes[0].graceKind;
        e.hitOrnament = grace == 1 || grace == 2 ? grace : 0;
        e.hitRoll = t.notes[0].rate;
    }
    e.noteCount = u8(count);
    e.ownMarks = 1;
    return e;
}

// A rest from `from` to `to` (part ticks).
ComposeEvent restEvent(const Document& doc, u32 firstBar, i64 base, i64 from, i64 to) {
    ComposeEvent e{};
    // The note count stays 0, which makes this a rest. A rest that crosses a bar line stays one
    // event and is numbered by the bar it starts in.
    e.start = from;
    e.length = to - from;
    e.bar = doc.meter.barAt(base + from) - firstBar;
    return e;
}

// The events (in time order) into `out`, with rests filling what no note
// covers up to `end`.
void fillRests(const Document& doc, u32 firstBar, i64 base, i64 end, const Array<ComposeEvent>& events,
               Array<ComposeEvent>& out) {
    // The rests are counted first so that the large events are copied once.
    u32 rests = 0;
    // `covered` is the furthest tick sounded so far, not the end of the previous event, so a long
    // note still counts when shorter ones follow it. Both passes must use the same test or the
    // reserved size won't match. Events at 0 and 960, each reaching 480, with an end of 1920, give
    // rests at 480 to 960 and 1440 to 1920.
    i64 covered = 0;
    for (const ComposeEvent& e : events) {
        rests += e.start > covered ? 1 : 0;
        covered = std::max(covered, e.start + eventReach(e));
    }
    out.reserve(u64(events.count) + rests + 1);
    covered = 0;
    for (const ComposeEvent& e : events) {
        if (e.start > covered) out.push(restEvent(doc, firstBar, base, covered, e.start));
        out.push(e);
        i64 reach = e.start + eventReach(e);
        if (reach > covered) covered = reach;
    }
    if (end > covered) out.push(restEvent(doc, firstBar, base, covered, end));
}

// A pitch name token exactly: letter, optional accidental, optional "-", one
// digit. Gives its pitch (which may lie outside MIDI, as B9 does), its octave
// and where the octave starts.
bool pitchToken(const char* token, u32 length, int* pitch, int* octave, u32* octaveAt) {
    static const int kClass[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (length < 2 || token[0] < 'A' || token[0] > 'G') return false;
    // Accidentals may cross the octave: Cb4 is -1 + 12 * 5 = 59 and B#3 is 12 + 12 * 4 = 60. The
    // octave stays the written one, so only its digits need replacing.
    int value = kClass[token[0] - 'A'];
    u32 i = 1;
    if (token[i] == 'b' || token[i] == '#') value += token[i++] == 'b' ? -1 : 1;
    u32 at = i;
    bool minus = token[i] == '-';
    if (minus) ++i;
    // The digit must be the token's last character, so "E3" passes while "E", "E10" and "E3." are
    // refused.
    if (i + 1 != length || !isDigit(token[i])) return false;
    *octave = (minus ? -1 : 1) * (token[i] - '0');
    *pitch = value + 12 * (*octave + 1);
    *octaveAt = at;
    return true;
}

bool breaksToken(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == '|';
}

}  // namespace

void ParsedText::init(Allocator* alloc) {
    events.init(alloc);
    extras.init(alloc);
    bars = 0;
    error[0] = 0;
}

void ParsedText::destroy() {
    events.release();
    extras.destroy();
}

bool parseComposeText(const Document& doc, u32 trackIndex, u32 firstBar, const char* text, ParsedText* out) {
    out->events.clear();
    out->bars = 0;
    out->error[0] = 0;
    if (!text || !*text) {
        failf(out->error, sizeof out->error, "the text is empty: write bars between | (\"| q E3 G3 A3 B3 |\")");
        return false;
    }
    if (trackIndex >= doc.tracks.count) {
        failf(out->error, sizeof out->error, "no such track");
        return false;
    }
    Array<TextEvent> read;
    read.init(doc.alloc);
    bool ok = parseBarsText(doc, trackIndex, 0, text, firstBar, 0xFFFFFFFFu, read, out->error, sizeof out->error,
                            &out->extras);
    // Text that reads without error can still hold no bar. Refusing it here also keeps the bar
    // count below from underflowing.
    if (ok && out->extras.highestBar < i64(firstBar)) {
        failf(out->error, sizeof out->error, "the text has no bars: write them between | (\"| q E3 G3 A3 B3 |\")");
        ok = false;
    }
    if (ok) {
        const Track& track = doc.tracks[trackIndex];
        i64 base = doc.meter.barStart(firstBar);
        Array<ComposeEvent> events;
        events.init(doc.alloc);
        events.reserve(read.count);
        for (const TextEvent& t : read) events.push(composeEvent(doc, track, out->extras, t, firstBar, base));
        u32 lastBar = u32(out->extras.highestBar);
        out->bars = lastBar - firstBar + 1;
        sortComposeEvents(&events);
        fillRests(doc, firstBar, base, doc.meter.barStart(lastBar + 1) - base, events, out->events);
        events.release();
    }
    read.release();
    return ok;
}

void sortComposeEvents(Array<ComposeEvent>* events) {
    Array<ComposeEvent>& list = *events;
    bool sorted = true;
    // Lists already in order return without allocating anything.
    for (u32 i = 1; i < list.count && sorted; ++i) sorted = list[i].start >= list[i - 1].start;
    if (sorted) return;
    // Sorting positions keeps the large events still until one final copy.
    Allocator* alloc = list.alloc;
    Array<u32> order;
    order.init(alloc);
    order.reserve(list.count);
    for (u32 i = 0; i < list.count; ++i) order.push(i);
    // std::sort isn't stable, so equal starts are decided by position, which keeps simultaneous
    // events in their written order.
    std::sort(order.items, order.items + order.count, [&](u32 a, u32 b) {
        return list.items[a].start != list.items[b].start ? list.items[a].start < list.items[b].start : a < b;
    });
    Array<ComposeEvent> moved;
    moved.init(alloc);
    moved.reserve(list.count);
    for (u32 i : order) moved.push(list.items[i]);
    list.release();
    list = moved;
    order.release();
}

// Copies the text token by token and rewrites only the octave of exact pitch names, so spacing,
// bar lines and other tokens stay byte for byte. With octaves at 1, "| q E3 |" becomes "| q E4 |".
bool composeTextOctaves(const char* text, int octaves, Array<char>* out) {
    out->clear();
    const char* p = text ? text : "";
    while (*p) {
        if (breaksToken(*p)) {
            out->push(*p++);
            continue;
        }
        const char* token = p;
        while (*p && !breaksToken(*p)) ++p;
        u32 length = u32(p - token);
        u32 at = 0;
        int octave = 0, pitch = 0;
        if (!octaves || !pitchToken(token, length, &pitch, &octave, &at)) {
            textAddBytes(*out, token, length);
            continue;
        }
        int moved = octave + octaves;
        int movedPitch = pitch + 12 * octaves;
        // Both limits are needed: G9 is 127 and passes, but G#9 has a valid octave and is 128. On
        // failure `out` holds the text up to the refused token, so it should not be used as a
        // result.
        if (moved < -1 || moved > 9 || movedPitch < 0 || movedPitch > 127) {
            textCStr(*out);
            return false;
        }
        textAddBytes(*out, token, at);
        textAddf(*out, "%d", moved);
    }
    textCStr(*out);
    return true;
}

}  // namespace vx::compose
