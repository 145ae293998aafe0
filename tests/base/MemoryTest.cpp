/*
 * Checks the memory layer from the bottom up: the default allocator with its counters, the arena
 * that carves requests out of larger blocks, and the growing array. The allocator's statistics are
 * shared by the whole process, so the tests compare them with an earlier snapshot instead of fixed
 * totals. Arena and array must be given an allocator through init before use, with null accepted,
 * and give their storage back through destroy or release. The death tests cover broken
 * preconditions and failed growth.
 */
#include <cstdint>
#include <vector>

#include "core/base/Arena.h"
#include "core/base/Array.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Works for powers of two only: for 64 the mask is 63, so the address must have its low six bits
// clear.
bool alignedTo(const void* p, uintptr_t align) { return (reinterpret_cast<uintptr_t>(p) & (align - 1)) == 0; }

TEST(DefaultAllocator, SameTableAlignmentAndCounters) {
    Allocator* a = defaultAllocator();
    EXPECT_EQ(a, defaultAllocator());
    AllocatorStats before = defaultAllocatorStats();
    // Requests below 8 are raised to 8, and larger ones are kept as asked.
    struct Case { u64 align; u64 expected; } cases[] = {{1, 8}, {2, 8}, {4, 8}, {8, 8}, {16, 16}, {64, 64}};
    for (const Case& c : cases) {
        void* p = allocBytes(a, 13, c.align);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(alignedTo(p, c.expected)) << "align " << c.align;
        AllocatorStats during = defaultAllocatorStats();
        // The counter grows by the 13 bytes asked for, not by a rounded size, so freeBytes has to
        // be given the same 13 to bring it back.
        EXPECT_EQ(during.liveBytes, before.liveBytes + 13);
        EXPECT_EQ(during.liveBlocks, before.liveBlocks + 1);
        freeBytes(a, p, 13);
        EXPECT_EQ(defaultAllocatorStats().liveBytes, before.liveBytes);
    }
    // Unlike the live counters this one never drops on a free, so the six cases add six.
    EXPECT_EQ(defaultAllocatorStats().allocationsEver, before.allocationsEver + 6);
}

TEST(Arena, BigRequestGetsItsOwnBlockAndServesLaterRequests) {
    test::LiveCheck live;
    Arena arena;
    arena.init(nullptr, 1024);
    // init takes no memory; the first block comes with the first request.
    EXPECT_EQ(arena.first, nullptr);
    void* big = arena.alloc(5000, 8);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(arena.first, nullptr);
    EXPECT_EQ(arena.first, arena.current);
    // The big block keeps serving small requests while it has room.
    void* small = arena.alloc(8, 8);  // capacity is 5000 + 8
    // 5000 is a multiple of 8, so the small request follows without a gap and uses up the last
    // eight bytes.
    EXPECT_EQ(static_cast<char*>(small), static_cast<char*>(big) + 5000);
    arena.destroy();
    live.expectNoLeak();
}

TEST(Arena, BumpsAlignsAndIsReusableAfterDestroy) {
    test::LiveCheck live;
    Arena arena;
    arena.init(nullptr, 256);
    AllocatorStats before = defaultAllocatorStats();
    char* a = static_cast<char*>(arena.alloc(1, 8));
    EXPECT_EQ(defaultAllocatorStats().liveBlocks, before.liveBlocks + 1);  // first allocation takes a block
    char* b = static_cast<char*>(arena.alloc(1, 8));
    // The first byte ends at offset 1, and aligning to 8 moves the next request to offset 8.
    EXPECT_EQ(b - a, 8);
    void* c = arena.alloc(3, 64);
    EXPECT_TRUE(alignedTo(c, 64));
    // Filling past the block size chains a new block.
    for (int i = 0; i < 100; ++i) arena.alloc(16, 16);
    arena.destroy();
    EXPECT_EQ(arena.first, nullptr);
    // The block size outlives destroy, which is why the alloc below works without another init.
    EXPECT_EQ(arena.blockSize, 256u);
    void* again = arena.alloc(8, 8);
    EXPECT_NE(again, nullptr);
    arena.destroy();
    live.expectNoLeak();
}

TEST(Arena, ResetKeepsBlocksForTheNextFill) {
    test::LiveCheck live;
    Arena arena;
    arena.init(nullptr, 256);
    arena.reset();  // nothing to keep yet
    // The first 40 requests need 640 bytes and so span several blocks of 256. The one of 1000 then
    // forces an oversized block in the middle of the chain, which a refill has to reach again at
    // the same point.
    auto fill = [&arena] {
        std::vector<void*> got;
        for (int i = 0; i < 40; ++i) got.push_back(arena.alloc(16, 8));
        got.push_back(arena.alloc(1000, 8));  // larger than a block
        for (int i = 0; i < 40; ++i) got.push_back(arena.alloc(16, 8));
        return got;
    };
    std::vector<void*> first = fill();
    u64 blocks = defaultAllocatorStats().liveBlocks;
    for (int round = 0; round < 3; ++round) {
        arena.reset();
        // The same requests land in the same places, on no new block.
        EXPECT_EQ(fill(), first) << "round " << round;
        EXPECT_EQ(defaultAllocatorStats().liveBlocks, blocks);
    }
    // A request larger than every kept block still gets one of its own.
    arena.reset();
    char* huge = static_cast<char*>(arena.alloc(5000, 8));
    // Touches the last byte, so a block shorter than promised can show up as a bad write.
    huge[4999] = 1;
    EXPECT_EQ(defaultAllocatorStats().liveBlocks, blocks + 1);
    arena.destroy();
    live.expectNoLeak();
}

