#include "core/audio/effects/Capture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/analysis/Jobs.h"
#include "core/audio/dsp/Approx.h"
#include "core/audio/effects/Amp.h"
#include "core/audio/effects/EffectKit.h"
#include "core/audio/effects/NamReader.h"
#include "core/base/Allocator.h"
#include "core/base/Array.h"
#include "core/base/Files.h"
#include "core/model/AmpPresets.h"
#include "core/model/CaptureLibrary.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

struct StoreEntry;

// The job record: the job header, then the entry it parses.
struct ParseJob {
    // Must stay the first member: `parseRun` gets a `Job*` and casts it straight back to the
    // `ParseJob` around it.
    Job job;
    StoreEntry* entry;
};

struct StoreEntry {
    // 32 characters and the terminator.
    char hash[33];
    u8* bytes;  // 16-byte aligned copy of the file
    u64 size;
    std::atomic<u32> state;
    u32 error;
    NamModel* model;
    NamInfo info;
    ParseJob parse;
    u8 started;
    // Set once the finished job has been passed to `forgetJob`, so later queries don't do it
    // again.
    u8 released;
    // The store generation at which the folder was last searched for this entry; 0 means not yet,
    // since the store starts at 1.
    u32 folderGeneration;
};

struct Store {
    // Holds pointers, so growing the array leaves the entries in place; a posted job and the
    // pointers handed to callers point into them.
    Array<StoreEntry*> entries;
    char folder[1024];
    u32 folderGeneration;
    bool made;
};

Store gStore;

Store& store() {
    if (!gStore.made) {
        gStore.entries.init(defaultAllocator());
        gStore.folderGeneration = 1;
        gStore.made = true;
    }
    return gStore;
}

StoreEntry* findEntry(const char* hash) {
    Store& s = store();
    for (u32 i = 0; i < s.entries.count; ++i)
        if (std::strcmp(s.entries[i]->hash, hash) == 0) return s.entries[i];
    return nullptr;
}

StoreEntry* newEntry(const char* hash) {
    Store& s = store();
    void* block = allocBytes(defaultAllocator(), sizeof(StoreEntry), 16);
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(StoreEntry));
    auto* entry = new (block) StoreEntry{};
    std::snprintf(entry->hash, sizeof entry->hash, "%s", hash);
    if (s.entries.count == 0 && s.entries.capacity < 8) s.entries.reserve(8);
    s.entries.push(entry);
    return entry;
}

// Copies the bytes, so the caller keeps ownership of its own. The state moves on last, once
// pointer and size are set; if the allocation fails the entry stays without bytes and a later
// query can try again.
void giveBytes(StoreEntry* entry, const void* bytes, u64 size) {
    auto* copy = static_cast<u8*>(allocBytes(defaultAllocator(), size, 16));
    if (!copy) return;
    std::memcpy(copy, bytes, size);
    entry->bytes = copy;
    entry->size = size;
    entry->state.store(kCaptureBytes);
}

void lookInFolder(StoreEntry* entry) {
    Store& s = store();
    if (entry->bytes || !s.folder[0] || entry->folderGeneration == s.folderGeneration) return;
    // Recorded before the read, so a missing or mismatched file costs one disk access per
    // generation rather than one per query. An entry at 1 is skipped while the store is at 1, and
    // searched again once `setCaptureFolder` makes it 2.
    entry->folderGeneration = s.folderGeneration;
    // The longest path fits: 1023 folder bytes, a slash, 32 of hash, 4 of extension and the
    // terminator make 1061 of 1088.
    char path[1024 + 64];
    std::snprintf(path, sizeof path, "%s/%s.nam", s.folder, entry->hash);
    u64 size = 0;
    void* bytes = readFile(path, defaultAllocator(), &size);
    if (!bytes) return;
    char hash[33];
    captureHash(bytes, size, hash);
    if (std::strcmp(hash, entry->hash) == 0 && size <= kCaptureMaxBytes) giveBytes(entry, bytes, size);
    freeBytes(defaultAllocator(), bytes, size);
}

