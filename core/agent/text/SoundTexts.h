// The texts in which the assistant reads how a song sounds: the whole mix
// (read_mix) and one channel's sound in full (read_sound).
//
// Both only read the song. Devices are numbered as Devices.h orders them, so
// "#2" in a text is "#2" in a device op.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Document;

// Every track's level, pan, mute and solo, what it plays, its feel settings
// that differ from their defaults, sends, devices and automation; then every
// bus and the master. Gives the text, NUL-terminated.
const char* writeMix(const Document& doc, Array<char>& out);
// One channel (a track's id, or 0 for the master): what it plays, every
// Source setting that applies with its range and what it does, every device
// with every setting, the kinds add_device takes and the presets its kind of
// track takes.
void writeSound(const Document& doc, u32 channel, Array<char>& out);

}  // namespace vx
