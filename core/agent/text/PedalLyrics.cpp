// Pedal and lyric lines: written from the song, read, and put back.
#include "core/agent/text/PedalLyrics.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/Editor.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/EntityRules.h"
#include "core/model/Lanes.h"

namespace vx {

namespace {

constexpr u8 kLaneWide = 2;  // the lane's values are 14-bit

// Controller 64 is the sustain pedal in MIDI. The first matching lane wins, and null means the
// track has none. The pointer leads into the document's own lane list, so applyPedalBars keeps the
// id across edits.
const AutomationLane* sustainLane(const Document& doc, const Track& track) {
    for (const AutomationLane& lane : doc.automationLanes)
        if (lane.trackId == track.id && lane.target == kAutomationCc && lane.number == 64) return &lane;
    return nullptr;
}

// Words stand for exact values alone; null makes the writer print the number, so 90 is written as
// 90 and not rounded to "down".
const char* pedalWord(u8 value) {
    switch (value) {
        case 0: return "up";
        case 64: return "half";
        case 127: return "down";
        default: return nullptr;
    }
}

// Bar lines count as blanks, so a line may carry "|" for looks without changing what is read.
bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '|' || c == '\n'; }

// The next word of `*cursor`, NUL-terminated in place; null at the end.
char* nextWord(char** cursor) {
    // The separator after a word is overwritten with a NUL, so the text must be writable and is
    // used up by the reading. The words point into it and last as long as it does.
    char* p = *cursor;
    while (*p && separator(*p)) ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* word = p;
    while (*p && !separator(*p)) ++p;
    if (*p) *p++ = 0;
    *cursor = p;
    return word;
}


}  // namespace

void pedalStepsIn(const Document& doc, const Track& track, u32 bar, Array<PedalStep>& out) {
    out.clear();
    const AutomationLane* lane = sustainLane(doc, track);
    if (!lane) return;
    // The bar is half open: a point exactly on the next bar line belongs to the next bar.
    i64 start = doc.meter.barStart(bar), end = start + doc.meter.barLength(bar);
    Array<PlacedPoint> points;
    points.init(doc.alloc);
    doc.placedPoints(lane->id, &points);
    for (const PlacedPoint& p : points) {
        if (p.tick < start || p.tick >= end || !doc.entities.isAlive(p.point)) continue;
        EntityRecord rec;
        doc.entities.read(p.point, &rec);
        if (!(rec.mask & kMaskAutomationPoint)) continue;
        i32 v = rec.automationPoint.value;
        // Dropping the low 7 bits brings a 14-bit value to the 0-127 scale: 16256 >> 7 is 127.
        // applyPedalBars multiplies by 128 to go back.
        if (lane->flags & kLaneWide) v >>= 7;
        u8 value = u8(v < 0 ? 0 : v > 127 ? 127 : v);
        i64 tick = p.tick - start;
        if (out.count) {
            PedalStep& prev = out[out.count - 1];
            // A lift followed closely by a press is read as one "change" at the tick of the lift,
            // holding the value of the press: 0 at 960 and 127 at 990 become change at 960 when
            // the gap is within kPedalChangeTicks. The pair must lie in the same bar, since `out`
            // holds this bar's steps alone.
            if (!prev.change && prev.value <= 63 && value >= 64 && tick - prev.tick <= kPedalChangeTicks) {
                prev.change = 1;
                prev.value = value;
                continue;
            }
        }
        PedalStep step{};
        step.bar = bar;
        step.tick = tick;
        step.value = value;
        out.push(step);
    }
    points.release();
}

