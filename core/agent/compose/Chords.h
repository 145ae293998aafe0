// The chords tool (set_chords): the song's chords on the Chords track, one
// chart per section or one chart from a given bar, in chord names or in
// degrees of the song's key (resolved into names first and answered as the
// "progression"). A chart shorter than its section repeats to fill it; a
// section name writes every section of that name once through their shared
// clip, "Name#2" only that occurrence (its clip made its own first).
//
// Runs inside the compose frame's one transaction; one call at a time.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct JsonValue;

namespace compose {

struct Ctx;

extern const char* const kSetChordsDescription;
extern const char* const kSetChordsSchema;

// The most bars a section's chart may hold, and a chart from a bar.
constexpr u32 kChartBars = 64;
constexpr u32 kChartBarBytes = 160;

bool setChords(Ctx& ctx, JsonValue* args);
// Splits a chart into its bars (trimmed, at most 159 bytes each, the first 64
// kept) and gives the number of bars read, which may exceed 64.
u32 splitBars(const char* chart, char bars[kChartBars][kChartBarBytes]);

}  // namespace compose
}  // namespace vx
