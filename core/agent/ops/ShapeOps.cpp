// The six shape ops over a selection. Every op reads what it needs of a note
// at its entry in the picked list and writes through the Editor; the op
// engine's step takes everything back on a refusal.
#include "core/agent/ops/ShapeOps.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/ops/Selection.h"
#include "core/base/Arena.h"
#include "core/base/Sentences.h"
#include "core/base/Sort.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Several words may share a velocity ("p" and "piano" are both 47). Lookups go through sameOpWord,
// so "Mezzo_Piano" finds the "mezzo piano" row.
struct Level {
    const char* word;
    i32 velocity;
};
// Dynamic words and the velocity each stands for; the first eight are the
// levels dynamicWord names.
const Level kLevels[] = {
    {"ppp", 15},        {"pp", 31},          {"p", 47},           {"mp", 63},          {"mf", 79},
    {"f", 95},          {"ff", 111},         {"fff", 127},        {"pianissimo", 31},  {"piano", 47},
    {"mezzo piano", 63}, {"mezzo forte", 79}, {"forte", 95},       {"fortissimo", 111},
};

// The members of a select object that the op may carry at its top level.
const char* const kSelectFields[] = {"track", "tracks", "bars",  "voice", "pitch", "beats", "velocity",
                                     "marks", "lane",   "lanes", "tones", "top",   "notes"};
// Any of these at the top level makes the op its own select object.
const char* const kSelectTriggers[] = {"track", "bars", "notes", "pitch", "beats", "lane"};

// What one run of an op works with, built on the stack by agentShapeOp once the selection has
// succeeded with at least one note. It owns nothing: each pointer belongs to the caller or to
// agentShapeOp. A run either appends its account to `text` and returns true, or writes a sentence
// to `error` and returns false.
struct Shape {
    Editor* editor;
    Document* doc;
    JsonValue* op;
    OpsReport* report;
    Array<char>* text;
    char* error;
    u32 size;
    Array<PickedNote>* picked;
};

// " in bar 13" or " in bars 13-20" for the first and last picked notes.
void barsSaid(const Document& doc, const Array<PickedNote>& picked, Array<char>& text) {
    // The first and last entries give the earliest and latest bar only because the picked list is
    // in song order. Their ticks are those read at selection time, so after quantize or humanize
    // the bars named are where the notes were, not where they went.
    if (!picked.count) return;
    u32 a = shownBar(doc, doc.meter.barAt(picked[0].tick));
    u32 b = shownBar(doc, doc.meter.barAt(picked[picked.count - 1].tick));
    if (a == b)
        textAddf(text, " in bar %d", int(a));
    else
        textAddf(text, " in bars %d-%d", int(a), int(b));
}

// False for a handle that is no longer alive and for an entity without note data, so callers must
// test the result before they look at rec->noteBase. The alive test comes first because the read
// relies on the handle.
bool readPicked(const Document& doc, const PickedNote& p, EntityRecord* rec) {
    if (!doc.entities.isAlive(p.note)) return false;
    doc.entities.read(p.note, rec);
    return (rec->mask & kMaskNoteBase) != 0;
}

// A note without an articulation part counts as having no marks. Its flags field is not read,
// since the mask says it isn't filled.
u32 marksOfRecord(const EntityRecord& rec) { return (rec.mask & kMaskArticulations) ? rec.articulations.flags : 0; }

// Infinity and NaN are refused here, so the comparisons and integer conversions that follow a
// passing test work on an ordinary number.
bool isNumber(const JsonValue* v) { return v && v->kind == kJsonNumber && std::isfinite(v->number); }
// A member written as null counts as left out, the same as one that isn't there.
bool present(const JsonValue* v) { return v && v->kind != kJsonNull; }
// A number's integer part, kept within a range where every later sum is defined.
i64 wholePart(f64 x) { return i64(x > 1e9 ? 1e9 : x < -1e9 ? -1e9 : x); }

// --- velocity ----------------------------------------------------------------------

const char* const kLevelsMessage = "a velocity 1-127 or a dynamic (ppp pp p mp mf f ff fff)";

// The velocities being worked out, one per picked note, beside each note's
// pitch (-1 for a drum hit or a note that is gone), and what the steps did.
struct VelocityWork {
    // Index i here, in `pitch` and in the picked list is the same note. The values are wide and
    // unbounded while the steps run; only writeVelocities brings them into 1-127.
    Array<i64> w;
    Array<i32> pitch;
    bool any;    // a step was asked for
    bool curve;  // from/to gave a curve from `from` to `to`
    // Meaningful only when `curve` is set; kept after curveStep so that the closing sentence can
    // name both ends.
    i64 from, to;
    u32 accented;
};

// Pushes one entry to each array for every picked note, even one that can't be read, because the
// later steps index them by position in the picked list.
void readVelocities(const Shape& s, VelocityWork& v) {
    const Document& doc = *s.doc;
    for (const PickedNote& p : *s.picked) {
        EntityRecord rec;
        bool note = readPicked(doc, p, &rec);
        v.w.push(note ? rec.noteBase.velocity : 0);
        // A drum hit's pitch names an instrument rather than a height, so it gets -1 and can't win
        // a "peak" or "bar_peaks" accent.
        v.pitch.push(note && doc.tracks[p.track].kind != kKindDrums ? i32(rec.noteBase.pitch) : -1);
    }
}

