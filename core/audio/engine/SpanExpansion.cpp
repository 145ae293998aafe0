// The note half of a snapshot build: clip instances unrolled into passes,
// every note shaped by its techniques and spread into grace, strum, stroke and
// repeat spans, clip modifiers applied, the feel of the route moved in, and
// legato and slides linked between neighbouring notes on a string.
#include <cmath>
#include <cstring>

#include "core/audio/dsp/Approx.h"
#include "core/audio/engine/NoteShaping.h"
#include "core/audio/engine/SnapshotBuild.h"
#include "core/base/Sort.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "core/model/RowRules.h"
#include "core/model/Sounding.h"
#include "core/edit/ChordTimeline.h"
#include "core/smart/SmartCache.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

// Pass numbers are stored as u16, so at most 65535 passes are expanded (numbers 0 to 65534) and
// none wraps. A longer instance is silent after that.
constexpr u64 kMaxPasses = 65535;
// Bounds a tremolo or trill. The copies replace the note, so with a step of 120 ticks nothing
// sounds after the first 122880 ticks of it.
constexpr u32 kMaxRepeats = 1024;
constexpr u32 kLegatoBits = kSpanHammerOn | kSpanPullOff;
constexpr u32 kPickBits = kSpanPickDown | kSpanPickUp;
// What a repeat after the first drops: it is not plucked into or slid into.
constexpr u32 kDropAfterFirst = kSpanHammerOn | kSpanPullOff | kSpanSlideIn | kSpanSlideInAbove;
// What a repeat before the last drops: it does not slide or lead on.
constexpr u32 kDropBeforeLast =
    kSpanSlideOut | kSpanSlideToNext | kSpanShiftSlide | kSpanSlideOutUp | kSpanLegatoSource;
// The song's harmonic position lives in these bits; a span never carries it.
constexpr u32 kHarmonicPosition = 0x1Fu << 26;

// The floor is 1 because expansion reads a velocity of 0 as "not set yet" and then falls back to
// the written one.
u8 clampVelocity(i64 v) { return u8(v < 1 ? 1 : (v > 127 ? 127 : v)); }
u8 clampPitch(i64 p) { return u8(p < 0 ? 0 : (p > 127 ? 127 : p)); }

// What expansion needs to know about one track, looked up once per clip instance or Smart-band
// part. The pointers lead into the document and the snapshot's routes, so neither array may grow
// while this is in use.
struct TrackFacts {
    const Track* track;
    u32 routeIndex;
    const TrackRoute* route;
    bool drums, keys, fretted;
    // Some lane among the first 16 has its solo bit (2) set; stays false on tracks that are not
    // drums.
    bool laneSolo;
    // Passed on to shapeByArticulation, and also decides whether expandNote softens slurred notes.
    bool shapeVelocity;
};

// Bit 1 silences a lane even when bit 2 solos it. If any lane is soloed, those without bit 2 are
// silent too. Lane numbers from 16 up, including 255 for "no string", are never silenced.
bool laneSilenced(const TrackFacts& f, u32 lane) {
    if (!f.drums || lane >= 16) return false;
    u8 flags = f.track->mix[lane].flags;
    return (flags & 1) || (f.laneSolo && !(flags & 2));
}

// Returns false for track id 0, an unknown track, a row past 255, or a silent route that nothing
// needs. The caller must then ignore `f`, which may be half filled.
bool factsFor(SnapshotBuild& b, u32 trackId, TrackFacts* f) {
    const Document& doc = *b.doc;
    i32 at = trackId ? doc.rowIndex(1, trackId, nullptr) : -1;
    // A span names its route in one byte: tracks past the 256th cannot play.
    if (at >= 0 && at < 256) {
        u32 i = u32(at);
        f->track = &doc.tracks.items[i];
        // Routes and tracks share their index: route i belongs to row i of the document's tracks.
        f->routeIndex = i;
        f->route = &b.snap->routes.items[i];
        // A silent track is still expanded when keysADuck holds for it. passOverSpans later marks
        // such spans toMidiOut.
        if (f->route->silent && !keysADuck(&doc, trackId)) return false;
        f->drums = f->track->kind == kKindDrums;
        f->keys = f->track->kind == kKindKeys;
        f->fretted = f->track->kind == kKindStrings;
        f->laneSolo = false;
        u32 lanes = f->track->rowCount < 16 ? f->track->rowCount : 16;
        for (u32 l = 0; f->drums && l < lanes; ++l) f->laneSolo = f->laneSolo || (f->track->mix[l].flags & 2);
        f->shapeVelocity = (f->route->slot == kSlotSoundFont || f->route->slot == kSlotSampleInstrument) && !f->drums;
        return true;
    }
    return false;
}

// Velocity, ticks, seconds and flags stay zero here; callers fill them in and test the zero
// velocity after shaping.
Span baseSpan(const TrackFacts& f, Handle note, u32 instanceId, u16 pass) {
    Span s{};
    s.note = note;
    s.instanceId = instanceId;
    s.pass = pass;
    s.route = u8(f.routeIndex);
    s.channel = f.route->channel;
    s.slot = f.route->slot;
    return s;
}

// Legato from the previous grace made: pullOff when falling, else hammerOn.
u32 legatoFrom(bool haveLast, const GraceNote& last, int lastPitch, int pitch) {
    // Grace flag 2 asks for the legato, while flag 4 (a slide to the next note) overrules it.
    // Equal pitches count as a hammer-on.
    if (!haveLast || !(last.flags & 2) || (last.flags & 4)) return 0;
    return pitch < lastPitch ? kSpanPullOff : kSpanHammerOn;
}

// Seconds from the span's start of a point at `time` thousandths of the note.
f32 curveTime(const SnapshotBuild& b, const Span& s, i64 writtenStart, i64 length, u16 time) {
    // The point is placed from the written start but counted from the sounding start. On a note
    // written at 960 with length 960, time 500 is tick 1440. If graces or a strum delayed the note
    // past a point, that point lands at 0. Going through the tempo map keeps points right across
    // tempo changes.
    f64 t = b.seconds(f64(writtenStart) + f64(time) * f64(length) / 1000.0) - s.start;
    return f32(t < 0 ? 0 : t);
}

