/*
 * Turns a choice of sound into writes to a track's source node and its SoundFont and synth flags,
 * and keeps the rows of buses and sends. A setter reads the present state first and mostly returns
 * without a step when nothing would change; otherwise it opens a labelled step, writes through the
 * history and commits. The larger choices wrap the smaller ones: setTrackBuiltInSound calls
 * chooseTrackInstrument, which calls setTrackInstrument, each opening its step inside the
 * caller's. Flags and program belong to the track row and go through TrackOps, while takes and kit
 * belong to the patch and go through a Writer.
 */
#include "core/edit/SoundOps.h"

#include <cstring>

#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/edit/TrackOps.h"
#include "core/l10n/L10n.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"

namespace vx {
namespace {

L10nSlot gDoubleTrackLabel = l10nSlot("Double-Track");
L10nSlot gSingleTakeLabel = l10nSlot("Single Take");
L10nSlot gDrumSynthLabel = l10nSlot("Drum Synth");
L10nSlot gSoundFontKitLabel = l10nSlot("SoundFont Kit");
L10nSlot gChooseKitLabel = l10nSlot("Choose Kit");
L10nSlot gChooseInstrumentLabel = l10nSlot("Choose Instrument");
L10nSlot gBuiltInSoundLabel = l10nSlot("Built-In Sound");
L10nSlot gPlaySynthLabel = l10nSlot("Play the Synth");
L10nSlot gChangeSoundLabel = l10nSlot("Change Sound");
L10nSlot gAddBusLabel = l10nSlot("Add Bus");
L10nSlot gRemoveBusLabel = l10nSlot("Remove Bus");
L10nSlot gSendLevelLabel = l10nSlot("Send Level");
L10nSlot gBusNameText = l10nSlot("Bus {n}");

// The drum machines are named after the boxes whose sounds they copy, so their
// labels stay as they are in every language.
constexpr const char* k909Label = "909 Kit";
constexpr const char* k808Label = "808 Kit";
constexpr u32 k909Program = 24;
constexpr u32 k808Program = 25;

// The level is stored in a u8, so setSend must hold to this bound before it narrows the int.
constexpr int kMaxSendLevel = 127;
// Room for a default bus name while it is formatted; it is cut to the bus's
// field when stored.
constexpr u32 kBusNameFormatBytes = 48;

// The kit parameter without regard to the kind of track; trackInstrument and trackKit divide it by
// the number of ports, so for one track at most one of them is not 0.
u32 sourceKit(const Document& doc, u32 trackId) {
    if (!firstNode(doc, trackId, kProcessorSource)) return 0;
    return patchKit(doc, trackId);
}

// Id 0, a null predicate and an id without a KitLibrary entry all count as not amped, so
// chooseTrackInstrument can ask before any argument has been checked.
bool keyAmped(const Document& doc, u32 instrument, AmpedPredicate amped) {
    if (!instrument || !amped) return false;
    const KitRef* ref = doc.kits.find(instrument);
    return ref && amped(ref->key);
}

bool busNamed(const Document& doc, const char* name) {
    for (const Bus& b : doc.buses)
        if (std::strcmp(b.name, name) == 0) return true;
    return false;
}

}  // namespace

// --- Queries ------------------------------------------------------------------------------

bool isTrackDoubled(const Document& doc, u32 trackId) {
    // Takes are kept as a float, so the test lies halfway between one take and two; three takes
    // pass it as well.
    const PatchNode* source = firstNode(doc, trackId, kProcessorSource);
    return source && source->params[kSourceTakes] >= 1.5f;
}

u32 trackInstrument(const Document& doc, u32 trackId) {
    if (sourcePorts(doc, trackId) > 1) return 0;
    return sourceKit(doc, trackId);
}

u32 trackKit(const Document& doc, u32 trackId) {
    if (sourcePorts(doc, trackId) < 2) return 0;
    return sourceKit(doc, trackId);
}

void nameBus(Bus& bus, const char* name) { copyCutText(bus.name, sizeof bus.name, name, kBusNameBytes); }

// --- Sources -------------------------------------------------------------------------------

EditResult setTrackDoubled(Editor& editor, u32 trackId, bool doubled) {
    Document& doc = *editor.document;
    if (trackId == 0 || !doc.track(trackId)) return kEditBadArgument;
    // A track without a source node counts as a single take, so asking for a single take there
    // writes nothing and creates no patch. With a source of three takes, doubling returns here and
    // the three stay, while a single take goes on and writes 1.
    if (firstNode(doc, trackId, kProcessorSource) ? isTrackDoubled(doc, trackId) == doubled : !doubled)
        return kEditDone;
    editor.history.begin(doubled ? gDoubleTrackLabel : gSingleTakeLabel);
    Writer w = historyWriter(editor);
    writeTakes(w, trackId, doubled ? 2 : 1);
    editor.history.commit();
    return kEditDone;
}

EditResult setTrackDrumSource(Editor& editor, u32 trackId, u32 kind, u32 kit) {
    Document& doc = *editor.document;
    const Track* t = doc.track(trackId);
    if (!t || t->kind != kKindDrums || kind > kDrumSampleKit) return kEditBadArgument;
    // Starts from the stored flag, so choosing a sample kit leaves it as it is; the other two
    // kinds set it below.
    bool soundFont = (t->flags & kTrackSoundFont) != 0;
    if (kind == kDrumSampleKit) {
        if (!doc.kits.find(kit)) return kEditBadArgument;
        if (!kitFits(kit)) return kEditRejected;
    } else {
        // The caller's kit is ignored for the synth and the SoundFont. Kind 1 on a track that
        // plays kit 5 with the flag clear gives kit 0 and a set flag, so both parts change.
        kit = 0;
        soundFont = kind == kDrumSoundFont;
    }
    bool flagChanges = soundFont != ((t->flags & kTrackSoundFont) != 0);
    bool kitChanges = kit != trackKit(doc, trackId);
    if (!flagChanges && !kitChanges) return kEditDone;

    L10nSlot& label = kind == kDrumSampleKit ? gChooseKitLabel
                      : kind == kDrumSoundFont ? gSoundFontKitLabel
                                               : gDrumSynthLabel;
    editor.history.begin(label);
    EditResult result = kEditDone;
    // The flag goes first, and the kit is written only if the track row was accepted. Both land in
    // the step opened above, although setTrackSoundFont opens one of its own.
    if (flagChanges) result = setTrackSoundFont(editor, trackId, soundFont);
    if (result == kEditDone && kitChanges) {
        Writer w = historyWriter(editor);
        writeSourceKit(w, trackId, kit);
    }
    editor.history.commit();
    return result;
}

EditResult setTrackDrumMachine(Editor& editor, u32 trackId, u32 program) {
    const Track* t = editor.document->track(trackId);
    if (!t || t->kind != kKindDrums) return kEditBadArgument;
    if (program != 0 && program != k909Program && program != k808Program) return kEditBadArgument;
    // Read before the source edit, which may rewrite the track row. Program 0 is written only over
    // one of the two machine programs: a track on 25 goes back to 0, but one on 8 keeps 8.
    bool programWanted = program != 0 || t->program == k909Program || t->program == k808Program;
    if (program == k909Program)
        editor.history.begin(k909Label);
    else if (program == k808Program)
        editor.history.begin(k808Label);
    else
        editor.history.begin(gDrumSynthLabel);
    EditResult result = setTrackDrumSource(editor, trackId, kDrumSynth, 0);
    if (result == kEditDone && programWanted) result = setTrackProgram(editor, trackId, u8(program));
    editor.history.commit();
    return result;
}

EditResult setTrackInstrument(Editor& editor, u32 trackId, u32 instrument) {
    Document& doc = *editor.document;
    const Track* t = doc.track(trackId);
    if (trackId == 0 || !t || t->kind == kKindDrums) return kEditBadArgument;
    if (instrument) {
        const KitRef* ref = doc.kits.find(instrument);
        // An entry that is not of the instrument kind is refused here, so a drum kit cannot become
        // the source of a pitched track.
        if (!ref || !ref->instrument) return kEditBadArgument;
        if (!kitFits(instrument)) return kEditRejected;
    }
    if (trackInstrument(doc, trackId) == instrument) return kEditDone;
    editor.history.begin(instrument ? gChooseInstrumentLabel : gBuiltInSoundLabel);
    Writer w = historyWriter(editor);
    writeSourceKit(w, trackId, instrument);
    editor.history.commit();
    return kEditDone;
}

EditResult chooseTrackInstrument(Editor& editor, u32 trackId, u32 instrument, AmpedPredicate amped) {
    Document& doc = *editor.document;
    // Must be asked before setTrackInstrument runs, since that replaces the kit this answer is
    // read from.
    bool wasAmped = keyAmped(doc, trackInstrument(doc, trackId), amped);
    bool nowAmped = keyAmped(doc, instrument, amped);
    editor.history.begin(instrument ? gChooseInstrumentLabel : gBuiltInSoundLabel);
    EditResult result = setTrackInstrument(editor, trackId, instrument);
    // Amps are touched only when the amped state flips. Going from one amped instrument to another
    // keeps whatever bypass each amp has now.
    if (result == kEditDone && wasAmped != nowAmped) {
        // Collect first: each bypass rewrites a node row of the table walked.
        u32 amps[kMaxPatchNodes];
        u32 count = 0;
        const PatchNode* nodes;
        u32 n = patchNodes(doc, trackId, &nodes);
        for (u32 i = 0; i < n && count < kMaxPatchNodes; i++)
            if (nodes[i].type == kProcessorAmp) amps[count++] = nodes[i].id;
        for (u32 i = 0; i < count; i++) setNodeBypassed(editor, amps[i], nowAmped);
    }
    editor.history.commit();
    return result;
}

EditResult setTrackBuiltInSound(Editor& editor, u32 trackId, u32 sound, AmpedPredicate amped) {
    const Track* t = editor.document->track(trackId);
    if (trackId == 0 || !t || sound > kSoundSynth || t->kind == kKindDrums) return kEditBadArgument;
    // The plucked sound needs strings, so keys tracks and other kinds are turned away before the
    // step opens.
    if (sound == kSoundPlucked && t->kind != kKindStrings) return kEditBadArgument;
    editor.history.begin(sound == kSoundSynth ? gPlaySynthLabel : gChangeSoundLabel);
    EditResult result = chooseTrackInstrument(editor, trackId, 0, amped);
    if (result == kEditDone) {
        // Both calls leave at most one of the two flags set. The plucked sound is the state with
        // neither, which setTrackSoundFont reaches with false because it clears the synth flag
        // too.
        if (sound == kSoundSynth)
            result = setTrackSynth(editor, trackId, true);
        else
            result = setTrackSoundFont(editor, trackId, sound == kSoundSoundFont);
    }
    editor.history.commit();
    return result;
}

// --- Buses and sends --------------------------------------------------------------------

EditResult addBus(Editor& editor, const char* name, u32 effectType, u32* busId) {
    // Cleared before the checks, so a caller reads 0 after any refusal.
    if (busId) *busId = 0;
    Document& doc = *editor.document;
    const ProcessorInfo* info = nullptr;
    if (effectType) {
        info = processorInfo(effectType);
        if (!info || info->fixed) return kEditBadArgument;
    }
    if (doc.buses.count >= kMaxBuses) return kEditRejected;

    Bus bus{};
    bus.volume = 100;
    if (name && name[0]) {
        nameBus(bus, name);
    } else {
        // Compare names as they will be stored, so a long translated name that
        // is cut still finds its free number.
        char text[kBusNameFormatBytes];
        // Takes the lowest free number: with "Bus 1" and "Bus 3" present, n = 1 is taken and n = 2
        // gives "Bus 2".
        for (u32 n = 1;; n++) {
            L10nArg arg = l10nArgSigned("n", i64(n));
            l10nFormatTo(text, sizeof text, gBusNameText.get(), &arg, 1);
            nameBus(bus, text);
            if (!busNamed(doc, bus.name)) break;
        }
    }
    // The row is judged under a temporary id, so a refused bus draws no id from the document; the
    // real one replaces it inside the step.
    bus.id = 1;
    if (!isBusValid(bus)) return kEditBadArgument;

    PatchNode effect;
    if (info) {
        initNode(&effect, u8(effectType));
        // A send effect returns only its wet signal; the dry one reaches the
        // master straight from the tracks.
        i32 dry = processorParamIndex(effectType, "dry");
        // A negative index means the effect lacks that parameter. One with a mix but no dry
        // parameter keeps its default mix.
        i32 mix = processorParamIndex(effectType, "mix");
        if (dry >= 0) effect.params[dry] = 0.0f;
        if (dry >= 0 && mix >= 0) effect.params[mix] = 100.0f;
    }

    editor.history.begin(gAddBusLabel);
    bus.id = doc.newId();
    // The bus row goes in before its chain, because the effect node is appended with the bus's id
    // as owner.
    editor.history.writeRow(&doc, kTableBuses, bus.id, &bus);
    if (info) {
        Writer w = historyWriter(editor);
        appendToChain(w, bus.id, effect);
    }
    if (busId) *busId = bus.id;
    editor.history.commit();
    return kEditDone;
}

EditResult removeBus(Editor& editor, u32 busId) {
    Document& doc = *editor.document;
    if (!bus(doc, busId)) return kEditBadArgument;
    editor.history.begin(gRemoveBusLabel);
    // Each table is walked from its end, so removing a row does not shift those still to be
    // visited. Sends, wires and nodes name the bus and go before its own row.
    for (u32 i = doc.sends.count; i-- > 0;)
        if (doc.sends[i].busId == busId) editor.history.writeRow(&doc, kTableSends, doc.sends[i].id, nullptr);
    for (u32 i = doc.patchWires.count; i-- > 0;)
        if (doc.patchWires[i].owner == busId)
            editor.history.writeRow(&doc, kTablePatchWires, doc.patchWires[i].id, nullptr);
    for (u32 i = doc.patchNodes.count; i-- > 0;)
        if (doc.patchNodes[i].owner == busId)
            editor.history.writeRow(&doc, kTablePatchNodes, doc.patchNodes[i].id, nullptr);
    editor.history.writeRow(&doc, kTableBuses, busId, nullptr);
    editor.history.commit();
    return kEditDone;
}

EditResult setSend(Editor& editor, u32 trackId, u32 busId, int level) {
    Document& doc = *editor.document;
    if (trackId == 0 || !doc.track(trackId) || !bus(doc, busId)) return kEditBadArgument;
    if (level < 0 || level > kMaxSendLevel) return kEditBadArgument;
    const Send* existing = sendOf(doc, trackId, busId);
    // A missing send counts as level 0, so removing one that does not exist opens no step. Past
    // this line, level 0 therefore implies an existing row to delete.
    if (existing ? existing->level == level : level == 0) return kEditDone;
    // Copied out now because `existing` points into the table that is about to be written.
    u32 existingId = existing ? existing->id : 0;
    editor.history.begin(gSendLevelLabel);
    if (level > 0) {
        Send send{};
        // Reusing the id replaces the row in place; a new id would give the track a second send to
        // the same bus.
        send.id = existingId ? existingId : doc.newId();
        send.trackId = trackId;
        send.busId = busId;
        send.level = u8(level);
        editor.history.writeRow(&doc, kTableSends, send.id, &send);
    } else {
        editor.history.writeRow(&doc, kTableSends, existingId, nullptr);
    }
    editor.history.commit();
    return kEditDone;
}

}  // namespace vx
