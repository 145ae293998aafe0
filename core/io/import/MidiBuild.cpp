// Building a song from a read MIDI file: maps, markers, one track per part
// with its clips, automation lanes and notes, then the lyrics.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/app/NoteNames.h"
#include "core/edit/Fretting.h"
#include "core/io/import/ImportMemory.h"
#include "core/io/import/MidiParsed.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "core/model/RowRules.h"

namespace vx {

namespace {

constexpr u32 kAppendRow = 0xFFFFFFFFu;
// Notes fretted together at most; see fretStrings.
constexpr u32 kFretWindow = 4096;
// A lyric attaches to a note at most this many ticks away.
constexpr i64 kLyricReach = 240;

bool put(Document& doc, u32 table, u32 key, const void* row) {
    if (!rowValid(&doc, table, key, static_cast<const u8*>(row))) return false;
    doc.writeRow(table, key, row, nullptr, nullptr, kAppendRow);
    return true;
}

bool timedBefore(const TimedValue& a, const TimedValue& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.sequence < b.sequence;
}

// Notes by part, start and key; reading order keeps the sort the same on
// every platform.
bool noteBefore(const RawNote& a, const RawNote& b) {
    if (a.part != b.part) return a.part < b.part;
    if (a.start != b.start) return a.start < b.start;
    if (a.key != b.key) return a.key < b.key;
    return a.order < b.order;
}

bool controlBefore(const RawControl& a, const RawControl& b) {
    if (a.part != b.part) return a.part < b.part;
    if (a.tick != b.tick) return a.tick < b.tick;
    return a.sequence < b.sequence;
}

// Bars of rising ticks, walked along the meter map once (its events may grow
// at the end meanwhile): asking the map for each tick would cost its whole
// length every time.
struct BarWalk {
    const Array<MeterEvent>& events;
    u32 e = 0;
    i64 segmentStart = 0;  // tick of event e's bar

    explicit BarWalk(const MeterMap& map) : events(map.events) {}

    static i64 lengthOf(const MeterEvent& m) { return i64(m.numerator) * 3840 / m.denominator; }

    // The bar holding `tick`; `start` says whether the tick begins it.
    u32 at(i64 tick, bool* start) {
        while (e + 1 < events.count) {
            i64 next = segmentStart + lengthOf(events[e]) * i64(events[e + 1].bar - events[e].bar);
            if (next > tick) break;
            segmentStart = next;
            ++e;
        }
        if (!events.count) {
            *start = tick % 3840 == 0;
            return u32(tick / 3840);
        }
        i64 length = lengthOf(events[e]);
        i64 offset = tick - segmentStart;
        *start = offset % length == 0;
        return events[e].bar + u32(offset / length);
    }
    // The bar a map event at `tick` belongs to: the bar it starts, or the next.
    u32 owning(i64 tick) {
        bool start = false;
        u32 bar = at(tick, &start);
        return start ? bar : bar + 1;
    }
};

// Lanes of controller changes. Bank select, data entry, the fine halves of
// controllers 0-31, parameter numbers and channel mode messages are how a file
// sets its channel up, not what a person would edit over time.
bool controllerHasLane(u32 c) {
    return !(c == 0 || c == 6 || (c >= 32 && c <= 63) || (c >= 96 && c <= 101) || c >= 120);
}

// Lane slot of a control: controllers 0-127, then program, pressure, bend.
constexpr u32 kLaneSlots = 131;
i32 laneSlot(const RawControl& c) {
    switch (c.status) {
    case 0xB0: return controllerHasLane(c.data1) ? i32(c.data1) : -1;
    case 0xC0: return 128;
    case 0xD0: return 129;
    case 0xE0: return 130;
    default: return -1;
    }
}

struct LaneKind {
    u8 target;
    u8 number;
};
LaneKind laneKind(u32 slot) {
    if (slot == 7) return {u8(kAutomationVolume), 0};
    if (slot == 10) return {u8(kAutomationPan), 0};
    if (slot < 128) return {u8(kAutomationCc), u8(slot)};
    if (slot == 128) return {u8(kAutomationProgram), 0};
    if (slot == 129) return {u8(kAutomationPressure), 0};
    return {u8(kAutomationPitchBend), 0};
}

i32 laneValue(const RawControl& c, u32 slot) {
    if (c.status == 0xC0 || c.status == 0xD0) return c.data1;
    if (c.status == 0xE0) return i32(c.data2) * 128 + c.data1 - 8192;
    return slot == 10 ? i32(c.data2) - 64 : i32(c.data2);
}

struct LanePoint {
    i64 tick;
    i32 value;
    u32 content;  // the automation content, once the lane is written
};

// A note ready to be written. A part's notes are written in the order its
// clips keep them (start, then string), and every automation point after all
// notes, so that a song file made of the import opens into the same entities.
struct PendingNote {
    i64 start;
    i64 length;
    u32 content;
    u32 order;
    u8 velocity;
    u8 pitch;
    u8 string;  // 255: a keys note, which has none
    i8 fret;
    u8 reserved[4];
};

bool pendingBefore(const PendingNote& a, const PendingNote& b) {
    if (a.content != b.content) return a.content < b.content;
    if (a.start != b.start) return a.start < b.start;
    if (a.string != b.string) return a.string < b.string;
    return a.order < b.order;
}

// Tuning of a fretted part by its lowest key: the lowest open string at or
// below it, so that the part needs no octave moves where one can.
TuningPreset presetForLowest(u32 lowest, bool bass) {
    if (bass) return lowest < 28 ? kTuningFiveStringBass : kTuningBass;
    if (lowest >= 40) return kTuningStandard;
    if (lowest >= 38) return kTuningDropD;
    if (lowest >= 36) return kTuningDropC;
    if (lowest == 35) return kTuningSevenString;
    if (lowest >= 33) return kTuningSevenStringDropA;
    if (lowest >= 30) return kTuningEightString;
    return kTuningEightStringDropE;
}

// One lyric candidate: a written note on the song's timeline.
struct Candidate {
    i64 tick;
    u32 track;  // source track of its part
    u32 order;  // parts in part order, placements in table order, notes in clip order
    Handle note;
};

// Nearest free note search over candidates sorted by tick then order, with
// path-halving links to the next free item at or after an index and the last
// free item at or before it. Each note is taken once, so a whole run of
// searches stays close to linear.
struct FreeIndex {
    u32* next;  // n + 1 entries; next[n] = n
    u32* prev;  // n + 1 entries shifted by one; prev[0] = 0 means none
    u32 n;

