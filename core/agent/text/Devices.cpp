// The device order of a channel and the words for its nodes.
#include "core/agent/text/Devices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/agent/text/AgentText.h"
#include "core/base/Text.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// Ports a node has at most; wires leave from ports 0 to 15.
constexpr u32 kPorts = 16;

// Folds ASCII letters only and maps one byte to one byte, so bytes of UTF-8 text pass through
// unchanged. A hyphen or underscore becomes a space but is not dropped: "lo-fi" equals "lo_fi" yet
// not "lofi", which is why word tables list both spellings.
char foldByte(char c) {
    if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
    if (c == '-' || c == '_') return ' ';
    return c;
}

// Everyday words for device kinds, beside each kind's own key and label.
struct KindWord {
    const char* word;
    u8 type;
};
// Searched from the top by deviceTypeByWord, and only after the keys and labels of the kinds have
// failed. A word that is already some kind's key or label therefore never gets its meaning from
// here.
const KindWord kKindWords[] = {
    {"distortion", kProcessorDrive},    {"overdrive", kProcessorDrive},     {"saturation", kProcessorDrive},
    {"saturator", kProcessorDrive},     {"fuzz", kProcessorDrive},          {"bitcrush", kProcessorCrusher},
    {"bit crusher", kProcessorCrusher}, {"bitcrusher", kProcessorCrusher},  {"lofi", kProcessorTape},
    {"lo-fi", kProcessorTape},          {"tape saturation", kProcessorTape}, {"tape machine", kProcessorTape},
    {"wow and flutter", kProcessorTape}, {"record", kProcessorVinyl},       {"crackle", kProcessorVinyl},
    {"vinyl noise", kProcessorVinyl},   {"hiss", kProcessorVinyl},          {"soft clipper", kProcessorClipper},
    {"hard clipper", kProcessorClipper}, {"clip", kProcessorClipper},       {"clipping", kProcessorClipper},
    {"sidechain", kProcessorDuck},      {"ducker", kProcessorDuck},         {"ducking", kProcessorDuck},
    {"bus compressor", kProcessorCompressor}, {"limiter", kProcessorCompressor}, {"glue", kProcessorCompressor},
    {"room", kProcessorReverb},         {"filter", kProcessorAutoFilter},   {"auto filter", kProcessorAutoFilter},
    {"dynamic eq", kProcessorDynEq},    {"echo", kProcessorDelay},          {"stereo widener", kProcessorWidener},
    {"equalizer", kProcessorEq},        {"equaliser", kProcessorEq},        {"shimmer", kProcessorHall},
};

// Everyday words for Source settings; some mean one setting on the Synth and
// another on a sampled instrument ("release").
enum : u8 { kOnAny = 0, kOnSynth = 1, kOffSynth = 2 };
// `key` is a setting's own key, turned into an index at lookup, so these rows survive a reordering
// of the settings. `when` decides whether the row applies to a Synth track, to other tracks or to
// both.
struct SourceAlias {
    const char* word;
    const char* key;
    u8 when;
};
// A word may stand in two rows if their `when` values exclude each other: "attack" gives "aattack"
// on the Synth and "sampleattack" elsewhere. Among rows that apply, the first whose setting is in
// use on the track wins.
const SourceAlias kSourceAliases[] = {
    {"release", "arelease", kOnSynth},      {"decay", "adecay", kOnSynth},
    {"sustain", "asustain", kOnSynth},      {"attack", "aattack", kOnSynth},
    {"amp attack", "aattack", kOnSynth},    {"amp decay", "adecay", kOnSynth},
    {"amp sustain", "asustain", kOnSynth},  {"amp release", "arelease", kOnSynth},
    {"waveform", "osc1shape", kOnSynth},    {"wave", "osc1shape", kOnSynth},
    {"shape", "osc1shape", kOnSynth},       {"portamento", "glide", kOnSynth},
    {"slide", "glide", kOnSynth},           {"mono", "play", kOnSynth},
    {"legato", "play", kOnSynth},           {"voices", "unison", kOnSynth},
    {"filter", "cutoff", kOnSynth},         {"tune", "osc1tune", kOnSynth},
    {"pitch", "osc1tune", kOnSynth},        {"distortion", "drive", kOnSynth},
    {"saturation", "drive", kOnSynth},      {"vibrato", "lfo1pitch", kOnSynth},
    {"sub level", "sub", kOnSynth},         {"q", "resonance", kOnSynth},
    {"swing amount", "swing", kOnAny},      {"shuffle", "swing", kOnAny},
    {"attack", "sampleattack", kOffSynth},  {"release", "samplerelease", kOffSynth},
    {"velocity", "samplevelocity", kOffSynth}, {"velocity response", "samplevelocity", kOffSynth},
    {"tone", "sampletone", kOffSynth},      {"brightness", "sampletone", kOffSynth},
    {"bright", "sampletone", kOffSynth},    {"12-string", "courses", kOnAny},
    {"twelve string", "courses", kOnAny},   {"course", "courses", kOnAny},
    {"bell", "bellkind", kOnSynth},         {"ring", "bellring", kOnSynth},
    {"mallet", "bellhardness", kOnSynth},   {"hardness", "bellhardness", kOnSynth},
};

