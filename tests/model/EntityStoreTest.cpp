/*
 * Checks the entity store by going through its public calls and by looking straight into its
 * masks, columns and print sums. Most tests fill a record with patternRecord, write it under a
 * handle and pass both to expectReadsAs, which compares the read-back component by component.
 * Where a read would hide the state, as with bytes outside a mask, a test peeks at the column
 * itself. Later tests cover handles through deletion and revival, print sums kept per run of
 * slots, the return of memory, and the assertions that stop misuse.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/model/EntityStore.h"
#include "tests/support/TestSupport.h"

namespace vx {

// GoogleTest finds this by argument-dependent lookup, which does not see functions in an unnamed
// namespace, so it has to stand outside the one below.
static void PrintTo(Handle h, std::ostream* out) { *out << "(index " << h.index << ", gen " << h.gen << ")"; }

namespace {

// Ties destroy to scope, so the store is also given back when a failed ASSERT returns from a test
// early.
struct Store {
    EntityStore store;
    Store() { store.init(nullptr); }
    ~Store() { store.destroy(); }
};

// `bit` is the component's index, not a mask: the mask for index 3 is 1u << 3.
u8* componentBytes(EntityRecord* record, u32 bit) { return reinterpret_cast<u8*>(record) + kComponentOffsets[bit]; }

// Every component's bytes set to a pattern that differs per component and per
// byte, so a component copied to the wrong place or cut short shows.
EntityRecord patternRecord(u32 mask) {
    EntityRecord record = emptyRecord();
    record.mask = mask;
    // Fills all components whatever `mask` says, so that a write has bytes to drop for the absent
    // ones.
    for (u32 k = 0; k < kComponentCount; ++k) {
        u8* bytes = componentBytes(&record, k);
        // The + 1 makes the first byte of every component odd and so never zero, which the
        // isAllZero checks on written rows rely on. Component 2, byte 3 gets 2 * 16 + 3 + 1 = 36.
        for (u32 j = 0; j < kComponentSizes[k]; ++j) bytes[j] = u8(k * 16 + j + 1);
    }
    return record;
}

bool isAllZero(const void* bytes, u64 size) {
    const u8* p = static_cast<const u8*>(bytes);
    for (u64 i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

// The expected read-back of `written`: components outside the mask are zero.
void expectReadsAs(const EntityStore& store, Handle id, const EntityRecord& written) {
    EntityRecord got;
    // Dirties the target first, so a byte that read leaves untouched shows up as 0xAB instead of
    // passing as zero.
    std::memset(&got, 0xAB, sizeof got);
    store.read(id, &got);
    EXPECT_EQ(got.mask, written.mask);
    for (u32 k = 0; k < kComponentCount; ++k) {
        const u8* want = reinterpret_cast<const u8*>(&written) + kComponentOffsets[k];
        const u8* have = componentBytes(&got, k);
        if (written.mask & (1u << k)) {
            EXPECT_EQ(std::memcmp(have, want, kComponentSizes[k]), 0) << "component " << k << " differs";
        } else {
            EXPECT_TRUE(isAllZero(have, kComponentSizes[k])) << "absent component " << k << " is not zero";
        }
    }
    // These belong to no component, so the loop above does not cover them; read has to clear the
    // 0xAB here too.
    EXPECT_EQ(got.reserved0, 0u);
    EXPECT_EQ(got.reserved1, 0u);
    EXPECT_EQ(got.reserved2, 0u);
}

TEST(EntityRecord, EmptyRecordIsAllZero) {
    EntityRecord record = emptyRecord();
    EXPECT_TRUE(isAllZero(&record, sizeof record));
    // 0x7FFFF has bits 0 to 18 set, one for each of 19 components.
    EXPECT_EQ(kMaskAllComponents, 0x7FFFFu);
    // Each component must start at or after the end of the one before; gaps are allowed, overlaps
    // are not.
    for (u32 k = 1; k < kComponentCount; ++k)
        EXPECT_GE(kComponentOffsets[k], kComponentOffsets[k - 1] + kComponentSizes[k - 1]) << "component " << k;
}

TEST(EntityStore, ReadOfANeverWrittenEntityIsEmpty) {
    Store s;
    Handle id = s.store.create();
    // The first slot is 0 and its first generation is 1; generation 0 is refused by revive.
    EXPECT_EQ(id, makeHandle(0, 1));
    EXPECT_EQ(s.store.mask(id), 0u);
    expectReadsAs(s.store, id, emptyRecord());
    for (const Column& column : s.store.columns) EXPECT_EQ(column.chunks.count, 0u);  // create touches no column
}

TEST(EntityStore, WriteThenReadGivesBackExactlyThePresentComponents) {
    Store s;
    const u32 masks[] = {
        kMaskAllComponents,
        kMaskNoteBase | kMaskNoteClip | kMaskStringFret | kMaskBend | kMaskGrace | kMaskVerses | kMaskTechnique,
        kMaskChord | kMaskChordClip,
        kMaskAutomationPoint | kMaskPointClip,
    };
    for (u32 mask : masks) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << mask);
        Handle id = s.store.create();
        // Components outside the mask carry bytes too; the store must drop them.
        EntityRecord written = patternRecord(mask);
        s.store.write(id, written);
        EXPECT_EQ(s.store.mask(id), mask);
        expectReadsAs(s.store, id, written);
    }
}

TEST(EntityStore, LaterWriteZeroesComponentsItLeavesOut) {
    Store s;
    Handle id = s.store.create();
    s.store.write(id, patternRecord(kMaskNoteBase));
    EXPECT_FALSE(isAllZero(s.store.columns[kBitNoteBase].peek(id.index), sizeof(NoteBase)));
    EntityRecord second = patternRecord(kMaskBend);
    s.store.write(id, second);
    // Peeks at the column because read gives zeros for a component outside the mask even when old
    // bytes are still in the row.
    EXPECT_TRUE(isAllZero(s.store.columns[kBitNoteBase].peek(id.index), sizeof(NoteBase)));
    expectReadsAs(s.store, id, second);
}

TEST(EntityStore, Slot4096LivesInTheSecondPageOfEveryColumn) {
    Store s;
    Handle low = s.store.create();
    s.store.write(low, patternRecord(kMaskAllComponents));
    // Kept to compare after the second page is made: callers may hold a row's address while the
    // store grows.
    const u8* lowRow = s.store.columns[kBitVerses].peek(0);
    // A page holds 4096 rows, so slot 4095 is the last row of page 0 and slot 4096 is row 0 of
    // page 1.
    Handle high = makeHandle(4096, 1);
    // revive reaches the slot directly, without creating the 4095 entities in between; the masks
    // then cover slots 0 to 4096, hence 4097.
    s.store.revive(high);
    EXPECT_EQ(s.store.masks.count, 4097u);
    EntityRecord written = patternRecord(kMaskNoteBase | kMaskNoteClip);
    s.store.write(high, written);
    for (u32 k = 0; k < kComponentCount; ++k) {
        const Column& column = s.store.columns[k];
        EXPECT_EQ(column.stride, kComponentSizes[k]);
        EXPECT_EQ(column.peek(4095), column.chunks[0] + 4095 * column.stride) << "column " << k;
        // Only the columns of the components slot 4096 holds made a second page;
        // the others read as zero there.
        if (written.mask & (1u << k)) {
            // Fatal on purpose, since the next lines index chunks[1].
            ASSERT_EQ(column.chunks.count, 2u) << "column " << k;
            EXPECT_EQ(column.peek(4096), column.chunks[1]) << "column " << k;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(column.chunks[1]) % 16, 0u) << "column " << k;
        } else {
            // Both forms of a missing page count: a page table too short to reach it, or a null
            // entry in it. peek has to cope with either.
            EXPECT_TRUE(column.chunks.count < 2u || column.chunks[1] == nullptr) << "column " << k;
            EXPECT_TRUE(isAllZero(column.peek(4096), column.stride)) << "column " << k;
        }
    }
    // Growing never moves rows already there.
    EXPECT_EQ(s.store.columns[kBitVerses].peek(0), lowRow);
    expectReadsAs(s.store, low, patternRecord(kMaskAllComponents));
    expectReadsAs(s.store, high, written);
}

TEST(EntityStore, DeletedEntityIsGoneAndItsReusedSlotReadsEmpty) {
    Store s;
    Handle id = s.store.create();
    s.store.write(id, patternRecord(kMaskAllComponents));
    s.store.destroyEntity(id);
    EXPECT_FALSE(s.store.isAlive(id));
    // Reads the array directly, because mask(id) asserts on a dead handle.
    EXPECT_EQ(s.store.masks[id.index], 0u);
    // The rows keep their bytes; only the mask hides them.
    EXPECT_FALSE(isAllZero(s.store.columns[kBitChord].peek(id.index), sizeof(Chord)));

    Handle reused = s.store.create();
    // The same slot comes back one generation later, 1 + 1 = 2, so the old handle stays dead.
    EXPECT_EQ(reused, makeHandle(id.index, 2));
    expectReadsAs(s.store, reused, emptyRecord());
}

TEST(EntityStore, RevivedEntityStartsWithMaskZero) {
    Store s;
    Handle id = s.store.create();
    s.store.write(id, patternRecord(kMaskNoteBase | kMaskNoteClip));
    s.store.destroyEntity(id);
    // Unlike create, revive brings back the very same handle, generation included. The old rows
    // may still hold bytes, so the mask must start at zero to hide them.
    s.store.revive(id);
    EXPECT_TRUE(s.store.isAlive(id));
    EXPECT_EQ(s.store.mask(id), 0u);
    expectReadsAs(s.store, id, emptyRecord());
    EXPECT_EQ(s.store.create(), makeHandle(1, 1));  // the revived slot is not handed out
}

// Each run's kept sum is the sum of its slots' prints, from the first
// printTotal through creations, writes, deletions and revivals that add runs.
TEST(EntityStore, RunPrintsAreTheSumsOfTheirSlotsPrints) {
    Store s;
    std::vector<Handle> living;
    u32 seed = 12345;
    // Steps the seed and returns it without its low eight bits. The lowest bits of such a
    // generator repeat quickly (the last two every four steps), which would make `% 4` cycle. The
    // fixed seed makes each run take the same steps.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    auto expectSums = [&s](const char* when) {
        s.store.printTotal();
        // Rounds up so that a partly filled last run counts: two full runs and one slot more give
        // 3.
        u32 runs = (s.store.prints.count + EntityStore::kPrintRunSlots - 1) / EntityStore::kPrintRunSlots;
        // More kept sums than runs in use are accepted, fewer are not. A failed ASSERT only leaves
        // this lambda, so the loop below asks HasFatalFailure.
        ASSERT_GE(s.store.runPrints.count, runs) << when;
        for (u32 run = 0; run < runs; ++run) {
            u64 sum = 0;
            for (u32 slot = run * EntityStore::kPrintRunSlots;
                 slot < s.store.prints.count && slot < (run + 1) * EntityStore::kPrintRunSlots; ++slot) {
                EXPECT_EQ(s.store.prints[slot], s.store.slotPrint(slot)) << when;
                sum += s.store.prints[slot];
            }
            ASSERT_EQ(s.store.runPrints[run], sum) << when << ", run " << run;
        }
    };
    for (u32 i = 0; i < 150; ++i) {
        living.push_back(s.store.create());
        s.store.write(living.back(), patternRecord(kMaskNoteBase | (i % 3 ? kMaskNoteClip : kMaskChord)));
    }
    expectSums("first taken");
    std::vector<Handle> dead;
    for (u32 round = 0; round < 40; ++round) {
        for (u32 k = 0; k < 12; ++k) {
            u32 what = next() % 4;
            // Creating when nothing lives also keeps the `% living.size()` in the later branches
            // from dividing by zero.
            if (what == 0 || living.empty()) {
                living.push_back(s.store.create());
                s.store.write(living.back(), patternRecord(kMaskNoteBase));
            } else if (what == 1) {
                u32 at = next() % u32(living.size());
                s.store.destroyEntity(living[at]);
                dead.push_back(living[at]);
                living.erase(living.begin() + at);
            } else if (what == 2 && !dead.empty()) {
                // Only a slot no one took since comes back.
                Handle h = dead.back();
                dead.pop_back();
                // A create may have taken this slot under a newer generation. The handle is then
                // dropped for good and this step changes nothing.
                if (s.store.pool.alive[h.index]) continue;
                s.store.revive(h);
                living.push_back(h);
            } else {
                // Also reached when 2 is drawn with nothing dead to revive.
                EntityRecord r = patternRecord(kMaskNoteBase | kMaskNoteClip);
                r.noteBase.velocity = u8(next());
                s.store.write(living[next() % u32(living.size())], r);
            }
        }
        expectSums("after a round of changes");
        if (HasFatalFailure()) return;
    }
}

TEST(EntityStore, DestroyGivesBackEveryByte) {
    test::LiveCheck live;
    EntityStore store;
    store.init(nullptr);
    EntityRecord record = patternRecord(kMaskAllComponents);
    // 5000 entities go past the 4096 rows of one page, so second pages have to be freed as well.
    for (u32 i = 0; i < 5000; ++i) store.write(store.create(), record);
    store.destroyEntity(makeHandle(17, 1));
    // Slot 9000 lies beyond every slot made so far, so freeing must also cope with the gap before
    // it.
    store.revive(makeHandle(9000, 3));
    store.destroy();
    live.expectNoLeak();
    // A store that is all zeros and never went through init must also be accepted by destroy.
    EntityStore zeroed = {};
    zeroed.destroy();
}

TEST(EntityStoreDeathTest, DeadHandlesAreFatal) {
    Store s;
    Handle id = s.store.create();
    s.store.destroyEntity(id);
    EntityRecord record = emptyRecord();
    // EXPECT_DEATH runs its statement in a child process, so the store here is unchanged and the
    // same dead handle serves each check. The text is a regular expression, hence the escaped
    // parentheses.
    EXPECT_DEATH(s.store.destroyEntity(id), "assertion failed: isAlive\\(id\\)");
    EXPECT_DEATH(s.store.mask(id), "assertion failed: isAlive\\(id\\)");
    EXPECT_DEATH(s.store.read(id, &record), "assertion failed: isAlive\\(id\\)");
    EXPECT_DEATH(s.store.write(id, record), "assertion failed: isAlive\\(id\\)");
    EXPECT_DEATH(s.store.mask(kNullHandle), "assertion failed: isAlive\\(id\\)");
    EXPECT_DEATH(s.store.revive(makeHandle(5, 0)), "assertion failed: h.gen != 0");
}

TEST(ColumnDeathTest, MissingPageReadsZeroAndFailedPageIsFatal) {
    test::LiveCheck live;
    Column column;
    column.init(nullptr, 8);
    EXPECT_TRUE(isAllZero(column.peek(0), 8));
    // existing tells a missing page apart by returning null, where peek hands out zero bytes.
    EXPECT_EQ(column.existing(0), nullptr);
    // A page far out is made alone: the pages before it stay unmade.
    u8* far = column.at(3 * 4096 + 5);
    far[0] = 7;
    // Slot 3 * 4096 + 5 is row 5 of page 3, so the table needs four entries, 0 to 3.
    EXPECT_EQ(column.chunks.count, 4u);
    EXPECT_EQ(column.chunks[0], nullptr);
    EXPECT_TRUE(isAllZero(column.peek(5), 8));
    EXPECT_EQ(column.peek(3 * 4096 + 5)[0], 7);
    EXPECT_EQ(column.existing(3 * 4096 + 5), far);
    // Page 9 is past the end of the table, unlike page 0 above, which has a null entry.
    EXPECT_TRUE(isAllZero(column.peek(9 * 4096), 8));
    column.destroy();

    test::FailingAllocator failing(1);
    Column starved;
    starved.init(failing.get(), 8);
    EXPECT_DEATH(starved.at(0), "assertion failed: memory");
    // The failing call ran in the child process, so here the column is destroyed without ever
    // having made a page.
    starved.destroy();
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