    u32 findNext(u32 i) {
        while (next[i] != i) {
            next[i] = next[next[i]];
            i = next[i];
        }
        return i;
    }
    // The last free index at or before i, or -1.
    i64 findPrev(u32 i) {
        u32 s = i + 1;
        while (prev[s] != s) {
            prev[s] = prev[prev[s]];
            s = prev[s];
        }
        return i64(s) - 1;
    }
    void take(u32 i) {
        next[i] = i + 1;
        prev[i + 1] = i;
    }
};

struct Builder {
    Parsed& p;
    Document& doc;
    Allocator* alloc;
    MidiImportReport report;

    // Working memory, all taken before the first row is written.
    Array<u32> trackOfPart;
    Array<u32> markerOrder;
    Array<i64> cuts;         // marker ticks on bar starts inside the song, rising
    Array<u32> noteSegment;  // per note of the part being built
    Array<i64> segFrom;      // per segment of that part: its span and content
    Array<i64> segTo;
    Array<u32> segContent;
    Array<u32> partsWithNotes;  // per source track
    Array<i64> meterStarts;     // tick of each meter event's bar, once the meters are written
    Array<FretInput> fretIn;
    Array<FretChoice> fretOut;
    Array<u8> kept;
    Array<u32> controlOrder;
    Array<LanePoint> points;
    u64 firstNoteTick = 0;  // file ticks, of the part being built
    Array<LanePoint> pendingPoints;
    Array<PendingNote> pending;
    Array<u32> placements;   // per part: content ids of its clips, in table order
    Array<i64> placementStart;  // where each of those clips is placed
    Array<u32> placementEnd; // per part: end of its run in `placements`
    Array<Candidate> candidates;
    Array<u32> ownOrder;
    Array<u32> globalOrder;
    Array<u32> posOwn;
    Array<u32> posGlobal;
    Array<u32> groupOwn;
    Array<u32> groupGlobal;
    Array<u32> links;  // four link arrays of n + 1 each

    Builder(Parsed& parsed, Document& d) : p(parsed), doc(d), alloc(d.alloc) {
        std::memset(&report, 0, sizeof report);
        Array<u32>* u32s[] = {&trackOfPart, &markerOrder, &noteSegment, &segContent, &partsWithNotes, &controlOrder,
                              &placements, &placementEnd, &ownOrder, &globalOrder, &posOwn, &posGlobal,
                              &groupOwn, &groupGlobal, &links};
        for (Array<u32>* a : u32s) a->init(alloc);
        cuts.init(alloc);
        meterStarts.init(alloc);
        segFrom.init(alloc);
        segTo.init(alloc);
        placementStart.init(alloc);

        fretIn.init(alloc);
        fretOut.init(alloc);
        kept.init(alloc);
        points.init(alloc);
        pendingPoints.init(alloc);
        pending.init(alloc);
        candidates.init(alloc);
    }

