// A song of placed clips for the clip and bar edits: the entity song with
// voices, a guitar clip placed twice (linked) that holds notes, chord symbols,
// a slur, two rhythm cells and a read bar, a keys clip, an audio clip with a
// recording offset, two markers, a ramped tempo change and a key signature.
// Everything is written straight into the document, so the history starts
// empty.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/edit/Editor.h"
#include "core/model/Document.h"
#include "tests/model/EntityFixture.h"

namespace vx::test {

struct ClipSong : EntitySong {
    Editor editor{};
    u32 guitarVoice = 0, guitarVoice2 = 0, keysVoice = 0, audioVoice = 0;
    // guitarClip at bar 1 on the first guitar voice and at bar 4 on the second.
    u32 guitarA = 0, guitarB = 0;
    u32 keysInst = 0;   // keysClip at 0
    u32 audioInst = 0;  // audioClip at bar 2, 0.5 s into its recording
    // Guitar notes at 0, 960 and 3000 (slurred from the first to the last) and
    // chord symbols at 0 and 1920.
    Handle n0{}, n1{}, n2{}, ch0{}, ch1{};
    u32 slur = 0;
    u32 cellA = 0, cellB = 0;  // [960, 1200) and [1200, 1440)
    u32 readBar = 0;
    u32 intro = 0, verse = 0;  // markers at 0 and 7680; the verse has a cue

    ClipSong() {
        guitarVoice = doc.addVoice(guitar);
        guitarVoice2 = doc.addVoice(guitar);
        keysVoice = doc.addVoice(keys);
        audioVoice = doc.addVoice(audio);
        guitarA = doc.addClipInstance(guitarVoice, guitarClip, 3840);
        guitarB = doc.addClipInstance(guitarVoice2, guitarClip, 4 * 3840);
        keysInst = doc.addClipInstance(keysVoice, keysClip, 0);
        DocContent* a = doc.content(audioClip);
        a->source = 7;
        a->offset = 0.5;
        audioInst = doc.addClipInstance(audioVoice, audioClip, 2 * 3840);

        n0 = add(fretted(guitarClip, 0, 2, 5));
        n1 = add(fretted(guitarClip, 960, 2, 7));
        n2 = add(fretted(guitarClip, 3000, 2, 9));
        ch0 = add(chordSymbol(guitarClip, 0, "Am"));
        ch1 = add(chordSymbol(guitarClip, 1920, "C"));
        add(keysNote(keysClip, 480, 60));

        Slur s{};
        s.id = doc.newId();
        s.contentId = guitarClip;
        s.from = n0;
        s.to = n2;
        row(kTableSlurs, s.id, &s);
        slur = s.id;
        cellA = addCell(guitarClip, 960, 240);
        cellB = addCell(guitarClip, 1200, 240);
        ReadBar rb{};
        rb.id = doc.newId();
        rb.contentId = guitarClip;
        rb.length = 3840;
        rb.barNumber = 1;
        rb.reading = 1;
        row(kTableReadBars, rb.id, &rb);
        readBar = rb.id;

        intro = addMarker(0, "Intro", "");
        verse = addMarker(7680, "Verse", "go");
        TempoRow t{};
        t.tick = 7680;
        t.bpm = 90;
        t.ramp = 1;
        row(kTableTempo, 7680, &t);
        KeyEvent k{};
        k.bar = 2;
        k.fifths = 1;
        row(kTableKeys, 2, &k);
        editor.init(&doc);
    }
    ~ClipSong() { editor.destroy(); }

    void row(u32 table, u32 key, const void* r) { doc.writeRow(table, key, r, nullptr, nullptr, 0xFFFFFFFFu); }
    u32 addCell(u32 contentId, i64 start, i64 length) {
        RhythmCell c{};
        c.id = doc.newId();
        c.contentId = contentId;
        c.start = start;
        c.length = length;
        c.count = 3;
        c.normal = 2;
        c.value = 3;
        row(kTableRhythmCells, c.id, &c);
        return c.id;
    }
    u32 addMarker(i64 tick, const char* name, const char* cue) {
        Marker m{};
        m.id = doc.newId();
        m.tick = tick;
        std::strncpy(m.name, name, sizeof m.name - 1);
        std::strncpy(m.cue, cue, sizeof m.cue - 1);
        row(kTableMarkers, m.id, &m);
        return m.id;
    }

    // Every stored row of every table byte for byte, the tempo and meter events
    // and the document's hash.
    std::string state() {
        std::string bytes;
        u64 h = doc.hash();
        bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
        for (u32 t = 1; t <= kTableCount; ++t) {
            TableSlot slot = doc.tableSlot(t);
            if (!slot.array) continue;
            u32 n = slot.ops->count(slot.array);
            for (u32 i = 0; i < n; ++i)
                bytes.append(reinterpret_cast<const char*>(slot.ops->at(slot.array, i)), slot.rowSize);
        }
        for (const TempoEvent& e : doc.tempo.events) {
            bytes.append(reinterpret_cast<const char*>(&e.tick), sizeof e.tick);
            bytes.append(reinterpret_cast<const char*>(&e.bpm), sizeof e.bpm);
            bytes.push_back(char(e.ramp));
        }
        for (const MeterEvent& e : doc.meter.events) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
        return bytes;
    }
    u32 steps() const { return editor.history.undoStack.count; }
    const char* lastLabel() const { return editor.history.undoStack[steps() - 1].label; }
    u32 instancesOf(u32 contentId) const {
        u32 n = 0;
        for (const ClipInstance& i : doc.instances) n += i.contentId == contentId;
        return n;
    }
    template <typename Row>
    static u32 countOf(const Array<Row>& rows, u32 contentId) {
        u32 n = 0;
        for (const Row& r : rows) n += r.contentId == contentId;
        return n;
    }

    // What the song plays: (track, song tick, pitch or the chord name's first
    // byte, note or chord) for every note and chord symbol of every pass of
    // every placed clip, sorted.
    using Sound = std::tuple<u32, i64, int, int>;
    std::vector<Sound> sounds() const {
        std::vector<Sound> out;
        for (const ClipInstance& inst : doc.instances) {
            const DocContent* c = doc.content(inst.contentId);
            if (!c || c->length <= 0) continue;
            i64 span = doc.spanOf(inst);
            for (i64 pass = 0; pass < span; pass += c->length) {
                for (Handle h : c->notes) {
                    EntityRecord r = read(h);
                    i64 at = pass + r.noteBase.start;
                    if (r.noteBase.start < c->length && at < span)
                        out.emplace_back(c->trackId, inst.start + at, r.noteBase.pitch, 0);
                }
                for (Handle h : c->chords) {
                    EntityRecord r = read(h);
                    i64 at = pass + r.chord.tick;
                    if (r.chord.tick < c->length && at < span)
                        out.emplace_back(c->trackId, inst.start + at, r.chord.name[0], 1);
                }
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace vx::test