// Which tracks a Source setting means something on, by ranges of its index.
enum : u8 { kUseFrettedOrSynth, kUseGuitar, kUseSynth, kUseDrums, kUseNever, kUseAlways, kUseSampled };
// Both ends are inclusive, and a single setting has `first` equal to `last`.
struct SourceUse {
    u8 first, last, use;
};
// The numbers are positions in the Source's parameter list, so adding, removing or moving a
// setting there means shifting these ranges too. They run from 0 to 76 without gap or overlap; an
// index past the last range counts as not used on any track.
const SourceUse kSourceUses[] = {
    {0, 1, kUseFrettedOrSynth}, {2, 2, kUseGuitar},   {3, 58, kUseSynth},   {59, 61, kUseGuitar},
    {62, 62, kUseDrums},        {63, 63, kUseNever},  {64, 64, kUseGuitar}, {65, 67, kUseAlways},
    {68, 68, kUseDrums},        {69, 72, kUseSampled}, {73, 73, kUseGuitar}, {74, 76, kUseSynth},
};

// Channel 0 is the master, which has no track, so id 0 gives null without a lookup.
const Track* trackWithId(const Document& doc, u32 id) { return id ? doc.track(id) : nullptr; }

// The setting of a processor a word names: its key, else the first whose
// label matches; -1 for none.
i32 paramByWord(u8 type, const char* word) {
    // The exact lookup comes first so that one setting's label cannot take a word that is another
    // setting's key.
    i32 index = processorParamIndex(type, word);
    if (index >= 0) return index;
    const ProcessorInfo* info = processorInfo(type);
    for (u32 i = 0; info && i < info->paramCount; ++i)
        if (sameWord(info->params[i].label, word)) return i32(i);
    return -1;
}

// The n-th (from 1) number of a text of digits, clamped so it stays an int.
int cappedDigitsValue(const char* s) {
    // Digits past the cap are read but no longer added, so "12345678" gives 1234567. Reading stops
    // at the first other character, and a text without leading digits gives 0, which callers treat
    // as matching no device.
    long long n = 0;
    while (*s >= '0' && *s <= '9') {
        if (n < 1000000) n = n * 10 + (*s - '0');
        ++s;
    }
    return int(n);
}

// Turns a device number counted from 1 into a node id. `node` is written only on success; 0,
// negative numbers and numbers past the count produce the error.
bool deviceNumbered(u32 count, const u32* ids, long long n, u32* node, char* error, u32 size) {
    if (n < 1 || n > i64(count)) {
        formatError(error, size, "no device #%lld: the channel has %u (read_sound lists them)", n, count);
        return false;
    }
    *node = ids[n - 1];
    return true;
}

}  // namespace

// Null matches nothing, not even another null, while two empty texts match.
bool sameWord(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (foldByte(*a) != foldByte(*b)) return false;
    // The loop stops at the end of the shorter text, so this is true only when both have ended:
    // "clip" does not match "clipper".
    return *a == *b;
}