// "set", then "scale", then "add".
bool levelSteps(Shape& s, VelocityWork& v) {
    // The three steps run on the same numbers without limits in between, so an overshoot can be
    // brought back: 120 scaled by 150 is 180, and an add of -60 then gives 120. With set 80, scale
    // 50 and add 10 the result is 80, 40, 50.
    const u32 n = v.w.count;
    JsonValue* set = s.op->get("set");
    if (present(set)) {
        v.any = true;
        i32 level = agentVelocityOf(set);
        if (level < 0) return failWith(s.error, s.size, "set: %s", kLevelsMessage);
        for (u32 i = 0; i < n; ++i) v.w[i] = level;
    }
    JsonValue* scale = s.op->get("scale");
    if (isNumber(scale)) {
        v.any = true;
        if (scale->number <= 0 || scale->number > 400)
            return failWith(s.error, s.size, "scale: a percentage (85: a little softer, 120: louder)");
        for (u32 i = 0; i < n; ++i) v.w[i] = i64(std::lround(f64(v.w[i]) * scale->number / 100));
    }
    JsonValue* add = s.op->get("add");
    if (isNumber(add)) {
        v.any = true;
        for (u32 i = 0; i < n; ++i) v.w[i] += wholePart(add->number);
    }
    return true;
}

// The median of the velocities so far: where a curve end left out starts.
i64 medianVelocity(const Document& doc, const Array<i64>& w) {
    const u32 n = w.count;
    Array<u32> order;
    order.init(doc.alloc);
    for (u32 i = 0; i < n; ++i) order.push(i);
    stableSort(order, [&](u32 a, u32 b) { return w[a] < w[b]; });
    i64 median = n ? w[order[n / 2]] : 0;
    order.release();
    return median;
}

// "from" and "to": a ramp or an arch over the picked notes' time. Notes that
// lie within 16 of each other keep their accents against the median.
bool curveStep(Shape& s, VelocityWork& v) {
    JsonValue* fromValue = s.op->get("from");
    JsonValue* toValue = s.op->get("to");
    if (!present(fromValue) && !present(toValue)) return true;
    // The median is taken after set, scale and add have run, so an end left out starts from the
    // velocities those steps produced, not from the stored ones.
    v.any = v.curve = true;
    const Array<PickedNote>& picked = *s.picked;
    const u32 n = v.w.count;
    const i64 median = medianVelocity(*s.doc, v.w);
    // The result is -1 for a value that is neither a velocity nor a dynamic, which the check below
    // turns into a refusal. A median never goes through agentVelocityOf and may lie outside 1-127
    // at this point.
    v.from = present(fromValue) ? agentVelocityOf(fromValue) : median;
    v.to = present(toValue) ? agentVelocityOf(toValue) : median;
    bool ok = true;
    if (v.from < 0 || v.to < 0) ok = failWith(s.error, s.size, "from and to: %s", kLevelsMessage);
    const char* shape = s.op->str("shape", "ramp");
    bool arch = sameOpWord(shape, "arch") || sameOpWord(shape, "swell") || sameOpWord(shape, "dip") ||
                sameOpWord(shape, "hairpin");
    bool ramp = sameOpWord(shape, "ramp") || sameOpWord(shape, "crescendo") || sameOpWord(shape, "diminuendo") ||
                sameOpWord(shape, "linear");
    if (ok && !arch && !ramp)
        ok = failWith(s.error, s.size,
                      "shape: \"ramp\" (from \xE2\x86\x92 to) or \"arch\" (from \xE2\x86\x92 to in the middle "
                      "\xE2\x86\x92 from)");
    // Leaves before picked[0] and picked[n - 1] are read, which an empty list doesn't have.
    if (!ok || !n) return ok;
    // Song order makes these the earliest and latest ticks, so x below runs from 0 to 1.
    i64 t0 = picked[0].tick, t1 = picked[n - 1].tick;
    i64 smallest = 127, largest = 0;
    // The spread decides whether accents survive. Velocities of 60-76 differ by 16 and keep their
    // distance from the median; 60-77 differ by 17 and are replaced by the bare curve.
    for (i64 w : v.w) {
        if (w < smallest) smallest = w;
        if (w > largest) largest = w;
    }
    bool keepAccents = largest - smallest <= 16;
    for (u32 i = 0; i < n; ++i) {
        // When all notes share one moment there is no span to divide by, and x is 1: a ramp then
        // gives `to`, while the arch line turns x into 0 and gives `from`.
        f64 x = t1 <= t0 ? 1.0 : f64(picked[i].tick - t0) / f64(t1 - t0);
        // Folds 0..1 into up and back down: 0 gives 0, 0.5 gives 1, 1 gives 0. From 47 to 95 over
        // ticks 0, 480 and 960, a ramp gives 47, 71, 95 and an arch 47, 95, 47.
        if (arch) x = 1 - std::fabs(2 * x - 1);
        f64 level = f64(v.from) + x * f64(v.to - v.from);
        // With a median of 64, a note at 70 sits 6 above the curve wherever it falls: where the
        // curve says 80 it becomes 86.
        if (keepAccents) level += f64(v.w[i] - median);
        v.w[i] = i64(std::lround(level));
    }
    return true;
}

