// The tools that read and change a track's Smart parts where they play:
// read_smart (which part plays where, with every setting as it is used there),
// set_smart (a part's settings in sections, a bar range or the whole track,
// splitting a part that reaches past the place) and write_out_smart (the notes
// a Smart part plays somewhere written into the track, the part cut there).
// Their answers say what now plays, before and after, so that a change that
// moves no note is reported as such.
//
// One call at a time on the thread that serves the tools, inside the compose
// frame's history step.
#pragma once

#include "core/agent/compose/SmartWords.h"
#include "core/base/Array.h"
#include "core/base/Types.h"
#include "core/edit/ChordTimeline.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;
struct JsonValue;

namespace compose {

struct Ctx;

extern const char kReadSmartDescription[];
extern const char kReadSmartSchema[];
extern const char kSetSmartDescription[];
extern const char kSetSmartSchema[];
extern const char kWriteOutSmartDescription[];
extern const char kWriteOutSmartSchema[];

bool readSmart(Ctx& ctx, JsonValue* args);
bool setSmart(Ctx& ctx, JsonValue* args);
bool writeOutSmart(Ctx& ctx, JsonValue* args);

// The index in the track table of the track a string names (its label or its
// name); -1 after recording an error that lists the tracks.
int trackIndexOf(Ctx& ctx, const JsonValue* value);
// Whether the part plays anywhere in [from, to); `first` and `last` get the
// earliest start and latest end of its playing spans clipped to the range.
bool playsIn(const Document& doc, const SmartPart& part, const Array<SongChord>& chords, i64 from, i64 to,
             i64* first, i64* last);
// "bar %d" or "bars %d-%d" as the app numbers bars; `out` holds 32 bytes.
void barsText(const Document& doc, i64 from, i64 to, char* out);

// Where a call applies.
struct Span {
    i64 start, end;
    char label[64];
};
constexpr u32 kMaxSpans = 64;
// The places named by "section" (or "sections") or "bars", or the whole
// song; false after an error.
bool spansOf(Ctx& ctx, JsonValue* args, Span* spans, unsigned* count, bool* wholeTrack);

// What set_smart asks to set; -1 where not given.
struct SmartAsk {
    i32 style;
    i32 intensity;
    i32 complexity;
    i32 feel;
    i32 fills;
    i32 intro;
    i32 ending;
    bool newTake;
    PlayerAsk ask;  // register, range, density, drone

    bool any() const;
    void apply(SmartPart& part) const;
};

}  // namespace compose
}  // namespace vx