    ~Builder() {
        Array<u32>* u32s[] = {&trackOfPart, &markerOrder, &noteSegment, &segContent, &partsWithNotes, &controlOrder,
                              &placements, &placementEnd, &ownOrder, &globalOrder, &posOwn, &posGlobal,
                              &groupOwn, &groupGlobal, &links};
        for (Array<u32>* a : u32s) a->release();
        cuts.release();
        meterStarts.release();
        segFrom.release();
        segTo.release();
        placementStart.release();

        fretIn.release();
        fretOut.release();
        kept.release();
        points.release();
        pendingPoints.release();
        pending.release();
        candidates.release();
    }

    bool reserve() {
        u64 notes = p.notes.count, markers = p.markers.count, parts = p.parts.count;
        return tryZeroed(trackOfPart, u32(parts)) && tryReserve(markerOrder, markers) &&
               tryReserve(cuts, markers) && tryReserve(meterStarts, u64(p.meters.count) + 1) && tryReserve(noteSegment, notes) && tryReserve(segFrom, notes) &&
               tryReserve(segTo, notes) && tryReserve(segContent, notes) &&
               tryZeroed(partsWithNotes, p.names.count) && tryReserve(fretIn, notes) && tryReserve(fretOut, notes) &&
               tryReserve(kept, notes) && tryReserve(controlOrder, p.controls.count) &&
               tryReserve(points, p.controls.count + 1) && tryReserve(pendingPoints, 2 * u64(p.controls.count)) &&
               tryReserve(pending, notes) && tryReserve(placements, notes) && tryReserve(placementStart, notes) &&
               tryZeroed(placementEnd, u32(parts)) && tryReserve(candidates, notes) &&
               tryReserve(ownOrder, notes) && tryReserve(globalOrder, notes) && tryReserve(posOwn, notes) &&
               tryReserve(posGlobal, notes) && tryReserve(groupOwn, notes) && tryReserve(groupGlobal, notes) &&
               tryReserve(links, 4 * (notes + 1));
    }

    i64 songTick(u64 fileTick) const { return midiSongTick(fileTick, p.division); }

    void tempos() {
        std::sort(p.tempos.begin(), p.tempos.end(), timedBefore);
        for (const TimedValue& t : p.tempos) {
            f64 bpm = 60000000.0 / f64(t.value);
            if (bpm < 1 || bpm > 2000) continue;
            TempoRow row;
            std::memset(&row, 0, sizeof row);
            row.tick = songTick(t.tick);
            row.bpm = bpm;
            put(doc, kTableTempo, u32(row.tick), &row);
        }
    }

    // Markers go in time order, the first of a tick winning, so the rows (and
    // the clip boundaries they give) rise whatever order the tracks held them in.
    void markers() {
        for (u32 i = 0; i < p.markers.count; ++i) markerOrder.push(i);
        std::sort(markerOrder.begin(), markerOrder.end(), [this](u32 a, u32 b) {
            u64 ta = p.markers[a].tick, tb = p.markers[b].tick;
            return ta != tb ? ta < tb : a < b;
        });
        i64 last = -1;
        for (u32 i : markerOrder) {
            const ParsedMarker& m = p.markers[i];
            i64 tick = songTick(m.tick);
            if (tick == last || m.text[0] == 0) continue;
            Marker row;
            std::memset(&row, 0, sizeof row);
            row.id = doc.newId();
            row.tick = tick;
            setMarkerName(&row, m.text);
            if (put(doc, kTableMarkers, row.id, &row)) last = tick;
        }
    }

    void meters() {
        std::sort(p.meters.begin(), p.meters.end(), timedBefore);
        BarWalk walk(doc.meter);
        for (const TimedValue& t : p.meters) {
            u32 numerator = t.value & 0xFF, power = t.value >> 8;
            if (power >= 6 || !MeterMap::isValid(numerator, 1u << power)) continue;
            MeterEvent row;
            std::memset(&row, 0, sizeof row);
            row.bar = walk.owning(songTick(t.tick));
            row.numerator = u8(numerator);
            row.denominator = u8(1u << power);
            put(doc, kTableMeter, row.bar, &row);
        }
    }

    // The start of the bar after the one holding `tick`, by halves over the
    // meter events.
    i64 nextBarStart(i64 tick) const {
        const Array<MeterEvent>& events = doc.meter.events;
        if (!events.count) return (tick / 3840 + 1) * 3840;
        u32 lo = 0, hi = events.count;
        while (hi - lo > 1) {
            u32 mid = lo + (hi - lo) / 2;
            if (meterStarts[mid] <= tick)
                lo = mid;
            else
                hi = mid;
        }
        i64 length = BarWalk::lengthOf(events[lo]);
        return meterStarts[lo] + ((tick - meterStarts[lo]) / length + 1) * length;
    }