// Pitch and level curves travel inside the span, while controller and pressure points go to the
// build's shared list at absolute song times. The span's `start` must already be set, because
// curveTime subtracts it.
void addCurves(SnapshotBuild& b, const TrackFacts& f, const EntityRecord& rec, Span* s, i64 writtenStart, i64 passEnd) {
    const NoteBase& nb = rec.noteBase;
    const Bend* bend = (rec.mask & kMaskBend) ? &rec.bend : nullptr;
    const NoteMods* mods = (rec.mask & kMaskNoteMods) ? &rec.noteMods : nullptr;
    if (bend || mods || nb.detune) {
        u16 times[kPitchCurvePoints];
        float values[kPitchCurvePoints];
        u32 n = notePitchCurve(bend, mods, nb.detune, times, values);
        if (n > 16) n = 16;
        for (u32 k = 0; k < n; ++k) s->bends[k] = CurvePair{curveTime(b, *s, writtenStart, nb.length, times[k]), values[k]};
        s->bendCount = n;
    }
    if (!mods) return;
    u32 count = mods->count < 3 ? mods->count : 3;
    bool level = false;
    for (u32 m = 0; m < count; ++m) {
        const Modifier& mod = mods->modifiers[m];
        u32 points = mod.pointCount < 6 ? mod.pointCount : 6;
        // The first level modifier wins and later ones are ignored. Values are percentages, so 50
        // becomes a factor of 0.5.
        if (mod.kind == 1 && !level) {
            level = true;
            for (u32 k = 0; k < points; ++k)
                s->levels[k] = CurvePair{curveTime(b, *s, writtenStart, nb.length, mod.points[k].time),
                                         f32(mod.points[k].value) / 100.0f};
            s->levelCount = points;
        } else if (mod.kind == 2 || mod.kind == 3) {
            for (u32 k = 0; k < points; ++k) {
                i64 tick = writtenStart + i64(f64(mod.points[k].time) * f64(nb.length) / 1000.0);
                // The first point at or past the pass end stops the list, so a note cut by its
                // pass sends no controller value into what follows.
                if (tick >= passEnd) break;
                KeyedPoint* p = b.keyed.pushZeroed(1);
                p->target = CurveTarget{u8(f.routeIndex), u8(mod.kind == 2 ? kCurveCc : kCurvePressure),
                                        u8(mod.kind == 2 ? mod.number : 0), 0};
                p->shape = 0;
                p->orderClass = 1;
                p->time = b.seconds(f64(tick));
                p->value = mod.points[k].value;
                p->order = b.keyedOrder++;
            }
        }
    }
}

// Copies `s` `count` times, `place` giving each copy its ticks and what
// depends on its place; the copies replace the note.
template <class Place>
void spread(SnapshotBuild& b, const Span& s, u32 count, Place place) {
    // The original `s` is never pushed here. Each copy takes its flags from its place in the row,
    // then `place` sets its ticks, and a copy left without length in ticks or seconds is dropped.
    for (u32 k = 0; k < count; ++k) {
        Span c = s;
        c.repeat = u16(k);
        // Cleared before `place` runs, so that a rasgueado stroke can set its own direction.
        c.flags &= ~kPickBits;
        if (k > 0) c.flags &= ~kDropAfterFirst;
        if (k + 1 < count) c.flags &= ~kDropBeforeLast;
        place(k, &c);
        if (!(c.startTick < c.endTick)) continue;
        c.start = b.seconds(f64(c.startTick));
        c.end = b.seconds(f64(c.endTick));
        // Curves count seconds from their span's start. Moving them by the copy's offset lets a
        // bend or swell run on through the repeats instead of starting over in each.
        f32 shift = f32(c.start - s.start);
        c.bendCount = rebaseCurve(c.bends, c.bendCount, 16, shift);
        c.levelCount = rebaseCurve(c.levels, c.levelCount, 10, shift);
        if (c.start < c.end) b.snap->spans.push(c);
    }
}

// Tremolo, trill or rasgueado: the note's copies replace it. False when the
// note stays one span.
bool spreadRepeats(SnapshotBuild& b, const TrackFacts& f, const DocContent& content, u32 index,
                   const EntityRecord& rec, const Span& s, i64 writtenEnd, i64 passEnd) {
    // Rasgueado is tried first, then trill, then tremolo. On false nothing has been pushed, and
    // expandNote pushes the single span itself.
    if (!(rec.mask & kMaskOrnament)) return false;
    const Ornament& orn = rec.ornament;
    i64 length = s.endTick - s.startTick;
    u32 rank = 0, size = 0;
    // When the note is not part of a rasgueado chord, control falls through to trill and tremolo
    // below. A rasgueado that is merely too short returns false at once.
    if (orn.rasgueado && !f.drums && b.doc->rasgueadoChord(content, index, &rank, &size) && size > 0) {
        u16 indices[16];
        u8 starts[16];
        u32 total = 0;
        u32 written = rasgueadoStrokes(orn.rasgueado, indices, starts, 16, &total);
        u32 n = total;
        // Every stroke needs at least 4 ticks on average: 5 strokes do not fit a note shorter than
        // 20 ticks.
        if (written == 0 || n == 0 || i64(n) * 4 > length) return false;
        // Delay from one string to the next, so that rolling the chord takes less than half a
        // stroke and at most 120 ticks. With length 960, 4 strokes and 6 strings it is 960 / 4 /
        // 12 = 20, under the cap of 120 / 5 = 24, and the last string sounds 100 ticks into the
        // stroke.
        i64 spreadTicks = size > 1 ? length / n / (2 * i64(size)) : 0;
        if (size > 1 && spreadTicks > 120 / i64(size - 1)) spreadTicks = 120 / i64(size - 1);
        i64 start = s.startTick, end = s.endTick;
        spread(b, s, n, [&](u32 k, Span* c) {
            // Each boundary is computed from the whole length, so rounding does not add up. A
            // length of 100 in 3 strokes gives 0, 33 and 66, and the last stroke ends exactly at
            // the note's end.
            i64 strokeStart = start + i64(k) * length / i64(n);
            i64 strokeEnd = k + 1 < n ? start + i64(k + 1) * length / i64(n) : end;
            // A finger strikes down; a repeated letter goes back up through the
            // strings, and so does the stroke after the written ones.
            bool up = k >= written || starts[k] == 0;
            // A down stroke plays rank 0 first. An up stroke reverses the order, so rank 0 of 6
            // waits five delays.
            i64 q = up ? i64(size - 1 - rank) : i64(rank);
            i64 at = strokeStart + q * spreadTicks;
            // Leaves the string at least one tick, or spread would drop the copy.
            if (at > strokeEnd - 1) at = strokeEnd - 1;
            c->startTick = at;
            c->endTick = strokeEnd;
            c->flags |= up ? kSpanPickUp : kSpanPickDown;
            if (up) c->velocity = clampVelocity(i64(s.velocity) * 9 / 10);
        });
        return true;
    }
    // A trill takes precedence when both are set.
    u32 rate = orn.trill ? orn.trill : orn.tremolo;
    if (rate == 0) return false;
    // Ticks per repeat: rate 16 gives 240, rate 32 gives 120. A rate above 3840 gives 0, which the
    // check below must catch before the division.
    i64 step = 3840 / i64(rate);
    // A drum span was already cut to 240 ticks by expandNote, so the roll takes its length from
    // the written note, ended by the pass.
    if (f.drums) length = (writtenEnd < passEnd ? writtenEnd : passEnd) - s.startTick;
    if (step <= 0 || step >= length) return false;
    // Rounded up, so a remainder still gets a copy: length 800 with step 320 gives 3, the last one
    // 160 ticks long.
    u64 count = u64((length + step - 1) / step);
    if (count > kMaxRepeats) count = kMaxRepeats;
    i64 start = s.startTick, end = s.endTick;
    bool trill = orn.trill != 0;
    spread(b, s, u32(count), [&](u32 k, Span* c) {
        c->startTick = start + i64(k) * step;
        // Drum hits keep a fixed 240 ticks even if they overlap the next one. Other copies end at
        // the next step or at the note's end.
        c->endTick = f.drums ? c->startTick + 240 : (c->startTick + step < end ? c->startTick + step : end);
        if (trill) {
            // Even copies play the written pitch and odd ones the trill step: pitch 60 with step 2
            // gives 60, 62, 60, 62.
            c->pitch = clampPitch(i64(s.pitch) + ((k & 1) ? orn.trillStep : 0));
            if (k > 0 && !f.keys) {
                // The direction is taken from the unclamped pitches, so a trill at the edge of the
                // pitch range still alternates between hammer-on and pull-off.
                int before = s.pitch + (((k - 1) & 1) ? orn.trillStep : 0);
                int now = s.pitch + ((k & 1) ? orn.trillStep : 0);
                c->flags = (c->flags & ~kLegatoBits) | (now > before ? kSpanHammerOn : kSpanPullOff);
            }
        } else if (k & 1) {
            // Every second tremolo stroke is softer: velocity 100 becomes 90.
            c->velocity = clampVelocity(i64(s.velocity) * 9 / 10);
        }
    });
    return true;
}

