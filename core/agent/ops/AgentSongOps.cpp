// The track ops ("add_track", "make_unique", "set_track", "compose") and the
// song ops ("tempo", "meter", "key", "marker", "chords", "insert_bars",
// "delete_bars"). Bars in ops are shown numbers, read with barOf.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/agent/text/MusicWords.h"
#include "core/base/Sentences.h"
#include "core/base/Text.h"
#include "core/edit/BarOps.h"
#include "core/edit/ChordChart.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx {

namespace {

// Carries out the edits that add or change tracks and those that change the song as a whole, along
// with two helpers for making clips unique and finding an instrument's range. A handler reads its
// members from call.op, refuses with a sentence or calls the editor, and may add what it did to
// call.text. Where a refusal follows a write, the caller has to undo that write. The state shared
// here is this hook: it starts empty and is replaced as a whole by agentSetInstrumentHook, so its
// members are tested for null before they are called.
AgentInstrumentHook gInstrumentHook = {nullptr, nullptr, nullptr, nullptr};

// The words add_track takes for a fretted track and the tuning each gives.
struct TuningWord {
    const char* word;
    TuningPreset preset;
};
// addTrackOp searches this table first, then kInstrumentWords, then asks the hook, so a word
// listed here hides the same word further on. Several words may share a tuning, as "bass" and
// "bass 4" do.
const TuningWord kStrings[] = {
    {"guitar", kTuningStandard},   {"guitar standard", kTuningStandard}, {"drop d", kTuningDropD},
    {"drop c", kTuningDropC},      {"half step down", kTuningHalfDown},  {"d standard", kTuningDStandard},
    {"7-string", kTuningSevenString}, {"8-string", kTuningEightString},  {"baritone", kTuningBaritone},
    {"bass", kTuningBass},         {"bass 4", kTuningBass},              {"bass 5", kTuningFiveStringBass},
};

// The other built-in instrument words: a drum kit or a keys program.
enum : u8 { kWordDrums = 0, kWordKeys = 1 };
struct InstrumentWord {
    const char* word;
    u8 kind;
    // Read according to kind: addTrackOp casts it to a DrumKitId for kWordDrums and passes it on
    // as the program for kWordKeys.
    u8 value;  // the kit, or the keys program
};
const InstrumentWord kInstrumentWords[] = {
    {"drums", kWordDrums, 0}, {"kit", kWordDrums, 0},   {"percussion", kWordDrums, 1},
    {"keys", kWordKeys, 0},   {"piano", kWordKeys, 0},  {"organ", kWordKeys, 16},
    {"synth", kWordKeys, 88}, {"pad", kWordKeys, 88},
};
// The hand range of a new keys track.
constexpr u8 kKeysLow = 36;
constexpr u8 kKeysHigh = 96;

// Finds the track by its id, as a track's index is only its present place in the array; -1 when no
// track has the id.
i32 trackIndexOf(const Document& doc, u32 trackId) {
    for (u32 i = 0; i < doc.tracks.count; ++i)
        if (doc.tracks.items[i].id == trackId) return i32(i);
    return -1;
}

// A member that is present and not null.
bool given(JsonValue* op, const char* member) {
    JsonValue* v = op->get(member);
    return v && v->kind != kJsonNull;
}

// Both bounds are included. A missing value, another JSON kind, NaN and infinity all give false,
// so a caller may convert the number to an integer once this is true.
bool numberIn(JsonValue* v, double lo, double hi) {
    return v && v->kind == kJsonNumber && std::isfinite(v->number) && v->number >= lo && v->number <= hi;
}

// The most repeat boundaries one make_unique cuts; a content of a few ticks
// repeated over many bars would otherwise make millions of clips.
constexpr u64 kMaxRepeatCuts = 4096;
// gatherInstances never writes more ids than this, which lets its caller keep the array on the
// stack.
constexpr u32 kMaxGathered = 64;

u32 gatherInstances(const Document& doc, u32 voiceId, i64 from, i64 to, u32 ids[kMaxGathered]) {
    u32 n = 0;
    for (const ClipInstance& inst : doc.instances) {
        if (n == kMaxGathered) break;
        if (inst.voiceId != voiceId) continue;
        i64 span = doc.spanOf(inst);
        if (span > 0 && inst.start < to && from < inst.start + span) ids[n++] = inst.id;
    }
    return n;
}

}  // namespace

