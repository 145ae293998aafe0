// Revoicing notes onto new chords, and the revoice op.
#include "core/agent/ops/Revoice.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/text/MusicWords.h"
#include "core/agent/ops/NoteCopy.h"
#include "core/base/FloorMath.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/ChordNames.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Editor.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// `intervals` is a 12-bit mask in which bit d means a tone d semitones above the root. The
// distance is folded by mod12 first, so callers may pass a whole pitch or a neighbour such as pc -
// 1. A chord with root -1 holds nothing.
bool holds(const Chordal& c, int pitchClass) { return c.root >= 0 && (c.intervals >> mod12(pitchClass - c.root)) & 1u; }

// The index of the first chord later than `tick`, chords.count when none.
u32 nextAfter(const Array<SongChord>& chords, i64 tick) {
    // Binary search, so `chords` must be sorted by tick. A chord starting exactly on `tick` counts
    // as already begun, which is why chordNear can take the entry just before the result.
    u32 lo = 0, hi = chords.count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (chords[mid].tick <= tick)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// What revoicedPitch remembers of one voice between notes: comparing `written` with the next
// written pitch gives the direction of the line, and `placed` is where the new line has got to.
struct VoiceSlot {
    u32 track;
    u32 voice;
    int written;  // the previous pitch as written; -1 none
    int placed;   // the previous new pitch; -1 none
};

// The old chord a note was written over, from a chart.
void chartChord(const Document& doc, const ChordSource& s, i64 tick, char out[24]) {
    // An empty name is the answer for "no chord"; each early return below leaves it so.
    out[0] = 0;
    const u32 bar = doc.meter.barAt(tick);
    // The first test must come first: with unsigned bars, the subtraction would wrap for a bar
    // before the chart.
    if (bar < s.chartBar || bar - s.chartBar >= s.cellCount) return;
    // A repeat cell takes its chords from the nearest earlier cell that isn't a repeat, stopping
    // at the first cell.
    u32 at = bar - s.chartBar;
    while (at > 0 && s.cells[at].repeat) --at;
    const ChartCell& cell = s.cells[at];
    if (!cell.slots) return;
    i64 length = doc.meter.barLength(bar);
    if (length < 1) length = 1;
    // The bar is split evenly among the cell's slots: with 4 slots in a bar of 1920 ticks, a note
    // 1000 ticks in falls in slot 1000 * 4 / 1920 = 2.
    i64 slot = (tick - doc.meter.barStart(bar)) * cell.slots / length;
    if (slot >= cell.slots) slot = cell.slots - 1;
    // An unnamed slot continues the last name before it in the same cell. The search doesn't go
    // back into the previous bar's cell.
    for (i64 k = slot; k >= 0; --k)
        if (cell.names[k][0]) {
            std::snprintf(out, 24, "%s", cell.names[k]);
            return;
        }
}

}  // namespace

// Root -1 marks a null, empty or unreadable name, and callers test for it. Otherwise bit 0 is
// forced on, so a chord always holds its own root, the tone revoicedClass falls back to.
Chordal chordalOf(const char* name) {
    int root = -1;
    u16 intervals = 0;
    if (!name || !name[0] || !parseChordName(name, &root, nullptr, &intervals)) return Chordal{-1, 0};
    return Chordal{mod12(root), u16(intervals | 1u)};
}

// Groups the intervals by their part in the chord: 0 root, 1 third, 2 fifth, 3 sixth or seventh, 4
// second or ninth, 5 fourth.
int toneRoleIn(int interval, const Chordal& chord) {
    static const int kRoles[12] = {0, 4, 4, 1, 1, 5, 2, 2, 2, 3, 3, 3};
    const int d = mod12(interval);
    // Next to a major third, three semitones is a raised ninth and not the third, so that a chord
    // with both has just one tone in the third's role.
    if (d == 3 && (chord.intervals >> 4) & 1u) return 4;
    return kRoles[d];
}

