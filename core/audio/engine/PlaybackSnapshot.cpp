/*
 * Creates, frees, orders and searches the snapshot. The time searches are binary searches and need
 * their arrays sorted by start. The key lookup goes through a hash index holding positions in
 * `spans`, so buildSpanIndex has to run after sorting, and again after any change to the spans'
 * order or number. Lookups only read and allocate nothing.
 */
#include "core/audio/engine/PlaybackSnapshot.h"

#include <cstring>

#include "core/base/Allocator.h"

namespace vx {

namespace {

template <typename T>
int threeWay(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The route is the most significant byte, so sorted points group by route, then kind, number and
// lane. Route 1, kind 4, number 0, lane 2 gives 0x01040002.
u32 bigEndian(CurveTarget t) { return u32(t.route) << 24 | u32(t.kind) << 16 | u32(t.number) << 8 | t.lane; }

}  // namespace

PlaybackSnapshot* createSnapshot(Allocator* alloc) {
    alloc = orDefault(alloc);
    auto* s = static_cast<PlaybackSnapshot*>(allocBytes(alloc, sizeof(PlaybackSnapshot), alignof(PlaybackSnapshot)));
    if (!s) return nullptr;
    // Zeroing comes before the init calls so that it cannot wipe what they set; the counts, flags
    // and fixed tables stay zero.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->allocator = alloc;
    s->spans.init(alloc);
    s->spanIndex.init(alloc);
    s->routes.init(alloc);
    s->liveMaps.init(alloc);
    s->recordings.init(alloc);
    s->clips.init(alloc);
    s->warps.init(alloc);
    s->tempo.init(alloc, 120.0);
    s->meter.init(alloc);
    s->outNotes.init(alloc);
    s->outBends.init(alloc);
    s->outChannels.init(alloc);
    s->outCurves.init(alloc);
    s->curves.init(alloc);
    s->curvePoints.init(alloc);
    return s;
}

void destroySnapshot(PlaybackSnapshot* s) {
    if (!s) return;
    s->spans.release();
    s->spanIndex.release();
    s->routes.release();
    s->liveMaps.release();
    s->recordings.release();
    s->clips.release();
    s->warps.release();
    s->tempo.destroy();
    s->meter.destroy();
    s->outNotes.release();
    s->outBends.release();
    s->outChannels.release();
    s->outCurves.release();
    s->curves.release();
    s->curvePoints.release();
    freeBytes(s->allocator, s, sizeof *s);
}

int compareSpans(const Span& a, const Span& b) {
    if (int c = threeWay(a.start, b.start)) return c;
    if (int c = threeWay(a.route, b.route)) return c;
    if (int c = threeWay(a.string, b.string)) return c;
    if (int c = threeWay(a.instanceId, b.instanceId)) return c;
    if (int c = threeWay(a.pass, b.pass)) return c;
    if (int c = threeWay(a.sub, b.sub)) return c;
    return threeWay(a.note.index, b.note.index);
}

int compareKeyed(const KeyedPoint& a, const KeyedPoint& b) {
    if (int c = threeWay(bigEndian(a.target), bigEndian(b.target))) return c;
    if (int c = threeWay(a.targetDetail, b.targetDetail)) return c;
    if (int c = threeWay(a.time, b.time)) return c;
    if (int c = threeWay(a.orderClass, b.orderClass)) return c;
    // The place in the input breaks the last tie, so points at the same time keep their input
    // order even under an unstable sort.
    return threeWay(a.order, b.order);
}

u64 spanKeyHash(Handle note, u32 instanceId, u16 pass, u8 sub, u16 repeat) {
    const u64 kGolden = 0x9E3779B97F4A7C15ull;
    const u64 kPrime3 = 0x165667B19E3779F9ull;
    const u64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
    // The shift by 56 keeps only the low 8 bits of `repeat`; its high 8 bits enter the hash
    // through kPrime3 instead.
    u64 keys = u64(repeat) << 56 | u64(sub) << 48 | u64(pass) << 32 | u64(instanceId);
    u64 h = (handleValue(note) * kGolden) ^ ((u64(repeat) >> 8) * kPrime3) ^ (keys * kPrime2);
    // Multiplying carries bits only upward, so without this fold the pass, which starts at bit 32,
    // could not change the low bits that the mask keeps.
    return h ^ (h >> 29);
}

void buildSpanIndex(PlaybackSnapshot* s) {
    // At most half the slots get filled, so probing meets an empty one: 100 spans give 256 slots.
    u64 size = 16;
    while (size < 2ull * s->spans.count) size *= 2;
    s->spanIndex.count = 0;
    s->spanIndex.pushZeroed(u32(size));
    u64 mask = size - 1;
    for (u32 i = 0; i < s->spans.count; ++i) {
        const Span& span = s->spans.items[i];
        u64 slot = spanKeyHash(span.note, span.instanceId, span.pass, span.sub, span.repeat) & mask;
        while (s->spanIndex.items[slot]) slot = (slot + 1) & mask;
        // Spans with equal keys each take a slot; the lower index goes in first, so `find` answers
        // that one.
        s->spanIndex.items[slot] = i + 1;
    }
}

u32 PlaybackSnapshot::lowerBound(f64 t) const {
    u32 low = 0, high = spans.count;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (spans.items[mid].start < t)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

u32 PlaybackSnapshot::outLowerBound(f64 t) const {
    // The tolerance keeps a note whose start was rounded just below t: for t = 2, a start of
    // 1.9999999995 still counts.
    f64 from = t - 1e-9;
    u32 low = 0, high = outNotes.count;
    while (low < high) {
        u32 mid = low + (high - low) / 2;
        if (outNotes.items[mid].start < from)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

u32 PlaybackSnapshot::find(Handle note, u32 instanceId, u16 pass, u8 sub, u16 repeat) const {
    // Without this, an empty index would make the mask wrap to 0xFFFFFFFF.
    if (spanIndex.count == 0) return kNoSpan;
    u64 mask = spanIndex.count - 1;
    u64 slot = spanKeyHash(note, instanceId, pass, sub, repeat) & mask;
    for (u32 probes = 0; probes < spanIndex.count; ++probes) {
        u32 entry = spanIndex.items[slot];
        if (entry == 0) return kNoSpan;
        const Span& s = spans.items[entry - 1];
        // Different keys can share a slot, so all five are compared before the entry is accepted.
        if (s.note == note && s.instanceId == instanceId && s.pass == pass && s.sub == sub && s.repeat == repeat)
            return entry - 1;
        slot = (slot + 1) & mask;
    }
    return kNoSpan;
}

}  // namespace vx