// The highest picked pitch at its first moment: every note of that pitch there.
void peakHits(const Array<PickedNote>& picked, const Array<i32>& pitch, Array<u8>& hit) {
    const u32 n = picked.count;
    i32 highest = -1;
    for (i32 p : pitch)
        if (p > highest) highest = p;
    for (u32 i = 0; highest >= 0 && i < n; ++i) {
        if (pitch[i] != highest) continue;
        for (u32 j = i; j < n && picked[j].tick == picked[i].tick; ++j)
            if (pitch[j] == highest) hit[j] = 1;
        break;
    }
}

// Grouped by track and bar: in each, the highest pitch at its earliest tick.
void barPeakHits(const Document& doc, const Array<PickedNote>& picked, const Array<i32>& pitch, Array<u8>& hit) {
    const u32 n = picked.count;
    Array<u32> order;
    Array<u32> barOf;
    order.init(doc.alloc);
    barOf.init(doc.alloc);
    for (u32 i = 0; i < n; ++i) {
        // Pushed for every note, pitched or not, because barOf is looked up by picked index; only
        // `order` leaves out the notes without a pitch.
        barOf.push(doc.meter.barAt(picked[i].tick));
        if (pitch[i] >= 0) order.push(i);
    }
    // Picked order mixes the tracks along the timeline. Sorting by track, then bar, puts each
    // group in one unbroken run, which the loop below depends on.
    stableSort(order, [&](u32 a, u32 b) {
        return picked[a].track != picked[b].track ? picked[a].track < picked[b].track : barOf[a] < barOf[b];
    });
    for (u32 i = 0; i < order.count;) {
        u32 j = i;
        i32 best = -1;
        i64 at = 0;
        for (; j < order.count && picked[order[j]].track == picked[order[i]].track &&
               barOf[order[j]] == barOf[order[i]];
             ++j) {
            u32 k = order[j];
            // Equal pitches fall back to the earlier tick. In a bar with 72 at tick 0 and 74 at
            // ticks 480 and 960, `best` ends as 74 and `at` as 480, so only the note at 480 is
            // marked. Two notes of pitch 74 at 480 in one track would both be marked.
            if (pitch[k] > best || (pitch[k] == best && picked[k].tick < at)) {
                best = pitch[k];
                at = picked[k].tick;
            }
        }
        for (u32 k = i; k < j; ++k)
            if (pitch[order[k]] == best && picked[order[k]].tick == at) hit[order[k]] = 1;
        i = j;
    }
    barOf.release();
    order.release();
}

// "accent": the notes it names get "amount" more, and with "mark" an accent
// mark.
bool accentStep(Shape& s, VelocityWork& v) {
    JsonValue* accent = s.op->get("accent");
    if (!present(accent)) return true;
    v.any = true;
    const Document& doc = *s.doc;
    const Array<PickedNote>& picked = *s.picked;
    const u32 n = picked.count;
    // Anything but a string matches none of the words below and ends in the refusal.
    const char* word = accent->kind == kJsonString ? accent->string : "";
    Array<u8> hit;
    hit.init(doc.alloc);
    hit.pushZeroed(n);
    bool ok = true;
    if (sameOpWord(word, "peak") || sameOpWord(word, "highest") || sameOpWord(word, "top")) {
        peakHits(picked, v.pitch, hit);
    } else if (sameOpWord(word, "bar peaks")) {
        barPeakHits(doc, picked, v.pitch, hit);
    } else if (sameOpWord(word, "downbeats") || sameOpWord(word, "downbeat")) {
        Beats down{kBeatsDown, 0};
        for (u32 i = 0; i < n; ++i) hit[i] = beatMatches(doc, down, picked[i].tick);
    } else {
        ok = failWith(s.error, s.size,
                      "accent: \"peak\" (the highest picked note), \"bar_peaks\" (each bar's highest) or "
                      "\"downbeats\"");
    }
    i64 amount = s.op->integer("amount", 20);
    // Keeps the sum in v.w far from overflow for any number given. A negative amount is allowed
    // and makes the named notes softer.
    if (amount > 1000) amount = 1000;
    if (amount < -1000) amount = -1000;
    bool mark = s.op->flag("mark", false);
    for (u32 i = 0; ok && i < n; ++i) {
        if (!hit[i]) continue;
        ++v.accented;
        v.w[i] += amount;
        if (mark) {
            EntityRecord rec;
            if (!readPicked(doc, picked[i], &rec)) continue;
            // The marks already on the note are passed along with the new one, since
            // setArticulation is given the note's whole set of flags.
            if (setArticulation(*s.editor, picked[i].note, marksOfRecord(rec) | 0x1000) != kEditDone)
                ok = failWith(s.error, s.size, "the accent mark couldn't be put on a note");
        }
    }
    hit.release();
    return ok;
}