// The struct is copied, so the caller's own may go away, but the functions it points to must stay
// callable.
void agentSetInstrumentHook(const AgentInstrumentHook& hook) { gInstrumentHook = hook; }
const AgentInstrumentHook& agentInstrumentHook() { return gInstrumentHook; }

void instrumentRangeOf(const Track& track, int* low, int* high) {
    *low = 0;
    *high = 127;
    if (track.kind == kKindStrings && track.rowCount > 0) {
        // Starting from the opposite ends lets the first string set both. All strings are looked
        // at, since the tuning needn't run in order. Open strings from 40 to 64 with capo 2 and 22
        // frets give 42 to 88.
        int lo = 127, hi = 0;
        for (u32 s = 0; s < track.rowCount && s < 16; ++s) {
            if (track.tuning[s] < lo) lo = track.tuning[s];
            if (track.tuning[s] > hi) hi = track.tuning[s];
        }
        *low = lo + track.capo;
        *high = hi + track.capo + track.maxFret;
    } else if (track.kind == kKindKeys) {
        // When the hook answers false, both values are set again from the track below, so anything
        // it wrote into them is lost. When it answers true, its range is returned as it is,
        // without the cap at the end.
        if (gInstrumentHook.range && gInstrumentHook.range(track, low, high)) return;
        *low = track.range[0];
        *high = track.range[1] > track.range[0] ? track.range[1] : 127;
    }
    // Only the high end is capped: a top string at 100 with 30 frets would reach 130, past the
    // last MIDI pitch.
    if (*high > 127) *high = 127;
}

