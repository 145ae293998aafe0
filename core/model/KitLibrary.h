// Kit references: the sample kits and sampled instruments of the sound library
// that a song's drum and instrument sources name.
//
// A reference only names a kit by its key; the kits themselves are loaded by
// the embedding application. Ids come from the caller (Document::newId), not
// from the library. Records live inline in the array, so a pointer to one is
// good only until the next add. One document's, one thread at a time.
#pragma once

#include "core/base/Array.h"

namespace vx {

struct KitRef {
    u32 id;
    u8 instrument;  // 1 a sampled instrument, 0 a drum kit
    u8 reserved[3];
    char name[64];
    char key[512];  // the kit's name in the sound library
};

struct KitLibrary {
    Array<KitRef> kits;

    // An empty library on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    void clear();
    // Frees the records; safe on a zeroed library.
    void destroy();

    // Adds a reference and gives `id`; a key already present gives its record's
    // id instead. 0 for a missing or empty key or id 0. An empty name becomes
    // "Instrument" or "Kit".
    u32 add(const char* key, const char* name, u32 id, bool instrument);
    // The id of the record with exactly that key; 0 when none.
    u32 findKey(const char* key) const;
    // Null when absent or for id 0.
    const KitRef* find(u32 id) const;
    // Takes a record as it was stored (the song image): false for id 0 or an
    // empty key; true without change when the id is present already.
    bool adopt(const KitRef& ref);
};

}  // namespace vx
