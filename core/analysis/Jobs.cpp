/*
 * Passes jobs to a worker through a table of atomic slots and forwards model calls to one
 * registered backend. Posting claims an empty slot by compare-and-swap, and taking back clears it
 * the same way. Job states also change only by compare-and-swap here, so owner and worker cannot
 * both win a transition.
 */
#include "core/analysis/Jobs.h"

namespace vx {

namespace {

std::atomic<Job*> gSlots[kJobSlots];
u32 gWorker = 0;
InferBackend gBackend = {nullptr, nullptr, nullptr};

void takeBack(Job* job) {
    job->stop.store(1);
    u32 waiting = kJobWaiting;
    job->state.compare_exchange_strong(waiting, kJobForgotten);
    for (std::atomic<Job*>& slot : gSlots) {
        // A failed exchange overwrites expected with the slot's content, so it is set afresh for
        // each slot.
        Job* expected = job;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

}  // namespace

bool postJob(Job* job) {
    for (std::atomic<Job*>& slot : gSlots) {
        Job* expected = nullptr;
        if (slot.compare_exchange_strong(expected, job)) return true;
    }
    return false;
}

void forgetJob(Job* job) { takeBack(job); }

void abandonJob(Job* job) {
    takeBack(job);
    u32 running = kJobRunning;
    // Once this swap succeeds the runner may release the record at any moment, so it is not
    // touched again.
    if (job->state.compare_exchange_strong(running, kJobAbandoned)) return;
    if (job->release) job->release(job);
}

bool jobsHaveWorker() { return gWorker != 0; }

void jobsSetWorker(bool present) { gWorker = present ? 1 : 0; }

Job* jobInSlot(u32 i) { return i < kJobSlots ? gSlots[i].load() : nullptr; }

void inferSetBackend(const InferBackend& backend) { gBackend = backend; }

bool infer(const char* model, const VXTensor* inputs, unsigned inputCount, VXTensor* outputs,
           unsigned outputCount) {
    if (!gBackend.run) return false;
    return gBackend.run(gBackend.context, model, inputs, inputCount, outputs, outputCount) != 0;
}

bool inferRuns() { return gBackend.run != nullptr; }

bool inferHas(const char* model) {
    if (!gBackend.run || !gBackend.has) return false;
    return gBackend.has(gBackend.context, model) != 0;
}

}  // namespace vx