TEST(ArenaDeathTest, BadAlignmentIsFatal) {
    Arena arena;
    arena.init(nullptr, 64);
    EXPECT_DEATH(arena.alloc(8, 3), "assertion failed: \\(align & \\(align - 1\\)\\) == 0");
    // Zero needs an assertion of its own, because 0 & (0 - 1) is 0 and would pass the power-of-two
    // check above.
    EXPECT_DEATH(arena.alloc(8, 0), "assertion failed: align != 0");
    arena.destroy();
}

TEST(Array, GrowthFollowsDoubling) {
    test::LiveCheck live;
    Array<int> a;
    a.init(nullptr);
    a.push(1);
    EXPECT_EQ(a.capacity, 8u);
    a.reserve(5);
    EXPECT_EQ(a.capacity, 8u);
    a.reserve(9);
    EXPECT_EQ(a.capacity, 16u);
    Array<int> b;
    b.init(nullptr);
    b.reserve(1);
    b.reserve(100);
    // Capacity starts at 8 and doubles until the request fits: 8, 16, 32, 64, 128.
    EXPECT_EQ(b.capacity, 128u);
    a.release();
    b.release();
    live.expectNoLeak();
}

TEST(Array, InsertRemovePop) {
    Array<int> a;
    a.init(nullptr);
    for (int i = 0; i < 5; ++i) a.push(i);
    a.insert(a.count, 99);  // at count appends
    EXPECT_EQ(a[5], 99);
    a.insert(0, -1);
    EXPECT_EQ(a[0], -1);
    EXPECT_EQ(a[1], 0);
    a.insert(2, a[0]);  // an item of the array itself
    EXPECT_EQ(a[2], -1);
    u32 capacity = a.capacity;
    a.removeAt(a.count - 1);
    EXPECT_EQ(a.capacity, capacity);
    a.removeAt(0);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a.pop(), 4);
    EXPECT_EQ(a.count, 5u);
    // The array held -1, 0, -1, 1, 2, 3, 4, 99 after the inserts. Removing both ends and popping
    // the 4 leaves these five.
    int expected[] = {0, -1, 1, 2, 3};
    for (u32 i = 0; i < a.count; ++i) EXPECT_EQ(a[i], expected[i]);
    a.release();
}

// Pushing an item of the array itself while it is full: growth frees the
// storage the item lives in, so the item must be read before it grows.
TEST(Array, PushOfOwnItemWhenFull) {
    struct Wide {
        u64 words[6];
    };
    Array<Wide> a;
    a.init(nullptr);
    for (u64 i = 0; i < 8; ++i) a.push(Wide{{i, i, i, i, i, i + 100}});
    // The test means nothing unless the array is full here, since only then does the next push
    // move the storage.
    ASSERT_EQ(a.count, a.capacity);
    a.push(a[3]);
    // The array has room again, so this copies the item just added, itself a copy of item 3,
    // without growing.
    a.push(a.last());
    ASSERT_EQ(a.count, 10u);
    EXPECT_EQ(a[8].words[0], 3u);
    EXPECT_EQ(a[8].words[5], 103u);
    EXPECT_EQ(a[9].words[5], 103u);
    a.release();
}

TEST(ArrayDeathTest, OutOfRangeIsFatal) {
    Array<int> a;
    a.init(nullptr);
    EXPECT_DEATH(a.pop(), "assertion failed: count > 0");
    a.push(1);
    EXPECT_DEATH(a.removeAt(1), "assertion failed: at < count");
    EXPECT_DEATH(a[1], "assertion failed: i < count");
    // With one item, inserting at 1 would append, so 2 is the lowest position that is refused.
    EXPECT_DEATH(a.insert(2, 5), "assertion failed: at <= count");
    a.release();
}

TEST(ArrayDeathTest, FailedGrowthIsFatal) {
    test::FailingAllocator failing(1);
    Array<int> a;
    a.init(failing.get());
    // The pattern accepts any line number, so edits to the header don't break it. The push happens
    // only in the child process, so this array never owns storage and needs no release.
    EXPECT_DEATH(a.push(1), "Array.h:[0-9]+: assertion failed: grown");
}

}  // namespace
}  // namespace vx
