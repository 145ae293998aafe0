// Songs for the harmony tests, built track by track: each track gets one
// voice, each clip one content placed once, notes are keys notes.
#pragma once

#include <cstring>
#include <vector>

#include "core/model/Document.h"
#include "tests/model/EntityFixture.h"

namespace vx::test {

// A test makes a track first, turns its id into a content with clip, and then writes notes, triads
// or chords into that content. The writes go straight to the document, with no History between.
struct HarmonySong {
    Document doc;
    HarmonySong() { doc.init(nullptr); }
    ~HarmonySong() { doc.destroy(); }

    // Passes the track id through, so a track maker can wrap its own creation call. clip depends
    // on the voice added here, because voiceOf answers 0 for a track without one.
    u32 withVoice(u32 trackId) {
        doc.addVoice(trackId);
        return trackId;
    }
    u32 keys() { return withVoice(doc.tracks.push(doc.makeKeysTrack("Piano", 0, 21, 108))->id); }
    u32 guitar() { return withVoice(doc.addTrack("Guitar", kTuningStandard)); }
    u32 drums() { return withVoice(doc.addDrumTrack("Drums", kKitStandard)); }
    u32 chords() { return withVoice(doc.tracks.push(doc.makeChordsTrack("Chords"))->id); }

    // Finds the first voice in storage order that belongs to the track.
    u32 voiceOf(u32 trackId) const {
        for (const Voice& v : doc.voices)
            if (v.trackId == trackId) return v.id;
        return 0;
    }
    // A content of `length` ticks placed at `start`; span 0 plays it once.
    u32 clip(u32 trackId, i64 start, i64 length, i64 span = 0) {
        u32 content = doc.addClipContent(trackId, length);
        u32 instance = doc.addClipInstance(voiceOf(trackId), content, start);
        doc.instance(instance)->span = span;
        return content;
    }
    Handle add(const EntityRecord& record) {
        Handle h = doc.reserveEntityId();
        doc.writeEntity(h, &record, nullptr);
        return h;
    }
    // keysNote takes no length, so the caller's is put on the record before it is stored.
    void note(u32 content, i64 start, i64 length, u8 pitch) {
        EntityRecord r = keysNote(content, start, pitch);
        r.noteBase.length = length;
        add(r);
    }
    void triad(u32 content, i64 start, i64 length, u8 a, u8 b, u8 c) {
        note(content, start, length, a);
        note(content, start, length, b);
        note(content, start, length, c);
    }
    // A baseFret of 0 leaves the chord as a bare name; any other value turns the diagram on with
    // one fixed shape.
    void chord(u32 content, i64 tick, const char* name, u8 baseFret = 0) {
        EntityRecord r = chordSymbol(content, tick, name);
        if (baseFret) {
            r.chord.diagram = 1;
            r.chord.baseFret = baseFret;
            const u8 frets[8] = {0, 1, 0, 2, 3, 255, 0, 0};
            std::memcpy(r.chord.frets, frets, sizeof frets);
        }
        add(r);
    }
    // A position in doc.tracks, not an id. The position 0 is valid, so a missing track gives -1.
    i32 indexOf(u32 trackId) const {
        for (u32 i = 0; i < doc.tracks.count; ++i)
            if (doc.tracks[i].id == trackId) return i32(i);
        return -1;
    }
    std::vector<u32> allTracks() const {
        std::vector<u32> all;
        for (u32 i = 0; i < doc.tracks.count; ++i) all.push_back(i);
        return all;
    }
};

}  // namespace vx::test
