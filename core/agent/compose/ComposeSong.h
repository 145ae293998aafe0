// compose_song: a whole song from one spec in one undoable step. The spec is
// the assistant's own or a recipe's with the assistant's changes over it (a
// variant, or every intensity gathered for layers; a form of its own, to
// which the recipe's chords, parts and variations are fitted). Every check of
// the spec runs before anything is built; then the other compose tools run in
// a fixed order inside the frame's one transaction (form, chords, parts,
// variations, loop or final chord, mix, layers), each answer nested under its
// own key, each error prefixed with the step it came from. A failing step
// fails the call and the frame rolls the whole song back.
//
// The step prefixes live in process-wide scratch: one call at a time.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Arena;
struct Document;
struct JsonValue;

namespace compose {

struct Ctx;

extern const char* const kComposeSongDescription;
extern const char* const kComposeSongSchema;

bool composeSong(Ctx& ctx, JsonValue* args);

// Names left out by fitting a recipe to a form, each once, joined by ", "
// within 160 bytes.
struct LeftOut {
    char text[160];
    u32 length;
    void add(const char* name);
};

// Whether a section selection names sections a form (set_form's list) has:
// "all" does; otherwise the name before "#" (47 bytes at most), ignoring
// ASCII case, at least as many times as the occurrence after it (1 without).
bool sectionInForm(const JsonValue* form, const char* selection);
// The chart sets of `chords` (or the one set it is) keeping only the charts
// whose section, before any "#", the form has; the names left out go to
// `left`. Never changes `chords`: a new object when anything is left out.
JsonValue* chordsForForm(Arena& arena, JsonValue* chords, const JsonValue* form, LeftOut* left);
// A part fitted to the form: its Smart sections and written entries (with
// their repeat_in) only as far as they name the form's sections. A part
// whose Smart sections are all left out loses its Smart part; a part left
// with nothing to play is null.
JsonValue* partsForForm(Arena& arena, JsonValue* part, const JsonValue* form, LeftOut* left);

// Checks that every part stays in its instrument's range and can be played
// where it is written (Smart parts realised on a copy first). `out` is
// emptied and gets one line per problem; true when there is none.
bool composeCheckParts(Document& doc, Array<char>* out);

}  // namespace compose
}  // namespace vx
