// read_reference: the assistant's reading of a reference the song keeps. It
// opens the reference (hearing a recording first when it has not been heard)
// and writes one plain-text outline: size, meters and tempos, key, what was
// heard, parts and sections, the harmony a box a bar with the same bars as
// degrees, and the melody's analysis with the melody as kivo-text.
//
// Not reentrant: while it writes, the reading key (gSpell) is process-wide and
// every pitch of the outline is spelled through it. It runs on the song's
// thread, one call at a time.
#pragma once

#include "core/agent/proposals/AgentSong.h"
#include "core/base/Types.h"

namespace vx {

struct Document;
struct JsonValue;
struct RefKey;

// The key pitches are spelled in while an outline is written; null otherwise.
extern const RefKey* gSpell;

// Writes the answer into the song's answer text (emptied first, terminated);
// true when the call is to be reported as an error. `args` may be null.
bool referenceTool(AgentSong& song, const JsonValue* args);

// A pitch's name: in the reading key while one is set, else in the song's key
// at the tick. `out` holds 8 bytes.
void pitchText(const Document& doc, i64 tick, int pitch, char* out);

}  // namespace vx
