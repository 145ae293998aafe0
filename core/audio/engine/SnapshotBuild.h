// What the stages of buildSnapshot share while one snapshot is being built:
// the song, the options, the snapshot so far and the scratch lists. Internal
// to core/audio/engine.
#pragma once

#include "core/audio/engine/PlaybackSnapshot.h"
#include "core/model/Document.h"

namespace vx {

// A flag bit a span never keeps: it marks a note written with hammerOn or
// pullOff as the source of a legato into the next note on its string, rides
// through the sort with the span and is cleared when the links are made.
inline constexpr u32 kSpanLegatoSource = 1u << 26;

// Source node parameters the build reads.
enum : u32 {
    kParamWidth = 1,
    kParamAttack = 2,
    kParamFretMute = 59,
    kParamFretNoise = 64,
    kParamHumanize = 65,
    kParamSwing = 66,
    kParamSwingGrid = 67,
    kParamGroove = 68,
};

struct SnapshotBuild {
    Document* doc;
    const SnapshotOptions* options;
    PlaybackSnapshot* snap;
    Allocator* alloc;
    Array<KeyedPoint> keyed;  // note expression, then song automation
    u32 keyedOrder;           // the next point's place in the input

    f64 seconds(f64 tick) const { return snap->tempo.secondsAt(tick); }
    f64 ticks(f64 seconds) const { return snap->tempo.tickAt(seconds); }
};

// A random fraction in [0, 1) from one splitmix64 step of `seed`.
f64 splitmixUnit(u64 seed);
// u1 + u2 - 1 of the draws from two seeds: -1 .. 1.
inline f64 triangular(u64 a, u64 b) { return splitmixUnit(a) + splitmixUnit(b) - 1.0; }

// Sorts spans by compareSpans, equal spans keeping their order.
void sortSpans(Array<Span>& spans);
// Notes of clip instances into spans, with note-expression points.
void expandClipNotes(SnapshotBuild& b);
// Smart-band parts into spans, with their feel.
void expandSmartParts(SnapshotBuild& b);
// toMidiOut, transposition, groove, swing and humanize over every span.
void passOverSpans(SnapshotBuild& b);
// Sorts the spans and links legato notes and slides.
void orderAndLink(SnapshotBuild& b);
// Cuts notes short before the next note of a fret-muting route.
void fretMute(SnapshotBuild& b);
// Adds a fret noise where the hand moves between chords.
void fretNoise(SnapshotBuild& b);

}  // namespace vx