// The clip's gain and fades as a factor at `t` seconds.
struct ClipFactor {
    f64 gain, passStart, fadeInEnd, fadeOutStart, contentEnd;
    bool fadeIn, fadeOut;
    // Both fades multiply when they overlap. With gain 1 and a fade-in from second 10 to 12, t =
    // 10.5 gives 0.25. Testing the outer edge first means that a division is reached only with t
    // strictly inside the fade, where the divisor is above zero.
    f64 at(f64 t) const {
        f64 f = gain;
        if (fadeIn && t < fadeInEnd) f *= t <= passStart ? 0.0 : (t - passStart) / (fadeInEnd - passStart);
        if (fadeOut && t > fadeOutStart) f *= t >= contentEnd ? 0.0 : (contentEnd - t) / (contentEnd - fadeOutStart);
        return f;
    }
};

// Reads the level curve at `x` seconds from the span's start: straight lines between points, the
// end values held outside them, and 1 for a span without a curve. The points must be in time
// order.
f32 levelAt(const Span& s, f32 x) {
    if (s.levelCount == 0) return 1.0f;
    const CurvePair* p = s.levels;
    if (x <= p[0].time) return p[0].value;
    for (u32 k = 1; k < s.levelCount; ++k)
        if (p[k].time > x) {
            f32 span = p[k].time - p[k - 1].time;
            f32 frac = span > 0 ? (x - p[k - 1].time) / span : 1.0f;
            return p[k - 1].value + frac * (p[k].value - p[k - 1].value);
        }
    return p[s.levelCount - 1].value;
}

// Works on the spans from index `from` to the end, which are those the current pass added. Grace
// notes and repeats therefore get the same transposition, velocity change and fades as plain
// notes.
void applyClipMods(SnapshotBuild& b, const TrackFacts& f, const DocContent& content, u32 from, i64 passStart) {
    const ClipMods& m = content.mods;
    if (clipModsNeutral(m)) return;
    ClipFactor cf{};
    // Gain is in tenths of a decibel: -60 gives 10 to the power -0.3, a factor of about 0.5.
    cf.gain = m.gain == 0 ? 1.0 : plainPow10(f64(m.gain) / 200.0);
    cf.passStart = b.seconds(f64(passStart));
    cf.fadeIn = m.fadeIn > 0;
    cf.fadeOut = m.fadeOut > 0;
    cf.fadeInEnd = b.seconds(f64(passStart + m.fadeIn));
    // Measured from the full content length, not the pass length. A last pass that is cut short
    // therefore stops before or within its fade-out instead of moving the fade earlier.
    cf.contentEnd = b.seconds(f64(passStart + content.length));
    cf.fadeOutStart = b.seconds(f64(passStart + content.length - m.fadeOut));
    bool soundFont = f.route->slot == kSlotSoundFont || f.route->slot == kSlotSoundFontDrums;
    bool shaped = m.gain != 0 || cf.fadeIn || cf.fadeOut;
    for (u32 i = from; i < b.snap->spans.count; ++i) {
        Span& s = b.snap->spans.items[i];
        if (!f.drums) s.pitch = clampPitch(i64(s.pitch) + m.transpose);
        s.velocity = clipVelocity(m, content.length, s.startTick - passStart, s.velocity);
        if (soundFont) {
            // On these slots the gain and fades go into the velocity, through a square root and
            // read once at the start of the note. A factor of 0.25 turns velocity 100 into 50, and
            // factors above 1.5 count as 1.5. At a factor of 0 the velocity is still 1, since
            // clampVelocity goes no lower.
            f64 g = cf.at(s.start);
            s.velocity = clampVelocity(std::lround(f64(s.velocity) * std::sqrt(g < 1.5 ? g : 1.5)));
        } else if (shaped) {
            // Elsewhere the factor is multiplied into the level curve, which needs a point
            // wherever the product can change slope: both ends of the note, its own level points
            // and the inner edge of each fade.
            f32 duration = f32(s.end - s.start);
            f32 times[10];
            u32 n = 0;
            // Keeps a time once and only if it lies within the note. The six points of a level
            // modifier, two fade edges and two ends make ten, which is all the curve holds.
            auto take = [&](f32 x) {
                if (n >= 10 || x < 0 || x > duration) return;
                for (u32 k = 0; k < n; ++k)
                    if (times[k] == x) return;
                times[n++] = x;
            };
            take(0);
            for (u32 k = 0; k < s.levelCount; ++k) take(s.levels[k].time);
            if (cf.fadeIn) take(f32(cf.fadeInEnd - s.start));
            if (cf.fadeOut) take(f32(cf.fadeOutStart - s.start));
            take(duration);
            // Insertion sort: the fade edges were added after the note's own points, while levelAt
            // and the curve's readers need ascending times.
            for (u32 a = 1; a < n; ++a)
                for (u32 c = a; c > 0 && times[c] < times[c - 1]; --c) std::swap(times[c], times[c - 1]);
            // Built apart from the span, because levelAt still reads the old curve while the new
            // points are worked out.
            CurvePair next[10];
            for (u32 k = 0; k < n; ++k) next[k] = CurvePair{times[k], levelAt(s, times[k]) * f32(cf.at(s.start + times[k]))};
            std::memcpy(s.levels, next, sizeof next);
            s.levelCount = n;
        }
    }
}

// The slur facts of one note as the build uses them.
struct SlurMarks {
    u32 legato;   // hammerOn or pullOff the slur gives
    bool hold;    // the slur leads on: the note holds to the next
    i64 next;     // that note's tick in the content
    bool last;    // the note ends a slur
    // The slur leads into this note from an earlier one; without it `legato` stays 0.
    bool reached;
};

// An index past the list gives all zeros, meaning no slur. That is also how content without slurs
// reads, as its list is empty. A direction other than 1 or 2 leaves a reached note without legato
// bits, which expandNote may then soften.
SlurMarks marksOf(const Array<SlurredNote>& marks, u32 index) {
    SlurMarks m{};
    if (index >= marks.count) return m;
    const SlurredNote& s = marks.items[index];
    m.reached = (s.flags & kSlurReached) != 0;
    if (m.reached) m.legato = s.direction == 1 ? u32(kSpanHammerOn) : (s.direction == 2 ? u32(kSpanPullOff) : 0u);
    m.hold = (s.flags & kSlurContinues) != 0;
    m.next = s.next;
    m.last = (s.flags & kSlurLast) != 0;
    return m;
}

// A drum hit's velocity from its note's: raised by an accent or marcato,
// lowered for a ghost note.
i64 drumVelocity(i64 v, u32 flags) {
    // The marks stack in this order: 100 with an accent is 125, and with a ghost mark as well 50.
    // The result can pass 127, so the caller clamps it.
    if (flags & kSpanAccent) v += v / 4;
    if (flags & kSpanMarcato) v = v * 11 / 8;
    if (flags & kSpanGhost) v = v * 2 / 5;
    return v;
}

