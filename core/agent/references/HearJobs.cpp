/*
 * Turns a recording kept in a song into something its readers can open, by way of a hearing job
 * that lives in the song's job list. Opening a recording first looks for a stored result, then for
 * a job already listed, and otherwise makes one, which a worker runs or the calling thread runs on
 * the spot. A job still going is answered with its progress, so the caller has to ask again. One
 * that succeeded has its MIDI and summary stored in the song before the job is freed, and the
 * reader is then served from the stored entry.
 */
#include "core/agent/references/HearJobs.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

namespace {

constexpr u64 kBytesAlign = 16;

Array<Job*>* jobsOf(AgentSong& song) { return static_cast<Array<Job*>*>(song.hearingJobs); }

// An empty recording still gets a one-byte block, so a null pointer from the allocator means
// failure. Allocation and freeing both go through here so that their sizes agree.
u64 copySize(u64 size) { return size ? size : 1; }

// The list of the song's jobs, made (with the song's clean-up hook) on first use.
Array<Job*>* ensureJobs(AgentSong& song) {
    if (Array<Job*>* jobs = jobsOf(song)) return jobs;
    Allocator* alloc = defaultAllocator();
    void* block = allocBytes(alloc, sizeof(Array<Job*>), alignof(Array<Job*>));
    if (!block) return nullptr;
    auto* jobs = static_cast<Array<Job*>*>(block);
    std::memset(block, 0, sizeof(Array<Job*>));
    jobs->init(alloc);
    song.hearingJobs = jobs;
    // Set together with the list, so a song that has a job list also has the hook that lets go of
    // it.
    song.cleanUp = forgetSongJobs;
    return jobs;
}

}  // namespace

// The result goes into the record as well as being returned: `referenceOpen` reads `ok` and
// `error` later, while the direct run in `postHearing` turns the return value into the job's
// state.
bool runHear(Job* job) {
    HearJob* h = reinterpret_cast<HearJob*>(job);
    h->error[0] = 0;
    h->ok = referenceHear(h->bytes, h->size, h->ref, &h->heard, h->error, sizeof h->error, &h->job.progress,
                          &h->job.stop);
    return h->ok;
}

// Also takes a half-made record, as when `postHearing` fails to get memory for the bytes: null
// `bytes` are skipped. The destructor is called by hand because the record was built by placement
// new in a raw block.
void freeHear(HearJob* job) {
    if (!job) return;
    Allocator* alloc = defaultAllocator();
    job->heard.destroy();
    if (job->bytes) freeBytes(alloc, job->bytes, copySize(job->size));
    job->~HearJob();
    freeBytes(alloc, job, sizeof(HearJob));
}

void dropHear(Job* job) { freeHear(reinterpret_cast<HearJob*>(job)); }

HearJob* jobFor(AgentSong& song, const char* id) {
    Array<Job*>* jobs = jobsOf(song);
    if (!jobs || !id) return nullptr;
    for (Job* job : *jobs) {
        HearJob* h = reinterpret_cast<HearJob*>(job);
        if (std::strcmp(h->id, id) == 0) return h;
    }
    return nullptr;
}

HearJob* postHearing(AgentSong& song, const ReferenceEntry& ref) {
    const StashedEntry* recording = song.extras ? stashed(*song.extras, ref.entry) : nullptr;
    if (!recording) return nullptr;
    Allocator* alloc = defaultAllocator();
    void* block = allocBytes(alloc, sizeof(HearJob), alignof(HearJob));
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(HearJob));
    HearJob* h = new (block) HearJob();
    h->job.run = runHear;
    h->job.release = dropHear;
    copyCut(h->id, sizeof h->id, ref.id);
    h->ref = ref;
    h->heard.init(alloc);
    h->size = recording->size;
    h->bytes = static_cast<u8*>(allocBytes(alloc, copySize(recording->size), kBytesAlign));
    Array<Job*>* jobs = h->bytes ? ensureJobs(song) : nullptr;
    if (!jobs) {
        freeHear(h);
        return nullptr;
    }
    // The copy must be complete before `postJob`, since the worker may start reading the bytes at
    // once.
    if (recording->size) std::memcpy(h->bytes, recording->bytes, recording->size);
    jobs->push(&h->job);
    if (jobsHaveWorker() && postJob(&h->job)) return h;
    // Running here passes through the same states as a worker's run, so `referenceOpen` finds an
    // ended job and needs no separate path.
    h->job.state.store(kJobRunning);
    bool ok = runHear(&h->job);
    h->job.state.store(ok ? kJobFinished : kJobFailed);
    return h;
}

void referenceStartHearing(AgentSong& song, const ReferenceEntry& ref) {
    if (ref.kind != kReferenceAudio || ref.heard[0] || !song.extras || jobFor(song, ref.id) || !jobsHaveWorker())
        return;
    postHearing(song, ref);
}

