// Patch presets: whole sounds for a channel, each a sound graph in patch JSON
// with a name and a family.
//
// The 63 built-in presets come first (guitar and bass effect chains, synthesizer
// sounds, drum kit layouts); the user presets the embedding application
// registers follow them. A built-in's JSON is generated from compact tables the
// first time it is asked for and kept for the life of the process, so callers
// may hold the text.
//
// The cache and the user table are process-wide without locks: every call comes
// from the one editing thread.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

enum PatchPresetFamily : u8 {
    kPresetEffects = 0,  // a chain for a guitar, bass or other pitched source
    kPresetSynth = 1,    // the track plays the synthesizer
    kPresetKit = 2,      // a layout for a drum track's 16-port source
};

// A preset the embedding application registers: a terminated name and its
// patch JSON, which the application keeps alive and unchanged while registered.
struct UserPatchPreset {
    char name[48];
    const char* json;
};

constexpr u32 kBuiltinPatchPresets = 63;
constexpr u32 kMaxUserPatchPresets = 128;
// Room for one built-in preset's generated JSON.
constexpr u32 kPatchPresetJsonBytes = 8192;

// The host's presets; kivo-mcp registers none.
extern UserPatchPreset gUser[kMaxUserPatchPresets];
extern u32 gUserCount;

// 63.
u32 builtinPatchPresetCount();
// The built-ins plus the user presets.
u32 patchPresetCount();
// The built-in's untranslated name or the user preset's name; "" past the list.
const char* patchPresetName(u32 index);
// A built-in's name translated (context "a sound preset"); a user preset's
// name; "" past the list.
const char* patchPresetShownName(u32 index);
// A built-in's family; for a user preset kit, synth or effects as its JSON
// says; effects past the list.
u8 patchPresetFamily(u32 index);
bool isSynthPatchPreset(u32 index);
// The preset's patch JSON; "" past the list. A built-in's text lives as long as
// the process.
const char* patchPresetJson(u32 index);

// Puts the preset on a track or bus (owner 0: the master) as one undo step,
// labelled with the preset's name. kEditBadArgument for an index past the
// list, a family that does not suit the owner's source (a kit needs a drum
// track's many ports, anything else one port) or JSON that does not decode; a
// synth preset on a pitched track that is not playing the synthesizer switches
// it in the same step. Otherwise the result of the graph replacement.
EditResult applyPatchPreset(Editor& editor, u32 owner, u32 index);

}  // namespace vx