// One pass of a clip instance over its content, which turns each note into
// spans: P, L and E are the pass's start, length and end in song ticks.
struct PassExpansion {
    SnapshotBuild& b;
    const TrackFacts& f;
    const ClipInstance& inst;
    const DocContent& content;
    // Parallel to the content's notes by index, or empty when the content has no slurs.
    const Array<SlurredNote>& marks;
    u16 pass;
    // A last pass that is cut short has an L below the content's length.
    i64 P, L, E;

    // A slur gives the note its legato (unless tapped), holds it on to the
    // next slurred note (unless staccato), and shortens the note that ends it.
    void applySlur(const SlurMarks& slur, i64 start, i64* end, u32* flags) const {
        // The steps run in order: the note is first held on to the next slurred note, and only
        // then is the cut for the end of a slur taken from the resulting length.
        if (!(*flags & kSpanTap)) *flags |= slur.legato;
        if (slur.hold && !(*flags & kSpanStaccato)) {
            // A next note at or past L does not play in this pass, so the note holds to the pass
            // end instead. With P = 3840 and the next note at 960, it holds to 4800. The end is
            // only ever moved later here.
            i64 to = slur.next >= L ? E : P + slur.next;
            if (to > *end) *end = to;
        }
        if (slur.last) *end -= slurEndCut(*end - start);
    }

    // The note's grace notes as spans of their own. The note then starts
    // later by their delay, and the last grace note leads into it with the
    // hammer-on or pull-off their pitches give.
    void addGraces(Handle h, const EntityRecord& rec, i64* start, i64 end, u32* flags) {
        // Offsets count from the main note's current start, so this must run before that start is
        // delayed at the end of the method.
        const Grace& g = rec.grace;
        u32 count = g.count < 8 ? g.count : 8;
        bool haveLast = false;
        GraceNote last{};
        int lastPitch = 0;
        for (u32 k = 0; k < count; ++k) {
            const GraceNote& gn = g.notes[k];
            int gp = b.doc->gracePitch(content.id, gn);
            // A grace without a pitch is skipped before it can become `last`, so the legato chain
            // joins the graces that do sound.
            if (gp < 0) continue;
            if (f.drums && laneSilenced(f, gn.string)) continue;
            // Never before the start of the song, though it may fall before the start of the pass.
            i64 gs = *start + gn.offset < 0 ? 0 : *start + gn.offset;
            i64 gl = gn.length;
            if (f.drums && gl < 240) gl = 240;
            i64 ge = gs + gl < E ? gs + gl : E;
            if (!(gs < ge)) continue;
            u32 gflags = legatoFrom(haveLast, last, lastPitch, gp);
            if (gn.flags & 4) gflags |= kSpanSlideToNext;
            if (gn.flags & 1) gflags |= kSpanDeadNote;
            Span gsn = baseSpan(f, h, inst.id, pass);
            gsn.startTick = gs;
            gsn.endTick = ge;
            gsn.pitch = clampPitch(gp);
            int gfret = f.keys ? 0 : gn.fretOrPitch;
            shapeByArticulation(&gsn, gflags, gfret, gsn.pitch, gn.velocity, E, f.shapeVelocity);
            // Shaping may leave the velocity at zero, in which case the written one is used.
            if (gsn.velocity == 0) gsn.velocity = clampVelocity(gn.velocity);
            // Tells graces from the main note, which keeps 0. fretNoise counts on that to skip
            // them.
            gsn.sub = u8(k + 1);
            gsn.string = f.keys ? 255 : gn.string;
            gsn.fret = f.drums || f.keys ? 0 : gn.fretOrPitch;
            if (f.drums && gn.string < 16) gsn.element = f.track->laneElements[gn.string];
            gsn.flags = gflags & ~kHarmonicPosition;
            gsn.start = b.seconds(f64(gsn.startTick));
            gsn.end = b.seconds(f64(gsn.endTick));
            if (gsn.start < gsn.end) b.snap->spans.push(gsn);
            haveLast = true;
            last = gn;
            lastPitch = gp;
        }
        // The delay applies even if no grace sounded. It stops one tick before the note's end so
        // that the note keeps some length.
        i64 delayed = *start + graceDelay(g);
        *start = delayed < end - 1 ? delayed : end - 1;
        if (haveLast) {
            // A leading grace replaces the legato a slur gave. If the last grace slides or does
            // not lead on, the result is 0 and the slur's legato stands.
            u32 legato = legatoFrom(true, last, lastPitch, rec.noteBase.pitch);
            if (legato) *flags = (*flags & ~kLegatoBits) | legato;
        }
    }

    // The spans of note `ni` of the content: its grace notes, then the note
    // itself (or its repeats) from its slur, strum, articulations and curves.
    void expandNote(u32 ni, Handle h, const EntityRecord& rec) {
        // The order matters: the slur settles the end, graces and strum then delay the start
        // within it, articulations shape the result, and curves come last because they need the
        // start in seconds.
        const NoteBase& nb = rec.noteBase;
        bool hasString = (rec.mask & kMaskStringFret) != 0;
        u8 string = hasString ? rec.stringFret.string : 255;
        int fret = hasString ? rec.stringFret.fret : 0;
        if (f.drums && hasString && laneSilenced(f, string)) return;
        i64 written = P + nb.start;
        i64 start = written;
        // A length of zero or less, or one crossing the pass end, sounds to the pass end: start
        // 3360 with length 960 and E = 3840 ends at 3840.
        i64 end = nb.length > 0 && start + nb.length < E ? start + nb.length : E;
        u32 flags = (rec.mask & kMaskArticulations) ? rec.articulations.flags : 0;
        // Written legato bits describe the step to the next note, so they come off here. Bits set
        // from now on, by the slur or a grace, say that this note itself is reached by legato.
        bool legatoSource = (flags & kLegatoBits) && f.fretted;
        flags &= ~kLegatoBits;
        SlurMarks slur = marksOf(marks, ni);
        if (marks.count) applySlur(slur, start, &end, &flags);
        if (rec.mask & kMaskGrace) addGraces(h, rec, &start, end, &flags);
        if ((rec.mask & kMaskOrnament) && rec.ornament.strum) {
            // Comes on top of any delay from grace notes, and again leaves at least one tick.
            i64 delayed = start + i64(b.doc->strumDelay(content, ni));
            start = delayed < end - 1 ? delayed : end - 1;
        }
        Span s = baseSpan(f, h, inst.id, pass);
        s.startTick = start;
        s.endTick = end;
        s.pitch = nb.pitch;
        shapeByArticulation(&s, flags, hasString ? fret : 0, nb.pitch, nb.velocity, E, f.shapeVelocity);
        if (s.velocity == 0) s.velocity = clampVelocity(nb.velocity);
        // Softens a note the slur reaches without a hammer-on or pull-off, such as a tapped one:
        // velocity 96 becomes 84.
        if (marks.count && f.shapeVelocity && slur.reached && !(flags & kLegatoBits) && !f.drums)
            s.velocity = clampVelocity(i64(s.velocity) * 7 / 8);
        bool slapped = (rec.mask & kMaskTechnique) && rec.technique.technique != 0;
        // Gives unmarked notes alternate picking: ticks 240, 720, 1200 and so on get an up stroke.
        // It tests the written tick, so a strum or grace delay does not change the stroke.
        if (f.fretted && !slapped && !(flags & (kLegatoBits | kSpanTap | kPickBits)) && written % 480 == 240)
            flags |= kSpanPickUp;
        if (f.drums) {
            // Replaces what shaping gave: a drum hit is worked out from the written velocity and
            // lasts 240 ticks whatever its written length, unless the pass ends first.
            s.velocity = clampVelocity(drumVelocity(nb.velocity, flags));
            s.endTick = start + 240 < E ? start + 240 : E;
        }
        if (!(s.startTick < s.endTick)) return;
        s.start = b.seconds(f64(s.startTick));
        s.end = b.seconds(f64(s.endTick));
        // Gets the written tick rather than the delayed one, so a bend keeps its place in the bar
        // when the attack comes late.
        addCurves(b, f, rec, &s, written, E);
        s.string = f.keys || !hasString ? 255 : string;
        s.fret = u8(fret < 0 ? 0 : fret);
        if (f.drums) s.fret = 0;
        if (f.drums && hasString && string < 16) s.element = f.track->laneElements[string];
        if (f.fretted && slapped) s.slap = rec.technique.technique == 2 ? 2 : 1;
        // The harmonic position covers bits 26 to 30 and the legato-source mark is bit 26. The old
        // bits must go before the mark is set, or orderAndLink would take a harmonic for a legato
        // source.
        s.flags = (flags & ~kHarmonicPosition) | (legatoSource ? kSpanLegatoSource : 0);
        if (s.start < s.end && !spreadRepeats(b, f, content, ni, rec, s, written + nb.length, E))
            b.snap->spans.push(s);
    }
};