void numberText(Array<char>& out, f32 x) {
    // The finite test and the size limit come before int(x), since converting a value outside
    // int's range is undefined. Whole numbers print without decimals; others get three significant
    // digits, so 0.12345 prints as 0.123.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 10000000.0f) {
        textAddf(out, "%d", int(x));
    } else {
        textAddf(out, "%.3g", f64(x));
    }
}

// One setting as text: key, current value, then the choices or the range, then optional extra
// words. A null `indent` also drops the line break, for use inside a longer line; an empty one
// keeps it.
void paramLine(Array<char>& out, const ProcessorParam& param, f32 value, const char* words, const char* indent) {
    textAddf(out, "%s%s ", indent ? indent : "", param.key);
    if (param.choiceCount) {
        // A choice is stored as the minimum plus its position. With a minimum of 1, a value of 2.7
        // truncates to position 1, the second choice. Values that are not finite or lie outside
        // the list show the first choice, so the array is never read out of bounds.
        f64 at = std::isfinite(value) ? std::trunc(f64(value) - f64(param.minimum)) : -1;
        u32 index = at >= 0 && at < f64(param.choiceCount) ? u32(at) : 0;
        textAdd(out, param.choices[index]);
        textAdd(out, " (");
        // Each choice is listed with the number that selects it, counted from the minimum, because
        // settingValueOf accepts either the number or the word.
        for (u32 i = 0; i < param.choiceCount; ++i)
            textAddf(out, "%s%g %s", i ? ", " : "", f64(param.minimum) + i, param.choices[i]);
        textAdd(out, ")");
    } else {
        numberText(out, value);
        if (param.unit && *param.unit) textAddf(out, " %s", param.unit);
        textAdd(out, " (");
        numberText(out, param.minimum);
        textAdd(out, "\xE2\x80\x93");
        numberText(out, param.maximum);
        textAdd(out, ")");
    }
    if (words && *words) textAddf(out, " \xC2\xB7 %s", words);
    if (indent) textAdd(out, "\n");
}

// A negative `synthArg` takes the answer from the track's own flag; 0 or more overrides it, so a
// caller can ask about the track as if it were, or were not, a Synth. The master and unknown
// tracks use no setting.
bool sourceParamUsed(const Document& doc, u32 trackId, u32 index, i32 synthArg) {
    const Track* track = trackWithId(doc, trackId);
    if (!track) return false;
    bool synth = synthArg < 0 ? (track->flags & kTrackSynth) != 0 : synthArg != 0;
    // The ranges do not overlap, so the first one holding the index settles the answer.
    for (const SourceUse& u : kSourceUses) {
        if (index < u.first || index > u.last) continue;
        switch (u.use) {
            case kUseFrettedOrSynth: return track->kind == kKindStrings || synth;
            case kUseGuitar: return track->kind == kKindStrings && !synth;
            case kUseSynth: return synth;
            case kUseDrums: return track->kind == kKindDrums;
            case kUseAlways: return true;
            case kUseSampled: return track->kind != kKindDrums && track->kind != kKindAudio && !synth;
            default: return false;
        }
    }
    return false;
}

// Converts a JSON value to the stored number. `out` stays untouched on failure, and out-of-range
// numbers are refused instead of clamped.
bool settingValueOf(const ProcessorParam& p, const JsonValue* v, f32* out) {
    if (!v) return false;
    // For a setting with choices a string has to be one of the choice words; digits in a string
    // are not read as a number.
    if (p.choiceCount && v->kind == kJsonString) {
        for (u32 i = 0; i < p.choiceCount; ++i) {
            if (sameWord(p.choices[i], v->string)) {
                *out = p.minimum + f32(i);
                return true;
            }
        }
        return false;
    }
    // true and false pick the second and first of exactly two choices; settings with more choices,
    // or none, refuse a boolean.
    if (p.choiceCount == 2 && v->kind == kJsonBoolean) {
        *out = p.minimum + (v->boolean ? 1.0f : 0.0f);
        return true;
    }
    if (v->kind != kJsonNumber || !std::isfinite(v->number)) return false;
    f64 x = v->number;
    // Rounding comes before the range test, so with a maximum of 3 a value of 3.4 is accepted as
    // 3, while 3.5 becomes 4 and is refused.
    if (p.choiceCount) x = std::floor(x + 0.5);
    if (x < f64(p.minimum) || x > f64(p.maximum)) return false;
    *out = f32(x);
    return true;
}

