// The op "automate": a lane's points written over bars, as a shape (ramp,
// arch, LFO, a set value) or as explicit points.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/agent/text/AgentText.h"
#include "core/agent/text/AutomationText.h"
#include "core/agent/ops/DeviceOps.h"
#include "core/agent/text/Devices.h"
#include "core/agent/text/DrumWords.h"
#include "core/base/Arena.h"
#include "core/base/Text.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/io/Json.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"

namespace vx {

namespace {

// Turns one JSON request into automation points on a lane of a track or of the master.
// agentAutomateOp resolves the channel and the target word, then passes a single Automation record
// through the steps, each of which stops the op with a sentence in the shared error buffer. The
// order is fixed: explicit points may supply the bars, a shape needs the bars' ticks, and the
// values are checked and converted before the old clips are cleared and the new points written. A
// fade of the master's fader branches off early and runs the same op again for the tracks.
const char* const kPointsHelp = "points: bar.beat:value a point (\"13:20 15.3:100 17:40\")";
const char* const kPedalMessage = "the sustain pedal is the pedal op's (down@1 up@4.5)";
// Fader words that masterFade takes over when the channel is the master. "gain" is not among them,
// so on the master it reaches refusedTarget and gets the advice given there, while on a track
// kTargetWords reads it as volume.
const char* const kFaderWords[] = {"volume", "vol", "fader", "level", "fade"};

// Controller words of a track's targets.
struct ControllerWord {
    const char* word;
    u8 controller;
};
// The numbers are MIDI controller numbers. "sustain" is listed so that readControllerWord can
// refuse it with the pedal message; without the entry the word would fall through and be looked up
// as a device's setting.
const ControllerWord kControllers[] = {
    {"modulation", 1}, {"mod wheel", 1},     {"breath", 2},        {"expression", 11}, {"sustain", 64},
    {"brightness", 74}, {"timbre", 71},      {"resonance", 71},    {"release time", 72}, {"attack time", 73},
};

// Track targets by word: volume, pan, pitch bend, pressure.
struct TargetWord {
    const char* word;
    u8 kind;
};
const TargetWord kTargetWords[] = {
    {"volume", kAutomationVolume},      {"vol", kAutomationVolume},        {"fader", kAutomationVolume},
    {"level", kAutomationVolume},       {"gain", kAutomationVolume},       {"pan", kAutomationPan},
    {"balance", kAutomationPan},        {"pitchbend", kAutomationPitchBend}, {"pitch bend", kAutomationPitchBend},
    {"bend", kAutomationPitchBend},     {"pressure", kAutomationPressure}, {"aftertouch", kAutomationPressure},
};

// The drum-lane kinds by the word after the piece's ".".
const TargetWord kDrumLaneWords[] = {
    {"volume", kAutomationLaneVolume}, {"pan", kAutomationLanePan},
    {"tune", kAutomationLaneTune},     {"decay", kAutomationLaneDecay},
};

// The shapes and their default curves.
enum : u8 { kFormSet, kFormRamp, kFormArch, kFormLfo };
struct ShapeWord {
    const char* word;
    u8 shape;
};
// Several words share one form because the direction comes from the numbers: "fade" and
// "crescendo" are both a ramp, and "dip" is an arch whose "to" lies below its "from".
const ShapeWord kShapes[] = {
    {"set", kFormSet},   {"hold", kFormSet},      {"ramp", kFormRamp},  {"fade", kFormRamp},
    {"crescendo", kFormRamp}, {"sweep", kFormRamp}, {"arch", kFormArch}, {"swell", kFormArch},
    {"dip", kFormArch},  {"lfo", kFormLfo},       {"wobble", kFormLfo}, {"sine", kFormLfo},
};
// Indexed by the kForm values, so the entries must stay in the enum's order: set, ramp, arch, lfo.
const u8 kDefaultCurve[] = {kShapeHold, kShapeLinear, kShapeS, kShapeS};

bool oneOf(const char* word, const char* const* words, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (sameWord(words[i], word)) return true;
    return false;
}

struct Point {
    // An absolute tick of the song, not one counted from a clip's start.
    i64 tick;
    // In the units the request uses; storedValues makes the lane's integer from it later.
    f64 value;
};

// What the op moves.
struct Target {
    // An automation kind, which decides which of the other fields count: number for a controller,
    // node and number for a device's setting, lane for a drum lane. Fields that do not apply stay
    // zero from readTarget's reset.
    u32 kind;
    u32 number;  // a controller, or a device setting's index
    u32 lane;    // a drum lane
    u32 node;    // a device
};

bool isPointBreak(char c) {
    // The last three bytes tested are the UTF-8 encoding of the right arrow, taken one by one, so
    // "13:20→15:100" splits into two points just as a space would split it. The cast to u8 is
    // needed because a plain char may be signed and would then never equal 0xE2.
    return c == ' ' || c == ',' || c == '|' || c == '~' || c == '\t' || c == '\n' || c == '\r' ||
           u8(c) == 0xE2 || u8(c) == 0x86 || u8(c) == 0x92;
}

// A whole text as one finite number.
bool wholeNumber(const char* s, f64* out) {
    if (!*s) return false;
    char* end = nullptr;
    // strtod stops at the first character it can't use, so the test that follows refuses "12abc"
    // by its leftover text. It also accepts "inf" and "nan", which isfinite turns away. On a
    // refusal the caller's value is left as it was.
    f64 x = std::strtod(s, &end);
    if (!end || *end || !std::isfinite(x)) return false;
    *out = x;
    return true;
}

// Reads "13", "15.3", "15.3.5" into a tick; false when it names no moment of
// the song.
bool pointTick(const Document& doc, const char* at, i64* tick) {
    const char* s = at;
    if (!(*s >= '0' && *s <= '9')) return false;
    i64 bar = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits past the limit are consumed but no longer added, so a very long number can't
        // overflow; it stays large and is left for modelBarOf to judge.
        if (bar < 10000000) bar = bar * 10 + (*s - '0');
        ++s;
    }
    // A bar alone means its first beat: "13" reads the same as "13.1".
    f64 beat = 1;
    if (*s == '.') {
        ++s;
        if (!(*s >= '0' && *s <= '9')) return false;
        beat = 0;
        while (*s >= '0' && *s <= '9') {
            if (beat < 1e7) beat = beat * 10 + (*s - '0');
            ++s;
        }
        if (*s == '.') {
            ++s;
            if (!(*s >= '0' && *s <= '9')) return false;
            // The second dot starts a decimal part of the beat. For "15.3.5" the beat is 3 + 5 ×
            // 0.1 = 3.5, which lies 2.5 beats into the bar; at 480 ticks a beat that is tick 1200
            // from the bar's start.
            f64 scale = 0.1;
            while (*s >= '0' && *s <= '9') {
                beat += (*s - '0') * scale;
                scale /= 10;
                ++s;
            }
        }
    }
    if (*s) return false;
    u32 index = 0;
    // modelBarOf turns the shown bar number into an index and fails for a bar it can't place.
    // Beats count from 1, so "15.0" is refused here.
    if (!modelBarOf(doc, bar, &index) || beat < 1) return false;
    f64 offset = (beat - 1) * f64(doc.meter.beatLength(index));
    // A beat past the bar's end is refused instead of running on into the next bar: in a bar of
    // four beats "15.5" names no moment.
    if (offset >= f64(doc.meter.barLength(index))) return false;
    *tick = doc.meter.barStart(index) + i64(std::floor(offset + 0.5));
    return true;
}

// The "points" text read into points in time order.
bool readPoints(const Document& doc, const char* text, Array<Point>& out, char* error, u32 size) {
    Array<char> token;
    token.init(doc.alloc);
    bool ok = true;
    const char* s = text;
    while (ok && *s) {
        while (*s && isPointBreak(*s)) ++s;
        if (!*s) break;
        // One buffer serves all the tokens, so it must be emptied for each and released once after
        // the loop, on a refusal too. This is why the errors break out or clear ok instead of
        // returning.
        token.clear();
        while (*s && !isPointBreak(*s)) token.push(*s++);
        textCStr(token);
        // The first colon parts the position from the value. It is overwritten with a terminator
        // so that both halves can be read in place, and put back before an error quotes the whole
        // token.
        char* colon = std::strchr(token.items, ':');
        if (!colon) {
            formatError(error, size, "%s, \"%s\" has no value", kPointsHelp, token.items);
            ok = false;
            break;
        }
        *colon = 0;
        Point p{};
        if (!wholeNumber(colon + 1, &p.value)) {
            *colon = ':';
            formatError(error, size, "points: \"%s\" isn't a value", token.items);
            ok = false;
        } else if (!pointTick(doc, token.items, &p.tick)) {
            *colon = ':';
            formatError(error, size, "points: \"%s\" isn't a bar.beat in the song (13, 15.3)", token.items);
            ok = false;
        } else if (out.count && p.tick <= out[out.count - 1].tick) {
            // Two points on the same tick are refused as well as ones that go back. automationBars
            // relies on this order when it takes the first and last entries as the ends of the
            // range.
            formatError(error, size, "points: in time order, one a moment");
            ok = false;
        } else {
            out.push(p);
        }
    }
    token.release();
    // An empty text, or one made of separators alone, ends up here and gets the help sentence.
    if (ok && out.count == 0) {
        formatError(error, size, "%s", kPointsHelp);
        ok = false;
    }
    return ok;
}

// A fader value scaled by a track's fader: x × volume / 100, in 0-127.
i64 scaledFader(f64 x, u32 volume) {
    // The request's value is read as a percentage of the track's own fader: 50 on a track at 80
    // gives 40. A fader above 100 raises the value, so 120 on a track at 127 comes to 152.4 and is
    // held at 127.
    f64 v = x * f64(volume) / 100.0;
    if (!(v > 0)) v = 0;
    if (v > 127) v = 127;
    return i64(std::floor(v + 0.5));
}

// The master has no fader lane: the op runs on every track's volume, each
// moved from its own fader by as much.
bool masterFade(Editor& editor, JsonValue* op, Array<char>& answer, char* error, u32 size) {
    // Writes the op out again as JSON for each track, with the track and target replaced and the
    // levels scaled, then parses it and calls agentAutomateOp on it. The new op names a track, so
    // it doesn't come back here. The first track that refuses ends the loop with its own error,
    // and the changes already made to earlier tracks are left to the caller's step.
    Document& doc = *editor.document;
    u32 faded = 0;
    Array<char> json, scratch;
    json.init(doc.alloc);
    scratch.init(doc.alloc);
    bool ok = true;
    for (u32 t = 0; t < doc.tracks.count && ok; ++t) {
        const Track& track = doc.tracks[t];
        // Audio tracks would be refused by agentAutomateOp and so end the whole fade; they and
        // chord tracks are passed over and not counted.
        if (track.kind == kKindAudio || track.kind == kKindChords) continue;
        u32 volume = track.volume;
        json.clear();
        textAdd(json, "{");
        bool first = true;
        for (const JsonValue* m = op->child; m; m = m->next) {
            if (!first) textAdd(json, ",");
            first = false;
            jsonQuote(json, m->key ? m->key : "");
            textAdd(json, ":");
            const char* key = m->key ? m->key : "";
            if (std::strcmp(key, "track") == 0) {
                // The op's own track names the master, so the label of the current track goes in
                // its place.
                textAddf(json, "\"t%u\"", trackLabel(doc, t));
            } else if (std::strcmp(key, "target") == 0) {
                textAdd(json, "\"volume\"");
            } else if ((std::strcmp(key, "from") == 0 || std::strcmp(key, "to") == 0 ||
                        std::strcmp(key, "value") == 0) &&
                       m->kind == kJsonNumber && std::isfinite(m->number)) {
                // Only finite numbers are scaled. A level of another kind falls through and is
                // copied unchanged, for the track's own op to judge.
                textAddf(json, "%lld", (long long)scaledFader(m->number, volume));
            } else if (std::strcmp(key, "points") == 0 && m->kind == kJsonString) {
                Array<char> points;
                points.init(doc.alloc);
                // The points are scaled inside their text: with a track at 80, "13:100 17:0"
                // becomes "13:80 17:0". Positions and the spaces between tokens are kept.
                const char* s = m->string;
                while (*s) {
                    const char* start = s;
                    while (*s && *s != ' ') ++s;
                    Array<char> tok;
                    tok.init(doc.alloc);
                    tok.append(start, u32(s - start));
                    textCStr(tok);
                    char* colon = std::strchr(tok.items, ':');
                    f64 x = 0;
                    if (colon && wholeNumber(colon + 1, &x)) {
                        // Cuts the token just after its colon, so the position and the colon are
                        // copied and the scaled value follows them.
                        colon[1] = 0;
                        textAdd(points, tok.items);
                        textAddf(points, "%lld", (long long)scaledFader(x, volume));
                    } else {
                        // A token without a readable value goes over unchanged, so readPoints can
                        // refuse it and quote it as it was given.
                        textAdd(points, tok.items);
                    }
                    tok.release();
                    while (*s == ' ') {
                        textAdd(points, " ");
                        ++s;
                    }
                }
                textCStr(points);
                jsonQuote(json, points.items);
                points.release();
            } else if (m->source && m->sourceLength) {
                // Other members, such as the bars, the shape or the curve, are copied as their raw
                // JSON text and reach each track's op as they were written.
                json.append(m->source, m->sourceLength);
            } else {
                textAdd(json, "null");
            }
        }
        textAdd(json, "}");
        Arena arena;
        arena.init(doc.alloc, 4096);
        JsonValue* one = jsonParse(json.items, json.count, &arena);
        // The answers of the single tracks are gathered here and dropped; the caller gets one
        // summary sentence for the whole fade.
        scratch.clear();
        // The parsed op lives in the arena, so the arena can be destroyed only after this call has
        // returned.
        ok = one && agentAutomateOp(editor, one, scratch, error, size);
        if (!one) formatError(error, size, "the fade couldn't be written");
        arena.destroy();
        ++faded;
    }
    json.release();
    scratch.release();
    if (!ok) return false;
    if (!faded) {
        formatError(error, size, "the song has no tracks to fade");
        return false;
    }
    textAddf(answer,
             " \xC2\xB7 the master's fader has no lane: every track's volume moves instead (%u track%s, each from "
             "its own fader by as much)",
             faded, faded == 1 ? "" : "s");
    return true;
}

// Words no lane answers to, refused with what to do instead: none at all, a
// send's level, and the master's fader. True when refused.
bool refusedTarget(const Track* track, const char* word, char* error, u32 size) {
    if (!*word) {
        formatError(error, size,
                    "target: volume, pan, cc11 (expression), cc1 (modulation), pitchbend, a device's setting "
                    "(#2.cutoff, drive.gain), source.cutoff (a Synth's), a drum piece's snare.volume");
        return true;
    }
    // The prefix test catches numbered and named forms such as "send 1" or "sendA", and with them
    // any other word that begins with "send".
    if (sameWord(word, "send") || sameWord(word, "sends") || strncasecmp(word, "send", 4) == 0) {
        formatError(error, size,
                    "a send's level can't move over time yet: automate the track's volume, or the bus's device (its "
                    "mix) on that bus");
        return true;
    }
    // On a track "gain" is a volume word, so the refusal applies to the master alone. The other
    // fader words went to masterFade before readTarget was called.
    if (!track && sameWord(word, "gain")) {
        formatError(error, size,
                    "the master's fader has no lane to move over time: fade the song with each track's volume, an "
                    "automate op per track over the same bars "
                    "({\"op\":\"automate\",\"track\":\"t1\",\"target\":\"volume\",\"bars\":\"33-36\","
                    "\"shape\":\"ramp\",\"from\":100,\"to\":0}), or a master device's setting "
                    "(read_sound master lists them)");
        return true;
    }
    return false;
}

// How one reader of a track's target word took it: not its kind of word, read
// into the target, or refused with an error.
enum TargetRead { kTargetNotThis, kTargetRead, kTargetRefused };

// volume, pan, pitchbend and the other words of the track's own lanes.
TargetRead readTrackWord(const Track&, const char* word, Target* target, char*, u32) {
    for (const TargetWord& t : kTargetWords) {
        if (sameWord(t.word, word)) {
            target->kind = t.kind;
            return kTargetRead;
        }
    }
    return kTargetNotThis;
}

// "cc" and a controller number 0-127; the sustain pedal (64) is the pedal
// op's.
TargetRead readControllerNumber(const Track&, const char* word, Target* target, char* error, u32 size) {
    // Takes "cc11", "CC 11" and the like. A word that merely begins with "cc" and goes on with
    // something other than a digit is passed on, since it may be a device's setting.
    if (!((word[0] == 'c' || word[0] == 'C') && (word[1] == 'c' || word[1] == 'C'))) return kTargetNotThis;
    const char* s = word + 2;
    while (*s == ' ') ++s;
    if (!(!*s || (*s >= '0' && *s <= '9'))) return kTargetNotThis;
    // The count stops growing once it reaches 1000, so a long run of digits can't overflow.
    // Whatever is left then fails the test below, as do "cc" with no number and "cc128".
    u32 n = 0;
    while (*s >= '0' && *s <= '9' && n < 1000) n = n * 10 + u32(*s++ - '0');
    if (*s || s == word + 2 || n > 127) {
        formatError(error, size, "%s: a controller 0-127 (cc11 expression, cc1 modulation)", word);
        return kTargetRefused;
    }
    if (n == 64) {
        formatError(error, size, "%s", kPedalMessage);
        return kTargetRefused;
    }
    target->kind = kAutomationCc;
    target->number = n;
    return kTargetRead;
}

// A controller by its name (expression, modulation).
TargetRead readControllerWord(const Track&, const char* word, Target* target, char* error, u32 size) {
    for (const ControllerWord& c : kControllers) {
        if (!sameWord(c.word, word)) continue;
        if (c.controller == 64) {
            formatError(error, size, "%s", kPedalMessage);
            return kTargetRefused;
        }
        target->kind = kAutomationCc;
        target->number = c.controller;
        return kTargetRead;
    }
    return kTargetNotThis;
}

// The error for a drum piece the kit has no lane for, listing the lanes it
// has: a lane moves what the kit has, automating adds no lanes.
void noDrumLane(const Track& track, const char* word, u32 length, bool piece, u32 element, char* error, u32 size) {
    // Holds as many lane names as fit. When one doesn't, snprintf has already cut and terminated
    // the text, so the loop can stop and the shortened list is still usable in the message.
    char lanes[300];
    u32 used = 0;
    lanes[0] = 0;
    for (u32 l = 0; l < track.rowCount && l < kDrumLaneCount; ++l) {
        const DrumElement* e = Document::drumElement(track, l);
        int n = std::snprintf(lanes + used, sizeof lanes - used, "%s%s", l ? " " : "", e && e->key ? e->key : "?");
        if (n < 0 || used + u32(n) >= sizeof lanes) break;
        used += u32(n);
    }
    // Two different answers: a piece that was recognised but has no lane on this kit is named by
    // its key, while an unknown word is quoted, at most 64 bytes of it.
    const DrumElement* known = piece ? drumElementDef(element) : nullptr;
    if (known) {
        formatError(error, size, "no lane %s on this kit: its lanes are %s", known->key ? known->key : "?", lanes);
    } else {
        formatError(error, size,
                    "\"%.*s\" isn't a drum piece: this kit's lanes are %s (shorthands: hh, hh.open, "
                    "pedal, sn, bd, tom1, tom2, ft, cr, rd, ride.bell)",
                    int(length > 64 ? 64 : length), word, lanes);
    }
}

// On a drum track, a piece and one of its lane's settings: snare.volume.
TargetRead readDrumLane(const Track& track, const char* word, Target* target, char* error, u32 size) {
    // The last dot is the one that counts, since a piece's name may hold one itself:
    // "hh.open.volume" is the piece "hh.open" and the setting "volume".
    const char* dot = std::strrchr(word, '.');
    if (track.kind != kKindDrums || !dot) return kTargetNotThis;
    for (const TargetWord& t : kDrumLaneWords) {
        // If the part after the dot is none of the four lane settings, the loop ends without a
        // match and the word goes on to the device lookup, so "drive.gain" still works on a drum
        // track.
        if (!sameWord(t.word, dot + 1)) continue;
        u32 element = 0, technique = 0;
        u32 length = u32(dot - word);
        char why[200];
        why[0] = 0;
        bool piece = drumPieceByName(word, length, &element, &technique, why, sizeof why);
        // The lane is found by the element alone. The technique is read because the name may carry
        // one, but it plays no part in choosing the lane.
        i32 lane = piece ? Document::laneOf(track, element) : -1;
        if (lane < 0) {
            // drumPieceByName's own explanation comes first when it left one; otherwise the kit's
            // lanes are listed.
            if (why[0])
                formatError(error, size, "%s", why);
            else
                noDrumLane(track, word, length, piece, element, error, size);
            return kTargetRefused;
        }
        target->kind = t.kind;
        target->lane = u32(lane);
        return kTargetRead;
    }
    return kTargetNotThis;
}

// A track's target words, read in this order; a word none of them takes is a
// device's setting.
TargetRead (*const kTrackTargetReaders[])(const Track&, const char*, Target*, char*, u32) = {
    readTrackWord,
    readControllerNumber,
    readControllerWord,
    readDrumLane,
};

// The target word read against the channel.
bool readTarget(const Document& doc, u32 channel, const char* word, Target* target, char* error, u32 size) {
    *target = Target{};
    // Channel 0 is the master and has no Track, so its words skip the track readers and can name a
    // device's setting only.
    const Track* track = channel ? doc.track(channel) : nullptr;
    if (refusedTarget(track, word, error, size)) return false;
    if (track) {
        for (auto reader : kTrackTargetReaders) {
            TargetRead read = reader(*track, word, target, error, size);
            // The first reader that knows the word decides. A refusal ends the search too, so its
            // specific error isn't overwritten by the device lookup below.
            if (read != kTargetNotThis) return read == kTargetRead;
        }
    }
    u32 node = 0, param = 0;
    if (!agentNodeParamOf(doc, channel, word, &node, &param, error, size)) return false;
    target->kind = kAutomationNode;
    target->node = node;
    target->number = param;
    return true;
}

// The last lane of the track that moves the target; 0 when none.
u32 laneFor(const Document& doc, u32 trackId, const Target& t) {
    u32 found = 0;
    for (const AutomationLane& lane : doc.automationLanes) {
        if (lane.trackId != trackId || lane.target != t.kind) continue;
        // A lane matches by the fields that identify its kind: node and setting for a device, the
        // number for a controller, the drum lane for a piece. For volume, pan and the like the
        // track and the kind are enough.
        if (t.kind == kAutomationNode && (lane.node != t.node || lane.number != t.number)) continue;
        if (t.kind == kAutomationCc && lane.number != t.number) continue;
        if (isDrumLaneTarget(t.kind) && lane.lane != t.lane) continue;
        found = lane.id;
    }
    return found;
}

// Takes the lane's clips out of [start, end), cutting those that reach over
// its edges; `replaced` counts the clips touched.
bool clearBars(Editor& editor, u32 laneId, i64 start, i64 end, u32* replaced, char* error, u32 size) {
    Document& doc = *editor.document;
    *replaced = 0;
    // Walks backwards because deleting a clip shortens the list behind the index. The bounds test
    // below covers an edit that shortens it by more than one.
    for (u32 i = doc.autoInstances.count; i-- > 0;) {
        if (i >= doc.autoInstances.count) continue;
        // A copy, because the edits further down change the instance list while these values are
        // still needed.
        AutoInstance inst = doc.autoInstances[i];
        const DocAutoContent* content = doc.autoContent(inst.contentId);
        if (!content || content->laneId != laneId) continue;
        i64 span = doc.autoSpanOf(inst);
        i64 clipEnd = inst.start + span;
        // The range excludes its end, and touching isn't overlapping. For the range 100 to 200, a
        // clip at 40-100 or at 200-260 stays as it is.
        if (clipEnd <= start || inst.start >= end) continue;
        ++*replaced;
        // A clip wholly inside is deleted even when it is linked or repeats; the refusals below
        // concern clips that would have to be cut.
        if (inst.start >= start && clipEnd <= end) {
            if (deleteAutoClip(editor, inst.id) != kEditDone) {
                formatError(error, size, "a clip there couldn't be taken out");
                return false;
            }
            continue;
        }
        int firstBar = int(shownBar(doc, doc.meter.barAt(inst.start)));
        int lastBar = int(shownBar(doc, doc.meter.barAt(clipEnd - 1)));
        // A cut changes the content itself, which would show in each linked clip and in each
        // repeat of a clip that plays longer than its content. Such clips are refused instead.
        if (linkedAutoClipCount(doc, inst.id) > 1 || span > content->length) {
            formatError(error, size,
                        "the lane's clip at bars %d-%d is linked or repeats: automate bars that cover it whole",
                        firstBar, lastBar);
            return false;
        }
        if (inst.start < start) {
            // A clip that reaches past both ends would have to be split in two, which isn't done
            // here.
            if (clipEnd > end) {
                formatError(error, size,
                            "the lane's clip at bars %d-%d covers these bars and more: automate its bars whole",
                            firstBar, lastBar);
                return false;
            }
            // Its points from the cut on go before the clip ends there.
            for (u32 k = content->points.count; k-- > 0;) {
                // Fetched again on each turn, because deleting a point changes the content's list.
                // Going from the last point down keeps the indices still to come valid.
                const DocAutoContent* c = doc.autoContent(inst.contentId);
                if (!c || k >= c->points.count) continue;
                EntityRecord rec;
                Handle h = c->points[k];
                if (!doc.entities.isAlive(h)) continue;
                doc.entities.read(h, &rec);
                // Point ticks count from the clip's start, so the cut is moved into the same
                // terms: a clip at 50 cut at 100 loses its points from tick 50 on.
                if (!(rec.mask & kMaskAutomationPoint) || rec.automationPoint.tick < start - inst.start) continue;
                if (deleteAutomationPoint(editor, h) != kEditDone) {
                    formatError(error, size, "a clip there couldn't be cut");
                    return false;
                }
            }
            // A clip that plays less than its content would repeat the
            // shortened content into these bars: its span is cut as well.
            i64 kept = start - inst.start;
            if (resizeAutoClip(editor, inst.id, kept) != kEditDone ||
                (inst.span > kept && setAutoClipSpan(editor, inst.id, kept) != kEditDone)) {
                formatError(error, size, "a clip there couldn't be cut");
                return false;
            }
        } else if (trimAutoClipStart(editor, inst.id, end) != kEditDone) {
            formatError(error, size, "a clip there couldn't be cut");
            return false;
        }
    }
    return true;
}

// One automate call as its steps read it.
struct Automation {
    // A view of the caller's op, editor and error buffer, which must outlive it. It owns just the
    // points, which agentAutomateOp sets up and releases.
    Editor* editor;
    JsonValue* op;
    u32 channel;
    const Track* track;
    Target target;
    Array<Point> points;
    bool given;       // "points" was given
    u32 first, last;  // the bars, as indices
    // The end is excluded: it is the first tick of the bar after the last one, and the points the
    // shapes make stop at end - 1.
    i64 start, end;   // their ticks
    u8 curve, shape;
    char* error;
    u32 size;
};

// The bars: "bars" when given, else those the points lie in; every point
// must lie inside them.
bool automationBars(Automation& a) {
    const Document& doc = *a.editor->document;
    JsonValue* op = a.op;
    const Array<Point>& points = a.points;
    u32& first = a.first;
    u32& last = a.last;
    char* error = a.error;
    const u32 size = a.size;
    JsonValue* barsValue = op->get("bars");
    if (barsValue && barsValue->kind != kJsonNull) {
        const char* text = agentBarsArg(op, "bars");
        if (!parseBarRange(doc, text, &first, &last)) {
            formatError(error, size, "bars: \"%s\" isn't a bar range (for example 13-20, or one bar: 13)", text);
            return false;
        }
        // An open range runs to the song's last bar. If it starts beyond that bar it is narrowed
        // to its first bar, so last never falls below first.
        if (last == kToSongEnd) {
            u32 end = songBarCount(doc) - 1;
            last = end >= first ? end : first;
        }
    } else if (points.count) {
        // Whole bars are taken, not the stretch between the points: points at 13 and 17 give bars
        // 13-17 through to the end of 17. clearBars later empties this same range, so the rest of
        // bar 17 is cleared as well.
        first = doc.meter.barAt(points[0].tick);
        last = doc.meter.barAt(points[points.count - 1].tick);
    } else {
        formatError(error, size, "bars: where (\"13-20\"), or points");
        return false;
    }
    const i64 start = a.start = doc.meter.barStart(first), end = a.end = doc.meter.barStart(last + 1);
    for (const Point& p : points) {
        // Points found outside named bars are refused because clearBars wouldn't have made room
        // for them. When the bars came from the points themselves, this test passes.
        if (p.tick < start || p.tick >= end) {
            formatError(error, size, "points: every point inside the bars (%d-%d)", int(shownBar(doc, first)),
                        int(shownBar(doc, last)));
            return false;
        }
    }
    return true;
}

// Without "points", the points "value" or "from" and "to" make in the shape
// asked for, with the shape's curve.
bool shapePoints(Automation& a) {
    if (a.given) return true;
    JsonValue* op = a.op;
    Array<Point>& points = a.points;
    const u32 first = a.first, last = a.last;
    const i64 start = a.start, end = a.end;
    u8& curve = a.curve;
    u8& shape = a.shape;
    char* error = a.error;
    const u32 size = a.size;
    JsonValue* value = op->get("value");
    bool hasValue = value && value->kind == kJsonNumber && std::isfinite(value->number);
    // A numeric "value" stands in for both ends and wins over "from" and "to"; a "value" that is
    // not a finite number is ignored and the other two are read. With "value" and the shape ramp,
    // the result is a flat line.
    JsonValue* fromValue = hasValue ? value : op->get("from");
    JsonValue* toValue = hasValue ? value : op->get("to");
    if (!fromValue || fromValue->kind != kJsonNumber || !std::isfinite(fromValue->number) || !toValue ||
        toValue->kind != kJsonNumber || !std::isfinite(toValue->number)) {
        formatError(error, size, "from and to (or value) in the lane's units, or points");
        return false;
    }
    f64 from = fromValue->number, to = toValue->number;
    // Without a shape, one value means a set and two ends mean a ramp.
    const char* shapeWord = op->str("shape", hasValue ? "set" : "ramp");
    bool known = false;
    for (const ShapeWord& s : kShapes) {
        if (sameWord(s.word, shapeWord)) {
            shape = s.shape;
            known = true;
            break;
        }
    }
    if (!known) {
        formatError(error, size,
                    "shape: ramp (from \xE2\x86\x92 to), arch (from \xE2\x86\x92 to \xE2\x86\x92 from), lfo (from "
                    "\xE2\x86\x94 to, cycles a bar), set (value), or points");
        return false;
    }
    curve = kDefaultCurve[shape];
    if (shape == kFormSet) {
        // One point at the bars' start is enough, since the default curve for a set is a hold.
        // With "from" and "to" given, the set uses "to".
        points.push(Point{start, to});
    } else if (shape == kFormRamp) {
        points.push(Point{start, from});
        // The last tick inside the bars. A point on end itself would belong to the next bar,
        // outside the range that is cleared.
        points.push(Point{end - 1, to});
    } else if (shape == kFormArch) {
        points.push(Point{start, from});
        points.push(Point{start + (end - start) / 2, to});
        points.push(Point{end - 1, from});
    } else {
        f64 cycles = op->num("cycles", 1);
        // Counts half cycles, as each one needs a point where the line turns. Four bars at 1 cycle
        // a bar give 8, hence 9 points half a bar apart, running from, to, from and so on. 256
        // halves are the 128 cycles the message names.
        f64 n = std::floor(f64(last - first + 1) * cycles * 2 + 0.5);
        // Written as "not above zero" so that a NaN is refused along with zero and negative
        // numbers. The upper limit must hold before n becomes an integer below, and it bounds the
        // number of points.
        if (!(cycles > 0) || n < 1 || n > 256) {
            formatError(error, size, "cycles: a bar's (1, 2, 0.5), at most 128 cycles in all");
            return false;
        }
        u32 count = u32(n);
        for (u32 i = 0; i <= count; ++i) {
            // Each tick is worked out from the start instead of by adding a rounded step, so
            // rounding errors don't pile up over many cycles. The last point comes out at end and
            // is pulled back by one tick.
            i64 tick = start + i64(std::floor(f64(end - start) * f64(i) / f64(count) + 0.5));
            if (tick > end - 1) tick = end - 1;
            // Very short bars can put two points on one tick; the first stays.
            if (points.count && tick <= points[points.count - 1].tick) continue;
            points.push(Point{tick, i % 2 ? to : from});
        }
    }
    return true;
}

// "curve", which overrides the shape's.
bool readCurve(Automation& a) {
    JsonValue* op = a.op;
    const bool given = a.given;
    const u8 shape = a.shape;
    u8& curve = a.curve;
    char* error = a.error;
    const u32 size = a.size;
    const char* curveWord = op->str("curve", "");
    // No word keeps what is already there: the shape's default, or linear when the points were
    // given, as agentAutomateOp sets it beforehand.
    if (!*curveWord) {
    } else if (sameWord(curveWord, "smooth") || sameWord(curveWord, "s")) {
        curve = kShapeS;
    } else if (sameWord(curveWord, "linear") || sameWord(curveWord, "straight")) {
        // A set stays a hold even when linear is asked for. Explicit points do become linear,
        // whatever their number.
        curve = !given && shape == kFormSet ? u8(kShapeHold) : u8(kShapeLinear);
    } else if (sameWord(curveWord, "step") || sameWord(curveWord, "hold")) {
        curve = kShapeHold;
    } else {
        formatError(error, size, "curve: linear, smooth or step");
        return false;
    }
    return true;
}

// Each point's value as the lane stores it, after checking it against the
// setting's or the lane's range; `wide`: a 14-bit controller lane.
bool storedValues(Automation& a, bool wide, Array<int>& stored) {
    const Document& doc = *a.editor->document;
    const Target& target = a.target;
    const Array<Point>& points = a.points;
    char* error = a.error;
    const u32 size = a.size;
    // Looked up once for all the points. A setting that isn't found is reported at the first point
    // instead of here.
    const ProcessorParam* param = target.kind == kAutomationNode ? nodeParam(doc, target.node, target.number) : nullptr;
    AutomationRange range = automationRange(target.kind, 0);
    for (const Point& p : points) {
        if (target.kind == kAutomationNode) {
            if (!param) {
                formatError(error, size, "%g: no such setting", p.value);
                return false;
            }
            if (p.value < f64(param->minimum) || p.value > f64(param->maximum)) {
                bool unit = param->unit && *param->unit;
                formatError(error, size, "%g: %s takes %g-%g%s%s", p.value, param->key, f64(param->minimum),
                            f64(param->maximum), unit ? " " : "", unit ? param->unit : "");
                return false;
            }
            // A device lane holds the value mapped from the setting's own minimum and maximum, so
            // the range check above must come first.
            stored.push(nodeLaneValue(param->minimum, param->maximum, f32(p.value)));
        } else {
            if (p.value < f64(range.minimum) || p.value > f64(range.maximum)) {
                formatError(error, size, "%g: this lane takes %d to %d", p.value, range.minimum, range.maximum);
                return false;
            }
            // Rounds to the nearest whole number, halves upward: 63.5 becomes 64 and -10.5 becomes
            // -10.
            int v = int(std::floor(p.value + 0.5));
            // The check above is made in the ordinary units and the scaling comes after it: 100 is
            // stored as 12800. The cap is the largest 14-bit number.
            if (wide) v = v * 128 > 16383 ? 16383 : v * 128;
            stored.push(v);
        }
    }
    return true;
}

// Makes the lane when there is none, clears the bars and writes the points.
bool writePoints(Automation& a, const Array<int>& stored, u32& laneId, bool& fresh, u32& replaced) {
    Editor& editor = *a.editor;
    const Document& doc = *editor.document;
    const Target& target = a.target;
    const Array<Point>& points = a.points;
    const u32 channel = a.channel;
    const i64 start = a.start, end = a.end;
    const u8 curve = a.curve;
    char* error = a.error;
    const u32 size = a.size;
    // The clip a new device lane starts with holds only the setting as it
    // was: taking it out replaces nothing the song had.
    fresh = !laneId;
    if (!laneId) {
        EditResult added = target.kind == kAutomationNode
                               ? addNodeAutomationLane(editor, target.node, target.number, start, &laneId)
                               : addAutomationLane(editor, channel, target.kind, target.number, target.lane, &laneId);
        if (added != kEditDone || !laneId) {
            formatError(error, size, "that lane can't be added here");
            return false;
        }
    }
    replaced = 0;
    // Must run before the first point goes in, or it would remove the new points together with the
    // old.
    if (!clearBars(editor, laneId, start, end, &replaced, error, size)) return false;

    for (u32 i = 0; i < points.count; ++i) {
        bool lastPoint = i + 1 == points.count;
        // The last point has no later point of this op to curve towards, so a smooth curve is
        // stored as linear there. A hold is kept, which also covers the single point of a set.
        u8 pointShape = lastPoint && curve != kShapeHold ? u8(kShapeLinear) : curve;
        if (addAutomationPoint(editor, laneId, points[i].tick, stored[i], pointShape, 0, nullptr) != kEditDone) {
            formatError(error, size, "a point couldn't go there");
            return false;
        }
        if (i == 0) {
            // Done once, after the first point, when a clip is there to be found. If that clip
            // stops short of the bars' end it is stretched to it, so the points that follow fall
            // inside the same clip.
            const AutoInstance* inst = doc.autoInstanceAt(laneId, points[0].tick);
            i64 reach = inst ? inst->start + doc.autoSpanOf(*inst) : end;
            if (inst && reach < end && resizeAutoClip(editor, inst->id, end - inst->start) != kEditDone) {
                formatError(error, size, "the clip couldn't reach the bars' end");
                return false;
            }
        }
    }
    return true;
}

// The words of the answer: the lane, its track, the bars and points, and the
// lane's line over those bars.
void automateWords(const Automation& a, u32 laneId, bool fresh, u32 replaced, Array<char>& answer) {
    const Document& doc = *a.editor->document;
    const Target& target = a.target;
    const Track* track = a.track;
    const Array<Point>& points = a.points;
    const u32 channel = a.channel, first = a.first, last = a.last;
    const i64 start = a.start, end = a.end;
    const AutomationLane* lane = doc.automationLane(laneId);
    Array<char> word2;
    word2.init(doc.alloc);
    if (lane) automationLaneWord(doc, *lane, word2);
    textAdd(answer, " \xC2\xB7 ");
    answer.append(word2.items, word2.count);
    if (track) {
        textAdd(answer, " on \"");
        textAddUtf8(answer, track->name);
        textAdd(answer, "\"");
    } else {
        textAdd(answer, " on the master");
    }
    textAddf(answer, ", bars %d-%d: %u point%s", int(shownBar(doc, first)), int(shownBar(doc, last)), points.count,
             points.count == 1 ? "" : "s");
    // For a lane made just now the count would be the starting clip alone, so nothing is said
    // about replacing.
    if (replaced && !fresh) textAddf(answer, " (replacing %u clip%s there)", replaced, replaced == 1 ? "" : "s");
    Array<char> lines;
    lines.init(doc.alloc);
    // The lines cover the channel's automation over these bars, so the one that belongs to this
    // lane has to be picked out below by how it begins.
    writeAutomationLines(doc, channel, start, end, "", 8, lines);
    textCStr(lines);
    // The lane's own line: "automation <word> | ... |".
    Array<char> head;
    head.init(doc.alloc);
    textAdd(head, "automation ");
    head.append(word2.items, word2.count);
    textAdd(head, " |");
    textCStr(head);
    const char* found = nullptr;
    for (const char* at = lines.items; at && *at;) {
        // The search goes on after a match and keeps the last one, in line with laneFor, which
        // also picks the last lane that fits.
        if (std::strncmp(at, head.items, head.count) == 0) found = at;
        const char* next = std::strchr(at, '\n');
        at = next ? next + 1 : nullptr;
    }
    if (found) {
        // Steps back by one so that the quoted text begins with the "|" that ends the head.
        const char* rest = found + head.count - 1;
        const char* stop = std::strchr(rest, '\n');
        textAdd(answer, " \xC2\xB7 ");
        answer.append(rest, u32(stop ? stop - rest : std::strlen(rest)));
    }
    head.release();
    lines.release();
    word2.release();
    // The points have been written all the same; this adds a hint to the answer, since the lane
    // would have no effect on that instrument.
    if (target.kind == kAutomationCc && track && (track->flags & kTrackSynth))
        textAdd(answer, " \xC2\xB7 the Synth doesn't read controllers: automate source.cutoff or a device's setting");
}

}  // namespace

