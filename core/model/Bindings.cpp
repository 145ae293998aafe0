#include "core/model/Bindings.h"

#include <cmath>
#include <cstring>

#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

const char* const kMessageKeys[kMessageKindCount + 1] = {"", "cc", "note", "program", "bend"};

const char* const kTargetKeys[kBindTargetCount + 1] = {
    "",     "action", "next step", "previous step", "step", "volume", "pan", "speed", "setting", "bus volume",
    "master volume",
};

namespace {

constexpr u32 kMaxChannel = 16;
constexpr u32 kMaxDataByte = 127;
constexpr u32 kFnvOffsetBasis = 2166136261u;
constexpr u32 kFnvPrime = 16777619u;

// The member that carries the id a target names when the bindings are written;
// null for targets that name nothing.
const char* writtenIdKey(u32 target) {
    switch (target) {
        case kBindAction: return "action";
        case kBindStep: return "step";
        case kBindVolume:
        case kBindPan: return "track";
        case kBindSetting: return "node";
        case kBindBusVolume: return "bus";
        default: return nullptr;
    }
}

// The member the reader takes the id from: every target without an id of its
// own reads "track", which then holds no meaning for it.
const char* readIdKey(u32 target) {
    const char* key = writtenIdKey(target);
    return key ? key : "track";
}

// The index 1 to `count` of `text` among `keys`, 0 when none equals it.
u8 keyIndex(const char* const* keys, u32 count, const char* text) {
    for (u32 i = 1; i <= count; ++i)
        if (std::strcmp(keys[i], text) == 0) return u8(i);
    return 0;
}

// A whole-number member read for a range check: absent or not a number gives
// 0 (the default); a number too large to be an integer gives -1, which every
// range check refuses, so such an item is skipped rather than read as 0.
i64 wholeMember(JsonValue* item, const char* name) {
    const JsonValue* v = item->get(name);
    if (!v || v->kind != kJsonNumber || !std::isfinite(v->number)) return 0;
    return item->integer(name, -1);
}

bool inRange(i64 v, i64 low, i64 high) { return v >= low && v <= high; }

}  // namespace

// --- Validity ----------------------------------------------------------------------

bool isContinuousTarget(u32 target) { return target >= kBindVolume && target <= kBindMasterVolume; }

bool isControlValid(const ControlBinding& b) {
    if (b.message < kMessageCc || b.message > kMessageBend) return false;
    if (b.channel > kMaxChannel || b.number > kMaxDataByte || b.relative > 1) return false;
    if (b.target < kBindAction || b.target > kBindMasterVolume) return false;
    bool continuous = isContinuousTarget(b.target);
    if (b.relative) {
        if (b.message != kMessageCc || !continuous) return false;
    } else if (continuous) {
        if (b.message != kMessageCc && b.message != kMessageBend) return false;
    } else if (b.message == kMessageBend) {
        return false;
    }
    // The reader refuses such a parameter, so a binding holding one would be
    // written and then lost on the next open.
    if (b.target == kBindSetting && b.param >= kBindParamLimit) return false;
    for (u8 r : b.reserved)
        if (r) return false;
    return b.reservedTail == 0;
}

bool isTrackOutputValid(const TrackOutput& o) {
    if (o.track == 0 || o.destination == 0) return false;
    if (o.channel < 1 || o.channel > kMaxChannel) return false;
    return o.perString <= 1 && o.only <= 1 && o.reserved == 0;
}

// --- JSON ----------------------------------------------------------------------------

void writeBindings(JsonWriter& w, const ControlBinding* bindings, u32 count) {
    w.beginArray(false);
    for (u32 i = 0; i < count; ++i) {
        const ControlBinding& b = bindings[i];
        if (!isControlValid(b)) continue;
        w.beginObject(true);
        w.key("message");
        w.string(kMessageKeys[b.message]);
        if (b.channel) {
            w.key("channel");
            w.integer(b.channel);
        }
        if (b.message != kMessageBend) {
            w.key("number");
            w.integer(b.number);
        }
        if (b.relative) {
            w.key("relative");
            w.boolean(true);
        }
        w.key("target");
        w.string(kTargetKeys[b.target]);
        if (const char* idKey = writtenIdKey(b.target)) {
            w.key(idKey);
            w.integer(b.id);
        }
        if (b.target == kBindSetting) {
            w.key("param");
            w.integer(b.param);
        }
        if (b.device) {
            w.key("device");
            w.integer(b.device);
        }
        w.endObject();
    }
    w.endArray();
}

u32 readBindings(const JsonValue* value, ControlBinding* out, u32 capacity) {
    if (!value || value->kind != kJsonArray || value->count == 0 || capacity == 0 || !out) return 0;
    u32 kept = 0;
    // Reading a member marks it read in the tree, so the items are walked as
    // the mutable nodes they are.
    for (JsonValue* item = const_cast<JsonValue*>(value)->child; item && kept < capacity; item = item->next) {
        if (item->kind != kJsonObject) continue;
        ControlBinding b;
        std::memset(&b, 0, sizeof b);
        b.message = keyIndex(kMessageKeys, kMessageKindCount, item->str("message", ""));
        b.target = keyIndex(kTargetKeys, kBindTargetCount, item->str("target", ""));
        i64 channel = wholeMember(item, "channel");
        i64 number = wholeMember(item, "number");
        if (!inRange(channel, 0, kMaxChannel) || !inRange(number, 0, kMaxDataByte)) continue;
        b.channel = u8(channel);
        b.number = u8(number);
        b.relative = item->flag("relative", false) ? 1 : 0;
        i64 id = wholeMember(item, readIdKey(b.target));
        i64 param = wholeMember(item, "param");
        i64 device = wholeMember(item, "device");
        if (!inRange(id, 0, 0xFFFFFFFFll) || !inRange(device, 0, 0xFFFFFFFFll)) continue;
        if (!inRange(param, 0, kBindParamLimit - 1)) continue;
        b.id = u32(id);
        b.param = u32(param);
        b.device = u32(device);
        if (!isControlValid(b)) continue;
        out[kept++] = b;
    }
    return kept;
}

// --- Destination keys ----------------------------------------------------------------

u32 hashKey(const char* text) {
    if (!text) return kFnvOffsetBasis;
    u32 h = kFnvOffsetBasis;
    for (const char* p = text; *p; ++p) {
        h ^= u8(*p);
        h *= kFnvPrime;
    }
    return h ? h : 1;
}

// --- The document's outputs ----------------------------------------------------------

TrackOutput* Document::outputOf(u32 trackId) {
    for (TrackOutput& o : outputs)
        if (o.track == trackId) return &o;
    return nullptr;
}

const TrackOutput* Document::outputOf(u32 trackId) const {
    for (const TrackOutput& o : outputs)
        if (o.track == trackId) return &o;
    return nullptr;
}

}  // namespace vx
