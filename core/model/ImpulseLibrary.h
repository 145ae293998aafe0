// Impulse responses: the recorded rooms and cabinets that impulse-response
// processors play, and the process-wide impulse store.
//
// A response is kept mono, folded from whatever channels it came with and cut
// to the part that is audible (at most two seconds). Its content hash names it
// across songs: a response whose licence keeps it out of the song file is
// stored as a reference (hash, frame count, rate) and gets its samples back
// from the impulse store, a cache of samples by hash over files that the
// embedding application keeps in a folder of its choosing.
//
// The library owns every record and its samples on the allocator given to init
// and belongs to one document, used from one thread at a time. Records are never
// removed one by one. The store is process-wide, takes no lock and is used from
// the one thread that edits documents; its samples are never freed.
#pragma once

#include "core/base/Array.h"

namespace vx {

enum : u8 { kImpulseOriginUser = 0, kImpulseOriginLibrary = 1, kImpulseOriginEarlier = 2 };

// 1 "library", 2 "earlier", anything else "user".
const char* impulseOriginKey(u8 origin);
// "library" 1, "earlier" 2, anything else (and null) 0.
u8 impulseOriginOf(const char* text);
// Whether the samples are stored with the song: library and earlier responses,
// and responses under cc0 or cc-by.
bool impulseTravels(u8 origin, u8 licence);
// The content hash of mono samples at a rate.
void impulseSamplesHash(const f32* samples, u32 frames, f64 rate, char out[33]);

inline constexpr f64 kImpulseMinRate = 8000.0;
inline constexpr f64 kImpulseMaxRate = 384000.0;

struct ImpulseSource {
    u32 id;
    u32 frames;    // also kept when the samples are absent
    f64 rate;      // Hz
    f32* samples;  // mono, exactly `frames` of them when present; alignment 16
    char name[64];
    char author[64];
    char hash[33];  // 32 lower-case hexadecimal digits
    u8 origin;      // kImpulseOrigin...
    u8 licence;     // content licence 0-6 (CaptureLibrary.h)
    u8 standIn;     // 0-4: without samples, 0 plays nothing, 1-4 a built-in cabinet
    u8 travels;     // 1: the samples are stored with the song
    u8 reserved[3];
};

enum : u32 {
    kImpulseAddNoSamples = 1,
    kImpulseAddBadFormat = 2,   // rate outside 8,000-384,000 Hz or channels outside 1-8
    kImpulseAddSilent = 3,
    kImpulseAddNotFinite = 4,
    kImpulseAddIdTaken = 5,
    kImpulseAddNoMemory = 6,
};
// One English sentence naming an add error; "" for 0 and unknown codes.
const char* impulseAddErrorText(u32 error);

struct ImpulseLibrary {
    Allocator* alloc;
    Array<ImpulseSource*> sources;
    u32 nextId;

    // An empty library on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    // Frees every record and its samples.
    void clear();
    // Frees everything; safe on a zeroed library.
    void destroy();

    ImpulseSource* find(u32 id);
    const ImpulseSource* find(u32 id) const;
    // The id of the first record with that hash; 0 when none or for null.
    u32 withHash(const char* hash) const;
    // The id of the first record holding exactly these samples at this rate.
    u32 same(const f32* samples, u32 frames, f64 rate) const;

    // Adds a response from `frames` interleaved frames of `channels` channels.
    // Gives the id, or 0 with `error` (when given) set to one of
    // kImpulseAdd...; `id` 0 takes the next id. A well-formed `hash` is kept
    // as given; otherwise the hash is computed from the kept samples.
    u32 add(const char* name, const f32* samples, u64 frames, u32 channels, f64 rate, u32 id, u32* error,
            u8 origin, u8 licence, const char* hash);
    // A response known by its hash; it gets samples from the impulse store when
    // the store has them. 0 for a malformed hash, a taken id or no memory.
    u32 addReference(const char* name, const char* hash, u32 frames, f64 rate, u8 origin, u8 licence, u32 id);
};

// --- The impulse store ---------------------------------------------------------------

// The samples of `hash` from the store, read from "<folder>/<hash>.f32" on first
// need; null (frames and rate 0) when the store has none. Only a well-formed
// hash is ever looked up, so nothing but a file of the store folder is read.
// A file that is missing or refused is tried again only after the folder
// changes.
const f32* impulseStoreFind(const char* hash, u32* frames, f64* rate);

// The embedding application's hook: sets the store folder (null or empty: no
// folder) and moves the folder generation on, so missing samples are looked for
// again. False, changing nothing, for a folder longer than 1023 bytes.
bool setImpulseStoreFolder(const char* folder);
const char* impulseStoreFolder();
// Changes whenever the folder is set.
u32 impulseStoreFolderGeneration();
// Goes up whenever an entry of the store gets samples.
u32 impulseStoreSamplesGeneration();
// How many hashes the store has been asked for while it had a folder.
u32 impulseStoreEntryCount();

}  // namespace vx
