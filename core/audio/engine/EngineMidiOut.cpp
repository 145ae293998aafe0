// MIDI out on the audio side: the transport's start and stop messages, the
// notes, bends, curves and clock scheduled inside each playing segment.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/audio/engine/Engine.h"
#include "core/audio/engine/NoteShaping.h"

namespace vx {
namespace {

constexpr f64 kNever = std::numeric_limits<f64>::infinity();
// Lies below the lowest value roundedValue can return, so a curve slot holding it differs from
// every real value and is sent at the next check.
constexpr i32 kOutNoValue = INT32_MIN;
constexpr u32 kClockTicks = 40;   // 24 clocks a quarter note of 960 ticks
// A sixteenth note is the unit of the MIDI song position, and spans six clocks of 40 ticks.
constexpr u32 kSixteenth = 240;

i32 clampTo(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Keeps lround inside what an i32 can hold. The first test is negated so that a NaN takes the low
// limit too.
i32 roundedValue(f64 x) {
    if (!(x > -2.0e9)) return -2000000000;
    if (x > 2.0e9) return 2000000000;
    return i32(std::lround(x));
}

// A bend in cents as a 14-bit pitch-bend value over the full 24-semitone range.
i32 bendValue(f64 cents) {
    // Zero cents gives 8192, the centre. 100 cents gives 341.33, rounded to 341, so 8533; 2400
    // cents would give 16384 and is held at 16383, the highest 14-bit value.
    f64 scaled = cents / 2400.0 * 8192.0;
    i32 v = scaled > 1e6 ? 1000000 : scaled < -1e6 ? -1000000 : i32(std::lround(scaled));
    return clampTo(v, -8192, 8191) + 8192;
}

// The note's bend points when they lie inside the snapshot's bend array.
const BendPoint* bendsOf(const PlaybackSnapshot* s, u32 first, u32 count) {
    // Comparing with what is left after `first`, rather than adding first and count, keeps a large
    // count from wrapping round u32 and passing the test.
    if (!s || count == 0 || first > s->outBends.count || count > s->outBends.count - first) return nullptr;
    return s->outBends.items + first;
}

}  // namespace

// Fixed byte layout: host time in bytes 0 to 7, destination in 8 and 9, then size, status and the
// two data bytes. unpackMidiOut reads the same offsets, so the two must change together.
MidiOutEvent packMidiOut(const MidiOutMessage& m) {
    MidiOutEvent e{};
    std::memcpy(e.bytes, &m.hostTime, 8);
    std::memcpy(e.bytes + 8, &m.destination, 2);
    e.bytes[10] = m.size;
    e.bytes[11] = m.status;
    e.bytes[12] = m.data1;
    e.bytes[13] = m.data2;
    return e;
}

MidiOutMessage unpackMidiOut(const MidiOutEvent& e) {
    MidiOutMessage m{};
    std::memcpy(&m.hostTime, e.bytes, 8);
    std::memcpy(&m.destination, e.bytes + 8, 2);
    m.size = e.bytes[10];
    m.status = e.bytes[11];
    m.data1 = e.bytes[12];
    m.data2 = e.bytes[13];
    return m;
}

// Time `t` counts from the note's start, as do the points, which must be in ascending time. The
// first value holds before the first point and the last one after the last. Between points it is a
// straight line: from 0 cents at 0 s to 100 cents at 2 s, a `t` of 0.5 gives 25.
f64 bentAt(const BendPoint* points, u32 n, f64 t) {
    if (!points || n == 0) return 0;
    if (t <= points[0].time) return points[0].cents;
    for (u32 k = 1; k < n; ++k) {
        const BendPoint& a = points[k - 1];
        const BendPoint& b = points[k];
        if (t > b.time) continue;
        f64 span = f64(b.time) - f64(a.time);
        if (!(span > 0)) return b.cents;
        return a.cents + (f64(b.cents) - a.cents) * ((t - a.time) / span);
    }
    return points[n - 1].cents;
}

// Every message of this side leaves through here, stamped with the host time it should sound at.
// An offline render sends none.
void Engine::outPush(u16 destination, u8 size, u8 status, u8 data1, u8 data2, f64 host) {
    if (offline) return;
    midiHub().out.push(packMidiOut(MidiOutMessage{host, destination, size, status, data1, data2}));
}

// Reads each curve at song time `at` and sends it only when its rounded value differs from the
// last one sent, so a flat curve costs no messages. A curve whose indices fall outside the
// snapshot's arrays is skipped.
void Engine::outCurves(f64 at, f64 host) {
    if (!current) return;
    const PlaybackSnapshot& s = *current;
    u32 n = s.outCurves.count < kMaxOutCurves ? s.outCurves.count : kMaxOutCurves;
    for (u32 i = 0; i < n; ++i) {
        const OutCurve& oc = s.outCurves[i];
        if (oc.curve >= s.curves.count) continue;
        const CurveRoute& curve = s.curves[oc.curve];
        if (curve.firstPoint > s.curvePoints.count || curve.pointCount > s.curvePoints.count - curve.firstPoint)
            continue;
        f64 x = 0;
        if (!curveValue(s.curvePoints.items + curve.firstPoint, curve.pointCount, at, &x)) continue;
        i32 v = roundedValue(x);
        // The value is remembered before it is clamped to the message's range, and once for all of
        // the curve's channels.
        if (v == midi.curveSent[i]) continue;
        midi.curveSent[i] = v;
        const u8 number = curve.target.number & 0x7F;
        for (u32 k = 0; k < oc.channelCount && oc.firstChannel + k < 16; ++k) {
            const u8 ch = u8(oc.firstChannel + k);
            const u16 d = oc.destination;
            switch (curve.target.kind) {
            case kCurveCc:
                if (oc.wide) {
                    // A wide controller goes out as a high and a low seven-bit half: 1000 becomes
                    // 7 and 104. Only controllers 0 to 31 have a partner for the low half, 32
                    // numbers above.
                    i32 w = clampTo(v, 0, 16383);
                    outPush(d, 3, u8(0xB0 | ch), number, u8(w >> 7), host);
                    if (number < 32) outPush(d, 3, u8(0xB0 | ch), u8(number + 32), u8(w & 0x7F), host);
                } else {
                    outPush(d, 3, u8(0xB0 | ch), number, u8(clampTo(v, 0, 127)), host);
                }
                break;
            case kCurvePitchBend: {
                // The curve is centred on 0 and the message on 8192, so 0 is sent as low byte 0
                // and high byte 64.
                i32 w = clampTo(v, -8192, 8191) + 8192;
                outPush(d, 3, u8(0xE0 | ch), u8(w & 0x7F), u8(w >> 7), host);
                break;
            }
            case kCurvePressure: outPush(d, 2, u8(0xD0 | ch), u8(clampTo(v, 0, 127)), 0, host); break;
            case kCurveProgram: outPush(d, 2, u8(0xC0 | ch), u8(clampTo(v, 0, 127)), 0, host); break;
            case kCurveVolume: outPush(d, 3, u8(0xB0 | ch), 7, u8(clampTo(v, 0, 127)), host); break;
            case kCurvePan: outPush(d, 3, u8(0xB0 | ch), 10, u8(clampTo(v + 64, 0, 127)), host); break;
            default: break;
            }
        }
    }
}

// Brings the outputs to the state playing needs at `at`: the note cursor, each channel's program
// and mix, the curves, then the clock. It runs at a start and again at each loop jump, before the
// notes from there are scheduled.
void Engine::outStart(f64 host, f64 at) {
    if (!current) return;
    const PlaybackSnapshot& s = *current;
    midi.nextNote = s.outLowerBound(at);
    for (const OutChannel& c : s.outChannels) {
        const u16 d = c.destination;
        const u8 ch = c.channel & 0x0F;
        // 255 stands for no program, and leaves the receiver's own choice in place.
        if (c.program != 255) outPush(d, 2, u8(0xC0 | ch), c.program & 0x7F, 0, host);
        outPush(d, 3, u8(0xB0 | ch), 7, c.volume & 0x7F, host);
        outPush(d, 3, u8(0xB0 | ch), 10, c.pan & 0x7F, host);
        // Pitch-bend range of 24 semitones through RPN 0, then the null RPN.
        const u8 rpn[6][2] = {{101, 0}, {100, 0}, {6, 24}, {38, 0}, {101, 127}, {100, 127}};
        for (const auto& m : rpn) outPush(d, 3, u8(0xB0 | ch), m[0], m[1], host);
        outPush(d, 3, u8(0xE0 | ch), 0, 64, host);
    }
    // Forgetting what was sent makes outCurves send every curve that has a value at `at`, over the
    // volume, pan and bend just set.
    for (i32& v : midi.curveSent) v = kOutNoValue;
    outCurves(at, host);
    midi.nextCurveCheck = at + kOutBendStep;
    MidiHub& hub = midiHub();
    midi.clockRunning = !offline && hub.engine == this && hub.clockWanted();
    if (!midi.clockRunning) return;
    f64 tick = s.tempo.tickAt(at);
    // Within half a tick of the top, a Start is sent and the clocks count from tick 0. Anywhere
    // later needs a song position followed by Continue.
    if (!(tick >= 0.5)) {
        outPush(kClockDestinations, 1, 0xFA, 0, 0, host);
        midi.clockTick = 0;
    } else {
        f64 sixteenths = std::floor(tick / kSixteenth);
        // The song position message holds 14 bits, so places past sixteenth 16383 are sent as
        // 16383.
        u32 spp = sixteenths > 0x3FFF ? 0x3FFF : u32(sixteenths);
        outPush(kClockDestinations, 3, 0xF2, u8(spp & 0x7F), u8(spp >> 7), host);
        outPush(kClockDestinations, 1, 0xFB, 0, 0, host);
        f64 first = f64(spp) * kSixteenth;
        // The first clock at or after the playhead, counted from the sixteenth just sent. Tick
        // 1010 lies in the sixteenth at 960: 50 / 40 rounds up to 2, giving tick 1040. The small
        // subtraction keeps a tick that is a rounding error past a clock from losing that clock.
        f64 steps = std::ceil((tick - 1e-6 - first) / kClockTicks);
        midi.clockTick = first + (steps > 0 ? steps : 0) * kClockTicks;
    }
    midi.clockTime = s.tempo.secondsAt(midi.clockTick);
}

// Ends every held note now and recentres the channels whose bend had moved. Without `withClock`
// the clock keeps running, as a hold needs; a loop jump sends its own Stop and lets outStart
// decide anew.
void Engine::outStop(f64 host, bool withClock) {
    for (u32 i = 0; i < midi.heldCount; ++i) {
        const HeldOutNote& h = midi.held[i];
        outPush(h.destination, 3, u8(0x80 | h.channel), h.key, 0, host);
        if (h.lastBend != 8192) outPush(h.destination, 3, u8(0xE0 | h.channel), 0, 64, host);
    }
    midi.heldCount = 0;
    if (withClock && midi.clockRunning) {
        outPush(kClockDestinations, 1, 0xFC, 0, 0, host);
        midi.clockRunning = 0;
    }
}

// Sends what falls before `to`, one event per turn in time order, picking the earliest of five
// sources: note ends, curve checks, bends, clocks and note starts. `frameOffset` is where the
// segment begins in the block, so each event gets its own host time.
void Engine::scheduleOut(f64 from, f64 to, u32 frameOffset) {
    if (!current) return;
    const PlaybackSnapshot& s = *current;
    const bool curves = s.outCurves.count > 0;
    if (s.outNotes.count == 0 && midi.heldCount == 0 && !midi.clockRunning && !curves) return;
    // Song seconds become output frames: at speed 2 and 48000 Hz, one song second takes 24000
    // frames.
    const f64 framesPerSecond = speed > 0 ? sampleRate / speed : 0;
    // Curves are checked from where playing is now, not caught up from before.
    if (curves && midi.nextCurveCheck < from) midi.nextCurveCheck = from;
    for (;;) {
        i32 ending = -1, bending = -1;
        f64 endAt = kNever, bendAt = kNever;
        for (u32 i = 0; i < midi.heldCount; ++i) {
            const HeldOutNote& h = midi.held[i];
            if (h.end < endAt) endAt = h.end, ending = i32(i);
            if (h.nextBend < bendAt) bendAt = h.nextBend, bending = i32(i);
        }
        const f64 noteAt = midi.nextNote < s.outNotes.count ? s.outNotes[midi.nextNote].start : kNever;
        const f64 clockAt = midi.clockRunning ? midi.clockTime : kNever;
        const f64 curveAt = curves ? midi.nextCurveCheck : kNever;
        f64 g = endAt;
        for (f64 c : {curveAt, bendAt, clockAt, noteAt}) g = c < g ? c : g;
        // An event exactly at `to` belongs to the next segment. When nothing is left, `g` is
        // infinite and the loop ends here too.
        if (!(g < to)) return;
        // An event already behind `from` is stamped at the segment's start. The order of the
        // branches below settles ties: a note's end comes before a start, so a repeated key is
        // released before it is struck again.
        const f64 frames = f64(frameOffset) + ((g > from ? g : from) - from) * framesPerSecond;
        const f64 host = (frames > 0 ? frames : 0) / sampleRate + hostTime;
        if (ending >= 0 && endAt == g) {
            HeldOutNote& h = midi.held[ending];
            outPush(h.destination, 3, u8(0x80 | h.channel), h.key, 0, host);
            if (h.lastBend != 8192) outPush(h.destination, 3, u8(0xE0 | h.channel), 0, 64, host);
            // The last held note fills the gap. Held notes therefore have no lasting order, and
            // the indices are looked up afresh each turn.
            h = midi.held[--midi.heldCount];
        } else if (curveAt == g) {
            outCurves(g, host);
            midi.nextCurveCheck = g + kOutBendStep;
        } else if (bending >= 0 && bendAt == g) {
            HeldOutNote& h = midi.held[bending];
            const BendPoint* points = bendsOf(current, h.firstBend, h.bendCount);
            if (!points) {
                // Without this the same bend would stay the earliest event and the loop would not
                // move on.
                h.nextBend = kNever;
                continue;
            }
            i32 v = bendValue(bentAt(points, h.bendCount, g - h.start));
            if (v != h.lastBend) {
                outPush(h.destination, 3, u8(0xE0 | h.channel), u8(v & 0x7F), u8(v >> 7), host);
                h.lastBend = i16(v);
            }
            // Past its last point the bend keeps its final value, so no more checks are needed.
            h.nextBend = g - h.start >= points[h.bendCount - 1].time ? kNever : g + kOutBendStep;
        } else if (clockAt == g) {
            outPush(kClockDestinations, 1, 0xF8, 0, 0, host);
            midi.clockTick += kClockTicks;
            // Worked out from the tick count rather than by adding an interval, so clocks follow
            // tempo changes and rounding does not add up.
            midi.clockTime = s.tempo.secondsAt(midi.clockTick);
        } else {
            const u32 index = midi.nextNote++;
            const OutNote& n = s.outNotes[index];
            // The cursor has already moved on, so a note that began before this segment, or finds
            // the held table full, is dropped rather than tried again.
            if (n.start < from - 1e-6 || midi.heldCount >= kMaxHeldOutNotes) continue;
            const u8 ch = n.channel & 0x0F;
            const BendPoint* points = bendsOf(current, n.firstBend, n.bendCount);
            // Pitch bend acts on the whole channel: a note bends alone only.
            bool alone = n.perNoteBend;
            if (points && !alone) {
                alone = true;
                for (u32 i = 0; i < midi.heldCount && alone; ++i)
                    alone = !(midi.held[i].destination == n.destination && midi.held[i].channel == ch);
                // Looks ahead at notes that start before this one ends; stopping at the first
                // later start relies on the notes being sorted by start.
                for (u32 k = index + 1; k < s.outNotes.count && alone && s.outNotes[k].start < n.end; ++k)
                    alone = !(s.outNotes[k].destination == n.destination && (s.outNotes[k].channel & 0x0F) == ch);
            }
            HeldOutNote h{};
            h.end = n.end;
            h.destination = n.destination;
            h.channel = ch;
            h.key = n.pitch & 0x7F;
            h.start = n.start;
            h.nextBend = kNever;
            h.lastBend = 8192;
            if (points && alone) {
                i32 v = bendValue(bentAt(points, n.bendCount, 0));
                // The opening bend goes out ahead of the note on, so the note begins at its bent
                // pitch instead of sliding to it.
                if (v != 8192) {
                    outPush(n.destination, 3, u8(0xE0 | ch), u8(v & 0x7F), u8(v >> 7), host);
                    h.lastBend = i16(v);
                }
                h.firstBend = n.firstBend;
                h.bendCount = n.bendCount;
                h.nextBend = n.start + kOutBendStep;
            }
            outPush(n.destination, 3, u8(0x90 | ch), h.key, n.velocity & 0x7F, host);
            midi.held[midi.heldCount++] = h;
        }
    }
}

}  // namespace vx