bool agentMakeUniqueBars(Editor& editor, u32 trackIndex, u32 firstBar, u32 lastBar, u32 voice, u32* madeUnique,
                         char* error, u32 size) {
    // Goes voice by voice in two steps: first it cuts repeating clips so that the passes inside
    // the range stand alone, then it gives clips that still share content their own copy. The
    // order matters, because the pieces of a cut repeat still share one content. A failure can
    // come after some cuts, which the caller must roll back.
    Document& doc = *editor.document;
    *madeUnique = 0;
    if (trackIndex >= doc.tracks.count) return false;
    u32 trackId = doc.tracks[trackIndex].id;
    i64 from = doc.meter.barStart(firstBar);
    i64 to = doc.meter.barStart(lastBar + 1);
    u32 voices = trackVoiceCount(doc, trackId);
    // Runs on across all voices and clips, so kMaxRepeatCuts limits the whole call and not each
    // clip.
    u64 cuts = 0;
    for (u32 v = 0; v < voices; ++v) {
        if (voice != 0 && v != voice - 1) continue;
        u32 voiceId = trackVoice(doc, trackId, v);
        u32 ids[kMaxGathered];
        u32 n = gatherInstances(doc, voiceId, from, to, ids);
        for (u32 i = 0; i < n; ++i) {
            const ClipInstance* inst = doc.instance(ids[i]);
            if (!inst) continue;
            const DocContent* content = doc.content(inst->contentId);
            i64 length = content ? content->length : 0;
            i64 span = doc.spanOf(*inst);
            // A clip no longer than its content plays it once at most and has no boundary to cut.
            if (length <= 0 || span <= length) continue;
            // Copied out with length, so that the loop below needn't read inst again after a split
            // has changed the instances.
            i64 start = inst->start;
            // Boundaries start + k * length for k = 1 .. (span - 1) / length;
            // only those next to the range are cut, the last first.
            i64 kLast = (span - 1) / length;
            // kHigh and kLow bracket the boundaries worth testing, so a long repeat isn't walked
            // in full. Take 8 passes of 3840 ticks from tick 0 and the range 7680..15360: kLast is
            // 30719 / 3840 = 7, kHigh is 19200 / 3840 = 5 and kLow is 3840 / 3840 = 1.
            i64 kHigh = to + length - start > 0 ? (to + length - start) / length : 0;
            i64 kLow = from - length - start > 0 ? (from - length - start) / length : 1;
            if (kHigh > kLast) kHigh = kLast;
            if (kLow < 1) kLow = 1;
            // Adds the candidates before any of them is cut, so a clip that would pass the limit
            // is refused before its first split.
            if (kHigh >= kLow) cuts += u64(kHigh - kLow) + 1;
            if (cuts > kMaxRepeatCuts) {
                if (error && size)
                    std::snprintf(error, size, "the repeat at bar %u couldn't be cut there",
                                  shownBar(doc, doc.meter.barAt(start + kLow * length)));
                return false;
            }
            // Runs from the last boundary down because the same id is split each time: it has to
            // go on holding the earlier passes for the next, smaller b.
            for (i64 k = kHigh; k >= kLow; --k) {
                i64 b = start + k * length;
                // A boundary is cut when the pass ending at it or the pass starting at it overlaps
                // the range. In the example above k = 5 and k = 1 touch the range on neither side
                // and are skipped, while k = 4, 3 and 2 are cut at 15360, 11520 and 7680.
                bool endsHere = b - length < to && from < b;
                bool startsHere = b < to && from < b + length;
                if (!endsHere && !startsHere) continue;
                if (splitClip(editor, ids[i], b, nullptr) != kEditDone) {
                    if (error && size)
                        std::snprintf(error, size, "the repeat at bar %u couldn't be cut there",
                                      shownBar(doc, doc.meter.barAt(b)));
                    return false;
                }
            }
        }
        // Gathered again, since the splits have made clips that the first list doesn't hold.
        n = gatherInstances(doc, voiceId, from, to, ids);
        for (u32 i = 0; i < n; ++i) {
            const ClipInstance* inst = doc.instance(ids[i]);
            // The count is taken afresh for each clip: of two clips sharing content only with each
            // other, the first gets a copy, and the second is then alone with the old content and
            // is left as it is.
            if (!inst || linkedInstanceCount(doc, ids[i]) <= 1) continue;
            // Kept for the error sentence, because inst may no longer be valid after the edit.
            i64 start = inst->start;
            if (makeClipUnique(editor, ids[i]) != kEditDone) {
                if (error && size)
                    std::snprintf(error, size, "the clip at bar %u couldn't be made unique",
                                  shownBar(doc, doc.meter.barAt(start)));
                return false;
            }
            ++*madeUnique;
        }
    }
    return true;
}

// --- Track ops ---------------------------------------------------------------------------------