    void indexMeters() {
        const Array<MeterEvent>& events = doc.meter.events;
        meterStarts.clear();
        i64 at = 0;
        for (u32 e = 0; e < events.count; ++e) {
            if (e) at += BarWalk::lengthOf(events[e - 1]) * i64(events[e].bar - events[e - 1].bar);
            meterStarts.push(at);
        }
    }

    void keys() {
        std::sort(p.keys.begin(), p.keys.end(), timedBefore);
        BarWalk walk(doc.meter);
        for (const TimedValue& t : p.keys) {
            KeyEvent row;
            std::memset(&row, 0, sizeof row);
            row.bar = walk.owning(songTick(t.tick));
            row.fifths = i8(i32(t.value & 0xFF) - 7);
            row.minor = u8(t.value >> 8);
            const KeyEvent* now = doc.keyAt(row.bar);
            i8 fifths = now ? now->fifths : 0;
            u8 minor = now ? now->minor : 0;
            if (fifths != row.fifths || minor != row.minor) put(doc, kTableKeys, row.bar, &row);
        }
    }

    void name(u32 part, char (&out)[48]) {
        const MidiPart& mp = p.parts[part];
        const char* own = p.names[mp.track].text;
        std::memset(out, 0, sizeof out);
        if (own[0]) {
            if (partsWithNotes[mp.track] <= 1) {
                std::memcpy(out, own, sizeof out);
                return;
            }
            u32 keep = utf8Prefix(own, u32(std::strlen(own)), 38, 38, nullptr);
            std::snprintf(out, sizeof out, "%.*s (ch %u)", int(keep), own, mp.channel + 1u);
            return;
        }
        if (mp.channel == 9)
            std::snprintf(out, sizeof out, "Drums");
        else
            std::snprintf(out, sizeof out, "Channel %u", mp.channel + 1u);
    }

    // The part's first change of `controller` in time order among its
    // controls [from, to), or null.
    const RawControl* firstChange(u32 from, u32 to, u8 controller) const {
        for (u32 i = from; i < to; ++i)
            if (p.controls[i].status == 0xB0 && p.controls[i].data1 == controller) return &p.controls[i];
        return nullptr;
    }

    // A first volume or pan that comes after the part's first note is a move
    // of the music, not its setting: the track keeps its own value up to it.
    bool setsTrack(const RawControl* c) const { return c && c->tick <= firstNoteTick; }

    // Notes of the part, [first, last) of the sorted notes.
    Track makeTrackFor(u32 part, u32 first, u32 last, u32 controlsFirst, u32 controlsLast) {
        const MidiPart& mp = p.parts[part];
        char title[48];
        name(part, title);
        u32 lowest = 127, highest = 0;
        for (u32 i = first; i < last; ++i) {
            lowest = std::min<u32>(lowest, p.notes[i].key);
            highest = std::max<u32>(highest, p.notes[i].key);
        }
        Track t;
        if (mp.channel == 9) {
            t = doc.makeDrumTrack(title, kKitStandard);
            u8 used[256] = {};
            for (u32 i = first; i < last; ++i) {
                u8 element = 0, technique = 0;
                drumSlotForNote(p.notes[i].key, &element, &technique);
                used[element] = 1;
            }
            u8 lanes[kDrumLaneCount];
            u32 overflow = 0;
            u32 count = drumLanesFor(used, lanes, kDrumLaneCount, &overflow);
            Document::setDrumLanes(t, lanes, count);
        } else if (mp.program != 255 && (mp.program < 24 || mp.program > 39)) {
            u32 top = std::min<u32>(12 * (highest / 12) + 11, 127);
            t = doc.makeKeysTrack(title, mp.program, lowest - lowest % 12, top);
        } else {
            bool bass = mp.program >= 32 && mp.program <= 39;
            t = doc.makeTrack(title, presetForLowest(lowest, bass));
            if (mp.program != 255) t.program = mp.program;
        }
        const RawControl* volume = firstChange(controlsFirst, controlsLast, 7);
        const RawControl* pan = firstChange(controlsFirst, controlsLast, 10);
        if (setsTrack(volume))
            t.volume = u8(volume->data2);
        else if (t.kind == kKindStrings && t.rowCount <= 5 && t.program >= 32 && t.program <= 39)
            t.volume = 90;
        if (setsTrack(pan)) t.pan = i8(i32(pan->data2) - 64);
        return t;
    }

