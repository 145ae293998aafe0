// The whole-bar copy: bars with everything in them copied to another bar.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/ops/Arrange.h"
#include "core/agent/ops/WriteOps.h"
#include "core/base/Sentences.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/BarOps.h"
#include "core/edit/ClipOps.h"
#include "core/model/Document.h"
#include "core/smart/SmartOps.h"
#include "core/smart/SmartPart.h"

namespace vx {

namespace {

bool sameMeter(const MeterEvent& a, const MeterEvent& b) {
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

// Splits every clip and automation clip that runs across `tick`, there.
void cutAcross(Editor& editor, i64 tick, Array<u32>& ids) {
    Document& doc = *editor.document;
    ids.clear();
    for (const ClipInstance& inst : doc.instances)
        if (inst.start < tick && inst.start + doc.spanOf(inst) > tick) ids.push(inst.id);
    for (u32 id : ids) splitClip(editor, id, tick, nullptr);
    ids.clear();
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start < tick && inst.start + doc.autoSpanOf(inst) > tick) ids.push(inst.id);
    for (u32 id : ids) cutAutoClip(editor, id, tick);
}

}  // namespace

bool agentCopyBars(Editor& editor, u32 firstBar, u32 lastBar, u32 toBar, bool linked, AgentCopyCounts* counts,
                   char* error, u32 size) {
    Document& doc = *editor.document;
    AgentCopyCounts c{};
    if (counts) *counts = c;
    if (lastBar < firstBar) {
        failf(error, size, "the copy would land on the bars it copies");
        return false;
    }
    u32 n = lastBar - firstBar + 1;
    if (!(lastBar < toBar || firstBar >= toBar + n)) {
        failf(error, size, "the copy would land on the bars it copies");
        return false;
    }
    for (u32 j = 0; j < n; ++j) {
        i64 source = doc.meter.barLength(firstBar + j), target = doc.meter.barLength(toBar + j);
        if (source == target) continue;
        failf(error, size,
              "bar %d is %s long and bar %d %s: a section moves only where the bars are as long (set the time "
              "signature there first, the meter op)",
              int(shownBar(doc, firstBar + j)), source > target ? "longer" : "shorter",
              int(shownBar(doc, toBar + j)), "isn't");
        return false;
    }

    const i64 from = doc.meter.barStart(firstBar), to = doc.meter.barStart(lastBar + 1);
    const i64 at = doc.meter.barStart(toBar), shift = at - from, end = to + shift;
    const f64 tempoAfter = doc.tempo.bpmAt(end);
    const MeterEvent meterAfter = doc.meter.meterAtBar(toBar + n);
    const KeyEvent* keyAfterAt = doc.keyAt(toBar + n);
    const bool hadKeyAfter = keyAfterAt != nullptr;
    const KeyEvent keyAfter = hadKeyAfter ? *keyAfterAt : KeyEvent{};

    Array<u32> ids;
    ids.init(doc.alloc);
    cutAcross(editor, from, ids);
    cutAcross(editor, to, ids);

    // Clips: listed first, so the copies made below are not copied again.
    ids.clear();
    for (const ClipInstance& inst : doc.instances)
        if (inst.start >= from && inst.start < to) ids.push(inst.id);
    for (u32 id : ids) {
        const ClipInstance* inst = doc.instance(id);
        if (!inst) continue;
        i64 start = inst->start;
        if (duplicateClip(editor, id, start + shift, linked, nullptr) != kEditDone) {
            failf(error, size, "a clip at bar %d couldn't be copied", int(shownBar(doc, doc.meter.barAt(start))));
            ids.release();
            return false;
        }
        ++c.clips;
    }

    ids.clear();
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start >= from && inst.start < to) ids.push(inst.id);
    for (u32 id : ids) {
        const AutoInstance* inst = doc.autoInstance(id);
        if (inst && duplicateAutoClip(editor, id, inst->start + shift, linked, nullptr) == kEditDone)
            ++c.autoClips;
        else
            ++c.failed;
    }

    ids.clear();
    for (const Marker& m : doc.markers)
        if (m.tick >= from && m.tick < to) ids.push(m.id);
    for (u32 id : ids) {
        const Marker* found = doc.marker(id);
        if (!found) continue;
        Marker m = *found;  // the table moves under the additions
        u32 added = 0;
        if (addMarker(editor, m.tick + shift, m.name, m.color, &added) != kEditDone || !added) {
            ++c.failed;
            continue;
        }
        if (m.cue[0]) setMarkerCue(editor, added, m.cue);
        ++c.markers;
    }

