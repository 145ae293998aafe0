// Job slots and the inference bridge: how the core hands work to an embedding
// application without knowing how that application runs it.
//
// A Job is posted into one of 16 process-wide slots, where a host's worker may
// pick it up. When no worker is present (always in kivo-mcp) or every slot is
// taken, the caller runs the job inline on its own thread: state 1, the work,
// then state 2 or 3. Every state change is an atomic store or compare-and-swap
// so that an owner can read a job's state and progress from its own thread.
//
// What a host worker must do: start a job only by a compare-and-swap of its
// state from waiting to running (so a forgotten job never runs), call run on
// its own thread, then swap running to finished or failed; when that swap
// fails because the job was abandoned, call release instead.
//
// The inference bridge runs a named model through a backend the host
// registers; with none registered (kivo-mcp) every call answers false.
#pragma once

#include <atomic>

#include "core/base/Types.h"

namespace vx {

enum JobState : u32 {
    kJobWaiting = 0,
    kJobRunning = 1,
    kJobFinished = 2,
    kJobFailed = 3,
    kJobForgotten = 4,   // taken back before it started
    kJobAbandoned = 5,   // let go while running: its runner releases it
};

// The header every job record begins with; the job's own data follows in the
// same record, which run reaches through the Job pointer it is given.
struct Job {
    std::atomic<u32> state;     // JobState; 0 when posted
    std::atomic<u32> progress;  // thousandths, written by run while it runs
    std::atomic<u32> stop;      // set by forgetJob/abandonJob; run polls it and ends early
    bool (*run)(Job* job);      // does the work; true on success
    void (*release)(Job* job);  // frees the record, or null
};

constexpr u32 kJobSlots = 16;

// Puts the job into the first free slot; false when all 16 are taken (nothing
// changes then). The job itself is not touched.
bool postJob(Job* job);
// Asks the job to stop, takes a waiting job back (state 4) and empties its slot.
// Never frees it: the caller still owns it.
void forgetJob(Job* job);
// As forgetJob; then a running job is marked abandoned (its runner releases
// it), and any other is released at once when it has a release function.
void abandonJob(Job* job);
// Whether a host job worker is present.
bool jobsHaveWorker();
// For an embedding application with a job worker; set once, before any job is
// posted. Nothing in kivo-mcp calls it.
void jobsSetWorker(bool present);
// The job in slot i (null when empty); for a host worker and for tests.
Job* jobInSlot(u32 i);

// One tensor passed to or from an inference backend.
struct VXTensor {
    const char* name;  // the tensor's name in the model
    float* data;       // row-major; for an output, a buffer the caller owns and the backend fills
    u32 rank;          // dimensions used
    u32 dims[6];       // outermost first; slots past rank are 0
};

// A host's inference backend: a run function, a has-model function and their
// context. Nonzero answers mean success / yes.
struct InferBackend {
    i32 (*run)(void* context, const char* model, const VXTensor* inputs, unsigned inputCount, VXTensor* outputs,
               unsigned outputCount);
    i32 (*has)(void* context, const char* model);
    void* context;
};

// For an embedding application; set once, before any inference. Nothing in
// kivo-mcp calls it. A zeroed backend unregisters.
void inferSetBackend(const InferBackend& backend);
// Runs a model; false when no run function is registered or the backend failed.
bool infer(const char* model, const VXTensor* inputs, unsigned inputCount, VXTensor* outputs,
           unsigned outputCount);
// A run function is registered.
bool inferRuns();
// Both functions are registered and the backend has the model.
bool inferHas(const char* model);

}  // namespace vx
