/*
 * Checks the usage record, the get-started checklist, the age answer that limits counting, and the
 * lookup of installed sounds. usage().note() first marks the matching get-started step, then sets
 * one bit per event, but only if counting is enabled and the age state allows it. Tests of the
 * shared records use the UsageRecords fixture, while others work on their own objects or, for the
 * sounds, clear the shared list at the end.
 */
#include <gtest/gtest.h>

#include "core/app/Usage.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// The records are process-wide; each test starts from a fresh process's state.
struct UsageRecords : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The usage record is cleared field by field and its queue is left alone, while the other two
    // records are replaced whole.
    static void reset() {
        usage().events = 0;
        usage().changes = 0;
        usage().enabled = 0;
        getStarted() = GetStarted{};
        age() = Age{};
    }
};

TEST_F(UsageRecords, CountsOnlyWhenEnabled) {
    usage().note(12);
    EXPECT_EQ(usage().events, 0u);
    EXPECT_EQ(usage().changes, 0u);
    // Event 12 stands for step 8, which completes item 7.
    EXPECT_EQ(getStarted().observed, 1u << 8) << "the get-started step is marked anyway";
    EXPECT_EQ(getStarted().done, 1u << 7);

    usage().enabled = 1;
    usage().note(3);
    usage().note(3);
    EXPECT_EQ(usage().events, 1u << 3);
    EXPECT_EQ(usage().changes, 1u) << "the same event twice counts once";
    usage().note(19);
    // Event 19 is still counted; 20 and 31 are ignored although their bits would fit the mask.
    usage().note(20);
    usage().note(31);
    EXPECT_EQ(usage().events, (1u << 3) | (1u << 19));
    EXPECT_EQ(usage().changes, 2u);
}

// An age state of 1 stops the counting but not the checklist: event 9 still marks step 6.
TEST_F(UsageRecords, NoCountingUnderTheAgeLimit) {
    usage().enabled = 1;
    age().answer = 1;
    usage().note(9);
    EXPECT_EQ(usage().events, 0u);
    EXPECT_EQ(getStarted().observed, 1u << 6);

    // Answer 2 permits counting on its own side, but otherState can still forbid it: 5 blocks the
    // event and 3 lets it through.
    age().answer = 2;
    age().otherState = 5;
    usage().note(4);
    EXPECT_EQ(usage().events, 0u) << "the second age state says under the limit";

    age().otherState = 3;
    usage().note(4);
    EXPECT_EQ(usage().events, 1u << 4);
}

TEST(GetStartedSteps, EachStepMarksItsItems) {
    // Step 0 completes items 0 and 11 at once, and steps 2 and 3 complete nothing alone. From step
    // 4 on, the item is one below the step.
    static const struct {
        u32 step;
        u32 done;
    } kCases[] = {
        {0, (1u << 0) | (1u << 11)}, {1, 1u << 1}, {2, 0}, {3, 0}, {4, 1u << 3}, {5, 1u << 4},
        {6, 1u << 5}, {7, 1u << 6}, {8, 1u << 7}, {9, 1u << 8}, {10, 1u << 9}, {11, 1u << 10},
    };
    for (const auto& c : kCases) {
        GetStarted g{};
        g.observe(c.step);
        EXPECT_EQ(g.observed, 1u << c.step) << "step " << c.step;
        EXPECT_EQ(g.done, c.done) << "step " << c.step;
        EXPECT_EQ(g.changes, 1u) << "step " << c.step;
        g.observe(c.step);
        EXPECT_EQ(g.changes, 1u) << "step " << c.step << " again changes nothing";
    }
    GetStarted g{};
    // The last step is 11. The range has to be checked before the bit is formed, because shifting
    // a 32-bit value by 40 is undefined.
    g.observe(12);
    g.observe(40);
    EXPECT_EQ(g.observed, 0u);
    EXPECT_EQ(g.changes, 0u);
}

TEST(GetStartedSteps, StepsTwoAndThreeCompleteOneItemTogether) {
    GetStarted g{};
    g.observe(2);
    EXPECT_EQ(g.done, 0u);
    g.observe(3);
    EXPECT_EQ(g.done, 1u << 2);
    // One change per step: the second step marks itself and completes the item, yet adds only 1.
    EXPECT_EQ(g.changes, 2u);
}