// Remembers where the pass's spans begin, expands its notes, then runs the clip modifiers over
// that range once the last note is in.
void expandPass(SnapshotBuild& b, const TrackFacts& f, const ClipInstance& inst, const DocContent& content,
                const Array<SlurredNote>& marks, u16 pass, i64 P, i64 L) {
    PassExpansion expansion{b, f, inst, content, marks, pass, P, L, P + L};
    u32 from = b.snap->spans.count;
    for (u32 ni = 0; ni < content.notes.count; ++ni) {
        Handle h = content.notes.items[ni];
        EntityRecord rec;
        b.doc->entities.read(h, &rec);
        if (!(rec.mask & kMaskNoteBase)) continue;
        // Relies on the notes being ordered by start: the first one at or past the pass length
        // ends the loop.
        if (rec.noteBase.start >= L) break;
        expansion.expandNote(ni, h, rec);
    }
    applyClipMods(b, f, content, from, P);
}

// The pocket's feel on one Smart-band note.
void smartFeel(const SmartPart& part, const SmartPocket& pocket, const SmartNote* notes, u32 count, u32 index,
               const TrackFacts& f, SnapshotBuild& b, Span* s) {
    // Moves and scales a span whose seconds are already set. Feel 0 changes nothing, and feel 2 is
    // 1.7 times as strong as the others.
    if (part.feel == 0) return;
    f64 a = part.feel == 2 ? 1.7 : 1.0;
    const SmartNote& n = notes[index];
    f64 offset;
    if (f.drums) {
        offset = (s->element == 3 || s->element == 17) ? pocket.snareMs : pocket.drumsMs;
    } else {
        // Looks only at direct neighbours, so notes of a chord must be adjacent in the list. Keys
        // spans carry string 255 and always take the chord offset.
        bool together = (index > 0 && notes[index - 1].start == n.start) ||
                        (index + 1 < count && notes[index + 1].start == n.start) || s->string == 255;
        offset = together ? pocket.chordMs : pocket.singleMs;
    }
    // The first seed depends only on the start tick and the part, so notes struck together share
    // its shift. The second adds the index for a small shift of each note's own. Nothing else
    // feeds them, so the same part gets the same feel in each build.
    u64 seed = u64(n.start) * 0x100000001B3ull ^ (u64(part.seed) << 32);
    u64 seed2 = u64(index) * 0x9E3779B97F4A7C15ull ^ seed;
    f64 t1 = triangular(seed, seed ^ 0xA5A5A5A5ull);
    f64 t2 = triangular(seed2, seed2 ^ 0x5A5A5A5Aull);
    f64 u = splitmixUnit(seed2 ^ 0x3C3C3C3Cull);
    f64 duration = s->end - s->start;
    // Milliseconds: up to 3 shared and 1.2 of the note's own, either way, plus the pocket's
    // offset. With feel 2 the random part reaches 4.2 * 1.7 = 7.14 ms.
    f64 start = s->start + (3.0 * t1 + 1.2 * t2 + offset) * a / 1000.0;
    if (start < 0) start = 0;
    s->start = start;
    s->end = start + duration;
    // The ticks must follow the moved seconds, because passOverSpans swings from the ticks.
    s->startTick = i64(std::llround(b.ticks(s->start)));
    s->endTick = i64(std::llround(b.ticks(s->end)));
    constexpr f64 kTwoPi = 6.283185307179586;
    // A slow swell that repeats every 7680 ticks, its phase set by the part's seed. With feel 1 it
    // moves the velocity by up to 4 percent and the random part by up to 6, so 100 stays within 90
    // to 110.
    f64 wave = plainSine(kTwoPi * f64(n.start % 7680) / 7680.0 + f64(part.seed % 628) / 100.0);
    s->velocity = clampVelocity(std::lround(f64(s->velocity) * (1.0 + (2.0 * u - 1.0) * a * 0.06 + wave * a * 0.04)));
}

// Milliseconds added to a drum hit's start, so a positive value plays late: groove 3 puts the
// snare 18 ms behind and element 7 8 ms ahead. An unknown groove gives 0.
i32 grooveMs(u32 groove, u8 element) {
    bool snare = element == 3 || element == 17;
    bool keeper = element == 1 || element == 2 || element == 8 || element == 12 || element == 35 || element == 46;
    switch (groove) {
        case 1: return snare ? 14 : (keeper ? 4 : 0);
        case 2: return snare ? -4 : (keeper ? -9 : 0);
        case 3: return snare ? 18 : (element == 7 ? -8 : (keeper ? 9 : 0));
        default: return 0;
    }
}

f64 swingTick(const MeterMap& meter, f64 tick, f64 s, f64 grid) {
    // Pairs of grid steps are counted from the bar line, so a bar with an odd number of steps does
    // not shift the pairs of the next one.
    f64 barStart = f64(meter.barRoundDown(i64(std::floor(tick))));
    f64 within = std::fmod(tick - barStart, 2 * grid);
    f64 x = within / grid;
    // Stretches the first step of a pair to the share `s` and squeezes the second into the rest.
    // With s = 0.6 and grid 480, tick 240 of a bar moves to 288, 480 to 576 and 720 to 768, while
    // 960 stays.
    f64 frac = x < 1 ? 2 * s * x : 2 * s + (1 - s) * (2 * x - 2);
    return std::round(tick - within + grid * frac);
}

// The next span after `i` on the same route and string that starts later
// than it and before `limit` seconds, fret noises left out; -1 when none.
i64 nextOnString(const Array<Span>& spans, u32 i, f64 limit) {
    // Needs spans sorted by start: the search runs forward only and stops at the first span at or
    // past the limit.
    const Span& s = spans.items[i];
    for (u32 j = i + 1; j < spans.count; ++j) {
        const Span& t = spans.items[j];
        if (t.start >= limit) break;
        if (t.route != s.route || t.string != s.string || (t.flags & kSpanFretNoise) || !(t.start > s.start)) continue;
        return j;
    }
    return -1;
}

}  // namespace

