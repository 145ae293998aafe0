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

// Splits every clip and automation clip that runs across `tick`, there, and
// gives how many could not be split: a clip left whole across the edge would
// be copied (or deleted with its source bars) beyond them.
u32 cutAcross(Editor& editor, i64 tick, Array<u32>& ids) {
    Document& doc = *editor.document;
    u32 failed = 0;
    ids.clear();
    for (const ClipInstance& inst : doc.instances)
        if (inst.start < tick && inst.start + doc.spanOf(inst) > tick) ids.push(inst.id);
    for (u32 id : ids)
        if (splitClip(editor, id, tick, nullptr) != kEditDone) ++failed;
    ids.clear();
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start < tick && inst.start + doc.autoSpanOf(inst) > tick) ids.push(inst.id);
    for (u32 id : ids)
        if (!cutAutoClip(editor, id, tick)) ++failed;
    return failed;
}

// Where the copied bars are and where they land: bars firstBar..lastBar
// (n of them) as ticks [from, to), landing on toBar at `at`; `shift` moves a
// tick of the source onto the copy, which ends at `end`.
struct CopyPlace {
    u32 firstBar, lastBar, toBar, n;
    i64 from, to, at, shift, end;
};

// The refusals that come before anything is written.
bool copyFits(const Document& doc, u32 firstBar, u32 lastBar, u32 toBar, char* error, u32 size) {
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
    return true;
}

// Clips, listed first so the copies made are not copied again; a clip that
// cannot be copied stops the copy.
bool copyClips(Editor& editor, const CopyPlace& p, bool linked, Array<u32>& ids, AgentCopyCounts& c, char* error,
               u32 size) {
    Document& doc = *editor.document;
    ids.clear();
    for (const ClipInstance& inst : doc.instances)
        if (inst.start >= p.from && inst.start < p.to) ids.push(inst.id);
    for (u32 id : ids) {
        const ClipInstance* inst = doc.instance(id);
        if (!inst) continue;
        i64 start = inst->start;
        if (duplicateClip(editor, id, start + p.shift, linked, nullptr) != kEditDone) {
            failf(error, size, "a clip at bar %d couldn't be copied", int(shownBar(doc, doc.meter.barAt(start))));
            return false;
        }
        ++c.clips;
    }
    return true;
}

void copyAutoClips(Editor& editor, const CopyPlace& p, bool linked, Array<u32>& ids, AgentCopyCounts& c) {
    Document& doc = *editor.document;
    ids.clear();
    for (const AutoInstance& inst : doc.autoInstances)
        if (inst.start >= p.from && inst.start < p.to) ids.push(inst.id);
    for (u32 id : ids) {
        const AutoInstance* inst = doc.autoInstance(id);
        if (inst && duplicateAutoClip(editor, id, inst->start + p.shift, linked, nullptr) == kEditDone)
            ++c.autoClips;
        else
            ++c.failed;
    }
}

void copyMarkers(Editor& editor, const CopyPlace& p, Array<u32>& ids, AgentCopyCounts& c) {
    Document& doc = *editor.document;
    ids.clear();
    for (const Marker& m : doc.markers)
        if (m.tick >= p.from && m.tick < p.to) ids.push(m.id);
    for (u32 id : ids) {
        const Marker* found = doc.marker(id);
        if (!found) continue;
        Marker m = *found;  // the table moves under the additions
        u32 added = 0;
        if (addMarker(editor, m.tick + p.shift, m.name, m.color, &added) != kEditDone || !added) {
            ++c.failed;
            continue;
        }
        if (m.cue[0] && setMarkerCue(editor, added, m.cue) != kEditDone) {
            ++c.failed;
            continue;
        }
        ++c.markers;
    }
}

// The copy starts at the tempo the source starts at and carries the changes
// inside it; after it the song goes on at `tempoAfter`, its old tempo there.
void copyTempo(Editor& editor, const CopyPlace& p, f64 tempoAfter, AgentCopyCounts& c) {
    Document& doc = *editor.document;
    struct Change {
        i64 tick;
        f64 bpm;
        u8 ramp;
    };
    Array<Change> tempos;
    tempos.init(doc.alloc);
    for (const TempoEvent& e : doc.tempo.events)
        if (e.tick > p.from && e.tick < p.to) tempos.push(Change{e.tick, e.bpm, e.ramp});
    f64 startBpm = doc.tempo.bpmAt(p.from);
    if (doc.tempo.bpmAt(p.at) != startBpm) {
        if (setTempo(editor, p.at, startBpm) == kEditDone)
            ++c.changes;
        else
            ++c.failed;
    }
    for (const Change& t : tempos) {
        if (setTempo(editor, t.tick + p.shift, t.bpm) != kEditDone) {
            ++c.failed;
            continue;
        }
        ++c.changes;
        if (t.ramp && setTempoRamp(editor, t.tick + p.shift, true) != kEditDone) ++c.failed;
    }
    tempos.release();
    bool changeAtEnd = false;
    for (const TempoEvent& e : doc.tempo.events)
        if (e.tick == p.end) changeAtEnd = true;
    if (!changeAtEnd && doc.tempo.bpmAt(p.end) != tempoAfter && setTempo(editor, p.end, tempoAfter) != kEditDone)
        ++c.failed;
}

// Each copied bar takes its source's meter; the bar after the copy keeps
// `meterAfter`.
void copyMeters(Editor& editor, const CopyPlace& p, const MeterEvent& meterAfter, AgentCopyCounts& c) {
    Document& doc = *editor.document;
    for (u32 j = 0; j < p.n; ++j) {
        MeterEvent source = doc.meter.meterAtBar(p.firstBar + j);
        if (sameMeter(doc.meter.meterAtBar(p.toBar + j), source)) continue;
        if (setMeter(editor, p.toBar + j, source.numerator, source.denominator) == kEditDone)
            ++c.changes;
        else
            ++c.failed;
    }
    if (!sameMeter(doc.meter.meterAtBar(p.toBar + p.n), meterAfter) &&
        setMeter(editor, p.toBar + p.n, meterAfter.numerator, meterAfter.denominator) != kEditDone)
        ++c.failed;
}

