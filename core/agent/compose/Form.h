// The song form tool (set_form): tempo, meter, key and the sections in play
// order, each with a length and an energy. On a song without parts the form
// is written from scratch (markers coloured by energy, one chords clip per
// section, repeats linked); on a song with parts it is edited in place,
// keeping every part, each change told. Optionally the song is made to loop.
//
// Runs inside the compose frame's one transaction; one call at a time.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;
struct JsonValue;

namespace compose {

struct Ctx;

extern const char* const kSetFormDescription;
extern const char* const kSetFormSchema;

// The most sections and bars a form may have.
constexpr u32 kFormSections = 64;
constexpr u32 kFormBars = 400;

bool setForm(Ctx& ctx, JsonValue* args);
// Absent: 4/4 and true; a string "N/D" whose numbers make a valid meter;
// anything else false.
bool parseMeter(const JsonValue* value, u32* numerator, u32* denominator);
// loop: true after a form: makeLoopable with the turnaround given.
void loopAfterForm(Ctx& ctx, JsonValue* args);
// The chords track's id, 0 when the song has none.
u32 chordsTrackId(const Document& doc);

}  // namespace compose
}  // namespace vx
