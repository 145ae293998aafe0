// The entity song dressed with everything that hangs on a track: placed clips
// (two of them linked), notes with a slur and a grace note, a take, a rhythm
// cell, a read bar reaching a second content, automation lanes with clips and
// points (one on a drum lane), a send to a bus, a Smart part, a clef, two
// layers and a small sound graph. Rows are written straight into the document,
// so the editor's history starts empty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/edit/Editor.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Processors.h"
#include "core/model/RowRules.h"
#include "tests/model/EntityFixture.h"

namespace vx::test {

struct TrackSong : EntitySong {
    Editor editor{};
    u32 guitarVoice = 0, drumVoice = 0, keysVoice = 0;
    // guitarClip placed twice (linked) and once more unlinked on takeClip's take;
    // spareClip and readClip are guitar contents no clip places.
    u32 guitarInstance = 0, guitarLinked = 0, drumInstance = 0;
    u32 spareClip = 0, readClip = 0, takeClip = 0;
    u32 takeId = 0, cellId = 0, readBarId = 0, slurId = 0;
    Handle g0{}, g1{}, d0{}, d1{}, d2{}, k0{}, c0{}, ccPoint{}, drumPoint{};
    u32 ccInstance = 0;
    u32 drumLane = 0, drumAutoClip = 0, drumAutoInstance = 0;  // lane volume of drum lane 2
    u32 busId = 0, sendId = 0, smartId = 0, clefId = 0;
    u32 layerFull = 0, layerSolo = 0;
    u32 sourceNode = 0, ampNode = 0, outputNode = 0;

    TrackSong() {
        guitarVoice = doc.addVoice(guitar);
        drumVoice = doc.addVoice(drums);
        keysVoice = doc.addVoice(keys);
        guitarInstance = doc.addClipInstance(guitarVoice, guitarClip, 0);
        guitarLinked = doc.addClipInstance(guitarVoice, guitarClip, 7680);
        drumInstance = doc.addClipInstance(drumVoice, drumClip, 0);
        doc.addClipInstance(keysVoice, keysClip, 0);
        spareClip = doc.addClipContent(guitar, 1920);
        readClip = doc.addClipContent(guitar, 3840);
        takeClip = doc.addClipContent(guitar, 3840);

        g0 = add(fretted(guitarClip, 0, 2, 5));
        EntityRecord graced = fretted(guitarClip, 480, 2, 7);
        graced.mask |= kMaskGrace;
        graced.grace.count = 1;
        graced.grace.notes[0] = GraceNote{-120, 60, 2, 5, 90, 0};
        g1 = add(graced);
        add(fretted(takeClip, 0, 1, 3));
        add(fretted(readClip, 0, 1, 1));
        add(chordSymbol(guitarClip, 0, "Am"));
        d0 = add(fretted(drumClip, 0, 0, 1));  // crash choke
        d1 = add(fretted(drumClip, 0, 1, 3));  // ride choke
        EntityRecord hat = fretted(drumClip, 480, 2, 1);  // open hi-hat, graced by a ride bell
        hat.mask |= kMaskGrace;
        hat.grace.count = 2;
        hat.grace.notes[0] = GraceNote{-120, 60, 1, 1, 90, 0};
        hat.grace.notes[1] = GraceNote{-60, 60, 2, 2, 90, 0};
        d2 = add(hat);
        k0 = add(keysNote(keysClip, 0, 60));
        c0 = add(chordSymbol(chordsClip, 0, "C"));

        Slur slur{};
        slur.id = doc.newId();
        slur.contentId = guitarClip;
        slur.from = g0;
        slur.to = g1;
        slurId = put(kTableSlurs, slur);

        Take take{};
        take.id = doc.newId();
        take.instance = guitarInstance;
        take.content = takeClip;
        take.number = 1;
        takeId = put(kTableTakes, take);

        RhythmCell cell{};
        cell.id = doc.newId();
        cell.contentId = guitarClip;
        cell.length = 480;
        cell.count = 3;
        cell.normal = 2;
        cell.value = 3;
        cellId = put(kTableRhythmCells, cell);

        ReadBar bar{};
        bar.id = doc.newId();
        bar.contentId = guitarClip;
        bar.length = 3840;
        bar.barNumber = 1;
        bar.reading = 1;
        bar.secondContent = readClip;
        readBarId = put(kTableReadBars, bar);

        AutoInstance cc = {doc.newId(), ccClip, 0, 0};
        ccInstance = put(kTableAutoInstances, cc);
        ccPoint = add(point(ccClip, 480, 64));
        AutomationRow lane = {doc.newId(), drums, u8(kAutomationLaneVolume), 0, 2, 0, 0};
        drumLane = put(kTableAutomation, lane);
        drumAutoClip = doc.addLaneClip(drumLane, 0, 3840);
        drumAutoInstance = doc.autoInstances[doc.autoInstances.count - 1].id;
        drumPoint = add(point(drumAutoClip, 0, 90));

        Bus bus{};
        bus.id = doc.newId();
        std::strcpy(bus.name, "Verb");
        bus.volume = 100;
        busId = put(kTableBuses, bus);
        Send send = {doc.newId(), guitar, busId, 90, {}};
        sendId = put(kTableSends, send);

        SmartPart part{};
        part.id = doc.newId();
        part.track = guitar;
        part.flags = 1;  // the whole song
        part.complexity = 1;
        smartId = put(kTableSmartParts, part);

        ClefRow clef = {doc.newId(), guitar, 0, 0, 0, {}};
        clefId = put(kTableClefRows, clef);

        layerFull = addLayer("Full", 1, {guitar, keys});
        layerSolo = addLayer("Solo", 2, {guitar});

        sourceNode = addNode(kProcessorSource);
        ampNode = addNode(kProcessorAmp);
        outputNode = addNode(kProcessorOutput);
        addWire(sourceNode, ampNode);
        addWire(ampNode, outputNode);

        editor.init(&doc);
    }
    ~TrackSong() { editor.destroy(); }

