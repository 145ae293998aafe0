// Musical time: the tempo map turns ticks (960 a quarter note) into seconds and
// back, the meter map turns ticks into bars and back, and a media warp maps
// seconds of the song's timeline to seconds of a recording.
//
// A Document owns one song TempoMap (its tempo rows), one MeterMap (its meter
// rows), and the sync timing derived from recordings: a second TempoMap that
// makes the written music follow the lead recording, and one MediaWarp per
// recording lane (Document::recomputeSync, declared with the Document).
//
// Maps own their event arrays (from the allocator given to init); destroy is
// safe on a zeroed map. A map is used by one thread at a time. A negative tick or
// a tempo not above zero given to setTempo is a broken invariant; everything
// else answers false or a sensible value.
#pragma once

#include "core/base/Array.h"
#include "core/model/Rows.h"

namespace vx {

constexpr i64 kTicksPerQuarter = 960;
// Ticks of a whole note: a beat of n/d lasts kTicksPerWhole / d ticks.
constexpr i64 kTicksPerWhole = 4 * kTicksPerQuarter;

// --- Tempo -------------------------------------------------------------------

// A tempo row with the moment it starts, worked out from the events before it.
struct TempoEvent {
    i64 tick;
    f64 bpm;
    f64 start;  // seconds at `tick`; derived, never stored in files
    u8 ramp;    // 1: the bpm moves linearly in ticks to the next event's bpm
    u8 reserved[7];
};
static_assert(sizeof(TempoEvent) == 32);

struct TempoMap {
    Array<TempoEvent> events;  // sorted by tick; the first lies at tick 0
    f64 origin;                // seconds at tick 0

    // One event (tick 0, `bpm`, no ramp), origin 0.
    void init(Allocator* alloc, f64 bpm);
    void destroy();

    // Changes the event at `tick` or inserts one in tick order, then recomputes.
    // Fatal for a negative tick or a bpm not above 0.
    void setTempo(i64 tick, f64 bpm, bool ramp);
    // False for tick 0 (the first event stays) or a tick without an event.
    bool removeTempo(i64 tick);
    void setOrigin(f64 seconds);
    // Copies the events and origin of `other` (which may use another allocator).
    void assign(const TempoMap& other);
    // Works out every event's start from the origin and the segments before it.
    void recompute();

    f64 bpmAt(i64 tick) const;
    f64 secondsAt(f64 tick) const;
    f64 tickAt(f64 seconds) const;
    // The last event whose tick is not above `tick`; 0 when none.
    u32 segmentForTick(f64 tick) const;
    // Seconds for `dt` ticks after the start of event i (dt within its segment).
    f64 segmentSeconds(u32 i, f64 dt) const;
};

// --- Meter -------------------------------------------------------------------

// 4/4 from bar 0: the meter of a map without events.
extern const MeterEvent kCommon;

struct MeterMap {
    Array<MeterEvent> events;  // sorted by bar; the first lies at bar 0

    // One event: bar 0, 4/4, no pickup.
    void init(Allocator* alloc);
    void destroy();

    // Numerator 1 to 99 and denominator 1, 2, 4, 8, 16 or 32.
    static bool isValid(u32 numerator, u32 denominator);
    // Replaces the event of `bar` whole or inserts one in bar order; the pickup
    // flag is kept only at bar 0. False, changing nothing, for an invalid meter.
    bool set(u32 bar, u32 numerator, u32 denominator, bool pickup);
    // False for bar 0 or a bar without an event.
    bool remove(u32 bar);

    // The last event whose bar is not above `bar` (kCommon when none).
    const MeterEvent& meterAtBar(u32 bar) const;
    i64 barStart(u32 bar) const;
    // The bar holding `tick`; 0 for a negative tick.
    u32 barAt(i64 tick) const;
    i64 barLength(u32 bar) const;
    i64 beatLength(u32 bar) const;
    i64 barRoundDown(i64 tick) const;
    // `tick` when it starts a bar, else the start of the next bar.
    i64 barRoundUp(i64 tick) const;
    // The song starts with a pickup bar.
    bool pickup() const;
};

// --- Media warps -------------------------------------------------------------

// Both fields rise strictly along a warp's points.
struct WarpPoint {
    f64 timelineSeconds;
    f64 mediaSeconds;
};

// How a recording lane's media time follows the song's timeline; derived by
// Document::recomputeSync, one per recording lane in lane order.
struct MediaWarp {
    u32 laneId;
    u8 straight;  // 1 when the recording plays at timeline speed everywhere
    u8 reserved[3];
    f64 startRate;  // media seconds per timeline second before the first point
    f64 endRate;    // and after the last
    Array<WarpPoint> points;
};

// Media seconds at timeline seconds `timelineSeconds`; no points: the same time.
f64 warpMediaAt(const WarpPoint* points, u32 count, f64 startRate, f64 endRate, f64 timelineSeconds);
// The inverse: timeline seconds at media seconds `mediaSeconds`.
f64 warpTimelineAt(const WarpPoint* points, u32 count, f64 startRate, f64 endRate, f64 mediaSeconds);

// The most sync pins of one lane that the sync timing reads (the first ones in
// table order); also the size of the process-wide work arrays it uses.
constexpr u32 kMaxSyncPins = 4096;

}  // namespace vx