bool addTrackOp(OpCall& call) {
    // Tries the tunings, the built-in words and the hook in turn, and stops adding once one of
    // them knows the word.
    Editor& editor = *call.editor;
    Document& doc = *editor.document;
    const char* name = call.op->str("name", "");
    if (!name[0]) return refuse(call, "\"name\": the track's name");
    // Left out it is a guitar; a value that is no word matches nothing.
    JsonValue* instrument = call.op->get("instrument");
    const char* word = !instrument ? "guitar" : instrument->kind == kJsonString ? instrument->string : "";
    u32 trackId = 0;
    bool known = false;
    u32 result = kEditBadArgument;
    for (const TuningWord& t : kStrings) {
        if (caseCompare(t.word, word) != 0) continue;
        known = true;
        result = addTrack(editor, name, t.preset, &trackId);
        break;
    }
    for (const InstrumentWord& w : kInstrumentWords) {
        // The test of known also ends the search after a match, so one op can't add two tracks.
        if (known || caseCompare(w.word, word) != 0) continue;
        known = true;
        result = w.kind == kWordDrums ? addDrumTrack(editor, name, DrumKitId(w.value), &trackId)
                                      : addKeysTrack(editor, name, w.value, kKeysLow, kKeysHigh, &trackId);
    }
    if (!known && gInstrumentHook.addTrack && gInstrumentHook.addTrack(editor, name, word, &trackId)) {
        known = true;
        result = kEditDone;
    }
    // The new track is looked up by id because the answer needs its place, for the label and for
    // the name as the document now holds it.
    i32 index = trackIndexOf(doc, trackId);
    // One refusal covers an unknown word and a known word whose track couldn't be added.
    if (!known || result != kEditDone || index < 0) {
        char names[1400];
        // Set to empty first, since without a names hook nothing else would fill the buffer before
        // it is printed.
        names[0] = 0;
        if (gInstrumentHook.names) gInstrumentHook.names(names, sizeof names);
        return refuse(call,
                      "instrument \"%s\": a tuning (guitar, drop d, drop c, half step down, d standard, 7-string, "
                      "8-string, baritone, bass, bass 5), keys, kit, or an instrument: %s",
                      word, names[0] ? names : "(none in this build)");
    }
    ++call.report->structural;
    textAddf(*call.text, " · t%u \"%s\"", trackLabel(doc, u32(index)), doc.tracks[u32(index)].name);
    return true;
}

bool makeUniqueOp(OpCall& call) {
    Document& doc = *call.editor->document;
    u32 trackIndex = 0, first = 0, last = 0;
    if (!opTrack(call, &trackIndex) || !opBars(call, &first, &last)) return false;
    u32 label = trackLabel(doc, trackIndex);
    u32 voices = trackVoiceCount(doc, doc.tracks[trackIndex].id);
    // Left out, the voice is 0 and stands for all voices. The range check below comes before the
    // cast to u32, so a negative number can't turn into a large voice.
    i64 voice = opInteger(call.op, "voice", 0);
    if (voice < 0 || voice > i64(voices))
        return refuse(call, "voice %lld: t%u has %u voice%s", (long long)voice, label, voices, plural(voices));
    u32 made = 0;
    // The helper gets the call's own error buffer, so its sentence is passed on without another
    // refuse.
    if (!agentMakeUniqueBars(*call.editor, trackIndex, first, last, u32(voice), &made, call.error, call.size))
        return false;
    u32 a = shownBar(doc, first), b = shownBar(doc, last);
    if (made) {
        ++call.report->structural;
        textAddf(*call.text, " · %u clip%s made unique on t%u in bars %u-%u: write there now", made, plural(made),
                 label, a, b);
    } else {
        textAddf(*call.text, " · t%u's clips in bars %u-%u were already their own", label, a, b);
    }
    return true;
}

// Passes the op to the installed compose function as a tool name and JSON text, and puts its
// answer into the op's text or into the refusal.
bool composeOp(OpCall& call) {
    ComposeOpFn hook = agentComposeOp();
    if (!hook) return refuse(call, "this build of Kivo has no compose tools");
    const char* tool = call.op->str("tool", "");
    Allocator* alloc = call.editor->document->alloc;
    Array<char> args, answer;
    args.init(alloc);
    answer.init(alloc);
    JsonValue* a = call.op->get("args");
    // Arguments that are missing or aren't an object are handed over as an empty object, so the
    // tool always receives one.
    if (a && a->kind == kJsonObject) {
        jsonValueText(args, a);
    } else {
        textAdd(args, "{}");
    }
    bool ok = hook(*call.editor, tool, textCStr(args), answer);
    // Points into answer, which is why both arrays are released only after the text has been used.
    const char* said = textCStr(answer);
    if (ok) {
        // A successful tool counts as a structural change unless it is one of these two.
        if (std::strcmp(tool, "set_smart") != 0 && std::strcmp(tool, "vary") != 0) ++call.report->structural;
        textAdd(*call.text, " · ");
        textAdd(*call.text, said);
    } else {
        refuse(call, "%s", said[0] ? said : "refused");
    }
    args.release();
    answer.release();
    return ok;
}

