// The devices of a channel as the assistant names them: their numbered order
// (#1, #2 ...) and the word for one node ("source", "#2 drive").
//
// The order is a depth-first walk from the channel's source along its wires,
// so a parallel lane's devices come before what follows the lane's mix, and
// the same graph always numbers the same way. Everything here only reads the
// song and works in fixed arrays: a channel holds at most 64 nodes.
#pragma once

#include "core/base/Array.h"
#include "core/base/Types.h"

namespace vx {

struct Allocator;
struct Document;
struct JsonValue;
struct PatchNode;
struct ProcessorParam;

// The most devices an order holds: a channel's graph has at most 64 nodes.
constexpr u32 kMaxDeviceOrder = 64;

// The channel's source node (the last of its run with the source type); null
// when it has none. Channel 0 is the master, else a track or bus id.
const PatchNode* channelSource(const Document& doc, u32 channel);
// The channel's devices in order into `ids` (room for kMaxDeviceOrder), every
// node reached from the source that is neither a source nor an output; the
// source's id goes to `source` (may be null; 0 without one). Gives the count,
// 0 without a source.
u32 deviceOrder(const Document& doc, u32 channel, u32* ids, u32* source);
// "source" for the channel's source node, "#2 drive" for a device of its
// order ("?" for a type without a key), "a device" for any other node.
void agentNodeWord(const Document& doc, u32 channel, u32 node, Array<char>& out);

// --- Words -----------------------------------------------------------------------------

// Word equality as people type words: ASCII case folded, "-" and "_" read as
// a space; false when either is null.
bool sameWord(const char* a, const char* b);
// "%d" for a whole number below 10,000,000 in size, else "%.3g".
void numberText(Array<char>& out, f32 x);
// One setting as a line: "<indent><key> <value> (<range or choices>)", then
// " · <words>" when there are any and a line end unless `indent` is null (a
// setting described inside a sentence).
void paramLine(Array<char>& out, const ProcessorParam& param, f32 value, const char* words, const char* indent);

// The value a JSON value gives a setting: a number within its range (a
// setting with choices rounds it to the nearest whole one), one of its
// choices by word (sameWord), or for a setting of two choices a boolean.
// False when it gives none.
bool settingValueOf(const ProcessorParam& param, const JsonValue* value, f32* out);

// --- The Source's settings ----------------------------------------------------------

// Whether Source setting `index` means something on the track: guitar
// settings on a fretted track, the Synth's on a Synth track, and so on. `synth`
// negative reads the track's own Synth flag, else non-zero means the Synth.
// Nothing applies on the master or for an id that names no track.
bool sourceParamUsed(const Document& doc, u32 trackId, u32 index, i32 synth);
// The Source setting a word names on the track: its key, else an everyday
// word for it ("release", "shuffle"); `key` (may be null) gets the word's key
// when an everyday word matched, null otherwise. -1 for none.
i32 sourceParamByWord(const Document& doc, u32 trackId, const char* word, const char** key, i32 synth);
// The settings that apply, "takes (One Take|Double-Tracked|Quad-Tracked),
// width (0–100 %)"; "none" when nothing applies.
void sourceParamList(const Document& doc, u32 trackId, Array<char>& out, i32 synth);

// --- Channels, devices and settings by word ------------------------------------------

// The setting of a processor type a word names: its key, else the first
// whose label matches ("Low Cut"); -1 for none.
i32 processorSettingByWord(u8 type, const char* word);
// The refusal for a setting `name` that a processor type doesn't have, listing
// the settings it has, into the error buffer.
void noSuchSetting(u8 type, const char* name, Allocator* alloc, char* error, u32 size);
// "master", "t0" or "mix" is the master (0); else a track's label or name
// (never the chords track) gives its id. False with a sentence listing the
// channels otherwise.
bool agentChannelOf(const Document& doc, const char* word, u32* channel, char* error, u32 size);
// The processor type a kind word names ("drive", "Drive", "overdrive"); 0 for
// none.
u8 deviceTypeByWord(const char* word);
// Whether add_device makes that type (the channel's own ends, the Mix and the
// devices that need a file or plugin chosen by the person are not).
bool deviceAddable(u8 type);
// The kinds add_device makes, "drive, amp, reverb, ...".
void addableList(Array<char>& out);
// A device of the channel: a number (1 is the first), "#2", "drive", "drive#2",
// and with `allowSource` "source" or "start" for the Source. False with a
// sentence otherwise.
bool deviceRef(const Document& doc, u32 channel, const JsonValue* ref, bool allowSource, u32* node, char* error,
               u32 size);
// A device's setting or the Source's: "drive.gain", "#2.cutoff",
// "source.cutoff", "cutoff" (a Source setting of the track). False with a
// sentence otherwise.
bool agentNodeParamOf(const Document& doc, u32 channel, const char* text, u32* node, u32* param, char* error,
                      u32 size);

}  // namespace vx