// The parse itself, on whichever thread runs it; touches only the entry's
// result fields.
bool parseEntry(StoreEntry* entry) {
    unsigned error = 0;
    entry->model = namParse(entry->bytes, entry->size, &entry->info, &error);
    entry->error = error;
    // Stored after the model, info and error, so a reader that sees parsed or failed also sees the
    // results that belong to it.
    entry->state.store(entry->model ? kCaptureParsed : kCaptureFailed);
    return entry->model != nullptr;
}

bool parseRun(Job* job) { return parseEntry(reinterpret_cast<ParseJob*>(job)->entry); }

void startParse(StoreEntry* entry) {
    // The state still reads `kCaptureBytes` while a background parse runs, so `started` is what
    // prevents a second one. A failed parse is final for the entry.
    if (entry->started || entry->state.load() != kCaptureBytes) return;
    Job& job = entry->parse.job;
    job.state.store(kJobWaiting);
    job.progress.store(0);
    job.stop.store(0);
    job.run = parseRun;
    job.release = nullptr;
    entry->parse.entry = entry;
    if (jobsHaveWorker() && postJob(&job)) {
        entry->started = 1;
        return;
    }
    // With no worker, or when the post is refused, the parse runs here and the job states are set
    // by hand, so `entryFor` can treat both ways alike.
    entry->started = 1;
    job.state.store(kJobRunning);
    parseEntry(entry);
    job.state.store(kJobFinished);
}

StoreEntry* entryFor(const CaptureRef& ref) {
    // Checked before the table is touched, so a malformed hash neither makes an entry nor becomes
    // part of a file path.
    if (!isContentHash(ref.hash)) return nullptr;
    StoreEntry* entry = findEntry(ref.hash);
    if (!entry) entry = newEntry(ref.hash);
    if (!entry) return nullptr;
    if (!entry->bytes && ref.bytes && ref.size > 0 && ref.size <= kCaptureMaxBytes) {
        // Bytes the song carries are its own; the hash names them.
        char hash[33];
        captureHash(ref.bytes, ref.size, hash);
        if (std::strcmp(hash, entry->hash) == 0) giveBytes(entry, ref.bytes, ref.size);
    }
    // Comes after the ref's bytes, so the folder is read only if the entry still has none.
    lookInFolder(entry);
    startParse(entry);
    if (entry->started && !entry->released) {
        u32 state = entry->parse.job.state.load();
        if (state == kJobFinished || state == kJobFailed || state == kJobForgotten || state > kJobAbandoned) {
            forgetJob(&entry->parse.job);
            entry->released = 1;
        }
    }
    return entry;
}

// --- The processor ------------------------------------------------------------------

enum : u32 { kInput = 1, kOutput = 2, kCalibrate = 3 };

struct Capture {
    ProcessorNode node;
    Allocator* alloc;
    f32 params[kCaptureParams];
    u32 runnerCount;
    ProcessorNode* amp;
    NamInfo info;
    u8 hasInfo;
    f32 inputGain, outputGain, previousInput, previousOutput;
};

void configure(Capture* c) {
    double in = c->params[kInput], out = c->params[kOutput];
    if (c->params[kCalibrate] >= 0.5f && c->hasInfo && c->runnerCount > 0) {
        if (c->info.hasInputLevel) in += 12 - c->info.inputLevel;
        if (c->info.hasLoudness) out += -18 - c->info.loudness;
    }
    // Decibels to a linear factor: 0 gives 1, 20 gives 10, -20 gives 0.1.
    c->inputGain = f32(plainPow10(in / 20.0));
    c->outputGain = f32(plainPow10(out / 20.0));
}

void captureProcess(void* self, f32* const* channels, u32 channelCount, u32 frames) {
    auto* c = static_cast<Capture*>(self);
    // With no amp the channels are left as they came, which passes the input through.
    if (c->amp) c->amp->process(c->amp->self, channels, channelCount, frames);
}

