/*
 * Turns a call's "sound" argument, one object or a list of them, into edits on a track. setSound
 * resolves the track, applySound picks the first object this device can play, and the kSoundKeys
 * table gives the check and the edit for a key. Checks run over every object before the first
 * edit, so the apply functions read values without testing their types again. devicesBefore
 * records the track's devices and sends ahead of the edits; leaveSpaceToSends, putBackMixDevices
 * and replacedDevices then compare the result with that record and fill the lists the answer
 * shows.
 */
#include "core/agent/compose/Sounds.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/MixTemplates.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/text/Devices.h"
#include "core/app/Usage.h"
#include "core/base/Text.h"
#include "core/base/TextScan.h"
#include "core/edit/DefaultMix.h"
#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/edit/PatchPresets.h"
#include "core/edit/SoundOps.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/AmpPresets.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx::compose {

namespace {

// A Sound Library sound is written "sound:<id>".
constexpr char kLibrary[] = "sound:";
// sizeof counts the terminating zero, hence 7 - 1 = 6: "sound:kivokit" + 6 is "kivokit".
constexpr u32 kLibraryLength = sizeof kLibrary - 1;

// The drum sources a kit word sets: a source kind, or the drum synth with a
// drum-machine program.
struct KitWord {
    const char* word;
    u8 source;   // DrumSourceKind
    // When this is nonzero applyKit sets the machine and doesn't read `source`.
    u8 machine;  // 0: none
};
const KitWord kKitWords[] = {
    {"soundfont", kDrumSoundFont, 0},
    {"synth", kDrumSynth, 0},
    {"808", kDrumSynth, 25},
    {"909", kDrumSynth, 24},
};

// The built-in sounds an instrument word plays.
struct InstrumentWord {
    const char* word;
    u8 sound;  // BuiltInSound
};
const InstrumentWord kInstrumentWords[] = {
    {"soundfont", kSoundSoundFont},
    {"strings", kSoundPlucked},
    {"synth", kSoundSynth},
};

// A track's kind in a sentence ("Keys is keys"), by TrackKind.
const char* const kKindWords[] = {"fretted", "drums", "keys", "audio", "chords"};

// The table must stay in the order of the track kinds; a kind past its end gives "?" in place of a
// read beyond the array.
const char* kindWord(u8 kind) { return kind < sizeof kKindWords / sizeof kKindWords[0] ? kKindWords[kind] : "?"; }

const KitWord* kitWord(const char* text) {
    for (const KitWord& k : kKitWords)
        if (std::strcmp(k.word, text) == 0) return &k;
    return nullptr;
}

const InstrumentWord* instrumentWord(const char* text) {
    for (const InstrumentWord& w : kInstrumentWords)
        if (std::strcmp(w.word, text) == 0) return &w;
    return nullptr;
}

// The first member of an object named `key`, without marking it read.
const JsonValue* memberOf(const JsonValue* object, const char* key) {
    // A null object or one of another kind has no members, so callers can pass on an unchecked
    // value.
    if (!object || object->kind != kJsonObject) return nullptr;
    // With a duplicate key the first one counts here, while soundKnown checks each of them.
    for (const JsonValue* m = object->child; m; m = m->next)
        if (m->key && std::strcmp(m->key, key) == 0) return m;
    return nullptr;
}

// Null for a missing value as well as for one that isn't a string, so the checks need a single
// test for both.
const char* stringOf(const JsonValue* value) { return isString(value) ? value->string : nullptr; }

// The Source settings family params are read in: 1 the synthesizer's, 0 the
// other Source's, -1 both (the track's own first). A known preset chooses by
// its kind, else an instrument word ("synth" the synthesizer's).
int paramsFamily(const JsonValue* sound) {
    // {"preset": <a synth preset>, "instrument": "strings"} gives 1, since the preset is looked at
    // first. An unknown preset falls through to the instrument, where "synth" gives 1 and anything
    // else, a "sound:" id included, gives 0.
    const char* preset = stringOf(memberOf(sound, "preset"));
    int index = preset ? patchPresetByName(preset) : -1;
    if (index >= 0) return isSynthPatchPreset(u32(index)) ? 1 : 0;
    if (const char* instrument = stringOf(memberOf(sound, "instrument")))
        return std::strcmp(instrument, "synth") == 0 ? 1 : 0;
    return -1;
}

// The Source setting a word names in the family; `readAs` gets the setting's
// key when the word was read as another one.
i32 sourceSetting(const Document& doc, const Track& track, const char* word, int family, const char** readAs) {
    // A family the sound itself fixes is searched alone: a setting of the other Source must not
    // match when the sound is about to change which one plays.
    if (family >= 0) return sourceParamByWord(doc, track.id, word, readAs, family);
    int own = (track.flags & kTrackSynth) ? 1 : 0;
    i32 index = sourceParamByWord(doc, track.id, word, readAs, own);
    // With no family given, a word the track's present Source lacks may still be one of the
    // other's; a word in neither stays negative.
    return index >= 0 ? index : sourceParamByWord(doc, track.id, word, readAs, 1 - own);
}

// --- Checking -------------------------------------------------------------------------

struct Check {
    Ctx& ctx;
    const Track& track;
    // The whole sound object, because checkParams needs its preset and instrument to know which
    // settings apply.
    const JsonValue* sound;
    // In and out: the caller sets it, and ask() can only turn it from true to false. It says
    // whether the sound can play here, not whether it is well formed.
    bool* installed;
    const char* label;
    // Set on an error in the sound's form. It is set even where full() skips the message, so the
    // result doesn't depend on how many errors came before.
    bool refused;

