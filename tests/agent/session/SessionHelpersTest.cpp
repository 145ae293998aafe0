// What a session starts and ends besides editing: comparisons, browsing,
// auditions, analysis jobs, recording journals, takes in the song file and the
// view's saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/agent/SmallSong.h"
#include "core/net/SongImage.h"
#include "core/agent/proposals/Proposal.h"
#include "core/agent/session/Session.h"
#include "core/agent/session/View.h"
#include "core/base/Files.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/model/RowRules.h"
#include "core/model/Tables.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

// The fixture's document comes from SmallSong and its session from here. The destructor body runs
// before the base is torn down, so the session ends while the document it copied from still
// exists.
struct SessionSong : SmallSong {
    Session s{};
    SessionSong() { s.init(nullptr); }
    ~SessionSong() { s.destroy(); }
};

// One sum stands in for three checks: as long as the counters only count up, an unchanged sum
// means that none of them moved.
u32 counters(const Session& s) { return s.changeGeneration + s.compareCounter + s.browseCounter; }

// --- Comparisons ----------------------------------------------------------------------------

TEST(SessionCompare, CopiesTheVersionAndTitlesIt) {
    SessionSong f;
    struct Case {
        const char* title;
        const char* shown;
    };
    // An empty and a null title both fall back to the same words. The long title is cut to 79
    // bytes, the last of them the space after "cut", which leaves the eightieth for the
    // terminator.
    const Case kCases[] = {{"Yesterday", "Yesterday"}, {"", "the version"}, {nullptr, "the version"},
                           {"A title far longer than the eighty bytes a comparison keeps for its title, cut here",
                            "A title far longer than the eighty bytes a comparison keeps for its title, cut "}};
    u32 n = 0;
    for (const Case& c : kCases) {
        ASSERT_TRUE(compareWithDocument(&f.s, f.doc, c.title, nullptr, kCompareByPerson));
        // From the second pass on, each call replaces the comparison before it, yet the counters
        // below rise by one per pass: replacing is one change, not a stop and a start.
        ++n;
        ASSERT_NE(f.s.compare, nullptr);
        EXPECT_STREQ(f.s.compare->title, c.shown);
        EXPECT_EQ(f.s.compare->selected, -1);
        EXPECT_EQ(f.s.compare->version->hash(), f.doc.hash());
        // Equal hashes with different addresses show that the comparison holds a copy of its own,
        // so later edits to the document cannot alter what it is compared with.
        EXPECT_NE(f.s.compare->version, &f.doc);
        EXPECT_EQ(f.s.compareCounter, n);
        EXPECT_EQ(f.s.changeGeneration, n);
    }
    stopComparing(&f.s);
    EXPECT_EQ(f.s.compare, nullptr);
    // Stopping is a change as well: after four comparisons the counter stands at 5.
    EXPECT_EQ(f.s.compareCounter, n + 1);
    u32 before = counters(f.s);
    stopComparing(&f.s);  // nothing to stop
    releaseVersionCompare(&f.s);
    EXPECT_EQ(counters(f.s), before);
}

TEST(SessionCompare, FailedCopyLeavesTheSessionAsItWas) {
    SessionSong f;
    // A comparison is in place first, so that a failed replacement has something it could wrongly
    // drop.
    ASSERT_TRUE(compareWithDocument(&f.s, f.doc, "kept", nullptr, kCompareByPerson));
    VersionCompare* kept = f.s.compare;
    u32 before = counters(f.s);
    // The comparison record and the copy's record; what the copy then grows
    // is a working container, whose failure is fatal.
    for (u64 failAt = 1; failAt <= 2; ++failAt) {
        // At 2 the comparison record already exists when the copy's record fails, so zero live
        // blocks means the first block was given back too.
        FailingAllocator failing(failAt);
        EXPECT_FALSE(compareWithDocument(&f.s, f.doc, "lost", failing.get(), kCompareByPerson)) << failAt;
        EXPECT_EQ(failing.liveBlocks, 0) << failAt;
        // The same pointer and the same counters mean the old comparison is let go only once its
        // replacement is complete.
        EXPECT_EQ(f.s.compare, kept);
        EXPECT_EQ(counters(f.s), before);
    }
    EXPECT_FALSE(compareWithDocument(nullptr, f.doc, "x", nullptr, kCompareByPerson));
}