// Writes the velocities, each within 1-127, and says what was done.
bool writeVelocities(Shape& s, const VelocityWork& v) {
    const Document& doc = *s.doc;
    const Array<PickedNote>& picked = *s.picked;
    const u32 n = picked.count;
    // Starting at the opposite ends lets the first limited velocity replace both, so low and high
    // describe what was written, not what the steps worked out.
    i64 low = 127, high = 1;
    for (u32 i = 0; i < n; ++i) {
        // The one place where the range is enforced: a worked-out 140 is stored as 127 and -5 as
        // 1.
        i64 w = v.w[i] < 1 ? 1 : v.w[i] > 127 ? 127 : v.w[i];
        if (w < low) low = w;
        if (w > high) high = w;
        if (setVelocity(*s.editor, picked[i].note, int(w)) != kEditDone)
            return failWith(s.error, s.size, "a note's velocity couldn't be set");
    }
    Array<char>& t = *s.text;
    textAddf(t, "%s%u notes", kDot, n);
    barsSaid(doc, picked, t);
    if (v.curve)
        textAddf(t, "%s%s %d \xE2\x86\x92 %s %d", kDot, dynamicWord(i32(v.from)), int(v.from), dynamicWord(i32(v.to)),
                 int(v.to));
    if (v.accented) textAddf(t, "%s%u accented", kDot, v.accented);
    textAddf(t, "%svelocities now %d-%d", kDot, int(low), int(high));
    const ScoreStyle* style = doc.scoreStyle();
    if (style && style->dynamics == 0) textAdd(t, " (the Score writes its dynamics and hairpins from them)");
    return true;
}

bool velocityOp(Shape& s) {
    // The braces start every flag and counter at zero or false, which the steps count on. After
    // this there is a single way out, so a refusal in any step still releases both arrays.
    VelocityWork v{};
    v.w.init(s.doc->alloc);
    v.pitch.init(s.doc->alloc);
    readVelocities(s, v);
    // The order matters: the curve reads the levels left by set, scale and add, and the accent is
    // added on top of the curve, so it isn't smoothed away. The first step to refuse stops the
    // rest.
    bool ok = levelSteps(s, v) && curveStep(s, v) && accentStep(s, v);
    if (ok && !v.any) ok = failWith(s.error, s.size, "velocity: set, scale, add, from/to (a curve) or accent");
    if (ok) ok = writeVelocities(s, v);
    v.w.release();
    v.pitch.release();
    return ok;
}

// --- quantize ----------------------------------------------------------------------

bool quantizeOp(Shape& s) {
    const Document& doc = *s.doc;
    const char* gridText = s.op->str("grid", "");
    i64 grid = parseDuration(gridText);
    if (grid <= 0)
        return failWith(s.error, s.size,
                        "grid: a duration (s a 16th, e an eighth, e/3 an eighth triplet, q a quarter)");
    // Written as !(strength > 0) so that a NaN is refused too, which a plain <= 0 would let
    // through.
    f64 strength = s.op->num("strength", 100);
    if (!(strength > 0) || strength > 100)
        return failWith(s.error, s.size, "strength: 1-100 (%%: how far each note goes to the grid)");
    u32 moved = 0, stayed = 0;
    for (const PickedNote& p : *s.picked) {
        const DocContent* content = doc.content(p.content);
        EntityRecord rec;
        if (!content || !readPicked(doc, p, &rec)) continue;
        // The grid is counted from the start of the note's bar, not from the start of the song, so
        // it begins anew at each barline even when a bar isn't a whole number of grid steps.
        i64 b = doc.meter.barStart(doc.meter.barAt(p.tick));
        i64 k = std::llround(f64(p.tick - b) / f64(grid));
        // Strength scales the distance, not the target. In a bar starting at 0 with a grid of 240,
        // a note at 250 has k = 1 and a distance of -10: strength 100 moves it by -10 to 240,
        // strength 50 by -5 to 245. A distance that rounds to 0 counts as neither moved nor
        // stayed.
        i64 d = std::llround(f64(b + k * grid - p.tick) * strength / 100);
        if (d == 0) continue;
        // The tick is on the song's timeline but the stored start is relative to the clip content,
        // so the same shift is applied to the stored start. It must stay within the content, from
        // 0 up to but not including its length.
        i64 start = rec.noteBase.start + d;
        if (start < 0 || start >= content->length || moveNote(*s.editor, p.note, start) != kEditDone)
            ++stayed;
        else
            ++moved;
    }
    Array<char>& t = *s.text;
    textAddf(t, "%s%u of %u notes moved to the %s grid", kDot, moved, s.picked->count, gridText);
    barsSaid(doc, *s.picked, t);
    if (stayed) textAddf(t, "%s%u stayed (the grid point is past their clip's edge)", kDot, stayed);
    return true;
}

// --- humanize ----------------------------------------------------------------------

// A number in [0, 1) from the splitmix64 output of the state x: the same x
// gives the same number on every machine.
f64 unitAt(u64 x) {
    u64 z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    // The shift keeps the top 53 bits and the factor is 2 to the power -53. A double holds every
    // such value exactly, so the result can't round up to 1.
    return f64(z >> 11) * (1.0 / 9007199254740992.0);
}

