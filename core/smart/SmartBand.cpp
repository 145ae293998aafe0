// The band: one Smart part of a band style (1 to 25) turned into notes, bar by
// bar over the spans it plays. A drum track plays the style's drum patterns
// with fills, crashes, ghosts and rolls; a bass plays cells of chord tones
// with approaches, walking, kick lock and runs into new sections; a guitar
// strums and keys comp from their cells. The players (26 to 31) live in
// SmartPlayers.cpp.
//
// Everything is a pure function of the document, the row and the chord
// timeline: random choices are smartimpl::mix of the seed and a position, and
// the output is sorted with a total order at the end.
#include <algorithm>
#include <cstring>

#include "core/base/Assert.h"
#include "core/edit/ChordNames.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "core/smart/Voicings.h"

namespace vx {

namespace {

using namespace smartimpl;

// Articulation bits of the note model the band sets.
constexpr u32 kSlide = 0x10;
constexpr u32 kPalmMute = 0x20;
constexpr u32 kDeadNote = 0x80;
constexpr u32 kPickDown = 0x4000;
constexpr u32 kPickUp = 0x8000;

constexpr i64 kEighth = 480;
constexpr i64 kBeat = 960;

// Bar roles.
enum : u8 {
    kRolePlain = 0,
    kRoleIntro = 1,      // an intro bar before the last
    kRoleIntroLast = 2,  // the last intro bar: a fill
    kRoleBeforeEnd = 3,  // the bar before the ending: a fill
    kRoleEnding = 4,     // the ending bar: one long hit
};

// What the part's track does.
enum class Job : u8 { Drums, BassLine, Strums, Comping };

// Styles whose drums move the hi-hat to the ride at high intensity.
const u8 kRideStyles[] = {kStyleRock, kStylePop, kStyleCountry, kStyleBallad, kStylePunk, kStyleSoul, kStyleFolk};
// Styles whose comping anticipates a chord on the next bar line.
const u8 kAnticipatingStyles[] = {kStyleRock,  kStylePop,  kStyleFunk, kStyleCountry, kStyleBallad,
                                  kStyleDisco, kStylePunk, kStyleSoul, kStyleFolk};
// Chance in per cent that a bass note slides into the next, by complexity.
const u32 kSlideChance[] = {0, 0, 25, 45, 70, 90};

// Taking the array by reference lets the compiler deduce its length, so a style list can grow
// without a count to update.
template <size_t N>
bool listed(const u8 (&list)[N], u8 style) {
    for (u8 s : list)
        if (s == style) return true;
    return false;
}

bool hasInterval(u16 intervals, int k) { return (intervals >> k) & 1; }
bool inSet(u16 set, int pitchClass) { return (set >> (((pitchClass % 12) + 12) % 12)) & 1; }
// The remainder of a negative number is negative in C++, so 12 is added and the remainder taken
// again: -1 gives 11.
int pc(int pitch) { return ((pitch % 12) + 12) % 12; }

// The interval of a chord's third and fifth as the cells name them.
int thirdOf(u16 iv) {
    if (hasInterval(iv, 4)) return 4;
    if (hasInterval(iv, 3)) return 3;
    if (hasInterval(iv, 5)) return 5;
    return 4;
}
// A perfect fifth wins over an altered one; the flat or sharp fifth is used only where 7 is
// absent.
int fifthOf(u16 iv) {
    if (hasInterval(iv, 7)) return 7;
    if (hasInterval(iv, 6)) return 6;
    if (hasInterval(iv, 8)) return 8;
    return 7;
}

// The pitch of `pitchClass` in [low, high] nearest `target`, the lower on a
// tie; -1 when none.
int nearestIn(int pitchClass, int target, int low, int high) {
    int best = -1;
    int bestDistance = 0;
    // Starts in the lowest MIDI octave and climbs by octaves. The strict comparison keeps the
    // lower of two equal distances: class 0 with target 42 in 28 to 52 meets 36 and 48, both 6
    // away, and returns 36. In the empty window 0 to -1 the loop never runs and the result is -1.
    for (int p = pc(pitchClass); p <= high; p += 12) {
        if (p < low) continue;
        int d = p > target ? p - target : target - p;
        if (best < 0 || d < bestDistance) {
            best = p;
            bestDistance = d;
        }
    }
    return best;
}


// The technique's note of a drum element, `fallback` when it has none.
int drumNote(u8 element, u8 technique, int fallback) {
    const DrumElement* e = drumElementDef(element);
    if (!e || technique >= e->techniqueCount || e->techniques[technique].midiNote == 0) return fallback;
    return e->techniques[technique].midiNote;
}

// Removes note `index` by moving the last into its place; the final sort
// restores the order.
void dropAt(Array<SmartNote>* notes, u32 index) {
    notes->items[index] = notes->items[notes->count - 1];
    --notes->count;
}

// The onset after step s of a cell: the first later step that is not a hold,
// else the bar's end.
i64 nextOnset(const char* cell, u32 cellLength, u32 s, u32 steps, i64 stepLength, i64 barStart, i64 barEnd) {
    for (u32 n = s + 1; n < steps; ++n)
        if (cell[n % cellLength] != '-') {
            i64 t = barStart + i64(n) * stepLength;
            return t < barEnd ? t : barEnd;
        }
    return barEnd;
}

// The working state of one realization. setUp() must run first, because it sets the job, the
// window, the plan and the ending style. Bars are then built in time order: prev, lastRoot, keys
// and the voicing cache carry from one bar to the next, so building a bar twice or out of order
// can change the notes after it. The document, part, chords and track are held by reference and
// must outlive the object.
struct Band {
    Document& doc;
    const SmartPart& part;
    const Array<SongChord>& chords;
    const Track& track;
    const StyleDef& style;
    StyleDef ending;  // the style as the ending bar plays it
    Allocator* alloc;
    Job job;
    // Empty until setUp() finds a bass; bassLine refuses every pitch while high is below low.
    int low = 0, high = -1;  // the bass line's window
    int prev = 0;            // the bass line's previous pitch
    int lastRoot = -1;
    KeysState keys{62};
    ScaleMemo scales{};
    i64 anticipated = -1;  // a bar line whose first notes moved into the bar before

    BarPlan plan{};
    SmartRange asked = kSmartEverywhere;

