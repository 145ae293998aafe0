/*
 * Checks the operations that carry differences between documents into a song: taking back picked
 * changes, replacing a song as one edit, and merging two documents that share a base. The tests
 * edit copies of a fixture song directly, without a History, then run the operation and compare
 * the outcome with diffText, where an empty text means that no difference was found. Take-back and
 * replacement go through a History and must leave exactly one undo step, or none when refused. A
 * merge reports its conflict as a text, and an empty text means it went through. Plugin states are
 * checked separately, with their revision numbers.
 */
#include "core/edit/Merge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/edit/DiffFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::DiffSong;

// The older document comes first: swapping the arguments would turn "added" into "removed" and
// reverse the values in "fret 3 → 7".
std::string diffText(const Document& a, const Document& b) {
    SongDiff diff;
    diff.init(nullptr);
    diffDocuments(a, b, nullptr, &diff);
    std::string text = test::renderDiff(diff, a, b);
    diff.destroy();
    return text;
}

// The fixture song as the older state, a copy of it as the song being edited,
// and the song's History.
struct TakeBackSong {
    DiffSong older;
    Document song{};
    History history{};
    SongDiff diff{};

    TakeBackSong() {
        // An EXPECT is used because the fatal ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(test::copyDocument(older.doc, &song));
        history.init(nullptr);
        diff.init(nullptr);
    }
    ~TakeBackSong() {
        diff.destroy();
        history.destroy();
        song.destroy();
    }
    // Diffs and takes back the changes `pick` selects.
    template <typename Pick>
    bool takeBackWhere(Pick pick) {
        // The diff is made anew from the present state of both documents, so edits made before the
        // call are included. `picked` holds one byte for each change, at the same index as in
        // diff.changes, and takeBack reads it by that index. A std::string serves as the buffer
        // because its data() is valid even when there are no changes.
        diffDocuments(older.doc, song, nullptr, &diff);
        std::string picked(diff.changes.count, '\0');
        for (u32 j = 0; j < diff.changes.count; ++j) picked[j] = pick(diff.changes[j]) ? 1 : 0;
        return takeBack(&song, &history, older.doc, diff, reinterpret_cast<const u8*>(picked.data()), nullptr,
                        "Take Back");
    }
};

void setTempo(Document& doc, i64 tick, f64 bpm) {
    TempoRow row{};
    row.tick = tick;
    row.bpm = bpm;
    // A tempo row is keyed by its tick. The write goes straight into the document, so it never
    // appears as an undo step.
    doc.writeRow(kTableTempo, u32(tick), &row, nullptr, nullptr, kNoRowIndex);
}

TEST(TakeBackTest, EverythingComesBackAsOneUndoStep) {
    TakeBackSong s;
    // One edit of each kind: a note added, a note changed, a note deleted and a tempo row written.
    // Taking them back needs a delete, a rewrite and a new write within the same step.
    test::addEntity(s.song, test::fretted(s.older.guitarClip, 1920, 3, 2));
    test::editEntity(s.song, s.older.g3, [](EntityRecord& r) { r.stringFret.fret = 7; });
    s.song.writeEntity(s.older.c4, nullptr, nullptr);
    setTempo(s.song, 0, 90);
    // Keeps the edited song as it was before the take-back, since that is the state undo has to
    // bring back.
    Document edited;
    ASSERT_TRUE(test::copyDocument(s.song, &edited));

    ASSERT_TRUE(s.takeBackWhere([](const DiffChange&) { return true; }));
    EXPECT_EQ(diffText(s.older.doc, s.song), "");
    EXPECT_FALSE(s.song.entities.isAlive(s.older.g3)) << "the former note comes back under a new handle";
    ASSERT_EQ(s.history.undoStack.count, 1u);
    EXPECT_STREQ(s.history.undoStack[0].label, "Take Back");

    ASSERT_TRUE(s.history.undo(&s.song));
    EXPECT_EQ(diffText(edited, s.song), "");
    edited.destroy();
}

