/*
 * Turns the words used for parts into table rows and numbers, and reads a meaning back out of
 * tracks that exist. Constant tables pair instrument, tuning, role and Smart style words with
 * values; the lookups scan them from the top, so row order decides between rows that would both
 * match. makeInstrumentTrack carries a row through to a new track: its kind picks the edit call,
 * then come program and built-in patch. roleOfTrack goes the other way, from name, program or
 * tuning to a role. The hook at the end hands four wrappers to the agent ops, which reach the
 * instrument table through them.
 */
#include "core/agent/compose/Vocabulary.h"

#include <cstdio>
#include <cstring>

#include "core/agent/compose/Compose.h"
#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "core/edit/DefaultMix.h"
#include "core/edit/Editor.h"
#include "core/edit/PatchPresets.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx::compose {

// The index is the role number. kDefaultInstrument runs in the same order, and kHints and
// roleOfTrack hold these numbers as literals, so a role can't be moved or inserted without
// changing all of them.
const char* const kRoleNames[kRoleCount] = {"drums", "bass",  "rhythm",  "keys",   "pad",
                                            "lead",  "melody", "strings", "horns", "percussion"};

// Row order matters where rows share a kind and program, because instrumentForProgram takes the
// first. Several rows are the same instrument under another spelling, and each spelling that needs
// a patch has its own line in kInstrumentSounds.
const Instrument kInstruments[kInstrumentCount] = {
    {"guitar", kInstrumentFretted, 27, 0, 40, 86},
    {"electric guitar", kInstrumentFretted, 27, 0, 40, 86},
    {"clean guitar", kInstrumentFretted, 27, 0, 40, 86},
    {"overdrive guitar", kInstrumentFretted, 29, 0, 40, 86},
    {"distortion guitar", kInstrumentFretted, 30, 0, 40, 86},
    {"jazz guitar", kInstrumentFretted, 26, 0, 40, 86},
    {"acoustic guitar", kInstrumentFretted, 25, 0, 40, 86},
    {"nylon guitar", kInstrumentFretted, 24, 0, 40, 83},
    {"12-string", kInstrumentFretted, 25, 0, 40, 86},
    {"12-string guitar", kInstrumentFretted, 25, 0, 40, 86},
    {"twelve string", kInstrumentFretted, 25, 0, 40, 86},
    {"twelve-string guitar", kInstrumentFretted, 25, 0, 40, 86},
    {"12-string acoustic", kInstrumentFretted, 25, 0, 40, 86},
    {"12-string electric", kInstrumentFretted, 27, 0, 40, 86},
    {"bass", kInstrumentFretted, 33, 3, 28, 67},
    {"pick bass", kInstrumentFretted, 34, 3, 28, 67},
    {"fretless bass", kInstrumentFretted, 35, 3, 28, 67},
    {"slap bass", kInstrumentFretted, 36, 3, 28, 67},
    {"upright bass", kInstrumentFretted, 32, 3, 28, 62},
    {"5-string bass", kInstrumentFretted, 33, 4, 23, 67},
    {"synth bass", kInstrumentKeys, 38, 0, 24, 60},
    {"piano", kInstrumentKeys, 0, 0, 21, 108},
    {"electric piano", kInstrumentKeys, 4, 0, 28, 103},
    {"wurlitzer", kInstrumentKeys, 5, 0, 33, 96},
    {"clavinet", kInstrumentKeys, 7, 0, 29, 89},
    {"organ", kInstrumentKeys, 16, 0, 24, 96},
    {"rock organ", kInstrumentKeys, 18, 0, 24, 96},
    {"vibraphone", kInstrumentKeys, 11, 0, 53, 89},
    {"marimba", kInstrumentKeys, 12, 0, 45, 96},
    {"glockenspiel", kInstrumentKeys, 9, 0, 79, 108},
    {"harp", kInstrumentKeys, 46, 0, 24, 103},
    {"strings", kInstrumentKeys, 48, 0, 28, 103},
    {"violin", kInstrumentKeys, 40, 0, 55, 103},
    {"cello", kInstrumentKeys, 42, 0, 36, 76},
    {"timpani", kInstrumentKeys, 47, 0, 36, 60},
    {"accordion", kInstrumentKeys, 21, 0, 53, 89},
    {"harmonica", kInstrumentKeys, 22, 0, 60, 84},
    {"slow strings", kInstrumentKeys, 49, 0, 28, 103},
    {"synth strings", kInstrumentKeys, 50, 0, 28, 103},
    {"choir", kInstrumentKeys, 52, 0, 41, 84},
    {"voice", kInstrumentKeys, 53, 0, 45, 81},
    {"brass", kInstrumentKeys, 61, 0, 40, 84},
    {"trumpet", kInstrumentKeys, 56, 0, 54, 86},
    {"trombone", kInstrumentKeys, 57, 0, 40, 72},
    {"french horn", kInstrumentKeys, 60, 0, 34, 77},
    {"alto sax", kInstrumentKeys, 65, 0, 49, 81},
    {"tenor sax", kInstrumentKeys, 66, 0, 44, 76},
    {"flute", kInstrumentKeys, 73, 0, 60, 96},
    {"clarinet", kInstrumentKeys, 71, 0, 50, 91},
    {"synth", kInstrumentKeys, 81, 0, 24, 108},
    {"pad", kInstrumentKeys, 89, 0, 36, 96},
    {"lute", kInstrumentFretted, 24, 0, 40, 83},
    {"recorder", kInstrumentKeys, 74, 0, 65, 98},
    {"pan flute", kInstrumentKeys, 75, 0, 60, 96},
    {"ocarina", kInstrumentKeys, 79, 0, 60, 89},
    {"piccolo", kInstrumentKeys, 72, 0, 74, 108},
    {"whistle", kInstrumentKeys, 78, 0, 74, 100},
    {"tin whistle", kInstrumentKeys, 78, 0, 74, 100},
    {"penny whistle", kInstrumentKeys, 78, 0, 74, 100},
    {"oboe", kInstrumentKeys, 68, 0, 58, 91},
    {"bassoon", kInstrumentKeys, 70, 0, 34, 75},
    {"fiddle", kInstrumentKeys, 110, 0, 55, 100},
    {"viola", kInstrumentKeys, 41, 0, 48, 91},
    {"double bass", kInstrumentKeys, 43, 0, 28, 67},
    {"tuba", kInstrumentKeys, 58, 0, 28, 65},
    {"church organ", kInstrumentKeys, 19, 0, 24, 96},
    {"tubular bells", kInstrumentKeys, 14, 0, 60, 77},
    {"bells", kInstrumentKeys, 14, 0, 60, 77},
    {"chimes", kInstrumentKeys, 14, 0, 60, 77},
    {"tubular bell", kInstrumentKeys, 14, 0, 60, 77},
    {"church bell", kInstrumentKeys, 14, 0, 43, 72},
    {"church bells", kInstrumentKeys, 14, 0, 43, 72},
    {"dulcimer", kInstrumentKeys, 15, 0, 48, 96},
    {"bagpipe", kInstrumentKeys, 109, 0, 55, 77},
    {"celesta", kInstrumentKeys, 8, 0, 60, 108},
    {"music box", kInstrumentKeys, 10, 0, 60, 96},
    {"xylophone", kInstrumentKeys, 13, 0, 65, 108},
    {"drums", kInstrumentDrums, 0, 0, 0, 127},
    {"percussion", kInstrumentDrums, 0, 1, 0, 127},
};

