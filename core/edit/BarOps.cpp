#include "core/edit/BarOps.h"

#include <cstring>

#include "core/edit/AutomationOps.h"
#include "core/edit/ClipOps.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/RowRules.h"

namespace vx {
namespace {

L10nSlot gSplitClipLabel = l10nSlot("Split Clip");
L10nSlot gInsertBarsLabel = l10nSlot("Insert Bars");
L10nSlot gDeleteBarsLabel = l10nSlot("Delete Bars");

constexpr u8 kSmartWholeSong = 1;
constexpr i64 kMaxTempoTick = 0xFFFFFFFFll;

i64 endOf(i64 start, i64 length) { return length > INT64_MAX - start ? INT64_MAX : start + length; }

bool strictlyInside(i64 start, i64 span, i64 tick) { return start < tick && tick < endOf(start, span); }

// Writes a copy of content `source` under a fresh id whose notes and chord
// symbols are rotated by `r` ticks: what sat at r now sits at 0, and what sat
// before r moves to the end, so that a pass of the copy starting at the cut
// plays what the old content played from there on. Only what starts within
// the first `heardTicks` of the copy is written: the part after a cut plays no
// more, and notes it never plays would read as changes in bars the song may
// not even have. Rhythm cells move by -r; those that would start before 0 are
// left out, as are slurs and read bars.
u32 writeRotatedCopy(Editor& editor, const ClipContent& source, i64 r, i64 heardTicks) {
    Document& doc = *editor.document;
    ClipContent copy = source;
    copy.id = doc.newId();
    editor.history.writeRow(&doc, kTableContents, copy.id, &copy);
    const DocContent* old = doc.content(source.id);
    Array<Handle> handles;
    handles.init(doc.alloc);
    handles.append(old->notes.items, old->notes.count);
    handles.append(old->chords.items, old->chords.count);
    u64 length = u64(source.length);
    for (Handle h : handles) {
        EntityRecord rec = emptyRecord();
        doc.entities.read(h, &rec);
        bool note = (rec.mask & kMaskNoteBase) != 0;
        i64* time = note ? &rec.noteBase.start : &rec.chord.tick;
        // Both terms lie below 2^63, so their sum cannot wrap.
        *time = i64((u64(*time) % length + (length - u64(r))) % length);
        if (*time >= heardTicks) continue;
        if (note)
            rec.noteClip.contentId = copy.id;
        else
            rec.chordClip.contentId = copy.id;
        if (!doc.isRecordValid(rec)) continue;
        editor.history.write(&doc, doc.reserveEntityId(), &rec);
    }
    handles.release();
    copyRhythmCells(editor, source.id, copy.id, -r);
    return copy.id;
}

// Ids of the clip instances and automation instances that strictly contain
// `tick`, in table order.
void crossing(const Document& doc, i64 tick, Array<u32>* clips, Array<u32>* autos) {
    clips->count = 0;
    autos->count = 0;
    for (const ClipInstance& inst : doc.instances)
        if (strictlyInside(inst.start, doc.spanOf(inst), tick)) clips->push(inst.id);
    for (const AutoInstance& inst : doc.autoInstances) {
        const DocAutoContent* content = doc.autoContent(inst.contentId);
        if (content && content->length > 0 && strictlyInside(inst.start, doc.autoSpanOf(inst), tick))
            autos->push(inst.id);
    }
}

// Splits every clip and cuts every automation clip strictly containing `tick`.
void cutAt(Editor& editor, i64 tick, Array<u32>* clips, Array<u32>* autos) {
    crossing(*editor.document, tick, clips, autos);
    // A clip that refuses the cut (audio past its first pass) stays whole.
    for (u32 id : *clips) splitClip(editor, id, tick, nullptr);
    for (u32 id : *autos) cutAutoClip(editor, id, tick);
}

bool addFits(i64 tick, i64 shift) { return tick <= INT64_MAX - shift; }

// Whether every row an insertion moves by `shift` ticks (from tick `from`)
// and `count` bars (from bar `bar`) still has a tick and a bar to go to.
bool insertionFits(const Document& doc, i64 from, i64 shift, u32 bar, u32 count) {
    for (const ClipInstance& inst : doc.instances)
        if (inst.start >= from && !addFits(inst.start, shift)) return false;
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start >= from && !addFits(inst.start, shift)) return false;
    for (const Marker& m : doc.markers)
        if (m.tick >= from && !addFits(m.tick, shift)) return false;
    for (const SmartPart& p : doc.smartParts)
        if (p.end > from && !addFits(p.end, shift)) return false;
    for (const PlaylistStep& s : doc.playlistSteps)
        if (s.end > from && !addFits(s.end, shift)) return false;
    // A tempo row is keyed by the low 32 bits of its tick: one pushed past them
    // would take the place of another.
    for (const TempoEvent& e : doc.tempo.events)
        if (e.tick >= from && e.tick > kMaxTempoTick - shift) return false;
    u32 lastBar = 0xFFFFFFFFu - count;
    for (const MeterEvent& e : doc.meter.events)
        if (e.bar >= bar && e.bar > lastBar) return false;
    for (const KeyEvent& k : doc.keys)
        if (k.bar >= bar && k.bar > lastBar) return false;
    return true;
}

bool pinFrom(const Document& doc, i64 tick) {
    for (const SyncPin& pin : doc.syncPins)
        if (pin.tick >= tick) return true;
    return false;
}

// Where a tick of a row lands when the ticks [s, e) are taken out.
i64 closeGap(i64 x, i64 s, i64 e) { return x < s ? x : x < e ? s : x - (e - s); }

// The bars [bar, endBar) a deletion takes out, as ticks [startTick, endTick).
struct Gap {
    u32 bar, endBar, count;
    i64 startTick, endTick, ticks;
};

// Clips and automation clips inside the gap go; those after it move back.
void closeClips(Editor& editor, const Gap& g, Array<u32>& ids) {
    Document& doc = *editor.document;
    ids.count = 0;
    for (const ClipInstance& inst : doc.instances)
        if (inst.start >= g.startTick && inst.start < g.endTick) ids.push(inst.id);
    for (u32 id : ids) deleteClip(editor, id);
    ids.count = 0;
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start >= g.startTick && inst.start < g.endTick) ids.push(inst.id);
    for (u32 id : ids) deleteAutoClip(editor, id);

