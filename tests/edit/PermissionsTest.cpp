/*
 * Checks the rules that decide who may change what in a song. A role yields a preset of area bits
 * and an own-tracks switch, and single questions are asked of it directly. Other cases write real
 * changes through a History and read back the area and track that each diff is charged to. The
 * last two set permissions on the history or hand a committed step to the check, so classification
 * and refusal are exercised on whole steps. Expected tracks are ids from the fixture song, with 0
 * standing for no track.
 */
#include "core/edit/Permissions.h"

#include <cstring>
#include <functional>
#include <string>

#include "core/edit/History.h"
#include "core/model/Document.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::fretted;
using test::keysNote;

TEST(Permissions, PresetsByRole) {
    struct Case {
        u32 role;
        u8 expectedRole;
        u32 areas;
        bool own;
        bool readsOnly;
        const char* label;
    };
    // Areas are bit sets: 63 sets all six low bits, and 53 is 63 without bits 2 and 8. The last
    // row passes 7, which names no preset: the permissions fall back to role 0 with all 63 areas,
    // while the label lookup gets the raw 7 and answers with an empty text.
    static const Case kCases[] = {
        {0, 0, 63, false, false, "Can Edit"}, {1, 1, 53, true, false, "Player"},
        {2, 2, 48, false, false, "Student"},  {3, 3, 0, false, true, "Can View"},
        {4, 4, 63, false, false, "Custom"},   {7, 0, 63, false, false, ""},
    };
    for (const Case& c : kCases) {
        Permissions p = permissionsFor(Role(c.role));
        SCOPED_TRACE("role " + std::to_string(c.role));
        EXPECT_EQ(p.role, c.expectedRole);
        EXPECT_EQ(p.areas, c.areas);
        EXPECT_EQ(p.ownTracksOnly != 0, c.own);
        EXPECT_EQ(p.trackCount, 0u) << "the application fills in the tracks";
        EXPECT_EQ(readsOnly(p), c.readsOnly);
        EXPECT_STREQ(roleLabel(Role(c.role)), c.label);
    }
    // Starts from the role with every area to show that reading only is judged by the area bits,
    // not by the role: the view bit alone still counts as reading only, and one more bit ends
    // that.
    Permissions viewOnly = permissionsFor(kRoleCanEdit);
    viewOnly.areas = kAreaView;
    EXPECT_TRUE(readsOnly(viewOnly));
    viewOnly.areas = kAreaView | kAreaPractice;
    EXPECT_FALSE(readsOnly(viewOnly));
}

