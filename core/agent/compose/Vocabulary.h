// The compose tools' words for parts: roles ("bass", "lead"), the 79 named
// instruments with their General MIDI programs and ranges, tuning words,
// Smart style aliases, the role of an existing track, making a track for an
// instrument, and resolving a tool's track argument ("t2" or a name).
//
// Lookups answer -1, null or 0 for unknown words; only trackRef records an
// error. The tables are constant; nothing here keeps state.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;
struct Editor;
struct JsonValue;
struct Track;

namespace compose {

struct Ctx;

constexpr u32 kRoleCount = 10;
extern const char* const kRoleNames[kRoleCount];

enum InstrumentKind : u8 { kInstrumentFretted = 0, kInstrumentDrums = 1, kInstrumentKeys = 2 };

struct Instrument {
    const char* name;
    u8 kind;     // InstrumentKind, the same numbers as a track's kind
    u8 program;  // General MIDI
    u8 tuning;   // fretted: tuning preset; drums: 0 the kit, 1 percussion
    u8 lowest;   // playable range, MIDI pitches
    u8 highest;
};
constexpr u32 kInstrumentCount = 79;
extern const Instrument kInstruments[kInstrumentCount];

const char* roleName(int role);  // "" above 9
int roleByName(const char* text);  // -1 when none
const char* defaultInstrumentFor(int role);
int tuningByName(const char* text);  // the tuning preset, -1 when none
const Instrument* instrumentByName(const char* text);
// The built-in patch preset a row also gets, else null.
const char* instrumentPreset(const Instrument& instrument);
const Instrument* instrumentForProgram(u8 kind, u8 program);
// Every name in table order joined by ", ", adding names while the text so
// far plus 24 is below `size`. `notesOnly` leaves out the drum rows.
void instrumentNames(char* buffer, u32 size, bool notesOnly = false);
// A track for the instrument (its range, program, tuning and built-in
// sound); the first failing edit result, else 0.
u32 makeInstrumentTrack(Editor& editor, const char* name, const Instrument& instrument, u8 tuningPreset,
                        u32* trackId);
// The keys row whose program a keys track plays, else null.
const Instrument* instrumentOfTrack(const Document& doc, const Track& track);
int roleOfTrack(const Document& doc, const Track& track);
// A Smart style number 1-31 by its name or an alias, else 0.
int smartStyleByName(const char* text);
u32 firstVoice(const Document& doc, u32 trackId);
// The track a text names: a track's name (letter case ignored), else its label
// ("t2" or "2"); null when none.
const Track* trackNamed(const Document& doc, const char* text);
// The track an argument names (by name first, then "t2" or 2), or null after
// recording an error beginning with `label`.
const Track* trackRef(Ctx& ctx, const JsonValue* value, const char* label);

// The keys range a new track of this row gets.
void instrumentKeysRange(const Instrument& instrument, u8* lowest, u8* highest);

}  // namespace compose

// Installs the instrument words into add_track and double.
void composeInstallInstrumentHook();

}  // namespace vx
