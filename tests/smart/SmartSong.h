// A song for the Smart band's tests: a guitar, a bass, a drum and a keys
// track, each with a voice, written straight into the document so that the
// editor's history starts empty; helpers for markers, key signatures, clips,
// Smart rows and chord timelines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/edit/ChordChart.h"
#include "core/edit/ChordTimeline.h"
#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"

namespace vx::test {

struct SmartSong {
    Document doc{};
    Editor editor{};
    u32 guitar = 0, bass = 0, drums = 0, keys = 0;
    u32 guitarVoice = 0, bassVoice = 0, drumVoice = 0, keysVoice = 0;
    u32 made = 0;  // what a test's preparation made

    SmartSong() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        bass = doc.addTrack("Bass", kTuningBass);
        drums = doc.addDrumTrack("Drums", kKitStandard);
        Track k = doc.makeKeysTrack("Keys", 0, 48, 72);
        doc.writeRow(kTableTracks, k.id, &k, nullptr, nullptr, 0xFFFFFFFFu);
        keys = k.id;
        guitarVoice = doc.addVoice(guitar);
        bassVoice = doc.addVoice(bass);
        drumVoice = doc.addVoice(drums);
        keysVoice = doc.addVoice(keys);
        editor.init(&doc);
    }
    ~SmartSong() {
        editor.destroy();
        doc.destroy();
    }
    SmartSong(const SmartSong&) = delete;
    SmartSong& operator=(const SmartSong&) = delete;

    void marker(i64 tick, const char* name) {
        Marker m{};
        m.id = doc.newId();
        m.tick = tick;
        std::strncpy(m.name, name, sizeof m.name - 1);
        doc.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, 0xFFFFFFFFu);
    }
    void key(u32 bar, i8 fifths, bool minor) {
        KeyEvent k{bar, fifths, u8(minor ? 1 : 0), {}};
        doc.writeRow(kTableKeys, bar, &k, nullptr, nullptr, 0xFFFFFFFFu);
    }
    // A clip of `length` ticks at `start` on the voice; returns the instance.
    u32 clip(u32 voice, i64 start, i64 length) {
        const Voice* v = doc.voice(voice);
        u32 content = doc.addClipContent(v->trackId, length);
        return doc.addClipInstance(voice, content, start);
    }
    // A Smart row written straight in: whole song when end is 0.
    u32 part(u32 track, u8 style, i64 start, i64 end) {
        SmartPart p{};
        p.id = doc.newId();
        p.track = track;
        p.start = start;
        p.end = end;
        p.style = style;
        p.complexity = 3;
        p.fills = 1;
        p.flags = end == 0 ? kSmartWholeSong : 0;
        p.seed = p.id * 0x9e3779b1u;
        doc.writeRow(kTableSmartParts, p.id, &p, nullptr, nullptr, 0xFFFFFFFFu);
        return p.id;
    }
    // Chord symbols on a chords track from `firstBar` ("C | F G | ..."), kept
    // out of the editor's history.
    void chart(u32 firstBar, const char* text) {
        u32 bars = 0;
        ASSERT_EQ(writeChordChart(editor, firstBar, text, &bars), kEditDone) << text;
        editor.history.clear();
    }
    const Track& track(u32 id) const { return *doc.track(id); }
    u32 steps() const { return editor.history.undoStack.count; }
    const char* lastLabel() const {
        return editor.history.undoStack.count ? editor.history.undoStack.items[editor.history.undoStack.count - 1].label
                                              : "";
    }
};

// A chord timeline from "tick name" pairs.
struct Chords {
    Array<SongChord> list{};
    Chords() { list.init(nullptr); }
    Chords(std::initializer_list<std::pair<i64, const char*>> entries) : Chords() {
        for (const auto& e : entries) add(e.first, e.second);
    }
    ~Chords() { list.release(); }
    Chords(const Chords&) = delete;
    Chords& operator=(const Chords&) = delete;
    void add(i64 tick, const char* name) {
        SongChord c{};
        c.tick = tick;
        std::strncpy(c.name, name, sizeof c.name - 1);
        c.track = -1;
        list.push(c);
    }
};

}  // namespace vx::test