TEST(SessionCompare, AnswerNeverTakesThePersonsComparison) {
    SessionSong f;
    ASSERT_TRUE(compareWithDocument(&f.s, f.doc, "mine", nullptr, kCompareByPerson));
    VersionCompare* mine = f.s.compare;
    // A session has a single comparison slot. While the person's comparison fills it, the answer
    // is not recorded at all, and comparedAnswer keeps 0, its value for no answer.
    markAnswer(&f.s, f.doc, 4, 1, "Softer", 77, nullptr);
    EXPECT_EQ(f.s.compare, mine);
    EXPECT_EQ(f.s.comparedAnswer, 0u);

    stopComparing(&f.s);
    // The same call succeeds once the slot is empty. Its arguments end up as comparedAnswer 4,
    // comparedKind 1 and comparedRevision 77.
    markAnswer(&f.s, f.doc, 4, 1, "Softer", 77, nullptr);
    ASSERT_NE(f.s.compare, nullptr);
    EXPECT_EQ(f.s.compare->kind, kCompareBeforeAnswer);
    EXPECT_STREQ(f.s.compare->title, "Before “Softer”");
    EXPECT_EQ(f.s.comparedAnswer, 4u);
    EXPECT_EQ(f.s.comparedRevision, 77u);
    EXPECT_EQ(f.s.comparedKind, 1);
    EXPECT_STREQ(f.s.comparedTitle, "Softer");

    // A newer answer replaces the older one's comparison.
    markAnswer(&f.s, f.doc, 5, 0, nullptr, 80, nullptr);
    // A null answer title is taken as empty, so the quotes enclose nothing. There is no fallback
    // wording here, unlike a comparison started with a null title.
    EXPECT_STREQ(f.s.compare->title, "Before “”");
    EXPECT_EQ(f.s.comparedAnswer, 5u);
    EXPECT_STREQ(f.s.comparedTitle, "");

    // Releasing an answer's comparison forgets the answer; the person's own
    // comparison forgets it too.
    releaseVersionCompare(&f.s);
    EXPECT_EQ(f.s.comparedAnswer, 0u);
    markAnswer(&f.s, f.doc, 6, 0, "Again", 81, nullptr);
    // Precedence runs one way: the person's comparison replaces an answer's, while an answer's
    // leaves the person's alone.
    ASSERT_TRUE(compareWithDocument(&f.s, f.doc, "mine", nullptr, kCompareByPerson));
    EXPECT_EQ(f.s.comparedAnswer, 0u);

    markAnswer(nullptr, f.doc, 7, 0, "x", 1, nullptr);
}

TEST(SessionCompare, AnswerWaitsWhileBrowsing) {
    SessionSong f;
    // Only the flag is set, with no browsed copy, and that already keeps the answer's comparison
    // from starting.
    f.s.browsing = 1;
    markAnswer(&f.s, f.doc, 4, 1, "Softer", 77, nullptr);
    EXPECT_EQ(f.s.compare, nullptr);
    EXPECT_EQ(f.s.comparedAnswer, 0u);
}

