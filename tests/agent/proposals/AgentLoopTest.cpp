// The assistant loop's stop: what each state of a loop becomes, what is
// queued for the service and what the thread's last turn keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/agent/proposals/AgentLoop.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/base/Text.h"

namespace vx::test {
namespace {

struct StopCase {
    const char* name;
    u8 state;
    bool inFlight;          // a request to the service is in flight
    const char* answer;     // the last turn's answer so far
    const char* gathered;   // answer text the loop holds
    u8 stateAfter;
    const char* outcome;    // the last turn's outcome after; "" unchanged
    const char* answerAfter;
    u32 notesAfter;         // steps named "note" left on the last turn
    const char* request;    // the request queued, "METHOD address body"; "" none
};

const StopCase kStops[] = {
    {"idle", kLoopIdle, false, "", "gathered", kLoopIdle, "", "", 2, ""},
    {"ended", kLoopTurnEnded, false, "", "gathered", kLoopTurnEnded, "", "", 2, ""},
    {"waiting: finished here", kLoopWaiting, true, "", "gathered", kLoopIdle, "cancelled", "", 2, ""},
    {"running calls, no answer yet", kLoopRunningCalls, false, " \n ", "so far", kLoopTurnEnded, "cancelled",
     "so far", 1, "POST https://svc.test/v1/agent/turns/turn-9/end {\"outcome\":\"cancelled\"}"},
    {"running calls, an answer kept", kLoopRunningCalls, false, "done", "so far", kLoopTurnEnded, "cancelled", "done",
     2, "POST https://svc.test/v1/agent/turns/turn-9/end {\"outcome\":\"cancelled\"}"},
    {"running calls, nothing gathered", kLoopRunningCalls, false, "", "", kLoopTurnEnded, "cancelled", "", 2,
     "POST https://svc.test/v1/agent/turns/turn-9/end {\"outcome\":\"cancelled\"}"},
};

void addStep(ThreadTurn& turn, const char* tool) {
    ThreadStep* step = turn.steps.pushZeroed(1);
    std::strncpy(step->tool, tool, sizeof step->tool - 1);
}

TEST(AgentLoop, StopEndsTheTurnByItsState) {
    for (const StopCase& c : kStops) {
        AgentThread thread{};
        thread.init(nullptr, "thread-1", "Chat", 0);
        ThreadTurn* turn = thread.addTurn("make it busier", 0, 0);
        textAdd(turn->answer, c.answer);
        addStep(*turn, "note");
        addStep(*turn, "edit");
        addStep(*turn, "note");
        std::strcpy(turn->outcome, "running");

        AgentLoop loop;
        loop.init(nullptr);
        loop.thread = &thread;
        loop.state = c.state;
        std::strcpy(loop.serviceBase, "https://svc.test/v1");
        std::strcpy(loop.serviceTurn, "turn-9");
        textAdd(loop.answerText, c.gathered);
        AgentPendingCall* call = loop.calls.pushZeroed(1);
        call->arguments.init(nullptr);
        textAdd(call->arguments, "{}");
        AgentExchange* sent = loop.exchanges.pushZeroed(1);
        sent->state = c.inFlight ? kExchangeInFlight : kExchangeQueued;
        sent->body.init(nullptr);
        textAdd(sent->body, "{\"turn\":1}");
        u32 sequence = loop.nextSequence;

        loop.stop();

        const ThreadTurn& last = thread.turns[thread.turns.count - 1];
        EXPECT_EQ(loop.state, c.stateAfter) << c.name;
        EXPECT_STREQ(last.outcome, c.outcome[0] ? c.outcome : "running") << c.name;
        EXPECT_EQ(std::string(last.answer.items, last.answer.count), c.answerAfter) << c.name;
        u32 notes = 0;
        for (const ThreadStep& s : last.steps) notes += std::strcmp(s.tool, "note") == 0;
        EXPECT_EQ(notes, c.notesAfter) << c.name;
        // Running calls are dropped whenever the turn ends.
        EXPECT_EQ(loop.calls.count, c.state == kLoopRunningCalls ? 0u : 1u) << c.name;
        // The request in flight goes; one queued before stays, and an end request follows it.
        std::string queued;
        for (const AgentExchange& e : loop.exchanges) {
            if (e.sequence != sequence) continue;
            queued = std::string(e.method) + " " + e.address + " " + std::string(e.body.items, e.body.count);
        }
        EXPECT_EQ(queued, c.request) << c.name;
        EXPECT_EQ(loop.exchanges.count, u32(!c.inFlight) + u32(c.request[0] != 0)) << c.name;
        EXPECT_FALSE(loop.stopping) << c.name;
        loop.destroy();
        thread.destroy();
    }
}

TEST(AgentLoop, ForgettingADocumentStopsOnlyItsLoop) {
    int songA = 0, songB = 0;
    EXPECT_FALSE(agentLoopForgetDocument(&songA)) << "an empty slot";
    AgentLoop loop;
    loop.init(nullptr);
    loop.document = &songA;
    loop.state = kLoopWaiting;
    agentSetLoopSlot(&loop);
    EXPECT_FALSE(agentLoopForgetDocument(&songB));
    EXPECT_EQ(loop.state, kLoopWaiting);
    EXPECT_EQ(loop.document, &songA);
    EXPECT_FALSE(agentLoopForgetDocument(nullptr));
    EXPECT_TRUE(agentLoopForgetDocument(&songA));
    EXPECT_EQ(loop.state, kLoopIdle);
    EXPECT_EQ(loop.document, nullptr);
    EXPECT_EQ(loop.song, nullptr);
    agentSetLoopSlot(nullptr);
    loop.destroy();
}

}  // namespace
}  // namespace vx::test