    // Markers that may cut clips: on a bar start, strictly inside the song. The
    // markers and the meter events are both walked in time order once.
    void findCuts(i64 songEnd) {
        BarWalk walk(doc.meter);
        for (const Marker& m : doc.markers) {
            if (m.tick <= 0 || m.tick >= songEnd) continue;
            bool start = false;
            walk.at(m.tick, &start);
            if (start && (!cuts.count || cuts[cuts.count - 1] < m.tick)) cuts.push(m.tick);
        }
    }

    // The first cut at or after `tick`; cuts.count when none.
    u32 cutFrom(i64 tick) const {
        return u32(std::lower_bound(cuts.begin(), cuts.end(), tick) - cuts.begin());
    }

    // A part's clips: segments between the song start, the cuts no note of the
    // part sounds across, and the song end; only segments where a note starts.
    // Notes [first, last) are sorted by start.
    void cutSegments(u32 first, u32 last, i64 songEnd) {
        noteSegment.clear();
        segFrom.clear();
        segTo.clear();
        i64 reach = -1, previous = 0;
        for (u32 k = first; k < last; ++k) {
            i64 start = songTick(p.notes[k].start);
            if (k == first) {
                u32 c = cutFrom(start + 1);
                segFrom.push(c ? cuts[c - 1] : 0);
            } else if (start > previous) {
                // Between the previous start and this one the notes that sound
                // are the same: a cut at or past their latest end is free.
                u32 c = cutFrom(std::max(previous + 1, reach));
                if (c < cuts.count && cuts[c] <= start) {
                    segTo.push(cuts[c]);
                    u32 lastCut = cutFrom(start + 1) - 1;
                    segFrom.push(cuts[lastCut]);
                }
            }
            noteSegment.push(segFrom.count - 1);
            previous = start;
            reach = std::max(reach, songTick(p.notes[k].end));
        }
        u32 c = cutFrom(std::max(previous + 1, reach));
        segTo.push(c < cuts.count ? cuts[c] : songEnd);
    }

    void lanes(const Track& track, u32 first, u32 last) {
        const u32 trackId = track.id;
        // The part's controls in lane order (lanes in the order they first
        // appear), each lane's controls in time order.
        i32 rank[kLaneSlots];
        for (i32& r : rank) r = -1;
        controlOrder.clear();
        i32 lanesSeen = 0;
        for (u32 i = first; i < last; ++i) {
            i32 slot = laneSlot(p.controls[i]);
            if (slot < 0) continue;
            if (rank[slot] < 0) rank[slot] = lanesSeen++;
            controlOrder.push(i);
        }
        std::sort(controlOrder.begin(), controlOrder.end(), [&](u32 a, u32 b) {
            i32 ra = rank[laneSlot(p.controls[a])], rb = rank[laneSlot(p.controls[b])];
            return ra != rb ? ra < rb : a < b;
        });
        for (u32 at = 0; at < controlOrder.count;) {
            u32 slot = u32(laneSlot(p.controls[controlOrder[at]]));
            u32 end = at;
            points.clear();
            bool behind = false;
            if ((slot == 7 || slot == 10) && !setsTrack(&p.controls[controlOrder[at]])) {
                // The lane opens on the track's own value, so that the music
                // before the late change keeps it.
                points.push({0, slot == 7 ? i32(track.volume) : i32(track.pan), 0});
            }
            for (; end < controlOrder.count && u32(laneSlot(p.controls[controlOrder[end]])) == slot; ++end) {
                const RawControl& c = p.controls[controlOrder[end]];
                LanePoint point = {songTick(c.tick), laneValue(c, slot), 0};
                if (points.count && points[points.count - 1].tick == point.tick) --points.count;
                if (points.count && points[points.count - 1].value == point.value) continue;
                if (points.count) behind = true;
                points.push(point);
            }
            at = end;
            LaneKind kind = laneKind(slot);
            bool single = kind.target == kAutomationCc ||
                          ((kind.target == kAutomationPitchBend || kind.target == kAutomationPressure) &&
                           points.count && points[0].value != 0);
            if (!points.count || !(behind || single)) continue;
            writeLane(trackId, kind);
        }
    }

    void writeLane(u32 trackId, LaneKind kind) {
        AutomationRow row;
        std::memset(&row, 0, sizeof row);
        row.id = doc.newId();
        row.trackId = trackId;
        row.target = kind.target;
        row.number = kind.number;
        if (!doc.isAutomationRowValid(row) || !put(doc, kTableAutomation, row.id, &row)) return;
        i64 lastTick = points[points.count - 1].tick;
        i64 length = nextBarStart(lastTick);
        u32 content = doc.addLaneClip(row.id, 0, length);
        for (LanePoint point : points) {
            point.content = content;
            pendingPoints.push(point);
        }
    }

