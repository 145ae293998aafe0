// write_part: the assistant's notes into a track as one clip. The notes come
// as a compose text or, on a drum track, as a drum-pattern grid; the clip goes
// to a section of the form (or a bar), is fretted as a player would play it,
// checked against what the instrument reaches, stretched to the section's end
// and placed again, linked, in other sections.
//
// Every check runs before the first change; a refusal is an error of the
// call, and the compose frame then rolls the whole step back, so a part is
// written whole or not at all. Notes, bends, rolls and graces that do not fit
// are notes of the answer and the rest of the part stands. writePartOn is the
// one routine that also writes parts for the other compose tools. Runs on the
// caller's thread inside the frame's history step.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct JsonValue;
struct Track;

namespace compose {

struct Ctx;
struct ParsedText;

extern const char kWritePartDescription[];
extern const char kWritePartSchema[];

// The write_part tool: resolves "track" and writes the part.
bool writePart(Ctx& ctx, JsonValue* args);
// Writes one part into the track with id `trackId` from write_part's
// arguments ("track" is not read). True when no error was recorded by the end;
// false at once when the track does not exist.
bool writePartOn(Ctx& ctx, u32 trackId, JsonValue* args);

// Records the error for the pitched notes outside `lowest`..`highest`: each
// note with the octave that fits, and where one octave moves the whole line
// in, `text` moved (when given) as the text to send. `what` is "range" or
// "reach". Nothing is recorded when every note fits.
void rangeError(Ctx& ctx, const ParsedText& parsed, const Track& track, int lowest, int highest, const char* what,
                const char* text);
// Deletes the voice's clip instances that lie wholly inside [from, to); false
// after an error beginning with `label` when one lies only partly inside.
bool clearRegion(Ctx& ctx, u32 voiceId, i64 from, i64 to, const char* label);
// The bar length the drum-pattern reader asks for: `user` points to the part's
// bar length, which every bar from 1 on has.
bool patternBarLength(void* user, int bar, long long* length, char* error, unsigned size);

}  // namespace compose
}  // namespace vx
