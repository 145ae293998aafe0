#include "core/app/Together.h"

#include "core/l10n/L10n.h"

namespace vx {

namespace {

L10nSlot gRoleLabels[kSessionRoleCount] = {
    l10nSlot("Can Edit"), l10nSlot("Player"), l10nSlot("Student"), l10nSlot("Can View"), l10nSlot("Custom"),
};

constexpr u32 kPeerColors[8] = {
    0xE5484DFF, 0x3E8EF7FF, 0x30A46CFF, 0xF5A524FF, 0xAB4ACAFF, 0x12A594FF, 0xD6409FFF, 0x8D7B4EFF,
};

}  // namespace

const char* sessionRoleLabel(u32 role) {
    if (role >= kSessionRoleCount) return "";
    return gRoleLabels[role].get();
}

u32 peerColor(u32 n) {
    // Unsigned wrap-around makes peer 0 the last colour, as (0 - 1) mod 8 = 7.
    return kPeerColors[(n - 1) % 8];
}

}  // namespace vx