TEST(TakeBackTest, OnlyThePickedNoteChanges) {
    // Taking back an addition deletes that note only; taking back a change
    // deletes the note as it is and writes it as it was, under a new handle.
    TakeBackSong added;
    test::addEntity(added.song, test::fretted(added.older.guitarClip, 1920, 3, 2));
    test::editEntity(added.song, added.older.g3, [](EntityRecord& r) { r.stringFret.fret = 7; });
    // Only the added note is picked, so the fret change must be the one difference that remains,
    // and g3 keeps its handle because it was not touched.
    ASSERT_TRUE(added.takeBackWhere([](const DiffChange& c) { return c.what == kChangeAdded; }));
    EXPECT_EQ(diffText(added.older.doc, added.song), "changed s1 t0 Guitar bar 2 | Note | fret 3 → 7\n");
    EXPECT_TRUE(added.song.entities.isAlive(added.older.g3));

    TakeBackSong changed;
    test::addEntity(changed.song, test::fretted(changed.older.guitarClip, 1920, 3, 2));
    test::editEntity(changed.song, changed.older.g3, [](EntityRecord& r) { r.stringFret.fret = 7; });
    // Now only the change is picked: g3 is back at fret 3 under a new handle, and the added note
    // remains as the one difference.
    ASSERT_TRUE(changed.takeBackWhere([](const DiffChange& c) { return c.what == kChangeChanged; }));
    EXPECT_EQ(diffText(changed.older.doc, changed.song), "added s1 t0 Guitar bar 2 | Note | added · string 4, fret 2\n");
    EXPECT_FALSE(changed.song.entities.isAlive(changed.older.g3));
    // The last item, 1920:1003/2, is the note added above at tick 1920 with string 3 and fret 2.
    // The diff text prints the same string as 4 because it counts strings from 1.
    EXPECT_EQ(test::notesOf(changed.song, changed.older.guitarClip), "0:1000/3 480:1001/5 1920:1003/2");
}

// The older song has a slur from g3 to g5; the song lost it, and its notes were
// written again under new handles (and, with `dropNote`, g5 is gone for good).
void checkSlurTakeBack(bool dropNote) {
    SCOPED_TRACE(dropNote ? "a note of the slur is missing" : "both notes are there again");
    TakeBackSong s;
    Slur slur{};
    slur.id = s.older.doc.newId();
    slur.contentId = s.older.guitarClip;
    slur.from = s.older.g3;
    slur.to = s.older.g5;
    s.older.doc.writeRow(kTableSlurs, slur.id, &slur, nullptr, nullptr, kNoRowIndex);
    // The constructor copied the older song before the slur existed, so the copy is thrown away
    // and made again with the slur in it.
    s.song.destroy();
    ASSERT_TRUE(test::copyDocument(s.older.doc, &s.song));

    // The notes are read before they are deleted, because their handles lead nowhere afterwards.
    // Adding the records again gives notes with the same content under new handles.
    EntityRecord a = test::readEntity(s.song, s.older.g3);
    EntityRecord b = test::readEntity(s.song, s.older.g5);
    s.song.writeRow(kTableSlurs, slur.id, nullptr, nullptr, nullptr, kNoRowIndex);
    s.song.writeEntity(s.older.g3, nullptr, nullptr);
    s.song.writeEntity(s.older.g5, nullptr, nullptr);
    Handle from = test::addEntity(s.song, a);
    Handle to = dropNote ? kNullHandle : test::addEntity(s.song, b);

    // Only the slur's row is picked. Its stored ends are the handles of the deleted notes, so they
    // have to be matched to the notes that now stand at the same places.
    ASSERT_TRUE(s.takeBackWhere([](const DiffChange& c) { return c.table == kTableSlurs; }));
    const Slur* back = s.song.slur(slur.id);
    // With g5 gone there is no note for one end. The call still succeeds, but no slur is written,
    // and the diff goes on listing both the slur and the note as removed.
    if (dropNote) {
        EXPECT_EQ(back, nullptr);
        EXPECT_EQ(diffText(s.older.doc, s.song),
                  "removed s4 t26 - bar 0 | Slur | removed\n"
                  "removed s1 t0 Guitar bar 2 | Note | removed · string 2, fret 5\n");
    } else {
        ASSERT_NE(back, nullptr);
        // The slur keeps its old id, but its ends must be the handles returned by addEntity, not
        // those in the older song's row.
        EXPECT_TRUE(back->from == from);
        EXPECT_TRUE(back->to == to);
        EXPECT_EQ(diffText(s.older.doc, s.song), "");
    }
}

