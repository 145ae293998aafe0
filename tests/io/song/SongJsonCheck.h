// Helpers of the "song.json" list tests: the song text of a document, a song
// opened from a "song.json" text, and a comparison of two documents' tracks,
// clips, placements, slurs, rhythm cells and entities.
#pragma once

#include <cstring>
#include <string>

#include "core/io/song/SongJson.h"
#include "tests/io/song/SongTestSupport.h"

namespace vx::test {

// The "song.json" text writeSong gives for the document.
inline std::string songJsonOf(const Document& doc, const char* songFolder = nullptr) {
    JsonWriter w;
    w.init(nullptr);
    writeSong(doc, w, songFolder);
    std::string text(w.text.items ? w.text.items : "", w.text.count);
    w.destroy();
    return text;
}

// A song opened from a "song.json" text in a song file of the current format.
struct SongFromJson : OpenedSong {
    explicit SongFromJson(const std::string& songJson) { open(songFileOf(songJson)); }
};

// A "song.json" text of the given members.
inline std::string songOf(const std::string& members) {
    return "{\"ppq\": 960" + (members.empty() ? std::string() : ", " + members) + "}";
}

// One note object as writeNote writes it, without its enclosing array.
inline std::string noteJson(const Document& doc, Handle h) {
    EntityRecord r = emptyRecord();
    doc.entities.read(h, &r);
    JsonWriter w;
    w.init(nullptr);
    w.beginArray(true);
    writeNote(w, doc, r);
    w.endArray();
    std::string text(w.text.items, w.text.count);
    w.destroy();
    // "[" ... "]"
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// Row i of a table, as bytes.
inline std::string rowBytes(const Document& doc, u32 table, u32 i) {
    TableSlot slot = const_cast<Document&>(doc).tableSlot(table);
    return std::string(reinterpret_cast<const char*>(slot.ops->at(slot.array, i)), slot.rowSize);
}

// The lists this file's members carry are equal row for row, each content's
// notes and chord symbols record for record under the same handles, and the
// two documents hash the same.
inline void expectSameSong(const Document& a, const Document& b) {
    const u32 tables[] = {kTableTracks, kTableVoices, kTableContents, kTableInstances, kTableRhythmCells,
                          kTableSlurs};
    for (u32 table : tables) {
        ASSERT_EQ(a.rowCount(table), b.rowCount(table)) << "table " << table;
        for (u32 i = 0; i < a.rowCount(table); ++i)
            EXPECT_EQ(rowBytes(a, table, i), rowBytes(b, table, i)) << "table " << table << " row " << i;
    }
    for (u32 i = 0; i < a.contents.count; ++i) {
        const DocContent& ca = a.contents.items[i];
        const DocContent& cb = b.contents.items[i];
        ASSERT_EQ(ca.notes.count, cb.notes.count) << "notes of clip " << ca.id;
        for (u32 n = 0; n < ca.notes.count; ++n) {
            EXPECT_EQ(handleValue(ca.notes.items[n]), handleValue(cb.notes.items[n]));
            EntityRecord ra = emptyRecord(), rb = emptyRecord();
            a.entities.read(ca.notes.items[n], &ra);
            b.entities.read(cb.notes.items[n], &rb);
            EXPECT_EQ(0, std::memcmp(&ra, &rb, sizeof ra))
                << "note " << n << " of clip " << ca.id << "\n  was " << noteJson(a, ca.notes.items[n])
                << "\n  got " << noteJson(b, cb.notes.items[n]);
        }
        ASSERT_EQ(ca.chords.count, cb.chords.count) << "chords of clip " << ca.id;
        for (u32 n = 0; n < ca.chords.count; ++n) {
            EntityRecord ra = emptyRecord(), rb = emptyRecord();
            a.entities.read(ca.chords.items[n], &ra);
            b.entities.read(cb.chords.items[n], &rb);
            EXPECT_EQ(0, std::memcmp(&ra, &rb, sizeof ra)) << "chord " << n << " of clip " << ca.id;
        }
    }
    EXPECT_EQ(a.hash(), b.hash());
}

// Writes the document, opens the text into a fresh document, compares the two
// and writes the opened one again: the texts must be the same byte for byte.
inline void expectRoundTrip(const Document& doc) {
    std::string first = songJsonOf(doc);
    SongFromJson loaded(first);
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.extras.skipped, 0u) << first;
    expectSameSong(doc, loaded.doc);
    EXPECT_EQ(first, songJsonOf(loaded.doc));
}

}  // namespace vx::test