    ids.count = 0;
    for (const ClipInstance& inst : doc.instances)
        if (inst.start >= g.endTick) ids.push(inst.id);
    for (u32 id : ids)
        if (const ClipInstance* inst = doc.instance(id)) moveClip(editor, id, inst->start - g.ticks, 0);
    ids.count = 0;
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start >= g.endTick) ids.push(inst.id);
    for (u32 id : ids)
        if (const AutoInstance* inst = doc.autoInstance(id)) moveAutoClip(editor, id, inst->start - g.ticks);
}

void closeMarkers(Editor& editor, const Gap& g, Array<u32>& ids) {
    Document& doc = *editor.document;
    ids.count = 0;
    for (const Marker& m : doc.markers)
        if (m.tick >= g.startTick) ids.push(m.id);
    for (u32 id : ids) {
        const Marker* m = doc.marker(id);
        if (!m) continue;
        i64 tick = m->tick;
        if (tick < g.endTick)
            deleteMarker(editor, id);
        else
            moveMarker(editor, id, tick - g.ticks);
    }
}

// Tempo changes after the gap move back; a change inside it leaves the tempo
// in force at its end at the gap's start. The rows are keyed by tick, so all
// of them leave before any comes back.
void closeTempo(Editor& editor, const Gap& g, f64 bpmAtEnd) {
    Document& doc = *editor.document;
    Array<TempoRow> tempos;
    tempos.init(doc.alloc);
    bool inside = false;
    bool atEnd = false;
    for (const TempoEvent& ev : doc.tempo.events) {
        if (ev.tick < g.startTick) continue;
        TempoRow row{};
        row.tick = ev.tick;
        row.bpm = ev.bpm;
        row.ramp = ev.ramp;
        tempos.push(row);
        inside = inside || ev.tick < g.endTick;
        atEnd = atEnd || ev.tick == g.endTick;
    }
    for (const TempoRow& row : tempos)
        if (row.tick != 0) editor.history.writeRow(&doc, kTableTempo, u32(row.tick), nullptr);
    for (TempoRow row : tempos) {
        if (row.tick < g.endTick) continue;
        row.tick -= g.ticks;
        editor.history.writeRow(&doc, kTableTempo, u32(row.tick), &row);
    }
    if (inside && !atEnd) {
        TempoRow row{};
        row.tick = g.startTick;
        row.bpm = bpmAtEnd;
        editor.history.writeRow(&doc, kTableTempo, u32(g.startTick), &row);
    }
    tempos.release();
}