// `key` is set only when an everyday word was translated, which lets the caller tell which setting
// was meant; it stays null when the word was a key itself or nothing matched.
i32 sourceParamByWord(const Document& doc, u32 trackId, const char* word, const char** key, i32 synth) {
    if (key) *key = nullptr;
    if (!word) return -1;
    const Track* track = trackWithId(doc, trackId);
    if (synth < 0 && track) synth = (track->flags & kTrackSynth) ? 1 : 0;
    i32 index = processorParamIndex(kProcessorSource, word);
    // A key that exists but means nothing on this track does not end the search, since the same
    // word may still be an alias for a setting that does.
    if (index >= 0 && sourceParamUsed(doc, trackId, u32(index), synth)) return index;
    for (const SourceAlias& a : kSourceAliases) {
        if (!sameWord(a.word, word)) continue;
        // A `synth` still negative here means the track was not found; it counts as not a Synth,
        // and sourceParamUsed then refuses whatever matches.
        if ((a.when == kOnSynth && synth <= 0) || (a.when == kOffSynth && synth > 0)) continue;
        i32 at = processorParamIndex(kProcessorSource, a.key);
        if (at < 0 || !sourceParamUsed(doc, trackId, u32(at), synth)) continue;
        if (key) *key = a.key;
        return at;
    }
    return -1;
}

// Filters with sourceParamUsed, the same test sourceParamByWord applies, so the keys offered here
// are ones that lookup accepts for the same track and `synth`.
void sourceParamList(const Document& doc, u32 trackId, Array<char>& out, i32 synth) {
    const ProcessorInfo* info = processorInfo(kProcessorSource);
    bool any = false;
    for (u32 i = 0; i < info->paramCount; ++i) {
        if (!sourceParamUsed(doc, trackId, i, synth)) continue;
        const ProcessorParam& p = info->params[i];
        textAddf(out, "%s%s (", any ? ", " : "", p.key);
        any = true;
        if (p.choiceCount) {
            for (u32 c = 0; c < p.choiceCount; ++c) textAddf(out, "%s%s", c ? "|" : "", p.choices[c]);
        } else {
            numberText(out, p.minimum);
            textAdd(out, "\xE2\x80\x93");
            numberText(out, p.maximum);
            if (p.unit && *p.unit) textAddf(out, " %s", p.unit);
        }
        textAdd(out, ")");
    }
    if (!any) textAdd(out, "none");
}

// Yields 0 for the master, otherwise the track's id, not its index or its "t" label. A chords
// track is refused even when its label matches.
bool agentChannelOf(const Document& doc, const char* word, u32* channel, char* error, u32 size) {
    if (!word) word = "";
    if (sameWord(word, "master") || sameWord(word, "t0") || sameWord(word, "mix")) {
        *channel = 0;
        return true;
    }
    u32 index = trackByLabel(doc, word);
    if (index != kNoTrack && index < doc.tracks.count && doc.tracks[index].kind != kKindChords) {
        *channel = doc.tracks[index].id;
        return true;
    }
    Array<char> text;
    text.init(doc.alloc);
    textAdd(text, "no track \"");
    textAddUtf8Bytes(text, word, std::strlen(word) < 64 ? std::strlen(word) : 64);
    textAdd(text, "\" (the song has master");
    // Stops once the message is as long as the caller's buffer, so a song with many tracks does
    // not build text that cannot fit.
    for (u32 i = 0; i < doc.tracks.count && text.count < size; ++i) {
        u32 label = trackLabel(doc, i);
        if (!label) continue;
        textAddf(text, ", t%u \"", label);
        textAddUtf8(text, doc.tracks[i].name);
        textAdd(text, "\"");
    }
    textAdd(text, ")");
    copyError(error, size, text);
    text.release();
    return false;
}