namespace {

// "C", "L40", "r20", "12" as read_mix writes a pan; false for anything else.
bool panOfText(const char* text, i64* pan) {
    // The bare centre letter is taken first; what follows needs at least one digit, so "L" alone
    // is refused.
    if (std::strcmp(text, "C") == 0 || std::strcmp(text, "c") == 0) {
        *pan = 0;
        return true;
    }
    // Left is negative: "L40" gives -40, while "r20" and "12" give 20 and 12. A minus sign isn't
    // read, so "-5" is refused.
    i64 sign = 1;
    if (*text == 'L' || *text == 'l') sign = -1;
    if (*text == 'L' || *text == 'l' || *text == 'R' || *text == 'r') ++text;
    if (*text < '0' || *text > '9') return false;
    // n stops growing at six digits, so a long number can't overflow. It is still far outside the
    // pan range and is refused by setTrackOp.
    i64 n = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (n < 100000) n = n * 10 + (*text - '0');
    if (*text) return false;
    *pan = sign * n;
    return true;
}

// One left-hand voice word: "v2", "V2" or "2" gives the voice's bit; "none"
// and "" give none. False for anything else.
bool handVoice(const char* word, u32 voices, u32* bits) {
    // Returns without touching *bits. The caller sets it to 0 and lets the words of a list add to
    // it: "v1" and "v3" give 1 | 4 = 5.
    if (!word[0] || std::strcmp(word, "none") == 0) return true;
    const char* p = word;
    if (*p == 'v' || *p == 'V') ++p;
    // Exactly one digit from 1 to 8 may follow, so "v10" is refused. For a lone "v" the first test
    // already fails on the terminator, and p[1] is never read.
    if (p[0] < '1' || p[0] > '8' || p[1]) return false;
    u32 n = u32(p[0] - '0');
    if (n > voices) return false;
    *bits |= 1u << (n - 1);
    return true;
}

}  // namespace

