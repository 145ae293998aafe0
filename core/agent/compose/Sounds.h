// Sounds for parts: how the assistant says what a track plays. A sound is a
// small JSON object naming a kit, an instrument, a General MIDI program, a
// patch preset, an amp preset, a doubled take and Source settings; or a list
// of such objects, of which the first whose Sound Library sounds are all
// installed on this device wins (so a song can ask for a library kit and fall
// back to the SoundFont).
//
// A sound is checked whole against the track before anything changes (every
// key examined, every problem recorded), then applied through the sound-graph
// edits, each its own step inside the calling tool's step. set_sound is the
// tool; add_part applies a part's "sound" the same way.
//
// One call at a time on the thread that serves the tools, like every compose
// tool.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;
struct JsonValue;
struct Track;

namespace compose {

struct Ctx;
struct Instrument;

// The longest sound list taken; a longer one is refused whole.
constexpr u32 kMaxSoundList = 64;

// What applying a sound did to the track's devices, each a list of device
// labels joined by ", ": the ones it took out, the mix's it put back after a
// preset's chain, and the preset's own reverb or delay left out for the
// track's sends.
struct SoundDevices {
    char replaced[160];
    char kept[160];
    char leftToSends[96];
};

// Checks and applies a sound (an object or a list) to the track. False when
// it was refused (an error recorded); true also when nothing could be applied
// (a note says so). A missing track or a null sound is true with no effect.
// The mix devices on the track stay unless the sound brings its own kind.
bool applySound(Ctx& ctx, unsigned trackId, const JsonValue* sound, SoundDevices* devices = nullptr);

// Checks one sound object against the track, recording every problem under
// `label` ("sound", "sound[2]"). `installed` (true on entry) becomes false
// when one of its "sound:<id>" values is not installed on this device; once
// false, later ids are not asked.
bool soundKnown(Ctx& ctx, const Track& track, const JsonValue* sound, bool* installed, const char* label);

// The first built-in patch preset of the track's family (kit presets for a
// drum track, the others otherwise) whose name holds `name` or is held in it,
// ASCII case ignored; null for a name shorter than 3 bytes or when none does.
const char* nearestPreset(const char* name, bool drumTrack);

// Whether `needle` occurs in `haystack`, bytes compared with bit 5 (0x20)
// ignored; false when either is null or empty.
bool holdsNoCase(const char* haystack, const char* needle);

// The instrument row of that name when it has a patch preset of its own
// ("12-string", "tubular bells"), else null.
const Instrument* builtInSound(const char* name);

// The index of the amp preset of that name (ASCII case ignored), -1 when none.
int ampByName(const char* name);

// The index among all patch presets of the one of that name (ASCII case
// ignored), -1 when none.
int patchPresetByName(const char* name);

// The id of the document's kit library entry keyed `key`, adding one (named by
// the text after "sound:", with a new id and the melodic flag) when missing.
unsigned kitRef(Document& doc, const char* key, bool melodic);

// The set_sound tool: {"track": ..., "sound": ...}.
bool setSound(Ctx& ctx, JsonValue* args);

// The tool's description and input schema for the catalogue.
inline constexpr char kSetSoundDescription[] =
    "Set what a track plays. A sound is an object, or a list of them: the first this device has is used (a Sound "
    "Library sound may not be installed here). Fields: kit (\"sound:kivokit\", \"soundfont\", \"synth\", \"808\", "
    "\"909\"), instrument (\"sound:<id>\", \"soundfont\", \"strings\" for Kivo Strings, \"synth\", or a built-in "
    "sound: \"12-string\", \"12-string electric\", \"tubular bells\", \"church bell\"), program (General MIDI "
    "0\xE2\x80\x93" "127), preset (a patch preset: \"Warm Pad\", \"Sub Bass\", \"Rock Kit\", \"Metal, "
    "Doubled\"\xE2\x80\xA6), amp (an amp preset: Clean, Jazz, Chime, Crunch, Blues Lead, Rock Rhythm, Lead, Metal, "
    "Djent, Metalcore, Bass Drive, \"Clean, Miked\"\xE2\x80\xA6), doubled (a second take on the other side: Kivo "
    "Strings only), params ({setting: value} on its Source).";
inline constexpr char kSetSoundSchema[] =
    R"j({"type": "object", "properties": {"track": {"anyOf": [{"type": "string"}, {"type": "integer"}], )j"
    R"j("description": "its name, or t1, t2)j" "\xE2\x80\xA6" R"j("}, )j"
    R"j("sound": {"anyOf": [{"type": "object", "additionalProperties": true}, {"type": "array", "items": )j"
    R"j({"type": "object", "additionalProperties": true}}], )j"
    R"j("description": "{\"amp\": \"Blues Lead\"} or [{\"kit\": \"sound:kivokit\"}, )j"
    R"j({\"kit\": \"soundfont\", \"program\": 16}]"}}, "required": ["track", "sound"]})j";

}  // namespace compose
}  // namespace vx