TEST(TakeBackTest, SlurComesBackOnTheNotesAtItsPlaces) {
    checkSlurTakeBack(false);
    checkSlurTakeBack(true);
}

TEST(TakeBackTest, TrackWithoutItsVoiceCannotGo) {
    TakeBackSong s;
    Track track = s.song.makeKeysTrack("Organ", 16, 36, 96);
    s.song.writeRow(kTableTracks, track.id, &track, nullptr, nullptr, kNoRowIndex);
    Voice voice{s.song.newId(), track.id};
    s.song.writeRow(kTableVoices, voice.id, &voice, nullptr, nullptr, kNoRowIndex);
    u64 hash = s.song.hash();

    // Picking the track's row alone would delete the track and leave a voice that refers to it.
    // The whole take-back is refused, with no partial write and no undo step; with the voice
    // picked as well, it goes through.
    EXPECT_FALSE(s.takeBackWhere([](const DiffChange& c) { return c.table == kTableTracks; }));
    EXPECT_EQ(s.song.hash(), hash);
    EXPECT_TRUE(s.song.track(track.id));
    EXPECT_EQ(s.history.undoStack.count, 0u);

    EXPECT_TRUE(s.takeBackWhere([](const DiffChange&) { return true; }));
    EXPECT_EQ(diffText(s.older.doc, s.song), "");
}

TEST(TakeBackTest, PickBarsTakesPlacedChangesOnly) {
    TakeBackSong s;
    test::addEntity(s.song, test::keysNote(s.older.keysClip, 3 * 3840, 64));  // bar 3
    test::addEntity(s.song, test::keysNote(s.older.keysClip, 1 * 3840, 62));  // bar 1
    setTempo(s.song, 2 * 3840, 100);                                         // bar 2
    test::editRow<Track>(s.song, kTableTracks, s.older.keys, [](Track& t) { t.volume = 10; });  // bar 0, never
    diffDocuments(s.older.doc, s.song, nullptr, &s.diff);
    u8 picked[8] = {};
    ASSERT_EQ(s.diff.changes.count, 4u);
    // Bars count from 0 and the last bar is included, so 0 to 2 takes the note in bar 1 and the
    // tempo in bar 2 but not the note in bar 3. The track row is printed with bar 0 but has no
    // place in time, so it stays unpicked even though bar 0 is in the range.
    pickBars(s.diff, 0, 2, picked);
    std::string got;
    for (u32 j = 0; j < s.diff.changes.count; ++j) got += picked[j] ? '1' : '0';
    EXPECT_EQ(got, "0110") << test::renderDiff(s.diff, s.older.doc, s.song);
}

TEST(ReplaceAsEditTest, RefusedWhileATransactionIsOpen) {
    TakeBackSong s;
    DiffSong target;
    target.doc.writeEntity(target.c4, nullptr, nullptr);
    u64 hash = s.song.hash();
    s.history.begin("Outer");
    EXPECT_FALSE(replaceAsEdit(&s.song, &s.history, target.doc, nullptr, "Replace"));
    // The refusal leaves the caller's transaction open at depth 1. Its commit then records
    // nothing, which is why the later replacement is the only step on the stack.
    EXPECT_EQ(s.history.depth, 1u);
    s.history.commit();
    EXPECT_EQ(s.song.hash(), hash);

    EXPECT_TRUE(replaceAsEdit(&s.song, &s.history, target.doc, nullptr, "Replace"));
    EXPECT_EQ(diffText(target.doc, s.song), "");
    ASSERT_EQ(s.history.undoStack.count, 1u);
    EXPECT_STREQ(s.history.undoStack[0].label, "Replace");
}

// --- Merge ---------------------------------------------------------------------------

PluginIdentity verb(const char* id) { return makePluginIdentity(kPluginClap, id, "Verb", "Example", "1.0"); }