TEST_F(UsageRecords, EventsImplySteps) {
    static const struct {
        u32 event;
        u32 observed;
        u32 done;
    } kCases[] = {
        {9, 1u << 6, 1u << 5}, {10, 1u << 6, 1u << 5}, {12, 1u << 8, 1u << 7},
        {11, 0, 0}, {0, 0, 0}, {6, 0, 0}, {7, 0, 0}, {18, 0, 0},
    };
    for (const auto& c : kCases) {
        // The record is shared, so without a reset the bits and changes of earlier rows would add
        // up.
        getStarted() = GetStarted{};
        getStartedUsage(c.event);
        EXPECT_EQ(getStarted().observed, c.observed) << "event " << c.event;
        EXPECT_EQ(getStarted().done, c.done) << "event " << c.event;
        EXPECT_EQ(getStarted().changes, c.observed ? 1u : 0u) << "event " << c.event;
    }
}

// answered() turns answer 1 into 2 once the year reaches adultFrom: with 2030 it is 1 in 2029 and
// 2 in 2030. An adultFrom of 0 or below never turns. state() is 1 if either source says under the
// limit, so otherState 7 overrules answer 2.
TEST(AgeAnswer, StateByAnswerYearAndOtherState) {
    static const struct {
        u32 answer;
        i32 adultFrom;
        u32 otherState;
        u32 year;
        u32 answered;
        u32 state;
    } kCases[] = {
        {0, 0, 0, 2029, 0, 0},    {1, 2030, 0, 2029, 1, 1}, {1, 2030, 0, 2030, 2, 2}, {1, 2030, 0, 2031, 2, 2},
        {1, 0, 0, 2100, 1, 1},    {1, -5, 0, 2100, 1, 1},   {2, 0, 0, 2029, 2, 2},    {0, 0, 3, 2029, 0, 2},
        {0, 0, 1, 2029, 0, 1},    {2, 0, 7, 2029, 2, 1},    {1, 2030, 3, 2029, 1, 1},
    };
    for (const auto& c : kCases) {
        Age a{c.answer, c.adultFrom, c.otherState, c.year};
        EXPECT_EQ(a.answered(), c.answered) << "answer " << c.answer << " from " << c.adultFrom << " in " << c.year;
        EXPECT_EQ(a.state(), c.state) << "answer " << c.answer << ", other " << c.otherState << " in " << c.year;
    }
    // All fields are zero here, so the year comes from the clock; the wide range keeps the test
    // independent of the date.
    Age clock{};
    EXPECT_GE(clock.year(), 2024u);
    EXPECT_LT(clock.year(), 3000u);
}

TEST(UsageRecord, InitAndDestroyFreeTheQueue) {
    test::LiveCheck live;
    Usage u;
    u.init(nullptr);
    EXPECT_EQ(u.events, 0u);
    EXPECT_EQ(u.enabled, 0u);
    // Enough entries to make the queue allocate, so a missing free would show.
    for (u32 i = 0; i < 100; ++i) u.queued.push(i);
    u.destroy();
    // A second destroy must find nothing left to free, and below a zeroed record must survive one
    // without init.
    u.destroy();
    live.expectNoLeak();

    Usage zeroed{};
    zeroed.destroy();
}

TEST(InstalledSounds, FindAndAmped) {
    EXPECT_EQ(soundsFind("amp-guitar"), nullptr);
    EXPECT_FALSE(soundKeyAmped("sound:amp-guitar"));

    static const InstalledSound kSounds[] = {
        {"amp-guitar", 2, 1},
        {"clean-guitar", 2, 0},
        {"pad", 1, 1},
    };
    // The array is used in place: soundsFind returns a pointer into kSounds, so it must outlive
    // its use, and the list is emptied at the end.
    setInstalledSounds(kSounds, 3);
    EXPECT_EQ(soundsFind("pad"), &kSounds[2]);
    EXPECT_EQ(soundsFind("pa"), nullptr);
    EXPECT_EQ(soundsFind(nullptr), nullptr);
    // A key counts as amped only with the exact, case-sensitive prefix "sound:", a full name
    // match, and a record holding both 2 and 1. "pad" has 1 and 1, and "clean-guitar" has 2 and 0,
    // so both are false.
    static const struct {
        const char* key;
        bool amped;
    } kCases[] = {
        {"sound:amp-guitar", true}, {"sound:clean-guitar", false}, {"sound:pad", false},
        {"amp-guitar", false},      {"sound:", false},             {"sound:amp", false},
        {"sound:amp-guitarx", false}, {"Sound:amp-guitar", false}, {"kit:amp-guitar", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(soundKeyAmped(c.key), c.amped) << c.key;
    EXPECT_FALSE(soundKeyAmped(nullptr));
    setInstalledSounds(nullptr, 0);
    EXPECT_EQ(soundsFind("pad"), nullptr);
}

}  // namespace
}  // namespace vx