    // Further errors would be dropped: the texts need not be made.
    bool full() const { return ctx.errorCount >= kErrorCount; }
};

// Asks the device about a Sound Library id while everything so far is there.
void ask(Check& c, const char* id) {
    // A sound naming both a kit and an instrument from the library needs both; after one is absent
    // the device isn't asked again. A caller that starts with false gets the checks without any
    // question to the device.
    if (!*c.installed) return;
    // Without a device, or without its callback, a library sound counts as not installed.
    const ComposeDevice* device = c.ctx.device;
    *c.installed = device && device->installed && device->installed(device->user, id);
}

// The branches that accept return early, so falling out of the chain means an error was recorded.
// An absent library kit isn't an error: it clears `installed`, and a list moves on to its next
// sound.
void checkKit(Check& c, const JsonValue* v) {
    const char* s = stringOf(v);
    if (c.track.kind != kKindDrums) {
        c.ctx.error("%s.kit: \"%s\" is a drum track's (this is %s's)", c.label, s ? s : "?", c.track.name);
    } else if (!s) {
        c.ctx.error("%s.kit: \"sound:kivokit\", \"soundfont\", \"synth\", \"808\", \"909\"", c.label);
    } else if (startsWith(s, kLibrary)) {
        ask(c, s + kLibraryLength);
        return;
    } else if (!kitWord(s)) {
        c.ctx.error("%s.kit: \"%s\" isn't a kit (\"sound:<id>\" from the Sound Library, \"soundfont\", \"synth\", "
                    "\"808\", \"909\")",
                    c.label, s);
    } else {
        return;
    }
    c.refused = true;
}

// Works like checkKit, and the order of the tests matters: the drum test comes first because a
// drum track takes no instrument at all, and the built-in names come before the general words so
// that a sound of the wrong track kind gets an answer saying which kind plays it.
void checkInstrument(Check& c, const JsonValue* v) {
    const char* s = stringOf(v);
    const Instrument* builtIn = s ? builtInSound(s) : nullptr;
    if (c.track.kind == kKindDrums) {
        c.ctx.error("%s.instrument: a drum track plays a kit (\"kit\")", c.label);
    } else if (!s) {
        c.ctx.error("%s.instrument: \"sound:<id>\", \"soundfont\", \"strings\" (Kivo Strings), \"synth\"", c.label);
    } else if (startsWith(s, kLibrary)) {
        ask(c, s + kLibraryLength);
        return;
    } else if (builtIn && builtIn->kind != c.track.kind) {
        // add_part makes a track for it where this build offers add_part;
        // else the edit tool's add_track does.
        c.ctx.error("%s.instrument: the %s is a %s's sound; %s is %s (%s with \"instrument\": \"%s\" makes one)",
                    c.label, s, builtIn->kind == kInstrumentKeys ? "keys track" : "fretted track", c.track.name,
                    kindWord(c.track.kind), composeToolBuilt("add_part") ? "add_part" : "the edit tool's add_track",
                    s);
    } else if (builtIn) {
        return;
    } else if (std::strcmp(s, "strings") == 0 && c.track.kind != kKindStrings) {
        c.ctx.error("%s.instrument: Kivo Strings plays fretted tracks; %s is %s", c.label, c.track.name,
                    kindWord(c.track.kind));
    } else if (!instrumentWord(s)) {
        c.ctx.error("%s.instrument: \"%s\" isn't one (\"sound:<id>\", \"soundfont\", \"strings\", \"synth\", or a "
                    "built-in sound: \"12-string\", \"12-string electric\", \"tubular bells\", \"church bell\")",
                    c.label, s);
    } else {
        return;
    }
    c.refused = true;
}

void checkProgram(Check& c, const JsonValue* v) {
    // The range keeps the conversion to u8 in applyProgram within bounds.
    if (isNumber(v) && v->number >= 0 && v->number <= 127) return;
    c.ctx.error("%s.program: a General MIDI program, 0\xE2\x80\xA6" "127", c.label);
    c.refused = true;
}

// The track's kind is tested before the name, so even "none" is refused on a track that isn't
// fretted.
void checkAmp(Check& c, const JsonValue* v) {
    const char* s = stringOf(v);
    if (c.track.kind != kKindStrings) {
        c.ctx.error("%s.amp: amps go on fretted tracks; %s isn't one", c.label, c.track.name);
        c.refused = true;
        return;
    }
    if (s && (std::strcmp(s, "none") == 0 || ampByName(s) >= 0)) return;
    c.refused = true;
    if (c.full()) return;
    char names[600];
    u32 length = 0;
    names[0] = 0;
    // A further name is started only with more than 40 bytes left of the 600, so the list may end
    // before the last preset.
    for (u32 i = 0, n = ampPresetCount(); i < n && length + 40 < sizeof names; ++i) {
        int wrote = std::snprintf(names + length, sizeof names - length, "%s%s", i ? ", " : "", ampPreset(i).name);
        // snprintf returns the length it needed, not what it wrote. When that doesn't fit, the
        // text is cut back to the last whole name instead of ending in half of one.
        if (wrote < 0 || u32(wrote) >= sizeof names - length) {
            names[length] = 0;
            break;
        }
        length += u32(wrote);
    }
    c.ctx.error("%s.amp: \"%s\" isn't an amp preset (%s, or none)", c.label, s ? s : "?", names);
}

void checkPreset(Check& c, const JsonValue* v) {
    const char* s = stringOf(v);
    bool drums = c.track.kind == kKindDrums;
    int index = s ? patchPresetByName(s) : -1;
    if (index >= 0) {
        bool kit = patchPresetFamily(u32(index)) == kPresetKit;
        // Kit presets go on drum tracks and the others on the rest, so the two flags must agree:
        // both true or both false.
        if (kit == drums) return;
        c.ctx.error("%s.preset: \"%s\" is a %s preset", c.label, s, kit ? "kit's" : "melodic track's");
        c.refused = true;
        return;
    }
    c.refused = true;
    if (c.full()) return;
    // The suggestion is searched with the track's own kind, so it never names a preset that the
    // test above would refuse.
    if (const char* nearest = s ? nearestPreset(s, drums) : nullptr)
        c.ctx.error("%s.preset: \"%s\" isn't a preset; the nearest: \"%s\" (read_sound lists every one)", c.label, s,
                    nearest);
    else
        c.ctx.error("%s.preset: \"%s\" isn't a preset (read_sound lists every one this track takes)", c.label,
                    s ? s : "?");
}

void checkDoubled(Check& c, const JsonValue* v) {
    // Only the type and the track's kind are tested here. Whether the track plays Kivo Strings
    // depends on the sound's other keys, so applyDoubled decides that after they are applied.
    if (v && v->kind == kJsonBoolean && c.track.kind == kKindStrings) return;
    c.ctx.error("%s.doubled: true or false, on a fretted track playing Kivo Strings (a double is its second take)",
                c.label);
    c.refused = true;
}

// Goes through all the settings instead of stopping at the first bad one, so that one answer can
// name several. Nothing is written to the track; applyParams looks up each word and reads each
// value again.
void checkParams(Check& c, const JsonValue* v) {
    if (!v || v->kind != kJsonObject) {
        c.ctx.error("%s.params: {\"setting\": value} on the track's Source (read_sound lists them)", c.label);
        c.refused = true;
        return;
    }
    const Document& doc = *c.ctx.document;
    const ProcessorInfo* info = processorInfo(kProcessorSource);
    int family = paramsFamily(c.sound);
    for (const JsonValue* m = v->child; m; m = m->next) {
        const char* word = m->key ? m->key : "";
        const char* readAs = nullptr;
        i32 index = sourceSetting(doc, c.track, word, family, &readAs);
        f32 value = 0;
        // `value` is thrown away: the call only shows whether the member can be read as this
        // setting.
        if (index >= 0 && settingValueOf(info->params[index], m, &value)) continue;
        c.refused = true;
        if (c.full()) continue;
        if (index < 0) {
            // The list lives for this one message; it is released right after error() has
            // formatted it, cut to 1200 bytes.
            Array<char> list;
            list.init(doc.alloc);
            sourceParamList(doc, c.track.id, list, family);
            c.ctx.error("%s.params: %s's Source has no setting \"%s\"; it has %.1200s", c.label, c.track.name, word,
                        textCStr(list));
            list.release();
            continue;
        }
        const ProcessorParam& p = info->params[index];
        // A string given to a setting with named choices gets the message about its values; all
        // other misfits get the range and, when there is one, the unit.
        if (p.choiceCount && m->kind == kJsonString)
            c.ctx.error("%s.params.%s: \"%s\" isn't one of its values", c.label, word, m->string);
        else
            c.ctx.error("%s.params.%s: %g\xE2\x80\x93%g%s%s", c.label, word, double(p.minimum), double(p.maximum),
                        p.unit && *p.unit ? " " : "", p.unit ? p.unit : "");
    }
}

// --- Applying ---------------------------------------------------------------------------

struct Apply {
    Ctx& ctx;
    u32 trackId;
    const JsonValue* sound;
    const char* name;  // the track's, for notes
    // Raised by applyDoubled alone, the one step that can refuse after edits have begun.
    bool refused;
};

// Relies on checkKit having passed: `v` is a string, and one without the library prefix is in
// kKitWords.
void applyKit(Apply& a, const JsonValue* v) {
    Editor& editor = *a.ctx.editor;
    const char* s = v->string;
    if (startsWith(s, kLibrary)) {
        // kitRef makes the document's row for the kit when it has none, and the track then refers
        // to it by id.
        setTrackDrumSource(editor, a.trackId, kDrumSampleKit, kitRef(*a.ctx.document, s, false));
    } else if (const KitWord* k = kitWord(s)) {
        if (k->machine)
            setTrackDrumMachine(editor, a.trackId, k->machine);
        else
            setTrackDrumSource(editor, a.trackId, k->source, 0);
    }
}

void applyInstrument(Apply& a, const JsonValue* v) {
    Editor& editor = *a.ctx.editor;
    const char* s = v->string;
    if (startsWith(s, kLibrary)) {
        // The last argument to kitRef marks the row as melodic; applyKit passes false for a drum
        // kit.
        chooseTrackInstrument(editor, a.trackId, kitRef(*a.ctx.document, s, true), soundKeyAmped);
        return;
    }
    if (const InstrumentWord* w = instrumentWord(s)) {
        setTrackBuiltInSound(editor, a.trackId, w->sound, soundKeyAmped);
        return;
    }
    // What is left after the library ids and plain words is a built-in sound, which is set as a
    // program and then the preset that goes with it.
    const Instrument* row = builtInSound(s);
    const Track* track = a.ctx.document->track(a.trackId);
    if (!row || !track) return;
    if (track->kind == kKindKeys) {
        setTrackProgram(editor, a.trackId, row->program);
    } else {
        // The plucked source is chosen first, so that the program and its amp are set on a track
        // that already plays it.
        setTrackBuiltInSound(editor, a.trackId, kSoundPlucked, soundKeyAmped);
        setTrackProgramAndAmp(editor, a.trackId, row->program);
    }
    const char* preset = instrumentPreset(*row);
    // Presets are applied by index, but the instrument row names its preset, hence the search; an
    // instrument preset that matches no name leaves the track with the program alone.
    for (u32 i = 0, n = builtinPatchPresetCount(); preset && i < n; ++i)
        if (std::strcmp(patchPresetName(i), preset) == 0) {
            applyPatchPreset(editor, a.trackId, i);
            break;
        }
}

void applyProgram(Apply& a, const JsonValue* v) {
    const Track* track = a.ctx.document->track(a.trackId);
    u8 program = u8(v->number);
    // A fretted track's amp goes with its program, so both are set together; other kinds get the
    // program only.
    if (track && track->kind == kKindStrings)
        setTrackProgramAndAmp(*a.ctx.editor, a.trackId, program);
    else
        setTrackProgram(*a.ctx.editor, a.trackId, program);
}

void applyPreset(Apply& a, const JsonValue* v) {
    int index = patchPresetByName(v->string);
    if (index >= 0) applyPatchPreset(*a.ctx.editor, a.trackId, u32(index));
}

void applyAmp(Apply& a, const JsonValue* v) {
    int index = std::strcmp(v->string, "none") == 0 ? -1 : ampByName(v->string);
    // -1 stands for "none" here. An unknown name would give -1 too, but checkAmp has refused those
    // already.
    setTrackAmpPreset(*a.ctx.editor, a.trackId, index);
}

// A double is the Source's second take, which only Kivo Strings plays.
void applyDoubled(Apply& a, const JsonValue* v) {
    // Turning the double off is allowed whatever the track plays; the tests below are for turning
    // it on.
    if (!v->boolean) {
        setTrackDoubled(*a.ctx.editor, a.trackId, false);
        return;
    }
    const Document& doc = *a.ctx.document;
    const Track* track = doc.track(a.trackId);
    // Read from the track as the earlier keys left it. {"instrument": "strings", "doubled": true}
    // is judged after the change to strings, whatever the track played before. The first reason
    // that holds is the one reported.
    const char* why = !track || track->kind != kKindStrings  ? "isn't a fretted track"
                      : (track->flags & kTrackSynth)         ? "plays the Synth"
                      : trackInstrument(doc, a.trackId) != 0 ? "plays a sampled instrument"
                      : (track->flags & kTrackSoundFont)     ? "plays the SoundFont"
                                                             : nullptr;
    if (!why) {
        setTrackDoubled(*a.ctx.editor, a.trackId, true);
        return;
    }
    a.ctx.error("doubled: only Kivo Strings plays a double (the Source's second take, on the other side), and %s %s: "
                "add \"instrument\": \"strings\" to the sound, or write the second take on a track of its own panned "
                "the other way",
                a.name[0] ? a.name : "the track", why);
    a.refused = true;
}

void applyParams(Apply& a, const JsonValue* v) {
    Editor& editor = *a.ctx.editor;
    const Document& doc = *a.ctx.document;
    const ProcessorInfo* info = processorInfo(kProcessorSource);
    int family = paramsFamily(a.sound);
    for (const JsonValue* m = v->child; m; m = m->next) {
        const Track* track = doc.track(a.trackId);
        // Gives the id of the Source node that the settings are written to; 0 means there is none,
        // and the remaining params are dropped.
        u32 source = makeTrackPatch(editor, a.trackId);
        if (!track || !source) return;
        const char* word = m->key ? m->key : "";
        const char* readAs = nullptr;
        // Looked up afresh, since the kit, instrument or preset applied before may have changed
        // the track. A word that no longer matches is passed over without an error.
        i32 index = sourceSetting(doc, *track, word, family, &readAs);
        f32 value = 0;
        if (index < 0 || !settingValueOf(info->params[index], m, &value)) continue;
        setNodeParam(editor, source, u32(index), value);
        // Tells the caller when its word was taken for another setting, so that the answer names
        // what was really changed.
        if (readAs) a.ctx.note("%s: params.%s read as %s", a.name, word, readAs);
    }
}

// The keys of a sound in the order they are applied; "note" is a remark.
struct SoundKey {
    const char* key;
    void (*check)(Check&, const JsonValue*);
    void (*apply)(Apply&, const JsonValue*);
};
// The order is a rule, because a later key works on what the earlier ones left: the instrument or
// preset sets up the Source, "doubled" tests it, and "params" come last so that a preset doesn't
// write over them. A new key needs its row at the right place, and also its name in soundKnown's
// message.
const SoundKey kSoundKeys[] = {
    {"kit", checkKit, applyKit},
    {"instrument", checkInstrument, applyInstrument},
    {"program", checkProgram, applyProgram},
    {"preset", checkPreset, applyPreset},
    {"amp", checkAmp, applyAmp},
    {"doubled", checkDoubled, applyDoubled},
    {"params", checkParams, applyParams},
    {"note", nullptr, nullptr},
};

// A member without a key gives null like an unknown one, and soundKnown then refuses it.
const SoundKey* soundKey(const char* key) {
    for (const SoundKey& k : kSoundKeys)
        if (key && std::strcmp(k.key, key) == 0) return &k;
    return nullptr;
}

// The devices a mix puts on a track. A sound keeps them: one that replaces
// the whole chain (a preset) has them put back after its own effects unless
// it brings one of the same kind; and a track sending to a room or a delay
// bus keeps those sends for its space, in place of the sound's own reverb or
// delay, which would stack a second one on top.
const char* const kMixDeviceKeys[] = {"eq", "dyneq", "duck", "tape", "drive"};
constexpr u32 kMixDeviceCount = sizeof kMixDeviceKeys / sizeof kMixDeviceKeys[0];
// The most devices of a chain that are recorded or looked through; those after the sixteenth are
// not seen.
constexpr u32 kChainRoom = 16;

// Holds copies instead of pointers, because the nodes themselves may be gone once a preset has
// replaced the chain.
struct DevicesBefore {
    PatchNode mix[kMixDeviceCount];
    u32 mixCount;
    // Node ids. They tell a device that stayed from a new one of the same type.
    u32 chain[kChainRoom];
    u32 chainCount;
    char chainLabels[kChainRoom][32];
    u8 chainTypes[kChainRoom];
    bool roomSend, delaySend;
};

const char* processorLabel(u8 type) {
    const ProcessorInfo* info = processorInfo(type);
    return info && info->label ? info->label : "?";
}

const char* processorKey(u8 type) {
    const ProcessorInfo* info = processorInfo(type);
    return info && info->key ? info->key : "";
}

// Must run before the first edit of the sound. At most one device per mix key is kept, the first
// the track has, so `mix` can't overflow.
void devicesBefore(const Document& doc, u32 trackId, DevicesBefore* b) {
    std::memset(b, 0, sizeof *b);
    for (const char* key : kMixDeviceKeys)
        if (const PatchNode* n = firstNode(doc, trackId, u8(processorTypeOf(key)))) b->mix[b->mixCount++] = *n;
    const PatchNode* chain[kChainRoom];
    b->chainCount = patchChain(doc, trackId, chain, kChainRoom);
    for (u32 i = 0; i < b->chainCount; ++i) {
        // The label is saved next to the id because a removed node can no longer be asked for its
        // type.
        b->chain[i] = chain[i]->id;
        b->chainTypes[i] = chain[i]->type;
        cutCopy(b->chainLabels[i], processorLabel(chain[i]->type), 31);
    }
    for (const Send& s : doc.sends) {
        // A send at level 0 gives the track no space, so it doesn't cost the sound its own reverb
        // or delay.
        if (s.trackId != trackId || s.level == 0) continue;
        const char* kind = mixBusKind(doc, s.busId);
        if (std::strcmp(kind, "room") == 0 || std::strcmp(kind, "hall") == 0) b->roomSend = true;
        if (std::strcmp(kind, "delay") == 0) b->delaySend = true;
    }
}

// `list` must be a terminated string, empty at first; applySound clears all of them. A list that
// is full is cut at `size` and stays terminated.
void listAdd(char* list, u32 size, const char* item) {
    u32 n = u32(std::strlen(list));
    std::snprintf(list + n, size - n, "%s%s", n ? ", " : "", item);
}

bool wasInChain(const DevicesBefore& b, u32 id) {
    for (u32 i = 0; i < b.chainCount; ++i)
        if (b.chain[i] == id) return true;
    return false;
}

// The sound's own reverb and delay, new in the chain, taken out where the
// track's sends give it that space already.
void leaveSpaceToSends(Editor& editor, u32 trackId, const DevicesBefore& b, SoundDevices* out) {
    const Document& doc = *editor.document;
    const PatchNode* chain[kChainRoom];
    u32 n = patchChain(doc, trackId, chain, kChainRoom);
    u32 gone[kChainRoom];
    u32 count = 0;
    // A preset's reverb on a track that sends to a "hall" bus goes; a reverb whose id was in the
    // chain before stays, as does a delay when there is no delay send.
    for (u32 i = 0; i < n; ++i) {
        const char* key = processorKey(chain[i]->type);
        bool space = std::strcmp(key, "reverb") == 0 || std::strcmp(key, "hall") == 0;
        bool echo = std::strcmp(key, "delay") == 0;
        if (wasInChain(b, chain[i]->id) || !((space && b.roomSend) || (echo && b.delaySend))) continue;
        gone[count++] = chain[i]->id;
        if (out) listAdd(out->leftToSends, sizeof out->leftToSends, processorLabel(chain[i]->type));
    }
    // Removal waits until the walk is over, because it changes the chain that `chain` points into.
    for (u32 i = 0; i < count; ++i) removeInsert(editor, gone[i]);
}

// The mix devices the sound took out and brought none of the kind for, put
// back as they were.
// Gives the types put back as a mask.
u32 putBackMixDevices(Editor& editor, u32 trackId, const DevicesBefore& b, SoundDevices* out) {
    const Document& doc = *editor.document;
    u32 putBack = 0;
    for (u32 i = 0; i < b.mixCount; ++i) {
        const PatchNode& old = b.mix[i];
        // A device of this type is there, either untouched or brought by the sound, and the
        // sound's own one wins.
        if (firstNode(doc, trackId, old.type)) continue;
        const ProcessorInfo* info = processorInfo(old.type);
        u32 id = 0;
        if (!info || addInsert(editor, trackId, old.type, &id) != kEditDone || !id) continue;
        // The settings come from the copy in `b`, and the bypass is set after them, so the device
        // returns switched off if it was off.
        setNodeParams(editor, id, old.params, info->paramCount, nullptr);
        if (old.flags & 1) setNodeBypassed(editor, id, true);
        // One bit per processor type, which needs types below 32.
        putBack |= 1u << old.type;
        if (!out) continue;
        char item[48];
        i32 lowCut = processorParamIndex(old.type, "lowcut");
        // The low cut is worth telling only for an equalizer that is switched on.
        if (std::strcmp(info->key, "eq") == 0 && lowCut >= 0 && !(old.flags & 1))
            std::snprintf(item, sizeof item, "%s (low cut %ld Hz)", info->label, std::lround(old.params[lowCut]));
        else
            std::snprintf(item, sizeof item, "%s", info->label);
        listAdd(out->kept, sizeof out->kept, item);
    }
    return putBack;
}

// The devices of the chain before that are no longer there and weren't put
// back.
void replacedDevices(const Document& doc, const DevicesBefore& b, u32 putBack, SoundDevices* out) {
    if (!out) return;
    for (u32 i = 0; i < b.chainCount; ++i)
        if (!node(doc, b.chain[i]) && !(putBack >> b.chainTypes[i] & 1))
            listAdd(out->replaced, sizeof out->replaced, b.chainLabels[i]);
}

}  // namespace