TEST(SessionBrowse, EndingChangesCountersOnlyWhenBrowsing) {
    SessionSong f;
    endBrowsing(&f.s);
    endBrowsing(nullptr);
    EXPECT_EQ(counters(f.s), 0u);

    // The flag alone is enough to end.
    f.s.browsing = 1;
    endBrowsing(&f.s);
    EXPECT_EQ(f.s.browsing, 0);
    EXPECT_EQ(f.s.browseCounter, 1u);
    EXPECT_EQ(f.s.changeGeneration, 1u);

    // A browsed copy is freed, and the comparison of browsing stops with it;
    // another comparison stays.
    for (u8 kind : {u8(kCompareBrowsing), u8(kCompareBeforeAnswer)}) {
        Allocator* alloc = defaultAllocator();
        // The allocator returns raw memory on which no constructor has run, so it is zeroed before
        // init, matching the `Document opened{}` form used for documents on the stack.
        auto* copy = static_cast<Document*>(alloc->alloc(alloc->ctx, sizeof(Document), alignof(Document)));
        std::memset(static_cast<void*>(copy), 0, sizeof(Document));
        copy->init(alloc);
        // The session takes over the copy together with the allocator that must free it, so the
        // test does not free it. The browsing flag is already 0 here, which shows that a browsed
        // copy alone is also enough for endBrowsing to act.
        f.s.browsed = copy;
        f.s.browsedAlloc = alloc;
        ASSERT_TRUE(compareWithDocument(&f.s, f.doc, "older", nullptr, kind));
        endBrowsing(&f.s);
        EXPECT_EQ(f.s.browsed, nullptr);
        // The slot must be empty after the first kind and still filled after the second, so the
        // kind decides and not the mere presence of a comparison.
        EXPECT_EQ(f.s.compare == nullptr, kind == kCompareBrowsing) << int(kind);
    }
}

// --- Audition ------------------------------------------------------------------------------

struct FakeEngine {
    // Each hook adds its name, so comparing the whole list checks the order of the calls as well
    // as which ones were made.
    std::vector<std::string> calls;
    Document* song = nullptr;
    Document* second = nullptr;
};
// The fake sits in the session as an Engine pointer and is turned back here. Only the hooks set
// below may receive it, since real engine code would read its memory as an Engine.
FakeEngine* asFake(Engine* e) { return reinterpret_cast<FakeEngine*>(e); }

TEST(SessionAudition, GivesTheEngineTheSongBack) {
    // The hooks are set without naming a session, so they outlive each SessionSong in the loop and
    // stay until they are set again at the end of the test.
    sessionSetEngineCalls(EngineCalls{
        [](Engine* e) {
            asFake(e)->calls.push_back("stop");
            return 12.5;
        },
        [](Engine* e, Document* song, Document* second) {
            asFake(e)->calls.push_back("documents");
            asFake(e)->song = song;
            asFake(e)->second = second;
        },
        [](Engine* e) { asFake(e)->calls.push_back("update"); }, nullptr});
    struct Case {
        bool engine;
        bool playing;
        std::vector<std::string> calls;
    };
    // A playing engine is stopped before its documents change. An idle one skips the stop but
    // still gets its song back and an update. With no engine nothing is called, even though the
    // session says it is playing.
    const Case kCases[] = {{true, true, {"stop", "documents", "update"}},
                           {true, false, {"documents", "update"}},
                           {false, true, {}}};
    for (const Case& c : kCases) {
        SessionSong f;
        FakeEngine engine;
        Allocator* alloc = defaultAllocator();
        auto* copy = static_cast<Document*>(alloc->alloc(alloc->ctx, sizeof(Document), alignof(Document)));
        std::memset(static_cast<void*>(copy), 0, sizeof(Document));
        copy->init(alloc);
        ASSERT_TRUE(cloneDocument(f.doc, copy));
        f.s.auditioning = 1;
        // From here the copy and its allocator belong to the session, and endAudition must clear
        // the pointer. The song is only borrowed from the fixture.
        f.s.auditionCopy = copy;
        f.s.auditionAlloc = alloc;
        f.s.auditionSong = &f.doc;
        f.s.enginePlaying = c.playing;
        f.s.auditionLoop = f.s.auditionSolo = 1;
        // The engine starts out holding the copy, so a null afterwards can only come from the
        // documents hook. Left as it was, the engine would point at a document the session has
        // given up.
        engine.second = copy;
        if (c.engine) f.s.engine = reinterpret_cast<Engine*>(&engine);
        endAudition(&f.s);
        EXPECT_EQ(engine.calls, c.calls);
        if (c.engine) {
            EXPECT_EQ(engine.song, &f.doc);
            EXPECT_EQ(engine.second, nullptr);
        }
        // The stop hook's return value, 12.5, is kept as the place where playback ended. It stays
        // -1 when nothing was stopped: an idle engine, or no engine at all.
        EXPECT_EQ(f.s.auditionStoppedAt, c.engine && c.playing ? 12.5 : -1.0);
        EXPECT_EQ(f.s.auditioning, 0);
        EXPECT_EQ(f.s.enginePlaying, 0);
        EXPECT_EQ(f.s.auditionLoop + f.s.auditionSolo, 0);
        EXPECT_EQ(f.s.auditionCopy, nullptr);
        EXPECT_EQ(f.s.changeGeneration, 1u);
        // Not auditioning: nothing more happens.
        endAudition(&f.s);
        endAudition(nullptr);
        EXPECT_EQ(f.s.changeGeneration, 1u);
        EXPECT_EQ(engine.calls.size(), c.calls.size());
    }
    // Empty hooks keep later tests from calling into code that expects a FakeEngine.
    sessionSetEngineCalls(EngineCalls{});
}

