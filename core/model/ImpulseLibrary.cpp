/*
 * Folds incoming impulse responses to short mono records owned by a song, and finds samples for
 * records known only by hash. ImpulseLibrary::add measures, trims and folds the input, then names
 * the result by a content hash. ImpulseLibrary::addReference starts from such a hash and asks
 * impulseStoreFind, which reads the matching file from the store folder once and keeps its samples
 * for the rest of the process. The store's folder generation decides when a failed file is tried
 * again, and its samples generation shows that new samples have arrived.
 */
#include "core/model/ImpulseLibrary.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/Files.h"
#include "core/model/CaptureLibrary.h"
#include "core/model/Library.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "store files and samples are read in place as little-endian");

namespace vx {
namespace {

constexpr u64 kSamplesAlign = 16;

// --- Store files: "VXIR", version 1, rate f64, frames u32, 4 reserved bytes,
// then the mono samples.
constexpr u64 kStoreHeaderBytes = 24;
// Two seconds at the highest accepted rate: 2 * 384000 = 768000. The largest file is therefore 24
// + 4 * 768000 = 3072024 bytes.
constexpr u32 kStoreMaxFrames = 768000;
constexpr u64 kStoreMaxFileBytes = kStoreHeaderBytes + 4ull * kStoreMaxFrames;

// One hash the store was asked for. The entry exists from the first request even when no file is
// found, so that the failure is remembered; samples stay null until a load succeeds.
struct StoreEntry {
    char hash[33];
    u8 reserved[3];
    u32 frames;
    u32 triedGeneration;  // the folder generation of the last load attempt
    f64 rate;
    // impulseStoreFind hands this pointer out directly, so freeing or replacing it would leave its
    // callers with a dangling one.
    f32* samples;  // default allocator, never freed
};

struct ImpulseStore {
    Array<StoreEntry*> entries;
    char folder[1024];
    u32 folderGeneration;
    u32 samplesGeneration;
};

// Set up on first use. The folder generation starts at 1 because a new entry holds 0, which makes
// its first load attempt due at once.
ImpulseStore* store() {
    static ImpulseStore gStore;
    static bool gMade = false;
    if (!gMade) {
        gStore.entries.init(defaultAllocator());
        gStore.folder[0] = 0;
        gStore.folderGeneration = 1;
        gStore.samplesGeneration = 1;
        gMade = true;
    }
    return &gStore;
}

bool rateInRange(f64 rate) { return rate >= kImpulseMinRate && rate <= kImpulseMaxRate; }

// Reads the entry's file; true when it was a good store file and the entry now
// has samples. Anything else about the file is ignored silently.
bool loadEntry(ImpulseStore& s, StoreEntry& entry) {
    // Enough for the longest case: 1023 bytes of folder, a slash, 32 digits and a 4-byte ending
    // make 1060, plus the terminator.
    char path[1200];
    int written = std::snprintf(path, sizeof path, "%s/%s.f32", s.folder, entry.hash);
    if (written < 0 || u32(written) >= sizeof path) return false;
    // Look before reading: a store file is never larger than its longest form,
    // and anything but a plain file (a pipe, a device) is not one.
    u64 onDisk = 0;
    if (!fileExists(path) || !fileInfo(path, &onDisk, nullptr)) return false;
    if (onDisk < kStoreHeaderBytes || onDisk > kStoreMaxFileBytes) return false;

    Allocator* alloc = defaultAllocator();
    u64 size = 0;
    u8* bytes = static_cast<u8*>(readFile(path, alloc, &size));
    if (!bytes) return false;
    bool loaded = false;
    u32 version = 0;
    f64 rate = 0;
    u32 frames = 0;
    // The file may have changed since its size was looked up, so the checks below use the size
    // actually read. A short file leaves these fields at 0.
    if (size >= kStoreHeaderBytes) {
        std::memcpy(&version, bytes + 4, 4);
        std::memcpy(&rate, bytes + 8, 8);
        std::memcpy(&frames, bytes + 16, 4);
    }
    // The size must match the frame count exactly: 48000 frames need 24 + 192000 = 192024 bytes.
    // Missing samples and trailing bytes are both refused, and a rate that is not a number fails
    // the range test.
    bool good = size >= kStoreHeaderBytes && std::memcmp(bytes, "VXIR", 4) == 0 && version == 1 && frames >= 1 &&
                frames <= kStoreMaxFrames && rateInRange(rate) && size == kStoreHeaderBytes + 4ull * frames;
    if (good) {
        f32* samples = allocItems<f32>(alloc, frames);
        if (samples) {
            std::memcpy(samples, bytes + kStoreHeaderBytes, 4ull * frames);
            // A sample that is not a number would poison every convolution it
            // takes part in, so such a file is not a response.
            bool finite = true;
            for (u32 i = 0; i < frames && finite; ++i) finite = std::isfinite(samples[i]);
            if (finite) {
                entry.samples = samples;
                entry.frames = frames;
                entry.rate = rate;
                // Tells those who found no samples earlier that asking again may now succeed.
                ++s.samplesGeneration;
                loaded = true;
            } else {
                freeItems(alloc, samples, frames);
            }
        }
    }
    freeBytes(alloc, bytes, size);
    return loaded;
}

// Makes a record with its id, name and rights but no samples or hash. It is not yet in the
// library: the caller fills in the rest and pushes it, having refused a taken id beforehand.
ImpulseSource* newSource(ImpulseLibrary& library, const char* name, u32 id, u8 origin, u8 licence) {
    ImpulseSource* source = allocItems<ImpulseSource>(library.alloc, 1);
    if (!source) return nullptr;
    std::memset(source, 0, sizeof *source);
    source->id = takeLibraryId(&library.nextId, id);
    if (source->id == 0) {
        freeItems(library.alloc, source, 1);
        return nullptr;
    }
    copyBytesCut(source->name, sizeof source->name, name && *name ? name : "Impulse Response");
    // An unknown origin becomes user before the licence is worked out, and travels is derived from
    // both corrected values, so these three lines must keep their order.
    source->origin = origin <= kImpulseOriginEarlier ? origin : u8(kImpulseOriginUser);
    source->licence = captureLicenceFor(source->origin, licence);
    source->travels = impulseTravels(source->origin, source->licence) ? 1 : 0;
    return source;
}

// The frame count gives the size of the block being freed, so whenever samples are set, frames
// must be the number allocated. A reference without samples may hold any count.
void freeSource(Allocator* alloc, ImpulseSource* source) {
    freeItems(alloc, source->samples, source->frames);
    freeItems(alloc, source, 1);
}

// Shorter than a quarter of a second: too short to be a room, so without its
// samples it is played as a built-in cabinet.
u8 standInFor(u32 frames, f64 rate) { return rate > 0 && f64(frames) / rate < 0.25 ? 1 : 0; }

// Averages one interleaved frame; frame 3 of a stereo response reads samples 6 and 7. Equal
// channels keep their level and opposite ones cancel to 0. An infinity or a value that is not a
// number in any channel carries through to the result, which lets add test only the mean.
f32 frameMean(const f32* samples, u64 frame, u32 channels) {
    const f32* at = samples + frame * channels;
    f32 sum = 0;
    for (u32 c = 0; c < channels; ++c) sum += at[c];
    return sum / f32(channels);
}

}  // namespace

const char* impulseOriginKey(u8 origin) {
    if (origin == kImpulseOriginLibrary) return "library";
    if (origin == kImpulseOriginEarlier) return "earlier";
    return "user";
}

// Unknown text falls back to user, the one origin that does not by itself let samples travel with
// the song.
u8 impulseOriginOf(const char* text) {
    if (!text) return kImpulseOriginUser;
    if (std::strcmp(text, "library") == 0) return kImpulseOriginLibrary;
    if (std::strcmp(text, "earlier") == 0) return kImpulseOriginEarlier;
    return kImpulseOriginUser;
}

bool impulseTravels(u8 origin, u8 licence) {
    return origin == kImpulseOriginLibrary || origin == kImpulseOriginEarlier || licence == kLicenceCc0 ||
           licence == kLicenceCcBy;
}

// Hashes the sample bytes, then hashes that text joined with the rate, as in "<hash>@48000.000".
// The same samples at 44100 Hz thus get another hash, while rates that print alike to three
// decimals share one.
void impulseSamplesHash(const f32* samples, u32 frames, f64 rate, char out[33]) {
    char bytesHash[33];
    captureHash(samples, u64(frames) * 4, bytesHash);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%s@%.3f", bytesHash, rate);
    // snprintf reports the length it wanted, not what it wrote, so the length is held to what the
    // buffer contains.
    u64 length = n < 0 ? 0 : (u64(n) < sizeof text ? u64(n) : sizeof text - 1);
    captureHash(text, length, out);
}

const char* impulseAddErrorText(u32 error) {
    switch (error) {
        case kImpulseAddNoSamples: return "The impulse response has no samples.";
        case kImpulseAddBadFormat:
            return "The impulse response needs a sample rate from 8,000 to 384,000 Hz and 1 to 8 channels.";
        case kImpulseAddSilent: return "The impulse response is silent.";
        case kImpulseAddNotFinite: return "The impulse response holds samples that are not finite numbers.";
        case kImpulseAddIdTaken: return "Another impulse response already has that id.";
        case kImpulseAddNoMemory: return "There is not enough memory for the impulse response.";
        default: return "";
    }
}

void ImpulseLibrary::init(Allocator* allocator) {
    alloc = orDefault(allocator);
    sources.init(alloc);
    nextId = 1;
}

// The next id is kept, so responses added later continue the numbering.
void ImpulseLibrary::clear() {
    for (ImpulseSource* source : sources) freeSource(alloc, source);
    sources.clear();
}

void ImpulseLibrary::destroy() {
    for (ImpulseSource* source : sources) freeSource(alloc, source);
    sources.release();
}

ImpulseSource* ImpulseLibrary::find(u32 id) {
    for (ImpulseSource* source : sources) {
        if (source->id == id) return source;
    }
    return nullptr;
}

const ImpulseSource* ImpulseLibrary::find(u32 id) const { return const_cast<ImpulseLibrary*>(this)->find(id); }

// Also finds references that have no samples.
u32 ImpulseLibrary::withHash(const char* hash) const {
    if (!hash || !*hash) return 0;
    for (const ImpulseSource* source : sources) {
        if (std::strcmp(source->hash, hash) == 0) return source->id;
    }
    return 0;
}

// Compares bits against the stored form, which is mono and already trimmed, so the original
// multichannel input will generally not match. Records without samples are passed over.
u32 ImpulseLibrary::same(const f32* samples, u32 frames, f64 rate) const {
    if (!samples) return 0;
    for (const ImpulseSource* source : sources) {
        if (source->samples && source->frames == frames && source->rate == rate &&
            std::memcmp(source->samples, samples, u64(frames) * 4) == 0) {
            return source->id;
        }
    }
    return 0;
}

// Works in passes over the input: find the peak, find where the tail ends, then fold the kept
// part. The record is made only after the samples are ready, so a failure leaves the list of
// sources as it was.
u32 ImpulseLibrary::add(const char* name, const f32* samples, u64 frames, u32 channels, f64 rate, u32 id,
                        u32* error, u8 origin, u8 licence, const char* hash) {
    u32 ignored = 0;
    u32& code = error ? *error : ignored;
    code = 0;
    // Tested ahead of the format and the samples' values, so a taken id is the error reported even
    // when those are bad too.
    if (samples && frames && id && find(id)) {
        code = kImpulseAddIdTaken;
        return 0;
    }
    if (!samples || frames == 0) {
        code = kImpulseAddNoSamples;
        return 0;
    }
    // Written as a range test so that a rate that is not a number fails too.
    if (!rateInRange(rate) || channels < 1 || channels > 8) {
        code = kImpulseAddBadFormat;
        return 0;
    }
    // A response longer than two seconds adds nothing audible to a cabinet or
    // a room of a song, so only its first two seconds are looked at.
    u64 looked = u64(2.0 * rate);
    if (looked > frames) looked = frames;
    f32 peak = 0;
    for (u64 i = 0; i < looked; ++i) {
        // The peak is taken from the folded signal, so a stereo response whose channels cancel
        // counts as silent. Samples beyond the frames looked at are not tested for being finite.
        f32 magnitude = std::fabs(frameMean(samples, i, channels));
        if (!std::isfinite(magnitude)) {
            code = kImpulseAddNotFinite;
            return 0;
        }
        if (magnitude > peak) peak = magnitude;
    }
    if (peak == 0) {
        code = kImpulseAddSilent;
        return 0;
    }
    // The tail below a thousandth of the peak (-60 dB) is cut.
    f32 floor = peak * 0.001f;
    // Ends up one past the last frame above the floor, so quiet gaps and a quiet start are kept.
    // With a peak of 0.8 the floor is 0.0008; if frame 30000 is the last above it, 30001 frames
    // stay. The peak itself lies above the floor, so at least one frame is kept.
    u64 kept = 0;
    for (u64 i = 0; i < looked; ++i) {
        if (std::fabs(frameMean(samples, i, channels)) > floor) kept = i + 1;
    }
    f32* mono = static_cast<f32*>(allocBytes(alloc, kept * 4, kSamplesAlign));
    if (!mono) {
        code = kImpulseAddNoMemory;
        return 0;
    }
    for (u64 i = 0; i < kept; ++i) mono[i] = frameMean(samples, i, channels);

    if (id && find(id)) {
        freeItems(alloc, mono, kept);
        code = kImpulseAddIdTaken;
        return 0;
    }
    ImpulseSource* source = newSource(*this, name, id, origin, licence);
    // An id that could not be taken ends up here as well and is reported as a lack of memory.
    if (!source) {
        freeItems(alloc, mono, kept);
        code = kImpulseAddNoMemory;
        return 0;
    }
    source->samples = mono;
    // Cannot overflow: no more than two seconds are kept, at most 768000 frames.
    source->frames = u32(kept);
    source->rate = rate;
    // Judged by the trimmed length, so a long file with a short audible part can still get a
    // cabinet.
    source->standIn = standInFor(source->frames, rate);
    if (isContentHash(hash)) {
        std::memcpy(source->hash, hash, sizeof source->hash);
    } else {
        // Covers the mono, trimmed samples, so a stereo file with equal channels and its mono
        // version get the same hash.
        impulseSamplesHash(mono, source->frames, rate, source->hash);
    }
    sources.push(source);
    return source->id;
}

u32 ImpulseLibrary::addReference(const char* name, const char* hash, u32 frames, f64 rate, u8 origin, u8 licence,
                                 u32 id) {
    if (!isContentHash(hash)) return 0;
    if (id && find(id)) return 0;
    ImpulseSource* source = newSource(*this, name, id, origin, licence);
    if (!source) return 0;
    std::memcpy(source->hash, hash, sizeof source->hash);
    // These stand when the store has no samples, so the response's length and rate are still
    // known.
    source->frames = frames;
    source->rate = rate;
    source->standIn = standInFor(frames, rate);
    // A reference never carries its samples into the song.
    source->travels = 0;
    u32 storeFrames = 0;
    f64 storeRate = 0;
    if (const f32* stored = impulseStoreFind(hash, &storeFrames, &storeRate)) {
        // The song gets its own copy because the library frees its samples with the record, while
        // the store's must stay in place for others. If there is no memory for it, the reference
        // is still added without samples.
        f32* copy = static_cast<f32*>(allocBytes(alloc, u64(storeFrames) * 4, kSamplesAlign));
        if (copy) {
            std::memcpy(copy, stored, u64(storeFrames) * 4);
            source->samples = copy;
            // The stored count replaces the one passed in, so that it matches the block just
            // allocated.
            source->frames = storeFrames;
            source->rate = storeRate;
        }
    }
    sources.push(source);
    return source->id;
}

// Answers from memory when it can and touches the disk at most once per hash and folder
// generation. Samples already loaded are still given after the folder is changed or unset.
const f32* impulseStoreFind(const char* hash, u32* frames, f64* rate) {
    if (frames) *frames = 0;
    if (rate) *rate = 0;
    if (!isContentHash(hash)) return nullptr;
    ImpulseStore& s = *store();
    StoreEntry* entry = nullptr;
    for (StoreEntry* e : s.entries) {
        if (std::strcmp(e->hash, hash) == 0) {
            entry = e;
            break;
        }
    }
    if (!entry) {
        // Without a folder there is nothing to try, so no entry is made and the entry count does
        // not grow.
        if (!s.folder[0]) return nullptr;
        entry = allocItems<StoreEntry>(defaultAllocator(), 1);
        if (!entry) return nullptr;
        std::memset(entry, 0, sizeof *entry);
        std::memcpy(entry->hash, hash, sizeof entry->hash);
        s.entries.push(entry);
    }
    if (!entry->samples && s.folder[0] && entry->triedGeneration != s.folderGeneration) {
        // Marked before loading so that a failure counts as tried. If generation 3 fails, further
        // requests return null without reading until the folder is set again and the generation
        // becomes 4.
        entry->triedGeneration = s.folderGeneration;
        loadEntry(s, *entry);
    }
    if (!entry->samples) return nullptr;
    if (frames) *frames = entry->frames;
    if (rate) *rate = entry->rate;
    return entry->samples;
}

bool setImpulseStoreFolder(const char* folder) {
    ImpulseStore& s = *store();
    u64 length = folder ? std::strlen(folder) : 0;
    // Measured before anything is written, so a refused folder leaves the old one and its
    // generation in place.
    if (length > sizeof s.folder - 1) return false;
    // Clearing the whole buffer also supplies the terminator for the copy below, and leaves an
    // empty string when there is no folder.
    std::memset(s.folder, 0, sizeof s.folder);
    if (length) std::memcpy(s.folder, folder, length);
    // Never 0, the generation an entry that was never tried holds.
    if (++s.folderGeneration == 0) s.folderGeneration = 1;
    return true;
}

// Points at the store's own buffer, so the text changes with the next folder that is set.
const char* impulseStoreFolder() { return store()->folder; }
u32 impulseStoreFolderGeneration() { return store()->folderGeneration; }
u32 impulseStoreSamplesGeneration() { return store()->samplesGeneration; }
u32 impulseStoreEntryCount() { return store()->entries.count; }

}  // namespace vx
