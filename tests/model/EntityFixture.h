// A small song with one content on each kind of track and two automation lanes,
// and makers of the records the entity tests write into it.
#pragma once

#include <cstring>
#include <string>

#include "core/model/Automation.h"
#include "core/model/Document.h"

namespace vx::test {

struct EntitySong {
    Document doc;
    u32 guitar = 0;  // standard tuning, 24 frets
    u32 keys = 0;
    u32 drums = 0;   // the Standard Kit: lane 2 is the hi-hat
    u32 chordsTrack = 0;
    u32 audio = 0;
    // One clip content on each track.
    u32 guitarClip = 0, keysClip = 0, drumClip = 0, chordsClip = 0, audioClip = 0;
    // A controller 7 lane and a program-change lane on the guitar, each with one
    // automation content.
    u32 ccLane = 0, programLane = 0;
    u32 ccClip = 0, programClip = 0;
    // An automation content whose lane does not exist.
    u32 orphanClip = 0;

    EntitySong() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        drums = doc.addDrumTrack("Drums", kKitStandard);
        keys = doc.tracks.push(doc.makeKeysTrack("Piano", 0, 21, 108))->id;
        chordsTrack = doc.tracks.push(doc.makeChordsTrack("Chords"))->id;
        audio = doc.tracks.push(doc.makeAudioTrack("Audio"))->id;
        guitarClip = doc.addClipContent(guitar, 3840);
        keysClip = doc.addClipContent(keys, 3840);
        drumClip = doc.addClipContent(drums, 3840);
        chordsClip = doc.addClipContent(chordsTrack, 3840);
        audioClip = doc.addClipContent(audio, 3840);
        ccLane = addLane(kAutomationCc, 7);
        programLane = addLane(kAutomationProgram, 0);
        ccClip = addAutoContent(ccLane);
        programClip = addAutoContent(programLane);
        orphanClip = addAutoContent(0xFFFFFF);
    }
    ~EntitySong() { doc.destroy(); }

    u32 addLane(u32 target, u32 number) {
        AutomationLane* lane = doc.automationLanes.pushZeroed(1);
        lane->id = doc.newId();
        lane->trackId = guitar;
        lane->target = u8(target);
        lane->number = u8(number);
        return lane->id;
    }
    u32 addAutoContent(u32 laneId) {
        DocAutoContent* c = doc.autoContents.pushZeroed(1);
        c->id = doc.newId();
        c->laneId = laneId;
        c->length = 3840;
        c->points.init(doc.alloc);
        return c->id;
    }

    // A new entity written from `record`; the handle it lives under.
    Handle add(const EntityRecord& record) {
        Handle h = doc.reserveEntityId();
        doc.writeEntity(h, &record, nullptr);
        return h;
    }
    EntityRecord read(Handle h) const {
        EntityRecord r = emptyRecord();
        doc.entities.read(h, &r);
        return r;
    }
};

inline EntityRecord fretted(u32 contentId, i64 start, u8 string, i8 fret) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskNoteClip | kMaskStringFret;
    r.noteBase.start = start;
    r.noteBase.length = 240;
    r.noteBase.velocity = 100;
    r.noteClip.contentId = contentId;
    r.stringFret.string = string;
    r.stringFret.fret = fret;
    return r;
}

inline EntityRecord keysNote(u32 contentId, i64 start, u8 pitch) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskNoteClip;
    r.noteBase.start = start;
    r.noteBase.length = 240;
    r.noteBase.velocity = 100;
    r.noteBase.pitch = pitch;
    r.noteClip.contentId = contentId;
    return r;
}

inline EntityRecord chordSymbol(u32 contentId, i64 tick, const char* name) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskChord | kMaskChordClip;
    r.chord.tick = tick;
    std::strncpy(r.chord.name, name, sizeof r.chord.name - 1);
    r.chordClip.contentId = contentId;
    return r;
}

inline EntityRecord point(u32 autoContentId, i64 tick, i32 value) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskAutomationPoint | kMaskPointClip;
    r.automationPoint.tick = tick;
    r.automationPoint.value = value;
    r.pointClip.contentId = autoContentId;
    return r;
}

// The death message of a failed VX_ASSERT, as a regular expression.
inline std::string assertionFailed(const std::string& expression) {
    std::string pattern = "assertion failed: ";
    for (char c : expression) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace vx::test