    void writePoints() {
        for (const LanePoint& point : pendingPoints) {
            EntityRecord r = emptyRecord();
            r.mask = kMaskAutomationPoint | kMaskPointClip;
            r.automationPoint.tick = point.tick;
            r.automationPoint.value = point.value;
            r.pointClip.contentId = point.content;
            if (!doc.isRecordValid(r)) continue;
            doc.writeEntity(doc.reserveEntityId(), &r, nullptr);
            ++report.automationPoints;
        }
    }

    void addNote(const Track& track, u32 content, i64 start, i64 end, const RawNote& n, i32 string, i32 fret) {
        if (!content || string < 0) {
            ++report.notesRefused;
            return;
        }
        PendingNote note;
        std::memset(&note, 0, sizeof note);
        note.start = start;
        note.length = std::max<i64>(end - start, 1);
        note.content = content;
        note.order = pending.count;
        note.velocity = n.velocity;
        note.pitch = n.key;
        note.string = track.kind == kKindKeys ? 255 : u8(string);
        note.fret = i8(fret);
        pending.push(note);
    }

    void writeNotes() {
        std::sort(pending.begin(), pending.end(), pendingBefore);
        for (const PendingNote& n : pending) {
            EntityRecord r = emptyRecord();
            r.mask = kMaskNoteBase | kMaskNoteClip;
            r.noteBase.start = n.start;
            r.noteBase.length = n.length;
            r.noteBase.velocity = n.velocity;
            r.noteClip.contentId = n.content;
            if (n.string == 255) {
                r.noteBase.pitch = n.pitch;
            } else {
                r.mask |= kMaskStringFret;
                r.stringFret.string = n.string;
                r.stringFret.fret = n.fret;
            }
            if (!doc.isRecordValid(r)) {
                ++report.notesRefused;
                continue;
            }
            doc.writeEntity(doc.reserveEntityId(), &r, nullptr);
            ++report.notesWritten;
        }
        pending.clear();
    }

    void buildPart(u32 part, u32 first, u32 last, u32 controlsFirst, u32 controlsLast, i64 songEnd) {
        firstNoteTick = p.notes[first].start;
        for (u32 i = first; i < last; ++i) firstNoteTick = std::min(firstNoteTick, p.notes[i].start);
        Track t = makeTrackFor(part, first, last, controlsFirst, controlsLast);
        if (!put(doc, kTableTracks, t.id, &t)) {
            report.notesRefused += last - first;
            return;
        }
        trackOfPart[part] = t.id;
        Voice voice = {doc.newId(), t.id};
        put(doc, kTableVoices, voice.id, &voice);

        cutSegments(first, last, songEnd);
        segContent.clear();
        segContent.pushZeroed(segFrom.count);
        for (u32 s = 0; s < segFrom.count; ++s) {
            i64 from = segFrom[s], to = segTo[s];
            ClipContent content;
            std::memset(&content, 0, sizeof content);
            content.id = doc.newId();
            content.trackId = t.id;
            content.length = to - from;
            if (!put(doc, kTableContents, content.id, &content)) continue;
            ClipInstance placement = {doc.newId(), voice.id, content.id, 0, from, 0};
            if (!put(doc, kTableInstances, placement.id, &placement)) continue;
            segContent[s] = content.id;
            placements.push(content.id);
            placementStart.push(from);
        }
        placementEnd[part] = placements.count;

        lanes(t, controlsFirst, controlsLast);
        ++report.tracks;

        if (t.kind == kKindStrings) {
            fretStrings(t, first, last);
            writeNotes();
            return;
        }
        for (u32 i = first; i < last; ++i) {
            const RawNote& n = p.notes[i];
            i64 start = songTick(n.start);
            u32 s = noteSegment[i - first];
            i32 string = 0, fret = 0;
            if (t.kind == kKindDrums) {
                u8 element = 0, technique = 0;
                drumSlotForNote(n.key, &element, &technique);
                string = Document::laneOf(t, element);
                fret = technique;
            }
            addNote(t, segContent[s], start - segFrom[s], songTick(n.end) - segFrom[s], n, string, fret);
        }
        writeNotes();
    }