// --- Jobs ----------------------------------------------------------------------------------------

struct CountedJob {
    // The job has to be the first member: the release hook casts the Job pointer straight back to
    // CountedJob, which holds only at offset zero.
    Job job;
    int released;
};

TEST(SessionJobs, ReleasesAbandonEachJob) {
    Session s;
    s.init(nullptr);
    CountedJob jobs[4] = {};
    for (CountedJob& j : jobs) {
        // The jobs live in an array on the stack, so release only counts and frees nothing.
        j.job.release = [](Job* job) { reinterpret_cast<CountedJob*>(job)->released++; };
        // No thread runs these jobs, so their state is set to finished by hand.
        j.job.state.store(kJobFinished);
    }
    s.separation = &jobs[0].job;
    s.separationStems = 4;
    s.beatJob = &jobs[1].job;
    s.chordJob = &jobs[2].job;
    s.transcription = &jobs[3].job;
    releaseSeparation(&s);
    releaseBeatJob(&s);
    releaseChordJob(&s);
    releaseTranscription(&s);
    for (CountedJob& j : jobs) {
        EXPECT_EQ(j.released, 1);
        // The stop flag is raised even on a job that has already finished.
        EXPECT_EQ(j.job.stop.load(), 1u);
    }
    EXPECT_EQ(s.separationStems, 0u);
    EXPECT_EQ(s.separation, nullptr);
    EXPECT_EQ(s.beatJob, nullptr);
    EXPECT_EQ(s.chordJob, nullptr);
    EXPECT_EQ(s.transcription, nullptr);
    // A second release finds nothing; destroy releases what is still set.
    releaseSeparation(&s);
    // The third job is put back so that destroy finds one pointer set: its count goes from 1 to 2,
    // while the first job, whose pointer was cleared, stays at 1.
    s.chordJob = &jobs[2].job;
    s.destroy();
    EXPECT_EQ(jobs[0].released, 1);
    EXPECT_EQ(jobs[2].released, 2);
}

// --- Recording journal ---------------------------------------------------------------------------

u32 le32(const std::string& b, u32 at) {
    // The casts to u8 matter where char is signed: a byte above 0x7F would be sign-extended and
    // spoil the other bits. The bytes 00 DC 05 00 give 0xDC << 8 = 56320 plus 5 << 16 = 327680,
    // which is 384000.
    return u32(u8(b[at])) | u32(u8(b[at + 1])) << 8 | u32(u8(b[at + 2])) << 16 | u32(u8(b[at + 3])) << 24;
}
u32 le16(const std::string& b, u32 at) { return u32(u8(b[at])) | u32(u8(b[at + 1])) << 8; }

