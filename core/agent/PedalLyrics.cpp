// Pedal and lyric lines, the writing half.
#include "core/agent/PedalLyrics.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/AgentText.h"
#include "core/base/Text.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/EntityRules.h"
#include "core/model/Lanes.h"

namespace vx {

namespace {

// Tested against a lane's flags in pedalStepsIn, which shifts such values right by 7 bits to bring
// them to the 0-127 scale.
constexpr u8 kLaneWide = 2;  // the lane's values are 14-bit

// The first lane of the track that targets controller 64; a later one for the same controller is
// never looked at. The result points into doc.automationLanes and isn't owned by the caller; null
// when the track has no such lane.
const AutomationLane* sustainLane(const Document& doc, const Track& track) {
    for (const AutomationLane& lane : doc.automationLanes)
        if (lane.trackId == track.id && lane.target == kAutomationCc && lane.number == 64) return &lane;
    return nullptr;
}

// Only these three exact values have a word. Null tells writePedalLine to print the number
// instead, so 63 is written "63" and 64 "half". parsePedalLine maps the same words to the same
// values, so change both together.
const char* pedalWord(u8 value) {
    switch (value) {
        case 0: return "up";
        case 64: return "half";
        case 127: return "down";
        default: return nullptr;
    }
}

// The attribute has the compiler check the arguments from the fourth on against the format. It
// sits on a declaration of its own because GCC doesn't take it after the parameter list of a
// definition.
void failf(char* error, u32 capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void failf(char* error, u32 capacity, const char* format, ...) {
    // Without a buffer the message is dropped, and the parsers still return false. With one,
    // vsnprintf cuts a long message to fit and terminates it.
    if (!error || !capacity) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, capacity, format, args);
    va_end(args);
}

// A bar line counts as blank, so "down@1 | up@3" reads as two words and the '|' has no meaning of
// its own.
bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '|' || c == '\n'; }

// The next word of `*cursor`, NUL-terminated in place; null at the end.
char* nextWord(char** cursor) {
    char* p = *cursor;
    while (*p && separator(*p)) ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* word = p;
    while (*p && !separator(*p)) ++p;
    // The separator is overwritten with the NUL and stepped over. At the end of the text the
    // cursor stays on the terminator, so the next call gives null instead of reading past it.
    if (*p) *p++ = 0;
    *cursor = p;
    return word;
}

bool allDigits(const char* s) {
    // An empty string isn't a number, which makes "@1" (no step) and "down@:" (no ticks) fail in
    // parsePedalLine.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

// Reads one bar's pedal points into steps whose ticks count from the bar's start. `out` is emptied
// first and stays empty without a sustain lane.
void pedalStepsIn(const Document& doc, const Track& track, u32 bar, Array<PedalStep>& out) {
    out.clear();
    const AutomationLane* lane = sustainLane(doc, track);
    if (!lane) return;
    i64 start = doc.meter.barStart(bar), end = start + doc.meter.barLength(bar);
    Array<PlacedPoint> points;
    points.init(doc.alloc);
    doc.placedPoints(lane->id, &points);
    for (const PlacedPoint& p : points) {
        // The bar is half open: a point on the next bar's first tick belongs to that bar, so no
        // point is read twice.
        if (p.tick < start || p.tick >= end || !doc.entities.isAlive(p.point)) continue;
        EntityRecord rec;
        doc.entities.read(p.point, &rec);
        if (!(rec.mask & kMaskAutomationPoint)) continue;
        i32 v = rec.automationPoint.value;
        // 8192 becomes 64 and 16383 becomes 127.
        if (lane->flags & kLaneWide) v >>= 7;
        // Clamped before narrowing, since a plain cast to u8 would wrap 300 round to 44.
        u8 value = u8(v < 0 ? 0 : v > 127 ? 127 : v);
        i64 tick = p.tick - start;
        if (out.count) {
            PedalStep& prev = out[out.count - 1];
            // An up soon followed by a down is folded into one "change": it keeps the tick of the
            // up and takes the value of the down. `out` holds this bar only, so an up at the end
            // of a bar and a down at the start of the next stay two steps.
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

// Writes a place as a beat counted from 1 when it falls on a multiple of an eighth of the beat,
// else as ":" and raw ticks. With a beat of 480 the grid is 60 ticks: tick 1200 gives "3.5", tick
// 100 gives ":100".
void positionText(i64 tick, i64 beat, Array<char>& out) {
    // A beat under 9 ticks uses a grid of 1, which also keeps the remainder below from dividing by
    // zero.
    i64 eighth = beat < 9 ? 1 : beat / 8;
    if (beat <= 0 || tick % eighth != 0) {
        textAddf(out, ":%lld", static_cast<long long>(tick));
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", f64(tick) / f64(beat) + 1);
    u32 n = u32(std::strlen(text));
    while (n > 0 && text[n - 1] == '0') --n;
    // The zeros go first and then the bare point: "3.000" becomes "3." and then "3". The point
    // stops the loop, so "10.000" can't shrink to "1".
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
        // The change is tested first, because its value is 64 or more and would otherwise be
        // written as "half", "down" or a number.
        const char* word = s.change ? "change" : pedalWord(s.value);
        if (word) {
            textAdd(out, word);
        } else {
            textAddf(out, "%u", u32(s.value));
        }
        textAdd(out, "@");
        positionText(s.tick, beat, out);
    }
    bool any = steps.count > 0;
    steps.release();
    return any;
}

// Cuts `text` up in place and appends to `out` without clearing it. On a bad step it gives false
// with the message in `error`, and the steps read before it remain in `out`. A null text is no
// steps and no error.
bool parsePedalLine(const Document& doc, u32 bar, char* text, Array<PedalStep>& out, char* error, u32 capacity) {
    if (!text) return true;
    int shown = int(shownBar(doc, bar));
    i64 length = doc.meter.barLength(bar), beat = doc.meter.beatLength(bar);
    // Starts below 0 so that a first step on tick 0 passes the time order test.
    i64 previous = -1;
    char* cursor = text;
    while (char* word = nextWord(&cursor)) {
        // A lone dash is a placeholder that adds no step.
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
            step.value = 127;
            step.change = 1;
        } else if (allDigits(word) && std::strlen(word) <= 3 && std::atoi(word) <= 127) {
            // At most three digits reach atoi, so it can't overflow; "128" and "0064" both fall
            // through to the error.
            step.value = u8(std::atoi(word));
        } else {
            *at = '@';
            failf(error, capacity, "bar %d pedal: \"%s\": down, up, change, half or a value 0-127, then @ where",
                  shown, word);
            return false;
        }
        // Stays -1 for any place that can't be read, so the one range test below reports it along
        // with places outside the bar.
        i64 tick = -1;
        if (where[0] == ':') {
            // Twelve digits are well inside 64 bits, so atoll can't overflow.
            if (allDigits(where + 1) && std::strlen(where + 1) <= 12) tick = std::atoll(where + 1);
        } else if (*where) {
            char* end = nullptr;
            f64 b = std::strtod(where, &end);
            // strtod also takes signs, "inf" and "nan"; the test of the first character shuts them
            // out, and nothing may follow the number.
            bool plain = end && *end == 0 && ((where[0] >= '0' && where[0] <= '9') || where[0] == '.');
            if (plain && b >= 1 && b < 1e9) {
                f64 t = (b - 1) * f64(beat);
                f64 r = std::floor(t + 0.5);
                // The beat must land on a whole tick, give or take 0.01. With a beat of 480, "2.5"
                // gives 720, while "2.333" gives 639.84 and is refused rather than moved.
                if (std::fabs(t - r) <= 0.01) tick = i64(r);
            }
        }
        if (tick < 0 || tick >= length) {
            failf(error, capacity,
                  "bar %d pedal: \"@%s\": a beat of the bar from 1 (@2.5) or its ticks (@:300), inside the bar",
                  shown, where);
            return false;
        }
        // Strictly later than the step before, so two steps on one tick fail too.
        if (tick <= previous) {
            failf(error, capacity, "bar %d pedal: its steps in time order, one a moment (@%s)", shown, where);
            return false;
        }
        previous = tick;
        step.tick = tick;
        out.push(step);
    }
    return true;
}

// One word makes one syllable: "_" is a note without text, a lone "-" is skipped, and a hyphen at
// the end becomes a flag. `text` is cut in place, and syllables read before an error remain in
// `out`.
bool parseLyricsLine(u32 bar, u32 verse, char* text, Array<LyricSyllable>& out, char* error, u32 capacity) {
    if (!text) return true;
    char* cursor = text;
    while (char* word = nextWord(&cursor)) {
        if (std::strcmp(word, "-") == 0) continue;
        LyricSyllable s{};
        s.bar = bar;
        s.verse = u8(verse);
        u64 n = std::strlen(word);
        if (std::strcmp(word, "_") == 0) {
            s.empty = 1;
        } else {
            // "hel-" is kept as "hel" with the flag set. The hyphen is taken off before the length
            // test, so it doesn't count toward kMaxSyllable.
            if (n >= 2 && word[n - 1] == '-') {
                s.hyphen = 1;
                word[--n] = 0;
            }
            if (n > kMaxSyllable) {
                failf(error, capacity, "lyrics: \"%s\": a syllable a note (at most %u bytes)", word, kMaxSyllable);
                return false;
            }
            std::memcpy(s.text, word, n);
        }
        out.push(s);
    }
    return true;
}

// Gives a bit for each verse from 0 to 4 that has text on some note in the range; verses 0 and 2
// give 1 + 4 = 5, no lyrics give 0.
u32 lyricVerses(const Document& doc, u32 voiceId, i64 from, i64 to) {
    Array<PlacedNote> notes;
    notes.init(doc.alloc);
    voiceNotes(doc, voiceId, from, to, notes);
    u32 bits = 0;
    for (const PlacedNote& p : notes) {
        EntityRecord rec;
        doc.entities.read(p.note, &rec);
        for (u32 v = 0; v <= 4; ++v) {
            const char* text = verseText(rec, v, nullptr);
            if (text && *text) bits |= 1u << v;
        }
    }
    notes.release();
    return bits;
}

// Writes one word for each moment of the voice, "_" where no note has a syllable. The line is
// built apart and only its part up to the last syllable is appended: "la _ le- _" goes out as "la
// _ le-". Gives false and leaves `out` alone when there is no syllable.
bool writeLyricsLine(const Document& doc, u32 voiceId, u32 bar, u32 verse, Array<char>& out) {
    i64 start = doc.meter.barStart(bar), end = start + doc.meter.barLength(bar);
    Array<PlacedNote> notes;
    notes.init(doc.alloc);
    voiceNotes(doc, voiceId, start, end, notes);
    Array<char> line;
    line.init(doc.alloc);
    u32 kept = 0;  // the line's length up to the last moment with a syllable
    bool first = true;
    for (u32 i = 0; i < notes.count;) {
        u32 j = i;
        // The record is read into a local, so the syllable is copied out of it.
        char syllable[24] = {};
        bool found = false, hyphen = false;
        // Notes on one tick are a chord and share a word, the first syllable found. The loop runs
        // on after finding it so that `j` passes the whole chord; this counts on such notes lying
        // next to each other.
        for (; j < notes.count && notes[j].tick == notes[i].tick; ++j) {
            if (found) continue;
            EntityRecord rec;
            doc.entities.read(notes[j].note, &rec);
            bool h = false;
            const char* text = verseText(rec, verse, &h);
            if (text && *text) {
                // Copies at most 23 bytes into a zeroed buffer of 24, so the text stays
                // terminated.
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
    if (kept) textAddBytes(out, line.items, kept);
    line.release();
    notes.release();
    return kept > 0;
}

}  // namespace vx
