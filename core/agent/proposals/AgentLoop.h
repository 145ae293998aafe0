// The slot for an assistant loop run by an embedding application, and the
// loop's stop and end-of-turn steps.
//
// The loop itself (talking to the assistant service, running its tool calls)
// belongs to the application: it fills the slot, sets the loop's document,
// song and thread, and sends the requests queued here. kivo-mcp runs no loop,
// so its slot stays empty and stopping never runs; forgetting a document is
// safe either way. Everything runs on the thread that owns the songs.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct AgentSong;
struct AgentThread;

enum AgentLoopState : u8 {
    kLoopIdle = 0,
    kLoopWaiting = 1,       // a request to the service is in flight
    kLoopRunningCalls = 2,  // the service's tool calls are being run
    kLoopTurnEnded = 3,
};

constexpr u32 kExchangeMethodBytes = 8;     // up to 7 bytes and a NUL
constexpr u32 kExchangeAddressBytes = 512;  // up to 511 bytes and a NUL
constexpr u32 kServiceTurnIdBytes = 40;

enum AgentExchangeState : u8 {
    kExchangeQueued = 0,
    kExchangeInFlight = 1,
};

// One request to the assistant service.
struct AgentExchange {
    u32 sequence;
    u8 kind;
    u8 state;  // AgentExchangeState
    char method[kExchangeMethodBytes];
    char address[kExchangeAddressBytes];  // the service's base address, then the path
    Array<char> body;                     // a copy, owned here
};

// One tool call of the service waiting to be run.
struct AgentPendingCall {
    char tool[32];
    Array<char> arguments;  // owned here
};

struct AgentLoop {
    const void* document;  // the document the loop works on (opaque here)
    AgentSong* song;
    AgentThread* thread;
    u8 state;  // AgentLoopState
    bool stopping;
    u32 nextSequence;
    char serviceBase[kExchangeAddressBytes];   // a setting: the service's base address
    char serviceTurn[kServiceTurnIdBytes];     // the service's id of the running turn
    Array<char> answerText;                    // answer text gathered during the turn
    Array<AgentExchange> exchanges;
    Array<AgentPendingCall> calls;

    // Empty lists on `alloc` (null: defaultAllocator()), idle, no document.
    void init(Allocator* alloc);
    // Frees every queued request and pending call.
    void destroy();
    // Stops the running turn: nothing when idle or ended; waiting for the
    // service, the request in flight is dropped and the turn ends locally as
    // "cancelled"; running tool calls, the calls are freed, the turn ends as
    // "cancelled" and the service is told so by a queued request.
    void stop();
};

// The process-wide slot; null unless an application's loop is there.
AgentLoop* agentLoopSlot();
void agentSetLoopSlot(AgentLoop* loop);
// Forgetting a document: the loop in the slot that works on it is stopped and
// loses its song and document. True when there was such a loop.
bool agentLoopForgetDocument(const void* document);

}  // namespace vx
