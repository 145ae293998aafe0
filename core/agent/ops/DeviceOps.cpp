// The device ops: a channel's devices added, set, taken out and moved.
#include "core/agent/ops/DeviceOps.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/Devices.h"
#include "core/base/Text.h"
#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// Adds, sets, removes and moves the devices in a channel's chain. deviceOpRun calls deviceOp,
// which finds the channel and sends add_device off first, since that op names a kind of device and
// the others name one already in the chain. Adding and setting both end in setParams and setWet,
// so values are checked alike. Devices are handed on as node ids and looked up again after edits,
// as an edit may change the node table. Failures return false with a sentence in error, and the
// settings made are appended to text.
bool absent(const JsonValue* v) { return !v || v->kind == kJsonNull; }

// Only the key counts, not its value, so a member given as null is still found. `object` must not
// be null.
bool hasMember(const JsonValue* object, const char* name) {
    for (const JsonValue* m = object->child; m; m = m->next)
        if (m->key && std::strcmp(m->key, name) == 0) return true;
    return false;
}

const char* const kKeyMessage = "key: the track whose notes key it (\"t1\", \"Drums\"; read_song names them)";

// A duck and a dynamic EQ name the track that keys them by its id.
bool keyedByTrack(u8 type) { return type == kProcessorDuck || type == kProcessorDynEq; }

// Turns a track id into its index. An id no track holds gives kNoTrack, which keyText shows as
// "none".
u32 trackIndexOf(const Document& doc, u32 id) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks[i].id == id) return i;
    return kNoTrack;
}

// The parameter stores a track id as a float. The range is tested before the cast, because
// converting a negative or too large float to u32 is undefined. Both 0 and the id of a track that
// is gone read as "none".
void keyText(const Document& doc, f32 value, Array<char>& text) {
    u32 index = value > 0 && value <= kMaxParamId ? trackIndexOf(doc, u32(value)) : kNoTrack;
    if (index == kNoTrack) {
        textAdd(text, "none");
        return;
    }
    textAddf(text, "t%u \"", trackLabel(doc, index));
    textAddUtf8(text, doc.tracks[index].name);
    textAdd(text, "\"");
}

// One setting of params: its value checked, set and noted.
bool setOne(Editor& editor, u32 channel, u32 node, const JsonValue* member, const JsonValue* params,
            Array<char>& text, char* error, u32 size) {
    const Document& doc = *editor.document;
    // The parameter `node` hides the function of the same name, so the lookup needs vx::. It is
    // made afresh for each setting instead of keeping a pointer across edits.
    const PatchNode* n = vx::node(doc, node);
    const ProcessorInfo* info = n ? processorInfo(n->type) : nullptr;
    if (!info) {
        formatError(error, size, "the device went away");
        return false;
    }
    // Copied out because n is not read again once setNodeParam has run.
    u8 type = n->type;
    const char* name = member->key ? member->key : "";
    i32 index = processorSettingByWord(type, name);
    if (index < 0) {
        noSuchSetting(type, name, doc.alloc, error, size);
        return false;
    }
    const ProcessorParam& p = info->params[index];
    f32 value = 0;
    bool kicksToo = false;
    // The key setting is given as a track label and stored as that track's id, so it takes its own
    // path instead of settingValueOf.
    bool isKey = keyedByTrack(type) && std::strcmp(p.key, "key") == 0;
    if (isKey) {
        if (member->kind == kJsonString) {
            u32 at = trackByLabel(doc, member->string);
            if (at == kNoTrack || at >= doc.tracks.count) {
                formatError(error, size, "%s", kKeyMessage);
                return false;
            }
            // `channel` is compared with a track id, not an index.
            if (doc.tracks[at].id == channel) {
                formatError(error, size, "key: a track can't key its own duck");
                return false;
            }
            value = f32(doc.tracks[at].id);
            // A duck keyed by a drum track also gets its notes setting put to 1, unless params
            // names notes itself. {"key": "Drums"} alone sets both; with "notes" present that
            // member decides, in whichever order the two come.
            kicksToo = type == kProcessorDuck && doc.tracks[at].kind == kKindDrums && !hasMember(params, "notes");
        } else if (member->kind == kJsonNumber && member->number == 0) {
            // The number 0 is the one non-label accepted, and it takes the key away.
            value = 0;
        } else {
            formatError(error, size, "%s", kKeyMessage);
            return false;
        }
    } else if (!settingValueOf(p, member, &value)) {
        // The refusal is built in a growing buffer because the list of accepted values varies in
        // length; copyError then fits it into the caller's error.
        Array<char> out;
        out.init(doc.alloc);
        textAddf(out, "%s.%s: out of its range or not one of its values; it takes ", info->key, p.key);
        paramLine(out, p, p.defaultValue, nullptr, nullptr);
        copyError(error, size, out);
        out.release();
        return false;
    }
    if (setNodeParam(editor, node, u32(index), value) != kEditDone) {
        formatError(error, size, "%s.%s couldn't be set", info->key, p.key);
        return false;
    }
    textAddf(text, " \xC2\xB7 %s ", p.key);
    if (isKey) {
        keyText(doc, value, text);
    } else if (p.choiceCount) {
        // Choice values count up from the minimum, so the difference is the index: with minimum 1,
        // value 3 names choices[2].
        u32 choice = u32(value - p.minimum);
        textAdd(text, choice < p.choiceCount ? p.choices[choice] : "?");
    } else {
        numberText(text, value);
        if (p.unit && *p.unit) textAddf(text, " %s", p.unit);
    }
    if (kicksToo) {
        // A negative index means the type has no such setting, and nothing more is set.
        i32 notes = processorParamIndex(type, "notes");
        if (notes >= 0 && setNodeParam(editor, node, u32(notes), 1) != kEditDone) {
            formatError(error, size, "%s.notes couldn't be set", info->key);
            return false;
        }
    }
    // The next member of params goes to the same id, so the node must still be there after these
    // edits.
    if (!vx::node(doc, node)) {
        formatError(error, size, "the device went away");
        return false;
    }
    return true;
}

