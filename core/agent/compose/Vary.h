// vary: what one track plays in chosen sections changed by a named rule, so
// a section can lift or drop without the part being rewritten. A section's
// part is written notes (a clip of the track there) or a Smart part; each
// rule does what fits the kind, or refuses with what to do instead. A written
// clip reaching past the section is cut at its edges and a linked one made its
// own first, so only the chosen section changes. One call is one undoable
// step; runs on the caller's thread inside the compose frame's step.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Editor;
struct Document;
struct JsonValue;
struct Track;

namespace compose {

struct Ctx;
struct ComposeSection;

extern const char kVaryDescription[];
extern const char kVarySchema[];

constexpr u32 kHowCount = 11;
// The rules in index order: busier 0 … syncopate 10.
extern const char* const kHows[kHowCount];
// The drum elements of fill_end, one a sixteenth: snare ×2, high, mid and
// floor tom ×2 each.
extern const u8 kFill[8];

// A note of a written clip, copied before the clip is rewritten.
struct NoteCopy {
    i64 start;   // ticks in the clip content
    i64 length;
    u8 string;   // 0 without a string
    u8 fret;
    u8 pitch;
    u8 velocity;
    u32 articulation;
};

bool vary(Ctx& ctx, JsonValue* args);
// The rule a word names, -1 when none.
int howByName(const char* word);
// The clip instance of the track's written notes in the section: the first
// starting inside it, else the first reaching into it; 0 when none.
unsigned writtenIn(Document& doc, unsigned trackId, const ComposeSection& section);
// Writes a copied note into a clip content as the track's kind takes it.
void addCopy(Editor& editor, unsigned contentId, const Track& track, const NoteCopy& copy);

}  // namespace compose
}  // namespace vx