void sortSpans(Array<Span>& spans) {
    if (spans.count < 2) return;
    // Spans are large: the order is found over their indexes, then each span
    // moves once.
    Array<u32> order;
    order.init(spans.alloc);
    order.pushZeroed(spans.count);
    for (u32 i = 0; i < spans.count; ++i) order.items[i] = i;
    const Span* items = spans.items;
    // Sorts indexes against the untouched array, which therefore may be released only after the
    // copy below.
    stableSort(order, [items](u32 x, u32 y) { return compareSpans(items[x], items[y]) < 0; });
    Array<Span> sorted;
    sorted.init(spans.alloc);
    sorted.reserve(spans.count);
    for (u32 i = 0; i < order.count; ++i) sorted.push(items[order.items[i]]);
    order.release();
    spans.release();
    // Takes over the storage of `sorted`, which is why `sorted` is not released.
    spans = sorted;
}

void expandClipNotes(SnapshotBuild& b) {
    Document& doc = *b.doc;
    Array<SlurredNote> marks;
    marks.init(b.alloc);
    for (const ClipInstance& inst : doc.instances) {
        if (inst.flags & 1) continue;
        const Voice* voice = doc.voice(inst.voiceId);
        const DocContent* content = doc.content(inst.contentId);
        if (!voice || !content) continue;
        TrackFacts f{};
        if (!factsFor(b, voice->trackId, &f)) continue;
        i64 span = doc.spanOf(inst);
        i64 length = content->length;
        if (span <= 0 || length <= 0 || content->notes.count == 0) continue;
        // Rounded up: a span of 10000 over content of 3840 gives 3 passes, the last one 2320 ticks
        // long.
        u64 passes = (u64(span) + u64(length) - 1) / u64(length);
        if (passes > kMaxPasses) passes = kMaxPasses;
        // Worked out once per instance and shared by its passes, since the ticks are relative to
        // the content. Clearing matters because the list is reused and would otherwise keep the
        // previous instance's slurs.
        if (!doc.slurs.count || !slurredNotes(doc, content->id, marks)) marks.clear();
        for (u64 p = 0; p < passes; ++p) {
            i64 passStart = inst.start + i64(p) * length;
            i64 passLength = span - i64(p) * length < length ? span - i64(p) * length : length;
            expandPass(b, f, inst, *content, marks, u16(p), passStart, passLength);
        }
    }
    marks.release();
}

void expandSmartParts(SnapshotBuild& b) {
    Document& doc = *b.doc;
    if (doc.smartParts.count == 0) return;
    Array<SongChord> chords;
    chords.init(b.alloc);
    smartChordsCached(doc, &chords);
    // An offline render of a stretch of the song needs a long part only
    // there; playback and shorter parts take the cached whole.
    SmartRange asked = kSmartEverywhere;
    if (b.options->offline && b.options->endSeconds > 0) {
        // Rounded outwards at both ends, so that no tick of the asked stretch is lost.
        f64 from = std::floor(b.ticks(b.options->startSeconds > 0 ? b.options->startSeconds : 0));
        f64 to = std::ceil(b.ticks(b.options->endSeconds)) + 1;
        // Keeps the casts to i64 in range; a stretch outside it falls back to the whole part.
        if (from > -9e15 && to < 9e15) asked = SmartRange{i64(from), i64(to)};
    }
    Array<SmartNote> windowed;
    windowed.init(b.alloc);
    for (u32 pi = 0; pi < doc.smartParts.count; ++pi) {
        const SmartPart part = doc.smartParts.items[pi];
        TrackFacts f{};
        if (!factsFor(b, part.track, &f)) continue;
        u32 count = 0;
        const SmartNote* notes = nullptr;
        if (asked.end < INT64_MAX && smartWindowed(doc, part, chords)) {
            realizeSmart(doc, part, chords, &windowed, asked);
            notes = windowed.items;
            count = windowed.count;
        } else {
            // These notes are not released here, unlike the windowed list.
            notes = realizeSmartCached(doc, part, chords, &count);
        }
        SmartPocket pocket = smartPocket(part.style);
        for (u32 i = 0; i < count; ++i) {
            const SmartNote& n = notes[i];
            if (f.drums && laneSilenced(f, n.string)) continue;
            // The note's index is split over `pass` and `repeat`: index 70000 is pass 1, repeat
            // 4464. With no note handle, that is what gives each Smart-band note its own seed for
            // humanize.
            Span s = baseSpan(f, Handle{}, part.id, u16(i >> 16));
            s.repeat = u16(i & 0xFFFF);
            s.sub = kSubSmartNote;
            s.startTick = n.start;
            // A length of zero or less becomes one tick, so the span is not dropped as empty.
            s.endTick = n.start + (f.drums ? 240 : (n.length > 0 ? n.length : 1));
            s.pitch = n.pitch;
            s.velocity = clampVelocity(n.velocity);
            s.string = f.keys ? 255 : n.string;
            s.fret = f.fretted ? n.fret : 0;
            s.flags = n.articulation & ~kHarmonicPosition;
            if (f.drums && n.string < 16) s.element = f.track->laneElements[n.string];
            s.start = b.seconds(f64(s.startTick));
            s.end = b.seconds(f64(s.endTick));
            // Runs after the seconds are set, as it moves them, and before the check below, which
            // sees the final times.
            smartFeel(part, pocket, notes, count, i, f, b, &s);
            if (s.start < s.end) b.snap->spans.push(s);
        }
    }
    windowed.release();
    chords.release();
}

// Each step starts from the times the one before left: swing, then groove, then humanize. Starts
// move here, so the sort in orderAndLink has to come afterwards.
void passOverSpans(SnapshotBuild& b) {
    PlaybackSnapshot* snap = b.snap;
    const i8 transpose = b.options->transpose;
    for (Span& s : snap->spans) {
        const TrackRoute& r = snap->routes.items[s.route];
        s.toMidiOut = (r.silent || r.toMidiOut) ? 1 : 0;
        bool drums = r.kind == kRouteDrums;
        if (transpose && !drums) s.pitch = clampPitch(i64(s.pitch) + transpose);
        const f32* p = r.sourceParams;
        i32 groove = drums ? grooveMs(u32(std::lround(p[kParamGroove])), s.element) : 0;
        f64 swing = p[kParamSwing];
        bool moved = false;
        // Percent of a step pair given to its first step: 50 is straight and anything above 75
        // counts as 75.
        if (swing > 50) {
            f64 sw = (swing < 75 ? swing : 75) / 100.0;
            f64 grid = p[kParamSwingGrid] >= 0.5f ? 240 : 480;
            f64 duration = s.end - s.start;
            f64 st = swingTick(snap->meter, f64(s.startTick), sw, grid);
            f64 et = swingTick(snap->meter, f64(s.endTick), sw, grid);
            if (et < st + 1) et = st + 1;
            s.startTick = i64(st);
            s.endTick = i64(et);
            s.start = b.seconds(st);
            // Only a first, non-drum span has its end swung too. Later repeats and drum hits keep
            // their duration and just move.
            s.end = (s.repeat == 0 && !drums) ? b.seconds(et) : s.start + duration;
            moved = true;
        }
        if (groove != 0 || moved) {
            f64 duration = s.end - s.start;
            f64 start = s.start + f64(groove) / 1000.0;
            if (start < 0) start = 0;
            s.start = start;
            s.end = start + duration;
            s.startTick = i64(std::llround(b.ticks(s.start)));
            s.endTick = i64(std::llround(b.ticks(s.end)));
        }
        f64 h = p[kParamHumanize];
        if (h > 0) {
            f64 a = (h < 100 ? h : 100) / 100.0;
            // Built from the instance, route and start tick, so notes of a clip that start
            // together drift together by up to 12 ms. The second seed names the single span and
            // adds up to 2 ms of its own.
            u64 seed = (u64(s.instanceId) << 40) ^ (u64(s.route) << 56) ^ (u64(s.startTick) * 0x100000001B3ull);
            u64 seed2 = u64(s.repeat) ^ (u64(s.sub) << 8) ^ (u64(s.pass) << 16) ^ (u64(s.instanceId) << 32) ^
                        (handleValue(s.note) * 0x9E3779B97F4A7C15ull);
            f64 t1 = triangular(seed, seed ^ 0xA5A5A5A5ull);
            f64 t2 = triangular(seed2, seed2 ^ 0x5A5A5A5Aull);
            f64 u = splitmixUnit(seed2 ^ 0x3C3C3C3Cull);
            f64 duration = s.end - s.start;
            f64 start = s.start + (0.012 * t1 + 0.002 * t2) * a;
            if (start < 0) start = 0;
            s.start = start;
            s.end = start + duration;
            s.startTick = i64(std::llround(b.ticks(s.start)));
            s.endTick = i64(std::llround(b.ticks(s.end)));
            // At full strength the velocity varies by up to 10 percent: 100 stays within 90 to
            // 110.
            s.velocity = clampVelocity(std::lround(f64(s.velocity) * (1.0 + (2.0 * u - 1.0) * a * 0.1)));
        }
    }
}

