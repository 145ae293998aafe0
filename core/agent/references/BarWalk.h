// A forward walk over a meter map for the reference readers: a sweep that asks
// for bars and ticks in rising order pays for each meter event once, where the
// map's own lookups walk its events from the start on every call. A question
// that goes backwards starts the walk again, so every answer is right.
#pragma once

#include "core/model/TempoMap.h"

namespace vx {

class BarWalk {
public:
    explicit BarWalk(const MeterMap& map) : map_(map) {}

    const MeterEvent& meterOf(u32 bar) {
        if (map_.events.count == 0) return kCommon;
        moveToBar(bar);
        return map_.events.items[event_];
    }
    i64 lengthOf(u32 bar) { return ticksOf(meterOf(bar)); }
    i64 startOf(u32 bar) {
        if (map_.events.count == 0) return i64(bar) * ticksOf(kCommon);
        moveToBar(bar);
        const MeterEvent& e = map_.events.items[event_];
        return start_ + ticksOf(e) * (i64(bar) - i64(e.bar));
    }
    // The bar holding `tick`; 0 for a negative tick.
    u32 barOf(i64 tick) {
        if (tick < 0) return 0;
        i64 bar;
        if (map_.events.count == 0) {
            bar = tick / ticksOf(kCommon);
        } else {
            if (tick < start_) event_ = 0, start_ = 0;
            while (event_ + 1 < map_.events.count) {
                const MeterEvent& e = map_.events.items[event_];
                i64 next = start_ + ticksOf(e) * i64(map_.events.items[event_ + 1].bar - e.bar);
                if (tick < next) break;
                start_ = next;
                ++event_;
            }
            const MeterEvent& e = map_.events.items[event_];
            bar = i64(e.bar) + (tick - start_) / ticksOf(e);
        }
        return bar > i64(0xFFFFFFFFu) ? 0xFFFFFFFFu : u32(bar);
    }

    static i64 ticksOf(const MeterEvent& e) { return kTicksPerWhole / e.denominator * e.numerator; }

private:
    void moveToBar(u32 bar) {
        if (bar < map_.events.items[event_].bar) event_ = 0, start_ = 0;
        while (event_ + 1 < map_.events.count && map_.events.items[event_ + 1].bar <= bar) {
            const MeterEvent& e = map_.events.items[event_];
            start_ += ticksOf(e) * i64(map_.events.items[event_ + 1].bar - e.bar);
            ++event_;
        }
    }

    const MeterMap& map_;
    u32 event_ = 0;
    i64 start_ = 0;  // where event_'s bar starts
};

}  // namespace vx