// Both roots must be 0 or more. A chord tone goes to the tone with the same role: E over C major
// onto F minor has d = 4, role 1, finds j = 3 and gives 3 + 5 = 8, A flat. A note outside the old
// chord keeps its distance from the root: D over C becomes G over F.
int revoicedClass(int pitchClass, const Chordal& from, const Chordal& to) {
    const int d = mod12(pitchClass - from.root);
    if (!((from.intervals >> d) & 1u)) return mod12(d + to.root);
    const int role = toneRoleIn(d, from);
    int best = -1;
    for (int j = 0; j < 12; ++j) {
        if (!((to.intervals >> j) & 1u) || toneRoleIn(j, to) != role) continue;
        // When several tones share the role, the closest interval wins, and the lower one on a
        // tie.
        if (best < 0 || std::abs(j - d) < std::abs(best - d)) best = j;
    }
    // A suspended fourth resolves to the third when the new chord has no fourth: F over Csus4
    // becomes B over G major.
    if (best < 0 && role == 5)
        for (int j = 0; j < 12 && best < 0; ++j)
            if ((to.intervals >> j) & 1u && toneRoleIn(j, to) == 1) best = j;
    // No tone plays this role, so the root stands in: the B flat of C7 becomes F over a plain F
    // triad.
    if (best < 0) best = 0;
    return mod12(best + to.root);
}

// Gives the last chord starting at or before `tick`, or an empty name before the first chord.
void chordNear(const Array<SongChord>& chords, i64 tick, char out[24]) {
    const u32 next = nextAfter(chords, tick);
    out[0] = 0;
    if (next > 0) std::snprintf(out, 24, "%s", chords[next - 1].name);
}

namespace {

// The song's chords, inferred ones included; false when none was written.
bool songChordsToRevoiceOnto(const Document& doc, Array<SongChord>& chords) {
    // `chords` is filled even when the result is false, so the caller releases it either way.
    Array<u32> all;
    all.init(doc.alloc);
    for (u32 i = 0; i < doc.tracks.count; ++i) all.push(i);
    songChords(doc, all.items, all.count, true, &chords);
    all.release();
    bool written = false;
    for (const SongChord& c : chords) written = written || !c.inferred;
    return written;
}

// A note's pitch at its moment on its track.
struct PitchAtMoment {
    u32 track;
    i64 tick;
    int pitch;
    // The note's position in the picked list; it breaks ties between notes at one moment.
    u32 index;
};

bool soundsBefore(const PitchAtMoment& a, const PitchAtMoment& b) {
    return a.track != b.track ? a.track < b.track : a.tick != b.tick ? a.tick < b.tick : a.index < b.index;
}

// Pitches and the notes of each track at each moment, sorted once so a
// note's neighbours are a binary search away.
struct MomentIndex {
    Array<int> pitches;  // by note, -1 where the note can't be read
    Array<PitchAtMoment> byMoment;