void orderAndLink(SnapshotBuild& b) {
    Array<Span>& spans = b.snap->spans;
    // Links are found by scanning forward, so the sort comes first. The loops below change flags,
    // velocities and bends but no start time.
    sortSpans(spans);
    // Legato sources hand their legato on to the next note on the string.
    for (u32 i = 0; i < spans.count; ++i) {
        Span& s = spans.items[i];
        if (!(s.flags & kSpanLegatoSource)) continue;
        // Cleared before the checks that may skip the span, so the mark never leaves this loop.
        s.flags &= ~kSpanLegatoSource;
        if ((s.flags & kSpanFretNoise) || s.string == 255) continue;
        // The next note may start up to 8 seconds after this one ends and still be linked.
        i64 j = nextOnString(spans, i, s.end + 8.0);
        if (j < 0) continue;
        Span& t = spans.items[j];
        // Softened once only: a note that already has legato bits keeps its velocity, otherwise
        // 100 becomes 75 on these slots.
        if (!(t.flags & kLegatoBits) && (t.slot == kSlotSoundFont || t.slot == kSlotSampleInstrument))
            t.velocity = clampVelocity(i64(t.velocity) * 3 / 4);
        // The real pitches decide the direction, not which of the two marks was written. The pick
        // stroke goes, as the note is no longer plucked.
        t.flags = (t.flags & ~(kLegatoBits | kPickBits)) | (t.pitch < s.pitch ? kSpanPullOff : kSpanHammerOn);
    }
    for (u32 i = 0; i < spans.count; ++i) {
        Span& s = spans.items[i];
        const TrackRoute& r = b.snap->routes.items[s.route];
        bool keys = r.kind == kRouteKeys;
        if (!(s.start < s.end) || (s.flags & kSpanFretNoise) || r.kind == kRouteDrums) continue;
        if (s.string == 255 && !keys) continue;
        f64 length = s.end - s.start;
        // A note slid into from an earlier one needs no slide-in of its own. Its flag is already
        // there, because the source comes first in the sorted order.
        if ((s.flags & (kSpanSlideIn | kSpanSlideInAbove)) && !(s.flags & (kSpanSlideTarget | kSpanLegatoTarget))) {
            // Slide time in seconds: a quarter of the note, at most 0.12, at least 0.02 or the
            // whole of a shorter note. A note of 0.2 s slides for 0.05 and one of 1 s for 0.12.
            f64 g = 0.25 * length < 0.12 ? 0.25 * length : 0.12;
            if (g < 0.02) g = length < 0.02 ? length : 0.02;
            f32 from = (s.flags & kSpanSlideIn) ? -500.0f : 500.0f;
            CurvePair next[16];
            next[0] = CurvePair{0.0f, from};
            // Lands on whatever the existing bend curve has at that moment, so the rest of the
            // curve continues without a jump.
            next[1] = CurvePair{f32(g), curveAt(s, f32(g))};
            u32 n = 2;
            for (u32 k = 0; k < s.bendCount && k < 16 && n < 16; ++k)
                if (s.bends[k].time > f32(g)) next[n++] = s.bends[k];
            std::memcpy(s.bends, next, sizeof next);
            s.bendCount = n;
        }
        if ((s.flags & (kSpanSlideToNext | kSpanShiftSlide))) {
            i64 j = -1;
            for (u32 k = i + 1; k < spans.count; ++k) {
                const Span& t = spans.items[k];
                if (t.start >= s.end + 8.0) break;
                if (t.route != s.route || t.string != s.string || (t.flags & kSpanFretNoise) || !(t.start > s.start))
                    continue;
                if (j < 0) {
                    j = k;
                    // On a string the first match is the target. Keys spans share string 255, so
                    // the whole next chord is compared and the nearest pitch wins: from 60 to a
                    // chord of 55, 62 and 67 the slide goes to 62.
                    if (!keys) break;
                } else if (t.start == spans.items[j].start) {
                    if (std::abs(int(t.pitch) - int(s.pitch)) < std::abs(int(spans.items[j].pitch) - int(s.pitch))) j = k;
                } else {
                    break;
                }
            }
            if (j < 0) continue;
            Span& t = spans.items[j];
            // The glide arrives when the next note starts, or at this note's end if that comes
            // sooner.
            f64 to = (t.start < s.end ? t.start : s.end) - s.start;
            f64 glide = leavingGlide(s, b.snap->tempo, to);
            // Bends are in hundredths of a semitone: sliding from 60 to 62 ends at 200.
            glideTo(&s, f32(to - glide), f32(to), f32((int(t.pitch) - int(s.pitch)) * 100));
            // A slide to the next note carries into it, so the target loses its pick stroke and
            // may be softened. After a shift slide the target keeps its stroke and velocity.
            if (s.flags & kSpanSlideToNext) {
                if (!(t.flags & kLegatoBits) && (t.slot == kSlotSoundFont || t.slot == kSlotSampleInstrument))
                    t.velocity = clampVelocity(i64(t.velocity) * 3 / 4);
                t.flags = (t.flags & ~(kLegatoBits | kPickBits)) | kSpanLegatoTarget;
            } else {
                t.flags |= kSpanSlideTarget;
            }
        } else if (s.flags & (kSpanSlideOut | kSpanSlideOutUp)) {
            f64 glide = leavingGlide(s, b.snap->tempo, length);
            f32 from = f32(length - glide);
            // Starts from the bend already in force, then leaves by seven semitones down or up.
            f32 v = curveAt(s, from);
            glideTo(&s, from, f32(length), v + ((s.flags & kSpanSlideOut) ? -700.0f : 700.0f));
        }
    }
}