// Each member is optional and is applied as soon as it has been checked, in the order name, capo,
// volume, pan, left hand. A bad pan is therefore refused after the volume has been set, and the
// caller's rollback has to restore it.
bool setTrackOp(OpCall& call) {
    Editor& editor = *call.editor;
    Document& doc = *editor.document;
    JsonValue* op = call.op;
    u32 trackIndex = 0;
    if (!opTrack(call, &trackIndex)) return false;
    // The id and kind are copied so that the later steps don't depend on a reference into the
    // track array while edits run.
    const u32 trackId = doc.tracks[trackIndex].id;
    const u8 kind = doc.tracks[trackIndex].kind;
    const char* name = op->str("name", "");
    if (name[0] && renameTrack(editor, trackId, name) != kEditDone) return refuse(call, "that name can't be given");
    JsonValue* capo = op->get("capo");
    if (capo && capo->kind == kJsonNumber) {
        if (kind != kKindStrings) return refuse(call, "a capo is for strings");
        if (!numberIn(capo, 0, 12)) return refuse(call, "capo %g: 0 to 12", capo->number);
        if (setTrackCapo(editor, trackId, int(capo->number)) != kEditDone) return refuse(call, "the capo can't go there");
    }
    if (given(op, "volume")) {
        JsonValue* v = op->get("volume");
        if (!numberIn(v, 0, 127))
            return refuse(call, "volume: 0-127 (100 is unity, 0 dB; read_mix says each track's)");
        // Rounded, not cut: 99.5 becomes 100. The range was checked before, so the result stays
        // within 0 to 127.
        int volume = int(std::lround(v->number));
        if (setTrackVolume(editor, trackId, volume) != kEditDone) return refuse(call, "the volume can't be set");
        textAddf(*call.text, " · volume %d", volume);
    }
    if (given(op, "pan")) {
        JsonValue* v = op->get("pan");
        // 1000 lies outside the pan range and stands for "not read": a wrong kind, an oversized
        // number or unreadable text all end in the one refusal below.
        i64 pan = 1000;
        if (v->kind == kJsonNumber && numberIn(v, -100000, 100000)) {
            pan = std::llround(v->number);
        } else if (v->kind == kJsonString && !panOfText(v->string, &pan)) {
            pan = 1000;
        }
        // The range isn't symmetric: "L64" is accepted and "R64" is refused.
        if (pan < -64 || pan > 63)
            return refuse(call,
                          "pan: -64 (left) to 63 (right), 0 centre, or as read_mix says it (\"L40\", \"R20\", \"C\")");
        if (setTrackPan(editor, trackId, int(pan)) != kEditDone) return refuse(call, "the pan can't be set");
        // Answers in the form panOfText reads, so -40 is reported as "L40" and can be sent back
        // unchanged.
        if (pan == 0) {
            textAdd(*call.text, " · pan C");
        } else {
            textAddf(*call.text, " · pan %s%lld", pan < 0 ? "L" : "R", (long long)(pan < 0 ? -pan : pan));
        }
    }
    // Tested for presence only, so an explicit null isn't the same as leaving it out: it reaches
    // the last branch and is refused.
    if (JsonValue* hands = op->get("left_hand")) {
        if (kind != kKindKeys) return refuse(call, "left_hand is a keys track's");
        u32 voices = trackVoiceCount(doc, trackId);
        // Stays 0 for an empty list or "none", which sets the hands without a voice of their own
        // for the left.
        u32 bits = 0;
        bool ok = true;
        if (hands->kind == kJsonString) {
            ok = handVoice(hands->string, voices, &bits);
        } else if (hands->kind == kJsonArray) {
            for (const JsonValue* w = hands->child; w && ok; w = w->next)
                ok = w->kind == kJsonString && handVoice(w->string, voices, &bits);
        } else {
            ok = false;
        }
        if (!ok)
            return refuse(call,
                          "left_hand: the voices the left hand plays (\"v2\", [\"v2\"]; t%u has %u voice%s; [] "
                          "splits at middle C)",
                          trackLabel(doc, trackIndex), voices, plural(voices));
        // Voice 8 gives bit 128, so all eight voices together make 255 and just fit the u8.
        if (bits > 0xFF || setKeysHands(editor, trackId, u8(bits)) != kEditDone)
            return refuse(call, "the hands couldn't be set");
    }
    return true;
}

// --- Song ops ------------------------------------------------------------------------------------

