#include "core/agent/session/MeasureBank.h"

namespace vx {

namespace {
TsfBank* gMeasureBank = nullptr;
}  // namespace

void agentSetMeasureBank(TsfBank* bank) { gMeasureBank = bank; }

TsfBank* agentMeasureBank() { return gMeasureBank; }

}  // namespace vx
