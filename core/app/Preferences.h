// Preferences: the one process-wide block of the person's settings, and the
// pins kept inside it.
//
// The embedding application owns the settings screens and their storage; the
// core keeps the block in memory, gives it defaults, clamps every field when the
// block is replaced and applies the side effects the core itself cares about
// (plugins on or off, note-name convention, permission flags for the person's
// files, preferred language). kivo-mcp reads no preferences file: it runs on the
// defaults and, in host mode, switches `mcpHostOn` on through setPreferences.
//
// Threads: no lock. The block is written only by setPreferences and by the
// first call of preferences(), both from the application's main thread; other
// threads (the engine's audio side reading the metronome bytes) read single
// bytes, which is safe because every such field is one byte.
//
// Fields marked "application" are carried for the embedding application: the
// core only defaults and clamps them, so they are named by their place in the
// block. Every flag is a u8 holding 0 or 1, so that a block handed in from C
// with any byte value can be read safely before it is clamped.
#pragma once

#include <type_traits>

#include "core/base/Types.h"

namespace vx {

struct VXPreferences {
    u8 app1;              // 0-2, default 2
    u8 app2;              // 0-7 or 255, default 255
    u8 app3;              // flag, default 1
    u8 app4;              // 0-12, default 0
    u8 app5;              // 0-2, default 1
    u8 stepLength;        // 0-6, default 3: a new Session's caret step length
    u8 app7;              // flag, default 1
    u8 app8;              // flag, default 1
    u8 app9;              // 0-7, default 1
    u8 app10;             // 0-2, default 0
    u8 app11;             // flag, default 1
    u8 app12;             // flag, default 0
    u8 app13;             // flag, default 0
    u8 newSongPage;       // 0 "a4", 1 "letter": new songs' score style "page"
    u8 newSongPartNames;  // 0-3, default 1: new songs' score style "partNames"
    u8 app16;             // 1-4, default 1
    u8 clickVolume;       // metronome level in percent, 0-100, default 100
    u8 clickSound;        // metronome sound 0-4, default 0
    u8 clicksPerBeat;     // metronome subdivision 1-4, default 1
    u8 clickAccent;       // flag, default 1: the first beat of a bar is accented
    u8 clickCompound;     // flag, default 1: compound meters click the dotted beat
    u8 countInClicks;     // flag, default 1: the count-in is heard
    u8 app23;             // flag, default 1
    u8 app24;             // 0, 2-12 or 255, default 255
    u8 app25;             // 1-100, default 100
    u8 app26;             // 0-200, default 40
    u8 app27;             // 0-3, default 0
    u8 app28;             // 0-2, default 0
    u8 app29;             // flag, default 1
    u8 app30;             // flag, default 0
    u8 app31;             // 0-2, default 0
    u8 app32;             // 0-1, default 0
    u8 app33[4];          // four flags, default 0, 1, 0, 0
    u8 app37;             // flag, default 0
    i16 app38;            // -500..500, default 0
    u8 app39[4];          // four flags, default 0, 1, 1, 0
    u8 app43;             // 0-3, default 0
    u8 app44;             // flag, default 0
    u8 noteNames;         // note-name convention 0-4; 0 follows the language
    u8 noteNamesFollow;   // flag handed to the note-name setting with it
    u16 app47;            // 0-2047, default 0
    u16 audioBufferSize;  // 0 or one of kAudioBufferSizes
    u8 app49;             // flag, default 0
    u8 app50;             // 0-8, default 0
    char app51[48];       // text, also cut at a broken UTF-8 sequence
    u8 pinItems[12];      // item + 1 per pinned item, in order; 0 ends the list
    u16 pinOn;            // bit i: the i-th pin is on
    u8 pinsStored;        // flag: the person's own pins are stored
    u8 app55;             // flag, default 0
    u8 keepLocalVersions; // flag, default 1: unlabelled local versions are kept
    u8 app57;             // 1-30, default 7
    u8 pluginsOn;         // flag, default 1: audio plugins may run; first file permission flag
    u8 app59;             // flag, default 1
    u8 mcpHostOn;         // flag, default 0: the MCP host serves connections
    u8 app61;             // flag, default 0
    u8 reserved62;        // left unchanged
    u8 language;          // preferred locale index below l10nLocaleCount()
    u8 reserved64;        // always 0
    char app65[512];
    char app66[160];
    u8 app67;             // flag, default 1
    u8 app68;             // 0-2, default 0
    u8 yourFiles[3];      // flags, default 1: second to fourth file permission flags
    u8 reportOutcomes;    // flag, default 1: the assistant's turn outcomes are logged
    u8 app73;             // 0-2, default 2
    u8 app74;             // low three bits only
    char crashCounts[1024];       // plugin crash counts
    char pluginsOffInSongs[512];  // plugins turned off per song
    char app77[256];
    char app78[512];
    char app79[96];
    u8 app80[3];          // 0-2 each, default 0
    u8 app83;             // flag, default 1
    u8 assistantAsksFirst;  // flag, default 0: the assistant's changes wait as proposals
    u8 app85;             // 0-2, default 0
    u8 app86;             // 0-2, default 0
    char app87[1024];
    char app88[256];
};
static_assert(std::is_standard_layout_v<VXPreferences>, "the block is handed across the C API");
static_assert(std::is_trivially_copyable_v<VXPreferences>, "the block is copied whole");

// The audio buffer sizes the engine accepts; 0 leaves the choice to the device.
inline constexpr u16 kAudioBufferSizes[5] = {64, 128, 256, 512, 1024};

// Fills every field with its default; `letterPage` is the default of newSongPage
// (the application knows the person's paper size, the core does not).
void defaultPreferences(VXPreferences& block, bool letterPage);
// Clamps every field to its valid range and normalises the stored pins.
void sanitizePreferences(VXPreferences& block);
// The process-wide block; filled with the defaults (A4 page) on first use.
const VXPreferences& preferences();
// Replaces the process-wide block with a clamped copy of `block` and applies the
// side effects: plugins changed, note names, file permissions, preferred locale.
void setPreferences(const VXPreferences& block);

// Walks the zero-terminated text from its start and zeroes everything from the
// first byte that does not begin a complete, well-formed UTF-8 sequence to the
// end of `capacity`. ASCII passes unchanged.
void cutAtBrokenUtf8(char* text, u64 capacity);

// The four process-wide permission flags for the person's files (all 1 at
// start) and their generation (1 at start). Setting them to other values
// replaces all four and increments the generation; the core never reads them,
// the embedding application's file access watches the generation.
void yourFilesSetAllowed(bool a, bool b, bool c, bool d);
bool yourFilesAllowed(u32 index);  // index 0-3
u32 yourFilesGeneration();

// Links to parts of the core that live above this layer. The preferences call
// through them when set; each stays null until its part installs itself, and
// kivo-mcp installs none.
struct PreferencesHooks {
    // The engine: plugins were switched on or off, so patches holding plugins
    // are compiled again.
    void (*pluginsChanged)();
};
extern PreferencesHooks gPreferencesHooks;

// --- Pins ---------------------------------------------------------------------
//
// Up to 12 items the person pinned to the application's sidebar or title bar,
// each with an on bit. Items run 0-20; 9, 17 and 19 are never pinnable, and 12
// only while the cloud feature is offered.

inline constexpr u32 kPinCapacity = 12;
inline constexpr u32 kPinMaxItem = 20;
inline constexpr u8 kPinCloudItem = 12;

struct PinList {
    u8 items[kPinCapacity];
    u16 on;  // bit i: items[i] is on
    u8 count;

    void clear();
    // Appends the item; false (list unchanged) for an item above 20, an item
    // never pinnable, an item already listed, or a full list.
    bool pin(u32 item, bool isOn);
};

// Clears the list and pins item 7 (off); unless `variant` is 2, also item 12
// (off) while the cloud feature is offered.
void defaultPins(u32 variant, PinList& list);
// The pins stored in the block, or the default pins while none are stored.
void appPins(const VXPreferences& block, u32 variant, PinList& list);
// Writes the list into pinItems and pinOn and marks the pins as stored.
void storePins(const PinList& list, VXPreferences& block);

}  // namespace vx
