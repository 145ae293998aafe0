// The per-song Session: its starting values, its release, the registry of open
// sessions and the command buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/TestSupport.h"
#include "core/agent/session/Session.h"
#include "core/app/CommandBuffer.h"
#include "core/app/Preferences.h"
#include "core/model/Document.h"

namespace vx::test {
namespace {

TEST(Session, StartsWithItsValues) {
    // The check is set up ahead of the session, so expectNoLeak at the end covers whatever init
    // and destroy took in between.
    LiveCheck live;
    Session s;
    std::memset(static_cast<void*>(&s), 0x5A, sizeof s);  // init must not rely on a zeroed record
    s.init(nullptr);
    EXPECT_EQ(s.alloc, defaultAllocator());
    EXPECT_EQ(s.playback.rate, 48000.0);
    // std::isinf holds for both infinities, so the sign is tested as well; minus infinity would
    // pass the first half alone.
    EXPECT_TRUE(std::isinf(s.playback.stopAt) && s.playback.stopAt > 0);
    EXPECT_TRUE(std::isinf(s.playback.punchOut) && s.playback.punchOut > 0);
    EXPECT_EQ(s.playback.speed, 1.0);
    EXPECT_EQ(s.playback.gain, 1.0);
    EXPECT_EQ(s.journal.speed, 1.0);
    EXPECT_EQ(s.viewZoom, 1.0);
    EXPECT_EQ(s.followPlayhead, 1);
    EXPECT_EQ(s.playback.countInBars, 1u);
    EXPECT_EQ(s.playback.metronome, 1);
    EXPECT_EQ(s.hoverTrack, -1);
    EXPECT_EQ(s.practiceIndex, -1);
    EXPECT_EQ(s.playback.punchIn, -1.0);
    EXPECT_EQ(s.caretSeconds, -1.0);
    EXPECT_EQ(s.auditionStoppedAt, -1.0);
    EXPECT_EQ(s.lastPlayTime, -1e9);
    EXPECT_EQ(s.lastEditTime, -1e9);
    EXPECT_EQ(s.highlight, 0xFF0000u);
    // This value follows the preferences instead of a constant, so the check still holds when the
    // preferred step length changes.
    EXPECT_EQ(s.caretStep, preferences().stepLength);
    EXPECT_EQ(s.playback.volume, 100);
    // Everything else starts at zero or empty.
    EXPECT_EQ(s.changeGeneration, 0u);
    EXPECT_EQ(s.agentCounter, 0u);
    EXPECT_EQ(s.draftCounter, 0u);
    EXPECT_EQ(s.draftRequest[0], 0);
    EXPECT_EQ(s.songLocation[0], 0);
    EXPECT_EQ(s.compare, nullptr);
    EXPECT_EQ(s.agent, nullptr);
    EXPECT_EQ(s.extras, nullptr);
    EXPECT_EQ(s.vxDocument, nullptr);
    EXPECT_EQ(s.engine, nullptr);
    EXPECT_EQ(s.journal.file, nullptr);
    EXPECT_EQ(s.selection.count, 0u);
    // Records that set themselves up.
    EXPECT_EQ(s.follower.index, -1);
    EXPECT_EQ(s.ref.rate, 1.0);
    EXPECT_EQ(s.ref.ready, 1);
    EXPECT_EQ(s.ref.position, -1.0);
    EXPECT_EQ(s.ref.lastSeen, -1e9);
    EXPECT_EQ(s.ref.clock.source, 255);
    EXPECT_EQ(s.ref.clock.rate, 1.0);
    EXPECT_EQ(s.ref.clock.smoothedRate, 1.0);
    VXSessionSummary empty{};
    SessionFacts facts{};
    summarizeSession(facts, empty);
    // memcmp looks at raw bytes, padding included, and the record was filled with 0x5A above. Init
    // therefore has to write the whole summary, ending with the same bytes as summarizing no facts
    // into a zeroed record.
    EXPECT_EQ(std::memcmp(&s.summary, &empty, sizeof empty), 0);
    s.destroy();
    live.expectNoLeak();
}

// Whatever a session holds when its song closes goes back to its allocator.
TEST(Session, DestroyReleasesWhatItHolds) {
    // No failure is asked of this allocator here; it only counts blocks and bytes still held,
    // which is how the end of the test sees a leak.
    FailingAllocator counted;
    {
        Session s;
        s.init(counted.get());
        for (u32 i = 0; i < 20; ++i) {
            s.selection.push(Handle{i + 1, 1});
            s.selectedTracks.push(i);
            s.markerTimes.push(f64(i));
            s.notes.push('x');
            s.followLog.push(i);
            s.journals.push(KeptJournal{i, i});
        }
        // A zeroed row has arrays without an allocator, so times and text are set up by hand.
        // Releasing only the outer list would leave the blocks of these two inner arrays counted.
        BeatTrack* b = s.beatTracks.pushZeroed(1);
        b->times.init(counted.get());
        b->times.push(0.5);
        b->text.init(counted.get());
        b->text.push('a');
        s.recorders[3].lists[1].push(7);
        s.practice.lists[0].push(1);
        s.follower.entries.pushZeroed(3);
        Document song{};
        song.init(nullptr);
        EXPECT_TRUE(compareWithDocument(&s, song, "older", nullptr, kCompareByPerson));
        // The compared song is gone before the session closes, so releasing the comparison must
        // not need it any more.
        song.destroy();
        // An audition and a browsed version still open: their copies go too.
        for (Document** copy : {&s.auditionCopy, &s.browsed}) {
            *copy = static_cast<Document*>(counted.get()->alloc(counted.get()->ctx, sizeof(Document), alignof(Document)));
            // The allocator hands out raw storage, so the record is zeroed first, as Document
            // song{} is above. Init then ties it to the counting allocator, which makes its own
            // blocks count too.
            std::memset(static_cast<void*>(*copy), 0, sizeof(Document));
            (*copy)->init(counted.get());
        }
        // These name the allocator each copy's record came from, so destroy can give the record
        // back as well as its contents.
        s.auditionAlloc = s.browsedAlloc = counted.get();
        s.auditioning = 1;
        s.browsing = 1;
        // The hub is shared by the whole program. A session that closes while the hub points at it
        // has to clear that pointer, or the hub would keep a dangling one.
        midiHub().session = &s;
        s.destroy();
        EXPECT_EQ(midiHub().session, nullptr);
        EXPECT_EQ(s.compare, nullptr);
        EXPECT_EQ(s.auditionCopy, nullptr);
        EXPECT_EQ(s.browsed, nullptr);
    }
    EXPECT_EQ(counted.liveBlocks, 0);
    EXPECT_EQ(counted.liveBytes, 0);
}

TEST(Session, DestroyLeavesAnotherSessionsLiveInput) {
    Session a, b;
    a.init(nullptr);
    b.init(nullptr);
    // The hub names b while a closes: destroy may clear the pointer only when it names the session
    // being closed.
    midiHub().session = &b;
    a.destroy();
    EXPECT_EQ(midiHub().session, &b);
    b.destroy();
    EXPECT_EQ(midiHub().session, nullptr);
}

TEST(SessionRegistry, FillsFirstFreeSlotAndIgnoresThe129th) {
    // The registry outlives a single test, so the slot numbers checked below hold only if it is
    // empty at the start.
    for (u32 i = 0; i < kSessionSlots; ++i) ASSERT_EQ(audioBufferSlot(i).session, nullptr);
    // Only the addresses of these records are used, so they are not initialized. Static storage
    // keeps 129 sessions and documents off the stack.
    static Session sessions[kSessionSlots + 1];
    static Document docs[kSessionSlots + 1];
    for (u32 i = 0; i <= kSessionSlots; ++i) audioBufferAddSession(&sessions[i], &docs[i]);
    for (u32 i = 0; i < kSessionSlots; ++i) {
        EXPECT_EQ(audioBufferSlot(i).session, &sessions[i]);
        EXPECT_EQ(audioBufferSlot(i).document, &docs[i]);
    }
    // The 129th found no room; freeing one slot lets the next add take it.
    audioBufferRemoveSession(&sessions[5]);
    EXPECT_EQ(audioBufferSlot(5).session, nullptr);
    EXPECT_EQ(audioBufferSlot(5).document, nullptr);
    audioBufferAddSession(&sessions[kSessionSlots], &docs[kSessionSlots]);
    EXPECT_EQ(audioBufferSlot(5).session, &sessions[kSessionSlots]);
    // Removing clears every slot that names the session, and nothing else.
    audioBufferAddSession(&sessions[0], &docs[0]);  // full: ignored
    audioBufferRemoveSession(&sessions[7]);
    // Slot 7 is the first free one, so session 0 now sits in slots 0 and 7, and one removal has to
    // clear both.
    audioBufferAddSession(&sessions[0], &docs[0]);  // the same session twice
    EXPECT_EQ(audioBufferSlot(7).session, &sessions[0]);
    audioBufferRemoveSession(&sessions[0]);
    EXPECT_EQ(audioBufferSlot(0).session, nullptr);
    EXPECT_EQ(audioBufferSlot(7).session, nullptr);
    EXPECT_EQ(audioBufferSlot(1).session, &sessions[1]);
    // Empty slots hold a null session too, so removing null must do no harm.
    audioBufferRemoveSession(nullptr);
    // Leaves the shared registry empty for the tests that run after this one.
    for (Session& s : sessions) audioBufferRemoveSession(&s);
    for (u32 i = 0; i < kSessionSlots; ++i) EXPECT_EQ(audioBufferSlot(i).session, nullptr);
}

TEST(CommandBuffer, StartsEmptyOnItsAllocator) {
    FailingAllocator counted;
    CommandBuffer b;
    b.init(counted.get());
    EXPECT_EQ(b.entries.count, 0u);
    EXPECT_EQ(b.text.count, 0u);
    // One entry in each of the two arrays, so a destroy that released only one would leave a block
    // counted.
    b.entries.push(CommandEntry{12, 0, 0, 0});
    b.text.push('a');
    b.destroy();
    EXPECT_EQ(counted.liveBlocks, 0);
    CommandBuffer d;
    d.init(nullptr);
    EXPECT_EQ(d.entries.alloc, defaultAllocator());
    d.destroy();
}

}  // namespace
}  // namespace vx::test