// Tries each start in turn. Bytes match when they differ at most in bit 0x20, which is what
// separates ASCII cases: "Warm Pad" holds "pad" because 'P' is 0x50 and 'p' 0x70. An empty or null
// text holds nothing and is held by nothing.
bool holdsNoCase(const char* haystack, const char* needle) {
    if (!haystack || !needle || !*haystack || !*needle) return false;
    for (const char* start = haystack; *start; ++start) {
        const char* h = start;
        const char* n = needle;
        while (*h && *n && ((*h ^ *n) & ~0x20) == 0) ++h, ++n;
        if (!*n) return true;
        if (!*h) return false;  // the rest of the haystack is shorter than the needle
    }
    return false;
}

const char* nearestPreset(const char* name, bool drumTrack) {
    // One or two letters would be found in too many names to be a useful hint.
    if (!name || std::strlen(name) < 3) return nullptr;
    for (u32 i = 0, n = builtinPatchPresetCount(); i < n; ++i) {
        if ((patchPresetFamily(i) == kPresetKit) != drumTrack) continue;
        const char* preset = patchPresetName(i);
        // Works both ways: "pad" is found within "Warm Pad", and "Warm Pad" within "my warm pad
        // sound". The first built-in preset that matches is returned, with no ranking among
        // several.
        if (holdsNoCase(preset, name) || holdsNoCase(name, preset)) return preset;
    }
    return nullptr;
}

