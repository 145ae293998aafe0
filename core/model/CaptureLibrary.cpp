/*
 * Reads licence texts into codes, hashes model files and keeps a document's list of captures.
 * Adding a file hashes it first: a known hash merges into the record that has it, a new one gets a
 * record from newRef. Whether the bytes are then copied depends on captureLicenceTravels, and
 * setLicence applies the same test later, so a record holds bytes only under a licence that may
 * travel. Successful edits raise `changes`. init has to run first, since it sets the allocator
 * that records and copies come from.
 */
#include "core/base/TextScan.h"
#include "core/model/CaptureLibrary.h"

#include <cstdio>
#include <cstring>

#include "core/l10n/L10n.h"
#include "core/model/Library.h"

namespace vx {

// Indexed by licence code, so the order must match the enum: code 3 has to find "cc-by" here.
const char* const kLicenceKeys[kLicenceCount] = {
    "unknown", "own", "cc0", "cc-by", "cc-by-sa", "t3k", "restricted",
};

namespace {

// Indexed by a record's standIn. Entry 0 is null, meaning no preset; newRef stores 2, which is
// "Crunch".
const char* const kStandIns[8] = {
    nullptr, "Clean", "Crunch", "Rock Rhythm", "Lead", "Hi-Gain Rhythm", "Metal", "Bass Drive",
};

// Looked up when a capture is made, so the current locale names it.
L10nSlot gCaptureName = l10nSlot("Capture");

constexpr u64 kBytesAlign = 16;

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Lower-case ASCII letters and digits of `text`, at most 63 of them.
void reduceLicence(const char* text, char out[64]) {
    u32 n = 0;
    // Spaces, dots and hyphens drop out, so "CC BY-SA 4.0" becomes "ccbysa40". Null reads as empty
    // text, and stopping at 63 leaves room for the NUL.
    for (const char* p = text ? text : ""; *p && n < 63; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out[n++] = c;
    }
    out[n] = 0;
}

// The rest of a "CC BY" text after its prefix: the variant and the version.
u8 attributionLicence(const char* rest) {
    // The restrictions are tested before share-alike: "CC BY-NC-SA" arrives as "ncsa" and must
    // come out restricted, not cc-by-sa.
    if (contains(rest, "nc") || contains(rest, "nd") || contains(rest, "noncommercial") ||
        contains(rest, "noderiv")) {
        return kLicenceRestricted;
    }
    if (startsWith(rest, "sa") || contains(rest, "sharealike")) return kLicenceCcBySa;
    // An empty rest, from a plain "CC BY", skips the loop and so counts as cc-by.
    bool digits = true;
    for (const char* p = rest; *p; ++p) {
        if (*p < '0' || *p > '9') digits = false;
    }
    // A bare version ("40" of "CC BY 4.0"); any other word leaves the terms
    // unclear, and unclear terms never let content travel.
    return digits ? kLicenceCcBy : kLicenceRestricted;
}

// Makes a record that is not in the list yet and has no hash, size or bytes. The caller fills in
// hash and size before pushing it. Null means no memory or no id.
CaptureRef* newRef(CaptureLibrary& library, const char* name, u8 licence, u32 id, u8 origin) {
    CaptureRef* ref = allocItems<CaptureRef>(library.alloc, 1);
    if (!ref) return nullptr;
    std::memset(ref, 0, sizeof *ref);
    ref->id = takeLibraryId(&library.nextId, id);
    if (ref->id == 0) {
        freeItems(library.alloc, ref, 1);
        return nullptr;
    }
    // The origin is settled before the licence, because captureLicenceFor reads it: "own" on a
    // user capture turns into unknown.
    ref->origin = origin == kCaptureOriginLibrary ? kCaptureOriginLibrary : kCaptureOriginUser;
    ref->licence = captureLicenceFor(ref->origin, licence);
    ref->standIn = 2;
    // A capture always has a name: the default also covers a name that the cut
    // leaves empty (malformed UTF-8), since the empty name a saved song would
    // then hold reads back as the default.
    if (copyTextCut(ref->name, sizeof ref->name, name) == 0)
        copyTextCut(ref->name, sizeof ref->name, gCaptureName.get());
    return ref;
}

// Also called for records that are only references, whose bytes are null while size is set, so
// freeBytes has to accept that pair.
void freeRef(Allocator* alloc, CaptureRef* ref) {
    freeBytes(alloc, ref->bytes, ref->size);
    freeItems(alloc, ref, 1);
}

// The caller owns the copy. It is later freed with the record's size, so `size` here must equal
// ref->size.
u8* copyOf(Allocator* alloc, const void* bytes, u64 size) {
    u8* copy = static_cast<u8*>(allocBytes(alloc, size, kBytesAlign));
    if (copy) std::memcpy(copy, bytes, size);
    return copy;
}

}  // namespace

const char* captureOriginKey(u8 origin) { return origin == kCaptureOriginLibrary ? "library" : "user"; }

u8 captureOriginOf(const char* text) {
    return text && std::strcmp(text, "library") == 0 ? kCaptureOriginLibrary : kCaptureOriginUser;
}

const char* captureLicenceKey(u8 licence) {
    return licence < kLicenceCount ? kLicenceKeys[licence] : kLicenceKeys[kLicenceUnknown];
}

u8 captureLicenceOf(const char* text) {
    char reduced[64];
    reduceLicence(text, reduced);
    // Text without a letter or digit says nothing about the terms and gives unknown; words that
    // match nothing give restricted at the end.
    if (!reduced[0] || std::strcmp(reduced, "unknown") == 0) return kLicenceUnknown;
    if (std::strcmp(reduced, "own") == 0 || std::strcmp(reduced, "mine") == 0) return kLicenceOwn;
    if (startsWith(reduced, "cc0") || std::strcmp(reduced, "publicdomain") == 0 || startsWith(reduced, "pdm")) {
        return kLicenceCc0;
    }
    if (startsWith(reduced, "t3k") || contains(reduced, "tone3000")) return kLicenceT3k;
    if (startsWith(reduced, "ccby")) return attributionLicence(reduced + 4);
    static const char kAttribution[] = "creativecommonsattribution";
    // sizeof counts the closing NUL, hence the minus one: 27 - 1 skips the 26 letters of the
    // prefix.
    if (startsWith(reduced, kAttribution)) return attributionLicence(reduced + sizeof kAttribution - 1);
    // The keys are reduced the same way as the text, since a key with its hyphens could not equal
    // a reduced text.
    for (u32 i = 0; i < kLicenceCount; ++i) {
        char key[64];
        reduceLicence(kLicenceKeys[i], key);
        if (std::strcmp(reduced, key) == 0) return u8(i);
    }
    return kLicenceRestricted;
}

// A licence that does not fit is lowered to unknown, not refused. Unknown does not travel, so a
// user's "own" capture keeps no bytes.
u8 captureLicenceFor(u8 origin, u8 licence) {
    if (licence >= kLicenceCount) return kLicenceUnknown;
    if (licence == kLicenceOwn && origin != kCaptureOriginLibrary) return kLicenceUnknown;
    return licence;
}

bool captureLicenceTravels(u8 licence) {
    return licence == kLicenceOwn || licence == kLicenceCc0 || licence == kLicenceCcBy;
}

const char* captureStandInPreset(u8 standIn) { return standIn < 8 ? kStandIns[standIn] : nullptr; }

// Records and song files hold these hashes, so changing a constant or a step here would stop old
// hashes from matching their files. Null bytes hash like empty data.
void captureHash(const void* bytes, u64 length, char out[33]) {
    const u8* p = static_cast<const u8*>(bytes);
    if (!p) length = 0;
    const u64 prime = 0x100000001B3ull;
    u64 first = 0xCBF29CE484222325ull;
    for (u64 i = 0; i < length; ++i) {
        first ^= p[i];
        first *= prime;
    }
    // The first hash's seed with its halves swapped. Mixing in the length makes it count from the
    // start.
    u64 second = 0x84222325CBF29CE4ull ^ length;
    for (u64 i = 0; i < length; ++i) {
        // The position is added to the byte, so the same bytes in another order mix differently:
        // value 3 at index 1 enters as 158 + 3 = 161. The position term repeats after 256 bytes.
        second = (second ^ ((i % 256) * 158 + p[i])) * prime;
        // Multiplying carries bits only upwards; this brings high bits back down to the low ones.
        second ^= second >> 29;
    }
    // Zero padding keeps both halves at 16 digits, the fixed length isContentHash demands.
    std::snprintf(out, 33, "%016llx%016llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
}

bool isContentHash(const char* hash) {
    if (!hash) return false;
    // A NUL is not a digit, so a short text ends the loop at its own end and nothing beyond it is
    // read.
    for (u32 i = 0; i < kContentHashLength; ++i) {
        char c = hash[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return hash[kContentHashLength] == 0;
}

const char* captureAddErrorText(u32 error) {
    switch (error) {
        case kCaptureAddNoBytes: return "The capture file is empty.";
        case kCaptureAddTooLarge: return "The capture file is larger than 32 MiB.";
        case kCaptureAddIdTaken: return "Another capture already has that id.";
        case kCaptureAddNoMemory: return "There is not enough memory for the capture.";
        default: return "";
    }
}

void CaptureLibrary::init(Allocator* allocator) {
    alloc = orDefault(allocator);
    captures.init(alloc);
    // Ids start at 1 because 0 stands for "no capture" in the lookups and results.
    nextId = 1;
    changes = 0;
}

// nextId is left as it is, unlike in init.
void CaptureLibrary::clear() {
    for (CaptureRef* ref : captures) freeRef(alloc, ref);
    captures.clear();
    ++changes;
}

void CaptureLibrary::destroy() {
    for (CaptureRef* ref : captures) freeRef(alloc, ref);
    captures.release();
}

// Id 0 finds nothing, as newRef gives up on a record that gets id 0. add relies on this when it
// passes on withHash's 0.
CaptureRef* CaptureLibrary::find(u32 id) {
    for (CaptureRef* ref : captures) {
        if (ref->id == id) return ref;
    }
    return nullptr;
}

const CaptureRef* CaptureLibrary::find(u32 id) const { return const_cast<CaptureLibrary*>(this)->find(id); }

u32 CaptureLibrary::withHash(const char* hash) const {
    if (!hash || !*hash) return 0;
    for (const CaptureRef* ref : captures) {
        if (std::strcmp(ref->hash, hash) == 0) return ref->id;
    }
    return 0;
}

u32 CaptureLibrary::add(const char* name, const void* bytes, u64 size, u8 licence, u32 id, u32* error, u8 origin) {
    u32 ignored = 0;
    u32& code = error ? *error : ignored;
    code = 0;
    if (!bytes || size == 0) {
        code = kCaptureAddNoBytes;
        return 0;
    }
    if (size > kCaptureMaxBytes) {
        code = kCaptureAddTooLarge;
        return 0;
    }
    // Checked before the merge, so a taken id is an error even when the bytes are already known.
    // With a free id, known bytes still return their existing id and the given one goes unused.
    if (id && find(id)) {
        code = kCaptureAddIdTaken;
        return 0;
    }
    char hash[33];
    captureHash(bytes, size, hash);
    if (CaptureRef* existing = find(withHash(hash))) {
        // The origin only moves up from user to library, and it moves first: with library origin
        // the "own" licence below survives captureLicenceFor, so the bytes can be stored.
        if (origin == kCaptureOriginLibrary && existing->origin != kCaptureOriginLibrary) {
            existing->origin = kCaptureOriginLibrary;
            ++changes;
        }
        u8 cleaned = captureLicenceFor(existing->origin, licence);
        // Only an unknown licence is replaced. One already known, restricted included, stays as it
        // is.
        if (existing->licence == kLicenceUnknown && cleaned != kLicenceUnknown) {
            setLicence(existing->id, cleaned, bytes, size);
        } else if (captureLicenceTravels(existing->licence) && !existing->bytes) {
            // The licence already allows the bytes but the record has none, as after addReference.
            // Setting the same licence again runs setLicence's check and copy.
            setLicence(existing->id, existing->licence, bytes, size);
        }
        return existing->id;
    }
    CaptureRef* ref = newRef(*this, name, licence, id, origin);
    if (!ref) {
        code = kCaptureAddNoMemory;
        return 0;
    }
    std::memcpy(ref->hash, hash, sizeof ref->hash);
    ref->size = size;
    if (captureLicenceTravels(ref->licence)) {
        ref->bytes = copyOf(alloc, bytes, size);
        // A new capture whose bytes cannot be stored is given up. It has not been pushed, so the
        // list stays as it was.
        if (!ref->bytes) {
            freeRef(alloc, ref);
            code = kCaptureAddNoMemory;
            return 0;
        }
    }
    captures.push(ref);
    ++changes;
    return ref->id;
}

// The stored licence can be weaker than the one asked for: "own" on a user capture becomes
// unknown, drops the bytes and still returns true.
bool CaptureLibrary::setLicence(u32 id, u8 licence, const void* bytes, u64 size) {
    CaptureRef* ref = find(id);
    if (!ref || licence >= kLicenceCount) return false;
    ref->licence = captureLicenceFor(ref->origin, licence);
    if (!captureLicenceTravels(ref->licence)) {
        // Size and hash stay, so the file can still be recognised. The pointer must become null,
        // or freeRef would free the bytes again.
        freeBytes(alloc, ref->bytes, ref->size);
        ref->bytes = nullptr;
    } else if (bytes && !ref->bytes && size == ref->size && size > 0) {
        char hash[33];
        captureHash(bytes, size, hash);
        // Without memory the capture simply stays a reference.
        if (std::strcmp(hash, ref->hash) == 0) ref->bytes = copyOf(alloc, bytes, size);
    }
    // Goes up even when the licence was the same or no copy could be made.
    ++changes;
    return true;
}

u32 CaptureLibrary::addReference(const char* name, const char* hash, u64 size, u8 licence, u32 id, u8 origin) {
    if (!isContentHash(hash)) return 0;
    // Unlike in add, a known hash wins over a taken id. The existing record keeps its name,
    // licence and origin.
    if (u32 existing = withHash(hash)) return existing;
    if (id && find(id)) return 0;
    CaptureRef* ref = newRef(*this, name, licence, id, origin);
    if (!ref) return 0;
    std::memcpy(ref->hash, hash, sizeof ref->hash);
    // Taken on the caller's word. Bytes offered later are accepted only if their length equals it.
    ref->size = size;
    captures.push(ref);
    ++changes;
    return ref->id;
}

}  // namespace vx
