// The kept hash and the content fingerprint against hash() computed from
// scratch, after random sequences of edits and undos.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/edit/BarOps.h"
#include "core/model/Document.h"
#include "tests/edit/DiffFixture.h"
#include "tests/edit/RandomSong.h"

namespace vx {
namespace {

using test::RandomSong;

TEST(KeptHash, FollowsEveryEditAndUndo) {
    for (u32 seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        RandomSong song;
        for (u32 step = 0; step < 150; ++step) {
            if (rng() % 5 == 0) {
                song.editor.undo();
            } else {
                song.edit(rng);
            }
            // Asked twice: once after the change, once more with nothing between.
            ASSERT_EQ(song.doc.keptHash(), song.doc.hash()) << "step " << step;
            ASSERT_EQ(song.doc.keptHash(), song.doc.hash()) << "step " << step;
        }
        while (song.editor.undo()) ASSERT_EQ(song.doc.keptHash(), song.doc.hash());
    }
}

// A row appended directly (building a song) changes a count the kept hash
// looks at, even without a write that raises the revision.
TEST(KeptHash, SeesRowsAppendedDirectly) {
    RandomSong song;
    u64 before = song.doc.keptHash();
    song.doc.addTrack("Bass", kTuningBass);
    EXPECT_NE(song.doc.keptHash(), before);
    EXPECT_EQ(song.doc.keptHash(), song.doc.hash());
}

// Copies fingerprint alike; any change hash() sees, the fingerprint sees.
TEST(ContentFingerprint, AgreesWithHash) {
    std::mt19937 rng(7);
    RandomSong song;
    for (u32 step = 0; step < 60; ++step) song.edit(rng);
    Document copy;
    ASSERT_TRUE(test::copyDocument(song.doc, &copy));
    EXPECT_EQ(copy.hash(), song.doc.hash());
    EXPECT_EQ(copy.contentFingerprint(), song.doc.contentFingerprint());
    for (u32 step = 0; step < 40; ++step) {
        u64 hash = song.doc.hash();
        song.edit(rng);
        bool same = song.doc.hash() == copy.hash();
        EXPECT_EQ(song.doc.contentFingerprint() == copy.contentFingerprint(), same) << "step " << step;
        if (song.doc.hash() != hash) {
            copy.destroy();
            ASSERT_TRUE(test::copyDocument(song.doc, &copy));
        }
    }
    copy.destroy();
}

// One edit of the kinds the random song leaves out: tempo, markers, bars and
// tracks.
void editRows(RandomSong& song, std::mt19937& rng) {
    Editor& e = song.editor;
    const Array<Marker>& markers = song.doc.markers;
    switch (rng() % 6) {
        case 0: setTempo(e, i64(rng() % 8) * 3840, 60.0 + f64(rng() % 120)); break;
        case 1: addMarker(e, i64(rng() % 16) * 960, "Verse", 0, nullptr); break;
        case 2:
            if (markers.count) moveMarker(e, markers[rng() % markers.count].id, i64(rng() % 16) * 960);
            break;
        case 3: insertBars(e, u32(rng() % 8), 1 + rng() % 2); break;
        case 4: deleteBars(e, u32(rng() % 8), 1); break;
        default: {
            u32 track = 0;
            if (addTrack(e, "Bass", kTuningBass, &track) == kEditDone && rng() % 2) deleteTrack(e, track);
        }
    }
}

// The fingerprint kept piece by piece equals the one made afresh after every
// edit and undo, and tells songs apart exactly as hash() does: states with
// one hash have one fingerprint, and states with one fingerprint one hash.
// A copy prints alike.
TEST(Fingerprint, FollowsEveryEditAndUndo) {
    for (u32 seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 31);
        RandomSong song;
        std::map<u64, u64> printOfHash, hashOfPrint;
        for (u32 step = 0; step < 120; ++step) {
            u32 pick = rng() % 8;
            if (pick == 0) {
                song.editor.undo();
            } else if (pick <= 2) {
                editRows(song, rng);
            } else {
                song.edit(rng);
            }
            u64 print = song.doc.fingerprint();
            ASSERT_EQ(print, song.doc.fingerprintAfresh()) << "step " << step;
            u64 hash = song.doc.hash();
            ASSERT_EQ(printOfHash.emplace(hash, print).first->second, print) << "step " << step;
            ASSERT_EQ(hashOfPrint.emplace(print, hash).first->second, hash) << "step " << step;
        }
        EXPECT_GT(printOfHash.size(), 10u);
        Document copy;
        ASSERT_TRUE(test::copyDocument(song.doc, &copy));
        EXPECT_EQ(copy.fingerprint(), song.doc.fingerprint());
        copy.destroy();
        while (song.editor.undo()) ASSERT_EQ(song.doc.fingerprint(), song.doc.fingerprintAfresh());
    }
}

// Rows appended directly, as a song is built, change a count the fingerprint
// looks at; an entity's columns changed in place are named by touched.
TEST(Fingerprint, SeesRowsAppendedAndEntitiesTouched) {
    std::mt19937 rng(3);
    RandomSong song;
    for (u32 step = 0; step < 30; ++step) song.edit(rng);
    u64 before = song.doc.fingerprint();
    song.doc.addTrack("Bass", kTuningBass);
    EXPECT_NE(song.doc.fingerprint(), before);
    EXPECT_EQ(song.doc.fingerprint(), song.doc.fingerprintAfresh());
    std::vector<Handle> notes = song.notes();
    ASSERT_FALSE(notes.empty());
    before = song.doc.fingerprint();
    Handle h = notes[0];
    ++reinterpret_cast<NoteBase*>(song.doc.entities.columns[kBitNoteBase].at(h.index))->velocity;
    song.doc.entities.touched(h.index);
    EXPECT_NE(song.doc.fingerprint(), before);
    EXPECT_EQ(song.doc.fingerprint(), song.doc.fingerprintAfresh());
}

}  // namespace
}  // namespace vx