// Meter changes, as the tempo changes, by bar.
void closeMeters(Editor& editor, const Gap& g, const MeterEvent& meterAtEnd) {
    Document& doc = *editor.document;
    Array<MeterEvent> meters;
    meters.init(doc.alloc);
    bool inside = false;
    bool atEndBar = false;
    for (const MeterEvent& ev : doc.meter.events) {
        if (ev.bar < g.bar) continue;
        meters.push(ev);
        inside = inside || ev.bar < g.endBar;
        atEndBar = atEndBar || ev.bar == g.endBar;
    }
    for (const MeterEvent& ev : meters)
        if (ev.bar != 0) editor.history.writeRow(&doc, kTableMeter, ev.bar, nullptr);
    for (MeterEvent ev : meters) {
        if (ev.bar < g.endBar) continue;
        ev.bar -= g.count;
        if (ev.bar != 0) ev.pickup = 0;
        editor.history.writeRow(&doc, kTableMeter, ev.bar, &ev);
    }
    if (inside && !atEndBar) {
        MeterEvent ev = meterAtEnd;
        ev.bar = g.bar;
        ev.pickup = 0;
        editor.history.writeRow(&doc, kTableMeter, g.bar, &ev);
    }
    meters.release();
}

// Key signatures, as the meter changes; `keyAtEnd` null when none was in
// force at the gap's end.
void closeKeys(Editor& editor, const Gap& g, const KeyEvent* keyAtEnd) {
    Document& doc = *editor.document;
    Array<KeyEvent> keys;
    keys.init(doc.alloc);
    bool inside = false;
    bool atEndBar = false;
    for (const KeyEvent& k : doc.keys) {
        if (k.bar < g.bar) continue;
        keys.push(k);
        inside = inside || k.bar < g.endBar;
        atEndBar = atEndBar || k.bar == g.endBar;
    }
    for (const KeyEvent& k : keys) editor.history.writeRow(&doc, kTableKeys, k.bar, nullptr);
    for (KeyEvent k : keys) {
        if (k.bar < g.endBar) continue;
        k.bar -= g.count;
        editor.history.writeRow(&doc, kTableKeys, k.bar, &k);
    }
    if (inside && !atEndBar && keyAtEnd) {
        KeyEvent k = *keyAtEnd;
        k.bar = g.bar;
        editor.history.writeRow(&doc, kTableKeys, g.bar, &k);
    }
    keys.release();
}

// Smart parts and playlist steps shrink around the gap; one wholly inside it goes.
void closeSpans(Editor& editor, const Gap& g, Array<u32>& ids) {
    Document& doc = *editor.document;
    const i64 s = g.startTick, e = g.endTick;
    ids.count = 0;
    for (const SmartPart& p : doc.smartParts)
        if (!(p.flags & kSmartWholeSong) && p.end > s) ids.push(p.id);
    for (u32 id : ids) {
        SmartPart p = *doc.smartPart(id);
        p.start = closeGap(p.start, s, e);
        p.end = closeGap(p.end, s, e);
        if (p.start >= p.end)
            editor.history.writeRow(&doc, kTableSmartParts, id, nullptr);
        else if (isSmartPartValid(doc, p))
            editor.history.writeRow(&doc, kTableSmartParts, id, &p);
    }
    ids.count = 0;
    for (const PlaylistStep& st : doc.playlistSteps)
        if (st.end > s) ids.push(st.id);
    for (u32 id : ids) {
        PlaylistStep st = *doc.playlistStep(id);
        st.start = closeGap(st.start, s, e);
        st.end = closeGap(st.end, s, e);
        if (st.start >= st.end)
            editor.history.writeRow(&doc, kTablePlaylistSteps, id, nullptr);
        else if (isPlaylistStepValid(st))
            editor.history.writeRow(&doc, kTablePlaylistSteps, id, &st);
    }
}

}  // namespace