// Goes through the keys and labels of all kinds before any everyday word. 0 means no match, which
// works because kinds are numbered from 1.
u8 deviceTypeByWord(const char* word) {
    if (!word) return 0;
    for (u32 type = 1; type <= kProcessorCount; ++type) {
        const ProcessorInfo* info = processorInfo(type);
        if (sameWord(info->key, word) || sameWord(info->label, word)) return u8(type);
    }
    for (const KindWord& k : kKindWords)
        if (sameWord(k.word, word)) return k.type;
    return 0;
}

// Also refuses 0, so the result of deviceTypeByWord can be tested directly. addableList uses the
// same test, which keeps the list offered in step with it.
bool deviceAddable(u8 type) {
    return type >= 1 && type <= kProcessorCount && type != kProcessorSource && type != kProcessorOutput &&
           type != kProcessorMix && type != kProcessorImpulse && type != kProcessorPlugin &&
           type != kProcessorCapture;
}

void addableList(Array<char>& out) {
    bool any = false;
    for (u32 type = 1; type <= kProcessorCount; ++type) {
        if (!deviceAddable(u8(type))) continue;
        textAddf(out, "%s%s", any ? ", " : "", processorInfo(type)->key);
        any = true;
    }
}

// Takes a number, a text such as "#2" or "2", or a kind word with an optional count such as
// "echo#2", the second delay in deviceOrder's order. "source" and "start" count only if
// `allowSource` is set. `node` is written only on success.
bool deviceRef(const Document& doc, u32 channel, const JsonValue* ref, bool allowSource, u32* node, char* error,
               u32 size) {
    u32 ids[kMaxDeviceOrder];
    u32 source = 0;
    u32 count = deviceOrder(doc, channel, ids, &source);
    if (ref && ref->kind == kJsonNumber) {
        // A fraction is cut off, so 2.9 means device 2. Non-finite numbers become 0, which
        // deviceNumbered refuses, and the limits below keep the conversion to long long defined
        // while staying far beyond a real device number.
        f64 x = std::isfinite(ref->number) ? std::trunc(ref->number) : 0;
        if (x > 1e9) x = 1e9;
        if (x < -1e9) x = -1e9;
        return deviceNumbered(count, ids, (long long)x, node, error, size);
    }
    const char* text = ref && ref->kind == kJsonString && ref->string ? ref->string : "";
    if (allowSource && (sameWord(text, "source") || sameWord(text, "start"))) {
        if (!source) {
            formatError(error, size, "the channel has no patch");
            return false;
        }
        *node = source;
        return true;
    }
    // Only the leading digits count, so the "#2 drive" form written by agentNodeWord reads back as
    // device 2.
    if (text[0] == '#' || (text[0] >= '0' && text[0] <= '9'))
        return deviceNumbered(count, ids, cappedDigitsValue(text[0] == '#' ? text + 1 : text), node, error, size);
    char word[48];
    u32 length = u32(std::strlen(text));
    // Leaves one byte for the terminator. When the text was really cut, the next line steps back
    // over UTF-8 continuation bytes so that no character is split.
    if (length > 47) length = 47;
    while (length > 0 && length < std::strlen(text) && (u8(text[length]) & 0xC0) == 0x80) --length;
    std::memcpy(word, text, length);
    word[length] = 0;
    int nth = 1;
    // The count after "#" is among devices of that kind, not the whole channel; without one the
    // first is meant. A missing or zero count gives 0, which `seen` never equals, so it ends in
    // the error below.
    char* hash = std::strrchr(word, '#');
    if (hash) {
        nth = cappedDigitsValue(hash + 1);
        *hash = 0;
    }
    u8 type = deviceTypeByWord(word);
    int seen = 0;
    for (u32 i = 0; type && i < count; ++i) {
        // The vx:: is needed because the parameter `node` hides the function of that name.
        const PatchNode* n = vx::node(doc, ids[i]);
        if (n && n->type == type && ++seen == nth) {
            *node = ids[i];
            return true;
        }
    }
    Array<char> out;
    out.init(doc.alloc);
    textAdd(out, "no device \"");
    textAddUtf8(out, text);
    textAdd(out, "\" on this channel (");
    if (count == 0) {
        textAdd(out, "it has none yet: add_device adds one");
    } else {
        textAdd(out, "it has ");
        for (u32 i = 0; i < count; ++i) {
            const PatchNode* n = vx::node(doc, ids[i]);
            const ProcessorInfo* info = n ? processorInfo(n->type) : nullptr;
            textAddf(out, "%s#%u %s", i ? ", " : "", i + 1, info && info->key ? info->key : "?");
        }
    }
    textAdd(out, ")");
    copyError(error, size, out);
    out.release();
    return false;
}

