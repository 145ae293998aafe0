// Outside plugins: each entry is one plugin instance of a song, named by its
// PluginIdentity, with the state blobs the plugin host saved for it.
//
// The library owns every entry and its blobs on the allocator given to init.
// One document's, one thread at a time. Entries are never removed one by one.
#pragma once

#include "core/base/Array.h"

namespace vx {

enum : u8 { kPluginVst3 = 1, kPluginAu = 2, kPluginClap = 3 };
// The format keys by format number; 0 has none.
extern const char* const kFormatKeys[4];

// An outside plugin's identity; stored raw in the song image, so its layout is
// fixed. Every text holds a NUL inside its field with zeros after it.
struct PluginIdentity {
    u8 format;  // kPluginVst3, kPluginAu or kPluginClap
    u8 reserved[3];
    char plugin[96];  // the plugin's identifier in its format; required
    char name[64];    // required
    char vendor[64];
    char version[32];
};
static_assert(sizeof(PluginIdentity) == 260, "PluginIdentity is stored raw");

// The key of formats 0-3 ("" for 0); "" for other values.
const char* pluginFormatKey(u8 format);
// 1-3 for "vst3", "au", "clap"; 0 for anything else and null.
u8 pluginFormatOf(const char* text);
// A zeroed identity with the format as given and each text cut to its field
// without splitting a character.
PluginIdentity makePluginIdentity(u8 format, const char* plugin, const char* name, const char* vendor,
                                  const char* version);
// Format 1-3, reserved bytes 0, plugin and name not empty, every text clean.
bool isPluginIdentityValid(const PluginIdentity& identity);
// The same format and plugin identifier.
bool samePlugin(const PluginIdentity& a, const PluginIdentity& b);

// State and controller blobs together.
inline constexpr u64 kPluginMaxStateBytes = 67108864;  // 64 MiB
inline constexpr u32 kPluginMaxPins = 8;

struct PluginEntry {
    u32 id;
    u32 stateVersion;  // the state revision, at least 1
    PluginIdentity identity;
    u8* state;  // alignment 16
    u8* controller;
    u32 stateBytes;
    u32 controllerBytes;
    char preset[64];     // the preset name; empty for none
    u32 presetVersion;   // the state revision at which the preset was set
    u32 presetIndex;     // kept only with a preset name
    u8 presetKind;       // kept only with a preset name
    u8 pinCount;         // at most 8
    u8 face;             // 1: the pinned parameters are shown
    u8 reserved;
    u32 pins[kPluginMaxPins];  // pinned parameter ids

    // A preset is set and the state moved on since.
    bool presetEdited() const;
};

struct PluginLibrary {
    Allocator* alloc;
    Array<PluginEntry*> entries;
    u32 nextId;

    // An empty library on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    // Frees every entry with its blobs.
    void clear();
    // Frees everything; safe on a zeroed library.
    void destroy();

    PluginEntry* find(u32 id);
    const PluginEntry* find(u32 id) const;

    // A new entry with copies of both blobs; `revision` 0 means 1, `id` 0 the
    // next id. 0 for an invalid identity, a length without bytes, more than
    // 64 MiB together, a taken id or no memory.
    u32 add(const PluginIdentity& identity, const void* state, u32 stateLength, const void* controller,
            u32 controllerLength, u32 id, u32 revision);
    // Replaces both blobs and gives the state revision `revision` (0: one more
    // than before). The same blobs again change nothing (a non-zero revision is
    // still stored) and give false, as does a missing entry, a length without
    // bytes, more than 64 MiB together or no memory.
    bool setState(u32 id, const void* state, u32 stateLength, const void* controller, u32 controllerLength,
                  u32 revision);
    // Sets the preset name (null: none); kind and index are kept only with a
    // name. An edited preset is recorded one revision behind the state.
    bool setPreset(u32 id, const char* name, u8 kind, u32 index, bool edited);
    // Pins the first eight of `pins` when shown; none when not.
    bool setPins(u32 id, const u32* pins, u32 count, bool shown);
};

// Equal state and controller blobs.
bool sameState(const PluginEntry& a, const PluginEntry& b);

// Zeroes the field of `size` bytes and copies at most size - 1 bytes of `text`
// (null: empty) without splitting a UTF-8 character.
void put(char* out, u32 size, const char* text);

}  // namespace vx