EditResult splitClip(Editor& editor, u32 instanceId, i64 tick, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    const ClipInstance* inst = doc.instance(instanceId);
    if (!inst) return kEditBadArgument;
    ClipContent content;
    if (!doc.readRow(kTableContents, inst->contentId, &content) || content.length <= 0) return kEditBadArgument;
    i64 start = inst->start;
    i64 end = endOf(start, doc.spanOf(*inst));
    if (tick <= start || tick >= end) return kEditBadArgument;
    i64 r = (tick - start) % content.length;
    bool audio = content.source != 0;
    if (audio && tick - start >= content.length) return kEditBadArgument;
    if (audio && r != 0) {
        // The right part is the recording from the cut on: its fades must fit
        // what is left of it.
        ClipContent trimmed = content;
        trimmed.length = content.length - r;
        if (!rowValid(&doc, kTableContents, trimmed.id, reinterpret_cast<const u8*>(&trimmed), &editor.refusal))
            return kEditRejected;
    }

    editor.history.begin(gSplitClipLabel);
    u32 rightId = 0;
    if (audio && r != 0) {
        // A copy of the clip trimmed to start at the cut, which moves its
        // recording offset along.
        u32 result = duplicateClip(editor, instanceId, start, false, &rightId);
        VX_ASSERT(result == kEditDone);
        result = setClipSpan(editor, rightId, 0);
        VX_ASSERT(result == kEditDone);
        result = trimClipStart(editor, rightId, tick);
        VX_ASSERT(result == kEditDone);
    } else {
        ClipInstance right = *inst;
        right.id = doc.newId();
        right.start = tick;
        right.span = end - tick;
        if (r != 0) right.contentId = writeRotatedCopy(editor, content, r, right.span);
        if (right.span == content.length) right.span = 0;
        editor.history.writeRow(&doc, kTableInstances, right.id, &right);
        rightId = right.id;
    }
    ClipInstance left = *doc.instance(instanceId);
    left.span = tick - start == content.length ? 0 : tick - start;
    editor.history.writeRow(&doc, kTableInstances, left.id, &left);
    editor.history.commit();
    if (outId) *outId = rightId;
    return kEditDone;
}

namespace {

// Clips, automation clips and markers at or after `at` move `shift` later;
// the last first, so a clip never lands on one that has not moved yet.
void moveLaterPlacements(Editor& editor, i64 at, i64 shift, Array<u32>& ids) {
    Document& doc = *editor.document;
    ids.count = 0;
    for (const ClipInstance& inst : doc.instances)
        if (inst.start >= at) ids.push(inst.id);
    for (u32 i = ids.count; i-- > 0;)
        if (const ClipInstance* inst = doc.instance(ids[i])) moveClip(editor, ids[i], inst->start + shift, 0);
    ids.count = 0;
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start >= at) ids.push(inst.id);
    for (u32 i = ids.count; i-- > 0;)
        if (const AutoInstance* inst = doc.autoInstance(ids[i])) moveAutoClip(editor, ids[i], inst->start + shift);
    ids.count = 0;
    for (const Marker& m : doc.markers)
        if (m.tick >= at) ids.push(m.id);
    for (u32 i = ids.count; i-- > 0;)
        if (const Marker* m = doc.marker(ids[i])) moveMarker(editor, ids[i], m->tick + shift);
}

