/*
 * Tests the job table, the replaceable inference backend and the starting values of a Follower.
 * The job tests wrap each Job in a struct that counts releases, then drive it through posting,
 * forgetting and abandoning while checking its state, its stop flag and its slot. Slots and the
 * registered backend outlive a single test, so tests empty the table before they start and take
 * the backend out again when they end.
 */
#include "core/analysis/Jobs.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/analysis/Follower.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The Job has to stay the first member: countRelease is handed a Job* and casts it back to the
// CountedJob around it.
struct CountedJob {
    Job job;
    int released = 0;
};

void countRelease(Job* job) { reinterpret_cast<CountedJob*>(job)->released++; }
bool succeed(Job*) { return true; }

// State 0 is kJobWaiting, which is what the refused seventeenth job is later compared with.
void zero(CountedJob& j) {
    j.job.state.store(0);
    j.job.progress.store(0);
    j.job.stop.store(0);
    j.job.run = succeed;
    j.job.release = countRelease;
    j.released = 0;
}

// Forgetting empties a slot without calling release, so this never changes a test's release
// counts.
void clearSlots() {
    for (u32 i = 0; i < kJobSlots; ++i)
        if (Job* job = jobInSlot(i)) forgetJob(job);
}

TEST(Jobs, SixteenSlotsThenRefusal) {
    clearSlots();
    CountedJob jobs[17];
    for (CountedJob& j : jobs) zero(j);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(postJob(&jobs[i].job));
    EXPECT_FALSE(postJob(&jobs[16].job));
    for (u32 i = 0; i < kJobSlots; ++i) EXPECT_EQ(jobInSlot(i), &jobs[i].job);
    EXPECT_EQ(jobs[16].job.state.load(), u32(kJobWaiting));  // a refused job is untouched
    // With the table full, slot 3 is the only one free after this, so the next job posted must
    // land there.
    forgetJob(&jobs[3].job);
    EXPECT_EQ(jobInSlot(3), nullptr);
    EXPECT_EQ(jobs[3].job.state.load(), u32(kJobForgotten));
    EXPECT_EQ(jobs[3].job.stop.load(), 1u);
    EXPECT_EQ(jobs[3].released, 0);  // forgetting never frees
    EXPECT_TRUE(postJob(&jobs[16].job));
    EXPECT_EQ(jobInSlot(3), &jobs[16].job);
    // The slots point into the local array, so they are emptied before it goes out of scope.
    clearSlots();
}

TEST(Jobs, ForgetAndAbandonByState) {
    clearSlots();
    struct Case {
        u32 before;
        bool posted;
        bool abandon;
        u32 after;
        int released;
    } cases[] = {
        {kJobFinished, false, false, kJobFinished, 0},  // forget only sets stop
        {kJobFailed, false, false, kJobFailed, 0},
        {kJobWaiting, true, true, kJobForgotten, 1},
        {kJobRunning, true, true, kJobAbandoned, 0},  // its runner releases it
        {kJobFinished, false, true, kJobFinished, 1},
        {kJobFailed, false, true, kJobFailed, 1},
    };
    for (const Case& c : cases) {
        CountedJob j;
        zero(j);
        // The state is set before posting, and posting leaves it alone: the kJobRunning row ends
        // as kJobAbandoned, not as kJobForgotten like a waiting job.
        j.job.state.store(c.before);
        if (c.posted) {
            ASSERT_TRUE(postJob(&j.job));
        }
        if (c.abandon)
            abandonJob(&j.job);
        else
            forgetJob(&j.job);
        EXPECT_EQ(j.job.state.load(), c.after) << c.before;
        EXPECT_EQ(j.job.stop.load(), 1u);
        EXPECT_EQ(j.released, c.released) << c.before;
        for (u32 i = 0; i < kJobSlots; ++i) EXPECT_NE(jobInSlot(i), &j.job);
    }
    CountedJob noRelease;
    zero(noRelease);
    noRelease.job.release = nullptr;
    abandonJob(&noRelease.job);  // nothing to call
    EXPECT_EQ(noRelease.job.state.load(), u32(kJobForgotten));
    EXPECT_FALSE(jobsHaveWorker());
}