// The state is passed as the bytes of the text without its terminating zero, so "A" is one byte.
// The returned id is what setPluginState and pluginState take.
u32 addPlugin(Document& doc, const char* id, const char* state) {
    return doc.plugins.add(verb(id), state, u32(std::strlen(state)), nullptr, 0, 0, 0);
}

void setPluginState(Document& doc, u32 id, const char* state) {
    doc.plugins.setState(id, state, u32(std::strlen(state)), nullptr, 0, 0);
}

std::string pluginState(const Document& doc, u32 id) {
    const PluginEntry* e = doc.plugins.find(id);
    // The stored state has no terminator, so the string is built from the pointer and the byte
    // count. "none" stands for an id the library doesn't hold.
    return e ? std::string(reinterpret_cast<const char*>(e->state), e->stateBytes) : "none";
}

// A base song with one plugin, and theirs and mine copied from it.
struct Three {
    DiffSong base;
    Document theirs{};
    Document mine{};
    u32 plugin = 0;

    Three() {
        // The plugin is added before the copies are made, so all three documents know it under the
        // same id and a change to it counts against a common base.
        plugin = addPlugin(base.doc, "com.example.verb", "A");
        EXPECT_TRUE(test::copyDocument(base.doc, &theirs));
        EXPECT_TRUE(test::copyDocument(base.doc, &mine));
    }
    ~Three() {
        mine.destroy();
        theirs.destroy();
    }
    // Without a History the merge writes straight into `mine`. With one, the caller must have a
    // transaction open, as ConflictLeavesThePluginLibraryAlone does.
    std::string merge(History* history = nullptr) {
        MergeReport report;
        // The report starts out filled with nonzero bytes, so a merge without a conflict passes
        // only if it clears the reason itself. The returned flag and a nonempty reason must agree.
        std::memset(&report, 0x55, sizeof report);
        bool conflict = mergeDocuments(base.doc, theirs, &mine, nullptr, &report, history);
        EXPECT_EQ(conflict, report.reason[0] != 0) << report.reason;
        return report.reason;
    }
};

// One row edits theirs and mine separately and names the expected outcome. The edits are plain
// function pointers without captures, so they get the ids they need from the Three passed to them.
struct MergeCase {
    const char* name;
    void (*theirs)(Three& t, Document& d);
    void (*mine)(Three& t, Document& d);
    const char* reason;   // "%u" stands for the guitar track's id
    bool mineIsTheirs;    // without a conflict, mine ends equal to theirs
};

void fret7(Three& t, Document& d) { test::editEntity(d, t.base.g3, [](EntityRecord& r) { r.stringFret.fret = 7; }); }
void louder(Three& t, Document& d) { test::editRow<Track>(d, kTableTracks, t.base.guitar, [](Track& r) { r.volume = 110; }); }
void nothing(Three&, Document&) {}
void dropG3(Three& t, Document& d) { d.writeEntity(t.base.g3, nullptr, nullptr); }