// Resolves "device.setting" to a node id and a parameter index, both written only when both parts
// are found. The device part takes the text forms deviceRef knows, or "source" or "synth" for the
// channel's Source.
bool agentNodeParamOf(const Document& doc, u32 channel, const char* text, u32* node, u32* param, char* error,
                      u32 size) {
    if (!text) text = "";
    char copy[96];
    u32 length = u32(std::strlen(text));
    if (length > 95) length = 95;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    // Splits at the last dot, so anything before it, other dots included, belongs to the device.
    char* dot = std::strrchr(copy, '.');
    const char* device = "";
    const char* setting = copy;
    if (dot) {
        *dot = 0;
        device = copy;
        setting = dot + 1;
    }
    bool sourceWord = sameWord(device, "source") || sameWord(device, "synth");
    // A text without a device part, such as "cutoff", is tried as a Source setting.
    if (!*device || sourceWord) {
        // The master has no track and so no Source settings in use; channel 0 goes straight to the
        // error.
        if (channel) {
            i32 index = sourceParamByWord(doc, channel, setting, nullptr, -1);
            const PatchNode* source = channelSource(doc, channel);
            if (index >= 0 && source) {
                *node = source->id;
                *param = u32(index);
                return true;
            }
        }
        Array<char> out;
        out.init(doc.alloc);
        if (!*device) {
            textAdd(out, "\"");
            textAddUtf8(out, text);
            textAdd(out,
                    "\": a device's setting as #2.cutoff or drive.gain, or the Source's as source.cutoff (read_sound "
                    "lists them)");
        } else {
            textAdd(out, "the Source has no setting \"");
            textAddUtf8(out, setting);
            textAdd(out, "\" here (it has ");
            sourceParamList(doc, channel, out, -1);
            textAdd(out, ")");
        }
        copyError(error, size, out);
        out.release();
        return false;
    }
    // Wrapped as a JSON string so that the device is read by the same rules, and fails with the
    // same message, as any other device reference.
    JsonValue ref{};
    ref.kind = kJsonString;
    ref.string = device;
    u32 id = 0;
    if (!deviceRef(doc, channel, &ref, false, &id, error, size)) return false;
    const PatchNode* n = vx::node(doc, id);
    const ProcessorInfo* info = n ? processorInfo(n->type) : nullptr;
    if (!info) {
        formatError(error, size, "no such device");
        return false;
    }
    i32 index = paramByWord(n->type, setting);
    if (index < 0) {
        noSuchSetting(n->type, setting, doc.alloc, error, size);
        return false;
    }
    *node = id;
    *param = u32(index);
    return true;
}

i32 processorSettingByWord(u8 type, const char* word) { return paramByWord(type, word); }

// `type` must be a known kind, as its info is used without a null test; agentNodeParamOf checks
// that before calling.
void noSuchSetting(u8 type, const char* name, Allocator* alloc, char* error, u32 size) {
    const ProcessorInfo* info = processorInfo(type);
    Array<char> out;
    out.init(alloc);
    textAddf(out, "%s has no setting \"", info->key);
    textAddUtf8(out, name);
    textAdd(out, "\" (it has ");
    for (u32 i = 0; i < info->paramCount; ++i) textAddf(out, "%s%s", i ? ", " : "", info->params[i].key);
    textAdd(out, ")");
    copyError(error, size, out);
    out.release();
}

