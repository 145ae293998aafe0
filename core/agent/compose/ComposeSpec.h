// compose_song's spec once read and checked: what the building steps take
// from the reading (ComposeSong.cpp) to the building (ComposeSteps.cpp).
#pragma once

#include "core/agent/compose/Keys.h"
#include "core/base/Types.h"

namespace vx {

struct Arena;
struct JsonValue;

namespace compose {

struct Ctx;

// The most parts a recipe's intensities gather, the most intensities, the
// most parts and variations a spec may ask for, the template tracks.
constexpr u32 kGatheredParts = 48;
constexpr u32 kIntensities = 8;
constexpr u32 kSpecParts = 48;
constexpr u32 kSpecVary = 64;
constexpr u32 kTemplateTracks = 16;

struct Spec {
    Arena* arena;       // the call's: the spec and the tools' arguments live there
    JsonValue* merged;  // the spec to build, an object
    bool validateOnly;
    // The recipe's intensities as layers: their names (first letter upper
    // case), and for each part of the merged spec the intensities it plays in
    // (bit i) and the part whose pan it takes (-1 none). Count 0: none.
    u32 intensityCount;
    char intensities[kIntensities][32];
    u8 playsIn[kSpecParts];
    i8 echoes[kSpecParts];
    // The song's key and how written parts move into it.
    KeyRef songKey;
    char formKey[16];     // the key set_form gets; empty: the spec's own (or none)
    const char* version;  // "major", "minor" or another set's name; null without sets
    JsonValue* songSet;   // the charts set_chords writes; null: none
    bool moveLines;
    LineMap map;
    JsonValue* formArgs;  // set_form's arguments
    // A track with content keeps the song from being built (its name).
    bool blocked;
    char blockingName[48];
    // Empty tracks the song came with, deleted before building.
    u32 templateCount;
    u32 templateTracks[kTemplateTracks];
};

// JSON built for the tools the steps run: a new empty object or array, a
// string copied into the arena, a number; a JsonList appends members (or
// items, key null) to a new container as shallow copies of their values.
JsonValue* jsonNew(Arena& arena, u8 kind);
JsonValue* jsonText(Arena& arena, const char* text);
JsonValue* jsonNumber(Arena& arena, f64 number);
struct JsonList {
    Arena& arena;
    JsonValue* container;
    JsonValue* last;
    JsonList(Arena& a, u8 kind);
    void add(const char* key, const JsonValue* value);
};

// Builds the song the spec describes on the Ctx's song (the steps after the
// checks); false when a step failed.
bool buildSong(Ctx& ctx, Spec& spec);

}  // namespace compose
}  // namespace vx
