// Sound defaults: what a new or imported song sounds like before anyone touches
// its mixer, and the amp presets that go with a guitar's program.
//
// Amp presets (AmpPresets.h) are chosen from a General MIDI program or from the
// amp codes and names Guitar Pro files carry. The builders (apply...) write
// straight into a document that is being made, with no history, and skip what
// does not fit (a full chain, a full graph). The edits (set...) open their own
// labelled step and answer an EditResult (Editor.h).
//
// The embedding application may choose a default drum kit and default sampled
// instruments by filling the g... tables below before any song is built; they
// are plain process-wide values read without locks. Left empty (as kivo-mcp
// leaves them) the default kit and instruments never apply. One thread at a
// time, together with the Document.
#pragma once

#include "core/base/Types.h"
#include "core/edit/SoundOps.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;
struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

// Results of the preset lookups besides an index 0 to 21.
constexpr i32 kNoAmp = -1;             // no amp, or the amp is bypassed
constexpr i32 kAmpByHand = -2;         // an amp whose settings match no preset
constexpr i32 kNoGuitarProAmp = -3;    // nothing in a Guitar Pro sound matched

// Drive levels of a Guitar Pro sound.
enum GuitarProDrive : u32 { kDriveNone = 0, kDriveOverdrive = 1, kDriveDistortion = 2, kDriveMetal = 3, kDriveFuzz = 4 };

// Default instrument roles.
enum InstrumentRole : u32 { kRoleGuitar = 0, kRoleBass = 1, kRolePiano = 2, kRoleNone = 3 };
constexpr u32 kInstrumentRoles = 3;

// --- Host tables ----------------------------------------------------------------------------

// Bit 0: a default drum kit is chosen.
extern u8 gDefaultSet;
// Its drum source (DrumSourceKind); 1, the SoundFont kit, until set.
extern u8 gDefaultSource;
// A sample kit's key in the sound library and its name.
extern char gDefaultKey[512];
extern char gDefaultName[64];
// Per role: the instrument's key (empty: no default; "soundfont": play the
// SoundFont), its name, and 1 when it carries its own amp sound.
extern char gInstrumentKey[kInstrumentRoles][512];
extern char gInstrumentName[kInstrumentRoles][64];
extern u8 gInstrumentAmped[kInstrumentRoles];

// --- Preset lookups ---------------------------------------------------------------------------

// The amp preset of a General MIDI guitar program (0-based); -1 for the muted
// guitar and every program that is no electric guitar.
i32 ampPresetForProgram(u32 program);
// The drive level of a Guitar Pro effect code "E01" to "E14"; 0 otherwise.
u32 guitarProDrive(const char* code);
// The preset of a Guitar Pro amp code "Axx" at a drive level (above 4 counts as
// 0); on a bass, "Bass Drive" for any drive. -3 when nothing matches.
i32 ampPresetForGuitarPro(const char* code, u32 level, bool bass);
// The preset of a Guitar Pro 5 sound name: the amp from the start of the name,
// the drive from the words after " - ". -3 when nothing matches.
i32 ampPresetForGuitarPro5(const char* name, bool bass);
// Whether `word` occurs in `text` not touching an ASCII letter on either side,
// ASCII letters compared without regard to case. False when either is null or
// the word is empty.
bool containsWord(const char* text, const char* word);

// The preset of the track's first amp node: -1 without one or when it is
// bypassed, -2 when its first 23 parameters match no preset bit for bit.
i32 trackAmpPreset(const Document& doc, u32 trackId);
// The default instrument role of a track.
u32 defaultInstrumentRole(const Track& track);

// --- Builders: no history ---------------------------------------------------------------

// Appends an amp node with preset `index` to the track's chain; nothing for an
// index outside 0 to 21 or when the chain is full.
void applyAmpPreset(Document& doc, u32 trackId, i32 index);
// The program's amp on every fretted track that has none and does not play the
// SoundFont.
void applyProgramAmps(Document& doc);
// A "Room" reverb bus with sends from the tracks and a bus compressor on the
// master; nothing when the master has a graph or the song has a bus.
void applyDefaultMix(Document& doc);
// The host's default drum kit on a drum track with a snare or kick lane.
void applyDefaultDrumKit(Document& doc, u32 trackId);
// The host's default instrument on each track of a role that has none.
void applyDefaultInstruments(Document& doc);
// All of the above, in that order.
void applyDefaultSound(Document& doc);

// --- Edits --------------------------------------------------------------------------------

// Preset `index` on the track's amp, adding and enabling it as needed, in a
// step labelled with the preset's name. Index -1 removes the amp ("Remove
// Effect"; nothing without one). kEditBadArgument for a missing track or
// another index.
EditResult setTrackAmpPreset(Editor& editor, u32 trackId, i32 index);
// "Change Instrument": the program, and on a fretted track the amp of the new
// program when the amp was off or still the old program's preset. An amp set by
// hand stays.
EditResult setTrackProgramAndAmp(Editor& editor, u32 trackId, u32 program);
// The host's default drum kit on the track (as applyDefaultDrumKit, undoably);
// kEditDone and nothing when it does not apply.
EditResult setDefaultDrumKitOn(Editor& editor, u32 trackId);

}  // namespace vx
