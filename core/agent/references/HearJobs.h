// Hearing a recording kept as a reference, as a job of its song: posted to the
// embedding application's job worker when it has one, else run to its end on
// the caller's thread (always so in kivo-mcp). What was heard is kept in the
// song (the heard MIDI file as "references/<id>.heard.mid", the summary in the
// index), so a recording is heard once per song.
//
// Threads: a job's state and progress are written by the worker while it runs
// and read by the song's thread; its record, bytes and result are touched by
// the worker only inside its run, and by the song's thread only before posting
// and once the state shows it ended. A job running when its song goes away is
// abandoned, never freed under the worker: the runner frees it.
#pragma once

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/references/Hearing.h"
#include "core/agent/references/References.h"
#include "core/analysis/Jobs.h"

namespace vx {

// One hearing job; Job first, so the slots' Job pointer is the record's.
struct HearJob {
    Job job;
    char id[8];
    ReferenceEntry ref;
    u8* bytes;  // a copy of the recording, owned by the job
    u64 size;
    ReferenceHeard heard;
    char error[400];
    bool ok;
};

// Starts hearing a recording in the background when a worker is there to do
// it (and it isn't heard or being heard yet); nothing otherwise.
void referenceStartHearing(AgentSong& song, const ReferenceEntry& ref);
// The song's job for that reference id, or null.
HearJob* jobFor(AgentSong& song, const char* id);
// Makes the job and posts it, or runs it here when there is no worker (or no
// free slot). Null when the recording's entry is missing or memory ran out.
HearJob* postHearing(AgentSong& song, const ReferenceEntry& ref);
// Keeps a finished hearing in the song: the heard MIDI file, the summary in
// the index; marks the song changed. False when it couldn't be stored.
bool keepHeard(AgentSong& song, const ReferenceEntry& ref, const ReferenceHeard& heard);
// Takes a job that has ended out of the song's list and frees it.
void dropJob(AgentSong& song, HearJob* job);
// The job's run and release functions, and the record's own free.
bool runHear(Job* job);
void dropHear(Job* job);
void freeHear(HearJob* job);
// Opens a reference of the song for its readers: a symbolic file imported
// again; a recording through what was heard of it, heard first (on this
// thread when there is no worker) and kept, or answered as still being heard
// (`listening`, `progress`). False with a sentence in `error`.
bool referenceOpen(AgentSong& song, const ReferenceEntry& ref, ReferenceSong* out, char* error, unsigned errorSize);
// The song's clean-up hook: lets go of every job (a running one is freed by
// its runner).
void forgetSongJobs(AgentSong& song);

}  // namespace vx
