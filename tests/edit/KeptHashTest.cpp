// The kept hash and the content fingerprint against hash() computed from
// scratch, after random sequences of edits and undos.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/edit/BarOps.h"
#include "core/model/Document.h"
#include "core/model/HashParts.h"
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

// Two songs built alike journal from the same state and take the same edits
// (notes, clips and rows), with now and then an edit of one alone: told equal
// exactly when their fingerprints are, whichever tables either wrote.
TEST(ContentFingerprint, TwoJournalsTellEqualSongs) {
    for (u32 seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        RandomSong a, b;
        a.doc.entities.startJournal();
        b.doc.entities.startJournal();
        std::mt19937 rngA(seed), rngB(seed), extra(seed * 101);
        bool sawSame = false, sawOther = false;
        for (u32 step = 0; step < 60; ++step) {
            if (rngA() % 3 == 0) {
                rngB();
                editRows(a, rngA);
                editRows(b, rngB);
            } else {
                rngB();
                a.edit(rngA);
                b.edit(rngB);
            }
            if (extra() % 6 == 0) (extra() % 2 ? a.edit(extra) : editRows(b, extra));
            std::vector<u32> slots(a.doc.entities.written.items,
                                   a.doc.entities.written.items + a.doc.entities.written.count);
            slots.insert(slots.end(), b.doc.entities.written.items,
                         b.doc.entities.written.items + b.doc.entities.written.count);
            bool same = a.doc.contentFingerprint() == b.doc.contentFingerprint();
            (same ? sawSame : sawOther) = true;
            ASSERT_EQ(a.doc.sameContentAt(b.doc, slots.data(), u32(slots.size())), same) << "step " << step;
            ASSERT_EQ(b.doc.sameContentAt(a.doc, slots.data(), u32(slots.size())), same) << "step " << step;
        }
        EXPECT_TRUE(sawSame);
        EXPECT_TRUE(sawOther);
        a.doc.entities.stopJournal();
        b.doc.entities.stopJournal();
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

// One clip edit: a copy of a clip sharing its content or with its own, a
// shared content made unique, a clip deleted.
void editClips(RandomSong& song, std::mt19937& rng) {
    if (song.clips.empty()) return;
    u32 inst = song.clips[rng() % song.clips.size()];
    if (!song.doc.instance(inst)) return;
    u32 made = 0;
    switch (rng() % 4) {
        case 0:
        case 1:
            if (duplicateClip(song.editor, inst, i64(rng() % 24) * 3840, rng() % 2 == 0, &made) == kEditDone)
                song.clips.push_back(made);
            break;
        case 2: makeClipUnique(song.editor, inst); break;
        default: deleteClip(song.editor, inst);
    }
}

// The hash kept in parts follows a song of many clips, some sharing their
// content, through random edits of notes, rows and clips, undos, and the song
// taken back to an earlier place and forward again (its revision then put
// back, as a save of an earlier state does); asked after every step, and once
// more with nothing between.
TEST(KeptInParts, FollowsEditsUndosAndPlaces) {
    for (u32 seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 17);
        RandomSong song;
        for (u32 c = 0; c < 40; ++c) {
            u32 inst = 0;
            if (addClip(song.editor, song.voice, i64(c) * 3840, 3840, &inst) == kEditDone) song.clips.push_back(inst);
        }
        HashParts parts{};
        parts.init(nullptr);
        HistoryPlace place = song.editor.history.place();
        for (u32 step = 0; step < 160; ++step) {
            u32 pick = rng() % 12;
            if (pick == 0) {
                song.editor.undo();
            } else if (pick == 1) {
                editRows(song, rng);
            } else if (pick <= 3) {
                editClips(song, rng);
            } else if (pick == 4) {
                place = song.editor.history.place();
            } else if (pick == 5 && song.editor.history.reaches(place)) {
                u32 revision = song.doc.revision;
                song.editor.history.rewind(&song.doc, place);
                ASSERT_EQ(keptHashInParts(song.doc, &parts), song.doc.hash()) << "step " << step << ", taken back";
                song.editor.history.replay(&song.doc, place);
                ASSERT_EQ(keptHashInParts(song.doc, &parts), song.doc.hash()) << "step " << step << ", forward";
                song.doc.revision = revision;
            } else {
                song.edit(rng);
            }
            ASSERT_EQ(keptHashInParts(song.doc, &parts), song.doc.hash()) << "step " << step;
            ASSERT_EQ(keptHashInParts(song.doc, &parts), song.doc.hash()) << "step " << step;
            ASSERT_EQ(song.doc.keptHash(), song.doc.hash()) << "step " << step;
        }
        while (song.editor.undo()) ASSERT_EQ(keptHashInParts(song.doc, &parts), song.doc.hash());
        parts.destroy();
    }
}

// A copy follows its own changes with its own parts while the song's parts
// stay good; a song opened again in the same record is followed by the parts
// that followed the one before.
TEST(KeptInParts, FollowsCopiesAndSongsOpenedAgain) {
    std::mt19937 rng(5);
    RandomSong song;
    for (u32 step = 0; step < 80; ++step) song.edit(rng);
    HashParts parts{}, copyParts{};
    parts.init(nullptr);
    copyParts.init(nullptr);
    ASSERT_EQ(keptHashInParts(song.doc, &parts), song.doc.hash());
    Document copy;
    ASSERT_TRUE(test::copyDocument(song.doc, &copy));
    ASSERT_EQ(keptHashInParts(copy, &copyParts), song.doc.hash());
    {
        Editor editor;
        editor.init(&copy);
        const ClipInstance& clip = copy.instances[0];
        addNote(editor, clip.contentId, 240, 240, 2, 7, 90, nullptr);
        u32 made = 0;
        ASSERT_EQ(duplicateClip(editor, clip.id, 3840 * 20, true, &made), kEditDone);
        editor.destroy();
    }
    EXPECT_EQ(keptHashInParts(copy, &copyParts), copy.hash());
    EXPECT_NE(copy.hash(), song.doc.hash());
    song.edit(rng);
    EXPECT_EQ(keptHashInParts(song.doc, &parts), song.doc.hash());
    for (u32 round = 0; round < 4; ++round) {
        for (u32 step = 0; step < 10; ++step) song.edit(rng);
        copy.destroy();
        ASSERT_TRUE(test::copyDocument(song.doc, &copy));
        EXPECT_EQ(keptHashInParts(copy, &copyParts), copy.hash()) << "round " << round;
    }
    copy.destroy();
    parts.destroy();
    copyParts.destroy();
}

}  // namespace
}  // namespace vx
