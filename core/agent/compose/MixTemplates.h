// Mix templates (mix_template): a whole song mixed in one call the way the
// demo songs are mixed: levels and pans by part role, a room or hall bus and
// a delay bus with sends by role, low cuts, the bass carved under the kick,
// ducks and colour inserts by template, and a glue compressor and limiter on
// the master; then the caller's level, pan and send overrides. Every change
// is an ordinary edit inside the compose frame's one transaction.
#pragma once

#include "core/base/Types.h"

namespace vx {

struct Document;
struct Editor;
struct JsonValue;
struct Track;

namespace compose {

struct Ctx;

extern const char* const kMixTemplateDescription;
extern const char* const kMixTemplateSchema;

constexpr u32 kMixSends = 8;

// One track's mix as the answer reports it.
struct TrackMix {
    u32 trackId;
    u8 volume;
    i8 pan;
    u8 ducked, carved, tape, drive;  // inserts present
    f32 lowCut;                      // Hz of the first EQ insert when not bypassed, else 0
    const char* sendKinds[kMixSends];  // "hall", "delay", "room" or "bus"
    u8 sendLevels[kMixSends];
    u32 sendCount;
};

bool mixTemplate(Ctx& ctx, JsonValue* args);
TrackMix readTrackMix(const Document& doc, const Track& track);
// What a bus does, by its first effect: "hall", "delay", "room" or "bus".
const char* mixBusKind(const Document& doc, u32 busId);
// Sets a node's parameter by name (clamped); nothing when either is missing.
void setParam(Editor& editor, u32 node, const char* name, f32 value);
// The owner's first insert of a type, appended when it has none; 0 on failure.
u32 insertOf(Editor& editor, u32 owner, u8 type);

}  // namespace compose
}  // namespace vx