// Whether some wire of the song ends at the node.
u32 lastWireToMix(const Document& doc, u32 node, u8* port) {
    // 0 stands for no Mix found. The search does not stop at a match, so with several such wires
    // the last in the table wins, and `port` is written only when there is a match.
    u32 mix = 0;
    for (const PatchWire& w : doc.patchWires) {
        if (w.from != node) continue;
        const PatchNode* to = vx::node(doc, w.to);
        if (to && to->type == kProcessorMix) {
            mix = w.to;
            *port = w.toPort;
        }
    }
    return mix;
}

f32 laneGain(f64 share) { return share <= 0.001 ? -60.0f : f32(20.0 * std::log10(share)); }

}  // namespace

// Applies the members in the order they are written and stops at the first one refused; those
// before it have been set by then. Absent params count as success, so callers can hand over
// whatever op->get returned.
bool setParams(Editor& editor, u32 channel, u32 node, const JsonValue* params, Array<char>& text, char* error,
               u32 size) {
    const PatchNode* n = vx::node(*editor.document, node);
    if (!n || !processorInfo(n->type)) {
        formatError(error, size, "no such device");
        return false;
    }
    if (absent(params)) return true;
    if (params->kind != kJsonObject) {
        formatError(error, size, "params: {\"setting\": value} (read_sound lists them)");
        return false;
    }
    for (const JsonValue* m = params->child; m; m = m->next)
        if (!setOne(editor, channel, node, m, params, text, error, size)) return false;
    return true;
}