// Tempo changes: the rows are keyed by tick, so all of them leave before any
// comes back at its new tick.
void moveLaterTempos(Editor& editor, i64 at, i64 shift) {
    Document& doc = *editor.document;
    Array<TempoRow> tempos;
    tempos.init(doc.alloc);
    for (const TempoEvent& e : doc.tempo.events) {
        if (e.tick < at) continue;
        TempoRow row{};
        row.tick = e.tick;
        row.bpm = e.bpm;
        row.ramp = e.ramp;
        tempos.push(row);
    }
    for (const TempoRow& row : tempos)
        if (row.tick != 0) editor.history.writeRow(&doc, kTableTempo, u32(row.tick), nullptr);
    for (u32 i = tempos.count; i-- > 0;) {
        TempoRow row = tempos[i];
        // The song's first tempo, steady, is written again at the start below;
        // moved after the new bars it would only repeat it.
        if (row.tick == 0 && row.ramp == 0) continue;
        row.tick += shift;
        editor.history.writeRow(&doc, kTableTempo, u32(row.tick), &row);
    }
    if (tempos.count > 0 && tempos[0].tick == 0) {
        // The song starts at its first tempo and reaches the old start unchanged.
        TempoRow first = tempos[0];
        first.ramp = 0;
        editor.history.writeRow(&doc, kTableTempo, 0, &first);
    }
    tempos.release();
}

// Meter changes from `bar` on move `count` bars later, the moved ones no
// pickup; new bars at the start get the meter `full`.
void moveLaterMeters(Editor& editor, u32 bar, u32 count, const MeterEvent& full) {
    Document& doc = *editor.document;
    Array<MeterEvent> meters;
    meters.init(doc.alloc);
    for (const MeterEvent& e : doc.meter.events)
        if (e.bar >= bar) meters.push(e);
    for (const MeterEvent& e : meters)
        if (e.bar != 0) editor.history.writeRow(&doc, kTableMeter, e.bar, nullptr);
    // Bars new at the start take the first full bar's meter, written at bar 0
    // below; the song's first meter moved after them would only repeat it.
    for (u32 i = meters.count; i-- > 0;) {
        MeterEvent e = meters[i];
        if (bar == 0 && e.bar == 0 && !e.pickup && e.numerator == full.numerator &&
            e.denominator == full.denominator)
            continue;
        e.bar += count;
        e.pickup = 0;
        editor.history.writeRow(&doc, kTableMeter, e.bar, &e);
    }
    if (bar == 0) {
        MeterEvent first{};
        first.numerator = full.numerator;
        first.denominator = full.denominator;
        editor.history.writeRow(&doc, kTableMeter, 0, &first);
    }
    meters.release();
}

// Key changes from `bar` on move `count` bars later; the song's opening key
// stays where it starts.
void moveLaterKeys(Editor& editor, u32 bar, u32 count) {
    Document& doc = *editor.document;
    Array<KeyEvent> keys;
    keys.init(doc.alloc);
    for (const KeyEvent& k : doc.keys)
        if (k.bar >= bar) keys.push(k);
    for (const KeyEvent& k : keys) editor.history.writeRow(&doc, kTableKeys, k.bar, nullptr);
    for (u32 i = keys.count; i-- > 0;) {
        KeyEvent k = keys[i];
        k.bar += count;
        editor.history.writeRow(&doc, kTableKeys, k.bar, &k);
    }
    if (bar == 0 && keys.count > 0 && keys[0].bar == 0) editor.history.writeRow(&doc, kTableKeys, 0, &keys[0]);
    keys.release();
}