bool keepHeard(AgentSong& song, const ReferenceEntry& ref, const ReferenceHeard& heard) {
    char name[64];
    std::snprintf(name, sizeof name, "references/%s.heard.mid", ref.id);
    // The MIDI entry is stored before the index is touched; if this fails, the index doesn't mark
    // the reference as heard.
    if (!song.extras || !song.extras->setEntry(name, heard.midi.items, heard.midi.count)) return false;
    // The summary is written into the index as it is, so one that would have
    // to be cut or is no JSON object (and would take the whole index with it)
    // is kept as an empty object: the reference still counts as heard.
    u64 length = heard.summary.count && heard.summary.items[heard.summary.count - 1] == 0 ? heard.summary.count - 1
                                                                                           : heard.summary.count;
    if (length && length < sizeof ref.heard) {
        Arena arena;
        arena.init(song.extras->allocator, 4096);
        JsonValue* summary = jsonParse(heard.summary.items, length, &arena);
        // The parsed value's kind has to be read before the arena is destroyed.
        if (!summary || summary->kind != kJsonObject) length = 0;
        arena.destroy();
    }
    Array<ReferenceEntry> list;
    list.init(song.extras->allocator);
    readIndex(*song.extras, &list);
    for (ReferenceEntry& entry : list) {
        if (std::strcmp(entry.id, ref.id) != 0) continue;
        if (length == 0 || length >= sizeof entry.heard) {
            copyCut(entry.heard, sizeof entry.heard, "{}");
        } else {
            std::memcpy(entry.heard, heard.summary.items, length);
            entry.heard[length] = 0;
        }
    }
    bool kept = writeIndex(song.extras, list);
    list.release();
    agentTouched(song);
    return kept;
}

void dropJob(AgentSong& song, HearJob* job) {
    Array<Job*>* jobs = jobsOf(song);
    if (!jobs || !job) return;
    // Does nothing for a job that isn't in this song's list. The job leaves the list and is
    // forgotten by the runner before its memory goes, so neither is left with a pointer to it.
    for (u32 i = 0; i < jobs->count; ++i) {
        if ((*jobs)[i] != &job->job) continue;
        jobs->removeAt(i);
        forgetJob(&job->job);
        freeHear(job);
        return;
    }
}

bool referenceOpen(AgentSong& song, const ReferenceEntry& ref, ReferenceSong* out, char* error, unsigned errorSize) {
    std::memset(out, 0, sizeof *out);
    if (errorSize) error[0] = 0;
    if (!song.extras) {
        std::snprintf(error, errorSize, "this song keeps no references");
        return false;
    }
    const ProjectExtras& extras = *song.extras;
    char heardName[64];
    std::snprintf(heardName, sizeof heardName, "references/%s.heard.mid", ref.id);
    // Both the summary and the MIDI entry must be there; if the entry is gone, the recording is
    // heard again. The call below is the overload taking the extras, not a recursion.
    if (ref.kind != kReferenceAudio || (ref.heard[0] && stashed(extras, heardName)))
        return referenceOpen(extras, ref, out, error, errorSize);
    HearJob* job = jobFor(song, ref.id);
    if (!job) job = postHearing(song, ref);
    if (!job) {
        // `postHearing` gives null for either cause, so the entry is looked up again to choose the
        // right sentence.
        if (stashed(extras, ref.entry))
            std::snprintf(error, errorSize, "there's no memory to hear reference %s", ref.id);
        else
            std::snprintf(error, errorSize, "reference %s's recording is missing from the song", ref.id);
        return false;
    }
    u32 state = job->job.state.load();
    if (state == kJobWaiting || state == kJobRunning) {
        out->listening = true;
        out->progress = job->job.progress.load();
        return true;
    }
    if (state == kJobFinished && job->ok) {
        bool kept = keepHeard(song, ref, job->heard);
        // `job` is gone after this, so the result is read back from the song's own entry.
        dropJob(song, job);
        const StashedEntry* heard = kept ? stashed(extras, heardName) : nullptr;
        if (!heard) {
            std::snprintf(error, errorSize, "the song couldn't keep what was heard (out of memory)");
            return false;
        }
        return referenceOpenEntry(extras, kReferenceMidi, *heard, out, error, errorSize);
    }
    // The message is copied out before the job that holds it is freed. With the job dropped, the
    // next open starts a new hearing.
    std::snprintf(error, errorSize, "%s", job->error[0] ? job->error : "the recording couldn't be heard");
    dropJob(song, job);
    return false;
}

void forgetSongJobs(AgentSong& song) {
    Array<Job*>* jobs = jobsOf(song);
    if (jobs) {
        // The records aren't freed here, only let go; the list's own storage is. Clearing both
        // fields afterwards lets `ensureJobs` start afresh if the song is used again.
        for (Job* job : *jobs) abandonJob(job);
        jobs->release();
        freeBytes(defaultAllocator(), jobs, sizeof(Array<Job*>));
    }
    song.hearingJobs = nullptr;
    song.cleanUp = nullptr;
}

}  // namespace vx