// Sets the wet amount in one of two ways: through the device's own mix parameter where it has one,
// else through the gains of a Mix node that joins the device's lane with a dry lane.
bool setWet(Editor& editor, u32 node, const JsonValue* mix, Array<char>& text, char* error, u32 size) {
    if (absent(mix)) return true;
    const Document& doc = *editor.document;
    const PatchNode* n = vx::node(doc, node);
    if (!n || !processorInfo(n->type)) {
        formatError(error, size, "no such device");
        return false;
    }
    // The isfinite test is needed because both range comparisons are false for NaN, which would
    // otherwise get through. 0 and 100 themselves are accepted.
    if (mix->kind != kJsonNumber || !std::isfinite(mix->number) || mix->number < 0 || mix->number > 100) {
        formatError(error, size, "mix: 0\xE2\x80\x93" "100, the percent of the device heard against the dry sound");
        return false;
    }
    f64 wet = mix->number;
    i32 own = processorParamIndex(n->type, "mix");
    if (own >= 0) {
        // The device's own parameter takes the percent as it stands, with no turn into decibels.
        if (setNodeParam(editor, node, u32(own), f32(wet)) != kEditDone) {
            formatError(error, size, "mix couldn't be set");
            return false;
        }
        textAddf(text, " \xC2\xB7 mix %g%%", wet);
        return true;
    }
    u8 port = 0;
    // A lane made earlier is found again here, so setting the mix a second time changes its gains
    // instead of splitting once more.
    u32 mixNode = lastWireToMix(doc, node, &port);
    if (!mixNode) {
        if (splitInsert(editor, node, &mixNode) != kEditDone || !mixNode) {
            formatError(error, size,
                        "mix: this device can't be put in a parallel lane here (it feeds more than one place)");
            return false;
        }
        // splitInsert hands back the Mix but not the port the device feeds, so the wire is looked
        // up for that.
        mixNode = lastWireToMix(doc, node, &port);
    }
    if (!mixNode || !vx::node(doc, mixNode)) {
        formatError(error, size, "mix: the split went away");
        return false;
    }
    f64 share = wet / 100.0;
    // The two shares add up to 1 before they become decibels. A mix of 70 gives the device about
    // -3.1 dB and the dry lane about -10.5 dB.
    f32 device = laneGain(share), dry = laneGain(1.0 - share);
    // The Mix's gains are addressed by input port, so the dry lane takes the other one of ports 0
    // and 1.
    u32 dryPort = port == 0 ? 1 : 0;
    if (setNodeParam(editor, mixNode, port, device) != kEditDone ||
        setNodeParam(editor, mixNode, dryPort, dry) != kEditDone) {
        formatError(error, size, "mix: the lanes' gains couldn't be set");
        return false;
    }
    textAddf(text, " \xC2\xB7 %g%% wet in a parallel lane (a Mix: the device %.1f dB, dry %.1f dB)", wet, f64(device),
             f64(dry));
    return true;
}

namespace {

// A word that names no device add_device makes: the refusal lists those it does.
bool refuseUnaddable(const Document& doc, const char* word, char* error, u32 size) {
    Array<char> out;
    out.init(doc.alloc);
    textAdd(out, "\"");
    textAddUtf8(out, word);
    textAdd(out, "\" isn't a device add_device makes (");
    addableList(out);
    textAdd(out, ")");
    copyError(error, size, out);
    out.release();
    // Always false, so addDevice can return the refusal directly.
    return false;
}

// The new device goes after `after` (a device, or "source") where given, else
// at the end of the chain.
bool placeNewDevice(Editor& editor, u32 channel, JsonValue* after, u8 type, u32* added, char* error, u32 size) {
    const Document& doc = *editor.document;
    if (!absent(after)) {
        u32 anchor = 0;
        // The true lets `after` be "source" as well as a device, which is how a new device gets to
        // the front.
        if (!deviceRef(doc, channel, after, true, &anchor, error, size)) return false;
        // Inserting after a device must keep the same limit as adding at
        // the chain's end.
        const PatchNode* chain[kMaxChainEffects + 1];
        if (patchChain(doc, channel, chain, kMaxChainEffects + 1) >= kMaxChainEffects) {
            formatError(error, size, "the chain is full (%u devices at most): remove one first", kMaxChainEffects);
            return false;
        }
        // Success without an id counts as failure too, since addDevice goes on to set params on
        // that id.
        if (insertNodeAfter(editor, anchor, type, added) != kEditDone || !*added) {
            formatError(error, size, "a device can't go there");
            return false;
        }
        return true;
    }
    // Makes sure the track has a patch to add to. Channel 0 may go on without one; for other
    // channels it is an error.
    u32 source = makeTrackPatch(editor, channel);
    if (channel && !source) {
        formatError(error, size, "this track has no patch");
        return false;
    }
    if (addInsert(editor, channel, type, added) != kEditDone || !*added) {
        formatError(error, size, "the chain is full (%u devices at most): remove one first", kMaxChainEffects);
        return false;
    }
    return true;
}

// add_device: the device placed, named by its number in the chain, then its
// params and mix.
bool addDevice(Editor& editor, JsonValue* op, u32 channel, bool* structural, Array<char>& text, char* error,
               u32 size) {
    const Document& doc = *editor.document;
    const char* word = op->str("device", "");
    u8 type = deviceTypeByWord(word);
    if (!deviceAddable(type)) return refuseUnaddable(doc, word, error, size);
    u32 added = 0;
    if (!placeNewDevice(editor, channel, op->get("after"), type, &added, error, size)) return false;
    *structural = true;
    u32 ids[kMaxDeviceOrder];
    // The number depends on where the device landed, so it is read from the order after placing:
    // put after the first of two devices, the new one is #2. It stays 0 if the device is not in
    // the order.
    u32 count = deviceOrder(doc, channel, ids, nullptr), number = 0;
    for (u32 i = 0; i < count && !number; ++i)
        if (ids[i] == added) number = i + 1;
    textAddf(text, " \xC2\xB7 #%u %s", number, processorInfo(type)->key);
    // Params go before mix, and a refused param leaves the mix untouched.
    return setParams(editor, channel, added, op->get("params"), text, error, size) &&
           setWet(editor, added, op->get("mix"), text, error, size);
}

// set_device: bypass, params and mix, at least one of them.
bool setDevice(Editor& editor, JsonValue* op, u32 channel, u32 node, Array<char>& text, char* error, u32 size) {
    JsonValue* params = op->get("params");
    JsonValue* mix = op->get("mix");
    JsonValue* bypass = op->get("bypass");
    // A member given as null counts as absent, so {"mix": null} alone is refused here.
    if (absent(params) && absent(mix) && absent(bypass)) {
        formatError(error, size, "set_device: params, mix or bypass");
        return false;
    }
    // Bypass is applied first, then params, then mix, and the text lists them in that order.
    if (!absent(bypass)) {
        if (bypass->kind != kJsonBoolean) {
            formatError(error, size, "bypass: true or false");
            return false;
        }
        if (setNodeBypassed(editor, node, bypass->boolean != 0) != kEditDone) {
            formatError(error, size, "bypass couldn't be set");
            return false;
        }
        textAdd(text, bypass->boolean ? " \xC2\xB7 bypassed" : " \xC2\xB7 on");
    }
    return setParams(editor, channel, node, params, text, error, size) && setWet(editor, node, mix, text, error, size);
}

// move_device: after another device, or after "source" (first in the chain).
bool moveDevice(Editor& editor, JsonValue* op, u32 channel, u32 node, bool* structural, char* error, u32 size) {
    u32 after = 0;
    JsonValue* afterRef = op->get("after");
    if (!deviceRef(*editor.document, channel, afterRef, true, &after, error, size)) return false;
    // Refused before structural is set, as nothing in the chain has changed.
    if (after == node) {
        formatError(error, size, "after: another device, or \"source\" (first in the chain)");
        return false;
    }
    *structural = true;
    if (moveInsert(editor, node, 0, after) != kEditDone) {
        formatError(error, size, "it can't move there");
        return false;
    }
    return true;
}

}  // namespace

