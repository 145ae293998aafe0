/*
 * Stores plugin entries, each an identity with two byte blobs (state and controller), a preset
 * note and pins. The library copies the blobs on the way in and frees them itself, always with the
 * length they were allocated with. setState raises the entry's stateVersion when the bytes change,
 * and setPreset notes that version, so presetEdited can tell by comparing the two numbers. The
 * list holds pointers to entries allocated one by one, so a pointer from find is good only until
 * clear or destroy frees the entry.
 */
#include "core/model/PluginLibrary.h"

#include <cstring>

#include "core/model/Library.h"

namespace vx {

// Indexed by format number; place 0 is the empty key of no format.
const char* const kFormatKeys[4] = {"", "vst3", "au", "clap"};

namespace {

constexpr u64 kBlobAlign = 16;

// A null pointer is accepted only with length 0. The sum is made in 64 bits, since two large
// 32-bit lengths could wrap to a small total and pass the limit.
bool blobsFit(const void* state, u32 stateLength, const void* controller, u32 controllerLength) {
    if (stateLength && !state) return false;
    if (controllerLength && !controller) return false;
    return u64(stateLength) + controllerLength <= kPluginMaxStateBytes;
}

// A copy of a blob; an empty blob is null and counts as copied.
bool copyBlob(Allocator* alloc, const void* bytes, u32 length, u8** out) {
    *out = nullptr;
    if (length == 0) return true;
    *out = static_cast<u8*>(allocBytes(alloc, length, kBlobAlign));
    if (!*out) return false;
    std::memcpy(*out, bytes, length);
    return true;
}

bool sameBlob(const u8* a, u32 aLength, const void* b, u32 bLength) {
    // The length test comes first, so two empty blobs are equal without memcmp being given their
    // null pointers.
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

void freeBlobs(Allocator* alloc, PluginEntry* entry) {
    // freeBytes needs the sizes, so the counts must still match the blobs here and are cleared
    // only afterwards.
    freeBytes(alloc, entry->state, entry->stateBytes);
    freeBytes(alloc, entry->controller, entry->controllerBytes);
    entry->state = nullptr;
    entry->controller = nullptr;
    entry->stateBytes = 0;
    entry->controllerBytes = 0;
}

void freeEntry(Allocator* alloc, PluginEntry* entry) {
    freeBlobs(alloc, entry);
    freeItems(alloc, entry, 1);
}

}  // namespace

const char* pluginFormatKey(u8 format) { return format < 4 ? kFormatKeys[format] : ""; }

u8 pluginFormatOf(const char* text) {
    if (!text) return 0;
    // Starts at 1, so an empty text is not matched with place 0 but falls through to the same 0 as
    // an unknown one.
    for (u8 f = 1; f < 4; ++f) {
        if (std::strcmp(text, kFormatKeys[f]) == 0) return f;
    }
    return 0;
}

void put(char* out, u32 size, const char* text) { copyTextCut(out, size, text); }

PluginIdentity makePluginIdentity(u8 format, const char* plugin, const char* name, const char* vendor,
                                  const char* version) {
    PluginIdentity identity;
    // Clears the reserved bytes too, which isPluginIdentityValid requires to be 0.
    std::memset(&identity, 0, sizeof identity);
    identity.format = format;
    put(identity.plugin, sizeof identity.plugin, plugin);
    put(identity.name, sizeof identity.name, name);
    put(identity.vendor, sizeof identity.vendor, vendor);
    put(identity.version, sizeof identity.version, version);
    return identity;
}

bool isPluginIdentityValid(const PluginIdentity& identity) {
    if (identity.format < kPluginVst3 || identity.format > kPluginClap) return false;
    for (u8 b : identity.reserved) {
        if (b) return false;
    }
    if (!identity.plugin[0] || !identity.name[0]) return false;
    return fieldClean(identity.plugin, sizeof identity.plugin) && fieldClean(identity.name, sizeof identity.name) &&
           fieldClean(identity.vendor, sizeof identity.vendor) &&
           fieldClean(identity.version, sizeof identity.version);
}

bool samePlugin(const PluginIdentity& a, const PluginIdentity& b) {
    // Name, vendor and version are left out, so another version of a plugin still counts as the
    // same one. strncmp keeps the read inside the field.
    return a.format == b.format && strncmp(a.plugin, b.plugin, sizeof a.plugin) == 0;
}

bool PluginEntry::presetEdited() const { return preset[0] != 0 && presetVersion != stateVersion; }

bool sameState(const PluginEntry& a, const PluginEntry& b) {
    return sameBlob(a.state, a.stateBytes, b.state, b.stateBytes) &&
           sameBlob(a.controller, a.controllerBytes, b.controller, b.controllerBytes);
}

void PluginLibrary::init(Allocator* allocator) {
    alloc = orDefault(allocator);
    entries.init(alloc);
    // Ids start at 1 because 0 is what add returns on failure.
    nextId = 1;
}

// nextId is not reset, so numbering goes on from where it was.
void PluginLibrary::clear() {
    for (PluginEntry* entry : entries) freeEntry(alloc, entry);
    entries.clear();
}

void PluginLibrary::destroy() {
    for (PluginEntry* entry : entries) freeEntry(alloc, entry);
    entries.release();
}

PluginEntry* PluginLibrary::find(u32 id) {
    for (PluginEntry* entry : entries) {
        if (entry->id == id) return entry;
    }
    return nullptr;
}

// The cast is only there to share the search, which changes nothing in the library.
const PluginEntry* PluginLibrary::find(u32 id) const { return const_cast<PluginLibrary*>(this)->find(id); }

u32 PluginLibrary::add(const PluginIdentity& identity, const void* state, u32 stateLength, const void* controller,
                       u32 controllerLength, u32 id, u32 revision) {
    if (!isPluginIdentityValid(identity)) return 0;
    if (!blobsFit(state, stateLength, controller, controllerLength)) return 0;
    // An id chosen by the caller must not be taken yet; 0 asks for a new one.
    if (id && find(id)) return 0;
    PluginEntry* entry = allocItems<PluginEntry>(alloc, 1);
    if (!entry) return 0;
    std::memset(entry, 0, sizeof *entry);
    if (!copyBlob(alloc, state, stateLength, &entry->state) ||
        !copyBlob(alloc, controller, controllerLength, &entry->controller)) {
        // The entry's byte counts are still 0 at this point, so freeEntry would pass the wrong
        // size; the state is freed with the length it was copied with. A controller whose copy
        // failed is null and needs no freeing.
        freeBytes(alloc, entry->state, stateLength);
        freeItems(alloc, entry, 1);
        return 0;
    }
    // Set before the id is taken, so freeEntry has the right sizes if takeLibraryId gives 0.
    entry->stateBytes = stateLength;
    entry->controllerBytes = controllerLength;
    entry->id = takeLibraryId(&nextId, id);
    if (entry->id == 0) {
        freeEntry(alloc, entry);
        return 0;
    }
    entry->identity = identity;
    entry->stateVersion = revision ? revision : 1;
    entries.push(entry);
    return entry->id;
}

bool PluginLibrary::setState(u32 id, const void* state, u32 stateLength, const void* controller,
                             u32 controllerLength, u32 revision) {
    PluginEntry* entry = find(id);
    if (!entry || !blobsFit(state, stateLength, controller, controllerLength)) return false;
    // Equal bytes return false, just as a failure does, so false means only that the blobs did not
    // change. A revision passed in is taken all the same.
    if (sameBlob(entry->state, entry->stateBytes, state, stateLength) &&
        sameBlob(entry->controller, entry->controllerBytes, controller, controllerLength)) {
        if (revision) entry->stateVersion = revision;
        return false;
    }
    u8* newState = nullptr;
    u8* newController = nullptr;
    // Both copies are made before the old blobs are freed. A failed allocation then leaves the
    // entry as it was, and the new bytes may even come from the entry's own blobs.
    if (!copyBlob(alloc, state, stateLength, &newState)) return false;
    if (!copyBlob(alloc, controller, controllerLength, &newController)) {
        freeBytes(alloc, newState, stateLength);
        return false;
    }
    freeBlobs(alloc, entry);
    entry->state = newState;
    entry->controller = newController;
    entry->stateBytes = stateLength;
    entry->controllerBytes = controllerLength;
    u32 next = revision ? revision : entry->stateVersion + 1;
    // The revision is at least 1 even after the counter wraps.
    entry->stateVersion = next ? next : 1;
    return true;
}

bool PluginLibrary::setPreset(u32 id, const char* name, u8 kind, u32 index, bool edited) {
    PluginEntry* entry = find(id);
    if (!entry) return false;
    put(entry->preset, sizeof entry->preset, name);
    // Tested on the stored text, so an empty name clears the preset along with its kind and index.
    bool named = entry->preset[0] != 0;
    entry->presetKind = named ? kind : 0;
    entry->presetIndex = named ? index : 0;
    // An edited preset is noted one version behind the state, which makes presetEdited true at
    // once: at state version 5 it stores 4. Otherwise it stores 5 and stays unedited until
    // setState changes the version.
    entry->presetVersion = entry->stateVersion - (edited ? 1 : 0);
    return true;
}

bool PluginLibrary::setPins(u32 id, const u32* pins, u32 count, bool shown) {
    PluginEntry* entry = find(id);
    if (!entry || (count > 0 && !pins)) return false;
    entry->face = shown ? 1 : 0;
    // Cleared in full, so places past the new count keep no old pins.
    std::memset(entry->pins, 0, sizeof entry->pins);
    // Pins beyond kPluginMaxPins are dropped without failing the call, and an entry that is not
    // shown keeps none.
    u32 n = shown ? (count < kPluginMaxPins ? count : kPluginMaxPins) : 0;
    for (u32 i = 0; i < n; ++i) entry->pins[i] = pins[i];
    entry->pinCount = u8(n);
    return true;
}

}  // namespace vx