    void fretStrings(const Track& t, u32 first, u32 last) {
        FretOptions options;
        std::memset(&options, 0, sizeof options);
        options.strings = t.rowCount;
        std::memcpy(options.openPitch, t.tuning, sizeof options.openPitch);
        options.capo = t.capo;
        options.highestFret = t.maxFret ? t.maxFret : 24;
        u32 count = last - first;
        fretIn.clear();
        for (u32 i = first; i < last; ++i) {
            FretInput in;
            std::memset(&in, 0, sizeof in);
            in.tick = songTick(p.notes[i].start);
            in.pitch = p.notes[i].key;
            in.length = songTick(p.notes[i].end) - in.tick;
            fretIn.push(in);
        }
        fretOut.clear();
        fretOut.pushZeroed(count);
        kept.clear();
        kept.pushZeroed(count);
        // The solver keeps a table per chord, so a long part is fretted in
        // windows of whole chords: its memory stays bounded whatever the file
        // holds, and each window starts near where the hand left the last.
        for (u32 from = 0; from < count;) {
            u32 to = std::min(count, from + kFretWindow);
            while (to < count && to > from + 1 && fretIn[to].tick == fretIn[to - 1].tick) --to;
            if (to < count && fretIn[to].tick == fretIn[to - 1].tick) {
                // One chord longer than a window: it goes whole.
                to = from + 1;
                while (to < count && fretIn[to].tick == fretIn[from].tick) ++to;
            }
            fretPassage(options, fretIn.items + from, to - from, fretOut.items + from, kept.items + from,
                        &report.notesMoved, alloc);
            for (u32 k = to; k > from; --k)
                if (kept[k - 1] && fretOut[k - 1].fret > 0) {
                    options.preferredPosition = f32(fretOut[k - 1].fret);
                    break;
                }
            from = to;
        }
        for (u32 k = 0; k < count; ++k) {
            const RawNote& n = p.notes[first + k];
            if (!kept[k]) {
                ++report.notesRefused;
                continue;
            }
            i64 start = fretIn[k].tick;
            u32 s = noteSegment[k];
            addNote(t, segContent[s], start - segFrom[s], songTick(n.end) - segFrom[s], n,
                      fretOut[k].string, fretOut[k].fret);
        }
    }

    // --- Lyrics ---------------------------------------------------------------

    // The nearest free candidate within reach among sorted[lo, hi); the first in
    // search order wins a tie. -1 when none.
    i64 nearest(const Array<u32>& sorted, const Array<u32>& group, FreeIndex& free, u32 lo, u32 hi, i64 tick) {
        if (lo >= hi) return -1;
        u32 a = lo, b = hi;
        while (a < b) {
            u32 mid = a + (b - a) / 2;
            if (candidates[sorted[mid]].tick < tick)
                a = mid + 1;
            else
                b = mid;
        }
        i64 best = -1;
        i64 bestDistance = kLyricReach + 1;
        u32 right = free.findNext(a);
        if (right < hi) {
            best = right;
            bestDistance = candidates[sorted[right]].tick - tick;
        }
        if (a > lo) {
            i64 left = free.findPrev(a - 1);
            if (left >= i64(lo)) {
                u32 l = free.findNext(group[u32(left)]);
                i64 d = tick - candidates[sorted[l]].tick;
                if (d < bestDistance || (d == bestDistance && best >= 0 &&
                                         candidates[sorted[l]].order < candidates[sorted[u32(best)]].order)) {
                    best = l;
                    bestDistance = d;
                }
            }
        }
        return bestDistance <= kLyricReach ? best : -1;
    }

    static void prepareFree(FreeIndex& f, u32* memory, u32 n) {
        f.next = memory;
        f.prev = memory + n + 1;
        f.n = n;
        for (u32 i = 0; i <= n; ++i) {
            f.next[i] = i;
            f.prev[i] = i;
        }
    }

