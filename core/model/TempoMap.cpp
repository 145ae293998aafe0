/*
 * Converts between ticks, seconds and bars, and derives from the sync pins how recordings line up
 * with the music. A TempoMap caches the start in seconds of each event; secondsAt and tickAt find
 * the segment by binary search and apply formulas that undo each other, so the starts must be
 * refreshed whenever events or origin change. MeterMap caches no times and walks its events
 * instead. Document::recomputeSync joins the parts: it picks a leading recording, turns its pins
 * into syncTempo, then rebuilds one warp per lane. The warps come last because they read their
 * timeline seconds from the tempo map settled just before.
 */
#include "core/model/TempoMap.h"

#include <cmath>
#include <cstring>

#include "core/model/Document.h"

namespace vx {
namespace {

// Seconds of one tick at 1 bpm: 60 seconds over 960 ticks.
constexpr f64 kSecondsPerTickBpm = 60.0 / f64(kTicksPerQuarter);
// The tempo of a map without events, and of a new document.
constexpr f64 kDefaultBpm = 120.0;
// A warp whose rates all lie this close to 1 plays at timeline speed.
constexpr f64 kStraightTolerance = 1e-9;

// A ramp only counts toward a later event with another bpm at a later tick.
bool rampActive(const TempoMap& map, u32 i) {
    // `i` must name an existing event. Equal tempos are turned away because segmentSeconds and
    // tickAt divide by the difference of the two bpm values. A last event has nothing to ramp
    // toward and holds its bpm.
    const TempoEvent& e = map.events.items[i];
    if (!e.ramp || i + 1 >= map.events.count) return false;
    const TempoEvent& next = map.events.items[i + 1];
    return next.bpm != e.bpm && next.tick > e.tick;
}

// Dividing first loses nothing for denominators of 1 to 32, as 3840 ticks split evenly by each. A
// 6/8 bar is 3840 / 8 x 6 = 2880 ticks. A denominator of 0 would divide by zero; MeterMap::set
// refuses it.
i64 meterBarTicks(const MeterEvent& e) { return kTicksPerWhole / e.denominator * e.numerator; }

}  // namespace

// --- TempoMap --------------------------------------------------------------------

void TempoMap::init(Allocator* alloc, f64 bpm) {
    events.init(alloc);
    TempoEvent first;
    // Zeroing puts the event at tick 0 without a ramp. That first event is the base from which the
    // other starts are counted.
    std::memset(&first, 0, sizeof first);
    first.bpm = bpm;
    events.push(first);
    origin = 0.0;
    recompute();
}

void TempoMap::destroy() {
    events.release();
    origin = 0.0;
}

// Keeps the events in ascending order with one event per tick, which the binary searches depend
// on. A tick that already has an event gets the new bpm and ramp in place.
void TempoMap::setTempo(i64 tick, f64 bpm, bool ramp) {
    VX_ASSERT(tick >= 0 && bpm > 0.0);
    if (events.count && events.items[events.count - 1].tick < tick) {
        // A new last event: only its own start is new, so a map built event
        // by event in time order costs time in proportion to its events.
        TempoEvent e;
        std::memset(&e, 0, sizeof e);
        e.tick = tick;
        e.bpm = bpm;
        e.ramp = ramp ? 1 : 0;
        events.push(e);
        u32 i = events.count - 1;
        // Taken after the push, since growing the array may move its items.
        const TempoEvent& prev = events.items[i - 1];
        // The previous event's ramp had no effect while it was last and may become active now, so
        // its segment is measured with the new neighbour in place. At a steady 120 bpm, 1920 ticks
        // add 1920 x 60 / 960 / 120 = 1 second.
        events.items[i].start = prev.start + segmentSeconds(i - 1, f64(tick - prev.tick));
        return;
    }
    u32 at = 0;
    while (at < events.count && events.items[at].tick < tick) ++at;
    if (at < events.count && events.items[at].tick == tick) {
        events.items[at].bpm = bpm;
        events.items[at].ramp = ramp ? 1 : 0;
    } else {
        TempoEvent e;
        std::memset(&e, 0, sizeof e);
        e.tick = tick;
        e.bpm = bpm;
        e.ramp = ramp ? 1 : 0;
        events.insert(at, e);
    }
    // A change in the middle can alter the segment before it, when that one ramps toward this
    // event, and it moves the starts that follow.
    recompute();
}

bool TempoMap::removeTempo(i64 tick) {
    // The event at tick 0 stays, so the map keeps its base and the origin remains the time of tick
    // 0.
    if (tick == 0) return false;
    for (u32 i = 0; i < events.count; ++i) {
        if (events.items[i].tick != tick) continue;
        events.removeAt(i);
        recompute();
        return true;
    }
    return false;
}

void TempoMap::setOrigin(f64 seconds) {
    // The cached starts are counted from the origin, so setting it alone would leave the
    // conversions on the old times.
    origin = seconds;
    recompute();
}

void TempoMap::assign(const TempoMap& other) {
    // Assigning a map to itself must not reach clear(), which would empty the source before it is
    // copied.
    if (&other != this) {
        events.clear();
        events.append(other.events.items, other.events.count);
        origin = other.origin;
    }
    recompute();
}

// Runs in ascending order because each start is the previous start plus the length of the segment
// between them. An empty map has no starts; the conversions then count straight from the origin at
// the default tempo.
void TempoMap::recompute() {
    if (events.count == 0) return;
    events.items[0].start = origin;
    for (u32 i = 1; i < events.count; ++i) {
        const TempoEvent& prev = events.items[i - 1];
        events.items[i].start = prev.start + segmentSeconds(i - 1, f64(events.items[i].tick - prev.tick));
    }
}

// Seconds from event i to `dt` ticks after it, with dt inside the segment when it ramps. A ramp
// from 60 to 120 bpm over 960 ticks lasts 0.0625 x 960 / 60 x ln 2, about 0.693 seconds, where a
// steady 60 bpm would take 1 second. With positive tempos the argument of log1p stays above -1.
f64 TempoMap::segmentSeconds(u32 i, f64 dt) const {
    const TempoEvent& e = events[i];
    if (!rampActive(*this, i)) return dt * kSecondsPerTickBpm / e.bpm;
    f64 b = e.bpm;
    f64 b1 = events.items[i + 1].bpm;
    f64 span = f64(events.items[i + 1].tick - e.tick);
    // The integral of 60 / (960 x bpm(tick)) with bpm linear in ticks; log1p
    // keeps the precision of nearly flat ramps.
    return kSecondsPerTickBpm * span / (b1 - b) * std::log1p(dt * (b1 - b) / (span * b));
}

// Finds the last event at or before `tick`; the answer stays within lo and hi, hi excluded. With
// events at 0, 960 and 1920, tick 960 gives index 1. A tick before the first event gives 0, and so
// does an empty map, which is why callers test the count first.
u32 TempoMap::segmentForTick(f64 tick) const {
    u32 lo = 0;
    u32 hi = events.count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (tick >= f64(events.items[mid].tick)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

f64 TempoMap::bpmAt(i64 tick) const {
    if (events.count == 0) return kDefaultBpm;
    u32 i = segmentForTick(f64(tick));
    const TempoEvent& e = events.items[i];
    // Before the first event its bpm is held flat, not ramped backwards. Inside a ramp bpm is
    // linear in ticks: halfway from 60 to 120 it is 90.
    if (!rampActive(*this, i) || tick < e.tick) return e.bpm;
    const TempoEvent& next = events.items[i + 1];
    return e.bpm + f64(tick - e.tick) * (next.bpm - e.bpm) / f64(next.tick - e.tick);
}

f64 TempoMap::secondsAt(f64 tick) const {
    if (events.count == 0) return origin + tick * kSecondsPerTickBpm / kDefaultBpm;
    u32 i = segmentForTick(tick);
    const TempoEvent& e = events.items[i];
    f64 dt = tick - f64(e.tick);
    // A negative dt occurs just before the first event; time runs back from it at that event's
    // bpm.
    if (dt < 0) return e.start + dt * kSecondsPerTickBpm / e.bpm;
    return e.start + segmentSeconds(i, dt);
}

f64 TempoMap::tickAt(f64 seconds) const {
    if (events.count == 0) return (seconds - origin) / kSecondsPerTickBpm * kDefaultBpm;
    u32 lo = 0;
    u32 hi = events.count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        // The starts rise with the ticks because bpm is positive, so they can be searched in the
        // same way as ticks.
        if (seconds >= events.items[mid].start) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const TempoEvent& e = events.items[lo];
    f64 ds = seconds - e.start;
    if (ds < 0 || !rampActive(*this, lo)) return f64(e.tick) + ds * e.bpm / kSecondsPerTickBpm;
    f64 b = e.bpm;
    f64 b1 = events.items[lo + 1].bpm;
    f64 span = f64(events.items[lo + 1].tick - e.tick);
    // Solves the logarithm of segmentSeconds for dt. In the ramp from 60 to 120 bpm over 960
    // ticks, 0.693 seconds gives expm1(0.693) = 1, and 60 x 1 x 960 / 60 leads back to tick 960.
    return f64(e.tick) + b * std::expm1(ds * (b1 - b) / (kSecondsPerTickBpm * span)) * span / (b1 - b);
}

// --- MeterMap --------------------------------------------------------------------

const MeterEvent kCommon = {0, 4, 4, 0, 0};

void MeterMap::init(Allocator* alloc) {
    events.init(alloc);
    events.push(kCommon);
}

void MeterMap::destroy() { events.release(); }

// The limit of 99 lets both numbers fit the u8 fields that set() casts them to, and the listed
// denominators divide a whole note into whole ticks.
bool MeterMap::isValid(u32 numerator, u32 denominator) {
    if (numerator < 1 || numerator > 99) return false;
    switch (denominator) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            return true;
        default:
            return false;
    }
}

// Events stay in ascending order with one per bar. An invalid meter returns false and leaves the
// map as it was.
bool MeterMap::set(u32 bar, u32 numerator, u32 denominator, bool pickup) {
    if (!isValid(numerator, denominator)) return false;
    MeterEvent e = {bar, u8(numerator), u8(denominator), u8(pickup && bar == 0 ? 1 : 0), 0};
    // Past the last event (a map built in bar order) no search is needed.
    u32 at = events.count && events.items[events.count - 1].bar < bar ? events.count : 0;
    while (at < events.count && events.items[at].bar < bar) ++at;
    if (at < events.count && events.items[at].bar == bar) {
        // Replaces the whole event, so setting bar 0 again without `pickup` also clears the pickup
        // flag.
        events.items[at] = e;
    } else {
        events.insert(at, e);
    }
    return true;
}

bool MeterMap::remove(u32 bar) {
    // The first bar keeps its meter, since later bar starts are counted from it.
    if (bar == 0) return false;
    for (u32 i = 0; i < events.count; ++i) {
        if (events.items[i].bar != bar) continue;
        events.removeAt(i);
        return true;
    }
    return false;
}

// Stopping at the first later event relies on the bar order. The reference may point into the
// event array, so it should not be kept across a change of the map.
const MeterEvent& MeterMap::meterAtBar(u32 bar) const {
    const MeterEvent* found = &kCommon;
    for (const MeterEvent& e : events) {
        if (e.bar > bar) break;
        found = &e;
    }
    return *found;
}

// Adds up the full stretches before `bar`, then the bars into its own stretch. With 4/4 from bar 0
// and 3/4 from bar 4, bar 6 starts at 4 x 3840 + 2 x 2880 = 21120.
i64 MeterMap::barStart(u32 bar) const {
    if (events.count == 0) return i64(bar) * meterBarTicks(kCommon);
    i64 start = 0;
    for (u32 j = 0; j < events.count; ++j) {
        const MeterEvent& e = events.items[j];
        bool last = j + 1 == events.count;
        if (last || bar < events.items[j + 1].bar) return start + meterBarTicks(e) * (i64(bar) - i64(e.bar));
        start += meterBarTicks(e) * i64(events.items[j + 1].bar - e.bar);
    }
    return start;
}

// The inverse walk of barStart: in the same map, tick 21120 passes the first stretch of 15360
// ticks, and the remaining 5760 / 2880 = 2 bars lead to bar 6. Negative ticks count as bar 0.
u32 MeterMap::barAt(i64 tick) const {
    if (tick < 0) return 0;
    i64 start = 0;
    i64 firstBar = 0;
    i64 length = meterBarTicks(kCommon);
    for (u32 j = 0; j < events.count; ++j) {
        const MeterEvent& e = events.items[j];
        firstBar = e.bar;
        length = meterBarTicks(e);
        if (j + 1 == events.count) break;
        i64 span = length * i64(events.items[j + 1].bar - e.bar);
        if (tick < start + span) break;
        start += span;
    }
    i64 bar = firstBar + (tick - start) / length;
    // A very late tick can lie beyond what a u32 bar holds; the result then stops at the largest
    // bar instead of wrapping.
    return bar > i64(0xFFFFFFFFu) ? 0xFFFFFFFFu : u32(bar);
}

i64 MeterMap::barLength(u32 bar) const { return meterBarTicks(meterAtBar(bar)); }

i64 MeterMap::beatLength(u32 bar) const { return kTicksPerWhole / meterAtBar(bar).denominator; }

i64 MeterMap::barRoundDown(i64 tick) const { return barStart(barAt(tick)); }

i64 MeterMap::barRoundUp(i64 tick) const {
    // Bar 0 starts at tick 0: it is the next bar start of any earlier tick.
    if (tick <= 0) return 0;
    u32 bar = barAt(tick);
    i64 start = barStart(bar);
    // A tick already on a bar start stays put. In 4/4, tick 3841 goes up to 7680.
    return start == tick ? tick : start + barLength(bar);
}

bool MeterMap::pickup() const { return events.count > 0 && events.items[0].bar == 0 && events.items[0].pickup; }

// --- Media warps -------------------------------------------------------------------

f64 warpMediaAt(const WarpPoint* points, u32 count, f64 startRate, f64 endRate, f64 timelineSeconds) {
    if (count == 0) return timelineSeconds;
    f64 t = timelineSeconds;
    // The rates are media seconds per timeline second and carry the line beyond the points at
    // either end.
    if (t < points[0].timelineSeconds) return (t - points[0].timelineSeconds) * startRate + points[0].mediaSeconds;
    u32 lo = 0;
    u32 hi = count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (points[mid].timelineSeconds <= t) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const WarpPoint& a = points[lo];
    if (lo + 1 == count) return (t - a.timelineSeconds) * endRate + a.mediaSeconds;
    const WarpPoint& b = points[lo + 1];
    // Needs points that strictly rise in timeline seconds, or this divides by zero. Between (2, 0)
    // and (4, 3), timeline second 3 gives media second 1.5.
    return a.mediaSeconds + (b.mediaSeconds - a.mediaSeconds) * (t - a.timelineSeconds) / (b.timelineSeconds - a.timelineSeconds);
}

// Undoes warpMediaAt by searching the media times and dividing by the rates. Both rates must
// therefore be nonzero and the points strictly rising in media seconds as well.
f64 warpTimelineAt(const WarpPoint* points, u32 count, f64 startRate, f64 endRate, f64 mediaSeconds) {
    if (count == 0) return mediaSeconds;
    f64 m = mediaSeconds;
    if (m < points[0].mediaSeconds) return (m - points[0].mediaSeconds) / startRate + points[0].timelineSeconds;
    u32 lo = 0;
    u32 hi = count;
    while (hi - lo > 1) {
        u32 mid = lo + (hi - lo) / 2;
        if (points[mid].mediaSeconds <= m) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const WarpPoint& a = points[lo];
    if (lo + 1 == count) return (m - a.mediaSeconds) / endRate + a.timelineSeconds;
    const WarpPoint& b = points[lo + 1];
    return a.timelineSeconds + (b.timelineSeconds - a.timelineSeconds) * (m - a.mediaSeconds) / (b.mediaSeconds - a.mediaSeconds);
}

// --- Sync timing of the Document ------------------------------------------------

namespace {

// The lane's pins in table order, at most `limit`, inserted by tick (a pin at the
// tick of an earlier one goes after it), with their kinds in `kinds`.
u32 collectPins(const Document& doc, u32 laneId, i64* ticks, f64* seconds, u8* kinds, u32 limit) {
    u32 n = 0;
    for (const SyncPin& pin : doc.syncPins) {
        if (n >= limit) break;
        if (pin.recordingId != laneId) continue;
        u32 at = n;
        // The strict comparison leaves pins of equal tick in table order. The three arrays shift
        // together so that one index keeps naming one pin.
        while (at > 0 && ticks[at - 1] > pin.tick) {
            ticks[at] = ticks[at - 1];
            seconds[at] = seconds[at - 1];
            kinds[at] = kinds[at - 1];
            --at;
        }
        ticks[at] = pin.tick;
        seconds[at] = pin.seconds;
        kinds[at] = pin.kind;
        ++n;
    }
    return n;
}

// Keeps only pins that lie strictly later than the pin kept before them, both
// in ticks and in seconds. Pins that reach the document through its checks
// already do; a pair at one tick or one moment would otherwise give a tempo of
// zero or infinity, which no map can hold.
u32 keepRising(i64* ticks, f64* seconds, u32 n) {
    u32 kept = 0;
    for (u32 j = 0; j < n; ++j) {
        if (!std::isfinite(seconds[j])) continue;
        if (kept > 0 && (ticks[j] <= ticks[kept - 1] || !(seconds[j] > seconds[kept - 1]))) continue;
        // Compacts in place, which works because `kept` never runs ahead of j. Kinds are not moved
        // along, so they no longer match the pins afterwards and smoothing has to come first.
        ticks[kept] = ticks[j];
        seconds[kept] = seconds[j];
        ++kept;
    }
    return kept;
}

bool hasPin(const Document& doc, u32 laneId) {
    for (const SyncPin& pin : doc.syncPins)
        if (pin.recordingId == laneId) return true;
    return false;
}

// A NaN rate compares false and so never counts as straight.
bool nearOne(f64 rate) { return std::fabs(rate - 1.0) < kStraightTolerance; }

// The work arrays of one sync computation, on the document's allocator, with
// room for the pins of any one lane (at most kMaxSyncPins). Each computation
// makes its own, so documents may compute their timing at the same time.
struct SyncWork {
    Array<i64> ticks;
    Array<f64> seconds;
    Array<u8> kinds;
    Array<f64> smoothed;
    u32 room;

    void init(Allocator* alloc, u32 pins) {
        room = pins < kMaxSyncPins ? pins : kMaxSyncPins;
        ticks.init(alloc);
        seconds.init(alloc);
        kinds.init(alloc);
        smoothed.init(alloc);
        // With no room there is no storage either. That is harmless, as collectPins stops at a
        // limit of 0 before writing.
        if (room == 0) return;
        // Reserves storage without adding items: the arrays are written through their `items`
        // pointers, and the number of pins travels separately as n.
        ticks.reserve(room);
        seconds.reserve(room);
        kinds.reserve(room);
        smoothed.reserve(room);
    }
    void release() {
        smoothed.release();
        kinds.release();
        seconds.release();
        ticks.release();
    }
};

// Document::pinCurve into the caller's `ticks` and `seconds` (room for `limit`
// pins, at most work.room), with the work's kinds and smoothed times.
u32 smoothedPins(const Document& doc, u32 laneId, i64* ticks, f64* seconds, u32 limit, SyncWork& work) {
    u8* kinds = work.kinds.items;
    f64* smoothed = work.smoothed.items;
    u32 n = collectPins(doc, laneId, ticks, seconds, kinds, limit);
    // One or two pins define no trend to pull a tap onto, so their times stay as entered.
    if (n < 3) return n;
    // Taps are played in by hand and wobble; each is pulled onto a weighted
    // line through its neighbours, anchors weighing four times a tap. Ticks are
    // taken relative to the tap so that large ticks lose no precision.
    for (u32 k = 0; k < n; ++k) {
        // Results go to a separate array so that each tap is fitted to the entered times of its
        // neighbours, not to times already smoothed.
        smoothed[k] = seconds[k];
        if (kinds[k] != 1) continue;
        // The window reaches up to two pins to each side and is cut at the ends of the list.
        u32 first = k >= 2 ? k - 2 : 0;
        u32 last = k + 2 < n ? k + 2 : n - 1;
        f64 w = 0, t = 0, s = 0, ts = 0, tt = 0;
        for (u32 j = first; j <= last; ++j) {
            f64 weight = kinds[j] == 1 ? 1.0 : 4.0;
            f64 dt = f64(ticks[j] - ticks[k]);
            w += weight;
            t += weight * dt;
            s += weight * seconds[j];
            ts += weight * dt * seconds[j];
            tt += weight * dt * dt;
        }
        f64 denominator = tt * w - t * t;
        // The denominator is zero when the window's pins share one tick. No slope exists then, and
        // the tap keeps its time.
        if (!(denominator > 0)) continue;
        f64 slope = (ts * w - t * s) / denominator;
        // The fitted line's value at dt = 0, the tap's own tick. Three taps at ticks 0, 960 and
        // 1920 and seconds 0, 0.6 and 1.0 give t = 0 and s = 1.6, so the middle tap moves to 1.6 /
        // 3, about 0.533.
        smoothed[k] = (s - t * slope) / w;
    }
    // Smoothing is all or nothing: if a single pair no longer rises, the entered times are kept
    // for the whole lane.
    for (u32 k = 1; k < n; ++k)
        if (!(smoothed[k] > smoothed[k - 1])) return n;
    std::memcpy(seconds, smoothed, sizeof(f64) * n);
    return n;
}

// The warp of a lane with two or more rising pins: a point at every pin tick and
// every tempo event of `map`, media time interpolated along the pins.
void warpAlongPins(MediaWarp* warp, const TempoMap& map, const i64* ticks, const f64* seconds, u32 n) {
    u32 nextPin = 0;
    u32 nextEvent = 0;
    u32 segment = 0;  // pins 1 to n-2 at or before the tick walked
    i64 lastTick = 0;
    // Merges two lists sorted by tick. Tempo events need points of their own because the relation
    // between timeline seconds and ticks bends there even between two pins. n must be at least 2,
    // or the unsigned n - 2 below would wrap.
    while (nextPin < n || nextEvent < map.events.count) {
        i64 h;
        // A pin and an event at one tick yield a single point, as both cursors then move past h.
        if (nextEvent >= map.events.count || (nextPin < n && ticks[nextPin] <= map.events.items[nextEvent].tick)) {
            h = ticks[nextPin];
        } else {
            h = map.events.items[nextEvent].tick;
        }
        while (nextPin < n && ticks[nextPin] == h) ++nextPin;
        while (nextEvent < map.events.count && map.events.items[nextEvent].tick == h) ++nextEvent;
        lastTick = h;
        while (segment + 1 <= n - 2 && ticks[segment + 1] <= h) ++segment;
        f64 t = map.secondsAt(f64(h));
        // Events before the first pin or after the last one extend the nearest pair of pins in a
        // straight line.
        f64 c = seconds[segment] + (seconds[segment + 1] - seconds[segment]) * f64(h - ticks[segment]) /
                                       f64(ticks[segment + 1] - ticks[segment]);
        // The conversions divide by differences on both axes, so a point that does not rise on
        // both is dropped.
        if (warp->points.count == 0 || (t > warp->points.last().timelineSeconds && c > warp->points.last().mediaSeconds))
            warp->points.push(WarpPoint{t, c});
    }
    u32 count = warp->points.count;
    if (count < 2) return;
    const WarpPoint* p = warp->points.items;
    warp->startRate = (p[1].mediaSeconds - p[0].mediaSeconds) / (p[1].timelineSeconds - p[0].timelineSeconds);
    // Media seconds per tick times ticks per timeline second. If the last pins lie 960 ticks and
    // 0.5 seconds apart and the map plays 120 bpm, this is 0.5 / 960 x 1920 = 1.
    warp->endRate = (seconds[n - 1] - seconds[n - 2]) / f64(ticks[n - 1] - ticks[n - 2]) * map.bpmAt(lastTick) /
                    kSecondsPerTickBpm;
    bool straight = nearOne(warp->startRate) && nearOne(warp->endRate);
    for (u32 k = 0; straight && k + 1 < count; ++k) {
        f64 slope = (p[k + 1].mediaSeconds - p[k].mediaSeconds) / (p[k + 1].timelineSeconds - p[k].timelineSeconds);
        straight = nearOne(slope);
    }
    warp->straight = straight ? 1 : 0;
}

}  // namespace

void Document::setSyncLeader(u8 leader) {
    syncLeader = leader;
    recomputeSync();
    ++revision;
}

// Looks through the lanes that play as video first and the others second, in lane order, and takes
// the first that has a pin. Lanes whose media has no facts are passed over; 0 means nothing can
// lead.
u32 Document::leadMedia() const {
    for (u32 pass = 0; pass < 2; ++pass) {
        bool wantVideo = pass == 0;
        for (const MediaTrack& lane : mediaTracks) {
            MediaFacts facts;
            if (!mediaFacts(lane.mediaId, &facts)) continue;
            if ((facts.playsAsVideo != 0) != wantVideo) continue;
            if (hasPin(*this, lane.id)) return lane.id;
        }
    }
    return 0;
}

bool Document::isYouTube(u32 laneId) const {
    const MediaTrack* lane = mediaTrack(laneId);
    MediaFacts facts;
    return lane && mediaFacts(lane->mediaId, &facts) && facts.playsAsVideo;
}

// Checks that time still rises with ticks within the lane. Next to a pin at tick 960 and second
// 1.0, tick 1920 at second 0.9 is refused. `skipPinId` lets a pin being moved ignore its stored
// self; other pins at the same tick are not compared.
bool Document::pinFits(u32 laneId, i64 tick, f64 seconds, u32 skipPinId) const {
    if (tick < 0) return false;
    for (const SyncPin& pin : syncPins) {
        if (pin.recordingId != laneId || pin.id == skipPinId) continue;
        if (pin.tick > tick && !(pin.seconds > seconds)) return false;
        if (pin.tick < tick && !(pin.seconds < seconds)) return false;
    }
    return true;
}

u32 Document::pinCurve(u32 laneId, i64* ticks, f64* seconds, u32 max) const {
    u32 limit = max < syncPins.count ? max : syncPins.count;
    SyncWork work;
    work.init(alloc, limit);
    u32 n = smoothedPins(*this, laneId, ticks, seconds, work.room, work);
    work.release();
    return n;
}

void Document::recomputeSync() {
    SyncWork work;
    work.init(alloc, syncPins.count);
    u32 lead = leadMedia();
    bool leadIsVideo = lead && isYouTube(lead);
    // With the tab as leader an ordinary recording gives way to the song's own tempo, but a pinned
    // video lane leads all the same.
    if (syncLeader == kSyncLeaderTab && !leadIsVideo) {
        followsRecording = 0;
        lead = 0;
    } else {
        followsRecording = lead ? 1 : 0;
    }

    if (lead) {
        u32 n = smoothedPins(*this, lead, work.ticks.items, work.seconds.items, work.room, work);
        f64 offset = mediaTrack(lead)->start;
        // Pins are stored in the recording's own seconds; adding the lane's start turns them into
        // timeline seconds.
        for (u32 j = 0; j < n; ++j) work.seconds.items[j] += offset;
        n = keepRising(work.ticks.items, work.seconds.items, n);
        if (n == 1) {
            syncTempo.assign(tempo);
            // A single pin fixes a position but no tempo, so the song's tempo is kept and shifted.
            // For a song at 120 bpm starting at 0, a pin at tick 1920 and second 5 gives an origin
            // of 5 - 1 = 4.
            syncTempo.setOrigin(work.seconds.items[0] - tempo.secondsAt(f64(work.ticks.items[0])));
        } else if (n >= 2) {
            syncTempo.events.clear();
            f64 firstBpm = 0;
            for (u32 j = 0; j + 1 < n; ++j) {
                // The tempo that makes the music cover the gap between two pins exactly: 1920
                // ticks in 1.25 seconds is 2 x 60 / 1.25 = 96 bpm. The last pin adds no event, so
                // the final tempo simply runs on.
                f64 bpm = f64(work.ticks.items[j + 1] - work.ticks.items[j]) / f64(kTicksPerQuarter) * 60.0 /
                          (work.seconds.items[j + 1] - work.seconds.items[j]);
                TempoEvent e;
                std::memset(&e, 0, sizeof e);
                // The first event moves to tick 0, which stretches the first pair's tempo back to
                // the song's beginning.
                e.tick = j == 0 ? 0 : work.ticks.items[j];
                e.bpm = bpm;
                syncTempo.events.push(e);
                if (j == 0) firstBpm = bpm;
            }
            // Walks back from the first pin to tick 0 at the first tempo: a pin at tick 960 and
            // second 3 with 120 bpm gives 3 - 0.5 = 2.5.
            syncTempo.origin = work.seconds.items[0] - f64(work.ticks.items[0]) * kSecondsPerTickBpm / firstBpm;
            syncTempo.recompute();
        } else {
            // No pin with a usable time: the music keeps the song's tempo.
            followsRecording = 0;
            lead = 0;
        }
    }

    while (warps.count > mediaTracks.count) {
        MediaWarp surplus = warps.pop();
        // The popped copy still holds the points' storage, which would leak if it were not
        // released here.
        surplus.points.release();
    }
    while (warps.count < mediaTracks.count) {
        MediaWarp* added = warps.pushZeroed(1);
        added->points.init(alloc);
    }
    // Fetched only now, after followsRecording and syncTempo are settled, because the warps must
    // follow the tempo that is to be played.
    const TempoMap& map = playingTempo();
    for (u32 i = 0; i < mediaTracks.count; ++i) {
        const MediaTrack& lane = mediaTracks.items[i];
        MediaWarp& warp = warps.items[i];
        warp.laneId = lane.id;
        warp.points.clear();
        warp.startRate = 1.0;
        warp.endRate = 1.0;
        warp.straight = 1;
        u32 n = 0;
        // The leading lane gets no warp because the music is bent to it instead, and video lanes
        // play at their own speed. Other lanes use their pins as entered, without tap smoothing.
        if (lane.id != lead && !isYouTube(lane.id)) {
            n = collectPins(*this, lane.id, work.ticks.items, work.seconds.items, work.kinds.items, work.room);
            n = keepRising(work.ticks.items, work.seconds.items, n);
        }
        if (n == 0) {
            warp.points.push(WarpPoint{lane.start, 0.0});
        } else if (n == 1) {
            // One pin shifts the recording so that its pinned moment meets the pin's tick; the
            // rates of 1 set above keep its speed.
            warp.points.push(WarpPoint{map.secondsAt(f64(work.ticks.items[0])), work.seconds.items[0]});
        } else {
            warpAlongPins(&warp, map, work.ticks.items, work.seconds.items, n);
        }
    }
    work.release();
}

}  // namespace vx