bool humanizeOp(Shape& s) {
    const Document& doc = *s.doc;
    f64 timing = s.op->num("timing", 10);
    if (timing < 0 || timing > 60) return failWith(s.error, s.size, "timing: 0-60 (ms early or late, at most)");
    f64 vel = s.op->num("velocity", 8);
    if (vel < 0 || vel > 40) return failWith(s.error, s.size, "velocity: 0-40 (\xC2\xB1 at most)");
    u64 seed = u64(s.op->integer("seed", 1));
    const TempoMap& tempo = doc.playingTempo();
    const Array<PickedNote>& picked = *s.picked;
    for (u32 i = 0; i < picked.count; ++i) {
        const PickedNote& p = picked[i];
        const DocContent* content = doc.content(p.content);
        EntityRecord rec;
        if (!content || !readPicked(doc, p, &rec)) continue;
        // Two seeds for the random numbers: t differs from note to note, while m is made only from
        // the track, the tick and the user's seed, so notes of one track at one tick get the same
        // m.
        u64 t = (2 * u64(i)) ^ seed ^ (u64(p.note.index) << 20);
        u64 m = (u64(p.track) << 48) ^ (seed * 0x100000001B3ull) ^ u64(u32(p.tick));
        int velocity = rec.noteBase.velocity;
        if (timing > 0) {
            // Most of the offset is shared by the notes of one moment of one
            // track, so a chord moves nearly together.
            f64 offset = timing / 1000 *
                         (0.85 * (unitAt(m) + unitAt(m ^ 0xA5A5A5A5ull) - 1) +
                          0.15 * (unitAt(t) + unitAt(t ^ 0x5A5A5A5Aull) - 1));
            // The offset is in seconds, so it goes through the tempo map and back: the same
            // milliseconds cover more ticks where the tempo is faster. A time before the song's
            // start is held at 0.
            f64 seconds = tempo.secondsAt(f64(p.tick)) + offset;
            i64 tick = std::llround(tempo.tickAt(seconds > 0 ? seconds : 0));
            if (tick != p.tick) {
                i64 start = rec.noteBase.start + (tick - p.tick);
                // A shift that would leave the clip content is dropped and the note keeps its
                // start; its velocity is still varied below.
                if (start >= 0 && start < content->length) moveNote(*s.editor, p.note, start);
            }
        }
        if (vel > 0) {
            // Maps the unit number to -1..1 and scales it, so velocity 8 moves a note by at most 8
            // either way before the limit to 1-127. It draws on t alone, so the notes of a chord
            // vary separately.
            i64 v = velocity + std::lround((2 * unitAt(t ^ 0x3C3C3C3Cull) - 1) * vel);
            setVelocity(*s.editor, p.note, int(v < 1 ? 1 : v > 127 ? 127 : v));
        }
    }
    Array<char>& t = *s.text;
    textAddf(t, "%s%u notes%s\xC2\xB1%g ms, \xC2\xB1%g velocity (seed %llu: the same seed, the same take)", kDot,
             picked.count, kDot, timing, vel, (unsigned long long)seed);
    barsSaid(doc, picked, t);
    if (timing > 0)
        textAddf(t,
                 "%sthe notes are written off the grid now (the reads say their ticks); set_sound's params "
                 "{\"humanize\": 40} loosens the playing instead, the written notes kept",
                 kDot);
    return true;
}

// --- length ------------------------------------------------------------------------