// If a patch holds several Source nodes, the last in the run is returned; null if it has none.
const PatchNode* channelSource(const Document& doc, u32 channel) {
    const PatchNode* nodes = nullptr;
    u32 count = patchNodes(doc, channel, &nodes);
    const PatchNode* source = nullptr;
    for (u32 i = 0; i < count; ++i)
        if (nodes[i].type == kProcessorSource) source = &nodes[i];
    return source;
}

// Walks the wires depth first from the Source, and the order of first visits gives the device
// numbers. If the Source feeds A then B, and both feed C, the order is A, C, B. Devices the walk
// does not reach get no number. `ids` must have room for kMaxDeviceOrder entries.
u32 deviceOrder(const Document& doc, u32 channel, u32* ids, u32* source) {
    if (source) *source = 0;
    const PatchNode* nodes = nullptr;
    u32 nodeCount = patchNodes(doc, channel, &nodes);
    const PatchNode* start = channelSource(doc, channel);
    if (!start) return 0;
    if (source) *source = start->id;
    const PatchWire* wires = nullptr;
    u32 wireCount = patchWires(doc, channel, &wires);
    // Marks by the node's place in the channel's run; a run longer than the
    // marks hold is walked only as far as they reach.
    bool visited[kMaxPatchNodes] = {};
    u32 stack[kMaxPatchNodes];
    u32 depth = 0, count = 0;
    stack[depth++] = start->id;
    while (depth > 0) {
        u32 id = stack[--depth];
        u32 at = 0;
        while (at < nodeCount && at < kMaxPatchNodes && nodes[at].id != id) ++at;
        // Skips wires to nodes not in the run and nodes already done. A node can wait on the stack
        // more than once, because it is marked when taken off, not when put on; this test lists it
        // once and ends the walk on a loop.
        if (at == nodeCount || at == kMaxPatchNodes || visited[at]) continue;
        visited[at] = true;
        const PatchNode& n = nodes[at];
        // The Source and the Output are walked through but not numbered. Once `ids` is full,
        // further devices are left out of the count as well.
        if (n.type != kProcessorSource && n.type != kProcessorOutput && count < kMaxDeviceOrder) ids[count++] = id;
        // Pushed last port first and, within a port, last wire first, so that
        // port 0's earliest wire comes off the stack first.
        u32 leaving[kMaxPatchWires];
        u32 leavingCount = 0;
        for (u32 w = 0; w < wireCount && leavingCount < kMaxPatchWires; ++w)
            if (wires[w].from == id) leaving[leavingCount++] = w;
        for (u32 port = kPorts; port-- > 0 && leavingCount;) {
            for (u32 k = leavingCount; k-- > 0;) {
                const PatchWire& w = wires[leaving[k]];
                // The depth test keeps the push inside the array; a wire met while the stack is
                // full is not followed.
                if (w.fromPort == port && depth < kMaxPatchNodes) stack[depth++] = w.to;
            }
        }
    }
    return count;
}

void agentNodeWord(const Document& doc, u32 channel, u32 node, Array<char>& out) {
    u32 ids[kMaxDeviceOrder];
    u32 source = 0;
    u32 count = deviceOrder(doc, channel, ids, &source);
    // `source` is 0 when the channel has no Source, so without the first test node 0 would be
    // called "source".
    if (node && node == source) {
        textAdd(out, "source");
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        if (ids[i] != node) continue;
        const PatchNode* n = vx::node(doc, node);
        const ProcessorInfo* info = n ? processorInfo(n->type) : nullptr;
        textAddf(out, "#%u %s", i + 1, info && info->key ? info->key : "?");
        return;
    }
    // Reached for a node the walk did not number, such as one not wired to the Source.
    textAdd(out, "a device");
}

}  // namespace vx