    template <typename Row>
    u32 put(u32 table, const Row& row) {
        u32 key;
        std::memcpy(&key, &row, sizeof key);
        EXPECT_TRUE(rowValid(&doc, table, key, reinterpret_cast<const u8*>(&row))) << "fixture row of table " << table;
        doc.writeRow(table, key, &row, nullptr, nullptr, 0xFFFFFFFFu);
        return key;
    }

    u32 addLayer(const char* name, u16 order, std::initializer_list<u32> trackIds) {
        Layer layer{};
        layer.id = doc.newId();
        layer.order = order;
        std::strcpy(layer.name, name);
        for (u32 t : trackIds) {
            layer.tracks[layer.trackCount] = t;
            layer.gains[layer.trackCount++] = 1000;
        }
        return put(kTableLayers, layer);
    }
    u32 addNode(u8 type) {
        PatchNode n;
        initNode(&n, type);
        n.id = doc.newId();
        n.owner = guitar;
        return put(kTablePatchNodes, n);
    }
    u32 addWire(u32 from, u32 to) {
        PatchWire w{};
        w.id = doc.newId();
        w.owner = guitar;
        w.from = from;
        w.to = to;
        return put(kTablePatchWires, w);
    }

    // Every stored row of every table, byte for byte, after the document's hash.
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
        return bytes;
    }
    u32 steps() const { return editor.history.undoStack.count; }
    const char* lastLabel() const { return steps() ? editor.history.undoStack[steps() - 1].label : ""; }
};

// The label of an edit's one new step, or null when the song and the history
// must stay untouched (whatever the result).
struct Outcome {
    u32 result;
    const char* label;
};

// Runs `op` on a fresh song and checks its result, its one labelled step and
// that one undo gives back the song byte for byte; or, for a null label, that
// nothing changed and no step was made.
template <typename Song, typename Op>
void checkEdit(const char* name, Op op, Outcome expected) {
    SCOPED_TRACE(name);
    Song s;
    std::string before = s.state();
    u32 steps = s.steps();
    u32 got = op(s);
    EXPECT_EQ(got, expected.result) << name << ": expected " << editResultName(expected.result) << ", got "
                                    << editResultName(got);
    EXPECT_EQ(s.editor.history.depth, 0u) << name;
    if (!expected.label) {
        EXPECT_EQ(s.steps(), steps) << name << ": a step was recorded";
        EXPECT_TRUE(s.state() == before) << name << ": the song changed";
        return;
    }
    ASSERT_EQ(s.steps(), steps + 1) << name;
    EXPECT_STREQ(s.lastLabel(), expected.label) << name;
    EXPECT_FALSE(s.state() == before) << name << ": the step changed nothing";
    EXPECT_TRUE(s.editor.undo()) << name;
    EXPECT_TRUE(s.state() == before) << name << ": undo did not restore the song";
}

}  // namespace vx::test
