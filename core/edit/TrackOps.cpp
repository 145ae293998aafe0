/*
 * Creates, changes and deletes tracks, and edits what depends on a track row: its voices, the
 * pitch range of keys tracks and the lanes of drum tracks. A setting copies the stored row,
 * changes the copy and hands it to writeTrackStep, where writeTrack has the document check it
 * before the history stores it. Edits that touch notes as well keep the row and the notes in
 * agreement within one step: a keys note widens the range before it is written, and relane moves
 * notes in two passes around the new row. Deleting works the other way round, removing what names
 * the track before the track itself.
 */
#include "core/edit/TrackOps.h"

#include <cstring>

#include "core/edit/AutomationOps.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/LayerOps.h"
#include "core/l10n/L10n.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"

namespace vx {
namespace {

L10nSlot gAddTrackLabel = l10nSlot("Add Track");
L10nSlot gAddDrumTrackLabel = l10nSlot("Add Drum Track");
L10nSlot gAddKeysTrackLabel = l10nSlot("Add Keys Track");
L10nSlot gRenameTrackLabel = l10nSlot("Rename Track");
L10nSlot gChangeInstrumentLabel = l10nSlot("Change Instrument");
L10nSlot gChangeSoundLabel = l10nSlot("Change Sound");
L10nSlot gPlaySynthLabel = l10nSlot("Play the Synth");
L10nSlot gTrackVolumeLabel = l10nSlot("Track Volume");
L10nSlot gTrackPanLabel = l10nSlot("Track Pan");
L10nSlot gChangeCapoLabel = l10nSlot("Change Capo");
L10nSlot gHandsLabel = l10nSlot("Hands");
L10nSlot gAddVoiceLabel = l10nSlot("Add Voice");
L10nSlot gAddNoteLabel = l10nSlot("Add Note");
L10nSlot gChangePitchLabel = l10nSlot("Change Pitch");
L10nSlot gAddLaneLabel = l10nSlot("Add Lane");
L10nSlot gDeleteTrackLabel = l10nSlot("Delete Track");

// addTrack gives this to the two bass tunings and kTrackVolume to the other presets.
constexpr u8 kBassVolume = 90;
constexpr u8 kTrackVolume = 100;
constexpr u8 kHighestPitch = 127;
constexpr u8 kMaxProgram = 127;
constexpr int kMaxVolume = 127;
constexpr int kMinPan = -64;
constexpr int kMaxPan = 63;
constexpr int kMaxCapo = 24;
constexpr u8 kMaxLeftHand = 15;
constexpr u32 kTrackNameBytes = 47;

// --- Small helpers ----------------------------------------------------------------------

// Opens `label`, writes the row through writeTrack and commits: one step, or an
// empty one the history drops when the row is refused.
EditResult writeTrackStep(Editor& editor, const Track& row, L10nSlot& label) {
    editor.history.begin(label);
    EditResult result = writeTrack(editor, row);
    editor.history.commit();
    return result;
}

// Writes a new track row and its one voice as one step.
EditResult addTrackRow(Editor& editor, const Track& row, L10nSlot& label, u32* outId) {
    // Writes the row directly, without the check writeTrack makes, so callers test their arguments
    // before building it. The track goes in before the voice that names it.
    Document& doc = *editor.document;
    editor.history.begin(label);
    editor.history.writeRow(&doc, kTableTracks, row.id, &row);
    Voice voice = {doc.newId(), row.id};
    editor.history.writeRow(&doc, kTableVoices, voice.id, &voice);
    editor.history.commit();
    if (outId) *outId = row.id;
    return kEditDone;
}

// A lane without an element has 0 techniques, so a comparison with any technique fails and callers
// fall back to technique 0.
u8 techniqueCount(const Track& track, u32 lane) {
    const DrumElement* e = Document::drumElement(track, lane);
    return e ? e->techniqueCount : 0;
}

// --- Relaning ------------------------------------------------------------------------------

// A note of the track as it was before the lanes changed.
struct LaneNote {
    Handle handle;
    u8 lane;
    i8 technique;
    u8 reserved[2];
    Grace grace;  // count 0 without grace notes
};

// The grace notes whose lane survives, each moved to `lane(old lane)` with the
// technique `technique(old lane, old technique)`; the component goes when none
// is left.
template <typename Lane, typename Technique>
void regrace(const Grace& before, EntityRecord* r, Lane lane, Technique technique) {
    // Built from `before`, not from the record, whose grace notes an earlier pass may have changed
    // already. Zeroing keeps unused slots equal byte for byte, which writeChanged relies on.
    Grace kept;
    std::memset(&kept, 0, sizeof kept);
    for (u32 i = 0; i < before.count && i < 8; ++i) {
        GraceNote g = before.notes[i];
        // A negative lane drops the grace note and the rest close up. Grace notes on lanes 0, 2
        // and 3, with 2 removed and 3 moved to 2, leave two of them, on lanes 0 and 2.
        int to = lane(g.string);
        if (to < 0) continue;
        g.fretOrPitch = technique(u32(to), g.fretOrPitch);
        g.string = u8(to);
        kept.notes[kept.count++] = g;
    }
    if (kept.count) {
        r->grace = kept;
        r->mask |= kMaskGrace;
    } else {
        // The component is zeroed along with its mask bit, so the record has no leftover bytes to
        // differ by.
        std::memset(&r->grace, 0, sizeof r->grace);
        r->mask &= ~kMaskGrace;
    }
}

// Writes `r` as note `h` when it differs from what is stored.
EditResult writeChanged(Editor& editor, Handle h, const EntityRecord& r) {
    // The whole record is compared, so a note that keeps its lane and technique adds nothing to
    // the history. The commit below is the editor's write of a single note, not the end of the
    // step.
    EntityRecord stored;
    editor.document->entities.read(h, &stored);
    if (std::memcmp(&stored, &r, sizeof r) == 0) return kEditDone;
    return commit(editor, h, r);
}

}  // namespace

// --- New tracks -----------------------------------------------------------------------------

EditResult addTrack(Editor& editor, const char* name, TuningPreset preset, u32* outId) {
    if (outId) *outId = 0;
    if (preset >= kTuningPresetCount) return kEditBadArgument;
    Track row = editor.document->makeTrack(name, preset);
    row.volume = preset == kTuningBass || preset == kTuningFiveStringBass ? kBassVolume : kTrackVolume;
    return addTrackRow(editor, row, gAddTrackLabel, outId);
}

EditResult addDrumTrack(Editor& editor, const char* name, DrumKitId kit, u32* outId) {
    if (outId) *outId = 0;
    if (kit >= kKitCount) return kEditBadArgument;
    return addTrackRow(editor, editor.document->makeDrumTrack(name, kit), gAddDrumTrackLabel, outId);
}

EditResult addKeysTrack(Editor& editor, const char* name, u8 program, u8 low, u8 high, u32* outId) {
    if (outId) *outId = 0;
    if (program > kMaxProgram || low > kHighestPitch || high > kHighestPitch) return kEditBadArgument;
    return addTrackRow(editor, editor.document->makeKeysTrack(name, program, low, high), gAddKeysTrackLabel, outId);
}

// --- Settings --------------------------------------------------------------------------------

EditResult writeTrack(Editor& editor, const Track& track) {
    // Opens no step of its own; the callers here already have one open. A refusal writes nothing
    // and leaves its reason in editor.refusal.
    if (!editor.document->isTrackRowValid(track, &editor.refusal)) return kEditRejected;
    editor.history.writeRow(editor.document, kTableTracks, track.id, &track);
    return kEditDone;
}

EditResult renameTrack(Editor& editor, u32 trackId, const char* name) {
    const Track* t = editor.document->track(trackId);
    if (!name || !t) return kEditBadArgument;
    // Edits work on a copy, because the stored row may change only through the history; otherwise
    // undo would have no old state to return to.
    Track row = *t;
    // Cut where a character begins, so the stored name stays valid UTF-8.
    copyCutText(row.name, sizeof row.name, name, kTrackNameBytes);
    return writeTrackStep(editor, row, gRenameTrackLabel);
}

EditResult setTrackProgram(Editor& editor, u32 trackId, u8 program) {
    const Track* t = editor.document->track(trackId);
    if (program > kMaxProgram || !t) return kEditBadArgument;
    Track row = *t;
    row.program = program;
    return writeTrackStep(editor, row, gChangeInstrumentLabel);
}

EditResult setTrackSoundFont(Editor& editor, u32 trackId, bool on) {
    const Track* t = editor.document->track(trackId);
    if (!t) return kEditBadArgument;
    Track row = *t;
    // Both flags are cleared first, so turning the SoundFont off also ends the synth.
    // setTrackBuiltInSound uses this to reach the plucked sound.
    row.flags = u8(row.flags & ~(kTrackSoundFont | kTrackSynth));
    if (on) row.flags |= kTrackSoundFont;
    return writeTrackStep(editor, row, gChangeSoundLabel);
}

EditResult setTrackSynth(Editor& editor, u32 trackId, bool on) {
    const Track* t = editor.document->track(trackId);
    if (!t || t->kind == kKindDrums) return kEditBadArgument;
    Track row = *t;
    // Turning the synth on takes the SoundFont flag away, but turning it off leaves that flag
    // alone, unlike setTrackSoundFont, which clears both. Either way at most one of the two
    // remains set.
    if (on)
        row.flags = u8((row.flags & ~kTrackSoundFont) | kTrackSynth);
    else
        row.flags = u8(row.flags & ~kTrackSynth);
    return writeTrackStep(editor, row, on ? gPlaySynthLabel : gChangeSoundLabel);
}

EditResult setTrackVolume(Editor& editor, u32 trackId, int volume) {
    const Track* t = editor.document->track(trackId);
    if (volume < 0 || volume > kMaxVolume || !t) return kEditBadArgument;
    Track row = *t;
    row.volume = u8(volume);
    return writeTrackStep(editor, row, gTrackVolumeLabel);
}

EditResult setTrackPan(Editor& editor, u32 trackId, int pan) {
    const Track* t = editor.document->track(trackId);
    if (pan < kMinPan || pan > kMaxPan || !t) return kEditBadArgument;
    Track row = *t;
    row.pan = i8(pan);
    return writeTrackStep(editor, row, gTrackPanLabel);
}

EditResult setTrackCapo(Editor& editor, u32 trackId, int capo) {
    Document& doc = *editor.document;
    const Track* t = doc.track(trackId);
    if (!t) return kEditBadArgument;
    // An impossible capo is answered with kEditRejected, where volume and pan answer
    // kEditBadArgument.
    if (capo < 0 || capo > kMaxCapo) return kEditRejected;
    // Only a fretted track has a capo to keep; the song file holds none for
    // keys, drums, chords or audio.
    if (capo != 0 && t->kind != kKindStrings) return kEditRejected;
    Track row = *t;
    row.capo = u8(capo);
    // Checked before the step opens, so a refused capo leaves the history untouched; writeTrack
    // repeats the check for its other callers.
    if (!doc.isTrackRowValid(row, &editor.refusal)) return kEditRejected;
    return writeTrackStep(editor, row, gChangeCapoLabel);
}

EditResult setKeysHands(Editor& editor, u32 trackId, u8 leftHand) {
    const Track* t = editor.document->track(trackId);
    if (leftHand > kMaxLeftHand || !t || t->kind != kKindKeys) return kEditBadArgument;
    if (t->leftHand == leftHand) return kEditDone;
    Track row = *t;
    row.leftHand = leftHand;
    return writeTrackStep(editor, row, gHandsLabel);
}

EditResult addVoice(Editor& editor, u32 trackId, u32* outId) {
    if (outId) *outId = 0;
    Document& doc = *editor.document;
    if (!doc.track(trackId)) return kEditBadArgument;
    editor.history.begin(gAddVoiceLabel);
    Voice voice = {doc.newId(), trackId};
    editor.history.writeRow(&doc, kTableVoices, voice.id, &voice);
    editor.history.commit();
    if (outId) *outId = voice.id;
    return kEditDone;
}

// --- Keys notes ---------------------------------------------------------------------------------

EditResult widenFor(Editor& editor, u32 trackId, u8 pitch) {
    // The range only grows, and by no more than needed: 48 to 72 with pitch 76 becomes 48 to 76.
    // It writes through writeTrack, so the caller must have a step open, which puts the wider
    // range and the note in the same undo.
    const Track* t = editor.document->track(trackId);
    if (!t || (pitch >= t->range[0] && pitch <= t->range[1])) return kEditDone;
    Track row = *t;
    if (pitch < row.range[0]) row.range[0] = pitch;
    if (pitch > row.range[1]) row.range[1] = pitch;
    return writeTrack(editor, row);
}

EditResult addKeyNote(Editor& editor, u32 contentId, i64 start, i64 length, u8 pitch, u8 velocity, Handle* out) {
    if (out) *out = kNullHandle;
    Document& doc = *editor.document;
    const DocContent* content = doc.content(contentId);
    const Track* t = content ? doc.track(content->trackId) : nullptr;
    // The cast catches both ends of the velocity at once: 0 fails, and so do 128 to 255, which
    // turn negative (200 becomes -56). What passes is 1 to 127.
    if (!t || i8(velocity) <= 0 || pitch > kHighestPitch || length <= 0 || start < 0 || t->kind != kKindKeys)
        return kEditBadArgument;
    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskNoteClip;
    r.noteBase.start = start;
    r.noteBase.length = length;
    r.noteBase.velocity = velocity;
    r.noteBase.pitch = pitch;
    r.noteClip.contentId = contentId;
    // Tested before the step opens, so a refused note leaves the track's range as it was.
    if (!doc.isRecordValid(r, &editor.refusal)) return kEditRejected;

    // Copied out because widenFor may rewrite the row that `t` points to.
    u32 trackId = t->id;
    editor.history.begin(gAddNoteLabel);
    widenFor(editor, trackId, pitch);  // a widened range is always a valid one
    Handle h = doc.reserveEntityId();
    editor.history.write(&doc, h, &r);
    editor.history.commit();
    if (out) *out = h;
    return kEditDone;
}

EditResult setNotePitch(Editor& editor, Handle h, int pitch) {
    Document& doc = *editor.document;
    if (pitch < 0 || pitch > kHighestPitch || isNull(h) || !doc.entities.isAlive(h)) return kEditBadArgument;
    EntityRecord before;
    doc.entities.read(h, &before);
    const u32 note = kMaskNoteBase | kMaskNoteClip;
    // Only a note that stores its pitch alone can be changed here. One with a string and fret,
    // which includes drum notes with their lane and technique, is answered with kEditNoEntity.
    if ((before.mask & note) != note || (before.mask & kMaskStringFret)) return kEditNoEntity;
    const DocContent* content = doc.content(before.noteClip.contentId);
    if (!content) return kEditNoEntity;
    if (before.noteBase.pitch == pitch) return kEditDone;
    EntityRecord after = before;
    after.noteBase.pitch = u8(pitch);
    // Runs once the new pitch is set and before the check, so the record is judged with its grace
    // notes already adjusted. It needs the old record too, which is why the change is made on a
    // copy.
    doc.followGraces(before, &after);
    if (!doc.isRecordValid(after, &editor.refusal)) return kEditRejected;

    u32 trackId = content->trackId;
    editor.history.begin(gChangePitchLabel);
    widenFor(editor, trackId, u8(pitch));
    editor.history.write(&doc, h, &after);
    editor.history.commit();
    return kEditDone;
}

// --- Drum lanes ---------------------------------------------------------------------------------

EditResult addDrumLane(Editor& editor, u32 trackId, u32 element, int position) {
    const Track* t = editor.document->track(trackId);
    if (!t || t->kind != kKindDrums || !drumElementDef(element)) return kEditBadArgument;
    const u32 n = t->rowCount;
    // The row holds at most kDrumLaneCount lanes and each element once; laneOf is negative when
    // the element is not there yet.
    if (n >= kDrumLaneCount || Document::laneOf(*t, element) >= 0) return kEditRejected;
    // Read as unsigned, so a negative position appends.
    u32 p = u32(position);
    if (p > n) p = n;

    // Old lanes from the insertion point on move up by one: with p = 2, lanes 0 and 1 stay, 2 goes
    // to 3 and 3 to 4.
    int map[kDrumLaneCount];
    for (u32 j = 0; j < kDrumLaneCount; ++j) map[j] = int(j >= p ? j + 1 : j);

    Track row = *t;
    // Copies from the top down, so no lane is overwritten before it has moved: with n = 4 and p =
    // 2, lane 3 goes to 4, then 2 to 3. Element, mix and name must travel together.
    for (u32 j = n; j > p; --j) {
        row.laneElements[j] = row.laneElements[j - 1];
        row.mix[j] = row.mix[j - 1];
        std::memcpy(row.laneNames[j], row.laneNames[j - 1], sizeof row.laneNames[j]);
    }
    row.laneElements[p] = u8(element);
    row.mix[p] = defaultDrumMix();
    std::memset(row.laneNames[p], 0, sizeof row.laneNames[p]);
    row.rowCount = u8(n + 1);
    // Every lane's tuning is derived again from its element's first technique, so it follows the
    // new order without being shifted like the other fields.
    for (u32 j = 0; j <= n; ++j) row.tuning[j] = drumElementDef(row.laneElements[j])->techniques[0].midiNote;
    return relane(editor, row, map, gAddLaneLabel);
}

// Replaces a drum track's lanes and carries its notes and lane automation along. `map` gives the
// new lane of each old one, negative where the lane goes and its notes with it. The steps depend
// on their order: copy the notes, delete those of removed lanes, park the rest where the old row
// accepts them, write the new row, then set final lanes and techniques. Everything lies in one
// step, which is cancelled if a note or the row is refused.
EditResult relane(Editor& editor, const Track& row, const int map[kDrumLaneCount], L10nSlot& label) {
    Document& doc = *editor.document;
    const Track* stored = doc.track(row.id);
    if (!stored || stored->kind != kKindDrums) return kEditBadArgument;
    if (row.rowCount < 1 || row.rowCount > kDrumLaneCount) return kEditBadArgument;
    for (u32 j = 0; j < row.rowCount; ++j) {
        if (!drumElementDef(row.laneElements[j])) return kEditBadArgument;
        for (u32 k = 0; k < j; ++k)
            if (row.laneElements[k] == row.laneElements[j]) return kEditBadArgument;
    }
    // A copy, since writing the new row replaces what `stored` points to.
    const Track old = *stored;
    const u32 oldLanes = old.rowCount < kDrumLaneCount ? old.rowCount : kDrumLaneCount;
    // A lane sent past the new row's lanes would leave its notes on a lane the
    // track no longer has.
    for (u32 j = 0; j < oldLanes; ++j)
        if (map[j] >= int(row.rowCount)) return kEditBadArgument;
    // A lane number beyond the map counts as removed, which also keeps the lookup inside the
    // array.
    auto mapped = [&](u32 lane) { return lane < kDrumLaneCount ? map[lane] : -1; };

    editor.history.begin(label);

    // The notes are gathered before anything is written, because deleting a note changes the
    // content lists this loop walks.
    Array<LaneNote> notes;
    notes.init(doc.alloc);
    for (const DocContent& c : doc.contents) {
        if (c.trackId != row.id) continue;
        for (Handle h : c.notes) {
            EntityRecord r;
            doc.entities.read(h, &r);
            LaneNote* n = notes.pushZeroed(1);
            n->handle = h;
            n->lane = r.stringFret.string;
            n->technique = r.stringFret.fret;
            if (r.mask & kMaskGrace) n->grace = r.grace;
        }
    }

    EditResult result = kEditDone;
    for (const LaneNote& n : notes) {
        if (mapped(n.lane) < 0 && (doc.entities.mask(n.handle) & kMaskStringFret))
            editor.history.write(&doc, n.handle, nullptr);
    }
    // While the old row is in force, every remaining note goes to its new lane
    // where the old row has that lane, else stays, and plays technique 0, which
    // every element has. So no note stands where the new row gives it no sound,
    // and the new row is not refused for a note that is about to move.
    auto interim = [&](u32 lane) {
        int to = mapped(lane);
        return to < 0 ? -1 : (u32(to) < oldLanes ? to : int(lane));
    };
    for (u32 i = 0; i < notes.count && result == kEditDone; ++i) {
        const LaneNote& n = notes[i];
        // The list still holds the handles of the notes deleted above.
        if (!doc.entities.isAlive(n.handle)) continue;
        EntityRecord r;
        doc.entities.read(n.handle, &r);
        r.stringFret.string = u8(interim(n.lane));
        r.stringFret.fret = 0;
        if (r.mask & kMaskGrace) regrace(n.grace, &r, interim, [](u32, u8) { return u8(0); });
        result = writeChanged(editor, n.handle, r);
    }
    // This must stand between the passes: before it the final lanes may not exist yet, and after
    // it the old techniques can be given back.
    if (result == kEditDone) result = writeTrack(editor, row);
    for (u32 i = 0; i < notes.count && result == kEditDone; ++i) {
        const LaneNote& n = notes[i];
        if (!doc.entities.isAlive(n.handle)) continue;
        EntityRecord r;
        doc.entities.read(n.handle, &r);
        u32 lane = u32(mapped(n.lane));
        r.stringFret.string = u8(lane);
        // The old technique survives only where the lane's element in the new row has it:
        // technique 2 on an element with two techniques (0 and 1) becomes 0, and so does a
        // negative one.
        r.stringFret.fret = n.technique >= 0 && techniqueCount(row, lane) > n.technique ? n.technique : 0;
        // The first pass dropped the grace notes of removed lanes, and `mapped` and `interim` are
        // negative for the same lanes, so a component removed there has nothing to regain here.
        if (r.mask & kMaskGrace) {
            regrace(n.grace, &r, mapped, [&](u32 to, u8 technique) {
                return techniqueCount(row, to) > technique ? technique : u8(0);
            });
        }
        result = writeChanged(editor, n.handle, r);
    }
    // Released ahead of the branch, so the refused path frees the list as well.
    notes.release();
    if (result != kEditDone) {
        // Notes were already deleted and moved: a refused row must not leave the
        // song half relaned.
        editor.history.cancel(&doc);
        return result;
    }

    for (u32 i = doc.automationLanes.count; i-- > 0;) {
        // dropLane may shorten the table by more than the row at hand, so the index is tested
        // against the current count.
        if (i >= doc.automationLanes.count) continue;
        // A copy, so the lane number can be changed and the row written back under the same id.
        AutomationRow lane = doc.automationLanes[i];
        // Automation of the track that is not aimed at a single drum lane does not depend on the
        // lane order and stays as it is.
        if (lane.trackId != row.id || !isDrumLaneTarget(lane.target)) continue;
        int to = mapped(lane.lane);
        if (to < 0) {
            dropLane(editor, lane.id);
        } else if (u32(to) != lane.lane) {
            lane.lane = u8(to);
            editor.history.writeRow(&doc, kTableAutomation, lane.id, &lane);
        }
    }
    editor.history.commit();
    return kEditDone;
}

// --- Deleting ----------------------------------------------------------------------------------

EditResult deleteTrack(Editor& editor, u32 trackId) {
    // Clears the tables from the outside in, within one step, so that a single undo brings the
    // whole track back. Rows are visited from the end of each table, which keeps removals from
    // shifting those still to come.
    Document& doc = *editor.document;
    if (!doc.track(trackId)) return kEditBadArgument;
    History& history = editor.history;
    history.begin(gDeleteTrackLabel);

    for (u32 i = doc.automationLanes.count; i-- > 0;)
        if (i < doc.automationLanes.count && doc.automationLanes[i].trackId == trackId)
            dropLane(editor, doc.automationLanes[i].id);
    for (u32 i = doc.sends.count; i-- > 0;)
        if (doc.sends[i].trackId == trackId) history.writeRow(&doc, kTableSends, doc.sends[i].id, nullptr);
    for (u32 i = doc.smartParts.count; i-- > 0;)
        if (doc.smartParts[i].track == trackId) history.writeRow(&doc, kTableSmartParts, doc.smartParts[i].id, nullptr);
    for (u32 i = doc.clefRows.count; i-- > 0;)
        if (doc.clefRows[i].trackId == trackId) history.writeRow(&doc, kTableClefRows, doc.clefRows[i].id, nullptr);
    dropTrackFromLayers(editor, trackId);
    for (u32 i = doc.patchWires.count; i-- > 0;)
        if (doc.patchWires[i].owner == trackId) history.writeRow(&doc, kTablePatchWires, doc.patchWires[i].id, nullptr);
    for (u32 i = doc.patchNodes.count; i-- > 0;)
        if (doc.patchNodes[i].owner == trackId) history.writeRow(&doc, kTablePatchNodes, doc.patchNodes[i].id, nullptr);
    for (u32 i = doc.instances.count; i-- > 0;) {
        if (i >= doc.instances.count) continue;
        // A clip names its voice, not its track, so the clips must go while the voices can still
        // be looked up. Removing the voices first would leave these clips unfound.
        const Voice* v = doc.voice(doc.instances[i].voiceId);
        if (v && v->trackId == trackId) deleteClip(editor, doc.instances[i].id);
    }
    for (u32 i = doc.voices.count; i-- > 0;)
        if (doc.voices[i].trackId == trackId) history.writeRow(&doc, kTableVoices, doc.voices[i].id, nullptr);
    for (u32 i = doc.contents.count; i-- > 0;)
        if (i < doc.contents.count && doc.contents[i].trackId == trackId) dropClipContent(editor, doc.contents[i].id);
    // Last, when the rows removed above no longer name the track.
    history.writeRow(&doc, kTableTracks, trackId, nullptr);

    history.commit();
    return kEditDone;
}

}  // namespace vx