    // `pitches` keeps the order of `notes`, so an unreadable note still takes a place as -1; only
    // `byMoment` is sorted.
    void init(const Document& doc, const Array<PickedNote>& notes) {
        pitches.init(doc.alloc);
        byMoment.init(doc.alloc);
        for (u32 i = 0; i < notes.count; ++i) {
            EntityRecord r{};
            const int p = readNote(doc, notes[i].note, &r) ? r.noteBase.pitch : -1;
            pitches.push(p);
            byMoment.push(PitchAtMoment{notes[i].track, notes[i].tick, p, i});
        }
        std::sort(byMoment.items, byMoment.items + byMoment.count, soundsBefore);
    }
    void destroy() {
        byMoment.release();
        pitches.release();
    }
    // The notes of `track` sounding at `tick`: byMoment[*from, *to).
    void momentRange(u32 track, i64 tick, u32* from, u32* to) const {
        // Index 0 sorts no later than any note at this track and tick, so the lower bound lands on
        // the first of them. The comparison ignores the pitch.
        PitchAtMoment key{track, tick, 0, 0};
        *from = u32(std::lower_bound(byMoment.items, byMoment.items + byMoment.count, key, soundsBefore) -
                    byMoment.items);
        u32 k = *from;
        while (k < byMoment.count && byMoment[k].track == track && byMoment[k].tick == tick) ++k;
        *to = k;
    }
};

// Reads each track's bar once: the notes of a track in a bar make one chord,
// whose name goes to each of those notes' 24 bytes of `oldNames`.
void barChordNames(const Document& doc, const Array<PickedNote>& notes, Array<char>& oldNames) {
    for (u32 i = 0; i < notes.count * 24; ++i) oldNames.push(0);
    Array<u32> order;
    order.init(doc.alloc);
    for (u32 i = 0; i < notes.count; ++i) order.push(i);
    // Track in the high 32 bits and bar in the low ones, so sorting puts the notes of one track's
    // bar side by side, whatever order they were picked in.
    auto barKey = [&](u32 i) { return (u64(notes[i].track) << 32) | doc.meter.barAt(notes[i].tick); };
    std::stable_sort(order.items, order.items + order.count, [&](u32 a, u32 b) { return barKey(a) < barKey(b); });
    Array<Handle> group;
    group.init(doc.alloc);
    for (u32 g = 0; g < order.count;) {
        u32 end = g;
        group.clear();
        while (end < order.count && barKey(order[end]) == barKey(order[g])) {
            // Only the first 64 notes go into naming the chord, but the name is still copied to
            // every note of the group below.
            if (group.count < 64) group.push(notes[order[end]].note);
            ++end;
        }
        const KeyEvent* key = doc.keyAt(doc.meter.barAt(notes[order[g]].tick));
        char name[24] = "";
        // A drum track's name stays empty, since its pitches make no chord.
        if (doc.tracks[notes[order[g]].track].kind != kKindDrums)
            chordNameOfNotes(doc, group.items, group.count, key ? key->fifths : 0, name, sizeof name);
        for (u32 k = g; k < end; ++k) std::memcpy(oldNames.items + order[k] * 24, name, 24);
        g = end;
    }
    group.release();
    order.release();
}

// A note moved from `sourceTick`, just before the next chord at both ends,
// may belong to that next chord: an anticipation takes the next chords as its
// old and new ones, and a note leading into a tone of the next chord by a
// semitone leads into its revoiced tone. `target` stays -1 unless so led.
void followNextChords(const Array<SongChord>& chords, const MomentIndex& sounding, const PickedNote& n, int pc,
                      i64 sourceTick, Chordal& oldC, Chordal& newC, int* target) {
    const u32 ns = nextAfter(chords, sourceTick), nd = nextAfter(chords, n.tick);
    // Both the old and the new place need a next chord no more than 480 ticks away; otherwise the
    // note stays with the chords already found.
    if (!(ns < chords.count && nd < chords.count && chords[ns].tick > 0 && chords[nd].tick > 0 &&
          chords[ns].tick - sourceTick <= 480 && chords[nd].tick - n.tick <= 480))
        return;
    const Chordal nextSrc = chordalOf(chords[ns].name), nextDst = chordalOf(chords[nd].name);
    const bool isOldTone = holds(oldC, pc);
    const bool isNextTone = holds(nextSrc, pc);
    bool shaken = false;
    if (nextSrc.root >= 0) {
        u32 from = 0, to = 0;
        // The index holds the notes where they are now, so it is asked for n.tick and not
        // sourceTick.
        sounding.momentRange(n.track, n.tick, &from, &to);
        for (u32 k = from; k < to && !shaken; ++k) {
            const int other = sounding.byMoment[k].pitch;
            // Old chord tones say nothing about an anticipation. The note itself is in this range
            // too, but it can matter only when it is no old tone, and then `keeps` is false
            // anyway.
            if (other < 0 || holds(oldC, other % 12)) continue;
            shaken = holds(nextSrc, other) || holds(nextSrc, other + 1) || holds(nextSrc, other - 1);
        }
    }
    // A tone common to both chords stays with the old one unless its neighbours have moved on.
    // With C going to F, a lone C stays with C major; with an A sounding beside it, it goes with
    // F.
    const bool keeps = isOldTone && !(shaken && isNextTone);
    if (isNextTone && !keeps && nextDst.root >= 0) {
        oldC = nextSrc;
        newC = nextDst;
    }
    if (nextSrc.root >= 0 && nextDst.root >= 0 && !keeps && !isNextTone) {
        // The neighbour is revoiced and the semitone put back on the same side: F sharp leading to
        // G major's root, with A major as the new next chord, gives 9 - 1 = 8, G sharp.
        if (holds(nextSrc, pc - 1))
            *target = mod12(revoicedClass(pc - 1, nextSrc, nextDst) + 1);
        else if (holds(nextSrc, pc + 1))
            *target = mod12(revoicedClass(pc + 1, nextSrc, nextDst) - 1);
    }
}

// The voice's slot among the first 32; later voices share the last one.
VoiceSlot& voiceSlotOf(VoiceSlot (&slots)[32], u32& slotCount, const PickedNote& n) {
    u32 s = 0;
    while (s < slotCount && (slots[s].track != n.track || slots[s].voice != n.voice)) ++s;
    if (s == slotCount) {
        if (slotCount < 32)
            slots[slotCount++] = VoiceSlot{n.track, n.voice, -1, -1};
        else
            s = 31;
    }
    // A reference into the caller's array, so what is written to it is seen by the voice's next
    // note.
    return slots[s];
}

// The pitch of class `target` nearest `pitch` within the track's span, keeping
// the voice moving the way it was written; the nearest of that class when
// none is in the span.
int revoicedPitch(const Track& track, int pitch, int target, const VoiceSlot& slot) {
    // 0 for a voice's first note or a repeated pitch, when no direction is asked for.
    const int direction = slot.written < 0 || slot.written == pitch ? 0 : slot.written < pitch ? 1 : -1;
    int low = 0, high = 127;
    trackPitchSpan(track, &low, &high);
    int best = -1, bestCost = 0;
    // Eleven semitones each way reach the nearest pitch of the class both above and below.
    for (int j = -11; j <= 11; ++j) {
        const int candidate = pitch + j;
        if (candidate < low || candidate > high || candidate % 12 != target) continue;
        int cost = 4 * std::abs(j);
        if (direction != 0 && slot.placed >= 0) {
            const int step = candidate - slot.placed;
            // Standing still or going against the written line costs 30, about seven semitones'
            // worth. For a falling line, up 5 costs 20 + 30 = 50 and down 7 costs 28, so down
            // wins; yet a single semitone the wrong way (34) beats eleven the right way (44).
            if (step == 0 || (step > 0) != (direction > 0)) cost += 30;
        }
        // On equal cost the first one found stays, which is the lower pitch.
        if (best < 0 || cost < bestCost) {
            best = candidate;
            bestCost = cost;
        }
    }
    if (best < 0) {
        // At most six semitones up, otherwise down: pitch 60 to class 7 has up = 7 and gives 55.
        int up = mod12(target - pitch);
        best = up <= 6 ? pitch + up : pitch + up - 12;
    }
    return best;
}

}  // namespace

