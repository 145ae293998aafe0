/*
 * Keeps kit records in one array and searches it from the front, by key or by id. Both ways in
 * look before they push, add by key and adopt by id, and a match leaves the stored record as it
 * was.
 */
#include "core/model/KitLibrary.h"

#include <cstring>

#include "core/model/Library.h"

namespace vx {

void KitLibrary::init(Allocator* allocator) { kits.init(allocator); }

void KitLibrary::clear() { kits.clear(); }

void KitLibrary::destroy() { kits.release(); }

u32 KitLibrary::add(const char* key, const char* name, u32 id, bool instrument) {
    if (!key || !*key || id == 0) return 0;
    KitRef ref;
    // Clears the reserved bytes too, which no later line sets.
    std::memset(&ref, 0, sizeof ref);
    // Compared as it would be stored, so a key longer than the field still
    // finds its record.
    copyBytesCut(ref.key, sizeof ref.key, key);
    if (u32 existing = findKey(ref.key)) return existing;
    ref.id = id;
    ref.instrument = instrument ? 1 : 0;
    copyBytesCut(ref.name, sizeof ref.name, name && *name ? name : (instrument ? "Instrument" : "Kit"));
    kits.push(ref);
    return id;
}

u32 KitLibrary::findKey(const char* key) const {
    if (!key) return 0;
    for (const KitRef& ref : kits) {
        if (std::strcmp(ref.key, key) == 0) return ref.id;
    }
    return 0;
}

const KitRef* KitLibrary::find(u32 id) const {
    if (id == 0) return nullptr;
    for (const KitRef& ref : kits) {
        if (ref.id == id) return &ref;
    }
    return nullptr;
}

bool KitLibrary::adopt(const KitRef& ref) {
    if (ref.id == 0 || ref.key[0] == 0) return false;
    if (find(ref.id)) return true;
    KitRef* copy = kits.push(ref);
    // A stored record may fill a field without a NUL. Ending both fields in the copy keeps the
    // strcmp in findKey inside the key.
    copy->name[sizeof copy->name - 1] = 0;
    copy->key[sizeof copy->key - 1] = 0;
    return true;
}

}  // namespace vx
