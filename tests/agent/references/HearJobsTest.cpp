// Hearing jobs of a song's recordings: heard inline when no worker is there,
// kept once and never heard again, heard again after a failure; with a test
// worker, jobs waiting or running when the song goes are freed (the running
// one by its runner).
#include "core/agent/references/HearJobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/base/Text.h"
#include "core/model/Document.h"
#include "tests/agent/references/ReferenceSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A short tune sung as sine tones, made with sox: "" when sox is missing.
std::string soxTune(const test::TempDir& dir, const char* name = "tune.wav") {
    if (!test::haveProgram("sox")) return "";
    std::string parts;
    int i = 0;
    for (const char* note : {"C4", "E4", "G4", "C5", "G4", "E4", "D4", "C4"}) {
        std::string part = dir.file("n" + std::to_string(i++) + ".wav");
        if (test::runCommand("sox -n -r 22050 -c 1 -b 16 " + part + " synth 0.4 sine " + note +
                             " vol 0.5 fade 0.01 0.4 0.02 pad 0 0.05") != 0)
            return "";
        parts += " " + part;
    }
    std::string out = dir.file(name);
    return test::runCommand("sox" + parts + " " + out) == 0 ? out : "";
}

// The song, with the number of its hearing jobs.
struct Song : test::ReferenceSong {
    u32 jobs() {
        auto* list = static_cast<Array<Job*>*>(agent.hearingJobs);
        return list ? list->count : 0;
    }
};

struct Opened {
    bool ok = false;
    bool listening = false;
    bool song = false;
    std::string error;
};

Opened open(Song& s, const ReferenceEntry& ref) {
    ReferenceSong r;
    char error[600];
    Opened o;
    o.ok = referenceOpen(s.agent, ref, &r, error, sizeof error);
    o.listening = r.listening;
    o.song = r.song != nullptr;
    o.error = error;
    referenceClose(&r);
    return o;
}

TEST(HearJobs, ARecordingIsHeardInlineOnceAndKept) {
    test::TempDir dir;
    std::string tune = soxTune(dir);
    if (tune.empty()) GTEST_SKIP() << "sox is not installed";
    test::LiveCheck live;
    {
        Song s;
        ReferenceEntry ref = s.add("memo.wav", test::readText(tune));
        referenceStartHearing(s.agent, ref);  // no worker: nothing starts
        EXPECT_EQ(s.jobs(), 0u);
        EXPECT_EQ(s.agent.hearingJobs, nullptr);
        u32 before = s.doc.assistantChanges;
        Opened first = open(s, ref);
        EXPECT_TRUE(first.ok) << first.error;
        EXPECT_TRUE(first.song);
        EXPECT_FALSE(first.listening);
        EXPECT_EQ(s.jobs(), 0u);  // heard, kept and dropped in the same call
        EXPECT_GT(s.doc.assistantChanges, before);
        ASSERT_NE(stashed(s.extras, "references/r1.heard.mid"), nullptr);
        ReferenceEntry kept = s.listed("r1");
        EXPECT_EQ(std::strncmp(kept.heard, "{\"version\":1,\"how\":\"voice\"", 26), 0) << kept.heard;

        // Kept: the second open reads the heard file; the recording itself is
        // no longer needed, so taking it away proves nothing is heard again.
        unstash(&s.extras, ref.entry);
        Opened second = open(s, kept);
        EXPECT_TRUE(second.ok) << second.error;
        EXPECT_TRUE(second.song);
        EXPECT_EQ(s.jobs(), 0u);

        // As a saved song reopened: a fresh song with the same entries.
        Song reopened;
        for (const StashedEntry& e : s.extras.stash) ASSERT_TRUE(reopened.extras.setEntry(e.name, e.bytes, e.size));
        Opened again = open(reopened, reopened.listed("r1"));
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(reopened.agent.hearingJobs, nullptr);

        // The heard file lost: heard again from the recording, or refused
        // when that is gone too.
        unstash(&reopened.extras, "references/r1.heard.mid");
        Opened lost = open(reopened, reopened.listed("r1"));
        EXPECT_FALSE(lost.ok);
        EXPECT_EQ(lost.error, "reference r1's recording is missing from the song");
    }
    live.expectNoLeak();
}

TEST(HearJobs, FailuresAndSymbolicFiles) {
    test::LiveCheck live;
    {
        Song s;
        struct Case {
            const char* name;
            std::string bytes;
            bool ok;
            const char* error;  // its start
        };
        const Case cases[] = {
            {"noise.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunk", false, "\"noise.wav\" isn't"},
            {"memo.m4a", std::string("\0\0\0\x20" "ftypM4A ", 12) + std::string(200, 'x'), false, "\"memo.m4a\" isn't"},
            {"demo.mid", test::smallTune(), true, ""},
        };
        for (const Case& c : cases) {
            ReferenceEntry ref = s.add(c.name, c.bytes);
            for (int round = 0; round < 2; ++round) {  // a failure is heard again, never kept
                Opened o = open(s, ref);
                EXPECT_EQ(o.ok, c.ok) << c.name << " " << o.error;
                EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << c.name << ": " << o.error;
                EXPECT_EQ(s.jobs(), 0u);
                EXPECT_EQ(s.listed(ref.id).heard[0], 0) << c.name;
            }
        }
        AgentSong bare{};
        bare.init(&s.doc, nullptr, nullptr, nullptr);
        ReferenceSong r;
        char error[200];
        EXPECT_FALSE(referenceOpen(bare, s.listed("r1"), &r, error, sizeof error));
        EXPECT_STREQ(error, "this song keeps no references");
        bare.destroy();
    }
    live.expectNoLeak();
}

