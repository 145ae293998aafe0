// The kept hash and the content fingerprint against hash() computed from
// scratch, after random sequences of edits and undos.
#include <gtest/gtest.h>

#include <random>

#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "tests/edit/DiffFixture.h"

namespace vx {
namespace {

struct RandomSong {
    Document doc;
    Editor editor;
    u32 track = 0, voice = 0;
    std::vector<u32> clips;  // instance ids

    RandomSong() {
        doc.init(nullptr);
        editor.init(&doc);
        addTrack(editor, "Guitar", kTuningStandard, &track);
        for (const Voice& v : doc.voices)
            if (v.trackId == track && !voice) voice = v.id;
    }
    ~RandomSong() {
        editor.destroy();
        doc.destroy();
    }

    // The living notes of the song, in slot order.
    std::vector<Handle> notes() const {
        std::vector<Handle> out;
        for (const DocContent& c : doc.contents)
            for (const Handle& h : c.notes) out.push_back(h);
        return out;
    }

    // One edit picked by `rng`; what it does need not succeed.
    void edit(std::mt19937& rng) {
        std::vector<Handle> living = notes();
        u32 kind = rng() % 9;
        if (clips.empty() || kind == 0) {
            u32 inst = 0;
            if (addClip(editor, voice, i64(rng() % 16) * 3840, 3840, &inst) == kEditDone) clips.push_back(inst);
            return;
        }
        const ClipInstance* clip = doc.instance(clips[rng() % clips.size()]);
        u32 content = clip ? clip->contentId : 0;
        if (kind <= 3 || living.empty()) {
            if (content) addNote(editor, content, i64(rng() % 8) * 480, 480, u8(rng() % 6), int(rng() % 13),
                                 u8(40 + rng() % 80), nullptr);
            return;
        }
        Handle h = living[rng() % living.size()];
        switch (kind) {
            case 4: setVelocity(editor, h, int(1 + rng() % 127)); break;
            case 5: deleteNote(editor, h); break;
            case 6: moveNote(editor, h, i64(rng() % 8) * 240); break;
            case 7: setTrackVolume(editor, track, int(rng() % 128)); break;
            default: {
                u32 inst = clips[rng() % clips.size()];
                if (doc.instance(inst)) moveClip(editor, inst, i64(rng() % 16) * 3840, voice);
            }
        }
    }
};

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
