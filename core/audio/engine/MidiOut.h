// MIDI out: the engine's half of playing tracks out to MIDI destinations.
// While the song plays, the audio side schedules note ons and offs, per-note
// pitch bends, channel set-up at start, automation curves as controller
// messages and MIDI clock with song position, each at an exact host time, and
// pushes them on the MIDI hub's out ring; the embedding application drains the
// ring and delivers each event at its time. Nothing is sent offline.
#pragma once

#include "core/audio/engine/PlaybackSnapshot.h"
#include "core/base/Types.h"
#include "core/model/MidiHub.h"

namespace vx {

inline constexpr u32 kMaxHeldOutNotes = 256;
inline constexpr u32 kMaxOutCurves = 64;
inline constexpr u16 kClockDestinations = 0xFFFF;  // every destination that wants clock
inline constexpr f64 kOutBendStep = 0.01;           // seconds between bend and curve updates

// One event as it travels through the hub's out ring (16 bytes).
struct MidiOutMessage {
    f64 hostTime;
    u16 destination;  // hub destination index, kClockDestinations for clock messages
    u8 size;          // 1-3 bytes
    u8 status;
    u8 data1;
    u8 data2;
};
MidiOutEvent packMidiOut(const MidiOutMessage& message);
MidiOutMessage unpackMidiOut(const MidiOutEvent& event);

// A note sent out and not yet ended.
struct HeldOutNote {
    f64 end;
    u16 destination;
    u8 channel, key;
    f64 start;
    f64 nextBend;  // +infinity when no bend is due
    u32 firstBend;
    u16 bendCount;
    i16 lastBend;  // last pitch-bend value sent, 8192 centre
};

// The audio side's MIDI-out state.
struct MidiOutState {
    u32 nextNote;
    HeldOutNote held[kMaxHeldOutNotes];
    u32 heldCount;
    u8 clockRunning;
    u8 waitingStart;  // the transport started: send the start at the next block
    f64 clockTick;    // ticks
    f64 clockTime;    // song seconds of the clock tick
    f64 nextCurveCheck;
    i32 curveSent[kMaxOutCurves];
};

// The bend in cents at `t` seconds from a note's start: the first value before
// the first point, linear between points (a zero-length span takes the later
// value), the last value after the last; 0 without points.
f64 bentAt(const BendPoint* points, u32 count, f64 t);

}  // namespace vx
