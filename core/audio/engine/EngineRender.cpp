// The render chain of the audio side: render, renderBlock, renderTimed,
// renderPlaying, renderAutomated and renderChunk, with the transport they
// keep, the snapshot swap, the 64-frame grid and the published clock.
#include <time.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/app/Preferences.h"
#include "core/audio/FlushToZero.h"
#include "core/audio/dsp/Approx.h"
#include "core/audio/engine/Engine.h"
#include "core/audio/instruments/SampleKit.h"
#include "core/audio/instruments/Streamer.h"

namespace vx {
namespace {

// The monotonic clock is not set back when the wall clock changes, so differences between two
// readings can time a render.
f64 steadySeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return f64(ts.tv_sec) + f64(ts.tv_nsec) * 1e-9;
}

// Samples up to 0.7 pass unchanged; above that a tanh curve bends them towards 1 with no step at
// the knee. A sample of 1.0 comes out near 0.93, and the sign is put back at the end.
f32 softClip(f32 s) {
    f32 a = s < 0 ? -s : s;
    if (a <= 0.7f) return s;
    f32 shaped = f32(0.7 + 0.3 * plainTanh((f64(a) - 0.7) / 0.3));
    return s < 0 ? -shaped : shaped;
}

// The tempo map's tick at a time, within what a tick count can hold.
i64 tickNumber(f64 tick) { return tick > 0 ? (tick < 9e15 ? i64(tick) : i64(9e15)) : 0; }

}  // namespace

// Each sample trades places with the one stored `length` samples ago, in runs
// up to the buffer's wrap: a run is a plain swap of two ranges, and a block
// longer than the line reads back what its earlier runs stored.
void delayThrough(DelayLine& line, f32* samples, u32 count) {
    // With a line of length 3 that holds zeros, the input 1 2 3 4 5 comes out as 0 0 0 1 2, and
    // the line keeps 4 5 3 with its position at 2 for the next call. Length and count are in
    // samples, so interleaved stereo needs twice its frames.
    if (line.length == 0) return;
    for (u32 done = 0; done < count;) {
        u32 run = line.length - line.position;
        if (run > count - done) run = count - done;
        f32* stored = line.buffer + line.position;
        f32* here = samples + done;
        for (u32 i = 0; i < run; ++i) {
            f32 x = here[i];
            here[i] = stored[i];
            stored[i] = x;
        }
        done += run;
        line.position += run;
        if (line.position == line.length) line.position = 0;
    }
}

