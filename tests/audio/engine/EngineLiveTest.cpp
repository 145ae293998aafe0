// Live input and previews: live notes from the MIDI hub's queues (an input
// thread stands in for the application's MIDI input), the live input map,
// guitar mode, stealing, auditions, and the input hub's ring read by the audio
// side while a thread writes it.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/audio/engine/EngineTestKit.h"

namespace vx {
namespace {

// The tests feed MIDI events, engine commands or input samples into queues, render a block, and
// then read what a recording probe heard and what the engine's live state holds. LiveRig joins the
// engine to the process-wide MIDI hub, and resets that hub before and after each use. Events and
// commands take effect when a block is rendered, so a test queues them first and calls block()
// before it checks. The last two tests use the input hub: one reads its ring directly, the other
// through an armed engine while a second thread writes.
constexpr f64 kRate = 48000;
constexpr u32 kBlock = 512;
// Each block the rig renders carries this same host time, so an event's age is simply kHost minus
// its own time.
constexpr f64 kHost = 10.0;

// A probe that keeps every note start whole, and may bend strings.
struct LiveProbe : test::Probe {
    std::vector<NoteStart> starts;
    std::vector<i32> controls;
    std::vector<f32> stringBends;
    LiveProbe() {
        // Replaces the start callback to keep the whole NoteStart, but still adds to calls, which
        // the counts and order checks read.
        table.start = [](void* p, const NoteStart& n) {
            auto* me = static_cast<LiveProbe*>(of(p));
            me->starts.push_back(n);
            me->calls.push_back({'s', n.channel, n.key, n.track, n.string, me->frames, f32(n.velocity)});
        };
        table.control = [](void* p, u8, u8 kind, u8, i32 value) {
            // Packs the kind and the value into one number, so that a single comparison covers
            // both: kind 0 with value 127 is stored as 127.
            static_cast<LiveProbe*>(of(p))->controls.push_back(kind * 100000 + value);
        };
    }
    void canBend() {
        // Set only on request. The guitar test uses a probe without this callback as the
        // instrument that cannot bend.
        table.setStringBend = [](void* p, u8, u8, f32 cents) { static_cast<LiveProbe*>(of(p))->stringBends.push_back(cents); };
    }
};

LiveMap guitarMap() {
    LiveMap m;
    std::memset(&m, 0, sizeof m);
    // Sets each lane entry to 255, over the zeros of the line above, because 0 is itself a lane
    // number.
    std::memset(m.laneOfElement, 255, sizeof m.laneOfElement);
    m.kind = kKindStrings;
    m.count = 6;
    m.fretCount = 24;
    // Indexed by string, lowest first: string 0 is key 40, so key 45 on it is fret 5.
    const u8 open[6] = {40, 45, 50, 55, 59, 64};
    std::memcpy(m.openPitches, open, 6);
    return m;
}

struct LiveRig : test::ProbeRig<LiveProbe> {
    // Kept after the hand-over so that tests can still change routes and add live maps, which they
    // do between blocks on the same thread that renders.
    PlaybackSnapshot* snap;
    explicit LiveRig(u32 routes = 1, bool bend = false) : test::ProbeRig<LiveProbe>(kRate, kBlock, kSlotSoundFont) {
        // Comes before the engine renders its first block, so the probe's callbacks are complete
        // by then.
        if (bend) probe.canBend();
        MidiHub& hub = midiHub();
        hub.reset();
        hub.portCount = 2;
        hub.bindEngine(e);
        std::vector<Span> none;
        snap = test::snapshotOf(none);
        // Extra routes are copies of the first with their own ids and channels: r = 1 gives track
        // 101 on channel 1.
        for (u32 r = 1; r < routes; ++r) {
            TrackRoute route = snap->routes[0];
            route.trackId = 100 + r;
            route.channel = u8(r);
            snap->routes.push(route);
        }
        test::handOver(*e, snap);
        block();
    }
    ~LiveRig() { midiHub().reset(); }
    void command(u32 kind, f64 value, u32 a, u32 b, f64 x2 = 0) {
        Command c{};
        c.kind = kind, c.value = value, c.a = a, c.b = b, c.x2 = x2;
        // An ASSERT in a helper returns from the helper only; the test is marked as failed but
        // carries on.
        ASSERT_NE(e->sendCommand(c), 0u);
    }
    // The live map: each pair a track id and a source.
    void listen(std::vector<std::pair<u32, u16>> entries) {
        // Sends the entries first and their number last. An empty list sends only the count 0,
        // which leaves no track listening.
        for (u32 k = 0; k < entries.size(); ++k) command(kCmdLiveMapEntry, entries[k].second, k, entries[k].first);
        command(kCmdLiveMapCount, 0, u32(entries.size()), 0);
    }
    void event(u16 port, u8 status, u8 d1, u8 d2, f64 time = kHost) {
        MidiEvent ev{};
        ev.time = time, ev.port = port, ev.status = status, ev.data1 = d1, ev.data2 = d2;
        // Pushes straight into the port's live queue, where the engine finds the event at the next
        // block.
        ASSERT_TRUE(midiHub().ports[port].live.push(ev));
    }
    void block() { test::renderFrames(*e, kBlock, kBlock, kHost); }
};

TEST(LiveInput, NotesFromTheHubStartStopAndAreStolen) {
    struct Case {
        const char* name;
        std::vector<std::vector<u8>> events;  // status, key, velocity, age in tenths of a second
        u32 starts, stops;
        u8 firstStopped;
    };
    const Case cases[] = {
        {"a fresh note and its note-off", {{0x90, 60, 100, 0}, {0x80, 60, 0, 0}}, 1, 1, 60},
        {"a stale note-on is dropped and its note-off finds nothing", {{0x90, 60, 100, 6}, {0x80, 60, 0, 0}}, 0, 0, 0},
        {"a note-on of velocity 0 ends the note", {{0x91, 62, 90, 0}, {0x91, 62, 0, 0}}, 1, 1, 62},
        {"another channel's note-off finds nothing", {{0x90, 60, 100, 0}, {0x81, 60, 0, 0}}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig rig;
        rig.listen({{100, kAnyInput}});
        // The age is in tenths of a second: 6 gives a time of 9.4 s, which is 0.6 s before the
        // block and too old for a note-on.
        for (const auto& ev : c.events) rig.event(0, ev[0], ev[1], ev[2], kHost - ev[3] / 10.0);
        rig.block();
        EXPECT_EQ(rig.probe.count('s'), c.starts);
        EXPECT_EQ(rig.probe.count('x'), c.stops);
        for (const auto& call : rig.probe.calls)
            if (call.what == 'x') { EXPECT_EQ(call.key, c.firstStopped); }
    }
    // The 33rd held note stops the first.
    LiveRig rig;
    rig.listen({{100, 0}});
    // Keys 40 to 72 are held at once, one more than the 32 notes the engine keeps.
    for (u8 k = 0; k < 33; ++k) rig.event(0, 0x90, u8(40 + k), 100);
    rig.event(1, 0x90, 90, 100);  // another input slot: not this entry's
    rig.block();
    EXPECT_EQ(rig.probe.count('s'), 33u);
    ASSERT_EQ(rig.probe.count('x'), 1u);
    // The stolen note stops just before the new one starts, so its 'x' is the last call but one.
    EXPECT_EQ(rig.probe.calls[rig.probe.calls.size() - 2].what, 'x');
    EXPECT_EQ(rig.probe.calls[rig.probe.calls.size() - 2].key, 40);
    EXPECT_EQ(rig.e->live.noteCount, 32u);
    // The heard-note log keeps what was played.
    EXPECT_EQ(rig.e->live.heardWrite.load(), 33u);
    // The log is in playing order and does not lose stolen notes: the 33rd entry is key 40 + 32 =
    // 72.
    EXPECT_EQ(rig.e->live.heard[32].key, 72);
    EXPECT_EQ(rig.e->live.heard[32].blockTime, kHost);
}

TEST(LiveInput, GuitarModeSlursOrStopsTheStringsNote) {
    struct Case {
        const char* name;
        bool legato, bends;
        u8 second;
        u32 flags, stops;
    };
    const Case cases[] = {
        {"legato and a bending instrument: hammer-on", true, true, 47, kSpanHammerOn, 0},
        {"legato and a bending instrument: pull-off", true, true, 43, kSpanPullOff, 0},
        {"not legato", false, true, 47, 0, 0},
        {"an instrument that cannot bend stops the old note", true, false, 47, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig rig(1, c.bends);
        rig.snap->liveMaps.push(guitarMap());
        InputPort& port = midiHub().ports[0];
        port.mode = kPortGuitar;
        // Channel 0 stands for string 0, so both events below land on the same string.
        port.firstChannel = 0;
        port.legato = c.legato ? 1 : 0;
        rig.listen({{100, 0}});
        rig.event(0, 0x90, 45, 100);  // string 0, fret 5
        // The second key alone decides the slur: 47 is above 45 and hammers on, 43 is below it and
        // pulls off.
        rig.event(0, 0x90, c.second, 100);
        rig.block();
        ASSERT_EQ(rig.probe.starts.size(), 2u);
        EXPECT_EQ(rig.probe.starts[1].string, 0);
        EXPECT_EQ(rig.probe.starts[1].openPitch, 40);
        EXPECT_EQ(rig.probe.starts[1].flags, c.flags);
        EXPECT_EQ(rig.probe.count('x'), c.stops);
        // A string holds one note at a time. A slur takes over the old note's place without a
        // stop; otherwise the old note is stopped first.
        EXPECT_EQ(rig.e->live.noteCount, 1u);
        // The low byte of the log entry tells the slur: 1 for a hammer-on, 2 for a pull-off, 0 for
        // neither.
        EXPECT_EQ(rig.e->live.heard[1].velocityLegato & 0xFF, c.flags == kSpanHammerOn ? 1u : c.flags ? 2u : 0u);
    }
}

TEST(LiveInput, TheMapRoutesEventsToItsTracks) {
    const u8 snare = u8(midiHub().drumHit(0, 38) & 0xFF);
    struct Case {
        const char* name;
        u8 portMode;
        std::vector<std::pair<u32, u16>> map;
        std::vector<u8> channels;  // engine channels of the starts
    };
    const Case cases[] = {
        {"a drum input reaches the drum track only", kPortDrums, {{100, kAnyInput}, {101, kAnyInput}}, {0}},
        {"a plain input reaches the other track only", kPortPlain, {{100, kAnyInput}, {101, kAnyInput}}, {1}},
        {"a plain input reaches a drum track listening alone", kPortPlain, {{100, kAnyInput}}, {0}},
        {"a named input takes its own slot's events", kPortPlain, {{100, 0}, {101, 1}}, {0}},
        {"no map, no notes", kPortPlain, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig rig(2);
        // Track 100 on channel 0 becomes the drum track and track 101 on channel 1 the keys track,
        // so the channel of a start tells which track was reached.
        rig.snap->routes[0].kind = kRouteDrums;
        rig.snap->routes[1].kind = kRouteKeys;
        LiveMap drums;
        std::memset(&drums, 0, sizeof drums);
        std::memset(drums.laneOfElement, 255, sizeof drums.laneOfElement);
        drums.kind = kKindDrums;
        // Only this element has a lane, so a start on string 3 shows that the key went through the
        // drum map.
        drums.laneOfElement[snare] = 3;
        rig.snap->liveMaps.push(drums);
        midiHub().ports[0].mode = c.portMode;
        rig.listen(c.map);
        // The same event is sent in each case, so the port's mode and the map decide the track,
        // not the MIDI channel.
        rig.event(0, 0x99, 38, 100);
        rig.block();
        std::vector<u8> got;
        for (const NoteStart& n : rig.probe.starts) got.push_back(n.channel);
        EXPECT_EQ(got, c.channels);
        if (!got.empty() && got[0] == 0) { EXPECT_EQ(rig.probe.starts[0].string, 3); }
    }
}

TEST(LiveInput, BendsPedalAndSustainReachTheInstrument) {
    LiveRig rig;
    rig.listen({{100, 0}});
    rig.event(0, 0xE0, 0, 0x60);     // (0x60 << 7) - 8192 = 4096
    rig.event(0, 0xB0, 64, 127);
    rig.event(0, 0xB0, 4, 100);      // the pedal: remembered, not sent
    rig.block();
    EXPECT_EQ(rig.probe.controls, (std::vector<i32>{kControlPitchBend * 100000 + 4096, 127}));
    EXPECT_EQ(rig.e->live.pedals.position[0], 100);
    EXPECT_EQ(rig.e->live.pedals.known, 1);
}

TEST(LiveInput, LiveNotesEndWhenTheEngineIsNotTheHubsOrTheMapChanges) {
    for (int way = 0; way < 2; ++way) {
        LiveRig rig;
        rig.listen({{100, 0}});
        rig.event(0, 0x90, 60, 100);
        // The third argument packs the key in its low byte and the string in the next one, where
        // 255 means no string. The fourth is the track id.
        rig.command(kCmdAudition, 100, 64 | 255u << 8 | 255u << 16, 100);  // a preview of key 64
        rig.block();
        ASSERT_EQ(rig.e->live.noteCount, 2u);
        if (way == 0) {
            midiHub().bindEngine(nullptr);
            rig.block();
            ASSERT_EQ(rig.e->live.noteCount, 1u);  // the preview stays
            EXPECT_EQ(rig.e->live.notes[0].source, kPreviewSource);
        } else {
            rig.listen({{100, 1}});
            rig.block();
            EXPECT_EQ(rig.e->live.noteCount, 0u);  // previews end with the live notes
        }
        EXPECT_EQ(rig.probe.calls.back().what, 'x');
        // The same map again changes nothing.
        rig.listen(way == 0 ? std::vector<std::pair<u32, u16>>{{100, 0}} : std::vector<std::pair<u32, u16>>{{100, 1}});
        const u32 stops = rig.probe.count('x');
        rig.block();
        EXPECT_EQ(rig.probe.count('x'), stops);
    }
}

TEST(Previews, AuditionsStartTimeAndRelease) {
    LiveRig rig;
    rig.snap->liveMaps.push(guitarMap());
    // A timed preview of 0.25 s: 0.25 x 48,000 + 1 frames.
    rig.command(kCmdAudition, 90, 60 | 255u << 8 | 255u << 16, 100, 0.25);
    // Without a length the countdown stays 0, which means that the preview sounds until it is
    // released and not that it ends at once.
    rig.command(kCmdAudition, 80, 62 | 255u << 8 | 255u << 16, 100);
    rig.command(kCmdAudition, 70, 52 | 2u << 8 | 255u << 16, 100, 1.0);  // fretted: string 2
    rig.command(kCmdAudition, 70, 61 | 255u << 8 | 255u << 16, 999);      // no such track
    rig.command(kCmdAudition, std::nan(""), 63 | 255u << 8 | 255u << 16, 100);  // only releases
    rig.block();
    ASSERT_EQ(rig.e->live.noteCount, 3u);
    // The block that starts the preview already counts against it: 12,001 - 512 = 11,489 frames
    // are left.
    EXPECT_EQ(rig.e->live.notes[0].countdown, 12001u - kBlock);
    EXPECT_EQ(rig.e->live.notes[1].countdown, 0u);
    // Key 52 on string 2, whose open pitch is 50, is fret 2.
    EXPECT_EQ(rig.probe.starts[2].openPitch, 50);
    EXPECT_EQ(rig.probe.starts[2].string, 2);
    EXPECT_FLOAT_EQ(rig.probe.starts[2].length, 1.0f);
    // Leaves exactly one frame on the first preview, so the next call ends it. The third, 1 s
    // long, has far more left, and the untimed one does not age.
    rig.e->agePreviews(12001 - kBlock - 1);
    EXPECT_EQ(rig.e->live.noteCount, 3u);
    rig.e->agePreviews(1);
    EXPECT_EQ(rig.e->live.noteCount, 2u);
    EXPECT_EQ(rig.probe.calls.back().key, 60);
    // Velocity 0 only releases: the same key, or the same string of a fretted note.
    rig.command(kCmdAudition, 0, 62 | 255u << 8 | 255u << 16, 100);
    // Key 57 is not the sounding key 52; the note is released because the string matches.
    rig.command(kCmdAudition, 0, 57 | 2u << 8 | 255u << 16, 100);
    rig.block();
    EXPECT_EQ(rig.e->live.noteCount, 0u);
    EXPECT_EQ(rig.probe.count('s'), 3u);
    // On a track without strings, a full list stops its first entry.
    LiveRig keys;
    // Keys 30 to 62. The 33rd stops key 30, key 61 moves from the end into its place, and key 62
    // is added at the end, so list order is not age order.
    for (u8 k = 0; k < 33; ++k) keys.command(kCmdAudition, 100, (30u + k) | 255u << 8 | 255u << 16, 100);
    keys.block();
    EXPECT_EQ(keys.e->live.noteCount, 32u);
    EXPECT_EQ(keys.e->live.notes[0].midiKey, 61);  // the last took the first place
    EXPECT_EQ(keys.e->live.notes[31].midiKey, 62);
    EXPECT_EQ(keys.probe.calls.back().what, 's');
    EXPECT_EQ(keys.probe.count('x'), 1u);
}

TEST(InputHub, ReadsTheNewestHalfOfItsRingWithTheirTime) {
    InputHub& hub = inputHub();
    hub.reset();
    std::vector<f32> samples(40000);
    // Each sample holds its own index, so the first value read tells where the read began.
    for (u32 i = 0; i < samples.size(); ++i) samples[i] = f32(i);
    hub.write(samples.data(), u32(samples.size()));
    // Ties sample 39,000 to 5.0 s; the times of other samples are reckoned from it at 48,000 per
    // second.
    hub.setStamp(5.0, 39000);
    hub.latencyMs = 10;
    struct Case {
        u64 from;
        // The number asked for and the number delivered. From 39,990 only 10 of 20 samples exist
        // yet, and a start at or past the end delivers none.
        u32 count, got;
        f32 first;
    };
    const Case cases[] = {
        {0, 10, 10, 40000 - 32768},  // too far behind: the newest 32,768
        {39990, 20, 10, 39990},
        {40000, 5, 0, 0},
        {50000, 5, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<f32> out(c.count, -1);
        f64 time = 0;
        EXPECT_EQ(hub.read(c.from, out.data(), c.count, &time), c.got) << c.from;
        if (c.got) {
            EXPECT_EQ(out[0], c.first);
            // For sample 39,990: 5.0 + 990 / 48,000 - 0.01 = 5.010625 s, where the last term is
            // the 10 ms of latency.
            EXPECT_NEAR(time, 5.0 + (c.first - 39000) / 48000.0 - 0.01, 1e-12);
        }
    }
    hub.reset();
}

TEST(InputHub, AnArmedEngineReadsWhatAnInputThreadWrites) {
    InputHub& hub = inputHub();
    hub.reset();
    LiveRig rig;
    std::atomic<bool> done{false};
    std::thread input([&] {
        std::vector<f32> chunk(256);
        u64 at = 0;
        for (u32 k = 0; k < 400; ++k) {
            // Values count up modulo 1000 across chunk borders, so a lost or repeated stretch
            // would break the sequence.
            for (u32 i = 0; i < chunk.size(); ++i) chunk[i] = f32((at + i) % 1000);
            hub.write(chunk.data(), u32(chunk.size()));
            hub.setStamp(f64(at) / 48000, at);
            at += chunk.size();
        }
        done = true;
    });
    rig.command(kCmdInputArm, 0, 1, 0);
    bool ordered = true;
    while (!done) {
        rig.block();
        const u64 cursor = rig.e->live.inputCursor;
        // The check below stops at the first zero, which is either the wrap after 999 or a part of
        // the buffer without input.
        const f32* in = rig.e->live.input;
        // What was read is a run of consecutive samples ending at the cursor.
        for (u32 i = 1; i < kBlock && in[i] != 0; ++i)
            ordered = ordered && (in[i] == f32(u32(in[i - 1] + 1) % 1000) || in[i] == 0);
        EXPECT_LE(cursor, hub.written.load());
    }
    // The thread uses the hub and locals of this test, so it must end before the hub is reset and
    // those locals go.
    input.join();
    EXPECT_TRUE(ordered);
    // Offline rendering must drop the live input monitor even though the input is still armed.
    rig.e->setOffline(true);
    rig.block();
    EXPECT_EQ(rig.e->player.monitor, nullptr);
    hub.reset();
}

}  // namespace
}  // namespace vx