// A worker on another thread against an owner abandoning the job: exactly one
// of them releases it, however the two interleave.
TEST(Jobs, WorkerAndOwnerRaceReleasesOnce) {
    clearSlots();
    for (int round = 0; round < 200; ++round) {
        CountedJob j;
        zero(j);
        ASSERT_TRUE(postJob(&j.job));
        std::thread worker([&] {
            u32 waiting = kJobWaiting;
            // If the owner abandoned first, the state is no longer waiting, this exchange fails
            // and the worker leaves the job alone. If the owner abandons during the run, the
            // second exchange fails instead and the release falls to the worker.
            if (!j.job.state.compare_exchange_strong(waiting, kJobRunning)) return;
            bool ok = j.job.run(&j.job);
            u32 running = kJobRunning;
            if (!j.job.state.compare_exchange_strong(running, ok ? kJobFinished : kJobFailed)) j.job.release(&j.job);
        });
        abandonJob(&j.job);
        // The join comes before the count is read, because released is a plain int that either
        // thread may raise, and j must outlive the thread using it.
        worker.join();
        u32 state = j.job.state.load();
        // Finished by the worker before the owner let go: the owner released it.
        EXPECT_EQ(j.released, 1) << "state " << state;
    }
}

struct FakeBackend {
    // The functions are static to fit plain function pointers; the object itself travels as the
    // context, which is how runs gets counted.
    int runs = 0;
    static i32 run(void* context, const char*, const VXTensor*, unsigned, VXTensor* outputs, unsigned count) {
        static_cast<FakeBackend*>(context)->runs++;
        if (count) outputs[0].data[0] = 42;
        return 1;
    }
    static i32 has(void*, const char* model) { return std::string(model) == "basic-pitch"; }
};

TEST(Infer, NothingRegisteredAnswersFalse) {
    inferSetBackend({nullptr, nullptr, nullptr});
    // The 7 is a marker: a call that answers false must leave the output buffer as it was.
    float out = 7;
    VXTensor tensor = {"Identity", &out, 1, {1, 0, 0, 0, 0, 0}};
    EXPECT_FALSE(inferRuns());
    EXPECT_FALSE(inferHas("basic-pitch"));
    EXPECT_FALSE(infer("basic-pitch", nullptr, 0, &tensor, 1));
    EXPECT_EQ(out, 7);

    FakeBackend backend;
    inferSetBackend({FakeBackend::run, nullptr, &backend});
    EXPECT_TRUE(inferRuns());
    EXPECT_FALSE(inferHas("basic-pitch"));  // no has function
    EXPECT_TRUE(infer("basic-pitch", nullptr, 0, &tensor, 1));
    EXPECT_EQ(out, 42);
    EXPECT_EQ(backend.runs, 1);
    inferSetBackend({FakeBackend::run, FakeBackend::has, &backend});
    EXPECT_TRUE(inferHas("basic-pitch"));
    EXPECT_FALSE(inferHas("other"));
    // The backend is a local, so its pointer is taken out before it goes out of scope.
    inferSetBackend({nullptr, nullptr, nullptr});
}

TEST(Follower, StartingValues) {
    test::LiveCheck live;
    Follower f;
    f.init(nullptr);
    EXPECT_EQ(f.entries.count, 0u);
    EXPECT_EQ(f.counter, 0u);
    EXPECT_EQ(f.index, -1);
    EXPECT_EQ(f.value, 0u);
    EXPECT_EQ(f.pointer, nullptr);
    EXPECT_EQ(f.secondCounter, 0u);
    EXPECT_EQ(f.values[0], 1.0);
    EXPECT_EQ(f.values[1], 0.0);
    EXPECT_EQ(f.values[2], 1.0);
    EXPECT_EQ(f.values[3], 1.0);
    // Gives the array something to hold, so that the leak check shows destroy releasing it.
    f.entries.pushZeroed(3);
    f.destroy();
    EXPECT_EQ(f.entries.count, 0u);
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
