// The kept hash and the content fingerprint against hash() computed from
// scratch, after random sequences of edits and undos.
#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace vx