// An area the role lacks is refused even on an own track (arrangement on 5). For a player, notes
// and mix also need a listed track, so track 0 fails there, while practice passes with track 0 and
// even with an empty list.
TEST(Permissions, MayByAreaAndTrack) {
    Permissions player = permissionsFor(kRolePlayer);
    Permissions playerOf5 = player;
    // The list holds 9 and then 5, so finding 5 takes a search past the first entry.
    playerOf5.tracks[0] = 9;
    playerOf5.tracks[1] = 5;
    playerOf5.trackCount = 2;
    Permissions student = permissionsFor(kRoleStudent);
    struct Case {
        const char* name;
        const Permissions* p;
        u32 area;
        u32 track;
        bool expected;
    };
    const Case cases[] = {
        {"player without tracks, own notes", &player, kAreaNotes, 5, false},
        {"player without tracks, practice", &player, kAreaPractice, 0, true},
        {"player, own notes", &playerOf5, kAreaNotes, 5, true},
        {"player, own mix", &playerOf5, kAreaMix, 9, true},
        {"player, other track", &playerOf5, kAreaNotes, 6, false},
        {"player, no track", &playerOf5, kAreaMix, 0, false},
        {"player, arrangement", &playerOf5, kAreaArrangement, 5, false},
        {"player, score", &playerOf5, kAreaScore, 0, false},
        {"student, practice", &student, kAreaPractice, 0, true},
        {"student, notes", &student, kAreaNotes, 3, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.p->may(c.area, c.track), c.expected) << c.name;

    // A count past the list's room reads no further than the list.
    Permissions overfull = playerOf5;
    // Only two slots were filled. Track 5 is still found in the second one, while 77 is in
    // neither, so that search runs until its own bound stops it.
    overfull.trackCount = 200;
    EXPECT_TRUE(overfull.may(kAreaNotes, 5));
    EXPECT_FALSE(overfull.may(kAreaNotes, 77));
}

// --- Classifying changes -----------------------------------------------------------

struct Song : test::EntitySong {
    // The history is separate from the document that the base holds. The derived destructor runs
    // first, so the history is given back while the document still exists.
    History h;
    Song() { h.init(nullptr); }
    ~Song() { h.destroy(); }

    // Takes the key from the first four bytes of the row, so T must be trivially copyable and
    // begin with its key. A tempo row at tick 960 is thus written under key 960. Copying the bytes
    // avoids reading the row through a pointer of another type.
    template <typename T>
    void put(u32 table, const T& row) {
        u32 key;
        std::memcpy(&key, &row, sizeof key);
        h.writeRow(&doc, table, key, &row);
    }
    // Written through the history, so outside begin and commit the note becomes a step of its own;
    // inside them it joins the open step.
    Handle addNote(const EntityRecord& r) {
        Handle n = doc.reserveEntityId();
        h.write(&doc, n, &r);
        return n;
    }
    // Area and track of the first change of the last committed step.
    std::string lastChange() {
        // The two texts returned early can never equal an "area track" pair, so a missing step or
        // diff fails the comparison readably instead of reading past an empty array.
        if (h.undoStack.count == 0) return "no step";
        const Transaction& t = h.undoStack.last();
        if (t.diffs.count == 0) return "no diff";
        // Starting from 99 makes an output that was left unset visible in the text.
        u32 area = 99, track = 99;
        areaOfDiff(doc, t, t.diffs[0], &area, &track);
        return std::to_string(area) + " " + std::to_string(track);
    }
};

// Must build the same text as lastChange, since the two are compared as strings.
std::string at(u32 area, u32 track) { return std::to_string(area) + " " + std::to_string(track); }

TEST(Permissions, AreaOfEveryKindOfChange) {
    Song s;
    // Both ids are needed before the table is built, because its lambdas capture them and its
    // expected texts are computed there.
    u32 voice = s.doc.addVoice(s.keys);
    u32 spare = s.doc.addTrack("Spare", kTuningStandard);
    struct Case {
        const char* name;
        std::function<void(Song&)> change;
        std::string expected;
    };
    // Expected texts are fixed when the table is built, before any change runs. The new track is
    // expected under the nextId of that moment, so no case that takes an id may be put ahead of
    // it.
    const Case cases[] = {
        {"track volume",
         [](Song& s) {
             // Changes a copy, so the document still holds the old values when the history writes
             // the row. Volume, pan and mute together stay within the mix.
             Track t = *s.doc.track(s.guitar);
             t.volume = 30;
             t.pan = -10;
             t.flags ^= kTrackMuted;
             s.put(kTableTracks, t);
         },
         at(kAreaMix, s.guitar)},
        {"track name",
         [](Song& s) {
             // One field outside the mix is enough to move the whole row change to the
             // arrangement, though the volume changes too (30, left by the case before, to 31).
             Track t = *s.doc.track(s.guitar);
             t.volume = 31;
             std::strcpy(t.name, "Lead");
             s.put(kTableTracks, t);
         },
         at(kAreaArrangement, s.guitar)},
        {"new track",
         [](Song& s) { s.put(kTableTracks, s.doc.makeKeysTrack("K", 0, 21, 108)); },
         at(kAreaArrangement, s.doc.nextId)},
        {"deleted track", [spare](Song& s) { s.h.writeRow(&s.doc, kTableTracks, spare, nullptr); },
         at(kAreaArrangement, spare)},
        {"voice", [](Song& s) { s.put(kTableVoices, Voice{s.doc.newId(), s.drums}); },
         at(kAreaArrangement, s.drums)},
        {"clip placement",
         [voice](Song& s) {
             // The expected track is reached through the voice, which was added to the keys track
             // above.
             ClipInstance i{};
             i.id = s.doc.newId();
             i.voiceId = voice;
             i.contentId = s.keysClip;
             s.put(kTableInstances, i);
         },
         at(kAreaArrangement, s.keys)},
        {"automation lane",
         [](Song& s) {
             AutomationRow l;
             s.doc.readRow(kTableAutomation, s.ccLane, &l);
             l.flags ^= 1;
             s.put(kTableAutomation, l);
         },
         at(kAreaMix, s.guitar)},
        {"automation content", [](Song& s) { s.put(kTableAutoContents, AutoContent{s.doc.newId(), s.ccLane, 960}); },
         at(kAreaMix, s.guitar)},
        {"automation placement",
         [](Song& s) { s.put(kTableAutoInstances, AutoInstance{s.doc.newId(), s.ccClip, 0, 0}); },
         at(kAreaMix, s.guitar)},
        {"bus", [](Song& s) { s.put(kTableBuses, Bus{s.doc.newId(), "Verb", 100, 0, 0, 0}); }, at(kAreaMix, 0)},
        {"master", [](Song& s) { s.put(kTableMaster, MasterRow{1, 90, {}}); }, at(kAreaMix, 0)},
        {"layer",
         [](Song& s) {
             Layer l{};
             l.id = s.doc.newId();
             l.order = 1;
             s.put(kTableLayers, l);
         },
         at(kAreaMix, 0)},
        {"song info",
         [](Song& s) {
             SongInfo i{};
             i.key = 1;
             s.put(kTableSongInfo, i);
         },
         at(kAreaScore, 0)},
        {"playlist",
         [](Song& s) {
             Playlist p{};
             p.id = s.doc.newId();
             s.put(kTablePlaylists, p);
         },
         at(kAreaPractice, 0)},
        {"clef", [](Song& s) { s.put(kTableClefRows, ClefRow{s.doc.newId(), s.keys, 2, 0, 2, {}}); },
         at(kAreaNotes, s.keys)},
        {"read bar",
         [](Song& s) {
             // The track comes from the content that the bar belongs to, here the drum clip.
             ReadBar b{};
             b.id = s.doc.newId();
             b.contentId = s.drumClip;
             b.length = 3840;
             s.put(kTableReadBars, b);
         },
         at(kAreaArrangement, s.drums)},
        {"tempo", [](Song& s) { s.put(kTableTempo, TempoRow{960, 90.0, 0, {}}); }, at(kAreaArrangement, 0)},
        {"guitar note", [](Song& s) { s.addNote(fretted(s.guitarClip, 0, 0, 3)); }, at(kAreaNotes, s.guitar)},
        {"keys note", [](Song& s) { s.addNote(keysNote(s.keysClip, 0, 60)); }, at(kAreaNotes, s.keys)},
        {"chord symbol", [](Song& s) { s.addNote(test::chordSymbol(s.chordsClip, 0, "C")); },
         at(kAreaNotes, s.chordsTrack)},
        {"automation point", [](Song& s) { s.addNote(test::point(s.ccClip, 0, 10)); }, at(kAreaMix, s.guitar)},
    };
    // The cases share one song and run in order, each on what the earlier ones left.
    for (const Case& c : cases) {
        u32 steps = s.h.undoStack.count;
        std::string expected = c.expected;
        c.change(s);
        // Stops here unless exactly one step was added; otherwise lastChange would describe the
        // step of an earlier case.
        ASSERT_EQ(s.h.undoStack.count, steps + 1) << c.name;
        EXPECT_EQ(s.lastChange(), expected) << c.name;
    }
}

TEST(Permissions, ChangesResolveThroughRowsTheStepDeleted) {
    // A role that may change everything, but only on its own tracks.
    Permissions ownGuitar = permissionsFor(kRoleCustom);
    ownGuitar.ownTracksOnly = 1;
    Permissions ownKeys = ownGuitar;
    // Declared after both permissions, so it is destroyed before them: its history is given
    // pointers to them below.
    Song s;
    ownGuitar.tracks[0] = s.guitar;
    ownGuitar.trackCount = 1;
    ownKeys.tracks[0] = s.keys;
    ownKeys.trackCount = 1;
    Handle a = s.addNote(fretted(s.guitarClip, 0, 0, 3));
    Handle b = s.addNote(fretted(s.guitarClip, 480, 0, 5));
    Handle p = s.addNote(test::point(s.programClip, 0, 3));

    // Deletes notes and points before the contents that hold them, all in one step. Once the step
    // is complete those content rows are gone from the document, so the track of a note has to be
    // found through the rows the step itself deleted.
    auto deleteClips = [&](Song& song) {
        song.h.begin("Delete Clips");
        song.h.write(&song.doc, a, nullptr);
        song.h.write(&song.doc, b, nullptr);
        song.h.writeRow(&song.doc, kTableContents, song.guitarClip, nullptr);
        song.h.write(&song.doc, p, nullptr);
        song.h.writeRow(&song.doc, kTableAutoContents, song.programClip, nullptr);
        song.h.commit();
    };

    // Someone else's tracks: refused, and the first change (a note of a content
    // the step deleted) still names the guitar.
    s.h.permissions = &ownKeys;
    // The refusal covers the whole step: five diffs count as one refusal, and both notes and their
    // content are back afterwards.
    deleteClips(s);
    EXPECT_EQ(s.h.refusals, 1u);
    EXPECT_EQ(s.h.refusedArea, u32(kAreaNotes));
    EXPECT_EQ(s.h.refusedTrack, s.guitar);
    EXPECT_TRUE(s.doc.entities.isAlive(a));
    EXPECT_NE(s.doc.content(s.guitarClip), nullptr);
    EXPECT_EQ(s.doc.content(s.guitarClip)->notes.count, 2u);

    // The owner's: accepted, and every diff resolves to the guitar.
    s.h.permissions = &ownGuitar;
    // The same handles serve again, because the refused attempt left the entities alive under
    // them.
    deleteClips(s);
    EXPECT_EQ(s.h.refusals, 1u);
    EXPECT_EQ(s.doc.content(s.guitarClip), nullptr);
    const Transaction& step = s.h.undoStack.last();
    // Must hold before the loop, which indexes the five expected areas by the step's diff count.
    ASSERT_EQ(step.diffs.count, 5u);
    const u32 expectedAreas[] = {kAreaNotes, kAreaNotes, kAreaArrangement, kAreaMix, kAreaMix};
    for (u32 i = 0; i < step.diffs.count; ++i) {
        u32 area = 0, track = 0;
        areaOfDiff(s.doc, step, step.diffs[i], &area, &track);
        EXPECT_EQ(area, expectedAreas[i]) << "diff " << i;
        EXPECT_EQ(track, s.guitar) << "diff " << i;
    }
    EXPECT_TRUE(s.h.undo(&s.doc));
    EXPECT_EQ(s.doc.content(s.guitarClip)->notes.count, 2u);
}

TEST(Permissions, PermitsNamesTheFirstRefusedChange) {
    Song s;
    s.addNote(keysNote(s.keysClip, 0, 60));
    s.h.begin("Mixed");
    // The note is on the player's own track and passes, so the bus, second in the step, is the
    // first change refused.
    s.addNote(keysNote(s.keysClip, 480, 62));
    s.put(kTableBuses, Bus{s.doc.newId(), "Bus", 100, 0, 0, 0});
    s.put(kTableMaster, MasterRow{1, 90, {}});
    s.h.commit();
    const Transaction& step = s.h.undoStack.last();

    Permissions player = permissionsFor(kRolePlayer);
    player.tracks[0] = s.keys;
    player.trackCount = 1;
    u32 area = 99, track = 99;
    EXPECT_FALSE(permits(player, s.doc, step, &area, &track));
    EXPECT_EQ(area, u32(kAreaMix)) << "a bus belongs to no track";
    EXPECT_EQ(track, 0u);
    // The outputs are optional: the verdict is the same when neither is wanted.
    EXPECT_FALSE(permits(player, s.doc, step, nullptr, nullptr));

    Permissions all = permissionsFor(kRoleCustom);
    area = track = 99;
    EXPECT_TRUE(permits(all, s.doc, step, &area, &track));
    EXPECT_EQ(area, 99u) << "outputs untouched when everything is allowed";
    EXPECT_EQ(track, 99u);

    // This role has no area at all, so the permission can only come from there being no diff to
    // refuse.
    Transaction empty{};
    EXPECT_TRUE(permits(permissionsFor(kRoleCanView), s.doc, empty, &area, &track))
        << "a step without changes is allowed";
}

}  // namespace
}  // namespace vx
