// Captures: the neural amp-model files a song's capture processors play, and
// the content licences and content hash shared with impulse responses.
//
// A capture's bytes are kept (and so travel inside the song file) only while
// its licence allows it; otherwise the record keeps its hash and size, and the
// embedding application finds the file again by hash in its capture store. A
// hash can therefore end up in a file path outside this system, so a record
// only ever holds a well-formed hash (isContentHash).
//
// The library owns every record and its bytes on the allocator given to init.
// It belongs to one document and is used from one thread at a time. Records are
// never removed one by one: an id names the same capture until clear or
// destroy.
#pragma once

#include "core/base/Array.h"

namespace vx {

// --- Content licences (captures and impulse responses) ---------------------------

enum : u8 {
    kLicenceUnknown = 0,
    kLicenceOwn = 1,  // kept only for library content
    kLicenceCc0 = 2,
    kLicenceCcBy = 3,
    kLicenceCcBySa = 4,
    kLicenceT3k = 5,
    kLicenceRestricted = 6,
};
inline constexpr u32 kLicenceCount = 7;
extern const char* const kLicenceKeys[kLicenceCount];

enum : u8 { kCaptureOriginUser = 0, kCaptureOriginLibrary = 1 };

// "library" for 1, "user" for anything else.
const char* captureOriginKey(u8 origin);
// 1 for "library", else 0 (also for null).
u8 captureOriginOf(const char* text);
// The licence's key; "unknown" above 6.
const char* captureLicenceKey(u8 licence);
// Reads a licence as people write it ("CC BY 4.0", "Public Domain", "mine"):
// only ASCII letters and digits count, without case. Anything not recognised
// is "restricted", so unknown terms never let content travel.
u8 captureLicenceOf(const char* text);
// The licence a record may hold: 0 above 6, and "own" only for library content.
u8 captureLicenceFor(u8 origin, u8 licence);
// Whether content under the licence is stored inside the song: own, cc0, cc-by.
bool captureLicenceTravels(u8 licence);
// The amp preset played while a capture's model is not available (1 to 7);
// null for 0 and above 7.
const char* captureStandInPreset(u8 standIn);

// --- Content hash ------------------------------------------------------------------

inline constexpr u32 kContentHashLength = 32;

// The 32 lower-case hexadecimal digits (and a NUL) naming these bytes: an
// FNV-1a 64 and a second, position-mixing 64-bit hash.
void captureHash(const void* bytes, u64 length, char out[33]);
// True for exactly 32 lower-case hexadecimal digits. Hashes come from song
// files and presets and become file names in the stores, so nothing else is
// accepted as one.
bool isContentHash(const char* hash);

// --- The library ---------------------------------------------------------------------

inline constexpr u64 kCaptureMaxBytes = 33554432;  // 32 MiB

struct CaptureRef {
    u32 id;
    u8 licence;    // 0-6
    u8 standIn;    // 0-7, the amp preset played without the model; 2 when made
    u8 described;
    u8 origin;     // kCaptureOriginUser or kCaptureOriginLibrary
    char name[64];
    char author[64];
    char source[96];
    char hash[33];  // always isContentHash
    u8 reserved[7];
    u8* bytes;      // the capture file, only while the licence travels; alignment 16
    u64 size;       // the file's size, also kept without the bytes
};

enum : u32 {
    kCaptureAddNoBytes = 1,
    kCaptureAddTooLarge = 2,
    kCaptureAddIdTaken = 3,
    kCaptureAddNoMemory = 4,
};
// One English sentence naming an add error; "" for 0 and unknown codes.
const char* captureAddErrorText(u32 error);

struct CaptureLibrary {
    Allocator* alloc;
    Array<CaptureRef*> captures;
    u32 nextId;
    u32 changes;  // +1 on every change

    // An empty library on `allocator` (null: defaultAllocator()).
    void init(Allocator* allocator);
    // Frees every capture and its bytes; the change count goes up.
    void clear();
    // Frees everything; safe on a zeroed library.
    void destroy();

    CaptureRef* find(u32 id);
    const CaptureRef* find(u32 id) const;
    // The id of the capture with that hash; 0 when none or for null.
    u32 withHash(const char* hash) const;

    // Adds a capture file; bytes already in the library merge into their record
    // (a better licence or the library origin, and the bytes when they may now
    // travel) and give its id. 0 with the error (when `error` is given) set to
    // one of kCaptureAdd...; `id` 0 takes the next id.
    u32 add(const char* name, const void* bytes, u64 size, u8 licence, u32 id, u32* error, u8 origin);
    // Stores a licence (0-6; false above or for a missing capture). The bytes
    // are dropped when the licence does not travel, and kept when it does and
    // the given bytes are this capture's (same size and hash).
    bool setLicence(u32 id, u8 licence, const void* bytes, u64 size);
    // A capture known only by its hash, without bytes. A hash already present
    // gives that capture's id; 0 for a malformed hash, a taken id or no memory.
    u32 addReference(const char* name, const char* hash, u64 size, u8 licence, u32 id, u8 origin);
};

}  // namespace vx