const Instrument* builtInSound(const char* name) {
    const Instrument* row = instrumentByName(name);
    // An instrument without a preset of its own doesn't count as a built-in sound, so its name is
    // refused as unknown by checkInstrument.
    return row && instrumentPreset(*row) ? row : nullptr;
}

// The index suits ampPreset() and setTrackAmpPreset(); -1 when no name matches.
int ampByName(const char* name) {
    for (u32 i = 0, n = ampPresetCount(); i < n; ++i)
        if (equalsNoCase(ampPreset(i).name, name)) return int(i);
    return -1;
}

// Searches all presets, while nearestPreset suggests from the built-in ones only.
int patchPresetByName(const char* name) {
    for (u32 i = 0, n = patchPresetCount(); i < n; ++i)
        if (equalsNoCase(patchPresetName(i), name)) return int(i);
    return -1;
}

// Reuses the row with this key, so two tracks with the same sound share one reference. A new row
// is keyed by the full "sound:kivokit" and named "kivokit".
unsigned kitRef(Document& doc, const char* key, bool melodic) {
    if (u32 id = doc.kits.findKey(key)) return id;
    const char* name = startsWith(key, kLibrary) ? key + kLibraryLength : key;
    return doc.kits.add(key, name, doc.newId(), melodic);
}