// Works out every shift from the unchanged document, then applies them in one shiftNotes call.
// Notes are taken in the order given, which the voices' directions depend on. Drum and unreadable
// notes count neither as moved nor as left.
bool revoiceNotes(Editor& editor, const Array<PickedNote>& notes, const ChordSource& source, u32* moved, u32* left,
                  TransposeReport* report, char* error, u32 size) {
    const Document& doc = *editor.document;
    *moved = 0;
    *left = 0;
    Array<SongChord> chords;
    chords.init(doc.alloc);
    if (!songChordsToRevoiceOnto(doc, chords)) {
        chords.release();
        failf(error, size, "the song has no chords to revoice onto: write them first (the chords op)");
        return false;
    }
    MomentIndex sounding;
    sounding.init(doc, notes);
    Array<char> oldNames;
    oldNames.init(doc.alloc);
    if (source.kind == 0) barChordNames(doc, notes, oldNames);

    VoiceSlot slots[32];
    u32 slotCount = 0;
    Array<Handle> queued;
    queued.init(doc.alloc);
    Array<int> shifts;
    shifts.init(doc.alloc);
    for (u32 i = 0; i < notes.count; ++i) {
        const PickedNote& n = notes[i];
        const int pitch = sounding.pitches[i];
        if (doc.tracks[n.track].kind == kKindDrums || pitch < 0) continue;
        const int pc = pitch % 12;
        char newName[24], oldName[24];
        chordNear(chords, n.tick, newName);
        // Kind 1 reads the old chord from the song at the place the pattern came from, kind 0 from
        // the notes of the bar itself, and any other kind from the chart.
        const i64 sourceTick = n.tick + (source.kind == 1 ? source.offset : 0);
        if (source.kind == 1)
            chordNear(chords, sourceTick, oldName);
        else if (source.kind == 0)
            std::memcpy(oldName, oldNames.items + i * 24, 24);
        else
            chartChord(doc, source, n.tick, oldName);
        Chordal oldC = chordalOf(oldName), newC = chordalOf(newName);
        int target = -1;
        if (source.kind == 1 && oldC.root >= 0)
            followNextChords(chords, sounding, n, pc, sourceTick, oldC, newC, &target);
        // Left before a slot is touched, so a note without chords doesn't steer the voice's later
        // notes.
        if (oldC.root < 0 || newC.root < 0) {
            ++*left;
            continue;
        }
        VoiceSlot& slot = voiceSlotOf(slots, slotCount, n);
        if (target < 0) target = revoicedClass(pc, oldC, newC);
        const int best = revoicedPitch(doc.tracks[n.track], pitch, target, slot);
        // Recorded even when the pitch doesn't change, since the next note's direction is measured
        // from it.
        slot.written = pitch;
        slot.placed = best;
        if (best != pitch) {
            queued.push(n.note);
            shifts.push(best - pitch);
            ++*moved;
        }
    }
    // Nothing to shift is a success, not an error.
    bool ok = true;
    if (queued.count)
        ok = shiftNotes(editor, queued.items, shifts.items, queued.count, kTransposeRefretAll, false, nullptr, report,
                        error, size);
    shifts.release();
    queued.release();
    oldNames.release();
    sounding.destroy();
    chords.release();
    return ok;
}