    void lyrics() {
        bool useText = p.karaoke && !p.lyricEvents;
        bool any = false;
        for (const ParsedLyric& l : p.lyrics) any |= l.fromText ? useText : true;
        if (!any) return;

        // Every written note of every part, in search order.
        u32 placement = 0;
        for (u32 part = 0; part < p.parts.count; ++part) {
            for (; placement < placementEnd[part]; ++placement) {
                const DocContent* content = doc.content(placements[placement]);
                if (!content) continue;
                i64 start = placementStart[placement];
                for (Handle h : content->notes) {
                    EntityRecord r;
                    doc.entities.read(h, &r);
                    Candidate c = {start + r.noteBase.start, p.parts[part].track, candidates.count, h};
                    candidates.push(c);
                }
            }
        }
        u32 n = candidates.count;
        for (u32 i = 0; i < n; ++i) {
            ownOrder.push(i);
            globalOrder.push(i);
        }
        std::sort(ownOrder.begin(), ownOrder.end(), [this](u32 a, u32 b) {
            const Candidate &x = candidates[a], &y = candidates[b];
            if (x.track != y.track) return x.track < y.track;
            return x.tick != y.tick ? x.tick < y.tick : x.order < y.order;
        });
        std::sort(globalOrder.begin(), globalOrder.end(), [this](u32 a, u32 b) {
            const Candidate &x = candidates[a], &y = candidates[b];
            return x.tick != y.tick ? x.tick < y.tick : x.order < y.order;
        });
        posOwn.pushZeroed(n);
        posGlobal.pushZeroed(n);
        groupOwn.pushZeroed(n);
        groupGlobal.pushZeroed(n);
        for (u32 i = 0; i < n; ++i) {
            posOwn[ownOrder[i]] = i;
            posGlobal[globalOrder[i]] = i;
            const Candidate& c = candidates[ownOrder[i]];
            bool same = i > 0 && candidates[ownOrder[i - 1]].track == c.track && candidates[ownOrder[i - 1]].tick == c.tick;
            groupOwn[i] = same ? groupOwn[i - 1] : i;
            same = i > 0 && candidates[globalOrder[i - 1]].tick == candidates[globalOrder[i]].tick;
            groupGlobal[i] = same ? groupGlobal[i - 1] : i;
        }
        links.pushZeroed(4 * (n + 1));
        FreeIndex own, global;
        prepareFree(own, links.items, n);
        prepareFree(global, links.items + 2 * (n + 1), n);

        for (const ParsedLyric& l : p.lyrics) {
            if (l.fromText && !useText) continue;
            i64 tick = songTick(l.tick);
            // The lyric's own source track first: its run of ownOrder.
            u32 lo = 0, hi = n;
            {
                u32 a = 0, b = n;
                while (a < b) {
                    u32 mid = a + (b - a) / 2;
                    if (candidates[ownOrder[mid]].track < l.track)
                        a = mid + 1;
                    else
                        b = mid;
                }
                lo = a;
                b = n;
                while (a < b) {
                    u32 mid = a + (b - a) / 2;
                    if (candidates[ownOrder[mid]].track <= l.track)
                        a = mid + 1;
                    else
                        b = mid;
                }
                hi = a;
            }
            i64 found = nearest(ownOrder, groupOwn, own, lo, hi, tick);
            u32 chosen;
            if (found >= 0) {
                chosen = ownOrder[u32(found)];
            } else {
                // Every note of the own track within reach has its lyric, so the
                // nearest free note of the whole song belongs to another track.
                found = nearest(globalOrder, groupGlobal, global, 0, n, tick);
                if (found < 0) continue;
                chosen = globalOrder[u32(found)];
            }
            own.take(posOwn[chosen]);
            global.take(posGlobal[chosen]);
            EntityRecord r;
            doc.entities.read(candidates[chosen].note, &r);
            r.mask |= kMaskLyric;
            std::memcpy(r.lyric.text, l.text, sizeof r.lyric.text);
            r.lyric.hyphen = l.hyphen;
            if (doc.isRecordValid(r)) doc.writeEntity(candidates[chosen].note, &r, nullptr);
        }
    }

    int run(MidiImportReport* out) {
        if (!reserve()) return kMidiDamaged;
        tempos();
        markers();
        meters();
        keys();

        i64 end = 0;
        for (const RawNote& n : p.notes) end = std::max(end, songTick(n.end));
        indexMeters();
        i64 songEnd = nextBarStart(std::max<i64>(end, 1) - 1);
        findCuts(songEnd);
        for (const MidiPart& part : p.parts)
            if (part.notes) ++partsWithNotes[part.track];

        std::sort(p.notes.begin(), p.notes.end(), noteBefore);
        std::sort(p.controls.begin(), p.controls.end(), controlBefore);
        u32 note = 0, control = 0;
        for (u32 part = 0; part < p.parts.count; ++part) {
            u32 first = note, controlsFirst = control;
            while (note < p.notes.count && p.notes[note].part == part) ++note;
            while (control < p.controls.count && p.controls[control].part == part) ++control;
            if (note > first && report.tracks >= kMidiMaxTracks) {
                ++report.tracksLeftOut;
                report.notesRefused += note - first;
            } else if (note > first) {
                buildPart(part, first, note, controlsFirst, control, songEnd);
            }
            placementEnd[part] = placements.count;
        }
        writePoints();
        lyrics();
        doc.recomputeSync();
        if (out) *out = report;
        return report.notesWritten ? kMidiDone : kMidiNothing;
    }
};

}  // namespace

int buildMidiSong(Parsed& parsed, Document& document, MidiImportReport* report) {
    Builder builder(parsed, document);
    return builder.run(report);
}

int importMidi(const void* data, u64 size, Document& document, MidiImportReport* report) {
    if (!data && size) return kMidiNotMidi;
    Parsed parsed;
    parsed.init(document.alloc);
    int result = readMidi(static_cast<const u8*>(data), size, parsed);
    if (result == kMidiDone) result = buildMidiSong(parsed, document, report);
    parsed.destroy();
    return result;
}

}  // namespace vx