const MergeCase kMergeCases[] = {
    {"the same note change on both sides", fret7, fret7, "", true},
    {"the same row change on both sides", louder, louder, "", true},
    {"the same note deleted on both sides", dropG3, dropG3, "", true},
    {"one note changed differently on both sides", fret7,
     [](Three& t, Document& d) { test::editEntity(d, t.base.g3, [](EntityRecord& r) { r.stringFret.fret = 9; }); },
     "a note both changed or removed", false},
    {"only theirs changed: notes, rows and settings carried over",
     [](Three& t, Document& d) {
         // A single merge has to carry an added, a changed and a deleted note, a tempo row, a
         // track row and a plugin state, as mine changed nothing that could conflict.
         test::addEntity(d, test::fretted(t.base.guitarClip, 1920, 3, 2));
         fret7(t, d);
         d.writeEntity(t.base.c4, nullptr, nullptr);
         setTempo(d, 0, 90);
         louder(t, d);
         setPluginState(d, t.plugin, "B");
     },
     nothing, "", true},
    {"theirs deleted a note mine changed", dropG3, fret7,
     "a note both changed or removed", false},
    {"theirs changed a note mine deleted", fret7, dropG3, "a note both changed or removed", false},
    {"different notes written in one place",
     [](Three& t, Document& d) { test::addEntity(d, test::fretted(t.base.guitarClip, 1920, 2, 4)); },
     [](Three& t, Document& d) { test::addEntity(d, test::fretted(t.base.guitarClip, 1920, 2, 6)); },
     "notes written in the same place", false},
    {"the same note added on both sides is taken once",
     [](Three& t, Document& d) { test::addEntity(d, test::fretted(t.base.guitarClip, 1920, 2, 4)); },
     [](Three& t, Document& d) { test::addEntity(d, test::fretted(t.base.guitarClip, 1920, 2, 4)); }, "", true},
    {"theirs added a recording",
     [](Three&, Document& d) { d.media.addPlaceholder("Take 1", "/takes/one.wav"); }, nothing,
     "recordings, impulses or kits changed", false},
    {"one row changed on both sides", louder,
     [](Three& t, Document& d) { test::editRow<Track>(d, kTableTracks, t.base.guitar, [](Track& r) { r.volume = 90; }); },
     "a row both changed (table 1, key %u)", false},
    {"a plugin's settings changed on both sides",
     [](Three& t, Document& d) { setPluginState(d, t.plugin, "B"); },
     [](Three& t, Document& d) { setPluginState(d, t.plugin, "C"); }, "a plugin's settings changed in both", false},
    {"another plugin added under one id on both sides",
     [](Three&, Document& d) { addPlugin(d, "com.example.delay", "D"); },
     [](Three&, Document& d) { addPlugin(d, "com.example.chorus", "E"); }, "a plugin added in both", false},
};

TEST(MergeTest, CarriesChangesOrNamesTheConflict) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        Three t;
        c.theirs(t, t.theirs);
        c.mine(t, t.mine);
        char expected[kMergeReasonBytes];
        // The reason doubles as the format string. Reasons without "%u" ignore the extra argument,
        // as printf functions do.
        std::snprintf(expected, sizeof expected, c.reason, t.base.guitar);
        EXPECT_EQ(t.merge(), expected);
        if (c.mineIsTheirs) {
            EXPECT_EQ(diffText(t.theirs, t.mine), "");
            // The plugin state is compared on its own in addition to the diff text, so a row that
            // carries settings over is checked for them explicitly.
            EXPECT_EQ(pluginState(t.mine, t.plugin), pluginState(t.theirs, t.plugin));
        }
    }
}

TEST(MergeTest, ChangesOnlyMineMadeStay) {
    Three t;
    test::addEntity(t.theirs, test::keysNote(t.base.keysClip, 0, 48));
    test::editRow<Track>(t.mine, kTableTracks, t.base.keys, [](Track& r) { r.volume = 20; });
    t.mine.writeEntity(t.base.g5, nullptr, nullptr);
    EXPECT_EQ(t.merge(), "");
    // The diff runs from theirs to mine, so it must show exactly mine's two edits. The note theirs
    // added is missing from it because the merge brought it into mine.
    EXPECT_EQ(diffText(t.theirs, t.mine),
              "changed s4 t1 Piano bar 0 | Track “Piano” | volume 100 → 20\n"
              "removed s1 t0 Guitar bar 2 | Note | removed · string 2, fret 5\n");
}

TEST(MergeTest, LoopFollowsTheSideThatChangedIt) {
    {
        Three t;
        t.theirs.setLoop(0, 3840, true);
        // Both sides moved the loop, yet that is no conflict: mine's own setting wins. Theirs is
        // taken only when mine still has the base's loop, as in the second block.
        t.mine.setLoop(960, 1920, false);
        EXPECT_EQ(t.merge(), "");
        EXPECT_EQ(t.mine.loop.start, 960);
        EXPECT_EQ(t.mine.loop.end, 1920);
        EXPECT_EQ(t.mine.loop.enabled, 0);
    }
    {
        Three t;
        t.theirs.setLoop(0, 3840, true);
        EXPECT_EQ(t.merge(), "");
        EXPECT_EQ(t.mine.loop.start, 0);
        EXPECT_EQ(t.mine.loop.end, 3840);
        EXPECT_EQ(t.mine.loop.enabled, 1);
    }
}