bool lengthOp(Shape& s) {
    const Document& doc = *s.doc;
    // Values of zero or less mean "not asked for"; each given value is checked to be positive, so
    // the test further down can tell that none was given.
    i64 set = -1;
    f64 scale = 0, legato = 0;
    JsonValue* setValue = s.op->get("set");
    if (setValue && setValue->kind == kJsonString) {
        set = parseLength(setValue->string);
        if (set <= 0) return failWith(s.error, s.size, "set: a length (e, q., h+q, :700)");
    }
    JsonValue* scaleValue = s.op->get("scale");
    if (present(scaleValue)) {
        if (!isNumber(scaleValue) || scaleValue->number <= 0 || scaleValue->number > 400)
            return failWith(s.error, s.size, "scale: a percentage (50 halves each note)");
        scale = scaleValue->number;
    }
    JsonValue* legatoValue = s.op->get("legato");
    if (present(legatoValue)) {
        if (legatoValue->kind == kJsonBoolean && legatoValue->boolean)
            legato = 100;
        else if (isNumber(legatoValue))
            legato = legatoValue->number;
        if (!(legato > 0) || legato > 100)
            return failWith(s.error, s.size, "legato: true, or 1-100 (%% of the way to the next note)");
    }
    if (set <= 0 && scale <= 0 && legato <= 0)
        return failWith(s.error, s.size, "length: set, scale or legato (staccato is a mark: articulate add st)");
    // The notes of the voice last looked at, kept between picked notes so that a run of notes in
    // one voice lists it once. Resizing changes lengths, not starts, so the list stays usable
    // while this loop writes.
    Array<PlacedNote> voiceList;
    voiceList.init(doc.alloc);
    u32 listedVoice = 0;
    u32 changed = 0, kept = 0;
    i64 songEnd = doc.meter.barStart(songBarCount(doc) + 1);
    for (const PickedNote& p : *s.picked) {
        EntityRecord rec;
        if (!readPicked(doc, p, &rec)) continue;
        i64 L = 0;
        if (legato > 0) {
            if (p.voice != listedVoice || !voiceList.count) {
                voiceNotes(doc, p.voice, 0, songEnd, voiceList);
                listedVoice = p.voice;
            }
            u32 lo = 0, hi = voiceList.count;
            // Finds the first note in the voice that starts strictly later, which needs the list
            // in tick order. Testing with <= steps over the other notes of the same chord, so each
            // chord note reaches to the next moment rather than getting length 0.
            while (lo < hi) {
                u32 mid = lo + (hi - lo) / 2;
                if (voiceList[mid].tick <= p.tick)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            // The voice's last moment has no next note to reach, so those notes keep their length
            // and are counted neither as changed nor as kept.
            if (lo == voiceList.count) continue;
            // Legato takes the place of set and scale when given together. With the next note 480
            // ticks later, 100 gives a length of 480 and 90 gives 432.
            L = std::llround(f64(voiceList[lo].tick - p.tick) * legato / 100);
        } else {
            // Set comes first and scale works on its result: a set length of 480 with scale 50
            // gives 240. With scale alone the note's own length is scaled.
            L = set > 0 ? set : rec.noteBase.length;
            if (scale > 0) L = std::llround(f64(L) * scale / 100);
        }
        // A length can't fall below one tick, however small the percentage.
        if (L < 2) L = 1;
        if (L == rec.noteBase.length) continue;
        if (resizeNote(*s.editor, p.note, L) == kEditDone)
            ++changed;
        else
            ++kept;
    }
    voiceList.release();
    Array<char>& t = *s.text;
    textAddf(t, "%s%u of %u notes' lengths changed", kDot, changed, s.picked->count);
    barsSaid(doc, *s.picked, t);
    if (kept) textAddf(t, "%s%u kept theirs (it would pass their clip's end)", kDot, kept);
    return true;
}

// --- articulate ----------------------------------------------------------------------

// The marks any track may carry; the others are a fretted part's.
u32 anyTrackMarks() {
    return markFlag("ac") | markFlag("mc") | markFlag("st") | markFlag("te") | markFlag("fe") | markFlag("gh") |
           markFlag("~");
}

// Turns a member into mark flags. It accepts one string or an array of strings; a member left out
// leaves *flags at 0 and succeeds, so the caller decides whether having neither add nor remove is
// an error.
bool marksArg(JsonValue* op, const char* field, u32* flags, char* error, u32 size) {
    *flags = 0;
    JsonValue* v = op->get(field);
    const char* words[24];
    u32 count = 0;
    if (present(v)) {
        if (v->kind == kJsonString) {
            words[count++] = v->string;
        } else if (v->kind == kJsonArray) {
            for (JsonValue* e = v->child; e && count < 24; e = e->next) {
                if (e->kind != kJsonString) return failWith(error, size, "%s: [\"st\", \"ac\"]", field);
                words[count++] = e->string;
            }
        } else {
            return failWith(error, size, "%s: [\"st\", \"ac\"]", field);
        }
    }
    static const struct {
        const char* word;
        const char* mark;
    } kLong[] = {{"staccato", "st"}, {"accent", "ac"}, {"tenuto", "te"}, {"marcato", "mc"}};
    for (u32 i = 0; i < count; ++i) {
        // The short mark names are tried first, and the long words only when that finds nothing,
        // so "st" and "staccato" give the same flag.
        u32 bit = markFlag(words[i]);
        for (u32 k = 0; !bit && k < 4; ++k)
            if (sameOpWord(words[i], kLong[k].word)) bit = markFlag(kLong[k].mark);
        if (!bit && sameOpWord(words[i], "legato"))
            return failWith(error, size, "%s: legato is a slur (the slur op) or the length op's legato", field);
        if (!bit)
            return failWith(error, size, "%s: \"%s\" isn't a mark (ac mc st te fe gh ~ on any track)", field, words[i]);
        *flags |= bit;
    }
    return true;
}

bool articulateOp(Shape& s) {
    const Document& doc = *s.doc;
    u32 add = 0, remove = 0;
    if (!marksArg(s.op, "add", &add, s.error, s.size)) return false;
    if (!marksArg(s.op, "remove", &remove, s.error, s.size)) return false;
    if (!add && !remove) return failWith(s.error, s.size, "articulate: add or remove marks ([\"st\"])");
    // Only added marks are checked: taking a fretted mark off is allowed on any track.
    u32 fretted = add & ~anyTrackMarks();
    if (fretted) {
        // Runs over the whole selection before the first mark is written, so one unfretted track
        // refuses the op with no marks changed by it.
        for (const PickedNote& p : *s.picked) {
            const Track& track = doc.tracks[p.track];
            if (track.kind == kKindStrings) continue;
            Array<char> words;
            words.init(doc.alloc);
            marksText(fretted, words);
            failWith(s.error, s.size,
                     "t%u \"%s\" isn't fretted: %s are a fretted part's (ac mc st te fe gh ~ go on any track)",
                     trackLabel(doc, p.track), track.name, textCStr(words));
            // Released only after failWith has formatted the sentence, because the text it prints
            // lives in this array.
            words.release();
            return false;
        }
    }
    u32 changed = 0;
    for (const PickedNote& p : *s.picked) {
        EntityRecord rec;
        if (!readPicked(doc, p, &rec)) continue;
        u32 before = marksOfRecord(rec);
        // Remove is applied last, so a mark named in both add and remove ends up off. Marks named
        // in neither stay: a note with st, given add ac and remove st, ends with ac, and its other
        // marks are untouched.
        u32 after = (before | add) & ~remove;
        if (after == before) continue;
        if (setArticulation(*s.editor, p.note, after) != kEditDone)
            return failWith(s.error, s.size, "a note's marks couldn't be changed");
        ++changed;
    }
    Array<char>& t = *s.text;
    textAddf(t, "%s%u of %u notes changed", kDot, changed, s.picked->count);
    if (add) {
        textAdd(t, kDot);
        marksText(add, t);
        textAdd(t, " added");
    }
    if (remove) {
        textAdd(t, kDot);
        marksText(remove, t);
        textAdd(t, " taken off");
    }
    barsSaid(doc, *s.picked, t);
    return true;
}

// --- slur ----------------------------------------------------------------------------

bool slurOp(Shape& s) {
    const Document& doc = *s.doc;
    const Array<PickedNote>& picked = *s.picked;
    Array<char>& t = *s.text;
    if (s.op->flag("remove", false)) {
        Array<Handle> handles;
        handles.init(doc.alloc);
        for (const PickedNote& p : picked) handles.push(p.note);
        u32 ids[kMaxSlursRemoved];
        // Counted before the removal, because afterwards there would be nothing left to count for
        // the sentence. When no slur touches the notes the Editor isn't called and the op still
        // succeeds, reporting 0.
        u32 touching = slursTouching(doc, handles.items, handles.count, ids, kMaxSlursRemoved);
        bool ok = true;
        if (touching && removeSlurs(*s.editor, handles.items, handles.count) != kEditDone)
            ok = failWith(s.error, s.size, "the slurs couldn't be taken off");
        handles.release();
        if (ok) textAddf(t, "%s%u slur%s taken off", kDot, touching, plural(touching));
        return ok;
    }
    const char* each = s.op->str("each", "all");
    bool byBar = false;
    if (sameOpWord(each, "bar") || sameOpWord(each, "bars"))
        byBar = true;
    else if (!sameOpWord(each, "all") && !sameOpWord(each, "clip"))
        return failWith(s.error, s.size,
                        "each: \"all\" (one slur over the picked notes in each clip) or \"bar\"");
    // Groups: the picked notes of one content (and bar), in the order their
    // first note was picked.
    Array<u32> order;
    Array<u32> barOf;
    order.init(doc.alloc);
    barOf.init(doc.alloc);
    for (u32 i = 0; i < picked.count; ++i) {
        order.push(i);
        // Zero for every note unless slurs go by bar, which makes the bar comparisons below always
        // equal and leaves the content alone to form the groups.
        barOf.push(byBar ? doc.meter.barAt(picked[i].tick) : 0);
    }
    // A slur joins notes of one content, so that is the first key. The sort must be stable: within
    // a group the indexes stay ascending, which makes order[i] the group's earliest picked entry.
    stableSort(order, [&](u32 a, u32 b) {
        return picked[a].content != picked[b].content ? picked[a].content < picked[b].content : barOf[a] < barOf[b];
    });
    struct Group {
        u32 firstPicked;  // the group's first entry in picked order
        u32 first;        // earliest tick, first listed among equals
        u32 last;         // latest tick, first listed among equals
    };
    Array<Group> groups;
    groups.init(doc.alloc);
    for (u32 i = 0; i < order.count;) {
        u32 j = i;
        Group g{order[i], order[i], order[i]};
        for (; j < order.count && picked[order[j]].content == picked[order[i]].content &&
               barOf[order[j]] == barOf[order[i]];
             ++j) {
            u32 k = order[j];
            // Strict comparisons keep the first listed note when several share the earliest or
            // latest tick, so a chord at either end always gives the same note.
            if (picked[k].tick < picked[g.first].tick) g.first = k;
            if (picked[k].tick > picked[g.last].tick) g.last = k;
        }
        groups.push(g);
        i = j;
    }
    Array<u32> groupOrder;
    groupOrder.init(doc.alloc);
    for (u32 i = 0; i < groups.count; ++i) groupOrder.push(i);
    // Sorting by content id lost the order of the song; this brings the groups back to the order
    // in which their first notes were picked, so slurs are added in that order.
    stableSort(groupOrder, [&](u32 a, u32 b) { return groups[a].firstPicked < groups[b].firstPicked; });
    u32 slurs = 0, moments = 0;
    for (u32 gi : groupOrder) {
        const Group& g = groups[gi];
        // The tick test comes first, so the Editor isn't asked for a slur when the group's first
        // and last notes start together.
        if (picked[g.first].tick == picked[g.last].tick ||
            addSlur(*s.editor, picked[g.first].note, picked[g.last].note, 0, 0, nullptr) != kEditDone)
            ++moments;
        else
            ++slurs;
    }
    groupOrder.release();
    groups.release();
    barOf.release();
    order.release();
    if (!slurs) return failWith(s.error, s.size, "no slur: a slur joins notes at two moments or more of one clip");
    textAddf(t, "%s%u slur%s", kDot, slurs, plural(slurs));
    barsSaid(doc, picked, t);
    for (const PickedNote& p : picked)
        if (doc.tracks[p.track].kind == kKindStrings) {
            textAdd(t, " (a fretted part plays a slur's notes legato: hammer-ons and pull-offs on one string)");
            break;
        }
    if (moments) textAddf(t, "%s%u group%s of one moment left", kDot, moments, plural(moments));
    return true;
}

// One row per op: agentShapeOp finds it by exact name and calls `run`. A new op needs only its
// function and a row here, plus `ownField` if one of its own arguments has the name of a select
// field.
struct ShapeRow {
    const char* name;
    bool (*run)(Shape& s);
    const char* ownField;  // a select field the op takes as its own at the top level
};
// The shape ops. "humanize" keeps its "velocity" (how far velocities wander)
// as its own, as "velocity" keeps its own: read as a selection it would pick
// only notes of that velocity.
const ShapeRow kShapeRows[] = {
    {"velocity", velocityOp, "velocity"}, {"quantize", quantizeOp, nullptr},  {"humanize", humanizeOp, "velocity"},
    {"length", lengthOp, nullptr},        {"articulate", articulateOp, "marks"}, {"slur", slurOp, nullptr},
};

}  // namespace