TEST(SessionJournal, HeaderCarriesTheFinalCounts) {
    TempDir dir;
    Session s;
    s.init(nullptr);
    // The journal's file name is this base path followed by ".journal-", the number and ".wav", so
    // number 3 lands in "song.journal-3.wav".
    std::snprintf(s.journal.basePath, sizeof s.journal.basePath, "%s", dir.file("song").c_str());
    ASSERT_TRUE(journalOpen(&s, 9, 3, 48000.0, 2, 1.25, 4, 0.5));
    EXPECT_FALSE(journalOpen(&s, 9, 4, 48000.0, 2, 0, 0, 1)) << "one journal at a time";
    std::vector<f32> block(2 * 4800, 0.25f);
    // Ten blocks of 4800 frames make 48000 frames; at 2 channels of 4 bytes that is the 384000
    // bytes of data expected below.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(journalWrite(&s, block.data(), 4800));
    journalClose(&s);
    EXPECT_EQ(s.journal.file, nullptr);
    journalClose(&s);  // nothing open

    std::string b = readText(dir.file("song.journal-3.wav"));
    // The header takes 116 bytes: 12 for RIFF and WAVE, 24 for the format chunk, 72 for the
    // journal's own chunk and 8 for the head of the data chunk.
    ASSERT_EQ(b.size(), 116u + 384000u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // A RIFF size leaves out its own first 8 bytes, hence 108 and not 116.
    EXPECT_EQ(le32(b, 4), 384000u + 108u);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    // Format 3 is IEEE float, which fits the 32 bits per sample checked below.
    EXPECT_EQ(le16(b, 20), 3u);
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 2u * 48000u * 4u);
    EXPECT_EQ(le16(b, 32), 8u);
    EXPECT_EQ(le16(b, 34), 32u);
    EXPECT_EQ(b.substr(36, 4), "kivo");
    EXPECT_EQ(le32(b, 40), 64u);
    // The text is 40 characters long in a chunk of 64 bytes, and comparing it as a C string needs
    // a zero byte right after it.
    EXPECT_STREQ(b.c_str() + 44, "start=1.250000000 track=4 speed=0.500000");
    EXPECT_EQ(b.substr(108, 4), "data");
    EXPECT_EQ(le32(b, 112), 384000u);
    f32 first;
    // Copying the bytes avoids reading a float through a char pointer that may not be aligned for
    // it.
    std::memcpy(&first, b.data() + 116, 4);
    EXPECT_EQ(first, 0.25f);
    // The header is a WAV file the decoder reads back.
    AudioData audio;
    audio.init(nullptr);
    // Decoding also shows that a reader gets past the extra chunk between the format and the data.
    ASSERT_TRUE(decodeAudio(reinterpret_cast<const u8*>(b.data()), b.size(), &audio));
    EXPECT_EQ(audio.frames, 48000u);
    EXPECT_EQ(audio.channels, 2u);
    audio.destroy();
    // Closing a journal does not remove it from the session's list; journalSaved uses that list
    // later to decide which files can go.
    ASSERT_EQ(s.journals.count, 1u);
    EXPECT_EQ(s.journals[0].mediaId, 9u);
    EXPECT_EQ(s.journals[0].number, 3u);
    s.destroy();
}

TEST(SessionJournal, RefusesWhatCannotBeAJournal) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* base;  // null: the temporary folder's "song"
        f64 rate;
        u32 channels;
        f64 start;
    };
    // Each row spoils one argument and leaves the others usable, so a refusal can be traced to
    // that argument.
    const Case kCases[] = {
        {"no base path", "", 48000, 2, 0},        {"rate 0", nullptr, 0, 2, 0},
        {"rate not a number", nullptr, NAN, 2, 0}, {"no channels", nullptr, 48000, 0, 0},
        {"17 channels", nullptr, 48000, 17, 0},    {"start infinite", nullptr, 48000, 2, INFINITY},
        {"missing folder", "/nonexistent-kivo/x", 48000, 2, 0},
    };
    for (const Case& c : kCases) {
        Session s;
        s.init(nullptr);
        std::snprintf(s.journal.basePath, sizeof s.journal.basePath, "%s", c.base ? c.base : dir.file("song").c_str());
        EXPECT_FALSE(journalOpen(&s, 1, 1, c.rate, c.channels, c.start, 0, 1.0)) << c.what;
        EXPECT_EQ(s.journals.count, 0u) << c.what;
        f32 frame[2] = {};
        // A refused open leaves nothing to write to, so the write must report failure and not
        // appear to have kept the audio.
        EXPECT_FALSE(journalWrite(&s, frame, 1)) << c.what;
        s.destroy();
    }
    EXPECT_FALSE(journalOpen(nullptr, 1, 1, 48000, 2, 0, 0, 1));

    // A journal left on disk (after a crash, say) is never written over.
    Session s;
    s.init(nullptr);
    std::snprintf(s.journal.basePath, sizeof s.journal.basePath, "%s", dir.file("song").c_str());
    // This takes the very name that journal number 2 would get from the base path.
    writeText(dir.file("song.journal-2.wav"), "only copy");
    EXPECT_FALSE(journalOpen(&s, 1, 2, 48000, 2, 0, 0, 1.0));
    EXPECT_EQ(readText(dir.file("song.journal-2.wav")), "only copy");
    EXPECT_EQ(s.journals.count, 0u);
    s.destroy();
}