namespace {

// By role number. Each entry is spelled as a row of kInstruments, so instrumentByName finds it.
const char* const kDefaultInstrument[kRoleCount] = {"drums", "bass",    "guitar",  "electric piano", "pad",
                                                    "guitar", "synth", "strings", "brass",          "percussion"};

// What the value means depends on the table: a tuning preset in kTunings, a role in kHints, a
// Smart style in kAliases.
struct Word {
    const char* word;
    int value;
};

// The values are tuning preset numbers, which makeInstrumentTrack casts to TuningPreset. The two
// bass entries, 3 and 4, are the numbers the bass rows of kInstruments carry in their tuning
// column.
const Word kTunings[] = {
    {"standard", 0}, {"drop d", 1},   {"7-string", 2},        {"half down", 5},       {"d standard", 6},
    {"drop c", 7},   {"7-string drop a", 8}, {"8-string", 9}, {"baritone", 11}, {"baritone drop g", 12},
    {"bass", 3},     {"5-string bass", 4},
};

// Both names are compared with strcmp, so letter case counts: the first against a kInstruments
// row, the second against the built-in patch presets.
struct Sound {
    const char* instrument;
    const char* preset;
};
const Sound kInstrumentSounds[] = {
    {"12-string", "12-String Acoustic"},
    {"12-string guitar", "12-String Acoustic"},
    {"twelve string", "12-String Acoustic"},
    {"twelve-string guitar", "12-String Acoustic"},
    {"12-string acoustic", "12-String Acoustic"},
    {"12-string electric", "12-String Electric, Jangle"},
    {"tubular bells", "Tubular Bells"},
    {"bells", "Tubular Bells"},
    {"chimes", "Tubular Bells"},
    {"tubular bell", "Tubular Bells"},
    {"church bell", "Church Bell"},
    {"church bells", "Church Bell"},
};

// Words in a track's lower-cased name and the role each gives, first match.
const Word kHints[] = {
    {"bass", 1},   {"pad", 4},    {"lead", 5},   {"solo", 5},  {"hook", 5},  {"melody", 6}, {"vocal", 6},
    {"tune", 6},   {"chant", 6},  {"fiddle", 6}, {"string", 7}, {"horn", 8}, {"brass", 8},  {"sax", 8},
    {"rhythm", 2}, {"keys", 3},   {"piano", 3},  {"organ", 3},  {"arp", 3},
};

// Tried after the styles' own names, so an alias spelled like a style name would never be reached.
// The escaped bytes are the UTF-8 form of ã, listed beside the plain spelling.
const Word kAliases[] = {
    {"jazz", 3},          {"swing", 3},         {"blues", 6},          {"shuffle", 6},       {"bossa", 4},
    {"hip-hop", 12},      {"hiphop", 12},       {"dnb", 19},           {"drum and bass", 19}, {"6/8", 23},
    {"six-eight", 23},    {"6/8 ballad", 23},   {"drift phonk", 24},   {"funk carioca", 25}, {"carioca", 25},
    {"baile funk", 25},   {"tamborzao", 25},    {"tamborz\xC3\xA3o", 25}, {"fingerstyle", 26}, {"finger picking", 26},
    {"arpeggio", 26},     {"arpeggios", 26},    {"travis", 27},        {"strings", 28},      {"string", 28},
    {"section", 28},      {"orchestral strings", 28}, {"choir", 29},   {"organum", 29},      {"gregorian", 29},
    {"pad", 30},          {"pads", 30},         {"bells", 30},
};

// The limit of 47 leaves the last byte of the buffer for the terminator the loop stops at. Only A
// to Z change; bytes of accented UTF-8 letters stay as they are.
void lowerCopy(char out[48], const char* text) {
    cutCopy(out, text, 47);
    for (char* p = out; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
}

}  // namespace

// Negative numbers give "" too, so the -1 of roleByName can be passed straight in.
const char* roleName(int role) { return role >= 0 && role < int(kRoleCount) ? kRoleNames[role] : ""; }

int roleByName(const char* text) {
    for (u32 i = 0; i < kRoleCount; ++i)
        if (equalsNoCase(kRoleNames[i], text)) return int(i);
    return -1;
}

// A role outside the table gives "piano", so the answer still names a row of kInstruments.
const char* defaultInstrumentFor(int role) {
    return role >= 0 && role < int(kRoleCount) ? kDefaultInstrument[role] : "piano";
}

int tuningByName(const char* text) {
    for (const Word& w : kTunings)
        if (equalsNoCase(w.word, text)) return w.value;
    return -1;
}

// The whole name must match: "slap" finds nothing, "Slap Bass" finds its row. The pointer goes
// into the constant table and needs no release.
const Instrument* instrumentByName(const char* text) {
    for (const Instrument& row : kInstruments)
        if (equalsNoCase(row.name, text)) return &row;
    return nullptr;
}

const char* instrumentPreset(const Instrument& instrument) {
    for (const Sound& s : kInstrumentSounds)
        if (std::strcmp(s.instrument, instrument.name) == 0) return s.preset;
    return nullptr;
}

// The first row wins. Keys program 14 gives "tubular bells" with its range of 60 to 77, not the
// "church bell" row further down with 43 to 72. A program without a row gives null, which callers
// have to handle.
const Instrument* instrumentForProgram(u8 kind, u8 program) {
    for (const Instrument& row : kInstruments)
        if (row.kind == kind && row.program == program) return &row;
    return nullptr;
}

void instrumentNames(char* buffer, u32 size, bool notesOnly) {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    u32 length = 0;
    for (const Instrument& row : kInstruments) {
        if (notesOnly && row.kind == kInstrumentDrums) continue;
        // The 24 bytes cover ", ", the longest name (20 letters) and the terminator, so a name is
        // not cut in half. Stopping here, not skipping, keeps the list an unbroken run from the
        // top of the table.
        if (length + 24 >= size) break;
        int n = std::snprintf(buffer + length, size - length, "%s%s", length ? ", " : "", row.name);
        // Reached if a longer name is ever added to the table: the text is cut back to the last
        // whole name.
        if (n < 0 || u32(n) >= size - length) {
            buffer[length] = 0;
            break;
        }
        length += u32(n);
    }
}

void instrumentKeysRange(const Instrument& instrument, u8* lowest, u8* highest) {
    // The low end goes down to a C: 28 / 12 * 12 is 24, and a lowest of 36 or more becomes 36. So
    // bassoon, 34 to 75, gets 24 to 75, and glockenspiel, 79 to 108, gets 36 to 95.
    int low = instrument.lowest > 35 ? 36 : instrument.lowest / 12 * 12;
    int high = instrument.highest > 95 ? 95 : instrument.highest;
    // Under two octaves, the range is widened to three. A row of 40 to 55 would start at 36 with
    // 19 between its ends, and so get 36 to 71. Timpani, 36 to 60, has exactly 24 and stays.
    if (high - low < 24) high = low + 35;
    *lowest = u8(low);
    *highest = u8(high);
}

// The tuningPreset argument counts for fretted rows alone; drums take their kit from the row and
// keys have no tuning. When a step after the track's creation fails, its result is returned and
// the new track is not removed here.
u32 makeInstrumentTrack(Editor& editor, const char* name, const Instrument& instrument, u8 tuningPreset,
                        u32* trackId) {
    *trackId = 0;
    u32 result = kEditDone;
    if (instrument.kind == kInstrumentKeys) {
        u8 low = 0, high = 0;
        instrumentKeysRange(instrument, &low, &high);
        result = addKeysTrack(editor, name, instrument.program, low, high, trackId);
    } else if (instrument.kind == kInstrumentDrums) {
        // Returns at once, so the patch lookup below is for keys and fretted rows.
        return addDrumTrack(editor, name, DrumKitId(instrument.tuning), trackId);
    } else {
        result = addTrack(editor, name, TuningPreset(tuningPreset), trackId);
        if (result == kEditDone) result = setTrackProgramAndAmp(editor, *trackId, instrument.program);
    }
    const char* preset = instrumentPreset(instrument);
    if (result != kEditDone || !preset) return result;
    // The preset is looked up by name because applyPatchPreset wants its index. A name that
    // matches no built-in preset leaves the track with its plain program sound and still counts as
    // done.
    for (u32 i = 0, n = builtinPatchPresetCount(); i < n; ++i)
        if (std::strcmp(patchPresetName(i), preset) == 0) return applyPatchPreset(editor, *trackId, i);
    return kEditDone;
}

const Instrument* instrumentOfTrack(const Document&, const Track& track) {
    if (track.kind != kKindKeys) return nullptr;
    return instrumentForProgram(kInstrumentKeys, track.program);
}

// Evidence is taken in a fixed order: a drum track is settled by its kind, then the name decides,
// then a keys track's program, and last a string track's tuning.
int roleOfTrack(const Document&, const Track& track) {
    char name[48];
    lowerCopy(name, track.name);
    if (track.kind == kKindDrums) return track.kit == 1 || std::strstr(name, "perc") ? 9 : 0;
    // The name outranks the sound, and the order of kHints settles a name with two hints: "Lead
    // Vocal" gives 5 because "lead" stands before "vocal".
    for (const Word& h : kHints)
        if (std::strstr(name, h.word)) return h.value;
    if (track.kind == kKindKeys) {
        // Blocks of General MIDI programs counted from 0: 33 gives bass, 48 strings, 61 horns, 73
        // melody, 89 pad. What falls outside the blocks, such as 0 or 16, gives keys.
        u8 p = track.program;
        return p >= 32 && p <= 39 ? 1 : p >= 40 && p <= 55 ? 7 : p >= 56 && p <= 71 ? 8 : p >= 72 && p <= 87 ? 6
               : p >= 88 && p <= 103 ? 4 : 3;
    }
    if (track.kind != kKindStrings) return 3;
    if (track.rowCount == 0) return 2;
    // The lowest string is searched for, so the order of the strings doesn't matter. An open
    // string of 28 makes the track a bass, one of 40 a rhythm part; the limit is 36.
    u8 lowest = 127;
    for (u32 i = 0; i < track.rowCount && i < 16; ++i)
        if (track.tuning[i] < lowest) lowest = track.tuning[i];
    return lowest < 36 ? 1 : 2;
}

int smartStyleByName(const char* text) {
    // 0 means no style, for a null text as well as an unknown word.
    if (!text) return 0;
    for (int s = 1; s <= 31; ++s)
        if (equalsNoCase(smartStyleName(u8(s)), text)) return s;
    for (const Word& a : kAliases)
        if (equalsNoCase(a.word, text)) return a.value;
    return 0;
}

u32 firstVoice(const Document& doc, u32 trackId) {
    return trackVoiceCount(doc, trackId) ? trackVoice(doc, trackId, 0) : 0;
}

// Names are tried before labels, so a track named "2" is found ahead of the one labelled 2. The
// text must not be null.
const Track* trackNamed(const Document& doc, const char* text) {
    for (const Track& t : doc.tracks)
        if (t.kind != kKindChords && equalsNoCase(t.name, text)) return &t;
    const char* p = text;
    // The t is dropped only before a digit from 1 to 9; "tom" keeps it and then fails the number
    // test.
    if ((*p == 't' || *p == 'T') && p[1] >= '1' && p[1] <= '9') ++p;
    u32 number = 0;
    bool good = *p >= '1' && *p <= '9';
    for (; good && *p; ++p) {
        // The limit is tested before the next digit is added, so the number has at most six digits
        // and can't overflow. A stray character after the digits also rejects it: "t2b" is no
        // label.
        if (*p < '0' || *p > '9' || number > 99999) {
            good = false;
            break;
        }
        number = number * 10 + u32(*p - '0');
    }
    if (good)
        for (u32 i = 0; i < doc.tracks.count; ++i)
            if (trackLabel(doc, i) == number) return &doc.tracks[i];
    return nullptr;
}

const Track* trackRef(Ctx& ctx, const JsonValue* value, const char* label) {
    const Document& doc = *ctx.document;
    char text[64] = "";
    if (value && value->kind == kJsonString) {
        cutCopy(text, value->string, 63);
    } else if (value && value->kind == kJsonNumber) {
        char number[64];
        // %g writes 2 as "2", so a number takes the same route as a string. 2.5 becomes "2.5",
        // which is no label.
        std::snprintf(number, sizeof number, "%g", value->number);
        cutCopy(text, number, 63);
    }
    if (text[0]) {
        if (const Track* found = trackNamed(doc, text)) return found;
        char names[400];
        u32 length = 0;
        names[0] = 0;
        for (const Track& t : doc.tracks) {
            // Names are added while at most 339 bytes are used, which leaves 61 or more for the
            // next. One too long even for that is cut by snprintf and ends the list.
            if (t.kind == kKindChords || length > 339) continue;
            int n = std::snprintf(names + length, sizeof names - length, "%s\"%s\"", length ? ", " : "", t.name);
            if (n < 0 || u32(n) >= sizeof names - length) break;
            length += u32(n);
        }
        ctx.error("%s: no track \"%s\" (the song has %s)", label, text, length ? names : "none");
        return nullptr;
    }
    ctx.error("%s: say which track (its name, or t1, t2…)", label);
    return nullptr;
}

}  // namespace vx::compose