    // Guitar voicings are asked for every strum; the chord seldom changes.
    const SongChord* voicedChord = nullptr;
    // Together with voicedChord this is the key of the cache: the same chord needs another shape
    // when a cell switches between full and power strokes.
    bool voicedPower = false;
    Voicing voiced{};

    // The style is looked up without a range check, so part.style has to be valid before a Band is
    // made; realizeSmart sees to that.
    Band(Document& d, const SmartPart& p, const Array<SongChord>& c, const Track& t, Allocator* a)
        : doc(d), part(p), chords(c), track(t), style(kStyles[p.style]), alloc(a) {}

    u8 roleOf(u32 bar) const { return plan.roleOf(bar); }
    // Intro bars play at intensity 1 whatever the song asks there. The bar builders index their
    // five-entry tables with intensity - 1, so they count on a value from 1 to 5.
    u8 intensityOf(u32 bar, u8 role) const {
        if (role == kRoleIntro || role == kRoleIntroLast) return 1;
        return intensityAt(doc, part, doc.meter.barStart(bar));
    }
    const StyleDef& styleOf(u8 role) const { return role == kRoleEnding ? ending : style; }

    void setUp();
    void buildBar(u32 bar, u8 role, Array<SmartNote>* out, KeysState* keysState);
    void drums(u32 bar, u8 role, u8 intensity, i64 s, i64 length, Array<SmartNote>* out);
    void bassLine(u32 bar, const StyleDef& def, u8 intensity, i64 s, i64 length, Array<SmartNote>* out);
    int bassPitch(char c, const Harmony& h, u16 scale, i64 onset, i64 next);
    void sectionRun(u32 bar, u8 intensity, i64 s, i64 length, Array<SmartNote>* out);
    void guitar(const StyleDef& def, u8 intensity, i64 s, i64 length, Array<SmartNote>* out);
    void keysBar(const StyleDef& def, u8 intensity, i64 s, i64 length, KeysState* state, Array<SmartNote>* out);
    void run(Array<SmartNote>* out);
};

// Decides from the track's kind, program and tuning what the part plays, and for a bass which
// pitches it may use. The plan comes last and depends on none of that.
void Band::setUp() {
    // The ending bar strikes one chord and lets it ring; walking, kick lock and
    // moving cells have no place under the drums' final hit.
    ending = style;
    // All five intensity rows get the same cell, so the ending sounds one stroke at any intensity.
    // The rest of the copy, such as the cell's length in eighths and the keys' shift, stays as the
    // style has it.
    for (u32 i = 0; i < 5; ++i) {
        ending.bass[i] = "R-------";
        ending.guitar[i] = style.power ? "p-------" : "D-------";
        ending.keys[i] = "C-------";
    }
    // bassLine lets a walk or the kick pattern replace the plain cell from intensity 3 on, which
    // would override the held root set above.
    for (u32 i = 0; i < 4; ++i) ending.walk[i] = nullptr;
    ending.kickLock = 0;

    if (track.kind == kKindDrums) {
        job = Job::Drums;
    } else if (track.kind == kKindStrings) {
        int lowest = 127, highest = 0;
        for (u32 i = 0; i < track.rowCount && i < 16; ++i) {
            lowest = std::min(lowest, int(track.tuning[i]));
            highest = std::max(highest, int(track.tuning[i]));
        }
        // Programs 32 to 39 are the basses of General MIDI, counted from 0. Any other fretted
        // track counts as a bass when its lowest string, capo included, lies under 36: a standard
        // guitar's 40 strums, a bass guitar's 28 plays the bass line.
        bool bass = (track.program >= 32 && track.program <= 39) || (track.rowCount > 0 && lowest + track.capo < 36);
        job = bass ? Job::BassLine : Job::Strums;
        if (bass && track.rowCount > 0) {
            low = lowest + track.capo;
            int top = highest + track.capo + (track.maxFret ? track.maxFret : 24);
            // The line stays within two octaves of the lowest string even where the neck goes
            // higher: strings from 28 to 43 with 24 frets reach 67, but the window is 28 to 52.
            high = std::min(top, low + 24);
        }
    } else if (track.program >= 32 && track.program <= 39) {
        job = Job::BassLine;
        low = 24;
        high = 48;
    } else {
        job = Job::Comping;
    }
    VX_ASSERT(track.kind == kKindDrums || track.kind == kKindStrings || track.kind == kKindKeys);
    // The first note has no predecessor, so the search for a near pitch starts a little above the
    // bottom of the window.
    prev = low + 5;

    plan = barPlanOf(doc, part, chords);
}

// The ending bar: kick and crash together, ringing the bar out.
void endingHit(const Track& track, i64 s, i64 length, Array<SmartNote>* out) {
    // An element without a lane on this track is skipped, so a kit that lacks a crash still ends
    // on the kick.
    for (u8 element : {kElementKick, kElementCrash}) {
        i32 lane = Document::laneOf(track, element);
        if (lane >= 0) pushNote(out, s, length, u8(lane), 0, drumNote(element, 0, 36), 112, 0);
    }
}

// A fill closes the intro, the bar before the ending, a section, and every
// eighth or fourth bar as the part asks.
bool fillsBar(const Band& band, u32 bar, u32 d, u8 role, i64 barEnd, u32 fillCount) {
    const SmartPart& part = band.part;
    return fillCount > 0 && (role == kRoleIntroLast || role == kRoleBeforeEnd ||
                             (part.fills != 0 && sectionAt(band.doc, barEnd)) || (part.fills == 2 && d % 8 == 7) ||
                             (part.fills == 3 && d % 4 == 3));
}

// One bar of a drum pattern as played: where in the pattern the bar falls, its
// steps, and what the style adds over it.
struct DrumBar {
    const DrumPattern& p;
    u32 d;       // bars into the part
    u32 phase;   // the pattern's bar this bar plays
    i64 s;       // the bar's start
    i64 barEnd;
    i64 step;    // ticks a step
    u32 steps;   // steps in this bar
    u32 factor;  // velocity scale in percent, from the intensity
    u8 intensity;
    bool fill;
    bool full16;
    bool ride;     // the ride takes the closed hi-hat's eighths
    bool openHat;  // an open hi-hat on the fourth bar's last off-beat
    bool rollA;    // a hi-hat roll into the bar's end
    bool rollB;    // a hi-hat roll into its middle
    i32 hatLane, rideLane, kickLane;