// Raises the meter to `value` unless it already stands higher. A failed exchange reloads `seen`,
// so the test is made again against what another thread stored. A NaN compares false and is not
// stored.
void raiseAtomic(std::atomic<f32>& meter, f32 value) {
    f32 seen = meter.load(std::memory_order_relaxed);
    while (value > seen && !meter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void Engine::render(f32* out, u32 frames, f64 host) {
    f64 before = steadySeconds();
    {
        // Decaying tails never reach the slow subnormal range.
        FlushToZero flush;
        renderBlock(out, frames, host);
    }
    f64 after = steadySeconds();
    if (frames > 0 && sampleRate > 0) {
        f64 spent = after - before;
        // The share of the block's own duration spent rendering it: 256 frames at 48000 Hz last
        // 5.33 ms, so 2.67 ms of work is a load of 0.5. Above 1 the block took longer than it
        // plays.
        f32 load = f32((spent > 0 ? spent : 0) / (frames / sampleRate));
        // Moves a twentieth of the way towards the new load at each call, so one slow block barely
        // shows here, while peakLoad keeps it.
        smoothedLoad += (load - smoothedLoad) * 0.05f;
        if (load > peakLoad) peakLoad = load;
        if (load > 1) overloads.fetch_add(1, std::memory_order_relaxed);
    }
}

// Takes the waiting commands first, then renders. With no latency to compensate, the block goes to
// renderTimed whole; otherwise it is cut into pieces of at most blockSize, because the side buffer
// is cleared, filled and delayed one piece at a time.
void Engine::renderBlock(f32* out, u32 frames, f64 host) {
    active = 0;
    hostTime = host;  // what commands send out (MIDI out at a stop) is stamped with this block
    flushDeferred();
    drainCommands();
    if (!compensation || installedLatency == 0) {
        renderTimed(out, frames, host);
        return;
    }
    u32 t = installedLatency;
    for (u32 done = 0; done < frames;) {
        u32 piece = frames - done < blockSize ? frames - done : blockSize;
        f32* at = out + 2 * u64(done);
        rendering = at;
        std::memset(side, 0, sizeof(f32) * 2 * piece);
        // What is rendered now is heard installedLatency frames later, so the piece is given that
        // later host time: 480 frames at 48000 Hz add 10 ms.
        renderTimed(at, piece, host + (done + f64(t)) / sampleRate);
        // Recordings are mixed into `side` apart from the instruments, whose delays are applied
        // inside renderChunk. Delaying the side here lines the two up before they are added.
        delayThrough(compensation->sideLine, side, 2 * piece);
        for (u32 i = 0; i < 2 * piece; ++i) at[i] += side[i];
        done += piece;
    }
}

// Copies the transport into one record for readers outside the render. State is 1 while playing, 2
// while a start is pending and 0 otherwise; `host` must be the time at which `position` holds.
void Engine::publishClock(f64 host) {
    EngineClock c;
    c.sequence = 0;
    c.hostTime = host;
    c.position = position;
    c.state = playing ? 1 : pendingStart > 0 ? 2 : 0;
    c.lastCommand = lastApplied;
    c.frames = framesRendered;
    c.elapsed = elapsed;
    c.rate = following ? followRate : speed;
    // Packs the step in bits 0 to 7, its repeat in 8 to 15, the step count in 16 to 31 and the
    // count-in bars from bit 32. Step 2, repeat 1 of 5 steps gives 2 + 256 + 327680 = 327938.
    u64 steps = u64(step & 0xFF) | u64(stepRepeat & 0xFF) << 8;
    if (current) steps |= u64(current->stepCount & 0xFFFF) << 16;
    if (pendingStart > 0) steps |= u64(countInBars) << 32;
    c.steps = steps;
    c.pendingStart = pendingStart;
    clock.publish(c);
}

EngineClock Engine::readClock() const {
    u32 sequence = 0;
    EngineClock c = clock.read(&sequence);
    c.sequence = sequence;
    return c;
}

// Derives the region, loop flag, speed and metronome override from the snapshot and step, so it
// must run again whenever one of those changes. A playlist step takes the place of the loop and
// loops by itself, which is what brings playing to wrapRegion at its end. Following another clock
// turns looping off.
void Engine::setRegion() {
    if (current && current->stepCount > 0) {
        // A new snapshot may hold fewer steps than the one `step` was counted in.
        if (step >= current->stepCount) step = current->stepCount - 1;
        const StepRange& s = current->steps[step];
        regionStart = s.start, regionEnd = s.end;
        looping = !following;
        speed = baseSpeed * s.rate;
        metronomeOverride = (s.flags & 2) ? 1 : (s.flags & 4) ? 0 : 255;
    } else if (current) {
        regionStart = current->loopStart, regionEnd = current->loopEnd;
        looping = current->loopOn && !following;
        speed = baseSpeed;
        metronomeOverride = 255;
    } else {
        regionStart = regionEnd = 0;
        looping = 0;
        speed = baseSpeed;
        metronomeOverride = 255;
    }
}

// The search begins at the current step and goes round the list, so where several steps cover the
// same time the current one wins. Returns -1 when none does.
i32 Engine::stepAt(f64 t) const {
    if (!current || current->stepCount == 0) return -1;
    u32 n = current->stepCount;
    for (u32 k = 0; k < n; ++k) {
        u32 i = (step + k) % n;
        if (current->steps[i].start - 1e-9 <= t && t < current->steps[i].end) return i32(i);
    }
    return -1;
}

void Engine::swapSnapshot() {
    // A plain load first: most blocks find nothing waiting, and the exchange
    // is a locked operation. One stored meanwhile is taken next block.
    if (!pending.load(std::memory_order_relaxed)) return;
    // Taking the pointer and leaving null in one operation makes this thread its only holder; the
    // acquire side makes the contents written before it was stored visible here.
    PlaybackSnapshot* fresh = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (!fresh) return;
    active = 1;
    PlaybackSnapshot* old = current;
    current = fresh;
    // The region and speed come from the new snapshot, so they are set before anything below uses
    // them.
    setRegion();
    resetAutomation(!playing);
    if (playing && automationApplied) clearAutomatedMix();
    applyPrograms();
    if (layerMixing || layerTarget) retargetLayer(false, -1);
    // Goes from the last voice down, so that releasing one leaves the lower indices still to be
    // visited.
    for (u32 i = voiceCount; i-- > 0;) {
        EngineVoice& v = voices[i];
        u32 at = fresh->find(v.note, v.instanceId, v.pass, v.sub, v.repeat);
        // A voice carries on only if its note is in the new snapshot and still covers the
        // playhead; otherwise it is released.
        if (at == kNoSpan || fresh->spans[at].start > position + 1e-9 || fresh->spans[at].end <= position) {
            releaseVoice(i);
            continue;
        }
        const Span& s = fresh->spans[at];
        // A note whose pitch, channel or slot was edited is stopped under its old identity and
        // started under the new one. Any other edit, such as a new end, is taken over below
        // without striking the note again.
        if (s.pitch != v.key || s.channel != v.channel || s.slot != v.slot) {
            if (Instrument* in = instrumentFor(v.slot)) in->stop(in->object, v.channel, v.key, v.track, v.string);
            if (Instrument* in = instrumentFor(s.slot)) in->start(in->object, noteStartOf(s));
        }
        v.key = s.pitch, v.channel = s.channel, v.slot = s.slot, v.end = s.end, v.track = s.route,
        v.string = s.string;
    }
    // This cursor and spanCursor index the old snapshot's arrays, so both are looked up again by
    // time.
    midi.nextNote = fresh->outLowerBound(position);
    // Held out notes keep sounding to their ends; their bend points were the
    // old snapshot's.
    for (u32 i = 0; i < midi.heldCount; ++i) midi.held[i].nextBend = std::numeric_limits<f64>::infinity();
    spanCursor = fresh->lowerBound(position);
    resetClick();
    // Given up last, once current, the voices and the cursors have moved to the new snapshot.
    retire(kRetiredSnapshot, old);
}

// Pauses at the playhead: `playing` stays set, and renderTimed waits for a resume. With keepNotes
// the sounding notes are left to ring.
void Engine::hold() {
    holding = 1;
    if (!keepNotes) releaseAll();
    clearStretchStates();
}

void Engine::endPlayback() {
    releaseAll();
    playing = 0;
    songPosition.playing = 0;
}

// Renders `n` frames whose first sounds at host time `x`. One of four ways follows: a pending
// start, stopped, playing, or holding. The snapshot swap comes first, so that all of them work
// from the newest song.
void Engine::renderTimed(f32* out, u32 n, f64 x) {
    hostTime = x;
    swapSnapshot();
    // A start asked for earlier is sent here, after the swap, because outStart needs a snapshot to
    // read.
    if (midi.waitingStart && current && playing) outStart(x, position);
    midi.waitingStart = 0;
    if (offline) {
        // No streaming thread offline: the kits' streamers are filled here,
        // each once.
        for (u32 i = 0; i < kitCount; ++i) {
            Streamer* st = kits[i].kit ? kits[i].kit->kit.streamer : nullptr;
            bool seen = false;
            // Several kits can share one streamer, so the earlier kits are searched before filling
            // it.
            for (u32 k = 0; k < i && !seen; ++k) seen = kits[k].kit && kits[k].kit->kit.streamer == st;
            if (st && !seen) streamerFill(st);
        }
    }
    applyLive();
    agePreviews(n);
    const f64 r = sampleRate;
    if (pendingStart > 0) {
        // Frames from the block's first frame to the scheduled start, negative when that moment
        // has passed. `o` is the same distance rounded and held within the block.
        f64 b = (pendingStart - x) * r;
        f64 rounded = std::floor(b + 0.5);
        // A host time that is not a number leaves the start waiting.
        u32 o = !(rounded < n) ? n : rounded < 0 ? 0 : u32(rounded);
        player.playing = 0;
        u32 done = 0;
        renderCountIn(out, o, x, &done);
        // The start lies beyond this block, or there is nothing to play yet: the rest is rendered
        // without the transport moving.
        if (o == n || !current) {
            publishClock(x);
            if (done < n) renderChunk(out + 2 * u64(done), n - done);
            return;
        }
        if (o > done) renderChunk(out + 2 * u64(done), o - done);
        // A start that comes late skips ahead to stay in line with the host time. 480 frames late
        // at 48000 Hz is 0.01 s, which at speed 1.5 moves the song 0.015 s.
        f64 lateness = b < -0.5 ? -b / r : 0;
        position = startPosition + lateness * speed;
        // Lateness can carry the playhead past the loop's end; it is folded back to where the loop
        // would be by now.
        if (looping && regionStart < regionEnd && startPosition < regionEnd && position >= regionEnd)
            position = regionStart + std::fmod(position - regionStart, regionEnd - regionStart);
        elapsed = lateness * speed;
        spanCursor = current->lowerBound(position);
        resetClick();
        gridPhase = 0;
        playing = 1;
        synced = 1, resync = 0;
        // The reference for the drift check below: no song time had elapsed at the host time the
        // start was scheduled for.
        syncHost = pendingStart, syncElapsed = 0, syncFactor = 1;
        pendingStart = 0;
        publishClock(x + o / r);
        // Programs, controllers and the clock's start go out before renderPlaying schedules the
        // first notes.
        outStart(x + o / r, position);
        renderPlaying(out, n, o);
        return;
    }
    publishClock(x);
    if (!playing || !current) {
        songPosition.playing = 0;
        player.playing = 0;
        // A snapshot swap in this block or an armed input restarts the count of quiet frames.
        if (active || armedInputs) quietFrames = 0;
        // After a second of quiet output the block is filled with zeros without running the
        // instruments. Until then renderChunk keeps running, so that tails can die away.
        if (quietFrames >= u32(r)) {
            std::memset(out, 0, sizeof(f32) * 2 * n);
            silentFrames += n;
            return;
        }
        renderChunk(out, n);
        bool loud = false;
        // Stops at the first sample that reaches 1e-5, about -100 dB.
        for (u32 i = 0; i < 2 * n && !loud; ++i) loud = std::fabs(out[i]) >= 1e-5f;
        if (loud)
            quietFrames = 0;
        else
            quietFrames += n;
        return;
    }
    if (!holding) {
        quietFrames = 0;
        f64 kept = speed;
        if (following) {
            // `e` is how far the song is ahead of the clock it follows, in seconds. The speed is
            // corrected by three times that, at most 2 percent either way: 5 ms ahead gives a
            // factor of 0.985.
            f64 e = position - ((x - followHost) * followRate + followPosition);
            f64 k = 1 - 3 * e;
            speed = (k < 0.98 ? 0.98 : k > 1.02 ? 1.02 : k) * followRate;
        } else if (synced) {
            if (resync) syncHost = x, syncElapsed = elapsed, syncFactor = 1, resync = 0;
            // Song time elapsed, less what the host clock says should have elapsed. Beyond 1 ms
            // the speed changes by a thousandth, and that lasts until the error is under 0.2 ms,
            // so the correction does not flicker on and off around one limit.
            f64 e = elapsed - ((x - syncHost) * speed + syncElapsed);
            if (e > 0.001)
                syncFactor = 0.999;
            else if (e < -0.001)
                syncFactor = 1.001;
            else if (std::fabs(e) < 0.0002)
                syncFactor = 1;
            speed *= syncFactor;
        }
        renderPlaying(out, n, 0);
        // The correction counts for this block only; the next one starts from the uncorrected
        // speed.
        speed = kept;
        return;
    }
    // Holding: `o` is the frame where playing resumes, or `n` if it does not resume in this block.
    // A resumeHost of 0 or less means at once.
    u32 o = n;
    f64 a = 0;
    if (resumeArmed) {
        a = resumeHost > 0 ? std::floor((resumeHost - x) * r + 0.5) : 0;
        o = a < 0 ? 0 : a > n ? n : u32(a);
    }
    player.playing = 0;
    if (o) renderChunk(out, o);
    if (resumeArmed && o < n) {
        resumeArmed = 0, holding = 0, resumeHost = 0;
        if (a < 0) {
            // A late resume skips ahead by the time lost, but by no more than 0.1 s.
            f64 late = -a / r < 0.1 ? -a / r : 0.1;
            position += late * speed;
            elapsed += late * speed;
        }
        resetClick();
        publishClock(x + o / r);
        renderPlaying(out, n, o);
        return;
    }
    publishClock(x + o / r);
}

// Frames from the current segment's start to the first frame at or after song time `t`; negative
// when `t` has passed. The 1e-9 lets a result a rounding error above a whole frame count as that
// frame.
f64 Engine::framesUntil(f64 t) const {
    return std::ceil((t - origin) / secondsPerFrame - 1e-9) - f64(framesSinceOrigin);
}

// Cuts the segment at each event: renders up to the event's frame, applies it, and goes on. Each
// turn uses up one event, by releasing a voice or by moving the click or the span cursor on.
void Engine::renderSegmentEvents(f32* out, u32 done, u32 seg) {
    // Events inside the segment, earliest first; at the same time a voice
    // end, then a metronome click, then a span start.
    u32 at = 0;
    for (;;) {
        i32 voice = -1;
        f64 voiceEnd = 0;
        for (u32 i = 0; i < voiceCount; ++i)
            if (voice < 0 || voices[i].end < voiceEnd) voice = i32(i), voiceEnd = voices[i].end;
        bool haveSpan = spanCursor < current->spans.count;
        f64 spanStart = haveSpan ? current->spans[spanCursor].start : 0;
        int kind = -1;  // 0 a voice end, 1 a click, 2 a span start
        f64 t = 0;
        if (voice >= 0) kind = 0, t = voiceEnd;
        if (metronomeOn() && nextClickTime < std::numeric_limits<f64>::infinity() &&
            (kind < 0 || nextClickTime < t))
            kind = 1, t = nextClickTime;
        if (haveSpan && (kind < 0 || spanStart < t)) kind = 2, t = spanStart;
        if (kind < 0) break;
        f64 f = framesUntil(t);
        if (!(f < seg)) break;
        // An event behind the frames already rendered takes effect at the current frame.
        u32 frame = f < at ? at : u32(f);
        if (frame > at) {
            renderAutomated(out + 2 * u64(done + at), frame - at, framesSinceOrigin + at);
            at = frame;
        }
        if (kind == 0) {
            releaseVoice(u32(voice));
        } else if (kind == 1) {
            triggerClick(nextClickLevel, false);
            advanceClick();
        } else {
            // Every automation point up to the note's start (a program
            // change, a controller, a bend) sounds in that note, wherever
            // it falls in the grid: between grid steps the note's own
            // channel is brought up to date.
            const Span& span = current->spans[spanCursor];
            if (gridPhase == 0)
                takeGrid(t);
            else if (span.channel < 16)
                applyAutomation(t, u16(1u << span.channel));
            // Starts after the automation above, so the note's first frame already has its program
            // and bend.
            startSpan(spanCursor++);
        }
    }
    if (seg > at) renderAutomated(out + 2 * u64(done + at), seg - at, framesSinceOrigin + at);
}

// At the loop region's end: the playlist's next step, a step's count-in, or
// the jump back to the region's start with its crossfade. True when playback
// stops here (the playlist ended, or a count-in waits).
bool Engine::wrapRegion(u32 done, f64 endTime) {
    const f64 r = sampleRate;
    bool ended = false;
    const u32 stepBefore = step;
    if (current->stepCount > 0) {
        u32 before = step;
        // A step with 2 repeats goes back to its own start after the first pass and gives way to
        // the next step after the second. stepRepeat counts the finished passes.
        if (++stepRepeat >= current->steps[step].repeats) {
            stepRepeat = 0;
            if (++step >= current->stepCount) {
                if (current->playlistLoops)
                    step = 0;
                else
                    step = before, ended = true;
            }
        }
        // A repeated step keeps the region it has.
        if (!ended && step != before) setRegion();
    }
    // Notes reaching the region's end stop here, since the playhead jumps away and would not pass
    // their end times.
    for (u32 i = voiceCount; i-- > 0;)
        if (voices[i].end > regionEnd - 1e-9) releaseVoice(i);
    if (ended) {
        outStop(hostTime + f64(done) / r, true);
        endPlayback();
        position = regionEnd;
        return true;
    }
    // Flag 1 asks for a count-in when the step has just been entered, flag 8 when it is being
    // repeated.
    if (current->stepCount > 0 && (current->steps[step].flags & (step != stepBefore ? 1u : 8u))) {
        // The step wants a bar counted in: stop here and start again at
        // its start once the bar of clicks has sounded.
        const CountInPlan plan = planCountIn(current->tempo, current->meter, regionStart, 1, speed,
                                             preferences().clickCompound != 0);
        // MIDI outputs stop with the music; the scheduled start starts them again.
        outStop(hostTime + f64(done) / r, true);
        releaseAll();
        crossfadeRemaining = 0;
        clearStretchStates();
        position = startPosition = regionStart;
        // The music restarts once the clicks have sounded: 4 clicks at 0.5 s put the start 2 s
        // after this frame. renderTimed picks it up like any other pending start.
        pendingStart = hostTime + f64(done) / r + plan.interval * f64(plan.clicks);
        countInBars = 1;
        countInPlanned = 0;
        playing = 0;
        synced = 0;
        songPosition.playing = 0;
        return true;
    }
    f64 from = endTime;
    // The region's end seldom falls on a frame, so what the last frame overshot is carried into
    // the next pass. A region from 0 to 2 left at 2.00001 continues at 0.00001, which keeps loops
    // from drifting.
    position = regionStart + (endTime - regionEnd > 0 ? endTime - regionEnd : 0);
    {
        // A clock destination hears the jump as a Stop and a new start.
        const f64 at = hostTime + f64(done) / r;
        outStop(at, false);
        if (midi.clockRunning) outPush(kClockDestinations, 1, 0xFC, 0, 0, at);
        outStart(at, regionStart);
    }
    gridPhase = 0;
    spanCursor = current->lowerBound(regionStart);
    // mixMedia uses this pair to go on reading the old place while the new one fades in; the
    // player gets the same jump in its own fields below.
    crossfadeRemaining = crossfadeLength;
    crossfadeFrom = from;
    player.jumpTo = position;
    player.jumpFrom = from;
    // The crossfade is counted in output frames, and the player takes it in song seconds: frames
    // times speed over the sample rate.
    player.jumpFade = crossfadeLength * speed / r;
    player.restartStreams();
    resetClickAt(regionStart);
    return false;
}

// Plays from frame `offset` to the block's end in segments, each reaching to the stop point, the
// region's end or the block's end, whichever comes first. Within a segment time runs evenly, so
// MIDI, instruments and recordings can all be placed from one origin.
void Engine::renderPlaying(f32* out, u32 n, u32 offset) {
    playOffset = offset;
    u32 done = offset;
    const f64 r = sampleRate;
    while (done < n) {
        f64 p = position;
        // A jump or a speed change starts a new origin. Otherwise times are the origin plus a
        // frame count times the frame length, so that rounding does not add up over a long
        // stretch.
        if (p != segmentPosition || speed / r != secondsPerFrame) {
            origin = p;
            framesSinceOrigin = 0;
            secondsPerFrame = speed / r;
            segmentPosition = p;
        }
        const f64 spf = secondsPerFrame;
        u32 remaining = n - done;
        // A playhead that is already past the region plays on without looping.
        bool loopActive = looping && p < regionEnd;
        f64 s = stopAt;
        // An infinite stopAt means no stop. A stop point inside the loop but behind the playhead
        // does not count yet; it does once the loop has come round to before it.
        bool stopValid = !std::isinf(s) && !(looping && s < p - 1e-9 && s >= regionStart);
        // The song is over: notes are released, and the rest of the block is still rendered so
        // that tails sound.
        if (!loopActive && p >= current->end && !playPastEnd) {
            outStop(hostTime + f64(done) / r, true);
            endPlayback();
            player.playing = 0;
            renderChunk(out + 2 * u64(done), remaining);
            return;
        }
        if (stopValid && s <= p + 1e-9) {
            if (!keepNotes) outStop(hostTime + f64(done) / r, false);
            hold();
            player.playing = 0;
            renderChunk(out + 2 * u64(done), remaining);
            return;
        }
        u32 seg = remaining;
        int endedBy = 0;  // 0 block end, 1 region end, 2 stop-at
        if (stopValid) {
            f64 f = framesUntil(s);
            if (f < seg) seg = u32(f < 0 ? 0 : f), endedBy = 2;
        }
        if (loopActive) {
            f64 f = framesUntil(regionEnd);
            if (f < 0) f = 0;
            // A region end exactly on the block's last boundary counts, so the jump is made before
            // the block closes. A stop exactly there is caught by the test above when the next
            // block begins.
            if (f <= seg) seg = u32(f), endedBy = 1;
        }
        // Uses the same sum as endTime below, so one segment's end and the next one's start are
        // the same number and no event is sent twice or lost between them.
        scheduleOut(p, origin + f64(framesSinceOrigin + seg) * spf, done);
        renderSegmentEvents(out, done, seg);
        f64 endTime = origin + f64(framesSinceOrigin + seg) * spf;
        // With compensation, recordings go to the side buffer, which renderBlock delays and adds.
        // Otherwise they go on top of what the instruments have just rendered.
        mixMedia(compensation ? side + 2 * u64(done) : out + 2 * u64(done), seg, p, endTime, looping);
        framesSinceOrigin += seg;
        done += seg;
        position = segmentPosition = endTime;
        if (endedBy == 2) {
            // Counts up to the stop point itself, not to the frame it was rounded up to.
            elapsed += s - p;
            if (!keepNotes) outStop(hostTime + f64(done) / r, false);
            hold();
            break;
        }
        elapsed += seg * speed / r;
        if (endedBy != 1) continue;
        if (wrapRegion(done, endTime)) break;
    }
    if (done < n) {
        player.playing = 0;
        // Set by wrapRegion when the next step wants its bar of clicks.
        if (pendingStart > 0) {
            // A step's count-in begins on this very frame.
            u32 counted = 0;
            renderCountIn(out + 2 * u64(done), n - done, hostTime + f64(done) / r, &counted);
            done += counted;
        }
        renderChunk(out + 2 * u64(done), n - done);
    }
}

f64 Engine::tempoAt(f64 t) const { return current->tempo.bpmAt(tickNumber(current->tempo.tickAt(t))); }

// One step of the automation grid at song time `t`: applies the automation, moves a running layer
// ramp on, and refreshes the song position handed on. At 960 ticks a beat, tick 2400 is beat 2.5;
// a map tempo of 120 at speed 0.5 is given as 60.
void Engine::takeGrid(f64 t) {
    applyAutomation(t);
    if (rampLength > 0) stepLayer();
    gridTime = t;
    if (!current) return;
    f64 tick = current->tempo.tickAt(t);
    songPosition.beats = tick / 960;
    songPosition.tempo = current->tempo.bpmAt(tickNumber(tick)) * speed;
    songPosition.playing = 1;
    ++songPosition.gridCounter;
}

void Engine::renderAutomated(f32* out, u32 n, u64 frameIndex) {
    u32 done = 0;
    while (done < n) {
        // Runs to the next grid boundary, so automation is taken at the same spacing however the
        // block and its segments are cut: with a phase of 40 on the 64-frame grid, the next piece
        // is 24 frames.
        u32 piece = kGridFrames - gridPhase;
        if (piece > n - done) piece = n - done;
        f64 t = f64(frameIndex + done) * secondsPerFrame + origin;
        if (gridPhase == 0) takeGrid(t);
        // Later grid steps with nothing to apply join this call: one render
        // call over them sounds the same at a fraction of the per-call cost
        // (most songs hold their automation for bars at a time).
        while ((gridPhase + piece) % kGridFrames == 0 && done + piece < n &&
               gridStepIdle(f64(frameIndex + done + piece) * secondsPerFrame + origin)) {
            u32 more = n - done - piece < kGridFrames ? n - done - piece : kGridFrames;
            piece += more;
        }
        if (current) {
            // Filled in before every chunk, because the playhead must be the time of that chunk's
            // first frame. The feed and output buffers are the ones mixStretched uses too; it runs
            // after the segment's chunks, so the two uses do not overlap.
            AudioPlayer& a = player;
            a.regions = current->clips.items;
            a.regionCount = current->clips.count;
            a.playhead = t;
            a.secondsPerFrame = secondsPerFrame;
            a.playing = 1;
            a.stretchOn = speed != 1 || current->transpose != 0;
            a.stretchers = channelStretchers;
            a.stretchMask = u16(channelStretcherMask);
            a.feedFrames = stretchInFrames;
            a.feedLeft = stretchIn[0], a.feedRight = stretchIn[1];
            a.outLeft = stretchOut[0], a.outRight = stretchOut[1];
            a.rate = sampleRate;
            a.transpose = current->transpose;
            a.loopStart = regionStart, a.loopEnd = regionEnd;
            a.loop = looping;
        }
        renderChunk(out + 2 * u64(done), piece);
        if (rampLength > 0) rampPosition += piece;
        gridPhase = (gridPhase + piece) % kGridFrames;
        done += piece;
    }
}

// Renders every running instrument into one stereo mix, then applies in turn the sends, the master
// patch and gain, the soft clip and the metronome click. It does not move the song position, so it
// also serves while stopped, for tails and live notes.
void Engine::renderChunk(f32* out, u32 n) {
    readInput(n);
    const u16 sends = tapChannels();
    const u16 running = runChannels();
    const u16 slots = runSlots();
    for (u32 c = 0; c < 16; ++c)
        if (sends >> c & 1) std::memset(taps[c], 0, sizeof(f32) * 2 * n);
    if (Instrument* synth = instruments[kSlotSynth]; synth && synth->setTempo && current) {
        // The synth is told the tempo only when it changes, as read at the last grid step.
        f64 bpm = tempoAt(gridTime);
        if (bpm != tempoSent) {
            synth->setTempo(synth->object, bpm);
            tempoSent = bpm;
        }
    }
    std::memset(out, 0, sizeof(f32) * 2 * n);
    alignedMask = 0;
    u16 stems = 0;
    for (u32 c = 0; c < 16; ++c)
        if (installed[c] && installed[c]->portCount > 1) stems = u16(stems | 1u << c);
    // When the set of patches with more than one port changes, what was remembered as sent to
    // three of the slots is wiped before the programs are applied again.
    if (stems != stemMask) {
        stemMask = stems;
        for (u32 s : {2u, 3u, 5u}) std::memset(mixSent[s], 0xFF, sizeof mixSent[s]);
        applyPrograms();
    }
    Compensation* comp = compensation;
    for (u32 s = 0; s < kSlotCount; ++s) {
        Instrument* in = instruments[s];
        if (!in || !(slots >> s & 1)) continue;
        // Slot 0 renders straight into the mix, which works because it comes first; later slots
        // render into scratch and are added.
        f32* dest = s == 0 ? out : scratch;
        const bool drumSlot = s == kSlotDrumSynth || s == kSlotSoundFontDrums || s == kSlotSampleDrums;
        if (drumSlot) prepareStems(s, stemMask, n);
        // Channels that have a patch, are not handled as stems, can be split out by this slot and
        // are running now.
        u16 split = u16(patchMask & ~stemMask & splitMask[s] & running);
        if (split && in->renderSplit && in->mixSplit) {
            // The table starts afresh from splitStore, so nothing one slot's renderSplit leaves in
            // it carries over to the next slot.
            std::memcpy(splitBuffers, splitStore, sizeof splitBuffers);
            in->renderSplit(in->object, dest, n, split, splitBuffers);
            // The part that was not split is delayed by the slot's line, and each split channel by
            // its own lines after its patch, so they are in step when mixSplit joins them.
            if (comp) delayThrough(comp->slotLines[s], dest, 2 * n);
            u16 stereo = 0;
            for (u32 c = 0; c < 16; ++c) {
                if (!(split >> c & 1) || !splitBuffers[c] || !splitBuffers[c + 16] || !installed[c]) continue;
                f32* io[2] = {splitBuffers[c], splitBuffers[c + 16]};
                // The patch is given one channel and sets this to 2 when its output is stereo;
                // mixSplit is told which channels those are.
                u32 channels = 1;
                runPatch(installed[c], io, n, &channels);
                if (comp) {
                    delayThrough(comp->channelLines[c][0], io[0], n);
                    delayThrough(comp->channelLines[c][1], io[1], n);
                    alignedMask = u16(alignedMask | 1u << c);
                }
                if (channels == 2) stereo = u16(stereo | 1u << c);
            }
            in->mixSplit(in->object, dest, n, split, stereo);
        } else {
            in->render(in->object, dest, n);
            if (comp) delayThrough(comp->slotLines[s], dest, 2 * n);
        }
        if (drumSlot && stemMask) finishStems(s, stemMask, dest, n);
        if (s != 0)
            for (u32 i = 0; i < 2 * n; ++i) out[i] += scratch[i];
    }
    mixSends(out, n);
    f32 g = 1;
    // skipMaster passes over the master patch, but the master gain still applies.
    if (current && current->skipMaster) {
        g = current->masterGain;
    } else {
        if (CompiledPatch* master = installed[kMasterPatchSlot]) {
            f32* l = masterScratch[0];
            f32* rr = masterScratch[1];
            for (u32 j = 0; j < n; ++j) l[j] = out[2 * j], rr[j] = out[2 * j + 1];
            f32* io[2] = {l, rr};
            u32 channels = 2;
            runPatch(master, io, n, &channels);
            // A patch that ends in one channel leaves its result in the left buffer only, so it is
            // copied to the right.
            if (channels == 1) std::memcpy(rr, l, sizeof(f32) * n);
            for (u32 j = 0; j < n; ++j) out[2 * j] = l[j], out[2 * j + 1] = rr[j];
        }
        g = current ? current->masterGain : 1;
    }
    // Glides from the last chunk's gain to the new one to avoid a click. From 1 to 0.5 over 4
    // frames the factors are 0.875, 0.75, 0.625 and 0.5. A negative memory means there is no
    // earlier gain, and the new one applies at once.
    f32 p = masterGainMemory < 0 ? g : masterGainMemory;
    if (p != 1 || g != 1) {
        for (u32 j = 0; j < n; ++j) {
            f32 k = p + (g - p) * f32(j + 1) / f32(n);
            out[2 * j] *= k;
            out[2 * j + 1] *= k;
        }
    }
    masterGainMemory = g;
    // Measured ahead of the soft clip, so the master meter can show levels above 1.
    f32 peakL = 0, peakR = 0;
    for (u32 j = 0; j < n; ++j) {
        f32 l = std::fabs(out[2 * j]), rr = std::fabs(out[2 * j + 1]);
        if (l > peakL) peakL = l;
        if (rr > peakR) peakR = rr;
    }
    // Most chunks stay within the clip's knee, where it leaves every sample
    // as it is; a NaN fails the test and takes the sample by sample way.
    bool within = true;
    for (u32 i = 0; i < 2 * n; ++i) within &= std::fabs(out[i]) <= 0.7f;
    if (!within)
        for (u32 i = 0; i < 2 * n; ++i) out[i] = softClip(out[i]);
    // Added after the master gain, the meter and the clip, so none of them acts on the click.
    mixClick(out, n);
    framesRendered += n;
    if (lean) return;
    collectMeters();
    collectReadings();
    raiseAtomic(masterPeak, peakL > peakR ? peakL : peakR);
}

// A lean render runs only the channels the snapshot marks as audible; otherwise all 16 run.
u16 Engine::runChannels() const { return lean && current ? current->audibleChannels : u16(0xFFFF); }

u16 Engine::tapChannels() const { return current ? u16(current->sendChannels & runChannels()) : u16(0); }

u16 Engine::runSlots() const {
    // One bit for each slot: with 3 slots it would be 0b111.
    u16 all = u16((1u << kSlotCount) - 1);
    if (!lean || !current) return all;
    // In a lean render the outside slot stays in, whether or not a route uses it.
    u16 slots = u16(1u << kSlotOutside);
    for (const TrackRoute& route : current->routes) {
        if (route.silent) continue;
        // The instrument is compared rather than the slot number, so every slot that holds an
        // instrument in use is kept.
        const Instrument* in = instrumentFor(route.slot);
        for (u32 s = 0; s < kSlotCount; ++s)
            if (in && instruments[s] == in) slots = u16(slots | 1u << s);
    }
    return slots;
}

}  // namespace vx