// The key at the copy's first bar and every key change inside it, taken
// before any is written; the bars after the copy keep their key
// (`keyAfter`, null where none was in force yet).
void copyKeys(Editor& editor, const CopyPlace& p, const KeyEvent* keyAfter, AgentCopyCounts& c) {
    Document& doc = *editor.document;
    Array<KeyEvent> keys;
    keys.init(doc.alloc);
    if (const KeyEvent* first = doc.keyAt(p.firstBar)) {
        KeyEvent k = *first;
        k.bar = p.firstBar;
        keys.push(k);
    }
    for (const KeyEvent& k : doc.keys)
        if (k.bar > p.firstBar && k.bar <= p.lastBar) keys.push(k);
    for (const KeyEvent& k : keys) {
        u32 bar = p.toBar + (k.bar - p.firstBar);
        const KeyEvent* there = doc.keyAt(bar);
        if (there && there->fifths == k.fifths && there->minor == k.minor) continue;
        if (setKeySignature(editor, bar, k.fifths, k.minor != 0) == kEditDone)
            ++c.changes;
        else
            ++c.failed;
    }
    keys.release();
    // Where no key signature was in force yet, the song was in its default
    // key (C major): a key the copy brought must not run on into those bars.
    const KeyEvent* now = doc.keyAt(p.toBar + p.n);
    if (keyAfter) {
        if ((!now || now->fifths != keyAfter->fifths || now->minor != keyAfter->minor) &&
            setKeySignature(editor, p.toBar + p.n, keyAfter->fifths, keyAfter->minor != 0) != kEditDone)
            ++c.failed;
    } else if (now && (now->fifths != 0 || now->minor)) {
        if (setKeySignature(editor, p.toBar + p.n, 0, false) != kEditDone) ++c.failed;
    }
}

// Smart parts that play only part of the song come along for the bars they
// overlap; the stretch parts already in the destination make room.
void copySmartParts(Editor& editor, const CopyPlace& p, Array<u32>& ids, AgentCopyCounts& c) {
    Document& doc = *editor.document;
    Array<SmartPart> parts;
    parts.init(doc.alloc);
    for (const SmartPart& part : doc.smartParts)
        if (!(part.flags & kSmartWholeSong) && part.start < p.to && part.end > p.from) parts.push(part);
    ids.clear();
    for (const SmartPart& q : doc.smartParts) {
        if ((q.flags & kSmartWholeSong) || q.start >= p.end || q.end <= p.at) continue;
        bool seen = false;
        for (u32 t : ids) seen = seen || t == q.track;
        if (!seen && ids.count < 64) ids.push(q.track);
    }
    for (u32 track : ids)
        if (!agentCutSmartClips(editor, track, p.at, p.end)) ++c.failed;
    for (const SmartPart& part : parts) {
        i64 start = (part.start > p.from ? part.start : p.from) + p.shift;
        i64 stop = (part.end < p.to ? part.end : p.to) + p.shift;
        u32 added = 0;
        if (addSmartClip(editor, part.track, start, stop, part.style, &added) != kEditDone || !added) {
            ++c.failed;
            continue;
        }
        SmartPart row = part;
        row.id = added;
        row.start = start;
        row.end = stop;
        if (setSmartPart(editor, row) != kEditDone) {
            ++c.failed;
            continue;
        }
        ++c.smartParts;
    }
    parts.release();
}

}  // namespace

bool agentCopyBars(Editor& editor, u32 firstBar, u32 lastBar, u32 toBar, bool linked, AgentCopyCounts* counts,
                   char* error, u32 size) {
    Document& doc = *editor.document;
    AgentCopyCounts c{};
    if (counts) *counts = c;
    if (!copyFits(doc, firstBar, lastBar, toBar, error, size)) return false;

    CopyPlace p{};
    p.firstBar = firstBar;
    p.lastBar = lastBar;
    p.toBar = toBar;
    p.n = lastBar - firstBar + 1;
    p.from = doc.meter.barStart(firstBar);
    p.to = doc.meter.barStart(lastBar + 1);
    p.at = doc.meter.barStart(toBar);
    p.shift = p.at - p.from;
    p.end = p.to + p.shift;
    // What plays after the copy, read before the copy writes over it.
    const f64 tempoAfter = doc.tempo.bpmAt(p.end);
    const MeterEvent meterAfter = doc.meter.meterAtBar(toBar + p.n);
    const KeyEvent* found = doc.keyAt(toBar + p.n);
    const KeyEvent keyAfter = found ? *found : KeyEvent{};
    const bool hadKeyAfter = found != nullptr;

    Array<u32> ids;
    ids.init(doc.alloc);
    // The later edge first, so no cut copies the notes of bars another cut
    // copies again.
    c.failed += cutAcross(editor, p.to, ids);
    c.failed += cutAcross(editor, p.from, ids);
    if (!copyClips(editor, p, linked, ids, c, error, size)) {
        ids.release();
        return false;
    }
    copyAutoClips(editor, p, linked, ids, c);
    copyMarkers(editor, p, ids, c);
    copyTempo(editor, p, tempoAfter, c);
    copyMeters(editor, p, meterAfter, c);
    copyKeys(editor, p, hadKeyAfter ? &keyAfter : nullptr, c);
    copySmartParts(editor, p, ids, c);
    ids.release();
    if (counts) *counts = c;
    return true;
}

}  // namespace vx
