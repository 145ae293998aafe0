/*
 * Carries out the edits on Smart parts: it writes their rows into the song's table and turns
 * realised notes into clips. Edits that write a row check the complete candidate first, open a
 * history step, add the drum lanes the style lacks, write the row if that succeeded, and commit
 * either way. Adding a track builds it first and then gives it a part through the routine that
 * also serves existing tracks, so steps nest. Sounds come from tables keyed by style number, so
 * the style has to be checked before a lookup.
 */
#include "core/smart/SmartOps.h"

#include <cstring>

#include "core/base/Assert.h"
#include "core/edit/ClipOps.h"
#include "core/edit/DefaultMix.h"
#include "core/edit/Editor.h"
#include "core/edit/PatchPresets.h"
#include "core/edit/SoundOps.h"
#include "core/edit/TrackOps.h"
#include "core/l10n/L10n.h"
#include "core/model/AmpPresets.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/Processors.h"
#include "core/model/RowRules.h"
#include "core/model/Sounding.h"
#include "core/smart/SmartTables.h"

namespace vx {

namespace {

L10nSlot gSmartTrackLabel = l10nSlot("Smart Track");
L10nSlot gNoSmartTrackLabel = l10nSlot("No Smart Track");
L10nSlot gAddSmartTrackLabel = l10nSlot("Add Smart Track");
L10nSlot gSmartClipLabel = l10nSlot("Smart Clip");
L10nSlot gChangeSmartPartLabel = l10nSlot("Change Smart Part");
L10nSlot gRemoveSmartPartLabel = l10nSlot("Remove Smart Part");
L10nSlot gConvertLabel = l10nSlot("Convert to Notes");
L10nSlot gGuitarName = l10nSlot("Guitar");
L10nSlot gCowbellName = l10nSlot("Cowbell");

constexpr u8 kLastDrumStyle = 25;
// A style lane is added only while the drum track has at most this many.
constexpr u32 kMaxLanesBeforeAdd = 15;
// A fretted track whose lowest open string is at most this is a bass.
constexpr u8 kBassOpenString = 35;
// Room for the elements of one style; smartStyleElements drops what does not fit.
constexpr u32 kStyleElementRoom = 32;
// Odd, so multiplying by it modulo 2^32 gives different ids different seeds.
constexpr u32 kSeedFactor = 0x9e3779b1u;
// The tracks the drum machine plays for the 808 styles.
constexpr u32 k808Machine = 25;

// Selects the branch taken in applySmartBassTone; kToneNone leaves the track's sound as it was
// added.
enum BassTone : u8 { kToneNone = 0, kToneRound = 1, kToneDrive = 2, kToneDub = 3 };

// What a new Smart track of each style gets: the guitar and keys programs of
// its guitar and keys roles, the bass tone of a fretted bass, and whether the
// style plays 808 sounds (a drum machine, an 808 bass and a cowbell).
struct StyleSetup {
    u8 guitarProgram;
    // Not reached for 808 styles, whose keys role becomes a cowbell, nor for player styles, which
    // find their program in kSounds.
    u8 keysProgram;
    // Read for fretted basses; the 808 bass is a keys track and gets its sound from a patch preset
    // instead.
    u8 bassTone;
    u8 eightOhEight;
};
// Indexed directly by style number, so the rows must stay in the order of the style constants. Row
// 0 has to exist because applySmartBassTone accepts style 0, finds kToneNone there and does
// nothing.
const StyleSetup kSetups[kStyleCount] = {
    {27, 0, kToneNone, 0},   // 0: no style
    {30, 0, kToneDrive, 0},  // Rock
    {27, 0, kToneNone, 0},   // Pop
    {26, 4, kToneRound, 0},  // Jazz Swing
    {24, 0, kToneRound, 0},  // Bossa Nova
    {27, 4, kToneNone, 0},   // Funk
    {29, 0, kToneRound, 0},  // Blues Shuffle
    {27, 16, kToneDub, 0},   // Reggae
    {25, 0, kToneRound, 0},  // Country
    {25, 0, kToneRound, 0},  // Ballad
    {30, 89, kToneDrive, 0}, // Metal
    {27, 4, kToneNone, 0},   // House
    {27, 4, kToneNone, 0},   // Hip Hop
    {27, 4, kToneNone, 0},   // Disco
    {30, 0, kToneDrive, 0},  // Punk
    {27, 4, kToneRound, 0},  // Soul
    {24, 0, kToneRound, 0},  // Samba
    {24, 0, kToneNone, 0},   // Reggaeton
    {27, 89, kToneNone, 0},  // Trap
    {27, 89, kToneNone, 0},  // Drum and Bass
    {25, 0, kToneRound, 0},  // Folk
    {25, 21, kToneRound, 0}, // Waltz
    {26, 4, kToneRound, 0},  // Jazz Waltz
    {25, 0, kToneRound, 0},  // 6/8 Ballad
    {27, 0, kToneNone, 1},   // Phonk
    {27, 0, kToneNone, 1},   // Funk Carioca
    {24, 0, kToneRound, 0},  // Fingerpicking
    {25, 0, kToneRound, 0},  // Travis Picking
    {24, 0, kToneRound, 0},  // String Section
    {24, 0, kToneRound, 0},  // Chant
    {24, 0, kToneRound, 0},  // Ambient
    {24, 0, kToneRound, 0},  // Drone
};

// The keys tracks made for the players.
struct PlayerSound {
    u8 style;
    u8 program;
    u8 lowest;
    u8 highest;
    const char* name;
};
// Searched by style, so the order is free. A player style without a row here would fall through to
// the plain "Keys" track in addRoleTrack.
const PlayerSound kSounds[] = {
    {kStyleFingerpicking, 46, 24, 103, "Harp"},   {kStyleTravisPicking, 0, 21, 108, "Piano"},
    {kStyleStringSection, 48, 28, 96, "Strings"}, {kStyleChant, 52, 40, 81, "Choir"},
    {kStyleAmbient, 89, 36, 96, "Pad"},           {kStyleDrone, 49, 28, 96, "Drone"},
};

// A note at least this share of the gap to the next onset is held to it under
// legato: 5/6.
constexpr i64 kLegatoNumerator = 5;
constexpr i64 kLegatoDenominator = 6;
// The modifier that carries a note's volume swell.
constexpr u8 kModifierVolume = 1;

// The start of the first note after notes[i] that begins later and before
// `end`, else `end`. Notes are in start order.
i64 nextOnset(const SmartNote* notes, u32 count, u32 i, i64 end) {
    // Notes with the same start are skipped, so the members of a chord all see the same next onset
    // instead of a gap of zero.
    for (u32 k = i + 1; k < count; ++k)
        if (notes[k].start > notes[i].start) return notes[k].start < end ? notes[k].start : end;
    return end;
}

bool isPlayer(u8 style) { return style >= kFirstPlayerStyle && style <= kLastStyle; }

// Whether a track of this kind may have a Smart part of this style.
bool styleFits(const Track& track, u8 style) {
    // Style 0 passes for these kinds, which lets setSmartTrack use the same check when it is asked
    // to remove a part.
    if (track.kind == kKindStrings || track.kind == kKindKeys) return style <= kLastStyle;
    // Drums stop at the last style with drum patterns of its own range; the styles above it are
    // the player styles.
    if (track.kind == kKindDrums) return style <= kLastDrumStyle;
    return false;
}

// A new row with the defaults; the caller sets track, span, style and flags.
SmartPart newRow(u32 id) {
    SmartPart row;
    // Clears padding as well as fields, since setSmartPart compares whole rows byte for byte.
    std::memset(&row, 0, sizeof row);
    row.id = id;
    row.complexity = 3;
    row.fills = 1;
    // Provisional: the callers pass doc.nextId here and compute the seed again once newId has
    // given the final id.
    row.seed = id * kSeedFactor;
    return row;
}

// Appends a lane for each element the style needs that the drum track lacks,
// while it has room; nothing for other tracks.
EditResult addStyleLanes(Editor& editor, u32 trackId, u8 style) {
    const Track* track = editor.document->track(trackId);
    // A track that is missing or not a drum track counts as done, so callers need not look at the
    // kind first.
    if (!track || track->kind != kKindDrums) return kEditDone;
    u8 elements[kStyleElementRoom];
    u32 count = smartStyleElements(style, elements, kStyleElementRoom);
    for (u32 i = 0; i < count; ++i) {
        // Fetched again on each turn because addDrumLane changes the track's lanes and may leave
        // the earlier pointer stale.
        track = editor.document->track(trackId);
        // At 15 lanes one more is still added, making 16; at 16 the loop stops. The answer is
        // still kEditDone, so a full track can end up without some of the style's elements.
        if (track->rowCount > kMaxLanesBeforeAdd) break;
        if (Document::laneOf(*track, elements[i]) >= 0) continue;
        EditResult result = addDrumLane(editor, trackId, elements[i], -1);
        if (result != kEditDone) return result;
    }
    return kEditDone;
}

// The built-in patch preset named exactly `name` on the track; nothing when no
// built-in carries the name.
EditResult presetNamed(Editor& editor, u32 trackId, const char* name) {
    for (u32 i = 0; i < builtinPatchPresetCount(); ++i)
        if (std::strcmp(patchPresetName(i), name) == 0) return applyPatchPreset(editor, trackId, i);
    return kEditDone;
}

// Adds the track of a role set up for the style; the role's step is open.
EditResult addRoleTrack(Editor& editor, u8 role, u8 style, u32* trackId) {
    // No bounds check here: addSmartTrack has already confined the style to 1 to kLastStyle.
    const StyleSetup& setup = kSetups[style];
    EditResult r;
    if (role == kSmartRoleDrums) {
        r = addDrumTrack(editor, "Drums", kKitStandard, trackId);
        if (r != kEditDone) return r;
        // The 808 styles take a drum machine and return before the user's default kit could be put
        // on the track.
        if (setup.eightOhEight) return setTrackDrumMachine(editor, *trackId, k808Machine);
        setDefaultDrumKitOn(editor, *trackId);  // a user without a default kit keeps the built-in one
        return kEditDone;
    }
    // The 808 bass is a keys track limited to pitches 24 to 60, not a fretted one. Each later call
    // runs only if the one before succeeded, because *trackId is of use only after the track has
    // been added.
    if (role == kSmartRoleBass && setup.eightOhEight) {
        r = addKeysTrack(editor, "808", 38, 24, 60, trackId);
        if (r == kEditDone) r = presetNamed(editor, *trackId, "808 Phonk");
        if (r == kEditDone) r = setTrackVolume(editor, *trackId, 92);
        return r;
    }
    if (role == kSmartRoleKeys && setup.eightOhEight) {
        r = addKeysTrack(editor, gCowbellName.get(), 81, 48, 96, trackId);
        if (r == kEditDone) r = presetNamed(editor, *trackId, "808 Cowbell");
        if (r == kEditDone) r = setTrackVolume(editor, *trackId, 86);
        return r;
    }
    if (role == kSmartRoleBass) {
        r = addTrack(editor, "Bass", kTuningBass, trackId);
        if (r == kEditDone) r = setTrackVolume(editor, *trackId, 86);
        return r;
    }
    if (role == kSmartRoleGuitar) {
        // Player styles get the localised name and, below, a volume of 84; the other styles use
        // the fixed name and keep the volume addTrack gave.
        r = addTrack(editor, isPlayer(style) ? gGuitarName.get() : "Guitar", kTuningStandard, trackId);
        if (r == kEditDone) r = setTrackProgramAndAmp(editor, *trackId, setup.guitarProgram);
        if (r == kEditDone && isPlayer(style)) r = setTrackVolume(editor, *trackId, 84);
        return r;
    }
    if (isPlayer(style)) {
        // Harp, strings, choir and the like need their own program and pitch range, so a player
        // style is looked up before the general keys track is considered.
        for (const PlayerSound& s : kSounds) {
            if (s.style != style) continue;
            r = addKeysTrack(editor, l10nText(s.name, "a track\u2019s name"), s.program, s.lowest, s.highest, trackId);
            if (r == kEditDone) r = setTrackVolume(editor, *trackId, 84);
            return r;
        }
    }
    // Reached by styles that are neither player nor 808 styles; the program comes from kSetups,
    // for example 16 for Reggae.
    r = addKeysTrack(editor, "Keys", setup.keysProgram, 36, 95, trackId);
    if (r == kEditDone) r = setTrackVolume(editor, *trackId, 90);
    return r;
}

}  // namespace

EditResult setSmartTrack(Editor& editor, u32 trackId, u8 style) {
    Document& doc = *editor.document;
    const Track* track = doc.track(trackId);
    if (!track || !styleFits(*track, style)) return kEditBadArgument;
    const SmartPart* existing = doc.smartTrack(trackId);
    if (!existing && style == 0) return kEditDone;
    // Compares the style alone, so asking for the same style again leaves a drone flag or a
    // changed dial untouched.
    if (existing && existing->style == style) return kEditDone;

    if (style == 0) {
        editor.history.begin(gNoSmartTrackLabel);
        editor.history.writeRow(&doc, kTableSmartParts, existing->id, nullptr);
        editor.history.commit();
        return kEditDone;
    }
    SmartPart row;
    if (existing) {
        row = *existing;
        // Only the intro and ending flags survive the mask; the whole-song flag is then set again,
        // as the mask removed it too.
        row.flags = u8((row.flags & (kSmartIntro | kSmartEnding)) | kSmartWholeSong);
        // A whole-song part takes its extent from the song in smartRanges, so its own start and
        // end are kept at zero.
        row.start = 0;
        row.end = 0;
    } else {
        // The row is checked under the id that is next in line; newId is called only after the
        // check, so a refused request takes no id.
        row = newRow(doc.nextId);
        row.track = trackId;
        row.flags = kSmartWholeSong;
    }
    row.style = style;
    // Checked before the step opens, so a refusal leaves the undo history alone.
    if (!isSmartPartValid(doc, row)) return kEditBadArgument;

    editor.history.begin(gSmartTrackLabel);
    if (!existing) {
        row.id = doc.newId();
        // The seed must follow the id actually stored, not the provisional one given to newRow.
        row.seed = row.id * kSeedFactor;
    }
    // Lanes come before the row: if one cannot be added, the part is not written. The commit below
    // runs in both cases to close the step opened above.
    EditResult result = addStyleLanes(editor, trackId, style);
    if (result == kEditDone) editor.history.writeRow(&doc, kTableSmartParts, row.id, &row);
    editor.history.commit();
    return result;
}

EditResult addSmartTrack(Editor& editor, u8 role, u8 style, u32* outTrackId) {
    if (outTrackId) *outTrackId = 0;
    if (style < 1 || style > kLastStyle || role > kSmartRoleKeys) return kEditBadArgument;
    if (isPlayer(style) && role == kSmartRoleDrums) return kEditBadArgument;

    // The outer step joins creating the track, its part and its bass tone, so that one undo
    // removes them together; setSmartTrack opens its own step inside it.
    editor.history.begin(gAddSmartTrackLabel);
    u32 trackId = 0;
    EditResult result = addRoleTrack(editor, role, style, &trackId);
    if (result == kEditDone) result = setSmartTrack(editor, trackId, style);
    if (result == kEditDone && role == kSmartRoleBass && !kSetups[style].eightOhEight)
        result = applySmartBassTone(editor, trackId, style);
    editor.history.commit();
    // After a failure the caller keeps the 0 set at the top, even if the track itself had already
    // been added in this step.
    if (result == kEditDone && outTrackId) *outTrackId = trackId;
    return result;
}

// Works by elimination: each test that finds the track unsuitable answers kEditDone, so
// addSmartTrack can call it without knowing whether a tone applies.
EditResult applySmartBassTone(Editor& editor, u32 trackId, u8 style) {
    Document& doc = *editor.document;
    const Track* track = doc.track(trackId);
    if (!track) return kEditBadArgument;
    if (style > kLastStyle || track->kind != kKindStrings || track->rowCount == 0) return kEditDone;
    if (track->flags & (kTrackSoundFont | kTrackSynth)) return kEditDone;
    // Starts above any MIDI pitch so that the first string replaces it. A bass whose lowest string
    // is E1, pitch 28, passes the test below; a guitar down to E2, pitch 40, does not. At most 16
    // strings are read.
    u8 lowest = 255;
    for (u32 s = 0; s < track->rowCount && s < 16; ++s)
        if (track->tuning[s] < lowest) lowest = track->tuning[s];
    if (lowest > kBassOpenString) return kEditDone;
    const PatchNode* nodes = nullptr;
    u32 count = patchNodes(doc, trackId, &nodes);
    // Any other processor means the track already has a sound of its own, which a preset would
    // replace.
    for (u32 i = 0; i < count; ++i)
        if (nodes[i].type != kProcessorSource && nodes[i].type != kProcessorOutput) return kEditDone;

    const char* preset = nullptr;
    switch (kSetups[style].bassTone) {
        case kToneRound: preset = "Bass, Round"; break;
        case kToneDub: preset = "Bass, Dub"; break;
        // The drive tone is an amp preset, so it leaves through a different call from the two
        // patch presets.
        case kToneDrive: return setTrackAmpPreset(editor, trackId, ampPresetIndex("Bass Drive"));
        default: return kEditDone;
    }
    for (u32 i = 0; i < builtinPatchPresetCount(); ++i)
        if (std::strcmp(patchPresetName(i), preset) == 0) return applyPatchPreset(editor, trackId, i);
    // Unlike in presetNamed, a preset name missing from the built-ins is reported as an error
    // here.
    return kEditBadArgument;
}

EditResult addSmartClip(Editor& editor, u32 trackId, i64 start, i64 end, u8 style, u32* outPartId) {
    if (outPartId) *outPartId = 0;
    Document& doc = *editor.document;
    if (style < 1 || style > kLastStyle) return kEditBadArgument;
    const Track* track = doc.track(trackId);
    // A missing track is let through at this point and refused by isSmartPartValid below.
    if (track && track->kind == kKindDrums && isPlayer(style)) return kEditBadArgument;
    // The flags stay zero, which makes this a clip part: smartRanges takes its extent from start
    // and end, and cuts that extent out of the track's whole-song part.
    SmartPart row = newRow(doc.nextId);
    row.track = trackId;
    row.start = start;
    row.end = end;
    row.style = style;
    if (!isSmartPartValid(doc, row)) return kEditBadArgument;

    editor.history.begin(gSmartClipLabel);
    row.id = doc.newId();
    row.seed = row.id * kSeedFactor;
    EditResult result = addStyleLanes(editor, trackId, style);
    if (result == kEditDone) editor.history.writeRow(&doc, kTableSmartParts, row.id, &row);
    editor.history.commit();
    if (result == kEditDone && outPartId) *outPartId = row.id;
    return result;
}

EditResult setSmartPart(Editor& editor, const SmartPart& row) {
    Document& doc = *editor.document;
    const SmartPart* stored = doc.smartPart(row.id);
    if (!stored || stored->track != row.track) return kEditBadArgument;
    // The exclusive or leaves the bit set when the two rows disagree on it: a part cannot change
    // between clip and whole-song here.
    if ((stored->flags ^ row.flags) & kSmartWholeSong) return kEditBadArgument;
    if (!isSmartPartValid(doc, row)) return kEditBadArgument;
    const Track* track = doc.track(row.track);
    // The track is used without a null check because isSmartPartValid has just refused a row whose
    // track is missing.
    if (track->kind == kKindDrums && isPlayer(row.style)) return kEditBadArgument;
    if (std::memcmp(stored, &row, sizeof row) == 0) return kEditDone;

    // Worked out before any edit runs, while the stored pointer still shows the old row.
    bool styleChanged = stored->style != row.style;
    editor.history.begin(gChangeSmartPartLabel);
    EditResult result = styleChanged ? addStyleLanes(editor, row.track, row.style) : kEditDone;
    if (result == kEditDone) editor.history.writeRow(&doc, kTableSmartParts, row.id, &row);
    editor.history.commit();
    return result;
}

EditResult removeSmartPart(Editor& editor, u32 partId) {
    Document& doc = *editor.document;
    if (!doc.smartPart(partId)) return kEditBadArgument;
    editor.history.begin(gRemoveSmartPartLabel);
    editor.history.writeRow(&doc, kTableSmartParts, partId, nullptr);
    editor.history.commit();
    return kEditDone;
}

namespace smartimpl {

// For each span, adds one clip over its overlap with the range and fills it with the notes
// starting there. The first failing call ends the loops, and the step is still committed, so what
// was written up to then can be undone.
EditResult writeSmartNotes(Editor& editor, const SmartPart& part, const SmartNote* notes, u32 count,
                    const SmartRange* spans, u32 spanCount, i64 fromTick, i64 toTick, u32 voiceId, bool legato) {
    Document& doc = *editor.document;
    const Track* track = doc.track(part.track);
    VX_ASSERT(track != nullptr);
    bool keys = track->kind == kKindKeys;
    bool drums = track->kind == kKindDrums;
    u32 partId = part.id;

    editor.history.begin(gConvertLabel);
    EditResult result = kEditDone;
    // Done inside the step, so that undoing the conversion also removes the added voice.
    if (voiceId == 0) result = addVoice(editor, part.track, &voiceId);
    for (u32 s = 0; s < spanCount && result == kEditDone; ++s) {
        i64 start = spans[s].start > fromTick ? spans[s].start : fromTick;
        i64 end = spans[s].end < toTick ? spans[s].end : toTick;
        if (end <= start) continue;
        u32 instanceId = 0;
        result = addClip(editor, voiceId, start, end - start, &instanceId);
        if (result != kEditDone) break;
        u32 contentId = doc.instance(instanceId)->contentId;
        for (u32 i = 0; i < count && result == kEditDone; ++i) {
            const SmartNote& n = notes[i];
            // A note belongs to the clip in which it starts; one still sounding from before the
            // clip is left out.
            if (n.start < start || n.start >= end) continue;
            i64 length = n.length;
            if (legato && !drums) {
                i64 gap = nextOnset(notes, count, i, end) - n.start;
                // The ratio is tested in whole numbers. With a gap of 480, a length of 400 gives
                // 2400 on both sides and is stretched to 480, while 399 stays as it is. Notes
                // longer than the gap are not shortened.
                if (length < gap && length * kLegatoDenominator >= gap * kLegatoNumerator) length = gap;
            }
            // Cut after the legato step, so that no note reaches past the end of its clip.
            if (length > end - n.start) length = end - n.start;
            Handle h{};
            // Keys notes are stored by pitch, while fretted and drum notes are stored by string
            // and fret. Positions are relative to the start of the clip.
            if (keys) {
                result = addKeyNote(editor, contentId, n.start - start, length, n.pitch, n.velocity, &h);
            } else {
                result = addNote(editor, contentId, n.start - start, length, n.string, n.fret, n.velocity, &h);
            }
            if (result == kEditDone && n.articulation) result = setArticulation(editor, h, n.articulation);
            if (result == kEditDone && n.swell) {
                // A swell of 2 selects preset 0 and any other nonzero value selects preset 2.
                Modifier swell = swellPreset(n.swell == 2 ? 0 : 2);
                result = setModifier(editor, h, kModifierVolume, 0, &swell);
            }
        }
    }
    // Looks at the uncut spans. Converting ticks 0 to 3840 of a part that plays 0 to 7680 writes
    // the first half and keeps the part; the new clip then cuts that half out of what smartRanges
    // returns, so it is not played twice. A part with no spans counts as inside.
    bool inside = true;
    for (u32 s = 0; s < spanCount; ++s)
        if (spans[s].start < fromTick || spans[s].end > toTick) inside = false;
    if (result == kEditDone && inside) editor.history.writeRow(&doc, kTableSmartParts, partId, nullptr);
    editor.history.commit();
    return result;
}

}  // namespace smartimpl

}  // namespace vx
