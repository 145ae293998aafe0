#include "core/agent/session/MeasureBank.h"

namespace vx {

namespace {
TsfBank* gMeasureBank = nullptr;
void (*gFinish)(void* user) = nullptr;
void* gFinishUser = nullptr;
}  // namespace

void agentSetMeasureBank(TsfBank* bank) { gMeasureBank = bank; }

void agentSetMeasureBankPending(void (*finish)(void* user), void* user) {
    gFinish = finish;
    gFinishUser = user;
}

TsfBank* agentMeasureBank() {
    if (gFinish) {
        void (*finish)(void*) = gFinish;
        gFinish = nullptr;
        finish(gFinishUser);
    }
    return gMeasureBank;
}

}  // namespace vx
