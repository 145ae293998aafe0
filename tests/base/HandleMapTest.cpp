#include "core/base/HandleMap.h"

#include <map>

#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// A long mixed run of puts, replacements and removals checked after every step
// against an ordered map: removals in the middle of probe runs must leave
// every other key findable. Handles of one slot index with many generations
// and of many indices with one generation both appear, as a store hands them
// out.
TEST(HandleMap, AgreesWithAPlainMapThroughPutsAndRemovals) {
    test::LiveCheck live;
    HandleMap map{};
    map.init(nullptr);
    std::map<u64, u32> model;
    u64 state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return u32(state >> 33);
    };
    for (u32 step = 0; step < 20000; ++step) {
        u32 r = next();
        Handle h = (r & 1) ? makeHandle(r % 300, 1) : makeHandle(7, 1 + r % 300);
        u32 action = next() % 3;
        if (action < 2) {
            map.put(h, step);
            model[handleValue(h)] = step;
        } else {
            bool had = model.erase(handleValue(h)) > 0;
            ASSERT_EQ(map.remove(h), had) << "step " << step;
        }
        ASSERT_EQ(map.count, model.size()) << "step " << step;
        if (step % 97 != 0) continue;
        for (u32 i = 0; i < 300; ++i) {
            for (Handle probe : {makeHandle(i, 1), makeHandle(7, 1 + i)}) {
                u32 value = 0xDEADu;
                auto it = model.find(handleValue(probe));
                ASSERT_EQ(map.find(probe, &value), it != model.end()) << "step " << step << " index " << i;
                EXPECT_EQ(value, it != model.end() ? it->second : 0xDEADu);
            }
        }
    }
    map.release();
    live.expectNoLeak();
}

TEST(HandleMap, EmptyAndZeroedMapsAnswerNothing) {
    HandleMap zeroed{};
    u32 value = 9;
    EXPECT_FALSE(zeroed.find(makeHandle(1, 1), &value));
    EXPECT_FALSE(zeroed.remove(makeHandle(1, 1)));
    zeroed.release();
    HandleMap map{};
    map.init(nullptr);
    map.put(kNullHandle, 4);  // the null handle is a key like any other
    EXPECT_TRUE(map.find(kNullHandle, &value));
    EXPECT_EQ(value, 4u);
    EXPECT_FALSE(map.find(makeHandle(0, 1), &value));
    EXPECT_TRUE(map.remove(kNullHandle));
    EXPECT_FALSE(map.remove(kNullHandle));
    EXPECT_EQ(map.count, 0u);
    map.release();
    map.put(makeHandle(3, 2), 1);  // usable again after release
    EXPECT_TRUE(map.find(makeHandle(3, 2), &value));
    map.release();
}

}  // namespace
}  // namespace vx