    // The pattern's character for lane l at step st of this bar; '.' past its
    // string: a bar longer than the pattern rests where the pattern ends.
    char at(u32 l, u32 st) const {
        if (st >= p.steps) return '.';
        const char* text = p.lane[l].steps;
        // The bars of a pattern follow one another in a single string: step 3 of phase 1 in a
        // 16-step pattern is character 19.
        u32 i = u32(p.steps) * phase + st;
        return i < std::strlen(text) ? text[i] : '.';
    }
    // Looks through every lane of the element, whatever its technique, so an added hit does not
    // double one written in another lane.
    bool hitsAt(u8 element, u32 st) const {
        for (u32 l = 0; l < p.lanes; ++l)
            if (p.lane[l].element == element && drumPatternVelocity(at(l, st))) return true;
        return false;
    }
    // Keeps the velocity from 1 to 127, so a very soft hit never scales down to 0. At intensity 3
    // the factor is 98, and a base of 64 becomes 62.
    u32 scaledBy(u32 base) const { return base * factor < 100 ? 1u : std::min(base * factor / 100, 127u); }
};

// The pattern's lanes, the ride in place of the closed hi-hat where the style
// rides, with room left for the open hi-hat and the rolls.
void playPatternLanes(const Band& band, const DrumBar& b, u32 bar, Array<SmartNote>* out) {
    const DrumPattern& p = b.p;
    const SmartPart& part = band.part;
    for (u32 l = 0; l < p.lanes; ++l) {
        const PatternLane& pl = p.lane[l];
        bool closedHat = pl.element == kElementHiHat && pl.technique == 0;
        i32 lane = Document::laneOf(band.track, pl.element);
        u8 technique = pl.technique;
        int note = drumNote(pl.element, technique, 38);
        // The ride takes over the lane, the technique and the note together; the pattern text read
        // below is still the hi-hat's.
        if (closedHat && b.ride) {
            lane = b.rideLane;
            technique = 0;
            note = drumNote(kElementRide, 0, 51);
        }
        if (lane < 0) continue;
        for (u32 st = 0; st < b.steps; ++st) {
            u32 base = drumPatternVelocity(b.at(l, st));
            if (!base) continue;
            i64 t = b.s + i64(st) * b.step;
            // The ride keeps only the hits on eighths: with 240-tick steps the odd steps drop out.
            if (closedHat && b.ride && (t - b.s) % kEighth != 0) continue;
            // Steps 14 and 15, or 6 and 7, are left empty here because hiHatAccents writes the
            // open hi-hat or the roll there. The two places must name the same steps.
            if (closedHat && b.openHat && st == 14) continue;
            if (closedHat && ((b.rollA && (st == 14 || st == 15)) || (b.rollB && (st == 6 || st == 7)))) continue;
            // The step count is rounded up, so the last step of an odd-length bar can reach past
            // the bar line; its note is cut there.
            pushNote(out, t, std::min(b.step, b.barEnd - t), u8(lane), technique, note, b.scaledBy(base), 0);
        }
        // Ghost notes fill the snare's rests on the off sixteenths.
        if (pl.element == kElementSnare && p.steps == 16 && part.complexity >= 4 && !b.fill && b.steps >= 2) {
            u32 chance = part.complexity >= 5 ? 30 : 15;
            for (u32 st = 1; st < std::min(16u, b.steps); st += 2) {
                if (drumPatternVelocity(b.at(l, st))) continue;
                // The draw depends only on the seed, the bar and the step, so building the part
                // again puts the ghosts in the same places.
                if (mix(part.seed ^ bar, st) % 100 >= chance) continue;
                i64 t = b.s + i64(st) * b.step;
                pushNote(out, t, std::min(b.step, b.barEnd - t), u8(lane), technique, note, 36, 0);
            }
        }
    }
}

// The open hi-hat, and the hi-hat rolls in sixteenth pairs.
void hiHatAccents(const DrumBar& b, Array<SmartNote>* out) {
    if (b.openHat) {
        // A base of 96 under the usual factor of 6 per intensity plus 80 per cent, multiplied out:
        // 96 * 6 is 576 and 96 * 80 is 7680. Intensity 5 gives 105.
        u32 v = std::min((u32(b.intensity) * 576 + 7680) / 100, 127u);
        i64 t = b.s + 14 * b.step;
        pushNote(out, t, std::min(b.step, b.barEnd - t), u8(b.hatLane), 1, drumNote(kElementHiHat, 1, 46), v, 0);
    }
    if (b.hatLane >= 0) {
        static const u32 kRoll[] = {52, 64, 78, 92};
        for (u32 from : {6u, 14u}) {
            if (from == 6 ? !b.rollB : !b.rollA) continue;
            for (u32 k = 0; k < 4; ++k) {
                // Four strokes of half a step fill the two steps the lanes left free, each louder
                // than the one before. With 240-tick steps the roll from step 14 lands at 3360,
                // 3480, 3600 and 3720.
                i64 t = b.s + i64(from) * b.step + i64(k) * (b.step / 2);
                pushNote(out, t, b.step / 2, u8(b.hatLane), 0, drumNote(kElementHiHat, 0, 42), b.scaledBy(kRoll[k]),
                         0);
            }
        }
    }
}

// What busier parts add: a pushed kick, conga fills, the kick pushes of the
// 32-step patterns.
void busierDrums(const Band& band, const DrumBar& b, u32 bar, Array<SmartNote>* out) {
    const SmartPart& part = band.part;
    const StyleDef& style = band.style;
    const DrumPattern& p = b.p;
    const i64 s = b.s, step = b.step;
    // A kick pushed onto the last off-beat of every other bar.
    if (b.d % 2 == 1 && !b.fill && part.complexity >= 4 && b.full16 && b.kickLane >= 0 && (mix(part.seed, bar) & 1) &&
        !b.hitsAt(kElementSnare, 14) && !b.hitsAt(kElementKick, 14)) {
        u32 v = std::min((u32(b.intensity) * 504 + 6720) / 100, 127u);
        pushNote(out, s + 14 * step, step, u8(b.kickLane), 0, drumNote(kElementKick, 0, 36), v, 0);
    }
    if (!b.fill && style.congas && part.complexity >= 4 && b.full16) {
        u32 chance = part.complexity >= 5 ? 40 : 20;
        u32 v = std::min((u32(b.intensity) * 348 + 4640) / 100, 127u);
        for (u32 l = 0; l < p.lanes; ++l) {
            const PatternLane& pl = p.lane[l];
            if (pl.element != kElementCongaHigh && pl.element != kElementCongaLow) continue;
            i32 lane = Document::laneOf(band.track, pl.element);
            if (lane < 0) continue;
            // Step 0 is left alone, and a step where this conga, the clap or the kick already
            // sounds is passed over. Mixing the lane number into the seed gives the high and low
            // conga separate draws.
            for (u32 st = 1; st < 16; ++st) {
                if (b.hitsAt(pl.element, st) || b.hitsAt(kElementClap, st) || b.hitsAt(kElementKick, st)) continue;
                if (mix(part.seed ^ (bar * 31 + l), st) % 100 >= chance) continue;
                pushNote(out, s + i64(st) * step, step, u8(lane), pl.technique, drumNote(pl.element, pl.technique, 64),
                         v, 0);
            }
        }
    }
    if (!b.fill && style.rolls && b.d % 2 == 1 && p.steps == 32 && part.complexity == 5 && b.kickLane >= 0) {
        // Each pair is a step and its base velocity. In a pattern of 32 steps over eight eighths a
        // step is 120 ticks, so the pushes fall at 2640 and 3600 and last 240.
        const u32 kPushes[][2] = {{22, 86}, {30, 96}};
        for (const auto& push : kPushes) {
            if (b.hitsAt(kElementKick, push[0]) || push[0] >= b.steps) continue;
            pushNote(out, s + i64(push[0]) * step, 2 * step, u8(b.kickLane), 0, drumNote(kElementKick, 0, 36),
                     std::min(push[1] * b.factor / 100, 127u), 0);
        }
    }
}

void Band::drums(u32 bar, u8 role, u8 intensity, i64 s, i64 length, Array<SmartNote>* out) {
    i64 barEnd = s + length;
    // Intensity 1 to 5 scales velocities by 86, 92, 98, 104 and 110 per cent; the other bar
    // builders use the same formula.
    u32 factor = u32(intensity) * 6 + 80;
    if (role == kRoleEnding) {
        endingHit(track, s, length, out);
        return;
    }
    u32 d = bar - plan.partFirst;
    u32 fillCount = 0;
    while (fillCount < 3 && style.fills[fillCount]) ++fillCount;
    bool fill = fillsBar(*this, bar, d, role, barEnd, fillCount);
    // The fill is drawn from the seed and the bar number. An unknown pattern name leaves the whole
    // bar silent, its crash included.
    i32 index = fill ? patternNamed(style.fills[mix(part.seed, bar) % fillCount])
                     : patternNamed(style.drums[intensity - 1]);
    if (index < 0) return;
    const DrumPattern& p = kPatterns[index];
    // Eight eighths in 16 steps give 240 ticks a step. The count below rounds up: a bar of 3360
    // ticks with 320-tick steps has 11, the last starting at 3200 with 160 ticks left.
    i64 step = i64(p.eighths) * kEighth / p.steps;
    u32 steps = u32((length + step - 1) / step);
    // The additions written for fixed sixteenth steps need a bar that the pattern fills exactly.
    const bool full16 = p.steps == 16 && steps == 16;
    i32 hatLane = Document::laneOf(track, kElementHiHat);
    i32 rideLane = Document::laneOf(track, kElementRide);
    i32 kickLane = Document::laneOf(track, kElementKick);
    bool ride = listed(kRideStyles, part.style) && intensity >= 4 && !fill && part.complexity >= 3 && rideLane >= 0;
    bool openHat = d % 4 == 3 && !fill && steps > 14 && p.steps == 16 && style.openHat && hatLane >= 0;
    bool rolls = full16 && !fill && style.rolls && part.complexity >= 3;
    // Complexity 3 rolls into the end of every second bar and complexity 4 of every bar;
    // complexity 5 also rolls into the middle of the others.
    bool rollA = rolls && (d % 2 == 1 || part.complexity >= 4);
    bool rollB = rolls && d % 2 == 0 && part.complexity == 5;
    // The values are matched to DrumBar's fields by position, so a field added or moved there has
    // to change here too. A fill starts from its own first bar, while a groove cycles through its
    // bars: bar 5 of a two-bar pattern plays phase 1.
    const DrumBar b{p,      d,       fill ? 0 : d % p.bars, s,     barEnd, step,    steps,    factor,  intensity,
                    fill,   full16,  ride,                  openHat, rollA, rollB, hatLane, rideLane, kickLane};

    playPatternLanes(*this, b, bar, out);
    hiHatAccents(b, out);
    busierDrums(*this, b, bar, out);
    // With an intro the crash waits for the first bar after it. Later section starts get one from
    // intensity 3 on; the velocity is a base of 110 scaled as above, 121 at intensity 5.
    bool opening = bar == (plan.intro ? plan.introEnd : plan.partFirst);
    if (style.crash && (opening || (sectionAt(doc, s) && intensity >= 3))) {
        i32 lane = Document::laneOf(track, kElementCrash);
        if (lane >= 0)
            pushNote(out, s, kBeat, u8(lane), 0, drumNote(kElementCrash, 0, 49),
                     std::min((u32(intensity) * 660 + 8800) / 100, 127u), 0);
    }
}

// The kick lane of the style's pattern as a bass cell: the root where the kick
// hits, now and then the octave or fifth, an approach on the last hit.
u32 kickCell(const SmartPart& part, const DrumPattern& p, u32 phase, u32 bar, char* cell) {
    u32 n = p.steps;
    for (u32 st = 0; st < n; ++st) {
        bool hit = false;
        for (u32 l = 0; l < p.lanes; ++l) {
            const char* text = p.lane[l].steps;
            u32 i = n * phase + st;
            if (p.lane[l].element == kElementKick && i < std::strlen(text) && drumPatternVelocity(text[i])) hit = true;
        }
        cell[st] = hit ? 'R' : '-';
    }
    cell[n] = 0;
    u32 hits = 0;
    i32 lastHit = -1;
    for (u32 st = 0; st < n; ++st) {
        if (cell[st] != 'R') continue;
        ++hits;
        lastHit = i32(st);
        if (st == 0 || part.complexity < 3) continue;
        u32 r = mix(part.seed ^ bar, st) % 10;
        // Of the ten draws, complexity 3 changes only 0, to a fifth. Higher complexity changes 0
        // and 2 to fifths and 1 to an octave, so 30 per cent of the later kicks leave the root.
        if (r < (part.complexity == 3 ? 1u : 3u)) cell[st] = r % 2 ? '8' : '5';
    }
    // A bar with a single kick keeps its root, since an approach there would leave the chord
    // without one.
    if (hits > 1) cell[lastHit] = 'A';
    // A hold at the start has no note to lengthen. The rest also stops the last note when a long
    // bar repeats the cell.
    if (cell[0] == '-') cell[0] = '.';
    return n;
}

// Turns a cell character into a pitch in the window, -1 where none fits. Most characters are chord
// degrees placed as near as possible to the previous pitch; 'A' looks ahead to the chord at `next`
// and leads into its bass. Only 'R' moves lastRoot, and prev is left to the caller, which sets it
// once the note is accepted.
int Band::bassPitch(char c, const Harmony& h, u16 scale, i64 onset, i64 next) {
    (void)onset;
    if (c == 'A') {
        Harmony n = harmonyAt(chords, next, nullptr);
        // Where the bass does not change, or the new one has no pitch in the window, there is
        // nothing to lead to; the style's own approach character is then read by the switch below.
        int target = n.ok && n.bass != h.bass ? rootPitch(n.bass, prev, low, high) : -1;
        if (target < 0) {
            c = char(style.approach);
        } else if (style.chromatic) {
            // Comes in by a semitone from the side the line is on: from 40 to a target of 45 it
            // plays 44, from 50 it plays 46. At the edge of the window it takes the other side.
            int side = prev < target ? -1 : prev > target ? 1 : -1;
            int p = target + side;
            if (p < low || p > high) p = target - side;
            return p;
        } else {
            int best = -1, bestCost = 0;
            for (int k = -3; k <= 3; ++k) {
                int p = target + k;
                if (k == 0 || p < low || p > high || !inSet(scale, p)) continue;
                // The distance is the base cost; coming from the far side, leaving the current
                // chord and repeating its bass cost extra. Over C major with prev 36 and target
                // 43, E at 40 costs 3, F at 41 costs 2 + 3 and A at 45 costs 2 + 1 + 3, so E leads
                // into G.
                int cost = k < 0 ? -k : k;
                if ((p < target) != (prev < target)) cost += 1;
                if (!hasInterval(h.intervals | 1, pc(p - h.root))) cost += 3;
                if (pc(p) == h.bass) cost += 1;
                if (best < 0 || cost < bestCost) {
                    best = p;
                    bestCost = cost;
                }
            }
            if (best >= 0) return best;
            // No scale tone of the window lies within three semitones of the target, so the
            // current chord's fifth is used, then its root.
            int fifth = nearestIn(h.root + fifthOf(h.intervals), prev, low, high);
            if (fifth >= 0) return fifth;
            return nearestIn(h.root, prev, low, high);
        }
    }
    int interval = -1;
    switch (c) {
        case 'R': {
            int p = rootPitch(h.bass, prev, low, high);
            if (p >= 0) lastRoot = p;
            return p;
        }
        case '8': {
            // Counts from the last root rather than the previous note, so a fifth in between does
            // not shift the octave. With high at 52 a root of 36 gives 48, while 45 stays 45
            // because 57 would not fit.
            int p = nearestIn(h.bass, lastRoot >= 0 ? lastRoot : prev, low, high);
            if (p >= 0 && p + 12 <= high) p += 12;
            return p;
        }
        case '3': interval = thirdOf(h.intervals); break;
        case '5': interval = fifthOf(h.intervals); break;
        case '2': interval = 2; break;
        case '6':
            // The sixth, like the seventh below, is played only where the scale or the chord
            // contains it; otherwise the fifth replaces it.
            interval = inSet(scale, h.root + 9) || hasInterval(h.intervals, 9) ? 9 : fifthOf(h.intervals);
            break;
        case '7': {
            // The major seventh is chosen only where the chord has it and no minor one; all other
            // chords ask for 10.
            int seventh = hasInterval(h.intervals, 11) && !hasInterval(h.intervals, 10) ? 11 : 10;
            interval = inSet(scale, h.root + seventh) || hasInterval(h.intervals, seventh) ? seventh
                                                                                             : fifthOf(h.intervals);
            break;
        }
        default: interval = 0; break;
    }
    return nearestIn(h.root + interval, prev, low, high);
}

// Chooses the cell (plain, walking or locked to the kick), then turns each stroke into one note
// that lasts until the next stroke or rest. The scale is read once, at the start of the bar; the
// harmony is read anew at each onset.
void Band::bassLine(u32 bar, const StyleDef& def, u8 intensity, i64 s, i64 length, Array<SmartNote>* out) {
    u16 scale = scales.at(doc, chords, s);
    u32 d = bar - plan.partFirst;
    const char* cell = def.bass[intensity - 1];
    u32 eighths = def.eighths;
    // Below complexity 4 the mask leaves the first two walking cells to choose from, above it all
    // four.
    if (intensity >= 3 && def.walk[0]) cell = def.walk[mix(part.seed, bar) & (part.complexity >= 4 ? 3 : 1)];
    char locked[40];
    if (intensity >= 3 && def.kickLock) {
        i32 index = patternNamed(def.drums[intensity - 1]);
        if (index >= 0 && kPatterns[index].steps <= 32) {
            // The pattern and its bar are picked as drums() picks them outside a fill. The cell
            // then has the pattern's step count, so the length in eighths has to come from the
            // pattern too.
            const DrumPattern& p = kPatterns[index];
            kickCell(part, p, d % p.bars, bar, locked);
            cell = locked;
            eighths = p.eighths;
        }
    }
    if (!cell || !cell[0]) return;
    u32 cellLength = u32(std::strlen(cell));
    // Cell characters share the cell's eighths evenly: 16 characters over 8 eighths are 240 ticks
    // each. The floor of 1 keeps the division below from dividing by 0.
    i64 step = std::max<i64>(1, i64(eighths) * kEighth / cellLength);
    u32 steps = u32((length + step - 1) / step);
    i64 barEnd = s + length;
    u32 factor = u32(intensity) * 6 + 80;
    i64 lastOnset = -1;
    for (u32 st = 0; st < steps; ++st) {
        char c = cell[st % cellLength];
        if (c == '-' || c == '.') continue;
        i64 onset = std::min(s + i64(st) * step, barEnd);
        i64 next = nextOnset(cell, cellLength, st, steps, step, s, barEnd);
        i64 chordTick;
        Harmony h = harmonyAt(chords, onset, &chordTick);
        if (!h.ok) continue;
        // The bar's first step and the first note at or after a chord change state the root
        // whatever the cell says. With a chord at 1920 and onsets at 1440 and 2400, the note at
        // 2400 becomes the root.
        if (st == 0 || (chordTick > lastOnset && chordTick <= onset)) c = 'R';
        lastOnset = onset;
        int pitch = bassPitch(c, h, scale, onset, next);
        // A refused pitch leaves prev as it was, so the next note is still placed from the last
        // one that sounded.
        if (pitch < low || pitch > high || pitch < 0) continue;
        i64 noteLength = next - onset;
        // Leaves a tenth of the time silent between notes: 480 ticks become 432.
        if (!def.legato) noteLength = noteLength * 9 / 10;
        u32 base = st == 0 ? 104 : (onset - s) % kBeat == 0 ? 96 : 88;
        // String and fret are 0 for now; run() hands the finished line to fretLine on a string
        // track.
        pushNote(out, onset, std::max<i64>(1, noteLength), 0, 0, pitch, std::min(base * factor / 100, 127u), 0);
        prev = pitch;
    }
}

// Replaces the last beat before a new section with a run into its first root. Every check comes
// before the first change to `out`, so a run that does not fit leaves the bar as bassLine wrote
// it. It has to follow bassLine, whose notes it cuts and whose last pitch it reads.
void Band::sectionRun(u32 bar, u8 intensity, i64 s, i64 length, Array<SmartNote>* out) {
    i64 next = s + length;
    if (part.complexity < 3 || style.walk[0] || roleOf(bar + 1) == kRoleEnding || !sectionAt(doc, next) ||
        length < 1920)
        return;
    Harmony h = harmonyAt(chords, next, nullptr);
    if (!h.ok) return;
    // Two eighths or four sixteenths: both fill exactly the beat cleared below.
    u32 n = intensity < 4 ? 2 : 4;
    i64 step = n == 2 ? 480 : 240;
    int target = rootPitch(h.bass, prev, low, high);
    if (target < 0) return;
    u16 scale = scales.at(doc, chords, next);
    // The pitches are gathered outward from the target on the side of the previous note and played
    // in reverse. With target 36, prev 43 and a C major scale, 38, 40, 41 and 43 are found and
    // sound as 43, 41, 40, 38 before the 36.
    int dir = target < prev ? 1 : -1;
    int run[4];
    u32 found = 0;
    // The walk ends at the latest an octave past the window, where every pitch
    // is accepted (and then refused below).
    for (int p = target + dir; found < n && p >= -12 && p <= 140; p += dir) {
        bool far = p <= low - 12 || p >= high + 12;
        if (style.chromatic || far || inSet(scale, p)) run[found++] = p;
    }
    if (found < n) return;
    for (u32 i = 0; i < n; ++i)
        if (run[i] < low || run[i] > high) return;
    i64 from = next - kBeat;
    for (u32 i = out->count; i-- > 0;) {
        SmartNote& note = out->items[i];
        // Notes that start in the last beat go, and one that rings into it is cut where the run
        // begins.
        if (note.start >= from) dropAt(out, i);
        else if (note.start + note.length > from) note.length = from - note.start;
    }
    u32 factor = u32(intensity) * 6 + 80;
    for (u32 i = 0; i < n; ++i) {
        u32 base = i == 0 ? 92 : 86;
        // The fraction is about nine tenths in whole numbers: 480 gives 432 and 240 gives 216.
        pushNote(out, from + i64(i) * step, step * 58986 / 65536, 0, 0, run[n - 1 - i],
                 std::min(base * factor / 100, 127u), 0);
    }
    // run[0] lies next to the target and sounds last, so the new section starts from there.
    prev = run[0];
}

// Each cell character picks which voices sound, how hard and with which pick stroke; one that the
// switch does not name strums them all downward. Strokes before the first chord, or on a chord
// without a voicing, stay silent.
void Band::guitar(const StyleDef& def, u8 intensity, i64 s, i64 length, Array<SmartNote>* out) {
    const char* cell = def.guitar[intensity - 1];
    if (!cell || !cell[0]) return;
    u32 cellLength = u32(std::strlen(cell));
    i64 step = std::max<i64>(1, i64(def.eighths) * kEighth / cellLength);
    u32 steps = u32((length + step - 1) / step);
    i64 barEnd = s + length;
    u32 t = u32(intensity) * 6 + 80;
    for (u32 st = 0; st < steps; ++st) {
        char c = cell[st % cellLength];
        if (c == '-' || c == '.') continue;
        i64 onset = std::min(s + i64(st) * step, barEnd);
        i64 next = nextOnset(cell, cellLength, st, steps, step, s, barEnd);
        const SongChord* chord = chordAt(chords, onset);
        if (!chord) continue;
        bool power = def.power || c == 'P' || c == 'p';
        if (chord != voicedChord || power != voicedPower) {
            voiceGuitar(track, *chord, power, alloc, &voiced);
            voicedChord = chord;
            voicedPower = power;
        }
        const Voicing& v = voiced;
        if (v.count == 0) continue;
        // Stabs and dead notes last one step; other strokes ring to the next stroke or rest unless
        // the style wants short notes.
        i64 noteLength = def.shortNotes || c == 'x' || c == 'S' ? step : next - onset;
        bool onBeat = (onset - s) % kBeat == 0;
        u32 first = 0, last = v.count;  // voices [first, last)
        u32 percent = onBeat ? 96 : 84;
        u32 articulation = kPickDown;
        switch (c) {
            // Voices run from low to high, so an upstroke takes the top three: voices 3 to 5 of
            // six.
            case 'U': first = v.count > 3 ? v.count - 3 : 0; percent = 76; articulation = kPickUp; break;
            case 'S': first = v.count > 3 ? v.count - 3 : 0; percent = 84; break;
            case 'P': percent = 92; articulation = kPickDown | kPalmMute; break;
            case 'p': percent = 110; break;
            case 'x': percent = 64; articulation = kPickDown | kDeadNote; break;
            case 'R': last = 1; break;
            case 'F': {
                Harmony h = harmonyAt(chords, onset, nullptr);
                // Where no voice sounds the chord's fifth, voice 0, the lowest, is played instead.
                u32 voice = 0;
                for (u32 i = 0; i < v.count; ++i)
                    if (h.ok && pc(v.pitches[i]) == pc(h.root + fifthOf(h.intervals))) {
                        voice = i;
                        break;
                    }
                first = voice;
                last = voice + 1;
                break;
            }
            case 'a': case 'b': case 'c': case 'd':
                // 'a' is the lowest voice, and letters past the top wrap round: 'd' on three
                // voices is the lowest again.
                first = u32(c - 'a') % v.count;
                last = first + 1;
                percent = 80;
                articulation = 0;
                break;
            default: break;
        }
        u32 velocity = std::min(percent * t / 100, 127u);
        for (u32 i = first; i < last; ++i)
            pushNote(out, onset, std::max<i64>(1, noteLength), v.strings[i], v.frets[i], v.pitches[i], velocity,
                     articulation);
    }
}

// The voicing state comes in as an argument instead of being read from the member, so run() can
// build a bar ahead of time on a copy without disturbing the bars in order.
void Band::keysBar(const StyleDef& def, u8 intensity, i64 s, i64 length, KeysState* state,
                   Array<SmartNote>* out) {
    const char* cell = def.keys[intensity - 1];
    if (!cell || !cell[0]) return;
    u32 cellLength = u32(std::strlen(cell));
    i64 step = std::max<i64>(1, i64(def.eighths) * kEighth / cellLength);
    u32 steps = u32((length + step - 1) / step);
    i64 barEnd = s + length;
    u32 t = u32(intensity) * 6 + 80;
    int k = def.keysShift;
    for (u32 st = 0; st < steps; ++st) {
        char c = cell[st % cellLength];
        if (c == '-' || c == '.') continue;
        i64 onset = std::min(s + i64(st) * step, barEnd);
        i64 next = nextOnset(cell, cellLength, st, steps, step, s, barEnd);
        const SongChord* chord = chordAt(chords, onset);
        if (!chord) continue;
        int pitches[8];
        u32 count = voiceKeys(*chord, state, pitches);
        if (count == 0) continue;
        i64 noteLength = std::max<i64>(1, c == 'S' || def.shortNotes ? step : next - onset);
        i64 offset = onset - s;
        if (c == 'L') {
            Harmony h = harmonyAt(chords, onset, nullptr);
            // The bass is a pitch class, so the left hand stays within 36 to 47, and keysShift
            // does not move it. The velocity is a base of 90 scaled by intensity: 88 at intensity
            // 3.
            if (h.ok) pushNote(out, onset, noteLength, 0, 0, 36 + h.bass, (720 + 54 * u32(intensity)) / 10, 0);
        } else if (c >= 'a' && c <= 'd') {
            // Unshifted parts play their single notes evenly; shifted ones accent the beat, then
            // the eighths.
            u32 percent = k == 0 ? 78 : offset % kBeat == 0 ? 92 : offset % kEighth == 0 ? 82 : 72;
            pushNote(out, onset, noteLength, 0, 0, pitches[u32(c - 'a') % count] + k, std::min(percent * t / 100, 127u),
                     0);
        } else {
            u32 percent = offset % kBeat == 0 ? 88 : 76;
            for (u32 i = 0; i < count; ++i)
                pushNote(out, onset, noteLength, 0, 0, pitches[i] + k, std::min(percent * t / 100, 127u), 0);
        }
    }
}

void Band::buildBar(u32 bar, u8 role, Array<SmartNote>* out, KeysState* keysState) {
    i64 s = doc.meter.barStart(bar);
    i64 length = doc.meter.barLength(bar);
    u8 intensity = intensityOf(bar, role);
    if (job == Job::Drums) {
        drums(bar, role, intensity, s, length, out);
        return;
    }
    if (role == kRoleIntro || role == kRoleIntroLast) return;  // only the drums play the intro
    // From here on the ending bar differs only in its style: the cells are the held ones that
    // setUp() prepared.
    const StyleDef& def = styleOf(role);
    switch (job) {
        case Job::BassLine: bassLine(bar, def, intensity, s, length, out); break;
        case Job::Strums: guitar(def, intensity, s, length, out); break;
        case Job::Comping: keysBar(def, intensity, s, length, keysState, out); break;
        case Job::Drums: break;
    }
}

// Builds each bar into `scratch`, reshapes it there (anticipation, section run), and copies it to
// `out` clipped to its span. Sorting comes after the last bar, and slides and frets come after
// sorting because they work on the line in time order.
void Band::run(Array<SmartNote>* out) {
    setUp();
    SmartRange spans[kSmartRangeCapacity];
    u32 spanCount = smartWindow(doc, spans, smartRanges(doc, part, chords, spans, kSmartRangeCapacity), asked);
    Array<SmartNote> scratch;
    Array<SmartNote> ahead;
    scratch.init(alloc);
    ahead.init(alloc);
    for (u32 si = 0; si < spanCount; ++si) {
        const SmartRange& span = spans[si];
        // The end of a span is exclusive; without the -1 a span that ends on a bar line would take
        // in the next bar.
        u32 lastBar = doc.meter.barAt(span.end - 1);
        for (u32 bar = doc.meter.barAt(span.start); bar <= lastBar; ++bar) {
            i64 s = doc.meter.barStart(bar);
            i64 length = doc.meter.barLength(bar);
            i64 next = s + length;
            u8 role = roleOf(bar);
            scratch.clear();
            buildBar(bar, role, &scratch, &keys);
            // The bar before has already played this downbeat half a beat early, so it must not
            // sound again.
            if (anticipated == s) {
                for (u32 i = scratch.count; i-- > 0;)
                    if (scratch.items[i].start == s) dropAt(&scratch, i);
            }
            if (role == kRolePlain && job == Job::BassLine) sectionRun(bar, intensityOf(bar, role), s, length, &scratch);
            // A chord on the next bar line pushed half a beat early.
            if (role == kRolePlain && (job == Job::Strums || job == Job::Comping) && part.complexity >= 4 &&
                listed(kAnticipatingStyles, part.style) && next < span.end && roleOf(bar + 1) != kRoleEnding) {
                const SongChord* c = chordAt(chords, next);
                // Only a chord that starts exactly on the bar line is pushed; one that is still
                // sounding from before is not.
                if (c && c->tick == next) {
                    ahead.clear();
                    // The next bar is built here for a look and again in its own turn, so the
                    // keys' state must not advance yet.
                    KeysState copy = keys;
                    voicedChord = nullptr;  // the guitar's voicing cache follows the bars in order
                    buildBar(bar + 1, roleOf(bar + 1), &ahead, &copy);
                    voicedChord = nullptr;
                    // A bar that opens with a rest has nothing to push, and the current bar then
                    // stays whole.
                    bool onLine = false;
                    for (const SmartNote& n : ahead) onLine |= n.start == next;
                    if (onLine) {
                        i64 from = next - kEighth;
                        for (u32 i = scratch.count; i-- > 0;) {
                            SmartNote& n = scratch.items[i];
                            if (n.start >= from) dropAt(&scratch, i);
                            else if (n.start + n.length > from) n.length = from - n.start;
                        }
                        for (SmartNote n : ahead) {
                            if (n.start != next) continue;
                            // The start moves back and the length grows by the same amount, so the
                            // end stays: a note at 3840 lasting 1920 becomes one at 3360 lasting
                            // 2400.
                            n.start -= kEighth;
                            n.length += kEighth;
                            scratch.push(n);
                        }
                        anticipated = next;
                    }
                }
            }
            for (SmartNote n : scratch) {
                // Bars are built whole even where a span begins or ends inside one; notes that
                // start outside are left out and long ones are cut at the end.
                if (n.start < span.start || n.start >= span.end) continue;
                if (n.start + n.length > span.end) n.length = span.end - n.start;
                // Early intro bars play at three quarters, 112 becoming 84, and never at 0. The
                // last intro bar keeps its full strength for the fill.
                if (role == kRoleIntro) n.velocity = u8(std::max(1, n.velocity * 3 / 4));
                out->push(n);
            }
        }
    }
    scratch.release();
    ahead.release();
    std::sort(out->begin(), out->end(), compareBandNotes);
    if (job == Job::BassLine && style.slides && part.complexity >= 2) {
        u32 chance = kSlideChance[std::min<u32>(part.complexity, 5)];
        // Written as i + 1 < count because the count is unsigned: count - 1 would wrap round on an
        // empty list.
        for (u32 i = 0; i + 1 < out->count; ++i) {
            SmartNote& a = out->items[i];
            const SmartNote& b = out->items[i + 1];
            // A slide needs two different pitches with at most 120 ticks between the end of one
            // and the start of the next.
            if (a.pitch == b.pitch || b.start > a.start + a.length + 120) continue;
            int gap = a.pitch > b.pitch ? a.pitch - b.pitch : b.pitch - a.pitch;
            // Leaps of a fifth or more add 20 points: complexity 3 slides at 45 or 65 per cent,
            // and at complexity 5 a leap reaches 110 and always slides.
            if (mix(part.seed ^ 0x51de, u32(b.start)) % 100 < chance + (gap >= 7 ? 20 : 0)) a.articulation |= kSlide;
        }
    }
    if (job == Job::BassLine && track.kind == kKindStrings) fretLine(track, out->items, out->count, alloc);
}

}  // namespace

// The ending is tested before the intro. A one-bar intro is its own last bar, so it gets the fill
// and no plain intro bar.
u8 smartimpl::BarPlan::roleOf(u32 bar) const {
    if (ending && bar == songLast) return kRoleEnding;
    if (ending && bar + 1 == songLast) return kRoleBeforeEnd;
    if (intro && bar >= songFirst && bar < introEnd) return bar + 1 == introEnd ? kRoleIntroLast : kRoleIntro;
    return kRolePlain;
}

smartimpl::BarPlan smartimpl::barPlanOf(const Document& doc, const SmartPart& part, const Array<SongChord>& chords) {
    BarPlan plan{};
    plan.songFirst = doc.meter.barAt(vx::songStart(doc, chords));
    i64 end = doc.contentEnd();
    // The content end is exclusive, hence the -1; an empty song takes bar 0.
    plan.songLast = end > 0 ? doc.meter.barAt(end - 1) : 0;
    plan.introEnd = plan.songFirst;
    if ((part.flags & kSmartIntro) && plan.songLast >= plan.songFirst + 2) {
        plan.intro = true;
        // An intro needs a song of at least three bars and is one bar long; from six bars on it
        // takes two. With songFirst 0, songLast 4 gives introEnd 1 and songLast 5 gives 2.
        plan.introEnd = plan.songFirst + (plan.songLast >= plan.songFirst + 5 ? 2 : 1);
    }
    // At least one bar must lie between the intro's end and the ending; without an intro that
    // means two bars in all.
    plan.ending = (part.flags & kSmartEnding) && plan.introEnd < plan.songLast;
    // Fills and pattern phases count from here, so a part that covers the whole song counts from
    // its first bar and not from its own start.
    plan.partFirst = (part.flags & kSmartWholeSong) ? plan.songFirst : doc.meter.barAt(part.start);
    return plan;
}

// Ties go on through the later fields because std::sort may leave equal notes in any order and
// dropAt shuffles them beforehand. A field that can differ between two notes belongs in this
// chain, or the output could vary.
bool smartimpl::compareBandNotes(const SmartNote& a, const SmartNote& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.string != b.string) return a.string < b.string;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    if (a.length != b.length) return a.length < b.length;
    if (a.fret != b.fret) return a.fret < b.fret;
    if (a.velocity != b.velocity) return a.velocity < b.velocity;
    if (a.articulation != b.articulation) return a.articulation < b.articulation;
    return a.swell < b.swell;
}

void realizeSmart(Document& doc, const SmartPart& part, const Array<SongChord>& chords, Array<SmartNote>* out,
                  SmartRange asked) {
    // Cleared before any check, so each early return below leaves an empty list and not the notes
    // of an earlier call.
    out->clear();
    if (part.style >= kFirstPlayerStyle && part.style <= kLastStyle) {
        smartimpl::realizePlayer(doc, part, chords, out, asked);
        return;
    }
    const Track* track = doc.track(part.track);
    // Must precede the Band, which indexes the style table with part.style and keeps a reference
    // to the track.
    if (part.style == 0 || part.style > kLastStyle || !track) return;
    // Drum patterns need no harmony, so a song without chords still gets its drums.
    if (chords.count == 0 && track->kind != kKindDrums) return;
    // Audio and chord tracks have nothing the band could play.
    if (track->kind != kKindDrums && track->kind != kKindStrings && track->kind != kKindKeys) return;
    Band band(doc, part, chords, *track, out->alloc);
    band.asked = asked;
    band.run(out);
}

}  // namespace vx
