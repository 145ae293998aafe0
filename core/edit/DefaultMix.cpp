/*
 * Turns General MIDI programs, Guitar Pro sound names and the host's choices into amp nodes, a
 * shared reverb bus, drum kits and sampled instruments. The lookups reduce a program, code or name
 * to a preset index through constant tables, and the builders and edits turn that index into patch
 * rows. applyDefaultSound runs the builders in a fixed order, with instruments last, because an
 * instrument with its own amp sound bypasses the amp an earlier step added. Builders write
 * directly into the document, while the set... functions work through the editor's history. The
 * host's choices are read from the globals at the moment of each call.
 */
#include "core/base/TextScan.h"
#include "core/edit/DefaultMix.h"

#include <cstring>

#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/edit/TrackOps.h"
#include "core/l10n/L10n.h"
#include "core/model/AmpPresets.h"
#include "core/model/Document.h"
#include "core/model/Drums.h"
#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"

namespace vx {

u8 gDefaultSet = 0;
u8 gDefaultSource = kDrumSoundFont;
char gDefaultKey[512];
char gDefaultName[64];
// Indexed by role, 0 to 2. kRoleNone is 3, one past the end, so it has to be ruled out before any
// of these tables is read.
char gInstrumentKey[kInstrumentRoles][512];
char gInstrumentName[kInstrumentRoles][64];
u8 gInstrumentAmped[kInstrumentRoles];

namespace {

L10nSlot gRoomName = l10nSlot("Room");
L10nSlot gChangeInstrumentLabel = l10nSlot("Change Instrument");
L10nSlot gChooseKitLabel = l10nSlot("Choose Kit");

// General MIDI programs (0-based) of the electric guitars.
const struct {
    u8 program;
    const char* preset;  // null: played without an amp
} kProgramAmps[] = {
    {26, "Jazz"},     // jazz guitar
    {27, "Clean"},    // clean guitar
    {28, nullptr},    // muted guitar
    {29, "Crunch"},   // overdriven guitar
    {30, "Hi-Gain Rhythm"},  // distortion guitar
};

// Guitar Pro amp codes, and the preset each plays at drive levels 0 to 4.
struct AmpRow {
    // Compared with the two digits of an "Axx" code, or with the code that a kNames row supplies.
    u8 code;
    // The drive level is the index: code 4 at level 2 gives "Metal", at level 1 "Metal Tight".
    const char* presets[5];
};
const AmpRow kAmps[] = {
    {1, {"Chime", "Blues Lead", "Rock Rhythm", "Hi-Gain Rhythm", "Rock Rhythm"}},
    {2, {"Clean", "Blues Lead", "Rock Rhythm", "Hi-Gain Rhythm", "Rock Rhythm"}},
    {13, {"Clean", "Blues Lead", "Rock Rhythm", "Hi-Gain Rhythm", "Rock Rhythm"}},
    {3, {"Crunch", "Blues Lead", "Rock Rhythm", "Hi-Gain Rhythm", "Rock Rhythm"}},
    {5, {"Crunch", "Blues Lead", "Rock Rhythm", "Hi-Gain Rhythm", "Rock Rhythm"}},
    {14, {"Crunch", "Blues Lead", "Rock Rhythm", "Hi-Gain Rhythm", "Rock Rhythm"}},
    {6, {"Rock Rhythm", "Hi-Gain Rhythm", "Hi-Gain Rhythm", "Metal", "Rock Rhythm"}},
    {4, {"Hi-Gain Rhythm", "Metal Tight", "Metal", "Metal", "Hi-Gain Rhythm"}},
    {7, {"Metal", "Metal Tight", "Metal Boosted", "Metal Boosted", "Metal"}},
    {8, {"Hi-Gain Rhythm", "Metal Tight", "Metal", "Metal Boosted", "Hi-Gain Rhythm"}},
    {9, {"Metal", "Metal Tight", "Metal Boosted", "Metal Boosted", "Metal"}},
};

// Guitar Pro 5 amp models by the start of the sound's name, tried in order so
// that a longer name wins over a shorter one it begins with.
const struct {
    const char* name;
    u8 code;
} kNames[] = {
    {"American Clean", 2},
    {"American Tweed", 3},
    {"British Vintage", 5},
    {"British Stack Clean", 2},
    {"British Stack Dist", 6},
    {"Recti Clean", 2},
    {"Recti Lead", 7},
    {"Top 30", 1},
};

// Words of a Guitar Pro 5 sound name and the drive level they mean, first match
// wins.
const struct {
    // The order of the rows decides, not the order of the words in the name: "Blues Lead" is
    // distortion, because "lead" stands before "blues" here.
    const char* word;
    u32 level;
} kDriveWords[] = {
    {"metal", kDriveMetal},
    {"fuzz", kDriveFuzz},
    {"distortion", kDriveDistortion},
    {"rat", kDriveDistortion},
    {"hard rock", kDriveDistortion},
    {"grunge", kDriveDistortion},
    {"lead", kDriveDistortion},
    {"overdrive", kDriveOverdrive},
    {"screamer", kDriveOverdrive},
    {"blues", kDriveOverdrive},
    {"crunch", kDriveOverdrive},
};

// Send levels of the default mix into its room.
constexpr u8 kDrumSend = 42;
constexpr u8 kKeysSend = 44;
constexpr u8 kOtherSend = 32;
constexpr u8 kBusVolume = 100;
// The General MIDI bass family; bass stays dry in the default room.
constexpr u8 kFirstBassProgram = 32;
constexpr u8 kLastBassProgram = 39;
// Below the low E of a guitar in standard tuning.
constexpr u8 kGuitarLowest = 40;
// A fretted track with fewer strings than this and a lowest string below kGuitarLowest is taken
// for a bass.
constexpr u8 kGuitarStrings = 6;
constexpr u8 kPianoPrograms = 8;
// The last column of AmpRow::presets; the two have to change together.
constexpr u32 kMaxDriveLevel = 4;
// Drum elements that mark a kit the default kit can stand in for.
constexpr u8 kSnareElement = 3;
constexpr u8 kKickElement = 7;

// ASCII only. Digits, spaces and the bytes of accented UTF-8 characters all count as word
// boundaries in containsWord.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBassProgram(u32 program) { return program >= kFirstBassProgram && program <= kLastBassProgram; }

// Two decimal digits after a one-letter prefix, the whole text; -1 otherwise.
int codeNumber(const char* code, char prefix) {
    if (!code || code[0] != prefix) return -1;
    // The tests run left to right and stop at the first failure, so a short text is never read
    // past its terminator: "A1" already fails at code[2].
    if (code[1] < '0' || code[1] > '9' || code[2] < '0' || code[2] > '9' || code[3] != 0) return -1;
    return (code[1] - '0') * 10 + (code[2] - '0');
}

i32 presetOfCode(u32 code, u32 level) {
    // Folding a level above 4 back to 0 keeps the index below within the five presets of a row.
    if (level > kMaxDriveLevel) level = kDriveNone;
    for (const AmpRow& row : kAmps)
        if (row.code == code) return ampPresetIndex(row.presets[level]);
    return kNoGuitarProAmp;
}

// Sets or clears one flag of a track row written straight into the document.
void writeTrackFlag(Document& doc, u32 trackId, u8 flag, bool on) {
    const Track* t = doc.track(trackId);
    // A flag that already has the wanted state causes no write.
    if (!t || ((t->flags & flag) != 0) == on) return;
    Track row = *t;
    row.flags = u8(on ? row.flags | flag : row.flags & ~flag);
    // The change is made on a copy, so a row that fails the check leaves the stored track as it
    // was.
    if (!doc.isTrackRowValid(row)) return;
    doc.writeRow(kTableTracks, row.id, &row, nullptr, nullptr, 0xFFFFFFFFu);
}

// The id of the library entry with `key`, added with `name` when missing.
u32 findOrAddKit(Document& doc, const char* key, const char* name, bool instrument) {
    // An entry that already has this key is reused under its stored name, and no new id is drawn.
    // The result is 0 only when the key is not found and is null or empty, or when the library's
    // add itself answers 0.
    u32 id = doc.kits.findKey(key);
    if (id) return id;
    if (!key || !key[0]) return 0;
    return doc.kits.add(key, name, doc.newId(), instrument);
}

// The default kit applies to a drum track that has a snare or a kick lane.
bool defaultKitApplies(const Document& doc, u32 trackId) {
    if (!(gDefaultSet & 1)) return false;
    const Track* t = doc.track(trackId);
    if (!t || t->kind != kKindDrums) return false;
    // One matching lane is enough. A percussion track with neither element keeps its own source.
    for (u32 lane = 0; lane < t->rowCount && lane < kDrumLaneCount; lane++)
        if (t->laneElements[lane] == kSnareElement || t->laneElements[lane] == kKickElement) return true;
    return false;
}

}  // namespace

// --- Preset lookups ---------------------------------------------------------------------------

i32 ampPresetForProgram(u32 program) {
    // Program 28 has a row with a null preset and gives kNoAmp, the same answer as a program
    // without a row.
    for (const auto& row : kProgramAmps)
        if (row.program == program) return row.preset ? ampPresetIndex(row.preset) : kNoAmp;
    return kNoAmp;
}

u32 guitarProDrive(const char* code) {
    // Malformed text gives -1 here and falls through every range to kDriveNone, as "E00" and "E15"
    // do.
    int n = codeNumber(code, 'E');
    if (n >= 1 && n <= 5) return kDriveOverdrive;
    if (n >= 6 && n <= 9) return kDriveDistortion;
    if (n == 10) return kDriveMetal;
    if (n >= 11 && n <= 14) return kDriveFuzz;
    return kDriveNone;
}

i32 ampPresetForGuitarPro(const char* code, u32 level, bool bass) {
    // For a bass the amp code is not looked at; the drive level alone decides.
    if (bass) return level != kDriveNone ? ampPresetIndex("Bass Drive") : kNoGuitarProAmp;
    int n = codeNumber(code, 'A');
    if (n < 0) return kNoGuitarProAmp;
    // "A06" at level 3 finds the row of code 6 and takes its fourth preset, "Metal".
    return presetOfCode(u32(n), level);
}

bool containsWord(const char* text, const char* word) {
    if (!text || !word || !word[0]) return false;
    size_t length = std::strlen(word);
    for (const char* at = text; *at; at++) {
        // A match may only start where no letter comes before it, so "rat" is not found in
        // "Crate".
        if (at > text && isLetter(at[-1])) continue;
        size_t i = 0;
        while (i < length && at[i] && lowerAscii(at[i]) == lowerAscii(word[i])) i++;
        // When all characters matched, at[length] is at worst the terminator, so reading it is
        // valid. The test keeps "rat" from matching "Ratio".
        if (i == length && !isLetter(at[length])) return true;
    }
    return false;
}

i32 ampPresetForGuitarPro5(const char* name, bool bass) {
    if (!name || !name[0]) return kNoGuitarProAmp;
    const char* dash = std::strstr(name, " - ");
    // A name without " - " keeps this level and so takes the first preset of its amp's row.
    u32 level = kDriveNone;
    if (dash) {
        // Skips the three characters of the separator, so the amp's own name cannot supply a drive
        // word.
        const char* words = dash + 3;
        for (const auto& w : kDriveWords) {
            if (containsWord(words, w.word)) {
                level = w.level;
                break;
            }
        }
    }
    if (bass) {
        // The word "bass" may stand anywhere in the name, but without it a driven sound gets no
        // preset. ampPresetForGuitarPro is less strict and needs only the drive.
        if (level != kDriveNone && containsWord(name, "bass")) return ampPresetIndex("Bass Drive");
        return kNoGuitarProAmp;
    }
    // The comparison respects case and covers only the start of the name. "British Stack Dist -
    // Blues Lead" gives code 6 at level 2, which is "Hi-Gain Rhythm".
    for (const auto& n : kNames)
        if (std::strncmp(name, n.name, std::strlen(n.name)) == 0) return presetOfCode(n.code, level);
    return kNoGuitarProAmp;
}

i32 trackAmpPreset(const Document& doc, u32 trackId) {
    const PatchNode* amp = firstNode(doc, trackId, kProcessorAmp);
    if (!amp || (amp->flags & kNodeBypassed)) return kNoAmp;
    // Bytes are compared, so the smallest change to one of these parameters makes the amp count as
    // set by hand. If two presets held equal values, the lower index would be returned.
    for (u32 i = 0; i < ampPresetCount(); i++)
        if (std::memcmp(amp->params, ampPreset(i).values, sizeof ampPreset(i).values) == 0) return i32(i);
    return kAmpByHand;
}

u32 defaultInstrumentRole(const Track& track) {
    if (track.kind == kKindKeys)
        return !(track.flags & kTrackSynth) && track.program < kPianoPrograms ? kRolePiano : kRoleNone;
    if (track.kind != kKindStrings || (track.flags & kTrackSynth)) return kRoleNone;
    // The program is asked before the tuning, so a bass program makes the track a bass whatever
    // its strings are.
    if (isBassProgram(track.program)) return kRoleBass;
    // Starts at the highest MIDI note, so a track without strings never looks low and ends up as a
    // guitar.
    u8 lowest = 127;
    for (u32 s = 0; s < track.rowCount && s < 16; s++)
        if (track.tuning[s] < lowest) lowest = track.tuning[s];
    // Four strings down to note 28 make a bass. A seven-string guitar down to 35 stays a guitar,
    // because it has too many strings.
    if (track.rowCount > 0 && lowest < kGuitarLowest && track.rowCount < kGuitarStrings) return kRoleBass;
    return kRoleGuitar;
}

// --- Builders ---------------------------------------------------------------------------------

void applyAmpPreset(Document& doc, u32 trackId, i32 index) {
    if (index < 0 || u32(index) >= ampPresetCount()) return;
    PatchNode amp;
    initNode(&amp, kProcessorAmp);
    // Only the leading parameters that a preset holds are overwritten; the others keep what
    // initNode gave them.
    std::memcpy(amp.params, ampPreset(u32(index)).values, sizeof ampPreset(0).values);
    appendInsert(doc, trackId, amp);
}

void applyProgramAmps(Document& doc) {
    for (u32 i = 0; i < doc.tracks.count; i++) {
        const Track& t = doc.tracks[i];
        if (t.kind != kKindStrings || (t.flags & kTrackSoundFont)) continue;
        i32 preset = ampPresetForProgram(t.program);
        // A bypassed amp is found by firstNode too, so it also keeps a second amp from being
        // added.
        if (preset < 0 || firstNode(doc, t.id, kProcessorAmp)) continue;
        applyAmpPreset(doc, t.id, preset);
    }
}

void applyDefaultMix(Document& doc) {
    // The bus made below also trips this test, so a second call on the same song adds nothing.
    if (patchNodes(doc, 0, nullptr) > 0 || doc.buses.count > 0) return;
    Bus room{};
    room.id = doc.newId();
    nameBus(room, gRoomName.get());
    room.volume = kBusVolume;
    // Leaving here means no reverb and no sends are written that would refer to a bus that does
    // not exist.
    if (!isBusValid(room)) return;
    doc.writeRow(kTableBuses, room.id, &room, nullptr, nullptr, 0xFFFFFFFFu);

    // A fully wet room: the tracks' dry sound reaches the master on its own.
    PatchNode reverb;
    initNode(&reverb, kProcessorReverb);
    reverb.params[processorParamIndex(kProcessorReverb, "mix")] = 100.0f;
    reverb.params[processorParamIndex(kProcessorReverb, "decay")] = 1.2f;
    reverb.params[processorParamIndex(kProcessorReverb, "damping")] = 6.0f;
    reverb.params[processorParamIndex(kProcessorReverb, "predelay")] = 15.0f;
    reverb.params[processorParamIndex(kProcessorReverb, "lowcut")] = 250.0f;
    reverb.params[processorParamIndex(kProcessorReverb, "dry")] = 0.0f;
    // The bus id takes the place of a track id, which puts the reverb into the chain of the bus.
    appendInsert(doc, room.id, reverb);

    for (u32 i = 0; i < doc.tracks.count; i++) {
        const Track& t = doc.tracks[i];
        // Stays in force for fretted tracks that are not a bass. The kind is tested before the
        // program, so a drum or keys track with a program from 32 to 39 still gets its send.
        u8 level = kOtherSend;
        if (t.kind == kKindDrums)
            level = kDrumSend;
        else if (t.kind == kKindKeys)
            level = kKeysSend;
        else if (isBassProgram(t.program))
            continue;
        Send send{};
        send.id = doc.newId();
        send.trackId = t.id;
        send.busId = room.id;
        send.level = level;
        doc.writeRow(kTableSends, send.id, &send, nullptr, nullptr, 0xFFFFFFFFu);
    }

    // Id 0 addresses the master's chain, the same id the test at the top asks about.
    PatchNode compressor;
    initNode(&compressor, kProcessorCompressor);
    appendInsert(doc, 0, compressor);
}

void applyDefaultDrumKit(Document& doc, u32 trackId) {
    if (!defaultKitApplies(doc, trackId)) return;
    // The flag is set for a sample kit as well as for the SoundFont kit; only the synth source
    // clears it.
    writeTrackFlag(doc, trackId, kTrackSoundFont, gDefaultSource != kDrumSynth);
    if (gDefaultSource != kDrumSampleKit) return;
    u32 kit = findOrAddKit(doc, gDefaultKey, gDefaultName, false);
    // Without a usable key there is no kit to connect, and the track keeps the flag just written.
    if (!kit) return;
    Writer w = plainWriter(&doc);
    writeSourceKit(w, trackId, kit);
}

void applyDefaultInstruments(Document& doc) {
    for (u32 i = 0; i < doc.tracks.count; i++) {
        u32 trackId = doc.tracks[i].id;
        u32 role = defaultInstrumentRole(doc.tracks[i]);
        // The role test has to come first because kRoleNone is no valid index. A track that
        // already has an instrument keeps it.
        if (role == kRoleNone || !gInstrumentKey[role][0] || trackInstrument(doc, trackId) != 0) continue;
        // "soundfont" is a reserved word here, not a library key, so no library entry is made for
        // it.
        if (std::strcmp(gInstrumentKey[role], "soundfont") == 0) {
            writeTrackFlag(doc, trackId, kTrackSoundFont, true);
            continue;
        }
        u32 instrument = findOrAddKit(doc, gInstrumentKey[role], gInstrumentName[role], true);
        if (!instrument) continue;
        Writer w = plainWriter(&doc);
        writeSourceKit(w, trackId, instrument);
        if (gInstrumentAmped[role] != 1) continue;
        const PatchNode* nodes;
        u32 n = patchNodes(doc, trackId, &nodes);
        for (u32 k = 0; k < n; k++) {
            // Rewriting a node in place keeps the table's order, so `nodes`
            // stays good.
            if (nodes[k].type != kProcessorAmp || (nodes[k].flags & kNodeBypassed)) continue;
            PatchNode amp = nodes[k];
            // Bypassing instead of removing keeps the amp's settings in the chain.
            amp.flags |= kNodeBypassed;
            w.write(kTablePatchNodes, amp.id, &amp);
        }
    }
}

void applyDefaultSound(Document& doc) {
    applyProgramAmps(doc);
    applyDefaultMix(doc);
    // Each track is passed on regardless of its kind, since applyDefaultDrumKit does its own
    // filtering.
    for (u32 i = 0; i < doc.tracks.count; i++) applyDefaultDrumKit(doc, doc.tracks[i].id);
    applyDefaultInstruments(doc);
}

// --- Edits --------------------------------------------------------------------------------

EditResult setTrackAmpPreset(Editor& editor, u32 trackId, i32 index) {
    Document& doc = *editor.document;
    if (!doc.track(trackId)) return kEditBadArgument;
    const PatchNode* amp = firstNode(doc, trackId, kProcessorAmp);
    if (index == kNoAmp) return amp ? removeInsert(editor, amp->id) : kEditDone;
    if (index < 0 || u32(index) >= ampPresetCount()) return kEditBadArgument;

    const AmpPreset& preset = ampPreset(u32(index));
    editor.history.begin(preset.name);
    // 0 asks for a new node; addInsert then stores the id of the node it made, and the two calls
    // after it use that id.
    u32 ampId = amp ? amp->id : 0;
    EditResult result = kEditDone;
    if (!ampId) result = addInsert(editor, trackId, kProcessorAmp, &ampId);
    // Each call runs only if the one before succeeded, and the commit below is reached either way,
    // so the opened step is always closed.
    if (result == kEditDone) result = setNodeBypassed(editor, ampId, false);
    if (result == kEditDone) result = setNodeParams(editor, ampId, preset.values, kAmpPresetParams, nullptr);
    editor.history.commit();
    return result;
}

EditResult setTrackProgramAndAmp(Editor& editor, u32 trackId, u32 program) {
    Document& doc = *editor.document;
    const Track* t = doc.track(trackId);
    if (!t || program > 127) return kEditBadArgument;
    // Both values have to be read before setTrackProgram runs, because afterwards the track no
    // longer tells which program it had. Going from 27 to 30 with the "Clean" preset untouched
    // changes the amp to "Hi-Gain Rhythm"; going to 28 removes it. A hand-set amp reads as
    // kAmpByHand, which equals neither value, and stays.
    i32 oldProgramAmp = ampPresetForProgram(t->program);
    i32 currentAmp = trackAmpPreset(doc, trackId);
    bool fretted = t->kind == kKindStrings;

    editor.history.begin(gChangeInstrumentLabel);
    EditResult result = setTrackProgram(editor, trackId, u8(program));
    if (result == kEditDone && fretted && (currentAmp == kNoAmp || currentAmp == oldProgramAmp))
        result = setTrackAmpPreset(editor, trackId, ampPresetForProgram(program));
    editor.history.commit();
    return result;
}

EditResult setDefaultDrumKitOn(Editor& editor, u32 trackId) {
    Document& doc = *editor.document;
    if (!defaultKitApplies(doc, trackId)) return kEditDone;
    // The other sources need no library entry, so kit id 0 is passed.
    if (gDefaultSource != kDrumSampleKit) return setTrackDrumSource(editor, trackId, gDefaultSource, 0);
    editor.history.begin(gChooseKitLabel);
    u32 kit = findOrAddKit(doc, gDefaultKey, gDefaultName, false);
    EditResult result = setTrackDrumSource(editor, trackId, kDrumSampleKit, kit);
    editor.history.commit();
    return result;
}

}  // namespace vx
