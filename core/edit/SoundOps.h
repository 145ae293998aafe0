// What a track sounds like, and where its sound goes: the source a track plays
// (built-in sound, sampled instrument, drum synth or kit), its takes, the
// song's buses and the tracks' sends to them.
//
// A track's sound is its source node (its "takes" and "kit" parameters,
// Patch.h) together with the track's SoundFont and synth flags; a kit or
// instrument id names an entry of the song's KitLibrary. Each edit opens its
// own labelled step (History.h), so it is one undo step or part of a caller's
// step, checks its arguments before its first write and answers an EditResult
// (Editor.h): kEditBadArgument for a bad argument or a missing row,
// kEditRejected for a limit. Graph rows go through the history writer of the
// graph edits (PatchOps.h). One thread at a time, together with the Document.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"

namespace vx {

struct Document;
struct Editor;
enum EditResult : u32;  // core/edit/Editor.h

// Tells whether a sampled instrument, named by its key in the sound library,
// already carries an amplified sound (the application passes soundKeyAmped).
using AmpedPredicate = bool (*)(const char* key);

enum DrumSourceKind : u8 {
    kDrumSynth = 0,
    kDrumSoundFont = 1,
    kDrumSampleKit = 2,  // a KitLibrary entry
};
enum BuiltInSound : u8 {
    kSoundPlucked = 0,  // the plucked-string guitar: fretted tracks only
    kSoundSoundFont = 1,
    kSoundSynth = 2,
};

constexpr u32 kMaxBuses = 8;
constexpr u32 kBusNameBytes = 31;  // without the NUL

// --- Queries ------------------------------------------------------------------------------

// The source's "takes" is 1.5 or more; false without a source node.
bool isTrackDoubled(const Document& doc, u32 trackId);
// The source's kit on a track that is not a drum track; 0 without a source.
u32 trackInstrument(const Document& doc, u32 trackId);
// The source's kit on a track whose source has more than one port (a drum
// track); 0 otherwise.
u32 trackKit(const Document& doc, u32 trackId);

// Zeroes the bus's name and copies at most 31 bytes of `name`, cut at a
// character boundary.
void nameBus(Bus& bus, const char* name);

// --- Sources -------------------------------------------------------------------------------

// "Double-Track" (two takes) or "Single Take" (one). A quad-tracked track
// already counts as doubled and keeps its three takes. Creates the patch when
// doubling a track that has none.
EditResult setTrackDoubled(Editor& editor, u32 trackId, bool doubled);
// "Drum Synth" (kind 0), "SoundFont Kit" (1) or "Choose Kit" (2) on a drum
// track. Kinds 0 and 1 clear the kit and set the SoundFont flag to (kind 1);
// kind 2 plays `kit`, which must be in the KitLibrary, and leaves the flag.
// kEditRejected for a kit id a parameter cannot hold exactly.
EditResult setTrackDrumSource(Editor& editor, u32 trackId, u32 kind, u32 kit);
// The drum synth with General MIDI drum program 0, 24 ("909 Kit") or 25
// ("808 Kit"), in one step under that label ("Drum Synth" for 0).
EditResult setTrackDrumMachine(Editor& editor, u32 trackId, u32 program);
// "Choose Instrument": the sampled instrument `instrument` (a KitLibrary entry of
// the instrument kind) on a track that is not a drum track; "Built-In Sound":
// instrument 0 clears it. Nothing when it is already so.
EditResult setTrackInstrument(Editor& editor, u32 trackId, u32 instrument);
// setTrackInstrument under the same labels; when the instrument's amped flag
// (from `amped`, null: never amped) differs from the old one's, the track's
// amps are bypassed (amped) or enabled in the same step.
EditResult chooseTrackInstrument(Editor& editor, u32 trackId, u32 instrument, AmpedPredicate amped);
// "Play the Synth" (sound 2) or "Change Sound": clears the sampled instrument
// (the amps follow, as in chooseTrackInstrument) and plays the built-in sound.
// The plucked-string guitar only on fretted tracks; never on drum tracks.
EditResult setTrackBuiltInSound(Editor& editor, u32 trackId, u32 sound, AmpedPredicate amped);

// --- Buses and sends --------------------------------------------------------------------

// "Add Bus": a bus at volume 100 named `name` (null or empty: "Bus 1", "Bus 2",
// ... the first no bus has), with an effect of `effectType` (0: none) on its
// chain; a send effect comes back fully wet (dry off, mix 100). `busId` (may be
// null) is set to 0 first, then to the new bus. kEditBadArgument for an effect
// type that does not exist or is an end; kEditRejected when the song has 8
// buses.
EditResult addBus(Editor& editor, const char* name, u32 effectType, u32* busId);
// "Remove Bus": the bus with its sends and its graph.
EditResult removeBus(Editor& editor, u32 busId);
// "Send Level": the track's send to the bus at `level` (0 removes it).
// kEditBadArgument for a missing track or bus or a level outside 0 to 127.
EditResult setSend(Editor& editor, u32 trackId, u32 busId, int level);

}  // namespace vx
