// What the drum sampler and the instrument sampler share: the round-robin
// random numbers, layer and variant choice, velocity gains, the streams a
// voice opens and closes, and reading a region's points from memory or from
// its stream's ring with 4-point Catmull-Rom interpolation. Private to the two
// samplers; everything here runs on the audio thread and allocates nothing.
#pragma once

#include <cmath>

#include "core/audio/instruments/SampleKit.h"
#include "core/audio/instruments/Streamer.h"
#include "core/base/Types.h"

namespace vx {

// The round-robin generator: 32-bit xorshift (13, 17, 5); the next state is
// the number drawn.
inline u32 kitRandom(u32* state) {
    u32 x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

// How far a velocity lies outside a layer's range (0 inside).
inline u32 velocityDistance(const KitLayer& layer, u32 velocity) {
    if (velocity < layer.loVelocity) return layer.loVelocity - velocity;
    if (velocity > layer.hiVelocity) return velocity - layer.hiVelocity;
    return 0;
}

// Among `count` layers from `first`: the first whose range holds the
// velocity, else the nearest (the earlier on a tie). Offset from `first`.
inline u32 chooseLayer(const SampleKit& kit, u32 first, u32 count, u32 velocity) {
    u32 best = 0, bestDistance = 0xFFFFFFFFu;
    for (u32 i = 0; i < count; ++i) {
        u32 d = velocityDistance(kit.layers.items[first + i], velocity);
        if (d == 0) return i;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// The variant row a layer plays: its only one; the next in turn; or a random
// one other than the last played. `turn` holds the last played plus 1.
inline u32 chooseVariant(const KitLayer& layer, u32* turn, u32* seed) {
    if (layer.variantCount <= 1) return layer.firstVariant;
    u32 pick;
    if (layer.sequential) {
        pick = *turn % layer.variantCount;
    } else {
        pick = kitRandom(seed) % (layer.variantCount - 1);
        if (*turn && pick >= *turn - 1) ++pick;
    }
    *turn = pick + 1;
    return layer.firstVariant + pick;
}

// A layer's velocity gain: v / fullVelocity (at most 1), else the owner's
// curve c·(v/127)² + (1 − c).
inline f32 layerVelocityGain(const KitLayer& layer, u32 velocity, f32 curve) {
    if (layer.fullVelocity) {
        f32 g = f32(velocity) / f32(layer.fullVelocity);
        return g < 1 ? g : 1;
    }
    f32 v = f32(velocity) / 127.0f;
    return curve * v * v + (1 - curve);
}

// The region of mic m in a variant row, or null.
inline const KitRegion* variantRegion(const SampleKit& kit, u32 variant, u32 mic) {
    u32 r = kit.variants.items[u64(variant) * kit.micCount + mic];
    return r == kKitNone ? nullptr : &kit.regions.items[r];
}

// Opens a stream for every mic region that reaches beyond memory.
inline void openVoiceStreams(const SampleKit& kit, u32 variant, u32* streams) {
    for (u32 m = 0; m < kKitMics; ++m) streams[m] = kStreamNone;
    if (!kit.streamer) return;
    for (u32 m = 0; m < kit.micCount; ++m) {
        const KitRegion* r = variantRegion(kit, variant, m);
        if (!r || r->streamFile == kKitNone || r->memoryFrames >= r->frames) continue;
        streams[m] = streamOpen(kit.streamer, &kit.streamFiles.items[r->streamFile], u64(r->fileFrame) + r->memoryFrames,
                                r->frames - r->memoryFrames, r->channels);
    }
}

inline void closeVoiceStreams(Streamer* streamer, u32* streams) {
    for (u32 m = 0; m < kKitMics; ++m) {
        if (streams[m] != kStreamNone) streamClose(streamer, streams[m]);
        streams[m] = kStreamNone;
    }
}

inline f32 catmullRom(f32 p0, f32 p1, f32 p2, f32 p3, f32 t) {
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
}

constexpr f32 kSampleScale = 1.0f / 32768.0f;

// Reads one region's points, in memory and past it from the stream's ring.
struct RegionPoints {
    const i16* memory;  // the region's first in-memory sample
    u32 frames, memoryFrames, channels;
    const i16* ring;  // null: no open stream
    u32 ringFrames, ringChannels;
    u64 ringEnd;    // region point below which the ring holds frames

    void init(const SampleKit& kit, const KitRegion& r, u32 stream) {
        memory = kit.samples.items + r.sampleOffset;
        frames = r.frames;
        memoryFrames = r.memoryFrames < r.frames ? r.memoryFrames : r.frames;
        channels = r.channels;
        ring = nullptr;
        ringFrames = ringChannels = 0;
        ringEnd = memoryFrames;
        if (stream != kStreamNone && kit.streamer) {
            ring = streamRing(kit.streamer, stream, &ringFrames);
            ringChannels = channels == 2 ? 2 : 1;
            u64 first = u64(r.fileFrame) + memoryFrames, end = streamEnd(kit.streamer, stream);
            ringEnd = memoryFrames + (end > first ? end - first : 0);
        }
    }

    // Point i of channel c; `missing` is set when it is not there yet.
    f32 at(i64 i, u32 c, bool* missing) const {
        if (i < 0 || i >= i64(frames)) return 0;
        if (i < i64(memoryFrames)) return f32(memory[u64(i) * channels + c]) * kSampleScale;
        if (!ring || u64(i) >= ringEnd) {
            *missing = true;
            return 0;
        }
        u64 at = (u64(i) - memoryFrames) % ringFrames;
        return f32(ring[at * ringChannels + c]) * kSampleScale;
    }

    // The interpolated value at a position whose four points all lie in
    // memory (1 <= position and position + 2 < memoryFrames): no checks.
    f32 readMemory(f64 position, u32 c) const {
        f64 whole = std::floor(position);
        const i16* p = memory + u64(whole) * channels + c;
        const i64 ch = i64(channels);
        return catmullRom(f32(p[-ch]) * kSampleScale, f32(p[0]) * kSampleScale, f32(p[ch]) * kSampleScale,
                          f32(p[2 * ch]) * kSampleScale, f32(position - whole));
    }

    // The interpolated value at a source position.
    f32 read(f64 position, u32 c, bool* missing) const {
        f64 whole = std::floor(position);
        i64 i = i64(whole);
        f32 t = f32(position - whole);
        return catmullRom(at(i - 1, c, missing), at(i, c, missing), at(i + 1, c, missing), at(i + 2, c, missing), t);
    }
};

}  // namespace vx