namespace vx {

namespace {

// An unknown word and a failed edit both come back as false. The track gets the row's own tuning.
bool addInstrumentTrack(Editor& editor, const char* trackName, const char* word, u32* trackId) {
    const compose::Instrument* row = compose::instrumentByName(word);
    if (!row) return false;
    return compose::makeInstrumentTrack(editor, trackName, *row, row->tuning, trackId) == kEditDone;
}

void allNames(char* out, u32 size) { compose::instrumentNames(out, size, false); }
void noteNames(char* out, u32 size) { compose::instrumentNames(out, size, true); }

// Gives the instrument's playable range, not the wider keyboard range of instrumentKeysRange. On
// false, low and high are left untouched.
bool keysInstrumentRange(const Track& track, int* low, int* high) {
    if (track.kind != kKindKeys) return false;
    const compose::Instrument* row = compose::instrumentForProgram(compose::kInstrumentKeys, track.program);
    if (!row) return false;
    *low = row->lowest;
    *high = row->highest;
    return true;
}

}  // namespace

void composeInstallInstrumentHook() {
    // The braces fill the hook's members by position, so the four functions must stay in the order
    // AgentInstrumentHook declares them.
    agentSetInstrumentHook(AgentInstrumentHook{addInstrumentTrack, allNames, noteNames, keysInstrumentRange});
}

}  // namespace vx
