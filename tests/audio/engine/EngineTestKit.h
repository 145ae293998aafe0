// What the engine tests share: a probe instrument that records what the
// engine asks of it and renders a level the test sets, hand-made snapshots,
// and an engine handed a snapshot the way `update` hands one over.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/api/VxDocument.h"
#include "core/api/kivo.h"
#include "core/audio/engine/Engine.h"
#include "core/base/Allocator.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace test {

struct Probe {
    Instrument table;
    struct Call {
        char what;  // 's' start, 'x' stop, 'p' program, 'm' channel mix
        u8 channel, key, track, string;
        u64 frame;  // frames rendered before the call
        f32 value;
    };
    std::vector<Call> calls;
    f32 level = 0;
    u64 frames = 0;
    u32 renders = 0;
    bool destroyed = false;

    static Probe* of(void* p) { return static_cast<Probe*>(p); }
    Probe() {
        std::memset(&table, 0, sizeof table);
        table.object = this;
        table.setProgram = [](void* p, u8 c, u8 program) { of(p)->calls.push_back({'p', c, program, 0, 0, of(p)->frames, 0}); };
        table.start = [](void* p, const NoteStart& n) {
            of(p)->calls.push_back({'s', n.channel, n.key, n.track, n.string, of(p)->frames, f32(n.velocity)});
        };
        table.stop = [](void* p, u8 c, u8 k, u8 t, u8 s) { of(p)->calls.push_back({'x', c, k, t, s, of(p)->frames, 0}); };
        table.allNotesOff = [](void*) {};
        table.setChannelMix = [](void* p, u8 c, f32 gain, f32) { of(p)->calls.push_back({'m', c, 0, 0, 0, of(p)->frames, gain}); };
        table.render = [](void* p, f32* out, u32 n) {
            for (u32 i = 0; i < 2 * n; ++i) out[i] = of(p)->level;
            of(p)->frames += n;
            ++of(p)->renders;
        };
        // The engine owns what it was given; the test owns the probe, so
        // destroy only marks it.
        table.destroy = [](void* p) { of(p)->destroyed = true; };
    }
    u32 count(char what) const {
        u32 n = 0;
        for (const Call& c : calls) n += c.what == what;
        return n;
    }
};

inline Span span(f64 start, f64 end, u8 pitch, u32 instance, u8 slot = kSlotSoundFont, u8 string = 255, u8 route = 0) {
    Span s;
    std::memset(&s, 0, sizeof s);
    s.start = start, s.end = end;
    s.note = Handle{};
    s.instanceId = instance;
    s.pitch = pitch;
    s.velocity = 100;
    s.string = string;
    s.route = route;
    s.slot = slot;
    return s;
}

// A snapshot of the given spans (sorted as a build sorts them) with one route
// per track index up to the largest used, all on channel 0 of `slot`.
inline PlaybackSnapshot* snapshotOf(std::vector<Span> spans, f64 end = 60, u8 slot = kSlotSoundFont) {
    PlaybackSnapshot* s = createSnapshot(nullptr);
    u32 routes = 1;
    for (const Span& x : spans) routes = x.route + 1u > routes ? x.route + 1u : routes;
    for (u32 r = 0; r < routes; ++r) {
        TrackRoute route;
        std::memset(&route, 0, sizeof route);
        route.trackId = 100 + r;
        route.slot = slot;
        route.volume = 100;
        s->routes.push(route);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return compareSpans(a, b) < 0; });
    for (const Span& x : spans) s->spans.push(x);
    buildSpanIndex(s);
    s->end = end;
    s->masterGain = 1;
    return s;
}

// Hands a snapshot over as `update` does (counted, so that the retire path
// keeps its room).
inline void handOver(Engine& e, PlaybackSnapshot* s) {
    ++e.handedOver;
    if (PlaybackSnapshot* untaken = e.pending.exchange(s)) {
        destroySnapshot(untaken);
        --e.handedOver;
    }
}

inline std::vector<f32> renderFrames(Engine& e, u32 frames, u32 block, f64 host = 0) {
    std::vector<f32> out(size_t(frames) * 2);
    for (u32 at = 0; at < frames; at += block) {
        u32 n = frames - at < block ? frames - at : block;
        e.render(out.data() + 2 * size_t(at), n, host + at / e.sampleRate);
    }
    return out;
}

// An engine on a new empty song with a probe instrument in one slot; every
// byte it took comes back when the rig goes.
template <typename ProbeT>
struct ProbeRig {
    LiveCheck live;
    VXDocument* song = vx_document_create();
    Engine* e = new Engine;
    ProbeT probe;
    u32 block;
    ProbeRig(f64 rate, u32 blockFrames, u8 slot) : block(blockFrames) {
        e->init(&song->document, nullptr, rate, block);
        EXPECT_TRUE(e->setInstrument(&probe.table, slot));
    }
    ~ProbeRig() {
        e->destroy();
        delete e;
        vx_document_destroy(song);
        live.expectNoLeak();
    }
    void frames(u32 n) { renderFrames(*e, n, block); }
};

}  // namespace test
}  // namespace vx