// --- Takes ------------------------------------------------------------------------------------

constexpr const char* kTakeA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kTakeB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// A take of `frames` stereo frames at 44100 Hz, played by a recording lane, by
// an audio clip, or by nothing.
enum Player { kByLane, kByClip, kByNothing };
u32 addTake(Document& doc, const char* take, u32 frames, Player by) {
    u32 id = doc.media.addPlaceholder("take", "");
    MediaSource* m = doc.media.find(id);
    std::snprintf(m->take, sizeof m->take, "%s", take);
    m->takeInSong = 1;
    std::vector<f32> samples(2 * frames);
    for (u32 i = 0; i < frames; ++i) {
        // The channels differ in sign and period, so swapped or shifted samples show up. The left
        // one climbs from 0 to 0.495 over 100 frames, the right one falls from 0 to -0.49 over 50.
        samples[2 * i] = f32(i % 100) / 200.0f;
        samples[2 * i + 1] = -f32(i % 50) / 100.0f;
    }
    // With zero frames nothing is attached, and the source stays a placeholder that has a take
    // name but no samples.
    if (frames) { EXPECT_TRUE(doc.media.attach(id, samples.data(), frames, 2, 44100.0)); }
    if (by == kByLane) {
        MediaTrack lane{doc.newId(), id, 0.0, 100, 0, {}};
        // The row is checked against the table's rules before it is written, so a badly built lane
        // fails here and not as a puzzling result in a later check.
        EXPECT_TRUE(rowValid(&doc, kTableMediaTracks, lane.id, reinterpret_cast<const u8*>(&lane)));
        doc.writeRow(kTableMediaTracks, lane.id, &lane, nullptr, nullptr, 0xFFFFFFFFu);
    } else if (by == kByClip) {
        u32 audio = doc.tracks.push(doc.makeAudioTrack("Take"))->id;
        u32 voice = doc.addVoice(audio);
        u32 content = doc.addClipContent(audio, 3840);
        // The content's source is what ties the clip to the take; track, voice and instance only
        // place that content in the song.
        doc.content(content)->source = id;
        doc.addClipInstance(voice, content, 0);
    }
    return id;
}