bool agentAutomateOp(Editor& editor, JsonValue* op, Array<char>& answer, char* error, u32 size) {
    Document& doc = *editor.document;
    u32 channel = 0;
    if (!agentChannelOf(doc, op->str("track", ""), &channel, error, size)) return false;
    const Track* track = channel ? doc.track(channel) : nullptr;
    if (track && track->kind == kKindAudio) {
        formatError(error, size, "%s has no lanes to automate", track->name);
        return false;
    }
    const char* word = op->str("target", "");
    // Checked before readTarget, which has no reading of these words for the master.
    if (!track && oneOf(word, kFaderWords, sizeof kFaderWords / sizeof kFaderWords[0]))
        return masterFade(editor, op, answer, error, size);
    Automation a{};
    a.editor = &editor;
    a.op = op;
    a.channel = channel;
    a.track = track;
    a.curve = kShapeLinear;
    a.shape = kFormRamp;
    a.error = error;
    a.size = size;
    Target& target = a.target;
    // A failure here isn't final, though its sentence is already in the error buffer. The second
    // try below either replaces that sentence or succeeds, in which case the callers go by the
    // result and not by the buffer.
    bool known = readTarget(doc, channel, word, &target, error, size);
    // A track's sound graph is built on its first need, so its Source's
    // settings (source.cutoff on a new Synth track) may be named before it
    // has a Source node. A target that still doesn't read leaves the op
    // refused, and its step with the graph is rolled back.
    if (!known && track && !channelSource(doc, channel) && makeTrackPatch(editor, channel))
        known = readTarget(doc, channel, word, &target, error, size);
    if (!known) return false;

    a.points.init(doc.alloc);
    JsonValue* pointsValue = op->get("points");
    // A null counts as not given, so the op falls back to a shape. Anything else that isn't a
    // string is given but read as an empty text, which readPoints refuses with its help.
    a.given = pointsValue && pointsValue->kind != kJsonNull;
    bool ok = true;
    if (a.given) {
        const char* text = pointsValue->kind == kJsonString ? pointsValue->string : "";
        ok = readPoints(doc, text, a.points, error, size);
    }
    // The order matters: shapePoints needs the bars' ticks, and readCurve must follow it because
    // the shape sets a curve that the request's own word then overrides.
    ok = ok && automationBars(a) && shapePoints(a) && readCurve(a);

    // The lane, found before the values are checked: a 14-bit controller
    // lane holds 128 steps for each of the values written here.
    u32 laneId = ok ? laneFor(doc, channel, target) : 0;
    const AutomationLane* existing = laneId ? doc.automationLane(laneId) : nullptr;
    // Looks at a lane that already exists. When none is found the values are stored unscaled.
    const bool wide = existing && target.kind == kAutomationCc && (existing->flags & kAutomationWide);
    Array<int> stored;
    stored.init(doc.alloc);
    bool fresh = false;
    u32 replaced = 0;
    // The values are all checked and converted before writePoints touches a lane or a clip, so a
    // number out of range is refused with the old automation still in place. stored runs parallel
    // to the points: entry i belongs to point i.
    ok = ok && storedValues(a, wide, stored) && writePoints(a, stored, laneId, fresh, replaced);
    if (ok) automateWords(a, laneId, fresh, replaced, answer);
    stored.release();
    a.points.release();
    return ok;
}

bool automateOpRun(OpCall& call) {
    // The words of the answer go to the call's text, and a refusal leaves its sentence in the
    // call's error buffer.
    return agentAutomateOp(*call.editor, call.op, *call.text, call.error, call.size);
}

}  // namespace vx