// Returns whether the sound is well formed for this track; `installed` separately tells whether
// the device has it. A valid sound that isn't installed gives true with `installed` false. The
// caller must set `installed` before the call.
bool soundKnown(Ctx& ctx, const Track& track, const JsonValue* sound, bool* installed, const char* label) {
    Check c{ctx, track, sound, installed, label, false};
    if (!sound || sound->kind != kJsonObject) {
        ctx.error("%s: a sound is an object ({\"amp\": \"Clean\"}, {\"kit\": \"sound:kivokit\"}, {\"program\": 4}, "
                  "{\"preset\": \"Warm Pad\"}, {\"instrument\": \"sound:salamander-grand\"}) or a list of them, the "
                  "first this device has winning",
                  label);
        return false;
    }
    for (const JsonValue* m = sound->child; m; m = m->next) {
        const SoundKey* k = soundKey(m->key);
        if (!k) {
            ctx.error("%s: \"%s\" isn't part of a sound (kit, instrument, program, preset, amp, doubled, params)",
                      label, m->key ? m->key : "");
            c.refused = true;
        } else if (k->check) {
            k->check(c, m);
        }
    }
    return !c.refused;
}

bool applySound(Ctx& ctx, unsigned trackId, const JsonValue* sound, SoundDevices* devices) {
    // Cleared ahead of every return, so that setSound can read the lists even when nothing was
    // applied.
    if (devices) std::memset(devices, 0, sizeof *devices);
    const Track* track = ctx.document->track(trackId);
    if (!track || !sound || sound->kind == kJsonNull) return true;
    char name[48];
    // Copied because the notes after the edits still need the name; 47 bytes and the terminator
    // fill the array.
    cutCopy(name, track->name, 47);
    const JsonValue* chosen = nullptr;
    u32 place = 0;
    if (sound->kind == kJsonArray) {
        if (sound->count > kMaxSoundList) {
            ctx.error("sound: a list of at most %u sounds, the first this device has winning (this one has %u)",
                      kMaxSoundList, sound->count);
            return false;
        }
        bool known = true;
        u32 i = 0;
        // The list is checked to its end even after a sound has won, so a mistake in a later one
        // refuses the call before any edit.
        for (const JsonValue* item = sound->child; item; item = item->next, ++i) {
            char label[24];
            std::snprintf(label, sizeof label, "sound[%u]", i);
            // Once one has won, the device need not be asked about the rest.
            bool installed = chosen == nullptr;
            if (!soundKnown(ctx, *track, item, &installed, label)) {
                known = false;
            } else if (installed && !chosen) {
                chosen = item;
                place = i;
            }
        }
        if (!known) return false;
    } else {
        bool installed = true;
        if (!soundKnown(ctx, *track, sound, &installed, "sound")) return false;
        if (installed) chosen = sound;
    }
    if (!chosen) {
        // Not a failure: the sounds were well formed, and the track keeps what it had.
        ctx.note("%s: none of its sounds is on this device; it plays its own", name);
        return true;
    }
    // `place` counts from 0 and the note from 1: the second sound winning has place 1 and is
    // called sound 2.
    if (place > 0) ctx.note("%s: sound %u of the list (the ones before it aren't on this device)", name, place + 1);
    // The kit library keeps no history: the references a refused sound added
    // are taken back here, as the step's own changes are by the frame.
    KitLibrary& kits = ctx.document->kits;
    u32 kitCount = kits.kits.count;
    Apply a{ctx, trackId, chosen, name, false};
    DevicesBefore before;
    devicesBefore(*ctx.document, trackId, &before);
    // Walks the table and not the object, so the order in which the call wrote its keys has no
    // effect.
    for (const SoundKey& k : kSoundKeys) {
        const JsonValue* v = k.apply ? memberOf(chosen, k.key) : nullptr;
        if (v) k.apply(a, v);
        if (a.refused) {
            kits.kits.count = kitCount;
            return false;
        }
    }
    leaveSpaceToSends(*ctx.editor, trackId, before, devices);
    u32 putBack = putBackMixDevices(*ctx.editor, trackId, before, devices);
    replacedDevices(*ctx.document, before, putBack, devices);
    return true;
}