// Needs sorted spans and runs over each guitar note, looking ahead for the note that makes the
// hand let go.
void fretMute(SnapshotBuild& b) {
    Array<Span>& spans = b.snap->spans;
    for (u32 i = 0; i < spans.count; ++i) {
        Span& s = spans.items[i];
        const TrackRoute& r = b.snap->routes.items[s.route];
        f32 amount = r.sourceParams[kParamFretMute];
        if (!(amount > 0) || r.slot != kSlotGuitar || r.kind == kRouteDrums) continue;
        for (u32 j = i + 1; j < spans.count; ++j) {
            const Span& t = spans.items[j];
            // Notes starting 0.06 s or more after the end leave it alone.
            if (t.start >= s.end + 0.06) break;
            // Spans less than 0.03 s after this one belong to the same chord and do not cut it.
            if (t.route != s.route || t.toMidiOut || t.start < s.start + 0.03) continue;
            if (t.flags & (kLegatoBits | kSpanSlideTarget | kSpanLegatoTarget)) continue;
            f64 a = (amount < 100 ? amount : 100) / 100.0;
            // At full amount the note stops 25 ms before the next: one from 0 to 1.0 s followed at
            // 1.0 ends at 0.975. It still keeps at least a third of its length.
            f64 end = t.start - a * 0.025;
            f64 least = s.start + (s.end - s.start) / 3.0;
            if (end < least) end = least;
            // Only ever shortens; a note that already ends early enough stays as it is.
            if (end < s.end) {
                s.end = end;
                s.endTick = i64(std::llround(b.ticks(end)));
            }
            break;
        }
    }
}

namespace {

// Notes whose starts lie within 0.03 s of the first one, treated as a single position of the hand.
struct ChordGroup {
    f64 start, end;
    // Taken from the group's first note alone.
    bool legato;
    i32 fret;       // lowest fret above 0; -1 none
    i64 bass;       // span index of the bass note; -1 none
    u8 bassOpen;    // open pitch of the bass note's string
    u32 first;      // span index of the first note
};

}  // namespace

void fretNoise(SnapshotBuild& b) {
    PlaybackSnapshot* snap = b.snap;
    // Collected apart, because pushing into the span list while it is being read could move it
    // under the references held here.
    Array<Span> noises;
    noises.init(b.alloc);
    for (u32 ri = 0; ri < snap->routes.count; ++ri) {
        const TrackRoute& r = snap->routes.items[ri];
        f32 amount = r.sourceParams[kParamFretNoise];
        if (!(amount > 0) || r.kind != kRouteFretted) continue;
        bool kitNoise = false;
        if (r.slot == kSlotSampleInstrument) {
            u32 kit = patchKit(*b.doc, r.trackId);
            for (u32 k = 0; k < 16; ++k)
                if (kit && b.options->instrumentKits[k] == kit && (b.options->fretNoiseKits & (1u << k))) kitNoise = true;
        }
        if (r.slot != kSlotGuitar && !kitNoise) continue;
        const LiveMap& live = snap->liveMaps.items[ri];
        const Track& track = b.doc->tracks.items[ri];
        bool haveA = false, haveB = false;
        ChordGroup a{}, g{};
        // Adds the noise between two neighbouring chords. It needs a fretted note in both, a bass
        // string in the earlier one, a move of at least 2 frets and a gap of at most 0.25 s.
        auto consider = [&](const ChordGroup& x, const ChordGroup& y) {
            if (x.fret < 0 || y.fret < 0 || x.bass < 0 || y.legato) return;
            i32 d = std::abs(y.fret - x.fret);
            if (d < 2 || y.start - x.end > 0.25) return;
            // A wider move starts its noise earlier: 5 frets give 0.065 s, and from 13 frets on
            // the limit of 0.11 holds.
            f64 lead = 0.035 + 0.006 * d;
            f64 start = y.start - (lead < 0.11 ? lead : 0.11);
            // Stays 0.02 s clear of the earlier chord's start; if that leaves less than 0.02 s,
            // there is no noise.
            if (start < x.start + 0.02) start = x.start + 0.02;
            if (y.start - start < 0.02) return;
            const Span& bass = snap->spans.items[x.bass];
            const Span& first = snap->spans.items[y.first];
            // The copy supplies route, channel, slot and pitch from the earlier chord's bass note.
            // The identity fields below come from the chord being moved to.
            Span n = bass;
            // Strings here are below 16, so the noise gets 128 to 143 and never shares a string
            // with a note.
            n.string = u8(bass.string + 128);
            n.sub = kSubFretNoise;
            n.repeat = 0;
            n.bendCount = n.levelCount = 0;
            std::memset(n.bends, 0, sizeof n.bends);
            std::memset(n.levels, 0, sizeof n.levels);
            n.flags = kSpanFretNoise;
            n.fret = u8(d < 24 ? d : 24);
            n.note = first.note;
            n.instanceId = first.instanceId;
            n.pass = first.pass;
            n.start = start;
            n.end = y.start;
            n.startTick = i64(std::llround(b.ticks(start)));
            n.endTick = first.startTick;
            f64 u = splitmixUnit((u64(first.instanceId) << 32) ^ handleValue(first.note) ^ (u64(first.pass) << 48));
            // Grows with the bass velocity, the distance up to 5 frets and the amount, with a
            // random part. Velocity 100, 5 frets, u = 0.5 and amount 100 give 127 * 0.894 * 0.8,
            // about 91.
            f64 v = 127.0 * (f64(bass.velocity) / 254.0 + 0.5) * (d / 5.0 < 1 ? d / 5.0 : 1.0) * (0.6 + 0.4 * u) *
                    (amount / 100.0 < 1 ? amount / 100.0 : 1.0);
            n.velocity = clampVelocity(std::lround(v));
            noises.push(n);
        };
        for (u32 i = 0; i < snap->spans.count; ++i) {
            const Span& s = snap->spans.items[i];
            // Leaves out grace notes, spans sent to MIDI and strings the track does not have,
            // which also keeps the index into the open pitches in range.
            if (s.route != ri || s.sub != 0 || s.toMidiOut || s.string >= track.rowCount || s.string >= 16) continue;
            // Measured from the group's first note, so a slow strum longer than 0.03 s splits into
            // several groups.
            if (!haveB || s.start >= g.start + 0.03) {
                if (haveB) {
                    if (haveA) consider(a, g);
                    a = g;
                    haveA = true;
                }
                g = ChordGroup{s.start, s.end, (s.flags & (kLegatoBits | kSpanSlideTarget | kSpanLegatoTarget)) != 0,
                               -1, -1, 255, i};
                haveB = true;
            }
            if (s.end > g.end) g.end = s.end;
            if (s.fret > 0) {
                // Open strings do not count, since they say nothing about where the hand is.
                if (g.fret < 0 || s.fret < g.fret) g.fret = s.fret;
                u8 open = live.openPitches[s.string];
                // The bass is the fretted note on the lowest string with an open pitch below 53. A
                // chord without one causes no noise when the hand leaves it.
                if (open < 53 && (g.bass < 0 || open < g.bassOpen)) {
                    g.bass = i;
                    g.bassOpen = open;
                }
            }
        }
        // A pair is normally compared when a third group begins, so the last pair of the route
        // needs this call.
        if (haveA && haveB) consider(a, g);
    }
    for (const Span& n : noises) snap->spans.push(n);
    bool added = noises.count > 0;
    noises.release();
    // The noises went to the end of the list, so the order by start has to be restored.
    if (added) sortSpans(snap->spans);
}

}  // namespace vx
