/*
 * Pins down how a slot pool hands out, revives and retires handles, each a slot index paired with
 * a generation. alloc reuses a dead slot from the free list or appends a new one, free ends a
 * handle's life, and revive brings a slot back at a generation the caller names. restore sets a
 * dead slot's generations without making it alive, and the slots it creates are held, which keeps
 * free from listing them for reuse. The tests read the pool's arrays directly, so they depend on
 * its layout as well as its calls.
 */
#include "core/base/HandlePool.h"
#include "tests/support/TestSupport.h"

namespace vx {

// GoogleTest finds PrintTo through the namespace of the argument's type, so it stands in vx
// itself; lookup would miss it inside the unnamed namespace below.
static void PrintTo(Handle h, std::ostream* out) { *out << "(index " << h.index << ", gen " << h.gen << ")"; }

namespace {

// The destructor gives the storage back even when a failed ASSERT leaves a test early.
struct Pool {
    HandlePool pool;
    Pool() { pool.init(nullptr); }
    ~Pool() { pool.destroy(); }
};

TEST(Handle, ValueHasIndexLowAndGenerationHigh) {
    Handle h = makeHandle(7, 3);
    EXPECT_EQ(handleValue(h), 0x0000000300000007ull);
    EXPECT_EQ(handleFromValue(0x0000000300000007ull), h);
    EXPECT_EQ(handleValue(kNullHandle), 0u);
    EXPECT_TRUE(isNull(kNullHandle));
    // Generation 0 alone makes a handle null, whatever its index.
    EXPECT_TRUE(isNull(makeHandle(5, 0)));
    EXPECT_FALSE(isNull(h));
    EXPECT_NE(makeHandle(7, 3), makeHandle(7, 4));
    EXPECT_NE(makeHandle(7, 3), makeHandle(8, 3));
}

TEST(HandlePool, FirstAllocsAppendAtGenerationOne) {
    Pool p;
    EXPECT_EQ(p.pool.alloc(), makeHandle(0, 1));
    EXPECT_EQ(p.pool.alloc(), makeHandle(1, 1));
    EXPECT_EQ(p.pool.liveCount, 2u);
    EXPECT_EQ(p.pool.slotCount(), 2u);
}

TEST(HandlePool, ReusedSlotGetsHigherGenerationAndOldHandleDies) {
    Pool p;
    Handle first = p.pool.alloc();
    p.pool.free(first);
    EXPECT_FALSE(p.pool.isValid(first));
    EXPECT_EQ(p.pool.liveCount, 0u);
    Handle second = p.pool.alloc();
    EXPECT_EQ(second, makeHandle(0, 2));
    EXPECT_TRUE(p.pool.isValid(second));
    EXPECT_FALSE(p.pool.isValid(first));
}

TEST(HandlePool, RevivedSlotIsSkippedOnTheFreeList) {
    Pool p;
    Handle a = p.pool.alloc();  // slot 0
    Handle b = p.pool.alloc();  // slot 1
    p.pool.free(b);
    p.pool.free(a);  // free list: 1, 0 (0 on top)
    // Revive leaves the slot's entry on the free list, so alloc has to check whether a listed slot
    // is alive before handing it out.
    p.pool.revive(a);
    EXPECT_TRUE(p.pool.isValid(a));
    EXPECT_EQ(p.pool.gen[0], 1u);
    // Slot 0 is still on the free list but alive, so alloc passes over it.
    EXPECT_EQ(p.pool.alloc(), makeHandle(1, 2));
    // Both entries are used up by now, so the pool appends slot 2 at generation 1.
    EXPECT_EQ(p.pool.alloc(), makeHandle(2, 1));
    EXPECT_TRUE(p.pool.isValid(a));
    EXPECT_EQ(p.pool.liveCount, 3u);
}

TEST(HandlePool, FreeReviveCyclesNeverHandOutASlotTwice) {
    Pool p;
    Handle a = p.pool.alloc();
    for (int i = 0; i < 3; ++i) {
        p.pool.free(a);
        p.pool.revive(a);
    }
    p.pool.free(a);  // slot 0 is on the free list four times now
    Handle b = p.pool.alloc();
    EXPECT_EQ(b, makeHandle(0, 2));
    // The alloc above used one of the four entries. The other three name a slot that is alive
    // again, so they are passed over and slot 1 is appended.
    EXPECT_EQ(p.pool.alloc(), makeHandle(1, 1));
    EXPECT_TRUE(p.pool.isValid(b));
}

TEST(HandlePool, ReviveBeyondTheEndMakesOnlyThatSlotAlive) {
    Pool p;
    p.pool.revive(makeHandle(10, 4));
    ASSERT_EQ(p.pool.slotCount(), 11u);
    for (u32 i = 0; i < 10; ++i) {
        EXPECT_EQ(p.pool.alive[i], 0) << "slot " << i;
        EXPECT_EQ(p.pool.gen[i], 0u) << "slot " << i;
        EXPECT_EQ(p.pool.held[i], 0) << "slot " << i;
    }
    EXPECT_TRUE(p.pool.isValid(makeHandle(10, 4)));
    EXPECT_EQ(p.pool.highestGen[10], 4u);
    EXPECT_EQ(p.pool.liveCount, 1u);
    // Slots 0 to 9 were never freed, so they are not on the free list.
    EXPECT_EQ(p.pool.alloc(), makeHandle(11, 1));
}

TEST(HandlePool, ReusedSlotGoesAboveARevivedGeneration) {
    Pool p;
    Handle a = p.pool.alloc();
    p.pool.free(a);
    p.pool.alloc();  // slot 0 at gen 2
    p.pool.free(makeHandle(0, 2));
    p.pool.revive(makeHandle(0, 9));
    p.pool.free(makeHandle(0, 9));
    // The new generation is one above the highest the slot ever had: 1, 2, revived at 9, then 10.
    // No earlier handle can match it.
    EXPECT_EQ(p.pool.alloc(), makeHandle(0, 10));
}

TEST(HandlePool, RestoredSlotsAreHeld) {
    Pool p;
    p.pool.restore(5, 3, 7);
    ASSERT_EQ(p.pool.slotCount(), 6u);
    for (u32 i = 0; i <= 5; ++i) EXPECT_EQ(p.pool.held[i], 1) << "slot " << i;
    EXPECT_EQ(p.pool.gen[5], 3u);
    EXPECT_EQ(p.pool.highestGen[5], 7u);
    EXPECT_EQ(p.pool.liveCount, 0u);
    EXPECT_FALSE(p.pool.isValid(makeHandle(5, 3)));

    p.pool.revive(makeHandle(5, 3));
    p.pool.free(makeHandle(5, 3));
    // Freeing a held slot lists nothing, so the next alloc appends slot 6 although slot 5 is dead.
    EXPECT_EQ(p.pool.freeList.count, 0u);
    EXPECT_EQ(p.pool.alloc(), makeHandle(6, 1));
    p.pool.revive(makeHandle(5, 8));
    EXPECT_EQ(p.pool.highestGen[5], 8u);
}

TEST(HandlePool, RestoreKeepsTheHighestGenerationAndLeavesLivingSlots) {
    Pool p;
    p.pool.revive(makeHandle(0, 4));
    p.pool.restore(0, 2, 3);  // alive: gen stays 4, highest stays 4
    EXPECT_EQ(p.pool.gen[0], 4u);
    // The larger of the known 4 and the restored 3 stays; lowering it could let a later alloc
    // repeat a generation.
    EXPECT_EQ(p.pool.highestGen[0], 4u);
    EXPECT_EQ(p.pool.held[0], 0);  // an existing slot is not made held
    EXPECT_TRUE(p.pool.isValid(makeHandle(0, 4)));
    p.pool.restore(1, 9, 2);  // highest below gen: gen wins
    EXPECT_EQ(p.pool.gen[1], 9u);
    EXPECT_EQ(p.pool.highestGen[1], 9u);
    EXPECT_EQ(p.pool.liveCount, 1u);
}

TEST(HandlePool, IsValidRefusesNullStaleAndOutOfRange) {
    Pool p;
    Handle a = p.pool.alloc();
    struct Case {
        Handle h;
        bool valid;
    };
    const Case cases[] = {
        {kNullHandle, false},
        {makeHandle(0, 0), false},
        {makeHandle(1, 1), false},   // beyond the slots
        {makeHandle(0xFFFFFFFFu, 1), false},
        {makeHandle(0, 2), false},   // a generation the slot never had
        {a, true},
    };
    for (const Case& c : cases) EXPECT_EQ(p.pool.isValid(c.h), c.valid) << testing::PrintToString(c.h);
}

TEST(HandlePool, SlotWithExhaustedGenerationsIsRetired) {
    Pool p;
    Handle last = makeHandle(0, 0xFFFFFFFFu);
    p.pool.revive(last);
    p.pool.free(last);
    Handle next = p.pool.alloc();
    // One more generation would wrap 0xFFFFFFFF to 0, which means null, so slot 0 is given up and
    // slot 1 appended.
    EXPECT_EQ(next, makeHandle(1, 1));
    EXPECT_FALSE(p.pool.isValid(last));
}

TEST(HandlePool, DestroyGivesBackEveryByte) {
    test::LiveCheck live;
    HandlePool pool;
    pool.init(nullptr);
    for (int i = 0; i < 100; ++i) pool.alloc();
    for (u32 i = 0; i < 100; i += 2) pool.free(makeHandle(i, 1));
    // By now the pool has living, freed and held slots, so destroy has to release the free list as
    // well as the slot arrays.
    pool.restore(200, 1, 1);
    pool.destroy();
    EXPECT_EQ(pool.liveCount, 0u);
    live.expectNoLeak();
    HandlePool zeroed = {};
    zeroed.destroy();
}

TEST(HandlePoolDeathTest, BrokenCallsAreFatal) {
    Pool p;
    Handle a = p.pool.alloc();
    // EXPECT_DEATH runs its statement in a child process, so the pool here stays unchanged and
    // slot 0 is still alive at generation 1 for the later cases.
    EXPECT_DEATH(p.pool.free(makeHandle(0, 2)), "assertion failed: isValid\\(h\\)");
    EXPECT_DEATH(p.pool.free(kNullHandle), "assertion failed: isValid\\(h\\)");
    EXPECT_DEATH(p.pool.revive(makeHandle(3, 0)), "assertion failed: h.gen != 0");
    EXPECT_DEATH(p.pool.revive(a), "assertion failed: !alive\\[h.index\\]");
    EXPECT_DEATH(p.pool.revive(makeHandle(0, 5)), "assertion failed: !alive\\[h.index\\]");
}

}  // namespace
}  // namespace vx