TEST(SessionTakes, TakesBecomeWavEntriesOrAreNamedAsStored) {
    TempDir dir;
    SmallSong song;
    addTake(song.doc, kTakeA, 1000, kByLane);
    addTake(song.doc, kTakeB, 500, kByClip);
    addTake(song.doc, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", 200, kByNothing);  // nothing plays it
    addTake(song.doc, "6BA7B811-9DAD-11D1-80B4-00C04FD430C8", 0, kByClip);     // nothing recorded
    TakeEntries entries;
    entries.init(nullptr);
    takeEntries(song.doc, nullptr, &entries);
    // Of four takes only two are written: a take needs both something that plays it and recorded
    // samples.
    ASSERT_EQ(entries.inputs.count, 2u);
    EXPECT_EQ(entries.stored.count, 0u);
    EXPECT_STREQ(entries.inputs[0].name, (std::string("takes/") + kTakeA + ".wav").c_str());
    EXPECT_STREQ(entries.inputs[1].name, (std::string("takes/") + kTakeB + ".wav").c_str());
    AudioData audio;
    audio.init(nullptr);
    ASSERT_TRUE(decodeAudio(static_cast<const u8*>(entries.inputs[0].data), entries.inputs[0].size, &audio));
    EXPECT_EQ(audio.frames, 1000u);
    EXPECT_EQ(audio.rate, 44100.0f);
    // Samples are interleaved, so index 2 * 99 is the left channel of frame 99, where addTake
    // wrote 0.495.
    EXPECT_NEAR(audio.samples[2 * 99], 99.0f / 200.0f, 1e-6);
    audio.destroy();

    // A save stores the takes; the next save only names them.
    std::string path = dir.file("song.kivo");
    ASSERT_TRUE(saveProjectFile(path.c_str(), song.doc, nullptr, nullptr, entries.inputs.items, entries.inputs.count,
                                nullptr));
    // The same entries object is filled again without being cleared, so the call has to replace
    // the earlier inputs, as the zero count below shows.
    takeEntries(song.doc, path.c_str(), &entries);
    EXPECT_EQ(entries.inputs.count, 0u);
    EXPECT_EQ(entries.writers.count, 0u);
    ASSERT_EQ(entries.stored.count, 2u);
    EXPECT_STREQ(entries.stored[1].text, (std::string("takes/") + kTakeB + ".wav").c_str());
    // A path that holds no song file names nothing as stored.
    takeEntries(song.doc, dir.file("missing.kivo").c_str(), &entries);
    // Both takes come back as full inputs. Naming them as stored would make the next save rely on
    // entries that do not exist.
    EXPECT_EQ(entries.inputs.count, 2u);
    entries.destroy();
}

TEST(SessionTakes, OpenGivesWaitingTakesTheirAudio) {
    SmallSong song;
    addTake(song.doc, kTakeA, 1000, kByClip);
    addTake(song.doc, kTakeB, 300, kByClip);
    TakeEntries entries;
    entries.init(nullptr);
    takeEntries(song.doc, nullptr, &entries);
    void* bytes = nullptr;
    u64 size = 0;
    ASSERT_TRUE(saveProject(song.doc, nullptr, nullptr, entries.inputs.items, entries.inputs.count, nullptr, &bytes,
                            &size));
    // The entries must last until saveProject has read them; after that the archive bytes stand on
    // their own.
    entries.destroy();

    Document opened{};
    opened.init(nullptr);
    ProjectExtras extras{};
    extras.init(nullptr);
    ASSERT_EQ(openProject(bytes, size, &opened, &extras), 0);
    // A second source naming the same take stays waiting: a take has one home.
    u32 twin = opened.media.addPlaceholder("twin", "");
    // The size 37 is the 36 characters of the take name and its terminator.
    std::snprintf(opened.media.find(twin)->take, 37, "%s", kTakeB);
    opened.media.find(twin)->takeInSong = 1;
    // Three sources name a take, but the archive holds two, so two are attached.
    EXPECT_EQ(openTakesInSong(&opened, bytes, size), 2u);
    u32 withSamples = 0;
    for (const MediaSource* m : opened.media.sources)
        if (m->samples) {
            ++withSamples;
            // The differing lengths, 1000 and 300 frames, prove that audio is matched by take name
            // and not merely handed out.
            EXPECT_EQ(m->frames, std::strcmp(m->take, kTakeA) == 0 ? 1000u : 300u);
        }
    EXPECT_EQ(withSamples, 2u);
    EXPECT_EQ(opened.media.find(twin)->samples, nullptr);
    // Bytes that are no archive attach nothing.
    EXPECT_EQ(openTakesInSong(&opened, "not a zip", 9), 0u);
    EXPECT_EQ(opened.media.find(twin)->samples, nullptr);
    extras.destroy();
    opened.destroy();
    // The archive bytes belong to the caller and go last, after the document that was opened from
    // them.
    archiveFree(nullptr, bytes);
}

TEST(SessionTakes, JournalsGoOnceTheirTakeIsSafe) {
    TempDir dir;
    SmallSong song;
    u32 saved = addTake(song.doc, kTakeA, 100, kByClip);
    u32 unsaved = addTake(song.doc, kTakeB, 100, kByLane);
    song.doc.media.find(unsaved)->takeInSong = 0;  // not travelling in the song file
    u32 gone = song.doc.media.addPlaceholder("no lane", "");
    Session s;
    s.init(nullptr);
    std::snprintf(s.journal.basePath, sizeof s.journal.basePath, "%s", dir.file("song").c_str());
    std::snprintf(s.songLocation, sizeof s.songLocation, "%s", dir.file("song.kivo").c_str());
    u32 number = 1;
    for (u32 media : {saved, unsaved, gone}) {
        // The numbers follow the list: 1 for the take to be saved, 2 for the one kept out of the
        // song file, 3 for the source that nothing plays.
        ASSERT_TRUE(journalOpen(&s, media, number++, 44100, 2, 0, 0, 1.0));
        journalClose(&s);
    }
    // Before the save only the journal no lane uses goes.
    journalSaved(&s, song.doc);
    EXPECT_EQ(s.journals.count, 2u);
    EXPECT_FALSE(fileExists(dir.file("song.journal-3.wav").c_str()));

    TakeEntries entries;
    entries.init(nullptr);
    takeEntries(song.doc, nullptr, &entries);
    // The take with takeInSong cleared is left out, so the song file will hold only the first one.
    ASSERT_EQ(entries.inputs.count, 1u);
    ASSERT_TRUE(saveProjectFile(s.songLocation, song.doc, nullptr, nullptr, entries.inputs.items,
                                entries.inputs.count, nullptr));
    entries.destroy();
    journalSaved(&s, song.doc);
    ASSERT_EQ(s.journals.count, 1u);
    // Journal 1 goes because its take is now in the song file. Journal 2 stays because a lane
    // still plays its take and the song file does not have it.
    EXPECT_EQ(s.journals[0].mediaId, unsaved);
    EXPECT_FALSE(fileExists(dir.file("song.journal-1.wav").c_str()));
    EXPECT_TRUE(fileExists(dir.file("song.journal-2.wav").c_str()));

    // The journal being written stays while it is open, even with no lane yet.
    ASSERT_TRUE(journalOpen(&s, gone, 4, 44100, 2, 0, 0, 1.0));
    journalSaved(&s, song.doc);
    EXPECT_TRUE(fileExists(dir.file("song.journal-4.wav").c_str()));
    s.destroy();
}

// --- View -------------------------------------------------------------------------------------

TEST(SessionView, CaptureTakesTheViewAndTheSessionsPlayback) {
    Session s;
    s.init(nullptr);
    s.caretStep = 5;
    s.playback.speed = 0.75;
    View v{};
    v.session = &s;
    v.shown.pixelsPerTick = 0.125;
    v.shown.caretTick = 3840;
    v.shown.caretStep = 2;  // the session's wins
    v.shown.displayShows = 5;
    v.shown.expandedCount = 3;  // the view's own list wins
    v.expanded.init(nullptr);
    // Each value repeats its index in the upper and lower 16 bits, so an entry cut to half its
    // width would not match. Entry 63 is 63 * 65536 + 63 = 4128831.
    for (u32 i = 0; i < 70; ++i) v.expanded.push(i * 65536 + i);
    ViewState out;
    // The state starts filled with 0x77 bytes, so a field that captureState fails to write, such
    // as reservedTail, shows up as nonzero.
    std::memset(static_cast<void*>(&out), 0x77, sizeof out);
    v.captureState(&out);
    EXPECT_EQ(out.pixelsPerTick, 0.125);
    EXPECT_EQ(out.caretTick, 3840);
    EXPECT_EQ(out.displayShows, 5);
    EXPECT_EQ(out.caretStep, 5);
    EXPECT_EQ(out.speed, 0.75);
    EXPECT_EQ(out.expandedCount, kViewExpandedCapacity);
    EXPECT_EQ(out.expanded[63], 63u * 65536 + 63);
    EXPECT_EQ(out.reservedTail, 0u);

    v.expanded.count = 2;
    v.session = nullptr;
    v.captureState(&out);
    EXPECT_EQ(out.expandedCount, 2u);
    // The earlier capture left 2 * 65536 + 2 = 131074 in this slot, so a zero proves that entries
    // past the count are cleared and not left over.
    EXPECT_EQ(out.expanded[2], 0u);
    // Without a session the view's own caret step, 2, is what gets captured.
    EXPECT_EQ(out.caretStep, 2);
    v.expanded.release();
    s.destroy();
}

}  // namespace
}  // namespace vx::test