bool deviceOp(Editor& editor, JsonValue* op, bool* structural, Array<char>& text, char* error, u32 size) {
    *structural = false;
    Document& doc = *editor.document;
    const char* name = op->str("op", "");
    u32 channel = 0;
    if (!agentChannelOf(doc, op->str("track", ""), &channel, error, size)) return false;
    if (std::strcmp(name, "add_device") == 0) return addDevice(editor, op, channel, structural, text, error, size);
    u32 node = 0;
    if (!deviceRef(doc, channel, op->get("device"), false, &node, error, size)) return false;
    const PatchNode* n = vx::node(doc, node);
    if (!n) {
        formatError(error, size, "no such device");
        return false;
    }
    if (std::strcmp(name, "set_device") == 0) return setDevice(editor, op, channel, node, text, error, size);
    bool remove = std::strcmp(name, "remove_device") == 0, move = std::strcmp(name, "move_device") == 0;
    // Tested only after the device was found, so an unknown op that also names a bad device
    // reports the device.
    if (!remove && !move) {
        formatError(error, size, "unknown device op \"%s\"", name);
        return false;
    }
    // The Mix joins the lanes of a split, so it can't be taken out or moved by itself. set_device
    // has returned before this point, so a Mix's own settings can still be changed.
    if (n->type == kProcessorMix) {
        formatError(error, size, "a split's Mix goes with its lanes: remove the device in the lane");
        return false;
    }
    if (move) return moveDevice(editor, op, channel, node, structural, error, size);
    *structural = true;
    if (removeInsert(editor, node) != kEditDone) {
        formatError(error, size, "that device couldn't be taken out");
        return false;
    }
    return true;
}

// Counts a change to the chain only when the whole op succeeded. deviceOp can set structural and
// still return false, as when a device was added but one of its params was refused.
bool deviceOpRun(OpCall& call) {
    bool structural = false;
    bool ok = deviceOp(*call.editor, call.op, &structural, *call.text, call.error, call.size);
    if (ok && structural) ++call.report->structural;
    return ok;
}

}  // namespace vx
