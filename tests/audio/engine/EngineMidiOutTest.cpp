// MIDI out against a reader that drains the MIDI hub's out ring: channel
// set-up and clock at start, notes with their bends, curves as controller
// messages, the 256-note limit, stop, and silence offline.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/audio/engine/EngineTestKit.h"

namespace vx {
namespace {

// Drives the engine's MIDI output and reads back what lands in the hub's ring. A test fills the
// rig's snapshot with notes, channels or curves and then calls play, which hands the snapshot
// over, starts the engine, renders and drains the ring. Messages sent later, such as those after a
// stop, need another render and drain. The hub outlives the rigs, so a rig resets it at both ends
// of its life. Host times count seconds from the start of playback.
constexpr f64 kRate = 48000;
constexpr u32 kBlock = 480;  // 10 ms

// What the embedding application's MIDI output would deliver.
std::vector<MidiOutMessage> drainOut() {
    std::vector<MidiOutMessage> got;
    MidiOutEvent e;
    while (midiHub().out.pop(&e)) got.push_back(unpackMidiOut(e));
    return got;
}

// Matches the full status byte, channel included: 0x90 finds the note-ons of channel 0 alone.
std::vector<MidiOutMessage> only(const std::vector<MidiOutMessage>& all, u8 status) {
    std::vector<MidiOutMessage> kept;
    for (const MidiOutMessage& m : all)
        if (m.status == status) kept.push_back(m);
    return kept;
}

OutNote outNote(f64 start, f64 end, u8 channel, u8 pitch) {
    OutNote n{};
    n.start = start, n.end = end;
    n.channel = channel;
    n.pitch = pitch;
    n.velocity = 100;
    return n;
}

// An engine bound to the hub with one destination that wants clock.
struct OutRig : test::ProbeRig<test::Probe> {
    PlaybackSnapshot* snap = test::snapshotOf({});
    OutRig(bool clock = true) : test::ProbeRig<test::Probe>(kRate, kBlock, kSlotSoundFont) {
        MidiHub& hub = midiHub();
        hub.reset();
        hub.destinationCount = 1;
        hub.destinations[0].enabled = 1;
        hub.destinations[0].clock = clock ? 1 : 0;
        hub.bindEngine(e);
    }
    // This body runs before the base class is torn down, so the hub is reset ahead of the rig's
    // own clean-up.
    ~OutRig() { midiHub().reset(); }
    void bend(OutNote& n, std::vector<BendPoint> points) {
        // The points go to the end of the snapshot's shared array, and the note records where its
        // range starts and how long it is.
        n.firstBend = snap->outBends.count;
        n.bendCount = u16(points.size());
        for (const BendPoint& p : points) snap->outBends.push(p);
    }
    std::vector<MidiOutMessage> play(f64 at, u32 frames) {
        test::handOver(*e, snap);
        e->play(at);
        this->frames(frames);
        return drainOut();
    }
};

TEST(MidiOut, BentAtFollowsItsPoints) {
    const BendPoint points[] = {{0.1f, 50}, {0.2f, 150}, {0.2f, 300}, {0.4f, 100}};
    struct Case {
        f64 t, cents;
    };
    // Between points the value is linear, and outside them the end values hold: 0.15 s is halfway
    // from 50 to 150, giving 100. At the double point the time 0.2 still reads 150, while 0.3 s is
    // halfway from 300 to 100, giving 200.
    const Case cases[] = {{0, 50}, {0.1, 50}, {0.15, 100}, {0.2, 150}, {0.3, 200}, {0.4, 100}, {9, 100}};
    for (const Case& c : cases) EXPECT_NEAR(bentAt(points, 4, c.t), c.cents, 1e-4) << c.t;
    EXPECT_EQ(bentAt(nullptr, 0, 1), 0);
    // A step: the first value up to its time, the later one after it.
    const BendPoint step[] = {{0.1f, 10}, {0.1f, 20}};
    EXPECT_EQ(bentAt(step, 2, f64(0.1f)), 10);
    EXPECT_EQ(bentAt(step, 2, 0.11), 20);
}

TEST(MidiOut, StartSetsUpChannelsAndTheClock) {
    struct Case {
        const char* name;
        f64 at;
        std::vector<u8> clockStart;  // status, data1, data2 of what the clock sends at start
        u32 clocksIn100ms;
    };
    // Song position counts sixteenths: 4 s is 8 beats at 120 bpm, or 32 sixteenths, and 4.01 s is
    // rounded down to the same 32. A start at 0 sends 0xFA with no position; a later one sends
    // 0xF2 and then 0xFB.
    const Case cases[] = {
        {"from tick 0", 0, {0xFA}, 5},
        {"from bar 3 of 4/4", 4.0, {0xF2, 32, 0, 0xFB}, 5},
        // Between clocks: the next clock is the first on the 40-tick grid.
        {"from within a sixteenth", 4.01, {0xF2, 32, 0, 0xFB}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutRig rig;
        OutChannel oc{};
        oc.channel = 2, oc.program = 5, oc.volume = 100, oc.pan = 64;
        rig.snap->outChannels.push(oc);
        std::vector<MidiOutMessage> got = rig.play(c.at, 4800);
        // Program, volume and pan come first. Controllers 101 and 100 then pick registered
        // parameter 0, the bend range; 6 and 38 set it to 24 semitones, 127 deselects it, and the
        // bend is centred at 64 * 128 = 8192. Bend values in later tests are scaled by this range
        // of 2400 cents.
        const std::vector<std::vector<u8>> setUp = {{0xC2, 5}, {0xB2, 7, 100}, {0xB2, 10, 64}, {0xB2, 101, 0},
                                                    {0xB2, 100, 0}, {0xB2, 6, 24}, {0xB2, 38, 0}, {0xB2, 101, 127},
                                                    {0xB2, 100, 127}, {0xE2, 0, 64}};
        ASSERT_GE(got.size(), setUp.size());
        for (u32 i = 0; i < setUp.size(); ++i) {
            EXPECT_EQ(got[i].status, setUp[i][0]) << i;
            EXPECT_EQ(got[i].data1, setUp[i][1]) << i;
            if (setUp[i].size() > 2) { EXPECT_EQ(got[i].data2, setUp[i][2]) << i; }
            EXPECT_EQ(got[i].size, setUp[i].size() == 2 ? 2 : 3);
            EXPECT_EQ(got[i].hostTime, 0);
        }
        std::vector<u8> clockStart;
        // What lies between the set-up and the first 0xF8 is the clock's start. Song position is
        // the one message among these whose data bytes are compared.
        for (u32 i = u32(setUp.size()); i < got.size() && got[i].status != 0xF8; ++i) {
            clockStart.push_back(got[i].status);
            if (got[i].status == 0xF2) clockStart.push_back(got[i].data1), clockStart.push_back(got[i].data2);
            EXPECT_EQ(got[i].destination, kClockDestinations);
        }
        EXPECT_EQ(clockStart, c.clockStart);
        std::vector<MidiOutMessage> clocks = only(got, 0xF8);
        EXPECT_EQ(clocks.size(), c.clocksIn100ms);
        // 40 ticks at 120 bpm: 1/48 s apart, on the grid of ticks.
        const f64 first = std::ceil(c.at * 48 - 1e-9) / 48 - c.at;
        // 4.01 s is clock 192.48, so the first one sent is 193, about 10.8 ms after the start.
        // Taking off 1e-9 keeps a start on the grid, such as clock 192 at 4 s, from being rounded
        // up.
        for (u32 i = 0; i < clocks.size(); ++i) EXPECT_NEAR(clocks[i].hostTime, first + i / 48.0, 1e-9) << i;
    }
}

TEST(MidiOut, NoClockWithoutTheHubOrADestinationAskingForIt) {
    for (int binding = 0; binding < 2; ++binding) {
        OutRig rig(binding == 0);
        // The first pass has a destination that wants clock but no bound engine; the second has
        // the engine bound and no wish for clock.
        if (binding == 0) midiHub().bindEngine(nullptr);
        std::vector<MidiOutMessage> got = rig.play(0, 4800);
        EXPECT_TRUE(only(got, 0xFA).empty());
        EXPECT_TRUE(only(got, 0xF8).empty());
    }
}

TEST(MidiOut, ALoneBentNoteSendsItsCurveEveryTenMilliseconds) {
    struct Case {
        const char* name;
        bool overlapping, perNote;
        u32 bends;
    };
    // A channel bend moves all notes on its channel, so a bent note that shares it sends none
    // unless its bends are marked as per-note.
    const Case cases[] = {
        {"alone on its channel", false, false, 10},
        {"overlapped on its channel", true, false, 0},
        {"per-note bends on an overlapped channel", true, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutRig rig;
        OutNote bent = outNote(0, 1, 0, 60);
        bent.perNoteBend = c.perNote;
        rig.bend(bent, {{0, 0}, {0.1f, 200}});
        rig.snap->outNotes.push(bent);
        if (c.overlapping) rig.snap->outNotes.push(outNote(0.05, 0.5, 0, 64));
        std::vector<MidiOutMessage> got = rig.play(0, 9600);
        std::vector<MidiOutMessage> bends = only(got, 0xE0);
        ASSERT_EQ(bends.size(), c.bends);
        for (u32 i = 0; i < bends.size(); ++i) {
            EXPECT_NEAR(bends[i].hostTime, 0.01 * (i + 1), 1e-9);
            // The curve rises 20 cents every 10 ms: the first step is 20 / 2400 * 8192 = 68.27,
            // sent as 8192 + 68, and the tenth is 682.67, sent as 8192 + 683. At time 0 it sits at
            // the centre and after 0.1 s it holds, so neither adds a message.
            const i32 want = i32(std::lround(20.0 * (i + 1) / 2400 * 8192)) + 8192;
            EXPECT_EQ(bends[i].data1 | bends[i].data2 << 7, std::min(want, 8192 + 683)) << i;
        }
        EXPECT_EQ(only(got, 0x90).size(), c.overlapping ? 2u : 1u);
        EXPECT_NEAR(only(got, 0x90)[0].hostTime, 0, 1e-12);
    }
}

TEST(MidiOut, TheTwoHundredFiftySeventhHeldNoteIsNotSent) {
    OutRig rig;
    // Starts are 1 ms apart, so the last note begins at 0.256 s, inside the 0.3 s rendered, and
    // none ends before 2 s. Notes 128 apart share channel and pitch, yet count as separate held
    // notes.
    for (u32 i = 0; i < 257; ++i) rig.snap->outNotes.push(outNote(0.001 * i, 2, u8(i % 16), u8(i % 128)));
    std::vector<MidiOutMessage> got = rig.play(0, 14400);
    u32 ons = 0;
    for (const MidiOutMessage& m : got) ons += (m.status & 0xF0) == 0x90;
    EXPECT_EQ(ons, 256u);
    EXPECT_EQ(rig.e->midi.heldCount, 256u);
    // Stop ends every held note, once.
    rig.e->stop();
    rig.frames(kBlock);
    u32 offs = 0;
    for (const MidiOutMessage& m : drainOut()) offs += (m.status & 0xF0) == 0x80;
    EXPECT_EQ(offs, 256u);
}

TEST(MidiOut, StopAfterABendSendsNoteOffAndTheCentre) {
    OutRig rig;
    OutNote n = outNote(0, 5, 3, 62);
    // 100 cents give 100 / 2400 * 8192 = 341.33. Both points carry the same value, so after the
    // initial bend there is nothing new to send.
    rig.bend(n, {{0, 100}, {0.02f, 100}});
    rig.snap->outNotes.push(n);
    std::vector<MidiOutMessage> got = rig.play(0, 2400);
    std::vector<MidiOutMessage> bends = only(got, 0xE3);
    ASSERT_EQ(bends.size(), 1u);  // the initial bend, before the note
    EXPECT_EQ(bends[0].data1 | bends[0].data2 << 7, 8192 + 341);
    std::vector<MidiOutMessage> ons = only(got, 0x93);
    ASSERT_EQ(ons.size(), 1u);
    u32 bendAt = 0, onAt = 0;
    for (u32 i = 0; i < got.size(); ++i) {
        if (got[i].status == 0xE3) bendAt = i;
        if (got[i].status == 0x93) onAt = i;
    }
    EXPECT_LT(bendAt, onAt);
    rig.e->stop();
    rig.frames(kBlock);
    got = drainOut();
    ASSERT_GE(got.size(), 3u);
    // The note ends before the bend returns to the centre; centring first would shift the pitch of
    // a note still sounding. The clock's stop follows both.
    EXPECT_EQ(got[0].status, 0x83);
    EXPECT_EQ(got[0].data1, 62);
    EXPECT_EQ(got[1].status, 0xE3);
    EXPECT_EQ(got[1].data1, 0);
    EXPECT_EQ(got[1].data2, 64);
    EXPECT_EQ(got[2].status, 0xFC);
}

TEST(MidiOut, CurvesBecomeControllerMessages) {
    struct Case {
        const char* name;
        u8 kind, number;
        i32 value;
        u8 wide;
        std::vector<std::vector<u8>> sent;
    };
    // A wide value is split into 7-bit halves: 1000 is 7 * 128 + 104, sent on the controller and
    // on the one 32 above it. Controller 40 has no such partner and sends the upper half alone.
    // Bend and pan are signed, so -8192 becomes 0 and -10 becomes 64 - 10 = 54.
    const Case cases[] = {
        {"controller", kCurveCc, 11, 90, 0, {{0xB0, 11, 90}}},
        {"controller clamped", kCurveCc, 11, 900, 0, {{0xB0, 11, 127}}},
        {"wide controller", kCurveCc, 1, 1000, 1, {{0xB0, 1, 7}, {0xB0, 33, 104}}},
        {"wide controller above 31", kCurveCc, 40, 1000, 1, {{0xB0, 40, 7}}},
        {"pitch bend", kCurvePitchBend, 0, -8192, 0, {{0xE0, 0, 0}}},
        {"pressure", kCurvePressure, 0, 70, 0, {{0xD0, 70}}},
        {"program", kCurveProgram, 0, 12, 0, {{0xC0, 12}}},
        {"volume", kCurveVolume, 0, 80, 0, {{0xB0, 7, 80}}},
        {"pan", kCurvePan, 0, -10, 0, {{0xB0, 10, 54}}},
        {"lane volume sends nothing", kCurveLaneVolume, 0, 80, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutRig rig(false);
        CurveRoute curve{};
        curve.target = CurveTarget{0, c.kind, c.number, 0};
        curve.firstPoint = 0, curve.pointCount = 1;
        rig.snap->curves.push(curve);
        rig.snap->curvePoints.push(CurvePoint{0, c.value, 0, 0, {}});
        OutCurve oc{};
        oc.curve = 0, oc.firstChannel = 0, oc.channelCount = 1, oc.wide = c.wide;
        rig.snap->outCurves.push(oc);
        std::vector<MidiOutMessage> got = rig.play(0, 4800);
        ASSERT_EQ(got.size(), c.sent.size());  // sent once: later checks find the same value
        for (u32 i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].status, c.sent[i][0]);
            EXPECT_EQ(got[i].data1, c.sent[i][1]);
            if (c.sent[i].size() > 2) { EXPECT_EQ(got[i].data2, c.sent[i][2]); }
        }
    }
}

TEST(MidiOut, AnOfflineRenderSendsNothing) {
    OutRig rig;
    // The hub is bound and wants clock, and the note begins and ends within the 0.2 s rendered, so
    // offline mode is what keeps the ring empty.
    rig.e->setOffline(true);
    OutChannel oc{};
    rig.snap->outChannels.push(oc);
    rig.snap->outNotes.push(outNote(0, 0.05, 0, 60));
    std::vector<MidiOutMessage> got = rig.play(0, 9600);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(midiHub().out.fill(), 0u);
}

TEST(MidiOut, ALoopJumpStopsAndStartsAgain) {
    OutRig rig;
    rig.snap->loopOn = 1;
    // The loop ends after 2400 frames and 4320 are rendered, so one jump happens at 50 ms and the
    // next, at 100 ms, is not reached. The loop starts at 0, hence a second 0xFA.
    rig.snap->loopStart = 0, rig.snap->loopEnd = 0.05;
    rig.snap->outNotes.push(outNote(0, 0.04, 0, 60));
    std::vector<MidiOutMessage> got = rig.play(0, 4320);
    EXPECT_EQ(only(got, 0x90).size(), 2u);  // at 0 and again after the jump
    EXPECT_EQ(only(got, 0xFC).size(), 1u);
    EXPECT_EQ(only(got, 0xFA).size(), 2u);
    EXPECT_NEAR(only(got, 0xFC)[0].hostTime, 0.05, 1.0 / kRate);
}

}  // namespace
}  // namespace vx