TEST(MergeTest, PluginStateTakenWithANewRevision) {
    Three t;
    setPluginState(t.theirs, t.plugin, "B");
    ASSERT_EQ(t.theirs.plugins.find(t.plugin)->stateVersion, 2u);
    EXPECT_EQ(t.merge(), "");
    EXPECT_EQ(pluginState(t.mine, t.plugin), "B");
    // Taking over "B" must give a revision of its own, 3, rather than repeat the 2 that theirs
    // reached.
    EXPECT_EQ(t.mine.plugins.find(t.plugin)->stateVersion, 3u);
}

// A merge that ends in a conflict must not have written theirs' plugin changes
// into mine: the History's rollback cannot take them back.
TEST(MergeTest, ConflictLeavesThePluginLibraryAlone) {
    for (bool withHistory : {false, true}) {
        SCOPED_TRACE(withHistory ? "with a History" : "straight into the document");
        Three t;
        setPluginState(t.theirs, t.plugin, "B");
        addPlugin(t.theirs, "com.example.delay", "D");
        // Theirs deletes the note that mine changes, which makes the conflict, while theirs'
        // changed and added plugins are waiting to be carried over.
        t.theirs.writeEntity(t.base.g3, nullptr, nullptr);
        fret7(t, t.mine);
        u64 hash = t.mine.hash();
        u32 revision = t.mine.plugins.find(t.plugin)->stateVersion;
        History history;
        history.init(nullptr);
        if (withHistory) history.begin("Merge");
        EXPECT_EQ(t.merge(withHistory ? &history : nullptr), "a note both changed or removed");
        if (withHistory) history.cancel(&t.mine);
        history.destroy();
        EXPECT_EQ(t.mine.hash(), hash);
        // One entry means that the second plugin of theirs was not added; the state and revision
        // below show that the shared plugin was not touched either.
        EXPECT_EQ(t.mine.plugins.entries.count, 1u);
        EXPECT_EQ(pluginState(t.mine, t.plugin), "A");
        EXPECT_EQ(t.mine.plugins.find(t.plugin)->stateVersion, revision);
    }
}

TEST(MergeTest, RefusedReplacementLeavesThePluginLibraryAlone) {
    // The target changed a plugin's state and holds a voice of a track it does
    // not have, which the song can't take: the replacement is refused after the
    // plugin library was looked at, and the song keeps its state.
    TakeBackSong s;
    u32 plugin = addPlugin(s.song, "com.example.verb", "A");
    Document target;
    ASSERT_TRUE(test::copyDocument(s.song, &target));
    setPluginState(target, plugin, "B");
    // The voice is pushed straight into the target's array; its track id 999999 belongs to no
    // track.
    target.voices.push(Voice{target.newId(), 999999});
    u64 hash = s.song.hash();
    EXPECT_FALSE(replaceAsEdit(&s.song, &s.history, target, nullptr, "Replace"));
    EXPECT_EQ(s.song.hash(), hash);
    EXPECT_EQ(pluginState(s.song, plugin), "A");
    EXPECT_EQ(s.song.plugins.find(plugin)->stateVersion, 1u);
    EXPECT_EQ(s.history.undoStack.count, 0u);
    EXPECT_EQ(s.history.depth, 0u);

    // Without the stray voice the same target is accepted, which shows that the voice alone caused
    // the refusal.
    target.voices.pop();
    EXPECT_TRUE(replaceAsEdit(&s.song, &s.history, target, nullptr, "Replace"));
    EXPECT_EQ(pluginState(s.song, plugin), "B");
    target.destroy();
}

TEST(MergeTest, GivesBackEveryByte) {
    // The check is created before the inner block and read after it, so the destructors of both
    // fixtures have already run when the memory is counted.
    test::LiveCheck live;
    {
        TakeBackSong s;
        test::addEntity(s.song, test::fretted(s.older.guitarClip, 1920, 3, 2));
        setTempo(s.song, 0, 90);
        EXPECT_TRUE(s.takeBackWhere([](const DiffChange&) { return true; }));
        EXPECT_TRUE(s.history.undo(&s.song));
        Three t;
        setPluginState(t.theirs, t.plugin, "B");
        fret7(t, t.theirs);
        EXPECT_EQ(t.merge(), "");
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