// The range is tested before rounding, so 126.6 becomes 127 but 127.3 and 0.7 are refused with -1.
// A string may be a dynamic word or digits: "f" gives 95 and "90" gives 90.
i32 agentVelocityOf(const JsonValue* value) {
    if (!value) return -1;
    if (value->kind == kJsonNumber) {
        f64 x = value->number;
        return std::isfinite(x) && x >= 1 && x <= 127 ? i32(std::lround(x)) : -1;
    }
    if (value->kind != kJsonString) return -1;
    for (const Level& l : kLevels)
        if (sameOpWord(value->string, l.word)) return l.velocity;
    i32 v = numberValue(value->string);
    return v >= 1 && v <= 127 ? v : -1;
}

// Picks the nearest of the first eight levels, so those rows must stay at the head of kLevels. A
// tie goes to the softer word because only a strictly smaller distance replaces the best: 55 is 8
// away from both p (47) and mp (63) and reads as p.
const char* dynamicWord(i32 velocity) {
    u32 best = 0;
    for (u32 i = 1; i < 8; ++i) {
        i32 d = velocity - kLevels[i].velocity, e = velocity - kLevels[best].velocity;
        if ((d < 0 ? -d : d) < (e < 0 ? -e : e)) best = i;
    }
    return kLevels[best].word;
}

