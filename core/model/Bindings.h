// Control bindings and track outputs: how a song is played from MIDI
// controllers and which of its tracks go out to MIDI destinations.
//
// A ControlBinding maps one controller message (a controller, a note, a program
// change or pitch bend) to an action (a trigger) or to a continuous setting
// such as a track's volume. A TrackOutput sends a track to a MIDI destination,
// which it names by the hashKey of the destination's name. The document keeps
// both lists (Document::bindings and Document::outputs); they travel in
// "controls.json". The live side that applies them is the MidiHub and the
// audio engine.
//
// Everything here is plain data and pure functions: the validity rules only
// answer true or false (each caller reports a refusal in its own words), the
// reader skips what does not pass without a message, and nothing is fatal.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct JsonWriter;
struct JsonValue;

// The message a binding listens to.
enum : u8 {
    kMessageCc = 1,
    kMessageNote = 2,
    kMessageProgram = 3,
    kMessageBend = 4,
};
constexpr u32 kMessageKindCount = 4;

// What a binding drives. Targets 1 to 4 are triggers, 5 to 10 continuous.
enum : u8 {
    kBindAction = 1,
    kBindNextStep = 2,
    kBindPreviousStep = 3,
    kBindStep = 4,
    kBindVolume = 5,
    kBindPan = 6,
    kBindSpeed = 7,
    kBindSetting = 8,       // a parameter of a patch node
    kBindBusVolume = 9,
    kBindMasterVolume = 10,
};
constexpr u32 kBindTargetCount = 10;
// A setting names a parameter index below this.
constexpr u32 kBindParamLimit = 256;

// Keys of messages and targets as "controls.json" carries them; index 0 is "".
extern const char* const kMessageKeys[kMessageKindCount + 1];
extern const char* const kTargetKeys[kBindTargetCount + 1];

struct ControlBinding {
    u8 message;   // kMessageCc ... kMessageBend
    u8 channel;   // 0 to 16; 0 listens on any channel
    u8 number;    // controller, note or program number, 0 to 127; unused for bend
    u8 relative;  // 1: the controller sends relative steps
    u8 target;    // kBindAction ... kBindMasterVolume
    u8 reserved[3];
    u32 id;       // the action, step, track, node or bus the target names
    u32 param;    // setting: the parameter index, below kBindParamLimit
    u32 device;   // the input device's key; 0 for any device
    u32 reservedTail;
};
static_assert(sizeof(ControlBinding) == 24);

// A track sent to a MIDI destination. A track has at most one.
struct TrackOutput {
    u32 track;        // track id, not 0
    u32 destination;  // hashKey of the destination's name, not 0
    u8 channel;       // 1 to 16
    u8 perString;     // 1: one channel per string, counting up from `channel`
    u8 only;          // 1: the track sounds only on the output
    u8 reserved;
};
static_assert(sizeof(TrackOutput) == 12);

// --- Validity ------------------------------------------------------------------

// Message, channel, number and target in range; relative steps only from a
// controller to a continuous target; a continuous target otherwise takes a
// controller or pitch bend, a trigger anything but pitch bend; a setting's
// parameter below kBindParamLimit; reserved bytes 0.
bool isControlValid(const ControlBinding& binding);
// Track and destination not 0, channel 1 to 16, the two flags 0 or 1, the
// reserved byte 0.
bool isTrackOutputValid(const TrackOutput& output);
// Triggers fire once; continuous targets follow the controller's value.
bool isContinuousTarget(u32 target);

// --- JSON ----------------------------------------------------------------------

// Writes the array of bindings, each valid one as one compact object; invalid
// bindings are left out silently.
void writeBindings(JsonWriter& writer, const ControlBinding* bindings, u32 count);
// Reads at most `capacity` bindings from an array, skipping items that are not
// objects, hold numbers out of range or fail isControlValid. Returns how many
// were stored in `out`; 0 unless `value` is a non-empty array.
u32 readBindings(const JsonValue* value, ControlBinding* out, u32 capacity);

// --- Destination keys ------------------------------------------------------------

// The 32-bit key of a text: FNV-1a over its bytes, 1 in place of 0, so that 0
// can mean "no destination"; a null text gives the FNV offset basis.
u32 hashKey(const char* text);

}  // namespace vx
