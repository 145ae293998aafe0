// Together sessions: the texts and colours the application shows when people
// play and edit a song together. The networking is the application's; the core
// turns the facts it hands over into localised texts.
#pragma once

#include "core/base/Types.h"

namespace vx {

constexpr u32 kSessionRoleCount = 5;

// The localised label of session role 0-4 ("Can Edit", "Player", "Student",
// "Can View", "Custom"); "" for any other role.
const char* sessionRoleLabel(u32 role);

// The colour of peer n as RGBA (0xRRGGBBAA): one of eight, by (n - 1) mod 8, so
// peer 0 takes the eighth.
u32 peerColor(u32 n);

}  // namespace vx
