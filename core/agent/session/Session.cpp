// The Session record's life cycle and the process-wide registry of open
// sessions. The helpers that start and end a session's activities are in
// SessionHelpers.cpp.
#include "core/agent/session/Session.h"

#include <cstring>
#include <limits>

#include "core/app/Preferences.h"

namespace vx {

namespace {

constexpr f64 kInfinity = std::numeric_limits<f64>::infinity();

// Never: earlier than any host clock the application reads.
constexpr f64 kNever = -1e9;

SessionSlot gSlots[kSessionSlots];

}  // namespace

void Session::init(Allocator* allocator) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    alloc = orDefault(allocator);

    selection.init(alloc);
    selectedTracks.init(alloc);
    selectedClips.init(alloc);
    followPlayhead = 1;

    // The summary of no session at all: what the together pane shows until the
    // application hands over its first facts.
    summarizeSession(together, summary);

    auditionStoppedAt = -1.0;

    for (Recorder& r : recorders) r.init(alloc);

    markerTimes.init(alloc);
    loopTimes.init(alloc);
    playback.rate = 48000.0;
    playback.stopAt = kInfinity;
    playback.speed = 1.0;
    playback.gain = 1.0;
    playback.punchIn = -1.0;
    playback.punchOut = kInfinity;
    playback.countInBars = 1;
    playback.metronome = 1;
    playback.volume = 100;

    recentTracks.init(alloc);
    recentBars.init(alloc);
    notes.init(alloc);

    journal.speed = 1.0;
    journals.init(alloc);
    beatTracks.init(alloc);

    practice.init(alloc);
    follower.init(alloc);
    hoverTrack = -1;
    practiceIndex = -1;
    caretSeconds = -1.0;
    lastPlayTime = kNever;
    lastEditTime = kNever;
    viewZoom = 1.0;
    highlight = 0xFF0000;
    caretStep = preferences().stepLength;
    followLog.init(alloc);

    refReset(&ref);
}

void Session::destroy() {
    // Activities first, while everything they touch is still there. An
    // audition normally ends with the assistant's state; one still running
    // would leave its copy behind and the engine playing it.
    endAudition(this);
    endBrowsing(this);
    releaseVersionCompare(this);
    releaseSeparation(this);
    releaseTranscription(this);
    releaseChordJob(this);
    for (BeatTrack& b : beatTracks) b.destroy();
    beatTracks.release();
    releaseBeatJob(this);
    recentTracks.release();
    recentBars.release();
    journalClose(this);

    journals.release();
    notes.release();
    selection.release();
    selectedTracks.release();
    selectedClips.release();
    followLog.release();

    for (Recorder& r : recorders) r.destroy();
    markerTimes.release();
    loopTimes.release();
    practice.destroy();
    follower.destroy();

    // Live input must not be routed to a session that is gone.
    midiHub().releaseSession(this);
}

// --- Registry -----------------------------------------------------------------------------

void audioBufferAddSession(Session* session, Document* document) {
    for (SessionSlot& slot : gSlots) {
        if (slot.session) continue;
        slot.session = session;
        slot.document = document;
        return;
    }
}

void audioBufferRemoveSession(Session* session) {
    if (!session) return;
    for (SessionSlot& slot : gSlots) {
        if (slot.session != session) continue;
        slot.session = nullptr;
        slot.document = nullptr;
    }
}

SessionSlot audioBufferSlot(u32 i) {
    VX_ASSERT(i < kSessionSlots);
    return gSlots[i];
}

}  // namespace vx