// A summary too long for the index, or not a JSON object, is kept as an empty
// object: the index still reads, and the reference counts as heard.
TEST(HearJobs, KeepHeardKeepsTheIndexReadable) {
    test::LiveCheck live;
    {
        Song s;
        ReferenceEntry ref = s.add("memo.wav", std::string("RIFF\x10\0\0\0WAVE", 12) + std::string(64, 'x'));
        struct Case {
            std::string summary;
            std::string kept;
        };
        const std::string longOne = "{\"a\":\"" + std::string(1300, 'x') + "\"}";
        const Case cases[] = {{"{\"how\":\"voice\"}", "{\"how\":\"voice\"}"},
                              {longOne, "{}"},
                              {"", "{}"},
                              {"{\"how\":\"voi", "{}"},
                              {"[1]", "{}"}};
        for (const Case& c : cases) {
            ReferenceHeard heard;
            heard.init(nullptr);
            heard.midi.append(reinterpret_cast<const u8*>("MThd"), 4);
            textAdd(heard.summary, c.summary.c_str());
            EXPECT_TRUE(keepHeard(s.agent, ref, heard));
            heard.destroy();
            EXPECT_EQ(std::string(s.listed("r1").heard), c.kept);
        }
        const StashedEntry* midi = stashed(s.extras, "references/r1.heard.mid");
        ASSERT_NE(midi, nullptr);
        EXPECT_EQ(midi->size, 4u);
    }
    live.expectNoLeak();
}

// A worker of the test's own: starts a waiting job as a host's worker does.
bool startJob(Job* job) {
    u32 waiting = kJobWaiting;
    return job->state.compare_exchange_strong(waiting, kJobRunning);
}
void finishJob(Job* job) {
    bool ok = job->run(job);
    u32 running = kJobRunning;
    if (!job->state.compare_exchange_strong(running, ok ? kJobFinished : kJobFailed) && job->release)
        job->release(job);
}

struct Worker {
    Worker() { jobsSetWorker(true); }
    ~Worker() { jobsSetWorker(false); }
};

TEST(HearJobs, AWorkersJobsAreFreedWhenTheSongGoes) {
    test::TempDir dir;
    std::string tune = soxTune(dir);
    if (tune.empty()) GTEST_SKIP() << "sox is not installed";
    std::string bytes = test::readText(tune);
    Worker worker;
    test::LiveCheck live;
    {
        // Waiting when the song goes: freed at once, its slot emptied.
        Song* s = new Song;
        ReferenceEntry ref = s->add("memo.wav", bytes);
        referenceStartHearing(s->agent, ref);
        ASSERT_EQ(s->jobs(), 1u);
        HearJob* job = jobFor(s->agent, "r1");
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(jobInSlot(0), &job->job);
        referenceStartHearing(s->agent, ref);  // one job a reference
        EXPECT_EQ(s->jobs(), 1u);
        Opened waiting = open(*s, ref);
        EXPECT_TRUE(waiting.ok);
        EXPECT_TRUE(waiting.listening);
        EXPECT_FALSE(waiting.song);
        delete s;
        EXPECT_EQ(jobInSlot(0), nullptr);
    }
    live.expectNoLeak();
    {
        // Running when the song goes: abandoned, then freed by its runner.
        Song* s = new Song;
        ReferenceEntry ref = s->add("memo.wav", bytes);
        referenceStartHearing(s->agent, ref);
        Job* job = jobInSlot(0);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(startJob(job));
        delete s;
        EXPECT_EQ(job->state.load(), u32(kJobAbandoned));
        finishJob(job);  // the runner ends it and releases it
    }
    live.expectNoLeak();
    {
        // Run by the worker on its own thread: the next open keeps the result.
        Song s;
        ReferenceEntry ref = s.add("memo.wav", bytes);
        referenceStartHearing(s.agent, ref);
        Job* job = jobInSlot(0);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(startJob(job));
        std::thread runner(finishJob, job);
        runner.join();
        Opened done = open(s, ref);
        EXPECT_TRUE(done.ok) << done.error;
        EXPECT_TRUE(done.song);
        EXPECT_EQ(s.jobs(), 0u);
        EXPECT_EQ(jobInSlot(0), nullptr);
        EXPECT_NE(s.listed("r1").heard[0], 0);
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
