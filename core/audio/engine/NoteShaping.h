// The small exact rules that the snapshot build applies to single notes and
// tracks, and that the render loop also uses on their own: how techniques
// change a span's velocity, length and pitch; how harmonics sound; how bend,
// level and automation curves are read, cut and extended by a glide; which
// instrument slot and channel a track gets; whether a track keys a duck.
// Pure functions of their arguments; any thread.
#pragma once

#include "core/audio/engine/PlaybackSnapshot.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct Track;

// Staccato, then (with `shapeVelocity`: SoundFont and multi-sample routes that
// are not drums) ghost, accent, marcato, legato, dead note, palm mute and let
// ring on the velocity and end tick; without it only let ring. Velocity 0
// after shaping a note without techniques tells the build to keep the note's
// own. Harmonics set the pitch (at most 127).
void shapeByArticulation(Span* span, u32 flags, int fret, u8 pitch, u8 velocity, i64 limitTick, bool shapeVelocity);
// The sounding pitch of a harmonic, or -1 for none.
int harmonicPitch(u32 flags, int fret, u8 pitch);
// The automation value at t; false for no value (no points, before the first,
// or on a release point).
bool curveValue(const CurvePoint* points, u32 count, double t, double* out);
// The span's bend in cents at t seconds from its start.
float curveAt(const Span& span, float t);
// Makes the curve start at t: (0, its value at t) then the later points moved
// earlier by t, at most `capacity` in all; answers the new count.
u32 rebaseCurve(CurvePair* points, u32 count, u32 capacity, float t);
// Seconds a slide's glide lasts: the note's last eighth, at most half of
// `duration`, and when under 0.02 s, min(duration, 0.02).
double leavingGlide(const Span& span, const TempoMap& tempo, double duration);
// Ends the span's bend curve with a glide from `from` to `to` (seconds from
// its start) arriving at `target` cents.
void glideTo(Span* span, float from, float to, float target);
// The instrument slot 0-8 that plays a track.
u8 trackSlot(const Document& doc, const Track& track, const SnapshotOptions& options);
// Channel i for track index i up to 8, i + 1 above (9 stays free), at most 15.
u8 channelForTrack(u32 trackIndex);
// Whether a duck or dynamic EQ of the song that is not bypassed keys on the track.
bool keysADuck(const Document* doc, u32 trackId);

// Whether a nonzero id is among the first `count` entries of a fixed list of
// ids (the playback options' track and kit lists; 0 marks an empty entry).
inline bool idListed(const u32* list, u32 count, u32 id) {
    if (id == 0) return false;
    for (u32 i = 0; i < count; ++i)
        if (list[i] == id) return true;
    return false;
}

}  // namespace vx
