// The built-in drum vocabulary.
//
// A drum track stores no MIDI notes: each of its lanes (at most 16) plays one
// drum element, and a drum note's string is the lane and its fret the element's
// technique. Elements 0 to 51 are named instruments with up to four techniques
// each; elements 128 to 255 are note lanes that stand for raw MIDI notes 0 to
// 127; 52 to 127 do not exist. Element numbers are stored in songs and never
// change.
//
// Everything here is constant except the note lanes, which are built once per
// process into static storage by prepareDrumElements (Document::init calls it;
// drumElementDef builds them on demand as well). Building takes no lock, so the
// first document must be made before any concurrent use. No function here
// allocates or fails; lookups answer null, -1, 255 or false.
#pragma once

#include "core/base/Types.h"
#include "core/model/Rows.h"

namespace vx {

// --- Elements ----------------------------------------------------------------------

constexpr u32 kDrumElementCount = 52;     // named elements 0 to 51
constexpr u32 kDrumNoteLaneFirst = 128;   // element 128 + n plays MIDI note n
constexpr u32 kDrumTechniqueSlots = 5;
constexpr u32 kDrumLaneCount = 16;        // lanes a drum track can have
constexpr u8 kNoChokeTechnique = 255;

// Element groups.
enum : u8 {
    kDrumGroupKit = 0,  // kit drums and hi-hats
    kDrumGroupCymbals = 1,
    kDrumGroupHand = 2,
    kDrumGroupStruck = 3,
    kDrumGroupShakers = 4,  // shakers and scrapers
    kDrumGroupEffects = 5,
    kDrumGroupNoteLanes = 6,
};

// Sound kinds the choke rules look at; the other kinds (0 to 26) only matter to
// the drum instruments.
enum : u8 {
    kDrumKindOpenHiHat = 6,      // cut by any other stroke on its choke group
    kDrumKindRingingCymbal = 10,
    kDrumKindChoke = 11,         // stops the ringing cymbal hits of its lane
};

struct DrumTechnique {
    const char* name;
    u8 letter;    // ASCII mark of the stroke in drum notation ('o', 'x', '#', ...)
    u8 midiNote;  // the General MIDI percussion note it plays
    u8 code;      // 0 to 7, read by the score views
    u8 kind;      // sound family 0 to 26, read by the drum instruments
    u8 flam;      // 1: a soft stroke ahead of the main one; never a target of drumSlotForNote
};

struct DrumElement {
    const char* key;        // the lane's "element" in song.json
    const char* shortName;  // two or three letters
    const char* label;
    u8 group;
    u8 techniqueCount;  // 1 to 4
    u8 chokeGroup;      // 1 for the hi-hat and its pedal, else 0
    f32 frequency;      // fundamental of the built-in sounds in Hz, 0 when none
    DrumTechnique techniques[kDrumTechniqueSlots];  // slots past the count are zero
};

// Builds the note lanes 128 to 255 once per process; later calls do nothing.
void prepareDrumElements();

// The element numbered n (0 to 51 or 128 to 255), null for any other number.
const DrumElement* drumElementDef(u32 n);

// The element whose key equals `key`; else 128 + n for "note-" followed by the
// decimal digits of one number n below 128 (so "note-60" gives 188); else -1,
// also for null.
i32 drumElementByKey(const char* key);

// The index of the element's first choke technique (kind 11); kNoChokeTechnique
// when it has none or does not exist.
u8 chokeTechnique(u32 element);

// --- Note mappings -----------------------------------------------------------------

// The element and technique that play a General MIDI drum note: a few aliases,
// then the first non-flam technique of elements 0 to 51 playing that note, else
// the note lane with technique 0. Notes of 128 and above count modulo 128.
void drumSlotForNote(u8 midiNote, u8* element, u8* technique);

// The element and technique of a Guitar Pro drum articulation number; false,
// leaving the outputs unchanged, for a number the table does not know.
bool drumSlotForGuitarPro(u32 note, u8* element, u8* technique);

// Chooses lanes for a set of elements. `used` holds 256 flags, one per element
// number (52 to 127 are ignored). The Standard Kit's elements come first in kit
// order, the whole kit when there is room for it and for every other used
// element; then the other used elements in ascending number. Writes at most
// `capacity` lanes and returns their count; `overflow` (may be null) gets the
// number of elements that found no room. With nothing used, one crash lane.
u32 drumLanesFor(const u8* used, u8* lanes, u32 capacity, u32* overflow);

// --- Kits --------------------------------------------------------------------------

using DrumKitId = u32;
enum : DrumKitId { kKitStandard = 0, kKitPercussion = 1 };
constexpr u32 kKitCount = 2;

struct DrumKit {
    const char* name;
    u32 laneCount;
    u8 elements[kDrumLaneCount];  // the lanes of a new drum track, in order
};

extern const DrumKit kKits[kKitCount];

// The kit numbered `id`; the Standard Kit for any id above 1.
const DrumKit& drumKit(DrumKitId id);

// --- Stems -------------------------------------------------------------------------

// A drum track plays into 8 grouped stems (layout 0) or 16 detailed ones
// (layout 1); any layout but 1 counts as grouped.
enum : u8 { kStemsGrouped = 0, kStemsDetailed = 1 };

u32 drumStemCount(u8 layout);
// The stem an element plays into; elements without a stem of their own (and
// numbers that are no element) share the "other" stem.
u32 drumStemOf(u8 layout, u32 element);
// The grouped stem a detailed stem belongs to; 5 ("other") above 15.
u32 drumStemGroup(u32 detailedStem);

// --- Lane mix ----------------------------------------------------------------------

enum : u8 { kDrumMixMuted = 1, kDrumMixSolo = 2 };

// Volume 100, pan 0, tune 0, decay 64, no flags.
DrumMix defaultDrumMix();
// The amplitude of a lane volume: (volume / 100) squared, 40 dB per decade of
// volume; 0 for 0, 1 at 100.
f32 drumMixGain(u8 volume);

}  // namespace vx