// Finds the op's row, gets or builds its select object, picks the notes, then hands over to the
// op's function. The selection may already have changed clips when a later refusal comes, so the
// caller must undo the step when this returns false.
bool agentShapeOp(Editor& editor, AliasTable& aliases, JsonValue* op, OpsReport& report, Array<char>& text,
                  char* error, u32 size) {
    Document& doc = *editor.document;
    const char* name = op->str("op", "");
    const ShapeRow* row = nullptr;
    for (const ShapeRow& r : kShapeRows)
        if (std::strcmp(r.name, name) == 0) row = &r;
    JsonValue* select = op->get("select");
    // Holds the parsed select object when one is built here. It can go as soon as agentSelectNotes
    // returns, since the picked notes carry handles and ids rather than pointers into the JSON.
    Arena arena;
    arena.init(doc.alloc, 2048);
    if (!select || select->kind == kJsonNull) {
        bool own = false;
        for (const char* f : kSelectTriggers)
            if (present(op->get(f))) own = true;
        if (!own) {
            arena.destroy();
            return failWith(error, size,
                            "select: the notes to %s ({\"track\": \"Flute\", \"bars\": \"13-20\", \"pitch\": \"above "
                            "C5\"}; {\"notes\": [\"#41\"]})",
                            name);
        }
        Array<char> json;
        json.init(doc.alloc);
        textAdd(json, "{");
        bool firstMember = true;
        // Copies the op's select members into a JSON object of their own, so both ways of writing
        // an op go through the same reader. For {"op": "humanize", "track": "Flute", "velocity":
        // 5} the result is {"track": "Flute"}: the op's own velocity stays behind. To select by
        // velocity there, an explicit "select" is needed.
        for (JsonValue* m = op->child; m; m = m->next) {
            const char* key = m->key ? m->key : "";
            bool field = false;
            for (const char* f : kSelectFields)
                if (std::strcmp(f, key) == 0) field = true;
            if (!field || (row && row->ownField && std::strcmp(row->ownField, key) == 0)) continue;
            if (!firstMember) textAdd(json, ",");
            firstMember = false;
            jsonQuote(json, key);
            textAdd(json, ":");
            jsonValueText(json, m);
        }
        textAdd(json, "}");
        select = jsonParse(json.items, json.count, &arena);
        json.release();
    }
    Array<PickedNote> picked;
    picked.init(doc.alloc);
    u32 madeOwn = 0;
    char note[kSelectNoteBytes];
    bool ok = agentSelectNotes(editor, aliases, select, true, picked, &madeOwn, note, sizeof note, error, size);
    arena.destroy();
    // Must run before the op, since the ops write to stored notes: a note placed three times would
    // otherwise get an accent's amount or a quantize shift more than once.
    keepStoredOnce(picked);
    // `note` is read only here, after a successful selection that picked nothing; a malformed
    // select has already put its own reason in `error`.
    if (ok && !picked.count) ok = failWith(error, size, "the selector picks no notes: %s", note);
    if (ok && madeOwn) {
        // Counts once per op, however many clips were made the track's own; the text gives the
        // number of clips.
        ++report.structural;
        textAddf(text, " \xC2\xB7 %u clip%s made the track's own first (linked copies or repeats there)", madeOwn,
                 plural(madeOwn));
    }
    if (ok && !row) ok = failWith(error, size, "unknown op \"%s\"", name);
    if (ok) {
        Shape s{&editor, &doc, op, &report, &text, error, size, &picked};
        ok = row->run(s);
    }
    picked.release();
    return ok;
}

// The op engine's way in: it unpacks the call for agentShapeOp. The editor, aliases, report and
// text are dereferenced unchecked, so the call must have all four set.
bool shapeOp(OpCall& call) {
    return agentShapeOp(*call.editor, *call.aliases, call.op, *call.report, *call.text, call.error, call.size);
}

}  // namespace vx