void captureSetParam(void* self, u32 index, f32 value) {
    auto* c = static_cast<Capture*>(self);
    // Parameters outside 1 to 3 are ignored.
    if (index < kInput || index > kCalibrate) return;
    setParamOf<Capture, kProcessorCapture, kCaptureParams>(self, index, value);
    configure(c);
}

void captureReset(void* self) {
    auto* c = static_cast<Capture*>(self);
    if (c->amp) c->amp->reset(c->amp->self);
}

void captureDestroy(void* self) {
    auto* c = static_cast<Capture*>(self);
    // The amp goes first, since the pointer to it lives in the block freed next.
    if (c->amp) c->amp->destroy(c->amp->self);
    freeBytes(c->alloc, c, sizeof(Capture));
}

}  // namespace

bool captureLoadsHere(const CaptureRef& ref) {
    (void)ref;
    return false;
}

u32 captureState(const CaptureRef& ref) {
    StoreEntry* entry = entryFor(ref);
    return entry ? entry->state.load() : kCaptureNothing;
}

const NamInfo* captureInfo(const CaptureRef& ref) {
    StoreEntry* entry = entryFor(ref);
    // The pointer leads into the store's entry, not to a copy; the caller must not free it.
    return entry && entry->state.load() == kCaptureParsed ? &entry->info : nullptr;
}

const NamModel* captureModel(const CaptureRef& ref) {
    StoreEntry* entry = entryFor(ref);
    return entry && entry->state.load() == kCaptureParsed ? entry->model : nullptr;
}

u32 captureError(const CaptureRef& ref) {
    StoreEntry* entry = entryFor(ref);
    return entry && entry->state.load() == kCaptureFailed ? entry->error : 0;
}

bool setCaptureFolder(const char* folder) {
    Store& s = store();
    u64 length = folder ? std::strlen(folder) : 0;
    // Tested before anything is written, so a refused folder leaves the old one and its generation
    // in place.
    if (length > sizeof s.folder - 1) return false;
    std::memset(s.folder, 0, sizeof s.folder);
    if (length) std::memcpy(s.folder, folder, length);
    // Moves on even for the same folder, so setting it again makes entries without bytes look for
    // files added since.
    ++s.folderGeneration;
    return true;
}

ProcessorNode* createCapture(Allocator* alloc, double rate, const f32* params, const NamModel* model,
                             const NamInfo* info, u8 standIn, u32 channels, u32 maxBlock, bool lite) {
    (void)model;
    (void)channels;
    (void)maxBlock;
    (void)lite;
    alloc = orDefault(alloc);
    auto* c = static_cast<Capture*>(allocBytes(alloc, sizeof(Capture), 16));
    if (!c) return nullptr;
    // Zeroing leaves `amp` null, which process, reset and destroy all test for.
    std::memset(static_cast<void*>(c), 0, sizeof(Capture));
    c->alloc = alloc;
    clampParams(c->params, params, kProcessorCapture, kCaptureParams);
    if (info) {
        c->info = *info;
        c->hasInfo = 1;
    }
    configure(c);
    // Taken after `configure`, so the previous gains start equal to the current ones.
    c->previousInput = c->inputGain;
    c->previousOutput = c->outputGain;
    i32 preset = ampPresetIndex(captureStandInPreset(standIn));
    if (preset >= 0) c->amp = createAmp(alloc, rate, ampPreset(u32(preset)).values);
    c->node.self = c;
    c->node.type = kProcessorCapture;
    // The amp's delay is the node's whole delay; passing the input through adds none.
    c->node.latency = c->amp ? c->amp->latency : 0;
    c->node.process = captureProcess;
    c->node.setParam = captureSetParam;
    c->node.reset = captureReset;
    c->node.destroy = captureDestroy;
    return &c->node;
}

}  // namespace vx