void positionText(i64 tick, i64 beat, Array<char>& out) {
    // Beats are written as decimals in eighths of a beat because an eighth, 0.125, fits three
    // decimals exactly. The floor of 1 for tiny beats keeps the modulo below from dividing by
    // zero.
    i64 eighth = beat < 9 ? 1 : beat / 8;
    // With a beat of 960 the grid is 120 ticks: tick 1200 is written "2.25", while 1000 is off the
    // grid and becomes ":1000".
    if (beat <= 0 || tick % eighth != 0) {
        textAddf(out, ":%lld", static_cast<long long>(tick));
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", f64(tick) / f64(beat) + 1);
    u32 n = u32(std::strlen(text));
    while (n > 0 && text[n - 1] == '0') --n;
    // The zeros go first and then a bare point, so "2.000" ends as "2". The zeros of "10.000" stop
    // at the point, which keeps the 10 whole.
    if (n > 0 && text[n - 1] == '.') --n;
    textAddBytes(out, text, n);
}

bool writePedalLine(const Document& doc, const Track& track, u32 bar, Array<char>& out) {
    Array<PedalStep> steps;
    steps.init(doc.alloc);
    pedalStepsIn(doc, track, bar, steps);
    i64 beat = doc.meter.beatLength(bar);
    for (u32 i = 0; i < steps.count; ++i) {
        if (i) textAdd(out, " ");
        const PedalStep& s = steps[i];
        // The change flag outranks the value, since a joined step also holds the value of its
        // press.
        const char* word = s.change ? "change" : pedalWord(s.value);
        if (word) {
            textAdd(out, word);
        } else {
            textAddf(out, "%u", u32(s.value));
        }
        textAdd(out, "@");
        positionText(s.tick, beat, out);
    }
    // With no steps nothing is added to `out`, and false tells the caller there is no line to
    // show.
    bool any = steps.count > 0;
    steps.release();
    return any;
}

bool parsePedalLine(const Document& doc, u32 bar, char* text, Array<PedalStep>& out, char* error, u32 capacity) {
    if (!text) return true;
    int shown = int(shownBar(doc, bar));
    i64 length = doc.meter.barLength(bar), beat = doc.meter.beatLength(bar);
    // Below any valid tick, so a step on the bar's first tick passes the order test.
    i64 previous = -1;
    char* cursor = text;
    while (char* word = nextWord(&cursor)) {
        // A lone dash is an empty place in the line and makes no step.
        if (std::strcmp(word, "-") == 0) continue;
        char* at = std::strchr(word, '@');
        if (!at) {
            failf(error, capacity,
                  "bar %d pedal: \"%s\": a step and where (down@1, up@4.5, change@3, half@2, 90@2, down@:300)", shown,
                  word);
            return false;
        }
        *at = 0;
        const char* where = at + 1;
        PedalStep step{};
        step.bar = bar;
        if (std::strcmp(word, "down") == 0) {
            step.value = 127;
        } else if (std::strcmp(word, "up") == 0) {
            step.value = 0;
        } else if (std::strcmp(word, "half") == 0) {
            step.value = 64;
        } else if (std::strcmp(word, "change") == 0) {
            // A change carries the value it presses to; applyPedalBars supplies the lift before
            // it.
            step.value = 127;
            step.change = 1;
        } else if (allDigits(word) && std::strlen(word) <= 3 && std::atoi(word) <= 127) {
            // At most three digits reach atoi, so the conversion can't overflow before the test
            // against 127.
            step.value = u8(std::atoi(word));
        } else {
            *at = '@';
            // The "@" was put back just above, so the message quotes the word as it was written.
            failf(error, capacity, "bar %d pedal: \"%s\": down, up, change, half or a value 0-127, then @ where",
                  shown, word);
            return false;
        }
        // Stays -1 when the place can't be read, which sends bad syntax and places outside the bar
        // to the same refusal below.
        i64 tick = -1;
        if (where[0] == ':') {
            // Twelve digits at most keep the conversion well inside 64 bits.
            if (allDigits(where + 1) && std::strlen(where + 1) <= 12) tick = std::atoll(where + 1);
        } else if (*where) {
            char* end = nullptr;
            f64 b = std::strtod(where, &end);
            // strtod also takes leading blanks, signs, "inf" and "nan"; requiring a digit or a
            // point first shuts those out. The bound on `b` below keeps the conversion to ticks in
            // range.
            bool plain = end && *end == 0 && ((where[0] >= '0' && where[0] <= '9') || where[0] == '.');
            if (plain && b >= 1 && b < 1e9) {
                // Beats count from 1, so @2.5 with a beat of 960 is 1.5 * 960 = 1440. The result
                // must lie within a hundredth of a whole tick: @1.33333 gives 319.9968 and is
                // taken as 320, but @1.333 gives 319.68 and is refused.
                f64 t = (b - 1) * f64(beat);
                f64 r = std::floor(t + 0.5);
                if (std::fabs(t - r) <= 0.01) tick = i64(r);
            }
        }
        // A tick equal to the length is the next bar's first moment: in a bar of four beats, @5 is
        // refused.
        if (tick < 0 || tick >= length) {
            failf(error, capacity,
                  "bar %d pedal: \"@%s\": a beat of the bar from 1 (@2.5) or its ticks (@:300), inside the bar",
                  shown, where);
            return false;
        }
        // Strictly rising, so two steps can't share a tick.
        if (tick <= previous) {
            failf(error, capacity, "bar %d pedal: its steps in time order, one a moment (@%s)", shown, where);
            return false;
        }
        previous = tick;
        step.tick = tick;
        // Steps pushed before a later word is refused stay in `out`; the caller must go by the
        // result.
        out.push(step);
    }
    return true;
}

bool parseLyricsLine(u32 bar, u32 verse, char* text, Array<LyricSyllable>& out, char* error, u32 capacity) {
    if (!text) return true;
    char* cursor = text;
    while (char* word = nextWord(&cursor)) {
        if (std::strcmp(word, "-") == 0) continue;
        LyricSyllable s{};
        s.bar = bar;
        s.verse = u8(verse);
        u64 n = std::strlen(word);
        // An underscore is a moment that sings nothing and still takes its place in the count,
        // unlike the lone dash above, which is dropped.
        if (std::strcmp(word, "_") == 0) {
            s.empty = 1;
        } else {
            // A trailing hyphen says the word goes on at the next syllable: "hel-" is stored as
            // "hel" with the flag set. It is stripped before the length is tested, so it doesn't
            // count against the limit.
            if (n >= 2 && word[n - 1] == '-') {
                s.hyphen = 1;
                word[--n] = 0;
            }
            if (n > kMaxSyllable) {
                failf(error, capacity, "lyrics: \"%s\": a syllable a note (at most %u bytes)", word, kMaxSyllable);
                return false;
            }
            // `s` starts zeroed, so the bytes after the copied ones are already NUL.
            std::memcpy(s.text, word, n);
        }
        out.push(s);
    }
    return true;
}

u32 lyricVerses(const Document& doc, u32 voiceId, i64 from, i64 to) {
    Array<PlacedNote> notes;
    notes.init(doc.alloc);
    voiceNotes(doc, voiceId, from, to, notes);
    u32 bits = 0;
    for (const PlacedNote& p : notes) {
        EntityRecord rec;
        doc.entities.read(p.note, &rec);
        // Bit v stands for verse v, from 0 to 4: text in verses 0 and 2 gives 1 + 4 = 5. One note
        // with text is enough to set a bit.
        for (u32 v = 0; v <= 4; ++v) {
            const char* text = verseText(rec, v, nullptr);
            if (text && *text) bits |= 1u << v;
        }
    }
    notes.release();
    return bits;
}

bool writeLyricsLine(const Document& doc, u32 voiceId, u32 bar, u32 verse, Array<char>& out) {
    i64 start = doc.meter.barStart(bar), end = start + doc.meter.barLength(bar);
    Array<PlacedNote> notes;
    notes.init(doc.alloc);
    voiceNotes(doc, voiceId, start, end, notes);
    Array<char> line;
    line.init(doc.alloc);
    u32 kept = 0;  // the line's length up to the last moment with a syllable
    bool first = true;
    // Each pass handles one moment: all the notes on one tick, such as a chord, share a single
    // syllable. This needs notes of equal tick to be neighbours.
    for (u32 i = 0; i < notes.count;) {
        u32 j = i;
        // The record is read into a local, so the syllable is copied out of it.
        char syllable[24] = {};
        bool found = false, hyphen = false;
        // The first note with text in this verse supplies the syllable; the loop then runs on just
        // to find where the moment ends.
        for (; j < notes.count && notes[j].tick == notes[i].tick; ++j) {
            if (found) continue;
            EntityRecord rec;
            doc.entities.read(notes[j].note, &rec);
            bool h = false;
            const char* text = verseText(rec, verse, &h);
            if (text && *text) {
                // At most 23 bytes go into the zeroed buffer, so its last byte stays NUL.
                std::strncpy(syllable, text, sizeof syllable - 1);
                found = true;
                hyphen = h;
            }
        }
        if (!first) textAdd(line, " ");
        first = false;
        if (found) {
            textAddUtf8(line, syllable);
            if (hyphen) textAdd(line, "-");
            kept = line.count;
        } else {
            textAdd(line, "_");
        }
        i = j;
    }
    // Trailing "_" are cut: "la _ _" is written "la". Reading it back gives the same song, because
    // applyLyricBars empties the moments past the last syllable given.
    if (kept) textAddBytes(out, line.items, kept);
    line.release();
    notes.release();
    return kept > 0;
}

// --- Putting read lines into the song ------------------------------------------------

namespace {

// A moment of the pedal's timeline: pressed or lifted from then on.
struct PedalMoment {
    i64 tick;
    // True from value 64 up, and for a change, since it ends pressed.
    bool pressed;
};

// A change lifts for this long before it presses again.
constexpr i64 kChangeGapTicks = 30;

}  // namespace

bool checkPedalLifts(const Document& doc, u32 trackId, const Array<u32>& bars, const Array<PedalStep>& steps,
                     char* error, u32 capacity) {
    if (bars.count == 0) return true;
    const Track* track = doc.track(trackId);
    // A missing track or lane is no error here: the timeline then holds the new steps alone, and
    // the pedal starts up.
    const AutomationLane* lane = track ? sustainLane(doc, *track) : nullptr;
    // One timeline of what the pedal will do once the steps are written: the
    // song's own points outside the listed bars, and every new step. The state
    // at a bar's start is that of the last moment before it.
    u32 highest = 0;
    for (u32 b : bars) highest = b > highest ? b : highest;
    Array<u8> isListed;
    isListed.init(doc.alloc);
    // One flag per bar number up to the highest listed, so each point of the lane is tested with a
    // single lookup. Bars may be listed in any order.
    isListed.pushZeroed(highest + 1);
    for (u32 b : bars) isListed[b] = 1;
    Array<PedalMoment> moments;
    moments.init(doc.alloc);
    if (lane) {
        Array<PlacedPoint> points;
        points.init(doc.alloc);
        doc.placedPoints(lane->id, &points);
        for (const PlacedPoint& p : points) {
            u32 bar = doc.meter.barAt(p.tick);
            // Old points in listed bars are left out because applyPedalBars deletes them before
            // writing. The comparison with `highest` comes first to keep the index inside the
            // flags.
            if ((bar <= highest && isListed[bar]) || !doc.entities.isAlive(p.point)) continue;
            EntityRecord rec;
            doc.entities.read(p.point, &rec);
            if (!(rec.mask & kMaskAutomationPoint)) continue;
            i32 v = rec.automationPoint.value;
            if (lane->flags & kLaneWide) v >>= 7;
            moments.push(PedalMoment{p.tick, v >= 64});
        }
        points.release();
    }
    for (const PedalStep& s : steps)
        moments.push(PedalMoment{doc.meter.barStart(s.bar) + s.tick, s.change || s.value >= 64});
    // The order of the bars list need not be the order of the song, and the search below needs the
    // moments sorted. A stable sort keeps moments of equal tick in the order they were added.
    std::stable_sort(moments.begin(), moments.end(),
                     [](const PedalMoment& x, const PedalMoment& y) { return x.tick < y.tick; });
    bool ok = true;
    u32 cursor = 0;  // the steps come grouped in the order of the bars list
    for (u32 bar : bars) {
        i64 start = doc.meter.barStart(bar);
        // Finds the first moment at or after the bar line, so the one before it gives the state on
        // entry. A down@3 in the previous bar still holds here and lets this bar open with up@1;
        // with nothing before it the pedal is up.
        const PedalMoment* before = std::lower_bound(
            moments.begin(), moments.end(), start, [](const PedalMoment& m, i64 t) { return m.tick < t; });
        bool pressed = before != moments.begin() && (before - 1)->pressed;
        // The cursor moves past a step when its bar is the current one, so steps in another order
        // than `bars` would stay unread.
        for (; cursor < steps.count && steps[cursor].bar == bar; ++cursor) {
            const PedalStep& s = steps[cursor];
            if (s.change || s.value >= 64) {
                pressed = true;
                continue;
            }
            // Any value below 64 counts as a lift, not just "up". Since a lift clears the state,
            // "up@2 up@3" fails at the second one.
            if (!pressed) {
                Array<char> where;
                where.init(doc.alloc);
                positionText(s.tick, doc.meter.beatLength(bar), where);
                failf(error, capacity,
                      "bar %d pedal: up@%s lifts a pedal nothing pressed (it's up there): leave it out, or press it "
                      "first (down@1)",
                      int(shownBar(doc, bar)), textCStr(where));
                where.release();
                ok = false;
                break;
            }
            pressed = false;
        }
        // Leaves through the releases below rather than returning, so the arrays are freed on
        // failure too.
        if (!ok) break;
    }
    moments.release();
    isListed.release();
    return ok;
}

bool applyPedalBars(Editor& editor, u32 trackId, const Array<u32>& bars, const Array<PedalStep>& steps,
                    char* error, u32 capacity) {
    Document& doc = *editor.document;
    if (bars.count == 0) return true;
    const Track* track = doc.track(trackId);
    if (!track) {
        failf(error, capacity, "the sustain pedal's lane couldn't be added");
        return false;
    }
    const AutomationLane* found = sustainLane(doc, *track);
    u32 laneId = found ? found->id : 0;
    if (!laneId) {
        // With no lane there is nothing to clear, and with no steps nothing to write, so no empty
        // lane is created.
        if (steps.count == 0) return true;
        if (addAutomationLane(editor, trackId, kAutomationCc, 64, 0, &laneId) != kEditDone || !laneId) {
            failf(error, capacity, "the sustain pedal's lane couldn't be added");
            return false;
        }
    }
    // Looked up by id, which serves both a lane that was there and one just added; its flags
    // decide the scale of the values written.
    const AutomationLane* lane = nullptr;
    for (const AutomationLane& l : doc.automationLanes)
        if (l.id == laneId) lane = &l;
    // A wide lane stores 14 bits: 127 is written as 127 * 128 = 16256, which pedalStepsIn shifts
    // back to 127.
    i32 scale = lane && (lane->flags & kLaneWide) ? 128 : 1;
    // The lane's points are placed once: deleting a point leaves the others
    // where they are, and the points added go into bars already done. Only
    // making a clip its own moves points to new handles; they are placed again
    // then.
    Array<PlacedPoint> points;
    points.init(doc.alloc);
    doc.placedPoints(laneId, &points);
    bool ok = true;
    u32 cursor = 0;  // the steps come grouped in the order of the bars list
    for (u32 bar : bars) {
        i64 start = doc.meter.barStart(bar), end = start + doc.meter.barLength(bar);
        int shown = int(shownBar(doc, bar));
        bool again = true;
        // Clears the bar's old points before anything is written. When a clip is made its own the
        // points are placed anew, so the scan leaves the old pointer behind and searches again
        // from the bar's start.
        while (ok && again) {
            again = false;
            const PlacedPoint* p = std::lower_bound(points.begin(), points.end(), start,
                                                    [](const PlacedPoint& x, i64 t) { return x.tick < t; });
            for (; p != points.end() && p->tick < end; ++p) {
                if (!doc.entities.isAlive(p->point)) continue;
                const AutoInstance* inst = doc.autoInstance(p->instance);
                const DocAutoContent* content = inst ? doc.autoContent(inst->contentId) : nullptr;
                // A point past the content's length is a repeat of one in the first pass: with a
                // clip starting at 0 and 3840 long, tick 4800 repeats tick 960. Deleting it would
                // change the earlier bar as well, so it is refused.
                if (!inst || !content || p->tick - inst->start >= content->length) {
                    failf(error, capacity,
                          "bar %d: the pedal there repeats an earlier bar's automation clip: make that clip's "
                          "repeats their own first",
                          shown);
                    ok = false;
                    break;
                }
                // Linked clips share their content, so a deletion would show wherever it is used.
                // The clip is separated before its first point is touched.
                if (linkedAutoClipCount(doc, inst->id) > 1) {
                    if (makeAutoClipUnique(editor, inst->id) != kEditDone) {
                        failf(error, capacity, "the pedal's clip couldn't be made its own");
                        ok = false;
                    } else {
                        doc.placedPoints(laneId, &points);
                        again = true;
                    }
                    break;
                }
                if (deleteAutomationPoint(editor, p->point) != kEditDone) {
                    failf(error, capacity, "the pedal there couldn't change");
                    ok = false;
                    break;
                }
            }
        }
        for (; ok && cursor < steps.count && steps[cursor].bar == bar; ++cursor) {
            const PedalStep& s = steps[cursor];
            u32 depth = editor.history.depth;
            bool set = true;
            // A change is two points: 0 at its tick and its value 30 ticks later, so with a beat
            // of 960 change@3 writes 0 at 1920 and 127 at 1950 on a 7-bit lane. The second result
            // is joined with the first, so either failure counts.
            if (s.change) {
                set = addAutomationPoint(editor, laneId, start + s.tick, 0, 0, 0, nullptr) == kEditDone;
                // A failed point may have closed the caller's step: write nothing more then.
                if (editor.history.depth == depth)
                    set = addAutomationPoint(editor, laneId, start + s.tick + kChangeGapTicks, s.value * scale, 0, 0,
                                             nullptr) == kEditDone &&
                          set;
            } else {
                set = addAutomationPoint(editor, laneId, start + s.tick, s.value * scale, 0, 0, nullptr) == kEditDone;
            }
            if (!set) {
                failf(error, capacity, "bar %d: the pedal couldn't be set there", shown);
                ok = false;
            }
        }
        // Edits already made are not taken back here; a false result can leave earlier bars
        // changed.
        if (!ok) break;
    }
    points.release();
    return ok;
}

bool applyLyricBars(Editor& editor, u32 voiceId, const Array<u32>& bars, const Array<LyricSyllable>& syllables,
                    char* error, u32 capacity) {
    Document& doc = *editor.document;
    // The voice's notes over all the listed bars at once, each bar's run then
    // found in them; setting a verse moves no note.
    u32 low = 0xFFFFFFu, high = 0;
    for (u32 key : bars) {
        // A key packs the verse above bit 24 and the bar in the low 24 bits: 0x02000005 is verse 2
        // of bar 5. The same bar may therefore be listed once for each verse.
        u32 bar = key & 0xFFFFFFu;
        low = bar < low ? bar : low;
        high = bar > high ? bar : high;
    }
    Array<PlacedNote> all;
    all.init(doc.alloc);
    // Runs to the start of the bar after the last one, so that bar's notes are included. An empty
    // list skips the read, as `low` and `high` then mean nothing.
    if (bars.count) voiceNotes(doc, voiceId, doc.meter.barStart(low), doc.meter.barStart(high + 1), all);
    bool ok = true;
    u32 cursor = 0;  // syllables come grouped in the order of the bars list
    for (u32 key : bars) {
        u32 bar = key & 0xFFFFFFu, verse = key >> 24;
        int shown = int(shownBar(doc, bar));
        i64 start = doc.meter.barStart(bar), end = start + doc.meter.barLength(bar);
        auto before = [](const PlacedNote& n, i64 t) { return n.tick < t; };
        const PlacedNote* past = all.end();
        const PlacedNote* from = std::lower_bound(static_cast<const PlacedNote*>(all.begin()), past, start, before);
        const PlacedNote* to = std::lower_bound(from, past, end, before);
        // A view into `all` without a copy; it owns nothing and must not be used after `all` is
        // released.
        struct Run {
            const PlacedNote* items;
            u32 count;
            const PlacedNote& operator[](u32 i) const { return items[i]; }
        } notes{from, u32(to - from)};
        u32 moments = 0;
        // Counts distinct ticks, not notes: a chord of three and a single note later make two
        // moments.
        for (u32 i = 0; i < notes.count; ++i)
            if (i == 0 || notes[i].tick != notes[i - 1].tick) ++moments;
        u32 first = cursor;
        while (cursor < syllables.count && syllables[cursor].bar == bar && syllables[cursor].verse == verse) ++cursor;
        u32 count = cursor - first;
        // Too many syllables are refused before this bar is touched, though bars earlier in the
        // list are already set. Fewer are accepted, and the moments left over are emptied.
        if (count > moments) {
            failf(error, capacity,
                  "bar %d lyrics: %u syllables, and the voice starts %u notes there (a syllable a moment; \"_\" a "
                  "moment that sings nothing)",
                  shown, count, moments);
            ok = false;
            break;
        }
        u32 moment = 0;
        for (u32 i = 0; i < notes.count; ++moment) {
            u32 j = i;
            for (; j < notes.count && notes[j].tick == notes[i].tick; ++j) {
                const char* text = "";
                bool hyphen = false;
                bool taking = moment < count;
                // The first note of the moment takes the syllable and the others get empty text,
                // which clears an old syllable from elsewhere in the chord. With "la" for a chord
                // of three and a later single note, one note gets "la" and three are emptied.
                if (taking && j == i && !syllables[first + moment].empty) {
                    text = syllables[first + moment].text;
                    hyphen = syllables[first + moment].hyphen != 0;
                }
                if (setVerse(editor, notes[j].note, verse, text, hyphen) != kEditDone) {
                    // The first failure alone is worded; the rest of the bar is still gone through
                    // before the outer loop stops.
                    if (ok)
                        failf(error, capacity,
                              taking ? "bar %d lyrics: a syllable couldn't be set"
                                     : "bar %d lyrics: a syllable couldn't be taken off",
                              shown);
                    ok = false;
                }
            }
            i = j;
        }
        if (!ok) break;
    }
    all.release();
    return ok;
}

}  // namespace vx
