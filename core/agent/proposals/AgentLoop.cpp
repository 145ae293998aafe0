/*
 * Stops the assistant's running turn and, where tool calls were being run, queues a POST that
 * tells the service; sending it is left to the application. stop() chooses by state: a waiting
 * loop drops what is in flight and goes idle, while one running calls frees them and passes
 * through endTurn. Both ways close the turn in the song's ledger, when a song is set, before the
 * outcome goes onto the thread's last turn. agentLoopForgetDocument calls stop() before it clears
 * the song, because that ledger step needs it.
 */
#include "core/agent/proposals/AgentLoop.h"

#include <cstdio>
#include <cstring>

#include "core/agent/proposals/AgentSong.h"
#include "core/agent/proposals/AgentThread.h"
#include "core/agent/proposals/Ledger.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

namespace {

AgentLoop* gSlot = nullptr;

// Queues a request with the loop's next sequence number and a copy of `body`.
void enqueue(AgentLoop& loop, u8 kind, const char* method, const char* path, const char* body) {
    AgentExchange* e = loop.exchanges.pushZeroed(1);
    e->sequence = loop.nextSequence++;
    e->kind = kind;
    e->state = kExchangeQueued;
    copyCut(e->method, sizeof e->method, method);
    char address[kExchangeAddressBytes];
    // A base address too long for its path is cut with it; the service answers such an address with an error.
    if (std::snprintf(address, sizeof address, "%s%s", loop.serviceBase, path) < 0) address[0] = '\0';
    copyCut(e->address, sizeof e->address, address);
    e->body.init(loop.exchanges.alloc);
    textAdd(e->body, body ? body : "");
}

void freeExchange(AgentExchange& e) { e.body.release(); }

void freeCalls(AgentLoop& loop) {
    for (AgentPendingCall& c : loop.calls) c.arguments.release();
    loop.calls.clear();
}

ThreadTurn* lastTurn(AgentLoop& loop) {
    return loop.thread && loop.thread->turns.count ? &loop.thread->turns[loop.thread->turns.count - 1] : nullptr;
}

bool onlySpace(const Array<char>& text) {
    for (char c : text)
        if (c != ' ' && c != '\n') return false;
    return true;
}

// The service is not waited for: its request is dropped and the ledger ends
// the turn as far as it went.
void finishLocally(AgentLoop& loop, const char* outcome) {
    // Goes from the end so that a removal leaves the indexes still to be visited unchanged.
    // Requests that are merely queued stay.
    for (u32 i = loop.exchanges.count; i-- > 0;) {
        if (loop.exchanges[i].state != kExchangeInFlight) continue;
        freeExchange(loop.exchanges[i]);
        loop.exchanges.removeAt(i);
    }
    if (loop.song) answerTurnEnded(*loop.song, loop.thread ? loop.thread->id : "", 0, true);
    if (ThreadTurn* t = lastTurn(loop)) {
        copyCut(t->outcome, sizeof t->outcome, outcome);
        t->error[0] = '\0';
    }
    // Idle rather than kLoopTurnEnded, since no end request was queued here.
    loop.state = kLoopIdle;
}

// Ends the turn with the service told: the answer gathered so far kept, the
// ledger's entries brought into the thread, and an end request queued.
void endTurn(AgentLoop& loop, const char* outcome, const char* error) {
    ThreadTurn* t = lastTurn(loop);
    // Empty text counts as only space, so an answer of "" or "\n" is replaced by the gathered
    // text, while "Done." stays. Only with that replacement does the newest "note" step go.
    if (t && onlySpace(t->answer) && loop.answerText.count) {
        t->answer.clear();
        textAddBytes(t->answer, loop.answerText.items, loop.answerText.count);
        for (u32 i = t->steps.count; i-- > 0;) {
            if (std::strcmp(t->steps[i].tool, "note") != 0) continue;
            t->steps.removeAt(i);
            break;
        }
    }
    bool soFar = std::strcmp(outcome, "cancelled") == 0 || std::strcmp(outcome, "failed") == 0;
    if (loop.song) {
        answerTurnEnded(*loop.song, loop.thread ? loop.thread->id : "", t ? t->id : 0, soFar);
        if (loop.thread) {
            answersIntoThread(*loop.song, *loop.thread);
            syncThreadProposals(*loop.thread, *loop.song);
        }
    }
    // At most 13 + 39 + 4 = 56 bytes, as serviceTurn holds up to 39 bytes and a NUL.
    char path[kExchangeAddressBytes];
    std::snprintf(path, sizeof path, "/agent/turns/%s/end", loop.serviceTurn);
    Array<char> body;
    body.init(loop.exchanges.alloc);
    // Without an error text the body is just {"outcome":"cancelled"}.
    textAdd(body, "{\"outcome\":");
    jsonQuote(body, outcome);
    if (error && error[0]) {
        textAdd(body, ",\"error\":");
        jsonQuote(body, error);
    }
    textAdd(body, "}");
    enqueue(loop, 0, "POST", path, textCStr(body));
    body.release();
    if (t) copyCut(t->outcome, sizeof t->outcome, outcome);
    loop.state = kLoopTurnEnded;
}

}  // namespace

void AgentLoop::init(Allocator* alloc) {
    // Zero is also kLoopIdle. Calling this on a loop in use would drop its lists without freeing
    // them.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    answerText.init(alloc);
    exchanges.init(alloc);
    calls.init(alloc);
    nextSequence = 1;
}

void AgentLoop::destroy() {
    // The bodies are owned by the entries, so they are released before the list that leads to
    // them.
    for (AgentExchange& e : exchanges) freeExchange(e);
    exchanges.release();
    freeCalls(*this);
    calls.release();
    answerText.release();
}

void AgentLoop::stop() {
    // Returning on kLoopTurnEnded keeps a second stop from queuing a second end request.
    if (state == kLoopIdle || state == kLoopTurnEnded) return;
    stopping = true;
    if (state == kLoopWaiting) {
        finishLocally(*this, "cancelled");
    } else if (state == kLoopRunningCalls) {
        freeCalls(*this);
        endTurn(*this, "cancelled", nullptr);
    }
    stopping = false;
}

AgentLoop* agentLoopSlot() { return gSlot; }

void agentSetLoopSlot(AgentLoop* loop) { gSlot = loop; }

bool agentLoopForgetDocument(const void* document) {
    if (!gSlot || !document || gSlot->document != document) return false;
    gSlot->stop();
    gSlot->song = nullptr;
    gSlot->document = nullptr;
    return true;
}

}  // namespace vx