// Smart parts and playlist steps that end after `at` end `shift` later, and
// those that start there start later too.
void stretchLaterSpans(Editor& editor, i64 at, i64 shift, Array<u32>& ids) {
    Document& doc = *editor.document;
    ids.count = 0;
    for (const SmartPart& p : doc.smartParts)
        if (!(p.flags & kSmartWholeSong) && p.end > at) ids.push(p.id);
    for (u32 id : ids) {
        SmartPart p = *doc.smartPart(id);
        if (p.start >= at) p.start += shift;
        p.end += shift;
        // A part pushed past the last tick a part may reach stays as it was.
        if (isSmartPartValid(doc, p)) editor.history.writeRow(&doc, kTableSmartParts, p.id, &p);
    }
    ids.count = 0;
    for (const PlaylistStep& s : doc.playlistSteps)
        if (s.end > at) ids.push(s.id);
    for (u32 id : ids) {
        PlaylistStep s = *doc.playlistStep(id);
        if (s.start >= at) s.start += shift;
        s.end += shift;
        if (isPlaylistStepValid(s)) editor.history.writeRow(&doc, kTablePlaylistSteps, s.id, &s);
    }
}

}  // namespace

EditResult insertBars(Editor& editor, u32 bar, u32 count) {
    Document& doc = *editor.document;
    if (count < 1 || count > kMaxInsertedBars) return kEditBadArgument;
    const MeterMap& meter = doc.meter;
    i64 at = meter.barStart(bar);
    // New bars at the very start take the meter of the first full bar: a
    // pickup bar is no model for whole bars.
    MeterEvent full = meter.meterAtBar(meter.pickup() ? 1 : 0);
    i64 barLength = bar > 0 ? meter.barLength(bar - 1) : kTicksPerWhole / full.denominator * full.numerator;
    i64 shift = barLength * i64(count);
    if (pinFrom(doc, at)) return kEditBadArgument;
    if (!insertionFits(doc, at, shift, bar, count)) return kEditBadArgument;

    editor.history.begin(gInsertBarsLabel);
    Array<u32> clips;
    Array<u32> autos;
    Array<u32> ids;
    clips.init(doc.alloc);
    autos.init(doc.alloc);
    ids.init(doc.alloc);
    cutAt(editor, at, &clips, &autos);
    moveLaterPlacements(editor, at, shift, ids);
    moveLaterTempos(editor, at, shift);
    moveLaterMeters(editor, bar, count, full);
    moveLaterKeys(editor, bar, count);
    stretchLaterSpans(editor, at, shift, ids);

    clips.release();
    autos.release();
    ids.release();
    editor.history.commit();
    return kEditDone;
}

EditResult deleteBars(Editor& editor, u32 bar, u32 count) {
    Document& doc = *editor.document;
    if (count < 1 || count > kMaxDeletedBars) return kEditBadArgument;
    if (bar > 0xFFFFFFFFu - count) return kEditBadArgument;
    Gap g{};
    g.bar = bar;
    g.count = count;
    g.endBar = bar + count;
    g.startTick = doc.meter.barStart(bar);
    g.endTick = doc.meter.barStart(g.endBar);
    g.ticks = g.endTick - g.startTick;
    if (pinFrom(doc, g.startTick)) return kEditBadArgument;
    // What is in force where the range ends stays in force after the gap closes.
    const f64 bpmAtEnd = doc.tempo.bpmAt(g.endTick);
    const MeterEvent meterAtEnd = doc.meter.meterAtBar(g.endBar);
    const KeyEvent* found = doc.keyAt(g.endBar);
    const KeyEvent keyAtEnd = found ? *found : KeyEvent{};

    editor.history.begin(gDeleteBarsLabel);
    Array<u32> clips;
    Array<u32> autos;
    Array<u32> ids;
    clips.init(doc.alloc);
    autos.init(doc.alloc);
    ids.init(doc.alloc);
    cutAt(editor, g.endTick, &clips, &autos);
    cutAt(editor, g.startTick, &clips, &autos);
    closeClips(editor, g, ids);
    closeMarkers(editor, g, ids);
    closeTempo(editor, g, bpmAtEnd);
    closeMeters(editor, g, meterAtEnd);
    closeKeys(editor, g, found ? &keyAtEnd : nullptr);
    closeSpans(editor, g, ids);
    clips.release();
    autos.release();
    ids.release();
    editor.history.commit();
    return kEditDone;
}

}  // namespace vx
