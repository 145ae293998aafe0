// A small song that copies through the song image, with notes, a chord symbol,
// an automation point and a marker, for the difference, take-back and merge
// tests; and copying, rendering and lookup helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/edit/History.h"
#include "core/edit/SongDiff.h"
#include "core/net/SongImage.h"
#include "tests/model/EntityFixture.h"

namespace vx::test {

// Fills `out` (initialised here) with a copy of `doc`.
inline bool copyDocument(const Document& doc, Document* out) {
    out->init(nullptr);
    ByteWriter image;
    image.init(nullptr);
    writeSongImage(doc, &image, kSongImageNoLimit);
    ByteReader reader;
    reader.init(image.bytes.items, image.bytes.count);
    bool ok = readSongImage(&reader, out) && reader.ok && reader.pos == reader.size;
    image.destroy();
    return ok;
}

// The entity song without its orphan automation content (a copy refuses it),
// with the guitar clip placed at bar 2 and the keys clip at bar 0, and:
//   g3: guitar, first string, fret 3 at tick 0 (sounds in bar 2)
//   g5: guitar, second string, fret 5 at tick 480
//   c4: keys, C4 at tick 960
//   chord: "G" at tick 0 of the chords clip
//   point: an automation point on the controller 7 lane
//   marker: "Verse" at tick 0
struct DiffSong : EntitySong {
    u32 guitarVoice = 0, keysVoice = 0, guitarPlace = 0, keysPlace = 0, marker = 0;
    Handle g3{}, g5{}, c4{}, chord{}, pointH{};

    DiffSong() {
        DocAutoContent orphan = doc.autoContents.pop();
        orphan.points.release();
        guitarVoice = doc.addVoice(guitar);
        keysVoice = doc.addVoice(keys);
        guitarPlace = doc.addClipInstance(guitarVoice, guitarClip, 2 * 3840);
        keysPlace = doc.addClipInstance(keysVoice, keysClip, 0);
        g3 = add(fretted(guitarClip, 0, 0, 3));
        g5 = add(fretted(guitarClip, 480, 1, 5));
        c4 = add(keysNote(keysClip, 960, 60));
        chord = add(chordSymbol(chordsClip, 0, "G"));
        pointH = add(point(ccClip, 0, 64));
        Marker m{};
        m.id = doc.newId();
        std::strcpy(m.name, "Verse");
        doc.writeRow(kTableMarkers, m.id, &m, nullptr, nullptr, kNoRowIndex);
        marker = m.id;
    }
};

// A new entity in `doc` from `record`.
inline Handle addEntity(Document& doc, const EntityRecord& record) {
    Handle h = doc.reserveEntityId();
    doc.writeEntity(h, &record, nullptr);
    return h;
}

inline EntityRecord readEntity(const Document& doc, Handle h) {
    EntityRecord r = emptyRecord();
    doc.entities.read(h, &r);
    return r;
}

// Rewrites entity `h` of `doc` through `change`.
template <typename F>
void editEntity(Document& doc, Handle h, F change) {
    EntityRecord r = readEntity(doc, h);
    change(r);
    doc.writeEntity(h, &r, nullptr);
}

template <typename Row, typename F>
void editRow(Document& doc, u32 table, u32 key, F change) {
    Row row{};
    ASSERT_TRUE(doc.readRow(table, key, &row));
    change(row);
    doc.writeRow(table, key, &row, nullptr, nullptr, kNoRowIndex);
}

// The name of a track of either song, "-" for none.
inline std::string trackName(const Document& a, const Document& b, u32 id) {
    if (id == 0) return "-";
    const Track* t = a.track(id);
    if (!t) t = b.track(id);
    return t ? t->name : "?";
}

// One line per change: what, subject, table, track name, bar, title, detail.
inline std::string renderDiff(const SongDiff& diff, const Document& before, const Document& after) {
    static const char* const kWhat[] = {"?", "added", "removed", "changed"};
    std::string out;
    for (const DiffChange& c : diff.changes) {
        char title[128], detail[128];
        describeChange(diff, c, before, after, title, sizeof title, detail, sizeof detail);
        out += std::string(kWhat[c.what < 4 ? c.what : 0]) + " s" + std::to_string(c.subject) + " t" +
               std::to_string(c.table) + " " + trackName(after, before, c.track) + " bar " + std::to_string(c.bar) +
               " | " + title + " | " + detail + "\n";
    }
    return out;
}

// The live notes of a clip content, "start:place" each, in list order.
inline std::string notesOf(const Document& doc, u32 contentId) {
    std::string out;
    const DocContent* content = doc.content(contentId);
    if (!content) return "no content";
    for (const Handle& h : content->notes) {
        EntityRecord r = readEntity(doc, h);
        if (!out.empty()) out += " ";
        out += std::to_string(r.noteBase.start) + ":" + std::to_string(notePlaceKey(r));
        if (r.mask & kMaskStringFret) out += "/" + std::to_string(r.stringFret.fret);
    }
    return out;
}

}  // namespace vx::test