bool tempoOp(OpCall& call) {
    // Handles three forms: a plain change at a bar, a change with its ramp switched on or off, and
    // a full ramp to a second bar and tempo. The last one writes both ends itself and returns
    // early.
    Editor& editor = *call.editor;
    Document& doc = *editor.document;
    JsonValue* op = call.op;
    u32 bar = 0;
    if (!barOf(doc, op, "bar", &bar, call.error, call.size)) return false;
    i64 from = doc.meter.barStart(bar);
    // Either member is enough to ask for a full ramp; the other is then required and refused when
    // missing.
    bool toGiven = given(op, "to_bpm") || given(op, "to_bar");
    JsonValue* bpmV = op->get("bpm");
    JsonValue* rampV = op->get("ramp");
    double bpm = 0;
    if (bpmV && bpmV->kind == kJsonNumber) {
        bpm = bpmV->number;
    } else if (given(op, "to_bpm") || rampV) {
        // With a ramp but no bpm, the tempo already in force at the bar is used. Otherwise bpm
        // stays 0 and the range check refuses it.
        bpm = doc.tempo.bpmAt(from);
    }
    if (!(bpm >= 20 && bpm <= 400)) return refuse(call, "bpm %g: 20 to 400", bpm);
    if (toGiven) {
        u32 toBar = 0;
        if (!barOf(doc, op, "to_bar", &toBar, call.error, call.size))
            return refuse(call,
                          "to_bar: the bar the ramp arrives at to_bpm (a ritardando into bar 33: \"bar\": 29, "
                          "\"to_bar\": 33, \"to_bpm\": 72)");
        JsonValue* toBpmV = op->get("to_bpm");
        double toBpm = toBpmV && toBpmV->kind == kJsonNumber ? toBpmV->number : 0;
        if (!(toBpm >= 20 && toBpm <= 400)) return refuse(call, "to_bpm %g: 20 to 400", toBpm);
        if (toBar <= bar) return refuse(call, "to_bar %u: after bar %u", shownBar(doc, toBar), shownBar(doc, bar));
        i64 to = doc.meter.barStart(toBar);
        // The changes strictly between the two bars give way to the ramp.
        for (u32 i = doc.tempo.events.count; i-- > 0;) {
            i64 tick = doc.tempo.events[i].tick;
            if (tick > from && tick < to && removeTempo(editor, tick) != kEditDone)
                return refuse(call, "the tempo can't ramp there");
        }
        // The ramp comes last because it belongs to the tempo change at from, which the first call
        // puts there.
        if (setTempo(editor, from, bpm) != kEditDone || setTempo(editor, to, toBpm) != kEditDone ||
            setTempoRamp(editor, from, true) != kEditDone)
            return refuse(call, "the tempo can't ramp there");
        // The ramp fills the bars before the target: from 29 to 33 it reads "over bars 29-32" and
        // "held from bar 33".
        textAddf(*call.text, " · %g → %g bpm over bars %u-%u (%s), held from bar %u", bpm, toBpm, shownBar(doc, bar),
                 shownBar(doc, toBar - 1), toBpm < bpm ? "a ritardando" : "an accelerando", shownBar(doc, toBar));
        return true;
    }
    if (setTempo(editor, from, bpm) != kEditDone) return refuse(call, "the tempo can't change there");
    if (rampV && rampV->kind == kJsonBoolean) {
        bool ramp = rampV->boolean != 0;
        if (setTempoRamp(editor, from, ramp) != kEditDone) return refuse(call, "the tempo can't ramp there");
        if (ramp) {
            const TempoEvent* next = nullptr;
            // The first change after from is taken as the ramp's target, which relies on the
            // events being in tick order.
            for (const TempoEvent& e : doc.tempo.events)
                if (e.tick > from) {
                    next = &e;
                    break;
                }
            if (next) {
                textAddf(*call.text, " · %g → %g bpm by bar %u", bpm, next->bpm, shownBar(doc, doc.meter.barAt(next->tick)));
            } else {
                textAdd(*call.text, " · no later tempo change to ramp to: it holds (give to_bar and to_bpm)");
            }
        }
    }
    return true;
}

bool meterOp(OpCall& call) {
    Document& doc = *call.editor->document;
    u32 bar = 0;
    if (!barOf(doc, call.op, "bar", &bar, call.error, call.size)) return false;
    i64 n = opInteger(call.op, "n", 0);
    i64 d = opInteger(call.op, "d", 0);
    // The i64 values are limited before the casts, otherwise 4294967300 would turn into 4 and pass
    // as valid.
    if (n < 1 || n > 99 || d < 1 || d > 32 || !MeterMap::isValid(u32(n), u32(d)))
        return refuse(call, "%lld/%lld isn't a time signature", (long long)n, (long long)d);
    if (setMeter(*call.editor, bar, u32(n), u32(d)) != kEditDone)
        return refuse(call, "the time signature can't change there");
    return true;
}

bool keyOp(OpCall& call) {
    Document& doc = *call.editor->document;
    u32 bar = 0;
    if (!barOf(doc, call.op, "bar", &bar, call.error, call.size)) return false;
    const char* text = call.op->str("key", "");
    int fifths = 0;
    bool minor = false;
    if (!parseKeyName(text, &fifths, &minor)) return refuse(call, "\"%s\" isn't a key (E, F#m, Bb, C minor)", text);
    if (setKeySignature(*call.editor, bar, fifths, minor) != kEditDone) return refuse(call, "the key can't change there");
    return true;
}

