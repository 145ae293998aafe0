/*
 * Keeps one bank for the process and the text saying why it failed to load; asking for either
 * first runs a pending `finish`, once.
 */
#include "core/agent/session/MeasureBank.h"

#include "core/base/Text.h"

namespace vx {

namespace {
TsfBank* gMeasureBank = nullptr;
void (*gFinish)(void* user) = nullptr;
void* gFinishUser = nullptr;
char gFailure[512];
}  // namespace

void agentSetMeasureBank(TsfBank* bank) { gMeasureBank = bank; }

void agentSetMeasureBankPending(void (*finish)(void* user), void* user) {
    gFinish = finish;
    gFinishUser = user;
}

TsfBank* agentMeasureBank() {
    if (gFinish) {
        void (*finish)(void*) = gFinish;
        // Cleared before the call, so a `finish` that asks for the bank itself does not recurse.
        gFinish = nullptr;
        finish(gFinishUser);
    }
    return gMeasureBank;
}

void agentSetMeasureBankFailure(const char* why) {
    gFailure[0] = 0;
    if (why) copyCut(gFailure, sizeof gFailure, why);
}

const char* agentMeasureBankFailure() {
    agentMeasureBank();
    return gFailure[0] ? gFailure : nullptr;
}

}  // namespace vx