// Chooses where the old chords come from: from_chords wins over from_bars, and with neither they
// are read from the notes. The first selected bar anchors both the chart and the offset.
bool revoiceOp(OpCall& call) {
    Editor& editor = *call.editor;
    const Document& doc = *editor.document;
    JsonValue* op = call.op;
    u32 first = 0, last = 0;
    selectBars(doc, op->get("select"), &first, &last);
    ChordSource source{};
    const char* why = "no chord their bar's notes make, or none sounding: give from_bars or from_chords";
    Array<ChartCell> cells;
    cells.init(doc.alloc);
    const char* chart = op->str("from_chords", "");
    JsonValue* fromBars = op->get("from_bars");
    if (chart[0]) {
        char problem[300];
        if (chordChartProblem(chart, problem, sizeof problem)) {
            cells.release();
            return refuse(call, "from_chords: %s", problem);
        }
        for (u32 i = 0; i < kMaxChartCells; ++i) cells.push(ChartCell{});
        source.kind = 2;
        source.cellCount = parseChordChart(chart, cells.items, kMaxChartCells);
        // The source only points into `cells`, so that array must outlive the revoiceNotes call.
        source.cells = cells.items;
        source.chartBar = first;
        why = "no chord to read there";
    } else if (fromBars) {
        const char* text = agentBarsArg(op, "from_bars");
        u32 f = 0, l = 0;
        if (!parseBarRange(doc, text, &f, &l)) {
            cells.release();
            return refuse(call, "from_bars: \"%s\" isn't a bar range (where the pattern was written: 5-8)", text);
        }
        source.kind = 1;
        // Added to a note's tick, this leads back to the pattern: with the source at tick 7680 and
        // the selection at 30720, the offset is -23040.
        source.offset = doc.meter.barStart(f) - doc.meter.barStart(first);
        why = "no chord to read there";
    }
    Array<PickedNote> notes;
    notes.init(doc.alloc);
    // A failed pick skips the revoicing and the report but still reaches the releases below.
    bool ok = pick(editor, *call.aliases, op, true, notes, *call.report, *call.text, call.error, call.size);
    u32 moved = 0, left = 0;
    TransposeReport tr{};
    if (ok) ok = revoiceNotes(editor, notes, source, &moved, &left, &tr, call.error, call.size);
    if (ok) {
        textAddf(*call.text,
                 "%s%u of %u note%s moved to the same tones of the chords sounding now (rhythm and contour "
                 "kept)",
                 kDot, moved, notes.count, notes.count == 1 ? "" : "s");
        if (left) textAddf(*call.text, "%s%u left as they were (%s)", kDot, left, why);
        if (tr.notesOffNeck) textAddf(*call.text, "%s%u off the neck", kDot, tr.notesOffNeck);
        textAddf(*call.text, "%scheck shows clashes and crossings", kDot);
    }
    notes.release();
    cells.release();
    return ok;
}

}  // namespace vx