bool setSound(Ctx& ctx, JsonValue* args) {
    const Track* track = trackRef(ctx, member(args, "track"), "track");
    JsonValue* sound = member(args, "sound");
    // applySound takes a missing sound as nothing to do, but here it is the point of the call, so
    // it is an error.
    if (!sound || sound->kind == kJsonNull) {
        ctx.error("sound: what it plays ({\"amp\": \"Blues Lead\"}, {\"preset\": \"Warm Pad\"}, {\"kit\": "
                  "\"sound:kivokit\"}\xE2\x80\xA6)");
        return false;
    }
    if (!track) return false;
    u32 id = track->id;
    char name[48];
    cutCopy(name, track->name, 47);
    SoundDevices devices;
    // The answer is written only after this succeeds, so a refused sound leaves no half-written
    // fields.
    if (!applySound(ctx, id, sound, &devices)) return false;
    ctx.writer->key("track");
    ctx.writer->string(name);
    // Empty lists are left out of the answer: a key appears only when a device was replaced or
    // kept.
    if (devices.replaced[0]) {
        ctx.writer->key("replaced");
        ctx.writer->string(devices.replaced);
    }
    if (devices.kept[0]) {
        ctx.writer->key("kept");
        ctx.writer->string(devices.kept);
    }
    if (devices.leftToSends[0])
        ctx.note("%s: the sound's own %s left out: the track's sends to the mix's buses give it that space", name,
                 devices.leftToSends);
    return true;
}

}  // namespace vx::compose