    // Tempo: the copy starts at the tempo the source starts at and carries
    // the changes inside it; after it the song goes on at its old tempo.
    struct Change {
        i64 tick;
        f64 bpm;
        u8 ramp;
    };
    Array<Change> tempos;
    tempos.init(doc.alloc);
    for (const TempoEvent& e : doc.tempo.events)
        if (e.tick > from && e.tick < to) tempos.push(Change{e.tick, e.bpm, e.ramp});
    f64 startBpm = doc.tempo.bpmAt(from);
    if (doc.tempo.bpmAt(at) != startBpm) {
        if (setTempo(editor, at, startBpm) == kEditDone)
            ++c.changes;
        else
            ++c.failed;
    }
    for (const Change& t : tempos) {
        if (setTempo(editor, t.tick + shift, t.bpm) != kEditDone) {
            ++c.failed;
            continue;
        }
        ++c.changes;
        if (t.ramp) setTempoRamp(editor, t.tick + shift, true);
    }
    tempos.release();
    bool changeAtEnd = false;
    for (const TempoEvent& e : doc.tempo.events)
        if (e.tick == end) changeAtEnd = true;
    if (!changeAtEnd && doc.tempo.bpmAt(end) != tempoAfter) setTempo(editor, end, tempoAfter);

    for (u32 j = 0; j < n; ++j) {
        MeterEvent source = doc.meter.meterAtBar(firstBar + j);
        if (sameMeter(doc.meter.meterAtBar(toBar + j), source)) continue;
        if (setMeter(editor, toBar + j, source.numerator, source.denominator) == kEditDone)
            ++c.changes;
        else
            ++c.failed;
    }
    if (!sameMeter(doc.meter.meterAtBar(toBar + n), meterAfter))
        setMeter(editor, toBar + n, meterAfter.numerator, meterAfter.denominator);

    // The key at the copy's first bar and every key change inside it, taken
    // before any is written.
    Array<KeyEvent> keys;
    keys.init(doc.alloc);
    if (const KeyEvent* first = doc.keyAt(firstBar)) {
        KeyEvent k = *first;
        k.bar = firstBar;
        keys.push(k);
    }
    for (const KeyEvent& k : doc.keys)
        if (k.bar > firstBar && k.bar <= lastBar) keys.push(k);
    for (const KeyEvent& k : keys) {
        u32 bar = toBar + (k.bar - firstBar);
        const KeyEvent* there = doc.keyAt(bar);
        if (there && there->fifths == k.fifths && there->minor == k.minor) continue;
        if (setKeySignature(editor, bar, k.fifths, k.minor != 0) == kEditDone)
            ++c.changes;
        else
            ++c.failed;
    }
    keys.release();
    // The bars after the copy keep their key. Where no key signature was in
    // force yet, the song was in its default key (C major): a key the copy
    // brought must not run on into them.
    const KeyEvent* now = doc.keyAt(toBar + n);
    if (hadKeyAfter) {
        if (!now || now->fifths != keyAfter.fifths || now->minor != keyAfter.minor)
            setKeySignature(editor, toBar + n, keyAfter.fifths, keyAfter.minor != 0);
    } else if (now && (now->fifths != 0 || now->minor)) {
        setKeySignature(editor, toBar + n, 0, false);
    }

    // Smart parts that play only part of the song come along for the bars
    // they overlap; the stretch parts already in the destination make room.
    Array<SmartPart> parts;
    parts.init(doc.alloc);
    for (const SmartPart& p : doc.smartParts)
        if (!(p.flags & kSmartWholeSong) && p.start < to && p.end > from) parts.push(p);
    ids.clear();
    for (const SmartPart& q : doc.smartParts) {
        if ((q.flags & kSmartWholeSong) || q.start >= end || q.end <= at) continue;
        bool seen = false;
        for (u32 t : ids) seen = seen || t == q.track;
        if (!seen && ids.count < 64) ids.push(q.track);
    }
    for (u32 track : ids)
        if (!agentCutSmartClips(editor, track, at, end)) ++c.failed;
    for (const SmartPart& p : parts) {
        i64 start = (p.start > from ? p.start : from) + shift;
        i64 stop = (p.end < to ? p.end : to) + shift;
        u32 added = 0;
        if (addSmartClip(editor, p.track, start, stop, p.style, &added) != kEditDone || !added) {
            ++c.failed;
            continue;
        }
        SmartPart row = p;
        row.id = added;
        row.start = start;
        row.end = stop;
        setSmartPart(editor, row);
        ++c.smartParts;
    }
    parts.release();
    ids.release();
    if (counts) *counts = c;
    return true;
}

}  // namespace vx