bool markerOp(OpCall& call) {
    Document& doc = *call.editor->document;
    u32 bar = 0;
    if (!barOf(doc, call.op, "bar", &bar, call.error, call.size)) return false;
    const char* name = call.op->str("name", "");
    if (!name[0]) return refuse(call, "\"name\": the section's name");
    // Markers are placed by tick, so the bar is converted here, while the meter and key edits take
    // the bar index itself.
    if (addMarker(*call.editor, doc.meter.barStart(bar), name, 0, nullptr) != kEditDone)
        return refuse(call, "a marker can't go there");
    return true;
}

bool chordsOp(OpCall& call) {
    Document& doc = *call.editor->document;
    u32 bar = 0;
    if (!barOf(doc, call.op, "bar", &bar, call.error, call.size)) return false;
    const char* text = call.op->str("text", "");
    // True means a problem was found, with the sentence already written. Checking first keeps an
    // unreadable chart from leaving a seeded Chords track behind.
    if (chordChartProblem(text, call.error, call.size)) return false;
    // Comes before the new chart is written, so that the chords the song already has are on the
    // track beside it.
    if (seedChordsFromSong(*call.editor) != kEditDone)
        return refuse(call, "the song's chords couldn't be put on a Chords track");
    u32 bars = 0;
    // A chart that fills no bar is refused as well, although the edit itself reported success.
    if (writeChordChart(*call.editor, bar, text, &bars) != kEditDone || bars == 0)
        return refuse(call, "those chords couldn't be read (\"| Am7 . D7 . | G |\": a box per beat)");
    textAddf(*call.text, " · %u bars", bars);
    return true;
}

bool insertBarsOp(OpCall& call) {
    Document& doc = *call.editor->document;
    u32 at = 0;
    if (!barOf(doc, call.op, "at", &at, call.error, call.size)) return false;
    i64 count = opInteger(call.op, "count", 0);
    if (count < 1 || count > 64) return refuse(call, "count %lld: 1 to 64", (long long)count);
    // Bars go in before a bar the song has: past its end nothing follows to
    // move along, and the song would stay as long as it was.
    const u32 bars = songBarCount(doc);
    if (at >= bars)
        return refuse(call, "bar %d is past the song's end (bars %d-%d): insert before one of those, or write or copy "
                      "into the bars after it",
                      int(shownBar(doc, at)), int(shownBar(doc, 0)), int(shownBar(doc, bars - 1)));
    // The length check after this can still refuse, and by then the bars are in, so that refusal
    // depends on the caller's rollback.
    if (insertBars(*call.editor, at, u32(count)) != kEditDone)
        return refuse(call, "bars can't be inserted there (a recording pinned past it?)");
    // The song is as long as what is in it: with nothing from the bar on to
    // move along, new bars leave it as it was, and "ok" would say otherwise.
    if (songBarCount(doc) <= bars)
        return refuse(call,
                      "nothing is written from bar %d on, so inserted bars leave the song %u bar%s long (a song is as "
                      "long as what's in it): write or copy into the bars past its end to lengthen it",
                      int(shownBar(doc, at)), bars, bars == 1 ? "" : "s");
    ++call.report->structural;
    return true;
}

bool deleteBarsOp(OpCall& call) {
    Document& doc = *call.editor->document;
    u32 from = 0, to = 0;
    if (!barOf(doc, call.op, "from", &from, call.error, call.size)) return false;
    if (!barOf(doc, call.op, "to", &to, call.error, call.size)) return false;
    // Must come before the count below: with to smaller than from the unsigned subtraction would
    // wrap to a huge number.
    if (to < from) return refuse(call, "\"to\" before \"from\"");
    // Both ends are included: indices 4 to 7 delete 7 - 4 + 1 = 4 bars.
    if (deleteBars(*call.editor, from, to - from + 1) != kEditDone) return refuse(call, "those bars can't be deleted");
    ++call.report->structural;
    return true;
}

}  // namespace vx
